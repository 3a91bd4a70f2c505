#pragma once

// One sample of the editor as a card: export toggle, file name and info line, root-note entry,
// loop snapshots, the waveform with its markers, loop tools, preview buttons, the crossfade, Helix
// amount and zoom sliders, and the trim and nudge panel. The card edits only the sample's own
// fields (export flag, crossfade, Helix amount, trim previews, snapshots, hand-placed loop after a
// drag); everything that reaches other samples, the undo history, playback or a loop search goes
// to the main window through the public callbacks. Message thread only.

#include "editor/LoopPreview.h"
#include "editor/RootNoteField.h"
#include "editor/SeamScore.h"
#include "editor/WaveformComponent.h"
#include "model/SampleModel.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvanta
{
class LoopEngine;
class LoopPreviewRenderer;
} // namespace corvanta
class PlaybackEngine;

class SampleCardComponent : public juce::Component,
                            public juce::AsyncUpdater,
                            public juce::Timer
{
public:
    std::function<void (SampleCardComponent&)> onFindLoop;
    std::function<void (SampleCardComponent&)> onApplyToAll;
    std::function<void (SampleCardComponent&)> onApplyHelixToAll;
    /** Mode 1 whole sample, 2 from the start into the loop, 3 loop only. */
    std::function<void (SampleCardComponent&, int mode)> onPreview;
    std::function<void (SampleCardComponent&, int startDelta, int endDelta)> onNudgeLoop;
    std::function<void (SampleCardComponent&, int samples, bool allCards)> onApplyStartTrim;
    std::function<void (SampleCardComponent&, int samples, bool allCards)> onApplyEndTrim;
    std::function<void (SampleCardComponent&)> onTrimSettingsChanged;
    std::function<void (SampleCardComponent&, bool)> onStartTrimBatchAllChanged;
    std::function<void (SampleCardComponent&, bool)> onEndTrimBatchAllChanged;
    std::function<void (SampleCardComponent&, bool included)> onExportToggled;
    /** True before the first write of a marker drag, false once it ended; one false per true. */
    std::function<void (SampleCardComponent&, bool active)> onLoopDragActiveChanged;
    std::function<void (SampleCardComponent&)> onLoopSettingsRecalled;
    std::function<void (SampleCardComponent&)> onRootNoteChanged;
    std::function<void()> onTrimPanelToggled;
    /** A loop preview rendered off the message thread was stored in the sample. */
    std::function<void (SampleCardComponent&)> onLoopPreviewRendered;

    /** The sample this card shows. A card bound to a list reads its element afresh on every use,
        checked against the list's current size, so a card that outlives a change of the list shows
        a blank record instead of reading freed memory until its owner rebinds or rebuilds it. */
    SampleModel& sample() const noexcept;
    /** Binds the card to element `index` of `list`; the list object must outlive the card. */
    void bindToSample (std::vector<SampleModel>& list, size_t index) noexcept;
    /** The list index the card shows, or -1 when it shows no element of a list (unbound, a
        single record, or an index the list no longer holds). */
    int boundSampleIndex() const noexcept;

    corvanta::LoopEngine& loopEngine;
    PlaybackEngine& playbackEngine;

    bool updatingControls = false;
    bool expertMode = true;
    /** The main window's loop creator is set to Helix; written before refreshFromModel. */
    bool loopCreatorIsHelix = false;
    bool thisCardPlaying = false;
    int playbackMode = 0;
    double seamQualityScore = 0.0;
    bool previewRebuildPending = false;
    bool loopDragActive = false;
    /** Asked by the loop-preview renderer whether the sample plays a release tail after its loop. */
    std::function<bool (const SampleModel&)> isReleaseTailActive;
    /** True when this card's preview is shown elsewhere too (the focused sample's waveform), so it
        renders however far the card is from the view. */
    std::function<bool (const SampleCardComponent&)> isPreviewWantedOffView;
    /** Where loop previews are rendered; null renders them at once on the calling thread. It must
        outlive the card. */
    corvanta::LoopPreviewRenderer* previewRenderer = nullptr;
    bool trimPanelExpanded = false;
    float textScale = 1.0f;
    /** Whether a mouse button is held right now; reads the real-time modifiers unless replaced. */
    std::function<bool()> isMouseButtonHeld;

    juce::Label fileNameLabel, rootLabel;
    RootNoteField rootNoteEditor;
    juce::Label snapshotLabel, infoLabel, seamlessMatchLabel, seamQualityLabel;
    juce::ToggleButton exportToggle { "Export" };
    WaveformComponent waveform;
    juce::TextButton findLoopButton { "Find Loop" }, applyToAllButton { "Apply To All" },
        applyHelixButton { "Apply Helix To All" }, playButton { "Full" }, startButton { "From Start" }, loopButton { "Loop" };
    juce::Slider crossfadeSlider;
    juce::Label crossfadeLabel, crossfadeValueLabel;
    juce::Slider helixAmountSlider;
    juce::Label helixAmountLabel, helixAmountValueLabel;
    juce::Slider zoomSlider;
    juce::Label zoomLabel;
    juce::Slider startTrimSlider, endTrimSlider;
    juce::Label startTrimLabel, endTrimLabel, startTrimValueLabel, endTrimValueLabel;
    juce::TextButton startBatchAllButton { "Batch all" }, endBatchAllButton { "Batch all" };
    juce::TextButton startCutButton { "Cut" }, startFadeButton { "Fade" }, endCutButton { "Cut" }, endFadeButton { "Fade" };
    juce::TextButton startApplyButton { "Apply" }, endApplyButton { "Apply" };
    std::array<juce::TextButton, 8> nudgeButtons;
    std::array<juce::TextButton, 4> snapshotButtons;
    juce::TextButton resetSnapshotsButton { "Reset" };
    juce::TextButton moveBothButton { "Move Both" };
    juce::TextButton trimToggleButton { "Trim / Nudge" };

    juce::Rectangle<int> actionPanelBounds, trimPanelBounds, nudgePanelBounds, trimDividerBounds;

    /** A card over element `index` of `list` (the editor's cards). */
    SampleCardComponent (std::vector<SampleModel>& list, size_t index, corvanta::LoopEngine& loopEngine,
                         PlaybackEngine& playbackEngine);
    /** A card over one record that the caller keeps alive longer than the card. */
    SampleCardComponent (SampleModel& sample, corvanta::LoopEngine& loopEngine, PlaybackEngine& playbackEngine);
    ~SampleCardComponent() override;

    /** Makes the card inert before its owner lets it go in a later turn: it shows no sample any
        more, calls none of its callbacks, and no timer, async update, pending refresh or loop
        preview of it runs or lands. */
    void retire();

    /** Groups the card refreshes of one editor action. While a scope is open, refreshFromModel
        only marks the card; when the outermost scope ends, each marked card refreshes once, and
        lays itself out only when what its layout depends on changed. With a `column` (the cards'
        parent), whether the column shows is asked once, when the scope opens, and the column is
        taken off screen for the action (every card but one holding keyboard focus, when one
        does): moving a child of a component on screen asks the window system whether the window
        is minimised, one server round trip per moved child, which at instrument scale costs more
        than the layout itself. Nothing is painted in between, so nothing flickers. Message thread
        only; scopes nest. */
    class RefreshScope
    {
    public:
        /** When the column goes off screen: at once (cards are built or placed), or only once a
            card in it is about to be laid out. A scope whose cards keep their geometry then leaves
            the column on screen, and only what its refreshes change is painted again, not the
            whole column. */
        enum class Offscreen
        {
            always,
            forLayout
        };
        explicit RefreshScope (juce::Component* column = nullptr, Offscreen when = Offscreen::always);
        ~RefreshScope();
        /** A card or the column is about to be laid out: an open scope that waited for this takes
            the column off screen now. */
        static void beforeLayout();

    private:
        JUCE_DECLARE_NON_COPYABLE (RefreshScope)
    };

    /** While the column is placed, the cards judge whether they are near the view (isNearView)
        against `viewAfter`, the area the view shows once every card moved and the view followed
        the card it keeps in place: a card passing through an area the view is about to leave must not let
        its pictures go, only to draw them again in the paint that shows it. Message thread only. */
    class PlacementScope
    {
    public:
        explicit PlacementScope (juce::Rectangle<int> viewAfter);
        ~PlacementScope();

    private:
        std::optional<juce::Rectangle<int>> previous;
        JUCE_DECLARE_NON_COPYABLE (PlacementScope)
    };

    // Model and controls.
    /** Re-reads the sample into the controls (deferred to the end of an open RefreshScope). */
    void refreshFromModel();
    /** Whether the card is on screen; inside a RefreshScope with a column, the answer the scope
        asked once at its start. */
    bool isShowingOnScreen() const;
    /** Lays the card out when its size or a state its layout reads changed since its last layout. */
    void layoutIfChanged();
    /** Refreshes and layouts this card has done (the editor's tests count them per action). */
    int refreshCount = 0, layoutCount = 0;
    void setExpertMode (bool on);
    void updateCrossfadeLabel();
    void onCrossfadeSliderChanged();
    void onHelixAmountChanged();
    float computeSeamQuality() const;

    // Layout.
    void resized() override;
    void moved() override;
    int getPreferredHeight() const;

    // Display state.
    void setPlaybackState (int mode, bool playing);
    void updatePreviewButtons();
    void updatePreviewButtonsEnabled();
    void updateSeamQualityLabel (float score01);
    /** Shows the seam word of the sample's loop as it is now: measured only when something the
        score reads changed since the word was last shown (the loop, its settings, the render),
        and, like the preview, only once the card is near the view (isNearView). */
    void showSeamQuality();
    /** The card shows a seam word: a loop with a crossfade (not the Helix amount). */
    bool showsSeamWord() const;
    juce::String buildInfoText() const;
    /** Sets the info line and lays the card out again when the new text no longer fits where the
        old one sat (or fits the header row again). */
    void refreshInfoLabel();
    /** True while the info line sits on the root row because the header row's remainder is too
        narrow for it. */
    bool infoOnRootRow = false;
    /** Brings the sample's loop preview up to date with its loop: nothing when the stored render
        already matches, else a render (on the preview renderer when there is one; the card keeps
        showing the old preview until the new one lands). */
    void rebuildLoopPreview();
    /** The next loop change is the user's own hand (a nudge, the crossfade or Helix amount
        slider): the waveform draws it at once instead of showing its last traces until the
        workers' land. */
    void showNextLoopEditAtOnce() noexcept { waveform.showNextEditAtOnce(); }
    /** Renders the preview here and now unless it is current; before the preview is played. */
    void ensureLoopPreviewCurrent();
    /** True when the card lies near the view (liesNearView) or isPreviewWantedOffView says its
        preview is wanted all the same (the focused sample). Previews of the other cards wait until
        scrolling or a layout brings them near. */
    bool isNearView() const;
    /** True when the card lies in its viewport's visible area or within one view height of it
        (always without a viewport; never while the viewport has no area): only then are its
        waveform's pictures drawn and kept. */
    bool liesNearView() const;
    /** A preview or a seam word that waited for the card to come near: made once it is. A card
        far from the view lets its waveform's kept pictures go, and, once its preview is no longer
        wanted either, a preview it rendered only for the focus while far away. */
    void renderDeferredPreviewIfNear();
    /** The preview waits for the card to come near the view. */
    bool isLoopPreviewDeferred() const noexcept { return previewDeferred; }
    /** A render requested from the preview renderer has not landed yet. */
    bool isLoopPreviewPending() const noexcept { return pendingPreview.has_value(); }
    /** The inputs and buffer of the last preview this card stored. */
    const RenderedLoopStamp& lastStoredPreview() const noexcept { return storedPreview; }
    /** The time the cards may spend measuring seam words on the message thread within one
        window of seamTurnWindowMs (about a turn); past it a card with preview workers has its
        word measured there. Message thread only; tests set 0 to send every measure there. */
    static double inlineSeamBudgetMs;
    static constexpr double seamTurnWindowMs = 16.0;
    /** A seam word measured on the preview workers has not landed yet. */
    bool isSeamJudgementPending() const noexcept { return pendingSeamKey.has_value(); }
    void updateTrimLimits();
    void updateTrimModeButtons();
    void updateTrimTrackColour();
    void updateSnapshotButtons();
    void onSnapshotSlotClicked (int slot);
    void clearSnapshots();
    void setTrimPanelExpanded (bool open);
    void setBatchAllToggles (bool startAll, bool endAll);
    void setTextScale (float scale);

    // Root note.
    void commitRootNoteText();
    static juce::String noteNameForEditor (int note, bool middleCIs3);

    // Regions the guided tours spotlight, in relativeTo's coordinates.
    juce::Rectangle<int> getHelixZoomTrimBounds (juce::Component& relativeTo) const;
    juce::Rectangle<int> getLoopActionButtonsBounds (juce::Component& relativeTo) const;
    juce::Rectangle<int> getRootNoteBounds (juce::Component& relativeTo) const;
    juce::Rectangle<int> getExportAndSnapshotRowBounds (juce::Component& relativeTo) const;
    juce::Rectangle<int> getLoopHandleBounds (juce::Component& relativeTo) const;
    juce::Rectangle<int> getLoopRegionToolsBounds (juce::Component& relativeTo) const;
    juce::Rectangle<int> getTrimNudgePanelBounds (juce::Component& relativeTo) const;
    juce::Rectangle<int> getPreviewButtonsBounds (juce::Component& relativeTo) const;
    juce::Rectangle<int> getWaveformBounds (juce::Component& relativeTo) const;

    void paint (juce::Graphics&) override;
    /** Where the seam bar lies on a card of `width` x `height` (card coordinates); its width is 0
        when the card has no room for it. Paint and the bar's own repaint both place it here. */
    static juce::Rectangle<int> seamBarBounds (int width, int height);
    /** The card's drop shadow and its face with the outline, for a card of `width` x `height`. */
    static void paintCardShadow (juce::Graphics&, int width, int height);
    static void paintCardFace (juce::Graphics&, int width, int height);
    /** The part of a card of `width` x `height` its face paints over with opaque colour, whatever
        lies under it (card coordinates). */
    static juce::RectangleList<int> faceCover (int width, int height);
    /** Shadow, face and outline as a card paints them: the shadow's gradients cost more to draw
        than the rest of a card, so its pictures along the rim the face leaves uncovered are kept
        per card size (drawn afresh when the context is scaled). Message thread only. */
    static void drawCardFrame (juce::Graphics&, int width, int height);
    void lookAndFeelChanged() override;
    void handleAsyncUpdate() override;
    void timerCallback() override;

private:
    SampleModel* singleSample = nullptr;
    std::vector<SampleModel>* sampleList = nullptr;
    size_t sampleIndex = 0;
    /** Shown while the bound index is outside the list; edits to it go nowhere. */
    mutable SampleModel unboundSample;

    /** What the last layout was made for: the size and every state resized() reads. */
    struct LayoutInputs
    {
        int width = -1, height = -1;
        bool oneShot = false, hasLoop = false, helixAmountMode = false, fluxMode = false, helixSlot = false;
        bool expertMode = false, trimPanelExpanded = false, infoOnRootRow = false;
        float textScale = 0.0f;
        bool operator== (const LayoutInputs& o) const noexcept
        {
            return width == o.width && height == o.height && oneShot == o.oneShot && hasLoop == o.hasLoop
                   && helixAmountMode == o.helixAmountMode && fluxMode == o.fluxMode && helixSlot == o.helixSlot
                   && expertMode == o.expertMode && trimPanelExpanded == o.trimPanelExpanded
                   && infoOnRootRow == o.infoOnRootRow && textScale == o.textScale;
        }
    };
    LayoutInputs currentLayoutInputs() const;
    LayoutInputs lastLayout;
    /** Width left for the info line in the header row at the last layout. */
    int infoRowWidth = 0;
    bool refreshPending = false;
    void refreshNow();

    uint64_t previewGeneration = 0;
    std::optional<RenderedLoopStamp> pendingPreview;
    bool previewDeferred = false;
    /** The inputs and buffer of the last render this card stored. */
    RenderedLoopStamp storedPreview;
    /** The last few renders this card stored, newest last: an undo or a redo brings back a record
        that still holds one of them, which is then its preview again without a render. */
    std::array<RenderedLoopStamp, 4> recentPreviews;
    /** Makes the render the sample holds the stored preview when this card stored it before for
        the inputs `wanted`; true when it did. */
    bool recallHeldPreview (const RenderedLoopStamp& wanted);
    /** The stored preview was rendered while the card lay far from the view, only because its
        sample had the focus (a batch walks the focus over every sample): it goes with the focus. */
    bool previewHeldForFocus = false;
    /** Lets the preview go that was held only for the focus; the card renders it again when it
        comes near or is played. */
    void letGoOfPreviewHeldForFocus();
    /** What the shown seam word was computed from; empty when the word was set another way. */
    std::optional<corvanta::SeamScoreKey> shownSeamKey;
    /** The last few seam scores this card showed, newest last, with what each was computed from:
        an undo or a redo that brings such a state back (its render recalled) shows its word at
        once, as it shows its render and its waveform. */
    std::vector<std::pair<corvanta::SeamScoreKey, float>> recentSeamWords;
    /** Shows `score01` as the word of `key`, and keeps it among the recent ones. */
    void showSeamWordOf (corvanta::SeamScoreKey key, float score01);
    /** The seam word waits for the card to come near the view. */
    bool seamDeferred = false;
    /** What the seam word being measured on the preview workers is measured from, and the
        generation its result must carry to land (a newer request or a retirement moves it on). */
    std::optional<corvanta::SeamScoreKey> pendingSeamKey;
    uint64_t seamGeneration = 0;
    /** Measures the seam word on the preview workers and shows it once it lands. */
    void requestSeamJudgement (corvanta::SeamScoreKey key);
    void landSeamJudgement (uint64_t generation, const corvanta::SeamScoreKey& key, float score);

    void initialise();
    bool releaseTailWanted() const;
    /** Stores a render as the sample's preview; `pictures`, when given, are the waveform's
        pictures of it, made with the render. */
    void storeRenderedPreview (corvanta::LoopPreviewStretch&& rendered, const RenderedLoopStamp& inputs,
                               const WaveformComponent::PreviewPictures* pictures = nullptr);
    void landLoopPreview (uint64_t generation, const RenderedLoopStamp& inputs, corvanta::LoopPreviewStretch& rendered,
                          std::shared_ptr<WaveformComponent::PreviewPictures> pictures);
    /** The inputs and generation of the last render asked of the renderer, until it lands: a
        state that comes back while it is still on its way (a redo right after a quick undo)
        waits for it instead of asking for the same render again. */
    std::optional<std::pair<RenderedLoopStamp, uint64_t>> requestedPreview;
    /** A render that landed after the card had left the state it was asked for (an undo before
        it came), with the waveform pictures made with it: a redo that brings that state back
        stores it instead of rendering again. Kept only while the card lies near the view. */
    struct SpareRender
    {
        RenderedLoopStamp inputs;
        corvanta::LoopPreviewStretch rendered;
        std::shared_ptr<WaveformComponent::PreviewPictures> pictures;
    };
    std::optional<SpareRender> spareRender;
    void keepSpareRender (const RenderedLoopStamp& inputs, corvanta::LoopPreviewStretch& rendered,
                          std::shared_ptr<WaveformComponent::PreviewPictures> pictures);
    /** Stores the spare render when it is the render of `wanted`; true when it did. */
    bool takeSpareRender (const RenderedLoopStamp& wanted);
    void configureLabel (juce::Label&, const juce::String& text, float size, bool bold, juce::uint32 colour,
                         juce::Justification justification, bool fixedScale);
    void configureSlider (juce::Slider&, double min, double max);
    void configureButton (juce::TextButton&, const juce::String& text, juce::LookAndFeel&);
    void onLoopDragStep();
    void onLoopDragStart();
    void onLoopDragEnd();
    void setLoopDragActive (bool active);
    /** The root-note field shows the sample's note (empty when it has none). */
    void showSampleRootNote();
    void applyRootEditorColours();
    /** The root editor's text colour and text scale as last applied. */
    std::optional<std::pair<juce::uint32, float>> rootEditorStyle;
    void layoutTrimColumn (juce::Rectangle<int> area, juce::Label&, juce::Slider&, juce::Label&, juce::TextButton& cut,
                           juce::TextButton& fade, juce::TextButton& batch, juce::TextButton& apply);
    void layoutTrimRows (juce::Rectangle<int> panel);
    void notifyPlayback();
    juce::Rectangle<int> unite (juce::Component& relativeTo, std::initializer_list<const juce::Component*> parts) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleCardComponent)
};
