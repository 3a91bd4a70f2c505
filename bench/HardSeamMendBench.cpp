// The mend of a Flux loop whose hard seam steps as played: every whole-period move of its start
// and end weighed, the nearest that joins checked exactly. It runs only on a loop that does not
// join; its cost grows with the number of periods in the steady part, which a high note has most
// of, and is capped there.
//
// BM_HardSeamMend/chorus/<seconds>s/<rate>: a detuned pair at 2217 Hz whose beat swings the
// level, a loop found across 2 dB of it (the judge built as the road builds it, then the mend).
// BM_HardSeamMend/chorusA0/3s/<rate>: the same beat on A0, whose period of 1745 (48 kHz) or 3491
// (96 kHz) frames each whole-period move matches over a period of candidates.
// BM_HardSeamMend/struck/3s/<rate>: a struck G5 whose partials lie a little above whole multiples
// of the fundamental, a loop of about 750 periods whose level and steps join but whose frames at
// the jump do not match the note's cycles, in windows that ask for a long loop (the Easy
// editor's) and that the loop may leave: no long loop matches, so the shortest loops are weighed.
// BM_HardSeamMend/beatCrest/2.8s/96000: a detuned pair at 932 Hz (five harmonics, the second voice
// half a cent up) whose beat crests 1.6 s in, a loop of 240 periods found from that crest on in
// the held stretch from 1.365 to 1.94 s: no loop from its start on joins, so earlier starts are
// weighed.
// Counter joined: 1 when the mend found a loop that joins cleanly.

#include "loop/LoopAcceptance.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using namespace corvanta;

juce::AudioBuffer<float> chorusNote (double rate, double seconds, double f0)
{
    const int n = (int) std::lround (seconds * rate);
    const double f2 = f0 + 0.64; // the beat of a half-cent pair at 2217 Hz
    juce::AudioBuffer<float> b (1, n);
    const int release = n - (int) std::lround (0.3 * rate);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double env = std::min (1.0, t / 0.03);
        if (i >= release)
            env *= std::exp (-((i - release) / rate) / 0.1);
        const double v = std::sin (2.0 * juce::MathConstants<double>::pi * f0 * t)
                         + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * f2 * t);
        b.setSample (0, i, (float) (0.4 * env * v));
    }
    return b;
}

void hardSeamMend (benchmark::State& state, double rate, double seconds, int root)
{
    const double f0 = 440.0 * std::pow (2.0, (root - 69) / 12.0);
    const auto audio = chorusNote (rate, seconds, f0);
    const int n = audio.getNumSamples();
    const int sustainEnd = n - (int) std::lround (0.3 * rate);
    const double period = rate / f0;
    // From the beat's peak (t = 0) a third of a beat cycle on: the level has fallen by over 2 dB.
    const int start = (int) std::lround (0.1 * rate);
    const int end = start + (int) std::lround (std::round (0.55 * rate / period) * period);
    const LoopJudge probe (audio, rate, root, true, sustainEnd);
    if (probe.joinsCleanly ({ start, end }))
    {
        state.SkipWithError ("the fixture's loop joins already");
        return;
    }
    for (auto _ : state)
    {
        const LoopJudge judge (audio, rate, root, true, sustainEnd);
        const auto joined = joinHardSeamCleanly (judge, { start, end }, (int) std::lround (0.1 * rate),
                                                 (int) std::lround (0.2 * rate), 0, sustainEnd, 0, sustainEnd, false);
        benchmark::DoNotOptimize (joined.end);
    }
}

juce::AudioBuffer<float> struckNote (double rate, double seconds, double f0, int release)
{
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> b (1, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::pow (10.0, -(0.3 + 0.1 * h) * t / 20.0) / std::pow (h, 1.1)
                 * std::sin (2.0 * juce::MathConstants<double>::pi * f0 * h * std::sqrt (1.0 + 5.0e-6 * h * h) * t + 0.3 * h);
        const double env = std::min (1.0, t / 0.004) * (i < release ? 1.0 : std::exp (-((i - release) / rate) / 0.15));
        b.setSample (0, i, (float) (0.5 * env * v));
    }
    return b;
}

