/*
 * Runs small .elmulti texts through the mapping parser and checks the name, the slots and the
 * error text that come back. The helpers write each text into a temporary folder first, because
 * the parser takes a path rather than a string. The expectations describe a reader that goes line
 * by line and carries state: pitch comes from the key zone, velocity and strategy from the
 * velocity layer, and a slot picks up whatever holds when it is reached. The order of headers and
 * keys in a test text is therefore part of what is tested. Two tests call the string and integer
 * readers directly, without a file.
 */
#include "model/ElmultiMapping.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

using corvanta::test::TempFolder;

namespace
{
// Every line end in the text is written as a plain line feed, so a test about other line ends has
// to write its file itself.
juce::File writeMapping (const TempFolder& temp, const juce::String& name, const juce::String& text)
{
    auto f = temp.file (name);
    f.replaceWithText (text, false, false, "\n");
    return f;
}

// Each call writes to the same file name, so a second call in one test replaces the first mapping.
// The name also matters to the results: it appears in error texts. The error is handed out after
// success as well as after failure, and is dropped when the caller passes no pointer.
std::optional<ElmultiMapping> parseText (const TempFolder& temp, const juce::String& text,
                                         juce::String* errorOut = nullptr)
{
    juce::String error;
    auto f = writeMapping (temp, "Test Kit.elmulti", text);
    auto result = parseElmultiMapping (f.getFullPathName(), error);
    if (errorOut != nullptr)
        *errorOut = error;
    return result;
}

// Each call brings its own slot header, so joined results form separate slots. Lines in extra land
// inside that slot and need their own line feed at the end, or the next header would run into
// them.
juce::String slotLines (const juce::String& sample, const juce::String& extra = {})
{
    return "[[key-zones.velocity-layers.sample-slots]]\nsample = '" + sample + "'\n" + extra;
}
} // namespace

// Space is trimmed outside the quotes and again inside them, so ' spaced ' becomes spaced. Quotes
// that do not match stay, while a lone quote leaves nothing. A backslash is no escape: only the
// outer pair goes and the backslash stays in the value.
TEST (ElmultiMapping, StringValuesLoseOnePairOfMatchingQuotes)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        { "  'My Kit'  ", "My Kit" },
        { "\"My Kit\"", "My Kit" },
        { "' spaced '", "spaced" },
        { "'mixed\"", "'mixed\"" },
        { "'", "" },
        { "''", "" },
        { "\"", "" },
        { "plain", "plain" },
        { "'a\\'b'", "a\\'b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseElmultiString (c.in), juce::String (c.out)) << c.in;
}

// Reading stops at the first character that does not fit, so 12abc gives 12. A sign with no digits
// after it counts as 0, not as missing; a text that starts with neither sign nor digit, such as C3
// or a quoted number, gives no value at all.
TEST (ElmultiMapping, IntegersReadTheLeadingSignedRun)
{
    EXPECT_EQ (parseElmultiInteger ("48000"), std::optional<int64_t> (48000));
    EXPECT_EQ (parseElmultiInteger ("  -100 "), std::optional<int64_t> (-100));
    EXPECT_EQ (parseElmultiInteger ("+7 frames"), std::optional<int64_t> (7));
    EXPECT_EQ (parseElmultiInteger ("12abc"), std::optional<int64_t> (12));
    EXPECT_EQ (parseElmultiInteger ("-"), std::optional<int64_t> (0));
    EXPECT_EQ (parseElmultiInteger ("+-5"), std::optional<int64_t> (0));
    // Larger than 32 bits can hold, so this fails if the value passes through an int on its way.
    EXPECT_EQ (parseElmultiInteger ("5000000000"), std::optional<int64_t> (5000000000LL));
    // A number too long for 64 bits stops at the largest value instead of wrapping round to a
    // negative one.
    EXPECT_EQ (parseElmultiInteger ("99999999999999999999999"),
               std::optional<int64_t> (std::numeric_limits<int64_t>::max()));
    EXPECT_FALSE (parseElmultiInteger ("").has_value());
    EXPECT_FALSE (parseElmultiInteger ("'48'").has_value());
    EXPECT_FALSE (parseElmultiInteger ("C3").has_value());
}

