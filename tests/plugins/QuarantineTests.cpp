/*
 * Exercises the catalogue's quarantine against files in a temporary folder, from adding and
 * matching entries to restoring, retrying and clearing them. An entry is one line of text, usually
 * time, name with format, reason and key parted by " | ", and the key is a path or a
 * "__CV_QNAME__:" name. Full plugin descriptions are kept in a separate XML file, which a restore
 * draws on. The fixture's reopen() stands for a new start of the program over the same files, so
 * anything set directly in memory must be saved before it. The fixture's hooks record the calls
 * and status texts the catalogue sends out.
 */
#include "CatalogueTestSupport.h"

#include "plugins/PluginTextRules.h"
#include "plugins/ScanFailureList.h"

using corvanta::test::CatalogueFixture;
using corvanta::test::makeDescription;

// Checks which keys a fixed set of entries hides. The entries are put straight into memory, so
// nothing here depends on loading or saving.
TEST (Quarantine, KeyMatchingTable)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    // Unlike the other paths of this table, this one exists on disk, as a folder.
    const auto existing = f.temp.file ("plugins/Real.vst3");
    existing.createDirectory();

    // Four shapes of entry: all fields, a bare path, a name key with a blank at its end, and a
    // path with a trailing slash.
    c.quarantineEntries = { "2024-01-01 10:00:00 | Piano (VST3) | User requested quarantine | /a/Piano.vst3",
                            "/bare/Organ.clap",
                            "t | n (f) | r | __CV_QNAME__: Strings ",
                            "t | x (VST3) | r | " + existing.getFullPathName() + "/" };
    struct Row
    {
        juce::String key;
        bool quarantined;
    };
    // Paths match without regard to case, by the whole path or by the file name alone. The whole
    // file name has to agree, so "Piano2.vst3" is not caught by "Piano.vst3", and an empty key
    // matches nothing.
    const Row rows[] = {
        { "/a/Piano.vst3", true },
        { "/A/PIANO.VST3", true },
        { "/other/folder/piano.vst3", true }, // same file name in another folder
        { "/bare/Organ.clap", true },         // an entry without " | " is its own key
        { "/x/Organ.clap", true },
        { "/a/Piano2.vst3", false },
        { existing.getFullPathName(), true }, // normalised: the entry's trailing slash goes
        { "__CV_QNAME__: Strings", true },
        { "__CV_QNAME__:strings", false },    // name keys compare exactly
        { "", false },
    };
    for (auto& row : rows)
        EXPECT_EQ (c.isPathQuarantined (row.key), row.quarantined) << row.key;

    // Name entries hide every plugin of that name, in any format and case.
    EXPECT_TRUE (c.isQuarantined (makeDescription ("STRINGS", "CLAP", "/z/s.clap")));
    EXPECT_TRUE (c.isQuarantined (makeDescription ("strings", "VST3", "/z/t.vst3")));
    EXPECT_FALSE (c.isQuarantined (makeDescription ("Strings 2", "VST3", "/z/t.vst3")));

    // A known extension in any case is enough, and so is a separator, the backslash included. A
    // name key is not a path even with a slash in it, and "VST3" at the start of an identifier
    // does not count as an extension.
    EXPECT_TRUE (looksLikePluginPath ("x.VST"));
    EXPECT_TRUE (looksLikePluginPath ("a\\b"));
    EXPECT_FALSE (looksLikePluginPath ("__CV_QNAME__:/x"));
    EXPECT_FALSE (looksLikePluginPath ("VST3-Name-1-2"));
}

