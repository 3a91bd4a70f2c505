#include "loop/SoundRegions.h"

#include "base/Settings.h"
#include "loop/CpuFeatures.h"
#include "loop/RegionMath.h"
#include "loop/SearchMemo.h"
#include "loop/SteadyPart.h"
#include "model/SampleModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define CORVANTA_SQUARES_AVX2 1
 #include <immintrin.h>
#else
 #define CORVANTA_SQUARES_AVX2 0
#endif

using corvanta::regionmath::clampInt;
using corvanta::regionmath::framePeak;
using corvanta::regionmath::roundSat;
using corvanta::regionmath::truncSat;

namespace corvanta
{
namespace
{
/** The frame count a region analysis looks at: the first maxLength frames, at least 2. */
inline int analysedLength (int frames, int maxLength) noexcept
{
    return maxLength >= 1 ? std::max (2, std::min (maxLength, frames)) : std::max (2, frames);
}

/** The sample rate as the region rules use it: a non-finite rate counts as 0. */
inline double finiteRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) ? sampleRate : 0.0;
}

/** The largest of the last `window` values pushed (a monotonic queue over a ring of indices), so
    the peak envelope of a walk costs O(1) per frame whichever way the walk goes. */
class PeakEnvelope
{
public:
    explicit PeakEnvelope (int window) : width (window), ring ((size_t) window + 2) {}

    void reset() noexcept { head = tail = 0; }

    /** Adds the level of frame `index` (frames arrive one step apart, in either direction) and
        returns the largest level of the last `width` frames. */
    float push (int index, float level) noexcept
    {
        while (tail != head && ring[prev (tail)].level <= level)
            tail = prev (tail);
        ring[tail] = { index, level };
        tail = next (tail);
        if (std::abs (ring[head].index - index) >= width)
            head = next (head);
        return ring[head].level;
    }

private:
    struct Entry
    {
        int index = 0;
        float level = 0.0f;
    };
    size_t next (size_t i) const noexcept { return i + 1 == ring.size() ? 0 : i + 1; }
    size_t prev (size_t i) const noexcept { return i == 0 ? ring.size() - 1 : i - 1; }

    int width;
    std::vector<Entry> ring;
    size_t head = 0, tail = 0;
};

// Settings keys of the Easy range. Percent of the sustain span.
const char* const easyStartKey = "helixEasyLoopStartPct";
const char* const easyEndKey = "helixEasyLoopEndPct";

/** The user settings the Easy range lives in; null when the settings file cannot be opened. */
juce::PropertiesFile* easyRangeSettings()
{
    return sharedApplicationProperties().getUserSettings();
}

double clampEasyStart (double startPct) noexcept
{
    return juce::jlimit (30.0, 65.0, startPct);
}

double clampEasyEnd (double endPct, double clampedStart) noexcept
{
    return endPct < clampedStart + 30.0 ? clampedStart + 30.0 : std::min (endPct, 95.0);
}
} // namespace

float monoSampleAt (const juce::AudioBuffer<float>& buffer, int index) noexcept
{
    const int channels = buffer.getNumChannels();
    if (channels <= 0 || index < 0 || index >= buffer.getNumSamples())
        return 0.0f;
    float sum = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float v = buffer.getReadPointer (ch)[index];
        if (std::isfinite (v))
            sum += v;
    }
    return sum / static_cast<float> (channels);
}

float monoRms (const juce::AudioBuffer<float>& buffer, int start, int end) noexcept
{
    const int frames = buffer.getNumSamples();
    double sum = 0.0;
    const int from = std::max (start, 0);
    const int to = std::min (end, frames);
    for (int i = from; i < to; ++i)
    {
        const double m = monoSampleAt (buffer, i);
        sum += m * m;
    }
    const double d = static_cast<double> (end) - static_cast<double> (start);
    const double divisor = d >= 2.0 ? d : 1.0;
    return static_cast<float> (std::sqrt (sum / divisor));
}

