/*
 * Drives PlaybackEngine::BufferPlaybackSource block by block and checks the rendered samples along
 * with the play state and read position it reports. The ramp samples hold their own frame number
 * as their value, so once the fade-in is over an output sample is the position that was read;
 * constant samples show the gain instead. The usual order is prepare, hand over the sample, start
 * a mode, render, and a state change such as a fade-out completes only as blocks are rendered. The
 * source plays from its own record of the sample, so a loop set after setSample is heard only
 * after refreshSample.
 */
#include "PlaybackFixtures.h"

#include <gtest/gtest.h>

using corvanta::test::makeRampSample;
using corvanta::test::render;
using corvanta::test::setLoop;
using Source = PlaybackEngine::BufferPlaybackSource;

namespace
{
/** A source prepared as a 48 kHz device with 512-frame blocks would prepare it. */
struct PreparedSource
{
    // Preparing comes first because the rate given here sets the fade length and the resampling
    // ratio for what is rendered later.
    explicit PreparedSource (double rate = 48000.0, int block = 512) { source.prepareToPlay (block, rate); }
    Source source;
};

// Exact comparisons with the ramp start at this output frame: 48000 x 0.0035 = 168 frames of
// fade-in come before it, and there the output is the value times a gain below one. The fade-out
// after stop() has the same length.
constexpr int ramp48k = 168; // 3.5 ms at 48 kHz
} // namespace

// Ten frames end long before the 168-frame fade-in does, so the gain is still climbing when the
// sample runs out, and the source must stop there by itself.
TEST (Preview, WholeSampleOfTenFramesPlaysInsideTheFadeInThenStops)
{
    PreparedSource p;
    auto s = makeRampSample (10);
    p.source.setSample (&s);
    p.source.startPlayback (PlaybackMode::Full);

    const auto out = render (p.source, 64);
    // Frame i reads position i at the ramp's gain, which only rises: value / i grows, below 1.
    float lastGain = 0.0f;
    // Starts at 1 because frame 0 of the ramp is zero and dividing by its position would give no
    // gain.
    for (int i = 1; i < 10; ++i)
    {
        const float g = out.getSample (0, i) / (float) i;
        EXPECT_GT (g, lastGain) << i;
        EXPECT_LT (g, 1.0f) << i;
        lastGain = g;
    }
    for (int i = 10; i < 64; ++i)
        EXPECT_EQ (out.getSample (0, i), 0.0f) << i;
    EXPECT_FALSE (p.source.isPlaying());
    // Mode 0 is what the source reports when nothing plays, whether it ran out, was stopped or
    // refused to start.
    EXPECT_EQ (p.source.playbackMode(), 0);
}

// The loop end is exclusive and playback in the loop modes stays short of the sample's last frame.
// With 300 frames and no loop, positions 0..298 repeat, so output frame 299 reads position 0; a
// loop of 250..300 repeats 250..298, 49 frames, so output frame 49 reads 250 again.
TEST (Preview, ModesReadTheFramesTheirLoopDefines)
{
    struct Case
    {
        const char* name;
        PlaybackMode mode;
        int64_t length, loopStart, loopEnd; // loopEnd 0: no loop
        std::function<float (int frame)> expected; // the read position of output frame n
    };
    // In the first row output frame 199 reads 199, frame 200 jumps to 100, and frame 300 is back
    // at 100 after one 100-frame pass.
    const std::vector<Case> cases {
        { "from start: 0..199 once, then 100..199", PlaybackMode::FromStart, 1000, 100, 200,
          [] (int n) { return (float) (n < 200 ? n : 100 + (n - 200) % 100); } },
        { "loop only: 100..199", PlaybackMode::Loop, 1000, 100, 200, [] (int n) { return (float) (100 + n % 100); } },
        { "loop only without a loop: 0..length-2", PlaybackMode::Loop, 300, 0, 0, [] (int n) { return (float) (n % 299); } },
        { "from start without a loop: whole sample but its last frame", PlaybackMode::FromStart, 300, 0, 0,
          [] (int n) { return (float) (n % 299); } },
        { "loop ending at the sample end never plays the last frame", PlaybackMode::Loop, 300, 250, 300,
          [] (int n) { return (float) (250 + n % 49); } },
        { "whole sample", PlaybackMode::Full, 1000, 100, 200, [] (int n) { return (float) n; } },
    };

    for (const auto& c : cases)
    {
        PreparedSource p;
        auto s = makeRampSample (c.length);
        if (c.loopEnd > 0)
            setLoop (s, c.loopStart, c.loopEnd);
        p.source.setSample (&s);
        p.source.startPlayback (c.mode);
        const auto out = render (p.source, 900);
        // Skipping the fade-in lets the test demand equality without a tolerance, since the device
        // and sample rates match and no interpolation takes place.
        for (int n = ramp48k; n < 900; ++n)
        {
            if (c.mode == PlaybackMode::Full && n >= c.length)
                break;
            ASSERT_EQ (out.getSample (0, n), c.expected (n)) << c.name << ", frame " << n;
            ASSERT_EQ (out.getSample (1, n), c.expected (n)) << c.name << ", frame " << n;
        }
    }
}

