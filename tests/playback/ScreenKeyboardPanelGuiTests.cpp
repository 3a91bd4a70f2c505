/*
 * Drives a whole keyboard panel against the recording owner: tests click buttons, choose combo
 * items, press keys and call the installed hooks, then compare the owner's log and fields with the
 * panel's state. Time is simulated by calling timerCallback directly, one call for each step or
 * bar, so no test waits for a real timer. The log is emptied by reading it, which makes the order
 * of the checks part of a test. The fixture owns the panel and can reopen it on the same owner,
 * which is how saved state and the handover of hooks are tested.
 */
#include "PanelInput.h"
#include "ScreenKeyboardOwnerStandIn.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using corvanta::test::TempFolder;
using corvanta::test::click;
using corvanta::test::choose;

// A short key press. With Hold off the note ends here; with Hold on it stays active after the
// release.
void tap (Flyout& panel, int note)
{
    panel.keyboard.pressNote (note);
    panel.keyboard.releaseHeldNote();
}

juce::StringArray lines (std::initializer_list<const char*> l)
{
    juce::StringArray a;
    for (auto* s : l)
        a.add (s);
    return a;
}

// Members are destroyed in reverse order, so the panel goes while its owner still exists, and the
// folder goes last. GoogleTest builds a new fixture for each test, so neither state nor presets
// carry over.
struct PanelTest : ::testing::Test
{
    TempFolder temp;
    RecordingKeyboardOwner owner { temp.folder };
    std::unique_ptr<Flyout> panel;

    Flyout& open (EditorKeyboardOnboardingPlayHint hint = editorKeyboardNoPlayHint)
    {
        // The new panel is built before the assignment deletes the old one, so for a moment both
        // use the owner and the old one leaves second. References returned by an earlier call are
        // dead after this line.
        panel = std::make_unique<Flyout> (owner, hint);
        panel->setSize (680, 246);
        // Drops lines from opening the panel and from closing the previous one, so a test starts
        // with an empty log.
        owner.takeLog();
        return *panel;
    }
};
} // namespace

TEST_F (PanelTest, SequencerRecordsKeysAndLoopsThemEveryStep)
{
    auto& p = open();
    EXPECT_EQ (p.stepLabel.getText(), "STEP: 00");
    // The default step is 1/8: at 120 BPM a beat lasts 500 ms, so half a beat is 250 ms.
    EXPECT_EQ (p.stepIntervalMs(), 250);
    click (p.midiRecordButton);
    EXPECT_TRUE (owner.stepRecordEnabled);
    for (int n : { 60, 64, 67 })
        tap (p, n);
    EXPECT_EQ (p.stepLabel.getText(), "STEP: 03");
    // Recording does not mute the keys: each of the three still sounds and is released while it
    // becomes a step.
    EXPECT_EQ (owner.takeLog(), lines ({ "on 60", "off 60", "on 64", "off 64", "on 67", "off 67" }));
    ASSERT_TRUE (owner.lastState.has_value());
    EXPECT_EQ (owner.lastState->stepNotes, (std::vector<int> { 60, 64, 67 }));

    click (p.playStepsButton);
    EXPECT_TRUE (p.stepsPlaying);
    EXPECT_EQ (p.playStepsButton.getButtonText(), "Stop");
    EXPECT_EQ (p.getTimerInterval(), 250);
    for (int i = 0; i < 3; ++i)
        p.timerCallback();
    // The first "on 60" comes from the Play click itself. Each tick then releases the sounding
    // step before starting the next, and the third tick wraps from 67 back to 60.
    EXPECT_EQ (owner.takeLog(), lines ({ "on 60", "off 60", "on 64", "off 64", "on 67", "off 67", "on 60" }));

    // A key pressed while playing sounds but is not recorded.
    tap (p, 72);
    EXPECT_EQ (p.stepNotes.size(), 3u);

    // A new step length takes effect on the running timer: 1/16 is a quarter of a beat, 125 ms.
    // Choosing "Off" stops playback altogether.
    choose (p.stepLengthCombo, 4);
    EXPECT_EQ (p.getTimerInterval(), 125);
    choose (p.stepLengthCombo, 1);
    EXPECT_FALSE (p.stepsPlaying);
    EXPECT_FALSE (p.isTimerRunning());
    EXPECT_EQ (p.playStepsButton.getButtonText(), "Play");
    owner.takeLog();

    // "Off" records nothing and Play switches itself off at once.
    tap (p, 50);
    EXPECT_EQ (p.stepLabel.getText(), "STEP: 03");
    click (p.playStepsButton);
    EXPECT_FALSE (p.playStepsButton.getToggleState());
    EXPECT_FALSE (p.stepsPlaying);
    // Only the key itself was heard. The Play click added nothing, although three steps are still
    // stored.
    EXPECT_EQ (owner.takeLog(), lines ({ "on 50", "off 50" }));

    // Steps recorded from MIDI are clamped and start no sound.
    choose (p.stepLengthCombo, 3);
    // Calls the hook as an incoming note would. 130 lies above the MIDI range of 0 to 127 and is
    // stored as 127.
    owner.hooks.stepRecord (130);
    EXPECT_EQ (p.stepNotes.back(), 127);
    EXPECT_TRUE (owner.takeLog().isEmpty());
}

