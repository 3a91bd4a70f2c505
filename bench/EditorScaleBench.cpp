// The editor at instrument scale, in the main window (run under a display: xvfb-run).
//
// BM_EditorAction/<action>/88x10s/48000[/busy]: 88 notes of 10 s, stereo 48 kHz, looped as X-ray
// leaves them, "Release tail" on, every card built, the window shown on the display (a window that
// is not shown skips the window system's work: moving a child of a shown window asks the X server
// whether the window is minimised). Each run is one user action on the message thread (the call
// the window makes), ten runs, from the key or click until the screen has settled: everything the
// action posted has run (card builds, loop jobs) and every loop preview it asked for has been
// rendered and has landed on its card. Counters:
//   median_ms, worst_ms            wall time of the action's own call;
//   action_cpu_median_ms, action_cpu_worst_ms
//                                  the message thread's CPU time in that call (the figure a loaded
//                                  machine does not inflate);
//   settled_median_ms, settled_worst_ms
//                                  wall time from the call to the settled screen;
//   worst_turn_ms, worst_turn_cpu_ms
//                                  the longest message-loop turn of the whole road (the call itself
//                                  included), wall and message-thread CPU: how long the window
//                                  answers nothing;
//   worst_turn_seen_cpu_ms         the most message-thread CPU time of any turn, less what the
//                                  thread was not seen running: on a virtual machine the host can
//                                  hold a core for tens of ms, and the guest charges that time to
//                                  the thread that held it (see UnseenCpu);
//   worst_turn_pace, pace_median   how fast the machine ran then: the CPU time a fixed piece of work
//                                  (memory arithmetic and the message queue's system calls) took on
//                                  the message thread right after the turn with the most CPU, and
//                                  after each run, over the least it has taken in this process
//                                  (1 = as fast as this machine goes; a shared machine has minutes
//                                  in which every call costs several times its CPU); 0 when no turn
//                                  took more than 5 ms.
// What the window keeps between changes stays (each card's shown state), but the judgements the
// editor shares between cards and loop jobs are forgotten before every run, so no run profits from
// an earlier one. State alternates between runs so every run is a change. /busy runs the same
// actions while the program's own batch (X-ray searches of the set's notes on
// CORVANTA_BENCH_BUSY_THREADS threads, default one per core) keeps the cores busy.
// BatchStart starts a batch Find loop over every note on the loops the import left (the set is
// loaded again before each run): its turns are the batch's. NewSession and Home release the 88
// cards (Home as its question's "Back to start" does); DropDuringCardBuild drops a file while an
// import of the 88 notes is still building its cards; ApplyToAll runs Apply to all from the
// focused note over the 88 (its worst turn is the figure).
//
// BM_EditorInput/<action>/88x10s/48000[/busy][/paused]: the same set, each action made as the user
// makes it: the key or click sent through the X server to the shown window (ScreenRoad.h), timed
// to the last change of the window's pixels, ten runs (five /paused). Undo and Redo (Ctrl+Z and
// Ctrl+Shift+Z after an edit taken as the card's nudge buttons take it; Redo undoes the edit at
// once, before its render lands, RedoAfterRenderShown once it has shown), HandleDrag (the focused
// card's end marker dragged 24 pixels in three moves and let go), EasyExpert (the header's two
// buttons in turn), CardSnapshot (a click on one of the focused card's two stored loop snapshots).
// /paused leaves the window alone for 3.5 s before each input, as a user does between actions.
// Counters: settled_median_ms, settled_worst_ms (input to last pixel change), worst_turn_ms,
// worst_turn_cpu_ms, worst_turn_seen_cpu_ms and worst_turn_pace (as above), runs_without_change
// and runs_never_quiet (should be 0). CORVANTA_BENCH_PIXEL_LOG=1 prints when and where each run's
// pixels changed, CORVANTA_BENCH_TURN_LOG=1 every turn over 2 ms.
//
// BM_EditorRepaint/88x10s/48000: the whole window painted again with the set shown (the window's
// paint as an expose asks for it): wall and message-thread CPU per paint.
//
// BM_EditorMemory/88x10s/48000: the window's resident growth for that set against the decoded
// audio (rss_over_decoded; the goal is at most 1.5), what the loop previews hold, and the same once
// every card has rendered its preview (as playing every key does).
//
// BM_WindowImport/3s/48000/notes:n/workers:w: a folder of n generated 3 s notes dropped on a
// fresh window, "Find New Loop" with X-ray, until the import, the card builds and the batch Find
// loop after it are done; w threads for the analysis and for the batch's searches (the two
// preview workers come on top): notes_per_s end to end and peak_rss_mb.