// The window W is 80 ms of the sample's own frames, but at least 512: 44100 x 0.08 = 3528, 96000 x
// 0.08 = 7680, and 4000 x 0.08 = 320 is raised to 512.
TEST (Preview, SeamWindowFollowsTheSampleRateNotTheDevice)
{
    struct Case
    {
        double sampleRate;
        int64_t window;
    };
    for (const auto& c : { Case { 44100.0, 3528 }, Case { 4000.0, 512 }, Case { 96000.0, 7680 } })
    {
        // The device runs at the sample's rate, so one output frame reads one sample frame.
        PreparedSource p (c.sampleRate);
        auto s = makeRampSample (40000, c.sampleRate, 1);
        // The loop is 8000 frames long so that even the widest window, 7680, fits inside it.
        setLoop (s, 12000, 20000);
        p.source.setSample (&s);
        p.source.startPlayback (PlaybackMode::SeamPreview);
        EXPECT_EQ (p.source.getNextReadPosition(), 20000 - c.window) << c.sampleRate;

        const auto out = render (p.source, (int) (3 * c.window), 512, 1);
        // The last W frames before the loop end, then the first W after the loop start, again.
        for (int n = 200; n < 3 * c.window; ++n)
        {
            // One round is 2W frames. At 4 kHz W is 512: frame 600 gives k = 600 and reads 12000 +
            // 88 = 12088, and frame 1024 gives k = 0 and reads 19488 again.
            const int64_t k = n % (2 * c.window);
            const float expected = (float) (k < c.window ? 20000 - c.window + k : 12000 + (k - c.window));
            ASSERT_EQ (out.getSample (0, n), expected) << c.sampleRate << ", frame " << n;
        }
    }
}

TEST (Preview, MovingTheLoopDuringTheSeamPreviewContinuesFromTheNewWindow)
{
    PreparedSource p;
    auto s = makeRampSample (20000);
    setLoop (s, 4000, 7000);
    p.source.setSample (&s);
    p.source.startPlayback (PlaybackMode::SeamPreview); // W 3840: window 3160..7000, then 4000..7840
    render (p.source, 300);
    // 3160 + 300: the preview is still in the stretch before the old loop end when the loop moves.
    EXPECT_EQ (p.source.getNextReadPosition(), 3460);

    setLoop (s, 12000, 16000);
    // Without this call the source would keep playing the old loop. Position 3460 lies in neither
    // stretch of the new preview, so reading goes on at the new window's start, 16000 - 3840 =
    // 12160, at full gain and without a new fade-in.
    p.source.refreshSample (s);
    const auto out = render (p.source, 2);
    EXPECT_EQ (out.getSample (0, 0), 16000.0f - 3840.0f);
    EXPECT_EQ (out.getSample (0, 1), 16000.0f - 3840.0f + 1.0f);
}