TEST (ElmultiMapping, ReadsZoneLayerAndSlotOfATypicalMapping)
{
    TempFolder temp;
    auto m = parseText (temp, "version = 1\n"
                              "name = 'My Kit'\n"
                              "[[key-zones]]\n"
                              "pitch = 48\n"
                              "[[key-zones.velocity-layers]]\n"
                              "velocity = 0.5\n"
                              "strategy = 'RandomNoRepeat'\n"
                              "[[key-zones.velocity-layers.sample-slots]]\n"
                              "sample = 'kit.wav'\n"
                              "trim-start = 0\n"
                              "trim-end = 48000\n");
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->name, "My Kit");
    ASSERT_EQ (m->slots.size(), 1u);
    const auto& s = m->slots[0];
    EXPECT_EQ (s.sample, "kit.wav");
    EXPECT_EQ (s.pitch, 48);
    EXPECT_EQ (s.trimStart, 0);
    EXPECT_EQ (s.trimEnd, std::optional<int64_t> (48000));
    // Velocity is a fraction of 127 in the file: 0.5 * 127 = 63.5, which rounds up to 64.
    EXPECT_EQ (s.velocity, std::optional<int> (64));
    // The strategy is kept as a number: 2 for RandomNoRepeat, 1 for Forward and 0 when the layer
    // names none.
    EXPECT_EQ (s.strategy, 2);
    EXPECT_EQ (s.roundRobinIndex, std::optional<int> (1)); // random-no-repeat numbers even one slot
}

// A slot header by itself does not make a slot; without a sample key nothing is stored, and a
// mapping that ends with no slots is an error. The text gives the file name with its extension,
// but not the folder.
TEST (ElmultiMapping, CommentsAndHeadersAloneHaveNoSlots)
{
    TempFolder temp;
    juce::String error;
    auto m = parseText (temp, "# a comment\n[[key-zones]]\n[[key-zones.velocity-layers]]\n"
                              "[[key-zones.velocity-layers.sample-slots]]\n", &error);
    EXPECT_FALSE (m.has_value());
    EXPECT_EQ (error, "No sample slots found in Test Kit.elmulti");
}

TEST (ElmultiMapping, MissingFolderAndEmptyFilesFailWithTheirTexts)
{
    TempFolder temp;
    juce::String error;

    // With an empty path the message simply ends after the colon and the space.
    EXPECT_FALSE (parseElmultiMapping ({}, error).has_value());
    EXPECT_EQ (error, "ELMULTI file not found: ");

    const auto missing = temp.file ("none.elmulti").getFullPathName();
    EXPECT_FALSE (parseElmultiMapping (missing, error).has_value());
    EXPECT_EQ (error, "ELMULTI file not found: " + missing);

    // The folder does exist, but only a regular file counts as found.
    EXPECT_FALSE (parseElmultiMapping (temp.folder.getFullPathName(), error).has_value());
    EXPECT_EQ (error, "ELMULTI file not found: " + temp.folder.getFullPathName());

    // Spaces, tabs and line ends alone count as empty, which is a different error from having no
    // slots. This message carries the bare file name, while the not found messages carry the full
    // path.
    auto blank = writeMapping (temp, "Blank.elmulti", "  \n\r\n\t\n");
    EXPECT_FALSE (parseElmultiMapping (blank.getFullPathName(), error).has_value());
    EXPECT_EQ (error, "ELMULTI file is empty: Blank.elmulti");
}

// The device exists but has no end, so reading it whole would never finish. It has to be turned
// away before any read, with the same message as a missing file.
TEST (ElmultiMapping, DevicesAreNotReadAsMappings)
{
    juce::String error;
    EXPECT_FALSE (parseElmultiMapping ("/dev/zero", error).has_value());
    EXPECT_EQ (error, "ELMULTI file not found: /dev/zero");
}

TEST (ElmultiMapping, ErrorIsUntouchedOnSuccess)
{
    TempFolder temp;
    // Starts with a text so that a parser which clears the error on success would be noticed.
    // Callers must go by the returned optional, not by whether the error is empty.
    juce::String error = "previous";
    auto f = writeMapping (temp, "a.elmulti", slotLines ("a.wav"));
    EXPECT_TRUE (parseElmultiMapping (f.getFullPathName(), error).has_value());
    EXPECT_EQ (error, "previous");
}

