// Loops judged from outside, on families of notes with random parameters: every note is taken
// down every path a user takes (the import and its batch Find loop, the Find loop button, Apply to
// all, Apply Helix) in both editors with each algorithm, and the loop each path leaves is written
// as the export writes it and judged by loop_judge.py, which knows nothing of the program.
//
// LoopRoadSurvey.DISABLED_FamiliesOfRandomNotes is the survey, run by hand: it prints, per family
// and algorithm, how many loops the judge finds clean, ending in the release, off the note's pitch
// by more than 2 cents, and with a seam whose cycle differs from the one before it by more than
// the note's own cycles do. LoopRoadJudged holds a few notes of every family to what every path
// must give: no loop in the release, the note's pitch within 2 cents, and a clean Flux loop
// wherever X-ray or Helix give a clean one.

#include "LoopRoadPaths.h"
#include "LoopSurveyNotes.h"
#include "OutsideLoopJudge.h"

#include "loop/LoopAcceptance.h"
#include "loop/SteadyPart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

using namespace corvanta::test;

namespace
{
constexpr RoadAlgorithm kAlgorithms[] = { RoadAlgorithm::Flux, RoadAlgorithm::Xray, RoadAlgorithm::Helix };
const char* const kPaths[] = { "import and batch", "Find loop button", "Apply to all", "Apply Helix" };

/** One loop a path left on one note. */
struct SurveyRow
{
    int note = 0;
    int algorithm = 0; ///< index into kAlgorithms
    bool expert = false;
    int path = 0;      ///< index into kPaths
    int judged = -1;   ///< the row in the judge's batch
    int64_t loopStart = 0, loopEnd = 0;
    int crossfade = 0;
};

/** The notes of a survey, the loops their roads left and the judge's batch. */
struct Survey
{
    std::vector<SurveyNoteSpec> specs;
    std::vector<ReleaseNote> notes;
    std::vector<SurveyRow> rows;
    std::unique_ptr<OutsideJudgeBatch> batch;
    std::mutex lock;
};

/** Takes the notes `group` (indexes into the survey's notes, imported together) down every path
    with every algorithm in both editors, and hands each loop to the judge's batch. */
void runRoads (Survey& survey, const std::vector<int>& group, const juce::File& folder)
{
    std::vector<SampleModel> loaded;
    for (size_t i = 0; i < group.size(); ++i)
        loaded.push_back (loadAsImport (survey.notes[(size_t) group[i]], folder, (int) i));
    for (int a = 0; a < 3; ++a)
        for (const bool expert : { false, true })
        {
            const auto algorithm = kAlgorithms[a];
            std::vector<SurveyRow> rows;
            auto record = [&] (const std::vector<SampleModel>& samples, int path) {
                for (const auto& s : samples)
                {
                    const size_t i = noteIndexOf (s);
                    if (i >= group.size() || ! s.hasExistingLoop || s.loopEnd <= s.loopStart + 2)
                        continue;
                    const auto& note = survey.notes[(size_t) group[i]];
                    SurveyRow row { group[i], a, expert, path, -1, s.loopStart, s.loopEnd, s.crossfadeSamples };
                    row.judged = survey.batch->add (s, audioKeyOf (s.audio.get()), note.releaseStart);
                    rows.push_back (row);
                }
            };
            auto samples = importAndBatch (loaded, algorithm, expert);
            if (samples.size() != group.size())
                continue;
            // The Expert editor leaves an imported Helix range pending; Apply Helix makes it a loop.
            if (expert && algorithm == RoadAlgorithm::Helix)
                applyHelix (samples, expert);
            record (samples, 0);
            for (int i = 0; i < (int) samples.size(); ++i)
                findLoopAsWindow (samples, i, settingsFor (algorithm, expert));
            record (samples, 1);
            applyToAll (samples, algorithm, expert);
            record (samples, 2);
            if (algorithm == RoadAlgorithm::Helix)
            {
                applyHelix (samples, expert);
                record (samples, 3);
            }
            std::lock_guard<std::mutex> guard (survey.lock);
            survey.rows.insert (survey.rows.end(), rows.begin(), rows.end());
        }
}

/** The notes of `specs`, made as the survey makes them, each loaded as an import would load it
    from `folder`. */
struct LoadedNotes
{
    std::vector<ReleaseNote> notes;
    std::vector<SampleModel> loaded;
};

LoadedNotes loadSurveyNotes (const std::vector<SurveyNoteSpec>& specs, const juce::File& folder)
{
    LoadedNotes made;
    for (const auto& spec : specs)
    {
        made.notes.push_back (makeSurveyNote (spec));
        made.loaded.push_back (loadAsImport (made.notes.back(), folder, (int) made.loaded.size()));
    }
    return made;
}

/** Adds the four draws of `drawn` from `first` on as one group, imported together as the survey
    imports them, and notes in `watched` (by their place in survey.specs) those `isWatched` picks. */
template <typename Pick>
void addSurveyGroup (Survey& survey, std::vector<std::vector<int>>& groups, std::vector<int>& watched,
                     const std::vector<SurveyNoteSpec>& drawn, int first, Pick&& isWatched)
{
    groups.emplace_back();
    for (int i = first; i < first + 4; ++i)
    {
        if (isWatched (i))
            watched.push_back ((int) survey.specs.size());
        groups.back().push_back ((int) survey.specs.size());
        survey.specs.push_back (drawn[(size_t) i]);
    }
}

/** Makes the notes, runs every group's roads on `threads` threads and judges every loop. */
void runSurvey (Survey& survey, const std::vector<std::vector<int>>& groups, const juce::File& folder, int threads)
{
    survey.batch = std::make_unique<OutsideJudgeBatch> (folder.getChildFile ("judged"));
    for (const auto& spec : survey.specs)
        survey.notes.push_back (makeSurveyNote (spec));
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        for (size_t g; (g = next++) < groups.size();)
        {
            const auto groupFolder = folder.getChildFile ("group" + juce::String ((int) g));
            groupFolder.createDirectory();
            runRoads (survey, groups[g], groupFolder);
            groupFolder.deleteRecursively();
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max (1, threads); ++t)
        pool.emplace_back (work);
    for (auto& t : pool)
        t.join();
    survey.batch->judge (std::max (1, threads));
}

/** The rows of one note on one path in one editor, by algorithm (-1: none). */
struct Comparable
{
    int byAlgorithm[3] = { -1, -1, -1 };
};

std::map<std::tuple<int, bool, int>, Comparable> rowsByPlace (const Survey& survey)
{
    std::map<std::tuple<int, bool, int>, Comparable> places;
    for (size_t r = 0; r < survey.rows.size(); ++r)
    {
        const auto& row = survey.rows[r];
        if (row.path < 3)
            places[{ row.note, row.expert, row.path }].byAlgorithm[row.algorithm] = (int) r;
    }
    return places;
}

/** The families named in `wanted` (all when it is empty), in their order. */
std::vector<SurveyFamily> surveyFamilies (const juce::StringArray& wanted)
{
    std::vector<SurveyFamily> families;
    for (const auto family : kSurveyFamilies)
        if (wanted.isEmpty() || wanted.contains (surveyFamilyName (family)))
            families.push_back (family);
    return families;
}

/** `perFamily` notes of each family drawn from `seed`, family after family. The first draws of two
    families are the notes the road once failed on: G4 at 44.1 kHz (a period of 112.5 frames), and
    +/-20 cents of vibrato at 5.3 Hz held 0.2 s. */
std::vector<SurveyNoteSpec> surveySpecs (uint32_t seed, int perFamily, const std::vector<SurveyFamily>& families)
{
    std::vector<SurveyNoteSpec> specs;
    for (const auto family : families)
    {
        uint32_t state = surveyDrawState (family, seed);
        for (int i = 0; i < perFamily; ++i)
        {
            auto spec = randomSurveySpec (family, state);
            if (family == SurveyFamily::fraction && i == 0)
            {
                spec.key = 67;
                spec.sampleRate = 44100.0;
            }
            if (family == SurveyFamily::vibrato && i == 0)
            {
                spec.vibratoCents = 20.0;
                spec.vibratoHz = 5.3;
                spec.holdSeconds = 0.2;
            }
            specs.push_back (spec);
        }
    }
    return specs;
}

std::string rowName (const Survey& survey, const SurveyRow& row)
{
    return survey.notes[(size_t) row.note].name + " " + algorithmName (kAlgorithms[row.algorithm])
           + (row.expert ? " Expert " : " Easy ") + kPaths[row.path];
}
} // namespace