double sumOfFiniteSquares (const float* d, int count) noexcept
{
    double sum = 0.0;
    int i = 0;
#if defined(__SSE2__)
    // Where four samples in a row are finite, their squares are taken two at a time (a float's
    // square is exact in double, so nothing but the order of the sum could change it, and the
    // sum keeps its order).
    const __m128 zero = _mm_setzero_ps();
    for (; i + 4 <= count; i += 4)
    {
        const __m128 v = _mm_loadu_ps (d + i);
        if (_mm_movemask_ps (_mm_cmpeq_ps (_mm_sub_ps (v, v), zero)) != 0xf)
        {
            for (int j = i; j < i + 4; ++j)
                if (std::isfinite (d[j]))
                    sum += (double) d[j] * d[j];
            continue;
        }
        const __m128d low = _mm_cvtps_pd (v);
        const __m128d high = _mm_cvtps_pd (_mm_movehl_ps (v, v));
        const __m128d lowSquares = _mm_mul_pd (low, low);
        const __m128d highSquares = _mm_mul_pd (high, high);
        sum += _mm_cvtsd_f64 (lowSquares);
        sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (lowSquares, lowSquares));
        sum += _mm_cvtsd_f64 (highSquares);
        sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (highSquares, highSquares));
    }
#endif
    for (; i < count; ++i)
        if (std::isfinite (d[i]))
            sum += (double) d[i] * d[i];
    return sum;
}

namespace
{
/** sumOfFiniteSquares of eight stretches of `count` frames, bit for bit, taken side by side: each
    sum keeps its own order (four frames at a time where all are finite, as sumOfFiniteSquares takes
    them), but the additions of one do not wait for those of the others, as a single sum in double
    precision waits for every addition before it. */
void eightFiniteSquareSums (const float* const* p, int count, double* sums) noexcept
{
    constexpr int kLanes = 8;
    double s[kLanes] {};
    int i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    // Two stretches' sums share a register: each lane adds its own squares in its own order.
    __m128d pairs[kLanes / 2];
    for (int j = 0; j < kLanes; j += 2)
        pairs[j / 2] = _mm_setzero_pd();
    for (; i + 4 <= count; i += 4)
    {
        __m128 v[kLanes];
        // x - x is 0 for every finite x and NaN otherwise.
        __m128 finite = _mm_castsi128_ps (_mm_set1_epi32 (-1));
        for (int j = 0; j < kLanes; ++j)
        {
            v[j] = _mm_loadu_ps (p[j] + i);
            finite = _mm_and_ps (finite, _mm_cmpeq_ps (_mm_sub_ps (v[j], v[j]), zero));
        }
        if (_mm_movemask_ps (finite) != 0xf)
        {
            for (int j = 0; j < kLanes; j += 2)
                _mm_storeu_pd (s + j, pairs[j / 2]);
            for (int j = 0; j < kLanes; ++j)
                for (int k = i; k < i + 4; ++k)
                    if (std::isfinite (p[j][k]))
                        s[j] += (double) p[j][k] * p[j][k];
            for (int j = 0; j < kLanes; j += 2)
                pairs[j / 2] = _mm_loadu_pd (s + j);
            continue;
        }
        for (int j = 0; j < kLanes; j += 2)
        {
            const __m128d lowA = _mm_cvtps_pd (v[j]), highA = _mm_cvtps_pd (_mm_movehl_ps (v[j], v[j]));
            const __m128d lowB = _mm_cvtps_pd (v[j + 1]), highB = _mm_cvtps_pd (_mm_movehl_ps (v[j + 1], v[j + 1]));
            const __m128d lowSquaresA = _mm_mul_pd (lowA, lowA), highSquaresA = _mm_mul_pd (highA, highA);
            const __m128d lowSquaresB = _mm_mul_pd (lowB, lowB), highSquaresB = _mm_mul_pd (highB, highB);
            __m128d& pair = pairs[j / 2];
            pair = _mm_add_pd (pair, _mm_unpacklo_pd (lowSquaresA, lowSquaresB));
            pair = _mm_add_pd (pair, _mm_unpackhi_pd (lowSquaresA, lowSquaresB));
            pair = _mm_add_pd (pair, _mm_unpacklo_pd (highSquaresA, highSquaresB));
            pair = _mm_add_pd (pair, _mm_unpackhi_pd (highSquaresA, highSquaresB));
        }
    }
    for (int j = 0; j < kLanes; j += 2)
        _mm_storeu_pd (s + j, pairs[j / 2]);
#endif
    for (int j = 0; j < kLanes; ++j)
    {
        for (int k = i; k < count; ++k)
            if (std::isfinite (p[j][k]))
                s[j] += (double) p[j][k] * p[j][k];
        sums[j] = s[j];
    }
}

#if CORVANTA_SQUARES_AVX2
/** sumOfFiniteSquares of sixteen stretches of `count` frames, bit for bit, four to a register of
    four doubles. Each sum still adds its own frames' squares one at a time in their order; a
    frame that is not finite adds +0, which leaves a sum of squares (never -0) as it was, just as
    skipping it does. Twice the sums of eightFiniteSquareSums per instruction, and four registers'
    additions in flight at once. */
__attribute__ ((target ("avx2"))) void sixteenFiniteSquareSumsAvx2 (const float* const* p, int count, double* sums) noexcept
{
    constexpr int kLanes = 16;
    __m256d fours[kLanes / 4];
    for (auto& f : fours)
        f = _mm256_setzero_pd();
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    auto finiteOnly = [&] (__m128 v) { return _mm_and_ps (v, _mm_cmplt_ps (_mm_and_ps (v, magnitude), infinity)); };
    int i = 0;
    for (; i + 4 <= count; i += 4)
        for (int g = 0; g < kLanes / 4; ++g)
        {
            // Four frames of four stretches, turned so that each register holds one frame of each.
            __m128 f0 = finiteOnly (_mm_loadu_ps (p[4 * g] + i)), f1 = finiteOnly (_mm_loadu_ps (p[4 * g + 1] + i));
            __m128 f2 = finiteOnly (_mm_loadu_ps (p[4 * g + 2] + i)), f3 = finiteOnly (_mm_loadu_ps (p[4 * g + 3] + i));
            _MM_TRANSPOSE4_PS (f0, f1, f2, f3);
            const __m256d d0 = _mm256_cvtps_pd (f0), d1 = _mm256_cvtps_pd (f1);
            const __m256d d2 = _mm256_cvtps_pd (f2), d3 = _mm256_cvtps_pd (f3);
            fours[g] = _mm256_add_pd (fours[g], _mm256_mul_pd (d0, d0));
            fours[g] = _mm256_add_pd (fours[g], _mm256_mul_pd (d1, d1));
            fours[g] = _mm256_add_pd (fours[g], _mm256_mul_pd (d2, d2));
            fours[g] = _mm256_add_pd (fours[g], _mm256_mul_pd (d3, d3));
        }
    double s[kLanes];
    for (int g = 0; g < kLanes / 4; ++g)
        _mm256_storeu_pd (s + 4 * g, fours[g]);
    for (int j = 0; j < kLanes; ++j)
    {
        for (int k = i; k < count; ++k)
            if (std::isfinite (p[j][k]))
                s[j] += (double) p[j][k] * p[j][k];
        sums[j] = s[j];
    }
}
#endif
} // namespace

