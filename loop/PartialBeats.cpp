#include "loop/PartialBeats.h"

#include "loop/CpuFeatures.h"
#include "loop/HelixKernels.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define CORVANTA_PARTIAL_AVX2 1
 #include <immintrin.h>
#else
 #define CORVANTA_PARTIAL_AVX2 0
#endif
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace corvanta::levels
{
namespace
{
constexpr int kPartials = 4;                      // the first partials, those a beat moves against each other
constexpr double kPointSeconds = 0.02;            // the partials' levels are read this often
constexpr double kPitchSeconds = 0.3;             // the pitch is read on the start of the hold
constexpr double kWeakestPartialDb = 30.0;        // a partial this far under the strongest carries no level
constexpr double kSlowestBeatHz = 0.05;           // the fundamental's beat rates tried
constexpr double kSlowestTrustedBeatHz = 0.1;     // slower, a beat's sinusoid over the note bends like a swell
constexpr double kFastestBeatHz = 2.0;            // (faster beats swing the total level over whole beats)
constexpr double kCoarseBeatRatio = 1.12;         // between the beat rates tried first
constexpr double kFineBeatRatio = 1.02;           // and about the best of them
constexpr double kCoarseReleaseRatio = 1.15;      // between the release rates tried first
constexpr double kFineReleaseRatio = 1.03;        // and about the best of them
constexpr double kSlowestReleaseDbPerSecond = 2.5;
constexpr double kFastestReleaseDbPerSecond = 40.0;
constexpr double kHiddenReleaseDbPerSecond = 12.0; // a faster release shows on the total level, beat or none
constexpr double kKneeAfterSeconds = 0.06;        // a knee leaves this much hold to fit before it
constexpr double kKneeBeforeEndSeconds = 0.1;     // and this much release after it
constexpr double kPartialModelGain = 3.0;         // the beat and the release each explain this much of the level
constexpr double kHoldGain = 1.8;                 // and the hold before the knee this much
constexpr double kKneeMisfitSlack = 0.15;         // a knee missing by this much more than the best is not told from it
constexpr double kKneeMostPointsBack = 1.0;       // points the knee moves back by at most for that
constexpr double kKneeLeastPointsBack = 0.85;     // and at least, its scatter about the release included
constexpr int kMostPoints = 300;

/** The power of each partial at every point, each about its own mean (so each partial counts
    alike, whatever its level). */
struct PartialLevels
{
    std::vector<std::vector<double>> power; ///< [partial][point]
    std::vector<int> harmonic;              ///< the partial's number
    std::vector<double> seconds;            ///< each point's time from the first
    std::vector<int> frame;                 ///< each point's centre, frames from `from`
};

PartialLevels partialLevelsOf (const std::vector<float>& x, double sampleRate, double period)
{
    PartialLevels levels;
    const int n = (int) x.size();
    // Windows of whole periods: there every other partial of the note falls on a null.
    const int periods = std::max (1, (int) std::ceil (kPointSeconds * sampleRate / period));
    const int window = std::max (8, (int) std::lround (periods * period));
    const int hop = std::max (1, (int) std::lround (kPointSeconds * sampleRate));
    const int points = std::min (kMostPoints, n >= window ? (n - window) / hop + 1 : 0);
    if (points < 8)
        return levels;
    const double twoPi = 6.283185307179586;
    int partials = 0;
    while (partials < kPartials && (partials + 1) * sampleRate / period < 0.4 * sampleRate)
        ++partials;
    // Each window is read once for all partials: their sums are independent chains that run
    // side by side, each still adding its window's samples in order.
    // A period of whole frames repeats the same angles every period: they are taken once.
    std::vector<float> re ((size_t) window * kPartials), im ((size_t) window * kPartials);
    const int repeat = period == std::floor (period) ? (int) period : window;
    for (int i = 0; i < window; ++i)
        for (int h = 1; h <= partials; ++h)
        {
            const size_t at = (size_t) i * kPartials + (size_t) h - 1;
            if (i >= repeat)
            {
                re[at] = re[at - (size_t) repeat * kPartials];
                im[at] = im[at - (size_t) repeat * kPartials];
                continue;
            }
            const double angle = twoPi * h * std::fmod ((double) i, period) / period;
            re[at] = (float) std::cos (angle);
            im[at] = (float) -std::sin (angle);
        }
    levels.power.assign ((size_t) partials, std::vector<double> ((size_t) points));
    for (int h = 1; h <= partials; ++h)
        levels.harmonic.push_back (h);
    for (int k = 0; k < points; ++k)
    {
        const float* d = x.data() + (size_t) k * (size_t) hop;
        double sr[kPartials] {}, si[kPartials] {};
        for (int i = 0; i < window; ++i)
        {
            const float* c = re.data() + (size_t) i * kPartials;
            const float* s = im.data() + (size_t) i * kPartials;
            for (int h = 0; h < kPartials; ++h)
            {
                sr[h] += (double) (d[i] * c[h]);
                si[h] += (double) (d[i] * s[h]);
            }
        }
        for (int h = 0; h < partials; ++h)
            levels.power[(size_t) h][(size_t) k] = sr[h] * sr[h] + si[h] * si[h];
    }
    double strongest = 0.0;
    std::vector<double> means;
    for (const auto& p : levels.power)
    {
        double mean = 0.0;
        for (const double v : p)
            mean += v / points;
        means.push_back (mean);
        strongest = std::max (strongest, mean);
    }
    for (size_t i = levels.power.size(); i-- > 0;)
    {
        if (! (means[i] > strongest * std::pow (10.0, -0.1 * kWeakestPartialDb)))
        {
            levels.power.erase (levels.power.begin() + (long) i);
            levels.harmonic.erase (levels.harmonic.begin() + (long) i);
            continue;
        }
        for (auto& v : levels.power[i])
            v /= means[i];
    }
    for (int k = 0; k < points; ++k)
    {
        levels.seconds.push_back (k * hop / sampleRate);
        levels.frame.push_back (k * hop + window / 2);
    }
    return levels;
}

/** One partial at one beat rate: the sinusoid's columns, the inverse of the normal matrix of
    (1, cos, sin) over all points, and the running sums (over points before k) of the power times
    each column and of the power squared. */
struct PartialBasis
{
    std::vector<double> c, s;
    double inverse[3][3] {};
    std::vector<double> sums[4];
};

/** The partials' bases at one beat rate (0: the constant alone), each taken when a fit first
    reaches its partial: a fit the grid leaves after its first partials never pays for the rest.
    None where the normal matrix of any partial is too near singular to trust (a beat too slow to
    tell from a constant over the points). A fit that changes what the grid keeps has read every
    partial, so a beat whose last partial turns out singular has changed nothing before. */
class BeatBases
{
public:
    BeatBases (const PartialLevels& levels, double beatHz) : levels (levels), beatHz (beatHz), bases (levels.power.size()) {}

    size_t size() const { return bases.size(); }

    /** Partial p's basis, or nullptr where this beat has none. */
    const PartialBasis* at (size_t p)
    {
        while (! singular && taken <= p)
            singular = ! take (bases[taken++]);
        return singular ? nullptr : &bases[p];
    }

private:
    bool take (PartialBasis& b) const
    {
        const int n = (int) levels.seconds.size();
        const size_t p = (size_t) (&b - bases.data());
        const double twoPi = 6.283185307179586;
        b.c.assign ((size_t) n, 0.0);
        b.s.assign ((size_t) n, 0.0);
        if (beatHz > 0.0)
        {
            // Partial 2h's angle at a point is partial h's at the point twice as late, to the
            // bit (both double exactly, points lie at whole multiples of the hop): where partial h
            // was taken, its columns serve for the first half of the points.
            const int h = levels.harmonic[p];
            int k = 0;
            for (size_t q = 0; q < p; ++q)
                if (h % 2 == 0 && levels.harmonic[q] == h / 2)
                    for (; 2 * k < n; ++k)
                    {
                        b.c[(size_t) k] = bases[q].c[(size_t) (2 * k)];
                        b.s[(size_t) k] = bases[q].s[(size_t) (2 * k)];
                    }
            for (; k < n; ++k)
            {
                const double angle = twoPi * h * beatHz * levels.seconds[(size_t) k];
                b.c[(size_t) k] = std::cos (angle);
                b.s[(size_t) k] = std::sin (angle);
            }
        }
        double g[3][3] {};
        for (int k = 0; k < n; ++k)
        {
            const double col[3] = { 1.0, b.c[(size_t) k], b.s[(size_t) k] };
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    g[i][j] += col[i] * col[j];
        }
        if (beatHz > 0.0)
        {
            const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0])
                               + g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
            if (! (det > 1.0e-9 * (double) n * n * n))
                return false;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                {
                    const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
                    b.inverse[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
                }
        }
        else
            b.inverse[0][0] = 1.0 / n;
        const auto& power = levels.power[p];
        double running[4] {};
        for (auto& sum : b.sums)
            sum.assign ((size_t) n + 1, 0.0);
        for (int k = 0; k < n; ++k)
        {
            const double v = power[(size_t) k];
            running[0] += v;
            running[1] += v * b.c[(size_t) k];
            running[2] += v * b.s[(size_t) k];
            running[3] += v * v;
            for (int i = 0; i < 4; ++i)
                b.sums[i][(size_t) k + 1] = running[i];
        }
        return true;
    }

    const PartialLevels& levels;
    const double beatHz;
    std::vector<PartialBasis> bases;
    size_t taken = 0;
    bool singular = false;
};

struct Fit
{
    double misfit = 1.0e300; ///< the partials' squared residuals, each against its own squares
    int knee = -1;           ///< the point the release begins at (-1: none fitted)
    double between = 0.0;    ///< where between the points about it the knee fits best (-0.5..0.5)
    double fromStart = 1.0e300; ///< the misfit of the same fall from the first point on (no hold)
};

/** What a release rate gives every beat rate alike: each point's power grown back by the release
    (e^(rate t)) and, per partial, the running sums from the back of the grown power and of its
    square. Taken once per release rate, not once per beat rate and release rate. */
struct ReleaseSums
{
    double dbPerSecond = 0.0;
    std::vector<double> grow, back;
    std::vector<double> after0[kPartials], after3[kPartials]; ///< [k]: over points k.. (n + 1 each)
};

ReleaseSums releaseSumsAt (const PartialLevels& levels, double dbPerSecond)
{
    const int n = (int) levels.seconds.size();
    const double rate = dbPerSecond * std::log (10.0) / 10.0; // power grows back at this rate per second
    ReleaseSums r;
    r.dbPerSecond = dbPerSecond;
    r.grow.resize ((size_t) n);
    r.back.resize ((size_t) n);
    for (int k = 0; k < n; ++k)
    {
        r.grow[(size_t) k] = std::exp (rate * levels.seconds[(size_t) k]);
        r.back[(size_t) k] = 1.0 / r.grow[(size_t) k];
    }
    for (size_t p = 0; p < levels.power.size(); ++p)
    {
        const auto& power = levels.power[p];
        auto& a0 = r.after0[p];
        auto& a3 = r.after3[p];
        a0.assign ((size_t) n + 1, 0.0);
        a3.assign ((size_t) n + 1, 0.0);
        for (int k = n - 1; k >= 0; --k)
        {
            const double v = power[(size_t) k] * r.grow[(size_t) k];
            a0[(size_t) k] = a0[(size_t) k + 1] + v;
            a3[(size_t) k] = a3[(size_t) k + 1] + v * v;
        }
    }
    return r;
}

/** One partial's running sums about every knee, at one beat rate and one release rate: before
    the knee (s*, over points up to it) and after it (a*, grown back, over the points after it). */
struct KneeSums
{
    const double *s0, *s1, *s2, *s3, *a0, *a1, *a2, *a3, *back;
    const double (*inverse)[3];
};

#if CORVANTA_PARTIAL_AVX2
/** addPartialMisfits four knees at a time (see there), from k on while four fit before `to`. */
__attribute__ ((target ("avx2"))) void addPartialMisfitsAvx2 (const KneeSums& in, int& k, int to, double* misfit) noexcept
{
    const __m256d zero = _mm256_setzero_pd();
    __m256d w[3][3];
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            w[row][col] = _mm256_set1_pd (in.inverse[row][col]);
    for (; k + 3 <= to; k += 4)
    {
        const __m256d back = _mm256_loadu_pd (in.back + k);
        const __m256d v[3] = { _mm256_add_pd (_mm256_loadu_pd (in.s0 + k), _mm256_mul_pd (back, _mm256_loadu_pd (in.a0 + k))),
                               _mm256_add_pd (_mm256_loadu_pd (in.s1 + k), _mm256_mul_pd (back, _mm256_loadu_pd (in.a1 + k))),
                               _mm256_add_pd (_mm256_loadu_pd (in.s2 + k), _mm256_mul_pd (back, _mm256_loadu_pd (in.a2 + k))) };
        const __m256d squares =
            _mm256_add_pd (_mm256_loadu_pd (in.s3 + k), _mm256_mul_pd (_mm256_mul_pd (back, back), _mm256_loadu_pd (in.a3 + k)));
        __m256d explained = zero;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                explained = _mm256_add_pd (explained, _mm256_mul_pd (_mm256_mul_pd (v[row], w[row][col]), v[col]));
        const __m256d share = _mm256_div_pd (_mm256_max_pd (_mm256_sub_pd (squares, explained), zero), squares);
        const __m256d kept = _mm256_and_pd (_mm256_cmp_pd (squares, zero, _CMP_GT_OQ), share);
        _mm256_storeu_pd (misfit + k, _mm256_add_pd (_mm256_loadu_pd (misfit + k), kept));
    }
}
#endif

/** The misfit of one partial, held (gain 1) up to knee k and grown back by e^(rate (t - t_k))
    after it, added to misfit[k] for k in [from, to]: the constant and sinusoid that fit the grown
    back power best follow from the running sums before and after the knee. Several knees at a
    time in vector lanes where the CPU has them, each lane doing exactly the operations of one
    knee in the same order (no fused multiply-add: it rounds once where the plain code rounds
    twice), so that every misfit has the same bits either way. */
void addPartialMisfits (const KneeSums& in, int from, int to, double* misfit)
{
    const auto& m = in.inverse;
    int k = from;
#if CORVANTA_PARTIAL_AVX2
    if (cpu::hasAvx2())
        addPartialMisfitsAvx2 (in, k, to, misfit);
#endif
#if defined(__SSE2__)
    {
        const __m128d zero = _mm_setzero_pd();
        __m128d w[3][3];
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                w[row][col] = _mm_set1_pd (m[row][col]);
        for (; k + 1 <= to; k += 2)
        {
            const __m128d back = _mm_loadu_pd (in.back + k);
            const __m128d v[3] = { _mm_add_pd (_mm_loadu_pd (in.s0 + k), _mm_mul_pd (back, _mm_loadu_pd (in.a0 + k))),
                                   _mm_add_pd (_mm_loadu_pd (in.s1 + k), _mm_mul_pd (back, _mm_loadu_pd (in.a1 + k))),
                                   _mm_add_pd (_mm_loadu_pd (in.s2 + k), _mm_mul_pd (back, _mm_loadu_pd (in.a2 + k))) };
            const __m128d squares = _mm_add_pd (_mm_loadu_pd (in.s3 + k), _mm_mul_pd (_mm_mul_pd (back, back), _mm_loadu_pd (in.a3 + k)));
            __m128d explained = zero;
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    explained = _mm_add_pd (explained, _mm_mul_pd (_mm_mul_pd (v[row], w[row][col]), v[col]));
            // max (left, 0) keeps left only where it is above zero, as the knee's own code does.
            const __m128d share = _mm_div_pd (_mm_max_pd (_mm_sub_pd (squares, explained), zero), squares);
            const __m128d kept = _mm_and_pd (_mm_cmpgt_pd (squares, zero), share);
            _mm_storeu_pd (misfit + k, _mm_add_pd (_mm_loadu_pd (misfit + k), kept));
        }
    }
#endif
    for (; k <= to; ++k)
    {
        const double back = in.back[k];
        const double v[3] = { in.s0[k] + back * in.a0[k], in.s1[k] + back * in.a1[k], in.s2[k] + back * in.a2[k] };
        const double squares = in.s3[k] + back * back * in.a3[k];
        double explained = 0.0;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                explained += v[row] * m[row][col] * v[col];
        misfit[k] += squares > 0.0 ? std::max (0.0, squares - explained) / squares : 0.0;
    }
}

/** What one fit reuses between calls, so that the grid allocates nothing per point tried. */
struct FitScratch
{
    std::vector<double> misfit, after1, after2;
};

/** What a fit must reach to matter: to change what the grid keeps, or what it decides. */
struct Bar
{
    double misfit = 1.0e300;    ///< the best misfit so far of the fit's kind: a fit must miss by less
    double fromStart = -1.0e300; ///< the best fall from the start so far: a fit must miss by less (none: not asked)
    /// Where these are known for good (or can only fall), a misfit they rule out is never taken
    /// (see the rules at the end of findReleaseUnderPartialBeats): a fit missing by that much or
    /// more matters only as the best of a note that has no release.
    double withoutBeat = std::numeric_limits<double>::infinity();
    double withoutRelease = std::numeric_limits<double>::infinity();
    double withoutHold = std::numeric_limits<double>::infinity();

    /** Whether a fit whose misfit is `m` or more can matter; false for every m above one for
        which it is false. */
    bool reachable (double m) const
    {
        return m < misfit && ! (withoutBeat < kPartialModelGain * m || withoutRelease < kPartialModelGain * m || withoutHold < kHoldGain * m);
    }
};

/** The best knee among points [firstKnee, lastKnee] for a release (rate 0: none, the level held
    throughout) with the partials' bases at one beat rate.
    Every partial adds a misfit of zero or more to each knee. So once the partials summed so far
    miss by more than the bar lets matter at every knee, and from the start, the fit is left
    there: it returns no fit, which changes nothing either. */
Fit bestKnee (const PartialLevels& levels, BeatBases& bases, const ReleaseSums& release, int firstKnee, int lastKnee, const Bar& bar,
              FitScratch& scratch)
{
    const int n = (int) levels.seconds.size();
    const double dbPerSecond = release.dbPerSecond;
    Fit best;
    if (dbPerSecond <= 0.0)
    {
        firstKnee = lastKnee = n - 1;
    }
    auto& misfit = scratch.misfit;
    misfit.assign ((size_t) n, 0.0);
    scratch.after1.resize ((size_t) n + 1);
    scratch.after2.resize ((size_t) n + 1);
    double* after1 = scratch.after1.data();
    double* after2 = scratch.after2.data();
    const double* grow = release.grow.data();
    for (size_t p = 0; p < bases.size(); ++p)
    {
        const auto* basis = bases.at (p);
        if (basis == nullptr)
            return best;
        const auto& b = *basis;
        const double* power = levels.power[p].data();
        const double* c = b.c.data();
        const double* s = b.s.data();
        // The release's power, grown back, times the beat's columns summed from the back. A knee
        // at k reads these sums from k + 1 on, so the first is never needed.
        double sum1 = 0.0, sum2 = 0.0;
        after1[n] = sum1;
        after2[n] = sum2;
        for (int k = n - 1; k >= 1; --k)
        {
            const double v = power[k] * grow[k];
            sum1 += v * c[k];
            sum2 += v * s[k];
            after1[k] = sum1;
            after2[k] = sum2;
        }
        const KneeSums sums { b.sums[0].data() + 1, b.sums[1].data() + 1, b.sums[2].data() + 1, b.sums[3].data() + 1,
                              release.after0[p].data() + 1, after1 + 1, after2 + 1, release.after3[p].data() + 1,
                              release.back.data(), b.inverse };
        if (firstKnee > 0)
            addPartialMisfits (sums, 0, 0, misfit.data());
        addPartialMisfits (sums, firstKnee, lastKnee, misfit.data());
        if (p + 1 < bases.size() && ! (misfit[0] < bar.fromStart))
        {
            double lowest = std::numeric_limits<double>::infinity();
            for (int k = firstKnee; k <= lastKnee; ++k)
                lowest = misfit[(size_t) k] < lowest ? misfit[(size_t) k] : lowest;
            if (! bar.reachable (lowest))
                return best;
        }
    }
    for (int k = firstKnee; k <= lastKnee; ++k)
        if (misfit[(size_t) k] < best.misfit)
            best = { misfit[(size_t) k], dbPerSecond > 0.0 ? k : -1, 0.0, misfit[0] };
    // The points lie 20 ms apart: the knee between them, at the bottom of a parabola through the
    // misfits about the best.
    if (const int k = best.knee; k > firstKnee && k < lastKnee)
    {
        const double before = misfit[(size_t) k - 1], here = misfit[(size_t) k], after = misfit[(size_t) k + 1];
        const double curve = before - 2.0 * here + after;
        if (curve > 0.0)
            best.between = std::clamp (0.5 * (before - after) / curve, -0.5, 0.5);
    }
    return best;
}

/** The earliest knee (in points, between them by the misfits' straight line) whose misfit, at
    the best of the beat rates and release rates given, lies within `slack` of the best fit's:
    the first point before the best knee that misses by more, and the way from it to the next. */
double earliestKneeWithin (const PartialLevels& levels, const std::vector<double>& beats, const std::vector<ReleaseSums>& releases,
                           int firstKnee, const Fit& best, double slack, FitScratch& scratch)
{
    const int knee = best.knee;
    if (knee <= firstKnee)
        return knee + best.between;
    // Over the knees before the best one only: the best over every rate tried at each.
    std::vector<double> lowest ((size_t) (knee - firstKnee), std::numeric_limits<double>::infinity());
    for (const double beat : beats)
    {
        BeatBases bases (levels, beat);
        for (const auto& release : releases)
        {
            // A beat rate whose bases are singular fits nothing.
            if (bestKnee (levels, bases, release, firstKnee, knee - 1, Bar {}, scratch).knee < 0)
                continue;
            for (int k = firstKnee; k < knee; ++k)
                lowest[(size_t) (k - firstKnee)] = std::min (lowest[(size_t) (k - firstKnee)], scratch.misfit[(size_t) k]);
        }
    }
    const double bar = (1.0 + slack) * best.misfit;
    double previous = best.misfit;
    for (int k = knee - 1; k >= firstKnee; --k)
    {
        const double m = lowest[(size_t) (k - firstKnee)];
        if (! (m <= bar))
            return k + 1 - (m > previous ? (bar - previous) / (m - previous) : 0.0);
        previous = m;
    }
    return firstKnee;
}
} // namespace

