// The guided tours' view of the main window: one `TourHost` over MainComponent's controls, and
// the thin forwards of the tour operations to `guidedTours`.
//
// The card regions and the screen switching are reached through detection helpers: a card that
// offers a region getter (or a trim-panel switch) is asked, one that does not gives an empty
// region, and the tours then fall back to the whole card as they do for a missing region.

#include "mainwindow/MainComponent.h"

#include "base/SentryConsentDialog.h"

#include "base/Settings.h"

namespace
{
using HC = TourHost::HeaderControl;
using CR = TourHost::CardRegion;
using Band = TourHost::ExpertBand;

// Gives the component's area in the parent's coordinates, or an empty rectangle when it is null,
// hidden or without size. isVisible() reads only the component's own flag, so a visible child of a
// hidden parent still yields an area here.
juce::Rectangle<int> areaIn (juce::Component& parent, const juce::Component* c)
{
    if (c == nullptr || ! c->isVisible() || c->getWidth() <= 0 || c->getHeight() <= 0)
        return {};
    return parent.getLocalArea (c, c->getLocalBounds());
}

// Each use makes two overloads that differ in the last parameter. Callers pass a literal 0, which
// matches int exactly and long only by conversion, so the getter version wins whenever it exists.
// If the card has no such getter, the decltype return type drops that version without an error and
// the long one remains.
#define CORVANTA_CARD_REGION(helper, getter)                                                              \
    template <typename Card>                                                                              \
    auto helper (Card& card, juce::Component& rel, int) -> decltype (card.getter (rel))                  \
    {                                                                                                     \
        return card.getter (rel);                                                                         \
    }                                                                                                     \
    template <typename Card>                                                                              \
    juce::Rectangle<int> helper (Card&, juce::Component&, long)                                           \
    {                                                                                                     \
        return {};                                                                                        \
    }

// For example, loopHandles (card, mc, 0) returns card.getLoopHandleBounds (mc). Renaming a getter
// on the card still compiles but quietly turns its region empty, so the name has to change here as
// well.
CORVANTA_CARD_REGION (loopHandles, getLoopHandleBounds)
CORVANTA_CARD_REGION (trimNudgePanel, getTrimNudgePanelBounds)
CORVANTA_CARD_REGION (previewButtons, getPreviewButtonsBounds)
CORVANTA_CARD_REGION (exportSnapshotRow, getExportAndSnapshotRowBounds)
CORVANTA_CARD_REGION (rootNote, getRootNoteBounds)
CORVANTA_CARD_REGION (loopActionButtons, getLoopActionButtonsBounds)
CORVANTA_CARD_REGION (helixZoomTrim, getHelixZoomTrimBounds)
#undef CORVANTA_CARD_REGION

template <typename Card>
auto findLoopButtonArea (Card& card, juce::Component& rel, int) -> decltype (card.findLoopButton, juce::Rectangle<int>())
{
    // The comma in the return type uses the member only to test that it exists; the type itself
    // comes from the right-hand side. Taking the address means the button must be a component held
    // by value in the card, and areaIn gives an empty area while it is hidden.
    return areaIn (rel, &card.findLoopButton);
}
template <typename Card>
juce::Rectangle<int> findLoopButtonArea (Card&, juce::Component&, long) { return {}; }

template <typename Card>
auto applyHelixButtonArea (Card& card, juce::Component& rel, int) -> decltype (card.applyHelixButton, juce::Rectangle<int>())
{
    // Same detection as for the find-loop button: a card without this member uses the long
    // overload below, and a hidden button also ends up as an empty area.
    return areaIn (rel, &card.applyHelixButton);
}
template <typename Card>
juce::Rectangle<int> applyHelixButtonArea (Card&, juce::Component&, long) { return {}; }

// The return type is the setter's own while the body returns nothing, so this overload suits a
// setter that returns void. A card without the setter gets the empty overload below, and the call
// does nothing.
template <typename Card>
auto expandTrimPanel (Card& card, bool open, int) -> decltype (card.setTrimPanelExpanded (open))
{
    card.setTrimPanelExpanded (open);
}
template <typename Card>
void expandTrimPanel (Card&, bool, long) {}

// Prefers the window's own openAutosampler() when it can be called from here; otherwise the long
// overload switches the screen by setting the state directly.
template <typename Main>
auto openAutosamplerScreen (Main& m, int) -> decltype (m.openAutosampler())
{
    m.openAutosampler();
}
template <typename Main>
void openAutosamplerScreen (Main& m, long)
{
    // The flag and the component's visibility change before resized(), so the layout pass already
    // runs on the new screen state.
    m.autosamplerShown = true;
    if (m.autosampler != nullptr)
        m.autosampler->setVisible (true);
    m.resized();
    m.repaint();
}

// Adapter with no state of its own: each call reads or changes the window directly, so answers
// reflect the moment of the call and should not be cached across a layout change. The pointers it
// returns stay owned by the window.
class MainWindowTourHost final : public TourHost
{
public:
    explicit MainWindowTourHost (MainComponent& owner) : mc (owner) {}

