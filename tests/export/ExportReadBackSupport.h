#pragma once

// The user's road of the export tests: source files written as a recorder would (RIFF with a smpl
// loop), loaded the way the import loads them, exported, unpacked with Info-ZIP unzip and read by
// a small independent reader (tools/read_export.py).

#include "export/WavExport.h"
#include "import/ImportAnalysis.h"
#include "import/ImportFinish.h"
#include "import/ImportPasses.h"
#include "model/AudioFileLoading.h"
#include "model/ExportNames.h"
#include "model/SampleGrouping.h"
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

/** Writes each source file under temp/sources, as loadSourceFiles does, without loading it. */
template <typename Files>
void writeSourceFiles (const TempFolder& temp, const Files& files)
{
    for (const SourceFile& f : files)
    {
        const auto file = temp.folder.getChildFile ("sources").getChildFile (juce::CharPointer_UTF8 (f.path));
        file.getParentDirectory().createDirectory();
        const auto bytes = writeWavWithSmplChunk (sourceAudio (f), (int) f.rate, f.bits, std::max (0, f.loopStart),
                                                  std::max (0, f.loopEnd), f.root, f.loopStart >= 0);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }
}

/** What the window's finish of an import does to the editor's list: the new samples merged and
    sorted, velocities and grouping derived, and every sample named for the target. */
inline void finishImportLikeTheWindow (std::vector<SampleModel>& samples, std::vector<SampleModel>&& added,
                                       const juce::String& targetIdString, const juce::String& baseName)
{
    mergeImportedSamples (samples, std::move (added));
    for (auto& s : samples)
        applyVelocityFromName (s);
    normalizeSampleGrouping (samples);
    assignImportExportNames (samples, targetIdString, baseName);
    assignRoundRobinExportNames (samples);
}

/** Imports the files into the list the way the window does after a drop: the plan, the decode,
    the analysis keeping the loops the files bring, and the finish. */
inline void importLikeTheWindow (std::vector<SampleModel>& samples, const juce::Array<juce::File>& files,
                                 const juce::String& targetIdString, const juce::String& baseName)
{
    ImportChoiceMemory memory;
    const auto plan = planImportRun (files, memory);
    auto formats = createSampleFormatManager();
    auto decoded = decodeImportPlan (plan, *formats, nullptr, {});
    EXPECT_FALSE (decoded.samples.empty()) << decoded.errorText;

    ImportAnalysisRequest request;
    request.samples = std::move (decoded.samples);
    request.mode = 0; // keep the loops the files bring
    request.workerCount = 2;
    corvanta::LoopEngine engine;
    ImportJobContext context;
    ImportAnalysisProgress progress { &context };
    auto analysed = runImportAnalysis (request, engine, progress);
    EXPECT_TRUE (analysed.has_value());
    if (analysed.has_value())
        finishImportLikeTheWindow (samples, std::move (analysed->samples), targetIdString, baseName);
}

// An SFZ instrument whose round robins only its sequence numbers: two snare takes named by a
// number, two guitar takes named by a word, one sample per take, no velocity range.
inline const SourceFile sequencedTakes[] = {
    { "kit/Snare_1.wav", 50, 2, 48000.0, 24, 146.832384, 0.7f, 48000, 12000, 36000 },
    { "kit/Snare_2.wav", 50, 2, 48000.0, 24, 146.832384, 0.5f, 48000, 12100, 36100 },
    { "kit/Guitar Open.wav", 55, 2, 48000.0, 24, 195.997718, 0.6f, 48000, 12000, 36000 },
    { "kit/Guitar Mute.wav", 55, 2, 48000.0, 24, 195.997718, 0.3f, 48000, 12200, 36200 },
};
inline const char* const sequencedTakesSfz = "<group> seq_length=2\n"
                                             "<region> sample=Snare_1.wav key=50 seq_position=1\n"
                                             "<region> sample=Snare_2.wav key=50 seq_position=2\n"
                                             "<region> sample=Guitar Open.wav key=55 seq_position=1\n"
                                             "<region> sample=Guitar Mute.wav key=55 seq_position=2\n";

/** The SFZ above with its samples, imported into the list as the window imports a dropped SFZ. */
inline void importSequencedTakes (std::vector<SampleModel>& samples, const TempFolder& temp, const juce::String& targetIdString,
                                  const juce::String& baseName)
{
    writeSourceFiles (temp, sequencedTakes);
    const auto sfz = temp.folder.getChildFile ("sources/kit/Kit.sfz");
    sfz.replaceWithText (sequencedTakesSfz);
    importLikeTheWindow (samples, { sfz }, targetIdString, baseName);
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

/** Unzips each archive into its folder (Info-ZIP), all from one shell; false when unzip refuses one. */
inline bool unpackArchives (const std::vector<std::pair<juce::File, juce::File>>& archives)
{
    juce::StringArray arguments { "-c", "while [ $# -gt 1 ]; do mkdir -p \"$2\" && unzip -qq \"$1\" -d \"$2\" || exit 1; shift 2; done", "sh" };
    for (const auto& [zip, folder] : archives)
        arguments.addArray ({ zip.getFullPathName(), folder.getFullPathName() });
    const auto unzip = runTool ("sh", arguments, true);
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
