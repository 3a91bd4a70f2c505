// The EXS reader against instruments assembled byte by byte: header scanning, the zone fields,
// sample-name resolution, group velocity, the group articulation key, and the layout this
// program's own EXS export writes.

#include "import/ExsReader.h"
#include "import/ExsZoneSlicing.h"

#include "ExsFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

namespace
{
/** One zone (id 0) playing one sample chunk (id 0) named `sample`, in a group 0 when given. */
ExsBytes singleZoneFile (const ExsZoneBytes& zone, const std::string& sample = "Piano C3.wav",
                         const ExsBytes* groupPayload = nullptr)
{
    // No instrument chunk (type 0) is written, so these tests also show that zones are read
    // without one. The default zone refers to group 0 and sample 0, which match the ids used here.
    // The spaces around the group name are there to be trimmed.
    ExsBytes file;
    appendBytes (file, exsChunk (1, 0, "zone", exsZonePayload (zone)));
    if (groupPayload != nullptr)
        appendBytes (file, exsChunk (2, 0, "  Sustain  ", *groupPayload));
    appendBytes (file, exsChunk (3, 0, sample, exsSamplePayload (sample)));
    return file;
}

std::vector<ExsZone> parseBytes (const TempFolder& temp, const ExsBytes& bytes, juce::String& error)
{
    // Every call rewrites the same file, so one temporary folder serves many cases, and messages
    // that quote the file name always say test.exs.
    const auto file = temp.file ("test.exs");
    writeExsBytes (file, bytes);
    return parseExsFile (file, error);
}
} // namespace

TEST (ExsReader, FilesTooShortOrWithoutZonesFailWithTheirMessages)
{
    TempFolder temp;
    juce::String error;

    // The two sizes sit on either side of the minimum. 127 bytes are refused before any scan,
    // whatever they hold, while 128 zero bytes are long enough to be scanned and fail only because
    // no zone turns up.
    EXPECT_TRUE (parseBytes (temp, ExsBytes (127, 0x01), error).empty());
    EXPECT_EQ (error, "EXS file unreadable or empty: test.exs");

    EXPECT_TRUE (parseBytes (temp, ExsBytes (128, 0x00), error).empty());
    EXPECT_EQ (error, "No usable zones found in EXS file: test.exs");

    EXPECT_TRUE (parseExsFile (temp.file ("missing.exs"), error).empty());
    EXPECT_EQ (error, "EXS file not found: " + temp.file ("missing.exs").getFullPathName());
    // A folder exists on disk but is not a file, so it gets the same message as a missing path.
    EXPECT_TRUE (parseExsFile (temp.folder, error).empty());
    EXPECT_EQ (error, "EXS file not found: " + temp.folder.getFullPathName());
}

TEST (ExsReader, GarbageAndBrokenHeadersAreSkippedByteByByte)
{
    TempFolder temp;
    ExsZoneBytes zone;
    zone.sampleEnd = 4000;

    // Garbage, then the start of a header whose signature is not "TBOS": the real chunk starts
    // three bytes into that broken header and is still found.
    ExsBytes bytes = { 0xde, 0xad, 0xbe, 0xef, 0x01, 0x01, 0x00 };
    // The false header begins at offset 4 and the real chunk at offset 7. The false one's
    // signature would lie at offset 20, where the real chunk has three zero bytes and a T. A scan
    // that then skipped a whole 84-byte header would lose the zone; moving on one byte finds it.
    appendBytes (bytes, singleZoneFile (zone));
    // This chunk is complete and has the zone type, so only its signature keeps it from counting
    // as a second zone.
    appendBytes (bytes, exsChunk (1, 7, "bad signature", exsZonePayload (zone), -1, 0, "TBOX"));

    juce::String error;
    const auto zones = parseBytes (temp, bytes, error);
    ASSERT_EQ (zones.size(), 1u) << error;
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (zones[0].sample, "Piano C3.wav");
    EXPECT_EQ (zones[0].sliceEnd, 4000);
}

