// The catalogue's own XML files as a crash, another version or a person may leave them: each
// loader meets a stray 0xFF byte, 100,000-deep nesting and a DOCTYPE naming a device, and the
// program starts with defaults, the damaged file set aside under a new name and told once.

#include "CatalogueTestSupport.h"

#include "base/BoundedText.h"
#include "common/ResourceBound.h"
#include "NearIdenticalPluginPaths.h"
#include "plugins/HostListFiles.h"
#include "plugins/SandboxScan.h"
#include "plugins/ScanFailureList.h"
#include "PluginTypesPastTheLimit.h"
#include "StabilityRecordsPastTheLimit.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unistd.h>
#include <string>

using namespace corvanta::test;

namespace
{
/** The file is gone from its place, kept whole beside it under a new name, and the user told of
    it once, with that name and its folder. */
void expectSetAsideWholeAndToldOnce (const juce::File& file, juce::int64 size)
{
    EXPECT_FALSE (file.exists());
    const auto aside = file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (aside[0].getSize(), size);
    const auto notices = corvanta::takeDamagedFileNotices();
    ASSERT_EQ (notices.size(), 1);
    EXPECT_TRUE (notices[0].contains (aside[0].getFileName()) && notices[0].contains (aside[0].getParentDirectory().getFullPathName()))
        << notices[0];
}
} // namespace

TEST (HostileCatalogueFiles, EachLoaderStartsWithDefaultsAndSetsTheFileAside)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<ENTRY>";
    struct Loader
    {
        const char* name;
        std::function<juce::File (PluginCatalogue&)> file;
        std::function<void (PluginCatalogue&)> load;
        std::function<bool (PluginCatalogue&)> hasDefaults;
    };
    const Loader loaders[] = {
        { "plugin cache", [] (PluginCatalogue& c) { return c.pluginCacheFile; }, [] (PluginCatalogue& c) { c.loadKnownPluginListCache(); },
          [] (PluginCatalogue& c) { return c.knownPluginList.getNumTypes() == 0; } },
        { "stability", [] (PluginCatalogue& c) { return c.pluginStabilityFile; }, [] (PluginCatalogue& c) { c.loadPluginStability(); },
          [] (PluginCatalogue& c) { return c.getPluginStabilityStates().size() == 0; } },
        { "format preferences", [] (PluginCatalogue& c) { return c.pluginFormatPreferencesFile; },
          [] (PluginCatalogue& c) { c.loadPluginFormatPreferences(); }, [] (PluginCatalogue& c) { return c.pluginFormatPreferences.size() == 0; } },
        { "host flags", [] (PluginCatalogue& c) { return c.pluginHostFlagsFile; }, [] (PluginCatalogue& c) { c.loadPluginHostFlags(); },
          [] (PluginCatalogue& c) { return c.experimentalVst3LoadGate && ! c.experimentalVst3InitWorker; } },
    };
    const std::pair<const char*, std::string> contents[] = {
        // Outside every entry: an entry of its own whose text is damaged is left out alone (see the
        // catalogue reader's tests).
        { "stray 0xFF", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PLUGIN_STABILITY>\xff<ENTRY key=\"a\" state=\"ok\"/></PLUGIN_STABILITY>" },
        { "100,000-deep nesting", deep },
        { "DOCTYPE naming a device", "<!DOCTYPE x SYSTEM \"/dev/zero\"><KNOWNPLUGINS/>" },
    };
    for (const auto& loader : loaders)
        for (const auto& [what, text] : contents)
        {
            SCOPED_TRACE (std::string (loader.name) + ": " + what);
            CatalogueFixture f;
            (void) corvanta::takeDamagedFileNotices();
            const auto file = loader.file (*f.catalogue);
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
            const auto use = measureResources ([&] { loader.load (*f.catalogue); });
            EXPECT_LT (use.cpuSeconds, hostileCpuSeconds);
            EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
            EXPECT_TRUE (loader.hasDefaults (*f.catalogue));
            expectSetAsideWholeAndToldOnce (file, (juce::int64) text.size());
        }

    // A file that says it holds 4 GiB (sparse, nothing written): refused unread, with nothing
    // sized after what it claims.
    for (const auto& loader : loaders)
    {
        SCOPED_TRACE (std::string (loader.name) + ": 4 GiB sparse file");
        CatalogueFixture f;
        (void) corvanta::takeDamagedFileNotices();
        const auto file = loader.file (*f.catalogue);
        ASSERT_TRUE (file.create());
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) 4 << 30), 0);
        const auto use = measureResources ([&] { loader.load (*f.catalogue); });
        EXPECT_LT (use.cpuSeconds, hostileCpuSeconds);
        EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes / 8);
        EXPECT_TRUE (loader.hasDefaults (*f.catalogue));
        expectSetAsideWholeAndToldOnce (file, (juce::int64) 4 << 30);
    }
}


