#pragma once

// What the guided tours need of the main window: its screen state, the header controls, the card
// column, the screen keyboard, the expert header tabs, the tour settings and the Autosampler. The
// main window answers through one object of this interface; the tours never reach further.
// Every rectangle is in the coordinates of `tourParent()`. Message thread only, except
// `isEditorBusy`, which reads atomics.

#include "model/SampleModel.h"
#include "tours/AutosamplerTourSteps.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class TourHost
{
public:
    virtual ~TourHost() = default;

    /** The component the overlay covers (the main window's content). */
    virtual juce::Component& tourParent() = 0;
    /** The user settings that hold the tour keys, or null when there are none. */
    virtual juce::PropertiesFile* tourSettings() = 0;
    /** Saves the user settings, then the common settings. */
    virtual void saveTourSettings() = 0;

    // Screen state.
    virtual bool isExpertMode() const = 0;
    virtual bool isAutosamplerShown() const = 0;
    virtual const std::vector<SampleModel>& tourSamples() const = 0;
    virtual int focusedSampleIndex() const = 0;
    /** An import runs, the busy overlay is up or a loop job runs. */
    virtual bool isEditorBusy() const = 0;
    /** The start screen's New upload card, New autosample card and drop area; empty elsewhere. */
    virtual juce::Rectangle<int> newUploadCardArea() const = 0;
    virtual juce::Rectangle<int> newAutosampleCardArea() const = 0;
    virtual juce::Rectangle<int> startDropArea() const = 0;
    virtual int headerHeightForState() const = 0;
    virtual void relayout() = 0;
    /** A question of the program's start (the crash-report consent) or another modal dialog is
        posted or on screen: an automatic tour waits until it is answered. */
    virtual bool isStartupQuestionOpen() const { return false; }

    // Header controls.
    enum class HeaderControl
    {
        Easy, Expert, Home, Help, Chevron, Undo, Redo, NewUpload, NewAutosample, NewSession, BrandLogo, BrandLabel,
        TabBar, LoopDetectionPane, LivePlayPane
    };
    /** The control, or null when the window has none. */
    virtual juce::Component* headerControl (HeaderControl) = 0;
    /** Controls of the Easy header's second row, in the order the tours unite them. */
    virtual std::vector<juce::Component*> headerSecondRowControls() = 0;
    /** The editor's stats line: the sample count and size estimate above the cards. */
    virtual std::vector<juce::Component*> statsLineControls() = 0;

    /** The expert header's bands the Expert editor tour spotlights. */
    enum class ExpertBand
    {
        LivePlayMode, LivePlayMidi, LivePlayEnvelope, LoopFindModes, LoopFindSnapshots, LoopFindAmounts, ExportTab,
        ClassicLivePlay, ClassicLoopFind, ClassicExport
    };
    virtual std::vector<juce::Component*> expertBandControls (ExpertBand) = 0;
    virtual int expertHeaderLayoutVersion() const = 0;
    virtual int expertHeaderTabIndex() const = 0;
    /** Selects the header tab without notification, sets the Live Play pane flag, colours the
        tabs and lays out. */
    virtual void selectExpertHeaderTab (int tab) = 0;
    /** The tab bar's number of tabs and one tab button's bounds (empty when absent). */
    virtual int expertHeaderTabCount() = 0;
    virtual juce::Rectangle<int> expertHeaderTabBounds (int tab) = 0;

    // Cards.
    enum class CardRegion
    {
        LoopHandles, TrimNudgePanel, PreviewButtons, ExportAndSnapshotRow, RootNote, LoopActionButtons, HelixZoomTrim,
        FindLoopButton, ApplyHelixButton
    };
    virtual int numCards() const = 0;
    /** The card's bounds; empty while it is hidden. */
    virtual juce::Rectangle<int> cardBounds (int index) = 0;
    virtual juce::Rectangle<int> cardRegion (int index, CardRegion) = 0;
    /** Opens or closes every card's trim panel with the shared flag, then lays out. */
    virtual void setTrimPanelsExpanded (bool open) = 0;
    virtual juce::Component& cardsViewport() = 0;
    /** Scrolls the card column so that card `index` shows from its top, as far as it fits. */
    virtual void scrollCardIntoView (int index) { juce::ignoreUnused (index); }
    /** The whole card column, scrolled-out parts included; empty when there is none. */
    virtual juce::Rectangle<int> cardColumnBounds() { return {}; }
    /** Scrolls the card column down by `dy` pixels (up when negative); returns how far it moved. */
    virtual int scrollCardColumnBy (int dy) { juce::ignoreUnused (dy); return 0; }

    // The screen keyboard.
    virtual juce::Component& keyboardButton() = 0;
    virtual void layoutEditorKeyboardButton() = 0;
    virtual void closeEditorScreenKeyboard() = 0;
    virtual void dropClosedScreenKeyboardCallOut() = 0;
    /** The remembered keyboard callout while it exists (visible or not), else null. */
    virtual juce::Component* screenKeyboardCallOut() = 0;
    /** Opens the keyboard for card `index`; `hint` 1 one-shot, 2 looped material. */
    virtual void showEditorScreenKeyboardForCard (int index, std::optional<juce::Rectangle<int>> anchorOnScreen, int hint) = 0;

    // Actions.
    virtual void startNewSession() = 0;
    virtual void openAutosampler() = 0;
    /** Runs `action` now, or, while autosampled notes are being handed over to the editor, once
        they are in it: a tour step must not clear the editor under them. */
    virtual void afterHandOver (std::function<void()> action) { action(); }
    /** Clicks the header "Easy" button asynchronously. */
    virtual void triggerEasyButtonClick() = 0;

    /** The Autosampler screen, or null when there is none. */
    virtual AutosamplerTourProvider* autosamplerTours() = 0;
    virtual juce::Component* autosamplerComponent() = 0;
    /** Refreshes the Autosampler's control enablement. */
    virtual void refreshAutosamplerControls() = 0;
};
