#include "loop/FluxSearch.h"
#include "loop/HelixSearch.h"
#include "loop/LoopAcceptance.h"
#include "loop/LoopEngine.h"
#include "loop/SearchPrimitives.h"

#include "HelixFluxNotes.h"
#include "LoopFixtures.h"
#include "LoopResultChecks.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvanta;
using corvanta::test::expectSameResult;

namespace
{
FindLoopOptions fluxOptions()
{
    FindLoopOptions o;
    o.algorithm = FindLoopOptions::Algorithm::Flux;
    return o;
}

/** X-ray's loop as Flux hands it on: unchanged but for the hard seam. */
LoopSearchResult xrayWithoutCrossfade (const juce::AudioBuffer<float>& buffer, double rate, const FindLoopOptions& o)
{
    auto r = LoopEngine::findLoopXray (buffer, rate, o);
    r.crossfadeSamples = 0;
    return r;
}

/** Circular distance of two phases given as fractions of a period. */
double phaseDistance (double a, double b)
{
    const double d = std::abs (a - b);
    return std::min (d, 1.0 - d);
}

double phaseOf (double position, double period)
{
    return std::fmod (std::fmod (position, period) + period, period) / period;
}
} // namespace

TEST (FluxSearch, ShortOrLowRateMaterialGetsXraysLoopWithAHardSeam)
{
    struct Case { double rate; int frames; };
    // 3968 frames at 44.1 kHz are long enough for X-ray's search but give Flux only 7 blocks.
    for (const auto c : { Case { 44100.0, 2047 }, Case { 1000.0, 4000 }, Case { 44100.0, 3968 } })
    {
        test::HarmonicNoteSpec spec;
        spec.sampleRate = c.rate;
        spec.seconds = c.frames / c.rate;
        spec.frequency = c.rate > 2000.0 ? 220.0 : 60.0;
        const auto buffer = test::makeHarmonicNote (spec);
        ASSERT_EQ (buffer.getNumSamples(), c.frames);
        auto options = fluxOptions();
        options.rootNote = 57;
        const auto r = LoopEngine::findLoopFlux (buffer, c.rate, options);
        expectSameResult (r, xrayWithoutCrossfade (buffer, c.rate, options));
        EXPECT_EQ (r.crossfadeSamples, 0);
    }
}

TEST (FluxSearch, MinimumLoopLengthIs200MillisecondsOrAtLeast512)
{
    EXPECT_EQ (fluxSearchWindow (0, 200000, 44100.0, fluxOptions()).minLength, 8820);
    EXPECT_EQ (fluxSearchWindow (0, 200000, 48000.0, fluxOptions()).minLength, 9600);
    EXPECT_EQ (fluxSearchWindow (0, 200000, 2000.0, fluxOptions()).minLength, 512);

    // Without a hint the window is the whole region.
    const auto w = fluxSearchWindow (1234, 98765, 44100.0, fluxOptions());
    EXPECT_EQ (w.lo, 1234);
    EXPECT_EQ (w.hi, 98765);
}

TEST (FluxSearch, GuidedWindowHugsTheHintedLoop)
{
    auto options = fluxOptions();
    options.loopStartHint = 10000;
    options.loopEndHint = 20000;
    options.searchFraction = 0.04f;
    options.refineNearHint = true;
    const auto w = fluxSearchWindow (0, 100000, 44100.0, options);
    EXPECT_EQ (w.lo, 10000 - 260);
    EXPECT_EQ (w.hi, 20000 + 351);
    EXPECT_EQ (w.minLength, 6000);

    // An invalid hint (end within 2 samples of the start) leaves the whole region.
    options.loopEndHint = 10002;
    const auto whole = fluxSearchWindow (0, 100000, 44100.0, options);
    EXPECT_EQ (whole.lo, 0);
    EXPECT_EQ (whole.hi, 100000);
    EXPECT_EQ (whole.minLength, 8820);
}

