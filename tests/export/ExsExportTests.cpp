/*
 * Checks the EXS instrument writer at two levels: the bytes of the finished file, and the zones
 * that regions resolve to before anything is written. The byte tests build regions with exs(),
 * adjust them with looped(), with() or without(), pass them to writeExsInstrument() and split the
 * result with chunksOf(), then read payload fields at fixed offsets. Chunks are addressed by
 * position: the instrument, the zones, the groups, the samples, then one parameter chunk. The
 * resolution tests bypass the bytes and compare zones as one-line strings, so their order is
 * tested too. Tests share no state, as each builds its own regions.
 */
#include "export/ExsExport.h"

#include "ExportTestSupport.h"

#include <array>
#include <cstring>

using namespace corvanta::test;

namespace
{
// A complete, unlooped region that resolves to a zone. The clamping test depends on its 1000
// frames, and other tests look for its numbers in the payloads, so changing a default here changes
// expected values below. An rrIndex of 0 means the region belongs to no particular round-robin
// pass.
juce::var exs (const juce::String& sample, int pitch, int velocity = 100, int rrIndex = 0)
{
    return region ({ { "sample", sample }, { "pitch", pitch }, { "velocity", velocity }, { "loopEnabled", false }, { "rrIndex", rrIndex },
                     { "exsWavBytes", 9000 }, { "exsWaveDataStart", 44 }, { "exsFrameCount", 1000 }, { "exsSampleRate", 48000 },
                     { "exsBitDepth", 24 }, { "exsChannels", 2 } });
}

// The var refers to a shared object, so the key disappears from the caller's region as well.
// Callers here pass a freshly built region, which keeps one test row from altering another.
juce::var without (juce::var r, const char* key)
{
    r.getDynamicObject()->removeProperty (key);
    return r;
}

/** "file root keyLow-keyHigh velocityLow-velocityHigh rr" of a zone. */
juce::String summary (const ResolvedExsZone& z)
{
    return z.sampleFile + " " + juce::String (z.rootKey) + " " + juce::String (z.keyLow) + "-" + juce::String (z.keyHigh) + " "
           + juce::String (z.velocityLow) + "-" + juce::String (z.velocityHigh) + " rr" + juce::String (z.rrIndex);
}

juce::StringArray summaries (const juce::Array<juce::var>& list)
{
    // The strings keep the order in which the resolver produced the zones, so a comparison fails
    // on a wrong order as well as on a wrong range.
    std::vector<ResolvedExsZone> zones;
    resolveExsZones (list, zones);
    juce::StringArray out;
    for (const auto& z : zones)
        out.add (summary (z));
    return out;
}

const uint8_t* bytesOf (const juce::MemoryBlock& b)
{
    return static_cast<const uint8_t*> (b.getData());
}

// Reads four bytes, lowest first, whatever the byte order of the host: 54 04 00 00 gives 0x0454 =
// 1108. The bytes are widened to unsigned before shifting because a top byte of 0x80 or more would
// not fit a signed int. The offset is not checked, so callers assert the chunk count or block size
// first.
int32_t s32At (const juce::MemoryBlock& b, size_t offset)
{
    const auto* p = bytesOf (b) + offset;
    return (int32_t) ((uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24));
}

int16_t s16At (const juce::MemoryBlock& b, size_t offset)
{
    const auto* p = bytesOf (b) + offset;
    // The cast restores the sign: the bytes F2 FF give 0xFFF2, which becomes -14.
    return (int16_t) (p[0] | (p[1] << 8));
}

struct Chunk
{
    // A type read from a file is one byte, 0 to 255, so -1 marks a chunk that was not filled in.
    int type = -1;
    int index = 0;
    int flags = 0;
    juce::String name;
    juce::MemoryBlock payload;
    // Position of the 84-byte header in the file, for tests that compare raw header bytes; the
    // payload starts at offset + 84.
    size_t offset = 0;
};

/** Walks the chunks of an instrument file; fails the test on any header that does not fit. */
std::vector<Chunk> chunksOf (const juce::MemoryBlock& file)
{
    std::vector<Chunk> chunks;
    size_t pos = 0;
    // An empty file yields no chunks and no failure, so tests assert the number of chunks before
    // indexing into them.
    while (pos < file.getSize())
    {
        if (pos + 84 > file.getSize())
        {
            // The fatal ASSERT macros need a function returning void, so a failure is recorded
            // here and the loop left by hand. Going on would read past the block.
            ADD_FAILURE() << "truncated header at " << pos;
            break;
        }
        const auto* h = bytesOf (file) + pos;
        EXPECT_EQ (h[0], 1);
        EXPECT_EQ (h[1], 1);
        EXPECT_EQ (h[2], 0);
        EXPECT_EQ (std::memcmp (h + 16, "TBOS", 4), 0);
        EXPECT_EQ (h[83], 0) << "name field ends with a zero byte";
        Chunk c;
        c.type = h[3];
        c.index = s32At (file, pos + 8);
        c.flags = s32At (file, pos + 12);
        // Reads up to the first zero byte. The name field covers header bytes 20 to 83, and the
        // check on byte 83 is what shows that the string ends inside it.
        c.name = juce::String (reinterpret_cast<const char*> (h + 20));
        c.offset = pos;
        const auto size = (size_t) s32At (file, pos + 4);
        if (pos + 84 + size > file.getSize())
        {
            ADD_FAILURE() << "payload past the end at " << pos;
            break;
        }
        // Copies the bytes. Many tests pass the writer's result as a temporary, which is gone by
        // the time they look at the payloads.
        c.payload = juce::MemoryBlock (h + 84, size);
        chunks.push_back (std::move (c));
        // Payloads follow each other without padding: a first payload of 40 bytes puts the second
        // header at 0 + 84 + 40 = 124.
        pos += 84 + size;
    }
    return chunks;
}
} // namespace

