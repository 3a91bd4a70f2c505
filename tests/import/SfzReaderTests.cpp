// The SFZ reader on mappings written as text in the test: scopes, headers, opcodes, comments,
// #include expansion and its limits, value conversions, and the text this program's own SFZ
// export writes.

#include "import/SfzReader.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

namespace
{
// Mapping text goes to a temporary folder and is parsed from disk, so most tests drive the reader
// the way a real import would, while the value parsers and the include expander are also called
// directly. parseText returns the regions and leaves a failure message in the caller's string. It
// overwrites the file of the same name, so one folder can serve a whole table of cases. The
// default name test.sfz reappears in the expected messages. Tests of includes write the included
// files first, because the paths are resolved against the folder of the including file.
std::vector<SfzRegion> parseText (const TempFolder& temp, const juce::String& text, juce::String& error,
                                  const juce::String& name = "test.sfz")
{
    const auto file = temp.file (name);
    // replaceWithText does not create folders, so a name with a subfolder in it needs that folder
    // made beforehand.
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
    return parseSfzFile (file, error);
}

// Reduces regions to their sample names in file order, so a single comparison catches a missing,
// extra or misplaced region.
juce::StringArray samplesOf (const std::vector<SfzRegion>& regions)
{
    juce::StringArray names;
    for (const auto& r : regions)
        names.add (r.sample);
    return names;
}

/** A chain include0.sfz -> include1.sfz -> ... where file `levels` holds one region. */
void writeIncludeChain (const TempFolder& temp, int levels)
{
    // With levels = 12, include0 to include11 hold one include line each and include12 holds the
    // region, so reaching it takes exactly 12 nested includes.
    for (int i = 0; i < levels; ++i)
        temp.file ("include" + juce::String (i) + ".sfz").replaceWithText ("#include \"include" + juce::String (i + 1) + ".sfz\"\n");
    temp.file ("include" + juce::String (levels) + ".sfz").replaceWithText ("<region> sample=deep.wav\n");
}
} // namespace

// The cases pin which regions survive and in what order; opcode values are checked by the later
// tests.
TEST (SfzReader, MappingsReadIntoRegionsTable)
{
    struct Case
    {
        const char* what;
        const char* text;
        // Sample names expected in file order; a region that must be dropped is simply absent.
        std::vector<const char*> samples;
    };
    // Two cases turn on what is read first. In the open header, "<region sample=b.wav" never
    // closes, so no second region starts and its sample replaces a.wav in the first. In the
    // commented header, the semicolon removes "> sample=a.wav" before headers are matched, which
    // leaves b.wav alone.
    const Case cases[] = {
        { "two groups of two regions", "<group> lovel=1\n<region> sample=a.wav\n<region> sample=b.wav\n<group>\n<region> sample=c.wav\n<region> sample=d.wav\n", { "a.wav", "b.wav", "c.wav", "d.wav" } },
        { "two regions on one line", "<region> sample=a.wav <region> sample=b.wav", { "a.wav", "b.wav" } },
        { "semicolon comment", "<region> sample=a.wav ; comment\n", { "a.wav" } },
        { "slash comment", "<region> sample=a.wav // comment\n", { "a.wav" } },
        { "values hold spaces", "<region> sample=My Piano C4.wav lokey=60\n", { "My Piano C4.wav" } },
        { "a region without sample is skipped", "<region> lokey=60\n<region> sample=b.wav\n", { "b.wav" } },
        { "a sample written with spaces around = is not read", "<region> sample = a.wav\n<region> sample=b.wav", { "b.wav" } },
        { "a region inherits the global sample", "<global> sample=g.wav\n<region> lokey=1\n", { "g.wav" } },
        { "a header left open reads the rest as opcodes", "<region> sample=a.wav <region sample=b.wav", { "b.wav" } },
        { "comments inside a header", "<region ; > sample=a.wav\n<region> sample=b.wav", { "b.wav" } },
        { "a region stays open over an unknown header", "<region> sample=a.wav <curve> lokey=3\n", { "a.wav" } },
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        const auto regions = parseText (temp, c.text, error);
        juce::StringArray expected;
        for (const auto* s : c.samples)
            expected.add (s);
        EXPECT_EQ (samplesOf (regions), expected) << error;
    }
}

