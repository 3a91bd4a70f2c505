// Every target's archive for small sets of known shape, exported by runZipExport as the window
// does it and read straight from the ZIP by an independent reader (tools/archive_facts.py: Python's
// zipfile, struct, ElementTree, json and tomllib). Each row names the facts a sampler must find:
// key and velocity ranges, which WAV each zone plays, loop points in the mapping and in the WAV's
// smpl chunk, round-robin positions, the EXS chunk layout and the pooled WAV's slices.

#include "export/ExportSettings.h"
#include "export/ZipExport.h"
#include "ZipExportTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvanta::test;

namespace
{
/** One sample of a row: a sine of `frames` frames named like a recording. */
struct ExampleTake
{
    // Rows about velocity mostly put it here, as in "Pad C3 v40", and leave `level` at -1; the
    // expected bands and layers then depend on the exporter reading the number out of the name.
    // Changing a name can therefore change the mapping, not just a label.
    const char* name;
    // A MIDI note number, 60 being C3 in these names. The "no root" rows pass -1 and expect each
    // mapping to fall back to 60.
    int root;
    // Length at `rate`, before any export step. A loop has to fit inside it, as 1200 to 48200 does
    // in 50000 frames. Several rows give each take its own length so that the frame count in the
    // archive tells which take was kept.
    int frames;
    // Takes are filled by position, so a row that needs a later field has to spell out the ones
    // before it: { "Pad C3 rr1", 60, 4800, -1, -1, 2, 48000.0, 1 } writes the defaults out only to
    // reach `roundRobin`. A new field belongs at the end, or existing rows would shift their
    // values silently.
    int loopStart = -1;         // -1: a one-shot
    // The loop 1200 to 48200 holds 47000 frames, the last being 48199. That is the number expected
    // in the SFZ, DecentSampler and Tonverk mappings and in the smpl chunk, while the EXS row
    // expects 48200 as it stands here.
    int loopEnd = -1;           // exclusive
    // Mono matters for sizes: 4801 mono frames at 24 bit make 14403 bytes of data, an odd number
    // that needs a pad byte, whereas the EXS row expects the same take as stereo with 28806 bytes.
    int channels = 2;
    // Each row keeps this equal to the rate its `formatId` exports at, so that expected frame
    // counts and loop points are those of the source. A different rate here would call for
    // converted numbers in the facts.
    double rate = 48000.0;
    // Positions count from 1 in the rows, but 0 would mark a take too, since only a negative value
    // means none.
    int roundRobin = -1;        // importRoundRobinIndex; with it the takes are marked as round robins
    // In frames. The Tonverk rows show its limits: 500 on a 600-frame loop comes out as 300 and 40
    // on a 20-frame loop as 10, while 20 on a 600-frame loop stays 20. Left at 0 it comes out as
    // 32, or as 5 on a loop of only 10 frames.
    int crossfade = 0;
    // Gives a velocity without touching the name. The OP-XY row uses 40, 100 and 100 on one note
    // and expects the 5000-frame take, which is the first of the two at 100.
    int level = -1;             // autosampleVelocity
    // With -12 the SFZ row expects transpose=-12 and the 4800 frames untouched. The WAV row has no
    // mapping to carry it, so the octave is rendered into the audio and the length doubles to 9600
    // frames.
    int transpose = 0;          // importSfzTransposeSemitones
};

// Builds the model that runZipExport receives for one take: toneSample supplies the audio with its
// name, root and loop, and the remaining properties are set on the result.
SampleModel exampleSample (const ExampleTake& t)
{
    // toneSample takes the channels before the frames, the reverse of their order in ExampleTake.
    // Both are integers, so swapping them would still compile.
    auto s = toneSample (t.name, t.channels, t.frames, t.rate, t.root, t.loopStart, t.loopEnd);
    // Takes without a position leave both round-robin fields as toneSample made them, so that rows
    // about velocity layers don't present their takes as round robins.
    if (t.roundRobin >= 0)
    {
        // The number given here need not be the one exported. In the rows with a gap, E3 has takes
        // 1 and 3, which come out at positions 1 and 2; position 3 then plays the first E3 take
        // again.
        s.importRoundRobinIndex = t.roundRobin;
        s.importUsedRoundRobinLayers = true;
    }
    // These three are written for each take, so a field left out of a row passes on the default
    // from ExampleTake, whatever toneSample had set.
    s.crossfadeSamples = t.crossfade;
    s.autosampleVelocity = t.level;
    s.importSfzTransposeSemitones = t.transpose;
    return s;
}

// One archive to export and what must be found in it. The test turns the takes into samples,
// exports them with the settings built from the other fields, and compares the reader's lines for
// that archive with `facts`. Like the takes, rows are filled by position, which is why some spell
// out an empty status text and format 2 just to reach the name or the adjustment.
struct ExampleRow
{
    // Put into the failure trace both while exporting and while comparing, so it should tell the
    // row apart from the others on its own.
    const char* what;
    // Chooses the exporter and so decides which paths the reader can print: the facts of an SFZ
    // row start with "sfz", those of an EXS row with "exs", while "entry" and "wavAt" facts appear
    // in rows of several targets.
    int targetId;
    // The order counts. In the row "zones ascend by note" C3 is listed before C2, and the zone for
    // pitch 48 is expected with wavIndex=1: the WAV index follows the list, while the zones are
    // sorted. Tonverk+ pools its takes into one WAV, so there the index is 0.
    std::vector<ExampleTake> takes;
    /** "path=value" facts the reader must print; "!path" means the reader prints nothing at path. */
    std::vector<const char*> facts;
    // A part of the status text that must appear exactly, including its separators: "  |  OP-XY: 2
    // velocity layers skipped (1 per note kept)" also checks how the note is joined to the rest.
    const char* statusHas = "";
    // The facts show what the other ids in use give: 1 is read back as 44100 Hz with 16 bits and 7
    // as 22050 Hz with 16 bits.
    int formatId = 2;           // "48kHz / 24 Bit"
    // Names the folder and, for most mappings, the file: "Keys" gives Keys/Keys.elmulti. Bento and
    // OP-XY keep fixed file names and use it for the folder, as in Kit/patch.xml and
    // Kit.preset/patch.json.
    const char* name = "Kit";
    // A plain function pointer, so the lambdas in the table cannot capture anything. It runs after
    // the common settings are made and can override them.
    void (*adjust) (ZipExportSettings&) = nullptr;
};

// Key ranges meet at the midpoint of neighbouring roots, rounded down: 60 and 64 give 62, 60 and
// 61 give 60, 48 and 60 give 54. Velocities differ by target. SFZ splits by rank, so 40 and 100
// meet at 63/64, while Bento takes the midpoint of the values, so they meet at 70/71. Tonverk
// writes twice the velocity over 255: 100 becomes 200/255 = 0.78431374, and a lone layer at 110
// becomes 0.86274511.
const std::vector<ExampleRow>& exampleRows()
{
    // Sizes and positions can be worked out by hand. The looped EXS take has 50000 x 2 x 3 =
    // 300000 bytes of data, 44 of header and a smpl chunk of 8 + 36 + 24 bytes, together 300112.
    // In the pool of 1000, 2000 and 3000 frames the second slice starts at 1000 + 4800 = 5800, the
    // third at 5800 + 2000 + 4800 = 12600, and the end is at 15600. Cut tails keep 32 frames after
    // the loop, hence 30032 for a loop end of 30000 and 1032 for a bare loop of 1000.
    static const std::vector<ExampleRow> table = {
        // ---- SFZ --------------------------------------------------------------------------------
        { "sfz: one region spans the keyboard in one group", exportTargetSfz,
          { { "Pad C3", 60, 4800 } },
          { "entry[1]=Kit/Kit.sfz", "sfz.count=1", "sfz[0].lokey=0", "sfz[0].hikey=127", "sfz[0].pitch_keycenter=60",
            "sfz[0].wavIndex=0", "sfzGroup.count=1", "!sfz[0].lovel", "!sfz[0].hivel" } },
        { "sfz: pitches 60 and 64 meet at 62/63", exportTargetSfz,
          { { "Pad C3", 60, 4800 }, { "Pad E3", 64, 4800 } },
          { "sfz[0].lokey=0", "sfz[0].hikey=62", "sfz[0].wavIndex=0", "sfz[1].lokey=63", "sfz[1].hikey=127", "sfz[1].wavIndex=1" } },
        { "sfz: adjacent pitches 60 and 61", exportTargetSfz,
          { { "Pad C3", 60, 4800 }, { "Pad C#3", 61, 4800 } },
          { "sfz[0].lokey=0", "sfz[0].hikey=60", "sfz[1].lokey=61", "sfz[1].hikey=127" } },
        { "sfz: velocities 40 and 100 on one pitch become two groups", exportTargetSfz,
          { { "Pad C3 v40", 60, 4800 }, { "Pad C3 v100", 60, 4800 } },
          { "sfzGroup.count=2", "sfz.count=2", "sfzGroup[0].lovel=1", "sfzGroup[0].hivel=63", "sfz[0].group=0", "sfz[0].wavIndex=0",
            "sfzGroup[1].lovel=64", "sfzGroup[1].hivel=127", "sfz[1].group=1", "sfz[1].wavIndex=1" } },
        { "sfz: a pitch with one velocity plays in both groups", exportTargetSfz,
          { { "Pad C3 v40", 60, 4800 }, { "Pad C3 v100", 60, 4800 }, { "Pad E3 v90", 64, 4800 } },
          { "sfz.count=4", "sfz[0].wavIndex=0", "sfz[1].wavIndex=2", "sfz[1].group=0", "sfz[2].wavIndex=1", "sfz[3].wavIndex=2",
            "sfz[3].group=1" } },
        { "sfz: round robins 1..3 become one sequence", exportTargetSfz,
          { { "Pad C3 rr1", 60, 4800, -1, -1, 2, 48000.0, 1 }, { "Pad C3 rr2", 60, 4800, -1, -1, 2, 48000.0, 2 },
            { "Pad C3 rr3", 60, 4800, -1, -1, 2, 48000.0, 3 } },
          { "sfzGroup.count=1", "sfz.count=3", "sfz[0].seq_length=3", "sfz[0].seq_position=1", "sfz[0].wavIndex=0", "sfz[1].seq_length=3",
            "sfz[1].seq_position=2", "sfz[1].wavIndex=1", "sfz[2].seq_length=3", "sfz[2].seq_position=3", "sfz[2].wavIndex=2" } },
        // The grouping numbers each note's takes 1, 2, ... in list order, so a position is missing
        // where a note has fewer takes than the set's longest cycle.
        { "sfz: a missing round-robin position repeats the pitch's first take", exportTargetSfz,
          { { "Pad C3 rr1", 60, 4800, -1, -1, 2, 48000.0, 1 }, { "Pad C3 rr2", 60, 4800, -1, -1, 2, 48000.0, 2 },
            { "Pad C3 rr3", 60, 4800, -1, -1, 2, 48000.0, 3 }, { "Pad E3 rr1", 64, 4800, -1, -1, 2, 48000.0, 1 },
            { "Pad E3 rr3", 64, 4800, -1, -1, 2, 48000.0, 3 } },
          { "sfz.count=6", "sfz[3].seq_position=1", "sfz[3].wavIndex=3", "sfz[4].seq_position=2", "sfz[4].wavIndex=4",
            "sfz[5].seq_length=3", "sfz[5].seq_position=3", "sfz[5].wavIndex=3" } },
        { "sfz: loop end inclusive in the mapping and the smpl chunk; an unlooped region in a looping set", exportTargetSfz,
          { { "Pad C3", 60, 50000, 1200, 48200 }, { "Pad E3", 64, 4800 } },
          { "sfzGroup[0].loop_mode=loop_continuous", "sfz[0].loop_start=1200", "sfz[0].loop_end=48199", "wavAt[0].loops=1",
            "wavAt[0].loopStart=1200", "wavAt[0].loopEnd=48199", "!sfz[1].loop_start", "!sfz[1].loop_end", "wavAt[1].loops=0" } },
        { "sfz: a transpose of -12 travels in the mapping, the audio stays", exportTargetSfz,
          { { "Pad C3", 60, 4800, -1, -1, 2, 48000.0, -1, 0, -1, -12 } },
          { "sfz[0].transpose=-12", "!sfz[0].tune", "wavAt[0].frames=4800" } },
        { "wav: a transpose of -12 is rendered for every other target", exportTargetWav,
          { { "Pad C3", 60, 4800, -1, -1, 2, 48000.0, -1, 0, -1, -12 } },
          { "wavAt[0].frames=9600" } },

        // ---- DecentSampler ----------------------------------------------------------------------
        // Without the background image the preset names none, rather than a file the archive lacks.
        { "decent: one unlooped region; no background in the archive, none named", exportTargetDecentSampler,
          { { "Pad C3", 60, 4800 } },
          { "entry.count=2", "entry[1]=Kit/Kit.dspreset", "!decent.ui.bgImage", "decent.groups.count=1",
            "!decent.groups[0].loVel", "decent.groups[0].samples.count=1", "decent.groups[0].samples[0].loNote=0",
            "decent.groups[0].samples[0].hiNote=127", "decent.groups[0].samples[0].rootNote=60", "decent.groups[0].samples[0].wavIndex=0",
            "!decent.groups[0].samples[0].loopEnabled", "!decent.groups[0].samples[0].seqPosition" } },
        { "decent: two velocities on one pitch", exportTargetDecentSampler,
          { { "Pad C3 v40", 60, 4800 }, { "Pad C3 v100", 60, 4800 } },
          { "decent.groups.count=2", "decent.groups[0].loVel=1", "decent.groups[0].hiVel=63", "decent.groups[0].samples[0].wavIndex=0",
            "decent.groups[1].loVel=64", "decent.groups[1].hiVel=127", "decent.groups[1].samples[0].wavIndex=1" } },
        { "decent: a looped region carries its inclusive loop", exportTargetDecentSampler,
          { { "Pad C3", 60, 50000, 1200, 48200 } },
          { "decent.groups[0].samples[0].loopEnabled=true", "decent.groups[0].samples[0].loopStart=1200",
            "decent.groups[0].samples[0].loopEnd=48199", "wavAt[0].loopEnd=48199" } },
        { "decent: a missing round-robin position plays the pitch's first take", exportTargetDecentSampler,
          { { "Pad C3 rr1", 60, 4800, -1, -1, 2, 48000.0, 1 }, { "Pad C3 rr2", 60, 4800, -1, -1, 2, 48000.0, 2 },
            { "Pad C3 rr3", 60, 4800, -1, -1, 2, 48000.0, 3 }, { "Pad E3 rr1", 64, 4800, -1, -1, 2, 48000.0, 1 },
            { "Pad E3 rr3", 64, 4800, -1, -1, 2, 48000.0, 3 } },
          { "decent.groups[0].samples.count=6", "decent.groups[0].samples[4].seqPosition=2", "decent.groups[0].samples[4].wavIndex=4",
            "decent.groups[0].samples[5].seqLength=3", "decent.groups[0].samples[5].seqPosition=3",
            "decent.groups[0].samples[5].wavIndex=3" } },

        // ---- Bento -------------------------------------------------------------------------------
        { "bento: roots 48, 60, 72 split the keyboard", exportTargetBento,
          { { "Pad C2", 48, 4800 }, { "Pad C3", 60, 4800 }, { "Pad C4", 72, 4800 } },
          { "entry[3]=Kit/patch.xml", "bento.count=3", "bento[0].keyrangebottom=0", "bento[0].keyrangetop=54", "bento[0].velrangebottom=0",
            "bento[0].velrangetop=127", "bento[0].wavIndex=0", "bento[1].keyrangebottom=55", "bento[1].keyrangetop=66", "bento[1].wavIndex=1",
            "bento[2].keyrangebottom=67", "bento[2].keyrangetop=127", "bento[2].wavIndex=2" } },
        { "bento: velocities 40, 100, 127 on one root", exportTargetBento,
          { { "Pad C3 v40", 60, 4800 }, { "Pad C3 v100", 60, 4800 }, { "Pad C3 v127", 60, 4800 } },
          { "bento[0].velroot=40", "bento[0].velrangebottom=0", "bento[0].velrangetop=70", "bento[0].wavIndex=0", "bento[1].velroot=100",
            "bento[1].velrangebottom=71", "bento[1].velrangetop=113", "bento[1].wavIndex=1", "bento[2].velroot=127",
            "bento[2].velrangebottom=114", "bento[2].velrangetop=127", "bento[2].wavIndex=2" } },
        { "bento: loops inclusive, an unlooped cell spans its whole sample", exportTargetBento,
          { { "Pad C3", 60, 50000, 1200, 48200 }, { "Pad E3", 64, 48000 } },
          { "bento[0].loopstart=1200", "bento[0].loopend=48199", "bento[0].samlen=50000", "bento[1].loopstart=0", "bento[1].loopend=48000",
            "bento[1].samlen=48000" } },
        { "bento: an empty preset name", exportTargetBento,
          { { "Pad C3", 60, 4800 } },
          { "bento.track.cellname=preset", "entry[1]=preset/patch.xml" }, "", 2, "" },

        // ---- OP-XY -------------------------------------------------------------------------------
        { "op-xy: pitches 48, 60, 72 split the keyboard", exportTargetOpXy,
          { { "Pad C2", 48, 4800 }, { "Pad C3", 60, 4800 }, { "Pad C4", 72, 4800 } },
          { "entry[3]=Kit.preset/patch.json", "opxy.regions.count=3", "opxy.regions[0].lokey=0", "opxy.regions[0].hikey=54",
            "opxy.regions[0].pitch.keycenter=48", "opxy.regions[0].wavIndex=0", "opxy.regions[1].lokey=55", "opxy.regions[1].hikey=66",
            "opxy.regions[2].lokey=67", "opxy.regions[2].hikey=127", "opxy.regions[2].wavIndex=2" } },
        { "op-xy: a mono 16-bit 22050 Hz one-shot of 11025 frames", exportTargetOpXy,
          { { "Pad C3", 60, 11025, -1, -1, 1, 22050.0 } },
          { "opxy.regions[0].sample.end=11025", "opxy.regions[0].framecount=11025", "opxy.regions[0].sample.rate=22050",
            "opxy.regions[0].sample.bitdepth=16", "opxy.regions[0].sample.channels=1", "!opxy.regions[0].loop.start",
            "wavAt[0].rate=22050", "wavAt[0].bits=16", "wavAt[0].channels=1", "wavAt[0].frames=11025" },
          "", 7 },
        { "op-xy: one sample per note, the first of the loudest kept", exportTargetOpXy,
          { { "Pad C3 a", 60, 4000, -1, -1, 2, 48000.0, -1, 0, 40 }, { "Pad C3 b", 60, 5000, -1, -1, 2, 48000.0, -1, 0, 100 },
            { "Pad C3 c", 60, 6000, -1, -1, 2, 48000.0, -1, 0, 100 } },
          { "entry.count=2", "wavAt[0].frames=5000", "opxy.regions.count=1", "opxy.regions[0].lokey=0", "opxy.regions[0].hikey=127" },
          "  |  OP-XY: 2 velocity layers skipped (1 per note kept)" },

        // ---- Tonverk -----------------------------------------------------------------------------
        { "tonverk: the whole-file example", exportTargetTonverk,
          { { "Keys C3", 60, 50000, 1200, 48200 } },
          { "entry[1]=Keys/Keys.elmulti", "elmulti.version=0", "elmulti.name=Keys", "elmulti.key-zones.count=1",
            "elmulti.key-zones[0].pitch=60", "elmulti.key-zones[0].key-center=60.00000000",
            "elmulti.key-zones[0].velocity-layers[0].velocity=0.86274511", "elmulti.key-zones[0].velocity-layers[0].strategy=Forward",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].wavIndex=0",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].loop-mode=Forward",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].loop-start=1200",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].loop-end=48199",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].loop-crossfade=32",
            "!elmulti.key-zones[0].velocity-layers[0].sample-slots[0].keep-looping-on-release", "wavAt[0].loopEnd=48199" },
          "", 2, "Keys", [] (ZipExportSettings& s) { s.loopOnRelease = false; } },
        { "tonverk: zones ascend by note", exportTargetTonverk,
          { { "Pad C3", 60, 4800 }, { "Pad C2", 48, 4800 } },
          { "elmulti.key-zones[0].pitch=48", "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].wavIndex=1",
            "elmulti.key-zones[1].pitch=60" } },
        { "tonverk: velocities 40, 100, 127 become layers loudest first", exportTargetTonverk,
          { { "Pad C3 v40", 60, 4800 }, { "Pad C3 v100", 60, 4800 }, { "Pad C3 v127", 60, 4800 } },
          { "elmulti.key-zones[0].velocity-layers.count=3", "elmulti.key-zones[0].velocity-layers[0].velocity=0.99607843",
            "elmulti.key-zones[0].velocity-layers[0].strategy=Forward", "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].wavIndex=2",
            "elmulti.key-zones[0].velocity-layers[1].velocity=0.78431374", "elmulti.key-zones[0].velocity-layers[1].sample-slots[0].wavIndex=1",
            "elmulti.key-zones[0].velocity-layers[2].velocity=0.31372550", "elmulti.key-zones[0].velocity-layers[2].strategy=Forward",
            "elmulti.key-zones[0].velocity-layers[2].sample-slots[0].wavIndex=0" } },
        { "tonverk: the takes of a note play in turn in one layer", exportTargetTonverk,
          { { "Pad C3 rr1", 60, 4800, -1, -1, 2, 48000.0, 1 }, { "Pad C3 rr2", 60, 4800, -1, -1, 2, 48000.0, 2 },
            { "Pad C3 rr3", 60, 4800, -1, -1, 2, 48000.0, 3 } },
          { "elmulti.key-zones[0].velocity-layers.count=1", "elmulti.key-zones[0].velocity-layers[0].velocity=0.99607843",
            "elmulti.key-zones[0].velocity-layers[0].strategy=RandomNoRepeat",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots.count=3",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].wavIndex=0",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[1].wavIndex=1",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[2].wavIndex=2" } },
        { "tonverk: the crossfade is limited to half the loop", exportTargetTonverk,
          { { "Pad C3", 60, 4800, 1000, 1600, 2, 48000.0, -1, 500 }, { "Pad E3", 64, 4800, 1000, 1600, 2, 48000.0, -1, 20 } },
          { "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].loop-crossfade=300",
            "elmulti.key-zones[1].velocity-layers[0].sample-slots[0].loop-crossfade=20",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].keep-looping-on-release=true" } },

        { "tonverk: a crossfade of 0 becomes half a short loop, else 32; a long one is halved with the loop", exportTargetTonverk,
          { { "Pad C3", 60, 4800, 1000, 1010 }, { "Pad D3", 62, 8000, 1000, 5000 }, { "Pad E3", 64, 4800, 1000, 1020, 2, 48000.0, -1, 40 } },
          { "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].loop-crossfade=5",
            "elmulti.key-zones[1].velocity-layers[0].sample-slots[0].loop-crossfade=32",
            "elmulti.key-zones[2].velocity-layers[0].sample-slots[0].loop-crossfade=10" } },

        // ---- Tonverk+ ----------------------------------------------------------------------------
        { "tonverk+: three mono one-shots pooled with 4800-frame gaps", exportTargetTonverkPlus,
          { { "Pad C3", 60, 1000, -1, -1, 1 }, { "Pad D3", 62, 2000, -1, -1, 1 }, { "Pad E3", 64, 3000, -1, -1, 1 } },
          { "entry.count=2", "entry[0]=Kit/Kit.wav", "entry[1]=Kit/Kit.elmulti", "wavAt[0].frames=15600", "wavAt[0].channels=1",
            "wavAt[0].loops=0", "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].trim-start=0",
            "elmulti.key-zones[0].velocity-layers[0].sample-slots[0].trim-end=1000",
            "elmulti.key-zones[1].velocity-layers[0].sample-slots[0].trim-start=5800",
            "elmulti.key-zones[1].velocity-layers[0].sample-slots[0].trim-end=7800",
            "elmulti.key-zones[2].velocity-layers[0].sample-slots[0].trim-start=12600",
            "!elmulti.key-zones[2].velocity-layers[0].sample-slots[0].trim-end",
            "elmulti.key-zones[2].velocity-layers[0].sample-slots[0].wavIndex=0" },
          "1 pooled WAV + .elmulti (3 region(s), gap 4800 samples)" },

        { "tonverk+: a looped slice carries its loop at its place in the pool", exportTargetTonverkPlus,
          { { "Pad C3", 60, 1000, -1, -1, 1 }, { "Pad E3", 64, 4000, 1000, 3000, 1 } },
          { "wavAt[0].frames=9800", "elmulti.key-zones[1].velocity-layers[0].sample-slots[0].trim-start=5800",
            "!elmulti.key-zones[1].velocity-layers[0].sample-slots[0].trim-end",
            "elmulti.key-zones[1].velocity-layers[0].sample-slots[0].loop-start=6800",
            "elmulti.key-zones[1].velocity-layers[0].sample-slots[0].loop-end=8799",
            "elmulti.key-zones[1].velocity-layers[0].sample-slots[0].loop-crossfade=32",
            "!elmulti.key-zones[0].velocity-layers[0].sample-slots[0].loop-start" } },

        // ---- EXS ---------------------------------------------------------------------------------
        { "exs: one looped zone", exportTargetExs,
          { { "Pad C3", 60, 50000, 1200, 48200 } },
          { "entry[1]=Kit/Kit.exs", "exs.size=2348", "exs.trailing=0", "exs.chunks.count=5", "exs.chunks[0].type=0", "exs.chunks[0].name=Kit",
            "exs.chunks[0].zones=1", "exs.chunks[0].groups=1", "exs.chunks[1].type=1", "exs.chunks[1].zoneFlags=8", "exs.chunks[1].root=60",
            "exs.chunks[1].lokey=0", "exs.chunks[1].hikey=127", "exs.chunks[1].lovel=0", "exs.chunks[1].hivel=127",
            "exs.chunks[1].looped=1", "exs.chunks[1].loopStart=1200", "exs.chunks[1].loopEnd=48200", "exs.chunks[1].sampleEnd=50000",
            "exs.chunks[2].type=2", "exs.chunks[2].name=Group 1", "exs.chunks[2].previous=-1", "exs.chunks[3].type=3",
            "exs.chunks[3].wavIndex=0", "exs.chunks[3].waveDataStart=44", "exs.chunks[3].frames=50000", "exs.chunks[3].rate=48000",
            "exs.chunks[3].bits=24", "exs.chunks[3].channels=2", "exs.chunks[3].fileType=EVAW", "exs.chunks[3].wavBytes=300112",
            "wavAt[0].size=300112", "exs.chunks[4].type=4", "exs.chunks[4].flags=16384" } },
        { "exs: a one-shot zone", exportTargetExs,
          { { "Pad C3", 60, 4800 } },
          { "exs.chunks[1].zoneFlags=9", "exs.chunks[1].looped=0", "exs.chunks[1].loopStart=0", "exs.chunks[1].loopEnd=0" } },
        { "exs: a mono 24-bit sample is exported as stereo", exportTargetExs,
          { { "Pad C3", 60, 4801, -1, -1, 1 } },
          { "wavAt[0].channels=2", "exs.chunks[3].channels=2", "wavAt[0].size=28894", "exs.chunks[3].wavBytes=28894" } },
        { "exs: pitches 36 and 48", exportTargetExs,
          { { "Pad C1", 36, 4800 }, { "Pad C2", 48, 4800 } },
          { "exs.chunks[1].lokey=0", "exs.chunks[1].hikey=42", "exs.chunks[1].root=36", "exs.chunks[2].lokey=43", "exs.chunks[2].hikey=127" } },
        { "exs: round robins 1..3 get a group each", exportTargetExs,
          { { "Pad C3 rr1", 60, 4800, -1, -1, 2, 48000.0, 1 }, { "Pad C3 rr2", 60, 4800, -1, -1, 2, 48000.0, 2 },
            { "Pad C3 rr3", 60, 4800, -1, -1, 2, 48000.0, 3 } },
          { "exs.chunks[0].groups=3", "exs.chunks[1].group=0", "exs.chunks[2].group=1", "exs.chunks[3].group=2", "exs.chunks[4].name=RR 1",
            "exs.chunks[4].index=0", "exs.chunks[4].previous=-1", "exs.chunks[4].byte52=4", "exs.chunks[4].byte84=2",
            "exs.chunks[5].name=RR 2", "exs.chunks[5].previous=0", "exs.chunks[6].name=RR 3", "exs.chunks[6].index=2",
            "exs.chunks[6].previous=1" } },

        // ---- A sample without a root note ---------------------------------------------------------
        // Every mapping plays it at middle C (60); the Tonverk's key zone too, rather than at note 0
        // where a keyboard would rarely reach it.
        { "no root: sfz", exportTargetSfz, { { "Pad", -1, 4800 } }, { "sfz[0].pitch_keycenter=60", "wavAt[0].unityNote=60" } },
        { "no root: decent", exportTargetDecentSampler, { { "Pad", -1, 4800 } }, { "decent.groups[0].samples[0].rootNote=60" } },
        { "no root: bento", exportTargetBento, { { "Pad", -1, 4800 } }, { "bento[0].rootnote=60" } },
        { "no root: op-xy", exportTargetOpXy, { { "Pad", -1, 4800 } }, { "opxy.regions[0].pitch.keycenter=60" } },
        { "no root: exs", exportTargetExs, { { "Pad", -1, 4800 } }, { "exs.chunks[1].root=60" } },
        { "no root: tonverk", exportTargetTonverk, { { "Pad", -1, 4800 } }, { "elmulti.key-zones[0].pitch=60" } },
        // A note of one layer without a velocity plays at 110; layers without one are ranked and
        // spread (the loudest at 127), so that each gets its share of the keyboard's velocities.
        { "bento: a sample without a velocity in its name plays at 110", exportTargetBento,
          { { "Pad C3", 60, 4800 }, { "Pad E3", 64, 4800 } },
          { "bento.count=2", "bento[0].velroot=110", "bento[0].velrangebottom=0", "bento[0].velrangetop=127", "bento[1].velroot=110" } },
        { "bento: two layers without velocities are spread by rank", exportTargetBento,
          { { "Pad C3 a", 60, 4800 }, { "Pad C3 b", 60, 4800 } },
          { "bento.count=2", "bento[0].velroot=64", "bento[0].velrangebottom=0", "bento[0].velrangetop=95", "bento[1].velroot=127",
            "bento[1].velrangebottom=96", "bento[1].velrangetop=127" } },

        { "exs: three layers on one pitch beside a pitch with one; each zone has a sample chunk of its own", exportTargetExs,
          { { "Pad C3 v30", 60, 4800 }, { "Pad C3 v60", 60, 4800 }, { "Pad C3 v90", 60, 4800 }, { "Pad E3", 64, 4800 } },
          { "exs.chunks[0].zones=6", "exs.chunks[0].samples=6", "exs.chunks[1].lovel=0", "exs.chunks[1].hivel=41", "exs.chunks[1].hikey=62",
            "exs.chunks[2].lokey=63", "exs.chunks[2].lovel=0", "exs.chunks[2].hivel=41", "exs.chunks[3].lovel=42", "exs.chunks[3].hivel=84",
            "exs.chunks[5].lovel=85", "exs.chunks[5].hivel=127", "exs.chunks[6].lovel=85", "exs.chunks[8].wavIndex=0",
            "exs.chunks[9].wavIndex=3", "exs.chunks[10].wavIndex=1", "exs.chunks[11].wavIndex=3", "exs.chunks[12].wavIndex=2",
            "exs.chunks[13].wavIndex=3", "exs.chunks[13].index=5" } },

        // ---- WAV and the pipeline ----------------------------------------------------------------
        { "wav: an empty name puts the files in samples/", exportTargetWav,
          { { "Pad C3", 60, 4800 } },
          { "entry.count=1", "entryFolder[0]=samples" }, "", 2, "" },
        { "wav: mono 24 bit of odd length: one pad byte after the data, counted by RIFF only", exportTargetWav,
          { { "Pad C3", 60, 4801, -1, -1, 1 } },
          { "wavAt[0].channels=1", "wavAt[0].bits=24", "wavAt[0].dataSize=14403", "wavAt[0].riffSize=14484", "wavAt[0].size=14492",
            "wavAt[0].smplSize=36", "wavAt[0].loops=0", "wavAt[0].chunks=fmt  data smpl" } },
        { "wav: cut at the loop end plus 32 at 44.1 kHz / 16 bit; the one-shot whole", exportTargetWav,
          { { "Pad C3", 60, 44100, 10000, 30000, 2, 44100.0 }, { "Pad E3", 64, 8000, -1, -1, 2, 44100.0 } },
          { "wavAt[0].frames=30032", "wavAt[0].loopStart=10000", "wavAt[0].loopEnd=29999", "wavAt[0].bits=16", "wavAt[0].rate=44100",
            "wavAt[1].frames=8000", "wavAt[1].loops=0" },
          "  |  One-Shots: 1  |  Peak: -0.1 dBFS", 1, "Kit", [] (ZipExportSettings& s) { s.tailModeId = 1; } },
        { "wav: a loop ending 10 frames before the end gets 22 silent frames with the cut tail", exportTargetWav,
          { { "Pad C3", 60, 30010, 10000, 30000 } },
          { "wavAt[0].frames=30032", "wavAt[0].loopEnd=29999" }, "", 2, "Kit", [] (ZipExportSettings& s) { s.tailModeId = 1; } },
        { "wav: ... and the same by the guard after the loop with the original tail", exportTargetWav,
          { { "Pad C3", 60, 30010, 10000, 30000 } },
          { "wavAt[0].frames=30032", "wavAt[0].loopEnd=29999" } },
        { "wav: loop only keeps the 1000-frame loop and 32 frames after it", exportTargetWav,
          { { "Pad C3", 60, 20000, 5000, 6000 } },
          { "wavAt[0].frames=1032", "wavAt[0].loopStart=0", "wavAt[0].loopEnd=999" }, "", 2, "Kit",
          [] (ZipExportSettings& s) { s.loopOnly = true; } },
    };
    // The table is built once, on the first call, and lives until the program ends, so references
    // to its rows stay valid and an index means the same row on each call.
    return table;
}

