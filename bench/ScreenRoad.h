#pragma once

// A user's action in the window as the user makes and sees it: the key or click sent through the X
// server, then the message loop run (each turn timed) until the window has settled and its pixels
// have stopped changing; the figure is the time from the input to the last pixel change.

#include "BenchTurns.h"
#include "ScreenWatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>

namespace benchtools
{
/** What a road cost both sides: the program's CPU (its message thread's, and the whole process's),
    the X server's, the window's paints, the requests that waited for the server's reply and the
    server's damage reports. */
struct RoadCost
{
    double messageCpuMs = 0.0, processCpuMs = 0.0, serverCpuMs = 0.0;
    /** Time runnable but waiting for a core (the kernel's schedstat): the message thread's, and the
        X server's threads' summed. What the wall time holds beyond these and the CPU, the message
        thread slept: on a reply, an event or a timer of its own. */
    double messageQueueMs = 0.0, serverQueueMs = 0.0;
    /** The same for the thread that watches the pixels: how late it may have seen the last change. */
    double watcherQueueMs = 0.0;
    /** The process's other threads (its workers, the busy batch's), summed: their CPU and their
        time runnable but waiting for a core, which a result the window waits for may have spent. */
    double otherThreadsCpuMs = 0.0, otherThreadsQueueMs = 0.0;
    int paints = 0, reports = 0, roundTrips = 0;
    int64_t paintedPixels = 0, reportedPixels = 0;
};

/** The running and the runnable-but-waiting time (ms) the kernel's schedstat gives for a thread. */
struct SchedTimes
{
    double runMs = 0.0, queueMs = 0.0;
};

inline SchedTimes schedTimes (const std::string& schedstatPath)
{
    SchedTimes t;
    std::ifstream in (schedstatPath);
    double run = 0.0, queue = 0.0;
    if (in >> run >> queue)
        t = { run / 1.0e6, queue / 1.0e6 };
    return t;
}

/** The times of every thread of this process so far, summed. */
inline SchedTimes processThreadTimes()
{
    SchedTimes sum;
    if (DIR* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            const auto t = schedTimes (std::string ("/proc/self/task/") + entry->d_name + "/schedstat");
            sum.runMs += t.runMs;
            sum.queueMs += t.queueMs;
        }
        closedir (tasks);
    }
    return sum;
}

/** The X server of $DISPLAY's times so far (all its threads summed), or -1s when not found. */
inline SchedTimes xServerTimes()
{
    static const std::string pid = [] {
        const char* displayName = std::getenv ("DISPLAY");
        if (displayName == nullptr)
            return std::string();
        const std::string display = displayName;
        std::string found;
        if (DIR* proc = opendir ("/proc"))
        {
            while (auto* entry = readdir (proc))
            {
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                    continue;
                std::ifstream in (std::string ("/proc/") + entry->d_name + "/cmdline");
                std::string word;
                bool server = false, ours = false;
                for (int i = 0; std::getline (in, word, '\0'); ++i)
                {
                    if (i == 0)
                        server = word.find ("Xvfb") != std::string::npos || word.find ("Xorg") != std::string::npos;
                    else if (word == display)
                        ours = true;
                }
                if (server && ours)
                    found = entry->d_name;
            }
            closedir (proc);
        }
        return found;
    }();
    if (pid.empty())
        return { -1.0, -1.0 };
    SchedTimes sum;
    if (DIR* tasks = opendir (("/proc/" + pid + "/task").c_str()))
    {
        while (auto* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            const auto t = schedTimes ("/proc/" + pid + "/task/" + entry->d_name + "/schedstat");
            sum.runMs += t.runMs;
            sum.queueMs += t.queueMs;
        }
        closedir (tasks);
    }
    return sum;
}

inline double processCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1e3 + (double) t.tv_nsec / 1e6;
}

struct ScreenRoad
{
    /** What the road cost the program and the X server, from the input to the quiet screen. */
    RoadCost cost;
    /** From the input to the last change of the window's pixels; negative when nothing changed. */
    double settledMs = -1.0;
    /** From the input to the first change of the window's pixels (the window's answer); negative
        when nothing changed. */
    double answeredMs = -1.0;
    /** The longest message-loop turn from the input on (wall, CPU, pace). */
    LongestTurn worstTurn;
    /** False when the screen never stayed quiet within the limit. */
    bool quietened = true;
};

