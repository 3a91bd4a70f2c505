#include "loop/SeamScoring.h"

#include "loop/RegionMath.h"
#include "loop/SeamQuality.h"
#include "loop/SoundRegions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

using corvanta::regionmath::clampInt;
using corvanta::regionmath::roundSat;

namespace corvanta
{
namespace
{
/** clampInt of a 64-bit value (the lower bound wins when the bounds cross). */
int clampInt64 (int64_t v, int lo, int hi) noexcept
{
    return static_cast<int> (std::max<int64_t> (lo, std::min<int64_t> (v, hi)));
}

/** The three frames a seam measure reads at one point: the frame and the two before it. */
struct SeamFrames
{
    float at = 0.0f, before = 0.0f, twoBefore = 0.0f;
};

/** The channel mean of the frames ending at i (i >= 2), from the snap's mixed stretches when one
    holds all three (either holds the same values for a frame, so which one does not matter). */
SeamFrames framesAt (const SeamScoreContext& ctx, int i) noexcept
{
    for (const auto* frames : { &ctx.ends, &ctx.starts })
        if (const int k = i - frames->from; frames->mono != nullptr && k >= 2 && k < frames->count)
            return { frames->mono[k], frames->mono[k - 1], frames->mono[k - 2] };
    const auto m = [&ctx] (int j) {
        for (const auto* frames : { &ctx.ends, &ctx.starts })
            if (const int k = j - frames->from; frames->mono != nullptr && k >= 0 && k < frames->count)
                return frames->mono[k];
        if (ctx.readOutside != nullptr)
            *ctx.readOutside = true;
        return monoSampleAt (ctx.buffer, j);
    };
    return { m (i), m (i - 1), m (i - 2) };
}

SeamScoreResult rated (float level, float g, float f, float h, int start, int end, int refStart, int refEnd,
                       const SeamScoreContext& ctx) noexcept
{
    SeamScoreResult r;
    r.accepted = level >= ctx.levelFloor && g <= 0.4f && f <= 0.55f && h <= 0.7f;
    const float moved = static_cast<float> (std::llabs (static_cast<int64_t> (refStart) - start)
                                            + std::llabs (static_cast<int64_t> (refEnd) - end));
    r.score = moved / ctx.radius * 0.45f + (0.35f * f + 0.45f * g + 0.2f * h) * 0.55f;
    return r;
}

/** seamScore of a buffer of more than 7 frames, from the frames at the clamped end (E) and start (S). */
SeamScoreResult ratedFrom (const SeamFrames& E, const SeamFrames& S, int start, int end, int refStart, int refEnd,
                           const SeamScoreContext& ctx) noexcept
{
    const float E0 = E.at, E1 = E.before, E2 = E.twoBefore;
    const float S0 = S.at, S1 = S.before, S2 = S.twoBefore;
    const float level = std::max (std::sqrt ((S0 * S0 + E0 * E0) / 2.0f), 0.004f);
    const float g = std::abs (E0 - S0) / level;
    const float f = std::abs ((E0 - E1) - (S0 - S1)) / level;
    const float h = std::abs ((E2 - 2.0f * E1 + E0) - (S2 - 2.0f * S1 + S0)) / level;
    return rated (level, g, f, h, start, end, refStart, refEnd, ctx);
}

/** The winner of one search: its rating and the moved position. */
struct Candidate
{
    SeamScoreResult result;
    int position = 0;
};

/** Where the snap's mixed stretches hold the frames [p - 2, p + count - 1] (the three frames each
    of the points p .. p + count - 1 reads), the frame p in it; else nullptr. */
const float* framesCovering (const SeamScoreContext& ctx, int p, int count) noexcept
{
    for (const auto* frames : { &ctx.ends, &ctx.starts })
        if (const int k = p - frames->from; frames->mono != nullptr && k >= 2 && k + count <= frames->count)
            return frames->mono + k;
    return nullptr;
}

/** Scores the points first, first + 1, ... last in turn as one end of the seam, the other end
    `fixed` (its frames F at fixedPosition), and keeps the first of the best in `current`, as a
    search that scores them one by one (ratedFrom) does. The points whose frames the snap mixed
    are scored four at a time: every lane takes the same steps in single precision as ratedFrom,
    so every score is the one ratedFrom gives. */
void scanPoints (const SeamScoreContext& ctx, bool movingEnd, const SeamFrames& F, int fixedPosition, int first, int last,
                 int refStart, int refEnd, Candidate& current)
{
    const int n = ctx.buffer.getNumSamples();
    const auto rate = [&] (const SeamFrames& M, int p) {
        return movingEnd ? ratedFrom (M, F, fixedPosition, p, refStart, refEnd, ctx)
                         : ratedFrom (F, M, p, fixedPosition, refStart, refEnd, ctx);
    };
    const auto offer = [&current] (const SeamScoreResult& r, int p) {
        if (r.isBetterThan (current.result))
            current = { r, p };
    };
    int p = first;
#if defined(__SSE2__)
    // The fixed point's terms, as ratedFrom forms them for it.
    const float F0 = F.at, F1 = F.before, F2 = F.twoBefore;
    const __m128 fixedValue = _mm_set1_ps (F0), fixedSlope = _mm_set1_ps (F0 - F1),
                 fixedCurve = _mm_set1_ps (F2 - 2.0f * F1 + F0), fixedSquare = _mm_set1_ps (F0 * F0);
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 two = _mm_set1_ps (2.0f), lowest = _mm_set1_ps (0.004f), floorLevel = _mm_set1_ps (ctx.levelFloor);
    while (p <= last - 3 && p >= 2 && p + 3 <= n - 3)
    {
        const float* m = framesCovering (ctx, p, 4);
        if (m == nullptr)
            break;
        const __m128 M0 = _mm_loadu_ps (m), M1 = _mm_loadu_ps (m - 1), M2 = _mm_loadu_ps (m - 2);
        // E is the end's side of each difference, S the start's.
        const __m128 E0 = movingEnd ? M0 : fixedValue, S0 = movingEnd ? fixedValue : M0;
        const __m128 movingSlope = _mm_sub_ps (M0, M1);
        const __m128 movingCurve = _mm_add_ps (_mm_sub_ps (M2, _mm_mul_ps (two, M1)), M0);
        const __m128 slopeE = movingEnd ? movingSlope : fixedSlope, slopeS = movingEnd ? fixedSlope : movingSlope;
        const __m128 curveE = movingEnd ? movingCurve : fixedCurve, curveS = movingEnd ? fixedCurve : movingCurve;
        const __m128 squareE = movingEnd ? _mm_mul_ps (M0, M0) : fixedSquare;
        const __m128 squareS = movingEnd ? fixedSquare : _mm_mul_ps (M0, M0);
        const __m128 level = _mm_max_ps (lowest, _mm_sqrt_ps (_mm_div_ps (_mm_add_ps (squareS, squareE), two)));
        const __m128 g = _mm_div_ps (_mm_and_ps (_mm_sub_ps (E0, S0), magnitude), level);
        const __m128 f = _mm_div_ps (_mm_and_ps (_mm_sub_ps (slopeE, slopeS), magnitude), level);
        const __m128 h = _mm_div_ps (_mm_and_ps (_mm_sub_ps (curveE, curveS), magnitude), level);
        const __m128 shape = _mm_mul_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.35f), f),
                                                                 _mm_mul_ps (_mm_set1_ps (0.45f), g)),
                                                      _mm_mul_ps (_mm_set1_ps (0.2f), h)),
                                           _mm_set1_ps (0.55f));
        const int accepted = _mm_movemask_ps (_mm_and_ps (_mm_and_ps (_mm_cmpge_ps (level, floorLevel),
                                                                      _mm_cmple_ps (g, _mm_set1_ps (0.4f))),
                                                          _mm_and_ps (_mm_cmple_ps (f, _mm_set1_ps (0.55f)),
                                                                      _mm_cmple_ps (h, _mm_set1_ps (0.7f)))));
        alignas (16) float scores[4];
        // The move's cost as rated() forms it. Where every move of the four is a whole number
        // below 2^24, each is exact in single precision, so the four are formed side by side.
        const int64_t fixedMove = std::llabs (static_cast<int64_t> (movingEnd ? refStart : refEnd) - fixedPosition);
        const int64_t movingRef = movingEnd ? refEnd : refStart;
        if (fixedMove + std::max (std::llabs (movingRef - p), std::llabs (movingRef - (p + 3))) < (int64_t) 1 << 24)
        {
            const __m128 lanes = _mm_add_ps (_mm_set1_ps ((float) (p - movingRef)), _mm_set_ps (3.0f, 2.0f, 1.0f, 0.0f));
            const __m128 moved = _mm_add_ps (_mm_set1_ps ((float) fixedMove), _mm_and_ps (lanes, magnitude));
            _mm_store_ps (scores, _mm_add_ps (_mm_mul_ps (_mm_div_ps (moved, _mm_set1_ps (ctx.radius)), _mm_set1_ps (0.45f)), shape));
        }
        else
        {
            _mm_store_ps (scores, shape);
            for (int j = 0; j < 4; ++j)
            {
                const int q = p + j;
                const int start = movingEnd ? fixedPosition : q, end = movingEnd ? q : fixedPosition;
                const float moved = static_cast<float> (std::llabs (static_cast<int64_t> (refStart) - start)
                                                        + std::llabs (static_cast<int64_t> (refEnd) - end));
                scores[j] = moved / ctx.radius * 0.45f + scores[j];
            }
        }
        for (int j = 0; j < 4; ++j)
        {
            SeamScoreResult r;
            r.accepted = ((accepted >> j) & 1) != 0;
            r.score = scores[j];
            offer (r, p + j);
        }
        p += 4;
    }
