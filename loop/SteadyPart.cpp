#include "loop/SteadyPart.h"

#include "loop/RegionMath.h"
#include "loop/SearchMemo.h"
#include "loop/SoundRegions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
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
constexpr double kSmoothingSeconds = 0.2;  // the envelope that vibrato, tremolo and noise cannot cut short
constexpr double kShortSeconds = 0.02;     // the short-term level the exact end is taken on
constexpr double kHopSeconds = 0.005;
constexpr double kAttackSeconds = 0.1;     // skipped before the sustain's level is taken
constexpr float kSustainToleranceDb = 1.0f;
constexpr float kEdgeToleranceDb = 0.25f;  // the 20 ms level against the level just before it
constexpr float kHoldSpreadDb = 2.0f;      // wider spread (10th to 90th percentile): the note decays throughout
constexpr float kFadeRangeDb = 0.6f;       // a fading note's loop region changes level by less than this
constexpr double kLoudRangeDb = 10.0;      // a note sounds loud within this of its loudest level
constexpr double kReleaseDropDb = 3.0;      // a fall after a fading note's flattest stretch that is a release
constexpr double kSlowReleaseDbPerChunk = 0.25; // per 5 ms: 50 dB/s
constexpr double kReleaseWindowSeconds = 0.03;  // the level a release is fitted on
constexpr double kReleaseRoughWindowSeconds = 0.15; // and is first looked for on
constexpr double kReleaseMinDbPerSecond = 2.5;  // a release falls at least this fast
constexpr double kReleaseSteeperDbPerSecond = 1.5; // and this much faster than the held part
constexpr double kReleaseMinFallDb = 1.5;       // and by at least this much
constexpr double kReleaseFitRangeDb = 30.0;     // fitted down to this far below the loudest level
constexpr double kWholeCyclesSeconds = 0.1;     // the widest window a level over whole cycles is looked for in
constexpr double kHoldReachDb = 0.5;            // that level holds within this back to the attack's end
constexpr double kReachConfidence = 2.0;        // residual variances the knee on that hold may cost
constexpr double kHoldReachJitters = 3.0;       // or within this many times its own jitter, on a short hold
constexpr double kReleaseHeldSeconds = 0.3;     // the held part the knee is refitted on
constexpr double kHeldRiseDbPerSecond = 3.0;    // a held level may rise this fast (a slow beat lifts it)
constexpr double kHeldRiseMinDbPerSecond = 0.5; // and rises, under a release, at least this fast
constexpr double kHeldRiseSeconds = 0.15;       // both measured over at least this long
constexpr double kSteadyRiseChange = 0.25;      // its halves (and the release's) change at rates this close (of the faster)
constexpr double kReleaseAheadDb = 12.0;        // the release the knee is refitted on
constexpr double kKneeConfidence = 6.0;         // residual variances a knee may cost and still count
constexpr double kKneeErrorsHeldBack = 2.5;     // a held part ends this many standard errors of an uncertain knee before it
constexpr double kShortHoldLoopSeconds = 0.1;   // as far as leaves this much of the hold after the attack
constexpr double kKneeBatchSeconds = 0.2;       // the stretches the residual noise is measured over
constexpr int kBeatHarmonics = 5;               // a beat's level shape: its rate and four multiples
constexpr double kBeatShortestSeconds = 0.4;    // the fastest beat looked for (2.5 Hz)
constexpr double kBeatLongestSpans = 4.0;       // the slowest: a quarter of it over the fitted level
constexpr double kBeatPeriodRatio = 1.05;       // between the beat periods tried
constexpr double kBeatStepSeconds = 0.02;       // the level's points the periods are tried on
constexpr int kBeatPoints = 200;                // at most this many
constexpr double kBeatSmoothSeconds = 0.1;      // and the level they read
constexpr double kBeatWindowSeconds = 0.04;     // the level a beat is fitted on: wider than the release's, whose
                                                // ripple (cycles cut by its window) would hide a slow beat
constexpr double kBeatSeconds = 6.0;            // the last seconds of a note a beat is fitted on
constexpr double kBeatMinSpreadDb = 0.03;       // two lines miss the level by at least this (rms)
constexpr double kBeatGain = 2.0;               // and the beat's fit is this much closer
constexpr double kBeatAliasGain = 2.5;          // and still this much on points spaced otherwise
constexpr double kBeatReleaseSeconds = 0.25;    // a release told from a beat lasts this long (to the fit's floor)

double toDb (double power) { return 10.0 * std::log10 (std::max (power, 1.0e-18)); }

/** Mean power (over frames and channels) of chunks of `hop` frames from frame a. */
std::vector<double> chunkPowers (const juce::AudioBuffer<float>& buffer, int a, int endExclusive, int hop)
{
    const int count = std::max (0, (endExclusive - a) / hop);
    std::vector<double> power ((size_t) count, 0.0);
    const int channels = buffer.getNumChannels();
    // Each chunk's sum is its own, so several are summed side by side.
    std::vector<const float*> starts ((size_t) count);
    std::vector<double> sums ((size_t) count);
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* d = buffer.getReadPointer (ch);
        for (int k = 0; k < count; ++k)
            starts[(size_t) k] = d + a + k * hop;
        finiteSquareSumsSideBySide (starts.data(), count, hop, sums.data());
        for (int k = 0; k < count; ++k)
            power[(size_t) k] += sums[(size_t) k];
    }
    const double scale = 1.0 / std::max (1.0, (double) channels * (double) hop);
    for (auto& p : power)
        p *= scale;
    return power;
}

/** Level in dB of the mean power over chunks [from, to] (clipped to the list). */
struct PowerPrefix
{
    explicit PowerPrefix (const std::vector<double>& power) : sums (power.size() + 1, 0.0)
    {
        for (size_t k = 0; k < power.size(); ++k)
            sums[k + 1] = sums[k] + power[k];
    }
    double levelDb (int from, int to) const
    {
        const int n = (int) sums.size() - 1;
        from = std::max (0, from);
        to = std::min (n - 1, to);
        if (to < from)
            return toDb (0.0);
        return toDb ((sums[(size_t) to + 1] - sums[(size_t) from]) / (double) (to - from + 1));
    }
    std::vector<double> sums;
};

/** Where the value `fraction` of the way up `count` values sorted ascending lies (count > 0). */
std::ptrdiff_t percentileIndex (size_t count, double fraction)
{
    return clampInt (roundSat (fraction * (double) (count - 1)), 0, (int) count - 1);
}

/** The value at `fraction` of the way up `values` (0 when there are none): the one a sort would put
    there, found without sorting them all. The values are reordered. */
double percentileOf (std::vector<double>& values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto at = values.begin() + percentileIndex (values.size(), fraction);
    std::nth_element (values.begin(), at, values.end());
    return *at;
}

/** The longest run [i, j] of `level` whose values stay within `rangeDb` of each other; the
    earlier (louder) one on a tie. */
std::pair<int, int> longestFlatRun (const std::vector<double>& level, int from, int to, double rangeDb)
{
    std::deque<int> mins, maxs;
    std::pair<int, int> best { from, from };
    int i = from;
    for (int j = from; j <= to; ++j)
    {
        while (! mins.empty() && level[(size_t) mins.back()] >= level[(size_t) j])
            mins.pop_back();
        mins.push_back (j);
        while (! maxs.empty() && level[(size_t) maxs.back()] <= level[(size_t) j])
            maxs.pop_back();
        maxs.push_back (j);
        while (level[(size_t) maxs.front()] - level[(size_t) mins.front()] > rangeDb)
        {
            ++i;
            if (mins.front() < i)
                mins.pop_front();
            if (maxs.front() < i)
                maxs.pop_front();
        }
        if (j - i > best.second - best.first)
            best = { i, j };
    }
    return best;
}
} // namespace

namespace
{
/** How long a sound stays loud (its level within 10 dB of its loudest 20 ms), and the attack skip
    and smoothing scaled to it. */
struct LoudSpan
{
    int shortChunks = 1;
    int half = 1;
    int attack = 0;
    double scale = 1.0;
    bool click = true; ///< loud for less than two 20 ms stretches: not a note
};

LoudSpan loudSpanOf (const PowerPrefix& prefix, int count, int hop, double sampleRate)
{
    LoudSpan span;
    // A short note gets an attack skip and a smoothing scaled to how long it sounds loud:
    // otherwise the two alone outlast its held part, and its release would be taken for its sustain.
    span.shortChunks = std::max (1, roundSat (kShortSeconds * sampleRate / hop));
    int loudFirst = -1, loudLast = -1;
    double loudest = -1.0e300;
    std::vector<double> level ((size_t) std::max (0, count));
    for (int k = 0; k < count; ++k)
        loudest = std::max (loudest, level[(size_t) k] = prefix.levelDb (k - span.shortChunks + 1, k));
    for (int k = 0; k < count; ++k)
        if (level[(size_t) k] >= loudest - kLoudRangeDb)
        {
            loudLast = k;
            if (loudFirst < 0)
                loudFirst = k;
        }
    span.click = loudLast - loudFirst + 1 < 2 * span.shortChunks;
    const double fullHalf = 0.5 * kSmoothingSeconds * sampleRate / hop, fullAttack = kAttackSeconds * sampleRate / hop;
    span.scale = std::min (1.0, (double) (loudLast - loudFirst + 1) / (fullAttack + 6.0 * fullHalf));
    span.half = std::max (1, roundSat (span.scale * fullHalf));
    span.attack = roundSat (span.scale * fullAttack);
    span.shortChunks = std::max (1, std::min (span.shortChunks, span.half));
    return span;
}

/** A held level, then a release: the level (dB) of chunks [from, to] fitted by two straight lines
    that meet at one chunk, the knee. Each candidate knee is solved by least squares from running
    sums, so the whole search costs a pass over the chunks. */
class KneeFit
{
public:
    KneeFit (const std::vector<double>& levelDb, int from, int to) : first (from), last (to)
    {
        const int count = to - from + 1;
        // Levels about their mean, so the sums stay small.
        for (int i = 0; i < count; ++i)
            offset += levelDb[(size_t) (from + i)] / count;
        s0.assign ((size_t) count + 1, 0.0);
        s1 = s2 = se = sxe = s0;
        for (int i = 0; i < count; ++i)
        {
            const double x = i, e = levelDb[(size_t) (from + i)] - offset;
            s0[(size_t) i + 1] = s0[(size_t) i] + 1.0;
            s1[(size_t) i + 1] = s1[(size_t) i] + x;
            s2[(size_t) i + 1] = s2[(size_t) i] + x * x;
            se[(size_t) i + 1] = se[(size_t) i] + e;
            sxe[(size_t) i + 1] = sxe[(size_t) i] + x * e;
            sumSquares += e * e;
        }
    }

    struct Line
    {
        double level = 0.0;        ///< at the knee
        double before = 0.0;       ///< slope before the knee, dB per chunk
        double after = 0.0;        ///< slope after it
        double residual = 1.0e300; ///< sum of squared residuals
    };

