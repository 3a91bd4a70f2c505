#pragma once

// How the window benchmarks time the message thread: each turn's wall and CPU time, what of that CPU
// the thread was not seen running, the machine's pace, the long-turn log, whether the window has
// settled, and the program's own batch keeping every core busy beside it.

#include "BenchNoteSet.h"
#include "BenchWindowTools.h"
#include "base/BackgroundThread.h"
#include "loop/LoopEngine.h"
#include "mainwindow/MainComponent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchtools
{
using Clock = std::chrono::steady_clock;

/** The machine's pace on the calling thread: the CPU time a fixed piece of work takes now over the
    least it took when first measured. The work is what a turn of the window is made of: arithmetic
    over memory, and the system calls each posted message costs (one byte written to a socket and
    read back, as JUCE's Linux message queue does). CPU time should not depend on the machine's
    load, but on a shared virtual machine it does: its slow minutes show here. The work stays in
    the cache, so a turn slowed by other threads' memory traffic (the busy batch's) shows at 1. */
class MachinePace
{
public:
    static MachinePace& get()
    {
        static MachinePace pace;
        return pace;
    }

    /** The pace now: 1 at the fastest this run has seen. Message thread (any one thread). */
    double now()
    {
        const double ms = workCpuMs();
        fastestMs = std::min (fastestMs, ms);
        return ms / fastestMs;
    }

private:
    MachinePace()
    {
        socketpair (AF_LOCAL, SOCK_STREAM, 0, sockets);
        memory.resize (1 << 18);
        for (int i = 0; i < 15; ++i)
            fastestMs = std::min (fastestMs, workCpuMs());
    }
    ~MachinePace()
    {
        close (sockets[0]);
        close (sockets[1]);
    }

    double workCpuMs()
    {
        const double start = threadCpuMs();
        float acc = 0.0f;
        for (int pass = 0; pass < 4; ++pass)
            for (size_t i = 0; i < memory.size(); ++i)
            {
                memory[i] = memory[i] * 0.5f + (float) (i & 15);
                acc += memory[i];
            }
        benchmark::DoNotOptimize (acc);
        for (int i = 0; i < 64; ++i)
        {
            unsigned char byte = 0xff;
            [[maybe_unused]] const auto written = write (sockets[0], &byte, 1);
            [[maybe_unused]] const auto got = read (sockets[1], &byte, 1);
        }
        return threadCpuMs() - start;
    }

    int sockets[2] = { -1, -1 };
    std::vector<float> memory;
    double fastestMs = 1.0e9;
};

/** The part of the message thread's CPU time that passed while the thread was not seen running.
    On a virtual machine the host can hold a virtual core for tens of milliseconds; the guest's
    clock goes on meanwhile and charges that time to the thread that held the core, as user or
    system time, though none of its instructions ran (a profiler's timer samples are missing over
    such a stretch). A timer on the message thread's CPU clock is answered at the scheduler ticks
    the thread runs through, one tick apart while it runs throughout. Two answers several ticks
    of CPU time apart, in a stretch of wall time less than twice that (the thread ran most of it),
    mark such a stretch: all of it but one tick counts here. While one lives (made on the message
    thread) `ms()` grows by what it finds; 0 on a machine without such stretches. An estimate: a
    stretch the thread ran less than half of is not counted, whatever happened in it. */
class UnseenCpu
{
public:
    UnseenCpu()
    {
        struct sigaction action {};
        action.sa_handler = &onTick;
        action.sa_flags = SA_RESTART; // the window's reads and writes go on as if nothing came
        sigemptyset (&action.sa_mask);
        sigaction (SIGPROF, &action, &previous);
        sigevent event {};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGPROF;
        event._sigev_un._tid = (pid_t) syscall (SYS_gettid);
        armed = timer_create (CLOCK_THREAD_CPUTIME_ID, &event, &timer) == 0;
        if (armed)
        {
            itimerspec every {};
            every.it_interval.tv_nsec = every.it_value.tv_nsec = 1000000;
            timer_settime (timer, 0, &every, nullptr);
        }
    }
    ~UnseenCpu()
    {
        if (armed)
            timer_delete (timer);
        sigaction (SIGPROF, &previous, nullptr);
        lastCpuNs = -1;
    }
    UnseenCpu (const UnseenCpu&) = delete;
    UnseenCpu& operator= (const UnseenCpu&) = delete;

    static double ms() { return (double) unseenNs.load() / 1.0e6; }

private:
    static int64_t nowNs (clockid_t clock)
    {
        timespec t {};
        clock_gettime (clock, &t);
        return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
    }

    // Async-signal-safe: lock-free atomics and clock_gettime only.
    static void onTick (int)
    {
        const int savedErrno = errno;
        const int64_t cpu = nowNs (CLOCK_THREAD_CPUTIME_ID), wall = nowNs (CLOCK_MONOTONIC);
        const int64_t lastCpu = lastCpuNs.exchange (cpu), lastWall = lastWallNs.exchange (wall);
        if (lastCpu >= 0 && cpu > lastCpu)
            noteGap (cpu - lastCpu, wall - lastWall);
        errno = savedErrno;
    }

    static void noteGap (int64_t cpuGap, int64_t wallGap)
    {
        // Running throughout, the answers come a tick apart: the shortest such gap is the tick.
        if (wallGap <= cpuGap + cpuGap / 20 && cpuGap < tickNs.load())
            tickNs = cpuGap;
        // Several ticks of CPU time with no answer between, in a stretch the thread ran at least
        // half of: ticks came while it ran, or none came at all. Checked against a profiler's
        // samples, this finds most of what the profiler misses and nothing where it misses none.
        const int64_t tick = tickNs.load();
        if (cpuGap > std::max<int64_t> (3 * tick, 10000000) && wallGap < 2 * cpuGap)
            unseenNs += cpuGap - tick;
    }

    static inline std::atomic<int64_t> lastCpuNs { -1 }, lastWallNs { 0 }, tickNs { 4000000 }, unseenNs { 0 };
    struct sigaction previous {};
    timer_t timer {};
    bool armed = false;
};

/** CORVANTA_BENCH_LONG_TURNS=<ms>: each action call or turn whose message-thread CPU exceeds ms is
    printed to stderr with where that time went (user and system CPU, what of it the thread was
    not seen running, voluntary and involuntary context switches, page faults) and its start on
    CLOCK_MONOTONIC, to find it in a profile. */
class LongTurnLog
{
public:
    LongTurnLog()
    {
        if (threshold() < 0.0)
            return;
        getrusage (RUSAGE_THREAD, &before);
        clock_gettime (CLOCK_MONOTONIC, &start);
        runQueueBeforeMs = runQueueMs();
    }

    void reportIfLong (const char* what, double wallMs, double cpuMs, double unseenMs) const
    {
        // Past the threshold's CPU, or past the window's 100 ms wall budget whatever its CPU (a
        // turn that waited: its context switches tell on what, and the time it spent runnable in
        // the scheduler's queue tells a wait for a core from a wait on a lock or a reply).
        if (threshold() < 0.0 || (cpuMs <= threshold() && wallMs <= 100.0))
            return;
        rusage after {};
        getrusage (RUSAGE_THREAD, &after);
        const double waitedForCore = runQueueMs() - runQueueBeforeMs;
        const double pace = MachinePace::get().now();
        std::fprintf (stderr, "long %s at %.6f: wall %.1f ms, cpu %.1f ms (user %.1f, system %.1f; not seen running %.1f), waited for a core %.1f ms, context switches %ld voluntary and %ld involuntary, page faults %ld, pace after it %.2f\n",
                      what, (double) start.tv_sec + start.tv_nsec / 1e9, wallMs, cpuMs, ms (after.ru_utime) - ms (before.ru_utime),
                      ms (after.ru_stime) - ms (before.ru_stime), unseenMs, waitedForCore, after.ru_nvcsw - before.ru_nvcsw,
                      after.ru_nivcsw - before.ru_nivcsw, after.ru_minflt - before.ru_minflt, pace);
    }

private:
    static double threshold()
    {
        static const double ms = [] {
            const char* text = std::getenv ("CORVANTA_BENCH_LONG_TURNS");
            return text != nullptr ? std::atof (text) : -1.0;
        }();
        return ms;
    }

    /** The calling thread's time so far runnable but waiting for a core (the kernel's schedstat). */
    static double runQueueMs()
    {
        unsigned long long runNs = 0, waitNs = 0;
        if (FILE* f = std::fopen ("/proc/thread-self/schedstat", "r"))
        {
            if (std::fscanf (f, "%llu %llu", &runNs, &waitNs) != 2)
                waitNs = 0;
            std::fclose (f);
        }
        return (double) waitNs / 1.0e6;
    }

    static double ms (const timeval& t) { return (double) t.tv_sec * 1e3 + (double) t.tv_usec / 1e3; }
    rusage before {};
    timespec start {};
    double runQueueBeforeMs = 0.0;
};

/** An action call or one loop slice, timed from construction to `finish`: wall clock, the message
    thread's CPU time, and that CPU time less what the thread was not seen running (UnseenCpu). */
class TurnTimer
{
public:
    struct Times
    {
        double wallMs = 0.0, cpuMs = 0.0, seenCpuMs = 0.0;
    };

    TurnTimer() : start (Clock::now()), cpuStart (threadCpuMs()), unseenStart (UnseenCpu::ms()) {}

    /** The times so far; printed as `what` when long (LongTurnLog). */
    Times finish (const char* what) const
    {
        Times t;
        t.cpuMs = threadCpuMs() - cpuStart;
        t.wallMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        const double unseen = std::min (t.cpuMs, UnseenCpu::ms() - unseenStart);
        t.seenCpuMs = t.cpuMs - unseen;
        log.reportIfLong (what, t.wallMs, t.cpuMs, unseen);
        return t;
    }

private:
    LongTurnLog log;
    Clock::time_point start;
    double cpuStart, unseenStart;
};

/** The longest single loop slice: wall clock (a 1 ms wait included), which bounds the longest
    posted message, and the message thread's own CPU time in it, which a busy shared machine
    (other processes taking the core mid-slice) does not inflate, with and without what the
    thread was not seen running (a virtual machine's host holding the core). */
struct LongestTurn
{
    double wallMs = 0.0, cpuMs = 0.0, seenCpuMs = 0.0;
    /** The machine's pace right after the turn with the most CPU (MachinePace); measured only for
        a turn of more than a few ms that is the longest so far, outside every turn's time. */
    double paceAtWorst = 0.0;
    void add (const TurnTimer::Times& t, double paceAfter = 0.0)
    {
        wallMs = std::max (wallMs, t.wallMs);
        seenCpuMs = std::max (seenCpuMs, t.seenCpuMs);
        if (t.cpuMs > cpuMs)
        {
            cpuMs = t.cpuMs;
            paceAtWorst = paceAfter;
        }
    }
    void add (const LongestTurn& other) { add (TurnTimer::Times { other.wallMs, other.cpuMs, other.seenCpuMs }, other.paceAtWorst); }
    /** Whether a turn of `cpu` ms is the longest so far and long enough to measure the pace after. */
    bool wantsPaceAfter (double cpu) const { return cpu > cpuMs && cpu > 5.0; }
};

/** Nothing the window started is still running or waiting: no import, card build, loop job or
    batch, and no loop preview, seam word or waveform picture asked for and not landed. */
inline bool settled (MainComponent& mc)
{
    if (mc.isBusy() || mc.editorJobRunning.load() || mc.loopJobs.batchFindActive || mc.cardBuildSteps.isStepPending()
        || mc.cardRetirementTimer.isTimerRunning())
        return false;
    for (const auto& card : mc.cards)
        if (card->isLoopPreviewPending() || card->isSeamJudgementPending() || card->waveform.isPicturePending())
            return false;
    return true;
}

/** Runs the message loop until the window has settled. */
inline LongestTurn pumpUntilIdle (MainComponent& mc, int maxTurns = 100000)
{
    auto* mm = juce::MessageManager::getInstance();
    LongestTurn longest;
    for (int i = 0; i < maxTurns && ! settled (mc); ++i)
    {
        const TurnTimer timer;
        mm->runDispatchLoopUntil (1);
        const auto turn = timer.finish ("turn");
        longest.add (turn, longest.wantsPaceAfter (turn.cpuMs) ? MachinePace::get().now() : 0.0);
    }
    return longest;
}

/** The program's own batch on every core: X-ray searches of the set's notes, one after another on
    each thread, until it is stopped, on threads of the batch's own (background) priority. */
class BusyBatch
{
public:
    BusyBatch (const std::vector<SampleModel>& notes, int threads)
    {
        for (int t = 0; t < threads; ++t)
            workers.emplace_back ([this, &notes, t] {
                // As the window's batch workers do: the message thread keeps its priority over them.
                corvanta::runThisThreadInBackground();
                corvanta::FindLoopOptions options;
                options.algorithm = corvanta::FindLoopOptions::Algorithm::Xray;
                for (size_t k = (size_t) t; ! stop.load(); k = (k + 7) % notes.size())
                {
                    options.rootNote = notes[k].rootNote;
                    benchmark::DoNotOptimize (corvanta::LoopEngine::findBestLoop (notes[k].audio.get(), notes[k].sampleRate, options));
                }
            });
    }
    ~BusyBatch()
    {
        stop = true;
        for (auto& w : workers)
            w.join();
    }

    static int threadCount() { return benchnotes::busyThreadCount(); }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> workers;
};

inline double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

inline double worst (const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element (v.begin(), v.end());
}

/** The counters every series of timed roads reports: settled_median_ms, settled_worst_ms and the
    longest turn's worst_turn_ms, worst_turn_cpu_ms and worst_turn_seen_cpu_ms. */
inline void countSettledRoads (benchmark::State& state, const std::vector<double>& settledMs, const LongestTurn& worstTurn)
{
    state.counters["settled_median_ms"] = median (settledMs);
    state.counters["settled_worst_ms"] = worst (settledMs);
    state.counters["worst_turn_ms"] = worstTurn.wallMs;
    state.counters["worst_turn_cpu_ms"] = worstTurn.cpuMs;
    state.counters["worst_turn_seen_cpu_ms"] = worstTurn.seenCpuMs;
}
} // namespace benchtools
