// The guided tours in a real main window: each tour stepped to its end with one probed snapshot
// per step, the automatic first run, the exits and what they store, and the fallbacks when a
// tour's targets are missing.

#include "TourTestSupport.h"

#include "import/AutosampleTestNotes.h"

#include <cmath>

namespace
{
/** An Autosampler whose groups are real controls laid out in rows: the tours' targets exist. */
struct LaidOutAutosampler : AutosamplerComponent
{
    LaidOutAutosampler()
    {
        for (int i = 0; i < 22; ++i)
        {
            auto* b = groups.add (new juce::TextButton ("Group " + juce::String (i)));
            addAndMakeVisible (b);
        }
        for (int i = 0; i < 13; ++i)
        {
            auto* b = easy.add (new juce::TextButton ("Easy " + juce::String (i)));
            addAndMakeVisible (b);
        }
    }
    void resized() override
    {
        for (int i = 0; i < groups.size(); ++i)
            groups[i]->setBounds (20 + (i % 4) * 300, 20 + (i / 4) * 70, 280, 50);
        for (int i = 0; i < easy.size(); ++i)
            easy[i]->setBounds (40 + (i % 3) * 380, 60 + (i / 3) * 90, 200, 40);
        for (auto* b : easy)
            b->setVisible (false);
    }
    juce::Rectangle<int> getOnboardingTourTargetBounds (int target, juce::Component& rel) const override
    {
        if (target < 0 || target >= groups.size() || hiddenTargets.count (target) > 0)
            return {};
        return uniteVisibleTourBounds (rel, { groups[target] });
    }
    juce::Rectangle<int> getEasyOnboardingTourTargetBounds (int step, juce::Component& rel) const override
    {
        if (step == 0)
            return rel.getLocalArea (this, getLocalBounds().reduced (2));
        if (step < 1 || step > 12)
            return {};
        return rel.getLocalArea (this, easy[step]->getBounds());
    }
    void clickPluginSourceForTour() override
    {
        ++pluginSourceClicks;
        sourceIsHardwareMode = false;
    }
    void scanForNewPluginsForTour() override { ++pluginScanRequests; }

    juce::OwnedArray<juce::TextButton> groups, easy;
    std::set<int> hiddenTargets;
    int pluginSourceClicks = 0, pluginScanRequests = 0;
};

/** An Autosampler that reports none of its groups, as one laid out at zero size would. */
struct AutosamplerWithoutTargets : AutosamplerComponent
{
    juce::Rectangle<int> getOnboardingTourTargetBounds (int, juce::Component&) const override { return {}; }
    juce::Rectangle<int> getEasyOnboardingTourTargetBounds (int, juce::Component&) const override { return {}; }
};
/** A click as the windowing system delivers it, posted to the message loop: pressed and released
    at `where` (in the main window's coordinates) on the window's peer, which finds the component
    under the point itself (an overlay's spotlight lets it through to the control below). */
void postWindowClick (MainComponent& mc, juce::Point<int> where)
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (&mc), where, delivered] {
        *delivered = true;
        if (safe != nullptr)
            corvanta::test::clickThroughPeer (*safe, where);
    });
    EXPECT_TRUE (corvanta::test::pumpUntilTrue ([delivered] { return *delivered; }, 500)) << "the click was never delivered";
    pump();
}

/** Holds the autosample hand-over's analysis until released (at most 10 s). */
struct HeldHandOver
{
    std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>> (false);
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>> (false);

    void start (MainComponent& mc, std::initializer_list<int> roots)
    {
        mc.autosampleImportWorkerCount = 2;
        mc.importAnalysisProbe = [e = entered, o = open] (const SampleModel&) {
            *e = true;
            for (int i = 0; i < 1000 && ! *o; ++i)
                juce::Thread::sleep (10);
        };
        mc.handleAutosamplerSamplesReady (corvanta::test::autosampledNotes (roots, 2.0), false, "helix");
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([this] { return entered->load(); }, 1000));
    }

    /** Lets the analysis go and waits until the notes are in the editor with their cards. */
    void land (MainComponent& mc, size_t count)
    {
        *open = true;
        mc.importAnalysisProbe = nullptr;
        ASSERT_TRUE (corvanta::test::pumpUntilTrue (
            [&] { return mc.samples.size() == count && mc.cards.size() == count && ! mc.isBusy(); }, 1500));
        pump (60);
    }
};
} // namespace

