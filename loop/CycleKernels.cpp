#include "loop/CycleKernels.h"

#include "loop/CpuFeatures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define CORVANTA_CYCLES_AVX2 1
 #include <immintrin.h>
#else
 #define CORVANTA_CYCLES_AVX2 0
#endif

namespace corvanta::cycles
{
namespace
{
/** The sine between two read cycles from their sums. */
double sineOf (double aa, double ab, double bb) noexcept
{
    if (! (aa > 0.0) || ! (bb > 0.0))
        return aa > 0.0 || bb > 0.0 ? 1.0 : 0.0;
    return std::sqrt (std::max (0.0, 1.0 - ab * ab / (aa * bb)));
}

double matchOf (double aa, double ab, double bb) noexcept
{
    return aa + bb > 0.0 ? 2.0 * ab / (aa + bb) : 0.0;
}
} // namespace

double cubicRead (const float* x, int n, double t) noexcept
{
    const auto i = (int64_t) std::floor (t);
    const double f = t - (double) i;
    double p0, p1, p2, p3;
    if (i >= 1 && i + 2 < n)
    {
        p0 = x[i - 1];
        p1 = x[i];
        p2 = x[i + 1];
        p3 = x[i + 2];
    }
    else
    {
        auto at = [x, n] (int64_t k) { return (double) x[std::clamp<int64_t> (k, 0, (int64_t) n - 1)]; };
        p0 = at (i - 1);
        p1 = at (i);
        p2 = at (i + 1);
        p3 = at (i + 2);
    }
    return p1 + 0.5 * f * (p2 - p0 + f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + f * (3.0 * (p1 - p2) + p3 - p0)));
}

double cycleDifferenceOneByOne (const float* x, int n, double a, double b, double period, int points) noexcept
{
    double aa = 0.0, ab = 0.0, bb = 0.0;
    const double step = period / points;
    for (int k = 0; k < points; ++k)
    {
        const double va = cubicRead (x, n, a + k * step), vb = cubicRead (x, n, b + k * step);
        aa += va * va;
        ab += va * vb;
        bb += vb * vb;
    }
    return sineOf (aa, ab, bb);
}

double selfMatch (const float* x, int from, int to, int lag) noexcept
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double a = x[i], b = x[i + lag];
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    return matchOf (aa, ab, bb);
}

#if CORVANTA_CYCLES_AVX2
namespace
{
// The reads' products and sums are rounded one at a time, as the plain reads round them: never
// fused into one rounding where the instructions for that are at hand.
 #if ! defined(__clang__)
  #pragma GCC push_options
  #pragma GCC optimize("fp-contract=off")
 #endif
/** cubicRead at the four positions of t, bit for bit, where all four read inside x (each lane
    computes what the lone read computes, in the same order); false otherwise. */
__attribute__ ((target ("avx2"))) inline bool fourCubicReadsAt (const float* x, int n, __m256d t, __m256d& out) noexcept
{
    const __m256d whole = _mm256_floor_pd (t);
    // Every lane's four frames inside x (a NaN fails both and is read alone).
    const __m256d inside = _mm256_and_pd (_mm256_cmp_pd (whole, _mm256_set1_pd (1.0), _CMP_GE_OQ),
                                          _mm256_cmp_pd (whole, _mm256_set1_pd ((double) n - 3.0), _CMP_LE_OQ));
    if (_mm256_movemask_pd (inside) != 0xf)
        return false;
    alignas (16) int32_t index[4];
    _mm_store_si128 ((__m128i*) index, _mm256_cvttpd_epi32 (whole));
    __m128 f0 = _mm_loadu_ps (x + index[0] - 1), f1 = _mm_loadu_ps (x + index[1] - 1);
    __m128 f2 = _mm_loadu_ps (x + index[2] - 1), f3 = _mm_loadu_ps (x + index[3] - 1);
    _MM_TRANSPOSE4_PS (f0, f1, f2, f3);
    const __m256d p0 = _mm256_cvtps_pd (f0), p1 = _mm256_cvtps_pd (f1), p2 = _mm256_cvtps_pd (f2), p3 = _mm256_cvtps_pd (f3);
    const __m256d f = _mm256_sub_pd (t, whole);
    // 3 (p1 - p2) + p3 - p0
    const __m256d cubic = _mm256_sub_pd (
        _mm256_add_pd (_mm256_mul_pd (_mm256_set1_pd (3.0), _mm256_sub_pd (p1, p2)), p3), p0);
    // 2 p0 - 5 p1 + 4 p2 - p3 + f (cubic)
    const __m256d square = _mm256_add_pd (
        _mm256_sub_pd (_mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (_mm256_set1_pd (2.0), p0),
                                                     _mm256_mul_pd (_mm256_set1_pd (5.0), p1)),
                                      _mm256_mul_pd (_mm256_set1_pd (4.0), p2)),
                       p3),
        _mm256_mul_pd (f, cubic));
    // p2 - p0 + f (square)
    const __m256d linear = _mm256_add_pd (_mm256_sub_pd (p2, p0), _mm256_mul_pd (f, square));
    // p1 + 0.5 f (linear)
    out = _mm256_add_pd (p1, _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), f), linear));
    return true;
}

