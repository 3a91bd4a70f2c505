/*
 * Checks the region records that buildExportRegion makes from one sample's ExportSampleFacts for
 * the different export targets. Most tests start from the looped record built by loopedFacts,
 * change a field or two, build the region and read its properties back by name. The later tests
 * cover the steps around that call: exportFactsFromSample, which fills the facts from a
 * SampleModel and its ExportSetMember, and assignOpXyKeyRanges, which works on a whole list of
 * finished regions. The key names and their order count as part of the result, not only the
 * values.
 */
#include "export/ExportRegion.h"
#include "export/WavExport.h"

#include "ExportTestSupport.h"

using namespace corvanta::test;

namespace
{
// Base record for most tests. The loop end is exclusive, so 48000 on a sample of 48000 frames
// means the loop runs to the very last frame. Changing a number here changes the expected values
// in several tests.
ExportSampleFacts loopedFacts()
{
    ExportSampleFacts f;
    f.wavName = "Keys C3.wav";
    f.frames = 48000;
    f.channels = 2;
    f.sampleRate = 48000;
    f.bitDepth = 24;
    f.looped = true;
    f.loopStart = 1200;
    f.loopEnd = 48000;
    // Well under half the loop length (46800 / 2 = 23400), so the cap tested in TonverkCrossfades
    // does not touch it.
    f.crossfadeSamples = 100;
    f.rootNote = 60;
    f.roundRobinIndex = 2;
    f.usedRoundRobinLayers = true;
    // The size fits the other fields: 48000 frames * 2 channels * 3 bytes = 288000, plus 44 header
    // bytes and a 68-byte smpl chunk holding one loop. Nothing recomputes it when a test changes
    // the frames or the depth.
    f.wavBytes = 288112;
    f.velocity = 100;
    return f;
}

// Only the flag is cleared; the loop points and the crossfade keep their values. The one-shot key
// lists therefore show that the flag alone decides whether loop keys are written.
ExportSampleFacts oneShotFacts()
{
    auto f = loopedFacts();
    f.looped = false;
    return f;
}

// Lists the property names in the order they were set, which juce::DynamicObject keeps. The region
// must hold an object, because the pointer is used without a null check.
juce::StringArray keysOf (const juce::var& region)
{
    juce::StringArray keys;
    for (const auto& p : region.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    return keys;
}

// Each single space ends a token, so a doubled or trailing space in a key list would add an empty
// key and fail the comparison.
juce::StringArray keys (const char* spaceSeparated)
{
    return juce::StringArray::fromTokens (spaceSeparated, " ", "");
}
} // namespace

// StringArray equality compares position by position, so a key that is missing, extra or merely
// moved fails the test. A new key in a target's record needs the same place in both of its strings
// here, unless it belongs to loops only.
TEST (ExportRegion, EachTargetSetsItsKeysInOrder)
{
    struct Row
    {
        ExportRegionTarget target;
        const char* looped;
        const char* oneShot;
    };
    const Row rows[] = {
        { ExportRegionTarget::tonverk,
          "fileName midiNote velocity loopEnabled loopStart loopEndExclusive crossfadeSamples rrIndex autosampleUsedVelocityLayers",
          "fileName midiNote velocity loopEnabled rrIndex autosampleUsedVelocityLayers" },
        { ExportRegionTarget::opXy,
          "sample pitch loopEnabled loopStart loopEndInclusive framecount sampleRate bitDepth channels",
          "sample pitch loopEnabled framecount sampleRate bitDepth channels" },
        { ExportRegionTarget::sfz,
          "sample pitch velocity loopEnabled loopStart loopEndExclusive rrIndex rrUsed sfzTranspose sfzTune",
          "sample pitch velocity loopEnabled rrIndex rrUsed sfzTranspose sfzTune" },
        { ExportRegionTarget::exs,
          "sample pitch velocity loopEnabled loopStart loopEndExclusive rrIndex exsWavBytes exsWaveDataStart exsFrameCount exsSampleRate exsBitDepth exsChannels",
          "sample pitch velocity loopEnabled rrIndex exsWavBytes exsWaveDataStart exsFrameCount exsSampleRate exsBitDepth exsChannels" },
        { ExportRegionTarget::bento,
          "fileName rootnote velocity loopEnabled samLen loopStart loopEnd",
          "fileName rootnote velocity loopEnabled samLen" },
        { ExportRegionTarget::decentSampler,
          "sample pitch velocity loopEnabled loopStart loopEndExclusive rrIndex rrUsed",
          "sample pitch velocity loopEnabled rrIndex rrUsed" },
        { ExportRegionTarget::tonverkPlus,
          "fileName midiNote velocity loopEnabled trimStartExport trimEndExclusiveExport loopStart loopEndExclusive crossfadeSamples rrIndex autosampleUsedVelocityLayers",
          "fileName midiNote velocity loopEnabled trimStartExport trimEndExclusiveExport rrIndex autosampleUsedVelocityLayers" },
    };
    for (const auto& row : rows)
    {
        // The expected key list is also the failure message, which tells the rows of the loop
        // apart.
        EXPECT_EQ (keysOf (buildExportRegion (row.target, loopedFacts())), keys (row.looped)) << row.looped;
        EXPECT_EQ (keysOf (buildExportRegion (row.target, oneShotFacts())), keys (row.oneShot)) << row.oneShot;
    }

    // The last slice in a pool gets one more key, elmultiOmitTrimEnd, placed straight after the
    // trim end and before the loop keys.
    auto last = loopedFacts();
    last.lastInPool = true;
    EXPECT_EQ (keysOf (buildExportRegion (ExportRegionTarget::tonverkPlus, last)),
               keys ("fileName midiNote velocity loopEnabled trimStartExport trimEndExclusiveExport elmultiOmitTrimEnd loopStart "
                     "loopEndExclusive crossfadeSamples rrIndex autosampleUsedVelocityLayers"));
}

// The function returns an optional, and an empty one compares unequal to every target, so an
// unknown id fails cleanly here instead of throwing. Note that the sfz target is reached through
// the id "other", while "sfz" itself gives no target.
TEST (ExportRegion, TargetIdsMapToTargets)
{
    EXPECT_EQ (exportRegionTargetForId ("tonverk"), ExportRegionTarget::tonverk);
    EXPECT_EQ (exportRegionTargetForId ("tonverk_cv"), ExportRegionTarget::tonverkPlus);
    EXPECT_EQ (exportRegionTargetForId ("op-xy"), ExportRegionTarget::opXy);
    EXPECT_EQ (exportRegionTargetForId ("bento"), ExportRegionTarget::bento);
    EXPECT_EQ (exportRegionTargetForId ("other"), ExportRegionTarget::sfz);
    EXPECT_EQ (exportRegionTargetForId ("exs"), ExportRegionTarget::exs);
    EXPECT_EQ (exportRegionTargetForId ("decent"), ExportRegionTarget::decentSampler);
    EXPECT_FALSE (exportRegionTargetForId ("wav").has_value());
    EXPECT_FALSE (exportRegionTargetForId ("sfz").has_value());
}

TEST (ExportRegion, ValuesOfTheLoopedRecord)
{
    const auto f = loopedFacts();
    const auto opxy = buildExportRegion (ExportRegionTarget::opXy, f);
    // The inclusive end is the last frame played: 48000 - 1 = 47999.
    EXPECT_EQ ((int) opxy["loopEndInclusive"], 47999);
    EXPECT_EQ ((int) opxy["framecount"], 48000);
    EXPECT_EQ ((int) opxy["bitDepth"], 24);

    const auto bento = buildExportRegion (ExportRegionTarget::bento, f);
    EXPECT_EQ ((int) bento["loopEnd"], 48000); // exclusive, as loopEndExclusive elsewhere
    EXPECT_EQ ((int) bento["velocity"], 100);
    EXPECT_EQ ((int) bento["samLen"], 48000);

    const auto exs = buildExportRegion (ExportRegionTarget::exs, f);
    EXPECT_EQ ((int) exs["velocity"], 100);
    // The samples start after the 12-byte RIFF header, the 24-byte fmt chunk and the 8-byte data
    // chunk header: 12 + 24 + 8 = 44.
    EXPECT_EQ ((int) exs["exsWaveDataStart"], 44);
    EXPECT_EQ ((int) exs["exsWavBytes"], 288112);

    const auto tonverk = buildExportRegion (ExportRegionTarget::tonverk, f);
    EXPECT_EQ ((int) tonverk["velocity"], 100);
    EXPECT_EQ ((int) tonverk["rrIndex"], 2);

    // Velocities outside the MIDI range are clamped, not wrapped or rejected: 200 becomes 127 and
    // -4 becomes 0.
    auto loud = f;
    loud.velocity = 200;
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::sfz, loud)["velocity"], 127);
    loud.velocity = -4;
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::tonverk, loud)["velocity"], 0);

    // A loop whose end does not lie after its start still stores an inclusive end at the start.
    auto degenerate = f;
    degenerate.loopEnd = degenerate.loopStart;
    // Taking one off the exclusive end would give 1199, a frame before the start, so the value is
    // held at 1200.
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::opXy, degenerate)["loopEndInclusive"], f.loopStart);
}

