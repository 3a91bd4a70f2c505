// Window tests of the Autosampler screen: construction state, visibility by source and workflow,
// layout figures, look, busy lock, Start throttle and snapshots.

#include "ScreenTestSupport.h"
#include "autosampler/screen/HardwareStrip.h"

#include <gtest/gtest.h>

namespace
{
using screentest::controlNames;
using screentest::pump;

using screentest::click;

// Holds a screen with its own user folders and changes its mode the way a user does, through the
// buttons. Size and scale are set on construction; workflow and source stay at the component's
// defaults until a test changes them.
struct Screen
{
    // The scale is set first so that the layout run by setBounds uses it, and the pump finishes
    // posted work before the test looks at anything.
    Screen (int w, int h, float scale = 1.0f)
    {
        screen.setUiScale (scale);
        screen.setBounds (0, 0, w, h);
        pump();
    }
    // triggerClick posts the click instead of running it, so the pump is what makes the switch
    // happen. A disabled button ignores the click, which is why a source change has no effect
    // while a job runs.
    void setSource (bool hardware)
    {
        (hardware ? screen.hardwareSourceButton : screen.pluginSourceButton).triggerClick();
        pump();
    }
    // These two buttons are hidden on the screen, but a posted click needs an enabled button, not
    // a visible one.
    void setEasy (bool easy)
    {
        (easy ? screen.easyWorkflowButton : screen.expertWorkflowButton).triggerClick();
        pump();
    }
    // Member order matters here: the folders are built before the screen and outlive it.
    screentest::HermeticUserFolders folders;
    AutosamplerComponent screen;
};

// Yields names such as "autosampler-easy-plugin-1280x800", with "-125" added at the larger scale.
// The prefix keeps these files apart from other pictures of the same state.
juce::String stateName (bool easy, bool hardware, int w, int h, float scale)
{
    return juce::String ("autosampler-") + (easy ? "easy" : "expert") + "-" + (hardware ? "hardware" : "plugin") + "-"
           + juce::String (w) + "x" + juce::String (h) + (scale > 1.0f ? "-125" : "");
}
} // namespace

// Reads the members of a freshly built screen, without a single click, so it pins the defaults
// that the other tests start from.
TEST (AutosamplerScreen, ConstructionStateMatchesTheControlTable)
{
    Screen s (1280, 800);
    auto& a = s.screen;
    EXPECT_FALSE (a.hardwareSource);
    EXPECT_TRUE (a.easyWorkflow);
    EXPECT_TRUE (a.scanPanelExpanded) << "nothing scanned yet opens the scan panel";
    // Tab indices count from zero, so 1 is the second name in the list, the plugin tab.
    EXPECT_EQ (a.sourceTabs.getCurrentTabIndex(), 1);
    EXPECT_EQ (a.sourceTabs.getTabNames(), juce::StringArray ({ "Hardware", "Plugin (VST/AU/CLAP)" }));
    EXPECT_TRUE (a.filterVst3Toggle.getToggleState());
    EXPECT_TRUE (a.filterClapToggle.getToggleState());
    EXPECT_FALSE (a.filterAuToggle.isVisible());
    EXPECT_FALSE (a.filterVst2Toggle.isVisible());
    EXPECT_FALSE (a.showPluginUiButton.isEnabled());
    EXPECT_FALSE (a.showLayer2UiButton.isEnabled());
    // The two are tested together: it is enough that one of them is disabled.
    EXPECT_FALSE (a.quarantineSelectedButton.isEnabled() && a.loadPluginButton.isEnabled());
    EXPECT_EQ (a.pluginChooser.getTextWhenNothingSelected(), "Choose Plugin");
    EXPECT_EQ (a.quarantineSelectedButton.getButtonText(), "Hide Plugins");
    // With C3 = 60 the range reads c1 to c6: 36 is two octaves below 60 and 96 is three above. The
    // four pickers below have to show the same two notes.
    EXPECT_EQ (a.noteRangeSlider.getMinValue(), 36.0);
    EXPECT_EQ (a.noteRangeSlider.getMaxValue(), 96.0);
    EXPECT_EQ (a.startNoteCombo.getText(), "c");
    EXPECT_EQ (a.startOctaveCombo.getText(), "1");
    EXPECT_EQ (a.endNoteCombo.getText(), "c");
    EXPECT_EQ (a.endOctaveCombo.getText(), "6");
    EXPECT_EQ (a.sustainSlider.getValue(), 4.0);
    EXPECT_EQ (a.velocitySlider.getValue(), 110.0);
    EXPECT_EQ (a.fadeSlider.getValue(), 0.25);
    // The item id is the spacing itself, so id 6 means every sixth semitone.
    EXPECT_EQ (a.noteSpacingCombo.getSelectedId(), 6);
    EXPECT_TRUE (a.shortTailButton.getToggleState());
    EXPECT_TRUE (a.loopMode);
    // Id 3 is Helix, the algorithm the status line names by default.
    EXPECT_EQ (a.loopAlgorithmCombo.getSelectedId(), 3);
    EXPECT_EQ (a.helixBlendPreset, 3);
    EXPECT_EQ (a.velocityListEditor.getText(), "30,60,90,110");
    EXPECT_FALSE (a.velocityListEditor.isVisible());
    EXPECT_EQ (a.velocityLayersToggle.getButtonText(), "Velocity Layers");
    EXPECT_EQ (a.calibrateButton.getButtonText(), "Calibrate v127");
    EXPECT_EQ (a.startButton.getComponentID(), "CorvantaPrimaryAutosampleCTA");
    EXPECT_DOUBLE_EQ (a.monitorVolumeSlider.getValue(), 0.7);
    EXPECT_EQ (a.midiChannelCombo.getNumItems(), 16);
    EXPECT_EQ (a.inputGainLabel.getText(), "Input gain: 0.0 dB (x1.00)");
    EXPECT_TRUE (a.legacyMidiToggle.getTooltip().contains ("\nLegacy (on)"));
    EXPECT_TRUE (a.legacyMidiToggle.getTooltip().endsWith ("(policy v0.95)."));
    // The casts turn both sides into pointers to the base class, so the comparison is one of
    // identity: the screen uses the very object it owns.
    EXPECT_EQ (&a.getLookAndFeel(), static_cast<juce::LookAndFeel*> (&a.screenLookAndFeel));
    EXPECT_EQ (&a.noteRangeSlider.getLookAndFeel(), static_cast<juce::LookAndFeel*> (&a.rangeSliderLookAndFeel));
    // The scan panel's own controls live on the plugin page.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &a.scanPluginsButton, &a.retryQuarantinedButton, &a.skipScanButton,
                                                                         &a.scanVst3Toggle, &a.scanPathsEditor, &a.addFolderButton })
        EXPECT_EQ (c->getParentComponent(), &a.pluginPage);
}

