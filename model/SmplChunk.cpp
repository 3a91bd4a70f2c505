#include "model/SmplChunk.h"

#include "model/ByteFields.h"

// RIFF layout: "RIFF", size, "WAVE", then chunks of a 4-byte identifier, a 32-bit little-endian
// data size and the data, padded to an even length. Every read is checked against the end of the
// stream so that a truncated file or a lying size field simply ends the walk.

namespace
{
bool readExactly (juce::InputStream& in, void* dest, int numBytes)
{
    return in.read (dest, numBytes) == numBytes;
}

using corvanta::bytefields::littleEndian32;

bool isWaveHeader (juce::InputStream& in)
{
    uint8_t header[12];
    return readExactly (in, header, 12) && std::memcmp (header, "RIFF", 4) == 0
           && std::memcmp (header + 8, "WAVE", 4) == 0;
}

enum class ChunkVerdict
{
    decided,
    skip,
    abort
};

/** Walks the chunks after the header; visit(dataStart, size) decides, skips or aborts. */
template <typename Visit>
bool walkChunks (juce::InputStream& in, Visit&& visit)
{
    const int64_t total = in.getTotalLength();
    if (total < 0)
        return false;

    while (! in.isExhausted())
    {
        const int64_t chunkStart = in.getPosition();
        if (total - chunkStart < 8)
            return false;
        uint8_t header[8];
        if (! readExactly (in, header, 8))
            return false;
        const int64_t size = littleEndian32 (header + 4);
        const int64_t dataStart = chunkStart + 8;
        if (dataStart + size > total)
            return false;

        switch (visit (header, dataStart, size))
        {
            case ChunkVerdict::decided: return true;
            case ChunkVerdict::abort: return false;
            case ChunkVerdict::skip: break;
        }

        if (! in.setPosition (dataStart + size + (size & 1)))
            return false;
    }
    return false;
}

/** Reads numBytes of a chunk's data from its start, or fails when the chunk is shorter. */
bool readChunkPrefix (juce::InputStream& in, int64_t dataStart, int64_t size, uint8_t* dest, int numBytes)
{
    return size >= numBytes && in.setPosition (dataStart) && readExactly (in, dest, numBytes);
}
} // namespace

std::optional<WavSmplLoop> readWavSmplLoop (juce::InputStream& in)
{
    if (! isWaveHeader (in))
        return std::nullopt;

    std::optional<WavSmplLoop> result;
    walkChunks (in, [&] (const uint8_t* header, int64_t dataStart, int64_t size) {
        if (std::memcmp (header, "smpl", 4) != 0 || size < 44)
            return ChunkVerdict::skip;

        uint8_t data[52];
        if (! readChunkPrefix (in, dataStart, size, data, 44))
            return ChunkVerdict::abort;
        if (littleEndian32 (data + 28) < 1 || size < 52 || ! readExactly (in, data + 44, 8))
            return ChunkVerdict::skip;

        // On disk the end is the last frame of the loop; here it is the frame after it.
        const int64_t start = littleEndian32 (data + 44);
        const int64_t lastFrame = littleEndian32 (data + 48);
        // A loop keeps at least 3 frames, as everywhere else in the program.
        if (start < lastFrame && lastFrame + 1 > start + 2)
            result = WavSmplLoop { start, lastFrame + 1 };
        return ChunkVerdict::decided;
    });
    return result;
}

std::optional<WavSmplLoop> readWavSmplLoop (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;
    return readWavSmplLoop (in);
}

std::optional<int> readWavSmplUnityNote (juce::InputStream& in)
{
    if (! isWaveHeader (in))
        return std::nullopt;

    std::optional<int> result;
    walkChunks (in, [&] (const uint8_t* header, int64_t dataStart, int64_t size) {
        if (std::memcmp (header, "smpl", 4) != 0 || size < 20)
            return ChunkVerdict::skip;
        uint8_t data[16];
        if (! readChunkPrefix (in, dataStart, size, data, 16))
            return ChunkVerdict::skip;
        result = juce::jmin (127, (int) data[12]);
        return ChunkVerdict::decided;
    });
    return result;
}

std::optional<int> readWavSmplUnityNote (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;
    return readWavSmplUnityNote (in);
}
