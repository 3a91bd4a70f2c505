/*
 * Checks the catalogue's small settings files and the decisions drawn from them: which plugins run
 * in the isolated host, which keep their native editor, which format is preferred and which scan
 * filters are on. Most tests put text in the data folder or call a setter, reopen the catalogue,
 * and then compare both its memory and the file. The two host lists are there after a reopen,
 * while preferences and flags are loaded by a call of their own. Isolation weighs strict entries,
 * the allow list and plain entries against each other, and the table below fixes that order.
 */
#include "CatalogueTestSupport.h"

#include "plugins/PluginChooserLists.h"

using corvanta::test::CatalogueFixture;
using corvanta::test::makeDescription;

TEST (HostLists, DefaultFilesAreCreatedWithLineFeeds)
{
    CatalogueFixture f;
    // Nothing is reopened first: making the fixture has already written both default files.
    EXPECT_EQ (f.data ("plugin-isolated-host-list.txt").loadFileAsString(),
               "# Plugins that run in isolated host (one per line). Add more when plugins crash.\nModular|Softube\n");
    EXPECT_EQ (f.data ("plugin-native-ui-allow-list.txt").loadFileAsString(),
               "# Plugins that should always use native editor UI (one per line)\n"
               "# Format: Name|Manufacturer (contains match) OR full plugin identifier\nMiniFreak|Arturia\nVital|\n");
    // Memory holds the entries alone; comment lines stay in the file.
    EXPECT_EQ (f.catalogue->isolatedHostListEntries, juce::StringArray { "Modular|Softube" });

    // A list of comments only keeps its lines and gets the defaults after them.
    f.data ("plugin-isolated-host-list.txt").replaceWithText ("# mine\n\n", false, false, "\n");
    // This list has an entry of its own, so it gets no defaults written into it, unlike the other
    // list, which holds only a comment and a blank line.
    f.data ("plugin-native-ui-allow-list.txt").replaceWithText ("# only\nSomething|Else\n", false, false, "\n");
    auto& c = f.reopen();
    EXPECT_EQ (f.data ("plugin-isolated-host-list.txt").loadFileAsString(),
               "# mine\n\n# Plugins that run in isolated host (one per line). Add more when plugins crash.\nModular|Softube\n");
    // Entries that never mention vital still spare Vital, without writing it.
    EXPECT_EQ (c.nativeUiAllowListEntries, (juce::StringArray { "Something|Else", "Vital|" }));
    EXPECT_EQ (f.data ("plugin-native-ui-allow-list.txt").loadFileAsString(), "# only\nSomething|Else\n");
}

