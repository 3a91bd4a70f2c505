/*
 * Runs a guided tour as a dimming layer over its parent. A step change goes through showStep():
 * texts first, then the step handler, then the spotlights, which drive layout, painting, hit
 * testing and the test for passing over a step. Because setSteps() shows a step at once, callbacks
 * and providers have to be installed before it is called. Card placement is separate state that
 * survives a step change, and the placement setters lay out again by themselves. Ending a tour
 * only calls onFinished; nothing here hides the overlay.
 */
#include "tours/OnboardingOverlayComponent.h"

#include "base/Arithmetic.h"

#include <algorithm>
#include <cmath>

namespace
{
// juce::Colour reads this as ARGB: alpha 0x99 is 153 of 255, so black at 60 percent.
constexpr juce::uint32 dimColour = 0x99000000;

/** `r` grown by 8 px on every side. */
juce::Rectangle<int> grownSpotlight (juce::Rectangle<int> r)
{
    return { r.getX() - 8, r.getY() - 8, std::max (0, r.getWidth() + 16), std::max (0, r.getHeight() + 16) };
}

bool positive (juce::Rectangle<int> r) { return r.getWidth() > 0 && r.getHeight() > 0; }
} // namespace

OnboardingOverlayComponent::OnboardingOverlayComponent()
{
    // Set before the children are added, so that they inherit the card's look from this component.
    setLookAndFeel (&cardLookAndFeel);
    stepTitleLabel.setFont (titleFont());
    stepTitleLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff0f0f2));
    stepTitleLabel.setJustificationType (juce::Justification::topLeft);
    stepBodyLabel.setFont (bodyFont());
    stepBodyLabel.setColour (juce::Label::textColourId, juce::Colour (0xffc8c8d0));
    stepBodyLabel.setJustificationType (juce::Justification::topLeft);
    stepBodyLabel.setMinimumHorizontalScale (0.85f);
    stepCounterLabel.setFont (juce::Font (14.0f, juce::Font::plain));
    stepCounterLabel.setColour (juce::Label::textColourId, juce::Colour (0xff8e8e98));
    stepCounterLabel.setJustificationType (juce::Justification::centredRight);
    for (auto* b : { &backButton, &nextButton, &skipButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2a2a2e));
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff4a9aea));
        b->setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff0f0f2));
        b->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    }
    // Has to follow the loop above, which gives the three buttons the same grey; Next then stands
    // out in blue.
    nextButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff4a9aea));
    nextButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    dontShowAgainToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xffc8c8d0));
    dontShowAgainToggle.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    for (auto* c : std::initializer_list<juce::Component*> { &stepTitleLabel, &stepBodyLabel, &stepCounterLabel, &backButton,
                                                             &nextButton, &skipButton, &dontShowAgainToggle })
        addAndMakeVisible (c);

    setInterceptsMouseClicks (true, true);
    setAlwaysOnTop (true);
    wireButtons();
}

OnboardingOverlayComponent::~OnboardingOverlayComponent()
{
    if (watchedParent != nullptr)
        watchedParent->removeComponentListener (this);
    // The look-and-feel is a member and dies before the Component base does, so the base must stop
    // pointing at it here.
    setLookAndFeel (nullptr);
}

void OnboardingOverlayComponent::wireButtons()
{
    backButton.onClick = [this] {
        if (currentStep > 0)
            goToStep (currentStep - 1);
    };
    nextButton.onClick = [this] {
        if (steps.empty())
        {
            // "OK" on an empty tour leaves it the way "Skip tour" does.
            if (onFinished)
                onFinished (false, dontShowAgainToggle.getToggleState());
            return;
        }
        // With 5 steps, index 3 still moves on to 4; at index 4 the tour ends as completed.
        if (currentStep + 1 < (int) steps.size())
            goToStep (currentStep + 1);
        else if (onFinished)
            onFinished (true, dontShowAgainToggle.getToggleState());
    };
    skipButton.onClick = [this] {
        if (onFinished)
            onFinished (false, dontShowAgainToggle.getToggleState());
    };
}