    /** The best two lines meeting at chunk `knee` (from < knee < to); with `flatBefore` the line
        before the knee is held level. */
    Line at (int knee, bool flatBefore) const
    {
        const int k = knee - first, count = last - first + 1;
        // Before the knee: chunks [0, k] with u = x - k <= 0; after it: (k, count) with u = x - k > 0.
        auto range = [] (const std::vector<double>& s, int a, int b) { return s[(size_t) b] - s[(size_t) a]; };
        const double xk = k;
        const double nL = range (s0, 0, k + 1), nR = range (s0, k + 1, count);
        const double uL = range (s1, 0, k + 1) - xk * nL;
        const double uR = range (s1, k + 1, count) - xk * nR;
        const double uuL = range (s2, 0, k + 1) - 2.0 * xk * range (s1, 0, k + 1) + xk * xk * nL;
        const double uuR = range (s2, k + 1, count) - 2.0 * xk * range (s1, k + 1, count) + xk * xk * nR;
        const double e = range (se, 0, count);
        const double euL = range (sxe, 0, k + 1) - xk * range (se, 0, k + 1);
        const double euR = range (sxe, k + 1, count) - xk * range (se, k + 1, count);
        const double n = nL + nR;
        Line line;
        if (uuR <= 0.0 || (! flatBefore && uuL <= 0.0))
            return line;
        if (flatBefore)
        {
            const double det = n * uuR - uR * uR;
            if (! (std::abs (det) > 1.0e-12))
                return line;
            line.level = (e * uuR - uR * euR) / det;
            line.after = (n * euR - uR * e) / det;
            line.residual = std::max (0.0, sumSquares - (line.level * e + line.after * euR));
        }
        else
        {
            // Normal equations of (level, before, after); the two slopes share no term.
            const double det = n * uuL * uuR - uL * uL * uuR - uR * uR * uuL;
            if (! (std::abs (det) > 1.0e-12))
                return line;
            line.level = (e * uuL * uuR - uL * euL * uuR - uR * euR * uuL) / det;
            line.before = (euL - uL * line.level) / uuL;
            line.after = (euR - uR * line.level) / uuR;
            line.residual = std::max (0.0, sumSquares - (line.level * e + line.before * euL + line.after * euR));
        }
        line.level += offset;
        return line;
    }

    /** The fitted level at chunk k for a knee at `knee`. */
    static double predicted (const Line& line, int knee, int k)
    {
        return line.level + (k <= knee ? line.before : line.after) * (double) (k - knee);
    }

private:
    int first, last;
    double offset = 0.0;
    std::vector<double> s0, s1, s2, se, sxe;
    double sumSquares = 0.0;
};

/** The levels of one sound's chunks, each over the chunks `half` on either side, each taken
    (a logarithm apiece) once: the release is looked for several times on one sound, each time
    over the same windows of the same chunks, and the level over whole cycles tries ten window
    widths, among them those of the release's and the beat's own levels. */
class WindowLevels
{
public:
    WindowLevels (const PowerPrefix& levelsOf, int chunks) : prefix (levelsOf), count (chunks) {}

    /** The level of chunk k over chunks [k - half, k + half] (0 <= k < count, half >= 0). */
    double at (int k, int half)
    {
        if ((size_t) half >= byHalf.size())
            byHalf.resize ((size_t) half + 1);
        auto& taken = byHalf[(size_t) half];
        if (taken.level.empty())
        {
            taken.level.assign ((size_t) count, 0.0);
            taken.known.assign ((size_t) count, 0);
        }
        if (! taken.known[(size_t) k])
        {
            taken.level[(size_t) k] = prefix.levelDb (k - half, k + half);
            taken.known[(size_t) k] = 1;
        }
        return taken.level[(size_t) k];
    }

