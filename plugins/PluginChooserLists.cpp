/*
 * Turns the known plugin types into one filtered, sorted list plus, for each layer, a list of
 * positions in it. buildPluginChooserLists asks its callbacks about quarantine, preference and
 * stability; an unset callback skips its test or counts as an empty string. A combo id is a
 * position in a layer's index list plus 2, an offset that descriptionForId and itemIdForIdentifier
 * must share. The remaining functions choose the item texts, the id to reselect after a rebuild
 * and the text shown while nothing is selected.
 */
#include "plugins/PluginChooserLists.h"
#include "plugins/PluginCatalogue.h"

#include "plugins/SandboxScan.h"

#include <algorithm>

namespace
{
bool passesFormatFilter (const juce::String& format, const PluginChooserInputs& in)
{
    if (format == "VST3")
        return in.filterVst3;
    if (format == "AudioUnit")
        return in.filterAu;
    if (format == "CLAP")
        return in.filterClap;
    // VST2 is refused whatever the toggles say, while a format not named here passes.
    if (format == "VST" || format == "VST2")
        return false;
    return true;
}

// Lower ranks sort first among plugins of the same name. With "CLAP" preferred the order is CLAP
// (0), VST3 (1), AudioUnit (2); without a preference it is VST3, AudioUnit, CLAP.
int formatRank (const juce::String& format, const juce::String& preferred)
{
    if (preferred.isNotEmpty() && format == preferred)
        return 0;
    if (format == "VST3")
        return 1;
    if (format == "AudioUnit")
        return 2;
    if (format == "CLAP")
        return 3;
    if (format == "VST" || format == "VST2")
        return 4;
    return 5;
}
} // namespace

// Goes from the id through the layer's index list to the shared list: id 5 is entry 3 of
// layerIndices, which holds the position in chooserTypes. Ids 0 (nothing selected) and 1 ("No
// Plugin") give null. The pointer refers into chooserTypes, so it must not be kept once these
// lists are replaced.
const juce::PluginDescription* PluginChooserLists::descriptionForId (int layer, int itemId) const
{
    if (layer < 0 || layer > 1 || itemId < 2)
        return nullptr;
    const auto& indices = layerIndices[layer];
    const int listPos = itemId - 2;
    if (listPos >= indices.size())
        return nullptr;
    const int typePos = indices[listPos];
    if (! juce::isPositiveAndBelow (typePos, chooserTypes.size()))
        return nullptr;
    return &chooserTypes.getReference (typePos);
}

// The reverse of descriptionForId: a match at entry 0 gives id 2. The result 0 means not found,
// which a combo box takes as no selection.
int PluginChooserLists::itemIdForIdentifier (int layer, const juce::String& identifier) const
{
    if (identifier.isEmpty() || layer < 0 || layer > 1)
        return 0;
    const auto& indices = layerIndices[layer];
    for (int i = 0; i < indices.size(); ++i)
        if (juce::isPositiveAndBelow (indices[i], chooserTypes.size())
            && chooserTypes.getReference (indices[i]).createIdentifierString() == identifier)
            return i + 2;
    return 0;
}

// A plugin "Alpha" in VST3 format with the state "unstable" becomes "Alpha (VST3) [unstable]".
// Only the "warn" tag depends on the reason; other states add nothing.
juce::String pluginChooserItemText (const juce::PluginDescription& description, const juce::String& stabilityState,
                                    const juce::String& stabilityReason)
{
    juce::String text = description.name + " (" + description.pluginFormatName + ")";
    // A crash-recovery tag is also a scan reason (the scan must not count it), but the user must see it.
    if (stabilityState == "warn" && (! isKnownScanReason (stabilityReason) || PluginCatalogue::isCrashRecoveryReason (stabilityReason)))
        text << " [warn]";
    else if (stabilityState == "unstable")
        text << " [unstable]";
    return text;
}