// An entry is "Name|Manufacturer". Each part needs only to occur in the description's field, in
// any case, and an empty part fits everything: "oth|els|zzz" matches "Other" by "Else", and "|"
// matches any plugin.
TEST (HostLists, MatchesAndIsolationTable)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto modular = makeDescription ("Modular", "VST3", "/x/Modular.vst3", "Softube");
    const auto vitalVst3 = makeDescription ("My VITAL", "VST3", "/x/v.vst3", "Anyone");
    const auto other = makeDescription ("Other", "VST3", "/x/o.vst3", "Else");

    struct Row
    {
        const char* label;
        juce::StringArray isolated, allowed;
        juce::PluginDescription description;
        // A plugin can be allow-listed and strict at once; the strict entry then decides, and
        // isolation is required.
        bool allowListed, strict, isolationRequired;
    };
    // The order the rows fix: a CLAP plugin is not isolated even when its entry matches, a
    // "require:" or "!" entry beats the allow list, and the allow list beats a plain entry. An
    // entry left empty after "require:" matches nothing, while a bare "|" matches all but CLAP.
    const Row rows[] = {
        { "plain entry", { "Modular|Softube" }, {}, modular, false, false, true },
        { "CLAP is never isolated", { "Modular|Softube" }, {}, makeDescription ("Modular", "CLAP", "/x/m.clap", "Softube"), false, false, false },
        { "allow list wins over a plain entry", { "Modular|Softube" }, { "modular|" }, modular, true, false, false },
        { "require: wins over the allow list", { "require: Modular|Softube" }, { "modular|" }, modular, true, true, true },
        { "! acts like require:", { "! Modular|Softube" }, { "modular|" }, modular, true, true, true },
        { "Vital| spares any vital", { "|" }, { "Vital|" }, vitalVst3, true, false, false },
        { "| matches every non-CLAP plugin", { "|" }, {}, other, false, false, true },
        { "identifier entry ignoring case", { other.createIdentifierString().toUpperCase() }, {}, other, false, false, true },
        { "comment and empty entries never match", { "#Other|", "require:" }, {}, other, false, false, false },
        { "parts after the second are ignored", { "oth|els|zzz" }, {}, other, false, false, true },
        { "manufacturer part must match", { "Other|Softube" }, {}, other, false, false, false },
    };
    for (auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        // The lists are set in memory, past the files, so a row depends on nothing but its own
        // entries.
        c.isolatedHostListEntries = row.isolated;
        c.nativeUiAllowListEntries = row.allowed;
        EXPECT_EQ (c.isOnNativeUiAllowList (row.description), row.allowListed);
        EXPECT_EQ (c.matchesIsolationRequireEntry (row.description), row.strict);
        EXPECT_EQ (c.isIsolationRequired (row.description), row.isolationRequired);
    }
}

TEST (HostLists, AddingAnEntryOnceAndKeepingALineBreakInsideItsEntry)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto synth = makeDescription ("Synth", "VST3", "/x/s.vst3");
    c.addToIsolatedHostList (synth.createIdentifierString());
    // The same identifier with blanks around it and in lower case counts as already listed, so no
    // second line is written.
    c.addToIsolatedHostList ("  " + synth.createIdentifierString().toLowerCase() + " ");
    // Adding writes the whole file again under a header of its own, which differs from that of the
    // default file.
    EXPECT_EQ (f.data ("plugin-isolated-host-list.txt").loadFileAsString(),
               "# Plugins that should run in isolated host (one per line)\nModular|Softube\n" + synth.createIdentifierString() + "\n");

    // A plugin named "X\nrequire:|\nY" stays one entry: it adds no strict entry that matches everything.
    const auto evil = makeDescription ("X\nrequire:|\nY", "VST3", "/x/e.vst3");
    c.addToIsolatedHostList (evil.createIdentifierString());
    // Written raw, the two line breaks in the name would make this 7 lines, and the middle one
    // would be read as a strict entry.
    EXPECT_EQ (juce::StringArray::fromLines (f.data ("plugin-isolated-host-list.txt").loadFileAsString()).size(), 5)
        << "a comment, three entries and the end";
    auto& again = f.reopen();
    // The entry comes back with its line breaks, so what is written in their place is undone on
    // reading.
    EXPECT_EQ (again.isolatedHostListEntries,
               (juce::StringArray { "Modular|Softube", synth.createIdentifierString(), evil.createIdentifierString() }));
    // A strict "|" entry would force every non-CLAP plugin into the isolated host, whatever the
    // allow list says.
    EXPECT_FALSE (again.matchesIsolationRequireEntry (makeDescription ("Anything", "VST3", "/x/a.vst3")));
}

