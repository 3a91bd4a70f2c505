// The autosample import job without a window: preparing the notes (rate, level, stereo image),
// the reference choice, the four ways of placing loops, progress, cancel, and the reference-guided
// placement's thresholds and results on periodic notes.

#include "AutosampleTestNotes.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/AutosampleImportJob.h"
#include "loop/SoundRegions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using corvanta::test::makeAutosampledNote;
using corvanta::test::NoteShape;
using Algorithm = corvanta::FindLoopOptions::Algorithm;

namespace
{
// What one job leaves behind, so a test can check it after the call returns. messages and
// fractions grow together, so entry i of both comes from the same report.
struct Run
{
    AutosampleImportOutcome outcome = AutosampleImportOutcome::cancelled;
    AutosampleImportResult result;
    juce::StringArray messages;
    std::vector<double> fractions;
};

// Runs the whole job before returning, with its own engine and cancel flag. The request is taken
// by value: a caller that keeps a named request still shares the samples vector with the job,
// while a temporary hands it over. onReport may set the flag it receives, which is how a test
// cancels at a chosen message.
Run runJob (AutosampleImportRequest request, std::function<void (std::atomic<bool>&, const juce::String&)> onReport = {})
{
    Run run;
    corvanta::LoopEngine engine (1);
    std::atomic<bool> cancel { false };
    std::mutex lock;
    AutosampleImportProgress progress;
    // A clock that stands still gives zero elapsed time, so every ETA reads 0s and tests can
    // compare whole messages.
    progress.clock = [] { return 0.0; };
    progress.publish = [&] (double fraction, const juce::String& message) {
        // With more than one worker, reports can come from different threads, and neither list may
        // be grown by two at once. The lock also covers onReport, so a callback must not publish
        // again or it would deadlock.
        const std::lock_guard<std::mutex> guard (lock);
        run.messages.add (message);
        run.fractions.push_back (fraction);
        if (onReport)
            onReport (cancel, message);
    };
    run.outcome = runAutosampleImportJob (request, engine, cancel, progress, run.result);
    return run;
}

// The notes are moved into a shared vector that, at this point, only the returned request holds.
// The in-place levelling test depends on that single owner.
AutosampleImportRequest requestFor (std::vector<SampleModel> notes, Algorithm algorithm, bool loopMode = true)
{
    AutosampleImportRequest r;
    r.samples = std::make_shared<std::vector<SampleModel>> (std::move (notes));
    r.algorithm = algorithm;
    r.loopMode = loopMode;
    // Two workers let the notes be handled in parallel; a test that counts reports up to a cancel
    // has to lower this to one.
    r.workerCount = 2;
    return r;
}

// Keeps the order of roots, so index i in a result belongs to the i-th root given. One second at
// the default rate is 48000 frames, with the sustain ending at frame 38400.
std::vector<SampleModel> chromaticNotes (std::initializer_list<int> roots, double seconds = 1.0)
{
    std::vector<SampleModel> notes;
    for (int root : roots)
    {
        NoteShape shape;
        shape.root = root;
        shape.seconds = seconds;
        notes.push_back (makeAutosampledNote (shape));
    }
    return notes;
}

// The flag alone is not enough: a note marked as looped with an empty or reversed range counts as
// having no loop.
bool hasLoop (const SampleModel& s) { return s.hasExistingLoop && s.loopStart < s.loopEnd; }

// Matches only the start of a message, because the counters and the ETA at its end vary from
// report to report.
int countMessages (const juce::StringArray& messages, const juce::String& prefix)
{
    int n = 0;
    for (const auto& m : messages)
        if (m.startsWith (prefix))
            ++n;
    return n;
}

/** A placement over `notes` guided by notes[0] (root 41) and its loop. */
struct GuidedPlacement
{
    // The context below keeps raw pointers to this request, the engine and the two atomics, so the
    // object has to outlive every use of its context. The atomics already make it impossible to
    // copy, which would leave those pointers aimed at the old object.
    AutosampleImportRequest request;
    corvanta::LoopEngine engine { 1 };
    std::atomic<bool> cancel { false };
    std::atomic<int> loopsFound { 0 };
    ReferenceGuidedContext context;