/** False, with the benchmark skipped and why, when the display takes no input or reports no drawing. */
inline bool screenWorks (benchmark::State& state, const UserInput& input, const PixelWatch& watch)
{
    if (input.works() && watch.works())
        return true;
    state.SkipWithError ("no X server with XTest and DAMAGE to send input to and watch (run under xvfb-run)");
    return false;
}

/** Runs the message loop until nothing the window started is pending and no pixel has been drawn
    for `quietMs` (at least `atLeastMs` in all, at most `limitMs`); each turn goes into `worst`. */
inline bool pumpUntilQuiet (MainComponent& mc, const PixelWatch& watch, LongestTurn& worst, double quietMs = 400.0,
                            double atLeastMs = 0.0, double limitMs = 20000.0,
                            const std::function<void (const TurnTimer::Times&)>& onTurn = {})
{
    auto* mm = juce::MessageManager::getInstance();
    const auto start = Clock::now();
    for (;;)
    {
        const double elapsed = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        if (elapsed >= atLeastMs && settled (mc) && watch.msSinceLastReport() >= quietMs)
            return true;
        if (elapsed > limitMs)
            return false;
        const TurnTimer timer;
        mm->runDispatchLoopUntil (1);
        const auto turn = timer.finish ("turn");
        if (onTurn)
            onTurn (turn);
        if (turn.wallMs > 2.0 && std::getenv ("CORVANTA_BENCH_TURN_LOG") != nullptr)
            std::fprintf (stderr, "  turn at %.1f ms: %.1f ms wall %.1f cpu\n", elapsed, turn.wallMs, turn.cpuMs);
        worst.add (turn, worst.wantsPaceAfter (turn.cpuMs) ? MachinePace::get().now() : 0.0);
    }
}

/** The quiet screen after the pointer was moved: its hover drawing has landed. */
inline void waitForQuietScreen (MainComponent& mc, const PixelWatch& watch, double quietMs = 150.0)
{
    LongestTurn ignored;
    pumpUntilQuiet (mc, watch, ignored, quietMs, quietMs);
}

/** Sends `input` and times the road to the quiet screen (see the top of the file). The screen
    counts as quiet after 400 ms without drawing, and the road lasts at least `atLeastMs`, so that
    work which frees memory after the screen settled is inside it. */
