// A click that Xlib has already read is handled without waiting for more input: a quiet display
// (a test driver, a user who clicks and waits) sends nothing else that would wake the loop.

#include "base/WindowEventsWatch.h"

#include <gtest/gtest.h>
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

void pumpFor (int passes)
{
    for (int i = 0; i < passes; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}
} // namespace

TEST (QueuedWindowEvents, AClickReadAlongWithAReplyIsHandledWithoutFurtherInput)
{
    if (xdotool ({ "version" }) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    corvanta::keepQueuedWindowEventsFlowing();
    ButtonWindow window;
    pumpFor (60);
    const auto centre = window.button.getScreenBounds().getCentre();
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE ("click " + juce::String (round));
        // The click reaches the program's socket; asking where the pointer is then waits for a
        // reply, and Xlib reads the click into its queue on the way. Nothing else arrives.
        ASSERT_EQ (xdotool ({ "mousemove", "--sync", juce::String (centre.x), juce::String (centre.y), "click", "1" }), 0);
        juce::Desktop::getInstance().getMousePosition();
        pumpFor (100);
        EXPECT_EQ (window.clicks, round);
    }
}