//==================================================================================================
// Steps.

void OnboardingOverlayComponent::setSteps (std::vector<Step> newSteps)
{
    steps = std::move (newSteps);
    currentStep = 0;
    // No notification, so that clearing the previous tour's tick is not taken for a click by the
    // user.
    dontShowAgainToggle.setToggleState (false, juce::dontSendNotification);
    if (steps.empty())
    {
        refreshStepTexts();
        updateSpotlights();
        return;
    }
    // Each step tried here runs its handler, because a target may only show after that. A handler
    // must therefore cope with its step being passed over at once. Unlike goToStep(), this never
    // ends the tour: if nothing shows, step 0 is shown again.
    showStep (0);
    // The first step that shows what it names; when none does, the first as before.
    for (int s = 1; s < (int) steps.size() && isShownStepTargetHidden(); ++s)
        showStep (s);
    if (isShownStepTargetHidden())
        showStep (0);
}

void OnboardingOverlayComponent::goToStep (int step)
{
    if (steps.empty())
        return;
    // Kept because showStep() overwrites currentStep, and a failed Back has to return here.
    const int from = currentStep;
    const int target = juce::jlimit (0, (int) steps.size() - 1, step);
    // Asking for the current step counts as forward, so if its target is hidden the search goes on
    // to later steps.
    const int direction = target < from ? -1 : 1;
    showStep (target);
    // From step 1 of 5, Next tries 2; if 2 and 3 are hidden it settles on 4. If 4 is hidden too,
    // the tour ends below with currentStep left at 4. Back from 2 with 1 and 0 hidden returns to
    // 2, whose handler runs again.
    for (int s = target + direction; isShownStepTargetHidden() && s >= 0 && s < (int) steps.size(); s += direction)
        showStep (s);
    if (! isShownStepTargetHidden())
        return;

    if (direction > 0 && target != from)
    {
        // Nothing later shows: Next has reached the end of the tour.
        if (onFinished)
            onFinished (true, dontShowAgainToggle.getToggleState());
        return;
    }
    showStep (from);
}

void OnboardingOverlayComponent::showStep (int step)
{
    // Callers make sure there are steps; with none the upper limit would be -1, below the lower
    // one.
    currentStep = juce::jlimit (0, (int) steps.size() - 1, step);
    refreshStepTexts();
    // Runs before the spotlights are computed, so that whatever the handler opens, scrolls or lays
    // out is already in place when the providers are asked for rectangles.
    if (onStepChanged)
        onStepChanged (currentStep);
    updateSpotlights();
}

bool OnboardingOverlayComponent::isShownStepTargetHidden() const
{
    // Reads the rectangles left by the last computeSpotlights(), so it is only meaningful after
    // showStep(). One non-empty spotlight of the two is enough to keep the step.
    return isValidStep() && stepHasTarget && stepHasTarget (currentStep) && primarySpotlight.isEmpty()
           && secondarySpotlight.isEmpty();
}

void OnboardingOverlayComponent::setDontShowAgainText (const juce::String& text)
{
    if (dontShowAgainToggle.getButtonText() != text)
        dontShowAgainToggle.setButtonText (text);
}

void OnboardingOverlayComponent::refreshStepTexts()
{
    if (isValidStep())
    {
        const auto& step = steps[(size_t) currentStep];
        // An empty tour hides the toggle, so a real step has to bring it back. This must happen
        // before the layout, which reserves room for the toggle only while it is visible.
        dontShowAgainToggle.setVisible (true);
        stepTitleLabel.setText (step.title, juce::dontSendNotification);
        stepBodyLabel.setText (step.body, juce::dontSendNotification);
        stepCounterLabel.setText (juce::String (currentStep + 1) + " / " + juce::String ((int) steps.size()), juce::dontSendNotification);
        backButton.setVisible (currentStep > 0);
        nextButton.setButtonText (currentStep + 1 < (int) steps.size() ? "Next" : "Done");
        return;
    }
    stepTitleLabel.setText ({}, juce::dontSendNotification);
    stepBodyLabel.setText ({}, juce::dontSendNotification);
    stepCounterLabel.setText ({}, juce::dontSendNotification);
    backButton.setVisible (false);
    dontShowAgainToggle.setVisible (false);
    nextButton.setButtonText ("OK");
}

