#pragma once

// The process's resident-set figures for memory counters of the benchmarks.

#include <fstream>
#include <string>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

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

/** The resident memory (kB) that `work` adds at its peak over what the process held before it. */
template <typename Work>
long peakAddedKb (Work&& work)
{
#if defined(__GLIBC__)
    // Memory freed before (by earlier runs) goes back to the system first, so what the work
    // touches counts whether or not the allocator still held it.
    malloc_trim (0);
#endif
    const long before = procStatusKb ("VmRSS");
    resetPeakRss();
    work();
    return procStatusKb ("VmHWM") - before;
}

/** The bytes of a buffer's float samples, in kB. */
inline double audioKb (int channels, int frames)
{
    return 4.0 * channels * (double) frames / 1024.0;
}
} // namespace corvanta::bench