void finiteSquareSumsSideBySide (const float* const* starts, int stretches, int count, double* sums) noexcept
{
    int first = 0;
#if CORVANTA_SQUARES_AVX2
    if (cpu::hasAvx2())
        for (; first + 16 <= stretches; first += 16)
            sixteenFiniteSquareSumsAvx2 (starts + first, count, sums + first);
#endif
    for (; first + 8 <= stretches; first += 8)
        eightFiniteSquareSums (starts + first, count, sums + first);
    for (; first < stretches; ++first)
        sums[first] = sumOfFiniteSquares (starts[first], count);
}

float peakMagnitude (const juce::AudioBuffer<float>& buffer, int frames) noexcept
{
    // Four running maxima at a time: the largest of a set does not depend on the order it is
    // taken in, and a NaN never wins a comparison (max (v, p) keeps p when v is NaN, as the
    // comparison below does), so this is the peak a frame-by-frame pass gives.
    const int n = std::max (0, std::min (frames, buffer.getNumSamples()));
    // A road's steps read the peak of the sound its search holds several times.
    if (const auto known = searchmemo::knownPeak (buffer, n))
        return *known;
    float peak = 0.0f;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    __m128 peaks = _mm_setzero_ps(), p1 = peaks, p2 = peaks, p3 = peaks;
#endif
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* d = buffer.getReadPointer (ch);
        int i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16)
        {
            peaks = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (d + i), magnitude), peaks);
            p1 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (d + i + 4), magnitude), p1);
            p2 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (d + i + 8), magnitude), p2);
            p3 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (d + i + 12), magnitude), p3);
        }
        for (; i + 4 <= n; i += 4)
            peaks = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (d + i), magnitude), peaks);
#endif
        for (; i < n; ++i)
        {
            const float v = std::abs (d[i]);
            if (v > peak)
                peak = v;
        }
    }
