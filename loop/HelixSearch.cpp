#include "loop/HelixSearch.h"

#include "loop/HelixKernels.h"

#include "base/Arithmetic.h"
#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/FrameAccess.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <tuple>

namespace corvanta
{
namespace
{
constexpr int kMaxSeamCandidates = 28;

float roughnessOf (const SeamCandidate& c) noexcept
{
    return 0.05f * clamp01 (c.zeroCrossingRate / 0.35f) + 0.28f * clamp01 ((c.crest - 1.4f) / 5.0f)
           + 0.43f * clamp01 (c.growth / 0.08f) + 0.24f * clamp01 (c.meanAbsChange / 0.08f);
}

float assistCost (const HelixBlendMismatch& m, float seam) noexcept
{
    return 0.52f * m.maxDifference + 0.3f * m.meanDifference + 0.18f * seam;
}

bool mismatchMeasurable (const HelixBlendMismatch& m) noexcept
{
    return std::isfinite (m.maxDifference) && std::isfinite (m.meanDifference);
}
} // namespace

//==================================================================================================
HelixBlockLayout helixBlockLayout (double sampleRate, int numSamples) noexcept
{
    HelixBlockLayout layout;
    layout.blockLength = clampLowWins (roundDouble (0.02 * sampleRate), 256, 4096);
    layout.hop = clampLowWins (roundDouble (0.01 * sampleRate), 64, 2048);
    layout.blockCount = std::max (1, (numSamples - layout.blockLength) / layout.hop + 1);
    layout.onsetSkipBlocks = std::max (2, roundDouble (0.18 * sampleRate / layout.hop));
    layout.minimumSustainBlocks = std::max (4, roundDouble (0.2 * sampleRate / layout.hop));
    return layout;
}

LevelEnvelope analyseLevelEnvelope (const std::vector<float>& x, double sampleRate)
{
    LevelEnvelope env;
    const int n = static_cast<int> (x.size());
    const auto layout = helixBlockLayout (sampleRate, n);
    env.blockLength = layout.blockLength;
    env.hop = layout.hop;
    env.blockCount = layout.blockCount;

    const int N = env.blockLength, H = env.hop, B = env.blockCount;
    env.levelDb.assign (static_cast<size_t> (B), 0.0f);
    env.crest.assign (static_cast<size_t> (B), 0.0f);
    env.growth.assign (static_cast<size_t> (B), 0.0f);
    for (int i = 0; i < B; ++i)
    {
        double sumSquares = 0.0, growthSum = 0.0;
        float peak = 0.0f;
        const int first = i * H;
        for (int k = first; k < first + N; ++k)
        {
            const float v = k < n ? frameAt (x, k) : 0.0f;
            sumSquares += static_cast<double> (v) * v;
            peak = std::max (peak, std::abs (v));
            if (i > 0)
            {
                const float before = k - H < n ? frameAt (x, k - H) : 0.0f;
                growthSum += std::max (0.0f, std::abs (v) - std::abs (before));
            }
        }
        const float rms = static_cast<float> (std::sqrt (sumSquares / std::max (1, N)));
        env.levelDb[static_cast<size_t> (i)] = 20.0f * std::log10 (rms + 1.0e-6f);
        env.crest[static_cast<size_t> (i)] = peak / std::max (rms, 1.0e-9f);
        env.growth[static_cast<size_t> (i)] = static_cast<float> (growthSum / std::max (1, N));
    }

    env.smoothDb.assign (static_cast<size_t> (B), 0.0f);
    env.slope.assign (static_cast<size_t> (B), 0.0f);
    env.absSlope.assign (static_cast<size_t> (B), 0.0f);
    for (int i = 0; i < B; ++i)
    {
        const int a = std::max (0, i - 2), b = std::min (B - 1, i + 2);
        float sum = 0.0f;
        for (int j = a; j <= b; ++j)
            sum += env.levelDb[static_cast<size_t> (j)];
        env.smoothDb[static_cast<size_t> (i)] = sum / static_cast<float> (b - a + 1);
    }
    for (int i = 1; i < B; ++i)
    {
        env.slope[static_cast<size_t> (i)] = env.smoothDb[static_cast<size_t> (i)] - env.smoothDb[static_cast<size_t> (i - 1)];
        env.absSlope[static_cast<size_t> (i)] = std::abs (env.slope[static_cast<size_t> (i)]);
    }
    return env;
}

void keepLoopInsideBuffer (LoopSearchResult& result, int numSamples) noexcept
{
    if (numSamples < 4 || result.loopEnd <= numSamples - 1)
        return;
    result.loopEnd = numSamples - 1;
    result.loopStart = std::max (0, std::min (result.loopStart, result.loopEnd - 3));
    result.crossfadeSamples = std::max (0, std::min (result.crossfadeSamples, (result.loopEnd - result.loopStart) / 3));
}

std::optional<float> rootNotePeriod (std::optional<int> rootNote, double sampleRate) noexcept
{
    if (! rootNote.has_value() || *rootNote < 0 || *rootNote > 127)
        return std::nullopt;
    const double frequency = noteFrequency (*rootNote);
    if (! (frequency > 0.0))
        return std::nullopt;
    return static_cast<float> (sampleRate / frequency);
}

int helixAssistRadius (int assistPercent, int loopLength) noexcept
{
    const float a = std::max (0.0f, std::min (static_cast<float> (assistPercent) / 100.0f, 1.0f));
    return std::max (64, roundFloat ((0.12f * a + 0.06f) * static_cast<float> (std::max (1, loopLength))));
}

void estimateCandidatePeriod (const SeamCandidateContext& context, SeamCandidate& candidate, std::vector<double>& scratch)
{
    const int K = context.contextLength;
    if (K > 255)
        candidate.period = estimatePitchPeriodFast (context.x, candidate.position - K, candidate.position - 1,
                                                    context.sampleRate, scratch);
}

std::vector<SeamCandidate> collectSeamCandidates (const SeamCandidateContext& context, int from, int to, bool withPeriods)
{
    const auto& x = context.x;
    const int K = context.contextLength;
    const int T = std::max (1, context.positionStep);
    const float d = K >= 3 ? static_cast<float> (K - 1) : 1.0f;

    std::vector<SeamCandidate> candidates;
    for (long long pl = from; pl <= to; pl += T)
    {
        const int p = static_cast<int> (pl);
        if (p - K < context.lo || p > context.hi)
            continue;

        double sumSquares = 0.0;
        float peak = 0.0f, growthSum = 0.0f, maxStep = 0.0f, changeSum = 0.0f, tiltSum = 0.0f;
        int crossings = 0;
        const int first = p - K;
        for (int j = 0; j < K; ++j)
        {
            const float g = frameAt (x, first + j);
            sumSquares += static_cast<double> (g) * g;
            peak = std::max (peak, std::abs (g));
            if (j > 0)
            {
                const float m = frameAt (x, first + j - 1);
                growthSum += std::max (0.0f, std::abs (g) - std::abs (m));
                maxStep = std::max (maxStep, std::abs (g - m));
                changeSum += std::abs (std::abs (g) - std::abs (m));
                if ((m <= 0.0f && g > 0.0f) || (m >= 0.0f && g < 0.0f))
                    ++crossings;
                tiltSum += (static_cast<float> (j) / d - 0.5f) * g;
            }
        }

        SeamCandidate c;
        c.position = p;
        const float rms = static_cast<float> (std::sqrt (sumSquares / std::max (1, K)));
        c.levelDb = 20.0f * std::log10 (rms + 1.0e-6f);
        c.crest = peak / std::max (rms, 1.0e-9f);
        c.zeroCrossingRate = static_cast<float> (crossings) / d;
        c.growth = growthSum / d;
        c.tilt = tiltSum / static_cast<float> (std::max (1, K));
        c.maxStep = maxStep;
        c.meanAbsChange = changeSum / d;
        c.roughness = roughnessOf (c);
        candidates.push_back (c);
    }

    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const SeamCandidate& a, const SeamCandidate& b) { return a.roughness < b.roughness; });
    if (candidates.size() > static_cast<size_t> (kMaxSeamCandidates))
        candidates.resize (static_cast<size_t> (kMaxSeamCandidates));

    // The pitch estimate is by far the dearest feature and plays no part in the ranking: only the
    // kept candidates need it.
    if (withPeriods)
    {
        std::vector<double> scratch;
        for (auto& c : candidates)
            estimateCandidatePeriod (context, c, scratch);
    }
    return candidates;
}