// Quarantines the same plugin twice, then compares memory, both files and the recorded calls.
TEST (Quarantine, QuarantiningWritesTheEntryTheDescriptionAndUnloads)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    // The blanks around the path must not reach the key: the entries below end in "/a/Piano.vst3".
    const auto piano = makeDescription ("Piano", "VST3", " /a/Piano.vst3 ");
    const auto organ = makeDescription ("Organ", "VST3", "/a/Organ.vst3");
    c.knownPluginList.addType (piano);
    c.knownPluginList.addType (organ);
    // Each layer holds a different plugin, which lets the test tell that only the layer with the
    // quarantined one is unloaded.
    f.hooks.loadedLayer1 = piano.createIdentifierString();
    f.hooks.loadedLayer2 = organ.createIdentifierString();

    c.quarantinePlugins (piano, "");
    // A repeat adds a second entry with its own reason; it does not replace the first.
    c.quarantinePlugins (piano, "again");

    ASSERT_EQ (c.quarantineEntries.size(), 2);
    // The wildcards stand for the time of the run. The empty reason passed above turns into "User
    // requested quarantine", and the match is case-sensitive.
    EXPECT_TRUE (c.quarantineEntries[0].matchesWildcard ("*-*-* *:*:* | Piano (VST3) | User requested quarantine | /a/Piano.vst3", false));
    EXPECT_TRUE (c.quarantineEntries[1].endsWith (" | again | /a/Piano.vst3"));
    EXPECT_EQ (c.knownPluginList.getNumTypes(), 1);
    EXPECT_TRUE (f.hooks.calls.contains ("unloadPlugin"));
    EXPECT_FALSE (f.hooks.calls.contains ("unloadLayer2Plugin"));

    // On disk: CRLF between the entries, none after the last.
    const auto text = f.data ("plugin-quarantine.txt").loadFileAsString();
    EXPECT_EQ (text, c.quarantineEntries[0] + "\r\n" + c.quarantineEntries[1]);

    // One description per key, readable by xmllint and by the restore.
    const auto descriptions = f.data ("plugin-quarantine-descriptions.xml");
    EXPECT_TRUE (corvanta::test::xmllintAccepts (descriptions));
    EXPECT_EQ (corvanta::test::xmllintXPath (descriptions, "count(/QUARANTINED_PLUGINS/PLUGIN_DESC)").trim(), "1");
    juce::PluginDescription found;
    // The lookup ignores case as well, though the description was stored under "/a/Piano.vst3".
    EXPECT_TRUE (c.findQuarantinedDescription ("/A/PIANO.VST3", found));
    EXPECT_EQ (found.name, "Piano");

    // No key, no quarantine.
    c.quarantinePlugins (makeDescription ("Nothing", "VST3", "  "), "");
    // A path of blanks trims to an empty key, so the count stays at two.
    EXPECT_EQ (c.quarantineEntries.size(), 2);
}

// Entries whose reason came from the scanner are removed while the list loads, and the shortened
// list is written back.
TEST (Quarantine, OlderAutomaticEntriesAreDroppedAtLoad)
{
    CatalogueFixture f;
    // One entry with a reason a user gave and one with no reason at all: neither may be taken for
    // an automatic one.
    const juce::StringArray kept { "t | A (VST3) | Hide plugins dialog | /a/A.vst3", "/bare/B.clap" };
    const juce::StringArray dropped { "t | C (VST3) | NO-TYPES-FOUND | /c", "t | D (VST3) | Sandbox scan failed (exit 3) | /d",
                                      "t | E (VST3) | sandbox scan timeout | /e", "t | F (VST3) | License prompt during sandbox scan | /f",
                                      "t | G (VST3) | manually skipped by user during sandbox scan | /g",
                                      "t | H (VST3) | Recovered after previous scan crash | /h",
                                      "t | I (VST3) | failed to start sandbox scan process | /i" };
    // Written before reopen(), because that is what loads the list. The text mixes LF, CRLF and a
    // lone CR with empty lines and indentation, and the kept entries must still come out trimmed
    // and in order.
    f.data ("plugin-quarantine.txt").replaceWithText ("\n  " + kept[0] + "  \r\n" + dropped.joinIntoString ("\n") + "\r" + kept[1] + "\n\n");
    auto& c = f.reopen();
    EXPECT_EQ (c.quarantineEntries, kept);
    EXPECT_EQ (f.data ("plugin-quarantine.txt").loadFileAsString(), kept.joinIntoString ("\r\n"));
}

// A saved entry must take matching plugins out of a known list that was cached with them still in
// it.
TEST (Quarantine, PersistedQuarantineTrimsTheKnownListAtStart)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    c.knownPluginList.addType (makeDescription ("Piano", "VST3", "/a/Piano.vst3"));
    c.knownPluginList.addType (makeDescription ("Organ", "VST3", "/other/Organ.vst3"));
    // Another format and another folder, but the same file name as the entry, so this one has to
    // go along with "Piano".
    c.knownPluginList.addType (makeDescription ("Copy", "CLAP", "/b/Piano.vst3"));
    c.knownPluginList.addType (makeDescription ("Bass", "VST3", "/other/Bass.vst3"));
    // The cache is saved before the entry exists and so holds all four types; the trimming is left
    // to the next start.
    c.saveKnownPluginListCache();
    c.quarantineEntries = { "t | Piano (VST3) | r | /a/Piano.vst3" };
    c.saveQuarantineList();

    auto& again = f.reopen();
    // The known list is loaded by an explicit call, whereas reopen() has already read the
    // quarantine entries.
    again.loadKnownPluginListCache();
    // Notes the order as loaded, before trimming, so the test does not rely on how the cache
    // orders its types.
    juce::StringArray keptOrder;
    for (auto& type : again.knownPluginList.getTypes())
        if (type.name == "Organ" || type.name == "Bass")
            keptOrder.add (type.name);
    again.applyPersistedQuarantineToKnownPluginList();
    // The kept types keep their order.
    ASSERT_EQ (again.knownPluginList.getNumTypes(), 2);
    EXPECT_EQ (again.knownPluginList.getTypes()[0].name, keptOrder[0]);
    EXPECT_EQ (again.knownPluginList.getTypes()[1].name, keptOrder[1]);

    auto& third = f.reopen();
    third.loadKnownPluginListCache();
    EXPECT_EQ (third.knownPluginList.getNumTypes(), 2); // the trimmed list was saved
}

