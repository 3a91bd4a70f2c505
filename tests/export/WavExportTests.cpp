#include "export/WavExport.h"
#include "model/SmplChunk.h"

#include "ExportTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Every file of the table is read three ways: our own byte checks, sndfile-info (channels, rate,
// depth, frames, unity note, loop) and a python struct walker that lists the chunks (only fmt,
// data, an optional pad byte and smpl, with a RIFF size that counts the pad).

using namespace corvanta::test;

namespace
{
uint32_t u32At (const juce::MemoryBlock& b, size_t offset)
{
    const auto* p = static_cast<const uint8_t*> (b.getData()) + offset;
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

uint16_t u16At (const juce::MemoryBlock& b, size_t offset)
{
    const auto* p = static_cast<const uint8_t*> (b.getData()) + offset;
    return (uint16_t) (p[0] | (p[1] << 8));
}

int32_t s24At (const juce::MemoryBlock& b, size_t offset)
{
    const auto* p = static_cast<const uint8_t*> (b.getData()) + offset;
    int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v & 0x800000) != 0 ? v - 0x1000000 : v;
}

juce::AudioBuffer<float> ramp (int channels, int frames)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            b.setSample (ch, i, std::sin (0.01f * (float) i + (float) ch) * 0.5f);
    return b;
}

struct WavCase
{
    const char* name;
    int channels, frames, bits, rate, loopStart, loopEnd, root;
    bool hasLoop;
    size_t fileSize;
    int storedStart, storedEnd;     // inclusive, as in the file
    int unityNote;
    bool padByte;
};

const WavCase wavCases[] = {
    { "mono16OneShotOf3Frames", 1, 3, 16, 44100, 0, 0, -1, false, 94, 0, 0, 0, false },
    { "stereo24Loop100To200", 2, 1000, 24, 48000, 100, 200, 60, true, 44 + 6000 + 8 + 60, 100, 199, 60, false },
    { "mono24FiveFramesPadded", 1, 5, 24, 44100, 0, 0, 72, false, 44 + 15 + 1 + 8 + 36, 0, 0, 72, true },
    { "loopEndZeroGivesOneFrameLoop", 1, 100, 16, 44100, 40, 0, 60, true, 44 + 200 + 8 + 60, 40, 40, 60, false },
    { "loopEndPastDataIsLastFrame", 1, 100, 16, 44100, 10, 500, 60, true, 44 + 200 + 8 + 60, 10, 99, 60, false },
    { "loopStartPastDataIsLastFrame", 2, 100, 16, 22050, 150, 300, 130, true, 44 + 400 + 8 + 60, 99, 99, 127, false },
    { "twentyFourBitOddFramesStereoNoPad", 2, 5, 24, 96000, 1, 4, 60, true, 44 + 30 + 8 + 60, 1, 3, 60, false },
    { "thirtyTwoBitRequestWrites24", 1, 4, 32, 44100, 0, 0, 60, false, 44 + 12 + 8 + 36, 0, 0, 60, false },
};

class WavFileRows : public ::testing::TestWithParam<WavCase>
{
};

const char* chunkWalker = R"(import struct, sys
d = open(sys.argv[1], 'rb').read()
assert d[:4] == b'RIFF' and d[8:12] == b'WAVE'
out = ['riff=%d' % struct.unpack('<I', d[4:8])[0], 'size=%d' % len(d)]
pos = 12
while pos < len(d):
    if pos + 8 > len(d):
        out.append('truncated')
        break
    size = struct.unpack('<I', d[pos + 4:pos + 8])[0]
    out.append('%s:%d' % (d[pos:pos + 4].decode('latin1'), size))
    pos += 8 + size
    if size & 1:
        out.append('pad=%d' % d[pos] if pos < len(d) else 'pad=missing')
        pos += 1
if pos != len(d):
    out.append('overrun')
print(' '.join(out))
)";

/** The value after "key :" on the first line that starts with the key (after blanks). */
juce::String sndfileValue (const juce::String& report, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines (report))
        if (line.trimStart().startsWith (key + " "))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}
} // namespace

