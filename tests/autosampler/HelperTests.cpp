// The stateless helpers of the render paths, the job's naming and summary helpers, the gain
// helpers and the round-robin plans.

#include "AutosampleTestSupport.h"

#include "autosampler/engine/AutosampleJob.h"
#include "autosampler/engine/JobHelpers.h"
#include "autosampler/engine/NoteRenderHelpers.h"
#include "autosampler/engine/RoundRobin.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A flat level in every channel, so that any gain a helper applies can be read directly from a
// single sample.
juce::AudioBuffer<float> constantBuffer (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
    return b;
}
} // namespace

TEST (AutosampleNoteNames, LowerCaseNamesWithBothMiddleCConventions)
{
    struct Case { int note; bool c3; const char* name; };
    // The octave is note / 12 - 2 when 60 is c3 and one higher otherwise: 127 / 12 = 10 gives g8
    // or g9, and 35 / 12 = 2 gives b0.
    const Case cases[] = { { 60, true, "c3" }, { 60, false, "c4" }, { 61, true, "c#3" }, { 0, true, "c-2" },
                           { 127, true, "g8" }, { 127, false, "g9" }, { 69, true, "a3" }, { 35, true, "b0" } };
    for (const auto& c : cases)
        EXPECT_EQ (midiNoteName (c.note, c.c3), c.name) << c.note;
}

TEST (AutosampleMidiBuilders, ClampChannelNoteAndVelocity)
{
    // The arguments are note, velocity and channel. Channel 0 becomes 1, whose status byte is
    // 0x90; below, channel 17 becomes 16 and gives 0x9F, while note 200 and velocity 300 both stop
    // at 127.
    const auto on = makeNoteOnMessage (60, 0, 0);
    EXPECT_EQ (on.getRawData()[0], 0x90);
    EXPECT_EQ (on.getRawData()[2], 1) << "velocity 0 would be a note end";
    EXPECT_EQ (makeNoteOnMessage (200, 300, 17).getRawData()[0], 0x9F);
    EXPECT_EQ (makeNoteOnMessage (200, 300, 17).getRawData()[1], 127);
    EXPECT_EQ (makeNoteOnMessage (200, 300, 17).getRawData()[2], 127);
    EXPECT_EQ (makeNoteOffMessage (-5, 3).getRawData()[0], 0x82);
    EXPECT_EQ (makeNoteOffMessage (-5, 3).getRawData()[1], 0);
    // Here a velocity of 0 is wanted, so this builder must not raise it to 1 as makeNoteOnMessage
    // does. Channel 2 gives the status byte 0x91.
    const auto zero = makeNoteOffAsNoteOnZero (64, 2);
    EXPECT_EQ (zero.getRawData()[0], 0x91);
    EXPECT_EQ (zero.getRawData()[2], 0);
    EXPECT_EQ (zero.getRawDataSize(), 3);
}

TEST (AutosamplePluginRate, ClampsToTheRatesPluginsArePreparedWith)
{
    // The permitted range is 48000 to 384000, so even the common 44100 is raised.
    EXPECT_EQ (clampPluginSampleRate (22050.0), 48000.0);
    EXPECT_EQ (clampPluginSampleRate (44100.0), 48000.0);
    EXPECT_EQ (clampPluginSampleRate (96000.0), 96000.0);
    EXPECT_EQ (clampPluginSampleRate (768000.0), 384000.0);
    // NaN compares false with everything and would slip through a plain pair of comparisons, so it
    // needs its own path to the lower limit.
    EXPECT_EQ (clampPluginSampleRate (std::nan ("")), 48000.0);
    EXPECT_EQ (preparedBlockSizeForDevice (nullptr), 512);
}

namespace
{
// A device of which just the current buffer size and the list of available sizes matter; the other
// overrides exist because the base class demands them.
struct SizedDevice final : juce::AudioIODevice
{
    SizedDevice (int currentIn, juce::Array<int> sizesIn) : AudioIODevice ("d", "t"), current (currentIn), sizes (sizesIn) {}
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {}; }
    juce::Array<int> getAvailableBufferSizes() override { return sizes; }
    int getDefaultBufferSize() override { return 0; }
    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return current; }
    double getCurrentSampleRate() override { return 48000.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return {}; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    int current;
    juce::Array<int> sizes;
};
} // namespace