// Two slots of one sample in one layer are numbered 1 and 2 under RandomNoRepeat or with no
// strategy, and get no number under Forward. With no strategy a single slot stays unnumbered too,
// so there the number depends on how many slots share the group.
TEST (ElmultiMapping, RoundRobinNumberingFollowsTheLayerStrategy)
{
    TempFolder temp;
    const juce::String twoSlots = slotLines ("pool.wav", "trim-start = 0\ntrim-end = 100\n")
                                  + slotLines ("pool.wav", "trim-start = 100\ntrim-end = 200\n");
    // Ends inside the layer block, so a strategy line added directly after it still belongs to the
    // layer. It has to come before the first slot header.
    const juce::String layer = "[[key-zones]]\npitch = 60\n[[key-zones.velocity-layers]]\nvelocity = 1.0\n";

    auto random = parseText (temp, layer + "strategy = 'RandomNoRepeat'\n" + twoSlots);
    ASSERT_TRUE (random.has_value());
    ASSERT_EQ (random->slots.size(), 2u);
    EXPECT_EQ (random->slots[0].roundRobinIndex, std::optional<int> (1));
    EXPECT_EQ (random->slots[1].roundRobinIndex, std::optional<int> (2));

    auto forward = parseText (temp, layer + "strategy = 'Forward'\n" + twoSlots);
    ASSERT_TRUE (forward.has_value());
    EXPECT_EQ (forward->slots[0].strategy, 1);
    EXPECT_FALSE (forward->slots[0].roundRobinIndex.has_value());
    EXPECT_FALSE (forward->slots[1].roundRobinIndex.has_value());

    auto none = parseText (temp, layer + twoSlots);
    ASSERT_TRUE (none.has_value());
    EXPECT_EQ (none->slots[0].roundRobinIndex, std::optional<int> (1));
    EXPECT_EQ (none->slots[1].roundRobinIndex, std::optional<int> (2));

    auto single = parseText (temp, layer + slotLines ("pool.wav"));
    ASSERT_TRUE (single.has_value());
    EXPECT_FALSE (single->slots[0].roundRobinIndex.has_value());
}

// Both slots use a.wav at pitch 60 and differ only in their layer. If they were grouped by sample
// and pitch alone, they would be numbered 1 and 2 like the pool slots in the test above.
TEST (ElmultiMapping, SameSampleInDifferentLayersFormsSeparateGroups)
{
    TempFolder temp;
    auto m = parseText (temp, "[[key-zones]]\npitch = 60\n"
                              "[[key-zones.velocity-layers]]\nvelocity = 0.5\n" + slotLines ("a.wav")
                              + "[[key-zones.velocity-layers]]\nvelocity = 1.0\n" + slotLines ("a.wav"));
    ASSERT_TRUE (m.has_value());
    ASSERT_EQ (m->slots.size(), 2u);
    EXPECT_EQ (m->slots[0].velocity, std::optional<int> (64));
    EXPECT_EQ (m->slots[1].velocity, std::optional<int> (127));
    EXPECT_FALSE (m->slots[0].roundRobinIndex.has_value());
    EXPECT_FALSE (m->slots[1].roundRobinIndex.has_value());
}