void OnboardingOverlayComponent::computeSpotlights()
{
    // Cleared first, so that a step without a provider or a target does not keep the previous
    // step's holes.
    primarySpotlight = {};
    secondarySpotlight = {};
    if (! isValidStep())
        return;
    if (spotlightProvider)
    {
        const auto r = spotlightProvider (currentStep);
        // Tested before growing: an empty 0 x 0 rectangle would otherwise become 16 x 16 and pass
        // for a visible target.
        if (! r.isEmpty())
            primarySpotlight = grownSpotlight (r);
    }
    if (secondarySpotlightProvider)
    {
        const auto r = secondarySpotlightProvider (currentStep);
        if (positive (r))
            secondarySpotlight = grownSpotlight (r);
    }
}

void OnboardingOverlayComponent::updateSpotlights()
{
    // The resized() call below computes the spotlights once more, so the providers run at least
    // twice per update. They must not call back into this method, or it would recurse without end.
    computeSpotlights();
    // Called directly because the card may have to move although the overlay's own size has not
    // changed.
    resized();
    repaint();
}

//==================================================================================================
// Card placement.

void OnboardingOverlayComponent::setCardAnchor (juce::Rectangle<int> area)
{
    // Too small an area only drops the old anchor; the docked and centred flags stay as they were.
    // An accepted area clears both, so if resized() then finds it too small for the card,
    // placement goes by the primary spotlight.
    if (area.getWidth() < 80 || area.getHeight() < 80)
    {
        clearCardAnchor();
    }
    else
    {
        cardAnchor = area;
        cardAnchorValid = true;
        cardDockedBottom = false;
        cardCentred = false;
        cardCentreOffset = 0;
    }
    updateSpotlights();
}

void OnboardingOverlayComponent::clearCardAnchor()
{
    // Does not lay out; callers follow it with updateSpotlights().
    cardAnchorValid = false;
    cardAnchor = {};
}

void OnboardingOverlayComponent::setCardCentred()
{
    cardCentred = true;
    cardDockedBottom = false;
    // The offset is reset here, so setCardCentreOffset() has to be called after this to have an
    // effect.
    cardCentreOffset = 0;
    clearCardAnchor();
    updateSpotlights();
}

void OnboardingOverlayComponent::setCardCentreOffset (int offset)
{
    cardCentreOffset = offset;
    updateSpotlights();
}

void OnboardingOverlayComponent::setCardDockedBottom (bool docked)
{
    cardDockedBottom = docked;
    // Passing false only drops docking; an anchor or centring already set remains.
    if (docked)
    {
        cardCentred = false;
        cardCentreOffset = 0;
        clearCardAnchor();
    }
    updateSpotlights();
}

//==================================================================================================
// Visibility and the follower.

void OnboardingOverlayComponent::setVisible (bool shouldBeVisible)
{
    if (! shouldBeVisible)
    {
        // An anchor lasts for one showing and has to be set again after the overlay was hidden.
        // The docked and centred flags are kept.
        clearCardAnchor();
        updateSpotlights();
    }
    juce::Component::setVisible (shouldBeVisible);
}

void OnboardingOverlayComponent::visibilityChanged()
{
    // Parent resizes are ignored while hidden, so the size is caught up with on showing.
    if (isVisible())
        followParentSize();
}

void OnboardingOverlayComponent::parentHierarchyChanged()
{
    auto* parent = getParentComponent();
    // JUCE also calls this when a component further up is re-parented; the direct parent is then
    // unchanged and the listener stays where it is.
    if (parent == watchedParent)
        return;
    if (watchedParent != nullptr)
        watchedParent->removeComponentListener (this);
    watchedParent = parent;
    if (watchedParent != nullptr)
        watchedParent->addComponentListener (this);
    followParentSize();
}

