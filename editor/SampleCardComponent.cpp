/*
 * Builds one sample's editing card and keeps its controls and its SampleModel in step. Control
 * handlers fetch the record through sample() at the moment of the event, write the edit there and
 * tell the owner through optional callbacks. refreshFromModel() carries values the other way, from
 * record to controls; while a RefreshScope is open it queues the card, and the outermost scope
 * runs the queue as it ends. updatingControls is raised during a refresh so that the crossfade,
 * Helix and root-note handlers ignore what the card itself writes. Edits to the loop's sound lead
 * to a preview rebuild, at once or through an async update, and retire() cuts a card off from its
 * list, owner and pending work.
 */
#include "editor/SampleCardComponent.h"

#include "base/Arithmetic.h"
#include "base/ShowingInWindow.h"
#include "base/SmallLookAndFeels.h"
#include "editor/CardText.h"
#include "editor/LoopPreviewRenderer.h"
#include "editor/RootNoteEntry.h"
#include "editor/SeamScore.h"
#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

namespace
{
const juce::String rootNoteTooltip =
    "The root note is read from the embedded metadata first (e.g. AIFF INST or WAV smpl). If missing, Corvanta parses the file name (e.g. \"...C3...\", \"..._60...\").\n"
    "If neither yields a note, type a value here (e.g. C3, F#4, MIDI 0-127) or assign via live preview.\n"
    "In the list on the left, detected notes appear after the name; cards without a root sort to the end.";

// Sets the on and off colours together. configureButton() calls this, so a button with colours of
// its own must set them after configureButton(), or they are overwritten here.
void setDefaultButtonColours (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xfff7f6f3));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfffaf9f7));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff1a1a18));
    b.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff1a1a18));
}
} // namespace

// Keeps the list's address and an index, not a reference to the element, so the list may
// reallocate its storage while the card is bound. The list itself must outlive the binding, which
// ends with bindToSample(), retire() or the card.
SampleCardComponent::SampleCardComponent (std::vector<SampleModel>& list, size_t index, corvanta::LoopEngine& l,
                                          PlaybackEngine& p)
    : loopEngine (l), playbackEngine (p), sampleList (&list), sampleIndex (index)
{
    initialise();
}

// Binds to a single record by address: it must stay where it is for as long as the card reads it.
// An element of a vector that may grow belongs with the list constructor instead.
SampleCardComponent::SampleCardComponent (SampleModel& s, corvanta::LoopEngine& l, PlaybackEngine& p)
    : loopEngine (l), playbackEngine (p), singleSample (&s)
{
    initialise();
}

// Looks the record up on each call and does not fail: an index past the end, or no binding at all,
// yields the card's own unboundSample. With a list of 5, index 4 gives the last element and index
// 5 the blank record. The reference lasts no longer than the list's current storage, so don't hold
// it across calls that may change the list.
SampleModel& SampleCardComponent::sample() const noexcept
{
    if (sampleList != nullptr)
        return sampleIndex < sampleList->size() ? (*sampleList)[sampleIndex] : unboundSample;
    return singleSample != nullptr ? *singleSample : unboundSample;
}

// Switches the pointers and nothing more: the controls go on showing the previous record until
// refreshFromModel() is called.
void SampleCardComponent::bindToSample (std::vector<SampleModel>& list, size_t index) noexcept
{
    sampleList = &list;
    singleSample = nullptr;
    sampleIndex = index;
}

// Gives -1 for a card bound to a single record, for a retired card and for an index the list has
// shrunk below, so callers must test it before indexing.
int SampleCardComponent::boundSampleIndex() const noexcept
{
    return sampleList != nullptr && sampleIndex < sampleList->size() ? (int) sampleIndex : -1;
}

