// The main window's keys and mouse: the computer-keyboard piano with its octave shift and key
// repeat, undo and redo keys and their conditions, the space-bar loop preview, the background
// click that frees the keys from a text field, and real key presses from the X server (xdotool),
// including a key let go after the focus moved to another window.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using corvanta::test::pumpMessages;
using corvanta::test::hasXdotool;
using corvanta::test::pumpUntilTrue;
using corvanta::test::voicesOf;
using corvanta::test::xdotool;

// One second at 48000 Hz with the loop starting at 6000, the value the undo test expects to get
// back after its nudge to 6100.
SampleModel keyTone (const juce::String& name, int root)
{
    return corvanta::test::loopedSineSample (name, root, 48000, 48000.0, 6000, 40000);
}

// The text character stays 0, so the handlers under test can go only by the key code and the
// modifiers.
juce::KeyPress keyWith (int code, juce::ModifierKeys::Flags mods = juce::ModifierKeys::noModifiers)
{
    return juce::KeyPress (code, juce::ModifierKeys (mods), 0);
}

// The members are declared in the order they depend on each other: the folder, the user-data
// redirection into it, then the window that is built while the redirection is in force. mc refers
// into owned and dangles once TearDown has reset it.
struct KeysGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<MainComponent> owned = std::make_unique<MainComponent>();
    MainComponent& mc = *owned;
    std::set<int> keysDown;

    void SetUp() override
    {
        // The result is not asserted: if the start-up hint does not come in time, the set-up still
        // goes on.
        pumpUntilTrue ([this] { return status() == "Global crossfade is disabled in Helix mode."; });
        // Roots an octave apart, with the middle one selected next: note 60 is then expected to
        // play sample index 1.
        mc.samples = { keyTone ("Low", 48), keyTone ("Mid", 60), keyTone ("High", 72) };
        mc.rebuildSampleCards();
        mc.sampleList.updateContent();
        mc.selectSample (1);
        mc.headerCollapsed = false; // the start screen folded it
        mc.resized();
        // Key state comes from the keysDown set in place of the real keyboard, so a test decides
        // what counts as held. The xdotool tests below swap in JUCE's own query, because their
        // presses never enter this set.
        mc.isComputerKeyDown = [this] (int code) { return keysDown.count (code) != 0; };
        corvanta::test::treatAudioOutputAsOpen (mc.playbackEngine);
        startLivePlay();
    }

    // The window leaves the desktop before it is deleted, and the message loop then runs briefly
    // while the temporary folder and its redirection still exist.
    void TearDown() override
    {
        mc.removeFromDesktop();
        owned.reset();
        pumpMessages (10);
    }

    // Also called in mid-test to turn live play back on. An ASSERT that fails here ends only this
    // helper, not the test that called it. The engine is handed a pointer to mc.samples, and the
    // source is prepared for the same 512-sample blocks that renderBlocks asks for.
    void startLivePlay()
    {
        mc.setLivePlayActive (true);
        ASSERT_TRUE (mc.livePlayActive.load());
        auto& source = mc.playbackEngine.source;
        source.prepareToPlay (512, 48000.0);
        mc.playbackEngine.setLiveSamples (&mc.samples);
        mc.playbackEngine.setLivePlayEnabled (true);
    }

    juce::String status() const { return mc.headerHintLabel.getText(); }

    // The key joins the set before the window hears of it: keyStateChanged looks for keys that are
    // no longer down, and would let this one go at once if it were missing. Calling press again
    // without release acts as an auto-repeat, since the set does not change.
    void press (int code, juce::ModifierKeys::Flags mods = juce::ModifierKeys::noModifiers)
    {
        keysDown.insert (ComputerKeyboardPiano::normaliseKeyCode (code));
        mc.keyPressed (keyWith (code, mods));
        mc.keyStateChanged (true);
    }

    // Takes the key out of the set first; the state change then finds it up and releases its note.
    // Other keys still in the set stay held.
    void release (int code)
    {
        keysDown.erase (ComputerKeyboardPiano::normaliseKeyCode (code));
        mc.keyStateChanged (false);
    }

    // Pulls audio by hand and throws it away. The default of 8 blocks is 4096 samples, about 85 ms
    // at 48000 Hz.
    void renderBlocks (int count = 8)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < count; ++i)
        {
            juce::AudioSourceChannelInfo info (&buffer, 0, 512);
            mc.playbackEngine.source.getNextAudioBlock (info);
        }
    }

    /** The window on the X server, focused. */
    void showFocused()
    {
        mc.setOpaque (true);
        mc.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        mc.setVisible (true);
        // Focus is asked for again on each poll, because the X server puts the window up
        // asynchronously and an early request can be lost.
        ASSERT_TRUE (pumpUntilTrue ([&] {
            mc.grabKeyboardFocus();
            return mc.hasKeyboardFocus (false);
        }));
    }
};
} // namespace

