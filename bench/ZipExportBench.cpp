// The whole "Export ZIP" of the export benchmarks' batch: 88 looped stereo notes (3 s at 48 kHz)
// converted to "44.1kHz / 24 Bit", levelled, written as WAVs (stored) and zipped with the target's
// mapping file, for every target; each once with the loops re-placed after the rate change
// ("seam") and once only scaled ("scaled"), so the cost of the re-placement is the difference.
// Bytes processed are the source PCM bytes, as in BM_ExportAudio.

#include "ExportBenchBatch.h"
#include "export/ExportAudio.h"
#include "export/ExportSettings.h"
#include "export/LoopReplacement.h"
#include "export/ZipExport.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace exportbench;

void BM_ZipExport (benchmark::State& state, int targetId, bool seamPreserving)
{
    auto samples = noteSamples();
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("corvanta-bench-zip-" + juce::Uuid().toString());
    folder.createDirectory();
    ZipExportSettings settings;
    settings.targetId = targetId;
    settings.seamPreservingConversion = seamPreserving;
    settings.formatId = 5;
    settings.presetBaseName = "Piano";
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

/** The re-placement alone: the loops of the 88 notes, converted to 44.1 kHz beforehand, placed where
    the converted audio joins best. Its time against BM_ZipExport's is the share it costs. */
void BM_ConvertedLoopPlacement (benchmark::State& state)
{
    struct Converted
    {
        juce::AudioBuffer<float> audio;
        int loopStart, loopEnd, midiNote;
    };
    std::vector<Converted> converted;
    for (const auto& note : notes())
        converted.push_back ({ resampleBuffer (note.audio, sourceRate, targetRate), note.loopStart, note.loopEnd, note.midiNote });
    const double ratio = (double) targetRate / sourceRate;
    int64_t sum = 0;
    for (auto _ : state)
        for (const auto& c : converted)
        {
            const auto placed = placeConvertedLoop (c.audio, ratio, c.loopStart, c.loopEnd, targetRate, c.midiNote, 0, true);
            sum += placed.loopEnd - placed.loopStart;
        }
    benchmark::DoNotOptimize (sum);
}

void registerZipExportBenchmarks()
{
    const std::pair<int, const char*> targets[] = {
        { exportTargetWav, "wav" },         { exportTargetSfz, "sfz" },     { exportTargetDecentSampler, "decent" },
        { exportTargetBento, "bento" },     { exportTargetExs, "exs" },     { exportTargetTonverk, "tonverk" },
        { exportTargetTonverkPlus, "tonverkplus" }, { exportTargetOpXy, "opxy" },
    };
    for (const auto& [id, name] : targets)
        for (const bool seam : { true, false })
            benchmark::RegisterBenchmark ((juce::String ("BM_ZipExport/88x3s/") + name + (seam ? "/seam" : "/scaled")).toRawUTF8(),
                                          [id = id, seam] (benchmark::State& state) { BM_ZipExport (state, id, seam); })
                ->Unit (benchmark::kMillisecond)
                ->Iterations (2);
}

const bool registered = (registerZipExportBenchmarks(), true);
BENCHMARK (BM_ConvertedLoopPlacement)->Name ("BM_ConvertedLoopPlacement/88x3s/44100")->Unit (benchmark::kMillisecond);
} // namespace
