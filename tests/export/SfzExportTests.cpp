/*
 * Pins the SFZ text that writeSfzMapping makes from a list of region records. Records are sorted
 * by pitch, velocity layers become <group> blocks, and takes that share a key and a layer become a
 * sequence inside their group. Key ranges, velocity splits and sequence numbers are derived from
 * the list as a whole, so adding one record can change the lines of its neighbours. Most tests
 * therefore use very short lists and look for a few exact lines.
 */
#include "export/SfzExport.h"

#include "ExportTestSupport.h"

using namespace corvanta::test;

namespace
{
// With the defaults, records share one velocity and do not loop, so a test gets layers, takes or
// loops only where it asks for them.
juce::var sfz (const char* sample, int pitch, int velocity = 110, int rrIndex = 0, bool rrUsed = false)
{
    return region ({ { "sample", sample }, { "pitch", pitch }, { "velocity", velocity }, { "loopEnabled", false },
                     { "rrIndex", rrIndex }, { "rrUsed", rrUsed }, { "sfzTranspose", 0 }, { "sfzTune", 0 } });
}

/** The sample names of the <region> blocks, in file order. */
juce::StringArray samplesIn (const juce::String& text)
{
    // Order and repeats are kept, because several tests depend on seeing the same sample listed
    // twice.
    juce::StringArray names;
    for (const auto& line : linesOf (text))
        if (line.startsWith ("sample="))
            names.add (line.substring (7));
    return names;
}

// Resumes one character after the start of the last hit, so overlapping matches would be counted
// too.
int count (const juce::String& text, const juce::String& what)
{
    int n = 0;
    for (int i = text.indexOf (what); i >= 0; i = text.indexOf (i + 1, what))
        ++n;
    return n;
}
} // namespace

// Key 61 lies midway between the roots 60 and 62 and goes to the lower one. The loop is given with
// an exclusive end, so 48200 is printed as 48199.
TEST (SfzExport, TwoPitchExampleLineByLine)
{
    const auto text = writeSfzMapping (regions ({ looped (sfz ("Piano C3.wav", 60), 1200, 48200), sfz ("Piano D3.wav", 62) }));
    const juce::StringArray expected {
        "<group>",
        "loop_mode=loop_continuous",
        "ampeg_attack=0.001",
        "ampeg_decay=0",
        "ampeg_sustain=100",
        "ampeg_release=0.2",
        "",
        "<region>",
        "sample=Piano C3.wav",
        "lokey=0 hikey=61 pitch_keycenter=60",
        "loop_start=1200 loop_end=48199",
        "",
        "<region>",
        "sample=Piano D3.wav",
        "lokey=62 hikey=127 pitch_keycenter=62",
        // The unlooped WAV of a looping set plays once instead of looping over its whole length.
        "loop_mode=one_shot",
        "",
    };
    EXPECT_EQ (linesOf (text), expected);
    // Checked on the raw text, since the comparison by lines says little about the line ends
    // themselves: the last region is closed by a blank line, and line feeds are used without
    // carriage returns.
    EXPECT_TRUE (text.endsWith ("\n\n"));
    EXPECT_FALSE (text.containsChar ('\r'));
}

TEST (SfzExport, EmptyListGivesNoText)
{
    // No records means no <group> header either, not a group without regions.
    EXPECT_TRUE (writeSfzMapping ({}).isEmpty());
}

TEST (SfzExport, OneRegionSpansTheKeyboardInOneGroup)
{
    const auto text = writeSfzMapping (regions ({ sfz ("a.wav", 50) }));
    EXPECT_EQ (count (text, "<group>"), 1);
    // A single layer covers all velocities, so the group carries no velocity limits.
    EXPECT_FALSE (text.contains ("lovel="));
    EXPECT_TRUE (text.contains ("lokey=0 hikey=127 pitch_keycenter=50\n"));
    // Nothing loops: the group is one-shot and no region repeats it.
    EXPECT_EQ (count (text, "loop_mode=one_shot"), 1);
}

