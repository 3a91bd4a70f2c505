#pragma once

// What answering one document costs: CPU time and how far the process's peak memory grew. Used as
// a bound for hostile documents (each must be refused or read within a second of CPU and a few
// tens of megabytes beyond its honest content), never as a speed goal: those are benchmarks.

#include <sys/resource.h>

#include <cstdint>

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

constexpr double hostileCpuSeconds = 1.0;
constexpr int64_t hostileMemoryBytes = int64_t (64) << 20;
} // namespace corvanta::test
