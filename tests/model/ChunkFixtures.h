#pragma once

// Byte-by-byte builders of small WAV and AIFF files for the metadata tests. They write the bytes
// themselves (no JUCE writer), so a fault shared by our reader and JUCE's writer cannot hide.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace corvanta::test
{
using Bytes = std::vector<uint8_t>;

inline void append (Bytes& b, const Bytes& more) { b.insert (b.end(), more.begin(), more.end()); }
inline void appendId (Bytes& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back ((uint8_t) id[i]);
}
inline void le16 (Bytes& b, uint32_t v) { b.push_back (uint8_t (v)); b.push_back (uint8_t (v >> 8)); }
inline void le32 (Bytes& b, uint32_t v) { le16 (b, v & 0xffff); le16 (b, v >> 16); }
inline void be16 (Bytes& b, uint32_t v) { b.push_back (uint8_t (v >> 8)); b.push_back (uint8_t (v)); }
inline void be32 (Bytes& b, uint32_t v) { be16 (b, v >> 16); be16 (b, v & 0xffff); }

/** A RIFF chunk: id, little-endian size, data, pad byte when the size is odd. */
inline Bytes riffChunk (const char* id, const Bytes& data, uint32_t declaredSize = 0xffffffffu)
{
    Bytes b;
    appendId (b, id);
    le32 (b, declaredSize == 0xffffffffu ? (uint32_t) data.size() : declaredSize);
    append (b, data);
    if (data.size() % 2 == 1)
        b.push_back (0);
    return b;
}

/** An AIFF chunk: id, big-endian size, data, pad byte when the size is odd. */
inline Bytes aiffChunk (const char* id, const Bytes& data)
{
    Bytes b;
    appendId (b, id);
    be32 (b, (uint32_t) data.size());
    append (b, data);
    if (data.size() % 2 == 1)
        b.push_back (0);
    return b;
}

/** smpl chunk data with one loop per (start, inclusive end) pair. */
inline Bytes smplData (uint32_t unityNote, const std::vector<std::pair<uint32_t, uint32_t>>& loops)
{
    Bytes d;
    le32 (d, 0);            // manufacturer
    le32 (d, 0);            // product
    le32 (d, 22675);        // sample period (ns)
    le32 (d, unityNote);
    le32 (d, 0);            // pitch fraction
    le32 (d, 0);            // SMPTE format
    le32 (d, 0);            // SMPTE offset
    le32 (d, (uint32_t) loops.size());
    le32 (d, 0);            // sampler data
    for (size_t i = 0; i < loops.size(); ++i)
    {
        le32 (d, (uint32_t) i); // cue point id
        le32 (d, 0);            // forward loop
        le32 (d, loops[i].first);
        le32 (d, loops[i].second);
        le32 (d, 0);            // fraction
        le32 (d, 0);            // play count: endless
    }
    return d;
}

/** A 16-bit mono PCM WAV of `frames` frames of a quiet ramp, with extra chunks before "data". */
inline Bytes wavFile (uint32_t frames, const std::vector<Bytes>& chunksBeforeData, const std::vector<Bytes>& chunksAfterData = {})
{
    Bytes fmt;
    le16 (fmt, 1);          // PCM
    le16 (fmt, 1);          // mono
    le32 (fmt, 44100);
    le32 (fmt, 44100 * 2);
    le16 (fmt, 2);
    le16 (fmt, 16);
    Bytes pcm;
    for (uint32_t i = 0; i < frames; ++i)
        le16 (pcm, (uint32_t) (uint16_t) (int16_t) ((int) (i % 200) - 100));

    Bytes body;
    appendId (body, "WAVE");
    append (body, riffChunk ("fmt ", fmt));
    for (auto& c : chunksBeforeData)
        append (body, c);
    append (body, riffChunk ("data", pcm));
    for (auto& c : chunksAfterData)
        append (body, c);

    Bytes file;
    appendId (file, "RIFF");
    le32 (file, (uint32_t) body.size());
    append (file, body);
    return file;
}

/** MARK chunk data from (identifier, position, name) triples. */
inline Bytes markData (const std::vector<std::tuple<uint32_t, int32_t, std::string>>& markers)
{
    Bytes d;
    be16 (d, (uint32_t) markers.size());
    for (auto& [id, position, name] : markers)
    {
        be16 (d, id);
        be32 (d, (uint32_t) position);
        d.push_back ((uint8_t) name.size());
        d.insert (d.end(), name.begin(), name.end());
        if (name.size() % 2 == 0)
            d.push_back (0); // Pascal string padded to an even total length
    }
    return d;
}

struct InstLoopFields
{
    uint32_t playMode = 0, begin = 0, end = 0;
};

inline Bytes instData (uint8_t baseNote, InstLoopFields sustain, InstLoopFields release)
{
    Bytes d { baseNote, 0, 0, 127, 1, 127 }; // base note, detune, low/high note, low/high velocity
    be16 (d, 0);                             // gain
    for (auto* loop : { &sustain, &release })
    {
        be16 (d, loop->playMode);
        be16 (d, loop->begin);
        be16 (d, loop->end);
    }
    return d;
}

/** A 16-bit mono AIFF at 44100 Hz with the given chunks after COMM and before SSND. */
inline Bytes aiffFile (uint32_t frames, const std::vector<Bytes>& chunks, const char* formType = "AIFF")
{
    Bytes comm;
    be16 (comm, 1);
    be32 (comm, frames);
    be16 (comm, 16);
    // 44100 as an 80-bit IEEE extended number.
    const uint8_t rate[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    comm.insert (comm.end(), rate, rate + 10);
    if (std::string (formType) == "AIFC")
    {
        appendId (comm, "NONE");
        comm.push_back (0);
        comm.push_back (0); // empty compression name, padded
    }

    Bytes ssnd;
    be32 (ssnd, 0);
    be32 (ssnd, 0);
    for (uint32_t i = 0; i < frames; ++i)
        be16 (ssnd, (uint32_t) (uint16_t) (int16_t) ((int) (i % 200) - 100));

    Bytes body;
    appendId (body, formType);
    if (std::string (formType) == "AIFC")
    {
        Bytes fver;
        be32 (fver, 0xA2805140u);
        append (body, aiffChunk ("FVER", fver));
    }
    append (body, aiffChunk ("COMM", comm));
    for (auto& c : chunks)
        append (body, c);
    append (body, aiffChunk ("SSND", ssnd));

    Bytes file;
    appendId (file, "FORM");
    be32 (file, (uint32_t) body.size());
    append (file, body);
    return file;
}

inline bool writeBytes (const juce::File& file, const Bytes& bytes)
{
    return file.replaceWithData (bytes.data(), bytes.size());
}
} // namespace corvanta::test