TEST (AutosamplePluginRate, BlockSizeFallsBackToTheLargestAvailableSize)
{
    // A current size of 8 is too small to be believed, so the largest listed size, 256, is used.
    // The next device reports a usable 480 and keeps it although its list offers 64.
    SizedDevice small (8, { 64, 128, 256 });
    EXPECT_EQ (preparedBlockSizeForDevice (&small), 256);
    SizedDevice normal (480, { 64 });
    EXPECT_EQ (preparedBlockSizeForDevice (&normal), 480);
    // Neither the current size nor a listed one is positive, and the result must still be a usable
    // block size: 16.
    SizedDevice none (0, { 0, -4 });
    EXPECT_EQ (preparedBlockSizeForDevice (&none), 16);
}

TEST (AutosampleReleaseJump, RampStartsAtTheSustainToReleaseLevelRatio)
{
    const int sustainEnd = 4800, length = 9600;
    auto b = constantBuffer (2, length, 0.25f);
    // The sustain stays at 0.25 and the release becomes 0.5, so the ramp has to start at 0.25 /
    // 0.5 = 0.5 and rise to 1.
    b.applyGain (sustainEnd, length - sustainEnd, 2.0f);
    smoothReleaseLevelJump (b, length, sustainEnd, 48000.0);
    EXPECT_NEAR (b.getSample (0, sustainEnd), 0.25f, 1.0e-6f) << "gain 0.5 on a level of 0.5";
    EXPECT_NEAR (b.getSample (1, length - 1), 0.5f, 1.0e-6f) << "the ramp reaches 1 at its end";
    EXPECT_EQ (b.getSample (0, sustainEnd - 1), 0.25f) << "nothing before the note end changes";

    // A quieter release, or a sustain end too close to either side, is left alone.
    auto quiet = constantBuffer (1, length, 0.25f);
    smoothReleaseLevelJump (quiet, length, sustainEnd, 48000.0);
    EXPECT_EQ (quiet.getSample (0, sustainEnd), 0.25f);
    auto early = constantBuffer (1, length, 0.25f);
    // The level jumps fourfold, yet at sample 100 too little sustain lies before the jump, so the
    // release keeps its 1.0.
    early.applyGain (100, length - 100, 4.0f);
    smoothReleaseLevelJump (early, length, 100, 48000.0);
    EXPECT_EQ (early.getSample (0, 100), 1.0f);
}

TEST (AutosampleOnset, FirstSampleAboveThreePercentOfThePeak)
{
    juce::AudioBuffer<float> b (2, 1000);
    b.clear();
    b.setSample (1, 300, 0.01f);  // below 0.03 x 1.0
    b.setSample (1, 400, 0.05f);
    // The peak is taken over both channels: this 1.0 in channel 0 sets the threshold to 0.03,
    // which channel 1 is first to pass, at 400.
    b.setSample (0, 900, 1.0f);
    EXPECT_EQ (findOnsetSample (b), 400);
    juce::AudioBuffer<float> silent (2, 100);
    silent.clear();
    // A silent buffer has no onset, and 0 means that nothing is trimmed from its start.
    EXPECT_EQ (findOnsetSample (silent), 0);
    b.clear();
    // The peak is now 9.0e-4, and 3 % of it, 2.7e-5, would accept sample 10. The fixed floor is
    // higher and decides, so the onset is 20.
    b.setSample (0, 10, 5.0e-4f); // the 8e-4 floor
    b.setSample (0, 20, 9.0e-4f);
    EXPECT_EQ (findOnsetSample (b), 20);
}

TEST (AutosampleQuirkLists, FormatAndNameRules)
{
    EXPECT_TRUE (isOfflineMidiPolicyFormat ("VST3"));
    EXPECT_TRUE (isOfflineMidiPolicyFormat ("clap"));
    EXPECT_TRUE (isOfflineMidiPolicyFormat ("AudioUnit"));
    EXPECT_FALSE (isOfflineMidiPolicyFormat ("LV2"));
    // The format is tested first: vendor and name both match here, but "VST" is not on this list.
    EXPECT_FALSE (isUheOfflineQuirkPlugin ("VST", "u-he", "", "Diva"));
    // Name, path or vendor is enough by itself, as this line and the two after it show, and the
    // vendor also matches without its hyphen.
    EXPECT_TRUE (isUheOfflineQuirkPlugin ("VST3", "", "", "Diva"));
    EXPECT_TRUE (isUheOfflineQuirkPlugin ("CLAP", "", "/x/u-he/Thing.clap", "Thing"));
    EXPECT_TRUE (isUheOfflineQuirkPlugin ("VST3", "UHE", "", "Other"));
    // The formats differ from the list above: "VST" is accepted here and "AudioUnit" is not.
    EXPECT_TRUE (isDexedOfflineQuirkPlugin ("VST", "", "Dexed"));
    EXPECT_TRUE (isDexedOfflineQuirkPlugin ("CLAP", "/p/dexed.clap", "FM"));
    EXPECT_FALSE (isDexedOfflineQuirkPlugin ("AudioUnit", "", "Dexed"));
}

