#pragma once

// Where an EXS zone's audio and loop lie in the decoded source file: the slice a zone cuts from
// a pooled file (limited to 90 seconds), the zone's loop moved into that slice, and the loop of a
// zone that plays a whole file. Pure arithmetic on frame positions, ends exclusive.
//
// Slice and loop ends may reach the very end of the audio: this program's own EXS export writes
// a sample end equal to the frame count and loops that end on the last frame, and both must come
// back unchanged.

#include "import/ExsReader.h"

#include <cstdint>
#include <optional>
#include <vector>

struct ExsFrameRange
{
    int64_t start = 0;
    int64_t end = 0; // exclusive
};

/** True when the zones of one source file address slices of it rather than the whole file. */
bool exsZonesUseSlices (const std::vector<ExsZone>& zonesOfOneSample);

/** The part of a source of sourceLength frames at sampleRate that the zone plays, at most 90
    seconds long; none when fewer than three frames remain. */
std::optional<ExsFrameRange> exsZoneSliceBounds (const ExsZone& zone, int64_t sourceLength, double sampleRate);

/** The zone's loop relative to a slice that starts at sliceStart and is sliceLength frames long;
    none when the zone does not loop or no loop of more than two frames fits. */
std::optional<ExsFrameRange> exsZoneSliceLoop (const ExsZone& zone, int64_t sliceStart, int64_t sliceLength);

/** The zone's loop in a whole file of `length` frames, clamped into it; none when the zone does
    not loop or no loop of more than two frames fits. */
std::optional<ExsFrameRange> exsZoneWholeFileLoop (const ExsZone& zone, int64_t length);
