// The audio thread must never allocate. This program replaces the global operator new with one
// that counts the allocations of a thread while that thread has asked to be watched, and every
// render below runs watched.

#include "PlaybackFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// The flag belongs to its thread, so allocations on other threads are not counted. The counter is
// shared and therefore atomic.
thread_local bool watchingThisThread = false;
std::atomic<int> watchedAllocations { 0 };

// Memory comes from malloc because using new here would call itself. A size of zero asks for one
// byte, since malloc (0) may return null while operator new must not.
void* countedAllocation (std::size_t size)
{
    if (watchingThisThread)
        ++watchedAllocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
// This form has to report failure as null, so it does its own counting instead of calling the
// function that throws.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (watchingThisThread)
        ++watchedAllocations;
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
// Memory from the operators above comes from malloc, so each delete form must hand it to free.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

namespace
{
using corvanta::test::setLoop;

/** Renders `blocks` blocks of `blockSize` frames into a buffer made beforehand, watched. */
int allocationsWhileRendering (PlaybackEngine::BufferPlaybackSource& source, int blocks, int blockSize)
{
    // Made before the watch begins, so the buffer's own memory is not counted.
    juce::AudioBuffer<float> out (2, blockSize);
    watchedAllocations = 0;
    watchingThisThread = true;
    for (int b = 0; b < blocks; ++b)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, blockSize));
    // Switched off before returning, so what the caller's test macros allocate stays out of the
    // count.
    watchingThisThread = false;
    return watchedAllocations.load();
}

// At 44.1 kHz on a 48 kHz device the sample has to be resampled, and with its loop and crossfade
// it takes the render through more work than a plain sample would.
SampleModel loopedSample (double sampleRate = 44100.0)
{
    auto s = corvanta::test::makeSineSample (96000, 220.0, 0.5f, sampleRate);
    setLoop (s, 20000, 80000);
    s.crossfadeSamples = 2000;
    s.crossfadeCurve = "equal";
    s.renderedLoopBuffer = s.audio.get();
    s.rootNote = 57;
    return s;
}
} // namespace

// The zeros expected below mean something only if the replaced operators are in use, and this test
// shows that they are.
TEST (RenderAllocation, TheCounterSeesAnAllocationOnAWatchedThread)
{
    watchedAllocations = 0;
    watchingThisThread = true;
    auto* p = new juce::AudioBuffer<float> (2, 16);
    watchingThisThread = false;
    delete p;
    EXPECT_GT (watchedAllocations.load(), 0);
}

TEST (RenderAllocation, PreviewBlocksAllocateNothingInAnyMode)
{
    auto s = loopedSample();
    for (const auto mode : { PlaybackMode::Full, PlaybackMode::FromStart, PlaybackMode::Loop, PlaybackMode::SeamPreview })
    {
        PlaybackEngine engine;
        engine.source.prepareToPlay (512, 48000.0);
        engine.setSample (&s);
        engine.source.startPlayback (mode);
        // 400 blocks are 204800 output frames, about 188000 sample frames, so Full runs past the
        // end of its 96000 and Loop wraps several times.
        EXPECT_EQ (allocationsWhileRendering (engine.source, 400, 512), 0) << mode;
        engine.stop();
        // Two blocks, 1024 frames, contain the whole fade-out after stop().
        EXPECT_EQ (allocationsWhileRendering (engine.source, 2, 512), 0) << mode;
    }
}

TEST (RenderAllocation, SixtyFourVoicesWithHighReverbAllocateNothing)
{
    // Two sample rates, picked by odd and even notes, put resampled and unresampled voices in the
    // same block.
    std::vector<SampleModel> samples { loopedSample(), loopedSample (48000.0) };
    PlaybackEngine::BufferPlaybackSource source;
    source.prepareToPlay (512, 48000.0);
    source.setLiveSamples (&samples);
    source.setLivePlayEnabled (true);
    source.setLivePlaySettings (0, true, true, 3, 8.0f, 320.0f);
    for (int note = 30; note < 30 + 70; ++note) // six more than there are slots
        source.noteOn (note, note % 2, 100);

    EXPECT_EQ (allocationsWhileRendering (source, 200, 512), 0);
    for (int note = 30; note < 30 + 70; ++note)
        source.noteOff (note);
    // 300 blocks last 3.2 s, longer than the 320 ms release and the reverb tail of at most 2.4 s
    // together, so the passage into silence is watched too.
    EXPECT_EQ (allocationsWhileRendering (source, 300, 512), 0) << "release and reverb tail";
}

TEST (RenderAllocation, ABlockTwiceThePreparedSizeAllocatesNothing)
{
    std::vector<SampleModel> samples { loopedSample() };
    PlaybackEngine::BufferPlaybackSource source;
    source.prepareToPlay (256, 48000.0);
    source.setLiveSamples (&samples);
    source.setLivePlayEnabled (true);
    source.setLivePlaySettings (0, false, true, 3, 8.0f, 320.0f);
    source.noteOn (60, 0, 100);
    EXPECT_EQ (allocationsWhileRendering (source, 50, 512), 0);

    // A preview waits while a voice sounds, so live play is switched off first to let the seam
    // preview be what renders.
    source.setLivePlayEnabled (false);
    source.setSample (&samples[0]);
    source.startPlayback (PlaybackMode::SeamPreview);
    EXPECT_EQ (allocationsWhileRendering (source, 50, 512), 0);
}
