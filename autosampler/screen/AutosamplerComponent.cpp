/*
 * Assembles the autosampler screen, gives its controls starting values and connects them to the
 * engine, the real-time preview side and the plugin catalogue. The constructor runs the five build
 * functions, then creates the plugin objects, the engine and the real-time objects in that order,
 * and ends with the restyle and the timer; the destructor stops the timer and any running job
 * before releasing these objects. Several choices live in combo boxes that segment buttons write
 * to, followed by a direct refresh call. Handlers that touch the engine or real-time side check
 * for null, because the controls exist earlier than those objects.
 */
#include "autosampler/screen/AutosamplerComponent.h"
#include "base/MidiDevices.h"

#include "autosampler/screen/AutosamplerPluginHooks.h"
#include "autosampler/screen/HardwareStrip.h"

namespace
{
const juce::Colour labelGrey (0xff5a5955);

// Sets the text without notification, so label listeners do not run while the screen is being
// built. Callers that give no colour get labelGrey; headings and muted captions pass their own.
void styleLabel (juce::Label& label, const juce::String& text, juce::Colour colour = labelGrey)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
}

// Marks the sides on which a button touches its neighbour, so a row draws as one segmented
// control. A pair uses (false, true) for its left button and (true, false) for its right one; a
// middle button uses (true, true), which ORs both flags together.
void connect (juce::Button& b, bool left, bool right)
{
    b.setConnectedEdges ((left ? juce::Button::ConnectedOnLeft : 0) | (right ? juce::Button::ConnectedOnRight : 0));
}

// Gives the on and off states the same fill and text colour, so the toggle state makes no
// difference to these colours. Passing fully transparent values for both yields a button that
// draws no fill or text but still takes clicks, which the chooser faces in buildPluginStrip() rely
// on.
void setButtonColours (juce::Button& b, juce::Colour fill, juce::Colour text)
{
    b.setColour (juce::TextButton::buttonColourId, fill);
    b.setColour (juce::TextButton::buttonOnColourId, fill);
    b.setColour (juce::TextButton::textColourOffId, text);
    b.setColour (juce::TextButton::textColourOnId, text);
}

void placeholder (juce::TextEditor& e, const juce::String& text) { e.setTextToShowWhenEmpty (text, juce::Colour (0xff9a9aa0)); }

// Colours just the numeric box of a slider. Track and thumb colours are separate colour IDs and
// stay with the look and feel unless the caller sets them.
void textBoxColours (juce::Slider& s, juce::Colour text, juce::Colour background, juce::Colour outline)
{
    s.setColour (juce::Slider::textBoxTextColourId, text);
    s.setColour (juce::Slider::textBoxBackgroundColourId, background);
    s.setColour (juce::Slider::textBoxOutlineColourId, outline);
}

juce::String layerMixTooltip (const juce::String& layer)
{
    // The literal is split right after \x93 because a hex escape takes every hex digit that
    // follows: joined up, the 2, 0 and 0 of "200%" would be read as part of the escape.
    // CharPointer_UTF8 tells juce::String how to decode the bytes, since its plain char pointer
    // constructor expects ASCII.
    return layer + juce::String (juce::CharPointer_UTF8 (
               " level (0\xe2\x80\x93" "200%): linear gain after the synth. Dual: velocity scales vs the louder fader; sum uses "
               "1/max(1,g1+g2) headroom before a safety ceiling, then offline \xe2\x88\x92" "3 dBFS once."));
}

// Indexed by semitone above C, 0 to 11. The note combos add entry i with ID i + 1, so this order
// also fixes what a selected ID means.
const char* const noteNames[] = { "c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b" };
} // namespace

// Returns the full path of the first match, or an empty string when nothing is found. Places close
// to the program win over places further up: first the folder itself, then its resources folder,
// then its assets/logos folder, and after that the assets/logos folders of its ancestors.
juce::String findAutosamplerLogoFile (const juce::String& fileName, const juce::File& programFolder)
{
    auto exists = [] (const juce::File& f) { return f.existsAsFile(); };
    for (auto candidate : { programFolder.getChildFile (fileName), programFolder.getChildFile ("resources").getChildFile (fileName),
                            programFolder.getChildFile ("assets/logos").getChildFile (fileName) })
        if (exists (candidate))
            return candidate.getFullPathName();
    auto folder = programFolder;
    // Visits at most six folders, the program folder and up to five ancestors, which limits the
    // file checks in a deep tree. From /a/b/c it tries /a/b/c, /a/b, /a and / and then stops,
    // since the root has no further parent.
    for (int i = 0; i < 6; ++i)
    {
        const auto candidate = folder.getChildFile ("assets/logos").getChildFile (fileName);
        if (exists (candidate))
            return candidate.getFullPathName();
        const auto parent = folder.getParentDirectory();
        // JUCE returns the root itself as the parent of a root folder, so equality means the top
        // has been reached. Without this test the remaining passes would check the same root
        // folder again.
        if (parent == folder)
            break;
        folder = parent;
    }
    return {};
}

