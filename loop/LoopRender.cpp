#include "loop/LoopRender.h"

#include "base/Arithmetic.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace corvanta
{
namespace
{
constexpr float kHalfPi = 1.57079632679489661923f;

enum class CurveKind
{
    Linear,
    Smooth,
    Late,
    Equal
};

CurveKind curveKindOf (const juce::String& curveName)
{
    const auto name = normalizeCrossfadeCurveName (curveName);
    if (name == "linear") return CurveKind::Linear;
    if (name == "smooth") return CurveKind::Smooth;
    if (name == "late") return CurveKind::Late;
    return CurveKind::Equal;
}

/** (fadeOut, fadeIn) of one curve; the name is resolved once per render, not once per sample. */
std::pair<float, float> gainsFor (float t, CurveKind curve) noexcept
{
    if (! (t < 1.0f))
        t = 1.0f; // NaN too
    if (t < 0.0f)
        t = 0.0f;
    float w = t;
    if (curve == CurveKind::Late)
        w = std::pow (t, 3.6f);
    else if (curve == CurveKind::Smooth)
        w = (3.0f - 2.0f * t) * t * t;
    if (curve == CurveKind::Linear)
        return { 1.0f - w, w };
    return { std::cos (w * kHalfPi), std::sin (w * kHalfPi) };
}

/** The X-ray crossfade length: the request limited to the loop start and half the loop, snapped to
    a whole number (at least two) of pitch periods when the root note gives one; 0 for none. */
int xrayCrossfadeLength (int loopStart, int effectiveLoopEnd, int loopLength, int requested, double sampleRate,
                         int rootNote, bool flux) noexcept
{
    const int cap = std::min (loopStart, loopLength / 2);
    int x = std::max (0, std::min (requested, cap));
    if (flux)
        x = 0;
    if (x < 8 || static_cast<long long> (loopStart) + x >= effectiveLoopEnd)
        return 0;

    const double frequency = noteFrequency (rootNote);
    if (sampleRate > 0.0 && rootNote >= 0 && frequency > 0.0)
    {
        const double period = sampleRate / frequency;
        if (period > 8.0)
        {
            const int periods = std::max (2, roundDouble (x / period));
            x = roundDouble (periods * period);
            x = std::max (8, std::min (x, cap));
        }
    }
    if (static_cast<long long> (loopStart) + x >= effectiveLoopEnd)
        return 0;
    return x;
}

int helixLengthFor (int loopLength, int loopStart, int helixAssistPercent) noexcept
{
    const float assist = std::max (0.0f, std::min (static_cast<float> (helixAssistPercent), 100.0f));
    return helixCrossfadeLength (loopLength, loopStart, assist / 100.0f * 0.7f);
}

/** Over full scale the crossfade is limited continuously: a value just above 1 must never come out
    below a value just under 1 (a tanh limiter would turn 1.0001 into 0.76, an audible click). */
inline float limitCrossfadeSample (float v) noexcept
{
    if (! (v == v))
        return 0.0f; // a non-finite recording must not turn into a full-scale sample
    return std::max (-1.0f, std::min (v, 1.0f));
}

/** Copies count samples, a non-finite one as 0: one broken sample of the recording must stay one
    sample and not spread through the sums of a whole blend. */
void copyFinite (const float* from, int count, float* to) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    // |v| below infinity is false for infinities and NaNs, which become +0.
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    for (; i + 4 <= count; i += 4)
    {
        const __m128 v = _mm_loadu_ps (from + i);
        _mm_storeu_ps (to + i, _mm_and_ps (v, _mm_cmplt_ps (_mm_and_ps (v, magnitude), infinity)));
    }
#endif
    for (; i < count; ++i)
        to[i] = std::isfinite (from[i]) ? from[i] : 0.0f;
}

/** The gains of an X-ray crossfade of x samples: they depend only on x and the curve. */
struct XrayGains
{
    int x = -1;
    CurveKind curve {};
    std::vector<float> fadeOut, fadeIn;
};

XrayGains xrayGainsOf (int x, CurveKind curve)
{
    XrayGains g;
    g.x = x;
    g.curve = curve;
    g.fadeOut.resize ((size_t) x);
    g.fadeIn.resize ((size_t) x);
    const float denominator = static_cast<float> (std::max (1, x - 1));
    for (int k = 0; k < x; ++k)
    {
        const auto pair = gainsFor (static_cast<float> (k) / denominator, curve);
        g.fadeOut[(size_t) k] = pair.first;
        g.fadeIn[(size_t) k] = pair.second;
    }
    return g;
}

/** The gains for (x, curve), kept by each thread for the last few crossfades of up to 65536
    samples it rendered: a note's road renders loops of one crossfade length again and again (each
    judged as it plays), and the gains cost a cosine and a sine per sample. Longer ones are made
    for the render alone (`room` holds them), so a thread keeps little. */
const XrayGains& xrayGainsFor (int x, CurveKind curve, XrayGains& room)
{
    constexpr int kKeptLength = 65536;
    if (x > kKeptLength)
        return room = xrayGainsOf (x, curve);
    thread_local std::vector<XrayGains> known;
    for (const auto& g : known)
        if (g.x == x && g.curve == curve)
            return g;
    if (known.size() >= 4)
        known.erase (known.begin());
    known.push_back (xrayGainsOf (x, curve));
    return known.back();
}

/** The largest finite |sample| of data[0, n) (0 when there is none): one broken sample must not
    scale a whole render to silence. Four at a time: the largest of a set does not depend on the
    order it is taken in, so this is the peak a frame-by-frame pass gives. */
float finitePeakOf (const float* data, int n) noexcept
{
    float peak = 0.0f;
    int i = 0;
#if defined(__SSE2__)
    // |v| below infinity is false for infinities and NaNs, which then count as 0.
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    __m128 peaks = _mm_setzero_ps();
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = _mm_and_ps (_mm_loadu_ps (data + i), magnitude);
        peaks = _mm_max_ps (peaks, _mm_and_ps (a, _mm_cmplt_ps (a, infinity)));
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peaks);
    for (const float v : lanes)
        peak = std::max (peak, v);
#endif
    for (; i < n; ++i)
        if (std::isfinite (data[i]))
            peak = std::max (peak, std::abs (data[i]));
    return peak;
}

