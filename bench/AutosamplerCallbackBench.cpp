// The autosampler's audio callback rendering the VST3 test synth with a sounding note: time per block
// and heap allocations made by the calling thread per block.
// Named BM_AutosamplerCallback/<block size>.

#include "autosampler/realtime/AutosampleRealtime.h"
#include "plugins/PluginPreparation.h"
#include "base/Settings.h"

#include <benchmark/benchmark.h>

// The tests' allocation counter (it replaces the global operator new) is compiled into this program too.
#include "tests/autosampler/AllocationCounter.cpp"

namespace
{
void BM_AutosamplerCallback (benchmark::State& state)
{
    const int block = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto build = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    const auto synth = build.getChildFile ("tests/pluginhost/fixtures/vst3/bundles/VST3/CorvantaTestSynth.vst3");
    const auto folder = juce::File::createTempFile ("autosampler-callback-bench");
    folder.createDirectory();
    setUserDataFolderForTesting (folder);
    {
        PluginCatalogue catalogue;
        catalogue.initPluginDataFiles();
        PluginLayers layers (catalogue);
        AutosampleCapture capture;
        AutosampleRealtime realtime (layers, capture);

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, synth.getFullPathName());
        juce::String error;
        if (! types.isEmpty())
            layers.pluginInstance = format.createInstanceFromDescription (*types[0], 48000.0, block, error);
        if (layers.pluginInstance == nullptr)
        {
            state.SkipWithError ("the VST3 test synth is not built");
            setUserDataFolderForTesting ({});
            return;
        }
        preparePluginForRealtime (*layers.pluginInstance, 48000.0, block, 2, false);
        layers.realtimePlugin = layers.pluginInstance.get();
        layers.currentBlockSize = block;
        layers.pluginPreparedForRealtime = true;
        layers.pluginReady = true;
        layers.pluginMidiQueue.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);

        juce::AudioBuffer<float> out (2, block);
        realtime.audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, block, {});
        long long blocks = 0, allocations = 0;
        for (auto _ : state)
        {
            {
                corvanta::test::AllocationCounter counter;
                realtime.audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, block, {});
                allocations += counter.count();
            }
            benchmark::DoNotOptimize (out.getReadPointer (0)[block - 1]);
            ++blocks;
        }
        state.counters["allocs_per_block"] = blocks > 0 ? (double) allocations / (double) blocks : 0.0;
        state.counters["block_ms"] = block * 1000.0 / 48000.0;
        realtime.runPendingMessageThreadWork();
    }
    setUserDataFolderForTesting ({});
    folder.deleteRecursively();
}
// One trace line from the audio thread: what a traced block costs per line. The queue is emptied
// (outside the timing) before it fills, as the screen's timer empties it.
void BM_RealtimeLogQueueAdd (benchmark::State& state)
{
    RealtimeLogQueue queue;
    int n = 0;
    for (auto _ : state)
    {
        queue.add (RealtimeLogQueue::Target::liveTrace, "[RT] safeMidi events=%d", n);
        if (++n == RealtimeLogQueue::capacity)
        {
            state.PauseTiming();
            queue.drain ({});
            n = 0;
            state.ResumeTiming();
        }
    }
    state.counters["lost"] = queue.droppedLines();
}
} // namespace

BENCHMARK (BM_RealtimeLogQueueAdd)->Name ("BM_RealtimeLogQueueAdd/line")->Unit (benchmark::kNanosecond);

BENCHMARK (BM_AutosamplerCallback)->Arg (64)->Arg (128)->Arg (512)->Name ("BM_AutosamplerCallback")->Unit (benchmark::kMicrosecond);
