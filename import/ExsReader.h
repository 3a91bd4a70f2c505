#pragma once

// Reader of Logic EXS sampler instruments: a little-endian chunk file of zones, groups and
// samples. Returns one ExsZone per zone that names a sample; every byte it does not list is
// ignored. Runs on the caller's thread, keeps no state and never throws.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

struct ExsZone
{
    juce::String sample;            // name or path as the instrument stores it
    int rootNote = 60;
    int keyLow = 0;
    int keyHigh = 127;
    int velocityLow = 0;
    int velocityHigh = 127;
    bool velocityRangeOn = false;
    bool loopOn = false;
    int loopStart = 0;              // source-audio frames; 0, 0 unless the zone loops forwards
    int loopEnd = 0;
    // The part of the source audio the zone plays. 64-bit: start + slice length of two 32-bit
    // fields may pass 2^31 and must not wrap into a negative position.
    int64_t sliceStart = 0;
    int64_t sliceEnd = 0;
    int groupIndex = 0;
    int rawSampleStart = 0;         // the stored fields, read as signed 32-bit
    int rawSampleEnd = 0;
    int rawSliceLength = 0;
    int rawLoopStart = 0;
    int rawLoopEnd = 0;
    juce::String groupName;         // trimmed; empty when no group chunk has groupIndex

    /** -1 for a zone without a velocity range (flag off and 0..127), else velocityHigh in 1..127. */
    int exportVelocity() const noexcept;
};

/** Zones beyond this many are refused ("EXS file has more than 100000 zones: " + name), as soon as
    the reader meets the first of them. */
constexpr int maxExsZones = 100'000;

/** Files larger than this are refused before they are read ("EXS file is too large: " + name). A
    zone takes under 200 bytes and a sample entry under 700, so the largest instruments in use (a few
    thousand zones) take a few megabytes. */
constexpr juce::int64 maxExsFileBytes = juce::int64 (64) << 20;

/** The zones in file order. On failure returns nothing and sets error ("EXS file not found: "
    + full path, "EXS file unreadable or empty: " + name, "No usable zones found in EXS file: "
    + name, or one of the two limits above). */
std::vector<ExsZone> parseExsFile (const juce::File& file, juce::String& error);

/** The bytes from `start` up to the first zero byte, at most maxLength and never past `size`.
    Valid UTF-8 is decoded as such; anything else is read as Latin-1, one character per byte. */
juce::String readExsChunkString (const uint8_t* data, size_t size, size_t start, size_t maxLength);

/** The articulation a group belongs to: "01 - Sustain v2" -> "Sustain", "Legato: layer 2" ->
    "Legato", "Pizz 1-4" -> "Pizz"; "(no group)" for a blank name. */
juce::String exsGroupArticulationKey (const juce::String& groupName);
