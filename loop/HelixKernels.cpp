#include "loop/HelixKernels.h"

#include "app/Arithmetic.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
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

bool detectAvx2() noexcept
{
#if CORVANTA_HELIX_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
    return false;
#endif
}
} // namespace

bool helixKernelsUseAvx2() noexcept
{
    static const bool avx2 = detectAvx2();
    return avx2;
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

    const bool avx2 = helixKernelsUseAvx2();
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
} // namespace corvanta
