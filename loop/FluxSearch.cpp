/*
 * Finds loop points in a recorded note so that the end joins the start with a hard seam, without a
 * crossfade. Short material, and a note with too few envelope blocks, is handed to the X-ray
 * search with its crossfade removed. Otherwise the level envelope marks out the steady sustain, an
 * inner X-ray search supplies a starting loop and the sub-scores, and a grid of candidate loops is
 * cut down by ever costlier measures. The cheapest survivor is refined by polishing, period
 * snapping, a second grid and zero-crossing pairing, then aligned in phase if a root note gives a
 * usable period. The seam is then judged as played, and a few runners-up get a lighter refinement
 * if it fails. The free helpers work on frame indices in the mono mix and share the caller's
 * window, minimum length and period, so all of these must describe the same signal.
 */
#include "loop/FluxSearch.h"

#include "loop/HelixKernels.h"
#include "loop/HelixSearch.h"
#include "loop/LoopAcceptance.h"

#include "base/Arithmetic.h"
#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/FrameAccess.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvanta
{
namespace
{
/** One candidate loop of the grid with its measures. */
struct FluxCandidate
{
    int start = 0;
    int end = 0;
    // Level differences across the seam in dB, where lower is better. They are measured when the
    // candidate is created, while the penalties and costs below are filled in only for candidates
    // that survive the earlier cuts.
    float rmsStepDb = 0.0f;
    float localJumpDb = 0.0f;
    float sampleRatioDb = 0.0f;
    float levelScore = 0.0f;
    // Penalties start at 1 so that a candidate not yet measured does not look like a good one.
    float crossingPenalty = 1.0f;
    float periodPenalty = 1.0f;
    float contextPenalty = 1.0f;
    float seamCostValue = 0.0f;
    float neighbourhoodCostValue = 0.0f;
};

// Fills in only the cheap level measures, as this runs for every pair in the grid.
FluxCandidate measuredCandidate (const std::vector<float>& x, int start, int end)
{
    FluxCandidate c;
    c.start = start;
    c.end = end;
    c.rmsStepDb = seamRmsStepDb (x, start, end);
    c.localJumpDb = localLevelJumpDb (x, start, end);
    c.sampleRatioDb = sampleLevelRatioDb (x, start, end);
    // The weights add up to 1, so the score stays on a dB scale: steps of 1, 2 and 3 dB give 0.2 +
    // 0.7 + 1.35 = 2.25. The frames right at the seam count most.
    c.levelScore = 0.2f * c.rmsStepDb + 0.35f * c.localJumpDb + 0.45f * c.sampleRatioDb;
    return c;
}

/** A stable insertion sort: the rankings below treat values within a tolerance as equal, which is
    not a strict weak order, so std::sort may not be used with them. */
template <typename Less>
void stableInsertionSort (std::vector<FluxCandidate>& v, Less less)
{
    for (size_t i = 1; i < v.size(); ++i)
    {
        // Copied out first, because the shifting below overwrites slot i.
        auto item = v[i];
        size_t j = i;
        // Stops at the first element that does not rank after the item, so equal candidates keep
        // their order. The cost grows with the square of the count, which suits the few hundred
        // candidates the grid can produce.
        while (j > 0 && less (item, v[j - 1]))
        {
            v[j] = v[j - 1];
            --j;
        }
        v[j] = item;
    }
}

void keepFirst (std::vector<FluxCandidate>& v, size_t count)
{
    if (v.size() > count)
        v.resize (count);
}

LoopSearchResult xrayWithHardSeam (LoopSearchResult result)
{
    result.crossfadeSamples = 0;
    return result;
}
} // namespace

//==================================================================================================
FluxSearchWindow fluxSearchWindow (int regionStart, int regionEnd, double sampleRate, const FindLoopOptions& options) noexcept
{
    // Without a usable hint the window is the whole region. With one, it shrinks to a margin
    // around the hinted loop.
    FluxSearchWindow w;
    // A fifth of a second but at least 512 frames: 8820 frames at 44100 Hz.
    w.minLength = std::max (512, roundDouble (0.2 * sampleRate));
    w.lo = regionStart;
    w.hi = regionEnd;
    if (hasValidLoopHint (options))
    {
        const int hs = clampLowWins (*options.loopStartHint, regionStart, regionEnd - 2);
        // The end stays at least two frames after the start, even where the region leaves less
        // room.
        const int he = std::max (hs + 2, std::min (*options.loopEndHint, regionEnd - 1));
        const int span = std::max (32, he - hs);
        float f = std::max (0.01f, std::min (options.searchFraction, 0.5f));
        if (options.refineNearHint)
            f *= 0.65f;
        const int sw = std::max (24, roundFloat (static_cast<float> (span) * f));
        // The end gets 1.35 times the margin of the start. A hinted span of 10000 frames with a
        // fraction of 0.2 allows 2000 frames before the start and 2700 after the end.
        const int ew = std::max (32, roundFloat (static_cast<float> (span) * f * 1.35f));
        w.lo = std::max (regionStart, std::min (hs - sw, regionEnd - 2));
        w.hi = std::max (w.lo + 2, std::min (he + ew, regionEnd));
        // A hint may shorten the minimum length but never raise it above the unhinted one. At
        // 44100 Hz a span of 10000 allows loops from 6000 frames instead of 8820, and a very short
        // hint still needs 32.
        w.minLength = std::max (32, std::min (roundDouble (0.6 * span), w.minLength));
    }
    return w;
}

FluxRadii fluxRadii (std::optional<float> period, bool rootPeriod, double sampleRate) noexcept
{
    FluxRadii r;
    // A missing period becomes 0, which keeps the root-only radii below at their defaults.
    const double P = period.value_or (0.0f);
    if (periodCounts (period))
    {
        r.polishStart = std::max (28, roundDouble (P));
        r.polishEnd = std::max (36, roundDouble (roundDouble (P) * 1.2));
    }
    // With a root period the reach is half a period, enough to touch a neighbouring crossing of a
    // simple tone. Otherwise it is 3 ms, about 132 frames at 44100 Hz. The limits keep very high
    // and very low notes workable.
    r.crossing = rootPeriod ? clampLowWins (roundDouble (0.5 * P), 8, 320) : clampLowWins (roundDouble (0.003 * sampleRate), 8, 256);
    r.pairing = rootPeriod ? clampLowWins (roundDouble (0.5 * P), 12, 320) : clampLowWins (roundDouble (0.003 * sampleRate), 12, 256);
    if (rootPeriod && P > 8.0)
    {
        // For a root period of 160 frames these come to 40, 160, 20 and 27. The phase match
        // reaches a whole period to each side because the wanted phase can lie anywhere in it,
        // while the last polish must stay close to the aligned start.
        r.phase = std::max (4, roundDouble (0.25 * P));
        r.phaseMatch = std::max (r.phase, static_cast<int> (std::ceil (P)));
        r.finalStart = std::max (8, std::min (roundDouble (P / 8.0), 40));
        r.finalEnd = std::max (8, std::min (roundDouble (P / 6.0), 48));
    }
    return r;
}

bool isZeroCrossingAt (const std::vector<float>& x, int i) noexcept
{
    // The crossing belongs to the frame after the sign change. In -1, 0, 1 only the last frame
    // qualifies, so passing through an exact zero is counted once, and a run of silence has no
    // crossings.
    const float m = frameAt (x, i - 1), g = frameAt (x, i);
    return (m <= 0.0f && g > 0.0f) || (m >= 0.0f && g < 0.0f);
}

bool isRisingZeroCrossingAt (const std::vector<float>& x, int i) noexcept
{
    return frameAt (x, i - 1) <= 0.0f && frameAt (x, i) > 0.0f;
}

// Returns -1 with direction 0 when the mix is shorter than four frames or the searched range has
// no crossing. Callers must check for that before using the index.
int nearestZeroCrossing (const std::vector<float>& x, int position, int radius, int& direction) noexcept
{
    direction = 0;
    const int n = static_cast<int> (x.size());
    if (n < 4)
        return -1;
    const int first = std::max (1, std::min (position - radius, n - 2));
    const int last = std::max (1, std::min (position + radius, n - 2));
    int best = -1;
    long long bestDistance = std::numeric_limits<long long>::max();
    for (int i = first; i <= last; ++i)
    {
        if (! isZeroCrossingAt (x, i))
            continue;
        const long long distance = std::llabs (static_cast<long long> (i) - position);
        // Strictly nearer only, so of two crossings at equal distance the earlier one is kept.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = i;
        }
    }
    if (best >= 0)
        direction = frameAt (x, best) - frameAt (x, best - 1) >= 0.0f ? 1 : -1;
    return best;
}

