// The fast measures of the Helix and Flux searches must give exactly the plain measures' results.

#include "loop/HelixKernels.h"
#include "loop/HelixSearch.h"
#include "loop/SearchPrimitives.h"

#include "HelixFluxNotes.h"
#include "LoopFixtures.h"

#include <gtest/gtest.h>

using namespace corvanta;

namespace
{
std::vector<float> noiseOf (int n, uint32_t seed, float level)
{
    test::TestRandom random (seed);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = level * random.next();
    return x;
}
} // namespace

TEST (HelixKernels, FastPitchEstimateEqualsThePlainOne)
{
    struct Signal { const char* name; std::vector<float> x; double rate; };
    std::vector<Signal> signals;
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0 })
    {
        test::HarmonicNoteSpec spec;
        spec.sampleRate = rate;
        spec.seconds = 1.0;
        signals.push_back ({ "harmonic", mixToMono (test::makeHarmonicNote (spec)), rate });
    }
    signals.push_back ({ "sine", mixToMono (test::makeSine (44100.0, 1.0, 440.0, 0.5f)), 44100.0 });
    signals.push_back ({ "periodic", mixToMono (test::makePeriodicNote().buffer), 44100.0 });
    signals.push_back ({ "noise", noiseOf (60000, 3, 0.3f), 44100.0 });
    signals.push_back ({ "silence", std::vector<float> (30000, 0.0f), 44100.0 });
    signals.push_back ({ "short", noiseOf (1023, 5, 0.3f), 44100.0 });
    signals.push_back ({ "just long enough", noiseOf (4500, 5, 0.3f), 44100.0 });

    std::vector<double> scratch;
    for (const auto& s : signals)
    {
        const int n = (int) s.x.size();
        for (const auto& range : { std::pair<int, int> { 0, n / 3 }, { n / 4, n / 2 }, { n / 2, n - 1 }, { -50, 10 }, { n + 5, n + 90 } })
            for (const double rate : { s.rate, 999.0 })
            {
                SCOPED_TRACE (testing::Message() << s.name << " " << range.first << ".." << range.second << " @" << rate);
                EXPECT_EQ (estimatePitchPeriodFast (s.x, range.first, range.second, rate, scratch),
                           estimatePitchPeriod (s.x, range.first, range.second, rate));
            }
    }
}

namespace
{
/** The assist end search evaluated plainly: every end measured in full. */
std::pair<int, float> plainAssistEnd (const AssistEndSearch& q, int radius)
{
    const auto cost = [&] (const HelixBlendMismatch& m, int v)
    { return 0.52f * m.maxDifference + 0.3f * m.meanDifference + 0.18f * seamCost (q.x, q.loopStart, v, q.period); };
    const auto measurable = [] (const HelixBlendMismatch& m)
    { return std::isfinite (m.maxDifference) && std::isfinite (m.meanDifference); };
    const auto centre = helixBlendMismatch (q.x, q.loopStart, q.centre, q.assistPercent);
    if (! measurable (centre))
        return { q.centre, kLargestFloat };
    int bestEnd = q.centre;
    float best = cost (centre, q.centre);
    const auto consider = [&] (int v)
    {
        const auto m = helixBlendMismatch (q.x, q.loopStart, v, q.assistPercent);
        if (! measurable (m))
            return;
        const float c = cost (m, v);
        if (c < best - 1.0e-7f || (std::abs (c - best) <= 1.0e-7f && std::abs (v - q.centre) < std::abs (bestEnd - q.centre)))
        {
            best = c;
            bestEnd = v;
        }
    };
    const int R = std::min (std::max (64, q.hi - q.lowEnd), std::max (64, radius));
    const int h = R >= 8001 ? 8 : (R <= 3000 ? 1 : 4);
    for (int i = -R; i <= R; i += h)
        consider (std::max (q.lowEnd, std::min (q.hi, q.centre + i)));
    if (h > 1)
    {
        const int fine = bestEnd;
        for (int v = std::max (q.lowEnd, fine - h); v <= std::min (q.hi, fine + h); ++v)
            consider (v);
    }
    return { bestEnd, best };
}
} // namespace

TEST (HelixKernels, AssistEndSearchWithEarlyStopsEqualsThePlainSearch)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 3.0;
    const auto harmonic = mixToMono (test::makeHarmonicNote (spec));
    const auto periodic = mixToMono (test::makePeriodicNote().buffer);
    const auto recorded = mixToMono (test::makeRecordedNote (44100.0, 3.0, 2));
    for (const auto* x : { &harmonic, &periodic, &recorded })
        for (const int assist : { 0, 40, 100 })
            for (const auto& loop : { std::pair<int, int> { 20000, 70000 }, { 30000, 50123 }, { 1500, 40000 } })
                for (const int radius : { 300, 3500, 9000 })
                {
                    const int hi = std::min (100000, (int) x->size() - 3);
                    const AssistEndSearch q { *x, loop.first, loop.second, loop.first + 15000, hi, assist, 100.2273f };
                    SCOPED_TRACE (testing::Message() << assist << " " << loop.first << ".." << loop.second << " r" << radius);
                    EXPECT_EQ (searchAssistEnd (q, radius), plainAssistEnd (q, radius));
                }
}
