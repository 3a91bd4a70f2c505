// Round Robin on the Autosampler screen: the popup window and its rows, the row handlers, Learn on
// the test plugins' level parameter, the plans a Start hands to the engine and the preview's
// variation. The screen's own timer is stopped: every Learn tick is called by the test.

#include "RealtimeTestSupport.h"

#include "autosampler/screen/AutosamplerComponent.h"
#include "pluginhost/PluginHost.h"

#include <X11/Xlib.h>
#undef KeyPress // an X event code; the tests mean juce::KeyPress

using namespace corvanta::test;

namespace
{
// Xvfb runs without a window manager, so the atoms of a native title bar and an always-on-top
// window do not exist; a test program has no JUCE application's forgiving X error handler.
const bool xErrorsForgiven = [] {
    // The constant exists only so that its initialiser runs during static initialisation, before
    // any test body. Xlib's default error handler ends the process; this one swallows the error,
    // and Xlib ignores the value it returns. The handler is process-wide.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    return true;
}();

// Runs the message loop for the given time on the calling thread, which has to be the message
// thread. Posted clicks, change messages and window work are delivered only in here, so a check
// made before pumping would see the old state.
void pump (int ms = 5) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// triggerClick only posts a message, so the button's handler runs inside pump and has finished
// when click returns. A disabled button ignores the message, while a hidden one still reacts. A
// toggle button flips its state on the way.
void click (juce::Button& b)
{
    b.triggerClick();
    pump();
}

/** Types into a field as the keyboard does (the field's digit filter applies), then lets the
    field's change message arrive. */
void type (juce::TextEditor& editor, const juce::String& text)
{
    // Clears the field without a change message, so the handler sees one change, the final text.
    // setText would also put the new text past the input filter, which is why the text itself goes
    // in through insertTextAtCaret.
    editor.setText ({}, false);
    editor.insertTextAtCaret (text);
    pump (20);
}

// Creates the folder on first use; a later call finds it there and returns the same path.
juce::File snapshotFolder()
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}

void writeSnapshot (juce::Component& c, const juce::String& name)
{
    // Scale 1.0 gives one picture pixel per layout pixel, whatever the display's own scale is, and
    // the component paints itself into the image, so the picture does not depend on what lies over
    // the window.
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    auto file = snapshotFolder().getChildFile (name + ".png");
    // A juce::FileOutputStream opened on an existing file writes at its end, so without the delete
    // a second run would append a new PNG behind the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** The line `xwininfo -root -tree` prints for the window titled "Round Robin", or empty. */
juce::String xwininfoLineOfPopup()
{
    // Asking a separate program gives the X server's view of the window, independent of what JUCE
    // believes about its own component.
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "xwininfo", "-root", "-tree" }))
        return {};
    // Blocks until xwininfo has ended. No messages are dispatched meanwhile, so whatever the popup
    // still has to do must be pumped before this function is called.
    const auto output = process.readAllProcessOutput();
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.contains ("\"Round Robin\""))
            return line;
    return {};
}

/** A screen in the Expert workflow over test layers, with Round Robin on. */
struct RoundRobinScreen
{
    // What the two layers hold: vst3 and clap fill layer 1 only, dualVst3 fills both, scripted
    // puts in an instrument whose parameter changes can be made to throw, and none leaves both
    // empty.
    enum class Plugins { none, vst3, clap, dualVst3, scripted };

    // The order matters. The layers are filled before the screen is attached to them, the Expert
    // workflow is chosen before Round Robin goes on because the Easy workflow switches it off, and
    // the toggle comes last so that its handler sees the final source and layers.
    explicit RoundRobinScreen (Plugins plugins = Plugins::vst3, bool hardware = false)
    {
        if (plugins == Plugins::vst3 || plugins == Plugins::dualVst3)
            layers.layer1 = loadVst3Synth();
        if (plugins == Plugins::clap)
            layers.layer1 = loadClap ("CorvantaTestSine");
        if (plugins == Plugins::scripted)
            layers.layer1 = std::make_unique<ScriptedInstrument>();
        if (plugins == Plugins::dualVst3)
            layers.layer2 = loadVst3Synth();
        // The second argument is the synthesizer on the hardware side. It is null here; a test
        // that needs one attaches again with its own.
        screen.attachAutosampleEngine (&layers, nullptr);
        screen.stopTimer();
        // The screen reads time from the field now, which no test here moves, so its clock stands
        // still however long the messages are pumped.
        screen.clockMs = [this] { return now; };
        // Counts the hand-overs and keeps the samples of the latest one only. The callback
        // captures this, so the fixture must stay where it was built.
        screen.onSamplesReady = [this] (std::vector<SampleModel> s, bool, juce::String)
        {
            ++handOvers;
            samples = std::move (s);
        };
        screen.setBounds (0, 0, 1280, 800);
        screen.setEasyWorkflowMode (false);
        if (plugins == Plugins::dualVst3)
            screen.secondLayerToggle.setToggleState (true, juce::dontSendNotification);
        // The hardware source is chosen on top of whatever plugin is loaded, so a case can have
        // both and show that the source, not the plugin, decides.
        if (hardware)
        {
            screen.selectSource (true);
            pump (20);
        }
        // A synchronous notification runs the toggle's handler inside the constructor, so the
        // setup button is already visible when a test starts.
        screen.roundRobinToggle.setToggleState (true, juce::sendNotificationSync);
    }
    // The popup window shows roundRobinPopupContent, which is a member of the screen. Closing it
    // first means no window is left showing that content while the screen's members are destroyed.
    ~RoundRobinScreen() { screen.closeRoundRobinPopup(); }

    // k counts from 0 and is not checked here, while the texts on the screen count from 1: row (0)
    // is "Round Robin slot 1". The rows belong to the screen, so they can be used with or without
    // an open popup.
    RoundRobinPopupContent::Row& row (int k) { return screen.roundRobinPopupContent.rows[(size_t) k]; }
    // The live slot, not a copy. Writing to it goes past the row's handlers, so the controls of
    // the row keep showing their old values until something refreshes them.
    RoundRobinSlot& slot (int k) { return screen.roundRobinSlots[(size_t) k]; }
    juce::String status() const { return screen.statusLabel.getText(); }
    // Parameter 0 of the layer 1 plugin. Layer 1 must be loaded, and the reference ends with the
    // plugin.
    juce::AudioProcessorParameter& level() { return *layers.layer1->getParameters()[0]; }

