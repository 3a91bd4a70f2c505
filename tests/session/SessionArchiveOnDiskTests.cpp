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

/** A stereo take with every stored field away from its default. */
SampleModel takeWithEveryField()
{
    auto s = sessionSample ("Cello A2", 2, 4000, 44100.0);
    s.format = "aiff";
    s.rootNote = 45;
    s.loopStart = 1000;
    s.loopEnd = 3000;
    s.hasExistingLoop = true;
    s.loopBoundsAuthority = 1;
    s.crossfadeSamples = 120;
    s.trimStartPreview = 12;
    s.trimEndPreview = 34;
    s.trimStartUseFade = true;
    s.trimEndUseFade = true;
    s.noteNameMiddleCIs3 = false;
    s.preserveExistingLoop = true;
    s.autosampleSustainSamples = 2500;
    s.autosampleLockedOutputSamples = 2600;
    s.autosampleVelocity = 96;
    s.autosampleUsedVelocityLayers = true;
    s.autosampleRoundRobinIndex = 2;
    s.importRoundRobinIndex = 3;
    s.importUsedRoundRobinLayers = true;
    s.importExsZoneVelocityRangeOn = true;
    s.importExsSource = true;
    s.importExsSliceStartInSource = 4410;
    s.importDynamicsLayer = "mf";
    s.importSfzArticulationSlug = "pizz";
    s.importSfzTransposeSemitones = -2;
    s.importSfzTuneCents = 15;
    s.importDirectFromLosslessUpload = true;
    s.importSourceFileBitsPerSample = 24;
    s.alreadyNormalizedToMinus3Db = true;
    s.includeInExport = false;
    s.exportName = "Cello A2 pizz";
    s.crossfadeCurve = "smooth";
    s.fluxMode = true;
    s.helixMode = false;
    s.helixAssistPercent = 55;
    s.helixBlendPreset = 4;
    s.helixManualPending = true;
    s.helixLastActionLoopStart = 1001;
    s.helixLastActionLoopEnd = 2999;
    auto& snap = s.loopSnapshots[2];
    snap.valid = true;
    snap.loopStart = 200;
    snap.loopEnd = 900;
    snap.crossfadeSamples = 7;
    snap.crossfadeCurve = "late";
    snap.helixMode = true;
    snap.helixAssistPercent = 11;
    snap.helixBlendPreset = 2;
    return s;
}