//==================================================================================================
// A tour belongs to its screen.

TEST_F (Tours, TheStartScreenTourEndsWhenTheEditorFillsAndItsSpotlightAsksFirst)
{
    // Automatic tours on, as on a first run (the pending starts were settled at construction).
    settings().removeValue ("firstRunGuidedToursNeverAutoShow");
    auto& m = mc();
    postWindowClick (m, m.tourHelpButton.getBounds().getCentre());
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::Landing));
    overlay().goToStep (2);
    pump();
    EXPECT_EQ (overlay().stepTitleLabel.getText(), "Or: record a new multisample");

    // The first notes come in under the tour: it stays while they load, then ends with its screen.
    HeldHandOver handOver;
    handOver.start (m, { 60, 64, 67 });
    EXPECT_TRUE (tours().isTourOnScreen (OnboardingTour::Landing)) << "the start screen waiting for its samples keeps its tour";
    handOver.land (m, 3);
    EXPECT_FALSE (overlay().isVisible()) << "the start screen's tour stayed over the filled editor";
    EXPECT_EQ (tours().currentOnboardingTour, OnboardingTour::None);

    // Wherever it may still stand over the editor, what its spotlight lets through asks first:
    // New Autosample clicked through the lit header button.
    tours().showLandingOnboardingTour();
    overlay().goToStep (2);
    pump();
    const auto lit = overlay().primarySpotlight;
    ASSERT_TRUE (lit.contains (m.newAutosampleButton.getBounds().getCentre())) << lit.toString();
    postWindowClick (m, m.newAutosampleButton.getBounds().getCentre());
    auto* asked = corvanta::test::findVisibleAlert ("Start a new autosample?");
    ASSERT_NE (asked, nullptr) << "the spotlight's click cleared the editor without a question";
    EXPECT_EQ (m.samples.size(), 3u);
    EXPECT_FALSE (m.autosamplerShown);
    asked->triggerButtonClick ("Cancel");
    pump (60);
    EXPECT_EQ (m.samples.size(), 3u) << "Cancel keeps every note";
    EXPECT_EQ (m.cards.size(), 3u);
    EXPECT_FALSE (m.autosamplerShown);
}

TEST_F (Tours, TheInlineTourWaitsForNotesOnTheirWayBeforeItOpensTheAutosampler)
{
    // The inline tour's second step clears an empty editor and opens the Autosampler. An editor
    // that only waits for handed-over notes is not empty: the step waits for them and leaves them
    // in, and a later run's notes come in after them.
    auto& m = mc();
    std::vector<int> landed; // the count of each hand-over, in the order they finish
    m.autosampleSeam.schedulePostHandoffTour = [&landed] (bool, int newCount) { landed.push_back (newCount); };
    HeldHandOver first;
    first.start (m, { 60, 64, 67 });
    tours().showEasyOnboardingTour (false, false);
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyAutosampler));
    overlay().nextButton.onClick();
    pump();
    EXPECT_FALSE (m.autosamplerShown) << "the tour opened the Autosampler over notes still on their way";
    EXPECT_TRUE (m.autosampleImportHoldsEditor) << "the tour's step ended the hand-over";

    // A second run's notes, as the Autosampler hands them over, wait behind the first.
    m.handleAutosamplerSamplesReady (corvanta::test::autosampledNotes ({ 72, 76 }, 2.0), false, "helix");
    first.land (m, 5);
    EXPECT_EQ (landed, (std::vector<int> { 3, 2 })) << "the first run's notes land first";
    EXPECT_FALSE (m.autosamplerShown) << "the tour left the filled editor as it was";
}

