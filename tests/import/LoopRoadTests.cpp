// The road a user takes with recorded notes: the files are loaded as the import loads them, the
// import analysis runs with the defaults, then the batch Find loop (plan, search, apply) on every
// looped sample, and afterwards the Find loop button, Apply to all, Apply Helix and the autosample
// hand-over. On every note and path the loop as the card renders it must end before the release,
// start after the attack, keep its level across the jump, crossfade without a dip, join
// without a step larger than the loop's own and, played over and over, keep the note's pitch.

#include "LoopRoadPaths.h"
#include "OutsideLoopJudge.h"

#include "editor/LoopJobPlanning.h"
#include "editor/SeamScore.h"
#include "import/AutosampleImportJob.h"
#include "import/ImportAnalysis.h"
#include "loop/LoopAcceptance.h"
#include "loop/SampleLoopFinding.h"
#include "loop/SteadyPart.h"
#include "model/AudioFileLoading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

using Algorithm = corvanta::FindLoopOptions::Algorithm;
using namespace corvanta::test;

namespace
{
/** Whether the note keeps its cycle's shape over a loop: a struck string's stretched partials,
    each decaying at its own rate, a swell's changing spectrum and a chorus pair's drifting phase
    change it over any loop long enough to play, which a crossfade hides and a hard seam cannot
    (against a -60 dB floor, as a synthetic note without noise is judged). */
bool holdsItsShape (const ReleaseNote& note)
{
    for (const char* drifting : { "piano/", "decaying-piano/", "swelling/", "chorus/" })
        if (note.name.rfind (drifting, 0) == 0)
            return false;
    return true;
}

/** Checks one sample's loop as the card plays it against its note: where it lies and how it plays. */
void expectCleanLoop (const SampleModel& s, const ReleaseNote& note, const std::string& where)
{
    SCOPED_TRACE (where);
    ASSERT_TRUE (s.hasExistingLoop && s.loopEnd > s.loopStart + 2) << "no loop";
    JudgedFromOutside::judge (s, note, where);
    EXPECT_LE (s.loopEnd, note.releaseStart) << "the loop runs into the release (loop " << s.loopStart << ".." << s.loopEnd << ")";
    EXPECT_GE (s.loopStart, note.attackEnd) << "the loop starts in the attack";
    const auto m = measurePlayedLoop (s);
    // Against what the note varies by itself around the loop: a steady note holds the fixed limits.
    const auto own = ownVariationAround (s);
    const double levelLimit = std::max (1.0, (double) own.levelDb);
    // The Helix blend holds the level of what its two sides share, so a loop of whole cycles
    // plays without a lift. On holds of a few hundred milliseconds whose level moves, the window
    // the step is read over reaches back past the blend into the note's own movement (1.07 to
    // 1.22 dB seen on the slow releases after short holds), so a Helix loop keeps the bound a
    // blend of simply added fades would have lifted by.
    const double blendLift = s.helixMode ? inPhaseBlendLiftDb (s.helixBlendPreset) : 0.0;
    EXPECT_LE (m.levelStepDb, levelLimit + blendLift)
        << "level step across the jump (loop " << s.loopStart << ".." << s.loopEnd << ", the note's own " << own.levelDb << " dB)";
    EXPECT_LE (m.crossfadeDipDb, std::max (1.0, (double) own.dipDb)) << "crossfade dip (loop " << s.loopStart << ".." << s.loopEnd << ", xf " << renderedCrossfadeOf (s) << ", curve "
                                      << s.crossfadeCurve << ")";
    EXPECT_LE (m.seamStepRatio, 2.0) << "seam step (loop " << s.loopStart << ".." << s.loopEnd << ")";
    // Played over and over, the loop keeps the pitch the note was generated at.
    const double period = s.sampleRate / note.fundamentalHzOver ((int) s.loopStart, (int) s.loopEnd);
    EXPECT_LE (std::abs (playedPitchCents (s, note)), 2.0)
        << "pitch as played (loop " << s.loopStart << ".." << s.loopEnd << ", "
        << (double) (s.loopEnd - s.loopStart) / period << " periods)";
}

/** The notes imported with `algorithm` in Easy or Expert and taken down every path a user takes
    (the import and its batch, the Find loop button on each, Apply to all from the first, and
    Apply Helix where Helix made the loops): after each, every note's loop as the card plays it
    is clean. */
void expectCleanLoopsOnEveryPath (const std::vector<SampleModel>& loaded, const std::vector<ReleaseNote>& notes, Algorithm algorithm, bool expert)
{
    const std::string mode = std::string (algorithmName (algorithm)) + (expert ? " Expert" : " Easy");
    auto check = [&] (const std::vector<SampleModel>& samples, const std::string& path) {
        ASSERT_EQ (samples.size(), notes.size());
        for (const auto& sample : samples)
        {
            const size_t i = noteIndexOf (sample);
            ASSERT_LT (i, notes.size());
            expectCleanLoop (sample, notes[i], notes[i].name + " " + path + " " + mode);
        }
    };
    walkEveryRoad (loaded, algorithm, expert, check);
}

std::vector<ReleaseNoteSpec> roadNotes()
{
    // The kinds a user brings, at several rates and channel counts, with releases of 0.3-0.6 s and
    // time constants of 0.1-0.3 s.
    return {
        { ReleaseKind::harmonic, 44100.0, 1, 3.0, 0.5, 0.15 },
        { ReleaseKind::quietHarmonic, 48000.0, 2, 3.0, 0.4, 0.1 },
        { ReleaseKind::sine440, 44100.0, 2, 3.5, 0.6, 0.3 },
        { ReleaseKind::vibrato, 48000.0, 1, 3.0, 0.5, 0.2 },
        { ReleaseKind::noisy, 44100.0, 2, 4.0, 0.3, 0.1 },
        { ReleaseKind::piano, 44100.0, 2, 3.0, 0.5, 0.15 },
        { ReleaseKind::chorusPair, 48000.0, 2, 3.0, 0.5, 0.25 },
        { ReleaseKind::quiet96k, 96000.0, 1, 3.0, 0.5, 0.15 },
    };
}

class LoopRoad : public ::testing::TestWithParam<std::tuple<Algorithm, bool>>
{
protected:
    juce::TemporaryFile folderHolder;
    juce::File folder;
    void SetUp() override
    {
        folder = folderHolder.getFile();
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }
};
} // namespace

TEST_P (LoopRoad, ImportThenBatchFindLoop)
{
    const JudgedFromOutside judged;
    const auto [algorithm, expert] = GetParam();
    for (const auto& spec : roadNotes())
    {
        const auto note = makeReleaseNote (spec);
        auto samples = importAndBatch ({ loadAsImport (note, folder, 0) }, algorithm, expert);
        ASSERT_EQ (samples.size(), 1u);
        // The Expert editor leaves an imported Helix range pending (the batch refuses to search
        // it again); the user turns it into a loop with Apply Helix.
        if (expert && algorithm == Algorithm::Helix)
            applyHelix (samples, expert);
        expectCleanLoop (samples[0], note, note.name + " " + algorithmName (algorithm) + (expert ? " Expert" : " Easy"));
    }
}

TEST_P (LoopRoad, FindLoopButtonApplyToAllAndApplyHelix)
{
    // Three notes of different kinds and lengths in one import: the batch, then the Find loop
    // button on each, then Apply to all from the first, then (Helix) Apply Helix from the first.
    const JudgedFromOutside judged;
    const auto [algorithm, expert] = GetParam();
    const std::vector<ReleaseNoteSpec> specs = {
        { ReleaseKind::harmonic, 44100.0, 2, 3.0, 0.5, 0.15 },
        { ReleaseKind::vibrato, 44100.0, 1, 4.0, 0.3, 0.1 },
        { ReleaseKind::chorusPair, 44100.0, 2, 3.5, 0.6, 0.3 },
    };
    std::vector<ReleaseNote> notes;
    auto loaded = loadNotes (specs, folder, notes);
    auto samples = importAndBatch (std::move (loaded), algorithm, expert);
    ASSERT_EQ (samples.size(), notes.size());
    const std::string mode = std::string (algorithmName (algorithm)) + (expert ? " Expert" : " Easy");

    for (int i = 0; i < (int) samples.size(); ++i)
        findLoopAsWindow (samples, i, settingsFor (algorithm, expert));
    for (size_t i = 0; i < samples.size(); ++i)
        expectCleanLoop (samples[i], notes[i], notes[i].name + " Find loop button " + mode);

    applyToAll (samples, algorithm, expert);
    for (size_t i = 0; i < samples.size(); ++i)
        expectCleanLoop (samples[i], notes[i], notes[i].name + " Apply to all " + mode);

    if (algorithm == Algorithm::Helix)
    {
        applyHelix (samples, expert);
        for (size_t i = 0; i < samples.size(); ++i)
            expectCleanLoop (samples[i], notes[i], notes[i].name + " Apply Helix " + mode);
    }
}

INSTANTIATE_TEST_SUITE_P (AllAlgorithms, LoopRoad,
                          ::testing::Combine (::testing::Values (Algorithm::Flux, Algorithm::Xray, Algorithm::Helix),
                                              ::testing::Bool()),
                          [] (const auto& info) {
                              const auto a = std::get<0> (info.param);
                              return std::string (a == Algorithm::Flux ? "Flux" : (a == Algorithm::Xray ? "Xray" : "Helix"))
                                     + (std::get<1> (info.param) ? "Expert" : "Easy");
                          });

