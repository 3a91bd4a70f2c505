/*
 * Checks the parsers and formatters of model/NoteNames.h against literal names, so the rows below
 * serve as a worked description of the grammar. Most tests loop over a local table, pass each name
 * to one function and compare the answer with the row's expected value, where std::nullopt means
 * that no token was read. The checks are EXPECT macros, so a failing row is printed and the
 * remaining rows still run. Several names appear in more than one table because the velocity and
 * grouping answers depend on the round-robin, layer and version rules tested on their own. The
 * final test calls two parsers from several threads at once.
 */
#include "model/NoteNames.h"

#include <gtest/gtest.h>

#include <atomic>

#include <optional>
#include <thread>
#include <vector>

// Table tests of the file-name vocabulary. Each row is one name and the answer the grammar gives.

namespace
{
using OptInt = std::optional<int>;

// Holds the upper-case spelling only; the lower-case expectation is derived from it, so a row
// covers both formatters.
struct NoteNameCase
{
    int note;
    bool middleCIs3;
    const char* upper;
};

TEST (NoteNames, MidiNoteNamesUseSharpsAndTheMiddleCConvention)
{
    // The octave is note / 12, less 2 when middle C is C3 and less 1 when it is C4. Note 127 is 10
    // * 12 + 7, which gives G in octave 8 or 9. Notes 128 and -1 probe just outside the MIDI range
    // on either side.
    const NoteNameCase cases[] = {
        { 60, true, "C3" },  { 60, false, "C4" }, { 61, true, "C#3" }, { 0, true, "C-2" },
        { 0, false, "C-1" }, { 127, true, "G8" }, { 127, false, "G9" }, { 70, true, "A#3" },
        { 11, true, "B-2" }, { 128, true, "" },   { -1, false, "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (midiNoteNameUpper (c.note, c.middleCIs3), juce::String (c.upper)) << c.note;
        EXPECT_EQ (midiNoteNameLower (c.note, c.middleCIs3), juce::String (c.upper).toLowerCase()) << c.note;
    }
}

// Round trip between formatter and parser under both conventions. The skip for negative octaves
// drops notes 0 to 23 when middle C is C3, and 0 to 11 when it is C4.
TEST (NoteNames, EveryNoteNameReadsBackAsItsNote)
{
    for (bool middleCIs3 : { true, false })
        for (int note = 0; note < 128; ++note)
        {
            const auto name = midiNoteNameUpper (note, middleCIs3);
            if (name.contains ("-"))
                continue; // "-" separates tokens, so negative octaves are never read back
            // The upper-case name follows an underscore and the lower-case one a blank, so both
            // separators and both cases must be understood, sharps included.
            EXPECT_EQ (parseNoteFromName ("Piano_" + name, middleCIs3), OptInt (note)) << name;
            EXPECT_EQ (parseNoteFromName ("Piano " + midiNoteNameLower (note, middleCIs3), middleCIs3), OptInt (note));
        }
}

// The convention is part of each row because the same text means different notes: C3 is 60 or 48.
struct ParseNoteCase
{
    const char* name;
    bool middleCIs3;
    OptInt expected;
};

TEST (NoteNames, ParseNoteFromNameTable)
{
    // A note name beats a bare number wherever it stands: Piano_C3_0_127 is 60. Among bare numbers
    // the last does not win, as Bass_60_0_127 gives 60, and a number that ends the name is not
    // read, as in Kick 01. Accidentals wrap inside the written octave: B#3 is pitch class 11 + 1,
    // back to 0, hence 60. Results above 127 are dropped, so G9 is read only when middle C is C4.
    const ParseNoteCase cases[] = {
        { "Piano_C3", true, 60 },
        { "Piano_C3", false, 48 },
        { "Harp_Ab3", true, 68 },
        { "Harp G#3", true, 68 },
        { "Harp_Bb2_rr3", true, 58 },
        { "Organ_G8", true, 127 },
        { "Organ_G9", true, std::nullopt },
        { "Organ_G8", false, 115 },
        { "Organ_G9", false, 127 },
        { "Synth_C10", true, std::nullopt },
        { "Bass_60_0_127", true, 60 },
        { "Piano_C3_0_127", true, 60 },
        { "01_Kick", true, 1 },
        { "Kick 01", true, std::nullopt },
        { "C-1", true, std::nullopt },
        { "A440", true, std::nullopt },
        { "", true, std::nullopt },
        { "   ", true, std::nullopt },
        { "60 Piano", true, 60 },
        { "128 Pad", true, std::nullopt },
        { "Cb4", true, 83 },  // the flat moves the pitch class, not the octave
        { "B#3", true, 60 },
        { "Lead_E2X", true, 52 },
        { "Pad_C3_Soft", true, 60 }, // the last token that reads as a note wins
        { "Pad_C3-D3", true, 62 },
        { "  Piano_C3  ", true, 60 },
        { "Piano_C3_v100_rr2.wav", true, 60 }, // the extension is one more token, not a note
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (parseNoteFromName (c.name, c.middleCIs3), c.expected) << c.name << " middleCIs3=" << c.middleCIs3;
        // The entry point for trimmed names must match on every row, including the one with blanks
        // around it.
        EXPECT_EQ (parseNoteFromTrimmedName (c.name, c.middleCIs3), c.expected) << c.name;
    }
}

// Pairs a name with an optional number; the velocity and dynamics tables reuse it.
struct RoundRobinCase
{
    const char* name;
    OptInt expected;
};

TEST (NoteNames, RoundRobinIndexTable)
{
    // Accepted indexes run from 1 to 999, and a longer number is rejected whole instead of being
    // cut to its first digits. A zero does not end the search: x_rr2_rr0 still gives 2. What
    // follows the digits matters: an underscore closes the token in Piano_rr2_v100, but a blank
    // followed by more text does not in Piano rr1 v100.
    const RoundRobinCase cases[] = {
        { "Piano_rr3", 3 },        { "Piano RR 12", 12 },         { "Piano_rr2_v100", 2 },
        { "Piano_rr0", std::nullopt }, { "Piano_rr1000", std::nullopt }, { "Piano_xrr2", std::nullopt },
        { "Piano_rr2x", std::nullopt }, { "Piano rr1 v100", std::nullopt }, { "x_rr2_rr0", 2 },
        { "RR3", 3 },              { "rr", std::nullopt },       { "Piano_rr3.wav", 3 },
        { "Piano_rr999", 999 },    { "Piano_rr 7 ", 7 },          { "Piano-rr4-v2", 4 },
        { "", std::nullopt },
        { "Piano rr 2", 2 },       { "Piano_rr1234", std::nullopt }, { "Piano_C3_v100_rr2.wav", 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseRoundRobinIndexFromName (c.name), c.expected) << c.name;
}

struct TextCase
{
    const char* input;
    const char* expected;
};

TEST (NoteNames, RemoveLastRoundRobinTokenTable)
{
    // The separator in front of the token goes with it, which keeps Piano_C3_v100 from getting a
    // double underscore. A token at the very start has none in front, so the separator after it
    // stays and rr1_Piano becomes _Piano.
    const TextCase cases[] = {
        { "Piano_C3_rr2_v100", "Piano_C3_v100" },
        { "Piano_C3_rr2", "Piano_C3" },
        { "Piano C3 RR 2 soft", "Piano C3 RR 2 soft" }, // a letter after the blanks: no token
        { "Piano C3 rr2", "Piano C3" },
        { "Pad_rr1_rr0", "Pad_rr1" },                  // value 0 counts for removal
        { "rr1_Piano", "_Piano" },
        { "No token", "No token" },
        { "rr", "rr" },
        { "Keys v12 rr2", "Keys v12" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (removeLastRoundRobinToken (c.input), juce::String (c.expected)) << c.input;
}

struct BoolCase
{
    const char* name;
    bool expected;
};

TEST (NoteNames, LayerBeforeRoundRobinTable)
{
    // A small v number right before a round robin is a layer number, not a velocity: v4 qualifies
    // and v5 does not. The v must follow a separator, so Padv2 fails. The velocity parser relies
    // on this to reject Piano_C3_v2_rr1.
    const BoolCase cases[] = {
        { "Pad_C3_v2_rr1", true },  { "Pad_C3_V2-RR1", true }, { "Pad_C3_v5_rr1", false },
        { "Pad_C3_v2", false },     { "Pad v4 rr3", true },    { "Padv2_rr1", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseLayerBeforeRoundRobin (c.name), c.expected) << c.name;
}

TEST (NoteNames, VelocityVetoesTable)
{
    // A word, blanks and a v number from 1 to 24 at the end of the name read as a version. Fx is
    // too short to count as a word while Keys is long enough, an underscore does not replace the
    // blank, and an extension after the number defeats the match.
    const BoolCase wordVersion[] = {
        { "Strings v2", true }, { "Keys v12", true }, { "Keys V24", true }, { "Keys v25", false },
        { "Pad v30", false },   { "Fx v2", false },   { "Pad_v2", false },  { "Strings  v2", true },
        { "Strings v0", false }, { "Strings v2.wav", false },
    };
    for (const auto& c : wordVersion)
        EXPECT_EQ (hasWordVersionSuffix (c.name), c.expected) << c.name;

    // The same veto for a v number after a note, with a higher limit: 32 matches and 33 does not.
    // A dot may stand between the note and the v, but not in front of the note, which is why Piano
    // C3.v1 matches and Piano.C3.v1 does not.
    const BoolCase noteLayer[] = {
        { "Piano_C3_v2", true }, { "60 v4", true },       { "Piano_v2", false }, { "Piano_C3_v40", false },
        { "Piano C3 v32", true }, { "Piano-C3-v33", false }, { "Piano C3.v1", true }, { "Piano.C3.v1", false }, { "_v2", false },
    };
    for (const auto& c : noteLayer)
        EXPECT_EQ (hasNoteLayerSuffix (c.name), c.expected) << c.name;
}

TEST (NoteNames, ParseVelocityFromNameTable)
{
    // Velocities run from 1 to 127, and the last one in the name wins, as in x_v90_v100_y. The
    // vetoes above explain the empty answers for small numbers: Strings v2 is a version, Piano C3
    // v2 a note layer. Keys v12 rr2 is vetoed too, since without its round robin it is Keys v12.
    // Piano_v2 meets no veto and stays 2.
    const RoundRobinCase cases[] = {
        { "Piano_C3_v100", 100 },
        { "Piano_c#4_rr2_v90", 90 },
        { "Lead_vel 64", 64 },
        { "Cello_D#2_VEL_90", 90 },
        { "v100_Piano", 100 },
        { "Piano V64 ", 64 },
        { "Strings v2", std::nullopt },
        { "Strings v2.wav", 2 },
        { "Piano C3 v2", std::nullopt },
        { "Piano_C3_v2_rr1", std::nullopt },
        { "Keys v12 rr2", std::nullopt },
        { "Piano_v2", 2 },
        { "Bassv100", std::nullopt },
        { "Piano_v128", std::nullopt },
        { "Piano_v0", std::nullopt },
        { "Piano_v1000", std::nullopt },
        { "Lead_3v20", 20 },
        { "x_v90_v100_y", 100 },
        { "Piano v64 soft", 64 },
        { "Lead vel 64", 64 },
        { "Lead-vel--12x", 12 },
        { "Piano_v100_x", 100 },
        { "Piano_C3_v100_rr2.wav", 100 },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseVelocityFromName (c.name), c.expected) << c.name;
}

TEST (NoteNames, FindVelocityByPatternsLaterPatternWins)
{
    EXPECT_EQ (findVelocityByPatterns ("v10 3v20"), OptInt (20));     // pattern 2 beats pattern 1
    EXPECT_EQ (findVelocityByPatterns ("3v20 vel30"), OptInt (30));   // pattern 3 beats both
    // 200 is out of range, so it does not displace the 20 found before it.
    EXPECT_EQ (findVelocityByPatterns ("a v10 b v20 c v200"), OptInt (20));
    EXPECT_EQ (findVelocityByPatterns ("Bassv100"), std::nullopt);
    // A non-ASCII letter before the v counts as "not A-Z, a-z, 0-9".
    EXPECT_EQ (findVelocityByPatterns (juce::String (juce::CharPointer_UTF8 ("Kl\xc3\xa4v64"))), OptInt (64));
}

TEST (NoteNames, DynamicsMarkVelocities)
{
    // Marks match whatever their case and surrounding blanks; a longer run such as fff is no mark.
    const RoundRobinCase cases[] = {
        { "pp", 26 }, { "p", 42 }, { "mp", 62 }, { "mf", 82 }, { "f", 112 }, { "ff", 124 },
        { " FF ", 124 }, { "fff", std::nullopt }, { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (velocityForDynamicsMark (c.name), c.expected) << c.name;
}

TEST (NoteNames, DynamicsLayerFromNameTable)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> expected;
    };
    // A mark is read at the very start of the name or right before a valid round robin, and comes
    // back in lower case. A leading separator spoils the first place (_mf_Pad), and index 0 spoils
    // the second. A mark that merely ends the name, as in Flute-E5-pp, is not read.
    const Case cases[] = {
        { "mf_Pad_A2", juce::String ("mf") },
        { "PP Piano", juce::String ("pp") },
        { "Flute-E5-pp", std::nullopt },
        { "Piano_p_rr12", juce::String ("p") },
        { "Piano_C3_pp_rr2", std::nullopt },
        { "Pad_A2_pp_rr2", std::nullopt }, // only p, mf and f stand before a round robin
        { "Pad_A2_mp_rr2", std::nullopt },
        { "Pad_A2_ff_rr2", std::nullopt },
        { "Pad_A2_mf_rr1", juce::String ("mf") },
        { "Pad_A2_F_RR3", juce::String ("f") },
        { "Pad_A2_mf_rr0", std::nullopt },
        { "_mf_Pad", std::nullopt },
        { "ff", juce::String ("ff") },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseDynamicsLayerFromName (c.name), c.expected) << c.name;
}

TEST (NoteNames, GroupingStemTable)
{
    // Velocity and round-robin tokens drop out so that takes and layers of one note share a stem.
    // Separators around a token removed from the middle both stay, so Piano_v100_C3 becomes
    // piano__c3, while those left at the end are trimmed. Dynamics marks stay in the stem, and so
    // does an out-of-range number such as v1000.
    const TextCase cases[] = {
        { "Piano_C3_v100_rr2", "piano_c3" },
        { "Piano-vel-90-C3", "piano--c3" },
        { "Piano 3v90", "piano 3" },
        { "Pad_A2_v64_rr1_v2", "pad_a2" },
        { "Piano_v100_C3", "piano__c3" },
        { "Piano_C3_rr2", "piano_c3" },
        { "Pad_A2_mf_rr1", "pad_a2_mf" },
        { "V100 Piano RR3", "piano" },
        { "rr1_Piano", "_piano" },
        { "Bassv100", "bassv100" },
        { "Piano_v1000", "piano_v1000" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nameStemForGrouping (c.input), juce::String (c.expected)) << c.input;
}

TEST (NoteNames, StripConsolidatedSuffixTable)
{
    // The word is removed only after a separator, so a name made of it alone survives. Repeats go
    // too, as does a separator left at the end, and a token behind the word is kept: Pad
    // Consolidated_rr1 becomes Pad_rr1.
    const TextCase cases[] = {
        { "Choir_F#3_consolidated", "Choir_F#3" },
        { "Pad Consolidated_rr1", "Pad_rr1" },
        { "consolidated", "consolidated" },
        { "Bass-Consolidated-Consolidated", "Bass" },
        { "Keys consolidated_", "Keys" },
        { "  Lead  ", "Lead" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (stripConsolidatedSuffix (c.input), juce::String (c.expected)) << c.input;
}

TEST (NoteNames, GrammarsKeepNonAsciiCharactersInPlace)
{
    // The o with umlaut takes two bytes in UTF-8. Using a byte offset as a character index would
    // cut these names one place too late.
    const juce::String name (juce::CharPointer_UTF8 ("Fl\xc3\xb6te_C3_rr2_v90"));
    EXPECT_EQ (removeLastRoundRobinToken (name), juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xb6te_C3_v90")));
    EXPECT_EQ (nameStemForGrouping (name), juce::String (juce::CharPointer_UTF8 ("fl\xc3\xb6te_c3")));
    EXPECT_EQ (parseVelocityFromName (name), OptInt (90));
    EXPECT_EQ (parseNoteFromName (name, true), OptInt (60));
}

TEST (NoteNames, ParsersAgreeAcrossThreads)
{
    // The compiled patterns are shared; several workers may parse names at once.
    std::vector<std::thread> threads;
    // Atomic because the four workers increment it without a lock.
    std::atomic<int> mismatches { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 200; ++i)
            {
                // Both answers come from the tables above. A round counts once even if both calls
                // go wrong.
                if (parseVelocityFromName ("Piano v64 soft") != OptInt (64)
                    || ! parseLayerBeforeRoundRobin ("Pad_C3_v2_rr1"))
                    ++mismatches;
            }
        });
    // The workers hold a reference to the counter, so they must finish before it is read and goes
    // out of scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (mismatches.load(), 0);
}
} // namespace
