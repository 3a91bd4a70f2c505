// Loading and unloading the two layers with the in-tree CLAP test plugins and the VST3 test synth:
// the refusals, creation failures with and without a fallback, the published instance, the log
// lines, the slow-load history on an injected clock, layer 2, the isolated host through the real
// helper, and a loader process that dies inside a plugin.

#include "ScanTestSupport.h"

#include "plugins/PluginChooserLists.h"
#include "plugins/PluginLayers.h"

#include <csignal>

namespace
{
using namespace corvanta::test;

// Stands in for the screen around PluginLayers: the fields answer its questions and the lists keep
// what it reports. A test sets the chosen ids before a load and reads `statuses` and `calls`
// afterwards. Both lists only grow, so a `contains` check on them covers everything since the
// fixture was built, not just the last load.
struct Hooks : PluginLayersHooks
{
    juce::StringArray statuses, calls;
    // Item ids, not positions: id 2 stands for chooser position 0, so these defaults select the
    // first entry. Ids 0 and 1 select nothing.
    int chosen1 = 2, chosen2 = 2;
    bool secondLayer = false;
    bool showUi = false;
    void setStatusText (const juce::String& t) override { statuses.add (t); }
    int getChosenItemId (int layer) override { return layer == 1 ? chosen1 : chosen2; }
    bool isSecondLayerOn() override { return secondLayer; }
    void turnSecondLayerOff() override { secondLayer = false; calls.add ("turnSecondLayerOff"); }
    void setShowUiEnabled (bool enabled) override { showUi = enabled; }
    void deletePluginWindow() override { calls.add ("deletePluginWindow"); }
    void deletePluginWindowLayer2() override { calls.add ("deletePluginWindowLayer2"); }
    // The final word of a load. Loads can report several statuses in a row, such as the fallback
    // messages, so earlier ones have to be looked up in `statuses`.
    juce::String last() const { return statuses.isEmpty() ? juce::String() : statuses[statuses.size() - 1]; }
};

/** Returns `base` on its first read and `base + delta` on every later one: a load that took `delta`. */
struct LoadDurationClock : PluginClock
{
    // `delta` is what a load appears to have taken. With 15001 the first read gives 1700000000000
    // and later ones 1700000015001, so the difference is 15001 however many later reads there are.
    juce::int64 base = 1700000000000, delta = 0;
    // Has to go back to 0 before each measured load. Otherwise the start would already read `base
    // + delta` and the load would seem to take 0 ms.
    int reads = 0;
    juce::int64 nowMs() override { return reads++ == 0 ? base : base + delta; }
};

// Adds the two layers to a catalogue fixture, with a chooser the test fills itself. The layers are
// built on `*catalogue` and a pointer to `layerHooks`, so both have to outlive them.
struct LayersFixture : CatalogueFixture
{
    Hooks layerHooks;
    std::unique_ptr<PluginLayers> layers;

    // An injected clock is taken by reference, so a test declares it before the fixture and it is
    // destroyed after it.
    explicit LayersFixture (PluginClock& clock = PluginClock::system())
    {
        // Has to come before any addToChooser call, which asks only the formats registered in the
        // catalogue's format manager about a file.
        catalogue->ensureClapFormatRegistered();
        layers = std::make_unique<PluginLayers> (*catalogue, &layerHooks, clock);
    }
    // Destroys the layers while the hooks and the base fixture's catalogue still exist, since
    // unloading reports to the first and updates files of the second.
    ~LayersFixture() { layers.reset(); }

    /** Every description the catalogue's formats find in `file`, appended to the chooser; returns
        the position of the first. */
    int addToChooser (const juce::File& file)
    {
        // Taken before anything is appended, so it is the position of the first new entry. If no
        // format finds a type, it equals the size of the chooser and points past its end; tests
        // that depend on the count assert it.
        const int first = layers->chooserTypes.size();
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* format : catalogue->formatManager.getFormats())
            if (format->fileMightContainThisPluginType (file.getFullPathName()))
                format->findAllTypesForFile (found, file.getFullPathName());
        // `found` owns these descriptions and deletes them when the method returns, so the chooser
        // gets copies.
        for (auto* d : found)
            addToChooser (*d);
        return first;
    }
    // Adds one type and lists it for both layers. As the two index lists grow together with
    // `chooserTypes`, position p in either list leads to type p, which lets a test turn a position
    // into an item id by adding 2 for either layer.
    int addToChooser (const juce::PluginDescription& d)
    {
        layers->chooserTypes.add (d);
        layers->layer1ChooserIndices.add (layers->chooserTypes.size() - 1);
        layers->layer2ChooserIndices.add (layers->chooserTypes.size() - 1);
        return layers->chooserTypes.size() - 1;
    }
    // Position 0 becomes id 2, position 1 becomes id 3. This sets layer 1 only; tests of layer 2
    // write `chosen2` themselves with the same offset.
    void choose (int position) { layerHooks.chosen1 = position + 2; }
    // Reads the file afresh on each call and returns everything logged so far. To check a single
    // load, a test remembers the length beforehand and looks at the text after it.
    juce::String diagnostics() const { return catalogue->hostDiagnosticsLogFile.loadFileAsString(); }
};