// A single region carries good, out-of-range and unreadable values together, so one bad opcode is
// also shown not to disturb its neighbours.
TEST (SfzReader, OpcodeValuesConvertAndClampTable)
{
    TempFolder temp;
    juce::String error;
    const auto regions = parseText (temp,
                                    "<region> sample=a.wav lokey=c3 hikey=c4 key=-5 pitch_keycenter=200 sw_last=0 sw_lokey=x\n"
                                    "transpose=200 tune=-3000 loop_start=-10 loop_end=99999999999 lovel=-4 hivel=300\n"
                                    "seq_position=2 seq_length=3 loop_mode= Loop_Continuous sw_down='c#4' sw_up=\"61\"\n",
                                    error);
    // An ASSERT, because regions[0] below would read past the end of an empty result.
    ASSERT_EQ (regions.size(), 1u) << error;
    const auto& r = regions[0];
    // Note names count c4 as 60: 12 * (octave + 1) plus the semitone, so c3 gives 12 * 4 = 48 and
    // c#4 gives 60 + 1 = 61.
    EXPECT_EQ (r.lokey, 48);
    EXPECT_EQ (r.hikey, 60);
    // Notes outside 0-127 move to the nearer limit instead of being dropped: -5 becomes 0, and 200
    // becomes 127 below.
    EXPECT_EQ (r.key, 0);
    EXPECT_EQ (r.pitchKeycenter, 127);
    // Key 0 is a real note, so it has to stay distinct from an opcode that was not given.
    EXPECT_EQ (r.swLast, 0);
    // Text that is no note leaves the field unset; falling back to 0 would invent a keyswitch on
    // the lowest key.
    EXPECT_FALSE (r.swLokey.has_value());
    EXPECT_FALSE (r.swHikey.has_value());
    // A pair of single or double quotes around a value is taken off before conversion.
    EXPECT_EQ (r.swDown, 61);
    EXPECT_EQ (r.swUp, 61);
    EXPECT_EQ (r.transpose, 127);
    // Tuning has its own limit of 2400 cents either way, so -3000 stops at -2400.
    EXPECT_EQ (r.tune, -2400);
    EXPECT_EQ (r.loopStart, 0);
    // Larger than a 32-bit integer can hold, so loop positions must stay 64-bit from parsing to
    // the region.
    EXPECT_EQ (r.loopEnd, 99999999999ll);
    EXPECT_EQ (r.lovel, 0);
    EXPECT_EQ (r.hivel, 127);
    EXPECT_EQ (r.seqPosition, 2);
    EXPECT_EQ (r.seqLength, 3);
    // The space after the equals sign is trimmed and the case folded, so code comparing modes
    // needs just the lower-case spelling.
    EXPECT_EQ (r.loopMode, "loop_continuous");
}

