/*
 * Checks how audio files become decoded buffers and sample records, using files that sox generates
 * or that are written chunk by chunk into a temporary folder. Two routes are exercised:
 * decodeAudioFile, which returns audio plus format facts, and loadAudioFileIntoSample, which also
 * fills in loop points, root note, name tokens and export name. Expected values come from soxi,
 * from the fixture's own numbers or from tables of cases, so the readers are not judged by their
 * own output alone. The later tests call the name and loop helpers directly and then cut a FLAC
 * file short to see what both routes make of it.
 */
#include "model/AudioFileLoading.h"
#include "model/AiffMarkers.h"
#include "model/NoteNames.h"

#include "AudioLoadingFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

namespace
{
// Runs sox with no input file and lets its synth effect write a 440 Hz sine at half scale. The
// checks are EXPECT, not ASSERT, because a fatal gtest assertion needs a function returning void;
// after a sox failure the caller still gets the file path and its own assertions run.
juce::File soxFile (const TempFolder& temp, const juce::String& name, int rate, int channels, int bits,
                    const juce::String& extraEncoding = {}, const juce::String& seconds = "0.5")
{
    auto f = temp.file (name);
    juce::StringArray args { "sox", "-n", "-r", juce::String (rate), "-c", juce::String (channels),
                             "-b", juce::String (bits) };
    // An empty encoding leaves the choice to sox. The option has to come before the output path,
    // since sox applies format options to the file named after them.
    if (extraEncoding.isNotEmpty())
        args.addArray (juce::StringArray { "-e", extraEncoding });
    args.addArray (juce::StringArray { f.getFullPathName(), "synth", seconds, "sine", "440", "vol", "0.5" });
    const auto r = runTool (args);
    EXPECT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (f.existsAsFile()) << "sox could not make " << name;
    return f;
}

// Compares with exact float equality, which suits a duplicated mono channel because both sides
// should be copies of the same values. A buffer with no samples counts as equal, and both indices
// must be existing channels.
bool channelsEqual (const juce::AudioBuffer<float>& b, int a, int c)
{
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (b.getSample (a, i) != b.getSample (c, i))
            return false;
    return true;
}

// Gives the largest absolute sample value across all channels.
float peak (const juce::AudioBuffer<float>& b)
{
    return b.getMagnitude (0, b.getNumSamples());
}
} // namespace

TEST (AudioLoading, FormatManagerHoldsWavAiffFlacInOrder)
{
    auto manager = createSampleFormatManager();
    // Fatal on a mismatch, so the indexed lookups below stay in range.
    ASSERT_EQ (manager->getNumKnownFormats(), 3);
    EXPECT_EQ (manager->getKnownFormat (0)->getFormatName(), "WAV file");
    EXPECT_EQ (manager->getKnownFormat (1)->getFormatName(), "AIFF file");
    EXPECT_EQ (manager->getKnownFormat (2)->getFormatName(), "FLAC file");
    // Broadcast WAV files have no format entry of their own here; the WAV format claims their
    // extension.
    EXPECT_TRUE (manager->getKnownFormat (0)->getFileExtensions().contains (".bwf"));
}

TEST (AudioLoading, DecodesToolMadeFilesWithTheFactsSoxiReports)
{
    struct Case { const char* name; int rate; int channels; int bits; const char* encoding; int expectedChannels; };
    // The last column is the channel count after decoding: mono sources come out as two channels,
    // while stereo and four-channel sources keep their count.
    const Case cases[] = {
        { "m16.wav", 44100, 1, 16, "", 2 },
        { "s24.wav", 48000, 2, 24, "", 2 },
        { "s32f.wav", 96000, 2, 32, "floating-point", 2 },
        { "m16.aiff", 22050, 1, 16, "", 2 },
        { "s24.aif", 44100, 2, 24, "", 2 },
        { "m24.flac", 44100, 1, 24, "", 2 },
        { "s16.flac", 32000, 2, 16, "", 2 },
        { "quad16.wav", 44100, 4, 16, "", 4 },
    };

    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = soxFile (temp, c.name, c.rate, c.channels, c.bits, c.encoding);
        juce::String error;
        // Passing false lets a mono source be widened to two channels; KeepMonoLeavesOneChannel
        // passes true for the opposite result.
        const auto decoded = decodeAudioFile (f, error, false);
        ASSERT_TRUE (decoded.has_value()) << error;

        EXPECT_EQ (decoded->path, f);
        // getFileExtension includes the dot, so substring (1) turns ".wav" into "wav".
        EXPECT_EQ (decoded->format, f.getFileExtension().substring (1));
        EXPECT_EQ (decoded->sampleRate, (double) soxiValue (f, "-r"));
        EXPECT_EQ (decoded->lengthInSamples, soxiValue (f, "-s"));
        EXPECT_EQ (decoded->bitsPerSample, (int) soxiValue (f, "-b"));
        // Tests the fixture rather than the decoder: it proves the file on disk really has the
        // requested channel count, so two channels from a mono case must come from decoding.
        EXPECT_EQ (soxiValue (f, "-c"), c.channels);
        EXPECT_EQ (decoded->numChannels, c.expectedChannels);
        EXPECT_EQ (decoded->audio.getNumChannels(), c.expectedChannels);
        EXPECT_EQ (decoded->audio.getNumSamples(), decoded->lengthInSamples);
        // The sine was made at volume 0.5, so a peak near 0.5 shows that every bit depth and the
        // float encoding are scaled to the same range. The tolerance leaves room for samples that
        // miss the exact crest and for rounding.
        EXPECT_NEAR (peak (decoded->audio), 0.5f, 0.01f);
        if (c.channels == 1)
        {
            EXPECT_TRUE (channelsEqual (decoded->audio, 0, 1));
        }
    }
}

