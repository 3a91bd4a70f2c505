#pragma once

// Logic EXS instrument (.exs) of an export, built in memory: little-endian chunks of an 84-byte
// header and a payload, in the order instrument, zones, groups, samples, parameters. Samples are
// named by file name only; the group settings and instrument parameters are fixed templates.

#include "export/ExsZones.h"

#include <juce_core/juce_core.h>

enum class ExsChunkType
{
    Instrument = 0,
    Zone = 1,
    Group = 2,
    Sample = 3,
    Parameters = 4
};

/** The whole file; an empty block when no zone can be resolved (the export then stores no .exs). */
juce::MemoryBlock writeExsInstrument (const juce::String& instrumentName, const juce::Array<juce::var>& regions);

/** The 84-byte chunk header (payload size, index, flags, "TBOS", a 64-byte name), then the payload. */
void writeExsChunkHeader (juce::OutputStream& out, ExsChunkType type, const juce::String& name,
                          const juce::MemoryBlock& payload, int chunkIndex, int flags);

/** Exactly fieldSize bytes: the first fieldSize - 1 characters, printable ASCII as it is and every
    other character as "_", then zero bytes (at least one). */
void writeExsFixedName (juce::OutputStream& out, const juce::String& text, int fieldSize);

juce::MemoryBlock writeExsHeaderPayload (int zoneCount, int groupCount, int sampleCount);
juce::MemoryBlock writeExsZonePayload (int rootKey, int keyLow, int keyHigh, int velocityLow, int velocityHigh,
                                       int sampleEnd, bool loopEnabled, bool oneShot, int loopStart, int loopEnd,
                                       int groupNumber, int sampleNumber);
juce::MemoryBlock makeExsGroupPayload (bool roundRobin, int groupNumber);
juce::MemoryBlock writeExsSamplePayload (int waveDataStart, int frameCount, int sampleRate, int bitDepth, int channels,
                                         int wavBytes, const ResolvedExsZone& zone);
juce::MemoryBlock exsParameterTemplate();