#if defined(__SSE2__)
    // No lane holds a NaN (a NaN never replaces a lane), so these maxima are exact too.
    peaks = _mm_max_ps (_mm_max_ps (peaks, p1), _mm_max_ps (p2, p3));
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peaks);
    for (const float v : lanes)
        if (v > peak)
            peak = v;
#endif
    searchmemo::rememberPeak (buffer, n, peak);
    return peak;
}

std::pair<int, int> findActiveRegion (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    const double rate = finiteRate (sampleRate);
    const int frames = buffer.getNumSamples();
    const int n = analysedLength (frames, maxLength);

    if (buffer.getNumChannels() <= 0 || frames < 1)
        return { 0, std::max (0, frames - 1) };
    if (n < 4)
        return { 0, std::max (1, n - 1) };

    const float peak = peakMagnitude (buffer, n);
    if (peak < 1.0e-7f)
        return { 0, std::min (n, frames) - 1 };

    // A tone crosses zero twice a period, so single frames above a threshold rarely form a run:
    // each frame's level is its short peak envelope, the largest peak level over the 20 ms the walk
    // has just covered (the 20 ms ending at the frame on the way forward, the 20 ms starting at it
    // on the way back). Both walks thus find the sound's own edges, neither early nor late.
    const int window = clampInt (roundSat (0.02 * rate), 1, n); // an absurd rate cannot ask for more
    PeakEnvelope envelope (window);

    // Onset: the first run of rOn frames at or above 3.5 % of the peak.
    const float tOn = std::max (0.035f * peak, 0.0001f);
    const int rOn = std::max (8, roundSat (0.003 * rate));
    int onset = -1;
    for (int j = 0, count = 0; j < n; ++j)
    {
        count = envelope.push (j, framePeak (buffer, j)) >= tOn ? count + 1 : 0;
        if (count >= rOn)
        {
            onset = j - count + 1;
            break;
        }
    }

    // Release: walking back from the end, the last run of rOff frames at or above 1.2 % of the peak.
    const float tOff = std::max (0.012f * peak, 0.000025f);
    const int rOff = std::max (20, roundSat (0.01 * rate));
    int lastLoud = n - 1;
    envelope.reset();
    for (int l = n - 1, count = 0; l >= 0; --l)
    {
        count = envelope.push (l, framePeak (buffer, l)) >= tOff ? count + 1 : 0;
        if (count >= rOff)
        {
            lastLoud = l + count - 1;
            break;
        }
    }

    const int preRoll = roundSat (0.005 * rate);
    const int postRoll = roundSat (0.03 * rate);
    const int start = clampInt (std::max (0, onset) - std::max (0, preRoll), 0, n - 2);
    const int64_t late = static_cast<int64_t> (lastLoud) + std::max (0, postRoll);
    const int end = std::max (start + 2, static_cast<int> (std::min<int64_t> (late, n - 1)));
    return { start, end };
}

void computeDefaultLoopSearchRanges (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                     int& startLo, int& startHi, int& endLo, int& endHi, int maxLength)
{
    computeDefaultLoopSearchRanges (buffer.getNumSamples(), findLoopRegion (buffer, sampleRate, maxLength),
                                    startLo, startHi, endLo, endHi, maxLength);
}

void computeDefaultLoopSearchRanges (int frames, std::pair<int, int> region,
                                     int& startLo, int& startHi, int& endLo, int& endHi, int maxLength)
{
    const int n = analysedLength (frames, maxLength);
    const int a = clampInt (region.first, 0, n - 2);
    const int b = std::max (a + 2, std::min (region.second, n - 1));
    const double d = std::max (8, b - a);

    int p35 = clampInt (a + roundSat (0.35 * d), a, b - 2);
    int p50 = std::max (p35, std::min (a + roundSat (0.5 * d), b - 2));
    int p75 = std::max (p50 + 2, std::min (a + roundSat (0.75 * d), b - 1));
    int p90 = std::max (p75, std::min (a + roundSat (0.9 * d), b - 1));

    if (p50 >= p75 - 1)
    {
        p50 = std::max (p35, p75 - 2);
        p75 = std::min (p50 + 2, b - 1);
        p90 = std::max (p90, p75);
    }

    startLo = p35;
    startHi = p50;
    endLo = p75;
    endHi = p90;
}