/** The facts of each archive, read by one run of the reader. */
std::vector<juce::StringArray> archiveFactsOf (const std::vector<juce::File>& zips)
{
    // Located from the source tree, so the test does not depend on the directory it is started in.
    const auto script = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/export/tools/archive_facts.py");
    juce::StringArray arguments { script.getFullPathName() };
    // The order of the arguments is what links results to archives later: the blocks in the output
    // are matched to `zips` by position, not by file name.
    for (const auto& zip : zips)
        arguments.add (zip.getFullPathName());
    // A single Python start serves the whole table, which is why the exports are all finished
    // before anything is read.
    const auto result = runTool ("python3", arguments, true);
    // An ASSERT cannot be used here because it returns without a value, and this function has to
    // return one. After a failure the lines that did arrive are still parsed, and the reader's own
    // message is in the report.
    EXPECT_EQ (result.exitCode, 0) << result.output;

    std::vector<juce::StringArray> facts;
    // For the lines "== a", "x=1", "y=2", "== b", "x=3" the result is two blocks, { x=1, y=2 } and
    // { x=3 }.
    for (const auto& line : juce::StringArray::fromLines (result.output))
    {
        // A header opens a new block and is not stored itself. Lines ahead of the first header,
        // such as a warning from the interpreter, have no block to go to and are dropped.
        if (line.startsWith ("== "))
            facts.emplace_back();
        else if (! facts.empty())
            facts.back().add (line);
    }
    // Makes sure there is one block per archive, so the caller can index by row even if the reader
    // stopped early. The blocks added here are empty, and the "path=value" facts of their rows
    // then fail instead of the test reading past the end.
    facts.resize (zips.size());
    return facts;
}
} // namespace

