#include "export/WavExport.h"

#include "base/Arithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

/** The samples as integers: each times `gain` (the float product the buffer's own applyGain would
    store), clamped to -1..1, scaled and rounded half away from zero; NaN becomes 0. The scaled value
    is exact in a double and adding 0.5 to it is exact as well, so truncation gives std::round's
    result. Four at a time with SSE2 where there is SSE2; the plain loop gives the same integers. */
void quantiseBlock (const float* in, int count, float gain, double scale, int32_t* out) noexcept
{
    int f = 0;
#if defined(__SSE2__)
    const __m128 gains = _mm_set1_ps (gain), low = _mm_set1_ps (-1.0f), high = _mm_set1_ps (1.0f);
    const __m128d scales = _mm_set1_pd (scale), half = _mm_set1_pd (0.5), sign = _mm_set1_pd (-0.0);
    for (; f + 4 <= count; f += 4)
    {
        const __m128 x = _mm_mul_ps (_mm_loadu_ps (in + f), gains);
        const __m128 clamped = _mm_min_ps (_mm_max_ps (x, low), high);
        const __m128d a = _mm_mul_pd (_mm_cvtps_pd (clamped), scales);
        const __m128d b = _mm_mul_pd (_mm_cvtps_pd (_mm_movehl_ps (clamped, clamped)), scales);
        // +0.5 or -0.5 with the value's sign (a -0 gets -0.5 and still truncates to 0).
        const __m128i ra = _mm_cvttpd_epi32 (_mm_add_pd (a, _mm_or_pd (half, _mm_and_pd (a, sign))));
        const __m128i rb = _mm_cvttpd_epi32 (_mm_add_pd (b, _mm_or_pd (half, _mm_and_pd (b, sign))));
        const __m128i both = _mm_unpacklo_epi64 (ra, rb);
        const __m128i notNan = _mm_castps_si128 (_mm_cmpord_ps (x, x));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + f), _mm_and_si128 (both, notNan));
    }
#endif
    for (; f < count; ++f)
    {
        const float x = in[f] * gain;
        if (x != x)
        {
            out[f] = 0;
            continue;
        }
        const double scaled = (double) std::clamp (x, -1.0f, 1.0f) * scale;
        out[f] = (int32_t) (scaled < 0.0 ? scaled - 0.5 : scaled + 0.5);
    }
}

/** Frames quantised at a time into a plain array, before they are spread into the file's bytes. */
constexpr int quantiseBlockFrames = 2048;

/** Both channels of a stereo file, one frame (4 or 6 bytes) packed and stored at a time. `dest`
    has at least 8 bytes of room from its last frame on (the smpl chunk follows the data). */
template <int bytesPerSample>
void writeStereoFrames (const float* left, const float* right, int frames, float gain, double scale, uint8_t* dest)
{
    constexpr int frameBytes = 2 * bytesPerSample;
    constexpr uint64_t sampleMask = bytesPerSample == 3 ? 0xffffffu : 0xffffu;
    int32_t l[quantiseBlockFrames], r[quantiseBlockFrames];
    for (int first = 0; first < frames; first += quantiseBlockFrames)
    {
        const int count = std::min (quantiseBlockFrames, frames - first);
        quantiseBlock (left + first, count, gain, scale, l);
        quantiseBlock (right + first, count, gain, scale, r);
        uint8_t* out = dest + (size_t) first * frameBytes;
        for (int f = 0; f < count; ++f, out += frameBytes)
        {
            const uint64_t frame = ((uint64_t) (uint32_t) l[f] & sampleMask)
                                   | (((uint64_t) (uint32_t) r[f] & sampleMask) << (8 * bytesPerSample));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // All eight bytes at once: the two past the frame are overwritten by the next frame,
            // or by the chunk after the data (the caller leaves room for them).
            std::memcpy (out, &frame, 8);
#else
            uint8_t bytes[8];
            for (int b = 0; b < 8; ++b)
                bytes[b] = (uint8_t) (frame >> (8 * b)); // little-endian whatever the machine
            std::memcpy (out, bytes, frameBytes);
#endif
        }
    }
}