    int chunks() const noexcept { return count; }

private:
    struct Taken
    {
        std::vector<double> level;
        std::vector<char> known;
    };
    const PowerPrefix& prefix;
    int count;
    std::vector<Taken> byHalf;
};

/** The level of chunks [from, to] of a sound, each over the chunks `half` on either side (0
    elsewhere). */
std::vector<double> levelsOver (WindowLevels& levels, int from, int to, int half)
{
    std::vector<double> level ((size_t) levels.chunks(), 0.0);
    for (int k = from; k <= to; ++k)
        level[(size_t) k] = levels.at (k, half);
    return level;
}

/** The slope (dB per chunk) of the least-squares line through level[from..to]. */
double slopeOf (const std::vector<double>& level, int from, int to)
{
    const double n = to - from + 1, mid = 0.5 * (from + to);
    double mean = 0.0;
    for (int k = from; k <= to; ++k)
        mean += level[(size_t) k] / n;
    double sxy = 0.0, sxx = 0.0;
    for (int k = from; k <= to; ++k)
    {
        sxy += (k - mid) * (level[(size_t) k] - mean);
        sxx += (k - mid) * (k - mid);
    }
    return sxx > 0.0 ? sxy / sxx : 0.0;
}

/** Whether level[from..to] rises (`sign` 1) or falls (-1) at a steady rate: its two halves
    change at rates within kSteadyRiseChange of each other. The top of a swell does neither: its
    rise slows into the top, and the level turns there slowly. */
bool changesSteadily (const std::vector<double>& level, int from, int to, double sign)
{
    const int mid = (from + to) / 2;
    if (mid - from < 3 || to - mid < 3)
        return false;
    const double first = sign * slopeOf (level, from, mid), second = sign * slopeOf (level, mid, to);
    return first > 0.0 && second > 0.0 && std::abs (first - second) <= kSteadyRiseChange * std::max (first, second);
}

/** The chunk where a release begins among chunks [from, until] of a sound of `count` chunks, or -1
    when there is none: where the level, after holding (or falling slowly), begins to fall at
    least kReleaseMinDbPerSecond, kReleaseSteeperDbPerSecond faster than before, and keeps
    falling. The release of a recorded note falls at a steady rate in dB (an exponential decay),
    so its level after the knee is a straight line; the knee is where that line meets the held
    level. It is looked for roughly on a level smoothed over 150 ms, then on the 30 ms level around
    that, and the answer is the earliest knee the fit cannot tell from the best one: a loop that
    ends by it ends before the release, however slowly the release falls. `candidate` is set to
    the rough knee (-1: none); with `risingHoldOnly` only a release under a rising hold counts,
    or, where the level shows none, the release after a short hold placed on the whole sound. */
int findReleaseKnee (WindowLevels& levels, int from, int until, int hop, double sampleRate, bool risingHoldOnly,
                     int& candidate)
{
    const int count = levels.chunks();
    candidate = -1;
    const double perSecond = sampleRate / hop; // chunks per second
    const int half = std::max (1, roundSat (0.5 * kReleaseWindowSeconds * perSecond));
    const int roughHalf = std::max (half, roundSat (0.5 * kReleaseRoughWindowSeconds * perSecond));
    const int lastWhole = std::min (until, count - 1 - half); // the last chunk whose window lies wholly in the sound
    const int soundWhole = count - 1 - half;
    const int minBefore = std::max (3, roundSat (0.02 * perSecond)), minAfter = std::max (4, roundSat (0.03 * perSecond));
    from = std::max (from, half);
    if (lastWhole - from < minBefore + minAfter)
        return -1;

    // The knee is looked for up to `until` only; a release under a rising hold is confirmed on the
    // whole sound after it.
    const auto level = levelsOver (levels, from, soundWhole, half);
    const double top = *std::max_element (level.begin() + from, level.begin() + lastWhole + 1);
    // The release is fitted down to 30 dB below the note's loudest level: below that lies the
    // recording's noise, not the note.
    int to = lastWhole, soundTo = soundWhole;
    while (to > from && level[(size_t) to] < top - kReleaseFitRangeDb)
        --to;
    while (soundTo > to && level[(size_t) soundTo] < top - kReleaseFitRangeDb)
        --soundTo;
    if (to - from < minBefore + minAfter)
        return -1;

    struct Best
    {
        int knee = -1;
        KneeFit::Line line;
    };
    auto bestKnee = [&] (const KneeFit& fit, int lo, int hi, bool flatBefore) {
        Best best;
        for (int j = lo + minBefore; j <= hi - minAfter; ++j)
            if (const auto line = fit.at (j, flatBefore); line.residual < best.line.residual)
                best = { j, line };
        return best;
    };
    const int back = std::max (roundSat (kReleaseHeldSeconds * perSecond), 2 * minBefore);
    // The level comes back only where the level over a tremolo or a breath comes back too: a
    // player's level jitters from cycle to cycle, and a low note's cycles ripple the 30 ms level,
    // by as much as a slow release has fallen in its first few hundred milliseconds.
    auto keepsFallingAfter = [&] (const Best& knee, int last) {
        const double back = knee.line.level - 0.5 * kReleaseMinFallDb;
        for (int k = knee.knee + 1; k <= last; ++k)
            if (knee.line.after * (double) (k - knee.knee) <= -kReleaseMinFallDb && level[(size_t) k] > back
                && levels.at (k, roughHalf) > back)
                return false;
        return true;
    };
    // Neighbouring residuals of a real note are not independent (a tremolo, a breath, the level
    // window itself), so the noise a fit is judged by is the variance of the residuals' means
    // over stretches of kKneeBatchSeconds (a tremolo cancels over them, a slow wander does not),
    // scaled back to one chunk.
    const int batch = std::max (2, roundSat (kKneeBatchSeconds * perSecond));
    auto noiseOn = [&] (const std::vector<double>& on, const Best& fit, int first, int last, int lines) {
        const double spread = std::sqrt (fit.line.residual / std::max (1, last - first + 1 - 4));
        double batchSquares = 0.0;
        int batches = 0;
        for (int b0 = first; b0 + batch - 1 <= last; b0 += batch, ++batches)
        {
            double sum = 0.0;
            for (int k = b0; k < b0 + batch; ++k)
                sum += on[(size_t) k] - KneeFit::predicted (fit.line, fit.knee, k);
            batchSquares += (sum / batch) * (sum / batch);
        }
        // The fitted lines take out part of the batches' own spread (two lines fitted on five
        // batches leave little in their means): that part is given back, as a variance's degrees
        // of freedom are, where the knee is placed.
        const double batchVariance = batches >= 3 ? batch * batchSquares / batches : 0.0;
        const double freedom = lines > 0 && batches > lines ? (double) batches / (batches - lines) : 1.0;
        return std::max (spread * spread, batchVariance * freedom);
    };
    auto noiseOf = [&] (const Best& fit, int first, int last, int lines) { return noiseOn (level, fit, first, last, lines); };

    auto straightResidualOver = [] (const std::vector<double>& on, int first, int last) {
        const double slope = slopeOf (on, first, last), mid = 0.5 * (first + last), n = last - first + 1;
        double mean = 0.0, squares = 0.0;
        for (int k = first; k <= last; ++k)
            mean += on[(size_t) k] / n;
        for (int k = first; k <= last; ++k)
        {
            const double r = on[(size_t) k] - mean - slope * (k - mid);
            squares += r * r;
        }
        return squares;
    };
    // A low note's cycles, cut by the 30 ms window, ripple its level by nearly a dB (E1: a window
    // of 1.4 cycles), as much as a tenth of a second of hold before a slow release differs from
    // one straight line. Over whole cycles the level does not ripple: of the windows up to
    // kWholeCyclesSeconds, the one whose level is smoothest (its second differences, against
    // what the window's width alone smooths) holds whole cycles, and hold plus release is
    // judged against one straight line on that level.
    std::vector<double> wholeCycles;
    int wholeHalf = 0;
    auto wholeCycleLevel = [&]() -> const std::vector<double>& {
        if (! wholeCycles.empty())
            return wholeCycles;
        const int widest = std::max (1, roundSat (0.5 * kWholeCyclesSeconds * perSecond));
        double smoothest = 1.0e300;
        int smoothestHalf = 0;
        for (int h = 1; h <= widest; ++h)
        {
            // The sum only grows (and so does its product with the width): a window is left as
            // soon as it is no smoother than the smoothest so far, without the rest of its levels.
            const double width = 2.0 * h + 1.0;
            double rough2 = 0.0;
            bool smoother = true;
            for (int k = from + 1; k < to && smoother; ++k)
            {
                const double d2 = levels.at (k + 1, h) - 2.0 * levels.at (k, h) + levels.at (k - 1, h);
                rough2 += d2 * d2;
                smoother = rough2 * width * width < smoothest;
            }
            if (smoother && rough2 * width * width < smoothest)
            {
                smoothest = rough2 * width * width;
                smoothestHalf = h;
            }
        }
        if (smoothestHalf > 0)
        {
            wholeCycles = levelsOver (levels, from, soundWhole, smoothestHalf);
            wholeHalf = smoothestHalf;
        }
        return wholeCycles;
    };
    // The earliest knee that fits about as well, within the noise.
    auto walkBackOn = [&] (const KneeFit& kneeFit, const Best& fit, int first, bool flatBefore, double tolerance) {
        int knee = fit.knee;
        while (knee - 1 >= first + minBefore && kneeFit.at (knee - 1, flatBefore).residual <= tolerance)
            --knee;
        return knee;
    };
    // The hold over whole cycles, taken back from chunk `first` for as long as that level stays
    // within `within` dB of `held`: to where the attack really ends. `reaching` (the whole-cycle
    // level) is filled back to there, and that chunk returned.
    auto reachHoldBack = [&] (double held, double within, int first, std::vector<double>& reaching) {
        int start = first;
        for (; start - 1 >= wholeHalf; --start)
        {
            const double earlier = levels.at (start - 1, wholeHalf);
            if (std::abs (earlier - held) > within)
                break;
            reaching[(size_t) start - 1] = earlier;
        }
        return start;
    };
    // A short hold whose level jitters from cycle to cycle leaves too little hold in any
    // neighbourhood of the knee to tell it from one straight line, and the knee of the whole
    // sound's rough level may lie far into the release. Its release is then placed on the whole
    // sound: a held level from where the attack really ends (the level over whole cycles stays
    // within kHoldReachDb, or kHoldReachJitters times its own jitter about the fit, of the held
    // level) and one line through the release, down to 30 dB below the loudest level. The
    // release's seconds of fall fix that line, and it meets the held level at the knee. It counts
    // where it falls fast enough and far enough, never comes back, and hold and release explain
    // the level better than one straight line does by more than two of the fit's residual
    // variances (a note that decays throughout is one line). The hold must also last past the
    // end of the attack skip and past the start of the reached hold by more than the shortest
    // stretch a line is fitted on: a note that fades from its attack on fits a held level
    // only over the top of its attack. With `overBatches`, the price of the knee is the fit's
    // noise over stretches of kKneeBatchSeconds instead (a slow wander counts in full there).
    // -1: no such release.
    auto kneeAfterShortHold = [&] (bool overBatches) -> int {
        const int lastKnee = std::min (until, soundTo - minAfter);
        if (lastKnee < from + minBefore)
            return -1;
        const auto& even = wholeCycleLevel();
        auto heldThenFalling = [&] (const KneeFit& fit, int first) {
            Best found;
            for (int k = first + minBefore; k <= lastKnee; ++k)
                if (const auto line = fit.at (k, true); line.residual < found.line.residual)
                    found = { k, line };
            return found;
        };
        const auto fromSkip = heldThenFalling (KneeFit (even, from, soundTo), from);
        if (fromSkip.knee < 0)
            return -1;
        const double jitter = std::sqrt (fromSkip.line.residual / std::max (1, soundTo - from + 1 - 3));
        auto reaching = even;
        const int start = reachHoldBack (fromSkip.line.level, std::max (kHoldReachDb, kHoldReachJitters * jitter), from, reaching);
        const KneeFit fit (reaching, start, soundTo);
        const auto held = heldThenFalling (fit, start);
        if (held.knee < from + 2 * minBefore || held.knee <= start + minBefore || held.knee > from + back)
            return -1;
        const double variance = held.line.residual / std::max (1, soundTo - start + 1 - 3);
        const bool falls = held.line.after * perSecond <= -kReleaseMinDbPerSecond
                           && -held.line.after * (double) (soundTo - held.knee) >= std::max (kReleaseMinFallDb, 4.0 * std::sqrt (variance));
        const double price = overBatches ? noiseOn (reaching, held, start, soundTo, 2) : variance;
        return falls && straightResidualOver (reaching, start, soundTo) > held.line.residual + 2.0 * price
                       && keepsFallingAfter (held, soundTo)
                   ? held.knee
                   : -1;
    };
    // Roughly, on a level smoothed over a tremolo or a breath, over the whole sound.
    const auto smooth = levelsOver (levels, from, to, roughHalf);
    const auto rough = bestKnee (KneeFit (smooth, from, to), from, to, false);
    if (rough.knee < 0 || rough.line.after >= 0.0)
        return risingHoldOnly ? kneeAfterShortHold (false) : -1;
    candidate = rough.knee;

    // The knee again on its own neighbourhood: the held part only as far back as it keeps one
    // slope (a long note may swell or settle earlier), the release only over its first 12 dB (a
    // release may slow down or speed up further on).
    const int ahead = std::max (roundSat (std::min (2.0, kReleaseAheadDb / (-rough.line.after * perSecond)) * perSecond), 2 * minAfter);
    const int lo = std::max (from, rough.knee - back), hi = std::min (to, rough.knee + ahead);
    if (hi - lo < minBefore + minAfter)
        return risingHoldOnly ? kneeAfterShortHold (false) : -1;
    const KneeFit local (level, lo, hi);
    const auto best = bestKnee (local, lo, hi, false);
    if (best.knee < 0)
        return risingHoldOnly ? kneeAfterShortHold (false) : -1;

    // Is it a release? It falls fast enough, faster than the level before it, by more than the
    // fit's own noise, and the level never comes back.
    const auto& line = best.line;
    const double afterDbPerSecond = line.after * perSecond, beforeDbPerSecond = line.before * perSecond;
    const int points = hi - lo + 1;
    const double sigma = std::sqrt (line.residual / std::max (1, points - 4));
    const double fall = -line.after * (double) (hi - best.knee);
    const bool fallsBelowHold = afterDbPerSecond <= -kReleaseMinDbPerSecond && afterDbPerSecond <= beforeDbPerSecond - kReleaseSteeperDbPerSecond
                                && fall >= std::max (kReleaseMinFallDb, 4.0 * sigma);
    auto keepsFalling = [&] (int last) { return keepsFallingAfter (best, last); };

    // A short hold whose level jitters from cycle to cycle (a player who cannot hold it) fits a
    // slope of its own that the jitter alone gives it, and can tilt it as steeply as a slow
    // release falls. Where the level falls after the knee and a held level fits as well before
    // it, the release is judged against that held level; but only where the hold and the fall
    // explain the level better than one straight line does by more than two of the fit's
    // residual variances, the price of the knee (a note that decays throughout fits the line).
    const auto flat = bestKnee (local, lo, hi, true);
    const double flatAfter = flat.line.after * perSecond;
    const double noise = kKneeConfidence * noiseOf (best, lo, hi, 0);
    auto holdBeatsStraightLine = [&] (int first, int last) {
        const auto& even = wholeCycleLevel();
        const auto held = bestKnee (KneeFit (even, first, last), first, last, true);
        if (held.knee < 0)
            return false;
        const double variance = held.line.residual / std::max (1, last - first + 1 - 3);
        return straightResidualOver (even, first, last) > held.line.residual + 2.0 * variance;
    };
    // The level must fall after that knee by itself too. The best knee of two free lines is no
    // judge of that on a long hold whose level jitters by a dB (a low note played unsteadily):
    // with only the last of the hold in the fit, the jitter can pull that knee anywhere into the
    // release, where what follows it is flat. Two free lines at the held level's own knee say it
    // there, where they find no rise before it (a level that rises and then falls is a beat's
    // crest or a swell's top, judged against its rise below) beyond what the level's jitter gives
    // the slope of a hold that short (a tenth of a second of it tilts by a few dB/s).
    // The error of a line's slope (dB/s) fitted to `points` levels that jitter by sigma.
    auto jitterSlopeOver = [&] (double points) {
        return sigma * std::sqrt (12.0 / std::max (1.0, points * (points * points - 1.0))) * perSecond;
    };
    auto fallsFromHoldAt = [&] (int knee) {
        const auto twoLines = local.at (knee, false);
        const double before = twoLines.before * perSecond, after = twoLines.after * perSecond;
        return before < kHeldRiseMinDbPerSecond + jitterSlopeOver (knee - lo + 1.0) && after <= -kReleaseMinDbPerSecond
               && after <= before - kReleaseSteeperDbPerSecond;
    };
    const bool fallsBelowFlatHold = flat.knee >= 0 && (afterDbPerSecond <= -kReleaseMinDbPerSecond || fallsFromHoldAt (flat.knee))
                                    && flatAfter <= -kReleaseMinDbPerSecond
                                    && flatAfter <= -kReleaseSteeperDbPerSecond
                                    && flat.line.residual <= line.residual + noise
                                    && holdBeatsStraightLine (lo, hi)
                                    && -flat.line.after * (double) (hi - flat.knee) >= std::max (kReleaseMinFallDb, 4.0 * sigma)
                                    && keepsFallingAfter (flat, to);
    // A held level that rises steadily (two voices a fraction of a cent apart beat over seconds,
    // lifting it by a dB or two a second) carries its rise on into the release, so the release
    // falls that much slower than it would alone: its fall is then taken against that rise. It is
    // measured on the sound after the knee, whole (a knee looked for before a later one has little
    // of its release in the fit), and it must turn there: the level rises steadily up to the knee
    // and falls steadily after it. The top of a swell does neither (its rise slows into the top,
    // its fall sets in slowly), and a decay after it is taken as a release only where it falls
    // fast enough by itself. Such a release has fallen far enough by the end of the sound, and
    // its level never comes back.
    const int steadyChunks = roundSat (kHeldRiseSeconds * perSecond);
    const int heldFrom = std::max (lo, best.knee - back), fallTo = std::min (soundTo, best.knee + back);
    const double fallDbPerSecond = fallTo - best.knee >= steadyChunks ? slopeOf (level, best.knee, fallTo) * perSecond : 0.0;
    // A note held only briefly has less than that between its attack and the knee: there the
    // whole hold is measured, and its rise may exceed the cap by the tilt the level's own noise
    // gives a stretch that short. Its halves are too short to compare their rates closely; it
    // must not ease into the knee (a swell's top does), though it may steepen.
    const int heldChunks = best.knee - heldFrom;
    const bool wholeShortHold = heldFrom == from && heldChunks < steadyChunks && heldChunks >= 2 * minBefore;
    const double riseSlack = wholeShortHold ? jitterSlopeOver (heldChunks + 1.0) : 0.0;
    auto risesIntoKnee = [&] {
        const int mid = (heldFrom + best.knee) / 2;
        const double first = slopeOf (level, heldFrom, mid), second = slopeOf (level, mid, best.knee);
        return first > 0.0 && second >= (1.0 - kSteadyRiseChange) * first;
    };
    const bool fallsAgainstRise = beforeDbPerSecond >= kHeldRiseMinDbPerSecond
                                  && beforeDbPerSecond <= kHeldRiseDbPerSecond + riseSlack
                                  && fallDbPerSecond < 0.0 && fallDbPerSecond - beforeDbPerSecond <= -kReleaseMinDbPerSecond
                                  && (heldChunks >= steadyChunks || wholeShortHold)
                                  && (changesSteadily (level, heldFrom, best.knee, 1.0) || (wholeShortHold && risesIntoKnee()))
                                  && changesSteadily (level, best.knee, fallTo, -1.0)
                                  && line.level - level[(size_t) soundTo] >= std::max (kReleaseMinFallDb, 4.0 * sigma)
                                  && keepsFalling (soundTo);
    if (risingHoldOnly ? ! fallsAgainstRise
                       : ! (fallsAgainstRise || (fallsBelowHold && keepsFalling (to)) || fallsBelowFlatHold))
        return risingHoldOnly ? kneeAfterShortHold (false) : -1;

    // Such a walk found nothing on the 30 ms level that tells the hold from the release. Over
    // whole cycles the level does not ripple, and the hold shows from where the attack really
    // ends (the attack skip is long enough for the slowest attack, and leaves a tenth of a second
    // of a 0.2 s hold): the hold is taken back from the end of the skip as long as that level
    // stays within kHoldReachDb of the held level, and the knee of a held level and a release
    // fitted there is walked back by kReachConfidence residual variances. -1: no knee there.
    auto kneeFromHoldsStart = [&] (int first, int last) {
        const auto& even = wholeCycleLevel();
        const auto heldEven = bestKnee (KneeFit (even, first, last), first, last, true);
        if (heldEven.knee < 0)
            return -1;
        auto reaching = even;
        const int start = reachHoldBack (heldEven.line.level, kHoldReachDb, first, reaching);
        const KneeFit reachFit (reaching, start, last);
        const auto reachBest = bestKnee (reachFit, start, last, true);
        if (reachBest.knee < 0)
            return -1;
        return walkBackOn (reachFit, reachBest, start, true,
                           reachBest.line.residual + kReachConfidence * noiseOn (reaching, reachBest, start, last, 2));
    };
    auto earliestKneeOn = [&] (const KneeFit& kneeFit, int first, int last, bool flatBefore) {
        const auto fit = bestKnee (kneeFit, first, last, flatBefore);
        if (fit.knee < 0)
            return best.knee;
        const int lines = flatBefore ? 2 : 3;
        const double noiseVariance = noiseOf (fit, first, last, lines);
        auto walkBack = [&] (double confidence) {
            return walkBackOn (kneeFit, fit, first, flatBefore, fit.line.residual + confidence * noiseVariance);
        };
        const int knee = walkBack (kKneeConfidence);
        // A walk that runs all the way back to the end of the attack, on a release that two free
        // lines do not see by themselves (only against a held level), found nothing there that
        // tells the hold from the release: a slow release after a short hold whose level jitters
        // by a dB from cycle to cycle fits about as well from the hold's very start as from its
        // real knee, and the steady part would shrink into the attack. There the knee moves back
        // from the fit's only as far as one residual variance allows, or to where the level over
        // whole cycles, on the hold from the attack's end, puts it where that is later.
        if (! fallsBelowHold && knee == first + minBefore && first <= from && fit.knee > knee)
            return std::max (walkBack (1.0), kneeFromHoldsStart (first, last));
        return knee;
    };
    // The neighbourhood holds only kReleaseHeldSeconds of the hold before the rough knee. Where
    // the earliest knee it allows is its very first, what it shows of the hold is too short to
    // place the release: a low note held briefly by a player who cannot hold it jitters by a dB
    // from cycle to cycle, and the rough knee of its whole sound lands in a bend of the release.
    // The hold is then fitted level from the end of the attack, with the release the
    // neighbourhood holds, and its knee counts where hold and release explain the level better
    // than one straight line does (a note that decays throughout is one line).
    int heldFromAttack = -2; // -2: not fitted yet; -1: no knee there
    auto earliestKnee = [&] (bool flatBefore) {
        const int knee = earliestKneeOn (local, lo, hi, flatBefore);
        if (knee > lo + minBefore || lo <= from)
            return knee;
        if (heldFromAttack == -2)
        {
            const auto held = bestKnee (KneeFit (level, from, hi), from, hi, true);
            const bool counts = held.knee >= 0 && held.line.after * perSecond <= -kReleaseMinDbPerSecond
                                && holdBeatsStraightLine (from, hi);
            heldFromAttack = counts ? held.knee : -1;
        }
        return heldFromAttack >= 0 ? std::min (knee, heldFromAttack) : knee;
    };
    // A held part that falls a little is fitted by its own slope; held level instead, it puts the
    // knee earlier. Whichever is earlier; a rising hold is fitted by its own slope only (held
    // level, it would fit no knee near the release).
    int knee = -1;
    if (fallsAgainstRise && ! fallsBelowHold)
    {
        // Fitted on the release it was confirmed on (a knee looked for before a later one has
        // too little of it in the fit to place it).
        const int wholeTo = std::max (hi, fallTo);
        knee = std::min (until, earliestKneeOn (KneeFit (level, lo, wholeTo), lo, wholeTo, false));
    }
    else
    {
        knee = std::min (earliestKnee (false), earliestKnee (true));
    }
    // A knee placed in a neighbourhood that begins after the release of a short hold was found
    // on the release's own bends; the release placed on the whole sound comes first. Only where
    // hold and release beat one straight line by more than the noise over stretches of
    // kKneeBatchSeconds, though: a slow beat swings the level of a note held half a second by a
    // few dB, and a held level and a line fitted through its swings place a release where the
    // beat turns down. Where the earliest knee the neighbourhood allows is its very first, the
    // neighbourhood itself says the release may begin before it, and the plain residual variance
    // is the price: a low note held briefly whose level jitters by a dB from cycle to cycle
    // tells its hold from one line by about one cycle's jitter only, far under the noise over
    // those stretches, while a beat's swing under a release does not end the walk there (the
    // swing fits a knee of its own inside the neighbourhood).
    if (! risingHoldOnly && knee >= lo)
    {
        const bool walkedToNeighbourhoodsStart = lo > from && knee <= lo + minBefore;
        if (const int shortHold = kneeAfterShortHold (! walkedToNeighbourhoodsStart); shortHold >= 0 && shortHold < lo)
            return shortHold;
    }
    return knee;
}

/** How many chunks the knee of a release at chunk `knee` (after a hold from chunk `from`) may lie
    after where the release really begins: 0 where the knee's standard error is under a chunk (a
    steady note's knee is placed to the chunk), else kKneeErrorsHeldBack of those errors, in whole
    chunks. The knee is where a held level and a line through the release meet, so it moves by
    the error of both at the knee over the release's slope. A level that jitters from cycle to
    cycle (a player who cannot hold it) fixes a short hold's level only to a few tenths of a dB,
    which a slow release takes tens of milliseconds to fall: on a low note held 0.2 s whose cycles
    jitter by a dB and a half, the knee of a 4 dB/s release lands over two of its errors late. One
    error would leave the loop of one such note in six running into the release, where a loop
    that ends a little early costs nothing audible. The margin stops where it would leave less
    than kShortHoldLoopSeconds after the attack, for a loop of a few cycles; a hold shorter than
    that is held back by one error, at most a quarter of it. The jitter is measured on the second
    differences of three windows side by side, which are independent and in which a steady fall
    does not show: the jitter per chunk of the window width, up to about kWholeCyclesSeconds, that
    shows the least. A width that cuts cycles adds their ripple, and a wide one more of a
    tremolo's swing, while the jitter of cycles a window holds whole is the same per chunk at
    every width that holds them whole. */
int releaseKneeScatter (WindowLevels& levels, const PowerPrefix& prefix, int from, int knee, int hop, double sampleRate)
{
    const int count = levels.chunks();
    const double perSecond = sampleRate / hop;
    const int half = std::max (1, roundSat (0.5 * kReleaseWindowSeconds * perSecond));
    const int soundWhole = count - 1 - half;
    from = std::max (from, half);
    // The shortest holds keep all of themselves for a loop.
    if (knee - from < 4 || soundWhole - knee < 4)
        return 0;
    // Fitted, as the knee was, down to 30 dB below the loudest level.
    const auto level = levelsOver (levels, from, soundWhole, half);
    const double top = *std::max_element (level.begin() + from, level.begin() + soundWhole + 1);
    int soundTo = soundWhole;
    while (soundTo > knee + 4 && level[(size_t) soundTo] < top - kReleaseFitRangeDb)
        --soundTo;
    const auto line = KneeFit (level, from, soundTo).at (knee, true);
    if (! (line.after < 0.0))
        return 0;
    // The held level's mean over the hold, and the release line's end over the release.
    const double held = knee - from + 1, fall = soundTo - knee;
    const auto errorOf = [&] (double jitterPerChunk) { return std::sqrt (jitterPerChunk * (1.0 / held + 4.0 / fall)) / -line.after; };
    double jitter = -1.0; // dB squared, per chunk
    const int widest = 2 * std::max (1, roundSat (0.5 * kWholeCyclesSeconds * perSecond)) + 1;
    std::vector<double> over ((size_t) soundTo + 1);
    for (int width = 2; width <= widest; ++width)
    {
        // The level of the `width` chunks from each chunk on.
        for (int k = from; k + width - 1 <= soundTo; ++k)
            over[(size_t) k] = prefix.levelDb (k, k + width - 1);
        double squares = 0.0;
        int differences = 0;
        for (int k = from + width; k + 2 * width - 1 <= soundTo; ++k)
            if (k - width > knee || k + 2 * width - 1 < knee)
            {
                const double d2 = over[(size_t) (k + width)] - 2.0 * over[(size_t) k] + over[(size_t) (k - width)];
                squares += d2 * d2;
                ++differences;
            }
        // A second difference of three windows side by side jitters by six times one window's variance.
        if (differences > 0 && (jitter < 0.0 || squares / differences / 6.0 * width < jitter))
        {
            jitter = squares / differences / 6.0 * width;
            // The jitter kept only falls with more widths: once it puts the knee within a chunk,
            // a steady note (the rule) is done.
            if (! (errorOf (jitter) >= 1.0))
                return 0;
        }
    }
    if (jitter <= 0.0)
        return 0;
    const double error = errorOf (jitter);
    const int shortHold = std::min ((int) error, (knee - from) / 4);
    const int room = knee - from - roundSat (kShortHoldLoopSeconds * perSecond);
    return std::max (shortHold, std::min ((int) (kKneeErrorsHeldBack * error), room));
}

/** Two voices a fraction of a cent apart beat: the held level swings up and down by a few dB
    at the beat's rate (and its overtones, since every harmonic beats at its own multiple of it),
    and the swing goes on under the release. A high note beats fast enough (C7: a swing of 6 dB/s)
    to hide a slow release in it, or to bend the level into a knee of its own. The beat is
    periodic and a release is not, so the level is fitted as a constant, a slope, a periodic shape
    (kBeatHarmonics sinusoids of one period) and a knee where the slope changes: with the beat
    in the fit, the knee is where the release begins. Each candidate knee is solved by least
    squares from suffix sums on an orthonormal basis of the rest, so one period costs a pass over
    the points. */
class BeatKneeFit
{
public:
    /** The level (dB) at points 0..N-1, which the fit reads as long as it lives; the period in
        points (<= 0: no periodic shape). */
    BeatKneeFit (const std::vector<double>& level, double period) : y (level), n ((int) level.size())
    {
        auto& known = keptBases();
        if (auto found = known.find (n, period))
        {
            columns = std::move (found);
            finish();
            return;
        }
        BeatKneeFit* one[] = { this };
        build<1> (one, &period, 1);
        known.keepRecent (n, period, columns);
    }