    juce::Component& tourParent() override { return mc; }
    juce::PropertiesFile* tourSettings() override { return sharedApplicationProperties().getUserSettings(); }
    // Only the user settings: the "all users" settings are this same file here, and saving their
    // stale copy would write back every tour key just changed.
    void saveTourSettings() override
    {
        // getUserSettings() can return null, in which case nothing is saved.
        if (auto* user = sharedApplicationProperties().getUserSettings())
            saveSettingsIfNeeded (*user);
    }

    bool isExpertMode() const override { return mc.expertMode; }
    bool isAutosamplerShown() const override { return mc.autosamplerShown; }
    const std::vector<SampleModel>& tourSamples() const override { return mc.samples; }
    int focusedSampleIndex() const override { return mc.selectedSampleIndex; }
    // Either source counts as busy. The job flag is read with load(), separately from isBusy(), so
    // the two are not one combined snapshot.
    bool isEditorBusy() const override { return mc.isBusy() || mc.editorJobRunning.load(); }
    juce::Rectangle<int> newUploadCardArea() const override { return mc.newUploadCardArea; }
    juce::Rectangle<int> newAutosampleCardArea() const override { return mc.newAutosampleCardArea; }
    juce::Rectangle<int> startDropArea() const override { return mc.startDropArea; }
    int headerHeightForState() const override { return mc.headerHeightForState(); }
    void relayout() override { mc.resized(); }
    bool isStartupQuestionOpen() const override
    {
        // Any modal component counts as an open question, not just the consent dialog, so an
        // unrelated modal window gives true as well.
        return SentryConsentDialog::isQuestionPending() || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    }

    // Can return null: the logo is held by pointer and may be absent, and an id without a case
    // falls through to the end. The switch has no default, which lets compilers with enum warnings
    // report a newly added id that has no case.
    juce::Component* headerControl (HC id) override
    {
        switch (id)
        {
            case HC::Easy: return &mc.easyButton;
            case HC::Expert: return &mc.expertButton;
            case HC::Home: return &mc.homeButton;
            case HC::Help: return &mc.tourHelpButton;
            case HC::Chevron: return &mc.headerCollapseButton;
            case HC::Undo: return &mc.undoButton;
            case HC::Redo: return &mc.redoButton;
            case HC::NewUpload: return &mc.newUploadButton;
            case HC::NewAutosample: return &mc.newAutosampleButton;
            case HC::NewSession: return &mc.newSessionButton;
            case HC::BrandLogo: return mc.logoWhite.get();
            case HC::BrandLabel: return &mc.titleLabel;
            case HC::TabBar: return &mc.expertHeaderTabs;
            case HC::LoopDetectionPane: return &mc.loopDetectionPaneButton;
            case HC::LivePlayPane: return &mc.livePlayTabButton;
        }
        return nullptr;
    }

    // Lists the controls whether or not they are showing; visibility is not checked here, so the
    // user of the list has to allow for hidden ones.
    std::vector<juce::Component*> headerSecondRowControls() override
    {
        return { &mc.midiInLabel, &mc.midiInCombo, &mc.rescanMidiButton, &mc.nameLabel, &mc.nameEditor, &mc.applyNameButton,
                 &mc.exportLabel, &mc.exportTargetCombo, &mc.exportFormatCombo, &mc.peakLabel, &mc.exportPeakSlider,
                 &mc.loopOnlyLabel, &mc.loopOnReleaseLabel, &mc.loopOnReleaseToggle, &mc.exportZipButton, &mc.headerHintLabel };
    }

    // The line the editor shows: the estimate badge beside the status text (the sample info labels
    // belong to the side panel the editor keeps hidden).
    std::vector<juce::Component*> statsLineControls() override { return { &mc.batchStatsLabel }; }

