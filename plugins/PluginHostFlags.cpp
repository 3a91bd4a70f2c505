// plugin-host-flags.xml: one "PLUGIN_HOST_FLAGS" element whose attributes ("1"/"0") keep the
// source mode, a few hosting switches and the scan filter toggles.

#include "plugins/KnownPluginCache.h"
#include "plugins/PluginCatalogue.h"

void PluginCatalogue::savePluginHostFlags()
{
    if (pluginHostFlagsFile == juce::File())
        return;
    juce::XmlElement root ("PLUGIN_HOST_FLAGS");
    root.setAttribute ("experimentalVst3LoadGate", experimentalVst3LoadGate ? 1 : 0);
    root.setAttribute ("experimentalVst3InitWorker", experimentalVst3InitWorker ? 1 : 0);
    root.setAttribute ("sourceIsHardwareMode", hardwareSourceMode ? 1 : 0);
    root.setAttribute ("minimalAuHostUiForAll", minimalAuHostUiForAll ? 1 : 0);
    root.setAttribute ("scanPluginFilterVst3", scanFilterToggles.vst3 ? 1 : 0);
    root.setAttribute ("scanPluginFilterAu", scanFilterToggles.au ? 1 : 0);
    root.setAttribute ("scanPluginFilterClap", scanFilterToggles.clap ? 1 : 0);
    root.setAttribute ("scanPluginFilterVst2", scanFilterToggles.vst2 ? 1 : 0);
    writeXmlDocumentAtomically (pluginHostFlagsFile, root);
}

void PluginCatalogue::loadPluginHostFlags()
{
    experimentalVst3LoadGate = true;
    experimentalVst3InitWorker = false;
    hardwareSourceMode = false;

    auto root = readXmlDocument (pluginHostFlagsFile);
    if (root != nullptr && root->getTagName().equalsIgnoreCase ("PLUGIN_HOST_FLAGS"))
    {
        if (root->hasAttribute ("experimentalVst3LoadGate"))
            experimentalVst3LoadGate = root->getBoolAttribute ("experimentalVst3LoadGate", true);
        if (root->hasAttribute ("experimentalVst3InitWorker"))
            experimentalVst3InitWorker = root->getBoolAttribute ("experimentalVst3InitWorker", false);
        if (root->hasAttribute ("sourceIsHardwareMode"))
            hardwareSourceMode = root->getBoolAttribute ("sourceIsHardwareMode", false);
        if (root->hasAttribute ("minimalAuHostUiForAll"))
            minimalAuHostUiForAll = root->getBoolAttribute ("minimalAuHostUiForAll", minimalAuHostUiForAll);

        scanFilterToggles.vst3 = root->getBoolAttribute ("scanPluginFilterVst3", true);
        scanFilterToggles.au = root->getBoolAttribute ("scanPluginFilterAu", scanFilterToggles.au);
        scanFilterToggles.clap = root->getBoolAttribute ("scanPluginFilterClap", true);
        scanFilterToggles.vst2 = root->getBoolAttribute ("scanPluginFilterVst2", false);
    }
    hooks->sourceModeChanged (hardwareSourceMode);
}

void PluginCatalogue::scanFilterToggleClicked (int index)
{
    if (! scanFilterToggles.vst3 && ! scanFilterToggles.au && ! scanFilterToggles.clap)
    {
        if (index == 0)
            scanFilterToggles.vst3 = true;
        else if (index == 1)
            scanFilterToggles.au = true;
        else if (index == 2)
            scanFilterToggles.clap = true;
        else if (index == 3)
            scanFilterToggles.vst2 = true;
    }
    savePluginHostFlags();
}