TEST_F (PanelTest, ArpeggiatorPlaysHeldNotesLowestFirst)
{
    auto& p = open();
    choose (p.stepLengthCombo, 2);
    click (p.arpButton);
    EXPECT_FALSE (p.sequencerMode);
    EXPECT_FALSE (p.midiRecordButton.isEnabled());
    // Changing the mode stops all voices and logs that, so the lines are dropped before the notes
    // are checked.
    owner.takeLog();

    tap (p, 67); // starts at once; the Play button still reads "Play"
    EXPECT_TRUE (p.stepsPlaying);
    EXPECT_EQ (p.playStepsButton.getButtonText(), "Play");
    EXPECT_EQ (p.getTimerInterval(), 500);
    tap (p, 60);
    tap (p, 64);
    // The order is by pitch and not by time: the keys were pressed as 67, 60, 64. The step label
    // stays at 00 because it counts recorded sequencer steps.
    EXPECT_EQ (p.stepNotes, (std::vector<int> { 60, 64, 67 }));
    EXPECT_EQ (p.stepLabel.getText(), "STEP: 00");
    for (int i = 0; i < 4; ++i)
        p.timerCallback();
    // In this mode a key press makes no sound of its own. "on 67" is the engine starting with the
    // sole held note, and the four ticks then play 60, 64, 67 and 60 again, each after releasing
    // the note before.
    EXPECT_EQ (owner.takeLog().joinIntoString (","), "on 67,off 67,on 60,off 60,on 64,off 64,on 67,off 67,on 60");

    // A second tap on a held note takes it out again, even with Hold off. When the last one is
    // gone, the engine stops by itself.
    tap (p, 64); // out of the arpeggio
    EXPECT_EQ (p.stepNotes, (std::vector<int> { 60, 67 }));
    tap (p, 60);
    tap (p, 67);
    EXPECT_FALSE (p.stepsPlaying);
    EXPECT_FALSE (p.isTimerRunning());
    // After the fourth tick only 60 was sounding, so emptying the arpeggio has just that one note
    // to release.
    EXPECT_EQ (owner.takeLog().joinIntoString (","), "off 60");

    // MIDI through the arpeggiator input: only with Hold on, note-offs ignored, clamped.
    owner.hooks.arpeggiatorInput (130, true);
    EXPECT_TRUE (p.heldArpNotes.empty());
    click (p.holdButton);
    EXPECT_TRUE (owner.arpInputEnabled);
    // With Hold on, a note-off must neither add nor remove a note; the note-on after it is
    // accepted and clamped to 127.
    owner.hooks.arpeggiatorInput (130, false);
    EXPECT_TRUE (p.heldArpNotes.empty());
    owner.hooks.arpeggiatorInput (130, true);
    EXPECT_EQ (p.stepNotes, (std::vector<int> { 127 }));

    // Back to Seq: steps and held notes go, MIDI record off, every voice stops.
    click (p.seqButton);
    EXPECT_TRUE (p.stepNotes.empty());
    EXPECT_TRUE (p.heldArpNotes.empty());
    EXPECT_FALSE (owner.arpInputEnabled);
    // Tests for the one line that matters here, so other releases during the mode change may come
    // before or after it.
    EXPECT_TRUE (owner.takeLog().contains ("kill"));
}

