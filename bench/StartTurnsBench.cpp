// The message thread's turns from the main window's construction until its start has settled (run
// under a display: xvfb-run; with a JACK server, as tests/playback/device/with-jack-server.sh
// starts one, the window opens its JACK clients as the program does).
//
// BM_StartTurns/<scale>[/busy]: each iteration builds the window as the program's start does (a
// MainComponent in the application's MainWindow, with a user data folder of its own whose settings
// hold the UI scale <scale> %), then runs the message loop one pass at a time until the window's
// audio devices have landed (the editor's output and all of the Autosampler's devices) and it has
// settled, and 300 ms more. Counters:
//   build_median_ms               the window's construction, up to and including its showing;
//   worst_turn_ms, worst_turn_cpu_ms, worst_turn_seen_cpu_ms
//                                 the longest pass after the window showed, wall and message-thread
//                                 CPU (BenchTurns.h): how long the shown window answered nothing;
//   longest_turn_median_ms        the median over iterations of each start's longest pass;
//   turns_over_50ms               passes longer than 50 ms, summed over the iterations;
//   layouts_after_show            the times the shown window's content was moved or resized after
//                                 it first showed, summed (0: it showed already laid out);
//   restyles_after_show           the times it was told its look changed after it first showed
//                                 (each one a layout and a repaint of the whole window), summed;
//   devices_landed_median_ms      from the window's showing to the last of its devices opened.
// /busy runs the program's own batch (X-ray searches on every core) meanwhile.
// CORVANTA_BENCH_LONG_TURNS=<ms> prints each longer pass with where its time went.

#include "BenchNotes.h"
#include "BenchTurns.h"

#include "app/MainWindow.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace benchtools;

/** Counts the moves and resizes of a component while it lives. */
struct LayoutCounter : juce::ComponentListener
{
    explicit LayoutCounter (juce::Component& c) : component (c) { component.addComponentListener (this); }
    ~LayoutCounter() override { component.removeComponentListener (this); }
    void componentMovedOrResized (juce::Component&, bool, bool) override { ++count; }
    juce::Component& component;
    int count = 0;
};

/** A hidden child that counts the look-and-feel changes its parent sends: the window's restyle. */
struct RestyleCounter : juce::Component
{
    void lookAndFeelChanged() override { ++count; }
    int count = 0;
};

void BM_StartTurns (benchmark::State& state, int scalePct, bool busy)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<BusyBatch> batch;
    std::vector<SampleModel> notes;
    if (busy)
    {
        notes = instrument (88, 10.0);
        batch = std::make_unique<BusyBatch> (notes, BusyBatch::threadCount());
    }
    const UnseenCpu unseen;
    std::vector<double> buildMs, longestMs, landedMs;
    LongestTurn worstTurn;
    int longTurns = 0, layoutsAfterShow = 0, restylesAfterShow = 0;
    auto* mm = juce::MessageManager::getInstance();
    for (auto _ : state)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("corvanta-start", "", false);
        folder.getChildFile ("Corvanta").createDirectory();
        {
            const ScopedUserDataFolderForTesting scopedFolder (folder.getChildFile ("Corvanta"));
            auto& settings = *sharedApplicationProperties().getUserSettings();
            settings.setValue ("sentryConsentAsked", true);
            settings.setValue ("uiScalePct", scalePct);
            settings.saveIfNeeded();

            const auto start = Clock::now();
            auto* mc = new MainComponent();
            auto window = std::make_unique<CorvantaApplication::MainWindow> (mc);
            const auto shown = Clock::now();
            buildMs.push_back (std::chrono::duration<double, std::milli> (shown - start).count());

            auto layouts = std::make_unique<LayoutCounter> (*mc);
            RestyleCounter restyles;
            mc->addChildComponent (restyles);
            LongestTurn longest;
            double landed = -1.0;
            auto quietUntil = Clock::time_point::max();
            while (Clock::now() < quietUntil && std::chrono::duration<double> (Clock::now() - shown).count() < 30.0)
            {
                const TurnTimer timer;
                mm->runDispatchLoopUntil (1);
                const auto turn = timer.finish ("start turn");
                longest.add (turn, longest.wantsPaceAfter (turn.cpuMs) ? MachinePace::get().now() : 0.0);
                longTurns += turn.wallMs > 50.0 ? 1 : 0;
                if (landed < 0.0 && audioDevicesLanded (*mc) && settled (*mc))
                {
                    landed = std::chrono::duration<double, std::milli> (Clock::now() - shown).count();
                    quietUntil = Clock::now() + std::chrono::milliseconds (300);
                }
            }
            if (landed < 0.0)
            {
                layouts.reset();
                mc->removeChildComponent (&restyles);
                state.SkipWithError ("the window's devices did not land within 30 s");
                break;
            }
            landedMs.push_back (landed);
            longestMs.push_back (longest.wallMs);
            worstTurn.add (longest);
            layoutsAfterShow += layouts->count;
            restylesAfterShow += restyles.count;
            layouts.reset();
            mc->removeChildComponent (&restyles);
            state.SetIterationTime (landed / 1000.0);
            window.reset();
            mm->runDispatchLoopUntil (20);
        }
        folder.deleteRecursively();
    }
    batch.reset();
    state.counters["build_median_ms"] = median (buildMs);
    state.counters["worst_turn_ms"] = worstTurn.wallMs;
    state.counters["worst_turn_cpu_ms"] = worstTurn.cpuMs;
    state.counters["worst_turn_seen_cpu_ms"] = worstTurn.seenCpuMs;
    state.counters["longest_turn_median_ms"] = median (longestMs);
    state.counters["turns_over_50ms"] = longTurns;
    state.counters["layouts_after_show"] = layoutsAfterShow;
    state.counters["restyles_after_show"] = restylesAfterShow;
    state.counters["devices_landed_median_ms"] = median (landedMs);
}

const bool registered = [] {
    for (const int scale : { 100, 125 })
        for (const bool busy : { false, true })
            benchmark::RegisterBenchmark ((std::string ("BM_StartTurns/") + std::to_string (scale) + (busy ? "/busy" : "")).c_str(),
                                          [scale, busy] (benchmark::State& state) { BM_StartTurns (state, scale, busy); })
                ->UseManualTime()
                ->Iterations (8)
                ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
