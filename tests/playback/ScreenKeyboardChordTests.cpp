#include "playback/ScreenKeyboardChords.h"

#include <gtest/gtest.h>

#include <thread>

TEST (ScreenKeyboardChords, TableHoldsTwelveRootsTimesNineQualitiesInFileOrder)
{
    const auto& table = screenKeyboardChordTable();
    ASSERT_EQ (table.size(), 108u);
    EXPECT_EQ (maxChordId, 109);
    EXPECT_EQ (table.back().name, "Baug");

    struct Case { int id; const char* name; std::vector<int> notes; };
    const Case cases[] = {
        { 2, "C", { 60, 64, 67 } },
        { 5, "Cm7", { 60, 63, 67, 70 } },
        { 11, "Db", { 61, 65, 68 } },
        { 33, "Ebmaj7", { 63, 67, 70, 74 } },
        { 101, "B", { 71, 75, 78 } },
        { 109, "Baug", { 71, 75, 79 } },
    };
    for (const auto& c : cases)
    {
        const auto& chord = table[(size_t) c.id - 2];
        EXPECT_EQ (chord.name, c.name) << c.id;
        ASSERT_EQ (chord.noteCount, (int) c.notes.size()) << c.id;
        for (size_t i = 0; i < c.notes.size(); ++i)
            EXPECT_EQ (chord.notes[i], c.notes[i]) << c.name;
        for (size_t i = c.notes.size(); i < 4; ++i)
            EXPECT_EQ (chord.notes[i], 0) << c.name;
    }
}

TEST (ScreenKeyboardChords, FirstUseFromSeveralThreadsBuildsOneTable)
{
    std::vector<const void*> seen (4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &screenKeyboardChordTable(); });
    for (auto& t : threads)
        t.join();
    for (auto* p : seen)
        EXPECT_EQ (p, &screenKeyboardChordTable());
}

TEST (ScreenKeyboardChords, NotesWithBassAddTheRootOneAndTwoOctavesDown)
{
    std::vector<int> notes { 1, 2, 3 };
    EXPECT_FALSE (chordNotesWithBass (1, notes));
    EXPECT_TRUE (notes.empty());
    notes = { 9 };
    EXPECT_FALSE (chordNotesWithBass (110, notes));
    EXPECT_TRUE (notes.empty());
    EXPECT_FALSE (chordNotesWithBass (0, notes));

    ASSERT_TRUE (chordNotesWithBass (2, notes));
    EXPECT_EQ (notes, (std::vector<int> { 36, 48, 60, 64, 67 }));
    ASSERT_TRUE (chordNotesWithBass (5, notes));
    EXPECT_EQ (notes, (std::vector<int> { 36, 48, 60, 63, 67, 70 }));
    ASSERT_TRUE (chordNotesWithBass (84, notes)); // Am
    EXPECT_EQ (notes, (std::vector<int> { 45, 57, 69, 72, 76 }));
}

TEST (ScreenKeyboardChords, RecognitionComparesPitchClassSetsInTableOrder)
{
    struct Case { std::vector<int> notes; int id; };
    const Case cases[] = {
        { {}, 1 },
        { { 60 }, 1 },
        { { 60, 72 }, 1 },                 // one pitch class
        { { 64, 67, 72 }, 2 },             // C, first inversion
        { { 48, 52, 55, 58 }, 4 },         // C7
        { { 56, 60, 64 }, 10 },            // Caug, never Eaug or Abaug
        { { 60, 62, 67 }, 7 },             // Csus2, not Gsus4
        { { 60, 64, 67, 71, 74 }, 1 },     // five classes
        { { 60, 66 }, 1 },                 // two classes, no chord
        { { 57, 60, 64, 69 }, 84 },        // Am with a doubling
        { { -12, -8, -5 }, 2 },            // negative notes fold into 0..11
    };
    for (const auto& c : cases)
        EXPECT_EQ (recognizeChord (c.notes), c.id) << ::testing::PrintToString (c.notes);
}

TEST (ScreenKeyboardChords, ComboHoldsNoChordThenEveryChordById)
{
    juce::ComboBox box;
    box.addItem ("stale", 500);
    int changes = 0;
    box.onChange = [&changes] { ++changes; };
    fillChordCombo (box);
    ASSERT_EQ (box.getNumItems(), 109);
    EXPECT_EQ (box.getItemText (0), juce::String::fromUTF8 ("\xe2\x80\x94"));
    EXPECT_EQ (box.getItemId (0), 1);
    EXPECT_EQ (box.getItemText (1), "C");
    EXPECT_EQ (box.getItemId (108), 109);
    EXPECT_EQ (box.getItemText (108), "Baug");
    EXPECT_EQ (box.getSelectedId(), 1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (changes, 0);
}