/** finitePeakOf every channel. */
float finitePeak (const juce::AudioBuffer<float>& out) noexcept
{
    float peak = 0.0f;
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        peak = std::max (peak, finitePeakOf (out.getReadPointer (ch), out.getNumSamples()));
    return peak;
}

/** The x frames an X-ray crossfade writes over [tailStart, tailStart + x) of one channel `data`,
    into `dest` (which may be data + tailStart: both stretches are read first). */
void crossfadeChannelInto (const float* data, int leadStart, int tailStart, int x, int onset, const XrayGains& gains,
                           std::vector<float>& lead, std::vector<float>& tail, float* dest) noexcept
{
    const auto& fadeOut = gains.fadeOut;
    const auto& fadeIn = gains.fadeIn;
    copyFinite (data + leadStart, x, lead.data());
    copyFinite (data + tailStart, x, tail.data());
    int k = 0;
#if defined(__SSE2__)
    // Four frames at a time, each by the same float products, sum and limit as one alone
    // (min and max take v itself where it lies within full scale, and a NaN becomes 0).
    const __m128 top = _mm_set1_ps (1.0f), bottom = _mm_set1_ps (-1.0f);
    for (; k + 4 <= x; k += 4)
    {
        const __m128 v = _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (fadeIn.data() + k), _mm_loadu_ps (lead.data() + k)),
                                     _mm_mul_ps (_mm_loadu_ps (fadeOut.data() + k), _mm_loadu_ps (tail.data() + k)));
        const __m128 limited = _mm_max_ps (_mm_min_ps (v, top), bottom);
        _mm_storeu_ps (dest + k, _mm_and_ps (limited, _mm_cmpeq_ps (v, v)));
    }
#endif
    for (; k < x; ++k)
    {
        const float v = fadeIn[(size_t) k] * lead[(size_t) k] + fadeOut[(size_t) k] * tail[(size_t) k];
        dest[k] = limitCrossfadeSample (v);
    }
    // Ease the first samples of the crossfade in from the untouched tail.
    for (int k = 0; k < onset && k < x; ++k)
    {
        const float w = static_cast<float> (k + 1) / static_cast<float> (onset + 1);
        dest[k] = (1.0f - w) * tail[(size_t) k] + w * dest[k];
    }
}

