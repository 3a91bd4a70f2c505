#include "loop/LoopAcceptance.h"

#include "loop/FluxSearch.h"
#include "loop/HelixSearch.h"
#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/RegionMath.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"
#include "loop/SeamQuality.h"
#include "loop/SeamScoring.h"
#include "loop/SoundRegions.h"
#include "loop/SteadyPart.h"
#include "model/SampleModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

using corvanta::regionmath::roundSat;
using corvanta::regionmath::toFrameIndex;

namespace corvanta
{
namespace
{
constexpr int kLevelWindow = 1024;       // frames before the jump and before the loop start
constexpr float kLevelToleranceDb = 1.0f;
constexpr float kPointsPerDb = 10.0f;
constexpr float kSeamStepTolerance = 2.0f; // a hard seam's jump over the loop body's 99.5th-percentile step
constexpr float kScoredStepRatio = 1.2f;   // a crossfaded loop's score counts its seam step above this
// A hard seam whose frames around the jump differ from the audio they replace by no more than this
// (-66 dBFS) is not heard, whatever the note; above it, by no more than the note's own difference
// from one cycle to the next near the seam.
constexpr float kInaudibleSeamStep = 0.0005f;
constexpr int kSeamVariationReach = 8192; // frames on each side of the seam its cycle variation is read from
constexpr int kMaxMoves = 1024;            // whole-period moves of one point a hard seam's mend weighs
// Places whole periods apart a hard seam's last resort weighs every phase of a cycle at: a decaying
// note whose partials drift apart joins only where their drift happens to cancel, a few places
// in its steady part that eight places spread over it miss.
constexpr int kAnchorsAtAnyPhase = 64;
constexpr double kEquallyWholeCycles = 2.0e-4; // surroundings that match this alike are both whole cycles
constexpr int kMaxAlignedCrossfade = 4096; // frames of a crossfade's sides compared to line them up
constexpr int kMaxBlendMoves = 16;         // whole-period moves of a Helix loop's end its blend's level weighs
// Crossfaded loops differ by less than half a dB of level as played: no change a listener hears,
// so a step that moves the loop onto whole periods (say) is not refused for it.
constexpr float kPlayedTolerance = 5.0f;
constexpr double kAttackSkipSeconds = 0.1;

double channelRms (const juce::AudioBuffer<float>& b, int ch, int from, int to)
{
    from = std::max (0, from);
    to = std::min (b.getNumSamples(), to);
    const double sum = to > from ? sumOfFiniteSquares (b.getReadPointer (ch) + from, to - from) : 0.0;
    return std::sqrt (sum / (double) std::max (1, to - from));
}

/** The level step (dB) between the 1024 frames before `end` in endSide and those before `start` in
    startSide on one channel; 0 where either side is silent. */
double channelLevelStepDb (const juce::AudioBuffer<float>& endSide, int end, const juce::AudioBuffer<float>& startSide, int start,
                    int ch)
{
    const double atEnd = channelRms (endSide, ch, end - kLevelWindow, end);
    const double atStart = channelRms (startSide, ch, start - kLevelWindow, start);
    return atEnd > 1.0e-9 && atStart > 1.0e-9 ? std::abs (20.0 * std::log10 (atEnd / atStart)) : 0.0;
}

/** Frame i of a channel given by pointer, or by a function of the frame. */
inline float frameOf (const float* x, int i) noexcept { return x[i]; }
template <typename Frames>
float frameOf (const Frames& x, int i) noexcept { return x (i); }

/** Largest |x[i + 1] - x[i]| for from <= i, i + 1 < to; a step that is not a number never counts.
    `x` is a pointer, or a function of the frame (a render read in pieces). */
template <typename Frames>
float largestStep (const Frames& x, int from, int to)
{
    float worst = 0.0f;
    for (int i = from; i + 1 < to; ++i)
        worst = std::max (worst, std::abs (frameOf (x, i + 1) - frameOf (x, i)));
    return worst;
}

/** The steps a hard seam plays beside its jump: the 64 frames before the loop end and the 64
    after the start (the jump itself not counted). */
template <typename Frames>
float largestStepBesideJump (const Frames& x, int start, int end)
{
    return std::max (largestStep (x, std::max (start, end - 64), end), largestStep (x, start, std::min (end, start + 64)));
}

/** How well the surroundings of frame `at` match those of frame `found` (normalised correlation
    over two periods to each side, 64 to 1024 frames, as alignToFoundPhase compares them); -1
    where they do not lie in x. */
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

/** The end within half a period of `end` (in [lo, hi]) at which the `crossfade` frames before it
    best match, in shape, the `crossfade` frames before `start`: the two stretches a crossfade
    mixes, in phase. `end` itself when nothing can be measured. */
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

/** Whether the seam measure reads the slopes at the loop's two ends as opposite (and caps the
    seam's quality): a placement weighing frames of alike seams never picks such a frame when
    another does as well. */
bool seamSlopesFlip (const juce::AudioBuffer<float>& audio, int start, int end)
{
    return seamquality::slopesOppositeAtSeam ([&audio] (int i) { return monoSampleAt (audio, i); }, audio.getNumSamples(),
                                               start, end);
}

/** The loop body's 99.5th-percentile step (at least 1e-9); a step that is not a finite number
    does not count. */
template <typename Frames>
float bodyStep (const Frames& x, int start, int end, std::vector<float>& steps)
{
    steps.clear();
    for (int i = start; i + 1 < end; ++i)
        if (const float step = std::abs (frameOf (x, i + 1) - frameOf (x, i)); std::isfinite (step))
            steps.push_back (step);
    if (steps.empty())
        return 1.0e-9f;
    auto at = steps.begin() + (std::ptrdiff_t) std::floor (0.995 * (double) (steps.size() - 1));
    std::nth_element (steps.begin(), at, steps.end());
    return std::max (1.0e-9f, *at);
}

/** The loop body's 99.5th-percentile step is at least `step` (at least 1e-9) exactly when enough
    of the body's steps reach it. They are counted until there are enough, which on a loop that
    joins comes after a few periods, so no sort of the whole loop. A step that is not a finite
    number is not counted: that can only make the answer false where bodyStep would say true. */
template <typename Frames>
bool bodyStepReaches (const Frames& x, int start, int end, float step)
{
    if (! (step > 1.0e-9f) || end <= start + 1)
        return false;
    const int64_t steps = (int64_t) end - start - 1;
    const int64_t need = steps - (int64_t) std::floor (0.995 * (double) (steps - 1));
    int64_t found = 0;
    for (int i = start; i + 1 < end && found < need; ++i)
        if (const float d = std::abs (frameOf (x, i + 1) - frameOf (x, i)); d >= step && std::isfinite (d))
            ++found;
    return found >= need;
}

/** correlateSegments of the channel mean of `part` over [a, a + length) and [b, b + length): only
    those two stretches are mixed when both lie inside. `soundMix`, when given, is mixToMono of
    the sound `part` is a stretch of, and `offset` the sound's frame where `part` begins: the two
    stretches are then read from it rather than mixed again (the same values, so the same
    correlation). */
float correlationOfStretches (const juce::AudioBuffer<float>& part, int a, int b, int length,
                              const std::vector<float>* soundMix = nullptr, int offset = 0)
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

/** Sum of the finite squares of [from, to) in any order: within a relative error of
    (to - from) * 2^-53 of the exact sum (all its terms are positive). */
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

/** Deepest drop (dB) of the 20 ms level of the rendered crossfade below both of its sides.
    `rendered` holds the render from frame `renderedFrom` on (at most the crossfade's first frame). */
double crossfadeDipDb (const juce::AudioBuffer<float>& source, const juce::AudioBuffer<float>& rendered, int loopStart,
                       int loopEnd, int crossfade, double sampleRate, int renderedFrom = 0)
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

/** crossfadeDipDb of the X-ray render of [s, e) of `part` with the crossfade `request` and the
    curve, measured over xf frames: only the frames the render changes are rendered into `room`
    where that is all the measure reads. */
double renderedDipDb (const juce::AudioBuffer<float>& part, int s, int e, int request, int xf, double sampleRate,
                      int rootNote, const juce::String& curve, juce::AudioBuffer<float>& room,
                      float partPeakAtMost = std::numeric_limits<float>::infinity())
{
    const int x = renderXrayCrossfadeOnly (room, part, s, e, request, sampleRate, rootNote, curve, partPeakAtMost);
    if (x == 0)
        return crossfadeDipDb (part, part, s, e, xf, sampleRate);
    if (x > 0 && xf <= x)
        return crossfadeDipDb (part, room, s, e, xf, sampleRate, e - x);
    renderCrossfadedLoopInto (room, part, s, e, request, sampleRate, rootNote, "algo1", curve, 0, 1);
    return crossfadeDipDb (part, room, s, e, xf, sampleRate);
}

/** The deepest crossfade dip a render may keep: 0.9 dB, or what the note dips by itself from one
    stretch of cycles to the next around the loop, when that is more (a real recording dips that
    much without any crossfade, and a shorter crossfade would not mend it). */
double crossfadeDipLimitDb (const juce::AudioBuffer<float>& source, int loopStart, int loopEnd, double sampleRate,
                            int rootNote)
{
    constexpr double kDipLimitDb = 0.9;
    const auto period = rootNotePeriod (rootNote >= 0 ? std::optional<int> (rootNote) : std::nullopt, sampleRate);
    const auto own = cycleVariationOf (source, sampleRate, period, loopStart - kLevelWindow, loopEnd, false);
    return std::max (kDipLimitDb, (double) own.dipDb);
}

/** The stretch of a sound a loop's render reads and its level measures look at: from well before
    the crossfade's lead-in (which must hold the request, as its length depends on the room before
    the start) to just after the end. Rendering this instead of the whole sound gives the same
    crossfade at the same offsets. The stretch refers to the sound's own samples: everything that
    takes it only reads it, and it lives no longer than the call that made it. */
struct LoopStretch
{
    juce::AudioBuffer<float> audio;
    int offset = 0;
};

/** Whole periods covering at least `frames` (`frames` itself without a period that counts). */
int wholePeriodsCovering (int frames, std::optional<float> period)
{
    if (! periodCounts (period))
        return frames;
    const double p = (double) *period;
    return std::max (1, roundSat (std::ceil (frames / p) * p));
}

/** RMS of the consecutive stretches of `length` frames from `from` that end by `to`. */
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

/** The 90th percentile of the values (reordered); 0 when there are fewer than `fewest`. */
float upperDecile (std::vector<float>& values, size_t fewest)
{
    if (values.size() < std::max<size_t> (1, fewest))
        return 0.0f;
    auto at = values.begin() + (std::ptrdiff_t) std::floor (0.9 * (double) (values.size() - 1));
    std::nth_element (values.begin(), at, values.end());
    return *at;
}

// The cycle-to-cycle difference is a statistic of the stretch: this many frames of it, evenly
// spread, describe it as well as every frame of a long loop.
constexpr int kVariationFrames = 65536;

// The seam measure's points for a jump of the waveform: 45 points over a jump of 0.16.
constexpr float kPointsPerJump = 45.0f / 0.16f;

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
} // namespace

float CycleVariation::hardSeamLevelToleranceDb() const noexcept
{
    return std::max (kLevelToleranceDb, levelDb);
}

CycleVariation cycleVariationOf (const float* x, int n, double sampleRate, std::optional<float> period, int from, int to,
                                 bool withSampleSpread)
{
    CycleVariation v;
    from = std::max (0, from);
    to = std::min (n, to);
    if (x == nullptr || to - from < 8)
        return v;
    if (! periodCounts (period) || ! (*period < (float) (to - from)))
        period.reset();

    std::vector<float> values;
    const int levelLength = wholePeriodsCovering (kLevelWindow, period);
    const auto levels = stretchLevels (x, from, to, levelLength);
    for (size_t k = 1; k < levels.size(); ++k)
        if (levels[k] > 1.0e-9 && levels[k - 1] > 1.0e-9)
            values.push_back ((float) std::abs (20.0 * std::log10 (levels[k] / levels[k - 1])));
    v.levelDb = upperDecile (values, 3);

    if (searchableRate (sampleRate))
    {
        // A low note's whole periods make both stretches one length (a period or two covers
        // 1024 frames and 20 ms alike): their levels are then the ones just taken.
        const int shortLength = wholePeriodsCovering (std::max (16, roundSat (0.02 * sampleRate)), period);
        std::vector<double> ownShortLevels;
        if (shortLength != levelLength)
            ownShortLevels = stretchLevels (x, from, to, shortLength);
        const auto& shortLevels = shortLength != levelLength ? ownShortLevels : levels;
        values.clear();
        for (size_t k = 1; k + 1 < shortLevels.size(); ++k)
        {
            const double sides = std::min (shortLevels[k - 1], shortLevels[k + 1]);
            if (sides > 1.0e-9)
                values.push_back ((float) std::max (0.0, -20.0 * std::log10 (std::max (shortLevels[k], 1.0e-12) / sides)));
        }
        v.dipDb = upperDecile (values, 3);
    }

    if (period.has_value() && withSampleSpread)
    {
        const double p = (double) *period;
        const int last = (int) std::floor ((double) to - 2.0 - p); // x[i + P] interpolates x[j], x[j + 1] below `to`
        const int stride = std::max (1, (last - from + 1) / kVariationFrames);
        values.clear();
        // Room for every frame taken at once: growing it a doubling at a time copies it and
        // touches fresh memory at each step.
        if (last >= from)
            values.reserve ((size_t) ((last - from) / stride + 1));
        for (int i = from; i <= last; i += stride)
        {
            const double at = i + p;
            const int j = (int) std::floor (at);
            const double f = at - j;
            const double next = x[j] * (1.0 - f) + x[j + 1] * f;
            const double d = std::abs (next - (double) x[i]);
            if (std::isfinite (d))
                values.push_back ((float) d);
        }
        v.sampleSpread = upperDecile (values, 16);
    }
    return v;
}

CycleVariation cycleVariationOf (const juce::AudioBuffer<float>& audio, double sampleRate, std::optional<float> period,
                                 int from, int to, bool withSampleSpread)
{
    CycleVariation most;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto v = cycleVariationOf (audio.getReadPointer (ch), audio.getNumSamples(), sampleRate, period, from, to,
                                         withSampleSpread);
        most.levelDb = std::max (most.levelDb, v.levelDb);
        most.dipDb = std::max (most.dipDb, v.dipDb);
        most.sampleSpread = std::max (most.sampleSpread, v.sampleSpread);
    }
    return most;
}

