/*
 * Checks how samples get their export names for each target and which velocity goes into them. The
 * samples are built in memory from a name and a few import fields, and no audio is read. A name is
 * put together from the base name, the note or list position, and then those of dynamics,
 * articulation, velocity and round robin that the target uses. Later tests cover the steps after
 * that: cleaning the text, making equal names distinct and cutting names to a byte limit. Much of
 * the expected text differs only in case, padding or separator, since each target has its own
 * spelling.
 */
#include "model/ExportNames.h"
#include "model/SampleGrouping.h"

#include <gtest/gtest.h>

namespace
{
// A root of -1 means the sample has none. The path is only text here and the file need not exist.
// The stem goes into both the source file and the stored file name, because velocity is looked for
// in each of them.
SampleModel namedSample (const juce::String& stem, int root = -1)
{
    SampleModel s;
    s.sourceFile = juce::File ("/library/" + stem + ".wav");
    s.fileName = stem + ".wav";
    s.rootNote = root;
    return s;
}

/** A typical multisample member: root C3, velocity 100 in its name, dynamics "mf",
    second round robin. */
SampleModel pianoExample()
{
    auto s = namedSample ("Piano_C3_v100", 60);
    s.importDynamicsLayer = "mf";
    s.importRoundRobinIndex = 2;
    return s;
}
} // namespace

// The fourth argument makes a sample without a velocity show its list position instead, and the
// fifth lets the round robin into the name. Bento writes note and velocity as three digits and
// leaves the round robin out; OP-XY leaves out the velocity.
TEST (ExportNames, OneSampleNamedForEveryTarget)
{
    const auto s = pianoExample();
    EXPECT_EQ (exportNameForExs (s, 0, "My Piano", false, true), "My Piano C3 MF V100 rr2");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "bento", "My Piano", true, true), "My Piano-060-100-mf");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "op-xy", "My Piano", true, true), "My Piano c3 MF rr2");

    auto plain = pianoExample();
    plain.importDynamicsLayer = {};
    EXPECT_EQ (exportNameForWav (plain, 0, "My Piano", false, true), "My_Piano_c3_v100_rr2");
    EXPECT_EQ (exportNameForDeviceTarget (plain, 0, "tonverk", "My Piano", true, true), "My Piano C3 v100 rr2");
    EXPECT_EQ (exportNameForDeviceTarget (plain, 0, "tonverk_cv", "My Piano", true, true), "My Piano C3 v100 rr2");

    // Without a velocity in the name the WAV target fills in 110.
    auto noVelocity = namedSample ("Piano_C3", 60);
    noVelocity.importRoundRobinIndex = 2;
    EXPECT_EQ (exportNameForWav (noVelocity, 0, "My Piano", false, true), "My_Piano_c3_v110_rr2");

    // The decent name pads the velocity to three digits, so 90 becomes v090. In the last check
    // there is no velocity, and list position 6 counts from zero and becomes u007.
    auto ninety = namedSample ("Piano_C3_v90", 60);
    ninety.importRoundRobinIndex = 2;
    EXPECT_EQ (exportNameForDecentOrOther (ninety, 0, "My Piano", false, true), "My_Piano_c3_v090_rr2");
    EXPECT_EQ (exportNameForDecentOrOther (namedSample ("Piano_C3", 60), 6, "My Piano", true, false), "My_Piano_c3_u007");
}