// The order of the steps matters. The controls must exist before the refresh functions read them,
// the plugin objects come before the engine because it is attached to pluginLayersSource, and the
// real-time objects come before hardwarePath is handed to the engine. Handlers set in the build
// functions can therefore refer to objects that are created further down.
AutosamplerComponent::AutosamplerComponent (DeviceStart deviceStart)
{
    buildChrome();
    buildHardwareStrip();
    buildPluginStrip();
    buildSamplingControls();
    buildRunControls();

    // Step 8: the screen look on the controls that carry it explicitly; the range slider has its own.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &filterVst3Toggle, &filterAuToggle, &filterClapToggle, &scanVst3Toggle, &scanAuToggle, &scanClapToggle, &scanVst2Toggle,
             &velocityLayersToggle, &roundRobinToggle, &zoneSmoothingToggle, &extendedGapToggle, &secondLayerToggle, &pluginChooser,
             &layer2Chooser, &tailStrictnessSlider, &startButton, &progressBar })
        c->setLookAndFeel (&screenLookAndFeel);
    // These calls store plain pointers to look and feel members of this class. Each component
    // given one here is reset to nullptr in the destructor, so a control added to this step needs
    // an entry there too.
    noteRangeSlider.setLookAndFeel (&rangeSliderLookAndFeel);

    // Step 9: the note range and the keyboard.
    noteRangeSlider.setSliderStyle (juce::Slider::TwoValueHorizontal);
    noteRangeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Whole MIDI note numbers. The interval of 1.0 snaps both thumbs to integers even though the
    // slider stores doubles.
    noteRangeSlider.setRange (0.0, 127.0, 1.0);
    // The starting span of 36 to 96 is C1 to C6 when middle C is C3 = 60, the same span
    // buildRunControls() selects in the note and octave combos. It is set silently because the
    // combos and the summary row are brought up to date explicitly further down.
    noteRangeSlider.setMinAndMaxValues (36.0, 96.0, juce::dontSendNotification);
    noteRangeSlider.onValueChange = [this] { onNoteRangeSliderChanged(); };
    addAndMakeVisible (noteRangeSlider);
    addAndMakeVisible (keyboard);
    // Reads the velocity slider at the moment of the key press, so a changed velocity applies from
    // the next previewed note. The slider holds a double, hence the rounding to a MIDI integer.
    keyboard.onNoteOn = [this] (int note) { noteOnPreview (note, juce::roundToInt (velocitySlider.getValue())); };
    keyboard.onNoteOff = [this] (int note) { noteOffPreview (note); };

    // Step 10.
    if (sourceTabs.getNumTabs() > 1)
        sourceTabs.setCurrentTabIndex (1, false);

    // Step 11: the plugin catalogue reads its files and fills the chooser; the scan, the layers and
    // the engine's view of them come with it.
    createPluginObjects();
    refreshPluginChooser();

    // Step 12.
    scanPanelExpanded = pluginCatalogue->knownPluginList.getNumTypes() == 0;
    // The panel starts open when the catalogue knows no plugins, so the scan controls are in view
    // when there is nothing to choose from. The flag is written directly here instead of through
    // setScanPanelExpanded(), so the button text has to be set by hand to match.
    scanPanelToggleButton.setButtonText (pluginScanToggleText (scanPanelExpanded));

    // Step 13.
    velocityListLabel.setVisible (false);
    // buildSamplingControls() added the list and its label as visible, so hiding them has to come
    // after it. The list belongs to the velocity layers mode, whose toggle has not been switched
    // on at this point.
    velocityListEditor.setVisible (false);

    // Step 14.
    refreshReleaseTailControls();
    // The two mode buttons do not toggle themselves, so the flag and both accents must be set
    // together; changing one of the three alone would make the buttons show a different mode from
    // the stored one.
    loopMode = true;
    setSegmentAccentColours (loopModeButton, true);
    setSegmentAccentColours (oneShotButton, false);
    refreshLoopModeControls();
    applyModeVisibility();
    refreshLayer2ToggleTooltip();
    // The slider got its values without notification, so its handler has not run. This call
    // carries the range over to the combos before the summary row is refreshed.
    syncNoteRangeCombosFromSlider();
    refreshSummaryRow();
    refreshPathStatusLabel();

    // The engine over the loaded layers; the real-time side and the hardware I/O over its capture record.
    attachAutosampleEngine (pluginLayersSource.get(), nullptr);
    createRealtimeObjects();
    // Passes a plain pointer while ownership stays with hardwarePath, so that object has to live
    // for as long as the engine may use it.
    engine->setHardwareIo (hardwarePath.get());
    setUpRoundRobin();
    wireRealtimeObjects();
    // With any other DeviceStart value the devices stay closed here and the owner opens them
    // later. The wiring above is done in either case, so a later start finds the objects already
    // connected.
    if (deviceStart == DeviceStart::inConstructor)
        startRealtimeDevices();
    wireSamplingAndActionControls();

    // The restyle, the screen's look and the supervision timer come last: the timer's first tick
    // finds the real-time side wired (and the devices started, unless the owner opens them later).
    restyleAsync();
    // JUCE answers this by calling lookAndFeelChanged(), which queues a second restyle after the
    // one above. Both are posted to the message queue, so they run once the constructor has
    // returned and the controls are in place.
    setLookAndFeel (&screenLookAndFeel);
    startTimer (fullTimerIntervalMs);

    // The previous run died inside a plugin: its recovery text outlives the summary row above.
    const auto recovery = getPluginCrashRecoveryMessage();
    // An empty string means there is nothing to report, in which case the status line is left as
    // it is. The flag and the text are set under the same condition, so a pending flag means that
    // the message was put on the label.
    crashRecoveryMessagePending = recovery.isNotEmpty();
    if (crashRecoveryMessagePending)
        statusLabel.setText (recovery, juce::dontSendNotification);
}

// Shuts down from the outside in: first the timer, then a running offline job, then the engine
// objects, and last the look and feel pointers. Swapping the first steps would let a timer tick
// meet objects that are already being released.
AutosamplerComponent::~AutosamplerComponent()
{
    stopTimer();
    // Raised before the hook is called, so that a job which checks the flag while stopping already
    // sees the request. The hook itself is optional and is called just when a job is running.
    offlineJobCancelRequested = true;
    if (stopJobHook && offlineJobRunning.load())
        stopJobHook();
    releaseEngineObjects();
    // JUCE requires that a LookAndFeel is no longer in use by a component when it is destroyed.
    // The list covers every control set in the constructor plus some sliders not set there;
    // passing nullptr to a component without its own look is harmless. The entry for this clears
    // the screen-wide one.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &progressBar, &startButton, &noteRangeSlider, &sustainSlider, &velocitySlider, &fadeSlider, &monitorVolumeSlider,
             &tailStrictnessSlider, &layer1MixSlider, &layer2MixSlider, &pluginChooser, &layer2Chooser, &filterVst3Toggle,
             &filterAuToggle, &filterClapToggle, &scanVst3Toggle, &scanAuToggle, &scanClapToggle, &scanVst2Toggle,
             &velocityLayersToggle, &roundRobinToggle, &zoneSmoothingToggle, &extendedGapToggle, &secondLayerToggle, this })
        c->setLookAndFeel (nullptr);
}

