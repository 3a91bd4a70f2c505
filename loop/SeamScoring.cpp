#include "loop/SeamScoring.h"

#include "loop/RegionMath.h"
#include "loop/SoundRegions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using corvanta::regionmath::clampInt;
using corvanta::regionmath::roundSat;

namespace corvanta
{
namespace
{
inline float clamp01 (float x) noexcept
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

/** The winner of one search: its rating and the moved position. */
struct Candidate
{
    SeamScoreResult result;
    int position = 0;
};

/** Scores ends around centre with the start fixed; the centre is scored first, so it wins ties. */
Candidate searchEnd (const SeamScoreContext& ctx, int s, int centre, int radius, int endLo, int endHi,
                     int refStart, int refEnd)
{
    const int lowest = std::max (endLo, s + 2);
    Candidate current;
    current.position = clampInt (centre, lowest, endHi);
    current.result = seamScore (s, current.position, refStart, refEnd, ctx);
    for (int i = -radius; i <= radius; ++i)
    {
        const int e = clampInt (centre + i, lowest, endHi);
        if (e <= s + 2)
            continue;
        const auto r = seamScore (s, e, refStart, refEnd, ctx);
        if (r.isBetterThan (current.result))
            current = { r, e };
    }
    return current;
}

/** Scores starts around centre with the end fixed. */
Candidate searchStart (const SeamScoreContext& ctx, int e, int centre, int radius, int startLo, int startHi,
                       int refStart, int refEnd)
{
    const int highest = std::min (e - 2, startHi);
    Candidate current;
    current.position = clampInt (centre, startLo, highest);
    current.result = seamScore (current.position, e, refStart, refEnd, ctx);
    for (int i = -radius; i <= radius; ++i)
    {
        const int s = clampInt (centre + i, startLo, highest);
        if (s + 2 >= e)
            continue;
        const auto r = seamScore (s, e, refStart, refEnd, ctx);
        if (r.isBetterThan (current.result))
            current = { r, s };
    }
    return current;
}

/** The largest absolute sample of the buffer; a buffer flagged as clear counts 0. */
float bufferPeak (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* d = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = std::abs (d[i]);
            if (v > peak)
                peak = v;
        }
    }
    return peak;
}
} // namespace

SeamScoreResult seamScore (int start, int end, int refStart, int refEnd, const SeamScoreContext& ctx) noexcept
{
    const int n = ctx.buffer.getNumSamples();
    float g = 1.0f, f = 1.0f, h = 1.0f, level = 0.0f;
    if (n > 7)
    {
        const int ie = clampInt (end, 2, n - 3);
        const int is = clampInt (start, 2, n - 3);
        const float E0 = monoSampleAt (ctx.buffer, ie), E1 = monoSampleAt (ctx.buffer, ie - 1),
                    E2 = monoSampleAt (ctx.buffer, ie - 2);
        const float S0 = monoSampleAt (ctx.buffer, is), S1 = monoSampleAt (ctx.buffer, is - 1),
                    S2 = monoSampleAt (ctx.buffer, is - 2);
        level = std::max (std::sqrt ((S0 * S0 + E0 * E0) / 2.0f), 0.004f);
        g = std::abs (E0 - S0) / level;
        f = std::abs ((E0 - E1) - (S0 - S1)) / level;
        h = std::abs ((E2 - 2.0f * E1 + E0) - (S2 - 2.0f * S1 + S0)) / level;
    }

    SeamScoreResult r;
    r.accepted = level >= ctx.levelFloor && g <= 0.4f && f <= 0.55f && h <= 0.7f;
    const float moved = static_cast<float> (std::llabs (static_cast<int64_t> (refStart) - start)
                                            + std::llabs (static_cast<int64_t> (refEnd) - end));
    r.score = moved / ctx.radius * 0.45f + (0.35f * f + 0.45f * g + 0.2f * h) * 0.55f;
    return r;
}

void snapLoopToBestSeam (const juce::AudioBuffer<float>& buffer, int& loopStart, int& loopEnd,
                         int startLo, int startHi, int endLo, int endHi)
{
    const int s0 = clampInt (loopStart, startLo, startHi);
    const int e0 = std::max (std::max (s0 + 2, endLo), std::min (loopEnd, endHi));
    loopStart = s0;
    loopEnd = e0;

    const float peak = bufferPeak (buffer);
    const int rS = std::max (8, static_cast<int> ((static_cast<int64_t> (startHi) - startLo) / 2));
    const int rE = std::max (8, static_cast<int> ((static_cast<int64_t> (endHi) - endLo) / 2));
    const SeamScoreContext ctx { buffer, std::max (0.0035f, 0.02f * peak), static_cast<float> (std::max (1, rS + rE)) };

    auto best = seamScore (s0, e0, s0, e0, ctx);

    int e1 = e0;
    if (const auto w = searchEnd (ctx, s0, e0, rE, endLo, endHi, s0, e0); w.result.isBetterThan (best))
    {
        best = w.result;
        e1 = w.position;
    }

    int s1 = s0;
    if (const auto w = searchStart (ctx, e1, s0, rS, startLo, startHi, s0, e0); w.result.isBetterThan (best))
    {
        best = w.result;
        s1 = w.position;
    }

    int e2 = e1;
    if (const auto w = searchEnd (ctx, s1, e1, rE, endLo, endHi, s0, e0); w.result.isBetterThan (best))
    {
        best = w.result;
        e2 = w.position;
    }

    loopStart = clampInt (s1, startLo, startHi);
    loopEnd = std::max (std::max (loopStart + 2, endLo), std::min (e2, endHi));
}

