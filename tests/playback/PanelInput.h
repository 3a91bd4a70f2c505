#pragma once

// What the user's mouse does to the keyboard panel's controls, for tests that drive them directly.

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvanta::test
{
/** A mouse click on a button: a toggle button flips first, then onClick runs. */
inline void click (juce::Button& b)
{
    if (b.getClickingTogglesState())
        b.setToggleState (! b.getToggleState(), juce::dontSendNotification);
    if (b.onClick)
        b.onClick();
}

/** Choosing an item of a combo box from its menu. */
inline void choose (juce::ComboBox& c, int id) { c.setSelectedId (id, juce::sendNotificationSync); }

/** A mouse event at a point of a component, as its mouse handlers receive it. */
inline juce::MouseEvent mouseAt (juce::Component& c, int x, int y)
{
    const juce::Point<float> p ((float) x, (float) y);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, p, now, 1, false);
}
} // namespace corvanta::test
