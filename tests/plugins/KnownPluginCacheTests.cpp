/*
 * Checks that the plugin catalogue keeps its state across restarts, in a cache file and related
 * files. Most tests fill a catalogue from CatalogueFixture, save it, call reopen() and load the
 * files again; others read the cache with juce::KnownPluginList, which serves as the reference for
 * order and duplicate handling. A reopened catalogue has to load what it needs before it is
 * queried. Hook calls are recorded in f.hooks, and those that are posted arrive only once the
 * message loop has run.
 */
#include "CatalogueTestSupport.h"

#include "plugins/PluginTextRules.h"

using corvanta::test::CatalogueFixture;
using corvanta::test::makeDescription;

TEST (KnownPluginCache, SavedCacheReadsBackInAFreshList)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    auto a = makeDescription ("Alpha", "VST3", "/usr/lib/vst3/Alpha.vst3");
    // An explicit time, so that the lastFileModTime comparison below tests a value that has to
    // travel through the file.
    a.lastFileModTime = juce::Time (1600000000000);
    const auto b = makeDescription ("Beta", "CLAP", "/usr/lib/clap/Beta.clap", "Maker", true, 42);
    c.knownPluginList.addType (a);
    c.knownPluginList.addType (b);
    c.knownPluginList.addToBlacklist ("/bad/one.vst3");
    c.saveKnownPluginListCache();

    const auto file = f.data ("plugin-cache.xml");
    const auto first = corvanta::test::bytesOf (file);
    c.saveKnownPluginListCache();
    EXPECT_EQ (corvanta::test::bytesOf (file), first); // saving twice writes the same file

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS>"));
    // With the CRLF pairs taken out, a remaining \n would be a bare line feed, so this holds the
    // whole file to CRLF endings.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    // XPath counts from 1 and the list from 0, so PLUGIN[2] below is compared with getTypes()[1].
    EXPECT_TRUE (corvanta::test::xmllintAccepts (file));
    // The children keep the list's order.
    EXPECT_EQ (corvanta::test::xmllintXPath (file, "string(/KNOWNPLUGINS/PLUGIN[2]/@name)").trim(), c.knownPluginList.getTypes()[1].name);
    EXPECT_EQ (corvanta::test::xmllintXPath (file, "string(/KNOWNPLUGINS/BLACKLISTED/@id)").trim(), "/bad/one.vst3");

    juce::KnownPluginList fresh;
    fresh.recreateFromXml (*juce::parseXML (file));
    ASSERT_EQ (fresh.getNumTypes(), 2);
    // Reading puts the file's last type first, so the two entries come back in reverse. They are
    // therefore matched by content instead of index, and a count of exactly 1 rules out both a
    // lost entry and a doubled one.
    for (auto& saved : c.knownPluginList.getTypes())
    {
        int matches = 0;
        for (auto& read : fresh.getTypes())
            if (read.name == saved.name && read.lastFileModTime == saved.lastFileModTime && read.uniqueId == saved.uniqueId
                && read.fileOrIdentifier == saved.fileOrIdentifier && read.pluginFormatName == saved.pluginFormatName)
                ++matches;
        EXPECT_EQ (matches, 1) << saved.name;
    }
    EXPECT_EQ (fresh.getBlacklistedFiles(), juce::StringArray { "/bad/one.vst3" });

    // The same file again, this time through the catalogue's own loader.
    auto& again = f.reopen();
    again.loadKnownPluginListCache();
    EXPECT_EQ (again.knownPluginList.getNumTypes(), 2);
}

