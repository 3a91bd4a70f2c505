// How the screen builds, answers and releases the plugin catalogue, the scan, the plugin layers and
// the real-time objects it owns.

#include "autosampler/screen/AutosamplerPluginHooks.h"

#include "plugins/QuarantineWindow.h"

//==============================================================================
void AutosamplerComponent::ScreenPluginHooks::setStatusText (const juce::String& text)
{
    // The label's listeners are not told, so a text set here triggers nothing further.
    screen.statusLabel.setText (text, juce::dontSendNotification);
}

void AutosamplerComponent::ScreenPluginHooks::setScanStatusText (const juce::String& text)
{
    // The scan panel's own line, under the folders.
    screen.scanFormatsLabel.setText (text, juce::dontSendNotification);
}

// Plain forwards: the screen, not the caller, decides what its chooser and load buttons show.
void AutosamplerComponent::ScreenPluginHooks::refreshPluginChooser() { screen.refreshPluginChooser(); }
void AutosamplerComponent::ScreenPluginHooks::refreshLayer1LoadButtons() { screen.refreshLayer1LoadButtons(); }
void AutosamplerComponent::ScreenPluginHooks::refreshLayer2LoadButtons() { screen.refreshLayer2LoadButtons(); }

void AutosamplerComponent::ScreenPluginHooks::layoutAndRepaint()
{
    // The search box opened or closed: the layout places it beside its layer's row.
    if (screen.pluginChooserLogic != nullptr)
    {
        // Both flags are copied before resized(), because the layout reads the screen's copies.
        // The chooser logic counts layers from 0, so its layer 1 is the screen's layer 2.
        screen.pluginSearchOpen = screen.pluginChooserLogic->pluginSearchOpen;
        screen.pluginSearchOnLayer2Button = screen.pluginChooserLogic->pluginSearchLayer == 1;
    }
    screen.resized();
    screen.repaint();
}

void AutosamplerComponent::ScreenPluginHooks::sourceModeChanged (bool hardwareSourceMode)
{
    screen.selectSource (hardwareSourceMode);
}

// Layer 2 is picked by the value 2, and any other number answers for layer 1. Without layers the
// identifier is empty, which matters early on, since the catalogue gets these hooks before the
// layers are built.
juce::String AutosamplerComponent::ScreenPluginHooks::getLoadedPluginIdentifier (int layer)
{
    if (screen.pluginLayers == nullptr)
        return {};
    return layer == 2 ? screen.pluginLayers->loadedLayer2Identifier : screen.pluginLayers->loadedPluginIdentifier;
}

// Returns false without touching result when layer 1 holds no instance, so the caller must test
// the return value before reading the description.
bool AutosamplerComponent::ScreenPluginHooks::getCurrentPluginDescription (juce::PluginDescription& result)
{
    if (screen.pluginLayers == nullptr || screen.pluginLayers->pluginInstance == nullptr)
        return false;
    result = screen.pluginLayers->getCurrentPluginDescription();
    return true;
}

void AutosamplerComponent::ScreenPluginHooks::unloadPlugin()
{
    // The layers are built after the catalogue and the scan and released before them, so a call at
    // either end finds a null pointer and does nothing.
    if (screen.pluginLayers != nullptr)
        screen.pluginLayers->unloadPlugin();
}

void AutosamplerComponent::ScreenPluginHooks::unloadLayer2Plugin()
{
    if (screen.pluginLayers != nullptr)
        screen.pluginLayers->unloadLayer2Plugin();
}

void AutosamplerComponent::ScreenPluginHooks::refreshControlEnablement()
{
    // A scan started or ended: the screen's flag follows the catalogue's before the controls do.
    if (screen.pluginCatalogue != nullptr)
        screen.sandboxScanInProgress = screen.pluginCatalogue->scanRunning;
    // With the flag already equal to scanRunning, the next pluginTimerStep() sees no change and
    // does not refresh the controls a second time.
    screen.refreshControlEnablement();
}

void AutosamplerComponent::ScreenPluginHooks::refreshQuarantineWindowList()
{
    if (screen.pluginCatalogue != nullptr)
        refreshQuarantineListContents (*screen.pluginCatalogue, screen.quarantineWindow.get());
}

void AutosamplerComponent::ScreenPluginHooks::setSkipButtonState (bool visible, bool enabled)
{
    screen.skipScanButton.setVisible (visible);
    screen.skipScanButton.setEnabled (enabled);
}

void AutosamplerComponent::ScreenPluginHooks::ensureTimerRunning()
{
    // A running timer is left alone: startTimer() would restart its countdown and replace the
    // interval it currently has.
    if (! screen.isTimerRunning())
        screen.startTimer (fullTimerIntervalMs);
}