    // Reads ref once, so its loop, rate and length must be final before this runs; later changes
    // to the note do not reach the context. The caller must also keep the reference at index 0 of
    // the list it passes along.
    GuidedPlacement (Algorithm algorithm, bool expert, const SampleModel& ref)
    {
        request.algorithm = algorithm;
        request.expertMode = expert;
        context.request = &request;
        context.loopEngine = &engine;
        context.cancel = &cancel;
        context.referenceIndex = 0;
        context.referenceRoot = ref.rootNote;
        context.referenceLoopStart = (int) ref.loopStart;
        context.referenceSampleRate = ref.sampleRate;
        context.referenceSpan = (int) (ref.loopEnd - ref.loopStart);
        // The casts avoid integer division, which would turn both fractions into 0. A loop from
        // 9000 to 21000 in a note of 28800 frames gives 0.3125 and about 0.729. The length must
        // not be zero.
        context.startFraction = (double) ref.loopStart / (double) ref.length;
        context.endFraction = (double) ref.loopEnd / (double) ref.length;
        context.loopsFound = &loopsFound;
    }
};

/** How far apart the waveform is at the two seam points, relative to the note's peak. */
float seamStep (const SampleModel& s)
{
    // Looks at the left channel only. Both loop points are read as sample indices, so loopEnd must
    // lie below the frame count, not on it.
    const auto& a = s.audio.get();
    const float peak = a.getMagnitude (0, 0, a.getNumSamples());
    const float x0 = a.getSample (0, (int) s.loopStart);
    const float x1 = a.getSample (0, (int) s.loopEnd);
    // The floor on the peak keeps a silent note from dividing by zero. With a peak of 0.5 and seam
    // samples of 0.10 and 0.16 the result is 0.12.
    return std::abs (x1 - x0) / std::max (peak, 1.0e-6f);
}
} // namespace

//==================================================================================================
// Prepare

TEST (AutosamplePrepare, RendersAtOtherRatesArriveAt48kWithPositionsRescaled)
{
    struct Case
    {
        bool fromAutosampler;
        double expectedRate;
    };
    for (const auto c : { Case { true, 48000.0 }, Case { false, 44100.0 } })
    {
        NoteShape shape;
        shape.rate = 44100.0;
        // Fills in the locked output length as well (44100 frames here), so the test can see that
        // it is rescaled along with the audio.
        shape.lockedLength = true;
        auto note = makeAutosampledNote (shape);
        note.loopStart = 10000;
        note.loopEnd = 30000;
        note.hasExistingLoop = true;
        // Taken before the prepare, which rewrites the note in place.
        const int sustain = note.autosampleSustainSamples;

        AutosampleImportRequest r;
        r.fromAutosampler = c.fromAutosampler;
        prepareAutosampledSample (note, r);

        SCOPED_TRACE (c.fromAutosampler ? "autosampler" : "elmulti");
        EXPECT_EQ (note.sampleRate, c.expectedRate);
        if (c.fromAutosampler)
        {
            // Every position is scaled by this factor, about 1.0884, and rounded to the nearest
            // frame: 10000 becomes 10884, 30000 becomes 32653, and the sustain of 35280 becomes
            // 38400.
            const double f = 48000.0 / 44100.0;
            EXPECT_EQ (note.audio.get().getNumSamples(), 48000);
            EXPECT_EQ (note.autosampleSustainSamples, (int) std::llround (sustain * f));
            EXPECT_EQ (note.autosampleLockedOutputSamples, 48000);
            EXPECT_EQ (note.loopStart, std::llround (10000 * f));
            EXPECT_EQ (note.loopEnd, std::llround (30000 * f));
            EXPECT_TRUE (note.hasExistingLoop);
        }
        else
        {
            EXPECT_EQ (note.autosampleSustainSamples, sustain);
            EXPECT_EQ (note.loopEnd, 30000);
        }
        // Holds for both cases: a length beyond the audio would let later code read past the
        // buffer.
        EXPECT_LE (note.length, note.audio.get().getNumSamples());
    }
}

