#pragma once

// A user's action in the window as the user makes and sees it: the key or click sent through the X
// server, then the message loop run (each turn timed) until the window has settled and its pixels
// have stopped changing; the figure is the time from the input to the last pixel change.

#include "BenchTurns.h"
#include "ScreenWatch.h"

#include <functional>

namespace benchtools
{
struct ScreenRoad
{
    /** From the input to the last change of the window's pixels; negative when nothing changed. */
    double settledMs = -1.0;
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
                            double atLeastMs = 0.0, double limitMs = 20000.0)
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
    const auto start = Clock::now();
    {
        const TurnTimer timer; // what the input's own sending costs this thread counts too
        input();
        road.worstTurn.add (timer.finish ("input"));
    }
    road.quietened = pumpUntilQuiet (mc, watch, road.worstTurn, 400.0, atLeastMs);
    if (const auto last = watch.lastChange())
        road.settledMs = std::chrono::duration<double, std::milli> (*last - start).count();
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
