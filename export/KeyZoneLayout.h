#pragma once

// The key zones, velocity layers and round-robin slots that the SFZ and DecentSampler writers
// derive from one list of `exportRegion` records: regions are grouped by pitch, every pitch gets
// the keys up to the midpoints to its neighbours, the velocity layers split 1..127 evenly by rank
// (whatever the recorded velocities were), and each (pitch, layer, round robin) slot is filled with
// one chosen region. A pitch whose regions carry velocity ranges of their own (`lovel`, `hivel`:
// the ranges its instrument gave its layers, which the export made cover 1..127) plays each layer
// there instead, and only in as many groups as it has layers.

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

struct KeyZoneVelocityLayer
{
    int lovel = 1;
    int hivel = 127;
    bool operator== (const KeyZoneVelocityLayer& o) const { return lovel == o.lovel && hivel == o.hivel; }
};

/** One region as the layout sees it, values read with the writers' fallbacks. */
struct KeyZoneRegion
{
    int position = 0;           // in KeyZoneLayout::sortedRegions
    int pitch = 60;             // 0..127
    int velocity = 110;         // 0..127
    int rrIndex = -1;           // 1-based; 0 or less for none
    bool loopEnabled = false;
    int loopStart = 0;
    int loopEndExclusive = 0;
    std::optional<KeyZoneVelocityLayer> velocityRange; // `lovel`..`hivel` when the region carries both
};

struct KeyZonePitchGroup
{
    int pitch = 0;
    std::vector<int> positions;     // in sortedRegions
};

struct KeyZoneKeyRange
{
    int lo = 0;
    int hi = 127;
};

struct KeyZoneLayout
{
    juce::Array<juce::var> sortedRegions;               // the objects of the input, sorted
    bool anyLoop = false;
    bool anyRoundRobin = false;
    std::vector<KeyZonePitchGroup> pitchGroups;         // ascending pitch
    std::map<int, KeyZoneKeyRange> keyRanges;           // by pitch
    std::vector<KeyZoneRegion> zoneRegions;             // one per sorted region, same order
    std::map<int, std::vector<int>> velocitiesByPitch;  // distinct, ascending
    bool hasVelocityLayers = false;
    int layerCount = 0;
    std::vector<KeyZoneVelocityLayer> layerRanges;      // only with two or more layers
    int rrCount = 0;
};

/** Plain lookup as the writers use it where a missing key simply reads as 0. */
int regionPlainInt (const juce::var& region, const juce::Identifier& key);
/** The integer under key, or fallback when the object lacks it (or is not an object). */
int regionIntProperty (const juce::var& region, const juce::Identifier& key, int fallback);
/** The key converted to bool; false when it is missing. */
bool regionBoolProperty (const juce::var& region, const juce::Identifier& key);

/** Sort order of the layout: pitch, then rrIndex (-1 when missing), then velocity, ascending. */
bool compareKeyZoneRegions (const juce::var& a, const juce::var& b);

/** The layout of a region list. Elements that are not objects are left out; regions equal in pitch,
    round robin and velocity keep their list order. */
KeyZoneLayout buildKeyZoneLayout (const juce::Array<juce::var>& regions);

/** The regions one (pitch, velocity layer) plays in turn: with round robins in the layout, position
    r holds the take numbered r, takes without a number fill free positions or lengthen the cycle,
    and an empty position repeats the first take; without round robins every take of the layer in
    turn (one region: no cycle). A pitch with fewer layers plays its loudest in the layers above. */
std::vector<const KeyZoneRegion*> keyZoneCycle (const KeyZoneLayout& layout, int pitch, int layerIndex);

/** The region that plays the slot (pitch, velocity layer, 1-based position in its cycle); position 0
    or one past the cycle gives the cycle's first region; none when the pitch has no region. */
const KeyZoneRegion* findKeyZoneRegion (const KeyZoneLayout& layout, int pitch, int layerIndex, int rrPosition);

/** One velocity group of the mapping (a layer index of the layout): the range its group line
    carries, and the zones it plays. Pitches that play their own ranges write them on their regions,
    unless every zone of the group plays the same range, which the group line then says. */
struct KeyZoneGroup
{
    struct Zone
    {
        int pitch = 0;
        std::vector<const KeyZoneRegion*> cycle;            // keyZoneCycle of the pitch and layer
        std::optional<KeyZoneVelocityLayer> ownRange;       // written on each region of the cycle
    };
    std::optional<KeyZoneVelocityLayer> groupRange;         // none without velocity layers
    std::vector<Zone> zones;                                // ascending pitch
};

/** The group of layer index `layerIndex` (0 .. layerCount - 1; 0 without velocity layers). */
KeyZoneGroup keyZoneGroup (const KeyZoneLayout& layout, int layerIndex);

/** The number of velocity groups the mapping writes: layerCount with velocity layers, else 1. */
int keyZoneGroupCount (const KeyZoneLayout& layout);

/** A mapping loop in frames: start at least 0, the exclusive end turned inclusive and at least one
    frame after the start. */
struct InclusiveLoop
{
    int start = 0;
    int end = 1;
};
InclusiveLoop inclusiveMappingLoop (int loopStart, int loopEndExclusive);
