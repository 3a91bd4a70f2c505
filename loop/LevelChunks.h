#pragma once

// The level of a sound in short chunks, the pieces the steady part and the release are found
// from: each chunk's mean power, the level over any run of chunks (running sums), the level of
// every chunk over a window of chunks about it (each taken once per sound), and two straight
// lines fitted to a stretch of levels that meet at a knee.
//
// Internal to the loop engine's analysis (SteadyPart, ReleaseStart, BeatingRelease). Pure; any thread.

#include "loop/RegionMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace corvanta::levels
{
using regionmath::clampInt;
using regionmath::roundSat;

inline double toDb (double power) { return 10.0 * std::log10 (std::max (power, 1.0e-18)); }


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
inline std::ptrdiff_t percentileIndex (size_t count, double fraction)
{
    return clampInt (roundSat (fraction * (double) (count - 1)), 0, (int) count - 1);
}

/** The value at `fraction` of the way up `values` (0 when there are none): the one a sort would put
    there, found without sorting them all. The values are reordered. */
inline double percentileOf (std::vector<double>& values, double fraction)
{
    if (values.empty())
        return 0.0;
    const auto at = values.begin() + percentileIndex (values.size(), fraction);
    std::nth_element (values.begin(), at, values.end());
    return *at;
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
inline std::vector<double> levelsOver (WindowLevels& levels, int from, int to, int half)
{
    std::vector<double> level ((size_t) levels.chunks(), 0.0);
    for (int k = from; k <= to; ++k)
        level[(size_t) k] = levels.at (k, half);
    return level;
}

/** The period, in chunks, of a beat that swings the level of chunks [from, to] (each over the
    chunks `half` on either side), or 0 where the level repeats at no lag from `shortest` up to
    `longest` and half the stretch (which then holds two whole beats at least). The level's mean
    squared difference from itself a lag later is taken against its mean over all shorter lags
    (a slowly moving level differs little at short lags only because they are short); the period
    is the first lag where that ratio dips under kComesBack, at the bottom of the dip. Two voices
    a few cents apart, whose partials beat at multiples of one rate, swing the level with that
    rate's period. */
inline int beatPeriodOf (const PowerPrefix& prefix, int from, int to, int half, int shortest, int longest)
{
    constexpr double kComesBack = 0.25;
    const int n = to - from + 1;
    longest = std::min (longest, n / 2);
    shortest = std::max (2, shortest);
    if (longest <= shortest)
        return 0;
    std::vector<double> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = prefix.levelDb (from + i - half, from + i + half);
    double running = 0.0;
    // Each lag's difference is taken over at most kPairs pairs spread evenly over the stretch: a
    // long held note costs no more than a short one.
    constexpr int kPairs = 256;
    auto ratioAt = [&] (int lag) {
        const int stride = std::max (1, (n - lag) / kPairs);
        double sum = 0.0;
        int pairs = 0;
        for (int i = 0; i + lag < n; i += stride, ++pairs)
        {
            const double d = x[(size_t) i] - x[(size_t) (i + lag)];
            sum += d * d;
        }
        const double differs = sum / std::max (1, pairs);
        running += differs;
        return running > 1.0e-12 ? differs * lag / running : 1.0;
    };
    for (int lag = 1; lag <= longest; ++lag)
    {
        double here = ratioAt (lag);
        if (lag < shortest || here >= kComesBack)
            continue;
        for (; lag < longest; ++lag)
        {
            const double next = ratioAt (lag + 1);
            if (next > here)
                break;
            here = next;
        }
        return lag;
    }
    return 0;
}

/** The lowest and the highest of some levels (dB). */
struct LevelRange
{
    double low = 1.0e300, top = -1.0e300;
    double spread() const noexcept { return top - low; }
};

/** The range of the levels over the windows of `width` chunks that start at chunks first..last. */
inline LevelRange levelRangeOf (const PowerPrefix& prefix, int first, int last, int width)
{
    LevelRange range;
    for (int k = first; k <= last; ++k)
    {
        const double level = prefix.levelDb (k, k + width - 1);
        range.low = std::min (range.low, level);
        range.top = std::max (range.top, level);
    }
    return range;
}

/** How far apart (dB) the highest and lowest levels over a whole `period` of chunks lie within
    chunks [from, to] (each window whole inside them); a large value where no window fits. */
inline double spreadOverWholePeriods (const PowerPrefix& prefix, int from, int to, int period)
{
    if (period < 1 || to - from + 1 < period)
        return 1.0e300;
    return levelRangeOf (prefix, from, to - period + 1, period).spread();
}

/** Whether a level that swings with a beat holds from chunk `from` to `to`: the beat's period is
    found on the level over `shortChunks` (beatPeriodOf, up to `longestChunks`), and its mean over every whole beat
    stays within `withinDb`. A slow beat swings the level by more than a decay would, yet the note
    holds, and a loop over whole beats repeats it. `period` is set to the beat's (0: none). */
inline bool holdsOverWholeBeats (const PowerPrefix& prefix, int from, int to, int shortChunks, int longestChunks, double withinDb,
                                 int& period)
{
    period = beatPeriodOf (prefix, from, to, std::max (1, shortChunks / 2), 2 * shortChunks, longestChunks);
    return period > 0 && spreadOverWholePeriods (prefix, from, to, period) <= withinDb;
}

/** The slope (dB per chunk) of the least-squares line through level[from..to]. */
inline double slopeOf (const std::vector<double>& level, int from, int to)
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
} // namespace corvanta::levels