// Walks through the four combinations of workflow and source at one size, reached by clicks, and
// compares groups of controls with a rule for each group. Unlike a dump by name, this also checks
// bounds against the window and the keyboard.
TEST (AutosamplerScreen, VisibilityBySourceAndWorkflow)
{
    struct Case { bool easy, hardware; };
    for (auto c : { Case { true, false }, Case { false, false }, Case { true, true }, Case { false, true } })
    {
        // Each case starts from a new screen, so its result does not depend on the order of the
        // cases.
        Screen s (1280, 800);
        s.setEasy (c.easy);
        s.setSource (c.hardware);
        auto& a = s.screen;
        const bool plugin = ! c.hardware, expert = ! c.easy;
        SCOPED_TRACE (stateName (c.easy, c.hardware, 1280, 800, 1.0f).toStdString());
        for (juce::Component* x : std::initializer_list<juce::Component*> { &a.pluginChooser, &a.pluginChooserButton, &a.loadPluginButton,
                                                                             &a.showPluginUiButton, &a.scanPanelToggleButton })
            EXPECT_EQ (x->isVisible(), plugin);
        for (juce::Component* x : std::initializer_list<juce::Component*> { &a.quarantineSelectedButton, &a.filterVst3Toggle,
                                                                             &a.filterClapToggle, &a.showQuarantineButton,
                                                                             &a.clearQuarantineButton, &a.retryQuarantinedButton })
            EXPECT_EQ (x->isVisible(), plugin && expert);
        for (juce::Component* x : std::initializer_list<juce::Component*> { &a.midiOutCombo, &a.audioInputCombo, &a.midiChannelCombo,
                                                                             &a.monitorToggle, &a.monoToggle, &a.refreshDevicesButton,
                                                                             &a.monitorLabel, &a.monitorVolumeSlider,
                                                                             &a.testMidiAudioButton })
            EXPECT_EQ (x->isVisible(), c.hardware);
        // Calibration is hidden in just one of the four states, Easy with the plugin source.
        EXPECT_EQ (a.calibrateButton.isVisible(), expert || c.hardware);
        EXPECT_EQ (a.inputGainLabel.isVisible(), expert || c.hardware);
        EXPECT_EQ (a.noiseFloorButton.isVisible(), c.hardware);
        EXPECT_EQ (a.secondLayerToggle.isVisible(), expert && plugin);
        EXPECT_EQ (a.extendedGapToggle.isVisible(), expert && plugin);
        // The tabs need two conditions: the plugin source and an open scan panel. The panel is
        // open here because nothing has been scanned.
        EXPECT_EQ (a.sourceTabs.isVisible(), plugin && a.scanPanelExpanded);
        for (juce::Component* x : std::initializer_list<juce::Component*> { &a.velocityLayersToggle, &a.shortTailButton, &a.trueZeroButton,
                                                                             &a.fadeSlider, &a.fluxButton, &a.xrayButton, &a.helixButton,
                                                                             &a.zoneSmoothingToggle })
            EXPECT_EQ (x->isVisible(), expert);
        // Hidden in every state.
        for (juce::Component* x : std::initializer_list<juce::Component*> {
                 &a.filterVst2Toggle, &a.scanAuToggle, &a.scanVst2Toggle, &a.clapUiHalfScaleToggle, &a.minimalAuToggle, &a.legacyMidiToggle,
                 &a.tailStrictnessSlider, &a.helixBlendLabel, &a.separatorCombo, &a.suffixCombo, &a.middleCCombo, &a.startNoteCombo,
                 &a.startOctaveCombo, &a.endNoteCombo, &a.endOctaveCombo, &a.backToEditorButton, &a.easyWorkflowButton })
            EXPECT_FALSE (x->isVisible());
        // A shown control never lies outside the screen, and never overlaps the keyboard.
        for (auto* child : a.getChildren())
            if (child->isVisible() && ! child->getBounds().isEmpty())
            {
                EXPECT_TRUE (a.getLocalBounds().contains (child->getBounds())) << child->getName();
                // The keyboard is among the children and would intersect itself, so it is left out
                // of the overlap check.
                if (child != &a.keyboard)
                    EXPECT_FALSE (child->getBounds().intersects (a.keyboard.getBounds())) << screentest::describe (*child);
            }
        // The route name depends on the source alone; the workflow makes no difference.
        EXPECT_EQ (a.getMidiRouteTargetName(), c.hardware ? "Autosampler Hardware" : "Autosampler Plugin");
    }
}