TEST_F (KeysGui, AHeldKeyPlaysOnceThroughRepeatsAndReleasesOnce)
{
    press ('a');
    EXPECT_EQ (mc.lastLiveNote, 60);
    EXPECT_EQ (mc.lastLiveSampleIndex, 1);
    for (int repeat = 0; repeat < 20; ++repeat)
        press ('a');
    // After 21 presses a retriggered note would show as a second sounding voice or as one in
    // release, so both counts are checked.
    auto v = voicesOf (mc, 60);
    EXPECT_EQ (v.sounding, 1);
    EXPECT_EQ (v.releasing, 0);

    release ('a');
    v = voicesOf (mc, 60);
    EXPECT_EQ (v.sounding, 0);
    EXPECT_EQ (v.releasing, 1);
    EXPECT_TRUE (mc.computerKeyboardPiano.heldKeys().empty());
}

TEST_F (KeysGui, PianoKeysAndModifiers)
{
    struct Case { int code; juce::ModifierKeys::Flags mods; bool consumed; int note; };
    // Shift leaves a piano key playing, while command and alt leave the press unconsumed for
    // shortcuts. Q is no piano key. A note of -1 means that nothing was played.
    const Case cases[] = {
        { 'A', juce::ModifierKeys::shiftModifier, true, 60 },
        { 'W', juce::ModifierKeys::noModifiers, true, 61 },
        { 'A', juce::ModifierKeys::commandModifier, false, -1 },
        { 'A', juce::ModifierKeys::altModifier, false, -1 },
        { 'Q', juce::ModifierKeys::noModifiers, false, -1 },
    };
    for (const auto& c : cases)
    {
        // Reset for each row, or the note of an earlier row would pass for one played by this row.
        mc.lastLiveNote = -1;
        keysDown.insert (c.code);
        EXPECT_EQ (mc.keyPressed (keyWith (c.code, c.mods)), c.consumed) << (char) c.code << " " << (int) c.mods;
        EXPECT_EQ (mc.lastLiveNote, c.note) << (char) c.code;
        // Emptying the set and reporting a state change lets the key go. Without it the A of the
        // first row would still be held when later rows press A again.
        keysDown.clear();
        mc.keyStateChanged (false);
    }
}

TEST_F (KeysGui, OctaveKeysShiftThePianoWithinItsRange)
{
    // Five steps down, one more than the range allows: the last is still consumed, but the octave
    // stays at -4. A then plays 60 - 4 * 12 = 12.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (mc.keyPressed (keyWith ('z')));
    EXPECT_EQ (mc.computerKeyboardPiano.octave(), -4);
    press ('A');
    EXPECT_EQ (mc.lastLiveNote, 12);
    release ('A');

    // Eight steps up from -4 lead to +4. P lies 15 semitones above A, so it plays 60 + 48 + 15 =
    // 123, still inside MIDI's 0 to 127.
    for (int i = 0; i < 8; ++i)
        mc.keyPressed (keyWith ('X'));
    press ('P');
    EXPECT_EQ (mc.lastLiveNote, 123);
    release ('P');
    EXPECT_FALSE (mc.keyPressed (keyWith ('Z', juce::ModifierKeys::shiftModifier))) << "Shift+Z is no octave key";
}

