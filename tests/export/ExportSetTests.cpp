// What an export decides the set is, for the shapes that sets come in: takes named only by their
// round-robin token, layers named by velocity, by dynamics marks, by a layer number or by nothing
// (by the level they were recorded at), takes inside layers, independent notes, SFZ takes numbered
// by their sequence, and a session's samples.

#include "export/ExportAudio.h"
#include "export/ExportSet.h"
#include "import/ImportEntry.h"
#include "model/SampleGrouping.h"
#include "ZipExportTestSupport.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

namespace
{
struct Take
{
    const char* name;
    int root;
    float level;
    const char* sfzArticulation = ""; // set as an SFZ import sets it
    int sequencePosition = -1;        // the region's seq_position, as the SFZ import leaves it
};

struct Expected
{
    int layer, layerCount, take, velocity;
};

struct SetCase
{
    const char* what;
    std::vector<Take> samples;
    std::vector<Expected> expected;         // per sample, in list order
    bool velocityLayers, roundRobins;
    bool fromSession = false;               // restored from a session archive after being grouped
};

const SetCase setCases[] = {
    { "takes named only rr1 and rr2",
      { { "Pluck E2 rr1", 52, 0.6f }, { "Pluck E2 rr2", 52, 0.3f } },
      { { 0, 1, 1, 110 }, { 0, 1, 2, 110 } }, false, true },
    { "level words whose names sort in another order",
      { { "Pad A2 full", 57, 0.9f }, { "Pad A2 medium", 57, 0.25f }, { "Pad A2 soft", 57, 0.1f }, { "Pad A2 strong", 57, 0.5f } },
      { { 3, 4, 0, 127 }, { 1, 4, 0, 64 }, { 0, 4, 0, 32 }, { 2, 4, 0, 95 } }, true, false },
    { "velocity layers with two takes each",
      { { "Pad C3 v100 rr2", 60, 0.8f }, { "Pad C3 v40 rr1", 60, 0.2f }, { "Pad C3 v100 rr1", 60, 0.8f }, { "Pad C3 v40 rr2", 60, 0.2f } },
      { { 1, 2, 2, 100 }, { 0, 2, 1, 40 }, { 1, 2, 1, 100 }, { 0, 2, 2, 40 } }, true, true },
    { "dynamics marks order the layers even where the recording levels disagree",
      { { "FF Piano C3", 60, 0.3f }, { "PP Piano C3", 60, 0.5f }, { "MF Piano C3", 60, 0.4f } },
      { { 2, 3, 0, 124 }, { 0, 3, 0, 26 }, { 1, 3, 0, 82 } }, true, false },
    { "layers 20 and 45 dB apart under names that say nothing of level",
      { { "Drone D3 near", 62, 0.9f }, { "Drone D3 far", 62, 0.0050611f }, { "Drone D3 room", 62, 0.09f } },
      { { 2, 3, 0, 127 }, { 0, 3, 0, 42 }, { 1, 3, 0, 85 } }, true, false },
    { "independent notes",
      { { "Piano C3", 60, 0.5f }, { "Piano D3", 62, 0.7f } },
      { { 0, 1, 0, 110 }, { 0, 1, 0, 110 } }, false, false },
    { "SFZ takes numbered only by their sequence, named by a number or by a word",
      { { "Snare_1", 50, 0.7f, "sustain", 1 }, { "Snare_2", 50, 0.5f, "sustain", 2 },
        { "Guitar Open", 55, 0.6f, "sustain", 1 }, { "Guitar Mute", 55, 0.3f, "sustain", 2 } },
      { { 0, 1, 1, 110 }, { 0, 1, 2, 110 }, { 0, 1, 1, 110 }, { 0, 1, 2, 110 } }, false, true },
    { "layer numbers before the round robin, the first layer recorded louder",
      { { "Pad_C3_v1_rr1", 60, 0.8f }, { "Pad_C3_v2_rr1", 60, 0.3f }, { "Pad_C3_v1_rr2", 60, 0.8f }, { "Pad_C3_v2_rr2", 60, 0.3f } },
      { { 0, 2, 1, 64 }, { 1, 2, 1, 127 }, { 0, 2, 2, 64 }, { 1, 2, 2, 127 } }, true, true },
    { "a note's only sample keeps its own velocity; a lone take is no take",
      { { "Bell A4 v90", 69, 0.5f }, { "Bell B4 rr2", 71, 0.5f } },
      { { 0, 1, 0, 90 }, { 0, 1, 0, 110 } }, false, false },
    { "takes of layers named by words, restored from a session",
      { { "Cello C3 ff rr1", 60, 0.9f }, { "Cello C3 ff rr2", 60, 0.9f }, { "Cello C3 mf rr1", 60, 0.09f },
        { "Cello C3 mf rr2", 60, 0.09f }, { "Cello C3 pp rr1", 60, 0.0050611f }, { "Cello C3 pp rr2", 60, 0.0050611f } },
      { { 2, 3, 1, 127 }, { 2, 3, 2, 127 }, { 1, 3, 1, 85 }, { 1, 3, 2, 85 }, { 0, 3, 1, 42 }, { 0, 3, 2, 42 } }, true, true, true },
};
} // namespace

