// The preset base name of an imported set, the sample order and the restored focus.

#include "import/PresetNaming.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

namespace
{
// Pins the naming, sorting and focus rules with small tables of names and expected results. The
// helpers build bare samples in memory that carry only a file name and a root note, where -1
// stands for no usable note; only the folder test touches the disk. The functions under test then
// work on those lists directly.
SampleModel sampleNamed (const juce::String& fileName, int rootNote = -1)
{
    SampleModel s;
    s.fileName = fileName;
    s.rootNote = rootNote;
    return s;
}

std::vector<SampleModel> samplesNamed (std::initializer_list<const char*> names)
{
    std::vector<SampleModel> samples;
    for (const auto* n : names)
        samples.push_back (sampleNamed (n));
    return samples;
}

juce::String fileNameKey (const SampleModel& s)
{
    return "fn|" + s.fileName;
}
} // namespace

TEST (PresetNaming, StemsTable)
{
    // Suffixes come off one after another: "Cello_Sus_V127_C3_01" loses the number, the note and
    // the velocity. A name that is nothing but a token or a number keeps it, so "ff" and "808"
    // stay, while "808_01" loses its tail.
    const std::pair<const char*, const char*> cases[] = {
        { "Cello_Sus_V127_C3_01", "Cello_Sus" },
        { "Cello_Sus_v80", "Cello_Sus" },
        { "Cello Sus VEL 64", "Cello Sus" },
        { "pp_Flute_A4", "Flute" },
        { "ff", "ff" },
        { "808_01", "808" },
        { "808", "808" },
        { "Pad_F#-1", "Pad" },
        { "Keys Bb2 rr3", "Keys" },
        { "Strings_C3-consolidated", "Strings" },
        { "Choir_", "Choir" },
        { "  ", "" },
        { "_01", "01" },
        { "mf_01", "01" },
    };
    for (const auto& [name, stem] : cases)
        EXPECT_EQ (stripLayerSuffixFromName (name), juce::String (stem)) << name;

    // Beyond the pattern engine's input limit no expression runs: the name stays whole.
    const auto huge = juce::String::repeatedString ("a", 5000) + "_C3";
    EXPECT_EQ (stripLayerSuffixFromName (huge), huge);

    EXPECT_TRUE (isDynamicsToken (" MF "));
    EXPECT_TRUE (isDynamicsToken ("p"));
    EXPECT_FALSE (isDynamicsToken ("fff"));
}

TEST (PresetNaming, BaseNameIsTheCommonStem)
{
    EXPECT_EQ (derivePresetBaseName (samplesNamed ({ "Pad_C3.wav", "Pad_D3.wav", "Pad_E3.wav" })), "Pad");
    // With nothing in common the first sample's stem is used.
    EXPECT_EQ (derivePresetBaseName (samplesNamed ({ "Alpha_C3.wav", "Beta_C3.wav" })), "Alpha");
    // The comparison ignores case, and the result takes the spelling of the first sample.
    EXPECT_EQ (derivePresetBaseName (samplesNamed ({ "Piano_Soft_C3.wav", "PIANO_Hard_C3.wav" })), "Piano");
    EXPECT_EQ (derivePresetBaseName (samplesNamed ({ "pp_Flute_A4.aif", "ff_Flute_A4.aif" })), "Flute");
    // The stems share only the letter "A", which is too short to serve as a name, so the first
    // stem wins again.
    EXPECT_EQ (derivePresetBaseName (samplesNamed ({ "Ab_C3.wav", "Ac_C3.wav" })), "Ab");
    EXPECT_EQ (derivePresetBaseName ({}), "preset");
    EXPECT_EQ (derivePresetBaseName (samplesNamed ({ "", "" })), "preset");
}

TEST (PresetNaming, WithoutStemsTheFolderNames)
{
    TempFolder temp;
    const auto folder = temp.file ("Grand Piano");
    folder.createDirectory();
    const auto file = folder.getChildFile ("x");
    file.replaceWithText ("x");

    auto samples = samplesNamed ({ "", "" });
    // This folder is not created, so the name has to come from the second sample, whose file
    // exists.
    samples[0].sourceFile = temp.file ("gone/missing.wav");
    samples[1].sourceFile = file;
    EXPECT_EQ (derivePresetBaseName (samples), "Grand Piano");
}

TEST (PresetNaming, SamplesSortByRootNoteThenNaturalName)
{
    std::vector<SampleModel> samples { sampleNamed ("a", 60), sampleNamed ("b", -1), sampleNamed ("c", 48),
                                       sampleNamed ("Pad 10", 50), sampleNamed ("pad 2", 50), sampleNamed ("d", 200),
                                       sampleNamed ("e", -1) };
    sortSamplesByRootNoteThenName (samples);
    juce::StringArray order;
    for (const auto& s : samples)
        order.add (s.fileName);
    // Roots run 48, 50, 50, 60; "pad 2" precedes "Pad 10" because digits compare as numbers and
    // case is ignored. Roots -1 and 200 both count as missing and go last, by name alone.
    EXPECT_EQ (order, juce::StringArray ({ "c", "pad 2", "Pad 10", "a", "b", "d", "e" }));
}

TEST (PresetNaming, FocusIsRestoredByIdentityKey)
{
    const auto samples = samplesNamed ({ "a", "b", "c" });
    EXPECT_EQ (restoreSelectedSampleIndex (samples, "fn|b", 0, fileNameKey), 1);
    // An unknown key with index 7, outside the three samples, falls back to the first.
    EXPECT_EQ (restoreSelectedSampleIndex (samples, "fn|zzz", 7, fileNameKey), 0);
    EXPECT_EQ (restoreSelectedSampleIndex (samples, "", -1, fileNameKey), 0);
    EXPECT_EQ (restoreSelectedSampleIndex (samples, "", 2, fileNameKey), 2);
    // With no samples there is nothing to select, and the given index comes back unchanged.
    EXPECT_EQ (restoreSelectedSampleIndex ({}, "fn|a", 5, fileNameKey), 5);
}