TEST (FluxSearch, RadiiFollowTheRootPeriod)
{
    const auto root = fluxRadii (100.2273f, true, 44100.0);
    EXPECT_EQ (root.polishStart, 100);
    EXPECT_EQ (root.polishEnd, 120);
    EXPECT_EQ (root.crossing, 50);
    EXPECT_EQ (root.pairing, 50);
    EXPECT_EQ (root.phase, 25);
    EXPECT_EQ (root.phaseMatch, 101);
    EXPECT_EQ (root.finalStart, 13);
    EXPECT_EQ (root.finalEnd, 17);

    // An estimated period widens the polish but runs no phase alignment; the crossing radii come
    // from the sample rate (3 ms).
    const auto estimated = fluxRadii (100.0f, false, 44100.0);
    EXPECT_EQ (estimated.polishStart, 100);
    EXPECT_EQ (estimated.crossing, 132);
    EXPECT_EQ (estimated.pairing, 132);
    EXPECT_EQ (estimated.phase, 0);
    EXPECT_EQ (estimated.phaseMatch, 0);

    const auto none = fluxRadii (std::nullopt, false, 96000.0);
    EXPECT_EQ (none.polishStart, 28);
    EXPECT_EQ (none.polishEnd, 36);
    EXPECT_EQ (none.crossing, 256);
    EXPECT_EQ (none.pairing, 256);
}

TEST (FluxSearch, PeriodAlignedEndKeepsWholePeriodsBelowTheLimit)
{
    EXPECT_EQ (periodAlignedLoopEnd (1000, 11040, 100.0, 5000, 50000), 11000);
    EXPECT_EQ (periodAlignedLoopEnd (1000, 11050, 100.0, 5000, 50000), 11100); // 100.5 periods round up
    EXPECT_EQ (periodAlignedLoopEnd (1000, 11040, 100.2273, 5000, 50000), 1000 + static_cast<int> (std::round (100 * 100.2273)));
    // Too far: fewer periods until it fits.
    EXPECT_EQ (periodAlignedLoopEnd (1000, 11040, 100.0, 5000, 10960), 10900);
    // Shorter than the minimum: the first whole period count above it.
    EXPECT_EQ (periodAlignedLoopEnd (1000, 2000, 100.0, 5050, 50000), 6100);
    // No room: the floor end.
    EXPECT_EQ (periodAlignedLoopEnd (1000, 2000, 100.0, 5050, 6000), 6050);
    EXPECT_EQ (periodAlignedLoopEnd (1000, 9000, 0.0, 5000, 8000), 8000);
}

TEST (FluxSearch, ZeroCrossingHelpersFindSignChanges)
{
    const std::vector<float> x { 0.5f, 0.2f, -0.1f, -0.3f, 0.0f, 0.4f, 0.1f, -0.2f, 0.3f, 0.2f };
    const auto all = collectZeroCrossings (x, 5, 10);
    ASSERT_EQ (all.size(), 4u);
    EXPECT_EQ (all[0].index, 2);
    EXPECT_EQ (all[0].direction, -1);
    EXPECT_EQ (all[1].index, 5); // 0 -> 0.4 rises
    EXPECT_EQ (all[1].direction, 1);
    EXPECT_EQ (all[2].index, 7);
    EXPECT_EQ (all[3].index, 8);
    EXPECT_FLOAT_EQ (all[3].magnitude, 0.3f);
    EXPECT_EQ (all[3].distance, 3);

    int direction = 0;
    EXPECT_EQ (nearestZeroCrossing (x, 6, 3, direction), 5); // 5 and 7 are equally near: the lower wins
    EXPECT_EQ (direction, 1);
    EXPECT_EQ (nearestZeroCrossing (x, 0, 0, direction), -1);
    EXPECT_EQ (direction, 0);

    EXPECT_EQ (nearestRisingZeroCrossing (x, 6, 3, 0, 9), 5);
    EXPECT_EQ (nearestRisingZeroCrossing (x, 7, 3, 0, 9), 8); // +d is tried before -d
    EXPECT_EQ (nearestRisingZeroCrossing (x, 3, 0, 0, 9), 3);  // none: the position itself
}

TEST (FluxSearch, PhaseMatchedCrossingPrefersTheReferencePhase)
{
    // Period 100 with two rising crossings per period, at phases 0.1 and 0.6.
    std::vector<float> x (10000);
    for (int i = 0; i < 10000; ++i)
    {
        const int p = i % 100;
        const bool positive = (p >= 10 && p < 40) || (p >= 60 && p < 90);
        x[(size_t) i] = positive ? 0.5f : -0.5f;
    }
    // From 5030 the crossing at 5010 is nearer, but only 5060 has the reference's phase 0.6.
    EXPECT_EQ (phaseMatchedRisingCrossing (x, 5030, 100.0, 760, 100.0, 45, 1000, 9000), 5060);
    EXPECT_EQ (phaseMatchedRisingCrossing (x, 5030, 100.0, 710, 100.0, 45, 1000, 9000), 5010);
    // The reference phase is taken in the reference's own period.
    EXPECT_EQ (phaseMatchedRisingCrossing (x, 5030, 100.0, 1320, 200.0, 45, 1000, 9000), 5060);
    // Equal phase scores: the nearer crossing.
    EXPECT_EQ (phaseMatchedRisingCrossing (x, 5030, 50.0, 10, 50.0, 45, 1000, 9000), 5010);

    // A reference period of 8 or less, or no crossing in reach: the nearest rising crossing.
    EXPECT_EQ (phaseMatchedRisingCrossing (x, 5030, 100.0, 760, 8.0, 45, 1000, 9000),
               nearestRisingZeroCrossing (x, 5030, 45, 1000, 9000));
    EXPECT_EQ (phaseMatchedRisingCrossing (x, 5030, 100.0, 760, 100.0, 5, 1000, 9000), 5030);
}

