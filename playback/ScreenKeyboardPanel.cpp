/*
 * Runs a keyboard panel that turns key presses, step playback and a four-slot chord loop into live
 * notes on its owner. One timer serves both the steps and the chord loop, so starting one stops
 * the other, and timerCallback picks whichever is playing. Notes are tracked as keyed rather than
 * as the pitch sent out, and the keyboard marks are rebuilt from those sets. Settings live mostly
 * in the controls themselves and are copied to the owner after changes, or to its library as
 * presets. MIDI input arrives through hooks that the constructor installs and the destructor
 * removes.
 */
#include "playback/ScreenKeyboardPanel.h"

#include "base/TwoLineText.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr juce::uint32 activeBlue = 0xFF3A7BD5;

juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// JUCE flips the toggle state before onClick runs, so the handlers of these buttons read the new
// state from getToggleState.
void styleToggle (juce::TextButton& b)
{
    b.setClickingTogglesState (true);
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF2A2A30));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (activeBlue));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (0xFFBCBCC2));
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

void styleFlat (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0x22FFFFFF));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x33FFFFFF));
    b.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

void styleClose (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x33FFFFFF));
    b.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

// The on and off colours are set to the same values, so the look follows `active` alone and not
// the button's own toggle state. refreshModeControls calls this again after a mode change.
void styleSegment (juce::TextButton& b, bool active)
{
    const auto fill = juce::Colour (active ? activeBlue : 0xFF4E4E5A);
    const auto text = juce::Colour (active ? 0xFFFFFFFF : 0xFFD8D8E6);
    b.setColour (juce::TextButton::buttonColourId, fill);
    b.setColour (juce::TextButton::buttonOnColourId, fill);
    b.setColour (juce::TextButton::textColourOffId, text);
    b.setColour (juce::TextButton::textColourOnId, text);
}

// The combo does not own the look-and-feel it is given, so a combo styled here has to be detached
// again before that object goes; the panel's destructor does this.
void styleCombo (juce::ComboBox& c, juce::LookAndFeel& lookAndFeel)
{
    c.setColour (juce::ComboBox::textColourId, juce::Colours::white);
    c.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x44000000));
    c.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xFF55555A));
    c.setColour (juce::ComboBox::arrowColourId, juce::Colours::white);
    c.setLookAndFeel (&lookAndFeel);
}

void styleSectionLabel (juce::Label& l)
{
    l.setFont (juce::Font (11.5f, juce::Font::bold));
    l.setColour (juce::Label::textColourId, juce::Colour (0xFF8D93A0));
    l.setJustificationType (juce::Justification::centredLeft);
}

/** A row of the layout: "take n" gives min(n, what is left) and the rest shrinks by that much. */
struct Row
{
    int x, y, left;
    juce::Rectangle<int> take (int n)
    {
        // With 40 pixels left, take (56) returns a width of 40 and later calls return 0, so
        // controls that don't fit shrink to nothing instead of running past the row's end. The
        // lower bound covers a negative n or left.
        const int w = juce::jmax (0, juce::jmin (n, left));
        juce::Rectangle<int> r (x, y, w, 32);
        x += w;
        left -= w;
        return r;
    }
    void gap (int n) { take (n); }
};
} // namespace

juce::PopupMenu::Options EditorScreenKbDetail::UpwardComboPopupLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    return juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label)
        .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::upwards);
}

void EditorScreenKbDetail::UpwardComboPopupLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The stock drawing is the fallback for when drawComboText returns false.
    if (! corvanta::drawComboText (g, label))
        juce::LookAndFeel_V4::drawLabel (g, label);
}

//==================================================================================================
// The hint ring.

void Flyout::SoftPlayHintRing::visibilityChanged()
{
    // The timer runs only while the ring is visible, at about 14 ticks a second, so a hidden ring
    // costs nothing.
    if (isVisible())
        startTimer (71);
    else
        stopTimer();
}

void Flyout::SoftPlayHintRing::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (w < 1.0f || h < 1.0f)
        return;
    const double t = juce::Time::getMillisecondCounterHiRes();
    // The sine is mapped to 0..1 and then to an opacity between 0.26 and 0.50. At 0.0033 radians
    // per millisecond one pulse lasts about 1.9 seconds, whatever the repaint rate, because the
    // phase comes from the clock.
    const float a = (float) ((std::sin (t * 0.0033) * 0.5 + 0.5) * 0.24 + 0.26);
    g.setColour (juce::Colours::white.withAlpha (a));
    g.drawRoundedRectangle ({ 0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f) }, 5.0f, 2.5f);
    g.setColour (juce::Colour (activeBlue).withAlpha (juce::jmin (0.9f * a, 1.0f)));
    // The inner ring is inset by 2.75 on all sides: its width is w - 5.5, written as the outer
    // width less 4.5. The jmax keeps the size from going negative on a very small button.
    g.drawRoundedRectangle ({ 2.75f, 2.75f, juce::jmax (w - 1.0f - 4.5f, 0.0f), juce::jmax (h - 1.0f - 4.5f, 0.0f) }, 4.0f, 1.4f);
}

//==================================================================================================
// Construction and teardown.

