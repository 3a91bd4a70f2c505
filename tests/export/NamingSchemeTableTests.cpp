// The naming schemes a user's instruments come in (velocity tokens, a layer number before a round
// robin, dynamics marks, round-robin tokens, takes numbered only by an SFZ sequence or a word, EXS
// velocity zones, the autosampler's names and mixtures of these), each on every road it can take
// into the program (dropped as files, an SFZ, an EXS, a Tonverk mapping, and the first of those
// saved as a session and opened again), exported for every target, unpacked with Info-ZIP unzip and read
// by the independent reader (tools/read_export.py). Each case says by hand which recording plays
// at which key, velocity and place in the round-robin cycle; every recording is a sine of its own
// pitch, so what plays is told by ear, not by file name. The entry names must say the take and
// the layer the mapping plays, and the export strip must show the names the archive gets.

#include "export/ExportSettings.h"
#include "export/ZipExport.h"
#include "import/ExsFixtures.h"
#include "model/ElmultiImport.h"
#include "model/ExportNames.h"
#include "session/SessionArchive.h"
#include "ExportReadBackSupport.h"
#include "MappingPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <string>

using namespace corvanta::test;

namespace schemetable
{
struct Recording
{
    const char* name;   // file name without ".wav"; its smpl chunk carries the root
    int root;
    float level;        // peak
};

/** An EXS zone of a case's instrument: the recording, its velocity range and its round-robin group. */
struct ExsPlace
{
    int recording;
    int lovel, hivel;
    int group;          // 1-based; 0 for the first
};

/** What a key plays at a velocity: the recordings of its cycle, in the order note-ons reach them. */
struct Probe
{
    int key, velocity;
    std::vector<int> cycle;
};

struct SchemeCase
{
    const char* tag;                // folder name
    const char* what;
    std::vector<Recording> recordings;
    bool asFiles;                   // the recordings dropped as files say the instrument
    const char* sfz;                // "" when there is no SFZ road
    std::vector<ExsPlace> exs;      // empty when there is no EXS road
    const char* elmulti;            // "" when there is no Tonverk mapping road
    std::vector<Probe> probes;
};

const SchemeCase schemeCases[] = {
    { "velocity", "velocity tokens before a round robin",
      { { "Pad_C3_v40_rr1", 60, 0.3f }, { "Pad_C3_v40_rr2", 60, 0.3f }, { "Pad_C3_v100_rr1", 60, 0.8f }, { "Pad_C3_v100_rr2", 60, 0.8f } },
      true,
      "<group> seq_length=2 lovel=1 hivel=63\n"
      "<region> sample=Pad_C3_v40_rr1.wav key=60 seq_position=1\n<region> sample=Pad_C3_v40_rr2.wav key=60 seq_position=2\n"
      "<group> seq_length=2 lovel=64 hivel=127\n"
      "<region> sample=Pad_C3_v100_rr1.wav key=60 seq_position=1\n<region> sample=Pad_C3_v100_rr2.wav key=60 seq_position=2\n",
      { { 0, 1, 63, 1 }, { 1, 1, 63, 2 }, { 2, 64, 127, 1 }, { 3, 64, 127, 2 } },
      "",
      { { 60, 1, { 0, 1 } }, { 60, 127, { 2, 3 } } } },

    // v1 recorded louder than v2: the number places the layer, not the level.
    { "layernumber", "a layer number right before the round robin",
      { { "Pad_C3_v1_rr1", 60, 0.8f }, { "Pad_C3_v1_rr2", 60, 0.8f }, { "Pad_C3_v2_rr1", 60, 0.3f }, { "Pad_C3_v2_rr2", 60, 0.3f } },
      true,
      "<group> seq_length=2 lovel=1 hivel=63\n"
      "<region> sample=Pad_C3_v1_rr1.wav key=60 seq_position=1\n<region> sample=Pad_C3_v1_rr2.wav key=60 seq_position=2\n"
      "<group> seq_length=2 lovel=64 hivel=127\n"
      "<region> sample=Pad_C3_v2_rr1.wav key=60 seq_position=1\n<region> sample=Pad_C3_v2_rr2.wav key=60 seq_position=2\n",
      { { 0, 1, 63, 1 }, { 1, 1, 63, 2 }, { 2, 64, 127, 1 }, { 3, 64, 127, 2 } },
      "name = 'Pad'\n[[key-zones]]\npitch = 60\nkey-center = 60.0\n"
      "[[key-zones.velocity-layers]]\nvelocity = 0.99607843\nstrategy = 'RandomNoRepeat'\n"
      "[[key-zones.velocity-layers.sample-slots]]\nsample = 'Pad_C3_v2_rr1.wav'\n"
      "[[key-zones.velocity-layers.sample-slots]]\nsample = 'Pad_C3_v2_rr2.wav'\n"
      "[[key-zones.velocity-layers]]\nvelocity = 0.50196081\nstrategy = 'RandomNoRepeat'\n"
      "[[key-zones.velocity-layers.sample-slots]]\nsample = 'Pad_C3_v1_rr1.wav'\n"
      "[[key-zones.velocity-layers.sample-slots]]\nsample = 'Pad_C3_v1_rr2.wav'\n",
      { { 60, 1, { 0, 1 } }, { 60, 127, { 2, 3 } } } },

    { "marks", "dynamics marks before the round robin",
      { { "Pad_A2_p_rr1", 57, 0.2f }, { "Pad_A2_p_rr2", 57, 0.2f }, { "Pad_A2_f_rr1", 57, 0.7f }, { "Pad_A2_f_rr2", 57, 0.7f } },
      true,
      "<group> seq_length=2\n"
      "<region> sample=Pad_A2_p_rr1.wav key=57 seq_position=1\n<region> sample=Pad_A2_p_rr2.wav key=57 seq_position=2\n"
      "<region> sample=Pad_A2_f_rr1.wav key=57 seq_position=1\n<region> sample=Pad_A2_f_rr2.wav key=57 seq_position=2\n",
      { { 0, 1, 63, 1 }, { 1, 1, 63, 2 }, { 2, 64, 127, 1 }, { 3, 64, 127, 2 } },
      "",
      { { 57, 1, { 0, 1 } }, { 57, 127, { 2, 3 } } } },

    // Recorded the other way round: the marks rank the layers.
    { "leadingmarks", "leading dynamics marks, one recording each",
      { { "pp_Flute_E4", 76, 0.8f }, { "mf_Flute_E4", 76, 0.5f }, { "ff_Flute_E4", 76, 0.2f } },
      true,
      "<region> sample=pp_Flute_E4.wav key=76\n<region> sample=mf_Flute_E4.wav key=76\n<region> sample=ff_Flute_E4.wav key=76\n",
      { { 0, 1, 42, 0 }, { 1, 43, 84, 0 }, { 2, 85, 127, 0 } },
      "",
      { { 76, 1, { 0 } }, { 76, 64, { 1 } }, { 76, 127, { 2 } } } },

    { "rrtokens", "round-robin tokens and nothing else",
      { { "Pluck_E2_rr1", 52, 0.6f }, { "Pluck_E2_rr2", 52, 0.5f }, { "Pluck_E2_rr3", 52, 0.4f } },
      true,
      "<group> seq_length=3\n<region> sample=Pluck_E2_rr1.wav key=52 seq_position=1\n"
      "<region> sample=Pluck_E2_rr2.wav key=52 seq_position=2\n<region> sample=Pluck_E2_rr3.wav key=52 seq_position=3\n",
      { { 0, 0, 127, 1 }, { 1, 0, 127, 2 }, { 2, 0, 127, 3 } },
      "",
      { { 52, 1, { 0, 1, 2 } }, { 52, 127, { 0, 1, 2 } } } },

    // Only the SFZ says these are takes; its sequence, not the names' order, says which comes first.
    { "sequence", "takes numbered and named by a word, by seq_position alone",
      { { "Snare_1", 50, 0.7f }, { "Snare_2", 50, 0.5f }, { "Guitar Open", 55, 0.6f }, { "Guitar Mute", 55, 0.3f } },
      false,
      "<group> seq_length=2\n<region> sample=Snare_1.wav key=50 seq_position=1\n<region> sample=Snare_2.wav key=50 seq_position=2\n"
      "<region> sample=Guitar Open.wav key=55 seq_position=1\n<region> sample=Guitar Mute.wav key=55 seq_position=2\n",
      {},
      "",
      { { 50, 1, { 0, 1 } }, { 50, 127, { 0, 1 } }, { 55, 64, { 2, 3 } } } },

    // Words that say nothing to the parsers: the files go by their recorded level (20 dB apart),
    // the SFZ and the EXS by their velocity ranges.
    { "velocityzones", "layers named by words, placed by velocity zones or level",
      { { "Horn G3 soft", 67, 0.08f }, { "Horn G3 loud", 67, 0.8f } },
      true,
      "<region> sample=Horn G3 soft.wav key=67 lovel=1 hivel=63\n<region> sample=Horn G3 loud.wav key=67 lovel=64 hivel=127\n",
      { { 0, 1, 63, 0 }, { 1, 64, 127, 0 } },
      "",
      { { 67, 1, { 0 } }, { 67, 127, { 1 } } } },

    { "autosampler", "the autosampler's names",
      { { "Synth_v040_C3_rr01", 60, 0.3f }, { "Synth_v040_C3_rr02", 60, 0.3f }, { "Synth_v100_C3_rr01", 60, 0.8f },
        { "Synth_v100_C3_rr02", 60, 0.8f } },
      true,
      "<group> seq_length=2\n<region> sample=Synth_v040_C3_rr01.wav key=60 lovel=1 hivel=63 seq_position=1\n"
      "<region> sample=Synth_v040_C3_rr02.wav key=60 lovel=1 hivel=63 seq_position=2\n"
      "<region> sample=Synth_v100_C3_rr01.wav key=60 lovel=64 hivel=127 seq_position=1\n"
      "<region> sample=Synth_v100_C3_rr02.wav key=60 lovel=64 hivel=127 seq_position=2\n",
      { { 0, 1, 63, 1 }, { 1, 1, 63, 2 }, { 2, 64, 127, 1 }, { 3, 64, 127, 2 } },
      "",
      { { 60, 1, { 0, 1 } }, { 60, 127, { 2, 3 } } } },

    // A soft layer of one recording under two loud takes, a numbered note whose loud layer has one
    // take, and a note of its own.
    { "mixture", "velocities, layer numbers, takes and a lone note in one instrument",
      { { "Keys_D3_v30", 62, 0.2f }, { "Keys_D3_v110_rr1", 62, 0.8f }, { "Keys_D3_v110_rr2", 62, 0.8f },
        { "Keys_F3_v1_rr1", 65, 0.3f }, { "Keys_F3_v1_rr2", 65, 0.3f }, { "Keys_F3_v2_rr1", 65, 0.8f }, { "Keys_A3", 69, 0.5f } },
      true,
      "<region> sample=Keys_D3_v30.wav key=62 lovel=1 hivel=63\n"
      "<group> seq_length=2 lovel=64 hivel=127\n<region> sample=Keys_D3_v110_rr1.wav key=62 seq_position=1\n"
      "<region> sample=Keys_D3_v110_rr2.wav key=62 seq_position=2\n"
      "<group> seq_length=2 lovel=1 hivel=63\n<region> sample=Keys_F3_v1_rr1.wav key=65 seq_position=1\n"
      "<region> sample=Keys_F3_v1_rr2.wav key=65 seq_position=2\n"
      "<group>\n<region> sample=Keys_F3_v2_rr1.wav key=65 lovel=64 hivel=127\n<region> sample=Keys_A3.wav key=69\n",
      { { 0, 1, 63, 0 }, { 1, 64, 127, 1 }, { 2, 64, 127, 2 }, { 3, 1, 63, 1 }, { 4, 1, 63, 2 }, { 5, 64, 127, 0 }, { 6, 0, 127, 0 } },
      "",
      { { 62, 1, { 0 } }, { 62, 127, { 1, 2 } }, { 65, 1, { 3, 4 } }, { 65, 127, { 5 } }, { 69, 64, { 6 } } } },

    // Levelled to -3 dBFS by the import, the three layers keep the order they were recorded in:
    // 0, -20 and -45 dB. ("ff" and "pp" before a round robin are no marks; "mf" is.)
    { "recordedlevels", "three layers 45 dB apart with words only one of which is a mark",
      { { "Pad_A2_ff_rr1", 57, 0.9f }, { "Pad_A2_ff_rr2", 57, 0.9f }, { "Pad_A2_mf_rr1", 57, 0.09f }, { "Pad_A2_mf_rr2", 57, 0.09f },
        { "Pad_A2_pp_rr1", 57, 0.0050611f }, { "Pad_A2_pp_rr2", 57, 0.0050611f } },
      true,
      "<group> seq_length=2\n<region> sample=Pad_A2_ff_rr1.wav key=57 seq_position=1\n<region> sample=Pad_A2_ff_rr2.wav key=57 seq_position=2\n"
      "<region> sample=Pad_A2_mf_rr1.wav key=57 seq_position=1\n<region> sample=Pad_A2_mf_rr2.wav key=57 seq_position=2\n"
      "<region> sample=Pad_A2_pp_rr1.wav key=57 seq_position=1\n<region> sample=Pad_A2_pp_rr2.wav key=57 seq_position=2\n",
      { { 0, 85, 127, 1 }, { 1, 85, 127, 2 }, { 2, 43, 84, 1 }, { 3, 43, 84, 2 }, { 4, 1, 42, 1 }, { 5, 1, 42, 2 } },
      "",
      { { 57, 1, { 4, 5 } }, { 57, 64, { 2, 3 } }, { 57, 127, { 0, 1 } } } },

    // Layers in the velocity ranges their instrument gives them, however unevenly it splits them;
    // the probes stand on both sides of every boundary.
    { "unevensfz", "a layer number before the round robin, v1 up to 40 and v2 from 41 by the SFZ",
      { { "Pad_C3_v1_rr1", 60, 0.3f }, { "Pad_C3_v1_rr2", 60, 0.3f }, { "Pad_C3_v2_rr1", 60, 0.8f }, { "Pad_C3_v2_rr2", 60, 0.8f } },
      false,
      "<group> seq_length=2 lovel=1 hivel=40\n"
      "<region> sample=Pad_C3_v1_rr1.wav key=60 seq_position=1\n<region> sample=Pad_C3_v1_rr2.wav key=60 seq_position=2\n"
      "<group> seq_length=2 lovel=41 hivel=127\n"
      "<region> sample=Pad_C3_v2_rr1.wav key=60 seq_position=1\n<region> sample=Pad_C3_v2_rr2.wav key=60 seq_position=2\n",
      {},
      "",
      { { 60, 1, { 0, 1 } }, { 60, 40, { 0, 1 } }, { 60, 41, { 2, 3 } }, { 60, 127, { 2, 3 } } } },

    // Words that rank nothing; the A2 layers split 1-20, 21-90, 91-127 beside a C3 split at 63, so
    // the layers of one group play different ranges on different keys.
    { "threelayers", "three uneven layers beside a note of two, by SFZ ranges and by EXS zones",
      { { "Cello A2 one", 45, 0.2f }, { "Cello A2 two", 45, 0.5f }, { "Cello A2 three", 45, 0.8f }, { "Cello C3 one", 60, 0.3f },
        { "Cello C3 two", 60, 0.7f } },
      false,
      "<region> sample=Cello A2 one.wav key=45 lovel=1 hivel=20\n<region> sample=Cello A2 two.wav key=45 lovel=21 hivel=90\n"
      "<region> sample=Cello A2 three.wav key=45 lovel=91 hivel=127\n"
      "<region> sample=Cello C3 one.wav key=60 lovel=1 hivel=63\n<region> sample=Cello C3 two.wav key=60 lovel=64 hivel=127\n",
      { { 0, 1, 20, 0 }, { 1, 21, 90, 0 }, { 2, 91, 127, 0 }, { 3, 1, 63, 0 }, { 4, 64, 127, 0 } },
      "",
      { { 45, 1, { 0 } }, { 45, 20, { 0 } }, { 45, 21, { 1 } }, { 45, 90, { 1 } }, { 45, 91, { 2 } }, { 45, 127, { 2 } },
        { 60, 1, { 3 } }, { 60, 63, { 3 } }, { 60, 64, { 4 } }, { 60, 127, { 4 } } } },

    // v1 at 1-63 and v2 at 64-127: a note-on at 50 plays v1, also where a layer's velocity is the
    // loudest note-on it takes (Tonverk).
    { "evensplit", "a layer number before the round robin, split at 63 by the SFZ, played around the boundary",
      { { "Pad_C3_v1_rr1", 60, 0.3f }, { "Pad_C3_v1_rr2", 60, 0.3f }, { "Pad_C3_v2_rr1", 60, 0.8f }, { "Pad_C3_v2_rr2", 60, 0.8f } },
      false,
      "<group> seq_length=2 lovel=1 hivel=63\n"
      "<region> sample=Pad_C3_v1_rr1.wav key=60 seq_position=1\n<region> sample=Pad_C3_v1_rr2.wav key=60 seq_position=2\n"
      "<group> seq_length=2 lovel=64 hivel=127\n"
      "<region> sample=Pad_C3_v2_rr1.wav key=60 seq_position=1\n<region> sample=Pad_C3_v2_rr2.wav key=60 seq_position=2\n",
      {},
      "",
      { { 60, 1, { 0, 1 } }, { 60, 50, { 0, 1 } }, { 60, 63, { 0, 1 } }, { 60, 64, { 2, 3 } }, { 60, 127, { 2, 3 } } } },

    { "unevenexs", "an EXS whose round-robin groups split their layers at 30",
      { { "Choir_E3_soft_rr1", 64, 0.3f }, { "Choir_E3_soft_rr2", 64, 0.3f }, { "Choir_E3_loud_rr1", 64, 0.8f },
        { "Choir_E3_loud_rr2", 64, 0.8f } },
      false,
      "",
      { { 0, 1, 30, 1 }, { 1, 1, 30, 2 }, { 2, 31, 127, 1 }, { 3, 31, 127, 2 } },
      "",
      { { 64, 1, { 0, 1 } }, { 64, 30, { 0, 1 } }, { 64, 31, { 2, 3 } }, { 64, 127, { 2, 3 } } } },

    // A Tonverk layer plays up to its velocity: 0.3137 is 40, so the loud layer plays from 41.
    { "unevenelmulti", "a Tonverk mapping whose soft layer ends at 40",
      { { "Organ_E3_soft_rr1", 64, 0.3f }, { "Organ_E3_soft_rr2", 64, 0.3f }, { "Organ_E3_loud_rr1", 64, 0.8f },
        { "Organ_E3_loud_rr2", 64, 0.8f } },
      false,
      "",
      {},
      "name = 'Organ'\n[[key-zones]]\npitch = 64\nkey-center = 64.0\n"
      "[[key-zones.velocity-layers]]\nvelocity = 0.99607843\nstrategy = 'RandomNoRepeat'\n"
      "[[key-zones.velocity-layers.sample-slots]]\nsample = 'Organ_E3_loud_rr1.wav'\n"
      "[[key-zones.velocity-layers.sample-slots]]\nsample = 'Organ_E3_loud_rr2.wav'\n"
      "[[key-zones.velocity-layers]]\nvelocity = 0.31372550\nstrategy = 'RandomNoRepeat'\n"
      "[[key-zones.velocity-layers.sample-slots]]\nsample = 'Organ_E3_soft_rr1.wav'\n"
      "[[key-zones.velocity-layers.sample-slots]]\nsample = 'Organ_E3_soft_rr2.wav'\n",
      { { 64, 1, { 0, 1 } }, { 64, 40, { 0, 1 } }, { 64, 41, { 2, 3 } }, { 64, 127, { 2, 3 } } } },
};

/** Every recording's own pitch: far enough apart to be told by ear, whatever its note. */
double pitchOf (int recording)
{
    return 180.0 * std::pow (1.06, recording);
}

constexpr double recordingRate = 48000.0;
constexpr int recordingFrames = 9600;

struct Target
{
    int id;
    const char* idString;
    int formatId;           // the target's default
};
const Target targets[] = {
    { exportTargetWav, "wav", 2 },     { exportTargetSfz, "other", 2 },      { exportTargetDecentSampler, "decent", 2 },
    { exportTargetBento, "bento", 2 }, { exportTargetOpXy, "op-xy", 1 },     { exportTargetTonverk, "tonverk", 2 },
    { exportTargetTonverkPlus, "tonverk_cv", 2 }, { exportTargetExs, "exs", 2 },
};

bool cyclesThroughTakes (const juce::String& target)
{
    return target != "bento" && target != "op-xy";
}

/** The recordings of a case as files in its folder. */
void writeRecordings (const juce::File& folder, const SchemeCase& c)
{
    folder.createDirectory();
    for (size_t k = 0; k < c.recordings.size(); ++k)
    {
        const auto& r = c.recordings[k];
        juce::AudioBuffer<float> audio (2, recordingFrames);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < recordingFrames; ++i)
                audio.setSample (ch, i, r.level * (float) std::sin (juce::MathConstants<double>::twoPi * pitchOf ((int) k) * i / recordingRate + 0.3 * ch));
        const auto bytes = writeWavWithSmplChunk (audio, (int) recordingRate, 24, 0, 0, r.root, false);
        ASSERT_TRUE (folder.getChildFile (juce::String (r.name) + ".wav").replaceWithData (bytes.getData(), bytes.getSize()));
    }
}