TEST (KnownPluginCache, ValidationDropsMissingAbsolutePathsOnly)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    // A directory is enough to count as an existing plugin here; no bundle contents are needed.
    const auto present = f.temp.file ("Present.vst3");
    present.createDirectory();
    c.knownPluginList.addType (makeDescription ("Present", "VST3", present.getFullPathName()));
    c.knownPluginList.addType (makeDescription ("Gone", "VST3", "/no/such/Gone.vst3"));
    // Neither this path nor the AudioUnit identifier below is an absolute path on a system with
    // /usr-style paths. Validation can't judge them by looking for a file, so both have to stay.
    c.knownPluginList.addType (makeDescription ("Windows", "VST3", "C:\\Program Files\\Common Files\\VST3\\W.vst3"));
    c.knownPluginList.addType (makeDescription ("Id", "AudioUnit", "AudioUnit:Synths/aumu,abcd,efgh"));

    // While a scan runs, validation removes nothing and returns 0, although Gone is already
    // missing.
    c.scanRunning = true;
    EXPECT_EQ (c.validateStoredPlugins(), 0);
    EXPECT_EQ (c.knownPluginList.getNumTypes(), 4);

    c.scanRunning = false;
    EXPECT_EQ (c.validateStoredPlugins(), 1);
    // The chooser refresh is posted to the message loop.
    EXPECT_FALSE (f.hooks.calls.contains ("refreshPluginChooser"));
    // Dispatches in slices of 5 ms, at most 100 of them, and stops as soon as the hook is
    // recorded. A refresh that never comes fails the next check after about half a second instead
    // of hanging.
    for (int i = 0; i < 100 && ! f.hooks.calls.contains ("refreshPluginChooser"); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_TRUE (f.hooks.calls.contains ("refreshPluginChooser"));
    // Four entries less Gone: Present, the Windows path and the AudioUnit identifier remain.
    EXPECT_EQ (c.knownPluginList.getNumTypes(), 3);
    EXPECT_TRUE (f.data ("plugin-host-diagnostics.log").loadFileAsString().contains (
        " | validateStoredPlugins: removed missing entry /no/such/Gone.vst3 (VST3 / Gone)\r\n"));

    // A refresh posted by a catalogue that is gone before it arrives is skipped.
    present.deleteRecursively();
    EXPECT_EQ (c.validateStoredPlugins(), 1);
    // The catalogue that posted the refresh has to be replaced before the loop runs, or the
    // refresh would be delivered. The check also needs reopen() to clear the recorded calls, since
    // the first refresh is already among them.
    auto& again = f.reopen();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_FALSE (f.hooks.calls.contains ("refreshPluginChooser"));

    again.loadKnownPluginListCache();
    // Three entries less Present, whose directory was deleted above.
    EXPECT_EQ (again.knownPluginList.getNumTypes(), 2); // the cache was saved
}

TEST (KnownPluginCache, ClapFormatIsRegisteredOnce)
{
    PluginCatalogue c;
    c.ensureClapFormatRegistered();
    // Counted after the first registration, so a second CLAP entry would show as a higher number.
    const int count = c.formatManager.getNumFormats();
    c.ensureClapFormatRegistered();
    EXPECT_EQ (c.formatManager.getNumFormats(), count);
    juce::StringArray names;
    for (auto* format : c.formatManager.getFormats())
        names.add (format->getName());
    EXPECT_TRUE (names.contains ("VST3"));
    EXPECT_EQ (names[names.size() - 1], "CLAP");
}