// Builds the title or logo, the way back to the editor and the tab component that holds the
// hardware and plugin pages.
void AutosamplerComponent::buildChrome()
{
    styleLabel (titleLabel, "Corvanta", juce::Colour (0xff1a1a18));
    addAndMakeVisible (titleLabel);
    // The search starts from the folder of the running executable, so the result does not depend
    // on the current working directory.
    const auto logoPath = findAutosamplerLogoFile ("corvanta_logo_dark.svg",
                                                   juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
    // The logo stays null if no file was found, if the XML does not parse or if no drawable can be
    // made from it. All three cases end the same way: the text title below is shown instead.
    if (logoPath.isNotEmpty())
        if (auto xml = juce::parseXML (juce::File (logoPath)))
            logoDrawable = juce::Drawable::createFromSVG (*xml);
    if (logoDrawable != nullptr)
        addAndMakeVisible (*logoDrawable);
    // The title and the logo exclude each other. The title is added as visible before the logo is
    // loaded, so its visibility is settled here once the outcome is known.
    titleLabel.setVisible (logoDrawable == nullptr);

    // The callback is tested when the button is clicked, not when the handler is made, so the
    // owner may assign it after construction. With no callback set, the click does nothing;
    // calling an empty std::function would throw.
    backToEditorButton.onClick = [this] { if (onBackToEditor) onBackToEditor(); };
    addAndMakeVisible (backToEditorButton);

    // The final false tells the tab component not to delete the page, which is a member of this
    // class. The order of these two calls is relied on elsewhere: Hardware becomes index 0 and
    // Plugin index 1, the one the constructor selects.
    sourceTabs.addTab ("Hardware", juce::Colour (0xfff4f4f5), &hardwarePage, false);
    sourceTabs.addTab ("Plugin (VST/AU/CLAP)", juce::Colour (0xfff4f4f5), &pluginPage, false);
    // Shrinks the tab bar to one pixel. The source is switched with the hardware and plugin
    // buttons built in buildPluginStrip() instead, and the tab component mainly serves as the
    // holder of the two pages.
    sourceTabs.setTabBarDepth (1);
    sourceTabs.setOutline (0);
    addAndMakeVisible (sourceTabs);
}

// Builds the hardware controls: device and channel choice, monitoring, mono capture and the I/O
// test. Each item ID in the channel combo equals the channel number, so getSelectedId() can be
// used as the channel without conversion.
void AutosamplerComponent::buildHardwareStrip()
{
    for (int ch = 1; ch <= 16; ++ch)
        midiChannelCombo.addItem (juce::String (ch), ch);
    // A combo box notifies asynchronously by default, so the onChange handler assigned further
    // down is still called for this selection, later, from the message loop.
    midiChannelCombo.setSelectedId (1);
    refreshHardwareDeviceLists();
    midiOutCombo.setTextWhenNothingSelected ("Choose MIDI Out");
    audioInputCombo.setTextWhenNothingSelected ("Choose audio input");
    midiOutCombo.onChange = [this] { onMidiOutChosen(); };
    // The channel reaches whoever sends now: a running hardware job takes it at its next sample,
    // the previews at their next note.
    midiChannelCombo.onChange = [this]
    {
        // getSelectedId() returns 0 when nothing is selected, and the limit turns that into
        // channel 1. The value passed on therefore stays within 1 to 16.
        const int channel = juce::jlimit (1, 16, midiChannelCombo.getSelectedId());
        if (engine != nullptr)
            engine->midiChannel = channel;
        if (realtime != nullptr)
            realtime->midiChannel = channel;
    };
    audioInputCombo.onChange = [this] { onAudioInputChosen(); };
    monitorToggle.setToggleState (true, juce::dontSendNotification);
    monitorToggle.onClick = [this] { onMonitorClicked(); };
    monoToggle.setTooltip ("Dual mono for hardware capture: each audio block uses the strongest input channel only, copies it to left "
                           "and right monitor, and records the same signal on both WAV channels (like a host mono sum). Use when only "
                           "one input has your instrument so the other channel is not gained up as noise.");
    monoToggle.onClick = [this] { onMonoClicked(); };
    refreshDevicesButton.onClick = [this] { onRefreshDevicesClicked(); };
    testMidiAudioButton.onClick = [this] { runHardwareIoDiagnostics(); };
    styleLabel (monitorLabel, "Monitor");
    monitorLabel.setJustificationType (juce::Justification::centredLeft);
    monitorLabel.setMinimumHorizontalScale (1.0f);
    monitorLabel.setTooltip ("Hardware monitor volume (listening only). Does not affect recorded / bounced audio.");
    monitorVolumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    monitorVolumeSlider.setRange (0.0, 1.0, 0.01);
    // A provisional position, set silently so no gain is written. Once
    // setHardwareLivePreviewGainSource() receives a source, the slider moves to the position that
    // matches the gain stored there.
    monitorVolumeSlider.setValue (0.7, juce::dontSendNotification);
    monitorVolumeSlider.setNumDecimalPlacesToDisplay (2);
    // Keeps a wheel movement over the slider from changing the listening level by accident.
    monitorVolumeSlider.setScrollWheelEnabled (false);
    monitorVolumeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 56, 28);
    monitorVolumeSlider.setTooltip ("Hardware monitor volume (listening only). Does not affect recorded audio.");
    monitorVolumeSlider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xffeef0f3));
    monitorVolumeSlider.setColour (juce::Slider::trackColourId, juce::Colour (0xff4a9aea));
    monitorVolumeSlider.setColour (juce::Slider::thumbColourId, juce::Colour (0xff111114));
    textBoxColours (monitorVolumeSlider, juce::Colour (0xff111114), juce::Colour (0xfff8fafc), juce::Colour (0xff64748b));
    monitorVolumeSlider.onValueChange = [this] { onMonitorVolumeChanged(); };

    for (juce::Component* c : std::initializer_list<juce::Component*> { &midiOutCombo, &audioInputCombo, &midiChannelCombo,
                                                                         &monitorToggle, &monoToggle, &refreshDevicesButton,
                                                                         &monitorLabel, &monitorVolumeSlider, &testMidiAudioButton })
    {
        addAndMakeVisible (c);
        // addAndMakeVisible() has just shown the control, so it must be hidden after being added.
        // The hardware controls start hidden because the screen opens on the plugin source.
        c->setVisible (false);
    }
}

