// Where a release begins under a slow beat, read from the note's first partials: the fit the
// analysis runs (running sums shared between rates, several knees side by side, a grid that stops
// once no answer can pass) against the plain fit written the straight way, one beat rate and one
// release rate at a time. Both must find the same release on every note, to the frame.

#include "loop/PartialBeats.h"
#include "loop/SearchPrimitives.h"
#include "tests/import/LoopSurveyNotes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace corvanta;

namespace plainpartialfit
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
constexpr double kKneeLeastPointsBack = 0.85;     // and at least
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
    for (int h = 1; h <= kPartials; ++h)
    {
        if (h * sampleRate / period >= 0.4 * sampleRate)
            break;
        std::vector<float> re ((size_t) window), im ((size_t) window);
        for (int i = 0; i < window; ++i)
        {
            const double angle = twoPi * h * std::fmod ((double) i, period) / period;
            re[(size_t) i] = (float) std::cos (angle);
            im[(size_t) i] = (float) -std::sin (angle);
        }
        std::vector<double> power ((size_t) points);
        for (int k = 0; k < points; ++k)
        {
            const float* d = x.data() + (size_t) k * (size_t) hop;
            double sr = 0.0, si = 0.0;
            for (int i = 0; i < window; ++i)
            {
                sr += (double) (d[i] * re[(size_t) i]);
                si += (double) (d[i] * im[(size_t) i]);
            }
            power[(size_t) k] = sr * sr + si * si;
        }
        levels.power.push_back (std::move (power));
        levels.harmonic.push_back (h);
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

/** The partials' bases at a beat rate (0: the constant alone); empty where the normal matrix is
    too near singular to trust (a beat too slow to tell from a constant over the points). */
std::vector<PartialBasis> basesAt (const PartialLevels& levels, double beatHz)
{
    const int n = (int) levels.seconds.size();
    std::vector<PartialBasis> bases (levels.power.size());
    const double twoPi = 6.283185307179586;
    for (size_t p = 0; p < bases.size(); ++p)
    {
        auto& b = bases[p];
        b.c.assign ((size_t) n, 0.0);
        b.s.assign ((size_t) n, 0.0);
        double g[3][3] {};
        for (int k = 0; k < n; ++k)
        {
            const double angle = twoPi * levels.harmonic[p] * beatHz * levels.seconds[(size_t) k];
            const double col[3] = { 1.0, beatHz > 0.0 ? std::cos (angle) : 0.0, beatHz > 0.0 ? std::sin (angle) : 0.0 };
            b.c[(size_t) k] = col[1];
            b.s[(size_t) k] = col[2];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    g[i][j] += col[i] * col[j];
        }
        if (beatHz > 0.0)
        {
            const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0])
                               + g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
            if (! (det > 1.0e-9 * (double) n * n * n))
                return {};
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
        for (auto& s : b.sums)
            s.assign ((size_t) n + 1, 0.0);
        for (int k = 0; k < n; ++k)
        {
            const double v = power[(size_t) k];
            b.sums[0][(size_t) k + 1] = b.sums[0][(size_t) k] + v;
            b.sums[1][(size_t) k + 1] = b.sums[1][(size_t) k] + v * b.c[(size_t) k];
            b.sums[2][(size_t) k + 1] = b.sums[2][(size_t) k] + v * b.s[(size_t) k];
            b.sums[3][(size_t) k + 1] = b.sums[3][(size_t) k] + v * v;
        }
    }
    return bases;
}

struct Fit
{
    double misfit = 1.0e300; ///< the partials' squared residuals, each against its own squares
    int knee = -1;           ///< the point the release begins at (-1: none fitted)
    double between = 0.0;    ///< where between the points about it the knee fits best (-0.5..0.5)
    double fromStart = 1.0e300; ///< the misfit of the same fall from the first point on (no hold)
};

/** The best knee among points [firstKnee, lastKnee] for a release of `dbPerSecond` (0: none, the
    level held throughout) with the partials' bases at one beat rate. */
