/*
 * Maps letter keys to notes and remembers which are held. A press stores the note it produced, and
 * a release returns that stored note instead of working it out again, so an octave shift between
 * the two still ends the note that was started.
 */
#include "mainwindow/ComputerKeyboardPiano.h"

#include <algorithm>
#include <cstring>

int ComputerKeyboardPiano::normaliseKeyCode (int keyCode)
{
    return keyCode >= 'a' && keyCode <= 'z' ? keyCode - 'a' + 'A' : keyCode;
}

std::optional<int> ComputerKeyboardPiano::semitoneForKey (int keyCode)
{
    // A letter's position is its semitone: A is 0, W is 1, K is 12 and P is 15.
    static constexpr char keys[] = "AWSEDFTGYHUJKOLP";
    const int code = normaliseKeyCode (keyCode);
    // Besides rejecting other keys, this keeps code 0 from strchr, which would match the
    // terminator and yield semitone 16.
    if (code < 'A' || code > 'Z')
        return std::nullopt;
    if (const auto* found = std::strchr (keys, code))
        return (int) (found - keys);
    return std::nullopt;
}

std::optional<int> ComputerKeyboardPiano::noteForKey (int keyCode) const
{
    const auto semitone = semitoneForKey (keyCode);
    if (! semitone.has_value())
        return std::nullopt;
    return std::clamp (baseNote + *semitone + 12 * octaveShift, 0, 127);
}

void ComputerKeyboardPiano::lowerOctave() { octaveShift = std::max (lowestOctave, octaveShift - 1); }
void ComputerKeyboardPiano::raiseOctave() { octaveShift = std::min (highestOctave, octaveShift + 1); }

std::optional<int> ComputerKeyboardPiano::press (int keyCode)
{
    const auto note = noteForKey (keyCode);
    if (! note.has_value())
        return std::nullopt;
    const int code = normaliseKeyCode (keyCode);
    // Tested by key and not by note, so a repeat after an octave shift starts nothing new.
    if (held.count (code) != 0)
        return std::nullopt; // auto-repeat of a held key
    held[code] = *note;
    return note;
}

std::vector<int> ComputerKeyboardPiano::releaseKeysNotDown (const std::function<bool (int keyCode)>& isDown)
{
    std::vector<int> released;
    for (auto it = held.begin(); it != held.end();)
    {
        if (isDown (it->first))
        {
            ++it;
            continue;
        }
        released.push_back (it->second);
        it = held.erase (it);
    }
    return released;
}

std::vector<int> ComputerKeyboardPiano::releaseAll()
{
    return releaseKeysNotDown ([] (int) { return false; });
}
