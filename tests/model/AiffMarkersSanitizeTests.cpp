#include "model/AiffMarkers.h"

#include "ChunkFixtures.h"

#include <gtest/gtest.h>

// Every truncation and every damaged size or count field of an AIFF with MARK and INST chunks is
// parsed (under ASan and UBSan in the sanitize build): never a crash, never a loop other than the
// one the file holds.

using namespace corvanta::test;

namespace
{
constexpr int trueStart = 1000, trueEnd = 3000;

struct Fixture
{
    Bytes bytes;
    size_t loopDataEnd = 0;         // first byte after both the MARK and the INST chunk
    std::vector<std::pair<size_t, size_t>> fields; // offset and width of sizes (4), the marker count (2), a name length (1)
};

Fixture makeFixture (const char* formType)
{
    Fixture f;
    f.bytes = aiffFile (4000,
                        { aiffChunk ("MARK", markData ({ { 1, trueStart, "loop start" }, { 2, trueEnd, "end" }, { 3, 50, "" } })),
                          aiffChunk ("INST", instData (60, { 1, 1, 2 }, { 1, 3, 2 })) },
                        formType);
    f.fields.push_back ({ 4, 4 });
    size_t pos = 12;
    while (pos + 8 <= f.bytes.size())
    {
        f.fields.push_back ({ pos + 4, 4 });
        const uint32_t size = ((uint32_t) f.bytes[pos + 4] << 24) | (f.bytes[pos + 5] << 16) | (f.bytes[pos + 6] << 8) | f.bytes[pos + 7];
        if (std::memcmp (&f.bytes[pos], "MARK", 4) == 0)
        {
            f.fields.push_back ({ pos + 8, 2 });      // marker count
            f.fields.push_back ({ pos + 8 + 8, 1 });  // first marker's name length
        }
        if (std::memcmp (&f.bytes[pos], "INST", 4) == 0)
            f.loopDataEnd = pos + 8 + size;
        pos += 8 + size + (size & 1);
    }
    return f;
}

AiffLoopMarkers parse (const Bytes& bytes, size_t length)
{
    juce::MemoryInputStream in (bytes.data(), length, false);
    return readAiffLoopMarkers (in);
}

void expectNoneOrTrueLoop (const AiffLoopMarkers& m, const std::string& what)
{
    EXPECT_EQ (m.loopStart.has_value(), m.loopEnd.has_value()) << what;
    if (m.loopStart)
    {
        EXPECT_EQ (*m.loopStart, trueStart) << what;
        EXPECT_EQ (*m.loopEnd, trueEnd) << what;
    }
    if (m.baseNote)
    {
        EXPECT_TRUE (*m.baseNote >= 0 && *m.baseNote <= 127) << what;
    }
}

TEST (AiffMarkersSanitize, EveryTruncationGivesNoLoopOrTheWholeLoop)
{
    for (const char* formType : { "AIFF", "AIFC" })
    {
        const auto f = makeFixture (formType);
        const auto whole = parse (f.bytes, f.bytes.size());
        ASSERT_EQ (whole.loopStart, std::optional<int> (trueStart));
        for (size_t n = 0; n < f.bytes.size(); ++n)
        {
            const auto m = parse (f.bytes, n);
            if (n < f.loopDataEnd)
            {
                EXPECT_FALSE (m.loopStart.has_value()) << formType << " truncated at " << n;
            }
            expectNoneOrTrueLoop (m, std::string (formType) + " truncated at " + std::to_string (n));
        }
    }
}

TEST (AiffMarkersSanitize, DamagedSizeAndCountFieldsNeverCrashOrInventALoop)
{
    const uint8_t patterns[] = { 0x00, 0xff, 0x7f, 0x80, 0x01, 0xfe };
    for (const char* formType : { "AIFF", "AIFC" })
    {
        const auto f = makeFixture (formType);
        for (auto [field, width] : f.fields)
            for (size_t b = 0; b < width; ++b)
                for (uint8_t pattern : patterns)
                {
                    auto damaged = f.bytes;
                    damaged[field + b] = pattern;
                    expectNoneOrTrueLoop (parse (damaged, damaged.size()),
                                          std::string (formType) + " field " + std::to_string (field) + " byte " + std::to_string (b));
                }
    }
}

TEST (AiffMarkersSanitize, ChunkRunningPastTheFileEndsTheWalk)
{
    auto f = makeFixture ("AIFF");
    // The MARK chunk is the first after COMM: its size field follows COMM.
    size_t markSize = 0;
    for (auto [field, width] : f.fields)
        if (width == 4 && field >= 8 && std::memcmp (&f.bytes[field - 4], "MARK", 4) == 0)
            markSize = field;
    ASSERT_NE (markSize, 0u);
    auto damaged = f.bytes;
    damaged[markSize] = 0x7f;
    const auto m = parse (damaged, damaged.size());
    EXPECT_FALSE (m.loopStart.has_value());
    EXPECT_FALSE (m.baseNote.has_value()); // INST lies after the broken chunk and is never reached
}
} // namespace