/** Frames firstFrame.. of the audio, interleaved for a file of numChannels channels. */
template <int bytesPerSample>
void writeSamples (const juce::AudioBuffer<float>& audio, int firstFrame, int numChannels, int numFrames, float gain,
                   uint8_t* dest)
{
    const double scale = bytesPerSample == 3 ? 8388607.0 : 32767.0;
    const size_t frameBytes = (size_t) numChannels * bytesPerSample;
    const int framesPresent = std::min (numFrames, audio.getNumSamples() - firstFrame);

    // Quantised a block at a time into a plain array (a loop the compiler can vectorise), then
    // spread into the interleaved little-endian bytes.
    if (numChannels == 2 && audio.getNumChannels() >= 2)
    {
        writeStereoFrames<bytesPerSample> (audio.getReadPointer (0) + firstFrame, audio.getReadPointer (1) + firstFrame,
                                           framesPresent, gain, scale, dest);
        return;
    }
    int32_t block[quantiseBlockFrames];
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ch >= audio.getNumChannels())
            continue; // the caller zeroed the data: missing channels stay silent

        const float* in = audio.getReadPointer (ch) + firstFrame;
        uint8_t* out = dest + (size_t) ch * bytesPerSample;
        for (int first = 0; first < framesPresent; first += quantiseBlockFrames)
        {
            const int count = std::min (quantiseBlockFrames, framesPresent - first);
            quantiseBlock (in + first, count, gain, scale, block);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            if (numChannels == 1)
            {
                // Mono: four bytes at once, the one or two past the sample overwritten by the next
                // sample or by the chunk after the data, as for stereo frames.
                for (int f = 0; f < count; ++f, out += frameBytes)
                    std::memcpy (out, &block[f], 4);
                continue;
            }
#endif
            for (int f = 0; f < count; ++f, out += frameBytes)
            {
                const auto v = (uint32_t) block[f];
                out[0] = (uint8_t) v;
                out[1] = (uint8_t) (v >> 8);
                if constexpr (bytesPerSample == 3)
                    out[2] = (uint8_t) (v >> 16);
            }
        }
    }
}
} // namespace

int exportWrittenBitDepth (int requestedBitDepth) noexcept
{
    return requestedBitDepth > 16 ? 24 : 16;
}

namespace
{
/** Where the parts of one export WAV lie. */
struct WavLayout
{
    int channels = 1, frames = 1, bytesPerSample = 3;
    uint64_t dataBytes = 0, padBytes = 0;
    uint32_t smplBytes = 36;
    uint64_t totalBytes = 0;

    WavLayout (int numChannels, int numFrames, int bitDepth, bool hasLoop) noexcept
        : channels (std::max (1, numChannels)), frames (std::max (1, numFrames)),
          bytesPerSample (exportWrittenBitDepth (bitDepth) == 24 ? 3 : 2)
    {
        dataBytes = (uint64_t) frames * (uint64_t) channels * (uint64_t) bytesPerSample;
        padBytes = dataBytes & 1;
        smplBytes = hasLoop ? 60 : 36;
        totalBytes = 44 + dataBytes + padBytes + 8 + smplBytes;
    }
};
} // namespace

size_t exportWavByteCount (int channels, int frames, int bitDepth, bool hasLoop) noexcept
{
    return (size_t) WavLayout (channels, frames, bitDepth, hasLoop).totalBytes;
}

size_t exportWavByteCount (const juce::AudioBuffer<float>& audio, int bitDepth, bool hasLoop) noexcept
{
    return exportWavByteCount (audio.getNumChannels(), audio.getNumSamples(), bitDepth, hasLoop);
}

juce::MemoryBlock writeWavWithSmplChunk (const juce::AudioBuffer<float>& audio, int sampleRate, int bitDepth,
                                         int loopStart, int loopEnd, int rootNote, bool hasLoop, float gain)
{
    juce::MemoryBlock file (exportWavByteCount (audio, bitDepth, hasLoop), false);
    writeWavWithSmplChunkInto (static_cast<uint8_t*> (file.getData()), audio, sampleRate, bitDepth, loopStart, loopEnd,
                               rootNote, hasLoop, gain);
    return file;
}

