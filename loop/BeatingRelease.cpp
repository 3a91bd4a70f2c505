#include "loop/ReleaseStart.h"

#include <juce_core/juce_core.h>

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

namespace corvanta::levels
{
namespace
{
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
        // The room is the thread's own, kept from one build to the next: every slot is written in
        // full when its column is added, before anything reads it.
        thread_local std::vector<double> basisRoom, columnRoom, sinesRoom;
        auto roomOf = [] (std::vector<double>& room, size_t size) {
            if (room.size() < size)
                room.resize (size);
            return room.data();
        };
        double* const basis = roomOf (basisRoom, (size_t) kColumns * (size_t) n * Lanes);
        const size_t columnSize = (size_t) n * Lanes;
        double* const c = roomOf (columnRoom, columnSize);
        bool kept[kColumns][Lanes] {};

        // Adds the column `fill` wrote for each lane (zeros for the lanes it leaves out).
        auto add = [&] (int slot, auto&& fill) {
            std::fill (c, c + columnSize, 0.0);
            fill();
            double original[Lanes] {};
            for (int i = 0; i < n; ++i)
                for (int l = 0; l < Lanes; ++l)
                    original[l] += c[i * Lanes + l] * c[i * Lanes + l];
            // Twice, so a column nearly in the span of the others keeps the basis orthogonal.
            for (int pass = 0; pass < 2; ++pass)
                for (int b = 0; b < slot; ++b)
                {
                    const double* q = basis + (size_t) b * (size_t) n * Lanes;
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
            double* q = basis + (size_t) slot * (size_t) n * Lanes;
            for (int l = 0; l < Lanes; ++l)
            {
                if (! (norm[l] > 1.0e-10 * original[l]))
                {
                    for (int i = 0; i < n; ++i)
                        q[i * Lanes + l] = 0.0;
                    continue;
                }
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
        double* const sines = anyPeriodic ? roomOf (sinesRoom, columnSize) : nullptr;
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
                        sines[i * Lanes + l] = im[l];
                        const double next = re[l] * cw[l] - im[l] * sw[l];
                        im[l] = re[l] * sw[l] + im[l] * cw[l];
                        re[l] = next;
                    }
            });
            add (2 * m + 1, [&] { std::copy (sines, sines + columnSize, c); });
        }
        for (int l = 0; l < count; ++l)
        {
            auto columns = std::make_shared<Columns>();
            columns->points = n;
            int keptColumns = 0;
            for (int slot = 0; slot < kColumns; ++slot)
                keptColumns += kept[slot][l] ? 1 : 0;
            columns->basis.reserve ((size_t) keptColumns * (size_t) n);
            for (int slot = 0; slot < kColumns; ++slot)
                if (kept[slot][l])
                {
                    const double* q = basis + (size_t) slot * (size_t) n * Lanes;
                    for (int i = 0; i < n; ++i)
                        columns->basis.push_back (q[i * Lanes + l]);
                    ++columns->count;
                }
            // Every column's running sums (over i >= k of q(i) and of i q(i)) give the knee
            // column's projection on it at every k.
            const int p = columns->count;
            const size_t stride = (size_t) n + 1;
            thread_local std::vector<double> q0Room, q1Room;
            double* const q0 = roomOf (q0Room, (size_t) p * stride);
            double* const q1 = roomOf (q1Room, (size_t) p * stride);
            for (int j = 0; j < p; ++j)
                q0[(size_t) j * stride + (size_t) n] = q1[(size_t) j * stride + (size_t) n] = 0.0;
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
        double d[2 + 2 * kBeatHarmonics] {}; // a basis holds at most this many columns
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
                _mm_storeu_pd (d + first + 2 * c, s[c]);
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
} // namespace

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

void forgetBeatFits() { BeatKneeFit::keptBases().forget(); }
} // namespace corvanta::levels