TEST (ExsReader, AChunkRunningPastTheEndStopsTheScanAndKeepsEarlierZones)
{
    TempFolder temp;
    ExsZoneBytes zone;
    auto bytes = singleZoneFile (zone);
    // The header declares 5000 bytes but only 96 follow, so the payload would end beyond the file.
    appendBytes (bytes, exsChunk (1, 1, "truncated", exsZonePayload (zone), 5000));
    juce::String error;
    const auto zones = parseBytes (temp, bytes, error);
    ASSERT_EQ (zones.size(), 1u);
}

TEST (ExsReader, SliceBoundsFollowStartEndAndSliceLength)
{
    struct Case
    {
        uint32_t start, end, sliceLength;
        int64_t sliceStart, sliceEnd;
    };
    // A zero end or length field means that limit is absent. With both present the nearer one
    // wins: 1000 + 2000 = 3000 beats 5000, but an end of 2500 beats 3000. An end before the start,
    // as in 1000 and 500, collapses to an empty slice at the start.
    const Case cases[] = {
        { 1000, 5000, 0, 1000, 5000 },
        { 1000, 5000, 2000, 1000, 3000 },
        { 1000, 0, 2000, 1000, 3000 },
        { 1000, 2500, 2000, 1000, 2500 },
        { 1000, 500, 0, 1000, 1000 },
        // Two 32-bit fields whose sum passes 2^32 stay exact, never wrap.
        { 0xfffffff0u, 0, 0x100u, 0xfffffff0ll, 0xfffffff0ll + 0x100 },
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " " + juce::String (c.end) + " " + juce::String (c.sliceLength));
        ExsZoneBytes zone;
        // The slice length occupies bytes 120 to 123, so the payload needs at least 124 bytes or
        // the fixture leaves the field out.
        zone.payloadSize = 124;
        zone.sampleStart = c.start;
        zone.sampleEnd = c.end;
        zone.sliceLength = c.sliceLength;
        juce::String error;
        const auto zones = parseBytes (temp, singleZoneFile (zone), error);
        ASSERT_EQ (zones.size(), 1u) << error;
        EXPECT_EQ (zones[0].sliceStart, c.sliceStart);
        EXPECT_EQ (zones[0].sliceEnd, c.sliceEnd);
        // The raw field keeps what the file said even where the end field decided the slice, as in
        // the case ending at 2500.
        EXPECT_EQ (zones[0].rawSliceLength, int (c.sliceLength));
    }
}

TEST (ExsReader, LoopsRunningBackwardsAreDropped)
{
    TempFolder temp;
    ExsZoneBytes zone;
    zone.loopOn = true;
    zone.loopStart = 500;
    zone.loopEnd = 400;
    juce::String error;
    auto zones = parseBytes (temp, singleZoneFile (zone), error);
    ASSERT_EQ (zones.size(), 1u);
    // Only the positions are cleared. The loop flag stays on and the raw fields keep 500 and 400,
    // so code that needs a usable loop cannot go by the flag alone.
    EXPECT_TRUE (zones[0].loopOn);
    EXPECT_EQ (zones[0].loopStart, 0);
    EXPECT_EQ (zones[0].loopEnd, 0);
    EXPECT_EQ (zones[0].rawLoopStart, 500);
    EXPECT_EQ (zones[0].rawLoopEnd, 400);

    // The same two positions in rising order are kept, which shows that the order alone caused the
    // drop.
    zone.loopStart = 400;
    zone.loopEnd = 500;
    zones = parseBytes (temp, singleZoneFile (zone), error);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_EQ (zones[0].loopStart, 400);
    EXPECT_EQ (zones[0].loopEnd, 500);
}

