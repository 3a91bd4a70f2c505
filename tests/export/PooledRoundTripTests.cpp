// A pooled Tonverk+ archive dropped back on the program and exported again, three times over. Each
// archive is cut into its slices by an outside reader (tools/pool_slices.py, zipfile and tomllib):
// every note must come back with exactly the frames it had, not a frame more or less.

#include "export/ExportSettings.h"
#include "export/ZipExport.h"
#include "model/AudioFileLoading.h"
#include "model/ElmultiImport.h"
#include "ExportReadBackSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvanta::test;

namespace
{
struct PoolSource
{
    const char* name;
    int root;
    float level;
    int frames;
    int loopStart;              // -1: a one-shot
    int loopEnd;                // exclusive
    int fadeFrames;             // 0: loud up to its last frame; else the last frames fall to silence
};

// Notes loud to their very last frame (sustained, looped or not), two velocity layers of one
// note, a quiet bell and a pluck that fades out inside its own audio.
const PoolSource poolSources[] = {
    { "Organ C3.wav", 60, 0.6f, 24000, 6000, 18000, 0 },
    { "Organ E3.wav", 64, 0.5f, 20000, -1, -1, 0 },
    { "Pad A3 v40.wav", 69, 0.2f, 30000, 9000, 21000, 0 },
    { "Pad A3 v100.wav", 69, 0.8f, 30000, 9000, 21000, 0 },
    { "Bell C4.wav", 72, 0.05f, 9000, -1, -1, 0 },
    { "Pluck D4.wav", 74, 0.7f, 16000, -1, -1, 6000 },
};

juce::AudioBuffer<float> poolSourceAudio (const PoolSource& p)
{
    juce::AudioBuffer<float> audio (2, p.frames);
    const double hz = 440.0 * std::pow (2.0, (p.root - 69) / 12.0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < p.frames; ++i)
        {
            const int fromEnd = p.frames - i;
            const float gain = p.fadeFrames > 0 && fromEnd <= p.fadeFrames
                                   ? std::max (0.0f, (float) (fromEnd - p.fadeFrames / 2) / (float) (p.fadeFrames / 2))
                                   : 1.0f;
            audio.setSample (ch, i, gain * p.level * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / 48000.0 + 0.3 * ch));
        }
    return audio;
}

/** The outside reader's slices of a pooled archive, compared with those of a reference archive
    when one is given, and the PCM of the given source files. */
juce::var readPoolSlices (const juce::File& zip, const juce::File& reference = {}, const juce::StringArray& sources = {})
{
    const auto script = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/export/tools/pool_slices.py");
    juce::StringArray arguments { script.getFullPathName(), zip.getFullPathName() };
    if (reference != juce::File())
        arguments.addArray ({ "--against", reference.getFullPathName() });
    arguments.addArray (sources);
    const auto result = runTool ("python3", arguments, true);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    return juce::JSON::parse (result.output);
}

// The writer scales to 24 bit by 8388607 and the decoder reads back by 8388608, so a sample beyond
// half scale comes back one step smaller from each trip through a file; below it nothing changes.
constexpr int halfScale24 = 1 << 22;
} // namespace

