// .elmulti slice import over one pooled 10 s stereo 16-bit WAV at 44.1 kHz, cut into 100, 1,000
// and 10,000 slots (each slot a trim range of its own, slots spread over 12 pitches and 4
// velocity layers), listed in file order and, in the "reversed" cases, from the end of the file
// to its start (no slot then has a later slot starting after it, the worst case for finding
// where a slot ends). Time should grow linearly with the slots. BM_CheckedAudioStreamWalk measures
// the chunk walk every WAV/AIFF open now makes, for comparison with BM_LoadSampleWav24.

#include "model/CheckedAudioStream.h"
#include "model/ElmultiImport.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>

namespace
{
constexpr int poolRate = 44100;
constexpr int poolFrames = poolRate * 10;

struct PoolFolder
{
    PoolFolder()
    {
        folder.createDirectory();
        juce::AudioBuffer<float> audio (2, poolFrames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < poolFrames; ++i)
                audio.setSample (ch, i, 0.4f * std::exp (-(float) (i % 4410) / 900.0f) * std::sin (0.05f * (float) i * (float) (ch + 1)));
        juce::WavAudioFormat wav;
        auto out = pool().createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), poolRate, 2, 16, {}, 0));
        if (writer != nullptr)
        {
            out.release();
            writer->writeFromAudioSampleBuffer (audio, 0, poolFrames);
        }
    }
    ~PoolFolder() { folder.deleteRecursively(); }

    juce::File pool() const { return folder.getChildFile ("pool.wav"); }

    juce::File mapping (int slots, bool reversed)
    {
        const int key = reversed ? -slots : slots;
        if (const auto it = mappings.find (key); it != mappings.end())
            return it->second;
        juce::MemoryOutputStream text;
        text << "name = 'Bench Kit'\n";
        const int step = poolFrames / slots;
        for (int n = 0; n < slots; ++n)
        {
            const int i = reversed ? slots - 1 - n : n;
            text << "[[key-zones]]\npitch = " << (48 + i % 12) << "\n";
            text << "[[key-zones.velocity-layers]]\nvelocity = " << juce::String (0.25 * (1 + (i / 12) % 4), 2) << "\n";
            text << "[[key-zones.velocity-layers.sample-slots]]\nsample = 'pool.wav'\n";
            text << "trim-start = " << i * step << "\ntrim-end = " << (i * step + step * 3 / 4) << "\n";
        }
        const auto file = folder.getChildFile ("bench" + juce::String (key) + ".elmulti");
        file.replaceWithText (text.toString());
        mappings[key] = file;
        return file;
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("corvanta-elmulti-bench", "", false);
    std::map<int, juce::File> mappings;
};

PoolFolder& poolFolder()
{
    static PoolFolder folder;
    return folder;
}

void BM_ElmultiImport (benchmark::State& state)
{
    const int slots = (int) state.range (0);
    const auto mapping = poolFolder().mapping (slots, state.range (1) != 0);
    for (auto _ : state)
    {
        juce::String error;
        auto result = importElmultiFile (mapping, {}, error);
        if (! result.has_value() || (int) result->samples.size() != slots)
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        benchmark::DoNotOptimize (result->samples.data());
    }
    state.SetItemsProcessed ((int64_t) state.iterations() * slots);
}

void BM_CheckedAudioStreamWalk (benchmark::State& state)
{
    const auto file = poolFolder().pool();
    for (auto _ : state)
    {
        auto checked = openCheckedAudioStream (file);
        benchmark::DoNotOptimize (checked.stream.get());
    }
}
} // namespace

BENCHMARK (BM_ElmultiImport)->Name ("BM_ElmultiImport")->Args ({ 100, 0 })->Args ({ 1000, 0 })->Args ({ 10000, 0 })
    ->Unit (benchmark::kMillisecond)->ArgNames ({ "", "reversed" });
BENCHMARK (BM_ElmultiImport)->Name ("BM_ElmultiImport")->Args ({ 100, 1 })->Args ({ 1000, 1 })->Args ({ 10000, 1 })
    ->Unit (benchmark::kMillisecond)->ArgNames ({ "", "reversed" });
BENCHMARK (BM_CheckedAudioStreamWalk)->Name ("BM_CheckedAudioStreamWalk/10s/44100/stereo")->Unit (benchmark::kMicrosecond);
