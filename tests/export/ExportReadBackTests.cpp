// Every target's archive as a user unpacks it: written from samples loaded the way the import
// loads them, unpacked with Info-ZIP unzip, and read by a small independent reader
// (tools/read_export.py: struct for RIFF/smpl, ElementTree, json, tomllib, an SFZ and an EXS
// reader). Checked: every sample present exactly once, every file a mapping names exists, every
// mapping loop equals its WAV's smpl loop, every key and velocity plays the sample it should (the
// soft layer at low velocity, each round-robin cycle through every take), and loops converted to
// another rate join as well as the source's.

#include "export/ExportAudio.h"
#include "export/ExportSettings.h"
#include "export/LoopReplacement.h"
#include "export/WavExport.h"
#include "export/ZipExport.h"
#include "model/AudioFileLoading.h"
#include "import/PresetNaming.h"
#include "model/ExportNames.h"
#include "session/SessionArchive.h"
#include "ExportReadBackSupport.h"
#include "MappingPlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace corvanta::test;

namespace
{
// How much worse, in points of the engine's 0..100 seam quality, a converted loop may join than
// the source loop does on its own audio. A converted loop can only sit on whole frames and keeps
// the source's length (to less than a frame, so that it keeps its pitch), so a seam exact to the
// frame at the source rate lands up to half a frame off at the new one.
constexpr float seamTolerancePoints = 5.0f;

// One note at four levels (names that differ only by words the name builder drops), two
// round-robin takes in two velocity layers, a 96 kHz sine with a loop of whole periods, a mono
// 24-bit note, a one-shot and a name with a non-ASCII letter.
const SourceFile sourceFiles[] = {
    { "levels/Pad A2 soft.wav", 57, 2, 44100.0, 16, 220.0, 0.10f, 44100, 11025, 33075 },
    { "levels/Pad A2 medium.wav", 57, 2, 44100.0, 16, 220.0, 0.25f, 44100, 11025, 33075 },
    { "levels/Pad A2 strong.wav", 57, 2, 44100.0, 16, 220.0, 0.50f, 44100, 11025, 33075 },
    { "levels/Pad A2 full.wav", 57, 2, 44100.0, 16, 220.0, 0.90f, 44100, 11025, 33075 },
    { "rr/Pad C3 v40 rr1.wav", 60, 2, 48000.0, 24, 261.6255653, 0.2f, 48000, 9000, 39000 },
    { "rr/Pad C3 v40 rr2.wav", 60, 2, 48000.0, 24, 261.6255653, 0.2f, 48000, 9100, 39100 },
    { "rr/Pad C3 v100 rr1.wav", 60, 2, 48000.0, 24, 261.6255653, 0.8f, 48000, 9000, 39000 },
    { "rr/Pad C3 v100 rr2.wav", 60, 2, 48000.0, 24, 261.6255653, 0.8f, 48000, 9200, 39200 },
    // 128 periods of 440 Hz: the best whole-frame loop at 96 kHz (0.27 frames long); scaled and cut
    // off it lands 1.09 frames off at 44.1 kHz, where 0.09 is possible.
    { "Sine A3.wav", 69, 1, 96000.0, 24, 440.0, 0.7f, 96000, 9280, 37207 },
    { "Pad D3 mono.wav", 62, 1, 48000.0, 24, 293.6647679, 0.5f, 48000, 12000, 36000 },
    { "Hit E3.wav", 64, 2, 44100.0, 16, 329.6275569, 0.6f, 22050, -1, -1 },
    { "Flöte G3.wav", 67, 2, 48000.0, 24, 391.995436, 0.5f, 48000, 6000, 42000 },
    // Two takes named only by their round-robin token, and an articulation with an accent (set on
    // the loaded sample as the SFZ import sets it).
    { "rr/Pluck E2 rr1.wav", 52, 2, 44100.0, 16, 164.8137785, 0.6f, 44100, 8000, 30000 },
    { "rr/Pluck E2 rr2.wav", 52, 2, 44100.0, 16, 164.8137785, 0.4f, 44100, 8100, 30100 },
    { "Strings C4.wav", 72, 2, 48000.0, 24, 523.2511306, 0.5f, 48000, 6000, 42000 },
};
constexpr size_t accentedArticulationSource = 14;

std::vector<SampleModel> loadSourceSet (const TempFolder& temp)
{
    auto samples = loadSourceFiles (temp, sourceFiles);
    if (samples.size() > accentedArticulationSource)
        samples[accentedArticulationSource].importSfzArticulationSlug = juce::String (juce::CharPointer_UTF8 ("l\xc3\xa9gato"));
    return samples;
}

/** The zones that sound for a key and velocity. */
std::vector<juce::var> zonesFor (const ReadBack& r, int key, int velocity)
{
    std::vector<juce::var> hits;
    for (const auto& z : r.zones)
        if ((int) z["lokey"] <= key && key <= (int) z["hikey"] && (int) z["lovel"] <= velocity && velocity <= (int) z["hivel"])
            hits.push_back (z);
    return hits;
}

std::set<juce::String> filesOf (const std::vector<juce::var>& zones)
{
    std::set<juce::String> files;
    for (const auto& z : zones)
        files.insert (z["file"].toString());
    return files;
}

struct ReadBackCase
{
    int targetId;
    const char* targetIdString;
    int formatId;               // the target's default format
    int wavFiles;               // files in the archive
    bool velocityZones;         // the mapping splits velocities (SFZ, DecentSampler, EXS, Bento)
    bool cycles;                // the mapping plays round robins in turn
};

const ReadBackCase readBackCases[] = {
    { exportTargetOpXy, "op-xy", 1, 8, false, false },          // one sample per note
    { exportTargetTonverk, "tonverk", 2, 15, false, true },
    // Bento holds no takes: every layer keeps its first, and the status says how many were left out.
    { exportTargetBento, "bento", 2, 12, true, false },
    { exportTargetSfz, "other", 2, 15, true, true },
    { exportTargetExs, "exs", 2, 15, true, true },
    { exportTargetWav, "wav", 2, 15, false, false },
    { exportTargetDecentSampler, "decent", 2, 15, true, true },
    { exportTargetTonverkPlus, "tonverk_cv", 2, 1, false, true },
};
} // namespace