Flyout::Flyout (ScreenKeyboardOwner& o, EditorKeyboardOnboardingPlayHint hint)
    : owner (o), playHint (hint)
{
    setLookAndFeel (&panelLookAndFeel);

    // One row per button keeps text, tooltip, look and action together. The Arp and Seq rows have
    // no style function because refreshModeControls colours them by mode.
    struct ButtonSetup { juce::TextButton& button; const char* text; const char* tooltip; void (*style) (juce::TextButton&); std::function<void()> action; };
    const ButtonSetup buttons[] = {
        { holdButton, "Hold", "Latch: held notes stay active until All notes off. Required for external MIDI \xe2\x86\x92 Arp input.", styleToggle, [this] { holdToggled(); } },
        { allNotesOffButton, "All notes off", "", styleFlat, [this] { allNotesOff(); } },
        { closeButton, "\xc3\x97", "Close the on-screen keyboard. (Or tap the piano icon below.)", styleClose, [this] { closePanel(); } },
        { arpButton, "Arp", "Arpeggiator: hold keys to cycle through them rhythmically.", nullptr, [this] { setSequencerMode (false); } },
        { seqButton, "Seq", "Sequencer: press keys one by one to record a step sequence, then play it back.", nullptr, [this] { setSequencerMode (true); } },
        { roundRobinButton, "RR", "Round Robin: cycle through sampled RR layers sequentially on each note-on. Off = always play RR1.", styleToggle, [this] { roundRobinToggled(); } },
        { clearStepsButton, "Clear", "Clear the arpeggio / sequence.", styleFlat, [this] { clearSteps(); } },
        { playStepsButton, "Play", "Play or stop the arpeggio / sequence.", styleFlat, [this] { toggleStepPlayback(); } },
        { midiRecordButton, "MIDI record", "Seq only: while on, each note-on (on-screen keys OR external MIDI) appends the next step. Turn off to stop. Mutually exclusive with MIDI fill.", styleToggle, [this] { midiRecordToggled(); } },
        { clearChordsButton, "\xe2\x86\xba", "Clear all four chord slots. If MIDI fill is active, assignment restarts at slot 1.", styleFlat, [this] { clearChordSlots(); } },
        { chordPlayButton, "Play", "Start or stop the four-chord progression at 120 BPM (one chord per bar). This is separate from the piano keys: keys stay single-note preview; Play sends the chord sequence. Extra bass: root one and two octaves down.", styleFlat, [this] { toggleChordLoop(); } },
        { octaveDownButton, "-1", "Transpose keyboard, arp, and chord playback one octave down.", styleFlat, [this] { setOctave (octave - 1); } },
        { octaveResetButton, "0", "Default pitch (no octave shift).", styleFlat, [this] { setOctave (0); } },
        { octaveUpButton, "+1", "Transpose one octave up.", styleFlat, [this] { setOctave (octave + 1); } },
        { midiFillButton, "MIDI fill \xe2\x80\x93 auto-detect first 4 chords", "Play four chords on your MIDI keyboard (triad or seventh is enough). Each time all keys are released the highlighted slot is filled, then the next one. After slot 4 it wraps back to slot 1 automatically; no need to toggle off and on again. Turn off to stop. MIDI is still routed to Live Play (enable Live Play if needed).", styleToggle, [this] { midiFillToggled(); } },
        { savePresetButton, "Save", "Save the current keyboard state (chords, arp/seq, latch, octave, RR) as a preset. Uses the name field, or Keyboard Preset N if it is empty. The library is also written to Application Support so it survives app restarts.", styleFlat, [this] { savePreset(); } },
        { loadPresetButton, "Load", "Apply the selected keyboard preset.", styleFlat, [this] { loadSelectedPreset(); } },
        { deletePresetButton, "Del", "Remove the selected preset from the library.", styleFlat, [this] { deleteSelectedPreset(); } },
        { exportPresetButton, "Export", "Export the selected keyboard preset to a JSON file (or the current state if none is selected).", styleFlat, [this] { exportPreset(); } },
        { importPresetButton, "Import", "Import a keyboard preset from JSON (use Save to add it to the library).", styleFlat, [this] { importPreset(); } },
    };
    for (const auto& control : buttons)
    {
        // The texts hold UTF-8 bytes such as the arrow and the multiplication sign, so they go
        // through fromUTF8 instead of the plain char constructor, which expects ASCII.
        control.button.setButtonText (utf8 (control.text));
        control.button.setTooltip (utf8 (control.tooltip));
        if (control.style != nullptr)
            control.style (control.button);
        // The action is copied into the button, so it outlives this local table. It captures
        // `this`, which is sound because the buttons are members of the panel.
        control.button.onClick = control.action;
    }
    // Both Play buttons toggle on click.
    playStepsButton.setClickingTogglesState (true);
    chordPlayButton.setClickingTogglesState (true);
    arpButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    seqButton.setConnectedEdges (juce::Button::ConnectedOnLeft);

    modeLabel.setText ("MODE", juce::dontSendNotification);
    chordLoopLabel.setText ("CHORD LOOP", juce::dontSendNotification);
    chordLoopLabel.setTooltip ("These four menus pick chords for an automatic progression. The on-screen piano still plays one note at a time like a normal keyboard; it does not \"arm\" a chord onto each key. Press Play to hear the progression.");
    libraryLabel.setText ("LIBRARY", juce::dontSendNotification);
    for (auto* l : { &modeLabel, &chordLoopLabel, &libraryLabel })
        styleSectionLabel (*l);
    stepLabel.setFont (juce::Font (11.0f));
    stepLabel.setColour (juce::Label::textColourId, juce::Colour (0xFFAAAAAA));
    stepLabel.setJustificationType (juce::Justification::centredLeft);
    stepLabel.setText ("STEP: 00", juce::dontSendNotification);

    stepLengthCombo.addItem ("Off", 1);
    stepLengthCombo.addItem ("1/4", 2);
    stepLengthCombo.addItem ("1/8", 3);
    stepLengthCombo.addItem ("1/16", 4);
    stepLengthCombo.setSelectedId (3, juce::dontSendNotification);
    stepLengthCombo.setTooltip ("Step length at 120 BPM.");
    stepLengthCombo.onChange = [this] { stepLengthChanged(); };
    styleCombo (stepLengthCombo, comboLookAndFeel);

    barLengthCombo.addItem ("1/1", 1);
    barLengthCombo.addItem ("1/2", 2);
    barLengthCombo.addItem ("1/4", 3);
    barLengthCombo.setSelectedId (1, juce::dontSendNotification);
    barLengthCombo.setTooltip ("Chord progression bar length at 120 BPM: 1/1 = one bar per 2 s, 1/2 = 4 s, 1/4 = 8 s per chord.");
    barLengthCombo.onChange = [this] { barLengthChanged(); };
    styleCombo (barLengthCombo, comboLookAndFeel);

    for (auto& combo : chordCombos)
    {
        fillChordCombo (combo);
        combo.setTooltip ("Chord for this step in the progression. Hearing it requires Play; clicking the piano keys still sends single notes only.");
        styleCombo (combo, comboLookAndFeel);
    }

    presetNameEditor.setMultiLine (false);
    presetNameEditor.setIndents (5, 3);
    presetNameEditor.setFont (juce::Font (13.0f));
    presetNameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x44000000));
    presetNameEditor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    presetNameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xFF55555A));
    presetNameEditor.setTextToShowWhenEmpty ("Preset name", juce::Colour (0xFF9999A0));
    presetNameEditor.setTooltip (utf8 ("Optional. If empty when you save, entries are named Keyboard Preset 1, 2, \xe2\x80\xa6 automatically."));
    presetNameEditor.onReturnKey = [this] { presetNameEditor.giveAwayKeyboardFocus(); };
    presetNameEditor.onEscapeKey = [this] { presetNameEditor.giveAwayKeyboardFocus(); };

    // The piano: every key on; the panel marks what sounds.
    keyboard.activateAllKeys();
    keyboard.highlightLow = 33;
    keyboard.highlightHigh = 120;
    keyboard.highlightStep = 1;
    keyboard.repaint();
    keyboard.onNoteOn = [this] (int n) { handleKeyNoteOn (n); };
    keyboard.onNoteOff = [this] (int n) { handleKeyNoteOff (n); };

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &keyboard, &modeLabel, &holdButton, &allNotesOffButton, &closeButton, &arpButton, &seqButton, &roundRobinButton,
             &stepLengthCombo, &clearStepsButton, &playStepsButton, &stepLabel, &midiRecordButton, &chordLoopLabel,
             &clearChordsButton, &chordCombos[0], &chordCombos[1], &chordCombos[2], &chordCombos[3], &chordPlayButton,
             &barLengthCombo, &octaveDownButton, &octaveResetButton, &octaveUpButton, &midiFillButton, &libraryLabel,
             &presetCombo, &presetNameEditor, &savePresetButton, &loadPresetButton, &deletePresetButton,
             &exportPresetButton, &importPresetButton })
        addAndMakeVisible (c);
    if (playHint != editorKeyboardNoPlayHint)
        addAndMakeVisible (playHintRing);

    // Restore what the last panel left.
    if (const auto& state = owner.getLastScreenKeyboardState(); state.has_value())
    {
        // The controls are set without notifications, so no change handler runs halfway through
        // the restore and writes a half-restored state back to the owner.
        stepNotes = state->stepNotes;
        for (size_t i = 0; i < chordCombos.size(); ++i)
            chordCombos[i].setSelectedId (state->chordIds[i], juce::dontSendNotification);
        barLengthCombo.setSelectedId (state->barLengthId, juce::dontSendNotification);
        stepLengthCombo.setSelectedId (state->stepLengthId, juce::dontSendNotification);
        // Mode 2 is the arpeggiator; any other value selects the sequencer. captureKeyboardPreset
        // and storeStateInOwner write 1 for the sequencer.
        sequencerMode = state->mode != 2;
        holdButton.setToggleState (state->latch, juce::dontSendNotification);
        keyboard.setLatchMode (state->latch);
        octave = juce::jlimit (-1, 1, state->octave);
    }

    // The refreshes come after the restore because they derive enabled states, colours and the
    // step count from the values just set.
    refreshOctaveButtons();
    refreshMidiFillHighlight();
    refreshModeControls();
    const bool hasRoundRobin = owner.hasRoundRobinSamples();
    roundRobinButton.setEnabled (hasRoundRobin);
    roundRobinButton.setAlpha (hasRoundRobin ? 1.0f : 0.4f);
    roundRobinButton.setToggleState (owner.isRoundRobinPlayEnabled(), juce::dontSendNotification);

    for (auto& combo : chordCombos)
        combo.onChange = [this] { storeStateInOwner(); };

    owner.getKeyboardPresetLibrary().fillKeyboardPresetCombo (presetCombo);
    styleCombo (presetCombo, comboLookAndFeel);
    presetCombo.onChange = [this] { loadSelectedPreset(); };
    // A preset selected in the combo overrides the state restored above, since it is applied
    // later. Ids above 1 are presets, and id 2 is library index 0.
    if (presetCombo.getSelectedId() > 1)
        applyKeyboardPreset (owner.getKeyboardPresetLibrary().keyboardPresetAt (presetCombo.getSelectedId() - 2));

    ScreenKeyboardHooks hooks;
    hooks.presetsChanged = [this] { refillPresetCombo(); };
    hooks.applyPreset = [this] (KeyboardPreset p) { applyKeyboardPreset (p); };
    hooks.midiFill = [this] (int slot, int chordId) { setChordSlotFromMidiFill (slot, chordId); };
    hooks.stepRecord = [this] (int note) { recordStepFromMidi (note); };
    hooks.arpeggiatorInput = [this] (int note, bool on) { handleArpeggiatorInput (note, on); };
    // The hooks capture `this`, so they must be gone before the panel is. Passing `this` as the
    // key lets the owner tell which panel they belong to.
    owner.installScreenKeyboardHooks (this, std::move (hooks));
    // Runs after the installation so that the arpeggiator input flag matches the restored mode and
    // latch even when no preset was applied.
    updateArpInputEnabled();
}