    // Builds the groups afresh on each call and returns the one asked for. The classic bands reuse
    // the same groups as the tabs, so adding a control to a group changes both layouts. Hidden
    // controls are included.
    std::vector<juce::Component*> expertBandControls (Band band) override
    {
        const std::vector<juce::Component*> mode { &mc.liveModeLabel, &mc.liveModeCombo };
        const std::vector<juce::Component*> midi { &mc.midiInLabel, &mc.midiInCombo, &mc.rescanMidiButton, &mc.roundRobinToggle };
        const std::vector<juce::Component*> envelope { &mc.attackLabel, &mc.attackSlider, &mc.releaseLabel, &mc.releaseSlider,
                                                       &mc.fadeInToggle, &mc.fadeOutToggle, &mc.reverbLabel, &mc.reverbOffButton,
                                                       &mc.reverbLowButton, &mc.reverbMidButton, &mc.reverbHighButton, &mc.reverbCombo };
        const std::vector<juce::Component*> modes { &mc.captureModeLabel, &mc.loopModeButton, &mc.oneShotModeButton, &mc.loopAlgorithmLabel,
                                                    &mc.fluxButton, &mc.xrayButton, &mc.helixButton, &mc.releaseTailToggle };
        const std::vector<juce::Component*> snapshots { &mc.batchSnapshotsLabel, &mc.batchSnapshotButton1, &mc.batchSnapshotButton2,
                                                        &mc.batchSnapshotButton3, &mc.batchSnapshotButton4, &mc.batchSnapshotResetButton };
        const std::vector<juce::Component*> amounts { &mc.helixAmountLabel, &mc.helixAssistSlider, &mc.helixBlendLabel,
                                                      &mc.helixBlendButton1, &mc.helixBlendButton2, &mc.helixBlendButton3,
                                                      &mc.helixBlendButton4, &mc.globalCrossfadeLabel, &mc.globalCrossfadeSlider,
                                                      &mc.crossfadeCurveCombo, &mc.curveEqualButton, &mc.curveSmoothButton,
                                                      &mc.curveLateButton, &mc.curveLinearButton };
        const std::vector<juce::Component*> exportBand { &mc.nameLabel, &mc.nameEditor, &mc.applyNameButton, &mc.exportLabel,
                                                         &mc.exportTargetCombo, &mc.exportFormatCombo, &mc.tailLabel, &mc.exportTailCombo,
                                                         &mc.peakLabel, &mc.exportPeakSlider, &mc.loopOnReleaseLabel, &mc.loopOnReleaseToggle,
                                                         &mc.loopOnlyLabel, &mc.loopOnlyToggle, &mc.exportZipButton };
        // Takes pointers to the group vectors so the initializer list does not copy them, and
        // appends in the order given. ClassicLivePlay therefore starts with the 4 midi controls,
        // then 2 mode and 12 envelope controls, 18 in total.
        const auto join = [] (std::initializer_list<const std::vector<juce::Component*>*> parts) {
            std::vector<juce::Component*> all;
            for (const auto* p : parts)
                all.insert (all.end(), p->begin(), p->end());
            return all;
        };
        switch (band)
        {
            case Band::LivePlayMode: return mode;
            case Band::LivePlayMidi: return midi;
            case Band::LivePlayEnvelope: return envelope;
            case Band::LoopFindModes: return modes;
            case Band::LoopFindSnapshots: return snapshots;
            case Band::LoopFindAmounts: return amounts;
            case Band::ExportTab: return exportBand;
            case Band::ClassicLivePlay: return join ({ &midi, &mode, &envelope });
            // The snapshot controls are not part of this band; they are returned only for
            // LoopFindSnapshots.
            case Band::ClassicLoopFind: return join ({ &modes, &amounts });
            case Band::ClassicExport: return exportBand;
        }
        return {};
    }

