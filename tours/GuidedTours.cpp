/*
 * Runs the guided tours for the start screen, the Autosampler and the editor, all through a single
 * overlay that is created on first use. Showing a tour means setting `currentOnboardingTour`,
 * choosing the card's placement, installing the spotlight and step callbacks and then handing the
 * texts to `presentSteps`. The overlay reports step numbers back, so the order of a tour's texts,
 * its spotlight switch and its step handler have to change together. `finishOnboardingTour` is the
 * common exit that resets the state the tours share. Automatic starts depend on pending and armed
 * flags that are tested again by a timer, and deferred work is guarded by the `alive` token.
 */
#include "tours/GuidedTours.h"

#include "model/SampleGrouping.h"

#include <algorithm>
#include <cmath>

namespace
{
using Step = OnboardingOverlayComponent::Step;
using HC = TourHost::HeaderControl;
using CR = TourHost::CardRegion;
using Band = TourHost::ExpertBand;

// Stored under this name in the user's settings, so a changed string would forget the choice of
// those who turned automatic tours off.
constexpr const char* neverAutoShowKey = "firstRunGuidedToursNeverAutoShow";
// The start screen's tour starts by itself once, on the first run; later only the "?" shows it.
constexpr const char* landingShownKey = "firstRunLandingTourShown";
// Holds a number and not a flag. The guidance counts as seen while the stored number is at least
// `postHandoffGuidanceVersion`, so raising that constant brings it back once for everybody.
constexpr const char* postHandoffKey = "easyPostHandoffEditorGuidanceDismissedVersion";

/** The running union grows by `r` when it is not empty. */
void unite (juce::Rectangle<int>& sum, juce::Rectangle<int> r)
{
    // Empty rectangles are skipped because a plain union would still stretch the sum to their
    // position, usually 0, 0.
    if (! r.isEmpty())
        sum = sum.isEmpty() ? r : sum.getUnion (r);
}

// Empty parts drop out, so callers can pass the bounds of hidden controls without testing them.
// The result is empty when all parts are.
juce::Rectangle<int> unionOf (std::initializer_list<juce::Rectangle<int>> parts)
{
    juce::Rectangle<int> sum;
    for (auto r : parts)
        unite (sum, r);
    return sum;
}

const Step keyboardStepEasy { "Mini keyboard",
                              "Last, the floating Keyboard button opens the on-screen keys, sequencer, and chord tools.\nHardware MIDI works too." };
} // namespace

// Looks at the half-open range from `first` up to but not including `last`. Exactly half is
// enough: 2 looped of 4 gives 4 >= 4 and true, 2 of 5 gives 4 >= 5 and false.
bool samplesMostlyLooped (const std::vector<SampleModel>& samples, int first, int last)
{
    // Clamps the range to the list, so -1 to 9 over three samples becomes 0 to 3.
    const int from = std::max (0, first), to = std::min (last, (int) samples.size());
    // An empty range has to leave here, since 0 >= 0 in the last line would report it as looped.
    if (to <= from)
        return false;
    int looped = 0;
    for (int i = from; i < to; ++i)
    {
        const auto& s = samples[(size_t) i];
        // The loop end must lie at least 3 past its start: 100 to 102 does not count, 100 to 103
        // does.
        if (s.hasExistingLoop && s.loopStart + 2 < s.loopEnd)
            ++looped;
    }
    return 2 * looped >= to - from;
}

// `alive` is a shared cell that holds this object's address. Deferred callbacks keep a weak
// reference to it and can tell later whether the object still exists.
GuidedTours::GuidedTours (TourHost& h) : host (h), alive (std::make_shared<GuidedTours*> (this)) {}

// Empties the cell first, so a callback that still holds it reads null. The overlay's `onFinished`
// captures `this`, so it is removed before the members go.
GuidedTours::~GuidedTours()
{
    *alive = nullptr;
    if (onboardingOverlay != nullptr)
        onboardingOverlay->onFinished = nullptr;
}

// Runs `fn` in a later turn of the message loop, and drops it silently if this object or the
// parent component is gone by then. `fn` receives the object as an argument, so callers capture
// plain values and not `this`. The tour may have changed in the meantime, so each posted function
// has to test that for itself.
template <typename Fn>
void GuidedTours::post (Fn&& fn)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<GuidedTours*> (alive), safe = juce::Component::SafePointer<juce::Component> (&host.tourParent()),
                                      fn = std::forward<Fn> (fn)]() mutable {
        // The locked token keeps the cell alive while `fn` runs. Both the lock and the pointer
        // inside it are tested, because the destructor empties the cell before releasing it.
        const auto token = weak.lock();
        if (token == nullptr || *token == nullptr || safe == nullptr)
            return;
        fn (**token);
    });
}

//==================================================================================================
// Settings.

bool GuidedTours::isGuidedTourAutoShowEnabled() const
{
    // With no settings object there is nothing that could have turned the tours off, so automatic
    // starts count as enabled. A missing key reads as false with the same result.
    const auto* settings = host.tourSettings();
    return settings == nullptr || ! settings->getBoolValue (neverAutoShowKey, false);
}

// Does nothing without a settings object, in which case the choice is not remembered and
// `isGuidedTourAutoShowEnabled` goes on returning true.
void GuidedTours::setGuidedToursNeverAutoShow()
{
    if (auto* settings = host.tourSettings())
    {
        settings->setValue (neverAutoShowKey, true);
        host.saveTourSettings();
    }
}

// A missing entry reads as 0, so a user who has not dismissed the guidance is below any version
// from 1 up. Without settings the guidance stays pending.
bool GuidedTours::isEasyPostHandoffGuidancePending() const
{
    const auto* settings = host.tourSettings();
    return settings == nullptr || settings->getIntValue (postHandoffKey, 0) < postHandoffGuidanceVersion;
}

// Writes the current version number and saves at once, so the dismissal does not depend on a later
// save.
void GuidedTours::markEasyPostHandoffGuidanceDismissed()
{
    if (auto* settings = host.tourSettings())
    {
        settings->setValue (postHandoffKey, postHandoffGuidanceVersion);
        host.saveTourSettings();
    }
}

// Both tours start out pending when automatic starts are allowed. If the landing tour was shown in
// an earlier run, only its own flag is dropped. The Autosampler tour then still waits for
// `easyOnboardingChainArmed`, and without it the next automatic check discards it.
void GuidedTours::initialisePendingFlags()
{
    landingOnboardingPending = easyOnboardingPending = isGuidedTourAutoShowEnabled();
    if (const auto* settings = host.tourSettings(); settings != nullptr && settings->getBoolValue (landingShownKey, false))
        landingOnboardingPending = false;
}

// Posts one attempt if a tour is pending and the parent is really on screen in a window that is
// not minimised. Otherwise it leaves the flags alone, so a later call can try again. Posting lets
// the caller finish its own work before a tour appears.
void GuidedTours::postAutoStartIfPending()
{
    auto& parent = host.tourParent();
    auto* peer = parent.getPeer();
    if (! isAutoStartPending() || ! parent.isShowing() || peer == nullptr || peer->isMinimised())
        return;
    post ([] (GuidedTours& t) { t.maybeAutoStartEasyOnboarding(); });
}

// There is one timer, and starting it again replaces the earlier delay, so at most one attempt is
// waiting.
void GuidedTours::scheduleAutoStart (int ms)
{
    autoStartTimer.startTimer (ms);
}

void GuidedTours::AutoStartTimer::timerCallback()
{
    // Makes the timer fire once. It has to come before the attempt, because that may schedule
    // another one, which a stop placed afterwards would cancel.
    stopTimer();
    tours.maybeAutoStartEasyOnboarding();
}

//==================================================================================================
// Overlay and card placement.

OnboardingOverlayComponent& GuidedTours::ensureOverlay()
{
    // The one overlay serves all tours and is kept hidden between them. Settings a tour leaves on
    // it are therefore still there for the next, which is why each show function sets all three
    // callbacks, even to null.
    if (onboardingOverlay == nullptr)
    {
        onboardingOverlay = std::make_unique<OnboardingOverlayComponent>();
        onboardingOverlay->setVisible (false);
        host.tourParent().addChildComponent (*onboardingOverlay);
        onboardingOverlay->toFront (false);
        onboardingOverlay->onFinished = [this] (bool completed, bool dontShowAgain) { finishOnboardingTour (completed, dontShowAgain); };
        // Each tour opens on a card that introduces it; every later step points at something,
        // and one whose target the user cannot see is passed over rather than dimming nothing.
        onboardingOverlay->stepHasTarget = [] (int step) { return step > 0; };
    }
    return *onboardingOverlay;
}

// The card can be docked at the bottom, centred or anchored to an area. Docking drops the anchor
// first so that a position left by the keyboard step does not remain.
void GuidedTours::dockCardAtBottom()
{
    auto& o = ensureOverlay();
    o.clearCardAnchor();
    o.setCardDockedBottom (true);
}

// Replaces docking with a centred card shifted by `offset`. It does not call `clearCardAnchor`, so
// the two Autosampler tours do that themselves beforehand.
void GuidedTours::centreCard (int offset)
{
    auto& o = ensureOverlay();
    o.setCardDockedBottom (false);
    o.setCardCentred();
    o.setCardCentreOffset (offset);
}

// Ties the card to the upper part of the parent, which the editor tours use on their keyboard
// step. The docked and centred flags are switched off first so that the anchor is the one
// placement left.
void GuidedTours::anchorCardOverTop()
{
    auto& o = ensureOverlay();
    o.cardDockedBottom = false;
    o.cardCentred = false;
    o.updateSpotlights();
    const auto& parent = host.tourParent();
    const int h = parent.getHeight();
    // The area takes 58 percent of the height, at least 120 and no more than the parent has: a
    // height of 800 gives 464, 150 gives 120 and 100 gives 100.
    const int a = std::min (h, std::max (120, (int) std::nearbyint ((float) h * 0.58f)));
    o.setCardAnchor ({ 0, 0, parent.getWidth(), a });
}

// The common last part of showing a tour. `currentOnboardingTour` must already be set, because the
// wording of the toggle depends on it, and the callbacks must be installed, because the overlay
// needs them for the steps it is given here.
void GuidedTours::presentSteps (std::vector<Step> steps)
{
    auto& o = ensureOverlay();
    // The toggle turns every automatic start off. The start screen's tour starts by itself only
    // once anyway, so from there it is the tours after it that it keeps from starting.
    o.setDontShowAgainText (currentOnboardingTour == OnboardingTour::Landing ? "Don't start the next tours automatically"
                                                                             : "Don't start any tour automatically");
    auto& parent = host.tourParent();
    // The overlay covers the parent from 0, 0, so a rectangle in the parent's coordinates is also
    // right for the overlay. The spotlight functions rely on this and return the parent's
    // coordinates.
    o.setBounds (0, 0, parent.getWidth(), parent.getHeight());
    o.setSteps (std::move (steps));
    o.setVisible (true);
    o.toFront (false);
    o.updateSpotlights();
}

// Both tests are needed: the overlay exists and stays around hidden after a tour, and the kind
// alone does not say that anything is visible.
bool GuidedTours::isTourOnScreen (OnboardingTour tour) const
{
    return onboardingOverlay != nullptr && onboardingOverlay->isVisible() && currentOnboardingTour == tour;
}

//==================================================================================================
// The exit.

