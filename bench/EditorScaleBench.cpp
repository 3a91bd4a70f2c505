// The editor at instrument scale, in the main window (run under a display: xvfb-run).
//
// BM_EditorAction/<action>/88x10s/48000: 88 notes of 10 s, stereo 48 kHz, looped as X-ray leaves
// them, "Release tail" on, every card built, the window shown on the display (a window that is
// not shown skips the window system's work: moving a child of a shown window asks the X server
// whether the window is minimised). Each run times the wall time of one user action on the
// message thread (the call the window makes), ten runs; counters median_ms and worst_ms, and
// worst_followup_turn_ms, the longest message-loop slice of what the action posted (card builds,
// landed previews), with worst_followup_turn_cpu_ms, the message thread's CPU time in its
// longest slice (the figure a loaded machine does not inflate), and followup_median_ms, the wall time
// until everything the action posted has run. State alternates between runs so every run is a change.
// BatchStart starts a batch Find loop over every note on the loops the import left (the set is
// loaded again before each run): its follow-up turns are the batch's, so worst_followup_turn_ms and
// worst_followup_turn_cpu_ms are the batch's worst turn and followup_median_ms its whole run.
//
// BM_EditorMemory/88x10s/48000: the window's resident growth for that set against the decoded
// audio (rss_over_decoded; the goal is at most 1.5), what the loop previews hold, and the same once
// every card has rendered its preview (as playing every key does).
//
// BM_WindowImport/3s/48000/notes:n/workers:w: a folder of n generated 3 s notes dropped on a
// fresh window, "Find New Loop" with X-ray, until the import, the card builds and the batch Find
// loop after it are done; w threads for the analysis and for the batch's searches (the two
// preview workers come on top): notes_per_s end to end and peak_rss_mb.

#include "base/Settings.h"
#include "BenchProcStatus.h"
#include "mainwindow/MainComponent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace
{
// JUCE installs its forgiving X error handlers only for a standalone application; the import
// dialog is a real window, so the benchmark claims to be one, as the GUI tests do.
const bool claimedStandalone = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

using Clock = std::chrono::steady_clock;
constexpr double rate = 48000.0;

/** A held note with a release tail: attack, a slowly breathing sustain to 75 %, then a fall. */
juce::AudioBuffer<float> noteAudio (int midi, double seconds)
{
    const int frames = (int) (seconds * rate);
    const double hz = 440.0 * std::pow (2.0, (midi - 69) / 12.0);
    const int releaseAt = (int) (frames * 0.75);
    juce::AudioBuffer<float> b (2, frames);
    const double w = 6.283185307179586 * hz / rate;
    for (int i = 0; i < frames; ++i)
    {
        double env = std::min (1.0, i / 960.0) * (1.0 + 0.05 * std::sin (i * 6.283185307179586 * 0.7 / rate));
        if (i > releaseAt)
            env *= std::exp (-5.0 * (i - releaseAt) / (double) (frames - releaseAt));
        const double v = 0.3 * env * (std::sin (w * i) + 0.4 * std::sin (2.0 * w * i));
        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (0.9 * v));
    }
    return b;
}

std::vector<SampleModel> instrument (int notes, double seconds)
{
    static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    std::vector<SampleModel> out;
    for (int k = 0; k < notes; ++k)
    {
        const int midi = 21 + k % 88;
        SampleModel s;
        s.fileName = "Piano_" + juce::String (names[midi % 12]) + juce::String (midi / 12 - 2) + "_" + juce::String (k) + ".wav";
        s.format = "wav";
        s.sampleRate = rate;
        s.numberOfChannels = 2;
        s.audio = noteAudio (midi, seconds);
        s.length = s.audio.getNumSamples();
        s.rootNote = midi;
        s.loopStart = (int64_t) (s.length * 0.35);
        s.loopEnd = (int64_t) (s.length * 0.7);
        s.hasExistingLoop = true;
        s.crossfadeSamples = (int) ((s.loopEnd - s.loopStart) / 5);
        out.push_back (std::move (s));
    }
    return out;
}

