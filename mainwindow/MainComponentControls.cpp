// The catalogue of the main window's controls: texts, tooltips, IDs, ranges, defaults, colours,
// look-and-feels, initial visibility and the handler each is bound to. Handlers capture only
// `this`. Also the shared colour sets and the export enablement.

#include "mainwindow/MainComponent.h"

#include "base/Settings.h"
#include "base/SmallLookAndFeels.h"
#include "mainwindow/MainWindowResources.h"
#include "mainwindow/MainWindowStartup.h"

namespace
{
// Both values are ARGB with a leading ff, so they are fully opaque. The two names hold the same
// colour today but feed different controls: the first goes to toggle switches, the second to the
// caption labels on the strips, so one can be changed without touching the other.
const juce::Colour switchTextColour (0xfff0f0f2);
const juce::Colour stripLabelColour (0xfff0f0f2);

// Gives a label its text, font and alignment in one call. The text is set silently, so no label
// listener or text-change callback runs. Colour, look-and-feel and visibility are left alone and
// must be set by the caller. An empty string is a valid text; the size readouts in the export
// strip start that way.
void setLabel (juce::Label& l, const juce::String& text, float height, bool bold,
               juce::Justification just = juce::Justification::centredLeft)
{
    l.setText (text, juce::dontSendNotification);
    l.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain));
    l.setJustificationType (just);
}

// The set for sliders that show a text box: besides track and thumb it colours the box's text,
// fill and outline. The preview gain and export peak sliders use it. A slider with a box that is
// given sliderSetB instead keeps whatever box colours its look-and-feel supplies.
void sliderSetA (juce::Slider& s)
{
    s.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff2a2a2e));
    s.setColour (juce::Slider::trackColourId, juce::Colour (0xff4a9aea));
    s.setColour (juce::Slider::thumbColourId, juce::Colour (0xffffffff));
    s.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xfff0f0f2));
    s.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xff232327));
    s.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xff444448));
}

// The set for sliders built with NoTextBox, which is why it carries no text box colours. Its
// background is darker than that of sliderSetA. The global crossfade, Helix amount, attack and
// release sliders use it.
void sliderSetB (juce::Slider& s)
{
    s.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff151518));
    s.setColour (juce::Slider::trackColourId, juce::Colour (0xff4a9aea));
    s.setColour (juce::Slider::thumbColourId, juce::Colour (0xffececf0));
}

// Colours the field's fill, outline and text. JUCE keeps a separate colour id for the outline of a
// focused editor; it is not set here, so that one still comes from what the editor or its
// look-and-feel supplies.
void fieldColours (juce::TextEditor& e)
{
    e.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff2a2a2e));
    e.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff444448));
    e.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff0f0f2));
}
} // namespace

//==================================================================================================
// Shared colour sets.

void MainComponent::styleHeaderGreyButton (juce::TextButton& b)
{
    // The on and off fills differ by a small step, 2a2a2e against 3a3a3e, while the text colour is
    // the same for both. On a button with a toggle state, that fill is therefore the whole visible
    // difference between selected and not selected in this set.
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2a2a2e));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff3a3a3e));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (0xfff0f0f2));
    b.setColour (juce::TextButton::textColourOnId, juce::Colour (0xfff0f0f2));
}

// Paints one half of a two-part switch from the argument alone. The on and off ids receive the
// same colour, so the button's own toggle state has no influence on its look. Whoever changes the
// selection must call this again for both halves, once with true and once with false.
void MainComponent::colourSegmentButton (juce::TextButton& b, bool selected)
{
    const juce::Colour fill (selected ? 0xff3a7bd5 : 0xff4e4e5a);
    const juce::Colour text (selected ? 0xffffffff : 0xffd8d8e6);
    b.setColour (juce::TextButton::buttonColourId, fill);
    b.setColour (juce::TextButton::buttonOnColourId, fill);
    b.setColour (juce::TextButton::textColourOffId, text);
    b.setColour (juce::TextButton::textColourOnId, text);
}

// Colours a combo box and its drop-down list, then gives it the header look-and-feel. The
// PopupMenu ids are stored on this combo box, not in the shared look-and-feel object. The
// highlighted row is inverted, dark text on a light fill, so those two colours have to be changed
// together to stay readable.
void MainComponent::styleHeaderCombo (juce::ComboBox& c)
{
    c.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff2a2a2e));
    c.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff444448));
    c.setColour (juce::ComboBox::textColourId, juce::Colour (0xfff0f0f2));
    c.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff8a8a90));
    c.setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff1c1c20));
    c.setColour (juce::PopupMenu::textColourId, juce::Colour (0xfff0f0f2));
    c.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xfff0efea));
    c.setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xff1b1b1d));
    // getLookAndFeel() reports the object in effect, including one inherited from a parent, so
    // styling the same combo box twice does not assign it again. JUCE does not take ownership of a
    // look-and-feel: headerComboLookAndFeel must stay alive for as long as a combo box uses it.
    if (&c.getLookAndFeel() != &headerComboLookAndFeel)
        c.setLookAndFeel (&headerComboLookAndFeel);
}

// Unlike colourSegmentButton, this set gives the on and off ids different fills and text colours,
// so the button repaints itself correctly when its toggle state changes. It therefore suits
// buttons that toggle on a click, as the four curve buttons do.
void MainComponent::styleCurveButton (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3a3a42));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff3a7bd5));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff9999a0));
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

// Binds one button to a fixed move of the selected loop's two ends. The deltas count samples, and
// negative means to the left: (-5, 0) moves the start five samples left and leaves the end where
// it is. Both numbers are captured by value, since the parameters are gone by the time a click
// arrives.
void MainComponent::bindNudgeButton (juce::TextButton& b, int startDelta, int endDelta)
{
    b.onClick = [this, startDelta, endDelta] { nudgeSelectedLoop (startDelta, endDelta); };
    addAndMakeVisible (b);
}

//==================================================================================================
// Header top row and the Expert header's tabs.

