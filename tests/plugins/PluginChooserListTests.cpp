// What the plugin chooser lists and shows, without widgets: filter, order, search, the loaded
// plugin kept, the selection kept across a refresh, badges and the texts while nothing is chosen.

#include "plugins/SandboxScan.h"
#include "plugins/PluginChooserLists.h"
#include "plugins/QuarantineMatcher.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Builds a description whose ids come from the name alone. Two formats of one name share those ids
// and differ in format and default path, such as "/plugins/Keys.clap" and "/plugins/Keys.vst3".
juce::PluginDescription plugin (const juce::String& name, const juce::String& format, const juce::String& maker = "Maker",
                                const juce::String& file = {})
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = format;
    d.manufacturerName = maker;
    d.fileOrIdentifier = file.isNotEmpty() ? file : "/plugins/" + name + "." + format.toLowerCase();
    d.uniqueId = d.deprecatedUid = name.hashCode();
    d.isInstrument = true;
    return d;
}

// Shows the shared list as "name/format" texts in its order, so a failure prints readable names.
juce::StringArray listed (const PluginChooserLists& lists)
{
    juce::StringArray result;
    for (auto& d : lists.chooserTypes)
        result.add (d.name + "/" + d.pluginFormatName);
    return result;
}

juce::StringArray layerList (const PluginChooserLists& lists, int layer)
{
    juce::StringArray result;
    // A layer stores positions in chooserTypes, not plugins. They make sense only together with
    // the lists object they came from.
    for (int i : lists.layerIndices[layer])
        result.add (lists.chooserTypes[i].name + "/" + lists.chooserTypes[i].pluginFormatName);
    return result;
}
} // namespace

TEST (PluginChooserLists, SameNameInTwoFormatsListsVst3FirstUnlessClapIsPreferred)
{
    for (auto preferred : { juce::String(), juce::String ("CLAP") })
    {
        PluginChooserInputs in;
        // CLAP stands before VST3 in the input, so an expected order with VST3 first cannot come
        // from simply keeping the input order.
        in.knownTypes = { plugin ("Keys", "CLAP"), plugin ("Bass", "VST3"), plugin ("Keys", "VST3") };
        // The preference is asked for with the name in lower case, so "Keys" arrives here as
        // "keys".
        in.formatPreference = [preferred] (const juce::String& lowerName) {
            return lowerName == "keys" ? preferred : juce::String();
        };
        const auto lists = buildPluginChooserLists (in);
        // The preference changes the order within one name only; "Bass" stays in front in both
        // cases.
        const juce::StringArray expected = preferred.isEmpty() ? juce::StringArray { "Bass/VST3", "Keys/VST3", "Keys/CLAP" }
                                                               : juce::StringArray { "Bass/VST3", "Keys/CLAP", "Keys/VST3" };
        EXPECT_EQ (listed (lists), expected) << "preference '" << preferred << "'";
    }
}

TEST (PluginChooserLists, FormatFiltersNeverListVst2AndAlwaysListUnknownFormats)
{
    struct Case
    {
        bool vst3, au, clap;
        juce::StringArray expected;
    };
    // LV2 has no toggle and is listed in every row. "VST" and "VST2" are missing even from the
    // first row, where all three filters are on.
    const Case cases[] = {
        { true, true, true, { "A/VST3", "B/AudioUnit", "C/CLAP", "F/LV2" } },
        { true, false, false, { "A/VST3", "F/LV2" } },
        { false, false, true, { "C/CLAP", "F/LV2" } },
        { false, true, false, { "B/AudioUnit", "F/LV2" } },
    };
    for (auto& c : cases)
    {
        PluginChooserInputs in;
        in.knownTypes = { plugin ("A", "VST3"), plugin ("B", "AudioUnit"), plugin ("C", "CLAP"), plugin ("D", "VST"),
                          plugin ("E", "VST2"), plugin ("F", "LV2") };
        in.filterVst3 = c.vst3;
        in.filterAu = c.au;
        in.filterClap = c.clap;
        EXPECT_EQ (listed (buildPluginChooserLists (in)), c.expected);
    }
}

TEST (PluginChooserLists, SortComparesNamesWithCaseAndDropsNonInstrumentsAndQuarantined)
{
    PluginChooserInputs in;
    in.knownTypes = { plugin ("beta", "VST3"), plugin ("Alpha", "VST3"), plugin ("Gamma", "VST3"), plugin ("Delay", "VST3"),
                      plugin ("Zeta", "VST3") };
    // The helper marks every plugin as an instrument, yet "Delay" must go, so it is the answer of
    // this function that decides and not the flag in the description.
    in.isInstrument = [] (const juce::PluginDescription& d) { return d.name != "Delay"; };
    in.isQuarantined = [] (const juce::PluginDescription& d) { return d.name == "Gamma"; };
    // Upper case sorts before lower case.
    EXPECT_EQ (listed (buildPluginChooserLists (in)), (juce::StringArray { "Alpha/VST3", "Zeta/VST3", "beta/VST3" }));
}

