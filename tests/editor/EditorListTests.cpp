// Undo history, trims, loop edits, loop-range seeding and the card column's geometry: the editor
// list's logic without a window.

#include "editor/CardColumnLayout.h"
#include "editor/EditorUndoHistory.h"
#include "editor/LoopEdits.h"
#include "editor/TrimApply.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using corvanta::test::makeSample;

namespace
{
// Builds a one-sample list to stand for a whole editor state. The file name is the mark by which
// the tests tell the states apart.
std::vector<SampleModel> listNamed (const juce::String& name)
{
    auto s = makeSample (100, 1, 48000.0, 10, 60);
    s.fileName = name;
    return { s };
}

// Reads back the mark set by listNamed, and gives an empty string for an empty list instead of
// reading its front.
juce::String nameOf (const std::vector<SampleModel>& list)
{
    return list.empty() ? juce::String() : list.front().fileName;
}
} // namespace

//==================================================================================================
// Undo history.

TEST (EditorUndoHistory, UndoAndRedoWalkTheStatesInOrder)
{
    EditorUndoHistory h;
    for (auto* n : { "A", "B", "C" })
        ASSERT_TRUE (h.push (listNamed (n)));
    // D is the live state and not yet in the history. Each take files the list it is handed on the
    // opposite side, which is how the later redo can return D.
    auto live = listNamed ("D");

    std::vector<SampleModel> out;
    ASSERT_TRUE (h.takeUndo (live, out));
    EXPECT_EQ (nameOf (out), "C");
    // The restored list becomes the live one before the next step. Otherwise the next call would
    // file D a second time and the redo walk would not pass through C.
    live = out;
    ASSERT_TRUE (h.takeUndo (live, out));
    EXPECT_EQ (nameOf (out), "B");
    live = out;
    ASSERT_TRUE (h.takeRedo (live, out));
    EXPECT_EQ (nameOf (out), "C");
    live = out;
    ASSERT_TRUE (h.takeRedo (live, out));
    EXPECT_EQ (nameOf (out), "D");
    EXPECT_FALSE (h.canRedo());
    // The two undos left only A on the undo side, and the two redos filed B and C there again.
    EXPECT_EQ (h.undoCount(), 3);
}

// The history holds five states, so the sixth push lets S1 go. The loop ends when takeUndo returns
// false on an empty undo side.
TEST (EditorUndoHistory, KeepsTheNewestFiveAndAPushForgetsRedo)
{
    EditorUndoHistory h;
    for (int i = 1; i <= 6; ++i)
        h.push (listNamed ("S" + juce::String (i)));
    EXPECT_EQ (h.undoCount(), 5);

    auto live = listNamed ("live");
    std::vector<SampleModel> out;
    juce::StringArray seen;
    while (h.takeUndo (live, out))
    {
        seen.add (nameOf (out));
        live = out;
    }
    EXPECT_EQ (seen.joinIntoString (","), "S6,S5,S4,S3,S2");
    // Each of the five undos filed the list that was live at that moment: first "live", then S6,
    // S5, S4 and S3. S2 is the live list now and is in neither side.
    EXPECT_EQ (h.redoCount(), 5);

    h.push (listNamed ("new"));
    EXPECT_FALSE (h.canRedo());

    // Redo moves states back to the undo side within the capacity.
    EditorUndoHistory g;
    for (int i = 1; i <= 5; ++i)
        g.push (listNamed ("S" + juce::String (i)));
    ASSERT_TRUE (g.takeUndo (listNamed ("live"), out));
    // The undo left four states, and the redo files the current one again, which gives five and
    // not six. The same list serves as live state and as output here, so takeRedo has to cope with
    // both being one object.
    ASSERT_TRUE (g.takeRedo (out, out));
    EXPECT_EQ (g.undoCount(), 5);
}

