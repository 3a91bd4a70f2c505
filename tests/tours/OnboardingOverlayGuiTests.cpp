/*
 * Exercises the tour overlay by itself, with plain lambdas in place of the tours that normally
 * feed it. A test sizes the overlay, sets its callbacks, calls setSteps, which already goes to the
 * first step, and then reads the public labels, bounds and spotlights. Tests about clicks,
 * painting or following a parent put it on a Stage, while those about finishing attach a Finish to
 * record the result. Button presses come in two forms: triggerClick is delivered through the
 * message loop and needs it to run, while a direct onClick call takes effect at once.
 */
#include "common/TestSupport.h"
#include "tours/OnboardingOverlayComponent.h"
#include "common/TourProbe.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using Step = OnboardingOverlayComponent::Step;

// Titles count from 1 while steps are indexed from 0, so step index 3 has the title "Step 4". With
// n = 0 the result is an empty tour.
std::vector<Step> stepsOf (int n)
{
    std::vector<Step> steps;
    for (int i = 0; i < n; ++i)
        steps.push_back ({ "Step " + juce::String (i + 1), "Body of step " + juce::String (i + 1) });
    return steps;
}

/** A white parent with one button under the overlay. */
struct Stage : juce::Component
{
    // The overlay is added after the button and so lies on top of it, and it stays hidden until a
    // test shows it. The stage itself has to be visible, or getComponentAt would find nothing.
    Stage (int w, int h)
    {
        setSize (w, h);
        setVisible (true);
        button.setBounds (100, 100, 120, 40);
        addAndMakeVisible (button);
        addChildComponent (overlay);
        overlay.setBounds (getLocalBounds());
    }
    // A plain white ground makes the dimming measurable in a snapshot.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }

    juce::TextButton button { "Target" };
    OnboardingOverlayComponent overlay;
};

// Counts the calls as well as keeping the last arguments, so a double finish shows up. The handler
// holds the address of this object, which therefore has to stay in place while the buttons are
// pressed.
struct Finish
{
    int calls = 0;
    bool completed = false, dontShowAgain = false;
    void attach (OnboardingOverlayComponent& o)
    {
        o.onFinished = [this] (bool c, bool d) { ++calls; completed = c; dontShowAgain = d; };
    }
};
} // namespace

TEST (OnboardingOverlay, EmptySpotlightDimsEverythingAndSwallowsEveryClick)
{
    Stage stage (800, 600);
    stage.overlay.spotlightProvider = [] (int) { return juce::Rectangle<int>(); };
    stage.overlay.setSteps (stepsOf (3));
    stage.overlay.setVisible (true);

    EXPECT_TRUE (stage.overlay.primarySpotlight.isEmpty());
    // The point lies inside the button, which covers 100..220 by 100..140, so without the
    // overlay's own hit test the button would be found.
    EXPECT_EQ (stage.getComponentAt (110, 110), &stage.overlay) << "the control under the dim takes no click";
    const auto image = stage.createComponentSnapshot (stage.getLocalBounds());
    const auto probe = image.getPixelAt (5, 5);
    // Black at alpha 0x99 is 153 of 255, or 60 percent, which leaves white at a brightness of
    // about 0.4.
    EXPECT_LT (probe.getBrightness(), 0.5f) << "white under 0x99 black";
    corvanta::test::writeTourSnapshot (image, "overlay-no-spotlight-800x600");
}

TEST (OnboardingOverlay, SpotlightAndItsMarginPassClicksThroughAndStayUndimmed)
{
    Stage stage (800, 600);
    stage.overlay.spotlightProvider = [&] (int) { return stage.button.getBounds(); };
    stage.overlay.setCardCentred();
    stage.overlay.setSteps (stepsOf (2));
    stage.overlay.setVisible (true);

    // The button at (100, 100, 120, 40) gives a spotlight of (92, 92, 136, 56). The points tested
    // below sit on either side of its corner: 92 is the first pixel inside and 91 the last one
    // outside.
    EXPECT_EQ (stage.overlay.primarySpotlight, stage.button.getBounds().expanded (8));
    EXPECT_EQ (stage.getComponentAt (110, 110), &stage.button);
    // Inside the 8 px margin: the overlay lets the click through to whatever is beneath it.
    EXPECT_FALSE (stage.overlay.hitTest (92, 92));
    EXPECT_EQ (stage.getComponentAt (93, 93), &stage) << "the click reaches what lies beneath the margin";
    EXPECT_TRUE (stage.overlay.hitTest (91, 91));
    // The card takes its own clicks even where it would cover a spotlight.
    const auto card = stage.overlay.cardBounds;
    EXPECT_TRUE (stage.overlay.hitTest (card.getCentreX(), card.getCentreY()));

    const auto image = stage.createComponentSnapshot (stage.getLocalBounds());
    corvanta::test::expectSpotlightProbe (image, stage.overlay);
    corvanta::test::writeTourSnapshot (image, "overlay-spotlight-800x600");
}