// A root note of -1 means none is known. The targets with a pitch or rootnote key fall back to 60,
// while both midiNote targets pass the -1 through, so a reader of midiNote has to expect it.
TEST (ExportRegion, SampleWithoutRootNote)
{
    auto f = loopedFacts();
    f.rootNote = -1;
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::opXy, f)["pitch"], 60);
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::sfz, f)["pitch"], 60);
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::exs, f)["pitch"], 60);
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::decentSampler, f)["pitch"], 60);
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::bento, f)["rootnote"], 60);
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::tonverk, f)["midiNote"], -1);
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::tonverkPlus, f)["midiNote"], -1);

    // A root note above the range is limited to 127 and does not take the fallback of 60.
    f.rootNote = 140;
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::sfz, f)["pitch"], 127);
}

// The expected values follow two steps: a crossfade of 0 is replaced by 32, then the result is
// capped at half the loop length, rounded down. For 1000..1010 the 32 is cut to 10 / 2 = 5; for
// 0..600 a request of 500 is cut to 300, while 20 stays as it is.
TEST (ExportRegion, TonverkCrossfades)
{
    struct Row
    {
        int loopStart, loopEnd, crossfade, tonverk, tonverkPlus;
    };
    const Row rows[] = {
        { 1000, 1010, 0, 5, 5 },
        { 1000, 5000, 0, 32, 32 },
        { 0, 20, 40, 10, 10 },
        { 0, 600, 500, 300, 300 },
        { 0, 600, 20, 20, 20 },
        { 100, 101, 0, 0, 0 },      // a one-frame loop: half of 1 is 0
        { 100, 101, 5, 0, 0 },
    };
    for (const auto& row : rows)
    {
        auto f = loopedFacts();
        f.loopStart = row.loopStart;
        f.loopEnd = row.loopEnd;
        f.crossfadeSamples = row.crossfade;
        EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::tonverk, f)["crossfadeSamples"], row.tonverk)
            << row.loopStart << ".." << row.loopEnd << " xf " << row.crossfade;
        // Both targets must give the same crossfade; the separate columns let a row state a
        // difference if one is ever wanted.
        EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::tonverkPlus, f)["crossfadeSamples"], row.tonverkPlus)
            << row.loopStart << ".." << row.loopEnd << " xf " << row.crossfade;
    }
}

