// The export's decision of what the set is, over the export benchmarks' batch (88 stereo notes of
// 3 s at 48 kHz): the grouping by note, layer and take and the one pass that measures every
// sample's level. It runs once per export before anything is rendered; its time against
// BM_ZipExport's is the share it costs. The batch (100 MB) is far larger than any cache, so every
// iteration reads it from memory again.

#include "ExportBenchBatch.h"
#include "export/ExportSet.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace exportbench;

void BM_ExportSetDecision (benchmark::State& state)
{
    const auto samples = noteSamples();
    std::vector<int> selection;
    for (size_t i = 0; i < samples.size(); ++i)
        selection.push_back ((int) i);
    size_t members = 0;
    for (auto _ : state)
        members += decideExportSet (samples, selection).members.size();
    benchmark::DoNotOptimize (members);
    state.SetBytesProcessed ((int64_t) state.iterations() * noteCount * noteFrames * 2 * 4);
}
} // namespace

BENCHMARK (BM_ExportSetDecision)->Name ("BM_ExportSetDecision/88x3s/48000")->Unit (benchmark::kMillisecond);
