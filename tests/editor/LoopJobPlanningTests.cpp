// The arithmetic of the loop jobs without threads: Find loop's options and windows, how its result
// is written, Apply to all's planning and search pass, Apply Helix's mapping.

#include "LoopJobTestOwner.h"
#include "editor/LoopJobPlanning.h"
#include "editor/SeamScore.h"
#include "loop/LoopAcceptance.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "tests/common/AudioTestSupport.h"
#include "tests/editor/EditorTestSupport.h"
#include "tests/import/ReleaseNotes.h"

#include <gtest/gtest.h>

#include <map>

using namespace corvanta;

namespace
{
using corvanta::test::flux;
using corvanta::test::helix;
using corvanta::test::xray;

/** A sample with sound over the whole file (so the active region is the whole file). */
SampleModel toneSample (int frames, int64_t loopStart, int64_t loopEnd, double rate = 48000.0)
{
    return test::makeSample (frames, 1, rate, loopStart, loopEnd);
}

/** A bare record of `length` frames (no audio): the planning reads only lengths and loops. */
SampleModel lengthOnly (int64_t length, int64_t loopStart = 0, int64_t loopEnd = 0)
{
    SampleModel s;
    s.length = length;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.hasExistingLoop = loopEnd > loopStart;
    return s;
}

LoopCreatorSettings creator (bool expert, int algorithm, int assist = 40, int blend = 3)
{
    LoopCreatorSettings s;
    s.expertMode = expert;
    s.algorithm = algorithm;
    s.helixAssistPercent = assist;
    s.helixBlendPreset = blend;
    return s;
}

class FindLoopPlanning : public test::LoopJobTest
{
};
} // namespace

//==================================================================================================
// Find loop: options and windows.

TEST_F (FindLoopPlanning, EasyEditorTreatsAnEarlyShortLoopAsImplausibleAndSearchesUnguided)
{
    const auto s = toneSample (48000, 1000, 2000);
    const auto task = planFindLoop (s, 0, creator (false, helix));
    EXPECT_FALSE (task.hasLoopHint);
    EXPECT_FALSE (task.options.loopStartHint.has_value());
    EXPECT_FALSE (task.options.loopEndHint.has_value());
    EXPECT_TRUE (task.options.fitLoopToRegion);
    EXPECT_TRUE (task.options.preferLongLoop);
    EXPECT_FALSE (task.refinesExistingLoop);
    EXPECT_FLOAT_EQ (task.options.searchFraction, 0.1f);
    // The region is the windows' outer ends.
    EXPECT_EQ (task.options.regionStart, task.anchor.startLo);
    EXPECT_EQ (task.options.regionEnd, task.anchor.endHi);
}

TEST_F (FindLoopPlanning, ExpertEditorRefinesAroundTheLoopWhenTheAnchorWindowsWouldEmptyTheStart)
{
    const auto s = toneSample (48000, 1000, 2000);
    const auto task = planFindLoop (s, 0, creator (true, helix));
    ASSERT_TRUE (task.hasLoopHint);
    EXPECT_EQ (task.options.loopStartHint, 1000);
    EXPECT_EQ (task.options.loopEndHint, 2000);
    EXPECT_FLOAT_EQ (task.options.searchFraction, 0.04f);
    EXPECT_TRUE (task.options.refineNearHint);
    EXPECT_FALSE (task.options.fitLoopToRegion);
    EXPECT_FALSE (task.options.preferLongLoop);
    EXPECT_FALSE (task.refinesExistingLoop) << "only the Easy editor marks a refinement";
    // w = 100; the anchor start window begins at 35 % of the sound, so the hint windows stay.
    EXPECT_EQ (task.hint.startLo, 900);
    EXPECT_EQ (task.hint.startHi, 1100);
    EXPECT_EQ (task.hint.endLo, 1900);
    EXPECT_EQ (task.hint.endHi, 2100);
    EXPECT_GT (task.anchor.startLo, 16000);
}

TEST_F (FindLoopPlanning, ImplausibilityNeedsMoreThan2048FramesAnExistingLoopAndTheEasyEditor)
{
    struct Case
    {
        int frames;
        int64_t loopStart, loopEnd;
        bool hasLoop, expert, locked;
        bool implausible;
    };
    const Case cases[] = {
        { 2048, 10, 20, true, false, false, false },       // never at 2048 frames
        { 2049, 10, 20, true, false, false, true },        // one frame more
        { 48000, 1000, 2000, false, false, false, false }, // no loop flag
        { 48000, 1000, 2000, true, true, false, false },   // Expert trusts every loop
        { 48000, 1000, 2000, true, false, true, false },   // a locked Helix range
        { 48000, 6000, 9000, true, false, false, false },  // 12.5 %..18.75 %, 3000 frames: plausible
        { 48000, 5700, 9000, true, false, false, true },   // starts before 12 %
        { 48000, 6000, 8600, true, false, false, true },   // ends before 18 %
        { 48000, 20000, 21900, true, false, false, true }, // shorter than 4 %
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.frames) + " frames, loop " + juce::String (c.loopStart) + ".." + juce::String (c.loopEnd));
        auto s = lengthOnly (c.frames, c.loopStart, c.loopEnd);
        s.hasExistingLoop = c.hasLoop;
        EXPECT_EQ (isExistingLoopImplausible (s, c.expert, c.locked), c.implausible);
    }
}