TEST (LoopRoadSurvey, DISABLED_FamiliesOfRandomNotes)
{
    // CORVANTA_SURVEY_SEED (8080), CORVANTA_SURVEY_NOTES (notes per family, 16, imported four at a
    // time), CORVANTA_SURVEY_FAMILIES (a comma list of family names; all when empty),
    // CORVANTA_SURVEY_THREADS (4), CORVANTA_SURVEY_VERBOSE (1: every loop that is not clean; 2: every loop)
    // and CORVANTA_SURVEY_KEEP (a folder: the judged WAVs are kept there, each loop printed with its file).
    const auto env = [] (const char* name, const char* fallback) { return juce::SystemStats::getEnvironmentVariable (name, fallback); };
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    const auto seed = (uint32_t) env ("CORVANTA_SURVEY_SEED", "8080").getIntValue();
    const int perFamily = std::max (1, env ("CORVANTA_SURVEY_NOTES", "16").getIntValue());
    const auto wanted = juce::StringArray::fromTokens (env ("CORVANTA_SURVEY_FAMILIES", ""), ",", "");
    const int threads = std::max (1, env ("CORVANTA_SURVEY_THREADS", "4").getIntValue());
    const int verbosity = env ("CORVANTA_SURVEY_VERBOSE", "0").getIntValue();
    const bool verbose = verbosity != 0;
    const auto keep = env ("CORVANTA_SURVEY_KEEP", "");
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();

    Survey survey;
    const auto families = surveyFamilies (wanted);
    survey.specs = surveySpecs (seed, perFamily, families);
    // Imported four at a time, each family on its own.
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < (int) survey.specs.size(); ++i)
    {
        if (i % perFamily % 4 == 0)
            groups.emplace_back();
        groups.back().push_back (i);
    }
    runSurvey (survey, groups, folder, threads);

    struct Counts
    {
        int rows = 0, clean = 0, late = 0, cents = 0, made = 0, seam = 0, step = 0, click = 0, unjudged = 0;
        int fluxWhereOthers = 0, othersClean = 0; ///< Flux not clean where X-ray or Helix are, of the places they are
    };
    std::map<std::pair<int, int>, Counts> counts; // (family, algorithm)
    for (const auto& row : survey.rows)
    {
        auto& c = counts[{ (int) survey.specs[(size_t) row.note].family, row.algorithm }];
        const auto& v = survey.batch->verdict (row.judged);
        ++c.rows;
        if (! v.judged)
        {
            ++c.unjudged;
            continue;
        }
        c.clean += v.clean ? 1 : 0;
        c.late += v.late() ? 1 : 0;
        c.cents += v.offPitch() ? 1 : 0;
        // Off the pitch as the note's partials were made, not as the judge reads it.
        const double made = madeLoopCents (survey.specs[(size_t) row.note], (int) row.loopStart, (int) row.loopEnd);
        c.made += std::abs (made) > 2.0 ? 1 : 0;
        c.seam += v.seamShows() ? 1 : 0;
        c.step += v.stepRatio > 2.0 && std::abs (v.stepDb) > 0.5 ? 1 : 0;
        c.click += v.click > 2.0 ? 1 : 0;
        if ((verbose && ! v.clean) || verbosity >= 2)
            std::printf ("%s %s (loop %lld..%lld, crossfade %d, made %+.2f cents): %s%s\n", v.clean ? "CLEAN" : "NOT-CLEAN",
                         rowName (survey, row).c_str(), (long long) row.loopStart, (long long) row.loopEnd, row.crossfade, made,
                         v.describe().c_str(),
                         keep.isNotEmpty() ? (" " + keep + "/" + juce::File (survey.batch->fileOf (row.judged)).getFileName()).toRawUTF8() : "");
    }
    for (const auto& placed : rowsByPlace (survey))
    {
        // Named, not bound: clang 14 lets no lambda capture a structured binding.
        const auto& place = placed.first;
        const auto& rows = placed.second;
        auto cleanAt = [&] (int a) { return rows.byAlgorithm[a] >= 0 && survey.batch->verdict (survey.rows[(size_t) rows.byAlgorithm[a]].judged).clean; };
        if (rows.byAlgorithm[0] < 0 || ! (cleanAt (1) || cleanAt (2)))
            continue;
        auto& c = counts[{ (int) survey.specs[(size_t) std::get<0> (place)].family, 0 }];
        ++c.othersClean;
        if (! cleanAt (0))
        {
            ++c.fluxWhereOthers;
            if (verbose)
                std::printf ("FLUX-ONLY %s\n", rowName (survey, survey.rows[(size_t) rows.byAlgorithm[0]]).c_str());
        }
    }
    std::printf ("SURVEY seed %u, %d notes per family, %zu loops (%d files judged)\n", seed, perFamily, survey.rows.size(),
                 survey.batch->fileCount());
    std::printf ("%-9s %-6s %5s %6s %5s %6s %5s %5s %5s %6s %9s\n", "family", "algo", "rows", "clean", "late", "cents", "made", "seam",
                 "step", "click", "flux-only");
    for (const auto family : families)
        for (int a = 0; a < 3; ++a)
        {
            const auto& c = counts[{ (int) family, a }];
            char fluxOnly[32] = "";
            if (a == 0)
                std::snprintf (fluxOnly, sizeof (fluxOnly), "%d/%d", c.fluxWhereOthers, c.othersClean);
            std::printf ("%-9s %-6s %5d %6d %5d %6d %5d %5d %5d %6d %9s%s\n", surveyFamilyName (family), algorithmName (kAlgorithms[a]),
                         c.rows, c.clean, c.late, c.cents, c.made, c.seam, c.step, c.click, fluxOnly,
                         c.unjudged > 0 ? (" unjudged " + std::to_string (c.unjudged)).c_str() : "");
        }
    if (keep.isNotEmpty())
        folder.getChildFile ("judged").copyDirectoryTo (juce::File (keep));
    folder.deleteRecursively();
}

TEST (LoopRoadSurvey, DISABLED_LoopRegionsOfTheFamilies)
{
    // Where the loop region of each survey note ends against where its release begins (the same
    // notes as the survey's, from the same CORVANTA_SURVEY_SEED, _NOTES and _FAMILIES): every note
    // whose region ends in the release, or more than 50 ms before it, and a count per family.
    const auto env = [] (const char* name, const char* fallback) { return juce::SystemStats::getEnvironmentVariable (name, fallback); };
    const auto seed = (uint32_t) env ("CORVANTA_SURVEY_SEED", "8080").getIntValue();
    const int perFamily = std::max (1, env ("CORVANTA_SURVEY_NOTES", "16").getIntValue());
    const auto families = surveyFamilies (juce::StringArray::fromTokens (env ("CORVANTA_SURVEY_FAMILIES", ""), ",", ""));
    std::map<int, std::pair<int, int>> byFamily; // late, early
    for (const auto& spec : surveySpecs (seed, perFamily, families))
    {
        const auto note = makeSurveyNote (spec);
        const auto part = corvanta::findSteadyPart (note.buffer, note.sampleRate, -1);
        const auto region = corvanta::findLoopRegion (note.buffer, note.sampleRate, -1);
        const double ms = 1000.0 / note.sampleRate;
        const double endMs = (region.second + 1 - note.releaseStart) * ms;
        auto& counts = byFamily[(int) spec.family];
        if (endMs > 0.0 || endMs < -50.0)
        {
            ++(endMs > 0.0 ? counts.first : counts.second);
            std::printf ("%s %s: region %.1f..%.1f ms, release %.1f ms (found %.1f ms), steady %.1f..%.1f ms%s\n",
                         endMs > 0.0 ? "LATE" : "EARLY", note.name.c_str(), region.first * ms, (region.second + 1) * ms,
                         note.releaseStart * ms, part.releaseStart * ms, part.start * ms, (part.end + 1) * ms,
                         part.holdsLevel ? "" : " (holds no level)");
        }
    }
    for (const auto family : families)
        std::printf ("REGIONS %-9s late %d, over 50 ms early %d of %d\n", surveyFamilyName (family), byFamily[(int) family].first,
                     byFamily[(int) family].second, perFamily);
}

