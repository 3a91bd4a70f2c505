#include "PlaybackFixtures.h"

#include <gtest/gtest.h>

using corvanta::test::makeConstantSample;
using corvanta::test::makeRampSample;
using corvanta::test::makeSample;
using corvanta::test::render;
using corvanta::test::setLoop;
using Source = PlaybackEngine::BufferPlaybackSource;

namespace
{
constexpr float minus3dB = 0.70794576f;

/** A 48 kHz source with live play on over the given list, reverb off, default envelopes. */
struct LiveRig
{
    explicit LiveRig (std::vector<SampleModel> list, int reverbId = 0, int liveMode = 0, bool fadeIn = false,
                      bool fadeOut = true)
        : samples (std::move (list))
    {
        source.prepareToPlay (512, 48000.0);
        source.setLiveSamples (&samples);
        source.setLivePlayEnabled (true);
        source.setLivePlaySettings (liveMode, fadeIn, fadeOut, reverbId, 8.0f, 320.0f);
    }

    int activeVoices() const
    {
        int n = 0;
        for (const auto& v : source.getVoices())
            n += v.active ? 1 : 0;
        return n;
    }

    PlaybackEngine::LiveVoice voiceOf (int note) const
    {
        for (const auto& v : source.getVoices())
            if (v.active && v.note == note)
                return v;
        return {};
    }

    std::vector<SampleModel> samples;
    Source source;
};
} // namespace

TEST (LiveVoices, PitchFollowsTheRootNoteAndAnUnrootedSamplePlaysAtItsOwnPitch)
{
    struct Case
    {
        const char* name;
        int rootNote, note;
        double sampleRate;
        int transpose, cents;
        double increment;
    };
    const std::vector<Case> cases {
        { "root note, same note", 60, 60, 48000.0, 0, 0, 1.0 },
        { "an octave up", 60, 72, 48000.0, 0, 0, 2.0 },
        { "a fifth down", 60, 53, 48000.0, 0, 0, std::pow (2.0, -7.0 / 12.0) },
        { "no root note", -1, 84, 48000.0, 0, 0, 1.0 },
        { "root above 127", 130, 30, 48000.0, 0, 0, 1.0 },
        { "sample rate ratio", 60, 60, 24000.0, 0, 0, 0.5 },
        { "imported transpose and tune", 60, 60, 48000.0, -1, 50, std::pow (2.0, -0.5 / 12.0) },
        { "no root note still tuned", -1, 40, 48000.0, 12, 0, 2.0 },
    };
    for (const auto& c : cases)
    {
        auto s = makeConstantSample (4800, 0.5f, c.sampleRate);
        s.rootNote = c.rootNote;
        s.importSfzTransposeSemitones = c.transpose;
        s.importSfzTuneCents = c.cents;
        LiveRig rig ({ s });
        rig.source.noteOn (c.note, 0, 127);
        EXPECT_NEAR (rig.voiceOf (c.note).increment, c.increment, 1e-12) << c.name;
    }
}

TEST (LiveVoices, VelocityGainIsFullOnAVelocityLayerAndARootCurveElsewhere)
{
    auto plain = makeConstantSample (4800, 0.5f);
    auto layer = plain;
    layer.autosampleUsedVelocityLayers = true;
    layer.autosampleVelocity = 20;
    LiveRig rig ({ plain, layer });
    rig.source.noteOn (60, 0, 10);
    rig.source.noteOn (61, 1, 10);
    rig.source.noteOn (62, 0, 300);
    EXPECT_FLOAT_EQ (rig.voiceOf (60).velocityGain, std::sqrt (10.0f / 127.0f));
    EXPECT_FLOAT_EQ (rig.voiceOf (61).velocityGain, 1.0f);
    EXPECT_FLOAT_EQ (rig.voiceOf (62).velocityGain, 1.0f);
}