// Follows one CLAP load from the chooser to the unload: status, owned and published instance, the
// plugin's own call log, the diagnostics and the crash sentinel.
TEST (PluginLoading, ClapInstrumentLoadsPreparedAndPublishedWithoutWarmup)
{
    // The folder and the variable are declared ahead of the fixture so that they are destroyed
    // after it; the plugin can still write its log while the fixture unloads it.
    TempFolder logFolder;
    const auto callLog = logFolder.file ("calls.log");
    ScopedEnvironmentVariable log ("CORVANTA_CLAP_FIXTURE_LOG", callLog.getFullPathName());
    LayersFixture f;
    // A CLAP plugin on the isolated-host list still plays in process.
    f.catalogue->addToIsolatedHostList ("Corvanta Test Sine|");
    const auto sine = clapFixtureFile ("CorvantaTestSine");
    f.choose (f.addToChooser (sine));
    f.layers->loadSelectedPlugin();

    EXPECT_EQ (f.layerHooks.last(), "Loaded: Corvanta Test Sine (CLAP).");
    ASSERT_NE (f.layers->pluginInstance, nullptr);
    // The audio side gets a raw pointer while `pluginInstance` keeps ownership, so the two have to
    // name the same object after a load and both be null after an unload.
    EXPECT_EQ (f.layers->realtimePlugin.load(), f.layers->pluginInstance.get());
    EXPECT_TRUE (f.layers->pluginReady);
    EXPECT_TRUE (f.layers->pluginPreparedForRealtime);
    // Still pending because nothing in this test runs an audio callback.
    EXPECT_TRUE (f.layers->firstRealtimeCallbackPending);
    EXPECT_NE (f.layers->currentClapPlugin(), nullptr);
    EXPECT_EQ (f.layers->isolatedHost.runtimeHostState.load(), 0);
    EXPECT_TRUE (f.layerHooks.showUi);
    EXPECT_EQ (f.layers->loadedPluginName, "Corvanta Test Sine");
    EXPECT_EQ (f.layers->loadedPluginFile, sine.getFullPathName());
    EXPECT_EQ (f.catalogue->getPluginFormatPreference ("Corvanta Test Sine"), "CLAP");
    EXPECT_TRUE (f.layers->isDualLayerSupported());

    // Every CLAP plugin skips the warm-up: no block before the first audio callback.
    EXPECT_TRUE (callLog.loadFileAsString().contains ("plugin.activate rate=48000"));
    // The activate line found just before shows that the log is being written, so the absence of a
    // process line means no block was run rather than an empty log.
    EXPECT_FALSE (callLog.loadFileAsString().contains ("plugin.process"));

    const auto text = f.diagnostics();
    // Checks that each line is present, not the order they come in. The risk value and the file
    // path are left open by cutting the texts short.
    for (const char* line : { "loadSelectedPlugin: begin", "loadSelectedPlugin: selected-policy risk=",
                              " requireIsolated=no skipWarmupProcessBlock=yes requireAudioThreadForWarmup=no",
                              "loadSelectedPlugin: createPluginInstance name=Corvanta Test Sine format=CLAP file=",
                              "[LoadPolicy] Corvanta Test Sine | risk=", "loadSelectedPlugin: configurePluginForLoad + eager prepare",
                              "loadSelectedPlugin: stereo-first bus layout", "loadSelectedPlugin: startup warmup skipped by policy",
                              "loadSelectedPlugin: eager preparePluginForRealtime success", "loadSelectedPlugin: isolation-required=no",
                              "loadSelectedPlugin: success" })
        EXPECT_TRUE (text.contains (line)) << line;
    // The plain list entry added at the top does not bind a CLAP plugin. The same kind of entry
    // does send the VST3 test synth to the helper in the isolated test further down.
    EXPECT_FALSE (text.contains ("policy/list requires isolated host"));

    // The crash sentinel names the loaded plugin until it is unloaded.
    EXPECT_EQ (f.catalogue->pluginRuntimeStateFile.loadFileAsString(), sine.getFullPathName());
    f.layers->unloadPlugin();
    EXPECT_EQ (f.layers->pluginInstance, nullptr);
    EXPECT_EQ (f.layers->realtimePlugin.load(), nullptr);
    EXPECT_FALSE (f.layers->pluginReady);
    EXPECT_TRUE (f.layers->loadedPluginIdentifier.isEmpty());
    EXPECT_FALSE (f.catalogue->pluginRuntimeStateFile.exists());
    EXPECT_FALSE (f.layerHooks.showUi);
    EXPECT_TRUE (f.layerHooks.calls.contains ("deletePluginWindow"));
    // Unloading again is harmless.
    f.layers->unloadPlugin();
}