TEST (ExsExport, OneLoopedZoneFile)
{
    const auto file = writeExsInstrument ("Keys", regions ({ looped (exs ("Keys C3.wav", 60), 100, 900) }));
    // Each term after the first two is a header plus its payload: 180 = 84 + 96, 176 = 84 + 92,
    // 676 = 84 + 592 and 1192 = 84 + 1108.
    ASSERT_EQ (file.getSize(), 2348u); // 84 + 40 + 180 + 176 + 676 + 1192

    const auto chunks = chunksOf (file);
    ASSERT_EQ (chunks.size(), 5u);
    const int types[] = { 0, 1, 2, 3, 4 };
    const int sizes[] = { 40, 96, 92, 592, 1108 };
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (chunks[i].type, types[i]);
        EXPECT_EQ ((int) chunks[i].payload.getSize(), sizes[i]);
    }
    EXPECT_EQ (chunks[0].name, "Keys");
    // The zone takes the file name without its extension, while the sample chunk keeps the full
    // name because it refers to the WAV.
    EXPECT_EQ (chunks[1].name, "Keys C3");
    EXPECT_EQ (chunks[2].name, "Group 1");
    EXPECT_EQ (chunks[3].name, "Keys C3.wav");
    EXPECT_EQ (chunks[4].name, "");
    EXPECT_EQ (chunks[4].flags, 0x4000);

    // The group chunk's header, byte for byte.
    const uint8_t groupHeader[] = { 0x01, 0x01, 0x00, 0x02, 0x5C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    EXPECT_EQ (std::memcmp (bytesOf (file) + chunks[2].offset, groupHeader, 16), 0);
    EXPECT_EQ (std::memcmp (bytesOf (file) + chunks[2].offset + 16, "TBOSGroup 1", 11), 0);
    // "TBOS" and "Group 1" take 4 + 7 = 11 bytes from offset 16, so the padding starts at 27 and
    // must be zero up to the end of the header.
    for (size_t i = 27; i < 84; ++i)
        EXPECT_EQ (bytesOf (file)[chunks[2].offset + i], 0) << i;
    // -1 says that no group comes before this one; linked round-robin groups hold the index of
    // their predecessor here.
    EXPECT_EQ (s32At (chunks[2].payload, 80), -1);

    // Bytes 4 to 7 are the payload size, 0x0454 = 1108, and bytes 12 to 15 the flags 0x4000, both
    // lowest byte first.
    const uint8_t parameterHeader[] = { 0x01, 0x01, 0x00, 0x04, 0x54, 0x04, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0 };
    EXPECT_EQ (std::memcmp (bytesOf (file) + chunks[4].offset, parameterHeader, 16), 0);
    EXPECT_EQ (std::memcmp (bytesOf (file) + chunks[4].offset + 16, "TBOS", 4), 0);
    for (size_t i = 20; i < 84; ++i)
        EXPECT_EQ (bytesOf (file)[chunks[4].offset + i], 0) << i;

    // Instrument payload: zones, groups, samples.
    EXPECT_EQ (s32At (chunks[0].payload, 4), 1);
    EXPECT_EQ (s32At (chunks[0].payload, 8), 1);
    EXPECT_EQ (s32At (chunks[0].payload, 12), 1);
    EXPECT_EQ (s32At (chunks[0].payload, 16), 1);

    // Zone payload of a looped zone.
    const auto& zone = chunks[1].payload;
    // An unlooped zone has 0x09 here, so the lowest bit tells a one-shot from a looped zone.
    EXPECT_EQ (bytesOf (zone)[0], 0x08);
    EXPECT_EQ (bytesOf (zone)[1], 60);
    // Bytes 6 and 7 are the key range, 9 and 10 the velocity range. A lone region has no
    // neighbours to share with, so both run from 0 to 127.
    EXPECT_EQ (bytesOf (zone)[6], 0);
    EXPECT_EQ (bytesOf (zone)[7], 127);
    EXPECT_EQ (bytesOf (zone)[9], 0);
    EXPECT_EQ (bytesOf (zone)[10], 127);
    EXPECT_EQ (s32At (zone, 16), 1000);
    // Loop start and exclusive end, in frames. Both lie within the 1000 frames, so they are
    // written unchanged.
    EXPECT_EQ (s32At (zone, 20), 100);
    EXPECT_EQ (s32At (zone, 24), 900);
    EXPECT_EQ (bytesOf (zone)[33], 1);
    EXPECT_EQ (s32At (zone, 88), 0);
    EXPECT_EQ (s32At (zone, 92), 0);

    // Sample payload.
    const auto& sample = chunks[3].payload;
    EXPECT_EQ (s32At (sample, 0), 44);
    EXPECT_EQ (s32At (sample, 4), 1000);
    EXPECT_EQ (s32At (sample, 8), 48000);
    EXPECT_EQ (s32At (sample, 12), 24);
    EXPECT_EQ (s32At (sample, 16), 2);
    EXPECT_EQ (s32At (sample, 20), 2);
    EXPECT_EQ (std::memcmp (bytesOf (sample) + 28, "EVAW", 4), 0);
    EXPECT_EQ (s32At (sample, 32), 9000);
    // The file name field runs from 336 to the end of the 592-byte payload: 256 bytes, or 255
    // characters and a zero.
    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytesOf (sample) + 336)), "Keys C3.wav");
}

