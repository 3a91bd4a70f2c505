#pragma once

// The guided tours of the main window: the tour state, the automatic start on a first run, the
// one exit every tour ends through, the spotlight helpers and the six tours (landing, inline
// Autosampler, Easy editor, post-hand-off editor, Expert editor, Expert Autosampler). They drive
// the one `OnboardingOverlayComponent`, which they create on first use as a hidden child of the
// host's component. Message thread only; deferred work holds a weak reference to this object.

#include "tours/OnboardingOverlayComponent.h"
#include "tours/TourHost.h"

#include <cstdint>
#include <memory>
#include <vector>

/** The guided tour on screen. */
enum class OnboardingTour : uint8_t
{
    None = 0,
    Landing = 1,
    EasyAutosampler = 2,
    EasyEditor = 3,
    EasyPostHandoffEditor = 4,
    ExpertEditor = 5,
    ExpertAutosampler = 6
};

/** At least half of the samples in [first, last) carry a loop longer than 2 samples. */
bool samplesMostlyLooped (const std::vector<SampleModel>& samples, int first, int last);

class GuidedTours
{
public:
    static constexpr int postHandoffGuidanceVersion = 6;

    explicit GuidedTours (TourHost& host);
    ~GuidedTours();

    // Settings.
    bool isGuidedTourAutoShowEnabled() const;
    void setGuidedToursNeverAutoShow();
    bool isEasyPostHandoffGuidancePending() const;
    void markEasyPostHandoffGuidanceDismissed();

    /** Sets both pending flags from the settings (the constructor of the main window). */
    void initialisePendingFlags();
    bool isAutoStartPending() const noexcept { return landingOnboardingPending || easyOnboardingPending; }
    /** Posts `maybeAutoStartEasyOnboarding` when a start is pending and the host is showing. */
    void postAutoStartIfPending();
    /** Schedules `maybeAutoStartEasyOnboarding` after `ms` milliseconds. */
    void scheduleAutoStart (int ms);

    // The framework.
    void finishOnboardingTour (bool completed, bool dontShowAgain);
    bool maybeAutoStartLandingOnboardingIfNeeded();
    void maybeAutoStartEasyOnboarding();
    void cancelEasyOnboardingChain();
    void endEasyAutosamplerTourIfShowing();
    /** The tour is on screen: the overlay exists, is visible and `currentOnboardingTour` is `tour`. */
    bool isTourOnScreen (OnboardingTour tour) const;

    juce::Rectangle<int> getTourTargetBounds (juce::Component* child);
    juce::Rectangle<int> getHeaderTopRowTourBounds();
    juce::Rectangle<int> getHeaderSecondRowTourBounds();
    juce::Rectangle<int> getStatsLineTourBounds();
    int chooseTourCardIndex();

    // The "?" button and the tours.
    void showTourForCurrentScreen();
    bool isExpertAutosamplerShowing();

    void showLandingOnboardingTour();
    juce::Rectangle<int> getLandingTourSpotlight (int step);

    void showEasyOnboardingTour (bool autosamplerAlreadyOpen, bool autoStarted);
    juce::Rectangle<int> getEasyOnboardingTourSpotlight (int step);
    void handleEasyOnboardingOverlayStep (int step);
    /** The inline tour's second step opens the Autosampler on an empty editor it clears first. */
    void openAutosamplerForEasyTour();
    /** "New Autosample" clicked: true when it started the inline tour over the landing tour (the
        caller then does nothing more). */
    bool handleNewAutosampleClicked();
    /** "New Upload" clicked: ends the landing tour on screen as completed. */
    void handleNewUploadClicked();
    /** A session was opened into the editor: ends the landing tour on screen and drops a pending
        automatic start. */
    void handleSessionOpened();
    /** Files were dropped and accepted: ends the landing tour and disarms the chain. */
    void handleFilesDropped();
    /** A tour belongs to the screen it explains: after every layout, a tour whose screen has gone
        (the start screen under imported samples, the editor under the Autosampler) ends. */
    void endTourIfItsScreenWent();

    void showEasyEditorOnboardingTour();
    juce::Rectangle<int> getEasyEditorTourSpotlight (int step);
    void handleEasyEditorOnboardingStep (int step);

    void showExpertEditorOnboardingTour();
    juce::Rectangle<int> getExpertEditorTourSpotlight (int step);
    juce::Rectangle<int> getExpertEditorTourTabSpotlight (int step);
    void handleExpertEditorOnboardingStep (int step);

    void showExpertAutosamplerOnboardingTour();
    juce::Rectangle<int> getExpertAutosamplerTourSpotlight (int step);
    void handleExpertAutosamplerOnboardingStep (int step);

