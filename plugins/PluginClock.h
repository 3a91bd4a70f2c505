#pragma once

// The one clock every wait and limit of plugin scanning, loading and the isolated host reads:
// wall-clock milliseconds and a sleep. Tests replace it with a clock they advance themselves, so
// a limit's boundary (15000 ms runs on, 15001 kills) is checked without waiting.

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

class PluginClock
{
public:
    virtual ~PluginClock() = default;
    /** Milliseconds since 1970-01-01 UTC. */
    virtual juce::int64 nowMs() { return juce::Time::currentTimeMillis(); }
    virtual void sleepMs (int milliseconds) { std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds)); }

    /** The real wall clock, shared by everyone that is given no clock of its own. */
    static PluginClock& system()
    {
        static PluginClock clock;
        return clock;
    }
};
