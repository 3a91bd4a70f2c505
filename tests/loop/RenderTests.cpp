#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/SoundRegions.h"

#include "LoopFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

using namespace corvanta;
using corvanta::test::identical;

namespace
{
/** The largest step between neighbouring samples of the loop as it plays, the jump from the
    loop's last sample back to its first included. */
float largestLoopStep (const juce::AudioBuffer<float>& b, int start, int end)
{
    float m = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        const float* d = b.getReadPointer (c);
        for (int i = start + 1; i < end; ++i)
            m = std::max (m, std::abs (d[i] - d[i - 1]));
        m = std::max (m, std::abs (d[start] - d[end - 1]));
    }
    return m;
}

float largestStep (const juce::AudioBuffer<float>& b)
{
    float m = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 1; i < b.getNumSamples(); ++i)
            m = std::max (m, std::abs (b.getSample (c, i) - b.getSample (c, i - 1)));
    return m;
}

juce::AudioBuffer<float> constantBuffer (int channels, int n, float value)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, n);
    return b;
}
} // namespace

TEST (CrossfadeCurves, GainsPerCurve)
{
    struct Case
    {
        const char* curve;
        float t, fadeOut, fadeIn;
    };
    const Case cases[] = {
        { "linear", 0.0f, 1.0f, 0.0f }, { "smooth", 0.0f, 1.0f, 0.0f }, { "late", 0.0f, 1.0f, 0.0f },
        { "equal", 0.0f, 1.0f, 0.0f },  { "linear", 1.0f, 0.0f, 1.0f }, { "smooth", 1.0f, 0.0f, 1.0f },
        { "late", 1.0f, 0.0f, 1.0f },   { "equal", 1.0f, 0.0f, 1.0f },  { "late", 0.5f, 0.9916f, 0.1292f },
        { "smooth", 0.5f, 0.7071f, 0.7071f }, { "equal", 0.5f, 0.7071f, 0.7071f }, { "linear", 0.5f, 0.5f, 0.5f },
        { "linear", -3.0f, 1.0f, 0.0f }, { "equal", 7.0f, 0.0f, 1.0f }, { "smooth", std::nanf (""), 0.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        const auto [fadeOut, fadeIn] = LoopEngine::crossfadeGains (c.t, c.curve);
        EXPECT_NEAR (fadeOut, c.fadeOut, 1e-4f) << c.curve << " at " << c.t;
        EXPECT_NEAR (fadeIn, c.fadeIn, 1e-4f) << c.curve << " at " << c.t;
    }
    EXPECT_NEAR (LoopEngine::crossfadeGains (1.0f, "equal").first, 0.0f, 1e-7f);
    EXPECT_EQ (LoopEngine::crossfadeGains (1.0f, "linear").first, 0.0f);
}

TEST (CrossfadeCurves, CurveNamesAreTrimmedAndCaseInsensitive)
{
    EXPECT_EQ (normalizeCrossfadeCurveName ("Smooth "), "smooth");
    EXPECT_EQ (normalizeCrossfadeCurveName ("  LINEAR"), "linear");
    EXPECT_EQ (normalizeCrossfadeCurveName ("late"), "late");
    EXPECT_EQ (normalizeCrossfadeCurveName ("equal"), "equal");
    EXPECT_EQ (normalizeCrossfadeCurveName (""), "equal");
    EXPECT_EQ (normalizeCrossfadeCurveName ("cubic"), "equal");
    EXPECT_EQ (LoopEngine::crossfadeGains (0.5f, " SMOOTH "), LoopEngine::crossfadeGains (0.5f, "smooth"));
}

TEST (CrossfadeLengths, NoteFrequencyAndHelixLength)
{
    EXPECT_DOUBLE_EQ (noteFrequency (69), 440.0);
    EXPECT_NEAR (noteFrequency (60), 261.6256, 1e-4);
    EXPECT_EQ (noteFrequency (128), 0.0);
    EXPECT_EQ (noteFrequency (-1), 0.0);

    EXPECT_EQ (helixCrossfadeLength (10000, 5000, 0.28f), 2800);
    EXPECT_EQ (helixCrossfadeLength (30, 5000, 0.28f), 0);   // 8.4 rounds to 8, below 9
    EXPECT_EQ (helixCrossfadeLength (40, 5000, 0.28f), 16);  // 11 is raised to 16
    EXPECT_EQ (helixCrossfadeLength (10000, 700, 0.28f), 700); // the lead-in fits before the start
    EXPECT_EQ (helixCrossfadeLength (10000, 5000, 0.0f), 0);
    EXPECT_EQ (helixCrossfadeLength (10000, 0, 0.28f), 0);
}

TEST (CrossfadeLengths, EffectiveLengthPerTag)
{
    struct Case
    {
        int start, end, requested, length;
        double rate;
        int root;
        const char* tag;
        int assist;
        int expected;
    };
    const Case cases[] = {
        { 20000, 80000, 1000, 100000, 44100.0, 60, "algo1", 40, 1011 }, // six periods of C3
        { 20000, 80000, 100, 100000, 44100.0, 60, "algo1", 40, 337 },   // at least two periods
        { 20000, 80000, 300, 100000, 44100.0, 60, "algo1", 40, 337 },
        { 20000, 80000, 300, 100000, 44100.0, -1, "algo1", 40, 300 },   // no root: as requested
        { 20000, 80000, 7, 100000, 44100.0, -1, "algo1", 40, 0 },       // below 8: none
        { 5, 80000, 1000, 100000, 44100.0, -1, "algo1", 40, 0 },        // capped by the start to 5
        { 20000, 80000, 1000, 100000, 44100.0, 60, " FLUX ", 40, 0 },
        { 20000, 80000, 1000, 100000, 44100.0, 60, "Flux", 40, 0 },
        { 5000, 15000, 1000, 100000, 44100.0, -1, "helix", 40, 2800 },
        { 5000, 15000, 1000, 100000, 44100.0, -1, " HELIX", 0, 0 },
        { 5000, 5030, 1000, 100000, 44100.0, -1, "helix", 40, 0 },
        { 5000, 15000, 1000, 14999, 44100.0, -1, "helix", 40, 0 },      // loop beyond the sample
        { 20000, 20040, 1000, 100000, 44100.0, 60, "algo1", 40, 20 },   // half the loop, even below two periods
        { 20000, 19000, 1000, 100000, 44100.0, 60, "algo1", 40, 0 },    // end before the start: no loop
    };
    for (const auto& c : cases)
        EXPECT_EQ (LoopEngine::effectiveCrossfadeLength (c.start, c.end, c.requested, c.length, c.rate, c.root, c.tag,
                                                         c.assist),
                   c.expected)
            << c.start << ".." << c.end << " " << c.tag << " requested " << c.requested;
}

TEST (LoopRendering, FluxAndTooShortCrossfadesRenderExactCopies)
{
    auto loud = constantBuffer (2, 20000, 1.2f);
    for (int i = 0; i < 20000; ++i)
        loud.setSample (0, i, 1.2f * std::sin (i * 0.05f));
    EXPECT_TRUE (identical (LoopEngine::renderCrossfadedLoop (loud, 5000, 15000, 500, 44100.0, -1, " flux", "equal", 40, 4), loud));
    // X-ray with a request of 7: a copy, not even scaled to the ceiling.
    EXPECT_TRUE (identical (LoopEngine::renderCrossfadedLoop (loud, 5000, 15000, 7, 44100.0, -1, "algo1", "equal", 40, 4), loud));
    // Loop start 5 caps the crossfade at 5: nothing is rendered.
    EXPECT_TRUE (identical (LoopEngine::renderCrossfadedLoop (loud, 5, 15000, 500, 44100.0, -1, "algo1", "equal", 40, 4), loud));
    // Helix with assist 0, or a 30-sample loop at 40 %.
    EXPECT_TRUE (identical (LoopEngine::renderCrossfadedLoop (loud, 5000, 15000, 500, 44100.0, -1, "helix", "equal", 0, 2), loud));
    EXPECT_TRUE (identical (LoopEngine::renderCrossfadedLoop (loud, 5000, 5030, 500, 44100.0, -1, "helix", "equal", 40, 2), loud));
    // A loop that ends beyond the buffer, in every mode.
    for (const char* tag : { "algo1", "helix", "flux" })
        EXPECT_TRUE (identical (LoopEngine::renderCrossfadedLoop (loud, 5000, 20001, 500, 44100.0, -1, tag, "equal", 40, 1), loud));
}

TEST (LoopRendering, XrayScalesTheWholeBufferToTheCeiling)
{
    juce::AudioBuffer<float> source (2, 20000);
    for (int i = 0; i < 20000; ++i)
    {
        source.setSample (0, i, 1.1f * std::sin (i * 0.05f));
        source.setSample (1, i, 0.5f * std::sin (i * 0.05f));
    }
    const auto out = LoopEngine::renderCrossfadedLoop (source, 5000, 15000, 8, 44100.0, -1, "algo1", "linear", 40, 1);
    EXPECT_NEAR (out.getMagnitude (0, 20000), kLoopRenderCeiling, 1e-6f);
    // Outside the crossfade the audio is the source scaled by one factor.
    const float scale = kLoopRenderCeiling / source.getMagnitude (0, 20000);
    EXPECT_NEAR (out.getSample (1, 100), source.getSample (1, 100) * scale, 1e-6f);
}

TEST (LoopRendering, XrayCrossfadeEndsOnTheSampleBeforeTheLoopStart)
{
    const auto note = test::makePeriodicNote();
    const int s = 20000, e = 60037;
    const auto out = LoopEngine::renderCrossfadedLoop (note.buffer, s, e, 441, 44100.0, -1, "algo1", "linear", 40, 1);
    EXPECT_FLOAT_EQ (out.getSample (0, e - 1), note.buffer.getSample (0, s - 1));
    // Before the crossfade and after the loop end nothing changes.
    EXPECT_EQ (out.getSample (0, e - 442), note.buffer.getSample (0, e - 442));
    EXPECT_EQ (out.getSample (0, e), note.buffer.getSample (0, e));
    // The first samples ease in from the untouched tail.
    EXPECT_EQ (out.getSample (0, e - 441), note.buffer.getSample (0, e - 441));
}

TEST (LoopRendering, CrossfadeOverFullScaleHasNoClick)
{
    // An equal-power crossfade of in-phase audio near full scale sums above 1. The limiter must be
    // continuous: a sum of 1.0001 may not come out far below a sum of 0.9999.
    const auto source = constantBuffer (1, 20000, 0.9f);
    const auto out = LoopEngine::renderCrossfadedLoop (source, 5000, 15000, 2000, 44100.0, -1, "algo1", "equal", 40, 1);
    EXPECT_LT (largestStep (out), 0.01f);
    EXPECT_LE (out.getMagnitude (0, 20000), kLoopRenderCeiling + 1e-6f);

    // Below full scale the crossfade is written as it is.
    const auto quiet = constantBuffer (1, 20000, 0.5f);
    const auto quietOut = LoopEngine::renderCrossfadedLoop (quiet, 5000, 15000, 2000, 44100.0, -1, "algo1", "linear", 40, 1);
    EXPECT_FLOAT_EQ (quietOut.getSample (0, 14000), 0.5f);
}

TEST (LoopRendering, BadSeamIsSmoothedForEveryCurve)
{
    // Loops a half, a third and three quarters of a period off: played raw they jump at the seam.
    for (const int channels : { 1, 2 })
    {
        test::PeriodicNoteSpec spec;
        spec.numChannels = channels;
        const auto note = test::makePeriodicNote (spec);
        const float untouched = largestStep (note.buffer);
        for (const int offset : { 50, 37, 73 })
        {
            const int s = 20000, e = 60000 + offset;
            for (const int crossfade : { 64, 441, 2000 })
            {
                for (const char* curve : { "linear", "smooth", "late", "equal" })
                {
                    const auto out = LoopEngine::renderCrossfadedLoop (note.buffer, s, e, crossfade, 44100.0, -1, "algo1",
                                                                       curve, 40, 1);
                    EXPECT_LE (largestLoopStep (out, s, e), 1.1f * untouched)
                        << curve << " offset " << offset << " crossfade " << crossfade;
                }
            }
            for (const int preset : { 1, 2, 3, 4 })
            {
                const auto out = LoopEngine::renderCrossfadedLoop (note.buffer, s, e, 0, 44100.0, -1, "helix", "", 40, preset);
                EXPECT_LE (largestLoopStep (out, s, e), 1.1f * untouched) << "helix preset " << preset << " offset " << offset;
            }
        }
    }
}

TEST (LoopRendering, HelixPresetsAreClampedAndIgnoreCurveAndRequest)
{
    const auto note = test::makePeriodicNote();
    auto render = [&] (int preset, const char* curve, int requested)
    { return LoopEngine::renderCrossfadedLoop (note.buffer, 20000, 60037, requested, 44100.0, 69, "helix", curve, 40, preset); };
    EXPECT_TRUE (identical (render (0, "equal", 10), render (1, "equal", 10)));
    EXPECT_TRUE (identical (render (9, "equal", 10), render (4, "equal", 10)));
    EXPECT_TRUE (identical (render (2, "late", 500), render (2, "linear", 10)));
    EXPECT_FALSE (identical (render (1, "equal", 10), note.buffer));
    EXPECT_FALSE (identical (render (1, "equal", 10), render (4, "equal", 10)));

    // Preset 1 is a plain linear blend ending on the sample before the loop start.
    const auto linear = render (1, "equal", 10);
    EXPECT_FLOAT_EQ (linear.getSample (0, 60036), note.buffer.getSample (0, 19999));
    // Preset 4 without a usable root note or rate still renders (70 % offset window).
    const auto noRoot = LoopEngine::renderCrossfadedLoop (note.buffer, 20000, 60037, 0, 1000.0, -1, "helix", "", 40, 4);
    EXPECT_FALSE (identical (noRoot, note.buffer));
    EXPECT_LE (noRoot.getMagnitude (0, noRoot.getNumSamples()), 1.0f);
}

// A Helix blend mixes the lead-in before the loop start into the tail before the loop end. Where
// the loop spans whole cycles the two sides are the same cycle, and the blend must play at the
// note's level all through and meet the loop start at it: a blend that swells across its middle
// and still falls at the jump makes every pass swell and changes the cycle across the jump. Where
// the two sides share nothing (noise), the blend keeps their level too; a linear blend dips there,
// as it always has. Per preset, on a steady
// tone whose period is not a whole number of frames (G4 at 44.1 kHz, 112.5 frames), looped over
// 120 whole periods, and on noise.
TEST (LoopRendering, HelixBlendHoldsTheLevelOfWhatItsSidesShare)
{
    const double rate = 44100.0, period = 112.5;
    const int n = 60000, start = 20000, end = start + (int) std::lround (120 * period);
    juce::AudioBuffer<float> tone (2, n), noise (1, n);
    uint32_t seed = 4242;
    for (int i = 0; i < n; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * i / period;
        float v = 0.0f;
        for (int h = 1; h <= 6; ++h)
            v += (float) (0.3 / h * std::sin (h * phase + 0.7 * h));
        tone.setSample (0, i, v);
        tone.setSample (1, i, 0.8f * v);
        seed = seed * 1664525u + 1013904223u;
        noise.setSample (0, i, ((float) (seed >> 8) / 16777216.0f - 0.5f) * 0.5f);
    }
    // The level of [from, from + length) of channel 0 of the render against the source's, in dB.
    auto levelDb = [] (const juce::AudioBuffer<float>& rendered, const juce::AudioBuffer<float>& source, int from, int length) {
        return 20.0 * std::log10 (rendered.getRMSLevel (0, from, length) / source.getRMSLevel (0, from, length));
    };
    for (const int preset : { 1, 2, 3, 4 })
    {
        SCOPED_TRACE ("preset " + std::to_string (preset));
        const auto out = LoopEngine::renderCrossfadedLoop (tone, start, end, 0, rate, 67, "helix", "", 40, preset);
        const int L = LoopEngine::effectiveCrossfadeLength (start, end, 0, n, rate, 67, "helix", 40);
        ASSERT_GT (L, 20 * (int) period);
        // Two whole periods at a time across the blend: the tone's level, on each channel.
        double widest = 0.0;
        for (int from = end - L; from + 225 <= end; from += 225)
            for (int ch = 0; ch < 2; ++ch)
                widest = std::max (widest, std::abs (20.0 * std::log10 (out.getRMSLevel (ch, from, 225) / tone.getRMSLevel (ch, from, 225))));
        EXPECT_LT (widest, 0.05) << "the blend swells or dips by " << widest << " dB";
        // The two periods before the jump against the two after it, as the loop plays them: the
        // same shape and level.
        double difference = 0.0, power = 0.0;
        for (int k = 0; k < 225; ++k)
        {
            const double before = out.getSample (0, end - 225 + k), after = out.getSample (0, start + k);
            difference += (before - after) * (before - after);
            power += after * after;
        }
        EXPECT_LT (std::sqrt (difference / power), 1.0e-3) << "the cycle changes across the jump";
        EXPECT_FLOAT_EQ (out.getSample (0, end - 1), tone.getSample (0, start - 1));

        // Noise: the middle half of the blend keeps the level of the sides. (Preset 4 reads its
        // aligned lead-in between frames, which softens noise whatever the blend's gains.)
        if (preset == 4)
            continue;
        const auto noisy = LoopEngine::renderCrossfadedLoop (noise, start, end, 0, rate, -1, "helix", "", 40, preset);
        const double middle = levelDb (noisy, noise, end - 3 * L / 4, L / 2);
        if (preset == 1)
            EXPECT_LT (middle, -1.5) << "a linear blend of sides that share nothing dips, as it always did";
        else
            EXPECT_NEAR (middle, 0.0, 0.3);
    }
}

TEST (LoopRendering, GoldenRendersOfARecordedNote)
{
    // Weighted sums over every sample of the rendered buffers: an optimisation must not move them.
    const auto source = test::makeRecordedNote (44100.0, 3.0, 2);
    auto weightedSum = [] (const juce::AudioBuffer<float>& b)
    {
        double sum = 0.0;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = 0; i < b.getNumSamples(); ++i)
                sum += b.getSample (c, i) * (1 + (i % 7));
        return sum;
    };
    struct Golden
    {
        const char* tag;
        int preset;
        double sum;
        float sample;
    };
    const Golden goldens[] = { { "algo1", 1, 7.71337490284, -0.0558423065f },
                               { "helix", 4, -40.4230372033, -0.0511563271f },
                               { "helix", 2, 8.88794623345, -0.0512449406f } };
    for (const auto& g : goldens)
    {
        const auto out = LoopEngine::renderCrossfadedLoop (source, 20000, 100037, 3000, 44100.0, 57, g.tag, "late", 40, g.preset);
        EXPECT_NEAR (weightedSum (out), g.sum, 1e-7) << g.tag << " " << g.preset;
        EXPECT_FLOAT_EQ (out.getSample (1, 100000), g.sample) << g.tag << " " << g.preset;
    }

    juce::AudioBuffer<float> tail;
    tail.makeCopyOf (source);
    LoopEngine::renderReleaseTail (tail, source, 20000, 100037, 44100.0, -1);
    EXPECT_NEAR (weightedSum (tail), 1.95173843551, 1e-7);
}

