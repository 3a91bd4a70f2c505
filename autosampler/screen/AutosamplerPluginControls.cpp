// The plugin controls of the Autosampler screen: the two layer choosers with their callouts and
// search, loading, the editor windows of both layers, Second Layer and the layer levels, the scan
// panel (scan, retry, skip, formats, folders) and quarantine, and the plugin steps of the timer.
// The work itself belongs to the plugin catalogue, the sandbox scan, the plugin layers and the
// plugin library's widgets; these handlers decide when to call them.

#include "autosampler/screen/AutosamplerPluginHooks.h"

#include "plugins/HidePluginsDialog.h"
#include "plugins/PluginSearchFolders.h"
#include "plugins/QuarantineWindow.h"

PluginClock* AutosamplerComponent::pluginClockForTesting = nullptr;

juce::AudioPluginInstance* AutosamplerComponent::layer1Instance() const
{
    return pluginLayers != nullptr ? pluginLayers->pluginInstance.get() : nullptr;
}

juce::AudioPluginInstance* AutosamplerComponent::layer2Instance() const
{
    return pluginLayers != nullptr ? pluginLayers->layer2Instance.get() : nullptr;
}

const juce::Array<juce::PluginDescription>& AutosamplerComponent::chooserDescriptions() const
{
    static const juce::Array<juce::PluginDescription> none;
    return pluginLayers != nullptr ? pluginLayers->chooserTypes : none;
}

const juce::Array<int>& AutosamplerComponent::chooserIndices (int layer) const
{
    static const juce::Array<int> none;
    if (pluginLayers == nullptr)
        return none;
    return layer == 2 ? pluginLayers->layer2ChooserIndices : pluginLayers->layer1ChooserIndices;
}

//==============================================================================
void AutosamplerComponent::wirePluginControls()
{
    pluginChooserLogic = std::make_unique<PluginChooser> (
        PluginChooserWidgets { *this, pluginChooser, layer2Chooser, pluginSearchEditor, pluginSearchCloseButton, pluginSearchButton,
                               layer2SearchButton, filterVst3Toggle, filterAuToggle, filterClapToggle, filterVst2Toggle,
                               loadPluginButton, loadLayer2Button, &layer1MixSlider, &layer2MixSlider },
        *pluginCatalogue, *pluginScreenHooks);
    // Loading maps a combo id to a description through its own copy of the chooser's lists.
    pluginChooserLogic->onListsRebuilt = [this] (const PluginChooserLists& lists)
    {
        if (pluginLayers != nullptr)
            keepChooserListsIn (*pluginLayers, lists);
    };
    pluginChooserLogic->wireWidgets();
    pluginChooserLogic->uiScale = uiScale;

    pluginChooser.onChange = [this] { onPluginChooserChanged (1); };
    layer2Chooser.onChange = [this] { onPluginChooserChanged (2); };
    pluginChooserButton.onClick = [this] { showPluginChooserCallout (1); };
    layer2ChooserButton.onClick = [this] { showPluginChooserCallout (2); };

    loadPluginButton.onClick = [this]
    {
        if (! isBusyLocked())
            pluginLayers->loadSelectedPlugin (isChosenPluginCrashMarked());
    };
    loadLayer2Button.onClick = [this]
    {
        if (! isBusyLocked())
            pluginLayers->loadSelectedPluginLayer2();
    };
    showPluginUiButton.onClick = [this] { showPluginWindow(); };
    showLayer2UiButton.onClick = [this] { showPluginWindowLayer2(); };
    secondLayerToggle.onClick = [this] { onSecondLayerClicked(); };
    layer1MixSlider.onValueChange = [this] { syncLayerMixFromSliders(); };
    layer2MixSlider.onValueChange = [this] { syncLayerMixFromSliders(); };
    clapUiHalfScaleToggle.onClick = [this] { onUiHalfClicked(); };
    minimalAuToggle.onClick = [this]
    {
        pluginCatalogue->minimalAuHostUiForAll = minimalAuToggle.getToggleState();
        pluginCatalogue->savePluginHostFlags();
    };

    scanVst3Toggle.onClick = [this] { onScanFormatToggleClicked (0); };
    scanAuToggle.onClick = [this] { onScanFormatToggleClicked (1); };
    scanClapToggle.onClick = [this] { onScanFormatToggleClicked (2); };
    scanVst2Toggle.onClick = [this] { onScanFormatToggleClicked (3); };

    scanPluginsButton.onClick = [this]
    {
        if (! isBusyLocked())
            sandboxScan->scanForNewPlugins();
    };
    retryQuarantinedButton.onClick = [this]
    {
        if (! isBusyLocked())
            sandboxScan->retryQuarantinedPlugins();
    };
    skipScanButton.onClick = [this] { sandboxScan->skipSandboxScanCandidate(); };
    addFolderButton.onClick = [this] { onAddFolderClicked(); };
    useDefaultFoldersButton.onClick = [this] { onUseDefaultFoldersClicked(); };
    scanPathsEditor.onTextChange = [this] { pluginCatalogue->pluginSearchFoldersText = scanPathsEditor.getText(); };
    quarantineSelectedButton.onClick = [this]
    {
        if (! isBusyLocked())
            showHidePluginsDialog (*pluginCatalogue, this);
    };
    showQuarantineButton.onClick = [this] { onShowQuarantineClicked(); };
    clearQuarantineButton.onClick = [this] { onClearQuarantineClicked(); };

    syncScanPanelFromCatalogue();
    syncLayerMixFromSliders();
}

