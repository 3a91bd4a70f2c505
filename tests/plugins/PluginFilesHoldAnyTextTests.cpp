// Every plugin file, through the program's own writer and, after a restart, its own reader: a
// plugin whose name or path holds Latin-1 bytes, FF FE, lone surrogates, line breaks, tabs, equals
// signs, a leading "%" or the " | " and "|" that quarantine entries, host lists and scan failures
// part their texts with comes back byte for byte and means the same plugin; entries an earlier
// version wrote for names no text may hold read as the letters they stand for instead of being
// dropped; and a file written with 20,001 or 149,999 entries reads back everything its writer kept.

#include "CatalogueTestSupport.h"

#include "base/BoundedText.h"
#include "base/WorkerModes.h"
#include "plugins/CatalogueXml.h"
#include "plugins/IsolatedHostClient.h"
#include "plugins/PluginFileLimits.h"
#include "plugins/PluginTextRules.h"
#include "plugins/PluginWindowLayout.h"
#include "plugins/SandboxScan.h"
#include "plugins/ScanFailureList.h"

#include <functional>
#include <string>

using namespace corvanta::test;

namespace
{
/** Nothing set aside, no entry left out. */
void expectNothingLost (const juce::File& dataFolder)
{
    EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
    EXPECT_TRUE (dataFolder.findChildFiles (juce::File::findFiles, false, "*.damaged-*").isEmpty());
}

/** One plugin file: what the program writes into it for a plugin, and what its reader gives back
    after a restart (each check compares bytes). */
struct PluginFile
{
    const char* name;
    std::function<void (CatalogueFixture&, const juce::PluginDescription&)> write;
    std::function<void (CatalogueFixture&, const juce::PluginDescription&)> readBack;
};

std::vector<PluginFile> pluginFiles()
{
    const juce::Rectangle<int> bounds (31, 42, 640, 480);
    auto recovered = [] (CatalogueFixture& f, const juce::PluginDescription& d, const char* reason) {
        f.catalogue->loadPluginStability();
        f.catalogue->recoverFromPreviousPluginCrash();
        EXPECT_EQ (f.catalogue->getStabilityReasonForKey (pluginRuntimeKey (d)), reason);
        EXPECT_TRUE (f.catalogue->hasCrashRecoveryRecord (d));
        EXPECT_FALSE (f.catalogue->pluginRuntimeStateFile.exists());
    };
    auto resultFile = [] (CatalogueFixture& f) { return f.data ("plugin-scan-result-1a2b.txt"); };
    return {
        { "plugin-cache.xml",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              f.catalogue->knownPluginList.addType (d);
              f.catalogue->saveKnownPluginListCache();
          },
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              f.catalogue->loadKnownPluginListCache();
              const auto type = f.catalogue->knownPluginList.getTypeForFile (d.fileOrIdentifier);
              ASSERT_NE (type, nullptr);
              EXPECT_EQ (bytesOf (type->name), bytesOf (d.name));
              EXPECT_EQ (bytesOf (type->manufacturerName), bytesOf (d.manufacturerName));
              EXPECT_EQ (bytesOf (type->fileOrIdentifier), bytesOf (d.fileOrIdentifier));
          } },
        { "plugin-stability.xml",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              f.catalogue->setPluginStability (d, "warn", "create-instance-failed: " + d.name);
          },
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              f.catalogue->loadPluginStability();
              EXPECT_EQ (f.catalogue->getStabilityStateForKey (pluginFileKey (d)), "warn");
              EXPECT_EQ (f.catalogue->getStabilityStateForKey (pluginIdentifierKey (d)), "warn");
              EXPECT_EQ (bytesOf (f.catalogue->getStabilityReasonForKey (pluginFileKey (d))), "create-instance-failed: " + bytesOf (d.name));
          } },
        { "plugin-quarantine.txt",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) { f.catalogue->quarantinePlugins (d, "Hide plugins dialog"); },
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              // Read by the restart itself.
              ASSERT_EQ (f.catalogue->quarantineEntries.size(), 1);
              EXPECT_EQ (bytesOf (quarantineEntryKey (f.catalogue->quarantineEntries[0])), bytesOf (d.fileOrIdentifier));
              EXPECT_TRUE (f.catalogue->isQuarantined (d));
          } },
        { "plugin-quarantine-descriptions.xml",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) { f.catalogue->quarantinePlugins (d, "Hide plugins dialog"); },
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              // The quarantine window's road: the selected entry's key restores the plugin with
              // the texts it was quarantined with.
              ASSERT_EQ (f.catalogue->quarantineEntries.size(), 1);
              ASSERT_TRUE (f.catalogue->restoreSelectedQuarantinedPlugin (quarantineEntryKey (f.catalogue->quarantineEntries[0])));
              const auto type = f.catalogue->knownPluginList.getTypeForFile (d.fileOrIdentifier);
              ASSERT_NE (type, nullptr);
              EXPECT_EQ (bytesOf (type->name), bytesOf (d.name));
              EXPECT_EQ (bytesOf (type->manufacturerName), bytesOf (d.manufacturerName));
              EXPECT_FALSE (f.catalogue->isQuarantined (d));
          } },
        { "plugin-format-preferences.xml",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) { f.catalogue->setPluginFormatPreference (d.name, "CLAP"); },
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              f.catalogue->loadPluginFormatPreferences();
              ASSERT_EQ (f.catalogue->pluginFormatPreferences.size(), 1);
              EXPECT_EQ (bytesOf (f.catalogue->pluginFormatPreferences.getEntries()[0].key), bytesOf (d.name.trim().toLowerCase()));
              EXPECT_EQ (f.catalogue->getPluginFormatPreference (d.name), "CLAP");
          } },
        { "plugin-isolated-host-list.txt",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              // As the safety bypass adds the plugin it took out of play.
              f.catalogue->addToIsolatedHostList (hostListIdentifierEntry (d.createIdentifierString()));
          },
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              // Read by the restart itself: the entry is the plugin's identifier, and no wider.
              ASSERT_EQ (f.catalogue->isolatedHostListEntries.size(), 2);
              const auto entry = f.catalogue->isolatedHostListEntries[1];
              EXPECT_EQ (bytesOf (corvanta::textFromStoredField (entry, "|")), bytesOf (d.createIdentifierString()));
              EXPECT_TRUE (hostListEntryMatches (entry, d));
              auto elsewhere = d;
              elsewhere.fileOrIdentifier = "/p/Elsewhere.clap";
              EXPECT_FALSE (hostListEntryMatches (entry, elsewhere));
          } },
        { "plugin-scan-failures.txt",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              // Nothing in the program adds entries: a list of two, one of which a scan outcome
              // removes, each path as an entry holds it.
              f.catalogue->ensureScanFailureListFile();
              const auto text = pluginLineFileText ({}, { corvanta::storedField (d.fileOrIdentifier, "|") + " | no-scan-output", "/p/Other.clap" },
                                                    "\r\n", false, LeaveOutOrder::firstEntriesFirst);
              ASSERT_TRUE (f.catalogue->scanFailureListFile.replaceWithData (text.data(), text.size()));
              removeScanFailure (f.catalogue->scanFailureListFile, "/p/Other.clap");
          },
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              const auto entries = readScanFailureList (f.data ("plugin-scan-failures.txt"));
              ASSERT_EQ (entries.size(), 1);
              EXPECT_EQ (bytesOf (entries[0]), bytesOf (corvanta::storedField (d.fileOrIdentifier, "|")) + " | no-scan-output");
              EXPECT_EQ (bytesOf (scanFailurePath (entries[0])), bytesOf (d.fileOrIdentifier));
              EXPECT_EQ (bytesOf (scanFailureKey (entries[0])), bytesOf (d.fileOrIdentifier.trim().toLowerCase()));
          } },
        { "plugin-ui-sizes.xml",
          [bounds] (CatalogueFixture& f, const juce::PluginDescription& d) {
              ASSERT_TRUE (savePluginUiSize (f.data ("plugin-ui-sizes.xml"), d.createIdentifierString(), bounds));
          },
          [bounds] (CatalogueFixture& f, const juce::PluginDescription& d) {
              EXPECT_EQ (loadPluginUiSizes (f.data ("plugin-ui-sizes.xml"), d.createIdentifierString()), bounds);
          } },
        { "plugin-runtime-state.txt, while the plugin is created",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) { f.catalogue->writePluginRuntimeSentinel (d); },
          [recovered] (CatalogueFixture& f, const juce::PluginDescription& d) { recovered (f, d, "recovered-after-previous-host-crash"); } },
        { "plugin-runtime-state.txt, while the plugin is destroyed",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              // The program dies inside the plugin's destructor: the sentinel as it was then.
              const auto sentinel = f.catalogue->pluginRuntimeStateFile;
              const auto diedWith = f.data ("sentinel-at-death");
              f.catalogue->destroyUnderRuntimeSentinel (d, [&] { ASSERT_TRUE (sentinel.copyFileTo (diedWith)); });
              ASSERT_TRUE (diedWith.moveFileTo (sentinel));
          },
          [recovered] (CatalogueFixture& f, const juce::PluginDescription& d) { recovered (f, d, "recovered-after-previous-host-crash"); } },
        { "plugin-runtime-state.txt, while the plugin is re-prepared",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) { f.catalogue->writeReprepareSentinel (d); },
          [recovered] (CatalogueFixture& f, const juce::PluginDescription& d) { recovered (f, d, "recovered-after-reprepare-crash"); } },
        { "the scan helper's result lines",
          [resultFile] (CatalogueFixture& f, const juce::PluginDescription& d) {
              ASSERT_TRUE (writeKeyValueLines (resultFile (f), { "status=ok", "instrument=true", "name=" + d.name, "format=CLAP",
                                                                 "manufacturer=" + d.manufacturerName, "category=CLAP", "version=1.0",
                                                                 "file=" + d.fileOrIdentifier, "preflight=warn",
                                                                 "preflightReason=create-instance-failed: " + d.name }));
          },
          [resultFile] (CatalogueFixture& f, const juce::PluginDescription& d) {
              const auto fields = parseScanResultText (corvanta::helperFileText (resultFile (f)));
              EXPECT_EQ (fields.status, "ok");
              EXPECT_TRUE (fields.instrument);
              EXPECT_EQ (bytesOf (fields.name), bytesOf (d.name.trim()));
              EXPECT_EQ (bytesOf (fields.manufacturer), bytesOf (d.manufacturerName.trim()));
              EXPECT_EQ (bytesOf (fields.preflightReason), "create-instance-failed: " + bytesOf (d.name.trim()));
          } },
        { "the isolated host's state lines",
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              ASSERT_TRUE (writeRuntimeHostState (f.data ("plugin-runtime-host-state.txt"), "fail", "create-instance-failed: " + d.name));
          },
          [] (CatalogueFixture& f, const juce::PluginDescription& d) {
              const auto state = parseRuntimeHostStateText (corvanta::helperFileText (f.data ("plugin-runtime-host-state.txt")));
              EXPECT_EQ (state.status, "fail");
              EXPECT_EQ (bytesOf (state.reason), "create-instance-failed: " + bytesOf (d.name.trim()));
          } },
    };
}