    int expertHeaderLayoutVersion() const override { return mc.expertHeaderLayoutVersion; }
    int expertHeaderTabIndex() const override { return mc.expertHeaderTabIndex; }
    void selectExpertHeaderTab (int tab) override
    {
        // The index is stored even when the tab bar has too few tabs; only the bar's own selection
        // is then left alone.
        mc.expertHeaderTabIndex = tab;
        if (tab < mc.expertHeaderTabs.getNumTabs())
            mc.expertHeaderTabs.setCurrentTabIndex (tab, false);
        // Only tab 0 shows the live play pane. The flag is set before the pane buttons are updated
        // and before resized(), so both work with the new value.
        mc.livePlayPaneShown = tab == 0;
        mc.updateExpertHeaderTabColours();
        mc.updateExpertHeaderPaneButtons();
        mc.resized();
    }
    int expertHeaderTabCount() override { return mc.expertHeaderTabs.getNumTabs(); }
    juce::Rectangle<int> expertHeaderTabBounds (int tab) override
    {
        // The range test comes first, so getTabButton is asked only for an existing tab; other
        // indices, negative ones included, give an empty area.
        return tab >= 0 && tab < mc.expertHeaderTabs.getNumTabs() ? areaIn (mc, mc.expertHeaderTabs.getTabButton (tab)) : juce::Rectangle<int>();
    }

    int numCards() const override { return (int) mc.cards.size(); }
    juce::Rectangle<int> cardBounds (int index) override { return validCard (index) ? areaIn (mc, mc.cards[(size_t) index].get()) : juce::Rectangle<int>(); }
    juce::Rectangle<int> cardRegion (int index, CR region) override
    {
        // The card's own visibility has to be tested here, because the helpers look at its
        // children, whose visible flags can stay set while the card is hidden.
        if (! validCard (index) || ! mc.cards[(size_t) index]->isVisible())
            return {};
        auto& card = *mc.cards[(size_t) index];
        switch (region)
        {
            // The trailing 0 in these calls must stay a plain int literal: it picks the getter
            // overload over the fallback. Passing 0L would select the empty region even for a card
            // that has the getter.
            case CR::LoopHandles: return loopHandles (card, mc, 0);
            case CR::TrimNudgePanel: return trimNudgePanel (card, mc, 0);
            case CR::PreviewButtons: return previewButtons (card, mc, 0);
            case CR::ExportAndSnapshotRow: return exportSnapshotRow (card, mc, 0);
            case CR::RootNote: return rootNote (card, mc, 0);
            case CR::LoopActionButtons: return loopActionButtons (card, mc, 0);
            case CR::HelixZoomTrim: return helixZoomTrim (card, mc, 0);
            case CR::FindLoopButton: return findLoopButtonArea (card, mc, 0);
            case CR::ApplyHelixButton: return applyHelixButtonArea (card, mc, 0);
        }
        return {};
    }
    void setTrimPanelsExpanded (bool open) override
    {
        // The state is kept on the window as well as passed to the cards, and the layout runs
        // last, once both agree.
        mc.trimPanelExpanded = open;
        for (auto& card : mc.cards)
            expandTrimPanel (*card, open, 0);
        mc.resized();
    }
    juce::Component& cardsViewport() override { return mc.cardsViewport; }
    juce::Rectangle<int> cardColumnBounds() override
    {
        // This is the area of the whole container, not clipped to the viewport, so it can reach
        // beyond the visible part and moves as the column scrolls.
        return mc.cardsViewport.isVisible() ? areaIn (mc, &mc.cardsContainer) : juce::Rectangle<int>();
    }
    int scrollCardColumnBy (int dy) override
    {
        const auto before = mc.cardsViewport.getViewPosition();
        // Returns the distance really moved, since the position is limited at both ends. From y =
        // 30 with dy = -50 the target is max (0, -20) = 0 and the result is -30; 0 means the
        // column could not move that way.
        mc.cardsViewport.setViewPosition (before.x, std::max (0, before.y + dy));
        return mc.cardsViewport.getViewPosition().y - before.y;
    }
    void scrollCardIntoView (int index) override
    {
        if (! validCard (index))
            return;
        auto& card = *mc.cards[(size_t) index];
        // The view area is in the scrolled content's coordinates, so comparing it with
        // card.getBounds() relies on the cards being direct children of that content. A card only
        // partly in view, or taller than the view, is scrolled.
        const auto view = mc.cardsViewport.getViewArea();
        if (view.contains (card.getBounds()))
            return;
        // Leaves 8 pixels above the card: one at y = 500 puts the view at 492, while one at y = 4
        // is limited to 0. The horizontal position is kept.
        mc.cardsViewport.setViewPosition (view.getX(), std::max (0, card.getY() - 8));
    }

