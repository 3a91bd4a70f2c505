#include "loop/LoopEngine.h"
#include "loop/ReleaseTail.h"

#include "LoopFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvanta;
using corvanta::test::identical;

namespace
{
juce::AudioBuffer<float> copyOf (const juce::AudioBuffer<float>& b)
{
    juce::AudioBuffer<float> c;
    c.makeCopyOf (b);
    return c;
}

/** A note that decays (so its envelope is not steady) with a recorded release after the loop. */
juce::AudioBuffer<float> decayingNote (int channels, int n, double rate)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, (c == 0 ? 0.6f : 0.4f) * std::exp (-2.0f * i / static_cast<float> (rate))
                                   * std::sin (2.0f * 3.14159265f * 220.0f * i / static_cast<float> (rate)));
    return b;
}

/** A square wave of period 100: its magnitude never moves, so the level envelope counts as steady. */
juce::AudioBuffer<float> squareNote (int n)
{
    juce::AudioBuffer<float> b (1, n);
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, (i % 100) < 50 ? 0.3f : -0.3f);
    return b;
}
} // namespace

TEST (ReleaseTail, SegmentRmsHasAFloor)
{
    const float v[] = { 3.0f, 4.0f, 0.0f };
    EXPECT_NEAR (segmentRms (v, 3, 0, 2), std::sqrt (12.5f), 1e-6f);
    EXPECT_EQ (segmentRms (v, 3, 2, 1), 1e-9f);
    EXPECT_EQ (segmentRms (v, 3, 0, 0), 1e-9f);
    EXPECT_NEAR (segmentRms (v, 3, 1, 4), 2.0f, 1e-6f); // positions past the end read as 0
}

TEST (ReleaseTail, ReferenceCycleFromTheRootNoteOrTheLoopsAutocorrelation)
{
    auto sine = [] (double period, int n)
    {
        juce::AudioBuffer<float> b (2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, (c == 0 ? 0.5f : 0.3f) * static_cast<float> (std::sin (2.0 * 3.14159265358979 * i / period)));
        return b;
    };
    const auto tone = sine (100.0, 40000);
    // Root note 69 at 44.1 kHz: round(100.227) samples, never more than the loop.
    EXPECT_EQ (releaseReferenceCycle (tone, 10000, 30000, 44100.0, 69), 100);
    EXPECT_EQ (releaseReferenceCycle (tone, 10000, 10050, 44100.0, 69), 50);
    // Loops shorter than 8 samples are their own reference.
    EXPECT_EQ (releaseReferenceCycle (tone, 10000, 10005, 44100.0, 69), 5);
    EXPECT_EQ (releaseReferenceCycle (tone, 10000, 10005, 44100.0, -1), 5);

    // Without a root note the lags run from 22 to 1103 at 44.1 kHz, one by one below 320 and in
    // steps of two above: a slow wave correlates best at the shortest lag, a period of 1104
    // samples at the longest lag tried, 1102.
    EXPECT_EQ (releaseReferenceCycle (sine (20000.0, 40000), 10000, 30000, 44100.0, -1), 22);
    EXPECT_EQ (releaseReferenceCycle (sine (1104.0, 40000), 10000, 30000, 44100.0, -1), 1102);
}

TEST (ReleaseTail, PreconditionsLeaveTheTargetUnchanged)
{
    const auto source = decayingNote (2, 20000, 44100.0);
    struct Case
    {
        int start, end;
    };
    for (const auto& c : { Case { -1, 10000 }, Case { 5000, 5001 }, Case { 5000, 20000 }, Case { 5000, 30000 } })
    {
        auto target = copyOf (source);
        LoopEngine::renderReleaseTail (target, source, c.start, c.end, 44100.0, -1);
        EXPECT_TRUE (identical (target, source)) << c.start << ".." << c.end;
    }
    auto target = copyOf (source);
    const auto mono = decayingNote (1, 20000, 44100.0);
    LoopEngine::renderReleaseTail (target, mono, 5000, 10000, 44100.0, -1);
    EXPECT_TRUE (identical (target, source));
    const auto shorter = decayingNote (2, 19999, 44100.0);
    LoopEngine::renderReleaseTail (target, shorter, 5000, 10000, 44100.0, -1);
    EXPECT_TRUE (identical (target, source));
}

TEST (ReleaseTail, OneSampleTailTakesTheLoopsFirstSample)
{
    const auto source = decayingNote (1, 20000, 44100.0);
    auto target = copyOf (source);
    LoopEngine::renderReleaseTail (target, source, 5000, 19999, 44100.0, -1);
    EXPECT_EQ (target.getSample (0, 19999), source.getSample (0, 5000));
    for (int i = 0; i < 19999; ++i)
        ASSERT_EQ (target.getSample (0, i), source.getSample (0, i));
}

