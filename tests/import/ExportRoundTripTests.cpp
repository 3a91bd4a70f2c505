// What this program's own SFZ and EXS exports write reads back through the import's readers with
// the same keys, velocity layers, lengths and loops.

#include "import/ExsReader.h"
#include "import/ExsZoneSlicing.h"
#include "import/SfzReader.h"

#include "export/ExsExport.h"
#include "export/ExsZones.h"
#include "export/SfzExport.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace corvanta::test;

namespace
{
// The loop end below is this same number, so the exported loop runs to the very end of the file,
// and the slice checks pass it in as the source length.
constexpr int frames = 48000;

/** Two notes in two velocity layers, looped up to the last frame. */
juce::Array<juce::var> layeredRegions()
{
    juce::Array<juce::var> regions;
    for (const int pitch : { 60, 64 })
    {
        for (const int velocity : { 40, 100 })
        {
            // The raw pointer is handed to a juce::var at the end of the loop body. The var holds
            // it by reference count, so nothing here deletes it.
            auto* o = new juce::DynamicObject();
            o->setProperty ("sample", "Piano_" + juce::String (pitch) + "_v" + juce::String (velocity) + ".wav");
            o->setProperty ("pitch", pitch);
            o->setProperty ("velocity", velocity);
            o->setProperty ("loopEnabled", true);
            o->setProperty ("loopStart", 1200);
            o->setProperty ("loopEndExclusive", frames);
            o->setProperty ("exsFrameCount", frames);
            // A 16-bit stereo frame takes 2 * 2 = 4 bytes and the WAV header 44, so the file is
            // 48000 * 4 + 44 = 192044 bytes. This has to agree with the bit depth and channel
            // count set below.
            o->setProperty ("exsWavBytes", frames * 4 + 44);
            o->setProperty ("exsSampleRate", 48000);
            o->setProperty ("exsBitDepth", 16);
            o->setProperty ("exsChannels", 2);
            regions.add (juce::var (o));
        }
    }
    return regions;
}
} // namespace

TEST (ExportRoundTrip, ExsExportReadsBackZoneForZone)
{
    const auto regions = layeredRegions();
    // The exporter's own resolved zones serve as the expected values, so the key ranges it works
    // out need not be repeated here.
    std::vector<ResolvedExsZone> written;
    ASSERT_TRUE (resolveExsZones (regions, written));
    const auto block = writeExsInstrument ("Piano", regions);
    ASSERT_GT (block.getSize(), 0u);

    TempFolder temp;
    const auto file = temp.file ("Piano.exs");
    ASSERT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
    juce::String error;
    const auto zones = parseExsFile (file, error);
    // This has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ (zones.size(), written.size()) << error;

    for (size_t i = 0; i < zones.size(); ++i)
    {
        SCOPED_TRACE (written[i].sampleFile);
        const auto& z = zones[i];
        EXPECT_EQ (z.sample, written[i].sampleFile);
        EXPECT_EQ (z.rootNote, written[i].rootKey);
        EXPECT_EQ (z.keyLow, written[i].keyLow);
        EXPECT_EQ (z.keyHigh, written[i].keyHigh);
        EXPECT_EQ (z.velocityLow, written[i].velocityLow);
        EXPECT_EQ (z.velocityHigh, written[i].velocityHigh);
        EXPECT_EQ (z.exportVelocity(), juce::jlimit (1, 127, written[i].velocityHigh));

        const auto slice = exsZoneSliceBounds (z, frames, 48000.0);
        ASSERT_TRUE (slice.has_value());
        EXPECT_EQ (slice->start, 0);
        EXPECT_EQ (slice->end, frames);
        // The slice starts at frame 0, so a position in the slice and a position in the file are
        // the same number and compare directly with the exported loop.
        const auto loop = exsZoneSliceLoop (z, slice->start, slice->end - slice->start);
        ASSERT_TRUE (loop.has_value());
        EXPECT_EQ (loop->start, written[i].loopStart);
        EXPECT_EQ (loop->end, written[i].loopEndExclusive);
    }

    // The layers survive: the two velocities of one note land in different ranges.
    std::set<std::pair<int, int>> noteLayers;
    // Two notes times two upper velocities give 4 distinct pairs. If the layers had merged, the
    // set would drop the duplicates and hold fewer.
    for (const auto& z : zones)
        noteLayers.insert ({ z.rootNote, z.velocityHigh });
    EXPECT_EQ (noteLayers.size(), 4u);
}

TEST (ExportRoundTrip, SfzExportReadsBackWithLayersAndLoops)
{
    const auto text = writeSfzMapping (layeredRegions());
    ASSERT_TRUE (text.isNotEmpty());

    TempFolder temp;
    const auto file = temp.file ("Piano.sfz");
    ASSERT_TRUE (file.replaceWithText (text));
    juce::String error;
    const auto regions = parseSfzFile (file, error);
    ASSERT_EQ (regions.size(), 4u) << error << "\n" << text;

    for (const auto& r : regions)
    {
        SCOPED_TRACE (r.sample);
        // These are optional values, so their presence is asserted before they are dereferenced.
        ASSERT_TRUE (r.loopStart && r.loopEnd);
        EXPECT_EQ (*r.loopStart, 1200);
        EXPECT_EQ (*r.loopEnd + 1, frames); // inclusive on disk
        ASSERT_TRUE (r.lovel && r.hivel);
        const bool soft = r.sample.contains ("_v40");
        // The regions were exported with velocities 40 and 100. They come back as 1 to 63 and 64
        // to 127, which meet without a gap or an overlap.
        EXPECT_EQ (*r.lovel, soft ? 1 : 64);
        EXPECT_EQ (*r.hivel, soft ? 63 : 127);
        EXPECT_EQ (r.pitchKeycenter, r.sample.contains ("_60_") ? 60 : 64);
        EXPECT_EQ (r.loopMode, "loop_continuous");
    }
}
