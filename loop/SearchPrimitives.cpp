#include "loop/SearchPrimitives.h"

#include "base/Arithmetic.h"
#include "loop/HelixKernels.h"
#include "loop/SearchMemo.h"
#include "loop/SeamQuality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace corvanta
{
namespace
{
inline int sizeOf (const std::vector<float>& x) noexcept { return static_cast<int> (x.size()); }

/** a + b without overflowing an int (positions near INT_MAX only arise from absurd arguments). */
inline int addClamped (int a, int b) noexcept
{
    const long long sum = static_cast<long long> (a) + static_cast<long long> (b);
    return static_cast<int> (std::max<long long> (std::numeric_limits<int>::min(),
                                                  std::min<long long> (sum, std::numeric_limits<int>::max())));
}

/** RMS of x[from .. from + count - 1] (reads outside x give 0), summed in double. */
double rmsOf (const std::vector<float>& x, int from, int count) noexcept
{
    if (count <= 0)
        return 0.0;
    double sum = 0.0;
    const int n = sizeOf (x);
    if (from >= 0 && from + count <= n)
    {
        const float* p = x.data() + from;
        for (int i = 0; i < count; ++i)
            sum += static_cast<double> (p[i]) * static_cast<double> (p[i]);
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            const double v = sampleAt (x, from + i);
            sum += v * v;
        }
    }
    return std::sqrt (sum / count);
}

/** Whether the aligned seam correlation (alignedSeamJob) reads only inside x; when it does not, the
    caller keeps its "not measurable" value. */
bool alignedSeamFits (const std::vector<float>& x, int start, int end, int length, int tailOffset) noexcept
{
    const int n = sizeOf (x);
    if (start - length + tailOffset >= 0 && end - length + tailOffset >= 0 && end - 1 + tailOffset < n)
        return true;
    return start >= 0 && static_cast<long long> (end) + length <= n;
}

/** One running correlation of x[a + m step] against x[b + m step] for m < count, summed in double
    in increasing m: P the squares of the first stretch, Q of the second, C their products.
    Several of them run through one loop (accumulateTogether) so that their independent sums fill
    the processor's pipeline; each sum still adds its terms in exactly the same order as a loop of
    its own, so the results are bit for bit those of correlateSegments and rmsOf. */
struct RunningSums
{
    int a = 0, b = 0, count = 0, step = 1;
    double P = 0.0, Q = 0.0, C = 0.0;

    float correlation() const noexcept { return static_cast<float> (C / (std::sqrt (P * Q) + 1e-12)); }
};

inline int iterationsOf (int length, int step) noexcept { return length <= 0 ? 0 : (length - 1) / step + 1; }

RunningSums correlationJob (int a, int b, int length, int step) noexcept
{
    RunningSums r;
    r.a = a;
    r.b = b;
    r.step = std::max (1, step);
    r.count = iterationsOf (length, r.step);
    return r;
}

/** The aligned seam correlation as a job: the `length` samples that end just before each loop
    point (tailOffset 0) or include it (tailOffset 1); when the stretch before start would begin
    before sample 0, the stretches that begin at start and at end. */
RunningSums alignedSeamJob (int start, int end, int length, int step, int tailOffset) noexcept
{
    const int before = start - length + tailOffset;
    if (before >= 0)
        return correlationJob (before, end - length + tailOffset, length, step);
    return correlationJob (start, end, length, step);
}

bool readsInside (const RunningSums& r, int n) noexcept
{
    if (r.count <= 0)
        return true;
    const long long last = static_cast<long long> (r.count - 1) * r.step;
    return r.a >= 0 && r.b >= 0 && r.a + last < n && r.b + last < n;
}

template <int A>
void accumulatePhase (const float* x, RunningSums* const* jobs, int from, int to) noexcept
{
    double P[A], Q[A], C[A];
    const float* pa[A];
    const float* pb[A];
    int step[A];
    for (int j = 0; j < A; ++j)
    {
        P[j] = jobs[j]->P;
        Q[j] = jobs[j]->Q;
        C[j] = jobs[j]->C;
        pa[j] = x + jobs[j]->a;
        pb[j] = x + jobs[j]->b;
        step[j] = jobs[j]->step;
    }
    for (int m = from; m < to; ++m)
        for (int j = 0; j < A; ++j)
        {
            const double p = pa[j][m * step[j]];
            const double q = pb[j][m * step[j]];
            P[j] += p * p;
            Q[j] += q * q;
            C[j] += p * q;
        }
    for (int j = 0; j < A; ++j)
    {
        jobs[j]->P = P[j];
        jobs[j]->Q = Q[j];
        jobs[j]->C = C[j];
    }
}

/** Runs up to four jobs through shared loops; a job that would read outside x runs on its own
    with zeros for the missing samples. */
void accumulateTogether (const std::vector<float>& x, RunningSums** jobs, int numJobs) noexcept
{
    const int n = sizeOf (x);
    RunningSums* inside[4];
    int numInside = 0;
    for (int j = 0; j < numJobs; ++j)
    {
        RunningSums& r = *jobs[j];
        if (readsInside (r, n))
        {
            inside[numInside++] = &r;
            continue;
        }
        for (int m = 0; m < r.count; ++m)
        {
            const long long offset = static_cast<long long> (m) * r.step;
            const double p = sampleAt (x, static_cast<int> (std::clamp<long long> (r.a + offset, -1, n)));
            const double q = sampleAt (x, static_cast<int> (std::clamp<long long> (r.b + offset, -1, n)));
            r.P += p * p;
            r.Q += q * q;
            r.C += p * q;
        }
    }
    // Longest first, so each phase runs the jobs that still have terms left.
    for (int i = 1; i < numInside; ++i)
        for (int j = i; j > 0 && inside[j - 1]->count < inside[j]->count; --j)
            std::swap (inside[j - 1], inside[j]);
    int done = 0;
    for (int active = numInside; active > 0; --active)
    {
        const int until = inside[active - 1]->count;
        if (until > done)
        {
            switch (active)
            {
                case 4: accumulatePhase<4> (x.data(), inside, done, until); break;
                case 3: accumulatePhase<3> (x.data(), inside, done, until); break;
                case 2: accumulatePhase<2> (x.data(), inside, done, until); break;
                default: accumulatePhase<1> (x.data(), inside, done, until); break;
            }
            done = until;
        }
    }
}

/** abs(dB) of two RMS values given as sums of squares over c samples; the ratio is 1 when the
    latter is silent. */
float levelStepDbFromSums (double before, double after, int c) noexcept
{
    const double rmsBefore = std::sqrt (before / c);
    const double rmsAfter = std::sqrt (after / c);
    const double ratio = rmsAfter > 0.0 ? rmsBefore / rmsAfter : 1.0;
    return static_cast<float> (std::abs (20.0 * std::log10 (std::max (ratio, 1e-9))));
}

inline int signOf (float v) noexcept { return v > 0.0f ? 1 : (v < 0.0f ? -1 : 0); }

inline bool slopesDisagree (int a, int b) noexcept { return a != 0 && b != 0 && a != b; }

/** Strictly lower by more than 1e-6. */
inline bool lowerBy (float a, float b) noexcept { return static_cast<double> (b) - static_cast<double> (a) > 1e-6; }

inline bool shapeAcceptable (const SeamShape& s) noexcept
{
    return s.valueJump <= 0.4f && s.slopeJump <= 0.55f && s.curvatureJump <= 0.7f;
}

inline float shapePenaltyOf (const SeamShape& s) noexcept
{
    return 0.45f * s.valueJump + 0.35f * s.slopeJump + 0.2f * s.curvatureJump;
}
} // namespace