void OnboardingOverlayComponent::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // A move of the parent alone changes nothing, since child bounds are relative to it.
    if (wasResized)
        followParentSize();
}

void OnboardingOverlayComponent::componentBeingDeleted (juce::Component& c)
{
    // Forgotten here so that neither the destructor nor parentHierarchyChanged() touches a deleted
    // parent.
    if (&c == watchedParent)
        watchedParent = nullptr;
}

void OnboardingOverlayComponent::followParentSize()
{
    auto* parent = getParentComponent();
    if (! isVisible() || parent == nullptr)
        return;
    const juce::Rectangle<int> full (0, 0, parent->getWidth(), parent->getHeight());
    // With the bounds already right nothing is recomputed, so a target that moves without a parent
    // resize needs an explicit updateSpotlights().
    if (getBounds() != full)
    {
        setBounds (full);
        updateSpotlights();
    }
}

//==================================================================================================
// Hit testing and painting.

bool OnboardingOverlayComponent::hitTest (int x, int y)
{
    // The card comes first because it may overlap a spotlight when no clear place exists, and its
    // buttons must still get their clicks.
    if (cardBounds.contains (x, y))
        return true;
    if (! primarySpotlight.isEmpty() && primarySpotlight.contains (x, y))
        return false;
    if (! secondarySpotlight.isEmpty() && secondarySpotlight.contains (x, y))
        return false;
    return true;
}

void OnboardingOverlayComponent::paint (juce::Graphics& g)
{
    const auto local = getLocalBounds();
    g.setColour (juce::Colour (dimColour));
    const bool anySpotlight = ! primarySpotlight.isEmpty() || ! secondarySpotlight.isEmpty();
    if (anySpotlight)
    {
        // The holes are cut from a region instead of being painted over, since a translucent fill
        // cannot be taken back. Overlapping spotlights simply merge into one hole.
        juce::RectangleList<int> dimmed (local);
        for (auto s : { primarySpotlight, secondarySpotlight })
            if (! s.isEmpty())
                dimmed.subtract (s.getIntersection (local));
        for (auto r : dimmed)
            g.fillRect (r);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x73));
        for (auto s : { primarySpotlight, secondarySpotlight })
        {
            const auto clipped = s.getIntersection (local);
            if (clipped.isEmpty())
                continue;
            // The outline runs one pixel outside the hole: a hole at x 100, 50 wide, gets a frame
            // at 99, 52 wide.
            g.drawRoundedRectangle ((float) clipped.getX() - 1.0f, (float) clipped.getY() - 1.0f,
                                    (float) std::max (0, clipped.getWidth() + 2), (float) std::max (0, clipped.getHeight() + 2), 10.0f, 2.0f);
        }
    }
    else
    {
        g.fillRect (local);
    }

    if (positive (cardBounds))
    {
        g.setColour (juce::Colour (0xff1e1e22));
        g.fillRoundedRectangle (cardBounds.toFloat(), 12.0f);
        g.setColour (juce::Colour (0xff3d3d48));
        // The half-pixel inset keeps the one-pixel stroke inside the card's edge.
        g.drawRoundedRectangle ((float) cardBounds.getX() + 0.5f, (float) cardBounds.getY() + 0.5f,
                                (float) cardBounds.getWidth() - 1.0f, (float) cardBounds.getHeight() - 1.0f, 12.0f, 1.0f);
    }
}

int OnboardingOverlayComponent::measureTextHeight (const juce::String& text, const juce::Font& font, int width, int maxLines, int maxHeight)
{
    if (text.isEmpty())
        return 0;
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, text, 0.0f, 0.0f, (float) width, (float) maxHeight, juce::Justification::topLeft, maxLines, 0.82f);
    const float h = glyphs.getBoundingBox (0, -1, true).getHeight();
    // Two spare pixels are added to text that has a height, so a measured 36 gives 38.
    return corvanta::roundToInt (h) + (h > 0.5f ? 2 : 0);
}

//==================================================================================================
// Layout.

