#pragma once

// A 128-key piano (MIDI notes 0 to 127) drawn across the component's whole width. It makes no
// sound: key presses go out through onNoteOn / onNoteOff, and the owner hands it the state to
// show (highlighted range, the note being rendered, marked notes). The autosampler screen and the
// on-screen keyboard panel use it.
//
// Threads: message thread only. The widget owns no timer: the pulse of the playing-note overlay
// is read from the clock at each paint, so it moves only while the owner keeps repainting.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class AutosamplerKeyboardComponent : public juce::Component
{
public:
    AutosamplerKeyboardComponent() = default;
    ~AutosamplerKeyboardComponent() override = default;

    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    void pressNote (int note);
    void releaseHeldNote();
    /** Note-off for every latched note (in latch order), then for the held note. */
    void releaseAllNotes();
    void setLatchMode (bool on);
    void setMarkedNotes (juce::Array<int> notes);
    void setHighlightRange (int low, int high, int step);
    void setPlayingNote (int note, bool emphasised);
    void clearPlayingNote();
    void activateAllKeys();

    /** The note under a point in local coordinates, or -1. */
    int noteAtPosition (juce::Point<int> position) const;

    // Geometry, from the current size.
    float whiteKeyWidth() const;
    float keyX (int note) const;
    float keyWidth (int note) const;
    float innerWidth() const { return juce::jmax (0.0f, (float) getWidth() - 4.0f); }
    float innerHeight() const { return juce::jmax (0.0f, (float) getHeight() - 4.0f); }
    static bool isBlackKey (int note) { return ((0x54A >> (((note % 12) + 12) % 12)) & 1) != 0; }

    /** The sampled notes of the highlighted range, ascending. */
    juce::Array<int> sampledNotes() const;

    std::function<void (int)> onNoteOn;
    std::function<void (int)> onNoteOff;
    int highlightLow = 36;
    int highlightHigh = 96;
    int highlightStep = 6;
    int heldNote = -1;
    int playingNote = -1;
    bool playingNoteEmphasised = false;
    bool allKeysActive = false;
    bool latchMode = false;
    juce::Array<int> latchedNotes;
    juce::Array<int> markedNotes;

private:
    void sendOn (int note) { if (onNoteOn) onNoteOn (note); }
    void sendOff (int note) { if (onNoteOff) onNoteOff (note); }
    bool isMarked (int note) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutosamplerKeyboardComponent)
};
