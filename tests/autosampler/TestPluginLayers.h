#pragma once

// Plugin layers held by a test, the dump program or a benchmark: up to two plugin instances, a
// scripted isolated host and a record of the host diagnostics lines.

#include "autosampler/engine/AutosampleSources.h"

#include "pluginhost/CorvantaClapPluginFormat.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvanta::test
{
/** Plugin layers held by the test, with an isolated host the test scripts. */
class TestLayers final : public AutosamplePluginLayers
{
public:
    std::unique_ptr<juce::AudioPluginInstance> layer1, layer2;
    uint64_t generation1 = 1, generation2 = 1;
    double rate = 48000.0;
    int block = 512;
    bool requireIsolated = false;
    juce::String hostId;
    bool hostRunning = false;
    std::function<bool (int, int, int, int, juce::AudioBuffer<float>&, int)> isolatedRender;
    std::vector<int> isolatedTimeouts;
    int queuedMidiClears = 0;
    /** Called on every clear from the job's worker (once at its set-up, then once after each note). */
    std::function<void (int workerClears)> onWorkerClear;
    std::atomic<int> workerClears { 0 };

    juce::CriticalSection lock;
    std::mutex diagnosticsMutex;
    juce::StringArray diagnostics;

    juce::CriticalSection& pluginAudioLock() override { return lock; }
    juce::AudioProcessor* layerInstance (int layer) override { return layer == 2 ? layer2.get() : layer1.get(); }
    uint64_t layerGeneration (int layer) override { return layer == 2 ? generation2 : generation1; }
    ph::IPlugin* currentClapPlugin() override
    {
        auto* clap = dynamic_cast<CorvantaPhClapAudioPluginInstance*> (layer1.get());
        return clap != nullptr ? clap->getPlugin() : nullptr;
    }
    juce::PluginDescription layer1Description() override
    {
        juce::PluginDescription d;
        if (layer1 != nullptr)
            layer1->fillInPluginDescription (d);
        if (describe)
            describe (d);
        return d;
    }
    bool requireIsolatedHost() override { return requireIsolated; }
    bool useAVAudioEngineRendering() override { return false; }
    juce::String runtimeHostPluginId() override { return hostId; }
    bool runtimeHostRunning() override { return hostRunning; }
    bool renderNoteInIsolatedHost (int note, int velocity, int sustainSamples, int tailSamples, juce::AudioBuffer<float>& out,
                                   const std::atomic<bool>*, int timeoutMs) override
    {
        isolatedTimeouts.push_back (timeoutMs);
        return isolatedRender ? isolatedRender (note, velocity, sustainSamples, tailSamples, out, timeoutMs) : false;
    }
    double preparedSampleRate() override { return rate; }
    int preparedBlockSize() override { return block; }
    void clearQueuedMidi() override
    {
        ++queuedMidiClears;
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread() && onWorkerClear)
            onWorkerClear (++workerClears);
    }
    void appendHostDiagnosticsLog (const juce::String& text) override
    {
        if (diagnosticsSink)
            diagnosticsSink (text);
        std::lock_guard<std::mutex> guard (diagnosticsMutex);
        diagnostics.add (text);
    }

    /** Changes layer 1's description (a test plays another plugin's name, maker or format). */
    std::function<void (juce::PluginDescription&)> describe;
    /** Also receives every host diagnostics line (the benchmark hands them to a real log). */
    std::function<void (const juce::String&)> diagnosticsSink;
};

} // namespace corvanta::test