TEST (ExsReader, LongZonePayloadsIgnoreTheirVelocityBytes)
{
    TempFolder temp;
    ExsZoneBytes zone;
    // The zone's flags still have 0x08 set, so the range of 40 to 90 is ignored because of the
    // payload's length and not because it is switched off. The zone then reads as the full range,
    // and its export velocity is -1, meaning none.
    zone.payloadSize = 132;
    zone.velocityLow = 40;
    zone.velocityHigh = 90;
    juce::String error;
    auto zones = parseBytes (temp, singleZoneFile (zone), error);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_FALSE (zones[0].velocityRangeOn);
    EXPECT_EQ (zones[0].velocityLow, 0);
    EXPECT_EQ (zones[0].velocityHigh, 127);
    EXPECT_EQ (zones[0].exportVelocity(), -1);

    // Since the zone brings no range of its own, the group's 20 to 70 is taken over unchanged and
    // switches the range on.
    const auto group = exsGroupPayload (20, 70);
    zones = parseBytes (temp, singleZoneFile (zone, "a.wav", &group), error);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_TRUE (zones[0].velocityRangeOn);
    EXPECT_EQ (zones[0].velocityLow, 20);
    EXPECT_EQ (zones[0].velocityHigh, 70);
    EXPECT_EQ (zones[0].groupName, "Sustain");
}

TEST (ExsReader, ZonesWithoutKeysTakeTheNoteFromTheSampleName)
{
    TempFolder temp;
    ExsZoneBytes zone;
    // Root and both key limits at 0 mark a zone without keys. The C3 in the sample name then gives
    // 60, and the zone covers that single key.
    zone.root = 0;
    zone.keyLow = 0;
    zone.keyHigh = 0;
    juce::String error;
    auto zones = parseBytes (temp, singleZoneFile (zone, "Strings/Cello_C3_L.wav"), error);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_EQ (zones[0].rootNote, 60);
    EXPECT_EQ (zones[0].keyLow, 60);
    EXPECT_EQ (zones[0].keyHigh, 60);

    // From 128 bytes on, the byte at 13 gives the note of a zone without keys.
    zone.payloadSize = 128;
    zone.sampleStart = 0x4800; // byte 13 holds 0x48 = 72
    // This sample name contains no note, so 72 can only have come from the payload byte.
    zones = parseBytes (temp, singleZoneFile (zone, "NoNote.wav"), error);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_EQ (zones[0].rootNote, 72);
    EXPECT_EQ (zones[0].keyHigh, 72);
}

TEST (ExsReader, SampleNamesResolveByOrdinalIndexAndChunkId)
{
    TempFolder temp;
    ExsBytes bytes;
    ExsZoneBytes zone;

    // Zone 0 has no name of its own (ordinal 0 is empty) and names sample 3; zone 1's own and
    // indexed names are empty, but a non-empty sample chunk carries its chunk id 1.
    zone.sample = 3;
    appendBytes (bytes, exsChunk (1, 0, "z0", exsZonePayload (zone)));
    zone.sample = 0;
    appendBytes (bytes, exsChunk (1, 1, "z1", exsZonePayload (zone)));
    // The ids differ from the positions on purpose. Positions 0 to 3 hold an empty name, an empty
    // name, ById.wav and Ordinal3.wav. Zone 0 asks for 3 and gets the fourth chunk by position;
    // zone 1 asks for 0, finds it empty and falls back to id 1. Both zones precede these chunks in
    // the file, so names can be resolved only once the samples have been read.
    appendBytes (bytes, exsChunk (3, 9, "", exsSamplePayload ("")));
    appendBytes (bytes, exsChunk (3, 8, "", exsSamplePayload ("")));
    appendBytes (bytes, exsChunk (3, 1, "", exsSamplePayload ("ById.wav")));
    appendBytes (bytes, exsChunk (3, 4, "", exsSamplePayload ("Ordinal3.wav")));
    // A zone whose sample cannot be found at all is dropped.
    zone.sample = 77;
    // This is the third zone in the file, and the sample at position 2 has a name, yet the zone
    // must not receive it: a zone's place in the file is no way to find its sample. Neither 50 nor
    // 77 matches a sample position or id.
    appendBytes (bytes, exsChunk (1, 50, "z2", exsZonePayload (zone)));

    juce::String error;
    const auto zones = parseBytes (temp, bytes, error);
    ASSERT_EQ (zones.size(), 2u) << error;
    EXPECT_EQ (zones[0].sample, "Ordinal3.wav");
    EXPECT_EQ (zones[1].sample, "ById.wav");
}

