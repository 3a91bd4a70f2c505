// Planning a drop of a large SFZ tree: 400 included parts of 100 regions each (40,000 regions,
// plus 8 of a second articulation) over 4 small WAVs.
//
// BM_SfzTreeDropPlan/<answer>/40008regions: planImport on it, the work a drop did on the message
// thread before it moved to the job slot. "ask" is the first drop (it ends in the articulation
// question), "staccato" the run after the answer (every staccato region kept).

#include "import/ImportEntry.h"
#include "import/ImportPasses.h"
#include "tests/import/SfzTreeFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
struct LargeSfzTree
{
    juce::File folder;
    corvanta::test::SfzTree tree;

    LargeSfzTree()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("corvanta-bench-sfz-tree", "", false);
        corvanta::test::SfzTreeLayout layout;
        layout.includeFiles = 400;
        layout.regionsPerInclude = 100;
        tree = corvanta::test::writeSfzTree (folder, layout);
    }
    ~LargeSfzTree() { folder.deleteRecursively(); }

    static LargeSfzTree& get()
    {
        static LargeSfzTree t;
        return t;
    }
};

void BM_SfzTreeDropPlan (benchmark::State& state, bool answered)
{
    auto& t = LargeSfzTree::get();
    for (auto _ : state)
    {
        ImportChoiceMemory memory;
        if (answered)
        {
            memory.pendingSfzFile = t.tree.sfz;
            memory.pendingSfzArticulation = "staccato";
        }
        auto plan = planImport (collectImportFiles ({ t.tree.sfz }), memory);
        benchmark::DoNotOptimize (plan);
    }
}
} // namespace

BENCHMARK_CAPTURE (BM_SfzTreeDropPlan, ask, false)->Name ("BM_SfzTreeDropPlan/ask/40008regions")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_SfzTreeDropPlan, staccato, true)->Name ("BM_SfzTreeDropPlan/staccato/40008regions")->Unit (benchmark::kMillisecond)->Iterations (3);