    /** Calls visit (i, fit) with the fit of the level for each of `periods`, in their order.
        A fit's basis depends on the number of points and the period alone, and the notes of one
        set share both (their length and rate alike): with `keep`, the bases are kept by the
        points and the period's exact value (see KeptBases) and taken again. The missing ones
        are built a few at a time: each fit's sums run in exactly the order a lone fit's do (so
        each is the same to the last bit), but the sums of several fits are interleaved, which
        keeps the core's adders busy where one fit's sums would each wait on the one before. */
    template <typename Visit>
    static void each (const std::vector<double>& level, const std::vector<double>& periods, bool keep, Visit&& visit)
    {
        const int n = (int) level.size();
        auto& known = keptBases();
        std::vector<BeatKneeFit> fits (periods.size(), BeatKneeFit (level, std::make_shared<const LevelSums> (level)));
        std::vector<size_t> missing;
        for (size_t i = 0; i < periods.size(); ++i)
            if (auto found = known.find (n, periods[i]))
                fits[i].columns = std::move (found);
            else
                missing.push_back (i);
        for (size_t first = 0; first < missing.size(); first += kLanes)
        {
            const int count = (int) std::min (missing.size() - first, (size_t) kLanes);
            BeatKneeFit* lanes[kLanes] {};
            double lanePeriods[kLanes] {};
            for (int l = 0; l < count; ++l)
            {
                lanes[l] = &fits[missing[first + (size_t) l]];
                lanePeriods[l] = periods[missing[first + (size_t) l]];
            }
            build<kLanes> (lanes, lanePeriods, count);
            for (int l = 0; l < count; ++l)
                if (keep)
                    known.keep (n, lanePeriods[l], lanes[l]->columns);
                else
                    known.keepRecent (n, lanePeriods[l], lanes[l]->columns);
        }
        for (size_t i = 0; i < periods.size(); ++i)
        {
            // The kept bases are read once per note, long after the last note read them: the
            // next fit's are fetched while this one is summed, rather than waited on.
            if (i + 1 < periods.size())
                fits[i + 1].fetchColumns();
            if (! std::binary_search (missing.begin(), missing.end(), i))
                fits[i].finish();
            visit (i, fits[i]);
        }
    }

