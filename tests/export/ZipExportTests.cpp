// The ZIP export end to end: every target's archive passes unzip -t, holds its folder layout in
// the order the samples were exported, stores its WAVs, deflates the rest and carries WAVs that libsndfile reads;
// then the pipeline's edge rows (tail cut, guard after the loop, LOOP ONLY, OP-XY and Bento
// skipping, the Tonverk+ pool, SFZ transposition, the crossfade threshold), the status texts, and
// failed writes that must keep the old archive and leave no temporary file.

#include "base/Arithmetic.h"
#include "common/FailingFolder.h"
#include "common/FileSizeLimit.h"
#include "export/ExportSettings.h"
#include "export/ExportSet.h"
#include "export/ZipExport.h"
#include "model/ExportNames.h"
#include "ZipExportTestSupport.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sys/stat.h>


using namespace corvanta::test;

namespace
{
std::vector<SampleModel> mixedBatch()
{
    std::vector<SampleModel> list;
    list.push_back (toneSample ("Pad C3", 2, 44100, 44100.0, 60, 10000, 30000));
    list.push_back (toneSample ("Pad E3", 1, 30000, 44100.0, 64, 5000, 20000));
    list.push_back (toneSample ("Pad G3 hit", 2, 8000, 44100.0, 67)); // one-shot
    return list;
}

struct TargetCase
{
    int targetId;
    std::vector<const char*> entries; // stored order
};

const std::vector<TargetCase>& targetCases()
{
    static const std::vector<TargetCase> cases = {
        { exportTargetTonverk, { "Kit/", "Kit/", "Kit/", "Kit/Kit.elmulti" } },
        { exportTargetTonverkPlus, { "Kit/Kit.wav", "Kit/Kit.elmulti" } },
        { exportTargetOpXy, { "Kit.preset/", "Kit.preset/", "Kit.preset/", "Kit.preset/patch.json" } },
        { exportTargetBento, { "Kit/", "Kit/", "Kit/", "Kit/patch.xml" } },
        { exportTargetSfz, { "Kit/", "Kit/", "Kit/", "Kit/Kit.sfz" } },
        { exportTargetExs, { "Kit/", "Kit/", "Kit/", "Kit/Kit.exs" } },
        { exportTargetDecentSampler, { "Kit/", "Kit/", "Kit/", "Kit/Kit.dspreset", "Kit/Images/ds_background.png" } },
        { exportTargetWav, { "Kit/", "Kit/", "Kit/" } },
    };
    return cases;
}
} // namespace

TEST (ZipExport, EveryTargetWritesAValidArchiveInExportOrder)
{
    SKIP_WITHOUT_TOOL ("unzip");
    for (const auto& c : targetCases())
    {
        TempFolder temp;
        auto samples = mixedBatch();
        auto settings = exportSettingsFor (c.targetId, 2);
        const auto image = temp.file ("ds_background.png");
        image.replaceWithText ("png stand-in");
        settings.decentBackgroundImage = image;
        const auto zip = temp.file ("out.zip");
        const auto outcome = runZipExport (zip, samples, settings);
        SCOPED_TRACE (exportTargetIdString (c.targetId));

        ASSERT_TRUE (outcome.zipWritten) << outcome.status;
        EXPECT_TRUE (outcome.status.startsWith ("Export done: ")) << outcome.status;
        EXPECT_EQ (outcome.zipBytes, zip.getSize());

        const auto test = runTool ("unzip", { "-t", zip.getFullPathName() });
        EXPECT_EQ (test.exitCode, 0) << test.output;

        const auto names = zipEntryNames (zip);
        ASSERT_EQ (names.size(), (int) c.entries.size()) << names.joinIntoString (", ");
        for (int i = 0; i < names.size(); ++i)
        {
            const juce::String expected (c.entries[(size_t) i]);
            if (expected.endsWith ("/"))
                EXPECT_TRUE (names[i].startsWith (expected) && names[i].endsWith (".wav")) << names[i];
            else
                EXPECT_EQ (names[i], expected);
        }
        // WAVs in the order of the sample list: the export names carry the notes.
        if (c.targetId != exportTargetTonverkPlus)
        {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ (names[i], c.entries[0] + sanitizeFileName (samples[(size_t) i].exportName) + ".wav");
        }

        if (findTool ("zipinfo").isNotEmpty())
        {
            const auto info = runTool ("zipinfo", { "-v", zip.getFullPathName() });
            int deflated = 0, methods = 0;
            for (const auto& line : juce::StringArray::fromLines (info.output))
                if (line.contains ("compression method:"))
                {
                    ++methods;
                    deflated += line.contains ("deflated") ? 1 : 0;
                }
            // Audio is stored (it barely compresses), everything else deflated.
            int audio = 0;
            for (const auto& n : names)
                audio += n.endsWith (".wav") ? 1 : 0;
            EXPECT_EQ (methods, names.size());
            EXPECT_EQ (deflated, names.size() - audio) << info.output;
        }

        if (findTool ("sndfile-info").isNotEmpty())
            for (const auto& name : names)
                if (name.endsWith (".wav"))
                {
                    const auto bytes = zipEntryBytes (zip, name);
                    const auto extracted = writeBytes (temp, "check.wav", bytes.getData(), bytes.getSize());
                    const auto report = runTool ("sndfile-info", { extracted.getFullPathName() }, true);
                    EXPECT_EQ (report.exitCode, 0) << report.output;
                    EXPECT_TRUE (report.output.contains ("Sample Rate : 48000")) << name << "\n" << report.output;
                    EXPECT_FALSE (report.output.containsIgnoreCase ("error")) << report.output;
                }

        // Nothing but the archive, the image and the check file remains: the temporary WAVs are gone.
        for (const auto& f : folderListing (temp.folder))
            EXPECT_TRUE (f == "out.zip" || f == "ds_background.png" || f == "check.wav") << f;
    }
}

