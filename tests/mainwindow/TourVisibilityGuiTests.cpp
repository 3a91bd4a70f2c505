// Every tour step at the window sizes users have (1200 x 760 is the default), with the card column
// scrolled to the top, the middle and the bottom: the spotlight lights the control the step names,
// that control shows (its pixels undimmed, none under the tour's own card: the card moves, not the
// control), a header step never moves the column, and a card step lights a part of a card inside
// the visible column. One snapshot per step, column scrolled to the middle.

#include "mainwindow/TourTestSupport.h"

namespace
{
enum class Named
{
    Header, ///< a header control: it lies above the column and the column does not move for it
    Card,   ///< part of a card: inside the visible column
    Column, ///< the column itself (or it with the stats line): mostly showing beside the card
    Other   ///< the keyboard button, the start screen's cards
};

Named namedKindOf (const juce::String& title)
{
    for (const auto* prefix : { "Cards stack", "Sample cards", "Samples row" })
        if (title.startsWith (prefix))
            return Named::Column;
    for (const auto* prefix : { "Header", "Easy vs Expert", "Live Play", "Loop Find", "Export", "Three header columns" })
        if (title.startsWith (prefix))
            return Named::Header;
    if (title == "Mini keyboard")
        return Named::Other;
    return Named::Card;
}

struct TourVisibility : Tours
{
    static constexpr int sizes[4][2] = { { 1200, 760 }, { 1280, 800 }, { 1366, 768 }, { 1920, 1080 } };

    juce::Rectangle<int> visibleColumn()
    {
        auto& vp = mc().cardsViewport;
        return mc().getLocalArea (&vp, vp.getLocalBounds());
    }

    void scrollColumn (int where)
    {
        auto& vp = mc().cardsViewport;
        const int range = std::max (0, mc().cardsContainer.getHeight() - vp.getViewHeight());
        vp.setViewPosition (0, where == 0 ? 0 : where == 1 ? range / 2 : range);
        pump (20);
    }

    /** Walks the tour on screen to its end and probes every step. */
    void walk (const juce::String& name, bool snapshots, bool startScreen = false)
    {
        auto& o = overlay();
        ASSERT_TRUE (o.isVisible()) << name;
        const auto viewAtStart = mc().cardsViewport.getViewPosition();
        bool cardStepSeen = false;
        for (int step = 0; step < o.getNumSteps(); ++step)
        {
            pump();
            ASSERT_EQ (o.currentStep, step) << name;
            const auto& title = o.steps[(size_t) step].title;
            const auto label = name + " step " + juce::String (step) + " \"" + title + "\"";
            const auto kind = startScreen ? Named::Other : namedKindOf (title);
            // What the step names: the spotlight as its provider gave it (the overlay grows it by 8).
            const auto named = o.primarySpotlight.isEmpty() ? juce::Rectangle<int>() : o.primarySpotlight.reduced (8);
            const auto column = visibleColumn();
            if (step > 0)
            {
                EXPECT_FALSE (named.isEmpty()) << label << ": lights nothing";
                switch (kind)
                {
                    case Named::Header:
                        EXPECT_LE (named.getBottom(), column.getY()) << label << ": a header step lights the header, not the column";
                        if (! cardStepSeen)
                            EXPECT_EQ (mc().cardsViewport.getViewPosition(), viewAtStart) << label << ": a header step moved the column";
                        break;
                    case Named::Card:
                        cardStepSeen = true;
                        EXPECT_TRUE (column.contains (named)) << label << ": " << named.toString() << " outside the visible column "
                                                              << column.toString();
                        break;
                    case Named::Column:
                    case Named::Other:
                        break;
                }
            }
            const auto image = mc().createComponentSnapshot (mc().getLocalBounds());
            corvanta::test::expectSpotlightProbe (image, o, label, step > 0 ? named : juce::Rectangle<int>(), step != 0,
                                                  kind == Named::Column ? 0.5 : 1.0);
            if (snapshots)
                corvanta::test::writeTourSnapshot (image, name + "-" + juce::String (step + 1).paddedLeft ('0', 2));
            o.nextButton.onClick();
        }
        pump();
        EXPECT_FALSE (o.isVisible()) << name;
    }
};
} // namespace

TEST_F (TourVisibility, StartScreenTourShowsWhatEachStepNamesAtEveryWindowSize)
{
    for (const auto& size : sizes)
    {
        const auto name = "visible-landing-" + juce::String (size[0]) + "x" + juce::String (size[1]);
        SCOPED_TRACE (name);
        window->setBounds (0, 0, size[0], size[1]);
        pump (50);
        mc().showTourForCurrentScreen();
        ASSERT_TRUE (tours().isTourOnScreen (OnboardingTour::Landing));
        walk (name, true, true);
    }
}

TEST_F (TourVisibility, EditorToursShowWhatEachStepNamesAtEverySizeAndScroll)
{
    struct Tour { const char* name; bool expert; int header; bool postHandoff; };
    const Tour tours[] = { { "easy", false, 2, false }, { "expert", true, 2, false }, { "expert-classic", true, 1, false },
                           { "post-handoff", false, 2, true } };
    for (const auto& t : tours)
        for (const auto& size : sizes)
            for (int where = 0; where < 3; ++where)
            {
                const auto name = "visible-" + juce::String (t.name) + "-" + juce::String (size[0]) + "x" + juce::String (size[1]) + "-"
                                  + juce::String (where == 0 ? "top" : where == 1 ? "middle" : "bottom");
                SCOPED_TRACE (name);
                window->setBounds (0, 0, size[0], size[1]);
                loadEditor (12, 12, t.expert, t.header);
                pump (50);
                mc().selectSample (where == 0 ? 0 : where == 1 ? 6 : 11);
                scrollColumn (where);
                if (t.postHandoff)
                {
                    settings().removeValue ("easyPostHandoffEditorGuidanceDismissedVersion");
                    this->tours().easyPostHandoffTourLooped = true;
                    this->tours().showEasyPostHandoffEditorOnboardingTour();
                }
                else
                {
                    mc().showTourForCurrentScreen();
                }
                ASSERT_TRUE (this->tours().onboardingOverlay != nullptr && this->tours().onboardingOverlay->isVisible());
                walk (name, where == 1);
            }
}

TEST_F (TourVisibility, TheWindowsToastsStayUnderATourOnScreen)
{
    window->setBounds (0, 0, 1200, 760);
    loadEditor (12, 12, false);
    pump (50);
    mc().showTourForCurrentScreen();
    ASSERT_TRUE (overlay().isVisible());
    // Scrolling the column shows its "Sample n of 12" bubble, and an export shows its result; both
    // raise themselves as they appear, and neither may paint over the tour's card.
    scrollColumn (1);
    ASSERT_TRUE (mc().scrollIndexToast.isVisible());
    mc().showExportResultToast ("Pad", "Tonverk", "48 kHz", 1000, 2, false);
    ASSERT_TRUE (mc().exportResultToast.isVisible());
    const int tour = mc().getIndexOfChildComponent (&overlay());
    EXPECT_GT (tour, mc().getIndexOfChildComponent (&mc().scrollIndexToast));
    EXPECT_GT (tour, mc().getIndexOfChildComponent (&mc().exportResultToast));
    corvanta::test::writeTourSnapshot (mc().createComponentSnapshot (mc().getLocalBounds()), "tour-over-toasts-1200x760");
}
