#pragma once

// What the benchmarks that time the program against outside tools, or show the main window, share:
// wall and message-thread CPU time, running a tool in a folder, and the window on the display.

#include "base/BoundedPathRenderer.h"
#include "base/Settings.h"
#include "mainwindow/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>
#include <ctime>

namespace benchtools
{
inline double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** CPU time of the calling thread so far. */
inline double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e3 + (double) t.tv_nsec / 1e6;
}

/** Runs `command` in `folder`; true when it ran and ended with exit code 0. */
inline bool runTool (const juce::StringArray& command, const juce::File& folder)
{
    juce::ChildProcess process;
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.setAsCurrentWorkingDirectory();
    const bool started = process.start (command, 0);
    previous.setAsCurrentWorkingDirectory();
    return started && process.waitForProcessToFinish (600000) && process.getExitCode() == 0;
}

/** Nothing the window started is still running or waiting: no import or its dialog, no editor
    job or batch, no card build or retirement, and no loop preview, seam word or waveform picture
    asked for and not landed. */
inline bool settledWindow (MainComponent& mc)
{
    if (mc.isBusy() || mc.editorJobRunning.load() || mc.loopJobs.batchFindActive || mc.cardBuildSteps.isStepPending()
        || mc.cardRetirementTimer.isTimerRunning() || mc.importDialog != nullptr)
        return false;
    for (const auto& card : mc.cards)
        if (card->isLoopPreviewPending() || card->isSeamJudgementPending() || card->waveform.isPicturePending())
            return false;
    return true;
}

/** Whether the window's audio devices have opened, as they do right after its first picture: the
    editor's output has landed (opened, failed or timed out) and the Autosampler's devices have
    followed. A JACK client maps the server's shared memory (about 100 MB resident), which belongs
    to the start screen, not to what the user does next. */
inline bool audioDevicesLanded (MainComponent& mc)
{
    const auto state = mc.playbackEngine.getInitState();
    return mc.audioDevicesStarted && state != AudioInitState::Idle && state != AudioInitState::Initialising
           && (mc.autosampler == nullptr || mc.autosampler->realtimeDevicesOpened());
}

/** Runs the message loop until the window's audio devices have landed (at most `limitMs`): the
    Autosampler's open on the message thread in a few turns of tens of ms each under JACK, which a
    window made for a benchmark has behind it before anything is timed. */
inline void pumpUntilAudioDevicesLanded (MainComponent& mc, double limitMs = 20000.0)
{
    const auto start = std::chrono::steady_clock::now();
    while (! audioDevicesLanded (mc)
           && std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count() < limitMs)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** Runs the message loop until the window has settled (or `maxTurns` turns of at most 1 ms). */
inline void pumpUntilSettled (MainComponent& mc, int maxTurns = 2000000)
{
    auto* mm = juce::MessageManager::getInstance();
    for (int i = 0; i < maxTurns && ! settledWindow (mc); ++i)
        mm->runDispatchLoopUntil (1);
}

/** The paints of every shown window so far and the pixels of their areas (each paint's bounds). */
struct WindowPaints
{
    static inline int paints = 0;
    static inline int64_t pixels = 0;
    /** When and where each paint was (kept only with CORVANTA_BENCH_PAINT_LOG set). */
    static inline std::vector<std::pair<std::chrono::steady_clock::time_point, juce::Rectangle<int>>> log;
};

/** The main window's content in a real top-level window on the display, as the application shows it. */
struct ShownWindow : juce::TopLevelWindow
{
    explicit ShownWindow (MainComponent& content) : juce::TopLevelWindow ("Corvanta bench", true), mc (content)
    {
        setLookAndFeel (&windowLookAndFeel); // the application's window paints through it
        addAndMakeVisible (mc);
        setBounds (0, 0, 1600, 1000);
        setVisible (true);
    }
    ~ShownWindow() override
    {
        removeChildComponent (&mc);
        setLookAndFeel (nullptr);
    }
    void resized() override { mc.setBounds (getLocalBounds()); }
    // Called once per paint of the window, whatever its children covered.
    void paintOverChildren (juce::Graphics& g) override
    {
        ++WindowPaints::paints;
        const auto area = g.getClipBounds();
        WindowPaints::pixels += (int64_t) area.getWidth() * area.getHeight();
        static const bool keep = std::getenv ("CORVANTA_BENCH_PAINT_LOG") != nullptr;
        if (keep)
            WindowPaints::log.emplace_back (std::chrono::steady_clock::now(), area);
    }
    corvanta::WindowLookAndFeel windowLookAndFeel;
    MainComponent& mc;
};

/** A window shown on the display with a set loaded as Open Session loads it, every card built and
    everything it asked for landed, with a user data folder of its own inside `folder` (a new
    temporary folder, deleted with the window). */
struct LoadedWindow
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::File folder;
    std::unique_ptr<ScopedUserDataFolderForTesting> scopedFolder;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<ShownWindow> window;

    LoadedWindow (const juce::String& name, std::vector<SampleModel> set)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, "", false))
    {
        folder.getChildFile ("Corvanta").createDirectory();
        scopedFolder = std::make_unique<ScopedUserDataFolderForTesting> (folder.getChildFile ("Corvanta"));
        mc = std::make_unique<MainComponent>();
        window = std::make_unique<ShownWindow> (*mc);
        mc->applyLoadedSession (std::move (set), juce::var());
        pumpUntilSettled (*mc);
        pumpUntilAudioDevicesLanded (*mc);
        mc->previewRenderer.waitUntilIdle();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    }

    ~LoadedWindow()
    {
        window.reset();
        mc.reset();
        scopedFolder.reset();
        folder.deleteRecursively();
    }

    LoadedWindow (const LoadedWindow&) = delete;
    LoadedWindow& operator= (const LoadedWindow&) = delete;
};
} // namespace benchtools