// Runs from both constructors once the binding is set, because it reads sample() on the way. It
// ends with refreshFromModel(), so a card made inside a RefreshScope gets its values from the
// record only when that scope ends.
void SampleCardComponent::initialise()
{
    // Asks the system for the live button state instead of the one from the last mouse event.
    // refreshNow() uses it to notice a marker drag whose end was not reported.
    isMouseButtonHeld = [] { return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown(); };

    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);

    const auto left = juce::Justification::centredLeft;
    configureLabel (fileNameLabel, {}, 13.0f, true, 0xff1b1b1d, left, true);
    configureLabel (rootLabel, "Root", 10.0f, false, 0xff8a8985, left, true);
    rootLabel.setTooltip (rootNoteTooltip);

    rootNoteEditor.setFont (juce::Font (11.0f));
    rootNoteEditor.setTextToShowWhenEmpty ("c3, F#4, or 60", juce::Colour (0xff6b6b72));
    // Return commits, Escape puts the sample's note back; the field then closes its editor.
    rootNoteEditor.onReturnKey = [this] { commitRootNoteText(); };
    rootNoteEditor.onEscapeKey = [this] { showSampleRootNote(); };
    // Leaving the field commits as Return does, so a note typed before clicking elsewhere is kept.
    rootNoteEditor.onFocusLost = [this] { commitRootNoteText(); };
    rootNoteEditor.setTooltip (rootNoteTooltip);
    addAndMakeVisible (rootNoteEditor);

    configureLabel (snapshotLabel, "Snapshot", 11.0f, true, 0xff1b1b1d, juce::Justification::centredRight, true);
    configureLabel (infoLabel, {}, 12.0f, false, 0xff1b1b1d, left, true);
    configureLabel (seamlessMatchLabel, "Seamless Match", 11.0f, false, 0xff6b6b72, left, false);
    configureLabel (seamQualityLabel, "--", 12.0f, true, 0xff6b6b72, juce::Justification::centredRight, false);

    exportToggle.setClickingTogglesState (true);
    exportToggle.setColour (juce::ToggleButton::textColourId, juce::Colour (0xff232329));
    exportToggle.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff1c5fa8));
    exportToggle.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (0xff686870));
    exportToggle.setToggleState (sample().includeInExport, juce::dontSendNotification);
    // The button has already flipped when onClick runs, so getToggleState() is the new state. The
    // dimming, 1.0 for included and 0.55 for excluded, is repeated in refreshNow(); change both
    // together or the card will change its look at the next refresh.
    exportToggle.onClick = [this]
    {
        sample().includeInExport = exportToggle.getToggleState();
        const float alpha = sample().includeInExport ? 1.0f : 0.55f;
        fileNameLabel.setAlpha (alpha);
        infoLabel.setAlpha (alpha);
        updatePreviewButtonsEnabled();
        updatePreviewButtons();
        if (onExportToggled)
            onExportToggled (*this, sample().includeInExport);
        repaint();
    };
    addAndMakeVisible (exportToggle);

    addAndMakeVisible (waveform);

    auto& lf12 = cardSizedTextButtonLf (0);
    auto& lf10 = cardSizedTextButtonLf (1);
    auto& lf11a = cardSizedTextButtonLf (2);
    auto& lf11b = cardSizedTextButtonLf (3);

    configureButton (findLoopButton, "Find loop", lf12);
    // The owner's callbacks are tested when the click comes, not here, so they can be assigned
    // after construction and emptied by retire() without touching the buttons.
    findLoopButton.onClick = [this] { if (onFindLoop) onFindLoop (*this); };
    configureButton (applyToAllButton, "Apply to all", lf12);
    applyToAllButton.onClick = [this] { if (onApplyToAll) onApplyToAll (*this); };
    configureButton (applyHelixButton, "Apply Helix", cardHelixOrangeCtaLf());
    applyHelixButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffea580c));
    applyHelixButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffc2410c));
    applyHelixButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    applyHelixButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    applyHelixButton.onClick = [this] { if (onApplyHelixToAll) onApplyHelixToAll (*this); };

    configureButton (playButton, "Play", lf12);
    playButton.onClick = [this] { if (onPreview) onPreview (*this, PlaybackMode::Full); };
    configureButton (startButton, "Start", lf12);
    startButton.onClick = [this] { if (startButton.isEnabled() && onPreview) onPreview (*this, PlaybackMode::FromStart); };
    configureButton (loopButton, "Loop", lf12);
    loopButton.onClick = [this] { if (loopButton.isEnabled() && onPreview) onPreview (*this, PlaybackMode::Loop); };

    // The range is a slider position, not a sample count: onCrossfadeSliderChanged() converts it
    // using the loop's length.
    configureSlider (crossfadeSlider, 0.0, 100.0);
    // The card's sliders move under the user's hand: the strip follows them at once.
    crossfadeSlider.onValueChange = [this] {
        showNextLoopEditAtOnce();
        onCrossfadeSliderChanged();
    };
    configureLabel (crossfadeLabel, "Crossfade", 11.0f, false, 0xff8a8985, left, true);
    configureLabel (crossfadeValueLabel, {}, 11.0f, false, 0xff5a5955, left, false);

    configureSlider (helixAmountSlider, 0.0, 100.0);
    helixAmountSlider.onValueChange = [this] {
        showNextLoopEditAtOnce();
        onHelixAmountChanged();
    };
    configureLabel (helixAmountLabel, "Helix amount", 11.0f, false, 0xff8a8985, left, true);
    configureLabel (helixAmountValueLabel, {}, 11.0f, false, 0xff5a5955, left, false);

    configureSlider (zoomSlider, 1.0, 40.0);
    // Zoom belongs to the view and is not written to the record; refreshNow() reads it back from
    // the waveform.
    zoomSlider.onValueChange = [this] { waveform.setZoom ((float) zoomSlider.getValue()); };
    configureLabel (zoomLabel, "Zoom", 11.0f, false, 0xff8a8985, juce::Justification::centredLeft, true);

    configureSlider (startTrimSlider, 0.0, 20000.0);
    configureSlider (endTrimSlider, 0.0, 20000.0);
    // The trim is written to the record the card shows at the time of the move: an undo or a
    // rebind gives the card another record, so the slider never keeps a reference of its own.
    const auto trimMoved = [this] (juce::Slider& slider, int SampleModel::*field, juce::Label& value)
    {
        // The slider and the label are members of the card, so capturing them by reference is
        // sound for as long as the handler can run. The field travels as a member pointer and is
        // applied to whatever record sample() returns at that moment, which lets one lambda serve
        // both the start and the end trim.
        return [this, &slider, field, &value]
        {
            auto& trim = sample().*field;
            trim = (int) slider.getValue();
            updateTrimLimits();
            // Written after updateTrimLimits() and read through the reference into the record, so
            // the label shows what the record holds at this point and not merely the slider's raw
            // value.
            value.setText (juce::String (trim), juce::dontSendNotification);
            updateTrimTrackColour();
            waveform.repaint();
            if (onTrimSettingsChanged)
                onTrimSettingsChanged (*this);
        };
    };
    startTrimSlider.onValueChange = trimMoved (startTrimSlider, &SampleModel::trimStartPreview, startTrimValueLabel);
    endTrimSlider.onValueChange = trimMoved (endTrimSlider, &SampleModel::trimEndPreview, endTrimValueLabel);
    configureLabel (startTrimLabel, "Start trim", 11.0f, false, 0xff8a8985, left, false);
    configureLabel (endTrimLabel, "End trim", 11.0f, false, 0xff8a8985, left, false);
    configureLabel (startTrimValueLabel, "0", 11.0f, false, 0xff666666, juce::Justification::centred, false);
    configureLabel (endTrimValueLabel, "0", 11.0f, false, 0xff666666, juce::Justification::centred, false);

    for (auto* batch : { &startBatchAllButton, &endBatchAllButton })
    {
        configureButton (*batch, "Batch", lf11b);
        batch->setClickingTogglesState (true);
        batch->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff2872cc));
        batch->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    }
    // The batch choice lives in the button's toggle state, not in the record. It is reported here
    // when it changes and passed again with Apply, so the owner need not remember it.
    startBatchAllButton.onClick = [this] { if (onStartTrimBatchAllChanged) onStartTrimBatchAllChanged (*this, startBatchAllButton.getToggleState()); };
    endBatchAllButton.onClick = [this] { if (onEndTrimBatchAllChanged) onEndTrimBatchAllChanged (*this, endBatchAllButton.getToggleState()); };

    // Cut stores false and Fade stores true for the chosen side. The click handlers take copies of
    // this lambda, since the local is gone by the time they run.
    const auto trimMode = [this] (bool startSide, bool fade)
    {
        (startSide ? sample().trimStartUseFade : sample().trimEndUseFade) = fade;
        updateTrimModeButtons();
        if (onTrimSettingsChanged)
            onTrimSettingsChanged (*this);
    };
    configureButton (startCutButton, "Cut", lf11b);
    startCutButton.onClick = [trimMode] { trimMode (true, false); };
    configureButton (startFadeButton, "Fade", lf11b);
    startFadeButton.onClick = [trimMode] { trimMode (true, true); };
    configureButton (endCutButton, "Cut", lf11b);
    endCutButton.onClick = [trimMode] { trimMode (false, false); };
    configureButton (endFadeButton, "Fade", lf11b);
    endFadeButton.onClick = [trimMode] { trimMode (false, true); };

    for (auto* apply : { &startApplyButton, &endApplyButton })
    {
        configureButton (*apply, "Apply", lf11b);
        apply->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff1b1b1d));
        apply->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfffaf9f7));
        apply->setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        apply->setColour (juce::TextButton::textColourOnId, juce::Colour (0xff1a1a18));
    }
    // Hands over the slider's position and leaves the trimming itself to the owner; nothing in the
    // record is changed here.
    startApplyButton.onClick = [this] { if (onApplyStartTrim) onApplyStartTrim (*this, (int) startTrimSlider.getValue(), startBatchAllButton.getToggleState()); };
    endApplyButton.onClick = [this] { if (onApplyEndTrim) onApplyEndTrim (*this, (int) endTrimSlider.getValue(), endBatchAllButton.getToggleState()); };

    static const char* nudgeNames[8] = { "S-1", "S+1", "S-5", "S+5", "E-1", "E+1", "E-5", "E+5" };
    // Each row is the change to the loop start and the change to the loop end, in samples as the
    // owner applies them, in the same order as nudgeNames. Index 2, "S-5", sends (-5, 0) and index
    // 5, "E+1", sends (0, 1). Reordering one table without the other would make buttons do what
    // another one says. Both tables are static, so the handlers need to capture no more than the
    // index.
    static const int nudgeDeltas[8][2] = { { -1, 0 }, { 1, 0 }, { -5, 0 }, { 5, 0 }, { 0, -1 }, { 0, 1 }, { 0, -5 }, { 0, 5 } };
    for (int i = 0; i < 8; ++i)
    {
        nudgeButtons[(size_t) i].setName (nudgeNames[i]);
        configureButton (nudgeButtons[(size_t) i], nudgeNames[i], lf11b);
        nudgeButtons[(size_t) i].onClick = [this, i] {
            showNextLoopEditAtOnce();
            if (onNudgeLoop)
                onNudgeLoop (*this, nudgeDeltas[i][0], nudgeDeltas[i][1]);
        };
    }
    for (int i = 0; i < 4; ++i)
    {
        configureButton (snapshotButtons[(size_t) i], "Snapshot\n" + juce::String (i + 1), lf10);
        snapshotButtons[(size_t) i].onClick = [this, i] { onSnapshotSlotClicked (i); };
    }
    configureButton (resetSnapshotsButton, "Reset", lf11a);
    resetSnapshotsButton.onClick = [this] { clearSnapshots(); };
    configureButton (moveBothButton, "Move Both", lf11a);
    moveBothButton.setClickingTogglesState (true);
    moveBothButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff2872cc));
    moveBothButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    moveBothButton.onClick = [this] { waveform.moveBoth = moveBothButton.getToggleState(); };
    // The label holds a character outside ASCII, so its bytes go through CharPointer_UTF8;
    // juce::String's plain char constructor expects ASCII.
    configureButton (trimToggleButton, juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xbe Trim")), lf12);
    trimToggleButton.onClick = [this] { if (onTrimPanelToggled) onTrimPanelToggled(); };

    waveform.onLoopDragStarted = [this] { onLoopDragStart(); };
    waveform.onLoopPointsDragged = [this] { onLoopDragStep(); };
    waveform.onLoopDragEnded = [this] { onLoopDragEnd(); };
    // The waveform gets a function instead of a pointer, so after a rebind it reads the new record
    // without being told.
    waveform.setSampleSource ([this] { return &sample(); });
    waveform.wantsPicturesSoon = [this] { return liesNearView(); };
    waveform.moveBoth = moveBothButton.getToggleState();

    updateSnapshotButtons();
    updateTrimModeButtons();
    refreshFromModel();
}