void struckMend (benchmark::State& state, double rate)
{
    const int root = 79;
    const int sustainEnd = (int) std::lround (2.5 * rate);
    const auto audio = struckNote (rate, 3.0, 440.0 * std::pow (2.0, (root - 69) / 12.0), sustainEnd);
    const LoopJudge probe (audio, rate, root, true, sustainEnd);
    const int start = (int) std::lround (1.25 * rate);
    const auto loop = probe.keepPitch ({ start, start + (int) std::lround (748.0 * (double) *probe.period()) });
    if (probe.joinRank (loop) != 1)
    {
        state.SkipWithError ("the fixture's loop must join by its level and steps only");
        return;
    }
    const int startHi = (int) std::lround (1.6 * rate), endLo = (int) std::lround (1.95 * rate);
    for (auto _ : state)
    {
        const LoopJudge judge (audio, rate, root, true, sustainEnd);
        const auto joined = joinHardSeamCleanly (judge, loop, (int) std::lround (0.15 * rate), (int) std::lround (0.2 * rate),
                                                 loop.start, startHi, endLo, sustainEnd, true);
        benchmark::DoNotOptimize (joined.end);
    }
}

juce::AudioBuffer<float> beatingPair (double rate, double seconds, double f0)
{
    const int n = (int) std::lround (seconds * rate);
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const double f2 = f0 * std::pow (2.0, 0.5 / 1200.0);
    const double amps[] = { 1.0, 0.55, 0.32, 0.21, 0.12 };
    const double phases[] = { 0.0, 0.7, 1.9, 2.6, 4.1 };
    auto harmonics = [&] (double phase) {
        double v = 0.0;
        for (int h = 0; h < 5; ++h)
            v += amps[h] * std::sin ((h + 1) * phase + phases[h]);
        return v;
    };
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // The two voices in phase 1.6 s in: the crest of their beat.
        const double v1 = harmonics (twoPi * f0 * t), v2 = harmonics (twoPi * f2 * t - twoPi * (f2 - f0) * 1.6);
        const double env = 0.5 * std::min (1.0, t / 0.03);
        b.setSample (0, i, (float) (env * (v1 + 0.25 * v2) / 1.25));
        b.setSample (1, i, (float) (env * (0.9 * v1 + 0.3 * v2) / 1.2));
    }
    return b;
}

void beatCrestMend (benchmark::State& state, double rate)
{
    const int root = 82;
    const auto audio = beatingPair (rate, 2.8, 440.0 * std::pow (2.0, (root - 69) / 12.0));
    const int earliest = (int) std::lround (1.365 * rate), sustainEnd = (int) std::lround (1.94 * rate);
    const LoopJudge probe (audio, rate, root, true, sustainEnd);
    const int start = (int) std::lround (1.6 * rate);
    const auto loop = probe.keepPitch ({ start, start + (int) std::lround (240.0 * (double) *probe.period()) });
    if (probe.joinRank (loop) != 1)
    {
        state.SkipWithError ("the fixture's loop must join by its level and steps only");
        return;
    }
    const int startLo = (int) std::lround (1.535 * rate), endLo = (int) std::lround (1.84 * rate),
              endHi = (int) std::lround (1.87 * rate);
    bool joined = false;
    for (auto _ : state)
    {
        const LoopJudge judge (audio, rate, root, true, sustainEnd);
        const auto mended = joinHardSeamCleanly (judge, loop, earliest, (int) std::lround (0.2 * rate), startLo, loop.start,
                                                 endLo, endHi, true);
        joined = judge.joinRank (mended) == 2;
        benchmark::DoNotOptimize (mended.end);
    }
    state.counters["joined"] = joined ? 1.0 : 0.0;
}

const bool registered = [] {
    benchmark::RegisterBenchmark ("BM_HardSeamMend/beatCrest/2.8s/96000",
                                  [] (benchmark::State& state) { beatCrestMend (state, 96000.0); })
        ->Unit (benchmark::kMillisecond);
    for (const double rate : { 44100.0, 96000.0 })
    {
        char name[64];
        std::snprintf (name, sizeof name, "BM_HardSeamMend/struck/3s/%d", (int) rate);
        benchmark::RegisterBenchmark (name, [rate] (benchmark::State& state) { struckMend (state, rate); })
            ->Unit (benchmark::kMillisecond);
    }
    struct Case
    {
        double seconds, rate;
        int root;
        const char* what;
    };
    const Case cases[] = { { 1.1, 44100.0, 97, "chorus" },   { 3.0, 44100.0, 97, "chorus" },
                           { 10.0, 96000.0, 97, "chorus" },  { 3.0, 48000.0, 21, "chorusA0" },
                           { 3.0, 96000.0, 21, "chorusA0" } };
    for (const auto& c : cases)
    {
        const auto s = c.seconds, r = c.rate;
        const int root = c.root;
        char name[64];
        std::snprintf (name, sizeof name, "BM_HardSeamMend/%s/%gs/%d", c.what, c.seconds, (int) c.rate);
        benchmark::RegisterBenchmark (name, [s, r, root] (benchmark::State& state) { hardSeamMend (state, r, s, root); })
            ->Unit (benchmark::kMillisecond);
    }
    return true;
}();
} // namespace