TEST (AudioLoading, KeepMonoLeavesOneChannel)
{
    TempFolder temp;
    const auto f = soxFile (temp, "mono.wav", 44100, 1, 16);
    juce::String error;
    const auto decoded = decodeAudioFile (f, error, true);
    ASSERT_TRUE (decoded.has_value()) << error;
    EXPECT_EQ (decoded->numChannels, 1);
    EXPECT_EQ (decoded->audio.getNumChannels(), 1);
}

// An unrecognised file and a missing one share one message, while a valid WAV with zero frames
// gets another. The same error string is reused, so each failing call must replace the earlier
// text.
TEST (AudioLoading, DecodeErrorsNameTheFullPath)
{
    TempFolder temp;
    juce::String error;

    const auto text = temp.file ("notes.txt");
    text.replaceWithText ("hello");
    EXPECT_FALSE (decodeAudioFile (text, error, false).has_value());
    EXPECT_EQ (error, "Unsupported or unreadable source file: " + text.getFullPathName());

    const auto missing = temp.file ("missing.wav");
    EXPECT_FALSE (decodeAudioFile (missing, error, false).has_value());
    EXPECT_EQ (error, "Unsupported or unreadable source file: " + missing.getFullPathName());

    WavSpec spec;
    spec.frames = 0;
    // The decoder rejects this zero-frame file, whereas loadAudioFileIntoSample accepts one, as
    // LoaderAcceptsZeroFramesAndReportsErrorsOnlyWhenAsked shows.
    const auto empty = writeBytes (temp.file ("empty.wav"), wavBytes (spec));
    EXPECT_FALSE (decodeAudioFile (empty, error, false).has_value());
    EXPECT_EQ (error, "Source file contains no readable audio: " + empty.getFullPathName());
}

TEST (AudioLoading, LoaderDuplicatesMonoAndRecordsFormatFacts)
{
    TempFolder temp;
    auto manager = createSampleFormatManager();
    juce::String error;

    const auto mono = soxFile (temp, "Mono Pad.wav", 44100, 1, 16);
    const auto sample = loadAudioFileIntoSample (*manager, mono, &error);
    ASSERT_TRUE (sample.has_value()) << error;
    EXPECT_EQ (sample->sourceFile, mono);
    EXPECT_EQ (sample->fileName, "Mono Pad.wav");
    EXPECT_EQ (sample->format, "wav");
    EXPECT_EQ (sample->numberOfChannels, 2);
    EXPECT_EQ (sample->audio.getNumChannels(), 2);
    EXPECT_TRUE (channelsEqual (sample->audio, 0, 1));
    EXPECT_EQ (sample->length, soxiValue (mono, "-s"));
    EXPECT_EQ (sample->audio.getNumSamples(), sample->length);
    EXPECT_EQ (sample->sampleRate, 44100.0);
    EXPECT_TRUE (sample->importDirectFromLosslessUpload);
    EXPECT_EQ (sample->importSourceFileBitsPerSample, 16);
    EXPECT_FALSE (sample->hasExistingLoop);
    // -1 means that no root note was found, neither in the file nor in its name. With no note to
    // add, the export name is simply the file name without its extension.
    EXPECT_EQ (sample->rootNote, -1);
    EXPECT_EQ (sample->exportName, "Mono Pad");

    const auto flac = soxFile (temp, "Deep.flac", 48000, 2, 24);
    const auto flacSample = loadAudioFileIntoSample (*manager, flac, &error);
    ASSERT_TRUE (flacSample.has_value()) << error;
    EXPECT_EQ (flacSample->format, "flac");
    EXPECT_TRUE (flacSample->importDirectFromLosslessUpload);
    EXPECT_EQ (flacSample->importSourceFileBitsPerSample, 24);

    // A BWF is read like a WAV but does not count as a direct lossless upload.
    const auto bwf = temp.file ("Broadcast.bwf");
    // The bytes are the same as in the mono WAV, so the differences below follow from the
    // extension alone: the lossless flag is off and the bit depth is recorded as 0 although the
    // data is 16-bit.
    ASSERT_TRUE (mono.copyFileTo (bwf));
    const auto bwfSample = loadAudioFileIntoSample (*manager, bwf, &error);
    ASSERT_TRUE (bwfSample.has_value()) << error;
    EXPECT_EQ (bwfSample->format, "bwf");
    EXPECT_FALSE (bwfSample->importDirectFromLosslessUpload);
    EXPECT_EQ (bwfSample->importSourceFileBitsPerSample, 0);
}