TEST (LoopRoadJudged, NotesOfEveryFamilyOnEveryPath)
{
    // A note of every family, among them the ones a user's notes went wrong on: E2 held 0.2 s
    // before a 4 dB/s release, plain and as a pair 6 cents apart (the second voice at 0.3, whose
    // beat keeps the level from falling evenly); +/-20 cents of vibrato at 5.3 Hz held 0.2 s, and
    // C3 with vibrato held 2 s; G4 at 44.1 kHz (a period of 112.5 frames). Imported together,
    // down every path with every algorithm in both editors, each loop exported and judged from
    // outside: none ends in the release, and each plays within 2 cents of the note about it (where
    // the judge reads the pitch firmly: kFirmPitchCycles). Flux joins cleanly wherever X-ray or
    // Helix do on the notes that keep their cycle's shape and leave a hard seam room to land on
    // whole cycles: not on two voices drifting in phase or a struck string's stretched partials
    // (a crossfade hides the drift, a hard seam plays it), nor on a low note held 0.2 s, whose
    // hold has room for a few counts of cycles only, none of whose lengths need land on a frame.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    auto spec = [] (SurveyFamily family, double rate, int channels, int key, double hold, double dbPerSecond) {
        SurveyNoteSpec s;
        s.family = family;
        s.sampleRate = rate;
        s.channels = channels;
        s.key = key;
        s.holdSeconds = hold;
        s.releaseDbPerSecond = dbPerSecond;
        s.seed = 0x9e3779b9u ^ (uint32_t) (key * 131 + (int) family);
        return s;
    };
    Survey survey;
    survey.specs = { spec (SurveyFamily::shortHold, 44100.0, 1, 40, 0.2, 4.0), spec (SurveyFamily::pair, 44100.0, 1, 40, 0.2, 4.0),
                     spec (SurveyFamily::vibrato, 96000.0, 2, 76, 0.2, 10.0), spec (SurveyFamily::vibrato, 48000.0, 1, 48, 2.0, 12.0),
                     spec (SurveyFamily::fraction, 44100.0, 2, 67, 1.2, 8.0), spec (SurveyFamily::breath, 48000.0, 2, 52, 1.5, 10.0),
                     spec (SurveyFamily::reed, 44100.0, 1, 62, 1.5, 20.0),     spec (SurveyFamily::duo, 48000.0, 2, 60, 1.5, 15.0),
                     spec (SurveyFamily::piano, 44100.0, 2, 57, 2.0, 30.0) };
    survey.specs[1].detuneCents = 6.0;
    survey.specs[1].secondLevel = 0.3;
    for (auto* vibrato : { &survey.specs[2], &survey.specs[3] })
    {
        vibrato->vibratoCents = 20.0;
        vibrato->vibratoHz = 5.3;
    }
    survey.specs[5].breathDb = -32.0;
    survey.specs[6].breathDb = -42.0;
    survey.specs[7].detuneCents = 4.0;
    survey.specs[7].secondLevel = 0.6;
    survey.specs[8].decayDbPerSecond = 3.0;
    survey.specs[8].stretch = 5.0e-5;
    survey.specs[8].attackSeconds = 0.004;
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    runSurvey (survey, { { 0, 1, 2, 3, 4, 5, 6, 7, 8 } }, folder, 2);

    ASSERT_FALSE (survey.rows.empty());
    for (const auto& row : survey.rows)
    {
        const auto& v = survey.batch->verdict (row.judged);
        EXPECT_TRUE (v.judged && ! v.late() && ! v.offPitchFirmly()) << rowName (survey, row) << ": " << v.describe();
    }
    int othersClean = 0;
    for (const auto& placed : rowsByPlace (survey))
    {
        const auto& place = placed.first;
        const auto& rows = placed.second;
        const auto family = survey.specs[(size_t) std::get<0> (place)].family;
        auto cleanAt = [&] (int a) { return rows.byAlgorithm[a] >= 0 && survey.batch->verdict (survey.rows[(size_t) rows.byAlgorithm[a]].judged).clean; };
        if (rows.byAlgorithm[0] < 0 || ! (cleanAt (1) || cleanAt (2)) || family == SurveyFamily::duo || family == SurveyFamily::pair
            || family == SurveyFamily::piano || family == SurveyFamily::shortHold)
            continue;
        ++othersClean;
        EXPECT_TRUE (cleanAt (0)) << rowName (survey, survey.rows[(size_t) rows.byAlgorithm[0]]) << ": "
                                  << survey.batch->verdict (survey.rows[(size_t) rows.byAlgorithm[0]].judged).describe();
    }
    EXPECT_GT (othersClean, 0) << "X-ray and Helix found no clean loop: the case tests nothing";
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, BeatingPairsHeldBrieflyLoopBeforeTheirRelease)
{
    // Two voices 6 cents apart (the second at 0.3 of the first) held 0.23-0.64 s before a release
    // of 4-7 dB/s, drawn as the survey draws its pair notes (seeds 8080 and 4242), whose
    // fundamental beats more slowly than the note lasts (1.0-2.8 s). The beat lifts the level
    // through the hold and on under the release, where the level then stays flat for 0.3-0.5 s,
    // or carries it down through the hold: from the total level they look like holds that end
    // far down the release. Their partials tell them apart (the release lowers them together, the
    // beat moves them against each other). Imported together, down every path with every
    // algorithm in both editors, each loop exported and judged from outside with the release's
    // frame: none ends after the release begins, and neither does the loop region.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    struct Draw
    {
        uint32_t seed;
        int index;
    };
    Survey survey;
    for (const auto& draw : { Draw { 8080u, 8 }, Draw { 8080u, 15 }, Draw { 4242u, 10 }, Draw { 4242u, 23 } })
        survey.specs.push_back (surveySpecs (draw.seed, draw.index + 1, { SurveyFamily::pair })[(size_t) draw.index]);
    for (const auto& spec : survey.specs)
    {
        const auto note = makeSurveyNote (spec);
        EXPECT_LT (corvanta::findLoopRegion (note.buffer, note.sampleRate, -1).second, note.releaseStart) << note.name;
    }
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    runSurvey (survey, { { 0, 1, 2, 3 } }, folder, 2);
    ASSERT_FALSE (survey.rows.empty());
    for (const auto& row : survey.rows)
    {
        const auto& v = survey.batch->verdict (row.judged);
        EXPECT_TRUE (v.judged && ! v.late()) << rowName (survey, row) << ": " << v.describe();
    }
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, BeatsThatHideTheStartOfTheReleaseLeaveNoLoopInIt)
{
    // Two voices whose beat hides where the release begins, drawn as the survey draws its duo
    // notes and, 9 and 12 cents apart, its pair notes: a release of 30-40 dB/s that begins as a
    // fast beat turns up (its rise hides the fall until the next crest, and the look past the
    // beat's trough went on to a knee 60 ms into the release), or just after a crest (the
    // flattest stretch of the swinging level then took in the crest and the start of the fall);
    // a slow beat whose trough the knee of hold and release fell into 280 ms down a 6 dB/s
    // release; a 4 Hz beat whose crests fall at the release's rate from 278 ms on, whose
    // flattest stretch lay wholly in the release. Imported together, down every path with every
    // algorithm in both editors, each loop exported and judged from outside with the release's
    // frame: none ends after the release begins, nor does the loop region, which still leaves
    // room for a loop of a few cycles.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    struct Draw
    {
        uint32_t seed;
        SurveyFamily family;
        double detune; ///< pair: the cents the draws are made with (they seed the draw)
        int index;
        int key;       ///< the note drawn there, to show the draw is the one meant
    };
    const Draw draws[] = {
        { 8080u, SurveyFamily::duo, 0.0, 80, 76 }, { 4242u, SurveyFamily::duo, 0.0, 16, 80 }, { 4242u, SurveyFamily::duo, 0.0, 64, 75 },
        { 4242u, SurveyFamily::pair, 9.0, 1, 59 }, { 4242u, SurveyFamily::pair, 12.0, 4, 74 },
    };
    Survey survey;
    for (const auto& draw : draws)
    {
        auto spec = drawnSurveySpec (draw.family, draw.seed, draw.index, (uint32_t) (draw.detune * 1000.0));
        if (draw.detune > 0.0)
            spec.detuneCents = draw.detune;
        ASSERT_EQ (spec.key, draw.key) << surveyFamilyName (draw.family) << " " << draw.index;
        survey.specs.push_back (spec);
    }
    for (const auto& spec : survey.specs)
    {
        const auto note = makeSurveyNote (spec);
        const auto region = corvanta::findLoopRegion (note.buffer, note.sampleRate, -1);
        EXPECT_LT (region.second, note.releaseStart) << note.name;
        EXPECT_GE (region.second - region.first, (int) std::lround (0.02 * note.sampleRate)) << note.name << ": no room for a loop";
    }
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    runSurvey (survey, { { 0, 1, 2, 3, 4 } }, folder, 2);
    ASSERT_FALSE (survey.rows.empty());
    for (const auto& row : survey.rows)
    {
        const auto& v = survey.batch->verdict (row.judged);
        EXPECT_TRUE (v.judged && ! v.late()) << rowName (survey, row) << ": " << v.describe();
    }
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, TwoBeatingVoicesHeldForSeveralBeatsLoopOverWholeBeats)
{
    // Two voices a few cents apart (the second at 0.3-1.0 of the first) whose beat of 0.2-0.6 s
    // fits the hold two and a half times or more, drawn as the survey draws its duo notes from a
    // fixed seed, on keys high enough for such a beat. The beat swings the level by several dB, so
    // the level once looked like a note that never holds (its loop region the flattest 100-400 ms,
    // less than a beat) or its knee fell in one of the beat's troughs. The level over every whole
    // beat holds: the loop region spans whole beats up to the release, and Flux's hard seam, which
    // joins on drifting voices only across whole beats, finds them. Imported together with Flux in
    // both editors, the batch's loop ends before the release, spans whole beats and joins by the
    // cycle's shape (and plays clean to the outside judge, where it runs).
    uint32_t state = 2024u;
    std::vector<SurveyNoteSpec> specs;
    std::vector<double> beats; // frames of one beat
    for (int tries = 0; tries < 400 && specs.size() < 6; ++tries)
    {
        auto spec = randomSurveySpec (SurveyFamily::duo, state);
        spec.key = 72 + (int) (surveyUniform (state) * 20.0);
        const double f = 440.0 * std::pow (2.0, (spec.key - 69) / 12.0);
        const double beat = 1.0 / (f * (std::pow (2.0, 0.5 * spec.detuneCents / 1200.0) - std::pow (2.0, -0.5 * spec.detuneCents / 1200.0)));
        if (beat < 0.2 || beat > 0.6 || spec.holdSeconds - 0.15 < 2.5 * beat)
            continue;
        specs.push_back (spec);
        beats.push_back (beat * spec.sampleRate);
    }
    ASSERT_EQ (specs.size(), 6u);
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const auto [notes, loaded] = loadSurveyNotes (specs, folder);
    for (size_t i = 0; i < specs.size(); ++i)
    {
        const auto region = corvanta::findLoopRegion (notes[i].buffer, notes[i].sampleRate, -1);
        EXPECT_LT (region.second, notes[i].releaseStart) << notes[i].name;
        EXPECT_GE (region.second - region.first, 2.0 * beats[i])
            << notes[i].name << ": region " << region.first << ".." << region.second << ", a beat of " << beats[i] << " frames";
    }
    OutsideJudgeBatch batch (folder.getChildFile ("judged"));
    std::vector<std::pair<int, std::string>> judged;
    for (const bool expert : { false, true })
    {
        const auto samples = importAndBatch (loaded, RoadAlgorithm::Flux, expert);
        ASSERT_EQ (samples.size(), notes.size());
        for (const auto& s : samples)
        {
            const size_t i = noteIndexOf (s);
            ASSERT_LT (i, notes.size());
            const std::string where = notes[i].name + (expert ? " Expert" : " Easy");
            ASSERT_TRUE (s.hasExistingLoop && s.loopEnd > s.loopStart + 2) << where << ": no loop";
            EXPECT_LE (s.loopEnd, notes[i].releaseStart) << where << ": the loop runs into the release";
            const double spans = (double) (s.loopEnd - s.loopStart) / beats[i];
            EXPECT_GE (std::round (spans), 1.0) << where << ": " << spans << " beats";
            EXPECT_NEAR (spans, std::round (spans), 0.05) << where << ": " << s.loopStart << ".." << s.loopEnd;
            const auto seam = corvanta::LoopJudge (s).cycleSeam ({ (int) s.loopStart, (int) s.loopEnd });
            EXPECT_TRUE (seam.joins()) << where << ": the cycle jumps " << seam.ratio() << " times the note's own change";
            judged.emplace_back (batch.add (s, audioKeyOf (s.audio.get()), notes[i].releaseStart), where);
        }
    }
    if (batch.judge (2))
        for (const auto& [row, where] : judged)
            EXPECT_TRUE (batch.verdict (row).clean) << where << ": " << batch.verdict (row).describe();
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, FluxLoopsOfStruckNotesWhosePartialsDriftJoinByTheirCycle)
{
    // Struck notes whose stretched partials drift against whole cycles of the fundamental and
    // decay each at its own rate, drawn as the survey draws them (seed 8080): two low ones held
    // briefly (1.2-1.3 s) at 48 and 96 kHz. Their cycle changes its shape by about as much with
    // every cycle, while a cycle of the fundamental lies a fraction of a frame off whole frames,
    // so a hard seam over the mend's tens of cycles jumps many times the note's own change,
    // however its two frames about the jump match. Only a few cycles whose length lands on a
    // frame join. Imported with Flux, the batch's loop joins by the cycle's shape, ends before
    // the release and keeps the pitch; the outside judge, where it runs, hears no seam.
    std::vector<SurveyNoteSpec> specs;
    for (const auto& spec : surveySpecs (8080, 16, { SurveyFamily::piano }))
        if (spec.holdSeconds < 1.4 && spec.key < 45)
            specs.push_back (spec);
    ASSERT_EQ (specs.size(), 2u);
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const auto [notes, loaded] = loadSurveyNotes (specs, folder);
    OutsideJudgeBatch batch (folder.getChildFile ("judged"));
    std::vector<std::pair<int, std::string>> judged;
    {
        const auto samples = importAndBatch (loaded, RoadAlgorithm::Flux, false);
        ASSERT_EQ (samples.size(), notes.size());
        for (const auto& s : samples)
        {
            const size_t i = noteIndexOf (s);
            ASSERT_LT (i, notes.size());
            const std::string where = notes[i].name;
            ASSERT_TRUE (s.hasExistingLoop && s.loopEnd > s.loopStart + 2) << where << ": no loop";
            EXPECT_EQ (s.crossfadeSamples, 0) << where;
            EXPECT_LE (s.loopEnd, notes[i].releaseStart) << where << ": the loop runs into the release";
            const corvanta::LoopJudge judge (s);
            const corvanta::LoopSpan loop { (int) s.loopStart, (int) s.loopEnd };
            const auto seam = judge.cycleSeam (loop);
            EXPECT_TRUE (seam.joins()) << where << ": " << s.loopStart << ".." << s.loopEnd << ", the cycle jumps "
                                       << seam.ratio() << " times the note's own change";
            EXPECT_EQ (judge.joinRank (loop), 2) << where;
            // A loop of few cycles: its pitch against the one the note was made at (the outside
            // judge's reading is uncertain over so few).
            const double period = s.sampleRate / notes[i].fundamentalHz, cycles = (double) (s.loopEnd - s.loopStart) / period;
            EXPECT_LE (std::abs (1200.0 * std::log2 (std::max (1.0, std::round (cycles)) / cycles)), 2.0)
                << where << ": " << cycles << " cycles";
            judged.emplace_back (batch.add (s, audioKeyOf (s.audio.get()), notes[i].releaseStart), where);
        }
    }
    if (batch.judge (2))
        for (const auto& [row, where] : judged)
        {
            const auto& v = batch.verdict (row);
            EXPECT_TRUE (v.judged && ! v.seamShows() && ! v.late() && ! v.offPitchFirmly()) << where << ": " << v.describe();
        }
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, HelixLoopsOfPlainNotesJoinByTheirCycleAsExported)
{
    // Plain notes held briefly before their release, and notes whose period is not a whole
    // number of frames (at 44.1, 48 and 96 kHz), drawn with fixed seeds. A Helix loop of whole
    // cycles blends the cycles before its start into those before its end, which are the same
    // cycle: played as the export renders it, the cycle before the jump is the one after it, in
    // shape and in level. Imported and found in both editors (the Expert one through Apply
    // Helix), each loop judged by the cycle across its jump, and from outside where the judge is
    // found.
    const auto specs = surveySpecs (8080, 3, { SurveyFamily::shortHold, SurveyFamily::fraction });
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const auto [notes, loaded] = loadSurveyNotes (specs, folder);
    OutsideJudgeBatch batch (folder.getChildFile ("judged"));
    std::vector<std::pair<std::string, int>> judged;
    for (const bool expert : { false, true })
    {
        auto samples = importAndBatch (loaded, RoadAlgorithm::Helix, expert);
        ASSERT_EQ (samples.size(), loaded.size());
        if (expert)
            applyHelix (samples, expert);
        for (const auto& s : samples)
        {
            const auto& note = notes[noteIndexOf (s)];
            const std::string name = note.name + (expert ? " Expert" : " Easy");
            ASSERT_TRUE (s.hasExistingLoop && s.helixMode && s.loopEnd > s.loopStart + 2) << name;
            ASSERT_GT (renderedCrossfadeOf (s), 0) << name << ": the loop must be blended";
            const auto seam = cycleSeamAsPlayed (s, note);
            EXPECT_LE (seam.ratio, 2.0) << name << ": the cycle changes across the jump (" << seam.seam << " against the note's own "
                                        << seam.own << ")";
            EXPECT_LT (std::abs (seam.stepDb), 0.05) << name << ": the level steps " << seam.stepDb << " dB at the jump";
            judged.emplace_back (name, batch.add (s, audioKeyOf (s.audio.get()), note.releaseStart));
        }
    }
    if (batch.judge (2))
        for (const auto& [name, row] : judged)
        {
            const auto& v = batch.verdict (row);
            EXPECT_TRUE (v.judged && ! v.seamShows() && std::abs (v.stepDb) < 0.05 && ! v.late()) << name << ": " << v.describe();
        }
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, ShortLoopsOfBeatingVoicesPlayThePitchOfTheirOwnCycles)
{
    // Notes drawn as the survey draws them from seed 8080, imported alone or with the notes the
    // survey imports them with (Apply to all places a set's loops together), each taken down every
    // path with every algorithm in both editors:
    // - C2, two voices 6.26 cents apart, the second at 0.87 of the first: in the trough of its
    //   beat the fundamental all but cancels and its phase turns fast while the upper partials run
    //   on. Sixteen cycles counted about a seven-cycle loop there read the note 30 cents sharp,
    //   and X-ray's loop was cut to that count: 27 cents sharp as played.
    // - G1 of the pair family (6 cents apart, the second at 0.3) held 0.34 s: its level stops
    //   holding 0.12 s in, so the attack's skip leaves less than a cycle (980 frames) before the
    //   sustain end. Helix's loop was 0.74 of a cycle, a loop of a pitch of its own, and so was
    //   Flux's in the Expert editor's Apply to all, where the hard seam's mend left it.
    // - F#2 of the pair family held 0.26 s: the beat pulls each partial's phase by its own
    //   amount, so over a loop of one to eight cycles the fundamental counts a hundredth of a
    //   cycle more than the octave and the partials above it, which carry as much of the sound.
    //   Counted on the fundamental alone, or on sixteen cycles about the loop that the beat has
    //   moved, loops played 2-3.4 cents sharp of the note over them.
    // Every loop of these notes spans whole cycles, ends before the release and plays within 2
    // cents of the note over it as the outside judge reads it, and on the pairs also as the
    // partials the note was made of count their cycles over the loop. The judge's reading of F#2's
    // loops is held where it is firm (kFirmPitchCycles): it reads a loop of one cycle against the
    // sixteen about it, which the beat has moved, and a seven-cycle one 2.5 cents off where its
    // partials count 0.3. C2's voices all but cancel: over a short loop its partials' own pitches
    // lie further apart than 2 cents, and no loop holds each of them so close.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    struct Case
    {
        SurveyFamily family;
        std::vector<int> group; ///< indexes among the family's 16 draws, imported together
        int key;                ///< the note of the group held to the pitch
        double rate;
        bool everyReading;      ///< the judge's reading holds on every loop, not only where it is firm
        bool countPartials;     ///< the made partials' count holds too
    };
    const Case cases[] = {
        { SurveyFamily::duo, { 5 }, 36, 44100.0, true, false },
        { SurveyFamily::pair, { 12 }, 31, 48000.0, true, true },
        { SurveyFamily::pair, { 12, 13, 14, 15 }, 31, 48000.0, true, true },
        { SurveyFamily::pair, { 4, 5, 6, 7 }, 42, 44100.0, false, true },
    };
    Survey survey;
    std::vector<std::vector<int>> groups;
    std::vector<int> watched; // indexes into survey.specs
    std::vector<const Case*> caseOf;
    for (const auto& c : cases)
    {
        const auto drawn = surveySpecs (8080, 16, { c.family });
        groups.emplace_back();
        for (const int i : c.group)
        {
            const auto& spec = drawn[(size_t) i];
            if (spec.key == c.key && spec.sampleRate == c.rate)
            {
                watched.push_back ((int) survey.specs.size());
                caseOf.push_back (&c);
            }
            groups.back().push_back ((int) survey.specs.size());
            survey.specs.push_back (spec);
        }
    }
    ASSERT_EQ (watched.size(), std::size (cases));
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    runSurvey (survey, groups, folder, 2);
    ASSERT_FALSE (survey.rows.empty());
    int held = 0;
    for (const auto& row : survey.rows)
    {
        const auto w = std::find (watched.begin(), watched.end(), row.note);
        if (w == watched.end())
            continue;
        ++held;
        const auto& c = *caseOf[(size_t) (w - watched.begin())];
        const auto& v = survey.batch->verdict (row.judged);
        const double made = madeLoopCents (survey.specs[(size_t) row.note], (int) row.loopStart, (int) row.loopEnd);
        EXPECT_TRUE (v.judged && v.pitch && v.periods >= 0.99 && v.whole < 0.01 && ! v.late()
                     && ! (c.everyReading ? v.offPitch() : v.offPitchFirmly())
                     && (! c.countPartials || std::abs (made) <= 2.0))
            << rowName (survey, row) << " (loop " << row.loopStart << ".." << row.loopEnd << ", made " << made << " cents): " << v.describe();
    }
    EXPECT_GT (held, 0);
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, FluxJoinsBeatingAndDriftingNotesOverAFewCyclesThatLand)
{
    // Two voices a few cents apart, and a struck string whose stretched partials drift, change the
    // cycle's shape by about as much with every cycle: a hard seam over k cycles jumps about k
    // times the note's own change: Flux's loops of 15-200 cycles on the notes below jumped
    // 11-72 times it. Only one or two cycles join, where their length lands on the cycle the note
    // repeats at that place (under a beat it is not the same all along). Four such notes drawn
    // as the survey draws them (a pair held 0.55 s and two duos from seeds 8080 and 4242, a struck
    // E4 at 96 kHz), each imported alone with Flux in both editors and taken down every path:
    // the import's batch, the Find loop button, Apply to all. Every loop ends before the release,
    // joins by the cycle's shape, plays within 2 cents of the partials the note was made of, and
    // the outside judge, where it runs, hears no seam.
    struct Draw
    {
        uint32_t seed;
        SurveyFamily family;
        int key;
        double rate;
    };
    std::vector<SurveyNoteSpec> specs;
    for (const auto& draw : { Draw { 8080u, SurveyFamily::pair, 44, 44100.0 }, Draw { 8080u, SurveyFamily::duo, 52, 44100.0 },
                              Draw { 4242u, SurveyFamily::duo, 45, 44100.0 }, Draw { 8080u, SurveyFamily::piano, 64, 96000.0 } })
        for (const auto& spec : surveySpecs (draw.seed, 16, { draw.family }))
            if (spec.key == draw.key && spec.sampleRate == draw.rate && (draw.family != SurveyFamily::pair || spec.holdSeconds > 0.5))
                specs.push_back (spec);
    ASSERT_EQ (specs.size(), 4u);
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    OutsideJudgeBatch batch (folder.getChildFile ("judged"));
    std::vector<std::pair<int, std::string>> judged;
    for (size_t i = 0; i < specs.size(); ++i)
    {
        const auto made = loadSurveyNotes ({ specs[i] }, folder);
        const auto& note = made.notes[0];
        for (const bool expert : { false, true })
        {
            auto check = [&] (const std::vector<SampleModel>& samples, const char* path) {
                ASSERT_EQ (samples.size(), 1u);
                const auto& s = samples[0];
                const std::string where = note.name + (expert ? " Expert " : " Easy ") + path;
                ASSERT_TRUE (s.hasExistingLoop && s.loopEnd > s.loopStart + 2) << where << ": no loop";
                EXPECT_EQ (s.crossfadeSamples, 0) << where;
                EXPECT_LE (s.loopEnd, note.releaseStart) << where << ": the loop runs into the release";
                const corvanta::LoopJudge judge (s);
                const corvanta::LoopSpan loop { (int) s.loopStart, (int) s.loopEnd };
                const auto seam = judge.cycleSeam (loop);
                EXPECT_TRUE (seam.joins() && judge.joinRank (loop) == 2)
                    << where << ": " << s.loopStart << ".." << s.loopEnd << ", the cycle jumps " << seam.ratio() << " times the note's own change";
                EXPECT_LE (std::abs (madeLoopCents (specs[i], loop.start, loop.end)), 2.0)
                    << where << ": " << s.loopStart << ".." << s.loopEnd;
                judged.emplace_back (batch.add (s, audioKeyOf (s.audio.get()), note.releaseStart), where);
            };
            auto samples = importAndBatch (made.loaded, RoadAlgorithm::Flux, expert);
            check (samples, "import and batch");
            findLoopAsWindow (samples, 0, settingsFor (RoadAlgorithm::Flux, expert));
            check (samples, "Find loop button");
            applyToAll (samples, RoadAlgorithm::Flux, expert);
            check (samples, "Apply to all");
        }
    }
    if (batch.judge (2))
        for (const auto& [row, where] : judged)
        {
            const auto& v = batch.verdict (row);
            EXPECT_TRUE (v.judged && ! v.seamShows() && ! v.late() && ! v.offPitchFirmly()) << where << ": " << v.describe();
        }
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, ApplyToAllCarriesNoFewCycleFluxLoopOffThePitch)
{
    // Apply to all lays the windows of the focused note's loop on every other note of the set and
    // searches there: on notes whose cycle drifts (two voices that beat, a struck string) Flux
    // leaves loops of a few cycles, and one laid on a neighbour whose cycle is a fraction of a
    // frame longer, or on its attack, played 2.5-2.7 cents sharp once its pitch was kept a frame
    // short (two cycles of a D#5 at 96 kHz are 308.6 frames, not 308). Three sets of four notes
    // drawn as the survey draws them (seed 8080: the duos with a C3 held 2.7 s, the struck notes
    // with F#5 at 44.1 kHz and D#5 at 96 kHz), imported together with Flux in the Expert editor,
    // each note's loop found with the button, then Apply to all from the first: every note plays
    // within 2 cents of the partials it was made of, and ends before its release.
    struct Draw
    {
        SurveyFamily family;
        int key;
        double rate;
    };
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    for (const auto& draw : { Draw { SurveyFamily::duo, 48, 48000.0 }, Draw { SurveyFamily::piano, 78, 44100.0 },
                              Draw { SurveyFamily::piano, 75, 96000.0 } })
    {
        // The four notes the survey imports together with the drawn one.
        const auto all = surveySpecs (8080u, 16, { draw.family });
        std::vector<SurveyNoteSpec> specs;
        for (size_t i = 0; i < all.size() && specs.empty(); ++i)
            if (all[i].key == draw.key && all[i].sampleRate == draw.rate && (draw.family != SurveyFamily::duo || all[i].holdSeconds > 2.0))
                specs.assign (all.begin() + (std::ptrdiff_t) (i - i % 4), all.begin() + (std::ptrdiff_t) (i - i % 4 + 4));
        ASSERT_EQ (specs.size(), 4u) << surveyFamilyName (draw.family) << " key " << draw.key;
        const auto made = loadSurveyNotes (specs, folder);
        auto samples = importAndBatch (made.loaded, RoadAlgorithm::Flux, true);
        ASSERT_EQ (samples.size(), specs.size());
        for (int i = 0; i < (int) samples.size(); ++i)
            findLoopAsWindow (samples, i, settingsFor (RoadAlgorithm::Flux, true));
        applyToAll (samples, RoadAlgorithm::Flux, true);
        for (const auto& s : samples)
        {
            const size_t i = noteIndexOf (s);
            ASSERT_LT (i, specs.size());
            const auto& note = made.notes[i];
            ASSERT_TRUE (s.hasExistingLoop && s.loopEnd > s.loopStart + 2) << note.name << ": no loop";
            EXPECT_LE (s.loopEnd, note.releaseStart) << note.name << ": the loop runs into the release";
            EXPECT_LE (std::abs (madeLoopCents (specs[i], (int) s.loopStart, (int) s.loopEnd)), 2.0)
                << note.name << ": " << s.loopStart << ".." << s.loopEnd;
        }
    }
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, DuoLoopsStartOutOfTheAttackAndCarriedCrossfadesJoin)
{
    // Two voices a few cents apart, drawn as the survey draws its duo notes and imported four at a
    // time as it imports them, down every path with one algorithm in both editors:
    // - Helix, seed 8080: C2 and E3 (the second voice at 0.87 and 0.86 of the first) hold their
    //   level nowhere, and their steady part begins 0.6 s in; the first note of their set (F4 at
    //   96 kHz) holds from its start. Apply Helix maps its range onto them by fractions, 40-70 ms
    //   in, in their attack's skip, and their search guided there stayed there: in the beat's
    //   first trough, whose cycles turn at a pitch of their own, E3's loops played 27-30 cents
    //   sharp of the note over them.
    // - X-ray, seed 4242: Apply to all from D#3 at 96 kHz (its crossfade 1846 frames) carried that
    //   length to C3 and F2 at 44.1 kHz and C3 at 96 kHz, whose loops of 55-110 cycles drift in
    //   shape from start to end: a crossfade a third to a seventh of their own leaves the cycle
    //   before the jump mostly the loop end's, and the seam showed 9 times the note's own change.
    // Every loop of the watched notes starts in the note's steady part, ends before its release,
    // plays within 3 cents of the note over it as the outside judge reads it (its reading of a
    // loop of four to thirteen cycles is itself that uncertain) and joins without a seam it hears.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    struct Case
    {
        uint32_t seed;
        int first;                ///< the set's first note among the family's 16 draws
        RoadAlgorithm algorithm;
        std::vector<int> watched; ///< the watched notes' places in the set
    };
    const Case cases[] = {
        { 8080u, 4, RoadAlgorithm::Helix, { 1, 2 } },
        { 4242u, 12, RoadAlgorithm::Xray, { 1, 2, 3 } },
    };
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    OutsideJudgeBatch batch (folder.getChildFile ("judged"));
    std::vector<std::pair<int, std::string>> judged;
    for (const auto& c : cases)
    {
        const auto drawn = surveySpecs (c.seed, 16, { SurveyFamily::duo });
        const std::vector<SurveyNoteSpec> specs (drawn.begin() + c.first, drawn.begin() + c.first + 4);
        const auto made = loadSurveyNotes (specs, folder);
        for (const bool expert : { false, true })
        {
            auto check = [&] (const std::vector<SampleModel>& samples, const char* path) {
                ASSERT_EQ (samples.size(), specs.size());
                for (const auto& s : samples)
                {
                    const size_t i = noteIndexOf (s);
                    ASSERT_LT (i, specs.size());
                    if (std::find (c.watched.begin(), c.watched.end(), (int) i) == c.watched.end())
                        continue;
                    const auto& note = made.notes[i];
                    const std::string where = note.name + " " + algorithmName (c.algorithm) + (expert ? " Expert " : " Easy ") + path;
                    ASSERT_TRUE (s.hasExistingLoop && s.loopEnd > s.loopStart + 2) << where << ": no loop";
                    const int steadyStart = corvanta::findLoopRegion (note.buffer, note.sampleRate, -1).first;
                    EXPECT_GE (s.loopStart, steadyStart) << where << ": " << s.loopStart << ".." << s.loopEnd;
                    judged.emplace_back (batch.add (s, audioKeyOf (s.audio.get()), note.releaseStart), where);
                }
            };
            walkEveryRoad (made.loaded, c.algorithm, expert, check);
        }
    }
    ASSERT_TRUE (batch.judge (2));
    for (const auto& [row, where] : judged)
    {
        const auto& v = batch.verdict (row);
        EXPECT_TRUE (v.judged && v.pitch && std::abs (v.cents) <= 3.0 && ! v.seamShows() && ! v.late()) << where << ": " << v.describe();
    }
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, XrayLoopsOfADozenCyclesOfBeatingVoicesJoinUnderTheirOwnCrossfade)
{
    // Two voices a few cents apart, drawn as the survey draws them and imported four at a time
    // as it imports them: loops of 12-15 cycles, whose cycle's shape drifts from start to end as
    // the voices' partials beat. X-ray's own crossfade (a sixth of the loop, two or three cycles)
    // left the cycle before the jump mostly the loop end's, and the seam showed 2.2-3.6 times the
    // note's own change: D3 at 44.1 kHz and F4 at 96 kHz (seed 8080), D2 at 96 kHz and C#5 at
    // 44.1 kHz (seed 4242) of the duo family, and F#1 at 48 kHz of the pair family (seed 4242). Down the import and its batch,
    // the Find loop button and Apply to all with X-ray in both editors, each loop of the drawn
    // notes exported and judged from outside: no seam the judge hears, none in the release, and
    // within 2 cents of the partials the note was made of.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    struct Draw
    {
        uint32_t seed;
        SurveyFamily family;
        int key;
        double rate;
    };
    const Draw draws[] = { { 8080u, SurveyFamily::duo, 65, 96000.0 }, { 8080u, SurveyFamily::duo, 50, 44100.0 },
                           { 4242u, SurveyFamily::duo, 38, 96000.0 }, { 4242u, SurveyFamily::duo, 73, 44100.0 },
                           { 4242u, SurveyFamily::pair, 30, 48000.0 } };
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    OutsideJudgeBatch batch (folder.getChildFile ("judged"));
    std::vector<std::pair<int, std::string>> judged;
    for (const auto& draw : draws)
    {
        // The drawn note and the three the survey imports with it.
        const auto all = surveySpecs (draw.seed, 16, { draw.family });
        size_t drawn = all.size();
        for (size_t i = 0; i < all.size() && drawn == all.size(); ++i)
            if (all[i].key == draw.key && all[i].sampleRate == draw.rate)
                drawn = i;
        ASSERT_LT (drawn, all.size()) << surveyFamilyName (draw.family) << " key " << draw.key;
        const std::vector<SurveyNoteSpec> specs (all.begin() + (std::ptrdiff_t) (drawn - drawn % 4),
                                                 all.begin() + (std::ptrdiff_t) (drawn - drawn % 4 + 4));
        const auto made = loadSurveyNotes (specs, folder);
        for (const bool expert : { false, true })
        {
            auto check = [&] (const std::vector<SampleModel>& samples, const char* path) {
                ASSERT_EQ (samples.size(), specs.size());
                for (const auto& s : samples)
                {
                    if (noteIndexOf (s) != drawn % 4)
                        continue;
                    const auto& note = made.notes[drawn % 4];
                    const std::string where = note.name + (expert ? " X-ray Expert " : " X-ray Easy ") + path;
                    ASSERT_TRUE (s.hasExistingLoop && s.loopEnd > s.loopStart + 2) << where << ": no loop";
                    EXPECT_LE (std::abs (madeLoopCents (specs[drawn % 4], (int) s.loopStart, (int) s.loopEnd)), 2.0)
                        << where << ": " << s.loopStart << ".." << s.loopEnd;
                    judged.emplace_back (batch.add (s, audioKeyOf (s.audio.get()), note.releaseStart),
                                         where + " (crossfade " + std::to_string (s.crossfadeSamples) + ")");
                }
            };
            walkEveryRoad (made.loaded, RoadAlgorithm::Xray, expert, check);
        }
    }
    ASSERT_TRUE (batch.judge (2));
    for (const auto& [row, where] : judged)
    {
        const auto& v = batch.verdict (row);
        EXPECT_TRUE (v.judged && v.pitch && ! v.seamShows() && ! v.late()) << where << ": " << v.describe();
    }
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, ShortLoopsOfPlainTonesPlayTheNotesPitchAsWorkedOutByHand)
{
    // A plain tone held 0.23-0.48 s, drawn as the survey draws its short notes and imported with
    // the notes it imports them with: D2 at 96 kHz and F#2 at 48 kHz (seed 8080), B2 at 44.1 kHz
    // and F3 at 48 kHz (seed 4242). Loops of five to nine cycles of them read 2.4-3.9 cents off
    // by the outside judge, which reads the note's pitch over the loop itself by autocorrelation
    // and misreads that by up to 3 cents over so few cycles (kFirmPitchCycles). Such a tone's
    // pitch is known without reading it: its period is the rate over 440 * 2^((key - 69) / 12),
    // and a loop of L frames plays round(L / P) cycles in L frames, 1200 log2 (round(L / P) P / L)
    // cents off. Down every path with every algorithm in both editors, every loop of these notes
    // plays within 2 cents of the tone by that count (and the survey's count of its partials
    // agrees with it), ends before the release, and the judge holds none off the pitch firmly.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    struct Draw
    {
        uint32_t seed;
        int key;
        double rate;
    };
    const Draw draws[] = { { 8080u, 38, 96000.0 }, { 8080u, 42, 48000.0 }, { 4242u, 47, 44100.0 }, { 4242u, 53, 48000.0 } };
    Survey survey;
    std::vector<std::vector<int>> groups;
    std::vector<int> watched;
    for (const auto& draw : draws)
    {
        const auto all = surveySpecs (draw.seed, 16, { SurveyFamily::shortHold });
        size_t drawn = all.size();
        for (size_t i = 0; i < all.size() && drawn == all.size(); ++i)
            if (all[i].key == draw.key && all[i].sampleRate == draw.rate)
                drawn = i;
        ASSERT_LT (drawn, all.size()) << "key " << draw.key;
        addSurveyGroup (survey, groups, watched, all, (int) (drawn - drawn % 4), [&] (int i) { return (size_t) i == drawn; });
    }
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    runSurvey (survey, groups, folder, 2);
    int held = 0, misread = 0;
    for (const auto& row : survey.rows)
    {
        if (std::find (watched.begin(), watched.end(), row.note) == watched.end())
            continue;
        ++held;
        const auto& spec = survey.specs[(size_t) row.note];
        const double period = spec.sampleRate / (440.0 * std::pow (2.0, (spec.key - 69) / 12.0));
        const double length = (double) (row.loopEnd - row.loopStart);
        const double byHand = 1200.0 * std::log2 (std::max (1.0, std::round (length / period)) * period / length);
        const double made = madeLoopCents (spec, (int) row.loopStart, (int) row.loopEnd);
        const auto& v = survey.batch->verdict (row.judged);
        misread += v.offPitch() ? 1 : 0;
        EXPECT_LE (std::abs (byHand), 2.0) << rowName (survey, row) << " (loop " << row.loopStart << ".." << row.loopEnd << ")";
        EXPECT_NEAR (made, byHand, 0.05) << rowName (survey, row);
        EXPECT_TRUE (v.judged && ! v.late() && ! v.offPitchFirmly()) << rowName (survey, row) << ": " << v.describe();
    }
    EXPECT_GT (held, 0);
    EXPECT_GT (misread, 0) << "the judge read none of them off the pitch: the case no longer shows its misreading";
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, LoopsOfACycleOrTwoPlayThePitchOfTheCyclesTheyHold)
{
    // Notes whose hold leaves room for loops of a cycle or two, drawn as the survey draws them and
    // imported with the notes the survey imports them with (Apply to all lays one note's loop on
    // the set), each taken down every path with every algorithm in both editors. Such a loop plays
    // the cycle it holds over and over, and the note's pitch there is that of the cycles right
    // about it:
    // - F#2 of the pair family held 0.47 s and 0.26 s (seed 8080): two voices 6 cents apart, the
    //   fundamental in its beat's trough 5 cents sharp of the partials above it. Counted over
    //   sixteen cycles on the fundamental alone, a two-cycle Flux loop played 2.4 cents sharp and
    //   a one-cycle X-ray loop of the Expert editor's Apply to all 3.4 cents.
    // - C#2 at 96 kHz held 0.2 s and E2 at 48 kHz held 0.36 s, each with +/-20 cents of vibrato
    //   (seed 4242): less than one swing fits the hold. Counted over sixteen cycles, a swing's
    //   mean, one-cycle X-ray and Helix loops of the Expert editor near the top of a swing played
    //   19-23 cents flat of the cycle they held, and near its bottom 5 cents sharp.
    // Every loop of these notes ends before the release and plays within 2 cents of the partials
    // the note was made of over it (whole cycles of them), and within 2 cents of the note about it
    // where the outside judge reads that firmly (kFirmPitchCycles). The judge's own count of whole
    // cycles is not held: it reads the period about the loop by autocorrelation, which a swing or
    // a beat pulls a hundredth of a cycle off what a loop of a dozen cycles holds.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    struct Case
    {
        uint32_t seed;
        SurveyFamily family;
        int firstOfGroup;         ///< the group of four among the family's 16 draws, imported together
        std::vector<int> watched; ///< the draws of the group held to the pitch
    };
    const Case cases[] = {
        { 8080u, SurveyFamily::pair, 0, { 3 } },
        { 8080u, SurveyFamily::pair, 4, { 5 } },
        { 4242u, SurveyFamily::vibrato, 0, { 0, 3 } },
    };
    Survey survey;
    std::vector<std::vector<int>> groups;
    std::vector<int> watched; // indexes into survey.specs
    for (const auto& c : cases)
    {
        const auto drawn = surveySpecs (c.seed, 16, { c.family });
        addSurveyGroup (survey, groups, watched, drawn, c.firstOfGroup,
                        [&] (int i) { return std::find (c.watched.begin(), c.watched.end(), i) != c.watched.end(); });
    }
    // The draws the cases name: their keys, rates and holds as described above.
    const std::pair<int, double> named[] = { { 42, 44100.0 }, { 42, 44100.0 }, { 37, 96000.0 }, { 40, 48000.0 } };
    ASSERT_EQ (watched.size(), std::size (named));
    for (size_t i = 0; i < watched.size(); ++i)
        ASSERT_TRUE (survey.specs[(size_t) watched[i]].key == named[i].first && survey.specs[(size_t) watched[i]].sampleRate == named[i].second
                     && survey.specs[(size_t) watched[i]].holdSeconds < 0.5)
            << describeSurveySpec (survey.specs[(size_t) watched[i]]);
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    runSurvey (survey, groups, folder, 2);
    ASSERT_FALSE (survey.rows.empty());
    int held = 0, short_ = 0;
    for (const auto& row : survey.rows)
    {
        if (std::find (watched.begin(), watched.end(), row.note) == watched.end())
            continue;
        ++held;
        const auto& v = survey.batch->verdict (row.judged);
        const double made = madeLoopCents (survey.specs[(size_t) row.note], (int) row.loopStart, (int) row.loopEnd);
        short_ += v.periods < 2.5 ? 1 : 0;
        EXPECT_TRUE (v.judged && v.pitch && v.periods >= 0.99 && ! v.late() && ! v.offPitchFirmly() && std::abs (made) <= 2.0)
            << rowName (survey, row) << " (loop " << row.loopStart << ".." << row.loopEnd << ", made " << made << " cents): " << v.describe();
    }
    EXPECT_GT (held, 0);
    EXPECT_GT (short_, 0) << "no loop of a cycle or two: the case tests nothing";
    folder.deleteRecursively();
}