// Returns every crossing within the radius in rising index order. The list is empty when there is
// none or when the range lies outside the mix.
std::vector<ZeroCrossing> collectZeroCrossings (const std::vector<float>& x, int centre, int radius)
{
    std::vector<ZeroCrossing> crossings;
    const int n = static_cast<int> (x.size());
    const int first = std::max (1, centre - radius);
    const int last = std::min (centre + radius, n - 1);
    for (int i = first; i <= last; ++i)
    {
        if (! isZeroCrossingAt (x, i))
            continue;
        ZeroCrossing z;
        z.index = i;
        z.direction = frameAt (x, i) - frameAt (x, i - 1) >= 0.0f ? 1 : -1;
        z.magnitude = std::max (std::abs (frameAt (x, i - 1)), std::abs (frameAt (x, i)));
        z.distance = std::abs (i - centre);
        crossings.push_back (z);
    }
    return crossings;
}

// Searches outwards from the position, which is first held between lo and hi. If nothing is found
// the held position comes back, so a returned index is not proof of a crossing; with an empty
// range it is the low limit.
int nearestRisingZeroCrossing (const std::vector<float>& x, int position, int radius, int lo, int hi) noexcept
{
    const int n = static_cast<int> (x.size());
    hi = std::min (hi, n - 1);
    lo = std::max (lo, 1);
    position = std::max (lo, std::min (position, hi));
    if (hi < lo)
        return position;
    const int r = std::max (0, radius);
    for (int d = 0; d <= r; ++d)
    {
        // The later frame is tried before the earlier one, so it wins at equal distance. The
        // 64-bit sums keep the offset from overflowing.
        const long long up = static_cast<long long> (position) + d;
        if (up >= lo && up <= hi && isRisingZeroCrossingAt (x, static_cast<int> (up)))
            return static_cast<int> (up);
        const long long down = static_cast<long long> (position) - d;
        if (down >= lo && down <= hi && isRisingZeroCrossingAt (x, static_cast<int> (down)))
            return static_cast<int> (down);
    }
    return position;
}

