#pragma once

// The region record (`exportRegion`) that the export hands to each target's mapping writer: one
// juce::DynamicObject per exported WAV (for Tonverk+ one slice of the pooled WAV), keyed by name.
// Each target has its own key set with its own names for the same fact (`sample` or `fileName`;
// `pitch`, `rootnote` or `midiNote`; exclusive or inclusive loop ends), and each writer reads only
// its own keys. buildExportRegion is the one place that knows all key sets: the ZIP export fills an
// ExportSampleFacts from the finished sample and asks for the record of its target.
//
// Every value is an int, a bool or a string.
//
// Where the set placed a layer in a velocity range of its own, the SFZ, DecentSampler, EXS and
// Bento records carry it as `lovel` and `hivel`; a Tonverk layer's velocity is the loudest
// note-on it takes, so its records carry the range's top as their `velocity`.

#include "export/ExportSet.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <optional>

/** The export targets that have a mapping writer (the WAV target has none). */
enum class ExportRegionTarget
{
    tonverk,        // "tonverk"
    tonverkPlus,    // "tonverk_cv": every region is a slice of one pooled WAV
    opXy,           // "op-xy"
    bento,          // "bento"
    sfz,            // "other"
    exs,            // "exs"
    decentSampler   // "decent"
};

/** The target of an export target id; none for "wav" and unknown ids. */
std::optional<ExportRegionTarget> exportRegionTargetForId (const juce::String& targetId);

/** What the mapping writers need to know about one finished sample, as the export pipeline has it
    right before the WAV is written. */
struct ExportSampleFacts
{
    juce::String wavName;               // file name in the target's folder; Tonverk+: the pooled WAV
    int frames = 0;                     // of the rendered buffer (Tonverk+: of this slice)
    int channels = 0;
    int sampleRate = 0;                 // export rate, already rounded to Hz
    int bitDepth = 16;                  // requested depth; records carry exportWrittenBitDepth of it
    bool looped = false;
    int loopStart = 0;                  // in the rendered buffer
    int loopEnd = 0;                    // exclusive
    int crossfadeSamples = 0;
    int rootNote = -1;                  // as stored, -1 for none
    int roundRobinIndex = 0;            // the take the set decided (1-based), 0 for none
    bool usedRoundRobinLayers = false;  // the sample is a take
    bool autosampleUsedVelocityLayers = false; // its note has two or more layers
    int sfzTransposeSemitones = 0;
    int sfzTuneCents = 0;
    int wavBytes = 0;                   // size of the WAV file as written (EXS)
    int velocity = 110;                 // the velocity the set decided for its layer
    std::optional<LayerVelocityRange> velocityRange; // where the set plays its layer, when it placed it

    int poolOffset = 0;                 // Tonverk+: first frame of the slice in the pooled WAV
    bool lastInPool = false;            // Tonverk+: the last slice (its trim end is left out)
};

/** The facts of a sample as the export decided its place (ExportSet): its root and SFZ
    transposition from the record, its velocity and take from the decision, for every target. The
    pipeline adds the rendered buffer's facts and the WAV name. */
ExportSampleFacts exportFactsFromSample (const SampleModel& sample, const ExportSetMember& member);

/** The `exportRegion` record of one sample for a target, with that target's keys in order. */
juce::var buildExportRegion (ExportRegionTarget target, const ExportSampleFacts& facts);

/** The velocity range a record carries (`lovel`, `hivel`, both ends in 0..127, the low one not
    above the high one); none for a record without one. */
std::optional<LayerVelocityRange> regionVelocityRange (const juce::var& region);

/** True when a's `pitch` is below b's. Both must hold objects. */
bool compareExportRegionsByPitch (const juce::var& a, const juce::var& b);

/** OP-XY: sorts the list by `pitch` (regions of equal pitch keep their order) and gives every region
    its key range (`lokey`, `hikey`) from the midpoints to its neighbours, covering 0..127. */
void assignOpXyKeyRanges (juce::Array<juce::var>& regions);