//==================================================================================================
namespace
{
/** Adds the channel mean of frames [from, from + count) to out, which holds zeros (one channel:
    writes it). */
void addMonoMix (const juce::AudioBuffer<float>& buffer, int from, int count, float* out) noexcept
{
    const int channels = buffer.getNumChannels();
    if (channels == 1)
    {
        const float* in = buffer.getReadPointer (0) + from;
        for (int i = 0; i < count; ++i)
            out[i] = std::isfinite (in[i]) ? in[i] : 0.0f;
        return;
    }

    const float scale = 1.0f / static_cast<float> (channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (c) + from;
        for (int i = 0; i < count; ++i)
        {
            const float v = std::isfinite (in[i]) ? in[i] : 0.0f;
            out[i] += v * scale;
        }
    }
}
} // namespace

void mixFramesToMono (const juce::AudioBuffer<float>& buffer, int from, int count, float* out) noexcept
{
    if (buffer.getNumChannels() <= 0 || count <= 0 || from < 0 || from > buffer.getNumSamples() - count)
        return;
    std::fill (out, out + count, 0.0f);
    addMonoMix (buffer, from, count, out);
}

std::vector<float> mixToMono (const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    std::vector<float> x;
    if (channels <= 0 || n <= 0)
        return x;

    x.assign (static_cast<size_t> (n), 0.0f);
    addMonoMix (buffer, 0, n, x.data());
    return x;
}

float percentileOf (std::vector<float> values, float fraction)
{
    if (values.empty())
        return 0.0f;
    // NaN sorts as the smallest value, which keeps the ordering strict and weak.
    std::sort (values.begin(), values.end(), [] (float a, float b)
               { return std::isnan (a) ? ! std::isnan (b) : (! std::isnan (b) && a < b); });
    const int n = static_cast<int> (values.size());
    // The index is taken in single precision, as the fraction is given: (n - 1) x 0.95f for 101
    // values is 95 here, where a double product (94.99999...) would floor to 94.
    const double position = std::floor (static_cast<double> (static_cast<float> (n - 1) * fraction));
    int index = 0;
    if (position >= static_cast<double> (n - 1))
        index = n - 1;
    else if (position > 0.0)
        index = static_cast<int> (position);
    return values[static_cast<size_t> (index)];
}

float correlateSegments (const std::vector<float>& x, int a, int b, int length, int step) noexcept
{
    step = std::max (1, step);
    double P = 0.0, Q = 0.0, C = 0.0;
    const int n = sizeOf (x);
    if (length <= 0)
        return 0.0f;
    if (a >= 0 && b >= 0 && static_cast<long long> (a) + length <= n && static_cast<long long> (b) + length <= n)
    {
        const float* pa = x.data() + a;
        const float* pb = x.data() + b;
        for (int k = 0; k < length; k += step)
        {
            const double p = pa[k];
            const double q = pb[k];
            P += p * p;
            Q += q * q;
            C += p * q;
        }
    }
    else
    {
        for (int k = 0; k < length; k += step)
        {
            const double p = sampleAt (x, addClamped (a, k));
            const double q = sampleAt (x, addClamped (b, k));
            P += p * p;
            Q += q * q;
            C += p * q;
        }
    }
    return static_cast<float> (C / (std::sqrt (P * Q) + 1e-12));
}

int slopeSign (const std::vector<float>& x, int position) noexcept
{
    const int p = std::max (1, std::min (position, sizeOf (x) - 2));
    return signOf (sampleAt (x, p + 1) - sampleAt (x, p - 1));
}

namespace
{
std::pair<int, double> measureAutocorrelationLag (const float* base, int window, int minLag, int maxLag) noexcept
{
    // Four neighbouring lags share one pass over the window: their sums are independent, so the
    // processor can overlap them, and each sum still adds its terms in order. The running sum of
    // squares of the window's start is common to all lags (each lag stops it at its own count).
    auto countFor = [window] (int lag) { return window - lag > 0 ? (window - lag - 1) / 2 + 1 : 0; };
    double bestCorrelation = -std::numeric_limits<double>::infinity();
    int bestLag = 0;
    auto offer = [&] (int lag, double P, double Q, double C)
    {
        const double correlation = C / (std::sqrt (P * Q) + 1e-12);
        if (correlation > bestCorrelation)
        {
            bestCorrelation = correlation;
            bestLag = lag;
        }
    };

    int lag = minLag;
    for (; lag + 3 <= maxLag; lag += 4)
    {
        int counts[4];
        for (int j = 0; j < 4; ++j)
            counts[j] = countFor (lag + j);
        double P = 0.0, Pj[4] = {}, Q[4] = {}, C[4] = {};
        const float* q0 = base + lag;
        int m = 0;
        for (int active = 4; active > 0; --active)
        {
            const int until = counts[active - 1];
            for (; m < until; ++m)
            {
                const int k = 2 * m;
                const double p = base[k];
                P += p * p;
                for (int j = 0; j < active; ++j)
                {
                    const double q = q0[j + k];
                    Q[j] += q * q;
                    C[j] += p * q;
                }
            }
            Pj[active - 1] = P;
        }
        for (int j = 0; j < 4; ++j)
            offer (lag + j, Pj[j], Q[j], C[j]);
    }
    for (; lag <= maxLag; ++lag)
    {
        double P = 0.0, Q = 0.0, C = 0.0;
        const float* q = base + lag;
        for (int k = 0; k < window - lag; k += 2)
        {
            const double pv = base[k];
            const double qv = q[k];
            P += pv * pv;
            Q += qv * qv;
            C += pv * qv;
        }
        offer (lag, P, Q, C);
    }
    return { bestLag, bestCorrelation };
}
} // namespace

std::pair<int, double> bestAutocorrelationLag (const float* base, int window, int minLag, int maxLag) noexcept
{
    // The searches of one road measure the same period window.
    if (const auto known = searchmemo::knownLag (base, window, minLag, maxLag))
        return *known;
    const auto answer = measureAutocorrelationLag (base, window, minLag, maxLag);
    searchmemo::rememberLag (base, window, minLag, maxLag, answer);
    return answer;
}

std::optional<float> estimatePitchPeriod (const std::vector<float>& x, int from, int to, double sampleRate)
{
    const int n = sizeOf (x);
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

    const auto best = bestAutocorrelationLag (x.data() + r, W, minLag, maxLag);
    const int bestLag = best.first;
    const double bestCorrelation = best.second;
    if (bestLag > 0 && static_cast<float> (bestCorrelation) >= 0.15f)
        return static_cast<float> (bestLag);
    return std::nullopt;
}

