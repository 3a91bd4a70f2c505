// Plugin catalogue: the candidate walk that "Scan for Plugins" runs on the message thread, one
// diagnostics-log entry, which must cost the same whatever the log's size, and the reads of every
// plugin file (time, bytes per second and the peak memory they add): the honest shapes, and each
// file as large as its own writer writes it, for short entries (the entry count is the limit) and
// long ones (the byte count is).

#include "base/BoundedText.h"
#include "base/WorkerModes.h"
#include "plugins/CatalogueXml.h"
#include "plugins/HostListFiles.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginFileLimits.h"
#include "plugins/PluginWindowLayout.h"
#include "plugins/QuarantineDescriptions.h"
#include "plugins/SandboxScan.h"
#include "plugins/ScanFailureList.h"
#include "tests/plugins/NearIdenticalPluginPaths.h"
#include "tests/plugins/PluginTypesPastTheLimit.h"
#include "tests/plugins/StabilityRecordsPastTheLimit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <malloc.h>
#include <string>

namespace
{
juce::File makeBenchFolder (const char* tag)
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    std::string pattern = base.getChildFile (juce::String ("corvanta-bench-") + tag + "-XXXXXX").getFullPathName().toStdString();
    return mkdtemp (pattern.data()) != nullptr ? juce::File (pattern) : juce::File();
}

/** `files` plugin files nested three levels deep (VST3 files, single-file CLAPs, other files),
    1 000 of them known with their current time and 100 quarantined. */
void BM_CollectPluginScanCandidates (benchmark::State& state)
{
    const int files = (int) state.range (0);
    const auto root = makeBenchFolder ("scan");
    PluginCatalogue catalogue;
    catalogue.pluginSearchFoldersText = root.getFullPathName();
    const juce::Time stamp (1600000000000);

    for (int i = 0; i < files; ++i)
    {
        static const char* const extensions[] = { ".vst3", ".clap", ".txt", ".vst3" };
        const auto file = root.getChildFile ("vendor" + juce::String (i % 10))
                              .getChildFile ("family" + juce::String ((i / 10) % 10))
                              .getChildFile ("set" + juce::String ((i / 100) % 10))
                              .getChildFile ("plugin" + juce::String (i) + extensions[i % 4]);
        file.getParentDirectory().createDirectory();
        file.create();
        file.setLastModificationTime (stamp);
        if (i % 10 == 0 && i / 10 < 1000)
        {
            juce::PluginDescription d;
            d.name = "Plugin " + juce::String (i);
            d.pluginFormatName = "VST3";
            d.fileOrIdentifier = file.getFullPathName();
            d.lastFileModTime = stamp;
            d.uniqueId = i;
            catalogue.knownPluginList.addType (d);
        }
        if (i % 10 == 5 && catalogue.quarantineEntries.size() < 100)
            catalogue.quarantineEntries.add ("2024-01-01 10:00:00 | Plugin (VST3) | Hide plugins dialog | " + file.getFullPathName());
    }

    size_t count = 0;
    for (auto _ : state)
    {
        const auto candidates = catalogue.collectPluginScanCandidates();
        count = (size_t) candidates.size();
        benchmark::DoNotOptimize (count);
    }
    state.counters["candidates"] = (double) count;
    root.deleteRecursively();
}

void BM_AppendHostDiagnosticsLog (benchmark::State& state, int megabytes)
{
    const auto folder = makeBenchFolder ("log");
    PluginCatalogue catalogue;
    catalogue.hostDiagnosticsLogFile = folder.getChildFile ("plugin-host-diagnostics.log");
    {
        juce::FileOutputStream out (catalogue.hostDiagnosticsLogFile);
        const juce::String line = "2024-01-01 10:00:00 | an earlier entry of the plugin host, about one hundred bytes long ....\r\n";
        const juce::int64 target = (juce::int64) megabytes * 1024 * 1024;
        while (out.getPosition() < target)
            out << line;
    }
    for (auto _ : state)
        catalogue.appendHostDiagnosticsLog ("loadPlugin: layer 1 prepared at 48000 Hz, block 512, settle 200 ms");
    folder.deleteRecursively();
}
/** plugin-stability.xml with `entries` entries in the state older versions wrote ("unstable" with an
    automatic reason, which loading turns into "warn"), keyed by near-identical paths. */