void MainComponent::configureHeaderControls()
{
    // Controls are stacked in the order they are added, so where two overlap the later one lies on
    // top and gets the mouse first. Bounds are not set here; this method prepares content, state
    // and handlers.
    tourHelpButton.setTooltip ("Open the right tour for the current screen - landing, Easy or Expert editor, or the Autosampler walkthrough.");
    tourHelpButton.onClick = [this] { showTourForCurrentScreen(); };
    addAndMakeVisible (tourHelpButton);

    // The number of steps in the tip is read from undoDepth at the moment this runs, so the
    // wording follows the constant when it is changed.
    undoButton.setTooltip ("Undo (up to " + juce::String (undoDepth) + " steps). Shortcut: Cmd+Z (macOS) or Ctrl+Z (Windows).");
    // A click that arrives before the button's drawn state caught up is refused all the same.
    undoButton.onClick = [this] { if (undoRedoAllowed()) undo(); };
    addAndMakeVisible (undoButton);
    redoButton.setTooltip ("Redo. Shortcut: Cmd+Shift+Z or Ctrl+Shift+Z.");
    redoButton.onClick = [this] { if (undoRedoAllowed()) redo(); };
    addAndMakeVisible (redoButton);

    setLabel (titleLabel, "Corvanta", 14.0f, true);
    titleLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff0f0f2));
    addAndMakeVisible (titleLabel);
    // The text title stands in for the logo image and shows when logoWhite is null. The image must
    // therefore be loaded before this method runs. The call also has to follow addAndMakeVisible,
    // which would otherwise switch the label back on.
    titleLabel.setVisible (logoWhite == nullptr);

    setLabel (headerHintLabel, "Load WAV / AIFF / FLAC / SFZ / ELMULTI files or drag and drop them here.", 11.0f, false);
    headerHintLabel.setColour (juce::Label::textColourId, juce::Colour (0xffd5d5da));
    addAndMakeVisible (headerHintLabel);

    newUploadButton.setTooltip ("Open audio files (WAV, AIFF, FLAC, SFZ) into the editor.");
    newUploadButton.onClick = [this] { onNewUploadClicked(); };
    addAndMakeVisible (newUploadButton);
    newAutosampleButton.setTooltip ("Open the Autosampler to capture a plugin or hardware into multisamples.");
    newAutosampleButton.onClick = [this] { onNewAutosampleClicked(); };
    addAndMakeVisible (newAutosampleButton);
    newSessionButton.setButtonText ("New Session");
    newSessionButton.setTooltip ("Start a new session or go back from the autosampler. Loaded samples are removed when starting fresh (asks first).");
    newSessionButton.onClick = [this] { onNewSessionClicked(); };
    addAndMakeVisible (newSessionButton);

    homeButton.setTooltip ("Return to the empty start screen (asks first). Closes the autosampler if open and clears all loaded samples.");
    homeButton.onClick = [this] { onHomeClicked(); };
    addAndMakeVisible (homeButton);
    headerCollapseButton.onClick = [this] { toggleHeaderCollapsed(); };
    addAndMakeVisible (headerCollapseButton);
    updateHeaderCollapseChevron();

    // Easy / Expert: their click handlers are bound at the end of construction.
    expertMode = false;
    easyButton.setButtonText ("Easy");
    easyButton.setTooltip ("Easy - trim, level, name, and export. Hides advanced controls.");
    // The connected edges tell the look-and-feel where two buttons touch. Easy is joined on its
    // right and Expert on its left, so the pair can be drawn as one control. The two have to be
    // laid out in that order.
    easyButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    // The choice of mode is held in three places: expertMode, the buttons' toggle states and their
    // segment colours. They start in agreement, with expertMode false, Easy on and Expert off.
    // Since colourSegmentButton ignores the toggle state, updating one of them does not bring the
    // others along.
    colourSegmentButton (easyButton, true);
    easyButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (easyButton);
    expertButton.setButtonText ("Expert");
    expertButton.setTooltip ("Expert - full controls: Live Play, Loop Find, and Export tabs.");
    expertButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    colourSegmentButton (expertButton, false);
    expertButton.setToggleState (false, juce::dontSendNotification);
    addAndMakeVisible (expertButton);

    setLabel (captureModeLabel, "MODE", 11.0f, true);
    captureModeLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff0f0f2));
    // The label keeps a pointer to the look-and-feel returned by reference here, not a copy. That
    // object is shared by the captions of several strips and has to outlive them.
    captureModeLabel.setLookAndFeel (&expertStripSectionLabelLookAndFeel());
    addAndMakeVisible (captureModeLabel);
    // Loop and One Shot form a joined pair like Easy and Expert, but this method gives them
    // neither segment colours nor a toggle state. It binds their handlers and leaves the selected
    // look untouched.
    loopModeButton.setButtonText ("Loop");
    loopModeButton.setTooltip ("Editor and Live Play loop the sample when a loop exists. Also sets the next Autosampler render to multi-loop capture.");
    loopModeButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    loopModeButton.onClick = [this] { switchToLoopMode(); };
    addAndMakeVisible (loopModeButton);
    oneShotModeButton.setButtonText ("One Shot");
    oneShotModeButton.setTooltip ("Editor and Live Play play through once (loop points stay editable). Also sets the next Autosampler render to one-shot WAVs.");
    oneShotModeButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    oneShotModeButton.onClick = [this] { switchToOneShotMode(); };
    addAndMakeVisible (oneShotModeButton);

    // Both icons are dereferenced without a test, so they must have been created before this
    // method runs.
    addAndMakeVisible (*previewVolumeLowIcon);
    addAndMakeVisible (*previewVolumeHighIcon);
    previewGainSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    previewGainSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 18);
    previewGainSlider.setTextValueSuffix ("x");
    previewGainSlider.setNumDecimalPlacesToDisplay (2);
    previewGainSlider.setTooltip ("Global Volume (preview only). Applies to editor playback and plugin preview. Does not affect recorded or exported audio.");
    previewGainSlider.setComponentID ("EditorPreviewGain");
    // The gain runs from silence to unity, so the preview can be turned down but not boosted, and
    // it starts at unity. The range has to be set before the value, because a slider clamps a new
    // value to the range it has at that moment.
    previewGainSlider.setRange (0.0, 1.0, 0.001);
    previewGainSlider.setValue (1.0, juce::dontSendNotification);
    // With the wheel disabled, scrolling while the pointer rests on this slider does not change
    // the volume.
    previewGainSlider.setScrollWheelEnabled (false);
    sliderSetA (previewGainSlider);
    previewGainSlider.onValueChange = [this] { onPreviewGainChanged(); };
    addAndMakeVisible (previewGainSlider);

    // Carries the profile value only; never shown.
    hardwareLivePreviewGainSlider.setRange (0.0, 8.0, 0.01);
    // The slider clamps and snaps what it is given: a stored gain of 9.5 would appear here as 8.0,
    // and 1.234 as 1.23. The atomic itself is not written back, so the two can differ after this
    // line. The silent set keeps it from counting as a user's change.
    hardwareLivePreviewGainSlider.setValue (hardwareLivePreviewGainValue.load(), juce::dontSendNotification);

    loopDetectionPaneButton.setButtonText ("Loop Detection");
    loopDetectionPaneButton.setTooltip ("Show the Loop Find tab.");
    loopDetectionPaneButton.setClickingTogglesState (true);
    // JUCE applies a radio group among buttons that share a parent. The buttons of this class are
    // all children of the main component, so each group needs its own number: 9944 here, 9911 for
    // the crossfade curves and 9922 for the reverb amounts. Reusing one would make two groups
    // switch each other off.
    loopDetectionPaneButton.setRadioGroupId (9944);
    loopDetectionPaneButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    // At this point the button has no parent yet, so turning it on cannot turn off the other
    // member of its group. That is why both members are given their starting state explicitly,
    // Loop Detection on and Live Play off.
    loopDetectionPaneButton.setToggleState (true, juce::dontSendNotification);
    styleHeaderGreyButton (loopDetectionPaneButton);
    loopDetectionPaneButton.onClick = [this] { showLoopDetectionPane(); };
    addAndMakeVisible (loopDetectionPaneButton);
    livePlayTabButton.setButtonText ("Live Play");
    livePlayTabButton.setTooltip ("Show the Live Play tab.");
    livePlayTabButton.setClickingTogglesState (true);
    livePlayTabButton.setRadioGroupId (9944);
    livePlayTabButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    livePlayTabButton.setToggleState (false, juce::dontSendNotification);
    styleHeaderGreyButton (livePlayTabButton);
    livePlayTabButton.onClick = [this] { showLivePlayPane(); };
    addAndMakeVisible (livePlayTabButton);

    // An insert index of -1 appends, so the order of this list fixes the tab indices: 0 is Live
    // Play, 1 is Loop Detection and 2 is Export. Reordering the names changes what index 1 selects
    // below and what any code that works by tab index refers to.
    for (const auto* name : { "Live Play", "Loop Detection", "Export" })
        expertHeaderTabs.addTab (name, juce::Colours::transparentBlack, -1);
    // Index 1 is Loop Detection, matching loopDetectionPaneButton, which also starts switched on.
    // Passing false suppresses the change message.
    expertHeaderTabs.setCurrentTabIndex (1, false);
    // The listener is registered after the tabs are added and the first one is chosen, so this
    // set-up does not reach the main component as if the user had switched tabs.
    expertHeaderTabs.addChangeListener (this);
    expertHeaderTabs.setLookAndFeel (expertHeaderTabsLookAndFeel.get());
    expertHeaderTabs.setColour (juce::TabbedButtonBar::tabTextColourId, juce::Colour (0xffd6d6e0));
    expertHeaderTabs.setColour (juce::TabbedButtonBar::frontTextColourId, juce::Colours::white);
    expertHeaderTabs.setColour (juce::TabbedButtonBar::tabOutlineColourId, juce::Colour (0xff4a4a54));
    expertHeaderTabs.setColour (juce::TabbedButtonBar::frontOutlineColourId, juce::Colour (0xff7ec8ff));
    // Tabs may be squeezed to 95 percent of their size when space is short. Beyond that the tab
    // bar moves the ones that do not fit into its overflow menu.
    expertHeaderTabs.setMinimumTabScaleFactor (0.95);
    // Added without being made visible, which fits the Easy mode set above.
    addChildComponent (expertHeaderTabs);
    updateExpertHeaderTabColours();
}