TEST_F (FindLoopPlanning, LockedAutosampledHelixRangeIsNeitherFittedNorStretched)
{
    auto s = toneSample (48000, 1000, 2000);
    s.autosampleLockedOutputSamples = 40000;
    s.rootNote = 60;
    const auto task = planFindLoop (s, 3, creator (false, helix, 70, 2));
    EXPECT_TRUE (task.helixRangeLocked);
    EXPECT_TRUE (task.hasLoopHint) << "a locked range is refined, never judged implausible";
    EXPECT_FALSE (task.options.fitLoopToRegion);
    EXPECT_FALSE (task.options.preferLongLoop);
    EXPECT_EQ (task.options.helixAssistPercent, 70) << "the loop creator's assist, not the sample's";
    EXPECT_EQ (task.options.rootNote, 60);
    EXPECT_EQ (task.sampleIndex, 3);

    // The same sample under X-ray is not locked.
    EXPECT_FALSE (planFindLoop (s, 3, creator (false, xray)).helixRangeLocked);
    s.rootNote = -1;
    EXPECT_FALSE (planFindLoop (s, 3, creator (false, xray)).options.rootNote.has_value());
}

TEST_F (FindLoopPlanning, EasyRefinementKeepsTheCurrentLoopInsideTheWindows)
{
    // A plausible loop in the Easy editor: the Easy windows grow to hold it.
    const auto s = toneSample (48000, 20000, 40000);
    const auto task = planFindLoop (s, 0, creator (false, helix));
    ASSERT_TRUE (task.hasLoopHint);
    EXPECT_TRUE (task.refinesExistingLoop);
    EXPECT_LE (task.anchor.startLo, 20000);
    EXPECT_GE (task.anchor.startHi, 20000);
    EXPECT_LE (task.anchor.endLo, 40000);
    EXPECT_GE (task.anchor.endHi, 40000);
    EXPECT_EQ (task.options.regionStart, task.anchor.startLo);
    EXPECT_EQ (task.options.regionEnd, task.anchor.endHi);
    // The hint windows were narrowed into them.
    EXPECT_GE (task.hint.startLo, task.anchor.startLo);
    EXPECT_LE (task.hint.endHi, task.anchor.endHi);
}

TEST_F (FindLoopPlanning, UnchangedPendingExpertHelixRangeIsRefused)
{
    auto s = toneSample (48000, 20000, 40000);
    s.helixManualPending = true;
    s.helixLastActionLoopStart = 20000;
    s.helixLastActionLoopEnd = 40000;
    EXPECT_TRUE (isUnchangedPendingHelixRange (s, creator (true, helix)));
    EXPECT_FALSE (isUnchangedPendingHelixRange (s, creator (false, helix)));
    EXPECT_FALSE (isUnchangedPendingHelixRange (s, creator (true, xray)));
    s.loopEnd = 40100; // moved since the last Helix action
    EXPECT_FALSE (isUnchangedPendingHelixRange (s, creator (true, helix)));
}

//==================================================================================================
// Find loop: writing the result.