TEST_F (PanelTest, OctaveShiftReleasesAtTheOldPitchAndClamps)
{
    auto& p = open();
    p.keyboard.pressNote (60);
    click (p.octaveUpButton);
    EXPECT_EQ (p.octave, 1);
    EXPECT_FALSE (p.octaveUpButton.isEnabled());
    EXPECT_TRUE (p.octaveResetButton.isEnabled());
    EXPECT_TRUE (p.octaveDownButton.isEnabled());
    p.keyboard.releaseHeldNote();
    tap (p, 120);
    // The shift itself releases 60 at the pitch it was started with; otherwise that voice would
    // hang. Letting go of the key afterwards sends 60 + 12 = 72, and key 120 would become 132 and
    // is held at 127.
    EXPECT_EQ (owner.takeLog(), lines ({ "on 60", "off 60", "off 72", "on 127", "off 127" }));

    // The direct call is clamped as well, to the range -1 to 1 that the buttons allow.
    p.setOctave (5);
    EXPECT_EQ (p.octave, 1);
    click (p.octaveResetButton);
    click (p.octaveDownButton);
    tap (p, 5);
    // Key 5 one octave down would be -7 and is raised to 0. Note-on and note-off clamp alike, so
    // the pair matches.
    EXPECT_EQ (owner.takeLog(), lines ({ "on 0", "off 0" }));
    EXPECT_FALSE (p.octaveDownButton.isEnabled());
    EXPECT_EQ (owner.lastState->octave, -1);

    // A note whose pitch finds no sample is not played and not marked.
    owner.silentNotes = { 50 };
    // The octave is still -1, so key 62 asks for 50, the note that has no sample. The lookup
    // therefore uses the shifted pitch and not the key.
    p.keyboard.pressNote (62);
    EXPECT_TRUE (owner.takeLog().isEmpty());
    EXPECT_TRUE (p.soundingNotes.empty());
}

