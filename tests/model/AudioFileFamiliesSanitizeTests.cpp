#include "IndependentReader.h"
#include "model/AudioFileLoading.h"
#include "model/FileMetadata.h"

#include <gtest/gtest.h>

// Families of audio files written at random (fixed seeds) by an independent writer
// (tools/audio_files.py): WAV in every sample format the readers meet, odd and padded chunks, smpl
// chunks with zero to three loops and odd fields, inst and INFO chunks, chunks after the audio,
// cut-off audio and data sizes past the end of the file; AIFF and AIFC (big- and little-endian,
// float) with markers, sustain and release loops and odd-length chunks; FLAC made by the system's
// encoder with and without foreign metadata and tags, some cut inside their audio. The program
// loads, decodes (from the file and from memory) and slices every file; the same script then
// reads the files with its own parsers and judges frames, channels, rate, bit depth, every sample
// value to the last bit, the file loop and the root note. The sanitize build runs the
// same families, so a damaged file that makes a reader overrun or hang is caught there too.

using namespace corvanta::test;

namespace
{
juce::File familyTool() { return juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/model/tools/audio_files.py"); }

bool writeFamily (const juce::File& folder, int seed, int count, juce::String& output)
{
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { findProgram ("python3"), familyTool().getFullPathName(), "make",
                                             folder.getFullPathName(), juce::String (seed), juce::String (count) }))
        return false;
    output = process.readAllProcessOutput();
    return process.waitForProcessToFinish (120000) && process.getExitCode() == 0;
}

juce::String loopText (bool has, int64_t start, int64_t end)
{
    return has ? juce::String (start) + "," + juce::String (end) : juce::String ("-");
}

/** The program's answers for one file, in the judge's row format. */
juce::String answersFor (juce::AudioFormatManager& formats, const juce::File& file, const juce::File& dumpFolder)
{
    juce::StringArray fields { file.getFileName() };
    juce::String error;
    auto sample = loadAudioFileIntoSample (formats, file, &error);
    if (! sample)
    {
        fields.add ("load=fail");
    }
    else
    {
        const auto dump = dumpFolder.getChildFile (file.getFileName() + ".f32");
        dumpPlanarFloats (sample->audio, dump);
        fields.add ("load=ok");
        fields.add ("len=" + juce::String (sample->length));
        fields.add ("ch=" + juce::String (sample->numberOfChannels));
        fields.add ("rate=" + juce::String ((juce::int64) sample->sampleRate));
        fields.add ("bits=" + juce::String (sample->importSourceFileBitsPerSample));
        fields.add ("loop=" + loopText (sample->hasExistingLoop, sample->loopStart, sample->loopEnd));
        fields.add ("root=" + (sample->rootNote >= 0 ? juce::String (sample->rootNote) : juce::String ("-")));
        fields.add ("dump=" + dump.getFullPathName());

        auto bare = *sample;
        bare.hasExistingLoop = false;
        bare.loopStart = bare.loopEnd = 0;
        applyFileLoopMetadata (bare, file, 0);
        fields.add ("apply=" + loopText (bare.hasExistingLoop, bare.loopStart, bare.loopEnd));

        // The same file read as a slice of itself: the sample starts `slice` frames into the file
        // and is shorter than the file by as much (as the instrument imports cut them).
        const auto slice = (int) (juce::String (file.getFileName()).hashCode64() % 600 + 600) % 600;
        auto sliced = bare;
        sliced.hasExistingLoop = false;
        sliced.loopStart = sliced.loopEnd = 0;
        sliced.length = juce::jmax<int64_t> (0, sample->length - slice);
        applyFileLoopMetadata (sliced, file, slice);
        fields.add ("slice=" + juce::String (slice));
        fields.add ("sliced=" + loopText (sliced.hasExistingLoop, sliced.loopStart, sliced.loopEnd));
    }

    // The bytes of the file decoded from memory, as the session reader decodes archive entries.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    juce::String memoryError;
    if (const auto fromMemory = decodeAudioData (bytes.getData(), bytes.getSize(), file.getFileName(), memoryError, false))
    {
        const auto dump = dumpFolder.getChildFile (file.getFileName() + ".mem.f32");
        dumpPlanarFloats (fromMemory->audio, dump);
        fields.add ("mem=ok");
        fields.add ("mlen=" + juce::String (fromMemory->lengthInSamples));
        fields.add ("mdump=" + dump.getFullPathName());
    }
    else
    {
        fields.add ("mem=fail");
    }

    juce::String decodeError;
    if (const auto decoded = decodeAudioFile (file, decodeError, true))
    {
        fields.add ("decode=ok");
        fields.add ("dch=" + juce::String (decoded->numChannels));
        fields.add ("dlen=" + juce::String (decoded->lengthInSamples));
    }
    else
    {
        fields.add ("decode=fail");
    }
    return fields.joinIntoString ("\t");
}

void judgeFamily (int seed, int count)
{
    if (findProgram ("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    TempFolder temp;
    juce::String output;
    ASSERT_TRUE (writeFamily (temp.folder, seed, count, output)) << output;

    const auto manifest = juce::StringArray::fromLines (temp.file ("manifest.txt").loadFileAsString().trimEnd());
    ASSERT_GT (manifest.size(), count / 2);
    const auto formats = createSampleFormatManager();
    const auto dumps = temp.file ("dumps");
    ASSERT_TRUE (dumps.createDirectory());

    juce::StringArray rows { "#files\t" + temp.folder.getFullPathName() };
    for (const auto& line : manifest)
        rows.add (answersFor (*formats, temp.file (line.upToFirstOccurrenceOf ("\t", false, false)), dumps));

    const auto verdict = askIndependentReaderAt (familyTool(), rows);
    EXPECT_TRUE (verdict.agreed) << "seed " << seed << "\n" << verdict.report << "\nfiles:\n"
                                 << manifest.joinIntoString ("\n").substring (0, 6000);
}
} // namespace

TEST (AudioFileFamilies, WavAiffAndFlacReadAsTheIndependentReaderReadsThem)
{
    judgeFamily (101, 900);
}