double decodedMb (const std::vector<SampleModel>& samples)
{
    double mb = 0.0;
    for (const auto& s : samples)
        mb += double (s.audio.getNumChannels()) * s.audio.getNumSamples() * sizeof (float) / 1048576.0;
    return mb;
}

double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e3 + (double) t.tv_nsec / 1e6;
}

/** The longest single loop slice: wall clock (a 1 ms wait included), which bounds the longest
    posted message, and the message thread's own CPU time in it, which a busy shared machine
    (other processes taking the core mid-slice) does not inflate. */
struct LongestTurn
{
    double wallMs = 0.0, cpuMs = 0.0;
};

/** Runs the message loop until nothing of the editor runs or waits. */
LongestTurn pumpUntilIdle (MainComponent& mc, int maxTurns = 100000)
{
    auto* mm = juce::MessageManager::getInstance();
    LongestTurn longest;
    for (int i = 0; i < maxTurns; ++i)
    {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        mm->runDispatchLoopUntil (1);
        longest.cpuMs = std::max (longest.cpuMs, threadCpuMs() - cpuStart);
        longest.wallMs = std::max (longest.wallMs, std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        if (! mc.isBusy() && ! mc.editorJobRunning.load() && ! mc.loopJobs.batchFindActive)
            break;
    }
    return longest;
}

/** The main window's content in a real top-level window on the display, as the application shows it. */
struct ShownWindow : juce::TopLevelWindow
{
    explicit ShownWindow (MainComponent& content) : juce::TopLevelWindow ("Corvanta bench", true), mc (content)
    {
        addAndMakeVisible (mc);
        setBounds (0, 0, 1600, 1000);
        setVisible (true);
    }
    void resized() override { mc.setBounds (getLocalBounds()); }
    MainComponent& mc;
};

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
        dataFolder.getFile().createDirectory();
        scopedFolder = std::make_unique<ScopedUserDataFolderForTesting> (dataFolder.getFile());
        mc = std::make_unique<MainComponent>();
        window = std::make_unique<ShownWindow> (*mc);
        mc->expertMode = true;
        rssBeforeMb = corvanta::bench::procStatusKb ("VmRSS") / 1024.0;
        set = instrument (88, 10.0);
        mc->applyLoadedSession (std::vector<SampleModel> (set), juce::var());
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

/** Times `action (run)` ten times with the message turns it posts; median and worst. `before`
    runs first, untimed; with `settleBefore` what it posted runs to its end before the action. */
void timeAction (benchmark::State& state, const std::function<void (MainComponent&, int run)>& action,
                 const std::function<void (MainComponent&, int run)>& before = {}, bool settleBefore = true)
{
    auto& mc = *EditorFixture::get().mc;
    std::vector<double> ms, followUpMs;
    LongestTurn worstFollowUp;
    int run = 0;
    for (auto _ : state)
    {
        if (before)
            before (mc, run);
        if (settleBefore)
            pumpUntilIdle (mc);
        const auto start = Clock::now();
        action (mc, run);
        const double sync = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        ms.push_back (sync);
        state.SetIterationTime (sync / 1000.0);
        // Posted follow-ups (card builds, landed previews) run in turns of their own.
        const auto followUpStart = Clock::now();
        const auto followUp = pumpUntilIdle (mc);
        followUpMs.push_back (std::chrono::duration<double, std::milli> (Clock::now() - followUpStart).count());
        worstFollowUp.wallMs = std::max (worstFollowUp.wallMs, followUp.wallMs);
        worstFollowUp.cpuMs = std::max (worstFollowUp.cpuMs, followUp.cpuMs);
        ++run;
    }
    std::sort (ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["worst_ms"] = ms.back();
    state.counters["worst_followup_turn_ms"] = worstFollowUp.wallMs;
    state.counters["worst_followup_turn_cpu_ms"] = worstFollowUp.cpuMs;
    std::sort (followUpMs.begin(), followUpMs.end());
    state.counters["followup_median_ms"] = followUpMs[followUpMs.size() / 2];
}

void BM_FocusChange (benchmark::State& state)
{
    timeAction (state, [] (MainComponent& mc, int run) { mc.selectSample (run % 2 == 0 ? 20 : 60); });
}

void BM_LoopNudge (benchmark::State& state)
{
    timeAction (state, [] (MainComponent& mc, int run) {
        const int d = run % 2 == 0 ? 48 : -48;
        mc.nudgeSelectedLoop (d, d);
    });
}

void BM_HandleDrag (benchmark::State& state)
{
    // A drag of the loop end: the first step keeps the undo state, three steps move the end,
    // the release refreshes the card.
    timeAction (state, [] (MainComponent& mc, int run) {
        auto& s = mc.samples[(size_t) mc.selectedSampleIndex];
        mc.onFocusedWaveformLoopDragStarted();
        for (int step = 0; step < 3; ++step)
        {
            s.loopEnd += run % 2 == 0 ? 100 : -100;
            mc.onFocusedWaveformLoopDragged();
        }
        mc.onFocusedWaveformLoopDragEnded();
    });
}

void BM_HeaderAlgorithmClick (benchmark::State& state)
{
    timeAction (state, [] (MainComponent& mc, int run) { mc.selectLoopCreatorAlgorithm (run % 2 == 0 ? 2 : 1); });
}

void BM_CrossfadeSlider (benchmark::State& state)
{
    timeAction (state, [] (MainComponent& mc, int run) {
        mc.crossfadeSlider.setValue (run % 2 == 0 ? 40.0 : 60.0, juce::sendNotificationSync);
    });
}

void BM_ReleaseTailToggle (benchmark::State& state)
{
    timeAction (state, [] (MainComponent& mc, int) {
        mc.releaseTailToggle.setToggleState (! mc.releaseTailToggle.getToggleState(), juce::dontSendNotification);
        mc.releaseTailToggle.onClick();
    });
}

void BM_UndoRedo (benchmark::State& state)
{
    timeAction (
        state, [] (MainComponent& mc, int run) { run % 2 == 0 ? mc.undo() : mc.redo(); },
        [] (MainComponent& mc, int run) {
            if (run == 0)
            {
                // One edit to undo and redo, taken as the card's nudge buttons take it.
                mc.pushUndoSnapshot();
                mc.nudgeSelectedLoop (24, 24);
            }
        });
}

void BM_EasyExpertSwitch (benchmark::State& state)
{
    // The header's Easy and Expert buttons in turn; ten runs end where they started, in Expert.
    timeAction (state, [] (MainComponent& mc, int run) { run % 2 == 0 ? mc.switchToEasyMode() : mc.switchToExpertMode(); });
}

std::vector<int> everySample (const MainComponent& mc)
{
    std::vector<int> all ((size_t) mc.samples.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = (int) i;
    return all;
}

void BM_BatchStart (benchmark::State& state)
{
    // A batch Find loop over every note as an import starts it, on the loops the import left: the
    // start's own turn, then the batch runs to its end in the follow-up turns.
    timeAction (
        state, [] (MainComponent& mc, int) { mc.loopJobs.startSequentialPostBatchFindLoopForSampleIndices (everySample (mc), 40); },
        [] (MainComponent& mc, int) {
            mc.applyLoadedSession (std::vector<SampleModel> (EditorFixture::get().set), juce::var());
            pumpUntilIdle (mc);
            mc.selectSample (40);
        });
}

void BM_UndoDuringBatch (benchmark::State& state)
{
    // Undo while a batch over every note searches ahead on its workers.
    timeAction (
        state, [] (MainComponent& mc, int) { mc.undo(); },
        [] (MainComponent& mc, int) {
            pumpUntilIdle (mc);
            mc.loopJobs.startSequentialPostBatchFindLoopForSampleIndices (everySample (mc), 40);
            for (int i = 0; i < 20; ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        },
        false);
}

void BM_SessionLoad (benchmark::State& state)
{
    timeAction (state, [] (MainComponent& mc, int) {
        mc.applyLoadedSession (std::vector<SampleModel> (EditorFixture::get().set), juce::var());
        mc.selectSample (40);
    });
}

void BM_ImportFinish (benchmark::State& state)
{
    // The analysed notes (loops kept) entering an emptied editor.
    std::optional<ImportAnalysisResult> result;
    timeAction (
        state,
        [&result] (MainComponent& mc, int) {
            mc.importJobRunning = true;
            mc.finishImportAnalysis (*result);
        },
        [&result] (MainComponent& mc, int) {
            mc.startNewSession();
            result.emplace();
            result->samples = EditorFixture::get().set;
            result->processedCount = (int) result->samples.size();
            result->mode = 0;
            result->algorithm = corvanta::FindLoopOptions::Algorithm::Xray;
            mc.importCancelRequested = false;
        });
    // Leave the fixture as the other cases expect it.
    auto& mc = *EditorFixture::get().mc;
    mc.applyLoadedSession (std::vector<SampleModel> (EditorFixture::get().set), juce::var());
    pumpUntilIdle (mc);
    mc.selectSample (40);
}

void BM_EditorMemory (benchmark::State& state)
{
    auto& f = EditorFixture::get();
    for (auto _ : state)
        benchmark::DoNotOptimize (f.mc->samples.data());
    const double decoded = decodedMb (f.set);
    // The fixture's own copy of the set shares the window's audio, so it adds nothing.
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

struct FolderOfNotes
{
    juce::File folder;
    explicit FolderOfNotes (int notes)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("corvanta-bench-window-import", "", false);
        folder.createDirectory();
        for (auto& s : instrument (notes, 3.0))
        {
            juce::WavAudioFormat wav;
            auto* stream = new juce::FileOutputStream (folder.getChildFile (s.fileName));
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (s.audio.get(), 0, s.audio.getNumSamples());
        }
    }
    ~FolderOfNotes() { folder.deleteRecursively(); }
};

void BM_WindowImport (benchmark::State& state)
{
    const int notes = (int) state.range (0);
    const int workers = (int) state.range (1);
    EditorFixture::get(); // the GUI is up
    FolderOfNotes folder (notes);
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

#define CORVANTA_EDITOR_ACTION(fn, name) \
    BENCHMARK (fn)->Name ("BM_EditorAction/" name "/88x10s/48000")->UseManualTime()->Iterations (10)->Unit (benchmark::kMillisecond)
CORVANTA_EDITOR_ACTION (BM_FocusChange, "FocusChange");
CORVANTA_EDITOR_ACTION (BM_LoopNudge, "LoopNudge");
CORVANTA_EDITOR_ACTION (BM_HandleDrag, "HandleDrag");
CORVANTA_EDITOR_ACTION (BM_HeaderAlgorithmClick, "HeaderAlgorithmClick");
CORVANTA_EDITOR_ACTION (BM_CrossfadeSlider, "CrossfadeSlider");
CORVANTA_EDITOR_ACTION (BM_ReleaseTailToggle, "ReleaseTailToggle");
CORVANTA_EDITOR_ACTION (BM_UndoRedo, "UndoRedo");
CORVANTA_EDITOR_ACTION (BM_EasyExpertSwitch, "EasyExpertSwitch");
BENCHMARK (BM_BatchStart)->Name ("BM_EditorAction/BatchStart/88x10s/48000")->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_UndoDuringBatch)->Name ("BM_EditorAction/UndoDuringBatch/88x10s/48000")->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
CORVANTA_EDITOR_ACTION (BM_SessionLoad, "SessionLoad");
CORVANTA_EDITOR_ACTION (BM_ImportFinish, "ImportFinish");
BENCHMARK (BM_EditorMemory)->Name ("BM_EditorMemory/88x10s/48000")->Iterations (1);
BENCHMARK (BM_WindowImport)
    ->Name ("BM_WindowImport/3s/48000")
    ->ArgNames ({ "notes", "workers" })
    ->ArgsProduct ({ { 11, 44, 88, 176 }, { 1, 4 } })
    ->UseManualTime()
    ->Iterations (1)
    ->Unit (benchmark::kSecond);