TEST (ExsExport, OneShotZoneFlags)
{
    const auto file = writeExsInstrument ("Keys", regions ({ exs ("hit.wav", 38) }));
    const auto chunks = chunksOf (file);
    ASSERT_EQ (chunks.size(), 5u);
    const auto& zone = chunks[1].payload;
    EXPECT_EQ (bytesOf (zone)[0], 0x09);
    // Covers both 32-bit loop points, at 20 and 24: without a loop they stay zero instead of
    // spanning the sample.
    for (size_t i = 20; i < 28; ++i)
        EXPECT_EQ (bytesOf (zone)[i], 0) << i;
    EXPECT_EQ (bytesOf (zone)[33], 0);
}

TEST (ExsExport, LoopPointsAreClampedIntoTheSample)
{
    struct Row
    {
        int start, end, writtenStart, writtenEnd;
    };
    // With 1000 frames the start is limited to 999 first, then the end to between start + 1 and
    // 1000. For 2000..10 the start becomes 999, and the end of 10 is raised to 1000. The loop
    // therefore holds at least one frame, as 10..10 shows by becoming 10..11.
    const Row rows[] = { { 100, 5000, 100, 1000 }, { 1000, 1200, 999, 1000 }, { 2000, 10, 999, 1000 }, { 10, 10, 10, 11 } };
    for (const auto& row : rows)
    {
        const auto chunks = chunksOf (writeExsInstrument ("K", regions ({ looped (exs ("a.wav", 60), row.start, row.end) })));
        ASSERT_EQ (chunks.size(), 5u);
        EXPECT_EQ (s32At (chunks[1].payload, 20), row.writtenStart) << row.start << ".." << row.end;
        EXPECT_EQ (s32At (chunks[1].payload, 24), row.writtenEnd) << row.start << ".." << row.end;
    }

    // A loop without its end key: the start is kept and the end raised to one frame after it.
    const auto noEnd = chunksOf (writeExsInstrument ("K", regions ({ without (looped (exs ("a.wav", 60), 300, 400), "loopEndExclusive") })));
    ASSERT_EQ (noEnd.size(), 5u);
    EXPECT_EQ (s32At (noEnd[1].payload, 20), 300);
    EXPECT_EQ (s32At (noEnd[1].payload, 24), 301);
}