void GuidedTours::finishOnboardingTour (bool completed, bool dontShowAgain)
{
    // Kept in a local because the member is set to None halfway through, while the tests further
    // down still need to know which tour ended.
    const auto kind = currentOnboardingTour;
    // Every kind turns automatic tours off when the toggle was ticked; the landing tour reads
    // that back when it decides whether to chain.
    if (dontShowAgain)
        setGuidedToursNeverAutoShow();
    switch (kind)
    {
        case OnboardingTour::Landing:
            // Arms the follow-up tour however the landing tour was left, since `completed` is not
            // looked at here. Callers that do not want the follow-up call
            // `cancelEasyOnboardingChain` after this exit, not before it.
            easyOnboardingChainArmed = isGuidedTourAutoShowEnabled();
            break;
        case OnboardingTour::EasyPostHandoffEditor:
            // The dismissal is stored however the guidance was left, whether finished or skipped,
            // so it does not return for this version.
            markEasyPostHandoffGuidanceDismissed();
            easyPostHandoffTourKeyboardOpened = false;
            host.closeEditorScreenKeyboard();
            break;
        case OnboardingTour::EasyAutosampler:
            // The editor guidance follows a capture only if this tour started by itself and ended
            // as completed. A tour opened with the "?" button has `easyOnboardingAutoStarted`
            // false and leaves nothing pending.
            if (completed && easyOnboardingAutoStarted)
                easyPostHandoffTourPending = true;
            easyOnboardingAutoStarted = false;
            break;
        case OnboardingTour::ExpertAutosampler:
            expertAutosamplerTourTargets.clear();
            break;
        case OnboardingTour::EasyEditor:
            easyEditorTourLooped = easyEditorTourKeyboardOpened = false;
            host.closeEditorScreenKeyboard();
            break;
        case OnboardingTour::ExpertEditor:
            expertEditorTourLooped = expertEditorTourKeyboardOpened = false;
            host.closeEditorScreenKeyboard();
            break;
        case OnboardingTour::None:
            break;
    }

    // Minus one means the tour has no such step. The landing and post-hand-off tours use fixed
    // step numbers and do not touch these members.
    if (kind != OnboardingTour::Landing && kind != OnboardingTour::EasyPostHandoffEditor)
    {
        editorTourKeyboardStep = editorTourPlaybackStep = editorTourFindLoopStep = -1;
        editorTourIncludesFindLoopStep = false;
    }
    // Set before the calls below into the host and the overlay, so that anything they call back
    // finds no tour running.
    currentOnboardingTour = OnboardingTour::None;
    if (auto* a = host.autosamplerTours())
    {
        // The plugin list may stay usable during a scan only for the inline tour's sake, so the
        // exit withdraws that for whichever tour ended. The controls are refreshed to show it.
        a->setEasyTourPluginListUnlocked (false);
        host.refreshAutosamplerControls();
    }
    if (onboardingOverlay != nullptr)
    {
        // Offset and anchor belong to the step that set them and would otherwise shift the first
        // card of the next tour.
        onboardingOverlay->setCardCentreOffset (0);
        onboardingOverlay->clearCardAnchor();
        onboardingOverlay->updateSpotlights();
        onboardingOverlay->setVisible (false);
    }
    // Puts back the tab the user had before the expert tour switched it. The index is limited to
    // what the layout offers: a saved 2 stays 2 in layout version 2 and becomes 1 in the other.
    if (kind == OnboardingTour::ExpertEditor && expertEditorTourTabToRestore >= 0)
        host.selectExpertHeaderTab (std::min (expertEditorTourTabToRestore, host.expertHeaderLayoutVersion() == 2 ? 2 : 1));
    expertEditorTourTabToRestore = -1;
}

//==================================================================================================
// The automatic start.

bool GuidedTours::maybeAutoStartLandingOnboardingIfNeeded()
{
    // Returns true when the landing tour has the turn, either because it was shown now or because
    // another attempt is scheduled, and the caller must then stop. False means it is out of the
    // way and the Autosampler tour may be considered.
    if (! landingOnboardingPending)
        return false;
    // Read again although the flag was set from the same key at startup, because the user may have
    // turned automatic tours off since.
    if (const auto* settings = host.tourSettings(); settings != nullptr && settings->getBoolValue (neverAutoShowKey, false))
    {
        landingOnboardingPending = false;
        return false;
    }
    // Busy is a passing state, so the flag stays pending and the timer asks again in 160 ms.
    if (host.isEditorBusy())
    {
        scheduleAutoStart (160);
        return true;
    }
    // The user has already moved past the start screen. The flag is dropped for good rather than
    // tried again, so the tour does not turn up later.
    if (samplesLoaded() || host.isAutosamplerShown())
    {
        landingOnboardingPending = false;
        return false;
    }
    // The consent question comes first; the tour follows once it is answered.
    if (host.isStartupQuestionOpen())
    {
        scheduleAutoStart (250);
        return true;
    }
    const auto& parent = host.tourParent();
    // Kept as a lambda because it is asked twice, and the layout requested between the two can
    // change the answer.
    const auto allLaidOut = [this] {
        return ! host.newUploadCardArea().isEmpty() && ! host.newAutosampleCardArea().isEmpty() && ! host.startDropArea().isEmpty();
    };
    // A parent without a size has no room to give the cards, so the layout is requested only once
    // there is one. The areas are then tested again instead of being assumed.
    if (parent.getWidth() > 0 && parent.getHeight() > 0 && ! allLaidOut())
        host.relayout();
    if (allLaidOut())
    {
        // The flag and the stored key are written before the tour appears, so closing the program
        // in the middle of the tour still counts as shown.
        landingOnboardingPending = false;
        if (auto* settings = host.tourSettings())
        {
            settings->setValue (landingShownKey, true);
            host.saveTourSettings();
        }
        showLandingOnboardingTour();
        return true;
    }
    // The areas are still empty, so the attempt repeats every 120 ms until they have a size or one
    // of the tests above drops the flag.
    scheduleAutoStart (120);
    return true;
}

// Decides whether the Autosampler tour starts by itself. The landing tour has priority. After it
// come tests that either give up by clearing the flags or just return and leave them for a later
// call, so the difference between those two kinds of exit matters when this is changed.
void GuidedTours::maybeAutoStartEasyOnboarding()
{
    if (maybeAutoStartLandingOnboardingIfNeeded())
        return;
    // The landing tour is still being read. The pending flag stays, because finishing that tour is
    // what arms this one.
    if (isTourOnScreen (OnboardingTour::Landing))
        return;
    if (! easyOnboardingPending)
        return;
    if (! isGuidedTourAutoShowEnabled())
    {
        easyOnboardingPending = easyOnboardingChainArmed = false;
        return;
    }
    if (host.isEditorBusy())
    {
        scheduleAutoStart (160);
        return;
    }
    // The chain is armed when the landing tour ends. If that has not happened in this run, for
    // instance because the landing tour was shown in an earlier one, the tour gives up its
    // automatic start.
    if (! easyOnboardingChainArmed)
    {
        easyOnboardingPending = easyOnboardingChainArmed = false;
        return;
    }
    // Returns with the flags untouched and without a timer: the tour stays armed until a call
    // finds the Autosampler open.
    if (! host.isAutosamplerShown())
        return;
    if (samplesLoaded())
    {
        easyOnboardingPending = easyOnboardingChainArmed = false;
        return;
    }
    // The same tour is already up, so it is ended as completed instead of being started a second
    // time over itself.
    if (isTourOnScreen (OnboardingTour::EasyAutosampler))
    {
        finishOnboardingTour (true, false);
        easyOnboardingPending = easyOnboardingChainArmed = false;
        return;
    }
    // Cleared before showing, so that a further attempt does not start the tour again.
    easyOnboardingPending = easyOnboardingChainArmed = false;
    showEasyOnboardingTour (false, true);
}

// Does nothing unless the chain is armed, and that is important. Once the Autosampler tour has
// started the chain is no longer armed, so a session that opens afterwards leaves
// `easyPostHandoffTourPending` alone and the editor guidance can still follow.
void GuidedTours::cancelEasyOnboardingChain()
{
    if (! easyOnboardingChainArmed)
        return;
    easyOnboardingChainArmed = easyOnboardingPending = easyOnboardingAutoStarted = false;
    easyPostHandoffTourPending = easyPostHandoffTourLooped = false;
}

// Ends the tour as completed, so one that started by itself leaves the editor guidance pending for
// when the notes arrive.
void GuidedTours::endEasyAutosamplerTourIfShowing()
{
    if (isTourOnScreen (OnboardingTour::EasyAutosampler))
        finishOnboardingTour (true, false);
}

// Leaves the chain armed by the exit, unlike dropped files, so the Autosampler tour can still
// start if the user goes there next.
void GuidedTours::handleNewUploadClicked()
{
    if (isTourOnScreen (OnboardingTour::Landing))
        finishOnboardingTour (true, false);
}

// Returns true when the click was dealt with here, with the Autosampler opened and its tour
// running. False means the Autosampler was not opened by this call.
bool GuidedTours::handleNewAutosampleClicked()
{
    if (! isTourOnScreen (OnboardingTour::Landing))
        return false;
    if (! isGuidedTourAutoShowEnabled())
    {
        // With automatic tours off the landing tour ends here, as it does for New Upload and drops.
        finishOnboardingTour (true, false);
        return false;
    }
    // The follow-up tour is shown directly below, so the chain must not start it a second time.
    easyOnboardingChainArmed = false;
    // Records that the session was already started for this tour. Without it, the tour's step 1
    // could start another new session.
    easyOnboardingOpenedAutosampler = true;
    host.startNewSession();
    if (auto* a = host.autosamplerTours())
        a->resetSessionUiForTour();
    // The landing tour hands the overlay over in place, without its exit: from here it belongs to
    // the inline tour, so the Autosampler opening below is that tour's screen coming, not the
    // start screen going.
    currentOnboardingTour = OnboardingTour::EasyAutosampler;
    host.openAutosampler();
    // The first argument keeps the flag set above, and the second marks the tour as started by
    // itself, so that completing it leads on to the editor guidance.
    showEasyOnboardingTour (true, true);
    return true;
}

void GuidedTours::handleSessionOpened()
{
    // The start screen is gone under the editor: its tour neither stays nor comes later.
    landingOnboardingPending = false;
    // Ending the landing tour arms the chain, so the cancel has to come after it. In the reverse
    // order the chain would remain armed while the editor is open.
    if (isTourOnScreen (OnboardingTour::Landing))
        finishOnboardingTour (false, false);
    cancelEasyOnboardingChain();
}

// The dropped files lead to the editor, so the Autosampler tour has no occasion. As with an opened
// session, the landing tour ends first and the chain it arms is cancelled afterwards.
void GuidedTours::handleFilesDropped()
{
    if (isTourOnScreen (OnboardingTour::Landing))
        finishOnboardingTour (true, false);
    cancelEasyOnboardingChain();
}

GuidedTours::TourScreen GuidedTours::screenShown() const
{
    // Tested before the samples, because the Autosampler can be open over a filled editor and then
    // it is the screen the user sees.
    if (host.isAutosamplerShown())
        return TourScreen::autosampler;
    if (samplesLoaded())
        return TourScreen::editor;
    // No samples yet while an import or a session read runs: the start screen is gone, and the
    // editor has nothing to show a tour over.
    return host.isEditorBusy() ? TourScreen::waiting : TourScreen::start;
}