    /** Asks the memory for this fit's basis and knee columns ahead of their use (a hint only). */
    void fetchColumns() const noexcept
    {
#if defined(__GNUC__) || defined(__clang__)
        for (const auto* v : { &columns->basis, &columns->knee, &columns->kneeRest })
        {
            const char* bytes = reinterpret_cast<const char*> (v->data());
            const size_t size = v->size() * sizeof (double);
            for (size_t at = 0; at < size; at += 64)
                __builtin_prefetch (bytes + at);
        }
#endif
    }

    int points() const { return n; }
    int parameters() const { return columns->count + 1; }

    struct Knee
    {
        double residual = 1.0e300; ///< sum of squared residuals
        double change = 0.0;       ///< the change of slope at the knee, dB per point
    };

    /** The fit with the slope changing at point k (0 <= k < N - 1). */
    Knee at (int k) const { return kneeWith (k, kneeProjection (k)); }

    /** The knee among points [first, last] that fits best (the earliest on a tie), and its fit;
        -1 when none fits. The same answer as trying at (k) on each in turn: each knee's
        projection is summed in the same order, but eight knees' sums run side by side (each
        basis column holds its projections of the knees next to each other), since one knee's
        sum would each wait on the one before. */
    std::pair<int, Knee> best (int first, int last) const
    {
        // Only the residual decides; the winner's change of slope is worked out once, at the end.
        int found = -1;
        double foundResidual = Knee().residual, foundProjection = 0.0;
        auto consider = [&] (int k, double hqy) {
            const double hPerp = columns->kneeRest[(size_t) k];
            if (! (hPerp > 0.0))
                return;
            const double hyPerp = hyAt (k) - hqy;
            if (const double residual = std::max (0.0, remaining - hyPerp * hyPerp / hPerp); residual < foundResidual)
            {
                found = k;
                foundResidual = residual;
                foundProjection = hqy;
            }
        };
        const int p = columns->count;
        const double* d = projection.data();
        int k = first;
#if defined(__SSE2__)
        // Eight knees at a time, two to a register: the eight sums are independent, so the
        // core adds them all at once where four would each wait on their last addition.
        for (; k + 7 <= last; k += 8)
        {
            __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
            for (int j = 0; j < p; ++j)
            {
                const double* h = columns->kneeOn (j) + k;
                const __m128d dj = _mm_set1_pd (d[j]);
                s0 = _mm_add_pd (s0, _mm_mul_pd (_mm_loadu_pd (h), dj));
                s1 = _mm_add_pd (s1, _mm_mul_pd (_mm_loadu_pd (h + 2), dj));
                s2 = _mm_add_pd (s2, _mm_mul_pd (_mm_loadu_pd (h + 4), dj));
                s3 = _mm_add_pd (s3, _mm_mul_pd (_mm_loadu_pd (h + 6), dj));
            }
            double sum[8];
            _mm_storeu_pd (sum, s0);
            _mm_storeu_pd (sum + 2, s1);
            _mm_storeu_pd (sum + 4, s2);
            _mm_storeu_pd (sum + 6, s3);
            for (int l = 0; l < 8; ++l)
                consider (k + l, sum[l]);
        }
#endif
        for (; k + 3 <= last; k += 4)
        {
            double sum[4] {};
            for (int j = 0; j < p; ++j)
            {
                const double* h = columns->kneeOn (j) + k;
                for (int l = 0; l < 4; ++l)
                    sum[l] += h[l] * d[j];
            }
            for (int l = 0; l < 4; ++l)
                consider (k + l, sum[l]);
        }
        for (; k <= last; ++k)
            consider (k, kneeProjection (k));
        if (found < 0)
            return { -1, {} };
        return { found, kneeWith (found, foundProjection) };
    }

    /** The knee column's projection, within the basis, on the fitted level. */
    double kneeProjection (int k) const
    {
        double hqy = 0.0;
        for (int j = 0; j < columns->count; ++j)
            hqy += columns->kneeOn (j)[k] * projection[(size_t) j];
        return hqy;
    }

    /** The fit with the slope changing at point k, given the knee column's projection on the
        fitted level within the basis. */
    Knee kneeWith (int k, double hqy) const
    {
        Knee knee;
        // The knee's column: max(0, i - k); its part outside the basis carries the change.
        const double hPerp = columns->kneeRest[(size_t) k];
        if (! (hPerp > 0.0))
            return knee;
        const double hyPerp = hyAt (k) - hqy;
        knee.change = hyPerp / hPerp;
        knee.residual = std::max (0.0, remaining - hyPerp * hyPerp / hPerp);
        return knee;
    }

    /** The knee column's product with the fitted level. */
    double hyAt (int k) const { return sums->y1[(size_t) k + 1] - k * sums->y0[(size_t) k + 1]; }

    /** The fitted level at every point for a knee at k. */
    std::vector<double> fitted (int k) const
    {
        std::vector<double> f ((size_t) n, 0.0), h ((size_t) n, 0.0);
        for (int i = 0; i < n; ++i)
            h[(size_t) i] = std::max (0, i - k);
        for (int j = 0; j < columns->count; ++j)
        {
            const double* q = columns->basisAt (j);
            double hq = 0.0;
            for (int i = 0; i < n; ++i)
                hq += q[i] * h[(size_t) i];
            for (int i = 0; i < n; ++i)
            {
                f[(size_t) i] += projection[(size_t) j] * q[i];
                h[(size_t) i] -= hq * q[i];
            }
        }
        const double change = at (k).change;
        for (int i = 0; i < n; ++i)
            f[(size_t) i] += change * h[(size_t) i];
        return f;
    }

private:
    static constexpr int kLanes = 4;

    /** A fit's orthonormal basis (`count` columns of the points) and, for every knee k, the
        knee's column max(0, i - k) projected on each of them (column j's at kneeOn (j), every knee's side by side) and
        the square of its part outside the basis (0 where the basis holds nearly all of it: no
        knee fits there). They depend on the number of points and the period alone, never
        on the level fitted, so a sweep that fits many notes with one basis reads them instead of
        forming them again on every knee of every note. */
    struct Columns
    {
        int count = 0, points = 0;
        std::vector<double> basis, knee, kneeRest;

        const double* basisAt (int j) const noexcept { return basis.data() + (size_t) j * (size_t) points; }
        const double* kneeOn (int j) const noexcept { return knee.data() + (size_t) j * (size_t) points; }
    };

    /** The level's sum of squares and its suffix sums (over i >= k of y(i) and of i y(i)): the
        same for every period a level is fitted with. */
    struct LevelSums
    {
        double squares = 0.0;
        std::vector<double> y0, y1;

        explicit LevelSums (const std::vector<double>& y)
        {
            const int n = (int) y.size();
            for (int i = 0; i < n; ++i)
                squares += y[(size_t) i] * y[(size_t) i];
            y0.assign ((size_t) n + 1, 0.0);
            y1 = y0;
            for (int i = n - 1; i >= 0; --i)
            {
                y0[(size_t) i] = y0[(size_t) i + 1] + y[(size_t) i];
                y1[(size_t) i] = y1[(size_t) i + 1] + i * y[(size_t) i];
            }
        }
    };

    /** The bases kept for the periods every note of a set tries (the sweep), shared by every
        thread that analyses notes: immutable once built, held by whoever fits with them. Keyed by
        the number of points and the period's exact value; at most kKeptDoubles of them (a set's
        sweep takes about 2 MB at 3 s); when a new one needs the room all are let go, and the
        next set's sweep builds its own again.
        The few a note fits beyond the sweep (around its best period, the alias check, the knee on
        every chunk) are kept apart, the latest kRecentDoubles of them: notes of one length that
        beat alike, or not at all, land on the same best period and take them again, and a set
        whose notes all differ only cycles through them. */
    class KeptBases
    {
    public:
        std::shared_ptr<const Columns> find (int points, double period)
        {
            const std::lock_guard<std::mutex> guard (lock);
            const Key key { points, bitsOf (period) };
            if (const auto found = byKey.find (key); found != byKey.end())
                return found->second;
            for (const auto& r : recent)
                if (r.first == key)
                    return r.second;
            return nullptr;
        }