// Ends whatever could call back into the card before its members go: renderer jobs, the timer and
// the async update. Renderer work is filed under two keys, the card and the address of its seam
// label, and both must be cancelled.
SampleCardComponent::~SampleCardComponent()
{
    if (previewRenderer != nullptr)
    {
        previewRenderer->cancel (this);
        previewRenderer->cancel (&seamQualityLabel);
    }
    stopTimer();
    cancelPendingUpdate();
    // An open editor can lose the keyboard focus while the card is torn down, and onFocusLost
    // would then commit text through a card already being destroyed.
    rootNoteEditor.onReturnKey = rootNoteEditor.onEscapeKey = rootNoteEditor.onFocusLost = nullptr;
    // The look-and-feel objects are shared and components merely point to them. JUCE asserts if a
    // LookAndFeel is destroyed while a component still uses it, so the children let go here.
    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);
}

// Makes the card inert while the object itself lives on. Clicks that still arrive find empty
// callbacks, and edits land in unboundSample. bindToSample() alone does not bring a retired card
// back: its callbacks, renderer and picture worker have to be set again too.
void SampleCardComponent::retire()
{
    if (previewRenderer != nullptr)
    {
        previewRenderer->cancel (this);
        previewRenderer->cancel (&seamQualityLabel);
    }
    // Dropped after the cancels, which need it. The destructor tests the pointer and so does not
    // go to the renderer a second time.
    previewRenderer = nullptr;
    waveform.cancelPendingPictures();
    waveform.pictureWorker = nullptr;
    waveform.handDownPictures();
    // A render or a seam word already on its way lands as stale.
    ++previewGeneration;
    pendingPreview.reset();
    requestedPreview.reset();
    spareRender.reset();
    ++seamGeneration;
    pendingSeamKey.reset();
    previewDeferred = seamDeferred = false;
    refreshPending = false;
    stopTimer();
    cancelPendingUpdate();
    previewRebuildPending = false;
    rootNoteEditor.onReturnKey = rootNoteEditor.onEscapeKey = rootNoteEditor.onFocusLost = nullptr;
    onFindLoop = nullptr;
    onApplyToAll = nullptr;
    onApplyHelixToAll = nullptr;
    onPreview = nullptr;
    onNudgeLoop = nullptr;
    onApplyStartTrim = nullptr;
    onApplyEndTrim = nullptr;
    onTrimSettingsChanged = nullptr;
    onStartTrimBatchAllChanged = nullptr;
    onEndTrimBatchAllChanged = nullptr;
    onExportToggled = nullptr;
    onLoopDragActiveChanged = nullptr;
    onLoopSettingsRecalled = nullptr;
    onRootNoteChanged = nullptr;
    onTrimPanelToggled = nullptr;
    onLoopPreviewRendered = nullptr;
    isReleaseTailActive = nullptr;
    isPreviewWantedOffView = nullptr;
    // The list it read goes or changes: from now on the card reads its own blank record.
    sampleList = nullptr;
    singleSample = nullptr;
    // The waveform's source goes through sample(), which now returns the blank record, so the
    // repaint no longer reads the list.
    waveform.clearPlayhead();
    waveform.repaint();
}

