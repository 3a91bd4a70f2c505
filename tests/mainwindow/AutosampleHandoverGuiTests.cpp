// The autosample hand-over in the main window: the loop settings taken from the run, the busy
// state, adoption into a list that already holds notes, the follow-up loop work through the
// editor's seam, a second hand-over while the first result is queued (it lands after it), a saved
// session of handed-over notes read back by sndfile-info, the hidden screen's preview kept silent
// against messages that arrive after the hand-over, and a whole run from the Autosampler screen's
// Start over the CLAP test sine to the editor's cards.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/AutosampleTestNotes.h"
#include "import/PresetNaming.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

using corvanta::test::makeAutosampledNote;
using corvanta::test::NoteShape;

namespace
{
// Job results reach the window as messages on this thread, so a test has to pump while it waits;
// sleeping would hold back the very message it waits for. False means the turns ran out, which is
// why callers wrap this in ASSERT_TRUE.
bool pumpHandoverUntil (const std::function<bool()>& done, int maxTurns = 3000) { return corvanta::test::pumpUntilTrue (done, maxTurns); }

using corvanta::test::pumpMessages;

// Builds half-second notes in the order of the given roots, without sorting them. The names, such
// as Synth_48.wav, let a test read the order of the list after adoption.
std::vector<SampleModel> notes (std::initializer_list<int> roots, double rate = 48000.0, const juce::String& prefix = "Synth")
{
    std::vector<SampleModel> out;
    for (int root : roots)
    {
        NoteShape shape;
        shape.root = root;
        shape.rate = rate;
        shape.seconds = 0.5;
        auto s = makeAutosampledNote (shape);
        s.fileName = prefix + "_" + juce::String (root) + ".wav";
        out.push_back (std::move (s));
    }
    return out;
}

// The flag alone is not enough: a note marked as looped whose start and end are both 0 counts as
// having no loop.
bool hasLoop (const SampleModel& s) { return s.hasExistingLoop && s.loopStart < s.loopEnd; }

/** The progress bar's own timer (a private base of juce::ProgressBar, reached by the cast that may). */
juce::Timer& timerOf (juce::ProgressBar& bar) { return *(juce::Timer*) &bar; }

/** The screen's timer and its progress bar's, as the message loop runs them. */
void expectScreenTimers (AutosamplerComponent& screen, int screenIntervalMs, bool progressBarRunning)
{
    // JUCE reports an interval of 0 for a stopped timer, so passing 0 here expects the screen's
    // timer to be off in both checks.
    EXPECT_EQ (screen.isTimerRunning(), screenIntervalMs > 0);
    EXPECT_EQ (screen.getTimerInterval(), screenIntervalMs);
    EXPECT_EQ (timerOf (screen.progressBar).isTimerRunning(), progressBarRunning);
}

// Returns what the command writes to standard output and drops its exit status. An empty result
// can mean that the pipe failed to open or that the command printed nothing, so callers judge by
// the output or by what the command left on disk.
juce::String runCommand (const juce::String& command)
{
    juce::String out;
    if (FILE* pipe = popen (command.toRawUTF8(), "r"))
    {
        char buffer[512];
        while (fgets (buffer, sizeof (buffer), pipe) != nullptr)
            out += juce::String::fromUTF8 (buffer);
        pclose (pipe);
    }
    return out;
}

struct AutosampleGui : ::testing::Test
{
    // Has to stay declared before dataFolder, which is built from it. Members are destroyed in
    // reverse order, so the data folder override ends before the temporary folder goes.
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    /** A window whose follow-up calls are recorded instead of run. */
    struct Recorded
    {
        // The index passed with each call, in call order; the list of targets is not kept.
        std::vector<int> applyToAll;
        // One entry per batch started, holding the indices of the notes it would cover.
        std::vector<std::vector<int>> batches;
        int silenced = 0;
    };

