// Every control of the keyboard panel as the user reads it: its text or items, its tooltip and
// the colours of its style.

#include "PanelInput.h"
#include "ScreenKeyboardOwnerStandIn.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// The expected texts hold UTF-8 bytes written as escapes, and fromUTF8 decodes them into
// characters; the plain juce::String constructor for const char* is meant for ASCII.
juce::String utf8 (const char* s) { return juce::String::fromUTF8 (s); }

/** A combo box's items as "text (id)", in menu order. */
juce::String itemsOf (const juce::ComboBox& box)
{
    // Joining the items into one string lets a single comparison check texts, ids and order
    // together, for example "Off (1), 1/4 (2), 1/8 (3), 1/16 (4)".
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i)
        items.add (box.getItemText (i) + " (" + juce::String (box.getItemId (i)) + ")");
    return items.joinIntoString (", ");
}
} // namespace

// Opens a panel on an empty preset library with no saved state, so the texts are those of a fresh
// start: no preset but the dash, a step count of 00 and both Play buttons at rest.
TEST (ScreenKeyboardControls, TextsAndTooltips)
{
    corvanta::test::TempFolder temp;
    // The panel calls its owner until it is destroyed, and the owner's library works in the
    // temporary folder. Declaring them in this order destroys the panel first and the folder last.
    RecordingKeyboardOwner owner { temp.folder };
    Flyout p (owner, editorKeyboardNoPlayHint);
    p.setSize (680, 246);

    // Component is the common base of the controls, so one table can hold buttons, labels, combo
    // boxes and the editor. The references stay valid because the panel outlives the table.
    struct Row { juce::Component& control; const char* text; const char* tooltip; };
    // The text is a button's text, a label's text, an editor's text or a combo box's items.
    const auto shown = [] (juce::Component& c) -> juce::String {
        // Pointer casts give null for another type, so the chain moves on until one fits.
        if (auto* b = dynamic_cast<juce::Button*> (&c))
            return b->getButtonText();
        if (auto* l = dynamic_cast<juce::Label*> (&c))
            return l->getText();
        if (auto* box = dynamic_cast<juce::ComboBox*> (&c))
            return itemsOf (*box);
        // The last cast is to a reference, which throws std::bad_cast for a control of a kind not
        // handled here, so a new kind of row needs its own branch above.
        return dynamic_cast<juce::TextEditor&> (c).getText();
    };
    // A hex escape swallows all hex digits that follow it, so an escaped character must not be
    // followed directly by a digit or a letter from a to f; in these rows a space or the closing
    // quote comes next.
    const Row rows[] = {
        { p.holdButton, "Hold", "Latch: held notes stay active until All notes off. Required for external MIDI \xe2\x86\x92 Arp input." },
        { p.allNotesOffButton, "All notes off", "" },
        { p.closeButton, "\xc3\x97", "Close the on-screen keyboard. (Or tap the piano icon below.)" },
        { p.modeLabel, "MODE", "" },
        { p.arpButton, "Arp", "Arpeggiator: hold keys to cycle through them rhythmically." },
        { p.seqButton, "Seq", "Sequencer: press keys one by one to record a step sequence, then play it back." },
        { p.roundRobinButton, "RR", "Round Robin: cycle through sampled RR layers sequentially on each note-on. Off = always play RR1." },
        { p.stepLengthCombo, "Off (1), 1/4 (2), 1/8 (3), 1/16 (4)", "Step length at 120 BPM." },
        { p.clearStepsButton, "Clear", "Clear the arpeggio / sequence." },
        { p.playStepsButton, "Play", "Play or stop the arpeggio / sequence." },
        { p.stepLabel, "STEP: 00", "" },
        { p.midiRecordButton, "MIDI record", "Seq only: while on, each note-on (on-screen keys OR external MIDI) appends the next step. Turn off to stop. Mutually exclusive with MIDI fill." },
        { p.chordLoopLabel, "CHORD LOOP", "These four menus pick chords for an automatic progression. The on-screen piano still plays one note at a time like a normal keyboard; it does not \"arm\" a chord onto each key. Press Play to hear the progression." },
        { p.clearChordsButton, "\xe2\x86\xba", "Clear all four chord slots. If MIDI fill is active, assignment restarts at slot 1." },
        { p.chordPlayButton, "Play", "Start or stop the four-chord progression at 120 BPM (one chord per bar). This is separate from the piano keys: keys stay single-note preview; Play sends the chord sequence. Extra bass: root one and two octaves down." },
        { p.barLengthCombo, "1/1 (1), 1/2 (2), 1/4 (3)", "Chord progression bar length at 120 BPM: 1/1 = one bar per 2 s, 1/2 = 4 s, 1/4 = 8 s per chord." },
        { p.octaveDownButton, "-1", "Transpose keyboard, arp, and chord playback one octave down." },
        { p.octaveResetButton, "0", "Default pitch (no octave shift)." },
        { p.octaveUpButton, "+1", "Transpose one octave up." },
        { p.midiFillButton, "MIDI fill \xe2\x80\x93 auto-detect first 4 chords", "Play four chords on your MIDI keyboard (triad or seventh is enough). Each time all keys are released the highlighted slot is filled, then the next one. After slot 4 it wraps back to slot 1 automatically; no need to toggle off and on again. Turn off to stop. MIDI is still routed to Live Play (enable Live Play if needed)." },
        { p.libraryLabel, "LIBRARY", "" },
        { p.presetCombo, "\xe2\x80\x94 (1)", "" },
        { p.presetNameEditor, "", "Optional. If empty when you save, entries are named Keyboard Preset 1, 2, \xe2\x80\xa6 automatically." },
        { p.savePresetButton, "Save", "Save the current keyboard state (chords, arp/seq, latch, octave, RR) as a preset. Uses the name field, or Keyboard Preset N if it is empty. The library is also written to Application Support so it survives app restarts." },
        { p.loadPresetButton, "Load", "Apply the selected keyboard preset." },
        { p.deletePresetButton, "Del", "Remove the selected preset from the library." },
        { p.exportPresetButton, "Export", "Export the selected keyboard preset to a JSON file (or the current state if none is selected)." },
        { p.importPresetButton, "Import", "Import a keyboard preset from JSON (use Save to add it to the library)." },
    };
    for (const auto& r : rows)
    {
        EXPECT_EQ (shown (r.control), utf8 (r.text));
        // Component and SettableTooltipClient are unrelated bases, so this is a cross cast
        // resolved from the real type of the control. An empty expected tooltip is a check too:
        // that control must have none.
        EXPECT_EQ (dynamic_cast<juce::SettableTooltipClient&> (r.control).getTooltip(), utf8 (r.tooltip)) << r.text;
    }
    // The placeholder is kept apart from the content: getText returned an empty string for this
    // editor in the table above.
    EXPECT_EQ (p.presetNameEditor.getTextToShowWhenEmpty(), "Preset name");
    // The chord boxes share one set of expectations: 109 items are the dash plus 108 chords, and
    // item index 0 carries id 1, which is selected at the start.
    for (auto& combo : p.chordCombos)
    {
        EXPECT_EQ (combo.getNumItems(), 109);
        EXPECT_EQ (combo.getItemText (0), utf8 ("\xe2\x80\x94"));
        EXPECT_EQ (combo.getSelectedId(), 1);
        EXPECT_EQ (combo.getTooltip(), "Chord for this step in the progression. Hearing it requires Play; clicking the piano keys still sends single notes only.");
    }
    // Both Play buttons toggle on click and read "Stop" while running.
    EXPECT_TRUE (p.playStepsButton.getClickingTogglesState());
    EXPECT_TRUE (p.chordPlayButton.getClickingTogglesState());
    // All four slots still show the dash here, so the caption changes to "Stop" even for a
    // progression without chords.
    corvanta::test::click (p.chordPlayButton);
    EXPECT_EQ (p.chordPlayButton.getButtonText(), "Stop");
}