// Writes a picture and a JSON dump for each of the sixteen states, then checks a few pixels, so a
// screen that fails to paint is caught without comparing whole images.
TEST (AutosamplerScreen, SnapshotsAndControlDumpsForEveryState)
{
    struct Size { int w, h; float scale; };
    for (auto size : { Size { 1280, 800, 1.0f }, Size { 1000, 620, 1.0f }, Size { 1280, 800, 1.25f }, Size { 1000, 620, 1.25f } })
        for (bool easy : { true, false })
            for (bool hardware : { false, true })
            {
                Screen s (size.w, size.h, size.scale);
                s.setEasy (easy);
                s.setSource (hardware);
                const auto name = stateName (easy, hardware, size.w, size.h, size.scale);
                auto image = screentest::snapshot (s.screen, name);
                const auto json = juce::JSON::toString (screentest::dumpChildren (s.screen, controlNames (s.screen)));
                // The dump takes the state's name with ".json", which makes it easy to find the
                // control values that belong to a picture.
                screentest::snapshotFolder().getChildFile (name + ".json").replaceWithText (json);
                // The page colour fills the corner; the Start button is drawn orange.
                EXPECT_EQ (image.getPixelAt (2, 2).getARGB(), 0xffe9e8e4u) << name;
                const auto start = s.screen.startButton.getBounds().getCentre();
                // Probes about 6 px inside the button's left edge at mid height, away from the
                // centred text, whose pixels would not have the button's colour.
                const auto px = image.getPixelAt (start.x - s.screen.startButton.getWidth() / 2 + 6, start.y);
                // Orange is tested by range, red above 200 and blue below 60, which allows for
                // shading across the button.
                EXPECT_GT (px.getRed(), 200) << name;
                EXPECT_LT (px.getBlue(), 60) << name;
                // The least keyboard height depends on the workflow: 86 px in Easy and 56 px in
                // Expert, in the low window and at the larger scale as well.
                EXPECT_GE (s.screen.keyboard.getHeight(), easy ? 86 : 56) << name;
            }
}

// Asks for a scale below and one above the allowed range and expects the limits 1.0 and 1.25, then
// checks that fonts and label widths follow.
TEST (AutosamplerScreen, ScaleClampsAndScalesTheLayout)
{
    Screen s (1280, 800);
    s.screen.setUiScale (0.75f);
    EXPECT_EQ (s.screen.uiScale, 1.0f);
    // The look and feel keeps a scale of its own, which has to change together with the screen's
    // or drawing and layout would disagree.
    EXPECT_EQ (s.screen.screenLookAndFeel.uiScale, 1.0f);
    s.screen.setUiScale (1.5f);
    EXPECT_EQ (s.screen.uiScale, 1.25f);
    // Font heights keep their fraction: 13 x 1.25 = 16.25 and 12 x 1.25 = 15. Lengths in the
    // layout are rounded to whole pixels instead.
    EXPECT_FLOAT_EQ (s.screen.titleLabel.getFont().getHeight(), 16.25f);
    EXPECT_FLOAT_EQ (s.screen.multipleVelocityRoundsLabel.getFont().getHeight(), 15.0f);
    // Expert at 1.25: S(44) = 55 for the Name label, S(74) = 92 for "semitones" (halves go to even).
    s.setEasy (false);
    EXPECT_EQ (s.screen.nameLabel.getWidth(), 55);
    EXPECT_EQ (s.screen.semitonesLabel.getWidth(), 92);
    // 50 x 1.25 = 62.5, which rounds down to the even 62.
    EXPECT_EQ (s.screen.sustainLabel.getWidth(), 62);
}

// Follows one Expert screen through several layouts. The steps build on each other, since the
// panel, the Second Layer toggle and the size stay as the step before left them.
TEST (AutosamplerScreen, ExpertLayoutFiguresAndShortWindows)
{
    Screen s (1280, 800);
    s.setEasy (false);
    auto& a = s.screen;
    // Source card: hdr 20 + r16 16 + 84 + 56 for the plugin source.
    EXPECT_EQ (a.sourceCardBounds, juce::Rectangle<int> (8, 5, 1264, 176));
    // With the panel closed the bottom area sits at its plain place, 800 - 228 = 572. The panel is
    // opened again afterwards because its bounds are checked next.
    a.setScanPanelExpanded (false);
    EXPECT_EQ (a.bottomAreaBounds.getY(), 800 - 228);
    a.setScanPanelExpanded (true);
    EXPECT_EQ (a.startButton.getWidth(), 188);
    // The Source card ends at 5 + 176 = 181 and the panel starts at 186, so 5 px lie between them.
    // Its height is 16 + 159 = 175 and it is as wide as the card.
    EXPECT_EQ (a.scanPanelBounds, juce::Rectangle<int> (8, 176 + 10, 1264, 16 + 159));
    // Second Layer adds 37 px and narrows the layer-1 chooser for the Layer 1 label.
    const int chooserBefore = a.pluginChooser.getWidth();
    // The toggle is disabled without a layer 1 plugin, so its state is set directly. No
    // notification goes out, hence the explicit call to resized.
    a.secondLayerToggle.setToggleState (true, juce::dontSendNotification);
    a.resized();
    // The extra row takes the card from 176 to 213 px.
    EXPECT_EQ (a.sourceCardBounds.getHeight(), 176 + 37);
    EXPECT_EQ (a.layer1Label.getWidth(), 48);
    EXPECT_LE (a.pluginChooser.getWidth(), chooserBefore);
    // Both choosers keep one width, so the two layer rows line up.
    EXPECT_EQ (a.layer2Chooser.getWidth(), a.pluginChooser.getWidth());
    EXPECT_FALSE (a.layer2RowBounds.isEmpty());

    // A very short window pushes the plan down: the Sampling strip stays below the Source card.
    a.setSize (1000, 420);
    // The second layer is still on here. If the card keeps its 213 px, the strip's card may start
    // no higher than 213 + 14 + 4 = 231, even though the window is just 420 px high.
    EXPECT_GE (a.samplingCardBounds.getY() - 4, a.sourceCardBounds.getHeight() + 14);
    EXPECT_GE (a.keyboard.getHeight(), 56);

    // A narrow window splits the Hide Plugins / scan toggle pair.
    a.secondLayerToggle.setToggleState (false, juce::dontSendNotification);
    // The toggle was switched off without a notification, but no call to resized is needed this
    // time, as the new size triggers the layout itself.
    a.setSize (800, 800);
    EXPECT_LT (a.quarantineSelectedButton.getWidth(), 168);
    // The card's inner area is inset by 12 px at the sides. With the 8 px margins seen above, the
    // card ends at 792 in this window and the button at 780.
    EXPECT_EQ (a.quarantineSelectedButton.getRight() + 0, a.sourceCardBounds.reduced (12, 4).getRight());
}