        void keep (int points, double period, const std::shared_ptr<const Columns>& columns)
        {
            const size_t size = sizeOf (*columns);
            const std::lock_guard<std::mutex> guard (lock);
            if (held + size > kKeptDoubles)
            {
                byKey.clear();
                held = 0;
            }
            if (byKey.emplace (Key { points, bitsOf (period) }, columns).second)
                held += size;
        }

        void keepRecent (int points, double period, const std::shared_ptr<const Columns>& columns)
        {
            const size_t size = sizeOf (*columns);
            if (size > kRecentDoubles)
                return;
            const Key key { points, bitsOf (period) };
            const std::lock_guard<std::mutex> guard (lock);
            for (const auto& r : recent)
                if (r.first == key)
                    return;
            while (! recent.empty() && recentHeld + size > kRecentDoubles)
            {
                recentHeld -= sizeOf (*recent.front().second);
                recent.pop_front();
            }
            recent.emplace_back (key, columns);
            recentHeld += size;
        }

        void forget()
        {
            const std::lock_guard<std::mutex> guard (lock);
            byKey.clear();
            held = 0;
            recent.clear();
            recentHeld = 0;
        }

    private:
        static constexpr size_t kKeptDoubles = (size_t) 1 << 19;
        static constexpr size_t kRecentDoubles = (size_t) 1 << 17;
        static size_t sizeOf (const Columns& columns) noexcept
        {
            return columns.basis.size() + columns.knee.size() + columns.kneeRest.size();
        }
        using Key = std::pair<int, uint64_t>;
        static uint64_t bitsOf (double period) noexcept
        {
            uint64_t bits = 0;
            std::memcpy (&bits, &period, sizeof bits);
            return bits;
        }
        std::mutex lock;
        std::map<Key, std::shared_ptr<const Columns>> byKey;
        size_t held = 0;
        std::deque<std::pair<Key, std::shared_ptr<const Columns>>> recent;
        size_t recentHeld = 0;
    };

public:
    static KeptBases& keptBases()
    {
        static KeptBases kept;
        return kept;
    }

private:
    BeatKneeFit (const std::vector<double>& level, std::shared_ptr<const LevelSums> levelSums)
        : y (level), n ((int) level.size()), sums (std::move (levelSums))
    {
    }

    /** Builds `count` (1..Lanes) fits of one level, fits[l] with periods[l]. */
    template <int Lanes>
    static void build (BeatKneeFit* const* fits, const double* periods, int count)
    {
        const int n = fits[0]->n;
        constexpr int kColumns = 2 + 2 * kBeatHarmonics;
        // The lanes' columns side by side (frame i of lane l at i * Lanes + l), so one pass over
        // the frames sums every lane. A column a lane leaves out of its basis (it lies in the span
        // of the others), and every column of an unused lane, is kept as zeros: orthogonalising
        // against it takes off nothing, so each lane's columns come out as a lone fit's do.
        std::vector<double> basis ((size_t) kColumns * (size_t) n * Lanes, 0.0);
        std::vector<double> column ((size_t) n * Lanes, 0.0);
        bool kept[kColumns][Lanes] {};
        double* c = column.data();

        // Adds the column `fill` wrote for each lane (zeros for the lanes it leaves out).
        auto add = [&] (int slot, auto&& fill) {
            std::fill (column.begin(), column.end(), 0.0);
            fill();
            double original[Lanes] {};
            for (int i = 0; i < n; ++i)
                for (int l = 0; l < Lanes; ++l)
                    original[l] += c[i * Lanes + l] * c[i * Lanes + l];
            // Twice, so a column nearly in the span of the others keeps the basis orthogonal.
            for (int pass = 0; pass < 2; ++pass)
                for (int b = 0; b < slot; ++b)
                {
                    const double* q = basis.data() + (size_t) b * (size_t) n * Lanes;
                    double d[Lanes] {};
                    for (int i = 0; i < n; ++i)
                        for (int l = 0; l < Lanes; ++l)
                            d[l] += q[i * Lanes + l] * c[i * Lanes + l];
                    for (int i = 0; i < n; ++i)
                        for (int l = 0; l < Lanes; ++l)
                            c[i * Lanes + l] -= d[l] * q[i * Lanes + l];
                }
            double norm[Lanes] {};
            for (int i = 0; i < n; ++i)
                for (int l = 0; l < Lanes; ++l)
                    norm[l] += c[i * Lanes + l] * c[i * Lanes + l];
            double* q = basis.data() + (size_t) slot * (size_t) n * Lanes;
            for (int l = 0; l < Lanes; ++l)
            {
                if (! (norm[l] > 1.0e-10 * original[l]))
                    continue;
                kept[slot][l] = true;
                const double scale = 1.0 / std::sqrt (norm[l]);
                for (int i = 0; i < n; ++i)
                    q[i * Lanes + l] = c[i * Lanes + l] * scale;
            }
        };

        add (0, [&] {
            for (int i = 0; i < n; ++i)
                for (int l = 0; l < count; ++l)
                    c[i * Lanes + l] = 1.0;
        });
        add (1, [&] {
            for (int i = 0; i < n; ++i)
                for (int l = 0; l < count; ++l)
                    c[i * Lanes + l] = i - 0.5 * (n - 1);
        });
        // Each harmonic's cosine and sine by turning its phasor a step at a time (every lane's
        // phasor in the same pass).
        bool periodic[Lanes] {};
        bool anyPeriodic = false;
        for (int l = 0; l < count; ++l)
            anyPeriodic |= periodic[l] = periods[l] > 0.0;
        std::vector<double> sines (anyPeriodic ? (size_t) n * Lanes : 0, 0.0);
        for (int m = 1; anyPeriodic && m <= kBeatHarmonics; ++m)
        {
            add (2 * m, [&] {
                double cw[Lanes], sw[Lanes], re[Lanes], im[Lanes];
                for (int l = 0; l < Lanes; ++l)
                {
                    const double w = periodic[l] ? juce::MathConstants<double>::twoPi * m / periods[l] : 0.0;
                    cw[l] = std::cos (w);
                    sw[l] = std::sin (w);
                    re[l] = periodic[l] ? 1.0 : 0.0;
                    im[l] = 0.0;
                }
                for (int i = 0; i < n; ++i)
                    for (int l = 0; l < Lanes; ++l)
                    {
                        c[i * Lanes + l] = re[l];
                        sines[(size_t) (i * Lanes + l)] = im[l];
                        const double next = re[l] * cw[l] - im[l] * sw[l];
                        im[l] = re[l] * sw[l] + im[l] * cw[l];
                        re[l] = next;
                    }
            });
            add (2 * m + 1, [&] { std::copy (sines.begin(), sines.end(), column.begin()); });
        }
        for (int l = 0; l < count; ++l)
        {
            auto columns = std::make_shared<Columns>();
            columns->points = n;
            for (int slot = 0; slot < kColumns; ++slot)
                if (kept[slot][l])
                {
                    const double* q = basis.data() + (size_t) slot * (size_t) n * Lanes;
                    for (int i = 0; i < n; ++i)
                        columns->basis.push_back (q[i * Lanes + l]);
                    ++columns->count;
                }
            // Every column's running sums (over i >= k of q(i) and of i q(i)) give the knee
            // column's projection on it at every k.
            const int p = columns->count;
            const size_t stride = (size_t) n + 1;
            std::vector<double> q0 ((size_t) p * stride, 0.0), q1 ((size_t) p * stride, 0.0);
            for (int i = n - 1; i >= 0; --i)
                for (int j = 0; j < p; ++j)
                {
                    const double v = columns->basis[(size_t) j * (size_t) n + (size_t) i];
                    q0[(size_t) j * stride + (size_t) i] = q0[(size_t) j * stride + (size_t) i + 1] + v;
                    q1[(size_t) j * stride + (size_t) i] = q1[(size_t) j * stride + (size_t) i + 1] + i * v;
                }
            columns->knee.assign ((size_t) n * (size_t) p, 0.0);
            columns->kneeRest.assign ((size_t) n, 0.0);
            for (int k = 0; k < n; ++k)
            {
                double squares = 0.0;
                for (int j = 0; j < p; ++j)
                {
                    const double hq = q1[(size_t) j * stride + (size_t) k + 1] - k * q0[(size_t) j * stride + (size_t) k + 1];
                    columns->knee[(size_t) j * (size_t) n + (size_t) k] = hq;
                    squares += hq * hq;
                }
                const double after = n - 1 - k;
                const double hh = after * (after + 1.0) * (2.0 * after + 1.0) / 6.0;
                const double rest = hh - squares;
                columns->kneeRest[(size_t) k] = rest > 1.0e-9 * std::max (1.0, hh) ? rest : 0.0;
            }
            fits[l]->columns = std::move (columns);
            fits[l]->finish();
        }
    }

    /** The projections of the level on the basis (and its sums, where no other fit of the same
        level made them). */
    void finish()
    {
        if (sums == nullptr)
            sums = std::make_shared<const LevelSums> (y);
        const int p = columns->count;
        projection.assign ((size_t) p, 0.0);
        remaining = sums->squares;
        // The projections of y in the basis' order (remaining takes them off in that order); each
        // is its own sum over the points in their order, several of them side by side in
        // registers (one sum held in memory from point to point would wait on its own store, and
        // a few sums each wait on their last addition).
        std::vector<double> d ((size_t) p, 0.0);
        const double* yi = y.data();
        int first = 0;
#if defined(__SSE2__)
        // Every column of a full basis at once, two to a register.
        for (; first + 12 <= p; first += 12)
        {
            const double* q[12];
            for (int c = 0; c < 12; ++c)
                q[c] = columns->basisAt (first + c);
            __m128d s[6];
            for (auto& v : s)
                v = _mm_setzero_pd();
            for (int i = 0; i < n; ++i)
            {
                const __m128d v = _mm_set1_pd (yi[i]);
                for (int c = 0; c < 6; ++c)
                    s[c] = _mm_add_pd (s[c], _mm_mul_pd (_mm_loadh_pd (_mm_load_sd (q[2 * c] + i), q[2 * c + 1] + i), v));
            }
            for (int c = 0; c < 6; ++c)
                _mm_storeu_pd (d.data() + first + 2 * c, s[c]);
        }
#endif
        for (; first + 4 <= p; first += 4)
        {
            const int j = first;
            const double *q0 = columns->basisAt (j), *q1 = columns->basisAt (j + 1), *q2 = columns->basisAt (j + 2),
                         *q3 = columns->basisAt (j + 3);
            double d0 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
            for (int i = 0; i < n; ++i)
            {
                d0 += q0[i] * yi[i];
                d1 += q1[i] * yi[i];
                d2 += q2[i] * yi[i];
                d3 += q3[i] * yi[i];
            }
            d[(size_t) j] = d0;
            d[(size_t) j + 1] = d1;
            d[(size_t) j + 2] = d2;
            d[(size_t) j + 3] = d3;
        }
        for (; first < p; ++first)
        {
            const double* q = columns->basisAt (first);
            double sum = 0.0;
            for (int i = 0; i < n; ++i)
                sum += q[i] * yi[i];
            d[(size_t) first] = sum;
        }
        for (int j = 0; j < p; ++j)
        {
            projection[(size_t) j] = d[(size_t) j];
            remaining -= d[(size_t) j] * d[(size_t) j];
        }
    }