// A trim apply that treated no sample takes its step back. On a full stack its push had let the
// oldest state go; taking the step back brings that state back, so the click costs no undo step.
// The redo side stays empty, as after any push.
TEST (EditorUndoHistory, AStepTakenBackOnAFullStackGivesBackTheOldestState)
{
    struct Case
    {
        // How many states are pushed before the step that is taken back. Six overfills the stack,
        // so S1 is gone before that step and must not return with it.
        int pushesBefore;
        bool undoneBefore;
        // The names that repeated undos must give, newest first.
        const char* undoWalk;
    };
    const Case cases[] = {
        { 5, false, "S5,S4,S3,S2,S1" },
        { 6, false, "S6,S5,S4,S3,S2" },
        { 2, false, "S2,S1" },
        { 5, true, "S4,S3,S2,S1" }, // an undo first: four left, the push let none go
    };
    for (const auto& c : cases)
    {
        EditorUndoHistory h;
        for (int i = 1; i <= c.pushesBefore; ++i)
            h.push (listNamed ("S" + juce::String (i)));
        std::vector<SampleModel> out;
        if (c.undoneBefore)
            ASSERT_TRUE (h.takeUndo (listNamed ("live"), out));
        const int before = h.undoCount();
        ASSERT_TRUE (h.push (listNamed ("nothing changed")));
        // On a full stack this must do two things: remove the state just pushed and put back the
        // oldest one that the push displaced. With five states before, S1 leaves at the push and
        // is last in the walk again.
        h.dropNewestUndo();
        EXPECT_EQ (h.undoCount(), before) << c.undoWalk;
        // In the case with an undo first there was a redo state, so this also shows that the push
        // cleared it and that taking the step back does not revive it.
        EXPECT_FALSE (h.canRedo()) << c.undoWalk;

        auto live = listNamed ("live");
        juce::StringArray seen;
        while (h.takeUndo (live, out))
        {
            seen.add (nameOf (out));
            live = out;
        }
        EXPECT_EQ (seen.joinIntoString (","), c.undoWalk);
    }
}

// An empty list is refused, and so is any push while a RestoreScope lives. The block around the
// scope matters: the same push succeeds once the scope has ended.
TEST (EditorUndoHistory, PushesAreIgnoredWhileRestoringOrWithoutSamples)
{
    EditorUndoHistory h;
    EXPECT_FALSE (h.push ({}));
    {
        EditorUndoHistory::RestoreScope restoring (h);
        EXPECT_TRUE (h.isRestoring());
        EXPECT_FALSE (h.push (listNamed ("A")));
    }
    EXPECT_FALSE (h.canUndo());
    EXPECT_TRUE (h.push (listNamed ("A")));

    // Taking back the newest state (a trim that changed nothing) leaves redo empty.
    h.push (listNamed ("B"));
    h.dropNewestUndo();
    EXPECT_EQ (nameOf (h.newestUndo()), "A");
    EXPECT_FALSE (h.canRedo());
}

// A pushed state shares its audio storage with the live list until one of them is edited. The edit
// must then give the live sample its own storage, or undo would bring back the edited audio.
TEST (EditorUndoHistory, SnapshotsShareAudioAndKeepItThroughEdits)
{
    EditorUndoHistory h;
    std::vector<SampleModel> live { makeSample (1000, 2, 48000.0, 100, 900) };
    h.push (live);
    EXPECT_TRUE (h.newestUndo()[0].audio.sharesStorageWith (live[0].audio));

    // A fade rewrites frames in place and keeps the length, so a write into shared storage would
    // show in the stored state. Frame 1 lies inside the 50 faded frames, and the last check reads
    // its old value there.
    live[0].trimStartUseFade = true;
    ASSERT_GT (applyTrim (live, live[0], TrimSide::start, 50, false).count, 0);
    EXPECT_FALSE (h.newestUndo()[0].audio.sharesStorageWith (live[0].audio));
    EXPECT_FLOAT_EQ (h.newestUndo()[0].audio.getSample (0, 1), 0.5f * std::sin (0.05f));
}