    // The seam functions keep a reference to rec, so rec must outlive the window; the tests
    // declare it first for that reason. As the replacements only record, no batch search or Apply
    // to All alters the notes afterwards, and the autosampler is not really silenced. A test that
    // needs the real effect has to put it back.
    std::unique_ptr<MainComponent> makeWindow (Recorded& rec, bool easyAutosampler)
    {
        auto mc = std::make_unique<MainComponent>();
        mc->setSize (1400, 900);
        mc->autosampleImportWorkerCount = 2;
        mc->autosampler->setEasyWorkflowMode (easyAutosampler);
        mc->autosampleSeam.applySelectedToAll = [&rec] (int index, std::vector<int>) { rec.applyToAll.push_back (index); };
        mc->autosampleSeam.startBatchFindLoop = [&rec] (std::vector<int> indices, int) { rec.batches.push_back (indices); };
        mc->autosampleSeam.silenceAutosampler = [&rec] { ++rec.silenced; };
        return mc;
    }

    /** Saves the window's session, unpacks it and has sndfile-info read every WAV in it. */
    void expectSessionWavsAt48k (MainComponent& mc, const juce::String& name, int wavCount)
    {
        juce::String error;
        const auto session = temp.file (name + ".corvanta");
        // ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
        // here.
        ASSERT_TRUE (mc.writeSessionToFile (session, error)) << error;
        const auto unpacked = temp.file (name);
        unpacked.createDirectory();
        // The result of unzip is not looked at; a failed unpack shows up as a wrong WAV count
        // below.
        runCommand ("unzip -qo " + session.getFullPathName().quoted ('\'') + " -d " + unpacked.getFullPathName().quoted ('\''));
        const auto wavs = unpacked.findChildFiles (juce::File::findFiles, true, "*.wav");
        ASSERT_EQ (wavs.size(), wavCount);
        // The count is checked before this point, so it holds even without the tool. The skip
        // returns from this helper only, and the statements after the call in the test still run.
        if (runCommand ("command -v sndfile-info").trim().isEmpty())
            GTEST_SKIP() << "sndfile-info is not installed";
        for (const auto& wav : wavs)
            EXPECT_TRUE (runCommand ("sndfile-info " + wav.getFullPathName().quoted ('\'')).contains ("Sample Rate : 48000"))
                << wav.getFileName();
    }

    // Both conditions are needed. The window is also idle after an empty run, whose text begins
    // differently, and the completion text may remain from an earlier run while a new job is busy.
    static bool finished (MainComponent& mc) { return ! mc.isBusy() && mc.headerHintLabel.getText().startsWith ("Autosampling import complete"); }
};
} // namespace

TEST_F (AutosampleGui, RunSettingsAreTakenOverByAlgorithmText)
{
    struct Case
    {
        const char* text;
        int algorithm;
        int assist;
    };
    // The text is matched without regard to surrounding spaces or case. Helix and algo1 select the
    // same algorithm, 2, but only Helix raises the assist to 100; the others leave the 40 set
    // below.
    for (const auto c : { Case { " Helix ", 2, 100 }, Case { "algo1", 2, 40 }, Case { "FLUX", 0, 40 }, Case { "xray", 1, 40 } })
    {
        SCOPED_TRACE (c.text);
        Recorded rec;
        auto mc = makeWindow (rec, true);
        // The value and its slider are set separately, without a notification, so both start at 40
        // and the checks below can tell a kept value from one raised to 100.
        mc->helixAssistPercent = 40;
        mc->helixAssistSlider.setValue (40.0, juce::dontSendNotification);
        mc->autosamplerShown = true;
        mc->handleAutosamplerSamplesReady (notes ({ 48, 55 }), true, c.text);
        EXPECT_EQ (mc->loopCreatorAlgorithm, c.algorithm);
        EXPECT_EQ (mc->helixAssistPercent, c.assist);
        EXPECT_EQ ((int) mc->helixAssistSlider.getValue(), c.assist);
        EXPECT_EQ (rec.silenced, 1);
        EXPECT_FALSE (mc->autosamplerShown) << "the editor replaces the autosampler screen";
        // No message has been pumped since the call, so these checks show that the editor is
        // locked and the hint set before the call returns, whatever the job has done by then.
        EXPECT_TRUE (mc->importJobRunning.load());
        EXPECT_FALSE (mc->cardsViewport.isEnabled());
        EXPECT_EQ (mc->headerHintLabel.getText(), "Autosample import running...");
        ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc); }));
        EXPECT_EQ (mc->samples.size(), 2u);
        EXPECT_EQ (mc->cards.size(), 2u);
        EXPECT_TRUE (mc->cardsViewport.isEnabled());
        EXPECT_TRUE (mc->sampleList.isEnabled());
        for (const auto& s : mc->samples)
        {
            EXPECT_EQ (s.sampleRate, 48000.0);
            EXPECT_TRUE (hasLoop (s));
        }
    }
}