TEST (ZipExport, ChosenFileTakesTheZipExtension)
{
    EXPECT_EQ (withZipExtension (juce::File ("/tmp/MyKit.bin")).getFileName(), "MyKit.zip");
    EXPECT_EQ (withZipExtension (juce::File ("/tmp/MyKit.ZIP")).getFileName(), "MyKit.ZIP");
    EXPECT_EQ (withZipExtension (juce::File ("/tmp/MyKit")).getFileName(), "MyKit.zip");
    EXPECT_EQ (exportZipDefaultFileName ("  Strings_consolidated "), "Strings.zip");
    EXPECT_EQ (exportZipDefaultFileName (""), "Corvanta Export.zip");
    EXPECT_EQ (exportZipDefaultFileName ("a/b"), "a_b.zip");
}

TEST (ZipExport, CutTailEndsThirtyTwoFramesAfterTheLoopWithAFadeOutsideIt)
{
    TempFolder temp;
    std::vector<SampleModel> samples { toneSample ("Lead C3", 1, 20000, 44100.0, 60, 4000, 12000),
                                       toneSample ("Lead hit", 1, 5000, 44100.0, 62) };
    auto settings = exportSettingsFor (exportTargetWav, 1);
    settings.tailModeId = 1;
    settings.exportPeakDb = -0.1;
    const auto zip = temp.file ("tail.zip");
    const auto outcome = runZipExport (zip, samples, settings);
    ASSERT_TRUE (outcome.zipWritten) << outcome.status;
    EXPECT_TRUE (outcome.status.contains ("  |  One-Shots: 1")) << outcome.status;
    EXPECT_TRUE (outcome.status.contains ("  |  Peak: -0.1 dBFS")) << outcome.status;

    const auto names = zipEntryNames (zip);
    const auto looped = readExportedWav (zipEntryBytes (zip, names[0]));
    ASSERT_TRUE (looped.valid);
    EXPECT_EQ (looped.bits, 16);
    EXPECT_EQ (looped.frames, 12032);
    EXPECT_EQ (looped.loopStart, 4000);
    EXPECT_EQ (looped.loopEndInclusive, 11999);
    EXPECT_EQ (looped.channel0.back(), 0.0f);
    // The loop itself is untouched: its last frame keeps the normalised source level.
    const auto& source = samples[0].audio.get();
    const float gain = 0.9885531f / source.getMagnitude (0, 0, source.getNumSamples());
    EXPECT_NEAR (looped.channel0[11999], source.getSample (0, 11999) * gain, 2.0f / 32767.0f);
    // The fade covers the 32 frames after the loop and starts at full level.
    EXPECT_NEAR (looped.channel0[12000], source.getSample (0, 12000) * gain, 2.0f / 32767.0f);

    const auto oneShot = readExportedWav (zipEntryBytes (zip, names[1]));
    EXPECT_EQ (oneShot.frames, 5000);
    EXPECT_EQ (oneShot.loops, 0);
}

TEST (ZipExport, CutTailAfterARateChangeEndsThirtyTwoFramesAfterTheExportedLoop)
{
    // Down and up: the tail is cut 32 frames after the loop end the export gives the loop at the
    // new rate, and the size estimate knows that length.
    for (const auto& [sourceRate, formatId] : { std::pair { 48000.0, 1 }, std::pair { 44100.0, 2 } })
    {
        SCOPED_TRACE (sourceRate);
        TempFolder temp;
        std::vector<SampleModel> samples { toneSample ("Lead C3", 2, 40000, sourceRate, 60, 5003, 29011) };
        auto settings = exportSettingsFor (exportTargetWav, formatId);
        settings.tailModeId = 1;
        const auto zip = temp.file ("tail.zip");
        ASSERT_TRUE (runZipExport (zip, samples, settings).zipWritten);
        const auto wav = readExportedWav (zipEntryBytes (zip, zipEntryNames (zip)[0]));
        ASSERT_TRUE (wav.valid);
        ASSERT_EQ (wav.loops, 1);
        EXPECT_EQ (wav.frames, wav.loopEndInclusive + 1 + 32);
        EXPECT_EQ (wav.channel0.back(), 0.0f);
        // The estimate scales the loop; the export re-places it a few frames from there.
        EXPECT_NEAR ((double) exportFrameEstimate (samples[0], true, formatId, true, false, "wav", std::nullopt).frames,
                     (double) wav.frames, 8.0);
    }
}

TEST (ZipExport, GuardAfterTheLoopAppendsSilenceInBothTailModes)
{
    for (const int tail : { 1, 2 })
    {
        TempFolder temp;
        std::vector<SampleModel> samples { toneSample ("Bass C2", 2, 10000, 48000.0, 48, 2000, 9990) };
        auto settings = exportSettingsFor (exportTargetWav, 2);
        settings.tailModeId = tail;
        const auto zip = temp.file ("g.zip");
        ASSERT_TRUE (runZipExport (zip, samples, settings).zipWritten);
        const auto wav = readExportedWav (zipEntryBytes (zip, zipEntryNames (zip)[0]));
        EXPECT_EQ (wav.frames, 10022) << "tail " << tail;
        EXPECT_EQ (wav.loopEndInclusive, 9989);
        for (int i = 10000; i < 10022; ++i)
            EXPECT_EQ (wav.channel0[(size_t) i], 0.0f);
    }
}