// Tests the row functions on loose controls that belong to no window. They work from a width or a
// rectangle and set bounds, so no screen has to be built.
TEST (AutosamplerScreen, HardwareRowFigures)
{
    juce::Label label;
    label.setText ("Monitor", juce::dontSendNotification);
    struct Case { int width, left, right; };
    // At 600 px the two parts and the 8 px gap fill the row: 420 + 8 + 172. At 300 px the figures
    // add up to more than the width, because the right part does not go below a least size here;
    // the row layout further down then gives it what is left.
    for (auto c : { Case { 600, 420, 172 }, Case { 300, 160, 168 } })
    {
        int left = 0, right = 0;
        // The results come back through the last two arguments, which are set to zero before the
        // call so that a missing write would show.
        computeHardwareRowSplit (c.width, label, left, right);
        EXPECT_EQ (left, c.left) << c.width;
        EXPECT_EQ (right, c.right) << c.width;
    }
    // A label whose text is about 100 px wide: the monitor group asks for text + 178.
    juce::Label wide;
    wide.setFont (juce::Font (12.0f));
    wide.setText ("Monitor level and more", juce::dontSendNotification);
    // The text width is measured rather than written down, since fonts differ between machines.
    // For a text of 100 px the right part is 278 and the left 1000 - 278 - 8 = 714. From 162 px on
    // the upper limit of 340 applies.
    const int t = (int) std::ceil (wide.getFont().getStringWidthFloat (wide.getText()));
    int left = 0, right = 0;
    computeHardwareRowSplit (1000, wide, left, right);
    EXPECT_EQ (right, juce::jlimit (176, 340, t + 178));
    EXPECT_EQ (left, 1000 - right - 8);

    // The 300 px control row: buttons use 160, the monitor group the remaining 132.
    juce::ComboBox channel;
    juce::ToggleButton monitor, mono;
    juce::TextButton refresh, test;
    juce::Slider slider;
    layoutHardwareControlRow ({ 0, 0, 300, 32 }, channel, monitor, mono, refresh, test, label, slider);
    // The label starts after the 160 px of buttons and the 8 px gap. The 132 px that remain of 300
    // are shared by the label, another 8 px gap and the slider.
    EXPECT_EQ (label.getX(), 168);
    EXPECT_EQ (label.getWidth() + 8 + slider.getWidth(), 132);

    juce::ComboBox out, in;
    struct DeviceCase { int width, midi, audio; };
    // At 800 px the 792 px without the gap are split one to two, 264 and 528. At 200 px a third
    // would be 64, so the MIDI box is raised to 100 and the audio box takes the remaining 92.
    for (auto c : { DeviceCase { 800, 264, 528 }, DeviceCase { 200, 100, 92 } })
    {
        layoutHardwareDeviceRow ({ 0, 0, c.width, 32 }, out, in);
        EXPECT_EQ (out.getWidth(), c.midi) << c.width;
        EXPECT_EQ (in.getWidth(), c.audio) << c.width;
        // The audio box starts 8 px after the MIDI box, so the three figures of a case add up to
        // the row width.
        EXPECT_EQ (in.getX(), c.midi + 8) << c.width;
    }
}

// Clicks through mode, algorithm and tail and checks which controls are disabled, dimmed or
// highlighted; then tests how the note pickers and the range slider translate into each other. One
// screen is used throughout, so each step starts from the state before it.
TEST (AutosamplerScreen, ControlStateOfModeTailAndNotePickers)
{
    Screen s (1280, 800);
    s.setEasy (false);
    auto& a = s.screen;
    click (a.oneShotButton);
    EXPECT_FALSE (a.loopMode);
    EXPECT_FALSE (a.helixButton.isEnabled());
    EXPECT_EQ (a.helixButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xffe8e8ec)) << "none highlighted";
    EXPECT_EQ (a.loopAlgorithmCombo.getSelectedId(), 3) << "One Shot keeps the algorithm";
    click (a.loopModeButton);
    // Back in Loop the Helix button is highlighted again, because the chosen id had stayed at 3
    // during One Shot.
    EXPECT_EQ (a.helixButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff3a7bd5));
    click (a.fluxButton);
    // The blend buttons belong to Helix, so choosing Flux disables them and dims their label.
    EXPECT_FALSE (a.helixBlendButtons[0].isEnabled());
    EXPECT_NEAR (a.helixBlendLabel.getAlpha(), 0.55f, 0.005f);

    click (a.trueZeroButton);
    EXPECT_FALSE (a.fadeSlider.isEnabled());
    // A tolerance is needed because a component keeps its alpha in steps of 1/255: 0.55 is stored
    // as 140/255, about 0.549.
    EXPECT_NEAR (a.fadeSlider.getAlpha(), 0.55f, 0.005f);
    EXPECT_NEAR (a.fadeLabel.getAlpha(), 0.55f, 0.005f);
    click (a.shortTailButton);
    EXPECT_TRUE (a.fadeSlider.isEnabled());

    // nameId counts the pitch class from 1 and octaveId the octave from 0, so id 4 is octave 3.
    // The pickers stop at octaves 0 and 8. Note 20 with C3 = 60 would be octave -1, is shown as
    // octave 0 and reads back as 2 x 12 + 8 = 32. Note 121 with C4 = 60 would be octave 9, is
    // shown as 8 and reads back as 9 x 12 + 1 = 109.
    struct NoteCase { int note; int middleC; int nameId; int octaveId; int back; };
    for (auto c : { NoteCase { 60, 1, 1, 4, 60 }, NoteCase { 60, 2, 1, 5, 60 }, NoteCase { 20, 1, 9, 1, 32 }, NoteCase { 127, 1, 8, 9, 127 },
                    NoteCase { 121, 2, 2, 9, 109 } })
    {
        // Naming and slider are both set without notifications, so it is the explicit sync below
        // that fills the pickers.
        a.middleCCombo.setSelectedId (c.middleC, juce::dontSendNotification);
        a.noteRangeSlider.setMinAndMaxValues (c.note, 127, juce::dontSendNotification);
        a.syncNoteRangeCombosFromSlider();
        EXPECT_EQ (a.startNoteCombo.getSelectedId(), c.nameId) << c.note;
        EXPECT_EQ (a.startOctaveCombo.getSelectedId(), c.octaveId) << c.note;
        EXPECT_EQ (a.noteFromRangeCombos (a.startNoteCombo, a.startOctaveCombo), c.back) << c.note;
    }

    // Switching the naming re-labels the pickers from the unchanged slider.
    a.middleCCombo.setSelectedId (1, juce::dontSendNotification);
    a.noteRangeSlider.setMinAndMaxValues (60, 72, juce::dontSendNotification);
    click (a.middleCC4Button);
    // The start note is still 60; under C4 = 60 it is called c4 rather than c3.
    EXPECT_EQ (a.startOctaveCombo.getText(), "4");
    EXPECT_EQ (a.noteRangeSlider.getMinValue(), 60.0);

    // The pickers drive the slider; an end below the start follows the start.
    click (a.middleCC3Button);
    a.startNoteCombo.setSelectedId (1, juce::dontSendNotification);
    a.startOctaveCombo.setSelectedId (5, juce::dontSendNotification); // c4 = 72
    // The two start pickers are changed silently and this last one notifies, so the screen reads
    // all of them in one go. The end becomes c1 = 36, which lies below the start of 72 and is
    // raised to it.
    a.endOctaveCombo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (a.noteRangeSlider.getMinValue(), 72.0);
    EXPECT_EQ (a.noteRangeSlider.getMaxValue(), 72.0);

    // Without a layer-1 plugin the Second Layer toggle is disabled and asks for one.
    EXPECT_FALSE (a.secondLayerToggle.isEnabled());
    EXPECT_TRUE (a.secondLayerToggle.getTooltip().startsWith ("Load a plugin in layer 1 first."));
}

