// The two Autosampler tours over the real Autosampler screen of a real main window: every step
// probed against the control it names, the groups that drop out with the source, the second layer
// and the scan panel, the inline tour's actions (source switch, one real scan per run, choosers
// unlocked while it runs), and the first run from the landing tour through a real job to the
// post-hand-off tour.

#include "TourTestSupport.h"

#include "pluginhost/CorvantaClapPluginFormat.h"

#include <map>

namespace
{
using T = AutosamplerTourTarget;

juce::File clapFixture (const juce::String& name) { return juce::File (juce::String (CORVANTA_CLAP_FIXTURE_DIR) + "/" + name + ".clap"); }

struct AutosamplerTours : Tours
{
    juce::File pluginFolder { temp.file ("Plugins") };

    AutosamplerComponent& screen() { return *mc().autosampler; }

    void SetUp() override
    {
        Tours::SetUp();
        // The scan looks only at a folder of the test's own, with the real helper program.
        pluginFolder.createDirectory();
        screen().pluginCatalogue->pluginSearchFoldersText = pluginFolder.getFullPathName();
        screen().sandboxScan->helperExecutable = juce::File (CORVANTA_PLUGINSCAN_HELPER);
    }

    void TearDown() override
    {
        if (auto* scan = screen().sandboxScan.get(); scan != nullptr && scan->isRunning())
            scan->skipSandboxScanCandidate();
        Tours::TearDown();
    }

    /** The Autosampler opened from the header in the given workflow, with the given source. */
    void openAutosampler (bool expert, bool hardware)
    {
        mc().expertMode = expert;
        mc().openAutosampler();
        screen().selectSource (hardware);
        pump (50);
    }

    /** A control's bounds in the main window; empty while it is hidden. */
    juce::Rectangle<int> inWindow (const juce::Component& c)
    {
        return c.isShowing() ? mc().getLocalArea (&c, c.getLocalBounds()) : juce::Rectangle<int>();
    }

    /** The control each group's spotlight must show, by source. */
    const juce::Component* namedControl (int target)
    {
        auto& a = screen();
        const bool hw = a.hardwareSource;
        switch ((T) target)
        {
            case T::WorkflowMode: return nullptr;
            case T::InputSource: return &a.pluginSourceButton;
            case T::DevicesOrPluginFilters: return hw ? static_cast<juce::Component*> (&a.midiOutCombo) : &a.filterClapToggle;
            case T::ChannelOrInstrumentList: return hw ? static_cast<juce::Component*> (&a.midiChannelCombo) : &a.pluginChooser;
            case T::LoadAndShowUi: return &a.loadPluginButton;
            case T::SecondLayerAndMix: return &a.secondLayerToggle;
            case T::Layer2Row: return &a.layer2Chooser;
            case T::MeteringOrCalibration: return &a.pathStatusLabel;
            case T::ScanAndPluginFolders: return &a.scanPluginsButton;
            case T::SampleName: return &a.nameEditor;
            case T::NoteStride: return &a.noteSpacingCombo;
            case T::MiddleC: return &a.middleCC3Button;
            case T::Sustain: return &a.sustainSlider;
            case T::LoopFind: return &a.helixButton;
            case T::LoopOrOneShot: return &a.loopModeButton;
            case T::Velocity: return &a.velocitySlider;
            case T::RoundRobin: return &a.roundRobinToggle;
            case T::ZoneSmoothing: return &a.zoneSmoothingToggle;
            case T::ReleaseTail: return &a.trueZeroButton;
            case T::RangeAndKeyboard: return &a.keyboard;
            case T::JobSummary: return &a.statusLabel;
            case T::Start: return &a.startButton;
        }
        return nullptr;
    }

    /** Loads the CLAP test instrument straight into the screen's plugin layers. */
    void loadFixtureInstrument()
    {
        CorvantaClapPluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, clapFixture ("CorvantaTestSine").getFullPathName());
        ASSERT_FALSE (types.isEmpty());
        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        screen().pluginLayers->applyLoadedPluginInstance (std::move (instance), *types[0], *types[0], {});
        ASSERT_NE (screen().pluginLayers->pluginInstance, nullptr);
    }

    /** Polls the running scan (the helper is a real process) until it has ended. */
    void finishScan()
    {
        auto& scan = *screen().sandboxScan;
        for (int i = 0; i < 3000 && scan.isRunning(); ++i)
        {
            scan.pollSandboxScan();
            pump (10);
        }
        ASSERT_FALSE (scan.isRunning()) << "the scan of one test instrument ends";
    }
};
} // namespace

//==================================================================================================
// Where the groups are.