TEST (AutosampleLayerVelocities, ScaledByLevelAgainstTheLouderLayer)
{
    juce::MidiBuffer in, out;
    // Three kinds of event at different positions, to show that scaling touches note-ons alone and
    // moves nothing.
    in.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    in.addEvent (juce::MidiMessage::noteOff (1, 60), 10);
    in.addEvent (juce::MidiMessage::controllerEvent (1, 7, 3), 20);

    scaleLayerMidiVelocities (out, in, 1.0f, 1.0f);
    EXPECT_EQ ((*out.begin()).getMessage().getVelocity(), 100);
    // The new velocity is 100 x 0.5 / 1.0 = 50. The same out buffer is reused, and its count of 3
    // shows that earlier contents are replaced and not added to.
    scaleLayerMidiVelocities (out, in, 0.5f, 1.0f);
    EXPECT_EQ ((*out.begin()).getMessage().getVelocity(), 50);
    EXPECT_EQ (out.getNumEvents(), 3);

    scaleLayerMidiVelocities (out, in, 0.0f, 1.0f);
    ASSERT_EQ (out.getNumEvents(), 2) << "no note-on for a muted layer, every other event kept";
    EXPECT_TRUE ((*out.begin()).getMessage().isNoteOff());
    EXPECT_EQ ((*out.begin()).samplePosition, 10);

    // A note-on must not be written with velocity 0, since the receiver would take it for a
    // note-off. It is dropped, as for a muted layer.
    scaleLayerMidiVelocities (out, in, 0.004f, 1.0f); // 100 x 0.004 = 0.4 rounds to nothing
    EXPECT_EQ (out.getNumEvents(), 2);
}

TEST (AutosampleOfflinePlayHead, CountsFromTheNoteStartAt120Bpm)
{
    AutosamplerOfflinePlayHead head;
    head.setSampleRate (48000.0);
    EXPECT_EQ (*head.getPosition()->getTimeInSeconds(), 0.0);
    head.advance (24000);
    // A negative advance is ignored, so the position never runs backwards and stays at 24000.
    head.advance (-5);
    const auto pos = *head.getPosition();
    EXPECT_EQ (*pos.getTimeInSamples(), 24000);
    // 24000 samples at 48 kHz are 0.5 s, and at 120 BPM a quarter note lasts just as long, hence a
    // position of 1.0 quarter.
    EXPECT_DOUBLE_EQ (*pos.getTimeInSeconds(), 0.5);
    EXPECT_DOUBLE_EQ (*pos.getPpqPosition(), 1.0);
    EXPECT_DOUBLE_EQ (*pos.getBpm(), 120.0);
    EXPECT_TRUE (pos.getIsPlaying());
    // A rate that is not positive is replaced by 44100, because the time in seconds is found by
    // dividing by it.
    head.setSampleRate (-1.0);
    EXPECT_EQ (head.sampleRate, 44100.0);
    head.resetPosition();
    EXPECT_EQ (*head.getPosition()->getTimeInSamples(), 0);
}