TEST (ZipExport, LoopOnlyKeepsTheLoopAndThirtyTwoSilentFrames)
{
    TempFolder temp;
    std::vector<SampleModel> samples { toneSample ("Organ C3", 1, 9000, 48000.0, 60, 3000, 4000),
                                       toneSample ("Organ hit", 1, 9000, 48000.0, 62) };
    auto settings = exportSettingsFor (exportTargetWav, 2);
    settings.loopOnly = true;
    const auto zip = temp.file ("lo.zip");
    const auto outcome = runZipExport (zip, samples, settings);
    ASSERT_TRUE (outcome.zipWritten);
    EXPECT_TRUE (outcome.status.contains ("  |  Loop-only: 1 sample(s) skipped (no loop).")) << outcome.status;
    const auto names = zipEntryNames (zip);
    ASSERT_EQ (names.size(), 1);
    const auto wav = readExportedWav (zipEntryBytes (zip, names[0]));
    EXPECT_EQ (wav.frames, 1032);
    EXPECT_EQ (wav.loopStart, 0);
    EXPECT_EQ (wav.loopEndInclusive, 999);
    for (int i = 1000; i < 1032; ++i)
        EXPECT_EQ (wav.channel0[(size_t) i], 0.0f);

    // With no looped sample nothing is written, and no ZIP appears.
    std::vector<SampleModel> oneShots { toneSample ("Hit", 1, 9000, 48000.0, 60) };
    const auto none = temp.file ("none.zip");
    const auto empty = runZipExport (none, oneShots, settings);
    EXPECT_FALSE (empty.zipWritten);
    EXPECT_EQ (empty.status, "Export produced no WAV files. Loop-only mode skips samples without a valid loop.");
    EXPECT_FALSE (none.exists());
}

TEST (ZipExport, OpXyKeepsTheLoudestFirstSampleOfEachNote)
{
    TempFolder temp;
    std::vector<SampleModel> samples;
    for (const int velocity : { 40, 100, 100 })
    {
        auto s = toneSample ("Keys C3 take" + juce::String (samples.size() + 1), 1, 4000, 44100.0, 60);
        s.autosampleVelocity = velocity;
        s.exportName = "untouched";
        samples.push_back (s);
    }
    const auto kept = opXyKeptSelection (decideExportSet (samples, { 0, 1, 2 }), { 0, 1, 2 });
    EXPECT_EQ (kept, std::vector<int> ({ 1 }));

    auto settings = exportSettingsFor (exportTargetOpXy, 1);
    const auto zip = temp.file ("op.zip");
    const auto outcome = runZipExport (zip, samples, settings);
    ASSERT_TRUE (outcome.zipWritten) << outcome.status;
    EXPECT_TRUE (outcome.status.contains ("  |  OP-XY: 2 velocity layers skipped (1 per note kept)")) << outcome.status;
    EXPECT_EQ (zipEntryNames (zip).size(), 2);
}

TEST (ZipExport, TonverkPlusPoolsSamplesWithGaps)
{
    TempFolder temp;
    std::vector<SampleModel> samples { toneSample ("Vox A", 1, 1000, 48000.0, 60), toneSample ("Vox B", 1, 2000, 48000.0, 62),
                                       toneSample ("Vox C", 1, 3000, 48000.0, 64) };
    auto settings = exportSettingsFor (exportTargetTonverkPlus, 2);
    const auto zip = temp.file ("pool.zip");
    const auto outcome = runZipExport (zip, samples, settings);
    ASSERT_TRUE (outcome.zipWritten) << outcome.status;
    EXPECT_TRUE (outcome.pooled);
    EXPECT_EQ (outcome.fileCount, 3);
    EXPECT_TRUE (outcome.status.startsWith ("Export done: 1 pooled WAV + .elmulti (3 region(s), gap 4800 samples) in "))
        << outcome.status;
    const auto wav = readExportedWav (zipEntryBytes (zip, "Kit/Kit.wav"));
    EXPECT_EQ (wav.channels, 1);
    EXPECT_EQ (wav.frames, 15600);
    const auto mapping = zipEntryBytes (zip, "Kit/Kit.elmulti").toString();
    for (const char* offset : { "trim-start = 0", "trim-start = 5800", "trim-start = 12600" })
        EXPECT_TRUE (mapping.contains (offset)) << offset << "\n" << mapping;

    // Mixed rates under "Original (import file)" fail before anything is written.
    std::vector<SampleModel> mixed { toneSample ("A", 1, 1000, 44100.0, 60), toneSample ("B", 1, 1000, 48000.0, 62) };
    for (auto& s : mixed)
        s.importDirectFromLosslessUpload = true;
    settings.formatId = exportFormatOriginal;
    const auto failed = runZipExport (temp.file ("mixed.zip"), mixed, settings);
    EXPECT_FALSE (failed.zipWritten);
    EXPECT_EQ (failed.status, "Tonverk+ pool export failed: mixed sample rates or bit depths in one batch.");
    EXPECT_FALSE (temp.file ("mixed.zip").exists());
}