juce::File writeBenchStability (const juce::File& folder, int entries)
{
    juce::MemoryOutputStream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PLUGIN_STABILITY>\r\n";
    for (const auto& path : corvanta::test::nearIdenticalPluginPaths (entries))
        xml << "<ENTRY key=\"" << path << "\" state=\"unstable\" reason=\"exit-3\"/>\r\n";
    xml << "</PLUGIN_STABILITY>\r\n";
    const auto file = folder.getChildFile ("plugin-stability.xml");
    file.replaceWithText (xml.toUTF8());
    return file;
}

/** A key of about `bytes` bytes: a deep vendor path in mixed case with letters outside ASCII in
    every folder name, distinct per `index`. */
juce::String longBenchKey (int index, int bytes)
{
    juce::String key = "/Library/Audio/Plug-Ins/VST3/";
    const auto folder = juce::String::fromUTF8 ("\xc3\x84rger Kl\xc3\xa4nge \xc3\x9c" "BER Studio/");
    while (key.getNumBytesAsUTF8() + 40 < (size_t) bytes)
        key << folder;
    return key + "Synth " + juce::String (index) + ".vst3";
}

/** plugin-stability.xml of `entries` records whose keys are about `keyBytes` long, each with a
    reason of several tags: at 100,000 records of 560 bytes the file (61 MB) is past what the
    catalogue's readers take (it is refused unread; BM_LoadPluginStabilityAtWriterLimit reads the
    largest they take). */
juce::File writeLongStability (const juce::File& folder, int entries, int keyBytes)
{
    juce::MemoryOutputStream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PLUGIN_STABILITY>\r\n";
    for (int i = 0; i < entries; ++i)
        xml << "<ENTRY key=\"" << longBenchKey (i, keyBytes) << "\" state=\"warn\" reason=\"history-crash; history-slow-load; sandbox-timeout\"/>\r\n";
    xml << "</PLUGIN_STABILITY>\r\n";
    const auto file = folder.getChildFile ("plugin-stability.xml");
    file.replaceWithText (xml.toUTF8());
    return file;
}

/** The heap memory in use in kB (allocated blocks, the large mapped ones included): what a read
    takes, which the resident size does not show when it reuses pages an earlier read freed. */
long heapInUseKb()
{
    const auto info = ::mallinfo2();
    return (long) ((info.uordblks + info.hblkhd) / 1024);
}