TEST_F (AutosamplerTours, TargetsFollowWhatTheScreenShows)
{
    openAutosampler (true, false);
    auto& a = screen();
    auto& rel = mc();

    // Values outside the tables give nothing.
    for (int target : { -1, 22, 1000 })
        EXPECT_TRUE (a.getOnboardingTourTargetBounds (target, rel).isEmpty()) << target;
    for (int step : { -1, 13 })
        EXPECT_TRUE (a.getEasyOnboardingTourTargetBounds (step, rel).isEmpty()) << step;

    // The workflow pair lives in the header, so the screen's own group is empty and the tours
    // fall back to the header buttons.
    EXPECT_TRUE (a.getOnboardingTourTargetBounds ((int) T::WorkflowMode, rel).isEmpty());

    // Step 0 of the inline tour is the whole screen, 2 px inside, in the window's coordinates.
    EXPECT_EQ (a.getEasyOnboardingTourTargetBounds (0, rel), inWindow (a).reduced (2));

    // A group is the union of its visible controls only.
    const auto start = a.getOnboardingTourTargetBounds ((int) T::Start, rel);
    EXPECT_EQ (start, inWindow (a.startButton));
    const auto sustain = a.getOnboardingTourTargetBounds ((int) T::Sustain, rel);
    EXPECT_EQ (sustain, inWindow (a.sustainLabel).getUnion (inWindow (a.sustainSlider)));
    a.sustainLabel.setVisible (false);
    EXPECT_EQ (a.getOnboardingTourTargetBounds ((int) T::Sustain, rel), inWindow (a.sustainSlider));
    a.sustainLabel.setVisible (true);

    // The layer-2 row counts only while "Second Layer" is ticked; the scan panel only while open.
    EXPECT_TRUE (a.getOnboardingTourTargetBounds ((int) T::Layer2Row, rel).isEmpty());
    a.secondLayerToggle.setToggleState (true, juce::dontSendNotification);
    a.secondLayerToggle.onClick();
    EXPECT_FALSE (a.getOnboardingTourTargetBounds ((int) T::Layer2Row, rel).isEmpty());
    a.setScanPanelExpanded (true);
    EXPECT_EQ (a.getOnboardingTourTargetBounds ((int) T::ScanAndPluginFolders, rel), rel.getLocalArea (&a, a.scanPanelBounds));
    a.setScanPanelExpanded (false);
    EXPECT_TRUE (a.getOnboardingTourTargetBounds ((int) T::ScanAndPluginFolders, rel).isEmpty());
    // The scan button keeps its own visible flag inside the closed panel but is not on screen.
    EXPECT_TRUE (a.scanPluginsButton.isVisible());
    EXPECT_FALSE (a.scanPluginsButton.isShowing());
    EXPECT_EQ (a.getEasyOnboardingTourTargetBounds (3, rel), inWindow (a.scanPanelToggleButton));

    // The hardware source has no plugin groups.
    a.selectSource (true);
    pump (50);
    for (auto t : { T::LoadAndShowUi, T::SecondLayerAndMix, T::Layer2Row, T::ScanAndPluginFolders })
        EXPECT_TRUE (a.getOnboardingTourTargetBounds ((int) t, rel).isEmpty()) << (int) t;
    EXPECT_EQ (a.getOnboardingTourTargetBounds ((int) T::DevicesOrPluginFilters, rel),
               inWindow (a.midiOutCombo).getUnion (inWindow (a.audioInputCombo)));
}

//==================================================================================================
// The Expert Autosampler tour.

TEST_F (AutosamplerTours, ExpertTourWalksTheGroupsOnScreenBySource)
{
    struct Case
    {
        const char* name;
        bool hardware, scanPanel, secondLayer;
        std::vector<T> absent; // besides the workflow pair, which the header carries
    };
    const Case cases[] = {
        { "plugin-panel-layer2", false, true, true, {} },
        { "plugin", false, false, false, { T::Layer2Row, T::ScanAndPluginFolders } },
        { "hardware", true, true, true, { T::LoadAndShowUi, T::SecondLayerAndMix, T::Layer2Row, T::ScanAndPluginFolders } },
    };
    for (const auto& c : cases)
    {
        openAutosampler (true, c.hardware);
        auto& a = screen();
        a.setScanPanelExpanded (c.scanPanel);
        a.secondLayerToggle.setToggleState (c.secondLayer, juce::dontSendNotification);
        a.secondLayerToggle.onClick();
        pump();

        mc().showTourForCurrentScreen();
        ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::ExpertAutosampler)) << c.name;
        const auto targets = tours().expertAutosamplerTourTargets;
        // Screen order, as the walkthrough's texts list the groups.
        std::vector<int> expected { -1 };
        for (const auto& s : appendAutosamplerTourSteps (c.hardware, [] (int) { return juce::Rectangle<int> (0, 0, 1, 1); }))
            if (s.target != (int) T::WorkflowMode && std::find (c.absent.begin(), c.absent.end(), (T) s.target) == c.absent.end())
                expected.push_back (s.target);
        EXPECT_EQ (targets, expected) << c.name;

        std::map<int, juce::String> titles;
        for (size_t i = 1; i < targets.size(); ++i)
            titles[targets[i]] = overlay().steps[i].title;
        EXPECT_EQ (titles[(int) T::DevicesOrPluginFilters], c.hardware ? "MIDI and audio devices" : "Format filters, scan, quarantine");
        EXPECT_EQ (titles[(int) T::MeteringOrCalibration], c.hardware ? "Input metering" : "Calibration");

        stepToDone (juce::String ("expert-autosampler-real-") + c.name, (int) targets.size(),
                    centred ([&] (int step) { return targets[(size_t) step] >= (c.hardware ? 7 : 9) ? -168 : 0; }), {},
                    [&] (int step) {
                        const auto* control = namedControl (targets[(size_t) step]);
                        return control != nullptr ? inWindow (*control) : juce::Rectangle<int>();
                    });
    }
}

