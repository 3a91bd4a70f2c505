#pragma once

// Grouping of a sample list into velocity layers and round robins. The knowledge lives in a few
// per-sample fields (autosampleVelocity, autosampleUsedVelocityLayers, importRoundRobinIndex,
// importUsedRoundRobinLayers, importDynamicsLayer) and is derived again from file names and import
// facts every time the list changes, so it never goes stale after a rename or a merge.
//
// Nothing here locks: the caller owns the list for the duration of a call (the import worker its
// own batch, the message thread the editor's list).

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// Names of a sample, each trimmed. A sample restored from a session archive has the archive as
// its sourceFile, whose name says nothing about the sample: the session keeps the recording's
// name as the stored name, and that is its source name.

/** True when sourceFile is a session archive (extension ".corvanta", any case). */
bool isSessionArchiveSample (const SampleModel& sample);
/** The recording's name: the file name of sourceFile without its extension (a leading dot is
    kept); for a sample restored from a session archive, the stored name. */
juce::String sampleSourceName (const SampleModel& sample);
/** fileName without its extension (a leading dot is kept). */
juce::String sampleStoredName (const SampleModel& sample);
/** The source name, or the stored name when the source name is empty. */
juce::String sampleGroupingName (const SampleModel& sample);
/** exportName, or the grouping name when exportName is empty. */
juce::String sampleDisplayName (const SampleModel& sample);
/** importRoundRobinIndex when at least 1, else autosampleRoundRobinIndex when at least 1. */
std::optional<int> effectiveRoundRobinIndex (const SampleModel& sample);

// What a sample is in the instrument the list makes. These facts are decided here, once, from
// what normalizeSampleGrouping left in the sample; every reader of the set (the export's set
// decision, and through it every target's mapping, the entry names and the export strip) asks
// samplePlaceInSet and derives none of them again:
// - note: the key the mappings place the sample on: its root note, 60 without one;
// - take: its effective round-robin index, which the grouping took from an rr token, from the
//   autosampler, or gave itself when it numbered the takes of an SFZ sequence, the slices of one
//   EXS recording or same-named recordings; a sample without one is a layer of its own;
// - layer: which takes of one note cycle together. Takes share a layer when they share the facts
//   the grouping numbered them by: an SFZ region's articulation, dynamics layer and velocity (the
//   group its takes are numbered in, whatever their file names say); any other take's named
//   velocity, else its dynamics mark, else the stem of its grouping name (the name without its
//   note, velocity, take and dynamics tokens). A layer number right before the take's round-robin
//   token ("Pad_C3_v2_rr1") keeps its layer apart from the note's other numbers in every case.
struct SamplePlaceInSet
{
    int note = 60;
    std::optional<int> take;
    /** Equal for the takes of one layer of a note; empty for a sample that is no take. */
    juce::String layer;
    /** The velocity the sample's names, its import or its autosampling give it, else its dynamics
        mark's. */
    std::optional<int> velocity;
    /** The layer number v1..v4 before the round-robin token of its name: 1 the softest layer. */
    std::optional<int> layerNumber;
};

SamplePlaceInSet samplePlaceInSet (const SampleModel& sample);

// Per-sample steps over the token names (source name unless a session archive, then stored name).

/** Velocity from the first name that has one; otherwise autosampleVelocity is left as it is. */
void applyVelocityFromName (SampleModel& sample);
/** importRoundRobinIndex from the first name that has a round-robin token, else -1. */
void applyRoundRobinIndexFromName (SampleModel& sample);
/** importDynamicsLayer from the first name that has a dynamics mark, else empty. */
void applyDynamicsLayerFromName (SampleModel& sample);
/** Velocity of the dynamics mark, unless a name carries an explicit velocity token. */
void applyDynamicsVelocityFromName (SampleModel& sample);
/** True when one name carries both a round-robin and a velocity token. */
bool nameHasRoundRobinAndVelocity (const SampleModel& sample);

/** Re-derives the grouping fields of every sample and names the round robins for export. */
void normalizeSampleGrouping (std::vector<SampleModel>& samples);

// Steps of the normalisation; the last two work on one group of list positions.
/** Numbers as round robins the takes (distinct recording files) of one note and name stem. */
void numberRoundRobinsByRootAndStem (std::vector<SampleModel>& samples);
void markVelocityLayers (std::vector<SampleModel>& samples, const std::vector<size_t>& group);
void resetSequentialVelocities (std::vector<SampleModel>& samples, const std::vector<size_t>& group);

bool hasRoundRobinGroups (const std::vector<SampleModel>& samples);
bool hasRoundRobinGroupsInSelection (const std::vector<SampleModel>& samples, const std::vector<int>& positions);
bool hasVelocityLayerGroups (const std::vector<SampleModel>& samples);
bool hasVelocityLayerGroupsInSelection (const std::vector<SampleModel>& samples, const std::vector<int>& positions);

/** True when more than half of the samples are one-shots; false for an empty list. */
bool isMostlyOneShot (const std::vector<SampleModel>& samples);