// Puts a plugin description into the catalogue by hand and follows the selection from the chooser
// to the load button, first at rest and then during a scan.
TEST (AutosamplerScreen, ChooserSelectionDrivesTheLoadButtons)
{
    Screen s (1280, 800);
    s.setEasy (false);
    auto& a = s.screen;
    juce::PluginDescription synth;
    synth.name = "CorvantaTestSynth";
    synth.manufacturerName = "Corvanta";
    synth.pluginFormatName = "VST3";
    // The path is a label for the entry; no such file is created, and the chooser lists the plugin
    // all the same.
    synth.fileOrIdentifier = "/tmp/CorvantaTestSynth.vst3";
    synth.isInstrument = true;
    // Adding to the list does not fill the chooser by itself here, so the refresh on the next line
    // is called to rebuild its items.
    a.pluginCatalogue->knownPluginList.addType (synth);
    a.refreshPluginChooser();
    // Two items: "No Plugin" with id 1, then the added plugin with id 2. getItemText counts from
    // zero, so index 1 is the plugin. The assertion guards that index.
    ASSERT_EQ (a.pluginChooser.getNumItems(), 2);
    EXPECT_EQ (a.pluginChooser.getItemText (1), "CorvantaTestSynth (VST3)");
    juce::PluginDescription chosen;
    // With no item chosen there is no description to hand out, and the call reports that by
    // returning false.
    EXPECT_FALSE (a.getSelectedPluginDescription (chosen));
    a.pluginChooser.setSelectedId (1, juce::sendNotificationSync); // "No Plugin"
    EXPECT_FALSE (a.loadPluginButton.isEnabled());
    a.pluginChooser.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (a.loadPluginButton.isEnabled());
    EXPECT_TRUE (a.getSelectedPluginDescription (chosen));
    EXPECT_EQ (chosen.name, "CorvantaTestSynth");
    // During a scan the load and hide buttons wait.
    a.sandboxScanInProgress = true;
    // The scan flag was set directly, so enablement has to be worked out again by hand.
    a.refreshControlEnablement();
    EXPECT_FALSE (a.loadPluginButton.isEnabled());
    EXPECT_FALSE (a.quarantineSelectedButton.isEnabled());
    // The hold gives back the chooser while the scan still runs, but not the button that would
    // start another scan.
    a.setEasyTourScanHold (true);
    EXPECT_TRUE (a.pluginChooser.isEnabled());
    EXPECT_FALSE (a.scanPluginsButton.isEnabled());
}