struct TextCase
{
    const char* what;
    std::string name, manufacturer, path;
};

const TextCase textCases[] = {
    { "Latin-1", "Pl\xe4ne Synth", "K\xf6nig", "/p/Fl\xf6te.clap" },
    { "FF FE", "Synth \xff\xfe Pad", "\xff\xfeMaker", "/p/\xff\xfe/\xff\xfeSynth.clap" },
    { "lone surrogates", "Sine \xed\xa0\x80 Pad", "Maker \xed\xbf\xbf", "/p/Sine \xed\xbf\xbf.clap" },
    { "line breaks and equals signs", "Synth\r\nPad=1\rLead", "a=b\nc", "/p/a=b\nc.clap" },
    { "a percent sign first", "%41 Synth", "%", "/p/%2F.clap" },
    { "separators", "Synth | Pad|1", "A | B", "/p/Synth | Pad|x.clap" },
    { "tabs", "Synth\tPad\t1", "A\tB", "/p/\tSynth\tPad.clap" },
    // A field form inside a stored form: "|" and "%" beside line breaks and bytes that are no text.
    { "separators with line breaks and bytes that are no text", "%Pl\xe4ne | Pad|\n1", "|%", "/p/%41 | Pl\xe4ne|\r\n\xff\xfe.clap" },
};
} // namespace