TEST_F (Tours, HelpOpensTheTourOfTheScreenShown)
{
    auto& m = mc();
    // While the first notes are loading the start screen is gone and no tour explains the wait.
    HeldHandOver handOver;
    handOver.start (m, { 60, 64 });
    postWindowClick (m, m.tourHelpButton.getBounds().getCentre());
    EXPECT_TRUE (tours().onboardingOverlay == nullptr || ! overlay().isVisible()) << "the start screen's tour opened over the loading editor";
    handOver.land (m, 2);

    postWindowClick (m, m.tourHelpButton.getBounds().getCentre());
    EXPECT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyEditor));
    overlay().skipButton.onClick();

    // The Autosampler's tour ends when its screen goes back to the editor.
    m.openAutosampler();
    postWindowClick (m, m.tourHelpButton.getBounds().getCentre());
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyAutosampler));
    m.closeAutosampler();
    EXPECT_FALSE (overlay().isVisible()) << "the Autosampler's tour stayed over the editor";
}

//==================================================================================================
// The start screen.

TEST_F (Tours, LandingTourWalksTheStartScreenDockedAtTheBottom)
{
    mc().showTourForCurrentScreen();
    ASSERT_EQ (tours().currentOnboardingTour, OnboardingTour::Landing);
    EXPECT_TRUE (overlay().primarySpotlight.isEmpty()) << "step 0 dims the whole window";
    stepToDone ("landing", 6, docked(), [&] (int step) {
        if (step == 1)
            EXPECT_EQ (overlay().primarySpotlight, mc().newUploadCardArea.expanded (8));
        if (step == 3)
            EXPECT_EQ (overlay().primarySpotlight, mc().startDropArea.expanded (8));
        if (step == 4)
            EXPECT_EQ (overlay().primarySpotlight, mc().tourHelpButton.getBounds().expanded (8));
    });
    EXPECT_FALSE (tours().easyOnboardingChainArmed) << "automatic tours are off in this settings file";
}

TEST_F (Tours, ALandingStepWhoseTargetIsHiddenIsPassedOverBothWays)
{
    // The "?" button hidden: the step that names it has nothing to show.
    mc().tourHelpButton.setVisible (false);
    mc().showTourForCurrentScreen();
    ASSERT_EQ (tours().currentOnboardingTour, OnboardingTour::Landing);
    auto& o = overlay();
    for (int step = 0; step < 3; ++step)
        o.nextButton.onClick();
    pump();
    ASSERT_EQ (o.currentStep, 3);
    o.nextButton.onClick();
    pump();
    EXPECT_EQ (o.currentStep, 5) << "Next passes over the step whose target is hidden";
    EXPECT_EQ (o.stepTitleLabel.getText(), o.steps[5].title);
    const auto image = mc().createComponentSnapshot (mc().getLocalBounds());
    corvanta::test::expectSpotlightProbe (image, o, "after the hidden step");
    corvanta::test::writeTourSnapshot (image, "landing-hidden-help-passed-over-1400x900");
    o.backButton.onClick();
    pump();
    EXPECT_EQ (o.currentStep, 3) << "Back passes over it too";
    EXPECT_FALSE (o.primarySpotlight.isEmpty());

    // Shown again, the button's step is back in the tour.
    mc().tourHelpButton.setVisible (true);
    o.nextButton.onClick();
    pump();
    EXPECT_EQ (o.currentStep, 4);
    EXPECT_EQ (o.primarySpotlight, mc().tourHelpButton.getBounds().expanded (8));
}

TEST_F (Tours, LandingSpotlightsFallBackToTheHeaderButtonsWithoutCards)
{
    mc().showTourForCurrentScreen();
    mc().newUploadCardArea = {};
    mc().newAutosampleCardArea = {};
    mc().startDropArea = {};
    auto& t = tours();
    const auto upload = t.getTourTargetBounds (&mc().newUploadButton);
    const auto autosample = t.getTourTargetBounds (&mc().newAutosampleButton);
    EXPECT_EQ (t.getLandingTourSpotlight (1), upload);
    EXPECT_EQ (t.getLandingTourSpotlight (2), autosample);
    EXPECT_EQ (t.getLandingTourSpotlight (3), upload.getUnion (autosample));
    EXPECT_TRUE (t.getLandingTourSpotlight (0).isEmpty());
    EXPECT_TRUE (t.getLandingTourSpotlight (6).isEmpty());
    mc().newUploadButton.setVisible (false);
    EXPECT_TRUE (t.getLandingTourSpotlight (1).isEmpty()) << "a hidden button stands in for nothing";
}