TEST_F (PanelTest, ChordLoopPlaysTheProgressionWithBassOneBarEach)
{
    auto& p = open();
    // Chord ids for C, Am, F and G: each is 9 * root + quality + 2, so Am is 9 * 9 + 1 + 2 = 84
    // and F is 9 * 5 + 0 + 2 = 47.
    const int ids[] = { 2, 84, 47, 65 };
    for (size_t i = 0; i < 4; ++i)
        choose (p.chordCombos[i], ids[i]);
    EXPECT_EQ (owner.lastState->chordIds, (std::array<int, 4> { 2, 84, 47, 65 }));

    click (p.chordPlayButton);
    EXPECT_EQ (p.chordPlayButton.getButtonText(), "Stop");
    EXPECT_EQ (p.getTimerInterval(), 2000);
    // The first bar sounds on the click, without waiting for the timer. C is played with its root
    // 60 also at 36 and 48.
    EXPECT_EQ (owner.takeLog(), lines ({ "on 36", "on 48", "on 60", "on 64", "on 67" }));
    p.timerCallback();
    EXPECT_EQ (owner.takeLog(), lines ({ "off 36", "off 48", "off 60", "off 64", "off 67", "on 45", "on 57", "on 69", "on 72", "on 76" }));
    p.timerCallback();
    // The whole old chord is released before the new one starts. Am and F share 69 and 72, and
    // both are still ended and struck again.
    EXPECT_EQ (owner.takeLog().joinIntoString (","), "off 45,off 57,off 69,off 72,off 76,on 41,on 53,on 65,on 69,on 72");
    p.timerCallback();
    EXPECT_EQ (owner.takeLog().joinIntoString (","), "off 41,off 53,off 65,off 69,off 72,on 43,on 55,on 67,on 71,on 74");
    p.timerCallback();
    EXPECT_EQ (owner.takeLog().joinIntoString (","), "off 43,off 55,off 67,off 71,off 74,on 36,on 48,on 60,on 64,on 67");

    // 1/4 stands for 8 seconds per chord, and the running timer takes over the new length at once.
    choose (p.barLengthCombo, 3);
    EXPECT_EQ (p.getTimerInterval(), 8000);

    // "↺" while playing: silent bars, the loop goes on, MIDI fill restarts at slot 1.
    const int resets = owner.midiFillResets;
    click (p.clearChordsButton);
    EXPECT_EQ (owner.midiFillResets, resets + 1);
    owner.takeLog();
    p.timerCallback();
    // The chord that was sounding is released on the tick, but the emptied slot starts nothing,
    // and the loop must not take that as a reason to stop.
    EXPECT_EQ (owner.takeLog().joinIntoString (","), "off 36,off 48,off 60,off 64,off 67");
    EXPECT_TRUE (p.chordLoopPlaying);

    // Starting the step engine stops the chord loop, and the other way round.
    choose (p.chordCombos[0], 2);
    // Four ticks pass through all four slots once, so the refilled first slot is played wherever
    // the loop stood.
    p.timerCallback(); p.timerCallback(); p.timerCallback(); p.timerCallback();
    // Gives the step engine something to play; the notes are set directly, without recording.
    p.stepNotes = { 70 };
    click (p.playStepsButton);
    EXPECT_FALSE (p.chordLoopPlaying);
    EXPECT_EQ (p.chordPlayButton.getButtonText(), "Play");
    EXPECT_FALSE (p.chordPlayButton.getToggleState());
    // Both engines run on the panel's one timer, so starting either has to stop the other and
    // reset its button.
    click (p.chordPlayButton);
    EXPECT_FALSE (p.stepsPlaying);
    EXPECT_EQ (p.playStepsButton.getButtonText(), "Play");
}

TEST_F (PanelTest, ChordLoopWithOctaveDownAndAnEmptySlot)
{
    auto& p = open();
    choose (p.chordCombos[0], 2);
    click (p.octaveDownButton);
    click (p.chordPlayButton);
    // The shift applies to the bass notes too: 36, 48, 60, 64, 67 each become 12 lower.
    EXPECT_EQ (owner.takeLog(), lines ({ "on 24", "on 36", "on 48", "on 52", "on 55" }));
    p.timerCallback(); // slot 2 is "—": a silent bar
    EXPECT_EQ (owner.takeLog(), lines ({ "off 24", "off 36", "off 48", "off 52", "off 55" }));
    EXPECT_TRUE (p.chordLoopPlaying);
}

TEST_F (PanelTest, SwitchingModeAlsoStopsARunningChordLoop)
{
    auto& p = open();
    choose (p.chordCombos[0], 2);
    click (p.chordPlayButton);
    owner.takeLog();
    click (p.arpButton);
    EXPECT_FALSE (p.chordLoopPlaying);
    EXPECT_FALSE (p.chordPlayButton.getToggleState());
    EXPECT_EQ (p.chordPlayButton.getButtonText(), "Play");
    EXPECT_FALSE (p.isTimerRunning());
    // The loop releases its own notes first, and then the change of mode stops all voices. The
    // order of the log lines is part of the check.
    EXPECT_EQ (owner.takeLog(), lines ({ "off 36", "off 48", "off 60", "off 64", "off 67", "kill" }));
}