TEST_F (AutosampleGui, OneShotHandOverShowsOneShotOnceAndNoLoops)
{
    Recorded rec;
    auto mc = makeWindow (rec, true);
    auto handed = notes ({ 48, 60 });
    // Only the first note brings a loop, so the run covers both a loop that must be removed and a
    // note that never had one.
    handed[0].loopStart = 100;
    handed[0].loopEnd = 9000;
    handed[0].hasExistingLoop = true;
    mc->handleAutosamplerSamplesReady (std::move (handed), false, "helix");
    // The playback mode changes within the call, before the job has finished.
    EXPECT_EQ (mc->liveModeCombo.getText(), "One shot once");
    EXPECT_FALSE (mc->loopModeEnabled);
    ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc); }));
    EXPECT_EQ (mc->headerHintLabel.getText(), "Autosampling import complete: 2 sample(s), one-shot mode (no loops).");
    for (const auto& s : mc->samples)
    {
        EXPECT_FALSE (s.hasExistingLoop);
        EXPECT_TRUE (s.oneShot);
    }
    EXPECT_TRUE (rec.batches.empty());
    EXPECT_TRUE (rec.applyToAll.empty());
}

TEST_F (AutosampleGui, AnEmptyRunNeverShowsTheBusyOverlay)
{
    Recorded rec;
    auto mc = makeWindow (rec, true);
    mc->handleAutosamplerSamplesReady ({}, true, "helix");
    EXPECT_FALSE (mc->isBusy());
    EXPECT_TRUE (mc->cardsViewport.isEnabled());
    EXPECT_TRUE (mc->sampleList.isEnabled());
    EXPECT_EQ (mc->headerHintLabel.getText(), "Autosampling finished, but no valid samples were rendered.");
    // Gives a message posted by the call time to arrive, so a busy state that came up late would
    // be caught too.
    pumpMessages (50);
    EXPECT_FALSE (mc->isBusy());
}

TEST_F (AutosampleGui, ZoneSmoothingSwitchIsAskedOnlyWithNotes)
{
    Recorded rec;
    auto mc = makeWindow (rec, true);
    int asked = 0;
    mc->autosampleSeam.autosamplerZoneSmoothing = [&] { ++asked; return true; };
    // 9 lies outside the range on purpose, to show the clamp to 4.
    mc->autosampleSeam.autosamplerHelixBlendPreset = [] { return std::optional<int> (9); };
    // An empty run still takes over the blend preset, but it has nothing to smooth and so does not
    // ask for the switch.
    mc->handleAutosamplerSamplesReady ({}, true, "helix");
    EXPECT_EQ (asked, 0);
    EXPECT_EQ (mc->helixBlendPreset, 4) << "the autosampler's preset, clamped to 1..4";
    mc->handleAutosamplerSamplesReady (notes ({ 48, 60 }), true, "helix");
    EXPECT_EQ (asked, 1);
    ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc); }));
    EXPECT_EQ (mc->samples.size(), 2u);
}

TEST_F (AutosampleGui, HandOverTakesTheScreensHelixPresetAndZoneSmoothingSwitch)
{
    Recorded rec;
    auto mc = makeWindow (rec, true);
    // Each pass pairs a preset with a switch state, 1 with off and 4 with on, so a fixed value in
    // either place would fail one pass. Empty runs are enough, as the preset is taken over without
    // notes.
    for (const int preset : { 1, 4 })
    {
        mc->autosampler->setHelixBlendPreset (preset);
        mc->autosampler->zoneSmoothingToggle.setToggleState (preset == 4, juce::dontSendNotification);
        // makeWindow leaves this seam function alone, so the call goes through the window's own
        // connection to the screen.
        EXPECT_EQ (mc->autosampleSeam.autosamplerZoneSmoothing(), preset == 4);
        mc->handleAutosamplerSamplesReady ({}, true, "helix");
        EXPECT_EQ (mc->helixBlendPreset, preset);
    }
}