// With fixedScale the minimum horizontal scale is 1, which asks JUCE not to squeeze the letters
// when the text is too wide. Labels made here start visible; refreshNow() hides those the current
// mode has no use for.
void SampleCardComponent::configureLabel (juce::Label& label, const juce::String& text, float size, bool bold,
                                          juce::uint32 colour, juce::Justification justification, bool fixedScale)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (size, bold ? juce::Font::bold : juce::Font::plain));
    label.setColour (juce::Label::textColourId, juce::Colour (colour));
    label.setJustificationType (justification);
    if (fixedScale)
        label.setMinimumHorizontalScale (1.0f);
    label.setLookAndFeel (&exportFilenameLabelLookAndFeel());
    addAndMakeVisible (label);
}

// Called before the slider's onValueChange is assigned, so setting the range cannot reach a
// handler while the card is still being built.
void SampleCardComponent::configureSlider (juce::Slider& slider, double min, double max)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange (min, max, 1.0);
    // With its own wheel handling off, a slider passes the wheel to its parent, so scrolling over
    // a card does not change a value by accident.
    slider.setScrollWheelEnabled (false);
    slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xffd6d5d1));
    slider.setColour (juce::Slider::trackColourId, juce::Colour (0xff2f3c44));
    slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xfffaf9f7));
    slider.setLookAndFeel (&cardSliderLookAndFeel());
    addAndMakeVisible (slider);
}