TEST (HostLists, FormatPreferencesRoundTrip)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    // Names are trimmed and lower-cased before they become keys, so the next call replaces this
    // preference instead of adding one.
    c.setPluginFormatPreference (" My Synth ", "VST3");
    c.setPluginFormatPreference ("MY SYNTH", " CLAP ");
    // An empty name stores nothing, which is why the count at the end is 2.
    c.setPluginFormatPreference ("", "CLAP");
    // Quotes, angle brackets and the ampersand would break the attribute if written raw, and an
    // XML reader turns a raw line break in an attribute into a blank.
    c.setPluginFormatPreference ("Odd \"<&'>\nName", "VST3");
    EXPECT_EQ (c.getPluginFormatPreference ("my synth"), "CLAP");

    const auto file = f.data ("plugin-format-preferences.xml");
    EXPECT_TRUE (corvanta::test::xmllintAccepts (file));
    // XPath counts from 1, so this is the first entry, and its name is the normalised key.
    EXPECT_EQ (corvanta::test::xmllintXPath (file, "string(/PLUGIN_FORMAT_PREFERENCES/ENTRY[1]/@name)").trim(), "my synth");

    auto& again = f.reopen();
    again.loadPluginFormatPreferences();
    EXPECT_EQ (again.getPluginFormatPreference ("My Synth"), "CLAP");
    EXPECT_EQ (again.getPluginFormatPreference ("odd \"<&'>\nname"), "VST3");
    EXPECT_EQ (again.pluginFormatPreferences.size(), 2);
}

TEST (HostFlags, DefaultsAndAttributesTable)
{
    CatalogueFixture f;
    struct Row
    {
        const char* label;
        const char* fileText; // nullptr: no file
        // The fourth value of each set is VST2. Missing attributes give the other three on and
        // VST2 off, whatever was set before.
        PluginCatalogue::ScanFilterToggles before, after;
        bool gate, worker, hardware;
    };
    const Row rows[] = {
        { "no file leaves the toggles", nullptr, { false, true, false, true }, { false, true, false, true }, true, false, false },
        { "other root leaves the toggles", "<OTHER scanPluginFilterVst3=\"0\"/>", { false, true, false, true }, { false, true, false, true }, true, false, false },
        { "missing attributes", "<PLUGIN_HOST_FLAGS/>", { false, true, false, true }, { true, true, true, false }, true, false, false },
        { "all three off are applied as they are",
          "<plugin_host_flags scanPluginFilterVst3=\"0\" scanPluginFilterAu=\"0\" scanPluginFilterClap=\"0\" scanPluginFilterVst2=\"1\""
          " experimentalVst3LoadGate=\"0\" experimentalVst3InitWorker=\"1\" sourceIsHardwareMode=\"1\"/>",
          { true, true, true, false }, { false, false, false, true }, false, true, true },
    };
    for (auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        auto file = f.data ("plugin-host-flags.xml");
        // The rows share one fixture, so a file from the row before must go first, or the row
        // without a file would read it.
        file.deleteFile();
        if (row.fileText != nullptr)
            file.replaceWithText (row.fileText);
        auto& c = f.reopen();
        // The toggles start from the row's own values because a missing file or a foreign root
        // must leave them alone.
        c.scanFilterToggles = row.before;
        // Hardware mode and the gate start opposite to their defaults. The rows without a usable
        // file still expect hardware off and the gate on, so the load must set these two even when
        // it reads nothing.
        c.hardwareSourceMode = true;
        c.experimentalVst3LoadGate = false;
        c.loadPluginHostFlags();
        EXPECT_EQ (c.scanFilterToggles.vst3, row.after.vst3);
        EXPECT_EQ (c.scanFilterToggles.au, row.after.au);
        EXPECT_EQ (c.scanFilterToggles.clap, row.after.clap);
        EXPECT_EQ (c.scanFilterToggles.vst2, row.after.vst2);
        EXPECT_EQ (c.experimentalVst3LoadGate, row.gate);
        EXPECT_EQ (c.experimentalVst3InitWorker, row.worker);
        EXPECT_EQ (c.hardwareSourceMode, row.hardware);
        // The load also reports the source mode through the hooks, and the last call must agree
        // with the flag.
        EXPECT_EQ (f.hooks.calls.strings.getLast(), row.hardware ? "sourceMode:hardware" : "sourceMode:plugin");
    }

    // Only the next click turns the clicked toggle on again; then the flags are saved.
    auto& c = f.reopen();
    // The file of the last row is still in place, so this starts with VST3, AU and CLAP all off.
    c.loadPluginHostFlags();
    // Index 1 is the AU toggle. The click brings back that one alone and leaves VST3 off.
    c.scanFilterToggleClicked (1);
    EXPECT_TRUE (c.scanFilterToggles.au);
    EXPECT_FALSE (c.scanFilterToggles.vst3);
    const auto saved = f.data ("plugin-host-flags.xml");
    EXPECT_TRUE (corvanta::test::xmllintAccepts (saved));
    EXPECT_EQ (corvanta::test::xmllintXPath (saved, "string(/PLUGIN_HOST_FLAGS/@scanPluginFilterAu)").trim(), "1");
    const auto text = saved.loadFileAsString();
    // The attributes in the order the file must hold them. One is given without a value because
    // this test never sets it.
    const juce::StringArray order { "experimentalVst3LoadGate=\"0\"", "experimentalVst3InitWorker=\"1\"", "sourceIsHardwareMode=\"1\"",
                                    "minimalAuHostUiForAll=", "scanPluginFilterVst3=\"0\"", "scanPluginFilterAu=\"1\"",
                                    "scanPluginFilterClap=\"0\"", "scanPluginFilterVst2=\"1\"" };
    // Each attribute must stand after the one before. A missing one gives -1, which is not greater
    // than the start value either, so it fails as well.
    int previous = -1;
    for (auto& attribute : order)
    {
        EXPECT_GT (text.indexOf (attribute), previous) << attribute << "\n" << text;
        previous = text.indexOf (attribute);
    }
    EXPECT_TRUE (text.contains ("\r\n"));
}