TEST (HostileCatalogueFiles, CollidingPathsReallyCollideUnderJucesOwnHash)
{
    const auto paths = nearIdenticalPluginPaths (64);
    for (const auto& path : paths)
        EXPECT_EQ (path.hash(), paths[0].hash());
    EXPECT_EQ (paths.size(), 64);
}

TEST (HostileCatalogueFiles, APluginCacheOf50000NearIdenticalMissingPathsLoadsAndIsClearedWithinBounds)
{
    CatalogueFixture f;
    (void) corvanta::takeDamagedFileNotices();
    const auto paths = nearIdenticalPluginPaths (50000);
    {
        PluginTypeList list;
        for (int i = 0; i < paths.size(); ++i)
            list.addType (makeDescription ("Synth " + juce::String (i), "VST3", paths[i], "Maker", true, 7));
        juce::XmlElement::TextFormat format;
        format.newLineChars = "\r\n";
        format.lineWrapLength = 60;
        ASSERT_TRUE (list.createXml()->writeTo (f.catalogue->pluginCacheFile, format));
    }
    f.catalogue->quarantineEntries.add ("2024-01-01 10:00:00 | Synth (VST3) | Hide plugins dialog | " + paths[3]);

    // Each step of the start-up road on its own: the load, the quarantine filter (which saves the
    // 49,999 kept types) and the check that removes every missing one.
    const auto honest = f.catalogue->pluginCacheFile.getSize();
    int removed = 0;
    const std::pair<const char*, std::function<void()>> steps[] = {
        { "load", [&] { f.catalogue->loadKnownPluginListCache(); } },
        { "quarantine filter", [&] { f.catalogue->applyPersistedQuarantineToKnownPluginList(); } },
        { "missing files", [&] { removed = f.catalogue->validateStoredPlugins(); } },
    };
    for (const auto& [what, step] : steps)
    {
        SCOPED_TRACE (what);
        const auto use = measureResources (step);
        // The filter writes the 49,999 kept types back, in one pass like the load.
        EXPECT_LT (use.cpuSeconds, hostileCpuSeconds);
        // The types themselves (a few times the file's size as strings) are the honest content.
        EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes + honest * 4);
        if (juce::String (what) == "load")
        {
            EXPECT_EQ (f.catalogue->knownPluginList.getNumTypes(), 50000);
        }
        if (juce::String (what) == "quarantine filter")
        {
            EXPECT_EQ (f.catalogue->knownPluginList.getNumTypes(), 49999);
        }
    }
    // Every path is gone from disk: all removed, the log told in one write, the cache saved empty.
    EXPECT_EQ (removed, 49999);
    EXPECT_EQ (f.catalogue->knownPluginList.getNumTypes(), 0);
    EXPECT_TRUE (f.catalogue->hostDiagnosticsLogFile.loadFileAsString().contains ("removed missing entry " + paths[0]));
    EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
}

