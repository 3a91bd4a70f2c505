#pragma once

// A text that worker threads replace whole while the message thread paints it. A writer builds
// the new text, exchanges it into the slot and releases the previous one; a reader takes its own
// counted copy, so it never sees a text that is being released or only half written.

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class BusyTextSlot
{
public:
    BusyTextSlot() = default;

    void set (const juce::String& text)
    {
        auto next = std::make_shared<const juce::String> (text);
        std::atomic_exchange (&current, std::move (next)); // the previous text goes with the returned pointer
    }

    juce::String get() const
    {
        const auto copy = std::atomic_load (&current);
        return copy != nullptr ? *copy : juce::String();
    }

    bool isEmpty() const { return get().isEmpty(); }

private:
    std::shared_ptr<const juce::String> current = std::make_shared<const juce::String>();

    JUCE_DECLARE_NON_COPYABLE (BusyTextSlot)
};