namespace
{
/** A variation measured on the sound a road holds (searchmemo::heldSoundNumber names the holding,
    whose frames never change), with what else it depends on. The judges of one road (the
    import's, its re-search's, the batch's) weigh the same candidate against the same loop, so
    they ask about the same stretch: it is measured once. */
struct HeldVariation
{
    uint64_t held = 0; ///< 0: nothing kept
    double rate = 0.0;
    bool periodic = false;
    float period = 0.0f;
    int from = 0, to = 0;
    bool withSampleSpread = false;
    CycleVariation variation;
};

std::array<HeldVariation, 4>& heldVariations() noexcept
{
    thread_local std::array<HeldVariation, 4> kept;
    return kept;
}
} // namespace

CycleVariation LoopJudge::variationAround (LoopSpan a, LoopSpan b, bool withSampleSpread) const
{
    const LoopSpan stretch { std::min (a.start, b.start) - kLevelWindow, std::max (a.end, b.end) };
    if (lastVariation.has_value() && lastVariation->stretch.start == stretch.start && lastVariation->stretch.end == stretch.end
        && (lastVariation->withSampleSpread || ! withSampleSpread))
        return lastVariation->variation;
    const uint64_t held = searchmemo::heldSoundNumber (audio);
    const float periodValue = foundPeriod.value_or (0.0f);
    auto& kept = heldVariations();
    if (held != 0)
        for (const auto& k : kept)
            if (k.held == held && k.rate == sampleRate && k.periodic == foundPeriod.has_value()
                && std::memcmp (&k.period, &periodValue, sizeof periodValue) == 0 && k.from == stretch.start
                && k.to == stretch.end && (k.withSampleSpread || ! withSampleSpread))
            {
                lastVariation = MeasuredVariation { stretch, k.variation, k.withSampleSpread };
                return k.variation;
            }
    const auto v = cycleVariationOf (audio, sampleRate, foundPeriod, stretch.start, stretch.end, withSampleSpread);
    lastVariation = MeasuredVariation { stretch, v, withSampleSpread };
    if (held != 0)
    {
        thread_local size_t next = 0;
        kept[next] = { held, sampleRate, foundPeriod.has_value(), periodValue, stretch.start, stretch.end, withSampleSpread, v };
        next = (next + 1) % kept.size();
    }
    return v;
}

LoopJudge::LoopJudge (const juce::AudioBuffer<float>& a, double rate, int root, bool hard, int end)
    : audio (a), sampleRate (rate), rootNote (root), hardSeam (hard), sustainEnd (end)
{
    foundPeriod = rootNotePeriod (root >= 0 ? std::optional<int> (root) : std::nullopt, rate);
    if (! periodCounts (foundPeriod) && searchableRate (rate) && a.getNumSamples() > 0)
    {
        const auto region = findLoopRegion (a, rate, -1);
        foundPeriod = estimatePitchPeriod (mixToMono (a), region.first, region.second, rate);
    }
    // A period longer than the sound (an absurd rate) cannot move anything by whole periods.
    if (! periodCounts (foundPeriod) || ! searchableRate (rate) || ! (*foundPeriod < (float) a.getNumSamples()))
        foundPeriod.reset();
}

const std::vector<float>& LoopJudge::mix() const
{
    if (const auto* known = mixAtHand())
        return *known;
    mono = mixToMono (audio);
    mixed = true;
    return mono;
}

const std::vector<float>* LoopJudge::mixAtHand() const
{
    if (mixed)
        return &mono;
    // A road judges the sound its searches mixed: that mix is of the very same frames, so a long
    // note is not mixed again.
    if (searchedMix == nullptr)
        searchedMix = searchmemo::heldMixOf (audio);
    return searchedMix.get();
}

float LoopJudge::soundPeak() const
{
    if (! peakOfSound.has_value())
        peakOfSound = peakMagnitude (audio, audio.getNumSamples());
    return *peakOfSound;
}

int LoopJudge::keepPhase (int found, int placed, int lo, int hi) const
{
    if (found == placed || ! foundPeriod.has_value())
        return placed;
    return alignToFoundPhase (mix(), found, placed, lo, hi, foundPeriod);
}

LoopJudge::LoopJudge (const SampleModel& sample)
    : LoopJudge (sample.audio.get(), sample.sampleRate, sample.rootNote, sample.fluxMode, sustainEndOf (sample))
{
    playback = LoopPlayback::of (sample);
}

namespace
{
struct ScopedRenderRoom
{
    int scopes = 0;
    juce::AudioBuffer<float> room;
};

ScopedRenderRoom& scopedRenderRoom() noexcept
{
    thread_local ScopedRenderRoom kept;
    return kept;
}

/** Where a render goes: the room a road keeps on this thread, else the caller's own. */
juce::AudioBuffer<float>& roomForRenders (juce::AudioBuffer<float>& own) noexcept
{
    auto& kept = scopedRenderRoom();
    return kept.scopes > 0 ? kept.room : own;
}
} // namespace

JudgeRenderScope::JudgeRenderScope() noexcept
{
    ++scopedRenderRoom().scopes;
}

JudgeRenderScope::~JudgeRenderScope()
{
    auto& kept = scopedRenderRoom();
    if (--kept.scopes == 0)
        kept.room = juce::AudioBuffer<float>();
}

LoopPlayback LoopPlayback::xray (int crossfade, const juce::String& curve)
{
    LoopPlayback p;
    p.kind = Kind::xray;
    p.crossfade = std::max (0, crossfade);
    p.curve = curve;
    return p;
}

LoopPlayback LoopPlayback::helix (int assistPercent, int blendPreset)
{
    LoopPlayback p;
    p.kind = Kind::helix;
    p.helixAssistPercent = assistPercent;
    p.helixBlendPreset = blendPreset;
    return p;
}

LoopPlayback LoopPlayback::of (const SampleModel& sample)
{
    if (sample.fluxMode)
        return {};
    if (sample.helixMode || sample.helixManualPending)
        return helix (sample.helixAssistPercent, sample.helixBlendPreset);
    if (sample.crossfadeSamples > 0)
        return xray (sample.crossfadeSamples, sample.crossfadeCurve);
    return {};
}

LoopJudge::Played LoopJudge::played (LoopSpan loop) const
{
    for (const auto& [span, known] : renderedLoops)
        if (span.start == loop.start && span.end == loop.end)
            return known;
    const auto m = render (loop);
    if (renderedLoops.size() >= 8)
        renderedLoops.erase (renderedLoops.begin());
    renderedLoops.emplace_back (loop, m);
    return m;
}