// Has to name a screen for each kind of tour. A kind left out would come back as `waiting` and be
// ended as soon as another screen is seen.
GuidedTours::TourScreen GuidedTours::screenOf (OnboardingTour tour)
{
    switch (tour)
    {
        case OnboardingTour::Landing: return TourScreen::start;
        case OnboardingTour::EasyAutosampler:
        case OnboardingTour::ExpertAutosampler: return TourScreen::autosampler;
        case OnboardingTour::EasyEditor:
        case OnboardingTour::EasyPostHandoffEditor:
        case OnboardingTour::ExpertEditor: return TourScreen::editor;
        case OnboardingTour::None: break;
    }
    return TourScreen::waiting;
}

// Compares the screen the running tour belongs to with the one shown now, and ends the tour when
// they differ. It can be called at any time, since it returns at once while no tour is visible.
void GuidedTours::endTourIfItsScreenWent()
{
    if (onboardingOverlay == nullptr || ! onboardingOverlay->isVisible() || currentOnboardingTour == OnboardingTour::None)
        return;
    const auto own = screenOf (currentOnboardingTour), shown = screenShown();
    // The start screen waiting for its first samples is still the start screen: an import that
    // ends in a question or fails leaves the user where the tour was.
    if (own == shown || (own == TourScreen::start && shown == TourScreen::waiting))
        return;
    // A tour left over another screen would light that screen's controls for what it explained on
    // its own (the landing tour's New Autosample over a filled editor): it ends with its screen.
    finishOnboardingTour (false, false);
}

//==================================================================================================
// Spotlight helpers.

juce::Rectangle<int> GuidedTours::getTourTargetBounds (juce::Component* child)
{
    // Only what the user can see: a control of a hidden parent, one with no size or one scrolled
    // out of its viewport gives no spotlight.
    auto& parent = host.tourParent();
    if (child == nullptr || ! child->isVisible() || child->getWidth() <= 0 || child->getHeight() <= 0)
        return {};
    // The area is taken in the parent's coordinates and then cut by each ancestor on the way up. A
    // control from y 90 to 130 in a viewport that ends at 110 keeps the 20 pixels that can be
    // seen.
    auto area = parent.getLocalArea (child, child->getLocalBounds());
    for (auto* p = child->getParentComponent(); p != nullptr && p != &parent; p = p->getParentComponent())
    {
        // A component keeps its own visible flag when a parent is hidden, so each ancestor has to
        // be asked.
        if (! p->isVisible())
            return {};
        area = area.getIntersection (parent.getLocalArea (p, p->getLocalBounds()));
    }
    return area.getIntersection (parent.getLocalBounds());
}

// Lights the visible controls of the row as one area. The row differs between states, so hidden or
// missing controls simply add nothing.
juce::Rectangle<int> GuidedTours::getHeaderTopRowTourBounds()
{
    juce::Rectangle<int> sum;
    for (auto id : { HC::Easy, HC::Expert, HC::Home, HC::Help, HC::Chevron, HC::Undo, HC::Redo, HC::NewUpload, HC::NewAutosample, HC::NewSession })
        unite (sum, getTourTargetBounds (host.headerControl (id)));
    auto* logo = host.headerControl (HC::BrandLogo);
    // The logo and the label stand in for each other, so the label counts only when no visible
    // logo exists.
    unite (sum, getTourTargetBounds (logo != nullptr && logo->isVisible() ? logo : host.headerControl (HC::BrandLabel)));
    if (! sum.isEmpty())
        return sum;
    const auto& parent = host.tourParent();
    // With no visible control, a strip at the top of the window stands in. For a parent 800 wide
    // and a header 120 high it is 776 by 72 at 12, 4, as the height is limited to 80 before 8 is
    // taken off. The lower limits of 0 keep tiny windows from giving negative sizes.
    return { 12, 4, std::max (0, parent.getWidth() - 24), std::max (0, std::min ({ host.headerHeightForState(), 80, parent.getHeight() }) - 8) };
}

juce::Rectangle<int> GuidedTours::getHeaderSecondRowTourBounds()
{
    juce::Rectangle<int> sum;
    for (auto* c : host.headerSecondRowControls())
        unite (sum, getTourTargetBounds (c));
    return sum;
}

juce::Rectangle<int> GuidedTours::getStatsLineTourBounds()
{
    juce::Rectangle<int> sum;
    for (auto* c : host.statsLineControls())
        unite (sum, getTourTargetBounds (c));
    return sum;
}

juce::Rectangle<int> GuidedTours::headerButtonPair()
{
    return unionOf ({ getTourTargetBounds (host.headerControl (HC::Easy)), getTourTargetBounds (host.headerControl (HC::Expert)) });
}

juce::Rectangle<int> GuidedTours::viewportBounds()
{
    return getTourTargetBounds (&host.cardsViewport());
}

// A band whose controls are all hidden gives an empty rectangle. That is why
// `handleExpertEditorOnboardingStep` selects the tab before it asks the overlay to update its
// spotlights.
juce::Rectangle<int> GuidedTours::bandBounds (Band band)
{
    juce::Rectangle<int> sum;
    for (auto* c : host.expertBandControls (band))
        unite (sum, getTourTargetBounds (c));
    return sum;
}

// Has a side effect: it may scroll the card column, and it returns where `r` ends up. The first
// stage brings the part inside the view, and the second moves it within the view to make room for
// the tour's card. Calling it again with the part's new position should find nothing more to do
// once both conditions hold.
juce::Rectangle<int> GuidedTours::scrolledIntoView (juce::Rectangle<int> r)
{
    const auto view = viewportBounds();
    if (r.isEmpty() || view.isEmpty())
        return r;
    // Only what lies wholly in the card column moves with it. Any other rectangle is returned
    // unchanged, because scrolling would not bring it closer.
    const auto column = host.cardColumnBounds();
    if (column.isEmpty() || ! column.contains (r))
        return r;
    constexpr int margin = 8;
    if (! view.contains (r))
    {
        // Positive values scroll the content up. In a view from 100 to 500, a part from 480 to 540
        // needs 540 - 492 = 48 and ends at 432 to 492. A part from 60 to 90 needs 60 - 108 = -48
        // and ends at 108 to 138.
        int dy = 0;
        if (r.getBottom() > view.getBottom() - margin)
            dy = r.getBottom() - (view.getBottom() - margin);
        if (r.getY() - dy < view.getY() + margin)
            dy = r.getY() - (view.getY() + margin); // taller than the view: its top wins
        // The rectangle follows the value the call returns and not the amount asked for, so the
        // two stay together when the column cannot scroll that far.
        r = r.translated (0, -host.scrollCardColumnBy (dy));
    }

    // The tour's card must find a place beside, above or below what the step names (it moves,
    // the named part stays). When the part sits where no such place is left, the column scrolls it
    // within the view until one is: down to make room above it, up to make room below it.
    if (onboardingOverlay == nullptr || onboardingOverlay->cardBounds.isEmpty())
        return r;
    const auto& parent = host.tourParent();
    const int W = parent.getWidth(), H = parent.getHeight();
    const int cw = onboardingOverlay->cardBounds.getWidth(), ch = onboardingOverlay->cardBounds.getHeight();
    constexpr int gap = 8 + 20; // the spotlight's outline and the space the card keeps from it
    // One free side is enough. With a window 800 high and a card 200 high, a part leaves room
    // above if it starts at 244 or lower down, and room below if it ends at 556 or higher up. The
    // sides are measured to the window's edge without the extra 16 pixels.
    const auto roomFor = [&] (juce::Rectangle<int> part) {
        return part.getY() - gap - ch >= 16 || part.getBottom() + gap + ch <= H - 16 || part.getX() - gap - cw >= 0
               || part.getRight() + gap + cw <= W;
    };
    if (roomFor (r))
        return r;
    // The part may move as far as it stays inside the view.
    const int upMost = r.getY() - (view.getY() + margin), downMost = (view.getBottom() - margin) - r.getBottom();
    const int belowNeeds = r.getBottom() + gap + ch - (H - 16); // scrolling by this much frees the room below
    const int aboveNeeds = 16 + ch + gap - r.getY();            // moving down this much frees the room above
    // Room below is tried first. With the card and window of 200 and 800, a part from 230 to 600
    // in a view from 100 to 780 needs 600 + 228 - 784 = 44 and may move up by 122, so it ends at
    // 186 to 556. If neither direction fits inside the view, the part stays where it is.
    if (belowNeeds > 0 && belowNeeds <= upMost)
        r = r.translated (0, -host.scrollCardColumnBy (belowNeeds));
    else if (aboveNeeds > 0 && aboveNeeds <= downMost)
        r = r.translated (0, -host.scrollCardColumnBy (-aboveNeeds));
    return r;
}

// Falls back in two stages so that a card step still lights something: the whole card when the
// named region has no area, and the viewport when there is no card. Apart from the viewport case,
// the column may scroll.
juce::Rectangle<int> GuidedTours::cardOrViewport (int card, juce::Rectangle<int> region)
{
    if (card < 0)
        return viewportBounds();
    return scrolledIntoView (region.isEmpty() ? host.cardBounds (card) : region);
}

// Joins the button with the keyboard's call-out once that is open, so the light grows to cover
// both. The call-out's area is converted directly and is not cut by its ancestors as ordinary
// targets are.
juce::Rectangle<int> GuidedTours::keyboardSpotlight()
{
    auto r = getTourTargetBounds (&host.keyboardButton());
    if (auto* callout = host.screenKeyboardCallOut(); callout != nullptr && callout->isVisible())
        unite (r, host.tourParent().getLocalArea (callout, callout->getLocalBounds()));
    return r;
}

// Picks the card that a step should light, and may scroll the column to get it. Preference goes to
// the focused card, then to the first card that is fully visible and clear of the tour's card,
// then to the focused card scrolled into view, and last to the card with the least overlap.
// Returns -1 when there are no cards.
int GuidedTours::chooseTourCardIndex()
{
    const int count = host.numCards();
    if (count <= 0)
        return -1;
    // The focus may be unset or out of date, so it is limited to the existing cards: with 5 cards,
    // -1 becomes 0 and 7 becomes 4.
    const int sel = juce::jlimit (0, count - 1, host.focusedSampleIndex());
    const bool cardShown = onboardingOverlay != nullptr && onboardingOverlay->isVisible() && ! onboardingOverlay->cardBounds.isEmpty();
    // Stays empty while no tour card is on screen, so the intersection test below excludes
    // nothing.
    const auto tourCard = cardShown ? onboardingOverlay->cardBounds : juce::Rectangle<int>();
    // A card step lights a card the user sees: wholly inside the scrolled view, clear of the tour
    // card. The focused card first, then the others from the top.
    const auto view = getTourTargetBounds (&host.cardsViewport());
    const auto inView = [&] (int i) {
        const auto r = host.cardBounds (i);
        return ! r.isEmpty() && view.contains (r) && ! r.intersects (tourCard);
    };
    if (inView (sel))
        return sel;
    for (int i = 0; i < count; ++i)
        if (inView (i))
            return i;
    // None fits as it stands: scroll the focused card into view and take it.
    if (! view.isEmpty() && ! view.contains (host.cardBounds (sel)))
    {
        host.scrollCardIntoView (sel);
        return sel;
    }
    // Nothing covers the cards in this case, so there is no overlap to compare and the focused
    // card will do.
    if (! cardShown)
        return sel;
    int best = -1;
    int64_t bestScore = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto r = host.cardBounds (i);
        if (r.isEmpty() || ! view.intersects (r))
            continue;
        const auto overlap = r.getIntersection (tourCard);
        // One covered pixel weighs 4096, so overlap decides before height does. A free card at y
        // 300 scores 300, while one at y 100 with 10 by 10 pixels covered scores 409,700. The sum
        // is 64 bits wide because 1200 by 500 covered pixels would already exceed a 32-bit int.
        const int64_t score = (int64_t) r.getY() + (int64_t) overlap.getWidth() * overlap.getHeight() * 4096;
        // Strictly less, so on equal scores the card with the lower index stays chosen.
        if (best < 0 || score < bestScore)
        {
            best = i;
            bestScore = score;
        }
    }
    return best >= 0 ? best : sel;
}