    juce::Component& keyboardButton() override { return mc.editorKeyboardButton; }
    void layoutEditorKeyboardButton() override { mc.layoutEditorKeyboardButton(); }
    void closeEditorScreenKeyboard() override { mc.closeEditorScreenKeyboard(); }
    void dropClosedScreenKeyboardCallOut() override { mc.dropClosedScreenKeyboardCallOut(); }
    // The call-out is tracked rather than owned through this handle, so the result can be null and
    // must be checked at each use.
    juce::Component* screenKeyboardCallOut() override { return mc.screenKeyboardCallOut.getComponent(); }
    void showEditorScreenKeyboardForCard (int index, std::optional<juce::Rectangle<int>> anchor, int hint) override
    {
        // The hint travels through the interface as an int and is cast back without a check, so
        // callers must pass a value of that enum. An invalid card index makes the call do nothing.
        if (validCard (index))
            mc.showEditorScreenKeyboardForCard (*mc.cards[(size_t) index], anchor, (EditorKeyboardOnboardingPlayHint) hint);
    }

    void startNewSession() override { mc.startNewSession(); }
    void openAutosampler() override { openAutosamplerScreen (mc, 0); }
    void afterHandOver (std::function<void()> action) override
    {
        // A false result means there is nothing to wait for and the action runs at once, before
        // this method returns. Otherwise it is left to the lambda, which captures the action by
        // copy because it may run after this call has ended.
        if (! mc.waitForHandOver ([action] (MainComponent&) { action(); },
                                  "Autosample import running: the tour goes on once its notes are in the editor."))
            action();
    }
    // triggerClick() posts the click as a message, so the button reacts after this call has
    // returned; code following it must not expect the new state yet.
    void triggerEasyButtonClick() override { mc.easyButton.triggerClick(); }

    // This and the next method return the same object through two different base types; both give
    // null while there is no autosampler.
    AutosamplerTourProvider* autosamplerTours() override { return mc.autosampler.get(); }
    juce::Component* autosamplerComponent() override { return mc.autosampler.get(); }
    void refreshAutosamplerControls() override
    {
        if (mc.autosampler != nullptr)
            mc.autosampler->refreshControlEnablement();
    }

private:
    // The lower bound is tested before the cast to size_t, so a negative index never becomes a
    // huge one. A null slot inside the range is invalid too.
    bool validCard (int index) const { return index >= 0 && index < (int) mc.cards.size() && mc.cards[(size_t) index] != nullptr; }

    // A plain reference, so the host must not be used after the window is gone.
    MainComponent& mc;
};
} // namespace

void MainComponent::createGuidedTours()
{
    // The host has to exist first because GuidedTours is constructed on a reference to it, and it
    // must stay alive as long as the tours use it.
    tourHost = std::make_unique<MainWindowTourHost> (*this);
    guidedTours = std::make_unique<GuidedTours> (*tourHost);
}

// These forwards dereference guidedTours without a null check, so createGuidedTours() has to run
// before any of them is called; the same holds for layoutGuidedTours().
bool MainComponent::isGuidedTourAutoShowEnabled() const { return guidedTours->isGuidedTourAutoShowEnabled(); }
void MainComponent::maybeAutoStartEasyOnboarding() { guidedTours->maybeAutoStartEasyOnboarding(); }
void MainComponent::finishOnboardingTour (bool completed, bool dontShowAgain) { guidedTours->finishOnboardingTour (completed, dontShowAgain); }
void MainComponent::showTourForCurrentScreen() { guidedTours->showTourForCurrentScreen(); }
void MainComponent::showEasyOnboardingTour (bool alreadyOpen, bool autoStarted) { guidedTours->showEasyOnboardingTour (alreadyOpen, autoStarted); }
void MainComponent::cancelEasyOnboardingChain() { guidedTours->cancelEasyOnboardingChain(); }
void MainComponent::maybeShowEasyPostHandoffEditorOnboarding() { guidedTours->maybeShowEasyPostHandoffEditorOnboarding(); }
int MainComponent::chooseTourCardIndex() { return guidedTours->chooseTourCardIndex(); }

void MainComponent::layoutGuidedTours()
{
    // Only a visible overlay is stretched over the window; a hidden one keeps its old bounds until
    // a later call finds it showing.
    if (auto& overlay = guidedTours->onboardingOverlay; overlay != nullptr && overlay->isVisible())
        overlay->setBounds (getLocalBounds());
    // Runs on each call, with or without an overlay, and after the bounds are set, so a pending
    // auto start is considered once this layout step is done.
    guidedTours->postAutoStartIfPending();
}
