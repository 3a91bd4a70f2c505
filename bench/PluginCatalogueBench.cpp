// Plugin catalogue: the candidate walk that "Scan for Plugins" runs on the message thread, one
// diagnostics-log entry, which must cost the same whatever the log's size, and the start-up reads of
// plugin-cache.xml and plugin-stability.xml (time, bytes per second and the peak memory they add,
// for the honest shape and for the longest records a file under the reader's size limit can hold).

#include "plugins/PluginCatalogue.h"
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
