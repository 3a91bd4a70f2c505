// Seam scoring, snapping and seam quality.

#include "loop/SeamScoring.h"

#include "loop/SoundRegions.h"
#include "LoopFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

using namespace corvanta;

namespace
{
/** A start inside the sustain where the wave rises steadily, so the slopes at a good seam agree. */
int risingStartNear (const test::PeriodicNote& note, int from)
{
    for (int s = from; s < note.sustainEnd; ++s)
    {
        const auto& c = note.cycle;
        const int p = note.period;
        auto at = [&] (int i) { return c[(size_t) (((i % p) + p) % p)]; };
        if (at (s - 2) < at (s - 1) && at (s - 1) < at (s) && at (s) < at (s + 1) && at (s + 1) < at (s + 2))
            return s;
    }
    return from;
}
} // namespace

TEST (SeamScore, MoveCostIsDistanceOverRadius)
{
    // Windows start [1000, 1100] and end [5000, 5400] give rS 50, rE 200 and a radius of 250, so
    // moving 20 frames costs 0.45 x 20 / 250 = 0.036 on a seam without mismatch.
    juce::AudioBuffer<float> silent (1, 8000);
    silent.clear();
    const SeamScoreContext ctx { silent, 0.0035f, 250.0f };
    const auto r = seamScore (1020, 5000, 1000, 5000, ctx);
    EXPECT_NEAR (r.score, 0.036f, 1.0e-6f);
    // A silent seam still reaches the level 0.004 and so passes the silent buffer's floor 0.0035.
    EXPECT_TRUE (r.accepted);

    // Buffers of 7 frames or fewer never accept a seam.
    juce::AudioBuffer<float> tiny (1, 7);
    tiny.clear();
    EXPECT_FALSE (seamScore (1, 5, 1, 5, SeamScoreContext { tiny, 0.0035f, 1.0f }).accepted);
}

TEST (SeamScore, AcceptedBeatsRejectedAndTiesKeepTheEarlier)
{
    const SeamScoreResult acceptedHigh { true, 5.0f }, rejectedLow { false, 0.1f }, acceptedLow { true, 1.0f };
    EXPECT_TRUE (acceptedHigh.isBetterThan (rejectedLow));
    EXPECT_FALSE (rejectedLow.isBetterThan (acceptedHigh));
    EXPECT_TRUE (acceptedLow.isBetterThan (acceptedHigh));
    EXPECT_FALSE (acceptedLow.isBetterThan (acceptedLow));
}

TEST (SnapLoop, SilentBufferKeepsTheClampedLoop)
{
    juce::AudioBuffer<float> silent (2, 20000);
    silent.clear();
    int s = 900, e = 6000; // start before its window, end after its window
    snapLoopToBestSeam (silent, s, e, 1000, 1100, 5000, 5400);
    EXPECT_EQ (s, 1000);
    EXPECT_EQ (e, 5400);
}

TEST (SnapLoop, MovesAnOffPeriodEndOntoTheWholePeriod)
{
    // A sine of period 16: the only seam within reach whose value and slope both match lies a
    // whole period from the start (the mirror point of equal value has the opposite slope).
    juce::AudioBuffer<float> b (2, 48000);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float v = 0.5f * std::sin (2.0f * 3.14159265f * (float) (i % 16) / 16.0f);
        b.setSample (0, i, v);
        b.setSample (1, i, 0.8f * v);
    }
    const int s = 10001; // phase 1, rising
    const int off = s + 400 * 16 + 4; // a quarter period too long

    // Windows of a single frame still search 8 frames either side, clamped into the windows.
    int loopStart = s, loopEnd = off;
    snapLoopToBestSeam (b, loopStart, loopEnd, s, s, off, off + 8);
    EXPECT_EQ (loopStart, s);
    EXPECT_EQ (loopEnd, off) << "clamped into the end window";
    loopEnd = off;
    snapLoopToBestSeam (b, loopStart, loopEnd, s, s, off - 8, off + 8);
    EXPECT_EQ (loopEnd, s + 400 * 16);
}

