/*
 * Checks the chord table of the on-screen keyboard and the functions that build on it: adding bass
 * notes, recognizing a chord from held notes and filling a combo box. The chord id ties them
 * together: 1 stands for no chord, and an id from 2 to 109 is entry id - 2 of the table, so the
 * tests index the table that way throughout. Some expectations are literal notes, while others are
 * computed again from roots and intervals or searched for in the table itself.
 */
#include "playback/ScreenKeyboardChords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <thread>

TEST (ScreenKeyboardChords, TableHoldsTwelveRootsTimesNineQualitiesInFileOrder)
{
    const auto& table = screenKeyboardChordTable();
    // ASSERT ends the test on a wrong size, because the indexing below would run past the end of a
    // shorter table.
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
        // Ids run root by root with nine qualities for each root: id 33 is index 31 = 3 * 9 + 4,
        // the fifth quality of the fourth root, Ebmaj7.
        const auto& chord = table[(size_t) c.id - 2];
        EXPECT_EQ (chord.name, c.name) << c.id;
        ASSERT_EQ (chord.noteCount, (int) c.notes.size()) << c.id;
        for (size_t i = 0; i < c.notes.size(); ++i)
            EXPECT_EQ (chord.notes[i], c.notes[i]) << c.name;
        // A triad leaves the fourth slot at 0, so code that reads the notes has to stop at
        // noteCount.
        for (size_t i = c.notes.size(); i < 4; ++i)
            EXPECT_EQ (chord.notes[i], 0) << c.name;
    }
}

TEST (ScreenKeyboardChords, FirstUseFromSeveralThreadsBuildsOneTable)
{
    std::vector<const void*> seen (4);
    std::vector<std::thread> threads;
    // Each thread writes to its own element, so the writes need no lock. The joins must be done
    // before the addresses are read.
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
    // A failed call also empties the vector, so a caller cannot go on with the previous chord's
    // notes. Id 1 is no chord, 110 is one past the last id and 0 lies below the first.
    EXPECT_FALSE (chordNotesWithBass (1, notes));
    EXPECT_TRUE (notes.empty());
    notes = { 9 };
    EXPECT_FALSE (chordNotesWithBass (110, notes));
    EXPECT_TRUE (notes.empty());
    EXPECT_FALSE (chordNotesWithBass (0, notes));

    ASSERT_TRUE (chordNotesWithBass (2, notes));
    // Root 60 puts 60 - 24 = 36 and 60 - 12 = 48 in front of the chord's own notes.
    EXPECT_EQ (notes, (std::vector<int> { 36, 48, 60, 64, 67 }));
    ASSERT_TRUE (chordNotesWithBass (5, notes));
    EXPECT_EQ (notes, (std::vector<int> { 36, 48, 60, 63, 67, 70 }));
    ASSERT_TRUE (chordNotesWithBass (84, notes)); // Am
    EXPECT_EQ (notes, (std::vector<int> { 45, 57, 69, 72, 76 }));
}

TEST (ScreenKeyboardChords, RecognitionComparesPitchClassSetsInTableOrder)
{
    struct Case { std::vector<int> notes; int id; };
    // Id 1 means that no chord is expected. { -12, -8, -5 } reduces to the classes 0, 4, 7 and
    // reads as C, and { 48, 52, 55, 58 } reduces to 0, 4, 7, 10 and reads as C7.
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
    // This item has to be gone after the fill: if the chords were merely appended, the count below
    // would be 110.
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
    // A combo box can deliver its change callback later through the message queue, so the loop has
    // to run briefly before a count of 0 proves that filling is silent.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_EQ (changes, 0);
}

TEST (ScreenKeyboardChords, EveryRootAndQualityOfTheTable)
{
    struct Root { const char* name; int note; };
    const Root roots[] = { { "C", 60 }, { "Db", 61 }, { "D", 62 }, { "Eb", 63 }, { "E", 64 }, { "F", 65 },
                           { "Gb", 66 }, { "G", 67 }, { "Ab", 68 }, { "A", 69 }, { "Bb", 70 }, { "B", 71 } };
    struct Quality { const char* suffix; std::vector<int> intervals; };
    const Quality qualities[] = { { "", { 0, 4, 7 } },     { "m", { 0, 3, 7 } },     { "7", { 0, 4, 7, 10 } },
                                  { "m7", { 0, 3, 7, 10 } }, { "maj7", { 0, 4, 7, 11 } }, { "sus2", { 0, 2, 7 } },
                                  { "sus4", { 0, 5, 7 } }, { "dim", { 0, 3, 6 } },   { "aug", { 0, 4, 8 } } };
    const auto& table = screenKeyboardChordTable();
    ASSERT_EQ (table.size(), 108u);
    for (int r = 0; r < 12; ++r)
        for (int q = 0; q < 9; ++q)
        {
            // The reverse of the id - 2 lookup: Eaug is root 4 and quality 8, so its id is 9 * 4 +
            // 8 + 2 = 46.
            const int id = 9 * r + q + 2;
            const auto& chord = table[(size_t) id - 2];
            const auto expectedName = juce::String (roots[r].name) + qualities[q].suffix;
            EXPECT_EQ (chord.name, expectedName) << "id " << id;
            // The lengths must agree first, because the loop below runs to noteCount and indexes
            // the intervals with the same counter.
            ASSERT_EQ (chord.noteCount, (int) qualities[q].intervals.size()) << expectedName;
            for (int i = 0; i < chord.noteCount; ++i)
                EXPECT_EQ (chord.notes[(size_t) i], roots[r].note + qualities[q].intervals[(size_t) i]) << expectedName;
        }

    // The ids the tie-break examples name.
    struct Named { int id; const char* name; };
    for (const auto& n : { Named { 7, "Csus2" }, Named { 10, "Caug" }, Named { 46, "Eaug" }, Named { 71, "Gsus4" },
                           Named { 82, "Abaug" }, Named { 84, "Am" }, Named { 47, "F" }, Named { 65, "G" } })
        EXPECT_EQ (table[(size_t) n.id - 2].name, n.name) << n.id;
}