int xrayOnsetOf (int x) noexcept
{
    return std::max (6, std::min (static_cast<int> (std::floor (0.12 * x)), 24));
}

void renderXray (juce::AudioBuffer<float>& out, int loopStart, int effectiveLoopEnd, int x, CurveKind curve)
{
    const int tailStart = effectiveLoopEnd - x;
    const int leadStart = loopStart - x;
    const int onset = xrayOnsetOf (x);
    std::vector<float> lead ((size_t) x), tail ((size_t) x);
    XrayGains room;
    const auto& gains = xrayGainsFor (x, curve, room);

    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        float* data = out.getWritePointer (ch);
        crossfadeChannelInto (data, leadStart, tailStart, x, onset, gains, lead, tail, data + tailStart);
    }

    const float peak = finitePeak (out);
    if (peak > kLoopRenderCeiling && peak > 1e-8f)
        out.applyGain (kLoopRenderCeiling / peak);
}

/** The blend weights of one Helix render; they depend only on the position in the blend, so all
    channels share them. Presets 2 to 4 hold the level by what the two sides share (levelKept). */
struct HelixBlendWeights
{
    std::vector<float> fadeIn, fadeOut, u;
    bool levelKept = false;
};

/** How much of their cycle two stretches a and b of `count` frames share about each frame j:
    sum ab / sqrt (sum aa sum bb) over the `window` frames centred on j (fewer at the ends), at
    least 0 (0 where either is silent). Read at rising j. A note whose sides drift
    in and out of phase over the blend (a vibrato, two voices beating) shares more of its cycle in
    some stretches than in others; the share where the frame lies sets its level. */
class ShareAlongBlend
{
public:
    ShareAlongBlend (const float* a, const float* b, int count, int window) noexcept
        : a (a), b (b), count (count), half (std::max (1, window / 2))
    {
    }

    double at (int j) noexcept
    {
        for (const int last = std::min (count, j + half + 1); next < last; ++next)
            add (next, 1.0);
        for (; first < j - half; ++first)
            add (first, -1.0);
        if (! (aa > 1.0e-20 && bb > 1.0e-20))
            return 0.0;
        return std::max (0.0, std::min (ab / std::sqrt (aa * bb), 1.0));
    }

private:
    void add (int i, double sign) noexcept
    {
        ab += sign * a[i] * b[i];
        aa += sign * a[i] * a[i];
        bb += sign * b[i] * b[i];
    }

    const float* a;
    const float* b;
    int count, half, first = 0, next = 0;
    double ab = 0.0, aa = 0.0, bb = 0.0;
};

/** The frames over which a blend's share is read: two of the note's cycles (by its root note),
    at least 20 ms; 50 ms without a root, which holds two cycles of a note down to 40 Hz. A window
    shorter than a cycle would read the share at every point of the cycle apart and move the gain
    within it. */
int shareWindowOf (int L, double sampleRate, int rootNote) noexcept
{
    if (! (sampleRate > 1000.0))
        return L;
    const double frequency = noteFrequency (rootNote);
    const double window = rootNote >= 0 && frequency > 1.0 ? std::max (0.02 * sampleRate, 2.0 * sampleRate / frequency)
                                                          : 0.05 * sampleRate;
    return std::min (L, roundDouble (window));
}

/** What the gains of one blend frame are multiplied by to hold the level of two sides sharing
    `shared` of their cycle (0 to 1): fadeIn a + fadeOut b of two sides of one level has the level
    sqrt (fadeIn^2 + fadeOut^2 + 2 shared fadeIn fadeOut) of either. Gains whose squares add to one
    keep the level of sides that share nothing, but swell sides that share their cycle (a loop whose
    ends match) by up to 3 dB in the middle, and leave that level still falling at the jump, where
    the loop goes on at the plain level: each pass would swell and the cycle before the jump would
    differ from the one after it. Dividing by the mix's own level holds it wherever the blend is. */