// A constant sample makes the output follow the gain alone, so the ramp must fall at each frame,
// still sound at frame 167 and be silent from frame 168.
TEST (Preview, StopFadesOutOverThreePointFiveMilliseconds)
{
    PreparedSource p;
    auto s = corvanta::test::makeConstantSample (48000, 0.5f);
    p.source.setSample (&s);
    p.source.startPlayback (PlaybackMode::Full);
    render (p.source, 400);

    p.source.stop();
    // stop() only begins the fade; the source counts as playing until the fade has been rendered.
    EXPECT_TRUE (p.source.isPlaying());
    const auto out = render (p.source, ramp48k + 10);
    for (int n = 1; n < ramp48k; ++n)
        ASSERT_LT (out.getSample (0, n), out.getSample (0, n - 1)) << n;
    EXPECT_GT (out.getSample (0, ramp48k - 1), 0.0f);
    for (int n = ramp48k; n < ramp48k + 10; ++n)
        ASSERT_EQ (out.getSample (0, n), 0.0f) << n;
    EXPECT_FALSE (p.source.isPlaying());
    EXPECT_EQ (p.source.playbackMode(), 0);

    // A start after a finished fade-out must bring the gain back to one, which frame 399 shows
    // well after the new fade-in.
    p.source.startPlayback (PlaybackMode::Full);
    const auto again = render (p.source, 400);
    EXPECT_FLOAT_EQ (again.getSample (0, 399), 0.5f);
}

TEST (Preview, StopRampLastsThreePointFiveMillisecondsWithinItsLimits)
{
    // round(rate x 0.0035) frames, at least 24 and at most 192.
    struct Row { double rate; int frames; };
    // 4000 x 0.0035 = 14 is raised to 24, 8000 gives 28, 44100 gives 154.35 and rounds to 154, and
    // 96000 gives 336, which is cut to 192.
    for (const auto& r : { Row { 4000.0, 24 }, Row { 8000.0, 28 }, Row { 44100.0, 154 }, Row { 48000.0, 168 },
                           Row { 96000.0, 192 }, Row { 192000.0, 192 } })
    {
        PreparedSource p (r.rate);
        // One second of sound is enough that the sample's end cannot cut the ramp short: at 4 kHz
        // the two renders use 800 of 4000 frames.
        auto s = corvanta::test::makeConstantSample ((int64_t) r.rate, 0.5f, r.rate);
        p.source.setSample (&s);
        p.source.startPlayback (PlaybackMode::Full);
        render (p.source, 400);
        p.source.stop();
        const auto out = render (p.source, 400);
        // The constant is not zero, so the first zero in the output marks the end of the ramp and
        // its index is the ramp's length.
        int sounding = 0;
        while (sounding < out.getNumSamples() && out.getSample (0, sounding) != 0.0f)
            ++sounding;
        EXPECT_EQ (sounding, r.frames) << r.rate;
        EXPECT_FALSE (p.source.isPlaying()) << r.rate;
    }
}