TEST (AudioLoading, LoaderAcceptsZeroFramesAndReportsErrorsOnlyWhenAsked)
{
    TempFolder temp;
    auto manager = createSampleFormatManager();

    WavSpec spec;
    spec.frames = 0;
    const auto empty = writeBytes (temp.file ("empty.wav"), wavBytes (spec));
    juce::String error;
    const auto sample = loadAudioFileIntoSample (*manager, empty, &error);
    ASSERT_TRUE (sample.has_value()) << error;
    EXPECT_EQ (sample->length, 0);
    EXPECT_FALSE (sample->hasExistingLoop);

    const auto text = temp.file ("a.txt");
    text.replaceWithText ("x");
    // The error pointer is optional: with nullptr a failed load still returns an empty result.
    EXPECT_FALSE (loadAudioFileIntoSample (*manager, text, nullptr).has_value());
    EXPECT_FALSE (loadAudioFileIntoSample (*manager, text, &error).has_value());
    EXPECT_EQ (error, "Unsupported or unreadable file: " + text.getFullPathName());
}

// The smpl chunk stores the last frame played, while the sample keeps an end one past it, so
// 1000..1999 becomes 1000 to 2000. The end is then limited to the 10000 frames present, and a loop
// needs at least three frames: 9997 to 10000 stays, 9998 to 10000 is dropped and both points
// become 0.
TEST (AudioLoading, SmplLoopEndIsInclusiveOnDiskAndClampedLoopKeepsThreeFrames)
{
    struct Case { uint32_t start; uint32_t lastFrame; bool hasLoop; int64_t loopStart; int64_t loopEnd; };
    const Case cases[] = {
        { 1000, 1999, true, 1000, 2000 },
        { 1000, 799, false, 0, 0 },     // start after end: no loop, both points 0
        { 2000, 19999, true, 2000, 10000 }, // end beyond the audio is clamped to the length
        { 9997, 19999, true, 9997, 10000 }, // clamped to three frames: still a loop
        { 9998, 19999, false, 0, 0 },       // clamped to two frames: too short to keep
        { 20000, 30000, false, 0, 0 },      // both clamped to the last frame: too short to keep
    };
    TempFolder temp;
    auto manager = createSampleFormatManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + ".." + juce::String (c.lastFrame));
        WavSpec spec;
        spec.frames = 10000;
        spec.extraChunks.push_back ({ "smpl", smplChunkBody (0, std::make_pair (c.start, c.lastFrame)) });
        const auto f = writeBytes (temp.file ("Loop.wav"), wavBytes (spec));
        juce::String error;
        const auto sample = loadAudioFileIntoSample (*manager, f, &error);
        ASSERT_TRUE (sample.has_value()) << error;
        EXPECT_EQ (sample->hasExistingLoop, c.hasLoop);
        EXPECT_EQ (sample->loopStart, c.loopStart);
        EXPECT_EQ (sample->loopEnd, c.loopEnd);
    }
}