namespace
{
/** The waveform term's correlation of the K samples before each point. */
float pairShape (const SeamCandidateContext& context, const SeamCandidate& a, const SeamCandidate& b)
{
    const int K = context.contextLength;
    const int step = K > 4096 ? 4 : (K > 2048 ? 2 : 1);
    return correlateSegments (context.x, a.position - K, b.position - K, K, step);
}

/** The pitch term: how far the two estimates differ (0.35 without both). */
float pairPeriodTerm (const SeamCandidate& a, const SeamCandidate& b)
{
    float periodTerm = 0.35f;
    if (a.period.has_value() && b.period.has_value())
        periodTerm = clamp01 (std::abs (*a.period - *b.period) / std::max (1.5f * *a.period, 8.0f));
    return periodTerm;
}

/** candidatePairCost from its waveform and pitch terms. The pitch term comes last and weighs
    0.03 times a term of at least 0, so with 0 in its place this is a lower bound of the cost
    (rounding never makes a larger sum smaller). */
float pairCostOf (float shape, const SeamCandidate& a, const SeamCandidate& b, float periodTerm)
{
    return 0.36f * (1.0f - corr01 (shape)) + 0.14f * clamp01 (std::abs (a.levelDb - b.levelDb) / 10.0f)
           + 0.14f * clamp01 (std::abs (a.growth - b.growth) / 0.1f)
           + 0.11f * clamp01 (std::abs (a.meanAbsChange - b.meanAbsChange) / 0.1f)
           + 0.07f * clamp01 (std::abs (a.crest - b.crest) * 0.25f)
           + 0.05f * clamp01 (std::abs (a.zeroCrossingRate - b.zeroCrossingRate) / 0.18f)
           + 0.07f * clamp01 (std::abs (a.maxStep - b.maxStep) / 0.35f)
           + 0.03f * clamp01 (std::abs (a.tilt - b.tilt) / 0.08f) + 0.03f * periodTerm;
}
} // namespace

