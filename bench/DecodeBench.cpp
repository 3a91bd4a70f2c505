// Decode throughput of the audio-file readers: a 30 s stereo 24-bit file at 44.1 kHz, as WAV and
// as FLAC, through decodeAudioFile and loadAudioFileIntoSample. Bytes processed are the decoded
// PCM bytes (frames x channels x 3), so the MB/s figures of the two formats compare directly.

#include "model/AudioFileLoading.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>

namespace
{
constexpr int benchRate = 44100;
constexpr int benchSeconds = 30;
constexpr int benchFrames = benchRate * benchSeconds;

/** The run's fixture folder, removed when the program ends. */
struct BenchFolder
{
    BenchFolder() { folder.createDirectory(); }
    ~BenchFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("corvanta-decode-bench", "", false);
};

/** Writes (once per run) a 30 s stereo 24-bit file with a tone plus noise, so FLAC compresses it
    about as well as a real recording. */
juce::File benchFile (const juce::String& extension)
{
    static BenchFolder benchFolder;
    static std::map<juce::String, juce::File> made;
    if (const auto it = made.find (extension); it != made.end())
        return it->second;

    const auto& folder = benchFolder.folder;
    const auto file = folder.getChildFile ("tone30s" + extension);
    file.deleteFile();

    std::unique_ptr<juce::AudioFormat> format;
    if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    juce::AudioBuffer<float> audio (2, benchFrames);
    juce::Random random (42);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < benchFrames; ++i)
            audio.setSample (ch, i, 0.4f * std::sin (0.0627f * (float) i * (float) (ch + 1)) + 0.05f * (random.nextFloat() - 0.5f));

    auto out = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (out.get(), benchRate, 2, 24, {}, 0));
    if (writer != nullptr)
    {
        out.release();
        writer->writeFromAudioSampleBuffer (audio, 0, benchFrames);
    }
    writer.reset();

    made[extension] = file;
    return file;
}

void decodeBench (benchmark::State& state, const juce::String& extension)
{
    const auto file = benchFile (extension);
    for (auto _ : state)
    {
        juce::String error;
        auto decoded = decodeAudioFile (file, error, false);
        if (! decoded.has_value())
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        benchmark::DoNotOptimize (decoded->audio.getReadPointer (0));
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * benchFrames * 2 * 3);
    state.counters["fileMB"] = (double) file.getSize() / 1.0e6;
}

void loadBench (benchmark::State& state, const juce::String& extension)
{
    const auto file = benchFile (extension);
    auto manager = createSampleFormatManager();
    for (auto _ : state)
    {
        juce::String error;
        auto sample = loadAudioFileIntoSample (*manager, file, &error);
        if (! sample.has_value())
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        benchmark::DoNotOptimize (sample->audio.getReadPointer (0));
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * benchFrames * 2 * 3);
}

void BM_DecodeWav24 (benchmark::State& state) { decodeBench (state, ".wav"); }
void BM_DecodeFlac24 (benchmark::State& state) { decodeBench (state, ".flac"); }
void BM_LoadSampleWav24 (benchmark::State& state) { loadBench (state, ".wav"); }
void BM_LoadSampleFlac24 (benchmark::State& state) { loadBench (state, ".flac"); }
} // namespace

BENCHMARK (BM_DecodeWav24)->Name ("BM_DecodeWav24/30s/44100/stereo")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeFlac24)->Name ("BM_DecodeFlac24/30s/44100/stereo")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadSampleWav24)->Name ("BM_LoadSampleWav24/30s/44100/stereo")->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadSampleFlac24)->Name ("BM_LoadSampleFlac24/30s/44100/stereo")->Unit (benchmark::kMillisecond);
