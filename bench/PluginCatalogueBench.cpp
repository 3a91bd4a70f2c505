// Plugin catalogue: the candidate walk that "Scan for Plugins" runs on the message thread, and one
// diagnostics-log entry, which must cost the same whatever the log's size.

#include "plugins/PluginCatalogue.h"
#include "tests/plugins/NearIdenticalPluginPaths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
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

/** plugin-stability.xml loaded as at start-up (it never saves): linear in the entries. */
void BM_LoadPluginStability (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("stability");
    PluginCatalogue catalogue;
    catalogue.pluginStabilityFile = writeBenchStability (folder, (int) state.range (0));
    for (auto _ : state)
    {
        catalogue.loadPluginStability();
        benchmark::DoNotOptimize (catalogue.getStabilityStateForKey ("/usr/lib/vst3/Vendor/none.vst3"));
    }
    state.SetItemsProcessed (state.iterations() * state.range (0));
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

/** The catalogue's load of plugin-cache.xml, as at start-up: linear in the plugins. */
void BM_LoadKnownPluginCache (benchmark::State& state)
{
    const auto folder = makeBenchFolder ("cache");
    PluginCatalogue catalogue;
    catalogue.pluginCacheFile = writeBenchPluginCache (folder, (int) state.range (0));
    for (auto _ : state)
    {
        catalogue.loadKnownPluginListCache();
        benchmark::DoNotOptimize (catalogue.knownPluginList.getNumTypes());
    }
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
BENCHMARK (BM_LoadPluginStability)->Name ("BM_LoadPluginStability/entries")->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SavePluginStability)->Name ("BM_SavePluginStability/entries")->Arg (1000)->Arg (10000)->Arg (100000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CollectPluginScanCandidates)->Arg (10000)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_AppendHostDiagnosticsLog, 0MB, 0)->Name ("BM_AppendHostDiagnosticsLog/0MB")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_AppendHostDiagnosticsLog, 20MB, 20)->Name ("BM_AppendHostDiagnosticsLog/20MB")->Unit (benchmark::kMicrosecond);