// Picks the rising crossing whose place within its period best matches that of the reference loop
// start. Both phases are fractions of their own period, so notes of different pitch can be
// compared: a reference start of 1050 with period 100 has phase 0.5, which frame 1100 matches
// exactly at period 200.
int phaseMatchedRisingCrossing (const std::vector<float>& x, int position, double period, int referenceLoopStart,
                                double referencePeriod, int radius, int lo, int hi) noexcept
{
    const int n = static_cast<int> (x.size());
    hi = std::min (hi, n - 1);
    lo = std::max (lo, 1);
    if (hi >= lo && period > 8.0 && referencePeriod > 8.0)
    {
        // The second fmod brings a negative start into range: -30 with period 100 becomes 70.
        const double refPhase = std::fmod (std::fmod (static_cast<double> (referenceLoopStart), referencePeriod) + referencePeriod,
                                           referencePeriod);
        const double refFraction = refPhase / referencePeriod;
        const int first = std::max (lo, std::min (position - radius, hi));
        const int last = std::max (lo, std::min (position + radius, hi));
        double bestScore = 1.0e30;
        int best = -1;
        for (int i = first; i <= last; ++i)
        {
            if (! isRisingZeroCrossingAt (x, i))
                continue;
            const double phase = std::fmod (std::fmod (static_cast<double> (i), period) + period, period) / period;
            const double ph = std::abs (phase - refFraction);
            // Phase wraps round, so 0.95 and 0.05 are 0.1 apart, not 0.9. The distance term is
            // tiny, 0.0001 for 1000 frames, and serves only to separate crossings of nearly equal
            // phase.
            const double score = std::min (ph, 1.0 - ph) + std::abs (static_cast<double> (position) - i) * 1.0e-7;
            const bool nearer = best < 0 || std::abs (i - position) < std::abs (best - position);
            if (score < bestScore - 1.0e-8 || (std::abs (score - bestScore) <= 1.0e-8 && nearer))
            {
                bestScore = score;
                best = i;
            }
        }
        if (best >= 0 && bestScore < 1.0e29)
            return best;
    }
    // Reached when a period is too short, the range is empty or no rising crossing was found; the
    // phase is then ignored.
    return nearestRisingZeroCrossing (x, position, radius, lo, hi);
}

// Moves the end to a whole number of periods after the start. The minimum length outranks both the
// period and maxEnd, so the result can lie beyond maxEnd when there is no room.
int periodAlignedLoopEnd (int start, int end, double period, int minLength, int maxEnd) noexcept
{
    const int floorEnd = start + minLength;
    if (period <= 1.0e-6 || maxEnd <= floorEnd)
        return std::max (floorEnd, std::min (end, maxEnd));
    // With start 1000, end 1730 and period 100, k is 7 and the end becomes 1700. If maxEnd is
    // 1650, the loop below drops to 6 periods and 1600.
    int k = std::max (1, roundDouble (static_cast<double> (end - start) / period));
    int g = start + roundDouble (k * period);
    while (g > maxEnd)
    {
        if (k <= 1)
        {
            g = maxEnd;
            break;
        }
        --k;
        g = start + roundDouble (k * period);
    }
    // Dropping periods can make the loop too short, so the count is rounded up from the minimum
    // length instead. In the same example a minimum of 640 asks for 7 periods, 1700, which maxEnd
    // cuts to 1650; the end is then in range but not on a whole period.
    if (g - start < minLength)
        g = std::min (maxEnd, start + roundDouble (std::max (1.0, std::ceil (minLength / period)) * period));
    return g - start >= minLength ? g : floorEnd;
}