TEST (FluxSearch, PeriodicFixtureLoopsWholePeriodsWithAHardSeam)
{
    for (const float level : { -6.0f, -46.0f })
        for (const int channels : { 1, 2 })
        {
            test::PeriodicNoteSpec spec;
            spec.levelDbfs = level;
            spec.numChannels = channels;
            const auto note = test::makePeriodicNote (spec);
            const auto x = mixToMono (note.buffer);
            SCOPED_TRACE (testing::Message() << level << " dBFS, " << channels << " ch");

            const auto r = LoopEngine::findLoopFlux (note.buffer, note.sampleRate, fluxOptions());
            EXPECT_GE (r.loopStart, note.sustainStart);
            EXPECT_LE (r.loopEnd, note.sustainEnd);
            EXPECT_EQ ((r.loopEnd - r.loopStart) % note.period, 0);
            EXPECT_EQ (x[(size_t) r.loopEnd], x[(size_t) r.loopStart]);
            EXPECT_EQ (r.crossfadeSamples, 0);
        }
}

TEST (FluxSearch, SineWithRootNoteLoopsWholePeriodsAndMatchesAReferencePhase)
{
    const double P = 44100.0 / 440.0;
    // A steady sine that starts at a phase of its own, so the crossings do not sit on whole samples.
    const auto sine = test::makeSine (44100.0, 3.0, 440.0, 0.5f, 1.234);
    const auto x = mixToMono (sine);
    auto options = fluxOptions();
    options.rootNote = 69;

    const auto r = LoopEngine::findLoopFlux (sine, 44100.0, options);
    const int length = r.loopEnd - r.loopStart;
    const int k = static_cast<int> (std::round (length / P));
    EXPECT_EQ (length, static_cast<int> (std::round (k * P)));
    EXPECT_LE (std::abs (x[(size_t) r.loopEnd] - x[(size_t) r.loopStart]), 0.016f);
    EXPECT_EQ (r.crossfadeSamples, 0);

    // A reference loop start: a rising crossing of another take of the same tone.
    const auto other = mixToMono (test::makeSine (44100.0, 1.0, 440.0, 0.5f, 1.234));
    for (const int near : { 12345, 20000, 30031 })
    {
        const int reference = nearestRisingZeroCrossing (other, near, 120, 1, static_cast<int> (other.size()) - 1);
        ASSERT_TRUE (isRisingZeroCrossingAt (other, reference));
        options.referenceLoopStart = reference;
        options.referencePeriod = static_cast<float> (P);
        const auto m = LoopEngine::findLoopFlux (sine, 44100.0, options);
        SCOPED_TRACE (reference);
        const int mLength = m.loopEnd - m.loopStart;
        EXPECT_EQ (mLength, static_cast<int> (std::round (std::round (mLength / P) * P)));
        EXPECT_LE (phaseDistance (phaseOf (m.loopStart, P), phaseOf (reference, P)), 14.0 / P);
    }
}

TEST (FluxSearch, WithoutARootNoteNoPhaseMatchingHappens)
{
    const auto sine = test::makeSine (44100.0, 2.0, 440.0, 0.5f, 1.234);
    auto plain = fluxOptions();
    auto referenced = fluxOptions();
    referenced.referenceLoopStart = 12345;
    referenced.referencePeriod = 100.2273f;
    expectSameResult (LoopEngine::findLoopFlux (sine, 44100.0, plain), LoopEngine::findLoopFlux (sine, 44100.0, referenced));

    // Root notes outside 0..127 count as none.
    auto outside = referenced;
    outside.rootNote = 128;
    expectSameResult (LoopEngine::findLoopFlux (sine, 44100.0, outside), LoopEngine::findLoopFlux (sine, 44100.0, plain));

    // A reference period of 8 or less is ignored as well.
    auto withRoot = fluxOptions();
    withRoot.rootNote = 69;
    auto shortReference = withRoot;
    shortReference.referenceLoopStart = 12345;
    shortReference.referencePeriod = 8.0f;
    expectSameResult (LoopEngine::findLoopFlux (sine, 44100.0, withRoot), LoopEngine::findLoopFlux (sine, 44100.0, shortReference));
}