TEST_F (KeysGui, LivePlayOffOrNoMappedSampleOrAutosamplerRoute)
{
    // Live play off: consumed, silent, no status; the key is still held until released.
    mc.setLivePlayActive (false);
    // A marker text: if it is still there after the key press, nothing wrote a status.
    mc.headerHintLabel.setText ("before", juce::dontSendNotification);
    EXPECT_TRUE (mc.keyPressed (keyWith ('A')));
    EXPECT_EQ (voicesOf (mc, 60).sounding, 0);
    EXPECT_EQ (status(), "before");
    EXPECT_EQ (mc.computerKeyboardPiano.heldKeys().size(), 1u);
    // This A was sent without press(), so it is not in keysDown and any state change finds it up
    // and lets it go.
    mc.keyStateChanged (false);

    // No sample in the export: the refusal text.
    startLivePlay();
    for (auto& s : mc.samples)
        s.includeInExport = false;
    press ('A');
    EXPECT_EQ (status(), "Live Play: no playable sample mapped.");
    release ('A');
    for (auto& s : mc.samples)
        s.includeInExport = true;

    // With the autosampler on screen the notes go there; a note started in live play and let
    // go after the autosampler opened is released there too.
    press ('S');
    EXPECT_EQ (voicesOf (mc, 62).sounding, 1);
    mc.autosamplerShown = true;
    press ('D');
    EXPECT_EQ (voicesOf (mc, 64).sounding, 0) << "the autosampler's instrument plays it, not the editor";
    EXPECT_EQ (mc.lastLiveNote, 62);
    release ('D');
    EXPECT_EQ (mc.computerKeyboardPiano.heldKeys().size(), 1u);
    EXPECT_EQ (voicesOf (mc, 62).sounding, 1) << "S is still held";
    mc.autosamplerShown = false;
    release ('S');
    EXPECT_EQ (voicesOf (mc, 62).releasing, 1);
}

TEST_F (KeysGui, UndoKeysNeedAStackAndTheEditorOnScreen)
{
    ASSERT_TRUE (mc.cardsViewport.isVisible());
    // Both cases of the letter are used, as shift changes the character. The combined flags below
    // need the cast because or-ing two enum values gives an int.
    const auto ctrlZ = keyWith ('z', juce::ModifierKeys::commandModifier);
    const auto ctrlShiftZ = keyWith ('Z', (juce::ModifierKeys::Flags) (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier));
    EXPECT_FALSE (mc.keyPressed (ctrlZ)) << "empty undo stack";
    EXPECT_FALSE (mc.keyPressed (ctrlShiftZ)) << "empty redo stack";

    // The snapshot is taken by hand before the nudge, so that undo has the loop start of 6000 to
    // go back to and redo the nudged 6100.
    mc.pushUndoSnapshot();
    mc.nudgeSelectedLoop (100, 0);
    // With the autosampler or the busy overlay up, the key is refused and the undo step must stay
    // on the stack: the accepted press further down still finds it.
    mc.autosamplerShown = true;
    EXPECT_FALSE (mc.keyPressed (ctrlZ));
    mc.autosamplerShown = false;
    mc.busyOverlayShown = true;
    EXPECT_FALSE (mc.keyPressed (ctrlZ));
    mc.busyOverlayShown = false;

    EXPECT_TRUE (mc.keyPressed (ctrlZ));
    EXPECT_EQ (mc.samples[1].loopStart, 6000);
    EXPECT_TRUE (mc.keyPressed (ctrlShiftZ));
    EXPECT_EQ (mc.samples[1].loopStart, 6100);
}

TEST_F (KeysGui, SpaceTogglesTheFocusedLoopPreviewWithItsRefusals)
{
    const auto space = keyWith (juce::KeyPress::spaceKey);

    EXPECT_TRUE (mc.keyPressed (space));
    EXPECT_TRUE (mc.playbackEngine.isPlaying());
    EXPECT_EQ (mc.playbackEngine.playbackMode(), 3);
    EXPECT_EQ (mc.cards[1]->playbackMode, 3);
    EXPECT_TRUE (mc.cards[1]->thisCardPlaying);
    EXPECT_FALSE (mc.cards[0]->thisCardPlaying);

    EXPECT_TRUE (mc.keyPressed (space));
    // The stop is checked only after some blocks have been rendered, since the audio source has to
    // run for playback to end.
    renderBlocks();
    EXPECT_FALSE (mc.playbackEngine.isPlaying());
    EXPECT_FALSE (mc.cards[1]->thisCardPlaying);

    // The refusals still consume the key, so a true result alone does not mean that something
    // plays; the status and isPlaying tell them apart.
    mc.editorJobRunning = true;
    EXPECT_TRUE (mc.keyPressed (space));
    EXPECT_EQ (status(), "Please wait until loop finding finishes before playing.");
    EXPECT_FALSE (mc.playbackEngine.isPlaying());
    mc.editorJobRunning = false;

    mc.samples[1].includeInExport = false;
    EXPECT_TRUE (mc.keyPressed (space));
    // Compared as UTF-8 bytes, because a juce::String made from a plain char literal expects
    // ASCII. The literal is split before "Export" since its E is a hex digit and would be read as
    // part of the escape in front of it.
    EXPECT_EQ (status().toStdString(),
               "Export aus \xe2\x80\x94 keine Sound-Vorschau. Haken bei \xe2\x80\x9e" "Export\xe2\x80\x9c setzen zum Anh\xc3\xb6ren.");
    EXPECT_FALSE (mc.playbackEngine.isPlaying());

    mc.selectSample (-1);
    EXPECT_FALSE (mc.keyPressed (space)) << "no card to play";
}