/** The most heap memory in use while it lives, sampled every millisecond on a thread of its own. */
struct PeakHeapSampler
{
    PeakHeapSampler() : peakKb (heapInUseKb())
    {
        sampler = std::thread ([this] {
            while (! done.load())
            {
                const long now = heapInUseKb();
                if (now > peakKb.load())
                    peakKb = now;
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });
    }
    long stop()
    {
        done = true;
        sampler.join();
        return std::max (peakKb.load(), heapInUseKb());
    }

    std::atomic<long> peakKb;
    std::atomic<bool> done { false };
    std::thread sampler;
};

/** plugin-stability.xml of `entries` records as short as a record can be: the most records (and
    the most per-record memory) a file of a given size can hold. */
juce::File writeTinyStability (const juce::File& folder, int entries)
{
    juce::MemoryOutputStream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PLUGIN_STABILITY>\r\n";
    for (int i = 0; i < entries; ++i)
        xml << "<ENTRY key=\"" << juce::String::toHexString (i) << "\"/>\r\n";
    xml << "</PLUGIN_STABILITY>\r\n";
    const auto file = folder.getChildFile ("plugin-stability.xml");
    file.replaceWithText (xml.toUTF8());
    return file;
}

/** One start-up read per iteration into an empty catalogue, with the file's bytes per second and
    the most heap memory one read held at once (the document read, the records built), sampled in a
    read of its own before the timed ones (the sampler takes the allocator's lock), whose wall time
    is reported too: a file the reader refuses is set aside by that read. */
template <typename Load>
void measureLoad (benchmark::State& state, const juce::File& file, Load&& load)
{
    auto freshCatalogue = [&file] {
        auto catalogue = std::make_unique<PluginCatalogue>();
        catalogue->pluginStabilityFile = file;
        catalogue->pluginCacheFile = file;
        return catalogue;
    };
    long peakGrowthKb = 0;
    double firstReadMs = 0.0;
    {
        auto catalogue = freshCatalogue();
        const long before = heapInUseKb();
        PeakHeapSampler sampler;
        const auto started = std::chrono::steady_clock::now();
        load (*catalogue);
        firstReadMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
        peakGrowthKb = sampler.stop() - before;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        auto catalogue = freshCatalogue();
        state.ResumeTiming();
        load (*catalogue);
        state.PauseTiming();
        catalogue.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed (state.iterations() * file.getSize());
    state.counters["file_mb"] = (double) file.getSize() / (1024.0 * 1024.0);
    state.counters["peak_heap_mb"] = (double) peakGrowthKb / 1024.0;
    // The sampled read on its own: for a file the reader refuses (and sets aside) the only one.
    state.counters["first_read_ms"] = firstReadMs;
}

/** plugin-stability.xml of state.range (0) entries, as `write` makes it in a bench folder of its
    own, loaded as at start-up and asked for a key it does not hold. */
template <typename Write>
void measureStabilityLoad (benchmark::State& state, const char* folderTag, const char* missingKey, Write&& write)
{
    const auto folder = makeBenchFolder (folderTag);
    const auto file = write (folder, (int) state.range (0));
    measureLoad (state, file, [missingKey] (PluginCatalogue& catalogue) {
        catalogue.loadPluginStability();
        benchmark::DoNotOptimize (catalogue.getStabilityStateForKey (missingKey));
    });
    state.SetItemsProcessed (state.iterations() * state.range (0));
    folder.deleteRecursively();
}

/** plugin-stability.xml loaded as at start-up (it never saves): linear in the entries. */
void BM_LoadPluginStability (benchmark::State& state)
{
    measureStabilityLoad (state, "stability", "/usr/lib/vst3/Vendor/none.vst3",
                          [] (const juce::File& folder, int entries) { return writeBenchStability (folder, entries); });
}

/** Records of a few bytes each, as many as the reader takes. */
void BM_LoadPluginStabilityTinyRecords (benchmark::State& state)
{
    measureStabilityLoad (state, "stability-tiny", "none",
                          [] (const juce::File& folder, int entries) { return writeTinyStability (folder, entries); });
}

/** plugin-cache.xml of `plugins` types that name only their file: the most types a file of a
    given size can hold. */
void BM_LoadKnownPluginCacheTinyRecords (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("cache-tiny");
    juce::MemoryOutputStream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<KNOWNPLUGINS>\r\n";
    for (int i = 0; i < (int) state.range (0); ++i)
        xml << "<PLUGIN file=\"" << juce::String::toHexString (i) << "\"/>\r\n";
    xml << "</KNOWNPLUGINS>\r\n";
    const auto file = folder.getChildFile ("plugin-cache.xml");
    file.replaceWithText (xml.toUTF8());
    measureLoad (state, file, [] (PluginCatalogue& catalogue) {
        catalogue.loadKnownPluginListCache();
        benchmark::DoNotOptimize (catalogue.knownPluginList.getNumTypes());
    });
    state.SetItemsProcessed (state.iterations() * state.range (0));
    folder.deleteRecursively();
}

/** The same with records as long as 64 MB lets 100,000 of them be: refused by its size. */
void BM_LoadPluginStabilityLongKeys (benchmark::State& state)
{
    measureStabilityLoad (state, "stability-long", "/none.vst3",
                          [] (const juce::File& folder, int entries) { return writeLongStability (folder, entries, 560); });
}

/** The largest file the catalogue's own writer writes, for keys of state.range (0) bytes (ASCII,
    the most text per byte of file): 149,999 records of 150 bytes (both limits at once), or as
    many longer ones as 32 MB hold, up to a plugin name of a megabyte. */
void BM_LoadPluginStabilityAtWriterLimit (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("stability-limit");
    const auto file = folder.getChildFile ("plugin-stability.xml");
    {
        PluginCatalogue writer;
        writer.pluginStabilityFile = file;
        corvanta::test::storeStabilityRecordsPastTheLimit (writer, (int) state.range (0));
        writer.savePluginStability();
    }
    measureLoad (state, file, [] (PluginCatalogue& catalogue) {
        catalogue.loadPluginStability();
        benchmark::DoNotOptimize (catalogue.getStabilityStateForKey ("/none.vst3"));
    });
    PluginCatalogue reader;
    reader.pluginStabilityFile = file;
    reader.loadPluginStability();
    state.counters["records"] = reader.getPluginStabilityStates().size();
    folder.deleteRecursively();
}

/** The largest plugin-cache.xml the catalogue's own writer writes, for paths of state.range (0)
    bytes (ASCII, the most text per byte of file): as many plugins as 32 MB hold, up to paths of a
    megabyte. */
void BM_LoadKnownPluginCacheAtWriterLimit (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("cache-limit");
    const auto file = folder.getChildFile ("plugin-cache.xml");
    {
        PluginCatalogue writer;
        writer.pluginCacheFile = file;
        corvanta::test::storePluginTypesPastTheLimit (writer, (int) state.range (0));
        writer.saveKnownPluginListCache();
    }
    measureLoad (state, file, [] (PluginCatalogue& catalogue) {
        catalogue.loadKnownPluginListCache();
        benchmark::DoNotOptimize (catalogue.knownPluginList.getNumTypes());
    });
    PluginCatalogue reader;
    reader.pluginCacheFile = file;
    reader.loadKnownPluginListCache();
    state.counters["plugins"] = reader.knownPluginList.getNumTypes();
    folder.deleteRecursively();
}

/** The whole file written back after one record changed: one pass over the records. */
void BM_SavePluginStability (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("stability-save");
    PluginCatalogue catalogue;
    catalogue.pluginStabilityFile = writeBenchStability (folder, (int) state.range (0));
    catalogue.loadPluginStability();
    for (auto _ : state)
        catalogue.savePluginStability();
    state.SetItemsProcessed (state.iterations() * state.range (0));
    folder.deleteRecursively();
}

/** plugin-cache.xml with `plugins` plugins at near-identical paths, written as the catalogue writes it. */
juce::File writeBenchPluginCache (const juce::File& folder, int plugins)
{
    PluginTypeList list;
    const auto paths = corvanta::test::nearIdenticalPluginPaths (plugins);
    for (int i = 0; i < plugins; ++i)
    {
        juce::PluginDescription d;
        d.name = "Plugin " + juce::String (i);
        d.pluginFormatName = i % 2 == 0 ? "VST3" : "CLAP";
        d.manufacturerName = "Maker " + juce::String (i % 50);
        d.fileOrIdentifier = paths[i];
        d.uniqueId = 7;
        d.isInstrument = true;
        list.addType (d);
    }
    const auto file = folder.getChildFile ("plugin-cache.xml");
    file.replaceWithText (list.createXml()->toString());
    return file;
}

/** The catalogue's load of plugin-cache.xml, as at start-up: linear in the plugins (the file of
    100,000 is past what the reader takes, and refused unread). */
void BM_LoadKnownPluginCache (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("cache");
    const auto file = writeBenchPluginCache (folder, (int) state.range (0));
    measureLoad (state, file, [] (PluginCatalogue& catalogue) {
        catalogue.loadKnownPluginListCache();
        benchmark::DoNotOptimize (catalogue.knownPluginList.getNumTypes());
    });
    state.SetItemsProcessed (state.iterations() * state.range (0));
    folder.deleteRecursively();
}

/** plugin-cache.xml whose plugins sit at the long paths of BM_LoadPluginStabilityLongKeys: the
    rate the stability file's reader is held to (100,000 of them are past what the reader takes). */
void BM_LoadKnownPluginCacheLongPaths (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("cache-long");
    PluginTypeList list;
    for (int i = 0; i < (int) state.range (0); ++i)
    {
        juce::PluginDescription d;
        d.name = "Synth " + juce::String (i);
        d.pluginFormatName = "VST3";
        d.manufacturerName = "Maker";
        d.fileOrIdentifier = longBenchKey (i, 200);
        d.isInstrument = true;
        list.addType (d);
    }
    const auto file = folder.getChildFile ("plugin-cache.xml");
    file.replaceWithText (list.createXml()->toString());
    measureLoad (state, file, [] (PluginCatalogue& catalogue) {
        catalogue.loadKnownPluginListCache();
        benchmark::DoNotOptimize (catalogue.knownPluginList.getNumTypes());
    });
    state.SetItemsProcessed (state.iterations() * state.range (0));
    folder.deleteRecursively();
}

/** Start-up with a cache whose plugins have all gone: load, the quarantine filter, and the check
    that removes every missing entry (one pass, one log write, one save). */
void BM_LoadAndValidateGonePluginCache (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("cache-gone");
    PluginCatalogue catalogue;
    const auto cache = writeBenchPluginCache (folder, (int) state.range (0));
    const auto original = cache.loadFileAsString();
    catalogue.pluginCacheFile = cache;
    catalogue.hostDiagnosticsLogFile = folder.getChildFile ("plugin-host-diagnostics.log");
    catalogue.quarantineEntries.add ("2024-01-01 10:00:00 | Plugin (VST3) | Hide plugins dialog | /usr/lib/vst3/Other/x.vst3");
    for (auto _ : state)
    {
        state.PauseTiming();
        cache.replaceWithText (original);
        catalogue.hostDiagnosticsLogFile.deleteFile();
        state.ResumeTiming();
        catalogue.loadKnownPluginListCache();
        catalogue.applyPersistedQuarantineToKnownPluginList();
        benchmark::DoNotOptimize (catalogue.validateStoredPlugins());
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
    folder.deleteRecursively();
}

/** The same file read into juce::KnownPluginList, which compares each type with all earlier ones:
    the cost the catalogue's load had before it kept its own list. */
void BM_LoadKnownPluginCacheIntoJuceList (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("cache-juce");
    const auto file = writeBenchPluginCache (folder, (int) state.range (0));
    for (auto _ : state)
    {
        juce::KnownPluginList list;
        list.recreateFromXml (*juce::parseXML (file.loadFileAsString()));
        benchmark::DoNotOptimize (list.getNumTypes());
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
    folder.deleteRecursively();
}

/** The catalogue's data file paths in `folder`, as initPluginDataFiles sets them, nothing read. */
void pointAtFolder (PluginCatalogue& catalogue, const juce::File& folder)
{
    catalogue.quarantineListFile = folder.getChildFile ("plugin-quarantine.txt");
    catalogue.quarantineDescriptionsFile = folder.getChildFile ("plugin-quarantine-descriptions.xml");
    catalogue.pluginCacheFile = folder.getChildFile ("plugin-cache.xml");
    catalogue.pluginStabilityFile = folder.getChildFile ("plugin-stability.xml");
    catalogue.pluginFormatPreferencesFile = folder.getChildFile ("plugin-format-preferences.xml");
    catalogue.pluginHostFlagsFile = folder.getChildFile ("plugin-host-flags.xml");
    catalogue.hostDiagnosticsLogFile = folder.getChildFile ("plugin-host-diagnostics.log");
    catalogue.pluginRuntimeStateFile = folder.getChildFile ("plugin-runtime-state.txt");
    catalogue.isolatedHostListFile = folder.getChildFile ("plugin-isolated-host-list.txt");
    catalogue.nativeUiAllowListFile = folder.getChildFile ("plugin-native-ui-allow-list.txt");
    catalogue.scanFailureListFile = folder.getChildFile ("plugin-scan-failures.txt");
}

/** A distinct text of `bytes` bytes (at least the digits of `index`), in mixed case, without
    blanks at its ends (the program keeps its keys trimmed). */
juce::String textOfLength (int index, int bytes)
{
    auto text = "Synth-" + std::to_string (index) + "-";
    while (text.size() < (size_t) bytes)
        text += "Pad-";
    text.resize ((size_t) std::max (bytes, (int) std::to_string (index).size()));
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

/** How many entries of `entryBytes` bytes (with `overhead` bytes of the file's own around each)
    pass at least one of a plugin file's limits: the writer then writes the largest file it writes. */
int entriesPastTheLimit (int entryBytes, int overhead)
{
    return (int) std::min<juce::int64> (pluginFileMaxEntries + 100, pluginFileMaxBytes / (entryBytes + overhead) + 2);
}

/** A plugin file as large as its own writer writes it (`write` is handed a catalogue pointed at a
    fresh folder and the entry length, state.range (0)), then read as the program reads it, timed,
    with the file's size and the entries read. */
template <typename Write, typename Read>
void measurePluginFileAtLimit (benchmark::State& state, const char* tag, const char* fileName, Write&& write, Read&& read)
{
    const auto folder = makeBenchFolder (tag);
    const auto file = folder.getChildFile (fileName);
    {
        PluginCatalogue writer;
        pointAtFolder (writer, folder);
        write (writer, (int) state.range (0));
    }
    int entries = 0;
    measureLoad (state, file, [&] (PluginCatalogue& catalogue) {
        pointAtFolder (catalogue, folder);
        entries = read (catalogue);
        benchmark::DoNotOptimize (entries);
    });
    state.counters["entries"] = entries;
    if (! corvanta::takeDamagedFileNotices().isEmpty() || ! file.existsAsFile())
        state.SkipWithError ("the file its own writer wrote did not read whole");
    folder.deleteRecursively();
}

int readFormatPreferences (PluginCatalogue& catalogue)
{
    catalogue.loadPluginFormatPreferences();
    return catalogue.pluginFormatPreferences.size();
}

void BM_LoadPluginFormatPreferencesAtWriterLimit (benchmark::State& state)
{
    measurePluginFileAtLimit (
        state, "preferences-limit", "plugin-format-preferences.xml",
        [] (PluginCatalogue& c, int nameBytes) {
            for (int i = 0, n = entriesPastTheLimit (nameBytes, 40); i < n; ++i)
                c.pluginFormatPreferences.set (textOfLength (i, nameBytes).toLowerCase(), "VST3");
            c.savePluginFormatPreferences();
        },
        readFormatPreferences);
}

/** A format-preferences file of 100,000 names of some 36 bytes each, as a long-used machine may hold. */
void BM_LoadPluginFormatPreferences (benchmark::State& state)
{
    measurePluginFileAtLimit (
        state, "preferences", "plugin-format-preferences.xml",
        [] (PluginCatalogue& c, int entries) {
            for (int i = 0; i < entries; ++i)
                c.pluginFormatPreferences.set ("plugin " + juce::String (i), i % 2 == 0 ? "VST3" : "CLAP");
            c.savePluginFormatPreferences();
        },
        readFormatPreferences);
}

void BM_LoadQuarantineListAtWriterLimit (benchmark::State& state)
{
    measurePluginFileAtLimit (
        state, "quarantine-limit", "plugin-quarantine.txt",
        [] (PluginCatalogue& c, int keyBytes) {
            for (int i = 0, n = entriesPastTheLimit (keyBytes, 70); i < n; ++i)
                c.quarantineEntries.add ("2024-01-01 10:00:00 | Synth (VST3) | Hide plugins dialog | /" + textOfLength (i, keyBytes));
            c.saveQuarantineList();
        },
        [] (PluginCatalogue& c) {
            c.loadQuarantineList();
            return c.quarantineEntries.size();
        });
}

/** How many plugins at paths of `pathBytes` bytes pass the descriptions file's limits. */
int quarantinedPastTheLimit (int pathBytes)
{
    return entriesPastTheLimit (pathBytes * 2, 420);
}

/** That many plugins quarantined at once, as the Hide Plugins dialog does: the largest
    descriptions file its writer writes, the plugins quarantined first left out. */
void writeQuarantinedDescriptions (PluginCatalogue& catalogue, int pathBytes)
{
    std::vector<QuarantinedDescription> entries;
    for (int i = 0, n = quarantinedPastTheLimit (pathBytes); i < n; ++i)
    {
        juce::PluginDescription d;
        d.name = d.descriptiveName = "Synth " + juce::String (i);
        d.pluginFormatName = "VST3";
        d.manufacturerName = "Maker";
        d.fileOrIdentifier = "/" + textOfLength (i, pathBytes);
        d.isInstrument = true;
        entries.push_back ({ d.fileOrIdentifier, d });
    }
    addQuarantinedDescriptions (catalogue.quarantineDescriptionsFile, entries);
}

/** The descriptions file walked whole, as quarantining reads it before it adds a plugin. */
void BM_ReadQuarantineDescriptionsAtWriterLimit (benchmark::State& state)
{
    measurePluginFileAtLimit (
        state, "descriptions-limit", "plugin-quarantine-descriptions.xml",
        [] (PluginCatalogue& c, int pathBytes) { writeQuarantinedDescriptions (c, pathBytes); },
        [] (PluginCatalogue& c) {
            int read = 0;
            readOwnFlatXmlFile (c.quarantineDescriptionsFile, [&read] (int depth, const FlatXmlElement&) {
                read += depth == 1 ? 1 : 0;
                return true;
            }, nullptr, 2);
            return read;
        });
}

/** A restore reads the whole descriptions file to find the plugin quarantined last. */
void BM_FindQuarantinedDescriptionAtWriterLimit (benchmark::State& state)
{
    const auto pathBytes = (int) state.range (0);
    const auto last = quarantinedPastTheLimit (pathBytes) - 1;
    measurePluginFileAtLimit (
        state, "descriptions-find", "plugin-quarantine-descriptions.xml",
        [] (PluginCatalogue& c, int bytes) { writeQuarantinedDescriptions (c, bytes); },
        [last, pathBytes] (PluginCatalogue& c) {
            juce::PluginDescription found;
            return c.findQuarantinedDescription ("/" + textOfLength (last, pathBytes), found) ? 1 : 0;
        });
}

void BM_LoadIsolatedHostListAtWriterLimit (benchmark::State& state)
{
    measurePluginFileAtLimit (
        state, "isolated-limit", "plugin-isolated-host-list.txt",
        [] (PluginCatalogue& c, int entryBytes) {
            for (int i = 1, n = entriesPastTheLimit (entryBytes, 1); i < n; ++i)
                c.isolatedHostListEntries.add ("VST3-" + textOfLength (i, entryBytes));
            c.addToIsolatedHostList ("VST3-" + textOfLength (0, entryBytes));
        },
        [] (PluginCatalogue& c) {
            c.ensureIsolatedHostListFile();
            return c.isolatedHostListEntries.size();
        });
}

void BM_ReadScanFailureListAtWriterLimit (benchmark::State& state)
{
    measurePluginFileAtLimit (
        state, "failures-limit", "plugin-scan-failures.txt",
        [] (PluginCatalogue& c, int pathBytes) {
            juce::StringArray entries;
            for (int i = 0, n = entriesPastTheLimit (pathBytes, 3); i < n; ++i)
                entries.add ("/" + textOfLength (i, pathBytes));
            const auto text = pluginLineFileText ({}, entries, "\r\n", false, LeaveOutOrder::firstEntriesFirst);
            c.scanFailureListFile.replaceWithData (text.data(), text.size());
            removeScanFailure (c.scanFailureListFile, "/none.vst3"); // the program's writer
        },
        [] (PluginCatalogue& c) { return readScanFailureList (c.scanFailureListFile).size(); });
}

/** Opening a plugin's editor window reads the whole file of remembered window sizes. */
void BM_LoadPluginUiSizeAtWriterLimit (benchmark::State& state)
{
    measurePluginFileAtLimit (
        state, "sizes-limit", "plugin-ui-sizes.xml",
        [] (PluginCatalogue& c, int keyBytes) {
            const auto file = c.scanFailureListFile.getSiblingFile ("plugin-ui-sizes.xml");
            FlatXmlWriter document ("PLUGIN_UI_SIZES");
            for (int i = 1, n = entriesPastTheLimit (keyBytes * 2, 60); i < n; ++i)
            {
                const auto key = "VST3-" + textOfLength (i, keyBytes);
                document.beginChild ("PLUGIN");
                document.attribute ("id", key);
                document.attribute ("name", key);
                document.attribute ("x", std::string_view ("10"));
                document.attribute ("y", std::string_view ("20"));
                document.attribute ("w", std::string_view ("640"));
                document.attribute ("h", std::string_view ("480"));
                document.endChild();
            }
            keepWithinPluginFileLimits (document, LeaveOutOrder::firstEntriesFirst);
            document.writeAtomically (file);
            savePluginUiSize (file, "VST3-" + textOfLength (0, keyBytes), { 1, 2, 300, 400 }); // the program's writer
        },
        [keyBytes = (int) state.range (0)] (PluginCatalogue& c) {
            return loadPluginUiSizes (c.scanFailureListFile.getSiblingFile ("plugin-ui-sizes.xml"), "VST3-" + textOfLength (0, keyBytes))
                       .getWidth();
        });
}

/** The helper's result file as large as its writer writes it (a name of state.range (0) bytes,
    in Latin-1, cut to what the reader takes), read as a scan step reads it. */
void BM_ReadScanResultAtWriterLimit (benchmark::State& state)
{
    measurePluginFileAtLimit (
        state, "result-limit", "plugin-scan-result-1.txt",
        [] (PluginCatalogue& c, int nameBytes) {
            std::string name ((size_t) nameBytes, '\xf6');
            writeKeyValueLines (c.scanFailureListFile.getSiblingFile ("plugin-scan-result-1.txt"),
                                { "status=ok", "instrument=true",
                                  "name=" + juce::String (juce::CharPointer_UTF8 (name.data()), juce::CharPointer_UTF8 (name.data() + name.size())),
                                  "format=CLAP", "file=/usr/lib/clap/Synth.clap", "preflight=ok", "runtimeProbe=ok" });
        },
        [] (PluginCatalogue& c) {
            const auto fields = parseScanResultText (corvanta::helperFileText (c.scanFailureListFile.getSiblingFile ("plugin-scan-result-1.txt")));
            return fields.name.length();
        });
}

/** The crash sentinel of a plugin at a path of state.range (0) bytes in Latin-1, recovered at start. */
void BM_RecoverCrashSentinel (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("sentinel");
    std::string path = "/home/user/.clap/";
    path.append ((size_t) state.range (0), '\xf6');
    path += ".clap";
    juce::PluginDescription d;
    d.name = "Synth";
    d.pluginFormatName = "CLAP";
    d.fileOrIdentifier = juce::String (juce::CharPointer_UTF8 (path.data()), juce::CharPointer_UTF8 (path.data() + path.size()));
    for (auto _ : state)
    {
        state.PauseTiming();
        PluginCatalogue catalogue;
        pointAtFolder (catalogue, folder);
        catalogue.writePluginRuntimeSentinel (d);
        state.ResumeTiming();
        catalogue.recoverFromPreviousPluginCrash();
        benchmark::DoNotOptimize (catalogue.hasCrashRecoveryRecord (d));
    }
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (BM_LoadKnownPluginCache)->Name ("BM_LoadKnownPluginCache/plugins")->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadAndValidateGonePluginCache)->Name ("BM_LoadAndValidateGonePluginCache/plugins")->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadKnownPluginCacheIntoJuceList)->Name ("BM_LoadKnownPluginCacheIntoJuceList/plugins")->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadKnownPluginCacheLongPaths)->Name ("BM_LoadKnownPluginCacheLongPaths/plugins")->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadKnownPluginCacheAtWriterLimit)->Name ("BM_LoadKnownPluginCacheAtWriterLimit/pathBytes")->Arg (100)->Arg (1000)->Arg (1 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadPluginStability)->Name ("BM_LoadPluginStability/entries")->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadPluginStabilityLongKeys)->Name ("BM_LoadPluginStabilityLongKeys/entries")->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadPluginStabilityAtWriterLimit)->Name ("BM_LoadPluginStabilityAtWriterLimit/keyBytes")->Arg (150)->Arg (560)->Arg (4096)->Arg (1 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadKnownPluginCacheTinyRecords)->Name ("BM_LoadKnownPluginCacheTinyRecords/plugins")->Arg (140000)->Arg (250000)->Arg (2000000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadPluginStabilityTinyRecords)->Name ("BM_LoadPluginStabilityTinyRecords/entries")->Arg (140000)->Arg (250000)->Arg (2000000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SavePluginStability)->Name ("BM_SavePluginStability/entries")->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CollectPluginScanCandidates)->Arg (10000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_AppendHostDiagnosticsLog, 0MB, 0)->Name ("BM_AppendHostDiagnosticsLog/0MB")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_AppendHostDiagnosticsLog, 20MB, 20)->Name ("BM_AppendHostDiagnosticsLog/20MB")->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LoadPluginFormatPreferences)->Name ("BM_LoadPluginFormatPreferences/entries")->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadPluginFormatPreferencesAtWriterLimit)->Name ("BM_LoadPluginFormatPreferencesAtWriterLimit/nameBytes")->Arg (20)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadQuarantineListAtWriterLimit)->Name ("BM_LoadQuarantineListAtWriterLimit/keyBytes")->Arg (20)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadQuarantineDescriptionsAtWriterLimit)->Name ("BM_ReadQuarantineDescriptionsAtWriterLimit/pathBytes")->Arg (20)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_FindQuarantinedDescriptionAtWriterLimit)->Name ("BM_FindQuarantinedDescriptionAtWriterLimit/pathBytes")->Arg (20)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadIsolatedHostListAtWriterLimit)->Name ("BM_LoadIsolatedHostListAtWriterLimit/entryBytes")->Arg (20)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadScanFailureListAtWriterLimit)->Name ("BM_ReadScanFailureListAtWriterLimit/pathBytes")->Arg (20)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadPluginUiSizeAtWriterLimit)->Name ("BM_LoadPluginUiSizeAtWriterLimit/keyBytes")->Arg (20)->Arg (1000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadScanResultAtWriterLimit)->Name ("BM_ReadScanResultAtWriterLimit/nameBytes")->Arg (1 << 20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RecoverCrashSentinel)->Name ("BM_RecoverCrashSentinel/pathBytes")->Arg (4096)->Unit (benchmark::kMillisecond);
