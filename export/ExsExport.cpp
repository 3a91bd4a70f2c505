/*
 * Builds an EXS instrument in memory as a run of chunks, each an 84-byte header followed by a
 * payload. Small builders return the payloads of instrument, zone, group, sample and parameters,
 * and writeExsInstrument puts them in order after resolveExsZones has turned the regions into
 * zones. Chunks refer to each other by number: zone i names sample i and a group, so the loops
 * that write them must count alike. Integers go out low byte first, as JUCE's writeInt does and as
 * the hand-filled blocks repeat.
 */
#include "export/ExsExport.h"

#include <algorithm>
#include <iterator>

namespace
{
// Sizes in bytes. The chunk header is five 4-byte fields plus the 64-byte name, 84 in all; the
// payload sizes leave it out.
constexpr int kChunkHeaderBytes = 84;
constexpr int kChunkNameBytes = 64;
constexpr int kInstrumentPayloadBytes = 40;
constexpr int kZonePayloadBytes = 96;
constexpr int kGroupPayloadBytes = 92;
constexpr int kSamplePayloadBytes = 592;
constexpr int kSampleNameBytes = 256;
constexpr int kParameterPayloadBytes = 1108;
constexpr int kParameterChunkFlags = 0x4000;

// Copies the stream into a block. The size check exists in debug builds only, so a release build
// would pass on a payload of the wrong length.
juce::MemoryBlock blockOf (juce::MemoryOutputStream& stream, int expectedSize)
{
    jassert ((int) stream.getDataSize() == expectedSize);
    juce::ignoreUnused (expectedSize);
    return stream.getMemoryBlock();
}

void writeZeros (juce::OutputStream& out, int count)
{
    for (int i = 0; i < count; ++i)
        out.writeByte (0);
}

// Holds keys and velocities in the MIDI range: -1 becomes 0 and 200 becomes 127.
uint8_t clampedByte (int value)
{
    return (uint8_t) std::clamp (value, 0, 127);
}

// The id takes a single byte here, so an id above 255 has to go in the second table.
struct ParameterSlot
{
    uint8_t id;
    int16_t value;
};

// The first parameter table: one id byte and one signed 16-bit value per slot; slots 47..99 are 0.
constexpr ParameterSlot kParameterSlots[] = {
    { 7, 0 },    { 8, 0 },     { 3, 0 },     { 4, 0 },    { 5, 99 },   { 20, 0 },   { 73, 0 },   { 243, 0 },
    { 30, 1000 }, { 29, 0 },   { 75, 100 },  { 46, 0 },   { 90, 0 },   { 89, 0 },   { 60, 0 },   { 61, 98 },
    { 62, 0 },   { 64, 0 },    { 63, 98 },   { 76, 0 },   { 77, 0 },   { 78, 0 },   { 79, 0 },   { 80, 0 },
    { 92, 0 },   { 82, 0 },    { 83, 0 },    { 84, 0 },   { 81, 127 }, { 85, 0 },   { 97, 0 },   { 165, 1 },
    { 167, 98 }, { 166, -1 },  { 172, 64 },  { 173, 8 },  { 174, -14 }, { 175, -1 }, { 176, 0 }, { 177, 0 },
    { 179, 6 },  { 180, -12 }, { 181, 1 },   { 182, 0 },  { 183, 343 }, { 254, 1000 },
};
// The loop that copies these fills slots 0 to 45. Slot 46 is set by hand afterwards, so a 47th
// entry would be partly overwritten.
static_assert (std::size (kParameterSlots) == 46);

struct ParameterEntry
{
    uint16_t id;
    int16_t value;
};

// The second table, from byte 308: an unsigned 16-bit id and a signed 16-bit value per entry.
constexpr ParameterEntry kParameterEntries[] = {
    { 378, 0 }, { 375, 1000 }, { 376, 0 }, { 377, 100 }, { 389, 3 }, { 390, 3 },  { 363, 2 }, { 500, 0 },
    { 362, 2 }, { 501, 0 },    { 353, 2 }, { 354, 0 },   { 355, 0 }, { 357, 0 },  { 358, 0 }, { 359, 0 },
    { 502, 0 }, { 503, 2 },    { 505, 0 }, { 506, 0 },   { 509, 0 }, { 511, 0 },  { 512, 0 }, { 515, 0 },
    { 516, 2 }, { 518, 0 },    { 519, 0 }, { 522, 0 },   { 524, 0 }, { 525, 0 },  { 528, 0 }, { 335, 0 },
    { 334, 0 }, { 336, 0 },    { 337, 0 }, { 341, 0 },   { 340, 0 }, { 342, 0 },  { 343, 0 }, { 344, 0 },
    { 347, 0 }, { 349, 0 },    { 492, 0 }, { 491, 98 },  { 493, 0 }, { 496, 0 },  { 498, 0 }, { 535, 1 },
    { 282, 48 }, { 387, -10 }, { 388, 1 },
};
// 51 entries of 4 bytes fill bytes 308 to 511; the rest of the payload stays zero.
static_assert (std::size (kParameterEntries) == 51);
} // namespace

