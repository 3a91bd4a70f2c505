// A card's preview and live notes share the one output: while a voice sounds the preview waits,
// and once the voices have ended it carries on as it was started. These tests play the orders a
// user can play them in through the render API and read what the engine then reports.

#include "PlaybackFixtures.h"

#include <gtest/gtest.h>

using corvanta::test::makeConstantSample;
using corvanta::test::makeSineSample;
using corvanta::test::render;
using corvanta::test::setLoop;
using Source = PlaybackEngine::BufferPlaybackSource;

namespace
{
constexpr int block = 480;            // 10 ms at 48 kHz
constexpr int sampleFrames = 48000;   // one second
constexpr int loopStart = 8000, loopEnd = 40000;
constexpr int seamWidth = 3840;       // 80 ms of a 48 kHz sample
constexpr int releaseFrames = 15360;  // 320 ms

/** Two looped one-second notes at 48 kHz, roots 60 and 62, on a source prepared for 480-frame
    blocks; the first one is also the previewed sample. */
struct Rig
{
    Rig (int reverbId, int liveMode)
    {
        samples.push_back (makeSineSample (sampleFrames, 440.0, 0.5f));
        samples.push_back (makeSineSample (sampleFrames, 330.0, 0.5f));
        for (int i = 0; i < 2; ++i)
        {
            setLoop (samples[(size_t) i], loopStart, loopEnd);
            samples[(size_t) i].rootNote = 60 + 2 * i;
        }
        source.prepareToPlay (block, 48000.0);
        source.setLiveSamples (&samples);
        source.setLivePlayEnabled (true);
        source.setLivePlaySettings (liveMode, false, true, reverbId, 8.0f, 320.0f);
        source.setSample (&samples[0]);
    }

    bool anyVoice() const
    {
        for (const auto& v : source.getVoices())
            if (v.active)
                return true;
        return false;
    }

    /** Renders `frames` in blocks; returns the frame at which the preview stopped, or -1. */
    int renderUntilPreviewEnds (int frames)
    {
        for (int done = 0; done < frames; done += block)
        {
            render (source, block, block);
            if (! source.isPlaying())
                return done + block;
        }
        return -1;
    }

    std::vector<SampleModel> samples;
    Source source;
};
} // namespace

