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
//
// Where the instrument a note came from gave each of its layers a velocity range (an SFZ's
// lovel/hivel, an EXS zone's range, a Tonverk layer's span), those ranges order the layers and
// every target plays them there. Ranges that leave gaps or overlap are made to meet halfway
// between one layer's top and the next one's bottom, the softest layer playing from 1 and the
// loudest up to 127, so every note-on plays exactly one layer, as it does on every target. Layers
// whose ranges cannot be put in one order (two alike, or one inside another: layers that sound
// together) and notes where some layer has no range are split by the targets as without ranges.

#include "model/ExportNames.h"
#include "model/SampleModel.h"

#include <optional>
#include <vector>

/** The velocities one layer of a note plays, both ends included. */
struct LayerVelocityRange
{
    int low = 1;
    int high = 127;
    bool operator== (const LayerVelocityRange& o) const { return low == o.low && high == o.high; }
    bool operator!= (const LayerVelocityRange& o) const { return ! (*this == o); }
};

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
    /** Where the member's layer plays, when the ranges its instrument gave place the note's
        layers; the layers of such a note cover 1..127 without gaps or overlaps. Empty: the
        targets split the velocities between the layers themselves. */
    std::optional<LayerVelocityRange> velocityRange;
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

/** How much of the samples' audio the decision reads. */
enum class ExportSetLevels
{
    none,       // no audio: layers no name ranks keep their list order (enough to count what is kept)
    recorded,   // the level each such layer was recorded at, which ranks it (what names say)
    peaks       // that, and the peaks the export's level step needs
};

/** The decision over the selected samples (positions in `samples`, in export order). Reads the
    grouping fields normalizeSampleGrouping set and as much audio as `levels` says: the recorded
    level of the members of notes whose layers no names rank; with peaks, the level and peak of
    every member of a note with two or more samples (their shared gain) and, in a set with layers
    or takes, the peak of a note's only sample. Levels and peaks not read stay 0. Changes nothing. */
ExportSet decideExportSet (const std::vector<SampleModel>& samples, const std::vector<int>& selection,
                           ExportSetLevels levels = ExportSetLevels::peaks);