// Unlike periodAlignedLoopEnd, this treats the whole-period end as a centre only and takes the
// cheapest seam near it, which tolerates a period that is slightly off. Without a usable period
// the end is returned unchanged.
int snapEndToPeriods (const std::vector<float>& x, int start, int end, int minLength, int maxEnd,
                      std::optional<float> period) noexcept
{
    if (! periodCounts (period))
        return end;
    const float P = *period;
    const int k = std::max (1, roundFloat (static_cast<float> (std::max (1, end - start)) / P));
    // Multiplied before rounding, so the error of a fractional period does not build up over many
    // periods.
    const int T = roundFloat (static_cast<float> (k) * P);
    const int lowEnd = start + minLength;
    // Raised to lowEnd if necessary, so the limits never cross and the minimum length holds even
    // against maxEnd.
    const int highEnd = std::max (maxEnd, lowEnd);
    const int base = start + std::max (minLength, T);
    const auto cost = [&] (int e)
    { return seamCost (x, start, e, period) + 0.45f * seamNeighbourhoodCost (x, start, e, period); };

    int bestEnd = clampLowWins (base, lowEnd, highEnd);
    float best = cost (bestEnd);
    // A quarter period to each side, within 6 to 192 frames. A length of 730 at period 100 centres
    // on 700 and tries 675 to 725.
    const int r = clampLowWins (roundDouble (0.25 * P), 6, 192);
    for (int i = -r; i <= r; ++i)
    {
        const int e = clampLowWins (base + i, lowEnd, highEnd);
        const float c = cost (e);
        if (c < best)
        {
            best = c;
            bestEnd = e;
        }
    }
    return bestEnd;
}

// Tries starts across the window with up to eight ends each, keeps the cheapest pair and polishes
// it. The loop passed in sets the target length and the cost to beat, so it stays unless a grid
// pair is strictly cheaper.
std::pair<int, int> gridSearchLoop (const std::vector<float>& x, int start, int end, int lo, int hi, int minLength,
                                    int maxLength, std::optional<float> period, double sampleRate)
{
    const int firstStart = clampLowWins (lo, 0, std::max (0, hi - 2));
    const int lastStart = std::max (firstStart, hi - 2);
    const int L = std::max (minLength, std::min (end - start, std::max (minLength, maxLength)));
    // About 80 starts, with a step between 8 and 48 frames: a range of 2400 frames is walked in
    // steps of 30.
    const int step = clampLowWins (std::max (8, lastStart - firstStart) / 80, 8, 48);
    const int u = clampLowWins (L / 18, 6, 36);

    int bestStart = clampLowWins (start, firstStart, lastStart);
    int bestEnd = std::max (bestStart + minLength, std::min ({ end, bestStart + maxLength, hi }));
    float best = combinedSeamCost (x, bestStart, bestEnd, period);

    const bool withPeriod = periodCounts (period);
    const int m = withPeriod ? roundFloat (static_cast<float> (L) / *period) : 0;
    // Kept outside the loop so that the calls for successive starts share it.
    SeamStartSums startSums;
    // Counted in 64 bits so that the last step cannot overflow.
    for (long long tl = firstStart; tl <= lastStart; tl += step)
    {
        const int t = static_cast<int> (tl);
        const int a = t + std::max (minLength, 2);
        const int b = std::max (a, std::min (t + maxLength, hi));
        if (a >= b)
            continue;
        int ends[8];
        int count = 0;
        ends[count++] = t + L;
        ends[count++] = t + L - u;
        ends[count++] = t + L + u;
        if (withPeriod)
        {
            // Five period counts around the target, for example 5 to 9 when m is 7. With m below 2
            // the counts -1 to 3 are raised to at least 1, giving 1, 1, 1, 2, 3. Together with the
            // three plain ends this exactly fills the array of eight.
            const int firstK = m < 2 ? -1 : m - 2;
            for (int k = firstK; k < firstK + 5; ++k)
                ends[count++] = t + roundDouble (static_cast<double> (std::max (1, k)) * *period);
        }
        for (int i = 0; i < count; ++i)
            ends[i] = clampLowWins (ends[i], a, b);

        // The ends are tried in order and only a strictly lower cost takes the pair; an end whose
        // cheap bound already reaches the best cost cannot, and is not measured.
        const int signT = slopeSign (x, t);
        float flips[8];
        int measured[8];
        int live = 0;
        for (int i = 0; i < count; ++i)
        {
            const int signE = slopeSign (x, ends[i]);
            // A seam that joins a rising slope to a falling one costs 1.2 more. A flat slope on
            // either side is not penalised.
            flips[i] = (signT != 0 && signE != 0 && signT != signE) ? 1.2f : 0.0f;
            const float bound = seamCostLowerBound (x, t, ends[i], period)
                                + 0.6f * seamNeighbourhoodLowerBound (x, t, ends[i], period) + flips[i];
            // Written as a negation so that a bound that is not a number still gets its end
            // measured. The best cost here is the one from before this start, so the ends of one
            // start do not rule each other out.
            if (! (bound > best * kSeamBoundMargin + 1.0e-12f))
                measured[live++] = i;
        }
        if (live == 0)
            continue;
        int liveEnds[8];
        for (int j = 0; j < live; ++j)
            liveEnds[j] = ends[measured[j]];
        float seam[8], neighbourhood[8];
        // The joint measurement is used only if both calls succeed; otherwise each end is measured
        // alone. Both ways compete against the same best cost, so the weights here must stay in
        // step with combinedSeamCost.
        const bool together = live >= 2 && seamNeighbourhoodCostMulti (x, t, liveEnds, live, period, neighbourhood)
                              && seamCostMulti (x, t, liveEnds, live, period, startSums, seam);
        for (int j = 0; j < live; ++j)
        {
            const int e = liveEnds[j];
            const float c = together ? seam[j] + 0.6f * neighbourhood[j] + flips[measured[j]] : combinedSeamCost (x, t, e, period);
            if (c < best)
            {
                best = c;
                bestStart = t;
                bestEnd = e;
            }
        }
    }
    // The start radius spans at least two grid steps, so starts skipped between grid points can
    // still be reached.
    return polishLoopSeam (x, bestStart, bestEnd, lo, hi, minLength, maxLength, std::max (24, 2 * step),
                           u < 11 ? 32 : 3 * u, period, sampleRate);
}

