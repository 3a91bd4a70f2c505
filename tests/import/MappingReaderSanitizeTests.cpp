// Hostile mapping files: every truncation and single-byte change of an EXS instrument and of an
// SFZ mapping with includes ends in a result or an error text, never a crash, a hang or undefined
// behaviour (this file also runs under AddressSanitizer and UBSan), and the EXS slice arithmetic
// keeps its invariants on random input.

#include "import/ExsReader.h"
#include "import/ExsZoneSlicing.h"
#include "import/SfzArticulations.h"
#include "import/SfzReader.h"

#include "ExsFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

using namespace corvanta::test;

namespace
{
// Feeds damaged mapping files through the readers and checks that zones or regions come back
// exactly when no error text does. The two file tests first prove that the undamaged input parses
// in full, then rewrite one file per mutation and hand it to a check helper, which also runs the
// naming or slicing functions on what was parsed. The third test skips the disk and drives the
// slice functions with seeded random zones. The EXS input built here holds three zones: two laid
// out by the exporter and one assembled by hand.
ExsBytes richExsFixture()
{
    std::vector<ExportedExsZone> exported;
    for (int rr = 1; rr <= 2; ++rr)
    {
        ExportedExsZone z;
        z.sampleFile = "Pad_C3_rr" + std::to_string (rr) + ".wav";
        z.frameCount = 48000;
        z.loopEnabled = true;
        z.loopStart = 100;
        z.loopEndExclusive = 48000;
        z.rrIndex = rr;
        exported.push_back (z);
    }
    auto bytes = exportLayoutExs ("Pad", exported);

    // A long zone payload with every optional field, pointing at its own sample chunk and group.
    ExsZoneBytes zone;
    zone.payloadSize = 132;
    zone.root = 0;
    zone.keyLow = 0;
    zone.keyHigh = 0;
    zone.sampleStart = 1000;
    zone.sampleEnd = 0;
    zone.sliceLength = 2000;
    zone.loopOn = true;
    // Both loop ends lie outside the 2000-frame slice, one below zero and one far past it, so the
    // loop arithmetic meets out-of-range values even before a byte is changed.
    zone.loopStart = -100;
    zone.loopEnd = 1000000000;
    zone.group = 5;
    zone.sample = 2;
    zone.alternativeSample = 1;
    appendBytes (bytes, exsChunk (0x21, 9, "long zone", exsZonePayload (zone)));
    appendBytes (bytes, exsChunk (2, 5, "03 - Legato: v2", exsGroupPayload (30, 90)));
    appendBytes (bytes, exsChunk (3, 2, "Cello_C3_L.wav", exsSamplePayload ("Samples\\Cello_C3_L.wav")));
    return bytes;
}

void checkExsBytes (const juce::File& file, const ExsBytes& bytes)
{
    writeExsBytes (file, bytes);
    juce::String error;
    const auto zones = parseExsFile (file, error);
    // Exactly one of the two may be empty: a file cut to nothing has to give no zones and some
    // error text. A failed ASSERT leaves only this helper, so the caller's loop still goes on to
    // the next mutation.
    ASSERT_NE (zones.empty(), error.isEmpty());
    for (const auto& zone : zones)
    {
        EXPECT_FALSE (zone.sample.isEmpty());
        EXPECT_TRUE (zone.rootNote >= 0 && zone.rootNote <= 127);
        EXPECT_TRUE (zone.velocityLow >= 0 && zone.velocityHigh <= 127);
        EXPECT_TRUE (zone.exportVelocity() == -1 || (zone.exportVelocity() >= 1 && zone.exportVelocity() <= 127));
        exsGroupArticulationKey (zone.groupName);
        // A slice needs at least three frames, so length 0 can hold none and 3 is the smallest
        // that can. The loop call takes the slice's own length, hence end minus start.
        for (const int64_t length : { int64_t (0), int64_t (3), int64_t (48000) })
            if (const auto slice = exsZoneSliceBounds (zone, length, 44100.0))
                exsZoneSliceLoop (zone, slice->start, slice->end - slice->start);
    }
}

void checkSfz (const TempFolder& temp)
{
    juce::String error;
    const auto regions = parseSfzFile (temp.file ("main.sfz"), error);
    ASSERT_NE (regions.empty(), error.isEmpty());
    for (const auto& region : regions)
    {
        EXPECT_FALSE (region.sample.isEmpty());
        sfzArticulationSlug (region);
        matchesSfzSubArticulation (region, "Staccato");
        sfzArticulationAndVariant (sfzRegionLabel (region), region);
    }
}

/** Every truncation, then every byte changed two ways, of one file of the SFZ tree. */
void mutateSfzFile (const TempFolder& temp, const juce::String& name)
{
    const auto file = temp.file (name);
    juce::MemoryBlock original;
    ASSERT_TRUE (file.loadFileAsData (original));
    const auto* data = static_cast<const uint8_t*> (original.getData());
    const auto size = original.getSize();

    for (size_t cut = 0; cut < size; ++cut)
    {
        writeBytesInPlace (file, data, cut);
        checkSfz (temp);
    }
    std::vector<uint8_t> bytes (data, data + size);
    for (size_t i = 0; i < size; ++i)
    {
        for (const uint8_t mask : { uint8_t (0xff), uint8_t (0x01) })
        {
            // XOR with the same mask twice gives the byte back, so changes do not pile up: 'c'
            // (0x63) becomes 0x9c, is restored, then becomes 'b' (0x62) and is restored again.
            bytes[i] ^= mask;
            writeBytesInPlace (file, bytes.data(), bytes.size());
            checkSfz (temp);
            bytes[i] ^= mask;
        }
    }
    // Puts the file back whole, since the next call mutates another file of the same tree and
    // needs this one undamaged.
    writeBytesInPlace (file, data, size);
}
} // namespace

