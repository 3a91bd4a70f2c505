#pragma once

// What answering one document costs: CPU time and how far the process's peak memory grew. Used as
// a bound for hostile documents (each must be refused or read within a second of CPU and a few
// tens of megabytes beyond its honest content), never as a speed goal: those are benchmarks.

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <utility>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace corvanta::test
{
struct ResourceUse
{
    double cpuSeconds = 0.0;
    int64_t peakGrowthBytes = 0; // growth of the peak resident size; 0 when it stayed below the old peak
};

inline ResourceUse resourceSnapshot()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    ResourceUse r;
    r.cpuSeconds = (double) usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6 + (double) usage.ru_stime.tv_sec
                   + usage.ru_stime.tv_usec / 1.0e6;
    r.peakGrowthBytes = (int64_t) usage.ru_maxrss * 1024; // kilobytes on Linux
    return r;
}

template <typename Work>
ResourceUse measureResources (Work&& work)
{
    const auto before = resourceSnapshot();
    work();
    const auto after = resourceSnapshot();
    return { after.cpuSeconds - before.cpuSeconds, after.peakGrowthBytes - before.peakGrowthBytes };
}

/** measureResources with the peak resident size first set back to the present size (and freed
    memory first given back), so what the work adds shows even in a process that peaked higher
    before, e.g. while it built the document the work reads. */
template <typename Work>
ResourceUse measureResourcesFromPresentSize (Work&& work)
{
#if defined(__GLIBC__)
    malloc_trim (0);
#endif
    std::ofstream ("/proc/self/clear_refs") << "5";
    return measureResources (std::forward<Work> (work));
}

constexpr double hostileCpuSeconds = 1.0;
constexpr int64_t hostileMemoryBytes = int64_t (64) << 20;
} // namespace corvanta::test
