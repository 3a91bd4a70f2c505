#pragma once

// A shown window's paint buffer kept in use between the user's actions.
//
// JUCE paints a window into an image it keeps for the next paint, and lets go of it once no paint
// has come for three seconds. The next paint then makes a new one: megabytes of fresh shared memory
// whose every page is faulted in as it is first drawn into. On a virtual machine a page fault costs
// tens of microseconds, so the first picture of the user's next action took 40-100 ms more of the
// message thread for a 1600 x 1000 window. A one-pixel repaint while the window shows, more often
// than every three seconds, keeps the image in use: one small paint a second and a half.

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvanta
{
class WarmPaintBuffer : private juce::Timer
{
public:
    /** `window`: a component that fills its window (the window's content). Message thread. */
    explicit WarmPaintBuffer (juce::Component& window);
    ~WarmPaintBuffer() override;

    WarmPaintBuffer (const WarmPaintBuffer&) = delete;
    WarmPaintBuffer& operator= (const WarmPaintBuffer&) = delete;

    /** How often the pixel is repainted: well inside JUCE's three seconds, on a busy machine too. */
    static constexpr int intervalMs = 1500;

    /** What each tick does (tests call it directly): repaints the window's top-left pixel when the
        window shows. */
    void keepWarm();

private:
    void timerCallback() override { keepWarm(); }

    juce::Component& owner;
};
} // namespace corvanta
