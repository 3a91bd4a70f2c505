/*
 * Makes the audio files the loader tests read, either byte by byte or by altering a file that a
 * command-line tool wrote. A WavSpec goes through wavBytes into a memory block and writeBytes puts
 * that on disk, so a test can damage the block in between. Bodies for extra chunks are plain
 * blocks too: they go into a WavSpec's extraChunks or, for AIFF, through appendAiffChunks into an
 * existing file.
 */
#pragma once

// Small audio fixtures for the loader tests: RIFF/AIFF bytes assembled here, and files made by the
// system's sox/flac tools (read back with soxi, so the expected facts come from another decoder).

#include "ChunkFixtures.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace corvanta::test
{
struct ToolResult
{
    // Stays -1 when the tool could not be started, so a check for 0 fails then too.
    int exitCode = -1;
    juce::String output;
};

inline ToolResult runTool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    ToolResult result;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    // The output is read to its end first: a child that fills the pipe would otherwise stall while
    // this side waits for it to exit.
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

/** soxi's answer for one switch ("-r", "-c", "-s", "-b") as a number. */
inline int64_t soxiValue (const juce::File& file, const char* option)
{
    return runTool ({ "soxi", option, file.getFullPathName() }).output.trim().getLargeIntValue();
}

// Lowest byte first: 44100 (0xAC44) in two bytes gives 44 AC. Higher bits are dropped, and the
// count may be at most 4, as shifting a 32-bit value by 32 is undefined.
inline void appendLE (juce::MemoryOutputStream& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((v >> (8 * i)) & 0xff));
}

// Highest byte first, as AIFF stores numbers: 18 in four bytes gives 00 00 00 12 in hex.
inline void appendBE (juce::MemoryOutputStream& out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte ((char) ((v >> (8 * i)) & 0xff));
}

inline juce::MemoryBlock memoryBlockOf (const Bytes& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

/** A "smpl" chunk body with one loop: start and the inclusive last frame, as samplers store it. */
inline juce::MemoryBlock smplChunkBody (uint32_t unityNote, std::optional<std::pair<uint32_t, uint32_t>> loop)
{
    return memoryBlockOf (smplData (unityNote, loop ? std::vector<std::pair<uint32_t, uint32_t>> { *loop }
                                                    : std::vector<std::pair<uint32_t, uint32_t>> {}));
}

// bitsPerSample has to be a multiple of 8, since wavBytes divides it down to whole bytes, and a
// floatingPoint spec needs 32, because each float is written as four bytes whatever the depth
// says.
struct WavSpec
{
    int channels = 1;
    int sampleRate = 44100;
    int bitsPerSample = 16;
    bool floatingPoint = false;
    int frames = 1000;
    /** Sample value for (channel, frame), -1..1 (float files may hold anything). */
    std::function<float (int, int)> sample = [] (int, int f) { return 0.5f * std::sin ((float) f * 0.05f); };
    std::vector<std::pair<juce::String, juce::MemoryBlock>> extraChunks; // written after "data"
    // Replaces the size in the data chunk's header and nothing else: frames, padding and RIFF size
    // still follow the real size.
    std::optional<uint32_t> dataSizeOverride;
};

inline juce::MemoryBlock wavBytes (const WavSpec& spec)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);

    const int bytesPerSample = spec.bitsPerSample / 8;
    body.write ("fmt ", 4);
    appendLE (body, 16, 4);
    appendLE (body, spec.floatingPoint ? 3u : 1u, 2);
    appendLE (body, (uint32_t) spec.channels, 2);
    appendLE (body, (uint32_t) spec.sampleRate, 4);
    appendLE (body, (uint32_t) (spec.sampleRate * spec.channels * bytesPerSample), 4);
    appendLE (body, (uint32_t) (spec.channels * bytesPerSample), 2);
    appendLE (body, (uint32_t) spec.bitsPerSample, 2);

    const uint32_t dataSize = (uint32_t) (spec.frames * spec.channels * bytesPerSample);
    body.write ("data", 4);
    appendLE (body, spec.dataSizeOverride.value_or (dataSize), 4);
    for (int f = 0; f < spec.frames; ++f)
    {
        for (int c = 0; c < spec.channels; ++c)
        {
            const float x = spec.sample (c, f);
            if (spec.floatingPoint)
            {
                uint32_t bits;
                std::memcpy (&bits, &x, 4);
                appendLE (body, bits, 4);
            }
            else
            {
                // With 16 bits the scale is 32767, so -1.0 becomes -32767. A double holds the
                // 32-bit scale 2147483647 exactly, which a float cannot.
                const double scale = std::ldexp (1.0, spec.bitsPerSample - 1) - 1.0;
                const auto v = (int32_t) std::lround (juce::jlimit (-1.0, 1.0, (double) x) * scale);
                // 8-bit WAV samples are unsigned around 128: -1.0 gives -127 + 128 = 1 and 1.0
                // gives 255.
                appendLE (body, spec.bitsPerSample == 8 ? (uint32_t) (v + 128) : (uint32_t) v, bytesPerSample);
            }
        }
    }
    // RIFF chunks start at even offsets, so an odd body gets a zero byte that its size field does
    // not count.
    if ((dataSize & 1) != 0)
        body.writeByte (0);

    for (const auto& [id, bytes] : spec.extraChunks)
    {
        body.write (id.toRawUTF8(), 4);
        appendLE (body, (uint32_t) bytes.getSize(), 4);
        body.write (bytes.getData(), bytes.getSize());
        if ((bytes.getSize() & 1) != 0)
            body.writeByte (0);
    }

    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The body already starts with WAVE, so its length is the file's less eight bytes: 2036 in a
    // 2044-byte file for the default spec.
    appendLE (out, (uint32_t) body.getDataSize(), 4);
    out.write (body.getData(), body.getDataSize());
    return out.getMemoryBlock();
}