TEST (SfzExport, KeyRangesMeetAtTheMidpoints)
{
    // Given in reverse to show the sorting by pitch. The midpoint of 60 and 64 is 62, which
    // belongs to the lower sample, so the upper one starts at 63.
    const auto apart = writeSfzMapping (regions ({ sfz ("b.wav", 64), sfz ("a.wav", 60) }));
    EXPECT_TRUE (apart.contains ("lokey=0 hikey=62 pitch_keycenter=60\n"));
    EXPECT_TRUE (apart.contains ("lokey=63 hikey=127 pitch_keycenter=64\n"));
    EXPECT_EQ (samplesIn (apart), juce::StringArray ({ "a.wav", "b.wav" }));

    // For neighbouring roots the midpoint 60.5 is rounded down, which leaves each sample its own
    // root key.
    const auto adjacent = writeSfzMapping (regions ({ sfz ("a.wav", 60), sfz ("b.wav", 61) }));
    EXPECT_TRUE (adjacent.contains ("lokey=0 hikey=60 pitch_keycenter=60\n"));
    EXPECT_TRUE (adjacent.contains ("lokey=61 hikey=127 pitch_keycenter=61\n"));
}

// The limits depend on how many layers there are, not on the recorded velocities: two layers split
// at 63 and 64, although halfway between 40 and 100 would be 70.
TEST (SfzExport, VelocityLayersBecomeGroupsSplitByRank)
{
    const auto text = writeSfzMapping (regions ({ sfz ("c3 v100.wav", 60, 100), sfz ("c3 v40.wav", 60, 40), sfz ("e3.wav", 64, 90) }));
    EXPECT_EQ (count (text, "<group>"), 2);

    // The marker itself is cut off, so each piece starts with the line break that followed it.
    // Taking the first and the last occurrence covers the whole text only because there are
    // exactly two groups.
    const auto first = text.fromFirstOccurrenceOf ("<group>", false, false).upToFirstOccurrenceOf ("<group>", false, false);
    const auto second = text.fromLastOccurrenceOf ("<group>", false, false);
    EXPECT_TRUE (first.startsWith ("\nlovel=1 hivel=63\n"));
    EXPECT_TRUE (second.startsWith ("\nlovel=64 hivel=127\n"));
    EXPECT_EQ (samplesIn (first), juce::StringArray ({ "c3 v40.wav", "e3.wav" }));
    // The pitch with one velocity repeats its region in the upper layer.
    EXPECT_EQ (samplesIn (second), juce::StringArray ({ "c3 v100.wav", "e3.wav" }));
}

TEST (SfzExport, LayersPlacedInRangesCarryThem)
{
    /** The lines of group i (0-based), without the envelope lines. */
    const auto group = [] (const juce::String& text, int i)
    {
        juce::StringArray lines;
        // Starts at -1 so that the first <group> line makes it 0. Lines before that belong to no
        // group, and an index beyond the last group gives an empty list.
        int seen = -1;
        for (const auto& line : linesOf (text))
        {
            if (line == "<group>")
                ++seen;
            else if (seen == i && line.isNotEmpty() && ! line.startsWith ("ampeg_") && ! line.startsWith ("loop_mode"))
                lines.add (line);
        }
        return lines;
    };

    // Every note split at 40: the split goes on the groups, as without ranges.
    const auto shared = writeSfzMapping (regions ({ placed (sfz ("c soft.wav", 60, 20), 1, 40), placed (sfz ("c loud.wav", 60, 84), 41, 127),
                                                    placed (sfz ("d soft.wav", 62, 20), 1, 40), placed (sfz ("d loud.wav", 62, 84), 41, 127) }));
    // The limits appear once, ahead of the first region, and the regions carry none of their own.
    // The split at 40 comes from the records; by rank it would be 63.
    EXPECT_EQ (group (shared, 0), juce::StringArray ({ "lovel=1 hivel=40", "<region>", "sample=c soft.wav", "lokey=0 hikey=61 pitch_keycenter=60",
                                                        "<region>", "sample=d soft.wav", "lokey=62 hikey=127 pitch_keycenter=62" }));
    // Indexing a StringArray out of range gives an empty string, so a missing second group fails
    // the comparison instead of crashing the test.
    EXPECT_EQ (group (shared, 1)[0], "lovel=41 hivel=127");

    // Three layers on one note, two on the next and one unplaced note: the groups' lines cannot say
    // where each plays, so every region says it, and the note of two layers is not repeated on top.
    const auto mixed = writeSfzMapping (regions ({ placed (sfz ("a1.wav", 45, 10), 1, 20), placed (sfz ("a2.wav", 45, 55), 21, 90),
                                                   placed (sfz ("a3.wav", 45, 109), 91, 127), placed (sfz ("c1.wav", 60, 32), 1, 63),
                                                   placed (sfz ("c2.wav", 60, 95), 64, 127), sfz ("e.wav", 64, 100) }));
    // The number of groups follows the note with the most layers, here the three at key 45.
    EXPECT_EQ (count (mixed, "<group>"), 3);
    // Keys split at 52, from 52.5 rounded down, and at 62. The unplaced note falls back to a split
    // by rank over three layers: 127 / 3 rounded down is 42, so its lowest part is 1 to 42.
    EXPECT_EQ (group (mixed, 0).joinIntoString ("|"),
               "<region>|sample=a1.wav|lokey=0 hikey=52 pitch_keycenter=45|lovel=1 hivel=20|"
               "<region>|sample=c1.wav|lokey=53 hikey=62 pitch_keycenter=60|lovel=1 hivel=63|"
               "<region>|sample=e.wav|lokey=63 hikey=127 pitch_keycenter=64|lovel=1 hivel=42");
    // The note at key 60 has no third layer and is absent here, as its second one already reaches
    // 127. The unplaced note is repeated with the top third, which starts one above 2 * 127 / 3 =
    // 84.
    EXPECT_EQ (group (mixed, 2).joinIntoString ("|"),
               "<region>|sample=a3.wav|lokey=0 hikey=52 pitch_keycenter=45|lovel=91 hivel=127|"
               "<region>|sample=e.wav|lokey=63 hikey=127 pitch_keycenter=64|lovel=85 hivel=127");
}

