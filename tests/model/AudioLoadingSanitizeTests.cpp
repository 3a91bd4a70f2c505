// Hostile audio files: lying headers, truncations, flipped bytes, non-finite samples and paths that
// are not regular files. Every case must end in a clear error or a sane result, quickly and
// without a huge allocation (this file also runs under AddressSanitizer and UBSan).

#include "model/AudioFileLoading.h"

#include "AudioLoadingFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvanta::test;

namespace
{
// A size beyond the block gives the whole block, so callers need not clamp it.
juce::MemoryBlock slice (const juce::MemoryBlock& bytes, size_t size)
{
    return juce::MemoryBlock (bytes.getData(), std::min (size, bytes.getSize()));
}

/** Decodes with both readers; whatever they return must be internally consistent. */
void expectSaneOrError (const juce::File& f, juce::AudioFormatManager& manager)
{
    juce::String error;
    if (const auto decoded = decodeAudioFile (f, error, false))
    {
        EXPECT_GT (decoded->lengthInSamples, 0);
        EXPECT_EQ (decoded->audio.getNumSamples(), decoded->lengthInSamples);
        EXPECT_EQ (decoded->audio.getNumChannels(), decoded->numChannels);
        // Ties the decoded size to the file's size rather than to what its header claims: a
        // 100-byte file may give at most 1600 + 524288 sample values over all channels. A reader
        // that believed a huge length would break this.
        EXPECT_LE (decoded->lengthInSamples * decoded->numChannels, (int64_t) f.getSize() * 16 + 65536 * 8);
    }
    else
    {
        // A refusal has to come with a message; an empty optional alone is not enough.
        EXPECT_TRUE (error.isNotEmpty());
    }

    if (const auto sample = loadAudioFileIntoSample (manager, f, &error))
    {
        EXPECT_EQ (sample->audio.getNumSamples(), sample->length);
        // A loop may end exactly at the sample's length, but it may not be empty or reversed.
        EXPECT_TRUE (! sample->hasExistingLoop || (sample->loopStart < sample->loopEnd && sample->loopEnd <= sample->length));
    }
}
} // namespace

TEST (AudioLoadingSanitize, WavDataSizeOfAllOnesReadsOnlyWhatTheFileHolds)
{
    TempFolder temp;
    WavSpec spec;
    spec.channels = 2;
    spec.frames = 777;
    // As stereo 16-bit audio this claims 1073741823 frames, while the file holds 777 * 4 = 3108
    // bytes of them.
    spec.dataSizeOverride = 0xFFFFFFFFu;
    const auto f = writeBytes (temp.file ("liar.wav"), wavBytes (spec));

    juce::String error;
    const auto decoded = decodeAudioFile (f, error, false);
    ASSERT_TRUE (decoded.has_value()) << error;
    EXPECT_EQ (decoded->lengthInSamples, 777);
    EXPECT_EQ (decoded->audio.getNumSamples(), 777);

    auto manager = createSampleFormatManager();
    const auto sample = loadAudioFileIntoSample (*manager, f, &error);
    ASSERT_TRUE (sample.has_value()) << error;
    EXPECT_EQ (sample->length, 777);
}

// The hostile size sits in a chunk before the audio, so a reader meets it on its way to the data
// chunk.
TEST (AudioLoadingSanitize, MetadataChunkClaimingFourGigabytesIsHarmless)
{
    TempFolder temp;
    // RIFF, fmt, a smpl chunk whose size claims 4 GB, then a small data chunk.
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // WAVE (4), the whole fmt chunk (24), the smpl header and its one-loop body (8 + 60), the data
    // header and 100 two-byte frames (8 + 200): the RIFF size of 304 is true, and the smpl size is
    // the one false field.
    appendLE (out, 4 + 24 + 8 + 60 + 8 + 200, 4);
    out.write ("WAVE", 4);
    out.write ("fmt ", 4);
    appendLE (out, 16, 4);
    appendLE (out, 1, 2);
    appendLE (out, 1, 2);
    appendLE (out, 44100, 4);
    appendLE (out, 88200, 4);
    appendLE (out, 2, 2);
    appendLE (out, 16, 2);
    out.write ("smpl", 4);
    appendLE (out, 0xFFFFFFFFu, 4);
    const auto body = smplChunkBody (60, std::make_pair (10u, 50u));
    out.write (body.getData(), body.getSize());
    out.write ("data", 4);
    appendLE (out, 200, 4);
    for (int i = 0; i < 100; ++i)
        appendLE (out, (uint32_t) (i * 100), 2);
    const auto f = writeBytes (temp.file ("bigsmpl.wav"), out.getMemoryBlock());

    auto manager = createSampleFormatManager();
    // Following the claimed size leads past the data chunk, so an error is as acceptable here as a
    // decode; what is checked is that the result is consistent.
    expectSaneOrError (f, *manager);
}