//==================================================================================================
namespace
{
/** seamCost, with room for one more pair of RMS sums (evaluateSeam's level jump over c2 samples)
    that runs through the same loop. */
float seamCostWithLevel (const std::vector<float>& x, int start, int end, std::optional<float> period, int c2,
                         float* levelJumpDb) noexcept
{
    const int n = sizeOf (x);
    if (start < 2 || end <= start + 2 || end >= n - 2)
    {
        if (levelJumpDb != nullptr)
        {
            auto level = correlationJob (end - c2, start, c2, 1);
            RunningSums* jobs[] = { &level };
            accumulateTogether (x, jobs, 1);
            *levelJumpDb = levelStepDbFromSums (level.P, level.Q, c2);
        }
        return kLargestFloat;
    }

    const float valueJump = std::abs (x[(size_t) end] - x[(size_t) start]);
    const float slopeJump = std::abs ((x[(size_t) end] - x[(size_t) end - 1]) - (x[(size_t) start] - x[(size_t) start - 1]));
    const float signMismatch = slopesDisagree (slopeSign (x, start), slopeSign (x, end)) ? 1.0f : 0.0f;

    const int w = std::max (128, std::min ((end - start) / 2, 1024));
    const int c = std::max (64, std::min ((end - start) / 3, 256));
    auto shape = alignedSeamJob (start, end, w, w > 512 ? 2 : 1, 0);
    auto level = correlationJob (end - c, start, c, 1);
    RunningSums* jobs[4] = { &shape, &level, nullptr, nullptr };
    int numJobs = 2;

    float periodTerm = 0.0f;
    bool periodShapeUsed = false;
    RunningSums periodShape;
    if (periodCounts (period))
    {
        const float P = *period;
        const int N = std::max (1, end - start);
        const int m = std::max (1, roundFloat (static_cast<float> (N) / P));
        periodTerm = clamp01 ((std::abs (static_cast<float> (N) - static_cast<float> (m) * P) / P - 0.06f) / 0.85f);
        const int S = std::max (32, std::min (roundFloat (2.5f * P), 512));
        if (end - S > start + 4)
        {
            periodShape = alignedSeamJob (start, end, S, S > 240 ? 2 : 1, 0);
            periodShapeUsed = true;
            jobs[numJobs++] = &periodShape;
        }
    }
    RunningSums extraLevel;
    if (levelJumpDb != nullptr)
    {
        extraLevel = correlationJob (end - c2, start, c2, 1);
        jobs[numJobs++] = &extraLevel;
    }
    accumulateTogether (x, jobs, numJobs);

    if (levelJumpDb != nullptr)
        *levelJumpDb = levelStepDbFromSums (extraLevel.P, extraLevel.Q, c2);
    const float shapeTerm = 1.0f - corr01 (shape.correlation());
    const float levelTerm = clamp01 ((levelStepDbFromSums (level.P, level.Q, c) - 1.5f) / 10.0f);
    const float periodShapeTerm = periodShapeUsed ? 1.0f - corr01 (periodShape.correlation()) : 0.0f;

    return 0.62f * valueJump + 0.3f * slopeJump + 0.24f * shapeTerm + 0.12f * levelTerm + 0.14f * periodTerm
           + 0.1f * periodShapeTerm + 0.7f * signMismatch;
}
} // namespace