int LoopJudge::playedCrossfade (LoopSpan loop) const
{
    const int n = audio.getNumSamples();
    if (playback.kind == LoopPlayback::Kind::seam || loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return 0;
    const bool helix = playback.kind == LoopPlayback::Kind::helix;
    return LoopEngine::effectiveCrossfadeLength (loop.start, loop.end, playback.crossfade, n, sampleRate, rootNote,
                                                 helix ? "helix" : "algo1", playback.helixAssistPercent);
}

LoopJudge::Played LoopJudge::render (LoopSpan loop) const
{
    Played m;
    const int n = audio.getNumSamples();
    if (playback.kind == LoopPlayback::Kind::seam || loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return m;
    const bool helix = playback.kind == LoopPlayback::Kind::helix;
    const char* tag = helix ? "helix" : "algo1";
    const int xf = playedCrossfade (loop);
    // Only the stretch the render reads and the measures look at is rendered: the lead-in before
    // the start must hold the crossfade (its length depends on the room before the start), the
    // request and the level window.
    const auto stretch = stretchFor (audio, loop.start, loop.end, std::max (xf, playback.crossfade));
    const auto& part = stretch.audio;
    const int s = loop.start - stretch.offset, e = loop.end - stretch.offset;

    juce::String curve = playback.curve;
    if (! helix && curve.isEmpty() && xf > 0)
        curve = correlationOfStretches (part, e - xf, s - xf, xf, mixAtHand(), stretch.offset) >= 0.5f ? "linear" : "equal";
    // Rendered into the room its road keeps (or the judge's own): it renders several loops of one
    // sound.
    auto& rendered = roomForRenders (renderRoom);
    if (! helix)
    {
        // An X-ray render changes the sound only in its crossfade, before the jump; the measures
        // read the rest of it from the sound itself, so only the crossfade is rendered (unless the
        // render's peak limit scales it all, or the measured crossfade reaches before it).
        const int x = renderXrayCrossfadeOnly (rendered, part, s, e, playback.crossfade, sampleRate, rootNote,
                                               curve.isEmpty() ? juce::String ("equal") : curve, soundPeak());
        if (x == 0 || (x > 0 && xf <= x))
            return measureCrossfadeOnly (part, s, e, xf, rendered, x);
    }
    renderCrossfadedLoopInto (rendered, part, s, e, playback.crossfade, sampleRate, rootNote, tag,
                              curve.isEmpty() ? juce::String ("equal") : curve, playback.helixAssistPercent,
                              playback.helixBlendPreset);
    m.crossfade = xf;
    if (xf > 0)
        m.dipDb = (float) crossfadeDipDb (part, rendered, s, e, xf, sampleRate);
    std::vector<float> steps;
    for (int ch = 0; ch < rendered.getNumChannels(); ++ch)
    {
        m.levelStepDb = std::max (m.levelStepDb, (float) channelLevelStepDb (rendered, e, part, s, ch));
        if (e <= s + 1)
            continue;
        const float* r = rendered.getReadPointer (ch);
        const float worst = std::max (largestStepBesideJump (r, s, e), std::abs (r[s] - r[e - 1]));
        // The score counts only a ratio above kScoredStepRatio: below it, that bound is all a
        // decision needs, and it takes no sort of the loop's steps.
        const bool withinScored = bodyStepReaches (r, s, e, worst / kScoredStepRatio);
        m.seamStepRatio = std::max (m.seamStepRatio, withinScored ? kScoredStepRatio
                                                                  : worst / bodyStep (r, s, e, steps));
    }
    return m;
}

LoopJudge::Played LoopJudge::measureCrossfadeOnly (const juce::AudioBuffer<float>& part, int s, int e, int xf,
                                                   const juce::AudioBuffer<float>& crossfade, int x) const
{
    // The render is the sound but for [e - x, e), which `crossfade` holds: every measure below
    // reads the frames render() reads, in the same order, from where they are.
    Played m;
    const int tailFrom = e - x;
    m.crossfade = xf;
    if (xf > 0)
        m.dipDb = (float) (x > 0 ? crossfadeDipDb (part, crossfade, s, e, xf, sampleRate, tailFrom)
                                 : crossfadeDipDb (part, part, s, e, xf, sampleRate));
    std::vector<float> steps;
    for (int ch = 0; ch < part.getNumChannels(); ++ch)
    {
        const float* p = part.getReadPointer (ch);
        const float* c = x > 0 ? crossfade.getReadPointer (ch) : nullptr;
        const auto r = [p, c, tailFrom, e] (int i) { return c != nullptr && i >= tailFrom && i < e ? c[i - tailFrom] : p[i]; };

        // channelLevelStepDb of the render's 1024 frames before the jump, its sum taken in order
        // across the two pieces.
        const int from = std::max (0, e - kLevelWindow), to = std::min (part.getNumSamples(), e);
        double sum = 0.0;
        if (to > from)
        {
            const int split = c != nullptr ? std::min (to, std::max (from, tailFrom)) : to;
            if (split > from)
                sum = sumOfFiniteSquares (p + from, split - from);
            for (int i = split; i < to; ++i)
                if (const float v = c[i - tailFrom]; std::isfinite (v))
                    sum += (double) v * v;
        }
        const double atEnd = std::sqrt (sum / (double) std::max (1, to - from));
        const double atStart = channelRms (part, ch, s - kLevelWindow, s);
        m.levelStepDb = std::max (m.levelStepDb, (float) (atEnd > 1.0e-9 && atStart > 1.0e-9
                                                              ? std::abs (20.0 * std::log10 (atEnd / atStart))
                                                              : 0.0));
        if (e <= s + 1)
            continue;
        const float worst = std::max (largestStepBesideJump (r, s, e), std::abs (r (s) - r (e - 1)));
        const bool withinScored = bodyStepReaches (r, s, e, worst / kScoredStepRatio);
        m.seamStepRatio = std::max (m.seamStepRatio, withinScored ? kScoredStepRatio : worst / bodyStep (r, s, e, steps));
    }
    return m;
}

LoopJudge::Played LoopJudge::playedHardSeam (LoopSpan loop) const
{
    Played m;
    const int n = audio.getNumSamples();
    if (loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return m;
    std::vector<float> steps;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        m.levelStepDb = std::max (m.levelStepDb, (float) channelLevelStepDb (audio, loop.end, audio, loop.start, ch));
        const float* x = audio.getReadPointer (ch);
        const float worst = std::max (std::abs (x[loop.start] - x[loop.end - 1]), largestStepBesideJump (x, loop.start, loop.end));
        m.seamStepRatio = std::max (m.seamStepRatio, worst / bodyStep (x, loop.start, loop.end, steps));
    }
    return m;
}

float hardSeamMismatch (const float* x, int n, int start, int end) noexcept
{
    // A hard seam plays x[end - 2], x[end - 1], x[start], x[start + 1]: the two frames before the
    // jump stand where the start's own past stood, the two after it where the end's future would.
    float worst = 0.0f;
    for (int j = -2; j < 2; ++j)
    {
        const int a = end + j, b = start + j;
        if (a >= 0 && a < n && b >= 0 && b < n)
        {
            const float d = std::abs (x[a] - x[b]);
            if (std::isnan (d))
                return d; // a jump from or to a sample that is not a number is no join
            worst = std::max (worst, d);
        }
    }
    return worst;
}

namespace
{
/** What the note differs by from one cycle to the next over the frames a seam's end closes. */
float seamVariationBefore (const float* x, int n, int end, std::optional<float> period)
{
    return cycleVariationOf (x, n, 0.0, period, end - kSeamVariationReach, end).sampleSpread;
}

/** What the note differs by from one cycle to the next over the frames a seam's start opens. */
float seamVariationAfter (const float* x, int n, int start, std::optional<float> period)
{
    return cycleVariationOf (x, n, 0.0, period, start, start + kSeamVariationReach).sampleSpread;
}
} // namespace

float seamMismatchTolerance (const float* x, int n, LoopSpan loop, std::optional<float> period)
{
    // A road judges the seam of the loop it placed again after the import: the room taken then
    // on the same held sound is the same.
    if (const auto known = searchmemo::knownSeamRoom (x, n, loop.start, loop.end, period))
        return *known;
    // What the note plays just before the end and just after the start, where the ear compares.
    const float room = std::max ({ kInaudibleSeamStep, seamVariationBefore (x, n, loop.end, period),
                                   seamVariationAfter (x, n, loop.start, period) });
    searchmemo::rememberSeamRoom (x, n, loop.start, loop.end, period, room);
    return room;
}

namespace
{
/** The frames around a hard seam's jump differ from the audio they replace by no more than the
    note's own cycles do near it. The note's variation is measured only for a difference that
    could be heard at all. */
bool seamMatchesCycles (const float* x, int n, LoopSpan loop, std::optional<float> period)
{
    const float mismatch = hardSeamMismatch (x, n, loop.start, loop.end);
    return mismatch <= kInaudibleSeamStep || mismatch <= seamMismatchTolerance (x, n, loop, period);
}

/** hardSeamJoinsCleanly; without `withMismatch` only its level and its steps beside the jump. */
bool hardSeamJoins (const juce::AudioBuffer<float>& audio, LoopSpan loop, std::optional<float> period, bool withMismatch)
{
    const int n = audio.getNumSamples();
    if (loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return false;
    // The note's own level variation is measured only for a step above the fixed 1 dB, which a
    // steady note's loop never reaches.
    std::optional<float> levelTolerance;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        if (const double step = channelLevelStepDb (audio, loop.end, audio, loop.start, ch); step > kLevelToleranceDb)
        {
            if (! levelTolerance.has_value())
                levelTolerance = cycleVariationOf (audio, 0.0, period, loop.start - kLevelWindow, loop.end, false)
                                     .hardSeamLevelToleranceDb();
            if (step > *levelTolerance)
                return false;
        }
        const float* x = audio.getReadPointer (ch);
        if (withMismatch && ! seamMatchesCycles (x, n, loop, period))
            return false;
        // The jump is at most twice the body's 99.5th-percentile step.
        const float worst = std::max (std::abs (x[loop.start] - x[loop.end - 1]), largestStepBesideJump (x, loop.start, loop.end));
        const float half = worst / kSeamStepTolerance;
        if (half <= 1.0e-9f)
            continue;
        if (! bodyStepReaches (x, loop.start, loop.end, half))
            return false;
    }
    return true;
}
} // namespace

bool hardSeamJoinsCleanly (const juce::AudioBuffer<float>& audio, LoopSpan loop, std::optional<float> period)
{
    return hardSeamJoins (audio, loop, period, true);
}

bool LoopJudge::joinsCleanly (LoopSpan loop) const
{
    return hardSeamJoinsCleanly (audio, loop, foundPeriod);
}

int LoopJudge::joinRank (LoopSpan loop) const
{
    for (const auto& [span, known] : rankedLoops)
        if (span.start == loop.start && span.end == loop.end)
            return known;
    int rank = 0;
    if (hardSeamJoins (audio, loop, foundPeriod, false))
    {
        rank = 2;
        for (int ch = 0; ch < audio.getNumChannels() && rank == 2; ++ch)
            if (! seamMatchesCycles (audio.getReadPointer (ch), audio.getNumSamples(), loop, foundPeriod))
                rank = 1;
    }
    if (rankedLoops.size() >= 8)
        rankedLoops.erase (rankedLoops.begin());
    rankedLoops.emplace_back (loop, rank);
    return rank;
}

float hardSeamPlayedExcess (const float* x, int n, LoopSpan loop, std::optional<float> period)
{
    if (x == nullptr || loop.start < 0 || loop.end > n || loop.end <= loop.start + 2)
        return std::numeric_limits<float>::max();
    std::vector<float> steps;
    const float worst = std::max (std::abs (x[loop.start] - x[loop.end - 1]), largestStepBesideJump (x, loop.start, loop.end));
    const float stepExcess = worst / bodyStep (x, loop.start, loop.end, steps) / kSeamStepTolerance;
    auto levelBefore = [x] (int at) {
        const int from = std::max (0, at - kLevelWindow);
        return std::sqrt (sumOfFiniteSquares (x + from, at - from) / (double) std::max (1, at - from));
    };
    const double atEnd = levelBefore (loop.end), atStart = levelBefore (loop.start);
    float levelExcess = 0.0f;
    if (atEnd > 1.0e-9 && atStart > 1.0e-9)
    {
        const float step = (float) std::abs (20.0 * std::log10 (atEnd / atStart));
        const float tolerance = step > kLevelToleranceDb
                                    ? cycleVariationOf (x, n, 0.0, period, loop.start - kLevelWindow, loop.end, false)
                                          .hardSeamLevelToleranceDb()
                                    : kLevelToleranceDb;
        levelExcess = step / tolerance;
    }
    const float mismatch = hardSeamMismatch (x, n, loop.start, loop.end);
    const float mismatchExcess = mismatch <= kInaudibleSeamStep ? mismatch / kInaudibleSeamStep
                                                                : mismatch / seamMismatchTolerance (x, n, loop, period);
    // A jump from or to a sample that is not a number is not a join.
    if (std::isnan (stepExcess) || std::isnan (levelExcess) || std::isnan (mismatchExcess))
        return std::numeric_limits<float>::max();
    return std::max ({ stepExcess, levelExcess, mismatchExcess });
}

std::vector<int> LoopJudge::wholePeriodMoves (int found, int lo, int hi, int maxPoints) const
{
    std::vector<int> points;
    if (! foundPeriod.has_value() || hi < lo)
        return points;
    const double p = (double) *foundPeriod;
    const auto& x = mix();
    const int first = (int) std::ceil ((lo - found) / p - 0.5), last = (int) std::floor ((hi - found) / p + 0.5);
    // A long note of a high pitch holds tens of thousands of periods: every stride-th one (the
    // found point among them) still covers the whole stretch.
    const int stride = std::max (1, (int) std::ceil ((double) (last - first + 1) / std::max (1, maxPoints)));
    for (int k = first; k <= last; ++k)
    {
        if (k % stride != 0)
            continue;
        const int placed = found + roundSat (k * p);
        const int point = k == 0 ? found : alignToFoundPhase (x, found, placed, lo, hi, foundPeriod);
        if (point >= lo && point <= hi && (points.empty() || point > points.back()))
            points.push_back (point);
    }
    return points;
}

float LoopJudge::levelStepDb (LoopSpan loop) const
{
    const float atEnd = monoRms (audio, loop.end - kLevelWindow, loop.end);
    const float atStart = monoRms (audio, loop.start - kLevelWindow, loop.start);
    if (atEnd <= 1.0e-9f || atStart <= 1.0e-9f)
        return 0.0f;
    return std::abs (20.0f * std::log10 (atEnd / atStart));
}

float LoopJudge::score (LoopSpan loop) const
{
    return scoreAround (loop, loop);
}

float LoopJudge::scoreAround (LoopSpan loop, LoopSpan other) const
{
    // The note's variation is measured only when a fixed tolerance is passed.
    if (playback.kind != LoopPlayback::Kind::seam)
        if (const auto m = played (loop); m.crossfade > 0)
            return playedScore (m, m.levelStepDb > 0.5f || m.dipDb > 0.3f ? variationAround (loop, other, false) : CycleVariation {});
    const float q = measureSeamQuality (audio, loop.start, loop.end, sampleRate, rootNote, 0, hardSeam);
    const float step = levelStepDb (loop);
    const float tolerance = step > kLevelToleranceDb ? variationAround (loop, other, false).hardSeamLevelToleranceDb() : kLevelToleranceDb;
    return q - kPointsPerDb * std::max (0.0f, step - tolerance);
}

bool LoopJudge::acceptable (LoopSpan candidate, LoopSpan current) const
{
    if (candidate.end <= candidate.start + 2 || ! endsInSustain (candidate))
        return false;
    if (! endsInSustain (current) || current.end <= current.start + 2)
        return true;
    if (playback.kind != LoopPlayback::Kind::seam)
    {
        // A loop played against itself scores the same on both sides: no need to render it.
        if (candidate.start == current.start && candidate.end == current.end && playedCrossfade (candidate) > 0)
            return true;
        // The current loop is rendered only when the decision needs it: a render's crossfade is
        // the one playedCrossfade gives, and no loop scores above 100 as played, so a candidate
        // whose score without the note's variation (which only ever adds tolerance) is within the
        // tolerance of 100 is not worse, whatever the current loop's render would show.
        const auto a = played (candidate);
        if (a.crossfade > 0 && playedCrossfade (current) > 0)
        {
            if (playedScore (a, CycleVariation {}) >= 100.0f - kPlayedTolerance)
                return true;
            return scoreAround (candidate, current) >= scoreAround (current, candidate) - kPlayedTolerance;
        }
    }
    constexpr float slack = 1.0e-3f;
    if (hardSeam)
    {
        // As played first: a seam that joins is better than one that ticks, whatever the measure,
        // and one that also differs from its continuation by no more than the note's own cycles
        // do is better than one that does not.
        const int candidateJoins = joinRank (candidate), currentJoins = joinRank (current);
        if (candidateJoins != currentJoins)
            return candidateJoins > currentJoins;
    }
    const float margin = scoreAround (candidate, current) - (scoreAround (current, candidate) - slack);
    if (margin >= 0.0f || ! hardSeam)
        return margin >= 0.0f;
    // Between two alike, a jump that differs by less than one cycle of the note differs from the
    // next is no worse: on a real recording the measure moves that much from frame to frame. The
    // note's variation is measured only for a candidate the measure alone would refuse.
    return margin + kPointsPerJump * variationAround (candidate, current).sampleSpread >= 0.0f;
}

float LoopJudge::playedScore (const Played& m, const CycleVariation& variation)
{
    const float levelTolerance = std::max (0.5f, variation.levelDb);
    const float dipTolerance = std::max (0.3f, variation.dipDb);
    return std::max (0.0f, 100.0f - kPointsPerDb * std::max (0.0f, m.levelStepDb - levelTolerance)
                               - kPointsPerDb * std::max (0.0f, m.dipDb - dipTolerance)
                               - kPointsPerDb * std::max (0.0f, m.seamStepRatio - kScoredStepRatio));
}

LoopSpan LoopJudge::fitBeforeSustainEnd (LoopSpan loop, int earliestStart) const
{
    if (loop.end <= sustainEnd || sustainEnd <= 3)
        return loop;
    const int over = loop.end - sustainEnd;
    const double p = foundPeriod.has_value() ? (double) *foundPeriod : 1.0;
    const int periods = (int) std::ceil (over / p);
    const int shift = roundSat (periods * p);
    const auto& x = mix();
    const int lo = std::max (0, std::min (earliestStart, sustainEnd - 3));

    LoopSpan moved = loop;
    if ((int64_t) loop.start - shift >= lo)
    {
        // The whole loop moves earlier by whole periods: its length, and so its seam, stays.
        moved.start = alignToFoundPhase (x, loop.start, loop.start - shift, lo, sustainEnd - 3, foundPeriod);
        moved.end = moved.start + (loop.end - loop.start);
        if (moved.end > sustainEnd)
            moved.end = alignToFoundPhase (x, loop.end, loop.end - shift, moved.start + 3, sustainEnd, foundPeriod);
    }
    else
    {
        // No room before it: the loop gets shorter by whole periods until it fits between the
        // earliest start and the sustain end, and sits as late as it can.
        const int length = loop.end - loop.start;
        const int room = std::max (3, sustainEnd - lo);
        int shorter = length;
        if (length > room)
        {
            const int cut = roundSat (std::ceil ((length - room) / p) * p);
            shorter = length - cut >= std::max (3, roundSat (2.0 * p)) ? length - cut : room;
        }
        moved.start = alignToFoundPhase (x, loop.start, std::max (lo, sustainEnd - shorter), lo,
                                         std::max (lo, sustainEnd - shorter), foundPeriod);
        moved.end = moved.start + shorter;
    }
    moved.end = std::min (moved.end, sustainEnd);
    if (moved.end <= moved.start + 2)
        moved.start = std::max (0, moved.end - 3);
    return moved;
}

namespace
{
/** The part of a loop's length an end may lie off whole cycles by: kPitchToleranceCents as played. */
double pitchToleranceRatio() noexcept
{
    static const double ratio = std::pow (2.0, kPitchToleranceCents / 1200.0) - 1.0;
    return ratio;
}
} // namespace

int pitchToleranceFrames (int loopLength) noexcept
{
    return std::max (0, (int) std::floor ((double) std::max (0, loopLength) * pitchToleranceRatio()));
}

int shortestLoopKeepingPitch() noexcept
{
    return (int) std::ceil (0.5 / pitchToleranceRatio());
}

namespace
{
/** What keepPitch's answer depends on besides the frames it mixes. A crossfade counts only by
    the frames of its sides that are lined up (alignCrossfadedSides compares at most
    kMaxAlignedCrossfade of them): the judges of a road that play one loop with crossfades of
    different lengths beyond that ask the same question. */
struct PitchQuestion
{
    int loopStart, loopEnd, alignedCrossfade, playback;
    float period;
    int lastEnd, frames;

    bool operator== (const PitchQuestion& o) const noexcept
    {
        return loopStart == o.loopStart && loopEnd == o.loopEnd && alignedCrossfade == o.alignedCrossfade && playback == o.playback
               && std::memcmp (&period, &o.period, sizeof period) == 0 && lastEnd == o.lastEnd && frames == o.frames;
    }
};

struct KeptPitch
{
    bool known = false; ///< false once forgotten: only the memory of its frames is kept
    PitchQuestion question {};
    std::vector<float> frames;
    LoopSpan answer;
};

std::array<KeptPitch, 4>& keptPitches()
{
    thread_local std::array<KeptPitch, 4> kept;
    return kept;
}

std::optional<LoopSpan> keptPitchFor (const PitchQuestion& question, const std::vector<float>& frames)
{
    for (const auto& k : keptPitches())
        if (k.known && k.question == question && k.frames.size() == frames.size()
            && std::memcmp (k.frames.data(), frames.data(), sizeof (float) * frames.size()) == 0)
            return k.answer;
    return std::nullopt;
}

/** A keepPitch answer on the sound a road holds: its holding (searchmemo::heldSoundNumber, whose
    frames never change and which no other holding shares) and the question name everything the
    answer reads, the frames beyond those a kept answer compares included. */
struct HeldPitch
{
    uint64_t held = 0;
    PitchQuestion question {};
    LoopSpan answer;
};

std::array<HeldPitch, 8>& heldPitches()
{
    thread_local std::array<HeldPitch, 8> kept;
    return kept;
}

std::optional<LoopSpan> heldPitchFor (uint64_t held, const PitchQuestion& question) noexcept
{
    for (const auto& k : heldPitches())
        if (k.held == held && k.question == question)
            return k.answer;
    return std::nullopt;
}

void keepHeldPitch (uint64_t held, const PitchQuestion& question, LoopSpan answer) noexcept
{
    if (held == 0)
        return;
    thread_local size_t next = 0;
    heldPitches()[next] = { held, question, answer };
    next = (next + 1) % heldPitches().size();
}

// A level that jumps by a fifth from one cycle to the next modulates the harmonics into the
// fundamental's band: over two cycles that turns the phase by up to two degrees (five frames of an
// A1), over four by a quarter of that.
constexpr double kPhaseWindowCycles = 4.0;
constexpr double kStrongFundamental = 0.35; // weaker: the phase is the noise's, the waveform is matched instead
constexpr int kMostMeasuredCycles = 16;       // a short loop's cycles are measured over up to this many
// A harmonic's count of the cycles is taken only within this many cycles (3.6 degrees of the
// fundamental) of the fundamental's own: further off, it is not the note's cycles it counts (a
// struck string's octave, stretched, over a long stretch; another sound in its band).
constexpr double kHarmonicAgreementCycles = 0.01;

/** What fundamentalPhaseAt weighs the window's frames by at one period: for every frame k of the
    window (from -half), the Hann window, e^(-i w k) and the octave's e^(-2i w k), and the sum of
    the window. They do not depend on where the window lies, and one placement reads the phase at
    several frames with the same period, so the rotations that make them are turned once per period. */
struct PhaseWeights
{
    struct Frame
    {
        double win, re, im, octaveRe, octaveIm;
    };
    double period = 0.0;
    int half = -1;
    std::vector<Frame> frames;
    double weight = 0.0;
};

const PhaseWeights& phaseWeightsFor (double period, int half)
{
    thread_local PhaseWeights kept;
    if (kept.half == half && std::memcmp (&kept.period, &period, sizeof period) == 0)
        return kept;
    kept.half = -1; // nothing kept should the room for the new weights not be had
    kept.frames.resize ((size_t) (2 * half + 1));
    // e^(-i w k) and the Hann window's cos (2 pi k / span), both from k = -half by rotation.
    const double span = kPhaseWindowCycles * period;
    const double w = juce::MathConstants<double>::twoPi / period, v = juce::MathConstants<double>::twoPi / span;
    const double rotRe = std::cos (w), rotIm = -std::sin (w), hannRotRe = std::cos (v), hannRotIm = std::sin (v);
    double re = std::cos (w * half), im = std::sin (w * half), hannRe = std::cos (v * half), hannIm = -std::sin (v * half);
    double weight = 0.0;
    for (int k = 0; k <= 2 * half; ++k)
    {
        const double win = 0.5 + 0.5 * hannRe;
        kept.frames[(size_t) k] = { win, re, im, re * re - im * im, re * im + im * re };
        weight += win;
        const double nextRe = re * rotRe - im * rotIm, nextHannRe = hannRe * hannRotRe - hannIm * hannRotIm;
        im = re * rotIm + im * rotRe;
        re = nextRe;
        hannIm = hannRe * hannRotIm + hannIm * hannRotRe;
        hannRe = nextHannRe;
    }
    kept.weight = weight;
    kept.period = period;
    kept.half = half;
    return kept;
}
} // namespace

// The window spans whole cycles, so no harmonic adds anything to another's component; a level
// that rises, falls or wavers from one cycle to the next across it scales the components but hardly
// turns them, where it pulls the peak of a correlation of the waveform aside by a frame or more.
std::optional<FundamentalPhase> fundamentalPhaseAt (const float* x, int lo, int hi, int at, double period)
{
    const double span = kPhaseWindowCycles * period;
    const int half = (int) std::ceil (0.5 * span) - 1;
    if (half < 8 || at - half < lo || at + half >= hi)
        return std::nullopt;
    // The octave is read only where its cycle spans at least four frames.
    const bool octave = period >= 8.0;
    const auto& weights = phaseWeightsFor (period, half);
    double sumRe = 0.0, sumIm = 0.0, octaveRe = 0.0, octaveIm = 0.0, energy = 0.0;
    const float* p = x + at - half;
    const auto* f = weights.frames.data();
    for (int k = 0; k <= 2 * half; ++k)
    {
        const double win = f[k].win, sample = p[k], weighted = win * sample;
        sumRe += win * sample * f[k].re;
        sumIm += win * sample * f[k].im;
        octaveRe += weighted * f[k].octaveRe;
        octaveIm += weighted * f[k].octaveIm;
        energy += win * sample * sample;
    }
    const double weight = weights.weight;
    if (! (energy > 0.0) || ! (weight > 0.0))
        return std::nullopt;
    const double amplitude = 2.0 * std::sqrt (sumRe * sumRe + sumIm * sumIm) / weight;
    FundamentalPhase phase { std::atan2 (sumIm, sumRe), amplitude / std::sqrt (energy / weight) };
    phase.components[0] = { sumRe, sumIm };
    phase.harmonics = 1;
    if (octave)
    {
        phase.components[1] = { octaveRe, octaveIm };
        phase.harmonics = 2;
    }
    return phase;
}

namespace
{
/** How many cycles of the note lie between two frames `distance` apart, from the phases of its
    fundamental at them (the earlier first): the period's count, corrected by how far the phase
    advanced beyond it (within half a cycle). A harmonic counts the same cycles h times over, with
    its own share of the noise a breath adds to the note: a harmonic's count that agrees with the
    fundamental's is averaged with it, each weighed by how precisely it reads (its strength at
    both frames, times its number, squared). */
double cyclesBetween (const FundamentalPhase& earlier, const FundamentalPhase& later, int distance, double period)
{
    const double twoPi = juce::MathConstants<double>::twoPi;
    const double nominal = distance / period;
    const double fundamental = nominal + std::remainder (later.radians - earlier.radians - twoPi * nominal, twoPi) / twoPi;
    double sum = 0.0, weights = 0.0;
    for (int h = 0; h < std::min (earlier.harmonics, later.harmonics); ++h)
    {
        const auto a = earlier.components[(size_t) h], b = later.components[(size_t) h];
        const double number = h + 1.0;
        // Unwrapped about the fundamental's count: a harmonic turns `number` times as far.
        const double advance = std::arg (b * std::conj (a));
        const double count = fundamental + std::remainder (advance - twoPi * number * fundamental, twoPi) / (twoPi * number);
        const double weight = std::abs (a) * std::abs (b) * number * number;
        if (h > 0 && std::abs (count - fundamental) > kHarmonicAgreementCycles)
            continue;
        sum += weight * count;
        weights += weight;
    }
    return weights > 0.0 ? sum / weights : fundamental;
}

void keepPitchAnswer (const PitchQuestion& question, const std::vector<float>& frames, LoopSpan answer)
{
    thread_local size_t next = 0;
    auto& k = keptPitches()[next];
    next = (next + 1) % keptPitches().size();
    k.known = false;
    try
    {
        k.frames.assign (frames.begin(), frames.end());
    }
    catch (const std::bad_alloc&)
    {
        return; // nothing kept: the next placement measures again
    }
    k.question = question;
    k.answer = answer;
    k.known = true;
}
} // namespace

void forgetKeptPitches() noexcept
{
    for (auto& k : keptPitches())
        k.known = false;
    heldPitches().fill ({});
}

LoopSpan LoopJudge::keepPitch (LoopSpan loop) const
{
    if (! foundPeriod.has_value() || loop.end <= loop.start + 2)
        return loop;
    const int n = audio.getNumSamples();
    const int lo = loop.start + 3, hi = std::min (sustainEnd, n);
    if (hi < lo)
        return loop;
    const float period = *foundPeriod;
    const int pitchTolerance = pitchToleranceFrames (loop.end - loop.start);
    const bool crossfaded = playback.kind == LoopPlayback::Kind::xray;
    const int xf = crossfaded ? playedCrossfade (loop) : 0;

    // What the measures below read: the mix around the start and around the ends within a period
    // and the tolerance of the end (their surroundings, and the stretches a crossfade mixes), side
    // by side in one short buffer. The whole sound is not mixed for it.
    const int reach = std::max ({ std::max (64, std::min (roundSat (2.0 * (double) period), 1024)),
                                  std::min (xf, std::min (loop.start, kMaxAlignedCrossfade)),
                                  (int) std::ceil (0.5 * kPhaseWindowCycles * (double) period) + 1 });
    // A road places one loop several times on the sound it holds (its import's steps, the
    // batch's), with judges that play it alike: the answer given before stands, unmeasured.
    const uint64_t held = searchmemo::heldSoundNumber (audio);
    const PitchQuestion question { loop.start, loop.end, std::min (xf, std::min (reach, kMaxAlignedCrossfade)),
                                   (int) playback.kind, period, hi, n };
    if (held != 0)
        if (const auto known = heldPitchFor (held, question))
            return *known;
    // A period of candidates around the end may slide by up to a period to stay by the sustain end.
    const int spread = (int) std::ceil (period) + pitchTolerance + 2;
    const int startFrom = loop.start - reach, startCount = 2 * reach;
    const int endFrom = loop.end - spread - reach, endCount = 2 * (spread + reach);
    std::vector<float> x ((size_t) (startCount + endCount), 0.0f);
    auto mixInto = [this] (int from, int count, float* out) {
        const int a = std::max (0, from), b = std::min (audio.getNumSamples(), from + count);
        if (b > a)
            mixFramesToMono (audio, a, b - a, out + (a - from));
    };
    mixInto (startFrom, startCount, x.data());
    mixInto (endFrom, endCount, x.data() + startCount);

    // The note's own period about the loop, from the phase of its fundamental (fundamentalPhaseAt):
    // over the cycles between the start and the end, or, on a loop of fewer than 16 of them, over
    // as many as the steady part holds from the start (or before it), up to 16, where a cycle's
    // own wobble is shared by all of them. A loop of a cycle or two of a low note is a few thousand
    // frames, a frame or two a cent of pitch: a correlation of the waveform, whose peak a wavering
    // or falling level pulls aside by about that much, is used only where the note's fundamental
    // is too weak to read (then over the many cycles only where one frame off is more than the
    // tolerance, and otherwise at the end, below).
    const int length = loop.end - loop.start;
    const double p = (double) period;
    const int margin = std::max (64, roundSat (2.0 * p));
    const int roomAfter = hi - margin - loop.start, roomBefore = loop.start - margin;
    const bool after = roomAfter >= roomBefore;
    const int many = std::min (kMostMeasuredCycles, (int) std::floor ((after ? roomAfter : roomBefore) / p - 0.5));
    const int distance = roundSat (many * p), far = loop.start + (after ? distance : -distance);
    const bool roomForMany = many >= 2 && many * p > 1.5 * length;
    auto phaseInMix = [&] (int frame, bool atEnd) {
        const int from = atEnd ? endFrom : startFrom, count = atEnd ? endCount : startCount, offset = atEnd ? startCount : 0;
        return fundamentalPhaseAt (x.data(), offset + std::max (0, -from), offset + std::min (count, n - from),
                                   offset + frame - from, p);
    };
    auto strong = [] (const std::optional<FundamentalPhase>& f) { return f.has_value() && f->strength >= kStrongFundamental; };
    double ownPeriod = 0.0;
    bool readsSound = false; // measured beyond the frames in x
    if (const auto atStart = phaseInMix (loop.start, false); strong (atStart))
    {
        if (length < kMostMeasuredCycles * p && roomForMany)
            if (const auto atFar = fundamentalPhaseAt (mix().data(), 0, n, far, p); strong (atFar))
            {
                ownPeriod = distance / (after ? cyclesBetween (*atStart, *atFar, distance, p)
                                              : cyclesBetween (*atFar, *atStart, distance, p));
                readsSound = true;
            }
        if (ownPeriod == 0.0)
            if (const auto atEnd = phaseInMix (loop.end, true); strong (atEnd))
                ownPeriod = length / cyclesBetween (*atStart, *atEnd, length, p);
    }
    else if (pitchToleranceFrames (length) < 1 && roomForMany)
    {
        const int matched = alignToFoundPhase (mix(), loop.start, far, after ? loop.start + 3 : 0,
                                               after ? hi - 1 : loop.start - 3, foundPeriod);
        ownPeriod = std::abs (matched - loop.start) / (double) many;
        readsSound = true;
    }
    std::optional<int> measuredCycles;
    if (ownPeriod > 0.0 && std::abs (ownPeriod - p) < 0.25 * p)
    {
        const double cycles = std::max (1.0, std::round (length / ownPeriod));
        int end = loop.start + roundSat (cycles * ownPeriod);
        // Moves are by the sustain end: a loop whose cycles end beyond it loses one. Nothing keeps
        // the pitch of a loop that cannot hold one whole cycle before it: it stays as it is.
        if (end > hi && cycles > 1.0)
            end = loop.start + roundSat ((cycles - 1.0) * ownPeriod);
        if (end > hi)
            return loop;
        measuredCycles = std::max (lo, end);
    }
    // A road places one loop several times (its import's steps, the batch's), with judges that
    // play it alike: where the answer depends on these frames alone (a crossfade's or a blend's
    // ends; a hard seam's reads the sound as well), the same frames give the same answer.
    // A loop whose cycles were measured over more of the sound is not among them.
    const bool fromMixOnly = (playback.kind == LoopPlayback::Kind::helix || xf > 0) && ! readsSound;
    // The question's crossfade is what alignCrossfadedSides below lines up of each side: min (xf,
    // reach, kMaxAlignedCrossfade) frames (reach is where the loop's start lies in x); nothing
    // else of the answer depends on xf but whether it is 0, and this is 0 exactly then.
    if (fromMixOnly)
        if (const auto known = keptPitchFor (question, x))
        {
            keepHeldPitch (held, question, *known);
            return *known;
        }
    const auto kept = [&]() -> LoopSpan {
        const int start = loop.start - startFrom;
        auto local = [&] (int frame) { return startCount + frame - endFrom; };
        auto frameOf = [&] (int index) { return index - startCount + endFrom; };
        const int localLo = local (std::max (lo, endFrom + reach)), localHi = local (std::min (hi, endFrom + endCount - reach));
        if (localHi < localLo)
            return loop;

        // The note's own cycles: where the period measured above puts them, or else the end whose
        // surroundings match the start's. Further from it than the pitch's tolerance, the end goes there.
        int ownCycles = measuredCycles.has_value()
                            ? *measuredCycles
                            : frameOf (alignToFoundPhase (x, start, local (loop.end), localLo, localHi, foundPeriod));
        // The tolerance is the cent of the loop the note's cycles make: a short loop given a
        // fraction of a cycle longer would otherwise be allowed a frame more than its cent.
        const int tolerance = std::min (pitchTolerance, pitchToleranceFrames (ownCycles - loop.start));
        bool offPitch = measuredCycles.has_value() && std::abs (ownCycles - loop.end) > tolerance;
        if (! measuredCycles.has_value() && std::abs (ownCycles - loop.end) > pitchTolerance)
        {
            // The period found in a sound can span a few of its cycles: a match as good within the
            // tolerance of the end is whole cycles too.
            const int near = frameOf (alignToFoundPhase (x, start, local (loop.end),
                                                         std::max (localLo, local (loop.end - pitchTolerance)),
                                                         std::min (localHi, local (loop.end + pitchTolerance)), foundPeriod));
            if (surroundingsMatch (x, start, local (near), period)
                < surroundingsMatch (x, start, local (ownCycles), period) - kEquallyWholeCycles)
                offPitch = true;
            else
                ownCycles = near;
        }
        const int outOfPhase = std::max (1, roundSat ((double) period / 16.0));
        // A Helix blend lines its sides up over its whole length, which its search weighs already.
        if (playback.kind == LoopPlayback::Kind::helix)
            return offPitch ? LoopSpan { loop.start, ownCycles } : loop;
        if (xf > 0)
        {
            if (offPitch)
                return { loop.start, ownCycles };
            // Within the tolerance, the two stretches an X-ray crossfade mixes go in phase too (within
            // a sixteenth of a cycle). Only ends within it are compared: no other may be taken.
            const int inPhase = frameOf (alignCrossfadedSides (x, start, local (loop.end), xf,
                                                               std::max (localLo, local (ownCycles - tolerance)),
                                                               std::min (localHi, local (ownCycles + tolerance)), period));
            if (std::abs (inPhase - loop.end) > outOfPhase && std::abs (inPhase - ownCycles) <= tolerance)
                return { loop.start, inPhase };
            return loop;
        }
        // A hard seam: within the pitch's tolerance of the note's own cycles, its end goes to the frame
        // whose seam differs least from the audio it replaces (what a listener hears at the jump),
        // when it is off the pitch or out of phase.
        if (! offPitch && std::abs (ownCycles - loop.end) <= outOfPhase)
            return loop;
        const int from = std::max (lo, ownCycles - tolerance), to = std::min (hi, ownCycles + tolerance);
        if (to < from)
            return { loop.start, ownCycles };
        int best = ownCycles;
        float bestMismatch = std::numeric_limits<float>::max();
        bool bestFlips = true;
        for (int e = from; e <= to; ++e)
        {
            float mismatch = 0.0f;
            for (int ch = 0; ch < audio.getNumChannels(); ++ch)
                mismatch = std::max (mismatch, hardSeamMismatch (audio.getReadPointer (ch), n, loop.start, e));
            // A seam whose slopes the seam measure reads as opposite (a crest, where either side of it
            // matches) only where no other does; equal seams: the one nearer the note's own cycles.
            const bool flips = seamSlopesFlip (audio, loop.start, e);
            if (flips != bestFlips ? ! flips
                                   : (mismatch < bestMismatch
                                      || (mismatch == bestMismatch && std::abs (e - ownCycles) < std::abs (best - ownCycles))))
            {
                bestMismatch = mismatch;
                bestFlips = flips;
                best = e;
            }
        }
        return { loop.start, best };
    }();
    if (fromMixOnly)
        keepPitchAnswer (question, x, kept);
    keepHeldPitch (held, question, kept);
    return kept;
}

LoopSpan holdHelixBlendLevel (const LoopJudge& judge, LoopSpan loop, int endLo, int endHi, int startLo, int earliestStart)
{
    const auto period = judge.period();
    if (! period.has_value() || loop.end <= loop.start + 2)
        return loop;
    const auto now = judge.played (loop);
    if (now.crossfade <= 0 || (now.levelStepDb <= kLevelToleranceDb && now.dipDb <= kLevelToleranceDb))
        return loop;
    // The two blended sides of a loop of whole cycles are in phase, and moving its end by part of
    // a cycle would detune it. The end moves by whole cycles instead (in the windows, by the
    // sustain end): where the loop is longer the lift lies further before the jump. The one that
    // plays best, when one plays better.
    const int lo = std::max (endLo, loop.start + 3);
    const int hi = std::min (endHi, judge.sustainEndFrame());
    LoopSpan best = loop;
    float bestScore = judge.score (loop);
    auto weigh = [&] (LoopSpan candidate) {
        if (const float score = judge.score (candidate); score > bestScore)
        {
            best = candidate;
            bestScore = score;
        }
    };
    auto weighEndsFrom = [&] (int end) {
        for (const int e : judge.wholePeriodMoves (end, lo, hi, kMaxBlendMoves))
        {
            if (e == loop.end)
                continue;
            const LoopSpan candidate = judge.keepPitch ({ loop.start, e });
            if (candidate.end != loop.end && candidate.end >= lo && candidate.end <= hi)
                weigh (candidate);
        }
    };
    weighEndsFrom (loop.end);
    // A long loop keeps its pitch up to a fraction of a cycle off whole cycles (a cent of it), and
    // every move above keeps that fraction: half a cycle off, the blend mixes its sides in
    // opposite phase and dips, wherever the end goes. The ends whole cycles after the start, by
    // the loop's end and whole periods from there, blend in phase.
    const int halfCycle = std::max (1, roundSat (0.5 * (double) *period));
    const auto inPhase = judge.wholePeriodMoves (loop.start, std::max (lo, loop.end - halfCycle),
                                                 std::min (hi, loop.end + halfCycle), kMaxBlendMoves);
    if (! inPhase.empty())
    {
        const int nearest = *std::min_element (inPhase.begin(), inPhase.end(), [&loop] (int a, int b) {
            return std::abs (a - loop.end) < std::abs (b - loop.end);
        });
        if (nearest != loop.end)
            weighEndsFrom (nearest);
    }
    // Still stepping: the loop grows at its start by whole cycles (its end kept), which lengthens
    // the blend with it and moves its lift away from the jump, as far as the blend's lead-in still
    // starts after the attack.
    const int firstStart = std::max (startLo, 0);
    if (firstStart < loop.start && judge.played (best).levelStepDb > kLevelToleranceDb)
        for (const int st : judge.wholePeriodMoves (loop.start, firstStart, loop.start - 1, kMaxBlendMoves))
        {
            const LoopSpan candidate = judge.keepPitch ({ st, loop.end });
            if (candidate.end < lo || candidate.end > hi || candidate.start - judge.played (candidate).crossfade < earliestStart)
                continue;
            weigh (candidate);
        }
    return best;
}

namespace
{
/** A loop whose level and steps join, moved to one whose frames around the jump also match the
    note's cycles. A note whose partials drift apart a little over the loop plays its seam cleanly
    only where the drift crosses zero, at some phases of the cycle, and on a long loop nowhere: the
    start goes to every phase of a cycle at or after where it is and at up to `anchors` places whole
    periods later (never nearer the attack), its end in [endLo, endHi], at least minLength on, a
    whole number of the note's cycles after the start within the pitch's tolerance, the loop's own
    count first and then counts further from it. The nearest that the judge finds joins cleanly as
    it keeps its pitch, or the loop. Only the frames around each jump are compared, one channel of
    them first, and at most a few million of them. With `earlier` the starts lie before the loop's
    own instead, from startLo up to it, at up to `anchors` places whole periods apart (nearest it
    first by distance), each at every phase of a cycle. `anchors` is eight unless a caller asks for
    more places. */
LoopSpan matchSeamToCycles (const LoopJudge& judge, LoopSpan loop, int startLo, int startHi, int endLo, int endHi,
                            int minLength, bool earlier = false, int anchors = 8)
{
    const auto& audio = judge.audioOf();
    const int n = audio.getNumSamples(), channels = audio.getNumChannels();
    if (! judge.period().has_value() || channels <= 0 || loop.end <= loop.start + 2)
        return loop;
    const double p = (double) *judge.period();
    // The note's own cycle over the loop, whose length keeps its pitch: ends that keep it lie a
    // whole number of these after a start.
    const int length = loop.end - loop.start;
    const int cycles = std::max (1, roundSat (length / p));
    const double own = (double) length / cycles;
    // The judge allows a seam what the note varies by around that seam (seamMismatchTolerance),
    // not around the loop it was moved from: a decaying note varies less further on, and a louder
    // stretch more. The candidates are first screened by the loop's own room, which costs nothing
    // more per candidate and finds a clean seam near a loop on most notes; where none of them joins
    // cleanly, they are screened again each by its own. Measuring that at every candidate would
    // cost more than the search, so it is read from stretches of the seam's reach that begin every
    // kRoomGrid frames: each side's stretch lies between two of them (shifted by at most an eighth
    // of its length), and the larger of the two stands for it. The judge decides exactly on the
    // nearest candidates in the end.
    constexpr int kRoomGrid = kSeamVariationReach / 8;
    const auto period = judge.period();
    std::vector<std::unordered_map<int, float>> gridRooms ((size_t) channels);
    auto roomFrom = [&] (int ch, int from) {
        auto& known = gridRooms[(size_t) ch];
        auto at = [&] (int g) {
            if (const auto it = known.find (g); it != known.end())
                return it->second;
            const float v = seamVariationAfter (audio.getReadPointer (ch), n, g * kRoomGrid, period);
            known.emplace (g, v);
            return v;
        };
        const int g = (int) std::floor (from / (double) kRoomGrid);
        return std::max (at (g), at (g + 1));
    };
    std::vector<float> loopRoom ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        loopRoom[(size_t) ch] = seamMismatchTolerance (audio.getReadPointer (ch), n, loop, period);
    bool ownRooms = false;
    auto roomOf = [&] (int ch, int s, int e) {
        return ownRooms ? std::max ({ kInaudibleSeamStep, roomFrom (ch, s), roomFrom (ch, e - kSeamVariationReach) })
                        : loopRoom[(size_t) ch];
    };
    struct Candidate
    {
        int64_t distance;
        LoopSpan loop;
    };
    auto before = [] (const Candidate& a, const Candidate& b) {
        return a.distance != b.distance ? a.distance < b.distance
                                        : (a.loop.start != b.loop.start ? a.loop.start < b.loop.start : a.loop.end < b.loop.end);
    };
    // Candidates the judge decides on, nearest first: a few on the first pass, which on most notes
    // holds one that joins; more on the second, whose nearest can all be ones that keepPitch moves
    // by a frame off the seam that passed (a short loop keeps its pitch within a frame or two,
    // and the candidates lie whole cycles of the loop it started from apart, which may be off the
    // note's own cycle by as much).
    constexpr size_t kTries = 16, kMoreTries = 128;
    size_t tries = kTries;
    constexpr int kPhases = 128;            // starts weighed within one cycle (every frame of a shorter one)
    constexpr int64_t kMostEnds = 4000000;  // ends compared at most
    std::vector<Candidate> nearest;
    const float* first = audio.getReadPointer (0);
    const int cycleFrames = std::max (1, (int) std::ceil (p));
    const int phaseStep = std::max (1, cycleFrames / kPhases);
    // The starts weighed lie in [firstStart, lastStart]: at and after the loop's own start, or,
    // `earlier`, before it.
    const int firstStart = earlier ? startLo : loop.start;
    const int lastStart = earlier ? std::min (startHi, loop.start - 1) : startHi;
    std::vector<int> starts;
    // Whole periods away from the loop's start (the start itself only when weighing onwards),
    // each with the phases of one cycle after it.
    const int direction = earlier ? -1 : 1;
    const int periodsAway = std::max (0, (int) std::floor ((earlier ? loop.start - startLo : startHi - loop.start) / p));
    const int stride = std::max (1, (periodsAway + anchors - 1) / std::max (1, anchors));
    for (int j = earlier ? 1 : 0; j <= periodsAway; j += stride)
        for (int s = loop.start + direction * roundSat (j * p), last = s + cycleFrames; s < last; s += phaseStep)
            if (s >= std::max (2, startLo) && s <= lastStart)
                starts.push_back (s);
    if (starts.empty())
        return loop;
    const int fewest = std::max (1, (int) std::floor ((std::max (endLo, firstStart + minLength) - lastStart) / own));
    const int most = (int) std::ceil ((std::min (endHi, n - 2) - firstStart) / own);
    for (const bool eachOwn : { false, true })
    {
        ownRooms = eachOwn;
        tries = eachOwn ? kMoreTries : kTries;
        nearest.clear();
        int64_t compared = 0;
        // Counts nearest the loop's own first: a farther count cannot give a nearer loop than those
        // kept once its ends lie further off than they do.
        for (int offset = 0; compared < kMostEnds; ++offset)
        {
            if (cycles - offset < fewest && cycles + offset > most)
                break;
            if (nearest.size() == tries && (double) offset * own - 2.0 * cycleFrames > (double) nearest.back().distance)
                break;
            for (int side = offset == 0 ? 1 : 0; side < 2; ++side)
            {
                const int k = side == 0 ? cycles - offset : cycles + offset;
                if (k < fewest || k > most)
                    continue;
                for (const int s : starts)
                {
                    const int from = std::max (endLo, s + minLength), to = std::min (endHi, n - 2);
                    const int whole = s + roundSat (k * own);
                    const int reachOfPitch = pitchToleranceFrames (whole - s) + 1;
                    const int a = std::max (from, whole - reachOfPitch), b = std::min (to, whole + reachOfPitch);
                    if (b < a)
                        continue;
                    compared += b - a + 1;
                    const float lead = first[s - 1];
                    // The first channel's room, for the ends in one stretch of the grid at a time.
                    const float roomAfter = ownRooms ? roomFrom (0, s) : loopRoom[0];
                    int roomFromEnd = 0, roomToEnd = 0; // the ends [from, to) the room below holds for
                    float screenRoomNow = 0.0f;
                    auto screenRoom = [&] (int e) {
                        if (e < roomFromEnd || e >= roomToEnd)
                        {
                            const int g = (int) std::floor ((e - kSeamVariationReach) / (double) kRoomGrid);
                            roomFromEnd = g * kRoomGrid + kSeamVariationReach;
                            roomToEnd = roomFromEnd + kRoomGrid;
                            screenRoomNow = ownRooms ? std::max ({ kInaudibleSeamStep, roomAfter,
                                                                   roomFrom (0, e - kSeamVariationReach) })
                                                     : roomAfter;
                        }
                        return screenRoomNow;
                    };
                    for (int e = a; e <= b; ++e)
                    {
                        if (! (std::abs (first[e - 1] - lead) <= screenRoom (e)))
                            continue;
                        const Candidate c { (int64_t) std::abs (s - loop.start) + std::abs (e - loop.end), { s, e } };
                        if (nearest.size() == tries && ! before (c, nearest.back()))
                            continue;
                        bool fits = hardSeamMismatch (first, n, s, e) <= screenRoom (e) && ! seamSlopesFlip (audio, s, e);
                        for (int ch = 1; ch < channels && fits; ++ch)
                            fits = hardSeamMismatch (audio.getReadPointer (ch), n, s, e) <= roomOf (ch, s, e);
                        if (! fits)
                            continue;
                        nearest.insert (std::upper_bound (nearest.begin(), nearest.end(), c, before), c);
                        if (nearest.size() > tries)
                            nearest.pop_back();
                    }
                }
            }
        }
        for (const auto& c : nearest)
            if (const auto pitched = judge.keepPitch (c.loop); judge.joinRank (pitched) == 2)
                return pitched;
    }
    return loop;
}
} // namespace

LoopSpan joinHardSeamCleanly (const LoopJudge& judge, LoopSpan loop, int earliestStart, int minLength, int startLo,
                              int startHi, int endLo, int endHi, bool mayLeaveWindows)
{
    const auto& audio = judge.audioOf();
    const int n = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    if (! judge.period().has_value() || loop.end <= loop.start + 2 || loop.start < 0 || loop.end > n || channels <= 0)
        return loop;
    const int rankNow = judge.joinRank (loop);
    if (rankNow == 2)
        return loop;

    const int lo = std::max (earliestStart, kLevelWindow);
    const int hi = std::min (judge.sustainEndFrame(), n);
    minLength = std::max (3, std::min (minLength, loop.end - loop.start));
    if (hi - lo < minLength)
        return loop;
    // A seam that joins by its level and steps, and only differs from its continuation by more
    // than the note's own cycles do, is matched to them inside the windows, nearest the loop
    // first. A note whose partials drift from whole periods of its fundamental (a struck string, a
    // detuned pair) gathers more of that drift the longer the loop, and a hard seam has no
    // crossfade to hide it: where none near the loop matches, the shortest loops from its start on
    // (never nearer the attack) are weighed, shortest first, in the windows and then, where the
    // path lets the loop leave them, in the whole steady part; where none of those matches,
    // before its start too, never before the earliest start (after the attack). Where none of
    // them matches either, the loop nearest it is kept.
    auto matchToCycles = [&] (LoopSpan joined) {
        const int sLo = std::max (lo, startLo), sHi = std::min (hi - minLength, startHi);
        const int eLo = std::max (lo + minLength, endLo), eHi = std::min (hi, endHi);
        const auto nearest = matchSeamToCycles (judge, joined, sLo, sHi, eLo, eHi, minLength);
        if (judge.joinRank (nearest) == 2)
            return nearest;
        // The note's own cycle as the loop keeps it, as many of them as the shortest loop needs.
        const int length = joined.end - joined.start;
        const double own = (double) length / std::max (1, roundSat (length / (double) *judge.period()));
        auto shortestFrom = [&] (int firstStart, int lastStart, int firstEnd, int lastEnd) -> std::optional<LoopSpan> {
            const int start = std::max (firstStart, std::min (joined.start, lastStart));
            const int floorEnd = std::max (firstEnd, start + minLength);
            const LoopSpan shortest { start, start + roundSat (std::ceil ((floorEnd - start) / own) * own) };
            if (shortest.end > lastEnd || shortest.end - shortest.start >= length)
                return std::nullopt;
            const auto matched = matchSeamToCycles (judge, shortest, start, lastStart, firstEnd, lastEnd, minLength, false,
                                                    kAnchorsAtAnyPhase);
            if (judge.joinRank (matched) == 2)
                return matched;
            return std::nullopt;
        };
        if (const auto inWindows = shortestFrom (sLo, sHi, eLo, eHi))
            return *inWindows;
        if (mayLeaveWindows)
            if (const auto anywhere = shortestFrom (lo, hi - minLength, lo + minLength, hi))
                return *anywhere;
        // A pair of voices a fraction of a cent apart drifts in phase over any loop, and the two
        // ends of a whole-period loop play alike only where the drift is symmetric about the
        // loop: a loop that lies about a crest of their beat. Where none from the
        // loop's start on joins, starts before it are weighed (never before the earliest start,
        // after the attack), nearest it first, with loops from the shortest on; in the windows,
        // then, where the path lets the loop leave them, in the whole steady part.
        auto earlierFrom = [&] (int firstStart, int firstEnd, int lastEnd) -> std::optional<LoopSpan> {
            if (firstStart >= joined.start)
                return std::nullopt;
            const LoopSpan shortest { joined.start, joined.start + roundSat (std::ceil (minLength / own) * own) };
            const auto matched = matchSeamToCycles (judge, shortest, firstStart, joined.start - 1, firstEnd, lastEnd,
                                                    minLength, true, kAnchorsAtAnyPhase);
            if (matched.start < joined.start && judge.joinRank (matched) == 2)
                return matched;
            return std::nullopt;
        };
        if (const auto inWindows = earlierFrom (sLo, eLo, eHi))
            return *inWindows;
        if (mayLeaveWindows)
            if (const auto anywhere = earlierFrom (lo, lo + minLength, hi))
                return *anywhere;
        return nearest;
    };
    if (rankNow == 1)
        return matchToCycles (loop);
    const bool leave = mayLeaveWindows;
    const int firstStart = leave ? lo : std::max (lo, startLo);
    const int lastStart = leave ? hi - minLength : std::min (hi - minLength, startHi);
    const int firstEnd = leave ? lo + minLength : std::max (lo + minLength, endLo);
    const int lastEnd = leave ? hi : std::min (hi, endHi);
    const auto starts = judge.wholePeriodMoves (loop.start, firstStart, lastStart, kMaxMoves);
    // Ends move from the found end; and, for a seam that no such move mends, from the start: the
    // end whole periods after a start, matched to the start's surroundings.
    auto ends = judge.wholePeriodMoves (loop.end, firstEnd, lastEnd, kMaxMoves);
    const size_t endsKeepingPhase = ends.size();
    for (int e : judge.wholePeriodMoves (loop.start, firstEnd, lastEnd, kMaxMoves))
        if (std::find (ends.begin(), ends.begin() + (std::ptrdiff_t) endsKeepingPhase, e) == ends.begin() + (std::ptrdiff_t) endsKeepingPhase)
            ends.push_back (e);
    // The moves above keep the phase the search found, so they land only where whole periods
    // from the loop reach: a loop placed from another note's windows (Apply to all) can lie
    // before a short steady part, further from it than whole periods reach into it, and a
    // decaying note whose partials drift apart may join at no point of the phase the search
    // found. Where none of them joins cleanly, a loop of the shortest length is weighed at
    // every phase of a cycle in the same room, from the loop's start on and then before it
    // (never before the earliest start), taken only when it joins cleanly as it keeps its pitch.
    auto atAnyPhase = [&]() -> std::optional<LoopSpan> {
        if (lastStart < firstStart || lastEnd < firstEnd)
            return std::nullopt;
        const double p = (double) *judge.period();
        // The shortest loop is as many whole cycles as minLength takes; where it would end before
        // the room's first end from the loop's start, it starts later, so that it still ends
        // there (a seed stretched back to the loop's start would weigh only longer loops).
        const int shortestWhole = (int) std::floor (std::max (1.0, std::ceil (minLength / p)) * p);
        const int from = std::max (firstStart, std::min (std::max (loop.start, firstEnd - shortestWhole), lastStart));
        const int floorEnd = std::max (firstEnd, from + minLength);
        const LoopSpan seed { from, from + roundSat (std::max (1.0, std::ceil ((floorEnd - from) / p)) * p) };
        if (seed.end > lastEnd)
            return std::nullopt;
        // Only a loop found in the room (the seed itself is what is returned when none is).
        auto inRoom = [&] (LoopSpan c) {
            return c.start >= firstStart && c.start <= lastStart && c.end >= firstEnd && c.end <= lastEnd
                   && c.end - c.start >= minLength && judge.joinRank (c) == 2;
        };
        if (const auto onwards = matchSeamToCycles (judge, seed, firstStart, lastStart, firstEnd, lastEnd, minLength, false,
                                                    kAnchorsAtAnyPhase);
            inRoom (onwards))
            return onwards;
        if (const auto earlier = matchSeamToCycles (judge, seed, firstStart, lastStart, firstEnd, lastEnd, minLength, true,
                                                    kAnchorsAtAnyPhase);
            earlier.start < seed.start && inRoom (earlier))
            return earlier;
        return std::nullopt;
    };
    if (starts.empty() || ends.empty())
    {
        if (const auto anyPhase = atAnyPhase())
            return *anyPhase;
        return loop;
    }

    // What every pair needs, once: the level before each point (running sums of squares), the
    // largest step on the loop's side of each point, and the steps of the steady part.
    // Levels are read from lo - kLevelWindow (lo is at least kLevelWindow) up to hi.
    const int base = lo - kLevelWindow;
    std::vector<std::vector<double>> energy ((size_t) channels);
    std::vector<float> typicalStep ((size_t) channels, 1.0e-9f);
    std::vector<float> steps;
    steps.reserve ((size_t) (hi - lo));
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = audio.getReadPointer (ch);
        auto& e = energy[(size_t) ch];
        e.reserve ((size_t) (hi - base + 1));
        e.push_back (0.0);
        for (int i = base; i < hi; ++i)
            e.push_back (e.back() + (std::isfinite (x[i]) ? (double) x[i] * x[i] : 0.0));
        steps.clear();
        for (int i = lo; i + 1 < hi; ++i)
            steps.push_back (std::abs (x[i + 1] - x[i]));
        if (! steps.empty())
        {
            auto at = steps.begin() + (std::ptrdiff_t) std::floor (0.995 * (double) (steps.size() - 1));
            std::nth_element (steps.begin(), at, steps.end());
            typicalStep[(size_t) ch] = std::max (1.0e-9f, *at);
        }
    }
    auto levelBefore = [&energy, base] (int ch, int at) {
        const auto& e = energy[(size_t) ch];
        return (e[(size_t) (at - base)] - e[(size_t) (at - base - kLevelWindow)]) / kLevelWindow;
    };
    auto largestStepOf = [&audio, n] (int ch, int from, int to) {
        return largestStep (audio.getReadPointer (ch), std::max (0, from), std::min (to, n));
    };
    // The difference from its own continuation a seam may make: the note's cycle-to-cycle
    // difference over the steady part (the loop's own decides, for the few best pairs).
    std::vector<float> mismatchRoom ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        mismatchRoom[(size_t) ch] = std::max (kInaudibleSeamStep, cycleVariationOf (audio.getReadPointer (ch), n, 0.0,
                                                                                     judge.period(), base, hi).sampleSpread);
    std::vector<std::vector<float>> afterStart ((size_t) channels), beforeEnd ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
    {
        for (int s : starts)
            afterStart[(size_t) ch].push_back (largestStepOf (ch, s, s + 64));
        for (int e : ends)
            beforeEnd[(size_t) ch].push_back (largestStepOf (ch, e - 64, e));
    }

    // Pairs that pass with some room, nearest the loop first. The room scales with the level
    // step the note's own variation covers (levels here are mean squares: dB / 10).
    const float tolerance = cycleVariationOf (audio, judge.sampleRateOf(), judge.period(), base, hi, false).hardSeamLevelToleranceDb();
    const double levelRoom = std::pow (10.0, 0.9 * tolerance / 10.0), levelSnug = std::pow (10.0, 0.5 * tolerance / 10.0);
    struct Pair
    {
        int64_t distance;
        LoopSpan loop;
        bool matches = false; ///< its frames around the jump pass the note's cycle difference over the steady part
    };
    auto before = [] (const Pair& a, const Pair& b) {
        return a.distance != b.distance ? a.distance < b.distance
                                        : (a.loop.start != b.loop.start ? a.loop.start < b.loop.start : a.loop.end < b.loop.end);
    };
    // The estimate uses the steps of the whole steady part; the loop's own decide, for the few
    // best pairs (kept in order as they come, nothing else stored).
    constexpr size_t kTries = 24;
    std::vector<Pair> best;
    best.reserve (kTries + 1);
    for (size_t i = 0; i < starts.size(); ++i)
        for (size_t j = 0; j < ends.size(); ++j)
        {
            const int s = starts[i], e = ends[j];
            if (e - s < minLength)
                continue;
            // Inside the windows before outside them; the found seam's phase before a new one;
            // a join with room to spare (half a dB) before one at the edge; then the nearest.
            const bool inWindows = s >= startLo && s <= startHi && e >= endLo && e <= endHi;
            const int64_t base = (int64_t) std::abs (s - loop.start) + std::abs (e - loop.end)
                                 + (inWindows ? 0 : (int64_t) n * 16) + (j < endsKeepingPhase ? 0 : (int64_t) n * 8);
            if (best.size() == kTries && base > best.back().distance)
                continue;
            bool ok = true, snug = true, matches = true;
            for (int ch = 0; ch < channels && ok; ++ch)
            {
                const double a = levelBefore (ch, e), b = levelBefore (ch, s);
                ok = a > 0.0 && b > 0.0 && a <= b * levelRoom && b <= a * levelRoom;
                snug = snug && a <= b * levelSnug && b <= a * levelSnug;
                if (ok)
                {
                    const float* x = audio.getReadPointer (ch);
                    const float jump = std::max ({ std::abs (x[s] - x[e - 1]), afterStart[(size_t) ch][i], beforeEnd[(size_t) ch][j] });
                    ok = jump <= 0.9f * kSeamStepTolerance * typicalStep[(size_t) ch];
                    snug = snug && jump <= 0.75f * kSeamStepTolerance * typicalStep[(size_t) ch];
                    matches = matches && hardSeamMismatch (x, n, s, e) <= 0.9f * mismatchRoom[(size_t) ch];
                }
            }
            if (! ok)
                continue;
            const Pair pair { base + (snug ? 0 : (int64_t) n * 4) + (matches ? 0 : (int64_t) n * 6), { s, e }, matches };
            if (best.size() == kTries && ! before (pair, best.back()))
                continue;
            best.insert (std::upper_bound (best.begin(), best.end(), pair, before), pair);
            if (best.size() > kTries)
                best.pop_back();
        }
    // A loop that joins cleanly as it keeps its pitch; else (for one that steps or ticks) one that
    // at least joins by its level and steps, matched to the note's cycles where it can be.
    std::optional<LoopSpan> flipping;
    for (const auto& pair : best)
        if (pair.matches)
            if (const auto pitched = judge.keepPitch (pair.loop); judge.joinRank (pitched) == 2)
            {
                // One whose slopes the seam measure reads as opposite only where none else joins.
                if (! seamSlopesFlip (audio, pitched.start, pitched.end))
                    return pitched;
                if (! flipping.has_value())
                    flipping = pitched;
            }
    if (flipping.has_value())
        return *flipping;
    std::optional<LoopSpan> byLevel;
    for (const auto& pair : best)
        if (const auto pitched = judge.keepPitch (pair.loop); hardSeamJoins (audio, pitched, judge.period(), false))
        {
            byLevel = matchToCycles (pitched);
            if (judge.joinRank (*byLevel) == 2)
                return *byLevel;
            break;
        }
    if (const auto anyPhase = atAnyPhase())
        return *anyPhase;
    return byLevel.value_or (loop);
}

int shortestMendedLoop (const LoopJudge& judge, int earliestStart)
{
    return std::max (512, std::min (roundSat (0.2 * judge.sampleRateOf()), (judge.sustainEndFrame() - earliestStart) / 2));
}

LoopRoom LoopRoom::steadyPart (const LoopJudge& judge, int earliestStart)
{
    LoopRoom room;
    room.earliestStart = earliestStart;
    room.minLength = shortestMendedLoop (judge, earliestStart);
    room.startLo = earliestStart;
    room.endHi = judge.sustainEndFrame();
    room.startHi = std::max (room.startLo, room.endHi - room.minLength);
    room.endLo = std::min (room.endHi, room.startLo + room.minLength);
    return room;
}

namespace
{
/** A loop shorter than one of the note's cycles repeats part of a cycle and cannot keep the pitch:
    where a whole cycle from `start` ends before the sustain end, that cycle (kept to the note's
    own pitch) replaces it. Any other loop is returned as it is. */
bool shorterThanACycle (const LoopJudge& judge, LoopSpan loop)
{
    const auto period = judge.period();
    return period.has_value() && loop.end - loop.start < *period;
}

LoopSpan wholeCycleFrom (const LoopJudge& judge, LoopSpan loop, int start)
{
    if (! shorterThanACycle (judge, loop))
        return loop;
    const int cycle = (int) std::ceil (*judge.period());
    if (judge.sustainEndFrame() - start <= cycle)
        return loop;
    return judge.keepPitch ({ start, start + cycle });
}

/** Where a loop may start on a note that holds its level nowhere: at its steadiest stretch where
    that begins before the attack's skip (no attack lies in it), else at the earliest start. */
int earliestInSteadiestStretch (const SteadyPart& steady, int earliestStart)
{
    if (! steady.measured || steady.holdsLevel)
        return earliestStart;
    return std::max (0, std::min (steady.start, earliestStart));
}

/** A note that holds its level nowhere and swells (a bowed crescendo and its decay) loops in the
    stretch whose level changes least, about the top of the swell. No attack lies in that
    stretch, yet the earliest start skips one from its beginning: the rise before the top, where
    a hard seam meets on the fall the level it left, or the whole stretch when it is short. The
    windows were drawn after that skip, so the mend may leave them for the stretch. A note that
    only decays (a struck string) has no rise there to meet, but where the skip leaves no room
    for a loop at all, the stretch is weighed whether it rises or not. The loop mended from the
    stretch's start, or the loop itself when the note does not swell and has that room. */
LoopSpan joinHardSeamInSwell (const LoopJudge& judge, LoopSpan pitched, const LoopRoom& room)
{
    const auto& audio = judge.audioOf();
    const auto steady = findSteadyPart (audio, judge.sampleRateOf(), -1);
    const int from = earliestInSteadiestStretch (steady, room.earliestStart);
    if (from >= room.earliestStart)
        return pitched;
    // Where the skip leaves no room for even the shortest loop (a stretch shorter than the
    // skip), the stretch is the only place a loop can be, rise or not: no attack lies in it.
    const bool roomless = judge.sustainEndFrame() - room.earliestStart < shortestMendedLoop (judge, room.earliestStart);
    // It swells when its level somewhere before the earliest start lies above where the
    // stretch begins (by more than a tenth of a dB a decay's beating partials may wander by).
    const float atFrom = monoRms (audio, from, from + kLevelWindow);
    bool rises = false;
    for (int at = from + kLevelWindow / 2; at + kLevelWindow <= room.earliestStart && ! rises && ! roomless;
         at += kLevelWindow / 2)
        rises = monoRms (audio, at, at + kLevelWindow) > atFrom * 1.0116f;
    if (! rises && ! roomless)
        return pitched;
    // Half the stretch from the loop's own start (at most what the path asks): on a short
    // stretch that still rises to its end, only a short loop holds its level.
    const int ownShortest = shortestMendedLoop (judge, std::max (from, pitched.start));
    const int shortest = room.minLength > 0 ? std::min (room.minLength, ownShortest) : ownShortest;
    // Where the stretch holds a whole cycle, the mend starts from one at its start.
    const auto loop = wholeCycleFrom (judge, pitched, from);
    return joinHardSeamCleanly (judge, loop, from, shortest, std::min (room.startLo, from), room.startHi, room.endLo,
                                room.endHi, true);
}

/** A loop shorter than one cycle that no hard seam's mend weighs (an X-ray crossfade, a Helix
    blend, a loop kept as it is) becomes one whole cycle, as late as it can lie at or before its
    own start, ending before the sustain end and starting no earlier than the earliest start (or,
    on a note that holds its level nowhere, the steadiest stretch). Any other loop, or one with
    no such room, is returned as it is. */
LoopSpan wholeCycleBeforeSustainEnd (const LoopJudge& judge, LoopSpan pitched, const LoopRoom& room)
{
    if (! shorterThanACycle (judge, pitched))
        return pitched;
    const auto steady = findSteadyPart (judge.audioOf(), judge.sampleRateOf(), -1);
    const int earliest = earliestInSteadiestStretch (steady, room.earliestStart);
    const int latest = judge.sustainEndFrame() - (int) std::ceil (*judge.period()) - 1;
    if (latest < earliest)
        return pitched;
    return wholeCycleFrom (judge, pitched, std::clamp (pitched.start, earliest, latest));
}
} // namespace

LoopSpan finalLoopPlacement (const LoopJudge& judge, LoopSpan loop, const LoopRoom& room)
{
    // Before the release, then the pitch: every loop a join weighs below keeps it too.
    const auto fitted = judge.keepPitch (judge.fitBeforeSustainEnd (loop, room.earliestStart));
    // A hard seam's mend weighs its own loops (a sub-cycle one from a whole cycle, in a swell's
    // stretch); any other loop shorter than a cycle becomes one here.
    const bool mendsHardSeam = judge.judgesHardSeams() && room.mendHardSeam;
    const auto pitched = mendsHardSeam ? fitted : wholeCycleBeforeSustainEnd (judge, fitted, room);
    const int minLength = room.minLength > 0 ? room.minLength : shortestMendedLoop (judge, room.earliestStart);
    if (judge.playbackKind() == LoopPlayback::Kind::helix)
    {
        if (! room.holdBlendLevel)
            return pitched;
        // Never shorter than a mended loop may be (nor than it is, when it is shorter).
        const int shortest = std::min (pitched.end - pitched.start, minLength);
        return holdHelixBlendLevel (judge, pitched, std::max (room.endLo, pitched.start + shortest), room.endHi,
                                    room.mayLeaveWindows ? room.earliestStart : room.startLo, room.earliestStart);
    }
    if (mendsHardSeam)
    {
        const auto mended = joinHardSeamCleanly (judge, pitched, room.earliestStart, minLength, room.startLo, room.startHi,
                                                 room.endLo, room.endHi, room.mayLeaveWindows);
        if (judge.joinRank (mended) == 2)
            return mended;
        if (const auto fromStretch = joinHardSeamInSwell (judge, pitched, room); judge.joinRank (fromStretch) == 2)
            return fromStretch;
        // A struck note whose partials drift from whole periods of its fundamental, and decay
        // each at its own rate, gathers the more of that drift the longer the loop: it may join
        // nowhere over the shortest loop the mend makes, and cleanly over a shorter one. A Flux
        // search guided by a loop takes loops down to 60 % of it (fluxSearchWindow), and one
        // guided by such a loop as far again; so where none of the mend's own length joins, the
        // mend weighs loops as short as each of those in turn, longest first, as long as a loop
        // of whole cycles that short still keeps the pitch (the first, guided by the loop itself,
        // is weighed whatever its length).
        const int floorLength = shortestLoopKeepingPitch();
        int tried = std::min (minLength, pitched.end - pitched.start);
        int guide = pitched.end - pitched.start;
        for (bool first = true;; first = false)
        {
            FindLoopOptions guided;
            guided.loopStartHint = pitched.start;
            guided.loopEndHint = pitched.start + guide;
            const int windowShortest = fluxSearchWindow (0, judge.audioOf().getNumSamples(), judge.sampleRateOf(), guided).minLength;
            const int shortest = first ? windowShortest : std::max (floorLength, windowShortest);
            if (shortest >= guide)
                break;
            guide = shortest;
            if (shortest < tried)
            {
                tried = shortest;
                if (const auto shorter = joinHardSeamCleanly (judge, pitched, room.earliestStart, shortest, room.startLo,
                                                              room.startHi, room.endLo, room.endHi, room.mayLeaveWindows);
                    judge.joinRank (shorter) == 2)
                    return shorter;
            }
            if (shortest <= floorLength)
                break;
        }
        return mended;
    }
    return pitched;
}

bool placeSampleLoopFinally (SampleModel& sample)
{
    if (sample.loopBoundsAuthority != 0 || ! sample.hasExistingLoop || sample.loopEnd <= sample.loopStart + 2
        || sample.audio.get().getNumSamples() < 8)
        return false;
    const LoopJudge judge (sample);
    const LoopSpan now { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) };
    const auto placed = finalLoopPlacement (judge, now, LoopRoom::steadyPart (judge, attackEndOf (sample)));
    sample.loopStart = placed.start;
    sample.loopEnd = placed.end;
    sample.hasExistingLoop = placed.end > placed.start;
    return placed.start != now.start || placed.end != now.end;
}

