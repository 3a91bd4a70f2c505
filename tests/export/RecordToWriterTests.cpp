/*
 * Runs the same two samples through buildExportRegion for several export targets and hands the
 * records to the matching writer, then looks for the resulting values in its output. The builder
 * and the writers share nothing but the key names in the record, so a key renamed on one side
 * alone shows up here as a wrong or absent value. The text formats are checked by fragments, the
 * EXS instrument through its resolved zones and its total size.
 */
#include "export/BentoExport.h"
#include "export/DecentSamplerExport.h"
#include "export/ExportRegion.h"
#include "export/ExsExport.h"
#include "export/OpXyExport.h"
#include "export/SfzExport.h"
#include "export/TonverkExport.h"

#include "ExportTestSupport.h"

// The records the export builds go straight into the writers: every value a writer prints must come
// from the record's key, not from a writer's fallback for a key it could not find.

using namespace corvanta::test;

namespace
{
// Values are chosen to be recognisable in the output. loopEnd is exclusive, so 43000 appears as
// 42999 wherever a format names the last looped frame. The loop points and crossfade are filled in
// even when looped is false, so a writer that printed them for a one-shot would be caught.
ExportSampleFacts facts (const char* wav, int root, bool looped, int velocity)
{
    ExportSampleFacts f;
    f.wavName = wav;
    f.frames = 44100;
    f.channels = 2;
    f.sampleRate = 44100;
    f.bitDepth = 24;
    f.looped = looped;
    f.loopStart = 1000;
    f.loopEnd = 43000;
    f.crossfadeSamples = 64;
    f.rootNote = root;
    f.wavBytes = 264700;
    f.velocity = velocity;
    return f;
}

// Roots 48 and 72 meet at key 60, which gives the ranges 0 to 60 and 61 to 127 expected below.
// Each record is built without knowledge of the other, so these ranges can only be worked out once
// the list is complete. Equal velocities keep both samples in one layer.
juce::Array<juce::var> batch (ExportRegionTarget target)
{
    juce::Array<juce::var> list;
    list.add (buildExportRegion (target, facts ("Lo C2.wav", 48, true, 90)));
    list.add (buildExportRegion (target, facts ("Hi C4.wav", 72, false, 90)));
    return list;
}
} // namespace