    // The extra 40 ms after the click let the window reach the X server before a test asks
    // xwininfo about it or gives a field the keyboard focus.
    void openPopup()
    {
        click (screen.roundRobinSetupButton);
        pump (40);
    }

    // Members are destroyed from the bottom up: the screen goes before the layers it was given a
    // pointer to, and the folders go last. Moving screen above layers would turn that round.
    AutosampleTestFolders folders;
    TestLayers layers;
    AutosamplerComponent screen;
    juce::int64 now = 100000;
    int handOvers = 0;
    std::vector<SampleModel> samples;
};

/** Lets the CLAP plugin take the parameter values queued for it. */
void processOneBlock (juce::AudioProcessor& processor)
{
    // The processor has to be prepared before its first block. The MIDI buffer is empty, so the
    // block carries parameter changes and no note.
    processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

using Plugins = RoundRobinScreen::Plugins;
} // namespace

// ------------------------------------------------------------------------------------------------
// The popup window

TEST (RoundRobinPopup, OpensAsItsOwnWindowSizedByTheRowsItShows)
{
    struct Case
    {
        const char* name;
        Plugins plugins;
        bool hardware;
        int width;
        int fromX;
        bool learnShown, ccShown, layerShown;
        const char* setupCaption;
    };
    // With two layers an L1/L2 button stands before the From column: the window grows from 600 to
    // 636 and From moves from 208 to 244, both by 36 pixels. The hardware case keeps its plugin
    // loaded and still shows controller fields instead of Learn.
    const Case cases[] = {
        { "plugin", Plugins::vst3, false, 600, 208, true, false, false, "MIDI learn mapping..." },
        { "dual", Plugins::dualVst3, false, 636, 244, true, false, true, "MIDI learn mapping..." },
        { "hardware", Plugins::vst3, true, 600, 208, false, true, false, "Round Robin setup..." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RoundRobinScreen f (c.plugins, c.hardware);
        EXPECT_TRUE (f.screen.roundRobinSetupButton.isVisible());
        EXPECT_EQ (f.screen.roundRobinSetupButton.getButtonText(), c.setupCaption);
        f.openPopup();
        ASSERT_NE (f.screen.roundRobinPopup, nullptr);
        auto& window = *f.screen.roundRobinPopup;
        EXPECT_EQ (window.getName(), "Round Robin");
        EXPECT_TRUE (window.isAlwaysOnTop());
        EXPECT_EQ (window.getWidth(), c.width);
        EXPECT_EQ (window.getHeight(), 174);

        // What the X server shows: the title and the size (the native title bar lies outside it).
        const auto line = xwininfoLineOfPopup();
        // xwininfo prints a size as width x height followed by the position, for example
        // 600x174+10+20. The plus sign after 174 makes sure the height ends there.
        EXPECT_TRUE (line.contains (juce::String (c.width) + "x174+")) << line;

        for (int k = 0; k < 2; ++k)
        {
            auto& row = f.row (k);
            EXPECT_EQ (row.fromSlider.getX(), c.fromX);
            EXPECT_EQ (row.learnButton.isVisible(), c.learnShown);
            EXPECT_EQ (row.parameterLabel.isVisible(), c.learnShown);
            EXPECT_EQ (row.ccEditor.isVisible(), c.ccShown);
            EXPECT_EQ (row.ccLabel.isVisible(), c.ccShown);
            EXPECT_EQ (row.layerButton.isVisible(), c.layerShown);
            EXPECT_TRUE (row.resetButton.isVisible() && row.stepsCombo.isVisible() && row.toSlider.isVisible());
            // The right margin is 14 pixels, so Reset must end at 586 or before in the 600 wide
            // window and at 622 or before in the 636 wide one.
            EXPECT_TRUE (row.resetButton.getRight() <= c.width - 14) << "the Reset column fits inside the margin";
        }
        EXPECT_EQ (f.screen.roundRobinPopupContent.fromHeader.getX(), c.fromX) << "the header stands over its column";
        // The content has a close button of its own, which stays hidden here because the window's
        // title bar already offers one.
        EXPECT_FALSE (f.screen.roundRobinPopupContent.closeButton.isVisible());
        EXPECT_EQ (f.row (0).ccEditor.getTooltip().isNotEmpty(), c.hardware);
        writeSnapshot (window, juce::String ("round-robin-popup-") + c.name);

        // Opening again only refreshes and raises the one window.
        auto* before = f.screen.roundRobinPopup.get();
        // This click goes to a setup button whose window is already open. The pointer must not
        // change: a second window would share the one content component with the first, and a
        // component can have only one parent.
        f.openPopup();
        EXPECT_EQ (f.screen.roundRobinPopup.get(), before);
    }
}

// The two passes send Escape from two kinds of control, a combo box and a text field, because each
// handles keys in its own way before passing them on. The plugin pass also has Learn pending; in
// the hardware pass Learn was never started, and the same checks show it idle.
TEST (RoundRobinPopup, EscapeFromAFieldClosesThePopupAndEndsLearn)
{
    for (const bool hardware : { false, true })
    {
        SCOPED_TRACE (hardware ? "controller field" : "Steps box with Learn pending");
        RoundRobinScreen f (Plugins::vst3, hardware);
        f.openPopup();
        ASSERT_NE (f.screen.roundRobinPopup, nullptr);
        if (! hardware)
        {
            click (f.row (0).learnButton);
            ASSERT_EQ (f.screen.roundRobinLearnSlot, 0);
            EXPECT_EQ (f.row (0).learnButton.getButtonText(), "...");
        }

        // The key goes to the focused control first and travels up to the window, as a key press does.
        auto* peer = f.screen.roundRobinPopup->getPeer();
        // A peer exists only while the window is on the desktop. It belongs to the window, so this
        // pointer must not be used after the Escape below has closed the popup.
        ASSERT_NE (peer, nullptr);
        if (hardware)
            f.row (1).ccEditor.grabKeyboardFocus();
        else
            f.row (1).stepsCombo.grabKeyboardFocus();
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
        pump();
        EXPECT_EQ (f.screen.roundRobinPopup, nullptr);
        // The waiting slot is held in two places, roundRobinLearnSlot and roundRobinLearn.slot.
        // Closing has to clear both, together with the snapshot of parameter values; a slot left
        // behind would let a later tick go on learning with no window to show it.
        EXPECT_EQ (f.screen.roundRobinLearnSlot, -1);
        EXPECT_EQ (f.screen.roundRobinLearn.slot, -1);
        EXPECT_TRUE (f.screen.roundRobinLearn.snapshot.empty());
        EXPECT_EQ (f.row (0).learnButton.getButtonText(), "Learn");
        pump (40);
        EXPECT_TRUE (xwininfoLineOfPopup().isEmpty()) << "the window is gone";

        // The window's own close button takes the same way; other keys do nothing.
        f.openPopup();
        ASSERT_NE (f.screen.roundRobinPopup, nullptr);
        // keyPressed returns false for a key it does not use, which in JUCE lets the key travel on
        // to other handlers.
        EXPECT_FALSE (f.screen.roundRobinPopup->keyPressed (juce::KeyPress ('a')));
        // Called directly and checked without pumping: the window is gone by the time
        // closeButtonPressed returns.
        f.screen.roundRobinPopup->closeButtonPressed();
        EXPECT_EQ (f.screen.roundRobinPopup, nullptr);
    }
}

TEST (RoundRobinPopup, HintAndLearnFollowTheSourceAndThePluginState)
{
    struct Case
    {
        const char* name;
        Plugins plugins;
        bool hardware;
        const char* hostId;
        bool secondLayerOn;
        const char* hint;
        bool learnEnabled;
    };
    // The hardware source wins over a loaded plugin, and a missing plugin comes next. The
    // Dual-Layer sentence needs both the second layer switched on and a plugin in it, as the fifth
    // case shows. An isolated host still allows Learn, although its batch export cannot vary
    // parameters.
    const Case cases[] = {
        { "hardware", Plugins::vst3, true, "", false,
          "Enter a MIDI CC number (0-127) for each slot, then set From, To, and Steps. During autosampling, Corvanta sends those CC "
          "messages to your synth using the MIDI output you selected above.",
          false },
        { "no plugin", Plugins::none, false, "", false, "Load a plugin first to use Round Robin Learn.", false },
        { "in process", Plugins::vst3, false, "", false, "Assign plugin parameters with Learn, set value range (0-127) and steps.", true },
        { "in process, dual", Plugins::dualVst3, false, "", true,
          "Assign plugin parameters with Learn, set value range (0-127) and steps. Dual-Layer: pick L1 or L2 per slot to choose which "
          "plugin a knob belongs to.",
          true },
        { "second layer on without a layer-2 plugin", Plugins::vst3, false, "", true,
          "Assign plugin parameters with Learn, set value range (0-127) and steps.", true },
        { "isolated host", Plugins::vst3, false, "host-id", false,
          "Click Learn, then move a control in the plugin window. Set From, To, and Steps. Batch export: in-process VST3/AU/CLAP; not "
          "isolated host.",
          true },
        { "isolated host, dual", Plugins::dualVst3, false, "host-id", true,
          "Click Learn, then move a control in the plugin window. Set From, To, and Steps. Batch export: in-process VST3/AU/CLAP; not "
          "isolated host. Dual-Layer: switch L1/L2 per slot to target the right plugin.",
          true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RoundRobinScreen f (c.plugins, c.hardware);
        // The host id and the layer toggle are changed silently after the screen was built, so the
        // hint is right only if opening the popup reads both afresh.
        f.layers.hostId = c.hostId;
        f.screen.secondLayerToggle.setToggleState (c.secondLayerOn, juce::dontSendNotification);
        f.openPopup();
        EXPECT_EQ (f.screen.roundRobinPopupContent.hintLabel.getText(), c.hint);
        EXPECT_EQ (f.row (0).learnButton.isEnabled(), c.learnEnabled);
        EXPECT_EQ (f.row (1).learnButton.isEnabled(), c.learnEnabled);
    }

    // A plugin loaded while the popup is open: the hint follows at once.
    RoundRobinScreen f (Plugins::none);
    f.openPopup();
    // Filling the test layers tells nobody. The unload call on the screen's own layer object fires
    // the hook, and the refresh it causes then finds the plugin placed here.
    f.layers.layer1 = loadVst3Synth();
    f.screen.pluginLayers->unloadPlugin(); // the layers tell the screen through their hook
    EXPECT_EQ (f.screen.roundRobinPopupContent.hintLabel.getText(), "Assign plugin parameters with Learn, set value range (0-127) and steps.");
}

TEST (RoundRobinPopup, FontsFollowTheUiScale)
{
    RoundRobinScreen f;
    // The popup is never opened: its content lives in the screen and must take the scale without a
    // window. At 1.25 the headers are 15 high and the hint 16.25.
    for (const float scale : { 1.0f, 1.25f })
    {
        f.screen.setUiScale (scale);
        auto& content = f.screen.roundRobinPopupContent;
        EXPECT_FLOAT_EQ (content.fromHeader.getFont().getHeight(), 12.0f * scale);
        EXPECT_TRUE (content.stepsHeader.getFont().isItalic());
        EXPECT_FLOAT_EQ (content.hintLabel.getFont().getHeight(), 13.0f * scale);
        EXPECT_FLOAT_EQ (content.rows[1].ccLabel.getFont().getHeight(), 12.0f * scale);
    }
}

TEST (RoundRobinPopup, TheToggleAndTheWorkflowCloseIt)
{
    RoundRobinScreen f;
    f.openPopup();
    ASSERT_NE (f.screen.roundRobinPopup, nullptr);
    // The click flips the toggle off through its own handler, and that handler has to take the
    // popup with it.
    click (f.screen.roundRobinToggle);
    EXPECT_FALSE (f.screen.roundRobinToggle.getToggleState());
    EXPECT_EQ (f.screen.roundRobinPopup, nullptr);
    EXPECT_FALSE (f.screen.roundRobinSetupButton.isVisible());
    // Runs the setup handler although its button is hidden. The handler must check the toggle
    // itself rather than rely on the button being out of reach.
    f.screen.roundRobinSetupButton.onClick();
    EXPECT_EQ (f.screen.roundRobinPopup, nullptr) << "the setup button does nothing while Round Robin is off";

    click (f.screen.roundRobinToggle);
    f.openPopup();
    ASSERT_NE (f.screen.roundRobinPopup, nullptr);
    // Going to the Easy workflow switches Round Robin off as well as hiding it; a hidden toggle
    // left on would keep adding variations to a job with no visible control to stop it.
    f.screen.setEasyWorkflowMode (true);
    EXPECT_EQ (f.screen.roundRobinPopup, nullptr);
    EXPECT_FALSE (f.screen.roundRobinToggle.getToggleState());
    EXPECT_FALSE (f.screen.roundRobinToggle.isVisible());
    EXPECT_FALSE (f.screen.roundRobinSetupButton.isVisible());
}

TEST (RoundRobinPopup, ASourceSwitchReopensItWithTheNewSourcesRows)
{
    RoundRobinScreen f (Plugins::vst3);
    f.openPopup();
    ASSERT_TRUE (f.row (0).learnButton.isVisible());
    // Switches from plugin to hardware while the popup is open. The rows are the same objects
    // before and after, with other controls shown, so f.row stays valid whichever window holds
    // them.
    f.screen.selectSource (true);
    pump (40);
    ASSERT_NE (f.screen.roundRobinPopup, nullptr);
    EXPECT_FALSE (f.row (0).learnButton.isVisible());
    EXPECT_TRUE (f.row (0).ccEditor.isVisible());
    EXPECT_EQ (f.screen.roundRobinSetupButton.getButtonText(), "Round Robin setup...");
}

// ------------------------------------------------------------------------------------------------
// Row handlers

TEST (RoundRobinRows, TheControllerFieldStoresTheNumberItShows)
{
    struct Case { const char* typed; int stored; const char* shown; };
    // The stored number and the text are brought into line with each other. For "128" the field
    // first holds 128, the slot takes the limit 127 and the field is rewritten to 127; "007" is
    // stored as 7 and loses its zeros.
    const Case cases[] = {
        { "128", 127, "127" }, { "007", 7, "7" }, { "74", 74, "74" }, { "0", 0, "0" },
        { "", -1, "" }, { "9a1", 91, "91" } /* letters never reach the field */, { "1234", 123, "123" } /* three characters at most */,
    };
    RoundRobinScreen f (Plugins::none, true);
    f.openPopup();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        type (f.row (1).ccEditor, c.typed);
        EXPECT_EQ (f.slot (1).hardwareMidiCc, c.stored);
        EXPECT_EQ (f.row (1).ccEditor.getText(), c.shown);
    }
    EXPECT_EQ (f.slot (0).hardwareMidiCc, -1) << "the other slot is untouched";

    // Committing what was set without the keyboard reads the leading number; none counts as 0.
    for (const auto& [text, stored] : { std::pair<const char*, int> { " 42 ", 42 }, { "x", 0 }, { "300", 127 } })
    {
        // setText goes past the digit filter, so blanks and letters can stand in the field. It
        // also sends no change message, which is why the commit handler is called by hand: " 42 "
        // gives 42 and "300" is held at 127.
        f.row (0).ccEditor.setText (text, false);
        f.screen.onRoundRobinCcCommitted (0);
        EXPECT_EQ (f.slot (0).hardwareMidiCc, stored) << text;
    }
}

TEST (RoundRobinRows, TheLayerButtonRoutesTheSlotAndClearsItsMapping)
{
    struct Case
    {
        const char* name;
        Plugins plugins;
        juce::String mappedName; // empty: no mapping
        int expectedLayer;
        const char* expectedLabel;
        juce::String expectedStatus; // empty: the summary stays in the status line
    };
    // Routing a slot to the other layer drops its mapping, since a parameter index means nothing
    // in a different plugin. Only a dropped mapping is announced. Without a plugin in layer 2 the
    // switch is refused and the slot stays whole.
    const Case cases[] = {
        { "mapped Cutoff to layer 2", Plugins::dualVst3, "Cutoff", 2, "(none)",
          "Cleared previous mapping (Cutoff). Click Learn and move a knob on Layer 2." },
        { "unmapped to layer 2", Plugins::dualVst3, {}, 2, "(none)", {} },
        { "no layer-2 plugin", Plugins::vst3, "Cutoff", 1, "Cutoff", "Load a plugin in Layer 2 first to route this Round Robin slot to it." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RoundRobinScreen f (c.plugins);
        f.openPopup();
        if (c.mappedName.isNotEmpty())
        {
            // The mapping is written by hand, into the slot and into the label. The index 3 only
            // has to be recognisable afterwards; no parameter is looked up with it here.
            f.slot (0).parameterIndex = 3;
            f.slot (0).parameterName = c.mappedName;
            f.row (0).parameterLabel.setText (c.mappedName, juce::dontSendNotification);
        }
        // Puts the summary into the status line first, so the text kept below is what must still
        // stand there after a switch that has nothing to report.
        f.screen.refreshSummaryRow();
        const auto summary = f.status();
        // With one plugin the layer button is hidden, yet a triggered click still reaches its
        // handler, which is how the refusal is tested.
        click (f.row (0).layerButton);
        EXPECT_EQ (f.slot (0).targetLayer, c.expectedLayer);
        EXPECT_EQ (f.row (0).parameterLabel.getText(), c.expectedLabel);
        EXPECT_EQ (f.row (0).layerButton.getButtonText(), c.expectedLayer == 2 ? "L2" : "L1");
        EXPECT_EQ (f.row (0).layerButton.findColour (juce::TextButton::buttonColourId),
                   juce::Colour (c.expectedLayer == 2 ? 0xff2563eb : 0xfff0f0f3));
        EXPECT_EQ (f.status(), c.expectedStatus.isNotEmpty() ? c.expectedStatus : summary);
        if (c.expectedLayer == 2)
        {
            EXPECT_EQ (f.slot (0).parameterIndex, -1);
            EXPECT_TRUE (f.slot (0).parameterName.isEmpty());
            // The way back needs no second plugin check, as layer 1 is loaded in each case that
            // gets here.
            click (f.row (0).layerButton);
            EXPECT_EQ (f.slot (0).targetLayer, 1) << "and back again";
        }
        else
        {
            EXPECT_EQ (f.slot (0).parameterIndex, 3) << "a refused switch leaves the slot as it was";
        }
    }
}

TEST (RoundRobinRows, RangeStepsAndResetWriteTheSlot)
{
    RoundRobinScreen f (Plugins::none, true);
    f.openPopup();
    auto& row = f.row (0);
    // The box offers 3 before anything is chosen, while the slot holds 1, which means no
    // variation. The two agree once the user picks a number or a parameter is learned.
    EXPECT_EQ (row.stepsCombo.getSelectedId(), 3);
    EXPECT_EQ (f.slot (0).steps, 1) << "the box showing 3 does not by itself activate a slot";

    row.fromSlider.setValue (20.0, juce::sendNotificationSync);
    row.toSlider.setValue (100.0, juce::sendNotificationSync);
    row.stepsCombo.setSelectedId (4, juce::sendNotificationSync);
    type (row.ccEditor, "74");
    EXPECT_EQ (f.slot (0).midiFrom, 20);
    EXPECT_EQ (f.slot (0).midiTo, 100);
    EXPECT_EQ (f.slot (0).steps, 4);
    EXPECT_EQ (f.slot (0).hardwareMidiCc, 74);

    // Written straight into the slot because the layer button would refuse layer 2 with no plugin
    // loaded. Reset must bring it back to 1.
    f.slot (0).targetLayer = 2;
    click (row.resetButton);
    // A default-built slot is the reference, so changed defaults are followed here. The slider
    // checks below still expect the full range 0 to 127.
    const RoundRobinSlot fresh;
    EXPECT_EQ (f.slot (0).midiFrom, fresh.midiFrom);
    EXPECT_EQ (f.slot (0).midiTo, fresh.midiTo);
    EXPECT_EQ (f.slot (0).steps, 1);
    EXPECT_EQ (f.slot (0).hardwareMidiCc, -1);
    EXPECT_EQ (f.slot (0).targetLayer, 1);
    EXPECT_EQ (row.stepsCombo.getSelectedId(), 3) << "Reset keeps the box on 3 with steps 1";
    EXPECT_EQ (row.fromSlider.getValue(), 0.0);
    EXPECT_EQ (row.toSlider.getValue(), 127.0);
    EXPECT_TRUE (row.ccEditor.getText().isEmpty());
    EXPECT_EQ (row.parameterLabel.getText(), "(none)");
    EXPECT_EQ (row.layerButton.getButtonText(), "L1");
}

TEST (RoundRobinRows, ProfileSlotsReachTheRowsAndUnloadingLayer2ResetsItsSlots)
{
    RoundRobinScreen f (Plugins::vst3);
    auto state = f.screen.captureProfileState();
    // The state holds references to its objects and its array, so the edits below change the state
    // itself and nothing has to be written back before it is applied.
    auto* slots = state.getDynamicObject()->getProperty ("roundRobinSlots").getArray();
    ASSERT_NE (slots, nullptr);
    auto* s0 = (*slots)[0].getDynamicObject();
    s0->setProperty ("parameterIndex", 0);
    s0->setProperty ("parameterName", "level");
    s0->setProperty ("midiFrom", 300); // out of range: clamped as MIDI values
    // From becomes 127 after the limit and To is 12. A range that runs downwards is kept in that
    // order, not swapped.
    s0->setProperty ("midiTo", 12);
    s0->setProperty ("steps", 5);
    auto* s1 = (*slots)[1].getDynamicObject();
    // Only layer 1 has a plugin here. A profile may still route a slot to layer 2, where the row's
    // button would refuse, so the routing stored in a profile survives loading.
    s1->setProperty ("targetLayer", 2);
    s1->setProperty ("steps", 4);
    s1->setProperty ("parameterIndex", 0);
    ASSERT_TRUE (f.screen.applyProfileState (state));
    EXPECT_EQ (f.slot (0).midiFrom, 127);
    EXPECT_EQ (f.row (0).fromSlider.getValue(), 127.0);
    EXPECT_EQ (f.row (0).toSlider.getValue(), 12.0);
    EXPECT_EQ (f.row (0).stepsCombo.getSelectedId(), 5);
    EXPECT_EQ (f.row (0).parameterLabel.getText(), "level");
    EXPECT_EQ (f.row (1).layerButton.getButtonText(), "L2");

    // Unloading layer 2 (the layers call the screen back) puts the slot routed to it back to its defaults.
    f.screen.pluginLayers->unloadLayer2Plugin();
    EXPECT_EQ (f.slot (1).targetLayer, 1);
    EXPECT_EQ (f.slot (1).steps, 1);
    EXPECT_EQ (f.slot (1).parameterIndex, -1);
    EXPECT_EQ (f.row (1).layerButton.getButtonText(), "L1");
    EXPECT_EQ (f.slot (0).parameterIndex, 0) << "a layer-1 slot stays";
}

// ------------------------------------------------------------------------------------------------
// Learn

TEST (RoundRobinLearn, AJuceParameterMovedByAHundredthIsLearned)
{
    RoundRobinScreen f (Plugins::vst3);
    int windowsOpened = 0;
    // Adds up the layer numbers, so a total of 1 can only mean one opening for layer 1: two
    // openings, or one for layer 2, would give at least 2.
    f.screen.showPluginWindowForLearn = [&] (int layer) { windowsOpened += layer; };
    // Sets the starting value before Learn is clicked, because the click takes the snapshot that
    // later movements are measured against.
    f.level().setValue (0.0f);
    f.openPopup();
    f.row (0).fromSlider.setValue (10.0, juce::sendNotificationSync);
    f.row (0).toSlider.setValue (100.0, juce::sendNotificationSync);
    f.row (0).stepsCombo.setSelectedId (4, juce::dontSendNotification); // taken at the assignment

    click (f.row (0).learnButton);
    EXPECT_EQ (windowsOpened, 1) << "layer 1's editor opens for the user";
    EXPECT_EQ (f.screen.roundRobinLearnSlot, 0);
    EXPECT_EQ (f.row (0).learnButton.getButtonText(), "...");
    EXPECT_EQ (f.row (0).learnButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2872cc));
    EXPECT_EQ (f.status(), "Move a knob in the Layer 1 plugin to assign it to Round Robin slot 1...");

    // The step returns true both while it waits and when it assigns, and false when Learn is
    // aborted. Whether something was learned has to be read from the slot.
    EXPECT_TRUE (f.screen.learnRoundRobinStep());
    EXPECT_EQ (f.screen.roundRobinLearnSlot, 0) << "nothing moved: Learn keeps waiting";
    f.level().setValue (0.0099f);
    EXPECT_TRUE (f.screen.learnRoundRobinStep());
    EXPECT_EQ (f.slot (0).parameterIndex, -1) << "below the threshold";

    // The movement is measured from the snapshot taken at the click, not from the last tick: 0.01
    // against 0 reaches the threshold, while against the previous 0.0099 it would be only 0.0001.
    // A slow turn of a knob therefore adds up.
    f.level().setValue (0.01f);
    EXPECT_TRUE (f.screen.learnRoundRobinStep());
    EXPECT_EQ (f.slot (0).parameterIndex, 0);
    EXPECT_FALSE (f.slot (0).clapMapped);
    EXPECT_EQ (f.slot (0).parameterName, "level");
    EXPECT_EQ (f.slot (0).steps, 4);
    EXPECT_EQ (f.slot (0).midiFrom, 10);
    EXPECT_EQ (f.slot (0).midiTo, 100);
    EXPECT_EQ (f.row (0).parameterLabel.getText(), "level");
    EXPECT_EQ (f.screen.roundRobinLearnSlot, -1);
    EXPECT_EQ (f.row (0).learnButton.getButtonText(), "Learn");
    EXPECT_EQ (f.status(), "Assigned: level to Round Robin slot 1.");

    // Learn again on the learned slot: the old parameter goes back to From before the capture.
    f.level().setValue (0.9f);
    click (f.row (0).learnButton);
    // From is 10, so the old parameter is set to 10 / 127, about 0.079, instead of the 0.9 it had.
    // This happens before the new snapshot; done later, it would look like a knob being moved.
    EXPECT_NEAR (f.level().getValue(), 10.0f / 127.0f, 1.0e-6f);
    EXPECT_EQ (f.row (0).parameterLabel.getText(), "(none)");

    // The plugin goes away while Learn waits: the next tick aborts it and ends there.
    f.layers.layer1.reset();
    EXPECT_FALSE (f.screen.learnRoundRobinStep());
    EXPECT_EQ (f.screen.roundRobinLearnSlot, -1);
    EXPECT_EQ (f.status(), "Round Robin learn aborted - target layer plugin is no longer loaded.");
}

TEST (RoundRobinLearn, AClapParameterMovedByOnePointTwoPercentOfItsRangeIsLearned)
{
    RoundRobinScreen f (Plugins::clap);
    auto* clap = f.layers.currentClapPlugin();
    ASSERT_NE (clap, nullptr);
    f.openPopup();
    click (f.row (1).learnButton);
    ASSERT_EQ (f.screen.roundRobinLearnSlot, 1);
    // Learn picks its way of watching by plugin type: CLAP parameters are compared in their plain
    // units as a share of their range, other plugins by the normalised value from 0 to 1.
    ASSERT_TRUE (f.screen.roundRobinLearn.isClap);

    // "level" runs 0..2 from 1: 0.0238 is just short of 1.2 % of the range, 0.024 reaches it.
    clap->setParameter (1, 1.0238);
    // setParameter only queues the value. Until a block has run, the Learn tick would still
    // compare the old one.
    processOneBlock (*f.layers.layer1);
    f.screen.learnRoundRobinStep();
    EXPECT_FALSE (f.slot (1).clapMapped);

    // The range is 2 wide, so 1.2 % of it is 0.024, and the move from 1 to 1.024 is exactly
    // enough.
    clap->setParameter (1, 1.024);
    processOneBlock (*f.layers.layer1);
    f.screen.learnRoundRobinStep();
    EXPECT_TRUE (f.slot (1).clapMapped);
    EXPECT_EQ (f.slot (1).clapParamId, 1u);
    // A slot points at a parameter in one of two ways, by JUCE index or by CLAP id. Learning a
    // CLAP parameter leaves the index at -1, so the two can never compete.
    EXPECT_EQ (f.slot (1).parameterIndex, -1);
    // The plain range is stored with the mapping, so a value from 0 to 127 can later be turned
    // into the plugin's own units, here 0 to 2.
    EXPECT_DOUBLE_EQ (f.slot (1).clapPlainMin, 0.0);
    EXPECT_DOUBLE_EQ (f.slot (1).clapPlainMax, 2.0);
    EXPECT_EQ (f.slot (1).parameterName, "level");
    EXPECT_EQ (f.slot (1).steps, 3) << "the Steps box's selection";
    EXPECT_EQ (f.status(), "Assigned: level to Round Robin slot 2.");
}

TEST (RoundRobinLearn, WithoutAPluginItSaysWhatToLoad)
{
    struct Case { const char* name; Plugins plugins; int targetLayer; const char* status; int layerAfter; };
    const Case cases[] = {
        { "no plugin", Plugins::none, 1, "Load a plugin first to use Round Robin parameter learn.", 1 },
        { "layer 2 gone: falls back to layer 1", Plugins::none, 2, "Load a plugin first to use Round Robin parameter learn.", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RoundRobinScreen f (c.plugins);
        f.slot (0).targetLayer = c.targetLayer;
        // Started directly, since the Learn button is disabled without a plugin and a click on it
        // would do nothing. The slot that pointed to layer 2 falls back to layer 1, and its button
        // follows even with the popup closed.
        f.screen.startRoundRobinLearn (0);
        EXPECT_EQ (f.status(), c.status);
        EXPECT_EQ (f.screen.roundRobinLearnSlot, -1);
        EXPECT_EQ (f.slot (0).targetLayer, c.layerAfter);
        EXPECT_EQ (f.row (0).layerButton.getButtonText(), "L1");
    }
}

// ------------------------------------------------------------------------------------------------
// Plans, the job and previews

TEST (RoundRobinJob, StartRendersThePlannedVariationsOfTheClapPlugin)
{
    RoundRobinScreen f (Plugins::clap);
    auto& a = f.screen;
    // One single note, so the number of samples handed over equals the number of variations.
    a.noteRangeSlider.setMinAndMaxValues (69.0, 69.0, juce::sendNotificationSync);
    a.sustainSlider.setValue (0.2, juce::sendNotificationSync);
    // Full velocity, because the expected amplitudes below are worked out from the level alone.
    a.velocitySlider.setValue (127.0, juce::sendNotificationSync);
    a.setLoopMode (false);

    // Slot 1 learns "level", then runs 32 .. 64 in three steps.
    f.openPopup();
    f.row (0).fromSlider.setValue (32.0, juce::sendNotificationSync);
    f.row (0).toSlider.setValue (64.0, juce::sendNotificationSync);
    click (f.row (0).learnButton);
    auto* clap = f.layers.currentClapPlugin();
    // A quarter of the parameter's range, far above the Learn threshold. Once learned, the value
    // goes back to 1.0, which is what the check after the job compares with.
    clap->setParameter (1, 1.5);
    processOneBlock (*f.layers.layer1);
    a.learnRoundRobinStep();
    ASSERT_TRUE (f.slot (0).clapMapped);
    clap->setParameter (1, 1.0);
    processOneBlock (*f.layers.layer1);

    // Building the request starts nothing, so the plan can be inspected before the real Start
    // below builds its own. The three variations come from the Steps box, which still shows 3.
    const auto request = a.buildStartRequest();
    ASSERT_EQ (request.settings.roundRobinParamPlan.size(), 3u);
    EXPECT_TRUE (request.settings.roundRobinActive);

    click (a.startButton);
    // The render's result arrives through messages, so the wait has to keep the message loop
    // running; a plain sleep here would never see the hand-over.
    ASSERT_TRUE (pumpUntil ([&] { return f.handOvers > 0; }));
    ASSERT_EQ (f.samples.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& m = f.samples[i];
        // Variations are numbered from 1 in the sample and in its name: the first take has index 1
        // and ends in rr01.
        EXPECT_EQ (m.autosampleRoundRobinIndex, (int) i + 1);
        EXPECT_TRUE (m.exportName.endsWith ("rr0" + juce::String ((int) i + 1))) << m.exportName;
        // The sine's amplitude follows level = 2 x (32 + 16 i) / 127.
        const float expected = juce::jmin (autosampleSafetyCeiling, 2.0f * (32.0f + 16.0f * (float) i) / 127.0f);
        const auto& audio = m.audio.get();
        // The three controller values 32, 48 and 64 give levels of about 0.504, 0.756 and 1.008.
        // The last is above full scale, which is why the expectation is limited by the ceiling.
        EXPECT_NEAR (audio.getMagnitude (0, 0, juce::jmin (9600, audio.getNumSamples())), expected, 2.0e-3f) << m.exportName;
    }
    EXPECT_NEAR (clap->getParameter (1), 1.0, 1.0e-9) << "the plugin sounds as before once the job is done";
}

TEST (RoundRobinJob, TheStartRequestCarriesThePlanOfTheSource)
{
    struct Case
    {
        const char* name;
        bool hardware;
        bool toggleOn;
        const char* hostId;
        bool midiOutput;
        // A plan with one variation means that nothing is varied. In each case at most one of the
        // two plans has more than one.
        size_t paramVariations, ccVariations;
    };
    const Case cases[] = {
        { "plugin", false, true, "", false, 4, 1 },
        { "plugin, Round Robin off", false, false, "", false, 1, 1 },
        { "plugin in the isolated host", false, true, "host-id", false, 1, 1 },
        { "hardware", true, true, "", true, 1, 4 },
        { "hardware without a MIDI output", true, true, "", false, 1, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RoundRobinScreen f (Plugins::vst3, c.hardware);
        f.layers.hostId = c.hostId;
        f.screen.hardwarePath->openMidiOutIdentifier = c.midiOutput ? "synth" : "";
        f.screen.roundRobinToggle.setToggleState (c.toggleOn, juce::sendNotificationSync);
        // The slot gets a parameter and a controller at the same time, so the source alone decides
        // which of them reaches a plan.
        f.slot (0) = RoundRobinSlot {};
        f.slot (0).parameterIndex = 0;
        f.slot (0).hardwareMidiCc = 74;
        f.slot (0).steps = 4;
        const auto request = f.screen.buildStartRequest();
        EXPECT_EQ (request.settings.roundRobinParamPlan.size(), c.paramVariations);
        EXPECT_EQ (request.settings.roundRobinCcPlan.size(), c.ccVariations);
        if (c.ccVariations == 4)
        {
            std::vector<int> values;
            for (const auto& variation : request.settings.roundRobinCcPlan)
                values.push_back (variation.at (0).second);
            // Four steps over 0 to 127 lie 42.33 apart: 0, 42.33, 84.67 and 127. Controllers take
            // whole numbers, so the values are rounded to 42 and 85, and both ends are hit
            // exactly.
            EXPECT_EQ (values, (std::vector<int> { 0, 42, 85, 127 }));
            EXPECT_EQ (request.settings.roundRobinCcPlan[0][0].first, 74);
        }
    }
}

TEST (RoundRobinJob, AJobThatCannotVaryItsTakesSaysSoAndDoesNotStart)
{
    const juce::String learnText ("Round Robin: learn a plugin parameter (2 or more steps) or turn Round Robin off.");
    const juce::String controllerText ("Round Robin: enter a MIDI CC (2 or more steps) or turn Round Robin off.");
    struct Case
    {
        const char* name;
        bool hardware;
        bool toggleOn;
        const char* hostId;
        int parameterIndex, controller, steps;
        juce::String refusal; // empty: the job starts
        const char* snapshot;
    };
    // With Round Robin on, a job needs a mapping that fits the source and at least two steps;
    // missing either one gives the same refusal. An isolated host is refused even with a learned
    // parameter, and with the toggle off none of this is checked.
    const Case cases[] = {
        { "plugin, nothing learned", false, true, "", -1, -1, 3, learnText, "autosampler-round-robin-nothing-learned" },
        { "plugin, learned with one step", false, true, "", 0, -1, 1, learnText, nullptr },
        { "plugin in the isolated host", false, true, "host-id", 0, -1, 3,
          "Round Robin: the isolated host cannot vary parameters; turn Round Robin off.", nullptr },
        { "hardware, no controller", true, true, "", -1, -1, 3, controllerText, "autosampler-round-robin-no-controller" },
        { "hardware, controller with one step", true, true, "", -1, 74, 1, controllerText, nullptr },
        { "plugin, learned in three steps", false, true, "", 0, -1, 3, {}, nullptr },
        { "hardware, controller 74 in three steps", true, true, "", -1, 74, 3, {}, nullptr },
        { "Round Robin off, nothing learned", false, false, "", -1, -1, 1, {}, nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RoundRobinScreen f (Plugins::vst3, c.hardware);
        auto& a = f.screen;
        // Declared after the screen, so it is destroyed before it. The screen must be detached
        // from it at the end of the pass, or it would be left holding a pointer to a synthesizer
        // that no longer exists.
        std::unique_ptr<FakeSynth> synth;
        if (c.hardware)
        {
            // A synthesizer that answers: the MIDI output and the audio input are there.
            synth = std::make_unique<FakeSynth> (a.engine->capture, 44100.0, 0);
            a.attachAutosampleEngine (&f.layers, synth.get());
            a.hardwarePath->openMidiOutIdentifier = "synth";
        }
        f.layers.hostId = c.hostId;
        a.noteRangeSlider.setMinAndMaxValues (69.0, 69.0, juce::sendNotificationSync);
        a.sustainSlider.setValue (0.2, juce::sendNotificationSync);
        a.roundRobinToggle.setToggleState (c.toggleOn, juce::sendNotificationSync);
        // Replaces the whole slot, so each pass varies only what its case names.
        f.slot (0) = RoundRobinSlot {};
        f.slot (0).parameterIndex = c.parameterIndex;
        f.slot (0).parameterName = c.parameterIndex >= 0 ? "level" : "";
        f.slot (0).hardwareMidiCc = c.controller;
        f.slot (0).steps = c.steps;

        int starts = 0;
        a.onAutosamplingStarted = [&starts] { ++starts; };
        click (a.startButton);
        if (c.refusal.isNotEmpty())
        {
            EXPECT_EQ (f.status(), c.refusal);
            EXPECT_EQ (starts, 0);
            // Two separate signs of a running job, the screen's own flag and the engine's state. A
            // refusal must come before either is set, and the button must not have changed to its
            // running caption.
            EXPECT_FALSE (a.offlineJobRunning.load());
            EXPECT_FALSE (a.engine->isJobRunning());
            EXPECT_EQ (a.startButton.getButtonText(), "Start Autosampling");
            // Gives a job started by mistake, or a late status update, time to show itself before
            // the checks are repeated.
            pump (40);
            EXPECT_EQ (f.handOvers, 0) << "no job ran";
            EXPECT_EQ (f.status(), c.refusal) << "the reason stays on the status line";
            if (c.snapshot != nullptr)
                writeSnapshot (a, c.snapshot);
        }
        else
        {
            EXPECT_EQ (starts, 1) << f.status();
            EXPECT_TRUE (pumpUntil ([&] { return f.handOvers > 0; }, 60000)) << f.status();
            // Each case that starts with the toggle on has three steps, and there is one note, so
            // three takes are due; with the toggle off there is one.
            const size_t takes = c.toggleOn ? 3u : 1u;
            EXPECT_EQ (f.samples.size(), takes) << "one take per variation";
        }
        // Whatever still runs ends before the synthesizer goes.
        a.engine->cancelAndJoinWorkers();
        if (synth != nullptr)
            a.attachAutosampleEngine (&f.layers, nullptr);
    }
}

TEST (RoundRobinPreview, EachPreviewNoteStepsTheSlotsTogether)
{
    RoundRobinScreen f (Plugins::vst3);
    f.slot (0).parameterIndex = 0;
    f.slot (0).steps = 3;
    ASSERT_NE (f.screen.realtime, nullptr);
    // The screen installs this hook. The preview calls it for each note, before the note is
    // queued, so the new value is in place when the note sounds.
    ASSERT_TRUE (f.screen.realtime->advancePreviewRoundRobin);

    std::vector<float> heard;
    // Four notes for three steps, so the last one shows the wrap back to the first value.
    for (int n = 0; n < 4; ++n)
    {
        f.screen.realtime->noteOnPreview (60, 100);
        heard.push_back (f.level().getValue());
    }
    ASSERT_EQ (heard.size(), 4u);
    EXPECT_NEAR (heard[0], 0.0f, 1.0e-6f);
    // The middle step is exactly half: plugin parameters are not rounded to whole MIDI values as
    // controllers are, since 64 / 127 would give 0.504 and miss the tolerance.
    EXPECT_NEAR (heard[1], 0.5f, 1.0e-6f);
    EXPECT_NEAR (heard[2], 1.0f, 1.0e-6f);
    EXPECT_NEAR (heard[3], 0.0f, 1.0e-6f) << "then it starts again";
    // The counter holds the step for the next note: after four notes over three steps it has gone
    // 1, 2, 0, 1.
    EXPECT_EQ (f.screen.previewRoundRobinIndex, 1);

    f.screen.roundRobinToggle.setToggleState (false, juce::sendNotificationSync);
    // A value that none of the three steps would produce, so any variation still applied would
    // show.
    f.level().setValue (0.3f);
    f.screen.realtime->noteOnPreview (60, 100);
    EXPECT_EQ (f.screen.previewRoundRobinIndex, 0) << "off: the counter starts over";
    EXPECT_NEAR (f.level().getValue(), 0.3f, 1.0e-6f) << "and nothing is applied";
}

TEST (RoundRobinPreview, AParameterChangeThatThrowsDropsTheNoteWithAMessage)
{
    // A plugin can throw something that is not a std::exception. That carries no text, so it needs
    // its own catch and is reported as an unknown exception.
    for (const bool foreign : { false, true })
    {
        SCOPED_TRACE (foreign ? "foreign throw" : "std::exception");
        RoundRobinScreen f (Plugins::scripted);
        // The cast holds because the scripted choice puts a ScriptedInstrument into layer 1.
        auto& plugin = static_cast<ScriptedInstrument&> (*f.layers.layer1);
        f.slot (0).parameterIndex = 0;
        f.slot (0).steps = 3;
        // Counts the waiting events under the lock that guards the queue. Nothing empties the
        // queue in this test, so the counts add up from note to note: 1, still 1 after the dropped
        // note, then 2.
        auto queued = [&]
        {
            const juce::ScopedLock lock (f.screen.pluginLayers->pluginMidiQueueLock);
            return f.screen.pluginLayers->pluginMidiQueue.getNumEvents();
        };
        f.screen.realtime->noteOnPreview (60, 100);
        ASSERT_EQ (queued(), 1) << "a working plugin previews the note";

        plugin.throwOnParameter = true;
        plugin.throwForeign = foreign;
        f.screen.realtime->noteOnPreview (62, 100);
        EXPECT_EQ (queued(), 1) << "the note is dropped";
        EXPECT_EQ (f.status(), juce::String ("Preview note dropped: Scripted threw in parameter change: ")
                                   + (foreign ? "unknown exception" : "scripted parameter throw") + ".");

        // Nothing is remembered about the failure: once the plugin accepts changes again, the next
        // note goes through without a reload.
        plugin.throwOnParameter = false;
        f.screen.realtime->noteOnPreview (64, 100);
        EXPECT_EQ (queued(), 2) << "the next note plays again";
    }
}

// ------------------------------------------------------------------------------------------------
// Pictures

TEST (RoundRobinPopup, SnapshotsWithLearnArmed)
{
    RoundRobinScreen f (Plugins::dualVst3);
    f.openPopup();
    ASSERT_NE (f.screen.roundRobinPopup, nullptr);
    // Gives the second row a mapping by hand, in the slot and in the label, so one picture shows
    // an assigned row beside the armed one.
    f.slot (1).parameterIndex = 0;
    f.slot (1).parameterName = "level";
    f.row (1).parameterLabel.setText ("level", juce::dontSendNotification);
    click (f.row (0).learnButton);
    ASSERT_EQ (f.screen.roundRobinLearnSlot, 0);
    writeSnapshot (*f.screen.roundRobinPopup, "round-robin-popup-learn-armed");
    // Arming Learn changes the button's caption and colour but must not resize the two-layer
    // window.
    EXPECT_EQ (f.screen.roundRobinPopup->getWidth(), 636);
}