TEST (ExsExport, RoundRobinGroupsLinkToTheirPredecessor)
{
    // The takes are listed as 2, 1, 3 on purpose: the checks below expect zones and groups in pass
    // order, not list order.
    const auto file = writeExsInstrument ("Keys", regions ({ exs ("c rr2.wav", 60, 100, 2), exs ("c rr1.wav", 60, 100, 1),
                                                             exs ("c rr3.wav", 60, 100, 3) }));
    const auto chunks = chunksOf (file);
    // Zones are chunks 1 to 3, groups 4 to 6, samples 7 to 9 and the parameters 10; the loop below
    // relies on these positions.
    ASSERT_EQ (chunks.size(), 1u + 3 + 3 + 3 + 1);
    EXPECT_EQ (s32At (chunks[0].payload, 8), 3);

    for (int j = 0; j < 3; ++j)
    {
        const auto& group = chunks[4 + (size_t) j];
        EXPECT_EQ (group.type, 2);
        EXPECT_EQ (group.index, j);
        EXPECT_EQ (group.name, "RR " + juce::String (j + 1));
        // The links form a chain: -1 for the first group, then 0, then 1.
        EXPECT_EQ (s32At (group.payload, 80), j - 1);
        // Bytes 52 and 84 are checked again on the plain group further down, where both must be 0.
        EXPECT_EQ (bytesOf (group.payload)[52], 4);
        EXPECT_EQ (bytesOf (group.payload)[84], 2);
        EXPECT_EQ (bytesOf (group.payload)[34], 2);
        EXPECT_EQ (bytesOf (group.payload)[55], 4);
        EXPECT_EQ (bytesOf (group.payload)[91], 1);

        const auto& zone = chunks[1 + (size_t) j];
        EXPECT_EQ (zone.name, "c rr" + juce::String (j + 1));
        EXPECT_EQ (s32At (zone.payload, 88), j);      // group = rrIndex - 1
        EXPECT_EQ (s32At (zone.payload, 92), j);      // its own sample
        EXPECT_EQ (chunks[7 + (size_t) j].index, j);
    }

    // All in pass 1: no round-robin mode, one plain group.
    const auto plain = chunksOf (writeExsInstrument ("Keys", regions ({ exs ("a.wav", 60, 100, 1), exs ("b.wav", 72, 100, 1) })));
    ASSERT_EQ (plain.size(), 1u + 2 + 1 + 2 + 1);
    EXPECT_EQ (plain[3].name, "Group 1");
    EXPECT_EQ (s32At (plain[3].payload, 80), -1);
    EXPECT_EQ (bytesOf (plain[3].payload)[52], 0);
    EXPECT_EQ (bytesOf (plain[3].payload)[84], 0);
    EXPECT_EQ (s32At (plain[1].payload, 88), 0);
    EXPECT_EQ (s32At (plain[2].payload, 88), 0);

    // Passes 1 and 3 only: three groups; the second pass repeats the first take, so the key never
    // falls silent on it.
    const auto gap = chunksOf (writeExsInstrument ("Keys", regions ({ exs ("a.wav", 60, 100, 1), exs ("b.wav", 60, 100, 3) })));
    ASSERT_EQ (gap.size(), 1u + 3 + 3 + 3 + 1);
    EXPECT_EQ (s32At (gap[0].payload, 8), 3);
    EXPECT_EQ (gap[2].name, "a");
    // The repeated take gets a zone of its own in group 1, between "a" in group 0 and "b" in group
    // 2.
    EXPECT_EQ (s32At (gap[2].payload, 88), 1);
    EXPECT_EQ (s32At (gap[3].payload, 88), 2);
}

