/*
 * Writes the sound after a loop's end: the loop goes on repeating while it fades, and a little of
 * the source's own release swells in beneath it. One cycle length is estimated first, and it sets
 * the spans over which levels and peaks are compared. Those measurements give each channel a gain
 * and a ceiling, which the final sample loop combines with fades shared by the channels. The
 * target must already hold the rendered loop, since the tail is read from it and written behind it
 * in the same buffer.
 */
#include "loop/ReleaseTail.h"

#include "loop/LoopRender.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvanta
{
// Positions outside the buffer count as silence but still count in the divisor, so a span hanging
// over an edge reads quieter. The floor of 1e-9 lets callers divide by the result.
float segmentRms (const float* values, int numValues, int start, int count) noexcept
{
    if (count <= 0)
        return 1e-9f;
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const long long index = static_cast<long long> (start) + i;
        if (index >= 0 && index < numValues)
            sum += static_cast<double> (values[index]) * static_cast<double> (values[index]);
    }
    return std::max (static_cast<float> (std::sqrt (sum / count)), 1e-9f);
}

// A usable note gives the cycle directly; otherwise the loop's end is correlated with itself. The
// result is at least 1 and, for a valid loop, no longer than the loop.
int releaseReferenceCycle (const juce::AudioBuffer<float>& target, int loopStart, int loopEnd, double sampleRate,
                           int rootNote)
{
    if (target.getNumChannels() < 1 || loopStart < 0 || loopEnd <= loopStart || loopEnd > target.getNumSamples())
        return 1;
    const int loopLength = loopEnd - loopStart;
    if (loopLength < 8)
        return std::max (1, loopLength);

    const double frequency = noteFrequency (rootNote);
    // A frequency of 440 Hz at 48000 Hz gives 109 samples.
    if (rootNote >= 0 && rootNote <= 127 && sampleRate > 1000.0 && frequency > 1.0)
        return std::min (loopLength, std::max (8, std::min (roundDouble (sampleRate / frequency), 8192)));

    const int w0 = std::max (loopStart, loopEnd - std::min (loopLength, 4096));
    const int W = loopEnd - w0;
    if (W <= 127)
        return std::min (loopLength, std::max (8, loopLength / 2));

    const int channels = target.getNumChannels();
    std::vector<double> m ((size_t) W, 0.0);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = target.getReadPointer (ch);
        for (int i = 0; i < W; ++i)
            m[(size_t) i] += data[w0 + i];
    }
    for (auto& v : m)
        v /= channels;

    // The lags cover 2000 Hz down to 40 Hz, as far as the window allows: 24 to 1200 samples at
    // 48000 Hz with a full window of 4096.
    const int lagMin = std::max (8, std::min (roundDouble (sampleRate / 2000.0), W / 3));
    const int lagMax = std::max (lagMin + 2, std::min (roundDouble (sampleRate / 40.0), W / 2));
    double best = -2.0;
    int bestLag = lagMin;
    for (int lag = lagMin; lag <= lagMax; lag += (lag < 320 ? 1 : 2))
    {
        if (W - lag <= 15)
            continue;
        double cross = 0.0, late = 0.0, early = 0.0;
        for (int j = 0; lag + j < W; ++j)
        {
            const double a = m[(size_t) (lag + j)], b = m[(size_t) j];
            cross += a * b;
            late += a * a;
            early += b * b;
        }
        // Dividing by the energy of both overlapping parts keeps long lags, which have fewer
        // products, comparable with short ones. In silence the quotient is 0, so the shortest lag
        // stands.
        const double correlation = cross / (std::sqrt (late) * std::sqrt (early) + 1e-18);
        if (correlation > best)
        {
            best = correlation;
            bestLag = lag;
        }
    }
    return std::min (loopLength, std::max (8, std::min (bestLag, 8192)));
}

namespace
{
constexpr float kPi = 3.14159265358979323846f;

/** True when the loop's level envelope hardly moves (a held note rather than a decaying one). */
bool envelopeIsSteady (const juce::AudioBuffer<float>& target, int loopStart, int loopEnd, int e)
{
    const int loopLength = loopEnd - loopStart;
    // Two cycles, held between 256 and 4096 samples, then cut to the loop but never below 64.
    const int windowLength = std::max (64, std::min (loopLength, std::min (std::max (256, 2 * e), 4096)));
    const int from = std::max (0, loopEnd - windowLength);
    const int count = loopEnd - from;
    if (count < 48)
        return false;

    const int channels = target.getNumChannels();
    std::vector<double> a ((size_t) count, 0.0);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = target.getReadPointer (ch);
        for (int i = 0; i < count; ++i)
            a[(size_t) i] += std::abs (data[from + i]);
    }
    double mean = 0.0;
    for (auto& v : a)
    {
        v /= channels;
        mean += v;
    }
    mean /= count;
    // Written as a negation so that a NaN mean is turned away along with silence.
    if (! (mean >= 1e-10))
        return false;
    double spread = 0.0;
    for (const double v : a)
        spread += (v - mean) * (v - mean);
    // The spread is taken over single rectified samples, so the waveform's shape counts as well as
    // its level: a full sine gives about 0.48, a square wave nearly 0.
    const double variation = std::sqrt (spread / count) / mean;
    return variation < 0.11;
}
} // namespace

