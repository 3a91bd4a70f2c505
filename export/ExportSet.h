#pragma once

// What one export holds, decided once before anything is named or rendered: which samples are
// round-robin takes of one note and layer, which are velocity layers of a note (and in which order
// of level), and which are independent notes. Every target's mapping, the entry names and the level
// step read this one decision, so the key zones, the names and the gains never disagree.
//
// Which note, layer and take a sample is comes from the grouping (samplePlaceInSet): a take is a
// take of the layer it shares with the other takes of its note; any other sample is a layer of
// its own. Decided here: layers are ordered by their named velocity when every layer has one, by
// the layer numbers their names give (v1 below v2) when every layer has one, else by the level
// they were recorded at (before the import's level fix-up; layers within 0.05 dB keep list
// order); the takes of a layer by their round-robin index. Every member, a note's only sample
// included, gets the velocity and the take the mappings play it as and its entry name says.

#include "model/ExportNames.h"
#include "model/SampleModel.h"

#include <optional>
#include <vector>

struct ExportSetMember
{
    int sampleIndex = -1;       // in the sample list
    int pitch = 60;             // the note the mappings place it on
    int layer = 0;              // rank by level among the layers of the note, 0 the softest
    int layerCount = 1;
    int take = 0;               // 1-based position among the takes of its layer; 0 when the layer has one
    int takeCount = 1;
    /** The velocity every mapping writes for the member's layer and its entry name says: the
        layers' named velocities when they rise with the layers, else one per rank (127 the top);
        for a note of one layer its named velocity, else 110. */
    int velocity = 110;
    /** The velocity the sample's names, import or autosampling gave it, if any. */
    std::optional<int> ownVelocity;
    /** The members of one note (two or more samples) share one level gain. */
    int levelGroup = -1;
    float sourcePeak = 0.0f;    // largest magnitude of the source audio
};

struct ExportSet
{
    std::vector<ExportSetMember> members;   // in selection order; samples without audio are left out
    std::vector<float> groupPeaks;          // by levelGroup: the loudest member's peak
    bool velocityLayers = false;            // some note has two or more layers
    bool roundRobins = false;               // some layer has two or more takes

    /** The member of a sample; nullptr when it is not in the set. */
    const ExportSetMember* memberFor (int sampleIndex) const;
    /** A set with layers or takes: its levels are relative and only limited, never normalised. */
    bool isMultiLayer() const { return velocityLayers || roundRobins; }
    /** The one gain a member's level step applies in a multi-layer set: the note's loudest member
        reaches at most the export ceiling, the others keep their ratios to it. */
    float limiterGainFor (const ExportSetMember& member) const;
};

/** The tokens of a sample's entry name for a target as the set placed it: its layer's velocity
    and its take (exportNameTokensForPlace); none for a sample outside the set (without audio). */
ExportNameTokens exportEntryTokens (const ExportSetMember* member, const juce::String& targetId, const ExportSet& set);

/** The entry name of a sample for a target as the set placed it. `index` numbers a sample without
    a root note. */
juce::String exportEntryName (const SampleModel& sample, const ExportSetMember* member, int index,
                              const juce::String& targetId, const juce::String& baseName, const ExportSet& set);

/** The decision over the selected samples (positions in `samples`, in export order). Reads the
    grouping fields normalizeSampleGrouping set and the samples' audio where levels matter (the
    members of a note with two or more samples; a note's only sample for its peak, and only in a
    set with layers or takes: elsewhere its sourcePeak stays 0); changes nothing. Without
    `measureLevels` no audio is read: which samples are layers and takes stays the same, but layers
    without named velocities keep their list order and every level is 0 (enough for names). */
ExportSet decideExportSet (const std::vector<SampleModel>& samples, const std::vector<int>& selection,
                           bool measureLevels = true);
