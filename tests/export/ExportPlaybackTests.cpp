// The exported instrument as a sampler plays it: sets written as recordings, loaded as the import
// loads them, exported, unpacked with Info-ZIP unzip, read by the independent reader and played
// note by note by the test's own small sampler (MappingPlayer.h). Checked on the rendered audio:
// takes alternate, layers rise with velocity and keep the source's level ratios, held loops keep
// their pitch and never dip into a faded tail.

#include "export/ExportSettings.h"
#include "export/ZipExport.h"
#include "model/ExportNames.h"
#include "ExportReadBackSupport.h"
#include "MappingPlayer.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <tuple>

using namespace corvanta::test;

namespace
{
bool playbackToolsMissing()
{
    return findTool ("unzip").isEmpty() || findTool ("python3").isEmpty();
}

/** The unpacked file of a source sample, as the mapping names it. */
juce::String exportedFileOf (const ReadBack& r, const SampleModel& sample)
{
    const auto name = "/" + sanitizeFileName (sample.exportName) + ".wav";
    for (const auto& z : r.zones)
        if (z["file"].toString().endsWith (name))
            return z["file"].toString();
    return {};
}

float peakOf (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max (peak, audio.getMagnitude (ch, 0, audio.getNumSamples()));
    return peak;
}

/** The amplitude of a sine of `omega` radians per frame at a frame, from that frame and the one
    before it (exact for a pure sine, whatever its phase). */
double sineAmplitudeAt (const juce::AudioBuffer<float>& audio, int frame, double omega)
{
    const double a = audio.getSample (0, frame), b = audio.getSample (0, frame - 1);
    return std::sqrt (std::max (0.0, a * a + b * b - 2.0 * a * b * std::cos (omega))) / std::sin (omega);
}

double decibels (double ratio)
{
    return 20.0 * std::log10 (ratio);
}

struct Exported
{
    std::vector<SampleModel> samples;
    ZipExportOutcome outcome;
    juce::File unpacked;
    ReadBack readBack;
};

/** Loads the files, exports them for the target with its settings and reads the archive back. */
template <typename Files>
Exported exportAndUnpack (const TempFolder& temp, const Files& files, ZipExportSettings settings, const juce::String& targetIdString)
{
    Exported e;
    e.samples = loadSourceFiles (temp, files);
    settings.decentBackgroundImage = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("assets/logos/ds_background.png");
    const auto zip = temp.file ("export.zip");
    e.outcome = runZipExport (zip, e.samples, settings);
    EXPECT_TRUE (e.outcome.zipWritten) << e.outcome.status;
    e.unpacked = temp.file ("unpacked");
    if (e.outcome.zipWritten && unpackArchive (zip, e.unpacked))
        e.readBack = readUnpacked (e.unpacked, targetIdString);
    EXPECT_TRUE (e.readBack.problems.isEmpty()) << e.readBack.problems.joinIntoString ("; ");
    return e;
}

// Takes named by nothing but "rr1"/"rr2"; one note at four level words whose names sort
// "full, medium, soft, strong"; one note recorded at three levels 20 and 45 dB apart under names
// that say nothing about level.
const SourceFile layeredSet[] = {
    { "takes/Pluck E2 rr1.wav", 52, 2, 48000.0, 24, 164.8137785, 0.6f, 48000, 12000, 36000 },
    { "takes/Pluck E2 rr2.wav", 52, 2, 48000.0, 24, 164.8137785, 0.3f, 48000, 12100, 36100 },
    { "words/Pad A2 full.wav", 57, 2, 48000.0, 24, 220.0, 0.9f, 48000, 12000, 36000 },
    { "words/Pad A2 medium.wav", 57, 2, 48000.0, 24, 220.0, 0.25f, 48000, 12000, 36000 },
    { "words/Pad A2 soft.wav", 57, 2, 48000.0, 24, 220.0, 0.1f, 48000, 12000, 36000 },
    { "words/Pad A2 strong.wav", 57, 2, 48000.0, 24, 220.0, 0.5f, 48000, 12000, 36000 },
    { "quiet/Drone D3 near.wav", 62, 2, 48000.0, 24, 293.6647679, 0.9f, 48000, 12000, 36000 },
    { "quiet/Drone D3 room.wav", 62, 2, 48000.0, 24, 293.6647679, 0.09f, 48000, 12000, 36000 },
    { "quiet/Drone D3 far.wav", 62, 2, 48000.0, 24, 293.6647679, 0.0050611f, 48000, 12000, 36000 },
};

struct LayeredNote
{
    int key;
    std::vector<int> softToLoud;    // positions in layeredSet, by source level
};
const LayeredNote layeredNotes[] = {
    { 57, { 4, 3, 5, 2 } },
    { 62, { 8, 7, 6 } },
};
} // namespace