TEST (PooledRoundTrip, EveryNoteComesBackFrameForFrameAfterThreeRoundTrips)
{
    if (findTool ("unzip").isEmpty() || findTool ("python3").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    TempFolder temp;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<SampleModel> samples;
    juce::StringArray sourcePaths;
    for (const auto& p : poolSources)
    {
        const auto file = temp.folder.getChildFile ("sources").getChildFile (p.name);
        file.getParentDirectory().createDirectory();
        const auto bytes = writeWavWithSmplChunk (poolSourceAudio (p), 48000, 24, std::max (0, p.loopStart), std::max (0, p.loopEnd),
                                                  p.root, p.loopStart >= 0);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        juce::String error;
        auto sample = loadAudioFileIntoSample (formats, file, &error);
        ASSERT_TRUE (sample.has_value()) << error;
        samples.push_back (std::move (*sample));
        sourcePaths.add (file.getFullPathName());
    }

    ZipExportSettings settings;
    settings.targetId = exportTargetTonverkPlus;
    settings.formatId = 2; // 48 kHz / 24 bit, as the sources
    settings.presetBaseName = "Pool Keys";

    // The first export: every note is a slice of its source's length, with its loop, and a note
    // below half scale is its source's PCM exactly.
    const auto first = temp.file ("round0.zip");
    auto outcome = runZipExport (first, samples, settings);
    ASSERT_TRUE (outcome.zipWritten) << outcome.status;
    const auto original = readPoolSlices (first, {}, sourcePaths);
    auto* originalSlots = original["slots"].getDynamicObject();
    ASSERT_NE (originalSlots, nullptr);
    ASSERT_EQ (originalSlots->getProperties().size(), (int) std::size (poolSources)) << juce::JSON::toString (original, true);
    const char* keys[] = { "60/0", "64/0", "69/0", "69/1", "72/0", "74/0" }; // poolSources' notes and layers
    for (size_t i = 0; i < std::size (poolSources); ++i)
    {
        const auto& p = poolSources[i];
        const auto slot = original["slots"][keys[i]];
        const auto source = original["sources"][(int) i];
        SCOPED_TRACE (p.name);
        EXPECT_EQ ((int) slot["frames"], p.frames);
        if ((int) slot["peak"] < halfScale24)
            EXPECT_EQ (slot["sha1"].toString(), source["sha1"].toString());
        const auto loop = p.loopStart >= 0 ? "[" + juce::String (p.loopStart) + ", " + juce::String (p.loopEnd - 1) + "]" : juce::String ("null");
        EXPECT_EQ (juce::JSON::toString (slot["loop"], true), loop);
    }

    auto previous = first;
    for (int round = 1; round <= 3; ++round)
    {
        SCOPED_TRACE ("round trip " + juce::String (round));
        const auto unpacked = temp.file ("unpacked" + juce::String (round));
        ASSERT_TRUE (unpackArchive (previous, unpacked));
        const auto mappings = unpacked.findChildFiles (juce::File::findFiles, true, "*.elmulti");
        ASSERT_EQ (mappings.size(), 1);

        juce::String error;
        auto imported = importElmultiFile (mappings[0], {}, error);
        ASSERT_TRUE (imported.has_value()) << error;
        EXPECT_TRUE (imported->sliceImport);
        std::vector<SampleModel> again;
        finishImportLikeTheWindow (again, std::move (imported->samples), "tonverk_cv", imported->presetName);
        ASSERT_EQ (again.size(), std::size (poolSources));

        const auto zip = temp.file ("round" + juce::String (round) + ".zip");
        outcome = runZipExport (zip, again, settings);
        ASSERT_TRUE (outcome.zipWritten) << outcome.status;
        const auto read = readPoolSlices (zip, first);
        auto* slots = read["slots"].getDynamicObject();
        ASSERT_NE (slots, nullptr);
        ASSERT_EQ (slots->getProperties().size(), originalSlots->getProperties().size()) << juce::JSON::toString (read, true);
        for (const auto* key : keys)
        {
            const auto now = read["slots"][key];
            const auto was = original["slots"][key];
            SCOPED_TRACE (key);
            ASSERT_TRUE (now.isObject()) << juce::JSON::toString (read, true);
            EXPECT_EQ ((int) now["frames"], (int) was["frames"]);
            EXPECT_EQ (juce::JSON::toString (now["loop"], true), juce::JSON::toString (was["loop"], true));
            ASSERT_FALSE (now["maxDiff"].isVoid() || now["maxDiff"].isUndefined()) << juce::JSON::toString (now, true);
            if ((int) was["peak"] < halfScale24)
                EXPECT_EQ (now["sha1"].toString(), was["sha1"].toString());
            else
                EXPECT_LE ((int) now["maxDiff"], round);
        }
        previous = zip;
    }
}
