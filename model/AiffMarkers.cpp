#include "model/AiffMarkers.h"

#include "model/ByteFields.h"

#include <optional>
#include <utility>
#include <vector>

// AIFF/AIFC layout: "FORM", size, "AIFF" or "AIFC", then chunks of a 4-byte identifier, a 32-bit
// big-endian data size and the data, padded to an even length. All numbers are big-endian.
//
// A marker sits between two frames: a marker at position b lies just before frame b. A loop from
// begin marker b to end marker e therefore covers frames b .. e-1, which is exactly the program's
// [loopStart, loopEnd) with loopStart = b and loopEnd = e.

namespace
{
/** Reads inside one chunk; every read fails instead of crossing the chunk's end. */
struct ChunkReader
{
    juce::InputStream& in;
    int64_t end;

    int64_t remaining() const { return end - in.getPosition(); }

    bool bytes (uint8_t* dest, int numBytes)
    {
        return remaining() >= numBytes && in.read (dest, numBytes) == numBytes;
    }

    bool u8 (uint32_t& value)
    {
        uint8_t b[1];
        if (! bytes (b, 1))
            return false;
        value = b[0];
        return true;
    }

    bool u16 (uint32_t& value)
    {
        uint8_t b[2];
        if (! bytes (b, 2))
            return false;
        value = ((uint32_t) b[0] << 8) | b[1];
        return true;
    }

    bool s32 (int32_t& value)
    {
        uint8_t b[4];
        if (! bytes (b, 4))
            return false;
        value = (int32_t) (((uint32_t) b[0] << 24) | ((uint32_t) b[1] << 16) | ((uint32_t) b[2] << 8) | b[3]);
        return true;
    }

    bool skip (int64_t numBytes)
    {
        return remaining() >= numBytes && in.setPosition (in.getPosition() + numBytes);
    }
};

struct InstLoop
{
    uint32_t playMode = 0;
    uint32_t beginMarker = 0;
    uint32_t endMarker = 0;
};

bool readInstLoop (ChunkReader& chunk, InstLoop& loop)
{
    InstLoop read;
    if (chunk.u16 (read.playMode) && chunk.u16 (read.beginMarker) && chunk.u16 (read.endMarker))
    {
        loop = read;
        return true;
    }
    return false;
}

using corvanta::bytefields::bigEndian32;

/** Marker identifiers and positions in file order; a later marker with the same identifier
    replaces an earlier one, so lookups search from the back. A list instead of a tree: a file may
    hold tens of thousands of markers, and only the two loop markers are ever looked up. */
using MarkerTable = std::vector<std::pair<uint32_t, int32_t>>;

std::optional<int32_t> findMarker (const MarkerTable& markers, uint32_t identifier)
{
    for (auto it = markers.rbegin(); it != markers.rend(); ++it)
        if (it->first == identifier)
            return it->second;
    return std::nullopt;
}

/** Reads one MARK chunk into the table; an incomplete marker ends the list. */
void readMarkers (ChunkReader& chunk, MarkerTable& markers)
{
    uint32_t count = 0;
    if (! chunk.u16 (count))
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t identifier = 0, nameLength = 0;
        int32_t position = 0;
        if (! chunk.u16 (identifier) || ! chunk.s32 (position) || ! chunk.u8 (nameLength))
            return;
        // The name is a Pascal string padded to an even total length (count byte included).
        if (! chunk.skip ((int64_t) nameLength + ((nameLength % 2 == 0) ? 1 : 0)))
            return;
        markers.emplace_back (identifier, position);
    }
}

/** True when the loop is switched on and both its markers exist. Such a loop decides the file's
    loop even when it turns out too short to keep: the release loop only stands in for a sustain
    loop that is off, not for one that is merely short. */
bool resolveLoop (const InstLoop& loop, const MarkerTable& markers, AiffLoopMarkers& result)
{
    if (loop.playMode == 0)
        return false;
    const auto begin = findMarker (markers, loop.beginMarker);
    const auto end = findMarker (markers, loop.endMarker);
    if (! begin || ! end)
        return false;
    const int start = juce::jmax (0, (int) *begin);
    const int stop = juce::jmax (0, (int) *end);
    // A loop keeps at least 3 frames, as everywhere else in the program.
    if ((int64_t) stop > (int64_t) start + 2)
    {
        result.loopStart = start;
        result.loopEnd = stop;
    }
    return true;
}
} // namespace

AiffLoopMarkers readAiffLoopMarkers (juce::InputStream& in)
{
    AiffLoopMarkers result;

    uint8_t header[12];
    if (in.read (header, 12) != 12 || std::memcmp (header, "FORM", 4) != 0
        || (std::memcmp (header + 8, "AIFF", 4) != 0 && std::memcmp (header + 8, "AIFC", 4) != 0))
        return result;

    const int64_t total = in.getTotalLength();
    if (total < 0)
        return result;

    MarkerTable markers;
    InstLoop sustain, release;

    while (! in.isExhausted())
    {
        const int64_t chunkStart = in.getPosition();
        if (total - chunkStart < 8)
            break;
        uint8_t chunkHeader[8];
        if (in.read (chunkHeader, 8) != 8)
            break;
        const int64_t size = bigEndian32 (chunkHeader + 4);
        const int64_t dataStart = chunkStart + 8;
        if (dataStart + size > total)
            break;

        ChunkReader chunk { in, dataStart + size };
        if (std::memcmp (chunkHeader, "MARK", 4) == 0)
        {
            readMarkers (chunk, markers);
        }
        else if (std::memcmp (chunkHeader, "INST", 4) == 0)
        {
            uint32_t baseNote = 0;
            if (chunk.u8 (baseNote))
                result.baseNote = juce::jmin (127, (int) baseNote);
            // Detune, low/high note, low/high velocity, then the gain, which must be there.
            if (! chunk.skip (5) || ! chunk.skip (2))
                break;
            readInstLoop (chunk, sustain);
            if (chunk.remaining() >= 6)
                readInstLoop (chunk, release);
        }

        if (! in.setPosition (dataStart + size + (size & 1)))
            break;
    }

    // The sustain loop wins; the release loop stands in when the sustain loop is off or names
    // a marker that does not exist.
    if (! resolveLoop (sustain, markers, result))
        resolveLoop (release, markers, result);
    return result;
}

AiffLoopMarkers readAiffLoopMarkers (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    // Markers are read a few bytes at a time; a file stream would make a system call for each.
    juce::BufferedInputStream buffered (in, 65536);
    return readAiffLoopMarkers (buffered);
}