// The button stores the address of lf, not a copy, so lf must outlive the button or be detached
// first, as the destructor does.
void SampleCardComponent::configureButton (juce::TextButton& button, const juce::String& text, juce::LookAndFeel& lf)
{
    button.setButtonText (text);
    setDefaultButtonColours (button);
    button.setLookAndFeel (&lf);
    addAndMakeVisible (button);
}

float SampleCardComponent::computeSeamQuality() const
{
    // Scores the record together with the stored preview, so the result is only as current as the
    // last preview that was stored.
    return corvanta::computeSeamQuality (sample(), storedPreview);
}

juce::String SampleCardComponent::noteNameForEditor (int note, bool middleCIs3)
{
    return corvanta::noteNameForEditor (note, middleCIs3);
}

// Called on each drag step and at the end of each refresh. During a drag the engine thus hears of
// new loop points before the preview is rebuilt, which waits for the drag's end.
void SampleCardComponent::notifyPlayback()
{
    playbackEngine.refreshSample (sample());
}

//==================================================================================================
// Loop-marker drags on the waveform.

void SampleCardComponent::setLoopDragActive (bool active)
{
    // Reports changes, not calls: onLoopDragStep() comes here on each step, and repeats return at
    // once.
    if (loopDragActive == active)
        return;
    // Stored before the callback, so an owner that calls back into the card sees the new state and
    // cannot start a second report.
    loopDragActive = active;
    if (onLoopDragActiveChanged)
        onLoopDragActiveChanged (*this, active);
}

void SampleCardComponent::onLoopDragStart()
{
    // Reported before the waveform writes the first step, so the loop from before the drag can
    // be kept for undo.
    setLoopDragActive (true);
}

// Does the light work of a drag: seam word, trim limits, info text and playback. The preview
// rebuild is left to onLoopDragEnd(), so it does not run once per mouse move.
void SampleCardComponent::onLoopDragStep()
{
    // Set again on each step because a refresh that finds no mouse button held clears the state;
    // the next step then restores it and reports it.
    setLoopDragActive (true);
    showSeamQuality();
    updateTrimLimits();
    refreshInfoLabel();
    notifyPlayback();
}

void SampleCardComponent::onLoopDragEnd()
{
    // The drag is reported as over before loopBoundsAuthority is written, so a callback that reads
    // that field here still sees its earlier value.
    setLoopDragActive (false);
    sample().loopBoundsAuthority = 1;
    updateTrimLimits();
    rebuildLoopPreview();
}

//==================================================================================================
// Sliders.