TEST_F (Tours, FirstRunChainsLandingInlineAutosamplerAndPostHandoffTours)
{
    settings().removeValue ("firstRunGuidedToursNeverAutoShow");
    settings().saveIfNeeded();
    tours().initialisePendingFlags();
    auto& t = tours();

    // The landing tour starts by itself on the laid-out start screen.
    t.maybeAutoStartEasyOnboarding();
    ASSERT_TRUE (t.isTourOnScreen (OnboardingTour::Landing));
    EXPECT_FALSE (t.landingOnboardingPending);
    EXPECT_EQ (overlay().stepCounterLabel.getText(), "1 / 6");
    overlay().goToStep (5);
    overlay().nextButton.onClick();
    EXPECT_TRUE (t.easyOnboardingChainArmed);

    // Opening the Autosampler with no samples starts the inline tour on the next attempt.
    mc().autosamplerShown = true;
    mc().autosampler->setVisible (true);
    mc().resized();
    t.maybeAutoStartEasyOnboarding();
    ASSERT_TRUE (t.isTourOnScreen (OnboardingTour::EasyAutosampler));
    EXPECT_TRUE (t.easyOnboardingAutoStarted);
    EXPECT_FALSE (t.easyOnboardingPending || t.easyOnboardingChainArmed);

    // Starting a job ends it as completed and arms the post-hand-off tour.
    mc().autosampler->onAutosamplingStarted();
    EXPECT_FALSE (overlay().isVisible());
    EXPECT_TRUE (t.easyPostHandoffTourPending);

    // The hand-over: mostly looped samples, the Autosampler closed; a little later the loop
    // variant. (How much later is not checked: a JUCE timer counts time from before it was
    // started when its thread was asleep, so a short delay can run early on a busy machine.)
    loadEditor (3, 3, false);
    mc().closeAutosampler();
    t.scheduleEasyPostHandoffCheck (true, 3);
    EXPECT_TRUE (t.easyPostHandoffTourLooped);
    EXPECT_FALSE (overlay().isVisible()) << "not in the hand-over's own turn";
    for (int i = 0; i < 500 && ! overlay().isVisible(); ++i)
        pump (20);
    ASSERT_TRUE (t.isTourOnScreen (OnboardingTour::EasyPostHandoffEditor));
    expectCardAtPartPlaceOrClear ((900 - overlay().cardBounds.getHeight()) / 2 - 115);
    overlay().skipButton.onClick();
    EXPECT_EQ (storedValue ("easyPostHandoffEditorGuidanceDismissedVersion"), "6");
    EXPECT_FALSE (t.isEasyPostHandoffGuidancePending());
}

TEST_F (Tours, ATourCardStaysWhereItFirstShowsUntilTheUserMovesOn)
{
    // The first run as a user clicks through it: Done on the landing tour, then the start
    // screen's New autosample card. The inline tour's first card is clicked where it is seen, so
    // once it has shown it must not move by itself (a click aimed at it would land beside it).
    settings().removeValue ("firstRunGuidedToursNeverAutoShow");
    settings().saveIfNeeded();
    tours().initialisePendingFlags();
    tours().maybeAutoStartEasyOnboarding();
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::Landing));
    overlay().goToStep (5);
    overlay().nextButton.onClick();

    struct Mover : juce::ComponentListener
    {
        std::vector<juce::Rectangle<int>> places;
        void componentMovedOrResized (juce::Component& c, bool, bool) override { places.push_back (c.getBounds()); }
    } mover;
    overlay().nextButton.addComponentListener (&mover);
    mc().onNewAutosampleClicked();
    for (int pass = 0; pass < 5000 && ! tours().isTourOnScreen (OnboardingTour::EasyAutosampler); ++pass)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyAutosampler));
    const auto shown = overlay().nextButton.getBounds();
    const auto movesBefore = mover.places.size();
    pump (500);
    overlay().nextButton.removeComponentListener (&mover);
    EXPECT_EQ (overlay().stepCounterLabel.getText(), "1 / 13");
    EXPECT_EQ (overlay().nextButton.getBounds(), shown);
    for (size_t i = movesBefore; i < mover.places.size(); ++i)
        ADD_FAILURE() << "moved to " << mover.places[i].toString() << " after it showed at " << shown.toString();
}