// Builds the plugin side: search field, instrument choosers with their layer 2 counterparts, load
// and editor buttons, layer levels, format filters, source and workflow selectors, and the scan
// panel. Most of it is a child of this component, while the scan controls are added to pluginPage.
void AutosamplerComponent::buildPluginStrip()
{
    placeholder (pluginSearchEditor, "Search plugins...");
    pluginSearchEditor.setMultiLine (false);
    pluginSearchEditor.setReturnKeyStartsNewLine (false);
    pluginSearchEditor.setIndents (6, 1);
    // BorderSize takes top, left, bottom, right, so the 24 pixels are kept free at the right end
    // of the field and typed text does not run into that area.
    pluginSearchEditor.setBorder (juce::BorderSize<int> (1, 6, 1, 24));
    addAndMakeVisible (pluginSearchEditor);

    // Together with the next line this leaves the keyboard focus where it is when the button is
    // clicked, instead of moving it from the search field to the button.
    pluginSearchCloseButton.setWantsKeyboardFocus (false);
    pluginSearchCloseButton.setMouseClickGrabsKeyboardFocus (false);
    pluginSearchCloseButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    pluginSearchCloseButton.setTooltip ("Close search (clears filter if any)");
    // addChildComponent() adds without showing. The close button and both search buttons therefore
    // stay hidden until other code makes them visible.
    addChildComponent (pluginSearchCloseButton);
    pluginSearchButton.setTooltip ("Search plugins");
    layer2SearchButton.setTooltip ("Search plugins (layer 2)");
    addChildComponent (pluginSearchButton);
    addChildComponent (layer2SearchButton);

    for (auto* chooser : { &pluginChooser, &layer2Chooser })
    {
        // The combo boxes ignore the mouse and serve as display and storage of the choice. Clicks
        // go to the transparent buttons created below, which open the popup through showPopup().
        // If the combos took clicks as well, there would be two ways to open the same list.
        chooser->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (chooser);
    }
    pluginChooser.setTextWhenNothingSelected ("Choose Plugin");
    pluginChooser.setTooltip ("Scanned instruments in the list. Changing the selection loads that instrument; use Load Plugin to force "
                              "a reload of the current choice.");
    layer2Chooser.setTextWhenNothingSelected ("Choose Layer 2 Plugin");
    layer2Chooser.setTooltip ("Second instrument when dual-layer mode is on. Same behavior as layer 1: changing the selection loads "
                              "that instrument when Load (layer 2) is available.");
    pluginChooser.onChange = [this] { refreshLayer1LoadButtons(); };
    layer2Chooser.onChange = [this] { refreshLayer2LoadButtons(); };
    for (auto* face : { &pluginChooserButton, &layer2ChooserButton })
    {
        // Fill and text are fully transparent, so the combo underneath shows through while the
        // button still receives the click.
        setButtonColours (*face, juce::Colour (0x00000000), juce::Colour (0x00000000));
        face->setWantsKeyboardFocus (false);
        addAndMakeVisible (face);
    }
    pluginChooserButton.onClick = [this] { pluginChooser.showPopup(); };
    layer2ChooserButton.onClick = [this] { layer2Chooser.showPopup(); };

    styleLabel (layer1Label, "Layer 1");
    styleLabel (layer2Label, "Layer 2");
    layer1Label.setJustificationType (juce::Justification::centredLeft);
    layer2Label.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (layer1Label);
    addAndMakeVisible (layer2Label);
    // The tooltip and the load buttons are updated before the layout. resized() is called directly
    // because the component's bounds have not changed, so JUCE would not call it by itself.
    secondLayerToggle.onClick = [this]
    {
        refreshLayer2ToggleTooltip();
        refreshLayer2LoadButtons();
        resized();
        repaint();
    };
    addAndMakeVisible (secondLayerToggle);

    loadPluginButton.setTooltip ("Load the selected instrument into the host. Choosing an entry in the list already loads it; use this "
                                 "if you want an explicit reload.");
    loadLayer2Button.setTooltip ("Load the selected instrument for layer 2 (in-process VST3/AU only).");
    showLayer2UiButton.setTooltip ("Open or focus the layer 2 instrument editor.");
    showPluginUiButton.setTooltip ("Open or focus the instrument editor window.");
    showPluginUiButton.setEnabled (false);
    showLayer2UiButton.setEnabled (false);
    for (auto* b : { &loadPluginButton, &loadLayer2Button, &showPluginUiButton, &showLayer2UiButton })
        addAndMakeVisible (b);

    for (auto* s : { &layer1MixSlider, &layer2MixSlider })
    {
        s->setSliderStyle (juce::Slider::LinearHorizontal);
        s->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        // A linear gain factor: 1.0 is the 100% of the tooltip and 2.0 its 200% upper end. Both
        // layers start at 1.0, and a double click returns a slider to that value.
        s->setRange (0.0, 2.0, 0.01);
        s->setValue (1.0, juce::dontSendNotification);
        s->setDoubleClickReturnValue (true, 1.0);
        s->setScrollWheelEnabled (false);
        addAndMakeVisible (s);
    }
    layer1MixSlider.setTooltip (layerMixTooltip ("Layer 1"));
    layer2MixSlider.setTooltip (layerMixTooltip ("Layer 2"));

    quarantineSelectedButton.setEnabled (false);
    addAndMakeVisible (quarantineSelectedButton);

    // Set silently, because the chooser has no catalogue to filter yet; the constructor fills it
    // later with refreshPluginChooser().
    filterVst3Toggle.setToggleState (true, juce::dontSendNotification);
    filterClapToggle.setToggleState (true, juce::dontSendNotification);
    filterVst2Toggle.setEnabled (false);
    filterVst2Toggle.setTooltip ("Legacy VST2 support is disabled in this build.");
    for (auto* t : { &filterVst3Toggle, &filterClapToggle })
    {
        // A click rebuilds the instrument list at once. These toggles narrow what the chooser
        // shows, while the scan toggles further down have their own state for what is searched on
        // disk.
        t->onClick = [this] { refreshPluginChooser(); };
        addAndMakeVisible (t);
    }
    addChildComponent (filterAuToggle);
    addChildComponent (filterVst2Toggle);
    clapUiHalfScaleToggle.setEnabled (false);
    addChildComponent (clapUiHalfScaleToggle);
    addAndMakeVisible (minimalAuToggle);

    scanPanelToggleButton.setTooltip (juce::String (juce::CharPointer_UTF8 (
        "Show or hide the plugin scan area (paths, scan-format switches beside Skip, scan buttons, quarantine). The switches above "
        "\"Choose Plugin\" only narrow the instrument list; the scan-row switches choose which bundle types are scanned on disk. "
        "\xe2\x96\xbe opens downward; \xe2\x96\xb4 collapses like Close inside the panel.")));
    // This button flips the panel, whereas the close button inside the panel passes false and so
    // just collapses it. Both go through setScanPanelExpanded().
    scanPanelToggleButton.onClick = [this] { setScanPanelExpanded (! scanPanelExpanded); };
    addAndMakeVisible (scanPanelToggleButton);

    // Source and workflow selectors.
    for (auto* b : { &hardwareSourceButton, &pluginSourceButton, &easyWorkflowButton, &expertWorkflowButton })
    {
        // The click does not change the toggle state; the handler decides what is selected and the
        // accent colours show it. Clicking the active button again therefore cannot switch it off
        // and leave a pair with no choice.
        b->setClickingTogglesState (false);
        addAndMakeVisible (b);
    }
    connect (hardwareSourceButton, false, true);
    connect (pluginSourceButton, true, false);
    connect (easyWorkflowButton, false, true);
    connect (expertWorkflowButton, true, false);
    // These four accents are the initial display and must agree with the state the screen opens
    // in. Plugin is marked here because the constructor selects tab index 1.
    setToggleAccentColours (hardwareSourceButton, false);
    setToggleAccentColours (pluginSourceButton, true);
    setSegmentAccentColours (easyWorkflowButton, true);
    setSegmentAccentColours (expertWorkflowButton, false);
    hardwareSourceButton.onClick = [this] { selectSource (true); };
    pluginSourceButton.onClick = [this] { selectSource (false); };
    easyWorkflowButton.onClick = [this] { selectWorkflow (true); };
    expertWorkflowButton.onClick = [this] { selectWorkflow (false); };

    // The scan panel's controls live on the plugin page.
    scanVst3Toggle.setToggleState (true, juce::dontSendNotification);
    scanClapToggle.setToggleState (true, juce::dontSendNotification);
    scanVst2Toggle.setEnabled (false);
    scanVst3Toggle.setTooltip ("Include VST3 bundles when scanning plugin folders.");
    scanAuToggle.setTooltip ("Include Audio Unit (.component) bundles when scanning.");
    scanClapToggle.setTooltip ("Include CLAP plugins when scanning.");
    scanVst2Toggle.setTooltip ("Legacy VST2 scan is disabled in this build.");
    styleLabel (pluginScanHeaderLabel, "Plugin Scan", juce::Colour (0xff1a1a18));
    styleLabel (pluginLoadHeaderLabel, "Plugin Load / Host", juce::Colour (0xff1a1a18));
    styleLabel (scanFormatsLabel, "VST3/CLAP scan.", juce::Colour (0xff2872cc));
    styleLabel (scanPathsLabel, "Scan paths: VST3, CLAP (; separated)");
    placeholder (scanPathsEditor, "Common Files/VST3;.../CLAP;~/.clap;...");
    scanPathsEditor.setMultiLine (true);
    scanPathsEditor.setReturnKeyStartsNewLine (true);
    scanPathsEditor.setScrollbarsShown (true);
    scanPanelCloseButton.setTitle ("Collapse plugin scan panel");
    scanPanelCloseButton.setEdgeIndent (2);
    scanPanelCloseButton.setWantsKeyboardFocus (false);
    scanPanelCloseButton.setTooltip ("Collapse the plugin scan panel (same as the triangle control above).");
    scanPanelCloseButton.onClick = [this] { setScanPanelExpanded (false); };
    // The parent is pluginPage and not this component, so positions are relative to that page and
    // the controls disappear with it when the other tab is in front.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &scanPluginsButton, &retryQuarantinedButton, &scanVst3Toggle, &scanClapToggle, &pluginScanHeaderLabel, &scanPanelCloseButton,
             &scanFormatsLabel, &scanPathsLabel, &scanPathsEditor, &addFolderButton, &useDefaultFoldersButton, &showQuarantineButton,
             &clearQuarantineButton })
        pluginPage.addAndMakeVisible (c);
    // The skip button and the AU and VST2 scan toggles are added without being shown, so adding
    // them to the list above would change what appears on the page.
    pluginPage.addChildComponent (skipScanButton);
    pluginPage.addChildComponent (scanAuToggle);
    pluginPage.addChildComponent (scanVst2Toggle);
    pluginPage.addAndMakeVisible (pluginLoadHeaderLabel);
}