// Judges the whole list, while the post-hand-off check looks just at the samples that were handed
// over last.
bool GuidedTours::editorMaterialLooped() const
{
    const auto& s = host.tourSamples();
    return samplesMostlyLooped (s, 0, (int) s.size());
}

//==================================================================================================
// The "?" button.

bool GuidedTours::isExpertAutosamplerShowing()
{
    auto* component = host.autosamplerComponent();
    auto* tours = host.autosamplerTours();
    return component != nullptr && tours != nullptr && component->isVisible() && host.isAutosamplerShown() && ! tours->isEasyWorkflowForTour();
}

// The order of the tests matters. The two editor tours require that the Autosampler is closed,
// even with samples loaded. An Autosampler in Expert workflow comes next, and any other open
// Autosampler gets the inline tour. The landing tour is left for a start screen with nothing on
// its way.
void GuidedTours::showTourForCurrentScreen()
{
    const bool loaded = samplesLoaded(), shown = host.isAutosamplerShown();
    if (! host.isExpertMode() && loaded && ! shown)
        showEasyEditorOnboardingTour();
    else if (host.isExpertMode() && loaded && ! shown)
        showExpertEditorOnboardingTour();
    else if (isExpertAutosamplerShowing())
        showExpertAutosamplerOnboardingTour();
    else if (loaded || shown)
        showEasyOnboardingTour (false, false);
    else if (screenShown() == TourScreen::start)
        showLandingOnboardingTour();
    // While the first samples are on their way no screen is shown that a tour could explain.
}

//==================================================================================================
// Landing tour.

void GuidedTours::showLandingOnboardingTour()
{
    currentOnboardingTour = OnboardingTour::Landing;
    expertEditorTourTabToRestore = -1;
    const auto& parent = host.tourParent();
    // The tour can be asked for before the cards have been given an area. It requests one layout
    // and goes on, since the spotlights fall back to the header buttons if the areas stay empty.
    if (! samplesLoaded() && ! host.isAutosamplerShown() && parent.getWidth() > 0 && parent.getHeight() > 0
        && (host.newUploadCardArea().isEmpty() || host.newAutosampleCardArea().isEmpty()))
        host.relayout();
    dockCardAtBottom();
    auto& o = ensureOverlay();
    o.spotlightProvider = [this] (int step) { return getLandingTourSpotlight (step); };
    o.secondarySpotlightProvider = nullptr;
    // Cleared because the overlay is shared: the step handler of an earlier tour would otherwise
    // go on reacting to this tour's steps.
    o.onStepChanged = nullptr;
    presentSteps ({
        { "Welcome to Corvanta",
          "A quick tour of the start screen - each card is the next main action, top to bottom.\nSkip anytime. Next we highlight New upload, New autosample, and drag and drop." },
        { "New upload (existing files)",
          "Use New upload when you already have WAV, AIFF, FLAC, or SFZ files (or a multisample folder) and want loops, one-shots, or export for a specific device.\nThis card opens the file picker. Any order is fine - upload, autosample, or drop files below." },
        { "Or: record a new multisample",
          "Choose New autosample to capture a VST3, AU, or CLAP plugin - or an external hardware synth - into new samples.\nAfter capture, Corvanta can find loops, and you export from the editor." },
        { "Or: drag files here",
          "Drop files or folders here - same as New upload (WAV, AIFF, FLAC, SFZ, or folders).\nInclude the .elmulti file when importing a Tonverk autosample pool." },
        { "Need help later?",
          "Stuck? Click the ? button in the top bar (same spot here and in the editor).\nIt picks the right tour for the current screen." },
        { "Pick your path",
          "When you are ready, click New upload, New autosample, or drop files into the highlighted area.\nThe guided tour continues after you start one of these actions. Done simply closes this intro." },
    });
}

// Step 0 is the introduction and lights nothing. For the others, the large card on the start
// screen is preferred, with the header button of the same purpose as the substitute while the card
// has no area.
juce::Rectangle<int> GuidedTours::getLandingTourSpotlight (int step)
{
    const auto upload = host.newUploadCardArea(), autosample = host.newAutosampleCardArea(), drop = host.startDropArea();
    const auto uploadButton = getTourTargetBounds (host.headerControl (HC::NewUpload));
    const auto autosampleButton = getTourTargetBounds (host.headerControl (HC::NewAutosample));
    const auto uploadPart = upload.isEmpty() ? uploadButton : upload;
    const auto autosamplePart = autosample.isEmpty() ? autosampleButton : autosample;
    switch (step)
    {
        case 1: return uploadPart;
        case 2: return autosamplePart;
        case 3:
            // The drop area is preferred, then the two cards together, and last the two header
            // buttons, so the step still has something to point at without a drop area.
            if (! drop.isEmpty())
                return drop;
            if (! upload.isEmpty() && ! autosample.isEmpty())
                return upload.getUnion (autosample);
            return unionOf ({ uploadButton, autosampleButton });
        case 4: return getTourTargetBounds (host.headerControl (HC::Help));
        case 5: return unionOf ({ uploadPart, autosamplePart, drop });
        default: return {};
    }
}

//==================================================================================================
// Inline-Autosampler tour.

void GuidedTours::showEasyOnboardingTour (bool autosamplerAlreadyOpen, bool autoStarted)
{
    // Decides at the end whether the editor guidance may follow, so it is set anew for each
    // showing. A tour opened by hand must not inherit the value of an automatic one.
    easyOnboardingAutoStarted = autoStarted;
    // With the Autosampler already opened by `handleNewAutosampleClicked`, the flag has to stay
    // set. Otherwise step 1 is given a fresh permission to open it.
    if (! autosamplerAlreadyOpen)
        easyOnboardingOpenedAutosampler = false;
    // Allows one plugin scan per showing of the tour, requested on step 3.
    easyTourScanRequested = false;
    currentOnboardingTour = OnboardingTour::EasyAutosampler;
    expertEditorTourTabToRestore = -1;
    const auto& parent = host.tourParent();
    // The tour explains the Easy layout, so on the start screen Expert mode is left first. With
    // samples loaded or the Autosampler open, the mode is not touched.
    if (host.isExpertMode() && ! samplesLoaded() && ! host.isAutosamplerShown())
        host.triggerEasyButtonClick();
    if (! samplesLoaded() && ! host.isAutosamplerShown() && parent.getWidth() > 0 && parent.getHeight() > 0
        && (host.newUploadCardArea().isEmpty() || host.newAutosampleCardArea().isEmpty() || host.startDropArea().isEmpty()))
        host.relayout();
    if (auto* a = host.autosamplerTours())
    {
        // Starts locked whatever came before. `handleEasyOnboardingOverlayStep` unlocks the list
        // from step 4 on.
        a->setEasyTourPluginListUnlocked (false);
        host.refreshAutosamplerControls();
    }
    auto& o = ensureOverlay();
    o.clearCardAnchor();
    centreCard (-50);
    o.spotlightProvider = [this] (int step) { return getEasyOnboardingTourSpotlight (step); };
    o.secondarySpotlightProvider = nullptr;
    o.onStepChanged = [this] (int step) { handleEasyOnboardingOverlayStep (step); };
    // The thirteen steps are numbered 0 to 12. The same numbers go to
    // `getEasyOnboardingTourTargetBounds` and are tested in `handleEasyOnboardingOverlayStep`, so
    // an inserted text shifts all three.
    presentSteps ({
        { "Autosampler",
          "Welcome to the inline Autosampler - capture notes from a plugin or hardware, and Corvanta builds the samples.\nThis tour follows the panel like a page: each step is the next control strip, left to right and then down, ending at Start Autosampling.\nPlugin-specific steps (scan, list, Load) apply when Plugin is selected. Switch to Hardware first if you only use external gear." },
        { "Easy mode",
          "Keep Easy selected (highlighted).\nEasy shows only what you need: pick a source, set the note range, and start capture.\nSwitch to Expert later for loop algorithms, velocity layers, tails, and more." },
        { "Plugin source",
          "Choose Plugin (VST3, AU, or CLAP) to sample a software instrument.\nWe switch to the plugin source automatically if the tour needs it.\nPick Hardware instead if you record an external synth." },
        { "Scan plugins",
          "We open the scan panel and start the plugin scan.\nThe first full scan can take a while if you have many plugins.\nKeep pressing Next while it runs - the tour explains the rest of the Autosampler. You can read ahead while the scan is still busy." },
        { "Pick an instrument",
          "The plugin list. The scan may still be filling it in.\nWhen the list is ready, pick your instrument (use the search field if it gets long).\nIf nothing is selectable yet, finish the tour and come back when the scan completes." },
        { "Load the plugin",
          "Press Load Plugin to open the instrument in the host.\nUse Show UI to open the plugin window.\nWait until the instrument has finished loading before continuing." },
        { "Name your sample",
          "Set the base name for the rendered files and the session.\nCorvanta appends the note name (and velocity, when used) automatically." },
        { "Every N semitones",
          "Every sets the spacing between captured notes in semitones.\nDefault is 6 - about two notes per octave.\n1 = every chromatic key. Larger strides keep multisamples lighter and faster to render." },
        { "Middle C (C3 vs C4)",
          "Choose whether MIDI 60 (Middle C) is labeled C3 or C4.\nMatches your DAW or instrument naming - it does not change the audio." },
        { "Sustain",
          "Sustain is how long each note is held before the tail is captured.\nLonger for pads, shorter for tight sounds.\nYou can change it later for another pass." },
        { "Loop vs One Shot (capture)",
          "These buttons set what happens after each note is rendered.\nLoop - Corvanta searches for a seamless loop (pads, strings, held tones).\nOne Shot - one natural decay per key, no loop search (drums, plucks, short hits).\nPick the mode that matches how you will use the instrument later." },
        { "Note range and keyboard",
          "The strip above the keyboard sets which MIDI notes are captured.\nDrag the range control; use the small keyboard to preview notes before rendering.\nMatch the span to the register you need on the instrument." },
        { "Start autosampling",
          "When the range looks right, press Start Autosampling.\nCorvanta renders offline, then opens the editor.\nAfter the first run, once import and loop search are done, a short editor tour starts automatically." },
    });
}

