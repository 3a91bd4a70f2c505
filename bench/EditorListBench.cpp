// The editor list's hot paths. An undo push copies the whole sample list before every edit: with
// 60 stereo 10 s samples at 48 kHz it should take at most 1 ms and copy no audio (the copies share
// their buffers). Mapping a live note to a sample runs for every note: at most 50 us over 1000
// samples.

#include "editor/EditorUndoHistory.h"
#include "playback/LiveNoteMapping.h"

#include <benchmark/benchmark.h>

namespace
{
void undoPush (benchmark::State& state)
{
    std::vector<SampleModel> samples;
    for (int i = 0; i < 60; ++i)
    {
        SampleModel s;
        s.fileName = "pad-" + juce::String (i) + ".wav";
        s.sampleRate = 48000.0;
        s.numberOfChannels = 2;
        s.length = 480000;
        juce::AudioBuffer<float> audio (2, 480000);
        audio.clear();
        s.audio = std::move (audio);
        s.renderedLoopBuffer = s.audio;
        s.loopStart = 100000;
        s.loopEnd = 400000;
        s.hasExistingLoop = true;
        samples.push_back (std::move (s));
    }
    EditorUndoHistory history;
    for (auto _ : state)
    {
        history.push (samples);
        benchmark::DoNotOptimize (history.undoCount());
    }
    state.counters["sharesAudio"] = history.newestUndo()[59].audio.sharesStorageWith (samples[59].audio) ? 1.0 : 0.0;
}
BENCHMARK (undoPush)->Name ("BM_UndoPush/60x10s")->Unit (benchmark::kMicrosecond);

void findSampleForNoteBench (benchmark::State& state)
{
    const int count = (int) state.range (0);
    std::vector<SampleModel> samples ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        auto& s = samples[(size_t) i];
        s.rootNote = 24 + (i / 10) % 80;
        s.autosampleUsedVelocityLayers = true;
        s.autosampleVelocity = 20 + 20 * ((i / 2) % 5);
        s.autosampleRoundRobinIndex = 1 + i % 2;
    }
    RoundRobinPlayCounters counters;
    int note = 24;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (findSampleForNote (samples, -1, note, 90, true, counters));
        note = note >= 103 ? 24 : note + 1;
    }
}
BENCHMARK (findSampleForNoteBench)->Name ("BM_FindSampleForNote")->Arg (1000)->Unit (benchmark::kMicrosecond);
} // namespace
