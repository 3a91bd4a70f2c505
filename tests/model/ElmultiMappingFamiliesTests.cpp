/*
 * Writes 600 generated mappings, parses each with parseElmultiMapping and collects what it found,
 * or its error, as a line of JSON. The script is then called once with all the lines and reads the
 * files itself by the paths in them, so the temporary folder has to last until it has answered. A
 * mapping the parser refuses is still compared, by its error text. The text generator draws all
 * its choices from one random sequence, so adding or moving a draw changes the mappings that
 * follow.
 */
#include "IndependentReader.h"
#include "model/ElmultiMapping.h"

#include <gtest/gtest.h>

#include <random>

// Random mapping files (fixed seed) built from the lines such files hold, well-formed and not, read
// by the program's parser and by an independent reader written from the format's rules alone
// (tools/elmulti_mapping.py): both must give the same name, slots, velocities, strategies and
// round robins, or the same error.

namespace
{
// Mixes the three known tables, in differing case and with a trailing comment, with an unrelated
// table and a single-bracket header.
const char* const headers[] = {
    "[[key-zones]]", "[[key-zones.velocity-layers]]", "[[key-zones.velocity-layers.sample-slots]]",
    "[[KEY-ZONES.VELOCITY-LAYERS]]", "[[Key-Zones.Velocity-Layers.Sample-Slots]] # slot", "[[other-table]]",
    "[key-zones]",
};
const char* const keyLines[] = {
    "name = 'My Kit'", "name = \"Pads\"", "Name='  '", "name = ''", "version = 2", "key-center = 60",
    "pitch = 48", "pitch = 60", "Pitch = 200", "pitch = -5", "pitch = 'C3'", "pitch = +62", "pitch =",
    "velocity = 0.5", "velocity = 1.0", "velocity = 0", "velocity = 2", "velocity = 0.004", "velocity = '0.25'",
    "velocity = -1", "velocity = abc", "Velocity = .75e0",
    "strategy = 'RandomNoRepeat'", "strategy = 'Forward'", "strategy = \"Random No Repeat\"", "strategy = 'Other'",
    "sample = 'a.wav'", "sample = 'a.wav'", "sample = 'b.wav'", "Sample = \"sub/c.wav\"", "sample = ''",
    "sample = '  '", "trim-start = 0", "trim-start = 48000", "trim-start = -100", "trim-start = +-5",
    "trim-end = 0", "trim-end = 96000", "trim-end = 'x'", "loop-mode = 'Forward'", "loop-start = 100",
    "loop-end = 900", "# a comment", "", "   ", "= stray", "no equals sign", "  sample = 'd.wav'  ",
};
const char* const lineEnds[] = { "\n", "\r\n", "\r" };

// Entries that appear twice here and in the lists below are drawn twice as often: 'a.wav' comes up
// in two of six draws.
const char* const samples[] = { "'a.wav'", "'a.wav'", "'b.wav'", "\"sub/c.wav\"", "''", "'A.WAV'" };
const char* const pitches[] = { "48", "60", "60", "200", "-5", "'C3'", "+62" };
const char* const velocities[] = { "0.5", "1.0", "0", "2", "0.004", "'0.25'", "-1", "abc", ".75e0", "0.5" };
const char* const strategies[] = { "'RandomNoRepeat'", "'Forward'", "\"Random No Repeat\"", "'Other'" };
const char* const trims[] = { "0", "48000", "96000", "-100", "+-5", "'x'", "1" };

/** A mapping laid out as zones of layers of slots, each line kept or dropped at random, with stray
    lines of every kind in between and one line-end convention (sometimes mixed). */
juce::String randomMapping (std::mt19937& random)
{
    // Gives 0 to n - 1, so pick (6) == 0 holds about once in six. The standard leaves the
    // distribution's algorithm open, so the same seed may give other mappings with another
    // standard library.
    const auto pick = [&random] (int n) { return (int) std::uniform_int_distribution<int> (0, n - 1) (random); };
    const auto any = [&] (const auto& list) { return juce::String (list[pick ((int) std::size (list))]); };
    const auto end = any (lineEnds);
    juce::String text;
    // About one line in five is followed by a stray key line, which may set a key again or land in
    // a table where it does not belong.
    const auto line = [&] (const juce::String& l) {
        text << l << (pick (12) == 0 ? any (lineEnds) : end);
        if (pick (5) == 0)
            text << any (keyLines) << end;
    };
    if (pick (2) == 0)
        line (any (keyLines));
    if (pick (3) == 0)
        line ("name = " + any (samples));
    for (int zone = 1 + pick (3); zone > 0; --zone)
    {
        // The swapped header may be of any kind, so the keys after it can fall under the wrong
        // table or before any zone.
        line (pick (6) == 0 ? any (headers) : "[[key-zones]]");
        if (pick (5) != 0)
            line ("pitch = " + any (pitches));
        for (int layer = 1 + pick (3); layer > 0; --layer)
        {
            line (pick (6) == 0 ? any (headers) : "[[key-zones.velocity-layers]]");
            if (pick (4) != 0)
                line ("velocity = " + any (velocities));
            if (pick (2) == 0)
                line ("strategy = " + any (strategies));
            for (int slot = 1 + pick (3); slot > 0; --slot)
            {
                line (pick (8) == 0 ? any (headers) : "[[key-zones.velocity-layers.sample-slots]]");
                if (pick (6) != 0)
                    line ("sample = " + any (samples));
                if (pick (2) == 0)
                    line ("trim-start = " + any (trims));
                if (pick (3) == 0)
                    line ("trim-end = " + any (trims));
            }
        }
    }
    // About one mapping in thirty is nothing but white space, to cover input without any table.
    return pick (30) == 0 ? juce::String (" \n\t ") : text;
}

// A missing value becomes a void var, written as null in JSON, so the comparison can tell an
// absent trim-end from one of 0.
juce::var optionalVar (const std::optional<int64_t>& v) { return v ? juce::var ((juce::int64) *v) : juce::var(); }
juce::var optionalVar (const std::optional<int>& v) { return v ? juce::var (*v) : juce::var(); }
} // namespace