TEST (ZipExport, TheTonverkPlusPoolHoldsEachSampleAsItsOwnWavWouldWithSilentGaps)
{
    // The pool is written a stretch at a time: a stereo sample longer than one stretch, a mono one
    // in the stereo pool (on both sides) and a quiet one (its own level) must each hold the very
    // samples the WAV target writes for them, and the gaps nothing but zeros.
    TempFolder temp;
    std::vector<SampleModel> samples { toneSample ("Pad A", 2, 70001, 48000.0, 57), toneSample ("Pad B", 1, 3001, 48000.0, 59),
                                       toneSample ("Pad C", 2, 5000, 48000.0, 60) };
    samples[2].audio.edit().applyGain (0.01f);
    auto wavSamples = samples;
    const auto wavZip = temp.file ("wav.zip"), poolZip = temp.file ("pool.zip");
    ASSERT_TRUE (runZipExport (wavZip, wavSamples, exportSettingsFor (exportTargetWav, 2)).zipWritten);
    ASSERT_TRUE (runZipExport (poolZip, samples, exportSettingsFor (exportTargetTonverkPlus, 2)).zipWritten);

    const auto pool = zipEntryBytes (poolZip, "Kit/Kit.wav");
    const auto* p = static_cast<const uint8_t*> (pool.getData());
    ASSERT_EQ (readExportedWav (pool).channels, 2);
    int offset = 0;
    const auto names = zipEntryNames (wavZip);
    ASSERT_EQ (names.size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (names[i]);
        const auto wav = zipEntryBytes (wavZip, names[i]);
        const auto own = readExportedWav (wav);
        ASSERT_TRUE (own.valid);
        const auto* w = static_cast<const uint8_t*> (wav.getData());
        for (int f = 0; f < own.frames; ++f)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (p + 44 + ((size_t) (offset + f) * 2 + (size_t) ch) * 3,
                                        w + 44 + ((size_t) f * (size_t) own.channels + (size_t) std::min (ch, own.channels - 1)) * 3, 3),
                           0)
                    << "frame " << f << " channel " << ch;
        offset += own.frames;
        if (i < 2)
        {
            for (size_t b = 0; b < 4800 * 6; ++b)
                ASSERT_EQ (p[44 + (size_t) offset * 6 + b], 0) << "gap byte " << b;
            offset += 4800;
        }
    }
    EXPECT_EQ (readExportedWav (pool).frames, offset);
}

TEST (ZipExport, SfzTranspositionTravelsInTheMappingOtherTargetsRenderIt)
{
    for (const int target : { exportTargetSfz, exportTargetWav })
    {
        TempFolder temp;
        auto s = toneSample ("Flute C4", 2, 12000, 48000.0, 72);
        s.importSfzTransposeSemitones = 2;
        std::vector<SampleModel> samples { s };
        const auto zip = temp.file ("t.zip");
        ASSERT_TRUE (runZipExport (zip, samples, exportSettingsFor (target, 2)).zipWritten);
        const auto wav = readExportedWav (zipEntryBytes (zip, zipEntryNames (zip)[0]));
        if (target == exportTargetSfz)
        {
            EXPECT_EQ (wav.frames, 12000);
            EXPECT_TRUE (zipEntryBytes (zip, "Kit/Kit.sfz").toString().contains ("transpose=2"));
        }
        else
        {
            EXPECT_EQ (wav.frames, corvanta::roundToInt (12000 / std::pow (2.0, 2.0 / 12.0)));
        }
    }
}

TEST (ZipExport, CrossfadeIsRenderedFromEightFramesOrInHelixMode)
{
    auto render = [] (int crossfade, bool helix)
    {
        TempFolder temp;
        auto s = toneSample ("Str C3", 1, 20000, 48000.0, 60, 4000, 16000);
        s.crossfadeSamples = crossfade;
        s.helixMode = helix;
        std::vector<SampleModel> samples { s };
        auto settings = exportSettingsFor (exportTargetWav, 2);
        const auto zip = temp.file ("x.zip");
        EXPECT_TRUE (runZipExport (zip, samples, settings).zipWritten);
        return readExportedWav (zipEntryBytes (zip, zipEntryNames (zip)[0])).channel0;
    };
    const auto plain = render (0, false);
    EXPECT_EQ (render (6, false), plain);
    EXPECT_NE (render (8, false), plain);
    EXPECT_NE (render (2, true), plain);
}

TEST (ZipExport, StatusTextsOfEmptySelectionsAndMultiLayerBatches)
{
    TempFolder temp;
    std::vector<SampleModel> samples { toneSample ("Pad C3", 1, 4000, 44100.0, 60) };
    samples[0].includeInExport = false;
    const auto settings = exportSettingsFor (exportTargetSfz, 2);
    EXPECT_EQ (runZipExport (temp.file ("a.zip"), samples, settings).status,
               "Export skipped: no samples selected (toggle Export on at least one sample).");

    std::vector<SampleModel> layers { toneSample ("Piano C3 v40", 1, 4000, 44100.0, 60),
                                      toneSample ("Piano C3 v100", 1, 4000, 44100.0, 60) };
    const auto outcome = runZipExport (temp.file ("b.zip"), layers, settings);
    ASSERT_TRUE (outcome.zipWritten) << outcome.status;
    EXPECT_TRUE (outcome.status.endsWith ("  |  Export Peak disabled (multi-layer batch).")) << outcome.status;
    EXPECT_TRUE (outcome.status.startsWith ("Export done: 2 files in " + temp.file ("b.zip").getFullPathName()));
}