#include "BenchNotes.h"
#include "BenchProcStatus.h"
#include "BenchTurns.h"
#include "base/Settings.h"
#include "editor/LoopEdits.h"
#include "editor/SeamScore.h"
#include "editor/WaveformPictures.h"
#include "mainwindow/MainComponent.h"

#include <benchmark/benchmark.h>

#include "ScreenRoad.h" // Xlib last: its macros end with it

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace
{
using namespace benchtools;

double decodedMb (const std::vector<SampleModel>& samples)
{
    double mb = 0.0;
    for (const auto& s : samples)
        mb += double (s.audio.getNumChannels()) * s.audio.getNumSamples() * sizeof (float) / 1048576.0;
    return mb;
}

/** `set` with audio of its own: copies of a set share its buffers, so letting them go would never
    cost what freeing a user's 88 notes costs, and nothing the window keeps per buffer would ever
    see one freed. */
std::vector<SampleModel> owningCopyOf (const std::vector<SampleModel>& set)
{
    auto copy = set;
    for (auto& s : copy)
        s.audio = juce::AudioBuffer<float> (s.audio.get());
    return copy;
}

struct EditorFixture
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile dataFolder;
    std::unique_ptr<ScopedUserDataFolderForTesting> scopedFolder;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<ShownWindow> window;
    std::vector<SampleModel> set;
    double rssBeforeMb = 0.0, rssAfterMb = 0.0;

    EditorFixture()
    {
        // The machine's fastest pace is taken before the window loads anything.
        MachinePace::get();
        dataFolder.getFile().createDirectory();
        scopedFolder = std::make_unique<ScopedUserDataFolderForTesting> (dataFolder.getFile());
        mc = std::make_unique<MainComponent>();
        window = std::make_unique<ShownWindow> (*mc);
        mc->expertMode = true;
        // Its audio devices open before anything is measured (a JACK client's shared memory
        // belongs to the start screen, the Autosampler's opening turn to no action).
        pumpUntilAudioDevicesLanded (*mc);
        set = instrument (88, 10.0);
        // The fixture's own set is made before the window's growth is measured; the window gets
        // copies that own their audio, as an import or an opened session hands them over.
        rssBeforeMb = corvanta::bench::procStatusKb ("VmRSS") / 1024.0;
        mc->applyLoadedSession (owningCopyOf (set), juce::var());
        pumpUntilIdle (*mc);
        mc->selectSample (40);
        // Every card's preview rendered and landed: the window as it then stays.
        mc->previewRenderer.waitUntilIdle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        rssAfterMb = corvanta::bench::procStatusKb ("VmRSS") / 1024.0;
    }

    ~EditorFixture()
    {
        window.reset();
        mc.reset();
        scopedFolder.reset();
        dataFolder.getFile().deleteRecursively();
    }

    static EditorFixture& get()
    {
        static EditorFixture fixture;
        return fixture;
    }
};

/** CORVANTA_BENCH_KEEP_PICTURES=1: cards rebuilt over the same audio take the pictures the cards
    before them left (a session of the same set, an undo that rebuilds the column); by default each
    run draws its first pictures anew, as a session or an import of new audio does. */
bool keepHandedDownPictures()
{
    const char* keep = std::getenv ("CORVANTA_BENCH_KEEP_PICTURES");
    return keep != nullptr && std::atoi (keep) != 0;
}

