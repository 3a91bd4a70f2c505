/*
 * Checks the audio and velocity arithmetic of the export on small synthetic buffers. Level and
 * transposition functions change the buffer they are given, so those tests keep a copy or build
 * the same tone again to compare with; resampleBuffer returns a new buffer. Expected values are
 * worked out by hand, except that resampled audio is held against JUCE's own interpolator bit for
 * bit. Where a function must leave its input alone, the comparison is of bits too, so even a gain
 * of almost 1 would show.
 */
#include "export/ExportAudio.h"

#include "tests/common/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Two channels whose peaks are known exactly: a sine at no more than half of each level, with one
// sample per channel set to the full level. Needs at least 10 frames, since frame 9 is written.
juce::AudioBuffer<float> stereoWithPeaks (float left, float right, int frames = 64)
{
    juce::AudioBuffer<float> b (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const float shape = std::sin (0.3f * (float) i);
        b.setSample (0, i, shape * left * 0.5f);
        b.setSample (1, i, shape * right * 0.5f);
    }
    b.setSample (0, 7, left);
    // Negative, so that a peak search which ignored the sign bit of the samples, and looked for
    // the largest value alone, would miss it.
    b.setSample (1, 9, -right);
    return b;
}

// Level of the channel's largest absolute sample in dB relative to full scale; an all-zero channel
// gives minus infinity.
double peakDb (const juce::AudioBuffer<float>& b, int channel)
{
    return 20.0 * std::log10 ((double) b.getMagnitude (channel, 0, b.getNumSamples()));
}

// A sine at 0.8 of full scale. The channel number is added to the phase in radians, so the
// channels differ and a mix-up between them would show. Equal arguments give equal samples, which
// lets tests call it again instead of keeping a copy.
juce::AudioBuffer<float> tone (int channels, int frames, double cyclesPerFrame)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            b.setSample (ch, i, (float) (0.8 * std::sin (2.0 * juce::MathConstants<double>::pi * cyclesPerFrame * i + ch)));
    return b;
}

using corvanta::test::sameBits;
} // namespace

// ---- level ----

TEST (ExportLevel, NormaliseUsesOneGainFromTheLoudestChannel)
{
    // The left channel is the louder one and sets the gain for both. The right channel, at half
    // its level, must end about 6.02 dB below it, at roughly -6.12 dB.
    auto b = stereoWithPeaks (0.5f, 0.25f);
    const auto before = b;
    normaliseBufferToPeakDb (b, -0.1f);

    const double gain = std::pow (10.0, -0.1 / 20.0) / 0.5; // about 1.977 on both channels
    EXPECT_NEAR (gain, 1.977, 0.001);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            EXPECT_NEAR (b.getSample (ch, i), before.getSample (ch, i) * gain, 1.0e-5) << ch << "/" << i;
    EXPECT_NEAR (peakDb (b, 0), -0.1, 1.0e-4);
    EXPECT_NEAR (peakDb (b, 1), -0.1 - 20.0 * std::log10 (2.0), 1.0e-4);
}

// A gain worked out per channel would lift the noise of an almost empty channel to full level.
// Here the right channel may rise by the left one's gain alone, about 5.9 dB.
TEST (ExportLevel, NearSilentChannelStaysNearSilent)
{
    const float minus150Db = (float) std::pow (10.0, -150.0 / 20.0);
    auto b = stereoWithPeaks (0.5f, minus150Db);
    normaliseBufferToPeakDb (b, -0.1f);
    EXPECT_NEAR (peakDb (b, 0), -0.1, 1.0e-4);
    EXPECT_NEAR (peakDb (b, 1), -150.0 + 20.0 * std::log10 (1.977), 0.05); // about -144 dBFS, not full scale
}

// Targets of -100 dB and below, a target that is not a number, and buffers with next to no signal
// must all be left untouched. Without the last rule, a peak of 1e-9 (-180 dB) would be amplified
// by almost 180 dB, and silence would mean a division by zero.
TEST (ExportLevel, NormaliseLeavesTheBufferAloneWhereItMustNot)
{
    struct Row
    {
        const char* what;
        juce::AudioBuffer<float> buffer;
        float targetDb;
    };
    Row rows[] = {
        { "target -100 dB", stereoWithPeaks (0.5f, 0.25f), -100.0f },
        { "target -150 dB", stereoWithPeaks (0.5f, 0.25f), -150.0f },
        { "target NaN", stereoWithPeaks (0.5f, 0.25f), std::numeric_limits<float>::quiet_NaN() },
        { "silent buffer", stereoWithPeaks (0.0f, 0.0f), -0.1f },
        { "peak at 1e-9", stereoWithPeaks (1.0e-9f, 1.0e-9f), -0.1f },
    };
    for (auto& row : rows)
    {
        const auto before = row.buffer;
        normaliseBufferToPeakDb (row.buffer, row.targetDb);
        EXPECT_TRUE (sameBits (row.buffer, before)) << row.what;
    }

    // Nothing to compare here: the calls must simply return, both for a buffer without channels
    // and for one with channels but no frames.
    juce::AudioBuffer<float> empty;
    normaliseBufferToPeakDb (empty, -0.1f);
    limitBufferPeakToExportCeiling (empty);
    juce::AudioBuffer<float> noFrames (2, 0);
    normaliseBufferToPeakDb (noFrames, -0.1f);
    limitBufferPeakToExportCeiling (noFrames);
}