// Pins the generated samples by two neighbouring indexes: from 0 to 1 the root note rises by 1,
// the loop start by 200 frames and the loop end by 400. The second channel is the first at 0.98 of
// its level.
TEST (EditorUndoHistory, StressTestSamples)
{
    const auto s0 = makeStressTestSample (0);
    const auto s1 = makeStressTestSample (1);
    EXPECT_EQ (s0.fileName, "stress-0.wav");
    EXPECT_EQ (s0.rootNote, 60);
    EXPECT_EQ (s0.loopStart, 9000);
    EXPECT_EQ (s0.loopEnd, 26000);
    EXPECT_EQ (s1.rootNote, 61);
    EXPECT_EQ (s1.loopStart, 9200);
    EXPECT_EQ (s1.loopEnd, 26400);
    EXPECT_EQ (s0.audio.getNumSamples(), 144000);
    EXPECT_EQ (s0.audio.getNumChannels(), 2);
    EXPECT_FLOAT_EQ (s0.audio.getSample (0, 100), std::sin (100.0f * 0.02f) * 0.12f);
    EXPECT_FLOAT_EQ (s0.audio.getSample (1, 100), s0.audio.getSample (0, 100) * 0.98f);
    EXPECT_TRUE (s0.alreadyNormalizedToMinus3Db);
    EXPECT_FALSE (s0.oneShot);
}

//==================================================================================================
// Trims.

namespace
{
// Despite its name the signal is a constant 1.0 in both channels, so any frame read after a fade
// is the gain that was applied to it.
SampleModel ramp (int frames, double rate, int64_t loopStart, int64_t loopEnd, int crossfade = 0)
{
    auto s = makeSample (frames, 2, rate, loopStart, loopEnd, [] (int, int) { return 1.0f; });
    s.crossfadeSamples = crossfade;
    return s;
}
} // namespace

// The loop starts at 30000 with a crossfade of 2000, so up to 28000 frames could go and the 1000
// asked for are cut in full. Both loop points move back by 1000 to stay on the same audio. The new
// start is then faded in over 240 frames with gain i / 239, from 0 at frame 0 to 1 at frame 239.
TEST (TrimApply, StartCutMovesTheLoopAndFadesTheNewStart)
{
    std::vector<SampleModel> list { ramp (60000, 48000.0, 30000, 50000, 2000) };
    const auto outcome = applyTrim (list, list[0], TrimSide::start, 1000, false);
    const auto& s = list[0];
    EXPECT_EQ (outcome.count, 1);
    EXPECT_EQ (outcome.amount, 1000);
    EXPECT_EQ (s.length, 59000);
    EXPECT_EQ (s.audio.getNumSamples(), 59000);
    EXPECT_EQ (s.loopStart, 29000);
    EXPECT_EQ (s.loopEnd, 49000);
    EXPECT_EQ (s.loopBoundsAuthority, 1);
    EXPECT_FLOAT_EQ (s.audio.getSample (0, 0), 0.0f);
    EXPECT_NEAR (s.audio.getSample (1, 120), 120.0f / 239.0f, 1e-6);
    EXPECT_FLOAT_EQ (s.audio.getSample (0, 239), 1.0f);
    EXPECT_FLOAT_EQ (s.audio.getSample (0, 240), 1.0f);
    EXPECT_EQ (s.renderedLoopBuffer.getNumChannels(), 0);
    EXPECT_EQ (trimStatusText (TrimSide::start, false, false, outcome), "Start trim applied: 1000 samples (new len 59000).");

    // The fade lasts 5 ms rounded to whole frames, 220.5 becoming 221 at 44100 Hz, and is at most
    // one frame shorter than the audio: 50 frames allow 49.
    EXPECT_EQ (startCutFadeFrames (44100.0, 100000), 221);
    EXPECT_EQ (startCutFadeFrames (48000.0, 100000), 240);
    EXPECT_EQ (startCutFadeFrames (48000.0, 50), 49);
}