TEST_F (Tours, ExitsStoreWhatTheyShould)
{
    // Skip with the toggle ticked turns automatic tours off in the saved file.
    settings().removeValue ("firstRunGuidedToursNeverAutoShow");
    settings().saveIfNeeded();
    mc().showTourForCurrentScreen();
    overlay().dontShowAgainToggle.setToggleState (true, juce::dontSendNotification);
    overlay().skipButton.onClick();
    EXPECT_EQ (storedValue ("firstRunGuidedToursNeverAutoShow"), "1");
    EXPECT_FALSE (tours().easyOnboardingChainArmed) << "nothing is chained once automatic tours are off";

    // Skip without the toggle arms the chain exactly like Done.
    settings().removeValue ("firstRunGuidedToursNeverAutoShow");
    mc().showTourForCurrentScreen();
    overlay().skipButton.onClick();
    EXPECT_TRUE (tours().easyOnboardingChainArmed);

    // A drop ends the landing tour and disarms the chain.
    mc().showTourForCurrentScreen();
    tours().handleFilesDropped();
    EXPECT_FALSE (overlay().isVisible());
    EXPECT_FALSE (tours().easyOnboardingChainArmed);

    // With automatic tours off, New Autosample ends a landing tour started from "?".
    settings().setValue ("firstRunGuidedToursNeverAutoShow", true);
    mc().showTourForCurrentScreen();
    EXPECT_FALSE (tours().handleNewAutosampleClicked());
    EXPECT_FALSE (overlay().isVisible());
}

TEST_F (Tours, NewAutosampleDuringTheLandingTourStartsTheInlineTourInPlace)
{
    settings().removeValue ("firstRunGuidedToursNeverAutoShow");
    mc().showTourForCurrentScreen();
    EXPECT_TRUE (tours().handleNewAutosampleClicked());
    EXPECT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyAutosampler));
    EXPECT_TRUE (tours().easyOnboardingAutoStarted);
    EXPECT_TRUE (tours().easyOnboardingOpenedAutosampler);
    EXPECT_TRUE (mc().autosamplerShown);
}

//==================================================================================================
// The Autosampler tours.

TEST_F (Tours, InlineAutosamplerTourSwitchesTheSourceScansOnceAndUnlocksTheChoosers)
{
    auto fake = std::make_unique<LaidOutAutosampler>();
    auto* a = fake.get();
    mc().removeChildComponent (mc().autosampler.get());
    mc().autosampler = std::move (fake);
    mc().addChildComponent (*a);
    a->sourceIsHardwareMode = true;
    mc().autosamplerShown = true;
    a->setVisible (true);
    mc().resized();

    mc().showTourForCurrentScreen();
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyAutosampler));
    EXPECT_FALSE (tours().easyOnboardingAutoStarted);
    stepToDone ("inline-autosampler", 13, centred ([] (int) { return -50; }), [&] (int step) {
        EXPECT_EQ (a->easyTourPluginListUnlocked, step >= 4 && step <= 12) << step;
        if (step == 2)
        {
            EXPECT_EQ (a->pluginSourceClicks, 1);
            overlay().backButton.onClick();
            pump();
            overlay().nextButton.onClick();
            pump();
            EXPECT_EQ (a->pluginSourceClicks, 1) << "the source is Plugin already";
        }
        if (step == 3)
        {
            EXPECT_TRUE (a->pluginScanPanelOpen);
            EXPECT_EQ (a->pluginScanRequests, 1);
        }
        if (step == 4)
        {
            overlay().backButton.onClick();
            pump();
            EXPECT_FALSE (a->easyTourPluginListUnlocked);
            EXPECT_EQ (a->pluginScanRequests, 1) << "one scan per run: a second would unload the instrument";
            overlay().nextButton.onClick();
            pump();
        }
    });
    EXPECT_FALSE (a->easyTourPluginListUnlocked);
    EXPECT_FALSE (tours().easyPostHandoffTourPending) << "started from ?, so nothing follows";
}

