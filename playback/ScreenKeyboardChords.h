#pragma once

// The fixed chord list of the on-screen keyboard: twelve roots times nine qualities, root-major.
// A chord id names one entry: 1 is "no chord", the entry at index k has id k + 2. Keyboard presets
// and profiles store these ids, so the order of the table is part of those file formats.
//
// Threads: the table is built once on first use (a function-local static, so the first use may
// come from the MIDI thread as well); after that everything here except fillChordCombo may run
// on any thread without a lock. fillChordCombo touches a component: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

/** One chord of the list. */
struct ScreenKeyboardChord
{
    juce::String name;              // root name and quality suffix, black-key roots spelled with flats
    std::array<int, 4> notes {};    // MIDI notes from the root upwards; 0 past noteCount
    int noteCount = 0;              // 3 for triads and suspended chords, 4 for sevenths
};

/** The 108 chords in table order. */
const std::vector<ScreenKeyboardChord>& screenKeyboardChordTable();

/** The highest chord id: the table size plus 1 (109). */
inline constexpr int maxChordId = 12 * 9 + 1;

/** The notes the chord loop sounds for a chord id: the chord and its root one and two octaves
    down, without duplicates, ascending. False (and `notes` empty) for ids outside 2..maxChordId. */
bool chordNotesWithBass (int chordId, std::vector<int>& notes);

/** The id of the first table chord whose pitch classes equal those of `notes`; 1 when the notes
    form no chord of the table (or hold fewer than two pitch classes). */
int recognizeChord (const std::vector<int>& notes);

/** Fills a chord-slot combo box: "—" with id 1, then every chord with its chord id; selects id 1.
    No change message is sent. */
void fillChordCombo (juce::ComboBox& box);
