// An EXS instrument dropped with its samples missing: 600 zones, each naming its own sample
// that is not there, beside 1,500 other files in the instrument's folder. BM_ExsDropPlan times
// planImport, the part of the drop that runs on the message thread (it finds every zone's sample
// to keep it out of the plain files); BM_ExsDropDecode the EXS pass of the decode job that follows.

#include "import/ImportEntry.h"
#include "import/ImportPasses.h"
#include "model/AudioFileLoading.h"
#include "tests/import/ExsFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
struct MissingZonesFolder
{
    juce::File folder, exs;

    MissingZonesFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("corvanta-bench-exs-drop", "", false);
        folder.createDirectory();
        for (int i = 0; i < 1500; ++i)
            folder.getChildFile ("Other " + juce::String (i) + ".txt").replaceWithText ("x");
        std::vector<corvanta::test::ExportedExsZone> zones;
        for (int i = 0; i < 600; ++i)
        {
            corvanta::test::ExportedExsZone z;
            z.sampleFile = "Missing Violin " + std::to_string (i) + ".wav";
            z.root = 21 + i % 88;
            z.keyLow = z.keyHigh = z.root;
            z.velocityLow = 1 + (i / 88) * 18;
            z.velocityHigh = std::min (127, z.velocityLow + 17);
            z.frameCount = 48000;
            zones.push_back (z);
        }
        exs = folder.getChildFile ("Violin Ensemble.exs");
        corvanta::test::writeExsBytes (exs, corvanta::test::exportLayoutExs ("Violin Ensemble", zones));
    }
    ~MissingZonesFolder() { folder.deleteRecursively(); }

    static MissingZonesFolder& get()
    {
        static MissingZonesFolder f;
        return f;
    }
};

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