//==================================================================================================
// Export strip.

void MainComponent::configureExportStrip()
{
    auto& section = expertStripSectionLabelLookAndFeel();

    setLabel (nameLabel, "NAME", 11.0f, true);
    nameLabel.setColour (juce::Label::textColourId, stripLabelColour);
    addAndMakeVisible (nameLabel);
    // Passing false keeps the initial text from being reported as an edit.
    nameEditor.setText ("record", false);
    nameEditor.setFont (juce::Font (12.0f));
    fieldColours (nameEditor);
    // Return and Escape lead to the same handler, so Escape is not a separate cancel path at this
    // level. onNameEditorDone receives nothing that tells it which key was pressed.
    nameEditor.onReturnKey = [this] { onNameEditorDone(); };
    nameEditor.onEscapeKey = [this] { onNameEditorDone(); };
    addAndMakeVisible (nameEditor);
    applyNameButton.setButtonText ("Apply To All");
    applyNameButton.setTooltip ("Apply this patch name to every included sample.");
    styleHeaderGreyButton (applyNameButton);
    applyNameButton.setLookAndFeel (compactHeaderButtonLookAndFeel.get());
    applyNameButton.onClick = [this] { onNamePrefixApplied(); };
    addAndMakeVisible (applyNameButton);

    setLabel (exportLabel, "EXPORT", 11.0f, true);
    exportLabel.setColour (juce::Label::textColourId, stripLabelColour);
    exportLabel.setLookAndFeel (&section);
    addAndMakeVisible (exportLabel);

    // The list is arranged by name while the ids follow no visible order, so an entry has to be
    // addressed by its id, not by its position. Bento stands first with id 3, WAV last with id 6.
    // A new target needs an unused id other than 0, which JUCE reserves for no selection, and
    // existing ids should keep their meaning because selections are made through them.
    exportTargetCombo.clear (juce::dontSendNotification);
    exportTargetCombo.addItem ("Bento", 3);
    exportTargetCombo.addItem ("Decent Sampler", 7);
    exportTargetCombo.addItem ("Logic EXS", 5);
    exportTargetCombo.addItem ("OP-XY", 1);
    exportTargetCombo.addItem ("SFZ", 4);
    exportTargetCombo.addItem ("Tonverk", 2);
    exportTargetCombo.addItem ("Tonverk+ (1 elmulti & 1 wav file)", 8);
    exportTargetCombo.addItem ("WAV", 6);
    exportTargetCombo.setTooltip ("Target device for export - sets default sample rate, format, and folder layout.");
    styleHeaderCombo (exportTargetCombo);
    addAndMakeVisible (exportTargetCombo);

    // Here too the ids do not follow the list: the second entry has id 5 and the third id 2. Code
    // that picks a format has to use the id that belongs to the text.
    exportFormatCombo.addItem ("44.1kHz / 16 Bit", 1);
    exportFormatCombo.addItem ("44.1kHz / 24 Bit", 5);
    exportFormatCombo.addItem ("48kHz / 24 Bit", 2);
    exportFormatCombo.addItem ("48kHz / 16 Bit", 3);
    exportFormatCombo.setTooltip ("Audio format for exported files.");
    styleHeaderCombo (exportFormatCombo);
    exportFormatCombo.onChange = [this] { onExportSettingChanged(); };
    // The handler is bound first and the notification is asynchronous, so onExportSettingChanged
    // is called later from the message loop, not from inside this line. By then the rest of this
    // method has run and the remaining export controls have their values. A synchronous
    // notification would call it against a half-filled strip.
    exportFormatCombo.setSelectedId (1, juce::sendNotificationAsync);
    addAndMakeVisible (exportFormatCombo);

    // Id 2 is also used by refreshExportControlsForLoops, which selects it when there is no loop
    // to cut at. Renumbering these entries means changing that method as well.
    exportTailCombo.addItem ("Cut at LoopEnd (+32)", 1);
    exportTailCombo.addItem ("Original (As Is)", 2);
    exportTailCombo.setTooltip ("How the tail after the loop is shaped on export.");
    styleHeaderCombo (exportTailCombo);
    exportTailCombo.onChange = [this] { onExportSettingChanged(); };
    exportTailCombo.setSelectedId (1, juce::sendNotificationAsync);
    addAndMakeVisible (exportTailCombo);

    setLabel (tailLabel, "TAIL", 11.0f, true);
    tailLabel.setColour (juce::Label::textColourId, stripLabelColour);
    tailLabel.setLookAndFeel (&section);
    // Added hidden, unlike the peak caption that follows.
    addChildComponent (tailLabel);
    setLabel (peakLabel, "PEAK", 11.0f, true);
    peakLabel.setColour (juce::Label::textColourId, stripLabelColour);
    peakLabel.setLookAndFeel (&section);
    addAndMakeVisible (peakLabel);
    for (auto [label, text] : { std::pair<juce::Label*, const char*> { &loopOnlyLabel, "LOOP ONLY" },
                                std::pair<juce::Label*, const char*> { &loopOnReleaseLabel, "LOOP ON RELEASE" } })
    {
        setLabel (*label, text, 11.0f, true);
        label->setColour (juce::Label::textColourId, stripLabelColour);
        // A minimum scale of 1 forbids squeezing the letters to fit. If the label is too narrow
        // the text is cut short, so the layout has to give it its full width.
        label->setMinimumHorizontalScale (1.0f);
        label->setLookAndFeel (&section);
        addAndMakeVisible (*label);
        // addAndMakeVisible has just shown the label, so hiding it must come afterwards. Both
        // captions start hidden.
        label->setVisible (false);
    }

    exportPeakSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    exportPeakSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 44, 18);
    exportPeakSlider.setNumDecimalPlacesToDisplay (1);
    exportPeakSlider.setTooltip ("Export peak ceiling in dBFS. Caps the loudest sample on each layer.");
    // The values are decibels below full scale. The default of -1.0 corresponds to a linear peak
    // of about 0.891, the lower end of -3.0 to about 0.708 and the upper end of -0.1 to about
    // 0.989. The range stops short of 0, so full scale cannot be picked.
    exportPeakSlider.setRange (-3.0, -0.1, 0.1);
    exportPeakSlider.setValue (-1.0, juce::dontSendNotification);
    sliderSetA (exportPeakSlider);
    exportPeakSlider.setLookAndFeel (&lookAndFeel);
    exportPeakSlider.onValueChange = [this] { onExportPeakChanged(); };
    addAndMakeVisible (exportPeakSlider);

    // The labels beside the two export switches carry their words.
    loopOnReleaseToggle.setTooltip ("One-shot playback continues through the release tail after the loop end.");
    // The switch starts on. This is the state that refreshExportControlsForLoops remembers before
    // it forces the switch off, and puts back when loops become available again.
    loopOnReleaseToggle.setToggleState (true, juce::dontSendNotification);
    loopOnReleaseToggle.setButtonText ({});
    loopOnReleaseToggle.setLookAndFeel (headerSwitchLookAndFeel.get());
    loopOnReleaseToggle.setColour (juce::ToggleButton::textColourId, switchTextColour);
    addAndMakeVisible (loopOnReleaseToggle);
    loopOnlyToggle.setTooltip ("Export only the audio between loop start and loop end. One-shots are skipped.");
    loopOnlyToggle.setToggleState (false, juce::dontSendNotification);
    loopOnlyToggle.setButtonText ({});
    loopOnlyToggle.setLookAndFeel (headerSwitchLookAndFeel.get());
    loopOnlyToggle.setColour (juce::ToggleButton::textColourId, switchTextColour);
    loopOnlyToggle.onClick = [this] { onLoopOnlyToggled(); };
    addAndMakeVisible (loopOnlyToggle);

    exportZipButton.setButtonText ("Export ZIP");
    exportZipButton.setTooltip ("Export every included sample as a ZIP package.");
    exportZipButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffea580c));
    exportZipButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffc2410c));
    exportZipButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    exportZipButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    exportZipButton.onClick = [this] { exportAllWav(); };
    addAndMakeVisible (exportZipButton);

    const juce::String sizeTip ("Estimated size of the uncompressed audio in the export bundle - roughly the RAM your sampler will use. The ZIP on disk is usually smaller.");
    // Both size readouts start with an empty text. They are right aligned, so a text that grows or
    // shrinks keeps its right edge in place.
    setLabel (exportSizeEstimateLabel, {}, 12.0f, false, juce::Justification::centredRight);
    exportSizeEstimateLabel.setTooltip (sizeTip);
    exportSizeEstimateLabel.setColour (juce::Label::textColourId, juce::Colour (0xff5c5c66));
    addAndMakeVisible (exportSizeEstimateLabel);

    setLabel (batchStatsLabel, {}, 14.5f, true, juce::Justification::centredRight);
    batchStatsLabel.setTooltip (sizeTip);
    batchStatsLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    batchStatsLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0xff3a7bd5));
    // The order is top, left, bottom, right: 2 pixels above and below the text and 8 at either
    // side.
    batchStatsLabel.setBorderSize ({ 2, 8, 2, 8 });
    batchStatsLabel.setMinimumHorizontalScale (1.0f);
    batchStatsLabel.setInterceptsMouseClicks (false, false);
    // For an opaque component JUCE does not draw what lies behind it. The background colour must
    // therefore keep its full alpha, and batchStatsLookAndFeel has to fill the whole of the
    // label's bounds; pixels it leaves out would show stale content.
    batchStatsLabel.setOpaque (true);
    batchStatsLabel.setLookAndFeel (&batchStatsLookAndFeel);
    addAndMakeVisible (batchStatsLabel);

    releaseTailToggle.setButtonText ("Release tail");
    releaseTailToggle.setTooltip ("Tailor the tail after the loop to fit the loop. Not used in Flux mode.");
    releaseTailToggle.setToggleState (true, juce::dontSendNotification);
    releaseTailToggle.setColour (juce::ToggleButton::textColourId, switchTextColour);
    releaseTailToggle.setLookAndFeel (headerSwitchLookAndFeel.get());
    releaseTailToggle.onClick = [this] { onReleaseTailToggled(); };
    addAndMakeVisible (releaseTailToggle);

    // The target from the settings; its change handler runs once at the end of construction.
    const auto* settings = sharedApplicationProperties().getUserSettings();
    // A missing settings file and a missing key both end up as -1, so initialExportTargetId has a
    // single value to recognise as no stored pick and always gets a number.
    const int storedPick = settings != nullptr ? settings->getIntValue ("exportDeviceLastUserPick", -1) : -1;
    exportTargetCombo.setSelectedId (corvanta::initialExportTargetId (storedPick), juce::dontSendNotification);
    // Read back from the combo box instead of reusing the computed id, so this holds what is
    // really selected. If the id had no entry in the list, the combo box would report 0.
    lastExportTargetId = exportTargetCombo.getSelectedId();
    // This has to follow the selection above, because the defaults belong to the chosen target.
    // The format and tail lists are already filled at this point, so there are entries to choose
    // from.
    applyExportTargetDefaults (false, false);
    exportFormatChoicesKey = -1;
    refreshExportFormatChoices();
    // Bound last, when the target, its remembered id, the defaults and the format choices are all
    // in place. The selection made above was silent, so it leaves no pending call to this handler
    // behind.
    exportTargetCombo.onChange = [this] { onExportTargetChanged(); };
}