float candidatePairCost (const SeamCandidateContext& context, const SeamCandidate& a, const SeamCandidate& b)
{
    return pairCostOf (pairShape (context, a, b), a, b, pairPeriodTerm (a, b));
}

std::optional<std::pair<int, int>> chooseSeamPair (const SeamCandidateContext& context,
                                                   std::vector<SeamCandidate>& startCandidates,
                                                   std::vector<SeamCandidate>& endCandidates, int minLength)
{
    // Every pair's cost with the pitch term at 0 is a lower bound of its cost. The pitch estimate
    // is the dearest part of a pair's cost and weighs least, so the pairs are costed from the
    // lowest bound up: a candidate gets its estimate only when a pair of it could still win, and
    // once a bound exceeds the best cost no later pair can. On a steady note the first pair's
    // pitch term is 0 and it ends the walk.
    struct Pair
    {
        float bound, shape;
        int index; ///< place in the order start by start, end by end (the first of equal costs wins)
        int start, end;
    };
    std::vector<Pair> pairs;
    pairs.reserve (startCandidates.size() * endCandidates.size());
    bool allComparable = true;
    for (size_t i = 0; i < startCandidates.size(); ++i)
        for (size_t j = 0; j < endCandidates.size(); ++j)
        {
            const auto& a = startCandidates[i];
            const auto& b = endCandidates[j];
            if (static_cast<long long> (b.position) <= static_cast<long long> (a.position) + minLength)
                continue;
            const float shape = pairShape (context, a, b);
            const float bound = pairCostOf (shape, a, b, 0.0f) + 0.24f * a.roughness + 0.2f * b.roughness;
            allComparable = allComparable && ! std::isnan (bound);
            pairs.push_back ({ bound, shape, static_cast<int> (pairs.size()), static_cast<int> (i), static_cast<int> (j) });
        }
    // A bound that is not a number cannot be ordered; such pairs are then taken in their own order,
    // with the same outcome as costing every pair.
    if (allComparable)
        std::stable_sort (pairs.begin(), pairs.end(), [] (const Pair& p, const Pair& q) { return p.bound < q.bound; });

    std::vector<double> scratch;
    std::vector<char> startEstimated (startCandidates.size(), 0), endEstimated (endCandidates.size(), 0);
    bool found = false;
    int bestIndex = 0, bestStart = 0, bestEnd = 0;
    float bestCost = 0.0f;
    for (const auto& p : pairs)
    {
        if (found && ! (p.bound <= bestCost))
        {
            if (allComparable)
                break;
            continue;
        }
        auto& a = startCandidates[static_cast<size_t> (p.start)];
        auto& b = endCandidates[static_cast<size_t> (p.end)];
        if (! startEstimated[static_cast<size_t> (p.start)])
        {
            estimateCandidatePeriod (context, a, scratch);
            startEstimated[static_cast<size_t> (p.start)] = 1;
        }
        if (! endEstimated[static_cast<size_t> (p.end)])
        {
            estimateCandidatePeriod (context, b, scratch);
            endEstimated[static_cast<size_t> (p.end)] = 1;
        }
        const float cost = pairCostOf (p.shape, a, b, pairPeriodTerm (a, b)) + 0.24f * a.roughness + 0.2f * b.roughness;
        if (! found || cost < bestCost || (cost == bestCost && p.index < bestIndex))
        {
            found = true;
            bestCost = cost;
            bestIndex = p.index;
            bestStart = a.position;
            bestEnd = b.position;
        }
    }
    if (! found)
        return std::nullopt;
    return std::make_pair (bestStart, bestEnd);
}

HelixBlendMismatch helixBlendMismatch (const std::vector<float>& x, int start, int end, int assistPercent)
{
    HelixBlendMismatch none;
    none.maxDifference = kLargestFloat;
    none.meanDifference = kLargestFloat;
    none.blendLength = 0;

    const int n = static_cast<int> (x.size());
    if (n < 64 || start <= 1 || static_cast<long long> (start) + 2 >= end || end >= n)
        return none;
    const float fraction = static_cast<float> (clampLowWins (assistPercent, 0, 100)) / 100.0f * 0.7f;
    const int L = helixCrossfadeLength (std::max (1, end - start), start, fraction);
    if (L <= 7 || start - L < 0 || end - L < 0)
        return none;

    float maxDifference = 0.0f;
    double sum = 0.0;
    const float* a = x.data() + (start - L);
    const float* b = x.data() + (end - L);
    for (int k = 0; k < L; ++k)
    {
        const float d = std::abs (a[k] - b[k]);
        maxDifference = std::max (maxDifference, d);
        sum += d;
    }
    HelixBlendMismatch m;
    m.maxDifference = maxDifference;
    m.meanDifference = static_cast<float> (sum / L);
    m.blendLength = L;
    return m;
}