TEST (LiveVoices, NoteOnStartsNothingItShouldNot)
{
    auto good = makeConstantSample (4800, 0.5f);
    auto excluded = good;
    excluded.includeInExport = false;
    auto tooShort = makeConstantSample (1, 0.5f);

    LiveRig rig ({ good, excluded, tooShort });
    rig.source.noteOn (60, 1, 100);
    rig.source.noteOn (61, 2, 100);
    EXPECT_EQ (rig.activeVoices(), 0);

    // The same note on the same sample while held: one voice, no retrigger.
    rig.source.noteOn (62, 0, 100);
    render (rig.source, 100);
    rig.source.noteOn (62, 0, 100);
    EXPECT_EQ (rig.activeVoices(), 1);
    EXPECT_GT (rig.voiceOf (62).position, 50.0);

    // Released, the same note starts a second voice.
    rig.source.noteOff (62);
    rig.source.noteOn (62, 0, 100);
    EXPECT_EQ (rig.activeVoices(), 2);

    // Live play off: nothing starts, and switching it off silenced everything.
    rig.source.setLivePlayEnabled (false);
    EXPECT_EQ (rig.activeVoices(), 0);
    rig.source.noteOn (63, 0, 100);
    EXPECT_EQ (rig.activeVoices(), 0);

    // Before prepareToPlay there are no slots.
    Source unprepared;
    std::vector<SampleModel> list { good };
    unprepared.setLiveSamples (&list);
    unprepared.setLivePlayEnabled (true);
    unprepared.noteOn (60, 0, 100);
    EXPECT_TRUE (unprepared.getVoices().empty());
}

TEST (LiveVoices, OneShotModePlaysTheAudioToItsEndWhileTheKeyIsHeld)
{
    auto s = makeConstantSample (1000, 0.5f);
    setLoop (s, 100, 900);
    juce::AudioBuffer<float> rendered (2, 1000);
    rendered.clear();
    s.renderedLoopBuffer = std::move (rendered); // silent: one-shot must not play it
    s.rootNote = 60;

    LiveRig rig ({ s }, 0, 2);
    rig.source.noteOn (60, 0, 127);
    const auto out = render (rig.source, 1200);
    EXPECT_FLOAT_EQ (out.getSample (0, 500), 0.5f * minus3dB);
    EXPECT_EQ (rig.activeVoices(), 0);
    EXPECT_EQ (out.getSample (0, 1100), 0.0f);

    // The same sample in "Start + Loop" keeps looping its rendered loop.
    LiveRig looping ({ s }, 0, 0);
    looping.source.noteOn (60, 0, 127);
    render (looping.source, 5000);
    EXPECT_EQ (looping.activeVoices(), 1);
}

TEST (LiveVoices, AttackAndReleaseTimes)
{
    auto s = makeConstantSample (48000, 0.5f);
    s.rootNote = 60;
    {
        // Fades off: the attack still takes 3 ms (144 frames at 48 kHz), the release 4 ms.
        LiveRig rig ({ s }, 0, 0, false, false);
        rig.source.noteOn (60, 0, 127);
        EXPECT_FLOAT_EQ (rig.voiceOf (60).attackStep, 1.0f / 144.0f);
        render (rig.source, 143);
        EXPECT_LT (rig.voiceOf (60).envelope, 1.0f);
        render (rig.source, 2);
        EXPECT_FLOAT_EQ (rig.voiceOf (60).envelope, 1.0f);

        rig.source.noteOff (60);
        EXPECT_FLOAT_EQ (rig.voiceOf (60).releaseStep, 1.0f / 192.0f);
        render (rig.source, 190);
        EXPECT_EQ (rig.activeVoices(), 1);
        render (rig.source, 4);
        EXPECT_EQ (rig.activeVoices(), 0);
    }
    {
        // Fades on: 8 ms attack (384 frames), 320 ms release; a release during the attack is
        // linear from the level reached, so it ends sooner.
        LiveRig rig ({ s }, 0, 0, true, true);
        rig.source.noteOn (60, 0, 127);
        EXPECT_FLOAT_EQ (rig.voiceOf (60).attackStep, 1.0f / 384.0f);
        render (rig.source, 192);
        EXPECT_NEAR (rig.voiceOf (60).envelope, 0.5f, 0.01f);
        rig.source.noteOff (60);
        EXPECT_FLOAT_EQ (rig.voiceOf (60).releaseStep, 1.0f / 15360.0f);
        render (rig.source, 7600);
        EXPECT_EQ (rig.activeVoices(), 1);
        render (rig.source, 200);
        EXPECT_EQ (rig.activeVoices(), 0);
    }
    {
        // Settings are clamped: attack 1..1200 ms, release 10..6000 ms.
        LiveRig rig ({ s }, 0, 0, true, true);
        rig.source.setLivePlaySettings (0, true, true, 0, 5000.0f, 1.0f);
        rig.source.noteOn (60, 0, 127);
        EXPECT_FLOAT_EQ (rig.voiceOf (60).attackStep, 1.0f / 57600.0f);
        rig.source.noteOff (60);
        EXPECT_FLOAT_EQ (rig.voiceOf (60).releaseStep, 1.0f / 480.0f);
    }
}