// A start cut may reach the loop start less the crossfade, and not below 0: 3000 - 1000 = 2000,
// while 500 - 800 gives 0. An end cut must leave 32 frames after the loop end, so 40 frames there
// allow 8. Without a loop the limit is the length less the other side's preview less 1, as in 1000
// - 100 - 1 = 899.
TEST (TrimApply, LimitsKeepTheCutOutOfTheLoop)
{
    struct Case
    {
        const char* what;
        SampleModel sample;
        TrimSide side;
        int requested;
        int expectedAmount;
        // The limit reported for the clicked sample. It equals the amount in these rows because
        // each request is larger than its limit.
        int expectedLimit;
    };
    auto oneShot = ramp (1000, 48000.0, 0, 0);
    oneShot.trimStartPreview = 100;
    auto loopedOneShot = ramp (1000, 48000.0, 200, 800);
    // The one-shot flag makes the trim ignore the loop at 200 to 800. The start limit is then 1000
    // - 50 - 1 = 949, well past the loop start.
    loopedOneShot.oneShot = true;
    loopedOneShot.trimEndPreview = 50;

    std::vector<Case> cases {
        { "start larger than the limit", ramp (60000, 48000.0, 3000, 50000, 1000), TrimSide::start, 5000, 2000, 2000 },
        { "start with loop at 0", ramp (6000, 48000.0, 0, 5000), TrimSide::start, 100, 0, 0 },
        { "start with loop inside the crossfade", ramp (6000, 48000.0, 500, 5000, 800), TrimSide::start, 100, 0, 0 },
        { "end with 32 frames after the loop", ramp (6000, 48000.0, 1000, 5968), TrimSide::end, 100, 0, 0 },
        { "end with 40 frames after the loop", ramp (6000, 48000.0, 1000, 5960), TrimSide::end, 100, 8, 8 },
        { "one-shot end at most n - p - 1", oneShot, TrimSide::end, 5000, 899, 899 },
        { "looped one-shot counts as unlooped", loopedOneShot, TrimSide::start, 5000, 949, 949 },
    };
    for (auto& c : cases)
    {
        // Works on a copy, so the case keeps the untouched sample for the length comparison below.
        std::vector<SampleModel> list { c.sample };
        const auto outcome = applyTrim (list, list[0], c.side, c.requested, false);
        EXPECT_EQ (outcome.amount, c.expectedAmount) << c.what;
        EXPECT_EQ (outcome.clickedLimit, c.expectedLimit) << c.what;
        EXPECT_EQ (outcome.count, c.expectedAmount > 0 ? 1 : 0) << c.what;
        if (c.expectedAmount == 0)
            EXPECT_EQ (list[0].audio.getNumSamples(), c.sample.audio.getNumSamples()) << c.what;
    }

    // A treated sample without a loop loses its loop points.
    std::vector<SampleModel> list { loopedOneShot };
    applyTrim (list, list[0], TrimSide::start, 10, false);
    EXPECT_EQ (list[0].loopStart, 0);
    EXPECT_EQ (list[0].loopEnd, 0);
}

// Each sample gets the requested 500 frames or its own limit. The second allows only 2300 - 2000 =
// 300, so its fade reaches 1.0 at frame 299 and the other two reach it at 499.
TEST (TrimApply, BatchFadeTakesEachSamplesOwnLimit)
{
    std::vector<SampleModel> list { ramp (20000, 48000.0, 8000, 15000), ramp (20000, 48000.0, 2300, 15000, 2000),
                                    ramp (20000, 48000.0, 9000, 15000) };
    // Only the clicked sample asks for a fade, yet the others keep their length too: the clicked
    // sample's choice decides for the whole batch.
    list[1].trimStartUseFade = true;
    const auto outcome = applyTrim (list, list[1], TrimSide::start, 500, true);
    EXPECT_EQ (outcome.count, 3);
    EXPECT_EQ (outcome.amount, 500); // the last treated sample
    // A fade keeps the length and the loop, and ends where the faded frames end.
    for (int i : { 0, 2 })
    {
        EXPECT_EQ (list[(size_t) i].length, 20000);
        EXPECT_LT (list[(size_t) i].audio.getSample (0, 498), 1.0f);
        EXPECT_FLOAT_EQ (list[(size_t) i].audio.getSample (0, 499), 1.0f);
    }
    EXPECT_LT (list[1].audio.getSample (0, 298), 1.0f);
    EXPECT_FLOAT_EQ (list[1].audio.getSample (0, 299), 1.0f);
    EXPECT_FLOAT_EQ (list[1].audio.getSample (0, 400), 1.0f);
    EXPECT_EQ (list[1].loopStart, 2300);
    EXPECT_EQ (trimStatusText (TrimSide::start, true, true, outcome), "Start fade-in applied to 3 sample(s).");
}