TEST (SfzReader, ValueParsersTable)
{
    struct NoteCase
    {
        const char* text;
        // nullopt means the text is not a note at all, which differs from a note clamped to 0.
        std::optional<int> note;
    };
    // Digits are read up to the first other character, so "60abc" gives 60. Numbers too long for
    // any integer type still clamp to 127 or 0 by their sign rather than wrapping round to some
    // note in between.
    const NoteCase notes[] = {
        { "c3", 48 }, { "c4", 60 }, { "C#4", 61 }, { "-5", 0 }, { "200", 127 }, { "0", 0 }, { "x", std::nullopt },
        { "", std::nullopt }, { " \"64\" ", 64 }, { "+0", 0 }, { "60abc", 60 }, { "99999999999999999999999", 127 },
        { "-99999999999999999999999", 0 },
    };
    for (const auto& c : notes)
        EXPECT_EQ (parseSfzNoteValue (c.text), c.note) << c.text;

    EXPECT_EQ (parseSfzInt ("12"), 12);
    EXPECT_EQ (parseSfzInt ("-0"), 0);
    EXPECT_EQ (parseSfzInt ("abc"), std::nullopt);
    // Plain integers are limited to one million either way, so 5000000 comes back as 1000000.
    EXPECT_EQ (parseSfzInt ("5000000"), 1000000);
    EXPECT_EQ (parseSfzInt ("-99999999999999999999999"), -1000000);
    // Quotes with nothing between them leave no digits, and that is no value rather than 0.
    EXPECT_EQ (parseSfzInt ("''"), std::nullopt);

    EXPECT_EQ (parseSfzInt64 ("48199"), 48199);
    EXPECT_EQ (parseSfzInt64 ("0"), 0);
    // Positions cannot be negative: -10 becomes 0 instead of being refused.
    EXPECT_EQ (parseSfzInt64 ("-10"), 0);
    // Stricter than the note parser, which reads the same text as 0.
    EXPECT_EQ (parseSfzInt64 ("+0"), std::nullopt);
    EXPECT_EQ (parseSfzInt64 ("none"), std::nullopt);

    // Outer spaces and the matching quotes go first; then backslashes turn into slashes and a run
    // of them shrinks to one, so the doubled backslash after Samples leaves a single slash.
    EXPECT_EQ (normalizeMappedPath ("  \"Samples\\\\Piano\\C4.wav\" "), "Samples/Piano/C4.wav");
    EXPECT_EQ (normalizeMappedPath ("a//b///c"), "a/b/c");
    EXPECT_EQ (normalizeMappedPath ("'x.wav'"), "x.wav");
    // Quotes are removed as a matching pair; a double quote closed by a single one stays in the
    // path.
    EXPECT_EQ (normalizeMappedPath ("\"x.wav'"), "\"x.wav'");

    // Whichever comment mark comes first cuts the line, and the space before it is kept for later
    // trimming.
    EXPECT_EQ (stripSfzComments ("sample=a.wav ; x // y"), "sample=a.wav ");
    EXPECT_EQ (stripSfzComments ("sample=a.wav // x ; y"), "sample=a.wav ");
    // Block comments are not recognised and pass through unchanged.
    EXPECT_EQ (stripSfzComments ("/* block */ a"), "/* block */ a");
}

// A new group header must clear what the previous group set while the global opcodes live on;
// otherwise the second region would inherit the keyswitch and velocity floor of the first.
TEST (SfzReader, GroupOpcodesStayInTheirGroup)
{
    TempFolder temp;
    juce::String error;
    const auto regions = parseText (temp,
                                    "<global> tune=5\n"
                                    "<group> sw_last=36 lovel=10 pitch_keycenter=c4 loop_mode=one_shot sw_label=Staccato\n"
                                    "<region> sample=a.wav\n"
                                    "<group> hivel=90\n"
                                    "<region> sample=b.wav\n",
                                    error);
    ASSERT_EQ (regions.size(), 2u) << error;
    EXPECT_EQ (regions[0].swLast, 36);
    EXPECT_EQ (regions[0].lovel, 10);
    EXPECT_EQ (regions[0].pitchKeycenter, 60);
    EXPECT_EQ (regions[0].loopMode, "one_shot");
    EXPECT_EQ (regions[0].label, "Staccato");
    EXPECT_EQ (regions[0].tune, 5);

    EXPECT_FALSE (regions[1].swLast.has_value());
    EXPECT_FALSE (regions[1].lovel.has_value());
    EXPECT_FALSE (regions[1].pitchKeycenter.has_value());
    EXPECT_TRUE (regions[1].loopMode.isEmpty());
    EXPECT_TRUE (regions[1].label.isEmpty());
    EXPECT_EQ (regions[1].hivel, 90);
    // The global tune reaches both groups, which shows that the group change clears one scope and
    // not the outer one.
    EXPECT_EQ (regions[1].tune, 5);
}

TEST (SfzReader, LabelsAndDefaultPathsFollowTheirScopes)
{
    TempFolder temp;
    juce::String error;
    // The paths mix doubled, single and trailing backslashes. tune=7 stands under the control
    // header and lovel=3 before any header, so neither may reach a region.
    const auto regions = parseText (temp,
                                    "lovel=3 default_path=ignored\n"
                                    "<control> default_path=Samples\\\\Strings\\ tune=7\n"
                                    "<global>\n"
                                    "<group> group_label=Legato\n"
                                    "<region> sample=a.wav sw_label=\n"
                                    "<region> sample=b.wav\n"
                                    "<group> default_path=Other/\n"
                                    "<region> sample=c.wav default_path=Own\\\n",
                                    error);
    ASSERT_EQ (regions.size(), 3u) << error;
    // An empty sw_label still counts as given: it hides the group's Legato, which the next region
    // does inherit.
    EXPECT_EQ (regions[0].label, "");
    EXPECT_EQ (regions[1].label, "Legato");
    // Unlike the opcodes beside it, the control path outlives the global header.
    EXPECT_EQ (regions[0].defaultPath, "Samples/Strings/");
    EXPECT_EQ (regions[1].defaultPath, "Samples/Strings/");
    // The innermost path wins: the region's Own/ replaces the group's Other/, and the two are not
    // joined.
    EXPECT_EQ (regions[2].defaultPath, "Own/");
    for (const auto& r : regions)
    {
        EXPECT_FALSE (r.lovel.has_value()); // given before <global>: forgotten
        EXPECT_FALSE (r.tune.has_value());
    }
}