    /** The end of an autosample import: sets the looped flag and checks for the post-hand-off
        tour 280 ms (looped) or 140 ms later. */
    void scheduleEasyPostHandoffCheck (bool loopMode, int handedOver);
    void maybeShowEasyPostHandoffEditorOnboarding();
    void showEasyPostHandoffEditorOnboardingTour();
    juce::Rectangle<int> getEasyPostHandoffTourSpotlight (int step);
    void handleEasyPostHandoffEditorOnboardingStep (int step);

    /** Opens the screen keyboard on an editor tour's keyboard step (at once, or posted when an
        open keyboard must close first). */
    void openScreenKeyboardForTourStep (OnboardingTour tour, int cardIndex, juce::Rectangle<int> buttonOnScreen, int hint, int keyboardStep);

    // State.
    std::unique_ptr<OnboardingOverlayComponent> onboardingOverlay;
    OnboardingTour currentOnboardingTour = OnboardingTour::None;
    bool landingOnboardingPending = false;
    bool easyOnboardingPending = false;
    bool easyOnboardingChainArmed = false;
    bool easyOnboardingOpenedAutosampler = false;
    bool easyOnboardingAutoStarted = false;
    bool easyPostHandoffTourPending = false;
    bool easyPostHandoffTourLooped = false;
    bool easyPostHandoffTourKeyboardOpened = false;
    bool easyEditorTourLooped = false;
    bool expertEditorTourLooped = false;
    bool easyEditorTourKeyboardOpened = false;
    bool expertEditorTourKeyboardOpened = false;
    int expertEditorTourPreviousStep = -1;
    int expertEditorTourTabToRestore = -1;
    std::vector<int> expertAutosamplerTourTargets;
    bool editorTourIncludesFindLoopStep = false;
    int editorTourKeyboardStep = -1;
    int editorTourPlaybackStep = -1;
    int editorTourFindLoopStep = -1;
    int editorTourHelixZoomTrimStep = -1;
    int editorTourLoopRegionStep = -1;
    /** The Autosampler's plugin scan was asked for in this run of the inline tour. */
    bool easyTourScanRequested = false;

private:
    /** The screens tours explain; `waiting` is the empty editor while its first samples load. */
    enum class TourScreen
    {
        start,
        editor,
        autosampler,
        waiting
    };
    TourScreen screenShown() const;
    static TourScreen screenOf (OnboardingTour tour);

    OnboardingOverlayComponent& ensureOverlay();
    void presentSteps (std::vector<OnboardingOverlayComponent::Step> steps);
    void dockCardAtBottom();
    void centreCard (int offset);
    /** Anchors the card over the top 58 % of the window (the keyboard steps). */
    void anchorCardOverTop();
    bool samplesLoaded() const { return ! host.tourSamples().empty(); }
    bool editorMaterialLooped() const;
    juce::Rectangle<int> headerButtonPair();
    juce::Rectangle<int> viewportBounds();
    juce::Rectangle<int> bandBounds (TourHost::ExpertBand band);
    juce::Rectangle<int> cardOrViewport (int card, juce::Rectangle<int> region);
    /** A spotlight on part of a card is scrolled into the visible part of the column first, so a
        card step never lights a place below the window or under the header. Only card regions
        come here: a header control is never moved, wherever the column is scrolled. */
    juce::Rectangle<int> scrolledIntoView (juce::Rectangle<int> spotlight);
    juce::Rectangle<int> keyboardSpotlight();
    void openKeyboardOnStep (OnboardingTour tour, int keyboardStep, bool looped);
    /** The editor tours' last steps: the find-loop step when included, playback, the keyboard;
        their indices go into the editor-tour step members. */
    void appendEditorTourTail (std::vector<OnboardingOverlayComponent::Step>& steps, OnboardingOverlayComponent::Step findLoop,
                               OnboardingOverlayComponent::Step playback, OnboardingOverlayComponent::Step keyboard);
    template <typename Fn>
    void post (Fn&& fn);

    /** The pending auto-start check; a later schedule replaces an earlier one. Owned here, so a
        check still pending when the tours go (or the process ends) goes with them. */
    struct AutoStartTimer final : juce::Timer
    {
        explicit AutoStartTimer (GuidedTours& t) : tours (t) {}
        void timerCallback() override;
        GuidedTours& tours;
    };

    TourHost& host;
    std::shared_ptr<GuidedTours*> alive;
    AutoStartTimer autoStartTimer { *this };

    JUCE_DECLARE_NON_COPYABLE (GuidedTours)
};