TEST (ExportPlayback, TakesAlternateAndLayersRiseWithVelocityAtTheirSourceLevels)
{
    if (playbackToolsMissing())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    for (const auto& [targetId, targetIdString] : { std::pair { exportTargetSfz, "other" }, std::pair { exportTargetDecentSampler, "decent" } })
    {
        SCOPED_TRACE (targetIdString);
        TempFolder temp;
        ZipExportSettings settings;
        settings.targetId = targetId;
        settings.formatId = 2; // 48 kHz / 24 bit, the sources' own
        settings.presetBaseName = "Layers";
        const auto e = exportAndUnpack (temp, layeredSet, settings, targetIdString);
        ASSERT_EQ (e.samples.size(), std::size (layeredSet));
        MappingPlayer player (e.unpacked, e.readBack.zones);
        const int frames = 72000; // 1.5 s: the loop is held past the end of every file

        // Every velocity reaches both takes of E2, in turn.
        const std::set<juce::String> takes { exportedFileOf (e.readBack, e.samples[0]), exportedFileOf (e.readBack, e.samples[1]) };
        ASSERT_EQ (takes.size(), 2u);
        for (const int velocity : { 1, 40, 64, 100, 127 })
        {
            std::vector<juce::String> sequence;
            for (int note = 0; note < 4; ++note)
            {
                const auto played = player.noteOn (52, velocity, 4800);
                ASSERT_EQ (played.size(), 1u) << "velocity " << velocity;
                sequence.push_back (played[0].file);
            }
            EXPECT_NE (sequence[0], sequence[1]) << "velocity " << velocity;
            EXPECT_EQ (sequence[0], sequence[2]);
            EXPECT_EQ (sequence[1], sequence[3]);
            EXPECT_EQ (std::set<juce::String> (sequence.begin(), sequence.end()), takes);
        }

        for (const auto& note : layeredNotes)
        {
            SCOPED_TRACE (note.key);
            // Velocity by velocity, the layer that plays only ever gets louder, and every layer
            // plays somewhere, softest first.
            std::vector<juce::String> order;
            std::map<juce::String, float> renderedPeak;
            float previousPeak = 0.0f;
            for (int velocity = 1; velocity <= 127; ++velocity)
            {
                const auto played = player.noteOn (note.key, velocity, frames);
                ASSERT_EQ (played.size(), 1u) << "velocity " << velocity;
                const float peak = peakOf (played[0].audio);
                EXPECT_GE (peak, previousPeak * 0.999f) << "velocity " << velocity << " plays " << played[0].file;
                previousPeak = peak;
                if (order.empty() || order.back() != played[0].file)
                    order.push_back (played[0].file);
                renderedPeak[played[0].file] = peak;
            }
            std::vector<juce::String> expected;
            for (const int i : note.softToLoud)
                expected.push_back (exportedFileOf (e.readBack, e.samples[(size_t) i]));
            EXPECT_EQ (order, expected);

            // The played levels stand to each other as the recordings do.
            const auto& loudest = layeredSet[note.softToLoud.back()];
            for (size_t layer = 0; layer < note.softToLoud.size(); ++layer)
            {
                const auto& source = layeredSet[note.softToLoud[layer]];
                EXPECT_NEAR (decibels ((double) renderedPeak[expected[layer]] / renderedPeak[expected.back()]),
                             decibels ((double) source.level / loudest.level), 0.1) << source.path;
            }
        }
    }
}