TEST (ExportSet, DecidesTakesLayersAndNotesOnce)
{
    for (const auto& c : setCases)
    {
        SCOPED_TRACE (c.what);
        std::vector<SampleModel> samples;
        std::vector<int> selection;
        for (const auto& t : c.samples)
        {
            auto s = toneSample (t.name, 2, 4800, 48000.0, t.root);
            s.audio = toneBuffer (2, 4800, 48000.0, 220.0, t.level);
            s.importSfzArticulationSlug = t.sfzArticulation;
            s.importRoundRobinIndex = t.sequencePosition;
            selection.push_back ((int) samples.size());
            samples.push_back (std::move (s));
        }
        for (auto& s : samples)
            applyVelocityFromName (s);
        normalizeSampleGrouping (samples);
        if (c.fromSession)
        {
            // A session names its archive as every sample's source file and keeps the rest.
            for (auto& s : samples)
                s.sourceFile = juce::File ("/sessions/Song.corvanta");
            normalizeSampleGrouping (samples);
        }

        const auto set = decideExportSet (samples, selection);
        EXPECT_EQ (set.velocityLayers, c.velocityLayers);
        EXPECT_EQ (set.roundRobins, c.roundRobins);
        EXPECT_EQ (set.isMultiLayer(), c.velocityLayers || c.roundRobins);
        ASSERT_EQ (set.members.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            SCOPED_TRACE (c.samples[i].name);
            const auto* m = set.memberFor ((int) i);
            ASSERT_NE (m, nullptr);
            EXPECT_EQ (m->layer, c.expected[i].layer);
            EXPECT_EQ (m->layerCount, c.expected[i].layerCount);
            EXPECT_EQ (m->take, c.expected[i].take);
            EXPECT_EQ (m->velocity, c.expected[i].velocity);
        }
    }
}

TEST (ExportSet, OneGainPerNoteFromItsLoudestMember)
{
    // Two layers of one note, the loud one above the export ceiling, and an independent note: the
    // note's layers share one gain that brings the loud one to the ceiling; the other note is left.
    std::vector<SampleModel> samples { toneSample ("Pad C3 v40", 2, 4800, 48000.0, 60), toneSample ("Pad C3 v100", 2, 4800, 48000.0, 60),
                                       toneSample ("Pad D3", 2, 4800, 48000.0, 62) };
    samples[0].audio = toneBuffer (2, 4800, 48000.0, 220.0, 0.1f);
    samples[1].audio = toneBuffer (2, 4800, 48000.0, 220.0, 1.25f);
    samples[2].audio = toneBuffer (2, 4800, 48000.0, 220.0, 0.5f);
    samples.push_back (toneSample ("Empty C3", 2, 0, 48000.0, 60)); // no audio: not part of the set
    for (auto& s : samples)
        applyVelocityFromName (s);
    normalizeSampleGrouping (samples);

    const auto set = decideExportSet (samples, { 0, 1, 2, 3 });
    ASSERT_EQ (set.members.size(), 3u);
    EXPECT_EQ (set.memberFor (3), nullptr);
    const float loud = std::max (samples[1].audio.get().getMagnitude (0, 0, 4800), samples[1].audio.get().getMagnitude (1, 0, 4800));
    EXPECT_FLOAT_EQ (set.limiterGainFor (*set.memberFor (0)), kExportPeakCeiling / loud);
    EXPECT_FLOAT_EQ (set.limiterGainFor (*set.memberFor (1)), kExportPeakCeiling / loud);
    EXPECT_FLOAT_EQ (set.limiterGainFor (*set.memberFor (2)), 1.0f);
}