TEST_P (WavFileRows, HeaderChunksAndLoopAreAsWritten)
{
    const auto& c = GetParam();
    const auto bytes = writeWavWithSmplChunk (ramp (c.channels, c.frames), c.rate, c.bits, c.loopStart, c.loopEnd, c.root, c.hasLoop);
    const int bytesPerSample = c.bits > 16 ? 3 : 2;
    const uint32_t dataBytes = (uint32_t) (c.channels * c.frames * bytesPerSample);
    const size_t smplAt = 44 + dataBytes + (c.padByte ? 1 : 0);

    ASSERT_EQ (bytes.getSize(), c.fileSize);
    EXPECT_EQ (u32At (bytes, 4), c.fileSize - 8);
    EXPECT_EQ (u16At (bytes, 22), c.channels);
    EXPECT_EQ (u32At (bytes, 24), (uint32_t) c.rate);
    EXPECT_EQ (u32At (bytes, 28), (uint32_t) (c.rate * c.channels * bytesPerSample));
    EXPECT_EQ (u16At (bytes, 34), bytesPerSample * 8);
    EXPECT_EQ (u32At (bytes, 40), dataBytes);
    if (c.padByte)
    {
        EXPECT_EQ (static_cast<const uint8_t*> (bytes.getData())[44 + dataBytes], 0);
    }
    EXPECT_EQ (std::memcmp (static_cast<const char*> (bytes.getData()) + smplAt, "smpl", 4), 0);
    EXPECT_EQ (u32At (bytes, smplAt + 4), c.hasLoop ? 60u : 36u);
    EXPECT_EQ (u32At (bytes, smplAt + 16), (uint32_t) std::llround (1.0e9 / c.rate));
    EXPECT_EQ (u32At (bytes, smplAt + 20), (uint32_t) c.unityNote);
    EXPECT_EQ (u32At (bytes, smplAt + 36), c.hasLoop ? 1u : 0u);
    if (c.hasLoop)
    {
        EXPECT_EQ (u32At (bytes, smplAt + 52), (uint32_t) c.storedStart);
        EXPECT_EQ (u32At (bytes, smplAt + 56), (uint32_t) c.storedEnd);
    }

    TempFolder folder;
    const auto file = writeBytes (folder, juce::String (c.name) + ".wav", bytes.getData(), bytes.getSize());

    if (findTool ("python3").isNotEmpty())
    {
        const auto walk = runTool ("python3", { "-c", chunkWalker, file.getFullPathName() });
        juce::String expected = "riff=" + juce::String ((int) c.fileSize - 8) + " size=" + juce::String ((int) c.fileSize)
                                + " fmt :16 data:" + juce::String ((int) dataBytes) + (c.padByte ? " pad=0" : "")
                                + " smpl:" + juce::String (c.hasLoop ? 60 : 36);
        EXPECT_EQ (walk.exitCode, 0);
        EXPECT_EQ (walk.output.trim(), expected);
    }

    if (findTool ("sndfile-info").isNotEmpty())
    {
        const auto info = runTool ("sndfile-info", { file.getFullPathName() });
        ASSERT_EQ (info.exitCode, 0) << info.output;
        // libsndfile notes every odd data size, although RIFF leaves the pad byte out of the size.
        auto warnings = info.output.replace ("*** 'data' chunk should be an even number of bytes in length.", "");
        EXPECT_FALSE (warnings.contains ("***")) << info.output;
        EXPECT_EQ (sndfileValue (info.output, "Channels"), juce::String (c.channels));
        EXPECT_EQ (sndfileValue (info.output, "Sample Rate"), juce::String (c.rate));
        EXPECT_EQ (sndfileValue (info.output, "Bit Width"), juce::String (bytesPerSample * 8));
        EXPECT_EQ (sndfileValue (info.output, "Frames"), juce::String (c.frames));
        EXPECT_EQ (sndfileValue (info.output, "Midi Note"), juce::String (c.unityNote));
        EXPECT_EQ (sndfileValue (info.output, "Loop Count"), juce::String (c.hasLoop ? 1 : 0));
        if (c.hasLoop)
        {
            const auto loopLine = info.output.fromFirstOccurrenceOf ("Cue ID", false, false).upToFirstOccurrenceOf ("\n", false, false);
            EXPECT_EQ (loopLine.fromFirstOccurrenceOf ("Start :", false, false).trim().getIntValue(), c.storedStart) << loopLine;
            EXPECT_EQ (loopLine.fromFirstOccurrenceOf ("End :", false, false).trim().getIntValue(), c.storedEnd) << loopLine;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, WavFileRows, ::testing::ValuesIn (wavCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (WavExport, ThePadByteAfterOddDataStaysZeroWhateverTheLastSample)
{
    // An odd data chunk (24 bit, mono, odd frames) is followed by one zero byte; a negative last
    // sample, whose upper bits are all ones, must not spill into it.
    for (const float last : { -0.5f, -1.0f, 0.25f })
    {
        juce::AudioBuffer<float> audio (1, 5);
        audio.clear();
        audio.setSample (0, 4, last);
        const auto bytes = writeWavWithSmplChunk (audio, 44100, 24, 0, 0, 60, false);
        ASSERT_EQ (bytes.getSize(), (size_t) (44 + 15 + 1 + 8 + 36));
        EXPECT_EQ (static_cast<const uint8_t*> (bytes.getData())[44 + 15], 0) << last;
        EXPECT_EQ (s24At (bytes, 44 + 12), (int32_t) std::lround (last * 8388607.0)) << last;
    }
}

TEST (WavExport, OwnSmplReaderReadsTheLoopBackExclusive)
{
    const auto bytes = writeWavWithSmplChunk (ramp (2, 1000), 48000, 24, 100, 200, 60, true);
    juce::MemoryInputStream in (bytes, false);
    const auto loop = readWavSmplLoop (in);
    ASSERT_TRUE (loop.has_value());
    EXPECT_EQ (loop->loopStart, 100);
    EXPECT_EQ (loop->loopEnd, 200);

    juce::MemoryInputStream again (bytes, false);
    EXPECT_EQ (readWavSmplUnityNote (again), 60);

    // A one-shot file carries the smpl chunk with zero loops: a unity note but no loop.
    const auto oneShot = writeWavWithSmplChunk (ramp (1, 300), 44100, 16, 0, 0, 48, false);
    juce::MemoryInputStream oneShotIn (oneShot, false);
    EXPECT_FALSE (readWavSmplLoop (oneShotIn).has_value());
    juce::MemoryInputStream oneShotNote (oneShot, false);
    EXPECT_EQ (readWavSmplUnityNote (oneShotNote), 48);
}

TEST (WavExport, SamplesAreClampedScaledAndRoundedHalfAwayFromZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float input[] = { 1.5f, -2.0f, 0.5f, nan, -0.5f, 1.0f, -1.0f, 0.0f };
    const int n = (int) std::size (input);
    juce::AudioBuffer<float> b (1, n);
    for (int i = 0; i < n; ++i)
        b.setSample (0, i, input[i]);

    const int16_t expected16[] = { 32767, -32767, 16384, 0, -16384, 32767, -32767, 0 };
    const auto file16 = writeWavWithSmplChunk (b, 44100, 16, 0, 0, 60, false);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ ((int16_t) u16At (file16, 44 + 2 * (size_t) i), expected16[i]) << "sample " << i;

    const int32_t expected24[] = { 8388607, -8388607, 4194304, 0, -4194304, 8388607, -8388607, 0 };
    const auto file24 = writeWavWithSmplChunk (b, 44100, 24, 0, 0, 60, false);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ (s24At (file24, 44 + 3 * (size_t) i), expected24[i]) << "sample " << i;
}

TEST (WavExport, EverySampleIsRoundedLikeStdRoundWhateverItsPlaceInABlock)
{
    // The writer quantises four samples at a time; the values at the edges (halves, -0, the clamp,
    // NaN, infinities) and an odd count that leaves a tail must come out as the plain rule says.
    const float specials[] = { 0.5f / 8388607.0f, -0.5f / 8388607.0f, 1.5f / 8388607.0f, -0.0f, 1.0f, -1.0f,
                               1.0000001f, -1.0000001f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
    juce::Random random (5);
    juce::AudioBuffer<float> b (1, 4099);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, i < (int) std::size (specials) * 3 ? specials[i % std::size (specials)] : random.nextFloat() * 2.4f - 1.2f);
    for (const int depth : { 16, 24 })
    {
        const double scale = depth == 24 ? 8388607.0 : 32767.0;
        const auto file = writeWavWithSmplChunk (b, 48000, depth, 0, 0, 60, false);
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const float x = b.getSample (0, i);
            const auto expected = std::isnan (x) ? 0 : (int32_t) std::round ((double) std::clamp (x, -1.0f, 1.0f) * scale);
            const auto got = depth == 24 ? s24At (file, 44 + 3 * (size_t) i) : (int32_t) (int16_t) u16At (file, 44 + 2 * (size_t) i);
            ASSERT_EQ (got, expected) << "depth " << depth << " sample " << i << " value " << x;
        }
    }
}

TEST (WavExport, TheLevelGainWritesWhatTheBuffersOwnApplyGainWouldHold)
{
    // The export's level step is a gain handed to the writer instead of a pass over a copy of the
    // audio; the file must be the one written from the scaled copy, byte for byte, at both depths,
    // across the writer's blocks, with odd values (NaN, past full scale, -0) among them.
    juce::Random random (11);
    juce::AudioBuffer<float> audio (2, 5003);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * 1.3f);
    audio.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 4000, -0.0f);
    for (const float gain : { 1.0f, 0.98855f, 1.7f, 0.001f })
        for (const int depth : { 16, 24 })
        {
            auto scaled = audio;
            scaled.applyGain (gain);
            EXPECT_TRUE (writeWavWithSmplChunk (audio, 48000, depth, 100, 4000, 60, true, gain)
                         == writeWavWithSmplChunk (scaled, 48000, depth, 100, 4000, 60, true))
                << "gain " << gain << " depth " << depth;
        }
}

TEST (WavExport, ChannelsAreInterleavedByFrame)
{
    juce::AudioBuffer<float> b (3, 2);
    const float values[3][2] = { { 0.1f, 0.2f }, { -0.3f, -0.4f }, { 0.5f, 0.6f } };
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 2; ++i)
            b.setSample (ch, i, values[ch][i]);
    const auto file = writeWavWithSmplChunk (b, 48000, 16, 0, 0, 60, false);
    for (int frame = 0; frame < 2; ++frame)
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ ((int16_t) u16At (file, 44 + 2 * (size_t) (frame * 3 + ch)), (int16_t) std::lround (values[ch][frame] * 32767.0));
}

TEST (WavExport, WrittenDepthIs24AboveSixteenBitsElse16)
{
    const std::pair<int, int> rows[] = { { 8, 16 }, { 16, 16 }, { 20, 24 }, { 24, 24 }, { 32, 24 }, { 0, 16 }, { -1, 16 } };
    for (const auto& [requested, written] : rows)
        EXPECT_EQ (exportWrittenBitDepth (requested), written) << requested;
}