TEST (HostileCatalogueFiles, AStabilityFileOf100000UnstableEntriesLoadsAndSavesItsConversionsInOnePass)
{
    CatalogueFixture f;
    const auto paths = nearIdenticalPluginPaths (100000);
    juce::MemoryOutputStream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PLUGIN_STABILITY>\r\n";
    for (const auto& path : paths)
        xml << "<ENTRY key=\"" << path << "\" state=\"unstable\" reason=\"exit-3\"/>\r\n";
    xml << "</PLUGIN_STABILITY>\r\n";
    const auto text = xml.toUTF8();
    ASSERT_TRUE (f.catalogue->pluginStabilityFile.replaceWithText (text));

    const auto load = measureResources ([&] { f.catalogue->loadPluginStability(); });
    // One pass over the bytes and one hash index per map, far from the minutes a save per
    // conversion and a scan per key took.
    EXPECT_LT (load.cpuSeconds, hostileCpuSeconds);
    EXPECT_LT (load.peakGrowthBytes, hostileMemoryBytes + (int64_t) text.getNumBytesAsUTF8() * 4);
    EXPECT_EQ (f.catalogue->getPluginStabilityStates().size(), 100000);
    EXPECT_EQ (f.catalogue->getStabilityStateForKey (paths[12345]), "warn"); // a legacy automatic reason
    // The conversions are saved once, at the end of the load.
    EXPECT_NE (f.catalogue->pluginStabilityFile.loadFileAsString(), text);

    // One pass, straight into the document's bytes.
    const auto save = measureResources ([&] { f.catalogue->savePluginStability(); });
    EXPECT_LT (save.cpuSeconds, hostileCpuSeconds);
    EXPECT_LT (save.peakGrowthBytes, hostileMemoryBytes + (int64_t) text.getNumBytesAsUTF8() * 4);
    auto& reread = f.reopen();
    reread.loadPluginStability();
    EXPECT_EQ (reread.getPluginStabilityStates().size(), 100000);
    EXPECT_EQ (reread.getStabilityStateForKey (paths[99999]), "warn");
    EXPECT_EQ (reread.getStabilityReasonForKey (paths[0]), "exit-3");
}

TEST (HostileCatalogueFiles, TheLargestStabilityFileTheWriterWritesReadsBackWholeWithinBounds)
{
    // More records than the file holds, by the catalogue's own hand: keys of 100 bytes pass the
    // record limit first, of 560 the byte limit, and one of a megabyte (a plugin name as long as
    // the helper's result file lets it be) leaves room for a few dozen records.
    for (const int keyBytes : { 100, 560, 1 << 20 })
    {
        SCOPED_TRACE ("keys of " + std::to_string (keyBytes) + " bytes");
        CatalogueFixture f;
        (void) corvanta::takeDamagedFileNotices();
        const int stored = storeStabilityRecordsPastTheLimit (*f.catalogue, keyBytes);
        f.catalogue->savePluginStability();
        const auto file = f.catalogue->pluginStabilityFile;
        const auto written = file.getSize();
        EXPECT_LE (written, pluginFileMaxBytes);
        EXPECT_TRUE (f.catalogue->hostDiagnosticsLogFile.loadFileAsString().contains ("oldest records were left out"));

        auto& reread = f.reopen();
        // Its reading time is BM_LoadPluginStabilityAtWriterLimit's to measure: a whole file read
        // here shares the machine with the rest of the suite.
        const auto use = measureResourcesFromPresentSize ([&] { reread.loadPluginStability(); });
        EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
        EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
        EXPECT_EQ (file.getSize(), written); // read as it is, neither set aside nor written again

        // The newest records, as many as the file holds, in their order; the oldest are gone.
        const auto states = reread.getPluginStabilityStates();
        const int kept = states.size();
        ASSERT_GT (kept, 0);
        ASSERT_LT (kept, stored);
        if (keyBytes == 100)
            EXPECT_EQ (kept, pluginFileMaxEntries);
        else
            EXPECT_GT (written + keyBytes * 2, pluginFileMaxBytes); // full but for the next record
        const int firstKept = stored - kept;
        EXPECT_EQ (states.getEntries().front().key, stabilityKeyOfLength (firstKept, keyBytes));
        EXPECT_EQ (states.getEntries().back().key, stabilityKeyOfLength (stored - 1, keyBytes));
        EXPECT_EQ (reread.getStabilityStateForKey (stabilityKeyOfLength (stored - 1, keyBytes)), limitTestState);
        EXPECT_EQ (reread.getStabilityReasonForKey (stabilityKeyOfLength (firstKept, keyBytes)), limitTestReason);
        EXPECT_EQ (reread.getStabilityStateForKey (stabilityKeyOfLength (firstKept - 1, keyBytes)), "");
    }
}