TEST_F (Tours, ExpertAutosamplerTourListsTheGroupsOnScreen)
{
    struct Case
    {
        bool hardware;
        std::set<int> hidden;
        int firstRaisedTarget;
    };
    const Case cases[] = {
        { false, {}, 9 },
        { true, { 4, 5, 6, 8 }, 7 },
    };
    for (const auto& c : cases)
    {
        auto fake = std::make_unique<LaidOutAutosampler>();
        auto* a = fake.get();
        mc().removeChildComponent (mc().autosampler.get());
        mc().autosampler = std::move (fake);
        mc().addChildComponent (*a);
        a->sourceIsHardwareMode = c.hardware;
        a->hiddenTargets = c.hidden;
        a->easyWorkflow = false;
        mc().autosamplerShown = true;
        a->setVisible (true);
        mc().resized();

        mc().showTourForCurrentScreen();
        ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::ExpertAutosampler));
        const int steps = 1 + 22 - (int) c.hidden.size();
        const auto targets = tours().expertAutosamplerTourTargets;
        ASSERT_EQ ((int) targets.size(), steps);
        if (c.hardware)
            EXPECT_EQ (overlay().steps[3].title, "MIDI and audio devices");
        else
            EXPECT_EQ (overlay().steps[3].title, "Format filters, scan, quarantine");
        stepToDone (c.hardware ? "expert-autosampler-hardware" : "expert-autosampler-plugin", steps,
                    centred ([&] (int step) { return targets[(size_t) step] >= c.firstRaisedTarget ? -168 : 0; }));
    }
}

TEST_F (Tours, AutosamplerToursFallBackWhenTheirTargetsAreMissing)
{
    // An Autosampler that reports no groups: the Expert tour is its intro alone and the inline
    // tour spotlights the header.
    auto empty = std::make_unique<AutosamplerWithoutTargets>();
    auto* a = empty.get();
    mc().removeChildComponent (mc().autosampler.get());
    mc().autosampler = std::move (empty);
    mc().addChildComponent (*a);
    mc().autosamplerShown = true;
    mc().autosampler->setVisible (true);
    mc().autosampler->easyWorkflow = false;
    mc().resized();
    mc().showTourForCurrentScreen();
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::ExpertAutosampler));
    stepToDone ("expert-autosampler-no-groups", 1, centred ([] (int) { return 0; }));

    mc().autosampler->easyWorkflow = true;
    mc().showTourForCurrentScreen();
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyAutosampler));
    auto& t = tours();
    EXPECT_EQ (t.getEasyOnboardingTourSpotlight (1), t.getTourTargetBounds (&mc().easyButton).getUnion (t.getTourTargetBounds (&mc().expertButton)));
    EXPECT_TRUE (t.getEasyOnboardingTourSpotlight (5).isEmpty());
    // The Autosampler hidden under the tour: the header's New Autosample button.
    mc().autosampler->setVisible (false);
    EXPECT_EQ (t.getEasyOnboardingTourSpotlight (5), t.getTourTargetBounds (&mc().newAutosampleButton));
    EXPECT_TRUE (t.getEasyOnboardingTourSpotlight (13).isEmpty());
    stepToDone ("inline-autosampler-hidden", 13, centred ([] (int) { return -50; }));
}

//==================================================================================================
// The editor tours.