#endif
    for (; p <= last; ++p)
        offer (rate (n > 7 ? framesAt (ctx, clampInt (p, 2, n - 3)) : SeamFrames {}, p), p);
}

/** Scores ends around centre with the start fixed; the centre is scored first, so it wins ties. */
Candidate searchEnd (const SeamScoreContext& ctx, int s, int centre, int radius, int endLo, int endHi,
                     int refStart, int refEnd)
{
    const int lowest = std::max (endLo, s + 2);
    // The start's frames are the same for every end: read once.
    const int n = ctx.buffer.getNumSamples();
    const SeamFrames S = n > 7 ? framesAt (ctx, clampInt (s, 2, n - 3)) : SeamFrames {};
    const auto score = [&] (int e) {
        return n > 7 ? ratedFrom (framesAt (ctx, clampInt (e, 2, n - 3)), S, s, e, refStart, refEnd, ctx)
                     : seamScore (s, e, refStart, refEnd, ctx);
    };
    Candidate current;
    current.position = clampInt (centre, lowest, endHi);
    current.result = score (current.position);
    // The clamp repeats its bounds: each end in between is scored once, in the order the offsets
    // reach it (a repeat scores the same and never replaces the pick).
    const int first = std::max (clampInt64 ((int64_t) centre - radius, lowest, endHi), s + 3);
    const int last = clampInt64 ((int64_t) centre + radius, lowest, endHi);
    if (n > 7)
        scanPoints (ctx, true, S, s, first, last, refStart, refEnd, current);
    else
        for (int e = first; e <= last; ++e)
            if (const auto r = score (e); r.isBetterThan (current.result))
                current = { r, e };
    return current;
}