// The chunk's note 60 wins over the file name in every case, and it is written as c3. "Cello_C3"
// already says so and stays as it is; "Cello_D3" names 62, so " c3" is added behind it. The
// "_consolidated" suffix is dropped before the note is added.
TEST (AudioLoading, ExportNameGainsTheFileRootOnlyWhenTheNameDiffers)
{
    struct Case { const char* file; const char* exportName; };
    const Case cases[] = {
        { "Cello_C3.wav", "Cello_C3" },
        { "Cello.wav", "Cello c3" },
        { "Cello_D3.wav", "Cello_D3 c3" },
        { "Cello_consolidated.wav", "Cello c3" },
    };
    TempFolder temp;
    auto manager = createSampleFormatManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        WavSpec spec;
        // Gives a root note without a loop.
        spec.extraChunks.push_back ({ "smpl", smplChunkBody (60, std::nullopt) });
        const auto f = writeBytes (temp.file (c.file), wavBytes (spec));
        juce::String error;
        const auto sample = loadAudioFileIntoSample (*manager, f, &error);
        ASSERT_TRUE (sample.has_value()) << error;
        EXPECT_EQ (sample->rootNote, 60);
        EXPECT_EQ (sample->exportName, c.exportName);
    }
}

// No smpl chunk is added, so the values come from the file name: C3 is 60 and A2 is 57. A token
// such as v100 gives the velocity, mf gives 82, and v2 before rr1 is treated as a layer, leaving
// velocity at -1. Absent numbers are -1. Names with a round robin token are exported in lower
// case; the others keep their case.
TEST (AudioLoading, NameTokensGiveRootRoundRobinVelocityAndDynamics)
{
    struct Case { const char* file; int root; int rr; int velocity; const char* dynamics; const char* exportName; };
    const Case cases[] = {
        { "Piano_C3_v100_rr2.wav", 60, 2, 100, "", "piano_c3_v100_rr2" },
        { "Pad v2 rr1.wav", -1, 1, -1, "", "pad rr1" },
        { "mf_Pad_A2.wav", 57, -1, 82, "mf", "mf_Pad_A2" },
        { "Pad_A2_mf_rr1.wav", 57, 1, 82, "mf", "pad_a2_mf_rr1" },
        { "Flute.wav", -1, -1, -1, "", "Flute" },
    };
    TempFolder temp;
    auto manager = createSampleFormatManager();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto f = writeBytes (temp.file (c.file), wavBytes (WavSpec {}));
        juce::String error;
        const auto sample = loadAudioFileIntoSample (*manager, f, &error);
        ASSERT_TRUE (sample.has_value()) << error;
        EXPECT_EQ (sample->rootNote, c.root);
        EXPECT_EQ (sample->importRoundRobinIndex, c.rr);
        EXPECT_EQ (sample->autosampleVelocity, c.velocity);
        EXPECT_EQ (sample->importDynamicsLayer, c.dynamics);
        EXPECT_EQ (sample->exportName, c.exportName);
    }
}

TEST (AudioLoading, AiffMarkersGiveLoopAndBaseNote)
{
    TempFolder temp;
    const auto f = soxFile (temp, "Organ.aiff", 44100, 1, 16, {}, "0.5");
    // Places markers 1 and 2 at frames 4410 and 8820, and an instrument chunk with base note 62
    // whose sustain loop refers to those markers by id.
    ASSERT_TRUE (appendAiffChunks (f, { { "MARK", aiffMarkChunk ({ { 1, 4410 }, { 2, 8820 } }) },
                                        { "INST", aiffInstChunk (62, 1, 1, 2) } }));
    auto manager = createSampleFormatManager();
    juce::String error;
    const auto sample = loadAudioFileIntoSample (*manager, f, &error);
    ASSERT_TRUE (sample.has_value()) << error;
    // The loader takes the loop the marker reader resolves from the sustain loop.
    const auto markers = readAiffLoopMarkers (f);
    // Must pass before the optionals are dereferenced below.
    ASSERT_TRUE (markers.loopStart.has_value() && markers.loopEnd.has_value());
    EXPECT_TRUE (sample->hasExistingLoop);
    EXPECT_EQ (sample->loopStart, *markers.loopStart);
    EXPECT_EQ (sample->loopEnd, *markers.loopEnd);
    // The end marker's position is used unchanged, unlike the smpl end, which gains one frame.
    EXPECT_EQ (sample->loopEnd, 8820);
    EXPECT_EQ (sample->rootNote, 62);
    EXPECT_EQ (sample->exportName, "Organ d3");
}

// A layer token is removed only when a round robin token follows, so "Pad v2" is unchanged. With a
// round robin the whole name is lowered in case even if nothing is removed, as with v5. Runs of
// spaces collapse, but underscores on both sides of a removed token remain, giving "pad__rr2".
// Outer spaces are trimmed in either case.
TEST (AudioLoading, LayerTokenBeforeRoundRobinIsRemovedForExportNames)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        { "Pad v2 rr1", "pad rr1" },
        { "Pad v2", "Pad v2" },
        { "Pad v5 rr1", "pad v5 rr1" },
        { "  Pad_V3_RR2  ", "pad__rr2" },
        { "v1 rr1", "rr1" },
        { "Pad   v2  rr1", "pad rr1" },
        { "", "" },
        { "  Strings  ", "Strings" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (removeLayerBeforeRoundRobin (c.in), juce::String (c.out)) << c.in;
}