juce::Rectangle<int> OnboardingOverlayComponent::placeClearOfSpotlights (juce::Rectangle<int> card, int margin) const
{
    // The card moves, never what it names: a placement that would cover a spotlight gives way to
    // the nearest place that leaves both clear, or, where none does (a spotlight over most of the
    // window), to the place that covers least of them.
    const auto covered = [this] (juce::Rectangle<int> r) {
        // Where both spotlights overlap, the shared part counts twice.
        int64_t area = 0;
        for (auto s : { primarySpotlight, secondarySpotlight })
            if (positive (s))
            {
                const auto i = r.getIntersection (s);
                area += (int64_t) i.getWidth() * i.getHeight();
            }
        return area;
    };
    if (covered (card) == 0)
        return card;

    const int W = getWidth(), H = getHeight(), w = card.getWidth(), h = card.getHeight();
    // Keeps the range valid for a tall card: with H 200 and h 190 the difference is -6, so 16 is
    // used.
    const int lowest = std::max (16, H - h - 16);
    const auto clampY = [&] (int y) { return juce::jlimit (16, lowest, y); };
    const auto clampX = [&] (int x) { return juce::jlimit (0, std::max (0, W - w), x); };
    // The order of both lists is the order of preference, as the first clear candidate wins. In a
    // 1000 x 700 window, a 520 x 250 card at (240, 426) with margin 24 and a 100 x 100 spotlight
    // at (300, 500) fails at x 240 and 24, then is clear at 456 in the same row.
    std::vector<int> xs { card.getX(), margin, W - w - margin, W / 2 - w / 2 };
    std::vector<int> ys { card.getY(), H - h - 24, 16, (H - h) / 2 };
    for (auto s : { primarySpotlight, secondarySpotlight })
        if (positive (s))
        {
            ys.push_back (s.getBottom() + 20);
            ys.push_back (s.getY() - h - 20);
            xs.push_back (s.getRight() + 20);
            xs.push_back (s.getX() - w - 20);
        }

    auto best = card;
    auto bestCover = covered (card);
    // The card's own row first (a sideways move), then every other row.
    for (int y : ys)
        for (int x : xs)
        {
            const juce::Rectangle<int> r (clampX (x), clampY (y), w, h);
            const auto c = covered (r);
            // Strictly less, so of equally bad places the earlier one stays, starting with the
            // card's given position.
            if (c < bestCover)
            {
                best = r;
                bestCover = c;
                if (c == 0)
                    return best;
            }
        }
    return best;
}