std::pair<int, float> searchAssistEnd (const AssistEndSearch& search, int radius)
{
    const auto& x = search.x;
    const int n = static_cast<int> (x.size());
    const int s = search.loopStart, c = search.centre, lowEnd = search.lowEnd, hi = search.hi;

    const auto centre = helixBlendMismatch (x, s, c, search.assistPercent);
    if (! mismatchMeasurable (centre))
        return { c, kLargestFloat };

    int bestEnd = c;
    float bestCost = assistCost (centre, seamCost (x, s, c, search.period));

    const auto offer = [&] (int v, float cost)
    {
        if (cost < bestCost - 1.0e-7f
            || (std::abs (cost - bestCost) <= 1.0e-7f && std::abs (v - c) < std::abs (bestEnd - c)))
        {
            bestCost = cost;
            bestEnd = v;
        }
    };

    const float fraction = static_cast<float> (clampLowWins (search.assistPercent, 0, 100)) / 100.0f * 0.7f;
    int previous = -1;
    const auto consider = [&] (int v)
    {
        // Clamping repeats the ends at the range limits; a repeat can never replace itself.
        if (v == previous)
            return;
        previous = v;

        const int L = (n < 64 || s <= 1 || static_cast<long long> (s) + 2 >= v || v >= n)
                          ? 0
                          : helixCrossfadeLength (std::max (1, v - s), s, fraction);
        if (L <= 7 || s - L < 0 || v - L < 0)
        {
            // A blend that does not fit: the plain measure (its huge cost never wins over one that fits).
            const auto m = helixBlendMismatch (x, s, v, search.assistPercent);
            if (mismatchMeasurable (m))
                offer (v, assistCost (m, seamCost (x, s, v, search.period)));
            return;
        }

        // The differences of helixBlendMismatch in the same order, stopping as soon as the part
        // summed so far proves the end cannot win: the cost only grows with the remaining terms.
        const float limit = bestCost + 2.0e-7f + 1.0e-6f * bestCost;
        const float* a = x.data() + (s - L);
        const float* b = x.data() + (v - L);
        float maxDifference = 0.0f;
        double sum = 0.0;
        int k = 0;
        int blockEnd = std::min (L, 256);
        for (;;)
        {
            for (; k < blockEnd; ++k)
            {
                const float d = std::abs (a[k] - b[k]);
                maxDifference = std::max (maxDifference, d);
                sum += d;
            }
            if (0.52f * maxDifference + 0.3f * static_cast<float> (sum / L) > limit)
                return;
            if (k >= L)
                break;
            blockEnd = std::min (L, k + 2048);
        }
        HelixBlendMismatch m;
        m.maxDifference = maxDifference;
        m.meanDifference = static_cast<float> (sum / L);
        m.blendLength = L;
        offer (v, assistCost (m, seamCost (x, s, v, search.period)));
    };

    const int effectiveRadius = std::min (std::max (64, hi - lowEnd), std::max (64, radius));
    const int h = effectiveRadius >= 8001 ? 8 : (effectiveRadius <= 3000 ? 1 : 4);
    for (int i = -effectiveRadius; i <= effectiveRadius; i += h)
        consider (std::max (lowEnd, std::min (hi, c + i)));
    if (h > 1)
    {
        const int centreOfFine = bestEnd;
        previous = -1;
        for (int v = std::max (lowEnd, centreOfFine - h); v <= std::min (hi, centreOfFine + h); ++v)
            consider (v);
    }
    return { bestEnd, bestCost };
}

namespace
{
/** A lower bound of seamCost's level term for the pairs of one refinement, which the cheap
    bounds leave at 0. The term compares the RMS of the kLevelWindow samples before the end with
    that of those from the start on: one level per point, so the term of a pair costs a
    subtraction. On a low note, whose period is longer than that window (and than the refine
    radius), the level of a window moves with its phase in the period, and this term alone rules
    out most of the pairs whose points match in value and slope.

    Only for loops of at least 768 samples, where the window does not depend on the loop length,
    and notes whose period is longer than the window: over a window of a period or more the level
    hardly moves, and the term would rule out nothing there. */
class SeamLevelBound
{
public:
    SeamLevelBound (const std::vector<float>& x, std::optional<float> period, int minLength, int firstStart, int lastStart,
                    int firstEnd, int lastEnd)
        : startFrom (firstStart), endFrom (firstEnd)
    {
        const int n = static_cast<int> (x.size());
        if (! (period.has_value() && *period > static_cast<float> (kLevelWindow)) || minLength < 3 * kLevelWindow || firstStart > lastStart || firstEnd > lastEnd || firstStart < 0
            || lastStart + kLevelWindow > n || firstEnd - kLevelWindow < 0 || lastEnd > n)
            return;
        startLevels = windowLevelsDb (x, firstStart, lastStart + kLevelWindow);
        endLevels = windowLevelsDb (x, firstEnd - kLevelWindow, lastEnd);

        // Where the levels of the ends all lie within 1.5 dB of every start's (a note whose period
        // is shorter than the window, or a quiet one), the term is 0 for every pair.
        const auto [startLow, startHigh] = rangeOf (startLevels);
        std::tie (endLow, endHigh) = rangeOf (endLevels);
        if (! (std::max (endHigh - startLow, startHigh - endLow) > 1.5))
            startLevels.clear();
    }

