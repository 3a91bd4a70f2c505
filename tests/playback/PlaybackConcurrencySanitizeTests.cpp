// A render thread pulls blocks while this thread does what the editor does to its samples:
// republishes them, replaces their audio, move-assigns and frees the whole list. Run under
// AddressSanitizer a read of a freed buffer or sample fails the test; under ThreadSanitizer an
// unlocked read of a record does.

#include "PlaybackFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using corvanta::test::makeSineSample;
using corvanta::test::setLoop;

std::vector<SampleModel> makeList (int count, float amplitude)
{
    std::vector<SampleModel> list;
    for (int i = 0; i < count; ++i)
    {
        auto s = makeSineSample (4096 + 512 * i, 110.0 * (i + 1), amplitude);
        setLoop (s, 1000, 3500);
        s.crossfadeSamples = 300;
        s.rootNote = 48 + i;
        s.renderedLoopBuffer = s.audio.get();
        list.push_back (std::move (s));
    }
    return list;
}

/** Renders blocks on its own thread until stopped; counts them. */
class RenderThread
{
public:
    explicit RenderThread (PlaybackEngine::BufferPlaybackSource& s)
        : source (s), thread ([this] {
              juce::AudioBuffer<float> out (2, 256);
              while (! stopFlag.load())
              {
                  source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 256));
                  ++blocks;
                  // A device asks for the next block a period later. Asking again at once
                  // retakes the engine's lock before the waiting editor thread has woken, so the
                  // edits this test makes can starve for minutes on a busy machine.
                  std::this_thread::sleep_for (std::chrono::microseconds (100));
              }
          })
    {
    }

    ~RenderThread() { stop(); }

    // Waits until the thread has rendered more blocks, so edits are known to overlap renders
    // however the machine schedules the two threads.
    void waitForMore (int more)
    {
        const int target = blocks.load() + more;
        while (blocks.load() < target)
            std::this_thread::yield();
    }

    void stop()
    {
        stopFlag = true;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 };

private:
    PlaybackEngine::BufferPlaybackSource& source;
    std::atomic<bool> stopFlag { false };
    std::thread thread;
};
} // namespace

TEST (PlaybackConcurrency, EditsFreesAndRepublishesWhileRendering)
{
    PlaybackEngine::BufferPlaybackSource source;
    source.prepareToPlay (256, 48000.0);
    source.setLivePlaySettings (0, true, true, 3, 2.0f, 20.0f);

    auto list = std::make_unique<std::vector<SampleModel>> (makeList (6, 0.2f));
    source.setLiveSamples (list.get());
    source.setSample (&(*list)[0]);

    RenderThread renderer (source);

    int rendersBetweenEdits = 0;
    for (int round = 0; round < 300; ++round)
    {
        if (round % 10 == 0)
        {
            renderer.waitForMore (1);
            ++rendersBetweenEdits;
        }
        auto& samples = *list;
        const auto i = (size_t) round % samples.size();

        // Preview and live play in turns.
        source.setLivePlayEnabled (round % 3 != 0);
        source.setSample (&samples[i]);
        source.startPlayback ((PlaybackMode) (1 + round % 4));
        source.noteOn (40 + round % 30, (int) i, 100);
        if (round % 2 == 1)
            source.noteOff (40 + (round - 1) % 30);

        // The editor replaces the audio, edits it in place, moves the loop and tells the engine.
        samples[i].audio = makeSineSample (2048 + 64 * (round % 7), 330.0, 0.3f).audio;
        samples[i].length = samples[i].audio.getNumSamples();
        samples[i].renderedLoopBuffer.reset();
        source.refreshSample (samples[i]);
        samples[(i + 1) % samples.size()].audio.edit().applyGain (0.9f);
        setLoop (samples[(i + 1) % samples.size()], 10 + round % 50, 1500);
        source.refreshSample (samples[(i + 1) % samples.size()]);

        // Suspended edits, as a marker drag does.
        source.setSuspendedForEdit (true);
        source.setSuspendedForEdit (false);

        if (round % 25 == 24)
        {
            // The list is move-assigned (a session load) and republished ...
            *list = makeList (4 + round % 3, 0.1f);
            source.setLiveSamples (list.get());
            source.setSample (&(*list)[0]);
        }
        if (round % 50 == 49)
        {
            // ... or freed whole before the engine hears of it.
            list = std::make_unique<std::vector<SampleModel>> (makeList (5, 0.25f));
            source.setLiveSamples (list.get());
        }
        if (round % 40 == 0)
            source.stop();
    }

    // Free everything the engine was told about and keep rendering from its records.
    list.reset();
    renderer.waitForMore (20);
    renderer.stop();
    EXPECT_GE (renderer.blocks.load(), rendersBetweenEdits + 20);
}

TEST (PlaybackConcurrency, ALoopPreviewStretchReplacedWhileItPlaysIsNeverReadAfterItGoes)
{
    // The engine reads a preview as the audio with a rendered stretch laid over it. The card
    // replaces the stretch (another place, another length, none at all) while the preview and
    // live voices play it; the engine must read either the old pair or the new, never a freed
    // stretch or one past its end.
    PlaybackEngine::BufferPlaybackSource source;
    source.prepareToPlay (256, 44100.0);
    source.setLivePlaySettings (0, true, true, 0, 2.0f, 20.0f);
    source.setLivePlayEnabled (true);

    std::vector<SampleModel> list { makeSineSample (20000, 220.0, 0.3f) };
    auto& s = list[0];
    setLoop (s, 4000, 16000);
    s.rootNote = 57;
    const auto stretchAt = [&s] (int64_t from, int frames) {
        juce::AudioBuffer<float> b (2, frames);
        for (int ch = 0; ch < 2; ++ch)
            b.copyFrom (ch, 0, s.audio.get(), ch, (int) from, frames);
        b.applyGain (0.5f);
        s.renderedLoopBuffer = std::move (b);
        s.renderedLoopFrom = from;
    };
    stretchAt (15000, 5000);
    source.setLiveSamples (&list);
    source.setSample (&s);

    RenderThread renderer (source);
    int rendersBetweenEdits = 0;
    for (int round = 0; round < 400; ++round)
    {
        if (round % 10 == 0)
        {
            renderer.waitForMore (1);
            ++rendersBetweenEdits;
        }
        source.startPlayback ((PlaybackMode) (2 + round % 3));
        source.noteOn (50 + round % 20, 0, 100);
        switch (round % 4)
        {
            case 0: stretchAt (s.loopEnd - 1000, (int) (s.length - s.loopEnd + 1000)); break; // crossfade and tail
            case 1: stretchAt (s.loopEnd - 200, 200); break;                              // the crossfade alone
            case 2: stretchAt (s.length - 1, 1); break;                                   // one frame at the very end
            default: s.renderedLoopBuffer.reset(); break;                                 // none
        }
        source.refreshSample (s);
        if (round % 3 == 0)
            source.noteOff (50 + (round + 19) % 20);
        if (round % 50 == 49)
        {
            // The audio goes too: a trim replaces it and drops the preview.
            s.audio = makeSineSample (12000 + round, 330.0, 0.2f).audio;
            s.length = s.audio.getNumSamples();
            setLoop (s, 2000, 9000);
            stretchAt (8000, 1500);
            source.refreshSample (s);
            source.setLiveSamples (&list);
        }
    }
    renderer.waitForMore (20);
    renderer.stop();
    EXPECT_GE (renderer.blocks.load(), rendersBetweenEdits + 20);
}
