#pragma once

// A small EXS writer for the reader tests: chunks are assembled byte by byte, so the tests can
// lay out exactly what they need (short payloads, garbage, broken headers) and also rebuild the
// file layout this program's own EXS export produces.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvanta::test
{
using ExsBytes = std::vector<uint8_t>;

inline void putU32 (ExsBytes& b, size_t offset, uint32_t v)
{
    if (b.size() < offset + 4)
        b.resize (offset + 4, 0);
    for (int i = 0; i < 4; ++i)
        b[offset + size_t (i)] = uint8_t (v >> (8 * i));
}

inline void putName (ExsBytes& b, size_t offset, const std::string& name, size_t field)
{
    if (b.size() < offset + field)
        b.resize (offset + field, 0);
    for (size_t i = 0; i < name.size() && i + 1 < field; ++i)
        b[offset + i] = uint8_t (name[i]);
}

/** One chunk: the 84-byte header and the payload. declaredSize overrides the payload size field. */
inline ExsBytes exsChunk (uint8_t type, uint32_t id, const std::string& name, const ExsBytes& payload,
                          int64_t declaredSize = -1, uint32_t flags = 0, const char* signature = "TBOS")
{
    ExsBytes b (84, 0);
    b[0] = 0x01;
    b[1] = 0x01;
    b[2] = 0x00;
    b[3] = type;
    putU32 (b, 4, declaredSize >= 0 ? uint32_t (declaredSize) : uint32_t (payload.size()));
    putU32 (b, 8, id);
    putU32 (b, 12, flags);
    std::copy (signature, signature + 4, b.begin() + 16);
    putName (b, 20, name, 64);
    b.insert (b.end(), payload.begin(), payload.end());
    return b;
}

struct ExsZoneBytes
{
    size_t payloadSize = 96;
    uint8_t flags = 0x08;
    uint8_t root = 60;
    uint8_t keyLow = 0;
    uint8_t keyHigh = 127;
    uint8_t velocityLow = 0;
    uint8_t velocityHigh = 127;
    uint32_t sampleStart = 0;
    uint32_t sampleEnd = 0;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    bool loopOn = false;
    uint32_t group = 0;
    uint32_t sample = 0;
    uint32_t alternativeSample = 0; // written when the payload holds it (108 bytes or more)
    uint32_t sliceLength = 0;       // written when the payload holds it (124 bytes or more)
};

inline ExsBytes exsZonePayload (const ExsZoneBytes& z)
{
    ExsBytes p (z.payloadSize, 0);
    p[0] = z.flags;
    p[1] = z.root;
    p[6] = z.keyLow;
    p[7] = z.keyHigh;
    p[9] = z.velocityLow;
    p[10] = z.velocityHigh;
    putU32 (p, 12, z.sampleStart);
    putU32 (p, 16, z.sampleEnd);
    putU32 (p, 20, uint32_t (z.loopStart));
    putU32 (p, 24, uint32_t (z.loopEnd));
    p[33] = z.loopOn ? 1 : 0;
    putU32 (p, 88, z.group);
    putU32 (p, 92, z.sample);
    if (z.payloadSize >= 108)
        putU32 (p, 104, z.alternativeSample);
    if (z.payloadSize >= 124)
        putU32 (p, 120, z.sliceLength);
    p.resize (z.payloadSize);
    return p;
}

/** The 92-byte group template of the export, with a velocity range. */
inline ExsBytes exsGroupPayload (uint8_t velocityLow = 0, uint8_t velocityHigh = 127, bool roundRobin = false, int groupNumber = 0)
{
    ExsBytes p (92, 0);
    p[5] = velocityLow;
    p[6] = velocityHigh;
    p[32] = 0x80;
    p[34] = 2;
    p[35] = 0x80;
    p[38] = 0x50;
    p[39] = 0x8C;
    p[55] = 4;
    putU32 (p, 80, 0xffffffffu);
    p[87] = 127;
    p[89] = 127;
    p[91] = 1;
    if (roundRobin)
    {
        p[52] = 4;
        p[84] = 2;
        if (groupNumber >= 1)
            putU32 (p, 80, uint32_t (groupNumber - 1));
    }
    return p;
}

/** The 592-byte sample payload with the file name at byte 336. */
inline ExsBytes exsSamplePayload (const std::string& file, uint32_t frames = 0, uint32_t rate = 44100)
{
    ExsBytes p (592, 0);
    putU32 (p, 0, 44);
    putU32 (p, 4, frames);
    putU32 (p, 8, rate);
    putU32 (p, 12, 24);
    putU32 (p, 16, 2);
    putU32 (p, 20, 2);
    p[28] = 'E';
    p[29] = 'V';
    p[30] = 'A';
    p[31] = 'W';
    putU32 (p, 32, frames * 6 + 44);
    putName (p, 336, file, 256);
    return p;
}

inline void appendBytes (ExsBytes& b, const ExsBytes& more)
{
    b.insert (b.end(), more.begin(), more.end());
}

/** One zone of the export's layout. */
struct ExportedExsZone
{
    std::string sampleFile;
    int root = 60, keyLow = 0, keyHigh = 127, velocityLow = 1, velocityHigh = 127;
    uint32_t frameCount = 0;
    bool loopEnabled = false;
    bool oneShot = false;
    int loopStart = 0;
    int loopEndExclusive = 0;
    int rrIndex = 0;
};

/** The file as the export lays it out: instrument, zones, groups, samples, parameters. */
inline ExsBytes exportLayoutExs (const std::string& instrument, const std::vector<ExportedExsZone>& zones)
{
    int maxRr = 0;
    for (const auto& z : zones)
        maxRr = std::max (maxRr, z.rrIndex);
    const bool rrMode = maxRr >= 2;
    const int groups = rrMode ? maxRr : 1;
    const auto clamp127 = [] (int v) { return uint8_t (std::clamp (v, 0, 127)); };

    ExsBytes file;
    ExsBytes header (40, 0);
    putU32 (header, 4, uint32_t (zones.size()));
    putU32 (header, 8, uint32_t (groups));
    putU32 (header, 12, uint32_t (zones.size()));
    putU32 (header, 16, 1);
    appendBytes (file, exsChunk (0, 0, instrument, header));

    for (size_t i = 0; i < zones.size(); ++i)
    {
        const auto& z = zones[i];
        ExsZoneBytes bytes;
        bytes.flags = uint8_t (0x08 | (z.oneShot ? 0x01 : 0x00));
        bytes.root = clamp127 (z.root);
        bytes.keyLow = clamp127 (z.keyLow);
        bytes.keyHigh = clamp127 (z.keyHigh);
        bytes.velocityLow = clamp127 (z.velocityLow);
        bytes.velocityHigh = clamp127 (z.velocityHigh);
        bytes.sampleStart = 0;
        bytes.sampleEnd = z.frameCount;
        if (z.loopEnabled)
        {
            const int start = z.loopStart < 0 ? 0 : std::min<int> (z.loopStart, int (z.frameCount) - 1);
            const int end = z.loopEndExclusive < start + 1 ? start + 1 : std::min<int> (z.loopEndExclusive, int (z.frameCount));
            bytes.loopStart = start;
            bytes.loopEnd = end;
        }
        bytes.loopOn = z.loopEnabled;
        bytes.group = uint32_t (rrMode && z.rrIndex >= 1 ? z.rrIndex - 1 : 0);
        bytes.sample = uint32_t (i);
        appendBytes (file, exsChunk (1, uint32_t (i), z.sampleFile, exsZonePayload (bytes)));
    }
    for (int j = 0; j < groups; ++j)
        appendBytes (file, exsChunk (2, uint32_t (j), groups == 1 ? "Group 1" : "RR " + std::to_string (j + 1),
                                     exsGroupPayload (0, 127, rrMode, j)));
    for (size_t i = 0; i < zones.size(); ++i)
        appendBytes (file, exsChunk (3, uint32_t (i), zones[i].sampleFile, exsSamplePayload (zones[i].sampleFile, zones[i].frameCount)));
    ExsBytes parameters (1108, 0);
    putU32 (parameters, 0, 100);
    appendBytes (file, exsChunk (4, 0, "", parameters, -1, 0x4000));
    return file;
}

/** Replaces the file by a new one with these bytes (no temporary file, no sync): the mutation
    tests rewrite one small file many thousand times. Removing it first, rather than truncating,
    spares the file system's flush on a rewritten file. */
inline void writeBytesInPlace (const juce::File& file, const void* data, size_t size)
{
    std::remove (file.getFullPathName().toRawUTF8());
    if (auto* out = std::fopen (file.getFullPathName().toRawUTF8(), "wb"))
    {
        if (size > 0)
            std::fwrite (data, 1, size, out);
        std::fclose (out);
    }
}

inline void writeExsBytes (const juce::File& file, const ExsBytes& bytes)
{
    writeBytesInPlace (file, bytes.data(), bytes.size());
}
/** One zone of a small test instrument: whole-file when start and end are 0, else a slice. */
struct TestExsZone
{
    std::string sample;
    uint32_t start = 0, end = 0;
    int32_t loopStart = 0, loopEnd = 0;
    bool loopOn = false;
    uint8_t root = 60;
    uint32_t group = 0;
    uint8_t flags = 0x08, velocityLow = 0, velocityHigh = 127; // 0x08: the velocity range is on
};

/** An instrument of these zones, groups (chunk id = position) and one sample chunk per distinct
    sample, in order of first use. */
inline void writeTestExs (const juce::File& file, const std::vector<TestExsZone>& zones,
                          const std::vector<std::string>& groups = { "Sustain" })
{
    std::vector<std::string> samples;
    for (const auto& z : zones)
        if (std::find (samples.begin(), samples.end(), z.sample) == samples.end())
            samples.push_back (z.sample);

    ExsBytes bytes;
    ExsBytes header (40, 0);
    putU32 (header, 4, uint32_t (zones.size()));
    putU32 (header, 8, uint32_t (groups.size()));
    putU32 (header, 12, uint32_t (samples.size()));
    appendBytes (bytes, exsChunk (0, 0, "inst", header));
    for (size_t i = 0; i < zones.size(); ++i)
    {
        ExsZoneBytes z;
        z.root = zones[i].root;
        z.sampleStart = zones[i].start;
        z.sampleEnd = zones[i].end;
        z.loopStart = zones[i].loopStart;
        z.loopEnd = zones[i].loopEnd;
        z.loopOn = zones[i].loopOn;
        z.group = zones[i].group;
        z.flags = zones[i].flags;
        z.velocityLow = zones[i].velocityLow;
        z.velocityHigh = zones[i].velocityHigh;
        z.sample = uint32_t (std::find (samples.begin(), samples.end(), zones[i].sample) - samples.begin());
        appendBytes (bytes, exsChunk (1, uint32_t (i), "zone", exsZonePayload (z)));
    }
    for (size_t g = 0; g < groups.size(); ++g)
        appendBytes (bytes, exsChunk (2, uint32_t (g), groups[g], exsGroupPayload()));
    for (size_t s = 0; s < samples.size(); ++s)
        appendBytes (bytes, exsChunk (3, uint32_t (s), samples[s], exsSamplePayload (samples[s])));
    writeExsBytes (file, bytes);
}
} // namespace corvanta::test