/** Times `action (run)` with the turns it posts until the screen settles; see the top of the file.
    `before` runs first, untimed; with `settleBefore` what it posted runs to its end before the
    action. With `busy` the program's batch runs beside it. */
void timeAction (benchmark::State& state, const std::function<void (MainComponent&, int run)>& action,
                 const std::function<void (MainComponent&, int run)>& before = {}, bool settleBefore = true, bool busy = false)
{
    auto& fixture = EditorFixture::get();
    auto& mc = *fixture.mc;
    std::unique_ptr<BusyBatch> batch;
    if (busy)
        batch = std::make_unique<BusyBatch> (fixture.set, BusyBatch::threadCount());
    std::vector<double> ms, cpuMs, settledMs, pace;
    LongestTurn worstTurn;
    const UnseenCpu unseen;
    int run = 0;
    for (auto _ : state)
    {
        if (before)
            before (mc, run);
        if (settleBefore)
            pumpUntilIdle (mc);
        corvanta::forgetPlayedSeamJudgements();
        corvanta::forgetWaveformColumns();
        if (! keepHandedDownPictures())
            WaveformComponent::forgetHandedDownPictures();
        const auto start = Clock::now();
        const TurnTimer timer;
        action (mc, run);
        const auto call = timer.finish ("call");
        ms.push_back (call.wallMs);
        cpuMs.push_back (call.cpuMs);
        worstTurn.add (call, worstTurn.wantsPaceAfter (call.cpuMs) ? MachinePace::get().now() : 0.0);
        state.SetIterationTime (call.wallMs / 1000.0);
        const auto followUp = pumpUntilIdle (mc);
        settledMs.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        worstTurn.add (followUp);
        pace.push_back (MachinePace::get().now());
        ++run;
    }
    batch.reset();
    state.counters["median_ms"] = median (ms);
    state.counters["worst_ms"] = worst (ms);
    state.counters["action_cpu_median_ms"] = median (cpuMs);
    state.counters["action_cpu_worst_ms"] = worst (cpuMs);
    countSettledRoads (state, settledMs, worstTurn);
    state.counters["worst_turn_pace"] = worstTurn.paceAtWorst;
    state.counters["pace_median"] = median (pace);
}

/** The set as an opened session or an import hands it to the window: audio only the window holds. */
std::vector<SampleModel> setOwningItsAudio()
{
    return owningCopyOf (EditorFixture::get().set);
}

/** The set as the fixture loads it: every card built and its preview landed, note 40 focused. */
void loadTheSet (MainComponent& mc)
{
    mc.applyLoadedSession (setOwningItsAudio(), juce::var());
    pumpUntilIdle (mc);
    mc.selectSample (40);
}

/** What the session reader handed over for the next SessionLoad run. */
std::vector<SampleModel>& readSession()
{
    static std::vector<SampleModel> set;
    return set;
}