// Restores one plugin whose description was stored and one that has only its entry.
TEST (Quarantine, RestoreWithAndWithoutAStoredDescription)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    // Comes first because the next line writes through the file this call sets.
    c.ensureScanFailureListFile();
    c.scanFailureListFile.replaceWithText ("/a/Piano.vst3|crash\r\n/b/Other.vst3");
    const auto piano = makeDescription ("Piano", "VST3", "/a/Piano.vst3");
    c.knownPluginList.addType (piano);
    c.setPluginStability (piano, "warn", "history-crash");
    c.quarantinePlugins (piano, "");
    // Added by hand, so no description is stored for it.
    c.quarantineEntries.add ("t | Lost (CLAP) | r | /gone/Lost.clap");
    c.saveQuarantineList();

    // A key that is not listed, or is blank, is refused.
    EXPECT_FALSE (c.restoreSelectedQuarantinedPlugin ("/not/listed.vst3"));
    EXPECT_FALSE (c.restoreSelectedQuarantinedPlugin ("   "));

    // The key is trimmed before the search. A full restore puts the type back into the known list,
    // clears its stability state and takes its line, with the "|crash" detail, out of the scan
    // failures, leaving the other line.
    ASSERT_TRUE (c.restoreSelectedQuarantinedPlugin (" /a/Piano.vst3 "));
    EXPECT_EQ (f.hooks.lastStatus(), "Restored: Piano (VST3)");
    EXPECT_EQ (c.knownPluginList.getNumTypes(), 1);
    EXPECT_EQ (c.getStabilityStateForKey ("/a/Piano.vst3"), "");
    EXPECT_EQ (readScanFailureList (c.scanFailureListFile), juce::StringArray { "/b/Other.vst3" });
    EXPECT_TRUE (f.hooks.calls.contains ("refreshQuarantineWindowList"));

    // Without a description the entry still goes and the call succeeds, but the status asks for a
    // scan to bring the plugin back.
    ASSERT_TRUE (c.restoreSelectedQuarantinedPlugin ("/gone/Lost.clap"));
    EXPECT_EQ (f.hooks.lastStatus(), "Restored from quarantine: Lost.clap - run Scan to re-import.");
    EXPECT_TRUE (c.quarantineEntries.isEmpty());
    EXPECT_EQ (f.data ("plugin-quarantine.txt").getSize(), 0);
    // The descriptions file only grows.
    EXPECT_EQ (corvanta::test::xmllintXPath (f.data ("plugin-quarantine-descriptions.xml"), "count(//PLUGIN_DESC)").trim(), "1");
}

// Walks through the reasons for refusing a retry and ends with the one row that starts a scan.
TEST (Quarantine, RetrySelectedChecksTable)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto bundle = f.temp.file ("Synth.vst3");
    bundle.createDirectory();
    const auto notPlugin = f.temp.file ("readme.txt");
    notPlugin.replaceWithText ("x");

    struct Row
    {
        bool running;
        juce::String key;
        const char* status;
        bool started;
    };
    // The first row has a usable bundle, so only the running scan can refuse it. An identifier
    // that is no path gets the same message as a missing file, while a file that exists but is no
    // plugin gets its own.
    const Row rows[] = {
        { true, bundle.getFullPathName(), "Plugin scan is already running...", false },
        { false, "  ", "No quarantined plugin selected.", false },
        { false, "/no/such/Synth.vst3", "Selected quarantined plugin file was not found.", false },
        { false, "VST3-Name-1-2", "Selected quarantined plugin file was not found.", false },
        { false, notPlugin.getFullPathName(), "Selected entry is not a supported plugin bundle.", false },
        { false, bundle.getFullPathName(), "", true },
    };
    for (auto& row : rows)
    {
        // Clearing both records keeps one row's status and calls from answering for the next; the
        // last row expects no status at all.
        f.hooks.statusTexts.clear();
        f.hooks.calls.clear();
        c.scanRunning = row.running;
        EXPECT_EQ (c.retrySelectedQuarantinedPlugin (row.key), row.started) << row.key;
        EXPECT_EQ (f.hooks.lastStatus(), row.status) << row.key;
        EXPECT_EQ (f.hooks.calls.contains ("startSandboxScan"), row.started);
    }
    // Only the last row starts a scan, so the title and the single candidate are from that one.
    EXPECT_EQ (f.hooks.scanTitle, "Retrying selected quarantined plugin...");
    EXPECT_EQ (f.hooks.scanCandidates, juce::Array<juce::File> { bundle });
    EXPECT_EQ (c.scanFailureListFile, f.data ("plugin-scan-failures.txt"));
}