TEST_F (AutosampleGui, ASecondHandOverWhileTheFirstResultIsQueuedLandsAfterIt)
{
    Recorded rec;
    auto mc = makeWindow (rec, true);
    mc->handleAutosamplerSamplesReady (notes ({ 40, 41, 42 }, 48000.0, "First"), true, "helix");
    // Let the first job finish and post its result without handling the message.
    for (int i = 0; i < 3000 && ! mc->getBusyMessage().startsWith ("Preparing editor"); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (mc->getBusyMessage().startsWith ("Preparing editor"));
    // The busy text can change shortly before the result is posted; the pause lets the post happen
    // first.
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // The second run's notes wait behind the first's, which exist nowhere else; both land, in turn.
    mc->handleAutosamplerSamplesReady (notes ({ 60, 62 }, 48000.0, "Second"), true, "helix");
    EXPECT_EQ (rec.silenced, 2) << "the Autosampler goes quiet at once for the second run too";
    // The size is part of the condition because the window may look finished between the two runs,
    // with only the first three notes in the list.
    ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc) && mc->samples.size() == 5; }));
    // Leaves time for a surplus batch or a note adopted twice to appear before the counts are
    // checked.
    pumpMessages (100);
    juce::StringArray names;
    for (const auto& s : mc->samples)
        names.add (s.fileName);
    EXPECT_EQ (names.joinIntoString (","), "First_40.wav,First_41.wav,First_42.wav,Second_60.wav,Second_62.wav");
    // Each run's Easy batch covers its own notes, the first run's first.
    ASSERT_EQ (rec.batches.size(), 2u);
    EXPECT_EQ (rec.batches[0], (std::vector<int> { 0, 1, 2 }));
    // Indices count within the joined list, so the second run's two notes are 3 and 4 and not 0
    // and 1.
    EXPECT_EQ (rec.batches[1], (std::vector<int> { 3, 4 }));
    EXPECT_FALSE (mc->isBusy());
    EXPECT_TRUE (mc->cardsViewport.isEnabled());
}

TEST_F (AutosampleGui, AdoptionAppendsResortsAndKeepsTheFocusedNote)
{
    for (const bool userName : { false, true })
    {
        SCOPED_TRACE (userName ? "user name" : "Record");
        Recorded rec;
        auto mc = makeWindow (rec, true);
        mc->samples = notes ({ 60, 72 }, 48000.0, "Old");
        mc->selectedSampleIndex = 1; // Old_72
        mc->nameEditor.setText (userName ? "My Pad" : "Record", false);
        // The new notes are handed over out of order, and their roots fall before and between the
        // old ones, so simply appending them would fail the order check.
        mc->handleAutosamplerSamplesReady (notes ({ 65, 48 }, 48000.0, "New"), true, "helix");
        ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc); }));

        ASSERT_EQ (mc->samples.size(), 4u);
        const juce::StringArray order { mc->samples[0].fileName, mc->samples[1].fileName, mc->samples[2].fileName,
                                        mc->samples[3].fileName };
        EXPECT_EQ (order.joinIntoString (","), "New_48.wav,Old_60.wav,New_65.wav,Old_72.wav");
        // Focus follows the note and not the position: Old_72 moves from index 1 to 3 as New_48
        // and New_65 are sorted in before it.
        EXPECT_EQ (mc->selectedSampleIndex, 3);
        EXPECT_EQ (mc->layerCombo.getNumItems(), 4);
        // The text Record counts as a placeholder and gives way to a name derived from the joined
        // list, while a name typed by the user stays.
        EXPECT_EQ (mc->nameEditor.getText(), userName ? juce::String ("My Pad") : derivePresetBaseName (mc->samples));
        EXPECT_NE (mc->nameEditor.getText(), "Record");
        // The Easy workflow seeds the new notes; the batch Find loop covers exactly them.
        ASSERT_EQ (rec.batches.size(), 1u);
        EXPECT_EQ (rec.batches[0], (std::vector<int> { 0, 2 }));
        // Adoption leaves nothing to undo or redo. Summing the two counts checks both at once, as
        // neither can be negative.
        EXPECT_EQ (mc->undoHistory.undoCount() + mc->undoHistory.redoCount(), 0);
    }
}

