// The computer-keyboard piano: letters to notes, the octave shift, key repeat and release.

#include "mainwindow/ComputerKeyboardPiano.h"

#include <gtest/gtest.h>

#include <set>

// Checks the piano as plain state, with no window or real keyboard: key codes go in, MIDI note
// numbers come out. Each test builds its own piano, so octave and held keys start fresh. Within a
// test the calls build on each other, so their order matters.
TEST (ComputerKeyboardPiano, LettersPlayTheChromaticRowFromMiddleCInEitherCase)
{
    const char* row = "AWSEDFTGYHUJKOLP";
    ComputerKeyboardPiano piano;
    for (int i = 0; row[i] != 0; ++i)
    {
        EXPECT_EQ (piano.noteForKey (row[i]), 60 + i) << row[i];
        EXPECT_EQ (piano.noteForKey (row[i] - 'A' + 'a'), 60 + i) << row[i];
    }
    // 0x10041 has the code of 'A' in its low 16 bits, so a lookup that narrowed the key code would
    // wrongly play 60.
    for (const int other : std::initializer_list<int> { 'Q', 'R', 'I', 'Z', 'X', 'b', '1', ' ', 0x10041 })
        EXPECT_FALSE (piano.noteForKey (other).has_value()) << other;
}

TEST (ComputerKeyboardPiano, OctaveShiftIsClampedAndNotesStayInMidiRange)
{
    ComputerKeyboardPiano piano;
    for (int i = 0; i < 5; ++i)
        piano.lowerOctave();
    EXPECT_EQ (piano.octave(), -4);
    EXPECT_EQ (piano.noteForKey ('A'), 12);
    // Eight steps lead from -4 to 4; the other four must be absorbed by the clamp. 'P' is then 75
    // + 48 = 123.
    for (int i = 0; i < 12; ++i)
        piano.raiseOctave();
    EXPECT_EQ (piano.octave(), 4);
    EXPECT_EQ (piano.noteForKey ('P'), 123) << "the highest note the piano reaches";
}

TEST (ComputerKeyboardPiano, AHeldKeyPlaysOnceAndReleasesOnceWhenFoundUp)
{
    ComputerKeyboardPiano piano;
    EXPECT_EQ (piano.press ('a'), 60);
    for (int repeat = 0; repeat < 10; ++repeat)
        EXPECT_FALSE (piano.press ('A').has_value()) << "auto-repeat, in either case, is one key";
    EXPECT_EQ (piano.press ('S'), 62);

    // Only capitals are listed, so the key pressed as 'a' must be polled as 'A' or it would be
    // released at once.
    std::set<int> down { 'A', 'S' };
    const auto isDown = [&] (int code) { return down.count (code) != 0; };
    EXPECT_TRUE (piano.releaseKeysNotDown (isDown).empty());
    down.erase ('A');
    EXPECT_EQ (piano.releaseKeysNotDown (isDown), std::vector<int> { 60 });
    EXPECT_TRUE (piano.releaseKeysNotDown (isDown).empty()) << "released exactly once";

    // The note keeps the octave it was played in, even when the octave changes while it is held.
    piano.raiseOctave();
    EXPECT_EQ (piano.press ('A'), 72);
    // 'A' comes first although 'S' went down earlier, and 'S' still gives 62, not 74.
    EXPECT_EQ (piano.releaseAll(), (std::vector<int> { 72, 62 }));
    EXPECT_FALSE (piano.anyHeld());
}
