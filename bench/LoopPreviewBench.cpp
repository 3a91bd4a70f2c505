// A card's loop preview render, 10 s stereo at 48 kHz, X-ray loop with a 20 % crossfade and the
// release tail: the whole-length render, and the same render cut to the stretch that differs from
// the sample (what a card keeps). Counter kept_mb: what the render leaves the card holding.

#include "editor/LoopPreview.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
SampleModel note()
{
    constexpr double rate = 48000.0;
    const int frames = (int) (10.0 * rate);
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        double env = std::min (1.0, i / 960.0);
        if (i > frames * 3 / 4)
            env *= std::exp (-5.0 * (i - frames * 3 / 4) / (frames / 4.0));
        const double v = 0.3 * env * std::sin (6.283185307179586 * 220.0 * i / rate);
        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (0.9 * v));
    }
    SampleModel s;
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.length = frames;
    s.audio = std::move (b);
    s.rootNote = 57;
    s.hasExistingLoop = true;
    s.loopStart = (int64_t) (frames * 0.35);
    s.loopEnd = (int64_t) (frames * 0.7);
    s.crossfadeSamples = (int) ((s.loopEnd - s.loopStart) / 5);
    return s;
}

void BM_LoopPreviewRenderWhole (benchmark::State& state)
{
    const auto s = note();
    const auto stamp = corvanta::loopPreviewStampFor (s, true);
    double kept = 0.0;
    for (auto _ : state)
    {
        auto whole = corvanta::renderLoopPreview (s.audio.get(), stamp);
        kept = whole.getNumChannels() * (double) whole.getNumSamples() * sizeof (float) / 1048576.0;
        benchmark::DoNotOptimize (whole.getReadPointer (0));
    }
    state.counters["kept_mb"] = kept;
}
BENCHMARK (BM_LoopPreviewRenderWhole)->Name ("BM_LoopPreviewRender/whole/10s/48000")->Unit (benchmark::kMillisecond);

void BM_LoopPreviewRenderStretch (benchmark::State& state)
{
    const auto s = note();
    const auto stamp = corvanta::loopPreviewStampFor (s, true);
    double kept = 0.0;
    for (auto _ : state)
    {
        auto stretch = corvanta::renderLoopPreviewStretch (s.audio.get(), stamp);
        kept = stretch.frames.getNumChannels() * (double) stretch.frames.getNumSamples() * sizeof (float) / 1048576.0;
        benchmark::DoNotOptimize (stretch.frames.getReadPointer (0));
    }
    state.counters["kept_mb"] = kept;
}
BENCHMARK (BM_LoopPreviewRenderStretch)->Name ("BM_LoopPreviewRender/stretch/10s/48000")->Unit (benchmark::kMillisecond);
} // namespace