//==================================================================================================
// The inline-Autosampler tour.

TEST_F (AutosamplerTours, InlineTourSwitchesToPluginScansOnceAndKeepsTheLoadedInstrument)
{
    clapFixture ("CorvantaTestSine").copyFileTo (pluginFolder.getChildFile ("CorvantaTestSine.clap"));
    openAutosampler (false, true);
    auto& a = screen();
    a.setScanPanelExpanded (false);
    ASSERT_TRUE (a.hardwareSource);

    mc().showTourForCurrentScreen();
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyAutosampler));
    const auto easyControls = [&] (int step) -> juce::Rectangle<int> {
        switch (step)
        {
            case 1: return inWindow (mc().easyButton);
            case 2: return inWindow (a.pluginSourceButton);
            case 3: return inWindow (a.scanPluginsButton);
            case 4: return inWindow (a.pluginChooser);
            case 5: return inWindow (a.loadPluginButton);
            case 6: return inWindow (a.nameEditor);
            case 7: return inWindow (a.noteSpacingCombo);
            case 8: return inWindow (a.middleCC4Button);
            case 9: return inWindow (a.sustainSlider);
            case 10: return inWindow (a.oneShotButton);
            case 11: return inWindow (a.noteRangeSlider);
            case 12: return inWindow (a.startButton);
            default: return {};
        }
    };
    const auto back = [&] {
        overlay().backButton.onClick();
        pump();
    };
    const auto next = [&] {
        overlay().nextButton.onClick();
        pump();
    };

    stepToDone ("inline-autosampler-real", 13, centred ([] (int) { return -50; }), [&] (int step) {
        EXPECT_EQ (a.easyTourPluginListUnlocked, step >= 4 && step <= 12) << step;
        if (step == 2)
        {
            EXPECT_FALSE (a.hardwareSource) << "step 2 clicks the plugin source";
            EXPECT_TRUE (a.pluginSourceButton.getToggleState() || ! a.hardwareSourceButton.getToggleState());
        }
        if (step == 3)
        {
            EXPECT_TRUE (a.scanPanelExpanded);
            EXPECT_EQ (a.scanPanelToggleButton.getButtonText(), pluginScanToggleText (true));
            // The helper may already have vetted the one file on a quiet machine.
            const bool listed = a.pluginCatalogue->knownPluginList.getNumTypes() > 0;
            EXPECT_TRUE (a.sandboxScan->isRunning() || listed) << "the tour's scan runs the helper over the test folder";
        }
        if (step == 4)
        {
            // While the scan still runs the choosers stay usable on steps 4 to 12, and the scan's
            // own buttons stay off.
            if (a.sandboxScan->isRunning())
            {
                EXPECT_TRUE (a.pluginChooser.isEnabled());
                EXPECT_TRUE (a.layer2Chooser.isEnabled());
                EXPECT_FALSE (a.scanPluginsButton.isEnabled());
                EXPECT_FALSE (a.retryQuarantinedButton.isEnabled());
            }
            finishScan();
            EXPECT_NE (a.pluginCatalogue->knownPluginList.getTypeForFile (pluginFolder.getChildFile ("CorvantaTestSine.clap").getFullPathName()),
                       nullptr)
                << "the scan listed the test instrument";
        }
        if (step == 5)
        {
            // Loaded on step 5, the instrument survives Back to the scan step: that visit only
            // opens the panel, since a scan would unload both layers first.
            loadFixtureInstrument();
            back();
            back();
            ASSERT_EQ (overlay().currentStep, 3);
            EXPECT_FALSE (a.easyTourPluginListUnlocked) << "step 3 locks the choosers again";
            EXPECT_FALSE (a.sandboxScan->isRunning()) << "no second scan";
            EXPECT_NE (a.pluginLayers->pluginInstance, nullptr) << "the loaded instrument stays";
            next();
            next();
            ASSERT_EQ (overlay().currentStep, 5);
        }
    }, easyControls);
    EXPECT_FALSE (a.easyTourPluginListUnlocked) << "the exit locks the choosers";
    EXPECT_NE (a.pluginLayers->pluginInstance, nullptr);
    EXPECT_FALSE (tours().easyPostHandoffTourPending) << "started from ?, so nothing follows";
}

