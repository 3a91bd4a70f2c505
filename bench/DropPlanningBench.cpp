// Dropping a large instrument on the main window (run under a display: xvfb-run).
//
// The large SFZ tree: 400 included parts of 100 staccato regions each plus 8 sustain regions
// (40,008 regions) over 4 small WAVs. The EXS: 600 zones whose samples are all missing, beside
// 1,500 other files (ExsMissingZones.h).
//
// BM_SfzTreeDropPlan/<answer>/40008regions: planImport on the tree, the work the drop did on the
// message thread before planning moved to the job slot: "ask" is the first drop (it ends in the
// articulation question), "staccato" the run after that answer. The EXS counterpart is
// BM_ExsDropPlan (ExsDropBench.cpp).
//
// BM_DropMessageThread/<drop>: what the drop costs the message thread now, in a fresh window:
// the filesDropped call plus the longest message-loop slice until the plan is back and acted on
// (the question opened, or the decode job started). Manual time = call + that slice; counters
// call_ms, landing_turn_ms and plan_wall_ms (drop to plan back, the window live meanwhile).
//
// BM_DropMessageThread/sfzTreeReplaced/40008regions: a second drop (a small WAV) while the tree
// plans, at 0, 40, ..., 280 ms into the plan: the call waits for the plan to stop (the slot joins
// its thread). Manual time = that call; counter worst_call_ms.

#include "base/Settings.h"
#include "ExsMissingZones.h"
#include "import/ImportEntry.h"
#include "import/ImportPasses.h"
#include "mainwindow/MainComponent.h"
#include "tests/import/SfzTreeFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start) { return std::chrono::duration<double, std::milli> (Clock::now() - start).count(); }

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

void BM_DropMessageThread (benchmark::State& state, bool exs)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile dataFolder;
    dataFolder.getFile().createDirectory();
    ScopedUserDataFolderForTesting scopedFolder (dataFolder.getFile());
    const auto dropped = exs ? corvanta::bench::MissingZonesFolder::get().exs : LargeSfzTree::get().tree.sfz;
    auto* mm = juce::MessageManager::getInstance();

    double callSum = 0.0, landingWorst = 0.0, wallSum = 0.0;
    for (auto _ : state)
    {
        auto mc = std::make_unique<MainComponent>();
        mc->setSize (1400, 900);
        mm->runDispatchLoopUntil (20);

        const auto start = Clock::now();
        mc->filesDropped ({ dropped.getFullPathName() }, 10, 10);
        const double callMs = msSince (start);
        const auto planJob = mc->importJob;

        // The plan is back once the slot holds another job (the decode) or nothing runs.
        double landing = 0.0;
        for (int turn = 0; turn < 1000000; ++turn)
        {
            const auto sliceStart = Clock::now();
            mm->runDispatchLoopUntil (1);
            landing = std::max (landing, msSince (sliceStart));
            if (mc->importJob != planJob || ! mc->importJobRunning.load())
                break;
        }
        const double wallMs = msSince (start);
        state.SetIterationTime ((callMs + landing) / 1000.0);
        callSum += callMs;
        wallSum += wallMs;
        landingWorst = std::max (landingWorst, landing);

        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        mc->stopBatchFindLoop();
        mm->runDispatchLoopUntil (20);
        mc.reset();
        mm->runDispatchLoopUntil (20);
    }
    const double n = std::max<double> (1.0, (double) state.iterations());
    state.counters["call_ms"] = callSum / n;
    state.counters["landing_turn_ms"] = landingWorst;
    state.counters["plan_wall_ms"] = wallSum / n;
}
void BM_DropReplacingAPlan (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile dataFolder;
    dataFolder.getFile().createDirectory();
    ScopedUserDataFolderForTesting scopedFolder (dataFolder.getFile());
    const auto tree = LargeSfzTree::get().tree.sfz;
    const auto wav = dataFolder.getFile().getChildFile ("Other.wav");
    corvanta::test::writeStereoSineWav (wav, 4410, 330.0);
    auto* mm = juce::MessageManager::getInstance();

    double worst = 0.0;
    int k = 0;
    for (auto _ : state)
    {
        auto mc = std::make_unique<MainComponent>();
        mc->setSize (1400, 900);
        mm->runDispatchLoopUntil (20);
        mc->filesDropped ({ tree.getFullPathName() }, 10, 10);
        const auto into = Clock::now();
        const double waitMs = 40.0 * (k++ % 8);
        while (msSince (into) < waitMs)
            mm->runDispatchLoopUntil (1);

        const auto start = Clock::now();
        mc->filesDropped ({ wav.getFullPathName() }, 10, 10);
        const double callMs = msSince (start);
        state.SetIterationTime (callMs / 1000.0);
        worst = std::max (worst, callMs);

        for (int turn = 0; turn < 100000 && mc->importJobRunning.load(); ++turn)
            mm->runDispatchLoopUntil (1);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        mc->stopBatchFindLoop();
        mm->runDispatchLoopUntil (20);
        mc.reset();
        mm->runDispatchLoopUntil (20);
    }
    state.counters["worst_call_ms"] = worst;
}
} // namespace

BENCHMARK_CAPTURE (BM_SfzTreeDropPlan, ask, false)->Name ("BM_SfzTreeDropPlan/ask/40008regions")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_SfzTreeDropPlan, staccato, true)->Name ("BM_SfzTreeDropPlan/staccato/40008regions")->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK_CAPTURE (BM_DropMessageThread, sfz, false)
    ->Name ("BM_DropMessageThread/sfzTree/40008regions")
    ->Unit (benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations (5);
BENCHMARK_CAPTURE (BM_DropMessageThread, exs, true)
    ->Name ("BM_DropMessageThread/exs/600zones/1500files")
    ->Unit (benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations (5);
BENCHMARK (BM_DropReplacingAPlan)
    ->Name ("BM_DropMessageThread/sfzTreeReplaced/40008regions")
    ->Unit (benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations (8);