PartialBeatRelease findReleaseUnderPartialBeats (const juce::AudioBuffer<float>& buffer, double sampleRate, int from, int to,
                                                 int latest)
{
    PartialBeatRelease found;
    from = std::max (0, from);
    to = std::min (to, buffer.getNumSamples());
    const int count = to - from;
    if (count < 1024 || ! (sampleRate >= 1000.0) || buffer.getNumChannels() <= 0 || latest <= from)
        return found;
    std::vector<float> x ((size_t) count);
    mixFramesToMono (buffer, from, count, x.data());
    std::vector<double> pitchScratch;
    const auto period = estimatePitchPeriodFast (x, 0, std::min (count - 1, (int) std::lround (kPitchSeconds * sampleRate)), sampleRate,
                                                 pitchScratch);
    if (! periodCounts (period))
        return found;
    const auto levels = partialLevelsOf (x, sampleRate, (double) *period);
    const int n = (int) levels.seconds.size();
    if (levels.power.size() < 2 || n < 8)
        return found;
    const double pointSeconds = levels.seconds[1];
    const int firstKnee = std::max (1, (int) std::ceil (kKneeAfterSeconds / pointSeconds));
    const int lastKnee = n - 1 - std::max (2, (int) std::ceil (kKneeBeforeEndSeconds / pointSeconds));
    if (lastKnee <= firstKnee)
        return found;

    struct Tried
    {
        Fit fit;
        double beatHz = 0.0, dbPerSecond = 0.0;
    };
    Tried best, noBeat, noRelease;
    double noHold = 1.0e300; // the best fit whose fall begins at the first point
    FitScratch scratch;
    bool ratiosKnown = false; // the fits without the beat and without the release are final
    auto tryRate = [&] (double beatHz, const std::vector<ReleaseSums>& releases) {
        BeatBases bases (levels, beatHz);
        for (const auto& release : releases)
        {
            const double r = release.dbPerSecond;
            Tried& slot = beatHz <= 0.0 ? noBeat : (r <= 0.0 ? noRelease : best);
            Bar bar;
            bar.misfit = slot.fit.misfit;
            if (r > 0.0)
                bar.fromStart = noHold;
            if (ratiosKnown)
            {
                bar.withoutBeat = noBeat.fit.misfit;
                bar.withoutRelease = noRelease.fit.misfit;
                bar.withoutHold = noHold; // it can only fall
            }
            const auto fit = bestKnee (levels, bases, release, firstKnee, lastKnee, bar, scratch);
            if (fit.misfit < slot.fit.misfit)
                slot = { fit, beatHz, r };
            if (r > 0.0)
                noHold = std::min (noHold, fit.fromStart);
        }
    };
    std::vector<ReleaseSums> coarseReleases { releaseSumsAt (levels, 0.0) };
    for (double r = kSlowestReleaseDbPerSecond; r <= kFastestReleaseDbPerSecond; r *= kCoarseReleaseRatio)
        coarseReleases.push_back (releaseSumsAt (levels, r));
    tryRate (0.0, coarseReleases);
    for (double beat = kSlowestBeatHz; beat <= kFastestBeatHz; beat *= kCoarseBeatRatio)
        tryRate (beat, coarseReleases);
    if (best.fit.knee < 0)
        return found;
    // About the best: finer beat rates and release rates. The answer is one of them (the best
    // so far among them), so where none could be taken (all beats slower than a trusted one, or
    // all releases faster than a beat hides) there is none.
    std::vector<double> fineRates, fineBeats;
    for (int j = -4; j <= 4; ++j)
        if (const double r = best.dbPerSecond * std::pow (kFineReleaseRatio, j); r >= kSlowestReleaseDbPerSecond && r <= kFastestReleaseDbPerSecond)
            fineRates.push_back (r);
    const double centre = best.beatHz;
    for (int j = -6; j <= 6; ++j)
        fineBeats.push_back (centre * std::pow (kFineBeatRatio, j));
    if (std::none_of (fineBeats.begin(), fineBeats.end(), [] (double b) { return b >= kSlowestTrustedBeatHz; })
        || std::none_of (fineRates.begin(), fineRates.end(), [] (double r) { return r <= kHiddenReleaseDbPerSecond; }))
        return found;
    std::vector<ReleaseSums> fineReleases;
    for (const double r : fineRates)
        fineReleases.push_back (releaseSumsAt (levels, r));
    ratiosKnown = true;
    for (const double beat : fineBeats)
        tryRate (beat, fineReleases);
    // Without the beat, without the release, or with the fall from the start (a note that decays
    // throughout), the partials' levels must be missed by far more: a beat alone, a release
    // alone, or a decay explains them otherwise. A release faster than a beat can hide shows on
    // the total level.
    if (noBeat.fit.misfit < kPartialModelGain * best.fit.misfit || noRelease.fit.misfit < kPartialModelGain * best.fit.misfit
        || noHold < kHoldGain * best.fit.misfit || best.beatHz < kSlowestTrustedBeatHz || best.dbPerSecond < kSlowestReleaseDbPerSecond
        || best.dbPerSecond > kHiddenReleaseDbPerSecond)
        return found;
    // Only a part that runs past the knee itself ends earlier, and then kKneeLeastPointsBack
    // before it: the knee is placed between the points only as well as the misfits' parabola
    // places it (half a point), and a fit whose misfit rises steeply about its best knee may
    // still place it a third of a point after the release (the partials' levels of two voices
    // that beat hold a little of the model's own misfit, not noise).
    const int hop = n > 1 ? levels.frame[1] - levels.frame[0] : 1;
    const int knee = from + levels.frame[(size_t) best.fit.knee] + (int) std::lround (best.fit.between * hop);
    if (knee >= latest)
        return found;
    // Further, by up to a point more, where earlier knees fit about as well. A beat much slower
    // than the note turns little over a short hold, and a knee a point earlier with a slightly
    // other beat or release rate may miss the partials' levels by hardly more: the misfit there
    // is the model's own (rates read on a grid), not noise, so the fit cannot tell those knees
    // from its best one. A profile that stays flat further back belongs to a long hold, where a
    // point matters little to a loop and many more would only take room from it.
    const double earliest = earliestKneeWithin (levels, fineBeats, fineReleases, firstKnee, best.fit, kKneeMisfitSlack, scratch);
    const double pointsBack = std::clamp (best.fit.knee + best.fit.between - earliest, kKneeLeastPointsBack, 0.5 + kKneeMostPointsBack);
    const int frame = std::max (from, knee - (int) std::lround (pointsBack * hop));
    found.frame = frame;
    found.beatHz = best.beatHz;
    found.dbPerSecond = best.dbPerSecond;
    return found;
}
} // namespace corvanta::levels