void writeExportWavHeader (uint8_t* dest, int channels, int frames, int sampleRate, int bitDepth, bool hasLoop) noexcept
{
    const WavLayout layout (channels, frames, bitDepth, hasLoop);
    LittleEndianWriter w (dest);
    w.tag ("RIFF");
    w.u32 ((uint32_t) (layout.totalBytes - 8));
    w.tag ("WAVE");
    w.tag ("fmt ");
    w.u32 (16);
    w.u16 (1);
    w.u16 ((uint32_t) layout.channels);
    w.u32 ((uint32_t) sampleRate);
    w.u32 ((uint32_t) ((int64_t) sampleRate * layout.channels * layout.bytesPerSample));
    w.u16 ((uint32_t) (layout.channels * layout.bytesPerSample));
    w.u16 (layout.bytesPerSample == 3 ? 24 : 16);
    w.tag ("data");
    w.u32 ((uint32_t) layout.dataBytes);
    jassert (w.position() == dest + kExportWavDataStart);
}

void packExportWavFrames (uint8_t* dest, const juce::AudioBuffer<float>& audio, int firstFrame, int frames, int bitDepth,
                          float gain) noexcept
{
    const int channels = std::max (1, audio.getNumChannels());
    if (firstFrame < 0 || frames <= 0 || firstFrame >= audio.getNumSamples())
        return;
    if (exportWrittenBitDepth (bitDepth) == 24)
        writeSamples<3> (audio, firstFrame, channels, frames, gain, dest);
    else
        writeSamples<2> (audio, firstFrame, channels, frames, gain, dest);
}

size_t writeExportWavTrailer (uint8_t* dest, int channels, int frames, int sampleRate, int bitDepth, int loopStart,
                              int loopEnd, int rootNote, bool hasLoop) noexcept
{
    const WavLayout layout (channels, frames, bitDepth, hasLoop);
    // An end at or before the start becomes a one-frame loop at the start; an end past the data is
    // pulled back to the last frame. The chunk stores the last loop frame (inclusive).
    const int start = std::clamp (loopStart, 0, std::max (0, layout.frames - 1));
    const int minimumEnd = hasLoop ? start + 1 : start;
    const int end = loopEnd < minimumEnd ? minimumEnd : std::min (loopEnd, layout.frames);
    const int lastLoopFrame = std::max (start, end - 1);

    // RIFF chunks start on even offsets: an odd data chunk (24 bit, odd channels and frames) is
    // followed by one zero byte that the data size leaves out and the RIFF size counts.
    LittleEndianWriter w (dest);
    if (layout.padBytes != 0)
        *w.position() = 0;
    w.skip ((size_t) layout.padBytes);

    w.tag ("smpl");
    w.u32 (layout.smplBytes);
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
    return (size_t) (w.position() - dest);
}

void writeWavWithSmplChunkInto (uint8_t* base, const juce::AudioBuffer<float>& audio, int sampleRate, int bitDepth,
                                int loopStart, int loopEnd, int rootNote, bool hasLoop, float gain) noexcept
{
    const WavLayout layout (audio.getNumChannels(), audio.getNumSamples(), bitDepth, hasLoop);
    writeExportWavHeader (base, layout.channels, layout.frames, sampleRate, bitDepth, hasLoop);
    uint8_t* data = base + kExportWavDataStart;
    // Every byte is written; only silence the audio does not cover is zeroed first.
    if (audio.getNumChannels() < layout.channels || audio.getNumSamples() < layout.frames)
        std::memset (data, 0, (size_t) layout.dataBytes);
    packExportWavFrames (data, audio, 0, layout.frames, bitDepth, gain);
    // The trailer goes after the samples: the packing may store a few bytes past the last one.
    const auto trailer = writeExportWavTrailer (data + layout.dataBytes, layout.channels, layout.frames, sampleRate, bitDepth,
                                                loopStart, loopEnd, rootNote, hasLoop);
    jassert (kExportWavDataStart + layout.dataBytes + trailer == layout.totalBytes);
    juce::ignoreUnused (trailer);
}