// Runs the Start button through start, stop and restart with a clock and a job that the test
// controls, so the time limits can be checked to the millisecond without waiting.
TEST (AutosamplerScreen, BusyLockDuringAJobAndStartThrottle)
{
    Screen s (1280, 800);
    s.setEasy (false);
    auto& a = s.screen;
    juce::int64 now = 10000;
    int starts = 0, stops = 0;
    // The clock stands still unless the test moves it, so several clicks can fall on the same
    // instant.
    a.clockMs = [&now] { return now; };
    // Returning true tells the screen that the job began. Both hooks just count, so a click that
    // is ignored shows as an unchanged number.
    a.startJobHook = [&starts] { ++starts; return true; };
    a.stopJobHook = [&stops] { ++stops; };
    bool startedCallback = false;
    a.onAutosamplingStarted = [&startedCallback] { startedCallback = true; };

    click (a.startButton);
    EXPECT_EQ (starts, 1);
    EXPECT_TRUE (startedCallback);
    EXPECT_TRUE (a.offlineJobRunning.load());
    EXPECT_EQ (a.startButton.getButtonText(), "Stop");
    // The list comes from the screen itself, so a control added to the lock is covered here
    // without a change to the test.
    for (auto* c : a.busyLockedControls())
    {
        EXPECT_FALSE (c->isEnabled()) << screentest::describe (*c);
        EXPECT_NEAR (c->getAlpha(), 0.55f, 0.005f) << screentest::describe (*c);
    }
    // The pump delivers whatever the click may have posted; without it the source would look
    // unchanged even if the lock had failed.
    click (a.hardwareSourceButton);
    pump();
    EXPECT_FALSE (a.hardwareSource) << "no source switch during a job";
    screentest::snapshot (a, "autosampler-expert-plugin-busy-1280x800");

    // The start was at 10000. A click at 10699 is too early to stop the job, and one at 10700
    // stops it, so the limit of 700 ms is inclusive.
    now += 699;
    click (a.startButton);
    EXPECT_EQ (stops, 0) << "a click 699 ms after the start is ignored";
    now += 1;
    click (a.startButton);
    EXPECT_EQ (stops, 1);
    EXPECT_FALSE (a.offlineJobRunning.load());
    EXPECT_TRUE (a.hardwareSourceButton.isEnabled());
    // Releasing the lock has to restore the opacity as well as the enabled state.
    EXPECT_FLOAT_EQ (a.hardwareSourceButton.getAlpha(), 1.0f);
    EXPECT_FALSE (a.showPluginUiButton.isEnabled()) << "controls their owners disable stay disabled";
    // The stop was at 10700. At 10949 a new start is refused and at 10950 it goes through: the
    // wait after a stop is 250 ms, shorter than the one after a start.
    now += 249;
    click (a.startButton);
    EXPECT_EQ (starts, 1);
    now += 1;
    click (a.startButton);
    EXPECT_EQ (starts, 2);

    // A job that ends by itself releases the lock on the next timer tick.
    a.offlineJobRunning = false;
    // The callback is called directly, which makes the tick happen now and spares the test from
    // waiting for the timer.
    a.timerCallback();
    EXPECT_TRUE (a.pluginSourceButton.isEnabled());
    // Calibration and noise floor lock the same controls.
    a.noiseFloorRunning = true;
    // A running noise floor measurement takes effect at the next tick, just as the end of a job
    // does, and its end gives the controls back in the same way.
    a.timerCallback();
    EXPECT_FALSE (a.loadPluginButton.isEnabled());
    a.noiseFloorRunning = false;
    a.timerCallback();
    EXPECT_TRUE (a.pluginChooser.isEnabled());
}