// Builds the controls that decide what is captured and how it is named, followed by release tail,
// loop and fade. Starting values are set before the matching handlers are assigned.
void AutosamplerComponent::buildSamplingControls()
{
    styleLabel (noteSpacingLabel, "Every");
    for (int i = 1; i <= 12; ++i)
        noteSpacingCombo.addItem (juce::String (i), i);
    // The item ID is the spacing in semitones, so 6 means 12 / 6 = 2 notes per octave. From the
    // initial low note 36 the steps are 42, 48 and so on, and the eleventh key lands exactly on
    // the high note 96.
    noteSpacingCombo.setSelectedId (6);
    noteSpacingCombo.setTooltip ("Spacing between captured notes in semitones. 1 = every key; 6 is about two notes per octave; 12 = one "
                                 "note per octave.");
    noteSpacingCombo.onChange = [this] { refreshSummaryRow(); };
    styleLabel (semitonesLabel, "semitones");
    semitonesLabel.setJustificationType (juce::Justification::centredLeft);
    styleLabel (middleCLabel, "Middle C");
    // ID 1 stands for C3 = 60 and ID 2 for C4 = 60, and the two buttons below write the same IDs.
    // MIDI note 36, for example, is C1 under the first and C2 under the second.
    middleCCombo.addItem ("C3 = 60", 1);
    middleCCombo.addItem ("C4 = 60", 2);
    middleCCombo.setSelectedId (1, juce::dontSendNotification);
    middleCCombo.setTooltip ("How MIDI note 60 is labelled in filenames and the keyboard: C3 = 60 (many DAWs) or C4 = 60 (scientific "
                             "pitch notation).");
    middleCCombo.onChange = [this] { refreshMiddleCControls(); };
    styleLabel (middleCButtonsLabel, "Middle C");
    for (auto* b : { &middleCC3Button, &middleCC4Button })
        b->setClickingTogglesState (false);
    connect (middleCC3Button, false, true);
    connect (middleCC4Button, true, false);
    setSegmentAccentColours (middleCC3Button, true);
    setSegmentAccentColours (middleCC4Button, false);
    middleCC3Button.setTooltip ("Treat middle C as C3 (MIDI 60). Matches the C3 = 60 naming option.");
    middleCC4Button.setTooltip ("Treat middle C as C4 (MIDI 60). Matches the C4 = 60 naming option.");
    // The combo holds the choice, and the button writes it silently and refreshes directly. With a
    // notification the combo's own onChange would run the same refresh a second time, later.
    middleCC3Button.onClick = [this] { middleCCombo.setSelectedId (1, juce::dontSendNotification); refreshMiddleCControls(); };
    middleCC4Button.onClick = [this] { middleCCombo.setSelectedId (2, juce::dontSendNotification); refreshMiddleCControls(); };

    styleLabel (sustainLabel, "Sustain");
    sustainSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    sustainSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 22);
    sustainSlider.setRange (0.1, 30.0, 0.1);
    sustainSlider.setValue (4.0);
    sustainSlider.setTooltip ("How long each note is held while autosampling (seconds). Longer sustain captures more of the decay; very "
                              "short values suit percussive sounds.");
    textBoxColours (sustainSlider, juce::Colour (0xff1b1b1d), juce::Colour (0xfff8fafc), juce::Colour (0xff64748b));
    sustainSlider.onValueChange = [this] { refreshSummaryRow(); };
    styleLabel (velocityLabel, "Vel");
    velocitySlider.setSliderStyle (juce::Slider::LinearHorizontal);
    velocitySlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 22);
    // Starts at 1 because a MIDI note-on with velocity 0 counts as a note-off, so it would not
    // sound a note.
    velocitySlider.setRange (1.0, 127.0, 1.0);
    velocitySlider.setValue (110.0);
    velocitySlider.setTooltip (juce::String (juce::CharPointer_UTF8 (
        "MIDI note-on velocity used for autosampling when Velocity Layers is off (1\xe2\x80\x93" "127).")));
    textBoxColours (velocitySlider, juce::Colour (0xff1b1b1d), juce::Colours::white, juce::Colour (0xffcbd5e1));
    velocityLayersToggle.setButtonText ("Velocity Layers");
    velocityLayersToggle.setTooltip (juce::String (juce::CharPointer_UTF8 (
        "When on, autosampling runs the note range once per velocity in the list (comma-separated MIDI values, 1\xe2\x80\x93" "127). "
        "When off, a single velocity from the slider is used.")));
    // Visibility is settled first, since the velocity list appears or goes with this toggle, then
    // the controls are laid out and redrawn. The summary comes last because the number of
    // velocities may have changed.
    velocityLayersToggle.onClick = [this] { applyModeVisibility(); resized(); repaint(); refreshSummaryRow(); };
    styleLabel (velocityListLabel, "Layers");
    velocityListLabel.setTooltip (juce::String (juce::CharPointer_UTF8 (
        "Comma-separated MIDI velocities (1\xe2\x80\x93" "127). Each note in the range is rendered once per value.")));
    placeholder (velocityListEditor, "e.g. 30,60,90,110");
    velocityListEditor.setMultiLine (false);
    // The false suppresses the text change message. The four values mean four passes over the
    // range by the rule in the tooltip, so 11 keys would give 44 notes.
    velocityListEditor.setText ("30,60,90,110", false);
    velocityListEditor.setTooltip ("List velocities to sample (e.g. 30,60,90,110). Autosampling runs the full note range once per value "
                                   "so you capture multiple dynamic layers.");
    velocityListEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xff1b1b1d));
    velocityListEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xfff8f8f9));
    velocityListEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffd1d1d5));
    velocityListEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff2563eb));
    velocityListEditor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffbfdbfe));
    velocityListEditor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff0f172a));
    velocityListEditor.onTextChange = [this] { refreshSummaryRow(); };
    styleLabel (multipleVelocityRoundsLabel, "Multiple velocity rounds", juce::Colour (0xff8a8985));
    styleLabel (randomizeVariationsLabel, "Randomize sample variations", juce::Colour (0xff8a8985));
    // Clicks on the two captions fall through to whatever lies beneath them, so the text does not
    // form a dead area.
    multipleVelocityRoundsLabel.setInterceptsMouseClicks (false, false);
    randomizeVariationsLabel.setInterceptsMouseClicks (false, false);
    styleLabel (nameLabel, "Name");
    placeholder (nameEditor, "Name your sample");
    nameEditor.setMultiLine (false);
    nameEditor.setTooltip ("Base name for rendered files. Note name / MIDI suffix and velocity are appended from the naming options.");
    nameEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xff1a1a18));
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xfff7f6f3));
    nameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xffc8c7c3));
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff2872cc));
    nameEditor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xffbfdbfe));
    nameEditor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xff1a1a18));
    nameEditor.onTextChange = [this] { refreshSummaryRow(); };
    styleLabel (separatorLabel, "Separator");
    separatorCombo.addItem ("Space", 1);
    separatorCombo.addItem ("_", 2);
    separatorCombo.addItem ("-", 3);
    separatorCombo.setSelectedId (1, juce::dontSendNotification);
    separatorCombo.setTooltip ("Character between the base name and the note/MIDI suffix in each filename.");
    styleLabel (suffixLabel, "Suffix");
    suffixCombo.addItem ("Note (C3)", 1);
    suffixCombo.addItem ("MIDI (60)", 2);
    suffixCombo.setSelectedId (1, juce::dontSendNotification);
    suffixCombo.setTooltip ("How the note identifier is written in filenames: note letter (C3) or raw MIDI number (60).");
    for (auto* c : { &separatorCombo, &suffixCombo })
    {
        c->setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xfff8f8f9));
        c->setColour (juce::ComboBox::outlineColourId, juce::Colour (0xffd1d1d5));
        c->setColour (juce::ComboBox::textColourId, juce::Colour (0xff1b1b1d));
        c->setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff1b1b1d));
    }

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &noteSpacingLabel, &noteSpacingCombo, &semitonesLabel, &middleCLabel, &middleCCombo, &middleCButtonsLabel, &middleCC3Button,
             &middleCC4Button, &sustainLabel, &sustainSlider, &velocityLabel, &velocitySlider, &velocityLayersToggle, &velocityListLabel,
             &velocityListEditor, &multipleVelocityRoundsLabel, &randomizeVariationsLabel, &nameLabel, &nameEditor, &separatorLabel,
             &separatorCombo, &suffixLabel, &suffixCombo })
        addAndMakeVisible (c);
    // Has to follow the loop above, which makes every listed control visible. The combo remains in
    // use as the stored choice behind the two middle C buttons.
    middleCCombo.setVisible (false);

    // Release tail, loop and output.
    styleLabel (releaseTailLabel, "Release tail");
    releaseTailLabel.setTooltip ("How audio behaves after the sustain phase when each key is rendered: a short tapered release, or a "
                                 "fast cut to silence.");
    // Unlike the other segment pairs, these two buttons flip their own toggle state on a click,
    // before onClick runs. The handlers below put both states right again.
    shortTailButton.setClickingTogglesState (true);
    trueZeroButton.setClickingTogglesState (true);
    shortTailButton.setToggleState (true, juce::dontSendNotification);
    connect (shortTailButton, false, true);
    connect (trueZeroButton, true, false);
    shortTailButton.setTooltip ("Short release tail: after note-off, fade out over the Fade time below. Use for long or noisy plugin "
                                "tails.");
    trueZeroButton.setTooltip ("True zero: after note-off, trim quickly to silence so files stay short; Fade is disabled in this mode.");
    // Sets both states explicitly so that exactly one stays on. If Short is on and is clicked
    // again, the click has already switched it off, and the first line switches it back on.
    // Without dontSendNotification the changes could trigger the click handlers again and undo the
    // choice.
    shortTailButton.onClick = [this]
    {
        shortTailButton.setToggleState (true, juce::dontSendNotification);
        trueZeroButton.setToggleState (false, juce::dontSendNotification);
        refreshReleaseTailControls();
    };
    trueZeroButton.onClick = [this]
    {
        shortTailButton.setToggleState (false, juce::dontSendNotification);
        trueZeroButton.setToggleState (true, juce::dontSendNotification);
        refreshReleaseTailControls();
    };
    styleLabel (loopDetectionLabel, "Loop detection");
    loopDetectionLabel.setTooltip ("Algorithm used to find loop points after capture when Loop mode is on (Flux / X-ray / Helix). No "
                                   "effect in One Shot mode. Buttons to the right mirror the editor toolbar presets.");
    loopAlgorithmCombo.addItem ("Flux", 1);
    loopAlgorithmCombo.addItem ("X-ray", 2);
    loopAlgorithmCombo.addItem ("Helix", 3);
    // Helix is the initial algorithm. The combo is not shown; it stores the choice as ID 1 to 3,
    // and the three buttons below set it silently and call refreshLoopModeControls() themselves.
    loopAlgorithmCombo.setSelectedId (3, juce::dontSendNotification);
    loopAlgorithmCombo.onChange = [this] { refreshLoopModeControls(); };
    addChildComponent (loopAlgorithmCombo);
    for (auto* b : { &fluxButton, &xrayButton, &helixButton })
        b->setClickingTogglesState (false);
    connect (fluxButton, false, true);
    connect (xrayButton, true, true);
    connect (helixButton, true, false);
    fluxButton.setTooltip ("Flux - best for very steady sounds with little or no modulation (raw saw, sine, pulse-width).");
    xrayButton.setTooltip ("X-ray - best for moderately moving sounds with small timbral changes.");
    helixButton.setTooltip ("Helix - best for complex material. A good first try for most sounds.");
    fluxButton.onClick = [this] { loopAlgorithmCombo.setSelectedId (1, juce::dontSendNotification); refreshLoopModeControls(); };
    xrayButton.onClick = [this] { loopAlgorithmCombo.setSelectedId (2, juce::dontSendNotification); refreshLoopModeControls(); };
    helixButton.onClick = [this] { loopAlgorithmCombo.setSelectedId (3, juce::dontSendNotification); refreshLoopModeControls(); };
    styleLabel (helixBlendLabel, "Helix Blend");
    helixBlendLabel.setTooltip ("When Helix is selected: how the seam-assist window blends from the loop start region into the loop end "
                                "(crossfade shape). Only affects Helix processing, not Flux/X-ray.");
    // The position in this array ties a text to its button, so the entries must stay in preset
    // order and there must be one for each pass of the loop below.
    const char* blendTips[] = {
        "Helix seam blend preset 1: linear crossfade across the assist window.",
        "Helix seam blend preset 2: equal-power curve (often steadier loudness through the fade).",
        "Helix seam blend preset 3: mostly equal-power with a touch of linear (balanced default for many sources).",
        ("Helix seam blend preset 4: advanced phase-aligned morph toward the seam; strong on steady tones, can be finicky on noisy "
         "material.") };
    for (int i = 0; i < 4; ++i)
    {
        auto& b = helixBlendButtons[(size_t) i];
        b.setButtonText (juce::String (i + 1));
        b.setTooltip (blendTips[i]);
        // Captures i by value because the loop variable is gone by the time of the click. Presets
        // are numbered from 1, so the button at index 0 passes 1 and the one at index 3 passes 4.
        b.onClick = [this, i] { setHelixBlendPreset (i + 1); };
        addAndMakeVisible (b);
    }
    for (auto* b : { &loopModeButton, &oneShotButton })
        b->setClickingTogglesState (false);
    connect (loopModeButton, false, true);
    connect (oneShotButton, true, false);
    loopModeButton.setTooltip ("Loop: capture supports seamless repeats; loop detection algorithms apply on the card and in batch tools.");
    oneShotButton.setTooltip ("One shot: one natural decay per key with no loop search (drums, plucks, short hits).");
    // Both buttons go through setLoopMode() with opposite values, so the stored mode changes in
    // one place and clicking the active button simply sets the same mode again.
    loopModeButton.onClick = [this] { setLoopMode (true); };
    oneShotButton.onClick = [this] { setLoopMode (false); };
    styleLabel (fadeLabel, "Fade");
    fadeLabel.setTooltip ("Fade-out length (seconds) after note-off when Short release tail is selected.");
    fadeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    fadeSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 52, 22);
    // Seconds. The lower end is 0.05 and not 0, so the short release mode keeps a small fade even
    // at the slider's minimum.
    fadeSlider.setRange (0.05, 10.0, 0.01);
    fadeSlider.setValue (0.25);
    fadeSlider.setTooltip ("Fade-out duration after note-off in Short release tail mode (up to 10 s). Ignored in True zero mode.");
    textBoxColours (fadeSlider, juce::Colour (0xff1b1b1d), juce::Colours::white, juce::Colour (0xffcbd5e1));
    legacyMidiToggle.setTooltip ("Default (off): offline autosample uses MIDI-1 note-on velocity 0 as note-end and avoids aggressive All "
                                 "Notes/Sound Off between notes for all VST2/VST3/AU/CLAP (policy v1.0).\nLegacy (on): same treatment "
                                 "only for the previous u-he + Dexed allow-list (policy v" + juce::String (0.95, 2) + ").");
    extendedGapToggle.setTooltip ("Adds extra silence between notes during auto-sampling - recommended for streaming plugins or "
                                  "instruments with large sample libraries.");
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &releaseTailLabel, &shortTailButton, &trueZeroButton, &modeLabel, &loopDetectionLabel, &fluxButton, &xrayButton,
             &helixButton, &helixBlendLabel, &loopModeButton, &oneShotButton, &fadeLabel, &fadeSlider, &legacyMidiToggle,
             &extendedGapToggle })
        addAndMakeVisible (c);
}