TEST (AutosamplePrepare, VelocityLayersPeakAtTheirLevelsAndStereoKeepsItsImage)
{
    // The flag is expected only where the target is -3 dB. A quieter velocity layer is levelled
    // too, but must not be marked as normalised to -3.
    struct Case
    {
        int velocity;
        bool layers;
        float rightGain;
        float expectedDb;
        bool normalizedFlag;
    };
    const Case cases[] = {
        { 20, true, 1.0f, -22.0f, false },
        { 100, true, 1.0f, -7.0f, false },
        { 127, true, 1.0f, -3.0f, true },
        // Each band's edges: below 30, 60, 90 and 110 the lower level.
        { 1, true, 1.0f, -22.0f, false },   { 29, true, 1.0f, -22.0f, false }, { 30, true, 1.0f, -14.0f, false },
        { 59, true, 1.0f, -14.0f, false },  { 60, true, 1.0f, -11.0f, false }, { 89, true, 1.0f, -11.0f, false },
        { 90, true, 1.0f, -7.0f, false },   { 109, true, 1.0f, -7.0f, false }, { 110, true, 1.0f, -3.0f, true },
        { 20, false, 1.0f, -3.0f, true },   // no velocity layers: every note at -3 dB
        { -1, false, 0.5f, -3.0f, true },   // L 0.5, R 0.25 stays 2:1
        { -1, false, 0.01f, -3.0f, true },  // a near-silent right channel is not boosted
    };
    for (const auto& c : cases)
    {
        NoteShape shape;
        shape.velocity = c.velocity;
        shape.velocityLayers = c.layers;
        shape.amplitude = 0.5f;
        shape.rightGain = c.rightGain;
        auto note = makeAutosampledNote (shape);
        // Measured before levelling, because the stereo image is kept only if both channels get
        // the same gain. Levelling each channel by itself would bring this ratio to 1.
        const float ratioBefore = corvanta::test::channelPeak (note, 1) / corvanta::test::channelPeak (note, 0);

        prepareAutosampledSample (note, AutosampleImportRequest {});

        SCOPED_TRACE ("velocity " + std::to_string (c.velocity) + " right " + std::to_string (c.rightGain));
        const float left = corvanta::test::channelPeak (note, 0);
        const float right = corvanta::test::channelPeak (note, 1);
        // The louder channel sets the gain. At -3 dB it peaks near 0.708, so with a right gain of
        // 0.01 the right channel ends near 0.007.
        EXPECT_NEAR (corvanta::test::gainToDb (std::max (left, right)), c.expectedDb, 0.01f);
        EXPECT_NEAR (right / left, ratioBefore, 1.0e-4f);
        EXPECT_EQ (note.alreadyNormalizedToMinus3Db, c.normalizedFlag);
    }
}

TEST (AutosamplePrepare, AnAlreadyNormalisedNoteKeepsItsLevel)
{
    auto note = makeAutosampledNote ({});
    // Set by hand although the note peaks at 0.5 or less, about -6 dB. Levelling it would
    // therefore change the peak visibly, so an unchanged peak shows that the flag alone stops it.
    note.alreadyNormalizedToMinus3Db = true;
    const float before = corvanta::test::channelPeak (note, 0);
    prepareAutosampledSample (note, AutosampleImportRequest {});
    EXPECT_FLOAT_EQ (corvanta::test::channelPeak (note, 0), before);
}

//==================================================================================================
// Reference choice

TEST (AutosampleReference, NearestTo41InTheLowOctaveElseNearestOverall)
{
    struct Case
    {
        std::vector<int> roots;
        int expected;
    };
    const Case cases[] = {
        { { 40, 42 }, 0 },       // both lie 1 from 41: the first
        { { 42, 40 }, 0 },
        { { 30, 47, 38 }, 2 },   // 38 is 3 away, 47 is 6
        { { 72, 60 }, 1 },       // none in 36..47: 60 over 72
        { { -1, 80, -1 }, 1 },
        { { -1, -1 }, 0 },       // no roots at all: the first note
        { {}, -1 },
    };
    for (const auto& c : cases)
    {
        // Only the roots are filled in, so the choice has to work without audio. For 72 and 60 the
        // distances from 41 are 31 and 19, which makes index 1 the answer.
        std::vector<SampleModel> notes (c.roots.size());
        for (size_t i = 0; i < c.roots.size(); ++i)
            notes[i].rootNote = c.roots[i];
        EXPECT_EQ (chooseAutosampleReference (notes), c.expected);
    }
}

//==================================================================================================
// The job's ways of placing loops