// The scan is built on the catalogue, so the catalogue cannot be given it at construction; a
// request to scan a list of files comes back through the screen instead.
void AutosamplerComponent::ScreenPluginHooks::startSandboxScan (const juce::Array<juce::File>& candidates, const juce::String& title)
{
    if (screen.sandboxScan != nullptr)
        screen.sandboxScan->startSandboxScan (candidates, title);
}

//==============================================================================
void AutosamplerComponent::ScreenLayersHooks::setStatusText (const juce::String& text)
{
    screen.statusLabel.setText (text, juce::dontSendNotification);
}

// Gives 0 when nothing is selected and 1 for the entry that unloads. From 2 on, id - 2 is the
// position in that layer's chooser indices, so id 5 means position 3.
int AutosamplerComponent::ScreenLayersHooks::getChosenItemId (int layer)
{
    return (layer == 2 ? screen.layer2Chooser : screen.pluginChooser).getSelectedId();
}

// The hardware device answers only when hardware is the source and its path exists; otherwise the
// preview device does. The result is also null when the chosen manager has no open device.
juce::AudioIODevice* AutosamplerComponent::ScreenLayersHooks::getCurrentAudioDevice()
{
    if (screen.hardwareSource && screen.hardwarePath != nullptr)
        return screen.hardwarePath->hardwareDeviceManager.getCurrentAudioDevice();
    if (screen.previewOutput != nullptr)
        return screen.previewOutput->previewDeviceManager.getCurrentAudioDevice();
    return nullptr;
}

// Brings the panel in line with the layers' current state instead of tracking events, so repeated
// calls are harmless: the first one during a start builds the panel, later ones refresh it, and
// one after the start removes it.
void AutosamplerComponent::ScreenLayersHooks::isolatedHostStartChanged()
{
    auto* layers = screen.pluginLayers.get();
    if (layers == nullptr || ! layers->isIsolatedHostStarting())
    {
        // Deleting the panel also takes it off the screen, as a JUCE component leaves its parent
        // when destroyed.
        hostStartPanel.reset();
        return;
    }
    if (hostStartPanel == nullptr)
    {
        // Both callbacks hold this pointer rather than the screen itself, because the posted
        // cancel can run after the screen is gone.
        juce::Component::SafePointer<AutosamplerComponent> safe (&screen);
        hostStartPanel = std::make_unique<IsolatedHostStartPanel> (
            screen.statusLabel,
            [safe]
            {
                IsolatedHostStartPanel::Progress progress;
                // Without a screen or layers, the panel gets a default Progress.
                if (safe != nullptr && safe->pluginLayers != nullptr)
                {
                    progress.text = safe->pluginLayers->hostStartText();
                    progress.fraction = safe->pluginLayers->isolatedHostStartFraction();
                    progress.elapsedMs = safe->pluginLayers->isolatedHost.startElapsedMs();
                }
                return progress;
            },
            [safe]
            {
                // Posted: the cancel drops this panel, whose button is still in its click.
                juce::MessageManager::callAsync ([safe]
                {
                    // Checked when the message runs, not when the button is clicked, since the
                    // layers can be released in between.
                    if (safe != nullptr && safe->pluginLayers != nullptr)
                        safe->pluginLayers->cancelIsolatedHostStart();
                });
            });
        screen.addAndMakeVisible (*hostStartPanel);
    }
    // Raises the panel above its sibling components without taking the keyboard focus.
    hostStartPanel->toFront (false);
    hostStartPanel->refresh();
}

//==============================================================================
void AutosamplerComponent::createPluginObjects()
{
    // The scan and the layers share one clock, picked here, so a test must set its own before this
    // call.
    auto& clock = pluginClockForTesting != nullptr ? *pluginClockForTesting : PluginClock::system();
    // Construction order matters: both hooks come first, then the catalogue that the scan and the
    // layers take by reference, then the source that wraps the layers.
    pluginScreenHooks = std::make_unique<ScreenPluginHooks> (*this);
    pluginLayersHooks = std::make_unique<ScreenLayersHooks> (*this);
    pluginCatalogue = std::make_unique<PluginCatalogue> (pluginScreenHooks.get());
    sandboxScan = std::make_unique<SandboxScan> (*pluginCatalogue, pluginScreenHooks.get(), clock);
    pluginLayers = std::make_unique<PluginLayers> (*pluginCatalogue, pluginLayersHooks.get(), clock);
    pluginLayersSource = std::make_unique<PluginLayersSource> (*pluginLayers);
    // The chooser fills the combo boxes whenever the catalogue's start-up refreshes them.
    wirePluginControls();
    pluginCatalogue->startUp();
    // wirePluginControls() has already filled the panel once; this second pass shows what
    // startUp() changed in the filters, the host flag or the folder text.
    syncScanPanelFromCatalogue();
}