Flyout::~Flyout()
{
    setLookAndFeel (nullptr);
    // The state is saved before the clean-up below, while the controls still hold the user's
    // settings.
    storeStateInOwner();
    stopTimer();

    // Only the hooks this panel installed: an older panel deleted late must not take a newer
    // panel's hooks with it.
    owner.removeScreenKeyboardHooks (this);

    for (auto* c : { &stepLengthCombo, &barLengthCombo, &presetCombo, &chordCombos[0], &chordCombos[1], &chordCombos[2], &chordCombos[3] })
        c->setLookAndFeel (nullptr);

    // The step note and the chord notes are released through pitchOf while the octave is
    // unchanged, so the note-offs name the pitches these players started.
    if (currentStepNote >= 0)
        owner.liveNoteOff (pitchOf (currentStepNote));
    for (int n : chordNotesSounding)
        owner.liveNoteOff (pitchOf (n));

    keyboard.releaseAllNotes();
    keyboard.setLatchMode (false);
    keyboard.setMarkedNotes ({});

    owner.stopLiveVoices();
}

//==================================================================================================
// Presets and the remembered state.

void Flyout::applyKeyboardPreset (const KeyboardPreset& p)
{
    // Stored values are forced into the range of each control before use: a chord id of 500
    // becomes 109 and 0 becomes 1, \"no chord\". Notifications are off throughout, so the
    // follow-up work of the change handlers is done once at the end.
    const int ids[] = { p.c0, p.c1, p.c2, p.c3 };
    for (size_t i = 0; i < chordCombos.size(); ++i)
        chordCombos[i].setSelectedId (juce::jlimit (1, maxChordId, ids[i]), juce::dontSendNotification);
    barLengthCombo.setSelectedId (juce::jlimit (1, 3, p.speedId), juce::dontSendNotification);
    presetNameEditor.setText (p.name, false);
    stepNotes = p.arpSeq;
    stepLengthCombo.setSelectedId (juce::jlimit (1, 4, p.arpDiv), juce::dontSendNotification);
    sequencerMode = p.arpMode != 2;
    // sequencerMode has to be set first, because the segment colours and the MIDI record button
    // are derived from it.
    refreshModeControls();
    holdButton.setToggleState (p.latch, juce::dontSendNotification);
    keyboard.setLatchMode (p.latch);
    octave = juce::jlimit (-1, 1, p.octave);
    refreshOctaveButtons();
    roundRobinButton.setToggleState (p.rrPlay, juce::dontSendNotification);
    // Setting the toggle silently does not run roundRobinToggled, so the owner is told here.
    owner.setRoundRobinPlayEnabled (p.rrPlay);
    refreshStepLabel();
    updateArpInputEnabled();
    // The two length combos changed without their handlers, so a playback that is already running
    // still has to pick up its new interval.
    retimeRunningTimer();
    storeStateInOwner();
}