// Asks the Autosampler for the rectangle while it is on screen and otherwise points at the way to
// it. Until it opens, step 0 lights the start screen's card or the header button, and steps 1 to
// 12 light the button.
juce::Rectangle<int> GuidedTours::getEasyOnboardingTourSpotlight (int step)
{
    auto* a = host.autosamplerTours();
    auto* component = host.autosamplerComponent();
    const bool onScreen = a != nullptr && component != nullptr && host.isAutosamplerShown() && component->isVisible();
    const auto newAutosampleButton = getTourTargetBounds (host.headerControl (HC::NewAutosample));
    if (step == 0)
    {
        if (onScreen)
            if (const auto r = a->getEasyOnboardingTourTargetBounds (0, host.tourParent()); ! r.isEmpty())
                return r;
        const auto card = host.newAutosampleCardArea();
        return card.isEmpty() ? newAutosampleButton : card;
    }
    if (step < 1 || step > 12)
        return {};
    if (! onScreen)
        return newAutosampleButton;
    auto r = a->getEasyOnboardingTourTargetBounds (step, host.tourParent());
    // Step 1 is about the workflow mode. If the Autosampler reports no area for it, the Easy and
    // Expert buttons in the header are lit.
    if (step == 1 && r.isEmpty())
        r = headerButtonPair();
    return r;
}

void GuidedTours::openAutosamplerForEasyTour()
{
    // Asked again when it runs: notes handed over meanwhile are the editor's, and the tour clears
    // only an empty editor.
    if (onboardingOverlay == nullptr || ! onboardingOverlay->isVisible() || currentOnboardingTour != OnboardingTour::EasyAutosampler)
        return;
    // The flag makes this happen once per showing. Loaded samples or an open Autosampler also rule
    // it out, because the new session started below would take the place of what is there.
    if (easyOnboardingOpenedAutosampler || samplesLoaded() || host.isAutosamplerShown())
        return;
    // Set before the calls below, so that a step change they might cause does not open the
    // Autosampler again.
    easyOnboardingOpenedAutosampler = true;
    host.startNewSession();
    if (auto* a = host.autosamplerTours())
        a->resetSessionUiForTour();
    host.openAutosampler();
    onboardingOverlay->updateSpotlights();
}

// Carries out what a step announces. The work is posted, so the overlay finishes changing its step
// before buttons are clicked and panels opened. By then the tour may have ended, hence the test at
// the start.
void GuidedTours::handleEasyOnboardingOverlayStep (int step)
{
    post ([step] (GuidedTours& t) {
        if (t.onboardingOverlay == nullptr || ! t.onboardingOverlay->isVisible())
            return;
        auto* a = t.host.autosamplerTours();
        if (a != nullptr)
        {
            // True for steps 4 to 12 of this tour. Steps before 4 lock the list again when the
            // user goes back, and so does another tour that has taken over in the meantime.
            a->setEasyTourPluginListUnlocked (t.currentOnboardingTour == OnboardingTour::EasyAutosampler && step >= 4 && step <= 12);
            t.host.refreshAutosamplerControls();
        }
        // Opening waits for `afterHandOver`, and the function it runs checks the conditions anew
        // at that moment.
        if (step == 1)
            t.host.afterHandOver ([&t] { t.openAutosamplerForEasyTour(); });
        if (step == 2 && a != nullptr && a->isHardwareSourceForTour())
            a->clickPluginSourceForTour();
        if (step == 3 && a != nullptr)
        {
            // Repeated from step 2, because the user can go back to Hardware in between and the
            // scan panel belongs to the plugin source.
            if (a->isHardwareSourceForTour())
                a->clickPluginSourceForTour();
            a->openPluginScanPanelForTour();
            // A scan unloads the loaded instrument before it knows whether anything is new, so the
            // tour asks for one scan per run; later visits only open the panel.
            if (! t.easyTourScanRequested)
            {
                t.easyTourScanRequested = true;
                a->scanForNewPluginsForTour();
            }
        }
        // The calls above reach into the host and may have ended the tour, so visibility is asked
        // once more.
        if (t.onboardingOverlay->isVisible())
            t.onboardingOverlay->updateSpotlights();
    });
}

//==================================================================================================
// Editor tours: the keyboard step.

void GuidedTours::openKeyboardOnStep (OnboardingTour tour, int keyboardStep, bool looped)
{
    // Opens the on-screen keyboard for the focused card, replacing one that is already open so
    // that the card and the hint are those of the tour. Used by the Easy and post-hand-off tours
    // and by the classic Expert layout.
    const int count = host.numCards();
    if (count <= 0)
        return;
    int index = host.focusedSampleIndex();
    // An index outside the list goes to the first card. This differs from `chooseTourCardIndex`,
    // which limits it to the nearest one.
    if (index < 0 || index >= count)
        index = 0;
    auto& button = host.keyboardButton();
    // Taken before the keyboard is closed, so the position passed on is the one the button had
    // when the step was reached.
    const auto buttonOnScreen = button.getScreenBounds();
    const bool wasOpen = host.screenKeyboardCallOut() != nullptr;
    host.closeEditorScreenKeyboard();
    const int hint = looped ? 2 : 1;
    // A call-out that was just closed may still be reported until the message loop has run, and
    // `openScreenKeyboardForTourStep` opens nothing while one is reported. With none open before,
    // there is nothing to wait for.
    if (wasOpen)
        post ([tour, index, buttonOnScreen, hint, keyboardStep] (GuidedTours& t) {
            t.openScreenKeyboardForTourStep (tour, index, buttonOnScreen, hint, keyboardStep);
        });
    else
        openScreenKeyboardForTourStep (tour, index, buttonOnScreen, hint, keyboardStep);
}

// May run a turn later than it was asked for, so it checks everything again: there are cards, the
// same tour is current and the overlay is still on the keyboard step. If the user pressed on in
// the meantime, no keyboard opens.
void GuidedTours::openScreenKeyboardForTourStep (OnboardingTour tour, int cardIndex, juce::Rectangle<int> buttonOnScreen, int hint, int keyboardStep)
{
    const int count = host.numCards();
    if (count <= 0 || currentOnboardingTour != tour || onboardingOverlay == nullptr || onboardingOverlay->currentStep != keyboardStep)
        return;
    // Must come before the null test below, which would otherwise take a closed call-out for an
    // open one.
    host.dropClosedScreenKeyboardCallOut();
    if (host.screenKeyboardCallOut() == nullptr)
    {
        host.showEditorScreenKeyboardForCard (cardIndex >= 0 && cardIndex < count ? cardIndex : 0, buttonOnScreen, hint);
        // Marks the keyboard as opened by this tour. The step handlers close it on leaving the
        // step only when the mark is set, so a keyboard that this call found already open does not
        // count as the tour's own.
        if (tour == OnboardingTour::EasyEditor)
            easyEditorTourKeyboardOpened = true;
        else if (tour == OnboardingTour::ExpertEditor)
            expertEditorTourKeyboardOpened = true;
        else if (tour == OnboardingTour::EasyPostHandoffEditor)
            easyPostHandoffTourKeyboardOpened = true;
    }
    // The spotlight was computed before the call-out existed, so it is asked for again to include
    // it.
    onboardingOverlay->updateSpotlights();
}

//==================================================================================================
// Easy editor tour.

void GuidedTours::appendEditorTourTail (std::vector<Step>& steps, Step findLoop, Step playback, Step keyboard)
{
    // Records each index just before its step is added, so the spotlight code needs no fixed
    // numbers for the end of a tour. After 8 earlier steps the indices are 8, 9 and 10 with the
    // Find loop step, and 8 and 9 for playback and keyboard without it.
    if (editorTourIncludesFindLoopStep)
    {
        editorTourFindLoopStep = (int) steps.size();
        steps.push_back (std::move (findLoop));
    }
    editorTourPlaybackStep = (int) steps.size();
    steps.push_back (std::move (playback));
    editorTourKeyboardStep = (int) steps.size();
    steps.push_back (std::move (keyboard));
}

void GuidedTours::showEasyEditorOnboardingTour()
{
    // The tour describes the Easy editor with samples in it and has nothing to point at elsewhere,
    // so it declines instead of switching the mode.
    if (host.isExpertMode() || ! samplesLoaded() || host.isAutosamplerShown())
        return;
    easyEditorTourLooped = editorMaterialLooped();
    // The step needs both answers: the samples are mostly looped and they do not count as mostly
    // one-shot.
    editorTourIncludesFindLoopStep = easyEditorTourLooped && ! isMostlyOneShot (host.tourSamples());
    easyEditorTourKeyboardOpened = false;
    currentOnboardingTour = OnboardingTour::EasyEditor;
    expertEditorTourTabToRestore = -1;
    // `appendEditorTourTail` writes this index only when the step is included. An old value would
    // light the loop buttons on some other step.
    editorTourFindLoopStep = -1;
    dockCardAtBottom();
    auto& o = ensureOverlay();
    o.spotlightProvider = [this] (int step) { return getEasyEditorTourSpotlight (step); };
    o.secondarySpotlightProvider = nullptr;
    o.onStepChanged = [this] (int step) { handleEasyEditorOnboardingStep (step); };

    // These seven texts are steps 0 to 6, the loop or trim text that follows is step 7, and the
    // tail begins at 8. The switch in `getEasyEditorTourSpotlight` relies on this count.
    std::vector<Step> steps {
        { "Header - top row",
          "Easy editor with samples loaded. Top row, left to right: brand, Easy vs Expert, undo and redo, ? help, header collapse, New Upload, New Autosample." },
        { "Header - MIDI, name, export",
          "Second header row: MIDI input and Rescan, patch name and Apply, then export device, format, peak, loop-on-release, and ZIP.\nStatus text sits under this row. These settings apply to every export from this session." },
        { "Easy vs Expert",
          "Easy focuses on trim, levels, naming, and export. Switch to Expert when you need per-card loop search (Flux, X-ray, Helix), Helix tools, and the Live Play tab." },
        { "Samples row (scroll)",
          "Easy stacks every layer as a full-width card in one scroll area - there is no side list.\nThe stats line above shows how many samples are loaded and the approximate size of the uncompressed audio in the export bundle (what your sampler will hold - not the smaller ZIP on disk).\nScroll to another card to switch layers; click a card to focus it." },
        { "Sample cards column",
          "Each focused card runs top to bottom: export filename row, include-in-export, Move both, Snapshots, root note, and waveform tools." },
        { "Filename, export, Move both, snapshots",
          "Each card starts here: file naming and include-in-export.\nMove both links loop start (S) and loop end (E) - drag either handle and the whole loop region slides without changing length.\nSnapshots capture loop states for quick A/B. Use this row before fine waveform edits." },
        { "Root note", "Root note anchors each WAV to the keyboard map. Confirm it before judging trim or loop length." },
    };
    if (easyEditorTourLooped)
        steps.push_back ({ "Loop handles on the card",
                           "Drag S and E on the overview strip when loop points exist.\nUse the crossfade handle when crossfade is enabled. Undo and redo stay in the top header row." });
    else
        steps.push_back ({ "Trim on the card",
                           "Start and end trim, cut, and fades shape one-shot decays. Batch toggles mirror one trim side across every card.\nFind loop and Helix live in Expert when your material supports looping." });
    appendEditorTourTail (steps,
                          { "Find loop & Apply toolbar",
                            "Find loop and Apply shortcuts appear when loop playback makes sense. Skip this row when every layer is auditioned as a one-shot." },
                          { "Playback on the card", "Use the card transport to audition. Check levels before exporting." }, keyboardStepEasy);

    // Places the floating button before the overlay appears, so that the keyboard step has current
    // bounds to light.
    host.layoutEditorKeyboardButton();
    presentSteps (std::move (steps));
}