TEST (LoopRoadJudged, FluxJoinsPairsHeldLessThanABeatWhereTheCrossfadedLoopsJoin)
{
    // Two voices 6 cents apart held for less than a beat (the pair family) change the cycle's
    // shape over every loop a hard seam's mend weighs: a long Flux loop jumped 12-25 times the
    // note's own change, while X-ray's and Helix's crossfades joined. Only a loop of a few cycles
    // joins, and the windows of the Easy editor (and the guard band about a long loop) lie too
    // far apart for one to have both its ends in them. Where no loop of a few cycles joins
    // either, the mended long loop still jumped 10-35 times the note's own change: a few-cycle
    // loop that lands on the note's cycle jumps about as much as the note changes over its few
    // cycles, and takes its place (the last four draws, among them one whose attack's skip
    // reaches the sustain's end and leaves the few-cycle loops only the room from the long loop's
    // start). Seven pairs drawn as the survey draws them,
    // imported with the four the survey imports them with and taken down every path with every
    // algorithm in both editors: on each path where X-ray or Helix leaves a loop the outside
    // judge finds clean, Flux's is clean too, and every Flux loop ends before the release and
    // plays within 2 cents of the partials the note was made of.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    struct Draw
    {
        uint32_t seed;
        int key;
        double rate, holdBelow;
        double holdAbove = 0.0;
    };
    const Draw draws[] = { { 8080u, 73, 48000.0, 0.45 }, { 4242u, 61, 96000.0, 0.25 }, { 4242u, 30, 48000.0, 0.7 },
                           { 8080u, 63, 48000.0, 0.45 }, { 8080u, 59, 44100.0, 0.5 },  { 4242u, 56, 96000.0, 0.6 },
                           { 4242u, 59, 48000.0, 0.7, 0.5 } };
    Survey survey;
    std::vector<std::vector<int>> groups;
    std::vector<int> watched; // indexes into survey.specs
    for (const auto& draw : draws)
    {
        const auto drawn = surveySpecs (draw.seed, 16, { SurveyFamily::pair });
        int found = -1;
        for (int i = 0; i < (int) drawn.size() && found < 0; ++i)
            if (drawn[(size_t) i].key == draw.key && drawn[(size_t) i].sampleRate == draw.rate && drawn[(size_t) i].holdSeconds < draw.holdBelow
                && drawn[(size_t) i].holdSeconds > draw.holdAbove)
                found = i;
        ASSERT_GE (found, 0) << "key " << draw.key;
        addSurveyGroup (survey, groups, watched, drawn, found - found % 4, [&] (int i) { return i == found; });
    }
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    runSurvey (survey, groups, folder, 2);
    ASSERT_FALSE (survey.rows.empty());
    int compared = 0;
    for (const auto& placed : rowsByPlace (survey))
    {
        const int note = std::get<0> (placed.first);
        if (std::find (watched.begin(), watched.end(), note) == watched.end())
            continue;
        const auto& byAlgorithm = placed.second.byAlgorithm;
        if (byAlgorithm[0] < 0)
            continue;
        const auto& flux = survey.rows[(size_t) byAlgorithm[0]];
        const auto& v = survey.batch->verdict (flux.judged);
        const double made = madeLoopCents (survey.specs[(size_t) note], (int) flux.loopStart, (int) flux.loopEnd);
        EXPECT_TRUE (v.judged && ! v.late() && std::abs (made) <= 2.0)
            << rowName (survey, flux) << " (loop " << flux.loopStart << ".." << flux.loopEnd << ", made " << made << " cents): " << v.describe();
        bool othersClean = false;
        for (int a = 1; a < 3; ++a)
            if (byAlgorithm[a] >= 0)
                othersClean = othersClean || survey.batch->verdict (survey.rows[(size_t) byAlgorithm[a]].judged).clean;
        if (! othersClean)
            continue;
        ++compared;
        EXPECT_TRUE (v.clean) << rowName (survey, flux) << " (loop " << flux.loopStart << ".." << flux.loopEnd << "): " << v.describe();
    }
    EXPECT_GT (compared, 0) << "no path where a crossfaded loop joins: the case tests nothing";
    folder.deleteRecursively();
}