// The counterpart of applyKeyboardPreset: it reads the same fields back from the controls. The
// name is trimmed and cut to 120 characters and may be empty, which the callers have to allow for.
KeyboardPreset Flyout::captureKeyboardPreset() const
{
    KeyboardPreset p;
    p.name = presetNameEditor.getText().trim().substring (0, 120);
    p.c0 = chordCombos[0].getSelectedId();
    p.c1 = chordCombos[1].getSelectedId();
    p.c2 = chordCombos[2].getSelectedId();
    p.c3 = chordCombos[3].getSelectedId();
    p.speedId = barLengthCombo.getSelectedId();
    p.arpSeq = stepNotes;
    p.arpDiv = stepLengthCombo.getSelectedId();
    p.arpMode = sequencerMode ? 1 : 2;
    p.latch = holdButton.getToggleState();
    p.octave = octave;
    p.rrPlay = roundRobinButton.getToggleState();
    return p;
}

// Replaces the owner's remembered state as a whole, so a newly opened panel can continue from it.
// Round robin is left out because that flag is written straight to the owner; the preset name is
// not remembered either.
void Flyout::storeStateInOwner()
{
    ScreenKeyboardState s;
    s.stepNotes = stepNotes;
    for (size_t i = 0; i < chordCombos.size(); ++i)
        s.chordIds[i] = chordCombos[i].getSelectedId();
    s.barLengthId = barLengthCombo.getSelectedId();
    s.stepLengthId = stepLengthCombo.getSelectedId();
    s.mode = sequencerMode ? 1 : 2;
    s.latch = holdButton.getToggleState();
    s.octave = octave;
    owner.getLastScreenKeyboardState() = std::move (s);
}

void Flyout::refillPresetCombo() { owner.getKeyboardPresetLibrary().fillKeyboardPresetCombo (presetCombo); }

// Serves both the Load button and a change of the combo's selection. Ids below 2 mean that no
// preset is chosen: JUCE returns 0 for an empty selection.
void Flyout::loadSelectedPreset()
{
    const int id = presetCombo.getSelectedId();
    if (id < 2)
        return;
    auto& library = owner.getKeyboardPresetLibrary();
    const int index = id - 2;
    if (index < library.getNumKeyboardPresets())
        library.setLastSelectedKeyboardPreset (index);
    applyKeyboardPreset (library.keyboardPresetAt (index));
}

void Flyout::savePreset()
{
    auto& library = owner.getKeyboardPresetLibrary();
    library.addKeyboardPreset (captureKeyboardPreset());
    const int n = library.getNumKeyboardPresets();
    if (n > 0)
    {
        // Ids start at 2, so the last of n presets has id n + 1: with three presets it is id 4 at
        // index 2. The name is read back so that the field shows it as the library stored it.
        presetCombo.setSelectedId (n + 1, juce::dontSendNotification);
        presetNameEditor.setText (library.keyboardPresetAt (n - 1).name, false);
    }
}

void Flyout::deleteSelectedPreset()
{
    const int id = presetCombo.getSelectedId();
    // The combo is not updated here; refillPresetCombo is bound to the presetsChanged hook for
    // that.
    if (id >= 2)
        owner.getKeyboardPresetLibrary().removeKeyboardPreset (id - 2);
}

void Flyout::exportPreset()
{
    const int id = presetCombo.getSelectedId();
    // With no preset selected the current controls are exported. The default name is put into the
    // copy only, so neither the name field nor the library changes.
    auto preset = id < 2 ? captureKeyboardPreset() : owner.getKeyboardPresetLibrary().keyboardPresetAt (id - 2);
    if (preset.name.isEmpty())
        preset.name = "Keyboard Preset";
    owner.launchKeyboardPresetExport (preset);
}

void Flyout::importPreset() { owner.launchKeyboardPresetImport(); }

//==================================================================================================
// Panel actions.

void Flyout::setLatch (bool on) { keyboard.setLatchMode (on); }

void Flyout::holdToggled()
{
    // The button has already flipped, so its state is the new latch value. The arpeggiator input
    // depends on the latch too and has to be updated with it.
    setLatch (holdButton.getToggleState());
    updateArpInputEnabled();
    storeStateInOwner();
}

void Flyout::allNotesOff()
{
    stopTimer();
    // Both players are stopped before the sets are cleared, because they send note-offs for the
    // notes they still track. stepNotes is left alone, so a recorded sequence can be played again
    // afterwards, while the arpeggiator needs new keys.
    stopSteps();
    stopChordLoop();
    keyboard.releaseAllNotes();
    holdButton.setToggleState (false, juce::dontSendNotification);
    if (keyboard.latchMode)
        keyboard.setLatchMode (false);
    soundingNotes.clear();
    heldArpNotes.clear();
    refreshKeyboardMarks();
    refreshStepLabel();
    updateArpInputEnabled();
    owner.killAllVoices();
    owner.stopLiveVoices();
    storeStateInOwner();
}

void Flyout::closePanel()
{
    if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
    {
        // The dismissal is posted, not carried out here: this runs inside a click on a button
        // within the box, and the box must not go away while that call is on the stack. The owner
        // drops its reference first. Outside a CallOutBox the method does nothing.
        owner.forgetScreenKeyboardCallOut (box);
        box->postCommandMessage (screenKeyboardCallOutDismissCommandId);
    }
}