TEST (KnownPluginCache, StartUpRunsTheStepsInOrder)
{
    CatalogueFixture f;
    // A previous run: a cached plugin that is quarantined, one whose file is gone, a crash sentinel.
    {
        auto& c = f.reopen();
        // Kept and Hidden both exist on disk, so a missing file can't explain the loss of Hidden;
        // only the quarantine entry can.
        const auto kept = f.temp.file ("Kept.vst3");
        kept.createDirectory();
        const auto hidden = f.temp.file ("Hidden.vst3");
        hidden.createDirectory();
        c.knownPluginList.addType (makeDescription ("Kept", "VST3", kept.getFullPathName()));
        c.knownPluginList.addType (makeDescription ("Hidden", "VST3", hidden.getFullPathName()));
        c.knownPluginList.addType (makeDescription ("Gone", "VST3", "/no/such/Gone.vst3"));
        c.saveKnownPluginListCache();
        c.quarantineEntries = { "t | Hidden (VST3) | r | " + hidden.getFullPathName() };
        c.saveQuarantineList();
        f.data ("plugin-scan-state.txt").replaceWithText ("/x");
        // The path in this file decides which plugin start-up marks as warn, here Kept.
        f.data ("plugin-runtime-state.txt").replaceWithText (kept.getFullPathName());
    }

    f.catalogue.reset();
    // Fresh hooks, so that the exact call list checked below holds nothing from the setup. They
    // belong to the fixture, which is declared first and so outlives the catalogue that points to
    // them.
    f.hooks = corvanta::test::RecordingHooks();
    PluginCatalogue c (&f.hooks);
    c.startUp();
    EXPECT_TRUE (c.clapFormatRegistered);
    // Three cached types, less Gone for its missing file and Hidden for its quarantine entry.
    ASSERT_EQ (c.knownPluginList.getNumTypes(), 1);
    EXPECT_EQ (c.knownPluginList.getTypes()[0].name, "Kept");
    EXPECT_FALSE (f.data ("plugin-scan-state.txt").exists());
    EXPECT_FALSE (f.data ("plugin-runtime-state.txt").exists());
    EXPECT_EQ (c.getStabilityStateForKey (f.temp.file ("Kept.vst3").getFullPathName()), "warn");
    EXPECT_TRUE (f.hooks.lastStatus().endsWith ("Kept.vst3. Marked as warn."));
    EXPECT_TRUE (c.pluginSearchFoldersText.contains ("/usr/lib/clap"));
    // Compares the whole list, so an extra, missing or reordered call fails. The test dispatches
    // no messages before this point.
    EXPECT_EQ (f.hooks.calls, (juce::StringArray { "refreshQuarantineWindowList", "sourceMode:plugin", "refreshPluginChooser" }));
    // Recovery ran after the stability file was read, so its record was saved with it.
    auto& again = f.reopen();
    again.loadPluginStability();
    EXPECT_EQ (again.getStabilityStateForKey (f.temp.file ("Kept.vst3").getFullPathName()), "warn");
}

TEST (CatalogueXmlFiles, AwkwardNamesPassXmllintAndReadBackEqual)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    // Contains the characters XML has to escape, plus a line feed. A parser turns a raw line feed
    // inside an attribute into a space, so the name reads back equal only if it was written as a
    // character reference.
    const juce::String name = "Q\"uote A'pos & <Tag> two\nlines";
    const auto d = makeDescription (name, "VST3", "/p/" + name.replace ("\n", " ") + ".vst3", "M&<\"'>\nX");
    c.knownPluginList.addType (d);
    c.saveKnownPluginListCache();
    // This call and the next two write their files themselves, while the cache and the host flags
    // need an explicit save.
    c.quarantinePlugins (d, "reason with <xml> & \"quotes\"");
    c.setPluginStability (d, "warn", "create failed: \"" + name + "\"");
    c.setPluginFormatPreference (name, "VST3");
    c.savePluginHostFlags();

    for (auto* file : { "plugin-cache.xml", "plugin-quarantine-descriptions.xml", "plugin-stability.xml",
                        "plugin-format-preferences.xml", "plugin-host-flags.xml" })
        EXPECT_TRUE (corvanta::test::xmllintAccepts (f.data (file))) << file;

    auto& again = f.reopen();
    again.loadKnownPluginListCache();
    again.loadPluginStability();
    again.loadPluginFormatPreferences();
    // Loading the cache alone doesn't filter out quarantined types: this plugin is in quarantine
    // and still counts.
    ASSERT_EQ (again.knownPluginList.getNumTypes(), 1);
    juce::PluginDescription restored;
    // Looked up by file path, with no separate load call for the quarantine descriptions.
    ASSERT_TRUE (again.findQuarantinedDescription (d.fileOrIdentifier, restored));
    for (auto& readBack : { again.knownPluginList.getTypes()[0], restored })
    {
        EXPECT_EQ (readBack.name, name);
        EXPECT_EQ (readBack.manufacturerName, d.manufacturerName);
        // isDuplicateOf() compares the file and the ids only, which is why name and manufacturer
        // have their own checks.
        EXPECT_TRUE (readBack.isDuplicateOf (d));
    }
    EXPECT_EQ (again.getPluginStabilityReason (d), "create failed: \"" + name + "\"");
    EXPECT_EQ (again.getStabilityStateForKey (pluginIdentifierKey (d)), "warn");
    EXPECT_EQ (again.getPluginFormatPreference (name), "VST3");
}