// A refused choice is turned down before anything is unloaded. A creation that fails is different:
// by then the old plugin is already gone, as the next test shows.
TEST (PluginLoading, RefusalsLeaveTheLoadedPluginInPlace)
{
    LayersFixture f;
    const int sine = f.addToChooser (clapFixtureFile ("CorvantaTestSine"));
    const int two = f.addToChooser (clapFixtureFile ("CorvantaTestTwoPlugins"));
    ASSERT_EQ (f.layers->chooserTypes.size(), 3);
    // The file holds an instrument and an effect, and the test does not rely on which is found
    // first. The chooser is sine at 0 and the pair at 1 and 2, so `gain` is 2 if the instrument
    // sits at 1, and 1 otherwise.
    const int gain = f.layers->chooserTypes[two].isInstrument ? two + 1 : two;
    ASSERT_FALSE (f.layers->chooserTypes[gain].isInstrument);

    f.choose (sine);
    f.layers->loadSelectedPlugin();
    // Kept as a bare pointer purely for comparison: the refusals must leave this very object owned
    // and published.
    auto* loaded = f.layers->pluginInstance.get();
    ASSERT_NE (loaded, nullptr);

    struct Row { int id; const char* status; };
    // Ids 0 and 1 select nothing. Id 5 is position 3, one past the last of the three entries. The
    // last row is a valid position whose type is not an instrument.
    const Row rows[] = {
        { 0, "Select a plugin first." },
        { 1, "Select a plugin first." },
        { 2 + 3, "Select a plugin first." },
        { 2 + gain, "Only instruments are supported in this step." },
    };
    for (const auto& row : rows)
    {
        f.layerHooks.chosen1 = row.id;
        f.layers->loadSelectedPlugin();
        EXPECT_EQ (f.layerHooks.last(), row.status) << row.id;
        EXPECT_EQ (f.layers->pluginInstance.get(), loaded) << row.id;
        EXPECT_EQ (f.layers->realtimePlugin.load(), loaded) << row.id;
    }
    // An index list entry that points past the chooser's types is out of range too.
    f.layers->layer1ChooserIndices.set (0, 99);
    // Id 2 leads to position 0, whose list entry now says 99 while the chooser has three types, so
    // the second lookup has to be range-checked as well as the first.
    f.layerHooks.chosen1 = 2;
    f.layers->loadSelectedPlugin();
    EXPECT_EQ (f.layerHooks.last(), "Select a plugin first.");
    EXPECT_EQ (f.layers->pluginInstance.get(), loaded);
}

// Loads a working plugin first, so that the failing creation has something to displace, then
// checks that the layer, the sentinel and the editor button all end up in the empty state.
TEST (PluginLoading, CreationFailureWithoutFallbackEmptiesTheLayerAndRecordsWarn)
{
    LayersFixture f;
    f.choose (f.addToChooser (clapFixtureFile ("CorvantaTestSine")));
    f.layers->loadSelectedPlugin();
    ASSERT_NE (f.layers->pluginInstance, nullptr);

    const int broken = f.addToChooser (clapFixtureFile ("CorvantaCreateFails"));
    // Works on a copy and writes it back, so the chooser's type carries the new name. The same
    // copy later looks up the stability record.
    auto description = f.layers->chooserTypes[broken];
    description.name = "Broken Synth"; // no other type of that name: no fallback
    f.layers->chooserTypes.set (broken, description);
    f.choose (broken);
    f.layers->loadSelectedPlugin();

    EXPECT_EQ (f.layers->pluginInstance, nullptr) << "the plugin loaded before was unloaded before the creation";
    EXPECT_EQ (f.layers->realtimePlugin.load(), nullptr);
    // The wording of the failure comes from the load itself, so the test takes it from the
    // catalogue and builds the expected statuses and log line around it.
    const auto reason = f.catalogue->getPluginStabilityReason (description);
    EXPECT_FALSE (reason.isEmpty());
    EXPECT_EQ (f.catalogue->getPluginStabilityState (description), "warn");
    EXPECT_TRUE (f.layerHooks.statuses.contains ("Load failed: Broken Synth [" + reason + "]"));
    EXPECT_EQ (f.layerHooks.last(), "Plugin load failed: " + reason
                                        + " - no quarantine; fix or retry, or use Hide Plugins if you want it removed from the list.");
    EXPECT_FALSE (f.layerHooks.showUi);
    EXPECT_FALSE (f.catalogue->pluginRuntimeStateFile.exists());
    EXPECT_TRUE (f.diagnostics().contains ("loadSelectedPlugin: createPluginInstance failed: " + reason));
    // Nothing was quarantined.
    EXPECT_TRUE (f.catalogue->quarantineEntries.isEmpty());
}