//==================================================================================================
// Notes.

void Flyout::engineNoteOnTracked (int note, int velocity)
{
    const int pitch = pitchOf (note);
    // A pitch without a usable sample is dropped here: nothing is sent, and the key is not marked
    // as sounding.
    const int index = owner.findSampleForNote (pitch, velocity);
    if (index < 0 || index >= owner.getNumLiveSamples())
        return;
    owner.liveNoteOn (pitch, index, velocity);
    // The set holds the note as keyed, not the pitch sent to the owner, so the mark stays on the
    // pressed key when the octave is shifted.
    soundingNotes.insert (note);
    refreshKeyboardMarks();
    owner.postShowLiveSampleOnCards (index);
}

void Flyout::noteOffTracked (int note)
{
    // The note-off goes out whether or not the note is in soundingNotes; erasing an absent note
    // has no effect.
    owner.liveNoteOff (pitchOf (note));
    soundingNotes.erase (note);
    refreshKeyboardMarks();
}

// In sequencer mode a press sounds the note and may record it. In arpeggiator mode it switches the
// note in or out of the held set, and the timer does the playing.
void Flyout::handleKeyNoteOn (int note)
{
    if (sequencerMode)
    {
        // A key becomes a step only while recording is on, a step length is set and nothing is
        // playing, so playback never grows the sequence it is running through.
        if (! stepsPlaying && ! chordLoopPlaying && stepIntervalMs() > 0 && midiRecordButton.getToggleState())
        {
            stepNotes.push_back (note);
            refreshStepLabel();
            storeStateInOwner();
        }
        engineNoteOnTracked (note, 100);
        return;
    }

    if (heldArpNotes.count (note) != 0)
    {
        // A second press takes a held note out again: with 60, 64 and 67 held, pressing 64 leaves
        // 60 and 67. Removing the last one ends the playback.
        heldArpNotes.erase (note);
        rebuildArpeggio();
        if (heldArpNotes.empty() && stepsPlaying)
        {
            stopSteps();
            stopTimer();
        }
    }
    else
    {
        heldArpNotes.insert (note);
        rebuildArpeggio();
        if (! stepsPlaying)
        {
            if (stepIntervalMs() == 0)
            {
                engineNoteOnTracked (note, 100);
            }
            else
            {
                // The first held note starts the arpeggio. The chord loop uses the same timer, so
                // it is stopped and its notes released first. advanceStep sounds the first note at
                // once; without it the first interval would pass in silence.
                stopTimer();
                stopChordLoop();
                stepsPlaying = true;
                stepIndex = 0;
                currentStepNote = -1;
                advanceStep();
                startTimer (stepIntervalMs());
            }
        }
    }
    refreshKeyboardMarks();
}

void Flyout::handleKeyNoteOff (int note)
{
    // Releases count in sequencer mode only. An arpeggiator note stays held after the key goes up,
    // until it is pressed again or cleared.
    if (sequencerMode)
        noteOffTracked (note);
}

void Flyout::rebuildArpeggio()
{
    // The arpeggio runs upwards whatever the order of the presses. The index keeps its place
    // unless the list became too short: at index 2, dropping from three notes to two restarts at
    // 0.
    stepNotes.assign (heldArpNotes.begin(), heldArpNotes.end());
    std::sort (stepNotes.begin(), stepNotes.end());
    if (stepIndex >= (int) stepNotes.size())
        stepIndex = 0;
}

int Flyout::stepIntervalMs() const
{
    // A quarter note at 120 BPM is 60000 / 120 = 500 ms, and the shorter steps halve it. \"Off\"
    // gives 0, which callers must test for, as it means no stepping and not a timer interval.
    switch (stepLengthCombo.getSelectedId())
    {
        case 2: return 500;
        case 3: return 250;
        case 4: return 125;
        default: return 0;
    }
}

int Flyout::barLengthMs() const
{
    // Four beats at 120 BPM last 2000 ms, which is also the fallback, so the chord loop always has
    // a positive interval.
    switch (barLengthCombo.getSelectedId())
    {
        case 2: return 4000;
        case 3: return 8000;
        default: return 2000;
    }
}

void Flyout::toggleStepPlayback()
{
    // The click has already flipped the button: \"off\" here means that the user asked to stop.
    if (! playStepsButton.getToggleState())
    {
        stopSteps();
        stopTimer();
        refreshKeyboardMarks();
        return;
    }

    if (! sequencerMode)
    {
        // With nothing to play or no step length, the button is put back silently, so it doesn't
        // show a playback that never began.
        if (heldArpNotes.empty() || stepIntervalMs() <= 0)
        {
            playStepsButton.setToggleState (false, juce::dontSendNotification);
            return;
        }
        // The arpeggiator plays the held keys, so the list is taken from them afresh, replacing
        // whatever it held.
        rebuildArpeggio();
    }
    else if (stepNotes.empty() || stepIntervalMs() == 0)
    {
        playStepsButton.setToggleState (false, juce::dontSendNotification);
        return;
    }

    stopTimer();
    stopChordLoop();
    stepsPlaying = true;
    playStepsButton.setButtonText ("Stop");
    stepIndex = 0;
    currentStepNote = -1;
    advanceStep();
    startTimer (stepIntervalMs());
}

void Flyout::timerCallback()
{
    // Whoever starts one player stops the other, so at most one flag is expected to be set. A tick
    // with neither set switches the timer off.
    if (stepsPlaying)
        advanceStep();
    else if (chordLoopPlaying)
        advanceChordLoop();
    else
        stopTimer();
}

void Flyout::advanceStep()
{
    // An emptied list ends the playback here, which also keeps count below from being 0 in the
    // modulo.
    if (! stepsPlaying || stepNotes.empty())
    {
        stopSteps();
        stopTimer();
        return;
    }
    // The old note is released before the new one starts. With a single note in the list both have
    // the same pitch, and the other order would cut off the note just begun.
    if (currentStepNote >= 0)
        noteOffTracked (currentStepNote);
    const int count = (int) stepNotes.size();
    // The modulo also covers a list that was replaced by a shorter one since the last tick. Three
    // steps run 0, 1, 2, 0.
    const int note = stepNotes[(size_t) (stepIndex % count)];
    engineNoteOnTracked (note, 100);
    currentStepNote = note;
    stepIndex = (stepIndex + 1) % count;
}