TEST (ScreenKeyboardChords, RecognitionIgnoresVoicingAndPrefersTheEarliestChordOfASet)
{
    const auto& table = screenKeyboardChordTable();
    const auto classes = [] (const std::vector<int>& notes)
    {
        std::set<int> s;
        // In C++ the remainder keeps the sign of the dividend, so -5 % 12 is -5; adding 12 and
        // reducing again gives 7.
        for (int n : notes)
            s.insert (((n % 12) + 12) % 12);
        return s;
    };

    // Chords sharing one pitch-class set: the first in table order wins.
    struct Case { std::vector<int> notes; int id; };
    const Case shared[] = {
        { { 64, 68, 72 }, 10 },     // E, G#, C: Caug, not Eaug (46)
        { { 68, 72, 76 }, 10 },     // Ab, C, E: Caug, not Abaug (82)
        { { 67, 69, 74 }, 26 },     // G, A, D: Dsus4, not Gsus2 (70)
        { { 55, 60, 62 }, 7 },      // G, C, D: Csus2, not Gsus4 (71)
        { { 65, 67, 72 }, 8 },      // F, G, C: Csus4, not Fsus2 (52)
        { { 57, 60, 64, 67 }, 86 }, // A, C, E, G: Am7 (no sixth chords in the table)
    };
    for (const auto& c : shared)
    {
        const int id = recognizeChord (c.notes);
        // An id of 1 would turn id - 2 into a huge unsigned index in the next line.
        ASSERT_GE (id, 2) << ::testing::PrintToString (c.notes);
        // Copies just the first noteCount entries: the unused slot holds 0, which would add the
        // pitch class of C to a triad such as Db.
        std::vector<int> tableNotes (table[(size_t) id - 2].notes.begin(), table[(size_t) id - 2].notes.begin() + table[(size_t) id - 2].noteCount);
        EXPECT_EQ (classes (tableNotes), classes (c.notes)) << ::testing::PrintToString (c.notes);
        EXPECT_EQ (id, c.id) << ::testing::PrintToString (c.notes);
    }

    // Every chord in random voicings (octave moves, doublings, any order) reads as the first
    // chord of the table with its pitch classes, which for most chords is the chord itself.
    std::mt19937 rng (4120);
    // The generator starts from a constant seed, so a failing voicing comes back on the next run
    // of the same build.
    for (size_t k = 0; k < table.size(); ++k)
    {
        const auto& chord = table[k];
        std::vector<int> root (chord.notes.begin(), chord.notes.begin() + chord.noteCount);
        // The search ends at the chord itself at the latest. Baug (109) has the classes 3, 7, 11,
        // which Ebaug already has at index 35, so 37 is the id expected for it.
        int first = -1;
        for (size_t j = 0; j < table.size() && first < 0; ++j)
        {
            std::vector<int> other (table[j].notes.begin(), table[j].notes.begin() + table[j].noteCount);
            if (classes (other) == classes (root))
                first = (int) j + 2;
        }
        for (int trial = 0; trial < 5; ++trial)
        {
            std::vector<int> voicing;
            for (int n : root)
            {
                // Moves the note by -2 to +2 octaves: 60 becomes 36, 48, 60, 72 or 84.
                voicing.push_back (n + 12 * (int) (rng() % 5) - 24);
                // About one note in three is doubled, an octave lower, at its own pitch or an
                // octave higher. The copy can equal the note just added, so exact duplicates are
                // covered too.
                if (rng() % 3 == 0)
                    voicing.push_back (n + 12 * (int) (rng() % 3) - 12);
            }
            std::shuffle (voicing.begin(), voicing.end(), rng);
            EXPECT_EQ (recognizeChord (voicing), first) << chord.name << " " << ::testing::PrintToString (voicing);
        }
    }
}
