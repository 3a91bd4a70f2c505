// The editor tours on small windows, where most cards sit below the fold: every step lights
// something inside the window, the card steps included (the card column scrolls to them).

#include "mainwindow/TourTestSupport.h"

namespace
{
struct SmallWindowTours : Tours
{
    /** Walks the tour on screen to its end, probing each step. */
    void walk (const juce::String& name)
    {
        auto& o = overlay();
        ASSERT_TRUE (o.isVisible()) << name;
        const int steps = o.getNumSteps();
        ASSERT_GT (steps, 3) << name;
        for (int step = 0; step < steps; ++step)
        {
            pump();
            ASSERT_EQ (o.currentStep, step) << name;
            const auto image = mc().createComponentSnapshot (mc().getLocalBounds());
            const auto label = name + " step " + juce::String (step) + " \"" + o.steps[(size_t) step].title + "\"";
            corvanta::test::expectSpotlightProbe (image, o, label, {}, step != 0);
            corvanta::test::writeTourSnapshot (image, name + "-" + juce::String (step + 1).paddedLeft ('0', 2));
            o.nextButton.onClick();
        }
        pump();
        EXPECT_FALSE (o.isVisible()) << name;
    }
};
} // namespace

TEST_F (SmallWindowTours, EditorToursLightTheirCardsAt1280x720And1280x800)
{
    struct Case { int w, h; bool expert; int version; };
    const Case cases[] = { { 1280, 720, false, 2 }, { 1280, 800, false, 2 }, { 1280, 720, true, 2 }, { 1280, 800, true, 2 },
                           { 1400, 900, true, 2 }, { 1280, 720, true, 1 } };
    for (const auto& c : cases)
        for (const bool scrolledDown : { false, true })
    {
        const auto name = juce::String (c.expert ? "expert" : "easy") + "-editor-v" + juce::String (c.version) + "-"
                          + juce::String (c.w) + "x" + juce::String (c.h) + (scrolledDown ? "-scrolled" : "");
        SCOPED_TRACE (name);
        window->setBounds (0, 0, c.w, c.h);
        loadEditor (8, 8, c.expert, c.version);
        // As loaded (first card focused, column at the top), or scrolled down to the last cards.
        if (scrolledDown)
        {
            mc().selectSample (6);
            mc().cardsViewport.setViewPosition (0, 100000);
        }
        pump (50);
        mc().showTourForCurrentScreen();
        ASSERT_TRUE (tours().isTourOnScreen (c.expert ? OnboardingTour::ExpertEditor : OnboardingTour::EasyEditor));
        walk ("small-" + name);
    }
}
