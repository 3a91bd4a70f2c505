#pragma once

// The one tour overlay of the main window: it dims everything but up to two spotlights, lets
// clicks inside a spotlight through to the control underneath, and shows a floating card with the
// step counter, title, body, the "don't show again" toggle and the Skip / Back / Next buttons.
// It knows nothing about tours: a tour hands it steps, spotlight providers, an optional step
// handler and a card placement. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class OnboardingOverlayComponent : public juce::Component,
                                   private juce::ComponentListener
{
public:
    struct Step
    {
        juce::String title;
        juce::String body;
    };

    OnboardingOverlayComponent();
    ~OnboardingOverlayComponent() override;

    void setVisible (bool shouldBeVisible) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void setSteps (std::vector<Step> newSteps);
    void goToStep (int step);
    void refreshStepTexts();
    void updateSpotlights();

    void setCardAnchor (juce::Rectangle<int> area);
    void clearCardAnchor();
    void setCardCentred();
    void setCardCentreOffset (int offset);
    void setCardDockedBottom (bool docked);

    /** Height in px of `text` laid out in `width` with at most `maxLines` lines; 0 for no text. */
    static int measureTextHeight (const juce::String& text, const juce::Font& font, int width, int maxLines, int maxHeight);

    int getCurrentStep() const noexcept { return currentStep; }
    int getNumSteps() const noexcept { return (int) steps.size(); }

    std::function<juce::Rectangle<int> (int step)> spotlightProvider;
    std::function<juce::Rectangle<int> (int step)> secondarySpotlightProvider;
    std::function<void (bool completed, bool dontShowAgain)> onFinished;
    std::function<void (int step)> onStepChanged;
    /** True for a step that points at something (a welcome card points at nothing). Such a step
        whose spotlights come out empty once its step handler ran (its target not showing, of no
        size, or scrolled out where it cannot be scrolled in) is passed over in the direction of
        travel: Next past the last step ends the tour as Done would, Back before the first stays
        on the step shown. Unset: no step is passed over. */
    std::function<bool (int step)> stepHasTarget;

    // The card keeps its own plain look whatever the window's look-and-feel draws labels and
    // toggles like; declared before the children, which use it.
    juce::LookAndFeel_V4 cardLookAndFeel;

    std::vector<Step> steps;
    int currentStep = 0;
    bool cardDockedBottom = true;
    bool cardCentred = false;
    int cardCentreOffset = 0;
    bool cardAnchorValid = false;
    juce::Rectangle<int> cardAnchor;
    juce::Rectangle<int> primarySpotlight;
    juce::Rectangle<int> secondarySpotlight;
    juce::Rectangle<int> cardBounds;

    juce::Label stepTitleLabel;
    juce::Label stepBodyLabel;
    juce::Label stepCounterLabel;
    juce::TextButton backButton { "Back" };
    juce::TextButton nextButton { "Next" };
    juce::TextButton skipButton { "Skip tour" };
    /** What it turns off is the tour's to say (setDontShowAgainText): the setting stops every
        automatic start, not only this tour's. */
    juce::ToggleButton dontShowAgainToggle { "Don't start tours automatically" };
    void setDontShowAgainText (const juce::String& text);

    static juce::Font titleFont() { return juce::Font (17.0f, juce::Font::bold); }
    static juce::Font bodyFont() { return juce::Font (15.0f, juce::Font::plain); }

    /** While visible with a parent: covers the parent again when its size changed. Called when
        the overlay is shown and whenever the parent is resized (no polling). */
    void followParentSize();

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component&) override;
    /** The parent whose size the overlay follows, while it is listened to. */
    juce::Component* watchedParent = nullptr;

    /** `card` as the placement put it, or moved to where it covers no spotlight (least of them
        when no place is clear). */
    juce::Rectangle<int> placeClearOfSpotlights (juce::Rectangle<int> card, int margin) const;
    void wireButtons();
    void computeSpotlights();
    void showStep (int step);
    bool isShownStepTargetHidden() const;
    bool isValidStep() const noexcept { return currentStep >= 0 && currentStep < (int) steps.size(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OnboardingOverlayComponent)
};