TEST (SnapLoop, KeepsAWholePeriodLoopAtEveryLevel)
{
    // A seam without mismatch at distance 0 scores 0, which nothing beats; quiet material, where
    // many seams pass the level floor, must not drift away from it either.
    for (float level : { -6.0f, -46.0f })
    {
        test::PeriodicNoteSpec spec;
        spec.sampleRate = 48000.0;
        spec.levelDbfs = level;
        const auto note = test::makePeriodicNote (spec);
        for (int s : { note.sustainStart + 1000, note.sustainStart + 1037, note.sustainStart + 20071 })
        {
            const int e = s + 123 * note.period;
            int loopStart = s, loopEnd = e;
            snapLoopToBestSeam (note.buffer, loopStart, loopEnd, s - 500, s + 500, e - 800, e + 800);
            EXPECT_EQ ((loopEnd - loopStart) % note.period, 0) << level << " " << s;
            EXPECT_EQ (note.buffer.getSample (0, loopEnd), note.buffer.getSample (0, loopStart)) << level;
        }
    }
}

TEST (SnapLoop, ResultStaysInsideItsWindows)
{
    test::PeriodicNoteSpec spec;
    const auto note = test::makePeriodicNote (spec);
    const struct
    {
        int s, e, startLo, startHi, endLo, endHi;
    } cases[] = {
        { 5000, 20000, 4000, 6000, 18000, 22000 },
        { 0, 10, 0, 3, 2, 5 },               // tiny windows near the start
        { 90000, 100, 10, 20, 30, 40 },      // input far outside
        { 5000, 5001, 5000, 5000, 5000, 5000 }, // end window below start + 2
    };
    for (const auto& c : cases)
    {
        int s = c.s, e = c.e;
        snapLoopToBestSeam (note.buffer, s, e, c.startLo, c.startHi, c.endLo, c.endHi);
        EXPECT_GE (s, c.startLo);
        EXPECT_LE (s, c.startHi);
        EXPECT_GE (e, s + 2);
        EXPECT_LE (e, std::max (std::max (s + 2, c.endLo), c.endHi));
    }
}

namespace
{
/** snapLoopToBestSeam as its rule reads: every offset of each search scored with seamScore in
    turn (an end search, a start search, a second end search when either point moved). */
std::pair<int, int> snapByTheRule (const juce::AudioBuffer<float>& b, int loopStart, int loopEnd, int startLo,
                                   int startHi, int endLo, int endHi)
{
    const auto clamp = [] (long long v, int lo, int hi) { return (int) std::max<long long> (lo, std::min<long long> (v, hi)); };
    const int s0 = clamp (loopStart, startLo, startHi);
    const int e0 = std::max (std::max (s0 + 2, endLo), std::min (loopEnd, endHi));
    float peak = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (b.getSample (ch, i)));
    const int rS = std::max (8, (startHi - startLo) / 2), rE = std::max (8, (endHi - endLo) / 2);
    const SeamScoreContext ctx { b, std::max (0.0035f, 0.02f * peak), (float) std::max (1, rS + rE) };
    auto best = seamScore (s0, e0, s0, e0, ctx);
    const auto searchEnd = [&] (int s, int centre) {
        const int lowest = std::max (endLo, s + 2);
        int at = clamp (centre, lowest, endHi);
        auto current = seamScore (s, at, s0, e0, ctx);
        for (int i = -rE; i <= rE; ++i)
            if (const int e = clamp ((long long) centre + i, lowest, endHi); e > s + 2)
                if (const auto r = seamScore (s, e, s0, e0, ctx); r.isBetterThan (current))
                {
                    current = r;
                    at = e;
                }
        return std::make_pair (current, at);
    };
    int e1 = e0;
    if (const auto [r, e] = searchEnd (s0, e0); r.isBetterThan (best))
    {
        best = r;
        e1 = e;
    }
    int s1 = s0;
    {
        const int highest = std::min (e1 - 2, startHi);
        int at = clamp (s0, startLo, highest);
        auto current = seamScore (at, e1, s0, e0, ctx);
        for (int i = -rS; i <= rS; ++i)
            if (const int s = clamp ((long long) s0 + i, startLo, highest); s + 2 < e1)
                if (const auto r = seamScore (s, e1, s0, e0, ctx); r.isBetterThan (current))
                {
                    current = r;
                    at = s;
                }
        if (current.isBetterThan (best))
        {
            best = current;
            s1 = at;
        }
    }
    int e2 = e1;
    if (s1 != s0 || e1 != e0)
        if (const auto [r, e] = searchEnd (s1, e1); r.isBetterThan (best))
            e2 = e;
    const int ls = clamp (s1, startLo, startHi);
    return { ls, std::max (std::max (ls + 2, endLo), std::min (e2, endHi)) };
}
} // namespace