void Flyout::stopSteps()
{
    // currentStepNote is reset to -1 so that a later call, or the destructor, doesn't release the
    // note twice. The shared timer is left to the callers.
    if (currentStepNote >= 0)
    {
        noteOffTracked (currentStepNote);
        currentStepNote = -1;
    }
    stepsPlaying = false;
    playStepsButton.setToggleState (false, juce::dontSendNotification);
    playStepsButton.setButtonText ("Play");
}

void Flyout::clearSteps()
{
    // The held keys go together with the list, because rebuildArpeggio would otherwise bring the
    // cleared notes back at the next key press.
    stepNotes.clear();
    heldArpNotes.clear();
    if (stepsPlaying)
    {
        stopSteps();
        stopTimer();
    }
    soundingNotes.clear();
    refreshKeyboardMarks();
    refreshStepLabel();
    storeStateInOwner();
}

void Flyout::stepLengthChanged()
{
    const int interval = stepIntervalMs();
    // A running playback takes the new interval at once, and choosing \"Off\" ends it. When
    // nothing is stepping, the value is just remembered; a running chord loop is not touched.
    if (stepsPlaying)
    {
        stopTimer();
        if (interval > 0)
            startTimer (interval);
        else
            stopSteps();
    }
    storeStateInOwner();
}

// Restarting the timer begins a full new interval: a chord that has sounded for 1500 ms of a 2000
// ms bar gets another 2000 ms from here. The position in the steps or chords is kept.
void Flyout::retimeRunningTimer()
{
    if (stepsPlaying)
    {
        if (const int interval = stepIntervalMs(); interval > 0)
        {
            stopTimer();
            startTimer (interval);
        }
    }
    else if (chordLoopPlaying)
    {
        stopTimer();
        startTimer (barLengthMs());
    }
}

void Flyout::setSequencerMode (bool seq)
{
    // A click on the segment that is already active must not wipe the recorded steps, which the
    // code below would do.
    if (seq == sequencerMode)
        return;
    midiRecordButton.setToggleState (false, juce::dontSendNotification);
    owner.setStepRecordHookEnabled (false);
    if (stepsPlaying)
        stopSteps();
    // The shared timer stops, so a running chord loop stops with it instead of staying "playing"
    // and silent.
    stopChordLoop();
    stopTimer();

    sequencerMode = seq;
    // The two modes share stepNotes but fill it differently, so neither inherits the other's
    // notes. soundingNotes is emptied without single note-offs; killAllVoices takes care of the
    // sound.
    heldArpNotes.clear();
    stepNotes.clear();
    soundingNotes.clear();
    refreshKeyboardMarks();
    owner.killAllVoices();
    refreshModeControls();
    refreshStepLabel();
    updateArpInputEnabled();
    storeStateInOwner();
}

void Flyout::midiRecordToggled()
{
    const bool on = midiRecordButton.getToggleState();
    if (on)
    {
        // MIDI record and MIDI fill exclude each other. The other button is switched off silently,
        // so midiFillToggled doesn't run and its work on the owner is done here. The highlight
        // comes last because it reads the owner's armed flag.
        midiFillButton.setToggleState (false, juce::dontSendNotification);
        owner.setMidiFillArmed (false);
        owner.resetMidiFillCapture();
        refreshMidiFillHighlight();
    }
    owner.setStepRecordHookEnabled (on);
}

void Flyout::recordStepFromMidi (int note)
{
    // The same conditions as for recording from the on-screen keys, except that the record button
    // is not checked here: midiRecordToggled switches the hook itself on and off. The note is
    // stored but not sounded by this method.
    if (! sequencerMode || stepsPlaying || chordLoopPlaying || stepIntervalMs() == 0)
        return;
    stepNotes.push_back (juce::jlimit (0, 127, note));
    refreshStepLabel();
    storeStateInOwner();
}

void Flyout::handleArpeggiatorInput (int note, bool isNoteOn)
{
    // Note-offs are ignored, so external keys act like the on-screen ones: one note-on adds a
    // note, and the next note-on of the same key removes it.
    if (sequencerMode || ! holdButton.getToggleState() || ! isNoteOn)
        return;
    handleKeyNoteOn (juce::jlimit (0, 127, note));
}

// External notes reach the arpeggiator only in Arp mode with the latch on. The flag is derived
// from both, so this has to be called after either one changes.
void Flyout::updateArpInputEnabled() { owner.setArpeggiatorInputHookEnabled (! sequencerMode && holdButton.getToggleState()); }

void Flyout::setOctave (int o)
{
    o = juce::jlimit (-1, 1, o);
    if (o == octave)
        return;
    const int old = octave;
    octave = o;
    // Notes already sounding must be released at the pitch they were started with. A key 60 played
    // at octave +1 sounds at 72, so the old octave is used here although the member already holds
    // the new one.
    const auto oldPitch = [old] (int n) { return juce::jlimit (0, 127, n + 12 * old); };

    // The loop erases from soundingNotes, so it walks a copy.
    const std::vector<int> sounding (soundingNotes.begin(), soundingNotes.end());
    for (int n : sounding)
    {
        owner.liveNoteOff (oldPitch (n));
        soundingNotes.erase (n);
    }
    if (currentStepNote >= 0)
    {
        owner.liveNoteOff (oldPitch (currentStepNote));
        // Forgetting the step note keeps the next advanceStep from releasing it again at the new
        // pitch. The timer is not stopped, so steps and chords go on at the new octave from the
        // next tick.
        currentStepNote = -1;
    }
    for (int n : chordNotesSounding)
        owner.liveNoteOff (oldPitch (n));
    chordNotesSounding.clear();

    refreshKeyboardMarks();
    refreshOctaveButtons();
    storeStateInOwner();
}

void Flyout::refreshOctaveButtons()
{
    // The shift runs from -1 to 1, and the button that would lead past an end, or change nothing,
    // is disabled. At +1, \"-1\" and \"0\" stay usable.
    octaveDownButton.setEnabled (octave >= 0);
    octaveUpButton.setEnabled (octave <= 0);
    octaveResetButton.setEnabled (octave != 0);
}

void Flyout::refreshModeControls()
{
    styleSegment (arpButton, ! sequencerMode);
    styleSegment (seqButton, sequencerMode);
    playStepsButton.setVisible (true);
    clearStepsButton.setVisible (true);
    stepLabel.setVisible (true);
    midiRecordButton.setEnabled (sequencerMode);
    midiRecordButton.setAlpha (sequencerMode ? 1.0f : 0.45f);
    refreshStepLabel();
}