    const std::vector<double>& y;
    int n;
    std::shared_ptr<const Columns> columns;
    std::vector<double> projection;
    double remaining = 0.0;
    std::shared_ptr<const LevelSums> sums;
};

/** Where a release begins under a beating level (see findBeatingRelease). */
struct BeatingRelease
{
    int earliest = -1; ///< the earliest knee the fit cannot tell from the best one; -1: none
    int best = -1;     ///< the knee that fits best
};

/** The chunk where a release begins under a beating level, or none: only where a beat is there
    (the fit with it explains the level kBeatGain times better than two lines alone, and the
    two lines miss it by kBeatMinSpreadDb), the slope changes at the knee by at least
    kReleaseMinDbPerSecond downwards, and the level falls after it. The answer is the earliest
    knee the fit cannot tell from the best one, as in findReleaseKnee. */
BeatingRelease findBeatingRelease (WindowLevels& levels, int from, int hop, double sampleRate)
{
    const int count = levels.chunks();
    const double perSecond = sampleRate / hop;
    const int half = std::max (1, roundSat (0.5 * kBeatWindowSeconds * perSecond));
    from = std::max (from, half);
    const int soundWhole = count - 1 - half;
    if (soundWhole - from < 8)
        return {};
    const auto level = levelsOver (levels, from, soundWhole, half);
    const double top = *std::max_element (level.begin() + from, level.begin() + soundWhole + 1);
    int to = soundWhole;
    while (to > from && level[(size_t) to] < top - kReleaseFitRangeDb)
        --to;
    // A long note's release is looked for in its last seconds (a beat drifts over longer).
    from = std::max (from, to - roundSat (kBeatSeconds * perSecond));
    const int minBefore = std::max (3, roundSat (0.02 * perSecond)), minAfter = std::max (4, roundSat (0.03 * perSecond));
    if (to - from < 2 * (minBefore + minAfter))
        return {};

    // A release has fallen by its end (a note held to its end has nothing to find).
    const double loudest = *std::max_element (level.begin() + from, level.begin() + to + 1);
    if (loudest - std::accumulate (level.begin() + to - minAfter + 1, level.begin() + to + 1, 0.0) / minAfter
        < kReleaseMinFallDb)
        return {};

    // The periods are searched on at most kBeatPoints points, at least kBeatStepSeconds apart, of
    // a level smoothed over kBeatSmoothSeconds (the beat's shape, not its cycles' ripple); the
    // knee then on every chunk.
    const int step = std::max ({ 1, roundSat (kBeatStepSeconds * perSecond), (to - from) / kBeatPoints + 1 });
    const int smoothHalf = std::max (half, roundSat (0.5 * kBeatSmoothSeconds * perSecond));
    std::vector<double> coarse;
    for (int k = from; k <= to; k += step)
        coarse.push_back (levels.at (k, smoothHalf));
    const int points = (int) coarse.size();
    if (points < 16)
        return {};
    auto bestOf = [] (const BeatKneeFit& fit, int first, int last) { return fit.best (first, last); };
    const int coarseBefore = std::max (2, minBefore / step), coarseAfter = std::max (2, minAfter / step);
    const auto plain = bestOf (BeatKneeFit (coarse, 0.0), coarseBefore, points - 1 - coarseAfter);
    if (plain.first < 0 || std::sqrt (plain.second.residual / points) < kBeatMinSpreadDb)
        return {}; // the level follows two lines: no beat to take out

    const double shortest = std::max (2.0, kBeatShortestSeconds * perSecond / step), longest = kBeatLongestSpans * points;
    double bestPeriod = 0.0;
    double bestResidual = 1.0e300;
    // The periods of each round are fitted together (see BeatKneeFit::each), then taken in turn.
    auto tryPeriods = [&] (const std::vector<double>& periods, bool keep) {
        BeatKneeFit::each (coarse, periods, keep, [&] (size_t i, const BeatKneeFit& fit) {
            const auto best = bestOf (fit, coarseBefore, points - 1 - coarseAfter);
            if (best.first >= 0 && best.second.residual < bestResidual)
            {
                bestResidual = best.second.residual;
                bestPeriod = periods[i];
            }
        });
    };
    auto around = [] (double centre, double by) {
        std::vector<double> periods;
        for (int i = -2; i <= 2; ++i)
            if (i != 0)
                periods.push_back (centre * (1.0 + by * i));
        return periods;
    };
    {
        std::vector<double> periods;
        for (double period = shortest; period <= longest; period *= kBeatPeriodRatio)
            periods.push_back (period);
        tryPeriods (periods, true);
    }
    if (bestPeriod <= 0.0 || plain.second.residual < kBeatGain * bestResidual)
        return {};
    // Between the periods tried, in steps of a hundredth, then of a five-hundredth.
    tryPeriods (around (bestPeriod, 0.01), false);
    tryPeriods (around (bestPeriod, 0.002), false);

    // A low note's cycles, cut by the chunks, leave a ripple in the level that points this far
    // apart can alias into a slow beat of its own. A beat is one however far apart its points
    // are, an alias is not: the beat must fit as well on points spaced differently.
    {
        const int otherStep = step + std::max (1, step / 2);
        std::vector<double> other;
        for (int k = from; k <= to; k += otherStep)
            other.push_back (levels.at (k, smoothHalf));
        const int otherPoints = (int) other.size();
        const int before = std::max (2, minBefore / otherStep), after = std::max (2, minAfter / otherStep);
        const auto otherPlain = bestOf (BeatKneeFit (other, 0.0), before, otherPoints - 1 - after);
        const auto otherBeat = bestOf (BeatKneeFit (other, bestPeriod * step / otherStep), before, otherPoints - 1 - after);
            if (otherPoints < 16 || otherBeat.first < 0 || otherPlain.second.residual < kBeatAliasGain * otherBeat.second.residual)
            return {};
    }

    // The knee on every chunk, with the period found.
    const std::vector<double> fine (level.begin() + from, level.begin() + to + 1);
    const BeatKneeFit fit (fine, bestPeriod * step);
    const int n = fit.points();
    const auto best = bestOf (fit, minBefore, n - 1 - minAfter);
    if (best.first < 0)
        return {};
    const double change = best.second.change * perSecond;
    const double sigma = std::sqrt (best.second.residual / std::max (1, n - fit.parameters()));
    // The level falls after the knee, by more than the fit's noise.
    const int knee = best.first;
    const double atKnee = std::accumulate (fine.begin() + knee - minBefore, fine.begin() + knee + 1, 0.0) / (minBefore + 1);
    const double atEnd = std::accumulate (fine.end() - minAfter, fine.end(), 0.0) / minAfter;
    // The release lasts a while (a sound cut off falls too fast for a beat to matter), and the
    // held level rises no faster than kHeldRiseDbPerSecond over the hold (a beat's swing up is
    // followed by its swing down): a crescendo that eases into its top and then decays is no
    // release, though its top is a knee. One that rises steadily at up to that rate and then
    // turns sharply into a faster fall looks like a release from the level alone, and is one.
    if (change > -kReleaseMinDbPerSecond || n - 1 - knee < roundSat (kBeatReleaseSeconds * perSecond)
        || slopeOf (fine, 0, knee) * perSecond > kHeldRiseDbPerSecond
        || atKnee - atEnd < std::max (kReleaseMinFallDb, 4.0 * sigma))
        return {};

    // The earliest knee that fits about as well (see findReleaseKnee): the noise the tolerance
    // allows for is that of the residuals' means over kKneeBatchSeconds.
    const auto f = fit.fitted (knee);
    const int batch = std::max (2, roundSat (kKneeBatchSeconds * perSecond));
    double batchSquares = 0.0;
    int batches = 0;
    for (int b0 = 0; b0 + batch - 1 < n; b0 += batch, ++batches)
    {
        double sum = 0.0;
        for (int k = b0; k < b0 + batch; ++k)
            sum += fine[(size_t) k] - f[(size_t) k];
        batchSquares += (sum / batch) * (sum / batch);
    }
    const double variance = std::max (sigma * sigma, batches >= 3 ? batch * batchSquares / batches : 0.0);
    const double tolerance = best.second.residual + kKneeConfidence * variance;
    int earliest = knee;
    while (earliest - 1 >= minBefore && fit.at (earliest - 1).residual <= tolerance)
        --earliest;
    return { from + earliest, from + knee };
}

/** Where findReleaseChunk puts the release. */
struct ReleaseChunk
{
    int release = -1; ///< the first chunk of the release, -1: none
    int first = -1;   ///< the knee found on the whole sound, before any search in what comes before it
};

/** The first chunk of the release (see findReleaseKnee), or -1. A knee found is searched for
    again in what comes before it: a level that beats or wanders during a release can fit a
    knee better later on, and the release begins at the first. */
ReleaseChunk findReleaseChunk (WindowLevels& levels, int from, int hop, double sampleRate)
{
    ReleaseChunk found;
    int& release = found.release;
    bool risingHoldOnly = false;
    for (int until = levels.chunks() - 1, tries = 0; tries < 4; ++tries)
    {
        int candidate = -1;
        const int knee = findReleaseKnee (levels, from, until, hop, sampleRate, risingHoldOnly, candidate);
        if (knee < 0)
        {
            // A release under a slowly beating hold bends with the beat, and the best knee of the
            // whole sound may lie in that bend, too little of the release after it to count: the
            // release is then looked for once more before it, under a rising hold only.
            if (release >= 0 || risingHoldOnly || candidate < 0)
                break;
            risingHoldOnly = true;
            until = candidate;
            continue;
        }
        if (tries == 0)
            found.first = knee;
        release = knee;
        until = knee;
    }
    return found;
}

/** The steady part of the chunks [0, count) of a sound that starts at frame a; `part` holds the
    active region and is narrowed in place. `beforeRelease`: the chunks end where the release
    begins (found already), so a held note's part ends there; otherwise its end is looked for on
    the level. */
void findHeldPart (const PowerPrefix& prefix, int count, int a, int hop, double sampleRate, bool beforeRelease,
                   SteadyPart& part)
{
    const auto span = loudSpanOf (prefix, count, hop, sampleRate);
    if (span.click)
        return; // a click, not a note
    const int half = span.half, attack = span.attack, shortChunks = span.shortChunks;
    const int bodyFrom = attack + half;
    if (count < bodyFrom + 4 * half)
        return; // too short a sound to tell a sustain from a release

    std::vector<double> smooth ((size_t) count);
    for (int k = 0; k < count; ++k)
        smooth[(size_t) k] = prefix.levelDb (k - half, k + half);

    const int last = count - 1;
    // The sustain's level: high in the body's levels, so a long release cannot pull it down. A
    // short note's release can outlast its held part: there the quiet end of the release (more
    // than 10 dB down) does not count at all.
    std::vector<double> body (smooth.begin() + bodyFrom, smooth.end());
    if (span.scale < 1.0)
    {
        const double loudest = *std::max_element (body.begin(), body.end());
        body.erase (std::remove_if (body.begin(), body.end(), [loudest] (double l) { return l < loudest - kLoudRangeDb; }),
                    body.end());
    }
    const double ref = percentileOf (body, 0.7);

    // The smoothed envelope's last point within the tolerance of the sustain's level.
    int kEnd = -1;
    for (int k = last; k >= bodyFrom; --k)
        if (smooth[(size_t) k] >= ref - kSustainToleranceDb)
        {
            kEnd = k;
            break;
        }
    if (kEnd < 0)
        return;

    // Both ends of the spread from one copy of the levels: the 90th percentile first, then the
    // 10th among the values it leaves below it.
    std::vector<double> held (smooth.begin() + bodyFrom, smooth.begin() + kEnd + 1);
    const auto upper = held.begin() + percentileIndex (held.size(), 0.9);
    const auto lower = held.begin() + percentileIndex (held.size(), 0.1);
    std::nth_element (held.begin(), upper, held.end());
    std::nth_element (held.begin(), lower, upper);
    const double spread = *upper - *lower;
    part.measured = true;
    int runStart = bodyFrom;
    if (spread > kHoldSpreadDb)
    {
        // No steady part: the longest stretch whose level changes by less than the tolerance,
        // among the levels whose window lies wholly in the sound (one cut at the end of the sound
        // averages only what came before and so looks flatter than the decay is).
        const int lastWhole = std::max (bodyFrom, last - half);
        const auto [i, j] = longestFlatRun (smooth, bodyFrom, lastWhole, kFadeRangeDb);
        part.holdsLevel = false;
        part.start = a + i * hop;
        part.end = std::max (part.start + 2, a + (j + 1) * hop - 1);
        if (beforeRelease)
            return;
        // Where a release follows that stretch (its level falls far faster after it than in it:
        // a note whose release outlasts its held part), the end is taken on the 20 ms level as
        // a held note's is.
        const int after = std::min (lastWhole, j + std::max (2 * half, (j - i) / 2));
        if (j - i < 2 * half || smooth[(size_t) j] - smooth[(size_t) after] < kReleaseDropDb)
            return;
        kEnd = j;
        runStart = i;
    }

    if (beforeRelease)
        return;

    // The exact end on the 20 ms level: walking back from kEnd, the first chunk whose short level
    // has not yet fallen below the level of the 150 ms before it.
    int k = kEnd;
    for (; k > std::max (bodyFrom, runStart); --k)
    {
        const double shortLevel = prefix.levelDb (k - shortChunks + 1, k);
        const double before = prefix.levelDb (k - shortChunks - 2 * half + 1, k - shortChunks - half / 2);
        if (shortLevel >= before - kEdgeToleranceDb)
            break;
    }
    // A slow release (under 50 dB/s: one that outlasts a short held part) takes a while to fall
    // by the tolerance, and a 20 ms level averages half of it: the end moves back by as long as
    // its fall over the next 20 ms says (at most 40 ms), since the release began that much
    // earlier. Only where the level never comes back after it (a beat's trough does).
    if (k < last)
    {
        const double atEdge = prefix.levelDb (k - shortChunks + 1, k);
        const int later = std::min (last, k + shortChunks);
        const double fall = (atEdge - prefix.levelDb (later - shortChunks + 1, later)) / std::max (1, later - k);
        bool comesBack = false;
        for (int j = k + 2 * shortChunks; j <= last && ! comesBack; ++j)
            comesBack = prefix.levelDb (j - shortChunks + 1, j) > atEdge - 0.5 * kSustainToleranceDb;
        if (! comesBack && fall > 1.0e-3 && fall < kSlowReleaseDbPerChunk * hop / (kHopSeconds * sampleRate))
            k = std::max (std::max (bodyFrom, runStart),
                          k - std::min (2 * shortChunks, (int) std::ceil (kEdgeToleranceDb / fall + 0.5 * shortChunks)));
    }
    // The end is where that 20 ms stretch begins: the release may already start inside it.
    if (k < last)
        part.end = std::max (part.start + 2, std::min (part.end, a + (k - shortChunks + 1) * hop - 1));
}
} // namespace