TEST (LiveVoices, TheSixtyFifthNoteTakesOverTheQuietestVoice)
{
    auto s = makeConstantSample (48000, 0.01f);
    setLoop (s, 1000, 40000);
    LiveRig rig ({ s });
    for (int note = 0; note < 64; ++note)
        rig.source.noteOn (note, 0, 100);
    render (rig.source, 200); // every voice through its 3 ms attack

    rig.source.noteOff (20); // releasing voices count at 35 % of their level
    rig.source.noteOff (30);
    render (rig.source, 10);
    rig.source.noteOff (10); // released last: the highest level of the three, still lowest score
    render (rig.source, 1);

    rig.source.noteOn (100, 0, 100);
    const auto voices = rig.source.getVoices();
    ASSERT_EQ (voices.size(), 64u);
    EXPECT_EQ (voices[20].note, 100);
    EXPECT_EQ (voices[10].note, 10);
    EXPECT_EQ (rig.activeVoices(), 64);

    // With every level equal, the lowest slot goes.
    rig.source.killAllVoices();
    for (int note = 0; note < 64; ++note)
        rig.source.noteOn (note, 0, 100);
    rig.source.noteOn (101, 0, 100);
    EXPECT_EQ (rig.source.getVoices()[0].note, 101);
}

TEST (LiveVoices, LevelIsMinusThreeDecibelsAndReverbTailRingsOn)
{
    auto s = makeConstantSample (4800, 0.5f);
    s.rootNote = 60;
    {
        LiveRig rig ({ s });
        rig.source.noteOn (60, 0, 127);
        const auto out = render (rig.source, 512);
        EXPECT_FLOAT_EQ (out.getSample (0, 400), 0.5f * minus3dB);
        EXPECT_FLOAT_EQ (out.getSample (1, 400), 0.5f * minus3dB);
        EXPECT_EQ (rig.source.playbackMode(), 2);
    }
    {
        LiveRig rig ({ makeSample (4800, 48000.0, 2, [] (int, int i) { return (i / 20) % 2 ? 0.5f : -0.5f; }) }, 3);
        rig.source.noteOn (60, 0, 127);
        render (rig.source, 1024);
        rig.source.noteOff (60);
        render (rig.source, 20000); // the voice has faded out (320 ms)
        ASSERT_EQ (rig.activeVoices(), 0);

        const int tail = rig.source.getReverbTailRemaining();
        EXPECT_GT (tail, 115200 - 20000);
        EXPECT_LE (tail, 115200);
        // The live block keeps running for the rest of the 2.4 s, with sound, ...
        const auto ringing = render (rig.source, tail - 512);
        EXPECT_GT (ringing.getMagnitude (0, tail - 1024, 512), 0.0f);
        EXPECT_EQ (rig.source.getReverbTailRemaining(), 512);
        render (rig.source, 512);
        EXPECT_EQ (rig.source.getReverbTailRemaining(), 0);
        // ... then stops: the next block is the preview's silence.
        const auto after = render (rig.source, 512);
        EXPECT_EQ (after.getMagnitude (0, 512), 0.0f);

        // killAllVoices cuts the tail at once.
        rig.source.noteOn (60, 0, 127);
        render (rig.source, 512);
        rig.source.killAllVoices();
        EXPECT_EQ (rig.source.getReverbTailRemaining(), 0);
    }
}

TEST (LiveVoices, ReverbTailLengthFollowsTheReverbChoice)
{
    // Each block with a sounding voice refills the tail to the full length of the chosen reverb.
    struct Row { int reverbId; double seconds; };
    for (const auto& r : { Row { 0, 0.0 }, Row { 1, 1.0 }, Row { 2, 1.6 }, Row { 3, 2.4 } })
    {
        auto s = makeConstantSample (48000, 0.5f);
        s.rootNote = 60;
        LiveRig rig ({ s }, r.reverbId);
        rig.source.noteOn (60, 0, 100);
        render (rig.source, 512);
        EXPECT_EQ (rig.source.getReverbTailRemaining(), juce::roundToInt (r.seconds * 48000.0)) << "reverb " << r.reverbId;
        render (rig.source, 4096); // still sounding: refilled, not counting down
        EXPECT_EQ (rig.source.getReverbTailRemaining(), juce::roundToInt (r.seconds * 48000.0)) << "reverb " << r.reverbId;
    }
}