TEST (TrimApply, OneFrameFadesAndTheStoredPreview)
{
    std::vector<SampleModel> list { ramp (1000, 48000.0, 0, 0) };
    // A one-frame fade has no slope to spread. The fade-in leaves its frame at full level, and the
    // fade-out takes the last frame to 0 without touching the one before.
    list[0].trimStartUseFade = list[0].trimEndUseFade = true;
    EXPECT_EQ (applyTrim (list, list[0], TrimSide::start, 1, false).amount, 1);
    EXPECT_FLOAT_EQ (list[0].audio.getSample (0, 0), 1.0f);
    EXPECT_EQ (applyTrim (list, list[0], TrimSide::end, 1, false).amount, 1);
    EXPECT_FLOAT_EQ (list[0].audio.getSample (0, 999), 0.0f);
    EXPECT_FLOAT_EQ (list[0].audio.getSample (0, 998), 1.0f);

    // A slider value below the stored preview: the preview wins, and both previews are reset.
    list[0].trimEndUseFade = false;
    list[0].trimEndPreview = 300;
    const auto outcome = applyTrim (list, list[0], TrimSide::end, 10, false);
    EXPECT_EQ (outcome.requested, 300);
    EXPECT_EQ (outcome.amount, 300);
    EXPECT_EQ (list[0].length, 700);
    EXPECT_EQ (list[0].trimEndPreview, 0);
}

// Four applied texts per side: a batch reports the number of samples, a single apply the number of
// frames, and only a single cut adds the new length. When no sample was treated, the text gives
// the request and the limit, and ignores the batch and fade flags.
TEST (TrimApply, StatusTexts)
{
    TrimApplyOutcome done;
    done.count = 2;
    done.amount = 300;
    done.newLength = 4700;
    TrimApplyOutcome none;
    none.requested = 120;
    none.clickedLimit = 0;
    struct Row
    {
        TrimSide side;
        bool batch, fade;
        // A reference, so the outcomes must be declared before the table and outlive it.
        const TrimApplyOutcome& outcome;
        const char* text;
    };
    const Row rows[] {
        { TrimSide::start, true, true, done, "Start fade-in applied to 2 sample(s)." },
        { TrimSide::start, true, false, done, "Start trim applied to 2 sample(s)." },
        { TrimSide::start, false, true, done, "Start fade-in applied: 300 samples." },
        { TrimSide::start, false, false, done, "Start trim applied: 300 samples (new len 4700)." },
        { TrimSide::end, true, true, done, "End fade-out applied to 2 sample(s)." },
        { TrimSide::end, true, false, done, "End trim applied to 2 sample(s)." },
        { TrimSide::end, false, true, done, "End fade-out applied: 300 samples." },
        { TrimSide::end, false, false, done, "End trim applied: 300 samples (new len 4700)." },
        { TrimSide::start, false, false, none, "Start trim not applied (requested 120, max allowed 0)." },
        { TrimSide::end, true, true, none, "End trim not applied (requested 120, max allowed 0)." },
    };
    for (const auto& r : rows)
        EXPECT_EQ (trimStatusText (r.side, r.batch, r.fade, r.outcome), r.text);
}

//==================================================================================================
// Loop edits.

