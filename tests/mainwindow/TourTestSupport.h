#pragma once

// The main window in a real top-level window with a temporary data folder, for the guided-tour
// tests: stepping a tour to its end with one probed snapshot per step, the card placements the
// tours use, and the saved settings as xmllint reads them back.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "common/TourProbe.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
/** The main window in a real top-level window. */
struct TourWindow : juce::TopLevelWindow
{
    TourWindow() : juce::TopLevelWindow ("tours", true)
    {
        addAndMakeVisible (mc);
        setBounds (0, 0, 1400, 900);
        setVisible (true);
    }
    void resized() override { mc.setBounds (getLocalBounds()); }
    MainComponent mc;
};

void pump (int ms = 30) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

struct Tours : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<TourWindow> window;

    MainComponent& mc() { return window->mc; }
    GuidedTours& tours() { return *mc().guidedTours; }
    OnboardingOverlayComponent& overlay() { return *tours().onboardingOverlay; }
    juce::PropertiesFile& settings() { return *sharedApplicationProperties().getUserSettings(); }

    void SetUp() override
    {
        // Automatic tours off unless a test turns them on, so no start races the test's own.
        settings().setValue ("firstRunGuidedToursNeverAutoShow", true);
        settings().saveIfNeeded();
        window = std::make_unique<TourWindow>();
        pump (50);
    }

    void TearDown() override
    {
        window.reset();
        corvanta::test::dismissAllAlerts();
    }

    /** `count` samples, the first `looped` of them looped, one card each stacked in the viewport. */
    void loadEditor (int count, int looped, bool expert, int headerVersion = 2)
    {
        auto& m = mc();
        m.samples.clear();
        for (int i = 0; i < count; ++i)
            m.samples.push_back (corvanta::test::syntheticSample (i, i < looped));
        m.selectedSampleIndex = 0;
        m.expertMode = expert;
        m.headerCollapsed = false;
        m.updateHeaderCollapseChevron();
        m.setExpertHeaderLayoutVersion (headerVersion);
        m.updateEasyExpertButtons();
        m.updateExpertHeaderPaneButtons();
        m.rebuildSampleCards();
        m.resized();
        m.layoutEditorKeyboardButton();
    }

    std::unique_ptr<juce::XmlElement> savedSettings()
    {
        const auto file = settings().getFile();
        return juce::parseXML (file);
    }

    /** The saved value of `key` as xmllint reads it back from the settings file. */
    juce::String storedValue (const juce::String& key)
    {
        juce::ChildProcess xmllint;
        const auto file = settings().getFile().getFullPathName();
        if (! xmllint.start (juce::StringArray { "xmllint", "--xpath", "string(//VALUE[@name='" + key + "']/@val)", file }))
            return "<no xmllint>";
        return xmllint.readAllProcessOutput().trim();
    }

    /** The y at which the Parts put a card `cardHeight` tall on `step` (centred across). */
    using Placement = std::function<int (int step, int cardHeight)>;

    /** The card stands where the Parts put it (y `partY`, centred across), unless there it would
        cover a spotlight: then it moved to where it covers less of them, none when it can. */
    void expectCardAtPartPlaceOrClear (int partY, const juce::String& context = {})
    {
        auto& o = overlay();
        const auto card = o.cardBounds;
        const juce::Rectangle<int> part (o.getWidth() / 2 - card.getWidth() / 2, partY, card.getWidth(), card.getHeight());
        const auto covered = [&o] (juce::Rectangle<int> r) {
            int64_t area = 0;
            for (auto s : { o.primarySpotlight, o.secondarySpotlight })
            {
                const auto i = r.getIntersection (s);
                area += (int64_t) i.getWidth() * i.getHeight();
            }
            return area;
        };
        if (card == part)
            return;
        EXPECT_GT (covered (part), 0) << context << ": the card left its place " << part.toString() << " though it covered nothing there";
        EXPECT_LT (covered (card), covered (part)) << context << ": the card moved to " << card.toString() << " without uncovering the spotlight";
    }

    /** Steps the tour on screen from 0 to Done, probing and saving one PNG per step. */
    /** `namedControlOf` gives the control (window coordinates) each step must show lit; empty for none. */
    /** `pointsAtNothing` names the steps (welcome cards) that may light nothing, by default the
        first; every other step must light something on screen. */
    void stepToDone (const juce::String& name, int expectedSteps, const Placement& placement = {},
                     const std::function<void (int)>& perStep = {},
                     const std::function<juce::Rectangle<int> (int)>& namedControlOf = {},
                     const std::function<bool (int)>& pointsAtNothing = {})
    {
        ASSERT_NE (tours().onboardingOverlay, nullptr);
        auto& o = overlay();
        ASSERT_TRUE (o.isVisible());
        ASSERT_EQ (o.getNumSteps(), expectedSteps) << name;
        const auto tour = tours().currentOnboardingTour;
        for (int step = 0; step < expectedSteps; ++step)
        {
            pump();
            ASSERT_EQ (o.currentStep, step) << name;
            const auto image = mc().createComponentSnapshot (mc().getLocalBounds());
            corvanta::test::expectSpotlightProbe (image, o, name + " step " + juce::String (step),
                                                  namedControlOf ? namedControlOf (step) : juce::Rectangle<int>(),
                                                  ! (pointsAtNothing ? pointsAtNothing (step) : step == 0));
            corvanta::test::writeTourSnapshot (image, name + "-" + juce::String (step + 1).paddedLeft ('0', 2) + "-1400x900");
            if (placement)
                expectCardAtPartPlaceOrClear (placement (step, o.cardBounds.getHeight()), name + " step " + juce::String (step));
            if (perStep)
                perStep (step);
            EXPECT_EQ (o.nextButton.getButtonText(), step + 1 == expectedSteps ? "Done" : "Next");
            EXPECT_EQ (tours().currentOnboardingTour, tour) << name << " step " << step;
            o.nextButton.onClick();
        }
        pump();
        EXPECT_FALSE (o.isVisible()) << name;
        EXPECT_EQ (tours().currentOnboardingTour, OnboardingTour::None) << name;
    }

    static Placement docked()
    {
        return [] (int, int h) { return 900 - 24 - h; };
    }
    static Placement centred (std::function<int (int)> offsetOf)
    {
        return [offsetOf] (int step, int h) { return (900 - h) / 2 + offsetOf (step); };
    }
    /** Docked, except anchored over the top 58 % on the keyboard step. */
    static Placement dockedWithKeyboard (int keyboardStep)
    {
        return [keyboardStep] (int step, int h) { return step == keyboardStep ? 522 / 2 - h / 2 : 900 - 24 - h; };
    }
};

} // namespace