TEST (SfzExport, RoundRobinsBecomeSequences)
{
    // Handed over as 3, 1, 2 to show that rrIndex decides the order within the key, not the place
    // in the list.
    const auto full = writeSfzMapping (regions ({ sfz ("rr3.wav", 60, 110, 3, true), sfz ("rr1.wav", 60, 110, 1, true),
                                                  sfz ("rr2.wav", 60, 110, 2, true) }));
    EXPECT_EQ (count (full, "<group>"), 1);
    EXPECT_EQ (samplesIn (full), juce::StringArray ({ "rr1.wav", "rr2.wav", "rr3.wav" }));
    EXPECT_TRUE (full.contains ("sample=rr1.wav\nlokey=0 hikey=127 pitch_keycenter=60\nseq_length=3 seq_position=1\n"));
    EXPECT_TRUE (full.contains ("sample=rr2.wav\nlokey=0 hikey=127 pitch_keycenter=60\nseq_length=3 seq_position=2\n"));
    EXPECT_TRUE (full.contains ("sample=rr3.wav\nlokey=0 hikey=127 pitch_keycenter=60\nseq_length=3 seq_position=3\n"));

    // A missing position repeats the pitch's first region.
    const auto gap = writeSfzMapping (regions ({ sfz ("rr1.wav", 60, 110, 1, true), sfz ("rr3.wav", 60, 110, 3, true) }));
    // Two takes, yet seq_length is 3: the length comes from the highest rrIndex. Position 2 has no
    // take of its own and is filled with rr1.wav, so the cycle has no silent step.
    EXPECT_EQ (samplesIn (gap), juce::StringArray ({ "rr1.wav", "rr1.wav", "rr3.wav" }));
    EXPECT_TRUE (gap.contains ("sample=rr1.wav\nlokey=0 hikey=127 pitch_keycenter=60\nseq_length=3 seq_position=2\n"));

    // Without rrUsed the takes of one key and layer still play in turn: none of them is lost.
    const auto unused = writeSfzMapping (regions ({ sfz ("x2.wav", 60, 110, 2), sfz ("x1.wav", 60, 110, 1), sfz ("x3.wav", 60, 110, 3) }));
    // The order still comes from rrIndex, although the flag is off.
    EXPECT_EQ (samplesIn (unused), juce::StringArray ({ "x1.wav", "x2.wav", "x3.wav" }));
    EXPECT_TRUE (unused.contains ("sample=x3.wav\nlokey=0 hikey=127 pitch_keycenter=60\nseq_length=3 seq_position=3\n"));

    // Layers with different numbers of takes: each layer cycles through its own, the soft layer too.
    const auto uneven = writeSfzMapping (regions ({ sfz ("loud1.wav", 60, 100, 1, true), sfz ("loud2.wav", 60, 100, 2, true),
                                                    sfz ("soft1.wav", 60, 40, 0, true), sfz ("soft2.wav", 60, 40, 0, true) }));
    const auto softGroup = uneven.fromFirstOccurrenceOf ("<group>", false, false).upToFirstOccurrenceOf ("<group>", false, false);
    EXPECT_TRUE (softGroup.startsWith ("\nlovel=1 hivel=63\n")) << uneven;
    // Both soft takes have rrIndex 0, so their positions cannot come from it; they are numbered 1
    // and 2 in the order they were handed over.
    EXPECT_EQ (samplesIn (softGroup), juce::StringArray ({ "soft1.wav", "soft2.wav" }));
    EXPECT_TRUE (softGroup.contains ("sample=soft2.wav\nlokey=0 hikey=127 pitch_keycenter=60\nseq_length=2 seq_position=2\n"));
}