TEST (LoopRendering, NonFiniteLeadInBecomesSilenceNotFullScale)
{
    auto source = test::makePeriodicNote().buffer;
    source.setSample (0, 19990, std::nanf (""));
    source.setSample (0, 19900, std::numeric_limits<float>::infinity());
    for (const char* tag : { "algo1", "helix" })
    {
        const auto out = LoopEngine::renderCrossfadedLoop (source, 20000, 60037, 441, 44100.0, -1, tag, "equal", 10, 4);
        for (int i = 59000; i < 60037; ++i)
        {
            ASSERT_TRUE (std::isfinite (out.getSample (0, i))) << tag << " " << i;
            ASSERT_LT (std::abs (out.getSample (0, i)), 0.9f) << tag << " " << i;
        }
        // Only the broken samples' share of the blend is lost, not the whole blend.
        EXPECT_GT (out.getMagnitude (0, 59500, 500), 0.3f) << tag;
    }
}

// Each frame of an X-ray crossfade is its curve's mix of the two sides, limited to full scale, a
// broken sample of either side counting as silence, eased in from the tail over its first frames;
// a render over the ceiling then scales as a whole. Frame by frame and bit for bit, on sides well
// over full scale, at crossfade lengths that end at every frame of a block of four.
TEST (LoopRendering, XrayCrossfadeIsEachFramesCurveMixOfBothSidesLimitedToFullScale)
{
    const int n = 48000, start = 12000, end = 40000;
    juce::AudioBuffer<float> source (2, n);
    uint32_t seed = 777;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            source.setSample (ch, i, ((float) (seed >> 8) / 16777216.0f - 0.5f) * 2.6f);
        }
    // Broken samples on both sides of the crossfade, in its eased-in start and at its last frame.
    for (const int at : { end - 1003, end - 1000, end - 517, end - 1 })
        source.setSample (0, at, std::numeric_limits<float>::quiet_NaN());
    for (const int at : { start - 1001, start - 400, start - 2 })
        source.setSample (1, at, -std::numeric_limits<float>::infinity());

    auto finite = [] (float v) { return std::isfinite (v) ? v : 0.0f; };
    for (const char* curve : { "linear", "equal", "smooth", "late" })
        for (const int request : { 1001, 1002, 1003, 1004 })
        {
            SCOPED_TRACE (std::string (curve) + ", " + std::to_string (request) + " frames");
            const int x = LoopEngine::effectiveCrossfadeLength (start, end, request, n, 48000.0, -1, "algo1", 0);
            ASSERT_EQ (x, request);
            const int onset = std::max (6, std::min ((int) std::floor (0.12 * x), 24));
            juce::AudioBuffer<float> expected (source);
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < x; ++k)
                {
                    const float lead = finite (source.getSample (ch, start - x + k)), tail = finite (source.getSample (ch, end - x + k));
                    const auto [fadeOut, fadeIn] = LoopEngine::crossfadeGains ((float) k / (float) std::max (1, x - 1), curve);
                    const float v = fadeIn * lead + fadeOut * tail;
                    float frame = std::isnan (v) ? 0.0f : std::max (-1.0f, std::min (v, 1.0f));
                    if (k < onset)
                    {
                        const float w = (float) (k + 1) / (float) (onset + 1);
                        frame = (1.0f - w) * tail + w * frame;
                    }
                    expected.setSample (ch, end - x + k, frame);
                }
            float peak = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    if (std::isfinite (expected.getSample (ch, i)))
                        peak = std::max (peak, std::abs (expected.getSample (ch, i)));
            ASSERT_GT (peak, kLoopRenderCeiling);
            expected.applyGain (kLoopRenderCeiling / peak);

            const auto rendered = LoopEngine::renderCrossfadedLoop (source, start, end, request, 48000.0, -1, "algo1", curve, 0, 1);
            // Every frame, the broken ones outside the crossfade too (scaled, they stay as broken).
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const float a = rendered.getSample (ch, i), b = expected.getSample (ch, i);
                    ASSERT_EQ (std::memcmp (&a, &b, sizeof a), 0) << "channel " << ch << ", frame " << i << " (crossfade from "
                                                                  << end - x << "): " << a << " against " << b;
                }
        }
}