TEST (AutosampleImportJob, OneShotRunsOnlyThePrepareAndClearsEveryLoop)
{
    auto notes = chromaticNotes ({ 40, 47, 52 });
    // Gives the notes a loop and Helix state first, so that the checks below show them being
    // cleared and not merely never set.
    for (auto& n : notes)
    {
        n.loopStart = 1000;
        n.loopEnd = 20000;
        n.hasExistingLoop = true;
        n.helixMode = true;
    }
    auto request = requestFor (notes, Algorithm::Helix, false);
    // One unit for each of the three notes, plus one for the editor step at the end.
    EXPECT_EQ (autosampleImportTotalUnits (request, 3), 4) << "T = N + 1";

    const auto run = runJob (request);
    ASSERT_EQ (run.outcome, AutosampleImportOutcome::completed);
    ASSERT_EQ (run.result.samples.size(), 3u);
    for (const auto& s : run.result.samples)
    {
        EXPECT_FALSE (s.hasExistingLoop);
        EXPECT_EQ (s.loopEnd, 0);
        EXPECT_FALSE (s.helixMode);
    }
    EXPECT_EQ (run.result.loopsFound, 0);
    EXPECT_EQ (run.result.referenceIndex, -1);
    EXPECT_EQ (countMessages (run.messages, "Finding loops"), 0);
    EXPECT_EQ (run.messages[run.messages.size() - 1], "Preparing editor 1/1  |  ETA 0s");
    // The last report comes while the editor step is still open: three of four units are done, so
    // the fraction stops at 0.75 and not at 1.
    EXPECT_DOUBLE_EQ (run.fractions.back(), 3.0 / 4.0);
}

TEST (AutosampleImportJob, XrayOutsideTheEasyWorkflowKeepsOnlyTheReferenceLoop)
{
    const auto run = runJob (requestFor (chromaticNotes ({ 36, 41, 45, 50 }), Algorithm::Xray));
    ASSERT_EQ (run.outcome, AutosampleImportOutcome::completed);
    // Root 41 stands at index 1 and is an exact match. The notes on either side of it must come
    // back without a loop.
    ASSERT_EQ (run.result.referenceIndex, 1);
    for (size_t i = 0; i < run.result.samples.size(); ++i)
        EXPECT_EQ (hasLoop (run.result.samples[i]), i == 1) << i;
    EXPECT_GT (run.result.samples[1].loopEnd, run.result.samples[1].loopStart + 2);
    EXPECT_EQ (run.result.loopsFound, 1);
    // The reference search reports four passes, once each. The closing bracket in the prefix keeps
    // the match to that exact pass number.
    for (int pass = 1; pass <= 4; ++pass)
        EXPECT_EQ (countMessages (run.messages, "Finding loops (reference " + juce::String (pass) + "/4)"), 1);
}

TEST (AutosampleImportJob, EasyWorkflowSeedsAtTheEasyRangeThenSearchesEveryNote)
{
    auto request = requestFor (chromaticNotes ({ 45, 52, 57 }), Algorithm::Helix);
    request.autosamplerEasy = true;
    request.easyHelix = true;
    const auto run = runJob (request);
    ASSERT_EQ (run.outcome, AutosampleImportOutcome::completed);
    // Seeding needs only one matching report at 3/3, whereas the per-note search that follows
    // reports once for each note.
    EXPECT_EQ (countMessages (run.messages, "Seeded loops (40%-85%) 3/3"), 1);
    EXPECT_EQ (countMessages (run.messages, "Find loop (per note)"), 3);
    EXPECT_EQ (countMessages (run.messages, "Finding loops (reference"), 0);
    // No reference is chosen in this workflow, so the index keeps its "none" value and no
    // reference pass is reported.
    EXPECT_EQ (run.result.referenceIndex, -1);
    EXPECT_EQ (run.result.loopsFound, 3);
    for (const auto& s : run.result.samples)
    {
        EXPECT_TRUE (hasLoop (s));
        EXPECT_TRUE (s.helixMode);
        EXPECT_EQ (s.helixAssistPercent, 100);
    }
}