    bool known() const noexcept { return ! startLevels.empty(); }

    /** At most what the level term adds to the cost of (start, end); 0 where a level is unknown. */
    float termOf (int start, int end) const noexcept
    {
        return known() ? term (startLevels[(size_t) (start - startFrom)], endLevels[(size_t) (end - endFrom)]) : 0.0f;
    }

    /** Adds termOf (start, end) to out[i] for the ends top - i, i < count. */
    void addTerms (int start, int top, int count, float* out) const noexcept
    {
        if (! known())
            return;
        const double a = startLevels[(size_t) (start - startFrom)];
        if (! (std::max (endHigh - a, a - endLow) > 1.5))
            return;
        const double* b = endLevels.data() + (top - endFrom);
        for (int i = 0; i < count; ++i)
            out[i] += term (a, b[-i]);
    }

private:
    static constexpr int kLevelWindow = 256; // seamCost's level window on loops of 768 samples or more

    /** 0.12 clamp01 ((|level difference in dB| - 1.5) / 10) as seamCost has it, less room for its
        float rounding; 0 when a level is unknown (NaN). */
    static float term (double a, double b) noexcept
    {
        const double t = 0.012 * std::min (10.0, std::max (0.0, std::abs (b - a) - 1.5)) - 2.0e-7;
        return static_cast<float> (std::max (0.0, t));
    }

    /** 20 log10 of the RMS of every kLevelWindow samples from `from` on, for windows that end at
        most at `to`, from running sums of squares; NaN where a window is too quiet for those sums
        to tell its level exactly enough. */
    static std::vector<double> windowLevelsDb (const std::vector<float>& x, int from, int to)
    {
        std::vector<double> sums ((size_t) (to - from + 1), 0.0);
        for (int i = from; i < to; ++i)
        {
            const double v = x[(size_t) i];
            sums[(size_t) (i - from + 1)] = sums[(size_t) (i - from)] + v * v;
        }
        const double uncertain = std::max (1.0e-12, 1.0e-6 * sums.back());
        std::vector<double> levels ((size_t) std::max (0, to - from - kLevelWindow + 1));
        for (size_t i = 0; i < levels.size(); ++i)
        {
            const double energy = sums[i + (size_t) kLevelWindow] - sums[i];
            levels[i] = energy > uncertain ? 10.0 * std::log10 (energy / kLevelWindow) : std::numeric_limits<double>::quiet_NaN();
        }
        return levels;
    }

    /** The lowest and highest of the known levels (NaN, NaN when none is known). */
    static std::pair<double, double> rangeOf (const std::vector<double>& levels) noexcept
    {
        double low = std::numeric_limits<double>::quiet_NaN(), high = low;
        for (const double v : levels)
            if (std::isfinite (v))
            {
                low = std::isfinite (low) ? std::min (low, v) : v;
                high = std::isfinite (high) ? std::max (high, v) : v;
            }
        return { low, high };
    }

    int startFrom = 0, endFrom = 0;
    double endLow = 0.0, endHigh = 0.0;
    std::vector<double> startLevels, endLevels;
};
} // namespace