// Builds the controls around a run: start and calibration buttons, tail detection, status and
// summary text, the note range combos and the round robin row. The range combos are a second view
// of noteRangeSlider.
void AutosamplerComponent::buildRunControls()
{
    // The component ID marks this button for the screen's look and feel class, which defines the
    // constant. Without it the button could not be told apart from the others by ID.
    startButton.setComponentID (CorvantaAutoLookAndFeel::primaryCallToActionId);
    setButtonColours (startButton, juce::Colour (0xff2872cc), juce::Colours::white);
    startButton.setTooltip ("Renders the current note range with your settings. Click again while running to stop.");
    startButton.onClick = [this] { onStartClicked(); };
    setCalibrateButtonTextForSource (calibrateButton, false);
    setButtonColours (noiseFloorButton, juce::Colour (0xfff7f6f3), juce::Colour (0xff1a1a18));
    noiseFloorButton.setTooltip ("Hardware only: with silence at the input (do not play keys), captures ~2.5 s of idle noise. Corvanta "
                                 "uses this profile so True-zero autosampling can finish the tail when only residual analog noise "
                                 "remains (instead of waiting for absolute digital silence). Tail end timing uses an automatic default.");
    styleLabel (tailLabel, "Tail");
    tailLabel.setJustificationType (juce::Justification::centredRight);
    tailStrictnessSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    tailStrictnessSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    tailStrictnessSlider.setRange (0.0, 1.0, 0.01);
    tailStrictnessSlider.setValue (0.5, juce::dontSendNotification);
    tailStrictnessSlider.setTooltip ("Tail detection strictness after a noise-floor measurement: left = looser thresholds (faster on "
                                     "noisy analog gear), right = tighter (closer to the measured floor).");
    // Copies the position into the member whenever the slider moves. The 0.5 above is set silently
    // and before this handler exists, so it does not reach tailStrictness; the member's own
    // starting value has to agree with it.
    tailStrictnessSlider.onValueChange = [this] { tailStrictness = (float) tailStrictnessSlider.getValue(); };
    styleLabel (inputGainLabel, "Input gain: 0.0 dB (x1.00)");
    styleLabel (rangeStartLabel, "Start");
    styleLabel (rangeEndLabel, "End");
    pathStatusLabel.setJustificationType (juce::Justification::centredLeft);
    pathStatusLabel.setBorderSize (juce::BorderSize<int> (0, 18, 0, 8));
    pathStatusLabel.setInterceptsMouseClicks (false, false);
    styleLabel (statusLabel, {});
    statusLabel.setBorderSize ({ 0, 1, 0, 1 }); // the text where the screen's labels have theirs
    styleLabel (summaryLabel, {});
    // IDs start at 1 because JUCE reserves 0 for "nothing selected". Code reading these combos has
    // to subtract 1 to get the semitone, and likewise for the octave combos below, where ID 1 is
    // octave 0.
    for (auto* c : { &startNoteCombo, &endNoteCombo })
        for (int i = 0; i < 12; ++i)
            c->addItem (noteNames[i], i + 1);
    for (auto* c : { &startOctaveCombo, &endOctaveCombo })
        for (int i = 0; i <= 8; ++i)
            c->addItem (juce::String (i), i + 1);
    // The IDs select C in octave 1 and C in octave 6. With C3 = 60 that is 60 - 24 = 36 and 60 +
    // 36 = 96, the values the constructor gives the range slider.
    startNoteCombo.setSelectedId (1, juce::dontSendNotification);
    startOctaveCombo.setSelectedId (2, juce::dontSendNotification);
    endNoteCombo.setSelectedId (1, juce::dontSendNotification);
    endOctaveCombo.setSelectedId (7, juce::dontSendNotification);
    // All four combos share one handler, assigned after the initial selections. A change in any of
    // them concerns the whole range, since a note is made of a name and an octave.
    for (auto* c : { &startNoteCombo, &startOctaveCombo, &endNoteCombo, &endOctaveCombo })
        c->onChange = [this] { onRangeComboChanged(); };

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &pathStatusLabel, &statusLabel, &startButton, &calibrateButton, &noiseFloorButton, &tailStrictnessSlider, &tailLabel,
             &inputGainLabel, &summaryLabel, &rangeStartLabel, &rangeEndLabel, &startNoteCombo, &startOctaveCombo, &endNoteCombo,
             &endOctaveCombo, &progressBar })
        addAndMakeVisible (c);

    // Round Robin row.
    roundRobinToggle.setTooltip ("Round robin: vary up to three parameters (plugin MIDI CCs or learned controls) across separate render "
                                 "passes so each key yields multiple timbral variants. Use the setup button beside this row to map "
                                 "slots.");
    setButtonColours (roundRobinSetupButton, juce::Colour (0xfff7f6f3), juce::Colour (0xff1a1a18));
    zoneSmoothingToggle.setTooltip ("Offline: reduce audible jumps between multisample zones with subtle per-zone corrections "
                                    "(planned).");
    addAndMakeVisible (roundRobinToggle);
    // Added hidden, unlike the toggle beside it, so it takes other code to bring the setup button
    // into view.
    addChildComponent (roundRobinSetupButton);
    addAndMakeVisible (zoneSmoothingToggle);
    refreshRoundRobinToggle();
}