TEST (ExportReadBack, EveryTargetUnpacksToSamplesThatPlayAsEdited)
{
    if (findTool ("unzip").isEmpty() || findTool ("python3").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    for (const auto& c : readBackCases)
    {
        SCOPED_TRACE (c.targetIdString);
        TempFolder temp;
        auto samples = loadSourceSet (temp);
        ASSERT_EQ (samples.size(), std::size (sourceFiles));

        ZipExportSettings settings;
        settings.targetId = c.targetId;
        settings.formatId = c.formatId;
        settings.presetBaseName = juce::String (juce::CharPointer_UTF8 ("Export \xc3\xa4"));
        settings.decentBackgroundImage = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("assets/logos/ds_background.png");
        const auto zip = temp.file (juce::CharPointer_UTF8 ("Export \xc3\xa4.zip"));
        const auto outcome = runZipExport (zip, samples, settings);
        ASSERT_TRUE (outcome.zipWritten) << outcome.status;

        const auto unpacked = temp.file ("unpacked");
        unpacked.createDirectory();
        const auto unzip = runTool ("unzip", { "-qq", zip.getFullPathName(), "-d", unpacked.getFullPathName() }, true);
        ASSERT_EQ (unzip.exitCode, 0) << unzip.output;

        // The folder is named as the user typed it (EXS folders are ASCII only).
        const auto folderName = c.targetId == exportTargetExs ? juce::String ("Export")
                                : c.targetId == exportTargetOpXy ? juce::String (juce::CharPointer_UTF8 ("Export \xc3\xa4.preset"))
                                                                 : juce::String (juce::CharPointer_UTF8 ("Export \xc3\xa4"));
        EXPECT_TRUE (unpacked.getChildFile (folderName).isDirectory()) << folderListing (unpacked).joinIntoString (", ");

        const auto r = readUnpacked (unpacked, c.targetIdString);
        EXPECT_TRUE (r.problems.isEmpty()) << r.problems.joinIntoString ("; ");
        auto* wavs = r.wavs.getDynamicObject();
        ASSERT_NE (wavs, nullptr);
        EXPECT_EQ (wavs->getProperties().size(), c.wavFiles);
        if (c.targetId != exportTargetTonverkPlus)
        {
            EXPECT_EQ (outcome.fileCount, c.wavFiles);
            EXPECT_TRUE (outcome.status.contains ("Export done: " + juce::String (c.wavFiles) + " files")) << outcome.status;
        }
        else
        {
            EXPECT_EQ (outcome.fileCount, (int) std::size (sourceFiles));
        }

        // Each exported sample has its own file.
        std::set<juce::String> exportedNames;
        for (size_t i = 0; i < samples.size(); ++i)
            exportedNames.insert (sanitizeFileName (samples[i].exportName).toLowerCase());
        if (c.targetId != exportTargetOpXy && c.targetId != exportTargetBento)
        {
            EXPECT_EQ (exportedNames.size(), samples.size());
        }

        if (c.targetId == exportTargetWav)
            continue;

        // Every file a mapping names exists; every WAV is played by some zone.
        std::set<juce::String> referenced;
        for (const auto& z : r.zones)
        {
            const auto file = z["file"].toString();
            referenced.insert (file);
            const auto wav = r.wavs[juce::Identifier (file)];
            ASSERT_TRUE (wav.isObject()) << "missing " << file;


            // Each mapping loop is its WAV's smpl loop (the pooled WAV carries none of its own).
            if (c.targetId == exportTargetTonverkPlus)
            {
                continue;
            }
            const auto zoneLoop = z["loop"], wavLoop = wav["loop"];
            if (c.targetId == exportTargetBento && zoneLoop.isVoid())
                EXPECT_TRUE (wavLoop.isVoid()) << file;
            else
            {
                ASSERT_EQ (zoneLoop.isArray(), wavLoop.isArray()) << file;
                if (zoneLoop.isArray())
                {
                    EXPECT_EQ ((int) zoneLoop[0], (int) wavLoop[0]) << file;
                    EXPECT_EQ ((int) zoneLoop[1], (int) wavLoop[1]) << file;
                }
            }
        }
        EXPECT_EQ ((int) referenced.size(), c.wavFiles);

        if (c.targetId == exportTargetTonverk || c.targetId == exportTargetTonverkPlus)
        {
            // Elmulti layers (velocity 0..1): the A2 levels rise with the layer velocity, soft to full; the E2 takes
            // named only "rr1"/"rr2" are two slots of one layer.
            std::vector<std::pair<double, juce::String>> a2;
            std::vector<juce::var> e2;
            for (const auto& z : r.zones)
            {
                if ((int) z["root"] == 57)
                    a2.push_back ({ (double) z["velocity"], z["file"].toString() + juce::JSON::toString (z["trim"], true) });
                if ((int) z["root"] == 52)
                    e2.push_back (z);
            }
            std::sort (a2.begin(), a2.end());
            ASSERT_EQ (a2.size(), 4u);
            for (size_t i = 1; i < a2.size(); ++i)
                EXPECT_LT (a2[i - 1].first, a2[i].first);
            if (c.targetId == exportTargetTonverk)
                for (size_t i = 0; i < a2.size(); ++i)
                    EXPECT_TRUE (a2[i].second.contains (sanitizeFileName (samples[i].exportName))) << a2[i].second;
            ASSERT_EQ (e2.size(), 2u);
            EXPECT_EQ (e2[0]["velocity"], e2[1]["velocity"]);
            EXPECT_EQ ((int) e2[0]["seq"][0], 2);
            EXPECT_EQ ((int) e2[1]["seq"][0], 2);
        }

        if (c.velocityZones)
        {
            // Every key and velocity sounds.
            for (int key = 0; key < 128; ++key)
                for (int velocity = 1; velocity < 128; velocity += 7)
                    EXPECT_FALSE (zonesFor (r, key, velocity).empty()) << "silent key " << key << " velocity " << velocity;

            // The softest A2 plays at the lowest velocity, the loudest at the highest.
            const auto fileOf = [&] (int sourceIndex)
            {
                const auto name = sanitizeFileName (samples[(size_t) sourceIndex].exportName) + ".wav";
                for (const auto& z : r.zones)
                    if (z["file"].toString().endsWith ("/" + name))
                        return z["file"].toString();
                return juce::String();
            };
            // The level words sort "full, medium, soft, strong" by name; the layers go by level.
            EXPECT_EQ (filesOf (zonesFor (r, 57, 1)), std::set<juce::String> { fileOf (0) });
            EXPECT_EQ (filesOf (zonesFor (r, 57, 50)), std::set<juce::String> { fileOf (1) });
            EXPECT_EQ (filesOf (zonesFor (r, 57, 80)), std::set<juce::String> { fileOf (2) });
            EXPECT_EQ (filesOf (zonesFor (r, 57, 127)), std::set<juce::String> { fileOf (3) });
            if (c.targetId == exportTargetBento)
                EXPECT_TRUE (outcome.status.contains ("Bento: 3 round robin variants skipped")) << outcome.status;

            // Each velocity layer of C3 goes through both of its takes (Bento keeps one take), and
            // so do the E2 takes named by nothing but "rr1" and "rr2", at every velocity.
            if (c.cycles)
            {
                EXPECT_EQ (filesOf (zonesFor (r, 60, 10)), (std::set<juce::String> { fileOf (4), fileOf (5) }));
                EXPECT_EQ (filesOf (zonesFor (r, 60, 127)), (std::set<juce::String> { fileOf (6), fileOf (7) }));
                for (const int velocity : { 1, 64, 127 })
                    EXPECT_EQ (filesOf (zonesFor (r, 52, velocity)), (std::set<juce::String> { fileOf (12), fileOf (13) }));
            }
        }
    }
}

TEST (ExportReadBack, ConvertedLoopsJoinAsWellAsTheSource)
{
    // The 96 kHz sine (A3, 440 Hz) exported at 48 kHz (SFZ default) and at 44.1 kHz (OP-XY default): the loop of
    // the unpacked WAV joins within the stated tolerance of the source loop.
    if (findTool ("unzip").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip";

    const auto& sine = sourceFiles[8];
    const auto source = sourceAudio (sine);
    const float sourceQuality = exportLoopSeamQuality (source, sine.loopStart, sine.loopEnd, sine.rate, 69, 0, true);

    for (const auto& [targetId, formatId, folder] : { std::tuple { exportTargetSfz, 2, "Kit" }, std::tuple { exportTargetOpXy, 1, "Kit.preset" } })
    {
        SCOPED_TRACE (targetId);
        TempFolder temp;
        auto samples = loadSourceSet (temp);
        std::vector<SampleModel> only { samples[8] };
        auto settings = exportSettingsFor (targetId, formatId);
        const auto zip = temp.file ("sine.zip");
        ASSERT_TRUE (runZipExport (zip, only, settings).zipWritten);
        const auto unpacked = temp.file ("unpacked");
        ASSERT_EQ (runTool ("unzip", { "-qq", zip.getFullPathName(), "-d", unpacked.getFullPathName() }).exitCode, 0);

        const auto wavFile = unpacked.getChildFile (folder).findChildFiles (juce::File::findFiles, false, "*.wav").getFirst();
        const auto wav = readExportedWav ([&] { juce::MemoryBlock b; wavFile.loadFileAsData (b); return b; }());
        ASSERT_TRUE (wav.valid);
        ASSERT_EQ (wav.loops, 1);
        double rate = 0.0;
        const auto exported = readWavAudio (wavFile, rate);
        const float exportedQuality = exportLoopSeamQuality (exported, wav.loopStart, wav.loopEndInclusive + 1, rate, 69, 0, true);
        EXPECT_GE (exportedQuality, sourceQuality - seamTolerancePoints) << "source " << sourceQuality;

        // The value jump at the seam stays within what half a frame of the sine can make.
        const float jump = std::abs (exported.getSample (0, wav.loopEndInclusive + 1) - exported.getSample (0, wav.loopStart));
        const float peak = exported.getMagnitude (0, 0, exported.getNumSamples());
        const float halfFrameStep = (float) (peak * juce::MathConstants<double>::twoPi * sine.hz / rate * 0.5);
        EXPECT_LE (jump, halfFrameStep * 1.1f);
    }
}

TEST (ExportReadBack, TransposedHardSeamsJoinWithinHalfAFrame)
{
    // A sine imported from an SFZ with a tuning of +30 cents, exported for the WAV target (which
    // renders it) at its own rate: the 107-period loop, scaled and rounded, would land 1.07 frames
    // off; re-placed on the shifted audio it lands 0.07 frames off.
    TempFolder temp;
    const double rate = 48000.0, hz = 250.0;
    std::vector<SampleModel> samples { toneSample ("Tone C3", 1, 48000, rate, 60) };
    juce::AudioBuffer<float> sine (1, 48000);
    for (int i = 0; i < 48000; ++i)
        sine.setSample (0, i, 0.6f * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / rate));
    samples[0].audio = sine;
    samples[0].hasExistingLoop = true;
    samples[0].loopStart = 4392;
    samples[0].loopEnd = 4392 + 20544; // exactly 107 periods
    samples[0].importSfzTuneCents = 30;
    const auto zip = temp.file ("t.zip");
    ASSERT_TRUE (runZipExport (zip, samples, exportSettingsFor (exportTargetWav, exportFormatOriginal)).zipWritten);
    const auto wav = readExportedWav (zipEntryBytes (zip, zipEntryNames (zip)[0]));
    ASSERT_TRUE (wav.valid);
    ASSERT_EQ (wav.loops, 1);
    const int end = wav.loopEndInclusive + 1;
    ASSERT_LT (end, (int) wav.channel0.size());
    const float jump = std::abs (wav.channel0[(size_t) end] - wav.channel0[(size_t) wav.loopStart]);
    const double shiftedHz = hz * std::pow (2.0, 0.3 / 12.0);
    const float halfFrameStep = (float) (0.9885531 * juce::MathConstants<double>::twoPi * shiftedHz / rate * 0.5);
    EXPECT_LE (jump, halfFrameStep * 1.1f);
}

TEST (ConvertedLoopPlacement, StaysInsideTheDataAndNeverJoinsWorseThanScaling)
{
    // Loops at the very start and the very end of the audio, down- and upsampled, noisy or pure.
    struct Case
    {
        double ratio;
        int loopStart, loopEnd;     // in a 20000-frame source
        bool noisy;
    };
    const Case cases[] = {
        { 44100.0 / 96000.0, 0, 20000, false }, { 44100.0 / 48000.0, 9280, 20000, false }, { 48000.0 / 44100.0, 0, 19990, false },
        { 48000.0 / 44100.0, 1234, 17777, true }, { 0.5, 3, 7, false },
    };
    juce::Random random (11);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.ratio) + " " + juce::String (c.loopStart) + ".." + juce::String (c.loopEnd));
        juce::AudioBuffer<float> source (2, 20000);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 20000; ++i)
                source.setSample (ch, i, 0.5f * (float) std::sin (0.0628 * i + ch) + (c.noisy ? 0.2f * (random.nextFloat() - 0.5f) : 0.0f));
        const auto converted = resampleBuffer (source, 1000.0, 1000.0 * c.ratio);
        const int n = converted.getNumSamples();
        const auto placed = placeConvertedLoop (converted, c.ratio, c.loopStart, c.loopEnd, 1000.0 * c.ratio, -1, 0, true);
        EXPECT_GE (placed.loopStart, 0);
        EXPECT_GE (placed.loopEnd, placed.loopStart + 1);
        EXPECT_LE (placed.loopEnd, n);

        const int scaledStart = (int) std::floor (c.loopStart * c.ratio);
        const int scaledEnd = std::min (n, std::max (scaledStart + 1, (int) std::floor (c.loopEnd * c.ratio)));
        EXPECT_GE (placed.quality + 1.0e-3f, exportLoopSeamQuality (converted, scaledStart, scaledEnd, 1000.0 * c.ratio, -1, 0, true));
        EXPECT_FLOAT_EQ (placed.quality, exportLoopSeamQuality (converted, placed.loopStart, placed.loopEnd, 1000.0 * c.ratio, -1, 0, true));
    }
}