PluginChooserLists buildPluginChooserLists (const PluginChooserInputs& in)
{
    struct Kept
    {
        juce::PluginDescription description;
        int rank;
    };
    std::vector<Kept> kept;
    kept.reserve ((size_t) in.knownTypes.size());

    const auto filterText = in.filterText.trim().toLowerCase();
    for (auto& d : in.knownTypes)
    {
        // Every test must pass, so their order changes nothing but the cost: the cheap ones
        // first, the quarantine (which may ask the file system) last.
        if (! passesFormatFilter (d.pluginFormatName, in))
            continue;
        // The fields are joined and searched as one string for the whole text, not word by word.
        if (filterText.isNotEmpty()
            && ! (d.name + " " + d.manufacturerName + " " + d.fileOrIdentifier + " " + d.pluginFormatName)
                     .toLowerCase()
                     .contains (filterText))
            continue;
        if (in.isInstrument && ! in.isInstrument (d))
            continue;
        if (in.isQuarantined && in.isQuarantined (d))
            continue;
        const auto preferred = in.formatPreference ? in.formatPreference (d.name.trim().toLowerCase()) : juce::String();
        kept.push_back ({ d, formatRank (d.pluginFormatName, preferred) });
    }

    // Sorts by name, then by rank, then by format name. The name comparison is case-sensitive, so
    // "Zeta" comes before "alpha". A plugin present in several formats keeps one entry for each,
    // with the preferred format first.
    std::sort (kept.begin(), kept.end(), [] (const Kept& a, const Kept& b) {
        if (const int c = a.description.name.compare (b.description.name); c != 0)
            return c < 0;
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.description.pluginFormatName.compare (b.description.pluginFormatName) < 0;
    });

    PluginChooserLists lists;
    lists.chooserTypes.ensureStorageAllocated ((int) kept.size());
    // chooserTypes and itemTexts are filled in step, so one index serves both; the layer lists
    // rely on this.
    for (auto& k : kept)
    {
        lists.chooserTypes.add (k.description);
        lists.itemTexts.add (pluginChooserItemText (k.description,
                                                    in.stabilityState ? in.stabilityState (k.description) : juce::String(),
                                                    in.stabilityReason ? in.stabilityReason (k.description) : juce::String()));
    }

    for (int layer = 0; layer < 2; ++layer)
    {
        auto& indices = lists.layerIndices[layer];
        const auto query = in.queries[layer].trim().toLowerCase();
        // Positions are added in ascending order, so each layer keeps the shared list's sorting.
        for (int i = 0; i < lists.chooserTypes.size(); ++i)
        {
            const auto& d = lists.chooserTypes.getReference (i);
            if (query.isEmpty()
                || (d.name + " " + d.pluginFormatName + " " + d.manufacturerName).toLowerCase().contains (query))
                indices.add (i);
        }

        // The loaded plugin stays in its layer's list while a search for something else is open.
        const auto& loaded = in.loadedIdentifiers[layer];
        if (loaded.isNotEmpty())
            for (int i = 0; i < lists.chooserTypes.size(); ++i)
                if (lists.chooserTypes.getReference (i).createIdentifierString() == loaded)
                {
                    // Placed at the front, the loaded plugin takes id 2 and moves the matches down
                    // by one: positions 4 and 7 with 5 loaded become 5, 4, 7. If it already
                    // matches the query, it keeps its sorted place and is not added twice.
                    if (! indices.contains (i))
                        indices.insert (0, i);
                    break;
                }
    }
    return lists;
}

// The choice remembered from before the rebuild wins over the loaded plugin, so a plugin picked
// but not yet loaded stays selected. The result is 0 when neither is in the layer's list.
int restoredPluginChooserSelection (const PluginChooserLists& lists, int layer, const juce::String& rememberedIdentifier,
                                    const juce::String& loadedIdentifier)
{
    if (const int id = lists.itemIdForIdentifier (layer, rememberedIdentifier); id > 0)
        return id;
    return lists.itemIdForIdentifier (layer, loadedIdentifier);
}

// itemCount leaves out "No Plugin". With a query, 0 items give the "No plugins match" text, and 3
// items with none selected give "3 matches - click to select". Without a query the default text is
// returned whatever the count.
juce::String pluginChooserNothingSelectedText (const juce::String& query, int itemCount, bool itemSelected,
                                               const juce::String& defaultText)
{
    if (itemCount <= 0)
        return query.isNotEmpty() ? juce::String ("No plugins match your search") : defaultText;
    if (query.isEmpty() || itemSelected)
        return defaultText;
    if (itemCount == 1)
        return "1 match - click to select";
    return juce::String (itemCount) + " matches - click to select";
}
