/*
 * Expands twelve root names and nine interval patterns into one flat table that the other
 * functions only read. Turning an id into notes is an index lookup; turning notes into an id
 * compares sets of pitch classes, so octave, order and doubled notes don't matter there.
 */
#include "playback/ScreenKeyboardChords.h"

#include <algorithm>

namespace
{
struct Quality
{
    const char* suffix;
    std::array<int, 4> intervals;
    int noteCount;
};

constexpr std::array<const char*, 12> rootNames { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };

// The order is fixed by the stored ids: root r and quality q give id r * 9 + q + 2, so Dm7 is 2 *
// 9 + 3 + 2 = 23. A quality inserted here would shift the ids behind it.
const std::array<Quality, 9> qualities { {
    { "", { 0, 4, 7, 0 }, 3 },
    { "m", { 0, 3, 7, 0 }, 3 },
    { "7", { 0, 4, 7, 10 }, 4 },
    { "m7", { 0, 3, 7, 10 }, 4 },
    { "maj7", { 0, 4, 7, 11 }, 4 },
    { "sus2", { 0, 2, 7, 0 }, 3 },
    { "sus4", { 0, 5, 7, 0 }, 3 },
    { "dim", { 0, 3, 6, 0 }, 3 },
    { "aug", { 0, 4, 8, 0 }, 3 },
} };

int clampNote (int n) { return juce::jlimit (0, 127, n); }

/** Bit c set for every pitch class c of the first `count` notes. */
template <typename Notes>
unsigned pitchClassMask (const Notes& notes, size_t count)
{
    unsigned mask = 0;
    // The second modulo folds negative notes into 0..11: -1 % 12 is -1 in C++, which becomes 11.
    for (size_t i = 0; i < count; ++i)
        mask |= 1u << (unsigned) (((notes[i] % 12) + 12) % 12);
    return mask;
}

int countBits (unsigned mask)
{
    int n = 0;
    // mask & (mask - 1) clears the lowest set bit, so the loop runs once per set bit: three times
    // for C, E and G.
    for (; mask != 0; mask &= mask - 1)
        ++n;
    return n;
}
} // namespace

const std::vector<ScreenKeyboardChord>& screenKeyboardChordTable()
{
    // A function-local static: C++ guarantees one thread-safe initialisation.
    static const std::vector<ScreenKeyboardChord> table = [] {
        std::vector<ScreenKeyboardChord> t;
        t.reserve (120);
        for (int r = 0; r < 12; ++r)
            for (const auto& q : qualities)
            {
                ScreenKeyboardChord chord;
                chord.name = juce::String (rootNames[(size_t) r]) + q.suffix;
                chord.noteCount = q.noteCount;
                for (int i = 0; i < q.noteCount; ++i)
                    chord.notes[(size_t) i] = clampNote (60 + r + q.intervals[(size_t) i]);
                t.push_back (std::move (chord));
            }
        return t;
    }();
    return table;
}

bool chordNotesWithBass (int chordId, std::vector<int>& notes)
{
    notes.clear();
    const auto& table = screenKeyboardChordTable();
    // The test against 2 comes first, as a smaller id would wrap to a huge index in the cast.
    if (chordId < 2 || (size_t) (chordId - 2) >= table.size())
        return false;

    const auto& chord = table[(size_t) (chordId - 2)];
    const int root = chord.notes[0];
    std::vector<int> list;
    const auto addOnce = [&list] (int n) {
        if (std::find (list.begin(), list.end(), n) == list.end())
            list.push_back (n);
    };
    addOnce (clampNote (root - 24));
    addOnce (clampNote (root - 12));
    for (int i = 0; i < chord.noteCount; ++i)
        addOnce (clampNote (chord.notes[(size_t) i]));
    std::sort (list.begin(), list.end());
    notes = std::move (list);
    return ! notes.empty();
}

int recognizeChord (const std::vector<int>& notes)
{
    if (notes.size() < 2)
        return 1;
    const unsigned played = pitchClassMask (notes, notes.size());
    if (countBits (played) < 2)
        return 1;

    const auto& table = screenKeyboardChordTable();
    // The first match wins where chords share pitch classes: C, E and Ab give Caug (id 10), never
    // Eaug or Abaug.
    for (size_t i = 0; i < table.size(); ++i)
        if (pitchClassMask (table[i].notes, (size_t) table[i].noteCount) == played)
            return (int) i + 2;
    return 1;
}

void fillChordCombo (juce::ComboBox& box)
{
    box.clear (juce::dontSendNotification);
    box.addItem (juce::String::fromUTF8 ("\xe2\x80\x94"), 1);
    const auto& table = screenKeyboardChordTable();
    for (size_t i = 0; i < table.size(); ++i)
        box.addItem (table[i].name, (int) i + 2);
    box.setSelectedId (1, juce::dontSendNotification);
}