std::optional<float> rootPeriodOf (const SampleModel& sample)
{
    return rootNotePeriod (sample.rootNote >= 0 ? std::optional<int> (sample.rootNote) : std::nullopt, sample.sampleRate);
}

int sustainEndOf (const SampleModel& sample)
{
    const auto& audio = sample.audio.get();
    const int n = std::max (2, std::min (audio.getNumSamples(), toFrameIndex (sample.length)));
    int end = std::min (n, findLoopRegion (audio, sample.sampleRate, -1).second + 1);
    if (sample.autosampleSustainSamples > 0)
        end = std::min (end, std::max (3, sample.autosampleSustainSamples + 1));
    return std::max (3, end);
}

int attackEndOf (const SampleModel& sample)
{
    const auto region = findLoopRegion (sample.audio.get(), sample.sampleRate, -1);
    const int skip = sample.sampleRate > 1000.0 ? roundSat (kAttackSkipSeconds * sample.sampleRate) : 0;
    return std::min (region.first + skip, std::max (0, region.second - 3));
}

bool keepLoopWhenNotWorse (SampleModel& sample, LoopSpan before)
{
    if (sample.loopBoundsAuthority != 0 || ! sample.hasExistingLoop || sample.loopEnd <= sample.loopStart
        || sample.audio.get().getNumSamples() < 8)
        return false;
    const LoopJudge judge (sample);
    const LoopSpan now { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) };
    LoopSpan kept = now;
    if ((now.start != before.start || now.end != before.end) && before.end > before.start + 2
        && ! judge.acceptable (now, before))
        kept = before;
    LoopRoom room;
    room.earliestStart = attackEndOf (sample);
    room.mendHardSeam = room.holdBlendLevel = false;
    kept = finalLoopPlacement (judge, kept, room);
    sample.loopStart = kept.start;
    sample.loopEnd = kept.end;
    sample.hasExistingLoop = kept.end > kept.start;
    return kept.start != now.start || kept.end != now.end;
}

