/*
 * Places freshly imported samples in the sorted list and produces the texts that go with it. The
 * merge appends the new samples behind the old ones, sorts a list of indices, and then moves the
 * samples into that order, so it can report where old and new ones landed. The status text reads
 * the counters of the finished analysis. Export names take each sample's position in the list, so
 * they fit only the order at the time of the call.
 */
#include "import/ImportFinish.h"

#include "model/ExportNames.h"
#include "model/SampleGrouping.h"

#include <algorithm>
#include <numeric>

namespace
{
// Maps a root outside 0 to 127 to 256, above every real note: -1 sorts after 127, while root 0
// still comes first.
int rootKey (const SampleModel& s) { return s.rootNote >= 0 && s.rootNote <= 127 ? s.rootNote : 256; }

bool sortsBefore (const SampleModel& a, const SampleModel& b)
{
    const int ka = rootKey (a), kb = rootKey (b);
    if (ka != kb)
        return ka < kb;
    return a.fileName.compareNatural (b.fileName) < 0;
}
} // namespace

std::vector<size_t> importSortOrder (const std::vector<SampleModel>& samples)
{
    std::vector<size_t> order (samples.size());
    std::iota (order.begin(), order.end(), size_t (0));
    std::stable_sort (order.begin(), order.end(), [&] (size_t a, size_t b) { return sortsBefore (samples[a], samples[b]); });
    return order;
}

std::vector<int> mergeImportedSamples (std::vector<SampleModel>& samples, std::vector<SampleModel>&& added,
                                       std::vector<int>& previousPositions)
{
    std::stable_sort (added.begin(), added.end(), sortsBefore);
    // Indices below this count are old samples, the rest added ones. Old samples stand first, so
    // the stable sort keeps them ahead of added ones that compare equal.
    const size_t oldCount = samples.size();
    samples.reserve (oldCount + added.size());
    for (auto& s : added)
        samples.push_back (std::move (s));
    added.clear();

    const auto order = importSortOrder (samples);
    std::vector<SampleModel> sorted;
    sorted.reserve (samples.size());
    std::vector<int> positions;
    previousPositions.assign (oldCount, -1);
    for (size_t p = 0; p < order.size(); ++p)
    {
        // With two old samples, one added and an order of 2, 0, 1, the result is positions {0} and
        // previousPositions {1, 2}.
        if (order[p] >= oldCount)
            positions.push_back ((int) p);
        else
            previousPositions[order[p]] = (int) p;
        sorted.push_back (std::move (samples[order[p]]));
    }
    samples = std::move (sorted);
    return positions;
}

std::vector<int> mergeImportedSamples (std::vector<SampleModel>& samples, std::vector<SampleModel>&& added)
{
    std::vector<int> previousPositions;
    return mergeImportedSamples (samples, std::move (added), previousPositions);
}

juce::String importFinishStatusText (const ImportAnalysisResult& r)
{
    if (r.helixSelected && r.mode != 2)
        return "Imported " + juce::String (r.processedCount)
               + " file(s). Select your loop range, then click Find loop to apply Helix to all samples.";
    if (r.mode == 2)
        return "Imported " + juce::String (r.processedCount) + " file(s) as One-Shot.";
    auto text = "Imported " + juce::String (r.processedCount) + " file(s), " + juce::String (r.existingLoopCount)
                + " with existing loop metadata, " + juce::String (r.analyzedCount) + " auto-looped.";
    if (r.oneShotCount >= 1)
        text << "  |  One-Shot: " << r.oneShotCount;
    return text;
}

juce::String exportTargetNameForId (int comboId)
{
    switch (comboId)
    {
        case 1: return "op-xy";
        case 2: return "tonverk";
        case 3: return "bento";
        case 5: return "exs";
        case 6: return "wav";
        case 7: return "decent";
        case 8: return "tonverk_cv";
        default: return "other";
    }
}

void assignImportExportNames (std::vector<SampleModel>& samples, const juce::String& targetName, const juce::String& baseName)
{
    if (baseName.isEmpty())
        return;
    // Both flags come from the whole list before the loop, so all names are built with the same
    // ones.
    const bool velocityLayers = hasVelocityLayerGroups (samples);
    const bool roundRobins = hasRoundRobinGroups (samples);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i].exportName = exportNameForTarget (samples[i], (int) i, targetName, baseName, velocityLayers, roundRobins);
}