TEST (AutosampleImportJob, SeedsFollowTheCopiedEasyRange)
{
    auto request = requestFor (chromaticNotes ({ 45 }), Algorithm::Flux);
    request.autosamplerEasy = true;
    request.easyLoopStartPct = 50.0;
    request.easyLoopEndPct = 90.0;
    request.loopMode = true;
    // Flux in the Easy workflow still seeds, and the per-note search follows (no reference).
    const auto run = runJob (request);
    ASSERT_EQ (run.outcome, AutosampleImportOutcome::completed);
    EXPECT_EQ (countMessages (run.messages, "Seeded loops (50%-90%)"), 1);
    EXPECT_EQ (countMessages (run.messages, "Find loop (per note)"), 1);
    EXPECT_TRUE (run.result.samples[0].fluxMode);
}

TEST (AutosampleImportJob, ExpertHelixDraftsEveryNoteForApplyHelix)
{
    auto request = requestFor (chromaticNotes ({ 40, 47, 55 }), Algorithm::Helix);
    request.expertMode = true;
    request.helixAssistPercent = 55;
    request.helixBlendPreset = 2;
    const auto run = runJob (request);
    ASSERT_EQ (run.outcome, AutosampleImportOutcome::completed);
    EXPECT_EQ (countMessages (run.messages, "Finding loops (draft)"), 3);
    EXPECT_EQ (countMessages (run.messages, "Find loop (per note)"), 0);
    // Three notes prepared, three drafted and one editor step make 7 units.
    EXPECT_EQ (autosampleImportTotalUnits (request, 3), 3 + 3 + 1);
    EXPECT_EQ (run.result.loopsFound, 3);
    for (const auto& s : run.result.samples)
    {
        EXPECT_TRUE (hasLoop (s));
        // A draft sets the loop points but leaves the Helix work pending: Helix mode stays off and
        // there is no crossfade yet, while the assist and blend settings from the request are
        // already stored on the note.
        EXPECT_TRUE (s.helixManualPending);
        EXPECT_FALSE (s.helixMode);
        EXPECT_EQ (s.crossfadeSamples, 0);
        EXPECT_EQ (s.helixAssistPercent, 55);
        EXPECT_EQ (s.helixBlendPreset, 2);
        EXPECT_EQ (s.helixLastActionLoopStart, s.loopStart);
        EXPECT_EQ (s.helixLastActionLoopEnd, s.loopEnd);
        // 30 % into the start window and 80 % into the end window of the default windows.
        int sLo, sHi, eLo, eHi;
        // The windows are worked out again from the finished note, with the search limited to the
        // sustain plus one frame and never beyond the note's length. The limit has to match the
        // job's, or the expected points shift.
        corvanta::computeDefaultLoopSearchRanges (s.audio.get(), s.sampleRate, sLo, sHi, eLo, eHi,
                                                  std::min (s.autosampleSustainSamples + 1, (int) s.length));
        // For example, a start window from 1000 to 2000 puts the start at 1300, and an end window
        // from 30000 to 32000 puts the end at 31600. One frame of tolerance covers rounding.
        EXPECT_NEAR ((double) s.loopStart, sLo + 0.3 * (sHi - sLo), 1.0);
        EXPECT_NEAR ((double) s.loopEnd, eLo + 0.8 * (eHi - eLo), 1.0);
    }
}

TEST (AutosampleImportJob, HelixGuidedByTheReferenceLoopsEveryPeriodicNote)
{
    const auto run = runJob (requestFor (chromaticNotes ({ 36, 41, 43, 48, 53, 60 }), Algorithm::Helix));
    ASSERT_EQ (run.outcome, AutosampleImportOutcome::completed);
    EXPECT_EQ (run.result.referenceIndex, 1);
    // The reference counts as well: six notes give six loops and six per-note reports.
    EXPECT_EQ (run.result.loopsFound, 6);
    EXPECT_EQ (countMessages (run.messages, "Find loop (per note)"), 6);
    for (const auto& s : run.result.samples)
    {
        SCOPED_TRACE (s.fileName.toStdString());
        ASSERT_TRUE (hasLoop (s));
        // Must hold before the seam is measured, since that reads the sample at loopEnd itself.
        EXPECT_LT (s.loopEnd, s.length);
        EXPECT_LT (seamStep (s), 0.15f);
    }
}

