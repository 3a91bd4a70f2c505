// The computer-keyboard piano with a key-state query the test controls.

#include "autosampler/realtime/PreviewKeyPiano.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Joins the piano to a set of keys that are down. A press enters the key before the event is sent
// and a release removes it before the state change, so the query agrees with the event, as with a
// real keyboard.
struct Piano
{
    PreviewKeyPiano piano;
    std::vector<int> ons, offs;
    std::set<int> down;
    Piano()
    {
        // Every note must come with velocity 110; checking it in the callback covers all tests
        // that use this struct.
        piano.noteOn = [this] (int n, int v) { ons.push_back (n); EXPECT_EQ (v, 110); };
        piano.noteOff = [this] (int n) { offs.push_back (n); };
        piano.isKeyDown = [this] (int code) { return down.count (code) > 0; };
    }
    bool press (char c, juce::ModifierKeys mods = {}, bool editorFocused = false)
    {
        down.insert (c);
        return piano.keyPressed (juce::KeyPress (c, mods, (juce::juce_wchar) c), editorFocused);
    }
    void release (char c)
    {
        down.erase (c);
        piano.keyStateChanged();
    }
};

// The second press without a release stands for auto-repeat: it is taken but starts no second
// note. A state change while the key is still down must not end the note either.
TEST (PreviewKeyPiano, HeldKeyPlaysOnceAndEndsOnRelease)
{
    Piano p;
    EXPECT_TRUE (p.press ('a'));
    EXPECT_TRUE (p.press ('a')); // auto-repeat
    EXPECT_EQ (p.ons, std::vector<int> { 60 });
    p.piano.keyStateChanged();
    EXPECT_TRUE (p.offs.empty());
    p.release ('a');
    EXPECT_EQ (p.offs, std::vector<int> { 60 });
}

// Four presses of z give -4 octaves, so the base note is 60 - 48 = 12, and the capital A shows
// that case does not matter. Nine presses of x would lead from -4 to +5, but stop at +4. There p,
// 15 semitones above a, gives 60 + 48 + 15 = 123.
TEST (PreviewKeyPiano, OctaveKeysClampAndMoveNotes)
{
    Piano p;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (p.press ('z'));
    p.press ('A');
    EXPECT_EQ (p.ons.back(), 12);
    p.press ('z');
    EXPECT_EQ (p.piano.keyboardOctaveOffset, -4) << "a fifth Z stays at -4";
    for (int i = 0; i < 9; ++i)
        p.press ('x');
    EXPECT_EQ (p.piano.keyboardOctaveOffset, 4);
    p.press ('p');
    EXPECT_EQ (p.ons.back(), 123);
}

TEST (PreviewKeyPiano, KeysItDoesNotTake)
{
    Piano p;
    EXPECT_FALSE (p.press ('a', {}, true)) << "a focused text editor keeps its keys";
    EXPECT_FALSE (p.press ('a', juce::ModifierKeys::ctrlModifier));
    EXPECT_FALSE (p.press ('q'));
    EXPECT_TRUE (p.ons.empty());
}

// A release is found by asking for the key's state, not by a key event, so the note of s (60 + 2 =
// 62) ends even though the focus is in an editor by then.
TEST (PreviewKeyPiano, KeyHeldWhileFocusMovesStillEnds)
{
    Piano p;
    p.press ('s');
    EXPECT_FALSE (p.press ('d', {}, true));
    p.release ('s');
    EXPECT_EQ (p.offs, std::vector<int> { 62 });
}
} // namespace