void widenWindowsToHoldLoop (int& startLo, int& startHi, int& endLo, int& endHi, int loopStart, int loopEnd, int length)
{
    const int ls = clampInt (loopStart, 0, length - 2);
    const int le = std::max (ls + 2, std::min (loopEnd, length - 1));
    startLo = std::min (startLo, ls);
    startHi = std::max (startHi, ls);
    endLo = std::min (endLo, le);
    endHi = std::max (endHi, le);
    if (startLo > startHi)
        std::swap (startLo, startHi);
    if (endLo > endHi)
        std::swap (endLo, endHi);
    if (endLo < startHi + 2)
        endLo = std::min (startHi + 2, length - 3);
}

namespace
{
/** monoRms of the `count` blocks [t, t + block) of the buffer, t = i x hop, each a full block of
    the first n frames, as levels in dB (20 log10 of the RMS, at least 1e-9); false when a frame's
    channel mean is not a finite number (the levels written so far then do not count). Eight
    blocks at a time: the channel means of the frames they cover are taken once (as monoSampleAt
    takes each), and each block's sum in order as monoRms takes it, side by side with the others
    so that the additions of one do not wait for those of another. */
bool blockLevelsDb (const juce::AudioBuffer<float>& buffer, int n, int block, int hop, int count, float* level)
{
    const int channels = buffer.getNumChannels();
    if (channels <= 0 || n > buffer.getNumSamples() || block <= 0 || hop <= 0 || (int64_t) (count - 1) * hop + block > n)
        return false;
    constexpr int kSide = 8;
    std::vector<float> mono ((size_t) ((kSide - 1) * hop + block));
    for (int first = 0; first < count; first += kSide)
    {
        const int lanes = std::min (kSide, count - first);
        const int from = first * hop, frames = (lanes - 1) * hop + block;
        std::fill (mono.begin(), mono.begin() + frames, 0.0f);
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* d = buffer.getReadPointer (ch) + from;
            for (int i = 0; i < frames; ++i)
                mono[(size_t) i] += std::isfinite (d[i]) ? d[i] : 0.0f;
        }
        for (int i = 0; i < frames; ++i)
        {
            mono[(size_t) i] /= static_cast<float> (channels);
            if (! std::isfinite (mono[(size_t) i]))
                return false;
        }
        const float* p[kSide];
        double sums[kSide] {};
        for (int k = 0; k < kSide; ++k)
            p[k] = mono.data() + (size_t) std::min (k, lanes - 1) * (size_t) hop;
        for (int j = 0; j < block; ++j)
            for (int k = 0; k < kSide; ++k)
            {
                const double m = p[k][j];
                sums[k] += m * m;
            }
        for (int k = 0; k < lanes; ++k)
        {
            const float rms = static_cast<float> (std::sqrt (sums[k] / static_cast<double> (block >= 2 ? block : 1)));
            level[first + k] = 20.0f * std::log10 (std::max (rms, 1.0e-9f));
        }
    }
    return true;
}