TEST (ConvertedLoopPlacement, KeepsTheLoopLengthSoTheLoopKeepsItsPitch)
{
    // Tolerance: the converted loop is less than one frame longer or shorter than the source loop
    // scaled to the new rate (its length in periods of the root changes by less than one frame's
    // worth, 0.03 periods for a 1318 Hz note at 44.1 kHz). Among the cases, a tone an octave below
    // its root with a loop of 10.5 of its periods: a loop one root period longer would join
    // perfectly, and would play 4.8 % flat.
    struct Case
    {
        double sourceRate, exportRate, hz;
        int root, loopStart, loopLength;
    };
    const Case cases[] = {
        { 48000.0, 44100.0, 220.0, 69, 4000, 2291 },          // 10.5 periods of 220 Hz, root 440 Hz
        { 44100.0, 48000.0, 132.97, 48, 9001, 3648 },         // a C2 a little sharp, 11 of its periods
        { 48000.0, 44100.0, 1318.5102277, 88, 5000, 25489 },
        { 96000.0, 44100.0, 440.0, 69, 9280, 27927 },
        { 44100.0, 22050.0, 98.0, 43, 3000, 9001 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.hz) + " Hz " + juce::String (c.sourceRate) + " -> " + juce::String (c.exportRate));
        juce::AudioBuffer<float> source (1, c.loopStart + c.loopLength + 4000);
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (0, i, 0.7f * (float) std::sin (juce::MathConstants<double>::twoPi * c.hz * i / c.sourceRate));
        const auto converted = resampleBuffer (source, c.sourceRate, c.exportRate);
        const double ratio = c.exportRate / c.sourceRate;
        for (const bool hardSeam : { true, false })
        {
            const auto placed = placeConvertedLoop (converted, ratio, c.loopStart, c.loopStart + c.loopLength, c.exportRate,
                                                    c.root, hardSeam ? 0 : 16, hardSeam);
            EXPECT_LT (std::abs ((placed.loopEnd - placed.loopStart) - c.loopLength * ratio), 1.0)
                << placed.loopStart << ".." << placed.loopEnd;
        }
    }
}