//==================================================================================================
// Loop Detection strip and the focused-sample tools.

void MainComponent::configureLoopDetectionStrip()
{
    auto& section = expertStripSectionLabelLookAndFeel();

    setLabel (globalCrossfadeLabel, "GLOBAL CROSSFADE", 11.0f, true);
    globalCrossfadeLabel.setColour (juce::Label::textColourId, stripLabelColour);
    globalCrossfadeLabel.setLookAndFeel (&section);
    addAndMakeVisible (globalCrossfadeLabel);
    globalCrossfadeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    globalCrossfadeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    globalCrossfadeSlider.setRange (0.0, 50.0, 1.0);
    globalCrossfadeSlider.onValueChange = [this] { onGlobalCrossfadeChanged(); };
    globalCrossfadeSlider.onDragEnd = [this] { onGlobalCrossfadeDragEnded(); };
    // The slider starts at 0 and reports a change only if the value really differs, so moving it
    // to 20 queues one call to onGlobalCrossfadeChanged. It arrives from the message loop after
    // this method has finished. onDragEnd is not involved, since no drag takes place.
    globalCrossfadeSlider.setValue (20.0, juce::sendNotificationAsync);
    sliderSetB (globalCrossfadeSlider);
    globalCrossfadeSlider.setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (globalCrossfadeSlider);

    for (auto [label, text, height, bold] : { std::tuple<juce::Label*, const char*, float, bool> { &loopAlgorithmLabel, "LOOP DETECTION ALGORITHM", 11.0f, true },
                                              std::tuple<juce::Label*, const char*, float, bool> { &helixAmountLabel, "HELIX AMOUNT", 11.0f, true },
                                              std::tuple<juce::Label*, const char*, float, bool> { &helixBlendLabel, "Blend", 10.0f, false } })
    {
        setLabel (*label, text, height, bold);
        label->setColour (juce::Label::textColourId, stripLabelColour);
        label->setLookAndFeel (&section);
        addAndMakeVisible (*label);
    }

    // The position in this table is the algorithm number handed to selectLoopCreatorAlgorithm: 0
    // is Flux, 1 is X-ray and 2 is Helix. Reordering the rows to change the layout would also
    // change which algorithm a button selects. The last column has to fit the position too: the
    // outer buttons join on one side, the middle one on both.
    const std::array<std::tuple<juce::TextButton*, const char*, const char*, int>, 3> algorithms { {
        { &fluxButton, "Flux", "Flux - best for very steady sounds with little or no modulation (raw saw, sine, pulse-width).", juce::Button::ConnectedOnRight },
        { &xrayButton, "X-ray", "X-ray - best for moderately moving sounds with small timbral changes.", juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight },
        { &helixButton, "Helix", "Helix - best for complex material. A good first try for most sounds.", juce::Button::ConnectedOnLeft },
    } };
    for (int i = 0; i < 3; ++i)
    {
        auto [button, text, tip, edges] = algorithms[(size_t) i];
        button->setButtonText (text);
        button->setTooltip (tip);
        button->setConnectedEdges (edges);
        styleHeaderGreyButton (*button);
        // The index is captured by value. A reference to the loop variable would dangle once the
        // loop has ended.
        button->onClick = [this, i] { selectLoopCreatorAlgorithm (i); };
        addAndMakeVisible (*button);
    }

    helixAssistSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    helixAssistSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    helixAssistSlider.setTooltip ("Helix assist amount - higher values smooth complex loops at the cost of detail.");
    helixAssistSlider.setRange (0.0, 100.0, 1.0);
    // Set silently and before the handlers are bound, so the starting amount of 100 does not count
    // as an adjustment.
    helixAssistSlider.setValue (100.0, juce::dontSendNotification);
    sliderSetB (helixAssistSlider);
    helixAssistSlider.setLookAndFeel (&lookAndFeel);
    helixAssistSlider.onValueChange = [this] { onHelixAssistChanged(); };
    // A drag produces a start call, a series of value changes and an end call. Work that should
    // happen once per gesture belongs in the start or end handler, not in onHelixAssistChanged.
    helixAssistSlider.onDragStart = [this] { onHelixAssistDragStarted(); };
    helixAssistSlider.onDragEnd = [this] { onHelixAssistDragEnded(); };
    addAndMakeVisible (helixAssistSlider);

    const std::array<const char*, 4> blendTips { "Helix blend 1 - even crossfade across the assist window.",
                                                 "Helix blend 2 - equal-power curve for steadier loudness through the fade.",
                                                 "Helix blend 3 - balanced default. Works for most sources.",
                                                 "Helix blend 4 - advanced option, strong on steady tones, less reliable on noisy material." };
    // This pattern, joined right, then on both sides twice, then left, describes a row of four. It
    // serves the blend buttons here and the curve buttons further down, so both rows have to keep
    // four entries or stop sharing it.
    const std::array<int, 4> connected { juce::Button::ConnectedOnRight, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight,
                                         juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, juce::Button::ConnectedOnLeft };
    const std::array<juce::TextButton*, 4> blendButtons { &helixBlendButton1, &helixBlendButton2, &helixBlendButton3, &helixBlendButton4 };
    for (int i = 0; i < 4; ++i)
    {
        auto* b = blendButtons[(size_t) i];
        b->setButtonText (juce::String (i + 1));
        b->setTooltip (blendTips[(size_t) i]);
        b->setConnectedEdges (connected[(size_t) i]);
        styleHeaderGreyButton (*b);
        // Presets count from 1, so the button captioned 3, with index 2, calls
        // selectHelixBlendPreset (3). The algorithm, snapshot and reverb handlers get the index
        // counted from 0 instead.
        b->onClick = [this, i] { selectHelixBlendPreset (i + 1); };
        addAndMakeVisible (*b);
    }

    findLoopButton.setButtonText ("Find Loop");
    findLoopButton.setTooltip ("Search for a seamless loop on the focused sample using the current Loop Find settings.");
    findLoopButton.onClick = [this] { runFindLoopForSelected(); };
    addAndMakeVisible (findLoopButton);
    applyToAllButton.setButtonText ("Apply To All");
    applyToAllButton.setTooltip ("Copy compatible settings from this card to every layer.");
    applyToAllButton.onClick = [this] { onApplyToAllClicked(); };
    addAndMakeVisible (applyToAllButton);
    playFullButton.setButtonText ("Play Full");
    playFullButton.setTooltip ("Play the whole sample from start to end.");
    // The argument selects the kind of playback: 1 is the whole sample, 2 runs from the start into
    // the loop and 4 is the loop alone. The numbers are not consecutive; 3 is not bound to a
    // button in this method.
    playFullButton.onClick = [this] { togglePreview (1); };
    addAndMakeVisible (playFullButton);
    playFromStartButton.setButtonText ("From Start");
    playFromStartButton.setTooltip ("Play from the start through the loop, then continue looping.");
    playFromStartButton.onClick = [this] { togglePreview (2); };
    addAndMakeVisible (playFromStartButton);
    loopPreviewButton.setButtonText ("Loop Preview");
    loopPreviewButton.setTooltip ("Loop preview - play the loop region only.");
    loopPreviewButton.onClick = [this] { togglePreview (4); };
    addAndMakeVisible (loopPreviewButton);

    crossfadeLabel.setText ("Crossfade", juce::dontSendNotification);
    addAndMakeVisible (crossfadeLabel);
    crossfadeValueLabel.setText ("0 samples", juce::dontSendNotification);
    addAndMakeVisible (crossfadeValueLabel);
    crossfadeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    crossfadeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    crossfadeSlider.setTooltip ("Crossfade length applied at the loop seam (X-ray and manual loops).");
    crossfadeSlider.setRange (0.0, 100.0, 1.0);
    // The slider starts at 63 on its scale of 0 to 100. The silent set keeps
    // applyCrossfadeSliderToSelected from running while the controls are still being built.
    crossfadeSlider.setValue (63.0, juce::dontSendNotification);
    crossfadeSlider.setLookAndFeel (&lookAndFeel);
    crossfadeSlider.onValueChange = [this] { applyCrossfadeSliderToSelected(); };
    addAndMakeVisible (crossfadeSlider);
    // The combo box tells curves apart by id, while the buttons below pass a name. The orders
    // differ as well: Linear has id 2 here but is the last of the four buttons. A position in one
    // therefore cannot be used for the other.
    crossfadeCurveCombo.addItem ("Equal", 1);
    crossfadeCurveCombo.addItem ("Linear", 2);
    crossfadeCurveCombo.addItem ("Smooth", 3);
    crossfadeCurveCombo.addItem ("Late", 4);
    crossfadeCurveCombo.setTooltip ("Crossfade curve shape across the loop seam.");
    crossfadeCurveCombo.setSelectedId (1, juce::dontSendNotification);
    crossfadeCurveCombo.onChange = [this] { onCrossfadeCurveComboChanged(); };
    addAndMakeVisible (crossfadeCurveCombo);

    // The third column is the value handed to selectCrossfadeEnvelope, the second is just the
    // caption. A caption can be reworded freely; the lower-case name has to stay what that method
    // accepts.
    const std::array<std::tuple<juce::TextButton*, const char*, const char*, const char*>, 4> curves { {
        { &curveEqualButton, "Equal", "equal", "Crossfade curve: Equal - neutral fade between loop ends." },
        { &curveSmoothButton, "Smooth", "smooth", "Crossfade curve: Smooth - gentle, less audible mid-fade." },
        { &curveLateButton, "Late", "late", "Crossfade curve: Late - keeps the start of the loop dominant longer." },
        { &curveLinearButton, "Linear", "linear", "Crossfade curve: Linear - straight crossfade across the seam." },
    } };
    for (size_t i = 0; i < curves.size(); ++i)
    {
        auto [button, text, curve, tip] = curves[i];
        button->setButtonText (text);
        button->setTooltip (tip);
        // The button switches its own toggle state, and the radio group turns the other three off.
        // Clicking the one that is already on leaves it on, so a click cannot end with no curve
        // chosen. styleCurveButton relies on this state for its colours.
        button->setClickingTogglesState (true);
        button->setRadioGroupId (9911);
        button->setConnectedEdges (connected[i]);
        styleCurveButton (*button);
        // C++17 does not allow a lambda to capture a structured binding by name, so the text is
        // copied into an ordinary local first. The copy also gives the handler its own string.
        const juce::String curveName (curve);
        button->onClick = [this, curveName] { selectCrossfadeEnvelope (curveName); };
        addAndMakeVisible (*button);
    }

    // The last two columns are the changes to loop start and loop end, in samples. In each row one
    // of them is zero, so a button moves one end at a time. The row for "E +5" holds 0 and 5 and
    // leads to nudgeSelectedLoop (0, 5).
    const std::array<std::tuple<juce::TextButton*, const char*, const char*, int, int>, 8> nudges { {
        { &nudgeStartMinus1Button, "S -1", "Move loop start 1 sample to the left.", -1, 0 },
        { &nudgeStartPlus1Button, "S +1", "Move loop start 1 sample to the right.", 1, 0 },
        { &nudgeEndMinus1Button, "E -1", "Move loop end 1 sample to the left.", 0, -1 },
        { &nudgeEndPlus1Button, "E +1", "Move loop end 1 sample to the right.", 0, 1 },
        { &nudgeStartMinus5Button, "S -5", "Move loop start 5 samples to the left.", -5, 0 },
        { &nudgeStartPlus5Button, "S +5", "Move loop start 5 samples to the right.", 5, 0 },
        { &nudgeEndMinus5Button, "E -5", "Move loop end 5 samples to the left.", 0, -5 },
        { &nudgeEndPlus5Button, "E +5", "Move loop end 5 samples to the right.", 0, 5 },
    } };
    for (auto [button, text, tip, startDelta, endDelta] : nudges)
    {
        button->setButtonText (text);
        button->setTooltip (tip);
        bindNudgeButton (*button, startDelta, endDelta);
    }

    zoomLabel.setText ("Zoom:", juce::dontSendNotification);
    zoomLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (zoomLabel);
    zoomSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    zoomSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 44, 18);
    zoomSlider.setTextValueSuffix ("x");
    zoomSlider.setTooltip ("Waveform zoom - drag to widen or narrow the displayed range.");
    // The step of 1.0 restricts the zoom to whole factors from 1 to 40, and the starting value of
    // 1 is the lower end.
    zoomSlider.setRange (1.0, 40.0, 1.0);
    zoomSlider.setValue (1.0, juce::dontSendNotification);
    zoomSlider.setLookAndFeel (&lookAndFeel);
    zoomSlider.onValueChange = [this] { onZoomChanged(); };
    addAndMakeVisible (zoomSlider);

    setLabel (batchSnapshotsLabel, "BATCH SNAPSHOTS", 11.0f, true);
    batchSnapshotsLabel.setColour (juce::Label::textColourId, stripLabelColour);
    batchSnapshotsLabel.setLookAndFeel (&section);
    addAndMakeVisible (batchSnapshotsLabel);
    // The caption, the four slot buttons and the reset button are added visible and then hidden,
    // in that order, because adding them shows them. All six belong together and should be shown
    // or hidden as a group.
    batchSnapshotsLabel.setVisible (false);
    const std::array<juce::TextButton*, 4> snapshots { &batchSnapshotButton1, &batchSnapshotButton2, &batchSnapshotButton3, &batchSnapshotButton4 };
    for (int i = 0; i < 4; ++i)
    {
        auto* b = snapshots[(size_t) i];
        b->setButtonText (juce::String (i + 1));
        b->setTooltip ("Batch snapshot " + juce::String (i + 1) + " - first click stores all loop settings, second click restores them.");
        styleHeaderGreyButton (*b);
        // The handler gets the slot counted from 0, while the caption and the tip count from 1:
        // the button marked 1 reports slot 0.
        b->onClick = [this, i] { onBatchSnapshotClicked (i); };
        addAndMakeVisible (*b);
        b->setVisible (false);
    }
    batchSnapshotResetButton.setButtonText ("Reset");
    batchSnapshotResetButton.setTooltip ("Clear all batch snapshot slots in the header. Card snapshots are not affected.");
    styleHeaderGreyButton (batchSnapshotResetButton);
    batchSnapshotResetButton.onClick = [this] { clearBatchLoopSnapshots(); };
    addAndMakeVisible (batchSnapshotResetButton);
    batchSnapshotResetButton.setVisible (false);
    // Called after the buttons have their captions and grey colours, so that nothing this call
    // sets is overwritten by the styling above.
    updateBatchSnapshotButtons();
}