/** The sustain windows by the decay of the block levels alone. */
void sustainWindowsByDecay (const juce::AudioBuffer<float>& buffer, double sampleRate,
                            int& startLo, int& startHi, int& endLo, int& endHi, int maxLength)
{
    const double rate = finiteRate (sampleRate);
    const int n = analysedLength (buffer.getNumSamples(), maxLength);
    const auto region = findActiveRegion (buffer, sampleRate, maxLength);
    const int a = clampInt (region.first, 0, n - 2);
    const int b = std::max (a + 2, std::min (region.second, n - 1));

    // Short or low-rate material: the default windows, kept inside the active region.
    auto fallback = [&]
    {
        computeDefaultLoopSearchRanges (buffer.getNumSamples(), region, startLo, startHi, endLo, endHi, maxLength);
        startLo = clampInt (startLo, a, b - 2);
        startHi = clampInt (startHi, startLo, b - 2);
        endLo = std::max (std::max (startHi, a) + 2, std::min (endLo, b - 1));
        endHi = std::max (endLo, std::min (endHi, b));
    };

    if (rate < 1000.0 || b - a < 64)
        return fallback();

    const int block = clampInt (roundSat (0.02 * rate), 128, 2048);
    const int hop = std::max (32, block / 4);
    const int count = std::max (0, (n - block) / hop) + 1;
    if (count < 6)
        return fallback();

    // One allocation: the block levels, then room for the sorted early-sustain levels.
    std::vector<float> storage (2 * static_cast<size_t> (count));
    float* const level = storage.data();
    float* const early = storage.data() + count;
    if (! blockLevelsDb (buffer, n, block, hop, count, level))
        for (int i = 0; i < count; ++i)
        {
            const int t = clampInt (i * hop, 0, std::max (0, n - block));
            level[i] = 20.0f * std::log10 (std::max (monoRms (buffer, t, std::min (t + block, n)), 1.0e-9f));
        }

    const int last = count - 1;
    const int w = clampInt (a / hop, 0, last);
    int E = std::max (w + 1, std::min (b / hop, last)); // the block where the active region ends

    // Skip the attack (40 ms), then take the early sustain as the level reference.
    const int s0 = std::max (w, std::min (w + std::max (1, roundSat (0.04 * rate / hop)), E - 1));
    const int e0 = std::max (s0 + 1, std::min (s0 + std::max (4, (E - s0) / 3), E));
    int earlyCount = 0;
    for (int i = s0; i <= std::min (e0, last); ++i)
        early[earlyCount++] = level[i];
    if (earlyCount < 3)
        return fallback();
    std::sort (early, early + earlyCount);
    const float ref = early[roundSat (0.7 * (earlyCount - 1))];
    const float threshold = ref - 10.0f;

    // The sustain ends where m consecutive blocks (60 ms) lie 10 dB or more below the reference.
    const int m = std::max (2, roundSat (0.06 * rate / hop));
    for (int i = s0 + std::max (3, m); i <= E - m; ++i)
    {
        bool allBelow = true;
        for (int k = i; k < i + m && allBelow; ++k)
            allBelow = level[k] <= threshold;
        if (allBelow)
        {
            E = std::max (s0 + 2, i - 1);
            break;
        }
    }

    const int Q = std::max (a, std::min (s0 * hop, b - 2));
    const int R = std::max (Q + 2, static_cast<int> (std::min<int64_t> (static_cast<int64_t> (E) * hop + block, b)));
    if (R - Q < 64)
        return fallback();

    const double span = R - Q;
    startLo = clampInt (Q + roundSat (0.3 * span), Q, R - 2);
    startHi = clampInt (Q + roundSat (0.6 * span), startLo, R - 2);
    endLo = std::max (startHi + 2, std::min (Q + roundSat (0.6 * span), R - 1));
    endHi = std::max (endLo, std::min (Q + roundSat (0.9 * span), R));

    if (startHi >= endLo - 1)
    {
        startHi = std::max (startLo, endLo - 2);
        endLo = std::min (startHi + 2, R - 1);
        endHi = std::max (endHi, endLo);
    }
}

} // namespace

void findSustainRegion (const juce::AudioBuffer<float>& buffer, double sampleRate,
                        int& startLo, int& startHi, int& endLo, int& endHi, int maxLength)
{
    sustainWindowsByDecay (buffer, sampleRate, startLo, startHi, endLo, endHi, maxLength);
    // A decay of 10 dB ends the sustain above; the windows also end where the note stops holding
    // its level, so a release that fades more slowly cannot carry them along.
    const auto [first, last] = findLoopRegion (buffer, sampleRate, maxLength);
    if (endHi <= last)
        return;
    endHi = last;
    endLo = std::min (endLo, endHi);
    startHi = std::max (0, std::min (startHi, endLo - 2));
    startLo = std::min (startLo, startHi);
    // Windows that lay mostly beyond the steady part (a note fading throughout) are spread over it
    // instead, by the same fractions.
    const int span = last - first;
    if (span >= 64 && startLo > first + span / 2)
    {
        startLo = clampInt (first + roundSat (0.3 * span), first, last - 2);
        startHi = clampInt (first + roundSat (0.6 * span), startLo, last - 2);
        endLo = std::max (startHi + 2, std::min (first + roundSat (0.6 * span), last - 1));
        endHi = std::max (endLo, std::min (first + roundSat (0.9 * span), last));
        if (startHi >= endLo - 1)
        {
            startHi = std::max (startLo, endLo - 2);
            endLo = std::min (startHi + 2, last - 1);
            endHi = std::max (endHi, endLo);
        }
    }
}