TEST (Preview, ResumingAfterAnEditRestartsWhereTheModeBegins)
{
    {
        PreparedSource p;
        auto s = makeRampSample (48000);
        setLoop (s, 10000, 30000);
        p.source.setSample (&s);
        p.source.startPlayback (PlaybackMode::Full);
        render (p.source, 1000);
        p.source.setSuspendedForEdit (true);
        // 400 frames cover the whole fade-out, after which a paused preview reports that it is not
        // playing.
        render (p.source, 400);
        EXPECT_FALSE (p.source.isPlaying());
        p.source.setSuspendedForEdit (false);
        EXPECT_TRUE (p.source.isPlaying());
        EXPECT_EQ (p.source.playbackMode(), PlaybackMode::Full);
        EXPECT_EQ (p.source.getNextReadPosition(), 0);
    }
    {
        PreparedSource p;
        auto s = makeRampSample (48000);
        setLoop (s, 10000, 30000);
        p.source.setSample (&s);
        p.source.startPlayback (PlaybackMode::SeamPreview);
        render (p.source, 1000);
        // No block is rendered between this pause and the resume, so the fade-out has not run yet;
        // the resume must still start over at the loop start, and at the edited one.
        p.source.setSuspendedForEdit (true);
        setLoop (s, 20000, 40000); // the edit the pause was for
        p.source.refreshSample (s);
        p.source.setSuspendedForEdit (false);
        EXPECT_EQ (p.source.playbackMode(), PlaybackMode::SeamPreview);
        EXPECT_EQ (p.source.getNextReadPosition(), 20000);
        // From the loop start through the loop end, then the seam window (W 3840): the loop's
        // first W frames, then the last W frames before its end.
        const auto out = render (p.source, 20000 + 3841);
        EXPECT_EQ (out.getSample (0, 19999), 39999.0f);
        EXPECT_EQ (out.getSample (0, 20000), 20000.0f);
        // The loop start equals the 20000 frames already played, so value and frame number agree
        // here. One frame later the first stretch is used up and reading jumps to 36160.
        EXPECT_EQ (out.getSample (0, 23839), 23839.0f);
        EXPECT_EQ (out.getSample (0, 23840), 40000.0f - 3840.0f);
    }
    {
        // A pause while nothing played resumes nothing.
        PreparedSource p;
        auto s = makeRampSample (1000);
        p.source.setSample (&s);
        p.source.setSuspendedForEdit (true);
        p.source.setSuspendedForEdit (false);
        EXPECT_FALSE (p.source.isPlaying());
    }
}

// At a quarter of the way linear gives 0.25, smooth gives t x t x (3 - 2t) = 0.15625, late gives
// about 0.007 and equal about 0.383. Capitals in the name do not matter, and an unknown name gets
// the equal curve.
TEST (Preview, SeamCrossfadeCurvesByName)
{
    struct Case
    {
        const char* name;
        float atQuarter;
    };
    const std::vector<Case> cases { { "linear", 0.25f },
                                    { "smooth", (3.0f - 0.5f) * 0.0625f },
                                    { "Smooth", (3.0f - 0.5f) * 0.0625f },
                                    { "late", std::pow (0.25f, 3.6f) },
                                    { "equal", std::sin (0.25f * juce::MathConstants<float>::halfPi) },
                                    { "something else", std::sin (0.25f * juce::MathConstants<float>::halfPi) } };
    for (const auto& c : cases)
    {
        Source source;
        auto s = makeRampSample (100);
        s.crossfadeCurve = c.name;
        source.setSample (&s);
        EXPECT_FLOAT_EQ (source.loopFadeInGain (0.25f), c.atQuarter) << c.name;
        // Progress outside 0..1 is held at the ends, so the gain stays between zero and one.
        EXPECT_FLOAT_EQ (source.loopFadeInGain (-1.0f), 0.0f) << c.name;
        EXPECT_FLOAT_EQ (source.loopFadeInGain (2.0f), 1.0f) << c.name;
    }
    // With no sample there is no curve name to read, and the equal curve applies.
    Source withoutSample;
    EXPECT_FLOAT_EQ (withoutSample.loopFadeInGain (0.25f), std::sin (0.25f * juce::MathConstants<float>::halfPi));
}