LoopSpan loopKeepingCrossfadeLength (const SampleModel& sample, int startHi, int endHi)
{
    const LoopSpan now { toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd) };
    const auto& audio = sample.audio.get();
    const int n = audio.getNumSamples();
    const int length = now.end - now.start;
    if (sample.fluxMode || sample.loopBoundsAuthority != 0 || ! sample.hasExistingLoop || length <= 2 || now.start < 0
        || now.end > n || n < 8 || length > std::numeric_limits<int>::max() / 2)
        return now;
    const bool helix = sample.helixMode || sample.helixManualPending;
    if (! helix && sample.crossfadeSamples <= 0)
        return now;
    // The crossfade the loop asks for where the room before its start does not limit it.
    const char* tag = helix ? "helix" : "algo1";
    const int wanted = LoopEngine::effectiveCrossfadeLength (length, 2 * length, sample.crossfadeSamples, 2 * length,
                                                             sample.sampleRate, sample.rootNote, tag, sample.helixAssistPercent);
    const int earliest = attackEndOf (sample);
    const int64_t needed = (int64_t) earliest + wanted;
    if (wanted <= 0 || now.start >= needed || needed > startHi)
        return now;
    const LoopJudge judge (sample);
    const int shift = (int) (needed - now.start);
    const double p = judge.period().has_value() ? (double) *judge.period() : 1.0;
    const int placed = now.start + roundSat (std::ceil (shift / p) * p);
    const int start = judge.keepPhase (now.start, placed, (int) needed, startHi);
    const LoopSpan later { start, start + length };
    if (later.start < needed || later.start > startHi || later.end > std::min (endHi, n) || ! judge.acceptable (later, now))
        return now;
    return later;
}

