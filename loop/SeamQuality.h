#pragma once

// The seam quality 0..100 of a finished loop, written once for any source of the channel mean:
// measureSeamQuality reads it from the sample's buffer, and the searches read it from their mono
// mix when a later stage must show that its replacement loop is not worse than the loop it was
// given. Header-only because both the seam rules and the search primitives use it.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace corvanta::seamquality
{
inline float clamp01 (float x) noexcept
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

/** How the pitch enters the measure: the period error of the loop length (-1 for none) and the
    scale by which high notes' steeper slopes are forgiven. */
struct Pitch
{
    double periodError = -1.0;
    float scale = 1.0f;
};

/** Pitch terms from a frequency in Hz (0 for none) and the MIDI note it stands for (fractional;
    used only to forgive hard seams of notes above middle C). */
inline Pitch pitchFor (float frequency, float note, double sampleRate, int loopLength, bool hardSeam) noexcept
{
    Pitch pitch;
    if (frequency > 0.0f && sampleRate > 1000.0)
    {
        const double P = sampleRate / frequency;
        if (P > 8.0)
        {
            const double Lp = std::max (1, loopLength);
            const double j = std::max (1.0, std::round (Lp / P));
            pitch.periodError = std::abs (Lp - j * P) / P;
        }
        const float c3 = 130.8127826502993f;
        if (frequency > 1.0f && frequency >= c3)
            pitch.scale = std::min (frequency / c3, 8.0f);
        if (hardSeam && note > 60.0f)
            pitch.scale *= 1.0f + std::min ((note - 60.0f) * 0.017f, 0.48f);
    }
    return pitch;
}

/** Whether the measure reads the slopes arriving at the loop's two ends (the frame at the end,
    which the jump replaces, and the frame at the start) as opposite, which caps it at 35: one
    rule for the measure and for a placement that must not choose such a frame. */
template <typename Mono>
bool slopesOppositeAtSeam (const Mono& m, int n, int loopStart, int loopEnd)
{
    if (n < 8)
        return false;
    const int s = std::max (2, std::min (loopStart, n - 3));
    const int e = std::max (2, std::min (loopEnd, n - 3));
    return (m (e) - m (e - 1)) * (m (s) - m (s - 1)) < 0.0f;
}

/** What the measure reads of one seam: the jumps of value and slope, whether the slopes are
    opposite, the level ratio of the last looped stretch against the first, and the correlation of
    the stretches before the two ends. */
struct SeamTerms
{
    float valueJump = 0.0f;
    float slopeJump = 0.0f;
    bool opposite = false;
    float levelRatio = 0.0f; ///< 0 when the first looped stretch is silent
    double correlation = 0.0;
};

/** The terms of the seam of loopStart..loopEnd over a channel mean m(i) of n frames (n >= 8; m
    reads 0 outside them). */
template <typename Mono>
SeamTerms seamTermsOf (const Mono& m, int n, int loopStart, int loopEnd)
{
    auto clampLow = [] (int x, int lo, int hi) { return std::max (lo, std::min (x, hi)); };

    const int s = clampLow (loopStart, 2, n - 3);
    const int e = clampLow (loopEnd, 2, n - 3);
    const int L = e - s;
    SeamTerms t;

    // The frame at e (the one the jump replaces) against the frame at s, and the slope arriving
    // at each. Comparing the last looped frame e - 1 with s instead would count the wave's own
    // step as a jump: a seamless loop on a loud high note would rate far below one that is a
    // frame too long and repeats a sample, and one starting on a crest would look like a slope
    // reversal.
    t.valueJump = std::abs (m (e) - m (s));
    const float slopeEnd = m (e) - m (e - 1);
    const float slopeStart = m (s) - m (s - 1);
    t.slopeJump = std::abs (slopeEnd - slopeStart);
    t.opposite = slopesOppositeAtSeam (m, n, loopStart, loopEnd);

    auto rms = [&] (int from, int to)
    {
        double sum = 0.0;
        for (int i = std::max (from, 0); i < std::min (to, n); ++i)
        {
            const double v = m (i);
            sum += v * v;
        }
        const double d = static_cast<double> (to) - static_cast<double> (from);
        return static_cast<float> (std::sqrt (sum / (d >= 2.0 ? d : 1.0)));
    };

    // Level ratio of the last looped stretch against the first.
    const int w = clampLow (static_cast<int> (std::floor (0.2 * L)), 32, 256);
    const float after = rms (s, std::min (s + w, n));
    t.levelRatio = after > 1.0e-12f ? rms (std::max (0, e - w), e) / after : 0.0f;

    // Correlation of the stretch that ends at e with the stretch that ends at s: after the jump the
    // audio before s is what the ear compares with the audio before e. (Comparing the stretch that
    // starts at s with the one that ends at e would measure the signal at a lag of k frames.)
    // Near the buffer start the stretches that begin at s and at e stand in.
    const int k = clampLow (static_cast<int> (std::floor (0.28 * L)), 64, 768);
    {
        int a = -1, b = -1;
        if (s - k >= 0 && e - k >= 0)
        {
            a = e - k;
            b = s - k;
        }
        else if (s + k <= n && e + k <= n)
        {
            a = e;
            b = s;
        }
        if (a >= 0)
        {
            double sab = 0.0, saa = 0.0, sbb = 0.0;
            for (int i = 0; i < k; ++i)
            {
                const double x = m (a + i), y = m (b + i);
                sab += x * y;
                saa += x * x;
                sbb += y * y;
            }
            t.correlation = sab / (std::sqrt (saa * sbb) + 1.0e-12);
        }
    }
    return t;
}

/** The measure 0..100 of a seam from its terms. */
inline float seamQualityOf (const SeamTerms& t, const Pitch& pitch, int crossfadeSamples, bool hardSeam)
{
    const float valueScore = 1.0f - clamp01 (t.valueJump / 0.16f);
    const float periodTerm = hardSeam ? 0.0f
                                      : (pitch.periodError >= 0.0 ? clamp01 (static_cast<float> ((pitch.periodError - 0.05) / 0.45))
                                                                  : 0.14f);
    const float shapeScore = 1.0f - clamp01 (clamp01 (t.slopeJump / pitch.scale / 0.22f) * 0.62f + periodTerm * 0.25f
                                             + (t.opposite ? 0.9f : 0.0f));
    const float r = t.levelRatio > 0.0f ? t.levelRatio : 1.0f;
    const float levelDb = std::abs (20.0f * std::log10 (std::max (r, 1.0e-9f)));
    const float levelScore = 1.0f - clamp01 (clamp01 ((levelDb - 3.0f) / 14.0f) * 0.62f
                                             + clamp01 ((0.78f - static_cast<float> (t.correlation)) / 0.78f) * 0.38f);
    const float crossfadeTerm = clamp01 (static_cast<float> (crossfadeSamples) / 2200.0f);

    float q = hardSeam ? 0.45f * shapeScore + 0.45f * valueScore + 0.1f * levelScore
                       : 0.25f * shapeScore + 0.3f * valueScore + 0.25f * levelScore + 0.2f * crossfadeTerm;
    q *= 100.0f;
    if (t.opposite)
        q = std::min (q, 35.0f);
    return std::max (0.0f, std::min (q, 100.0f));
}

/** The measure over a channel mean m(i) of n frames (m reads 0 outside them). */
template <typename Mono>
float seamQuality (const Mono& m, int n, int loopStart, int loopEnd, const Pitch& pitch, int crossfadeSamples,
                   bool hardSeam)
{
    if (n < 8)
        return 0.0f;
    return seamQualityOf (seamTermsOf (m, n, loopStart, loopEnd), pitch, crossfadeSamples, hardSeam);
}
} // namespace corvanta::seamquality