std::pair<int, int> refineSeamPair (const std::vector<float>& x, int k0, int m0, int lo, int hi, int minLength,
                                    int radius, std::optional<float> period)
{
    // Exactly the pair a plain scan finds: starts from k0 down, for each the ends from the top
    // down, a pair replacing the best only when strictly cheaper (so ties keep the earlier pair
    // in scan order, and the starting pair beats every tie). The pairs are measured out of order
    // (first those with the lowest bounds, so the best cost is low early and prunes the rest),
    // and ties are settled by scan position instead.
    float best = combinedSeamCost (x, k0, m0, period);
    int bestStart = k0, bestEnd = m0;
    long long bestIndex = -1;

    // The pairs in scan order, one row of ends per start: a row holds its start and its ends from
    // `top` down to `lowest`, and the pair at scan position i of it has the end top - i. Their
    // count is known before the first is measured, so their bounds take one allocation of
    // exactly their size (a radius of 512 makes a quarter of a million pairs).
    struct Row
    {
        int start, top, lowest;
        size_t first; // scan position of the row's first pair
    };
    std::vector<Row> rows;
    rows.reserve ((size_t) std::max (0, radius) + 1);
    const int floorEnd = std::max (k0 + minLength, m0 - radius);
    size_t total = 0;
    for (int k = k0; k >= std::max (lo, k0 - radius); --k)
    {
        const int lowest = std::max ({ k + 2, k + minLength, floorEnd });
        const int top = std::max (lowest, std::min (m0, hi));
        rows.push_back ({ k, top, lowest, total });
        total += (size_t) (top - lowest + 1);
    }
    int lowestEnd = std::numeric_limits<int>::max(), highestEnd = std::numeric_limits<int>::min();
    for (const auto& row : rows)
    {
        lowestEnd = std::min (lowestEnd, row.lowest);
        highestEnd = std::max (highestEnd, row.top);
    }
    const SeamLevelBound levels (x, period, minLength, rows.empty() ? 0 : rows.back().start, k0, lowestEnd, highestEnd);
    std::vector<float> bounds (total);
    for (const auto& row : rows)
    {
        const int signK = slopeSign (x, row.start);
        float* bound = bounds.data() + row.first;
        for (int l = row.top; l >= row.lowest; --l)
        {
            const int signL = slopeSign (x, l);
            const float sign = (signK != 0 && signL != 0 && signK != signL) ? 1.2f : 0.0f;
            *bound++ = seamCostLowerBound (x, row.start, l, period) + 0.75f * seamNeighbourhoodLowerBound (x, row.start, l, period)
                       + sign;
        }
        levels.addTerms (row.start, row.top, row.top - row.lowest + 1, bounds.data() + row.first);
    }

    const auto beaten = [&] (float bound) { return bound > best * kSeamBoundMargin + 1.0e-12f; };
    const auto offer = [&] (size_t index, int start, int end, float cost)
    {
        const auto i = static_cast<long long> (index);
        if (cost < best || (cost == best && i < bestIndex))
        {
            best = cost;
            bestStart = start;
            bestEnd = end;
            bestIndex = i;
        }
    };
    const auto signTerm = [&] (int start, int end)
    {
        const int signK = slopeSign (x, start), signL = slopeSign (x, end);
        return (signK != 0 && signL != 0 && signK != signL) ? 1.2f : 0.0f;
    };
    const auto measure = [&] (size_t index, int start, int end)
    {
        const float sign = signTerm (start, end);
        const float neighbourhood = seamNeighbourhoodCost (x, start, end, period);
        if (beaten (seamCostLowerBound (x, start, end, period) + 0.75f * neighbourhood + sign + levels.termOf (start, end)))
            return;
        offer (index, start, end, seamCost (x, start, end, period) + 0.75f * neighbourhood + sign);
    };

    // A few of the most promising pairs first.
    float threshold = -1.0f;
    if (total > 2048)
    {
        // The 129th lowest bound, kept in a heap of the 129 lowest so far (no copy of them all).
        std::array<float, 129> lowest;
        size_t held = 0;
        for (const float bound : bounds)
        {
            if (held < lowest.size())
            {
                lowest[held++] = bound;
                std::push_heap (lowest.begin(), lowest.begin() + (std::ptrdiff_t) held);
            }
            else if (bound < lowest.front())
            {
                std::pop_heap (lowest.begin(), lowest.end());
                lowest.back() = bound;
                std::push_heap (lowest.begin(), lowest.end());
            }
        }
        threshold = lowest.front();
        for (const auto& row : rows)
            for (int l = row.top; l >= row.lowest; --l)
            {
                const size_t i = row.first + (size_t) (row.top - l);
                if (bounds[i] <= threshold && ! beaten (bounds[i]))
                    measure (i, row.start, l);
            }
    }

    // The rest, eight ends of one start at a time where they lie side by side.
    SeamStartSums startSums;
    const auto pending = [&] (size_t i) { return bounds[i] > threshold && ! beaten (bounds[i]); };
    for (const auto& row : rows)
    {
        const size_t rowEnd = row.first + (size_t) (row.top - row.lowest + 1);
        const int start = row.start;
        for (size_t i = row.first; i < rowEnd;)
        {
            const size_t last = i + kSeamLanes - 1;
            if (last >= rowEnd)
            {
                if (pending (i))
                    measure (i, start, row.top - (int) (i - row.first));
                ++i;
                continue;
            }

            // Lane j holds the end firstEnd + j, which is pair last - j in scan order.
            const int firstEnd = row.top - (int) (last - row.first);
            bool alive[kSeamLanes];
            int count = 0;
            for (int j = 0; j < kSeamLanes; ++j)
                count += (alive[j] = pending (last - (size_t) j)) ? 1 : 0;
            if (count == 0)
            {
                i += kSeamLanes;
                continue;
            }
            float neighbourhood[kSeamLanes];
            if (count < 3 || ! seamNeighbourhoodCostLanes (x, start, firstEnd, period, neighbourhood))
            {
                for (int j = kSeamLanes - 1; j >= 0; --j)
                    if (alive[j])
                        measure (last - (size_t) j, start, firstEnd + j);
                i += kSeamLanes;
                continue;
            }
            float signs[kSeamLanes];
            count = 0;
            for (int j = 0; j < kSeamLanes; ++j)
            {
                if (! alive[j])
                    continue;
                signs[j] = signTerm (start, firstEnd + j);
                alive[j] = ! beaten (seamCostLowerBound (x, start, firstEnd + j, period) + 0.75f * neighbourhood[j] + signs[j]
                                     + levels.termOf (start, firstEnd + j));
                count += alive[j] ? 1 : 0;
            }
            float seam[kSeamLanes];
            const bool lanes = count >= 2 && seamCostLanes (x, start, firstEnd, period, startSums, seam);
            for (int j = kSeamLanes - 1; j >= 0; --j)
            {
                if (! alive[j])
                    continue;
                const float sc = lanes ? seam[j] : seamCost (x, start, firstEnd + j, period);
                offer (last - (size_t) j, start, firstEnd + j, sc + 0.75f * neighbourhood[j] + signs[j]);
            }
            i += kSeamLanes;
        }
    }
    return { bestStart, bestEnd };
}