float measureSeamQuality (const juce::AudioBuffer<float>& buffer, int loopStart, int loopEnd, double sampleRate,
                          int rootNote, int crossfadeSamples, bool hardSeam)
{
    const int n = buffer.getNumSamples();
    if (n < 8)
        return 0.0f;

    const int s = clampInt (loopStart, 2, n - 3);
    const int e = clampInt (loopEnd, 2, n - 3);
    const int L = e - s;
    auto m = [&buffer] (int i) { return monoSampleAt (buffer, i); };

    // The frame at e (the one the jump replaces) against the frame at s, and the slope arriving
    // at each. Comparing the last looped frame e - 1 with s instead would count the wave's own
    // step as a jump: a seamless loop on a loud high note would rate far below one that is a
    // frame too long and repeats a sample, and one starting on a crest would look like a slope
    // reversal.
    const float valueJump = std::abs (m (e) - m (s));
    const float slopeEnd = m (e) - m (e - 1);
    const float slopeStart = m (s) - m (s - 1);
    const float slopeJump = std::abs (slopeEnd - slopeStart);
    const bool opposite = slopeEnd * slopeStart < 0.0f;

    // Level ratio of the last looped stretch against the first.
    const int w = clampInt (static_cast<int> (std::floor (0.2 * L)), 32, 256);
    const float after = monoRms (buffer, s, std::min (s + w, n));
    const float ratio = after > 1.0e-12f ? monoRms (buffer, std::max (0, e - w), e) / after : 0.0f;

    // Correlation of the stretch that ends at e with the stretch that ends at s: after the jump the
    // audio before s is what the ear compares with the audio before e. (Comparing the stretch that
    // starts at s with the one that ends at e would measure the signal at a lag of k frames.)
    // Near the buffer start the stretches that begin at s and at e stand in.
    const int k = clampInt (static_cast<int> (std::floor (0.28 * L)), 64, 768);
    double corr = 0.0;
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
            corr = sab / (std::sqrt (saa * sbb) + 1.0e-12);
        }
    }

    // Distance of the loop length from a whole number of pitch periods.
    double periodError = -1.0;
    const float rootFrequency = midiNoteToFrequency (rootNote);
    if (rootNote >= 0 && sampleRate > 1000.0 && rootFrequency > 0.0f)
    {
        const double P = sampleRate / rootFrequency;
        if (P > 8.0)
        {
            const double Lp = std::max (1, L);
            const double j = std::max (1, roundSat (Lp / P));
            periodError = std::abs (Lp - j * P) / P;
        }
    }

    // High notes have steep slopes; judge their slope jump relative to the pitch.
    float scale = 1.0f;
    if (rootNote >= 0 && rootNote <= 127 && sampleRate > 1000.0)
    {
        const float c3 = 130.8127826502993f;
        if (rootFrequency > 1.0f && rootFrequency >= c3)
            scale = std::min (rootFrequency / c3, 8.0f);
        if (hardSeam && rootNote > 60)
            scale *= 1.0f + std::min (static_cast<float> (rootNote - 60) * 0.017f, 0.48f);
    }

    const float valueScore = 1.0f - clamp01 (valueJump / 0.16f);
    const float periodTerm = hardSeam ? 0.0f
                                      : (periodError >= 0.0 ? clamp01 (static_cast<float> ((periodError - 0.05) / 0.45)) : 0.14f);
    const float shapeScore = 1.0f - clamp01 (clamp01 (slopeJump / scale / 0.22f) * 0.62f + periodTerm * 0.25f + (opposite ? 0.9f : 0.0f));
    const float r = ratio > 0.0f ? ratio : 1.0f;
    const float levelDb = std::abs (20.0f * std::log10 (std::max (r, 1.0e-9f)));
    const float levelScore = 1.0f - clamp01 (clamp01 ((levelDb - 3.0f) / 14.0f) * 0.62f
                                             + clamp01 ((0.78f - static_cast<float> (corr)) / 0.78f) * 0.38f);
    const float crossfadeTerm = clamp01 (static_cast<float> (crossfadeSamples) / 2200.0f);

    float q = hardSeam ? 0.45f * shapeScore + 0.45f * valueScore + 0.1f * levelScore
                       : 0.25f * shapeScore + 0.3f * valueScore + 0.25f * levelScore + 0.2f * crossfadeTerm;
    q *= 100.0f;
    if (opposite)
        q = std::min (q, 35.0f);
    return juce::jlimit (0.0f, 100.0f, q);
}

float midiNoteToFrequency (int note) noexcept
{
    if (note < 0 || note > 127)
        return 0.0f;
    return 440.0f * std::pow (2.0f, static_cast<float> (note - 69) / 12.0f);
}
} // namespace corvanta
