#include "IndependentReader.h"
#include "model/NoteNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

// Families of sample names built at random (fixed seed) from the words sample libraries use, read
// by the program and by an independent reader written from the grammar alone (tools/name_tokens.py):
// both must find the same note, velocity, round robin, dynamics mark, grouping stem and suffixes.

namespace
{

const char* const words[] = {
    "Piano", "Pad", "Strings", "Keys", "Fx", "Lead", "Bass", "Cello", "Choir", "Harp", "Organ", "Soft", "x",
    "C3", "c#4", "Db2", "Bb", "E2X", "A440", "G9", "Cb4", "B#3", "F#-1", "G8", "C10", "a0",
    "60", "0", "127", "01", "007", "128", "-3", "+0", "12abc",
    "v1", "v2", "V4", "v5", "V12", "v24", "v25", "v32", "v33", "v64", "v100", "v127", "v128", "v0", "v1000", "Bassv100", "3v20",
    "vel", "VEL", "vel90", "Vel-64", "velocity",
    "rr", "rr1", "RR2", "rr0", "rr12", "rr999", "rr1000", "xrr2", "rr2x", "Rr3",
    "p", "pp", "mp", "mf", "f", "ff", "fff",
    "consolidated", "Consolidated", "left", "R",
};
const char* const separators[] = { "_", " ", "-", ".", "__", "  ", "", " - ", "_ " };

const char* const instruments[] = { "Piano", "Strings", "Keys", "Fx", "Pad", "Grand Piano", "Choir Aah" };
const char* const notes[] = { "C3", "c#4", "Db2", "60", "G8", "A-1", "Bb" };
const char* const layerSeparators[] = { "_", " ", "-", "." };

/** Names as libraries write them: an instrument, a note, then velocity, layer, dynamics and take
    tokens in some order, so that the layer and version vetoes are reached often. */
juce::String libraryName (std::mt19937& random)
{
    const auto pick = [&random] (int n) { return (int) std::uniform_int_distribution<int> (0, n - 1) (random); };
    const auto sep = [&] { return juce::String (layerSeparators[pick ((int) std::size (layerSeparators))]); };
    juce::String name = instruments[pick ((int) std::size (instruments))];
    if (pick (4) != 0)
        name << sep() << notes[pick ((int) std::size (notes))];
    juce::StringArray tail;
    if (pick (3) != 0)
        tail.add ((pick (2) == 0 ? "v" : "V") + juce::String (1 + pick (pick (2) == 0 ? 5 : 40)));
    if (pick (3) == 0)
        tail.add (juce::StringArray { "p", "mf", "f", "pp", "ff" }[pick (5)]);
    if (pick (2) == 0)
        tail.add ((pick (2) == 0 ? "rr" : "RR ") + juce::String (pick (5)));
    if (pick (2) == 0)
        std::shuffle (tail.begin(), tail.end(), random);
    for (const auto& t : tail)
        name << sep() << t;
    if (pick (4) == 0)
        name << ".wav";
    return name;
}

juce::String randomName (std::mt19937& random)
{
    const auto pick = [&random] (int n) { return (int) std::uniform_int_distribution<int> (0, n - 1) (random); };
    if (pick (2) == 0)
        return libraryName (random);
    juce::String name;
    const int count = 1 + pick (5);
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            name << separators[pick ((int) std::size (separators))];
        name << words[pick ((int) std::size (words))];
        if (pick (6) == 0) // a number glued to a word, or blanks between rr and its digits
            name << (pick (2) == 0 ? juce::String (pick (130)) : juce::String ("  ") + juce::String (pick (20)));
    }
    if (pick (5) == 0)
        name << ".wav";
    if (pick (8) == 0)
        name = " " + name + "  ";
    return name;
}

juce::String text (const std::optional<int>& v) { return v ? juce::String (*v) : juce::String ("-"); }
juce::String text (const std::optional<juce::String>& v) { return v ? *v : juce::String ("-"); }
juce::String text (bool v) { return v ? "1" : "0"; }
} // namespace

TEST (NameTokenFamilies, AnIndependentReaderFindsTheSameTokens)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";

    std::mt19937 random (20261218);
    juce::StringArray rows;
    for (int i = 0; i < 4000; ++i)
    {
        const auto name = randomName (random);
        const auto trimmed = name.trim();
        juce::StringArray fields {
            name,
            text (parseNoteFromName (name, true)),
            text (parseNoteFromName (name, false)),
            text (parseRoundRobinIndexFromName (name)),
            removeLastRoundRobinToken (trimmed),
            text (parseLayerBeforeRoundRobin (name)),
            text (hasWordVersionSuffix (trimmed)),
            text (hasNoteLayerSuffix (trimmed)),
            text (findVelocityByPatterns (trimmed)),
            text (parseVelocityFromName (name)),
            text (parseDynamicsLayerFromName (name)),
            nameStemForGrouping (name),
            stripConsolidatedSuffix (name),
        };
        rows.add (fields.joinIntoString ("\t"));
    }

    const auto verdict = corvanta::test::askIndependentReader ("name_tokens.py", rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}