// Slider and gain are tied by a factor of four: slider 1.0 is gain 4, 0.5 is 2 and 0.25 is 1. The
// test goes from gain to slider, from slider to gain, and then round in a circle.
TEST (AutosamplerScreen, MonitorVolumeMapsOneWayBothWays)
{
    Screen s (1280, 800);
    std::atomic<float> gain { 4.0f };
    // Handing over the gain moves the slider to match the value already stored there, rather than
    // overwriting it with the slider's default of 0.7.
    s.screen.setHardwareLivePreviewGainSource (&gain);
    EXPECT_EQ (s.screen.monitorVolumeSlider.getValue(), 1.0);
    // The notification is synchronous, so the gain has been written by the time the next line
    // reads it.
    s.screen.monitorVolumeSlider.setValue (0.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (gain.load(), 2.0f);
    s.screen.monitorVolumeSlider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (gain.load(), 1.0f);
    // The gain is a float, so a value such as 0.33 may come back slightly changed; the tolerance
    // allows for that.
    for (double v : { 0.0, 0.1, 0.33, 0.7, 1.0 })
        EXPECT_NEAR (AutosamplerComponent::monitorSliderValueForGain (AutosamplerComponent::monitorGainForSliderValue (v)), v, 1.0e-6);
}

// Calls the note functions from a second thread and checks that their effect waits for the message
// loop, and that a note still waiting when the screen is destroyed does no harm.
TEST (AutosamplerScreen, ExternalNotesArriveOnTheMessageThreadAndAreDroppedAfterDestruction)
{
    screentest::HermeticUserFolders folders;
    // Held by pointer rather than in the fixture, because the screen has to be destroyed before
    // the test ends, while a message is still queued.
    auto screen = std::make_unique<AutosamplerComponent>();
    std::thread midi ([&] { screen->handleExternalMidiNoteOn (64, 100); screen->handleExternalMidiNoteOff (64); });
    // Joining first means that both calls have returned before the fields are read, so an
    // unchanged value shows that the work was posted and not that the thread was slow.
    midi.join();
    EXPECT_EQ (screen->lastExternalNote, -1) << "nothing happens on the calling thread";
    pump();
    EXPECT_EQ (screen->lastExternalNote, 64);
    EXPECT_EQ (screen->lastExternalVelocity, 100);
    EXPECT_EQ (screen->lastExternalNoteOff, 64);
    // Posted and left in the queue on purpose: the screen goes away before the pump gets to it.
    screen->handleExternalMidiNoteOn (65, 1);
    screen.reset();
    pump(); // the posted note finds no screen and does nothing
}

// Builds a small folder tree and checks the search order: nothing found gives an empty string, a
// logo further up is found, and one beside the program wins over it.
TEST (AutosamplerScreen, LogoLookupFromTheProgramFolderUpwards)
{
    // createTempFile just picks an unused name, so the folder itself has to be created afterwards.
    auto root = juce::File::createTempFile ("logo");
    root.createDirectory();
    // Going up from bin, the folders are e, d, c, b and a, which puts a at five levels.
    const auto program = root.getChildFile ("a/b/c/d/e/bin");
    program.createDirectory();
    EXPECT_TRUE (findAutosamplerLogoFile ("logo.svg", program).isEmpty());
    auto far = root.getChildFile ("a/assets/logos/logo.svg");
    far.create();
    EXPECT_EQ (findAutosamplerLogoFile ("logo.svg", program), far.getFullPathName()) << "five levels above";
    // The logo further up is still there, so this shows that the nearer place is preferred and not
    // merely that it is found.
    auto beside = program.getChildFile ("resources/logo.svg");
    beside.create();
    EXPECT_EQ (findAutosamplerLogoFile ("logo.svg", program), beside.getFullPathName());
    root.deleteRecursively();
}

// Fixes the names and the order of the keys in a stored profile, then loads the profile into a
// second screen and expects to capture the same text again. A renamed or moved key fails here.
TEST (AutosamplerProfile, KeysInOrderAndRoundTrip)
{
    Screen s (1280, 800);
    auto& a = s.screen;
    // A name and a blend other than the defaults are set, so that the second screen can match just
    // by really applying the profile.
    a.nameEditor.setText ("Pad", false);
    a.setHelixBlendPreset (2);
    const auto state = a.captureProfileState();
    juce::StringArray keys;
    // The properties are visited in the order they were added, so the comparison covers the order
    // of writing as well as the names.
    for (const auto& p : state.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    const juce::StringArray expected {
        "sourceIsHardwareMode", "easyWorkflowMode", "rangeStart", "rangeEnd", "noteStep", "middleCIs3", "sustainSeconds",
        "velocityLayersEnabled", "singleVelocity", "velocityLayerValues", "tailFast", "shortTailFadeSeconds",
        "offlineMidiLegacy095ListOnly", "offlineSamplePlayerThrottle", "loopRenderMode", "loopFindAlgorithm", "helixBlendPreset",
        "midiChannel", "monitorEnabled", "hardwareMonoInput", "pluginIdentifier", "pluginName", "pluginInstrumentLayerEnabled",
        "pluginIdentifierLayer2", "pluginLayer1Mix", "pluginLayer2Mix", "namingBase", "namingSeparator", "namingNoteSuffix",
        "easyRangeStartNote", "easyRangeStartOctave", "easyRangeEndNote", "easyRangeEndOctave", "filterVst3", "filterAu", "filterClap",
        "filterVst2", "experimentalVst3LoadGate", "experimentalVst3InitWorker", "pluginUiHalf", "roundRobinEnabled",
        "zoneSmoothingEnabled", "roundRobinSlots" };
    EXPECT_EQ (keys, expected);
    // Asserted rather than expected, since the next line reads the first element.
    ASSERT_EQ (state["roundRobinSlots"].size(), 2);
    EXPECT_EQ (state["roundRobinSlots"][0].getDynamicObject()->getProperties().size(), 11);

    Screen other (1280, 800);
    // Going through text and back gives the second screen what a stored profile would give it,
    // instead of sharing the same object.
    other.screen.applyProfileState (juce::JSON::parse (juce::JSON::toString (state)));
    pump();
    EXPECT_EQ (other.screen.nameEditor.getText(), "Pad");
    EXPECT_EQ (other.screen.helixBlendPreset, 2);
    // Comparing the whole text covers every captured field, including those without a check of
    // their own.
    EXPECT_EQ (juce::JSON::toString (other.screen.captureProfileState()), juce::JSON::toString (state));
}

// Feeds profiles with values out of range, unknown names and absent keys, and checks what the
// screen makes of them, down to the two cases in which a profile is refused.
TEST (AutosamplerProfile, AppliedValuesAreClampedAndDefaulted)
{
    // Applying a profile posts some of its work, such as the click on a tail button, so each call
    // is followed by a pump.
    auto apply = [] (AutosamplerComponent& a, const juce::String& json)
    {
        a.applyProfileState (juce::JSON::parse (json));
        pump();
    };
    // An end that is not above the start becomes start + 1, so 100 and 50 give 100 to 101. At 127
    // there is no higher note and both stay at 127. Values outside MIDI are cut to 0 and 127.
    struct RangeCase { const char* json; double low, high; };
    for (auto c : { RangeCase { R"({"rangeStart":100,"rangeEnd":50})", 100, 101 }, RangeCase { R"({"rangeStart":127,"rangeEnd":127})", 127, 127 },
                    RangeCase { R"({"rangeStart":-5,"rangeEnd":200})", 0, 127 } })
    {
        Screen s (1280, 800);
        apply (s.screen, c.json);
        EXPECT_EQ (s.screen.noteRangeSlider.getMinValue(), c.low) << c.json;
        EXPECT_EQ (s.screen.noteRangeSlider.getMaxValue(), c.high) << c.json;
    }

    // From here on one screen takes several profiles in turn, so a key that is absent keeps the
    // value from before.
    Screen s (1280, 800);
    auto& a = s.screen;
    apply (a, R"({"helixBlendPreset":0,"loopFindAlgorithm":"  XRAY ","filterAu":true,"monitorEnabled":false,"tailFast":false})");
    // Blend presets run from 1 to 4: 0 is raised to 1 here, and 9 is lowered to 4 below.
    EXPECT_EQ (a.helixBlendPreset, 1);
    // The name is matched without regard to case or surrounding spaces, so "  XRAY " selects id 2.
    EXPECT_EQ (a.loopAlgorithmCombo.getSelectedId(), 2);
    // The profile asks for this filter to be on, yet it stays off.
    EXPECT_FALSE (a.filterAuToggle.getToggleState());
    EXPECT_FALSE (a.monitorOn.load()) << "the monitor output follows at once";
    EXPECT_TRUE (a.trueZeroButton.getToggleState()) << "the posted click ran";
    apply (a, R"({"helixBlendPreset":9,"loopFindAlgorithm":"granular"})");
    EXPECT_EQ (a.helixBlendPreset, 4);
    // An unknown algorithm name falls back to id 3, Helix, and does not keep the X-ray chosen just
    // before.
    EXPECT_EQ (a.loopAlgorithmCombo.getSelectedId(), 3);
    EXPECT_EQ ((int) a.captureProfileState()["helixBlendPreset"], 4);

    // Slots: only two restored, From/To kept to MIDI values, steps within 1..128, large CLAP ids survive.
    a.roundRobinSlots[1].hardwareMidiCc = 74;
    // The JSON holds three slots while the screen has two, so the third is dropped. The first slot
    // goes past each limit at once; the second leaves most keys out.
    apply (a, R"({"roundRobinSlots":[{"midiFrom":-20,"midiTo":300,"steps":100000,"clapParamId":-2147483648,"targetLayer":2},)"
              R"({"steps":12,"clapParamId":-1},{"steps":5}]})");
    EXPECT_EQ (a.roundRobinSlots[0].midiFrom, 0);
    EXPECT_EQ (a.roundRobinSlots[0].midiTo, 127);
    EXPECT_EQ (a.roundRobinSlots[0].steps, 128);
    // The id is unsigned but stored as a signed 32-bit number. The bits are kept: -2147483648
    // becomes 0x80000000 and -1 becomes 0xffffffff.
    EXPECT_EQ (a.roundRobinSlots[0].clapParamId, 0x80000000u);
    EXPECT_EQ (a.roundRobinSlots[0].targetLayer, 2);
    EXPECT_EQ (a.roundRobinSlots[1].steps, 12);
    EXPECT_EQ (a.roundRobinSlots[1].clapParamId, 0xffffffffu);
    EXPECT_EQ (a.roundRobinSlots[1].hardwareMidiCc, 74) << "a missing CC keeps the slot's value";
    const auto written = a.captureProfileState()["roundRobinSlots"][0]["clapParamId"];
    EXPECT_EQ ((int) written, (int) 0x80000000u) << "the written form stays the signed 32-bit value";

    // A stored plugin that is not listed is reported; a job in progress refuses the profile.
    apply (a, R"({"pluginIdentifier":"VST3-Gone-1-2","pluginName":"Gone"})");
    EXPECT_EQ (a.statusLabel.getText(), "Profile plugin not found: Gone");
    a.offlineJobRunning = true;
    // While a job runs the call returns false and the name from the profile is not taken over.
    EXPECT_FALSE (a.applyProfileState (juce::JSON::parse (R"({"namingBase":"x"})")));
    EXPECT_NE (a.nameEditor.getText(), "x");
    // Cleared before the last call, so that its refusal comes from the value not being an object
    // and not from the running job.
    a.offlineJobRunning = false;
    EXPECT_FALSE (a.applyProfileState (juce::var (3)));
}

TEST (AutosamplerScreen, EnablementFollowsTheScanTheTourUnlockTheSourceAndTheSecondLayer)
{
    // A scan rebuilds the lists: nothing is chosen from them and no second scan starts, unless the
    // inline tour unlocked the lists for its own steps (then the lists stay usable, the scan
    // buttons still wait). The choosers' face buttons follow their lists, the source and, for
    // layer 2, the Second Layer toggle.
    Screen s (1280, 800);
    s.setEasy (false);
    auto& a = s.screen;
    juce::PluginDescription synth;
    synth.name = "CorvantaTestSynth";
    synth.pluginFormatName = "VST3";
    synth.fileOrIdentifier = "/tmp/CorvantaTestSynth.vst3";
    synth.isInstrument = true;
    // A plugin is listed and chosen before the table runs, so loading and hiding depend just on
    // the scan in every row.
    a.pluginCatalogue->knownPluginList.addType (synth);
    a.refreshPluginChooser();
    a.pluginChooser.setSelectedId (2, juce::sendNotificationSync);

    enum class Scan { none, running, runningUnlocked };
    struct Case
    {
        Scan scan;
        bool hardware, secondLayerOn;
        // Expected results for a row. face1 asks for usable lists and the plugin source; face2
        // asks for the same and for the second layer to be on.
        bool listsEnabled, scanButtonsEnabled, loadAndHideEnabled, face1, face2;
    };
    const Case cases[] = {
        { Scan::none, false, false, true, true, true, true, false },
        { Scan::none, false, true, true, true, true, true, true },
        { Scan::running, false, true, false, false, false, false, false },
        { Scan::runningUnlocked, false, true, true, false, false, true, true },
        { Scan::none, true, true, true, true, true, false, false },
        { Scan::runningUnlocked, true, true, true, false, false, false, false },
    };
    // All rows share one screen, so each round sets every input again before it checks anything.
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((juce::String ("scan ") + juce::String ((int) c.scan) + (c.hardware ? ", hardware" : ", plugin")
                       + (c.secondLayerOn ? ", second layer on" : ""))
                          .toStdString());
        s.setSource (c.hardware);
        // Set without a notification, since the toggle is disabled while layer 1 has no loaded
        // plugin; the refresh calls that follow are therefore made by hand.
        a.secondLayerToggle.setToggleState (c.secondLayerOn, juce::dontSendNotification);
        a.refreshLayer2ToggleTooltip();
        a.sandboxScanInProgress = c.scan != Scan::none;
        a.setEasyTourScanHold (c.scan == Scan::runningUnlocked);
        // Comes after the source, the toggle, the scan flag and the hold, because enablement is
        // worked out from their current values.
        a.refreshControlEnablement();

        for (auto* list : { &a.pluginChooser, &a.layer2Chooser })
        {
            EXPECT_EQ (list->isEnabled(), c.listsEnabled) << list->getName();
            // The alpha is checked along with the enabled state: a disabled list must also look
            // disabled.
            EXPECT_NEAR (list->getAlpha(), c.listsEnabled ? 1.0f : 0.55f, 0.005f) << list->getName();
        }
        EXPECT_EQ (a.scanPluginsButton.isEnabled(), c.scanButtonsEnabled);
        EXPECT_EQ (a.retryQuarantinedButton.isEnabled(), c.scanButtonsEnabled);
        // Loading and hiding wait for the end of the scan even when the lists are unlocked. They
        // do not look at the source, which is why the idle hardware row expects them enabled.
        EXPECT_EQ (a.loadPluginButton.isEnabled(), c.loadAndHideEnabled);
        EXPECT_EQ (a.quarantineSelectedButton.isEnabled(), c.loadAndHideEnabled);
        EXPECT_FALSE (a.showPluginUiButton.isEnabled()) << "nothing is loaded";
        EXPECT_EQ (a.pluginChooserButton.isEnabled(), c.face1);
        EXPECT_NEAR (a.pluginChooserButton.getAlpha(), c.face1 ? 1.0f : 0.55f, 0.005f);
        EXPECT_EQ (a.layer2ChooserButton.isEnabled(), c.face2);
        EXPECT_NEAR (a.layer2ChooserButton.getAlpha(), c.face2 ? 1.0f : 0.55f, 0.005f);
    }
    // Back to an idle screen on the plugin source, so the picture shows the controls after the
    // lock has been lifted.
    a.sandboxScanInProgress = false;
    a.setEasyTourScanHold (false);
    s.setSource (false);
    a.refreshControlEnablement();
    screentest::snapshot (a, "autosampler-enablement-after-scan-1280x800");
}