inline ScreenRoad timeScreenRoad (MainComponent& mc, PixelWatch& watch, const std::function<void()>& input,
                                  double atLeastMs = 500.0)
{
    ScreenRoad road;
    watch.rebase();
    // CORVANTA_BENCH_ROAD_COST=1: what each road cost the program and the X server, in all and up
    // to the last pixel change (sampled after every turn).
    const char* costLog = std::getenv ("CORVANTA_BENCH_ROAD_COST");
    const bool logCost = costLog != nullptr && std::atoi (costLog) != 0;
    struct Sample
    {
        Clock::time_point when;
        RoadCost cost;
    };
    std::vector<Sample> timeline;
    WindowPaints::log.clear();
    const auto paintsBefore = WindowPaints::paints;
    const auto paintedBefore = WindowPaints::pixels;
    const double processBefore = processCpuMs();
    const auto serverBefore = xServerTimes();
    const double watcherQueueBefore = watch.watcherQueuedMs();
    const auto threadsBefore = processThreadTimes();
    const auto messageBefore = schedTimes ("/proc/thread-self/schedstat");
    const int roundTripsBefore = ServerRoundTrips::made();
    const auto costNow = [&] {
        auto c = road.cost;
        c.processCpuMs = processCpuMs() - processBefore;
        const auto server = xServerTimes();
        c.serverCpuMs = server.runMs - serverBefore.runMs;
        c.serverQueueMs = server.queueMs - serverBefore.queueMs;
        const auto message = schedTimes ("/proc/thread-self/schedstat");
        c.messageQueueMs = message.queueMs - messageBefore.queueMs;
        c.watcherQueueMs = watch.watcherQueuedMs() - watcherQueueBefore;
        // Threads that ended meanwhile are missing from the sum: an estimate from below.
        const auto threads = processThreadTimes();
        c.otherThreadsCpuMs = std::max (0.0, (threads.runMs - threadsBefore.runMs) - (message.runMs - messageBefore.runMs));
        c.otherThreadsQueueMs = std::max (0.0, (threads.queueMs - threadsBefore.queueMs) - (message.queueMs - messageBefore.queueMs)
                                                   - c.watcherQueueMs);
        c.paints = WindowPaints::paints - paintsBefore;
        c.paintedPixels = WindowPaints::pixels - paintedBefore;
        c.roundTrips = ServerRoundTrips::made() - roundTripsBefore;
        return c;
    };
    timespec realStart {};
    clock_gettime (CLOCK_REALTIME, &realStart); // to find the road in a system-call trace
    const auto start = Clock::now();
    {
        const TurnTimer timer; // what the input's own sending costs this thread counts too
        input();
        const auto times = timer.finish ("input");
        road.worstTurn.add (times);
        road.cost.messageCpuMs += times.cpuMs;
    }
    road.quietened = pumpUntilQuiet (mc, watch, road.worstTurn, 400.0, atLeastMs, 20000.0, [&] (const TurnTimer::Times& turn) {
        road.cost.messageCpuMs += turn.cpuMs;
        if (logCost)
            timeline.push_back ({ Clock::now(), costNow() });
    });
    road.cost = costNow();
    road.cost.reports = watch.reportCount();
    road.cost.reportedPixels = watch.reportedPixels();
    if (logCost)
    {
        // The first sample after the last change holds what it took to get there.
        RoadCost toSettle = road.cost;
        if (const auto last = watch.lastChange())
            for (const auto& sample : timeline)
                if (sample.when >= *last)
                {
                    toSettle = sample.cost;
                    break;
                }
        timespec realEnd {};
        clock_gettime (CLOCK_REALTIME, &realEnd);
        std::fprintf (stderr, "cost: real %ld.%06ld %ld.%06ld settled %.1f ms; to settled: message cpu %.1f ms, queued %.1f ms, process cpu %.1f ms, x cpu %.1f ms, x queued %.1f ms, watcher queued %.1f ms, other threads cpu %.1f ms, queued %.1f ms, paints %d (%.0f kpx), round trips %d; in all: message cpu %.1f ms, process cpu %.1f ms, x cpu %.1f ms, paints %d (%.0f kpx), round trips %d, damage %d (%.0f kpx)\n",
                      (long) realStart.tv_sec, (long) realStart.tv_nsec / 1000, (long) realEnd.tv_sec, (long) realEnd.tv_nsec / 1000,
                      watch.lastChange() ? std::chrono::duration<double, std::milli> (*watch.lastChange() - start).count() : -1.0,
                      toSettle.messageCpuMs, toSettle.messageQueueMs, toSettle.processCpuMs, toSettle.serverCpuMs, toSettle.serverQueueMs, toSettle.watcherQueueMs, toSettle.otherThreadsCpuMs, toSettle.otherThreadsQueueMs, toSettle.paints,
                      (double) toSettle.paintedPixels / 1000.0, toSettle.roundTrips, road.cost.messageCpuMs, road.cost.processCpuMs,
                      road.cost.serverCpuMs, road.cost.paints, (double) road.cost.paintedPixels / 1000.0, road.cost.roundTrips, road.cost.reports,
                      (double) road.cost.reportedPixels / 1000.0);
        if (std::getenv ("CORVANTA_BENCH_PAINT_LOG") != nullptr)
            for (const auto& p : WindowPaints::log)
                std::fprintf (stderr, "  paint %7.1f ms  %s\n", std::chrono::duration<double, std::milli> (p.first - start).count(),
                              p.second.toString().toRawUTF8());
    }
    WindowPaints::log.clear();
    if (const auto last = watch.lastChange())
        road.settledMs = std::chrono::duration<double, std::milli> (*last - start).count();
    if (const auto changes = watch.changes(); ! changes.empty())
        road.answeredMs = std::chrono::duration<double, std::milli> (changes.front().when - start).count();
    // CORVANTA_BENCH_PIXEL_LOG=1: when and where each change came, to find what settles late.
    if (const char* log = std::getenv ("CORVANTA_BENCH_PIXEL_LOG"); log != nullptr && std::atoi (log) != 0)
    {
        std::fprintf (stderr, "road: settled %.1f ms, worst turn %.1f ms wall / %.1f ms cpu\n", road.settledMs,
                      road.worstTurn.wallMs, road.worstTurn.cpuMs);
        for (const auto& change : watch.changes())
            std::fprintf (stderr, "  %7.1f ms  %s  (read by %.1f ms)\n", std::chrono::duration<double, std::milli> (change.when - start).count(),
                          change.area.toString().toRawUTF8(), std::chrono::duration<double, std::milli> (change.read - start).count());
    }
    return road;
}
} // namespace benchtools