TEST_F (AutosampleGui, XrayReferenceLoopIsSpreadByApplyToAllAfterTheCards)
{
    Recorded rec;
    auto mc = makeWindow (rec, false);
    // Outside the Easy workflow an xray run searches one reference note only. The other two get
    // their loops from the delayed Apply to All, which this window just records.
    mc->handleAutosamplerSamplesReady (notes ({ 36, 41, 50 }), true, "xray");
    ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc); }));
    EXPECT_EQ (mc->headerHintLabel.getText(), "Autosampling import complete: 3 sample(s), 1 loop-finds in sustain region.");
    EXPECT_EQ (mc->selectedSampleIndex, 1) << "the reference note is focused";
    EXPECT_TRUE (hasLoop (mc->samples[1]));
    EXPECT_FALSE (hasLoop (mc->samples[0]));
    EXPECT_TRUE (rec.applyToAll.empty()) << "Apply to All waits 150 ms";
    EXPECT_TRUE (rec.batches.empty());

    // Another editor job holds it back in 200 ms steps.
    mc->editorJobRunning = true;
    pumpMessages (500);
    EXPECT_TRUE (rec.applyToAll.empty());
    mc->editorJobRunning = false;
    ASSERT_TRUE (pumpHandoverUntil ([&] { return ! rec.applyToAll.empty(); }, 60));
    // The held-back call arrives once, with the index of the reference note, and the retries leave
    // no extra calls behind.
    EXPECT_EQ (rec.applyToAll, (std::vector<int> { 1 }));
}

TEST_F (AutosampleGui, ExpertHelixDraftsWaitForApplyHelix)
{
    Recorded rec;
    auto mc = makeWindow (rec, false);
    mc->expertMode = true;
    mc->handleAutosamplerSamplesReady (notes ({ 48, 52 }), true, "helix");
    ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc); }));
    EXPECT_EQ (mc->headerHintLabel.getText(),
               "Autosampling import complete: 2 sample(s), use Apply Helix on the card (or tweak the loop) when ready.");
    // The recorded batch does not run here, so these flags show the state in which the import
    // itself leaves the drafts.
    EXPECT_TRUE (mc->awaitingFirstHelixApply);
    for (const auto& s : mc->samples)
        EXPECT_TRUE (s.helixManualPending);
    ASSERT_EQ (rec.batches.size(), 1u) << "no reference: the batch Find loop covers the drafts";
    EXPECT_FALSE (mc->autosampleBatchPending) << "Expert mode keeps no pending batch";
}

TEST_F (AutosampleGui, WindowClosedDuringTheJobJoinsIt)
{
    Recorded rec;
    auto mc = makeWindow (rec, false);
    // Eight notes for two workers make it likely that the job is still running when the window is
    // destroyed on the next line.
    mc->handleAutosamplerSamplesReady (notes ({ 36, 40, 44, 48, 52, 56, 60, 64 }), true, "helix");
    mc.reset();
    // There is no expectation to check. The test passes if the destructor returns and messages
    // still queued for the window do no harm once it is gone.
    pumpMessages (50);
}

TEST_F (AutosampleGui, HandedOverNotesAreSavedAt48k)
{
    Recorded rec;
    auto mc = makeWindow (rec, true);
    // The notes come in at 44.1 kHz, so the 48 kHz found below, in the list and in the saved
    // files, is the work of the import.
    mc->handleAutosamplerSamplesReady (notes ({ 45, 57 }, 44100.0), true, "helix");

    // The busy overlay while the job runs (one overlay tick takes the job's progress), then the
    // editor with the new cards.
    mc->timerCallback();
    auto busy = mc->createComponentSnapshot (mc->getLocalBounds());
    corvanta::test::writeSnapshotImage (busy, "autosample_handover_busy_1400x900");
    ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc); }));
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (*mc), "autosample_handover_done_1400x900");

    ASSERT_EQ (mc->samples.size(), 2u);
    for (const auto& s : mc->samples)
    {
        EXPECT_EQ (s.sampleRate, 48000.0);
        EXPECT_TRUE (hasLoop (s));
    }

    expectSessionWavsAt48k (*mc, "handover", 2);
}

