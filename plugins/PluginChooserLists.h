#pragma once

// What the plugin chooser lists, apart from its widgets: the filtered and sorted plugins shared by
// both layers, each layer's index list, the item texts with their stability badge, the id mapping
// of the layer combo boxes, the selection kept across a refresh and the text a combo shows while
// nothing is selected.
//
// Item ids of a layer combo box: 1 is "No Plugin"; a plugin item has the id p + 2, p being its
// position in that layer's index list.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

/** Everything one refresh reads, copied in by the caller. */
struct PluginChooserInputs
{
    juce::Array<juce::PluginDescription> knownTypes; // in the known list's order
    bool filterVst3 = true, filterAu = false, filterClap = true;
    /** The inline search field's text (empty while no search is open). */
    juce::String filterText;
    /** Each layer's stored search text. */
    juce::String queries[2];
    /** Identifier strings of the plugins loaded in layer 1 and layer 2 (empty when none). */
    juce::String loadedIdentifiers[2];

    std::function<bool (const juce::PluginDescription&)> isInstrument;
    std::function<bool (const juce::PluginDescription&)> isQuarantined;
    /** The preferred format for a name (already trimmed and in lower case), empty when none. */
    std::function<juce::String (const juce::String&)> formatPreference;
    std::function<juce::String (const juce::PluginDescription&)> stabilityState;
    std::function<juce::String (const juce::PluginDescription&)> stabilityReason;
};

struct PluginChooserLists
{
    juce::Array<juce::PluginDescription> chooserTypes;
    juce::Array<int> layerIndices[2];
    /** One text per chooserTypes entry (name, format, badge). */
    juce::StringArray itemTexts;

    /** The description an item id of a layer chooses; none for 1, 0 and ids out of range. */
    const juce::PluginDescription* descriptionForId (int layer, int itemId) const;
    /** The first item of the layer whose description has this identifier string; 0 when none. */
    int itemIdForIdentifier (int layer, const juce::String& identifier) const;
};

/** Steps 2 to 8 of a refresh: filter, sort, each layer's index list with its loaded plugin kept. */
PluginChooserLists buildPluginChooserLists (const PluginChooserInputs& inputs);

/** name + " (" + format + ")" + " [warn]" / " [unstable]" / nothing. */
juce::String pluginChooserItemText (const juce::PluginDescription& description, const juce::String& stabilityState,
                                    const juce::String& stabilityReason);

/** The selection after a refresh: the remembered plugin, else the loaded plugin, else nothing (0).
    Never "No Plugin". */
int restoredPluginChooserSelection (const PluginChooserLists& lists, int layer, const juce::String& rememberedIdentifier,
                                    const juce::String& loadedIdentifier);

/** The text a layer combo shows while nothing is selected. `query` is the layer's trimmed query. */
juce::String pluginChooserNothingSelectedText (const juce::String& query, int itemCount, bool itemSelected,
                                               const juce::String& defaultText);
