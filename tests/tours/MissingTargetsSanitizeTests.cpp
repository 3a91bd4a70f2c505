// Every tour stepped to its end over a window that has none of the tours' targets: no
// Autosampler, no cards, the keyboard button and the tab bar hidden, no settings file. The
// spotlights fall back (header buttons, header strip, viewport, or none) and nothing is read out
// of range. Runs under the sanitizers too.

#include "common/TestSupport.h"
#include "tours/GuidedTours.h"

#include <gtest/gtest.h>

namespace
{
// A TourHost in which lookups of targets mostly come back null, empty or hidden, while a few
// header buttons and the viewport have real bounds for the tours to fall back on. Calls that would
// change the app are either ignored or recorded in the public fields at the end, which the tests
// read and also set between tours. `root` is declared before the other components, so it is
// destroyed after them and they can still detach from it.
struct BareHost : TourHost
{
    BareHost()
    {
        root.setSize (1200, 800);
        for (auto* b : { &easy, &expert, &newAutosample })
            root.addAndMakeVisible (b);
        easy.setBounds (120, 8, 70, 30);
        expert.setBounds (190, 8, 70, 30);
        newAutosample.setBounds (1000, 8, 150, 30);
        // Added without being made visible, unlike the buttons above: headerControl returns a
        // valid pointer to the tab bar, so a tour has to look at its visibility and not just test
        // for null. The keyboard button is handed out by reference in the same hidden state.
        root.addChildComponent (tabBar);
        root.addChildComponent (keyboard);
        root.addAndMakeVisible (viewport);
        viewport.setBounds (0, 160, 1200, 640);
    }

    juce::Component& tourParent() override { return root; }
    juce::PropertiesFile* tourSettings() override { return nullptr; }
    void saveTourSettings() override { ++saves; }
    bool isExpertMode() const override { return expertMode; }
    bool isAutosamplerShown() const override { return autosamplerShown; }
    const std::vector<SampleModel>& tourSamples() const override { return samples; }
    // Past the end in every test here, as `samples` holds at most two entries. Code that indexes
    // with it unchecked would read out of range, which is what the sanitizer run can catch.
    int focusedSampleIndex() const override { return 7; }
    bool isEditorBusy() const override { return false; }
    juce::Rectangle<int> newUploadCardArea() const override { return {}; }
    juce::Rectangle<int> newAutosampleCardArea() const override { return {}; }
    juce::Rectangle<int> startDropArea() const override { return {}; }
    int headerHeightForState() const override { return 156; }
    void relayout() override { ++relayouts; }
    juce::Component* headerControl (HeaderControl id) override
    {
        switch (id)
        {
            case HeaderControl::Easy: return &easy;
            case HeaderControl::Expert: return &expert;
            case HeaderControl::NewAutosample: return &newAutosample;
            case HeaderControl::TabBar: return &tabBar;
            default: return nullptr;
        }
    }
    std::vector<juce::Component*> headerSecondRowControls() override { return {}; }
    std::vector<juce::Component*> statsLineControls() override { return {}; }
    std::vector<juce::Component*> expertBandControls (ExpertBand) override { return {}; }
    int expertHeaderLayoutVersion() const override { return headerVersion; }
    int expertHeaderTabIndex() const override { return tab; }
    // Writes to `tab`, which starts at 1, so the test can tell from that field where the tours
    // left the selection.
    void selectExpertHeaderTab (int t) override { tab = t; }
    int expertHeaderTabCount() override { return 3; }
    juce::Rectangle<int> expertHeaderTabBounds (int) override { return {}; }
    int numCards() const override { return 0; }
    juce::Rectangle<int> cardBounds (int) override { return {}; }
    juce::Rectangle<int> cardRegion (int, CardRegion) override { return {}; }
    void setTrimPanelsExpanded (bool open) override { trimOpen = open; }
    juce::Component& cardsViewport() override { return viewport; }
    juce::Component& keyboardButton() override { return keyboard; }
    void layoutEditorKeyboardButton() override {}
    void closeEditorScreenKeyboard() override {}
    void dropClosedScreenKeyboardCallOut() override {}
    juce::Component* screenKeyboardCallOut() override { return nullptr; }
    void showEditorScreenKeyboardForCard (int, std::optional<juce::Rectangle<int>>, int) override { ++keyboardOpens; }
    void startNewSession() override {}
    void openAutosampler() override { autosamplerShown = true; }
    void triggerEasyButtonClick() override {}
    AutosamplerTourProvider* autosamplerTours() override { return nullptr; }
    juce::Component* autosamplerComponent() override { return nullptr; }
    void refreshAutosamplerControls() override {}