TEST (FluxSearch, QualityStaysWithinTheInnerXraysBounds)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        test::HarmonicNoteSpec spec;
        spec.sampleRate = rate;
        spec.seconds = 2.0;
        const auto buffer = test::makeHarmonicNote (spec);
        auto options = fluxOptions();
        options.rootNote = 57;
        options.regionStart = static_cast<int> (0.2 * rate);
        options.regionEnd = static_cast<int> (1.5 * rate);
        SCOPED_TRACE (rate);

        const auto xr = LoopEngine::findLoopXray (buffer, rate, options);
        const auto r = LoopEngine::findLoopFlux (buffer, rate, options);
        EXPECT_EQ (r.crossfadeSamples, 0);
        EXPECT_GE (r.loopStart, *options.regionStart);
        EXPECT_GE (r.quality, 0.7f * xr.quality - 1e-6f);
        EXPECT_LE (r.quality, 0.3f + 0.7f * xr.quality + 1e-6f);
        EXPECT_EQ (r.seamCorrelation, xr.seamCorrelation);
        EXPECT_EQ (r.periodMatch, xr.periodMatch);
    }
}

TEST (FluxSearch, GuidedSearchStaysNearTheHint)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 3.0;
    const auto buffer = test::makeHarmonicNote (spec);
    auto options = fluxOptions();
    options.rootNote = 57;
    options.regionStart = 20000;
    options.regionEnd = 100000;
    options.loopStartHint = 40000;
    options.loopEndHint = 80000;
    options.searchFraction = 0.04f;
    options.refineNearHint = true;
    const auto w = fluxSearchWindow (20000, 100000, 44100.0, options);
    const auto r = LoopEngine::findLoopFlux (buffer, 44100.0, options);
    EXPECT_GE (r.loopStart, w.lo);
    EXPECT_LE (r.loopEnd, w.hi);
    EXPECT_GE (r.loopEnd - r.loopStart, w.minLength);
    EXPECT_EQ (r.crossfadeSamples, 0);
}

TEST (FluxSearch, RepeatsExactlyAndRunsOnTwoThreadsAtOnce)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 2.0;
    const auto buffer = test::makeHarmonicNote (spec);
    auto options = fluxOptions();
    options.rootNote = 57;
    test::expectRepeatsExactlyOnTwoThreads ([&] { return LoopEngine::findLoopFlux (buffer, 44100.0, options); });
}

TEST (FluxSearch, FindBestLoopRunsFluxForTheFluxAlgorithm)
{
    test::HarmonicNoteSpec spec;
    spec.seconds = 2.0;
    const auto buffer = test::makeHarmonicNote (spec);
    auto options = fluxOptions();
    options.fitLoopToRegion = false;
    expectSameResult (LoopEngine::findBestLoop (buffer, 44100.0, options), LoopEngine::findLoopFlux (buffer, 44100.0, options));
}

TEST (FluxSearch, AJoinThatTicksAsPlayedGivesWayToOneThatJoins)
{
    // A note with a slight vibrato (0.2 % at 5 Hz): the join Flux's own cost ranks first, refined,
    // ticks as played (its jump steps more than twice the note's own steps). The next candidates
    // stand by; one that joins as played by its steps is taken, on every channel, with whole
    // periods. (By the shape of its cycle no loop of 0.2 s joins on this vibrato: at best its
    // jump is twice the note's own change from one cycle to the next.)
    test::HarmonicNoteSpec spec;
    spec.seconds = 2.0;
    const auto buffer = test::makeHarmonicNote (spec);
    const auto mono = mixToMono (buffer);
    const int n = (int) mono.size();
    const auto period = rootNotePeriod (57, 44100.0);
    const LoopSpan cheapest { 62309, 71719 }; // where the refined cheapest join lands
    ASSERT_GT (hardSeamPlayedExcess (mono.data(), n, cheapest, period), 1.0f) << "the fixture's cheapest join must tick";

    auto options = fluxOptions();
    options.rootNote = 57;
    const auto r = LoopEngine::findLoopFlux (buffer, 44100.0, options);
    const LoopSpan chosen { r.loopStart, r.loopEnd };
    EXPECT_EQ (r.crossfadeSamples, 0);
    EXPECT_LE (hardSeamPlayedExcess (mono.data(), n, chosen, period), 1.0f) << chosen.start << ".." << chosen.end;
    const LoopJudge judge (buffer, 44100.0, 57, true, n);
    EXPECT_EQ (judge.joinRankByFrames (chosen), 2);
    const double periods = (chosen.end - chosen.start) / (double) *period;
    EXPECT_NEAR (periods, std::round (periods), 0.1);
}