TEST_F (Tours, EasyEditorTourVariantsByMaterial)
{
    struct Case { int looped; int steps; const char* step7; };
    const Case cases[] = { { 3, 11, "Loop handles on the card" }, { 2, 10, "Trim on the card" } };
    for (const auto& c : cases)
    {
        loadEditor (5, c.looped, false);
        mc().showTourForCurrentScreen();
        ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyEditor));
        EXPECT_EQ (overlay().getNumSteps(), c.steps);
        EXPECT_EQ (overlay().steps[7].title, c.step7);
        EXPECT_EQ (tours().editorTourKeyboardStep, c.steps - 1);
        const int k = tours().editorTourKeyboardStep;
        stepToDone (juce::String ("easy-editor-") + (c.looped >= 3 ? "looped" : "one-shot"), c.steps, dockedWithKeyboard (k),
                    [&] (int step) {
                        if (step == k)
                            EXPECT_TRUE (tours().easyEditorTourKeyboardOpened);
                    });
        EXPECT_FALSE (tours().easyEditorTourKeyboardOpened);
        EXPECT_EQ (mc().screenKeyboardCallOut.getComponent(), nullptr) << "the exit closes the keyboard";
        pump (50);
    }
}

TEST_F (Tours, EditorTourKeyboardClosesWhenGoingBack)
{
    loadEditor (3, 3, false);
    mc().showTourForCurrentScreen();
    const int k = tours().editorTourKeyboardStep;
    overlay().goToStep (k);
    pump (50);
    EXPECT_TRUE (tours().easyEditorTourKeyboardOpened);
    overlay().backButton.onClick();
    pump (50);
    EXPECT_FALSE (tours().easyEditorTourKeyboardOpened);
    expectCardAtPartPlaceOrClear (900 - 24 - overlay().cardBounds.getHeight(), "docked again");
    overlay().skipButton.onClick();
}

TEST_F (Tours, ExpertEditorTabbedTourSwitchesTabsAndRestoresThem)
{
    struct Case { int looped, steps; };
    for (const auto& c : { Case { 3, 18 }, Case { 0, 17 } })
    {
        loadEditor (5, c.looped, true, 2);
        mc().expertHeaderTabIndex = 2;
        mc().expertHeaderTabs.setCurrentTabIndex (2, false);
        mc().showTourForCurrentScreen();
        ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::ExpertEditor));
        EXPECT_EQ (overlay().getNumSteps(), c.steps);
        const int k = tours().editorTourKeyboardStep;
        const int findLoop = tours().editorTourFindLoopStep;
        EXPECT_EQ (findLoop, c.looped >= 3 ? 15 : -1);
        stepToDone (juce::String ("expert-editor-tabbed-") + (c.looped >= 3 ? "looped" : "one-shot"), c.steps, dockedWithKeyboard (k),
                    [&] (int step) {
                        const int expectedTab = step <= 1 ? 2 : step <= 4 ? 0 : step <= 7 ? 1 : step == 8 ? 2 : 0;
                        EXPECT_EQ (mc().expertHeaderTabIndex, expectedTab) << "step " << step;
                        if (step >= 2 && step <= 8)
                            EXPECT_FALSE (overlay().secondarySpotlight.isEmpty()) << "the tab is the second spotlight, step " << step;
                        EXPECT_EQ (mc().trimPanelExpanded, step == 13 || step == 14) << "trim panels open on the trim steps only, step " << step;
                        if (step == findLoop)
                            EXPECT_EQ (overlay().secondarySpotlight,
                                       tours().getTourTargetBounds (mc().expertHeaderTabs.getTabButton (1)).expanded (8));
                    });
        EXPECT_EQ (mc().expertHeaderTabIndex, 2) << "Done brings back the tab shown before";
    }

    // Skip on a tab step restores the tab too.
    mc().showTourForCurrentScreen();
    overlay().goToStep (5);
    EXPECT_EQ (mc().expertHeaderTabIndex, 1);
    overlay().skipButton.onClick();
    EXPECT_EQ (mc().expertHeaderTabIndex, 2);
}