// Writes exactly fieldSize bytes, of which the last is always zero: a 64-byte field takes at most
// 63 characters. Each character outside printable ASCII becomes one underscore, so the byte count
// equals the character count.
void writeExsFixedName (juce::OutputStream& out, const juce::String& text, int fieldSize)
{
    int written = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && written < fieldSize - 1; ++written)
    {
        const auto c = p.getAndAdvance();
        out.writeByte ((char) (c >= 0x20 && c <= 0x7E ? (uint8_t) c : (uint8_t) '_'));
    }
    writeZeros (out, fieldSize - written);
}

// Writes the payload too, not just the header. The size field counts the payload alone, and only
// the low four bits of the type are stored.
void writeExsChunkHeader (juce::OutputStream& out, ExsChunkType type, const juce::String& name,
                          const juce::MemoryBlock& payload, int chunkIndex, int flags)
{
    out.writeByte (0x01);
    out.writeByte (0x01);
    out.writeByte (0x00);
    out.writeByte ((char) ((int) type & 0x0F));
    out.writeInt ((int) payload.getSize());
    out.writeInt (chunkIndex);
    out.writeInt (flags);
    out.write ("TBOS", 4);
    writeExsFixedName (out, name, kChunkNameBytes);
    out.write (payload.getData(), payload.getSize());
}

juce::MemoryBlock writeExsHeaderPayload (int zoneCount, int groupCount, int sampleCount)
{
    juce::MemoryOutputStream s;
    s.writeInt (0);
    s.writeInt (zoneCount);
    s.writeInt (groupCount);
    s.writeInt (sampleCount);
    s.writeInt (1);
    writeZeros (s, 20);
    return blockOf (s, kInstrumentPayloadBytes);
}

// The fields sit at fixed offsets, so the zero runs between them must keep their lengths. The
// sample end and loop end are frame positions; a one-shot zone gets 0x09 as its first byte.
juce::MemoryBlock writeExsZonePayload (int rootKey, int keyLow, int keyHigh, int velocityLow, int velocityHigh,
                                       int sampleEnd, bool loopEnabled, bool oneShot, int loopStart, int loopEnd,
                                       int groupNumber, int sampleNumber)
{
    juce::MemoryOutputStream s;
    s.writeByte ((char) (0x08 | (oneShot ? 0x01 : 0x00))); // 0x08: the velocity range is in use
    s.writeByte ((char) clampedByte (rootKey));
    writeZeros (s, 4);
    s.writeByte ((char) clampedByte (keyLow));
    s.writeByte ((char) clampedByte (keyHigh));
    s.writeByte (0);
    s.writeByte ((char) clampedByte (velocityLow));
    s.writeByte ((char) clampedByte (velocityHigh));
    s.writeByte (0);
    s.writeInt (0);             // sample start
    s.writeInt (sampleEnd);
    s.writeInt (loopStart);
    s.writeInt (loopEnd);       // exclusive
    s.writeInt (0);
    s.writeByte (0);
    s.writeByte (loopEnabled ? 1 : 0);
    writeZeros (s, 54);
    s.writeInt (groupNumber);
    s.writeInt (sampleNumber);
    return blockOf (s, kZonePayloadBytes);
}