// The expected names come from the naming functions themselves, so this only shows that each id
// reaches the right one; the spelling is tested elsewhere. The ids decent and other share one
// function.
TEST (ExportNames, TargetIdsDispatchToTheirNamingFunctions)
{
    const auto s = pianoExample();
    struct Case { const char* target; juce::String expected; };
    const Case cases[] = {
        { "exs", exportNameForExs (s, 3, "Kit", true, true) },
        { "wav", exportNameForWav (s, 3, "Kit", true, true) },
        { "decent", exportNameForDecentOrOther (s, 3, "Kit", true, true) },
        { "other", exportNameForDecentOrOther (s, 3, "Kit", true, true) },
        { "op-xy", exportNameForDeviceTarget (s, 3, "op-xy", "Kit", true, true) },
        { "tonverk", exportNameForDeviceTarget (s, 3, "tonverk", "Kit", true, true) },
        { "bento", exportNameForDeviceTarget (s, 3, "bento", "Kit", true, true) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (exportNameForTarget (s, 3, c.target, "Kit", true, true), c.expected) << c.target;
}

// EXS falls back to preset, WAV and decent to sample. OP-XY and Bento return an empty name
// although the sample has a root, so their callers must be ready for that. The word _consolidated
// alone counts as no base name.
TEST (ExportNames, EmptyBaseNameFallsBackPerTarget)
{
    const auto s = namedSample ("Piano", 60);
    EXPECT_EQ (exportNameForExs (s, 0, "  ", false, false), "preset C3");
    EXPECT_EQ (exportNameForWav (s, 0, "", false, false), "sample_c3");
    EXPECT_EQ (exportNameForDecentOrOther (s, 0, "", false, false), "sample_c3");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "op-xy", "", false, false), "");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "bento", " _consolidated ", false, false), "");
}

// The marker is recognised after an underscore or a hyphen and in any case. For OP-XY and Bento it
// stays part of the base name, and Bento adds 110 because the sample names no velocity.
TEST (ExportNames, TrailingRoundRobinMarkerIsDroppedExceptForOpXyAndBento)
{
    const auto s = namedSample ("Piano", 60);
    EXPECT_EQ (exportNameForExs (s, 0, "Keys_rr", false, false), "Keys C3");
    EXPECT_EQ (exportNameForWav (s, 0, "Keys-rr", false, false), "Keys_c3");
    EXPECT_EQ (exportNameForDecentOrOther (s, 0, "Keys_RR", false, false), "Keys_c3");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "tonverk", "Keys_rr", false, false), "Keys C3");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "op-xy", "Keys_rr", false, false), "Keys_rr c3");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "bento", "Keys_rr", false, false), "Keys_rr-060-110");
}

// Positions count from zero, so index 0 is written 01. Two digits are a minimum and not a limit:
// index 123 gives 124. The position tag has its own form per target, U005 for EXS, u5 for WAV and
// u005 for Tonverk.
TEST (ExportNames, SamplesWithoutRootAreNumberedByListPosition)
{
    SampleModel s; // no name, no root
    EXPECT_EQ (exportNameForWav (s, 0, "", false, false), "sample_01");
    EXPECT_EQ (exportNameForWav (s, 1, "", false, false), "sample_02");
    EXPECT_EQ (exportNameForWav (s, 123, "", false, false), "sample_124");
    EXPECT_EQ (exportNameForExs (s, 8, "Kit", false, false), "Kit 09");
    EXPECT_EQ (exportNameForExs (s, 4, "Kit", true, false), "Kit 05 U005");
    EXPECT_EQ (exportNameForWav (s, 4, "Kit", true, false), "Kit_05_u5");
    EXPECT_EQ (exportNameForDeviceTarget (s, 4, "tonverk", "Kit", true, false), "Kit 05 u005");
}

// The base name is searched in any case, so Pad MF already covers mf. OP-XY adds the dynamics
// regardless.
TEST (ExportNames, DynamicsAlreadyInTheBaseNameIsNotRepeatedExceptForOpXy)
{
    auto s = namedSample ("Pad", 60);
    s.importDynamicsLayer = "mf";
    EXPECT_EQ (exportNameForExs (s, 0, "Pad mf", false, false), "Pad mf C3");
    EXPECT_EQ (exportNameForWav (s, 0, "Pad mf", false, false), "Pad_mf_c3");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "tonverk", "Pad MF", false, false), "Pad MF C3");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "op-xy", "Pad mf", false, false), "Pad mf c3 MF");

    // The underscore in the slug becomes a space for EXS, and this form is the one looked for in
    // the base name, so Cello Long Bow gets no second copy. Dynamics come before the articulation.
    s.importSfzArticulationSlug = "long_bow";
    EXPECT_EQ (exportNameForExs (s, 0, "Cello", false, false), "Cello C3 MF long bow");
    EXPECT_EQ (exportNameForWav (s, 0, "Cello", false, false), "Cello_c3_mf_long_bow");
    EXPECT_EQ (exportNameForExs (s, 0, "Cello Long Bow", false, false), "Cello Long Bow C3 MF");
}