TEST (FluxSearch, AHardSeamJoinsOnlyWithinTheNotesOwnCycleToCycleDifference)
{
    // A hard seam replaces the audio after the loop end by the loop start. On a clean tone a loop
    // one frame longer than whole periods steps by a frame's worth of the wave, far more than the
    // tone differs from one cycle to the next: it does not join, though its level and its steps
    // beside the jump do. In a note with breath noise the cycles differ by more than that step,
    // and the same loop joins. Whole periods join either way.
    struct Case
    {
        const char* name;
        int period;
        float noise;
        int extraFrames;
        bool joins;
    };
    const Case cases[] = {
        { "clean, whole periods", 210, 0.0f, 0, true },
        { "clean, a frame long", 210, 0.0f, 1, false },
        { "clean, a frame short", 210, 0.0f, -1, false },
        { "breath, a frame long", 420, 0.0087f, 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int n = 88200;
        juce::AudioBuffer<float> buffer (1, n);
        uint32_t state = 12345u;
        for (int i = 0; i < n; ++i)
        {
            state = state * 1664525u + 1013904223u;
            const double phase = 2.0 * juce::MathConstants<double>::pi * i / c.period;
            const double v = 0.5 * std::sin (phase) + 0.2 * std::sin (2.0 * phase + 0.7);
            buffer.setSample (0, i, (float) (v + c.noise * ((double) (state >> 8) / 8388608.0 - 1.0)));
        }
        const std::optional<float> period ((float) c.period);
        const LoopSpan loop { 30000, 30000 + 100 * c.period + c.extraFrames };
        EXPECT_EQ (hardSeamJoinsCleanly (buffer, loop, period), c.joins);
        EXPECT_EQ (hardSeamPlayedExcess (buffer.getReadPointer (0), n, loop, period) <= 1.0f, c.joins);
    }
}

TEST (FluxSearch, AHardSeamOnTwoVoicesDriftingInPhaseLandsOnWholeBeats)
{
    // Two voices a few cents apart, their partials at phases of their own: the cycle's shape
    // changes over the whole beat and comes back only a beat later, so a hard seam of whole
    // cycles joins only where the loop spans whole beats (every count of cycles lands as near a
    // frame as any other). A loop of whole cycles that spans part of a beat lands on the count
    // that joins by the cycle's shape, and that count spans whole beats. A small family drawn
    // from a fixed seed: keys, detunes, levels of the second voice and phases vary.
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    uint32_t state = 80u;
    auto uniform = [&state] {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 16777216.0;
    };
    for (int note = 0; note < 4; ++note)
    {
        const double rate = note % 2 == 0 ? 44100.0 : 48000.0;
        const int key = 78 + (int) (10.0 * uniform());
        const double cents = 5.0 + 3.0 * uniform(), second = 0.4 + 0.5 * uniform();
        const double f = 440.0 * std::pow (2.0, (key - 69) / 12.0);
        const double up = f * std::pow (2.0, 0.5 * cents / 1200.0), down = f * std::pow (2.0, -0.5 * cents / 1200.0);
        const double beat = rate / (up - down); // frames of one beat
        double phase[6], phase2[6];
        for (int h = 0; h < 6; ++h)
        {
            phase[h] = twoPi * uniform();
            phase2[h] = twoPi * uniform();
        }
        const int n = (int) (1.6 * rate);
        juce::AudioBuffer<float> buffer (1, n);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            double v = 0.0;
            for (int h = 1; h <= 6; ++h)
                v += std::pow (h, -1.2) * (std::sin (twoPi * h * up * t + phase[h - 1]) + second * std::sin (twoPi * h * down * t + phase2[h - 1]));
            buffer.setSample (0, i, (float) (0.15 * v));
        }
        SCOPED_TRACE ("key " + std::to_string (key) + ", " + std::to_string (cents) + " cents, second voice at " + std::to_string (second));
        const LoopJudge judge (buffer, rate, key, true, n);
        ASSERT_TRUE (judge.period().has_value());
        const double cycle = rate / f;
        const int start = (int) (0.1 * rate);
        const LoopSpan loop { start, start + (int) std::lround (std::round (0.55 * beat / cycle) * cycle) };
        ASSERT_FALSE (judge.cycleSeam (loop).joins()) << "half a beat must change the cycle's shape";

        const int shortest = (int) (0.2 * rate);
        const auto landed = judge.landOnWholeCycles (loop, (int) (0.05 * rate), start + shortest, n - 1, shortest);
        const auto seam = judge.cycleSeam (landed);
        EXPECT_TRUE (seam.joins()) << landed.start << ".." << landed.end << ": the cycle jumps " << seam.ratio()
                                   << " times the note's own change";
        const double beats = (landed.end - landed.start) / beat;
        EXPECT_NEAR (beats, std::round (beats), 0.05) << landed.start << ".." << landed.end;
        EXPECT_GE (std::round (beats), 1.0);
    }
}

