// Slice and loop arithmetic of EXS zones against a decoded source file.

#include "import/ExsZoneSlicing.h"

#include <gtest/gtest.h>

namespace
{
// Checks the frame arithmetic that turns EXS zone fields into positions in decoded audio, with
// plain numbers and no audio read. The two builders fill only the fields under test and leave the
// rest of the zone at its defaults. The tests then cover the steps in turn: slice bounds, a loop
// moved into a slice, a loop held inside a whole file, and the choice to use slices at all. Ends
// are exclusive throughout, so 0 to 3 means three frames.
ExsZone sliceZone (int64_t start, int64_t end)
{
    ExsZone zone;
    zone.sliceStart = start;
    zone.sliceEnd = end;
    return zone;
}

ExsZone loopingZone (int loopStart, int loopEnd)
{
    ExsZone zone;
    zone.loopOn = true;
    zone.loopStart = loopStart;
    zone.loopEnd = loopEnd;
    return zone;
}
} // namespace

TEST (ExsZoneSlicing, SliceBoundsTable)
{
    struct Case
    {
        const char* what;
        int64_t sliceStart, sliceEnd, sourceLength;
        double rate;
        bool valid;
        int64_t start, end;
    };
    const int64_t cap = 44100 * 90;
    // The cap row has a source of twice the cap, so only the 90 seconds (3,969,000 frames) can
    // shorten it. At a rate of 1.0 the same 90 seconds are 90 frames, which the floor raises to
    // 256. In the last row the end passes 2^32: held in 32 bits it would wrap to 240 and fall
    // below its start.
    const Case cases[] = {
        { "three frames are a slice", 0, 3, 1000, 44100.0, true, 0, 3 },
        { "two frames are not", 0, 2, 1000, 44100.0, false, 0, 0 },
        { "an end at the source length keeps the last frame", 100, 1000, 1000, 44100.0, true, 100, 1000 },
        { "an end beyond the source is clamped to it", 100, 5000, 1000, 44100.0, true, 100, 1000 },
        { "a start beyond the source leaves nothing", 5000, 6000, 1000, 44100.0, false, 0, 0 },
        { "longer than 90 seconds is cut", 10, 10 + cap + 500, cap * 2, 44100.0, true, 10, 10 + cap },
        { "the cap is at least 256 frames", 0, 1000, 1000, 1.0, true, 0, 256 },
        { "a bad rate still caps at 256", 0, 1000, 1000, std::numeric_limits<double>::quiet_NaN(), true, 0, 256 },
        { "an empty source has no slice", 0, 10, 0, 44100.0, false, 0, 0 },
        { "a huge end from 32-bit fields", 0xfffffff0ll, 0xfffffff0ll + 0x100, 0x1'0000'0100ll, 48000.0, true, 0xfffffff0ll, 0xfffffff0ll + 0x100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto slice = exsZoneSliceBounds (sliceZone (c.sliceStart, c.sliceEnd), c.sourceLength, c.rate);
        // Rows marked invalid carry zeros for start and end that are never compared.
        ASSERT_EQ (slice.has_value(), c.valid);
        if (slice)
        {
            EXPECT_EQ (slice->start, c.start);
            EXPECT_EQ (slice->end, c.end);
            EXPECT_LE (slice->end, std::max<int64_t> (1, c.sourceLength));
        }
    }
}

TEST (ExsZoneSlicing, LoopsMoveIntoTheirSlice)
{
    struct Case
    {
        const char* what;
        int loopStart, loopEnd;
        int64_t sliceStart, sliceLength;
        bool valid;
        int64_t start, end;
    };
    // Loop points count from the start of the source, so the slice start is subtracted: 1000 and
    // 5000 in a slice from 800 become 200 and 4200.
    const Case cases[] = {
        { "loop 1000..5000 in a slice from 800", 1000, 5000, 800, 4300, true, 200, 4200 },
        { "a loop ending on the slice end stays seamless", 1000, 5000, 800, 4200, true, 200, 4200 },
        { "a loop past the slice end is clamped to it", 1000, 9000, 800, 4200, true, 200, 4200 },
        { "a loop before the slice collapses", 10, 500, 800, 4200, false, 0, 0 },
        { "a loop of two frames is none", 1000, 1002, 0, 4200, false, 0, 0 },
        { "a loop of three frames is kept", 1000, 1003, 0, 4200, true, 1000, 1003 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto loop = exsZoneSliceLoop (loopingZone (c.loopStart, c.loopEnd), c.sliceStart, c.sliceLength);
        ASSERT_EQ (loop.has_value(), c.valid);
        if (loop)
        {
            EXPECT_EQ (loop->start, c.start);
            EXPECT_EQ (loop->end, c.end);
        }
    }

    // This loop would fit the slice, so the cleared flag alone must reject it.
    auto notLooping = loopingZone (1000, 5000);
    notLooping.loopOn = false;
    EXPECT_FALSE (exsZoneSliceLoop (notLooping, 0, 10000).has_value());
}

TEST (ExsZoneSlicing, WholeFileLoopsAreClampedIntoTheFile)
{
    const auto wild = exsZoneWholeFileLoop (loopingZone (-100, 1000000000), 48000);
    ASSERT_TRUE (wild.has_value());
    EXPECT_EQ (wild->start, 0);
    EXPECT_EQ (wild->end, 48000);

    const auto inside = exsZoneWholeFileLoop (loopingZone (100, 4000), 48000);
    ASSERT_TRUE (inside.has_value());
    EXPECT_EQ (inside->start, 100);
    EXPECT_EQ (inside->end, 4000);

    // Clamping comes before the length check: 47999 to 48000 leaves one frame, and 0 to 100 in a
    // two-frame file leaves two.
    EXPECT_FALSE (exsZoneWholeFileLoop (loopingZone (47999, 1000000), 48000).has_value());
    EXPECT_FALSE (exsZoneWholeFileLoop (loopingZone (0, 100), 2).has_value());
}

TEST (ExsZoneSlicing, SliceModeNeedsARealSliceOrASliceLength)
{
    // One zone of three frames is enough, whatever the others hold.
    EXPECT_TRUE (exsZonesUseSlices ({ sliceZone (0, 1), sliceZone (0, 3) }));
    EXPECT_FALSE (exsZonesUseSlices ({ sliceZone (0, 2), sliceZone (5, 5) }));
    auto withLength = sliceZone (0, 1);
    withLength.rawSliceLength = 1;
    EXPECT_TRUE (exsZonesUseSlices ({ withLength }));
    EXPECT_FALSE (exsZonesUseSlices ({}));
}
