/*
 * Imports small mappings and checks which frames, notes, velocities, loops and names the resulting
 * samples carry. The helpers write generated WAVs and mapping text into a temporary folder,
 * importElmultiFile turns them into samples or an error text, and the tests compare both with
 * values worked out by hand or by a plain search. The audio has to be on disk before the import
 * runs, because slots are resolved to real files. The slice-end rule is tested twice: directly
 * through refineSliceEnd and windowRms on buffers in memory, and through whole imports that must
 * give the same ends.
 */
#include "model/AudioFileLoading.h"
#include "model/ElmultiImport.h"
#include "model/SampleGrouping.h"

#include "AudioLoadingFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

namespace
{
// Builds one slot table together with its header, so calls can be chained with + to list slots in
// order. A trim key is left out when its argument is empty, which is not the same as passing 0:
// slot (name, 0) does write "trim-start = 0".
juce::String slot (const juce::String& sample, std::optional<int64_t> trimStart = {}, std::optional<int64_t> trimEnd = {})
{
    // The name goes between single quotes unescaped, so a Windows path keeps its backslashes; a
    // name holding a single quote would end the string early.
    juce::String s = "[[key-zones.velocity-layers.sample-slots]]\nsample = '" + sample + "'\n";
    if (trimStart)
        s << "trim-start = " << (juce::int64) *trimStart << "\n";
    if (trimEnd)
        s << "trim-end = " << (juce::int64) *trimEnd << "\n";
    return s;
}

// Returns the file it was given so that the call can stand directly as the import's argument.
// Existing content is replaced, which lets a loop reuse one mapping name.
juce::File writeMappingTo (const juce::File& file, const juce::String& text)
{
    // JUCE writes CRLF line ends here by default, so the mappings in these tests reach the parser
    // with those rather than the "\n" in the text.
    file.replaceWithText (text);
    return file;
}

/** A mono 16-bit WAV at 48 kHz whose sample values come from the given function. */
juce::File makeWav (const juce::File& file, int frames, std::function<float (int)> value, int channels = 1)
{
    WavSpec spec;
    spec.channels = channels;
    spec.sampleRate = 48000;
    spec.frames = frames;
    // The channel index is ignored: with more than one channel, all of them carry the same signal.
    spec.sample = [value] (int, int f) { return value (f); };
    return writeBytes (file, wavBytes (spec));
}

// A sine of amplitude 0.5 with a period of about 90 frames (2 pi / 0.07). A 256-frame window spans
// nearly three periods, so it measures as loud wherever it lies.
float loud (int f) { return 0.5f * std::sin ((float) f * 0.07f); }
} // namespace