namespace
{
/** What a crossfade choice depends on besides the stretch of sound it renders. */
struct CrossfadeQuestion
{
    int loopStart, loopEnd, requested, frames, rootNote;
    double sampleRate;
    int offset;

    bool operator== (const CrossfadeQuestion& o) const noexcept
    {
        return loopStart == o.loopStart && loopEnd == o.loopEnd && requested == o.requested && frames == o.frames
               && rootNote == o.rootNote && std::memcmp (&sampleRate, &o.sampleRate, sizeof sampleRate) == 0
               && offset == o.offset;
    }
};

struct RememberedCrossfade
{
    bool known = true; ///< false once forgotten: only its memory is kept, for the next choice
    CrossfadeQuestion question;
    /** The holding of the sound the stretch lies in (searchmemo::heldSoundNumber), or 0 when the
        stretch's frames are kept instead. */
    uint64_t heldSound = 0;
    juce::AudioBuffer<float> stretch;
    std::pair<int, juce::String> answer;
};

std::vector<RememberedCrossfade>& rememberedCrossfades()
{
    thread_local std::vector<RememberedCrossfade> known;
    return known;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

std::pair<int, juce::String> chooseCrossfadeOfStretch (const juce::AudioBuffer<float>& part, int s, int e, int loopStart,
                                                      int loopEnd, int n, double sampleRate, int rootNote, int requested,
                                                      float partPeakAtMost, const std::vector<float>* soundMix, int offset);
} // namespace

void forgetRememberedCrossfades()
{
    // The answers go; the memory their stretches took is kept for the next choices, as a thread
    // that goes on to its next sound keeps it (freeing and taking it anew makes fresh pages).
    for (auto& k : rememberedCrossfades())
        k.known = false;
}

std::pair<int, juce::String> chooseXrayCrossfade (const juce::AudioBuffer<float>& audio, double sampleRate, int rootNote,
                                                  int loopStart, int loopEnd, int requested)
{
    const int n = audio.getNumSamples();
    if (loopStart < 0 || loopEnd > n || loopEnd <= loopStart)
        return { requested, "linear" };
    const int firstXf = LoopEngine::effectiveCrossfadeLength (loopStart, loopEnd, requested, n, sampleRate, rootNote, "algo1", 0);
    const auto stretch = stretchFor (audio, loopStart, loopEnd, std::max (requested, firstXf));
    const auto& part = stretch.audio;
    const int s = loopStart - stretch.offset, e = loopEnd - stretch.offset;

    // One road chooses for the same loop several times (the import, its per-sample search, the
    // batch): the same stretch and question give the same answer.
    // On the sound a road's search holds, the question and the holding name the frames: nothing
    // of them is copied or compared.
    const CrossfadeQuestion question { loopStart, loopEnd, requested, n, rootNote, sampleRate, stretch.offset };
    const uint64_t held = searchmemo::heldSoundNumber (audio);
    auto& known = rememberedCrossfades();
    for (const auto& k : known)
        if (k.known && k.question == question && k.heldSound == held && (held != 0 || sameSamples (k.stretch, part)))
            return k.answer;
    // The stretch's frames are at most the sound's peak (taken once for a sound its search holds).
    // The mix its road's search made of this sound, when it holds it: the choice's correlations
    // read their stretches from it.
    const auto soundMix = searchmemo::heldMixOf (audio);
    const auto answer = chooseCrossfadeOfStretch (part, s, e, loopStart, loopEnd, n, sampleRate, rootNote, requested,
                                                  peakMagnitude (audio, n), soundMix.get(), stretch.offset);
    // Any other stretch refers to a sound that may change: what is remembered must be a copy of
    // its frames, made in the memory of the choice it replaces (a stretch of a long loop is a
    // large buffer to fault in).
    juce::AudioBuffer<float> frames;
    if (known.size() >= 2)
    {
        frames = std::move (known.front().stretch);
        known.erase (known.begin());
    }
    if (held == 0)
        frames.makeCopyOf (part, true);
    known.push_back ({ true, question, held, std::move (frames), answer });
    return answer;
}

namespace
{
std::pair<int, juce::String> chooseCrossfadeOfStretch (const juce::AudioBuffer<float>& part, int s, int e, int loopStart,
                                                      int loopEnd, int n, double sampleRate, int rootNote, int requested,
                                                      float partPeakAtMost, const std::vector<float>* soundMix, int offset)
{
    std::pair<int, juce::String> best { requested, "linear" };
    double bestDip = 1.0e9;
    juce::AudioBuffer<float> ownRoom;
    const auto correlation = [&part, soundMix, offset] (int a, int b, int length) {
        return correlationOfStretches (part, a, b, length, soundMix, offset);
    };
    std::optional<double> dipLimit;
    int request = requested;
    for (int round = 0; round < 8; ++round)
    {
        const int xf = LoopEngine::effectiveCrossfadeLength (loopStart, loopEnd, request, n, sampleRate, rootNote, "algo1", 0);
        if (xf <= 0)
            return best; // nothing (more) to render: the least dipping length found so far
        // In phase: a linear fade keeps the level; uncorrelated: equal power does.
        const float r = correlation (e - xf, s - xf, xf);
        const char* first = r >= 0.5f ? "linear" : "equal";
        const char* second = r >= 0.5f ? "equal" : "linear";
        for (const char* curve : { first, second })
        {
            const double dip = renderedDipDb (part, s, e, request, xf, sampleRate, rootNote, curve, roomForRenders (ownRoom),
                                              partPeakAtMost);
            if (dip < bestDip)
            {
                bestDip = dip;
                best = { request, curve };
            }
            if (dip <= 0.9)
                return { request, curve };
            // Measured once, and only for a dip the fixed limit refuses.
            if (! dipLimit.has_value())
                dipLimit = crossfadeDipLimitDb (part, s, e, sampleRate, rootNote);
            if (dip <= *dipLimit)
                return { request, curve };
        }
        request = xf / 2;
        if (request < 64)
            break;
    }
    return best;
}
} // namespace

void keepXrayCrossfadeLevel (SampleModel& sample)
{
    if (sample.fluxMode || sample.helixMode || sample.helixManualPending || ! sample.hasExistingLoop
        || sample.loopEnd <= sample.loopStart + 2 || sample.crossfadeSamples <= 0)
        return;
    const auto& audio = sample.audio.get();
    const int s = toFrameIndex (sample.loopStart), e = toFrameIndex (sample.loopEnd);
    const int xf = LoopEngine::effectiveCrossfadeLength (s, e, sample.crossfadeSamples, audio.getNumSamples(),
                                                         sample.sampleRate, sample.rootNote, "algo1", 0);
    if (xf <= 0)
        return;
    if (s < 0 || e > audio.getNumSamples())
        return;
    const auto stretch = stretchFor (audio, s, e, std::max (xf, sample.crossfadeSamples));
    const int ps = s - stretch.offset, pe = e - stretch.offset;
    juce::AudioBuffer<float> room;
    const double dip = renderedDipDb (stretch.audio, ps, pe, sample.crossfadeSamples, xf, sample.sampleRate, sample.rootNote,
                                      sample.crossfadeCurve, room);
    if (dip > 0.9 && dip > crossfadeDipLimitDb (stretch.audio, ps, pe, sample.sampleRate, sample.rootNote))
        chooseXrayCrossfadeFor (sample);
}

void chooseXrayCrossfadeFor (SampleModel& sample)
{
    if (sample.fluxMode || sample.helixMode || sample.helixManualPending || ! sample.hasExistingLoop
        || sample.loopEnd <= sample.loopStart + 2 || sample.crossfadeSamples <= 0)
        return;
    const auto [length, curve] = chooseXrayCrossfade (sample.audio.get(), sample.sampleRate, sample.rootNote,
                                                      toFrameIndex (sample.loopStart), toFrameIndex (sample.loopEnd),
                                                      sample.crossfadeSamples);
    sample.crossfadeSamples = length;
    sample.crossfadeCurve = curve;
}
} // namespace corvanta
