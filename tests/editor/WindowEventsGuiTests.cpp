// A click that Xlib has already read is handled without waiting for more input: a quiet display
// (a test driver, a user who clicks and waits) sends nothing else that would wake the loop.

#include "base/WindowEventsWatch.h"

#include <gtest/gtest.h>
#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
int xdotool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    if (! process.start (command) || ! process.waitForProcessToFinish (20000))
        return -1;
    return (int) process.getExitCode();
}

struct ButtonWindow : juce::TopLevelWindow
{
    ButtonWindow() : juce::TopLevelWindow ("click", true)
    {
        addAndMakeVisible (button);
        button.onClick = [this] { ++clicks; };
        setBounds (100, 100, 500, 300);
        setVisible (true);
    }
    void resized() override { button.setBounds (180, 130, 120, 40); }
    juce::TextButton button { "Next" };
    int clicks = 0;
};

/** Runs the message loop until `done` holds, at most about `boundMs` (a click that is never
    handled fails here instead of hanging the test). */
bool pumpUntil (const std::function<bool()>& done, int boundMs = 10000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace

TEST (QueuedWindowEvents, AClickReadAlongWithAReplyIsHandledWithoutFurtherInput)
{
    if (xdotool ({ "version" }) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    corvanta::keepQueuedWindowEventsFlowing();
    ButtonWindow window;
    ASSERT_TRUE (pumpUntil ([&] { return window.isShowing() && window.button.isShowing(); }));
    // The window system maps it in its own time.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    const auto centre = window.button.getScreenBounds().getCentre();
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE ("click " + juce::String (round));
        // The click reaches the program's socket (xdotool has ended); asking where the pointer is
        // then waits for a reply, and Xlib reads the click into its queue on the way. Nothing
        // else arrives: without a look at that queue the click is never handled.
        const int x = centre.x + 20 * (round - 2);
        ASSERT_EQ (xdotool ({ "mousemove", juce::String (x), juce::String (centre.y), "click", "1" }), 0);
        juce::Desktop::getInstance().getMousePosition();
        EXPECT_TRUE (pumpUntil ([&] { return window.clicks >= round; }));
        EXPECT_EQ (window.clicks, round);
    }
}