TEST (HostileCatalogueFiles, TheLargestPluginCacheTheWriterWritesReadsBackWithinBoundsWithTheFrontOfTheList)
{
    // More plugins than the file holds, found one after another by the catalogue's own hand: paths
    // of 100 and 1,000 bytes pass the byte limit, paths of a megabyte (as long as the helper's
    // result file lets a path be) leave room for a few dozen. The list puts each plugin found in
    // front; the file keeps the front of the list and leaves out the plugins listed last.
    for (const int pathBytes : { 100, 1000, 1 << 20 })
    {
        SCOPED_TRACE ("paths of " + std::to_string (pathBytes) + " bytes");
        CatalogueFixture f;
        (void) corvanta::takeDamagedFileNotices();
        const int stored = storePluginTypesPastTheLimit (*f.catalogue, pathBytes);
        f.catalogue->saveKnownPluginListCache();
        const auto file = f.catalogue->pluginCacheFile;
        const auto written = file.getSize();
        EXPECT_LE (written, pluginFileMaxBytes);
        EXPECT_GT (written + pathBytes + 1000, pluginFileMaxBytes); // full but for the next plugin
        EXPECT_TRUE (f.catalogue->hostDiagnosticsLogFile.loadFileAsString().contains ("entries at the end of plugin-cache.xml (its blacklist, then the plugins listed last) were left out"));

        auto& reread = f.reopen();
        // Its reading time is BM_LoadKnownPluginCacheAtWriterLimit's to measure.
        const auto use = measureResourcesFromPresentSize ([&] { reread.loadKnownPluginListCache(); });
        EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
        EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
        EXPECT_EQ (file.getSize(), written); // read as it is, neither set aside nor written again

        // The plugins at the front of the list, each whole; those listed last (the oldest here)
        // are gone.
        const int kept = reread.knownPluginList.getNumTypes();
        ASSERT_GT (kept, 0);
        ASSERT_LT (kept, stored);
        const int oldestKept = stored - kept;
        for (const int i : { oldestKept, stored - 1 })
        {
            const auto expected = pluginTypeWithPathOfLength (i, pathBytes);
            const auto type = reread.knownPluginList.getTypeForFile (expected.fileOrIdentifier);
            ASSERT_NE (type, nullptr) << i;
            EXPECT_EQ (type->name, expected.name);
            EXPECT_EQ (type->lastFileModTime, expected.lastFileModTime);
            EXPECT_TRUE (type->isDuplicateOf (expected));
        }
        EXPECT_EQ (reread.knownPluginList.getTypeForFile (stabilityKeyOfLength (oldestKept - 1, pathBytes)), nullptr);
    }
}

