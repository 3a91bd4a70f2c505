#pragma once

// The headless pieces of an import's finish: where the new samples land in the sorted list, the
// status line that sums the import up, and the export names for the current target.

#include "import/ImportAnalysis.h"
#include "model/SampleModel.h"

#include <vector>

/** Moves `added` into `samples` and sorts the whole list stably by root note (none last), then
    file name in natural order. Returns the positions of the added samples in the sorted list:
    they are tracked as they move, so a re-imported file never points at the older sample with
    the same identity. */
std::vector<int> mergeImportedSamples (std::vector<SampleModel>& samples, std::vector<SampleModel>&& added);

/** As above, and also tells where each sample that was in the list before now stands:
    previousPositions[i] is the new position of the old samples[i]. Equal identities (notes
    rendered twice under one name) stay apart this way where a look-up by key would not. */
std::vector<int> mergeImportedSamples (std::vector<SampleModel>& samples, std::vector<SampleModel>&& added,
                                       std::vector<int>& previousPositions);

/** The stable order in which the list is sorted (root note, none last, then file name in natural
    order): order[k] is the index of the sample that comes k-th. */
std::vector<size_t> importSortOrder (const std::vector<SampleModel>& samples);

/** The summary of a finished analysis for the status line. */
juce::String importFinishStatusText (const ImportAnalysisResult& result);

/** The export target name of an export target combo id: 1 "op-xy", 2 "tonverk", 3 "bento",
    5 "exs", 6 "wav", 7 "decent", 8 "tonverk_cv", anything else "other". */
juce::String exportTargetNameForId (int comboId);

/** Every sample's export name for the target, from the base name; nothing when it is empty. */
void assignImportExportNames (std::vector<SampleModel>& samples, const juce::String& targetName, const juce::String& baseName);