// Both buttons end in the same handler; what differs is the `completed` argument, true only for
// Done on a last step. The toggle state is passed on in either case, and finishing leaves
// currentStep where it was.
TEST (OnboardingOverlay, ButtonsFinishOnceWithTheToggleState)
{
    struct Case
    {
        const char* name;
        int steps, startAt;
        bool press_skip, tick;
        int calls;
        bool completed;
        int stepAfter;
    };
    // The last case presses the OK button of a tour without steps: it reports completed = false
    // like Skip, and the toggle state still arrives although the toggle is not shown for such a
    // tour.
    const Case cases[] = {
        { "done on the last step", 3, 2, false, false, 1, true, 2 },
        { "done with the toggle ticked", 3, 2, false, true, 1, true, 2 },
        { "next on a middle step moves on", 3, 0, false, false, 0, false, 1 },
        { "skip on the first step", 3, 0, true, false, 1, false, 0 },
        { "skip on a middle step with the toggle", 3, 1, true, true, 1, false, 1 },
        { "OK on an empty tour ends it like skip", 0, 0, false, true, 1, false, 0 },
    };
    for (const auto& c : cases)
    {
        OnboardingOverlayComponent o;
        o.setSize (900, 700);
        Finish finish;
        finish.attach (o);
        o.setSteps (stepsOf (c.steps));
        o.goToStep (c.startAt);
        // Sets the tick without notifying listeners, so the case checks that the state is read
        // when the tour finishes.
        o.dontShowAgainToggle.setToggleState (c.tick, juce::dontSendNotification);
        (c.press_skip ? o.skipButton : o.nextButton).triggerClick();
        // triggerClick only posts the click, so without this the handler would not have run when
        // the count is compared.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (finish.calls, c.calls) << c.name;
        // Without a call the fields still hold their defaults, so comparing them would say
        // nothing.
        if (c.calls > 0)
        {
            EXPECT_EQ (finish.completed, c.completed) << c.name;
            EXPECT_EQ (finish.dontShowAgain, c.tick) << c.name;
        }
        EXPECT_EQ (o.currentStep, c.stepAfter) << c.name;
    }

    // With onFinished unset, calling it would throw std::bad_function_call. Getting through both
    // presses is the check.
    OnboardingOverlayComponent without;
    without.setSteps (stepsOf (1));
    without.nextButton.triggerClick();
    without.skipButton.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    SUCCEED() << "no handler: neither button does anything";
}

TEST (OnboardingOverlay, GoToStepClampsAndAlwaysReportsTheStep)
{
    OnboardingOverlayComponent o;
    o.setSize (900, 700);
    std::vector<int> seen;
    o.onStepChanged = [&] (int s) { seen.push_back (s); };
    o.setSteps (stepsOf (4));
    o.goToStep (-3);
    o.goToStep (4 + 5);
    o.goToStep (3);
    // setSteps reports 0, -3 is clamped to 0, 9 is clamped to 3, and the final call reports 3
    // again though that step is already showing. A handler must therefore cope with being told the
    // same step twice.
    EXPECT_EQ (seen, (std::vector<int> { 0, 0, 3, 3 }));
    EXPECT_EQ (o.stepCounterLabel.getText(), "4 / 4");
    EXPECT_EQ (o.nextButton.getButtonText(), "Done");

    OnboardingOverlayComponent empty;
    int emptyCalls = 0;
    empty.onStepChanged = [&] (int) { ++emptyCalls; };
    empty.setSteps ({});
    empty.goToStep (2);
    // With no steps there is no index to clamp to, so neither setSteps nor goToStep may report
    // one.
    EXPECT_EQ (emptyCalls, 0);
    EXPECT_EQ (empty.nextButton.getButtonText(), "OK");
    EXPECT_FALSE (empty.backButton.isVisible());
    EXPECT_FALSE (empty.dontShowAgainToggle.isVisible());
    EXPECT_TRUE (empty.stepTitleLabel.getText().isEmpty());
}