TEST (AudioLoading, FileLoopPointsIntoTheLoadedSampleTable)
{
    // The loader's own examples: a file's metadata may give a start, an end, both or neither.
    using P = std::optional<int64_t>;
    struct Case
    {
        const char* what;
        P start, end;
        bool loop;
        int64_t loopStart, loopEnd;
    };
    // Ends are already exclusive here, so 10 to 13 is three frames and is kept. An end alone
    // starts the loop at 0, a start alone makes no loop, and a negative start is raised to 0.
    const Case cases[] = {
        { "start 1000 and end 800", 1000, 800, false, 0, 0 },
        { "end 5000 alone", std::nullopt, 5000, true, 0, 5000 },
        { "end 20000 past the audio", 1000, 20000, true, 1000, 10000 },
        { "end 20000 alone", std::nullopt, 20000, true, 0, 10000 },
        { "start alone", 5000, std::nullopt, false, 0, 0 },
        { "neither", std::nullopt, std::nullopt, false, 0, 0 },
        { "negative start", -50, 400, true, 0, 400 },
        { "start past the audio", 12000, 15000, false, 0, 0 },
        { "three frames", 10, 13, true, 10, 13 },
        { "two frames", 10, 12, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SampleModel sample;
        // Clamping works against this field, so it must be set before the call; no audio is placed
        // in the sample.
        sample.length = 10000;
        sample.loopStart = 77; // whatever a sample held before is replaced
        sample.loopEnd = 99;
        placeLoadedFileLoop (sample, c.start, c.end);
        EXPECT_EQ (sample.hasExistingLoop, c.loop) << c.what;
        EXPECT_EQ (sample.loopStart, c.loopStart) << c.what;
        EXPECT_EQ (sample.loopEnd, c.loopEnd) << c.what;
    }
}

TEST (AudioLoading, AFlacFileCutShortReadsAsTheFramesItHolds)
{
    // An interrupted copy of a FLAC file: its header still promises every frame. The readers used
    // to hand back the promised length, the missing part as silence (or a file of silence when not
    // even the first frame was whole).
    TempFolder temp;
    const auto whole = soxFile (temp, "Whole.flac", 44100, 1, 16, {}, "1");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const auto formats = createSampleFormatManager();
    juce::String error;
    const auto full = loadAudioFileIntoSample (*formats, whole, &error);
    ASSERT_TRUE (full.has_value()) << error;
    // One second at 44100 Hz; this full length is the upper bound for the shortened copies.
    ASSERT_EQ (full->length, 44100);

    for (const double kept : { 0.6, 0.2 })
    {
        const auto cut = temp.file ("Cut.flac");
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), (size_t) ((double) bytes.getSize() * kept)));
        const auto sample = loadAudioFileIntoSample (*formats, cut, &error);
        ASSERT_TRUE (sample.has_value()) << error;
        EXPECT_GT (sample->length, 0) << kept;
        EXPECT_LT (sample->length, full->length) << kept;
        // What is read is the file's own sound to its last frame, with no silence after it.
        const auto& audio = static_cast<const juce::AudioBuffer<float>&> (sample->audio);
        // A 440 Hz sine has a crest or trough about every 50 frames at this rate, so any 64-frame
        // window of real sound reaches close to 0.5. A silent tail would fall below 0.1.
        EXPECT_GT (audio.getMagnitude (0, (int) sample->length - 64, 64), 0.1f) << kept;
        // Exact equality is expected because FLAC is lossless and the frames that survive are the
        // same in both files. Every 97th frame is compared, and the first mismatch ends the test.
        for (int i = 0; i < (int) sample->length; i += 97)
            ASSERT_EQ (audio.getSample (0, i), full->audio.getSample (0, i)) << kept << " frame " << i;

        // Decodes the same shortened bytes from memory, with the size computed as for the file, so
        // both routes must agree on how many frames survive.
        const auto decoded = decodeAudioData (bytes.getData(), (size_t) ((double) bytes.getSize() * kept), "Cut.flac", error, true);
        ASSERT_TRUE (decoded.has_value()) << error;
        EXPECT_EQ (decoded->lengthInSamples, sample->length) << kept;
    }
}
