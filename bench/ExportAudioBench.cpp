// The audio part of an export batch: 88 looped piano-range notes (3 s, 48 kHz, stereo, 24-bit
// values) are converted to 44.1 kHz, limited to the export ceiling and written as 24-bit WAVs with a
// smpl loop. Bytes processed are the source PCM bytes (frames x channels x 3), so the MB/s figure
// reads as "source material exported per second".

#include "export/ExportAudio.h"
#include "export/WavExport.h"
#include "ExportBenchBatch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace exportbench;

void BM_ExportAudio (benchmark::State& state)
{
    const auto& source = notes();
    const double ratio = (double) targetRate / sourceRate;
    for (auto _ : state)
    {
        size_t written = 0;
        for (const auto& note : source)
        {
            auto audio = resampleBuffer (note.audio, sourceRate, targetRate);
            limitBufferPeakToExportCeiling (audio);
            const int loopStart = (int) std::floor (note.loopStart * ratio);
            const int loopEnd = std::min (audio.getNumSamples(), std::max (loopStart + 1, (int) std::floor (note.loopEnd * ratio)));
            const auto wav = writeWavWithSmplChunk (audio, targetRate, 24, loopStart, loopEnd, note.midiNote, true);
            written += wav.getSize();
            benchmark::DoNotOptimize (wav.getData());
        }
        benchmark::DoNotOptimize (written);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * noteCount * noteFrames * 2 * 3);
}
} // namespace

BENCHMARK (BM_ExportAudio)->Name ("BM_ExportAudio/88x3s/48000to44100")->Unit (benchmark::kMillisecond);
