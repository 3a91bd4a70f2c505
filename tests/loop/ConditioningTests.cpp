// Sample conditioning: trailing and leading silence, peak normalisation.

#include "loop/SampleConditioning.h"

#include "model/SampleModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace corvanta;

namespace
{
/** n frames of silence on every channel with a constant 0.5 on [from, to). */
SampleModel soundBetween (int n, int from, int to, int channels = 2, double rate = 48000.0)
{
    SampleModel s;
    s.sampleRate = rate;
    s.numberOfChannels = channels;
    s.length = n;
    s.audio.edit().setSize (channels, n);
    s.audio.edit().clear();
    for (int ch = 0; ch < channels; ++ch)
        for (int i = from; i < to; ++i)
            s.audio.edit().setSample (ch, i, 0.5f);
    s.renderedLoopBuffer.edit().setSize (channels, n);
    return s;
}

float channelPeak (const SampleModel& s, int ch)
{
    return s.audio.getMagnitude (ch, 0, s.audio.getNumSamples());
}
} // namespace

TEST (TrimTrailingSilence, KeepsTheSoundAnd128FramesOrTheAutosampledParts)
{
    auto s = soundBetween (10000, 0, 5001); // last non-zero frame 5000
    trimTrailingSilence (s);
    EXPECT_EQ (s.audio.getNumSamples(), 5129);
    EXPECT_EQ (s.length, 5129);
    EXPECT_EQ (s.renderedLoopBuffer.getNumChannels(), 0);

    auto autosampled = soundBetween (10000, 0, 5001);
    autosampled.autosampleSustainSamples = 7000;
    trimTrailingSilence (autosampled);
    EXPECT_EQ (autosampled.length, 7001);

    auto locked = soundBetween (10000, 0, 5001);
    locked.autosampleLockedOutputSamples = 8000;
    trimTrailingSilence (locked);
    EXPECT_EQ (locked.length, 8000);
    EXPECT_EQ (locked.autosampleLockedOutputSamples, 8000);

    // Nothing to cut: the sample is left as it is, rendered loop included.
    auto full = soundBetween (1000, 0, 1000);
    trimTrailingSilence (full);
    EXPECT_EQ (full.length, 1000);
    EXPECT_EQ (full.renderedLoopBuffer.getNumSamples(), 1000);
}

TEST (TrimTrailingSilence, AllZeroBufferKeeps128FramesAndDropsALoopThatWasCut)
{
    // The loop lay wholly in the cut part: it loses its flags.
    auto s = soundBetween (1000, 0, 0);
    s.loopStart = 500;
    s.loopEnd = 900;
    s.hasExistingLoop = true;
    s.preserveExistingLoop = true;
    s.crossfadeSamples = 50;
    s.helixMode = true;
    s.helixManualPending = true;
    s.trimStartPreview = 300;
    s.trimEndPreview = 900;
    trimTrailingSilence (s);
    EXPECT_EQ (s.length, 128);
    EXPECT_EQ (s.loopStart, 127);
    EXPECT_FALSE (s.hasExistingLoop);
    EXPECT_FALSE (s.preserveExistingLoop);
    EXPECT_FALSE (s.helixMode);
    EXPECT_FALSE (s.helixManualPending);
    EXPECT_EQ (s.crossfadeSamples, 0);
    EXPECT_EQ (s.trimStartPreview, 127);
    EXPECT_EQ (s.trimEndPreview, 127);

    // A loop that starts inside the kept audio keeps its start and ends at the new end.
    auto kept = soundBetween (1000, 0, 0);
    kept.loopStart = 100;
    kept.loopEnd = 900;
    kept.hasExistingLoop = true;
    kept.fluxMode = true;
    trimTrailingSilence (kept);
    EXPECT_EQ (kept.loopStart, 100);
    EXPECT_EQ (kept.loopEnd, 128);
    EXPECT_TRUE (kept.hasExistingLoop);
    EXPECT_TRUE (kept.fluxMode);
}

TEST (TrimTrailingSilence, LoopEndingAtTheNewEndKeepsItsLastFrame)
{
    // Loop ends are exclusive: a loop up to the end of the kept audio ends at the new length.
    auto s = soundBetween (10000, 0, 5001);
    s.loopStart = 1000;
    s.loopEnd = 10000;
    s.hasExistingLoop = true;
    trimTrailingSilence (s);
    EXPECT_EQ (s.loopEnd, 5129);
    EXPECT_EQ (s.loopEnd, s.length);
}