// Near the loop end the loop's beginning is mixed in, and after the jump the same mixture is
// played again from the loop start. At d = 25 both places hold 0.75 x 9924 + 0.25 x 4025 =
// 8449.25.
TEST (Preview, SeamCrossfadeSoundsTheSameMixtureBeforeAndAfterTheJump)
{
    PreparedSource p;
    auto s = makeRampSample (20000);
    setLoop (s, 4000, 10000);
    // A fade of 101 frames has 100 steps, so the gain d / 100 hits both 0 and 1 exactly.
    s.crossfadeSamples = 101;
    s.crossfadeCurve = "linear";
    p.source.setSample (&s);
    p.source.startPlayback (PlaybackMode::SeamPreview); // window 6160..10000, then 4000..7840
    const auto out = render (p.source, 3840 + 200);
    // Before the jump at d frames into the fade: (1 - d/100) * (9899 + d) + d/100 * (4000 + d).
    for (int d = 0; d <= 100; d += 25)
    {
        const float g = (float) d / 100.0f;
        const float expected = (1.0f - g) * (9899.0f + (float) d) + g * (4000.0f + (float) d);
        // The fade begins at position 10000 - 101 = 9899, and 9899 - 6160 = 3739 is the output
        // frame that reads it. The jump to the loop start falls at frame 3840, the window's width.
        EXPECT_NEAR (out.getSample (0, 3739 + d), expected, 0.01f) << "before, d " << d;
        if (d < 100)
        {
            EXPECT_NEAR (out.getSample (0, 3840 + d), expected, 0.01f) << "after, d " << d;
        }
    }
}

TEST (Preview, ResamplesByTheRatioOfSampleRateToDeviceRate)
{
    PreparedSource p (48000.0);
    auto s = makeRampSample (10000, 24000.0);
    p.source.setSample (&s);
    p.source.startPlayback (PlaybackMode::Full);
    const auto out = render (p.source, 1000);
    // One output frame advances 24000 / 48000 = 0.5 sample frames, so frame 501 falls halfway
    // between positions 250 and 251 and must be interpolated.
    EXPECT_FLOAT_EQ (out.getSample (0, 501), 250.5f);
    EXPECT_EQ (p.source.getNextReadPosition(), 500);
}

TEST (Preview, RenderedLoopBufferPlaysInLoopModesAndTheAudioInTheWholeSample)
{
    auto s = makeRampSample (1000);
    setLoop (s, 100, 900);
    juce::AudioBuffer<float> rendered (2, 1000);
    // The audio's ramp has no negative values, so -1 in the output can only have come from the
    // rendered buffer.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (rendered.getWritePointer (c), -1.0f, 1000);
    s.renderedLoopBuffer = std::move (rendered);

    for (const auto mode : { PlaybackMode::Full, PlaybackMode::FromStart })
    {
        PreparedSource p;
        p.source.setSample (&s);
        p.source.startPlayback (mode);
        const auto out = render (p.source, 300);
        EXPECT_EQ (out.getSample (0, 299), mode == PlaybackMode::Full ? 299.0f : -1.0f) << mode;
    }

    // A one-shot sample plays its audio in every mode.
    s.oneShot = true;
    PreparedSource p;
    p.source.setSample (&s);
    p.source.startPlayback (PlaybackMode::Loop);
    const auto out = render (p.source, 300);
    // The loop starts at 100, so output frame 299 reads position 399 of the audio; the rendered
    // buffer is still set but must be ignored.
    EXPECT_EQ (out.getSample (0, 299), 100.0f + 299.0f);
}

TEST (Preview, OutputGainIsClampedToZeroToFour)
{
    struct Case
    {
        float outputGain, heard;
    };
    for (const auto& c : { Case { 1.0f, 1.0f }, Case { 0.5f, 0.5f }, Case { 5.0f, 4.0f }, Case { -1.0f, 0.0f } })
    {
        PlaybackEngine engine;
        engine.source.prepareToPlay (512, 48000.0);
        auto s = corvanta::test::makeConstantSample (48000, 0.125f);
        engine.setSample (&s);
        engine.playOnce();
        // Frame 1000 is checked because it lies well past the fade-in. A gain of 5 counts as 4,
        // giving 0.125 x 4 = 0.5, and a negative gain gives silence instead of an inverted signal.
        engine.outputGain = c.outputGain;
        const auto out = render (engine.source, 1024);
        EXPECT_FLOAT_EQ (out.getSample (0, 1000), 0.125f * c.heard) << c.outputGain;
        EXPECT_FLOAT_EQ (out.getSample (1, 1000), 0.125f * c.heard) << c.outputGain;
    }
}