void AutosamplerComponent::syncScanPanelFromCatalogue()
{
    const auto& f = pluginCatalogue->scanFilterToggles;
    scanVst3Toggle.setToggleState (f.vst3, juce::dontSendNotification);
    scanAuToggle.setToggleState (f.au, juce::dontSendNotification);
    scanClapToggle.setToggleState (f.clap, juce::dontSendNotification);
    scanVst2Toggle.setToggleState (f.vst2, juce::dontSendNotification);
    minimalAuToggle.setToggleState (pluginCatalogue->minimalAuHostUiForAll, juce::dontSendNotification);
    if (scanPathsEditor.getText() != pluginCatalogue->pluginSearchFoldersText)
        scanPathsEditor.setText (pluginCatalogue->pluginSearchFoldersText, false);
}

//==============================================================================
void AutosamplerComponent::onPluginChooserChanged (int layer)
{
    if (pluginChooserChangeGuard || pluginLayers == nullptr)
        return;
    auto& box = layer == 2 ? layer2Chooser : pluginChooser;

    // While a job or a scan runs the instrument stays: the chooser goes back to what is loaded.
    if (isBusyLocked() || sandboxScanInProgress)
    {
        refreshPluginChooser();
        return;
    }

    const int id = box.getSelectedId();
    if (id == 1)
    {
        pluginChooserChangeGuard = true;
        if (layer == 2)
            pluginLayers->unloadLayer2Plugin();
        else
            pluginLayers->unloadPlugin();
        box.setSelectedId (0, juce::dontSendNotification);
        (layer == 2 ? layer2NoPluginChosen : layer1NoPluginChosen) = true;
        pluginChooserChangeGuard = false;
        refreshPluginChooser();
        return;
    }

    (layer == 2 ? layer2NoPluginChosen : layer1NoPluginChosen) = false;
    if (layer == 2)
        refreshLayer2LoadButtons();
    else
        refreshLayer1LoadButtons();

    // Choosing the plugin that is loaded already does not load it again; "Load Plugin" does.
    bool alreadyLoaded = false;
    const auto* instance = layer == 2 ? layer2Instance() : layer1Instance();
    const auto& loadedId = layer == 2 ? pluginLayers->loadedLayer2Identifier : pluginLayers->loadedPluginIdentifier;
    if (instance != nullptr && loadedId.isNotEmpty())
    {
        const auto& indices = chooserIndices (layer);
        const auto& descriptions = chooserDescriptions();
        if (id >= 2 && id - 2 < indices.size() && juce::isPositiveAndBelow (indices[id - 2], descriptions.size()))
            alreadyLoaded = descriptions[indices[id - 2]].createIdentifierString() == loadedId;
    }

    auto& loadButton = layer == 2 ? loadLayer2Button : loadPluginButton;
    if (! hardwareSource && loadButton.isEnabled() && ! alreadyLoaded)
    {
        if (layer == 2)
            pluginLayers->loadSelectedPluginLayer2();
        else
            pluginLayers->loadSelectedPlugin();
    }

    if (pluginChooserLogic != nullptr && (pluginChooserLogic->pluginSearchOpen || pluginSearchEditor.getText().isNotEmpty()))
        pluginChooserLogic->closePluginSearch();
}

void AutosamplerComponent::showPluginChooserCallout (int layer)
{
    if (pluginChooserLogic == nullptr || isBusyLocked())
        return;
    pluginChooserLogic->uiScale = uiScale;
    pluginChooserLogic->showChooserCallout (layer == 2 ? 1 : 0);
}

void AutosamplerComponent::onSecondLayerClicked()
{
    if (secondLayerToggle.getToggleState())
    {
        if (pluginChooserLogic != nullptr && pluginChooserLogic->pluginSearchQueries[1].isNotEmpty())
        {
            pluginChooserLogic->pluginSearchQueries[1].clear();
            pluginChooserLogic->pluginSearchOpen = false;
            pluginSearchOpen = false;
        }
        refreshPluginChooser();
    }
    else
    {
        pluginLayers->unloadLayer2Plugin();
    }
    layer2NoPluginChosen = false;
    refreshLayer2ToggleTooltip();
    refreshLayer2LoadButtons();
    refreshControlEnablement();
    refreshRoundRobinSlotLayerLabel (0);
    refreshRoundRobinSlotLayerLabel (1);
    resized();
    repaint();
}