TEST (LeadingSilence, MeasuredWithinLimits)
{
    struct Case
    {
        int soundStart, frames;
        double rate;
        int maxFrames, expected;
    };
    const Case cases[] = {
        { 47, 48000, 48000.0, 48000, 0 },         // under the 48-frame minimum: left in place
        { 48, 48000, 48000.0, 48000, 48 },
        { 100000, 200000, 48000.0, 200000, 57600 }, // 2.08 s: at most 1.2 s is removed
        { 121000, 200000, 48000.0, 200000, 0 },     // after 2.5 s: not searched
        { 5000, 48000, 48000.0, 3000, 3000 },       // the caller's limit
        { 5000, 48000, 0.0, 48000, 5000 },          // rate 0 counts as 48 kHz
        { 100, 120, 48000.0, 120, 0 },              // too little left after the cut
    };
    for (const auto& c : cases)
    {
        auto s = soundBetween (c.frames, c.soundStart, c.frames, 1, c.rate);
        EXPECT_EQ (measureLeadingSilence (s.audio, c.rate, c.maxFrames), c.expected) << c.soundStart;
    }

    // Two loud frames in a row are not yet sound.
    auto blip = soundBetween (48000, 20000, 48000, 1);
    blip.audio.edit().setSample (0, 1000, 0.5f);
    blip.audio.edit().setSample (0, 1001, 0.5f);
    EXPECT_EQ (measureLeadingSilence (blip.audio, 48000.0, 48000), 20000);
}

TEST (LeadingSilence, RemovalMovesEveryPositionBack)
{
    auto s = soundBetween (48000, 4800, 48000);
    s.audio.edit().setSample (0, 4800, 0.25f);
    s.loopStart = 10000;
    s.loopEnd = 20000;
    s.hasExistingLoop = true;
    s.autosampleSustainSamples = 30000;
    s.autosampleLockedOutputSamples = 3000;
    s.trimStartPreview = 100;
    s.trimEndPreview = 47000;
    s.helixLastActionLoopStart = 3000;
    s.helixLastActionLoopEnd = 20000;
    removeLeadingSilence (s);

    EXPECT_EQ (s.length, 43200);
    EXPECT_EQ (s.audio.getNumSamples(), 43200);
    EXPECT_EQ (s.audio.getSample (0, 0), 0.25f);
    EXPECT_EQ (s.loopStart, 5200);
    EXPECT_EQ (s.loopEnd, 15200);
    EXPECT_EQ (s.autosampleSustainSamples, 25200);
    EXPECT_EQ (s.autosampleLockedOutputSamples, 0);
    EXPECT_EQ (s.trimStartPreview, 0);
    EXPECT_EQ (s.trimEndPreview, 43199) << "clamped to the new last frame";
    EXPECT_EQ (s.helixLastActionLoopStart, -1);
    EXPECT_EQ (s.helixLastActionLoopEnd, 15200);
    EXPECT_EQ (s.renderedLoopBuffer.getNumSamples(), 0);
}

TEST (LeadingSilence, LoopEndingAtTheFileEndKeepsThatEnd)
{
    auto s = soundBetween (48000, 4800, 48000);
    s.loopStart = 30000;
    s.loopEnd = 48000; // exclusive: the loop includes the last frame
    s.hasExistingLoop = true;
    removeLeadingSilence (s);
    EXPECT_EQ (s.length, 43200);
    EXPECT_EQ (s.loopStart, 25200);
    EXPECT_EQ (s.loopEnd, 43200);
    EXPECT_TRUE (s.hasExistingLoop);
}

TEST (LeadingSilence, LoopInsideTheCutIsRemoved)
{
    auto s = soundBetween (48000, 4800, 48000);
    s.loopStart = 100;
    s.loopEnd = 2000;
    s.hasExistingLoop = true;
    s.preserveExistingLoop = true;
    s.crossfadeSamples = 10;
    removeLeadingSilence (s);
    EXPECT_FALSE (s.hasExistingLoop);
    EXPECT_FALSE (s.preserveExistingLoop);
    EXPECT_EQ (s.loopStart, 0);
    EXPECT_EQ (s.loopEnd, 0);
    EXPECT_EQ (s.crossfadeSamples, 0);
}

TEST (NormalizePeak, OneGainForAllChannelsKeepsTheBalance)
{
    auto s = soundBetween (1000, 0, 1000, 2);
    s.audio.edit().applyGain (1, 0, 1000, 0.01f); // right channel 40 dB below the left
    normalizeChannelsToPeakDb (s, -3.0f);
    EXPECT_NEAR (channelPeak (s, 0), 0.7079f, 1.0e-4f);
    EXPECT_NEAR (channelPeak (s, 1), 0.007079f, 1.0e-6f) << "the quiet channel keeps its distance";
    EXPECT_EQ (s.renderedLoopBuffer.getNumChannels(), 0);

    auto oneSilent = soundBetween (1000, 0, 1000, 2);
    oneSilent.audio.edit().clear (1, 0, 1000);
    normalizeChannelsToPeakDb (oneSilent, -3.0f);
    EXPECT_NEAR (channelPeak (oneSilent, 0), 0.7079f, 1.0e-4f);
    EXPECT_EQ (channelPeak (oneSilent, 1), 0.0f);

    auto muted = soundBetween (1000, 0, 1000, 2);
    normalizeChannelsToPeakDb (muted, -100.0f);
    EXPECT_EQ (channelPeak (muted, 0), 0.0f);
    EXPECT_EQ (channelPeak (muted, 1), 0.0f);
}