// All slices of a pool share one position count, so trim and loop points move by the pool offset:
// the end is 5800 + 2000 = 7800 and the loop runs from 5800 + 100 = 5900 to 5800 + 1900 = 7700.
TEST (ExportRegion, TonverkPlusSlicesSitAtTheirPoolOffset)
{
    auto f = loopedFacts();
    f.wavName = "Keys.wav";
    f.frames = 2000;
    f.loopStart = 100;
    f.loopEnd = 1900;
    f.poolOffset = 5800;
    const auto r = buildExportRegion (ExportRegionTarget::tonverkPlus, f);
    EXPECT_EQ (r["fileName"].toString(), "Keys.wav");
    EXPECT_EQ ((int) r["trimStartExport"], 5800);
    EXPECT_EQ ((int) r["trimEndExclusiveExport"], 7800);
    EXPECT_EQ ((int) r["loopStart"], 5900);
    EXPECT_EQ ((int) r["loopEndExclusive"], 7700);
    // lastInPool is not set in this test, so the key for the final slice must be absent, not
    // present with a false value.
    EXPECT_FALSE (r.getDynamicObject()->hasProperty ("elmultiOmitTrimEnd"));
}

TEST (ExportRegion, RecordsCarryTheWrittenDepthAndTheFileSize)
{
    auto f = loopedFacts();
    f.bitDepth = 32; // an "Original" 32-bit source: the file holds 24-bit samples
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::opXy, f)["bitDepth"], 24);
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::exs, f)["exsBitDepth"], 24);
    // Depths below 16 are raised, so the record says 16 for an 8-bit source.
    f.bitDepth = 8;
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::opXy, f)["bitDepth"], 16);

    // exsWavBytes is the size of the file as written, pad byte included.
    juce::AudioBuffer<float> mono (1, 5);
    mono.clear();
    // Five mono 24-bit frames take 15 bytes, an odd count that forces the pad byte. The total is
    // 44 header bytes + 16 + a 44-byte smpl chunk without a loop entry = 104.
    const auto wav = writeWavWithSmplChunk (mono, 44100, 24, 0, 0, 60, false);
    // The facts still claim 48000 frames, so a result of 104 shows that the size is copied from
    // wavBytes and not worked out from the frame count.
    auto exsFacts = oneShotFacts();
    exsFacts.wavBytes = (int) wav.getSize();
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::exs, exsFacts)["exsWavBytes"], 104);
}