float seamCost (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept
{
    return seamCostWithLevel (x, start, end, period, 0, nullptr);
}

float seamNeighbourhoodCost (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept
{
    const int n = sizeOf (x);
    if (start < 2 || end <= start + 2 || end >= n - 2)
        return kLargestFloat;

    int V = 50;
    if (periodCounts (period))
        V = std::max (24, std::min (roundFloat (2.0f * *period), 120));
    const int h = V / 2;
    if (start - h < 1 || end - h < start + 2 || end + h >= n - 1)
        return kLargestFloat;

    const float* ps = x.data() + start;
    const float* pe = x.data() + end;
    double sum = 0.0;
    for (int k = -h; k <= h; ++k)
    {
        const double d = static_cast<double> (ps[k]) - static_cast<double> (pe[k]);
        sum += d * d;
    }
    const float meanSq = static_cast<float> (sum / (2 * h + 1));
    const float slopeDiff = (ps[1] - ps[-1]) - (pe[1] - pe[-1]);
    const float d = slopeDiff * slopeDiff;
    const float flip = slopesDisagree (slopeSign (x, start), slopeSign (x, end)) ? 0.2f : 0.0f;
    return 0.62f * clamp01 (meanSq / 0.01f) + 0.28f * clamp01 (d / 0.05f) + 0.1f * flip;
}

float combinedSeamCost (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept
{
    const float flip = slopesDisagree (slopeSign (x, start), slopeSign (x, end)) ? 1.2f : 0.0f;
    return seamCost (x, start, end, period) + 0.6f * seamNeighbourhoodCost (x, start, end, period) + flip;
}

namespace
{
/** True where a seam's shape can be measured at all; elsewhere every term of it stays 1. */
bool seamShapeFits (int n, int start, int end) noexcept
{
    return ! (start <= 1 || start + 2 >= end || end >= n - 2);
}

/** The three jump terms of seamShape, which are all that the seam ranking reads (its two
    correlation terms stay 1 here): the polish evaluates tens of thousands of ends with them. */
SeamShape seamJumps (const std::vector<float>& x, int start, int end) noexcept
{
    SeamShape shape;
    if (! seamShapeFits (sizeOf (x), start, end))
        return shape;
    const float xs = x[(size_t) start], xe = x[(size_t) end];
    const float m = std::max (std::sqrt ((xs * xs + xe * xe) / 2.0f), 0.004f);
    const float* ps = x.data() + start;
    const float* pe = x.data() + end;
    shape.valueJump = std::abs (xe - xs) / m;
    shape.slopeJump = std::abs ((pe[0] - pe[-1]) - (ps[0] - ps[-1])) / m;
    shape.curvatureJump = std::abs ((pe[-2] - 2.0f * pe[-1] + pe[0]) - (ps[-2] - 2.0f * ps[-1] + ps[0])) / m;
    return shape;
}

/** seamJumps (x, start, firstEnd + l) for the four ends l < 4, side by side, into out[l]; false
    (out untouched) when some end does not fit. Each lane takes seamJumps' single-precision steps
    in its order (a square root and a division are rounded the same in a vector lane, and the
    largest of the level and its floor is picked as std::max picks it), so each is seamJumps' to
    the bit. */
bool seamJumpsOfFourEnds (const std::vector<float>& x, int start, int firstEnd, SeamShape* out) noexcept
{
    const int n = sizeOf (x);
    if (! seamShapeFits (n, start, firstEnd) || ! seamShapeFits (n, start, firstEnd + 3))
        return false;
#if defined(__SSE2__)
    const float* ps = x.data() + start;
    const float* pe = x.data() + firstEnd;
    const float xs = ps[0];
    const float startSlope = ps[0] - ps[-1];
    const float startCurvature = ps[-2] - 2.0f * ps[-1] + ps[0];
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 e0 = _mm_loadu_ps (pe), e1 = _mm_loadu_ps (pe - 1), e2 = _mm_loadu_ps (pe - 2);
    const __m128 s0 = _mm_set1_ps (xs);
    const __m128 level = _mm_sqrt_ps (_mm_div_ps (_mm_add_ps (_mm_mul_ps (s0, s0), _mm_mul_ps (e0, e0)), _mm_set1_ps (2.0f)));
    // maxps gives its second operand unless the first is greater: std::max (level, 0.004f).
    const __m128 m = _mm_max_ps (_mm_set1_ps (0.004f), level);
    const __m128 value = _mm_div_ps (_mm_and_ps (_mm_sub_ps (e0, s0), magnitude), m);
    const __m128 slope = _mm_div_ps (_mm_and_ps (_mm_sub_ps (_mm_sub_ps (e0, e1), _mm_set1_ps (startSlope)), magnitude), m);
    const __m128 curvature = _mm_add_ps (_mm_sub_ps (e2, _mm_mul_ps (_mm_set1_ps (2.0f), e1)), e0);
    const __m128 curvatureJump = _mm_div_ps (_mm_and_ps (_mm_sub_ps (curvature, _mm_set1_ps (startCurvature)), magnitude), m);
    alignas (16) float lanes[3][4];
    _mm_store_ps (lanes[0], value);
    _mm_store_ps (lanes[1], slope);
    _mm_store_ps (lanes[2], curvatureJump);
    for (int l = 0; l < 4; ++l)
    {
        out[l].valueJump = lanes[0][l];
        out[l].slopeJump = lanes[1][l];
        out[l].curvatureJump = lanes[2][l];
    }
#else
    for (int l = 0; l < 4; ++l)
        out[l] = seamJumps (x, start, firstEnd + l);
#endif
    return true;
}
} // namespace

SeamShape seamShape (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept
{
    const int n = sizeOf (x);
    SeamShape shape = seamJumps (x, start, end);
    if (! seamShapeFits (n, start, end))
        return shape;

    // The shape correlation compares the c samples ending at (and including) each loop end.
    const int c = period.has_value() ? std::max (48, std::min (roundFloat (1.75f * *period), 220)) : 96;
    const bool shapeFits = alignedSeamFits (x, start, end, c, 1);
    RunningSums shapeSums;
    if (shapeFits)
        shapeSums = alignedSeamJob (start, end, c, c <= 120 ? 1 : 2, 1);

    // The derivative correlation compares the d - 1 sample steps that end at each loop end.
    const int d = period.has_value() ? std::max (24, std::min (roundFloat (1.5f * *period), 96)) : 48;
    int aFrom = -1, bFrom = -1;
    if (start - d + 1 >= 0)
    {
        aFrom = end - d + 1;
        bFrom = start - d + 1;
    }
    else if (static_cast<long long> (end) + d <= n)
    {
        aFrom = end;
        bFrom = start;
    }
    const int steps = aFrom >= 0 ? d - 1 : 0;

    // Both correlations run through one loop while both have terms left (each sum keeps its order).
    const int shapeCount = shapeFits ? shapeSums.count : 0;
    const int both = std::min (shapeCount, steps);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    double P = 0.0, Q = 0.0, C = 0.0;
    const float* da = x.data() + std::max (0, aFrom);
    const float* db = x.data() + std::max (0, bFrom);
    const float* sa = x.data() + (shapeFits ? shapeSums.a : 0);
    const float* sb = x.data() + (shapeFits ? shapeSums.b : 0);
    const int shapeStep = shapeSums.step;
    for (int k = 0; k < both; ++k)
    {
        const double a = static_cast<double> (da[k + 1]) - static_cast<double> (da[k]);
        const double b = static_cast<double> (db[k + 1]) - static_cast<double> (db[k]);
        ab += a * b;
        aa += a * a;
        bb += b * b;
        const double p = sa[k * shapeStep];
        const double q = sb[k * shapeStep];
        P += p * p;
        Q += q * q;
        C += p * q;
    }
    for (int k = both; k < steps; ++k)
    {
        const double a = static_cast<double> (da[k + 1]) - static_cast<double> (da[k]);
        const double b = static_cast<double> (db[k + 1]) - static_cast<double> (db[k]);
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    for (int k = both; k < shapeCount; ++k)
    {
        const double p = sa[k * shapeStep];
        const double q = sb[k * shapeStep];
        P += p * p;
        Q += q * q;
        C += p * q;
    }

    if (shapeFits)
        shape.shapeCorrelationCost = 1.0f - corr01 (static_cast<float> (C / (std::sqrt (P * Q) + 1e-12)));
    if (aFrom >= 0)
        shape.derivativeCorrelationCost = 1.0f - corr01 (static_cast<float> (ab / (std::sqrt (aa * bb) + 1e-12)));
    return shape;
}

namespace
{
/** The measures of evaluateSeam that isBetterSeam weighs first: the shape and the neighbourhood
    cost; the seam cost and the level jump stay at their largest. */
SeamEvaluation firstSeamMeasuresWith (const std::vector<float>& x, int start, int end, float neighbourhoodCost) noexcept
{
    SeamEvaluation evaluation;
    const auto shape = seamJumps (x, start, end);
    evaluation.acceptable = shapeAcceptable (shape);
    evaluation.shapePenalty = shapePenaltyOf (shape);
    evaluation.neighbourhoodCost = neighbourhoodCost;
    return evaluation;
}

SeamEvaluation firstSeamMeasures (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept
{
    return firstSeamMeasuresWith (x, start, end, seamNeighbourhoodCost (x, start, end, period));
}

/** The rest of evaluateSeam, on the first measures. */
void completeSeamEvaluation (SeamEvaluation& evaluation, const std::vector<float>& x, int start, int end,
                             std::optional<float> period) noexcept
{
    const int c = std::max (48, std::min ((end - start) / 3, 192));
    float levelDb = 0.0f;
    evaluation.seamCost = seamCostWithLevel (x, start, end, period, c, &levelDb);
    evaluation.levelJump = clamp01 ((levelDb - 1.0f) * 0.125f);
}

/** True when isBetterSeam orders a and b, either way, on their first measures alone: they differ
    in acceptability, or in the measure it weighs first by more than its tolerance. */
bool firstMeasuresDecide (const SeamEvaluation& a, const SeamEvaluation& b) noexcept
{
    if (a.acceptable != b.acceptable)
        return true;
    return a.acceptable ? lowerBy (a.neighbourhoodCost, b.neighbourhoodCost) || lowerBy (b.neighbourhoodCost, a.neighbourhoodCost)
                        : lowerBy (a.shapePenalty, b.shapePenalty) || lowerBy (b.shapePenalty, a.shapePenalty);
}
} // namespace

SeamEvaluation evaluateSeam (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept
{
    auto evaluation = firstSeamMeasures (x, start, end, period);
    completeSeamEvaluation (evaluation, x, start, end, period);
    return evaluation;
}

bool isBetterSeam (const SeamEvaluation& a, const SeamEvaluation& b) noexcept
{
    if (a.acceptable != b.acceptable)
        return a.acceptable;

    if (a.acceptable)
    {
        if (lowerBy (a.neighbourhoodCost, b.neighbourhoodCost)) return true;
        if (lowerBy (b.neighbourhoodCost, a.neighbourhoodCost)) return false;
        if (lowerBy (a.levelJump, b.levelJump)) return true;
        if (lowerBy (b.levelJump, a.levelJump)) return false;
        return lowerBy (a.seamCost, b.seamCost);
    }

    if (lowerBy (a.shapePenalty, b.shapePenalty)) return true;
    if (lowerBy (b.shapePenalty, a.shapePenalty)) return false;
    return lowerBy (a.seamCost, b.seamCost);
}

//==================================================================================================
namespace
{
struct SeamPick
{
    int position;
    SeamEvaluation evaluation;
};

/** The selection rule of the seam searches: a candidate replaces the best when it ranks above it,
    or when the best does not rank above it and the candidate lies nearer to the centre. */
inline bool replacesPick (const SeamEvaluation& candidate, int position, const SeamPick& best, int centre) noexcept
{
    if (isBetterSeam (candidate, best.evaluation))
        return true;
    return ! isBetterSeam (best.evaluation, candidate)
           && std::llabs ((long long) position - centre) < std::llabs ((long long) best.position - centre);
}

class SeamPolisher
{
public:
    SeamPolisher (const std::vector<float>& mix, int lowestStart, int highestStart, int regionHigh, int minLen,
                  int maxLen, std::optional<float> p, searchmemo::SeamEvaluations& known)
        : x (mix), v (lowestStart), w (highestStart), regionHi (regionHigh), minLength (minLen), maxLength (maxLen),
          period (p), evaluations (known)
    {
    }

    /** evaluateSeam, each loop measured once: the searches come back to the same seams. */
    SeamEvaluation evaluate (int s, int e) const
    {
        const auto key = searchmemo::SeamEvaluations::keyOf (s, e);
        if (const auto found = evaluations.byLoop.find (key); found != evaluations.byLoop.end())
            return found->second;
        const auto evaluation = evaluateSeam (x, s, e, period);
        evaluations.byLoop.emplace (key, evaluation);
        return evaluation;
    }

    int span (int s) const noexcept { return addClamped (s, std::max (minLength, 2)); }

    int highestEnd (int s) const noexcept
    {
        return std::max (span (s), std::min (addClamped (s, maxLength), regionHi));
    }

    /** The best end within radius of centre for the start s, each question answered once (see
        SeamEvaluations::PickSearch): the ends it tries are those from its first to its last. */
    SeamPick searchSeamEnd (int s, int centre, int radius) const noexcept
    {
        const int low = span (s), high = highestEnd (s);
        const searchmemo::SeamEvaluations::PickSearch question {
            s, centre, clampLowWins (addClamped (centre, -radius), low, high),
            clampLowWins (addClamped (centre, radius), low, high), 0
        };
        if (const auto known = evaluations.endPicks.find (question); known != evaluations.endPicks.end())
            return { known->second.first, known->second.second };
        const auto pick = pickSeamEnd (s, centre, radius);
        evaluations.endPicks.emplace (question, std::make_pair (pick.position, pick.evaluation));
        return pick;
    }

    /** The best start within radius of centre for the end e, each question answered once. */
    SeamPick searchSeamStart (int centre, int e, int radius) const noexcept
    {
        const int Q = std::min (e - 2, w);
        const int first = clampLowWins (addClamped (centre, -radius), v, Q);
        const int last = clampLowWins (addClamped (centre, radius), v, Q);
        // The shortest loop counts only when it rules out a candidate, the latest one first.
        const int shortest = std::max (minLength, 2);
        const searchmemo::SeamEvaluations::PickSearch question { e, centre, first, last,
                                                                 addClamped (last, shortest) > e ? shortest : 0 };
        if (const auto known = evaluations.startPicks.find (question); known != evaluations.startPicks.end())
            return { known->second.first, known->second.second };
        const auto pick = pickSeamStart (centre, e, radius);
        evaluations.startPicks.emplace (question, std::make_pair (pick.position, pick.evaluation));
        return pick;
    }

    /** The end whose shape ranks best around centre (shapeSearch), each question answered once. */
    int searchEndByShape (int s, int centre, int radius, int low, int high) const noexcept
    {
        const searchmemo::SeamEvaluations::PickSearch question {
            s, centre, clampLowWins (addClamped (centre, -radius), low, high),
            clampLowWins (addClamped (centre, radius), low, high), 0
        };
        if (const auto known = evaluations.byShape.find (question); known != evaluations.byShape.end())
            return known->second;
        const int picked = shapeSearch (s, centre, radius, low, high);
        evaluations.byShape.emplace (question, picked);
        return picked;
    }

    const std::vector<float>& x;
    const int v, w, regionHi, minLength, maxLength;
    const std::optional<float> period;
    searchmemo::SeamEvaluations& evaluations;

private:
    // Each search tries the candidates clamp(centre + i) for i from -radius to radius, which are
    // every position from its first to its last candidate once (a clamp only repeats a bound),
    // starts from the clamp of centre (which lies between them) and breaks ties by the distance
    // to centre: its pick depends on the fixed point, centre and those two candidates alone (and,
    // for a start, on the shortest loop allowed), never on the radius or bounds that gave them.
    SeamPick pickSeamEnd (int s, int centre, int radius) const noexcept
    {
        const int low = span (s), high = highestEnd (s);
        // The candidates are every end from the first to the last once, so their neighbourhood
        // costs and shape ranks are taken together, several ends side by side, and kept with the
        // start for the searches around it that follow.
        const int first = clampLowWins (addClamped (centre, -radius), low, high);
        const int last = clampLowWins (addClamped (centre, radius), low, high);
        const float* neighbourhood = neighbourhoodCostsAlong (s, first, last, true);
        const auto* ranks = shapeRanksAlong (s, first, last);
        auto measuresOf = [&] (int e) { return firstMeasuresOfEnd (s, e, neighbourhood[e - first], ranks[e - first]); };
        int bestPosition = clampLowWins (centre, low, high);
        auto best = measuresOf (bestPosition);
        int previous = std::numeric_limits<int>::min();
        for (int i = -radius; i <= radius; ++i)
        {
            const int candidate = clampLowWins (addClamped (centre, i), low, high);
            if (candidate == previous)
                continue; // the clamp repeats the bounds; a repeat can never replace the pick
            previous = candidate;
            auto measured = measuresOf (candidate);
            if (replaces (measured, s, candidate, candidate, best, s, bestPosition, bestPosition, centre))
            {
                best = measured;
                bestPosition = candidate;
            }
        }
        complete (best, s, bestPosition);
        return { bestPosition, best.evaluation };
    }

    SeamPick pickSeamStart (int centre, int e, int radius) const noexcept
    {
        const int Q = std::min (e - 2, w);
        const int first = clampLowWins (addClamped (centre, -radius), v, Q);
        const int last = clampLowWins (addClamped (centre, radius), v, Q);
        const float* neighbourhood = neighbourhoodCostsAlong (e, first, last, false);
        auto measuresOf = [&] (int s) { return firstMeasuresOf (s, e, neighbourhood + (s - first)); };
        int bestPosition = clampLowWins (centre, v, Q);
        auto best = measuresOf (bestPosition);
        int previous = std::numeric_limits<int>::min();
        for (int i = -radius; i <= radius; ++i)
        {
            const int candidate = clampLowWins (addClamped (centre, i), v, Q);
            if (candidate == previous)
                continue;
            previous = candidate;
            if (span (candidate) > e)
                continue;
            auto measured = measuresOf (candidate);
            if (replaces (measured, candidate, e, candidate, best, bestPosition, e, bestPosition, centre))
            {
                best = measured;
                bestPosition = candidate;
            }
        }
        complete (best, bestPosition, e);
        return { bestPosition, best.evaluation };
    }

    /** The end in [low, high] within radius of centre whose seam shape ranks best (acceptable
        first, then the lower shape penalty, then the nearer to centre). */
    int shapeSearch (int s, int centre, int radius, int low, int high) const noexcept
    {
        using Rank = searchmemo::SeamEvaluations::ShapeRank;
        auto better = [] (const Rank& a, const Rank& b)
        {
            if (a.acceptable != b.acceptable)
                return a.acceptable;
            return lowerBy (a.penalty, b.penalty);
        };

        // The ranks of every end the search tries, kept by the start (see shapeRanksAlong).
        const int first = clampLowWins (addClamped (centre, -radius), low, high);
        const int last = clampLowWins (addClamped (centre, radius), low, high);
        const Rank* ranks = shapeRanksAlong (s, first, last);
        auto rank = [ranks, first] (int e) { return ranks[e - first]; };

        int bestPosition = clampLowWins (centre, low, high);
        Rank best = rank (bestPosition);
        int previous = std::numeric_limits<int>::min();
        for (int i = -radius; i <= radius; ++i)
        {
            const int candidate = clampLowWins (addClamped (centre, i), low, high);
            if (candidate == previous)
                continue;
            previous = candidate;
            const Rank r = rank (candidate);
            if (better (r, best)
                || (! better (best, r)
                    && std::llabs ((long long) candidate - centre) < std::llabs ((long long) bestPosition - centre)))
            {
                best = r;
                bestPosition = candidate;
            }
        }
        return bestPosition;
    }

    /** A seam's evaluation as far as it is taken: whole when kept, else its first measures. */
    struct Measured
    {
        SeamEvaluation evaluation;
        bool whole = false;
    };

    /** The values of the points first..last (first <= last) from a run kept from `runFirst` on:
        a run that holds them all answers; one that meets or touches them grows to hold them,
        `measure (a, b, out)` taking only the points it lacks; one that does not is measured anew.
        The table holds until the run is next asked. */
    template <typename Value, typename Measure>
    static const Value* valuesAlong (int& runFirst, std::vector<Value>& run, int first, int last, Measure&& measure)
    {
        const long long have = (long long) run.size();
        const long long runLast = runFirst + have - 1;
        if (have > 0 && runFirst <= first && last <= runLast)
            return run.data() + (first - runFirst);
        if (have == 0 || first > runLast + 1 || last + 1LL < runFirst)
        {
            runFirst = first;
            run.resize ((size_t) ((long long) last - first + 1));
            measure (first, last, run.data());
            return run.data();
        }
        const int from = std::min (first, runFirst), to = (int) std::max<long long> (last, runLast);
        std::vector<Value> grown ((size_t) ((long long) to - from + 1));
        std::copy (run.begin(), run.end(), grown.begin() + (runFirst - from));
        if (from < runFirst)
            measure (from, runFirst - 1, grown.data());
        if (to > runLast)
            measure ((int) runLast + 1, to, grown.data() + (runLast + 1 - from));
        runFirst = from;
        run = std::move (grown);
        return run.data() + (first - runFirst);
    }

    /** seamNeighbourhoodCost of the point `fixed` (a start when `ofEnds`, else an end) with every
        point from first to last on the other side, as a table from first on, kept in the fixed
        point's run (SeamEvaluations::CostRun). */
    const float* neighbourhoodCostsAlong (int fixed, int first, int last, bool ofEnds) const
    {
        auto& run = (ofEnds ? evaluations.endCosts : evaluations.startCosts)[fixed];
        return valuesAlong (run.first, run.costs, first, last,
                            [&] (int a, int b, float* out) { measureCosts (fixed, a, b, ofEnds, out); });
    }

    /** The shape ranks of the start s with every end from first to last, as a table from first on,
        kept in the start's run (SeamEvaluations::ShapeRanks): the shape searches and the end
        searches of a polish, and of a road's searches that meet at one start, rank each end once. */
    const searchmemo::SeamEvaluations::ShapeRank* shapeRanksAlong (int s, int first, int last) const
    {
        auto& run = evaluations.shapeRanks[s];
        return valuesAlong (run.first, run.ranks, first, last, [&] (int a, int b, searchmemo::SeamEvaluations::ShapeRank* out) {
            auto rankOf = [] (const SeamShape& shape) {
                return searchmemo::SeamEvaluations::ShapeRank { shapeAcceptable (shape), shapePenaltyOf (shape) };
            };
            // Four ends at a time where they fit, one at a time where they do not (each lane is
            // seamJumps to the bit).
            for (int e = a; e <= b;)
            {
                SeamShape four[4];
                if (b - e >= 3 && seamJumpsOfFourEnds (x, s, e, four))
                {
                    for (int l = 0; l < 4; ++l)
                        out[e - a + l] = rankOf (four[l]);
                    e += 4;
                }
                else
                {
                    out[e - a] = rankOf (seamJumps (x, s, e));
                    ++e;
                }
            }
        });
    }

    /** seamNeighbourhoodCost of `fixed` with each point from first to last into out, kSeamLanes
        of them at a time where they can share one pass (each lane is the single cost to the bit,
        so a cost is the same whichever run measured it). */
    void measureCosts (int fixed, int first, int last, bool ofEnds, float* out) const noexcept
    {
        const int count = last - first + 1;
        auto one = [&] (int other) {
            return ofEnds ? seamNeighbourhoodCost (x, fixed, other, period) : seamNeighbourhoodCost (x, other, fixed, period);
        };
        int i = 0;
        for (; i + kSeamLanes <= count; i += kSeamLanes)
        {
            float* lanes = out + i;
            if (! (ofEnds ? seamNeighbourhoodCostLanes (x, fixed, first + i, period, lanes)
                          : seamNeighbourhoodCostStartLanes (x, first + i, fixed, period, lanes)))
                for (int l = 0; l < kSeamLanes; ++l)
                    lanes[l] = one (first + i + l);
        }
        for (; i < count; ++i)
            out[i] = one (first + i);
    }

    /** firstMeasuresOf of an end whose seamNeighbourhoodCost and shape rank are already taken. */
    Measured firstMeasuresOfEnd (int s, int e, float neighbourhood, searchmemo::SeamEvaluations::ShapeRank rank) const noexcept
    {
        if (const auto found = evaluations.byLoop.find (searchmemo::SeamEvaluations::keyOf (s, e));
            found != evaluations.byLoop.end())
            return { found->second, true };
        SeamEvaluation evaluation;
        evaluation.acceptable = rank.acceptable;
        evaluation.shapePenalty = rank.penalty;
        evaluation.neighbourhoodCost = neighbourhood;
        return { evaluation, false };
    }

    /** `neighbourhood`, when given, is the seam's seamNeighbourhoodCost, already taken. */
    Measured firstMeasuresOf (int s, int e, const float* neighbourhood = nullptr) const noexcept
    {
        if (const auto found = evaluations.byLoop.find (searchmemo::SeamEvaluations::keyOf (s, e));
            found != evaluations.byLoop.end())
            return { found->second, true };
        return { neighbourhood != nullptr ? firstSeamMeasuresWith (x, s, e, *neighbourhood) : firstSeamMeasures (x, s, e, period),
                 false };
    }

    /** Takes the rest of a seam's evaluation (and keeps the whole), once. */
    void complete (Measured& measured, int s, int e) const noexcept
    {
        if (measured.whole)
            return;
        completeSeamEvaluation (measured.evaluation, x, s, e, period);
        measured.whole = true;
        evaluations.byLoop.emplace (searchmemo::SeamEvaluations::keyOf (s, e), measured.evaluation);
    }

    /** replacesPick of the candidate (seam cs, ce at `position`) against the best (seam bs, be at
        `bestPosition`). Their first measures decide wherever they differ by more than the
        tolerance, which is nearly everywhere: the rest of an evaluation is taken only for two
        seams they cannot tell apart. (A search that sweeps towards a minimum betters its pick at
        every step: it would otherwise take the rest of every one of them.) */
    bool replaces (Measured& candidate, int cs, int ce, int position, Measured& best, int bs, int be, int bestPosition,
                   int centre) const noexcept
    {
        if (! firstMeasuresDecide (candidate.evaluation, best.evaluation))
        {
            complete (candidate, cs, ce);
            complete (best, bs, be);
        }
        return replacesPick (candidate.evaluation, position, SeamPick { bestPosition, best.evaluation }, centre);
    }
};
} // namespace

float seamQualityOfMix (const std::vector<float>& x, int start, int end, double sampleRate,
                        std::optional<float> period) noexcept
{
    const int n = sizeOf (x);
    seamquality::Pitch pitch;
    if (periodCounts (period) && sampleRate > 1000.0)
    {
        const float frequency = static_cast<float> (sampleRate / *period);
        const float note = 69.0f + 12.0f * std::log2 (frequency / 440.0f);
        const int loopLength = clampLowWins (end, 2, n - 3) - clampLowWins (start, 2, n - 3);
        pitch = seamquality::pitchFor (frequency, note, sampleRate, loopLength, true);
    }
    const auto m = [&x] (int i) { return sampleAt (x, i); };
    return seamquality::seamQuality (m, n, start, end, pitch, 0, true);
}

namespace
{
// Candidates times reference frames above which alignToFoundPhase correlates through the FFT.
constexpr long long kDirectCorrelationLimit = 1 << 17;

/** In-place radix-2 FFT of a power-of-two number of points, as interleaved real and imaginary
    parts (the inverse unscaled). Products are written out: std::complex's own multiplication
    checks every product for infinities, which a signal of finite samples never has. */
void fftInPlace (std::vector<double>& a, bool inverse)
{
    const size_t n = a.size() / 2;
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
        {
            std::swap (a[2 * i], a[2 * j]);
            std::swap (a[2 * i + 1], a[2 * j + 1]);
        }
    }
    thread_local std::vector<double> twiddles; // cos, sin of -2 pi k / n
    if (twiddles.size() != n)
    {
        twiddles.resize (n);
        for (size_t k = 0; k < n / 2; ++k)
        {
            const double angle = -2.0 * 3.14159265358979323846 * (double) k / (double) n;
            twiddles[2 * k] = std::cos (angle);
            twiddles[2 * k + 1] = std::sin (angle);
        }
    }
    const double sign = inverse ? -1.0 : 1.0;
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const size_t half = length / 2, stride = n / length;
        for (size_t i = 0; i < n; i += length)
        {
            double* u = a.data() + 2 * i;
            double* v = u + 2 * half;
            for (size_t k = 0; k < half; ++k)
            {
                const double wr = twiddles[2 * k * stride], wi = sign * twiddles[2 * k * stride + 1];
                const double vr = v[2 * k] * wr - v[2 * k + 1] * wi, vi = v[2 * k] * wi + v[2 * k + 1] * wr;
                const double ur = u[2 * k], ui = u[2 * k + 1];
                u[2 * k] = ur + vr;
                u[2 * k + 1] = ui + vi;
                v[2 * k] = ur - vr;
                v[2 * k + 1] = ui - vi;
            }
        }
    }
}

/** out[c] = sum over k < m of reference[k] * stretch[c + k], for c <= stretchLength - m: both real
    signals go through one complex FFT and the products come back through one inverse. */
void slidingProducts (const float* stretch, int stretchLength, const float* reference, int m, double* out)
{
    // The steps of one road line up the same loop point several times (the import's placement,
    // its final placement, the batch's), each over the same frames: their products are remembered
    // with the frames they came from, so only the very same frames give them again.
    struct Remembered
    {
        std::vector<float> stretch, reference;
        std::vector<double> products;
    };
    thread_local std::array<Remembered, 4> remembered;
    thread_local size_t nextRemembered = 0;
    const int count = stretchLength - m + 1;
    if (count <= 0)
        return;
    for (const auto& r : remembered)
        if (r.stretch.size() == (size_t) stretchLength && r.reference.size() == (size_t) m
            && std::memcmp (r.stretch.data(), stretch, sizeof (float) * (size_t) stretchLength) == 0
            && std::memcmp (r.reference.data(), reference, sizeof (float) * (size_t) m) == 0)
        {
            std::copy (r.products.begin(), r.products.end(), out);
            return;
        }
    size_t n = 1;
    while (n < (size_t) stretchLength)
        n <<= 1;
    thread_local std::vector<double> z, w;
    z.assign (2 * n, 0.0);
    for (int i = 0; i < stretchLength; ++i)
        z[2 * (size_t) i] = stretch[i];
    for (int k = 0; k < m; ++k)
        z[2 * (size_t) k + 1] = reference[k];
    fftInPlace (z, false);
    // Z = S + iR with S, R the spectra of the two real signals: S = (Z[k] + conj Z[-k]) / 2 and
    // R = (Z[k] - conj Z[-k]) / 2i; the products come from S conj(R).
    w.resize (2 * n);
    for (size_t k = 0; k < n; ++k)
    {
        const size_t j = (n - k) & (n - 1);
        const double zr = z[2 * k], zi = z[2 * k + 1], mr = z[2 * j], mi = -z[2 * j + 1];
        const double sr = 0.5 * (zr + mr), si = 0.5 * (zi + mi);
        const double rr = 0.5 * (zi - mi), ri = -0.5 * (zr - mr);
        w[2 * k] = sr * rr + si * ri;
        w[2 * k + 1] = si * rr - sr * ri;
    }
    fftInPlace (w, true);
    for (int c = 0; c + m <= stretchLength; ++c)
        out[c] = w[2 * (size_t) c] / (double) n;
    auto& r = remembered[nextRemembered];
    nextRemembered = (nextRemembered + 1) % remembered.size();
    r.stretch.assign (stretch, stretch + stretchLength);
    r.reference.assign (reference, reference + m);
    r.products.assign (out, out + count);
}
} // namespace

int alignToFoundPhase (const std::vector<float>& x, int found, int placed, int lo, int hi,
                       std::optional<float> period) noexcept
{
    const int n = sizeOf (x);
    if (! periodCounts (period) || *period > 8192.0f || hi < lo || found < 0 || found >= n)
        return placed;

    // One whole period of candidates around the placed point, slid inside [lo, hi].
    const int width = static_cast<int> (std::ceil (*period));
    int a = placed - width / 2;
    int b = a + width;
    if (a < lo)
    {
        a = lo;
        b = std::min (hi, lo + width);
    }
    else if (b > hi)
    {
        b = hi;
        a = std::max (lo, hi - width);
    }
    a = std::max (a, 0);
    b = std::min (b, n - 1);
    if (b < a)
        return placed;

    // The surroundings of a point: two periods to each side (at least 64, at most 1024 frames),
    // narrowed to what the mix holds around every candidate and around the found point.
    int half = clampLowWins (roundFloat (2.0f * *period), 64, 1024);
    half = std::min ({ half, found, a, n - found, n - b });
    if (half < 16)
        return placed;

    const float* reference = x.data() + found - half;
    int best = clampLowWins (placed, a, b);
    double bestCorrelation = -2.0;
    double P = 0.0;
    for (int k = 0; k < 2 * half; ++k)
        P += static_cast<double> (reference[k]) * reference[k];
    // Every candidate's products with the reference at once: by a correlation through the FFT
    // when one period of candidates over four periods of surroundings would cost more, so the
    // cost grows with the period, not with its square.
    const int candidates = b - a + 1;
    thread_local std::vector<double> products;
    products.resize (static_cast<size_t> (candidates));
    const float* stretch = x.data() + a - half;
    const int stretchLength = candidates - 1 + 2 * half;
    if (static_cast<long long> (candidates) * (2 * half) > kDirectCorrelationLimit)
        slidingProducts (stretch, stretchLength, reference, 2 * half, products.data());
    else
        for (int c = 0; c < candidates; ++c)
        {
            double C = 0.0;
            for (int k = 0; k < 2 * half; ++k)
                C += static_cast<double> (reference[k]) * stretch[c + k];
            products[static_cast<size_t> (c)] = C;
        }
    // The energy of each candidate's surroundings, running along the stretch.
    double Q = 0.0;
    for (int k = 0; k < 2 * half; ++k)
        Q += static_cast<double> (stretch[k]) * stretch[k];
    for (int c = a; c <= b; ++c)
    {
        if (c > a)
        {
            const double in = stretch[c - a - 1 + 2 * half], out = stretch[c - a - 1];
            Q = std::max (0.0, Q + in * in - out * out);
        }
        const double correlation = products[static_cast<size_t> (c - a)] / (std::sqrt (P * Q) + 1e-12);
        const bool nearer = std::llabs ((long long) c - placed) < std::llabs ((long long) best - placed);
        if (correlation > bestCorrelation + 1e-9 || (correlation >= bestCorrelation - 1e-9 && nearer))
        {
            bestCorrelation = std::max (bestCorrelation, correlation);
            best = c;
        }
    }
    return best;
}

std::pair<int, int> polishLoopSeam (const std::vector<float>& x, int start, int end, int regionLo, int regionHi,
                                    int minLength, int maxLength, int startRadius, int endRadius,
                                    std::optional<float> period, double sampleRate)
{
    const int v = clampLowWins (regionLo, 0, std::max (0, regionHi - 2));
    const int w = std::max (v, regionHi - 2);
    // A search's own rounds come back to seams they measured; a road's searches on one sound
    // share theirs (see SearchMemo.h).
    searchmemo::SeamEvaluations own;
    auto* shared = searchmemo::sharedSeamEvaluations (x, period);
    const SeamPolisher polisher (x, v, w, regionHi, minLength, maxLength, period, shared != nullptr ? *shared : own);

    int s = clampLowWins (start, v, w);
    int e = std::max (polisher.span (s), std::min (end, regionHi));
    SeamEvaluation best = polisher.evaluate (s, e);

    for (int round = 0; round < 3; ++round)
    {
        const int startR = round == 0 ? std::max (6, startRadius) : std::max (6, startRadius / 2);
        const int endR = round == 0 ? std::max (8, endRadius) : std::max (8, endRadius / 2);

        const auto endPick = polisher.searchSeamEnd (s, e, endR);
        if (isBetterSeam (endPick.evaluation, best))
        {
            e = endPick.position;
            best = endPick.evaluation;
        }

        const auto startPick = polisher.searchSeamStart (s, e, startR);
        if (isBetterSeam (startPick.evaluation, best))
        {
            s = startPick.position;
            best = startPick.evaluation;
        }
    }

    const int wideRadius = std::max (640, std::min (6 * std::min (endRadius, 1 << 20), 2200));
    const auto widePick = polisher.searchSeamEnd (s, e, wideRadius);
    int M = isBetterSeam (widePick.evaluation, best) ? widePick.position : e;

    const int Q = polisher.span (s);
    const int N = polisher.highestEnd (s);

    if (periodCounts (period))
    {
        const float P = *period;
        const int k = std::max (1, roundFloat (static_cast<float> (std::max (minLength, M - s)) / P));
        const long long wholePeriods = roundFloat (static_cast<float> (k) * P);
        M = static_cast<int> ((static_cast<long long> (M) + s + wholePeriods) / 2);
    }

    e = std::max (Q, std::min (M, N));
    int shaped = polisher.searchEndByShape (s, e, 7500, Q, N);
    shaped = polisher.searchEndByShape (s, shaped, 500, Q, N);
    // Three frames alone cannot tell the right phase from a wrong one, nor the sustain from the
    // start of a release: the shaped end stands only when the seam is not worse for it.
    if (shaped != e && seamQualityOfMix (x, s, shaped, sampleRate, period) < seamQualityOfMix (x, s, e, sampleRate, period))
        return { s, e };
    return { s, shaped };
}

//==================================================================================================
float strideCorrelation (const std::vector<float>& x, int a, int b, int count) noexcept
{
    if (count <= 8)
        return 0.0f;
    return correlateSegments (x, a, b, count, 33);
}

float seamContextMismatch (const std::vector<float>& x, int start, int end) noexcept
{
    const int n = sizeOf (x);
    const int before = std::max (32, std::min ({ 20000, start - 1, end - 1 }));
    const int after = std::max (32, std::min ({ 20000, n - 1 - start, n - 1 - end }));
    return clamp01 (0.45f * (1.0f - corr01 (strideCorrelation (x, start - before, end - before, before)))
                    + 0.55f * (1.0f - corr01 (strideCorrelation (x, start, end, after))));
}

float sampleLevelRatioDb (const std::vector<float>& x, int a, int b) noexcept
{
    const float denominator = std::abs (sampleAt (x, a));
    const float r = denominator != 0.0f ? std::abs (sampleAt (x, b)) / denominator : 1.0f;
    return std::abs (20.0f * std::log10 (std::max (r, 1e-9f)));
}

float localLevelJumpDb (const std::vector<float>& x, int start, int end) noexcept
{
    const int top = std::max (0, sizeOf (x) - 1);
    auto at = [&] (int i) { return std::abs (sampleAt (x, clampLowWins (i, 0, top))); };
    const float before = (at (end - 2) + at (end - 1) + at (end)) / 3.0f;
    const float after = (at (start - 1) + at (start) + at (start + 1)) / 3.0f;
    const float r = after != 0.0f ? before / after : 1.0f;
    return std::abs (20.0f * std::log10 (std::max (r, 1e-9f)));
}

float seamRmsStepDb (const std::vector<float>& x, int start, int end) noexcept
{
    const int n = sizeOf (x);
    const int c = std::max (32, std::min ((end - start) / 3, 256));
    const int beforeFrom = std::max (0, std::min (end - c, n - 1));
    int afterFrom = std::min (start, n - 1);
    if (afterFrom < 1)
        afterFrom = 0;
    const double before = rmsOf (x, beforeFrom, c);
    const double after = rmsOf (x, afterFrom, c);
    const double r = after > 0.0 ? before / after : 1.0;
    return static_cast<float> (std::abs (20.0 * std::log10 (std::max (r, 1e-9))));
}

float periodDeviation (std::optional<float> period, int start, int end) noexcept
{
    if (! periodCounts (period))
        return 0.25f;
    const float P = *period;
    const int N = std::max (1, end - start);
    const int m = std::max (1, roundFloat (static_cast<float> (N) / P));
    return clamp01 ((std::abs (static_cast<float> (N) - static_cast<float> (m) * P) / std::max (8.0f, P) - 0.025f) / 0.55f);
}
} // namespace corvanta