TEST (PluginChooserLists, ManufacturerSearchInAnyCaseFindsBothLayersButAFilePathOnlyTheSharedList)
{
    PluginChooserInputs in;
    in.knownTypes = { plugin ("Pad", "VST3", "Acme Audio", "/opt/special/Pad.vst3"), plugin ("Lead", "VST3", "Other") };

    // The blanks around the text must be trimmed and the case ignored for this to find "Acme
    // Audio".
    in.filterText = "  ACME ";
    in.queries[0] = "aCmE";
    in.queries[1] = "ACME";
    auto lists = buildPluginChooserLists (in);
    EXPECT_EQ (listed (lists), juce::StringArray { "Pad/VST3" });
    EXPECT_EQ (layerList (lists, 0), juce::StringArray { "Pad/VST3" });
    EXPECT_EQ (layerList (lists, 1), juce::StringArray { "Pad/VST3" });

    // The shared list matches the file path; a layer's own query does not look at it.
    in.filterText = "/opt/special";
    in.queries[0] = "/opt/special";
    // An empty query does not filter, so the second layer shows the whole shared list.
    in.queries[1] = {};
    lists = buildPluginChooserLists (in);
    EXPECT_EQ (listed (lists), juce::StringArray { "Pad/VST3" });
    // The layers choose from the shared list. "Pad" is in it, so the layer's own query must be
    // what removed it.
    EXPECT_TRUE (lists.layerIndices[0].isEmpty());
    EXPECT_EQ (layerList (lists, 1), juce::StringArray { "Pad/VST3" });
}

TEST (PluginChooserLists, LoadedPluginStaysFirstUnlessTheSharedListDropsIt)
{
    PluginChooserInputs in;
    in.knownTypes = { plugin ("Organ", "VST3"), plugin ("Piano", "VST3"), plugin ("Strings", "VST3") };
    const auto organ = in.knownTypes[0].createIdentifierString();
    in.loadedIdentifiers[0] = organ;
    // Both layers have the same plugin loaded, one with a query that misses it and one with a
    // query that finds it.
    in.loadedIdentifiers[1] = organ;
    in.queries[0] = "piano";
    in.queries[1] = "organ";

    auto lists = buildPluginChooserLists (in);
    // "Organ" does not match "piano" but is loaded, so it is put in front of the matches.
    // "Strings" is neither and is left out.
    EXPECT_EQ (layerList (lists, 0), (juce::StringArray { "Organ/VST3", "Piano/VST3" }));
    EXPECT_EQ (layerList (lists, 1), juce::StringArray { "Organ/VST3" }) << "already listed: not added twice";

    in.filterText = "piano"; // the open search's text drops it from the shared list
    lists = buildPluginChooserLists (in);
    // A layer can only point at plugins in the shared list, so a loaded plugin missing there
    // cannot be put in front.
    EXPECT_EQ (layerList (lists, 0), juce::StringArray { "Piano/VST3" });

    // The text is cleared first so that the format filter alone is responsible for the result.
    in.filterText = {};
    in.filterVst3 = false; // a format filter drops it too
    lists = buildPluginChooserLists (in);
    EXPECT_TRUE (lists.layerIndices[0].isEmpty());
}

TEST (PluginChooserLists, ItemIdsMapThroughTheLayerIndexList)
{
    PluginChooserInputs in;
    in.knownTypes = { plugin ("Organ", "VST3"), plugin ("Piano", "VST3") };
    // With this query, the second layer lists "Piano" alone, while the first lists both plugins.
    // Id 2 is the first plugin row of either layer and so means "Piano" in one and "Organ" in the
    // other.
    in.queries[1] = "piano";
    const auto lists = buildPluginChooserLists (in);

    // Stops the test here if nothing is found, as the next line follows the pointer.
    ASSERT_NE (lists.descriptionForId (1, 2), nullptr);
    EXPECT_EQ (lists.descriptionForId (1, 2)->name, "Piano");
    EXPECT_EQ (lists.descriptionForId (0, 2)->name, "Organ");
    // The first layer has ids 2 and 3. Id 1 is "No Plugin", 4 is one past the end, and 0 and -1
    // are no items; all of them must give a null pointer.
    for (int id : { -1, 0, 1, 4 })
        EXPECT_EQ (lists.descriptionForId (0, id), nullptr) << id;
    // Id 3 is valid in the first layer but past the end of the second, so the limit is taken from
    // the layer's own list.
    EXPECT_EQ (lists.descriptionForId (1, 3), nullptr);
}