std::vector<int> everySample (const MainComponent& mc)
{
    std::vector<int> all ((size_t) mc.samples.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = (int) i;
    return all;
}

/** One file dropped on the window while it builds the cards of the import before. */
const juce::File& droppedNote()
{
    static const struct Holder
    {
        juce::File folder, note;
        Holder()
        {
            folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("corvanta-bench-dropped-note", "", false);
            folder.createDirectory();
            note = folder.getChildFile ("Dropped_C3.wav");
            juce::AudioBuffer<float> audio = noteAudio (48, 1.0);
            juce::WavAudioFormat wav;
            auto* stream = new juce::FileOutputStream (note);
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
        ~Holder() { folder.deleteRecursively(); }
    } holder;
    return holder.note;
}

/** The analysed set handed to the import's finish, as its job posts it (loops kept). */
ImportAnalysisResult analysedSet()
{
    ImportAnalysisResult result;
    result.samples = EditorFixture::get().set;
    result.processedCount = (int) result.samples.size();
    result.mode = 0;
    result.algorithm = corvanta::FindLoopOptions::Algorithm::Xray;
    return result;
}

/** Closes the import-mode dialog a drop opened, as its Cancel does. */
void cancelImportDialog (MainComponent& mc)
{
    if (auto* window = mc.importDialog.getComponent())
        if (auto* dialog = dynamic_cast<ImportModeDialogComponent*> (window->getContentComponent()))
            dialog->cancelButton.triggerClick();
    pumpUntilIdle (mc);
}

struct EditorAction
{
    const char* name;
    std::function<void (MainComponent&, int run)> action;
    std::function<void (MainComponent&, int run)> before;
    bool settleBefore = true;
    int iterations = 10;
    /** Puts the fixture back as the other cases expect it, after the last run. */
    bool reloadAfter = false;
    bool alsoBusy = true;
};

std::vector<EditorAction> editorActions()
{
    return {
        { "FocusChange", [] (MainComponent& mc, int run) { mc.selectSample (run % 2 == 0 ? 20 : 60); } },
        { "LoopNudge",
          [] (MainComponent& mc, int run) {
              const int d = run % 2 == 0 ? 48 : -48;
              mc.nudgeSelectedLoop (d, d);
          } },
        // A drag of the loop end: the first step keeps the undo state, three steps move the end,
        // the release refreshes the card.
        { "HandleDrag",
          [] (MainComponent& mc, int run) {
              auto& s = mc.samples[(size_t) mc.selectedSampleIndex];
              mc.onFocusedWaveformLoopDragStarted();
              for (int step = 0; step < 3; ++step)
              {
                  s.loopEnd += run % 2 == 0 ? 100 : -100;
                  mc.onFocusedWaveformLoopDragged();
              }
              mc.onFocusedWaveformLoopDragEnded();
          } },
        { "HeaderAlgorithmClick", [] (MainComponent& mc, int run) { mc.selectLoopCreatorAlgorithm (run % 2 == 0 ? 2 : 1); } },
        { "CrossfadeSlider",
          [] (MainComponent& mc, int run) { mc.crossfadeSlider.setValue (run % 2 == 0 ? 40.0 : 60.0, juce::sendNotificationSync); } },
        { "ReleaseTailToggle",
          [] (MainComponent& mc, int) {
              mc.releaseTailToggle.setToggleState (! mc.releaseTailToggle.getToggleState(), juce::dontSendNotification);
              mc.releaseTailToggle.onClick();
          } },
        // One edit to undo and redo, taken as the card's nudge buttons take it.
        { "UndoRedo", [] (MainComponent& mc, int run) { run % 2 == 0 ? mc.undo() : mc.redo(); },
          [] (MainComponent& mc, int run) {
              if (run == 0)
              {
                  mc.pushUndoSnapshot();
                  mc.nudgeSelectedLoop (24, 24);
              }
          } },
        // The header's Easy and Expert buttons in turn; ten runs end where they started, in Expert.
        { "EasyExpertSwitch", [] (MainComponent& mc, int run) { run % 2 == 0 ? mc.switchToEasyMode() : mc.switchToExpertMode(); } },
        // The same with the focused card in view, as after a click on it: the cards around it
        // keep their pictures through the switch and the view follows it.
        { "EasyExpertSwitchFocusInView", [] (MainComponent& mc, int run) { run % 2 == 0 ? mc.switchToEasyMode() : mc.switchToExpertMode(); },
          [] (MainComponent& mc, int run) {
              if (run != 0)
                  return;
              if (mc.selectedSampleIndex < 0 || mc.selectedSampleIndex >= (int) mc.cards.size())
                  mc.selectSample (40);
              mc.cardsViewport.setViewPosition (0, mc.cards[(size_t) mc.selectedSampleIndex]->getY() - 40);
          } },
        // A batch Find loop over every note as an import starts it, on the loops the import left:
        // the start's own turn, then the batch runs to its end in the turns that follow.
        { "BatchStart",
          [] (MainComponent& mc, int) { mc.loopJobs.startSequentialPostBatchFindLoopForSampleIndices (everySample (mc), 40); },
          [] (MainComponent& mc, int) { loadTheSet (mc); }, true, 3, true, false },
        // Undo while a batch over every note searches ahead on its workers.
        { "UndoDuringBatch", [] (MainComponent& mc, int) { mc.undo(); },
          [] (MainComponent& mc, int) {
              pumpUntilIdle (mc);
              mc.loopJobs.startSequentialPostBatchFindLoopForSampleIndices (everySample (mc), 40);
              for (int i = 0; i < 20; ++i)
                  juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
          },
          false, 3, false, false },
        // The set read again over the one shown: the notes shown before are let go.
        { "SessionLoad",
          [] (MainComponent& mc, int) {
              mc.applyLoadedSession (std::move (readSession()), juce::var());
              mc.selectSample (40);
          },
          [] (MainComponent&, int) { readSession() = setOwningItsAudio(); } },
        // The analysed notes (loops kept) entering an emptied editor.
        { "ImportFinish",
          [] (MainComponent& mc, int) {
              auto result = analysedSet();
              mc.importJobRunning = true;
              mc.finishImportAnalysis (result);
          },
          [] (MainComponent& mc, int) {
              mc.startNewSession();
              mc.importCancelRequested = false;
          },
          true, 10, true },
        // The header's New Session with the 88 cards on screen.
        { "NewSession", [] (MainComponent& mc, int) { mc.startNewSession(); }, [] (MainComponent& mc, int) { loadTheSet (mc); },
          true, 10, true },
        // Home, answered "Back to start".
        { "Home", [] (MainComponent& mc, int) { mc.returnToStartScreen(); }, [] (MainComponent& mc, int) { loadTheSet (mc); }, true,
          10, true },
        // A file dropped while an import of the 88 notes builds its cards: the drop settles that
        // import, then reads the file and asks how to import it.
        { "DropDuringCardBuild", [] (MainComponent& mc, int) { mc.filesDropped ({ droppedNote().getFullPathName() }, 10, 10); },
          [] (MainComponent& mc, int) {
              cancelImportDialog (mc);
              mc.startNewSession();
              mc.importCancelRequested = false;
              auto result = analysedSet();
              mc.importJobRunning = true;
              mc.finishImportAnalysis (result);
              for (int i = 0; i < 100000 && mc.cards.size() < 8; ++i)
                  juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
          },
          false, 5, true },
        // Apply to all from the focused note over the 88: the job's turns on the message thread.
        { "ApplyToAll",
          [] (MainComponent& mc, int) { mc.loopJobs.applySelectedToAll (40, corvanta::ApplyToAllRegionPolicy::UseFocusedSample); },
          [] (MainComponent& mc, int) { loadTheSet (mc); }, true, 2, true, false },
    };
}

const bool editorActionsRegistered = [] {
    for (const bool busy : { false, true })
        for (const auto& a : editorActions())
        {
            if (busy && ! a.alsoBusy)
                continue;
            const auto name = std::string ("BM_EditorAction/") + a.name + "/88x10s/48000" + (busy ? "/busy" : "");
            benchmark::RegisterBenchmark (name.c_str(),
                                          [a, busy] (benchmark::State& state) {
                                              timeAction (state, a.action, a.before, a.settleBefore, busy);
                                              if (a.reloadAfter)
                                              {
                                                  auto& mc = *EditorFixture::get().mc;
                                                  cancelImportDialog (mc);
                                                  loadTheSet (mc);
                                              }
                                          })
                ->UseManualTime()
                ->Iterations (a.iterations)
                ->Unit (benchmark::kMillisecond);
        }
    return true;
}();

//==================================================================================================
// The same actions as the user makes them: the key or the click sent through the X server to the
// shown window, timed to the last change of its pixels (ScreenRoad.h).

struct InputAction
{
    const char* name;
    /** Untimed: brings the window into the state the input changes. */
    std::function<void (MainComponent&, int run)> before;
    /** Untimed: where the pointer rests before the input (its hover drawing lands first). */
    std::function<juce::Point<int> (MainComponent&, int run)> aim;
    /** The user's key or click (the pointer is where `aim` put it). */
    std::function<void (MainComponent&, UserInput&, int run)> input;
};

/** A point of the window where the pointer changes nothing: the margin left of the cards. */
juce::Point<int> restingPoint (MainComponent& mc)
{
    const auto view = mc.cardsViewport.getScreenBounds();
    return { view.getX() + 3, view.getCentreY() };
}

/** Note 40 focused, its card at the top of the view. */
SampleCardComponent& focusedCardInView (MainComponent& mc)
{
    if (mc.selectedSampleIndex != 40)
        mc.selectSample (40);
    auto& card = *mc.cards[40];
    if (mc.cardsViewport.getViewPositionY() != card.getY() - 20)
        mc.cardsViewport.setViewPosition (0, card.getY() - 20);
    return card;
}

/** One edit the undo history holds, as the card's nudge buttons make it. */
void editOnce (MainComponent& mc, int run)
{
    focusedCardInView (mc);
    const int d = run % 2 == 0 ? 24 : -24;
    mc.pushUndoSnapshot();
    mc.nudgeSelectedLoop (d, d);
}

std::vector<InputAction> inputActions()
{
    const auto keysAim = [] (MainComponent& mc, int) { return restingPoint (mc); };
    return {
        { "Undo", [] (MainComponent& mc, int run) { editOnce (mc, run); }, keysAim,
          [] (MainComponent&, UserInput& in, int) { in.key (XK_z, true); } },
        { "Redo",
          [] (MainComponent& mc, int run) {
              editOnce (mc, run);
              mc.undo();
          },
          keysAim, [] (MainComponent&, UserInput& in, int) { in.key (XK_z, true, true); } },
        // The same redo after the edit's render had landed and shown before the undo.
        { "RedoAfterRenderShown",
          [] (MainComponent& mc, int run) {
              editOnce (mc, run);
              pumpUntilIdle (mc);
              mc.undo();
          },
          keysAim, [] (MainComponent&, UserInput& in, int) { in.key (XK_z, true, true); } },
        // The end marker of the focused card dragged by 24 pixels in three moves, then let go.
        { "HandleDrag", [] (MainComponent& mc, int) { focusedCardInView (mc); },
          [] (MainComponent& mc, int) {
              auto& wave = focusedCardInView (mc).waveform;
              const auto& s = mc.samples[40];
              return wave.getScreenPosition()
                     + juce::Point<int> (juce::roundToInt (wave.sampleToX ((double) s.loopEnd)), wave.getWaveformArea().getCentreY());
          },
          [] (MainComponent&, UserInput& in, int run) {
              const int step = run % 2 == 0 ? 8 : -8;
              const auto from = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
              in.press();
              for (int i = 1; i <= 3; ++i)
                  in.moveTo (from + juce::Point<int> (step * i, 0));
              in.release();
          } },
        // The header's Easy and Expert buttons in turn; ten runs end in Expert, where they started.
        { "EasyExpert", [] (MainComponent& mc, int) { focusedCardInView (mc); },
          [] (MainComponent& mc, int run) {
              return (run % 2 == 0 ? mc.easyButton : mc.expertButton).getScreenBounds().getCentre();
          },
          [] (MainComponent&, UserInput& in, int) { in.click(); } },
        // A click on one of the focused card's two stored loop snapshots, each run the other one.
        { "CardSnapshot",
          [] (MainComponent& mc, int run) {
              auto& card = focusedCardInView (mc);
              if (run != 0)
                  return;
              auto& s = mc.samples[40];
              for (int slot = 0; slot < 2; ++slot)
              {
                  auto snap = loopSnapshotOf (s);
                  snap.loopStart = s.loopStart + 480 * (slot + 1);
                  snap.loopEnd = s.loopEnd - 480 * (slot + 1);
                  s.loopSnapshots[(size_t) slot] = snap;
              }
              card.refreshFromModel();
          },
          [] (MainComponent& mc, int run) {
              return focusedCardInView (mc).snapshotButtons[(size_t) (run % 2)].getScreenBounds().getCentre();
          },
          [] (MainComponent&, UserInput& in, int) { in.click(); } },
    };
}

/** `paused`: the window is left alone for 3.5 s before each input, as a user who looks at the
    screen before the next action leaves it (longer than JUCE keeps a window's paint image unused). */
void timeInput (benchmark::State& state, const InputAction& action, bool busy, bool paused)
{
    auto& fixture = EditorFixture::get();
    auto& mc = *fixture.mc;
    UserInput input;
    PixelWatch watch (nativeWindowOf (*fixture.window));
    if (! screenWorks (state, input, watch))
        return;
    input.focus (nativeWindowOf (*fixture.window));
    mc.grabKeyboardFocus();
    std::unique_ptr<BusyBatch> batch;
    if (busy)
        batch = std::make_unique<BusyBatch> (fixture.set, BusyBatch::threadCount());
    std::vector<double> settledMs;
    LongestTurn worstTurn;
    const UnseenCpu unseen;
    int run = 0, unchanged = 0, unquiet = 0;
    for (auto _ : state)
    {
        action.before (mc, run);
        pumpUntilIdle (mc);
        corvanta::forgetPlayedSeamJudgements();
        corvanta::forgetWaveformColumns();
        if (! keepHandedDownPictures())
            WaveformComponent::forgetHandedDownPictures();
        input.moveTo (action.aim (mc, run));
        waitForQuietScreen (mc, watch);
        if (paused)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (3500);
        const auto road = timeScreenRoad (mc, watch, [&] { action.input (mc, input, run); });
        unchanged += road.settledMs < 0.0 ? 1 : 0;
        unquiet += road.quietened ? 0 : 1;
        settledMs.push_back (std::max (0.0, road.settledMs));
        worstTurn.add (road.worstTurn);
        state.SetIterationTime (std::max (0.0, road.settledMs) / 1000.0);
        ++run;
    }
    batch.reset();
    input.moveTo (restingPoint (mc));
    countSettledRoads (state, settledMs, worstTurn);
    state.counters["worst_turn_pace"] = worstTurn.paceAtWorst;
    state.counters["runs_without_change"] = unchanged;
    state.counters["runs_never_quiet"] = unquiet;
}

const bool inputActionsRegistered = [] {
    for (const bool paused : { false, true })
        for (const bool busy : { false, true })
            for (const auto& a : inputActions())
            {
                const auto name = std::string ("BM_EditorInput/") + a.name + "/88x10s/48000" + (busy ? "/busy" : "") + (paused ? "/paused" : "");
                benchmark::RegisterBenchmark (name.c_str(), [a, busy, paused] (benchmark::State& state) { timeInput (state, a, busy, paused); })
                    ->UseManualTime()
                    ->Iterations (paused ? 5 : 10)
                    ->Unit (benchmark::kMillisecond);
            }
    return true;
}();

/** The whole shown editor painted again into an image of the window's size, as an expose or a
    full repaint of the window with nothing changed paints it (what each card keeps stays):
    wall and message-thread CPU per paint. */
void BM_EditorRepaint (benchmark::State& state)
{
    auto& f = EditorFixture::get();
    auto& mc = *f.mc;
    juce::Image image (juce::Image::ARGB, mc.getWidth(), mc.getHeight(), true);
    std::vector<double> cpu;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        {
            juce::Graphics g (image);
            mc.paintEntireComponent (g, true);
        }
        cpu.push_back (threadCpuMs() - cpuStart);
        state.SetIterationTime (std::chrono::duration<double> (Clock::now() - start).count());
    }
    state.counters["cpu_median_ms"] = median (cpu);
    state.counters["cpu_worst_ms"] = worst (cpu);
}

void BM_EditorMemory (benchmark::State& state)
{
    auto& f = EditorFixture::get();
    for (auto _ : state)
        benchmark::DoNotOptimize (f.mc->samples.data());
    const double decoded = decodedMb (f.set);
    // The fixture's own set was made before the growth was measured: the growth is the window's.
    state.counters["decoded_mb"] = decoded;
    state.counters["window_rss_growth_mb"] = f.rssAfterMb - f.rssBeforeMb;
    state.counters["rss_over_decoded"] = (f.rssAfterMb - f.rssBeforeMb) / decoded;

    // The owners: what the previews hold, and how many cards rendered one (those near the view).
    const auto previews = [&f] (int& count) {
        double mb = 0.0;
        count = 0;
        for (const auto& s : f.mc->samples)
            if (s.renderedLoopBuffer.getNumSamples() > 0)
            {
                ++count;
                mb += double (s.renderedLoopBuffer.getNumChannels()) * s.renderedLoopBuffer.getNumSamples() * sizeof (float) / 1048576.0;
            }
        return mb;
    };
    int rendered = 0;
    state.counters["preview_mb"] = previews (rendered);
    state.counters["previews_rendered"] = rendered;

    // Every key played once: each card renders its preview as live play does before a note.
    for (auto& card : f.mc->cards)
        card->ensureLoopPreviewCurrent();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    const double rssEvery = corvanta::bench::procStatusKb ("VmRSS") / 1024.0;
    state.counters["every_preview_mb"] = previews (rendered);
    state.counters["every_preview_rss_over_decoded"] = (rssEvery - f.rssBeforeMb) / decoded;
}

//==================================================================================================
// The import in the window, end to end.

void BM_WindowImport (benchmark::State& state)
{
    const int notes = (int) state.range (0);
    const int workers = (int) state.range (1);
    EditorFixture::get(); // the GUI is up
    FolderOfNotes folder (notes, 3.0);
    for (auto _ : state)
    {
        juce::TemporaryFile data;
        data.getFile().createDirectory();
        ScopedUserDataFolderForTesting scoped (data.getFile());
        auto mc = std::make_unique<MainComponent>();
        mc->setSize (1600, 1000);
        mc->importAnalysisWorkerCount = workers;
        mc->loopJobs.batchSearchWorkers = workers;
        corvanta::bench::resetPeakRss();
        const auto start = Clock::now();
        mc->filesDropped ({ folder.folder.getFullPathName() }, 10, 10);
        ImportModeDialogComponent* dialog = nullptr;
        for (int i = 0; i < 100000 && dialog == nullptr; ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            if (auto* window = mc->importDialog.getComponent())
                dialog = dynamic_cast<ImportModeDialogComponent*> (window->getContentComponent());
        }
        if (dialog == nullptr)
        {
            state.SkipWithError ("the import dialog never opened");
            return;
        }
        dialog->findNewLoopButton.triggerClick();
        dialog->xrayButton.triggerClick();
        for (int i = 0; i < 5; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        pumpUntilIdle (*mc);
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        state.SetIterationTime (seconds);
        state.counters["notes_per_s"] = notes / seconds;
        state.counters["cards"] = (double) mc->cards.size();
        state.counters["peak_rss_mb"] = corvanta::bench::procStatusKb ("VmHWM") / 1024.0;
        mc.reset();
        data.getFile().deleteRecursively();
    }
}
} // namespace

BENCHMARK (BM_EditorRepaint)->Name ("BM_EditorRepaint/88x10s/48000")->UseManualTime()->Iterations (100)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_EditorMemory)->Name ("BM_EditorMemory/88x10s/48000")->Iterations (1);
BENCHMARK (BM_WindowImport)
    ->Name ("BM_WindowImport/3s/48000")
    ->ArgNames ({ "notes", "workers" })
    ->ArgsProduct ({ { 11, 44, 88, 176 }, { 1, 4 } })
    ->UseManualTime()
    ->Iterations (1)
    ->Unit (benchmark::kSecond);