TEST (AutosampleNames, VelocityBeforeNoteAndPaddedCounters)
{
    struct Case { const char* base; const char* sep; bool midi; int note; bool layers; int vel; bool c3; int rr; const char* name; };
    // The parts are base, velocity, note and round robin. The velocity appears with layers on and
    // has three digits; the round robin appears above 0 and has two. The base is trimmed, and a
    // blank one becomes "autosample". The last case has an empty separator, so the parts simply
    // run together.
    const Case cases[] = {
        { "Pad", "_", true, 60, true, 100, true, 1, "Pad_v100_60_rr01" },
        { "Pad", "_", false, 60, false, 100, true, 0, "Pad_c3" },
        { "   ", " ", false, 36, false, 110, true, 0, "autosample c1" },
        { " Keys ", "-", false, 61, true, 5, false, 12, "Keys-v005-c#4-rr12" },
        { "x", "", false, 60, true, 127, true, 0, "xv127c3" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (buildAutosampleFileName (c.base, c.sep, c.midi, c.note, c.layers, c.vel, c.c3, c.rr), c.name);
}

TEST (AutosampleVelocityList, TokensClampedDeduplicatedInFirstOrder)
{
    // The slider value is used when layers are off or the text is empty, and is cut to a whole
    // number: 90.7 gives 90.
    struct Case { bool on; const char* text; double slider; std::vector<int> expected; };
    // A token is read up to its first character that is no digit, so "12abc" is 12, while "abc"
    // and a quoted 110 read as 0 and are raised to 1. Clamping comes before the removal of
    // duplicates, and the order of first appearance is kept.
    const Case cases[] = {
        { true, "127, 100;64 100", 110.0, { 127, 100, 64 } },
        { true, "0, 200", 110.0, { 1, 127 } },
        { true, "abc", 110.0, { 1 } },
        { true, "", 90.7, { 90 } },
        { false, "30 60", 110.0, { 110 } },
        { true, "30\t60\r\n90,\"110\"", 1.0, { 30, 60, 90, 1 } },
        // A number too long for an int is still far above 127, and far below 1 with a minus.
        { true, "999999999999, 64; 4294967297 -99999999999", 110.0, { 127, 64, 1 } },
        { true, "+85 12abc", 110.0, { 85, 12 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseVelocityLayerValues (c.on, c.text, c.slider), c.expected) << c.text;
    // The single-value form clamps as well: an empty list falls back to the slider, whose 0
    // becomes 1, and a stored 300 becomes 127.
    EXPECT_EQ (firstVelocityLayerValue ({}, 0.0), 1);
    EXPECT_EQ (firstVelocityLayerValue ({ 300 }, 0.0), 127);
}

TEST (AutosampleNoteList, StepsFromStartAndAlwaysEndsAtTheTop)
{
    EXPECT_EQ (autosampleNoteList (36, 96, 6).size(), 11u);
    // Eight steps of 7 lead from 36 to 92. The next would be 99, so 96 is added to cover the top
    // of the range.
    const std::vector<int> sevens { 36, 43, 50, 57, 64, 71, 78, 85, 92, 96 };
    EXPECT_EQ (autosampleNoteList (36, 96, 7), sevens);
    // The top equals the start here and must not be added a second time.
    EXPECT_EQ (autosampleNoteList (60, 60, 6), std::vector<int> { 60 });
    EXPECT_EQ (autosampleNoteList (60, 62, 0), (std::vector<int> { 60, 61, 62 })) << "a step below 1 counts as 1";
}

TEST (AutosampleSummary, TextOfTheJobInOneLine)
{
    // The defaults supply the rest: the range 36 to 96 in steps of 6 gives the 11 notes, as in the
    // note list test above.
    AutosampleSummaryInputs in;
    in.sustainSeconds = 2.0;
    in.fadeSeconds = 0.5;
    const auto s = buildAutosampleSummary (in);
    EXPECT_EQ (s.statusText, "11 notes x 1 vel  =  11 samples  |  2.0s sustain  |  Algo Helix  |  Loop  |  Short Tail 0.50s");
    EXPECT_EQ (s.rangeText, "c1 - c6  (MIDI 36 - 96)");

    in.velocities = { 127, 64 };
    in.roundRobinVariations = 6;
    // 11 notes x 2 velocities x 6 round robins = 132. The "rr" part is missing from the first
    // text, where there is a single variation.
    EXPECT_EQ (buildAutosampleSummary (in).total, 132);
    EXPECT_TRUE (buildAutosampleSummary (in).statusText.startsWith ("11 notes x 2 vel x 6 rr  =  132 samples"));

    in = {};
    in.rangeLow = 60.0;
    in.rangeHigh = 64.0;
    in.stepId = 3;
    in.shortTail = false;
    in.loopMode = false;
    // A blank algorithm name shows as "X-ray" instead of leaving a gap. The sustain reads 4.0s
    // again because the inputs were reset to their defaults.
    in.algorithmText = "  ";
    in.expertWorkflow = true;
    in.zoneSmoothing = true;
    in.legacyMidi = true;
    in.extendedGap = true;
    EXPECT_EQ (buildAutosampleSummary (in).statusText,
               "3 notes x 1 vel  =  3 samples  |  4.0s sustain  |  Algo X-ray  |  One Shot  |  True Zero  |  Zone smoothing"
               "  |  Offline MIDI (legacy 0.95)  |  Slow player spacing");
}

TEST (AutosampleUiLength, ScalesUpHalvesToEvenAndNeverShrinks)
{
    const float big = 1.25f, one = 1.0f, small = 0.5f;
    // 14 x 1.25 = 17.5 and 30 x 1.25 = 37.5 go up to 18 and 38, while 62.5 and 92.5 go down to 62
    // and 92: a half goes to the even neighbour, so adding 0.5 and truncating would fail here.
    EXPECT_EQ (scaleUiLength (big, 14), 18);
    EXPECT_EQ (scaleUiLength (big, 30), 38);
    EXPECT_EQ (scaleUiLength (big, 50), 62);
    EXPECT_EQ (scaleUiLength (big, 74), 92);
    EXPECT_EQ (scaleUiLength (one, 37), 37);
    // A scale below 1 counts as 1, so 40 does not become 20.
    EXPECT_EQ (scaleUiLength (small, 40), 40);
}

TEST (AutosampleGainHelpers, NormaliseHeadroomAndCeiling)
{
    auto quiet = constantBuffer (2, 100, 0.001f);
    // -3 dB is 0.7079, which would need a gain of about 708. The limit keeps near-silent noise
    // from being blown up without bound.
    normalizeBufferPeak (quiet, 100, -3.0f);
    EXPECT_FLOAT_EQ (quiet.getSample (0, 0), 0.512f) << "the gain stops at 512";

    auto loud = constantBuffer (2, 100, 0.5f);
    // The gain is 0.7079 / 0.5, about 1.416, and applies to the first 50 of 100 samples.
    normalizeBufferPeak (loud, 50, -3.0f);
    EXPECT_NEAR (loud.getSample (1, 0), 0.7079458f, 1.0e-6f);
    EXPECT_EQ (loud.getSample (1, 50), 0.5f) << "only the first n samples";

    auto summed = constantBuffer (1, 10, 1.0f);
    // Two layers at level 1 can sum to 2, so the mix is halved. At 0.5 and 0.5 the sum is 1 and
    // the second call changes nothing.
    applyTwoLayerHeadroom (summed, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ (summed.getSample (0, 0), 0.5f);
    applyTwoLayerHeadroom (summed, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ (summed.getSample (0, 0), 0.5f);

    auto under = constantBuffer (2, 10, 0.89f);
    // The limiter turns down and never up: 0.89 lies just under the ceiling and stays exactly as
    // it is, while 2.0 is scaled to about 0.8913, which is -1 dB.
    limitBufferPeak (under, autosampleSafetyCeiling);
    EXPECT_EQ (under.getSample (0, 0), 0.89f);
    auto over = constantBuffer (2, 10, 2.0f);
    limitBufferPeak (over, autosampleSafetyCeiling);
    EXPECT_NEAR (over.getSample (1, 9), 2.0f * 0.4456255f, 1.0e-6f);
}

TEST (AutosampleHardwareTail, QuietLimitsFollowTheNoiseFloorAndTheStrictness)
{
    struct Case { float rms, peak, strictness, rmsLimit, peakLimit; };
    // The factors run in a straight line between strict and loose. At 0.5 the RMS factor is 5,
    // halfway between 2 and 8, and the peak factor is 4, halfway between 2 and 6, which gives
    // 5.0e-4 and 8.0e-4.
    const Case cases[] = {
        { 1.0e-4f, 2.0e-4f, 1.0f, 2.0e-4f, 4.0e-4f },   // strict: twice the measured noise
        { 1.0e-4f, 2.0e-4f, 0.0f, 8.0e-4f, 1.2e-3f },   // loose: 8 and 6 times
        { 1.0e-4f, 2.0e-4f, 0.5f, 5.0e-4f, 8.0e-4f },
        { 1.0e-4f, 2.0e-4f, 7.0f, 2.0e-4f, 4.0e-4f },   // strictness clamped to 0..1
        { 1.0e-4f, 2.0e-4f, -3.0f, 8.0e-4f, 1.2e-3f },
        { 1.0e-5f, 1.0e-6f, 1.0f, 2.0e-5f, 5.0e-5f },   // the peak limit never drops below 5e-5
        { 1.0e-12f, 1.0e-3f, 1.0f, 1.0e-9f, 2.0e-3f },  // nor the RMS limit below 1e-9
        { 0.0f, 0.0f, 1.0f, 1.0e-9f, 5.0e-5f },
    };
    for (const auto& c : cases)
    {
        const auto limits = hardwareTailQuietLimits (c.rms, c.peak, c.strictness);
        EXPECT_FLOAT_EQ (limits.rms, c.rmsLimit) << c.strictness;
        EXPECT_FLOAT_EQ (limits.peak, c.peakLimit) << c.strictness;
    }
}

TEST (AutosampleShortTail, FadeLawEndsAtZeroAndCutsTheRest)
{
    auto b = constantBuffer (2, 1000, 1.0f);
    // The fade covers samples 600 to 700, and the returned length is 600 + 101 = 701, one past the
    // last faded sample.
    EXPECT_EQ (applyFixedShortTail (b, 1000, 600, 101, true), 701);
    EXPECT_EQ (b.getSample (0, 599), 1.0f);
    EXPECT_EQ (b.getSample (0, 600), 1.0f);
    // Sample 650 is halfway through the fade, so the linear gain of 0.5 is raised to the power
    // 2.4, about 0.19.
    EXPECT_NEAR (b.getSample (1, 650), std::pow (0.5f, 2.4f), 1.0e-6f);
    EXPECT_EQ (b.getSample (0, 700), 0.0f);
    EXPECT_EQ (applyFixedShortTail (b, 1000, 600, 101, false), 1000) << "True zero keeps the tail";
    // The fade would run past the 601 samples in use, so the returned length stops there instead
    // of reaching 701.
    EXPECT_EQ (applyFixedShortTail (b, 601, 600, 101, true), 601);

    auto end = constantBuffer (1, 100, 1.0f);
    // Eleven samples ending before 80 are 69 to 79: the gain is still 1 at 69 and reaches 0 at 79.
    // Sample 80 lies outside the stated length and keeps its value.
    fadeOutBeforeEnd (end, 80, 11);
    EXPECT_EQ (end.getSample (0, 68), 1.0f);
    EXPECT_EQ (end.getSample (0, 69), 1.0f);
    EXPECT_EQ (end.getSample (0, 79), 0.0f);
    EXPECT_EQ (end.getSample (0, 80), 1.0f);
}

namespace
{
// From and To are given as MIDI values from 0 to 127; the plan divides them by 127 to get
// parameter values.
RoundRobinSlot pluginSlot (int index, int from, int to, int steps, int layer = 1)
{
    RoundRobinSlot s;
    s.parameterIndex = index;
    s.midiFrom = from;
    s.midiTo = to;
    s.steps = steps;
    s.targetLayer = layer;
    return s;
}

// The least context in which plugin round robin takes effect. Tests switch off one condition at a
// time from here.
RoundRobinPluginContext onContext()
{
    RoundRobinPluginContext c;
    c.roundRobinOn = true;
    c.layer1Loaded = true;
    return c;
}
} // namespace

TEST (AutosampleRoundRobin, TwoSlotPlanSlotOneChangesFastest)
{
    // 3 x 2 steps give 6 variations. The second slot runs downwards, from 127 to 0, so its value
    // is 1 for the first three variations and 0 for the last three.
    const std::array<RoundRobinSlot, 2> slots { pluginSlot (0, 0, 127, 3), pluginSlot (1, 127, 0, 2) };
    const auto plan = buildRoundRobinParamPlan (slots, onContext());
    ASSERT_EQ (plan.size(), 6u);
    const float expected[6][2] = { { 0, 1 }, { 0.5f, 1 }, { 1, 1 }, { 0, 0 }, { 0.5f, 0 }, { 1, 0 } };
    for (size_t i = 0; i < 6; ++i)
    {
        ASSERT_EQ (plan[i].size(), 2u);
        EXPECT_FLOAT_EQ (plan[i][0].value, expected[i][0]) << i;
        EXPECT_FLOAT_EQ (plan[i][1].value, expected[i][1]) << i;
        EXPECT_EQ (plan[i][1].parameterIndex, 1);
    }
}

TEST (AutosampleRoundRobin, InactiveSlotsAndContextsGiveOneEmptyVariation)
{
    auto ctx = onContext();
    // One step offers nothing to vary, and an index of -1 means that no parameter is assigned. The
    // plan still holds one empty variation, so a job that loops over it renders each note once.
    const std::array<RoundRobinSlot, 2> idle { pluginSlot (0, 0, 127, 1), pluginSlot (-1, 0, 127, 4) };
    auto plan = buildRoundRobinParamPlan (idle, ctx);
    ASSERT_EQ (plan.size(), 1u);
    EXPECT_TRUE (plan[0].empty());

    const std::array<RoundRobinSlot, 2> active { pluginSlot (0, 0, 127, 3, 2), RoundRobinSlot {} };
    EXPECT_EQ (buildRoundRobinParamPlan (active, ctx)[1][0].targetLayer, 1) << "layer 2 without an active dual layer";
    ctx.dualLayerActive = true;
    EXPECT_EQ (buildRoundRobinParamPlan (active, ctx)[1][0].targetLayer, 2);
    // The unary plus turns each lambda into a plain function pointer. Without it the four would
    // have four different types and could not share one braced list.
    for (auto change : { +[] (RoundRobinPluginContext& c) { c.isolatedHostInUse = true; },
                         +[] (RoundRobinPluginContext& c) { c.hardwareSource = true; },
                         +[] (RoundRobinPluginContext& c) { c.roundRobinOn = false; },
                         +[] (RoundRobinPluginContext& c) { c.layer1Loaded = false; } })
    {
        // Starts from a working context each time, so the one changed condition alone must be
        // enough to empty the plan.
        auto c = onContext();
        change (c);
        plan = buildRoundRobinParamPlan (active, c);
        ASSERT_EQ (plan.size(), 1u);
        EXPECT_TRUE (plan[0].empty());
    }

    RoundRobinSlot clap;
    clap.clapMapped = true;
    clap.clapParamId = 1;
    clap.clapPlainMin = 0.0;
    clap.clapPlainMax = 2.0;
    clap.steps = 2;
    clap.targetLayer = 2;
    // ctx still has the dual layer switched on, so it is the CLAP mapping, not a missing layer,
    // that moves the target from 2 to 1.
    const auto clapPlan = buildRoundRobinParamPlan ({ clap, RoundRobinSlot {} }, ctx);
    ASSERT_EQ (clapPlan.size(), 2u);
    EXPECT_TRUE (clapPlan[1][0].isClap);
    EXPECT_EQ (clapPlan[1][0].parameterIndex, -1);
    EXPECT_EQ (clapPlan[1][0].targetLayer, 1) << "a CLAP touch always belongs to layer 1";
}

TEST (AutosampleRoundRobin, HardwareControllerValuesRoundAwayFromZero)
{
    RoundRobinSlot cc;
    cc.hardwareMidiCc = 74;
    cc.steps = 4;
    auto plan = buildRoundRobinCcPlan ({ cc, RoundRobinSlot {} }, true, true, true);
    ASSERT_EQ (plan.size(), 4u);
    // Four steps lie 127 / 3 apart: 42.33 rounds to 42 and 84.67 to 85. With three steps the
    // middle is 63.5 and becomes 64.
    const int values[] = { 0, 42, 85, 127 };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (plan[i][0], std::make_pair (74, values[i]));
    cc.steps = 3;
    EXPECT_EQ (buildRoundRobinCcPlan ({ cc, RoundRobinSlot {} }, true, true, true)[1][0].second, 64);
    EXPECT_EQ (buildRoundRobinCcPlan ({ cc, RoundRobinSlot {} }, true, true, false).size(), 1u) << "no MIDI output";
    EXPECT_EQ (buildRoundRobinCcPlan ({ cc, RoundRobinSlot {} }, true, false, true).size(), 1u) << "plugin source";
}

TEST (AutosampleRoundRobin, SummaryCountsThePlanOfTheSource)
{
    // Plans of empty variations will do, because the count depends on their size alone.
    const RoundRobinParamPlan six (6);
    const RoundRobinCcPlan four (4);
    EXPECT_EQ (summaryRoundRobinCount (six, four, false, false), 6);
    EXPECT_EQ (summaryRoundRobinCount (six, four, false, true), 1) << "no variations through the isolated host";
    EXPECT_EQ (summaryRoundRobinCount (RoundRobinParamPlan (1), four, true, false), 4) << "what a hardware job renders";
    // Empty plans still count as 1, since the summary multiplies by this number and 0 would report
    // no samples at all.
    EXPECT_EQ (summaryRoundRobinCount ({}, {}, true, false), 1);
}

TEST (AutosampleRoundRobin, PreviewStepsAllSlotsTogether)
{
    const std::array<RoundRobinSlot, 2> slots { pluginSlot (0, 0, 127, 3), pluginSlot (1, 0, 127, 2) };
    // The caller owns the position: each call reads it and moves it on, so the same variable has
    // to be passed every time.
    int index = 0;
    // The index wraps at the larger step count, 3, and each slot takes it modulo its own steps.
    // Index 2 gives the second slot 2 % 2 = 0, and the fourth call starts over at 0 for both.
    const float expected[4][2] = { { 0, 0 }, { 0.5f, 1 }, { 1, 0 }, { 0, 0 } };
    for (const auto& pair : expected)
    {
        const auto touches = nextPreviewRoundRobinTouches (slots, onContext(), index);
        ASSERT_EQ (touches.size(), 2u);
        EXPECT_FLOAT_EQ (touches[0].value, pair[0]);
        EXPECT_FLOAT_EQ (touches[1].value, pair[1]);
    }
    auto off = onContext();
    off.roundRobinOn = false;
    // Switching round robin off also resets the position, so a later preview begins with the first
    // step again.
    EXPECT_TRUE (nextPreviewRoundRobinTouches (slots, off, index).empty());
    EXPECT_EQ (index, 0);
}

TEST (AutosampleRoundRobinLearn, StartResetsTheOldParameterAndSnapshotsTheTarget)
{
    using namespace corvanta::test;
    TestLayers layers;
    std::array<RoundRobinSlot, 2> slots {};
    RoundRobinLearnState learn;

    // With no plugin loaded the call reports why and leaves the learn state idle, with slot at -1.
    auto start = startRoundRobinLearn (0, slots, layers, learn);
    EXPECT_FALSE (start.started);
    EXPECT_EQ (start.status, "Load a plugin first to use Round Robin parameter learn.");
    EXPECT_EQ (learn.slot, -1);

    layers.layer1 = loadVst3Synth();
    ASSERT_NE (layers.layer1, nullptr);
    auto* level = layers.layer1->getParameters()[0];
    // Set well away from the From value, so the reset during the start can be seen.
    level->setValue (0.9f);
    slots[1].parameterIndex = 0;
    slots[1].parameterName = "level";
    // From is 32, so the old parameter should land on 32 / 127, about 0.252.
    slots[1].midiFrom = 32;
    slots[1].steps = 3;
    slots[1].targetLayer = 2; // layer 2 is gone: Learn falls back to layer 1
    start = startRoundRobinLearn (1, slots, layers, learn);
    EXPECT_TRUE (start.started);
    EXPECT_TRUE (start.layerFellBack);
    EXPECT_EQ (start.layer, 1);
    // The text counts slots from 1, so index 1 is called slot 2.
    EXPECT_EQ (start.status, "Move a knob in the Layer 1 plugin to assign it to Round Robin slot 2...");
    EXPECT_NEAR (level->getValue(), 32.0f / 127.0f, 1.0e-6f) << "the old parameter goes back to From";
    EXPECT_EQ (slots[1].parameterIndex, -1);
    EXPECT_TRUE (slots[1].parameterName.isEmpty());
    EXPECT_EQ (slots[1].steps, 3) << "From, To and Steps stay";
    EXPECT_EQ (learn.slot, 1);
    EXPECT_FALSE (learn.isClap);
    ASSERT_FALSE (learn.snapshot.empty());
    // The snapshot is taken after the reset: one from before it would hold 0.9, and the reset
    // would look like a knob that was moved.
    EXPECT_NEAR (learn.snapshot[0], 32.0f / 127.0f, 1.0e-6f);

    // level belonged to the plugin that is replaced here and must not be read after this line.
    layers.layer1 = loadClap ("CorvantaTestSine");
    start = startRoundRobinLearn (0, slots, layers, learn);
    EXPECT_TRUE (start.started);
    EXPECT_EQ (learn.slot, 0);
    EXPECT_TRUE (learn.isClap);
    // For a CLAP plugin the state holds parameter ids and their ranges in place of the snapshot,
    // which has to be emptied of the values left by the previous learn.
    EXPECT_EQ (learn.clapIds, std::vector<uint32_t> { 1 });
    EXPECT_EQ (learn.clapMax, std::vector<double> { 2.0 });
    EXPECT_TRUE (learn.snapshot.empty());
    // The array has two slots, so index 2 is refused instead of being read past its end.
    EXPECT_FALSE (startRoundRobinLearn (2, slots, layers, learn).started);
}