TEST_F (AutosampleGui, TheHiddenScreenRunsNoTimersWhileNothingNeedsThem)
{
    Recorded rec;
    auto mc = makeWindow (rec, true);
    auto& screen = *mc->autosampler;
    // Lets messages left from building the window arrive first, so the check sees the settled
    // state.
    pumpMessages (30);
    {
        SCOPED_TRACE ("start screen");
        expectScreenTimers (screen, 0, false);
    }
    mc->openAutosampler();
    pumpMessages (30);
    {
        SCOPED_TRACE ("screen shown, nothing running");
        expectScreenTimers (screen, AutosamplerComponent::slowTimerIntervalMs, false);
    }
    // Work on the shown screen runs the supervision and the progress bar at full rate; its end
    // lets both rest again, with the bar showing the last value.
    screen.calibrationRunning = true;
    screen.applyBusyLock();
    {
        SCOPED_TRACE ("calibration on the shown screen");
        expectScreenTimers (screen, AutosamplerComponent::fullTimerIntervalMs, true);
    }
    screen.calibrationRunning = false;
    // Nothing is called to announce the end of the work. The running timer has to notice the
    // cleared flag on a later tick and slow itself down, hence the pumping.
    ASSERT_TRUE (pumpHandoverUntil ([&] { return screen.getTimerInterval() == AutosamplerComponent::slowTimerIntervalMs; }, 50));
    {
        SCOPED_TRACE ("shown screen after the calibration");
        expectScreenTimers (screen, AutosamplerComponent::slowTimerIntervalMs, false);
    }
    mc->closeAutosampler();
    pumpMessages (30);
    {
        SCOPED_TRACE ("screen closed again");
        expectScreenTimers (screen, 0, false);
    }

    // A hand-over fills the editor; the idle editor leaves the hidden screen asleep.
    mc->handleAutosamplerSamplesReady (notes ({ 48, 60 }), true, "xray");
    ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc); }));
    pumpMessages (30);
    ASSERT_FALSE (mc->autosamplerShown);
    ASSERT_EQ (mc->cards.size(), 2u);
    {
        SCOPED_TRACE ("editor with cards");
        expectScreenTimers (screen, 0, false);
        // Nothing else of the idle editor polls: the busy overlay, the card build's steps and
        // the cards' playheads are all at rest.
        EXPECT_FALSE (mc->isTimerRunning());
        EXPECT_FALSE (mc->cardBuildSteps.isStepPending());
        EXPECT_FALSE (mc->loopJobDisplayTimer.isTimerRunning());
        for (auto& card : mc->cards)
            EXPECT_FALSE (card->isTimerRunning());
    }

    // Work on the hidden screen wakes its supervision at full rate until the work ends.
    screen.calibrationRunning = true;
    // No calibration really runs: the flag and this call stand for one, and the call is what
    // starts the sleeping timer.
    screen.applyBusyLock();
    {
        SCOPED_TRACE ("calibration on the hidden screen");
        // The supervision runs at full rate, but the progress bar stays at rest because nobody can
        // see it.
        expectScreenTimers (screen, AutosamplerComponent::fullTimerIntervalMs, false);
    }
    screen.calibrationRunning = false;
    // On the shown screen the timer falls back to the slow rate after work; on the hidden one it
    // stops altogether.
    ASSERT_TRUE (pumpHandoverUntil ([&] { return ! screen.isTimerRunning(); }, 50));
}