TEST (SnapLoop, PicksWhatScoringEveryOffsetInTurnPicks)
{
    // A stereo note with a drifting level and a little noise, so that seams differ everywhere and
    // near-ties occur; windows wide and narrow, at both ends of the buffer and crossing.
    const int n = 48000;
    juce::AudioBuffer<float> b (2, n);
    uint32_t seed = 12345u;
    for (int i = 0; i < n; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double noise = ((seed >> 8) / 16777216.0 - 0.5) * 0.02;
        const double t = i / 48000.0;
        const double v = (0.5 + 0.1 * std::sin (6.0 * t)) * (std::sin (2.0 * 3.14159265358979 * 196.0 * t)
                                                           + 0.3 * std::sin (2.0 * 3.14159265358979 * 392.0 * t + 0.4))
                         + noise;
        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (0.7 * v - noise));
    }
    const struct
    {
        int s, e, startLo, startHi, endLo, endHi;
    } cases[] = {
        { 12000, 40000, 8000, 20000, 36000, 42000 },  // wide Easy-like windows
        { 12000, 40000, 11990, 12010, 39990, 40010 }, // a narrow guard band
        { 15000, 47990, 9000, 16000, 44000, 47999 },  // the end window reaches the buffer's last frame
        { 3, 30000, 0, 40, 29000, 31000 },            // the start window begins at the first frame
        { 20000, 20500, 19000, 21000, 19500, 22000 }, // windows that cross
        { 500, 100, 200, 700, 40000, 40100 },         // a loop outside its windows
        { 30000, 30001, 30000, 30000, 30000, 30000 }, // no room for a loop
    };
    for (const auto& c : cases)
    {
        int s = c.s, e = c.e;
        snapLoopToBestSeam (b, s, e, c.startLo, c.startHi, c.endLo, c.endHi);
        const auto expected = snapByTheRule (b, c.s, c.e, c.startLo, c.startHi, c.endLo, c.endHi);
        EXPECT_EQ (s, expected.first) << c.s << "-" << c.e;
        EXPECT_EQ (e, expected.second) << c.s << "-" << c.e;
    }
}

TEST (SeamQuality, DegenerateInputs)
{
    juce::AudioBuffer<float> seven (1, 7);
    seven.clear();
    EXPECT_EQ (measureSeamQuality (seven, 1, 5, 48000.0, 60, 0, false), 0.0f);

    juce::AudioBuffer<float> silent (1, 4000);
    silent.clear();
    for (int note : { -1, 0, 60, 127, 200 })
        for (bool hard : { false, true })
        {
            const float q = measureSeamQuality (silent, 100, 3000, 48000.0, note, 500, hard);
            EXPECT_GE (q, 0.0f);
            EXPECT_LE (q, 100.0f);
        }
}

TEST (SeamQuality, OppositeSlopesNeverExceed35)
{
    // A sine whose loop starts on a rising slope and ends on a falling one.
    juce::AudioBuffer<float> b (1, 48000);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, 0.5f * std::sin (2.0f * 3.14159265f * (float) i / 200.0f));
    // Rising at 10000 (phase 0); falling at the end frames before 10000 + 100 + 20 * 200.
    const float q = measureSeamQuality (b, 10000, 10000 + 20 * 200 + 100, 48000.0, -1, 0, false);
    EXPECT_LE (q, 35.0f);
    const float good = measureSeamQuality (b, 10000, 10000 + 20 * 200, 48000.0, -1, 0, false);
    EXPECT_GT (good, 35.0f);
}

TEST (SeamQuality, QuietMaterialPeaksAtTheWholePeriod)
{
    // At -46 dBFS the value and slope jumps are tiny everywhere, so the correlation of the audio
    // before the end with the audio before the start decides. Measured at a lag, the best end
    // would lie off the whole period.
    test::PeriodicNoteSpec spec;
    spec.sampleRate = 48000.0;
    spec.levelDbfs = -46.0f;
    const auto note = test::makePeriodicNote (spec);
    const int s = risingStartNear (note, note.sustainStart + 3000);
    for (int periods : { 10, 37 })
    {
        const int whole = s + periods * note.period;
        int bestEnd = whole;
        float best = -1.0f;
        for (int e = whole - 40; e <= whole + 40; ++e)
        {
            const float q = measureSeamQuality (note.buffer, s, e, spec.sampleRate, -1, 0, true);
            if (q > best)
            {
                best = q;
                bestEnd = e;
            }
        }
        EXPECT_LE (std::abs (bestEnd - whole), 2) << periods << " periods: best end " << bestEnd;
    }
}