TEST (HostileCatalogueFiles, APluginCacheWriterLeavesOutAnEntryTooLongToReadAndTheBlacklistPastTheCount)
{
    const struct
    {
        const char* what;
        int longNameBytes;  // one plugin named this long among ten (0: none)
        int blacklisted;    // blacklist entries after the ten plugins
        const char* logged;
        int typesRead, blacklistRead;
    } cases[] = {
        { "a plugin named longer than an entry may be", (int) pluginFileMaxEntryBytes, 0, "1 entries longer than", 10, 0 },
        { "a plugin named as long as an entry may be", (int) pluginFileMaxEntryBytes - 1000, 0, nullptr, 11, 0 },
        { "more blacklist entries than the file holds", 0, pluginFileMaxEntries, ": 10 entries at the end of plugin-cache.xml", 10,
          pluginFileMaxEntries - 10 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        CatalogueFixture f;
        (void) corvanta::takeDamagedFileNotices();
        // The list as a file of an older version leaves it (a blacklist is read, never added to).
        std::deque<juce::PluginDescription> types;
        for (int i = 0; i < 10; ++i)
            types.push_back (pluginTypeWithPathOfLength (i, 100));
        if (c.longNameBytes > 0)
        {
            auto named = pluginTypeWithPathOfLength (10, 100);
            named.name = named.descriptiveName = juce::String::repeatedString ("x", c.longNameBytes);
            types.push_back (named);
        }
        juce::StringArray blacklist;
        for (int i = 0; i < c.blacklisted; ++i)
            blacklist.add ("/b/" + juce::String (i));
        f.catalogue->knownPluginList.recreateFrom (std::move (types), std::move (blacklist));
        f.catalogue->saveKnownPluginListCache();
        const auto log = f.catalogue->hostDiagnosticsLogFile.loadFileAsString();
        if (c.logged != nullptr)
            EXPECT_TRUE (log.contains ("saveKnownPluginListCache: ") && log.contains (c.logged)) << log;
        else
            EXPECT_FALSE (log.contains ("saveKnownPluginListCache")) << log;

        auto& reread = f.reopen();
        reread.loadKnownPluginListCache();
        EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
        EXPECT_EQ (reread.knownPluginList.getNumTypes(), c.typesRead);
        EXPECT_EQ (reread.knownPluginList.getBlacklistedFiles().size(), c.blacklistRead);
        EXPECT_NE (reread.knownPluginList.getTypeForFile (stabilityKeyOfLength (9, 100)), nullptr);
        if (c.blacklistRead > 0)
            EXPECT_EQ (reread.knownPluginList.getBlacklistedFiles()[0], "/b/0");
    }
}

TEST (HostileCatalogueFiles, EachCatalogueFileIsReadUpToTheWritersLimitsAndRefusedPastThem)
{
    // Entries of a kilobyte, then a comment: one that brings the file to the size wanted, or one
    // of a given length; an entry of a given length; or as many short entries as wanted. A file at
    // each limit the writers keep to reads whole; one byte or one entry more, or a construct longer
    // than the longest entry the writers write, is refused unread, set aside whole and told once.
    struct Loader
    {
        const char* name;
        const char* root;
        std::function<std::string (int index, size_t padding)> entry; // the tag alone, `padding` bytes of text in it
        std::function<juce::File (PluginCatalogue&)> file;
        std::function<void (PluginCatalogue&)> load;
        std::function<int (PluginCatalogue&)> entries;
        std::function<bool (PluginCatalogue&)> readFirst; // the first entry is there, whole
    };
    const Loader loaders[] = {
        { "stability", "PLUGIN_STABILITY",
          [] (int i, size_t padding) {
              return "<ENTRY key=\"" + stabilityKeyOfLength (i, 1000).toStdString() + "\" state=\"warn\" reason=\"history-crash"
                     + std::string (padding, 'x') + "\"/>";
          },
          [] (PluginCatalogue& c) { return c.pluginStabilityFile; }, [] (PluginCatalogue& c) { c.loadPluginStability(); },
          [] (PluginCatalogue& c) { return c.getPluginStabilityStates().size(); },
          [] (PluginCatalogue& c) { return c.getStabilityReasonForKey (stabilityKeyOfLength (0, 1000)).startsWith ("history-crash"); } },
        { "plugin cache", "KNOWNPLUGINS",
          [] (int i, size_t padding) {
              return "<PLUGIN name=\"Synth" + std::string (padding, 'x') + "\" format=\"VST3\" file=\""
                     + stabilityKeyOfLength (i, 1000).toStdString() + "\" uniqueId=\"7\" isInstrument=\"1\"/>";
          },
          [] (PluginCatalogue& c) { return c.pluginCacheFile; }, [] (PluginCatalogue& c) { c.loadKnownPluginListCache(); },
          [] (PluginCatalogue& c) { return c.knownPluginList.getNumTypes(); },
          [] (PluginCatalogue& c) {
              const auto type = c.knownPluginList.getTypeForFile (stabilityKeyOfLength (0, 1000));
              return type != nullptr && type->name.startsWith ("Synth") && type->uniqueId == 7 && type->isInstrument;
          } },
    };
    for (const auto& loader : loaders)
    {
        const std::string head = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<") + loader.root + ">";
        const std::string tail = std::string ("\r\n</") + loader.root + ">\r\n";
        auto record = [&] (int i) { return "\r\n  " + loader.entry (i, 0); };
        // A line break, then a comment of `bytes` bytes.
        auto comment = [] (size_t bytes) { return "\r\n<!--" + std::string (bytes - 7, ' ') + "-->"; };
        auto fileOfSize = [&] (juce::int64 size) {
            std::string text = head;
            for (int i = 0; text.size() + 2200 + tail.size() < (size_t) size; ++i)
                text += record (i);
            return text + comment ((size_t) size - text.size() - tail.size() - 2) + tail;
        };
        auto kilobyteEntriesThen = [&] (const std::string& last) {
            std::string text = head;
            for (int i = 0; i < 1000; ++i)
                text += record (i);
            return text + last + tail;
        };
        // An entry whose tag is `bytes` long.
        auto entryOf = [&] (size_t bytes) { return "\r\n  " + loader.entry (1000, bytes - loader.entry (1000, 0).size()); };
        auto shortEntries = [&] (int count) {
            std::string text = head;
            for (int i = 0; i < count; ++i)
                text += "\r\n  " + std::string (loader.root[0] == 'K' ? "<PLUGIN file=\"" : "<ENTRY key=\"") + std::to_string (i) + "\"/>";
            return text + tail;
        };
        const struct
        {
            const char* what;
            std::string text;
            bool read;
        } cases[] = {
            { "the largest file", fileOfSize (pluginFileMaxBytes), true },
            { "one byte more", fileOfSize (pluginFileMaxBytes + 1), false },
            { "a comment as long as the longest entry", kilobyteEntriesThen (comment (pluginFileMaxEntryBytes)), true },
            { "a comment longer than the longest entry", kilobyteEntriesThen (comment (pluginFileMaxEntryBytes + 1)), false },
            { "an entry as long as the longest entry", kilobyteEntriesThen (entryOf (pluginFileMaxEntryBytes)), true },
            { "an entry longer than the longest entry", kilobyteEntriesThen (entryOf (pluginFileMaxEntryBytes + 1)), false },
            { "the most entries", shortEntries (pluginFileMaxEntries), true },
            { "one entry more", shortEntries (pluginFileMaxEntries + 1), false },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (loader.name) + ": " + c.what);
            CatalogueFixture f;
            (void) corvanta::takeDamagedFileNotices();
            const auto file = loader.file (*f.catalogue);
            ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));
            const auto size = (juce::int64) c.text.size();
            if (std::string (c.what).find ("byte") != std::string::npos || std::string (c.what) == "the largest file")
                ASSERT_EQ (size, c.read ? pluginFileMaxBytes : pluginFileMaxBytes + 1);
            const auto use = measureResourcesFromPresentSize ([&] { loader.load (*f.catalogue); });
            // A refusal costs next to nothing, so its bound holds on a busy machine; how long a
            // file at the limits takes to read is the benchmarks' to measure.
            if (! c.read)
                EXPECT_LT (use.cpuSeconds, hostileCpuSeconds);
            EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
            if (c.read)
            {
                if (std::string (c.what) == "the most entries")
                    EXPECT_EQ (loader.entries (*f.catalogue), pluginFileMaxEntries);
                else
                {
                    EXPECT_TRUE (loader.readFirst (*f.catalogue));
                    EXPECT_GE (loader.entries (*f.catalogue), 1000);
                }
                EXPECT_EQ (file.getSize(), size);
                EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
            }
            else
            {
                EXPECT_EQ (loader.entries (*f.catalogue), 0);
                expectSetAsideWholeAndToldOnce (file, size);
            }
        }
    }
}

