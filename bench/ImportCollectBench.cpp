// What a drop of a large folder costs before planning starts: collectImportFiles walks the tree
// (N files in folders of 100, four in five of them WAVs, the rest text files), reading the names
// as the file system stores them, and sorts what it takes. BM_CollectImportFilesJuceWalk is the
// same walk through JUCE's directory iterator, which the import used before, for comparison.
// The tree is written once per process; the walks read it from the kernel's directory cache, as
// a second drop of the same folder does.

#include "import/ImportEntry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace
{
struct CollectTree
{
    juce::File root;
    ~CollectTree() { root.deleteRecursively(); }
};

const juce::File& collectTree (int files)
{
    static std::map<int, std::unique_ptr<CollectTree>> trees;
    auto& tree = trees[files];
    if (tree == nullptr)
    {
        tree = std::make_unique<CollectTree>();
        tree->root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("corvanta-bench-collect", "", false);
        for (int i = 0; i < files; ++i)
        {
            const auto folder = tree->root.getChildFile ("Layer " + juce::String (i / 100));
            folder.createDirectory();
            folder.getChildFile ("Note " + juce::String (i) + (i % 5 == 4 ? ".txt" : ".wav")).create();
        }
    }
    return tree->root;
}

void BM_CollectImportFiles (benchmark::State& state)
{
    const auto& root = collectTree ((int) state.range (0));
    size_t found = 0;
    for (auto _ : state)
    {
        juce::StringArray leftOut;
        const auto files = collectImportFiles ({ root }, &leftOut);
        found = (size_t) files.size();
        benchmark::DoNotOptimize (files.getRawDataPointer());
    }
    state.counters["files"] = (double) found;
}

void BM_CollectImportFilesJuceWalk (benchmark::State& state)
{
    const auto& root = collectTree ((int) state.range (0));
    for (auto _ : state)
    {
        juce::Array<juce::File> files;
        for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles,
                                                                juce::File::FollowSymlinks::noCycles))
            if (isSupportedImportFile (entry.getFile()))
                files.add (entry.getFile());
        std::vector<juce::File> sorted (files.begin(), files.end());
        std::stable_sort (sorted.begin(), sorted.end(), [] (const juce::File& a, const juce::File& b) {
            return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0;
        });
        benchmark::DoNotOptimize (sorted.data());
    }
}
} // namespace

BENCHMARK (BM_CollectImportFiles)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CollectImportFilesJuceWalk)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond);