TEST (OnboardingOverlay, OneStepTourShowsOneOfOneAndDone)
{
    Stage stage (800, 600);
    stage.overlay.setSteps ({ { "Only", "One step." } });
    stage.overlay.setVisible (true);
    EXPECT_EQ (stage.overlay.stepCounterLabel.getText(), "1 / 1");
    EXPECT_FALSE (stage.overlay.backButton.isVisible());
    EXPECT_EQ (stage.overlay.nextButton.getButtonText(), "Done");
    EXPECT_TRUE (stage.overlay.dontShowAgainToggle.isVisible());
    corvanta::test::writeTourSnapshot (stage.createComponentSnapshot (stage.getLocalBounds()), "overlay-one-step-800x600");
}

// The height is taken from the longest step when the steps are set, so the card does not jump as
// the user moves on. The first step is a short one, yet its card must already have the height the
// second needs.
TEST (OnboardingOverlay, CardKeepsOneHeightForTheWholeTour)
{
    OnboardingOverlayComponent o;
    o.setSize (1000, 800);
    juce::String longBody;
    for (int i = 0; i < 12; ++i)
        longBody << "A long line of explanation that wraps more than once in the card. ";
    o.setSteps ({ { "Short", "Short." }, { "A long title for the middle step", longBody }, { "Last", "Bye." } });
    const int first = o.cardBounds.getHeight();
    o.goToStep (1);
    EXPECT_EQ (o.cardBounds.getHeight(), first);
    o.goToStep (2);
    EXPECT_EQ (o.cardBounds.getHeight(), first);
    EXPECT_GT (first, 148) << "sized for the long body";
    // The step showing now is the short last one, but the body label still has room for the long
    // text at a wrap width of 480.
    EXPECT_GE (o.stepBodyLabel.getHeight(), OnboardingOverlayComponent::measureTextHeight (longBody, OnboardingOverlayComponent::bodyFont(), 480, 16, 2800));
}

TEST (OnboardingOverlay, NarrowOverlayStillGetsA300PxCentredCard)
{
    OnboardingOverlayComponent o;
    o.setSize (250, 600);
    o.setSteps (stepsOf (2));
    EXPECT_EQ (o.cardBounds.getWidth(), 300);
    // 125 - 150 = -25: the card keeps its minimum width and hangs over both edges equally instead
    // of shrinking with the overlay.
    EXPECT_EQ (o.cardBounds.getX(), 250 / 2 - 150);

    // The resize alone has to lay the card out again. Its width stops at 520 however wide the
    // overlay gets.
    o.setSize (2000, 900);
    EXPECT_EQ (o.cardBounds.getWidth(), 520);
}

// Dock, centre and anchor exclude one another, and setting one clears the others. The modes are
// switched on a single overlay without a reset in between, so a flag left over from the previous
// mode would show in the next check.
TEST (OnboardingOverlay, PlacementModes)
{
    OnboardingOverlayComponent o;
    o.setSize (1200, 900);
    o.spotlightProvider = [] (int) { return juce::Rectangle<int> (100, 100, 200, 60); };
    o.setSteps (stepsOf (2));
    const int h = o.cardBounds.getHeight();

    o.setCardDockedBottom (true);
    EXPECT_EQ (o.cardBounds.getBottom(), 900 - 24);

    o.setCardCentred();
    // A negative offset moves the card up from the centre by that many pixels and does not touch
    // its horizontal position, 600 - 260 = 340.
    for (int offset : { 0, -50, -92, -115, -168 })
    {
        o.setCardCentreOffset (offset);
        EXPECT_EQ (o.cardBounds.getY(), (900 - h) / 2 + offset) << offset;
        EXPECT_EQ (o.cardBounds.getX(), 600 - 260);
    }

    o.setCardAnchor ({ 0, 0, 1200, 522 });
    EXPECT_TRUE (o.cardAnchorValid);
    EXPECT_FALSE (o.cardCentred || o.cardDockedBottom);
    EXPECT_EQ (o.cardBounds.getCentreY(), 261) << "centred on the anchor";

    // 100 x 100 is accepted, but too narrow to place on: the card goes below the spotlight.
    o.setCardAnchor ({ 500, 500, 100, 100 });
    EXPECT_TRUE (o.cardAnchorValid);
    EXPECT_FALSE (o.cardCentred || o.cardDockedBottom);
    // The spotlight is the target grown by 8, so its bottom is at 168 and the card starts at 194.
    EXPECT_EQ (o.cardBounds.getY(), o.primarySpotlight.getBottom() + 26);

    // Too small an anchor is refused.
    o.setCardAnchor ({ 0, 0, 79, 400 });
    EXPECT_FALSE (o.cardAnchorValid);
    EXPECT_TRUE (o.cardAnchor.isEmpty());

    // Hiding clears a valid anchor; the next tour starts without it.
    o.setCardAnchor ({ 0, 0, 1200, 522 });
    o.setVisible (true);
    o.setVisible (false);
    EXPECT_FALSE (o.cardAnchorValid);
}