TEST_F (AutosampleGui, MessagesPostedBeforeTheHandOverLeaveTheHiddenScreensPreviewSilent)
{
    // Each arrives after a render's hand-over though it was posted before it (or on a machine
    // busy enough, lands only then).
    struct Case
    {
        const char* what;
        std::function<void (MainComponent&, AutosamplerComponent&)> deliver;
    };
    // Each entry calls directly what the late message would call, so the order is fixed and does
    // not depend on thread timing. The first entry also restores the flags to what they were when
    // its message was posted.
    const Case cases[] = {
        { "the editor's output lands",
          [] (MainComponent& mc, AutosamplerComponent& screen) {
              mc.autosamplerDevicesWaiting = true;
              screen.realtimeDevicesStarted = false;
              mc.openAutosamplerDevicesIfWaiting();
          } },
        { "the job's end gives the render's device back",
          [] (MainComponent&, AutosamplerComponent& screen) { screen.engine->restoreDeviceAfterOfflineRender(); } },
        { "a switch back to the plugin source attaches its preview",
          [] (MainComponent&, AutosamplerComponent& screen) { screen.completePluginSourceSwitchDeferredAttachPreview(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Recorded rec;
        auto mc = makeWindow (rec, true);
        auto& screen = *mc->autosampler;
        // makeWindow has replaced the silencing with a counter. Here the preview must really be
        // detached, so the screen's own function is put in.
        mc->autosampleSeam.silenceAutosampler = [&screen] { screen.silenceForHandOff(); };
        mc->openAutosampler();
        // The devices are not opened within openAutosampler but by a later message; without this
        // wait the next check could look too early.
        ASSERT_TRUE (pumpHandoverUntil ([&] { return ! mc->autosamplerDevicesWaiting; }));
        ASSERT_TRUE (screen.previewOutput->audioCallbackAttached) << "the shown screen previews";

        // The render takes the device, then hands its notes over.
        screen.engine->prepareDeviceForOfflineRender();
        mc->handleAutosamplerSamplesReady (notes ({ 48, 60 }), true, "xray");
        ASSERT_TRUE (pumpHandoverUntil ([&] { return finished (*mc); }));
        ASSERT_FALSE (mc->autosamplerShown);
        // Confirms the silent starting point. Otherwise a preview that had never been detached
        // would be blamed on the late message.
        ASSERT_FALSE (screen.previewOutput->audioCallbackAttached);

        c.deliver (*mc, screen);
        // A delivered call may post further messages, and one of those could attach the preview,
        // so they are handled before the check.
        pumpMessages (30);
        EXPECT_FALSE (screen.previewOutput->audioCallbackAttached) << "the hidden screen stays silent";
        EXPECT_FALSE (screen.audioCallbackAttached);

        // The hidden screen must refuse only while it is hidden. Showing it again has to attach
        // both callbacks, or the preview would be lost for good after a hand-over.
        mc->openAutosampler();
        pumpMessages (30);
        EXPECT_TRUE (screen.previewOutput->audioCallbackAttached) << "the screen shown again previews";
        EXPECT_TRUE (screen.audioCallbackAttached);
    }
}

TEST_F (AutosampleGui, AScreenJobOverTheTestSineBecomesOneLoopedCardPerNote)
{
    // Built without makeWindow, so the follow-up work is not replaced: the batch Find loop and the
    // silencing really happen in this test.
    auto mc = std::make_unique<MainComponent>();
    mc->setSize (1400, 900);
    mc->autosampleImportWorkerCount = 2;
    mc->openAutosampler();
    auto& screen = *mc->autosampler;

    // The CLAP test sine in layer 1, rendered at 44.1 kHz: the editor takes the notes at 48 kHz.
    CorvantaClapPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::String (CORVANTA_CLAP_FIXTURE_DIR) + "/CorvantaTestSine.clap");
    ASSERT_FALSE (types.isEmpty());
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    screen.pluginLayers->applyLoadedPluginInstance (std::move (instance), *types[0], *types[0], {});
    ASSERT_NE (screen.pluginLayers->pluginInstance, nullptr);
    // Matches the rate the instance was created with, so the run renders at 44.1 kHz.
    screen.pluginLayers->currentSampleRate = 44100.0;
    screen.previewOutput->attachCallback();

    // 48 to 60 in steps of 6 gives the roots 48, 54 and 60, the three cards expected below.
    // Synchronous notifications make the screen take the values before Start is pressed.
    screen.noteRangeSlider.setMinAndMaxValues (48.0, 60.0, juce::sendNotificationSync);
    screen.noteSpacingCombo.setSelectedId (6, juce::sendNotificationSync);
    screen.sustainSlider.setValue (1.5, juce::sendNotificationSync);
    screen.nameEditor.setText ("Sine", false);
    screen.separatorCombo.setSelectedId (2, juce::dontSendNotification);
    screen.suffixCombo.setSelectedId (2, juce::dontSendNotification);

    // What the engine hands over, seen on its way to the main window.
    std::vector<double> renderedRates;
    // The window's own handler is copied before it is replaced. The wrapper notes the rates first
    // and then moves the notes on, since they are no longer available after the move.
    auto handOver = screen.onSamplesReady;
    screen.onSamplesReady = [&] (std::vector<SampleModel> s, bool loopMode, juce::String algorithm)
    {
        for (const auto& note : s)
            renderedRates.push_back (note.sampleRate);
        handOver (std::move (s), loopMode, std::move (algorithm));
    };

    // JUCE delivers this click as a message, so the run starts only once the pumping below begins.
    screen.startButton.triggerClick();
    // The batch Find loop after the hand-over may already have run and replaced the import's
    // completion text by its own between two looks.
    ASSERT_TRUE (pumpHandoverUntil ([&] {
        return mc->samples.size() == 3
               && (finished (*mc) || (! mc->isBusy() && mc->headerHintLabel.getText().startsWith ("Find loop (Batch): complete")));
    }, 12000)) << mc->headerHintLabel.getText();
    // The import being complete is not enough. The batch search still changes loops after it, so
    // the snapshot and the saved session wait until the batch, the loop jobs and the window are
    // idle.
    ASSERT_TRUE (pumpHandoverUntil ([&] { return ! mc->loopJobs.batchFindActive && ! mc->loopJobs.isRunning() && ! mc->isBusy(); }, 12000));
    // One rate per note, as rendered. The 48000 checked on the cards later therefore comes from
    // the import and not from the run.
    EXPECT_EQ (renderedRates, (std::vector<double> { 44100.0, 44100.0, 44100.0 }));
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (*mc), "autosample_handover_sine_1400x900");

    EXPECT_FALSE (mc->autosamplerShown) << "the editor replaces the screen";
    EXPECT_FALSE (screen.previewOutput->audioCallbackAttached) << "the hand-over silenced the screen";
    {
        // The hidden screen only watches its loaded plugin, slowly; without it, not at all.
        SCOPED_TRACE ("hidden screen after the hand-over");
        // Unlike the hidden screens in the timer test, this one still holds a plugin, so its timer
        // goes on at the slow rate.
        expectScreenTimers (screen, AutosamplerComponent::slowTimerIntervalMs, false);
    }
    ASSERT_EQ (mc->cards.size(), 3u);
    const int roots[] = { 48, 54, 60 };
    for (size_t i = 0; i < mc->samples.size(); ++i)
    {
        const auto& s = mc->samples[i];
        SCOPED_TRACE (s.fileName.toStdString());
        EXPECT_EQ (s.fileName, "Sine_" + juce::String (roots[i]) + ".wav");
        EXPECT_EQ (s.rootNote, roots[i]);
        EXPECT_EQ (s.sampleRate, 48000.0);
        EXPECT_TRUE (hasLoop (s));
        // Converting from 44.1 to 48 kHz changes both the length and the loop points; the loop
        // must still end within the converted note.
        EXPECT_LE (s.loopEnd, s.length);
    }

    expectSessionWavsAt48k (*mc, "sine", 3);

    // Removes the last reason for the hidden screen's timer. As after a calibration, the timer
    // stops itself on a later tick, so the test pumps for it.
    screen.pluginLayers->unloadPlugin();
    EXPECT_TRUE (pumpHandoverUntil ([&] { return ! screen.isTimerRunning(); }, 100)) << "the plugin's watch ends with the plugin";
    EXPECT_FALSE (timerOf (screen.progressBar).isTimerRunning());
}