TEST (ExportRegion, FactsFromTheSampleAndItsPlaceInTheSet)
{
    // Root and transposition come from the record; velocity and take from the set's decision,
    // whatever the sample's own fields say, the same for every target.
    SampleModel s;
    s.fileName = "Piano C3 v40 rr3.wav";
    s.rootNote = 60;
    s.importSfzTransposeSemitones = 2;
    s.importSfzTuneCents = -15;
    s.autosampleRoundRobinIndex = 3;
    s.autosampleVelocity = 40;

    ExportSetMember member;
    member.velocity = 85;
    member.take = 2;
    member.layerCount = 3;
    const auto f = exportFactsFromSample (s, member);
    // opXy is left out because its record has no velocity key.
    for (const auto target : { ExportRegionTarget::sfz, ExportRegionTarget::exs, ExportRegionTarget::decentSampler,
                               ExportRegionTarget::bento, ExportRegionTarget::tonverk, ExportRegionTarget::tonverkPlus })
        EXPECT_EQ ((int) buildExportRegion (target, f)["velocity"], 85);
    // The take of the set member wins over the 3 in autosampleRoundRobinIndex and in the file
    // name.
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::sfz, f)["rrIndex"], 2);
    EXPECT_TRUE ((bool) buildExportRegion (ExportRegionTarget::sfz, f)["rrUsed"]);
    EXPECT_TRUE ((bool) buildExportRegion (ExportRegionTarget::tonverk, f)["autosampleUsedVelocityLayers"]);
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::sfz, f)["sfzTranspose"], 2);
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::sfz, f)["sfzTune"], -15);

    // A note's only sample: no take, one layer.
    const auto single = exportFactsFromSample (s, ExportSetMember {});
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::exs, single)["rrIndex"], 0);
    EXPECT_FALSE ((bool) buildExportRegion (ExportRegionTarget::decentSampler, single)["rrUsed"]);
    // A default ExportSetMember leads to 110; the 40 stored in the sample is not used as a
    // fallback.
    EXPECT_EQ ((int) buildExportRegion (ExportRegionTarget::bento, single)["velocity"], 110);
}

TEST (ExportRegion, OpXyKeyRangesTouchAndCoverTheKeyboard)
{
    // Only pitch and name matter to the range assignment, so the other facts keep their defaults.
    auto opxy = [] (int pitch, const char* name)
    {
        ExportSampleFacts f;
        f.wavName = name;
        f.rootNote = pitch;
        return buildExportRegion (ExportRegionTarget::opXy, f);
    };

    auto list = regions ({ opxy (72, "c"), opxy (48, "a"), opxy (60, "b") });
    // The list is changed in place: it is sorted by pitch, then every region gets lokey and hikey.
    // The input is out of order on purpose.
    assignOpXyKeyRanges (list);
    // Each row is pitch, lokey, hikey. Neighbours split at their midpoint, which goes to the lower
    // one: (48 + 60) / 2 = 54, so the next range starts at 55. The outer ranges stretch to 0 and
    // 127, leaving no key without a sample.
    const int expected[3][3] = { { 48, 0, 54 }, { 60, 55, 66 }, { 72, 67, 127 } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ ((int) list[i]["pitch"], expected[i][0]);
        EXPECT_EQ ((int) list[i]["lokey"], expected[i][1]);
        EXPECT_EQ ((int) list[i]["hikey"], expected[i][2]);
    }

    auto single = regions ({ opxy (30, "x") });
    assignOpXyKeyRanges (single);
    EXPECT_EQ ((int) single[0]["lokey"], 0);
    EXPECT_EQ ((int) single[0]["hikey"], 127);

    // Equal pitches keep their export order.
    auto equal = regions ({ opxy (60, "first"), opxy (40, "low"), opxy (60, "second"), opxy (60, "third") });
    assignOpXyKeyRanges (equal);
    EXPECT_EQ (equal[1]["sample"].toString(), "first");
    EXPECT_EQ (equal[2]["sample"].toString(), "second");
    EXPECT_EQ (equal[3]["sample"].toString(), "third");
    // The comparison is strictly "less than": 40 before 60 is true, 60 before 60 is false.
    // Returning true for equal pitches would break the ordering that sort algorithms rely on.
    EXPECT_TRUE (compareExportRegionsByPitch (equal[0], equal[1]));
    EXPECT_FALSE (compareExportRegionsByPitch (equal[1], equal[2]));
}