TEST (AutosampleImportJob, ASoleOwnerOfTheInputLevelsItsAudioInPlace)
{
    for (const bool shared : { false, true })
    {
        auto request = requestFor (chromaticNotes ({ 45, 50 }), Algorithm::Helix, false);
        // Only the address matters here: the same address afterwards means that the audio was
        // levelled in its own buffer and not in a copy.
        const auto* before = &(*request.samples)[0].audio.get();
        // A second holder of the vector forces the job to work on a copy. It also keeps the
        // original buffer alive, so the copy cannot land on the same address and pass for it.
        auto otherHolder = shared ? request.samples : nullptr;
        corvanta::LoopEngine engine (1);
        std::atomic<bool> cancel { false };
        AutosampleImportProgress progress;
        AutosampleImportResult result;
        ASSERT_EQ (runAutosampleImportJob (request, engine, cancel, progress, result), AutosampleImportOutcome::completed);
        EXPECT_EQ (&result.samples[0].audio.get() == before, ! shared) << (shared ? "shared input" : "sole owner");
        if (shared)
        {
            EXPECT_EQ ((*otherHolder)[0].audio.get().getNumSamples(), 48000) << "a shared input stays whole";
        }
    }
}

TEST (AutosampleImportJob, EmptyListCompletesWithNothing)
{
    // No notes is a normal end and not a cancel. Nothing is published, not even the editor step.
    const auto run = runJob (requestFor ({}, Algorithm::Helix));
    EXPECT_EQ (run.outcome, AutosampleImportOutcome::completed);
    EXPECT_TRUE (run.result.samples.empty());
    EXPECT_TRUE (run.messages.isEmpty());
}

TEST (AutosampleImportJob, CancelDuringThePrepareEndsWithoutAResult)
{
    auto request = requestFor (chromaticNotes ({ 40, 41, 42, 43, 44, 45 }), Algorithm::Helix);
    // With one worker the notes are reported strictly in order. A second worker could be in the
    // middle of another note when the flag is set and add a third report.
    request.workerCount = 1;
    const auto run = runJob (request, [] (std::atomic<bool>& cancel, const juce::String& message) {
        if (message.startsWith ("Preparing autosamples 2/"))
            cancel = true;
    });
    EXPECT_EQ (run.outcome, AutosampleImportOutcome::cancelled);
    // Two notes were already reported by then, yet a cancelled job hands over none of them.
    EXPECT_TRUE (run.result.samples.empty());
    EXPECT_EQ (countMessages (run.messages, "Preparing autosamples"), 2) << "the worker stops at its next note";
    EXPECT_EQ (countMessages (run.messages, "Finding loops"), 0);
}

TEST (AutosampleImportJob, ProgressFractionAndEtaFollowTheUnits)
{
    double now = 0.0;
    juce::String last;
    double lastFraction = -1.0;
    AutosampleImportProgress progress;
    // Reads now by reference, so the test moves time by assigning to it.
    progress.clock = [&] { return now; };
    progress.publish = [&] (double f, const juce::String& m) {
        lastFraction = f;
        last = m;
    };
    progress.start (10);
    now = 10.0;
    // Five of ten units took 10 s, so the remaining five are expected to take another 10 s.
    progress.report (5, "Preparing autosamples", 5, 4);
    EXPECT_DOUBLE_EQ (lastFraction, 0.5);
    EXPECT_EQ (last, "Preparing autosamples 4/4  |  ETA 10s") << "done is clamped to count";
    now = 100.0;
    // One unit in 100 s leaves nine, or 900 s, shown as 15m 00s. In the text a negative done
    // becomes 0 and a count of 0 becomes 1.
    progress.report (1, "Finding loops", -3, 0);
    EXPECT_EQ (last, "Finding loops 0/1  |  ETA 15m 00s");
    // Twelve units out of ten must not push the fraction above 1.
    progress.report (12, "x", 1, 1);
    EXPECT_DOUBLE_EQ (lastFraction, 1.0);
}

//==================================================================================================
// Reference-guided placement