    juce::Component root, tabBar, keyboard, viewport;
    juce::TextButton easy { "Easy" }, expert { "Expert" }, newAutosample { "New Autosample" };
    std::vector<SampleModel> samples;
    bool expertMode = false, autosamplerShown = false, trimOpen = false;
    int headerVersion = 2, tab = 1, saves = 0, relayouts = 0, keyboardOpens = 0;
};

// A sample whose loop clearly counts: it runs from 100 to 4000 inside a length of 4800. Tests copy
// it and change one property, so that property alone decides the result.
SampleModel looped()
{
    SampleModel s;
    s.length = 4800;
    s.hasExistingLoop = true;
    s.loopStart = 100;
    s.loopEnd = 4000;
    return s;
}

/** Steps the overlay to Done; returns the number of steps shown. A step after the opening card
    whose target is missing is passed over, so every step shown after it lights something. */
int walk (GuidedTours& tours, const std::function<void (int, juce::Rectangle<int>)>& check, std::vector<int>* shown = nullptr)
{
    // Taken before the loop and used after the last press, so the overlay object has to outlive
    // the end of the tour; the loop relies on it being hidden at Done, not deleted.
    auto& o = *tours.onboardingOverlay;
    int walked = 0;
    // The limit of 40 turns a tour that never hides its overlay into a wrong count instead of a
    // hang. The longest tour in these tests shows 13 steps.
    for (int guard = 0; guard < 40 && o.isVisible(); ++guard)
    {
        // Lets queued messages run before the step is looked at, so that work a step posted to the
        // message thread has taken effect on the spotlight.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        check (o.currentStep, o.primarySpotlight);
        // Step 0 is exempt because the opening card may have no target at all. For later steps
        // either of the two spotlights is enough.
        if (o.currentStep > 0)
            EXPECT_FALSE (o.primarySpotlight.isEmpty() && o.secondarySpotlight.isEmpty()) << "step " << o.currentStep << " lights nothing";
        if (shown != nullptr)
            shown->push_back (o.currentStep);
        ++walked;
        // Calls the handler directly, so the step has changed by the time this returns. A
        // triggerClick would post the click and need another turn of the message loop.
        o.nextButton.onClick();
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return walked;
}

// The overlay widens a target by 8 px on each side, so expected spotlights need the same margin.
juce::Rectangle<int> grown (juce::Rectangle<int> r) { return r.expanded (8); }
} // namespace

// Runs the tours one after another on one host and one GuidedTours, so state carries over and the
// order matters: the flags, samples and header version set between the tours are what the next one
// sees.
TEST (ToursWithoutTargets, EveryTourReachesDoneAndFallsBack)
{
    BareHost host;
    GuidedTours tours (host);
    // Easy and Expert together are (120, 8, 140, 30), which grows to (112, 0, 156, 46). The
    // viewport below grows to x = -8 and is expected that way, not clipped to the window.
    const auto header = grown (host.easy.getBounds().getUnion (host.expert.getBounds()));
    const auto newAutosample = grown (host.newAutosample.getBounds());
    const auto viewport = grown (host.viewport.getBounds());

    // Landing: no cards laid out and no New Upload button: steps 2, 3 and 5 show the Autosample
    // button; steps 1 (New Upload) and 4 (the "?" button) have nothing to show and are passed over.
    tours.showLandingOnboardingTour();
    EXPECT_EQ (host.relayouts, 1) << "empty start-screen cards ask for a layout first";
    std::vector<int> landing;
    EXPECT_EQ (walk (tours, [&] (int step, juce::Rectangle<int> spot) {
                   if (step == 2 || step == 3 || step == 5)
                       EXPECT_EQ (spot, newAutosample) << step;
                   if (step == 0)
                       EXPECT_TRUE (spot.isEmpty()) << step;
               }, &landing),
               4);
    EXPECT_EQ (landing, (std::vector<int> { 0, 2, 3, 5 }));

    // Inline Autosampler with no Autosampler at all: the header button, step 0 included.
    tours.showEasyOnboardingTour (false, true);
    // The count of 13 also shows that no step was passed over for want of a target, as each one
    // falls back to the same button.
    EXPECT_EQ (walk (tours, [&] (int, juce::Rectangle<int> spot) { EXPECT_EQ (spot, newAutosample); }), 13);
    EXPECT_TRUE (tours.easyPostHandoffTourPending) << "completed after starting by itself";

    // Expert Autosampler: not on screen without the component, so it does not start.
    tours.showExpertAutosamplerOnboardingTour();
    // The host returns null for autosamplerComponent. The start has to be refused as a whole,
    // leaving no tour marked as current.
    EXPECT_EQ (tours.currentOnboardingTour, OnboardingTour::None);

    EXPECT_TRUE (host.autosamplerShown) << "step 1 opened the Autosampler";

    // Editor tours with samples but no cards: the card steps show the viewport.
    host.autosamplerShown = false;
    // Two samples but still zero cards, so an index valid for the samples has no card behind it.
    host.samples = { looped(), looped() };
    tours.showEasyEditorOnboardingTour();
    EXPECT_EQ (walk (tours, [&] (int step, juce::Rectangle<int> spot) {
                   // The union spans from Easy at x = 120 to the right edge of New Autosample at
                   // 1150, so it also covers Expert and the gap between them.
                   if (step == 0)
                       EXPECT_EQ (spot, grown (host.easy.getBounds().getUnion (host.newAutosample.getBounds()))) << "the top row's buttons";
                   if (step == 2)
                       EXPECT_EQ (spot, header);
                   if (step >= 3 && step != 1)
                       EXPECT_EQ (spot, viewport) << step;
               }),
               10);
    EXPECT_EQ (host.keyboardOpens, 0);

    host.expertMode = true;
    tours.showExpertEditorOnboardingTour();
    EXPECT_EQ (walk (tours, [&] (int step, juce::Rectangle<int> spot) {
                   EXPECT_TRUE (tours.onboardingOverlay->secondarySpotlight.isEmpty()) << "tab bar hidden, step " << step;
                   if (step >= 10)
                       EXPECT_EQ (spot, viewport) << step;
               }),
               10);
    // `tab` began at 1, so this holds if nothing selected a tab or if the exit put it back.
    EXPECT_EQ (host.tab, 1) << "hidden tab bar: no tab changes, and the exit restores the first";
    EXPECT_FALSE (host.trimOpen);

    // The same call now gives a tour of 5 steps instead of 10: the layout version reported by the
    // host selects the step list.
    host.headerVersion = 1;
    tours.showExpertEditorOnboardingTour();
    EXPECT_EQ (walk (tours, [] (int, juce::Rectangle<int>) {}), 5);

    // Post-hand-off: no settings object counts as not done; Expert mode drops it.
    host.expertMode = false;
    // Set by hand so this part does not depend on what the tours above left in the flag.
    tours.easyPostHandoffTourPending = true;
    tours.maybeShowEasyPostHandoffEditorOnboarding();
    EXPECT_EQ (walk (tours, [&] (int step, juce::Rectangle<int> spot) {
                   if (step >= 4)
                       EXPECT_EQ (spot, viewport) << step;
               }),
               7);
    EXPECT_EQ (host.saves, 0) << "no settings: nothing to save";
}

TEST (ToursWithoutTargets, OutOfRangeStepsGiveNoSpotlight)
{
    BareHost host;
    GuidedTours tours (host);
    for (auto* b : { &host.easy, &host.expert, &host.newAutosample })
        b->setVisible (false);
    // The strip is 1200 x 80 less 12 px at each side and 4 px above and below, so 1176 x 72. The
    // 156 the host reports as header height does not enter into the expected value.
    EXPECT_EQ (tours.getHeaderTopRowTourBounds(), juce::Rectangle<int> (12, 4, 1200 - 24, 80 - 8)) << "no top-row control: the header strip";
    // One step before the first and one far past the last. No tour has been started, so these
    // lookups must cope with a bad step by themselves.
    for (int step : { -1, 99 })
    {
        EXPECT_TRUE (tours.getLandingTourSpotlight (step).isEmpty());
        EXPECT_TRUE (tours.getEasyOnboardingTourSpotlight (step).isEmpty());
        EXPECT_TRUE (tours.getExpertAutosamplerTourSpotlight (step).isEmpty());
        EXPECT_TRUE (tours.getExpertEditorTourTabSpotlight (step).isEmpty());
    }
    // No samples and no cards, while the focused index is 7: the result must be -1 and not that
    // index.
    EXPECT_EQ (tours.chooseTourCardIndex(), -1);
}

// `last` is one past the end of the range. Half is enough: 1 of 2 looped gives true, 1 of 3 gives
// false. Limits outside the list are clamped, so -5..99 on two looped samples is true, and an
// empty range is false.
TEST (ToursWithoutTargets, SamplesMostlyLooped)
{
    struct Case { std::vector<bool> loops; int first, last; bool expected; };
    const Case cases[] = {
        { {}, 0, 0, false },
        { { true, false }, 0, 2, true },
        { { true, false, false }, 0, 3, false },
        { { false, false, true, true }, 2, 4, true },
        { { true, true }, -5, 99, true },
        { { true }, 1, 1, false },
    };
    for (const auto& c : cases)
    {
        std::vector<SampleModel> samples;
        for (bool l : c.loops)
        {
            auto s = looped();
            s.hasExistingLoop = l;
            samples.push_back (s);
        }
        EXPECT_EQ (samplesMostlyLooped (samples, c.first, c.last), c.expected) << c.first << ".." << c.last;
    }
    auto shortLoop = looped();
    // Moves the end to 102 and leaves hasExistingLoop set, so the flag alone does not make a
    // sample count as looped.
    shortLoop.loopEnd = shortLoop.loopStart + 2;
    EXPECT_FALSE (samplesMostlyLooped ({ shortLoop }, 0, 1)) << "a loop of 2 samples does not count";
}

TEST (ToursWithoutTargets, AutosamplerStepTextsFollowTheSource)
{
    const auto all = [] (int) { return juce::Rectangle<int> (0, 0, 10, 10); };
    const auto plugin = appendAutosamplerTourSteps (false, all);
    const auto hardware = appendAutosamplerTourSteps (true, all);
    ASSERT_EQ (plugin.size(), 22u);
    EXPECT_EQ (plugin[2].title, "Format filters, scan, quarantine");
    EXPECT_EQ (hardware[2].title, "MIDI and audio devices");
    EXPECT_EQ (hardware[7].title, "Input metering");
    EXPECT_EQ (plugin[13].target, (int) AutosamplerTourTarget::LoopOrOneShot) << "screen order: Loop / One Shot before the loop finder";
    EXPECT_EQ (plugin[15].target, (int) AutosamplerTourTarget::ZoneSmoothing);
    // Even targets get 5 x 5 and odd ones 5 x 0. Of the 22 target values 11 are even, so 11 steps
    // stay. This ties the count to the enum's numbering.
    const auto some = appendAutosamplerTourSteps (false, [] (int t) { return t % 2 == 0 ? juce::Rectangle<int> (0, 0, 5, 5) : juce::Rectangle<int> (0, 0, 5, 0); });
    EXPECT_EQ (some.size(), 11u) << "a group without area is left out";
}