/** The case's EXS instrument, laid out as Logic stores one: a zone per recording with its
    velocity range, in the round-robin group given. */
void writeExs (const juce::File& file, const SchemeCase& c)
{
    std::vector<ExportedExsZone> zones;
    for (const auto& place : c.exs)
    {
        ExportedExsZone z;
        z.sampleFile = std::string (c.recordings[(size_t) place.recording].name) + ".wav";
        z.root = c.recordings[(size_t) place.recording].root;
        z.velocityLow = place.lovel;
        z.velocityHigh = place.hivel;
        z.frameCount = (uint32_t) recordingFrames;
        z.oneShot = true;
        z.rrIndex = place.group;
        zones.push_back (z);
    }
    writeExsBytes (file, exportLayoutExs (file.getFileNameWithoutExtension().toStdString(), zones));
}

struct Road
{
    juce::String name;
    std::vector<SampleModel> samples;
};

/** The case brought in on every road it has, and through a session. */
std::vector<Road> roadsOf (const SchemeCase& c, const juce::File& folder)
{
    std::vector<Road> roads;
    const auto take = [&roads] (const juce::String& name, std::vector<SampleModel>&& samples)
    { roads.push_back ({ name, std::move (samples) }); };

    if (c.asFiles)
    {
        juce::Array<juce::File> files;
        for (const auto& r : c.recordings)
            files.add (folder.getChildFile (juce::String (r.name) + ".wav"));
        std::vector<SampleModel> samples;
        importLikeTheWindow (samples, files, "other", c.tag);
        take ("files", std::move (samples));
    }
    if (juce::String (c.sfz).isNotEmpty())
    {
        const auto sfz = folder.getChildFile (juce::String (c.tag) + ".sfz");
        sfz.replaceWithText (c.sfz);
        std::vector<SampleModel> samples;
        importLikeTheWindow (samples, { sfz }, "other", c.tag);
        take ("sfz", std::move (samples));
    }
    if (! c.exs.empty())
    {
        const auto exs = folder.getChildFile (juce::String (c.tag) + ".exs");
        writeExs (exs, c);
        std::vector<SampleModel> samples;
        importLikeTheWindow (samples, { exs }, "other", c.tag);
        take ("exs", std::move (samples));
    }
    if (juce::String (c.elmulti).isNotEmpty())
    {
        const auto mapping = folder.getChildFile (juce::String (c.tag) + ".elmulti");
        mapping.replaceWithText ("# ELEKTRON MULTI-SAMPLE MAPPING FORMAT\nversion = 0\n" + juce::String (c.elmulti));
        juce::String error;
        auto result = importElmultiFile (mapping, {}, error);
        EXPECT_TRUE (result.has_value()) << error;
        if (result.has_value())
        {
            // As the window hands a Tonverk mapping's slots over: grouped, then finished as an import.
            normalizeSampleGrouping (result->samples);
            std::vector<SampleModel> samples;
            finishImportLikeTheWindow (samples, std::move (result->samples), "other", c.tag);
            take ("elmulti", std::move (samples));
        }
    }

    // The first road's samples saved as a session and opened again: the recordings are the
    // archive now, their names and the facts the import gave them what the session kept.
    if (! roads.empty())
    {
        juce::String error;
        const auto session = folder.getChildFile (juce::String (c.tag) + ".corvanta");
        EXPECT_TRUE (writeSessionArchive (session, roads.front().samples, juce::var(), error)) << error;
        auto reopened = readSessionArchive (session, error);
        EXPECT_TRUE (reopened.has_value()) << error;
        if (reopened.has_value())
        {
            normalizeSampleGrouping (reopened->samples); // as the window does when it installs a session
            take ("session of " + roads.front().name, std::move (reopened->samples));
        }
    }
    return roads;
}