TEST (PluginFiles, EveryFileReadsBackEveryNameAndPathItsWriterWasGiven)
{
    for (const auto& file : pluginFiles())
        for (const auto& c : textCases)
        {
            SCOPED_TRACE (std::string (file.name) + ": " + c.what);
            CatalogueFixture f;
            (void) corvanta::takeDamagedFileNotices();
            auto d = makeDescription (fromBytes (c.name), "CLAP", fromBytes (c.path), fromBytes (c.manufacturer), true, 77);
            ASSERT_EQ (bytesOf (d.name), c.name);
            ASSERT_EQ (bytesOf (d.fileOrIdentifier), c.path);
            file.write (f, d);
            f.reopen(); // a restart: the data files set, the quarantine and host lists read
            file.readBack (f, d);
            expectNothingLost (f.dataFolder);
        }
}

TEST (PluginFiles, EntriesWrittenForNamesNoTextHoldsReadAsTheLettersTheyStandFor)
{
    // A plugin that reports its name in Latin-1 with the accented letter among the last three
    // bytes, or with FF FE at its end, as the previous version stored it: no JUCE string may hold
    // those bytes (JUCE steps past their end), so the entry reads with the letters they stand
    // for. Before, the reader left the whole entry out.
    CatalogueFixture f;
    (void) corvanta::takeDamagedFileNotices();
    const std::string cache = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KNOWNPLUGINS>\r\n"
                              "  <PLUGIN name=\"%Fl%F6te\" format=\"CLAP\" category=\"CLAP\" manufacturer=\"%Synth%FF%FE\"\r\n"
                              "          version=\"1.0\" file=\"/p/Flote.clap\" uniqueId=\"4d\" isInstrument=\"1\"/>\r\n"
                              "  <PLUGIN name=\"%41 plain\" format=\"CLAP\" file=\"/p/Plain.clap\"/>\r\n"
                              "</KNOWNPLUGINS>\r\n";
    const std::string stability = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PLUGIN_STABILITY>\r\n"
                                  "  <ENTRY key=\"%/p/Synth%FF%FE\" state=\"warn\" reason=\"%create-instance-failed: Fl%F6te\"/>\r\n"
                                  "  <ENTRY key=\"/p/Plain.clap\" state=\"ok\" reason=\"\"/>\r\n"
                                  "</PLUGIN_STABILITY>\r\n";
    const std::string quarantine = "%2024-01-01 10:00:00 | Synth (CLAP) | Hide plugins dialog | /p/Fl%F6te\r\n"
                                   "2024-01-01 10:00:01 | Plain (CLAP) | Hide plugins dialog | /p/Plain.clap";
    ASSERT_TRUE (f.data ("plugin-cache.xml").replaceWithData (cache.data(), cache.size()));
    ASSERT_TRUE (f.data ("plugin-stability.xml").replaceWithData (stability.data(), stability.size()));
    ASSERT_TRUE (f.data ("plugin-quarantine.txt").replaceWithData (quarantine.data(), quarantine.size()));

    auto& c = f.reopen();
    c.loadKnownPluginListCache();
    c.loadPluginStability();
    ASSERT_EQ (c.knownPluginList.getNumTypes(), 2);
    const auto flote = c.knownPluginList.getTypeForFile ("/p/Flote.clap");
    ASSERT_NE (flote, nullptr);
    EXPECT_EQ (bytesOf (flote->name), "Fl\xc3\xb6te");
    EXPECT_EQ (bytesOf (flote->manufacturerName), "Synth\xc3\xbf\xc3\xbe");
    EXPECT_EQ (c.knownPluginList.getTypeForFile ("/p/Plain.clap")->name, "%41 plain") << "a text of its own reads as it stands";
    EXPECT_EQ (c.getStabilityStateForKey (fromBytes ("/p/Synth\xc3\xbf\xc3\xbe")), "warn");
    EXPECT_EQ (bytesOf (c.getStabilityReasonForKey (fromBytes ("/p/Synth\xc3\xbf\xc3\xbe"))), "create-instance-failed: Fl\xc3\xb6te");
    EXPECT_EQ (c.getStabilityStateForKey ("/p/Plain.clap"), "ok");
    ASSERT_EQ (c.quarantineEntries.size(), 2);
    EXPECT_EQ (bytesOf (c.quarantineEntries[0]), "2024-01-01 10:00:00 | Synth (CLAP) | Hide plugins dialog | /p/Fl\xc3\xb6te");
    expectNothingLost (f.dataFolder);

    // Written again, they read back as they now are.
    c.saveKnownPluginListCache();
    c.savePluginStability();
    c.saveQuarantineList();
    auto& again = f.reopen();
    again.loadKnownPluginListCache();
    again.loadPluginStability();
    EXPECT_EQ (bytesOf (again.knownPluginList.getTypeForFile ("/p/Flote.clap")->name), "Fl\xc3\xb6te");
    EXPECT_EQ (again.getStabilityStateForKey (fromBytes ("/p/Synth\xc3\xbf\xc3\xbe")), "warn");
    EXPECT_EQ (again.quarantineEntries, c.quarantineEntries);
    expectNothingLost (f.dataFolder);
}