TEST (ExportPlayback, SfzRoundRobinsAlternateAtEveryVelocityOnEveryTargetWithTakes)
{
    // Imported from the SFZ, exported to each target that plays round robins: every note-on of a
    // key plays one take, the two takes in turn, at every velocity; Bento, which holds no takes,
    // keeps the first of each note.
    if (playbackToolsMissing())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    const std::tuple<int, const char*, bool> targets[] = {
        { exportTargetSfz, "other", true }, { exportTargetDecentSampler, "decent", true }, { exportTargetExs, "exs", true },
        { exportTargetTonverk, "tonverk", true }, { exportTargetTonverkPlus, "tonverk_cv", true }, { exportTargetBento, "bento", false },
    };
    TempFolder temp;
    std::vector<SampleModel> imported;
    importSequencedTakes (imported, temp, "other", "Kit");
    ASSERT_EQ (imported.size(), std::size (sequencedTakes));

    // Every target's archive unpacked into a folder of its own, all of them read at once.
    const auto unpacked = temp.file ("unpacked");
    std::map<juce::String, ZipExportOutcome> outcomes;
    std::map<juce::String, std::vector<SampleModel>> exported;
    for (const auto& [targetId, targetIdString, cycles] : targets)
    {
        auto& samples = exported[targetIdString];
        samples = imported;
        ZipExportSettings settings;
        settings.targetId = targetId;
        settings.formatId = 2; // the sources' own 48 kHz / 24 bit
        settings.presetBaseName = "Kit";
        settings.decentBackgroundImage = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("assets/logos/ds_background.png");
        const auto zip = temp.file (juce::String (targetIdString) + ".zip");
        outcomes[targetIdString] = runZipExport (zip, samples, settings);
        ASSERT_TRUE (outcomes[targetIdString].zipWritten) << outcomes[targetIdString].status;
        ASSERT_TRUE (unpackArchive (zip, unpacked.getChildFile (targetIdString)));
    }
    const auto all = readUnpacked (unpacked, "all");
    EXPECT_TRUE (all.problems.isEmpty()) << all.problems.joinIntoString ("; ");

    for (const auto& [targetId, targetIdString, cycles] : targets)
    {
        SCOPED_TRACE (targetIdString);
        juce::Array<juce::var> zones;
        for (const auto& z : all.zones)
            if (z["file"].toString().startsWith (juce::String (targetIdString) + "/"))
                zones.add (z);
        ASSERT_FALSE (zones.isEmpty());
        MappingPlayer player (unpacked, zones);
        const auto& outcome = outcomes[targetIdString];

        // The takes that carried seq_position=1 begin each cycle, whatever their file names sort as.
        std::map<int, juce::String> firstTakes;
        for (const auto& s : exported[targetIdString])
            if (s.fileName == "Snare_1.wav" || s.fileName == "Guitar Open.wav")
                firstTakes[s.rootNote] = "/" + sanitizeFileName (s.exportName) + ".wav";

        for (const int key : { 50, 55 })
        {
            SCOPED_TRACE (key);
            std::set<juce::String> everyTake;
            for (const int velocity : { 1, 40, 64, 100, 127 })
            {
                std::vector<juce::String> sequence;
                for (int note = 0; note < 4; ++note)
                {
                    const auto played = player.noteOn (key, velocity, 480);
                    ASSERT_EQ (played.size(), 1u) << "velocity " << velocity;
                    if (velocity == 1 && note == 0 && targetId != exportTargetTonverkPlus)
                    {
                        EXPECT_TRUE (played[0].file.endsWith (firstTakes[key])) << played[0].file << " first";
                    }
                    sequence.push_back (played[0].region);
                    everyTake.insert (played[0].region);
                }
                if (cycles)
                {
                    EXPECT_NE (sequence[0], sequence[1]) << "velocity " << velocity;
                    EXPECT_EQ (sequence[0], sequence[2]) << "velocity " << velocity;
                    EXPECT_EQ (sequence[1], sequence[3]) << "velocity " << velocity;
                }
            }
            EXPECT_EQ (everyTake.size(), cycles ? 2u : 1u);
        }
        if (! cycles)
        {
            EXPECT_TRUE (outcome.status.contains ("Bento: 2 round robin variants skipped")) << outcome.status;
        }
    }
}

TEST (ExportPlayback, HeldLoopsKeepTheirPitchAfterARateChange)
{
    // A C2 recorded at 44.1 kHz a little sharp of its root (as real instruments are), its loop
    // eleven of its own periods long (10.82 periods of the root), exported at 48 kHz: held past the
    // end of the file, it plays at the pitch the source loop plays at.
    if (playbackToolsMissing())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    constexpr int loopLength = 3648;
    const double hz = 11.0 * 44100.0 / loopLength;
    const std::array<SourceFile, 1> c2 { SourceFile { "Cello C2.wav", 48, 2, 44100.0, 16, hz, 0.7f, 44100, 9001, 9001 + loopLength } };

    for (const auto& [targetId, targetIdString] : { std::pair { exportTargetSfz, "other" }, std::pair { exportTargetDecentSampler, "decent" } })
    {
        SCOPED_TRACE (targetIdString);
        TempFolder temp;
        ZipExportSettings settings;
        settings.targetId = targetId;
        settings.formatId = 2; // 48 kHz / 24 bit
        settings.presetBaseName = "Held";
        const auto e = exportAndUnpack (temp, c2, settings, targetIdString);
        MappingPlayer player (e.unpacked, e.readBack.zones);
        const auto played = player.noteOn (48, 100, 4 * 48000);
        ASSERT_EQ (played.size(), 1u);
        ASSERT_EQ ((int) played[0].rate, 48000);
        const double heldHz = heldFrequency (played[0].audio, played[0].fileFrames, played[0].rate);
        EXPECT_NEAR (centsBetween (heldHz, hz), 0.0, 2.0) << heldHz << " Hz";
    }
}