TEST_F (PanelTest, MidiFillFillsSlotsAndExcludesMidiRecord)
{
    auto& p = open();
    // Finds the slot whose box has the marker outline, or returns -1 when none has it. Only the
    // first match is reported.
    const auto highlighted = [&p] {
        for (int i = 0; i < 4; ++i)
            if (p.chordCombos[(size_t) i].findColour (juce::ComboBox::outlineColourId) == juce::Colour (0xFF4EC0E8))
                return i;
        return -1;
    };
    click (p.midiRecordButton);
    click (p.midiFillButton);
    // MIDI fill and MIDI record exclude each other in both directions: arming one must switch off
    // the other's button and also its flag at the owner. The reverse is checked further down.
    EXPECT_FALSE (p.midiRecordButton.getToggleState());
    EXPECT_FALSE (owner.stepRecordEnabled);
    EXPECT_TRUE (owner.midiFillArmed);
    EXPECT_EQ (highlighted(), 0);

    // The panel marks the slot the owner says comes next; the real owner's order (target moved on
    // before the hook runs) is tested through the main window with notes from a MIDI thread.
    owner.hooks.midiFill (0, 2);
    EXPECT_EQ (p.chordCombos[0].getSelectedId(), 2);
    // This owner does not move its slot on by itself, so the expectation reads the field instead
    // of naming a number.
    EXPECT_EQ (highlighted(), owner.midiFillSlot);
    // Chord ids are clamped into the combo's range: 500 becomes 109, the last chord, and 0 becomes
    // 1, no chord.
    owner.hooks.midiFill (1, 500);
    EXPECT_EQ (p.chordCombos[1].getSelectedId(), 109);
    owner.hooks.midiFill (1, 0);
    EXPECT_EQ (p.chordCombos[1].getSelectedId(), 1);
    // Slots run from 0 to 3. Calls for 4 and -1 are ignored and not clamped, so the last slot
    // still shows no chord.
    owner.hooks.midiFill (4, 2);
    owner.hooks.midiFill (-1, 2);
    EXPECT_EQ (p.chordCombos[3].getSelectedId(), 1);

    click (p.midiRecordButton);
    EXPECT_FALSE (p.midiFillButton.getToggleState());
    EXPECT_FALSE (owner.midiFillArmed);
    EXPECT_EQ (highlighted(), -1);

    // The owner disarmed: the next fill switches the button off.
    click (p.midiFillButton);
    // Disarms behind the panel's back. The panel learns of it when the next fill arrives and it
    // asks the owner again.
    owner.midiFillArmed = false;
    owner.hooks.midiFill (2, 47);
    EXPECT_FALSE (p.midiFillButton.getToggleState());
    EXPECT_EQ (highlighted(), -1);
}