void Flyout::refreshStepLabel()
{
    // The arpeggiator shows 00 whatever is held. Seven recorded steps show as 07, and counts above
    // 99 are not cut.
    const int n = sequencerMode ? (int) stepNotes.size() : 0;
    stepLabel.setText ("STEP: " + juce::String (n).paddedLeft ('0', 2), juce::dontSendNotification);
}

void Flyout::refreshKeyboardMarks()
{
    std::vector<int> sorted (soundingNotes.begin(), soundingNotes.end());
    std::sort (sorted.begin(), sorted.end());
    juce::Array<int> marks;
    for (int n : sorted)
        marks.add (n);
    // Held arpeggiator keys stay marked between their turns, when they are not sounding. A key
    // that is both held and sounding must appear once, hence the duplicate check.
    if (! sequencerMode)
    {
        std::vector<int> held (heldArpNotes.begin(), heldArpNotes.end());
        std::sort (held.begin(), held.end());
        for (int n : held)
            marks.addIfNotAlreadyThere (n);
    }
    keyboard.setMarkedNotes (std::move (marks));
}

//==================================================================================================
// Chord loop, MIDI fill and round robin.

void Flyout::toggleChordLoop()
{
    if (! chordPlayButton.getToggleState())
    {
        stopChordLoop();
        stopTimer();
        return;
    }
    // The steps share the timer and must end first. Starting at slot 0 and calling
    // advanceChordLoop directly sounds the first chord without waiting a bar.
    stopTimer();
    stopSteps();
    releaseChordNotes();
    chordLoopPlaying = true;
    chordPlayButton.setButtonText ("Stop");
    chordStep = 0;
    advanceChordLoop();
    startTimer (barLengthMs());
}

void Flyout::advanceChordLoop()
{
    if (! chordLoopPlaying)
    {
        stopTimer();
        return;
    }
    releaseChordNotes();
    const int slot = chordStep % 4;
    std::vector<int> notes;
    // A slot with id 1 leaves `notes` empty, so its bar passes in silence and the loop carries on.
    // For C major the notes are 36, 48, 60, 64 and 67.
    chordNotesWithBass (chordCombos[(size_t) slot].getSelectedId(), notes);
    for (int n : notes)
    {
        const int pitch = pitchOf (n);
        const int index = owner.findSampleForNote (pitch, 100);
        if (index >= 0 && index < owner.getNumLiveSamples())
        {
            owner.liveNoteOn (pitch, index, 100);
            soundingNotes.insert (n);
            refreshKeyboardMarks();
            owner.postShowLiveSampleOnCards (index);
        }
        // The note is recorded even when no sample was found for it, so releaseChordNotes sends
        // its note-off as well. Notes are kept as written in the table, without the octave shift.
        chordNotesSounding.push_back (n);
    }
    chordStep = (chordStep + 1) % 4;
}

void Flyout::releaseChordNotes()
{
    for (int n : chordNotesSounding)
    {
        owner.liveNoteOff (pitchOf (n));
        soundingNotes.erase (n);
        refreshKeyboardMarks();
    }
    chordNotesSounding.clear();
}

void Flyout::stopChordLoop()
{
    // With no loop running there are no notes to release, and the call just resets the button. The
    // shared timer is left to the callers, as in stopSteps.
    releaseChordNotes();
    chordLoopPlaying = false;
    chordPlayButton.setToggleState (false, juce::dontSendNotification);
    chordPlayButton.setButtonText ("Play");
}

void Flyout::barLengthChanged()
{
    retimeRunningTimer();
    storeStateInOwner();
}

void Flyout::clearChordSlots()
{
    // A running loop is not stopped: it goes on through four silent bars until slots are filled
    // again.
    for (auto& combo : chordCombos)
        combo.setSelectedId (1, juce::dontSendNotification);
    retimeRunningTimer();
    storeStateInOwner();
    // The reset comes before the highlight, which asks the owner for the current target slot.
    owner.resetMidiFillCapture();
    refreshMidiFillHighlight();
}

void Flyout::midiFillToggled()
{
    if (midiFillButton.getToggleState())
    {
        // The mirror of midiRecordToggled: MIDI record is switched off silently, and its hook on
        // the owner with it. The highlight is refreshed in both branches, after the armed flag has
        // changed.
        midiRecordButton.setToggleState (false, juce::dontSendNotification);
        owner.setStepRecordHookEnabled (false);
        owner.setMidiFillArmed (true);
        owner.resetMidiFillCapture();
    }
    else
    {
        owner.setMidiFillArmed (false);
    }
    refreshMidiFillHighlight();
}

void Flyout::setChordSlotFromMidiFill (int slot, int chordId)
{
    if (slot < 0 || slot > 3)
        return;
    // An id of 0 or less becomes 1, \"no chord\", and larger ids are capped at the last table
    // entry.
    const int id = chordId <= 0 ? 1 : juce::jmin (chordId, maxChordId);
    chordCombos[(size_t) slot].setSelectedId (id, juce::dontSendNotification);
    retimeRunningTimer();
    // The silent selection above doesn't run the combo's onChange, so the state is stored by hand.
    storeStateInOwner();
    // The owner decides whether filling continues; the button follows if it is no longer armed.
    if (! owner.isMidiFillArmed())
        midiFillButton.setToggleState (false, juce::dontSendNotification);
    refreshMidiFillHighlight();
}

void Flyout::refreshMidiFillHighlight()
{
    int target = -1;
    // Both the button and the owner must agree before a slot is highlighted. Otherwise target
    // stays -1, which matches no slot, and all four return to their normal colours.
    if (midiFillButton.getToggleState() && owner.isMidiFillArmed())
        target = juce::jlimit (0, 3, owner.getMidiFillTargetSlot());
    for (int i = 0; i < 4; ++i)
    {
        auto& combo = chordCombos[(size_t) i];
        combo.setColour (juce::ComboBox::outlineColourId, juce::Colour (i == target ? 0xFF4EC0E8 : 0xFF55555A));
        combo.setColour (juce::ComboBox::backgroundColourId, juce::Colour (i == target ? 0x66001E2E : 0x44000000));
    }
}

void Flyout::roundRobinToggled() { owner.setRoundRobinPlayEnabled (roundRobinButton.getToggleState()); }

//==================================================================================================
// Layout and painting.