/** The recording a stretch of audio is, told by its pitch; -1 when none is within 1 %. */
int recordingHeard (const juce::File& wav, int startFrame, int recordings)
{
    double rate = 0.0;
    const auto audio = readWavAudio (wav, rate);
    if (audio.getNumSamples() <= startFrame + 64)
        return -1;
    juce::AudioBuffer<float> stretch (1, std::min (4096, audio.getNumSamples() - startFrame));
    stretch.copyFrom (0, 0, audio, 0, startFrame, stretch.getNumSamples());
    const double hz = heldFrequency (stretch, 1, rate);
    for (int k = 0; k < recordings; ++k)
        if (std::abs (hz / pitchOf (k) - 1.0) < 0.01)
            return k;
    return -1;
}

/** The number after the last take token ("rr2", " rr2", "_rr2") of a file name; 0 for none. */
int takeInName (const juce::String& fileName)
{
    static const std::regex token ("(?:^|[ _-])rr(\\d+)");
    const auto text = fileName.toStdString();
    int take = 0;
    for (std::sregex_iterator it (text.begin(), text.end(), token), end; it != end; ++it)
        take = std::stoi ((*it)[1].str());
    return take;
}

/** The velocity a file name says for the target ("V85", " v85", "_v085", Bento's "-057-085"); -1
    for none. */