TEST (HostileCatalogueFiles, TheShortestRecordsByTheMillionAreAnsweredWithinBounds)
{
    // Every record costs memory of its own however short it is written: 2,000,000 of them fit in
    // 40 MB. Refused once past what an honest file holds, within the budget of any document.
    struct Loader
    {
        const char* name;
        const char* record;
        std::function<juce::File (PluginCatalogue&)> file;
        std::function<void (PluginCatalogue&)> load;
        std::function<int (PluginCatalogue&)> records;
    };
    const Loader loaders[] = {
        { "stability", "ENTRY key", [] (PluginCatalogue& c) { return c.pluginStabilityFile; },
          [] (PluginCatalogue& c) { c.loadPluginStability(); }, [] (PluginCatalogue& c) { return c.getPluginStabilityStates().size(); } },
        { "plugin cache", "PLUGIN file", [] (PluginCatalogue& c) { return c.pluginCacheFile; },
          [] (PluginCatalogue& c) { c.loadKnownPluginListCache(); }, [] (PluginCatalogue& c) { return c.knownPluginList.getNumTypes(); } },
    };
    for (const auto& loader : loaders)
    {
        SCOPED_TRACE (loader.name);
        std::string text = std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<") + (loader.name[0] == 's' ? "PLUGIN_STABILITY" : "KNOWNPLUGINS") + ">\r\n";
        for (int i = 0; i < 2000000; ++i)
            text += std::string ("<") + loader.record + "=\"" + std::to_string (i) + "\"/>\r\n";
        text += loader.name[0] == 's' ? "</PLUGIN_STABILITY>\r\n" : "</KNOWNPLUGINS>\r\n";
        CatalogueFixture f;
        (void) corvanta::takeDamagedFileNotices();
        const auto file = loader.file (*f.catalogue);
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        text = {};
        const auto use = measureResources ([&] { loader.load (*f.catalogue); });
        EXPECT_LT (use.cpuSeconds, hostileCpuSeconds);
        EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
        EXPECT_EQ (loader.records (*f.catalogue), 0);
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (corvanta::takeDamagedFileNotices().size(), 1);
    }
}

