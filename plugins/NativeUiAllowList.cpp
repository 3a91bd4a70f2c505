// plugin-native-ui-allow-list.txt: plugins whose own editor is trusted. The program creates it
// with its defaults and never changes it afterwards.

#include "plugins/HostListFiles.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"

void PluginCatalogue::ensureNativeUiAllowListFile()
{
    nativeUiAllowListEntries = readHostListEntries (nativeUiAllowListFile);
    if (! nativeUiAllowListEntries.isEmpty())
    {
        // Vital's editor is trusted even in a list written before it was known.
        bool mentionsVital = false;
        for (auto& entry : nativeUiAllowListEntries)
            mentionsVital = mentionsVital || entry.containsIgnoreCase ("vital");
        if (! mentionsVital)
            nativeUiAllowListEntries.add ("Vital|");
        return;
    }
    nativeUiAllowListEntries.addArray ({ "MiniFreak|Arturia", "Vital|" });
    appendHostListLines (nativeUiAllowListFile, { "# Plugins that should always use native editor UI (one per line)",
                                                  "# Format: Name|Manufacturer (contains match) OR full plugin identifier",
                                                  "MiniFreak|Arturia", "Vital|" });
}

bool PluginCatalogue::isOnNativeUiAllowList (const juce::PluginDescription& description) const
{
    for (auto& entry : nativeUiAllowListEntries)
        if (hostListEntryMatches (entry, description))
            return true;
    return false;
}