TEST (PluginFiles, AQuarantineKeyReadsBackWholeWhateverSeparatorsOrPercentSignsItHolds)
{
    // A key is whatever follows the entry's last " | ": one that holds "|" anywhere (even one that
    // only makes " | " with the blank before it) or starts with "%" must still come back whole, so
    // the plugin stays quarantined and can be restored by the key the window hands over.
    for (const char* key : { "/p/Synth | Pad.clap", "| Pad.clap", "/p/a|b.clap", "/p/end |", "%41 | x.clap", "%20%7C%20.clap",
                             "%", "%%7C" })
    {
        SCOPED_TRACE (key);
        CatalogueFixture f;
        f.catalogue->quarantinePlugins (makeDescription ("Synth | Pad", "CLAP", key), "why | not");
        auto& c = f.reopen();
        ASSERT_EQ (c.quarantineEntries.size(), 1);
        EXPECT_EQ (quarantineEntryKey (c.quarantineEntries[0]), juce::String (key));
        EXPECT_TRUE (c.isPathQuarantined (key));
        EXPECT_TRUE (c.restoreSelectedQuarantinedPlugin (quarantineEntryKey (c.quarantineEntries[0])));
        EXPECT_TRUE (c.quarantineEntries.isEmpty());
    }
}

TEST (PluginFiles, EntriesOfEarlierVersionsMeanWhatTheyMeantBefore)
{
    // No earlier version wrote a key holding " | " (it could not be read back), so every entry it
    // wrote keeps its meaning, texts that merely start with "%" included.
    CatalogueFixture f;
    const std::string quarantine = "t | Synth | Pad (CLAP) | why | not | /p/a.clap\r\n"
                                   "t | S (CLAP) | r | %41.clap\r\n"
                                   "t | S (CLAP) | r | %41|b.clap\r\n"
                                   "t | S (CLAP) | r | %FF%2\r\n"
                                   "t | S (CLAP) | r | /p/a|b.clap\r\n"
                                   "/p/bare.clap";
    const std::string hostList = "# mine\nModular|Softube\n%Synth|\nVST3-Lead-1-2\n";
    const std::string failures = "%41|no-scan-output\r\n/p/a.clap | sandbox-timeout";
    ASSERT_TRUE (f.data ("plugin-quarantine.txt").replaceWithData (quarantine.data(), quarantine.size()));
    ASSERT_TRUE (f.data ("plugin-isolated-host-list.txt").replaceWithData (hostList.data(), hostList.size()));
    ASSERT_TRUE (f.data ("plugin-scan-failures.txt").replaceWithData (failures.data(), failures.size()));

    auto& c = f.reopen();
    juce::StringArray keys;
    for (const auto& entry : c.quarantineEntries)
        keys.add (quarantineEntryKey (entry));
    EXPECT_EQ (keys, (juce::StringArray { "/p/a.clap", "%41.clap", "%41|b.clap", "%FF%2", "/p/a|b.clap", "/p/bare.clap" }));

    ASSERT_EQ (c.isolatedHostListEntries, (juce::StringArray { "Modular|Softube", "%Synth|", "VST3-Lead-1-2" }));
    EXPECT_TRUE (hostListEntryMatches ("%Synth|", makeDescription ("My %synth", "VST3", "/p/s.vst3", "Anyone")));
    EXPECT_FALSE (hostListEntryMatches ("%Synth|", makeDescription ("Synth", "VST3", "/p/s.vst3", "Anyone")));

    const auto entries = readScanFailureList (f.data ("plugin-scan-failures.txt"));
    ASSERT_EQ (entries.size(), 2);
    EXPECT_EQ (scanFailurePath (entries[0]), "%41");
    EXPECT_EQ (scanFailurePath (entries[1]), "/p/a.clap");
}

