#pragma once

// Shared by the tests that drive windows: running the message loop until what they wait for has
// happened, bounded, and finding an item of a chooser by the start of its text.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace corvanta::test
{
/** Runs the message loop, `sliceMs` at a time, until `done` holds; false once `limitMs` have
    passed without it (the limit only guards against a hang). */
inline bool pumpUntilWithin (const std::function<bool()>& done, int limitMs, int sliceMs = 10)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if ((int) (juce::Time::getMillisecondCounter() - start) > limitMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (sliceMs);
    }
    return true;
}

/** The id of the last item of `box` whose text starts with `prefix`; 0 when none does. */
inline int lastItemIdStartingWith (const juce::ComboBox& box, const juce::String& prefix)
{
    int id = 0;
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i).startsWith (prefix))
            id = box.getItemId (i);
    return id;
}
} // namespace corvanta::test