void Flyout::resized()
{
    // Both lists are rebuilt on each layout and read by paint; without the clearing, separators
    // from earlier sizes would pile up.
    separatorLinesY.clear();
    separatorBars.clear();
    const int full = juce::jmax (0, getWidth() - 24);
    // W leaves 36 pixels at the right for the close button. At a width of 900 it is 840, so the
    // rows end at x = 852 and the button starts at 862.
    const int W = full - juce::jmin (36, full);

    const auto divider = [this] (Row& row) {
        // A divider takes 14 pixels and puts a one-pixel bar in their middle. In the first row it
        // moves x from 218 to 232, and the bar stands at 232 - 7 = 225.
        const int w = row.take (14).getWidth();
        separatorBars.emplace_back (row.x - (w + 1) / 2, row.y + 6, 1, 20);
    };

    Row r1 { 12, 14, W };
    modeLabel.setBounds (r1.take (96));
    r1.gap (10);
    // Remembered so that the second row's controls start under the Arp button.
    const int afterLabelX = r1.x, afterLabelLeft = r1.left;
    arpButton.setBounds (r1.take (50));
    seqButton.setBounds (r1.take (50));
    divider (r1);
    stepLengthCombo.setBounds (r1.take (72));
    r1.gap (6);
    playStepsButton.setBounds (r1.take (56));
    r1.gap (6);
    clearStepsButton.setBounds (r1.take (60));
    divider (r1);
    stepLabel.setBounds (r1.take (70));
    r1.gap (6);
    midiRecordButton.setBounds (r1.take (112));
    divider (r1);
    roundRobinButton.setBounds (r1.take (44));
    r1.gap (6);
    holdButton.setBounds (r1.take (56));
    r1.gap (6);
    allNotesOffButton.setBounds (r1.take (100));
    // The rows are 32 high and start 48 apart: the first runs from 14 to 46, its line is at 53 and
    // the next row starts at 62. Changing one of these numbers means moving all that follow.
    separatorLinesY.push_back (53);

    chordLoopLabel.setBounds (12, 62, modeLabel.getWidth(), 32);
    Row r2 { afterLabelX, 62, afterLabelLeft };
    clearChordsButton.setBounds (r2.take (28));
    r2.gap (6);
    // Every chord name shows whole ("Dbmaj7" has no space to break at); the MIDI fill button at
    // the row's end gives way.
    int chordW = 74;
    for (auto& combo : chordCombos)
        chordW = juce::jmax (chordW, corvanta::comboWidthShowingEveryItem (combo));
    for (size_t i = 0; i < chordCombos.size(); ++i)
    {
        if (i > 0)
            r2.gap (6);
        chordCombos[i].setBounds (r2.take (chordW));
    }
    divider (r2);
    barLengthCombo.setBounds (r2.take (64));
    r2.gap (6);
    chordPlayButton.setBounds (r2.take (56));
    divider (r2);
    octaveDownButton.setBounds (r2.take (34));
    r2.gap (3);
    octaveResetButton.setBounds (r2.take (30));
    r2.gap (3);
    octaveUpButton.setBounds (r2.take (34));
    divider (r2);
    midiFillButton.setBounds (r2.take (r2.left));
    separatorLinesY.push_back (101);

    Row r3 { 12, 110, W };
    libraryLabel.setBounds (r3.take (96));
    r3.gap (10);
    const int x0 = r3.x;
    int right = 12 + W;
    // The third row is filled from the right so that the name field takes the rest. At a width of
    // 900, Export starts at 852 - 132 = 720, the bar is at 713 and Save starts at 706 - 176 = 530.
    const auto block = [&] (int wanted) {
        const int w = juce::jmax (0, juce::jmin (wanted, right - x0));
        right -= w;
        return right;
    };
    const auto rightDivider = [&] {
        const int w = juce::jmax (0, juce::jmin (14, right - x0));
        separatorBars.emplace_back (right - w / 2, 110 + 6, 1, 20);
        right -= w;
    };
    const int exportX = block (132);
    Row ex { exportX, 110, 132 };
    exportPresetButton.setBounds (ex.take (64));
    ex.gap (4);
    importPresetButton.setBounds (ex.take (64));
    rightDivider();
    const int saveX = block (176);
    Row sv { saveX, 110, 176 };
    // Three buttons of 56 and two gaps of 4 make up the 176 reserved above.
    savePresetButton.setBounds (sv.take (56));
    sv.gap (4);
    loadPresetButton.setBounds (sv.take (56));
    sv.gap (4);
    deletePresetButton.setBounds (sv.take (56));
    rightDivider();
    Row rest { x0, 110, juce::jmax (0, right - x0) };
    presetCombo.setBounds (rest.take (170));
    rest.gap (6);
    // In the 900-pixel example 398 pixels remain from x0; the combo takes 170 and the gap 6,
    // leaving 222 for the name.
    presetNameEditor.setBounds (rest.take (rest.left));
    separatorLinesY.push_back (149);

    // The test holds exactly when the height left, getHeight() - 168, is positive. Below that the
    // keyboard keeps its previous bounds. A margin of 10 stays free at the bottom.
    if (getHeight() - 10 > 158)
        keyboard.setBounds (12, 158, getWidth() - 24, getHeight() - 168);

    if (playHint == editorKeyboardOneShotPlayHint || playHint == editorKeyboardLoopedPlayHint)
    {
        // The ring covers the button the hint points to, so the bounds have to be set after both
        // rows are laid out. Showing or hiding it also starts or stops its timer through
        // visibilityChanged.
        playHintRing.setBounds (playHint == editorKeyboardOneShotPlayHint ? playStepsButton.getBounds() : chordPlayButton.getBounds());
        playHintRing.setVisible (true);
        playHintRing.toFront (false);
    }
    else
    {
        playHintRing.setVisible (false);
    }

    closeButton.setBounds (getWidth() - 38, 19, 26, 22);
    closeButton.toFront (false);
}

void Flyout::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x33FFFFFF));
    // The half pixel centres the one-pixel line on a pixel row, so it is not smeared over two.
    for (int y : separatorLinesY)
        g.drawLine (12.0f, (float) y + 0.5f, (float) getWidth() - 12.0f, (float) y + 0.5f, 1.0f);
    g.setColour (juce::Colour (0x22FFFFFF));
    for (const auto& bar : separatorBars)
        g.fillRect (bar);
}