TEST_F (Tours, ExpertEditorClassicTourHasEightStepsAndNoTabs)
{
    loadEditor (3, 3, true, 1);
    const int tab = mc().expertHeaderTabIndex;
    mc().showTourForCurrentScreen();
    ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::ExpertEditor));
    // The design shows one column at a time: the Live Play step shows Live Play, the Loop Find
    // step Loop Detection; the tour's end puts back the column the user had.
    stepToDone ("expert-editor-classic", 8, dockedWithKeyboard (7), [&] (int step) {
        EXPECT_TRUE (overlay().secondarySpotlight.isEmpty());
        if (step == 3 || step == 4)
            EXPECT_EQ (mc().livePlayPaneShown, step == 3) << step;
    });
    EXPECT_EQ (mc().expertHeaderTabIndex, tab);
}

TEST_F (Tours, PostHandoffTourBothVariants)
{
    struct Case { int looped; bool loopVariant; };
    for (const auto& c : { Case { 3, true }, Case { 0, false } })
    {
        settings().removeValue ("easyPostHandoffEditorGuidanceDismissedVersion");
        loadEditor (3, c.looped, false);
        tours().easyPostHandoffTourLooped = c.loopVariant;
        tours().easyPostHandoffTourPending = true;
        tours().maybeShowEasyPostHandoffEditorOnboarding();
        ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::EasyPostHandoffEditor));
        const bool looped = c.loopVariant;
        stepToDone (juce::String ("post-handoff-") + (looped ? "loop" : "one-shot"), 8, [looped] (int step, int h) {
            if (looped && step == 5)
                return 900 - 24 - h;
            return (900 - h) / 2 + (! looped ? 0 : step <= 3 ? -115 : -92);
        });
        EXPECT_EQ (storedValue ("easyPostHandoffEditorGuidanceDismissedVersion"), "6");
    }

    // Done: never offered again; Expert mode drops the pending check.
    tours().easyPostHandoffTourPending = true;
    tours().maybeShowEasyPostHandoffEditorOnboarding();
    EXPECT_FALSE (overlay().isVisible());
    EXPECT_FALSE (tours().easyPostHandoffTourPending);
}

TEST_F (Tours, ChooseTourCardIndexAvoidsTheTourCard)
{
    loadEditor (4, 4, false);
    auto& t = tours();
    auto& m = mc();
    EXPECT_EQ (t.chooseTourCardIndex(), 0) << "no overlay yet: the focused card";
    m.showTourForCurrentScreen();
    auto& o = overlay();

    struct Case
    {
        const char* name;
        int focused;
        std::vector<juce::Rectangle<int>> cards; // in the cards container
        juce::Rectangle<int> tourCard;          // in the main window
        int expected;
    };
    const int top = m.cardsViewport.getY();
    const auto at = [&] (int y, int h) { return juce::Rectangle<int> (0, y, 400, h); };
    const auto tourCardAt = [&] (int y, int h) { return juce::Rectangle<int> (0, top + y, 1400, h); };
    const Case cases[] = {
        { "focused card clear of the tour card", 2, { at (0, 100), at (100, 100), at (200, 100), at (300, 100) }, tourCardAt (0, 50), 2 },
        { "focused card covered: first clear card", 0, { at (0, 100), at (100, 100), at (200, 100), at (300, 100) }, tourCardAt (0, 150), 2 },
        { "out-of-range focus is clamped", 9, { at (0, 100), at (100, 100), at (200, 100), at (300, 100) }, tourCardAt (350, 40), 0 },
        { "all covered: least overlap", 0, { at (0, 100), at (100, 100), at (200, 100), at (300, 100) }, tourCardAt (50, 290), 3 },
        { "all covered, equal overlap: the higher card", 1, { at (0, 100), at (100, 100), at (200, 100), at (300, 100) }, tourCardAt (30, 340), 0 },
    };
    for (const auto& c : cases)
    {
        m.selectedSampleIndex = c.focused;
        for (size_t i = 0; i < c.cards.size(); ++i)
            m.cards[i]->setBounds (c.cards[i]);
        m.cardsViewport.setViewPosition (0, 0);
        o.cardBounds = c.tourCard;
        EXPECT_EQ (t.chooseTourCardIndex(), c.expected) << c.name;
    }
    o.skipButton.onClick();
    m.cards.clear();
    EXPECT_EQ (t.chooseTourCardIndex(), -1);
}