TEST (LoopRendering, XrayCrossfadeOnlyIsWhatTheWholeRenderChanges)
{
    // A stereo note with harmonics; one variant near full scale (its crossfade of in-phase sides
    // lifts over the ceiling), one with broken samples in the lead-in, the tail and elsewhere.
    const int n = 48000;
    juce::AudioBuffer<float> note (2, n), loud (2, n), broken (2, n);
    for (int i = 0; i < n; ++i)
    {
        const double phase = juce::MathConstants<double>::twoPi * 110.0 * i / 48000.0;
        const float v = (float) (0.5 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.7) + 0.12 * std::sin (3.0 * phase + 1.9));
        for (auto* b : { &note, &broken })
        {
            b->setSample (0, i, v);
            b->setSample (1, i, 0.8f * v);
        }
        loud.setSample (0, i, 1.3f * v);
        loud.setSample (1, i, 1.3f * v);
    }
    broken.setSample (0, 20000 - 700, std::numeric_limits<float>::quiet_NaN());
    broken.setSample (1, 41000 - 300, std::numeric_limits<float>::infinity());
    broken.setSample (0, 100, -std::numeric_limits<float>::infinity());
    broken.setSample (1, 47000, std::numeric_limits<float>::quiet_NaN());
    juce::AudioBuffer<float> spike (note);
    spike.setSample (1, 5000, -1.2f);

    struct Case
    {
        const char* what;
        const juce::AudioBuffer<float>* source;
        int start, end, request;
        int rootNote;
        const char* curve;
        int expected; // > 0: a crossfade of that many frames; 0: none; -1: the whole render scales
    };
    const Case cases[] = {
        { "linear, no root", &note, 20000, 41000, 2000, -1, "linear", 2000 },
        { "equal, on the root's periods", &note, 20000, 41003, 2000, 45, "equal", 2182 },
        { "smooth", &note, 20000, 41000, 1500, -1, "smooth", 1500 },
        { "late", &note, 20000, 41000, 1500, -1, "late", 1500 },
        { "capped by half the loop", &note, 20000, 21000, 2000, -1, "linear", 500 },
        { "broken samples", &broken, 20000, 41000, 1000, -1, "equal", 1000 },
        { "too short a request", &note, 20000, 41000, 7, -1, "linear", 0 },
        { "loop start too early", &note, 5, 41000, 2000, -1, "linear", 0 },
        { "loop past the end", &note, 20000, n + 1, 2000, -1, "linear", 0 },
        { "over the ceiling", &loud, 20000, 41000, 2000, -1, "linear", -1 },
        { "one frame over the ceiling, far from the crossfade", &spike, 20000, 41000, 2000, -1, "linear", -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto& source = *c.source;
        juce::AudioBuffer<float> whole, crossfade;
        renderCrossfadedLoopInto (whole, source, c.start, c.end, c.request, 48000.0, c.rootNote, "algo1", c.curve, 0, 1);
        const int x = renderXrayCrossfadeOnly (crossfade, source, c.start, c.end, c.request, 48000.0, c.rootNote, c.curve);
        ASSERT_EQ (x, c.expected);
        // Told the source's peak (a judge knows its sound's), the render reads the frames outside
        // its crossfade only when they may reach the ceiling, and answers the same to the bit.
        const float peaks[] = { peakMagnitude (source, source.getNumSamples()), kLoopRenderCeiling,
                                std::numeric_limits<float>::quiet_NaN() };
        for (const float peak : peaks)
        {
            if (! (peak >= peakMagnitude (source, source.getNumSamples())) && ! std::isnan (peak))
                continue; // only a true bound may be given
            juce::AudioBuffer<float> bounded;
            EXPECT_EQ (renderXrayCrossfadeOnly (bounded, source, c.start, c.end, c.request, 48000.0, c.rootNote, c.curve, peak), x)
                << "peak bound " << peak;
            if (x > 0)
                EXPECT_TRUE (identical (bounded, crossfade)) << "peak bound " << peak;
        }
        if (x < 0)
        {
            EXPECT_FALSE (identical (whole, source));
            continue;
        }
        // Bit for bit: the whole render is the source but for the crossfade's frames.
        bool same = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const float expected = x > 0 && i >= c.end - x && i < c.end ? crossfade.getSample (ch, i - (c.end - x))
                                                                             : source.getSample (ch, i);
                const float got = whole.getSample (ch, i);
                same = same && std::memcmp (&expected, &got, sizeof (float)) == 0;
            }
        EXPECT_TRUE (same);
    }
}