TEST (HostileCatalogueFiles, LineFilesAreReadUpToTheWritersLimitsAndRefusedPastThem)
{
    // The line files are read with the limits their writers keep to: a file at each of them reads
    // whole; one line, one byte or one byte of a line more is refused unread, set aside whole and
    // told once, never cut short and written back.
    auto lines = [] (int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "2024-01-01 10:00:00 | Synth (VST3) | Hide plugins dialog | /usr/lib/vst3/p" + std::to_string (i) + ".vst3\r\n";
        return text;
    };
    // Lines of a kilobyte, then line breaks up to `size` bytes.
    auto fileOfSize = [] (juce::int64 size) {
        std::string text;
        for (int i = 0; (juce::int64) text.size() + 2000 < size; ++i)
            text += "/usr/lib/vst3/" + std::string (1000, 'x') + std::to_string (i) + ".vst3\n";
        text.append ((size_t) size - text.size(), '\n');
        return text;
    };
    auto lineOf = [] (size_t bytes) { return "first\r\n/" + std::string (bytes - 1, 'x') + "\r\nlast"; };
    struct Loader
    {
        const char* name;
        std::function<juce::File (PluginCatalogue&)> file;
        std::function<int (PluginCatalogue&)> load; // entries read
    };
    const Loader loaders[] = {
        { "quarantine list", [] (PluginCatalogue& c) { return c.quarantineListFile; },
          [] (PluginCatalogue& c) { c.loadQuarantineList(); return c.quarantineEntries.size(); } },
        { "isolated-host list", [] (PluginCatalogue& c) { return c.isolatedHostListFile; },
          [] (PluginCatalogue& c) { return readHostListEntries (c.isolatedHostListFile).size(); } },
        { "scan failure list", [] (PluginCatalogue& c) { return c.quarantineListFile.getSiblingFile ("plugin-scan-failures.txt"); },
          [] (PluginCatalogue& c) { return readScanFailureList (c.quarantineListFile.getSiblingFile ("plugin-scan-failures.txt")).size(); } },
    };
    const struct
    {
        const char* what;
        std::string text;
        int entries; // -1: refused
    } cases[] = {
        { "the most lines", lines (pluginFileMaxEntries), pluginFileMaxEntries },
        { "one line more", lines (pluginFileMaxEntries + 1), -1 },
        { "the largest file", fileOfSize (pluginFileMaxBytes), (int) (pluginFileMaxBytes / 1000) },
        { "one byte more", fileOfSize (pluginFileMaxBytes + 1), -1 },
        { "a line as long as an entry may be", lineOf (pluginFileMaxEntryBytes), 3 },
        { "a line one byte longer", lineOf (pluginFileMaxEntryBytes + 1), -1 },
    };
    for (const auto& loader : loaders)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (loader.name) + ": " + c.what);
            CatalogueFixture f;
            (void) corvanta::takeDamagedFileNotices();
            const auto file = loader.file (*f.catalogue);
            ASSERT_TRUE (file.replaceWithData (c.text.data(), c.text.size()));
            int entries = -1;
            const auto use = measureResourcesFromPresentSize ([&] { entries = loader.load (*f.catalogue); });
            EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
            if (c.entries < 0)
            {
                EXPECT_LT (use.cpuSeconds, hostileCpuSeconds);
                EXPECT_EQ (entries, 0);
                expectSetAsideWholeAndToldOnce (file, (juce::int64) c.text.size());
            }
            else
            {
                if (std::string (c.what) == "the largest file")
                    EXPECT_EQ (entries, (int) std::count (c.text.begin(), c.text.end(), 'x') / 1000);
                else
                    EXPECT_EQ (entries, c.entries);
                EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
            }
        }
}

TEST (HostileCatalogueFiles, AScanResultOfTenMegabytesOfLineBreaksIsWalkedNotSplit)
{
    const juce::String text = juce::String ("status=ok\nname=Synth\n") + juce::String::repeatedString ("\n", 10 << 20) + "instrument=true\n";
    ScanResultFields fields;
    const auto use = measureResources ([&] { fields = parseScanResultText (text); });
    EXPECT_LT (use.cpuSeconds, hostileCpuSeconds);
    EXPECT_LT (use.peakGrowthBytes, hostileMemoryBytes);
    EXPECT_EQ (fields.status, "ok");
    EXPECT_EQ (fields.name, "Synth");
    EXPECT_FALSE (fields.instrument); // past the lines a helper ever writes
}