inline juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

/** Appends chunks to an existing AIFF file made by sox and fixes the FORM size. */
inline bool appendAiffChunks (const juce::File& file, const std::vector<std::pair<juce::String, juce::MemoryBlock>>& chunks)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
        return false;
    juce::MemoryOutputStream out;
    out.write (bytes.getData(), bytes.getSize());
    for (const auto& [id, body] : chunks)
    {
        out.write (id.toRawUTF8(), 4);
        appendBE (out, (uint32_t) body.getSize(), 4);
        out.write (body.getData(), body.getSize());
        if ((body.getSize() & 1) != 0)
            out.writeByte (0);
    }
    auto result = out.getMemoryBlock();
    auto* p = static_cast<uint8_t*> (result.getData());
    // The FORM size leaves out its own id and size field, eight bytes, and is stored high byte
    // first.
    const auto formSize = (uint32_t) (result.getSize() - 8);
    p[4] = (uint8_t) (formSize >> 24); p[5] = (uint8_t) (formSize >> 16);
    p[6] = (uint8_t) (formSize >> 8);  p[7] = (uint8_t) formSize;
    writeBytes (file, result);
    return true;
}

/** MARK chunk with (identifier, position) markers, each with an empty name. */
inline juce::MemoryBlock aiffMarkChunk (const std::vector<std::pair<uint16_t, uint32_t>>& markers)
{
    std::vector<std::tuple<uint32_t, int32_t, std::string>> named;
    for (const auto& [id, position] : markers)
        named.emplace_back (id, (int32_t) position, std::string());
    return memoryBlockOf (markData (named));
}

/** INST chunk with a base note and a sustain loop between two marker identifiers. */
inline juce::MemoryBlock aiffInstChunk (uint8_t baseNote, uint16_t playMode, uint16_t begin, uint16_t end)
{
    return memoryBlockOf (instData (baseNote, { playMode, begin, end }, {}));
}

/** Rewrites the 36-bit total-samples field of a FLAC file's STREAMINFO block. */
inline bool setFlacTotalSamples (const juce::File& file, uint64_t total)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 42)
        return false;
    auto* p = static_cast<uint8_t*> (bytes.getData());
    if (std::memcmp (p, "fLaC", 4) != 0)
        return false;
    // Bytes 18 to 25 hold rate, channels and depth in the upper 28 bits and the frame count in the
    // lower 36. Read as one big-endian number, the count can be swapped while the other fields
    // keep their bits.
    uint64_t field = 0;
    for (int i = 0; i < 8; ++i)
        field = (field << 8) | p[18 + i];
    field = (field & ~((uint64_t (1) << 36) - 1)) | (total & ((uint64_t (1) << 36) - 1));
    for (int i = 7; i >= 0; --i)
    {
        p[18 + i] = (uint8_t) (field & 0xff);
        field >>= 8;
    }
    writeBytes (file, bytes);
    return true;
}
} // namespace corvanta::test