TEST_F (KeysGui, BackgroundClickFreesTheKeysFromTheNameField)
{
    // Needs a real window: a component can hold the keyboard focus only while it is on the
    // desktop.
    showFocused();
    ASSERT_TRUE (pumpUntilTrue ([&] {
        mc.nameEditor.grabKeyboardFocus();
        return mc.nameEditor.hasKeyboardFocus (false);
    }));
    const auto space = keyWith (juce::KeyPress::spaceKey);
    EXPECT_FALSE (mc.keyPressed (space)) << "space belongs to the text field";

    // A click inside the field keeps its focus; a click on the background takes it away.
    const auto clickOn = [&] (juce::Component& target) {
        // The event names the target as the component clicked and goes straight to the window's
        // mouseDown, so the window has to tell field from background by that component, not by a
        // position.
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent e (source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, juce::Time::getCurrentTime(), {},
                                  juce::Time::getCurrentTime(), 1, false);
        mc.mouseDown (e);
    };
    clickOn (mc.nameEditor);
    EXPECT_TRUE (mc.nameEditor.hasKeyboardFocus (false));
    clickOn (mc.sampleInfoLabel);
    EXPECT_FALSE (mc.nameEditor.hasKeyboardFocus (false));
    // The argument true also accepts a child of the window as the holder of the focus.
    EXPECT_TRUE (mc.hasKeyboardFocus (true));

    EXPECT_TRUE (mc.keyPressed (space));
    EXPECT_TRUE (mc.playbackEngine.isPlaying());
}

//==================================================================================================
// Key presses from the X server.

TEST_F (KeysGui, RealKeyHeldWithAutoRepeatPlaysOnceAndReleasesOnce)
{
    if (! hasXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    mc.isComputerKeyDown = [] (int code) { return juce::KeyPress::isKeyCurrentlyDown (code); };
    showFocused();

    ASSERT_TRUE (xdotool ("keydown a"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return voicesOf (mc, 60).sounding == 1; }));
    pumpMessages (900); // past the X server's auto-repeat delay
    auto v = voicesOf (mc, 60);
    EXPECT_EQ (v.sounding, 1);
    EXPECT_EQ (v.releasing, 0) << "a repeat released and retriggered the note";

    ASSERT_TRUE (xdotool ("keyup a"));
    // The key-up travels through the X server, so the test waits for the piano to drop the key
    // before it counts voices.
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.computerKeyboardPiano.heldKeys().empty(); }));
    v = voicesOf (mc, 60);
    EXPECT_EQ (v.sounding, 0);
    EXPECT_EQ (v.releasing, 1);
}

TEST_F (KeysGui, RealKeyLetGoInAnotherWindowReleasesItsNoteOnce)
{
    if (! hasXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    mc.isComputerKeyDown = [] (int code) { return juce::KeyPress::isKeyCurrentlyDown (code); };
    showFocused();

    juce::Component other;
    other.setWantsKeyboardFocus (true);
    other.setBounds (50, 50, 200, 100);
    other.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    other.setVisible (true);

    ASSERT_TRUE (xdotool ("keydown s"));
    ASSERT_TRUE (pumpUntilTrue ([&] { return voicesOf (mc, 62).sounding == 1; }));

    ASSERT_TRUE (pumpUntilTrue ([&] {
        other.grabKeyboardFocus();
        return other.hasKeyboardFocus (false);
    }));
    pumpMessages (50);
    // Checked before the key-up is sent, so the loss of focus alone must have let the key go.
    EXPECT_TRUE (mc.computerKeyboardPiano.heldKeys().empty()) << "released when the focus left";
    ASSERT_TRUE (xdotool ("keyup s"));
    pumpMessages (50);

    ASSERT_TRUE (pumpUntilTrue ([&] {
        mc.grabKeyboardFocus();
        return mc.hasKeyboardFocus (false);
    }));
    // Back in the first window with the key long up, one more state change must find nothing to
    // release: the releasing count stays at 1.
    mc.keyStateChanged (false);
    const auto v = voicesOf (mc, 62);
    EXPECT_EQ (v.sounding, 0);
    EXPECT_EQ (v.releasing, 1);
    other.removeFromDesktop();
}