void SampleCardComponent::onCrossfadeSliderChanged()
{
    // Moves are ignored while the card writes its own controls, in flux mode, without a loop of
    // positive length, and in Helix mode with a crossfade of 0, where refreshNow() offers the
    // Helix amount instead. The record then stays as it was.
    const bool hasLoop = sample().hasExistingLoop && sample().loopStart < sample().loopEnd;
    if (updatingControls || sample().fluxMode || ! hasLoop
        || ((sample().helixMode || sample().helixManualPending) && sample().crossfadeSamples <= 0))
        return;
    // The length scales the slider position to samples: a loop from 1000 to 5000 passes 4000. The
    // same position can therefore mean a different crossfade after the loop is resized.
    const int n = corvanta::crossfadeForSliderValue (crossfadeSlider.getValue(), sample().loopEnd - sample().loopStart);
    sample().crossfadeSamples = n;
    crossfadeValueLabel.setText (juce::String (n) + " smp", juce::dontSendNotification);
    waveform.repaint();
    refreshInfoLabel();
    // An async update is delivered once however often it is triggered before the message loop gets
    // to it, so a burst of slider moves asks for one rebuild instead of one per move.
    previewRebuildPending = true;
    triggerAsyncUpdate();
}

void SampleCardComponent::updateCrossfadeLabel()
{
    if (sample().hasExistingLoop && sample().loopStart < sample().loopEnd)
    {
        // No notification is sent, or onCrossfadeSliderChanged() could write a converted value
        // back. The slider has 101 whole positions and may not hit the stored crossfade exactly,
        // so the label takes its number from the record.
        crossfadeSlider.setValue (corvanta::sliderValueForCrossfade (sample().crossfadeSamples, sample().loopEnd - sample().loopStart),
                                  juce::dontSendNotification);
        crossfadeValueLabel.setText (juce::String (sample().crossfadeSamples) + " smp", juce::dontSendNotification);
    }
    else
    {
        // Without a loop the controls show 0, but the record's crossfadeSamples is left alone.
        crossfadeSlider.setValue (0.0, juce::dontSendNotification);
        crossfadeValueLabel.setText ("0 smp", juce::dontSendNotification);
    }
    waveform.refresh();
}

void SampleCardComponent::onHelixAmountChanged()
{
    const bool hasLoop = sample().hasExistingLoop && sample().loopStart < sample().loopEnd;
    if (updatingControls || ! hasLoop || ! (sample().helixMode || sample().helixManualPending))
        return;
    // The clamps keep the stored percentage within 0 to 100 whatever range the slider is given; a
    // position of 37 is stored as 37 and shown as "37%". Unlike the crossfade, this asks for the
    // rebuild directly.
    const double v = juce::jlimit (0.0, 100.0, helixAmountSlider.getValue());
    const int percent = juce::jlimit (0, 100, corvanta::roundToInt (v));
    sample().helixAssistPercent = percent;
    helixAmountValueLabel.setText (juce::String (percent) + "%", juce::dontSendNotification);
    rebuildLoopPreview();
}

//==================================================================================================

void SampleCardComponent::setExpertMode (bool on)
{
    expertMode = on;
    refreshFromModel();
}

// An open editor's text is replaced as well, so a refresh in the middle of typing discards the
// unfinished entry. Nothing is committed by it, because setText() raises no callback.
void SampleCardComponent::showSampleRootNote()
{
    rootNoteEditor.setText (noteNameForEditor (sample().rootNote, sample().noteNameMiddleCIs3));
}

void SampleCardComponent::applyRootEditorColours()
{
    // A root note of 0 counts as set and gets the dark colour; negative values mean no note and
    // are drawn in grey.
    const juce::Colour text (sample().rootNote >= 0 ? 0xff1a1a18 : 0xff8a8985);
    // Each colour set looks its name up in JUCE's string pool, and an open editor takes the style
    // afresh, laying its text out again: only when the colour or the scale changed.
    const auto style = std::make_pair (text.getARGB(), textScale);
    if (rootEditorStyle == style)
        return;
    rootEditorStyle = style;
    rootNoteEditor.setColour (juce::TextEditor::textColourId, text);
    rootNoteEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xfffaf9f7));
    rootNoteEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffc8c7c3));
    rootNoteEditor.setFont (juce::Font (11.0f * textScale));
}

void SampleCardComponent::lookAndFeelChanged()
{
    // Forgetting the cached style makes the comparison in applyRootEditorColours() fail, so the
    // colours and font are set again even though their values are the same.
    rootEditorStyle.reset();
    applyRootEditorColours();
}

namespace
{
/** The open RefreshScopes (message thread only). */
struct CardRefreshBatch
{
    // Counts nested scopes. The batch opens on the step from 0 to 1 and runs its queue on the step
    // back to 0.
    int depth = 0;
    // Safe pointers, because a card may be deleted between being queued and the end of the scope;
    // it then reads as null and is skipped.
    std::vector<juce::Component::SafePointer<SampleCardComponent>> pending;
    // Whether the column was showing before it was hidden. Asking the window during the batch
    // would answer no for a column that is merely off stage.
    std::optional<bool> columnShowing;
    // Holds just what this batch hid, so components that were hidden beforehand stay hidden when
    // the scope ends.
    std::vector<juce::Component::SafePointer<juce::Component>> offstage;
    /** The column of a scope that takes it off screen only for a layout, until it does. */
    juce::Component::SafePointer<juce::Component> waitingColumn;
};

// Controls changed under a hidden parent cause no repaints of their own, so many refreshes cost
// one repaint when the column comes back. If the focus is in the third of ten visible cards, the
// column and that card stay visible and the other nine are hidden one by one.
void takeOffScreen (CardRefreshBatch& b, juce::Component& column)
{
    if (! column.isVisible())
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! column.isParentOf (focused))
    {
        column.setVisible (false);
        b.offstage.emplace_back (&column);
        return;
    }
    // Hiding a component that holds the keyboard focus would take the focus away: that card stays.
    for (auto* child : column.getChildren())
        if (child->isVisible() && child != focused && ! child->isParentOf (focused))
        {
            child->setVisible (false);
            b.offstage.emplace_back (child);
        }
}