TEST (ZipExport, DecentSamplerPresetNamesOnlyABackgroundTheArchiveHolds)
{
    TempFolder temp;
    for (const bool withImage : { true, false })
    {
        SCOPED_TRACE (withImage ? "with image" : "without image");
        auto samples = mixedBatch();
        auto settings = exportSettingsFor (exportTargetDecentSampler, 2);
        settings.decentBackgroundImage = withImage ? juce::File (CORVANTA_SOURCE_DIR).getChildFile ("assets/logos/ds_background.png")
                                                   : temp.file ("nowhere.png");
        const auto zip = temp.file ("ds.zip");
        ASSERT_TRUE (runZipExport (zip, samples, settings).zipWritten);
        const auto preset = zipEntryBytes (zip, "Kit/Kit.dspreset").toString();
        EXPECT_EQ (preset.contains ("bgImage=\"Images/ds_background.png\""), withImage);
        EXPECT_EQ (zipEntryNames (zip).contains ("Kit/Images/ds_background.png"), withImage);
        if (withImage)
        {
            // Our own image, a PNG the preset's 812 x 375 interface fills.
            const auto png = zipEntryBytes (zip, "Kit/Images/ds_background.png");
            const auto image = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
            EXPECT_EQ (image.getWidth(), 812);
            EXPECT_EQ (image.getHeight(), 375);
        }
    }
}

//==================================================================================================
// Entry names.

TEST (ZipExportNames, SamplesThatShareANameGetOneEntryEach)
{
    // Names that differ only by words the name builder drops, a NAME that is only dots, and control
    // characters: every sample gets its own entry inside the folder, and the mapping names it.
    struct Case
    {
        const char* baseName;
        std::vector<const char*> sampleNames;
    };
    const Case cases[] = {
        { "Kit", { "Cello C3 take1", "Cello C3 take2", "Cello C3 legato", "Cello C3 pizz" } },
        { "..", { "Pad C3", "Pad D3" } },
        { "Bad\x01Name\x7f", { "Pad\x02 C3", "Pad\x1b C3" } },
    };
    for (const auto& c : cases)
        for (const int target : { exportTargetSfz, exportTargetDecentSampler, exportTargetBento, exportTargetTonverk,
                                  exportTargetExs, exportTargetWav })
        {
            SCOPED_TRACE (juce::String (c.baseName) + " target " + juce::String (target));
            TempFolder temp;
            std::vector<SampleModel> samples;
            int velocity = 30;
            for (const auto* name : c.sampleNames)
            {
                samples.push_back (toneSample (name, 1, 4000, 48000.0, 60 + (juce::String (name).contains ("D3") ? 2 : 0)));
                samples.back().autosampleVelocity = velocity;
                velocity += 20;
            }
            auto settings = exportSettingsFor (target, 2);
            settings.presetBaseName = c.baseName;
            const auto zip = temp.file ("kit.zip");
            const auto outcome = runZipExport (zip, samples, settings);
            ASSERT_TRUE (outcome.zipWritten) << outcome.status;

            const auto names = zipEntryNames (zip);
            juce::StringArray wavs, lower;
            for (const auto& n : names)
            {
                EXPECT_FALSE (n.startsWith (".") || n.startsWith ("/") || n.contains ("../") || n.contains ("/."))
                    << n;
                for (auto p = n.getCharPointer(); ! p.isEmpty(); ++p)
                    EXPECT_GE ((int) *p, 0x20) << n;
                if (n.endsWithIgnoreCase (".wav"))
                {
                    wavs.add (n);
                    lower.addIfNotAlreadyThere (n.toLowerCase());
                }
            }
            const int expected = target == exportTargetBento ? outcome.fileCount : (int) samples.size();
            EXPECT_EQ (wavs.size(), expected) << names.joinIntoString (", ");
            EXPECT_EQ (lower.size(), wavs.size()) << names.joinIntoString (", ");
            EXPECT_EQ (outcome.fileCount, wavs.size());

            // The mapping names exactly the entries written.
            for (const auto& n : names)
            {
                if (n.endsWithIgnoreCase (".wav") || n.endsWithIgnoreCase (".png") || n.endsWithIgnoreCase (".exs"))
                    continue;
                const auto text = zipEntryBytes (zip, n).toString();
                for (const auto& w : wavs)
                    EXPECT_TRUE (text.contains (w.fromLastOccurrenceOf ("/", false, false).replace ("&", "&amp;")))
                        << w << " not named in " << n;
            }
        }
}

TEST (ZipExportNames, TheNamesDependOnlyOnTheSamplesAndTheSettings)
{
    // Exporting for Bento first leaves Bento names in the samples; the SFZ export after it names
    // every take exactly as an SFZ export of the untouched samples does.
    TempFolder temp;
    std::vector<SampleModel> samples { toneSample ("Harp C3 v100 rr1", 1, 4000, 48000.0, 60),
                                       toneSample ("Harp C3 v100 rr2", 1, 4000, 48000.0, 60),
                                       toneSample ("Harp D3 v100 rr1", 1, 4000, 48000.0, 62),
                                       toneSample ("Harp D3 v100 rr2", 1, 4000, 48000.0, 62) };
    auto fresh = samples;
    ASSERT_TRUE (runZipExport (temp.file ("bento.zip"), samples, exportSettingsFor (exportTargetBento, 2)).zipWritten);
    const auto afterBento = temp.file ("after.zip");
    const auto first = temp.file ("first.zip");
    ASSERT_TRUE (runZipExport (afterBento, samples, exportSettingsFor (exportTargetSfz, 2)).zipWritten);
    ASSERT_TRUE (runZipExport (first, fresh, exportSettingsFor (exportTargetSfz, 2)).zipWritten);
    EXPECT_EQ (zipEntryNames (afterBento), zipEntryNames (first));
    EXPECT_EQ (zipEntryNames (first).size(), 5);
}