inline double blendLevelFactor (float fadeIn, float fadeOut, double shared) noexcept
{
    const double level = std::sqrt ((double) fadeIn * fadeIn + (double) fadeOut * fadeOut + 2.0 * shared * fadeIn * fadeOut);
    return level > 1e-8 ? 1.0 / level : 1.0;
}

/** Calls write (j, fadeIn, fadeOut) for every frame j of a blend of L frames, its gains holding
    the level of what the sides share (blendLevelFactor). The share and the factor are taken every
    16 frames and at the last frame, and the factor in a straight line between: both move smoothly
    over so few frames, and the last frame keeps its gains exactly (the sample before the loop
    start). A square root and a share a frame would cost more than the rest of the blend. */
template <typename Write>
void forEachLevelKeptFrame (const std::vector<float>& fadeIns, const std::vector<float>& fadeOuts, ShareAlongBlend& shared,
                            int L, Write&& write)
{
    constexpr int kStep = 16;
    auto factorAt = [&] (int j) { return blendLevelFactor (fadeIns[(size_t) j], fadeOuts[(size_t) j], shared.at (j)); };
    int j0 = 0;
    double before = factorAt (0);
    if (L <= 1)
    {
        write (0, (float) (fadeIns[0] * before), (float) (fadeOuts[0] * before));
        return;
    }
    for (;;)
    {
        const int j1 = std::min (j0 + kStep, L - 1);
        const double after = factorAt (j1);
        const int last = j1 == L - 1 ? L : j1;
        const double slope = (after - before) / (double) (j1 - j0);
        for (int j = j0; j < last; ++j)
        {
            const double factor = before + slope * (double) (j - j0);
            write (j, (float) (fadeIns[(size_t) j] * factor), (float) (fadeOuts[(size_t) j] * factor));
        }
        if (j1 == L - 1)
            return;
        j0 = j1;
        before = after;
    }
}

HelixBlendWeights helixBlendWeights (int L, int preset)
{
    HelixBlendWeights w;
    w.fadeIn.resize ((size_t) L);
    w.fadeOut.resize ((size_t) L);
    const float lastIndex = static_cast<float> (std::max (1, L - 1));
    if (preset <= 3)
    {
        for (int j = 0; j < L; ++j)
        {
            const float t = static_cast<float> (j) / lastIndex;
            float fadeIn, fadeOut;
            if (preset == 1)
            {
                fadeIn = t;
                fadeOut = 1.0f - t;
            }
            else if (preset == 2)
            {
                fadeIn = std::sin (t * kHalfPi);
                fadeOut = std::cos (t * kHalfPi);
            }
            else
            {
                fadeIn = 0.25f * t + 0.75f * std::sin (t * kHalfPi);
                fadeOut = 0.25f * (1.0f - t) + 0.75f * std::cos (t * kHalfPi);
            }
            w.fadeIn[(size_t) j] = fadeIn;
            w.fadeOut[(size_t) j] = fadeOut;
        }
        // A linear blend's gains add to one: it holds the level of sides that share their cycle
        // as it is.
        w.levelKept = preset >= 2;
        return w;
    }

    // Preset 4: smoothstep fades, their level held per channel; the fade-out completes at 95 % of
    // the blend.
    w.levelKept = true;
    w.u.resize ((size_t) L);
    for (int j = 0; j < L; ++j)
    {
        const float u = std::max (0.0f, std::min (static_cast<float> (j) / lastIndex, 1.0f));
        const float v = std::max (0.0f, std::min (u / 0.95f, 1.0f));
        const float fadeIn = (3.0f - 2.0f * u) * u * u;
        const float fadeOut = 1.0f - (3.0f - 2.0f * v) * v * v;
        w.fadeIn[(size_t) j] = fadeIn;
        w.fadeOut[(size_t) j] = fadeOut;
        w.u[(size_t) j] = u;
    }
    return w;
}