// Covers the dialog's empty list, the counting of what was chosen, and clearing.
TEST (Quarantine, HidePluginsDialogResultAndClear)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    EXPECT_TRUE (c.typesForHidePluginsDialog().isEmpty());
    EXPECT_EQ (f.hooks.lastStatus(), "No plugins in the list.");

    const auto a = makeDescription ("A", "VST3", "/a/A.vst3");
    const auto b = makeDescription ("B", "CLAP", "/b/B.clap");
    c.knownPluginList.addType (a);
    c.knownPluginList.addType (b);

    // The same plugin given twice counts once, both in the message and in the entries.
    c.quarantineFromHidePluginsDialog ({ a, a }, "Hide plugins dialog");
    EXPECT_EQ (f.hooks.lastStatus(), "Quarantined 1 plugin.");
    EXPECT_EQ (c.quarantineEntries.size(), 1);
    // A is already quarantined, yet it counts again: the message says two, and A's entry is still
    // the first.
    c.quarantineFromHidePluginsDialog ({ b, a }, "Hide plugins dialog");
    EXPECT_EQ (f.hooks.lastStatus(), "Quarantined 2 plugins.");
    EXPECT_TRUE (c.quarantineEntries[0].contains (" | Hide plugins dialog | /a/A.vst3"));
    EXPECT_TRUE (f.hooks.calls.contains ("layoutAndRepaint"));

    c.clearQuarantine();
    EXPECT_TRUE (c.quarantineEntries.isEmpty());
    // Clearing reports through the scan status texts, not through the status read by lastStatus().
    EXPECT_EQ (f.hooks.scanStatusTexts.strings.getLast(), "Quarantine cleared.");
    EXPECT_TRUE (f.data ("plugin-quarantine-descriptions.xml").existsAsFile());
}

// Plugin texts holding separators and line breaks must not turn into further entries once the list
// has been written and read again.
TEST (Quarantine, PluginTextsCannotInjectEntriesAfterAReload)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    // Written unchanged, the name and the reason would break into several lines and fields, among
    // them a name key for "Piano" and a path to it.
    const auto attacker = makeDescription ("X | __CV_QNAME__:Piano\nY", "VST3\r", "/evil/X.vst3");
    c.quarantinePlugins (attacker, "bad\nreason | /usr/lib/vst3/Piano.vst3");
    // A path holding a line break (a folder named "a.vst3\n") is one key, whole.
    const juce::String brokenPath ("/evil/a.vst3\n/usr/lib/vst3/Piano.vst3");
    c.quarantinePlugins (makeDescription ("Key", "VST3", brokenPath), "");
    ASSERT_EQ (c.quarantineEntries.size(), 2);

    auto& again = f.reopen();
    // Still two after the reload, so each entry took exactly one line of the file.
    ASSERT_EQ (again.quarantineEntries.size(), 2);
    EXPECT_EQ (quarantineEntryKey (again.quarantineEntries[0]), "/evil/X.vst3");
    EXPECT_EQ (quarantineEntryKey (again.quarantineEntries[1]), brokenPath);
    EXPECT_TRUE (again.isQuarantined (attacker));
    EXPECT_TRUE (again.isPathQuarantined (brokenPath));
    // Neither this path nor its file name was quarantined, so only a name key slipped in through
    // the texts above could hide it.
    EXPECT_FALSE (again.isQuarantined (makeDescription ("Piano", "VST3", "/usr/lib/vst3/Grand.vst3")));
    // The part before the line break must not have become a key of its own.
    EXPECT_FALSE (again.isPathQuarantined ("/evil/a.vst3"));

    // The description itself keeps its exact texts.
    juce::PluginDescription stored;
    // Only the entry's line has its texts altered; the name comes back from the XML with its
    // separator and line break.
    ASSERT_TRUE (again.findQuarantinedDescription ("/evil/X.vst3", stored));
    EXPECT_EQ (stored.name, attacker.name);
}
