// The engine over the program's own plugin layers: a plugin loaded through PluginLayers is rendered
// by a job started from the engine, the job's lines reach the host diagnostics log, and the
// generation of a layer changes with every load.

#include "AutosampleTestSupport.h"

#include "autosampler/engine/PluginLayersSource.h"

using namespace corvanta::test;

namespace
{
struct ChooseFirst final : PluginLayersHooks
{
    // Every chooser is answered with id 2, which picks the first entry the constructor below adds
    // to the chooser list.
    int getChosenItemId (int) override { return 2; }
};

struct LoadedLayers
{
    AutosampleTestFolders folders;
    PluginCatalogue catalogue;
    ChooseFirst hooks;
    std::unique_ptr<PluginLayers> layers;

    // Follows the program's own load path: prepare the catalogue, scan the file, fill the chooser
    // and load the chosen entry. Nothing is reported when the scan finds no plugin, so each test
    // checks pluginInstance itself.
    explicit LoadedLayers (const juce::String& pluginFile)
    {
        catalogue.initPluginDataFiles();
        // Has to come before the scan, which asks only registered formats. Without the CLAP format
        // no entry would be found for a .clap file.
        catalogue.ensureClapFormatRegistered();
        layers = std::make_unique<PluginLayers> (catalogue, &hooks);
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* format : catalogue.formatManager.getFormats())
            if (format->fileMightContainThisPluginType (pluginFile))
                format->findAllTypesForFile (found, pluginFile);
        for (auto* d : found)
        {
            layers->chooserTypes.add (*d);
            // Stores the position of the description just added, size - 1, so the first plugin
            // found gets index 0.
            layers->layer1ChooserIndices.add (layers->chooserTypes.size() - 1);
        }
        layers->loadSelectedPlugin();
    }
    // The layers refer to the catalogue and the hooks, so they are released first, while both
    // still exist.
    ~LoadedLayers() { layers.reset(); }
};
} // namespace

TEST (AutosamplePluginLayersSource, AJobRendersThePluginTheLayersLoaded)
{
    LoadedLayers loaded (clapPath ("CorvantaTestSine"));
    // A fatal check, because the lines below use the instance and would only add confusing
    // failures after a load that did not work.
    ASSERT_NE (loaded.layers->pluginInstance, nullptr);
    PluginLayersSource source (*loaded.layers);
    // The source hands out the very instance the layers own, not a copy. Layer 2 was never loaded
    // and gives null.
    EXPECT_EQ (source.layerInstance (1), loaded.layers->pluginInstance.get());
    EXPECT_EQ (source.layerInstance (2), nullptr);
    EXPECT_NE (source.currentClapPlugin(), nullptr);
    // An empty id means that no isolated helper serves the plugin, so the job renders in process,
    // as the diagnostics line checked at the end confirms.
    EXPECT_TRUE (source.runtimeHostPluginId().isEmpty());

    AutosampleEngine engine (&source, nullptr);
    std::vector<SampleModel> samples;
    juce::String status;
    engine.onSamplesReady = [&] (std::vector<SampleModel> s, bool, juce::String) { samples = std::move (s); };
    engine.onStatus = [&] (const juce::String& s) { status = s; };
    AutosampleEngine::StartRequest request;
    // The range includes both ends: 60 and 61 with a step of 1 give the two samples expected
    // below.
    request.settings.rangeStart = 60;
    request.settings.rangeEnd = 61;
    request.settings.noteStep = 1;
    request.settings.sustainSeconds = 0.2;
    ASSERT_TRUE (engine.startOfflineAutosampling (request));
    // The job runs beside the test, and its callbacks fill samples and status while the messages
    // are pumped. Neither may be judged before the job has ended.
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.isJobRunning(); }));
    EXPECT_EQ (status, "Autosampling complete. Starting loop analysis...");
    ASSERT_EQ (samples.size(), 2u);
    EXPECT_EQ (samples[0].sampleRate, loaded.layers->currentSampleRate.load());
    // Checks the last sample, not the first, so a plugin that falls silent after one note would be
    // noticed.
    EXPECT_GT (bufferPeak (samples[1].audio.get()), 0.5f);
    EXPECT_EQ (source.layer1Description().name, "Corvanta Test Sine");

    const auto diagnostics = loaded.catalogue.hostDiagnosticsLogFile.loadFileAsString();
    EXPECT_TRUE (diagnostics.contains ("runOfflineAutosampleJob: render-path=inprocess-offline"));
    EXPECT_TRUE (diagnostics.contains ("runOfflineAutosampleJob: offlineMidi ch=1 uheListed=0 dexedListed=0 legacy095Only=0 noteEndVel0Policy=1 fmt=CLAP"));
}

TEST (AutosamplePluginLayersSource, GenerationFollowsLoadsAndTheQueueIsCleared)
{
    LoadedLayers loaded (clapPath ("CorvantaTestSine"));
    ASSERT_NE (loaded.layers->pluginInstance, nullptr);
    PluginLayersSource source (*loaded.layers);
    // The number is compared only for being different. Loading the same plugin again gives an
    // equal description but a new instance, and the generation is what lets a holder of the old
    // one notice.
    const auto first = source.layerGeneration (1);
    loaded.layers->loadSelectedPlugin(); // the same plugin again: a new instance
    EXPECT_NE (source.layerGeneration (1), first);

    loaded.layers->pluginMidiQueue.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    source.clearQueuedMidi();
    EXPECT_TRUE (loaded.layers->pluginMidiQueue.isEmpty());

    loaded.layers->unloadPlugin();
    // The snapshot is taken again after the unload, so that the source shows the empty layer: no
    // instance and a description without a name.
    source.snapshotForWorker();
    EXPECT_EQ (source.layerInstance (1), nullptr);
    EXPECT_TRUE (source.layer1Description().name.isEmpty());
    AutosampleEngine engine (&source, nullptr);
    juce::String status;
    engine.onStatus = [&] (const juce::String& s) { status = s; };
    // The refusal comes from the start call itself, so the status can be read at once, without
    // pumping messages.
    EXPECT_FALSE (engine.startOfflineAutosampling ({}));
    EXPECT_EQ (status, "Load an instrument plugin first.");
}