namespace
{
/** Imports the notes of `specs` together and takes them down every road of both editors with
    `algorithm`: every loop plays within 2 cents of the partials its note was made of, and the
    outside judge finds none off the pitch firmly and none in the release (with `seamToo`, none
    with a seam it hears either). */
void expectEveryRoadPlaysTheMadePitch (const std::vector<SurveyNoteSpec>& specs, RoadAlgorithm algorithm, bool seamToo)
{
    juce::TemporaryFile holder;
    const auto folder = holder.getFile();
    folder.createDirectory();
    const auto made = loadSurveyNotes (specs, folder);
    OutsideJudgeBatch batch (folder.getChildFile ("judged"));
    std::vector<std::pair<int, std::string>> judged;
    for (const bool expert : { false, true })
    {
        auto check = [&] (const std::vector<SampleModel>& samples, const char* path) {
            ASSERT_EQ (samples.size(), specs.size());
            for (const auto& s : samples)
            {
                const size_t i = noteIndexOf (s);
                ASSERT_LT (i, specs.size());
                const auto& note = made.notes[i];
                const std::string where = note.name + " " + algorithmName (algorithm) + (expert ? " Expert " : " Easy ") + path
                                          + " (loop " + std::to_string (s.loopStart) + ".." + std::to_string (s.loopEnd) + ")";
                ASSERT_TRUE (s.hasExistingLoop && s.loopEnd > s.loopStart + 2) << where << ": no loop";
                EXPECT_LE (std::abs (madeLoopCents (specs[i], (int) s.loopStart, (int) s.loopEnd)), 2.0) << where;
                judged.emplace_back (batch.add (s, audioKeyOf (s.audio.get()), note.releaseStart), where);
            }
        };
        walkEveryRoad (made.loaded, algorithm, expert, check);
    }
    ASSERT_TRUE (batch.judge (2));
    for (const auto& [row, where] : judged)
    {
        const auto& v = batch.verdict (row);
        EXPECT_TRUE (v.judged && v.pitch && ! v.offPitchFirmly() && ! (seamToo && v.seamShows()) && ! v.late())
            << where << ": " << v.describe();
    }
    folder.deleteRecursively();
}
} // namespace

