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

bool runMaker (const char* script, const juce::File& folder, int seed, juce::String& output)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { findProgram ("python3"), tool (script).getFullPathName(), "make",
                                             folder.getFullPathName(), juce::String (seed) }))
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
    for (const int seed : { 11, 22, 33, 44, 55, 66 })
    {
        SCOPED_TRACE (seed);
        TempFolder temp;
        juce::String output;
        ASSERT_TRUE (runMaker ("stereo_pairs.py", temp.folder, seed, output)) << output;

        auto samples = loadListed (temp.folder);
        const int merged = mergeMonoLeftRightPairs (samples, 0, false);

        const auto dumps = temp.file ("dumps");
        ASSERT_TRUE (dumps.createDirectory());
        juce::StringArray rows { "#pairs\t" + temp.folder.getFullPathName() + "\t" + juce::String (merged) };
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
        const auto verdict = askIndependentReader ("stereo_pairs.py", rows);
        EXPECT_TRUE (verdict.agreed) << verdict.report;
    }
}
