#include "model/FileMetadata.h"
#include "model/SmplChunk.h"

#include "ChunkFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

// Every truncation and every damaged size field of a WAV with a smpl loop is parsed (under ASan
// and UBSan in the sanitize build). A damaged file may still give the true loop when the damage
// misses it, but never another loop, and never a crash or an out-of-bounds read.

using namespace corvanta::test;

namespace
{
constexpr int64_t smplTrueStart = 100, smplTrueEnd = 200; // inclusive end 199 on disk

struct SmplFixture
{
    Bytes bytes;
    size_t smplChunkEnd = 0;          // first byte after the smpl chunk's data
    std::vector<size_t> sizeFields;   // offsets of the RIFF size and every chunk size
};

SmplFixture makeSmplFixture (bool smplAfterData)
{
    const auto smpl = riffChunk ("smpl", smplData (60, { { (uint32_t) smplTrueStart, (uint32_t) smplTrueEnd - 1 } }));
    const Bytes junk { 9, 9, 9 }; // odd size: one pad byte follows
    SmplFixture f;
    f.bytes = smplAfterData ? wavFile (301, { riffChunk ("junk", junk) }, { smpl })
                            : wavFile (300, { riffChunk ("junk", junk), smpl });

    // Walk the chunks we wrote to find their size fields and the smpl chunk's end.
    f.sizeFields.push_back (4);
    size_t pos = 12;
    while (pos + 8 <= f.bytes.size())
    {
        f.sizeFields.push_back (pos + 4);
        const uint32_t size = f.bytes[pos + 4] | (f.bytes[pos + 5] << 8) | (f.bytes[pos + 6] << 16) | ((uint32_t) f.bytes[pos + 7] << 24);
        if (std::memcmp (&f.bytes[pos], "smpl", 4) == 0)
            f.smplChunkEnd = pos + 8 + size;
        pos += 8 + size + (size & 1);
    }
    return f;
}

/** None, or exactly the loop the fixture holds. */
void expectNoSmplLoopOrTheTrueOne (const std::optional<WavSmplLoop>& loop, const std::string& what)
{
    if (loop)
    {
        EXPECT_EQ (loop->loopStart, smplTrueStart) << what;
        EXPECT_EQ (loop->loopEnd, smplTrueEnd) << what;
    }
}

std::optional<WavSmplLoop> parseSmpl (const Bytes& bytes, size_t length)
{
    juce::MemoryInputStream in (bytes.data(), length, false);
    auto loop = readWavSmplLoop (in);
    juce::MemoryInputStream noteIn (bytes.data(), length, false);
    if (auto note = readWavSmplUnityNote (noteIn))
    {
        EXPECT_TRUE (*note >= 0 && *note <= 127);
    }
    return loop;
}

TEST (SmplChunkSanitize, EveryTruncationGivesNoLoopOrTheWholeLoop)
{
    for (bool after : { false, true })
    {
        const auto f = makeSmplFixture (after);
        ASSERT_TRUE (parseSmpl (f.bytes, f.bytes.size()).has_value());
        for (size_t n = 0; n < f.bytes.size(); ++n)
        {
            const auto loop = parseSmpl (f.bytes, n);
            if (n < f.smplChunkEnd)
            {
                EXPECT_FALSE (loop.has_value()) << "truncated at " << n;
            }
            expectNoSmplLoopOrTheTrueOne (loop, "truncated at " + std::to_string (n));
        }
    }
}

TEST (SmplChunkSanitize, DamagedSizeFieldsNeverCrashOrInventALoop)
{
    const uint8_t patterns[] = { 0x00, 0xff, 0x7f, 0x80, 0x01, 0xfe };
    for (bool after : { false, true })
    {
        const auto f = makeSmplFixture (after);
        for (size_t field : f.sizeFields)
            for (size_t b = 0; b < 4; ++b)
                for (uint8_t pattern : patterns)
                {
                    auto damaged = f.bytes;
                    damaged[field + b] = pattern;
                    damaged[field + b] ^= (pattern == f.bytes[field + b]) ? 0xff : 0x00;
                    expectNoSmplLoopOrTheTrueOne (parseSmpl (damaged, damaged.size()),
                                          "size field at " + std::to_string (field) + " byte " + std::to_string (b));
                }
    }
}

TEST (SmplChunkSanitize, SmplSizeRunningPastTheFileGivesNoLoop)
{
    auto f = makeSmplFixture (true);
    const size_t smplSizeField = f.sizeFields.back();
    for (uint32_t size : { 0xffffffffu, 0x80000000u, 0x7fffffffu, (uint32_t) (f.bytes.size()) })
    {
        auto damaged = f.bytes;
        damaged[smplSizeField] = uint8_t (size);
        damaged[smplSizeField + 1] = uint8_t (size >> 8);
        damaged[smplSizeField + 2] = uint8_t (size >> 16);
        damaged[smplSizeField + 3] = uint8_t (size >> 24);
        EXPECT_FALSE (parseSmpl (damaged, damaged.size()).has_value()) << size;
    }
}

TEST (SmplChunkSanitize, SmplLoopCountAndShortChunksGiveNoLoop)
{
    for (uint32_t smplSize : { 0u, 20u, 43u, 44u, 51u })
    {
        auto data = smplData (60, { { 100, 199 } });
        data.resize (smplSize);
        const auto bytes = wavFile (300, { riffChunk ("smpl", data) });
        EXPECT_FALSE (parseSmpl (bytes, bytes.size()).has_value()) << smplSize;
    }
}

TEST (SmplChunkSanitize, TruncatedFilesThroughApplyFileLoopMetadata)
{
    TempFolder temp;
    const auto f = makeSmplFixture (false);
    for (size_t n = 0; n < f.bytes.size(); n += 37)
    {
        const auto file = temp.file ("cut" + juce::String ((int) n) + ".wav");
        ASSERT_TRUE (writeBytes (file, Bytes (f.bytes.begin(), f.bytes.begin() + (long) n)));
        SampleModel sample;
        sample.length = 300;
        applyFileLoopMetadata (sample, file, 0);
        if (sample.hasExistingLoop)
        {
            EXPECT_EQ (sample.loopStart, smplTrueStart) << n;
            EXPECT_EQ (sample.loopEnd, smplTrueEnd) << n;
        }
    }
}
} // namespace
