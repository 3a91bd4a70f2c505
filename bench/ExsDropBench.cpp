// An EXS instrument dropped with its samples missing: 600 zones, each naming its own sample
// that is not there, beside 1,500 other files in the instrument's folder. BM_ExsDropPlan times
// planImport (it finds every zone's sample to keep it out of the plain files): the part of the
// drop that ran on the message thread before planning moved to the job slot (what is left there
// now: BM_DropMessageThread in DropPlanningBench.cpp); BM_ExsDropDecode the EXS pass of the
// decode job that follows.

#include "import/ImportEntry.h"
#include "import/ImportPasses.h"
#include "model/AudioFileLoading.h"
#include "ExsMissingZones.h"

#include <benchmark/benchmark.h>

namespace
{
using corvanta::bench::MissingZonesFolder;

void BM_ExsDropPlan (benchmark::State& state)
{
    auto& f = MissingZonesFolder::get();
    for (auto _ : state)
    {
        ImportChoiceMemory memory;
        auto plan = planImport (collectImportFiles ({ f.exs }), memory);
        benchmark::DoNotOptimize (plan);
    }
}

void BM_ExsDropDecode (benchmark::State& state)
{
    auto& f = MissingZonesFolder::get();
    ImportChoiceMemory memory;
    const auto plan = planImport (collectImportFiles ({ f.exs }), memory);
    auto manager = createSampleFormatManager();
    for (auto _ : state)
    {
        auto decoded = decodeImportPlan (plan, *manager, nullptr, {});
        benchmark::DoNotOptimize (decoded);
    }
}
} // namespace

BENCHMARK (BM_ExsDropPlan)->Name ("BM_ExsDropPlan/600zones/1500files")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_ExsDropDecode)->Name ("BM_ExsDropDecode/600zones/1500files")->Unit (benchmark::kMillisecond)->Iterations (3);