TEST (ExportLevel, CeilingOnlyLowersAndKeepsTheBalance)
{
    // A peak of 0.98 lies just under the ceiling of about 0.98855, so the limiter must not raise
    // it to meet the ceiling.
    auto quiet = stereoWithPeaks (0.98f, 0.3f);
    const auto quietBefore = quiet;
    limitBufferPeakToExportCeiling (quiet);
    EXPECT_TRUE (sameBits (quiet, quietBefore));

    // The factor is the ceiling over the loudest peak, 0.98855 / 1.2 = 0.82379, and applies to
    // both channels. The right peak of 0.6 becomes about 0.494, still half of the left.
    auto loud = stereoWithPeaks (1.2f, 0.6f);
    const auto loudBefore = loud;
    limitBufferPeakToExportCeiling (loud);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < loud.getNumSamples(); ++i)
            EXPECT_NEAR (loud.getSample (ch, i), loudBefore.getSample (ch, i) * 0.8237943f, 1.0e-6);
    EXPECT_NEAR (loud.getMagnitude (0, 0, loud.getNumSamples()), kExportPeakCeiling, 1.0e-6);
    EXPECT_NEAR (20.0 * std::log10 ((double) kExportPeakCeiling), -0.1, 1.0e-6);
}

// ---- sample rate ----

TEST (ExportResample, LengthsFollowTheRateRatio)
{
    struct Row
    {
        double from, to;
        int frames, expected;
    };
    // The new length is frames * to / from, rounded to the nearest frame. Rates that are zero,
    // negative or not a number give back the source length instead of a length computed from them.
    const Row rows[] = {
        { 44100.0, 48000.0, 44100, 48000 },
        { 48000.0, 44100.0, 1000, 919 },        // 918.75
        { 96000.0, 22050.0, 7, 2 },             // 1.6
        { 48000.0, 11025.0, 1, 1 },             // 0.23, at least one frame
        { 44100.0, 48000.0, 1, 1 },
        { 48000.0, 48000.0005, 500, 500 },      // closer than 0.001 Hz: a copy
        { 48000.0, 0.0, 500, 500 },
        { -1.0, 48000.0, 500, 500 },
        { std::numeric_limits<double>::quiet_NaN(), 48000.0, 500, 500 },
    };
    for (const auto& row : rows)
    {
        const auto source = tone (2, row.frames, 0.01);
        const auto result = resampleBuffer (source, row.from, row.to);
        EXPECT_EQ (result.getNumSamples(), row.expected) << row.from << " -> " << row.to;
        EXPECT_EQ (result.getNumChannels(), 2);
    }

    const auto copy = resampleBuffer (tone (1, 300, 0.02), 48000.0, 48000.0005);
    EXPECT_TRUE (sameBits (copy, tone (1, 300, 0.02)));
    // The minimum of one frame holds for sources that have audio; an empty source stays empty.
    EXPECT_EQ (resampleBuffer (juce::AudioBuffer<float> (2, 0), 44100.0, 48000.0).getNumSamples(), 0);
}

namespace
{
/** resampleBuffer's result against one plain interpolator run per channel, bit for bit. */
void expectOneRunPerChannel (const juce::AudioBuffer<float>& source, double from, double to, int workers)
{
    const int frames = source.getNumSamples();
    // Leaves out the minimum of one frame, so this helper suits sources long enough to round to at
    // least 1.
    const int length = (int) std::round (to / from * frames);
    const auto result = resampleBuffer (source, from, to, workers);
    // Must stop the helper on a mismatch, because the comparison below reads length frames from
    // the result.
    ASSERT_EQ (result.getNumSamples(), length);
    for (int ch = 0; ch < source.getNumChannels(); ++ch)
    {
        // An interpolator of its own per channel, starting from silence, in one run.
        juce::LagrangeInterpolator reference;
        std::vector<float> expected ((size_t) length);
        // The interpolator's ratio is input frames per output frame, hence from / to, the inverse
        // of the length ratio: 48000 to 44100 advances about 1.088 input frames for each output
        // frame.
        reference.process (from / to, source.getReadPointer (ch), expected.data(), length);
        ASSERT_EQ (std::memcmp (result.getReadPointer (ch), expected.data(), (size_t) length * sizeof (float)), 0)
            << from << "->" << to << " frames " << frames << " workers " << workers << " ch " << ch;
    }
}
} // namespace