//==================================================================================================
// Live Play strip.

void MainComponent::configureLivePlayStrip()
{
    auto& section = expertStripSectionLabelLookAndFeel();
    // A local helper for the strip's captions. It captures by reference, which is fine because it
    // is called within this method and not stored in a control.
    const auto sectionLabel = [&] (juce::Label& l, const char* text, float height) {
        setLabel (l, text, height, true);
        l.setColour (juce::Label::textColourId, stripLabelColour);
        l.setLookAndFeel (&section);
        addAndMakeVisible (l);
    };
    // Sets up a switch completely except for its click handler, which the caller binds afterwards.
    // The starting state is set silently, so a switch that starts on, such as Fade In, does not
    // announce itself; other code has to begin with the matching state.
    const auto headerSwitch = [this] (juce::ToggleButton& t, const char* text, const char* tip, bool on) {
        t.setButtonText (text);
        t.setTooltip (tip);
        t.setToggleState (on, juce::dontSendNotification);
        t.setColour (juce::ToggleButton::textColourId, switchTextColour);
        t.setLookAndFeel (headerSwitchLookAndFeel.get());
        addAndMakeVisible (t);
    };

    sectionLabel (midiInLabel, "MIDI IN", 11.0f);
    midiInCombo.setTooltip ("MIDI input device for live preview.");
    styleHeaderCombo (midiInCombo);
    // The list gets its handler here but no entries, so there is nothing to choose until devices
    // have been added.
    midiInCombo.onChange = [this] { onMidiInputChanged(); };
    addAndMakeVisible (midiInCombo);
    rescanMidiButton.setButtonText ("Rescan");
    styleHeaderGreyButton (rescanMidiButton);
    rescanMidiButton.onClick = [this] { onRescanMidiInputs(); };
    addAndMakeVisible (rescanMidiButton);
    livePlayPaneButton.setButtonText ("Live Play");
    livePlayPaneButton.setTooltip ("Show or hide the Live Play controls.");
    styleHeaderGreyButton (livePlayPaneButton);
    addAndMakeVisible (livePlayPaneButton); // the pane follows the tab bar; the button has no action

    headerSwitch (livePlayToggle, "Live Play", "Live Play - route MIDI input to the built-in sampler over the loaded samples.", false);
    // A toggle button changes its state before it calls onClick, so the state read here is the new
    // one. The switch starts off, and the first click passes true.
    livePlayToggle.onClick = [this] { setLivePlayActive (livePlayToggle.getToggleState()); };

    sectionLabel (liveModeLabel, "MODE", 13.0f);
    liveModeCombo.addItem ("Start + Loop", 1);
    liveModeCombo.addItem ("Loop only", 2);
    liveModeCombo.addItem ("One shot once", 3);
    liveModeCombo.setTooltip ("Audition mode: Start + Loop, Loop only, or One shot once.");
    styleHeaderCombo (liveModeCombo);
    // Id 1, Start + Loop, is chosen before the handler is bound and without a notification, so
    // onLiveModeChanged first runs when the user picks a mode.
    liveModeCombo.setSelectedId (1, juce::dontSendNotification);
    liveModeCombo.onChange = [this] { onLiveModeChanged(); };
    addAndMakeVisible (liveModeCombo);

    headerSwitch (fadeInToggle, "Fade In", "Apply a short fade-in to live preview voices.", true);
    // Both fade switches call the same handler without saying which one was clicked, so it has to
    // read the two states itself.
    fadeInToggle.onClick = [this] { onLiveFadeToggled(); };
    headerSwitch (fadeOutToggle, "Fade Out", "Apply a short fade-out to live preview voices on release.", true);
    fadeOutToggle.onClick = [this] { onLiveFadeToggled(); };

    sectionLabel (attackLabel, "ATTACK", 13.0f);
    sectionLabel (releaseLabel, "RELEASE", 13.0f);
    // The columns are lowest value, highest value, step and starting value. Steps are counted from
    // the lowest value: release starts at 320, which is 40 plus 28 steps of 10, and a requested
    // 325 would snap to 330. A new default should lie on a step, or the slider will shift it.
    for (auto [slider, tip, lo, hi, step, value] :
         { std::tuple<juce::Slider*, const char*, double, double, double, double> { &attackSlider, "Attack time for live preview voices (note-on fade-in).", 1.0, 120.0, 1.0, 8.0 },
           std::tuple<juce::Slider*, const char*, double, double, double, double> { &releaseSlider, "Release time for live preview voices (note-off fade-out).", 40.0, 2000.0, 10.0, 320.0 } })
    {
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider->setTooltip (tip);
        slider->setRange (lo, hi, step);
        slider->setValue (value, juce::dontSendNotification);
        sliderSetB (*slider);
        slider->setLookAndFeel (&lookAndFeel);
        // Attack and release share one handler that takes no argument, so it has to read both
        // sliders.
        slider->onValueChange = [this] { onLiveEnvelopeChanged(); };
        addAndMakeVisible (*slider);
    }

    headerSwitch (roundRobinToggle, "RR", "Round Robin: cycle through sampled variants on each note-on. Off plays only the first variant.", false);
    roundRobinToggle.onClick = [this] { onLivePlayRoundRobinToggled(); };

    sectionLabel (reverbLabel, "REVERB", 13.0f);
    const std::array<std::tuple<juce::TextButton*, const char*, const char*, int>, 4> reverbs { {
        { &reverbOffButton, "Off", "Audition reverb: off.", juce::Button::ConnectedOnRight },
        { &reverbLowButton, "Low", "Audition reverb: low.", juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight },
        { &reverbMidButton, "Mid", "Audition reverb: medium.", juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight },
        { &reverbHighButton, "High", "Audition reverb: high.", juce::Button::ConnectedOnLeft },
    } };
    // The button index is the reverb amount: 0 for off up to 3 for high. The combo box below
    // offers the same four amounts with ids one higher, so Mid is index 2 as a button and id 3 in
    // the list. Converting between them takes that offset.
    for (int i = 0; i < 4; ++i)
    {
        auto [button, text, tip, edges] = reverbs[(size_t) i];
        button->setButtonText (text);
        button->setTooltip (tip);
        button->setClickingTogglesState (true);
        button->setRadioGroupId (9922);
        button->setConnectedEdges (edges);
        styleHeaderGreyButton (*button);
        button->onClick = [this, i] { onReverbButtonClicked (i); };
        addAndMakeVisible (*button);
    }
    // Turned on after all four buttons have been added and grouped, so the group rule applies and
    // exactly one of them is on. No click is sent.
    reverbOffButton.setToggleState (true, juce::dontSendNotification);

    reverbCombo.addItem ("Reverb Off", 1);
    reverbCombo.addItem ("Reverb Low", 2);
    reverbCombo.addItem ("Reverb Mid", 3);
    reverbCombo.addItem ("Reverb High", 4);
    reverbCombo.setTooltip ("Audition reverb amount - preview only, not exported.");
    styleHeaderCombo (reverbCombo);
    reverbCombo.setSelectedId (1, juce::dontSendNotification);
    addAndMakeVisible (reverbCombo);
}

