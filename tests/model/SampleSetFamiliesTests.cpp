#include "IndependentReader.h"
#include "model/AudioFileLoading.h"
#include "model/RootNoteCheck.h"
#include "model/SampleGrouping.h"
#include "model/StereoPairing.h"

#include <gtest/gtest.h>

// Sets of files written at random (fixed seeds) by independent writers under tests/model/tools:
// mono and stereo files named by the left/right suffix patterns, and instruments whose names and
// folders imply velocity layers and round robins. The program loads them as an import does and
// pairs or groups them; the same scripts judge the result from the rules alone.

using namespace corvanta::test;

namespace
{
juce::File tool (const char* script) { return juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/model/tools").getChildFile (script); }

/** Writes `count` sets into folder/0, folder/1, ... with the script's writer (set i seeded seed + i). */
bool runMaker (const char* script, const juce::File& folder, int seed, int count, juce::String& output)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { findProgram ("python3"), tool (script).getFullPathName(), "make",
                                             folder.getFullPathName(), juce::String (seed), juce::String (count) }))
        return false;
    output = process.readAllProcessOutput();
    return process.waitForProcessToFinish (120000) && process.getExitCode() == 0;
}

/** Loads the files the manifest lists, in its order, as the import does. */
std::vector<SampleModel> loadListed (const juce::File& folder)
{
    const auto formats = createSampleFormatManager();
    std::vector<SampleModel> samples;
    for (const auto& line : juce::StringArray::fromLines (folder.getChildFile ("manifest.txt").loadFileAsString().trimEnd()))
    {
        juce::String error;
        auto sample = loadAudioFileIntoSample (*formats, folder.getChildFile (line), &error);
        EXPECT_TRUE (sample.has_value()) << error;
        if (sample)
            samples.push_back (std::move (*sample));
    }
    return samples;
}

juce::String loopText (const SampleModel& s)
{
    return s.hasExistingLoop ? juce::String (s.loopStart) + "," + juce::String (s.loopEnd) : juce::String ("-");
}

} // namespace

TEST (SampleSetFamilies, MonoFilesPairAsTheIndependentJudgePairsThem)
{
    if (findProgram ("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    constexpr int sets = 30;
    TempFolder temp;
    juce::String output;
    ASSERT_TRUE (runMaker ("stereo_pairs.py", temp.folder, 11, sets, output)) << output;

    juce::StringArray rows;
    int pairs = 0;
    for (int set = 0; set < sets; ++set)
    {
        const auto folder = temp.folder.getChildFile (juce::String (set));
        auto samples = loadListed (folder);
        const int merged = mergeMonoLeftRightPairs (samples, 0, false);
        pairs += merged;

        const auto dumps = folder.getChildFile ("dumps");
        ASSERT_TRUE (dumps.createDirectory());
        rows.add ("#pairs\t" + folder.getFullPathName() + "\t" + juce::String (merged));
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto& s = samples[i];
            const auto dump = dumps.getChildFile (juce::String ((int) i) + ".f32");
            dumpPlanarFloats (s.audio, dump);
            rows.add (juce::StringArray { s.sourceFile.getFileName(), "name=" + s.fileName, "len=" + juce::String (s.length),
                                          "ch=" + juce::String (s.numberOfChannels), "loop=" + loopText (s),
                                          "dump=" + dump.getFullPathName() }
                          .joinIntoString ("\t"));
        }
    }
    EXPECT_GT (pairs, sets); // the sets are built so that most of them hold pairs
    const auto verdict = askIndependentReader ("stereo_pairs.py", rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}

TEST (SampleSetFamilies, InstrumentsGroupAndWarnAsTheIndependentJudgeDecides)
{
    if (findProgram ("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    constexpr int sets = 120;
    TempFolder temp;
    juce::String output;
    ASSERT_TRUE (runMaker ("sample_groups.py", temp.folder, 1, sets, output)) << output;

    const auto flag = [] (bool b) { return juce::String (b ? "1" : "0"); };
    juce::StringArray rows;
    int roundRobinSets = 0, layerSets = 0, warnings = 0;
    for (int set = 0; set < sets; ++set)
    {
        const auto folder = temp.folder.getChildFile (juce::String (set));
        // As an import does: the files, the velocity of each name, then the list normalised.
        auto samples = loadListed (folder);
        for (auto& s : samples)
            applyVelocityFromName (s);
        normalizeSampleGrouping (samples);

        const bool roundRobins = hasRoundRobinGroups (samples);
        const bool layers = hasVelocityLayerGroups (samples);
        const bool warn = rootNotesConflictWithNames (samples);
        roundRobinSets += roundRobins ? 1 : 0;
        layerSets += layers ? 1 : 0;
        warnings += warn ? 1 : 0;
        rows.add (juce::StringArray { "#groups", folder.getFullPathName(), flag (roundRobins), flag (layers), flag (warn) }
                      .joinIntoString ("\t"));
        for (const auto& s : samples)
            rows.add (juce::StringArray { s.sourceFile.getRelativePathFrom (folder), "root=" + juce::String (s.rootNote),
                                          "rr=" + juce::String (s.importRoundRobinIndex), "vel=" + juce::String (s.autosampleVelocity),
                                          "vl=" + flag (s.autosampleUsedVelocityLayers), "rrl=" + flag (s.importUsedRoundRobinLayers),
                                          "dyn=" + s.importDynamicsLayer, "export=" + s.exportName }
                          .joinIntoString ("\t"));
    }
    // The family reaches every answer: round robins, layers and the root-note warning.
    EXPECT_GT (roundRobinSets, 0);
    EXPECT_GT (layerSets, 0);
    EXPECT_GT (warnings, 0);
    EXPECT_LT (warnings, sets);
    const auto verdict = askIndependentReader ("sample_groups.py", rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}