void renderHelixChannel (float* data, int loopStart, int tailStart, int L, int preset, double sampleRate,
                         int rootNote, const HelixBlendWeights& weights, std::vector<float>& A, std::vector<float>& tail,
                         std::vector<float>& lead)
{
    copyFinite (data + loopStart - L, L, A.data());
    copyFinite (data + tailStart, L, tail.data());

    if (preset <= 3)
    {
        if (! weights.levelKept)
        {
            for (int j = 0; j < L; ++j)
                data[tailStart + j] = weights.fadeIn[(size_t) j] * A[(size_t) j] + weights.fadeOut[(size_t) j] * tail[(size_t) j];
            return;
        }
        ShareAlongBlend shared (A.data(), tail.data(), L, shareWindowOf (L, sampleRate, rootNote));
        forEachLevelKeptFrame (weights.fadeIn, weights.fadeOut, shared, L, [&] (int j, float fadeIn, float fadeOut) {
            data[tailStart + j] = fadeIn * A[(size_t) j] + fadeOut * tail[(size_t) j];
        });
        return;
    }
    // Preset 4: align the lead-in's phase to the tail, match its level, then blend.
    int offset = L > 16 ? std::min (roundFloat (0.7f * static_cast<float> (L)), L - 16) : 0;
    offset = std::max (0, offset);
    int window = std::min (std::max (16, std::min (L - offset, 320)), L);
    const double frequency = noteFrequency (rootNote);
    if (sampleRate > 1000.0 && rootNote >= 0 && frequency > 1.0)
    {
        const int p = clampLowWins (roundDouble (sampleRate / frequency), 8, 256);
        window = std::max (24, std::min ({ 3 * p, 320, L }));
        offset = std::max (0, L - window);
    }

    const int maxShift = std::max (2, std::min (window / 8, 48));
    int bestShift = -maxShift;
    double bestError = std::numeric_limits<double>::infinity();
    const float windowDenominator = static_cast<float> (std::max (1, window - 1));
    for (int k = -maxShift; k <= maxShift; ++k)
    {
        double sum = 0.0;
        int count = 0;
        for (int i = 0; i < window; ++i)
        {
            const int ai = offset + k + i, ti = offset + i;
            if (ai < 0 || ai >= L || ti < 0 || ti >= L)
                continue;
            const float u = std::max (0.0f, std::min (static_cast<float> (i) / windowDenominator, 1.0f));
            const double d = static_cast<double> (A[(size_t) ai]) - static_cast<double> (tail[(size_t) ti]);
            sum += (0.1 + 0.9 * static_cast<double> (u) * u) * d * d;
            ++count;
        }
        const double error = count > 0 ? sum / count : 0.0;
        if (error < bestError)
        {
            bestError = error;
            bestShift = k;
        }
    }

    double sumA = 0.0, sumT = 0.0;
    int m = 0;
    for (int j = 0; j < L; ++j)
        if (bestShift + j >= 0 && bestShift + j < L)
        {
            sumA += A[(size_t) (bestShift + j)];
            sumT += tail[(size_t) j];
            ++m;
        }
    double meanA = 0.0, meanT = 0.0, gain = 1.0;
    if (m > 0)
    {
        meanA = sumA / m;
        meanT = sumT / m;
        double devA = 0.0, devT = 0.0;
        for (int j = 0; j < L; ++j)
            if (bestShift + j >= 0 && bestShift + j < L)
            {
                devA += (A[(size_t) (bestShift + j)] - meanA) * (A[(size_t) (bestShift + j)] - meanA);
                devT += (tail[(size_t) j] - meanT) * (tail[(size_t) j] - meanT);
            }
        const double sdA = std::sqrt (devA / std::max (1, m));
        const double sdT = std::sqrt (devT / std::max (1, m));
        if (sdA > 1e-8)
            gain = std::max (0.94, std::min (sdT / sdA, 1.0));
    }

    for (int j = 0; j < L; ++j)
    {
        const float u = weights.u[(size_t) j];
        // The lead-in is read with a shift that fades from bestShift to 0. Reading it at the rounded
        // position would skip (or repeat) a sample every L / |bestShift| samples, which doubles the
        // sample-to-sample step there: a click. Interpolating between the two neighbours keeps it smooth.
        const float position = std::max (0.0f, std::min (static_cast<float> (j) + (1.0f - u) * static_cast<float> (bestShift),
                                                         static_cast<float> (L - 1)));
        const int index = std::min (static_cast<int> (position), L - 1);
        const float fraction = position - static_cast<float> (index);
        const float s = index + 1 < L ? A[(size_t) index] + fraction * (A[(size_t) index + 1] - A[(size_t) index])
                                      : A[(size_t) index];
        lead[(size_t) j] = static_cast<float> (((s - meanA) * gain + meanT) * (1.0f - u) + u * s);
    }
    // The aligned lead-in shares its cycle with the tail: that share, not none, sets the level.
    ShareAlongBlend shared (lead.data(), tail.data(), L, shareWindowOf (L, sampleRate, rootNote));
    forEachLevelKeptFrame (weights.fadeIn, weights.fadeOut, shared, L, [&] (int j, float fadeIn, float fadeOut) {
        data[tailStart + j] = limitCrossfadeSample (lead[(size_t) j] * fadeIn + fadeOut * tail[(size_t) j]);
    });
}

} // namespace

