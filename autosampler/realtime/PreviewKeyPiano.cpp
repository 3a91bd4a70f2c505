/*
 * Turns computer keys into note callbacks and remembers what it started. keyPressed stores each
 * note under its key code in heldComputerKeys; keyStateChanged polls those codes and ends the
 * stored notes. An octave change while a key is held therefore still ends the pitch that was
 * begun.
 */
#include "autosampler/realtime/PreviewKeyPiano.h"

namespace
{
int baseNoteFor (juce::juce_wchar c)
{
    switch (juce::CharacterFunctions::toUpperCase (c))
    {
        case 'A': return 60; case 'W': return 61; case 'S': return 62; case 'E': return 63;
        case 'D': return 64; case 'F': return 65; case 'T': return 66; case 'G': return 67;
        case 'Y': return 68; case 'H': return 69; case 'U': return 70; case 'J': return 71;
        case 'K': return 72; case 'O': return 73; case 'L': return 74; case 'P': return 75;
        default: return -1;
    }
}
} // namespace

PreviewKeyPiano::PreviewKeyPiano()
{
    isKeyDown = [] (int keyCode) { return juce::KeyPress::isKeyCurrentlyDown (keyCode); };
}

bool PreviewKeyPiano::keyPressed (const juce::KeyPress& key, bool textEditorFocused)
{
    if (textEditorFocused)
        return false;
    const auto mods = key.getModifiers();
    auto c = key.getTextCharacter();
    // Presses without a text character fall back to the key code.
    if (c == 0)
        c = (juce::juce_wchar) key.getKeyCode();
    const auto upper = juce::CharacterFunctions::toUpperCase (c);
    // With Shift, Z and X skip this branch, have no base note and are left unused.
    if (! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown() && (upper == 'Z' || upper == 'X'))
    {
        keyboardOctaveOffset = juce::jlimit (-4, 4, keyboardOctaveOffset + (upper == 'Z' ? -1 : 1));
        return true;
    }
    if (mods.isCtrlDown() || mods.isAltDown())
        return false;
    const int base = baseNoteFor (c);
    if (base < 0)
        return false;
    // P at octave 4 gives 75 + 48 = 123 and A at octave -4 gives 12, so the limit matters only for
    // offsets set from outside.
    const int note = juce::jlimit (0, 127, base + 12 * keyboardOctaveOffset);
    const int code = key.getKeyCode();
    if (heldComputerKeys.find (code) == heldComputerKeys.end())
    {
        heldComputerKeys[code] = note;
        if (noteOn)
            noteOn (note, 110);
    }
    return true;
}

bool PreviewKeyPiano::keyStateChanged()
{
    for (auto it = heldComputerKeys.begin(); it != heldComputerKeys.end();)
    {
        // Extended keys carry 0x10000; the platform query takes the low 16 bits for those.
        const int code = (it->first & 0x10000) != 0 ? (it->first & 0xffff) : it->first;
        if (! isKeyDown (code))
        {
            if (noteOff)
                noteOff (it->second);
            // erase returns the next entry, so the loop advances by hand only for keys still down.
            it = heldComputerKeys.erase (it);
        }
        else
            ++it;
    }
    return false;
}