Fit bestKnee (const PartialLevels& levels, const std::vector<PartialBasis>& bases, double dbPerSecond, int firstKnee, int lastKnee,
              std::vector<double>* misfits = nullptr)
{
    const int n = (int) levels.seconds.size();
    const double rate = dbPerSecond * std::log (10.0) / 10.0; // power grows back at this rate per second
    Fit best;
    if (bases.empty())
        return best;
    if (dbPerSecond <= 0.0)
    {
        firstKnee = lastKnee = n - 1;
    }
    // The release's power, grown back: each point's power times e^(rate t) summed from the back.
    std::vector<double> misfit ((size_t) n, 0.0);
    std::vector<double> after[4];
    for (auto& a : after)
        a.assign ((size_t) n + 1, 0.0);
    std::vector<double> grow ((size_t) n);
    for (int k = 0; k < n; ++k)
        grow[(size_t) k] = std::exp (rate * levels.seconds[(size_t) k]);
    for (size_t p = 0; p < bases.size(); ++p)
    {
        const auto& b = bases[p];
        const auto& power = levels.power[p];
        for (int k = n - 1; k >= 0; --k)
        {
            const double v = power[(size_t) k] * grow[(size_t) k];
            after[0][(size_t) k] = after[0][(size_t) k + 1] + v;
            after[1][(size_t) k] = after[1][(size_t) k + 1] + v * b.c[(size_t) k];
            after[2][(size_t) k] = after[2][(size_t) k + 1] + v * b.s[(size_t) k];
            after[3][(size_t) k] = after[3][(size_t) k + 1] + v * v;
        }
        auto kneeAt = [&] (int k) {
            // Held (gain 1) up to the knee, grown back by e^(rate (t - t_knee)) after it.
            const double back = 1.0 / grow[(size_t) k];
            double v[3];
            for (int i = 0; i < 3; ++i)
                v[i] = b.sums[i][(size_t) k + 1] + back * after[i][(size_t) k + 1];
            const double squares = b.sums[3][(size_t) k + 1] + back * back * after[3][(size_t) k + 1];
            double explained = 0.0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    explained += v[i] * b.inverse[i][j] * v[j];
            misfit[(size_t) k] += squares > 0.0 ? std::max (0.0, squares - explained) / squares : 0.0;
        };
        if (firstKnee > 0)
            kneeAt (0);
        for (int k = firstKnee; k <= lastKnee; ++k)
            kneeAt (k);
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
    if (misfits != nullptr)
        *misfits = misfit;
    return best;
}

/** The earliest knee (in points) whose misfit, at the best beat and release rate for it among
    those given, lies within kKneeMisfitSlack of the best fit's: walked back point by point from
    the best knee, and between the last point within and the first beyond on a straight line. */
double earliestKneeWithin (const PartialLevels& levels, const std::vector<double>& beats, const std::vector<double>& releases,
                           int firstKnee, int lastKnee, const Fit& best)
{
    if (best.knee <= firstKnee)
        return best.knee + best.between;
    const int n = (int) levels.seconds.size();
    std::vector<double> lowest ((size_t) n, 1.0e300), misfit;
    for (const double beat : beats)
    {
        const auto bases = basesAt (levels, beat);
        for (const double r : releases)
        {
            if (bestKnee (levels, bases, r, firstKnee, lastKnee, &misfit).knee < 0)
                continue;
            for (int k = firstKnee; k <= lastKnee; ++k)
                lowest[(size_t) k] = std::min (lowest[(size_t) k], misfit[(size_t) k]);
        }
    }
    const double bar = (1.0 + kKneeMisfitSlack) * best.misfit;
    for (int k = best.knee - 1; k >= firstKnee; --k)
        if (lowest[(size_t) k] > bar)
        {
            const double next = k + 1 == best.knee ? best.misfit : lowest[(size_t) k + 1];
            return k + 1 - (lowest[(size_t) k] > next ? (bar - next) / (lowest[(size_t) k] - next) : 0.0);
        }
    return firstKnee;
}

levels::PartialBeatRelease plainReleaseUnderPartialBeats (const juce::AudioBuffer<float>& buffer, double sampleRate, int from, int to,
                                                 int latest)
{
    levels::PartialBeatRelease found;
    from = std::max (0, from);
    to = std::min (to, buffer.getNumSamples());
    const int count = to - from;
    if (count < 1024 || ! (sampleRate >= 1000.0) || buffer.getNumChannels() <= 0 || latest <= from)
        return found;
    std::vector<float> x ((size_t) count);
    mixFramesToMono (buffer, from, count, x.data());
    const auto period = estimatePitchPeriod (x, 0, std::min (count - 1, (int) std::lround (kPitchSeconds * sampleRate)), sampleRate);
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
    auto tryRate = [&] (double beatHz, const std::vector<double>& releases) {
        const auto bases = basesAt (levels, beatHz);
        for (const double r : releases)
        {
            const auto fit = bestKnee (levels, bases, r, firstKnee, lastKnee);
            Tried& slot = beatHz <= 0.0 ? noBeat : (r <= 0.0 ? noRelease : best);
            if (fit.misfit < slot.fit.misfit)
                slot = { fit, beatHz, r };
            if (r > 0.0)
                noHold = std::min (noHold, fit.fromStart);
        }
    };
    std::vector<double> coarseReleases { 0.0 };
    for (double r = kSlowestReleaseDbPerSecond; r <= kFastestReleaseDbPerSecond; r *= kCoarseReleaseRatio)
        coarseReleases.push_back (r);
    tryRate (0.0, coarseReleases);
    for (double beat = kSlowestBeatHz; beat <= kFastestBeatHz; beat *= kCoarseBeatRatio)
        tryRate (beat, coarseReleases);
    if (best.fit.knee < 0)
        return found;
    // About the best: finer beat rates and release rates.
    std::vector<double> fineReleases;
    for (int j = -4; j <= 4; ++j)
        if (const double r = best.dbPerSecond * std::pow (kFineReleaseRatio, j); r >= kSlowestReleaseDbPerSecond && r <= kFastestReleaseDbPerSecond)
            fineReleases.push_back (r);
    const double centre = best.beatHz;
    for (int j = -6; j <= 6; ++j)
        tryRate (centre * std::pow (kFineBeatRatio, j), fineReleases);
    // Without the beat, without the release, or with the fall from the start (a note that decays
    // throughout), the partials' levels must be missed by far more: a beat alone, a release
    // alone, or a decay explains them otherwise. A release faster than a beat can hide shows on
    // the total level.
    if (noBeat.fit.misfit < kPartialModelGain * best.fit.misfit || noRelease.fit.misfit < kPartialModelGain * best.fit.misfit
        || noHold < kHoldGain * best.fit.misfit || best.beatHz < kSlowestTrustedBeatHz || best.dbPerSecond < kSlowestReleaseDbPerSecond
        || best.dbPerSecond > kHiddenReleaseDbPerSecond)
        return found;
    // Only a part that runs past the knee itself ends earlier, and then kKneeLeastPointsBack
    // before it.
    const int hop = n > 1 ? levels.frame[1] - levels.frame[0] : 1;
    const int knee = from + levels.frame[(size_t) best.fit.knee] + (int) std::lround (best.fit.between * hop);
    if (knee >= latest)
        return found;
    // Further back, by up to a point more, where the fit cannot tell earlier knees from it.
    std::vector<double> fineBeats;
    for (int j = -6; j <= 6; ++j)
        fineBeats.push_back (centre * std::pow (kFineBeatRatio, j));
    const double earliest = earliestKneeWithin (levels, fineBeats, fineReleases, firstKnee, lastKnee, best.fit);
    const double pointsBack = std::clamp (best.fit.knee + best.fit.between - earliest, kKneeLeastPointsBack, 0.5 + kKneeMostPointsBack);
    const int frame = std::max (from, knee - (int) std::lround (pointsBack * hop));
    found.frame = frame;
    found.beatHz = best.beatHz;
    found.dbPerSecond = best.dbPerSecond;
    return found;
}
} // namespace plainpartialfit

