#pragma once

// The engine's plugin side over the program's own PluginLayers and PluginCatalogue: the layer
// instances and their lock, the layer-1 CLAP plugin, the isolated host, the prepared rate and block
// size, the preview MIDI queue and the host diagnostics log.
//
// Threads: snapshotForWorker runs on the message thread when a job or calibration starts and copies
// the loaded plugin's description and load policy, which the loader writes on the message thread;
// the worker reads only those copies, the layers under pluginAudioLock, the isolated host's
// thread-safe accessors and the atomics of PluginLayers.

#include "autosampler/engine/AutosampleSources.h"

#include "plugins/PluginLayers.h"

class PluginLayersSource final : public AutosamplePluginLayers
{
public:
    explicit PluginLayersSource (PluginLayers& layersToUse) : layers (layersToUse) {}

    juce::CriticalSection& pluginAudioLock() override { return layers.pluginAudioLock; }
    juce::AudioProcessor* layerInstance (int layer) override;
    uint64_t layerGeneration (int layer) override;
    ph::IPlugin* currentClapPlugin() override { return layers.currentClapPlugin(); }
    juce::PluginDescription layer1Description() override;
    bool requireIsolatedHost() override;
    bool useAVAudioEngineRendering() override;
    juce::String runtimeHostPluginId() override { return layers.isolatedHost.getPluginId(); }
    bool runtimeHostRunning() override { return layers.isolatedHost.isRunning(); }
    bool renderNoteInIsolatedHost (int note, int velocity, int sustainSamples, int tailSamples, juce::AudioBuffer<float>& out,
                                   const std::atomic<bool>* cancel, int timeoutMs) override
    {
        return layers.renderNoteInIsolatedHost (note, velocity, sustainSamples, tailSamples, out, cancel, timeoutMs);
    }
    double preparedSampleRate() override { return layers.currentSampleRate.load(); }
    int preparedBlockSize() override { return layers.currentBlockSize.load(); }
    void clearQueuedMidi() override;
    void appendHostDiagnosticsLog (const juce::String& text) override { layers.catalogue.appendHostDiagnosticsLog (text); }
    void snapshotForWorker() override;

private:
    PluginLayers& layers;
    juce::CriticalSection snapshotLock;
    juce::PluginDescription description;
    bool requireIsolated = false, avAudioEngine = false;
};