// The first entry points at a VST3 file that is never created, the second is the real CLAP plugin
// of the same name. Choosing the first makes its creation fail, and the load carries on with the
// second.
TEST (PluginLoading, FailedFormatFallsBackToTheSameNameInAnotherFormat)
{
    LayersFixture f;
    const auto missing = makeDescription ("Corvanta Test Sine", "VST3", f.temp.file ("Gone.vst3").getFullPathName());
    const int vst3 = f.addToChooser (missing);
    f.addToChooser (clapFixtureFile ("CorvantaTestSine"));
    f.choose (vst3);
    f.layers->loadSelectedPlugin();

    EXPECT_TRUE (f.layerHooks.statuses.contains ("Load failed (VST3), trying fallback format..."));
    EXPECT_TRUE (f.layerHooks.statuses.contains ("Load fallback OK: Corvanta Test Sine (CLAP)"));
    EXPECT_EQ (f.layerHooks.last(), "Loaded: Corvanta Test Sine (CLAP).");
    EXPECT_NE (f.layers->currentClapPlugin(), nullptr);
    EXPECT_EQ (f.layers->loadedPluginFormat, "CLAP");
    // A successful fallback leaves no mark against the file that failed, unlike a failure with
    // nothing to fall back on, which records warn.
    EXPECT_EQ (f.catalogue->getStabilityStateForKey (missing.fileOrIdentifier), "");
    EXPECT_TRUE (f.diagnostics().contains ("loadSelectedPlugin: create fallback attempt VST3 -> CLAP"));
    EXPECT_TRUE (f.diagnostics().contains ("loadSelectedPlugin: create fallback success"));
}

// The limit is exclusive: 15001 ms records the slow-load tag and 15000 ms does not. The second
// load runs on the record left by the first, so it also shows that a load within the limit takes
// an old tag away.
TEST (PluginLoading, SlowLoadHistoryFollowsThe15000msBoundary)
{
    LoadDurationClock clock;
    LayersFixture f (clock);
    const int sine = f.addToChooser (clapFixtureFile ("CorvantaTestSine"));
    f.choose (sine);
    const auto description = f.layers->chooserTypes[sine];

    // Building the fixture may already have read the clock, so counting starts here for the load
    // to see `base` first.
    clock.reads = 0;
    clock.delta = 15001;
    f.layers->loadSelectedPlugin();
    EXPECT_TRUE (f.catalogue->getPluginStabilityReason (description).contains ("history-slow-load"));
    EXPECT_TRUE (f.diagnostics().contains ("loadSelectedPlugin: slow-load history recorded (15001ms)"));

    // Without this reset both ends of the second load would read the same time and the boundary
    // value would never be tested.
    clock.reads = 0;
    clock.delta = 15000;
    f.layers->loadSelectedPlugin();
    EXPECT_FALSE (f.catalogue->getPluginStabilityReason (description).contains ("history-slow-load"));
    EXPECT_TRUE (f.diagnostics().contains ("loadSelectedPlugin: removed stale history-slow-load tag (load 15000ms)"));
}

// Walks layer 2 through its states in order: refused while layer 1 is empty, loaded beside it,
// kept across a reload of layer 1, then emptied by a refused CLAP choice.
TEST (PluginLoading, SecondLayerLoadsBesideLayerOneAndRefusesClap)
{
    LayersFixture f;
    const int synth = f.addToChooser (testSynthBundle());
    // With exactly one type from the bundle, the synth is at position 0 and the sine added next is
    // at position 1.
    ASSERT_EQ (f.layers->chooserTypes.size(), 1) << "the VST3 test synth is built with the tests";
    const int sine = f.addToChooser (clapFixtureFile ("CorvantaTestSine"));
    f.layerHooks.secondLayer = true;

    // Layer 2 needs a layer 1 first.
    f.layerHooks.chosen2 = synth + 2;
    // Layer 1 is empty at this point, and that is answered with the same message as a layer 1 of
    // an unsuitable kind.
    f.layers->loadSelectedPluginLayer2();
    EXPECT_EQ (f.layerHooks.last(),
               "Second layer: layer 1 must use the normal in-process VST3/AU path (not CLAP, isolated host, or AVAudioEngine).");

    f.choose (synth);
    f.layers->loadSelectedPlugin();
    ASSERT_EQ (f.layerHooks.last(), "Loaded: CorvantaTestSynth (VST3).");
    f.layers->loadSelectedPluginLayer2();
    EXPECT_EQ (f.layerHooks.last(),
               "Layer 2 loaded: CorvantaTestSynth (VST3). Optional: Calibrate v127 if you want input gain matched to v127 peaks.");
    ASSERT_NE (f.layers->layer2Instance, nullptr);
    EXPECT_EQ (f.layers->realtimeLayer2Plugin.load(), f.layers->layer2Instance.get());
    EXPECT_FALSE (f.catalogue->pluginRuntimeStateFile.exists()) << "a layer-2 load clears the sentinel";

    // Loading layer 1 again keeps layer 2 while two layers stay supported.
    f.layers->loadSelectedPlugin();
    EXPECT_NE (f.layers->layer2Instance, nullptr);
    EXPECT_TRUE (f.layerHooks.secondLayer);

    // A CLAP plugin never goes to layer 2.
    f.layerHooks.chosen2 = sine + 2;
    f.layers->loadSelectedPluginLayer2();
    EXPECT_EQ (f.layerHooks.last(), "Layer 2: CLAP, isolated host, and AVAudioEngine are not supported for dual instrument mode.");
    // The synth that was playing in layer 2 is gone too. Here a refusal does not keep the previous
    // plugin, as the refusals of layer 1 do.
    EXPECT_EQ (f.layers->layer2Instance, nullptr);
    EXPECT_EQ (f.catalogue->getPluginStabilityReason (f.layers->chooserTypes[sine]), "layer2-unsupported-path");

    // Layer 2 is already empty here, so this also covers an unload with nothing loaded.
    f.layers->unloadLayer2Plugin();
    EXPECT_TRUE (f.layerHooks.calls.contains ("deletePluginWindowLayer2"));
    EXPECT_TRUE (f.layers->loadedLayer2Identifier.isEmpty());
}