juce::StringArray sessionFacts (const juce::File& archive)
{
    const auto script = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/session/tools/session_facts.py");
    const auto result = runTool ("python3", { script.getFullPathName(), archive.getFullPathName() }, true);
    EXPECT_EQ (result.exitCode, 0) << result.output;
    return juce::StringArray::fromLines (result.output);
}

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
    const std::vector<SampleModel> samples { takeWithEveryField(), sessionSample ("Mono", 1, 50, 500.0),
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
            const int found = keys.indexOf (key, false, at);
            EXPECT_GE (found, at) << "sample " << i << ": " << key << " missing or out of order in " << keys.joinIntoString (",");
            at = std::max (at, found + 1);
        }
        EXPECT_EQ (factValue (facts, "samples[" + juce::String (i) + "].loopSnapshots.count"), "4");
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ (factValue (facts, "samples[" + juce::String (i) + "].loopSnapshots[" + juce::String (slot) + "].keys"),
                       "valid,loopStart,loopEnd,crossfadeSamples,crossfadeCurve,fluxMode,helixMode,helixAssistPercent,"
                       "helixBlendPreset,helixManualPending");
    }

    // The values as written, one per key of the first sample.
    const std::pair<const char*, const char*> values[] = {
        { "audioFile", "audio/sample-0001.wav" }, { "fileName", "Cello A2.wav" }, { "format", "aiff" }, { "numberOfChannels", "2" },
        { "length", "4000" }, { "loopStart", "1000" }, { "loopEnd", "3000" }, { "loopBoundsAuthority", "1" },
        { "crossfadeSamples", "120" }, { "trimStartPreview", "12" }, { "trimEndPreview", "34" }, { "trimStartUseFade", "true" },
        { "trimEndUseFade", "true" }, { "rootNote", "45" }, { "noteNameMiddleCIs3", "false" }, { "hasExistingLoop", "true" },
        { "preserveExistingLoop", "true" }, { "autosampleSustainSamples", "2500" }, { "autosampleLockedOutputSamples", "2600" },
        { "autosampleVelocity", "96" }, { "autosampleUsedVelocityLayers", "true" }, { "autosampleRoundRobinIndex", "2" },
        { "importRoundRobinIndex", "3" }, { "importUsedRoundRobinLayers", "true" }, { "importExsZoneVelocityRangeOn", "true" },
        { "importExsSource", "true" }, { "importExsSliceStartInSource", "4410" }, { "importDynamicsLayer", "mf" },
        { "importSfzArticulationSlug", "pizz" }, { "importSfzTransposeSemitones", "-2" }, { "importSfzTuneCents", "15" },
        { "importDirectFromLosslessUpload", "true" }, { "importSourceFileBitsPerSample", "24" }, { "alreadyNormalizedToMinus3Db", "true" },
        { "includeInExport", "false" }, { "exportName", "Cello A2 pizz" }, { "crossfadeCurve", "smooth" }, { "fluxMode", "true" },
        { "helixMode", "false" }, { "helixAssistPercent", "55" }, { "helixBlendPreset", "4" }, { "helixManualPending", "true" },
        { "helixLastActionLoopStart", "1001" }, { "helixLastActionLoopEnd", "2999" },
        { "loopSnapshots[2].valid", "true" }, { "loopSnapshots[2].loopStart", "200" }, { "loopSnapshots[2].loopEnd", "900" },
        { "loopSnapshots[2].crossfadeSamples", "7" }, { "loopSnapshots[2].crossfadeCurve", "late" },
        { "loopSnapshots[2].fluxMode", "false" }, { "loopSnapshots[2].helixMode", "true" },
        { "loopSnapshots[2].helixAssistPercent", "11" }, { "loopSnapshots[2].helixBlendPreset", "2" },
        { "loopSnapshots[2].helixManualPending", "false" }, { "loopSnapshots[0].valid", "false" },
    };
    for (const auto& [key, value] : values)
        EXPECT_EQ (factValue (facts, juce::String ("samples[0].") + key), value) << key;
    EXPECT_EQ (factValue (facts, "samples[0].sampleRate").getDoubleValue(), 44100.0);
    // The unset markers are written as they are held.
    EXPECT_EQ (factValue (facts, "samples[1].rootNote"), "-1");
    EXPECT_EQ (factValue (facts, "samples[1].autosampleVelocity"), "-1");

    // The WAVs: 24 bit; mono stays one channel, a wider buffer keeps two, a sample without audio is
    // one silent frame, and a rate that is unusable is stored as 48000.
    const std::pair<const char*, const char*> shapes[] = {
        { "wav[audio/sample-0001.wav].channels", "2" }, { "wav[audio/sample-0001.wav].bits", "24" },
        { "wav[audio/sample-0001.wav].rate", "44100" }, { "wav[audio/sample-0001.wav].frames", "4000" },
        { "wav[audio/sample-0002.wav].channels", "1" }, { "wav[audio/sample-0002.wav].rate", "48000" },
        { "wav[audio/sample-0002.wav].frames", "50" }, { "wav[audio/sample-0003.wav].channels", "2" },
        { "wav[audio/sample-0003.wav].rate", "96000" }, { "wav[audio/sample-0004.wav].channels", "1" },
        { "wav[audio/sample-0004.wav].frames", "1" }, { "wav[audio/sample-0004.wav].rate", "48000" },
        { "wav[audio/sample-0005.wav].rate", "48000" }, { "wav[audio/sample-0005.wav].bits", "24" },
    };
    for (const auto& [path, value] : shapes)
        EXPECT_EQ (factValue (facts, path), value) << path;

    // Opened again, the sample names the archive as its source and keeps what the file said.
    auto loaded = readSessionArchive (temp.file ("take"), error);
    ASSERT_TRUE (loaded.has_value()) << error;
    ASSERT_EQ (loaded->samples.size(), 5u);
    const auto& back = loaded->samples[0];
    EXPECT_EQ (back.sourceFile, archive);
    EXPECT_EQ (back.loopStart, 1000);
    EXPECT_EQ (back.loopEnd, 3000);
    EXPECT_EQ (back.exportName, "Cello A2 pizz");
    EXPECT_EQ (back.importSfzTransposeSemitones, -2);
    EXPECT_EQ (back.loopSnapshots[2].crossfadeCurve, "late");
    EXPECT_EQ (loaded->samples[1].numberOfChannels, 2) << "a mono WAV opens as two identical channels";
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
    for (const auto* expected : { "entry.count=1", "entry[0]=session.json", "samples.count=0", "json.oneLine=true" })
        EXPECT_TRUE (facts.contains (expected)) << expected << "\n" << facts.joinIntoString ("\n");
    auto loaded = readSessionArchive (archive, error);
    ASSERT_TRUE (loaded.has_value()) << error;
    EXPECT_TRUE (loaded->samples.empty());
}