// Colours are compared as 0xAARRGGBB numbers, so alpha is part of the match: 0x22FFFFFF is a faint
// white and 0xFFFFFFFF a solid one.
TEST (ScreenKeyboardControls, StyleColours)
{
    corvanta::test::TempFolder temp;
    RecordingKeyboardOwner owner { temp.folder };
    Flyout p (owner, editorKeyboardNoPlayHint);

    using B = juce::TextButton;
    struct Row { const char* style; juce::TextButton& button; juce::uint32 off, on, textOff, textOn; };
    // Seq is the active segment because a panel without saved state starts in sequencer mode. A
    // segment has the same colours for on and off, since its look depends on the mode and not on a
    // toggle state.
    const Row rows[] = {
        { "toggle", p.holdButton, 0xFF2A2A30, 0xFF3A7BD5, 0xFFBCBCC2, 0xFFFFFFFF },
        { "toggle", p.midiFillButton, 0xFF2A2A30, 0xFF3A7BD5, 0xFFBCBCC2, 0xFFFFFFFF },
        { "flat", p.savePresetButton, 0x22FFFFFF, 0x33FFFFFF, 0xFFFFFFFF, 0xFFFFFFFF },
        { "flat", p.playStepsButton, 0x22FFFFFF, 0x33FFFFFF, 0xFFFFFFFF, 0xFFFFFFFF },
        { "close", p.closeButton, 0x00000000, 0x33FFFFFF, 0xFFFFFFFF, 0xFFFFFFFF },
        { "segment, active", p.seqButton, 0xFF3A7BD5, 0xFF3A7BD5, 0xFFFFFFFF, 0xFFFFFFFF },
        { "segment, inactive", p.arpButton, 0xFF4E4E5A, 0xFF4E4E5A, 0xFFD8D8E6, 0xFFD8D8E6 },
    };
    for (const auto& r : rows)
    {
        // The rows share the same assertions, so the trace adds style and caption to a failure
        // message to tell which button it was.
        SCOPED_TRACE (r.style + juce::String (" ") + r.button.getButtonText());
        if (juce::String (r.style) == "toggle")
            EXPECT_TRUE (r.button.getClickingTogglesState());
        if (juce::String (r.style) == "close") // fully transparent: the colour behind alpha 0 is not shown
            EXPECT_EQ (r.button.findColour (B::buttonColourId).getAlpha(), 0);
        else
            EXPECT_EQ (r.button.findColour (B::buttonColourId).getARGB(), r.off);
        EXPECT_EQ (r.button.findColour (B::buttonOnColourId).getARGB(), r.on);
        EXPECT_EQ (r.button.findColour (B::textColourOffId).getARGB(), r.textOff);
        EXPECT_EQ (r.button.findColour (B::textColourOnId).getARGB(), r.textOn);
    }

    // The segment style follows the mode.
    corvanta::test::click (p.arpButton);
    // One click has to restyle both segments: Arp takes the active blue and Seq falls back to the
    // inactive grey.
    EXPECT_EQ (p.arpButton.findColour (B::buttonColourId).getARGB(), 0xFF3A7BD5u);
    EXPECT_EQ (p.seqButton.findColour (B::buttonColourId).getARGB(), 0xFF4E4E5Au);
    EXPECT_EQ (p.seqButton.findColour (B::textColourOffId).getARGB(), 0xFFD8D8E6u);
    // 0.45 * 255 is 114.75, so the stored step is 114 or 115, which reads back as about 0.447 or
    // 0.451. Both lie within 1 / 255, about 0.004.
    EXPECT_NEAR (p.midiRecordButton.getAlpha(), 0.45f, 1.0f / 255.0f); // alpha is kept in eight bits
    EXPECT_FALSE (p.midiRecordButton.isEnabled());

    // Combo, labels and the name field.
    using C = juce::ComboBox;
    // The four chord boxes are not in this list; their outline colour also serves as the MIDI fill
    // marker.
    for (auto* box : { &p.stepLengthCombo, &p.barLengthCombo, &p.presetCombo })
    {
        EXPECT_EQ (box->findColour (C::textColourId).getARGB(), 0xFFFFFFFFu);
        EXPECT_EQ (box->findColour (C::backgroundColourId).getARGB(), 0x44000000u);
        EXPECT_EQ (box->findColour (C::outlineColourId).getARGB(), 0xFF55555Au);
        EXPECT_EQ (box->findColour (C::arrowColourId).getARGB(), 0xFFFFFFFFu);
    }
    // The section captions share one bold style. The step counter below is checked on its own
    // because it is smaller and lighter.
    for (auto* label : { &p.modeLabel, &p.chordLoopLabel, &p.libraryLabel })
    {
        EXPECT_EQ (label->findColour (juce::Label::textColourId).getARGB(), 0xFF8D93A0u);
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 11.5f);
        EXPECT_TRUE (label->getFont().isBold());
    }
    EXPECT_EQ (p.stepLabel.findColour (juce::Label::textColourId).getARGB(), 0xFFAAAAAAu);
    EXPECT_FLOAT_EQ (p.stepLabel.getFont().getHeight(), 11.0f);
    EXPECT_EQ (p.presetNameEditor.findColour (juce::TextEditor::backgroundColourId).getARGB(), 0x44000000u);
    EXPECT_EQ (p.presetNameEditor.findColour (juce::TextEditor::outlineColourId).getARGB(), 0xFF55555Au);
}