TEST_F (PanelTest, PresetsApplyClampedAndCaptureTheState)
{
    auto& p = open();
    KeyboardPreset preset;
    preset.name = "Wide";
    // Several values lie outside what the panel offers: the chord goes from 500 to 109, the bar
    // length id from 9 to 3, the step length id from 0 to 1, which is "Off", and the octave from 2
    // to 1.
    preset.c0 = 500;
    preset.speedId = 9;
    preset.arpDiv = 0;
    preset.arpMode = 7;
    preset.octave = 2;
    preset.latch = true;
    preset.rrPlay = true;
    preset.arpSeq = { 1, 2 };
    p.applyKeyboardPreset (preset);
    EXPECT_EQ (p.chordCombos[0].getSelectedId(), 109);
    EXPECT_EQ (p.barLengthCombo.getText(), "1/4");
    EXPECT_EQ (p.stepLengthCombo.getText(), "Off");
    EXPECT_TRUE (p.sequencerMode);
    EXPECT_EQ (p.octave, 1);
    EXPECT_TRUE (p.keyboard.latchMode);
    EXPECT_TRUE (owner.roundRobin);
    EXPECT_EQ (p.presetNameEditor.getText(), "Wide");
    EXPECT_EQ (p.stepLabel.getText(), "STEP: 02");

    // Capturing reads the state after clamping, so a preset saved now holds valid values and not
    // the ones it was loaded with.
    const auto captured = p.captureKeyboardPreset();
    EXPECT_EQ (captured.c0, 109);
    EXPECT_EQ (captured.speedId, 3);
    EXPECT_EQ (captured.arpDiv, 1);
    EXPECT_EQ (captured.arpMode, 1);
    EXPECT_EQ (captured.octave, 1);
    EXPECT_TRUE (captured.latch);
    EXPECT_EQ (captured.arpSeq, (std::vector<int> { 1, 2 }));

    // Save with an empty name; the hook refills the combo.
    p.presetNameEditor.clear();
    click (p.savePresetButton);
    EXPECT_EQ (p.presetNameEditor.getText(), "Keyboard Preset 1");
    // The dash takes id 1, so the preset at library index 0 gets id 2. Saving also selects the new
    // entry and writes its generated name into the field.
    EXPECT_EQ (p.presetCombo.getNumItems(), 2);
    EXPECT_EQ (p.presetCombo.getSelectedId(), 2);
    EXPECT_TRUE (owner.library.getLibraryFile().existsAsFile());

    // Export with "—" selected exports the current state; an empty name becomes "Keyboard Preset".
    p.presetCombo.setSelectedId (1, juce::dontSendNotification);
    p.presetNameEditor.clear();
    click (p.exportPresetButton);
    // ASSERT guards the element access below when nothing was exported.
    ASSERT_EQ (owner.exported.size(), 1u);
    EXPECT_EQ (owner.exported[0].name, "Keyboard Preset");
    EXPECT_EQ (owner.exported[0].c0, 109);

    click (p.deletePresetButton); // "—": nothing
    EXPECT_EQ (owner.library.getNumKeyboardPresets(), 1);
    p.presetCombo.setSelectedId (2, juce::dontSendNotification);
    click (p.deletePresetButton);
    EXPECT_EQ (owner.library.getNumKeyboardPresets(), 0);
    EXPECT_EQ (p.presetCombo.getNumItems(), 1);

    click (p.importPresetButton);
    EXPECT_EQ (owner.imports, 1);
}

TEST_F (PanelTest, ReopeningRestoresTheStateOrAppliesTheRememberedPreset)
{
    {
        // This inner block keeps the first reference from being used after the reset, which
        // destroys the panel it points to.
        auto& p = open();
        p.stepNotes = { 60, 62 };
        choose (p.chordCombos[2], 47);
        choose (p.barLengthCombo, 2);
        choose (p.stepLengthCombo, 4);
        click (p.arpButton);
        click (p.holdButton);
        click (p.octaveUpButton);
        panel.reset();
    }
    EXPECT_EQ (owner.hookOwner, nullptr);
    auto& p = open();
    EXPECT_EQ (p.chordCombos[2].getSelectedId(), 47);
    EXPECT_EQ (p.barLengthCombo.getSelectedId(), 2);
    EXPECT_EQ (p.stepLengthCombo.getSelectedId(), 4);
    EXPECT_FALSE (p.sequencerMode);
    EXPECT_TRUE (p.holdButton.getToggleState());
    EXPECT_TRUE (p.keyboard.latchMode);
    EXPECT_EQ (p.octave, 1);
    // Settings come back, but playback does not resume on reopening.
    EXPECT_FALSE (p.stepsPlaying);
    // Arp mode and Hold are both restored, so the owner has to be told again; installing the hooks
    // switched this flag off.
    EXPECT_TRUE (owner.arpInputEnabled);
    panel.reset();

    KeyboardPreset melancholia;
    melancholia.name = "melancholia";
    melancholia.c0 = 84;
    KeyboardPreset other;
    other.name = "other";
    owner.library.keyboardPresets = { other, melancholia };
    // -1 means that no preset is remembered. The panel then opens on "melancholia" at index 1,
    // which is combo id 3, and not on the first entry.
    owner.library.lastSelectedKeyboardPresetIndex = -1;
    auto& q = open();
    EXPECT_EQ (q.presetCombo.getSelectedId(), 3);
    EXPECT_EQ (q.chordCombos[0].getSelectedId(), 84);
    // This slot held 47 in the previous panel. It is empty now, so the preset replaced the
    // restored state as a whole.
    EXPECT_EQ (q.chordCombos[2].getSelectedId(), 1);
    EXPECT_TRUE (q.sequencerMode);

    // Load from the combo remembers the choice.
    choose (q.presetCombo, 2);
    // Combo id 2 is library index 0, because ids start one above the dash.
    EXPECT_EQ (owner.library.lastSelectedKeyboardPresetIndex, 0);
    EXPECT_EQ (q.presetNameEditor.getText(), "other");
}