// Here the opcodes stand on lines of their own, with blank lines between blocks, and a region
// collects them until the next header.
TEST (SfzReader, OwnExportTextReadsBackItsLoopEnd)
{
    TempFolder temp;
    juce::String error;
    const auto regions = parseText (temp,
                                    "<group>\nloop_mode=loop_continuous\nampeg_attack=0.001\nampeg_decay=0\nampeg_sustain=100\n"
                                    "ampeg_release=0.2\n\n<region>\nsample=Piano C3.wav\nlokey=0 hikey=61 pitch_keycenter=60\n"
                                    "loop_start=1200 loop_end=48199\n\n<region>\nsample=Piano D3.wav\nlokey=62 hikey=127 pitch_keycenter=62\n\n",
                                    error);
    ASSERT_EQ (regions.size(), 2u) << error;
    EXPECT_EQ (regions[0].sample, "Piano C3.wav");
    EXPECT_EQ (regions[0].lokey, 0);
    EXPECT_EQ (regions[0].hikey, 61);
    EXPECT_EQ (regions[0].pitchKeycenter, 60);
    EXPECT_EQ (regions[0].loopStart, 1200);
    EXPECT_EQ (regions[0].loopEnd, 48199); // inclusive on disk; the import's exclusive end is 48200
    EXPECT_EQ (regions[0].loopMode, "loop_continuous");
    EXPECT_EQ (regions[1].sample, "Piano D3.wav");
    EXPECT_EQ (regions[1].lokey, 62);
    // The loop points belong to the first region and must not leak into the second, although both
    // take loop_mode from the group.
    EXPECT_FALSE (regions[1].loopStart.has_value());
    EXPECT_FALSE (regions[1].loopEnd.has_value());
    EXPECT_EQ (regions[1].loopMode, "loop_continuous");
}

TEST (SfzReader, IncludesExpandInPlace)
{
    TempFolder temp;
    temp.file ("sub").createDirectory();
    temp.file ("sub/mapping.sfz").replaceWithText ("<region> sample=inner.wav\n");
    juce::String error;
    // The directive is matched in any case, may be indented, accepts a backslash path and may be
    // followed by a comment.
    const auto regions = parseText (temp, "<region> sample=first.wav\n  #INCLUDE \"sub\\mapping.sfz\" ; the rest\n<region> sample=last.wav\n", error);
    EXPECT_EQ (samplesOf (regions), juce::StringArray ({ "first.wav", "inner.wav", "last.wav" })) << error;

    // x.sfz is never written: the text is passed in, and the file serves to locate the include.
    // Both \r\n and a lone \r come out as \n, and the newline ending the included file does not
    // add a blank line.
    const auto expanded = expandSfzIncludes (temp.file ("x.sfz"), "a\r\n#include 'sub/mapping.sfz'\rb", error, 0);
    EXPECT_EQ (expanded, "a\n<region> sample=inner.wav\nb");
    EXPECT_TRUE (error.isEmpty());
}

TEST (SfzReader, IncludeNestingEndsAtTwelveLevels)
{
    {
        TempFolder temp;
        // Twelve nested includes are the deepest chain accepted; the block below adds one more and
        // must fail.
        writeIncludeChain (temp, 12);
        juce::String error;
        const auto regions = parseSfzFile (temp.file ("include0.sfz"), error);
        EXPECT_EQ (samplesOf (regions), juce::StringArray ({ "deep.wav" })) << error;
    }
    {
        TempFolder temp;
        writeIncludeChain (temp, 13);
        juce::String error;
        EXPECT_TRUE (parseSfzFile (temp.file ("include0.sfz"), error).empty());
        EXPECT_EQ (error, "SFZ #include nesting too deep (max 12).");
    }
    {
        TempFolder temp;
        juce::String error;
        // A file that includes itself is stopped by the same depth limit. The region before the
        // include is discarded too, since a failed expansion returns nothing.
        EXPECT_TRUE (parseText (temp, "<region> sample=a.wav\n#include \"self.sfz\"\n", error, "self.sfz").empty());
        EXPECT_EQ (error, "SFZ #include nesting too deep (max 12).");
    }
}