//==================================================================================================
// Start screen, editor area and the floating widgets.

void MainComponent::configureEditorArea()
{
    setLabel (startTitleLabel, "Corvanta", 34.0f, true, juce::Justification::centred);
    startTitleLabel.setColour (juce::Label::textColourId, juce::Colour (0xff101010));
    addAndMakeVisible (startTitleLabel);
    // The counterpart of the header title: this text shows when the dark logo is missing. logoDark
    // must be loaded before this method runs, and the line has to stay after addAndMakeVisible.
    startTitleLabel.setVisible (logoDark == nullptr);

    setLabel (versionLabel, programVersionString(), 16.0f, true);
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xff4a5568));
    addAndMakeVisible (versionLabel);
    // The version text is prepared here but starts hidden, so showing it later needs no further
    // set-up.
    versionLabel.setVisible (false);

    startSubtitleLabel.setText ("Import WAV/AIFF/FLAC/SFZ, autosample VST/AU/CLAP plugins or hardware synths, and find seamless loops.",
                                juce::dontSendNotification);
    startSubtitleLabel.setJustificationType (juce::Justification::centred);
    startSubtitleLabel.setColour (juce::Label::textColourId, juce::Colour (0xff333333));
    addAndMakeVisible (startSubtitleLabel);
    startDropHintLabel.setText (juce::String ("Drop WAV / AIFF / FLAC / SFZ files or folders here") + "\n"
                                    + "(include the .elmulti file when importing a Tonverk autosample pool)",
                                juce::dontSendNotification);
    startDropHintLabel.setJustificationType (juce::Justification::centred);
    startDropHintLabel.setColour (juce::Label::textColourId, juce::Colour (0xff3a3a3a));
    addAndMakeVisible (startDropHintLabel);

    sampleEditorLabel.setText ("Sample Editor", juce::dontSendNotification);
    sampleEditorLabel.setJustificationType (juce::Justification::centredLeft);
    sampleEditorLabel.setColour (juce::Label::textColourId, juce::Colour (0xff111111));
    addAndMakeVisible (sampleEditorLabel);
    sampleInfoLabel.setText ("No sample selected.", juce::dontSendNotification);
    sampleInfoLabel.setJustificationType (juce::Justification::topLeft);
    sampleInfoLabel.setColour (juce::Label::textColourId, juce::Colour (0xff202020));
    addAndMakeVisible (sampleInfoLabel);
    seamlessMatchLabel.setText ("Seamless Match: --", juce::dontSendNotification);
    seamlessMatchLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (seamlessMatchLabel);
    loopModeLabel.setText ("Loop Mode:", juce::dontSendNotification);
    loopModeLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (loopModeLabel);

    importLoopModeCombo.addItem ("Keep Existing Loop", 1);
    importLoopModeCombo.addItem ("Find New Loop", 2);
    importLoopModeCombo.setTooltip ("Loop playback mode for editor preview.");
    importLoopModeCombo.setSelectedId (2, juce::dontSendNotification);
    addAndMakeVisible (importLoopModeCombo);
    layerCombo.setTooltip ("Pick the active layer to edit.");
    layerCombo.onChange = [this] { onLayerComboChanged(); };
    addAndMakeVisible (layerCombo);

    // The main component acts as the list's model and answers its questions about rows. The list
    // keeps a plain pointer and does not own it, so it must not be used after the main component
    // is gone.
    sampleList.setModel (this);
    sampleList.setRowHeight (26);
    addAndMakeVisible (sampleList);

    // Three callbacks cover one drag of a loop marker: its start, the movements and its end. The
    // handlers take no arguments and have to fetch the loop points from the waveform.
    focusedWaveform.onLoopPointsDragged = [this] { onFocusedWaveformLoopDragged(); };
    focusedWaveform.onLoopDragEnded = [this] { onFocusedWaveformLoopDragEnded(); };
    focusedWaveform.onLoopDragStarted = [this] { onFocusedWaveformLoopDragStarted(); };
    addAndMakeVisible (focusedWaveform);

    // Passing false leaves ownership of cardsContainer with this class. It is not allocated for
    // the viewport, so letting the viewport delete it would be an error.
    cardsViewport.setViewedComponent (&cardsContainer, false);
    // Cards scroll vertically; the horizontal bar stays off, so the container should not be made
    // wider than the viewport.
    cardsViewport.setScrollBarsShown (true, false);
    // Bound after the viewed component and the scroll bars are set, so area changes caused by
    // those calls do not trigger it. Afterwards it can run many times during one scroll, which is
    // a reason to keep both calls cheap when nothing has changed.
    cardsViewport.onVisibleAreaChanged = [this] {
        showCardsScrollToast();
        renderPreviewsNearView();
    };
    addAndMakeVisible (cardsViewport);

    // The toasts and the overlay are added hidden and after the editor controls, so they lie above
    // these when shown. Among them, the hint overlay lies above the result toast, and that above
    // the scroll toast.
    addChildComponent (scrollIndexToast);
    exportResultToast.onClick = [this] { onExportResultToastClicked(); };
    addChildComponent (exportResultToast);
    exportHintOverlay.onClose = [this] { onExportHintOverlayClosed(); };
    addChildComponent (exportHintOverlay);
    exportHintOverlay.setVisible (false);

    editorKeyboardButton.onClick = [this] { toggleEditorScreenKeyboard(); };
    addAndMakeVisible (editorKeyboardButton);
    editorKeyboardButton.setVisible (false);
}