TEST (MappingReaderSanitize, EveryTruncationAndByteFlipOfAnExsInstrument)
{
    TempFolder temp;
    const auto file = temp.file ("fuzz.exs");
    const auto fixture = richExsFixture();
    {
        juce::String error;
        writeExsBytes (file, fixture);
        ASSERT_EQ (parseExsFile (file, error).size(), 3u) << error;
    }

    for (size_t cut = 0; cut <= fixture.size(); ++cut)
        checkExsBytes (file, ExsBytes (fixture.begin(), fixture.begin() + std::ptrdiff_t (cut)));

    auto bytes = fixture;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // 0x80 turns only the top bit, which is the sign when it hits the high byte of a signed
        // field. A byte 0x21 becomes 0xde, 0xa1 and 0x20 in turn.
        for (const uint8_t mask : { uint8_t (0xff), uint8_t (0x80), uint8_t (0x01) })
        {
            bytes[i] ^= mask;
            checkExsBytes (file, bytes);
            bytes[i] ^= mask;
        }
    }
}

TEST (MappingReaderSanitize, EveryTruncationAndByteFlipOfAnSfzWithIncludes)
{
    TempFolder temp;
    temp.file ("inc").createDirectory();
    temp.file ("main.sfz").replaceWithText ("<control> default_path=Samples\\\n"
                                            "<global> loop_mode=loop_continuous\n"
                                            "#include \"inc\\a.sfz\" // strings\n"
                                            "<group> sw_last=c1 sw_label=Violins (short) Vib\n"
                                            "<region> sample=Violin_stc_C4.wav lokey=c4 hikey=200 loop_start=10 loop_end=99\n");
    temp.file ("inc/a.sfz").replaceWithText ("<group> group_label=Legato lovel=1 hivel=64 ; soft\n"
                                             "<region> sample=\"Cello Sus C3.wav\" tune=-3000 <region> sample=b.wav seq_length=2\n"
                                             "#include 'b.sfz'\n");
    temp.file ("inc/b.sfz").replaceWithText ("<region> sample=Piano_C4_rr2.wav sw_lokey=24 sw_hikey=35 transpose=-200\n");
    {
        juce::String error;
        // One region from main.sfz, two from a.sfz (both on one line) and one from b.sfz: a count
        // of 4 shows that both include levels were followed, the inner one relative to a.sfz.
        ASSERT_EQ (parseSfzFile (temp.file ("main.sfz"), error).size(), 4u) << error;
    }

    mutateSfzFile (temp, "main.sfz");
    mutateSfzFile (temp, "inc/a.sfz");
}

TEST (MappingReaderSanitize, SliceArithmeticKeepsItsInvariantsOnRandomZones)
{
    std::mt19937_64 random (20261214);
    const auto pick = [&random] (std::initializer_list<int64_t> values)
    {
        std::uniform_int_distribution<size_t> index (0, values.size() - 1);
        return *(values.begin() + std::ptrdiff_t (index (random)));
    };
    const auto any32 = [&random] { return int32_t (uint32_t (random())); };

    for (int round = 0; round < 200000; ++round)
    {
        ExsZone zone;
        zone.sliceStart = pick ({ 0, 1, 2, 800, int64_t (random() % 100000), int64_t (random() & 0xffffffffu), 0xffffffffll });
        // Offsets from -5 to 2 give ends before, at or too close to the start, and 3 is the
        // shortest length that can stand: 800 to 803 satisfies start + 2 < end, 800 to 802 does
        // not.
        zone.sliceEnd = zone.sliceStart + pick ({ -5, 0, 1, 2, 3, int64_t (random() % 5000000), int64_t (random() & 0xffffffffu) });
        zone.loopOn = random() % 4 != 0;
        zone.loopStart = random() % 2 == 0 ? any32() : int32_t (random() % 100000);
        zone.loopEnd = random() % 2 == 0 ? any32() : int32_t (random() % 100000);
        const auto length = pick ({ 0, 1, 2, 3, 256, 48000, int64_t (random() % 10000000), 0x7fffffffll });
        const double rate = double (pick ({ 0, 1, 44100, 48000, 192000, -44100 }));

        const auto slice = exsZoneSliceBounds (zone, length, rate);
        if (slice)
        {
            ASSERT_GE (slice->start, 0);
            ASSERT_LT (slice->start + 2, slice->end);
            ASSERT_LE (slice->end, length);
            // The cap is 90 seconds of frames but not below 256: 44100 allows 3969000, while rates
            // 1, 0 and -44100 all fall back to 256.
            ASSERT_LE (slice->end - slice->start, std::max<int64_t> (256, int64_t (std::llround (std::max (rate, 0.0) * 90.0))));
            if (const auto loop = exsZoneSliceLoop (zone, slice->start, slice->end - slice->start))
            {
                ASSERT_GE (loop->start, 0);
                ASSERT_LT (loop->start + 2, loop->end);
                ASSERT_LE (loop->end, slice->end - slice->start);
            }
        }
        // Checked whether or not a slice was found; these loop positions count from the start of
        // the file, so they are bounded by its length and not by the slice's.
        if (const auto loop = exsZoneWholeFileLoop (zone, length))
        {
            ASSERT_GE (loop->start, 0);
            ASSERT_LT (loop->start + 2, loop->end);
            ASSERT_LE (loop->end, length);
        }
    }
}