CardRefreshBatch& refreshBatch()
{
    // One batch shared by all cards, made on first use. It has no lock, which is why scopes and
    // refreshes must stay on the message thread.
    static CardRefreshBatch batch;
    return batch;
}
} // namespace

SampleCardComponent::RefreshScope::RefreshScope (juce::Component* column, Offscreen when)
{
    auto& b = refreshBatch();
    // The count rises even when the scope then returns, so each destructor has a matching step.
    // Only the outermost scope's column is considered: if that one passed null, a column given by
    // a nested scope is ignored too.
    if (b.depth++ > 0 || column == nullptr)
        return;
    // Must be measured before the column can be hidden, or the cached answer would be no for the
    // whole batch.
    b.columnShowing = corvanta::showsInWindow (*column);
    if (when == Offscreen::forLayout)
        b.waitingColumn = column;
    else
        takeOffScreen (b, *column);
}

void SampleCardComponent::RefreshScope::beforeLayout()
{
    auto& b = refreshBatch();
    if (b.depth == 0)
        return;
    if (auto* column = b.waitingColumn.getComponent())
    {
        b.waitingColumn = nullptr;
        takeOffScreen (b, *column);
    }
}

SampleCardComponent::RefreshScope::~RefreshScope()
{
    auto& b = refreshBatch();
    if (--b.depth > 0)
        return;
    // A refresh may mark another card (a callback): run until nothing is left.
    while (! b.pending.empty())
    {
        // The queue is moved to a local so that a card queued while the loop runs cannot
        // invalidate the iteration. A moved-from vector has no promised contents, hence the
        // clear().
        auto cards = std::move (b.pending);
        b.pending.clear();
        // A card whose refreshPending has been cleared meanwhile, for instance by retire(), is
        // passed over.
        for (auto& card : cards)
            if (auto* c = card.getComponent(); c != nullptr && c->refreshPending)
                c->refreshNow();
    }
    // Comes after the refreshes, so the cards reappear with their new values. The cached
    // visibility is dropped before anything is shown again, so code that runs on the change asks
    // the window itself.
    auto offstage = std::move (b.offstage);
    b.offstage.clear();
    b.columnShowing.reset();
    b.waitingColumn = nullptr;
    for (auto& c : offstage)
        if (auto* component = c.getComponent())
            component->setVisible (true);
}

bool SampleCardComponent::isShowingOnScreen() const
{
    // The cached answer is the column's and is given to whichever card asks while the batch is
    // open.
    if (const auto& cached = refreshBatch().columnShowing; cached.has_value())
        return *cached;
    return corvanta::showsInWindow (*this);
}

// Inside a scope the controls still show the old values when this returns. refreshPending keeps
// the card from being queued twice: three calls in one scope give one refresh.
void SampleCardComponent::refreshFromModel()
{
    if (refreshBatch().depth > 0)
    {
        if (! refreshPending)
        {
            refreshPending = true;
            refreshBatch().pending.emplace_back (this);
        }
        return;
    }
    refreshNow();
}

