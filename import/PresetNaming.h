#pragma once

// The name of a whole imported set (default of the NAME field, the ZIP and mapping names) and
// the order of the sample list: by root note, then by file name in natural order.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <vector>

/** "pp", "p", "mp", "mf", "f" or "ff" (trimmed, any case). */
bool isDynamicsToken (const juce::String& text);

/** The stem of a sample name without its velocity, note and number suffixes and a leading
    dynamics word ("Cello_Sus_V127_C3_01" -> "Cello_Sus", "pp_Flute_A4" -> "Flute"); may be empty. */
juce::String stripLayerSuffixFromName (const juce::String& name);

/** The common stem of the samples' names, else the first stem, else the folder of the first
    existing source file, else "preset". Never empty. */
juce::String derivePresetBaseName (const std::vector<SampleModel>& samples);

/** Stable sort by root note (no root note last), then by file name in natural order. */
void sortSamplesByRootNoteThenName (std::vector<SampleModel>& samples);

/** The index to focus after the list was rebuilt: the first sample whose identity key equals
    `key`; else selectedIndex when it still names a sample; else 0 (an empty list keeps
    selectedIndex). identityKey is the main window's sample identity rule. */
int restoreSelectedSampleIndex (const std::vector<SampleModel>& samples, const juce::String& key, int selectedIndex,
                                juce::String (*identityKey) (const SampleModel&));
