#pragma once

// The editor's on-screen keyboard panel: a 128-key piano under three rows of controls, an
// arpeggiator and step sequencer, a four-slot chord loop with MIDI fill, and the preset library
// row. It opens in a call-out box over a sample card and plays the loaded samples through the
// same live-play path as MIDI notes.
//
// The panel reaches the window that opened it only through ScreenKeyboardOwner, so it can be
// built and driven without the main window. One juce::Timer drives both the step engine and the
// chord loop; they never run at the same time. Musical time is fixed at 120 BPM and every note
// the panel starts has velocity 100.
//
// Threads: message thread only. The owner calls the hooks from messages it posts from the MIDI
// input thread; the hooks' storage and their enable flags are the owner's, behind its mutexes.

#include "playback/AutosamplerKeyboardComponent.h"
#include "playback/KeyboardPresets.h"
#include "playback/ScreenKeyboardChords.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

/** Which Play button a guided tour points at with a pulsing ring. */
enum EditorKeyboardOnboardingPlayHint
{
    editorKeyboardNoPlayHint = 0,
    editorKeyboardOneShotPlayHint = 1, // the step engine's Play
    editorKeyboardLoopedPlayHint = 2   // the chord loop's Play
};

/** The panel state the owner keeps between openings (never written to disk). */
struct ScreenKeyboardState
{
    std::vector<int> stepNotes;
    std::array<int, 4> chordIds { 1, 1, 1, 1 };
    int barLengthId = 1;
    int stepLengthId = 3;
    int mode = 1; // 1 sequencer, 2 arpeggiator
    bool latch = false;
    int octave = 0;
};

/** The hooks a panel installs into its owner while it is open. */
struct ScreenKeyboardHooks
{
    std::function<void()> presetsChanged;
    std::function<void (KeyboardPreset)> applyPreset;
    std::function<void (int slot, int chordId)> midiFill;
    std::function<void (int note)> stepRecord;
    std::function<void (int note, bool isNoteOn)> arpeggiatorInput;
};

/** What the panel needs of the window that opens it. */
class ScreenKeyboardOwner
{
public:
    virtual ~ScreenKeyboardOwner() = default;

    // Live play.
    /** The sample to play for a note, or -1. */
    virtual int findSampleForNote (int note, int velocity) = 0;
    virtual int getNumLiveSamples() const = 0;
    virtual void liveNoteOn (int note, int sampleIndex, int velocity) = 0;
    virtual void liveNoteOff (int note) = 0;
    /** Every voice stops at once (also notes held on a MIDI keyboard). */
    virtual void killAllVoices() = 0;
    virtual void stopLiveVoices() = 0;
    /** Posts the card update for a played sample; the owner drops it when it is gone. */
    virtual void postShowLiveSampleOnCards (int sampleIndex) = 0;

    // Round-robin play.
    virtual bool hasRoundRobinSamples() const = 0;
    virtual bool isRoundRobinPlayEnabled() const = 0;
    /** Stores the setting and shows it on the main window's toggle without notification. */
    virtual void setRoundRobinPlayEnabled (bool on) = 0;

    // Hooks: `panel` identifies the installer; removing with another panel does nothing.
    /** Installs all five hooks; resets the MIDI fill capture and clears both enable flags. */
    virtual void installScreenKeyboardHooks (const void* panel, ScreenKeyboardHooks hooks) = 0;
    virtual void removeScreenKeyboardHooks (const void* panel) = 0;
    virtual void setStepRecordHookEnabled (bool on) = 0;
    virtual void setArpeggiatorInputHookEnabled (bool on) = 0;
    virtual void setMidiFillArmed (bool on) = 0;
    virtual bool isMidiFillArmed() = 0;
    /** The slot the next recognised chord fills, 0..3 (read under the owner's lock). */
    virtual int getMidiFillTargetSlot() = 0;
    virtual void resetMidiFillCapture() = 0;

    // Presets and the remembered state.
    virtual KeyboardPresetLibrary& getKeyboardPresetLibrary() = 0;
    virtual void launchKeyboardPresetExport (const KeyboardPreset& preset) = 0;
    virtual void launchKeyboardPresetImport() = 0;
    virtual std::optional<ScreenKeyboardState>& getLastScreenKeyboardState() = 0;

    // The call-out box.
    virtual void forgetScreenKeyboardCallOut (juce::CallOutBox* box) = 0;
};

namespace EditorScreenKbDetail
{
/** Combo box menus open above the box; a text too long for the box's line takes two. */
class UpwardComboPopupLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
};
} // namespace EditorScreenKbDetail