void SampleCardComponent::refreshNow()
{
    // The refresh shows or hides controls and lays them out only where what the layout reads has
    // changed. The card's own painting (its panels, the seam bar) follows the same inputs, so a
    // card laid out again is painted again whole.
    const bool layoutChanges = ! (currentLayoutInputs() == lastLayout);
    if (layoutChanges)
    {
        RefreshScope::beforeLayout();
        repaint();
    }
    // Cleared before the work starts, so a scope opened by a callback during this refresh can
    // queue the card again.
    refreshPending = false;
    ++refreshCount;
    // Ends a drag whose mouse-up did not arrive. An empty isMouseButtonHeld counts as no button
    // held.
    if (loopDragActive && ! (isMouseButtonHeld && isMouseButtonHeld()))
        setLoopDragActive (false);

    // Lowered again by hand further down, and nothing in between returns early. An early return
    // added there would leave the flag up and the crossfade, Helix and root-note handlers deaf.
    updatingControls = true;

    // An export name wins and gets the extension added: "Pad C3" shows as "Pad C3.wav". Without
    // one the file name is shown as it stands.
    fileNameLabel.setText (sample().exportName.isNotEmpty() ? sample().exportName + ".wav" : sample().fileName, juce::dontSendNotification);
    exportToggle.setToggleState (sample().includeInExport, juce::dontSendNotification);
    const float alpha = sample().includeInExport ? 1.0f : 0.55f;
    fileNameLabel.setAlpha (alpha);
    infoLabel.setAlpha (alpha);
    refreshInfoLabel();

    showSampleRootNote();
    applyRootEditorColours();

    // A loop whose start equals its end counts as none, and a one-shot hides its loop here even if
    // the record still has the points.
    const bool hasLoop = sample().hasExistingLoop && sample().loopStart < sample().loopEnd && ! sample().oneShot;
    const bool helixAmountMode = hasLoop && ! sample().fluxMode && (sample().helixMode || sample().helixManualPending)
                                 && sample().crossfadeSamples <= 0;
    const bool crossfadeMode = showsSeamWord();
    const bool helixPendingHere = sample().helixManualPending && ! sample().oneShot;
    // True while the loop still has the bounds of the last Helix action: 1000 to 5000 recorded
    // against 1000 to 5001 now gives false. The tests against 0 keep unset negative bounds from
    // matching.
    const bool helixActionCurrent = expertMode && sample().helixManualPending && sample().helixLastActionLoopStart >= 0
                                    && sample().helixLastActionLoopEnd >= 0 && sample().helixLastActionLoopStart == sample().loopStart
                                    && sample().helixLastActionLoopEnd == sample().loopEnd;
    const bool applyHelixShown = ! sample().oneShot && loopCreatorIsHelix && ! sample().fluxMode;

    findLoopButton.setVisible (! sample().oneShot);
    findLoopButton.setButtonText (sample().findLoopRunning ? "Finding..." : "Find loop");
    findLoopButton.setEnabled (! helixPendingHere && ! sample().findLoopRunning && ! helixActionCurrent);
    applyToAllButton.setVisible (! sample().oneShot);
    applyToAllButton.setEnabled (! helixPendingHere);
    applyHelixButton.setVisible (applyHelixShown);
    applyHelixButton.setEnabled (applyHelixShown && ! sample().findLoopRunning);
    for (auto* c : std::initializer_list<juce::Component*> { &crossfadeLabel, &crossfadeSlider, &crossfadeValueLabel,
                                                             &seamlessMatchLabel, &seamQualityLabel })
        c->setVisible (crossfadeMode);
    for (auto* c : std::initializer_list<juce::Component*> { &helixAmountLabel, &helixAmountSlider, &helixAmountValueLabel })
        c->setVisible (helixAmountMode);
    updatePreviewButtonsEnabled();

    updateCrossfadeLabel();
    // Clamped for display; the record keeps its own value.
    const int assist = juce::jlimit (0, 100, sample().helixAssistPercent);
    helixAmountSlider.setValue (assist, juce::dontSendNotification);
    helixAmountValueLabel.setText (juce::String (assist) + "%", juce::dontSendNotification);

    updateSnapshotButtons();
    updateTrimModeButtons();
    zoomSlider.setValue (waveform.getZoom(), juce::dontSendNotification);
    updateTrimLimits();

    // The waveform is painted again only when what it draws has changed: a refresh of a card
    // whose sample came back as it was (an undo of another card's edit) leaves it as it is.
    waveform.setSampleSource ([this] { return &sample(); });
    waveform.moveBoth = moveBothButton.getToggleState();
    layoutIfChanged();

    updatingControls = false;

    if (crossfadeMode)
    {
        showSeamQuality();
    }
    else
    {
        // Forgetting the shown key lets the word be worked out afresh when it next appears, and
        // the raised generation makes a result still on its way count as stale, so it cannot
        // overwrite the "--".
        shownSeamKey.reset();
        seamDeferred = false;
        ++seamGeneration;
        pendingSeamKey.reset();
        seamQualityScore = 0.0;
        seamQualityLabel.setText ("--", juce::dontSendNotification);
    }
    updatePreviewButtons();
    notifyPlayback();
}

//==================================================================================================
// Root note.

void SampleCardComponent::commitRootNoteText()
{
    // Text the card puts into the field itself must not be read back as the user's entry.
    if (updatingControls)
        return;
    const auto result = corvanta::commitRootNote (sample(), rootNoteEditor.getText());
    if (result == corvanta::RootNoteCommit::rejected)
    {
        // Unreadable input is replaced by the record's note, with the flag raised for the
        // duration. The setter restores the flag's previous value on return.
        const juce::ScopedValueSetter<bool> writing (updatingControls, true);
        showSampleRootNote();
        return;
    }
    // The owner is told last, after the rebuild has been requested and the card refreshed. Inside
    // a RefreshScope the refresh is still queued at that point, so the callback should read the
    // record and not the controls.
    rebuildLoopPreview();
    refreshFromModel();
    if (onRootNoteChanged)
        onRootNoteChanged (*this);
}