// Starts from a zeroed block and sets only the bytes that differ from zero.
juce::MemoryBlock makeExsGroupPayload (bool roundRobin, int groupNumber)
{
    juce::MemoryBlock block (kGroupPayloadBytes, true);
    auto* b = static_cast<uint8_t*> (block.getData());
    b[5] = 0;       // low velocity
    b[6] = 127;     // high velocity
    b[32] = 0x80;
    b[34] = 2;
    b[35] = 0x80;
    b[38] = 0x50;
    b[39] = 0x8C;
    b[55] = 4;
    b[87] = 127;
    b[89] = 127;
    b[91] = 1;

    // Bytes 80-83 link a round-robin group to the one before it; -1 marks the first (and a plain group).
    int32_t previous = -1;
    // Each later group points at its predecessor: group 2 stores 1, as bytes 01 00 00 00, while
    // group 0 keeps -1, four bytes of FF.
    if (roundRobin)
    {
        b[52] = 4;
        b[84] = 2;
        if (groupNumber >= 1)
            previous = groupNumber - 1;
    }
    // Going through unsigned makes the shifts well defined for -1.
    const auto p = (uint32_t) previous;
    b[80] = (uint8_t) p;
    b[81] = (uint8_t) (p >> 8);
    b[82] = (uint8_t) (p >> 16);
    b[83] = (uint8_t) (p >> 24);
    return block;
}

// Only the file name is taken from the zone; the figures come from the other arguments. The name
// keeps at most 255 characters.
juce::MemoryBlock writeExsSamplePayload (int waveDataStart, int frameCount, int sampleRate, int bitDepth, int channels,
                                         int wavBytes, const ResolvedExsZone& zone)
{
    juce::MemoryOutputStream s;
    s.writeInt (waveDataStart);
    s.writeInt (frameCount);
    s.writeInt (sampleRate);
    s.writeInt (bitDepth);
    s.writeInt (channels);
    s.writeInt (channels);
    s.writeInt (0);
    s.write ("EVAW", 4);
    s.writeInt (wavBytes);
    writeZeros (s, 300);
    writeExsFixedName (s, zone.sampleFile, kSampleNameBytes);
    return blockOf (s, kSamplePayloadBytes);
}

juce::MemoryBlock exsParameterTemplate()
{
    juce::MemoryBlock block (kParameterPayloadBytes, true);
    auto* b = static_cast<uint8_t*> (block.getData());
    // Stores the low 16 bits, low byte first. Negative values come out as two's complement: -14 is
    // written F2 FF.
    auto put16 = [b] (int offset, int value)
    {
        b[offset] = (uint8_t) (value & 0xFF);
        b[offset + 1] = (uint8_t) ((value >> 8) & 0xFF);
    };

    b[0] = 100; // slots in the first table
    for (size_t k = 0; k < std::size (kParameterSlots); ++k)
    {
        b[4 + k] = kParameterSlots[k].id;
        put16 (104 + 2 * (int) k, kParameterSlots[k].value);
    }
    // Slot 46 keeps id 0 and holds its value bytes in this order.
    b[104 + 2 * 46] = 0x03;
    // put16 would store 0x03E8 with E8 first, so these two bytes are set singly.
    b[104 + 2 * 46 + 1] = 0xE8;

    // Each entry takes four bytes, id then value: entry 1 starts at 312.
    for (size_t e = 0; e < std::size (kParameterEntries); ++e)
    {
        const int offset = 308 + 4 * (int) e;
        put16 (offset, kParameterEntries[e].id);
        put16 (offset + 2, kParameterEntries[e].value);
    }
    return block;
}