TEST (LoopRoadBatchAfterImport, FluxBatchTakesTheImportedLoopAndPlaysNoWorse)
{
    // The batch Find loop after a Flux import in the Easy editor refines exactly the loop the
    // import placed, with a search of the kind the import made: it takes that loop as its answer
    // instead of searching the whole loop again. What the user gets must be the loop the full
    // guided search leads to, or one that joins as well as it plays (the judge's rank: its level
    // and steps, the frames about the jump and the cycle's shape across it): the guided search
    // sometimes trades the import's long loop for a shorter one whose seam measure scores a few
    // tenths of a point higher, which no one hears. A loop the import's reference
    // re-placement moved after its search is searched again, and so is every loop in the Expert
    // editor. Each note imported alone, then all of them in one import.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    std::vector<ReleaseNote> notes;
    const auto loaded = loadNotes (roadNotes(), folder, notes);
    ASSERT_EQ (loaded.size(), notes.size());

    for (const bool expert : { false, true })
    {
        const auto settings = settingsFor (Algorithm::Flux, expert);
        const std::string mode = expert ? " Expert" : " Easy";
        // The batch step on sample i both ways: with the search the Find loop runs, and with a
        // full guided search in its place.
        auto batchBothWays = [&] (const std::vector<SampleModel>& imported, size_t i, const std::string& where)
        {
            SCOPED_TRACE (where);
            const auto& before = imported[i];
            corvanta::FindLoopTaskResult taken, searched;
            taken.task = corvanta::planFindLoop (before, (int) i, settings);
            taken.search = corvanta::runFindLoopSearch (taken.task);
            searched.task = taken.task;
            searched.search = corvanta::LoopEngine::findBestLoop (taken.task.audio.get(), taken.task.sampleRate,
                                                                  taken.task.options);
            auto withTaken = before, withSearched = before;
            corvanta::applyFindLoopResultToSample (withTaken, taken, settings);
            corvanta::applyFindLoopResultToSample (withSearched, searched, settings);
            expectCleanLoop (withTaken, notes[noteIndexOf (before)], where);
            if (withTaken.loopStart != withSearched.loopStart || withTaken.loopEnd != withSearched.loopEnd)
            {
                const corvanta::LoopJudge judge (withTaken);
                const corvanta::LoopSpan a { (int) withTaken.loopStart, (int) withTaken.loopEnd };
                const corvanta::LoopSpan b { (int) withSearched.loopStart, (int) withSearched.loopEnd };
                EXPECT_GE (judge.joinRank (a), judge.joinRank (b)) << "taken " << a.start << ".." << a.end
                                                                   << ", searched " << b.start << ".." << b.end;
            }
            return taken.search.loopStart == (int) before.loopStart && taken.search.loopEnd == (int) before.loopEnd;
        };

        for (size_t k = 0; k < loaded.size(); ++k)
        {
            const auto imported = importWithDefaults ({ loaded[k] }, Algorithm::Flux, expert);
            ASSERT_EQ (imported.size(), 1u);
            ASSERT_TRUE (imported[0].hasExistingLoop && imported[0].fluxMode);
            const bool taken = batchBothWays (imported, 0, notes[k].name + mode + " alone");
            // A struck note's loop the final placement moved to another count of cycles, where
            // its cycle changes least across the jump, is no longer the search's: that one is
            // searched again.
            if (! expert && holdsItsShape (notes[k]))
                EXPECT_TRUE (taken) << notes[k].name << ": the imported loop was searched again";
        }

        const auto imported = importWithDefaults (loaded, Algorithm::Flux, expert);
        ASSERT_EQ (imported.size(), loaded.size());
        for (size_t i = 0; i < imported.size(); ++i)
            batchBothWays (imported, i, notes[noteIndexOf (imported[i])].name + mode + " together");
    }
    corvanta::LoopEngine::forgetRememberedSearches();
}