// Velocity is scaled by 127 and rounded: 0.25 gives 31.75 and so 32, 0.004 gives 0.508 and so 1.
// Anything above 1 ends at 127. Zero, negative values and text without a leading number leave the
// velocity unset. An exponent too large to represent still counts as a big number and gives 127,
// whereas the word inf is not read as a number; an exponent too small ends at zero and so gives
// none.
TEST (ElmultiMapping, VelocityPitchAndTrimValuesAreClampedOrIgnored)
{
    struct Case { const char* layerVelocity; std::optional<int> expected; };
    const Case velocities[] = {
        { "0", std::nullopt }, { "2", 127 }, { "0.004", 1 }, { "0.5", 64 }, { "1.0", 127 },
        { "-0.5", std::nullopt }, { "'0.5'", 64 }, { "abc", std::nullopt }, { "1e300", 127 },
        { ".5", 64 }, { "0.25 of full", 32 }, { "inf", std::nullopt }, { "nan", std::nullopt },
        { "1e777777777777777777", 127 }, { "5e-777777777777777777", std::nullopt }, { "+0.5", 64 },
    };
    TempFolder temp;
    for (const auto& c : velocities)
    {
        auto m = parseText (temp, "[[key-zones.velocity-layers]]\nvelocity = " + juce::String (c.layerVelocity)
                                      + "\n" + slotLines ("a.wav"));
        ASSERT_TRUE (m.has_value()) << c.layerVelocity;
        EXPECT_EQ (m->slots[0].velocity, c.expected) << c.layerVelocity;
    }

    // The first pitch stands before any zone header and still reaches the first slot, where 200 is
    // cut to 127. The second zone goes the other way, from -5 to 0.
    auto pitches = parseText (temp, "pitch = 200\n" + slotLines ("high.wav")
                                        + "[[key-zones]]\npitch = -5\n" + slotLines ("low.wav")
                                        + "[[key-zones]]\npitch = 'C3'\n" + slotLines ("kept.wav"));
    ASSERT_TRUE (pitches.has_value());
    ASSERT_EQ (pitches->slots.size(), 3u);
    EXPECT_EQ (pitches->slots[0].pitch, 127);
    EXPECT_EQ (pitches->slots[1].pitch, 0);
    EXPECT_EQ (pitches->slots[2].pitch, 0); // the quoted pitch is ignored

    // A trim end of 0 is a stored value, not the same as a missing one, so the optional must be
    // filled here.
    auto trims = parseText (temp, slotLines ("a.wav", "trim-start = -100\ntrim-end = 0\n"));
    ASSERT_TRUE (trims.has_value());
    EXPECT_EQ (trims->slots[0].trimStart, 0);
    EXPECT_EQ (trims->slots[0].trimEnd, std::optional<int64_t> (0));
}

// Strategy names ignore case like the keys do, so forward in small letters gives 1. Text values
// such as the mapping name keep the case they were written in.
TEST (ElmultiMapping, KeysAndHeadersMatchInAnyCase)
{
    TempFolder temp;
    auto m = parseText (temp, "NAME = \"Upper\"\n[[KEY-ZONES]]\nPitch = 50\n"
                              "[[KEY-ZONES.VELOCITY-LAYERS]]\nVelocity = 0.5\nSTRATEGY = \"forward\"\n"
                              "[[Key-Zones.Velocity-Layers.Sample-Slots]]\nSample = \"x.wav\"\nTRIM-START = 10\n");
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->name, "Upper");
    ASSERT_EQ (m->slots.size(), 1u);
    EXPECT_EQ (m->slots[0].sample, "x.wav");
    EXPECT_EQ (m->slots[0].pitch, 50);
    EXPECT_EQ (m->slots[0].velocity, std::optional<int> (64));
    EXPECT_EQ (m->slots[0].strategy, 1);
    EXPECT_EQ (m->slots[0].trimStart, 10);
}

// The block a key stands in decides whether it counts. The early sample line starts no slot, and
// the velocity of 1.0 inside the slot does not replace the 0.5 of its layer; otherwise the result
// would be 127 instead of 64.
TEST (ElmultiMapping, LayerKeysInsideSlotsAndSlotKeysOutsideAreIgnored)
{
    TempFolder temp;
    auto m = parseText (temp, "sample = 'outside.wav'\n"
                              "[[key-zones.velocity-layers]]\nvelocity = 0.5\n"
                              "[[key-zones.velocity-layers.sample-slots]]\nsample = 'in.wav'\n"
                              "velocity = 1.0\nstrategy = 'Forward'\n");
    ASSERT_TRUE (m.has_value());
    ASSERT_EQ (m->slots.size(), 1u);
    EXPECT_EQ (m->slots[0].sample, "in.wav");
    EXPECT_EQ (m->slots[0].velocity, std::optional<int> (64));
    EXPECT_EQ (m->slots[0].strategy, 0);
}