// The work is postponed because JUCE calls this on the parent before it passes the change on to
// the children. A layout done right here would run while the children still have their old look.
void AutosamplerComponent::lookAndFeelChanged() { restyleAsync(); }

// Queues visibility, layout and repaint, in that order, for the message thread. Each call posts
// its own message, so several calls in a row simply repeat the same steps.
void AutosamplerComponent::restyleAsync()
{
    // The message may arrive after the screen has been deleted. The SafePointer then reads as null
    // and the callback does nothing, where a captured this would point to freed memory.
    juce::Component::SafePointer<AutosamplerComponent> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        if (safe != nullptr)
        {
            safe->applyModeVisibility();
            safe->resized();
            safe->repaint();
        }
    });
}

void AutosamplerComponent::setUiScale (float scale)
{
    uiScale = juce::jlimit (1.0f, 1.25f, scale);
    // Stored in the look and feel before sendLookAndFeelChange() below, so that components
    // reacting to that call find the new scale.
    screenLookAndFeel.uiScale = uiScale;
    titleLabel.setFont (juce::Font (13.0f * uiScale, juce::Font::bold));
    multipleVelocityRoundsLabel.setFont (juce::Font (12.0f * uiScale, juce::Font::italic));
    randomizeVariationsLabel.setFont (juce::Font (12.0f * uiScale, juce::Font::italic));
    loopDetectionLabel.setFont (juce::Font (12.0f * uiScale));
    roundRobinPopupContent.applyUiScale (uiScale);
    // Reaches lookAndFeelChanged() and thereby queues a restyle for later. The direct resized()
    // and repaint() after it apply the new scale at once instead of waiting for that message.
    sendLookAndFeelChange();
    resized();
    repaint();
}

