// Where a sample's audio lives: every way audio enters a SharedAudioBuffer keeps its samples intact,
// and a buffer of a sample's size is never held in the allocator's heaps, so letting go of a set
// never makes the allocator trim (and lock) on behalf of hundreds of MB.

#include "model/AudioFileLoading.h"
#include "model/SharedAudioBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

namespace
{
using AudioSamples = juce::AudioBuffer<float>;

/** A buffer whose every sample tells its channel and frame apart. */
AudioSamples numberedAudio (int channels, int frames)
{
    AudioSamples b (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            b.setSample (ch, i, (float) (ch + 1) * 0.25f + (float) (i % 1009) * 1.0e-4f);
    return b;
}

void expectTheSameSamples (const AudioSamples& expected, const AudioSamples& actual, const std::string& what)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels()) << what;
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples()) << what;
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (actual.getSample (ch, i) != expected.getSample (ch, i))
            {
                ADD_FAILURE() << what << ": channel " << ch << " frame " << i;
                return;
            }
}

struct WayIn
{
    const char* name;
    std::function<SharedAudioBuffer (const AudioSamples& source)> make;
};

/** Every way a sample's audio comes into a buffer of the program. */
const std::vector<WayIn>& waysAudioComesIn()
{
    static const std::vector<WayIn> all {
        { "moved in", [] (const AudioSamples& source) { return SharedAudioBuffer (AudioSamples (source)); } },
        { "copied in", [] (const AudioSamples& source) { return SharedAudioBuffer (source); } },
        { "assigned", [] (const AudioSamples& source) {
              SharedAudioBuffer b;
              b = AudioSamples (source);
              return b;
          } },
        { "written into a new buffer", [] (const AudioSamples& source) {
              SharedAudioBuffer b (source.getNumChannels(), source.getNumSamples());
              for (int ch = 0; ch < source.getNumChannels(); ++ch)
                  b.edit().copyFrom (ch, 0, source, ch, 0, source.getNumSamples());
              return b;
          } },
        { "cut out of a longer buffer", [] (const AudioSamples& source) {
              // Other values on both sides of the frames: the cut takes none of them.
              AudioSamples longer (source.getNumChannels(), source.getNumSamples() + 12);
              for (int ch = 0; ch < longer.getNumChannels(); ++ch)
                  juce::FloatVectorOperations::fill (longer.getWritePointer (ch), -1.0f, longer.getNumSamples());
              for (int ch = 0; ch < source.getNumChannels(); ++ch)
                  longer.copyFrom (ch, 7, source, ch, 0, source.getNumSamples());
              return SharedAudioBuffer::copyOfFrames (longer, 7, source.getNumSamples());
          } },
        { "edited while shared", [] (const AudioSamples& source) {
              const SharedAudioBuffer original { AudioSamples (source) };
              SharedAudioBuffer copy = original;
              copy.edit(); // a private copy of the same samples
              EXPECT_FALSE (copy.sharesStorageWith (original));
              return copy;
          } },
    };
    return all;
}

TEST (SharedAudioBuffer, EveryWayInKeepsEverySampleOfEveryChannel)
{
    // Either side of the size from which a buffer gets pages of its own, odd lengths included.
    const struct
    {
        int channels, frames;
    } shapes[] = { { 1, 64 }, { 2, 8191 }, { 2, 8192 }, { 1, 16385 }, { 2, 48000 }, { 3, 30001 }, { 40, 2000 } };
    for (const auto& shape : shapes)
        for (const auto& entry : waysAudioComesIn())
        {
            const auto source = numberedAudio (shape.channels, shape.frames);
            const auto b = entry.make (source);
            expectTheSameSamples (source, b.get(), std::string (entry.name) + " " + std::to_string (shape.channels) + "x"
                                                    + std::to_string (shape.frames));
        }
}

TEST (SharedAudioBuffer, ANewBufferIsSilentAndAnEditReachesOnlyItsHolder)
{
    for (const int frames : { 100, 200000 })
    {
        SharedAudioBuffer a (2, frames);
        EXPECT_EQ (a.getMagnitude (0, frames), 0.0f) << frames;
        a.edit().setSample (1, frames - 1, 0.5f);
        const SharedAudioBuffer b = a;
        SharedAudioBuffer c = a;
        c.edit().setSample (1, frames - 1, -0.5f);
        EXPECT_FLOAT_EQ (a.getSample (1, frames - 1), 0.5f) << frames;
        EXPECT_FLOAT_EQ (b.getSample (1, frames - 1), 0.5f) << frames;
        EXPECT_FLOAT_EQ (c.getSample (1, frames - 1), -0.5f) << frames;
        // A buffer only one holder sees is edited in place.
        auto* before = c.getReadPointer (0);
        c.edit().applyGain (0.5f);
        EXPECT_EQ (c.getReadPointer (0), before) << frames;
        // Shrunk in place as the conditioning shortens a sample.
        c.edit().setSize (2, frames / 2, true, false, true);
        EXPECT_EQ (c.getNumSamples(), frames / 2);
        EXPECT_EQ (c.getReadPointer (0), before) << frames;
    }
}