TEST (RecordToWriter, EveryWriterReadsTheKeysItsRecordSets)
{
    const auto sfz = writeSfzMapping (batch (ExportRegionTarget::sfz));
    EXPECT_TRUE (sfz.contains ("sample=Lo C2.wav\nlokey=0 hikey=60 pitch_keycenter=48\nloop_start=1000 loop_end=42999\n"));
    EXPECT_TRUE (sfz.contains ("sample=Hi C4.wav\nlokey=61 hikey=127 pitch_keycenter=72\nloop_mode=one_shot\n"));

    const auto ds = writeDecentSamplerPreset (batch (ExportRegionTarget::decentSampler));
    EXPECT_TRUE (ds.contains (R"(<sample path="Lo C2.wav" rootNote="48" loNote="0" hiNote="60" loopEnabled="true" loopStart="1000" loopEnd="42999"/>)"));
    EXPECT_TRUE (ds.contains (R"(<sample path="Hi C4.wav" rootNote="72" loNote="61" hiNote="127"/>)"));

    const auto bento = writeBentoPreset (batch (ExportRegionTarget::bento), "Set");
    EXPECT_TRUE (bento.contains (R"(filename="Lo C2.wav" rootnote="48" keyrangebottom="0" keyrangetop="60" velroot="90" velrangebottom="0" velrangetop="127" samstart="0" samlen="44100" loopstart="1000" loopend="42999")"));
    // An unlooped sample still gets loop values in this format: 0 and the full length of 44100,
    // not the 1000 and 43000 held in its facts.
    EXPECT_TRUE (bento.contains (R"(filename="Hi C4.wav" rootnote="72" keyrangebottom="61" keyrangetop="127" velroot="90" velrangebottom="0" velrangetop="127" samstart="0" samlen="44100" loopstart="0" loopend="44100")"));

    auto opxyRegions = batch (ExportRegionTarget::opXy);
    // Has to run before writeOpXyPatch, which prints the key range found in the record. It changes
    // the list in place, hence the non-const copy; the other writers here take their batch
    // directly.
    assignOpXyKeyRanges (opxyRegions);
    const auto opxy = writeOpXyPatch (opxyRegions, "Set");
    EXPECT_TRUE (opxy.contains ("\"sample\": \"Lo C2.wav\",\n      \"pitch.keycenter\": 48,\n      \"lokey\": 0,\n      \"hikey\": 60,\n"
                                "      \"loop.start\": 1000,\n      \"loop.end\": 42999,\n"));
    // gain follows hikey at once, which shows that no loop member was written for the one-shot.
    EXPECT_TRUE (opxy.contains ("\"sample\": \"Hi C4.wav\",\n      \"pitch.keycenter\": 72,\n      \"lokey\": 61,\n      \"hikey\": 127,\n"
                                "      \"gain\": 0,\n"));
    EXPECT_TRUE (opxy.contains ("\"framecount\": 44100,\n      \"sample.rate\": 44100,\n      \"sample.bitdepth\": 24,\n      \"sample.channels\": 2\n"));

    const auto tonverk = writeElmultiMapping (batch (ExportRegionTarget::tonverk), true, "Set");
    EXPECT_TRUE (tonverk.contains ("pitch = 48\n"));
    EXPECT_TRUE (tonverk.contains ("sample = 'Lo C2.wav'\nloop-mode = 'Forward'\nloop-start = 1000\nloop-end = 42999\nloop-crossfade = 64\n"
                                   "keep-looping-on-release = true\n"));
    // The blank line straight after the sample name shows that the one-shot has no loop keys.
    EXPECT_TRUE (tonverk.contains ("sample = 'Hi C4.wav'\n\n"));

    auto first = facts ("Pool.wav", 48, true, 90);
    auto last = facts ("Pool.wav", 72, false, 90);
    // The second slice starts 4800 frames after the end of the first, at 44100 + 4800 = 48900,
    // which must come back as its trim-start. Being last in the pool, it is written without a
    // trim-end.
    last.poolOffset = 44100 + 4800;
    last.lastInPool = true;
    juce::Array<juce::var> pooledRegions;
    pooledRegions.add (buildExportRegion (ExportRegionTarget::tonverkPlus, first));
    pooledRegions.add (buildExportRegion (ExportRegionTarget::tonverkPlus, last));
    const auto pooled = writeElmultiMappingPooled (pooledRegions, false, "Set");
    // trim-end is exclusive: a slice of 44100 frames from 0 ends at 44100, while loop-end beside
    // it names the last looped frame.
    EXPECT_TRUE (pooled.contains ("sample = 'Pool.wav'\ntrim-start = 0\ntrim-end = 44100\nloop-mode = 'Forward'\nloop-start = 1000\n"
                                  "loop-end = 42999\nloop-crossfade = 64\n\n"));
    EXPECT_TRUE (pooled.contains ("sample = 'Pool.wav'\ntrim-start = 48900\n\n"));

    std::vector<ResolvedExsZone> zones;
    // ASSERT here and on the size, because the lines below index into zones and would read past
    // its end if resolving failed.
    ASSERT_TRUE (resolveExsZones (batch (ExportRegionTarget::exs), zones));
    ASSERT_EQ (zones.size(), 2u);
    EXPECT_EQ (zones[0].sampleFile, "Lo C2.wav");
    EXPECT_EQ (zones[0].keyHigh, 60);
    EXPECT_TRUE (zones[0].loopEnabled);
    EXPECT_EQ (zones[0].loopStart, 1000);
    // Zones keep the exclusive end, so this is 43000 where the text formats print 42999.
    EXPECT_EQ (zones[0].loopEndExclusive, 43000);
    EXPECT_EQ (zones[0].wavBytes, 264700);
    EXPECT_EQ (zones[0].frameCount, 44100);
    EXPECT_EQ (zones[0].sampleRate, 44100);
    EXPECT_EQ (zones[0].bitDepth, 24);
    EXPECT_EQ (zones[0].channels, 2);
    EXPECT_TRUE (zones[1].oneShot);
    // Comes to 3204 bytes for the two records. The writer takes records, not the zones resolved
    // above, so it gets a batch of its own.
    EXPECT_EQ (writeExsInstrument ("Set", batch (ExportRegionTarget::exs)).getSize(), 84u + 40 + 2 * 180 + 176 + 2 * 676 + 1192);
}