TEST (ReferenceGuidedPlacement, SeamThresholdsByInterval)
{
    struct Case
    {
        // The two are passed separately and need not agree with a reference at 41: an interval of
        // 12 with root 48 is there to test a C. Being a C only lifts a threshold to at least 70,
        // so 50 and 64 rise while 72 and 78 stay.
        int interval, root;
        float threshold;
    };
    const Case cases[] = {
        { 12, 53, 72.0f }, { 12, 48, 72.0f }, { 23, 64, 72.0f },   // an octave up: 72, C or not
        { 24, 65, 78.0f }, { 30, 72, 78.0f },                      // two octaves: 78
        { -10, 31, 50.0f }, { 10, 51, 50.0f },                     // more than nine semitones: 50
        { -10, 36, 70.0f },                                        // ... raised to 70 for a C
        { 5, 46, 64.0f }, { -9, 32, 64.0f }, { 0, 41, 64.0f },     // within nine: 64
        { 7, 48, 70.0f }, { 0, -1, 64.0f },                        // a C: 70; no root is no C
    };
    for (const auto& c : cases)
        EXPECT_EQ (referenceGuidedSeamThreshold (c.interval, c.root), c.threshold) << c.interval << " " << c.root;
}

TEST (ReferenceGuidedPlacement, SpanRuleAndGridRoots)
{
    EXPECT_TRUE (referenceGuidedSpanAccepted (900, 1000));
    EXPECT_TRUE (referenceGuidedSpanAccepted (1100, 1000));
    EXPECT_FALSE (referenceGuidedSpanAccepted (899, 1000));
    EXPECT_FALSE (referenceGuidedSpanAccepted (1150, 1000)) << "15 % longer is discarded";
    EXPECT_FALSE (referenceGuidedSpanAccepted (1101, 1000)) << "one frame past ten per cent";
    // Ten per cent of 50 is 5, and 56 is 6 away. Both limits are inclusive, as 900 and 1100
    // against 1000 show.
    EXPECT_FALSE (referenceGuidedSpanAccepted (56, 50));
    EXPECT_TRUE (referenceGuidedSpanAccepted (1, 0)) << "D is at least 1";

    // All three are F sharps (root % 12 is 6) no higher than 30, and they qualify in Expert mode
    // only.
    for (int root : { 6, 18, 30 })
    {
        EXPECT_TRUE (referenceGuidedGridRoot (root, true)) << root;
        EXPECT_FALSE (referenceGuidedGridRoot (root, false)) << root;
    }
    // 42 and 54 are F sharps but too high, and 7 and 29 are other notes. A negative root must fail
    // too, even though -6 lies a whole octave below 6.
    for (int root : { 42, 54, 7, 29, -6 })
        EXPECT_FALSE (referenceGuidedGridRoot (root, true)) << root;
}