// Uses the real helper, whose start may succeed or fail with the machine it runs on. Both endings
// are accepted as long as the layer can play and the status says which one it was.
TEST (PluginLoading, IsolatedTestSynthThroughTheRealHelperRunsOrFallsBackWithItsReason)
{
    LayersFixture f;
    f.layers->isolatedHost.helperExecutable = realScanHelper();
    f.catalogue->addToIsolatedHostList ("CorvantaTestSynth|");
    f.choose (f.addToChooser (testSynthBundle()));
    f.layers->loadSelectedPlugin();
    // The final status is known only once the helper's start has been seen through, so this comes
    // between each isolated load and the checks on `last()`.
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));

    const auto status = f.layerHooks.last();
    const bool active = status == "Loaded: CorvantaTestSynth (VST3). Isolated runtime active.";
    // The reason in brackets has to come from something other than a timeout or an early exit of
    // the helper; those two would mean it never gave a proper answer.
    const bool fallback = status.startsWith ("Loaded: CorvantaTestSynth (VST3). Isolated runtime failed (")
                          && status.endsWith ("), using in-process fallback.") && ! status.contains ("runtime-host-timeout")
                          && ! status.contains ("runtime-host-exited");
    EXPECT_TRUE (active || fallback) << status;
    EXPECT_TRUE (f.layers->pluginReady);
    EXPECT_TRUE (f.diagnostics().contains ("loadSelectedPlugin: policy/list requires isolated host"));
    f.layers->unloadPlugin();
    EXPECT_FALSE (f.layers->isolatedHost.isRunning());
}

// Each row lets a separate loader process die with a plugin loading, then starts a new catalogue
// on the same data folder. The sentinel file is all that passes between them. One plugin takes the
// process down by itself, the other hangs and has to be killed.
TEST (PluginLoading, LoaderDyingInsideAPluginIsRecoveredAtTheNextStart)
{
    struct Row
    {
        const char* fixture;
        bool hangs;
    };
    for (const Row row : { Row { "CorvantaCrashProcess", false }, Row { "CorvantaHangActivate", true } })
    {
        TempFolder temp;
        const auto data = temp.file ("Corvanta");
        data.createDirectory();
        const auto plugin = clapFixtureFile (row.fixture);

        juce::ChildProcess child;
        // The 0 asks for no output streams: nobody reads them in this test, and the result is
        // judged by the files left in the data folder.
        ASSERT_TRUE (child.start (juce::StringArray { loaderChild().getFullPathName(), data.getFullPathName(), plugin.getFullPathName() }, 0));
        const auto sentinel = data.getChildFile ("plugin-runtime-state.txt");
        if (row.hangs)
        {
            // Hung in activate: killed once the sentinel names the plugin.
            ASSERT_TRUE (pollUntil ([] {}, [&] { return sentinel.loadFileAsString() == plugin.getFullPathName(); }));
            // Tells a hang from a crash: the sentinel is written and the process is still alive,
            // so the kill is what ends it.
            EXPECT_TRUE (child.isRunning()) << row.fixture;
            child.kill();
        }
        ASSERT_TRUE (child.waitForProcessToFinish (30000)) << row.fixture;
        EXPECT_EQ (sentinel.loadFileAsString(), plugin.getFullPathName()) << row.fixture;

        // Set before the catalogue is created, so that it works in the folder the dead loader
        // used.
        ScopedUserDataFolderForTesting scoped (data);
        RecordingHooks hooks;
        PluginCatalogue next (&hooks);
        // Comes before the recovery, which needs the catalogue's data files in place to find the
        // sentinel and record the mark.
        next.initPluginDataFiles();
        next.recoverFromPreviousPluginCrash();
        EXPECT_EQ (next.getStabilityStateForKey (plugin.getFullPathName()), "warn") << row.fixture;
        EXPECT_EQ (next.getStabilityReasonForKey (plugin.getFullPathName()), "recovered-after-previous-host-crash") << row.fixture;
        EXPECT_EQ (hooks.lastStatus(), "Recovered from previous plugin crash: " + plugin.getFileName() + ". Marked as warn.");
        // The recovery uses the sentinel up. If it stayed, each later start would report the same
        // crash again.
        EXPECT_FALSE (sentinel.exists());
    }
}