TEST (LoopEdits, NudgesClampAtTheEndsAndKeepTheCrossfade)
{
    // The start is asked to go from 3 to -2 and stops at 0. The end stops at 999, the last frame
    // of the 1000.
    auto s = makeSample (1000, 1, 48000.0, 3, 500);
    EXPECT_TRUE (nudgeLoopPoints (s, -5, 0));
    EXPECT_EQ (s.loopStart, 0);
    EXPECT_EQ (s.loopBoundsAuthority, 1);

    s.loopEnd = 998;
    nudgeLoopPoints (s, 0, 5);
    EXPECT_EQ (s.loopEnd, 999);
    nudgeLoopPoints (s, 0, 1);
    EXPECT_EQ (s.loopEnd, 999);

    s.loopStart = 400;
    s.loopEnd = 500;
    // With a crossfade of 90 the loop must stay at least 91 frames long. The start therefore stops
    // at 500 - 91 = 409 instead of 450, and after that the end cannot come closer at all.
    s.crossfadeSamples = 90;
    nudgeLoopPoints (s, 50, 0);
    EXPECT_EQ (s.loopStart, 409);
    nudgeLoopPoints (s, 0, -50);
    EXPECT_EQ (s.loopEnd, 500);

    auto untouched = makeSample (1000, 1, 48000.0, 100, 200);
    // A nudge by nothing returns false and does not mark the loop points as edited, whereas a real
    // move sets loopBoundsAuthority to 1.
    EXPECT_FALSE (nudgeLoopPoints (untouched, 0, 0));
    EXPECT_EQ (untouched.loopBoundsAuthority, 0);
}

// The crossfade is half the loop times the square of the slider fraction: 500 x 0.63 x 0.63 =
// 198.45, kept as 198. Values above 100 count as 100, and half of an odd length is rounded down,
// 1001 giving 500. The way back may miss by up to 0.05 of a slider step, since the crossfade is
// held in whole frames.
TEST (LoopEdits, CrossfadeSliderIsSquareLawAndInvertible)
{
    EXPECT_EQ (crossfadeForSliderValue (100.0, 0, 1000), 500);
    EXPECT_EQ (crossfadeForSliderValue (0.0, 0, 1000), 0);
    EXPECT_EQ (crossfadeForSliderValue (63.0, 0, 1000), 198);
    EXPECT_EQ (crossfadeForSliderValue (250.0, 0, 1001), 500);
    for (double v : { 0.0, 20.0, 63.0, 100.0 })
        EXPECT_NEAR (sliderValueForCrossfade (crossfadeForSliderValue (v, 1000, 101000), 1000, 101000), v, 0.05);
}

// The percentage applies to the loop length and is capped at 50, so 80 gives 201 / 2 = 100 and 900
// / 2 = 450. At 10 percent the last loop gets 90, and a sample without a loop stays at 0.
TEST (LoopEdits, GlobalCrossfadeAtFiftyPercentHalvesEveryLoop)
{
    std::vector<SampleModel> list { makeSample (1000, 1, 48000.0, 100, 301), makeSample (1000, 1, 48000.0, 0, 0),
                                    makeSample (1000, 1, 48000.0, 0, 900) };
    applyGlobalCrossfadeToSamples (list, 80.0);
    EXPECT_EQ (list[0].crossfadeSamples, 100);
    EXPECT_EQ (list[1].crossfadeSamples, 0);
    EXPECT_EQ (list[2].crossfadeSamples, 450);
    applyGlobalCrossfadeToSamples (list, 10.0);
    EXPECT_EQ (list[2].crossfadeSamples, 90);
}