TEST_F (PanelTest, APanelRemovesOnlyTheHooksItInstalled)
{
    auto first = std::make_unique<Flyout> (owner, editorKeyboardNoPlayHint);
    // Installing replaces the first panel's hooks without asking it, so two panels can exist while
    // just one is connected.
    auto second = std::make_unique<Flyout> (owner, editorKeyboardNoPlayHint);
    EXPECT_EQ (owner.hookOwner, second.get());
    first.reset(); // the old panel's late deletion
    EXPECT_EQ (owner.hookOwner, second.get());
    // Calling an empty hook would end in an exception, so its presence is asserted first.
    ASSERT_TRUE (owner.hooks.midiFill != nullptr);
    owner.hooks.midiFill (0, 2);
    EXPECT_EQ (second->chordCombos[0].getSelectedId(), 2);
    second.reset();
    EXPECT_EQ (owner.hookOwner, nullptr);
    EXPECT_TRUE (owner.hooks.midiFill == nullptr);
}

TEST_F (PanelTest, ClosingAndAllNotesOffReleaseEverything)
{
    auto& p = open();
    click (p.holdButton);
    tap (p, 60);
    tap (p, 64);
    // Three sources now hold notes: the latched keys, the chord loop and the owner's own voices.
    // The button has to release all of them.
    choose (p.chordCombos[0], 2);
    click (p.chordPlayButton);
    owner.takeLog();
    click (p.allNotesOffButton);
    const auto log = owner.takeLog();
    // Looks for each line on its own, as the order between keys, chord and voices does not matter
    // here.
    for (const char* expected : { "off 60", "off 64", "off 36", "kill", "stop" })
        EXPECT_TRUE (log.contains (expected)) << expected << " in " << log.joinIntoString (",");
    EXPECT_FALSE (p.holdButton.getToggleState());
    EXPECT_FALSE (p.keyboard.latchMode);
    EXPECT_FALSE (p.chordLoopPlaying);
    EXPECT_TRUE (p.keyboard.markedNotes.isEmpty());

    // The chord is still in slot 1, because the button above ended the sound and not the
    // progression.
    click (p.chordPlayButton);
    owner.takeLog();
    panel.reset();
    const auto closing = owner.takeLog();
    // Closing releases the notes the panel started and then stops the live voices, but does not
    // send "kill".
    EXPECT_EQ (closing.joinIntoString (","), "off 36,off 48,off 60,off 64,off 67,stop");
}