TEST (ExportResample, OutputIsOneRunOfJucesFivePointLagrangePerChannelWhateverTheWorkers)
{
    // Long sources are converted in stretches on several threads; every stretch must start from the
    // single run's exact state, so the result is that run's, bit for bit, at every rate the export
    // and the transposition use and for any number of workers.
    const std::pair<double, double> rates[] = { { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 22050.0 },
                                                { 48000.0, 11025.0 }, { 48000.0, 48000.0 / std::pow (2.0, 7.0 / 12.0) },
                                                { 44100.0, 44100.0 / std::pow (2.0, -0.37 / 12.0) } };
    for (const int frames : { 4000, 300001 })
    {
        const auto source = tone (2, frames, 0.013);
        for (const auto& [from, to] : rates)
            for (const int workers : { 1, 3, 0 })
                expectOneRunPerChannel (source, from, to, workers);
    }

    // The run's states are kept per rate between calls: rates taken in turn, a long source before
    // shorter ones, must each start from the states of their own run.
    const auto longSource = tone (2, 300001, 0.013), shortSource = tone (1, 70001, 0.021);
    // The second pass meets whatever the first one left behind. Consecutive calls differ in rate,
    // so states picked up from the wrong rate would change the output.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto* source : { &longSource, &shortSource })
            for (const auto& [from, to] : { rates[1], rates[0], rates[4] })
                expectOneRunPerChannel (*source, from, to, 0);
}

// Interpolation mixes neighbouring frames, so one infinite input could spread into several outputs
// as infinity or NaN. Every output frame must be finite.
TEST (ExportResample, NonFiniteValuesAtTheEndBecomeSilence)
{
    auto source = tone (1, 200, 0.01);
    source.setSample (0, 199, std::numeric_limits<float>::infinity());
    const auto result = resampleBuffer (source, 48000.0, 44100.0);
    for (int i = 0; i < result.getNumSamples(); ++i)
        EXPECT_TRUE (std::isfinite (result.getSample (0, i))) << i;
}

// ---- transposition ----

TEST (ExportTranspose, OctavesRescaleLengthLoopAndCrossfade)
{
    struct Row
    {
        double semitones;
        int frames, expectedFrames;
        int loopStart, loopEnd, crossfade;
        int expectedStart, expectedEnd, expectedCrossfade;
    };
    // An octave up halves the length and all loop positions, an octave down doubles them. In the
    // last row 999 / 2 = 499.5 would round to 500, the new length itself; holding the start at 498
    // leaves a loop of two frames before the end at 500. The crossfade of 3 becomes 1.5 and rounds
    // to 2.
    const Row rows[] = {
        { 12.0, 1000, 500, 100, 600, 40, 50, 300, 20 },
        { -12.0, 1000, 2000, 100, 600, 40, 200, 1200, 80 },
        { 12.0, 1001, 501, 0, 1001, 0, 0, 501, 0 },     // 500.5 rounds away from zero; end stays at the new length
        { 12.0, 1000, 500, 999, 1000, 3, 498, 500, 2 }, // start limited to N' - 2
    };
    for (const auto& row : rows)
    {
        auto b = tone (2, row.frames, 0.01);
        // Copies, because the function takes these by reference and rewrites them along with the
        // buffer.
        int start = row.loopStart, end = row.loopEnd, crossfade = row.crossfade;
        transposeSampleLoopPoints (b, 48000.0, start, end, crossfade, row.semitones);
        EXPECT_EQ (b.getNumSamples(), row.expectedFrames) << row.semitones << " on " << row.frames;
        EXPECT_EQ (b.getNumChannels(), 2);
        EXPECT_EQ (start, row.expectedStart);
        EXPECT_EQ (end, row.expectedEnd);
        EXPECT_EQ (crossfade, row.expectedCrossfade);
    }
}

