/*
 * Checks when rootNotesConflictWithNames warns that the root notes of a batch do not fit the notes
 * in its file names, and the wording of that warning. The batch helper turns name and root pairs
 * into samples in memory, and the tests pass them to the check, sometimes after changing a field.
 * Names are read with middle C as C3, so C3 stands for 60 throughout.
 */
#include "model/RootNoteCheck.h"
#include "model/SampleGrouping.h"

#include <gtest/gtest.h>

namespace
{
// Builds one sample per pair, in the given order, with no audio.
std::vector<SampleModel> batch (std::initializer_list<std::pair<const char*, int>> namesAndRoots)
{
    std::vector<SampleModel> samples;
    for (const auto& [name, root] : namesAndRoots)
    {
        SampleModel s;
        // The name goes into both the path and the stored file name, so the check can read it from
        // either.
        s.sourceFile = juce::File ("/import/" + juce::String (name) + ".wav");
        s.fileName = juce::String (name) + ".wav";
        s.rootNote = root;
        // The loader reads these tokens from the name, as here.
        applyRoundRobinIndexFromName (s);
        applyVelocityFromName (s);
        samples.push_back (s);
    }
    return samples;
}
} // namespace

TEST (RootNoteCheck, WarnsOnlyWhenOneSharedRootDisagreesWithTheNames)
{
    struct Case { const char* what; std::vector<SampleModel> samples; bool warns; };
    // All samples must share one known root before names matter: Piano_E3 is 64 against a root of
    // 62, yet differing roots end the check. With a shared root of 60, two names that both say C4
    // (72) warn, while a single name with a note is too little evidence. The last two batches
    // would warn by their notes, 60 and 62, but are skipped as round-robin and velocity groups.
    const Case cases[] = {
        { "one sample", batch ({ { "Piano_D3", 60 } }), false },
        { "names C3 and D3", batch ({ { "Piano_C3", 60 }, { "Piano_D3", 60 } }), true },
        { "names both C4", batch ({ { "Piano_C4", 60 }, { "Organ_C4", 60 } }), true },
        { "names both C3", batch ({ { "Piano_C3", 60 }, { "Organ_C3", 60 } }), false },
        { "roots differ", batch ({ { "Piano_C3", 60 }, { "Piano_E3", 62 } }), false },
        { "no roots", batch ({ { "Piano_C3", -1 }, { "Piano_D3", -1 } }), false },
        { "one name note", batch ({ { "Piano_C3", 60 }, { "Pad", 60 }, { "Strings", 60 } }), false },
        { "round robins", batch ({ { "Piano_C3_rr1", 60 }, { "Piano_D3_rr1", 60 }, { "Piano_D3_rr2", 60 } }), false },
        { "velocity layers", batch ({ { "Piano_C3_v40", 60 }, { "Piano_D3_v90", 60 } }), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rootNotesConflictWithNames (c.samples), c.warns) << c.what;
}

TEST (RootNoteCheck, NamesAreReadWithMiddleCAsC3WhateverTheSampleSays)
{
    auto samples = batch ({ { "Piano_C3", 60 }, { "Organ_C3", 60 } });
    // With middle C as C4 these names would mean 48 and clash with the root of 60, so no warning
    // shows that the flag is not consulted.
    for (auto& s : samples)
        s.noteNameMiddleCIs3 = false;
    EXPECT_FALSE (rootNotesConflictWithNames (samples));
}

TEST (RootNoteCheck, StoredNameStandsInForAMissingSourceFile)
{
    auto samples = batch ({ { "x", 60 }, { "y", 60 } });
    // An empty path leaves the stored names as the only source: C3 and G3 are 60 and 67 against
    // one root of 60.
    for (auto& s : samples)
        s.sourceFile = juce::File();
    samples[0].fileName = "Bass_C3.wav";
    samples[1].fileName = "Bass_G3.wav";
    EXPECT_TRUE (rootNotesConflictWithNames (samples));
}

TEST (RootNoteCheck, WarningTextIsThreeParagraphs)
{
    EXPECT_EQ (checkRootNotesTitle(), "Check root notes");
    juce::StringArray paragraphs;
    // Splitting at each line feed turns the blank line between paragraphs into an empty entry, so
    // three paragraphs give five entries. The empty last argument means quote marks do not protect
    // a line feed.
    paragraphs.addTokens (checkRootNotesMessage(), "\n", {});
    ASSERT_EQ (paragraphs.size(), 5);
    EXPECT_EQ (paragraphs[0], "All imported files share the same root / unity note in metadata, but the file names "
                              "suggest different pitches (or one consistent pitch that differs from the header).");
    EXPECT_EQ (paragraphs[1], "");
    EXPECT_EQ (paragraphs[2], "Some sampler tools always write the same note into WAV/AIFF metadata even when the "
                              "file name reflects the real key.");
    EXPECT_EQ (paragraphs[3], "");
    EXPECT_EQ (paragraphs[4], "Review the root fields on the cards and adjust if needed (e.g. c3, F#4, or MIDI 0-127). "
                              "Velocity or round-robin groups that share one root were skipped for this check.");
}
