#pragma once

// The process's resident-set figures for memory counters of the benchmarks.

#include <fstream>
#include <string>

namespace corvanta::bench
{
/** A value in kB from /proc/self/status ("VmRSS", "VmHWM"), or -1. */
inline long procStatusKb (const std::string& key)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (key + ":", 0) == 0)
            return std::stol (line.substr (key.size() + 1));
    return -1;
}

/** Starts a new peak: the kernel resets VmHWM to the current resident set. */
inline void resetPeakRss()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}
} // namespace corvanta::bench