TEST (LoopRoadJudged, XrayLoopsOfApplyToAllEndingInABeatsTroughPlayTheNotesPitch)
{
    // Four duo notes the survey draws from seed 8080 and imports together, among them C#4 of two
    // voices 7.39 cents apart, the second at 0.97 of the first, held 0.67 s. Apply to all with
    // X-ray from the first (D3 held 2.4 s) lays its windows on C#4 where the loop's end falls in
    // the beat's trough of its fundamental and octave, and the loops of 41 and 45 cycles there,
    // kept to whole cycles of the fundamental alone, played 3.1 and 2.7 cents flat of the note
    // as its partials count their cycles over them. Down the import and its batch, the Find loop
    // button and Apply to all with X-ray in both editors: every loop of the set plays within 2
    // cents of the partials its note was made of, and the outside judge finds none off the pitch
    // firmly, none in the release.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    const auto all = surveySpecs (8080u, 16, { SurveyFamily::duo });
    const std::vector<SurveyNoteSpec> specs (all.begin() + 8, all.begin() + 12);
    ASSERT_TRUE (specs[1].key == 61 && specs[1].sampleRate == 44100.0 && specs[0].key == 50) << describeSurveySpec (specs[1]);
    expectEveryRoadPlaysTheMadePitch (specs, RoadAlgorithm::Xray, false);
}

