// The session archive as another program sees it: written by writeSessionArchive and read straight
// from the ZIP by tools/session_facts.py (Python's zipfile, json and wave), so the keys, their order,
// the values and the WAVs' shapes are checked against the file format rather than against the
// program's own reader.

#include "session/SessionArchive.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvanta::test;

namespace
{
/** The keys of a sample object in the order the file format gives them. */
const char* const sampleKeysInOrder[] = {
    "audioFile", "fileName", "format", "sampleRate", "numberOfChannels", "length", "loopStart", "loopEnd", "loopBoundsAuthority",
    "crossfadeSamples", "trimStartPreview", "trimEndPreview", "trimStartUseFade", "trimEndUseFade", "rootNote", "noteNameMiddleCIs3",
    "hasExistingLoop", "preserveExistingLoop", "autosampleSustainSamples", "autosampleLockedOutputSamples", "autosampleVelocity",
    "autosampleUsedVelocityLayers", "autosampleRoundRobinIndex", "importRoundRobinIndex", "importUsedRoundRobinLayers",
    "importExsZoneVelocityRangeOn", "importExsSource", "importExsSliceStartInSource", "importDynamicsLayer", "importSfzArticulationSlug",
    "importSfzTransposeSemitones", "importSfzTuneCents", "importDirectFromLosslessUpload", "importSourceFileBitsPerSample",
    "alreadyNormalizedToMinus3Db", "includeInExport", "exportName", "crossfadeCurve", "fluxMode", "helixMode", "helixAssistPercent",
    "helixBlendPreset", "helixManualPending", "helixLastActionLoopStart", "helixLastActionLoopEnd", "loopSnapshots",
};

// Runs the Python script on the archive and returns its output as lines of the form path=value. A
// non-zero exit is recorded as a failure with the script's output, but the lines are still
// returned, so the checks that follow also report what is missing.
juce::StringArray sessionFacts (const juce::File& archive)
{
    const auto script = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/session/tools/session_facts.py");
    const auto result = runTool ("python3", { script.getFullPathName(), archive.getFullPathName() }, true);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    return juce::StringArray::fromLines (result.output);
}

// The path is matched together with its equals sign, so asking for a key loopStart does not hit a
// longer key that begins the same way. The split is at the first equals sign, so a value may hold
// others: samples.count=5 gives 5. An absent path gives <missing>, which differs from a key whose
// value is empty.
juce::String factValue (const juce::StringArray& facts, const juce::String& path)
{
    for (const auto& f : facts)
        if (f.startsWith (path + "="))
            return f.fromFirstOccurrenceOf ("=", false, false);
    return "<missing>";
}
} // namespace