int velocityInName (const juce::String& fileName, const juce::String& target)
{
    const auto text = fileName.upToLastOccurrenceOf (".", false, false).toStdString();
    const std::regex token (target == "bento" ? "-\\d{3}-(\\d{3})" : target == "exs" ? " V(\\d+)" : "[ _]v(\\d+)");
    int velocity = -1;
    for (std::sregex_iterator it (text.begin(), text.end(), token), end; it != end; ++it)
        velocity = std::stoi ((*it)[1].str());
    return velocity;
}

juce::String describe (const std::vector<int>& recordings, const SchemeCase& c)
{
    juce::StringArray names;
    for (const int k : recordings)
        names.add (k >= 0 && (size_t) k < c.recordings.size() ? juce::String (c.recordings[(size_t) k].name) : juce::String ("(nothing)"));
    return names.joinIntoString (", ");
}

/** What a target can play of a probe: every take in turn, or (Bento, OP-XY) the first take of the
    layer; OP-XY keeps one layer per note, its loudest. */
std::vector<int> expectedSequence (const SchemeCase& c, const Probe& probe, const juce::String& target)
{
    if (target == "op-xy")
    {
        const Probe* loudest = &probe;
        for (const auto& p : c.probes)
            if (p.key == probe.key && p.velocity > loudest->velocity)
                loudest = &p;
        return { loudest->cycle.front() };
    }
    if (! cyclesThroughTakes (target))
        return { probe.cycle.front() };
    return probe.cycle;
}

