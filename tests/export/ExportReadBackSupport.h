#pragma once

// The user's road of the export tests: source files written as a recorder would (RIFF with a smpl
// loop), loaded the way the import loads them, exported, unpacked with Info-ZIP unzip and read by
// a small independent reader (tools/read_export.py).

#include "export/WavExport.h"
#include "model/AudioFileLoading.h"
#include "ZipExportTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <vector>

namespace corvanta::test
{
struct SourceFile
{
    const char* path;       // inside the source folder; the name carries note, velocity, round robin
    int root;               // in the file's smpl chunk (middle C is C3)
    int channels;
    double rate;
    int bits;
    double hz;
    float level;
    int frames;
    int loopStart;          // -1: a one-shot
    int loopEnd;            // exclusive
};

/** The file's sine at its level (stereo channels a little apart in phase). */
inline juce::AudioBuffer<float> sourceAudio (const SourceFile& f)
{
    juce::AudioBuffer<float> audio (f.channels, f.frames);
    for (int ch = 0; ch < f.channels; ++ch)
        for (int i = 0; i < f.frames; ++i)
            audio.setSample (ch, i, f.level * (float) std::sin (juce::MathConstants<double>::twoPi * f.hz * i / f.rate + 0.3 * ch));
    return audio;
}

/** Writes each source file under temp/sources and loads it as the import does. */
template <typename Files>
std::vector<SampleModel> loadSourceFiles (const TempFolder& temp, const Files& files)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::vector<SampleModel> samples;
    for (const SourceFile& f : files)
    {
        const auto file = temp.folder.getChildFile ("sources").getChildFile (juce::CharPointer_UTF8 (f.path));
        file.getParentDirectory().createDirectory();
        const auto bytes = writeWavWithSmplChunk (sourceAudio (f), (int) f.rate, f.bits, std::max (0, f.loopStart),
                                                  std::max (0, f.loopEnd), f.root, f.loopStart >= 0);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        juce::String error;
        auto sample = loadAudioFileIntoSample (formats, file, &error);
        EXPECT_TRUE (sample.has_value()) << error;
        if (sample.has_value())
            samples.push_back (std::move (*sample));
    }
    return samples;
}

struct ReadBack
{
    juce::var wavs;         // relative path -> facts
    juce::Array<juce::var> zones;
    juce::StringArray problems;
};

inline ReadBack readUnpacked (const juce::File& folder, const juce::String& targetId)
{
    const auto script = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/export/tools/read_export.py");
    const auto result = runTool ("python3", { script.getFullPathName(), folder.getFullPathName(), targetId }, true);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    const auto doc = juce::JSON::parse (result.output);
    ReadBack r;
    r.wavs = doc["wavs"];
    if (const auto* zones = doc["zones"].getArray())
        r.zones = *zones;
    if (const auto* problems = doc["problems"].getArray())
        for (const auto& p : *problems)
            r.problems.add (p.toString());
    return r;
}

/** Unzips the archive into temp/unpacked (Info-ZIP); false when unzip refuses it. */
inline bool unpackArchive (const juce::File& zip, const juce::File& folder)
{
    folder.createDirectory();
    const auto unzip = runTool ("unzip", { "-qq", zip.getFullPathName(), "-d", folder.getFullPathName() }, true);
    EXPECT_EQ (unzip.exitCode, 0) << unzip.output;
    return unzip.exitCode == 0;
}

inline juce::AudioBuffer<float> readWavAudio (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    juce::AudioBuffer<float> audio;
    if (reader == nullptr)
        return audio;
    rate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return audio;
}

} // namespace corvanta::test