SteadyPart findSteadyPart (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength,
                           std::pair<int, int> activeRegion)
{
    const int frames = buffer.getNumSamples();
    const int n = maxLength >= 1 ? std::max (2, std::min (maxLength, frames)) : std::max (2, frames);
    SteadyPart part;
    part.start = clampInt (activeRegion.first, 0, std::max (0, n - 2));
    part.end = std::max (part.start, std::min (activeRegion.second, std::min (n, frames) - 1));
    // Rates outside what a recording can have (the searches' own limit) are not analysed.
    if (! std::isfinite (sampleRate) || sampleRate < 1000.0 || sampleRate > 1.0e7 || buffer.getNumChannels() <= 0
        || frames < 4)
        return part;

    // A hop never spans more than the buffer, whatever rate the caller claims.
    const int hop = std::clamp (roundSat (kHopSeconds * sampleRate), 16, std::max (16, frames));
    const int a = part.start;
    const auto power = chunkPowers (buffer, a, part.end + 1, hop);
    const int count = (int) power.size();
    const PowerPrefix prefix (power);
    const auto span = loudSpanOf (prefix, count, hop, sampleRate);
    if (span.click)
        return part;

    // The release is found first, on the whole sound; the steady part is then looked for only in
    // what comes before it, so a release that outlasts a short held part is never taken for a
    // note that fades throughout.
    // Under a beat, the release is where the fit with the beat in it begins it, when that is
    // earlier (or the level alone shows none).
    // A knee found again before the first one is a release only where the beat does not explain
    // it: a fast beat that peaks during the hold falls after its top as fast as a slow release
    // does, and where the fit with the beat in it puts the release at (or after) the first knee,
    // and tells the earlier one from it, that fall is the beat's and the note still holds.
    WindowLevels levels (prefix, count);
    const auto plain = findReleaseChunk (levels, span.attack, hop, sampleRate);
    int release = plain.release;
    const auto beating = findBeatingRelease (levels, span.attack, hop, sampleRate);
    if (beating.earliest >= 0 && (release < 0 || release > beating.best))
        release = release < 0 ? beating.earliest : std::min (release, beating.earliest);
    else if (beating.earliest > release && release >= 0 && plain.first > release && beating.best >= plain.first)
        release = std::min (plain.first, beating.earliest);
    if (release < 0)
    {
        findHeldPart (prefix, count, a, hop, sampleRate, false, part);
        return part;
    }
    // The knee lies on a chunk's centre; the release may begin anywhere in the chunk before it.
    part.releaseStart = a + std::max (0, release - 1) * hop;
    part.end = std::max (part.start, std::min (part.end, part.releaseStart - 1));
    const PowerPrefix held (std::vector<double> (power.begin(), power.begin() + release));
    findHeldPart (held, release, a, hop, sampleRate, true, part);
    // Where the knee cannot be placed to the chunk (a level that jitters from cycle to cycle),
    // the steady part ends that much before it: a loop that ends a little early on such a note
    // costs nothing audible, one that runs into the release repeats a level the note only had
    // while it faded.
    const int scatter = releaseKneeScatter (levels, prefix, span.attack, release, hop, sampleRate);
    part.end = std::max (part.start, std::min (part.end, part.releaseStart - 1 - scatter * hop));
    return part;
}

SteadyPart findSteadyPart (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    return findSteadyPart (buffer, sampleRate, maxLength, findActiveRegion (buffer, sampleRate, maxLength));
}

namespace
{
/** The regions this thread found last. One note's road asks for its loop region a few dozen
    times (every window builder and placement rule); the key holds the buffer's storage, shape,
    rate, analysed length and a fingerprint of its content, so a changed buffer is analysed anew. */
struct RegionMemo
{
    struct Entry
    {
        const float* data = nullptr;
        int frames = -1, channels = -1, maxLength = 0;
        double rate = 0.0;
        double fingerprint = 0.0;
        uint64_t held = 0; ///< the holding (searchmemo::heldSoundNumber) it was last found under
        std::pair<int, int> region;
    };
    Entry entries[4];
    int next = 0;
};

double contentFingerprint (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    const int frames = buffer.getNumSamples();
    if (frames <= 0)
        return 0.0;
    const int step = std::max (1, frames / 257);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* d = buffer.getReadPointer (ch);
        for (int i = 0, k = 1; i < frames; i += step, ++k)
            if (std::isfinite (d[i]))
                sum += (double) d[i] * (double) k * (ch + 1);
    }
    return sum;
}

std::pair<int, int> computeLoopRegion (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    const auto active = findActiveRegion (buffer, sampleRate, maxLength);
    const auto part = findSteadyPart (buffer, sampleRate, maxLength, active);
    if (! part.measured)
    {
        // Too short to tell a steady part, but a release found still ends the region.
        if (part.releaseStart >= 0)
            return { active.first, std::max (active.first + 2, part.end) };
        return active;
    }
    // The onset rule keeps deciding where a held note's loop region starts.
    const int start = part.holdsLevel ? active.first : std::max (active.first, part.start);
    return { start, std::max (start + 2, std::min (active.second, part.end)) };
}

RegionMemo& regionMemo() noexcept
{
    thread_local RegionMemo memo;
    return memo;
}
} // namespace

std::pair<int, int> findLoopRegion (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    if (buffer.getNumChannels() <= 0 || buffer.getNumSamples() <= 0)
        return computeLoopRegion (buffer, sampleRate, maxLength);
    auto& memo = regionMemo();
    const float* data = buffer.getReadPointer (0);
    const int frames = buffer.getNumSamples(), channels = buffer.getNumChannels();
    const int key = maxLength >= 1 ? maxLength : 0;
    auto sameShape = [&] (const RegionMemo::Entry& e) {
        return e.data == data && e.frames == frames && e.channels == channels && e.maxLength == key && e.rate == sampleRate;
    };
    // The frames of a sound never change while it is held: a region found under this holding is
    // answered without taking the fingerprint again (a road asks a few dozen times).
    const uint64_t held = searchmemo::heldSoundNumber (buffer);
    if (held != 0)
        for (const auto& e : memo.entries)
            if (sameShape (e) && e.held == held)
                return e.region;
    const double fingerprint = contentFingerprint (buffer);
    for (auto& e : memo.entries)
        if (sameShape (e) && e.fingerprint == fingerprint)
        {
            e.held = held;
            return e.region;
        }
    auto& slot = memo.entries[memo.next];
    memo.next = (memo.next + 1) % 4;
    slot = { data, frames, channels, key, sampleRate, fingerprint, held, computeLoopRegion (buffer, sampleRate, maxLength) };
    return slot.region;
}

void forgetLoopRegions() noexcept { regionMemo() = {}; }

void forgetBeatFitBases() { BeatKneeFit::keptBases().forget(); }

int sustainEndFrame (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength)
{
    return findLoopRegion (buffer, sampleRate, maxLength).second + 1;
}
} // namespace corvanta