TEST_F (AutosamplerTours, OpenScanPanelAndScanFromHardware)
{
    openAutosampler (false, true);
    auto& a = screen();
    a.setScanPanelExpanded (false);
    a.openScanPanelAndScan();
    EXPECT_TRUE (a.scanPanelExpanded);
    EXPECT_EQ (a.scanPanelToggleButton.getButtonText(), pluginScanToggleText (true));
    EXPECT_FALSE (a.sandboxScan->isRunning()) << "an empty folder ends the scan at once";
    EXPECT_EQ (a.statusLabel.getText(), "Plugin scan skipped: no new or updated candidates.");
    pump (50);
    EXPECT_FALSE (a.hardwareSource) << "the source switches as a click would, one turn later";
    EXPECT_FALSE (a.getEasyOnboardingTourTargetBounds (3, mc()).isEmpty());
}

//==================================================================================================
// The first run, from the landing tour to the post-hand-off tour, with a real job.

TEST_F (AutosamplerTours, FirstRunChainRunsARealJobIntoThePostHandoffTour)
{
    settings().removeValue ("firstRunGuidedToursNeverAutoShow");
    settings().saveIfNeeded();
    auto& t = tours();
    t.initialisePendingFlags();

    t.maybeAutoStartEasyOnboarding();
    ASSERT_TRUE (t.isTourOnScreen (OnboardingTour::Landing));
    EXPECT_EQ (overlay().stepCounterLabel.getText(), "1 / 6");
    for (int i = 0; i < 6; ++i)
        overlay().nextButton.onClick();
    ASSERT_FALSE (overlay().isVisible());
    ASSERT_TRUE (t.easyOnboardingChainArmed);

    // Opening the Autosampler from the header starts the inline tour by itself.
    mc().onNewAutosampleClicked();
    for (int i = 0; i < 50 && ! t.isTourOnScreen (OnboardingTour::EasyAutosampler); ++i)
        pump (20);
    ASSERT_TRUE (t.isTourOnScreen (OnboardingTour::EasyAutosampler)) << "the layout of the opened Autosampler makes the next attempt";
    EXPECT_TRUE (t.easyOnboardingAutoStarted);
    EXPECT_EQ (overlay().stepCounterLabel.getText(), "1 / 13");

    // A short job on the test instrument: Start ends the tour and arms the post-hand-off tour.
    auto& a = screen();
    loadFixtureInstrument();
    a.noteRangeSlider.setMinAndMaxValues (60.0, 64.0, juce::sendNotificationSync);
    a.noteSpacingCombo.setSelectedId (4, juce::sendNotificationSync);
    a.sustainSlider.setValue (1.0, juce::sendNotificationSync);
    a.setLoopMode (true);
    ASSERT_TRUE (a.startButton.isEnabled());
    a.onStartClicked();
    ASSERT_TRUE (a.offlineJobRunning.load()) << a.statusLabel.getText();
    EXPECT_FALSE (overlay().isVisible()) << "starting the job ends the inline tour";
    EXPECT_TRUE (t.easyPostHandoffTourPending);

    // The hand-over imports the looped samples; 280 ms after it the loop variant appears.
    for (int i = 0; i < 3000 && ! t.isTourOnScreen (OnboardingTour::EasyPostHandoffEditor); ++i)
        pump (20);
    ASSERT_TRUE (t.isTourOnScreen (OnboardingTour::EasyPostHandoffEditor)) << a.statusLabel.getText();
    EXPECT_FALSE (mc().autosamplerShown.load()) << "the editor shows the handed-over samples";
    EXPECT_TRUE (t.easyPostHandoffTourLooped);
    expectCardAtPartPlaceOrClear ((900 - overlay().cardBounds.getHeight()) / 2 - 115);
    const auto image = mc().createComponentSnapshot (mc().getLocalBounds());
    corvanta::test::expectSpotlightProbe (image, overlay(), "post-hand-off after a real job");
    corvanta::test::writeTourSnapshot (image, "first-run-post-handoff-1400x900");

    overlay().skipButton.onClick();
    EXPECT_EQ (storedValue ("easyPostHandoffEditorGuidanceDismissedVersion"), "6");
}