TEST (OnboardingOverlay, AutomaticPlacementKeepsTheCardOffTheSpotlight)
{
    OnboardingOverlayComponent o;
    o.setSize (1000, 700);
    o.setCardDockedBottom (false);
    juce::Rectangle<int> spot;
    o.spotlightProvider = [&] (int) { return spot; };
    o.setSteps (stepsOf (2));
    // One target near the top, one near the bottom and one in the middle, so the free space is in
    // a different place each time. The card must also keep 16 px from the top and bottom edges.
    for (auto r : { juce::Rectangle<int> (50, 40, 300, 80), juce::Rectangle<int> (50, 560, 300, 80), juce::Rectangle<int> (50, 250, 300, 120) })
    {
        spot = r;
        // The provider reads `spot` by reference, but the overlay does not notice that the
        // variable changed; it has to be asked to fetch the spotlight again.
        o.updateSpotlights();
        EXPECT_FALSE (o.cardBounds.intersects (o.primarySpotlight)) << r.toString();
        EXPECT_GE (o.cardBounds.getY(), 16);
        EXPECT_LE (o.cardBounds.getBottom(), 700 - 16);
    }
}

// Uses the number of provider calls to see when the overlay recalculates. Only a change of the
// parent's size should cause it while the overlay is visible.
TEST (OnboardingOverlay, FollowsItsParentsSizeWithoutPolling)
{
    Stage stage (800, 600);
    int asked = 0;
    stage.overlay.spotlightProvider = [&] (int) { ++asked; return juce::Rectangle<int> (10, 10, 50, 50); };
    stage.overlay.setSteps (stepsOf (2));
    stage.overlay.setVisible (true);
    const int before = asked;
    stage.setBounds (stage.getBounds().withPosition (40, 30));
    EXPECT_EQ (asked, before) << "a move of the parent keeps the size: the spotlights are not asked again";
    stage.setSize (1000, 700);
    EXPECT_EQ (stage.overlay.getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));
    EXPECT_GT (asked, before);

    // Hidden, it leaves its size alone; shown again, it covers the parent at once.
    stage.overlay.setVisible (false);
    stage.setSize (900, 650);
    EXPECT_EQ (stage.overlay.getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));
    stage.overlay.setVisible (true);
    EXPECT_EQ (stage.overlay.getBounds(), juce::Rectangle<int> (0, 0, 900, 650));

    // A new parent is followed, the old one no more.
    juce::Component other;
    other.setSize (640, 480);
    other.addChildComponent (stage.overlay);
    EXPECT_EQ (stage.overlay.getBounds(), juce::Rectangle<int> (0, 0, 640, 480));
    // Resizing the former parent must have no effect, so the overlay has to stop listening to it
    // when it is moved to the new one.
    stage.setSize (1200, 800);
    EXPECT_EQ (stage.overlay.getBounds(), juce::Rectangle<int> (0, 0, 640, 480));
    other.setSize (700, 500);
    EXPECT_EQ (stage.overlay.getBounds(), juce::Rectangle<int> (0, 0, 700, 500));
    // `other` is destroyed before the stage that owns the overlay, so the overlay is detached from
    // it first.
    other.removeChildComponent (&stage.overlay);
}

