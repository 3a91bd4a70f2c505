// A card keeps only the stretch of its loop preview that differs from the sample's audio; the
// playback engine lays it over the shared audio. What is heard must not change by a single bit:
// every preview mode and live play of a key against the same engine playing the whole-length
// render the card used to keep.

#include "editor/LoopPreview.h"
#include "editor/SampleCardComponent.h"
#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include "tests/common/AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using corvanta::test::makeSample;

namespace
{
struct Case
{
    const char* name;
    int channels;
    int frames;
    int64_t loopStart, loopEnd;
    int crossfade;
    const char* curve;
    const char* algorithm; // "algo1" (X-ray), "helix", "flux"
    bool releaseTail;
    bool oneShot;
};

/** A held note that swells, then falls away after 70 % of its length: the release tail and the
    crossfade both change what plays. */
SampleModel noteFor (const Case& c)
{
    const int releaseAt = c.frames * 7 / 10;
    auto s = makeSample (c.frames, c.channels, 48000.0, c.loopStart, c.loopEnd, [&] (int ch, int i) {
        const float env = (1.0f + 0.2f * std::sin (0.0007f * (float) i))
                          * (i < releaseAt ? 1.0f : std::exp (-(float) (i - releaseAt) / 3000.0f));
        return 0.4f * env * std::sin ((0.031f + 0.004f * (float) ch) * (float) i + 0.3f * std::sin (0.0011f * (float) i));
    });
    s.rootNote = 57;
    s.crossfadeSamples = c.crossfade;
    s.crossfadeCurve = c.curve;
    s.helixMode = juce::String (c.algorithm) == "helix";
    s.fluxMode = juce::String (c.algorithm) == "flux";
    s.oneShot = c.oneShot;
    return s;
}

using corvanta::test::sameBits;

/** The source at a device rate other than the sample's, so reads fall between frames and
    interpolate across the edges of the stretch. */
juce::AudioBuffer<float> playPreview (const SampleModel& s, PlaybackMode mode, int frames)
{
    PlaybackEngine::BufferPlaybackSource source;
    source.prepareToPlay (480, 44100.0);
    source.setSample (&s);
    source.startPlayback (mode);
    juce::AudioBuffer<float> out (2, frames);
    for (int done = 0; done < frames; done += 480)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, done, std::min (480, frames - done)));
    return out;
}

/** Live play of the root key and a fifth above it, held, then let go. */
juce::AudioBuffer<float> playKeys (const std::vector<SampleModel>& list, int frames)
{
    PlaybackEngine::BufferPlaybackSource source;
    source.prepareToPlay (480, 44100.0);
    source.setLivePlaySettings (0, true, true, 0, 5.0f, 40.0f);
    source.setLivePlayEnabled (true);
    source.setLiveSamples (&list);
    source.noteOn (57, 0, 100);
    source.noteOn (64, 0, 90);
    juce::AudioBuffer<float> out (2, frames);
    for (int done = 0; done < frames; done += 480)
    {
        if (done == frames * 3 / 4)
        {
            source.noteOff (57);
            source.noteOff (64);
        }
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, done, std::min (480, frames - done)));
    }
    return out;
}
} // namespace

TEST (LoopPreviewPlayback, TheStretchOverTheSharedAudioPlaysExactlyAsTheWholeRender)
{
    const std::vector<Case> cases {
        { "X-ray, equal power, release tail", 2, 48000, 14000, 30000, 2400, "equal", "algo1", true, false },
        { "X-ray, equal power, no tail", 2, 48000, 14000, 30000, 2400, "equal", "algo1", false, false },
        { "X-ray, linear, release tail", 2, 48000, 14000, 30000, 2400, "linear", "algo1", true, false },
        { "X-ray, smooth, no tail", 2, 48000, 14000, 30000, 2400, "smooth", "algo1", false, false },
        { "X-ray, late, release tail", 2, 48000, 14000, 30000, 2400, "late", "algo1", true, false },
        { "Helix blend, release tail", 2, 48000, 14000, 30000, 0, "equal", "helix", true, false },
        { "Flux: no crossfade, no tail", 2, 48000, 14000, 30000, 0, "equal", "flux", false, false },
        { "loop at the very end", 2, 40000, 22000, 40000, 1800, "equal", "algo1", true, false },
        { "one-shot", 2, 48000, 14000, 30000, 2400, "equal", "algo1", true, true },
        { "mono", 1, 48000, 14000, 30000, 2400, "smooth", "algo1", true, false },
    };

    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto note = noteFor (c);

        // Before: the whole-length render, as the card used to keep it.
        std::vector<SampleModel> before { note };
        const auto whole = corvanta::renderLoopPreview (note.audio.get(), corvanta::loopPreviewStampFor (note, c.releaseTail));
        before[0].renderedLoopBuffer = whole;

        // Now: the card renders what a preview button asks for before it plays.
        std::vector<SampleModel> now { note };
        SampleCardComponent card (now, 0, loopEngine, playbackEngine);
        card.isReleaseTailActive = [&c] (const SampleModel&) { return c.releaseTail; };
        card.ensureLoopPreviewCurrent();

        const auto& kept = now[0].renderedLoopBuffer.get();
        ASSERT_GT (kept.getNumSamples(), 0) << "a preview is stored";
        EXPECT_TRUE (now[0].audio.sharesStorageWith (note.audio)) << "the audio itself is not copied";
        const int blend = corvanta::LoopEngine::effectiveCrossfadeLength ((int) c.loopStart, (int) c.loopEnd, c.crossfade, c.frames,
                                                                         48000.0, 57, c.algorithm, note.helixAssistPercent);
        EXPECT_GE (now[0].renderedLoopFrom, std::min<int64_t> (c.loopEnd - blend, c.loopEnd - 1)) << "nothing before the crossfade is kept";
        if (! c.releaseTail)
            EXPECT_LE (now[0].renderedLoopFrom + kept.getNumSamples(), std::max<int64_t> (c.loopEnd, 1))
                << "without a tail nothing after the loop end is kept";
        EXPECT_LT (kept.getNumSamples(), c.frames / 2);

        // Sample for sample: the stretch over the audio is the whole render.
        const auto heard = now[0].loopPreviewAudio();
        ASSERT_EQ (heard.numFrames(), whole.getNumSamples());
        for (int ch = 0; ch < whole.getNumChannels(); ++ch)
            for (int i = 0; i < whole.getNumSamples(); ++i)
                ASSERT_EQ (heard.channel (ch)[i], whole.getSample (ch, i)) << "channel " << ch << " frame " << i;

        for (const auto mode : { PlaybackMode::FromStart, PlaybackMode::Loop, PlaybackMode::SeamPreview, PlaybackMode::Full })
            EXPECT_TRUE (sameBits (playPreview (before[0], mode, 90000), playPreview (now[0], mode, 90000))) << "mode " << (int) mode;

        const auto keysBefore = playKeys (before, 80000);
        const auto keysNow = playKeys (now, 80000);
        EXPECT_GT (keysNow.getMagnitude (0, 80000), 0.01f) << "the keys sound";
        EXPECT_TRUE (sameBits (keysBefore, keysNow)) << "live play";
    }
}