juce::Rectangle<int> GuidedTours::getEasyEditorTourSpotlight (int step)
{
    // A card is chosen from step 5 on only. Choosing may scroll the column, which the steps about
    // the header and the card stack should not cause.
    const int card = step >= 5 ? chooseTourCardIndex() : -1;
    const auto region = [&] (CR r) { return card >= 0 ? host.cardRegion (card, r) : juce::Rectangle<int>(); };
    switch (step)
    {
        case 0: return getHeaderTopRowTourBounds();
        case 1: return getHeaderSecondRowTourBounds();
        case 2:
            if (const auto r = headerButtonPair(); ! r.isEmpty())
                return r;
            return getHeaderTopRowTourBounds();
        case 3:
        {
            const auto viewport = viewportBounds();
            // The stats line is joined to the viewport and is not lit alone: without a visible
            // viewport the step has no spotlight.
            return viewport.isEmpty() ? viewport : unionOf ({ getStatsLineTourBounds(), viewport });
        }
        case 4: return viewportBounds();
        case 5: return cardOrViewport (card, region (CR::ExportAndSnapshotRow));
        case 6: return cardOrViewport (card, region (CR::RootNote));
        case 7:
            // Must make the same choice as the text of step 7. With loops it lights the handles
            // and the nudge panel, and otherwise the trim panel with the preview buttons.
            return easyEditorTourLooped ? cardOrViewport (card, unionOf ({ region (CR::LoopHandles), region (CR::TrimNudgePanel) }))
                                        : cardOrViewport (card, unionOf ({ region (CR::TrimNudgePanel), region (CR::PreviewButtons) }));
        default: break;
    }
    // The remaining steps have no fixed numbers, so they are compared with the recorded indices.
    // An index of -1 matches no step.
    if (step == editorTourFindLoopStep)
        return cardOrViewport (card, region (CR::LoopActionButtons));
    if (step == editorTourPlaybackStep)
        return cardOrViewport (card, region (CR::PreviewButtons));
    if (step == editorTourKeyboardStep)
    {
        const auto r = keyboardSpotlight();
        return r.isEmpty() ? viewportBounds() : r;
    }
    return {};
}

// Runs at each step change and has to work in both directions, since the user can go back. It
// moves the card first, then closes the keyboard on leaving its step, and opens it last on
// arriving there.
void GuidedTours::handleEasyEditorOnboardingStep (int step)
{
    const int k = editorTourKeyboardStep;
    const bool keyboardStep = k >= 0 && step == k;
    // The keyboard step needs the lower part of the window, so the card moves to the top for it.
    // On any other step it returns to the bottom.
    if (onboardingOverlay != nullptr)
    {
        if (keyboardStep)
            anchorCardOverTop();
        else
            dockCardAtBottom();
    }
    if (k >= 0)
    {
        // The button is laid out again on arrival, because `openKeyboardOnStep` reads its screen
        // position straight afterwards.
        if (keyboardStep)
            host.layoutEditorKeyboardButton();
        else if (easyEditorTourKeyboardOpened)
        {
            host.closeEditorScreenKeyboard();
            easyEditorTourKeyboardOpened = false;
        }
    }
    if (currentOnboardingTour == OnboardingTour::EasyEditor && keyboardStep)
        openKeyboardOnStep (OnboardingTour::EasyEditor, k, easyEditorTourLooped);
}

//==================================================================================================
// Expert editor tour.

void GuidedTours::showExpertEditorOnboardingTour()
{
    // Like the Easy tour, it declines outside its own screen: Expert mode, samples loaded and the
    // Autosampler closed.
    if (! host.isExpertMode() || ! samplesLoaded() || host.isAutosamplerShown())
        return;
    expertEditorTourLooped = editorMaterialLooped();
    expertEditorTourKeyboardOpened = false;
    // Minus one says that no step came before, so the first call of the handler does not collapse
    // the trim panels.
    expertEditorTourPreviousStep = -1;
    currentOnboardingTour = OnboardingTour::ExpertEditor;
    // Remembers the user's tab, since the steps switch tabs. `finishOnboardingTour` selects it
    // again and resets the member to -1.
    expertEditorTourTabToRestore = juce::jlimit (0, 2, host.expertHeaderTabIndex());
    dockCardAtBottom();
    auto& o = ensureOverlay();
    o.spotlightProvider = [this] (int step) { return getExpertEditorTourSpotlight (step); };
    o.secondarySpotlightProvider = [this] (int step) { return getExpertEditorTourTabSpotlight (step); };
    o.onStepChanged = [this] (int step) { handleExpertEditorOnboardingStep (step); };
    editorTourIncludesFindLoopStep = expertEditorTourLooped && ! isMostlyOneShot (host.tourSamples());
    // Cleared before the steps are built, because the classic layout sets no trim or loop region
    // step and must not find indices from an earlier tabbed tour.
    editorTourFindLoopStep = editorTourHelixZoomTrimStep = editorTourLoopRegionStep = -1;

    std::vector<Step> steps;
    if (host.expertHeaderLayoutVersion() == 2)
    {
        // Thirteen texts, steps 0 to 12. Their numbers are used in three other places: the
        // spotlight switch, the tab spotlight and the choice of tab in
        // `handleExpertEditorOnboardingStep`. In each of these, 2 to 4 stand for the first tab, 5
        // to 7 for the second and 8 for the third.
        steps = {
            { "Header - top row",
              "Expert editor - top to bottom like a page. Top chrome first, left to right: brand, Easy vs Expert, undo and redo, ? help, collapse, New Upload, New Autosample." },
            { "Header tabs",
              "Next row: three tabs left to right - Live Play, Loop Find, Export.\nEach tab is one band of controls. We finish the tabs before moving to the sample cards." },
            { "Live Play - audition MODE",
              "On Live Play, the MODE dropdown sets audition behavior: Start + Loop, Loop only, or One shot once.\nThis affects preview only. The Loop / One Shot control on the Loop Find tab sets capture and card layout for the next Autosampler render." },
            { "Live Play - MIDI input",
              "MIDI input and Rescan pick the port. Enable Round Robin when your filenames suggest RR variants.\nThe active tab is highlighted separately so you always see which band you are in." },
            { "Live Play - Attack, release, audition reverb",
              "Attack and release shape the preview envelope on the card. The small reverb strip is audition only - export targets and levels live on the Export tab." },
            { "Loop Find tab - MODE and Loop creator",
              "On Loop Find, MODE Loop / One Shot chooses capture for the next Autosampler render (loop search vs one decay per key) and switches the card between loop editing and compact one-shot trim.\nThen pick Flux, X-ray, or Helix, plus release tail when shown. These defaults feed Find loop on each card." },
            { "Loop Find tab - batch snapshots",
              "Batch Snapshots (1-4) act like the snapshot buttons on each card, but they store or recall loop positions, crossfade, curve, and Helix settings for every layer at once.\nFirst click stores, second click restores. Reset clears all four header slots; card snapshots are not affected.\nUse them to A/B Loop Find algorithms without losing per-card loop positions." },
            { "Loop Find tab - amounts",
              "Same tab: Helix assist amount and blend preset, or crossfade length and curve buttons for Flux and X-ray.\nSet these before long batch searches." },
            { "Export tab",
              "Export tab, left to right: patch name and Apply, then device, format, tail, peak, loop-on-release, loop-only export, and ZIP.\nConfirm the targets here before exporting many files." },
            { "Cards stack (scroll)",
              "Below the header, layers are full-width cards in one vertical scroll - no side list.\nScroll to pick the active layer. Card-level actions like Apply to all run from the focused card." },
            { "Sample cards column",
              "Each card runs top to bottom: export filename row, include-in-export, Move both, Snapshots, root note, and the waveform tools." },
            { "Filename, export, Move both, snapshots",
              "Each card starts with file naming and include-in-export.\nMove both links loop start (S) and loop end (E) so you can slide the whole region without changing length.\nSnapshots store A/B loop captures. Set these before fine loop edits when you need them." },
            { "Root note",
              "Root note ties each zone to the keyboard map. Fix mismatches before loop search so playback lines up with your mapping." },
        };
        // From here the indices are recorded instead of fixed: 13 for this step and 14 for the
        // loop region or trim step. The tail follows with 15 to 17, or 15 and 16 when the Find
        // loop step is left out.
        editorTourHelixZoomTrimStep = (int) steps.size();
        steps.push_back ({ "Helix assist, Zoom, Trim",
                           "On the focused card under the waveform: Helix assist value (when Helix is active), Zoom for the overview strip, then Trim for start/end trim, Cut, Fade, Apply, and optional Batch." });
        editorTourLoopRegionStep = (int) steps.size();
        if (expertEditorTourLooped)
            steps.push_back ({ "Loop region on the card",
                               "Drag S and E on the overview strip; use the crossfade handle when crossfade is enabled.\nWith Trim expanded on the card, Nudge shifts S and E by +/-1 or +/-5 samples for fine tuning. Undo and redo stay in the top header row." });
        else
            steps.push_back ({ "Trim and nudge on the card",
                               "Open Trim on the card to reach start and end trim sliders, plus Cut, Fade, Apply, and an optional Batch toggle.\nBelow that, Nudge moves loop start (S) and loop end (E) by +/-1 or +/-5 samples for fine alignment without dragging the handles." });
        appendEditorTourTail (steps,
                              { "Find loop & Apply toolbar",
                                "Find loop searches using the defaults from the Loop Find tab.\nApply Helix and Apply to all propagate compatible edits from this card while you are previewing loop playback - not when every layer is auditioned as a one-shot." },
                              { "Playback on the card", "Use the card transport to audition the focused layer. Check levels before exporting." },
                              { "Mini keyboard", "Last, the floating Keyboard button opens the on-screen keys, sequencer, and chord tools." });
    }
    else
    {
        steps = {
            { "Header - top row",
              "Expert editor - classic layout. Top row only, left to right: brand, Easy vs Expert, undo, redo, help, collapse, upload, autosample." },
            { "Easy vs Expert", "Easy hides most of the header. Expert shows three columns. Use the two mode buttons to switch." },
            { "Three header columns",
              "Second row, three columns left to right: Live Play (MIDI, preview, envelopes), Loop Find (algorithms and amounts), Export (device, format, levels, name)." },
            { "Live Play column",
              "Left column: MIDI input, MODE (Start + Loop, Loop only, or One shot once - for audition), attack, release, reverb, and Round Robin when the batch supports it." },
            { "Loop Find column",
              "Middle column: Batch Snapshots for all layers, Loop vs One Shot capture for autosampling, Flux / X-ray / Helix, release tail, then Helix assist and blend or crossfade and curves depending on the algorithm." },
            { "Export column", "Right column: device, format, tail, peak, loop export options, ZIP, patch name, Apply." },
            { "Cards stack (scroll)",
              "Below the header, scroll the full-width cards to pick a layer - no side list. Edit loop handles or trim on the focused card, use Find loop, then transport.\nApply to all on the focused card copies compatible settings across layers - watch the status line.\nSustained material: focus on S, E, and crossfade. Short hits: trim and playback. Use Loop Find when you need seamless repeats." },
            { "Mini keyboard", "Last, the floating Keyboard button for on-screen keys and quick auditions." },
        };
        // The classic layout has eight fixed steps, so the keyboard is step 7. The spotlight code
        // and the step handler use the same number directly.
        editorTourKeyboardStep = 7;
        editorTourPlaybackStep = editorTourFindLoopStep = -1;
        editorTourIncludesFindLoopStep = false;
    }
    host.layoutEditorKeyboardButton();
    presentSteps (std::move (steps));
}