/** One start of the program over the fixture's data folder: the catalogue's start-up steps that
    crash recovery belongs to, and the layers with the chooser holding `plugin`. */
struct RestartedRun
{
    // The run works on the fixture's own `layers` and `catalogue`, so building another run
    // replaces them under any earlier one. An earlier run's `plugin` copy stays usable, but its
    // layers are gone.
    LayersFixture& f;
    juce::PluginDescription plugin;
    int position = -1;

    RestartedRun (LayersFixture& fixture, const juce::File& pluginFile) : f (fixture)
    {
        // The layers refer to the catalogue, so they have to go before `reopen` starts it over.
        f.layers.reset();
        f.reopen();
        f.catalogue->ensureClapFormatRegistered();
        // The saved stability records are loaded first, so that the recovery adds its mark to
        // them.
        f.catalogue->loadPluginStability();
        f.catalogue->recoverFromPreviousPluginCrash();
        // Built without a clock argument, so a restarted run uses the default clock even if the
        // fixture was given another.
        f.layers = std::make_unique<PluginLayers> (*f.catalogue, &f.layerHooks);
        position = f.addToChooser (pluginFile);
        plugin = f.layers->chooserTypes[position];
        f.choose (position);
    }
    /** The chooser's text for the plugin, badge included. */
    juce::String itemText() const
    {
        // Worked out from the catalogue on each call, so the same run can show the badge before an
        // unload and its absence after it.
        return pluginChooserItemText (plugin, f.catalogue->getPluginStabilityState (plugin), f.catalogue->getPluginStabilityReason (plugin));
    }
    /** The normal end of the run: the layers unload as the screen's destructor has them. */
    void exitNormally() { f.layers.reset(); }
};

/** How often the CLAP fixture was created in this process (its calls land in the log file). */
int clapInstantiations (const juce::File& callLog)
{
    juce::StringArray lines;
    lines.addLines (callLog.loadFileAsString());
    int count = 0;
    // Compares whole lines, so other calls that merely contain the text are not counted. A log
    // file that does not exist yet reads as empty and gives 0.
    for (const auto& line : lines)
        count += line == "plugin.init" ? 1 : 0;
    return count;
}