TEST (LiveVoices, VoicesStartAtAZeroCrossing)
{
    // A sine with its crossings at 0, 50, 100, ... frames (period 100), shifted so the first one
    // after frame 1 lies at frame 37.
    auto s = makeSample (48000, 48000.0, 2, [] (int, int i) {
        return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * ((double) i - 37.5) / 100.0);
    });
    s.rootNote = 60;
    setLoop (s, 1010, 30000);

    struct Case
    {
        const char* name;
        int liveMode;
        double start;
    };
    for (const auto& c : { Case { "from the sample start", 0, 38.0 }, Case { "from the loop start", 1, 1038.0 } })
    {
        LiveRig rig ({ s }, 0, c.liveMode);
        rig.source.noteOn (60, 0, 127);
        EXPECT_EQ (rig.voiceOf (60).position, c.start) << c.name;
    }

    // No crossing within the search: the voice starts where the search began.
    auto flat = makeConstantSample (4800, 0.5f);
    LiveRig rig ({ flat });
    rig.source.noteOn (60, 0, 127);
    EXPECT_EQ (rig.voiceOf (60).position, 1.0);
}

TEST (LiveVoices, AVoiceWhoseSampleLeftTheListStaysSilentUntilReset)
{
    auto a = makeConstantSample (48000, 0.5f);
    auto b = makeConstantSample (48000, 0.25f);
    setLoop (a, 100, 40000);
    setLoop (b, 100, 40000);
    LiveRig rig ({ a, b });
    rig.source.noteOn (61, 1, 127);
    render (rig.source, 512);

    std::vector<SampleModel> shortList { a };
    rig.source.setLiveSamples (&shortList);
    const auto out = render (rig.source, 512);
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (rig.activeVoices(), 1);
    rig.source.stop();
    EXPECT_EQ (rig.activeVoices(), 0);
}

TEST (LiveVoices, RefreshingASampleOfTheListIsHeardBySoundingVoices)
{
    LiveRig rig ({ makeConstantSample (48000, 0.5f), makeConstantSample (48000, 0.25f) });
    for (auto& s : rig.samples)
        setLoop (s, 100, 40000);
    rig.source.setLiveSamples (&rig.samples);
    rig.source.noteOn (60, 1, 127);
    EXPECT_FLOAT_EQ (render (rig.source, 512).getSample (0, 511), 0.25f * minus3dB);

    rig.samples[1].audio.edit().applyGain (2.0f);
    EXPECT_FLOAT_EQ (render (rig.source, 1).getSample (0, 0), 0.25f * minus3dB);
    rig.source.refreshSample (rig.samples[1]);
    EXPECT_FLOAT_EQ (render (rig.source, 1).getSample (0, 0), 0.5f * minus3dB);
}

TEST (LiveVoices, LoopedVoiceInterpolatesAcrossTheSeam)
{
    // A ramp looped over 100..200 with an increment of 1.5: reads between frame 199 and the loop
    // start blend 199 with 100, never with 200.
    auto s = makeRampSample (1000);
    s.rootNote = 60;
    setLoop (s, 100, 200);
    LiveRig rig ({ s }, 0, 1);
    rig.source.noteOn (67, 0, 127); // increment 2^(7/12) ~ 1.498
    const auto out = render (rig.source, 2000);
    for (int n = 200; n < 2000; ++n)
    {
        const float v = out.getSample (0, n) / minus3dB;
        ASSERT_GE (v, 99.99f) << n;
        ASSERT_LT (v, 199.01f) << n;
    }
}