void LoopEngine::renderReleaseTail (juce::AudioBuffer<float>& target, const juce::AudioBuffer<float>& source,
                                    int loopStart, int loopEnd, double sampleRate, int rootNote)
{
    const int channels = target.getNumChannels();
    const int n = target.getNumSamples();
    if (channels < 1 || n < 1 || source.getNumChannels() != channels || source.getNumSamples() != n)
        return;
    // At least one sample must follow the loop; otherwise the target stays as it was.
    if (loopStart < 0 || loopEnd >= n || loopEnd - loopStart <= 1)
        return;
    if (! (sampleRate > 500.0 && sampleRate < 384000.0))
        sampleRate = 48000.0;

    const int loopLength = loopEnd - loopStart;
    const int tailLength = n - loopEnd;
    const int d = releaseReferenceCycle (target, loopStart, loopEnd, sampleRate, rootNote);
    // The comparison span fits inside both the loop and the tail, so the reads on either side of
    // loopEnd stay in range.
    const int e = std::max (1, std::min ({ loopLength, tailLength, d }));
    const bool steady = envelopeIsSteady (target, loopStart, loopEnd, e);

    // The time constant in samples: 23040 at 48000 Hz. On a long steady tail the last term can
    // win, and the decay then reaches about -50 dB (exp(-5.8)) at the end.
    double tau = std::max (220.0, 0.48 * sampleRate);
    if (steady && tailLength > 1800)
        tau = std::max ({ 0.62 * sampleRate, tau, tailLength / 5.8 });

    const float swellDivisor = 0.65f - 0.4f;
    const float endDivisor = 1.0f - 0.85f;
    const float lastIndex = static_cast<float> (std::max (1, tailLength - 1));

    // Per channel: the level match and the ceiling.
    std::vector<float> gains ((size_t) channels), ceilings ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* out = target.getReadPointer (ch);
        const float* in = source.getReadPointer (ch);

        float loopPeak = 0.0f;
        for (int i = loopEnd - e; i < loopEnd; ++i)
            loopPeak = std::max (loopPeak, std::abs (out[i]));
        for (int i = loopStart; i < std::min (loopStart + e, loopEnd); ++i)
            loopPeak = std::max (loopPeak, std::abs (out[i]));

        // The loop's last cycle against the source's first one after it: 0.2 against 0.1 gives 2,
        // which a steady loop cuts to 1.18. A silent source would give a huge ratio, hence the cap
        // of 6.
        const float ratio = segmentRms (out, n, loopEnd - e, e) / segmentRms (in, n, loopEnd, std::min (tailLength, e));
        float gain = std::max (0.03f, std::min (ratio, 6.0f));
        if (steady)
            gain = std::min (gain, 1.18f);

        float releasePeak = 0.0f;
        // Multiplied as long long, so a long cycle cannot overflow int.
        const int peakSpan = static_cast<int> (std::min<long long> (6LL * e, tailLength));
        for (int l = 0; l < peakSpan; ++l)
            releasePeak = std::max (releasePeak, std::abs (in[loopEnd + l]) * gain);
        gains[(size_t) ch] = gain;
        ceilings[(size_t) ch] = std::max ({ 1e-9f, loopPeak, 1.05f * releasePeak });
    }

    std::vector<float*> outs ((size_t) channels);
    std::vector<const float*> ins ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
    {
        outs[(size_t) ch] = target.getWritePointer (ch);
        ins[(size_t) ch] = source.getReadPointer (ch);
    }

    // The fades and the decay depend only on the position in the tail: computed once for all channels.
    for (int m = 0; m < tailLength; ++m)
    {
        const float F = static_cast<float> (m) / lastIndex;
        // Full for the first fifth, then a half cosine: 0.5 at F = 0.6 and 0 at the end.
        const float loopFade = F <= 0.2f ? 1.0f : clamp01 ((std::cos ((F - 0.2f) / 0.8f * kPi) + 1.0f) * 0.5f);
        float swell = 0.0f;
        if (F > 0.4f && F < 1.0f)
        {
            // A hump that starts and ends at 0 and peaks at 0.22 at F = 0.7; the smaller one below
            // adds up to 0.05 at F = 0.525.
            swell = (1.0f - std::cos ((F - 0.4f) / 0.6f * 2.0f * kPi)) * 0.5f * 0.22f;
            if (F < 0.65f)
                swell += (1.0f - std::cos ((F - 0.4f) / swellDivisor * 2.0f * kPi)) * 0.5f * 0.05f;
        }
        const float endFade = F <= 0.85f ? 1.0f : (std::cos (clamp01 ((F - 0.85f) / endDivisor) * kPi) + 1.0f) * 0.5f;
        const double decay = std::exp (-m / tau);
        // The first tail sample is the loop's first, just as if the loop had wrapped once more.
        const int loopIndex = loopStart + (m % std::max (1, loopLength));
        for (int ch = 0; ch < channels; ++ch)
        {
            float* out = outs[(size_t) ch];
            const float* in = ins[(size_t) ch];
            // The loop is read from the rendered buffer: positions before loopEnd are never rewritten.
            const float loopSample = out[loopIndex];
            const double value = decay * (loopFade * loopSample + swell * gains[(size_t) ch] * in[loopEnd + m]) * endFade;
            // The ceiling decays with the signal, so it bounds the mix equally hard all along the
            // tail.
            const double limit = decay * ceilings[(size_t) ch];
            // Only NaN differs from itself; it becomes silence, while an infinite value is clamped
            // to the limit.
            out[loopEnd + m] = value == value ? static_cast<float> (std::max (-limit, std::min (value, limit))) : 0.0f;
        }
    }
}
} // namespace corvanta