TEST (OnboardingOverlay, MeasureTextHeight)
{
    const auto font = OnboardingOverlayComponent::bodyFont();
    EXPECT_EQ (OnboardingOverlayComponent::measureTextHeight ({}, font, 400, 16, 2800), 0);
    const int one = OnboardingOverlayComponent::measureTextHeight ("One line", font, 400, 16, 2800);
    const int three = OnboardingOverlayComponent::measureTextHeight ("One\nTwo\nThree", font, 400, 16, 2800);
    EXPECT_GT (one, 2);
    // Line breaks in the text count as lines of their own even where the width would fit
    // everything on one.
    EXPECT_GT (three, 2 * one);
    const juce::String paragraph ("Words that wrap when the width is small enough to force several lines.");
    EXPECT_GT (OnboardingOverlayComponent::measureTextHeight (paragraph, font, 150, 16, 2800),
               OnboardingOverlayComponent::measureTextHeight (paragraph, font, 900, 16, 2800));
}

TEST (OnboardingOverlay, StepsWhoseTargetIsHiddenArePassedOverInTheDirectionOfTravel)
{
    // Five steps: a welcome card, then four that name the button; `hidden` lists the steps whose
    // target is not on screen when they come up.
    struct Case
    {
        const char* name;
        std::vector<int> hidden;
        std::vector<const char*> presses; // "next" or "back", in order
        int stepAfter;
        int finishCalls;
    };
    const Case cases[] = {
        { "a middle step is passed over going forward", { 2 }, { "next", "next" }, 3, 0 },
        { "and going back", { 2 }, { "next", "next", "back" }, 1, 0 },
        { "two in a row", { 2, 3 }, { "next", "next" }, 4, 0 },
        { "hidden last steps: Next ends the tour as Done", { 3, 4 }, { "next", "next", "next" }, 2, 1 },
        { "Back over a hidden first step reaches the welcome card", { 1 }, { "next", "back" }, 0, 0 },
        { "the welcome card is never passed over", { 1, 2, 3, 4 }, {}, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Stage stage (800, 600);
        Finish finish;
        finish.attach (stage.overlay);
        std::vector<int> handled;
        stage.overlay.onStepChanged = [&] (int step) { handled.push_back (step); };
        // Marks step 0 as having no target, so an empty spotlight there is normal and the step
        // stays. For the others an empty spotlight means the target is hidden and the step is
        // passed over.
        stage.overlay.stepHasTarget = [] (int step) { return step > 0; };
        // Asking for a spotlight also shows or hides the button for that step, so the visible
        // state of the window follows the step being tried. With step 2 hidden, Next from 1 tries
        // 2, gets nothing and settles on 3; Back from 3 passes 2 again and lands on 1.
        stage.overlay.spotlightProvider = [&] (int step) {
            const bool hidden = std::find (c.hidden.begin(), c.hidden.end(), step) != c.hidden.end();
            stage.button.setVisible (! hidden);
            return stage.button.isVisible() ? stage.button.getBounds() : juce::Rectangle<int>();
        };
        stage.overlay.setSteps (stepsOf (5));
        stage.overlay.setVisible (true);
        // Copying into a juce::String makes the comparison with "next" one of text and not of
        // pointers.
        for (const juce::String press : c.presses)
            (press == "next" ? stage.overlay.nextButton : stage.overlay.backButton).onClick();

        EXPECT_EQ (finish.calls, c.finishCalls);
        if (c.finishCalls > 0)
        {
            EXPECT_TRUE (finish.completed);
            // Once the tour has ended there is no shown step to check, so the stepAfter of such a
            // case is not compared.
            continue;
        }
        EXPECT_EQ (stage.overlay.currentStep, c.stepAfter);
        EXPECT_EQ (stage.overlay.stepTitleLabel.getText(), "Step " + juce::String (c.stepAfter + 1));
        // setSteps has already reported step 0, so the list is not empty even in the case without
        // presses. Only its last entry is checked.
        EXPECT_EQ (handled.back(), c.stepAfter) << "the step handler ran last for the step shown";
        if (c.stepAfter > 0)
        {
            EXPECT_FALSE (stage.overlay.primarySpotlight.isEmpty()) << "a step shown lights its target";
            const auto image = stage.createComponentSnapshot (stage.getLocalBounds());
            corvanta::test::expectSpotlightProbe (image, stage.overlay, c.name);
        }
    }
}