//==================================================================================================
// Failed writes.


TEST (ZipExportFailures, AFailedZipKeepsTheOldArchiveAndLeavesNoTemporaryFile)
{
    TempFolder temp;
    const auto zip = temp.file ("kit.zip");
    const juce::String old ("the previous archive");
    zip.replaceWithText (old);
    std::vector<SampleModel> samples { toneSample ("Noise", 2, 48000, 48000.0, 60) };
    // The archive is larger than the one WAV inside it: the limit lets the WAV's bytes through and
    // stops the archive after them.
    juce::Random random (7);
    juce::AudioBuffer<float> noise (2, 48000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    samples[0].audio = noise;

    auto settings = exportSettingsFor (exportTargetWav, 2);
    settings.zipCompressionLevel = 0; // the archive is then larger than the WAV inside it
    ZipExportOutcome outcome;
    {
        FileSizeLimit limit (44 + 48000 * 6 + 44 + 40);
        outcome = runZipExport (zip, samples, settings);
    }
    EXPECT_FALSE (outcome.zipWritten);
    EXPECT_TRUE (outcome.status.startsWith ("Export failed: ZIP write failed for " + zip.getFullPathName() + ": ")) << outcome.status;
    EXPECT_TRUE (outcome.status.endsWith (" (File too large).")) << outcome.status;
    EXPECT_EQ (zip.loadFileAsString(), old);
    EXPECT_EQ (folderListing (temp.folder), juce::StringArray ("kit.zip"));
}

TEST (ZipExportFailures, ADiskThatFillsMidBatchStopsTheExportAndKeepsTheOldArchive)
{
    // The first WAVs reach the archive, a later one does not: the export stops there, says why, and
    // neither the half-written archive nor anything else is left beside the old one.
    // The Tonverk+ pool is one entry written sample by sample: it fails in the middle of it.
    for (const int target : { exportTargetSfz, exportTargetTonverkPlus })
    {
        SCOPED_TRACE (target);
        TempFolder temp;
        const auto zip = temp.file ("kit.zip");
        zip.replaceWithText ("the previous archive");
        std::vector<SampleModel> samples;
        for (int n = 0; n < 12; ++n)
            samples.push_back (toneSample ("Tone " + juce::String (n), 2, 20000, 48000.0, 48 + n, 1000, 15000));
        juce::String status;
        int progressCalls = 0;
        {
            FileSizeLimit limit (5 * (20000 * 6 + 200));
            auto settings = exportSettingsFor (target, 2);
            settings.progress = [&progressCalls] (double, const juce::String&) { ++progressCalls; };
            const auto outcome = runZipExport (zip, samples, settings);
            EXPECT_FALSE (outcome.zipWritten);
            status = outcome.status;
        }
        EXPECT_TRUE (status.startsWith ("Export failed: ZIP write failed for " + zip.getFullPathName() + ": ")) << status;
        EXPECT_TRUE (status.endsWith (" (File too large).")) << status;
        EXPECT_LT (progressCalls, 12) << "the export went on after the archive failed";
        EXPECT_EQ (zip.loadFileAsString(), "the previous archive");
        EXPECT_EQ (folderListing (temp.folder), juce::StringArray ("kit.zip"));
    }
}

TEST (ZipExportFailures, ACancelledExportKeepsTheOldArchiveAndLeavesNoTemporaryFile)
{
    // The window cancels an export whose window closes: before anything is rendered, once some
    // WAVs are in the archive, or with every WAV written and only the mapping file to come.
    struct Case
    {
        const char* name;
        int target;
        std::function<bool (double done)> cancelAt; // asked at each progress step
    };
    const Case cases[] = {
        { "before the first round", exportTargetSfz, [] (double) { return true; } },
        { "after a few WAVs", exportTargetSfz, [] (double done) { return done >= 0.25; } },
        { "in the middle of the pool", exportTargetTonverkPlus, [] (double done) { return done >= 0.25; } },
        { "with every WAV written", exportTargetSfz, [] (double done) { return done >= 1.0; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto zip = temp.file ("kit.zip");
        zip.replaceWithText ("the previous archive");
        std::vector<SampleModel> samples;
        for (int n = 0; n < 12; ++n)
            samples.push_back (toneSample ("Tone " + juce::String (n), 2, 20000, 48000.0, 48 + n, 1000, 15000));
        std::atomic<bool> cancel { false };
        auto settings = exportSettingsFor (c.target, 2);
        settings.resampleWorkers = 1; // rounds of two samples: the cancel lands between rounds
        settings.cancel = &cancel;
        settings.progress = [&] (double done, const juce::String&) {
            if (c.cancelAt (done))
                cancel = true;
        };
        const auto outcome = runZipExport (zip, samples, settings);
        EXPECT_FALSE (outcome.zipWritten);
        EXPECT_EQ (outcome.status, "Export cancelled.");
        EXPECT_EQ (zip.loadFileAsString(), "the previous archive");
        EXPECT_EQ (folderListing (temp.folder), juce::StringArray ("kit.zip"));
    }
}

TEST (ZipExport, PreparingTheListGivesItTheNamesTheExportGivesIt)
{
    // The window settles the list's names before it hands a copy to the export's worker: the
    // export of the settled copy must name every entry as an export of the list itself does.
    for (const int target : { exportTargetTonverk, exportTargetSfz, exportTargetExs, exportTargetWav })
    {
        SCOPED_TRACE (target);
        TempFolder temp;
        const auto settings = exportSettingsFor (target, 2);
        auto exported = mixedBatch();
        ASSERT_TRUE (runZipExport (temp.file ("direct.zip"), exported, settings).zipWritten);
        auto prepared = mixedBatch();
        ASSERT_TRUE (prepareZipExport (prepared, settings));
        auto copy = prepared;
        ASSERT_TRUE (runZipExport (temp.file ("copy.zip"), copy, settings).zipWritten);
        EXPECT_EQ (zipEntryNames (temp.file ("copy.zip")), zipEntryNames (temp.file ("direct.zip")));
        for (size_t i = 0; i < exported.size(); ++i)
        {
            EXPECT_EQ (prepared[i].exportName, exported[i].exportName);
            EXPECT_EQ (copy[i].exportName, exported[i].exportName);
            EXPECT_EQ (prepared[i].autosampleVelocity, exported[i].autosampleVelocity);
            EXPECT_EQ (prepared[i].importRoundRobinIndex, exported[i].importRoundRobinIndex);
        }
    }
    std::vector<SampleModel> none { toneSample ("Off", 2, 8000, 44100.0, 60) };
    none[0].includeInExport = false;
    EXPECT_FALSE (prepareZipExport (none, exportSettingsFor (exportTargetSfz, 2)));
}

TEST (ZipExportFailures, TheLongestNameTheDialogOffersIsWrittenAndReadsBack)
{
    // A long NAME becomes a 255-byte file name in the save dialog; the temporary beside it must fit.
    TempFolder temp;
    const auto offered = exportZipDefaultFileName (juce::String::repeatedString ("Warm Strings ", 30));
    ASSERT_EQ (offered.getNumBytesAsUTF8(), 255u);
    const auto zip = temp.file (offered);
    auto samples = mixedBatch();
    const auto outcome = runZipExport (zip, samples, exportSettingsFor (exportTargetSfz, 2));
    ASSERT_TRUE (outcome.zipWritten) << outcome.status;
    juce::ZipFile archive (zip);
    EXPECT_GT (archive.getNumEntries(), 1);
    EXPECT_EQ (folderListing (temp.folder), juce::StringArray (offered));
}

TEST (ZipExportFailures, AFullDiskAReadOnlyFolderAndAFileSizeLimitSayWhyAndKeepTheOldArchive)
{
    for (const auto failure : everyFolderFailure)
    {
        SCOPED_TRACE (describe (failure));
        TempFolder temp;
        const auto folder = temp.file ("Exports");
        ASSERT_TRUE (folder.createDirectory());
        const auto zip = folder.getChildFile ("Kit.zip");
        const auto verdict = runWithFailingFolder (
            folder, failure, [&] { zip.replaceWithText ("the previous archive"); },
            [&]() -> std::string {
                auto samples = mixedBatch();
                auto settings = exportSettingsFor (exportTargetSfz, 2);
                // A forked child has none of the parent's helper threads: it renders on its own.
                settings.resampleWorkers = 1;
                const auto outcome = runZipExport (zip, samples, settings);
                if (outcome.zipWritten)
                    return "the failed export reported success";
                if (! outcome.status.startsWith ("Export failed: ") || ! outcome.status.contains (zip.getFullPathName())
                    || ! outcome.status.contains (systemReason (failure)))
                    return "the status does not say what and why: " + outcome.status.toStdString();
                const auto left = entriesLeftIn (folder);
                if (zip.loadFileAsString() != "the previous archive" || left != juce::StringArray ("Kit.zip"))
                    return "the old archive changed or something was left: " + left.joinIntoString (", ").toStdString();
                return {};
            },
            20000);
        if (! verdict.has_value())
            GTEST_SKIP() << "this machine cannot make a folder fail (no mount namespaces)";
        EXPECT_EQ (*verdict, "");
    }
}

TEST (ZipExportFailures, TheStatusNamesTheFileAndTheSystemsReason)
{
    // The same export into a folder that is missing, a file where the folder should be, and a
    // folder nobody may write in: each status says what failed, on which file, and why.
    TempFolder temp;
    temp.file ("blocker").replaceWithText ("a file where the folder should be");
    const auto readOnly = temp.file ("locked");
    readOnly.createDirectory();
    // A plain user cannot write where the mode forbids it; the superuser only in an immutable folder.
    const auto writable = [&readOnly]
    {
        const auto probe = readOnly.getChildFile ("probe");
        const bool made = probe.create().wasOk();
        probe.deleteFile();
        return made;
    };
    ::chmod (readOnly.getFullPathName().toRawUTF8(), 0555);
    if (writable())
        std::system (("chattr +i '" + readOnly.getFullPathName() + "' 2>/dev/null").toRawUTF8());
    const bool locked = ! writable();
    struct Row
    {
        juce::File zip;
        juce::String reason;
    };
    std::vector<Row> rows {
        { temp.file ("missing/Kit.zip"), "the folder " + temp.file ("missing").getFullPathName() + " does not exist (No such file or directory)." },
        { temp.file ("blocker/Kit.zip"), "the path " + temp.file ("blocker").getFullPathName() + " is not a folder (Not a directory)." },
    };
    if (locked)
        rows.push_back ({ readOnly.getChildFile ("Kit.zip"), "the folder " + readOnly.getFullPathName() + " is not writable (" });
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.zip.getFullPathName());
        auto samples = mixedBatch();
        const auto outcome = runZipExport (row.zip, samples, exportSettingsFor (exportTargetSfz, 2));
        EXPECT_FALSE (outcome.zipWritten);
        const auto start = "Export failed: could not write ZIP file " + row.zip.getFullPathName() + ": ";
        EXPECT_TRUE (outcome.status.startsWith (start + row.reason)) << outcome.status;
    }
    std::system (("chattr -i '" + readOnly.getFullPathName() + "' 2>/dev/null").toRawUTF8());
    ::chmod (readOnly.getFullPathName().toRawUTF8(), 0755);
    if (! locked)
        GTEST_SKIP() << "no folder could be made read-only here";
}

TEST (ZipExport, TheBytesAreTheSameOnAnyNumberOfThreadsAndWhereverTheWavsWait)
{
    // The reference export renders and converts on one thread, two samples a round; the export as
    // the window runs it renders on every core, many samples a round, each WAV waiting in another
    // worker's buffer. Every entry must be the same, byte for byte, with and without a rate change
    // and for the pool.
    std::vector<SampleModel> samples;
    for (int n = 0; n < 6; ++n)
        samples.push_back (toneSample ("Str " + juce::String (n), n % 3 == 0 ? 1 : 2, 90000 + 7919 * n, 48000.0, 48 + n,
                                       10000 + 101 * n, 70000 + 313 * n));
    for (const int target : { exportTargetWav, exportTargetExs, exportTargetTonverkPlus })
        for (const int format : { 5, 2, 8 })
        {
            if (format == 8 && target != exportTargetWav)
                continue;
            SCOPED_TRACE (juce::String (target) + " format " + juce::String (format));
            TempFolder temp;
            auto reference = exportSettingsFor (target, format);
            reference.resampleWorkers = 1;
            auto first = samples, second = samples;
            const auto one = temp.file ("one.zip"), all = temp.file ("all.zip");
            ASSERT_TRUE (runZipExport (one, first, reference).zipWritten);
            ASSERT_TRUE (runZipExport (all, second, exportSettingsFor (target, format)).zipWritten);
            const auto names = zipEntryNames (one);
            ASSERT_EQ (zipEntryNames (all), names);
            for (const auto& name : names)
                EXPECT_TRUE (zipEntryBytes (one, name) == zipEntryBytes (all, name)) << name;
            EXPECT_EQ (folderListing (temp.folder), juce::StringArray ({ "all.zip", "one.zip" })) << "nothing else left";
        }
}

TEST (ZipExport, TheTonverkPlusPoolHoldsNoMoreBytesAfterManyRoundsThanAfterOne)
{
    // Each sample's stretch of the pool goes into the archive as its round is written: the heap
    // the export holds as a round starts may grow only by the few facts the mapping keeps per
    // sample (far below a sample's audio, 72 KB packed here), however many rounds went before.
    // Counted as bytes in use (malloc's own count, free arena space left out), at every round
    // start, for audio packed as it is written (unchanged), rendered first (tail cut) and converted.
    struct Case
    {
        const char* name;
        int formatId, tailModeId;
    };
    const Case cases[] = { { "unchanged audio", 2, 2 }, { "tail cut", 2, 1 }, { "rate change", 5, 2 } };
    constexpr int notes = 48, round = 4; // two workers render two samples each per round
    constexpr size_t heldPerSample = 1024;
    std::vector<SampleModel> samples;
    for (int n = 0; n < notes; ++n)
        samples.push_back (toneSample ("Keys " + juce::String (n), 2, 12000, 48000.0, 36 + n, 2000, 9000));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        auto batch = samples;
        auto settings = exportSettingsFor (exportTargetTonverkPlus, c.formatId);
        settings.tailModeId = c.tailModeId;
        settings.resampleWorkers = 2;
        std::vector<size_t> heldAtRound; // the first report of each round comes before it renders
        settings.progress = [&heldAtRound] (double done, const juce::String&)
        {
            const auto position = (size_t) std::lround (done * notes);
            if (done < 1.0 && position % round == 0 && position / round == heldAtRound.size())
            {
                const auto info = mallinfo2();
                heldAtRound.push_back (info.uordblks + info.hblkhd);
            }
        };
        ASSERT_TRUE (runZipExport (temp.file ("pool.zip"), batch, settings).zipWritten);
        ASSERT_EQ (heldAtRound.size(), (size_t) (notes / round));
        // From the second round on: the first one allocates the buffers every round reuses.
        const auto after = [&heldAtRound] (size_t r) { return (long long) heldAtRound[r] - (long long) heldAtRound[1]; };
        juce::String series;
        for (size_t r = 1; r < heldAtRound.size(); ++r)
            series << after (r) << " ";
        EXPECT_LE (after (heldAtRound.size() - 1), (long long) (heldPerSample * (notes - round)))
            << "held bytes from round 2 on: " << series;
        std::cout << c.name << ": held bytes from round 2 on: " << series << "\n";
    }
}