// A slot header does not clear what an unfinished slot has collected. The trim start of 500 waits
// until a sample name arrives, so b.wav gets it and only one slot comes out.
TEST (ElmultiMapping, SlotWithoutSampleCarriesItsValuesIntoTheNextSlot)
{
    TempFolder temp;
    auto m = parseText (temp, "[[key-zones.velocity-layers.sample-slots]]\ntrim-start = 500\n"
                              "[[key-zones.velocity-layers.sample-slots]]\nsample = 'b.wav'\n");
    ASSERT_TRUE (m.has_value());
    ASSERT_EQ (m->slots.size(), 1u);
    EXPECT_EQ (m->slots[0].sample, "b.wav");
    EXPECT_EQ (m->slots[0].trimStart, 500);
}

// The first slot has velocity 64 and strategy 1. The zone header then drops the strategy only, and
// the next layer header drops the velocity as well, so the third slot has none.
TEST (ElmultiMapping, LayerHeaderResetsVelocityAndStrategyButZoneHeaderKeepsVelocity)
{
    TempFolder temp;
    auto m = parseText (temp, "[[key-zones.velocity-layers]]\nvelocity = 0.5\nstrategy = 'Forward'\n"
                              + slotLines ("a.wav")
                              + "[[key-zones]]\npitch = 62\n" + slotLines ("b.wav")
                              + "[[key-zones.velocity-layers]]\n" + slotLines ("c.wav"));
    ASSERT_TRUE (m.has_value());
    ASSERT_EQ (m->slots.size(), 3u);
    EXPECT_EQ (m->slots[0].strategy, 1);
    EXPECT_EQ (m->slots[1].velocity, std::optional<int> (64)); // zone header keeps the velocity
    EXPECT_EQ (m->slots[1].strategy, 0);                       // but clears the strategy
    EXPECT_FALSE (m->slots[2].velocity.has_value());
}

TEST (ElmultiMapping, LinesSplitAtEveryLineEndAndKeysNeedAName)
{
    TempFolder temp;
    auto f = temp.file ("crlf.elmulti");
    // The null line end keeps the text as written, with CRLF and lone CR mixed. If a lone CR did
    // not end a line, the slot header and its sample key would not be seen. The line that begins
    // with an equals sign has no key and must not disturb the name read before it.
    f.replaceWithText ("name = 'A'\r\n= 'stray'\r[[key-zones.velocity-layers.sample-slots]]\rsample = 'x.wav'\r\n", false, false, nullptr);
    juce::String error;
    auto m = parseElmultiMapping (f.getFullPathName(), error);
    ASSERT_TRUE (m.has_value()) << error;
    EXPECT_EQ (m->name, "A");
    ASSERT_EQ (m->slots.size(), 1u);
    EXPECT_EQ (m->slots[0].sample, "x.wav");
}

// The quoted blanks are trimmed to nothing, which counts as having no name. The file name then
// stands in, without its extension.
TEST (ElmultiMapping, MappingWithoutNameIsNamedAfterItsFile)
{
    TempFolder temp;
    auto f = writeMapping (temp, "Kit One.elmulti", "name = '  '\n" + slotLines ("a.wav"));
    juce::String error;
    auto m = parseElmultiMapping (f.getFullPathName(), error);
    ASSERT_TRUE (m.has_value());
    EXPECT_EQ (m->name, "Kit One");
}

// The extension is compared in any case, and the contents do not matter: a single x is enough
// here. A folder fails even with the right extension, and so does an empty path.
TEST (ElmultiMapping, FileCheckWantsAnExistingElmultiFile)
{
    TempFolder temp;
    auto good = writeMapping (temp, "Kit.ELMULTI", "x");
    auto other = writeMapping (temp, "Kit.txt", "x");
    auto folder = temp.file ("Folder.elmulti");
    folder.createDirectory();

    EXPECT_TRUE (isElmultiFile (good.getFullPathName()));
    EXPECT_FALSE (isElmultiFile (other.getFullPathName()));
    EXPECT_FALSE (isElmultiFile (folder.getFullPathName()));
    EXPECT_FALSE (isElmultiFile (temp.file ("missing.elmulti").getFullPathName()));
    EXPECT_FALSE (isElmultiFile ({}));
}