/** cubicRead at the four positions at + offset, bit for bit: side by side where all four read
    inside x, one at a time where one does not. */
__attribute__ ((target ("avx2"))) inline __m256d fourCubicReadsOrLone (const float* x, int n, const double* at,
                                                                      double offset) noexcept
{
    __m256d read;
    if (! fourCubicReadsAt (x, n, _mm256_add_pd (_mm256_loadu_pd (at), _mm256_set1_pd (offset)), read))
        read = _mm256_setr_pd (cubicRead (x, n, at[0] + offset), cubicRead (x, n, at[1] + offset),
                               cubicRead (x, n, at[2] + offset), cubicRead (x, n, at[3] + offset));
    return read;
}

/** Each lane's sums as the difference of its two cycles. */
__attribute__ ((target ("avx2"))) inline void fourSinesOf (__m256d aa, __m256d ab, __m256d bb, double* out) noexcept
{
    double sa[4], sab[4], sb[4];
    _mm256_storeu_pd (sa, aa);
    _mm256_storeu_pd (sab, ab);
    _mm256_storeu_pd (sb, bb);
    for (int l = 0; l < 4; ++l)
        out[l] = sineOf (sa[l], sab[l], sb[l]);
}

/** cubicRead at a + k step .. a + (k + 3) step into out, bit for bit, where all four read inside
    x; false otherwise. */
__attribute__ ((target ("avx2"))) inline bool fourCubicReads (const float* x, int n, double a, double step, int k,
                                                              double* out) noexcept
{
    const __m256d counts = _mm256_setr_pd ((double) k, (double) (k + 1), (double) (k + 2), (double) (k + 3));
    __m256d read;
    if (! fourCubicReadsAt (x, n, _mm256_add_pd (_mm256_set1_pd (a), _mm256_mul_pd (counts, _mm256_set1_pd (step))), read))
        return false;
    _mm256_storeu_pd (out, read);
    return true;
}

/** cycleDifference of four pairs of cycles of one period side by side, bit for bit: each lane
    reads its pair's points and sums them one at a time in order. */
__attribute__ ((target ("avx2"))) void fourCycleDifferencesAvx2 (const float* x, int n, const double* a, const double* b,
                                                                 double period, int points, double* out) noexcept
{
    const double step = period / points;
    // Pairs that all compare with one cycle (a drift read against the cycle at a loop's start)
    // read it once: the same position reads the same value.
    const bool oneB = b[1] == b[0] && b[2] == b[0] && b[3] == b[0];
    __m256d aa = _mm256_setzero_pd(), ab = _mm256_setzero_pd(), bb = _mm256_setzero_pd();
    for (int k = 0; k < points; ++k)
    {
        const double offset = k * step;
        const __m256d va = fourCubicReadsOrLone (x, n, a, offset);
        const __m256d vb = oneB ? _mm256_set1_pd (cubicRead (x, n, b[0] + offset)) : fourCubicReadsOrLone (x, n, b, offset);
        aa = _mm256_add_pd (aa, _mm256_mul_pd (va, va));
        ab = _mm256_add_pd (ab, _mm256_mul_pd (va, vb));
        bb = _mm256_add_pd (bb, _mm256_mul_pd (vb, vb));
    }
    fourSinesOf (aa, ab, bb, out);
}

__attribute__ ((target ("avx2"))) double cycleDifferenceAvx2 (const float* x, int n, double a, double b, double period,
                                                             int points) noexcept
{
    double aa = 0.0, ab = 0.0, bb = 0.0;
    const double step = period / points;
    double va[4], vb[4];
    int k = 0;
    for (; k + 4 <= points; k += 4)
    {
        if (! fourCubicReads (x, n, a, step, k, va))
            for (int j = 0; j < 4; ++j)
                va[j] = cubicRead (x, n, a + (k + j) * step);
        if (! fourCubicReads (x, n, b, step, k, vb))
            for (int j = 0; j < 4; ++j)
                vb[j] = cubicRead (x, n, b + (k + j) * step);
        // The sums take the points one at a time, in order.
        for (int j = 0; j < 4; ++j)
        {
            aa += va[j] * va[j];
            ab += va[j] * vb[j];
            bb += vb[j] * vb[j];
        }
    }
    for (; k < points; ++k)
    {
        const double ra = cubicRead (x, n, a + k * step), rb = cubicRead (x, n, b + k * step);
        aa += ra * ra;
        ab += ra * rb;
        bb += rb * rb;
    }
    return sineOf (aa, ab, bb);
}

