// The cycle measures read side by side must give bit for bit what one read after the other gives:
// the hard seam's landing, few-cycle loops and drift reading decide on them, and a last-bit change
// moves a placed loop.

#include "loop/CycleKernels.h"

#include "LoopFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace corvanta;

namespace
{
/** The same double, bit for bit (a NaN equals the same NaN). */
bool sameBits (double a, double b)
{
    return std::memcmp (&a, &b, sizeof (double)) == 0;
}

struct CycleSignal
{
    const char* name;
    std::vector<float> x;
};

/** A harmonic note whose partials decay each at its own rate, two voices a few cents apart,
    noise, silence, a note shorter than a cycle's read and one holding a NaN. */
std::vector<CycleSignal> cycleSignals()
{
    constexpr double twoPi = 6.283185307179586;
    std::vector<CycleSignal> signals;
    auto note = [&] (const char* name, double rate, double hz, double cents, int frames) {
        std::vector<float> x ((size_t) frames);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
            {
                const double a = std::pow (h, -1.1) * std::exp (-(0.6 + 0.3 * h) * t);
                v += a * std::sin (twoPi * h * hz * t + 0.7 * h * h);
                if (cents > 0.0)
                    v += 0.4 * a * std::sin (twoPi * h * hz * std::pow (2.0, cents / 1200.0) * t + 1.9 * h);
            }
            x[(size_t) i] = (float) (0.3 * v);
        }
        signals.push_back ({ name, std::move (x) });
    };
    note ("struck A2 at 44.1 kHz", 44100.0, 110.0, 0.0, 60000);
    note ("pair 7 cents apart at 96 kHz", 96000.0, 261.6, 7.0, 50000);
    note ("high note at 48 kHz", 48000.0, 2093.0, 0.0, 20000);
    test::TestRandom random (77);
    std::vector<float> noise (30000);
    for (auto& v : noise)
        v = 0.4f * random.next();
    signals.push_back ({ "noise", std::move (noise) });
    signals.push_back ({ "silence", std::vector<float> (20000, 0.0f) });
    signals.push_back ({ "shorter than a read", std::vector<float> { 0.1f, -0.2f, 0.3f, 0.05f, -0.4f } });
    std::vector<float> broken (20000);
    for (size_t i = 0; i < broken.size(); ++i)
        broken[i] = (float) std::sin (0.05 * (double) i);
    broken[9000] = std::numeric_limits<float>::quiet_NaN();
    signals.push_back ({ "with a NaN", std::move (broken) });
    return signals;
}
} // namespace

TEST (CycleKernels, CycleDifferencesSideBySideAndAlongCyclesEqualTheOneByOneReads)
{
    for (const auto& s : cycleSignals())
    {
        SCOPED_TRACE (s.name);
        const int n = (int) s.x.size();
        test::TestRandom random (4242);
        // Groups of pairs at fractions of a frame all through the sound, some reaching past
        // either end (read at the nearest frame), with periods from a few frames to thousands.
        for (int group = 0; group < 60; ++group)
        {
            const double period = 3.0 + 1600.0 * (0.5 + 0.5 * random.next()) * (group % 3 == 0 ? 0.02 : 1.0);
            const int points = std::clamp ((int) std::lround (period), 16, 256) / (group % 2 == 0 ? 1 : 4);
            const int count = 1 + group % 11;
            std::vector<double> a ((size_t) count), b ((size_t) count), fast ((size_t) count);
            for (int i = 0; i < count; ++i)
            {
                a[(size_t) i] = (0.5 + 0.6 * random.next()) * n;
                // Every pair of some groups compares with one cycle, as a drift reading does.
                b[(size_t) i] = group % 4 == 1 && i > 0 ? b[0] : (0.5 + 0.6 * random.next()) * n;
            }
            cycles::cycleDifferences (s.x.data(), n, a.data(), b.data(), count, period, points, fast.data());
            // The same pairs along consecutive cycles, each pair's second cycle the next one's first.
            std::vector<double> starts ((size_t) count + 1), along ((size_t) count);
            for (int i = 0; i <= count; ++i)
                starts[(size_t) i] = a[0] + i * period;
            cycles::cycleDifferencesAlong (s.x.data(), n, starts.data(), count, period, points, along.data());
            for (int i = 0; i < count; ++i)
            {
                const double pair = cycles::cycleDifferenceOneByOne (s.x.data(), n, starts[(size_t) i], starts[(size_t) i + 1], period, points);
                EXPECT_TRUE (sameBits (along[(size_t) i], pair)) << "group " << group << " consecutive pair " << i;
            }
            for (int i = 0; i < count; ++i)
            {
                const double one = cycles::cycleDifferenceOneByOne (s.x.data(), n, a[(size_t) i], b[(size_t) i], period, points);
                EXPECT_TRUE (sameBits (fast[(size_t) i], one)) << "group " << group << " pair " << i << ": " << fast[(size_t) i]
                                                               << " against " << one;
                EXPECT_TRUE (sameBits (cycles::cycleDifference (s.x.data(), n, a[(size_t) i], b[(size_t) i], period, points), one));
            }
        }
    }
}

TEST (CycleKernels, SelfMatchesSideBySideEqualTheLoneMatches)
{
    for (const auto& s : cycleSignals())
    {
        SCOPED_TRACE (s.name);
        const int n = (int) s.x.size();
        if (n < 200)
            continue;
        test::TestRandom random (8080);
        for (int trial = 0; trial < 40; ++trial)
        {
            const int length = 4 + (int) ((0.5 + 0.5 * random.next()) * 0.2 * n);
            const int firstLag = 1 + (int) ((0.5 + 0.5 * random.next()) * 0.3 * n);
            const int from = (int) ((0.5 + 0.5 * random.next()) * (n - length - firstLag - cycles::kSelfMatchLanes));
            double lanes[cycles::kSelfMatchLanes];
            cycles::selfMatches (s.x.data(), from, from + length, firstLag, lanes);
            for (int l = 0; l < cycles::kSelfMatchLanes; ++l)
            {
                const double lone = cycles::selfMatch (s.x.data(), from, from + length, firstLag + l);
                EXPECT_TRUE (sameBits (lanes[l], lone)) << "trial " << trial << " lag " << firstLag + l << ": " << lanes[l]
                                                        << " against " << lone;
            }
        }
    }
}