//==================================================================================================
// Export enablement.

void MainComponent::refreshExportControlsForLoops()
{
    // A loop counts when its flag is set and the start lies strictly before the end. A flagged
    // loop from 100 to 100 is empty and is treated as no loop.
    const auto usable = [] (const SampleModel& s) { return s.hasExistingLoop && s.loopStart < s.loopEnd; };

    // Stays false for an empty list, so the loop options are not disabled just because nothing has
    // been loaded.
    bool noLoop = false;
    if (! samples.empty())
    {
        // With a valid selection that sample alone decides. Without one, or with an index past the
        // end of the list, a single usable loop anywhere is enough. Take three samples of which
        // only the third has a loop: selecting the first gives noLoop true, an index of -1 gives
        // false. The test for a negative index must come before the cast to size_t, which would
        // turn -1 into a huge number.
        if (selectedSampleIndex >= 0 && selectedSampleIndex < (int) samples.size())
            noLoop = ! usable (samples[(size_t) selectedSampleIndex]);
        else
            noLoop = std::none_of (samples.begin(), samples.end(), usable);
    }
    // A single velocity-layered sample is enough to set this. For an empty list any_of returns
    // false, so the peak slider stays enabled.
    const bool layered = std::any_of (samples.begin(), samples.end(),
                                      [] (const SampleModel& s) { return s.autosampleUsedVelocityLayers; });

    // Both conditions are needed. In loop mode the options stay enabled even if no usable loop
    // exists, and in one-shot mode they stay enabled as long as there is one.
    if (! loopModeEnabled && noLoop)
    {
        // The state is saved on the first pass into the disabled state and not on later ones. Say
        // the switch is on: the first call saves true and turns it off. A second call would find
        // it off, and without this test it would save false and lose the user's choice.
        if (! exportLoopControlsDisabled)
            loopOnReleaseStateBeforeDisable = loopOnReleaseToggle.getToggleState();
        exportLoopControlsDisabled = true;
        // Id 2 is Original (As Is), the one tail setting that does not need a loop end. The combo
        // box and both switches are set silently, so the handlers for a user's change do not run
        // from this refresh.
        exportTailCombo.setSelectedId (2, juce::dontSendNotification);
        exportTailCombo.setEnabled (false);
        loopOnReleaseToggle.setToggleState (false, juce::dontSendNotification);
        setSwitchEnabled (loopOnReleaseToggle, false);
        loopOnlyToggle.setToggleState (false, juce::dontSendNotification);
        setSwitchEnabled (loopOnlyToggle, false);
    }
    else
    {
        exportTailCombo.setEnabled (true);
        // Coming back from the disabled state restores what the switch showed before; while it
        // stays enabled the user's choice is left alone.
        if (exportLoopControlsDisabled)
            loopOnReleaseToggle.setToggleState (loopOnReleaseStateBeforeDisable, juce::dontSendNotification);
        // Cleared after the test above has used it. Clearing it first would skip the restore and
        // leave the switch off.
        exportLoopControlsDisabled = false;
        setSwitchEnabled (loopOnReleaseToggle, true);
        setSwitchEnabled (loopOnlyToggle, true);
    }

    exportPeakSlider.setEnabled (! layered);
    const float alpha = layered ? 0.55f : 1.0f;
    // The casts give both entries the same pointer type, which the braced list needs. JUCE stores
    // alpha in 8 bits, so 0.55 becomes 140 of 255 and reads back as about 0.549. That is off by
    // roughly 0.001, less than the tolerance of about 0.002, so a repeated refresh changes
    // nothing; an exact comparison would find a difference each time.
    for (juce::Component* c : { static_cast<juce::Component*> (&peakLabel), static_cast<juce::Component*> (&exportPeakSlider) })
        if (std::abs (c->getAlpha() - alpha) > 0.5f / 255.0f)
            c->setAlpha (alpha);
}