TEST (SharedAudioBuffer, AudioFromAnotherThreadOutlivesItAndGoesWithItsLastHolder)
{
    std::vector<SharedAudioBuffer> kept;
    std::thread maker ([&kept] {
        for (int i = 0; i < 8; ++i)
            kept.emplace_back (numberedAudio (2, 48000 + i));
    });
    maker.join();
    auto copies = kept;
    std::thread releaser ([held = std::move (kept)]() mutable { held.clear(); });
    releaser.join();
    for (int i = 0; i < 8; ++i)
        expectTheSameSamples (numberedAudio (2, 48000 + i), copies[(size_t) i].get(), "copy " + std::to_string (i));
}

/** The process's resident memory in MB, from /proc/self/status; -1 where there is none. */
double residentMb()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
    return -1.0;
}

TEST (SharedAudioBuffer, AudioLetGoOfGoesBackToTheSystemBeyondWhatIsKeptForReuse)
{
    if (residentMb() < 0.0)
        GTEST_SKIP() << "no /proc/self/status";
    std::vector<SharedAudioBuffer> set;
    for (int i = 0; i < 40; ++i) // 40 notes of 10 s stereo at 48 kHz: 147 MB
    {
        SharedAudioBuffer note (2, 480000);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (note.edit().getWritePointer (ch), 0.25f, 480000);
        set.push_back (std::move (note));
    }
    const double held = residentMb();
    std::thread releaser ([gone = std::move (set)]() mutable { gone.clear(); });
    releaser.join();
    const double rest = residentMb();
    // At most 64 MB stay for the next buffers to reuse; the rest is the system's again.
    EXPECT_GT (held - rest, 147.0 - 64.0 - 8.0) << held << " MB held, " << rest << " MB after";
}

TEST (SharedAudioBuffer, PagesKeptForReuseGoBackWhenReleasedAndNewAudioStillComes)
{
    {
        std::vector<SharedAudioBuffer> set;
        for (int i = 0; i < 4; ++i)
            set.push_back (SharedAudioBuffer (numberedAudio (2, 480000)));
    }
    if (SharedAudioBuffer::keptPageBytes() == 0)
        GTEST_SKIP() << "this build keeps no pages for reuse (a sanitizer's)";
    std::thread releaser ([] { SharedAudioBuffer::releaseKeptPages(); });
    releaser.join();
    EXPECT_EQ (SharedAudioBuffer::keptPageBytes(), 0u);
    // After the release, new audio gets fresh pages: silent when made silent, and what is written.
    const SharedAudioBuffer silent (2, 480000);
    EXPECT_EQ (silent.getMagnitude (0, 480000), 0.0f);
    const auto source = numberedAudio (2, 480000);
    expectTheSameSamples (source, SharedAudioBuffer (source), "copied in after the release");
}

#if defined(__GLIBC__)
/** Bytes the allocator holds for the program: its heaps' chunks in use and the blocks it mapped. */
size_t allocatorBytesInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

TEST (SharedAudioBuffer, ASamplesAudioIsNeverHeldByTheAllocator)
{
    // The allocator serves the first large blocks from mappings of their own, but once one of them
    // is freed it keeps blocks up to that size in its heaps from then on: free one first, as any
    // earlier set, render or import has by the time a user works.
    {
        AudioSamples earlier (2, 480000);
        earlier.clear();
    }

    constexpr int frames = 480000; // 10 s of stereo at 48 kHz
    const auto source = numberedAudio (2, frames);
    const size_t audioBytes = 2u * frames * sizeof (float);
    for (const auto& entry : waysAudioComesIn())
    {
        const auto before = allocatorBytesInUse();
        const auto b = entry.make (source);
        const auto held = allocatorBytesInUse() - before;
        EXPECT_LT (held, audioBytes / 10) << entry.name << ": " << held << " bytes of the allocator's";
    }

    // A decoded file, as the import reads it.
    juce::TemporaryFile wav (".wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav.getFile()), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (source, 0, frames);
    }
    auto manager = createSampleFormatManager();
    const auto before = allocatorBytesInUse();
    juce::String error;
    const auto sample = loadAudioFileIntoSample (*manager, wav.getFile(), &error);
    ASSERT_TRUE (sample.has_value()) << error;
    EXPECT_EQ (sample->audio.getNumSamples(), frames);
    const auto held = allocatorBytesInUse() - before;
    EXPECT_LT (held, audioBytes / 10) << "decoded: " << held << " bytes of the allocator's";
}
#endif
} // namespace
