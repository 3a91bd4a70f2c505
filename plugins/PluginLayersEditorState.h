#pragma once

// The editor windows' view of the loaded-plugin state: PluginLayers for the instances, flags, lock
// and rates, the catalogue for the load policy and the log, the screen's hooks for the status line,
// the source and the Second Layer toggle, and the screen's audio device manager.
//
// The screen wires the other direction itself: its PluginLayersHooks::showPluginWindow,
// deletePluginWindow and deletePluginWindowLayer2, and PluginScreenHooks::deletePluginWindow, call
// the same operations of its PluginEditorWindows. The screen destroys its PluginEditorWindows
// before its PluginLayers (closing a CLAP window reaches the loaded plugin).

#include "plugins/PluginEditorWindows.h"
#include "plugins/PluginLayers.h"

#include <functional>

struct PluginChooserLists;

/** Gives loading the chooser's lists, through which it maps a combo id to a description. */
void keepChooserListsIn (PluginLayers& layers, const PluginChooserLists& lists);

class PluginLayersEditorState : public PluginEditorLayerState
{
public:
    PluginLayersEditorState (PluginLayers& layers, PluginLayersHooks& hooks, juce::AudioDeviceManager& deviceManager);

    /** The "UI 50%" toggle's state (the screen's widget). */
    std::function<bool()> uiHalf;

    bool isPluginReady() override { return layers.pluginReady.load(); }
    bool hasRealtimePlugin() override { return layers.realtimePlugin.load() != nullptr; }
    juce::AudioPluginInstance* getPluginInstance() override { return layers.pluginInstance.get(); }
    juce::AudioPluginInstance* getLayer2Instance() override { return layers.layer2Instance.get(); }
    ph::IPlugin* currentClapPlugin() override { return layers.currentClapPlugin(); }
    bool getCurrentPluginDescription (juce::PluginDescription& result) override;
    juce::String getLoadedPluginIdentifier() override { return layers.loadedPluginIdentifier; }
    juce::String getLoadedPluginName() override { return layers.loadedPluginName; }
    PluginCatalogue::PluginLoadPolicy computePluginLoadPolicy (const juce::PluginDescription& d) override
    {
        return layers.catalogue.computePluginLoadPolicy (d);
    }
    bool isUiHalf() override { return uiHalf != nullptr && uiHalf(); }
    bool isHardwareSourceMode() override { return hooks.isHardwareSource(); }
    juce::AudioDeviceManager& getDeviceManager() override { return deviceManager; }
    juce::CriticalSection& getPluginAudioLock() override { return layers.pluginAudioLock; }
    double getCurrentSampleRate() override { return layers.currentSampleRate.load(); }
    int getCurrentBlockSize() override { return layers.currentBlockSize.load(); }
    void setCurrentSampleRateAndBlockSize (double sampleRate, int blockSize) override;
    void preparePluginForRealtime (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int outputChannels,
                                   bool keepLayout) override;
    void markLayer1PreparedForRealtime() override { layers.pluginPreparedForRealtime = true; }
    void setStatusText (const juce::String& text) override { hooks.setStatusText (text); }
    void appendHostDiagnosticsLog (const juce::String& text) override { layers.catalogue.appendHostDiagnosticsLog (text); }
    void refreshLayer2ToggleTooltip() override { hooks.refreshLayer2ToggleTooltip(); }

private:
    PluginLayers& layers;
    PluginLayersHooks& hooks;
    juce::AudioDeviceManager& deviceManager;
};