/** The faults of one export of a case, as text; empty when it plays as the case says. */
juce::StringArray faultsOf (const SchemeCase& c, const juce::String& target, const juce::File& unpacked,
                            const juce::Array<juce::var>& zones, const juce::var& wavs)
{
    juce::StringArray faults;
    const int count = (int) c.recordings.size();
    std::map<juce::String, int> heardIn; // file (and stretch) -> recording

    // Per key and probe, the velocity its names say, to see that it rises with the layers.
    struct Named
    {
        int probeVelocity, nameVelocity, recording;
        bool operator< (const Named& o) const { return probeVelocity < o.probeVelocity; }
    };
    std::map<int, std::vector<Named>> namedVelocities; // by key

    if (target == "wav")
    {
        // No mapping: the names alone say the instrument.
        std::map<int, juce::String> fileOf;
        if (auto* o = wavs.getDynamicObject())
            for (const auto& p : o->getProperties())
            {
                const int k = recordingHeard (unpacked.getChildFile (p.name.toString()), 0, count);
                if (k < 0 || fileOf.count (k) != 0)
                    faults.add ("a WAV no recording or a second one: " + p.name.toString());
                else
                    fileOf[k] = p.name.toString().fromLastOccurrenceOf ("/", false, false);
            }
        if ((int) fileOf.size() != count)
            faults.add (juce::String ((int) fileOf.size()) + " of " + juce::String (count) + " recordings in the archive");
        for (const auto& probe : c.probes)
            for (size_t position = 0; position < probe.cycle.size(); ++position)
            {
                const auto name = fileOf[probe.cycle[position]];
                const int take = takeInName (name);
                if (take != (probe.cycle.size() > 1 ? (int) position + 1 : 0))
                    faults.add (name + " names take " + juce::String (take) + ", plays at place " + juce::String ((int) position + 1)
                                + " of " + juce::String ((int) probe.cycle.size()));
                if (position == 0)
                    namedVelocities[probe.key].push_back ({ probe.velocity, velocityInName (name, target), probe.cycle.front() });
            }
    }
    else
    {
        for (const auto& probe : c.probes)
        {
            const auto expected = expectedSequence (c, probe, target);
            MappingPlayer player (unpacked, zones);
            std::vector<int> heard;
            for (size_t note = 0; note < 2 * expected.size(); ++note)
            {
                const auto played = player.noteOn (probe.key, probe.velocity, 1);
                if (played.size() != 1)
                {
                    faults.add ("key " + juce::String (probe.key) + " at " + juce::String (probe.velocity) + " sounds "
                                + juce::String ((int) played.size()) + " zones");
                    break;
                }
                const auto& zone = played[0];
                auto it = heardIn.find (zone.region);
                if (it == heardIn.end())
                {
                    // A stretch of a pooled file: the region is the file and its trim points.
                    const auto trim = juce::JSON::parse (zone.region.substring (zone.file.length()).trim());
                    const int start = trim.isArray() ? (int) trim[0] : 0;
                    it = heardIn.emplace (zone.region, recordingHeard (unpacked.getChildFile (zone.file), start, count)).first;
                }
                heard.push_back (it->second);

                // The entry's name says the take and the layer it plays as (a pool has no entry per take).
                if (target != "tonverk_cv" && note < expected.size())
                {
                    const auto name = zone.file.fromLastOccurrenceOf ("/", false, false);
                    const int take = takeInName (name);
                    if (take != (expected.size() > 1 ? (int) note + 1 : 0))
                        faults.add (name + " names take " + juce::String (take) + ", plays at place " + juce::String ((int) note + 1)
                                    + " of " + juce::String ((int) expected.size()));
                    if (note == 0)
                        namedVelocities[probe.key].push_back ({ probe.velocity, velocityInName (name, target), probe.cycle.front() });
                }
            }
            std::vector<int> wanted;
            for (size_t note = 0; note < 2 * expected.size(); ++note)
                wanted.push_back (expected[note % expected.size()]);
            if (heard != wanted)
                faults.add ("key " + juce::String (probe.key) + " at velocity " + juce::String (probe.velocity) + " plays " + describe (heard, c)
                            + "; should play " + describe (wanted, c));
        }
    }

    // Layers that play at rising velocities carry rising velocities in their names.
    if (target != "op-xy" && target != "tonverk_cv")
        for (auto& [key, named] : namedVelocities)
        {
            std::sort (named.begin(), named.end());
            std::set<int> probes;
            for (const auto& p : c.probes)
                if (p.key == key)
                    probes.insert (p.cycle.front());
            // Two probes of one layer read the same name.
            for (size_t i = 1; i < named.size() && probes.size() > 1; ++i)
                if (named[i].recording != named[i - 1].recording && named[i].nameVelocity <= named[i - 1].nameVelocity)
                    faults.add ("key " + juce::String (key) + ": the name of the layer at velocity " + juce::String (named[i].probeVelocity)
                                + " says v" + juce::String (named[i].nameVelocity) + ", the one at " + juce::String (named[i - 1].probeVelocity)
                                + " v" + juce::String (named[i - 1].nameVelocity));
        }
    return faults;
}
} // namespace schemetable