TEST (ExsExport, NamesAreCutAndReducedToPrintableAscii)
{
    const auto seventy = juce::String::repeatedString ("n", 70);
    const auto threeHundred = juce::String::repeatedString ("s", 296) + ".wav";
    const auto accented = juce::String::fromUTF8 ("Caf\xc3\xa9\tC3.wav");
    const auto file = writeExsInstrument (seventy, regions ({ exs (threeHundred, 60), exs (accented, 72) }));
    const auto chunks = chunksOf (file);
    ASSERT_EQ (chunks.size(), 1u + 2 + 1 + 2 + 1);

    // The header's name field has 64 bytes, and the last must stay zero, so 70 characters are cut
    // to 63.
    EXPECT_EQ (chunks[0].name, juce::String::repeatedString ("n", 63));
    EXPECT_EQ (bytesOf (file)[20 + 63], 0);
    EXPECT_EQ (chunks[1].name, juce::String::repeatedString ("s", 63));          // zone name, cut
    EXPECT_EQ (chunks[4].name, juce::String::repeatedString ("s", 63));          // sample chunk header, cut
    const juce::String field (reinterpret_cast<const char*> (bytesOf (chunks[4].payload) + 336));
    // The 300-character name is cut at 255, which falls before the extension, so only the repeated
    // letter is left.
    EXPECT_EQ (field, juce::String::repeatedString ("s", 255));
    EXPECT_EQ (bytesOf (chunks[4].payload)[336 + 255], 0);

    // One "_" per character, not per byte.
    EXPECT_EQ (chunks[2].name, "Caf__C3");
    EXPECT_EQ (juce::String (reinterpret_cast<const char*> (bytesOf (chunks[5].payload) + 336)), "Caf__C3.wav");

    const auto blank = chunksOf (writeExsInstrument ("   ", regions ({ exs ("a.wav", 60) })));
    ASSERT_FALSE (blank.empty());
    EXPECT_EQ (blank[0].name, "Instrument");
}

TEST (ExsExport, SameWavInTwoZonesGetsTwoSampleChunks)
{
    // A pitch repeated over velocity layers beside a pitch with one region.
    const auto chunks = chunksOf (writeExsInstrument ("K", regions ({ exs ("a soft.wav", 60, 40), exs ("a loud.wav", 60, 100), exs ("b.wav", 72) })));
    // Pitch 60 has two velocity layers, so the single region at 72 is written once for each layer:
    // four zones, one group and four samples. Samples therefore start at chunk 6.
    ASSERT_EQ (chunks.size(), 1u + 4 + 1 + 4 + 1);
    EXPECT_EQ (chunks[6].name, "a soft.wav");
    EXPECT_EQ (chunks[7].name, "b.wav");
    EXPECT_EQ (chunks[8].name, "a loud.wav");
    EXPECT_EQ (chunks[9].name, "b.wav");
    EXPECT_EQ (chunks[7].payload, chunks[9].payload);
    // The payloads are equal, but the index is the chunk's own place among the samples, so each
    // zone can refer to its own sample chunk.
    EXPECT_EQ (chunks[9].index, 3);
}