TEST (AudioLoadingSanitize, MoreFramesThanABufferHoldsAreRefusedBeforeAllocating)
{
    // An 8-bit mono WAV whose data really spans 2.2 GB: a sparse file, so the test costs no disk.
    TempFolder temp;
    WavSpec spec;
    spec.bitsPerSample = 8;
    spec.frames = 16;
    // The claim has to exceed the extended file, so that the file's own length and not the header
    // sets the number of frames.
    spec.dataSizeOverride = 0xFFFFFFF0u;
    const auto f = writeBytes (temp.file ("long.wav"), wavBytes (spec));
    // Growing the file leaves a hole that reads as zeros. At one byte a frame it holds 2200000000
    // - 44 = 2199999956 frames, more than the 2147483647 an int can count.
    ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) 2200000000LL), 0);

    juce::String error;
    EXPECT_FALSE (decodeAudioFile (f, error, false).has_value());
    // The exact text matters: it shows that the file was recognised as audio and refused at the
    // reading step, not rejected as an unsupported format.
    EXPECT_EQ (error, "Failed to read audio data: " + f.getFullPathName());

    auto manager = createSampleFormatManager();
    EXPECT_FALSE (loadAudioFileIntoSample (*manager, f, &error).has_value());
    EXPECT_EQ (error, "Failed to read audio data: " + f.getFullPathName());
}

TEST (AudioLoadingSanitize, TruncatedWavKeepsTheWholeFramesItHolds)
{
    TempFolder temp;
    WavSpec spec;
    spec.channels = 2;
    spec.bitsPerSample = 24;
    spec.frames = 1000;
    // The header still claims 6000 bytes of audio after the cut, of which 3604 remain: 600 whole
    // frames and 4 bytes of the next, which must be dropped.
    const auto full = wavBytes (spec);
    // Cut in the middle of frame 600 (44-byte header, 6 bytes per frame).
    const auto f = writeBytes (temp.file ("cut.wav"), slice (full, 44 + 600 * 6 + 4));

    juce::String error;
    const auto decoded = decodeAudioFile (f, error, false);
    ASSERT_TRUE (decoded.has_value()) << error;
    EXPECT_EQ (decoded->lengthInSamples, 600);

    // A file cut inside its header has no readable audio.
    const auto header = writeBytes (temp.file ("header.wav"), slice (full, 40));
    // The first 40 bytes end right after the data chunk's id, before its size field.
    EXPECT_FALSE (decodeAudioFile (header, error, false).has_value());
}

TEST (AudioLoadingSanitize, ZeroByteFileIsUnsupported)
{
    TempFolder temp;
    const auto f = temp.file ("zero.wav");
    ASSERT_TRUE (f.create());
    juce::String error;
    EXPECT_FALSE (decodeAudioFile (f, error, false).has_value());
    EXPECT_EQ (error, "Unsupported or unreadable source file: " + f.getFullPathName());

    auto manager = createSampleFormatManager();
    EXPECT_FALSE (loadAudioFileIntoSample (*manager, f, &error).has_value());
    // The two loaders word this differently: decodeAudioFile says "source file",
    // loadAudioFileIntoSample just "file".
    EXPECT_EQ (error, "Unsupported or unreadable file: " + f.getFullPathName());
}

TEST (AudioLoadingSanitize, NonFiniteFloatSamplesBecomeZero)
{
    TempFolder temp;
    WavSpec spec;
    spec.bitsPerSample = 32;
    spec.floatingPoint = true;
    spec.frames = 64;
    // Frames repeat in fours: NaN, plus infinity, minus infinity, 0.25. The last is exact in
    // binary, so it can be compared for equality and shows that good samples beside bad ones are
    // left alone.
    spec.sample = [] (int, int f)
    {
        switch (f % 4)
        {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return std::numeric_limits<float>::infinity();
            case 2: return -std::numeric_limits<float>::infinity();
            default: return 0.25f;
        }
    };
    const auto f = writeBytes (temp.file ("nan.wav"), wavBytes (spec));

    juce::String error;
    const auto decoded = decodeAudioFile (f, error, false);
    ASSERT_TRUE (decoded.has_value()) << error;
    auto manager = createSampleFormatManager();
    const auto sample = loadAudioFileIntoSample (*manager, f, &error);
    ASSERT_TRUE (sample.has_value()) << error;

    // Infinities must become 0 rather than be clipped to full scale, and a NaN left in place fails
    // as well, since it equals nothing.
    for (const juce::AudioBuffer<float>* buffer : { &decoded->audio, &sample->audio.get() })
        for (int ch = 0; ch < buffer->getNumChannels(); ++ch)
            for (int i = 0; i < buffer->getNumSamples(); ++i)
                EXPECT_EQ (buffer->getSample (ch, i), i % 4 == 3 ? 0.25f : 0.0f) << "frame " << i;
}

