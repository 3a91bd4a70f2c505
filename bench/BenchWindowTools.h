#pragma once

// What the benchmarks that time the program against outside tools, or show the main window, share:
// wall and message-thread CPU time, running a tool in a folder, and the window on the display.

#include "mainwindow/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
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
} // namespace benchtools