namespace
{
juce::PluginDescription numberedPlugin (int i)
{
    auto d = makeDescription ("Synth " + juce::String (i), "VST3", "/p/" + juce::String (i) + ".vst3", "Maker", true, 7);
    d.version.clear();
    d.category.clear();
    return d;
}

/** One plugin file written by the program with `count` entries, and the entries its reader gives
    back after a restart. */
struct CountedFile
{
    const char* name;
    std::function<void (CatalogueFixture&, int count)> write;
    std::function<int (CatalogueFixture&, int count)> readBack;
};

/** The entries a file holds, counted on its bytes: the root's children of an XML file (each
    starts a line, two blanks in), the lines of a line file that hold more than blanks. */
int entriesInFile (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    const std::string bytes (static_cast<const char*> (block.getData()), block.getSize());
    int entries = 0;
    if (file.hasFileExtension ("xml"))
    {
        for (auto at = bytes.find ("\r\n  <"); at != std::string::npos; at = bytes.find ("\r\n  <", at + 1))
            entries += bytes[at + 5] != '/' ? 1 : 0; // not an entry's closing tag
        return entries;
    }
    bool counted = false;
    for (const char c : bytes)
    {
        if (c == '\r' || c == '\n')
            counted = false;
        else if ((unsigned char) c > ' ' && ! counted)
        {
            ++entries;
            counted = true;
        }
    }
    return entries;
}
} // namespace