// Returns an empty block when the regions cannot be resolved, so a caller has to check the size
// before using the result.
juce::MemoryBlock writeExsInstrument (const juce::String& instrumentName, const juce::Array<juce::var>& regions)
{
    std::vector<ResolvedExsZone> zones;
    if (! resolveExsZones (regions, zones))
        return {};

    int maxRoundRobin = 0;
    for (const auto& z : zones)
        maxRoundRobin = std::max (maxRoundRobin, z.rrIndex);
    // Round robin needs an index of 2 or more. Indices 1 to 3 give three groups; if the highest is
    // 1, there is one plain group.
    const bool roundRobin = maxRoundRobin >= 2;
    const int groupCount = roundRobin ? maxRoundRobin : 1;
    const int zoneCount = (int) zones.size();

    auto name = instrumentName.trim();
    if (name.isEmpty())
        name = "Instrument";

    juce::MemoryOutputStream out;
    // Reserves the full size up front: one zone and one group make five chunks, 5 * 84 + 1928 =
    // 2348 bytes. A new chunk type has to be added to this sum.
    out.preallocate ((size_t) (kChunkHeaderBytes * (2 + 2 * zoneCount + groupCount) + kInstrumentPayloadBytes
                               + zoneCount * (kZonePayloadBytes + kSamplePayloadBytes) + groupCount * kGroupPayloadBytes
                               + kParameterPayloadBytes));

    // The zone count is passed as the sample count too, because every zone gets its own sample
    // chunk.
    writeExsChunkHeader (out, ExsChunkType::Instrument, name, writeExsHeaderPayload (zoneCount, groupCount, zoneCount), 0, 0);

    for (int i = 0; i < zoneCount; ++i)
    {
        const auto& z = zones[(size_t) i];
        // Round-robin indices count from 1 and groups from 0; a zone without an index joins group
        // 0.
        const int group = roundRobin && z.rrIndex >= 1 ? z.rrIndex - 1 : 0;
        int loopStart = 0, loopEnd = 0;
        if (z.loopEnabled)
        {
            // Keeps the loop inside the sample and at least one frame long, given a sample with
            // frames. With 1000 frames, 1200 to 1100 becomes 999 to 1000, and 600 to 500 becomes
            // 600 to 601.
            loopStart = z.loopStart < 0 ? 0 : std::min (z.loopStart, z.frameCount - 1);
            loopEnd = z.loopEndExclusive < loopStart + 1 ? loopStart + 1 : std::min (z.loopEndExclusive, z.frameCount);
        }
        writeExsChunkHeader (out, ExsChunkType::Zone, z.zoneName,
                             writeExsZonePayload (z.rootKey, z.keyLow, z.keyHigh, z.velocityLow, z.velocityHigh, z.frameCount,
                                                  z.loopEnabled, z.oneShot, loopStart, loopEnd, group, i),
                             i, 0);
    }

    for (int j = 0; j < groupCount; ++j)
        writeExsChunkHeader (out, ExsChunkType::Group, groupCount == 1 ? juce::String ("Group 1") : "RR " + juce::String (j + 1),
                             makeExsGroupPayload (roundRobin, j), j, 0);

    // Must run in the same order as the zone loop, since zone i stored i as its sample number.
    for (int i = 0; i < zoneCount; ++i)
    {
        const auto& z = zones[(size_t) i];
        writeExsChunkHeader (out, ExsChunkType::Sample, z.sampleFile,
                             writeExsSamplePayload (z.waveDataStart, z.frameCount, z.sampleRate, z.bitDepth, z.channels, z.wavBytes, z),
                             i, 0);
    }

    // The only chunk with nonzero flags; its empty name leaves the name field all zeros.
    writeExsChunkHeader (out, ExsChunkType::Parameters, {}, exsParameterTemplate(), 0, kParameterChunkFlags);
    return out.getMemoryBlock();
}