//==================================================================================================
double noteFrequency (int midiNote) noexcept
{
    if (midiNote < 0 || midiNote > 127)
        return 0.0;
    return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
}

juce::String normalizeCrossfadeCurveName (const juce::String& curveName)
{
    const auto name = curveName.trim().toLowerCase();
    if (name == "linear" || name == "smooth" || name == "late")
        return name;
    return "equal";
}

int helixCrossfadeLength (int loopLength, int loopStart, float fraction) noexcept
{
    if (! (fraction > 0.0f) || loopLength < 1 || loopStart < 1)
        return 0;
    const int c = roundDouble (static_cast<double> (loopLength) * static_cast<double> (fraction));
    if (c < 9)
        return 0;
    return std::min ({ std::max (c, 16), loopStart, loopLength / 2 });
}

LoopRenderMode loopRenderModeForTag (const juce::String& algorithmTag)
{
    const auto tag = algorithmTag.trim();
    if (tag.equalsIgnoreCase ("flux"))
        return LoopRenderMode::Flux;
    if (tag.equalsIgnoreCase ("helix"))
        return LoopRenderMode::Helix;
    return LoopRenderMode::Xray;
}

std::pair<float, float> LoopEngine::crossfadeGains (float t, const juce::String& curveName)
{
    return gainsFor (t, curveKindOf (curveName));
}

int LoopEngine::effectiveCrossfadeLength (int loopStart, int loopEnd, int requestedCrossfade, int lengthInFrames,
                                          double sampleRate, int rootNote, const juce::String& algorithmTag,
                                          int helixAssistPercent)
{
    const auto mode = loopRenderModeForTag (algorithmTag);
    const int effectiveEnd = std::max (loopStart, loopEnd);
    const int loopLength = std::max (1, static_cast<int> (std::min<long long> ((long long) effectiveEnd - loopStart,
                                                                                std::numeric_limits<int>::max())));
    if (mode == LoopRenderMode::Helix)
    {
        const int L = helixLengthFor (loopLength, loopStart, helixAssistPercent);
        if (L > 8 && loopStart - L >= 0 && effectiveEnd - L >= 0 && loopStart <= lengthInFrames
            && effectiveEnd <= lengthInFrames)
            return L;
        return 0;
    }
    return xrayCrossfadeLength (loopStart, effectiveEnd, loopLength, requestedCrossfade, sampleRate, rootNote,
                                mode == LoopRenderMode::Flux);
}

juce::AudioBuffer<float> LoopEngine::renderCrossfadedLoop (const juce::AudioBuffer<float>& source, int loopStart,
                                                           int loopEnd, int requestedCrossfade, double sampleRate,
                                                           int rootNote, const juce::String& algorithmTag,
                                                           const juce::String& curveName, int helixAssistPercent,
                                                           int helixBlendPreset)
{
    juce::AudioBuffer<float> out;
    renderCrossfadedLoopInto (out, source, loopStart, loopEnd, requestedCrossfade, sampleRate, rootNote, algorithmTag,
                              curveName, helixAssistPercent, helixBlendPreset);
    return out;
}