/** fourCycleDifferencesAvx2 of four pairs along consecutive cycles (each pair's second cycle the
    next pair's first), bit for bit: each cycle is read once. */
__attribute__ ((target ("avx2"))) void fourCycleDifferencesAlongAvx2 (const float* x, int n, const double* starts,
                                                                      double period, int points, double* out) noexcept
{
    const double step = period / points;
    __m256d aa = _mm256_setzero_pd(), ab = _mm256_setzero_pd(), bb = _mm256_setzero_pd();
    for (int k = 0; k < points; ++k)
    {
        const double offset = k * step;
        const __m256d va = fourCubicReadsOrLone (x, n, starts, offset);
        // The second cycles: the first three pairs' are the next pairs' first ones.
        const __m256d vb = _mm256_blend_pd (_mm256_permute4x64_pd (va, _MM_SHUFFLE (0, 3, 2, 1)),
                                            _mm256_set1_pd (cubicRead (x, n, starts[4] + offset)), 0x8);
        aa = _mm256_add_pd (aa, _mm256_mul_pd (va, va));
        ab = _mm256_add_pd (ab, _mm256_mul_pd (va, vb));
        bb = _mm256_add_pd (bb, _mm256_mul_pd (vb, vb));
    }
    fourSinesOf (aa, ab, bb, out);
}
 #if ! defined(__clang__)
  #pragma GCC pop_options
 #endif

/** selfMatch of eight consecutive lags in two registers of four. A product of two floats is
    exact in double precision, so a fused multiply-add of one rounds as the plain product and sum
    do; each lag's sums still take the frames one at a time. */
__attribute__ ((target ("avx2,fma"))) void eightSelfMatchesAvx2 (const float* x, int from, int to, int firstLag,
                                                                 double* out) noexcept
{
    __m256d ab0 = _mm256_setzero_pd(), ab1 = _mm256_setzero_pd(), bb0 = _mm256_setzero_pd(), bb1 = _mm256_setzero_pd();
    double aa = 0.0;
    for (int i = from; i < to; ++i)
    {
        const double a = x[i];
        const __m256d av = _mm256_set1_pd (a);
        const float* b = x + i + firstLag;
        const __m256d b0 = _mm256_cvtps_pd (_mm_loadu_ps (b)), b1 = _mm256_cvtps_pd (_mm_loadu_ps (b + 4));
        ab0 = _mm256_fmadd_pd (av, b0, ab0);
        ab1 = _mm256_fmadd_pd (av, b1, ab1);
        bb0 = _mm256_fmadd_pd (b0, b0, bb0);
        bb1 = _mm256_fmadd_pd (b1, b1, bb1);
        aa += a * a;
    }
    double ab[8], bb[8];
    _mm256_storeu_pd (ab, ab0);
    _mm256_storeu_pd (ab + 4, ab1);
    _mm256_storeu_pd (bb, bb0);
    _mm256_storeu_pd (bb + 4, bb1);
    for (int l = 0; l < kSelfMatchLanes; ++l)
        out[l] = matchOf (aa, ab[l], bb[l]);
}
} // namespace
#endif

double cycleDifference (const float* x, int n, double a, double b, double period, int points) noexcept
{
#if CORVANTA_CYCLES_AVX2
    if (cpu::hasAvx2())
        return cycleDifferenceAvx2 (x, n, a, b, period, points);
#endif
    return cycleDifferenceOneByOne (x, n, a, b, period, points);
}

void cycleDifferences (const float* x, int n, const double* a, const double* b, int count, double period, int points,
                       double* out) noexcept
{
    int i = 0;
#if CORVANTA_CYCLES_AVX2
    if (cpu::hasAvx2())
        for (; i + 4 <= count; i += 4)
            fourCycleDifferencesAvx2 (x, n, a + i, b + i, period, points, out + i);
#endif
    for (; i < count; ++i)
        out[i] = cycleDifference (x, n, a[i], b[i], period, points);
}

void cycleDifferencesAlong (const float* x, int n, const double* starts, int count, double period, int points,
                            double* out) noexcept
{
    int i = 0;
#if CORVANTA_CYCLES_AVX2
    if (cpu::hasAvx2())
        for (; i + 4 <= count; i += 4)
            fourCycleDifferencesAlongAvx2 (x, n, starts + i, period, points, out + i);
#endif
    for (; i < count; ++i)
        out[i] = cycleDifference (x, n, starts[i], starts[i + 1], period, points);
}

void selfMatches (const float* x, int from, int to, int firstLag, double* out) noexcept
{
#if CORVANTA_CYCLES_AVX2
    if (cpu::hasAvx2())
        return eightSelfMatchesAvx2 (x, from, to, firstLag, out);
#endif
    for (int l = 0; l < kSelfMatchLanes; ++l)
        out[l] = selfMatch (x, from, to, firstLag + l);
}
} // namespace corvanta::cycles