TEST (NamingSchemeTable, EveryNamingSchemeOnEveryRoadPlaysAsNamedOnEveryTarget)
{
    using namespace schemetable;
    if (findTool ("unzip").isEmpty() || findTool ("python3").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    TempFolder temp;
    const auto unpacked = temp.file ("unpacked");
    struct Export
    {
        const SchemeCase* scheme;
        juce::String road, target, folder;
    };
    std::vector<Export> exports;
    std::vector<std::pair<juce::File, juce::File>> archives;
    for (const auto& c : schemeCases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = temp.file ("sources").getChildFile (c.tag);
        writeRecordings (folder, c);
        for (auto& road : roadsOf (c, folder))
        {
            SCOPED_TRACE (road.name);
            EXPECT_EQ (road.samples.size(), c.recordings.size());
            for (const auto& target : targets)
            {
                SCOPED_TRACE (target.idString);
                auto samples = road.samples;
                ZipExportSettings settings;
                settings.targetId = target.id;
                settings.formatId = target.formatId;
                settings.presetBaseName = c.tag;

                // The export strip's names before the export: the names the archive gets.
                auto strip = samples;
                applyExportNamesForTarget (strip, target.idString, c.tag);

                const auto zip = temp.file (juce::String (exports.size()) + ".zip");
                const auto outcome = runZipExport (zip, samples, settings);
                ASSERT_TRUE (outcome.zipWritten) << outcome.status;
                if (juce::String (target.idString) != "tonverk_cv")
                    for (const int i : outcome.writtenSamples)
                        EXPECT_EQ (strip[(size_t) i].exportName, samples[(size_t) i].exportName);

                const auto into = juce::String (c.tag) + "/" + road.name.replaceCharacter (' ', '_') + "/" + target.idString;
                archives.push_back ({ zip, unpacked.getChildFile (into) });
                exports.push_back ({ &c, road.name, target.idString, into });
            }
        }
    }

    ASSERT_TRUE (unpackArchives (archives));
    const auto all = readUnpacked (unpacked, "all");
    EXPECT_TRUE (all.problems.isEmpty()) << all.problems.joinIntoString ("; ");
    for (const auto& e : exports)
    {
        juce::Array<juce::var> zones;
        for (const auto& z : all.zones)
            if (z["file"].toString().startsWith (e.folder + "/"))
                zones.add (z);
        auto* wavObject = new juce::DynamicObject();
        if (auto* o = all.wavs.getDynamicObject())
            for (const auto& p : o->getProperties())
                if (p.name.toString().startsWith (e.folder + "/"))
                    wavObject->setProperty (p.name, p.value);
        const auto faults = faultsOf (*e.scheme, e.target, unpacked, zones, juce::var (wavObject));
        EXPECT_TRUE (faults.isEmpty()) << e.scheme->what << " | " << e.road << " | " << e.target << ":\n  "
                                       << faults.joinIntoString ("\n  ");
    }
}