TEST (Preview, ABlockLongerThanPreparedRendersLikeTheSameFramesInPreparedBlocks)
{
    auto s = makeRampSample (20000);
    setLoop (s, 1000, 3000);
    // Both sources are prepared for 256 frames, but one is asked for 1024 at once. The fade-in and
    // the read position must run on across the inner pieces exactly as they do across four
    // separate calls.
    PreparedSource a (48000.0, 256), b (48000.0, 256);
    for (auto* p : { &a, &b })
    {
        p->source.setSample (&s);
        p->source.startPlayback (PlaybackMode::SeamPreview);
    }
    const auto oneBlock = render (a.source, 1024, 1024);
    const auto pieces = render (b.source, 1024, 256);
    for (int n = 0; n < 1024; ++n)
        ASSERT_EQ (oneBlock.getSample (0, n), pieces.getSample (0, n)) << n;
}

// A refused start must leave mode 0 and not the requested mode, both with no sample set and with
// one that holds no audio.
TEST (Preview, StartingWithoutASampleOrWithAnEmptyOneStaysSilent)
{
    PreparedSource p;
    p.source.startPlayback (PlaybackMode::Full);
    EXPECT_FALSE (p.source.isPlaying());
    EXPECT_EQ (p.source.playbackMode(), 0);

    SampleModel empty;
    p.source.setSample (&empty);
    p.source.startPlayback (PlaybackMode::Loop);
    EXPECT_FALSE (p.source.isPlaying());
    const auto out = render (p.source, 512);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (p.source.getTotalLength(), 0);
}

// The source remembers which sample it was given, by address, but renders from its own record, so
// an edit is heard only when refreshSample is called with that same sample.
TEST (Preview, TheEngineRendersItsOwnRecordNotTheEditedSample)
{
    PreparedSource p;
    auto s = corvanta::test::makeConstantSample (48000, 0.25f);
    p.source.setSample (&s);
    EXPECT_EQ (p.source.currentSample(), &s);
    p.source.startPlayback (PlaybackMode::Loop);
    render (p.source, 400);

    // An edit the engine has not been told about is not heard (nor read) ...
    s.audio.edit().applyGain (2.0f);
    EXPECT_FLOAT_EQ (render (p.source, 1).getSample (0, 0), 0.25f);
    // ... and refreshSample brings it in without restarting the preview.
    const auto before = p.source.getNextReadPosition();
    p.source.refreshSample (s);
    // A single frame is enough: the new level arrives at full gain, and the position advances by
    // just that frame.
    EXPECT_FLOAT_EQ (render (p.source, 1).getSample (0, 0), 0.5f);
    EXPECT_EQ (p.source.getNextReadPosition(), before + 1);

    // A refresh of another sample changes nothing.
    auto other = corvanta::test::makeConstantSample (48000, 0.75f);
    p.source.refreshSample (other);
    EXPECT_FLOAT_EQ (render (p.source, 1).getSample (0, 0), 0.5f);
}