// One plugin's crash mark through several starts of the program: killed while loaded, recovered
// and run in the helper, retried in process, cleared by a clean close, and set again by another
// crash. All the runs share the fixture's data folder, which is how the mark and the sentinel
// carry over.
TEST (PluginLoading, AClapPluginKilledWhileLoadedRunsOnlyInTheHelperUntilARetryLoadsAndClosesCleanly)
{
    LayersFixture f;
    // The loader child is about to play the previous run in this data folder, so the fixture's own
    // layers step aside first.
    f.layers.reset();
    const auto sine = clapFixtureFile ("CorvantaTestSine");
    {
        // The previous run: the sine loaded and playing, then the program killed (kill -9).
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { loaderChild().getFullPathName(), f.dataFolder.getFullPathName(),
                                                      sine.getFullPathName(), "--hold" }, 0));
        // With `--hold` the loader stays alive with the plugin loaded and signals it by this file.
        // Killing it any earlier could leave no sentinel behind.
        ASSERT_TRUE (pollUntil ([] {}, [&] { return f.data ("holding").existsAsFile(); }));
        child.kill();
        ASSERT_TRUE (child.waitForProcessToFinish (30000));
    }
    ASSERT_EQ (f.data ("plugin-runtime-state.txt").loadFileAsString(), sine.getFullPathName());

    const auto callLog = f.temp.file ("clap-calls.log");
    // Set only after the child has ended. A child inherits the environment, and its creation of
    // the plugin would otherwise be counted among those of this process.
    ScopedEnvironmentVariable log ("CORVANTA_CLAP_FIXTURE_LOG", callLog.getFullPathName());
    const auto behaviour = f.temp.file ("host-behaviour.txt");
    behaviour.replaceWithText ("state=running\n");
    ScopedEnvironmentVariable hostBehaviour ("CORVANTA_FAKE_HOST_BEHAVIOUR", behaviour.getFullPathName());

    {
        // The next start: recovered, badged, and a load runs it in the helper alone.
        RestartedRun run (f, sine);
        EXPECT_EQ (f.catalogue->crashRecoveryMessage, "Recovered from previous plugin crash: CorvantaTestSine.clap. Marked as warn.");
        EXPECT_EQ (run.itemText(), "Corvanta Test Sine (CLAP) [warn]");
        EXPECT_TRUE (f.catalogue->isIsolationRequired (run.plugin)) << "a CLAP plugin gets the protection a VST3 plugin gets";

        // Belongs to the layers object, so it has to be set again after a restart that is to use
        // the helper.
        f.layers->isolatedHost.helperExecutable = fakeRuntimeHost();
        f.layers->loadSelectedPlugin();
        ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
        EXPECT_EQ (f.layerHooks.last(), "Loaded: Corvanta Test Sine (CLAP). Isolated runtime active. It ended the program last "
                                        "time: press Retry to load it in this program again.");
        EXPECT_EQ (clapInstantiations (callLog), 0) << "not even created in this process";
        EXPECT_EQ (f.layers->pluginInstance, nullptr);
        EXPECT_TRUE (f.layers->isolatedHostServes.load());
        EXPECT_TRUE (f.layers->pluginReady.load());
        EXPECT_TRUE (f.layers->isolationFallbackBlocked.load()) << "no in-process fallback when the helper dies";
        EXPECT_FALSE (f.data ("plugin-runtime-state.txt").exists()) << "nothing of it runs in this process";
        EXPECT_FALSE (f.layerHooks.showUi) << "its editor would run in this process";
        run.exitNormally();
    }
    EXPECT_FALSE (f.data ("plugin-runtime-state.txt").exists()) << "a normal exit leaves no sentinel";

    {
        // A normal restart reports nothing new; the mark stays until the user retries.
        RestartedRun run (f, sine);
        EXPECT_TRUE (f.catalogue->crashRecoveryMessage.isEmpty());
        EXPECT_EQ (run.itemText(), "Corvanta Test Sine (CLAP) [warn]");

        // The user's retry loads it in this process, guarded by the sentinel.
        f.layers->loadSelectedPlugin (true);
        EXPECT_EQ (f.layerHooks.last(), "Loaded: Corvanta Test Sine (CLAP).");
        EXPECT_EQ (clapInstantiations (callLog), 1);
        ASSERT_NE (f.layers->pluginInstance, nullptr);
        EXPECT_FALSE (f.layers->isolatedHostServes.load());
        EXPECT_EQ (f.data ("plugin-runtime-state.txt").loadFileAsString(), sine.getFullPathName());
        EXPECT_EQ (run.itemText(), "Corvanta Test Sine (CLAP) [warn]") << "the mark goes only once the retry has closed";
        // Unloading deletes the sentinel, so its content is saved now to act out a crash at the
        // end.
        const auto sentinelWhileLoaded = f.data ("plugin-runtime-state.txt").loadFileAsString();

        // It closes cleanly: the mark is gone, for good.
        f.layers->unloadPlugin();
        EXPECT_EQ (run.itemText(), "Corvanta Test Sine (CLAP)");
        EXPECT_FALSE (f.catalogue->isIsolationRequired (run.plugin));
        EXPECT_TRUE (f.diagnostics().contains ("unloadPlugin: retried plugin closed cleanly, crash mark cleared: Corvanta Test Sine"));
        run.exitNormally();

        // A second run inside the scope of the first; `run` has already let go of its layers. This
        // one shows that the cleared mark was saved and not just dropped from memory.
        RestartedRun after (f, sine);
        EXPECT_EQ (after.itemText(), "Corvanta Test Sine (CLAP)");
        f.layers->loadSelectedPlugin();
        EXPECT_EQ (f.layerHooks.last(), "Loaded: Corvanta Test Sine (CLAP).");
        EXPECT_NE (f.layers->pluginInstance, nullptr) << "back in process";

        // A later run that dies with it loaded (its sentinel left on disk) marks it again.
        after.exitNormally();
        // Written after the normal exit, because unloading would have removed it. What is left on
        // disk is what a process killed with the plugin loaded leaves.
        f.data ("plugin-runtime-state.txt").replaceWithText (sentinelWhileLoaded);
    }
    RestartedRun again (f, sine);
    EXPECT_EQ (again.itemText(), "Corvanta Test Sine (CLAP) [warn]");
}