TEST (ReleaseTail, TailNeverExceedsTheDecayingCeiling)
{
    // With a silent recorded release the ceiling is the loop's own peak.
    for (const int channels : { 1, 2 })
    {
        const int n = 60000, loopStart = 10000, loopEnd = 30000;
        auto source = decayingNote (channels, n, 44100.0);
        for (int c = 0; c < channels; ++c)
            for (int i = loopEnd; i < n; ++i)
                source.setSample (c, i, 0.0f);
        auto target = copyOf (source);
        LoopEngine::renderReleaseTail (target, source, loopStart, loopEnd, 44100.0, -1);
        const double tau = 0.48 * 44100.0; // the decaying note is not steady
        for (int c = 0; c < channels; ++c)
        {
            float loopPeak = 0.0f;
            for (int i = loopStart; i < loopEnd; ++i)
                loopPeak = std::max (loopPeak, std::abs (source.getSample (c, i)));
            for (int m = 0; m < n - loopEnd; ++m)
                ASSERT_LE (std::abs (target.getSample (c, loopEnd + m)), std::exp (-m / tau) * loopPeak + 1e-6) << m;
            EXPECT_EQ (target.getSample (c, n - 1), 0.0f); // the end fade reaches zero
            EXPECT_GT (target.getMagnitude (c, loopEnd, 2000), 0.05f); // the loop keeps sounding first
        }
    }
}

TEST (ReleaseTail, SampleRateOutsideTheUsableRangeActsAs48k)
{
    const auto source = decayingNote (2, 40000, 48000.0);
    auto at48k = copyOf (source);
    LoopEngine::renderReleaseTail (at48k, source, 8000, 20000, 48000.0, -1);
    for (const double rate : { 0.0, 500.0, 384000.0, std::nan ("") })
    {
        auto target = copyOf (source);
        LoopEngine::renderReleaseTail (target, source, 8000, 20000, rate, -1);
        EXPECT_TRUE (identical (target, at48k)) << rate;
    }
}

TEST (ReleaseTail, SteadyLoopDecaysSlowlyAndRepeatsTheLoop)
{
    // A steady loop at 48 kHz with a 60,000-sample tail: tau = max(29760, 23040, 10345).
    const int n = 100000, loopStart = 20000, loopEnd = n - 60000;
    const auto source = squareNote (n);
    auto target = copyOf (source);
    LoopEngine::renderReleaseTail (target, source, loopStart, loopEnd, 48000.0, -1);
    // During the first 20 % of the tail only the decaying loop sounds.
    for (const int m : { 1000, 5003, 11111 })
    {
        const float loopSample = source.getSample (0, loopStart + m % (loopEnd - loopStart));
        EXPECT_NEAR (target.getSample (0, loopEnd + m), std::exp (-m / 29760.0) * loopSample, 1e-6) << m;
    }
}

TEST (ReleaseTail, RecordedReleaseSwellsInLevelMatched)
{
    // A steady loop whose recorded release is ten times quieter: the level match is capped at
    // 1.18 for steady material, so the swell adds 0.22 x 1.18 x the recorded sample at its peak.
    const int n = 100000, loopStart = 10000, loopEnd = n - 30000;
    auto source = squareNote (n);
    for (int i = loopEnd; i < n; ++i)
        source.setSample (0, i, 0.1f * source.getSample (0, i));
    auto target = copyOf (source);
    LoopEngine::renderReleaseTail (target, source, loopStart, loopEnd, 48000.0, -1);
    const int tail = n - loopEnd;
    const int m = static_cast<int> (0.7 * (tail - 1)); // swell at its peak, loop fading
    const float F = static_cast<float> (m) / static_cast<float> (tail - 1);
    const double tau = std::max ({ 0.62 * 48000.0, 0.48 * 48000.0, tail / 5.8 });
    const float loopFade = (std::cos ((F - 0.2f) / 0.8f * 3.14159265f) + 1.0f) * 0.5f;
    const float swell = (1.0f - std::cos ((F - 0.4f) / 0.6f * 2.0f * 3.14159265f)) * 0.5f * 0.22f;
    const double expected = std::exp (-m / tau)
                            * (loopFade * source.getSample (0, loopStart + m % (loopEnd - loopStart))
                               + swell * 1.18f * source.getSample (0, loopEnd + m));
    EXPECT_NEAR (target.getSample (0, loopEnd + m), expected, 1e-5);
}
