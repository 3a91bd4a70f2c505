/*
 * Gives the autosampling engine access to the plugin layers, mostly by forwarding to them.
 * snapshotForWorker stores three values under snapshotLock, and their getters return copies taken
 * under the same lock, so they give defaults until it has run once.
 */
#include "autosampler/engine/PluginLayersSource.h"

juce::AudioProcessor* PluginLayersSource::layerInstance (int layer)
{
    return layer == 2 ? layers.layer2Instance.get() : layers.pluginInstance.get();
}

uint64_t PluginLayersSource::layerGeneration (int layer)
{
    // The instance's address, and for layer 1 the load generation that every load and unload
    // bumps: a state saved before a job goes back only into the instance it came from.
    const auto address = (uint64_t) (uintptr_t) layerInstance (layer);
    // The counter's low 16 bits land in the top 16 bits, so a layer 1 plugin reloaded at the same
    // address still gets another value.
    return layer == 2 ? address : address ^ ((uint64_t) (uint32_t) layers.pluginLoadGeneration.load() << 48);
}

juce::PluginDescription PluginLayersSource::layer1Description()
{
    const juce::ScopedLock lock (snapshotLock);
    return description;
}

bool PluginLayersSource::requireIsolatedHost()
{
    const juce::ScopedLock lock (snapshotLock);
    return requireIsolated;
}

bool PluginLayersSource::useAVAudioEngineRendering()
{
    const juce::ScopedLock lock (snapshotLock);
    return avAudioEngine;
}

void PluginLayersSource::clearQueuedMidi()
{
    const juce::ScopedLock lock (layers.pluginMidiQueueLock);
    layers.pluginMidiQueue.clear();
}

void PluginLayersSource::snapshotForWorker()
{
    const auto current = layers.pluginInstance != nullptr || layers.isolatedHost.getPluginId().isNotEmpty()
                             ? layers.getCurrentPluginDescription()
                             : juce::PluginDescription();
    // The policy is computed before taking the lock, so the getters wait only for the three
    // assignments.
    const auto policy = layers.catalogue.computePluginLoadPolicy (current);
    const juce::ScopedLock lock (snapshotLock);
    description = current;
    requireIsolated = policy.requireIsolated;
    avAudioEngine = policy.useAVAudioEngineRendering;
}