TEST (SessionArchiveOnDisk, EveryStoredFieldAndEveryShapeReadsAsTheFileFormatSays)
{
    SKIP_WITHOUT_TOOL ("python3");
    TempFolder temp;
    SampleModel noAudio;
    noAudio.fileName = "empty.wav";
    noAudio.numberOfChannels = 1;
    auto unknownRate = sessionSample ("Unknown rate", 2, 300, 48000.0);
    unknownRate.sampleRate = std::numeric_limits<double>::quiet_NaN();
    // The order here fixes the entry numbers used below: index 0 becomes sample-0001.wav and index
    // 4 sample-0005.wav. Together the five cover a full stereo sample, mono at 500 Hz, four
    // channels, no audio and a rate that is not a number.
    const std::vector<SampleModel> samples { sampleWithEveryKeySet (0), sessionSample ("Mono", 1, 50, 500.0),
                                             sessionSample ("Wide", 4, 60, 96000.0), noAudio, unknownRate };
    juce::String error;
    // Saved under a name without the extension, as the dialog may return it.
    ASSERT_TRUE (writeSessionArchive (temp.file ("take"), samples, juce::var(), error)) << error;
    const auto archive = temp.file ("take.corvanta");
    ASSERT_TRUE (archive.existsAsFile());
    const auto facts = sessionFacts (archive);

    // Layout and the document's form.
    const juce::StringArray layout {
        "entry.count=6", "entry[0]=session.json", "method[0]=deflated", "entry[1]=audio/sample-0001.wav", "method[1]=stored",
        "entry[5]=audio/sample-0005.wav", "method[5]=stored", "json.bom=false", "json.oneLine=true",
        "json.keys=formatVersion,appVersion,savedAt,ui,samples", "json.savedAtForm=true", "formatVersion=2", "appVersion=1.1.1",
        "samples.count=5",
    };
    // contains compares whole lines, so entry.count=6 would not be satisfied by entry.count=60.
    // The six entries are the document and the five WAVs, and the document has to come first.
    for (const auto& expected : layout)
        EXPECT_TRUE (facts.contains (expected)) << expected << "\n" << facts.joinIntoString ("\n");

    // Every sample object carries the format's keys in the format's order (keys of the program's
    // own may follow where a reader that does not know them passes them over).
    for (int i = 0; i < 5; ++i)
    {
        const auto keys = juce::StringArray::fromTokens (factValue (facts, "samples[" + juce::String (i) + "].keys"), ",", "");
        int at = 0;
        for (const auto* key : sampleKeysInOrder)
        {
            // The search starts one past the last key found, so extra keys in between are
            // tolerated but a key that comes too early is not found. With the keys audioFile,
            // extra, fileName, at goes 0, 1, 3. A missing key gives -1, and the max below then
            // leaves at where it was, so the keys after it are still judged and one gap causes one
            // failure.
            const int found = keys.indexOf (key, false, at);
            EXPECT_GE (found, at) << "sample " << i << ": " << key << " missing or out of order in " << keys.joinIntoString (",");
            at = std::max (at, found + 1);
        }
        // The count is 4 for the samples without snapshots too: the slots are written whether or
        // not they are valid, and the position in the array is the slot number.
        EXPECT_EQ (factValue (facts, "samples[" + juce::String (i) + "].loopSnapshots.count"), "4");
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ (factValue (facts, "samples[" + juce::String (i) + "].loopSnapshots[" + juce::String (slot) + "].keys"),
                       "valid,loopStart,loopEnd,crossfadeSamples,crossfadeCurve,fluxMode,helixMode,helixAssistPercent,"
                       "helixBlendPreset,helixManualPending");
    }

    // The values as written, one per key of the first sample.
    const std::pair<const char*, const char*> values[] = {
        { "audioFile", "audio/sample-0001.wav" }, { "fileName", "Take 0.wav" }, { "format", "flac" }, { "numberOfChannels", "2" },
        { "length", "3000" }, { "loopStart", "100" }, { "loopEnd", "3000" }, { "loopBoundsAuthority", "1" },
        { "crossfadeSamples", "33" }, { "trimStartPreview", "12" }, { "trimEndPreview", "7" }, { "trimStartUseFade", "true" },
        { "trimEndUseFade", "true" }, { "rootNote", "61" }, { "noteNameMiddleCIs3", "false" }, { "hasExistingLoop", "true" },
        { "preserveExistingLoop", "true" }, { "autosampleSustainSamples", "900" }, { "autosampleLockedOutputSamples", "1000" },
        { "autosampleVelocity", "77" }, { "autosampleUsedVelocityLayers", "true" }, { "autosampleRoundRobinIndex", "2" },
        { "importRoundRobinIndex", "3" }, { "importUsedRoundRobinLayers", "true" }, { "importExsZoneVelocityRangeOn", "true" },
        { "importExsSource", "true" }, { "importExsSliceStartInSource", "4410" }, { "importDynamicsLayer", "mf" },
        { "importSfzArticulationSlug", "legato" }, { "importSfzTransposeSemitones", "-2" }, { "importSfzTuneCents", "15" },
        { "importDirectFromLosslessUpload", "true" }, { "importSourceFileBitsPerSample", "24" }, { "alreadyNormalizedToMinus3Db", "true" },
        { "includeInExport", "false" }, { "exportName", "Custom name 0" }, { "crossfadeCurve", "smooth" }, { "fluxMode", "true" },
        { "helixMode", "true" }, { "helixAssistPercent", "55" }, { "helixBlendPreset", "4" }, { "helixManualPending", "true" },
        { "helixLastActionLoopStart", "101" }, { "helixLastActionLoopEnd", "2000" },
    };
    // The values are compared as text, so the spelling counts as well: an integer written as
    // 3000.0 or a flag written as 1 would fail.
    for (const auto& [key, value] : values)
        EXPECT_EQ (factValue (facts, juce::String ("samples[0].") + key), value) << key;
    // The rate is a double, so it is compared as a number and both 44100 and 44100.0 are accepted.
    EXPECT_EQ (factValue (facts, "samples[0].sampleRate").getDoubleValue(), 44100.0);
    // The four snapshot slots in slot order, each value as held.
    for (int slot = 0; slot < 4; ++slot)
    {
        // The expected values come from the model in memory rather than from a table. Slots that
        // are not valid are compared in full as well, so the writer may not drop or reset the
        // content of an unused slot.
        const auto& snap = samples[0].loopSnapshots[(size_t) slot];
        const auto at = [&facts, slot] (const char* key)
        { return factValue (facts, "samples[0].loopSnapshots[" + juce::String (slot) + "]." + key); };
        const auto flag = [] (bool b) { return juce::String (b ? "true" : "false"); };
        SCOPED_TRACE (slot);
        EXPECT_EQ (at ("valid"), flag (snap.valid));
        EXPECT_EQ (at ("loopStart"), juce::String (snap.loopStart));
        EXPECT_EQ (at ("loopEnd"), juce::String (snap.loopEnd));
        EXPECT_EQ (at ("crossfadeSamples"), juce::String (snap.crossfadeSamples));
        EXPECT_EQ (at ("crossfadeCurve"), snap.crossfadeCurve);
        EXPECT_EQ (at ("fluxMode"), flag (snap.fluxMode));
        EXPECT_EQ (at ("helixMode"), flag (snap.helixMode));
        EXPECT_EQ (at ("helixAssistPercent"), juce::String (snap.helixAssistPercent));
        EXPECT_EQ (at ("helixBlendPreset"), juce::String (snap.helixBlendPreset));
        EXPECT_EQ (at ("helixManualPending"), flag (snap.helixManualPending));
    }
    // The unset markers are written as they are held.
    EXPECT_EQ (factValue (facts, "samples[1].rootNote"), "-1");
    EXPECT_EQ (factValue (facts, "samples[1].autosampleVelocity"), "-1");

    // The WAVs: 24 bit; mono stays one channel, a wider buffer keeps two, a sample without audio is
    // one silent frame, and a rate that is unusable is stored as 48000.
    const std::pair<const char*, const char*> shapes[] = {
        { "wav[audio/sample-0001.wav].channels", "2" }, { "wav[audio/sample-0001.wav].bits", "24" },
        { "wav[audio/sample-0001.wav].rate", "44100" }, { "wav[audio/sample-0001.wav].frames", "3000" },
        { "wav[audio/sample-0002.wav].channels", "1" }, { "wav[audio/sample-0002.wav].rate", "48000" },
        { "wav[audio/sample-0002.wav].frames", "50" }, { "wav[audio/sample-0003.wav].channels", "2" },
        { "wav[audio/sample-0003.wav].rate", "96000" }, { "wav[audio/sample-0004.wav].channels", "1" },
        { "wav[audio/sample-0004.wav].frames", "1" }, { "wav[audio/sample-0004.wav].rate", "48000" },
        { "wav[audio/sample-0005.wav].rate", "48000" }, { "wav[audio/sample-0005.wav].bits", "24" },
    };
    // These shapes follow from the five samples above: the 500 Hz of sample-0002.wav and the NaN
    // of sample-0005.wav both end as 48000, while 96000 is kept. The four channels of
    // sample-0003.wav are cut to two.
    for (const auto& [path, value] : shapes)
        EXPECT_EQ (factValue (facts, path), value) << path;

    // Opened again, the sample names the archive as its source and keeps what the file said.
    auto loaded = readSessionArchive (temp.file ("take"), error);
    // The session is opened under the same short name it was saved with, so the reader has to add
    // the extension just as the writer did. That is why sourceFile below is take.corvanta.
    ASSERT_TRUE (loaded.has_value()) << error;
    ASSERT_EQ (loaded->samples.size(), 5u);
    const auto& back = loaded->samples[0];
    EXPECT_EQ (back.sourceFile, archive);
    EXPECT_EQ (back.loopStart, 100);
    // The loop end is exclusive: with 3000 frames the last index is 2999, and 3000 is a legal end.
    // Clamping it to length - 1 would shorten such a loop by a frame on each save and open.
    EXPECT_EQ (back.loopEnd, 3000) << "a loop ending at the last frame keeps its end";
    EXPECT_EQ (back.exportName, "Custom name 0");
    EXPECT_EQ (back.importSfzTransposeSemitones, -2);
    EXPECT_EQ (back.loopSnapshots[3].crossfadeCurve, "late");
    EXPECT_EQ (loaded->samples[1].numberOfChannels, 2) << "a mono WAV opens as two identical channels";
    // A sample saved without audio does not come back empty: the silent frame stored for it is
    // read as real audio of length 1.
    EXPECT_EQ (loaded->samples[3].length, 1);
    EXPECT_EQ (loaded->samples[4].sampleRate, 48000.0);
}

TEST (SessionArchiveOnDisk, AnEmptySessionHoldsTheDocumentOnly)
{
    SKIP_WITHOUT_TOOL ("python3");
    TempFolder temp;
    juce::String error;
    const auto archive = temp.file ("empty.corvanta");
    ASSERT_TRUE (writeSessionArchive (archive, {}, juce::var(), error)) << error;
    const auto facts = sessionFacts (archive);
    // A single entry means that no audio entry or folder entry is made when there are no samples.
    // The samples key is still written, as an empty array, since the count reads 0 and not
    // <missing>.
    for (const auto* expected : { "entry.count=1", "entry[0]=session.json", "samples.count=0", "json.oneLine=true" })
        EXPECT_TRUE (facts.contains (expected)) << expected << "\n" << facts.joinIntoString ("\n");
    auto loaded = readSessionArchive (archive, error);
    ASSERT_TRUE (loaded.has_value()) << error;
    EXPECT_TRUE (loaded->samples.empty());
}