TEST_F (PanelTest, LayoutAndSnapshots)
{
    for (int width : { 680, 1100 })
    {
        auto& p = open (editorKeyboardLoopedPlayHint);
        p.setSize (width, 246);
        // The keyboard keeps 12 pixels free on the left and right and ends at 158 + 78 = 236, 10
        // pixels above the bottom.
        EXPECT_EQ (p.keyboard.getBounds(), juce::Rectangle<int> (12, 158, width - 24, 78));
        EXPECT_EQ (p.closeButton.getBounds(), juce::Rectangle<int> (width - 38, 19, 26, 22));
        EXPECT_EQ (p.modeLabel.getBounds(), juce::Rectangle<int> (12, 14, 96, 32));
        EXPECT_EQ (p.arpButton.getPosition(), juce::Point<int> (118, 14));
        EXPECT_EQ (p.clearChordsButton.getPosition(), juce::Point<int> (118, 62));
        EXPECT_EQ (p.presetCombo.getPosition(), juce::Point<int> (118, 110));
        // Ends 10 pixels before the left edge of the close button, which starts at width - 38.
        EXPECT_EQ (p.importPresetButton.getRight(), width - 48);
        if (width == 1100) // the narrow panel runs out of room at the end of rows 1 and 2
        {
            EXPECT_EQ (p.arpButton.getWidth(), 50);
            // The chord boxes grow from 74 px to show "Dbmaj7" whole; the MIDI fill button at
            // the row's end gives way by as much.
            const int grown = p.chordCombos[0].getWidth() - 74;
            EXPECT_GT (grown, 0);
            EXPECT_EQ (p.chordCombos[0].getPosition(), juce::Point<int> (152, 62));
            EXPECT_EQ (p.chordCombos[3].getWidth(), 74 + grown);
            EXPECT_EQ (p.presetCombo.getWidth(), 170);
            EXPECT_EQ (p.allNotesOffButton.getWidth(), 100);
            // What the four boxes gain is taken from this button, so its right edge stays put:
            // with grown = 5 it starts at 758 and is 294 wide, which ends at 1052 = 1100 - 48.
            EXPECT_EQ (p.midiFillButton.getBounds(), juce::Rectangle<int> (738 + 4 * grown, 62, 314 - 4 * grown, 32));
        }
        // Rows start at 14, 62 and 110 and are 32 high, so each line lies 7 pixels below its row,
        // the first at 14 + 32 + 7 = 53.
        EXPECT_EQ (p.separatorLinesY, (std::vector<int> { 53, 101, 149 }));
        EXPECT_EQ (p.playHintRing.getBounds(), p.chordPlayButton.getBounds());
        EXPECT_TRUE (p.playHintRing.isVisible());
        // Both start as true, so the expected false can only come from the call. The ring lies
        // over the Play button and must let clicks through to it.
        bool self = true, children = true;
        p.playHintRing.getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
        EXPECT_FALSE (children);

        p.keyboard.setMarkedNotes ({ 60, 64, 67 });
        juce::Component background;
        background.setSize (width, 246);
        background.setOpaque (true);
        struct Dark : juce::Component
        {
            void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xFF1E1E24)); }
        } dark;
        dark.setBounds (0, 0, width, 246);
        // The panel is borrowed as a child so that the snapshot shows it on a dark ground. It
        // still belongs to the fixture and is taken out again at the end of the round.
        dark.addAndMakeVisible (p);
        const auto image = dark.createComponentSnapshot (dark.getLocalBounds(), true, 1.0f);
        auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
        folder.createDirectory();
        const auto file = folder.getChildFile ("keyboard-panel-" + juce::String (width) + "x246.png");
        // FileOutputStream appends to an existing file, so an image from an earlier run has to be
        // deleted first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        // The image is written for viewing and not compared with anything; the test fails only if
        // it cannot be written.
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        dark.removeChildComponent (&p);
    }

    auto& p = open (editorKeyboardOneShotPlayHint);
    // The one-shot hint puts the ring on the step Play button, while the looped hint above put it
    // on the chord Play button.
    EXPECT_EQ (p.playHintRing.getBounds(), p.playStepsButton.getBounds());
    auto& q = open();
    EXPECT_FALSE (q.playHintRing.isVisible());
}