TEST (LoopRoadJudged, HelixLoopsEndingInABeatsTroughPlayTheNotesPitch)
{
    // Four duo notes the survey draws from seed 8080 and imports together, among them C3 at 48 kHz
    // of two voices 6.75 cents apart, the second at 0.71 of the first, held 2.7 s. In the Expert
    // editor the Helix loops of 57 and 70 cycles there end where the fundamental lies in its beat's
    // trough: kept to whole cycles of the fundamental alone, the octave (as strong as it) counted
    // 0.3 of a cycle off whole ones over them, and they played 2.0-2.9 cents flat of the note as
    // its partials count their cycles over them. Down the import and its batch, the Find loop
    // button, Apply to all and Apply Helix with Helix in both editors: every loop of the set plays
    // within 2 cents of the partials its note was made of, and the outside judge finds none off the
    // pitch firmly, none with a seam it hears, none in the release.
    if (! outsideJudgeProgram().found())
        GTEST_SKIP() << "no outside loop judge (loop_judge.py with python3 and numpy)";
    const auto all = surveySpecs (8080u, 16, { SurveyFamily::duo });
    const std::vector<SurveyNoteSpec> specs (all.begin(), all.begin() + 4);
    ASSERT_TRUE (specs[1].key == 48 && specs[1].sampleRate == 48000.0 && std::abs (specs[1].secondLevel - 0.71) < 0.005)
        << describeSurveySpec (specs[1]);
    expectEveryRoadPlaysTheMadePitch (specs, RoadAlgorithm::Helix, true);
}
