// A job rendered by the isolated helper (the fake runtime host in the test synth's place, started by
// the real load path) whose helper is killed mid-render: the job notices at once and ends failed,
// and the screen's timer work does not switch the plugin to in-process play while the job runs.

#include "AutosampleTestSupport.h"

#include "autosampler/engine/PluginLayersSource.h"
#include "plugins/PluginLayers.h"

#include <signal.h>

using namespace corvanta::test;

#ifdef CORVANTA_FAKE_RUNTIME_HOST
TEST (IsolatedHelperJob, AHelperKilledMidRenderEndsTheJobAtOnceWithoutSwitchingHosts)
{
    TempFolder temp;
    ScopedUserDataFolderForTesting data { temp.file ("Corvanta") };
    ScopedEnv log ("CORVANTA_OFFLINE_LOG", temp.file ("offline.log").getFullPathName());
    const auto pidFile = temp.file ("helper.pid");
    const auto behaviour = temp.file ("host-behaviour.txt");
    // The helper takes 20 s over each WAV: only its death can end the render early.
    behaviour.replaceWithText ("pidFile=" + pidFile.getFullPathName() + "\nwavChunkMs=2000\n");
    ScopedEnv env ("CORVANTA_FAKE_HOST_BEHAVIOUR", behaviour.getFullPathName());

    AutosampleEngine* enginePointer = nullptr;
    struct ScreenHooks final : PluginLayersHooks
    {
        juce::StringArray statuses;
        AutosampleEngine** engine = nullptr;
        int getChosenItemId (int) override { return 2; }
        void setStatusText (const juce::String& t) override { statuses.add (t); }
        bool isJobOrCalibrationRunning() override
        {
            auto* e = *engine;
            return e != nullptr && (e->isJobRunning() || e->jobOwnsPlugin.load());
        }
    } hooks;
    hooks.engine = &enginePointer;
    PluginCatalogue catalogue;
    catalogue.initPluginDataFiles();
    catalogue.addToIsolatedHostList ("CorvantaTestSynth|");
    PluginLayers layers (catalogue, &hooks);
    chooseTestSynthWithFakeHelper (layers);
    layers.loadSelectedPlugin();
    ASSERT_TRUE (finishIsolatedHostStart (layers));
    ASSERT_TRUE (hooks.statuses[hooks.statuses.size() - 1].endsWith (" Isolated runtime active.")) << hooks.statuses.joinIntoString (" | ");

    PluginLayersSource source (layers);
    AutosampleEngine engine (&source, nullptr);
    enginePointer = &engine;
    juce::StringArray statuses;
    int restores = 0;
    engine.onStatus = [&] (const juce::String& s) { statuses.add (s); };
    engine.restoreDeviceAfterOfflineRender = [&] { ++restores; };
    AutosampleEngine::StartRequest request;
    request.settings.rangeStart = 60;
    request.settings.rangeEnd = 72;
    request.settings.noteStep = 12;
    request.settings.sustainSeconds = 1.0;
    ASSERT_TRUE (engine.startOfflineAutosampling (request));

    // The screen's timer keeps ticking while the job runs.
    bool switchedMidJob = false;
    auto tick = [&]
    {
        layers.timerTick (nullptr);
        if (engine.isJobRunning() && hooks.statuses[hooks.statuses.size() - 1].startsWith ("Isolated runtime plugin process exited"))
            switchedMidJob = true;
        return false;
    };
    ASSERT_TRUE (pumpUntil ([&] { tick(); return statuses.contains ("Note 1 of 2 (c3, v110)") && pidFile.existsAsFile(); }, 20000));
    const int pid = pidFile.loadFileAsString().getIntValue();
    ASSERT_GT (pid, 0);
    ASSERT_EQ (::kill (pid, SIGKILL), 0);

    // The render polls every 15 ms: the job ends long before 2 s (it used to wait for its 30 s limit).
    EXPECT_TRUE (pumpUntil ([&] { tick(); return ! engine.isJobRunning() && ! engine.jobOwnsPlugin.load(); }, 2000))
        << "the job did not notice the helper's death";
    ASSERT_TRUE (pumpUntil ([&] { tick(); return restores == 1; }, 20000));
    EXPECT_EQ (statuses[statuses.size() - 1], "Isolated autosample render failed at c3 (v110). Helper process likely exited or timed out.");
    EXPECT_FALSE (switchedMidJob) << "the screen switched hosts while the job ran";

    // Once the job has let go, the exit is taken up as before.
    layers.timerTick (nullptr);
    EXPECT_EQ (hooks.statuses[hooks.statuses.size() - 1], "Isolated runtime plugin process exited. Switched back to in-process plugin.");
    enginePointer = nullptr;
}
#endif