TEST (Preview, MovingTheLoopWhileItPlaysKeepsOrMovesTheReadPositionByMode)
{
    // A ramp looped over 4000..7000 plays for a while; then the loop moves. "Loop" jumps to the
    // new loop start unless it reads inside the new loop; "From start" jumps only when it reads at
    // or past the new loop end, so a position before the loop plays on into it.
    struct Row
    {
        const char* name;
        PlaybackMode mode;
        // At least 168, so that the next value is read at full gain and equals the position. After
        // 500 frames Loop is at 4500 and From start at 500; after 7500 From start has played
        // 0..6999 and another 500 from 4000, which is 4500 too.
        int playedFirst;
        int64_t newStart, newEnd;
        float next; // the value read next, i.e. the position
    };
    const std::vector<Row> rows {
        { "loop: still inside the new loop", PlaybackMode::Loop, 500, 4200, 8000, 4500.0f },
        { "loop: before the new loop", PlaybackMode::Loop, 500, 5000, 9000, 5000.0f },
        { "loop: past the new loop", PlaybackMode::Loop, 500, 1000, 4400, 1000.0f },
        { "from start: before the new loop plays on", PlaybackMode::FromStart, 500, 1000, 3000, 500.0f },
        { "from start: past the new loop", PlaybackMode::FromStart, 500, 100, 400, 100.0f },
        { "from start: in the old loop, before the new one", PlaybackMode::FromStart, 7500, 4600, 5000, 4500.0f },
    };
    for (const auto& r : rows)
    {
        PreparedSource p;
        auto s = makeRampSample (20000);
        setLoop (s, 4000, 7000);
        p.source.setSample (&s);
        p.source.startPlayback (r.mode);
        render (p.source, r.playedFirst);
        setLoop (s, r.newStart, r.newEnd);
        p.source.refreshSample (s);
        const auto out = render (p.source, 1);
        EXPECT_EQ (out.getSample (0, 0), r.next) << r.name;
    }

    // The last row plays on from 4500 to the new loop end, then loops the new loop.
    PreparedSource p;
    auto s = makeRampSample (20000);
    setLoop (s, 4000, 7000);
    p.source.setSample (&s);
    p.source.startPlayback (PlaybackMode::FromStart);
    render (p.source, 7500);
    setLoop (s, 4600, 5000);
    p.source.refreshSample (s);
    const auto out = render (p.source, 1000);
    // 4500..4999 fills output frames 0..499. The new loop is 400 frames long, so its start is read
    // at frame 500 and again at frame 900.
    EXPECT_EQ (out.getSample (0, 499), 4999.0f);
    EXPECT_EQ (out.getSample (0, 500), 4600.0f);
    EXPECT_EQ (out.getSample (0, 900), 4600.0f);
}

// Full starts over at frame 0, while the other modes resume at the loop start. For From start this
// skips the part before the loop, and for the seam preview it means the loop is heard once from
// its start before the window takes over.
TEST (Preview, ResumingALoopModeStartsAtTheLoopStart)
{
    struct Row
    {
        PlaybackMode mode;
        int64_t resumesAt;
    };
    for (const auto& r : { Row { PlaybackMode::Full, 0 }, Row { PlaybackMode::FromStart, 10000 }, Row { PlaybackMode::Loop, 10000 },
                           Row { PlaybackMode::SeamPreview, 10000 } })
    {
        PreparedSource p;
        auto s = makeRampSample (48000);
        setLoop (s, 10000, 30000);
        p.source.setSample (&s);
        p.source.startPlayback (r.mode);
        render (p.source, 1000);
        p.source.setSuspendedForEdit (true);
        p.source.setSuspendedForEdit (true); // a second pause changes nothing
        render (p.source, 400);
        EXPECT_FALSE (p.source.isPlaying()) << r.mode;
        p.source.setSuspendedForEdit (false);
        EXPECT_TRUE (p.source.isPlaying()) << r.mode;
        EXPECT_EQ (p.source.playbackMode(), r.mode);
        EXPECT_EQ (p.source.getNextReadPosition(), r.resumesAt) << r.mode;
        // It fades in again from silence.
        const auto out = render (p.source, 2);
        // In the loop modes the first frame read has the value 10000, so a zero here shows that
        // the gain starts at zero.
        EXPECT_EQ (out.getSample (0, 0), 0.0f) << r.mode;

        // A resume without a pause does nothing.
        render (p.source, 100);
        // Taken away from the restart point, so a resume that wrongly restarted the preview would
        // show as a changed position.
        const auto at = p.source.getNextReadPosition();
        p.source.setSuspendedForEdit (false);
        EXPECT_EQ (p.source.getNextReadPosition(), at) << r.mode;
    }
}