// Slots without a trim-end run up to the next slot's start, and the last one to the end of the
// file: 120000 - 96000 = 24000 frames.
TEST (ElmultiImport, PooledSlotsEndWhereTheNextSlotStarts)
{
    TempFolder temp;
    makeWav (temp.file ("pool.wav"), 120000, loud);
    const auto mapping = writeMappingTo (temp.file ("Kit.elmulti"), "name = 'Kit'\n[[key-zones]]\npitch = 48\n"
                                                                  + slot ("pool.wav", 0) + slot ("pool.wav", 48000)
                                                                  + slot ("pool.wav", 96000));
    juce::String error;
    const auto result = importElmultiFile (mapping, {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    EXPECT_TRUE (result->sliceImport);
    EXPECT_EQ (result->presetName, "Kit");
    ASSERT_EQ (result->samples.size(), 3u);
    EXPECT_EQ (result->samples[0].length, 48000);
    EXPECT_EQ (result->samples[1].length, 48000);
    EXPECT_EQ (result->samples[2].length, 24000);

    // The cut keeps the pooled file's frames: the second slice starts at frame 48000.
    const auto& second = result->samples[1];
    // Frame 100 of the slice is frame 48100 of the pool. The expected value goes through the same
    // 16-bit rounding as the file, scaled by 32767 on writing and by 1/32768 on reading, since the
    // plain sine value would not match exactly.
    EXPECT_FLOAT_EQ (second.audio.getSample (0, 100), (float) std::lround (loud (48100) * 32767.0f) / 32768.0f);
}

TEST (ElmultiImport, SampleFieldsComeFromTheSlot)
{
    TempFolder temp;
    makeWav (temp.file ("pads.wav"), 1000, loud);
    const auto mapping = writeMappingTo (temp.file ("Pads.elmulti"),
                                       "[[key-zones]]\npitch = 60\n[[key-zones.velocity-layers]]\nvelocity = 0.5\n"
                                       "strategy = 'RandomNoRepeat'\n" + slot ("pads.wav"));
    // Filled beforehand to show that a successful import leaves the caller's error text alone.
    juce::String error = "untouched";
    const auto result = importElmultiFile (mapping, {}, error);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (error, "untouched");
    EXPECT_FALSE (result->sliceImport);
    EXPECT_EQ (result->presetName, "Pads"); // no name in the mapping: the mapping file's name
    ASSERT_EQ (result->samples.size(), 1u);
    const auto& s = result->samples[0];
    EXPECT_EQ (s.sourceFile, temp.file ("pads.wav"));
    // The file name does not say its note, so the note is added before the extension; pitch 60 is
    // written as c3.
    EXPECT_EQ (s.fileName, "pads c3.wav");
    EXPECT_EQ (s.format, "wav");
    EXPECT_EQ (s.sampleRate, 48000.0);
    EXPECT_EQ (s.numberOfChannels, 2); // mono files are held as two channels
    EXPECT_EQ (s.audio.getNumChannels(), 2);
    EXPECT_EQ (s.length, 1000);
    EXPECT_EQ (s.rootNote, 60);
    // 0.5 * 127 = 63.5, which is held as 64.
    EXPECT_EQ (s.autosampleVelocity, 64);
    EXPECT_EQ (s.autosampleRoundRobinIndex, 1);
    // The last frame's index, one less than the length of 1000.
    EXPECT_EQ (s.autosampleSustainSamples, 999);
    EXPECT_FALSE (s.hasExistingLoop);
    EXPECT_TRUE (s.includeInExport);
}

// Guards against file names overriding the mapping: layer numbers in the names must stay layer
// numbers after grouping, while velocities come from the mapping.
TEST (ElmultiImport, FilesNamedForTheirLayerAndTakeKeepTheMappingsVelocities)
{
    // Two layers of two takes whose files number the layer before the round robin: the names stay
    // as they are, so no "v1" reads as velocity 1, and each take keeps its layer's velocity.
    TempFolder temp;
    juce::String text = "name = 'Pad'\n[[key-zones]]\npitch = 60\n";
    // The loud layer is listed first but numbered v2, so neither the order in the mapping nor the
    // number in the name can pass for the velocity by chance.
    for (const auto& [velocity, layer] : { std::pair { "1.0", "v2" }, std::pair { "0.5", "v1" } })
    {
        text << "[[key-zones.velocity-layers]]\nvelocity = " << velocity << "\nstrategy = 'RandomNoRepeat'\n";
        for (const char* take : { "rr1", "rr2" })
        {
            const auto name = juce::String ("Pad_C3_") + layer + "_" + take + ".wav";
            makeWav (temp.file (name), 1000, loud);
            text << slot (name);
        }
    }
    juce::String error;
    auto result = importElmultiFile (writeMappingTo (temp.file ("Pad.elmulti"), text), {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    auto& samples = result->samples;
    // Grouping works on the imported samples in place and may rename them, so the names are
    // compared with the source files after this step.
    normalizeSampleGrouping (samples);
    ASSERT_EQ (samples.size(), 4u);
    for (const auto& s : samples)
    {
        SCOPED_TRACE (s.fileName);
        EXPECT_EQ (s.fileName, s.sourceFile.getFileName());
        const auto place = samplePlaceInSet (s);
        const bool soft = s.fileName.contains ("_v1_");
        // Velocity and layer number are checked apart: a "v1" taken for a velocity would give 1
        // here instead of 64.
        EXPECT_EQ (place.velocity, std::optional<int> (soft ? 64 : 127));
        EXPECT_EQ (place.layerNumber, std::optional<int> (soft ? 1 : 2));
        EXPECT_EQ (place.take, std::optional<int> (s.fileName.contains ("rr1") ? 1 : 2));
    }
    // A file that does not name its note gets the note after its name.
    makeWav (temp.file ("Pad_C3_v1_rr1.wav"), 1000, loud);
    // The name says C3 (pitch 60) but the mapping says 62, so the mapping wins and d3 is added
    // after the name, which stays whole.
    result = importElmultiFile (writeMappingTo (temp.file ("Moved.elmulti"), "[[key-zones]]\npitch = 62\n" + slot ("Pad_C3_v1_rr1.wav")), {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    EXPECT_EQ (result->samples[0].fileName, "Pad_C3_v1_rr1 d3.wav");
}

TEST (ElmultiImport, EachLayerPlaysFromAboveTheLayerBelowUpToItsVelocity)
{
    // A layer's velocity is the loudest note-on it takes: C3 split at 40, D3 at 20 and 90 (listed
    // loud first), E3 of one layer, and F3 whose layer names no velocity.
    TempFolder temp;
    makeWav (temp.file ("x.wav"), 1000, loud);
    // The velocity is passed as text, so the mapping holds the exact digits. Times 127 and
    // rounded, 0.31372550 gives 40, 0.99607843 gives 127, 0.70588237 gives 90 and 0.15686275 gives
    // 20.
    const auto layer = [] (const char* velocity) { return juce::String ("[[key-zones.velocity-layers]]\nvelocity = ") + velocity + "\n"; };
    const auto mapping = writeMappingTo (
        temp.file ("Keys.elmulti"),
        "[[key-zones]]\npitch = 60\n" + layer ("0.31372550") + slot ("x.wav") + layer ("0.99607843") + slot ("x.wav")
            + "[[key-zones]]\npitch = 62\n" + layer ("0.99607843") + slot ("x.wav") + layer ("0.70588237") + slot ("x.wav")
            + layer ("0.15686275") + slot ("x.wav") + "[[key-zones]]\npitch = 64\n" + layer ("0.5") + slot ("x.wav")
            + "[[key-zones]]\npitch = 65\n[[key-zones.velocity-layers]]\n" + slot ("x.wav"));
    juce::String error;
    const auto result = importElmultiFile (mapping, {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    // The rows follow the mapping's order, not the order of velocity. For pitch 62 the layers 20,
    // 90 and 127 meet without gaps: 1 to 20, 21 to 90, 91 to 127. The top layer of a key reaches
    // 127 whatever its own velocity, so the lone layer at 64 covers 1 to 127. A layer without a
    // velocity has -1 in all three fields.
    const std::vector<std::tuple<int, int, int, int>> expected { // note, velocity, range
        { 60, 40, 1, 40 }, { 60, 127, 41, 127 }, { 62, 127, 91, 127 }, { 62, 90, 21, 90 }, { 62, 20, 1, 20 }, { 64, 64, 1, 127 }, { 65, -1, -1, -1 },
    };
    ASSERT_EQ (result->samples.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& s = result->samples[i];
        const auto [note, velocity, low, high] = expected[i];
        SCOPED_TRACE (juce::String (note) + " at " + juce::String (velocity));
        EXPECT_EQ (s.rootNote, note);
        EXPECT_EQ (s.autosampleVelocity, velocity);
        EXPECT_EQ (s.importVelocityLow, low);
        EXPECT_EQ (s.importVelocityHigh, high);
    }
}

// A trim-end that cuts through sound is moved later until the sound has died away, but not past
// the start of the next slot.
TEST (ElmultiImport, LoudSliceEndGrowsUpToTheNextSliceButNeverBeyond)
{
    TempFolder temp;
    makeWav (temp.file ("loud.wav"), 96000, loud);
    makeWav (temp.file ("fading.wav"), 96000, [] (int f) { return f < 40500 ? loud (f) : 0.0f; });

    for (const auto* name : { "loud.wav", "fading.wav" })
    {
        SCOPED_TRACE (name);
        // The first slot ends at 40000 and may grow to 48000. The second has no trim-end and
        // reaches the file's end in both files, silent or not.
        const auto mapping = writeMappingTo (temp.file ("m.elmulti"), slot (name, 0, 40000) + slot (name, 48000));
        juce::String error;
        const auto result = importElmultiFile (mapping, {}, error);
        ASSERT_TRUE (result.has_value()) << error;
        const auto first = result->samples[0].length;
        if (juce::String (name) == "loud.wav")
        {
            // Windows of 256 frames advance by 64 from 40000. The 122nd starts at 40000 + 121 * 64
            // = 47744 and ends exactly at 48000, so sound that never fades fills the whole gap.
            EXPECT_EQ (first, 48000);
        }
        else
        {
            // The first window wholly past frame 40500 starts at 40512, and the fourth quiet one
            // from there ends at 40512 + 3 * 64 + 256 = 40960. The bounds leave room around that
            // value.
            EXPECT_GT (first, 40500);
            EXPECT_LT (first, 42000);
        }
        EXPECT_EQ (result->samples[1].length, 48000);
    }
}

// The end of a slot comes from the first later slot in the list that starts after it, not from the
// nearest start in the file. The slot at 500 therefore runs to 3000 although another begins at
// 1000, because that one is listed earlier.
TEST (ElmultiImport, SlotOrderNotPositionDecidesTheNextStart)
{
    TempFolder temp;
    makeWav (temp.file ("pool.wav"), 10000, [] (int) { return 0.0f; });
    const auto mapping = writeMappingTo (temp.file ("m.elmulti"), slot ("pool.wav", 1000) + slot ("pool.wav", 500)
                                                                + slot ("pool.wav", 3000) + slot ("pool.wav", 20000));
    juce::String error;
    const auto result = importElmultiFile (mapping, {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    ASSERT_EQ (result->samples.size(), 4u);
    EXPECT_EQ (result->samples[0].length, 2000); // 1000 .. 3000
    EXPECT_EQ (result->samples[1].length, 2500); // 500 .. 3000
    EXPECT_EQ (result->samples[2].length, 7000); // 3000 .. end
    // The start of 20000 is pulled back to 9999, so a slot past the end still yields a sample of
    // one frame rather than an empty one.
    EXPECT_EQ (result->samples[3].length, 1);    // beyond the end: the last frame alone
}

// The three files differ in length (500, 600 and 700 frames), so the lengths tell which file a
// slot was matched to.
TEST (ElmultiImport, SlotFilesAreFoundBesideTheMappingOrAmongDroppedFiles)
{
    TempFolder temp;
    temp.file ("sub").createDirectory();
    makeWav (temp.file ("sub/inner.wav"), 500, loud);
    const auto elsewhere = temp.file ("elsewhere");
    elsewhere.createDirectory();
    makeWav (elsewhere.getChildFile ("KIT.WAV"), 600, loud);
    makeWav (elsewhere.getChildFile ("abs.wav"), 700, loud);

    // Covers a path relative to the mapping, a Windows path that has to be matched by its last
    // part ignoring case, and an absolute path used as it stands.
    const auto mapping = writeMappingTo (temp.file ("m.elmulti"), slot ("sub/inner.wav") + slot ("C:\\Samples\\kit.wav")
                                                                + slot (elsewhere.getChildFile ("abs.wav").getFullPathName()));
    // "notes.txt" is never created; an unrelated entry among the dropped files must not disturb
    // the match.
    juce::Array<juce::File> dropped { elsewhere.getChildFile ("KIT.WAV"), elsewhere.getChildFile ("notes.txt") };
    juce::String error;
    const auto result = importElmultiFile (mapping, dropped, error);
    ASSERT_TRUE (result.has_value()) << error;
    ASSERT_EQ (result->samples.size(), 3u);
    EXPECT_EQ (result->samples[0].length, 500);
    EXPECT_EQ (result->samples[1].length, 600);
    EXPECT_EQ (result->samples[1].sourceFile, elsewhere.getChildFile ("KIT.WAV"));
    EXPECT_EQ (result->samples[2].length, 700);

    // Without the dropped file the slot cannot be found.
    EXPECT_FALSE (importElmultiFile (mapping, {}, error).has_value());
    // One slot that cannot be found fails the whole import, even though the other two would
    // resolve. The message quotes the path as the mapping wrote it.
    EXPECT_EQ (error, "Sample from .elmulti not found: C:\\Samples\\kit.wav");
}

// Checks the exact texts, since they are what the caller has to tell the user why nothing was
// imported.
TEST (ElmultiImport, FailuresCarryTheirReason)
{
    TempFolder temp;
    juce::String error;

    EXPECT_FALSE (importElmultiFile (temp.file ("none.elmulti"), {}, error).has_value());
    EXPECT_EQ (error, "ELMULTI file not found: " + temp.file ("none.elmulti").getFullPathName());

    // A well-formed WAV without frames: the file is found, and it is reading it that fails.
    WavSpec empty;
    empty.frames = 0;
    const auto silentFile = writeBytes (temp.file ("empty.wav"), wavBytes (empty));
    makeWav (temp.file ("good.wav"), 100, loud);
    // The good slot comes first to show that no partial result is returned when a later one fails.
    // The message is the import's own prefix followed by the loader's reason.
    const auto mapping = writeMappingTo (temp.file ("m.elmulti"), slot ("good.wav") + slot ("empty.wav"));
    EXPECT_FALSE (importElmultiFile (mapping, {}, error).has_value());
    EXPECT_EQ (error, "Failed to read source sample for .elmulti: Source file contains no readable audio: "
                          + silentFile.getFullPathName());
}

// The colon and the slash each become an underscore, and the blank after the colon stays.
TEST (ElmultiImport, PresetNameIsSanitised)
{
    TempFolder temp;
    makeWav (temp.file ("a.wav"), 100, loud);
    const auto mapping = writeMappingTo (temp.file ("m.elmulti"), "name = 'Drums: Live/Dry'\n" + slot ("a.wav"));
    juce::String error;
    const auto result = importElmultiFile (mapping, {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    EXPECT_EQ (result->presetName, "Drums_ Live_Dry");
}

// The arguments are the buffer, the slice's start, its end and the limit it may grow to; the
// result is the new end, exclusive.
TEST (ElmultiImport, RefineSliceEndRules)
{
    juce::AudioBuffer<float> one (2, 1);
    one.clear();
    EXPECT_EQ (refineSliceEnd (one, 0, 1, 1), 1);

    juce::AudioBuffer<float> buffer (1, 4000);
    for (int i = 0; i < 4000; ++i)
        buffer.setSample (0, i, loud (i));

    EXPECT_EQ (refineSliceEnd (buffer, 0, 300, 500), 300);    // limit within 512 frames of the start
    EXPECT_EQ (refineSliceEnd (buffer, 0, 100, 4000), 100);   // slice of 128 frames or less
    EXPECT_EQ (refineSliceEnd (buffer, 0, 2000, 2000), 2000); // already at its limit
    // Loud all the way: the windows advance in steps of 64, so the last one that fits ends at 3984.
    EXPECT_EQ (refineSliceEnd (buffer, 0, 2000, 4000), 3984);
    EXPECT_EQ (refineSliceEnd (buffer, 0, 2000, 2001), 2001); // no window fits, still grows one frame
    // The start becomes 0 and both ends become 4000, after which the slice is already at its
    // limit.
    EXPECT_EQ (refineSliceEnd (buffer, -50, 99999, 99999), 4000); // clamped into the buffer

    juce::AudioBuffer<float> quietEnd (1, 4000);
    for (int i = 0; i < 4000; ++i)
        quietEnd.setSample (0, i, i < 1000 ? loud (i) : 0.0f);
    EXPECT_EQ (refineSliceEnd (quietEnd, 0, 2000, 4000), 2000); // ends quietly already

    juce::AudioBuffer<float> silent (1, 4000);
    silent.clear();
    // Without any sound in the buffer the end must stay where it is rather than creep towards the
    // limit.
    EXPECT_EQ (refineSliceEnd (silent, 0, 2000, 4000), 2000);

    // Loud up to its end, then silence (a pooled export's gap): nothing was cut off, the end stays.
    // Cut 100 frames earlier, the windows at 1900 and 1964 still hold sound, so the end grows
    // through the four quiet windows from 2028 on, to the end of the fourth.
    juce::AudioBuffer<float> cutAtSilence (1, 4000);
    for (int i = 0; i < 4000; ++i)
        cutAtSilence.setSample (0, i, i < 2000 ? loud (i) : 0.0f);
    EXPECT_EQ (refineSliceEnd (cutAtSilence, 0, 2000, 4000), 2000);
    // 1900 + 2 * 64 = 2028 is the first window wholly past the sound at 2000, so the result is
    // 2476.
    EXPECT_EQ (refineSliceEnd (cutAtSilence, 0, 1900, 4000), 2028 + 3 * 64 + 256);
}

// The channels are averaged before squaring. In the second half they are 0.5 and -0.5, which
// cancel to silence although neither channel is quiet alone.
TEST (ElmultiImport, WindowRmsOfTheChannelMean)
{
    juce::AudioBuffer<float> b (2, 100);
    for (int i = 0; i < 100; ++i)
    {
        b.setSample (0, i, 0.5f);
        b.setSample (1, i, i < 50 ? 0.5f : -0.5f);
    }
    EXPECT_FLOAT_EQ (windowRms (b, 0, 50), 0.5f);
    EXPECT_FLOAT_EQ (windowRms (b, 50, 100), 0.0f);
    EXPECT_FLOAT_EQ (windowRms (b, 40, 40), 0.5f);              // at least one frame
    EXPECT_FLOAT_EQ (windowRms (b, -10, 10), 0.5f);             // starts at frame 0
    // 50 of the 200 frames have a mean of 0.5, so the mean square is 50 * 0.25 / 200 = 0.0625 and
    // its root 0.25. The window's full width counts, not just the frames the buffer has.
    EXPECT_FLOAT_EQ (windowRms (b, 0, 200), 0.25f); // frames past the end are silence
}

TEST (ElmultiImport, NextStartTableMatchesTheSlotOrderRule)
{
    // Each slot ends at the first later slot of its file (path compared ignoring case) that
    // starts after it; a brute-force search over the same table gives the expected ends.
    TempFolder temp;
    makeWav (temp.file ("pool.wav"), 10000, [] (int) { return 0.0f; });
    makeWav (temp.file ("other.wav"), 10000, [] (int) { return 0.0f; });
    // Holds the awkward cases: equal starts (2000 twice), starts that go back, a name in other
    // case, and a start past the file's 10000 frames. The slot at 5000 skips the later 2000 and
    // ends at 7000 in "POOL.wav", giving 2000 frames.
    const std::vector<std::pair<const char*, int64_t>> slots = {
        { "pool.wav", 5000 }, { "other.wav", 100 }, { "pool.wav", 2000 }, { "POOL.wav", 7000 }, { "pool.wav", 2000 },
        { "pool.wav", 9000 }, { "other.wav", 50 }, { "pool.wav", 3000 }, { "pool.wav", 12000 }, { "pool.wav", 8000 },
    };
    juce::String text = "[[key-zones]]\n";
    for (auto& [name, start] : slots)
        text << slot (name, start);
    // A second file whose path differs only in case belongs to the same group.
    makeWav (temp.file ("POOL.wav"), 10000, [] (int) { return 0.0f; });

    juce::String error;
    const auto result = importElmultiFile (writeMappingTo (temp.file ("Order.elmulti"), text), {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    ASSERT_EQ (result->samples.size(), slots.size());
    for (size_t i = 0; i < slots.size(); ++i)
    {
        const auto path = result->samples[i].sourceFile.getFullPathName();
        // Starts are held to the last frame, 9999, and ends to 10000. The slot at 12000 thus has
        // one frame, and the one at 9000, which ends at 12000, has 1000.
        const int64_t start = std::min<int64_t> (slots[i].second, 9999);
        int64_t end = 10000;
        for (size_t j = i + 1; j < slots.size(); ++j)
            if (result->samples[j].sourceFile.getFullPathName().equalsIgnoreCase (path) && slots[j].second > start)
            {
                end = std::min<int64_t> (slots[j].second, 10000);
                break;
            }
        EXPECT_EQ (result->samples[i].length, std::max<int64_t> (1, end - start)) << i;
    }
}

TEST (ElmultiImport, SlotsCuttingTheSameRangeShareOneBuffer)
{
    TempFolder temp;
    makeWav (temp.file ("pool.wav"), 20000, loud);
    makeWav (temp.file ("whole.wav"), 5000, loud);
    // Both cuts of 100 to 5000 have the slot at 6000 as their next later start, as an equal start
    // does not count. Their ends therefore grow alike, and the final ranges are still equal and
    // can share.
    const auto mapping = writeMappingTo (temp.file ("Share.elmulti"),
                                       "[[key-zones]]\npitch = 48\n" + slot ("pool.wav", 100, 5000) + slot ("whole.wav")
                                           + "[[key-zones]]\npitch = 50\n" + slot ("pool.wav", 100, 5000) + slot ("whole.wav")
                                           + slot ("pool.wav", 6000, 9000));
    juce::String error;
    const auto result = importElmultiFile (mapping, {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    ASSERT_EQ (result->samples.size(), 5u);
    const auto& s = result->samples;
    EXPECT_TRUE (s[0].audio.sharesStorageWith (s[2].audio));
    EXPECT_TRUE (s[1].audio.sharesStorageWith (s[3].audio));
    EXPECT_FALSE (s[0].audio.sharesStorageWith (s[4].audio));
    EXPECT_EQ (s[1].audio.getNumSamples(), 5000);
    // The tolerance covers the 16-bit rounding, whose step is about 0.00003.
    EXPECT_NEAR (s[0].audio.getSample (0, 0), loud (100), 1.0e-4f);
    EXPECT_EQ (s[2].rootNote, 50);

    // Editing one copy leaves the other as it was.
    const float before = s[2].audio.getSample (0, 0);
    // Copying a sample keeps the shared storage; edit() then gives the copy storage of its own
    // before the write, so the samples still sharing the old buffer do not hear the change.
    auto edited = s[0];
    edited.audio.edit().setSample (0, 0, 1.0f);
    EXPECT_EQ (s[2].audio.getSample (0, 0), before);
    EXPECT_FALSE (edited.audio.sharesStorageWith (s[2].audio));
}

TEST (ElmultiImport, SliceEndsMatchTheRefineRuleOnLongPooledFiles)
{
    // The import takes peaks from block maxima of the pooled file; the ends must be those the
    // plain rule gives on the decoded audio. The peak sits inside a block, far from the slices.
    TempFolder temp;
    const int frames = 60000;
    // Each 9000 frames begin with 2500 loud ones followed by a very faint tone, so slices can end
    // in sound or in near silence. The one frame at 0.99 is easily lost by a faulty block maximum.
    makeWav (temp.file ("long.wav"), frames, [] (int f)
             {
                 const float burst = (f % 9000) < 2500 ? 0.3f * std::sin ((float) f * 0.05f) : 0.0005f * std::sin ((float) f * 0.3f);
                 return f == 41234 ? 0.99f : burst;
             });
    // Listed out of order so that the limits differ: the slices at 9000 and 100 may grow up to
    // 18000, the other three up to the file's end at 60000.
    const std::vector<std::pair<int64_t, int64_t>> ranges = { { 50000, 51000 }, { 30000, 30500 }, { 9000, 10000 }, { 100, 2000 }, { 18000, 18200 } };
    juce::String text = "[[key-zones]]\n";
    for (auto& [start, end] : ranges)
        text << slot ("long.wav", start, end);

    juce::String error;
    const auto result = importElmultiFile (writeMappingTo (temp.file ("Long.elmulti"), text), {}, error);
    ASSERT_TRUE (result.has_value()) << error;
    // The expected ends are computed on the decoded file rather than on the generating function,
    // so 16-bit rounding affects both sides alike.
    const auto decoded = decodeAudioFile (temp.file ("long.wav"), error, false);
    ASSERT_TRUE (decoded.has_value());

    // No later slot starts after any of these, except where the list says so.
    for (size_t i = 0; i < ranges.size(); ++i)
    {
        std::optional<int64_t> nextStart;
        for (size_t j = i + 1; j < ranges.size() && ! nextStart; ++j)
            if (ranges[j].first > ranges[i].first)
                nextStart = ranges[j].first;
        const int64_t limit = nextStart.value_or (frames);
        const auto expectedEnd = refineSliceEnd (decoded->audio, ranges[i].first, ranges[i].second, limit);
        EXPECT_EQ (result->samples[i].length, expectedEnd - ranges[i].first) << i;
    }
}

// Runs each case as a one-slot import. Loop points written in the mapping are inclusive at the
// end, while the sample's loopEnd is exclusive, so 7999 becomes 8000.
TEST (ElmultiImport, SlotsKeepTheMappingsLoopOrTheirWavsSmplLoopWhenItLiesInside)
{
    // "pads.wav": 40000 frames with a smpl loop over frames 10000..29999 (20000 exclusive 30000).
    struct Case
    {
        const char* name;
        // The complete slot table with its header, because one case puts loop-mode before the
        // sample line.
        juce::String slotText;
        bool smplInFile;
        bool looped;
        // Expected points in frames from the slot's start, the end exclusive; both are 0 when no
        // loop is expected.
        int64_t loopStart, loopEnd;
    };
    const auto plain = juce::String ("[[key-zones.velocity-layers.sample-slots]]\nsample = 'pads.wav'\n");
    // Unusable points do not fall back to the WAV's loop: several such rows have the smpl loop in
    // the file and still expect none. The trimmed row subtracts its start of 2000, turning 10000
    // to 30000 into 8000 to 28000.
    const Case cases[] = {
        { "the mapping's loop, its last frame inclusive", plain + "loop-mode = 'Forward'\nloop-start = 4000\nloop-end = 7999\n", true, true, 4000, 8000 },
        { "no loop keys: the WAV's own loop", plain, true, true, 10000, 30000 },
        { "no loop anywhere", plain, false, false, 0, 0 },
        { "loop-mode Off wins over the WAV", plain + "loop-mode = 'Off'\nloop-start = 4000\nloop-end = 7999\n", true, false, 0, 0 },
        { "a trimmed slot moves the loop with its start", plain + "trim-start = 2000\ntrim-end = 40000\n", true, true, 8000, 28000 },
        { "a loop outside the slot belongs to another slice", plain + "trim-start = 31000\ntrim-end = 40000\n", true, false, 0, 0 },
        { "a loop of two frames is no loop", plain + "loop-start = 100\nloop-end = 101\n", false, false, 0, 0 },
        // 'Off' means no loop whether or not the slot writes points: the WAV's loop stays out too.
        { "loop-mode Off without points keeps the WAV's loop out", plain + "loop-mode = 'Off'\n", true, false, 0, 0 },
        { "loop-mode Off before the points", "[[key-zones.velocity-layers.sample-slots]]\nloop-mode = 'off'\nsample = 'pads.wav'\n", true, false, 0, 0 },
        // Points are checked before any arithmetic: an end of 2^63 - 1 cannot overflow end + 1.
        { "loop-end of 2^63 - 1", plain + "loop-start = 100\nloop-end = 9223372036854775807\n", true, false, 0, 0 },
        { "loop-end beyond 2^63", plain + "loop-start = 100\nloop-end = 99999999999999999999999\n", true, false, 0, 0 },
        { "loop-start beyond the slot", plain + "loop-start = 9223372036854775000\nloop-end = 9223372036854775806\n", true, false, 0, 0 },
        { "loop end before its start", plain + "loop-start = 8000\nloop-end = 4000\n", true, false, 0, 0 },
        { "loop ending at the slot's last frame", plain + "loop-start = 100\nloop-end = 39999\n", false, true, 100, 40000 },
        { "loop one frame past the slot", plain + "loop-start = 100\nloop-end = 40000\n", false, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new folder per case, so no WAV with a smpl chunk is left over for a case that must not
        // have one.
        TempFolder temp;
        WavSpec spec;
        spec.sampleRate = 48000;
        spec.frames = 40000;
        spec.sample = [] (int, int f) { return loud (f); };
        if (c.smplInFile)
            spec.extraChunks.push_back ({ "smpl", smplChunkBody (60, std::make_pair (10000u, 29999u)) });
        writeBytes (temp.file ("pads.wav"), wavBytes (spec));
        const auto mapping = writeMappingTo (temp.file ("Pads.elmulti"), "[[key-zones]]\npitch = 60\n" + c.slotText);
        juce::String error;
        const auto result = importElmultiFile (mapping, {}, error);
        ASSERT_TRUE (result.has_value()) << error;
        ASSERT_EQ (result->samples.size(), 1u);
        const auto& s = result->samples[0];
        EXPECT_EQ (s.hasExistingLoop, c.looped);
        EXPECT_EQ (s.loopStart, c.loopStart);
        EXPECT_EQ (s.loopEnd, c.loopEnd);
        // Equality is allowed because the end is exclusive: a loop over the slot's last frame ends
        // at 40000, which is the length.
        EXPECT_LE (s.loopEnd, s.length);
    }
}
