#pragma once

// The computer keyboard as a piano for previews: A W S E D F T G Y H U J K O L P play 60..75, Z and X
// move the octave (-4..4). A held key plays once (auto-repeat ignored); its note ends when the key is
// no longer down, asked through `isKeyDown` (juce::KeyPress::isKeyCurrentlyDown by default).
// Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

class PreviewKeyPiano
{
public:
    PreviewKeyPiano();

    std::function<void (int note, int velocity)> noteOn;
    std::function<void (int note)> noteOff;
    std::function<bool (int keyCode)> isKeyDown;

    /** True when the key was used; `textEditorFocused` leaves every key to the editor. */
    bool keyPressed (const juce::KeyPress& key, bool textEditorFocused);
    /** Ends the notes of keys no longer down; always false (the key is not consumed). */
    bool keyStateChanged();

    int keyboardOctaveOffset = 0;
    std::map<int, int> heldComputerKeys;
};