TEST (PartialBeats, TheFastFitFindsTheReleaseThePlainFitFinds)
{
    // Random notes of the families a beat, a slow release or a decay shape (fixed seed), each
    // read from its attack's end to a random point in its release with a random latest knee, as
    // the steady part's analysis calls it: beating pairs and duos (found or refused by the
    // ratios), plain short holds and struck notes (refused), vibrato.
    struct Family
    {
        test::SurveyFamily family;
        int notes;
    };
    int released = 0, calls = 0;
    uint32_t draw = 0x5eed5b0bu;
    auto uniform = [&draw] { return test::surveyUniform (draw); };
    for (const auto& [family, notes] : { Family { test::SurveyFamily::pair, 14 }, Family { test::SurveyFamily::duo, 8 },
                                         Family { test::SurveyFamily::shortHold, 5 }, Family { test::SurveyFamily::piano, 4 },
                                         Family { test::SurveyFamily::vibrato, 3 } })
    {
        uint32_t state = corvanta::test::surveyDrawState (family, 4711u);
        for (int i = 0; i < notes; ++i)
        {
            auto spec = test::randomSurveySpec (family, state);
            spec.holdSeconds = std::min (spec.holdSeconds, 2.0); // the fit reads 6 s at most
            const auto note = test::makeSurveyNote (spec);
            SCOPED_TRACE (note.name);
            const int frames = note.buffer.getNumSamples();
            const int from = note.attackEnd;
            const int to = std::min (frames, note.releaseStart + (int) std::lround ((0.3 + 1.2 * uniform()) * note.sampleRate));
            const int latest = std::max (from + 1, note.releaseStart + (int) std::lround ((0.8 * uniform() - 0.2) * note.sampleRate));
            const auto fast = levels::findReleaseUnderPartialBeats (note.buffer, note.sampleRate, from, to, latest);
            const auto plain = plainpartialfit::plainReleaseUnderPartialBeats (note.buffer, note.sampleRate, from, to, latest);
            EXPECT_EQ (fast.frame, plain.frame) << "from " << from << " to " << to << " latest " << latest;
            EXPECT_EQ (fast.beatHz, plain.beatHz);
            EXPECT_EQ (fast.dbPerSecond, plain.dbPerSecond);
            released += plain.frame >= 0 ? 1 : 0;
            ++calls;
        }
    }
    // Both answers occur: the comparison covers releases found as well as refused.
    EXPECT_GE (released, 4);
    EXPECT_LE (released, calls - 10);
}
