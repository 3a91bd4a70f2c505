// The sample card's hot paths. A waveform paint runs at every drag step and every 25 ms playhead
// move, so a 30 s stereo sample into a 1600 x 155 view should take at most 8 ms on one core the
// first time (drawn: the band read from the frames, nothing kept from an earlier view) and far
// less after (kept). A view with a worker has its first pictures made there: landed is its first
// paint once they have landed, what the message thread then spends on a freshly shown card. The
// seam score of a loop measures it as played once (BM_SeamQuality/measured, each run forgets what
// was kept: what a drag step or a changed loop costs) and is read from what was kept at every
// refresh that changes nothing (BM_SeamQuality/kept: at most 20 us).

#include "editor/LoopPreviewRenderer.h"
#include "editor/SeamScore.h"
#include "editor/WaveformComponent.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
SampleModel benchSample (double seconds, double rate)
{
    const int frames = (int) (seconds * rate);
    SampleModel s;
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.length = frames;
    juce::AudioBuffer<float> b (2, frames);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* d = b.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            d[i] = (float) (0.6 * std::exp (-0.05 * t) * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t + ch));
        }
    }
    s.audio = std::move (b);
    s.loopStart = frames / 3;
    s.loopEnd = frames * 2 / 3;
    s.hasExistingLoop = true;
    s.crossfadeSamples = 4800;
    s.rootNote = 57;
    return s;
}

/** A waveform paint: the first after its sample changed (`kept` false: a new view each run, which
    reads the band from the frames) or a repaint of the same (a playhead move, a marker drag). */
void waveformPaint (benchmark::State& state, bool kept)
{
    auto s = benchSample (30.0, 48000.0);
    auto view = std::make_unique<WaveformComponent>();
    juce::Image image (juce::Image::ARGB, (int) state.range (0), 155, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        if (! kept || view->getWidth() == 0)
        {
            corvanta::forgetWaveformColumns();
            view = std::make_unique<WaveformComponent>();
            view->setSize ((int) state.range (0), 155);
            view->setSample (&s);
            view->setPlayheadPosition (1000000.0);
        }
        juce::Graphics g (image);
        view->paint (g);
        benchmark::ClobberMemory();
    }
}

/** The first paint of a new view whose pictures a worker made when it got its size: the
    worker's part and the landing run untimed, the paint is timed. */
void waveformPaintLanded (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    auto s = benchSample (30.0, 48000.0);
    corvanta::LoopPreviewRenderer worker (1);
    juce::Image image (juce::Image::ARGB, (int) state.range (0), 155, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        state.PauseTiming();
        corvanta::forgetWaveformColumns();
        auto view = std::make_unique<WaveformComponent>();
        view->pictureWorker = &worker;
        view->setSample (&s);
        view->setSize ((int) state.range (0), 155);
        for (int i = 0; i < 1000 && view->isPicturePending(); ++i)
        {
            worker.waitUntilIdle();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        state.ResumeTiming();
        juce::Graphics g (image);
        view->paint (g);
        benchmark::ClobberMemory();
    }
}

void seamQualityMeasured (benchmark::State& state)
{
    auto s = benchSample (10.0, 48000.0);
    for (auto _ : state)
    {
        corvanta::forgetPlayedSeamJudgements();
        benchmark::DoNotOptimize (corvanta::computeSeamQuality (s));
    }
}

void seamQualityKept (benchmark::State& state)
{
    auto s = benchSample (10.0, 48000.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (corvanta::computeSeamQuality (s));
}
} // namespace

BENCHMARK_CAPTURE (waveformPaint, drawn, false)->Name ("BM_WaveformPaint/30s/drawn")->Arg (1600)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (waveformPaint, kept, true)->Name ("BM_WaveformPaint/30s/kept")->Arg (1600)->Unit (benchmark::kMillisecond);
BENCHMARK (waveformPaintLanded)->Name ("BM_WaveformPaint/30s/landed")->Arg (1600)->Unit (benchmark::kMillisecond);
BENCHMARK (seamQualityMeasured)->Name ("BM_SeamQuality/measured")->Unit (benchmark::kMicrosecond);
BENCHMARK (seamQualityKept)->Name ("BM_SeamQuality/kept")->Unit (benchmark::kMicrosecond);
