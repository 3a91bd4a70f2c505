#include "loop/HelixKernels.h"

#include "base/Arithmetic.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define CORVANTA_HELIX_AVX2 1
 #include <immintrin.h>
#else
 #define CORVANTA_HELIX_AVX2 0
#endif

namespace corvanta
{
namespace
{
constexpr int kLagLanes = 16;

bool helixKernelsUseAvx2Cached() noexcept;

/** C[j] and Q[j] over the first `count` even offsets k for the lags L0 + j (j < 16):
    C[j] = sum win[k] win[L0 + j + k], Q[j] = sum win[L0 + j + k]^2, summed in order of k. */
void lagLanesPortable (const double* win, int L0, int count, double* C, double* Q) noexcept
{
    for (int j = 0; j < kLagLanes; ++j)
    {
        double c = 0.0, q = 0.0;
        const double* b = win + L0 + j;
        for (int i = 0; i < count; ++i)
        {
            const double p = win[2 * i], v = b[2 * i];
            q += v * v;
            c += p * v;
        }
        C[j] = c;
        Q[j] = q;
    }
}

#if CORVANTA_HELIX_AVX2
__attribute__ ((target ("avx2,fma"))) void lagLanesAvx2 (const double* win, int L0, int count, double* C, double* Q) noexcept
{
    __m256d c0 = _mm256_setzero_pd(), c1 = c0, c2 = c0, c3 = c0;
    __m256d q0 = c0, q1 = c0, q2 = c0, q3 = c0;
    const double* b = win + L0;
    for (int i = 0; i < count; ++i)
    {
        const int k = 2 * i;
        const __m256d p = _mm256_broadcast_sd (win + k);
        const __m256d v0 = _mm256_loadu_pd (b + k);
        const __m256d v1 = _mm256_loadu_pd (b + k + 4);
        const __m256d v2 = _mm256_loadu_pd (b + k + 8);
        const __m256d v3 = _mm256_loadu_pd (b + k + 12);
        // Each product is of two floats, exact in double: the fused form rounds like mul + add.
        c0 = _mm256_fmadd_pd (p, v0, c0);
        c1 = _mm256_fmadd_pd (p, v1, c1);
        c2 = _mm256_fmadd_pd (p, v2, c2);
        c3 = _mm256_fmadd_pd (p, v3, c3);
        q0 = _mm256_fmadd_pd (v0, v0, q0);
        q1 = _mm256_fmadd_pd (v1, v1, q1);
        q2 = _mm256_fmadd_pd (v2, v2, q2);
        q3 = _mm256_fmadd_pd (v3, v3, q3);
    }
    _mm256_storeu_pd (C, c0);
    _mm256_storeu_pd (C + 4, c1);
    _mm256_storeu_pd (C + 8, c2);
    _mm256_storeu_pd (C + 12, c3);
    _mm256_storeu_pd (Q, q0);
    _mm256_storeu_pd (Q + 4, q1);
    _mm256_storeu_pd (Q + 8, q2);
    _mm256_storeu_pd (Q + 12, q3);
}
#endif

/** C[i] = sum p[j] b[i + j] and Q[i] = sum b[i + j]^2 over j = 0, step, ... < length (i < 8),
    each summed in order of j. */
void crossLanesPortable (const float* p, const float* b, int length, int step, double* C, double* Q) noexcept
{
    for (int i = 0; i < kSeamLanes; ++i)
    {
        double c = 0.0, q = 0.0;
        for (int j = 0; j < length; j += step)
        {
            const double pv = p[j], v = b[i + j];
            c += pv * v;
            q += v * v;
        }
        C[i] = c;
        Q[i] = q;
    }
}

/** S[i] = sum over j = -h..h of (a[j] - b[i + j])^2 in double, in order of j. */
void differenceLanesPortable (const float* a, const float* b, int h, double* S) noexcept
{
    for (int i = 0; i < kSeamLanes; ++i)
    {
        double sum = 0.0;
        for (int j = -h; j <= h; ++j)
        {
            const double d = static_cast<double> (a[j]) - static_cast<double> (b[i + j]);
            sum += d * d;
        }
        S[i] = sum;
    }
}

#if CORVANTA_HELIX_AVX2
__attribute__ ((target ("avx2,fma"))) void crossLanesAvx2 (const float* p, const float* b, int length, int step,
                                                            double* C, double* Q) noexcept
{
    __m256d c0 = _mm256_setzero_pd(), c1 = c0, q0 = c0, q1 = c0;
    for (int j = 0; j < length; j += step)
    {
        const __m256d pv = _mm256_set1_pd (static_cast<double> (p[j]));
        const __m256d v0 = _mm256_cvtps_pd (_mm_loadu_ps (b + j));
        const __m256d v1 = _mm256_cvtps_pd (_mm_loadu_ps (b + j + 4));
        c0 = _mm256_fmadd_pd (pv, v0, c0); // products of floats: exact, so fused = mul + add
        c1 = _mm256_fmadd_pd (pv, v1, c1);
        q0 = _mm256_fmadd_pd (v0, v0, q0);
        q1 = _mm256_fmadd_pd (v1, v1, q1);
    }
    _mm256_storeu_pd (C, c0);
    _mm256_storeu_pd (C + 4, c1);
    _mm256_storeu_pd (Q, q0);
    _mm256_storeu_pd (Q + 4, q1);
}

// No FMA here: the squared differences are rounded, and a fused form would round differently.
__attribute__ ((target ("avx2"))) void differenceLanesAvx2 (const float* a, const float* b, int h, double* S) noexcept
{
    __m256d s0 = _mm256_setzero_pd(), s1 = s0;
    for (int j = -h; j <= h; ++j)
    {
        const __m256d av = _mm256_set1_pd (static_cast<double> (a[j]));
        const __m256d d0 = _mm256_sub_pd (av, _mm256_cvtps_pd (_mm_loadu_ps (b + j)));
        const __m256d d1 = _mm256_sub_pd (av, _mm256_cvtps_pd (_mm_loadu_ps (b + j + 4)));
        s0 = _mm256_add_pd (s0, _mm256_mul_pd (d0, d0));
        s1 = _mm256_add_pd (s1, _mm256_mul_pd (d1, d1));
    }
    _mm256_storeu_pd (S, s0);
    _mm256_storeu_pd (S + 4, s1);
}
#endif

void crossLanes (const float* p, const float* b, int length, int step, double* C, double* Q) noexcept
{
#if CORVANTA_HELIX_AVX2
    if (helixKernelsUseAvx2Cached())
        return crossLanesAvx2 (p, b, length, step, C, Q);
#endif
    crossLanesPortable (p, b, length, step, C, Q);
}

void differenceLanes (const float* a, const float* b, int h, double* S) noexcept
{
#if CORVANTA_HELIX_AVX2
    if (helixKernelsUseAvx2Cached())
        return differenceLanesAvx2 (a, b, h, S);
#endif
    differenceLanesPortable (a, b, h, S);
}

/** As crossLanesPortable, with each lane reading from its own base: C[i] = sum p[j] b[i][j],
    Q[i] = sum b[i][j]^2. The lanes' sums are independent chains, so they run side by side. */
void crossMulti (const float* p, const float* const* b, int lanes, int length, int step, double* C, double* Q) noexcept
{
    double c[kSeamLanes] = {}, q[kSeamLanes] = {};
    for (int j = 0; j < length; j += step)
    {
        const double pv = p[j];
        for (int i = 0; i < kSeamLanes; ++i)
        {
            const double v = i < lanes ? b[i][j] : 0.0;
            c[i] += pv * v;
            q[i] += v * v;
        }
    }
    for (int i = 0; i < lanes; ++i)
    {
        C[i] = c[i];
        Q[i] = q[i];
    }
}

void differenceMulti (const float* a, const float* const* b, int lanes, int h, double* S) noexcept
{
    double sum[kSeamLanes] = {};
    for (int j = -h; j <= h; ++j)
    {
        const double av = a[j];
        for (int i = 0; i < kSeamLanes; ++i)
        {
            const double d = av - (i < lanes ? static_cast<double> (b[i][j]) : 0.0);
            sum[i] += d * d;
        }
    }
    for (int i = 0; i < lanes; ++i)
        S[i] = sum[i];
}

/** sum x[from + j]^2 for j = 0, step, ... < length, in order (the energy of correlateSegments). */
double energyOf (const float* x, int length, int step) noexcept
{
    double sum = 0.0;
    for (int j = 0; j < length; j += step)
    {
        const double v = x[j];
        sum += v * v;
    }
    return sum;
}

inline int signOfFloat (float v) noexcept { return v > 0.0f ? 1 : (v < 0.0f ? -1 : 0); }
inline bool disagree (int a, int b) noexcept { return a != 0 && b != 0 && a != b; }

bool detectAvx2() noexcept
{
#if CORVANTA_HELIX_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}
std::atomic<bool> portableForced { false };

bool helixKernelsUseAvx2Cached() noexcept
{
    static const bool avx2 = detectAvx2();
    return avx2 && ! portableForced.load (std::memory_order_relaxed);
}
} // namespace

bool helixKernelsUseAvx2() noexcept { return helixKernelsUseAvx2Cached(); }

void forcePortableHelixKernels (bool force) noexcept { portableForced.store (force, std::memory_order_relaxed); }


/** A lower bound of seamCost from its cheap terms (value and slope jumps, the period fit and the
    slope directions), summed in the same order with the correlation and level terms left at 0;
    every term is at least 0, so the bound never exceeds the full cost. 0 when seamCost would not
    measure the pair (it then returns the largest float). */
float seamCostLowerBound (const std::vector<float>& x, int start, int end, const std::optional<float>& period) noexcept
{
    const int n = static_cast<int> (x.size());
    if (start < 2 || end <= start + 2 || end >= n - 2)
        return 0.0f;
    const float xs = sampleAt (x, start), xe = sampleAt (x, end);
    const float valueJump = std::abs (xe - xs);
    const float slopeJump = std::abs ((xe - sampleAt (x, end - 1)) - (xs - sampleAt (x, start - 1)));
    const int a = slopeSign (x, start), b = slopeSign (x, end);
    const float signMismatch = (a != 0 && b != 0 && a != b) ? 1.0f : 0.0f;
    float periodTerm = 0.0f;
    if (periodCounts (period))
    {
        const float P = *period;
        const int N = std::max (1, end - start);
        const int m = std::max (1, roundFloat (static_cast<float> (N) / P));
        periodTerm = clamp01 ((std::abs (static_cast<float> (N) - static_cast<float> (m) * P) / P - 0.06f) / 0.85f);
    }
    return 0.62f * valueJump + 0.3f * slopeJump + 0.14f * periodTerm + 0.7f * signMismatch;
}

/** A lower bound of seamNeighbourhoodCost from its slope and direction terms (the mean squared
    difference left at 0). 0 when the neighbourhood would not be measured (largest float). */
float seamNeighbourhoodLowerBound (const std::vector<float>& x, int start, int end, const std::optional<float>& period) noexcept
{
    const int n = static_cast<int> (x.size());
    if (start < 2 || end <= start + 2 || end >= n - 2)
        return 0.0f;
    int V = 50;
    if (periodCounts (period))
        V = std::max (24, std::min (roundFloat (2.0f * *period), 120));
    const int h = V / 2;
    if (start - h < 1 || end - h < start + 2 || end + h >= n - 1)
        return 0.0f;
    const float slopeDiff = (sampleAt (x, start + 1) - sampleAt (x, start - 1)) - (sampleAt (x, end + 1) - sampleAt (x, end - 1));
    const float d = slopeDiff * slopeDiff;
    const int a = slopeSign (x, start), b = slopeSign (x, end);
    const float flip = (a != 0 && b != 0 && a != b) ? 0.2f : 0.0f;
    return 0.28f * clamp01 (d / 0.05f) + 0.1f * flip;
}


std::optional<float> estimatePitchPeriodFast (const std::vector<float>& x, int from, int to, double sampleRate,
                                              std::vector<double>& scratch)
{
    // The window and lag range of estimatePitchPeriod.
    const int n = static_cast<int> (x.size());
    if (n < 1024 || ! (sampleRate >= 1000.0))
        return std::nullopt;
    const int W = clampLowWins (roundDouble (0.1 * sampleRate), 1024, 12000);
    const int g = clampLowWins (from, 0, n - 2);
    const int h = std::max (g + 2, std::min (to, n - 1));
    const int centre = (g + h) / 2;
    const int r = clampLowWins (centre - W / 2, 0, std::max (0, n - W - 1));
    if (r + W >= n)
        return std::nullopt;
    const int minLag = std::max (12, std::min (floorToInt (sampleRate / 1400.0), W - 4));
    const int maxLag = std::max (minLag + 1, std::min (floorToInt (sampleRate / 35.0), floorToInt (0.55 * W)));

    // The window as doubles (padded for the widest lane group), then the running sum of the
    // squares at even offsets: P of a lag is the sum over its first (W - lag + 1) / 2 terms.
    const int pad = kLagLanes + 8;
    const int terms = (W + 1) / 2;
    scratch.assign (static_cast<size_t> (W + pad + terms + 1), 0.0);
    double* win = scratch.data();
    double* prefix = win + W + pad;
    const float* base = x.data() + r;
    for (int i = 0; i < W; ++i)
        win[i] = base[i];
    prefix[0] = 0.0;
    for (int i = 0; i < terms; ++i)
        prefix[i + 1] = prefix[i] + win[2 * i] * win[2 * i];

    const bool avx2 = helixKernelsUseAvx2Cached();
    double bestCorrelation = -std::numeric_limits<double>::infinity();
    int bestLag = 0;
    double C[kLagLanes], Q[kLagLanes];
    for (int L0 = minLag; L0 <= maxLag; L0 += kLagLanes)
    {
        const int lanes = std::min (kLagLanes, maxLag - L0 + 1);
        // Offsets common to every lane of the group (the longest lag has the fewest).
        const int common = std::max (0, (W - (L0 + kLagLanes - 1) + 1) / 2);
#if CORVANTA_HELIX_AVX2
        if (avx2)
            lagLanesAvx2 (win, L0, common, C, Q);
        else
#endif
            lagLanesPortable (win, L0, common, C, Q);

        for (int j = 0; j < lanes; ++j)
        {
            const int lag = L0 + j;
            const int count = (W - lag + 1) / 2;
            double c = C[j], q = Q[j];
            for (int i = common; i < count; ++i)
            {
                const double p = win[2 * i], v = win[lag + 2 * i];
                q += v * v;
                c += p * v;
            }
            const double P = prefix[count];
            const double correlation = c / (std::sqrt (P * q) + 1e-12);
            if (correlation > bestCorrelation)
            {
                bestCorrelation = correlation;
                bestLag = lag;
            }
        }
    }
    if (bestLag > 0 && static_cast<float> (bestCorrelation) >= 0.15f)
        return static_cast<float> (bestLag);
    return std::nullopt;
}
namespace
{
/** Where the aligned seam correlation of a stretch of `length` reads for one end: the stretches
    ending at start and at end, or (when the one before start would begin before sample 0) those
    beginning there. False when a read would leave the buffer. */
bool alignedLayoutOne (int n, int start, int end, int length, int& from, int& other) noexcept
{
    if (start - length >= 0)
    {
        from = start - length;
        other = end - length;
        return other >= 0 && end <= n;
    }
    from = start;
    other = end;
    return start >= 0 && end >= 0 && static_cast<long long> (start) + length <= n && static_cast<long long> (end) + length <= n;
}

/** The half-width of seamNeighbourhoodCost's window for the period. */
int neighbourhoodHalfWidth (const std::optional<float>& period) noexcept
{
    int V = 50;
    if (periodCounts (period))
        V = std::max (24, std::min (roundFloat (2.0f * *period), 120));
    return V / 2;
}

/** True where seamNeighbourhoodCost measures the seam (start, end) rather than refusing it. */
bool neighbourhoodMeasurable (int n, int start, int end, int h) noexcept
{
    return ! (start < 2 || end <= start + 2 || end >= n - 2 || start - h < 1 || end - h < start + 2 || end + h >= n - 1);
}

/** seamNeighbourhoodCost from its sum of squared differences over the window. */
float neighbourhoodCostFrom (double sum, int h, const float* ps, const float* pe) noexcept
{
    const float meanSq = static_cast<float> (sum / (2 * h + 1));
    const float slopeDiff = (ps[1] - ps[-1]) - (pe[1] - pe[-1]);
    const float d = slopeDiff * slopeDiff;
    const float flip = disagree (signOfFloat (ps[1] - ps[-1]), signOfFloat (pe[1] - pe[-1])) ? 0.2f : 0.0f;
    return 0.62f * clamp01 (meanSq / 0.01f) + 0.28f * clamp01 (d / 0.05f) + 0.1f * flip;
}

/** The shared body of the lane and multi forms of the neighbourhood cost. contiguous: the ends
    are ends[0] + i (vector loads). */
bool neighbourhoodCosts (const std::vector<float>& x, int start, const int* ends, int count, bool contiguous,
                         const std::optional<float>& period, float* out) noexcept
{
    const int n = static_cast<int> (x.size());
    const int h = neighbourhoodHalfWidth (period);
    for (int i = 0; i < count; ++i)
        if (! neighbourhoodMeasurable (n, start, ends[i], h))
            return false;

    double sums[kSeamLanes];
    const float* ps = x.data() + start;
    if (contiguous)
        differenceLanes (ps, x.data() + ends[0], h, sums);
    else
    {
        const float* bases[kSeamLanes];
        for (int i = 0; i < count; ++i)
            bases[i] = x.data() + ends[i];
        differenceMulti (ps, bases, count, h, sums);
    }
    for (int i = 0; i < count; ++i)
        out[i] = neighbourhoodCostFrom (sums[i], h, ps, x.data() + ends[i]);
    return true;
}

/** The neighbourhood costs of the starts firstStart + i with one end. A squared difference is
    the same whichever side it is taken from, so the starts' sums are the ends' sums of the lane
    form with the two sides exchanged, each in the same order. */
bool neighbourhoodCostsOfStarts (const std::vector<float>& x, int firstStart, int end, const std::optional<float>& period,
                                 float* out) noexcept
{
    const int n = static_cast<int> (x.size());
    const int h = neighbourhoodHalfWidth (period);
    for (int i = 0; i < kSeamLanes; ++i)
        if (! neighbourhoodMeasurable (n, firstStart + i, end, h))
            return false;
    double sums[kSeamLanes];
    const float* pe = x.data() + end;
    differenceLanes (pe, x.data() + firstStart, h, sums);
    for (int i = 0; i < kSeamLanes; ++i)
        out[i] = neighbourhoodCostFrom (sums[i], h, x.data() + firstStart + i, pe);
    return true;
}

bool seamCosts (const std::vector<float>& x, int start, const int* ends, int count, bool contiguous,
                const std::optional<float>& period, SeamStartSums& sums, float* out) noexcept
{
    const int n = static_cast<int> (x.size());
    if (count <= 0 || start < 2)
        return false;
    const auto shapeLengthFor = [start] (int end) { return std::max (128, std::min ((end - start) / 2, 1024)); };
    const auto levelLengthFor = [start] (int end) { return std::max (64, std::min ((end - start) / 3, 256)); };
    const int w = shapeLengthFor (ends[0]);
    const int c = levelLengthFor (ends[0]);
    const bool withPeriod = periodCounts (period);
    const int S = withPeriod ? std::max (32, std::min (roundFloat (2.5f * *period), 512)) : 0;
    const bool periodShape = withPeriod && ends[0] - S > start + 4;
    const int shapeStep = w > 512 ? 2 : 1;
    const int periodStep = S > 240 ? 2 : 1;

    // Every end must be measurable and share the window sizes and stretch layouts.
    int shapeFrom = 0, periodFrom = 0;
    int shapeOther[kSeamLanes], periodOther[kSeamLanes];
    for (int i = 0; i < count; ++i)
    {
        const int end = ends[i];
        if (end <= start + 2 || end >= n - 2 || shapeLengthFor (end) != w || levelLengthFor (end) != c)
            return false;
        if (withPeriod && (end - S > start + 4) != periodShape)
            return false;
        int from = 0;
        if (! alignedLayoutOne (n, start, end, w, from, shapeOther[i]) || (i > 0 && from != shapeFrom))
            return false;
        shapeFrom = from;
        if (periodShape)
        {
            if (! alignedLayoutOne (n, start, end, S, from, periodOther[i]) || (i > 0 && from != periodFrom))
                return false;
            periodFrom = from;
        }
        if (end - c < 0)
            return false;
    }
    if (static_cast<long long> (start) + c > n)
        return false;
    if (contiguous)
        for (int i = 1; i < count; ++i)
            if (ends[i] != ends[0] + i)
                return false;

    const float* data = x.data();
    if (sums.start != start)
    {
        sums = SeamStartSums();
        sums.start = start;
    }
    if (sums.shapeFrom != shapeFrom || sums.shapeLength != w || sums.shapeStep != shapeStep)
    {
        sums.shapeFrom = shapeFrom;
        sums.shapeLength = w;
        sums.shapeStep = shapeStep;
        sums.shapeEnergy = energyOf (data + shapeFrom, w, shapeStep);
    }
    if (periodShape && (sums.periodFrom != periodFrom || sums.periodLength != S || sums.periodStep != periodStep))
    {
        sums.periodFrom = periodFrom;
        sums.periodLength = S;
        sums.periodStep = periodStep;
        sums.periodEnergy = energyOf (data + periodFrom, S, periodStep);
    }
    if (sums.levelLength != c)
    {
        sums.levelLength = c;
        sums.levelRms = std::sqrt (energyOf (data + start, c, 1) / c);
    }

    double shapeC[kSeamLanes], shapeQ[kSeamLanes], periodC[kSeamLanes], periodQ[kSeamLanes], dummy[kSeamLanes],
        levelQ[kSeamLanes];
    if (contiguous)
    {
        crossLanes (data + shapeFrom, data + shapeOther[0], w, shapeStep, shapeC, shapeQ);
        if (periodShape)
            crossLanes (data + periodFrom, data + periodOther[0], S, periodStep, periodC, periodQ);
        crossLanes (data + start, data + ends[0] - c, c, 1, dummy, levelQ);
    }
    else
    {
        const float* bases[kSeamLanes];
        for (int i = 0; i < count; ++i)
            bases[i] = data + shapeOther[i];
        crossMulti (data + shapeFrom, bases, count, w, shapeStep, shapeC, shapeQ);
        if (periodShape)
        {
            for (int i = 0; i < count; ++i)
                bases[i] = data + periodOther[i];
            crossMulti (data + periodFrom, bases, count, S, periodStep, periodC, periodQ);
        }
        for (int i = 0; i < count; ++i)
            bases[i] = data + ends[i] - c;
        crossMulti (data + start, bases, count, c, 1, dummy, levelQ);
    }

    const float xs = data[start];
    const float slopeStart = xs - data[start - 1];
    const int signStart = signOfFloat (data[start + 1] - data[start - 1]);
    for (int i = 0; i < count; ++i)
    {
        const int end = ends[i];
        const float xe = data[end];
        const float valueJump = std::abs (xe - xs);
        const float slopeJump = std::abs ((xe - data[end - 1]) - slopeStart);
        const float signMismatch = disagree (signStart, signOfFloat (data[end + 1] - data[end - 1])) ? 1.0f : 0.0f;

        const float shapeCorrelation = static_cast<float> (shapeC[i] / (std::sqrt (sums.shapeEnergy * shapeQ[i]) + 1e-12));
        const float shapeTerm = 1.0f - corr01 (shapeCorrelation);

        const double before = std::sqrt (levelQ[i] / c);
        const double after = sums.levelRms;
        const double ratio = after > 0.0 ? before / after : 1.0;
        const float levelDb = static_cast<float> (std::abs (20.0 * std::log10 (std::max (ratio, 1e-9))));
        const float levelTerm = clamp01 ((levelDb - 1.5f) / 10.0f);

        float periodTerm = 0.0f, periodShapeTerm = 0.0f;
        if (withPeriod)
        {
            const float P = *period;
            const int N = std::max (1, end - start);
            const int m = std::max (1, roundFloat (static_cast<float> (N) / P));
            periodTerm = clamp01 ((std::abs (static_cast<float> (N) - static_cast<float> (m) * P) / P - 0.06f) / 0.85f);
            if (periodShape)
            {
                const float r = static_cast<float> (periodC[i] / (std::sqrt (sums.periodEnergy * periodQ[i]) + 1e-12));
                periodShapeTerm = 1.0f - corr01 (r);
            }
        }
        out[i] = 0.62f * valueJump + 0.3f * slopeJump + 0.24f * shapeTerm + 0.12f * levelTerm + 0.14f * periodTerm
                 + 0.1f * periodShapeTerm + 0.7f * signMismatch;
    }
    return true;
}

void consecutiveEnds (int firstEnd, int* ends) noexcept
{
    for (int i = 0; i < kSeamLanes; ++i)
        ends[i] = firstEnd + i;
}
} // namespace

bool seamNeighbourhoodCostLanes (const std::vector<float>& x, int start, int firstEnd, const std::optional<float>& period,
                                 float* out) noexcept
{
    int ends[kSeamLanes];
    consecutiveEnds (firstEnd, ends);
    return neighbourhoodCosts (x, start, ends, kSeamLanes, true, period, out);
}

bool seamNeighbourhoodCostMulti (const std::vector<float>& x, int start, const int* ends, int count,
                                 const std::optional<float>& period, float* out) noexcept
{
    return count > 0 && count <= kSeamLanes && neighbourhoodCosts (x, start, ends, count, false, period, out);
}

bool correlateSegmentsLanes (const std::vector<float>& x, int a, int firstB, int length, int step, float* out) noexcept
{
    const long long n = static_cast<long long> (x.size());
    step = std::max (1, step);
    if (length <= 0 || a < 0 || firstB < 0 || a + static_cast<long long> (length) > n
        || firstB + static_cast<long long> (kSeamLanes - 1) + length > n)
        return false;
    const float* p = x.data() + a;
    const double P = energyOf (p, length, step);
    double C[kSeamLanes], Q[kSeamLanes];
    crossLanes (p, x.data() + firstB, length, step, C, Q);
    for (int i = 0; i < kSeamLanes; ++i)
        out[i] = static_cast<float> (C[i] / (std::sqrt (P * Q[i]) + 1e-12));
    return true;
}

bool seamNeighbourhoodCostStartLanes (const std::vector<float>& x, int firstStart, int end,
                                      const std::optional<float>& period, float* out) noexcept
{
    return neighbourhoodCostsOfStarts (x, firstStart, end, period, out);
}

bool seamCostLanes (const std::vector<float>& x, int start, int firstEnd, const std::optional<float>& period,
                    SeamStartSums& sums, float* out) noexcept
{
    int ends[kSeamLanes];
    consecutiveEnds (firstEnd, ends);
    return seamCosts (x, start, ends, kSeamLanes, true, period, sums, out);
}

bool seamCostMulti (const std::vector<float>& x, int start, const int* ends, int count, const std::optional<float>& period,
                    SeamStartSums& sums, float* out) noexcept
{
    return count > 0 && count <= kSeamLanes && seamCosts (x, start, ends, count, false, period, sums, out);
}
} // namespace corvanta