TEST (ElmultiMappingFamilies, AnIndependentReaderReadsTheSameMappings)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";

    corvanta::test::TempFolder temp;
    std::mt19937 random (20261218);
    juce::StringArray answers;
    for (int i = 0; i < 600; ++i)
    {
        const auto file = temp.file ("Kit " + juce::String (i) + ".elmulti");
        // The null line ending makes JUCE write the text as it is; its default would turn the
        // mixed line ends into CRLF and hide those cases.
        ASSERT_TRUE (file.replaceWithText (randomMapping (random), false, false, nullptr));

        auto* answer = new juce::DynamicObject();
        // The var owns the object through its reference count, so the raw pointer is valid as long
        // as this holder lives.
        const juce::var holder (answer);
        answer->setProperty ("file", file.getFullPathName());
        juce::String error;
        if (const auto mapping = parseElmultiMapping (file.getFullPathName(), error))
        {
            answer->setProperty ("name", mapping->name);
            juce::Array<juce::var> slots;
            // Slots travel as plain arrays, so the script must expect these seven values in this
            // order.
            for (const auto& s : mapping->slots)
                slots.add (juce::Array<juce::var> { s.sample, s.pitch, (juce::int64) s.trimStart, optionalVar (s.trimEnd),
                                                    optionalVar (s.velocity), s.strategy, optionalVar (s.roundRobinIndex) });
            answer->setProperty ("slots", slots);
        }
        else
        {
            answer->setProperty ("error", error);
        }
        // The second argument puts the whole answer on one line.
        answers.add (juce::JSON::toString (holder, true));
    }

    const auto verdict = corvanta::test::askIndependentReader ("elmulti_mapping.py", answers, 30);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}