TEST (ExportTranspose, TinyShiftsAndBadInputsChangeNothing)
{
    const double shifts[] = { 1.0e-10, -1.0e-10, 0.0 };
    for (const double s : shifts)
    {
        auto b = tone (2, 1000, 0.01);
        int start = 100, end = 600, crossfade = 40;
        transposeSampleLoopPoints (b, 48000.0, start, end, crossfade, s);
        EXPECT_TRUE (sameBits (b, tone (2, 1000, 0.01))) << s;
        EXPECT_EQ (start, 100);
        EXPECT_EQ (end, 600);
        EXPECT_EQ (crossfade, 40);
    }

    // A full octave at a sample rate of 0: the shift alone would give 50 frames and a loop end of
    // 25, so the unchanged values show that the rate is refused.
    auto b = tone (1, 100, 0.01);
    int start = 10, end = 50, crossfade = 4;
    transposeSampleLoopPoints (b, 0.0, start, end, crossfade, 12.0);
    EXPECT_EQ (b.getNumSamples(), 100);
    EXPECT_EQ (end, 50);
}

// ---- velocity tables ----

TEST (ExportVelocity, GainTable)
{
    // Each step is tested at its top and bottom velocity, so moving a boundary by one fails: 110,
    // 90, 60 and 30 are the lowest velocities of their steps.
    const std::pair<int, float> rows[] = { { 127, -3.0f }, { 110, -3.0f }, { 109, -7.0f }, { 90, -7.0f }, { 89, -11.0f },
                                           { 60, -11.0f }, { 59, -14.0f }, { 30, -14.0f }, { 29, -22.0f }, { 0, -22.0f } };
    for (const auto& [velocity, db] : rows)
        EXPECT_EQ (velocityToExportGainDb (velocity), db) << velocity;
}

TEST (ExportVelocity, SplitRanges)
{
    struct Row
    {
        std::vector<int> velocities;
        std::vector<std::array<int, 3>> expected; // lo, hi, velocity
    };
    // Neighbouring velocities meet at their midpoint, rounded down: (40 + 100) / 2 = 70 and (100 +
    // 127) / 2 = 113. Results come sorted, whatever the input order. A pair of equal values still
    // follows the midpoint, ending the first range at 100, while the runs of three are shared
    // evenly: 76 to 118 is 43 steps, so the parts start at 76, 90 and 104.
    const Row rows[] = {
        { {}, {} },
        { { 64 }, { { 0, 127, 64 } } },
        { { 40, 100, 127 }, { { 0, 70, 40 }, { 71, 113, 100 }, { 114, 127, 127 } } },
        { { 127, 40, 100 }, { { 0, 70, 40 }, { 71, 113, 100 }, { 114, 127, 127 } } },
        { { 100, 100 }, { { 0, 100, 100 }, { 101, 127, 100 } } },
        // Three dynamics of one note, each 110 from the fallback: even thirds, not crossed ranges.
        { { 110, 110, 110 }, { { 0, 41, 110 }, { 42, 84, 110 }, { 85, 127, 110 } } },
        // A run in the middle shares its own span (76..118) by rank.
        { { 40, 110, 110, 110, 127 }, { { 0, 75, 40 }, { 76, 89, 110 }, { 90, 103, 110 }, { 104, 118, 110 }, { 119, 127, 127 } } },
    };
    for (const auto& row : rows)
    {
        const auto ranges = splitVelocityRanges (row.velocities);
        ASSERT_EQ (ranges.size(), row.expected.size());
        for (size_t i = 0; i < ranges.size(); ++i)
        {
            EXPECT_EQ (ranges[i].lo, row.expected[i][0]) << "entry " << i;
            EXPECT_EQ (ranges[i].hi, row.expected[i][1]) << "entry " << i;
            EXPECT_EQ (ranges[i].velocity, row.expected[i][2]) << "entry " << i;
        }
    }
}

// Checks the rule itself on awkward lists, such as runs at either end or more repeats than a
// midpoint could separate. Starting at 0, ending at 127 and following on without a gap, the ranges
// give each velocity exactly one entry.
TEST (ExportVelocity, SplitRangesCoverTheWholeRangeWithoutGapsOrCrossings)
{
    const std::vector<std::vector<int>> lists = {
        { 1, 2, 3 }, { 127, 127, 127, 127 }, { 0, 0, 0, 64, 64, 64, 64, 127 }, { 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 },
        { 110, 110, 110, 110, 110, 110, 110 }, { 5, 120 },
    };
    for (const auto& list : lists)
    {
        const auto ranges = splitVelocityRanges (list);
        ASSERT_EQ (ranges.size(), list.size());
        EXPECT_EQ (ranges.front().lo, 0);
        EXPECT_EQ (ranges.back().hi, 127);
        for (size_t i = 0; i < ranges.size(); ++i)
        {
            // Guards against inverted ranges, which the check for adjoining neighbours would not
            // notice by itself.
            EXPECT_LE (ranges[i].lo, ranges[i].hi) << "entry " << i;
            if (i > 0)
            {
                EXPECT_EQ (ranges[i].lo, ranges[i - 1].hi + 1) << "entry " << i;
            }
        }
    }
}
