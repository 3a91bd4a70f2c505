#pragma once

// What the plugin catalogue asks of the autosampler screen that owns it: status texts, refreshes
// of the widgets built from the catalogue, and the few calls into loading and scanning. Every
// call runs on the message thread. The defaults do nothing, so a catalogue without a screen
// (start-up checks, tests) needs no stub of its own.

#include <juce_audio_processors/juce_audio_processors.h>

class PluginScreenHooks
{
public:
    virtual ~PluginScreenHooks() = default;

    /** The screen's one-line status label, set without notification. */
    virtual void setStatusText (const juce::String& text) { juce::ignoreUnused (text); }
    /** The scan panel's label. */
    virtual void setScanStatusText (const juce::String& text) { juce::ignoreUnused (text); }

    /** Rebuilds the two layer combo boxes from the known-plugin list. */
    virtual void refreshPluginChooser() {}
    /** Re-reads the quarantine entries into the quarantine window, when it is open. */
    virtual void refreshQuarantineWindowList() {}
    /** Re-evaluates the layer-1 Load and Show UI buttons. */
    virtual void refreshLayer1LoadButtons() {}
    /** Re-evaluates the layer-2 Load and Show UI buttons. */
    virtual void refreshLayer2LoadButtons() {}
    /** Lays the screen out again and repaints it. */
    virtual void layoutAndRepaint() {}
    /** The source controls and the calibration button follow `hardwareSourceMode`. */
    virtual void sourceModeChanged (bool hardwareSourceMode) { juce::ignoreUnused (hardwareSourceMode); }

    /** Identifier string of the plugin loaded in layer 1 or 2; empty when none. */
    virtual juce::String getLoadedPluginIdentifier (int layer) { juce::ignoreUnused (layer); return {}; }
    /** The description of the loaded layer-1 plugin; false when none is loaded. */
    virtual bool getCurrentPluginDescription (juce::PluginDescription& result) { juce::ignoreUnused (result); return false; }
    virtual void unloadPlugin() {}
    virtual void unloadLayer2Plugin() {}

    /** A job, calibration, noise floor or diagnostics run holds the plugins and devices: the
        quarantine window's Retry and Restore wait. */
    virtual bool isBusy() { return false; }

    /** A sandbox scan started or ended: the screen re-applies its control enablement (choosers,
        Load and Show UI buttons, "Scan for Plugins", "Retry Quarantined", Hide Plugins). */
    virtual void refreshControlEnablement() {}
    /** The scan panel's Skip button. */
    virtual void setSkipButtonState (bool visible, bool enabled) { juce::ignoreUnused (visible, enabled); }
    /** Closes the layer-1 plugin editor window. */
    virtual void deletePluginWindow() {}
    /** Makes sure the screen's timer runs (a scan is driven by its ticks). */
    virtual void ensureTimerRunning() {}

    /** Starts a sandbox scan of `candidates`; a title holding "Retry" puts it in retry mode. */
    virtual void startSandboxScan (const juce::Array<juce::File>& candidates, const juce::String& title)
    {
        juce::ignoreUnused (candidates, title);
    }
};