// Connects the monitor slider to a gain value owned elsewhere. The pointer is kept without
// ownership, so the atomic must live until it is replaced or this method is called with null,
// which disconnects the slider.
void AutosamplerComponent::setHardwareLivePreviewGainSource (std::atomic<float>* source)
{
    hardwareLivePreviewGainSource = source;
    if (realtime != nullptr)
    {
        realtime->hardwarePreviewGainSource = source;
        // Hands over the stored editor gain source in the same step, so the real-time side gets
        // both pointers from one call.
        realtime->editorPreviewGainSource = previewGainSource;
    }
    // Moves the slider to the gain already in the source, converted back to a slider position. It
    // is silent because a notification would run onMonitorVolumeChanged() and write the converted
    // value back into the source.
    if (source != nullptr)
        monitorVolumeSlider.setValue (monitorSliderValueForGain (source->load()), juce::dontSendNotification);
}

// Converts the slider position to a gain, the opposite direction to the conversion in
// setHardwareLivePreviewGainSource(). The gain is an atomic, so another thread can read it while
// the slider moves. With no source connected the slider still moves but nothing is stored.
void AutosamplerComponent::onMonitorVolumeChanged()
{
    if (hardwareLivePreviewGainSource != nullptr)
        hardwareLivePreviewGainSource->store (monitorGainForSliderValue (monitorVolumeSlider.getValue()));
}
