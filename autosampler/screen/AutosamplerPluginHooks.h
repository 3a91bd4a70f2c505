/*
 * Connects the plugin code to the Autosampler screen through two adapters, so that code depends on
 * abstract interfaces rather than on the screen's widgets. One adapter serves the catalogue, the
 * scan and the chooser, the other the plugin layers. Both keep only a reference to the screen and
 * read its state at the moment of each call. createPluginObjects() builds them before the objects
 * that use them, and releaseEngineObjects() destroys them after those.
 */
#pragma once

// The screen's answers to what the plugin catalogue, the sandbox scan and the plugin layers ask of
// it: status texts, widget refreshes, the chosen combo box items, the device and the job flags.
// Message thread only, like every call of the two hook interfaces.

#include "autosampler/screen/AutosamplerComponent.h"
#include "autosampler/screen/IsolatedHostStartPanel.h"
#include "plugins/PluginLayersHooks.h"
#include "plugins/PluginScreenHooks.h"

// Nested in the screen's class, so it can use the screen's private members without accessors.
class AutosamplerComponent::ScreenPluginHooks final : public PluginScreenHooks
{
public:
    explicit ScreenPluginHooks (AutosamplerComponent& s) : screen (s) {}

    void setStatusText (const juce::String& text) override;
    void setScanStatusText (const juce::String& text) override;
    void refreshPluginChooser() override;
    void refreshLayer1LoadButtons() override;
    void refreshLayer2LoadButtons() override;
    void layoutAndRepaint() override;
    void sourceModeChanged (bool hardwareSourceMode) override;
    juce::String getLoadedPluginIdentifier (int layer) override;
    bool getCurrentPluginDescription (juce::PluginDescription& result) override;
    void unloadPlugin() override;
    void unloadLayer2Plugin() override;
    void refreshControlEnablement() override;
    bool isBusy() override { return screen.isBusyLocked(); }
    void refreshQuarantineWindowList() override;
    void deletePluginWindow() override { screen.deletePluginWindow(); }
    void setSkipButtonState (bool visible, bool enabled) override;
    void ensureTimerRunning() override;
    void startSandboxScan (const juce::Array<juce::File>& candidates, const juce::String& title) override;

private:
    // Not owned: the screen owns this object, so the reference holds for its whole life.
    AutosamplerComponent& screen;
};

// Unlike the other adapter it has state of its own, the panel for a starting host.
class AutosamplerComponent::ScreenLayersHooks final : public PluginLayersHooks
{
public:
    explicit ScreenLayersHooks (AutosamplerComponent& s) : screen (s) {}

    void setStatusText (const juce::String& text) override;
    int getChosenItemId (int layer) override;
    juce::AudioIODevice* getCurrentAudioDevice() override;
    bool isHardwareSource() override { return screen.hardwareSource; }
    bool isSecondLayerOn() override { return screen.secondLayerToggle.getToggleState(); }
    // Sent without notification, so onSecondLayerClicked() does not run and start another unload
    // of layer 2.
    void turnSecondLayerOff() override { screen.secondLayerToggle.setToggleState (false, juce::dontSendNotification); }
    bool isJobOrCalibrationRunning() override
    {
        // One set flag is enough. Without an engine, no job can own the plugin and only the
        // screen's two flags count.
        return screen.offlineJobRunning.load() || screen.calibrationRunning.load()
               || (screen.engine != nullptr && screen.engine->jobOwnsPlugin.load());
    }
    void refreshLayer1LoadButtons() override
    {
        screen.refreshLayer1LoadButtons();
        screen.refreshPathStatusLabel(); // a load or an unload changes the path in use
    }
    void refreshLayer2LoadButtons() override { screen.refreshLayer2LoadButtons(); }
    void refreshLayer2ToggleTooltip() override { screen.refreshLayer2ToggleTooltip(); }
    void refreshPluginChooser() override { screen.refreshPluginChooser(); }
    // The busy lock wins: a request to enable the button during a job leaves it disabled.
    void setShowUiEnabled (bool enabled) override { screen.showPluginUiButton.setEnabled (enabled && ! screen.isBusyLocked()); }
    void refreshRoundRobin (bool layer2Unloaded) override { screen.refreshRoundRobinAfterLayerChange (layer2Unloaded); }

    // Goes through the screen's method, which opens no editor while a job owns the plugin.
    void showPluginWindow() override { screen.showPluginWindow(); }
    void deletePluginWindow() override { screen.deletePluginWindow(); }
    void deletePluginWindowLayer2() override { screen.deletePluginWindowLayer2(); }
    void isolatedHostStartChanged() override;

private:
    AutosamplerComponent& screen;
    /** Shown over the status line while the isolated host starts. */
    std::unique_ptr<IsolatedHostStartPanel> hostStartPanel;
};