// The slot has one entry per sample in list order, and an entry without a loop is marked invalid.
// Restoring skips such entries and returns the indexes it wrote, here only 0.
TEST (LoopEdits, BatchSnapshotRestoresInsideTheCurrentAudio)
{
    std::vector<SampleModel> list { makeSample (10000, 1, 48000.0, 2000, 9000), makeSample (10000, 1, 48000.0, 0, 0) };
    list[0].crossfadeSamples = 3000;
    list[0].helixManualPending = true;
    const auto slot = captureBatchSnapshot (list);
    ASSERT_EQ (slot.size(), 2u);
    EXPECT_TRUE (slot[0].valid);
    EXPECT_FALSE (slot[1].valid);

    // An end cut after the slot was stored.
    ASSERT_EQ (applyTrimToSample (list[0], TrimSide::end, 900, false), 900);
    // The audio is now 9100 frames long, which still holds the stored loop end at 9000, so the
    // first restore brings back the stored points unchanged.
    ASSERT_EQ (list[0].audio.getNumSamples(), 9100);
    // Changes the loop start and the pending flag away from the stored values, so the checks after
    // the restore can tell that both were written.
    list[0].loopStart = 100;
    list[0].helixManualPending = false;

    const auto written = restoreBatchSnapshot (list, slot);
    EXPECT_EQ (written, std::vector<int> { 0 });
    EXPECT_EQ (list[0].loopStart, 2000);
    EXPECT_EQ (list[0].loopEnd, 9000);
    EXPECT_TRUE (list[0].helixManualPending);
    EXPECT_EQ (list[0].loopBoundsAuthority, 1);
    EXPECT_FALSE (list[1].hasExistingLoop);

    // Cut again, past the stored loop end: the loop is clamped into the audio.
    applyTrimToSample (list[0], TrimSide::end, 3000, false);
    restoreBatchSnapshot (list, slot);
    EXPECT_LE (list[0].loopEnd, list[0].audio.getNumSamples() - 1);
    EXPECT_LE (list[0].crossfadeSamples, (int) (list[0].loopEnd - list[0].loopStart) / 2);
}

//==================================================================================================
// Loop-range seeding.

namespace
{
// An unlooped sine with a period of about 90 frames, which gives the seeding a steady signal to
// place a loop in.
SampleModel tone (int frames)
{
    return makeSample (frames, 1, 48000.0, 0, 0, [] (int, int i) { return 0.5f * std::sin (0.07f * (float) i); });
}
} // namespace

// Seeding returns false and writes nothing in two cases: with 7 frames there is too little audio,
// and an existing loop is kept even when it is only two frames long.
TEST (LoopSeeding, ShortAndLoopedSamplesAreLeftAlone)
{
    auto tiny = tone (7);
    EXPECT_FALSE (seedLoopRangeForSample (tiny, {}));
    EXPECT_FALSE (tiny.hasExistingLoop);

    auto looped = tone (48000);
    looped.loopStart = 1000;
    looped.loopEnd = 1002;
    looped.hasExistingLoop = true;
    EXPECT_FALSE (seedLoopRangeForSample (looped, {}));
    EXPECT_EQ (looped.loopStart, 1000);
}

TEST (LoopSeeding, AlgorithmAndEditorChooseTheSeededState)
{
    // One row for each way to seed: algorithm 2 leaves a pending range on an Expert card but turns
    // Helix on directly on an Easy one, algorithm 1 sets none of the three flags, and algorithm 0
    // turns Flux on.
    struct Case
    {
        int algorithm;
        bool expert;
        bool pending, helix, flux;
    };
    for (const auto& c : { Case { 2, true, true, false, false }, Case { 2, false, false, true, false },
                           Case { 1, true, false, false, false }, Case { 0, false, false, false, true } })
    {
        auto s = tone (48000);
        // A value other than 0, so the check below shows that seeding clears an old crossfade.
        s.crossfadeSamples = 77;
        LoopSeedSettings settings { c.algorithm, c.expert, 70, 2 };
        ASSERT_TRUE (seedLoopRangeForSample (s, settings)) << c.algorithm << c.expert;
        EXPECT_TRUE (s.hasExistingLoop);
        EXPECT_LT (s.loopStart + 1, s.loopEnd);
        EXPECT_LE (s.loopEnd, 47999);
        EXPECT_EQ (s.crossfadeSamples, 0);
        EXPECT_EQ (s.helixManualPending, c.pending);
        EXPECT_EQ (s.helixMode, c.helix);
        EXPECT_EQ (s.fluxMode, c.flux);
        // The seeded loop is also stored as the last Helix action, so a range just seeded counts
        // as unchanged until its points move.
        EXPECT_EQ (s.helixLastActionLoopStart, s.loopStart);
        EXPECT_EQ (s.helixLastActionLoopEnd, s.loopEnd);
        if (c.pending)
        {
            EXPECT_EQ (s.crossfadeCurve, "linear");
            EXPECT_EQ (s.helixAssistPercent, 70);
            EXPECT_EQ (s.helixBlendPreset, 2);
        }
        if (c.flux)
        {
            // For Flux the loop must lie between 40 and 90 percent of the 48000 frames.
            EXPECT_GE (s.loopStart, 19200);
            EXPECT_LE (s.loopEnd, 43200);
        }
    }
}