/** The command id juce::CallOutBox::dismiss posts to the box (a file-static constant in JUCE 7,
    repeated here so that a box can be dismissed by posting it). */
inline constexpr int screenKeyboardCallOutDismissCommandId = 0x4f83a04b;

class Flyout : public juce::Component,
               public juce::Timer
{
public:
    /** A pulsing ring around the Play button a tour wants pressed; clicks pass through it. */
    class SoftPlayHintRing : public juce::Component,
                             public juce::Timer
    {
    public:
        SoftPlayHintRing() { setInterceptsMouseClicks (false, false); }
        ~SoftPlayHintRing() override { stopTimer(); }
        void visibilityChanged() override;
        void paint (juce::Graphics&) override;
        void timerCallback() override { repaint(); }
    };

    Flyout (ScreenKeyboardOwner& owner, EditorKeyboardOnboardingPlayHint hint);
    ~Flyout() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void applyKeyboardPreset (const KeyboardPreset& preset);
    KeyboardPreset captureKeyboardPreset() const;
    void storeStateInOwner();

    // Step engine and keys.
    void engineNoteOnTracked (int note, int velocity);
    void noteOffTracked (int note);
    void handleKeyNoteOn (int note);
    void handleKeyNoteOff (int note);
    void setSequencerMode (bool seq);
    void toggleStepPlayback();
    void clearSteps();
    void stepLengthChanged();
    void midiRecordToggled();
    void setOctave (int o);
    void recordStepFromMidi (int note);
    void handleArpeggiatorInput (int note, bool isNoteOn);
    int stepIntervalMs() const;

    // Chord loop, MIDI fill and round robin.
    void toggleChordLoop();
    void advanceChordLoop();
    void stopChordLoop();
    void releaseChordNotes();
    void barLengthChanged();
    void clearChordSlots();
    void midiFillToggled();
    void setChordSlotFromMidiFill (int slot, int chordId);
    void refreshMidiFillHighlight();
    void roundRobinToggled();
    int barLengthMs() const;

    // Panel actions.
    void holdToggled();
    void allNotesOff();
    void closePanel();
    void loadSelectedPreset();
    void savePreset();
    void deleteSelectedPreset();
    void exportPreset();
    void importPreset();

    ScreenKeyboardOwner& owner;
    EditorKeyboardOnboardingPlayHint playHint;
    SoftPlayHintRing playHintRing;
    EditorScreenKbDetail::UpwardComboPopupLookAndFeel comboLookAndFeel;
    juce::LookAndFeel_V4 panelLookAndFeel;
    AutosamplerKeyboardComponent keyboard;
    juce::TextButton holdButton, allNotesOffButton, closeButton;
    juce::Label modeLabel;
    juce::TextButton arpButton, seqButton, roundRobinButton;
    juce::ComboBox stepLengthCombo;
    juce::TextButton clearStepsButton, playStepsButton;
    juce::Label stepLabel;
    juce::TextButton midiRecordButton;
    bool sequencerMode = true;
    std::unordered_set<int> heldArpNotes;
    juce::Label chordLoopLabel;
    juce::TextButton clearChordsButton;
    std::array<juce::ComboBox, 4> chordCombos;
    juce::TextButton chordPlayButton;
    juce::ComboBox barLengthCombo;
    juce::TextButton octaveDownButton, octaveResetButton, octaveUpButton;
    juce::TextButton midiFillButton;
    juce::Label libraryLabel;
    juce::ComboBox presetCombo;
    juce::TextEditor presetNameEditor;
    juce::TextButton savePresetButton, loadPresetButton, deletePresetButton, exportPresetButton, importPresetButton;
    std::unordered_set<int> soundingNotes;
    std::vector<int> stepNotes;
    bool stepsPlaying = false;
    int stepIndex = 0;
    int currentStepNote = -1;
    std::vector<int> separatorLinesY;
    std::vector<juce::Rectangle<int>> separatorBars;
    bool chordLoopPlaying = false;
    int chordStep = 0;
    std::vector<int> chordNotesSounding;
    int octave = 0;

private:
    int pitchOf (int note) const { return juce::jlimit (0, 127, note + 12 * octave); }
    void rebuildArpeggio();
    void advanceStep();
    void stopSteps();
    void retimeRunningTimer();
    void refreshModeControls();
    void refreshStepLabel();
    void refreshKeyboardMarks();
    void refreshOctaveButtons();
    void updateArpInputEnabled();
    void setLatch (bool on);
    void refillPresetCombo();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Flyout)
};