TEST (AudioLoadingSanitize, FlacClaimingBillionsOfFramesReadsTheRealCount)
{
    TempFolder temp;
    const auto f = temp.file ("huge.flac");
    const auto r = runTool ({ "sox", "-n", "-r", "44100", "-c", "2", "-b", "16", f.getFullPathName(),
                              "synth", "0.2", "sine", "300" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // Asked before the header is rewritten, while the length it states is still the one sox wrote.
    const auto realFrames = soxiValue (f, "-s");
    ASSERT_GT (realFrames, 0);

    // The first two claims fit 32 bits unsigned but not signed; the third needs more than 32 bits
    // and still fits the field's 36, whose limit is 68719476735.
    for (uint64_t claim : { uint64_t (4000000000u), uint64_t (3000000000u), uint64_t (68000000000ull) })
    {
        SCOPED_TRACE (juce::String ((juce::int64) claim));
        ASSERT_TRUE (setFlacTotalSamples (f, claim));
        juce::String error;
        if (const auto decoded = decodeAudioFile (f, error, false))
            EXPECT_LE (decoded->lengthInSamples, realFrames + 65536);
        else
            EXPECT_TRUE (error.isNotEmpty());
    }

    // The loop accepts an error or a small excess for each claim. Here the header is set back to
    // the first claim, and the exact frame count is required.
    ASSERT_TRUE (setFlacTotalSamples (f, 4000000000u));
    juce::String error;
    const auto decoded = decodeAudioFile (f, error, false);
    ASSERT_TRUE (decoded.has_value()) << error;
    EXPECT_EQ (decoded->lengthInSamples, realFrames);
}

TEST (AudioLoadingSanitize, SilentFlacThatCompressesHugelyStillDecodesWhole)
{
    // Silence compresses far beyond any real recording, so its length claim is checked by counting
    // its frames; the count must agree with the claim.
    TempFolder temp;
    const auto f = temp.file ("silence.flac");
    ASSERT_EQ (runTool ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", f.getFullPathName(), "trim", "0", "20" }).exitCode, 0);
    // Guards the test's premise: 20 s at 48000 Hz is 960000 frames, or 5760000 bytes at 6 bytes a
    // frame, and the file must be smaller than a sixteenth of that, 360000 bytes.
    ASSERT_GT ((int64_t) soxiValue (f, "-s") * 6, f.getSize() * 16);

    juce::String error;
    const auto decoded = decodeAudioFile (f, error, false);
    ASSERT_TRUE (decoded.has_value()) << error;
    EXPECT_EQ (decoded->lengthInSamples, soxiValue (f, "-s"));
    // The right length alone could hide garbage in the buffer, so every sample is required to be
    // zero as well.
    EXPECT_EQ (decoded->audio.getMagnitude (0, decoded->audio.getNumSamples()), 0.0f);
}

TEST (AudioLoadingSanitize, LayoutsTheReadersCannotConvertAreRefused)
{
    TempFolder temp;
    juce::String error;

    // 3000 channels of 32-bit samples: a frame is wider than the readers' conversion buffer.
    WavSpec wide;
    // 3000 channels of 4 bytes make a frame of 12000 bytes.
    wide.channels = 3000;
    wide.bitsPerSample = 32;
    wide.frames = 2;
    const auto wideFile = writeBytes (temp.file ("wide.wav"), wavBytes (wide));
    EXPECT_FALSE (decodeAudioFile (wideFile, error, false).has_value());

    // 12-bit samples are not a depth the readers convert.
    auto odd = wavBytes (WavSpec {});
    // Offset 34 is the low byte of the fmt chunk's bits-per-sample field: 12 bytes of RIFF header,
    // 8 of chunk header, 14 into the body. The high byte is 0 already, so the depth reads as 12
    // while the frame size stays 2.
    static_cast<uint8_t*> (odd.getData())[34] = 12;
    const auto oddFile = writeBytes (temp.file ("odd.wav"), odd);
    EXPECT_FALSE (decodeAudioFile (oddFile, error, false).has_value());
}

TEST (AudioLoadingSanitize, AiffWithoutSoundChunkHasNoReadableAudio)
{
    TempFolder temp;
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    // The form type (4), the COMM header (8) and its body (18), with no SSND chunk behind them
    // although COMM claims 100000 frames.
    appendBE (out, 4 + 8 + 18, 4);
    out.write ("AIFF", 4);
    out.write ("COMM", 4);
    appendBE (out, 18, 4);
    appendBE (out, 1, 2);         // channels
    appendBE (out, 100000, 4);    // frames claimed
    appendBE (out, 16, 2);        // bits
    // An 80-bit extended float: exponent 0x400E less the bias 16383 is 15, which makes the leading
    // mantissa bits 0xAC44 the whole number 44100.
    const uint8_t rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate44100, 10);
    const auto f = writeBytes (temp.file ("nosound.aiff"), out.getMemoryBlock());

    juce::String error;
    EXPECT_FALSE (decodeAudioFile (f, error, false).has_value());
    // Either message will do, as a reader may reject the file on opening or open it and find no
    // frames.
    EXPECT_TRUE (error.startsWith ("Source file contains no readable audio: ")
                 || error.startsWith ("Unsupported or unreadable source file: ")) << error;
}

TEST (AudioLoadingSanitize, PathsThatAreNotRegularFilesAreRefusedWithoutBlocking)
{
    TempFolder temp;
    const auto fifo = temp.file ("pipe.wav");
    // Opening a pipe for reading blocks until a writer appears, and none ever does here, so a
    // loader that opened it before checking the file type would hang this test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    juce::String error;
    EXPECT_FALSE (decodeAudioFile (fifo, error, false).has_value());
    EXPECT_EQ (error, "Unsupported or unreadable source file: " + fifo.getFullPathName());

    auto manager = createSampleFormatManager();
    EXPECT_FALSE (loadAudioFileIntoSample (*manager, fifo, &error).has_value());

    // A folder with an audio extension, so the name alone cannot be what decides.
    const auto folder = temp.file ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_FALSE (decodeAudioFile (folder, error, false).has_value());
}

TEST (AudioLoadingSanitize, EveryTruncationAndFlippedHeaderByteIsHandled)
{
    TempFolder temp;
    auto manager = createSampleFormatManager();

    WavSpec spec;
    spec.channels = 2;
    spec.frames = 40;
    // The loop lies inside the 40 frames, so the undamaged file is valid and each failure comes
    // from the damage.
    spec.extraChunks.push_back ({ "smpl", smplChunkBody (60, std::make_pair (5u, 30u)) });
    const auto wav = wavBytes (spec);

    const auto aiffFile = temp.file ("src.aiff");
    ASSERT_EQ (runTool ({ "sox", "-n", "-r", "8000", "-c", "1", "-b", "16", aiffFile.getFullPathName(),
                          "synth", "0.005", "sine", "300" }).exitCode, 0);
    // 0.005 s at 8000 Hz is 40 frames, so both markers, at 3 and 30, fall inside the audio.
    ASSERT_TRUE (appendAiffChunks (aiffFile, { { "MARK", aiffMarkChunk ({ { 1, 3 }, { 2, 30 } }) },
                                               { "INST", aiffInstChunk (60, 1, 1, 2) } }));
    juce::MemoryBlock aiff;
    ASSERT_TRUE (aiffFile.loadFileAsData (aiff));

    const auto flacFile = temp.file ("src.flac");
    ASSERT_EQ (runTool ({ "sox", "-n", "-r", "8000", "-c", "1", "-b", "16", flacFile.getFullPathName(),
                          "synth", "0.02", "sine", "300" }).exitCode, 0);
    juce::MemoryBlock flac;
    ASSERT_TRUE (flacFile.loadFileAsData (flac));

    const std::pair<const char*, const juce::MemoryBlock*> sources[] = {
        { "t.wav", &wav }, { "t.aiff", &aiff }, { "t.flac", &flac } };

    for (const auto& [name, bytes] : sources)
    {
        SCOPED_TRACE (name);
        const auto f = temp.file (name);
        // Each length from 0 to 128 is tried, where the headers are, then every seventh: 135, 142
        // and so on.
        for (size_t size = 0; size <= bytes->getSize(); size += (size < 128 ? 1 : 7))
        {
            writeBytes (f, slice (*bytes, size));
            expectSaneOrError (f, *manager);
        }

        const size_t headerBytes = std::min<size_t> (bytes->getSize(), 96);
        for (size_t i = 0; i < headerBytes; ++i)
        {
            // All bits clear, all set, the largest positive signed byte and the sign bit alone: in
            // the top byte of a size field these give small, huge and, if read as signed, negative
            // values.
            for (uint8_t value : { uint8_t (0x00), uint8_t (0xff), uint8_t (0x7f), uint8_t (0x80) })
            {
                // A fresh copy each time keeps the damage to one byte per file.
                auto copy = *bytes;
                static_cast<uint8_t*> (copy.getData())[i] = value;
                writeBytes (f, copy);
                expectSaneOrError (f, *manager);
            }
        }
    }
}
