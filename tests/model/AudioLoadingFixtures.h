#pragma once

// Small audio fixtures for the loader tests: RIFF/AIFF bytes assembled here, and files made by the
// system's sox/flac tools (read back with soxi, so the expected facts come from another decoder).

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace corvanta::test
{
struct ToolResult
{
    int exitCode = -1;
    juce::String output;
};

inline ToolResult runTool (const juce::StringArray& args)
{
    juce::ChildProcess process;
    ToolResult result;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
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

inline void appendLE (juce::MemoryOutputStream& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte ((char) ((v >> (8 * i)) & 0xff));
}

inline void appendBE (juce::MemoryOutputStream& out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte ((char) ((v >> (8 * i)) & 0xff));
}

/** A "smpl" chunk body with one loop: start and the inclusive last frame, as samplers store it. */
inline juce::MemoryBlock smplChunkBody (uint32_t unityNote, std::optional<std::pair<uint32_t, uint32_t>> loop)
{
    juce::MemoryOutputStream out;
    appendLE (out, 0, 4);             // manufacturer
    appendLE (out, 0, 4);             // product
    appendLE (out, 22675, 4);         // sample period
    appendLE (out, unityNote, 4);
    appendLE (out, 0, 4);             // pitch fraction
    appendLE (out, 0, 4);             // SMPTE format
    appendLE (out, 0, 4);             // SMPTE offset
    appendLE (out, loop ? 1u : 0u, 4);
    appendLE (out, 0, 4);             // sampler data
    if (loop)
    {
        appendLE (out, 0, 4);         // cue id
        appendLE (out, 0, 4);         // type
        appendLE (out, loop->first, 4);
        appendLE (out, loop->second, 4);
        appendLE (out, 0, 4);         // fraction
        appendLE (out, 0, 4);         // play count
    }
    return out.getMemoryBlock();
}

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
                const double scale = std::ldexp (1.0, spec.bitsPerSample - 1) - 1.0;
                const auto v = (int32_t) std::lround (juce::jlimit (-1.0, 1.0, (double) x) * scale);
                appendLE (body, spec.bitsPerSample == 8 ? (uint32_t) (v + 128) : (uint32_t) v, bytesPerSample);
            }
        }
    }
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
    const auto formSize = (uint32_t) (result.getSize() - 8);
    p[4] = (uint8_t) (formSize >> 24); p[5] = (uint8_t) (formSize >> 16);
    p[6] = (uint8_t) (formSize >> 8);  p[7] = (uint8_t) formSize;
    writeBytes (file, result);
    return true;
}

/** MARK chunk with (identifier, position) markers, each with an empty name. */
inline juce::MemoryBlock aiffMarkChunk (const std::vector<std::pair<uint16_t, uint32_t>>& markers)
{
    juce::MemoryOutputStream out;
    appendBE (out, (uint32_t) markers.size(), 2);
    for (const auto& [id, position] : markers)
    {
        appendBE (out, id, 2);
        appendBE (out, position, 4);
        out.writeByte (0); // name length 0
        out.writeByte (0); // pad: count byte plus text is odd
    }
    return out.getMemoryBlock();
}

/** INST chunk with a base note and a sustain loop between two marker identifiers. */
inline juce::MemoryBlock aiffInstChunk (uint8_t baseNote, uint16_t playMode, uint16_t begin, uint16_t end)
{
    juce::MemoryOutputStream out;
    out.writeByte ((char) baseNote);
    out.writeByte (0);     // detune
    out.writeByte (0);     // low note
    out.writeByte (127);   // high note
    out.writeByte (1);     // low velocity
    out.writeByte (127);   // high velocity
    appendBE (out, 0, 2);  // gain
    appendBE (out, playMode, 2);
    appendBE (out, begin, 2);
    appendBE (out, end, 2);
    appendBE (out, 0, 2);  // release loop off
    appendBE (out, 0, 2);
    appendBE (out, 0, 2);
    return out.getMemoryBlock();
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
