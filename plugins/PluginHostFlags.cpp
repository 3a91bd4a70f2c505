// plugin-host-flags.xml: one "PLUGIN_HOST_FLAGS" element whose attributes ("1"/"0") keep the
// source mode, a few hosting switches and the scan filter toggles.

#include "plugins/CatalogueXml.h"
#include "plugins/PluginCatalogue.h"

// Writes the complete set of flags each time, so a change to one toggle also stores the current
// value of the others. Without a file path nothing is written.
void PluginCatalogue::savePluginHostFlags()
{
    if (pluginHostFlagsFile == juce::File())
        return;
    FlatXmlWriter root ("PLUGIN_HOST_FLAGS");
    auto flag = [&root] (const char* name, bool value) { root.attribute (name, std::string_view (value ? "1" : "0")); };
    flag ("experimentalVst3LoadGate", experimentalVst3LoadGate);
    flag ("experimentalVst3InitWorker", experimentalVst3InitWorker);
    flag ("sourceIsHardwareMode", hardwareSourceMode);
    flag ("minimalAuHostUiForAll", minimalAuHostUiForAll);
    flag ("scanPluginFilterVst3", scanFilterToggles.vst3);
    flag ("scanPluginFilterAu", scanFilterToggles.au);
    flag ("scanPluginFilterClap", scanFilterToggles.clap);
    flag ("scanPluginFilterVst2", scanFilterToggles.vst2);
    root.writeAtomically (pluginHostFlagsFile);
}

// Three switches go back to fixed defaults before the file is read. The minimal AU switch and the
// scan toggles keep their present values if the read fails.
void PluginCatalogue::loadPluginHostFlags()
{
    experimentalVst3LoadGate = true;
    experimentalVst3InitWorker = false;
    hardwareSourceMode = false;

    // Taken over only once the whole document has read.
    auto loadGate = experimentalVst3LoadGate, initWorker = experimentalVst3InitWorker, hardware = hardwareSourceMode,
         minimalAu = minimalAuHostUiForAll;
    auto toggles = scanFilterToggles;
    bool isFlags = false;
    const bool read = readOwnFlatXmlFile (pluginHostFlagsFile, [&] (int depth, const FlatXmlElement& root) {
        if (depth != 0 || ! root.hasTag ("PLUGIN_HOST_FLAGS"))
            return true;
        isFlags = true;
        loadGate = root.getBool ("experimentalVst3LoadGate", loadGate);
        initWorker = root.getBool ("experimentalVst3InitWorker", initWorker);
        hardware = root.getBool ("sourceIsHardwareMode", hardware);
        minimalAu = root.getBool ("minimalAuHostUiForAll", minimalAu);
        // An attribute missing from the file turns VST3 and CLAP on and VST2 off, while AU keeps
        // the value it had.
        toggles.vst3 = root.getBool ("scanPluginFilterVst3", true);
        toggles.au = root.getBool ("scanPluginFilterAu", toggles.au);
        toggles.clap = root.getBool ("scanPluginFilterClap", true);
        toggles.vst2 = root.getBool ("scanPluginFilterVst2", false);
        return true;
    });
    // A document that reads well but has another root element changes nothing.
    if (read && isFlags)
    {
        experimentalVst3LoadGate = loadGate;
        experimentalVst3InitWorker = initWorker;
        hardwareSourceMode = hardware;
        minimalAuHostUiForAll = minimalAu;
        scanFilterToggles = toggles;
    }
    // Runs whatever the read gave, so the listener also learns the default mode when there is no
    // usable file.
    hooks->sourceModeChanged (hardwareSourceMode);
}

// Stops the last of VST3, AU and CLAP from being switched off: if a click on index 0 leaves all
// three off, VST3 comes back on. VST2 does not count as one of them, so with the three off a click
// on index 3 leaves VST2 on. The result is saved either way.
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