void AutosamplerComponent::syncLayerMixFromSliders()
{
    if (pluginChooserLogic != nullptr)
        pluginChooserLogic->syncLayerMixFromSliders();
    // The audio callback reads the gains as atomics; the job reads the sliders at its start.
    if (realtime != nullptr)
    {
        realtime->layer1Gain = (float) layer1MixSlider.getValue();
        realtime->layer2Gain = (float) layer2MixSlider.getValue();
    }
}

void AutosamplerComponent::onScanFormatToggleClicked (int index)
{
    auto& f = pluginCatalogue->scanFilterToggles;
    f.vst3 = scanVst3Toggle.getToggleState();
    f.au = scanAuToggle.getToggleState();
    f.clap = scanClapToggle.getToggleState();
    f.vst2 = scanVst2Toggle.getToggleState();
    // Keeps one of VST3, AU and CLAP on and saves the host flags.
    pluginCatalogue->scanFilterToggleClicked (index);
    syncScanPanelFromCatalogue();
}

void AutosamplerComponent::onUiHalfClicked()
{
    if (pluginEditorWindows != nullptr)
        pluginEditorWindows->uiHalfToggleClicked();
}

void AutosamplerComponent::onShowQuarantineClicked()
{
    showQuarantineWindow (quarantineWindow, *pluginCatalogue);
}

void AutosamplerComponent::onClearQuarantineClicked()
{
    if (isBusyLocked())
        return;
    // Empties and saves the list, reloads an open quarantine window and says "Quarantine cleared.".
    pluginCatalogue->clearQuarantine();
    refreshQuarantineListContents (*pluginCatalogue, quarantineWindow.get());
}

void AutosamplerComponent::onAddFolderClicked()
{
    pluginFolderChooser = makePluginFolderChooser();
    juce::Component::SafePointer<AutosamplerComponent> safe (this);
    pluginFolderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                      [safe] (const juce::FileChooser& chooser)
                                      {
                                          if (safe == nullptr || safe->pluginCatalogue == nullptr)
                                              return;
                                          safe->pluginCatalogue->addChosenPluginSearchFolder (chooser.getResult());
                                          safe->syncScanPanelFromCatalogue();
                                      });
}

void AutosamplerComponent::onUseDefaultFoldersClicked()
{
    pluginCatalogue->useDefaultPluginSearchFolders();
    syncScanPanelFromCatalogue();
}

//==============================================================================
void AutosamplerComponent::showPluginWindow()
{
    // An editor talks to its plugin while a job renders it: none opens until the job has let go
    // (its buttons are disabled meanwhile; this also holds for every other way in).
    if (engine != nullptr && engine->jobOwnsPlugin.load())
        return;
    // The windows say why nothing opens ("still stabilizing" without an instance).
    if (pluginEditorWindows != nullptr)
        pluginEditorWindows->showPluginWindow();
}

void AutosamplerComponent::showPluginWindowLayer2()
{
    if (engine != nullptr && engine->jobOwnsPlugin.load())
        return;
    // The windows say why nothing opens ("Load layer 2 first." without a layer-2 instance).
    if (pluginEditorWindows != nullptr)
        pluginEditorWindows->showPluginWindowLayer2();
}

void AutosamplerComponent::deletePluginWindow()
{
    if (pluginEditorWindows != nullptr)
        pluginEditorWindows->deletePluginWindow();
}

void AutosamplerComponent::deletePluginWindowLayer2()
{
    if (pluginEditorWindows != nullptr)
        pluginEditorWindows->deletePluginWindowLayer2();
}

//==============================================================================
void AutosamplerComponent::pluginTimerStep()
{
    if (pluginLayers == nullptr)
        return;
    // One scan step while a scan runs, the isolated host's exit watch, the re-prepare sentinel and
    // the host restart rule (three attempts at least 2000 ms apart, then the give-up text).
    pluginLayers->timerTick (sandboxScan.get());
    // What the audio threads raised and logged: they only set flags and fill a lock-free queue.
    if (realtime != nullptr)
        realtime->runPendingMessageThreadWork();

    const bool scanning = pluginCatalogue->scanRunning;
    if (scanning != sandboxScanInProgress)
    {
        sandboxScanInProgress = scanning;
        refreshControlEnablement();
    }
    pluginUiOpening = pluginEditorWindows != nullptr && pluginEditorWindows->pluginWindowOpening.load();
}