int renderXrayCrossfadeOnly (juce::AudioBuffer<float>& crossfade, const juce::AudioBuffer<float>& source, int loopStart,
                             int loopEnd, int requestedCrossfade, double sampleRate, int rootNote,
                             const juce::String& curveName, float sourcePeakAtMost)
{
    // The same steps as an X-ray renderCrossfadedLoopInto, writing only what it changes.
    const int n = source.getNumSamples();
    const int channels = source.getNumChannels();
    const int effectiveEnd = std::max (loopStart, loopEnd);
    if (loopStart < 0 || effectiveEnd > n || channels == 0)
        return 0;
    const int loopLength = std::max (1, effectiveEnd - loopStart);
    const int x = xrayCrossfadeLength (loopStart, effectiveEnd, loopLength, requestedCrossfade, sampleRate, rootNote, false);
    if (x <= 0)
        return 0;
    const int tailStart = effectiveEnd - x;
    const int leadStart = loopStart - x;
    // A caller judges several loops of one sound, one after the other: the thread keeps the room of
    // a short crossfade's two sides between calls (both are written whole before they are read).
    thread_local std::vector<float> keptLead, keptTail;
    std::vector<float> ownLead, ownTail;
    const bool kept = x <= 65536;
    auto& lead = kept ? keptLead : ownLead;
    auto& tail = kept ? keptTail : ownTail;
    if (lead.size() < (size_t) x)
        lead.resize ((size_t) x);
    if (tail.size() < (size_t) x)
        tail.resize ((size_t) x);
    XrayGains room;
    const auto& gains = xrayGainsFor (x, curveKindOf (curveName), room);
    crossfade.setSize (channels, x, false, false, true);
    // The frames outside the crossfade count for the peak limit only when they may reach it: a
    // bound at or below the ceiling leaves the decision to the crossfade's own frames.
    const bool sourceMayReachCeiling = ! (sourcePeakAtMost <= kLoopRenderCeiling);
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = source.getReadPointer (ch);
        float* dest = crossfade.getWritePointer (ch);
        crossfadeChannelInto (data, leadStart, tailStart, x, xrayOnsetOf (x), gains, lead, tail, dest);
        peak = std::max (peak, finitePeakOf (dest, x));
        if (sourceMayReachCeiling)
            peak = std::max ({ peak, finitePeakOf (data, tailStart), finitePeakOf (data + effectiveEnd, n - effectiveEnd) });
    }
    // Over the ceiling the render scales every frame, not only these.
    return peak > kLoopRenderCeiling && peak > 1e-8f ? -1 : x;
}

void renderCrossfadedLoopInto (juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& source, int loopStart,
                               int loopEnd, int requestedCrossfade, double sampleRate, int rootNote,
                               const juce::String& algorithmTag, const juce::String& curveName, int helixAssistPercent,
                               int helixBlendPreset)
{
    out.makeCopyOf (source, true);
    const int n = source.getNumSamples();
    const auto mode = loopRenderModeForTag (algorithmTag);
    const int effectiveEnd = std::max (loopStart, loopEnd);
    // A loop outside the buffer is left alone in every mode; callers clamp their points first.
    if (mode == LoopRenderMode::Flux || loopStart < 0 || effectiveEnd > n || out.getNumChannels() == 0)
        return;
    const int loopLength = std::max (1, effectiveEnd - loopStart);

    if (mode == LoopRenderMode::Xray)
    {
        const int x = xrayCrossfadeLength (loopStart, effectiveEnd, loopLength, requestedCrossfade, sampleRate,
                                           rootNote, false);
        if (x > 0)
            renderXray (out, loopStart, effectiveEnd, x, curveKindOf (curveName));
        return;
    }

    const int L = helixLengthFor (loopLength, loopStart, helixAssistPercent);
    if (L <= 8 || loopStart - L < 0 || effectiveEnd - L < 0)
        return;
    const int preset = std::max (1, std::min (helixBlendPreset, 4));
    std::vector<float> A ((size_t) L), tail ((size_t) L), lead (preset == 4 ? (size_t) L : 0);
    const auto weights = helixBlendWeights (L, preset);
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        renderHelixChannel (out.getWritePointer (ch), loopStart, effectiveEnd - L, L, preset, sampleRate, rootNote,
                            weights, A, tail, lead);
}
} // namespace corvanta