TEST_F (FindLoopPlanning, LoopSettingsFollowTheAlgorithmSearchedAndTheOneSelectedNow)
{
    struct Case
    {
        int now, searched;
        bool flux, helixMode;
        int crossfade;
        const char* curve;
        bool takesHelixSettings;
    };
    // Loop 1000..3011 (span 2011, 16 cycles of the tone: its pitch kept), search crossfade 100:
    // X = round (0.8 x max (100, 402)) = 322. An X-ray curve follows the correlation of the two
    // crossfaded stretches: in phase on this tone, so linear whatever was searched.
    const Case cases[] = {
        { flux, flux, true, false, 0, "linear", false },   { flux, helix, true, false, 0, "linear", true },
        { xray, xray, false, false, 322, "linear", false }, { xray, flux, false, false, 322, "linear", false },
        { xray, helix, false, false, 322, "linear", true }, { helix, flux, false, true, 0, "linear", true },
        { helix, helix, false, true, 0, "linear", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("now " + juce::String (c.now) + ", searched " + juce::String (c.searched));
        // No loop before, so the windows alone decide the points: a loop the sample had stays
        // when the found one plays worse, which a Helix blend over this tone's loop does.
        auto s = toneSample (48000, 0, 0);
        s.loopBoundsAuthority = 1;
        s.crossfadeCurve = "smooth";
        s.helixAssistPercent = 11;
        s.helixBlendPreset = 1;

        FindLoopTaskResult r;
        r.task.algorithm = c.searched;
        r.task.helixRangeLocked = true; // no late-start limit: the windows alone decide the points
        r.task.anchor = { 1000, 1000, 3011, 3011 };
        r.search.loopStart = 900;
        r.search.loopEnd = 3200;
        r.search.crossfadeSamples = 100;
        applyFindLoopResultToSample (s, r, creator (false, c.now, 77, 4));

        EXPECT_EQ (s.loopStart, 1000) << "clamped into the start window";
        EXPECT_EQ (s.loopEnd, 3011);
        EXPECT_TRUE (s.hasExistingLoop);
        EXPECT_EQ (s.loopBoundsAuthority, 0);
        EXPECT_EQ (s.fluxMode, c.flux);
        EXPECT_EQ (s.helixMode, c.helixMode);
        EXPECT_FALSE (s.helixManualPending);
        EXPECT_EQ (s.crossfadeSamples, c.crossfade);
        EXPECT_EQ (s.crossfadeCurve, juce::String (c.curve));
        EXPECT_EQ (s.helixAssistPercent, c.takesHelixSettings ? 77 : 11);
        EXPECT_EQ (s.helixBlendPreset, c.takesHelixSettings ? 4 : 1);
        EXPECT_EQ (s.helixLastActionLoopStart, c.helixMode ? 1000 : -1);
    }
}

TEST_F (FindLoopPlanning, AFinishedResultFitsOnlyTheRecordAndSettingsItWasWrittenFor)
{
    // A real search on a periodic note, written into the worker's copy. Copied over, it gives the
    // live record what writing the result there gives; once anything the writer reads has
    // changed, it no longer fits and the result must be written again.
    for (const int algorithm : { flux, xray, helix })
    {
        SCOPED_TRACE ("algorithm " + juce::String (algorithm));
        const auto settings = creator (false, algorithm);
        const auto launched = test::periodicSample (0.5, 9000, 19000);
        FindLoopTaskResult r;
        r.task = planFindLoop (launched, 0, settings);
        r.search = runFindLoopSearch (r.task);
        const auto finished = finishFindLoopResult (launched, r, settings);

        auto live = launched;
        live.exportName = "Renamed"; // fields the writer neither reads nor writes may change
        live.crossfadeSamples = 77;  // and so may loop fields it writes before reading them
        ASSERT_TRUE (finishedResultFits (live, r.task, finished, settings));
        auto written = live;
        applyFindLoopResultToSample (written, r, settings);
        copyLoopFields (live, finished.sample);
        EXPECT_EQ (live.loopStart, written.loopStart);
        EXPECT_EQ (live.loopEnd, written.loopEnd);
        EXPECT_EQ (live.crossfadeSamples, written.crossfadeSamples);
        EXPECT_EQ (live.crossfadeCurve, written.crossfadeCurve);
        EXPECT_EQ (live.fluxMode, written.fluxMode);
        EXPECT_EQ (live.helixMode, written.helixMode);
        EXPECT_EQ (live.hasExistingLoop, written.hasExistingLoop);
        EXPECT_EQ (live.helixLastActionLoopStart, written.helixLastActionLoopStart);
        EXPECT_EQ (live.exportName, "Renamed");
        // Scored as the loop written plays: on its render.
        const auto inputs = loopPreviewStampFor (written, false);
        const auto render = storeLoopPreview (written, renderLoopPreviewStretch (written.audio.get(), inputs), inputs);
        EXPECT_FLOAT_EQ (finished.seamQuality, focusedSeamQualityOf (written, render));

        const std::pair<const char*, std::function<void (SampleModel&, LoopCreatorSettings&)>> changes[] = {
            { "loop start moved", [] (SampleModel& s, LoopCreatorSettings&) { s.loopStart += 1; } },
            { "audio replaced", [] (SampleModel& s, LoopCreatorSettings&) { s.audio = juce::AudioBuffer<float> (s.audio.get()); } },
            { "loop flag cleared", [] (SampleModel& s, LoopCreatorSettings&) { s.hasExistingLoop = false; } },
            { "root note", [] (SampleModel& s, LoopCreatorSettings&) { s.rootNote = 60; } },
            { "sample rate", [] (SampleModel& s, LoopCreatorSettings&) { s.sampleRate = 44100.0; } },
            { "length", [] (SampleModel& s, LoopCreatorSettings&) { s.length -= 1000; } },
            { "autosampled sustain", [] (SampleModel& s, LoopCreatorSettings&) { s.autosampleSustainSamples = 15000; } },
            { "locked output", [] (SampleModel& s, LoopCreatorSettings&) { s.autosampleLockedOutputSamples = 20000; } },
            { "algorithm", [] (SampleModel&, LoopCreatorSettings& c) { c.algorithm = (c.algorithm + 1) % 3; } },
            { "Expert editor", [] (SampleModel&, LoopCreatorSettings& c) { c.expertMode = true; } },
            { "Helix assist", [] (SampleModel&, LoopCreatorSettings& c) { c.helixAssistPercent += 5; } },
            { "Helix blend", [] (SampleModel&, LoopCreatorSettings& c) { c.helixBlendPreset += 1; } },
        };
        for (const auto& [what, change] : changes)
        {
            auto changed = launched;
            auto now = settings;
            change (changed, now);
            EXPECT_FALSE (finishedResultFits (changed, r.task, finished, now)) << what;
        }
    }
}

TEST_F (FindLoopPlanning, ExpertPendingHelixRangeComesBackPending)
{
    auto s = toneSample (48000, 0, 0); // no loop before: the search's range is what comes back
    FindLoopTaskResult r;
    r.task.algorithm = helix;
    r.task.launchHelixManualPending = true;
    r.task.hasLoopHint = true;
    r.task.hint = { 1000, 1000, 3011, 3011 }; // 16 cycles of the tone
    r.search.loopStart = 1000;
    r.search.loopEnd = 3011;
    applyFindLoopResultToSample (s, r, creator (true, helix, 60, 2));
    EXPECT_TRUE (s.helixManualPending);
    EXPECT_FALSE (s.helixMode);
    EXPECT_FALSE (s.fluxMode);
    EXPECT_EQ (s.crossfadeSamples, 0);
    EXPECT_EQ (s.helixLastActionLoopStart, 1000);
    EXPECT_EQ (s.helixLastActionLoopEnd, 3011);
    EXPECT_EQ (s.helixAssistPercent, 60);
}

TEST_F (FindLoopPlanning, AFluxLoopThatJoinedIsNotTradedForOneThatSteps)
{
    // A low note with vibrato and tremolo (29 Hz, root 22). The sample's Flux loop joins as
    // played. The new search's loop scores as well by the seam measure alone, but the tremolo
    // differs at its two ends, so its jump is three times the loop's own steps: judged as played
    // it never replaces the loop that joined. Its windows hold no other loop to mend it with: the
    // batch keeps the loop that joined, or mends the new one outside them to a loop whose cycle
    // joins by its shape (windows placed from another note may hold none). Given windows with
    // room, the new loop is mended in them.
    const double rate = 44100.0;
    const int n = (int) (3.0 * rate);
    const double f0 = 440.0 * std::pow (2.0, (22 - 69) / 12.0);
    const auto b = test::makeVibratoTone (rate, 3.0, 22, 2.5);
    const double period = rate / f0;
    const LoopSpan joined { 70000, 70000 + (int) std::lround (13.0 * period) };
    const LoopSpan steps { 44850, 44850 + (int) std::lround (9.0 * period) };
    auto make = [&] {
        SampleModel s = test::makeSample (n, 1, rate, joined.start, joined.end);
        s.audio = b;
        s.rootNote = 22;
        s.fluxMode = true;
        return s;
    };
    {
        const auto s = make();
        const LoopJudge judge (s);
        ASSERT_TRUE (judge.joinsCleanly (joined));
        ASSERT_FALSE (judge.joinsCleanly (steps)) << "the fixture's new loop must step";
        ASSERT_GE (measureSeamQuality (b, steps.start, steps.end, rate, 22, 0, true),
                   measureSeamQuality (b, joined.start, joined.end, rate, 22, 0, true) - 1.0f)
            << "the seam measure alone must not tell them apart";
        EXPECT_FALSE (judge.acceptable (steps, joined));
        EXPECT_TRUE (judge.acceptable (joined, steps));
    }
    for (bool room : { false, true })
    {
        SCOPED_TRACE (room ? "windows with room" : "windows without room");
        auto s = make();
        FindLoopTaskResult r;
        r.task.algorithm = flux;
        r.task.helixRangeLocked = true; // no late-start limit: the windows alone decide the points
        r.task.anchor = room ? LoopWindows { 30000, 60000, 60000, 100000 } : LoopWindows { steps.start, steps.start, steps.end, steps.end };
        r.search.loopStart = steps.start;
        r.search.loopEnd = steps.end;
        applyFindLoopResultToSample (s, r, creator (false, flux));
        const LoopJudge judge (s);
        const LoopSpan now { (int) s.loopStart, (int) s.loopEnd };
        EXPECT_TRUE (judge.joinsCleanly (now)) << now.start << ".." << now.end;
        if (! room)
        {
            EXPECT_FALSE (now.start == steps.start && now.end == steps.end) << "the loop that steps was kept";
            if (now.start != joined.start || now.end != joined.end)
                EXPECT_TRUE (judge.keepPitch (now).start == now.start && judge.keepPitch (now).end == now.end)
                    << "a mended loop plays the note's pitch: " << now.start << ".." << now.end;
        }
        else
        {
            EXPECT_GE (now.start, 30000);
            EXPECT_LE (now.start, 60000);
            EXPECT_GE (now.end, 60000);
            EXPECT_LE (now.end, 100000);
        }
    }
}

TEST (SeamQualityWord, RoundsToWholePercentBeforeChoosingTheWord)
{
    const std::pair<float, const char*> cases[] = { { 0.796f, "Great" }, { 0.296f, "Fair" }, { 0.79f, "Good" },
                                                     { 0.5f, "Good" },   { 0.2f, "Poor" },   { 1.7f, "Great" },
                                                     { -0.2f, "Poor" } };
    for (const auto& [quality, word] : cases)
        EXPECT_EQ (seamQualityWord (quality), juce::String (word)) << quality;
}

//==================================================================================================
// Apply to all: planning.

namespace
{
ApplyToAllTask taskFor (const SampleModel& reference, int referenceIndex, int algorithm, ApplyToAllRegionPolicy policy,
                        bool expert = false)
{
    return makeApplyToAllTask (reference, referenceIndex, creator (expert, algorithm), policy);
}
} // namespace

TEST (ApplyToAllPlanning, ReferenceFractionsScaleOntoEachSamplesLength)
{
    const auto reference = lengthOnly (100000, 25000, 75000);
    const auto task = taskFor (reference, 0, helix, ApplyToAllRegionPolicy::UseFocusedSample);
    EXPECT_DOUBLE_EQ (task.startFraction, 0.25);
    EXPECT_DOUBLE_EQ (task.endFraction, 0.75);

    const auto w = planApplyToAllWindow (lengthOnly (40000, 500, 9000), 1, task);
    ASSERT_TRUE (w.has_value());
    EXPECT_EQ (w->loopStart, 10000);
    EXPECT_EQ (w->loopEnd, 30000);
    EXPECT_TRUE (w->helixMode);
    EXPECT_FALSE (w->fluxMode);
    EXPECT_TRUE (w->valid);
}

TEST (ApplyToAllPlanning, KeepPerSampleKeepsOwnRegionsAndFillsSamplesWithoutOne)
{
    const auto reference = lengthOnly (100000, 25000, 75000);
    const auto task = taskFor (reference, 0, xray, ApplyToAllRegionPolicy::KeepPerSample);
    const auto own = planApplyToAllWindow (lengthOnly (40000, 500, 9000), 1, task);
    ASSERT_TRUE (own.has_value());
    EXPECT_EQ (own->loopStart, 500);
    EXPECT_EQ (own->loopEnd, 9000);
    const auto none = planApplyToAllWindow (lengthOnly (40000, 0, 0), 2, task);
    ASSERT_TRUE (none.has_value());
    EXPECT_EQ (none->loopStart, 10000);
    EXPECT_EQ (none->loopEnd, 30000);
}

TEST (ApplyToAllPlanning, ReferenceEndingAtItsLengthMapsToEachSamplesLastFrame)
{
    const auto reference = lengthOnly (100000, 50000, 100000);
    const auto task = taskFor (reference, 0, helix, ApplyToAllRegionPolicy::UseFocusedSample);
    EXPECT_DOUBLE_EQ (task.endFraction, 1.0);
    for (int64_t length : { 40000, 12345, 7 })
    {
        const auto w = planApplyToAllWindow (lengthOnly (length), 1, task);
        ASSERT_TRUE (w.has_value());
        EXPECT_EQ (w->loopEnd, length - 1) << length;
    }
}

TEST (ApplyToAllPlanning, FluxKeepsTheLoopInsideAKnownSustain)
{
    const auto reference = lengthOnly (100000, 50000, 90000);
    const auto task = taskFor (reference, 0, flux, ApplyToAllRegionPolicy::UseFocusedSample);
    auto note = lengthOnly (50000);
    note.autosampleSustainSamples = 30000;
    auto w = planApplyToAllWindow (note, 1, task);
    ASSERT_TRUE (w.has_value());
    EXPECT_EQ (w->loopStart, 10000);
    EXPECT_EQ (w->loopEnd, 30000);
    EXPECT_TRUE (w->fluxMode);

    // A locked note is not limited; nor is any sample under another algorithm.
    note.autosampleLockedOutputSamples = 50000;
    EXPECT_EQ (planApplyToAllWindow (note, 1, task)->loopEnd, 45000);
    note.autosampleLockedOutputSamples = 0;
    EXPECT_EQ (planApplyToAllWindow (note, 1, taskFor (reference, 0, xray, ApplyToAllRegionPolicy::UseFocusedSample))->loopEnd, 45000);
}

TEST (ApplyToAllPlanning, ShortRegionsAreWidenedToMoreThanTwoFrames)
{
    // A reference loop of 2 frames maps to a region of 2 frames: widened by 3 frames.
    const auto reference = lengthOnly (100000, 50000, 50002);
    const auto task = taskFor (reference, 0, xray, ApplyToAllRegionPolicy::UseFocusedSample);
    const auto w = planApplyToAllWindow (lengthOnly (40000), 1, task);
    ASSERT_TRUE (w.has_value());
    EXPECT_EQ (w->loopStart, 20000);
    EXPECT_EQ (w->loopEnd, 20003);
    EXPECT_TRUE (w->valid);

    // 4 frames: the end reaches the last frame, then the start moves down.
    const auto tiny = planApplyToAllWindow (lengthOnly (4), 1, task);
    EXPECT_EQ (tiny->loopStart, 0);
    EXPECT_EQ (tiny->loopEnd, 3);
    EXPECT_TRUE (tiny->valid);
    // 3 frames cannot hold a loop.
    EXPECT_FALSE (planApplyToAllWindow (lengthOnly (3), 1, task)->valid);
}

TEST (ApplyToAllPlanning, SettledReferenceGetsNoWindowAndAFluxReferenceKeepsItsLoop)
{
    auto reference = lengthOnly (100000, 20000, 30000);
    reference.loopBoundsAuthority = 1;
    reference.crossfadeSamples = 9000;
    EXPECT_TRUE (taskFor (reference, 0, helix, ApplyToAllRegionPolicy::UseFocusedSample).referenceSettled);
    EXPECT_FALSE (planApplyToAllWindow (reference, 0, taskFor (reference, 0, helix, ApplyToAllRegionPolicy::UseFocusedSample)));

    // A loop moved since the last Helix action is not settled.
    reference.loopBoundsAuthority = 0;
    const auto fluxTask = taskFor (reference, 0, flux, ApplyToAllRegionPolicy::UseFocusedSample);
    EXPECT_FALSE (fluxTask.referenceSettled);
    const auto own = planApplyToAllWindow (reference, 0, fluxTask);
    ASSERT_TRUE (own.has_value());
    EXPECT_EQ (own->loopStart, 20000);
    EXPECT_EQ (own->loopEnd, 30000);
    EXPECT_EQ (own->crossfadeSamples, 5000) << "at most half the loop";
    EXPECT_TRUE (own->fluxMode);

    // The loop of the last Helix action, nothing pending: settled.
    reference.helixLastActionLoopStart = 20000;
    reference.helixLastActionLoopEnd = 30000;
    EXPECT_TRUE (taskFor (reference, 0, flux, ApplyToAllRegionPolicy::UseFocusedSample).referenceSettled);
}

TEST (ApplyToAllPlanning, StoredWindowSetsTheModeAndCrossfadeOfItsAlgorithm)
{
    const auto reference = lengthOnly (100000, 25000, 75000);
    for (int algorithm : { flux, xray, helix })
    {
        SCOPED_TRACE (algorithm);
        auto task = taskFor (reference, 0, algorithm, ApplyToAllRegionPolicy::UseFocusedSample);
        task.referenceHelixAssistPercent = 66;
        task.referenceHelixBlendPreset = 2;
        auto s = lengthOnly (40000, 100, 200);
        s.loopBoundsAuthority = 1;
        s.helixManualPending = true;
        s.crossfadeSamples = 700;
        s.crossfadeCurve = "smooth";
        ApplyToAllWindow w { 1, 10000, 30000, algorithm == flux ? 300 : 0, algorithm == flux, algorithm == helix, true };
        storeApplyToAllWindow (s, w, task);
        EXPECT_EQ (s.loopStart, 10000);
        EXPECT_EQ (s.loopEnd, 30000);
        EXPECT_EQ (s.loopBoundsAuthority, 0);
        EXPECT_FALSE (s.helixManualPending);
        EXPECT_EQ (s.helixAssistPercent, 66);
        EXPECT_EQ (s.helixBlendPreset, 2);
        EXPECT_EQ (s.crossfadeSamples, algorithm == flux ? 300 : 0);
        EXPECT_EQ (s.crossfadeCurve, algorithm == flux ? "smooth" : "linear");
        EXPECT_EQ (s.helixLastActionLoopStart, algorithm == helix ? 10000 : -1);
    }
}

//==================================================================================================
// Apply to all: the search pass on one sample.

class ApplyToAllSearchPass : public test::LoopJobTest
{
protected:
    LoopEngine engine { 1 };
};

TEST_F (ApplyToAllSearchPass, XrayCarriesTheReferenceCrossfadeOverCappedAtHalfTheLoop)
{
    auto reference = lengthOnly (100000, 25000, 75000);
    reference.crossfadeSamples = 4000;
    reference.crossfadeCurve = "smooth";
    const auto task = taskFor (reference, 0, xray, ApplyToAllRegionPolicy::KeepPerSample, true);

    auto s = test::periodicSample (1.5, 30000, 36000);
    refineApplyToAllSample (engine, s, 1, task);
    const int span = (int) (s.loopEnd - s.loopStart);
    EXPECT_EQ (span, 6000) << "the Expert search stays near the whole-period loop it started from";
    EXPECT_EQ (s.crossfadeSamples, std::min (span / 2, 4000));
    EXPECT_EQ (s.crossfadeCurve, "smooth");
    test::expectWholePeriodLoopInSustain (s);

    // Helix loops keep their own (zero) crossfade.
    auto h = test::periodicSample (1.5, 30000, 36000);
    refineApplyToAllSample (engine, h, 1, taskFor (reference, 0, helix, ApplyToAllRegionPolicy::KeepPerSample, true));
    EXPECT_TRUE (h.helixMode);
    EXPECT_EQ (h.crossfadeSamples, 0);
}

TEST_F (ApplyToAllSearchPass, LoopsTooShortToSearchAreRepairedFirst)
{
    // The sample is a settled reference, so the pass repairs it and then leaves it alone.
    auto task = taskFor (lengthOnly (100000, 25000, 75000), 1, flux, ApplyToAllRegionPolicy::UseFocusedSample);
    task.referenceSettled = true;

    auto s = test::makeSample (10, 1, 48000.0, 5, 5);
    s.hasExistingLoop = false;
    refineApplyToAllSample (engine, s, 1, task);
    EXPECT_EQ (s.loopStart, 5);
    EXPECT_EQ (s.loopEnd, 8);
    EXPECT_TRUE (s.hasExistingLoop);

    auto atEnd = test::makeSample (10, 1, 48000.0, 8, 9);
    refineApplyToAllSample (engine, atEnd, 1, task);
    EXPECT_EQ (atEnd.loopStart, 6) << "the end stops at length - 1, then the start moves down";
    EXPECT_EQ (atEnd.loopEnd, 9);

    auto tooShort = test::makeSample (3, 1, 48000.0, 0, 1);
    refineApplyToAllSample (engine, tooShort, 1, task);
    EXPECT_EQ (tooShort.loopStart, 0);
    EXPECT_EQ (tooShort.loopEnd, 1) << "three frames cannot hold a loop: untouched";
}

TEST (LoopAlgorithmForAll, SetsModesCrossfadesAndHelixSettingsWithoutSearching)
{
    auto loop = [] (int crossfade) {
        auto s = lengthOnly (10000, 1000, 2000);
        s.crossfadeSamples = crossfade;
        s.crossfadeCurve = "smooth";
        return s;
    };
    auto a = loop (0), b = loop (700);
    EXPECT_TRUE (applyLoopAlgorithmToSample (a, creator (false, xray)));
    applyLoopAlgorithmToSample (b, creator (false, xray));
    EXPECT_EQ (a.crossfadeSamples, 200);
    EXPECT_EQ (b.crossfadeSamples, 500);
    EXPECT_EQ (a.crossfadeCurve, "linear");

    auto pending = loop (300);
    pending.helixManualPending = true;
    applyLoopAlgorithmToSample (pending, creator (true, helix, 55, 2));
    EXPECT_FALSE (pending.helixMode) << "an Expert pending range stays pending";
    EXPECT_TRUE (pending.helixManualPending);
    EXPECT_EQ (pending.helixAssistPercent, 55);
    auto easyPending = loop (300);
    easyPending.helixManualPending = true;
    applyLoopAlgorithmToSample (easyPending, creator (false, helix, 55, 2));
    EXPECT_TRUE (easyPending.helixMode);
    EXPECT_FALSE (easyPending.helixManualPending);
    EXPECT_EQ (easyPending.crossfadeSamples, 0);

    auto f = loop (300);
    applyLoopAlgorithmToSample (f, creator (false, flux));
    EXPECT_TRUE (f.fluxMode);
    EXPECT_EQ (f.crossfadeSamples, 0);

    auto unlooped = lengthOnly (10000);
    EXPECT_FALSE (applyLoopAlgorithmToSample (unlooped, creator (false, flux)));
    EXPECT_FALSE (unlooped.fluxMode);
}

//==================================================================================================
// Apply Helix: mapping.

TEST (HelixMapping, FocusedRangeScalesOntoEachSample)
{
    const auto [sf, ef] = loopFractionsOf (40000, 120000, 200000);
    const auto r = mapHelixRange (lengthOnly (50000), 4, sf, ef, false);
    EXPECT_EQ (r.sampleIndex, 4);
    EXPECT_EQ (r.loopStart, 10000);
    EXPECT_EQ (r.loopEnd, 30000);

    // KeepPerSample: an own loop stays, a sample without one gets the mapped range.
    EXPECT_EQ (mapHelixRange (lengthOnly (50000, 800, 9000), 1, sf, ef, true).loopEnd, 9000);
    EXPECT_EQ (mapHelixRange (lengthOnly (50000), 1, sf, ef, true).loopEnd, 30000);

    // A reference range set by hand up to its length maps onto itself, ending at length - 1.
    const auto [rs, re] = loopFractionsOf (5000, 20000, 20000);
    const auto self = mapHelixRange (lengthOnly (20000, 5000, 20000), 0, rs, re, false);
    EXPECT_EQ (self.loopStart, 5000);
    EXPECT_EQ (self.loopEnd, 19999);

    auto s = lengthOnly (50000, 1, 2);
    s.crossfadeSamples = 400;
    s.crossfadeCurve = "late";
    s.fluxMode = true;
    s.loopBoundsAuthority = 1;
    writeHelixRange (s, r, 80, 4);
    EXPECT_EQ (s.loopStart, 10000);
    EXPECT_EQ (s.loopEnd, 30000);
    EXPECT_TRUE (s.helixMode);
    EXPECT_FALSE (s.fluxMode);
    EXPECT_EQ (s.crossfadeSamples, 0);
    EXPECT_EQ (s.crossfadeCurve, "linear");
    EXPECT_EQ (s.loopBoundsAuthority, 0);
    EXPECT_EQ (s.helixAssistPercent, 80);
    EXPECT_EQ (s.helixLastActionLoopEnd, 30000);
}

TEST (HelixMapping, ReferenceRangeIsEditedWhenNewToHelixAndNotSetByHand)
{
    auto r = lengthOnly (50000, 1000, 9000);
    EXPECT_TRUE (isHelixReferenceRangeEdited (r)) << "no Helix action yet";
    r.helixLastActionLoopStart = 1000;
    r.helixLastActionLoopEnd = 9000;
    EXPECT_FALSE (isHelixReferenceRangeEdited (r));
    r.helixManualPending = true;
    EXPECT_TRUE (isHelixReferenceRangeEdited (r));
    r.loopBoundsAuthority = 1;
    EXPECT_FALSE (isHelixReferenceRangeEdited (r));
}

TEST (SeamWord, AFluxLoopThatTicksIsNeverGreatOnTheCardOrTheHeader)
{
    // A low vibrato note (A1, 5.5 Hz, 0.3 % in pitch, 5 % in level) looped by Flux over whole root
    // periods from many starts: where the jump as played steps more than 2.5 times the loop's own
    // 99.5th-percentile step (a tick above the note's own variation), neither the card's word nor
    // the header's says "Great"; loops that join still can.
    const double rate = 44100.0;
    auto s = test::fluxVibratoSample (rate);
    const double period = rate / 55.0;
    const LoopJudge judge (s.audio.get(), rate, 33, true, (int) (2.6 * rate));
    int ticks = 0, greatJoins = 0;
    for (int k = 0; k < 40; ++k)
    {
        const int start = (int) (0.3 * rate) + k * 997;
        const int end = start + (int) std::lround (std::round (0.8 * rate / period) * period);
        s.loopStart = start;
        s.loopEnd = end;
        const auto card = seamWordForScore (computeSeamQuality (s) / 100.0f).text;
        const auto header = seamQualityWord (focusedSeamQualityOf (s));
        if (judge.playedHardSeam ({ start, end }).seamStepRatio > 2.5f)
        {
            ++ticks;
            EXPECT_NE (card, "Great") << start << ".." << end;
            EXPECT_NE (header, "Great") << start << ".." << end;
        }
        else if (judge.joinsCleanly ({ start, end }) && card == "Great")
            ++greatJoins;
    }
    EXPECT_GT (ticks, 0) << "no loop ticks: the case tests nothing";
    EXPECT_GT (greatJoins, 0) << "no loop that joins reads Great";
}

TEST (SeamWord, TheHeaderReadsTheCardsWordOfEveryLoopAsItPlays)
{
    // A breathed A2 (48 kHz, stereo) looped over whole root periods from many starts, as each loop
    // creator leaves it. The breath turns the slope of single frames, so on some of these loops
    // the slopes at the seam agree while those one frame earlier oppose (or the other way round):
    // a word read one frame apart from the other, or on the audio where the other reads the
    // render, parts from it there. The header's word, on the render Find loop stores, is the
    // card's on that render for every loop.
    const auto note = test::makeReleaseNote ({ test::ReleaseKind::breathing, 48000.0, 2, 3.0, 0.5, 0.15, 45 });
    SampleModel base;
    base.sampleRate = note.sampleRate;
    base.numberOfChannels = 2;
    base.audio = note.buffer;
    base.length = note.buffer.getNumSamples();
    base.rootNote = note.rootNote;
    base.hasExistingLoop = true;
    const double period = note.sampleRate / 110.0;
    const int length = (int) std::lround (81.0 * period);
    const auto& audio = base.audio.get();
    const auto m = [&audio] (int i) { return monoSampleAt (audio, i); };
    const auto slopesOppose = [&m] (int start, int end) { return (m (end) - m (end - 1)) * (m (start) - m (start - 1)) < 0.0f; };

    struct Mode
    {
        const char* name;
        bool fluxMode, helixMode;
        int crossfadeSamples;
    };
    const Mode modes[] = { { "X-ray", false, false, 5655 }, { "Flux", true, false, 0 }, { "Helix", false, true, 0 } };
    int partingFrames = 0;
    std::map<juce::String, int> words;
    for (const auto& mode : modes)
        for (int k = 0; k < 24; ++k)
        {
            auto s = base;
            s.loopStart = 57600 + k * 331;
            s.loopEnd = s.loopStart + length;
            s.fluxMode = mode.fluxMode;
            s.helixMode = mode.helixMode;
            s.crossfadeSamples = mode.crossfadeSamples;
            s.helixAssistPercent = 40;
            const int start = (int) s.loopStart, end = (int) s.loopEnd;
            partingFrames += slopesOppose (start, end) != slopesOppose (start - 1, end - 1);
            const auto inputs = loopPreviewStampFor (s, true);
            const auto render = storeLoopPreview (s, renderLoopPreviewStretch (s.audio.get(), inputs), inputs);
            const auto card = seamWordForScore (computeSeamQuality (s, render) / 100.0f).text;
            EXPECT_EQ (seamQualityWord (focusedSeamQualityOf (s, render)), card) << mode.name << " " << start << ".." << end;
            ++words[card];
        }
    EXPECT_GT (partingFrames, 0) << "no loop whose slopes a frame apart disagree: the case tests nothing";
    EXPECT_GT (words.size(), 1u) << "every loop reads one word: the case tests nothing";
}