// Serves two different lists of steps and separates them by the header's layout version, just as
// the texts are chosen. The small helpers at the top supply the fallbacks that both lists share.
juce::Rectangle<int> GuidedTours::getExpertEditorTourSpotlight (int step)
{
    const auto topRow = [this] {
        const auto r = getHeaderTopRowTourBounds();
        return r.isEmpty() ? headerButtonPair() : r;
    };
    const auto keyboard = [this] {
        const auto r = keyboardSpotlight();
        return r.isEmpty() ? viewportBounds() : r;
    };
    const auto statsAndViewport = [this] {
        const auto viewport = viewportBounds();
        return viewport.isEmpty() ? viewport : unionOf ({ getStatsLineTourBounds(), viewport });
    };

    if (host.expertHeaderLayoutVersion() != 2)
    {
        // The last classic step is 7, so any higher number is treated as the keyboard step.
        switch (std::min (step, 7))
        {
            case 0: return topRow();
            case 1: return headerButtonPair();
            case 2:
            {
                const auto& parent = host.tourParent();
                // Lights the header as a whole, set in by 12 at the sides and 6 at top and bottom:
                // a parent 1000 wide with a header 150 high gives 976 by 138. The height does not
                // exceed the parent's and does not go below 0.
                return { 12, 6, std::max (0, parent.getWidth() - 24), std::max (0, std::min (parent.getHeight(), host.headerHeightForState()) - 12) };
            }
            case 3: return bandBounds (Band::ClassicLivePlay);
            case 4: return bandBounds (Band::ClassicLoopFind);
            case 5: return bandBounds (Band::ClassicExport);
            case 6:
            {
                const int card = chooseTourCardIndex();
                return unionOf ({ viewportBounds(), card >= 0 ? host.cardBounds (card) : juce::Rectangle<int>() });
            }
            case 7: return keyboard();
            default: return {};
        }
    }

    // Choosing a card may scroll the column, so it is left until step 11, the first step about a
    // part of a card.
    const int card = step >= 11 ? chooseTourCardIndex() : -1;
    const auto region = [&] (CR r) { return card >= 0 ? host.cardRegion (card, r) : juce::Rectangle<int>(); };
    switch (step)
    {
        case 0: return topRow();
        case 1:
        {
            auto* bar = host.headerControl (HC::TabBar);
            // The tab bar is lit when the design has a visible one. Otherwise the two pane buttons
            // that switch the columns are lit together.
            if (bar != nullptr && bar->isVisible())
                return getTourTargetBounds (bar);
            return unionOf ({ getTourTargetBounds (host.headerControl (HC::LoopDetectionPane)), getTourTargetBounds (host.headerControl (HC::LivePlayPane)) });
        }
        case 2: return bandBounds (Band::LivePlayMode);
        case 3: return bandBounds (Band::LivePlayMidi);
        case 4: return bandBounds (Band::LivePlayEnvelope);
        case 5: return bandBounds (Band::LoopFindModes);
        case 6: return bandBounds (Band::LoopFindSnapshots);
        case 7: return bandBounds (Band::LoopFindAmounts);
        case 8: return bandBounds (Band::ExportTab);
        case 9: return statsAndViewport();
        case 10: return viewportBounds();
        case 11: return cardOrViewport (card, region (CR::ExportAndSnapshotRow));
        case 12: return cardOrViewport (card, region (CR::RootNote));
        default: break;
    }
    // These steps carry recorded indices, as the list may or may not contain the Find loop step.
    // An unset index is -1 and does not match.
    if (step == editorTourHelixZoomTrimStep)
        return cardOrViewport (card, region (CR::HelixZoomTrim));
    if (step == editorTourLoopRegionStep)
        return expertEditorTourLooped ? cardOrViewport (card, unionOf ({ region (CR::LoopHandles), region (CR::TrimNudgePanel) }))
                                      : cardOrViewport (card, unionOf ({ region (CR::TrimNudgePanel), region (CR::PreviewButtons) }));
    if (step == editorTourFindLoopStep)
        return cardOrViewport (card, region (CR::LoopActionButtons));
    if (step == editorTourPlaybackStep)
        return cardOrViewport (card, region (CR::PreviewButtons));
    if (step == editorTourKeyboardStep)
        return keyboard();
    return {};
}

// Gives the second, smaller light on a tab while the main one is on the controls, so the user sees
// which tab they belong to. The classic layout has no tabs and gets none.
juce::Rectangle<int> GuidedTours::getExpertEditorTourTabSpotlight (int step)
{
    if (host.expertHeaderLayoutVersion() != 2)
        return {};
    auto* bar = host.headerControl (HC::TabBar);
    // A missing or hidden bar counts as having no tabs. The helper below then returns an empty
    // rectangle for any index.
    const int tabs = bar != nullptr && bar->isVisible() ? host.expertHeaderTabCount() : 0;
    const auto tab = [&] (int index) { return index < tabs ? host.expertHeaderTabBounds (index) : juce::Rectangle<int>(); };
    // The test for `step >= 0` keeps an unset index of -1 from matching. The Find loop step points
    // at the second tab, where the defaults for its search are set.
    if (step >= 0 && step == editorTourFindLoopStep)
        return tabs > 1 ? tab (1) : juce::Rectangle<int>();
    if (step >= 0 && (step == editorTourPlaybackStep || step == editorTourKeyboardStep))
        return tab (0);
    if (step >= 2 && step <= 4)
        return tab (0);
    if (step >= 5 && step <= 7)
        return tab (1);
    if (step == 8)
        return tab (2);
    return {};
}

void GuidedTours::handleExpertEditorOnboardingStep (int step)
{
    // A late step report from the overlay must not switch tabs or open the keyboard for a
    // different tour.
    if (currentOnboardingTour != OnboardingTour::ExpertEditor)
        return;
    const bool tabbed = host.expertHeaderLayoutVersion() == 2;
    // The keyboard step has a recorded index in the tabbed layout and the fixed number 7 in the
    // classic one.
    const int k = tabbed ? editorTourKeyboardStep : 7;
    // Leaving the keyboard step in either direction closes the keyboard, provided the tour opened
    // it. This comes before the tabs and panels change.
    if (expertEditorTourKeyboardOpened && k >= 0 && step != k)
    {
        host.closeEditorScreenKeyboard();
        expertEditorTourKeyboardOpened = false;
    }
    const bool keyboardStep = k >= 0 && step == k;
    if (keyboardStep)
    {
        anchorCardOverTop();
        host.layoutEditorKeyboardButton();
    }
    else
    {
        dockCardAtBottom();
    }

    if (tabbed)
    {
        // Trim panels open for the two steps that point into them and close again when such a step
        // is left. Going from 13 to 14 keeps them open, and going from 14 to 15 closes them.
        // Panels the user opened during other steps are not touched, because closing requires that
        // the previous step was one of the two.
        const auto isTrimStep = [this] (int s) { return s >= 0 && (s == editorTourHelixZoomTrimStep || s == editorTourLoopRegionStep); };
        const bool now = isTrimStep (step), was = isTrimStep (expertEditorTourPreviousStep);
        if (now)
            host.setTrimPanelsExpanded (true);
        else if (was)
            host.setTrimPanelsExpanded (false);

        // Steps 0 and 1 leave the tab as it is. From step 9 on the first tab is selected, as those
        // steps are about the cards and the keyboard.
        int tab = -1;
        if (step >= 2 && step <= 4)
            tab = 0;
        else if (step >= 5 && step <= 7)
            tab = 1;
        else if (step == 8)
            tab = 2;
        else if (step >= 9)
            tab = 0;
        auto* bar = host.headerControl (HC::TabBar);
        if (tab >= 0 && bar != nullptr && bar->isVisible())
            host.selectExpertHeaderTab (tab);
    }
    else if (auto* pane = host.headerControl (HC::LivePlayPane); pane != nullptr && pane->isShowing() && (step == 3 || step == 4))
    {
        // A design with a Live Play / Loop Detection switch shows one column at a time: the Live
        // Play step shows its column, the Loop Find step the other; the tour's end puts it back.
        if (expertEditorTourTabToRestore < 0)
            expertEditorTourTabToRestore = host.expertHeaderTabIndex();
        host.selectExpertHeaderTab (step == 3 ? 0 : 1);
    }
    // Stored after the comparison above, which needs the earlier value.
    expertEditorTourPreviousStep = step;
    // Comes after the tab and the trim panels have changed, because both decide which controls are
    // visible and where they are.
    if (onboardingOverlay != nullptr && onboardingOverlay->isVisible())
        onboardingOverlay->updateSpotlights();
    if (keyboardStep && host.numCards() > 0)
    {
        if (tabbed)
        {
            // The keyboard opens for the card the spotlight shows.
            const int index = chooseTourCardIndex();
            const auto buttonOnScreen = host.keyboardButton().getScreenBounds();
            // Same pattern as `openKeyboardOnStep`: if a keyboard was open, the new one waits for
            // a turn of the message loop. It is written out here because the card is chosen
            // differently.
            const bool wasOpen = host.screenKeyboardCallOut() != nullptr;
            host.closeEditorScreenKeyboard();
            const int hint = expertEditorTourLooped ? 2 : 1;
            if (wasOpen)
                post ([index, buttonOnScreen, hint, k] (GuidedTours& t) {
                    t.openScreenKeyboardForTourStep (OnboardingTour::ExpertEditor, index, buttonOnScreen, hint, k);
                });
            else
                openScreenKeyboardForTourStep (OnboardingTour::ExpertEditor, index, buttonOnScreen, hint, k);
        }
        else
        {
            openKeyboardOnStep (OnboardingTour::ExpertEditor, 7, expertEditorTourLooped);
        }
    }
}

//==================================================================================================
// Expert Autosampler tour.

void GuidedTours::showExpertAutosamplerOnboardingTour()
{
    if (! isExpertAutosamplerShowing())
        return;
    currentOnboardingTour = OnboardingTour::ExpertAutosampler;
    expertEditorTourTabToRestore = -1;
    auto& o = ensureOverlay();
    o.clearCardAnchor();
    centreCard (0);
    o.spotlightProvider = [this] (int step) { return getExpertAutosamplerTourSpotlight (step); };
    o.secondarySpotlightProvider = nullptr;
    o.onStepChanged = [this] (int step) { handleExpertAutosamplerOnboardingStep (step); };
    // This list runs parallel to the steps and translates a step number into a control group. The
    // introduction is step 0 and gets -1, which stands for no group. Each later push has to go to
    // both lists, or the spotlights drift from the texts.
    expertAutosamplerTourTargets.clear();
    expertAutosamplerTourTargets.push_back (-1);
    std::vector<Step> steps { { "Expert Autosampler",
                                "This walkthrough follows the controls in the order they appear on screen.\nThe tour card stays fixed in the center, so it does not jump while the spotlight moves.\nPress Next when you are ready." } };
    // Which groups take part is decided once, when the tour opens. Their rectangles are asked for
    // again at each step, so a layout that changes is still followed.
    if (auto* a = host.autosamplerTours())
        for (auto& s : a->appendOnboardingTourSteps (host.tourParent()))
        {
            steps.push_back ({ s.title, s.text });
            expertAutosamplerTourTargets.push_back (s.target);
        }
    presentSteps (std::move (steps));
}

