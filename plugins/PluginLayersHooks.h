#pragma once

// What loading and the isolated host ask of the autosampler screen: its widgets, the device, the
// job flags and the plugin editor windows. Every call runs on the message thread. The defaults do
// nothing (no device, no job, second layer off), so tests and tools need no stub of their own.

#include <juce_audio_devices/juce_audio_devices.h>

class PluginLayersHooks
{
public:
    virtual ~PluginLayersHooks() = default;

    /** The screen's one-line status label, set without notification. */
    virtual void setStatusText (const juce::String& text) { juce::ignoreUnused (text); }
    /** The selected item id of a layer's combo box (1 "No Plugin", n >= 2 a plugin; 0 none). */
    virtual int getChosenItemId (int layer) { juce::ignoreUnused (layer); return 0; }
    /** The autosampler's current audio device, or none. */
    virtual juce::AudioIODevice* getCurrentAudioDevice() { return nullptr; }
    virtual bool isHardwareSource() { return false; }
    virtual bool isSecondLayerOn() { return false; }
    /** Turns the Second Layer toggle off without notification. */
    virtual void turnSecondLayerOff() {}
    /** An autosampling job or a velocity calibration runs, or a stopped job's worker still holds
        the plugin (no host switches or restarts then). */
    virtual bool isJobOrCalibrationRunning() { return false; }

    virtual void setShowUiEnabled (bool enabled) { juce::ignoreUnused (enabled); }
    virtual void refreshLayer1LoadButtons() {}
    virtual void refreshLayer2LoadButtons() {}
    virtual void refreshLayer2ToggleTooltip() {}
    virtual void refreshPluginChooser() {}
    /** The Round Robin slots, their captions and popup after a layer changed; `layer2Unloaded`
        when layer 2 went away (slots aimed at it fall back to layer 1). */
    virtual void refreshRoundRobin (bool layer2Unloaded) { juce::ignoreUnused (layer2Unloaded); }

    /** A start of the isolated host began or ended (its progress and Cancel show meanwhile). */
    virtual void isolatedHostStartChanged() {}

    // The plugin editor windows.
    virtual void showPluginWindow() {}
    virtual void deletePluginWindow() {}
    virtual void deletePluginWindowLayer2() {}
};
