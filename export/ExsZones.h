#pragma once

// The zones of an exported EXS instrument, resolved from the batch's `exportRegion` records: each
// zone's WAV file, root key, key range (up to the midpoints between neighbouring root keys),
// velocity range (0..127 divided evenly by layer rank, whatever the recorded velocities were; a
// note whose regions carry `lovel` and `hivel` plays each layer in its own range instead), loop,
// WAV facts and round-robin pass. The order of the list is the order of the zone and sample
// chunks in the file.

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

struct ResolvedExsZone
{
    juce::String sampleFile;    // the WAV file name beside the .exs file
    juce::String zoneName;      // sampleFile without its last extension
    int rootKey = 60;
    int keyLow = 0;
    int keyHigh = 127;
    int velocityLow = 0;
    int velocityHigh = 127;
    bool loopEnabled = false;
    bool oneShot = false;       // always the negation of loopEnabled in a resolved zone
    int loopStart = 0;
    int loopEndExclusive = 0;
    int wavBytes = 0;
    int waveDataStart = 44;
    int frameCount = 0;
    int sampleRate = 44100;
    int bitDepth = 16;
    int channels = 2;           // a region without the key gives 1
    int rrIndex = 0;            // 1-based pass; 0 for none
};

/** The regions of one root key within one pass: indices into the sorted region list. */
struct ExsPitchGroup
{
    int pitch = 0;
    std::vector<int> regionIndices;
};

/** Fills zones (cleared first) from the regions; false when no zone results. */
bool resolveExsZones (const juce::Array<juce::var>& regions, std::vector<ResolvedExsZone>& zones);

/** One zone with the given ranges; none for a null region, an empty sample name, or a missing or
    zero file size or frame count. */
std::optional<ResolvedExsZone> makeResolvedExsZone (const juce::DynamicObject* region, int rootKey, int keyLow,
                                                    int keyHigh, int velocityLow, int velocityHigh);

/** Sort order: pitch, then rrIndex (missing: 0), then velocity, ascending. */
bool compareExsRegions (const juce::var& a, const juce::var& b);

/** Consecutive accepted objects of equal clamped pitch form one group. */
std::vector<ExsPitchGroup> groupExsRegionsByPitch (const juce::Array<juce::var>& sorted,
                                                   const std::function<bool (const juce::DynamicObject*)>& accept);

/** Pitch to (low key, high key): the boundaries lie at the midpoints, rounded down, between
    neighbouring root keys; the ranges cover 0..127. */
std::map<int, std::pair<int, int>> computeExsKeyRanges (const std::vector<ExsPitchGroup>& groups);

/** 0..127 divided into layerCount velocity ranges (L = 3: 0-41, 42-84, 85-127). */
std::vector<std::pair<int, int>> computeExsVelocityRanges (int layerCount);
