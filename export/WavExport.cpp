#include "export/WavExport.h"

#include "base/Arithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
class LittleEndianWriter
{
public:
    explicit LittleEndianWriter (uint8_t* start) noexcept : p (start) {}

    void tag (const char* fourChars) noexcept
    {
        std::memcpy (p, fourChars, 4);
        p += 4;
    }
    void u16 (uint32_t v) noexcept
    {
        p[0] = (uint8_t) v;
        p[1] = (uint8_t) (v >> 8);
        p += 2;
    }
    void u32 (uint32_t v) noexcept
    {
        p[0] = (uint8_t) v;
        p[1] = (uint8_t) (v >> 8);
        p[2] = (uint8_t) (v >> 16);
        p[3] = (uint8_t) (v >> 24);
        p += 4;
    }
    uint8_t* position() const noexcept { return p; }
    void skip (size_t n) noexcept { p += n; }

private:
    uint8_t* p;
};

/** round(x) half away from zero for |x| <= 2^23. x is a float sample times 32767 or 8388607, exact
    in a double, and adding 0.5 to it is exact as well, so truncation gives std::round's result
    without the library call in the innermost loop. */
inline int32_t roundHalfAway (double x) noexcept
{
    return (int32_t) (x < 0.0 ? x - 0.5 : x + 0.5);
}

inline int32_t quantise (float sample, double scale) noexcept
{
    if (std::isnan (sample))
        return 0;
    return roundHalfAway ((double) std::clamp (sample, -1.0f, 1.0f) * scale);
}

template <int bytesPerSample>
void writeSamples (const juce::AudioBuffer<float>& audio, int numChannels, int numFrames, uint8_t* dest)
{
    const double scale = bytesPerSample == 3 ? 8388607.0 : 32767.0;
    const size_t frameBytes = (size_t) numChannels * bytesPerSample;
    const int framesPresent = std::min (numFrames, audio.getNumSamples());

    for (int ch = 0; ch < numChannels; ++ch)
    {
        uint8_t* out = dest + (size_t) ch * bytesPerSample;
        if (ch >= audio.getNumChannels())
            continue; // the block is zeroed already: missing channels stay silent

        const float* in = audio.getReadPointer (ch);
        for (int f = 0; f < framesPresent; ++f, out += frameBytes)
        {
            const auto v = (uint32_t) quantise (in[f], scale);
            out[0] = (uint8_t) v;
            out[1] = (uint8_t) (v >> 8);
            if constexpr (bytesPerSample == 3)
                out[2] = (uint8_t) (v >> 16);
        }
    }
}
} // namespace

int exportWrittenBitDepth (int requestedBitDepth) noexcept
{
    return requestedBitDepth > 16 ? 24 : 16;
}

juce::MemoryBlock writeWavWithSmplChunk (const juce::AudioBuffer<float>& audio, int sampleRate, int bitDepth,
                                         int loopStart, int loopEnd, int rootNote, bool hasLoop)
{
    const int numChannels = std::max (1, audio.getNumChannels());
    const int numFrames = std::max (1, audio.getNumSamples());
    const int bytesPerSample = exportWrittenBitDepth (bitDepth) == 24 ? 3 : 2;

    const uint64_t dataBytes = (uint64_t) numFrames * (uint64_t) numChannels * (uint64_t) bytesPerSample;
    const uint64_t padBytes = dataBytes & 1;
    const uint32_t smplBytes = hasLoop ? 60 : 36;
    const uint64_t totalBytes = 44 + dataBytes + padBytes + 8 + smplBytes;

    // An end at or before the start becomes a one-frame loop at the start; an end past the data is
    // pulled back to the last frame. The chunk stores the last loop frame (inclusive).
    const int start = std::clamp (loopStart, 0, std::max (0, numFrames - 1));
    const int minimumEnd = hasLoop ? start + 1 : start;
    const int end = loopEnd < minimumEnd ? minimumEnd : std::min (loopEnd, numFrames);
    const int lastLoopFrame = std::max (start, end - 1);

    juce::MemoryBlock file ((size_t) totalBytes, true);
    auto* base = static_cast<uint8_t*> (file.getData());
    LittleEndianWriter w (base);

    w.tag ("RIFF");
    w.u32 ((uint32_t) (totalBytes - 8));
    w.tag ("WAVE");
    w.tag ("fmt ");
    w.u32 (16);
    w.u16 (1);
    w.u16 ((uint32_t) numChannels);
    w.u32 ((uint32_t) sampleRate);
    w.u32 ((uint32_t) ((int64_t) sampleRate * numChannels * bytesPerSample));
    w.u16 ((uint32_t) (numChannels * bytesPerSample));
    w.u16 (bytesPerSample == 3 ? 24 : 16);
    w.tag ("data");
    w.u32 ((uint32_t) dataBytes);

    if (bytesPerSample == 3)
        writeSamples<3> (audio, numChannels, numFrames, w.position());
    else
        writeSamples<2> (audio, numChannels, numFrames, w.position());
    // RIFF chunks start on even offsets: an odd data chunk (24 bit, odd channels and frames) is
    // followed by one zero byte that the data size leaves out and the RIFF size counts.
    w.skip ((size_t) (dataBytes + padBytes));

    w.tag ("smpl");
    w.u32 (smplBytes);
    w.u32 (0); // manufacturer
    w.u32 (0); // product
    w.u32 ((uint32_t) corvanta::roundToInt64 (1.0e9 / (double) std::max (1, sampleRate)));
    w.u32 ((uint32_t) std::clamp (rootNote, 0, 127));
    w.u32 (0); // pitch fraction
    w.u32 (0); // SMPTE format
    w.u32 (0); // SMPTE offset
    w.u32 (hasLoop ? 1 : 0);
    w.u32 (0); // sampler data
    if (hasLoop)
    {
        w.u32 (0); // cue point id
        w.u32 (0); // forward
        w.u32 ((uint32_t) start);
        w.u32 ((uint32_t) lastLoopFrame);
        w.u32 (0); // fraction
        w.u32 (0); // endless
    }
    jassert (w.position() == base + totalBytes);
    return file;
}