//==================================================================================================
// Card column geometry.

TEST (CardColumnLayout, StacksCardsAndKeepsTheFocusedCardInPlace)
{
    // Cards are stacked with 8 pixels above, between and below: 8 + 317 + 8 = 333, 333 + 268 + 8 =
    // 609, and 609 + 300 + 8 = 917 for the column. No focused card is passed, so no view position
    // comes back.
    auto layout = layoutCardColumn ({ 317, 268, 300 }, 800, 500);
    ASSERT_EQ (layout.cardBounds.size(), 3u);
    EXPECT_EQ (layout.cardBounds[0], juce::Rectangle<int> (8, 8, 778, 317));
    EXPECT_EQ (layout.cardBounds[1].getY(), 333);
    EXPECT_EQ (layout.cardBounds[2].getY(), 609);
    EXPECT_EQ (layout.containerWidth, 794);
    EXPECT_EQ (layout.containerHeight, 917);
    EXPECT_FALSE (layout.viewY.has_value());

    // The first card grows by 104 px: the view follows the focused third card.
    layout = layoutCardColumn ({ 421, 268, 300 }, 800, 500, 2, 609, 400);
    ASSERT_TRUE (layout.viewY.has_value());
    // The third card moves from its old top of 609 to 8 + 421 + 8 + 268 + 8 = 713. The view moves
    // by the same 104, from 400 to 504, so the card stays where it was on screen.
    EXPECT_EQ (*layout.viewY, 504);
    // Never past the scrollable range.
    layout = layoutCardColumn ({ 421, 268, 300 }, 800, 500, 2, 609, 600);
    // 600 + 104 would be 704, but a column of 1021 in a viewport of 500 scrolls no further than
    // 521.
    EXPECT_EQ (*layout.viewY, 1021 - 500);
    // The first card shrinks, so the third rises to 392. The view would go to 50 - 217, below the
    // top, and stops at 0.
    layout = layoutCardColumn ({ 100, 268, 300 }, 800, 500, 2, 609, 50);
    EXPECT_EQ (*layout.viewY, 0);

    // A narrow viewport keeps 200 px cards in a 216 px column; an empty list fills the viewport.
    layout = layoutCardColumn ({ 300 }, 150, 400);
    EXPECT_EQ (layout.cardBounds[0].getWidth(), 200);
    EXPECT_EQ (layout.containerWidth, 216);
    EXPECT_EQ (layoutCardColumn ({}, 500, 400).containerHeight, 400);
}

// The card stage fills the span from 0.88 to 0.99 in step with the cards built: 0.88 + 0.11 x 2 /
// 5 = 0.924. With no cards at all the progress is 1.0 and the message leaves out the count, so
// nothing is divided by zero.
TEST (CardColumnLayout, BatchedRebuildProgress)
{
    EXPECT_NEAR (batchedRebuildProgress (2, 5), 0.924, 1e-9);
    EXPECT_NEAR (batchedRebuildProgress (4, 5), 0.968, 1e-9);
    EXPECT_NEAR (batchedRebuildProgress (5, 5), 0.99, 1e-9);
    EXPECT_EQ (batchedRebuildProgress (0, 0), 1.0);
    EXPECT_EQ (batchedRebuildMessage (4, 5), "Building UI: cards 4/5");
    EXPECT_EQ (batchedRebuildMessage (0, 0), "Building UI");
}