/** Scores starts around centre with the end fixed. */
Candidate searchStart (const SeamScoreContext& ctx, int e, int centre, int radius, int startLo, int startHi,
                       int refStart, int refEnd)
{
    const int highest = std::min (e - 2, startHi);
    // The end's frames are the same for every start: read once.
    const int n = ctx.buffer.getNumSamples();
    const SeamFrames E = n > 7 ? framesAt (ctx, clampInt (e, 2, n - 3)) : SeamFrames {};
    const auto score = [&] (int s) {
        return n > 7 ? ratedFrom (E, framesAt (ctx, clampInt (s, 2, n - 3)), s, e, refStart, refEnd, ctx)
                     : seamScore (s, e, refStart, refEnd, ctx);
    };
    Candidate current;
    current.position = clampInt (centre, startLo, highest);
    current.result = score (current.position);
    const int first = clampInt64 ((int64_t) centre - radius, startLo, highest);
    const int last = std::min (clampInt64 ((int64_t) centre + radius, startLo, highest), e - 3);
    if (n > 7)
        scanPoints (ctx, false, E, e, first, last, refStart, refEnd, current);
    else
        for (int s = first; s <= last; ++s)
            if (const auto r = score (s); r.isBetterThan (current.result))
                current = { r, s };
    return current;
}

/** The channel mean (monoSampleAt) of frames [first, last], clipped to the buffer, into `into`. */
void mixFrames (const juce::AudioBuffer<float>& buffer, int64_t first, int64_t last, std::vector<float>& into,
                SeamScoreContext::MonoFrames& frames)
{
    const int channels = buffer.getNumChannels();
    const int from = static_cast<int> (std::max<int64_t> (0, first));
    const int to = static_cast<int> (std::min<int64_t> (buffer.getNumSamples(), last + 1));
    if (channels <= 0 || to <= from || to - from > (1 << 24))
        return;
    into.assign (static_cast<size_t> (to - from), 0.0f);
    // The same sums in the same order as monoSampleAt, so every score is the one it would give.
    // A sample that is not finite adds +0, which leaves every sum as it is (a sum that starts at +0
    // never becomes -0), and keeps the loop free of branches.
    float* const out = into.data();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* d = buffer.getReadPointer (ch) + from;
        for (int i = 0; i < to - from; ++i)
            out[i] += std::isfinite (d[i]) ? d[i] : 0.0f;
    }
    for (auto& v : into)
        v /= static_cast<float> (channels);
    frames = { into.data(), from, to - from };
}

/** Everything a snap depends on besides the frames it reads. */
struct SnapInputs
{
    int loopStart, loopEnd, startLo, startHi, endLo, endHi, frames;
    float peak;
    int startFrom, endFrom;

    bool operator== (const SnapInputs& o) const noexcept
    {
        return loopStart == o.loopStart && loopEnd == o.loopEnd && startLo == o.startLo && startHi == o.startHi
               && endLo == o.endLo && endHi == o.endHi && frames == o.frames
               && std::memcmp (&peak, &o.peak, sizeof peak) == 0 && startFrom == o.startFrom && endFrom == o.endFrom;
    }
};

