// The whole "Export ZIP" of the export benchmarks' batch: 88 looped stereo notes (3 s at 48 kHz)
// converted to "44.1kHz / 24 Bit", levelled, written as WAVs and zipped at level 9, the WAV target
// (no mapping file). Bytes processed are the source PCM bytes, as in BM_ExportAudio.

#include "ExportBenchBatch.h"
#include "export/ExportSettings.h"
#include "export/ZipExport.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace exportbench;

void BM_ZipExport (benchmark::State& state)
{
    std::vector<SampleModel> samples;
    for (const auto& note : notes())
    {
        SampleModel s;
        s.fileName = "Piano " + juce::String (note.midiNote) + ".wav";
        s.sampleRate = sourceRate;
        s.numberOfChannels = 2;
        s.length = noteFrames;
        s.audio = note.audio;
        s.rootNote = note.midiNote;
        s.hasExistingLoop = true;
        s.loopStart = note.loopStart;
        s.loopEnd = note.loopEnd;
        samples.push_back (std::move (s));
    }
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("corvanta-bench-zip-" + juce::Uuid().toString());
    folder.createDirectory();
    ZipExportSettings settings;
    settings.targetId = exportTargetWav;
    settings.formatId = 5;
    settings.presetBaseName = "Piano";
    settings.temporaryFolder = folder;
    int64_t zipBytes = 0;
    for (auto _ : state)
    {
        const auto outcome = runZipExport (folder.getChildFile ("Piano.zip"), samples, settings);
        if (! outcome.zipWritten)
            state.SkipWithError (outcome.status.toRawUTF8());
        zipBytes = outcome.zipBytes;
    }
    state.counters["zipMB"] = (double) zipBytes / 1048576.0;
    state.SetBytesProcessed ((int64_t) state.iterations() * noteCount * noteFrames * 2 * 3);
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (BM_ZipExport)->Name ("BM_ZipExport/88x3s/wav")->Unit (benchmark::kMillisecond)->Iterations (2);
