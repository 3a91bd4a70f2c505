#pragma once

// The computer-keyboard piano of the main window: which letter key plays which note, the octave
// shift, and the keys held down. It decides nothing about where a note goes; the main window
// routes the notes it returns. Window-free: key state is asked through a predicate.

#include <functional>
#include <map>
#include <optional>
#include <vector>

class ComputerKeyboardPiano
{
public:
    static constexpr int baseNote = 60;
    static constexpr int velocity = 110;
    static constexpr int lowestOctave = -4;
    static constexpr int highestOctave = 4;

    /** A key code in one case: letters upper case, so 'a' and 'A' are one key. */
    static int normaliseKeyCode (int keyCode);

    /** The semitone above C of a piano letter (either case), or none for any other key. */
    static std::optional<int> semitoneForKey (int keyCode);

    /** The note the key plays at the current octave (clamped to 0..127), or none. */
    std::optional<int> noteForKey (int keyCode) const;

    void lowerOctave();
    void raiseOctave();
    int octave() const noexcept { return octaveShift; }

    /** Holds a piano key. The note when the key was not held yet; none for a repeat while held or
        for a key that is no piano key. */
    std::optional<int> press (int keyCode);

    /** Releases, in key-code order, every held key that `isDown` reports up, and returns their notes. */
    std::vector<int> releaseKeysNotDown (const std::function<bool (int keyCode)>& isDown);

    /** Releases every held key and returns their notes in key-code order. */
    std::vector<int> releaseAll();

    bool anyHeld() const noexcept { return ! held.empty(); }
    const std::map<int, int>& heldKeys() const noexcept { return held; }

private:
    std::map<int, int> held; // normalised key code -> note
    int octaveShift = 0;
};