TEST (PluginChooserLists, RestoredSelectionPrefersTheChosenThenTheLoadedAndNeverNoPlugin)
{
    PluginChooserInputs in;
    in.knownTypes = { plugin ("Organ", "VST3"), plugin ("Piano", "VST3") };
    const auto organ = in.knownTypes[0].createIdentifierString();
    const auto piano = in.knownTypes[1].createIdentifierString();
    const auto lists = buildPluginChooserLists (in);

    // Both texts are identifier strings, and an id of 0 means that nothing is selected. "Organ"
    // has id 2 and "Piano" id 3.
    struct Case
    {
        juce::String remembered, loaded;
        int expectedId;
    };
    const Case cases[] = {
        { piano, organ, 3 },      // the chosen plugin
        { {}, organ, 2 },         // else the loaded one
        { "gone", piano, 3 },     // a chosen plugin no longer listed
        { {}, {}, 0 },            // else nothing: "No Plugin" (1) is never reselected
        { "gone", "gone too", 0 },
    };
    for (auto& c : cases)
        EXPECT_EQ (restoredPluginChooserSelection (lists, 0, c.remembered, c.loaded), c.expectedId)
            << c.remembered << " / " << c.loaded;
}

TEST (PluginChooserLists, StabilityBadges)
{
    const auto d = plugin ("Synth", "VST3");
    struct Case
    {
        const char* state;
        const char* reason;
        const char* text;
    };
    // The [warn] badge is left out when the reason consists of "sandbox-timeout", with or without
    // "preflight-slow". One other tag, or no reason at all, brings it back. "unstable" keeps its
    // badge even for a sandbox timeout, and states are compared with their case, so "Warn" gets
    // none.
    const Case cases[] = {
        { "warn", "sandbox-timeout", "Synth (VST3)" },
        { "warn", "sandbox-timeout; preflight-slow", "Synth (VST3)" },
        { "warn", "sandbox-timeout; create-instance-failed", "Synth (VST3) [warn]" },
        { "warn", "preflight-failed-load", "Synth (VST3) [warn]" },
        { "warn", "", "Synth (VST3) [warn]" },
        { "unstable", "sandbox-timeout", "Synth (VST3) [unstable]" },
        { "Warn", "custom", "Synth (VST3)" },
        { "UNSTABLE", "", "Synth (VST3)" },
        { "ok", "anything", "Synth (VST3)" },
    };
    for (auto& c : cases)
        EXPECT_EQ (pluginChooserItemText (d, c.state, c.reason), juce::String (c.text)) << c.state << " " << c.reason;
}

TEST (PluginChooserLists, TextShownWhileNothingIsSelected)
{
    struct Case
    {
        const char* query;
        int count;
        bool selected;
        const char* text;
    };
    // The count matters only with a query and without a selection: "pad" with 0, 1 and 3 gives
    // three different texts, while an empty query or a selected plugin leads to the plain one.
    const Case cases[] = {
        { "pad", 0, false, "No plugins match your search" },
        { "", 0, false, "Choose Plugin" },
        { "", 5, false, "Choose Plugin" },
        { "pad", 3, true, "Choose Plugin" },
        { "pad", 1, false, "1 match - click to select" },
        { "pad", 3, false, "3 matches - click to select" },
    };
    for (auto& c : cases)
        EXPECT_EQ (pluginChooserNothingSelectedText (c.query, c.count, c.selected, "Choose Plugin"), juce::String (c.text))
            << c.query << " " << c.count;
}

TEST (PluginChooserLists, PreparedQuarantineKeysMatchLikeTheCatalogue)
{
    corvanta::test::TempFolder temp;
    // This bundle really exists, so one entry can be matched by its full path. The folder of the
    // first entry does not need to exist, because there the file name is enough.
    const auto existing = temp.file ("Bundle.vst3");
    existing.createDirectory();

    // The parts of an entry are separated by " | ", and the last part is what gets matched: a
    // path, or a plugin name behind the __CV_QNAME__ prefix.
    const juce::StringArray entries { "2024-01-01 10:00:00 | Gone (VST3) | crash | /elsewhere/Missing.vst3",
                                      "2024-01-01 10:00:00 | Here (VST3) | crash | " + existing.getFullPathName(),
                                      "2024-01-01 10:00:00 | Named (CLAP) | user | __CV_QNAME__:Named Synth" };
    // Built once from all entries and then asked for one description after another, so the entries
    // are prepared a single time.
    const QuarantineMatcher matcher (entries);

    struct Case
    {
        juce::PluginDescription d;
        bool quarantined;
    };
    const Case cases[] = {
        { plugin ("X", "VST3", "M", "/other/folder/missing.VST3"), true },  // same file name, any case
        { plugin ("Y", "VST3", "M", existing.getFullPathName()), true },     // same normalised path
        { plugin ("named synth", "CLAP"), true },                            // a name entry, any case
        { plugin ("Free", "VST3", "M", "/plugins/Free.vst3"), false },
    };
    for (auto& c : cases)
        EXPECT_EQ (matcher.isQuarantined (c.d), c.quarantined) << c.d.name;
}