TEST (LoopRoadFilledEditor, LayersAndTakesAcrossTheKeyboard)
{
    // A filled editor: notes over three octaves, two velocity layers and two takes of one note,
    // imported together (grouping and the reference re-placement see them all), then the batch.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    struct Row
    {
        const char* file;
        ReleaseKind kind;
        int root;
        double seconds, release, tau;
    };
    const Row rows[] = {
        { "Pad_C2_v64_rr1.wav", ReleaseKind::harmonic, 36, 3.0, 0.5, 0.15 },
        { "Pad_C2_v64_rr2.wav", ReleaseKind::noisy, 36, 3.2, 0.4, 0.1 },
        { "Pad_C2_v127.wav", ReleaseKind::harmonic, 36, 3.5, 0.6, 0.3 },
        { "Pad_A3_v64.wav", ReleaseKind::vibrato, 57, 3.0, 0.5, 0.2 },
        { "Pad_E4_v64.wav", ReleaseKind::chorusPair, 64, 4.0, 0.3, 0.1 },
        { "Pad_C5_v64.wav", ReleaseKind::piano, 72, 3.0, 0.5, 0.15 },
    };
    for (auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
    {
        std::vector<ReleaseNote> notes;
        std::vector<SampleModel> loaded;
        for (const auto& row : rows)
        {
            ReleaseNoteSpec spec { row.kind, 44100.0, 2, row.seconds, row.release, row.tau };
            spec.rootNote = row.root;
            notes.push_back (makeReleaseNote (spec));
            loaded.push_back (loadAsImport (notes.back(), folder, (int) loaded.size(), row.file));
        }
        const auto samples = importAndBatch (std::move (loaded), algorithm, false);
        ASSERT_EQ (samples.size(), notes.size());
        for (const auto& s : samples)
        {
            // Grouping may reorder the list: find each sample's note by its file name.
            size_t k = 0;
            while (k < std::size (rows) && s.fileName != rows[k].file)
                ++k;
            ASSERT_LT (k, std::size (rows)) << s.fileName;
            expectCleanLoop (s, notes[k], std::string (rows[k].file) + " filled editor " + algorithmName (algorithm));
        }
    }
    folder.deleteRecursively();
}

TEST (LoopRoadHandOver, AutosampledNotesEndBeforeTheirRelease)
{
    // The hand-over from the Autosampler: each note knows where its held part ends; the reference
    // fractions place every note's loop inside it.
    const JudgedFromOutside judged;
    for (auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
    for (bool expert : { false, true })
    {
        std::vector<SampleModel> notes;
        std::vector<ReleaseNote> made;
        for (int k = 0; k < 4; ++k)
        {
            ReleaseNoteSpec spec { k == 2 ? ReleaseKind::vibrato : ReleaseKind::harmonic, 48000.0, 2, 3.0 + 0.25 * k, 0.5, 0.15 };
            made.push_back (makeReleaseNote (spec));
            SampleModel s;
            s.fileName = "Synth_" + juce::String (57 + k) + ".wav";
            s.format = "wav";
            s.sampleRate = made.back().sampleRate;
            s.numberOfChannels = 2;
            s.length = made.back().buffer.getNumSamples();
            s.audio = made.back().buffer;
            s.rootNote = 57; // the notes share the 220 Hz tone
            s.autosampleSustainSamples = made.back().releaseStart;
            s.includeInExport = true;
            notes.push_back (std::move (s));
        }
        AutosampleImportRequest request;
        request.samples = std::make_shared<std::vector<SampleModel>> (std::move (notes));
        request.algorithm = algorithm;
        request.expertMode = expert;
        request.workerCount = 1;
        corvanta::LoopEngine engine (1);
        std::atomic<bool> cancel { false };
        AutosampleImportProgress progress;
        progress.clock = [] { return 0.0; };
        AutosampleImportResult result;
        ASSERT_EQ (runAutosampleImportJob (request, engine, cancel, progress, result), AutosampleImportOutcome::completed);
        ASSERT_EQ (result.samples.size(), made.size());
        // X-ray hands over the reference's loop alone; the editor spreads it with Apply to all.
        if (algorithm == Algorithm::Xray && result.referenceIndex >= 0)
            applyToAll (result.samples, algorithm, expert, result.referenceIndex);
        // The Expert editor leaves Helix ranges pending until Apply Helix.
        if (expert && algorithm == Algorithm::Helix)
            applyHelix (result.samples, expert);
        for (size_t i = 0; i < made.size(); ++i)
            expectCleanLoop (result.samples[i], made[i], made[i].name + " hand-over " + algorithmName (algorithm)
                                                             + (expert ? " Expert" : " Easy"));
    }
}

TEST (LoopRoadFading, NoteThatFadesThroughoutLoopsWhereItsLevelChangesLeast)
{
    // No steady part (3 dB/s from the attack on): the windows spread over the stretch whose level
    // changes least, and the loop keeps its level. Every algorithm in both editors; the Expert
    // editor's Helix range is applied with Apply Helix. Over so short a stretch a blend of sides in
    // phase would swell before each jump (1.7 dB once), so the applied loop's end is where the
    // blend holds the level.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const auto note = makeReleaseNote ({ ReleaseKind::fading, 44100.0, 1, 3.0, 0.5, 0.15 });
    const std::pair<Algorithm, bool> paths[] = { { Algorithm::Flux, false }, { Algorithm::Flux, true },
                                                 { Algorithm::Xray, false }, { Algorithm::Xray, true },
                                                 { Algorithm::Helix, false }, { Algorithm::Helix, true } };
    for (const auto& [algorithm, expert] : paths)
    {
        auto samples = importAndBatch ({ loadAsImport (note, folder, 0) }, algorithm, expert);
        ASSERT_EQ (samples.size(), 1u);
        if (expert && algorithm == Algorithm::Helix)
            applyHelix (samples, expert);
        expectCleanLoop (samples[0], note, note.name + " " + algorithmName (algorithm) + (expert ? " Expert" : " Easy"));
    }
    folder.deleteRecursively();
}

TEST_P (LoopRoad, ShortNotesSteadyDecaysAndLongReleases)
{
    // Notes held 0.2, 0.3, 0.5 and 0.8 s (each with a 0.25 s release), a note that decays 6 dB/s
    // to its end with no release, and a 3 s note whose release (2.2 s) outlasts its held part, in
    // one import. On every path the loop as the card plays it ends before the release, and the
    // steadily decaying note loops near its start, where it is loud, not in its quiet tail.
    const JudgedFromOutside judged;
    const auto [algorithm, expert] = GetParam();
    const std::vector<ReleaseNoteSpec> specs = {
        { ReleaseKind::harmonic, 44100.0, 1, 0.45, 0.25, 0.06 },
        { ReleaseKind::harmonic, 48000.0, 2, 0.55, 0.25, 0.06 },
        { ReleaseKind::vibrato, 44100.0, 2, 0.75, 0.25, 0.08 },
        { ReleaseKind::harmonic, 44100.0, 1, 1.05, 0.25, 0.08 },
        { ReleaseKind::fading, 44100.0, 1, 3.0, 0.0, 0.1, 57, 6.0 },
        { ReleaseKind::harmonic, 44100.0, 2, 3.0, 2.2, 0.6 },
    };
    std::vector<ReleaseNote> notes;
    auto loaded = loadNotes (specs, folder, notes);
    for (size_t i = 0; i < notes.size(); ++i)
        notes[i].name += "/" + std::to_string ((int) std::lround (1000 * specs[i].seconds)) + "ms";
    const std::string mode = std::string (algorithmName (algorithm)) + (expert ? " Expert" : " Easy");
    auto check = [&] (const std::vector<SampleModel>& samples, const std::string& path) {
        ASSERT_EQ (samples.size(), notes.size());
        for (const auto& sample : samples)
        {
            const size_t i = noteIndexOf (sample);
            ASSERT_LT (i, notes.size());
            expectCleanLoop (sample, notes[i], notes[i].name + " " + path + " " + mode);
            if (specs[i].kind == ReleaseKind::fading && sample.loopEnd > sample.loopStart)
            {
                // 6 dB/s: the loop ends within the first half of the note (-9 dB), not near -18 dB.
                EXPECT_LE (sample.loopEnd, notes[i].buffer.getNumSamples() / 2) << "the decay loops in its tail, " << path;
            }
        }
    };
    auto samples = importAndBatch (std::move (loaded), algorithm, expert);
    if (expert && algorithm == Algorithm::Helix)
        applyHelix (samples, expert);
    check (samples, "import and batch");
    for (int i = 0; i < (int) samples.size(); ++i)
        findLoopAsWindow (samples, i, settingsFor (algorithm, expert));
    check (samples, "Find loop button");
    applyToAll (samples, algorithm, expert, 3);
    check (samples, "Apply to all");
}

TEST_P (LoopRoad, SlowReleasesAfterShortHolds)
{
    // Notes held 0.2 to 2 s whose release falls 4, 9, 17 or 60 dB/s (lasting 1.5 s): clean, with
    // vibrato, breathed as a reed is, played with a level that will not hold, and chorus pairs whose slow beat lifts the held level about
    // 2 dB/s and keeps lifting it under the release (a 4 dB/s release falls 2 dB/s there), or
    // swings it up and down faster than the release falls; and a note that swells for 3 s, easing
    // into its top, then decays 2 dB/s to its end with no release. In one import. A slow release
    // stays within a dB of the held level for a while; on every path the loop as the card plays it
    // still ends before the release begins (not a frame into it), and the swelling note's loop
    // reaches its top, where its level changes least.
    const JudgedFromOutside judged;
    const auto [algorithm, expert] = GetParam();
    auto slow = [] (ReleaseKind kind, double rate, int channels, double hold, double dbPerSecond, int key) {
        ReleaseNoteSpec spec { kind, rate, channels, hold + 1.5, 1.5, 20.0 / std::log (10.0) / dbPerSecond, key };
        return spec;
    };
    std::vector<ReleaseNoteSpec> specs = {
        slow (ReleaseKind::harmonic, 44100.0, 1, 0.3, 4.0, 57), slow (ReleaseKind::breathing, 48000.0, 2, 0.3, 9.0, 52),
        slow (ReleaseKind::vibrato, 44100.0, 2, 0.3, 17.0, 60),  slow (ReleaseKind::breathing, 44100.0, 1, 0.5, 4.0, 64),
        slow (ReleaseKind::vibrato, 48000.0, 1, 0.5, 9.0, 45),   slow (ReleaseKind::harmonic, 44100.0, 2, 0.5, 17.0, 50),
        slow (ReleaseKind::vibrato, 44100.0, 1, 1.0, 4.0, 55),   slow (ReleaseKind::harmonic, 48000.0, 2, 1.0, 9.0, 62),
        slow (ReleaseKind::breathing, 44100.0, 2, 1.0, 17.0, 57), slow (ReleaseKind::harmonic, 44100.0, 1, 0.7, 60.0, 57),
        slow (ReleaseKind::vibrato, 48000.0, 2, 0.7, 9.0, 60),   slow (ReleaseKind::vibrato, 44100.0, 1, 0.5, 60.0, 52),
        slow (ReleaseKind::harmonic, 48000.0, 1, 0.7, 4.0, 64),
        // A player who cannot hold the level (each cycle up to 20 % louder or softer) on a low
        // note: the jitter tilts a short hold as steeply as the release falls, and swings the
        // level back up by as much as the release has fallen in its first few hundred ms.
        slow (ReleaseKind::unsteady, 44100.0, 2, 0.2, 4.0, 40),  slow (ReleaseKind::unsteady, 44100.0, 2, 0.5, 4.0, 40),
        // The same player held 0.2 s on E4 before a 4 dB/s release (the hold alone cannot tell its
        // fall from the jitter) and on B4 before a 17 dB/s one (a few loud cycles just after the
        // release begins keep the level up).
        slow (ReleaseKind::unsteady, 48000.0, 1, 0.2, 4.0, 64),  slow (ReleaseKind::unsteady, 48000.0, 2, 0.2, 17.0, 71),
        // The same player on E2 at 96 kHz, held 0.2 s: a loop of a cycle or two, where two frames
        // off its cycles are three cents of pitch.
        slow (ReleaseKind::unsteady, 96000.0, 2, 0.2, 4.0, 40),
        // The same player held 0.2 s on B4 before 4 dB/s and on E3 before 9 dB/s: the release
        // bends with the jitter a second after it begins, and a knee looked for around that bend
        // sees too little of the hold to place the release.
        slow (ReleaseKind::unsteady, 44100.0, 1, 0.2, 4.0, 71),  slow (ReleaseKind::unsteady, 44100.0, 2, 0.2, 9.0, 52),
        // E1 held 0.2 s, breathed before 4 dB/s and unsteady before 9 dB/s: its cycles ripple
        // the 30 ms level by as much as the hold after the attack skip differs from one line.
        slow (ReleaseKind::breathing, 44100.0, 1, 0.2, 4.0, 28), slow (ReleaseKind::unsteady, 44100.0, 2, 0.2, 9.0, 28),
        // The breathed E1 at 96 kHz: a loop of two or three cycles, where the phase of a breathed
        // note wanders from one cycle to the next by as much as a cent or two of a short loop.
        slow (ReleaseKind::breathing, 96000.0, 1, 0.2, 4.0, 28),
        // Held 0.2 s before 4 dB/s where only the whole sound places the release: E1 breathed at
        // 48 kHz, E3 at 96 kHz and B5.
        slow (ReleaseKind::breathing, 48000.0, 2, 0.2, 4.0, 28), slow (ReleaseKind::unsteady, 96000.0, 1, 0.2, 4.0, 52),
        slow (ReleaseKind::unsteady, 44100.0, 2, 0.2, 4.0, 83),
        // E1 unsteady held 0.2 s before 4 dB/s, whose hold beats one line by about one cycle's
        // jitter only.
        slow (ReleaseKind::unsteady, 44100.0, 1, 0.2, 4.0, 28),
        // The same player held 0.2 s before 4 dB/s on E4 at 44.1 kHz and B4 at 96 kHz: the jitter
        // places the knee one or two of its own errors into the release.
        slow (ReleaseKind::unsteady, 44100.0, 2, 0.2, 4.0, 64), slow (ReleaseKind::unsteady, 96000.0, 1, 0.2, 4.0, 71),
    };
    // The chorus pair at every hold and rate (E5: its beat lifts the held level fastest).
    int k = 0;
    for (const double hold : { 0.3, 0.5, 0.7, 1.0 })
        for (const double dbPerSecond : { 4.0, 9.0, 17.0, 60.0 })
        {
            specs.push_back (slow (ReleaseKind::chorusPair, k % 2 == 0 ? 44100.0 : 48000.0, 1 + (k / 2) % 2, hold, dbPerSecond, 76));
            ++k;
        }
    // Chorus pairs whose beat swings the level faster than a slow release falls (C7: 6 dB/s, over
    // 1.65 s), at every hold from 0.2 to 2 s; held only 0.2 s before a 4 dB/s release; and E5
    // held 1.2 s, where its slow beat bends the level into a knee after the release's.
    struct Beating
    {
        int key;
        double hold, dbPerSecond, rate;
        int channels;
    };
    for (const auto& b : { Beating { 96, 0.2, 4.0, 44100.0, 1 }, Beating { 96, 0.3, 4.0, 48000.0, 2 },
                           Beating { 96, 0.5, 9.0, 44100.0, 1 }, Beating { 96, 0.7, 4.0, 48000.0, 2 },
                           Beating { 96, 1.0, 4.0, 44100.0, 1 }, Beating { 96, 1.2, 9.0, 48000.0, 2 },
                           Beating { 96, 2.0, 4.0, 44100.0, 1 }, Beating { 76, 0.2, 4.0, 44100.0, 1 },
                           Beating { 64, 0.2, 4.0, 48000.0, 2 }, Beating { 76, 1.2, 4.0, 44100.0, 1 },
                           Beating { 96, 1.5, 17.0, 44100.0, 1 } })
        specs.push_back (slow (ReleaseKind::chorusPair, b.rate, b.channels, b.hold, b.dbPerSecond, b.key));
    ReleaseNoteSpec swelling { ReleaseKind::swelling, 44100.0, 1, 5.5, 0.0, 0.1, 45, 2.0 };
    swelling.swellSeconds = 3.0;
    specs.push_back (swelling);
    std::vector<ReleaseNote> notes;
    auto loaded = loadNotes (specs, folder, notes);
    for (size_t i = 0; i < notes.size(); ++i)
        notes[i].name += "/hold" + std::to_string ((int) std::lround (1000 * (specs[i].seconds - specs[i].releaseSeconds))) + "ms";
    const std::string mode = std::string (algorithmName (algorithm)) + (expert ? " Expert" : " Easy");
    // Where each note's loop is searched on the note itself (Apply to all and Apply Helix place
    // it at the fractions of another's), the swelling note's loop reaches its top.
    auto check = [&] (const std::vector<SampleModel>& samples, const std::string& path, bool ownSearch = false) {
        ASSERT_EQ (samples.size(), notes.size());
        for (const auto& sample : samples)
        {
            const size_t i = noteIndexOf (sample);
            ASSERT_LT (i, notes.size());
            expectCleanLoop (sample, notes[i], notes[i].name + " " + path + " " + mode);
            if (ownSearch && specs[i].kind == ReleaseKind::swelling)
                EXPECT_GE (sample.loopEnd, (int) std::lround ((specs[i].swellSeconds - 0.05) * sample.sampleRate))
                    << notes[i].name << " " << path << " " << mode << ": cut short before the top";
        }
    };
    auto samples = importAndBatch (std::move (loaded), algorithm, expert);
    if (expert && algorithm == Algorithm::Helix)
        applyHelix (samples, expert);
    const bool ownSearch = ! (expert && algorithm == Algorithm::Helix);
    check (samples, "import and batch", ownSearch);
    for (int i = 0; i < (int) samples.size(); ++i)
        findLoopAsWindow (samples, i, settingsFor (algorithm, expert));
    check (samples, "Find loop button", ownSearch);
    applyToAll (samples, algorithm, expert, 7);
    check (samples, "Apply to all");
    if (algorithm == Algorithm::Helix)
    {
        applyHelix (samples, expert);
        check (samples, "Apply Helix");
    }
}

TEST (LoopRoadKnee, JitteringLowNotesWhoseKneeLandsInTheReleaseLoopBeforeIt)
{
    // E1 played by someone who cannot hold the level, held 0.2 s at 96 kHz before 4, 9 and
    // 60 dB/s releases: the knee of hold and release lands 5-35 ms into the release, and the
    // steady part ends before it by the knee's own scatter. Every algorithm, in both editors, on
    // every path: the loop as the card plays it ends before the release (and is clean). Cycles
    // that differ by a fifth in level join a hard seam only one cycle apart: where no whole-period
    // move of Flux's loop (found in the attack) joins, its mend weighs loops of one cycle that end
    // in the room's end window, not only loops held at the room's start, which span the cycles
    // up to that window.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    auto slow = [] (int channels, double dbPerSecond) {
        return ReleaseNoteSpec { ReleaseKind::unsteady, 96000.0, channels, 1.7, 1.5, 20.0 / std::log (10.0) / dbPerSecond, 28 };
    };
    const std::vector<ReleaseNoteSpec> specs = { slow (1, 4.0), slow (2, 9.0), slow (2, 60.0) };
    std::vector<ReleaseNote> notes;
    const auto loaded = loadNotes (specs, folder, notes);
    for (const auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
        for (const bool expert : { false, true })
            expectCleanLoopsOnEveryPath (loaded, notes, algorithm, expert);
    folder.deleteRecursively();
}

TEST (LoopRoadPitch, DecayingNotesKeepTheirPitchAsPlayed)
{
    // A struck C2 (130.8 Hz) whose partials decay throughout (4 dB/s for the fundamental, faster
    // above), as a piano's do, and a lower one at 48 kHz: the loop lies where the level changes
    // least and spans few cycles, so a fraction of a cycle more or less would make it play sharp
    // or flat. On every algorithm, in both editors and on every path, the loop as the card plays
    // it keeps the note's own pitch (and every other property of a clean loop).
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const std::vector<ReleaseNoteSpec> specs = { { ReleaseKind::decayingPiano, 44100.0, 2, 3.0, 0.5, 0.15, 48, 4.0 },
                                                 { ReleaseKind::decayingPiano, 48000.0, 1, 3.0, 0.5, 0.15, 36, 3.0 } };
    std::vector<ReleaseNote> notes;
    const auto loaded = loadNotes (specs, folder, notes);
    for (const auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
        for (const bool expert : { false, true })
            expectCleanLoopsOnEveryPath (loaded, notes, algorithm, expert);
    folder.deleteRecursively();
}

TEST_P (LoopRoad, NotesThatVaryFromCycleToCycle)
{
    // Notes played as a player plays them: each cycle's level (3 %) and phase (a slow random
    // walk) vary a little, over breath noise, and a vibrato note; at 44.1 and 48 kHz, low and
    // middle keys, and notes whose level will not hold (20 % from cycle to cycle). On every path
    // each loop as the card plays it ends before the release, starts after the attack and joins
    // within what the note itself varies by (the body's own steps, its own level and dips).
    const JudgedFromOutside judged;
    const auto [algorithm, expert] = GetParam();
    const std::vector<ReleaseNoteSpec> specs = {
        { ReleaseKind::breathing, 44100.0, 2, 3.0, 0.5, 0.15, 45 },
        { ReleaseKind::breathing, 48000.0, 1, 2.0, 0.4, 0.12, 57 },
        { ReleaseKind::breathing, 44100.0, 1, 4.0, 0.6, 0.3, 69 },
        { ReleaseKind::vibrato, 44100.0, 2, 3.0, 0.5, 0.2, 40 },
        { ReleaseKind::unsteady, 44100.0, 2, 3.0, 0.5, 0.15, 45 },
        { ReleaseKind::unsteady, 48000.0, 1, 3.0, 0.4, 0.12, 60 },
    };
    std::vector<ReleaseNote> notes;
    auto loaded = loadNotes (specs, folder, notes);
    const std::string mode = std::string (algorithmName (algorithm)) + (expert ? " Expert" : " Easy");
    auto samples = importAndBatch (std::move (loaded), algorithm, expert);
    if (expert && algorithm == Algorithm::Helix)
        applyHelix (samples, expert);
    ASSERT_EQ (samples.size(), notes.size());
    auto check = [&] (const std::string& path) {
        for (const auto& sample : samples)
        {
            const size_t i = noteIndexOf (sample);
            ASSERT_LT (i, notes.size());
            expectCleanLoop (sample, notes[i], notes[i].name + " " + path + " " + mode);
        }
    };
    check ("import and batch");
    for (int i = 0; i < (int) samples.size(); ++i)
        findLoopAsWindow (samples, i, settingsFor (algorithm, expert));
    check ("Find loop button");
    applyToAll (samples, algorithm, expert);
    check ("Apply to all");
}

TEST (LoopRoadVibrato, AFluxTickNeverReadsGreat)
{
    // Vibrato notes from low to high through the import, the batch and the Find loop button with
    // Flux; then each loop as a drag leaves it, its end a third of a period further. The card's
    // word and the header's read "Great" only for a loop that joins as played within the note's
    // own variation: a jump that steps more than twice the loop's own steps, or a level step
    // beyond what the note makes itself, is a tick a listener hears.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    int ticks = 0;
    for (const int key : { 28, 40, 52, 64, 76 })
    {
        const auto note = makeReleaseNote ({ ReleaseKind::vibrato, 44100.0, 2, 3.0, 0.5, 0.2, key });
        auto samples = importAndBatch ({ loadAsImport (note, folder, 0) }, Algorithm::Flux, false);
        ASSERT_EQ (samples.size(), 1u);
        findLoopAsWindow (samples, 0, settingsFor (Algorithm::Flux, false));
        expectCleanLoop (samples[0], note, note.name + " Flux");
        const double period = note.sampleRate / (440.0 * std::pow (2.0, (key - 69) / 12.0));
        for (const int nudge : { 0, (int) std::lround (period / 3.0) })
        {
            auto shown = samples[0];
            shown.loopEnd += nudge;
            SCOPED_TRACE (note.name + " loop " + std::to_string (shown.loopStart) + ".." + std::to_string (shown.loopEnd));
            const auto m = measurePlayedLoop (shown);
            const auto own = ownVariationAround (shown);
            // A margin over the word's own limits: the card reads the body near the seam only.
            if (m.seamStepRatio <= 2.2 && m.levelStepDb <= std::max (1.0, (double) own.levelDb) + 0.2)
                continue;
            ++ticks;
            EXPECT_NE (corvanta::seamWordForScore (corvanta::computeSeamQuality (shown) / 100.0f).text, "Great");
            EXPECT_NE (corvanta::seamQualityWord (corvanta::focusedSeamQualityOf (shown)), "Great");
        }
    }
    EXPECT_GT (ticks, 0) << "no loop ticks: the case tests nothing";
    folder.deleteRecursively();
}

TEST (LoopRoadPiano, HelixOnAStruckNoteKeepsWholePeriodsInsideTheSteadyPart)
{
    // A struck note whose partials decay slowly (0.4-0.9 dB/s), low to high, through the import
    // and the batch (and Apply Helix in the Expert editor): the Helix loop spans a whole number of
    // the note's periods and lies inside its steady part, after the strike.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    for (const int key : { 33, 57, 81 })
        for (const bool expert : { false, true })
        {
            const auto note = makeReleaseNote ({ ReleaseKind::piano, 44100.0, 2, 3.0, 0.5, 0.15, key });
            const std::string where = note.name + (expert ? " Expert" : " Easy");
            auto samples = importAndBatch ({ loadAsImport (note, folder, 0) }, Algorithm::Helix, expert);
            ASSERT_EQ (samples.size(), 1u);
            if (expert)
                applyHelix (samples, expert);
            const auto& s = samples[0];
            expectCleanLoop (s, note, where);
            const double period = 44100.0 / (440.0 * std::pow (2.0, (key - 69) / 12.0));
            const double periods = (double) (s.loopEnd - s.loopStart) / period;
            EXPECT_NEAR (periods, std::round (periods), 0.1) << where << ": not whole periods";
            const auto steady = corvanta::findLoopRegion (note.buffer, note.sampleRate, -1);
            EXPECT_GE (s.loopStart, std::max (steady.first, note.attackEnd)) << where;
            EXPECT_LE (s.loopEnd, steady.second + 1) << where;
        }
    folder.deleteRecursively();
}

TEST (LoopRoadKeyboard, StepsAfterTheSearchKeepTheLoopThatPlaysBetter)
{
    // Keys of the instrument below where a step after the search once spoiled the loop. The
    // import's guided X-ray search moved a clean loop of the lowest note in noise to one that
    // stepped 2.5 dB (and 1.4-1.5 dB on two vibrato keys); the batch after it got to 1.55 dB. The
    // batch's Helix apply, refusing its search's loop for the one it had, kept that loop swelling
    // 1.01 dB before the jump. Each X-ray loop is checked as the import leaves it (the card plays it
    // until the batch runs) and after the batch; the Helix one (a pending range until then) after.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    struct Key
    {
        const char* file;
        ReleaseNoteSpec spec;
        Algorithm algorithm;
    };
    const Key keys[] = {
        { "Keys_B0.wav", { ReleaseKind::noisy, 22050.0, 1, 1.2, 0.3, 0.1, 23 }, Algorithm::Xray },
        { "Keys_A#2.wav", { ReleaseKind::vibrato, 44100.0, 2, 1.0, 0.3, 0.15, 46 }, Algorithm::Xray },
        { "Keys_E7.wav", { ReleaseKind::vibrato, 44100.0, 2, 1.4, 0.3, 0.15, 100 }, Algorithm::Xray },
        { "Keys_A#2.wav", { ReleaseKind::vibrato, 44100.0, 2, 1.0, 0.3, 0.15, 46 }, Algorithm::Helix },
    };
    for (const auto& key : keys)
    {
        const auto note = makeReleaseNote (key.spec);
        const std::string where = std::string (key.file) + " " + algorithmName (key.algorithm);
        auto samples = importWithDefaults ({ loadAsImport (note, folder, 0, key.file) }, key.algorithm, false);
        ASSERT_EQ (samples.size(), 1u);
        if (key.algorithm == Algorithm::Xray)
            expectCleanLoop (samples[0], note, where + " as imported");
        findLoopAsWindow (samples, 0, settingsFor (key.algorithm, false));
        expectCleanLoop (samples[0], note, where + " after the batch");
    }
    folder.deleteRecursively();
}

namespace
{
/** A key of the instrument the keyboard road imports: short notes (1-1.4 s, the last 0.3 s a
    release) at 44.1 and 22.05 kHz, mono and stereo, spread over the keys. */
ReleaseNoteSpec keyboardNoteSpec (ReleaseKind kind, int key)
{
    const int k = key - 21;
    ReleaseNoteSpec spec { kind, k % 3 == 2 ? 22050.0 : 44100.0, 1 + k % 2, 1.0 + 0.1 * (k % 5), 0.3, k % 2 == 0 ? 0.1 : 0.15 };
    spec.rootNote = key;
    return spec;
}
} // namespace

TEST (LoopRoadKeyboard, EightyEightNotesOfOneInstrument)
{
    // A whole instrument in one import: every key from A0 to C8, the kinds of note spread over the
    // keyboard, short notes (1-1.4 s, the last 0.3 s a release) at 44.1 and 22.05 kHz, mono and
    // stereo, named as a multisample. The import with the defaults, then the batch Find loop, in
    // the Easy editor for each algorithm; every loop is checked as the card plays it.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const ReleaseKind kinds[] = { ReleaseKind::harmonic, ReleaseKind::vibrato, ReleaseKind::noisy,
                                  ReleaseKind::piano, ReleaseKind::chorusPair, ReleaseKind::quietHarmonic };
    const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    std::vector<ReleaseNote> notes;
    juce::StringArray files;
    for (int key = 21; key <= 108; ++key)
    {
        notes.push_back (makeReleaseNote (keyboardNoteSpec (kinds[(size_t) (key - 21) % std::size (kinds)], key)));
        files.add ("Keys_" + juce::String (names[key % 12]) + juce::String (key / 12 - 1) + ".wav");
    }
    for (auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
    {
        std::vector<SampleModel> loaded;
        for (size_t i = 0; i < notes.size(); ++i)
            loaded.push_back (loadAsImport (notes[i], folder, (int) i, files[(int) i]));
        const auto samples = importAndBatch (std::move (loaded), algorithm, false);
        ASSERT_EQ (samples.size(), notes.size());
        for (const auto& s : samples)
        {
            // Grouping may reorder the list: find each sample's note by its file name.
            const int k = files.indexOf (s.fileName);
            ASSERT_GE (k, 0) << s.fileName;
            expectCleanLoop (s, notes[(size_t) k],
                             s.fileName.toStdString() + " " + notes[(size_t) k].name + " keyboard " + algorithmName (algorithm));
        }
    }
    folder.deleteRecursively();
}

TEST (LoopRoadKeyboard, FluxNotesThatStepOnEveryPath)
{
    // The keyboard's Flux notes whose found seams step as played (a chorus pair whose beat swings
    // the level over a short note, the lowest vibrato) on the rest of the road: the Find loop
    // button on each, then Apply to all from the first, in the Easy and the Expert editor.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    struct Key
    {
        int key;
        ReleaseKind kind;
        const char* file;
    };
    const Key keys[] = { { 22, ReleaseKind::vibrato, "Keys_A#0.wav" },
                         { 97, ReleaseKind::chorusPair, "Keys_C#7.wav" },
                         { 103, ReleaseKind::chorusPair, "Keys_G7.wav" } };
    std::vector<ReleaseNote> notes;
    for (const auto& k : keys)
    {
        notes.push_back (makeReleaseNote (keyboardNoteSpec (k.kind, k.key)));
    }
    for (bool expert : { false, true })
    {
        std::vector<SampleModel> loaded;
        for (size_t i = 0; i < notes.size(); ++i)
            loaded.push_back (loadAsImport (notes[i], folder, (int) i, keys[i].file));
        auto samples = importAndBatch (std::move (loaded), Algorithm::Flux, expert);
        ASSERT_EQ (samples.size(), notes.size());
        auto noteOf = [&] (const SampleModel& s) -> const ReleaseNote& {
            for (size_t i = 0; i < notes.size(); ++i)
                if (s.fileName == keys[i].file)
                    return notes[i];
            ADD_FAILURE() << s.fileName;
            return notes[0];
        };
        const std::string mode = expert ? " Expert" : " Easy";
        for (int i = 0; i < (int) samples.size(); ++i)
            findLoopAsWindow (samples, i, settingsFor (Algorithm::Flux, expert));
        for (const auto& s : samples)
            expectCleanLoop (s, noteOf (s), s.fileName.toStdString() + " Find loop button" + mode);
        applyToAll (samples, Algorithm::Flux, expert);
        for (const auto& s : samples)
            expectCleanLoop (s, noteOf (s), s.fileName.toStdString() + " Apply to all" + mode);
    }
    folder.deleteRecursively();
}

TEST (LoopRoadCrossfade, ALoopThatStartsSoonAfterTheAttackKeepsItsCrossfade)
{
    // On a recorded note the loop can start about 100 ms into the note, so soon after the attack
    // that the X-ray crossfade's lead-in reaches into it: the attack, louder than the held part,
    // plays into every pass of the mix (or dips it, and the crossfade is cut short). The batch
    // Find loop in the Expert editor refines such a loop near where it is; when its search returns
    // the loop where it was (its seam is as good as any near it), the apply step moves it later by
    // whole periods: the crossfade as rendered keeps its full length, its lead-in starts after the
    // attack, the loop keeps its length and it still ends before the release.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    auto note = makeReleaseNote ({ ReleaseKind::harmonic, 44100.0, 1, 3.0, 0.5, 0.15 });
    // The attack overshoots and settles over about 150 ms, as a blown or bowed note does.
    for (int i = 0; i < note.buffer.getNumSamples(); ++i)
    {
        const double t = i / note.sampleRate;
        if (t > 0.03)
            note.buffer.setSample (0, i, note.buffer.getSample (0, i) * (float) (1.0 + 0.8 * std::exp (-(t - 0.03) / 0.05)));
    }
    auto samples = importWithDefaults ({ loadAsImport (note, folder, 0) }, Algorithm::Xray, true);
    folder.deleteRecursively();
    ASSERT_EQ (samples.size(), 1u);
    auto& s = samples[0];
    // The loop a recorded note gets: about a second (220 cycles of 220 Hz), starting soon after
    // the attack.
    const int attackEnd = corvanta::attackEndOf (s);
    const int period = 200, length = 220 * period;
    s.loopStart = attackEnd + 3000;
    s.loopEnd = s.loopStart + length;
    s.crossfadeSamples = corvanta::xrayCrossfadeForLoop (0, length);
    s.hasExistingLoop = true;
    s.loopBoundsAuthority = 0;
    const int full = corvanta::LoopEngine::effectiveCrossfadeLength (length, 2 * length, s.crossfadeSamples, 2 * length,
                                                                     s.sampleRate, s.rootNote, "algo1", 0);
    ASSERT_LT ((int) s.loopStart - full, attackEnd) << "the fixture's crossfade must reach into the attack";

    const auto settings = settingsFor (Algorithm::Xray, true);
    corvanta::FindLoopTaskResult result;
    result.task = corvanta::planFindLoop (s, 0, settings);
    result.search.loopStart = (int) s.loopStart;
    result.search.loopEnd = (int) s.loopEnd;
    const int before = (int) s.loopStart;
    corvanta::applyFindLoopResultToSample (s, result, settings);

    const int xf = renderedCrossfadeOf (s);
    // The snap to the best seam may trim it by a period; it does not shrink to fit the crossfade.
    EXPECT_NEAR ((int) (s.loopEnd - s.loopStart), length, period);
    EXPECT_GT ((int) s.loopStart, before) << "moved later";
    EXPECT_GE (xf, full) << "the crossfade was shortened (loop " << s.loopStart << ".." << s.loopEnd << ")";
    EXPECT_GE ((int) s.loopStart - xf, attackEnd) << "the crossfade's lead-in reaches into the attack";
    expectCleanLoop (s, note, "Find loop");
}

namespace
{
/** Whether the loop as the card plays it is clean, judged against what the note varies by itself
    around it: it lies after the attack and before the release, keeps its level across the jump,
    crossfades without a dip, steps at the jump no more than twice the loop's own steps, and the
    cycle that plays before the jump has the shape of the one that plays after it, best gain
    removed, to within twice what the note's own neighbouring cycles differ by (or -60 dB), on
    a note that holds its shape (holdsItsShape): two frames either side of a jump can match while
    the cycle changes across it. `why` says what is not. */
bool playsCleanly (const SampleModel& s, const ReleaseNote& note, std::string& why)
{
    why.clear();
    if (! s.hasExistingLoop || s.loopEnd <= s.loopStart + 2)
        why = "no loop";
    else if (s.loopStart < note.attackEnd || s.loopEnd > note.releaseStart)
        why = "outside the held part";
    if (! why.empty())
        return false;
    const auto m = measurePlayedLoop (s);
    const auto own = ownVariationAround (s);
    const auto seam = cycleSeamAsPlayed (s, note);
    if (m.levelStepDb > std::max (1.0, (double) own.levelDb))
        why += " level step " + std::to_string (m.levelStepDb);
    if (m.crossfadeDipDb > std::max (1.0, (double) own.dipDb))
        why += " dip " + std::to_string (m.crossfadeDipDb);
    if (m.seamStepRatio > 2.0)
        why += " seam step " + std::to_string (m.seamStepRatio);
    if (seam.ratio > 2.0 && holdsItsShape (note))
        why += " seam " + std::to_string (seam.ratio) + "x the note's own cycle difference";
    return why.empty();
}
} // namespace

namespace
{
/** Notes of sustained instruments on which a hard seam hides nothing, each with the editor it is
    imported in, and whether Flux is also taken down the rest of the road on it (the Find loop
    button, then Apply to all). */
struct FluxRoadNote
{
    ReleaseNoteSpec spec;
    bool expert;
    bool onEveryPath;
};

std::vector<FluxRoadNote> fluxRoadNotes()
{
    return {
        { { ReleaseKind::reed, 48000.0, 2, 3.0, 0.5, 0.15, 71 }, false, false },
        { { ReleaseKind::breathy, 48000.0, 1, 3.0, 0.5, 0.15, 52 }, false, false },
        { { ReleaseKind::breathy, 48000.0, 2, 3.0, 0.5, 0.15, 59 }, false, false },
        { { ReleaseKind::breathy, 44100.0, 1, 3.0, 0.5, 0.15, 80 }, true, false },
        { { ReleaseKind::chorusPair, 44100.0, 1, 3.0, 0.5, 0.15, 64 }, false, false },
        { { ReleaseKind::chorusPair, 48000.0, 1, 3.0, 0.5, 0.15, 76 }, false, false },
        { { ReleaseKind::piano, 44100.0, 1, 3.0, 0.5, 0.15, 72 }, false, false },
        { { ReleaseKind::piano, 48000.0, 1, 3.0, 0.5, 0.15, 52 }, true, false },
        { { ReleaseKind::vibrato, 48000.0, 2, 3.0, 0.5, 0.15, 82 }, false, false },
        // Stereo and higher struck notes whose partials drift from whole periods of the
        // fundamental, a decaying piano-like note and a high chorus pair.
        { { ReleaseKind::piano, 48000.0, 2, 3.0, 0.5, 0.15, 64 }, false, false },
        { { ReleaseKind::piano, 44100.0, 1, 3.0, 0.5, 0.15, 55 }, true, false },
        { { ReleaseKind::decayingPiano, 44100.0, 2, 3.0, 0.5, 0.15, 48, 3.0 }, false, false },
        { { ReleaseKind::chorusPair, 44100.0, 2, 3.0, 0.5, 0.15, 88 }, false, false },
        // High struck notes whose partials drift a few hundredths of a cycle from whole periods
        // of the fundamental over the long loop the Easy windows ask for (and over the loop an
        // Expert search finds at 96 kHz): X-ray's and Helix's crossfades hide the drift, a hard
        // seam joins only over a shorter loop.
        { { ReleaseKind::piano, 44100.0, 2, 3.0, 0.5, 0.15, 79 }, false, true },
        { { ReleaseKind::piano, 48000.0, 2, 3.0, 0.5, 0.15, 71 }, false, true },
        { { ReleaseKind::piano, 96000.0, 1, 3.0, 0.5, 0.15, 82 }, false, false },
        { { ReleaseKind::piano, 96000.0, 2, 3.0, 0.5, 0.15, 74 }, true, true },
        // A chorus pair held 2.5 s at 96 kHz whose second voice drifts in phase over any loop
        // of the shortest hard seam's length: its two ends play alike only about a crest of
        // the beat, which lies before where the search put the loop.
        { { ReleaseKind::chorusPair, 96000.0, 2, 2.8, 0.3, 0.15, 82 }, false, true },
        // Decaying piano-like notes before slow releases (4-14 dB/s), and a key-40 player who
        // cannot hold the level, held 0.26 s: no whole-period move of the found loop joins, one
        // at another phase of the cycle does.
        { { ReleaseKind::decayingPiano, 96000.0, 2, 4.06, 1.5, 2.068, 91, 1.8 }, false, true },
        { { ReleaseKind::decayingPiano, 44100.0, 2, 2.57, 1.5, 1.5793, 45, 4.2 }, false, true },
        { { ReleaseKind::decayingPiano, 96000.0, 1, 2.055, 1.5, 0.6074, 62, 4.7 }, true, false },
        { { ReleaseKind::unsteady, 96000.0, 2, 1.76, 1.5, 2.02, 40 }, false, true },
        // Notes that swell and then decay, so they hold their level nowhere: the steadiest
        // stretch lies about the top of the swell, where a hard seam joins only where the rise
        // meets on the fall the level it left, or over a short loop on the top itself. One swells
        // past its release (its whole held part rises), the others turn 0.39-0.85 s in.
        { { ReleaseKind::swelling, 44100.0, 1, 2.06, 1.5, 1.4592, 85, 2.46, 0.66 }, false, false },
        { { ReleaseKind::swelling, 44100.0, 2, 4.087, 1.5, 1.3006, 80, 4.42, 0.85 }, false, true },
        { { ReleaseKind::swelling, 48000.0, 2, 3.934, 1.5, 0.2723, 79, 3.83, 0.39 }, true, true },
        { { ReleaseKind::swelling, 48000.0, 2, 3.363, 1.5, 0.816, 71, 2.63, 0.56 }, false, false },
        // One whose steadiest stretch begins on the rise a little louder than it ends after the top.
        { { ReleaseKind::swelling, 48000.0, 2, 3.921, 1.5, 0.6211, 69, 3.66, 0.37 }, false, false },
        // A decaying piano-like note held 1.9 s whose partials drift apart: a hard seam joins
        // only at a few places late in its steady part.
        { { ReleaseKind::decayingPiano, 44100.0, 2, 3.397, 1.5, 0.3907, 65, 2.3 }, false, true },
        // Struck notes whose clean hard seams lie in a few short runs of whole periods, far from
        // where the search put the loop: one held 0.45 s, whose only clean seam after the attack
        // starts later than the loop, and one held 2.4 s, whose clean seams start 0.8 s before it.
        { { ReleaseKind::piano, 48000.0, 2, 1.954, 1.5, 0.5151, 70, 4.63, 0.68 }, true, true },
        { { ReleaseKind::piano, 96000.0, 2, 3.859, 1.5, 0.4853, 82, 4.16, 0.30 }, true, true },
        // A low decaying piano-like note held 2.5 s whose steadiest stretch is short: its clean
        // hard seams of a few cycles lie just past the nearest candidates, which keeping the
        // pitch moves a frame off their seam.
        { { ReleaseKind::decayingPiano, 96000.0, 1, 3.984, 1.5, 1.054, 47, 3.92 }, true, true },
        // Struck notes whose partials drift too far over any loop of 0.2 s to join, and join
        // cleanly over a shorter one (still no shorter than a guided search's 60 % of the loop).
        { { ReleaseKind::decayingPiano, 96000.0, 2, 2.047, 1.5, 0.6069, 71, 1.62 }, false, true },
        { { ReleaseKind::piano, 44100.0, 1, 2.159, 1.5, 0.3084, 84 }, false, true },
        // Decaying piano-like notes, keys 75-80, whose partials drift too far to join over 60 % of
        // the loop (X-ray's and Helix's longer loops hide it in their crossfades): a hard seam
        // joins cleanly only over a shorter loop, as a search guided by that 60 % takes.
        { { ReleaseKind::decayingPiano, 44100.0, 2, 2.266, 1.5, 0.4125, 80, 3.2, 0.37 }, false, true },
        { { ReleaseKind::decayingPiano, 96000.0, 2, 1.964, 1.5, 0.5413, 75, 5.0, 0.49 }, true, true },
        { { ReleaseKind::decayingPiano, 44100.0, 2, 3.123, 1.5, 0.5894, 75, 2.8, 0.39 }, false, true },
        { { ReleaseKind::decayingPiano, 44100.0, 2, 2.255, 1.5, 0.4108, 76, 4.92, 0.36 }, true, true },
        // Notes that swell and decay whose steadiest stretch is shorter than the attack's skip,
        // so no room is left after it: one whose stretch lies on the top of the swell, where
        // the level does not rise, and two whose swell lasts to their release.
        { { ReleaseKind::swelling, 48000.0, 1, 1.497, 1.040, 0.1505, 59, 2.35, 0.59 }, false, true },
        { { ReleaseKind::swelling, 48000.0, 1, 1.850, 1.5, 1.0707, 68, 4.35, 0.34 }, true, false },
        { { ReleaseKind::swelling, 48000.0, 2, 3.038, 1.5, 1.4663, 75, 4.64, 0.45 }, false, true },
        // A low note (key 38) released 0.27 s into a swell of 0.41 s: its steadiest stretch is
        // where the swell eases in, shorter than one and a half cycles, and the loops the
        // searches find there are shorter than one cycle.
        { { ReleaseKind::swelling, 44100.0, 2, 1.7696, 1.5, 1.7626, 38, 1.0, 0.409 }, false, true },
    };
}
} // namespace

TEST (LoopRoadFlux, JoinsWhereverXrayOrHelixJoinOnTheSameNote)
{
    // Notes of sustained instruments through the import and the batch Find loop in the Easy and
    // the Expert editor, with each algorithm: a reed whose tone swells in slowly, wind notes with a
    // faint breath, a detuned chorus pair, a slowly decaying piano-like note and a vibrato. A hard
    // seam hides nothing: where X-ray or Helix find a loop that plays clean, the Flux loop must
    // play clean too, judged against what the note varies by itself from one cycle to the next.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const auto rows = fluxRoadNotes();
    int othersClean = 0;
    for (const auto& row : rows)
    {
        const auto note = makeReleaseNote (row.spec);
        const std::string where = note.name + (row.expert ? " Expert" : " Easy");
        bool clean[3] = {};
        std::string why[3];
        for (const auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
        {
            auto samples = importAndBatch ({ loadAsImport (note, folder, 0) }, algorithm, row.expert);
            ASSERT_EQ (samples.size(), 1u);
            if (row.expert && algorithm == Algorithm::Helix)
                applyHelix (samples, row.expert);
            const int a = static_cast<int> (algorithm);
            clean[a] = playsCleanly (samples[0], note, why[a]);
        }
        const int flux = static_cast<int> (Algorithm::Flux), xray = static_cast<int> (Algorithm::Xray),
                  helix = static_cast<int> (Algorithm::Helix);
        if (clean[xray] || clean[helix])
        {
            ++othersClean;
            EXPECT_TRUE (clean[flux]) << where << ": Flux" << why[flux];
        }
    }
    EXPECT_GT (othersClean, 0) << "X-ray and Helix found no clean loop: the case tests nothing";
    folder.deleteRecursively();
}

TEST (LoopRoadFlux, NotesThatDriftOverALongLoopJoinOnTheFindLoopButtonAndApplyToAll)
{
    // The notes marked for it in the Flux road's table (among them the high struck notes whose
    // partials drift over a long loop, and the chorus pair whose second voice drifts in phase
    // over any loop), on the rest of the road with Flux: after the
    // import and the batch, the Find loop button, then Apply to all. On each path the loop as the
    // card plays it joins within the note's own cycle-to-cycle difference, ends before the
    // release and keeps the note's pitch.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    for (const auto& row : fluxRoadNotes())
    {
        if (! row.onEveryPath)
            continue;
        const auto note = makeReleaseNote (row.spec);
        const std::string where = note.name + (row.expert ? " Expert" : " Easy");
        auto samples = importAndBatch ({ loadAsImport (note, folder, 0) }, Algorithm::Flux, row.expert);
        ASSERT_EQ (samples.size(), 1u);
        auto check = [&] (const std::string& path) {
            std::string why;
            EXPECT_TRUE (playsCleanly (samples[0], note, why)) << where << " " << path << ":" << why;
            expectCleanLoop (samples[0], note, where + " " + path);
        };
        findLoopAsWindow (samples, 0, settingsFor (Algorithm::Flux, row.expert));
        check ("Find loop button");
        applyToAll (samples, Algorithm::Flux, row.expert);
        check ("Apply to all");
    }
    folder.deleteRecursively();
}

TEST (LoopRoadPitch, ALoopShorterThanACycleBecomesWholeCyclesWithXrayAndHelix)
{
    // A low note (key 38) released 0.27 s into a swell of 0.41 s: its steadiest stretch, where the
    // swell eases in, holds less than one and a half cycles, and the X-ray and Helix searches find
    // loops there shorter than one cycle, which repeat part of a cycle and play off the note's
    // pitch. After the import and the batch, the Find loop button and Apply to all (and Apply
    // Helix), the loop as the card plays it is whole cycles of the note and joins cleanly.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    struct Row
    {
        ReleaseNoteSpec spec;
        Algorithm algorithm;
        bool expert;
    };
    const ReleaseNoteSpec lowSwell { ReleaseKind::swelling, 44100.0, 2, 1.7696, 1.5, 1.7626, 38, 1.0, 0.409 };
    const Row rows[] = {
        { lowSwell, Algorithm::Xray, false },
        { lowSwell, Algorithm::Helix, false },
        { lowSwell, Algorithm::Xray, true },
        { lowSwell, Algorithm::Helix, true },
    };
    for (const auto& row : rows)
    {
        const auto note = makeReleaseNote (row.spec);
        const std::string where = note.name + " " + algorithmName (row.algorithm) + (row.expert ? " Expert" : " Easy");
        auto samples = importAndBatch ({ loadAsImport (note, folder, 0) }, row.algorithm, row.expert);
        ASSERT_EQ (samples.size(), 1u);
        if (row.expert && row.algorithm == Algorithm::Helix)
            applyHelix (samples, row.expert);
        expectCleanLoop (samples[0], note, where + " import and batch");
        findLoopAsWindow (samples, 0, settingsFor (row.algorithm, row.expert));
        expectCleanLoop (samples[0], note, where + " Find loop button");
        applyToAll (samples, row.algorithm, row.expert);
        expectCleanLoop (samples[0], note, where + " Apply to all");
        if (row.algorithm == Algorithm::Helix)
        {
            applyHelix (samples, row.expert);
            expectCleanLoop (samples[0], note, where + " Apply Helix");
        }
    }
    folder.deleteRecursively();
}

TEST (LoopRoadPitch, ShortHoldsOfJitteringLowNotesKeepTheirPitchAsPlayed)
{
    // E1, A1 and E2 played by someone who cannot hold the level (each cycle up to 20 % louder or
    // softer), held 0.1 to 0.35 s before a 4 dB/s release, at 44.1, 48 and 96 kHz: on E1 and E2
    // the road places loops of one to four cycles, where a frame or two is a cent of pitch (and
    // a correlation of the waveform, pulled by the wavering level, put E1's Helix loop 3 cents
    // sharp). On every algorithm, in both editors, after the import and
    // the batch, the loop as the card plays it, over and over, holds the pitch the note was
    // generated at within 2 cents, and again after the Find loop button.
    const JudgedFromOutside judged;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const bool print = juce::SystemStats::getEnvironmentVariable ("CORVANTA_PITCH_REPORT", "0").getIntValue() != 0;
    int shortLoops = 0;
    for (const int key : { 28, 33, 40 })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const double hold : { 0.1, 0.15, 0.2, 0.26, 0.35 })
            {
                const ReleaseNoteSpec spec { ReleaseKind::unsteady, rate, 2, hold + 1.5, 1.5, 20.0 / std::log (10.0) / 4.0, key };
                const auto note = makeReleaseNote (spec);
                for (const auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
                    for (const bool expert : { false, true })
                    {
                        auto samples = importAndBatch ({ loadAsImport (note, folder, 0) }, algorithm, expert);
                        ASSERT_EQ (samples.size(), 1u);
                        if (expert && algorithm == Algorithm::Helix)
                            applyHelix (samples, expert);
                        const std::string where = note.name + "/hold" + std::to_string ((int) std::lround (hold * 1000)) + "ms "
                                                  + algorithmName (algorithm) + (expert ? " Expert" : " Easy");
                        auto check = [&] (const SampleModel& s, const std::string& path) {
                            ASSERT_TRUE (s.hasExistingLoop && s.loopEnd > s.loopStart + 2) << where << " " << path << ": no loop";
                            const double cycles = (double) (s.loopEnd - s.loopStart)
                                                  * note.fundamentalHzOver ((int) s.loopStart, (int) s.loopEnd) / rate;
                            const double cents = playedPitchCents (s, note);
                            if (cycles < 4.5)
                                ++shortLoops;
                            if (print)
                                std::printf ("PITCH %-44s %-16s %7.2f cycles %+6.2f cents\n", where.c_str(), path.c_str(), cycles, cents);
                            EXPECT_LE (std::abs (cents), 2.0) << where << " " << path << ": loop " << s.loopStart << ".."
                                                              << s.loopEnd << ", " << cycles << " cycles";
                        };
                        check (samples[0], "import and batch");
                        findLoopAsWindow (samples, 0, settingsFor (algorithm, expert));
                        check (samples[0], "Find loop button");
                    }
            }
    EXPECT_GT (shortLoops, 0) << "no loop of four cycles or fewer: the case tests nothing";
    folder.deleteRecursively();
}

TEST (LoopRoadFlux, DISABLED_SurveyOfRandomNotes)
{
    // A survey, run by hand: random notes of eight kinds (keys 36-91, 44.1, 48 and 96 kHz, mono
    // and stereo, held 0.2-3 s before a release of 4-60 dB/s) through the import and the batch
    // Find loop, then the Find loop button, in a random editor, with each algorithm. It lists
    // every note where X-ray or Helix play clean and Flux does not, and every note where none
    // does, and counts the rows (a note on one path) each algorithm plays clean.
    // CORVANTA_SURVEY_SEED, CORVANTA_SURVEY_NOTES and CORVANTA_SURVEY_EXTRA (decaying
    // piano-like, unsteady and swelling notes instead) choose the notes.
    const auto seed = (uint32_t) juce::SystemStats::getEnvironmentVariable ("CORVANTA_SURVEY_SEED", "6060").getIntValue();
    const int count = juce::SystemStats::getEnvironmentVariable ("CORVANTA_SURVEY_NOTES", "250").getIntValue();
    const bool extra = juce::SystemStats::getEnvironmentVariable ("CORVANTA_SURVEY_EXTRA", "0").getIntValue() != 0;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    uint32_t state = seed * 2654435761u + 977u;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 16777216.0;
    };
    const ReleaseKind kinds[] = { ReleaseKind::harmonic, ReleaseKind::vibrato, ReleaseKind::piano, ReleaseKind::chorusPair,
                                  ReleaseKind::breathing, ReleaseKind::reed, ReleaseKind::breathy, ReleaseKind::organ };
    const ReleaseKind extraKinds[] = { ReleaseKind::decayingPiano, ReleaseKind::unsteady, ReleaseKind::swelling };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    int fluxOnlyUnclean = 0, othersClean = 0, fluxClean = 0;
    int cleanBy[3] = {}; // rows (a note on one path) each algorithm plays clean
    for (int i = 0; i < count; ++i)
    {
        ReleaseNoteSpec spec;
        spec.kind = extra ? extraKinds[(int) (uniform() * 3) % 3] : kinds[(int) (uniform() * 8) % 8];
        spec.sampleRate = rates[(int) (uniform() * 3) % 3];
        spec.channels = uniform() < 0.5 ? 1 : 2;
        spec.rootNote = 36 + (int) (uniform() * 56) % 56;
        const double hold = 0.2 + 2.8 * uniform();
        const double dbPerSecond = 4.0 * std::pow (15.0, uniform());
        spec.releaseSeconds = std::min (1.5, std::max (0.3, 60.0 / dbPerSecond));
        spec.releaseTau = 20.0 / std::log (10.0) / dbPerSecond;
        spec.seconds = hold + spec.releaseSeconds;
        spec.decayDbPerSecond = 1.0 + 4.0 * uniform();
        spec.swellSeconds = 0.3 + 0.6 * uniform();
        const bool expert = uniform() < 0.5;
        const auto note = makeReleaseNote (spec);
        char desc[200];
        std::snprintf (desc, sizeof (desc), "#%d %s/%d/%dch key %d hold %.3f s %.1f dB/s (rel %.3f s, tau %.4f) decay %.2f swell %.2f %s",
                       i, releaseKindName (spec.kind), (int) spec.sampleRate, spec.channels, spec.rootNote, hold, dbPerSecond,
                       spec.releaseSeconds, spec.releaseTau, spec.decayDbPerSecond, spec.swellSeconds, expert ? "Expert" : "Easy");
        bool clean[2][3] = {};
        std::string why[2][3];
        for (const auto algorithm : { Algorithm::Flux, Algorithm::Xray, Algorithm::Helix })
        {
            const int a = static_cast<int> (algorithm);
            auto samples = importAndBatch ({ loadAsImport (note, folder, 0) }, algorithm, expert);
            if (samples.size() != 1u)
                continue;
            if (expert && algorithm == Algorithm::Helix)
                applyHelix (samples, expert);
            clean[0][a] = playsCleanly (samples[0], note, why[0][a]);
            findLoopAsWindow (samples, 0, settingsFor (algorithm, expert));
            if (expert && algorithm == Algorithm::Helix)
                applyHelix (samples, expert);
            clean[1][a] = playsCleanly (samples[0], note, why[1][a]);
        }
        for (int p = 0; p < 2; ++p)
        {
            const char* path = p == 0 ? "import and batch" : "Find loop button";
            for (int a = 0; a < 3; ++a)
                cleanBy[a] += clean[p][a] ? 1 : 0;
            if (clean[p][0])
                ++fluxClean;
            if (clean[p][1] || clean[p][2])
            {
                ++othersClean;
                if (! clean[p][0])
                {
                    ++fluxOnlyUnclean;
                    std::printf ("FLUX-UNCLEAN %s %s: Flux%s | X-ray %s | Helix %s\n", desc, path, why[p][0].c_str(),
                                 clean[p][1] ? "clean" : why[p][1].c_str(), clean[p][2] ? "clean" : why[p][2].c_str());
                }
            }
            else if (! clean[p][0])
                std::printf ("NONE-CLEAN %s %s: Flux%s | X-ray%s | Helix%s\n", desc, path, why[p][0].c_str(), why[p][1].c_str(),
                             why[p][2].c_str());
        }
        std::fflush (stdout);
    }
    std::printf ("SURVEY seed %u notes %d extra %d: Flux clean %d, X-ray or Helix clean %d, Flux not clean there %d"
                 " (clean rows: Flux %d, X-ray %d, Helix %d)\n",
                 seed, count, (int) extra, fluxClean, othersClean, fluxOnlyUnclean, cleanBy[0], cleanBy[1], cleanBy[2]);
    folder.deleteRecursively();
}

TEST (LoopRoadFlux, NotesWhoseCycleDriftsKeepTheLoopsTheRoadPlaced)
{
    // The loops the Flux road places on the notes whose cycle drifts over a long loop (those that
    // weigh loops of a few cycles and the mend at every stage of the road), after the import and
    // the batch and again after the Find loop button, pinned frame for frame: the stages read
    // thousands of cycles each, and a change meant to make them cheaper must place the same loops.
    struct Pinned
    {
        int batchStart, batchEnd, buttonStart, buttonEnd;
    };
    const std::vector<Pinned> pinned = {
        { 95832, 96057, 95832, 96057 }, // piano/44100/2ch/rel500/tau150/n79 Easy
        { 59785, 62409, 59785, 62409 }, // piano/48000/2ch/rel500/tau150/n71 Easy
        { 155777, 161988, 155779, 161990 }, // piano/96000/2ch/rel500/tau150/n74 Expert
        { 177564, 177667, 177564, 177667 }, // chorus/96000/2ch/rel300/tau150/n82 Easy
        { 191493, 202391, 191493, 202391 }, // decaying-piano/96000/2ch/rel1500/tau2068/n91 Easy
        { 35451, 35852, 35451, 35852 }, // decaying-piano/44100/2ch/rel1500/tau1579/n45 Easy
        { 4224, 8885, 4224, 8885 }, // unsteady/96000/2ch/rel1500/tau2020/n40 Easy
        { 30089, 31257, 30089, 31257 }, // swelling/44100/2ch/rel1500/tau1301/n80 Easy
        { 18269, 27514, 18269, 27514 }, // swelling/48000/2ch/rel1500/tau272/n79 Expert
        { 67726, 68231, 67726, 68231 }, // decaying-piano/44100/2ch/rel1500/tau391/n65 Easy
        { 12828, 13034, 12828, 13034 }, // piano/48000/2ch/rel1500/tau515/n70 Expert
        { 78689, 78792, 78689, 78792 }, // piano/96000/2ch/rel1500/tau485/n82 Expert
        { 29903, 31458, 29903, 31458 }, // decaying-piano/96000/1ch/rel1500/tau1054/n47 Expert
        { 38987, 39570, 38987, 39570 }, // decaying-piano/96000/2ch/rel1500/tau607/n71 Easy
        { 12109, 13626, 12109, 13626 }, // piano/44100/1ch/rel1500/tau308/n84 Easy
        { 16473, 17641, 16473, 17641 }, // decaying-piano/44100/2ch/rel1500/tau413/n80 Easy
        { 20559, 23953, 23652, 24269 }, // decaying-piano/96000/2ch/rel1500/tau541/n75 Expert
        { 46778, 48408, 46778, 48408 }, // decaying-piano/44100/2ch/rel1500/tau589/n75 Easy
        { 18026, 19899, 18026, 19899 }, // decaying-piano/44100/2ch/rel1500/tau411/n76 Expert
        { 17359, 18137, 17359, 18137 }, // swelling/48000/1ch/rel1040/tau151/n59 Easy
        { 11999, 12539, 11999, 12539 }, // swelling/48000/2ch/rel1500/tau1466/n75 Easy
        { 3546, 4147, 3546, 4147 }, // swelling/44100/2ch/rel1500/tau1763/n38 Easy
    };
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    size_t row = 0;
    for (const auto& note : fluxRoadNotes())
    {
        if (! note.onEveryPath)
            continue;
        const auto made = makeReleaseNote (note.spec);
        const std::string where = made.name + (note.expert ? " Expert" : " Easy");
        auto samples = importAndBatch ({ loadAsImport (made, folder, 0) }, Algorithm::Flux, note.expert);
        ASSERT_EQ (samples.size(), 1u);
        const Pinned now { (int) samples[0].loopStart, (int) samples[0].loopEnd, 0, 0 };
        findLoopAsWindow (samples, 0, settingsFor (Algorithm::Flux, note.expert));
        const Pinned placed { now.batchStart, now.batchEnd, (int) samples[0].loopStart, (int) samples[0].loopEnd };
        if (row < pinned.size())
        {
            const auto& p = pinned[row];
            EXPECT_EQ (placed.batchStart, p.batchStart) << where;
            EXPECT_EQ (placed.batchEnd, p.batchEnd) << where;
            EXPECT_EQ (placed.buttonStart, p.buttonStart) << where;
            EXPECT_EQ (placed.buttonEnd, p.buttonEnd) << where;
        }
        ++row;
    }
    EXPECT_EQ (row, pinned.size());
    folder.deleteRecursively();
}