TEST (ExsReader, SampleChunkNameStandsInForAnEmptyPathField)
{
    TempFolder temp;
    ExsBytes bytes;
    appendBytes (bytes, exsChunk (1, 0, "zone", exsZonePayload ({})));
    // The path field at byte 336 of the payload is empty here, so the name in the chunk header is
    // used, with its outer spaces trimmed.
    appendBytes (bytes, exsChunk (3, 0, "  Header Name.aif ", exsSamplePayload ("")));
    juce::String error;
    const auto zones = parseBytes (temp, bytes, error);
    ASSERT_EQ (zones.size(), 1u);
    EXPECT_EQ (zones[0].sample, "Header Name.aif");
}

TEST (ExsReader, NameBytesAboveAsciiReadAsUtf8OrLatin1)
{
    // Both spellings must give the same text. The bytes c3 b6 are UTF-8 for the o with two dots; a
    // lone f6 is not valid UTF-8 and is the same letter in Latin-1.
    const std::string utf8 = "Fl\xc3\xb6te.wav";
    const std::string latin1 = "Fl\xf6te.wav";
    EXPECT_EQ (readExsChunkString (reinterpret_cast<const uint8_t*> (utf8.data()), utf8.size(), 0, 256),
               juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xb6te.wav")));
    EXPECT_EQ (readExsChunkString (reinterpret_cast<const uint8_t*> (latin1.data()), latin1.size(), 0, 256),
               juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xb6te.wav")));

    // The last two arguments are the offset and the field's length. Reading ends at a zero byte,
    // at the field's end or at the buffer's end, whichever comes first, so the unterminated d is
    // still read. An offset at or beyond the buffer's end gives an empty string.
    const uint8_t bytes[] = { 'a', 'b', 'c', 0, 'd' };
    EXPECT_EQ (readExsChunkString (bytes, 5, 0, 64), "abc");
    EXPECT_EQ (readExsChunkString (bytes, 5, 1, 1), "b");
    EXPECT_EQ (readExsChunkString (bytes, 5, 4, 64), "d");
    EXPECT_EQ (readExsChunkString (bytes, 5, 5, 64), "");
    EXPECT_EQ (readExsChunkString (bytes, 5, 900, 64), "");
}

TEST (ExsReader, GroupVelocityNarrowsTheZoneRangeInsteadOfReplacingIt)
{
    struct Case
    {
        const char* what;
        uint8_t zoneFlags, zoneLow, zoneHigh, groupLow, groupHigh;
        bool rangeOn;
        int low, high, exportVelocity;
    };
    // The result is the overlap of the two ranges: 64 to 100 with 80 to 127 gives 80 to 100. A
    // group of 0 to 127 restricts nothing, so it does not switch a range on. Without any overlap
    // the group wins, and a group whose low is above its high is ignored.
    const Case cases[] = {
        { "overlap", 0x08, 64, 100, 80, 127, true, 80, 100, 100 },
        { "full group keeps the zone layer", 0x08, 1, 63, 0, 127, true, 1, 63, 63 },
        { "full group leaves a zone without range alone", 0x00, 0, 127, 0, 127, false, 0, 127, -1 },
        { "no overlap takes the group", 0x08, 10, 20, 80, 127, true, 80, 127, 127 },
        { "zone without range takes the group", 0x00, 0, 127, 30, 90, true, 30, 90, 90 },
        { "invalid group range changes nothing", 0x08, 10, 20, 90, 30, true, 10, 20, 20 },
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ExsZoneBytes zone;
        zone.flags = c.zoneFlags;
        zone.velocityLow = c.zoneLow;
        zone.velocityHigh = c.zoneHigh;
        const auto group = exsGroupPayload (c.groupLow, c.groupHigh);
        juce::String error;
        const auto zones = parseBytes (temp, singleZoneFile (zone, "a.wav", &group), error);
        ASSERT_EQ (zones.size(), 1u) << error;
        EXPECT_EQ (zones[0].velocityRangeOn, c.rangeOn);
        EXPECT_EQ (zones[0].velocityLow, c.low);
        EXPECT_EQ (zones[0].velocityHigh, c.high);
        EXPECT_EQ (zones[0].exportVelocity(), c.exportVelocity);
    }
}

TEST (ExsReader, ExportVelocityTable)
{
    struct Case
    {
        bool on;
        int low, high, expected;
    };
    // The export velocity is the upper limit, raised to at least 1. It is -1 only when the range
    // is off and also spans 0 to 127; with the flag off, a narrowed range such as 0 to 90 still
    // counts and gives 90.
    const Case cases[] = {
        { false, 0, 127, -1 }, { true, 64, 100, 100 }, { true, 0, 0, 1 }, { false, 10, 127, 127 },
        { true, 0, 127, 127 }, { false, 0, 90, 90 },
    };
    for (const auto& c : cases)
    {
        ExsZone zone;
        zone.velocityRangeOn = c.on;
        zone.velocityLow = c.low;
        zone.velocityHigh = c.high;
        EXPECT_EQ (zone.exportVelocity(), c.expected) << c.on << " " << c.low << " " << c.high;
    }
}

TEST (ExsReader, GroupArticulationKeyTable)
{
    // Numbering in front, version marks such as v2, a closing range such as 1-4 and everything
    // after a colon are removed, and runs of spaces shrink to one. Small differences matter: "A1:
    // Staccato" is cut at the colon and leaves A1, "Violins 1 - 4" stays whole because of the
    // space after the hyphen, and "1-4" loses its front as numbering. A name with nothing left
    // becomes "(no group)".
    const std::pair<const char*, const char*> cases[] = {
        { "01 - Sustain v2", "Sustain" },
        { "Legato: layer 2", "Legato" },
        { "Pizz 1-4", "Pizz" },
        { "Trem-3", "Trem-3" },
        { "   ", "(no group)" },
        { "", "(no group)" },
        { "A1 - Staccato", "Staccato" },
        { "A1: Staccato", "A1" },
        { "2.1 \xe2\x80\x93 Spiccato", "Spiccato" },
        { "Sustain_v2_soft", "Sustain_soft" },
        { "V3 Marcato", "Marcato" },
        { "Violins 1 -4", "Violins" },
        { "Violins 1 - 4", "Violins 1 - 4" },
        { "12 - ", "(no group)" },
        { "Long Notes v12.wav", "Long Notes .wav" },
        { "Brass  Section", "Brass Section" },
        { "1-4", "4" },
        { "Vibrato", "Vibrato" },
    };
    for (const auto& [name, key] : cases)
        EXPECT_EQ (exsGroupArticulationKey (juce::String (juce::CharPointer_UTF8 (name))), juce::String (key)) << name;
}

TEST (ExsReader, OwnExportLayoutReadsBackWithLayersLengthAndLoopEnd)
{
    TempFolder temp;
    std::vector<ExportedExsZone> exported;
    // The two layers share a note and key range and differ only in velocity, so mixing them up
    // would show in the limits checked below.
    for (const auto& [velocityLow, velocityHigh] : { std::pair { 1, 63 }, std::pair { 64, 127 } })
    {
        ExportedExsZone z;
        z.sampleFile = "Piano_C3_v" + std::to_string (velocityHigh) + ".wav";
        z.root = 60;
        z.keyLow = 0;
        z.keyHigh = 127;
        z.velocityLow = velocityLow;
        z.velocityHigh = velocityHigh;
        z.frameCount = 48000;
        z.loopEnabled = true;
        z.loopStart = 1200;
        z.loopEndExclusive = 48000; // a loop that ends on the last frame
        exported.push_back (z);
    }
    ExportedExsZone oneShot;
    oneShot.sampleFile = "Hit.wav";
    oneShot.root = 64;
    oneShot.keyLow = 63;
    oneShot.keyHigh = 127;
    oneShot.frameCount = 9000;
    oneShot.oneShot = true;
    exported.push_back (oneShot);

    const auto bytes = exportLayoutExs ("Piano", exported);
    // Each chunk is an 84-byte header plus its payload: instrument 124, zone 180, group 176,
    // sample 676 and parameters 1192, which add up to 2348.
    ASSERT_EQ (exportLayoutExs ("One", { exported[0] }).size(), 2348u); // the export's size for one zone

    juce::String error;
    const auto zones = parseBytes (temp, bytes, error);
    ASSERT_EQ (zones.size(), 3u) << error;
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& z = zones[i];
        EXPECT_EQ (z.sample, juce::String (exported[i].sampleFile));
        EXPECT_EQ (z.groupName, "Group 1");
        EXPECT_TRUE (z.velocityRangeOn);
        EXPECT_EQ (z.velocityLow, exported[i].velocityLow);
        EXPECT_EQ (z.velocityHigh, exported[i].velocityHigh);
        EXPECT_EQ (z.exportVelocity(), exported[i].velocityHigh);

        // The exported end field is set even when the zone plays its whole file, so such a zone
        // counts as a slice and its bounds must come out as the full 48000 frames.
        ASSERT_TRUE (exsZonesUseSlices ({ z }));
        const auto slice = exsZoneSliceBounds (z, 48000, 44100.0);
        ASSERT_TRUE (slice.has_value());
        EXPECT_EQ (slice->start, 0);
        EXPECT_EQ (slice->end, 48000);
        const auto loop = exsZoneSliceLoop (z, slice->start, slice->end - slice->start);
        ASSERT_TRUE (loop.has_value());
        EXPECT_EQ (loop->start, 1200);
        EXPECT_EQ (loop->end, 48000);
    }
    EXPECT_EQ (zones[2].sample, "Hit.wav");
    EXPECT_EQ (zones[2].rootNote, 64);
    EXPECT_EQ (zones[2].keyLow, 63);
    EXPECT_FALSE (zones[2].loopOn);
    // The one-shot was exported with its loop off, so no loop may be made up for it, even over the
    // full length.
    EXPECT_FALSE (exsZoneSliceLoop (zones[2], 0, 9000).has_value());
    EXPECT_EQ (exsZoneSliceBounds (zones[2], 9000, 44100.0)->end, 9000);
}

TEST (ExsReader, RoundRobinGroupsOfTheExportKeepTheirNames)
{
    TempFolder temp;
    std::vector<ExportedExsZone> exported;
    // Round robin numbers start at 1, while the group chunks count from 0. With a highest number
    // of 3 the fixture writes three groups, and number 1 goes to group 0.
    for (int rr = 1; rr <= 3; ++rr)
    {
        ExportedExsZone z;
        z.sampleFile = "Snare_rr" + std::to_string (rr) + ".wav";
        z.frameCount = 1000;
        z.rrIndex = rr;
        exported.push_back (z);
    }
    juce::String error;
    const auto zones = parseBytes (temp, exportLayoutExs ("Snare", exported), error);
    ASSERT_EQ (zones.size(), 3u) << error;
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (zones[size_t (i)].groupIndex, i);
        EXPECT_EQ (zones[size_t (i)].groupName, "RR " + juce::String (i + 1));
        // The number has to survive here. If it were stripped like a version mark, the three
        // groups would fall together under one key.
        EXPECT_EQ (exsGroupArticulationKey (zones[size_t (i)].groupName), "RR " + juce::String (i + 1));
    }
}