TEST (ExportReadBack, ALongNameFitsEveryPathComponentOnEveryTarget)
{
    // A NAME of 300 characters, many of them two bytes long: every folder and file of every
    // target's archive stays within 255 bytes, cut between characters, unzip accepts it, every file
    // a mapping names exists, no two samples share a file, and the same export names them the same.
    if (findTool ("unzip").isEmpty() || findTool ("python3").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    juce::String name;
    while (name.length() < 300)
        name << juce::String (juce::CharPointer_UTF8 ("Gro\xc3\x9f" "es \xc3\x84nsemble "));
    name = name.substring (0, 300);
    EXPECT_LE (exportZipDefaultFileName (name).getNumBytesAsUTF8(), 255u);

    const SourceFile set[] = { sourceFiles[0], sourceFiles[1], sourceFiles[4], sourceFiles[5],
                               sourceFiles[6], sourceFiles[7], sourceFiles[12], sourceFiles[13] };
    for (const auto& c : readBackCases)
    {
        SCOPED_TRACE (c.targetIdString);
        TempFolder temp;
        auto samples = loadSourceFiles (temp, set);
        ZipExportSettings settings;
        settings.targetId = c.targetId;
        settings.formatId = c.formatId;
        settings.presetBaseName = name;
        const auto zip = temp.file ("long.zip"), again = temp.file ("again.zip");
        const auto outcome = runZipExport (zip, samples, settings);
        ASSERT_TRUE (outcome.zipWritten) << outcome.status;
        ASSERT_TRUE (runZipExport (again, samples, settings).zipWritten);

        const auto entries = zipEntryNames (zip);
        EXPECT_EQ (entries, zipEntryNames (again));
        int wavEntries = 0;
        for (const auto& entry : entries)
        {
            for (const auto& component : juce::StringArray::fromTokens (entry, "/", ""))
            {
                EXPECT_LE (component.getNumBytesAsUTF8(), 255u) << component;
                EXPECT_FALSE (component.containsChar (0xfffd)) << component;
            }
            wavEntries += entry.endsWithIgnoreCase (".wav") ? 1 : 0;
        }
        const int expectedWavs = c.targetId == exportTargetOpXy ? 3
                               : c.targetId == exportTargetBento ? 5
                               : c.targetId == exportTargetTonverkPlus ? 1
                                                                       : (int) std::size (set);
        EXPECT_EQ (wavEntries, expectedWavs);

        const auto unpacked = temp.file ("unpacked");
        ASSERT_TRUE (unpackArchive (zip, unpacked));
        const auto r = readUnpacked (unpacked, c.targetIdString);
        EXPECT_TRUE (r.problems.isEmpty()) << r.problems.joinIntoString ("; ");
        auto* wavs = r.wavs.getDynamicObject();
        ASSERT_NE (wavs, nullptr);
        EXPECT_EQ (wavs->getProperties().size(), expectedWavs);
        for (const auto& z : r.zones)
            EXPECT_TRUE (r.wavs[juce::Identifier (z["file"].toString())].isObject()) << "missing " << z["file"].toString();
    }
}

namespace
{
// One note at three levels 20 and 45 dB apart, two takes each, the levels named by words after
// the note ("ff", "mf", "pp" in that place are no dynamics marks), and a note of two same-named
// recordings, dropped as files.
const SourceFile wordLayerTakes[] = {
    { "cello/Cello C3 ff rr1.wav", 60, 2, 48000.0, 24, 261.6255653, 0.9f, 24000, 6000, 18000 },
    { "cello/Cello C3 ff rr2.wav", 60, 2, 48000.0, 24, 261.6255653, 0.9f, 24000, 6100, 18100 },
    { "cello/Cello C3 mf rr1.wav", 60, 2, 48000.0, 24, 261.6255653, 0.09f, 24000, 6000, 18000 },
    { "cello/Cello C3 mf rr2.wav", 60, 2, 48000.0, 24, 261.6255653, 0.09f, 24000, 6200, 18200 },
    { "cello/Cello C3 pp rr1.wav", 60, 2, 48000.0, 24, 261.6255653, 0.0050611f, 24000, 6000, 18000 },
    { "cello/Cello C3 pp rr2.wav", 60, 2, 48000.0, 24, 261.6255653, 0.0050611f, 24000, 6300, 18300 },
    // Two takes of one name, told apart only by the folders they were recorded into.
    { "takes/Take1/Pad E3.wav", 64, 2, 48000.0, 24, 329.6275569, 0.5f, 24000, 6000, 18000 },
    { "takes/Take2/Pad E3.wav", 64, 2, 48000.0, 24, 329.6275569, 0.4f, 24000, 6100, 18100 },
};

/** Every entry of the archive: its name, and its bytes unless it is audio. */
std::map<juce::String, juce::MemoryBlock> mappingEntries (const juce::File& zip)
{
    std::map<juce::String, juce::MemoryBlock> entries;
    for (const auto& name : zipEntryNames (zip))
        entries[name] = name.endsWithIgnoreCase (".wav") || name.endsWithIgnoreCase (".png") ? juce::MemoryBlock() : zipEntryBytes (zip, name);
    return entries;
}
} // namespace

TEST (ExportReadBack, AReopenedSessionExportsTheSameInstrument)
{
    // Layered takes dropped as files and SFZ round robins imported beside them, exported, saved as
    // a session, opened again and exported again: for every target the archive holds the same
    // entries and every mapping file is the same to the byte.
    const std::pair<int, const char*> targets[] = {
        { exportTargetOpXy, "op-xy" }, { exportTargetTonverk, "tonverk" }, { exportTargetBento, "bento" }, { exportTargetSfz, "other" },
        { exportTargetExs, "exs" }, { exportTargetWav, "wav" }, { exportTargetDecentSampler, "decent" }, { exportTargetTonverkPlus, "tonverk_cv" },
    };
    TempFolder temp;
    writeSourceFiles (temp, wordLayerTakes);
    juce::Array<juce::File> dropped;
    for (const auto& f : wordLayerTakes)
        dropped.add (temp.folder.getChildFile ("sources").getChildFile (f.path));
    std::vector<SampleModel> imported;
    importLikeTheWindow (imported, dropped, "other", "Cello");
    importSequencedTakes (imported, temp, "other", "Cello");
    ASSERT_EQ (imported.size(), std::size (wordLayerTakes) + std::size (sequencedTakes));

    for (const auto& [targetId, targetIdString] : targets)
    {
        SCOPED_TRACE (targetIdString);
        auto samples = imported;
        ZipExportSettings settings;
        settings.targetId = targetId;
        settings.formatId = 2;
        settings.presetBaseName = "Cello";
        settings.decentBackgroundImage = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("assets/logos/ds_background.png");
        const auto before = temp.file (juce::String (targetIdString) + " before.zip");
        ASSERT_TRUE (runZipExport (before, samples, settings).zipWritten);

        juce::String error;
        const auto session = temp.file (juce::String (targetIdString) + ".corvanta");
        ASSERT_TRUE (writeSessionArchive (session, samples, juce::var(), error)) << error;
        auto reopened = readSessionArchive (session, error);
        ASSERT_TRUE (reopened.has_value()) << error;
        normalizeSampleGrouping (reopened->samples); // as the window does when it installs a session
        const auto after = temp.file (juce::String (targetIdString) + " after.zip");
        ASSERT_TRUE (runZipExport (after, reopened->samples, settings).zipWritten);

        const auto first = mappingEntries (before), second = mappingEntries (after);
        std::vector<juce::String> firstNames, secondNames;
        for (const auto& [name, bytes] : first)
            firstNames.push_back (name);
        for (const auto& [name, bytes] : second)
            secondNames.push_back (name);
        EXPECT_EQ (firstNames, secondNames);
        for (const auto& [name, bytes] : first)
        {
            if (const auto it = second.find (name); it != second.end() && bytes.getSize() > 0)
            {
                EXPECT_TRUE (it->second == bytes) << name << "\nbefore:\n" << bytes.toString() << "\nafter:\n" << it->second.toString();
            }
        }

        // And what both say is the instrument: each level of the cello note cycles through its own
        // two takes (the softest at the lowest velocity), the same-named recordings and each SFZ
        // note through theirs.
        if (targetId != exportTargetSfz || findTool ("unzip").isEmpty() || findTool ("python3").isEmpty())
            continue;
        const auto unpacked = temp.file ("unpacked");
        ASSERT_TRUE (unpackArchive (after, unpacked));
        MappingPlayer player (unpacked, readUnpacked (unpacked, targetIdString).zones);
        const auto takesOf = [&reopened] (const char* level)
        {
            std::set<juce::String> files;
            for (const auto& s : reopened->samples)
                if (s.fileName.contains (level))
                    files.insert (sanitizeFileName (s.exportName) + ".wav");
            return files;
        };
        for (const auto& [key, velocity, takes] : { std::tuple { 60, 1, takesOf (" pp ") }, std::tuple { 60, 127, takesOf (" ff ") },
                                                    std::tuple { 64, 100, takesOf ("Pad E3") }, std::tuple { 50, 64, takesOf ("Snare") } })
        {
            std::set<juce::String> played;
            for (int note = 0; note < 4; ++note)
            {
                const auto zones = player.noteOn (key, velocity, 48);
                ASSERT_EQ (zones.size(), 1u) << key << " at " << velocity;
                played.insert (zones[0].file.fromLastOccurrenceOf ("/", false, false));
            }
            EXPECT_EQ (played, takes) << key << " at " << velocity;
        }
    }
}

TEST (ExportReadBack, ALoneSurrogateInANameNeverReachesTheArchive)
{
    // A sample name and a preset name holding a lone UTF-16 surrogate (as a name from a Windows
    // volume can): every target's archive opens in Python's zipfile, which refuses a name that is
    // not well-formed UTF-8, and every mapping text reads as strict UTF-8. The surrogate reads back
    // as U+FFFD, as a session reads such a name.
    if (findTool ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";

    constexpr juce::juce_wchar loneSurrogate = 0xd800;
    const auto withSurrogate = [] (const char* before, const char* after)
    { return juce::String (before) + juce::String::charToString (loneSurrogate) + juce::String (after); };

    TempFolder temp;
    const SourceFile files[] = { sourceFiles[4], sourceFiles[5], sourceFiles[10] };
    auto loaded = loadSourceFiles (temp, files);
    ASSERT_EQ (loaded.size(), 3u);
    for (auto& s : loaded)
    {
        s.fileName = withSurrogate ("Fl", "te ") + s.fileName;
        s.sourceFile = s.sourceFile.getSiblingFile (s.fileName);
        s.importSfzArticulationSlug = withSurrogate ("leg", "to");
    }

    // Every target, with the name typed and with the name the window derives from the samples.
    juce::StringArray zips;
    std::map<juce::String, juce::String> traces;
    for (const auto& c : readBackCases)
    {
        for (const bool namedPreset : { true, false })
        {
            const auto trace = juce::String (c.targetIdString) + (namedPreset ? " named preset" : " preset named after the samples");
            SCOPED_TRACE (trace);
            auto samples = loaded;
            ZipExportSettings settings;
            settings.targetId = c.targetId;
            settings.formatId = c.formatId;
            settings.presetBaseName = namedPreset ? withSurrogate ("Kit ", " One") : derivePresetBaseName (samples);
            ASSERT_TRUE (settings.presetBaseName.containsChar (loneSurrogate));
            const auto zip = temp.file (juce::String (zips.size()) + ".zip");
            const auto outcome = runZipExport (zip, samples, settings);
            ASSERT_TRUE (outcome.zipWritten) << outcome.status;
            zips.add (zip.getFullPathName());
            traces[zip.getFullPathName()] = trace;
        }
    }

    // One reading of them all: per archive its path, then "ok" and its entry names, or the error.
    const juce::String check = "import sys, zipfile\n"
                               "for path in sys.argv[1:]:\n"
                               "    print('@' + path)\n"
                               "    try:\n"
                               "        with zipfile.ZipFile(path) as z:\n"
                               "            for info in z.infolist():\n"
                               "                data = z.read(info)\n"
                               "                if not info.filename.lower().endswith(('.wav', '.png', '.exs')):\n"
                               "                    data.decode('utf-8')\n"
                               "                print(info.filename)\n"
                               "        print('ok')\n"
                               "    except Exception as e:\n"
                               "        print('refused: ' + repr(e))\n";
    juce::StringArray arguments { "-c", check };
    arguments.addArray (zips);
    const auto read = runTool ("python3", arguments, true);
    ASSERT_EQ (read.exitCode, 0) << read.output;
    for (const auto& report : juce::StringArray::fromTokens (read.output, "@", ""))
    {
        if (report.trim().isEmpty())
            continue;
        const auto path = report.upToFirstOccurrenceOf ("\n", false, false);
        SCOPED_TRACE (traces[path]);
        EXPECT_TRUE (report.trimEnd().endsWith ("\nok")) << report;
        if (! traces[path].startsWith ("exs")) // EXS names are ASCII
        {
            EXPECT_TRUE (report.containsChar (0xfffd)) << report;
        }
    }
}