// With both flags off the WAV name carries neither velocity nor round robin. With round robins on,
// WAV and Tonverk write 110 for the missing velocity, while EXS and OP-XY write none. The last
// check turns on the fourth argument too, and index 0 then gives u001 in place of v110.
TEST (ExportNames, DefaultVelocityAppearsOnlyWhereTheTargetWantsIt)
{
    auto s = namedSample ("Piano", 60);
    s.importRoundRobinIndex = 3;
    EXPECT_EQ (exportNameForWav (s, 0, "P", false, true), "P_c3_v110_rr3");
    EXPECT_EQ (exportNameForWav (s, 0, "P", false, false), "P_c3");
    EXPECT_EQ (exportNameForExs (s, 0, "P", false, true), "P C3 rr3");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "op-xy", "P", false, true), "P c3 rr3");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "tonverk", "P", false, true), "P C3 v110 rr3");
    EXPECT_EQ (exportNameForDeviceTarget (s, 0, "tonverk", "P", true, true), "P C3 u001 rr3");
}

TEST (ExportNames, CleanersKeepSafePrintableText)
{
    // Letters outside ASCII are dropped, not replaced by a similar one, so the accented letters
    // simply vanish. A name with nothing left becomes preset.
    EXPECT_EQ (asciiExportName (juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xc3\x9c" "ber"))), "Caf ber");
    EXPECT_EQ (asciiExportName ("..."), "preset");
    EXPECT_EQ (asciiExportName ("Demo."), "Demo");
    EXPECT_EQ (asciiExportName (""), "preset");
    EXPECT_EQ (asciiExportName ("a/b"), "a_b");

    EXPECT_EQ (sanitizeFileName ("a/b:c"), "a_b_c");
    EXPECT_EQ (sanitizeFileName ("x\t\ny"), "x y");
    // Nine forbidden characters give nine underscores: each is replaced on its own and runs are
    // not merged, unlike runs of spaces.
    EXPECT_EQ (sanitizeFileName (" \\/:*?\"<>| "), "_________");
    EXPECT_EQ (sanitizeFileName ("  a    b  "), "a b");

    // Only a bare marker at the end goes; rr2 is a real round robin number and stays. Removal
    // repeats, so two markers in a row both disappear, but a name that is nothing but the marker
    // is kept rather than emptied.
    EXPECT_EQ (stripTrailingRoundRobinMarker ("Piano_rr"), "Piano");
    EXPECT_EQ (stripTrailingRoundRobinMarker ("Piano_rr2"), "Piano_rr2");
    EXPECT_EQ (stripTrailingRoundRobinMarker ("Pad -rr _rr"), "Pad");
    EXPECT_EQ (stripTrailingRoundRobinMarker ("_rr"), "_rr");

    EXPECT_TRUE (containsIgnoringCase ("Pad MF", "mf"));
    EXPECT_FALSE (containsIgnoringCase ("", "mf"));
    // A blank search text matches nothing, so an empty dynamics value never counts as already
    // present.
    EXPECT_FALSE (containsIgnoringCase ("Pad", "  "));
}

// The three names carry different velocities, 90, 80 and 70, so each result shows which one was
// read. Each is then removed in turn to let the next one through.
TEST (ExportNames, VelocityFromTheSampleNames)
{
    // Source name first, then the stored name, then the export name.
    auto s = namedSample ("Piano_v90", 60);
    s.fileName = "Piano_v80.wav";
    s.exportName = "Piano_v70";
    EXPECT_EQ (parseVelocityFromSampleName (s), std::optional<int> (90));
    s.sourceFile = juce::File ("/library/Piano.wav");
    EXPECT_EQ (parseVelocityFromSampleName (s), std::optional<int> (80));
    s.fileName = "Piano.wav";
    EXPECT_EQ (parseVelocityFromSampleName (s), std::optional<int> (70));
    // Once this flag is set, the v70 in the export name no longer counts. A stored velocity does
    // still count, as the 55 shows.
    s.importUsedRoundRobinLayers = true;
    EXPECT_EQ (parseVelocityFromSampleName (s), std::nullopt);
    s.autosampleVelocity = 55;
    EXPECT_EQ (parseVelocityFromSampleName (s), std::optional<int> (55));

    // A layer token before a round robin shows the stored velocity is only a layer number.
    auto layered = namedSample ("Pad_C3_v2_rr1", 60);
    layered.autosampleVelocity = 2;
    EXPECT_EQ (parseVelocityFromSampleName (layered), std::nullopt);
    layered.autosampleUsedVelocityLayers = true;
    EXPECT_EQ (parseVelocityFromSampleName (layered), std::optional<int> (2));

    // Folder names never leak into the source name.
    auto inFolder = namedSample ("Pad C3", 60);
    inFolder.sourceFile = juce::File ("/library/v2 strings/Pad C3.wav");
    EXPECT_EQ (parseVelocityFromSampleName (inFolder), std::nullopt);
}

// Without a velocity in the name the list position is used, wrapped into 1 to 127: index 126 gives
// 127, 127 starts again at 1, and 300 leaves 46 after two rounds and so gives 47. A negative index
// gives 1. A velocity in the name wins over any index.
TEST (ExportNames, VelocityFallbacks)
{
    SampleModel none;
    EXPECT_EQ (velocityFromNameOr110 (none), 110);
    EXPECT_EQ (velocityFromNameOrIndex (none, 0), 1);
    EXPECT_EQ (velocityFromNameOrIndex (none, 126), 127);
    EXPECT_EQ (velocityFromNameOrIndex (none, 127), 1);
    EXPECT_EQ (velocityFromNameOrIndex (none, 300), 47);
    EXPECT_EQ (velocityFromNameOrIndex (none, -5), 1);
    EXPECT_EQ (velocityFromNameOrIndex (namedSample ("Piano_v64"), 300), 64);
}

// The list position of 5 would give 6, but a round robin gets 110, since takes of one note should
// not differ in velocity. The velocity layer flag lifts this: the name's 90 is then used, or 6 if
// it has none. The index field marks a round robin just as rr2 in the name does.
TEST (ExportNames, ExportVelocityOfRoundRobinsIs110UnlessTheNameCarriesBoth)
{
    auto plainRoundRobin = namedSample ("Piano_C3_rr2", 60);
    EXPECT_EQ (exportVelocityForSample (plainRoundRobin, 5), 110);

    auto both = namedSample ("Piano_C3_v90_rr2", 60);
    EXPECT_EQ (exportVelocityForSample (both, 5), 110); // not flagged as velocity layers
    both.autosampleUsedVelocityLayers = true;
    EXPECT_EQ (exportVelocityForSample (both, 5), 90);

    auto indexed = namedSample ("Piano_C3", 60);
    indexed.importRoundRobinIndex = 2;
    EXPECT_EQ (exportVelocityForSample (indexed, 5), 110);
    indexed.autosampleUsedVelocityLayers = true;
    EXPECT_EQ (exportVelocityForSample (indexed, 5), 6);

    EXPECT_EQ (exportVelocityForSample (namedSample ("Piano_C3_v77", 60), 5), 77);
    EXPECT_EQ (exportVelocityForSample (namedSample ("Piano_C3", 60), 5), 6);
}

// Samples are skipped when they have no root, come from an EXS import, or carry both a velocity
// and a round robin in their name. Those start with the export name kept, which shows that they
// are left alone rather than given the same name again.
TEST (ExportNames, RoundRobinsAreNamedFromTheirGroupingStem)
{
    std::vector<SampleModel> samples;
    auto a = namedSample ("Piano_C3_rr2", 60);
    a.importRoundRobinIndex = 2;
    a.importUsedRoundRobinLayers = true;
    a.importDynamicsLayer = "mf";
    samples.push_back (a);

    // The stem already ends in mf here, yet the dynamics are added without looking at it, hence mf
    // twice.
    auto b = namedSample ("Piano_C3_mf_rr2", 60);
    b.importRoundRobinIndex = 2;
    b.importUsedRoundRobinLayers = true;
    b.importDynamicsLayer = "mf";
    samples.push_back (b);

    auto skippedNoRoot = namedSample ("Piano_rr1");
    skippedNoRoot.importRoundRobinIndex = 1;
    skippedNoRoot.importUsedRoundRobinLayers = true;
    skippedNoRoot.exportName = "kept";
    samples.push_back (skippedNoRoot);

    // A copy of the first sample that is renamed above, so the EXS flag alone explains why this
    // one is not.
    auto skippedExs = a;
    skippedExs.importExsSource = true;
    skippedExs.exportName = "kept";
    samples.push_back (skippedExs);

    auto skippedBoth = namedSample ("Piano_C3_v100_rr1", 60);
    skippedBoth.importRoundRobinIndex = 1;
    skippedBoth.importUsedRoundRobinLayers = true;
    skippedBoth.exportName = "kept";
    samples.push_back (skippedBoth);

    // Spaces in the stem turn into underscores, and both stem and articulation are put in small
    // letters.
    auto spaced = namedSample ("Grand Piano C3 rr3", 60);
    spaced.importRoundRobinIndex = 3;
    spaced.importUsedRoundRobinLayers = true;
    spaced.importSfzArticulationSlug = "Legato";
    samples.push_back (spaced);

    assignRoundRobinExportNames (samples);
    EXPECT_EQ (samples[0].exportName, "piano_c3_mf_rr2");
    EXPECT_EQ (samples[1].exportName, "piano_c3_mf_mf_rr2");
    EXPECT_EQ (samples[2].exportName, "kept");
    EXPECT_EQ (samples[3].exportName, "kept");
    EXPECT_EQ (samples[4].exportName, "kept");
    EXPECT_EQ (samples[5].exportName, "grand_piano_c3_legato_rr3");
}

// Separators turn into underscores before the leading dots and spaces go, so ../../etc/passwd
// becomes .._.._etc_passwd and then _.._etc_passwd. Dots further in stay, as they cannot climb a
// folder without a separator. Control characters are removed, except that a tab becomes a space.
TEST (ExportNames, TheSanitiserKeepsNamesInsideTheirFolder)
{
    const std::pair<const char*, const char*> rows[] = {
        { "..", "" },
        { "../../etc/passwd", "_.._etc_passwd" },
        { ".hidden", "hidden" },
        { " . . x", "x" },
        { "a\x01" "b\x1f" "c\x7f" "d", "abcd" },
        { "tab\there", "tab here" },
        { "a..b", "a..b" },
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ (sanitizeFileName (in), out) << in;
    // The cleaner may return an empty text, as for two dots; this function puts preset in its
    // place.
    EXPECT_EQ (asciiExportName (".."), "preset");
    EXPECT_EQ (asciiExportName (".x."), "x");
}

TEST (ExportNames, NamesThatWouldShareAnEntryAreMadeDistinct)
{
    // The middle value is false throughout. Take 0 stands for no round robin and adds no rr.
    const auto token = [] (std::optional<int> velocity, int take) { return ExportNameTokens { velocity, false, take }; };
    // Matched to the names by position, so every list of names below needs seven entries too. The
    // last three tokens have neither velocity nor take, which leaves only a counter to tell their
    // names apart.
    const std::vector<ExportNameTokens> tokens { token (40, 0), token (100, 0), token (100, 1), token (100, 2), token ({}, 0),
                                                 token ({}, 0), token ({}, 0) };

    struct Row
    {
        const char* target;
        std::vector<juce::String> names, expected;
    };
    const Row rows[] = {
        // The layer and the take as the target spells them, then a counter; case does not make a name distinct.
        { "wav", { "Kit_a2", "Kit_a2", "Kit_a2", "KIT_A2", "Kit_a2", "Kit_a2", "Other" },
          { "Kit_a2_v40", "Kit_a2_v100", "Kit_a2_v100_rr1", "KIT_A2_v100_rr2", "Kit_a2", "Kit_a2_2", "Other" } },
        { "exs", { "Kit A2", "Kit A2", "Kit A2", "Kit A2", "Solo", "Solo2", "Solo3" },
          { "Kit A2 V40", "Kit A2 V100", "Kit A2 V100 rr1", "Kit A2 V100 rr2", "Solo", "Solo2", "Solo3" } },
        // A velocity the Bento name already carries is not repeated; an empty name becomes "sample".
        { "bento", { "Kit-057-100", "Kit-057-100", "Kit-057-100", "x", "y", "", "" },
          { "Kit-057-100-v40", "Kit-057-100", "Kit-057-100-rr1", "x", "y", "sample", "sample-2" } },
        // A counter never lands on a name another sample has.
        { "decent", { "a", "a", "a_2", "b", "b", "c", "c" }, {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.target);
        const auto unique = uniqueExportNames (row.names, tokens, row.target);
        // Compares in small letters, because on a file system that ignores case two names
        // differing only in case would be one file. Adding returns false for a name already in the
        // list.
        juce::StringArray seen;
        for (const auto& n : unique)
            EXPECT_TRUE (seen.addIfNotAlreadyThere (n.toLowerCase())) << n;
        // The decent row lists no expected names, so only distinctness is checked for it.
        if (! row.expected.empty())
        {
            EXPECT_EQ (unique, row.expected);
        }
    }
    // Pure: the same lists give the same names.
    EXPECT_EQ (uniqueExportNames (rows[0].names, tokens, "wav"), uniqueExportNames (rows[0].names, tokens, "wav"));
}

TEST (ExportNames, EntryNamesFitTheirBytesAndTheInstrumentsCharacters)
{
    // An EXS name is the name of the file the instrument refers to by ASCII bytes: an accented
    // articulation may not leave a character the instrument cannot store.
    auto s = namedSample ("Strings_C4", 72);
    s.importSfzArticulationSlug = juce::String (juce::CharPointer_UTF8 ("l\xc3\xa9gato"));
    const auto exs = exportNameForExs (s, 0, "Strings", false, false);
    EXPECT_EQ (exs, "Strings C4 lgato");

    // Cut on a character boundary: "ä" is two bytes and is never split.
    const auto umlauts = juce::String (juce::CharPointer_UTF8 ("\xc3\xa4\xc3\xa4\xc3\xa4"));
    // Six bytes are cut to a limit of five, which would split the third letter; the result
    // therefore stops at four bytes.
    EXPECT_EQ (limitUtf8Bytes (umlauts, 5), juce::String (juce::CharPointer_UTF8 ("\xc3\xa4\xc3\xa4")));
    EXPECT_EQ (limitUtf8Bytes (umlauts, 6), umlauts);
    // The cut after four bytes leaves a space at the end, which is trimmed as well.
    EXPECT_EQ (limitUtf8Bytes ("Pad  C3", 4), "Pad");

    // Names equal after the cut stay distinct, and the same list gives the same names.
    const juce::String longName = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa4"), 200);
    const std::vector<juce::String> names { longName + " C3", longName + " D3", "Short" };
    const auto limited = limitExportNameBytes (names, 251);
    ASSERT_EQ (limited.size(), 3u);
    for (const auto& n : limited)
        EXPECT_LE (utf8ByteCount (n), 251);
    EXPECT_NE (limited[0].toLowerCase(), limited[1].toLowerCase());
    EXPECT_EQ (limited[2], "Short");
    EXPECT_EQ (limited, limitExportNameBytes (names, 251));
}