void OnboardingOverlayComponent::resized()
{
    computeSpotlights();

    const int W = getWidth(), H = getHeight();
    const int margin = std::min (W / 12, 24);
    int cardWidth = W - 2 * margin;
    cardWidth = cardWidth < 300 ? 300 : std::min (cardWidth, 520);
    const int textWidth = std::max (120, cardWidth - 40);
    const bool toggleShown = dontShowAgainToggle.isVisible();

    int titleHeight = 0, bodyHeight = 0;
    if (! steps.empty())
    {
        // Measured over all steps, not just the current one, so that the card's height and its
        // button row do not jump from step to step.
        for (const auto& s : steps)
        {
            titleHeight = std::max (titleHeight, measureTextHeight (s.title, titleFont(), textWidth, 4, 240));
            bodyHeight = std::max (bodyHeight, measureTextHeight (s.body, bodyFont(), textWidth, 16, 2800));
        }
    }
    else
    {
        titleHeight = measureTextHeight (stepTitleLabel.getText(), titleFont(), textWidth, 4, 240);
        bodyHeight = measureTextHeight (stepBodyLabel.getText(), bodyFont(), textWidth, 16, 2800);
    }
    titleHeight = juce::jlimit (18, 120, titleHeight);
    bodyHeight = juce::jlimit (36, 480, bodyHeight);

    // Must match the rows laid out at the end: 36 of vertical padding, 20 counter, gaps of 6, 6
    // and 10, and 34 for the buttons make 112, leaving 4 spare. The toggle's 42 is its 30 plus a
    // gap of 12.
    const int content = titleHeight + bodyHeight + 116 + (toggleShown ? 42 : 0);
    const int cardHeight = content < 148 ? 148 : std::min (content, std::max (148, H - 32));

    const int centredX = W / 2 - cardWidth / 2;
    const auto clampY = [&] (int y) { return y < 16 ? 16 : std::min (y, H - cardHeight - 16); };
    const auto clears = [&] (int x, int y) { return ! juce::Rectangle<int> (x, y, cardWidth, cardHeight).intersects (primarySpotlight); };

    int x = centredX, y = 16;
    // Placement precedence is anchor, centred, docked, then beside the primary spotlight. A 250 px
    // card needs an anchor at least 266 high.
    if (cardAnchorValid && cardAnchor.getWidth() >= 160 && cardAnchor.getHeight() >= cardHeight + 16)
    {
        x = cardAnchor.getCentreX() - cardWidth / 2;
        x = x < margin ? margin : std::min (x, W - cardWidth - margin);
        y = clampY (cardAnchor.getCentreY() - cardHeight / 2);
    }
    else if (cardCentred)
    {
        y = clampY ((H - cardHeight) / 2 + cardCentreOffset);
    }
    else if (cardDockedBottom)
    {
        y = H - cardHeight - 24 >= 16 ? H - cardHeight - 24 : 16;
    }
    else
    {
        if (! primarySpotlight.isEmpty())
        {
            const int below = primarySpotlight.getBottom() + 26;
            const int above = primarySpotlight.getY() - cardHeight - 26;
            // Below is preferred, then above, then the top edge. With H 700 and a 250 px card, a
            // spotlight from 440 to 500 rules out 526 below, since 776 exceeds 684, so the card
            // goes to 164.
            y = below + cardHeight <= H - 16 ? below : (above >= 16 ? above : 16);
            y = clampY (y);

            // Second try with a gap of 20 instead of 26. With the same sizes and a spotlight from
            // 200 to 410, the first try falls back to 16 and overlaps; 430 then fits, ending at
            // 680.
            if (! cardAnchorValid && positive (primarySpotlight) && ! clears (x, y))
            {
                const int up = primarySpotlight.getY() - cardHeight - 20;
                const int down = primarySpotlight.getBottom() + 20;
                const int top = std::min (16, H - cardHeight - 16);
                if (up >= 16 && clears (x, std::min (up, H - cardHeight - 16)))
                    y = std::min (up, H - cardHeight - 16);
                else if (down + cardHeight <= H - 16 && clears (x, clampY (down)))
                    y = clampY (down);
                else if (clears (x, top))
                    y = top;
            }
        }
    }
    // The branches above look at the primary spotlight at most; the secondary one is taken into
    // account only here.
    cardBounds = placeClearOfSpotlights ({ x, y, cardWidth, cardHeight }, margin);

    auto inner = cardBounds.reduced (20, 18);
    inner.setWidth (std::max (0, inner.getWidth()));
    // Never hands out more than is left, so in a card shorter than its content the later rows
    // shrink to nothing instead of getting negative heights.
    const auto take = [&inner] (int h) { return inner.removeFromTop (std::min (h, std::max (0, inner.getHeight()))); };
    stepCounterLabel.setBounds (take (20));
    take (6);
    stepTitleLabel.setBounds (take (titleHeight));
    take (6);
    stepBodyLabel.setBounds (take (bodyHeight));
    take (10);
    if (toggleShown)
    {
        dontShowAgainToggle.setBounds (take (30));
        take (12);
    }
    else
    {
        dontShowAgainToggle.setBounds ({});
    }
    auto row = take (34);
    // The order sets who keeps its width: Skip, then Next from the right, then Back with what
    // remains. A 520 px card has 480 inside, enough for all three.
    skipButton.setBounds (row.removeFromLeft (std::min (124, row.getWidth())));
    row.removeFromLeft (std::min (10, row.getWidth()));
    nextButton.setBounds (row.removeFromRight (std::min (100, row.getWidth())));
    row.removeFromRight (std::min (10, row.getWidth()));
    backButton.setBounds (row.removeFromRight (std::min (100, row.getWidth())));
}