// Pitch, velocity and rrIndex are all equal here, so only a sort that keeps the order of equal
// items gives this result. An unstable sort could number the takes differently.
TEST (SfzExport, EqualRegionsKeepTheirExportOrder)
{
    const auto text = writeSfzMapping (regions ({ sfz ("first.wav", 60), sfz ("second.wav", 60), sfz ("third.wav", 60) }));
    EXPECT_EQ (samplesIn (text), juce::StringArray ({ "first.wav", "second.wav", "third.wav" }));
    EXPECT_TRUE (text.contains ("sample=second.wav\nlokey=0 hikey=127 pitch_keycenter=60\nseq_length=3 seq_position=2\n"));
}

TEST (SfzExport, LoopAndTranspositionLines)
{
    const auto text = writeSfzMapping (regions ({ looped (sfz ("neg.wav", 40), -5, 0),
                                                  with (sfz ("down.wav", 60), "sfzTranspose", -12),
                                                  with (with (sfz ("both.wav", 80), "sfzTranspose", 3), "sfzTune", -25) }));
    // Loop points out of range are corrected: the start of -5 becomes 0, and the end is raised to
    // one frame past the start, so the printed loop is never empty or reversed.
    EXPECT_TRUE (text.contains ("sample=neg.wav\nlokey=0 hikey=50 pitch_keycenter=40\nloop_start=0 loop_end=1\n\n"));
    // The transposition gets its own line and leaves pitch_keycenter at 60. The fragment runs on
    // without a gap, so it also shows that a tune of zero is left out.
    EXPECT_TRUE (text.contains ("pitch_keycenter=60\ntranspose=-12\nloop_mode=one_shot\n\n"));
    EXPECT_TRUE (text.contains ("pitch_keycenter=80\ntranspose=3\ntune=-25\nloop_mode=one_shot\n\n"));
    EXPECT_FALSE (text.contains ("tune=0"));
    // One looping record is enough to make the group loop; the two that do not loop have to
    // override it with their own loop_mode line.
    EXPECT_TRUE (text.startsWith ("<group>\nloop_mode=loop_continuous\n"));
}

TEST (SfzExport, MissingKeysAndNonObjects)
{
    juce::Array<juce::var> list;
    list.add (juce::var (5));
    list.add (juce::var ("text"));
    list.add (region ({ { "sample", "bare.wav" }, { "pitch", 62 } }));
    const auto text = writeSfzMapping (list);
    EXPECT_EQ (samplesIn (text), juce::StringArray ({ "bare.wav" }));
    // The full keyboard range shows that the two skipped entries take no part in the key split
    // either.
    EXPECT_TRUE (text.contains ("lokey=0 hikey=127 pitch_keycenter=62\n"));
    // A record without loopEnabled and without loop points counts as a one-shot.
    EXPECT_TRUE (text.contains ("loop_mode=one_shot\n"));

    // Pitch and velocity outside 0..127 are clamped.
    const auto clamped = writeSfzMapping (regions ({ sfz ("high.wav", 200), sfz ("low.wav", -4) }));
    // -4 is raised to 0 here and 200 is lowered to 127 below, so both samples stay playable on
    // valid MIDI keys.
    EXPECT_TRUE (clamped.contains ("pitch_keycenter=0\n"));
    EXPECT_TRUE (clamped.contains ("pitch_keycenter=127\n"));
}