TEST (ExportPlayback, OpXyDefaultsNeverLoopIntoTheFadedTail)
{
    // A 1318 Hz note recorded at 48 kHz, exported with OP-XY's defaults (44.1 kHz / 16 bit, "Cut at
    // LoopEnd (+32)"), loops placed at many points (some a fraction of a period off whole periods,
    // so the best converted seam is not where scaling puts it): the held loop keeps its level to the
    // last frame of every pass and its pitch, and the file still ends 32 faded frames after the loop.
    if (playbackToolsMissing())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    const double hz = 1318.5102277;
    const double period = 48000.0 / hz;
    constexpr int variants = 24;
    TempFolder temp;
    const auto unpacked = temp.file ("unpacked");
    for (int variant = 0; variant < variants; ++variant)
    {
        SCOPED_TRACE (variant);
        const int start = 4000 + 97 * variant;
        const int length = (int) std::lround ((700 + 13 * variant + 0.2 * (variant % 5)) * period);
        const std::array<SourceFile, 1> e5 { SourceFile { "Bell E5.wav", 88, 2, 48000.0, 24, hz, 0.8f, 48000, start, start + length } };
        TempFolder sources;
        auto samples = loadSourceFiles (sources, e5);
        ZipExportSettings settings;
        settings.targetId = exportTargetOpXy;
        ASSERT_TRUE (exportTargetDefaults (exportTargetOpXy).has_value());
        settings.formatId = exportTargetDefaults (exportTargetOpXy)->formatId;
        settings.tailModeId = exportTargetDefaults (exportTargetOpXy)->tailModeId;
        settings.presetBaseName = "Bell";
        const auto zip = sources.file ("bell.zip");
        ASSERT_TRUE (runZipExport (zip, samples, settings).zipWritten);
        ASSERT_TRUE (unpackArchive (zip, unpacked.getChildFile ("v" + juce::String (variant))));
    }

    // One reading of all the unpacked exports (each in a folder of its own).
    const auto readBack = readUnpacked (unpacked, "op-xy");
    ASSERT_EQ (readBack.zones.size(), variants);
    for (const auto& zone : readBack.zones)
    {
        SCOPED_TRACE (zone["file"].toString());
        ASSERT_TRUE (zone["loop"].isArray());
        const int loopStart = (int) zone["loop"][0];
        const int loopEndInclusive = (int) zone["loop"][1];
        juce::Array<juce::var> only;
        only.add (zone);
        MappingPlayer player (unpacked, only);
        const auto played = player.noteOn ((int) zone["root"], 100, 3 * 44100);
        ASSERT_EQ (played.size(), 1u);
        const auto it = played.begin();
        ASSERT_EQ ((int) it->rate, 44100);
        EXPECT_EQ (it->fileFrames, loopEndInclusive + 1 + 32);

        // The last frames of every pass sound at the level of the middle of the loop.
        const auto& audio = it->audio;
        const int passLength = loopEndInclusive + 1 - loopStart;
        const double omega = juce::MathConstants<double>::twoPi * hz / 44100.0;
        const double loopLevel = sineAmplitudeAt (audio, loopStart + passLength / 2, omega);
        for (int passEnd = loopEndInclusive + 1; passEnd <= audio.getNumSamples(); passEnd += passLength)
            for (int frame = passEnd - 4; frame < passEnd; ++frame)
                EXPECT_GT (sineAmplitudeAt (audio, frame, omega), 0.97 * loopLevel) << "frame " << frame;

        const double heldHz = heldFrequency (audio, it->fileFrames, 44100.0);
        EXPECT_NEAR (centsBetween (heldHz, hz), 0.0, 2.0) << heldHz << " Hz";
    }
}