struct RememberedSnap
{
    SnapInputs inputs;
    std::vector<float> startFrames, endFrames;
    int loopStart, loopEnd;
};

std::vector<RememberedSnap>& rememberedSnaps()
{
    thread_local std::vector<RememberedSnap> snaps;
    return snaps;
}

/** The largest absolute sample of the buffer; a buffer flagged as clear counts 0. */
float bufferPeak (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    return peakMagnitude (buffer, buffer.getNumSamples());
}
} // namespace

SeamScoreResult seamScore (int start, int end, int refStart, int refEnd, const SeamScoreContext& ctx) noexcept
{
    const int n = ctx.buffer.getNumSamples();
    if (n > 7)
        return ratedFrom (framesAt (ctx, clampInt (end, 2, n - 3)), framesAt (ctx, clampInt (start, 2, n - 3)), start,
                          end, refStart, refEnd, ctx);
    return rated (0.0f, 1.0f, 1.0f, 1.0f, start, end, refStart, refEnd, ctx);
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
    SeamScoreContext ctx { buffer, std::max (0.0035f, 0.02f * peak), static_cast<float> (std::max (1, rS + rE)) };

    // Every seam scored reads three frames at each point, and the three searches score the same
    // frames again and again: the channel mean of the frames they can reach is taken once.
    std::vector<float> startFrames, endFrames;
    mixFrames (buffer, static_cast<int64_t> (std::min (s0, startLo)) - 2, std::max (s0, startHi), startFrames, ctx.starts);
    mixFrames (buffer, static_cast<int64_t> (std::min (e0, endLo)) - 2, std::max (e0, endHi), endFrames, ctx.ends);

    // One road snaps the same loop in the same windows several times (the import, its re-search,
    // the batch): a snap whose every input and every frame it reads is the same gives the same.
    const SnapInputs inputs { loopStart, loopEnd, startLo, startHi, endLo, endHi, buffer.getNumSamples(), peak,
                              ctx.starts.from, ctx.ends.from };
    auto& known = rememberedSnaps();
    for (const auto& k : known)
        if (k.inputs == inputs && k.startFrames == startFrames && k.endFrames == endFrames)
        {
            loopStart = k.loopStart;
            loopEnd = k.loopEnd;
            return;
        }
    bool readOutside = false;
    ctx.readOutside = &readOutside;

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

    // With both points where they began, the second end search would repeat the first.
    int e2 = e1;
    if (s1 != s0 || e1 != e0)
        if (const auto w = searchEnd (ctx, s1, e1, rE, endLo, endHi, s0, e0); w.result.isBetterThan (best))
        {
            best = w.result;
            e2 = w.position;
        }

    loopStart = clampInt (s1, startLo, startHi);
    loopEnd = std::max (std::max (loopStart + 2, endLo), std::min (e2, endHi));
    if (! readOutside && ctx.starts.mono != nullptr && ctx.ends.mono != nullptr)
    {
        if (known.size() >= 4)
            known.erase (known.begin());
        known.push_back ({ inputs, std::move (startFrames), std::move (endFrames), loopStart, loopEnd });
    }
}

void forgetRememberedSnaps() noexcept
{
    rememberedSnaps().clear();
}

seamquality::Pitch seamPitchForRootNote (int rootNote, double sampleRate, int loopLength, bool hardSeam) noexcept
{
    // The pitch terms count only for a note of the MIDI range.
    const bool knownNote = rootNote >= 0 && rootNote <= 127;
    return seamquality::pitchFor (knownNote ? midiNoteToFrequency (rootNote) : 0.0f, static_cast<float> (rootNote),
                                  sampleRate, loopLength, hardSeam);
}

float measureSeamQuality (const juce::AudioBuffer<float>& buffer, int loopStart, int loopEnd, double sampleRate,
                          int rootNote, int crossfadeSamples, bool hardSeam)
{
    const int n = buffer.getNumSamples();
    if (n < 8)
        return 0.0f;
    const int loopLength = clampInt (loopEnd, 2, n - 3) - clampInt (loopStart, 2, n - 3);
    const auto pitch = seamPitchForRootNote (rootNote, sampleRate, loopLength, hardSeam);
    const auto m = [&buffer] (int i) { return monoSampleAt (buffer, i); };
    return seamquality::seamQuality (m, n, loopStart, loopEnd, pitch, crossfadeSamples, hardSeam);
}

float midiNoteToFrequency (int note) noexcept
{
    if (note < 0 || note > 127)
        return 0.0f;
    return 440.0f * std::pow (2.0f, static_cast<float> (note - 69) / 12.0f);
}
} // namespace corvanta