TEST (FluxSearch, ANoteWhoseCycleDriftsOverEveryLongLoopIsToldFromOneThatHoldsIt)
{
    // A hard seam's mend weighs thousands of loops from the shortest it makes up to the found
    // loop's length; on a note whose cycle changes its shape over every such length (two voices a
    // few cents apart held for less than a beat, a struck string whose stretched partials drift
    // and decay each at its own rate) none of them can join, and only a loop of a few cycles is
    // weighed. A steady tone, and two voices whose loop spans a whole beat, hold their cycle.
    constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
    struct Case
    {
        const char* name;
        int key;
        double rate, seconds;
        double cents;       ///< two voices this far apart (0: one voice)
        double stretch;     ///< inharmonicity of a struck string (0: none)
        double decayDbPerS; ///< the fundamental's decay, the partials' faster
        bool loopOverBeat;  ///< the found loop spans one whole beat
        bool drifts;
    };
    const Case cases[] = {
        { "steady tone", 57, 44100.0, 2.0, 0.0, 0.0, 0.0, false, false },
        { "pair 6 cents apart held 0.6 s", 62, 48000.0, 0.6, 6.0, 0.0, 0.0, false, true },
        { "pair 6 cents apart, loop over a whole beat", 81, 44100.0, 2.2, 6.0, 0.0, 0.0, true, false },
        { "struck string", 45, 44100.0, 2.5, 0.0, 6.0e-5, 4.0, false, true },
        { "struck string at 96 kHz", 72, 96000.0, 2.0, 0.0, 3.0e-5, 5.0, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const double f = 440.0 * std::pow (2.0, (c.key - 69) / 12.0);
        const double up = f * std::pow (2.0, 0.5 * c.cents / 1200.0), down = f * std::pow (2.0, -0.5 * c.cents / 1200.0);
        const int n = (int) (c.seconds * c.rate);
        juce::AudioBuffer<float> buffer (1, n);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / c.rate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
            {
                const double a = std::pow (h, -1.2) * std::pow (10.0, -c.decayDbPerS * (0.8 + 0.2 * h) * t / 20.0);
                const double fh = h * up * std::sqrt (1.0 + c.stretch * h * h);
                v += a * std::sin (twoPi * fh * t + 0.9 * h * h);
                if (c.cents > 0.0)
                    v += 0.3 * a * std::sin (twoPi * h * down * t + 2.3 * h);
            }
            buffer.setSample (0, i, (float) (0.2 * std::min (1.0, t / 0.01) * v));
        }
        const LoopJudge judge (buffer, c.rate, c.key, true, n);
        ASSERT_TRUE (judge.period().has_value());
        const int from = (int) (0.1 * c.rate), minLength = (int) (0.2 * c.rate);
        const double cycle = c.rate / f;
        const double beat = c.cents > 0.0 ? c.rate / (up - down) : 0.0;
        const int length = c.loopOverBeat ? (int) std::lround (std::round (beat / cycle) * cycle)
                                          : (int) std::lround (std::round (0.35 * c.rate / cycle) * cycle);
        ASSERT_LT (from + length, n);
        const LoopSpan loop { from, from + length };
        EXPECT_EQ (judge.cycleDriftsOverLongLoops (loop, from, n, minLength), c.drifts);
    }
}