TEST (PreviewUnderLiveNotes, APreviewHeldBackByANoteCarriesOnInItsOwnModeOnceTheVoicesEnd)
{
    enum class Release { noteOff, allNotesOff };
    struct Case
    {
        const char* name;
        PlaybackMode mode;
        bool noteFirst;
        int previewLead;  // frames the preview plays before the note (preview first)
        int held;         // frames rendered with the note held after both have started
        Release release;
        int reverbId;
        int liveMode;     // 0 start + loop, 2 one shot
        int voiceSample;  // the note plays the previewed sample (0) or the other one (1)
        bool endsWhileHeld = false; // the voice ends by itself and the preview plays out, key still down
    };
    const std::vector<Case> cases {
        { "note, then Play; released before the preview would have ended", PlaybackMode::Full, true, 0, 12000, Release::noteOff, 2, 0, 0 },
        { "note, then Play; released after the preview would have ended", PlaybackMode::Full, true, 0, 96000, Release::noteOff, 2, 0, 0 },
        { "note, then Play; reverb off", PlaybackMode::Full, true, 0, 96000, Release::noteOff, 0, 0, 0 },
        { "note, then Play; reverb high, another sample", PlaybackMode::Full, true, 0, 96000, Release::noteOff, 3, 0, 1 },
        { "Play, then a note halfway; released soon", PlaybackMode::Full, false, 24000, 4800, Release::noteOff, 2, 0, 0 },
        { "Play, then a note halfway; released after 2 s", PlaybackMode::Full, false, 24000, 96000, Release::noteOff, 3, 0, 1 },
        { "latched note, then Play; All notes off", PlaybackMode::Full, true, 0, 96000, Release::allNotesOff, 2, 0, 0 },
        { "one-shot note ends while held, then Play", PlaybackMode::Full, true, 0, 120000, Release::noteOff, 2, 2, 0, true },
        { "note, then From start", PlaybackMode::FromStart, true, 0, 96000, Release::noteOff, 2, 0, 0 },
        { "note, then Loop", PlaybackMode::Loop, true, 0, 96000, Release::noteOff, 2, 0, 0 },
        { "Loop, then a note", PlaybackMode::Loop, false, 12000, 96000, Release::noteOff, 3, 0, 1 },
        { "note, then the seam preview", PlaybackMode::SeamPreview, true, 0, 96000, Release::noteOff, 3, 0, 0 },
        { "seam preview, then a latched note; All notes off", PlaybackMode::SeamPreview, false, 2000, 96000, Release::allNotesOff, 1, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (c.reverbId, c.liveMode);
        auto& source = rig.source;
        const int note = 60 + 2 * c.voiceSample;

        int previewPlayed = 0;
        if (c.noteFirst)
        {
            source.noteOn (note, c.voiceSample, 100);
            render (source, block, block);
            source.startPlayback (c.mode);
        }
        else
        {
            source.startPlayback (c.mode);
            render (source, c.previewLead, block);
            previewPlayed = c.previewLead;
            source.noteOn (note, c.voiceSample, 100);
        }

        // Held: the voice has the output; the preview waits in the mode it was started in.
        render (source, c.held, block);
        if (c.endsWhileHeld)
        {
            EXPECT_FALSE (rig.anyVoice());
            EXPECT_FALSE (source.isPlaying());
            source.noteOff (note);
            render (source, 4 * 48000, block);
            EXPECT_FALSE (source.isPlaying());
            EXPECT_EQ (source.getReverbTailRemaining(), 0);
            continue;
        }
        ASSERT_TRUE (source.isPlaying());
        EXPECT_EQ (source.playbackMode(), (int) c.mode);

        // Released: the voice fades out, then the preview plays what it had left.
        const bool voiceLeft = rig.anyVoice();
        if (c.release == Release::noteOff)
            source.noteOff (note);
        else
            source.killAllVoices();
        const int fourSeconds = 4 * 48000;
        if (c.mode == PlaybackMode::Full)
        {
            const int left = sampleFrames - previewPlayed;
            const int fade = voiceLeft && c.release == Release::noteOff ? releaseFrames : 0;
            const int endedAt = rig.renderUntilPreviewEnds (fourSeconds);
            ASSERT_GT (endedAt, 0) << "the preview never ended";
            EXPECT_GE (endedAt, left);
            EXPECT_LE (endedAt, fade + left + 2 * block);
            EXPECT_EQ (source.playbackMode(), 0);
            render (source, fourSeconds - endedAt, block);
            EXPECT_FALSE (source.isPlaying());
        }
        else
        {
            render (source, fourSeconds, block);
            ASSERT_TRUE (source.isPlaying());
            EXPECT_EQ (source.playbackMode(), (int) c.mode);
            const auto p = source.getNextReadPosition();
            if (c.mode == PlaybackMode::SeamPreview)
                EXPECT_TRUE ((p >= loopEnd - seamWidth && p <= loopEnd) || (p >= loopStart && p <= loopStart + seamWidth)) << p;
            else
                EXPECT_TRUE (p >= loopStart && p <= loopEnd) << p;
        }
        EXPECT_FALSE (rig.anyVoice());

        // The tail lasts its time after the last voice, under the preview too (2.4 s at most).
        EXPECT_EQ (source.getReverbTailRemaining(), 0);
        if (c.mode == PlaybackMode::Full)
            EXPECT_EQ (render (source, 24000, block).getMagnitude (0, 24000), 0.0f) << "nothing rings afterwards";
    }
}

// A tail that was cut, or that ran out unheard under a preview, does not ring out later. A
// silent note renders the reverb's own memory and nothing else.
TEST (PreviewUnderLiveNotes, AReverbTailThatEndedUnheardStaysSilentUnderTheNextNote)
{
    struct Case
    {
        const char* name;
        std::function<void (Rig&)> endTheTail;
    };
    const std::vector<Case> cases {
        { "All notes off while the tail rings", [] (Rig& rig) {
              render (rig.source, 4800, block);
              rig.source.killAllVoices();
          } },
        { "live play off and on while the tail rings", [] (Rig& rig) {
              render (rig.source, 4800, block);
              rig.source.setLivePlayEnabled (false);
              rig.source.setLivePlayEnabled (true);
          } },
        { "a loop preview covers the whole tail, then stops", [] (Rig& rig) {
              render (rig.source, 48000, block); // the voice has faded out, the tail is full
              rig.source.startPlayback (PlaybackMode::Loop);
              render (rig.source, 3 * 48000, block);
              EXPECT_EQ (rig.source.getReverbTailRemaining(), 0);
              rig.source.stop();
              render (rig.source, block, block); // the preview's fade-out
              EXPECT_FALSE (rig.source.isPlaying());
              EXPECT_EQ (render (rig.source, 48000, block).getMagnitude (0, 48000), 0.0f) << "no tail after the preview";
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig (3, 0);
        rig.samples.push_back (makeConstantSample (4800, 0.0f));
        rig.samples.back().rootNote = 70;
        rig.source.setLiveSamples (&rig.samples);

        rig.source.noteOn (60, 0, 127);
        render (rig.source, 24000, block);
        rig.source.noteOff (60);
        c.endTheTail (rig);

        rig.source.noteOn (70, 2, 127);
        const auto out = render (rig.source, 2400, block);
        EXPECT_TRUE (rig.anyVoice());
        EXPECT_EQ (out.getMagnitude (0, 2400), 0.0f);
    }
}