void AutosamplerComponent::createRealtimeObjects()
{
    // Needs createPluginObjects() to have run as well, since the layers are dereferenced below.
    jassert (engine != nullptr);
    realtime = std::make_unique<AutosampleRealtime> (*pluginLayers, engine->capture);
    // These point into the engine, so the engine must outlive the realtime object;
    // releaseEngineObjects() resets them in that order.
    realtime->offlineJobRunning = &engine->offlineJobRunning;
    realtime->calibrationRunning = &engine->calibrationRunning;
    realtime->jobOwnsPlugin = &engine->jobOwnsPlugin;
    realtime->onStatus = [this] (const juce::String& text) { statusLabel.setText (text, juce::dontSendNotification); };
    realtime->refreshControlEnablement = [this] { refreshControlEnablement(); };
    previewOutput = std::make_unique<AutosamplePreviewOutput> (*realtime, *pluginLayers);
    hardwarePath = std::make_unique<AutosampleHardwarePath> (*realtime, *previewOutput);
    hardwarePath->onStatus = [this] (const juce::String& text) { statusLabel.setText (text, juce::dontSendNotification); };
    // The path takes the realtime object in its constructor, so the link back can only be set
    // afterwards.
    realtime->hardwareIo = hardwarePath.get();

    // The editor windows play through the preview device; they go before the layers.
    pluginEditorState = std::make_unique<PluginLayersEditorState> (*pluginLayers, *pluginLayersHooks, previewOutput->previewDeviceManager);
    pluginEditorState->uiHalf = [this] { return clapUiHalfScaleToggle.getToggleState(); };
    pluginEditorWindows = std::make_unique<PluginEditorWindows> (*this, *pluginEditorState);
    pluginEditorWindows->popupPositionProvider = [this] (int w, int h) -> std::optional<juce::Point<int>>
    {
        // The screen's own provider is looked up at each call, so one assigned later still takes
        // effect. Without one, the windows get no position.
        if (popupPositionProvider)
            return popupPositionProvider (w, h);
        return std::nullopt;
    };
    // A device start keeps the bus layout while an editor window shows the plugin.
    realtime->isPluginEditorOpen = [this]
    {
        const auto& w = *pluginEditorWindows;
        return w.pluginWindow != nullptr || w.clapEditorWindow != nullptr || w.layer2PluginWindow != nullptr;
    };
    // The call in wirePluginControls() came before the realtime object existed and could not set
    // its gains; this one copies the slider values into them.
    syncLayerMixFromSliders();
}

void AutosamplerComponent::releaseEngineObjects()
{
    // Workers first: they use the layers (the plugins the editor windows show), the hardware I/O
    // and the capture record.
    stopHardwareIoDiagnostics();
    if (engine != nullptr)
        engine->cancelAndJoinWorkers();
    // Then no audio callback may reach the layers any more.
    if (previewOutput != nullptr)
        previewOutput->detachCallback();
    // The flag is cleared along with the removal, so the callback is not removed twice.
    if (hardwarePath != nullptr && hardwarePath->hardwareCallbackAttached && realtime != nullptr)
    {
        hardwarePath->hardwareDeviceManager.removeAudioCallback (realtime.get());
        hardwarePath->hardwareCallbackAttached = false;
    }
    // The windows over the plugins before the plugins: closing an editor reaches its plugin.
    quarantineWindow.reset();
    pluginFolderChooser.reset();
    // The windows were built on the editor state, so they go before it.
    pluginEditorWindows.reset();
    pluginEditorState.reset();
    if (pluginLayers != nullptr)
    {
        // Done while the hooks, the chooser logic and the catalogue still exist, so that anything
        // the layers report during the unload finds them.
        pluginLayers->stopIsolatedRuntimeHost();
        pluginLayers->unloadPlugin();
        pluginLayers->unloadLayer2Plugin();
    }
    pluginChooserLogic.reset();
    // The engine drops its pointer to the hardware I/O before that object is destroyed.
    if (engine != nullptr)
        engine->setHardwareIo (nullptr);
    // Reverse order of construction: the path refers to the preview output, and both refer to the
    // realtime object, which uses the engine's flags and capture.
    hardwarePath.reset();
    previewOutput.reset();
    realtime.reset();
    engine.reset();
    // The source goes before the layers it wraps, the layers and the scan before their catalogue,
    // and the hooks last because the others were given pointers to them.
    pluginLayersSource.reset();
    pluginLayers.reset();
    sandboxScan.reset();
    pluginCatalogue.reset();
    pluginLayersHooks.reset();
    pluginScreenHooks.reset();
}
