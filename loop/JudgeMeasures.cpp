#include "loop/JudgeMeasures.h"

#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/RegionMath.h"
#include "loop/SearchPrimitives.h"
#include "loop/SeamQuality.h"
#include "loop/SoundRegions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

using corvanta::regionmath::roundSat;

namespace corvanta::judging
{
double channelRms (const juce::AudioBuffer<float>& b, int ch, int from, int to)
{
    from = std::max (0, from);
    to = std::min (b.getNumSamples(), to);
    const double sum = to > from ? sumOfFiniteSquares (b.getReadPointer (ch) + from, to - from) : 0.0;
    return std::sqrt (sum / (double) std::max (1, to - from));
}

double channelLevelStepDb (const juce::AudioBuffer<float>& endSide, int end, const juce::AudioBuffer<float>& startSide, int start,
                    int ch)
{
    const double atEnd = channelRms (endSide, ch, end - kLevelWindow, end);
    const double atStart = channelRms (startSide, ch, start - kLevelWindow, start);
    return atEnd > 1.0e-9 && atStart > 1.0e-9 ? std::abs (20.0 * std::log10 (atEnd / atStart)) : 0.0;
}

double surroundingsMatch (const std::vector<float>& x, int found, int at, float period)
{
    const int n = (int) x.size();
    const int half = std::min ({ std::max (64, std::min (roundSat (2.0 * (double) period), 1024)), found, at, n - found, n - at });
    if (half < 16)
        return -1.0;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int k = -half; k < half; ++k)
    {
        const double a = x[(size_t) (found + k)], b = x[(size_t) (at + k)];
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    return ab / (std::sqrt (aa * bb) + 1.0e-12);
}

int alignCrossfadedSides (const std::vector<float>& x, int start, int end, int crossfade, int lo, int hi, float period)
{
    const int n = (int) x.size();
    const int half = std::max (1, (int) std::floor (0.5 * (double) period));
    const int length = std::min (crossfade, std::min (start, kMaxAlignedCrossfade));
    const int first = std::max ({ lo, end - half, length }), last = std::min ({ hi, end + half, n });
    if (length < 16 || last < first)
        return end;
    const int step = length > 2048 ? 2 : 1;
    const float* a = x.data() + start - length;
    double aa = 0.0;
    for (int j = 0; j < length; j += step)
        aa += (double) a[j] * a[j];
    int best = std::max (first, std::min (end, last));
    double bestCorrelation = -2.0;
    // Each end's two sums are taken in order on their own; four ends side by side, so that the
    // additions of one do not wait for those of another.
    constexpr int kSide = 4;
    double products[kSide] {}, energies[kSide] {};
    int batch = first, measured = first; // ends in [batch, measured) are in products and energies
    for (int e = first; e <= last; ++e)
    {
        if (e == measured)
        {
            const int count = std::min (kSide, last - e + 1);
            const float* b[kSide];
            for (int k = 0; k < kSide; ++k)
            {
                b[k] = x.data() + (e + std::min (k, count - 1)) - length;
                products[k] = energies[k] = 0.0;
            }
            for (int j = 0; j < length; j += step)
                for (int k = 0; k < kSide; ++k)
                {
                    products[k] += (double) a[j] * b[k][j];
                    energies[k] += (double) b[k][j] * b[k][j];
                }
            batch = e;
            measured = e + count;
        }
        const double ab = products[e - batch], bb = energies[e - batch];
        const double c = ab / (std::sqrt (aa * bb) + 1.0e-12);
        // The nearer end wins a tie.
        if (c > bestCorrelation + 1.0e-9 || (c > bestCorrelation - 1.0e-9 && std::abs (e - end) < std::abs (best - end)))
        {
            bestCorrelation = c;
            best = e;
        }
    }
    return best;
}

bool seamSlopesFlip (const juce::AudioBuffer<float>& audio, int start, int end)
{
    return seamquality::slopesOppositeAtSeam ([&audio] (int i) { return monoSampleAt (audio, i); }, audio.getNumSamples(),
                                               start, end);
}

float correlationOfStretches (const juce::AudioBuffer<float>& part, int a, int b, int length,
                              const std::vector<float>* soundMix, int offset)
{
    const int64_t n = part.getNumSamples();
    if (length > 0 && a >= 0 && b >= 0 && a + (int64_t) length <= n && b + (int64_t) length <= n)
    {
        if (soundMix != nullptr && offset >= 0 && offset + n <= (int64_t) soundMix->size())
            return correlateSegments (*soundMix, offset + a, offset + b, length, 1);
        // Both stretches are written whole below; the thread keeps the room of a short crossfade
        // between calls (a judge measures one for every loop it renders).
        thread_local std::vector<float> kept;
        std::vector<float> own;
        auto& y = length <= 65536 ? kept : own;
        y.resize ((size_t) length * 2);
        mixFramesToMono (part, a, length, y.data());
        mixFramesToMono (part, b, length, y.data() + length);
        return correlateSegments (y, 0, length, length, 1);
    }
    return correlateSegments (mixToMono (part), a, b, length, 1);
}

double finiteSquareSumAnyOrder (const float* x, int from, int to) noexcept
{
    double s[4] {};
    int i = from;
#if defined(__SSE2__)
    // The same four running sums, two by two: frame i + j adds its square to s[j], and a frame
    // that is not finite adds 0 (|v| below infinity is false for it).
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 infinity = _mm_set1_ps (std::numeric_limits<float>::infinity());
    __m128d low = _mm_setzero_pd(), high = _mm_setzero_pd();
    for (; i + 4 <= to; i += 4)
    {
        const __m128 v = _mm_loadu_ps (x + i);
        const __m128 finite = _mm_and_ps (v, _mm_cmplt_ps (_mm_and_ps (v, magnitude), infinity));
        const __m128d a = _mm_cvtps_pd (finite), b = _mm_cvtps_pd (_mm_movehl_ps (finite, finite));
        low = _mm_add_pd (low, _mm_mul_pd (a, a));
        high = _mm_add_pd (high, _mm_mul_pd (b, b));
    }
    _mm_storeu_pd (s, low);
    _mm_storeu_pd (s + 2, high);
#endif
    for (; i + 4 <= to; i += 4)
        for (int j = 0; j < 4; ++j)
        {
            const float v = x[i + j];
            s[j] += std::isfinite (v) ? (double) v * v : 0.0;
        }
    for (; i < to; ++i)
        if (std::isfinite (x[i]))
            s[0] += (double) x[i] * x[i];
    return (s[0] + s[1]) + (s[2] + s[3]);
}

double crossfadeDipDb (const juce::AudioBuffer<float>& source, const juce::AudioBuffer<float>& rendered, int loopStart,
                       int loopEnd, int crossfade, double sampleRate, int renderedFrom)
{
    const int window = std::max (16, roundSat (0.02 * sampleRate));
    const int hop = std::max (4, window / 4);
    const int loopLength = loopEnd - loopStart;
    const int first = loopEnd - crossfade;
    double worst = 0.0;
    // A window's drop: its three levels (the render, and the two sides it mixes), each the sum of
    // its own frames in order.
    const auto dropOf = [window] (double mixedSum, double laterSum, double earlierSum, double& into) {
        const double mixed = std::sqrt (mixedSum / (double) window);
        const double sides = std::min (std::sqrt (laterSum / (double) window), std::sqrt (earlierSum / (double) window));
        if (sides > 1.0e-9)
            into = std::max (into, -20.0 * std::log10 (std::max (mixed, 1.0e-12) / sides));
    };
    const bool inside = first >= 0 && first >= renderedFrom && (int64_t) first - loopLength >= 0
                        && loopEnd - renderedFrom <= rendered.getNumSamples() && loopEnd <= source.getNumSamples()
                        && window <= crossfade;
    if (inside)
    {
        // A long crossfade holds many overlapping windows, and only the deepest counts. Each
        // window's drop is first bounded from above, from its levels summed once per frame (in
        // pieces between the windows' edges); then the windows are measured exactly, deepest
        // bound first, until no bound left can reach the deepest drop measured. The result is
        // the exact one: a window skipped could not have been the deepest.
        std::vector<int> edges;
        for (int w = first; w + window <= loopEnd; w += hop)
        {
            edges.push_back (w);
            edges.push_back (w + window);
        }
        std::sort (edges.begin(), edges.end());
        edges.erase (std::unique (edges.begin(), edges.end()), edges.end());
        const size_t pieces = edges.empty() ? 0 : edges.size() - 1;
        struct Bound
        {
            double drop;
            int channel, at;
        };
        std::vector<Bound> bounds;
        std::vector<double> mixedPieces (pieces), laterPieces (pieces), earlierPieces (pieces);
        // Relative error of a sum of at most window + pieces positive terms in any order, on both
        // the bound's sums and the exact ones, with room to spare.
        constexpr double unit = 1.0 / 9007199254740992.0; // 2^-53
        const double spread = 4.0 * (double) (window + 16 + (int64_t) pieces) * unit;
        for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
        {
            const float* r = rendered.getReadPointer (ch);
            const float* x = source.getReadPointer (ch);
            for (size_t k = 0; k < pieces; ++k)
            {
                mixedPieces[k] = finiteSquareSumAnyOrder (r, edges[k] - renderedFrom, edges[k + 1] - renderedFrom);
                laterPieces[k] = finiteSquareSumAnyOrder (x, edges[k], edges[k + 1]);
                earlierPieces[k] = finiteSquareSumAnyOrder (x, edges[k] - loopLength, edges[k + 1] - loopLength);
            }
            size_t from = 0;
            for (int w = first; w + window <= loopEnd; w += hop)
            {
                while (edges[from] < w)
                    ++from;
                double mixedSum = 0.0, laterSum = 0.0, earlierSum = 0.0;
                for (size_t k = from; edges[k] < w + window; ++k)
                {
                    mixedSum += mixedPieces[k];
                    laterSum += laterPieces[k];
                    earlierSum += earlierPieces[k];
                }
                const double mixedLow = std::max (0.0, mixedSum * (1.0 - spread));
                const double sidesHigh = std::min (std::sqrt (laterSum * (1.0 + spread) / (double) window),
                                                   std::sqrt (earlierSum * (1.0 + spread) / (double) window))
                                         * (1.0 + 1.0e-12);
                if (sidesHigh < 0.9e-9)
                    continue; // no drop is measured below this level
                const double mixed = std::max (std::sqrt (mixedLow / (double) window) * (1.0 - 1.0e-12), 1.0e-12);
                // The sums' own error is covered above; what is added covers the rounding of the
                // logarithm (about 1e-13 dB at the largest drop it can measure). Not much more:
                // where the sides join without a dip (a loop of whole cycles of a steady note),
                // every window's drop is rounding noise of about 1e-8 dB, and a looser bound would
                // measure every one of them.
                bounds.push_back ({ 20.0 * std::log10 (sidesHigh / mixed) + 1.0e-9, ch, w });
            }
        }
        std::sort (bounds.begin(), bounds.end(), [] (const Bound& a, const Bound& b) { return a.drop > b.drop; });
        for (const auto& b : bounds)
        {
            if (b.drop <= worst)
                break;
            const float* r = rendered.getReadPointer (b.channel);
            const float* x = source.getReadPointer (b.channel);
            dropOf (sumOfFiniteSquares (r + (b.at - renderedFrom), window), sumOfFiniteSquares (x + b.at, window),
                    sumOfFiniteSquares (x + (b.at - loopLength), window), worst);
        }
        return worst;
    }
    for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
    {
        for (int w = first; w + window <= loopEnd; w += hop)
        {
            const double mixed = channelRms (rendered, ch, w - renderedFrom, w + window - renderedFrom);
            const int lead = w - loopLength;
            const double sides = std::min (channelRms (source, ch, w, w + window), channelRms (source, ch, lead, lead + window));
            if (sides > 1.0e-9)
                worst = std::max (worst, -20.0 * std::log10 (std::max (mixed, 1.0e-12) / sides));
        }
    }
    return worst;
}

double renderedDipDb (const juce::AudioBuffer<float>& part, int s, int e, int request, int xf, double sampleRate,
                      int rootNote, const juce::String& curve, juce::AudioBuffer<float>& room,
                      float partPeakAtMost)
{
    const int x = renderXrayCrossfadeOnly (room, part, s, e, request, sampleRate, rootNote, curve, partPeakAtMost);
    if (x == 0)
        return crossfadeDipDb (part, part, s, e, xf, sampleRate);
    if (x > 0 && xf <= x)
        return crossfadeDipDb (part, room, s, e, xf, sampleRate, e - x);
    renderCrossfadedLoopInto (room, part, s, e, request, sampleRate, rootNote, "algo1", curve, 0, 1);
    return crossfadeDipDb (part, room, s, e, xf, sampleRate);
}

double crossfadeDipLimitDb (const juce::AudioBuffer<float>& source, int loopStart, int loopEnd, double sampleRate,
                            int rootNote)
{
    constexpr double kDipLimitDb = 0.9;
    const auto period = rootNotePeriod (rootNote >= 0 ? std::optional<int> (rootNote) : std::nullopt, sampleRate);
    const auto own = cycleVariationOf (source, sampleRate, period, loopStart - kLevelWindow, loopEnd, false);
    return std::max (kDipLimitDb, (double) own.dipDb);
}

int wholePeriodsCovering (int frames, std::optional<float> period)
{
    if (! periodCounts (period))
        return frames;
    const double p = (double) *period;
    return std::max (1, roundSat (std::ceil (frames / p) * p));
}

std::vector<double> stretchLevels (const float* x, int from, int to, int length)
{
    std::vector<double> levels;
    if (length <= 0)
        return levels;
    // Each stretch's sum on its own, eight side by side.
    std::vector<const float*> starts;
    for (int64_t a = from; a + length <= to; a += length)
        starts.push_back (x + a);
    levels.resize (starts.size());
    finiteSquareSumsSideBySide (starts.data(), (int) starts.size(), length, levels.data());
    for (auto& level : levels)
        level = std::sqrt (level / (double) length);
    return levels;
}

float upperDecile (std::vector<float>& values, size_t fewest)
{
    if (values.size() < std::max<size_t> (1, fewest))
        return 0.0f;
    auto at = values.begin() + (std::ptrdiff_t) std::floor (0.9 * (double) (values.size() - 1));
    std::nth_element (values.begin(), at, values.end());
    return *at;
}

LoopStretch stretchFor (const juce::AudioBuffer<float>& audio, int loopStart, int loopEnd, int room)
{
    LoopStretch part;
    const int n = audio.getNumSamples();
    part.offset = std::max (0, loopStart - (std::max (room, kLevelWindow) + 4096));
    const int to = std::min (n, loopEnd + 64);
    const int channels = audio.getNumChannels();
    if (channels <= 0)
        return part;
    std::vector<float*> data ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        data[(size_t) ch] = const_cast<float*> (audio.getReadPointer (ch));
    part.audio = juce::AudioBuffer<float> (data.data(), channels, part.offset, std::max (0, to - part.offset));
    return part;
}
} // namespace corvanta::judging