TEST (ExsExport, ParameterTemplate)
{
    const auto p = exsParameterTemplate();
    ASSERT_EQ (p.getSize(), 1108u);
    EXPECT_EQ (s32At (p, 0), 100);
    const std::array<std::pair<int, int>, 8> slots { { { 0, 7 }, { 4, 5 }, { 7, 243 }, { 31, 165 }, { 33, 166 }, { 36, 174 }, { 44, 183 }, { 45, 254 } } };
    const int values[] = { 0, 99, 0, 1, -1, -14, 343, 1000 };
    for (size_t i = 0; i < slots.size(); ++i)
    {
        // Slot n has one byte at 4 + n and a 16-bit value at 104 + 2n: slot 44 uses byte 48 and
        // the value at 192.
        EXPECT_EQ (bytesOf (p)[4 + (size_t) slots[i].first], slots[i].second) << "slot " << slots[i].first;
        EXPECT_EQ (s16At (p, 104 + 2 * (size_t) slots[i].first), values[i]) << "slot " << slots[i].first;
    }
    EXPECT_EQ (bytesOf (p)[4 + 46], 0);
    // Slot 46 is checked byte by byte because its value bytes stand high byte first. Read as 03 E8
    // they make 1000, but s16At() would return -6141.
    EXPECT_EQ (bytesOf (p)[104 + 92], 0x03);
    EXPECT_EQ (bytesOf (p)[104 + 93], 0xE8);
    for (size_t i = 4 + 47; i < 104; ++i)
        EXPECT_EQ (bytesOf (p)[i], 0) << i;

    EXPECT_EQ (s16At (p, 308), 378);
    EXPECT_EQ (s16At (p, 310), 0);
    EXPECT_EQ (s16At (p, 312), 375);
    EXPECT_EQ (s16At (p, 314), 1000);
    // The second table has four bytes per entry, two 16-bit numbers, starting at 308. Entry 49 is
    // at 504 and entry 50 at 508, so the table ends at 512, where the zeros begin.
    EXPECT_EQ (s16At (p, 308 + 4 * 49), 387);
    EXPECT_EQ (s16At (p, 308 + 4 * 49 + 2), -10);
    EXPECT_EQ (s16At (p, 308 + 4 * 50), 388);
    EXPECT_EQ (s16At (p, 308 + 4 * 50 + 2), 1);
    for (size_t i = 512; i < 1108; ++i)
        EXPECT_EQ (bytesOf (p)[i], 0) << i;
}

TEST (ExsExport, NothingResolvableGivesNoFile)
{
    EXPECT_EQ (writeExsInstrument ("K", {}).getSize(), 0u);
    // A region needs a WAV byte size and a frame count above zero to become a zone. When no zone
    // is left the result is an empty block, not an instrument without zones.
    EXPECT_EQ (writeExsInstrument ("K", regions ({ without (exs ("a.wav", 60), "exsWavBytes"), with (exs ("b.wav", 60), "exsFrameCount", 0),
                                                   with (exs ("", 60), "sample", "") }))
                   .getSize(),
               0u);
}