TEST (LiveVoices, AuditionReverbRowsMixAWobblingWetSignalOverTheDry)
{
    // The same notes rendered dry (reverb off) give the voices' sum; each row's output must be
    // JUCE's own reverb, set to the row's room and damping, mixed as (1 +- depth sin phase) x wet x
    // mix + (1 - mix) x dry, with the phase advancing at the row's rate, all 3 dB down. A third
    // output channel stays dry. Id 7 is no row of its own and plays the medium one.
    struct Row
    {
        int reverbId;
        float roomSize, damping, mix, depth, rateHz;
    };
    const std::vector<Row> rows { { 1, 0.27f, 0.58f, 0.10f, 0.05f, 0.20f },
                                  { 2, 0.50f, 0.46f, 0.22f, 0.08f, 0.27f },
                                  { 3, 0.74f, 0.36f, 0.34f, 0.10f, 0.34f },
                                  { 7, 0.50f, 0.46f, 0.22f, 0.08f, 0.27f } };
    auto s = makeSample (48000, 48000.0, 2, [] (int c, int i) {
        return (c == 0 ? 0.3f : 0.2f) * (float) std::sin (juce::MathConstants<double>::twoPi * (c == 0 ? 440.0 : 660.0) * i / 48000.0);
    });
    s.rootNote = 60;
    setLoop (s, 100, 40000);
    constexpr int frames = 6000, block = 500;

    for (const int outChannels : { 1, 2, 3 })
    {
        LiveRig dryRig ({ s }, 0);
        dryRig.source.noteOn (60, 0, 127);
        dryRig.source.noteOn (67, 0, 127);
        const auto dry = render (dryRig.source, frames, block, outChannels);

        for (const auto& r : rows)
        {
            LiveRig rig ({ s }, r.reverbId);
            rig.source.noteOn (60, 0, 127);
            rig.source.noteOn (67, 0, 127);
            const auto out = render (rig.source, frames, block, outChannels);

            juce::Reverb reference;
            juce::Reverb::Parameters p;
            p.roomSize = r.roomSize;
            p.damping = r.damping;
            p.wetLevel = 1.0f;
            p.dryLevel = 0.0f;
            p.width = 1.0f;
            p.freezeMode = 0.0f;
            const int reverbChannels = std::min (outChannels, 2);
            juce::AudioBuffer<float> wet (reverbChannels, frames);
            for (int c = 0; c < reverbChannels; ++c)
                for (int n = 0; n < frames; ++n)
                    wet.setSample (c, n, dry.getSample (c, n) / minus3dB);
            for (int done = 0; done < frames; done += block)
            {
                reference.setParameters (p);
                if (reverbChannels == 1)
                    reference.processMono (wet.getWritePointer (0, done), block);
                else
                    reference.processStereo (wet.getWritePointer (0, done), wet.getWritePointer (1, done), block);
            }

            const float twoPi = juce::MathConstants<float>::twoPi;
            const auto phaseStep = (float) (r.rateHz * twoPi / 48000.0);
            float phase = 0.0f;
            for (int n = 0; n < frames; ++n)
            {
                const float wobble = r.depth * std::sin (phase);
                for (int c = 0; c < outChannels; ++c)
                {
                    const float dryValue = dry.getSample (c, n) / minus3dB;
                    const float expected = c >= 2 ? dryValue
                                                  : (1.0f + (c == 0 ? wobble : -wobble)) * wet.getSample (c, n) * r.mix
                                                        + (1.0f - r.mix) * dryValue;
                    ASSERT_NEAR (out.getSample (c, n), expected * minus3dB, 2e-6f)
                        << "reverb " << r.reverbId << ", " << outChannels << " outputs, channel " << c << ", frame " << n;
                }
                phase += phaseStep;
                if (phase > twoPi)
                    phase -= twoPi;
            }
        }
    }
}

TEST (LiveVoices, TheLevelEachVelocityIsHeardAt)
{
    // sqrt(velocity / 127), the velocity clamped to 0..1 of full scale; a velocity layer (the
    // flag and a recorded velocity) plays at full level whatever the note's velocity.
    struct Row
    {
        const char* name;
        int velocity;
        bool layerFlag;
        int layerVelocity;
        float gain;
    };
    const std::vector<Row> rows {
        { "velocity 1", 1, false, -1, std::sqrt (1.0f / 127.0f) },
        { "velocity 10", 10, false, -1, std::sqrt (10.0f / 127.0f) },
        { "velocity 64", 64, false, -1, std::sqrt (64.0f / 127.0f) },
        { "velocity 127", 127, false, -1, 1.0f },
        { "velocity above 127", 200, false, -1, 1.0f },
        { "velocity 0", 0, false, -1, 0.0f },
        { "a layer at velocity 10", 10, true, 20, 1.0f },
        { "a layer recorded at velocity 0", 1, true, 0, 1.0f },
        { "the layer flag without a recorded velocity", 10, true, -1, std::sqrt (10.0f / 127.0f) },
        { "a recorded velocity without the flag", 10, false, 20, std::sqrt (10.0f / 127.0f) },
    };
    for (const auto& r : rows)
    {
        auto s = makeConstantSample (48000, 0.5f);
        s.rootNote = 60;
        s.autosampleUsedVelocityLayers = r.layerFlag;
        s.autosampleVelocity = r.layerVelocity;
        LiveRig rig ({ s });
        rig.source.noteOn (60, 0, r.velocity);
        EXPECT_FLOAT_EQ (rig.voiceOf (60).velocityGain, r.gain) << r.name;
        const auto out = render (rig.source, 512); // past the 3 ms attack
        EXPECT_NEAR (out.getSample (0, 400), 0.5f * r.gain * minus3dB, 1e-6f) << r.name;
    }
}