// Works in two passes. The first exports an archive for each row and checks the outcome; then the
// reader runs once over all of them, and the second pass compares its lines with the facts of the
// row at the same index.
TEST (TargetMappingExamples, EveryTargetsMappingReadsAsTheSamplerShouldPlayIt)
{
    // Checked before any export, since without Python the archives could be written but not read.
    SKIP_WITHOUT_TOOL ("python3");
    // Declared outside the loop because the reader opens the archives only after the last one is
    // written.
    TempFolder temp;
    // Entry i belongs to row i of the table. The loop adds exactly one file per row, and the
    // second pass relies on that.
    std::vector<juce::File> zips;
    for (const auto& row : exampleRows())
    {
        SCOPED_TRACE (row.what);
        std::vector<SampleModel> samples;
        for (const auto& take : row.takes)
            samples.push_back (exampleSample (take));

        // The order of these steps matters: defaults for the target and format first, then the
        // name and background common to all rows, and the row's own adjustment last so that
        // nothing overwrites it.
        auto settings = exportSettingsFor (row.targetId, row.formatId);
        settings.presetBaseName = row.name;
        // Points to a file that is never created. The DecentSampler row then expects two entries
        // in the archive and no bgImage in the preset; the setting is made for the other targets
        // as well.
        settings.decentBackgroundImage = temp.file ("no such image.png");
        // Most rows have no adjustment, and calling through a null pointer would be undefined.
        if (row.adjust != nullptr)
            row.adjust (settings);

        // Numbered by the archives so far, out0.zip, out1.zip and so on, because they share one
        // folder and rows often share a preset name. The cast picks one of juce::String's integer
        // constructors, as size_t may not match any of them exactly.
        const auto zip = temp.file ("out" + juce::String ((int) zips.size()) + ".zip");
        const auto outcome = runZipExport (zip, samples, settings);
        // Ends the whole test, not just this row: with no archive there is nothing to read, and
        // skipping the push would pair the later archives with the wrong rows.
        ASSERT_TRUE (outcome.zipWritten) << outcome.status;
        // A wrong status text leaves the archive readable, so the test goes on and its mapping is
        // still compared.
        EXPECT_TRUE (outcome.status.contains (row.statusHas)) << outcome.status;
        zips.push_back (zip);
    }

    const auto factsOfAll = archiveFactsOf (zips);
    // Both lists have the length of the table here, so one index serves the rows, the archives and
    // the blocks of facts.
    for (size_t i = 0; i < zips.size(); ++i)
    {
        const auto& row = exampleRows()[i];
        const auto& facts = factsOfAll[i];
        SCOPED_TRACE (row.what);
        // Each fact is copied from its literal into a juce::String for the prefix tests below.
        // That constructor expects plain ASCII, so the facts in the table should keep to it.
        for (const juce::String expected : row.facts)
        {
            // Facts come in two kinds. One with "!" passes when nothing is found, which an empty
            // block would satisfy too, so a row also needs "path=value" facts to show that its
            // archive was read.
            if (expected.startsWith ("!"))
            {
                const auto path = expected.substring (1);
                // The path counts as present with a value of its own or with anything below it,
                // hence the three endings "=", "." and "[". Requiring one of them keeps longer
                // names apart: "wavAt[0].loop" is not found in "wavAt[0].loops=0", but
                // "opxy.regions[0].loop" would be found in "opxy.regions[0].loop.start=0".
                bool found = false;
                for (const auto& f : facts)
                    found = found || f.startsWith (path + "=") || f.startsWith (path + ".") || f.startsWith (path + "[");
                // The full list of facts goes into the message, so a failure shows what the
                // archive does contain without running the reader by hand.
                EXPECT_FALSE (found) << path << " is present\n" << facts.joinIntoString ("\n");
            }
            else
            {
                // The whole line must match, letter case included. "sfz.count=1" is not met by
                // "sfz.count=10", and numbers are compared as text, so key-center=60.00000000
                // needs all of its decimals.
                EXPECT_TRUE (facts.contains (expected)) << expected << "\n" << facts.joinIntoString ("\n");
            }
        }
    }
}