namespace
{
/** A note recorded at these peak levels, each file levelled by the import's fix-up, in list order;
    the names say nothing of level. */
std::vector<SampleModel> levelledNote (const std::vector<std::pair<const char*, float>>& recordings)
{
    std::vector<SampleModel> samples;
    for (const auto& [name, level] : recordings)
    {
        auto s = toneSample (name, 2, 4800, 48000.0, 62);
        s.audio = toneBuffer (2, 4800, 48000.0, 293.66, level);
        normalizeImportedSample (s);
        samples.push_back (std::move (s));
    }
    normalizeSampleGrouping (samples);
    return samples;
}

/** The names of the note's layers, softest first. */
std::vector<juce::String> layersSoftToLoud (const std::vector<SampleModel>& samples)
{
    std::vector<int> all (samples.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = (int) i;
    const auto set = decideExportSet (samples, all);
    std::vector<juce::String> names (samples.size());
    for (const auto& m : set.members)
        names[(size_t) m.layer] = samples[(size_t) m.sampleIndex].fileName.upToFirstOccurrenceOf (".", false, false);
    return names;
}

/** The audio as a session stores it: rounded to 24 bits. */
void roundTo24Bits (SampleModel& s)
{
    auto& audio = s.audio.edit();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, std::round (audio.getSample (ch, i) * 8388607.0f) / 8388607.0f);
}
} // namespace

TEST (ExportSet, LevelledLayersGoByTheLevelTheyWereRecordedAt)
{
    // 0, -20 and -45 dB, then the same names recorded the other way round: the import levels every
    // file to -3 dBFS, and the layers still follow the recordings, also once the audio is rounded
    // as a session stores it.
    const auto upright = levelledNote ({ { "Drone D3 near.wav", 0.9f }, { "Drone D3 room.wav", 0.09f }, { "Drone D3 far.wav", 0.0050611f } });
    const std::vector<juce::String> nearIsLoudest { "Drone D3 far", "Drone D3 room", "Drone D3 near" };
    EXPECT_EQ (layersSoftToLoud (upright), nearIsLoudest);

    const auto swapped = levelledNote ({ { "Drone D3 near.wav", 0.0050611f }, { "Drone D3 room.wav", 0.09f }, { "Drone D3 far.wav", 0.9f } });
    const std::vector<juce::String> farIsLoudest { "Drone D3 near", "Drone D3 room", "Drone D3 far" };
    EXPECT_EQ (layersSoftToLoud (swapped), farIsLoudest);

    auto rounded = upright;
    for (auto& s : rounded)
        roundTo24Bits (s);
    EXPECT_EQ (layersSoftToLoud (rounded), nearIsLoudest);
}

TEST (ExportSet, LayersRecordedAtOneLevelKeepTheirListOrder)
{
    // Equal, and 0.02 dB apart either way: what tells them apart is rounding, so the list decides.
    const float level = 0.5f, hair = 0.5f * std::pow (10.0f, 0.02f / 20.0f);
    for (const auto& [first, second] : { std::pair { level, level }, std::pair { level, hair }, std::pair { hair, level } })
    {
        SCOPED_TRACE (juce::String (first, 6) + " then " + juce::String (second, 6));
        const auto samples = levelledNote ({ { "Pad D3 bright.wav", first }, { "Pad D3 dark.wav", second } });
        EXPECT_EQ (layersSoftToLoud (samples), (std::vector<juce::String> { "Pad D3 bright", "Pad D3 dark" }));
        const auto reversed = levelledNote ({ { "Pad D3 dark.wav", second }, { "Pad D3 bright.wav", first } });
        EXPECT_EQ (layersSoftToLoud (reversed), (std::vector<juce::String> { "Pad D3 dark", "Pad D3 bright" }));
    }
}