TEST (SeamQuality, WholePeriodBeatsAQuarterPeriodOff)
{
    test::PeriodicNoteSpec spec;
    spec.sampleRate = 48000.0;
    const auto note = test::makePeriodicNote (spec);
    const int s = risingStartNear (note, note.sustainStart + 3000);
    const int e = s + 50 * note.period;
    for (bool hard : { false, true })
        EXPECT_GT (measureSeamQuality (note.buffer, s, e, 48000.0, 60, 0, hard),
                   measureSeamQuality (note.buffer, s, e + 25, 48000.0, 60, 0, hard) + 10.0f);
}

TEST (SeamQuality, SeamlessLoopOutscoresOneFrameOffOnLoudHighNotes)
{
    // On a loud short period the wave moves a lot between neighbouring frames. The seamless loop
    // (whole periods, x[e] == x[s]) must rate above loops one frame too short or too long; the
    // latter repeats a frame at the jump.
    for (int period : { 20, 50, 100 })
    {
        test::PeriodicNoteSpec spec;
        spec.sampleRate = 48000.0;
        spec.period = period;
        const auto note = test::makePeriodicNote (spec);
        const int s = note.sustainStart + 3000;
        const int whole = s + 100 * period;
        for (bool hard : { false, true })
        {
            const float seamless = measureSeamQuality (note.buffer, s, whole, 48000.0, -1, 0, hard);
            EXPECT_GT (seamless, measureSeamQuality (note.buffer, s, whole + 1, 48000.0, -1, 0, hard)) << period << hard;
            EXPECT_GT (seamless, measureSeamQuality (note.buffer, s, whole - 1, 48000.0, -1, 0, hard)) << period << hard;
            // Without a crossfade and a root note a soft seam tops out at 79.1.
            EXPECT_GT (seamless, hard ? 90.0f : 75.0f) << period << hard;
        }
    }

    // A seamless loop that starts on a crest has the same slope on both sides of the jump: it is no
    // slope reversal and is not capped at 35.
    test::PeriodicNoteSpec spec;
    spec.sampleRate = 48000.0;
    const auto note = test::makePeriodicNote (spec);
    int crest = note.sustainStart + 3000;
    while (! (note.buffer.getSample (0, crest - 1) < note.buffer.getSample (0, crest)
              && note.buffer.getSample (0, crest + 1) < note.buffer.getSample (0, crest)))
        ++crest;
    EXPECT_GT (measureSeamQuality (note.buffer, crest, crest + 60 * note.period, 48000.0, -1, 0, true), 90.0f);
}

TEST (SeamQuality, SlopeJumpIsJudgedAgainstThePitch)
{
    // Silence with one step into the loop end: no value jump, a slope jump of 0.1, no level or
    // correlation (levelScore 0.62). With a hard seam the quality is
    // 45 (1 - 0.62 clamp01(0.1 / scale / 0.22)) + 45 + 6.2.
    juce::AudioBuffer<float> b (1, 4000);
    b.clear();
    const int s = 1000, e = 3000;
    b.setSample (0, e - 1, -0.1f);
    auto expected = [] (double scale) { return 96.2 - 27.9 * std::min (1.0, 0.1 / scale / 0.22); };

    const struct
    {
        int note;
        double scale;
    } cases[] = {
        { -1, 1.0 },    // no root note
        { 200, 1.0 },   // out of range: no pitch terms
        { 40, 1.0 },    // below C3 the scale stays 1
        { 60, 2.0 },    // C4 is twice C3; only notes above 60 get the hard-seam factor
        { 72, 4.0 * (1.0 + 12 * 0.017) },
        { 96, 8.0 * 1.48 }, // 2093 Hz: 16 times C3, limited to 8, then 1 + 0.48 = 11.84
    };
    for (const auto& c : cases)
        EXPECT_NEAR (measureSeamQuality (b, s, e, 48000.0, c.note, 0, true), expected (c.scale), 0.01) << c.note;

    // Without a hard seam an out-of-range note still means no pitch terms at all.
    EXPECT_EQ (measureSeamQuality (b, s, e, 48000.0, 200, 0, false), measureSeamQuality (b, s, e, 48000.0, -1, 0, false));
}

TEST (MidiNoteToFrequency, EqualTemperamentWithinRange)
{
    EXPECT_FLOAT_EQ (midiNoteToFrequency (69), 440.0f);
    EXPECT_NEAR (midiNoteToFrequency (60), 261.6256f, 0.001f);
    EXPECT_NEAR (midiNoteToFrequency (96), 2093.0045f, 0.01f);
    EXPECT_EQ (midiNoteToFrequency (-1), 0.0f);
    EXPECT_EQ (midiNoteToFrequency (128), 0.0f);
}
