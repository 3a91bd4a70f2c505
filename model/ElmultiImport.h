#pragma once

// Turns an ".elmulti" mapping into samples: every slot's audio file is found (absolute path,
// path beside the mapping, or a dropped file of the same name), each file decoded once, each
// slot's frames cut out of it (a slice kit keeps many slots in one pooled file, told apart by
// their trim points) and the samples pitched, numbered and named. A slot keeps the loop the
// mapping writes for it, or else its WAV's smpl loop, when that loop lies inside the slot.

#include "model/ElmultiMapping.h"
#include "model/SampleModel.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

struct ElmultiImportResult
{
    std::vector<SampleModel> samples;   // one per slot, in slot order
    juce::String presetName;            // sanitised; never empty when the mapping file has a name
    bool sliceImport = false;           // some slot has a trim start of 1 or more or a trim end
};

/** On failure returns none and sets error: the parser's text, "Sample from .elmulti not found: "
    with the slot's sample text, or "Failed to read source sample for .elmulti: " with the
    decoder's text. No samples are returned after any failure; error is untouched on success. */
std::optional<ElmultiImportResult> importElmultiFile (const juce::File& mappingFile,
                                                      const juce::Array<juce::File>& droppedFiles,
                                                      juce::String& error);

/** Moves a slice end whose sound is cut off into the following audio, until four windows in a
    row are quiet, never beyond limit. A slice that ends loud but is followed only by quiet keeps
    its end: nothing of its sound lies beyond it. */
int64_t refineSliceEnd (const juce::AudioBuffer<float>& audio, int64_t start, int64_t end, int64_t limit);

/** RMS of the channel mean over frames [a, b) (at least one frame; frames outside the buffer
    count as silence). */
float windowRms (const juce::AudioBuffer<float>& audio, int64_t a, int64_t b);