TEST (PluginFiles, EveryFileWrittenWithManyEntriesReadsBackWhatItsWriterKept)
{
    const CountedFile files[] = {
        { "plugin-cache.xml",
          [] (CatalogueFixture& f, int count) {
              for (int i = 0; i < count; ++i)
                  f.catalogue->knownPluginList.addType (numberedPlugin (i));
              f.catalogue->saveKnownPluginListCache();
          },
          [] (CatalogueFixture& f, int) {
              f.catalogue->loadKnownPluginListCache();
              return f.catalogue->knownPluginList.getNumTypes();
          } },
        { "plugin-stability.xml",
          [] (CatalogueFixture& f, int count) {
              for (int i = 0; i < count; ++i)
                  f.catalogue->setStabilityForKey ("/p/" + juce::String (i) + ".vst3", "warn", "sandbox-timeout");
              f.catalogue->savePluginStability();
          },
          [] (CatalogueFixture& f, int) {
              f.catalogue->loadPluginStability();
              return f.catalogue->getPluginStabilityStates().size();
          } },
        { "plugin-quarantine.txt",
          [] (CatalogueFixture& f, int count) {
              for (int i = 0; i < count; ++i)
                  f.catalogue->quarantineEntries.add ("2024-01-01 10:00:00 | Synth (VST3) | Hide plugins dialog | "
                                                      + numberedPlugin (i).fileOrIdentifier);
              f.catalogue->saveQuarantineList();
          },
          [] (CatalogueFixture& f, int) { return f.catalogue->quarantineEntries.size(); } },
        { "plugin-quarantine-descriptions.xml",
          [] (CatalogueFixture& f, int count) {
              // The Hide Plugins dialog's road, all of them at once.
              juce::Array<juce::PluginDescription> chosen;
              for (int i = 0; i < count; ++i)
                  chosen.add (numberedPlugin (i));
              f.catalogue->quarantineFromHidePluginsDialog (chosen, "Hide plugins dialog");
          },
          [] (CatalogueFixture& f, int count) {
              int read = 0;
              readOwnFlatXmlFile (f.data ("plugin-quarantine-descriptions.xml"), [&read] (int depth, const FlatXmlElement& e) {
                  read += depth == 2 && e.hasTag ("PLUGIN") ? 1 : 0;
                  return true;
              }, nullptr, 2);
              // The plugin quarantined last is always there to restore.
              juce::PluginDescription stored;
              EXPECT_TRUE (f.catalogue->findQuarantinedDescription (numberedPlugin (count - 1).fileOrIdentifier, stored));
              EXPECT_EQ (stored.name, numberedPlugin (count - 1).name);
              return read;
          } },
        { "plugin-format-preferences.xml",
          [] (CatalogueFixture& f, int count) {
              for (int i = 0; i < count; ++i)
                  f.catalogue->pluginFormatPreferences.set ("synth " + juce::String (i), "CLAP");
              f.catalogue->savePluginFormatPreferences();
          },
          [] (CatalogueFixture& f, int) {
              f.catalogue->loadPluginFormatPreferences();
              return f.catalogue->pluginFormatPreferences.size();
          } },
        { "plugin-isolated-host-list.txt",
          [] (CatalogueFixture& f, int count) {
              // Its comment line, the default entry and `count` - 3 learnt ones, then one more
              // through the writer.
              for (int i = 2; i < count - 1; ++i)
                  f.catalogue->isolatedHostListEntries.add (numberedPlugin (i).createIdentifierString());
              f.catalogue->addToIsolatedHostList (numberedPlugin (1).createIdentifierString());
          },
          [] (CatalogueFixture& f, int) { return f.catalogue->isolatedHostListEntries.size() + 1; } }, // and its comment line
        { "plugin-scan-failures.txt",
          [] (CatalogueFixture& f, int count) {
              // Nothing in the program adds entries; a scan outcome writes the list again.
              juce::StringArray entries;
              for (int i = 0; i < count; ++i)
                  entries.add (numberedPlugin (i).fileOrIdentifier);
              f.catalogue->ensureScanFailureListFile();
              const auto text = pluginLineFileText ({}, entries, "\r\n", false, LeaveOutOrder::firstEntriesFirst);
              ASSERT_TRUE (f.catalogue->scanFailureListFile.replaceWithData (text.data(), text.size()));
              removeScanFailure (f.catalogue->scanFailureListFile, "/p/Not listed.vst3");
          },
          [] (CatalogueFixture& f, int) { return readScanFailureList (f.data ("plugin-scan-failures.txt")).size(); } },
        { "plugin-ui-sizes.xml",
          [] (CatalogueFixture& f, int count) {
              // As many windows as were remembered before, then one more through the program's writer.
              FlatXmlWriter document ("PLUGIN_UI_SIZES");
              for (int i = 1; i < count; ++i)
              {
                  document.beginChild ("PLUGIN");
                  document.attribute ("id", numberedPlugin (i).createIdentifierString());
                  document.attribute ("x", std::string_view ("1"));
                  document.endChild();
              }
              ASSERT_TRUE (document.writeAtomically (f.data ("plugin-ui-sizes.xml")));
              ASSERT_TRUE (savePluginUiSize (f.data ("plugin-ui-sizes.xml"), numberedPlugin (0).createIdentifierString(), { 1, 2, 300, 400 }));
          },
          [] (CatalogueFixture& f, int) {
              int read = 0;
              readOwnFlatXmlFile (f.data ("plugin-ui-sizes.xml"), [&read] (int depth, const FlatXmlElement&) {
                  read += depth == 1 ? 1 : 0;
                  return true;
              });
              EXPECT_EQ (loadPluginUiSizes (f.data ("plugin-ui-sizes.xml"), numberedPlugin (0).createIdentifierString()),
                         juce::Rectangle<int> (1, 2, 300, 400));
              return read;
          } },
    };
    for (const auto& file : files)
        for (const int count : { 20'001, pluginFileMaxEntries })
        {
            SCOPED_TRACE (std::string (file.name) + ": " + std::to_string (count) + " entries");
            CatalogueFixture f;
            (void) corvanta::takeDamagedFileNotices();
            file.write (f, count);
            const auto written = f.data (file.name);
            EXPECT_LE (written.getSize(), pluginFileMaxBytes);
            const int kept = entriesInFile (written);
            // Every entry, unless the file would pass 32 MiB (the cache and the descriptions at
            // 149,999): then those that fit.
            if (written.getSize() < pluginFileMaxBytes - pluginFileMaxBytes / 50)
                EXPECT_EQ (kept, count);
            else
                EXPECT_GT (kept, count / 2);
            f.reopen();
            EXPECT_EQ (file.readBack (f, count), kept);
            expectNothingLost (f.dataFolder);
        }
}

TEST (PluginFiles, AScanResultWithANameLongerThanItsReaderTakesIsCutToFit)
{
    // A plugin that reports a name of two megabytes in Latin-1 (three bytes each once stored):
    // the helper's result file still reads, with the name cut at a letter.
    TempFolder temp;
    const auto file = temp.file ("plugin-scan-result-1.txt");
    std::string name (size_t (2) << 20, '\xf6');
    name += "\xc3\xa4"; // a letter of two bytes, at the end
    ASSERT_TRUE (writeKeyValueLines (file, { "status=ok", "instrument=true", "name=" + fromBytes (name), "format=CLAP",
                                             "file=/usr/lib/clap/Synth.clap", "preflight=ok", "runtimeProbe=ok" }));
    EXPECT_LE (file.getSize(), corvanta::helperFileMaxBytes);
    EXPECT_GT (file.getSize(), corvanta::helperFileMaxBytes - 64) << "cut no more than it must";
    const auto fields = parseScanResultText (corvanta::helperFileText (file));
    EXPECT_EQ (fields.status, "ok");
    EXPECT_TRUE (fields.instrument);
    EXPECT_EQ (fields.format, "CLAP");
    EXPECT_GT (fields.name.length(), 300000);
    EXPECT_TRUE (fields.name.containsOnly (juce::String::fromUTF8 ("\xc3\xb6")));
}