TEST (ExsZoneResolution, EdgeRows)
{
    struct Row
    {
        const char* what;
        juce::Array<juce::var> regions;
        // Expected summaries in resolver order. Without round robins a velocity layer is listed
        // across all pitches before the next layer; with them the order is pass, then pitch, then
        // layer.
        juce::StringArray zones;
    };
    // Neighbouring pitches split the keys at their rounded-down midpoint: 36 and 48 meet at 42,
    // giving 0-42 and 43-127. A pitch with fewer layers than the others repeats its loudest, as
    // e2.wav does. A repeated round-robin take is the one of the lowest pass, not the first in the
    // list: l1 returns in pass 3 although l2 is listed before it. Regions that give no zone still
    // claim keys: ok.wav at 60 ends at 61 because of the dropped region at 62.
    const Row rows[] = {
        { "one region", regions ({ exs ("a.wav", 50) }), { "a.wav 50 0-127 0-127 rr0" } },
        { "two pitches", regions ({ exs ("b.wav", 48), exs ("a.wav", 36) }), { "a.wav 36 0-42 0-127 rr0", "b.wav 48 43-127 0-127 rr0" } },
        { "three layers beside single regions",
          regions ({ exs ("c1.wav", 48, 30), exs ("c2.wav", 48, 60), exs ("c3.wav", 48, 90), exs ("d.wav", 60), exs ("e1.wav", 72, 50),
                     exs ("e2.wav", 72, 120) }),
          { "c1.wav 48 0-54 0-41 rr0", "d.wav 60 55-66 0-41 rr0", "e1.wav 72 67-127 0-41 rr0", "c2.wav 48 0-54 42-84 rr0",
            "d.wav 60 55-66 42-84 rr0", "e2.wav 72 67-127 42-84 rr0", "c3.wav 48 0-54 85-127 rr0", "d.wav 60 55-66 85-127 rr0",
            "e2.wav 72 67-127 85-127 rr0" } },
        { "equal pitch and velocity form two layers", regions ({ exs ("x.wav", 60), exs ("y.wav", 60) }),
          { "x.wav 60 0-127 0-63 rr0", "y.wav 60 0-127 64-127 rr0" } },
        { "round robins over four pitches",
          regions ({ exs ("a2", 40, 100, 2), exs ("a1", 40, 100, 1), exs ("b1", 50, 100, 1), exs ("b2", 50, 100, 2), exs ("c1", 60, 100, 1),
                     exs ("c2", 60, 100, 2), exs ("d1", 70, 100, 1), exs ("d2", 70, 100, 2) }),
          { "a1 40 0-45 0-127 rr1", "b1 50 46-55 0-127 rr1", "c1 60 56-65 0-127 rr1", "d1 70 66-127 0-127 rr1", "a2 40 0-45 0-127 rr2",
            "b2 50 46-55 0-127 rr2", "c2 60 56-65 0-127 rr2", "d2 70 66-127 0-127 rr2" } },
        { "a region without a round-robin index plays in every pass",
          regions ({ exs ("a1", 40, 100, 1), exs ("a2", 40, 100, 2), exs ("none", 60, 100, 0), without (exs ("nokey", 80), "rrIndex") }),
          { "a1 40 0-50 0-127 rr1", "none 60 51-70 0-127 rr1", "nokey 80 71-127 0-127 rr1", "a2 40 0-50 0-127 rr2",
            "none 60 51-70 0-127 rr2", "nokey 80 71-127 0-127 rr2" } },
        { "layers inside a pass, pitch by pitch; a pitch without a take in a pass repeats its first",
          regions ({ exs ("p1 soft", 40, 30, 1), exs ("p1 loud", 40, 90, 1), exs ("q1", 60, 100, 1), exs ("p2", 40, 100, 2) }),
          { "p1 soft 40 0-50 0-63 rr1", "p1 loud 40 0-50 64-127 rr1", "q1 60 51-127 0-63 rr1", "q1 60 51-127 64-127 rr1",
            "p2 40 0-50 0-127 rr2", "q1 60 51-127 0-127 rr2" } },
        { "layers rank by level, also where one of them has no index",
          regions ({ exs ("loud", 40, 120, 0), exs ("soft", 40, 20, 1), exs ("soft2", 40, 20, 2) }),
          { "soft 40 0-127 0-63 rr1", "loud 40 0-127 64-127 rr1", "soft2 40 0-127 0-63 rr2", "loud 40 0-127 64-127 rr2" } },
        { "everything in pass 1 keeps its index", regions ({ exs ("a", 40, 100, 1), exs ("b", 60, 100, 1) }),
          { "a 40 0-50 0-127 rr1", "b 60 51-127 0-127 rr1" } },
        { "pitches below the keyboard meet at 0 as layers", regions ({ exs ("m5", -5, 100), exs ("m3", -3, 100) }),
          { "m5 0 0-127 0-63 rr0", "m3 0 0-127 64-127 rr0" } },
        { "passes 1 and 3", regions ({ exs ("r1", 60, 100, 1), exs ("r3", 60, 100, 3) }),
          { "r1 60 0-127 0-127 rr1", "r1 60 0-127 0-127 rr2", "r3 60 0-127 0-127 rr3" } },
        { "layers placed in ranges of their own beside a note split evenly; the softest from 0",
          regions ({ placed (exs ("c1", 48, 20), 1, 20), placed (exs ("c3", 48, 108), 91, 127), placed (exs ("c2", 48, 55), 21, 90),
                     exs ("d", 60) }),
          { "c1 48 0-54 0-20 rr0", "d 60 55-127 0-41 rr0", "c2 48 0-54 21-90 rr0", "d 60 55-127 42-84 rr0", "c3 48 0-54 91-127 rr0",
            "d 60 55-127 85-127 rr0" } },
        { "placed layers in every pass; a layer without a take of the pass repeats its first",
          regions ({ placed (exs ("s1", 40, 30, 1), 1, 30), placed (exs ("s2", 40, 30, 2), 1, 30), placed (exs ("s3", 40, 30, 3), 1, 30),
                     placed (exs ("l2", 40, 127, 2), 31, 127), placed (exs ("l1", 40, 127, 1), 31, 127) }),
          { "s1 40 0-127 0-30 rr1", "l1 40 0-127 31-127 rr1", "s2 40 0-127 0-30 rr2", "l2 40 0-127 31-127 rr2", "s3 40 0-127 0-30 rr3",
            "l1 40 0-127 31-127 rr3" } },
        { "unresolvable regions leave no zone",
          regions ({ exs ("ok.wav", 60), without (exs ("nobytes.wav", 62), "exsWavBytes"), with (exs ("noframes.wav", 64), "exsFrameCount", 0) }),
          { "ok.wav 60 0-61 0-127 rr0" } },
    };
    for (const auto& row : rows)
        EXPECT_EQ (summaries (row.regions), row.zones) << row.what;
}