TEST (HostLists, NamesBeyondAsciiMatchInAnyCase)
{
    // The program's case rules know every letter (it sets them at its start, as the test programs
    // do): a plugin named with umlauts or in Cyrillic is one name in any case.
    CatalogueFixture f;
    auto& c = *f.catalogue;
    // Text beyond ASCII has to be read as UTF-8 by name; JUCE's plain constructor expects ASCII
    // characters.
    const auto text = [] (const char* utf8) { return juce::String::fromUTF8 (utf8); };
    c.setPluginFormatPreference (text ("\xc3\x84RGER PAD"), "CLAP");
    EXPECT_EQ (c.getPluginFormatPreference (text ("\xc3\xa4rger pad")), "CLAP");
    // The file holds the lower-cased name, with the letter beyond ASCII written as a numeric
    // reference.
    EXPECT_TRUE (f.data ("plugin-format-preferences.xml").loadFileAsString().contains ("name=\"&#228;rger pad\""));

    const auto zhar = makeDescription (text ("\xd0\x96\xd0\xb0\xd1\x80 Synth"), "VST3", "/p/z.vst3", text ("\xc3\x96ko Audio"));
    // Both parts are in lower case while the description has capitals, so the name and the
    // manufacturer are each compared without regard to case.
    c.nativeUiAllowListEntries = { text ("\xd0\xb6\xd0\xb0\xd1\x80|\xc3\xb6ko") };
    EXPECT_TRUE (c.isOnNativeUiAllowList (zhar));

    PluginChooserInputs in;
    in.knownTypes.add (zhar);
    in.queries[0] = text ("\xd0\xb6\xd0\xb0\xd1\x80");
    // The callbacks let the plugin through as an instrument that is not quarantined, so only the
    // search text can keep it out of the list.
    in.isInstrument = [] (const juce::PluginDescription&) { return true; };
    in.isQuarantined = [] (const juce::PluginDescription&) { return false; };
    in.formatPreference = [] (const juce::String&) { return juce::String(); };
    in.stabilityState = [] (const juce::PluginDescription&) { return juce::String ("untested"); };
    in.stabilityReason = [] (const juce::PluginDescription&) { return juce::String(); };
    const auto lists = buildPluginChooserLists (in);
    // The lists hold positions in the known types: 0 is the single plugin added above, and query 0
    // filters layer 0.
    EXPECT_EQ (lists.layerIndices[0], juce::Array<int> { 0 }) << "a search in lower case finds the capitalised name";
}