//==================================================================================================
LoopSearchResult LoopEngine::findLoopFlux (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                           const FindLoopOptions& options)
{
    // Short or low-rate material: X-ray's loop, played with a hard seam.
    // A rate that no search can use counts as low, as it does for X-ray.
    if (buffer.getNumSamples() < 2048 || ! searchableRate (sampleRate))
        return xrayWithHardSeam (findLoopXray (buffer, sampleRate, options));
    // x refers to what this holds, so it must stay in scope for the whole search.
    const auto mixed = searchmemo::mixOf (buffer);
    const auto& x = *mixed;
    const int n = static_cast<int> (x.size());
    if (n < 2048)
        return xrayWithHardSeam (findLoopXrayOnMix (x, sampleRate, options));
    const auto env = analyseLevelEnvelope (x, sampleRate);
    const int K = env.blockCount, H = env.hop, B = env.blockLength;
    // The attack, sustain and drop searches below need a few blocks on either side of their
    // limits.
    if (K < 8)
        return xrayWithHardSeam (findLoopXrayOnMix (x, sampleRate, options));
    const auto blk = [] (int i) { return static_cast<size_t> (i); };

    // Envelope: attack, the steady sustain after it and the drop that ends it.
    const float onsetLow = percentileOf (env.growth, 0.34f);
    // The thresholds are percentiles of the note's own envelope, so they adapt to its level and
    // character instead of being fixed.
    const float onsetHigh = percentileOf (env.growth, 0.84f);
    const float crestMid = percentileOf (env.crest, 0.55f);
    const float steadyDelta = percentileOf (env.absSlope, 0.33f);
    const float levelRef = percentileOf (env.smoothDb, 0.56f);

    int attack = -1;
    for (int a = 1; a < K; ++a)
        if (env.smoothDb[blk (a)] > levelRef - 18.0f && (env.growth[blk (a)] > onsetHigh || env.slope[blk (a)] > 0.34f))
        {
            attack = a;
            break;
        }
    // With no clear attack, it is assumed to lie 3% into the blocks: block 6 of 200.
    if (attack < 0)
        attack = std::max (1, roundFloat (0.03f * static_cast<float> (K)));

    // Skips 0.16 s after the attack, 14 blocks at 44100 Hz with a hop of 512, so that the decay is
    // not taken for sustain. If no block qualifies as steady, the sustain starts here.
    const int l = std::max (0, std::min (attack + std::max (2, roundDouble (0.16 * sampleRate / std::max (1, H))), K - 3));
    int sustainStart = l;
    for (int c = l; c < K - 2; ++c)
        if (env.growth[blk (c)] <= onsetLow * 1.15f + 1.0e-6f && env.crest[blk (c)] <= crestMid * 1.28f + 1.0e-6f
            && env.absSlope[blk (c)] <= steadyDelta * 1.3f + 0.05f && env.smoothDb[blk (c)] > levelRef - 16.0f)
        {
            sustainStart = c;
            break;
        }

    // A drop counts only after 0.22 s of sustain, so an early dip does not end the region.
    const int m = std::max (4, roundDouble (0.22 * sampleRate / std::max (1, H)));
    // Held at -0.05 or lower; on a very steady note the percentile alone could be near zero and
    // make slight wobble look like a drop.
    const float dropDelta = std::min (percentileOf (env.slope, 0.18f), -0.05f);
    const float ref60 = percentileOf (std::vector<float> (env.smoothDb.begin() + sustainStart, env.smoothDb.end()), 0.6f);
    int sustainEnd = K - 2;
    for (int c = sustainStart + m; c < K - 1; ++c)
        if (env.smoothDb[blk (c)] < ref60 - 2.5f && env.slope[blk (c)] < dropDelta)
        {
            sustainEnd = c - 1;
            break;
        }

    int regionStart = std::max (0, std::min (sustainStart * H, n - 2));
    // Blocks become frames here; adding the block length takes in the whole of the last sustained
    // block.
    int regionEnd = std::max (regionStart + 2, std::min (std::max (sustainStart + 2, sustainEnd) * H + B, n - 1));
    if (const auto region = resolveUsableRegion (options, n))
    {
        regionStart = region->first;
        regionEnd = region->second;
    }
    // Applied to both sources of the region, detected or given by the options, so later code can
    // rely on at least two frames.
    regionStart = clampLowWins (regionStart, 0, n - 2);
    regionEnd = std::max (regionStart + 2, std::min (regionEnd, n - 1));

    // The inner X-ray search supplies the starting loop and every sub-score.
    auto inner = options;
    inner.regionStart = regionStart;
    inner.regionEnd = regionEnd;
    const auto xr = findLoopXrayOnMix (x, sampleRate, inner);

    // Search window.
    const auto window = fluxSearchWindow (regionStart, regionEnd, sampleRate, options);
    const int lo = window.lo, hi = window.hi, minLen = window.minLength;
    const bool guided = hasValidLoopHint (options);
    const int maxStart = std::max (lo, hi - 2);
    // The last start that still leaves room for the shortest loop, or lo if the window is too
    // short for one.
    const int startLimit = std::max (lo, std::min (hi - minLen, maxStart));

    int xs, xe;
    if (guided)
    {
        xs = std::max (lo, std::min (*options.loopStartHint, startLimit));
        xe = std::max (xs + 2, std::min (*options.loopEndHint, hi));
    }
    else
    {
        xs = std::max (lo, std::min (xr.loopStart, startLimit));
        xe = std::max (xs + minLen, std::min (xr.loopEnd, hi));
    }
    if (xe - xs < minLen)
    {
        // Lengthens the loop at its end first and moves the start back only if hi gets in the way.
        xe = std::max (xs + 2, std::min (xs + minLen, hi));
        if (xe - xs < minLen)
            xs = std::max (lo, std::min (xe - minLen, startLimit));
    }

    // Pitch period: the root note's when known (a "root period"), else an estimate.
    auto period = rootNotePeriod (options.rootNote, sampleRate);
    // Must be read before the estimate is stored in the same variable, as it records where the
    // period came from. Only a root period drives the phase alignment and the period penalty.
    const bool rootPeriod = period.has_value();
    if (! rootPeriod)
        period = estimatePitchPeriod (x, regionStart, regionEnd, sampleRate);
    const float P = period.value_or (0.0f);
    const bool rootCounts = rootPeriod && P > 8.0f;
    const auto radii = fluxRadii (period, rootPeriod, sampleRate);

    // Candidate grid, ranked by level continuity, zero crossings, period fit and seam cost.
    std::vector<FluxCandidate> candidates;
    candidates.reserve (1200);
    // Gives at most 21 starts and 23 ends. A start range of 20000 frames is walked in steps of
    // 1000.
    const int startStep = std::max (8, static_cast<int> (std::ceil (std::max (1, startLimit - lo) / 20.0)));
    const int endStep = std::max (8, static_cast<int> (std::ceil (std::max (1, (hi - lo) - minLen) / 22.0)));
    for (long long s = lo; s <= startLimit; s += startStep)
        for (long long e = s + minLen; e <= hi; e += endStep)
            candidates.push_back (measuredCandidate (x, static_cast<int> (s), static_cast<int> (e)));
    // The window can be too short for any grid pair; the starting loop then stands in, so the
    // ranking always has a candidate.
    if (candidates.empty())
        candidates.push_back (measuredCandidate (x, xs, xe));

    stableInsertionSort (candidates, [] (const FluxCandidate& a, const FluxCandidate& b) { return a.levelScore < b.levelScore; });
    {
        std::vector<FluxCandidate> level;
        for (const auto& c : candidates)
            if (c.sampleRatioDb <= 2.2f && c.localJumpDb <= 2.8f)
                level.push_back (c);
        // The level filter applies only if something passes it, so a note with uneven level still
        // keeps its best candidates.
        if (! level.empty())
            candidates.swap (level);
    }
    // The cuts to 48, 28 and 16 put the cheap measures first, so the seam and context costs run
    // for at most 16 candidates.
    keepFirst (candidates, 48);

    const int crossingSearch = std::max (4, radii.crossing);
    for (auto& c : candidates)
    {
        int ds = 0, de = 0;
        const int cs = nearestZeroCrossing (x, c.start, crossingSearch, ds);
        const int ce = nearestZeroCrossing (x, c.end, crossingSearch, de);
        if (cs < 0 || ce < 0)
        {
            c.crossingPenalty = 1.0f;
            continue;
        }
        const float mismatch = (ds != 0 && de != 0 && ds != de) ? 1.0f : 0.0f;
        const float r = static_cast<float> (crossingSearch);
        const float distance = 0.5f * (std::min (static_cast<float> (std::abs (cs - c.start)) / r, 1.0f)
                                       + std::min (static_cast<float> (std::abs (ce - c.end)) / r, 1.0f));
        // With opposite directions, a start 10 and an end 20 frames from their crossings and a
        // reach of 40, this is 0.4 + 0.6 * 0.375 = 0.625.
        c.crossingPenalty = clamp01 (0.4f * mismatch + 0.6f * distance);
    }
    stableInsertionSort (candidates,
                         [] (const FluxCandidate& a, const FluxCandidate& b)
                         {
                             if (std::abs (a.crossingPenalty - b.crossingPenalty) < 1.0e-6f)
                                 return a.levelScore < b.levelScore;
                             return a.crossingPenalty < b.crossingPenalty;
                         });
    keepFirst (candidates, 28);

    // An estimated period is withheld here, so a wrong guess cannot decide which candidates
    // survive.
    const std::optional<float> rootOnly = rootPeriod ? period : std::nullopt;
    for (auto& c : candidates)
        c.periodPenalty = periodDeviation (rootOnly, c.start, c.end);
    stableInsertionSort (candidates,
                         [] (const FluxCandidate& a, const FluxCandidate& b)
                         {
                             if (std::abs (a.periodPenalty - b.periodPenalty) < 1.0e-6f)
                                 return a.crossingPenalty < b.crossingPenalty;
                             return a.periodPenalty < b.periodPenalty;
                         });
    keepFirst (candidates, 16);

    // Every candidate's cost; the cheapest is the search's join, the next few stand by in case it
    // does not join as played.
    std::vector<std::pair<float, std::pair<int, int>>> ranked;
    ranked.reserve (candidates.size());
    for (auto& c : candidates)
    {
        c.contextPenalty = seamContextMismatch (x, c.start, c.end);
        c.seamCostValue = seamCost (x, c.start, c.end, period);
        c.neighbourhoodCostValue = seamNeighbourhoodCost (x, c.start, c.end, period);
        const float cost = 0.09f * c.localJumpDb + 0.16f * c.rmsStepDb + 0.11f * c.sampleRatioDb
                           + 0.14f * c.crossingPenalty + 0.2f * c.periodPenalty + 0.14f * c.seamCostValue
                           + 0.1f * c.neighbourhoodCostValue + 0.26f * c.contextPenalty;
        // Also drops a cost that is not a number, since that comparison is false. Such a value
        // would break the ordering that the sort below relies on.
        if (cost < kLargestFloat)
            ranked.push_back ({ cost, { c.start, c.end } });
    }
    // Stable: of equal costs the earlier candidate comes first, as it wins a tie.
    std::stable_sort (ranked.begin(), ranked.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    // Stays above the shortest length even when the window is smaller than that.
    const int maxLen = std::max (minLen + 64, hi - lo);
    // Refinement of the search's own join: polish, whole periods, a coarse grid and zero
    // crossings of the same direction; then, for it and any stand-by, the phase alignment.
    const auto refine = [&] (int s, int e, bool searchesOwn) -> std::pair<int, int>
    {
        if (! searchesOwn)
        {
            // A stand-by is a join the search measured already: whole periods and the phase
            // alignment below make it a loop (the wide polish and the grid are the search's own).
            e = snapEndToPeriods (x, s, e, minLen, regionEnd - 2, period);
        }
        else
        {
            const auto polished = polishLoopSeam (x, s, e, lo, hi, minLen, maxLen, radii.polishStart, radii.polishEnd, period, sampleRate);
            const int e2 = snapEndToPeriods (x, polished.first, polished.second, minLen, regionEnd - 2, period);
            std::tie (s, e) = gridSearchLoop (x, polished.first, e2, lo, hi, minLen, maxLen, period, sampleRate);

            const int z = radii.pairing;
            const auto startCrossings = collectZeroCrossings (x, s, z);
            const auto endCrossings = collectZeroCrossings (x, e, z);
            if (! startCrossings.empty() && ! endCrossings.empty())
            {
                const auto pairCost = [&] (int a, int b)
                { return seamCost (x, a, b, period) + 0.35f * seamNeighbourhoodCost (x, a, b, period); };
                float best = pairCost (s, e);
                int bs = s, be = e;
                for (const auto& a : startCrossings)
                    for (const auto& b : endCrossings)
                    {
                        // Joining a rising crossing to a falling one would put a kink in the wave,
                        // so only pairs of the same direction compete.
                        if (a.direction != b.direction || b.index - a.index < minLen)
                            continue;
                        const float c = pairCost (a.index, b.index);
                        if (c < best)
                        {
                            best = c;
                            bs = a.index;
                            be = b.index;
                        }
                    }
                // Crossings lie between frames: a pair that costs less can still sit a fraction of a
                // frame off where the grid found the exact loop, so the pair must not make the seam worse.
                if ((bs != s || be != e) && seamQualityOfMix (x, bs, be, sampleRate, period) >= seamQualityOfMix (x, s, e, sampleRate, period))
                {
                    s = bs;
                    e = be;
                }
            }
        }

        // Phase alignment: a rising crossing for the start and whole periods for the loop. Whole
        // periods of the root note are not whole periods of a note played a few cents off its name,
        // so the aligned loop replaces the one found so far only when its seam is not worse.
        if (rootCounts)
        {
            // Kept so that the alignment can be undone as a whole if it makes the seam worse.
            const int foundStart = s, foundEnd = e;
            const double Pd = static_cast<double> (P);
            const int upper = std::min (startLimit, hi - minLen);
            s = nearestRisingZeroCrossing (x, s, radii.phase, lo, upper);
            e = periodAlignedLoopEnd (s, e, Pd, minLen, hi);

            if (options.referenceLoopStart.has_value() && options.referencePeriod.has_value() && *options.referencePeriod > 8.0f)
            {
                // The reference phase may lie anywhere in the period, and a start held at the window's
                // edge can only move one way: reach a whole period to each side, or a tone with one
                // rising crossing per period would usually find no crossing of that phase at all.
                const int k = std::max (1, roundDouble (static_cast<double> (e - s) / Pd));
                // The period count is taken before the start moves, so the loop keeps its number
                // of periods. With 10 periods of 100.3 frames and a start moved to 1040, the end
                // becomes 2043.
                s = phaseMatchedRisingCrossing (x, s, Pd, *options.referenceLoopStart,
                                                static_cast<double> (*options.referencePeriod), radii.phaseMatch, lo, upper);
                e = std::min (hi, s + roundDouble (k * Pd));
                if (e - s < minLen)
                    e = std::min (hi, s + minLen);
            }

            const auto final = polishLoopSeam (x, s, e, lo, hi, minLen, maxLen, radii.finalStart, radii.finalEnd, period, sampleRate);
            s = final.first;
            // The polish moves both ends freely, so the whole periods have to be restored from the
            // new start.
            e = periodAlignedLoopEnd (s, final.second, Pd, minLen, hi);
            if ((s != foundStart || e != foundEnd)
                && seamQualityOfMix (x, s, e, sampleRate, period) < seamQualityOfMix (x, foundStart, foundEnd, sampleRate, period))
            {
                s = foundStart;
                e = foundEnd;
            }
        }
        return { s, e };
    };
    // The loop as the result places it.
    const auto placed = [&] (std::pair<int, int> loop) -> std::pair<int, int>
    {
        const int start = std::max (lo, std::min (loop.first, maxStart));
        // The shortest length outranks hi, so the end can pass the window. That is why the played
        // check caps it at n and the result goes through keepLoopInsideBuffer.
        return { start, std::max (start + std::max (1, minLen), std::min (loop.second, hi)) };
    };

    // The starting loop is used if no candidate had a usable cost.
    const auto first = ranked.empty() ? std::make_pair (xs, xe) : ranked.front().second;
    auto chosen = placed (refine (first.first, first.second, true));
    // Judged as played: a join that ticks or steps against the note's own variation gives way to
    // the stand-by that plays best, if one plays better. Most joins pass and cost one look.
    const auto playedExcess = [&] (std::pair<int, int> loop)
    { return hardSeamPlayedExcess (x.data(), n, { loop.first, std::min (loop.second, n) }, period); };
    float excess = playedExcess (chosen);
    constexpr size_t kStandBy = 4;
    // An excess above 1 counts as a failed seam. At most three stand-bys are refined, and the
    // search stops as soon as the chosen loop passes. If none passes, the one with the lowest
    // excess stays.
    for (size_t k = 1; k < std::min (ranked.size(), kStandBy) && excess > 1.0f; ++k)
    {
        const auto other = placed (refine (ranked[k].second.first, ranked[k].second.second, false));
        const float otherExcess = playedExcess (other);
        if (otherExcess < excess)
        {
            chosen = other;
            excess = otherExcess;
        }
    }
    // Starts from the inner result so that the sub-scores not set below are carried over.
    LoopSearchResult result = xr;
    // `placed` has held the loop to the window and the shortest length already.
    result.loopStart = chosen.first;
    result.loopEnd = chosen.second;
    // Has to come before the scoring, so that the seam is measured on the loop actually returned.
    keepLoopInsideBuffer (result, n);
    result.crossfadeSamples = 0;
    // A cost of 0 scores 1, 0.05 scores 0.75, and 0.2 or more scores 0. With 0.75 here and an
    // inner quality of 0.8, the quality below becomes 0.225 + 0.56 = 0.785.
    const float seamMatch = 1.0f - clamp01 (seamCost (x, result.loopStart, result.loopEnd, period) / 0.2f);
    result.quality = clamp01 (0.3f * seamMatch + 0.7f * xr.quality);
    result.endCorrelation = clamp01 (0.65f * xr.endCorrelation + 0.35f * seamMatch);
    return result;
}
} // namespace corvanta