//==================================================================================================
LoopSearchResult LoopEngine::findLoopHelix (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                            const FindLoopOptions& options)
{
    // Short or low-rate material has too few blocks for an envelope: X-ray handles it (a rate that
    // no search can use counts as low, as it does for X-ray).
    if (buffer.getNumSamples() < 2048 || ! searchableRate (sampleRate))
        return findLoopXray (buffer, sampleRate, options);

    const auto mixed = searchmemo::mixOf (buffer);
    const auto& x = *mixed;
    const int n = static_cast<int> (x.size());
    const auto env = analyseLevelEnvelope (x, sampleRate);
    const int B = env.blockCount, H = env.hop, N = env.blockLength;
    if (B < 8)
        return findLoopXrayOnMix (x, sampleRate, options);

    const auto& growth = env.growth;
    const auto& crest = env.crest;
    const auto& smoothDb = env.smoothDb;
    const auto& slope = env.slope;
    const auto& absSlope = env.absSlope;
    const auto blk = [] (int i) { return static_cast<size_t> (i); };

    const float g38 = percentileOf (growth, 0.38f);
    const float g85 = percentileOf (growth, 0.85f);
    const float c55 = percentileOf (crest, 0.55f);
    const float s35 = percentileOf (absSlope, 0.35f);
    const float d55 = percentileOf (smoothDb, 0.55f);

    // Onset: the first block that is loud enough and grows.
    int onset = -1;
    for (int o = 1; o < B; ++o)
        if (smoothDb[blk (o)] > d55 - 18.0f && (growth[blk (o)] > g85 || slope[blk (o)] > 0.35f))
        {
            onset = o;
            break;
        }
    if (onset < 0)
        onset = std::max (1, roundFloat (0.03f * static_cast<float> (B)));

    // Sustain start: at least 180 ms after the onset, the first steady block.
    const auto layout = helixBlockLayout (sampleRate, n);
    const int j0 = clampLowWins (onset + layout.onsetSkipBlocks, 0, B - 3);
    int S = j0;
    for (int j = j0; j <= B - 3; ++j)
        if (growth[blk (j)] <= 1.2f * g38 + 1.0e-6f && crest[blk (j)] <= 1.3f * c55 + 1.0e-6f
            && absSlope[blk (j)] <= 1.35f * s35 + 0.05f && smoothDb[blk (j)] > d55 - 16.0f)
        {
            S = j;
            break;
        }

    // Sustain end: the block before the release starts falling.
    const int M = layout.minimumSustainBlocks;
    const float q18 = percentileOf (slope, 0.18f);
    const float d60 = percentileOf (std::vector<float> (smoothDb.begin() + S, smoothDb.end()), 0.6f);
    int sustainEnd = B - 2;
    for (int k = S + M; k <= B - 2; ++k)
        if (slope[blk (k)] < std::min (q18, -0.05f) && smoothDb[blk (k)] < d60 - 2.5f)
        {
            sustainEnd = k - 1;
            break;
        }
    const int U = std::max (S + 2, std::min (sustainEnd, B - 1));

    int lo = clampLowWins (S * H, 0, n - 2);
    int hi = std::max (lo + 2, std::min (U * H + N, n - 1));
    if (const auto region = resolveUsableRegion (options, n, 16))
        std::tie (lo, hi) = *region;

    auto inner = options;
    inner.regionStart = lo;
    inner.regionEnd = hi;
    const auto xr = findLoopXrayOnMix (x, sampleRate, inner);

    const int R = hi - lo;
    const int E = std::max ({ 1024, roundDouble (0.28 * sampleRate), roundDouble (0.12 * n),
                              static_cast<int> (std::floor (0.45 * R)) });
    const int F = std::max (lo, hi - 2);

    int s = clampLowWins (xr.loopStart, lo, F);
    int e = std::max (s + 1, std::min (xr.loopEnd, hi));
    if (e - s < E)
    {
        e = std::min (s + E, hi);
        if (e - s < E)
            s = std::max (lo, e - E);
    }
    s = clampLowWins (s, lo, F);
    e = std::max (s + 1, std::min (e, hi));

    auto period = rootNotePeriod (options.rootNote, sampleRate);
    if (! period.has_value())
        period = estimatePitchPeriod (x, lo, hi, sampleRate);

    // Feature-matched candidate pairs from the first and the second half of the sustain.
    if (R >= std::max (E + 32, 1024))
    {
        const float Rf = static_cast<float> (R);
        const int z1 = lo + roundFloat (0.3f * Rf);
        const int z2 = lo + roundFloat (0.6f * Rf);
        const int z3 = lo + roundFloat (0.9f * Rf);
        if (z2 - z1 >= 32 && z3 - z2 >= 32)
        {
            const SeamCandidateContext context { x, clampLowWins (roundFloat (0.1f * Rf), 512, 8192),
                                                 clampLowWins (R / 170, 16, 512), lo, hi, sampleRate };
            auto startCandidates = collectSeamCandidates (context, z1, z2, false);
            auto endCandidates = collectSeamCandidates (context, z2, z3, false);

            const auto pair = chooseSeamPair (context, startCandidates, endCandidates, E);
            const bool found = pair.has_value();
            const int pairStart = found ? pair->first : 0, pairEnd = found ? pair->second : 0;

            if (found && pairEnd - pairStart > E)
            {
                s = clampLowWins (pairStart, lo, F);
                e = std::max (s + std::max (E, 2), std::min (pairEnd, hi));
                if (e - s >= E)
                {
                    // Refinement: the same or earlier points only.
                    const int r = clampLowWins (roundFloat (static_cast<float> (std::max (8, R)) * 0.02f), 6, 512);
                    const int k0 = clampLowWins (s, lo, hi - 2);
                    const int m0 = std::max (k0 + E, std::min (e, hi));
                    const auto [bestStart, bestEnd] = refineSeamPair (x, k0, m0, lo, hi, E, r, period);
                    s = clampLowWins (bestStart, lo, F);
                    e = std::max (s + std::max (E, 2), std::min (bestEnd, hi));
                }
            }
        }
    }

    const auto polished = polishLoopSeam (x, s, e, lo, hi, E, std::max (E + 64, R), 52, 68, period, sampleRate);
    s = polished.first;
    e = polished.second;

    // Assist alignment: with a long blend, put the end where the blend has the least to hide.
    const int lowEnd = s + std::max (E, 2);
    if (hi > lowEnd + 8)
    {
        const int c = std::max (lowEnd, std::min (e, hi));
        if (helixBlendMismatch (x, s, c, options.helixAssistPercent).blendLength >= 512)
        {
            const float loopLength = static_cast<float> (std::max (1, c - s));
            const int L = helixAssistRadius (options.helixAssistPercent, c - s);
            const AssistEndSearch search { x, s, c, lowEnd, hi, options.helixAssistPercent, period };
            const auto first = searchAssistEnd (search, L);
            int chosen = first.first;
            if (std::abs (first.first - c) >= std::max (1, L - 6))
            {
                const auto wider = searchAssistEnd (search, std::max (L + 128, roundFloat (0.24f * loopLength)));
                if (first.second > wider.second + 1.0e-6f)
                    chosen = wider.first;
            }
            e = std::max (lowEnd, std::min (chosen, hi));
        }
    }

    // Stability of the sustain blocks.
    const int b0 = clampLowWins (S, 0, B - 1);
    const int b1 = std::max (b0 + 1, std::min (U, B - 1));
    const int count = std::max (1, b1 - b0 + 1);
    float meanGrowth = 0.0f, meanCrest = 0.0f, meanAbsSlope = 0.0f;
    for (int b = b0; b <= b1; ++b)
    {
        meanGrowth += growth[blk (b)];
        meanCrest += crest[blk (b)];
        meanAbsSlope += absSlope[blk (b)];
    }
    meanGrowth /= static_cast<float> (count);
    meanCrest /= static_cast<float> (count);
    meanAbsSlope /= static_cast<float> (count);
    const float gTerm = clamp01 (meanGrowth / std::max (g85, 0.001f));
    const float cTerm = clamp01 ((meanCrest - 1.0f) / (std::max (1.7f * c55, 1.1f) - 1.0f));
    const float sTerm = clamp01 (meanAbsSlope / std::max (2.0f * s35 + 0.02f, 0.01f));
    const float stability = clamp01 (1.0f - 0.45f * gTerm - 0.25f * cTerm - 0.3f * sTerm);

    LoopSearchResult result = xr;
    result.loopStart = s;
    result.loopEnd = e;
    result.crossfadeSamples = std::max (0, std::min (xr.crossfadeSamples, std::max (1, e - s) / 3));
    keepLoopInsideBuffer (result, n);
    result.quality = clamp01 (0.25f * stability + 0.75f * xr.quality);
    result.endCorrelation = clamp01 (0.7f * xr.endCorrelation + 0.3f * stability);
    return result;
}
} // namespace corvanta