std::pair<int, int> sustainSpanForSample (const SampleModel* sample, const juce::AudioBuffer<float>* buffer,
                                          double sampleRate, int length, const std::pair<int, int>* activeRegion)
{
    if (sample != nullptr && sample->autosampleSustainSamples > 0)
        return { 0, std::min (length - 1, sample->autosampleSustainSamples) };

    if (buffer != nullptr && sampleRate > 1000.0)
    {
        const auto region = activeRegion != nullptr ? *activeRegion : findLoopRegion (*buffer, sampleRate, -1);
        const int f = std::min (length, std::max (2, buffer->getNumSamples()));
        const int start = clampInt (region.first, 0, f - 2);
        const int end = region.second >= start + 2 ? std::min (f - 1, region.second) : start + 2;
        return { start, end };
    }

    return { 0, length - 1 };
}

void computeEasyLoopSearchRanges (const SampleModel* sample, const juce::AudioBuffer<float>* buffer,
                                  double sampleRate, int length,
                                  int& startLo, int& startHi, int& endLo, int& endHi,
                                  const std::pair<int, int>* activeRegion)
{
    if (length < 4)
        return;

    const auto span = sustainSpanForSample (sample, buffer, sampleRate, length, activeRegion);
    const int f = clampInt (span.first, 0, length - 2);
    const int g = span.second >= f + 2 ? std::min (length - 1, span.second) : f + 2;

    if (length < 800)
        return;

    const bool shortSpan = g - f < 64;
    int lo, hi, endMin, top;
    if (shortSpan)
    {
        lo = std::max (0, roundSat (0.28 * length));
        hi = std::min (truncSat (0.48 * length), length - 3);
        endMin = std::max (0, roundSat (0.88 * length));
        top = length - 1;
    }
    else
    {
        double sp = 40.0, ep = 85.0;
        readHelixEasyLoopRangePct (sp, ep);
        const double sf = sp * 0.01;
        const double d = g - f;
        lo = std::max (0, f + roundSat (d * sf));
        hi = std::min (f + truncSat (std::min (sf + 0.12, 0.95) * d), length - 3);
        endMin = std::max (0, f + roundSat (ep * 0.01 * d));
        top = g;
    }

    startLo = std::min (hi, std::max (startLo, lo));
    startHi = std::min (hi, std::max (startHi, startLo));
    if (startHi < startLo)
        startHi = std::min (startLo, hi);

    endLo = std::max (endLo, std::max (endMin, startHi + 2));
    endHi = std::min (top, std::max (endHi, endLo));

    if (endLo >= endHi)
    {
        const int base = shortSpan ? length : g;
        endLo = std::max (startHi + 2, std::min (base - 3, endMin));
        endHi = top;
    }
    if (endLo >= endHi)
        endLo = std::max (startLo + 2, endHi - 2);
    if (startHi >= endLo)
        startHi = std::max (startLo, endLo - 3);
}

int effectiveSustainLength (const SampleModel& sample, int length)
{
    if (sample.autosampleLockedOutputSamples > 0 && length >= 800 && sample.autosampleSustainSamples > 0)
    {
        const int c = static_cast<int> (std::min<int64_t> (length, static_cast<int64_t> (sample.autosampleSustainSamples) + 1));
        return (c >= 800 && c < length) ? c : length;
    }
    return length;
}

void readHelixEasyLoopRangePct (double& startPct, double& endPct)
{
    startPct = 40.0;
    endPct = 85.0;
    if (auto* settings = easyRangeSettings())
    {
        startPct = settings->getDoubleValue (easyStartKey, 40.0);
        endPct = settings->getDoubleValue (easyEndKey, 85.0);
    }
    // A hand-edited file may hold text that reads as NaN; treat it as absent.
    if (! std::isfinite (startPct))
        startPct = 40.0;
    if (! std::isfinite (endPct))
        endPct = 85.0;
    startPct = clampEasyStart (startPct);
    endPct = clampEasyEnd (endPct, startPct);
}

void setHelixEasyLoopRangePct (double startPct, double endPct)
{
    auto* settings = easyRangeSettings();
    if (settings == nullptr)
        return;
    const double start = clampEasyStart (std::isfinite (startPct) ? startPct : 40.0);
    const double end = clampEasyEnd (std::isfinite (endPct) ? endPct : 85.0, start);
    settings->setValue (easyStartKey, start);
    settings->setValue (easyEndKey, end);
    saveSettingsIfNeeded();
}

double helixEasyLoopStartFraction()
{
    double s = 40.0, e = 85.0;
    readHelixEasyLoopRangePct (s, e);
    return s * 0.01;
}

double helixEasyLoopEndFraction()
{
    double s = 40.0, e = 85.0;
    readHelixEasyLoopRangePct (s, e);
    return e * 0.01;
}
} // namespace corvanta