namespace
{
/** A sample as an SFZ import leaves it: its region's velocity range, and the middle of that
    range as its velocity. */
struct Ranged
{
    const char* name;
    int root;
    int lovel, hivel;       // -1, -1: the region gave none
};

struct RangedExpected
{
    int layer;
    int low, high;          // 0, 0: the targets split the velocities themselves
};

struct RangeCase
{
    const char* what;
    std::vector<Ranged> samples;
    std::vector<RangedExpected> expected;   // per sample, in list order
};

const RangeCase rangeCases[] = {
    { "an uneven split",
      { { "Horn G3 soft", 67, 1, 40 }, { "Horn G3 loud", 67, 41, 127 } },
      { { 0, 1, 40 }, { 1, 41, 127 } } },
    { "three layers, listed loud first",
      { { "Cello A2 three", 45, 91, 127 }, { "Cello A2 one", 45, 1, 20 }, { "Cello A2 two", 45, 21, 90 } },
      { { 2, 91, 127 }, { 0, 1, 20 }, { 1, 21, 90 } } },
    { "ranges place the layers against their layer numbers, takes inside them",
      { { "Pad_C3_v1_rr1", 60, 64, 127 }, { "Pad_C3_v1_rr2", 60, 64, 127 }, { "Pad_C3_v2_rr1", 60, 1, 63 }, { "Pad_C3_v2_rr2", 60, 1, 63 } },
      { { 1, 64, 127 }, { 1, 64, 127 }, { 0, 1, 63 }, { 0, 1, 63 } } },
    { "a gap is split halfway",
      { { "Horn G3 soft", 67, 1, 40 }, { "Horn G3 loud", 67, 60, 127 } },
      { { 0, 1, 49 }, { 1, 50, 127 } } },
    { "an overlap is split halfway",
      { { "Horn G3 soft", 67, 1, 70 }, { "Horn G3 loud", 67, 60, 127 } },
      { { 0, 1, 64 }, { 1, 65, 127 } } },
    { "the softest plays from 1 and the loudest up to 127",
      { { "Horn G3 soft", 67, 10, 50 }, { "Horn G3 loud", 67, 51, 100 } },
      { { 0, 1, 50 }, { 1, 51, 127 } } },
    { "notes split differently keep their own splits",
      { { "Keys C3 soft", 60, 1, 63 }, { "Keys C3 loud", 60, 64, 127 }, { "Keys D3 soft", 62, 0, 30 }, { "Keys D3 loud", 62, 31, 127 } },
      { { 0, 1, 63 }, { 1, 64, 127 }, { 0, 1, 30 }, { 1, 31, 127 } } },
    // Layers that sound together cannot be played as one layer per note-on by ranges.
    { "one range inside another",
      { { "Pad D3 body", 62, 1, 127 }, { "Pad D3 accent", 62, 50, 80 } },
      { { 0, 0, 0 }, { 1, 0, 0 } } },
    { "two layers of one range, told apart by their names",
      { { "Pad D3 v90", 62, 1, 127 }, { "Pad D3 v50", 62, 1, 127 } },
      { { 1, 0, 0 }, { 0, 0, 0 } } },
    { "a layer without a range",
      { { "Horn G3 soft", 67, 1, 40 }, { "Horn G3 loud v100", 67, -1, -1 } },
      { { 0, 0, 0 }, { 1, 0, 0 } } },
    { "a note's only layer plays every velocity",
      { { "Bell A4", 69, 20, 60 } },
      { { 0, 0, 0 } } },
};
} // namespace

TEST (ExportSet, LayersPlayTheVelocityRangesTheirInstrumentGave)
{
    for (const auto& c : rangeCases)
    {
        SCOPED_TRACE (c.what);
        std::vector<SampleModel> samples;
        std::vector<int> selection;
        for (const auto& r : c.samples)
        {
            auto s = toneSample (r.name, 2, 4800, 48000.0, r.root);
            s.audio = toneBuffer (2, 4800, 48000.0, 220.0, 0.5f);
            if (r.lovel >= 0)
            {
                s.importSfzArticulationSlug = "sustain";
                s.autosampleVelocity = (r.lovel + r.hivel) / 2;
                s.importVelocityLow = r.lovel;
                s.importVelocityHigh = r.hivel;
            }
            selection.push_back ((int) samples.size());
            samples.push_back (std::move (s));
        }
        for (auto& s : samples)
            applyVelocityFromName (s);
        normalizeSampleGrouping (samples);

        const auto set = decideExportSet (samples, selection);
        ASSERT_EQ (set.members.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            SCOPED_TRACE (c.samples[i].name);
            const auto* m = set.memberFor ((int) i);
            ASSERT_NE (m, nullptr);
            EXPECT_EQ (m->layer, c.expected[i].layer);
            if (c.expected[i].high == 0)
            {
                EXPECT_FALSE (m->velocityRange.has_value());
                continue;
            }
            ASSERT_TRUE (m->velocityRange.has_value());
            EXPECT_EQ (m->velocityRange->low, c.expected[i].low);
            EXPECT_EQ (m->velocityRange->high, c.expected[i].high);
        }
    }
}