TEST (ExsZoneResolution, ZoneFactsAndFallbacks)
{
    // Leaves out the loop end, bit depth, channel count and round-robin index, and gives a loop
    // start, data start and sample rate that are out of range, so each fallback shows up in one
    // zone.
    auto bare = region ({ { "sample", "take.01.wav" }, { "pitch", 60 }, { "loopEnabled", true }, { "loopStart", -20 },
                          { "exsWavBytes", 500 }, { "exsWaveDataStart", 0 }, { "exsFrameCount", 100 }, { "exsSampleRate", 0 } });
    // getDynamicObject() returns a pointer that owns nothing; the region variable has to outlive
    // the call.
    const auto zone = makeResolvedExsZone (bare.getDynamicObject(), 60, 0, 127, 0, 127);
    ASSERT_TRUE (zone.has_value());
    // Only the last extension is removed; the earlier dot belongs to the name.
    EXPECT_EQ (zone->zoneName, "take.01");
    EXPECT_TRUE (zone->loopEnabled);
    EXPECT_FALSE (zone->oneShot);
    EXPECT_EQ (zone->loopStart, 0);
    // Resolution leaves the end at 0. Raising it to one frame after the start happens when the
    // file is written, as the loop clamping test shows.
    EXPECT_EQ (zone->loopEndExclusive, 0); // no end key
    EXPECT_EQ (zone->waveDataStart, 44);
    EXPECT_EQ (zone->sampleRate, 1);
    EXPECT_EQ (zone->bitDepth, 16);
    EXPECT_EQ (zone->channels, 1);
    EXPECT_EQ (zone->rrIndex, 0);

    // Cutting at this dot would leave an empty zone name, so the whole file name is kept.
    const auto dotFirst = makeResolvedExsZone (exs (".wav", 60).getDynamicObject(), 60, 0, 127, 0, 127);
    ASSERT_TRUE (dotFirst.has_value());
    EXPECT_EQ (dotFirst->zoneName, ".wav");

    EXPECT_FALSE (makeResolvedExsZone (nullptr, 60, 0, 127, 0, 127).has_value());
    // Starts with one stale zone, to prove that the resolver clears the output even when it has
    // nothing to add and returns false.
    std::vector<ResolvedExsZone> zones { ResolvedExsZone() };
    EXPECT_FALSE (resolveExsZones ({}, zones));
    EXPECT_TRUE (zones.empty());

    const auto ranges = computeExsVelocityRanges (5);
    // The 128 velocities do not divide evenly by five. Layer k, counted from 1, ends at 128 * k /
    // 5 rounded down, minus 1: 25 - 1 = 24, 51 - 1 = 50, and so on to 127, with no gap or overlap.
    const std::vector<std::pair<int, int>> expected { { 0, 24 }, { 25, 50 }, { 51, 75 }, { 76, 101 }, { 102, 127 } };
    EXPECT_EQ (ranges, expected);
}