// Step numbers outside the list and the introduction's -1 give no spotlight. While the Autosampler
// is missing or hidden, the New Autosample button is lit as the way back to it.
juce::Rectangle<int> GuidedTours::getExpertAutosamplerTourSpotlight (int step)
{
    if (step < 0 || step >= (int) expertAutosamplerTourTargets.size())
        return {};
    const int target = expertAutosamplerTourTargets[(size_t) step];
    if (target < 0)
        return {};
    auto* a = host.autosamplerTours();
    auto* component = host.autosamplerComponent();
    const auto newAutosampleButton = getTourTargetBounds (host.headerControl (HC::NewAutosample));
    if (a == nullptr || component == nullptr)
        return newAutosampleButton;
    if (host.isAutosamplerShown())
    {
        if (! component->isVisible())
            return newAutosampleButton;
        auto r = a->getOnboardingTourTargetBounds (target, host.tourParent());
        // The workflow buttons may have no area of their own here, in which case the Easy and
        // Expert buttons in the header are lit.
        if (target == (int) AutosamplerTourTarget::WorkflowMode && r.isEmpty())
            r = headerButtonPair();
        return r;
    }
    return component->isVisible() ? getTourTargetBounds (component) : newAutosampleButton;
}

// Posted, like the inline tour's handler, and therefore tested again for being the tour on screen.
// This also proves that the overlay exists, so it is used below without a null test.
void GuidedTours::handleExpertAutosamplerOnboardingStep (int step)
{
    post ([step] (GuidedTours& t) {
        if (! t.isTourOnScreen (OnboardingTour::ExpertAutosampler))
            return;
        auto* a = t.host.autosamplerTours();
        // On the introduction the workflow is put back to Expert if it is Easy, as the texts
        // describe the Expert controls.
        if (step == 0 && a != nullptr && a->isEasyWorkflowForTour())
            a->setEasyWorkflowForTour (false);
        int offset = 0;
        if (step >= 1 && step < (int) t.expertAutosamplerTourTargets.size())
        {
            const int target = t.expertAutosamplerTourTargets[(size_t) step];
            const bool hardware = a != nullptr && a->isHardwareSourceForTour();
            // Groups from a certain number on get a shifted card, so that it does not lie over
            // them. The limit depends on the source: 7 with hardware and 9 with a plugin. Target 8
            // therefore moves the card with hardware but leaves it centred with a plugin.
            if (target >= 0 && target >= (hardware ? 7 : 9))
                offset = -168;
        }
        t.onboardingOverlay->setCardCentreOffset (offset);
        if (t.onboardingOverlay->isVisible())
            t.onboardingOverlay->updateSpotlights();
    });
}

//==================================================================================================
// Post-hand-off editor guidance.

void GuidedTours::scheduleEasyPostHandoffCheck (bool loopMode, int handedOver)
{
    // Called when captured notes have been handed to the editor. It decides which wording fits and
    // then asks for the guidance after a short delay, which is longer for looped material.
    const auto& s = host.tourSamples();
    const int size = (int) s.size();
    // The new samples are taken to be the last ones in the list. With 10 samples and 4 handed
    // over, indices 6 to 9 are judged. A count above the list's size is limited to it and judges
    // all.
    easyPostHandoffTourLooped = loopMode && handedOver > 0 && samplesMostlyLooped (s, size - std::min (size, handedOver), size);
    juce::Timer::callAfterDelay (easyPostHandoffTourLooped ? 280 : 140,
                                 [weak = std::weak_ptr<GuidedTours*> (alive), safe = juce::Component::SafePointer<juce::Component> (&host.tourParent())] {
                                     const auto token = weak.lock();
                                     if (token != nullptr && *token != nullptr && safe != nullptr)
                                         (*token)->maybeShowEasyPostHandoffEditorOnboarding();
                                 });
}

void GuidedTours::maybeShowEasyPostHandoffEditorOnboarding()
{
    if (! easyPostHandoffTourPending)
        return;
    // These conditions will not be waited for: the guidance was dismissed, the user works in
    // Expert mode or there are no samples. The pending flag is dropped so that it does not turn up
    // later.
    if (! isEasyPostHandoffGuidancePending() || host.isExpertMode() || ! samplesLoaded())
    {
        easyPostHandoffTourPending = false;
        return;
    }
    // An open Autosampler covers the editor for the moment. The flag stays set, so another check
    // can still show the guidance.
    if (host.isAutosamplerShown())
        return;
    // Cleared before showing, so a second delayed check does not start the guidance again.
    easyPostHandoffTourPending = false;
    showEasyPostHandoffEditorOnboardingTour();
}

void GuidedTours::showEasyPostHandoffEditorOnboardingTour()
{
    if (! isEasyPostHandoffGuidancePending() || ! samplesLoaded() || host.isExpertMode() || host.isAutosamplerShown())
        return;
    // The wording was already chosen in `scheduleEasyPostHandoffCheck` through
    // `easyPostHandoffTourLooped`, so that flag is read here and not computed again.
    easyPostHandoffTourKeyboardOpened = false;
    currentOnboardingTour = OnboardingTour::EasyPostHandoffEditor;
    expertEditorTourTabToRestore = -1;
    const bool looped = easyPostHandoffTourLooped;
    centreCard (looped ? -92 : 0);
    auto& o = ensureOverlay();
    o.spotlightProvider = [this] (int step) { return getEasyPostHandoffTourSpotlight (step); };
    o.secondarySpotlightProvider = nullptr;
    o.onStepChanged = [this] (int step) { handleEasyPostHandoffEditorOnboardingStep (step); };
    // Both variants have the same eight steps and differ only in wording, so the numbers are fixed
    // and the keyboard is step 7 for either.
    presentSteps ({
        { "Header - top row",
          "This is the editor shell. Left to right: brand, Easy vs Expert, undo and redo, the ? tour button, collapse to tidy the header, then New Upload and New Autosample. We stay in the header for the next step." },
        { "Header - MIDI, name, export",
          "Second row, still left to right: MIDI input and Rescan, patch name plus Apply, then export device, format, peak, loop-on-release, and ZIP.\nStatus text sits under this row. These settings apply to every export from this session." },
        { "Easy vs Expert",
          "One-shots suit natural decay (piano, plucks, drums). Loop-friendly material suits pads and held tones you want to cycle.\nStay in Easy for trim and export. Switch to Expert for per-card loop search (Flux, X-ray, Helix), Helix tools, and the Live Play tab - including Loop vs One Shot preview." },
        { "Cards stack (scroll)",
          looped ? "Below the header, layers are stacked as full-width cards in one scroll - no side list. Scroll to pick the active layer."
                 : "Below the header, scroll the full-width card stack to pick the active layer - no side list." },
        { "Sample cards",
          looped ? "Each card shows the waveform, loop tools, and playback. Click a card to focus it before Find loop or trim."
                 : "Each card shows the waveform, trim row, and playback. Click a card to focus it for editing." },
        { looped ? "Loop search on the card" : "Trim and batch on the card",
          looped ? "Find loop and Helix controls live on the focused card. Browse candidates with the arrows, then pick the loop that stays smooth."
                 : "Use start and end trim, cut, and fades to clean the attack and tail.\nBatch mirrors one trim side across every card when you want a uniform edit." },
        { "Playback on the card",
          looped ? "Use the card transport to hear the loop in context. Adjust trim and loop until it feels stable, then export."
                 : "Use Full and From start on the card to preview the one-shot. Check attack and release before exporting." },
        { "Mini keyboard",
          "Last, the floating Keyboard button opens the on-screen keys, sequencer, and chord tools.\nFor one-shots, try a short pattern and Play on the sequencer strip. For loops, Chord Play helps you hear sustain.\nHardware MIDI works too." },
    });
}

// Each step has a fallback, in most cases the viewport, so a card region that is not laid out
// still leaves the card area lit.
juce::Rectangle<int> GuidedTours::getEasyPostHandoffTourSpotlight (int step)
{
    const int card = chooseTourCardIndex();
    const bool looped = easyPostHandoffTourLooped;
    const auto viewport = viewportBounds();
    const auto region = [&] (CR r) { return card >= 0 ? host.cardRegion (card, r) : juce::Rectangle<int>(); };
    switch (step)
    {
        case 0: return getHeaderTopRowTourBounds();
        case 1: return getHeaderSecondRowTourBounds();
        case 2:
            if (const auto r = headerButtonPair(); ! r.isEmpty())
                return r;
            return getHeaderTopRowTourBounds();
        case 3:
            if (viewport.isEmpty())
                return {};
            return unionOf ({ getStatsLineTourBounds(), viewport });
        case 4: return unionOf ({ viewport, card >= 0 ? host.cardBounds (card) : juce::Rectangle<int>() });
        case 5:
        {
            // Without a card, or with one that has no area yet, there is no region to look for.
            if (card < 0 || host.cardBounds (card).isEmpty())
                return viewport;
            juce::Rectangle<int> r;
            if (looped)
            {
                // For looped material the handles are lit together with the two buttons for the
                // search. If none of them has an area, the whole card is used.
                r = unionOf ({ region (CR::LoopHandles), region (CR::FindLoopButton), region (CR::ApplyHelixButton) });
                if (r.isEmpty())
                    r = host.cardBounds (card);
            }
            else
            {
                r = region (CR::TrimNudgePanel);
            }
            return r.isEmpty() ? viewport : scrolledIntoView (r);
        }
        case 6:
            if (card < 0)
                return viewport;
            // With loops, the handles are added to the transport because the text speaks of
            // adjusting the loop while listening.
            return scrolledIntoView (looped ? unionOf ({ region (CR::PreviewButtons), region (CR::LoopHandles) }) : region (CR::PreviewButtons));
        case 7:
        {
            const auto r = keyboardSpotlight();
            return r.isEmpty() ? viewport : r;
        }
        default: return viewport;
    }
}

// Keyboard first, card placement second. The keyboard is closed on leaving step 7 and opened on
// arriving there, and both use the fixed number from the list of texts.
void GuidedTours::handleEasyPostHandoffEditorOnboardingStep (int step)
{
    if (easyPostHandoffTourKeyboardOpened && step != 7)
    {
        host.closeEditorScreenKeyboard();
        easyPostHandoffTourKeyboardOpened = false;
    }
    // The button has to be in place before `openKeyboardOnStep` reads its screen position.
    if (step == 7)
        host.layoutEditorKeyboardButton();
    if (currentOnboardingTour == OnboardingTour::EasyPostHandoffEditor && step == 7 && host.numCards() > 0)
        openKeyboardOnStep (OnboardingTour::EasyPostHandoffEditor, 7, easyPostHandoffTourLooped);

    if (onboardingOverlay != nullptr && currentOnboardingTour == OnboardingTour::EasyPostHandoffEditor)
    {
        const bool looped = easyPostHandoffTourLooped;
        // The loop search step lights a large part of the card, so the tour's card is docked at
        // the bottom for it. The other branch undoes the docking on the next step, forward or
        // back.
        if (looped && step == 5)
        {
            onboardingOverlay->setCardDockedBottom (true);
        }
        else
        {
            onboardingOverlay->setCardDockedBottom (false);
            onboardingOverlay->setCardCentred();
            // One-shot material keeps the card in the centre. Looped material shifts it by -115 on
            // steps 0 to 3 and by -92 from step 4 on, except for the docked step 5.
            onboardingOverlay->setCardCentreOffset (! looped ? 0 : (step <= 3 ? -115 : -92));
        }
    }
}