TEST (KnownPluginCache, LoadedListEqualsWhatTheJuceListReadsFromTheSameFile)
{
    // Order (each read type goes in front), duplicates (same file and ids: the later one replaces
    // the earlier in place, also when another name is given), a type differing only in its id,
    // blacklisted entries and an element that is no plugin.
    const char* const text = R"(<?xml version="1.0" encoding="UTF-8"?>
<KNOWNPLUGINS>
  <PLUGIN name="Alpha" format="VST3" category="" manufacturer="M" version="1" file="/p/Alpha.vst3" uniqueId="1" isInstrument="1" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0" uid="1"/>
  <PLUGIN name="Beta" format="CLAP" category="" manufacturer="M" version="1" file="/p/Beta.clap" uniqueId="2" isInstrument="1" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0" uid="2"/>
  <BLACKLISTED id="/bad/one.vst3"/>
  <PLUGIN name="Alpha renamed" format="VST3" category="" manufacturer="M" version="2" file="/p/Alpha.vst3" uniqueId="1" isInstrument="1" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0" uid="1"/>
  <PLUGIN name="Alpha other id" format="VST3" category="" manufacturer="M" version="1" file="/p/Alpha.vst3" uniqueId="7" isInstrument="1" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0" uid="7"/>
  <NOTAPLUGIN name="x"/>
  <PLUGIN name="Gamma" format="VST3" category="" manufacturer="M" version="1" file="/p/Gamma.vst3" uniqueId="3" isInstrument="0" fileTime="0" infoUpdateTime="0" numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0" uid="3"/>
  <PLUGIN name="Beta again" format="CLAP" category="" manufacturer="M" version="1" file="/p/Beta.clap" uniqueId="2" isInstrument="1" fileTime="0" infoUpdateTime="0" numInputs="0" numOutputs="2" isShell="0" hasARAExtension="0" uid="2"/>
  <BLACKLISTED id="/bad/two.vst3"/>
</KNOWNPLUGINS>
)";
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto file = f.data ("plugin-cache.xml");
    ASSERT_TRUE (file.replaceWithText (text));

    juce::KnownPluginList reference;
    reference.recreateFromXml (*juce::parseXML (juce::String (text)));
    // Six PLUGIN elements give four types, because "Alpha renamed" and "Beta again" each replace
    // an earlier one. The resulting order is Gamma, Alpha other id, Beta again, Alpha renamed.
    ASSERT_EQ (reference.getNumTypes(), 4);

    c.loadKnownPluginListCache();
    const auto loaded = c.knownPluginList.getTypes();
    const auto expected = reference.getTypes();
    // Stops the test on a size mismatch, since the loop below indexes both lists.
    ASSERT_EQ (loaded.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (loaded[i].createXml()->toString(), expected[i].createXml()->toString()) << "type " << i;
    EXPECT_EQ (c.knownPluginList.getBlacklistedFiles(), reference.getBlacklistedFiles());
    EXPECT_EQ (c.knownPluginList.createXml()->toString(), reference.createXml()->toString());

    // Written back, the file reads the same into either list (each read puts the file's last type first).
    c.saveKnownPluginListCache();
    // Another read reverses the order once more, so the two rereads are compared with each other
    // and not with the list that was saved.
    juce::KnownPluginList reread;
    reread.recreateFromXml (*juce::parseXML (file));
    PluginTypeList ownReread;
    ownReread.recreateFromXml (*juce::parseXML (file));
    EXPECT_EQ (ownReread.createXml()->toString(), reread.createXml()->toString());

    // Removing a type removes it with its duplicates and nothing else; adding a listed type again
    // replaces it in place.
    c.knownPluginList.removeType (expected[0]);
    reference.removeType (expected[0]);
    // expected[1] is "Alpha other id". Only its name changes, so it still matches the listed type
    // by file and id and replaces it, and addType() has to return the same result from both lists.
    auto changed = expected[1];
    changed.name = "Changed";
    EXPECT_EQ (c.knownPluginList.addType (changed), reference.addType (changed));
    EXPECT_EQ (c.knownPluginList.createXml()->toString(), reference.createXml()->toString());
    // Two types still share this file, with ids 7 and 1, so both lists must also agree on which
    // one they return.
    EXPECT_EQ (c.knownPluginList.getTypeForFile ("/p/Alpha.vst3")->name, reference.getTypeForFile ("/p/Alpha.vst3")->name);
}