TEST (ReferenceGuidedPlacement, LoopsLieInTheSoundWithTheirAlgorithmsSeamAndTheReferenceStays)
{
    struct Case
    {
        Algorithm algorithm;
        bool expert;
        bool locked;
    };
    const Case cases[] = {
        { Algorithm::Helix, false, false },
        { Algorithm::Helix, false, true },
        { Algorithm::Xray, true, false },
        { Algorithm::Flux, false, false },
        { Algorithm::Flux, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("algorithm " + std::to_string ((int) c.algorithm) + (c.expert ? " expert" : "") + (c.locked ? " locked" : ""));
        std::vector<SampleModel> notes;
        // The reference root comes first because the placement expects it at index 0. The others
        // lie 12 below and 6, 12 and 24 above it, which covers several threshold bands.
        for (int root : { 41, 29, 47, 53, 65 })
        {
            NoteShape shape;
            shape.root = root;
            shape.lockedLength = c.locked;
            notes.push_back (makeAutosampledNote (shape));
            prepareAutosampledSample (notes.back(), AutosampleImportRequest {});
        }
        // The reference: a loop of whole periods in the sustain.
        auto& ref = notes[0];
        const double period = 48000.0 / (440.0 * std::pow (2.0, (41 - 69) / 12.0));
        ref.loopStart = 16000;
        ref.loopEnd = 16000 + std::llround (60 * period);
        ref.hasExistingLoop = true;
        const auto refBefore = std::make_pair (ref.loopStart, ref.loopEnd);

        GuidedPlacement placement (c.algorithm, c.expert, ref);
        auto& context = placement.context;
        // Index 0 is passed in as well: the reference is counted among the five loops found, but
        // its points must not move.
        for (int i = 0; i < (int) notes.size(); ++i)
            findReferenceGuidedLoop (context, notes, i);

        EXPECT_EQ (std::make_pair (notes[0].loopStart, notes[0].loopEnd), refBefore);
        EXPECT_EQ (placement.loopsFound.load(), 5);
        for (size_t i = 1; i < notes.size(); ++i)
        {
            const auto& s = notes[i];
            SCOPED_TRACE (s.fileName.toStdString());
            ASSERT_TRUE (hasLoop (s));
            // For 48000 frames this is frame 960, exactly where the synthetic attack ends.
            EXPECT_GE (s.loopStart, (int64_t) (0.02 * s.length)) << "after the attack";
            // The extra frame allows for rounding at the upper limit, which is 46080 for 48000
            // frames.
            EXPECT_LE (s.loopEnd, (int64_t) (0.96 * s.length) + 1) << "inside the usable length";
            EXPECT_FALSE (s.helixManualPending);
            EXPECT_EQ (s.fluxMode, c.algorithm == Algorithm::Flux);
            EXPECT_EQ (s.helixMode, c.algorithm == Algorithm::Helix);
            const int span = (int) (s.loopEnd - s.loopStart);
            if (c.algorithm == Algorithm::Flux)
            {
                // A hard seam: the waveform meets itself.
                EXPECT_EQ (s.crossfadeSamples, 0);
                // Without a crossfade nothing hides a jump at the seam, so the two loop points
                // themselves must be close in level.
                EXPECT_LT (seamStep (s), 0.25f);
            }
            else if (c.algorithm == Algorithm::Xray)
            {
                // The crossfade rule: at least a fifth of the loop, at most half.
                EXPECT_GE (s.crossfadeSamples, span / 5);
                EXPECT_LE (s.crossfadeSamples, span / 2);
            }
            else
            {
                EXPECT_LE (s.crossfadeSamples, span / 2);
                EXPECT_EQ (s.helixBlendPreset, placement.request.helixBlendPreset);
            }
        }

        // A cancelled phase leaves every note alone.
        auto untouched = notes;
        placement.cancel = true;
        // A marker value that a real placement would overwrite, so any write after the cancel
        // shows up.
        for (int i = 1; i < (int) untouched.size(); ++i)
            untouched[(size_t) i].loopStart = 5;
        for (int i = 1; i < (int) untouched.size(); ++i)
            findReferenceGuidedLoop (context, untouched, i);
        EXPECT_EQ (untouched[1].loopStart, 5);
    }
}

TEST (ReferenceGuidedPlacement, ExpertGridSearchOnTheLowestFSharpStaysInsideItsWindows)
{
    // Root 30 in Expert mode gets the grid when its seam is weak; the result must still be a loop
    // inside the note and no longer than the rule allows.
    std::vector<SampleModel> notes;
    // Root 30 passes the grid rule, as 30 % 12 is 6 and Expert mode is on below. At 0.6 s each
    // note has 28800 frames.
    for (int root : { 41, 30 })
    {
        NoteShape shape;
        shape.root = root;
        shape.seconds = 0.6;
        notes.push_back (makeAutosampledNote (shape));
        prepareAutosampledSample (notes.back(), AutosampleImportRequest {});
    }
    // A noisy reference: the prediction lands on a weak seam.
    auto& weak = notes[1].audio.edit();
    // The fixed seed gives the same noise on every run. It goes into note 1, the one being placed,
    // after levelling; each sample moves by at most 0.01 and the reference audio stays as it was.
    juce::Random random (7);
    for (int i = 0; i < weak.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            weak.addSample (ch, i, 0.02f * (random.nextFloat() - 0.5f));
    notes[0].loopStart = 9000;
    notes[0].loopEnd = 21000;
    notes[0].hasExistingLoop = true;

    GuidedPlacement placement (Algorithm::Xray, true, notes[0]);
    // Only note 1 is placed. Note 0 serves through the values the context copied from it.
    findReferenceGuidedLoop (placement.context, notes, 1);

    const auto& s = notes[1];
    ASSERT_TRUE (hasLoop (s));
    EXPECT_GT (s.loopStart, 0);
    EXPECT_LT (s.loopEnd, s.length);
    // A crossfade longer than half the loop would break the same limit that the ungridded
    // placements keep.
    EXPECT_LE (s.crossfadeSamples, (s.loopEnd - s.loopStart) / 2);
}