// Each of the levels f0 to f11 includes the next one eight times, which would give 8^12, about 69
// billion, copies of f12. The depth is exactly the permitted 12, so the nesting limit cannot stop
// it and the size cap has to, while expansion is still running.
TEST (SfzReader, FannedOutIncludesEndAtTheSizeCap)
{
    TempFolder temp;
    juce::String leaf;
    for (int i = 0; i < 40; ++i)
        leaf << "<region> sample=leaf" << i << ".wav lokey=60 hikey=60 pitch_keycenter=60\n";
    temp.file ("f12.sfz").replaceWithText (leaf);
    for (int level = 11; level >= 0; --level)
    {
        juce::String text;
        for (int k = 0; k < 8; ++k)
            text << "#include \"f" << (level + 1) << ".sfz\"\n";
        temp.file ("f" + juce::String (level) + ".sfz").replaceWithText (text);
    }
    juce::String error;
    EXPECT_TRUE (parseSfzFile (temp.file ("f0.sfz"), error).empty());
    EXPECT_EQ (error, "SFZ file too large after #include expansion: f0.sfz");

    // Files holding nothing but includes cost their include lines, so an empty tree ends too.
    temp.file ("f12.sfz").replaceWithText ("");
    EXPECT_TRUE (parseSfzFile (temp.file ("f0.sfz"), error).empty());
    EXPECT_EQ (error, "SFZ file too large after #include expansion: f0.sfz");
}

TEST (SfzReader, FailuresCarryTheirMessages)
{
    TempFolder temp;
    juce::String error;

    EXPECT_TRUE (parseSfzFile (temp.file ("missing.sfz"), error).empty());
    EXPECT_EQ (error, "SFZ file not found: " + temp.file ("missing.sfz").getFullPathName());
    // A folder exists on disk but is no mapping file, so it gets the same message as a missing
    // path.
    EXPECT_TRUE (parseSfzFile (temp.folder, error).empty());
    EXPECT_EQ (error, "SFZ file not found: " + temp.folder.getFullPathName());
    EXPECT_TRUE (parseSfzFile ({}, error).empty());
    EXPECT_TRUE (error.startsWith ("SFZ file not found: "));

    EXPECT_TRUE (parseText (temp, " \n\t\n", error).empty());
    EXPECT_EQ (error, "SFZ file is empty: test.sfz");

    // The top file has text and passes the first emptiness check; it turns blank once the include
    // is replaced, hence the separate message.
    temp.file ("blank.sfz").replaceWithText ("  \n");
    EXPECT_TRUE (parseText (temp, "#include \"blank.sfz\"\n", error).empty());
    EXPECT_EQ (error, "SFZ file is empty after #include expansion: test.sfz");

    EXPECT_TRUE (parseText (temp, "<region> sample=a.wav\n#include \"sub\\missing.sfz\"\n", error).empty());
    // The message shows the path with forward slashes and names the file holding the include line.
    EXPECT_EQ (error, "SFZ #include not found: sub/missing.sfz (from test.sfz)");

    temp.file ("folder.sfz").createDirectory();
    EXPECT_TRUE (parseText (temp, "#include \"folder.sfz\"\n", error).empty());
    EXPECT_EQ (error, "SFZ #include not found: folder.sfz (from test.sfz)");

    // The region is there but has no sample, so it is dropped and the result counts as having no
    // entries.
    EXPECT_TRUE (parseText (temp, "<group> lovel=1\n<region> lokey=2\n", error).empty());
    EXPECT_EQ (error, "No <region> entries found in test.sfz");

    // An #include line without a path stays a plain line.
    EXPECT_EQ (samplesOf (parseText (temp, "#include \"\"\n<region> sample=a.wav\n", error)), juce::StringArray ({ "a.wav" }));
}