// Three grounds for staying out of this process: a crash mark, a helper that then fails to start,
// and a strict list entry. In each case the check is that no instance exists here, whatever the
// status says.
TEST (PluginLoading, APluginThatMustRunIsolatedIsNeverCreatedInThisProcess)
{
    LayersFixture f;
    f.layers.reset(); // this run starts after the crash
    const auto bundle = testSynthBundle();
    {
        // The previous run: the synth throws out of its first note and takes the loader down with
        // its sentinel still on disk.
        ScopedEnvironmentVariable mode ("CORVANTA_TEST_SYNTH_MODE", "throw");
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { loaderChild().getFullPathName(), f.dataFolder.getFullPathName(),
                                                      bundle.getFullPathName() }, 0));
        // Reads until the child closes its output. The loader prints this line after a processed
        // block, as the last test shows, so its absence means the synth died in its first one.
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (60000));
        EXPECT_FALSE (output.contains ("processed one block")) << output;
    }
    ASSERT_EQ (f.data ("plugin-runtime-state.txt").loadFileAsString(), bundle.getFullPathName());

    // This run: start-up recovery, then a scan that finds the plugin fine.
    RestartedRun run (f, bundle);
    f.catalogue->setPluginStability (run.plugin, "ok", {}); // what the scan records for an instrument it lists
    EXPECT_EQ (f.catalogue->getPluginStabilityState (run.plugin), "warn") << "the recovery record outranks the scan's ok";
    EXPECT_EQ (run.itemText(), "CorvantaTestSynth (VST3) [warn]");

    // Loading it runs it in the helper only: no instance here, no sentinel, no warm-up.
    const auto behaviour = f.temp.file ("host-behaviour.txt");
    behaviour.replaceWithText ("state=running\n");
    ScopedEnvironmentVariable hostBehaviour ("CORVANTA_FAKE_HOST_BEHAVIOUR", behaviour.getFullPathName());
    f.layers->isolatedHost.helperExecutable = fakeRuntimeHost();
    // The diagnostics only grow, so only text after this length belongs to the load that follows.
    const auto logBefore = f.diagnostics().length();
    f.layers->loadSelectedPlugin();
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    // Only the beginning is compared, because a plugin with a crash mark gets a retry hint after
    // it. The strict-list case below has no mark and is compared in full.
    EXPECT_TRUE (f.layerHooks.last().startsWith ("Loaded: CorvantaTestSynth (VST3). Isolated runtime active.")) << f.layerHooks.last();
    EXPECT_EQ (f.layers->pluginInstance, nullptr);
    EXPECT_TRUE (f.layers->runtimeHostPluginId.isNotEmpty());
    EXPECT_FALSE (f.diagnostics().substring (logBefore).contains ("loadSelectedPlugin: createPluginInstance"));
    EXPECT_FALSE (f.data ("plugin-runtime-state.txt").exists());
    // Nor as layer 2.
    f.layerHooks.secondLayer = true;
    f.layerHooks.chosen2 = run.position + 2;
    f.layers->loadSelectedPluginLayer2();
    EXPECT_EQ (f.layers->layer2Instance, nullptr);
    f.layers->unloadPlugin();

    // A helper that fails to start leaves the layer blocked, never in process.
    behaviour.replaceWithText ("state=fail\nreason=scripted\n");
    // The helper's scripted reason turns up in the status. Unlike a plugin that is only on the
    // plain list, this one gets no in-process fallback, so the layer is left not ready.
    f.layers->loadSelectedPlugin();
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    EXPECT_TRUE (f.layerHooks.last().startsWith ("Loaded: CorvantaTestSynth (VST3). Isolated runtime failed (scripted). In-process "
                                                 "blocked for safety."))
        << f.layerHooks.last();
    EXPECT_EQ (f.layers->pluginInstance, nullptr);
    EXPECT_FALSE (f.layers->pluginReady.load());
    f.layers->unloadPlugin();

    // A strict list entry is the other way a plugin must run isolated.
    f.catalogue->clearCrashRecoveryRecord (run.plugin);
    f.catalogue->addToIsolatedHostList ("require:CorvantaTestSynth|");
    behaviour.replaceWithText ("state=running\n");
    f.layers->loadSelectedPlugin();
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    EXPECT_EQ (f.layerHooks.last(), "Loaded: CorvantaTestSynth (VST3). Isolated runtime active.");
    EXPECT_EQ (f.layers->pluginInstance, nullptr);
    f.layers->unloadPlugin();
}

// The counterpart to the crash tests: the same loader with a healthy plugin ends with code 0,
// prints the line whose absence they rely on, and removes its sentinel.
TEST (PluginLoading, LoaderLoadsAndProcessesAWorkingPlugin)
{
    TempFolder temp;
    const auto data = temp.file ("Corvanta");
    data.createDirectory();
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { loaderChild().getFullPathName(), data.getFullPathName(),
                                                  clapFixtureFile ("CorvantaTestSine").getFullPathName() }));
    // Started with the default streams so that the output can be collected. It is read to its end
    // before the wait, so the child cannot stall on a full pipe.
    const auto output = child.readAllProcessOutput();
    ASSERT_TRUE (child.waitForProcessToFinish (30000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("status: Loaded: Corvanta Test Sine (CLAP).")) << output;
    EXPECT_TRUE (output.contains ("processed one block")) << output;
    EXPECT_FALSE (data.getChildFile ("plugin-runtime-state.txt").exists());
}
} // namespace
