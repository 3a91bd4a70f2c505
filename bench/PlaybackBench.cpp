// The playback engine's render: one 512-frame stereo block at 48 kHz, as the audio thread pulls
// it. A block lasts 10.7 ms; the live sampler with 64 voices and the high reverb should take at
// most 0.5 ms of it, a preview at most 50 us.

#include "playback/PlaybackEngine.h"

#include "tests/playback/PlaybackFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int blockSize = 512;
constexpr double deviceRate = 48000.0;

/** A 10 s stereo note at 44.1 kHz with a loop, a rendered loop buffer and a seam crossfade. */
SampleModel benchSample()
{
    auto s = corvanta::test::makeSample (441000, 44100.0, 2, [] (int c, int i) {
        const double t = i / 44100.0;
        return (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t + c)
                        + 0.1 * std::sin (juce::MathConstants<double>::twoPi * 661.0 * t));
    });
    corvanta::test::setLoop (s, 100000, 400000);
    s.crossfadeSamples = 4410;
    s.crossfadeCurve = "equal";
    s.renderedLoopBuffer = s.audio.get();
    s.rootNote = 57;
    return s;
}

void liveVoices (benchmark::State& state)
{
    const auto count = (int) state.range (0);
    std::vector<SampleModel> samples { benchSample() };
    PlaybackEngine::BufferPlaybackSource source;
    source.prepareToPlay (blockSize, deviceRate);
    source.setLiveSamples (&samples);
    source.setLivePlayEnabled (true);
    source.setLivePlaySettings (0, true, true, 3, 8.0f, 320.0f);
    for (int v = 0; v < count; ++v)
        source.noteOn (30 + v, 0, 100); // every note a non-integer step from the root
    juce::AudioBuffer<float> out (2, blockSize);
    for (auto _ : state)
    {
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, blockSize));
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    int active = 0;
    for (const auto& v : source.getVoices())
        active += v.active ? 1 : 0;
    state.counters["voices"] = active;
}

void preview (benchmark::State& state)
{
    const auto mode = (PlaybackMode) state.range (0);
    auto sample = benchSample();
    PlaybackEngine::BufferPlaybackSource source;
    source.prepareToPlay (blockSize, deviceRate);
    source.setSample (&sample);
    source.startPlayback (mode);
    juce::AudioBuffer<float> out (2, blockSize);
    for (auto _ : state)
    {
        if (! source.isPlaying())
            source.startPlayback (mode); // the whole-sample mode ends after 10 s of blocks
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, blockSize));
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
}
} // namespace

BENCHMARK (liveVoices)->Name ("BM_LiveVoices")->Arg (64)->Unit (benchmark::kMicrosecond);
BENCHMARK (preview)->Name ("BM_Preview")->DenseRange (1, 4)->Unit (benchmark::kMicrosecond);
