// The session archive: its layout, the per-sample keys and their missing-key rules, the clamps
// of a read, a round trip through a fresh process, hostile archives, failed writes that keep the
// old session and leave nothing behind, and the streamed writer and reader against what sessions
// held before.

#include "session/SessionArchive.h"
#include "session/SessionUiState.h"
#include "SessionTestSupport.h"
#include "common/AudioTestSupport.h"
#include "common/FailingFolder.h"
#include "model/AudioFileLoading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace corvanta::test;

namespace
{
juce::var uiWithEveryKey()
{
    // The values are chosen to show up in the document, so a key lost on the way through the
    // second process makes the two documents differ. A key added to SessionUiState needs a value
    // here to be covered by the round trip.
    SessionUiState ui;
    ui.selectedSampleIndex = 1;
    ui.expertMode = true;
    ui.headerCollapsed = true;
    ui.loopCreatorAlgorithm = 1;
    ui.helixAssistPercent = 70;
    ui.helixBlendPreset = 2;
    ui.namePrefix = "Strings";
    ui.loopModeEnabled = false;
    ui.exportFormatId = 5;
    ui.tailModeId = 1;
    ui.exportPeak = -1.5;
    ui.loopOnRelease = false;
    ui.releaseTail = false;
    ui.loopOnly = true;
    ui.midiInId = 3;
    ui.livePlayModeId = 2;
    ui.liveFadeIn = false;
    ui.liveFadeOut = false;
    ui.liveAttack = 12.5;
    ui.liveRelease = 99.25;
    ui.reverbButtons = { false, false, true, false };
    ui.globalCrossfade = 35.5;
    ui.expertHeaderLayoutVersion = 1;
    ui.expertHeaderTabIndex = 0;
    ui.waveformZoom = 4.5;
    ui.importLoopModeId = 2;
    // The list holds two snapshots with just the first one marked valid, so both states pass
    // through the document. The 2 given to sessionUiToVar matches the two samples that the
    // round-trip test saves with this state.
    ui.batchLoopSnapshots[1] = { LoopSnapshot(), LoopSnapshot() };
    ui.batchLoopSnapshots[1][0].valid = true;
    ui.batchLoopSnapshotFilled[1] = true;
    return sessionUiToVar (ui, 2);
}

juce::String environment (const char* name)
{
    // A variable that is not set gives an empty string, which is how the child test tells an
    // ordinary run from the one started for it.
    return juce::SystemStats::getEnvironmentVariable (name, {});
}

/** session.json of an archive through jq -S with savedAt removed. */
juce::String normalisedSessionJson (const juce::File& archive)
{
    // The document is fetched with unzip rather than with the program's reader, so an error made
    // alike in writing and reading cannot hide. savedAt has to go because the two archives are
    // saved at different moments, and the sorted keys make the comparison one of content and not
    // of key order.
    const auto json = runTool ("unzip", { "-p", archive.getFullPathName(), "session.json" }).output;
    juce::TemporaryFile temp (".json");
    temp.getFile().replaceWithText (json);
    return runTool ("jq", { "-S", "del(.savedAt)", temp.getFile().getFullPathName() }).output;
}
} // namespace

// Run by the round-trip test in a second process: loads the archive named in the environment and
// saves it again, the `ui` value passed through as it was read.
TEST (SessionRoundTripChild, LoadAndSaveAgain)
{
    // In a normal run of the whole test program the variable is unset and the test skips itself.
    // Its two variables are set by RoundTripThroughAFreshProcess, which starts this same program
    // again with a filter for this test.
    const auto in = environment ("CORVANTA_SESSION_IN");
    if (in.isEmpty())
        GTEST_SKIP() << "only run by SessionArchive.RoundTripThroughAFreshProcess";
    juce::String error;
    auto loaded = readSessionArchive (juce::File (in), error);
    ASSERT_TRUE (loaded.has_value()) << error;
    ASSERT_TRUE (writeSessionArchive (juce::File (environment ("CORVANTA_SESSION_OUT")), loaded->samples, loaded->ui, error)) << error;
}

TEST (SessionArchive, RoundTripThroughAFreshProcess)
{
    SKIP_WITHOUT_TOOL ("unzip");
    SKIP_WITHOUT_TOOL ("jq");
    TempFolder temp;
    std::vector<SampleModel> samples { sampleWithEveryKeySet (0), sampleWithEveryKeySet (1) };
    const auto first = temp.file ("first.corvanta");
    const auto second = temp.file ("second.corvanta");
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (first, samples, uiWithEveryKey(), error)) << error;

    // The second process shares no memory with this one, so whatever survives must have come from
    // the file. Starting it through env sets the two variables for the child alone and leaves this
    // process's environment as it is.
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (child.start (juce::StringArray { "/usr/bin/env", "CORVANTA_SESSION_IN=" + first.getFullPathName(),
                                                  "CORVANTA_SESSION_OUT=" + second.getFullPathName(), self,
                                                  "--gtest_filter=SessionRoundTripChild.*" }));
    // The output is read to its end before the wait. In the other order a child that prints more
    // than the pipe holds would block on writing while this process waits for it to finish.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    // gtest also exits with 0 when a test is skipped, so this alone does not prove that the child
    // saved anything. The unzip test of the second archive below does, as it fails when that file
    // is missing.
    ASSERT_EQ (child.getExitCode(), 0u) << output;

    for (const auto& archive : { first, second })
    {
        // unzip -t unpacks the entries in memory and compares their checksums, so both archives
        // are judged by a tool that shares no code with the writer.
        const auto test = runTool ("unzip", { "-t", archive.getFullPathName() });
        EXPECT_EQ (test.exitCode, 0) << test.output;
    }
    const auto a = normalisedSessionJson (first);
    EXPECT_TRUE (a.contains ("\"loopEnd\": 3000")) << "a loop ending at the last frame keeps its end";
    // The second document was written from what the child had read, so equality shows that reading
    // and writing again changes nothing: no clamp moves a legal value and no default replaces a
    // stored one.
    EXPECT_EQ (a, normalisedSessionJson (second));
    for (const auto* wav : { "audio/sample-0001.wav", "audio/sample-0002.wav" })
        EXPECT_EQ (runTool ("unzip", { "-p", first.getFullPathName(), wav }).output,
                   runTool ("unzip", { "-p", second.getFullPathName(), wav }).output)
            << wav;

    // Every field comes back as it was (audio on the 24-bit grid, mono shaped as two channels).
    auto loaded = readSessionArchive (first, error);
    ASSERT_TRUE (loaded.has_value()) << error;
    ASSERT_EQ (loaded->samples.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& x = samples[i];
        const auto& y = loaded->samples[i];
        EXPECT_EQ (y.sourceFile, first);
        // Comparing the two samples as session values covers the keys the writer stores without
        // listing them again. The same "a" is passed as the audio path on both sides so that it
        // cannot cause a difference.
        EXPECT_EQ (juce::JSON::toString (sampleToSessionVar (x, "a")), juce::JSON::toString (sampleToSessionVar (y, "a")));
        // Every 97th frame is enough to notice shifted, swapped or scaled audio. The tolerance is
        // two steps of the 24-bit grid, about 2.4e-7, because these samples were not put on that
        // grid before saving.
        for (int ch = 0; ch < 2; ++ch)
            for (int f = 0; f < x.audio.get().getNumSamples(); f += 97)
                ASSERT_NEAR (x.audio.get().getSample (ch, f), y.audio.get().getSample (ch, f), 2.0f / 8388607.0f);
    }
}

TEST (SessionArchive, LayoutOrderAndCompression)
{
    SKIP_WITHOUT_TOOL ("zipinfo");
    TempFolder temp;
    std::vector<SampleModel> samples { sessionSample ("A", 1, 100, 48000.0), sessionSample ("B", 2, 100, 48000.0) };
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (temp.file ("take"), samples, juce::var(), error)) << error;
    const auto archive = temp.file ("take.corvanta");
    ASSERT_TRUE (archive.existsAsFile());
    const auto info = runTool ("zipinfo", { "-v", archive.getFullPathName() }).output;
    // zipinfo -v prints one compression method line per entry in directory order, so the joined
    // list shows which entry uses which method: the document is deflated and the two WAVs are
    // stored as they are.
    juce::StringArray methods;
    for (const auto& line : juce::StringArray::fromLines (info))
        if (line.contains ("compression method:"))
            methods.add (line.fromFirstOccurrenceOf (":", false, false).trim());
    EXPECT_EQ (methods.joinIntoString (","), "deflated,none (stored),none (stored)");
    const auto names = runTool ("zipinfo", { "-1", archive.getFullPathName() }).output;
    EXPECT_EQ (names, "session.json\naudio/sample-0001.wav\naudio/sample-0002.wav\n");

    const auto json = runTool ("unzip", { "-p", archive.getFullPathName(), "session.json" }).output;
    // The literal prefix fixes the order of the first keys and the single space after each colon.
    // A change in the JSON spacing fails here although the document would still parse.
    EXPECT_TRUE (json.startsWith ("{\"formatVersion\": 2, \"appVersion\": \"1.1.1\", \"savedAt\": \"")) << json;
    EXPECT_FALSE (json.endsWithChar ('\n'));
    // A void ui value is written as null and not left out.
    // TheWriterRefusesWhatItsReaderWouldRefuse relies on exactly this spelling when it replaces
    // the value in the text.
    EXPECT_TRUE (json.contains ("\"ui\": null, \"samples\": [{\"audioFile\": \"audio/sample-0001.wav\"")) << json;

    // A mono sample is stored with one channel, a stereo one with two.
    if (findTool ("sndfile-info").isNotEmpty())
    {
        // This part runs where sndfile-info is installed; the checks above stand without it. It
        // reads the WAV header with a library other than the one the program uses.
        runTool ("unzip", { "-q", archive.getFullPathName(), "-d", temp.file ("x").getFullPathName() });
        const auto mono = runTool ("sndfile-info", { temp.file ("x/audio/sample-0001.wav").getFullPathName() }).output;
        // Gives the text after the colon on the first line that starts with the key. A missing key
        // gives an empty string, so the comparison fails and prints the tool's whole output.
        auto field = [&mono] (const char* key)
        {
            for (const auto& line : juce::StringArray::fromLines (mono))
                if (line.trim().startsWith (key))
                    return line.fromFirstOccurrenceOf (":", false, false).trim();
            return juce::String();
        };
        EXPECT_EQ (field ("Channels"), "1") << mono;
        EXPECT_EQ (field ("Bit Width"), "24") << mono;
    }
}

TEST (SessionArchive, StoredShapeOfUnusualSamples)
{
    TempFolder temp;
    // A sample with no audio buffer and a rate of 0: neither can be stored as it is, so it comes
    // back as one frame at 48000, as the checks on samples[0] show.
    SampleModel empty;
    empty.fileName = "empty.wav";
    empty.numberOfChannels = 1;
    empty.sampleRate = 0.0;
    auto wide = sessionSample ("Wide", 4, 50, 44100.0);
    auto mono = sessionSample ("Mono", 1, 50, 500.0);
    juce::String error;
    const auto archive = temp.file ("shape.corvanta");
    ASSERT_TRUE (writeSessionArchive (archive, { empty, wide, mono }, juce::var(), error)) << error;
    auto loaded = readSessionArchive (archive, error);
    ASSERT_TRUE (loaded.has_value()) << error;
    ASSERT_EQ (loaded->samples.size(), 3u);
    EXPECT_EQ (loaded->samples[0].length, 1);
    EXPECT_EQ (loaded->samples[0].sampleRate, 48000.0);
    EXPECT_EQ (loaded->samples[1].numberOfChannels, 2);
    // Channel 1 is compared with channel 1 of the four-channel original, so the stored pair has to
    // be the first two channels and not a mix of four. The tolerance of 1e-6 is several steps of
    // the 24-bit grid.
    EXPECT_NEAR (loaded->samples[1].audio.get().getSample (1, 10), wide.audio.get().getSample (1, 10), 1.0e-6f);
    EXPECT_EQ (loaded->samples[2].numberOfChannels, 2);
    EXPECT_EQ (loaded->samples[2].sampleRate, 48000.0);
    // Channel 1 of what was read is compared with channel 0 of the mono original, since the
    // original has no second channel. This shows that the copy is filled and not silent.
    EXPECT_NEAR (loaded->samples[2].audio.get().getSample (1, 20), mono.audio.get().getSample (0, 20), 1.0e-6f);
    // The index counts from 0 and the name from 1. The number is padded to four digits but not cut
    // to them, so index 9999 gives sample-10000.wav and names stay distinct beyond that point.
    EXPECT_EQ (sessionWavName (9999), "sample-10000.wav");
    EXPECT_EQ (withSessionExtension (juce::File ("/a/take.zip")).getFileName(), "take.corvanta");
}

TEST (SessionArchive, ReadRulesForMissingKeysAndClamps)
{
    TempFolder temp;
    // Despite its name this is a directory. The reader also takes a session that lies unpacked in
    // a folder, which lets the test write a session.json by hand with keys missing or out of
    // range.
    const auto folder = temp.file ("old.corvanta");
    folder.getChildFile ("audio").createDirectory();
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (temp.file ("src.corvanta"), { sessionSample ("A", 1, 1000, 48000.0) }, {}, error));
    auto unpacked = temp.file ("src");
    ASSERT_TRUE (unpackSessionArchive (temp.file ("src.corvanta"), unpacked, error)) << error;
    unpacked.getChildFile ("audio/sample-0001.wav").copyFileTo (folder.getChildFile ("audio/a.wav"));

    // The five array elements are a sample with nothing but its audio, one with an empty path, a
    // plain number, one with bad values, and one whose loop runs far past the end. The same WAV of
    // 1000 frames serves the three that can be read.
    folder.getChildFile ("session.json").replaceWithText (R"({"samples": [
        {"audioFile": "audio/a.wav"},
        {"audioFile": ""},
        5,
        {"audioFile": "audio/a.wav", "loopStart": "500", "loopEnd": 500.7, "hasExistingLoop": true, "helixMode": true,
         "crossfadeSamples": 40, "loopBoundsAuthority": 3, "trimStartPreview": 99999, "autosampleLockedOutputSamples": -5,
         "crossfadeCurve": "", "loopSnapshots": [5, {"valid": true, "loopEnd": 9}]},
        {"audioFile": "audio/a.wav", "loopStart": 10, "loopEnd": 1000000, "hasExistingLoop": true}
    ]})");
    auto loaded = readSessionArchive (temp.file ("old"), error);
    ASSERT_TRUE (loaded.has_value()) << error;
    EXPECT_EQ (loaded->sessionPath, folder);
    // The element with the empty path and the number are passed over without an error, so the
    // indexes below are shifted: samples[1] is the fourth element of the array and samples[2] the
    // fifth.
    ASSERT_EQ (loaded->samples.size(), 3u);

    const auto& bare = loaded->samples[0];
    // A missing number is read as 0, not as the default a fresh object would have. The snapshot
    // check below shows the difference: a slot that was not read keeps 40, while one read without
    // the key has 0.
    EXPECT_EQ (bare.helixAssistPercent, 0);
    EXPECT_EQ (bare.helixBlendPreset, 0);
    EXPECT_EQ (bare.rootNote, 0);
    EXPECT_EQ (bare.autosampleVelocity, 0);
    // These flags and the round robin index are the exceptions: a missing key means true or -1.
    // Treating them like the other missing keys would drop such samples from an export.
    EXPECT_TRUE (bare.includeInExport);
    EXPECT_TRUE (bare.noteNameMiddleCIs3);
    EXPECT_EQ (bare.importRoundRobinIndex, -1);
    // Without a fileName key the last part of the audioFile path is used, so audio/a.wav gives
    // a.wav.
    EXPECT_EQ (bare.fileName, "a.wav");
    EXPECT_EQ (bare.format, "WAV");
    EXPECT_EQ (bare.crossfadeCurve, "linear");
    EXPECT_EQ (bare.sourceFile, folder);

    const auto& flat = loaded->samples[1];
    // A number given as text is accepted, and 500.7 loses its fraction, so start and end meet at
    // 500. A loop without length is no loop: the flag is cleared although the file says true, and
    // the loop mode and the crossfade are reset along with it.
    EXPECT_EQ (flat.loopStart, 500);
    EXPECT_EQ (flat.loopEnd, 500);
    EXPECT_FALSE (flat.hasExistingLoop);
    EXPECT_FALSE (flat.helixMode);
    EXPECT_EQ (flat.crossfadeSamples, 0);
    EXPECT_EQ (flat.loopBoundsAuthority, 0);
    // The trim start has to name a frame that exists, so 99999 becomes 999 for 1000 frames. The
    // loop end differs, as it may equal the length.
    EXPECT_EQ (flat.trimStartPreview, 999);
    EXPECT_EQ (flat.autosampleLockedOutputSamples, 0);
    EXPECT_FALSE (flat.loopSnapshots[0].valid);
    EXPECT_EQ (flat.loopSnapshots[0].helixAssistPercent, 40) << "a slot that is not an object keeps the defaults";
    EXPECT_TRUE (flat.loopSnapshots[1].valid);
    EXPECT_EQ (flat.loopSnapshots[1].loopEnd, 9);
    // Slot 1 is an object with two keys, so its other keys follow the rules for missing keys: the
    // curve becomes equal, where the sample's own curve falls back to linear, and the percentage
    // becomes 0.
    EXPECT_EQ (flat.loopSnapshots[1].crossfadeCurve, "equal");
    EXPECT_EQ (flat.loopSnapshots[1].helixAssistPercent, 0);

    EXPECT_EQ (loaded->samples[2].loopEnd, 1000) << "the end may sit after the last frame, not past it";
    EXPECT_TRUE (loaded->samples[2].hasExistingLoop);
}

TEST (SessionArchive, EmptySessionAndSavingOverAFolder)
{
    TempFolder temp;
    const auto folder = temp.file ("old.corvanta");
    folder.getChildFile ("audio").createDirectory();
    // The folder holds a minimal document, so that it is a session folder by its content and not
    // just by its name when the save takes its place.
    folder.getChildFile ("session.json").replaceWithText ("{}");
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (folder, {}, juce::var(), error)) << error;
    EXPECT_TRUE (folder.existsAsFile()) << "the folder was replaced by an archive";
    // The listing of the parent must hold a single name: the folder that made room and the
    // temporary file of the writer have to be gone after a successful save.
    EXPECT_EQ (folderListing (temp.folder), juce::StringArray ("old.corvanta"));
    auto loaded = readSessionArchive (folder, error);
    ASSERT_TRUE (loaded.has_value()) << error;
    EXPECT_TRUE (loaded->samples.empty());
    EXPECT_EQ (readSessionArchive (temp.file ("missing"), error).has_value(), false);
    EXPECT_EQ (error, "Session file not found.");
}

TEST (SessionArchive, ACancelledReadFails)
{
    TempFolder temp;
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (temp.file ("take"), { sessionSample ("A", 2, 2000, 48000.0), sessionSample ("B", 2, 2000, 48000.0) },
                                      juce::var(), error)) << error;
    // The flag is set before the call, so the result does not depend on timing. A cancel during
    // the work is tested in ProgressRisesToTheEndAndACancelStopsEitherWay.
    const std::atomic<bool> cancel { true };
    EXPECT_FALSE (readSessionArchive (temp.file ("take.corvanta"), error, sessionReadLimits(), &cancel).has_value());
    EXPECT_EQ (error, "Session load cancelled.");

    // A flag that is present but false must not change the outcome. This half also shows that the
    // refusal above came from the flag and not from the archive.
    const std::atomic<bool> goOn { false };
    const auto loaded = readSessionArchive (temp.file ("take.corvanta"), error, sessionReadLimits(), &goOn);
    ASSERT_TRUE (loaded.has_value()) << error;
    EXPECT_EQ (loaded->samples.size(), 2u);
}

//==================================================================================================
// Hostile archives: each fails with its text and writes nothing anywhere.

namespace
{
// One damaged archive and the start of the message it must cause. The Python text runs after a
// shared opening that imports zipfile, sets P and defines wav() and J, so each case has just its
// own steps. A prefix is compared because the rest of some messages depends on the decoder or the
// path.
struct HostileCase
{
    const char* name;
    const char* python;       // builds the archive at path P
    const char* errorPrefix;
};
} // namespace

TEST (SessionArchiveHostile, EachFailsCleanly)
{
    SKIP_WITHOUT_TOOL ("python3");
    // wav(n) builds a mono 24-bit WAV of n silent frames at 48000 Hz: 3 bytes a frame, hence
    // 144000 bytes a second. For n = 10 there are 30 data bytes and the RIFF size is 4 + 8 + 16 +
    // 8 + 30 = 66. J is a document with one sample that names sample-0001.wav.
    const char* wav = "import struct\n"
                      "def wav(n=10):\n"
                      "    data = b'\\0' * (n * 3)\n"
                      "    fmt = struct.pack('<HHIIHH', 1, 1, 48000, 144000, 3, 24)\n"
                      "    return b'RIFF' + struct.pack('<I', 4 + 8 + 16 + 8 + len(data)) + b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt + b'data' + struct.pack('<I', len(data)) + data\n"
                      "J = '{\"samples\": [{\"audioFile\": \"audio/sample-0001.wav\"}]}'\n";
    // In the lying size case the search from the end finds the directory header of the last entry,
    // the WAV. Bytes 24 to 27 of that header are the unpacked size, which is changed from 15044 to
    // 100. The assert makes the script stop if the field is not where it is expected. The symbolic
    // link is made by its Unix mode in the upper half of the external attributes.
    const HostileCase cases[] = {
        { "not a zip", "open(P, 'wb').write(b'this is not a zip archive' * 40)", "session.json missing." },
        { "no session.json", "z = zipfile.ZipFile(P, 'w'); z.writestr('audio/sample-0001.wav', wav()); z.close()", "session.json missing." },
        { "bad json", "z = zipfile.ZipFile(P, 'w'); z.writestr('session.json', '{not json'); z.close()", "Invalid session.json." },
        { "broken wav", "z = zipfile.ZipFile(P, 'w'); z.writestr('session.json', J); z.writestr('audio/sample-0001.wav', b'RIFFjunk'); z.close()",
          "Audio read failed: sample-0001.wav (" },
        // Entries no sample names are passed over unread: nothing escapes, and the sample's own
        // entry is missing.
        { "parent entry", "z = zipfile.ZipFile(P, 'w'); z.writestr('session.json', J); z.writestr('../x', b'escaped'); z.close()",
          "Audio read failed: sample-0001.wav (" },
        { "absolute entry", "z = zipfile.ZipFile(P, 'w'); z.writestr('session.json', J); z.writestr(zipfile.ZipInfo('/tmp/corvanta-hostile-x'), b'escaped'); z.close()",
          "Audio read failed: sample-0001.wav (" },
        { "nested parent entry", "z = zipfile.ZipFile(P, 'w'); z.writestr('session.json', J); z.writestr('audio/../../x', b'escaped'); z.close()",
          "Audio read failed: sample-0001.wav (" },
        { "symlink entry",
          "z = zipfile.ZipFile(P, 'w'); z.writestr('session.json', J); i = zipfile.ZipInfo('audio/sample-0001.wav'); i.create_system = 3; "
          "i.external_attr = (0o120777 << 16); z.writestr(i, '/etc/passwd'); z.close()",
          "Could not open session archive: " },
        { "lying size",
          "z = zipfile.ZipFile(P, 'w'); z.writestr('session.json', J); z.writestr('audio/sample-0001.wav', wav(5000), zipfile.ZIP_DEFLATED); z.close()\n"
          "b = bytearray(open(P, 'rb').read()); n = len(wav(5000)).to_bytes(4, 'little')\n"
          "i = b.rfind(b'PK\\x01\\x02'); assert b[i + 24:i + 28] == n; b[i + 24:i + 28] = (100).to_bytes(4, 'little')\n"
          "open(P, 'wb').write(bytes(b))",
          "Could not open session archive: " },
        { "audioFile outside",
          "z = zipfile.ZipFile(P, 'w'); z.writestr('session.json', '{\"samples\": [{\"audioFile\": \"../a.wav\"}]}'); z.close()",
          "Audio read failed: ../a.wav (outside the session)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto archive = temp.file ("hostile.corvanta");
        runPython (juce::String ("import zipfile\nP = '") + archive.getFullPathName() + "'\n" + wav + c.python);
        ASSERT_TRUE (archive.existsAsFile());

        juce::String error;
        const auto loaded = readSessionArchive (archive, error);
        EXPECT_FALSE (loaded.has_value());
        EXPECT_TRUE (error.startsWith (c.errorPrefix)) << error.toStdString();
        // The listing catches anything written beside the archive, and the line below catches the
        // absolute path, which lies outside the test's folder and would not show here.
        EXPECT_EQ (folderListing (temp.folder), juce::StringArray ({ "hostile.corvanta" }));
        EXPECT_FALSE (juce::File ("/tmp/corvanta-hostile-x").exists());
    }
}

TEST (SessionArchiveHostile, AnEntryThatDeclaresGigabytesTakesOnlyWhatItsBytesCanHold)
{
    SKIP_WITHOUT_TOOL ("python3");
    // A deflated WAV entry of a few dozen bytes whose headers both declare 4,278,190,080 bytes
    // (under the 4 GiB an entry may hold), and the same entry also claiming to take 4,278,190,000
    // bytes of the archive: reading it fails, without taking the memory it claims.
    for (const bool storedSizeLies : { false, true })
    {
        SCOPED_TRACE (storedSizeLies ? "its stored size lies too" : "its size lies");
        TempFolder temp;
        const auto archive = temp.file ("hostile.corvanta");
        // The script changes the sizes in both headers of the WAV entry. In the directory header
        // the unpacked size is at byte 24 and the stored size at 20; in the local header they are
        // at 22 and 18. The search for the local header starts at 1 to step over the document's
        // header at 0. The entry really unpacks to 20004 bytes, and the asserts compare that
        // number before it is overwritten.
        runPython (juce::String ("import zipfile\nP = '") + archive.getFullPathName() + "'\nL = " + (storedSizeLies ? "True" : "False") + "\n"
                   "data = b'RIFF' + bytes(20000)\n"
                   "z = zipfile.ZipFile(P, 'w'); z.writestr('session.json', '{\"samples\": [{\"audioFile\": \"audio/sample-0001.wav\"}]}')\n"
                   "z.writestr('audio/sample-0001.wav', data, zipfile.ZIP_DEFLATED); z.close()\n"
                   "b = bytearray(open(P, 'rb').read()); n = len(data).to_bytes(4, 'little')\n"
                   "big = (0xFF000000).to_bytes(4, 'little'); taken = (0xFEFFFFB0).to_bytes(4, 'little')\n"
                   "i = b.rfind(b'PK\\x01\\x02'); assert b[i + 24:i + 28] == n; b[i + 24:i + 28] = big\n"
                   "j = b.find(b'PK\\x03\\x04', 1); assert b[j + 22:j + 26] == n; b[j + 22:j + 26] = big\n"
                   "if L: b[i + 20:i + 24] = taken; b[j + 18:j + 22] = taken\n"
                   "open(P, 'wb').write(bytes(b))");
        ASSERT_TRUE (archive.existsAsFile());

        juce::String error;
        // First the whole reader has to refuse the archive with a message. The steps below then
        // use the ZIP source directly, because the size of the buffer it took cannot be seen
        // through readSessionArchive.
        EXPECT_FALSE (readSessionArchive (archive, error).has_value());
        EXPECT_FALSE (error.isEmpty());

        ZipArchiveSource zip;
        juce::String reason;
        juce::MemoryBlock bytes;
        size_t size = 0;
        // The calls go in this order: open, then plan, then readEntry. A refusal in either of the
        // first two is a good outcome, as no buffer for the entry exists by then.
        if (! zip.open (archive, reason) || ! zip.plan (reason))
            continue; // refused before anything of it is read
        EXPECT_FALSE (zip.readEntry ("audio/sample-0001.wav", bytes, size, reason));
        EXPECT_FALSE (reason.isEmpty());
        // The buffer may hold at most 2 MiB, or 2097152 bytes, where the headers claim over 4
        // billion. So memory has to follow the bytes that really arrive and not the declared size.
        EXPECT_LE (bytes.getSize(), size_t (2) << 20) << reason;
        EXPECT_EQ (folderListing (temp.folder), juce::StringArray ({ "hostile.corvanta" }));
    }
}

//==================================================================================================

TEST (SessionArchiveFailures, AFailedWriteKeepsTheOldSessionAndLeavesNothing)
{
    struct Row
    {
        rlim_t limit;
        const char* error;
    };
    // A WAV of 20000 stereo frames is 120000 bytes of samples, written straight into the archive:
    // the limit strikes in the middle of the WAV, or after it (in the archive's directory).
    const int frames = 20000;
    // 44 bytes of header and 6 bytes for each stereo frame of 24 bits make 120044. The first limit
    // of 60000 is reached about half way through the WAV, while the second, 120344, has room for
    // the whole WAV but not for the entire archive.
    const rlim_t wavBytes = 44 + frames * 6;
    const char* tooLarge = "Could not write session archive: the archive is larger than this program may write (file-size limit) "
                           "(File too large).";
    for (const auto& row : { Row { 60000, tooLarge }, Row { wavBytes + 300, tooLarge } })
    {
        SCOPED_TRACE ((int) row.limit);
        TempFolder temp;
        const auto target = temp.file ("kept.corvanta");
        target.replaceWithText ("previous session bytes");
        juce::String error;
        bool written = true;
        {
            // The limit lives in a block of its own, so it has ended before the checks run. The
            // result is kept in written, declared outside, to be judged after that.
            FileSizeLimit limit (row.limit);
            written = writeSessionArchive (target, { sessionSample ("Big", 2, frames, 48000.0) }, juce::var(), error);
        }
        EXPECT_FALSE (written);
        EXPECT_EQ (error, row.error);
        // The target still holds its old text, so the new archive cannot have been written in
        // place: a failure half way through would have cut the old file.
        EXPECT_EQ (target.loadFileAsString(), "previous session bytes");
        EXPECT_EQ (folderListing (temp.folder), juce::StringArray ({ "kept.corvanta" }));
    }
}

TEST (SessionArchiveFailures, AFullDiskAReadOnlyFolderAndAFileSizeLimitSayWhyAndKeepTheOldSession)
{
    for (const auto failure : { FolderFailure::diskFull, FolderFailure::readOnly, FolderFailure::fileSizeLimit })
    {
        SCOPED_TRACE (describe (failure));
        TempFolder temp;
        const auto folder = temp.file ("Sessions");
        ASSERT_TRUE (folder.createDirectory());
        const auto target = folder.getChildFile ("kept.corvanta");
        // The body reports through its returned text, empty when all went well, and the test
        // compares that text once at the end. An empty optional means that the failing folder
        // could not be set up, which skips the test instead of failing it.
        const auto verdict = runWithFailingFolder (
            folder, failure, [&] { target.replaceWithText ("previous session bytes"); },
            [&]() -> std::string {
                // The message is checked in two parts: how it starts, which tells the step that
                // failed, and the system's reason for this kind of failure. Either step may be the
                // one that fails, as a read-only folder can refuse the file before a byte is
                // written.
                juce::String error;
                if (writeSessionArchive (target, { sessionSample ("Big", 2, 20000, 48000.0) }, juce::var(), error))
                    return "the failed save reported success";
                // What failed and why: the session's own text, then the system's words.
                if (! (error.startsWith ("Could not write session archive: ") || error.startsWith ("Could not create session archive: ")))
                    return "unexpected text: " + error.toStdString();
                if (! error.contains (systemReason (failure)))
                    return "no reason: " + error.toStdString();
                if (target.loadFileAsString() != "previous session bytes")
                    return "the old session changed";
                // The entry called filler is taken out of the listing first, so that it does not
                // count as something the writer left behind.
                auto left = entriesOf (folder);
                left.removeString ("filler");
                if (left != juce::StringArray ("kept.corvanta"))
                    return "left behind: " + left.joinIntoString (", ").toStdString();
                return {};
            },
            60000);
        if (! verdict.has_value())
            GTEST_SKIP() << "this machine cannot make a folder fail (no mount namespaces)";
        EXPECT_EQ (*verdict, "");
    }
}

TEST (SessionArchive, ANameOfTheLongestLengthTheFileSystemTakesIsWrittenAndReadBack)
{
    // The export dialog offers names this long; the temporary beside the archive must still fit.
    TempFolder temp;
    // The text is cut to 246 characters and the extension adds 9, which makes 255, the longest
    // name common file systems take. The characters are plain ASCII, so bytes and characters
    // agree; the next line checks this.
    const auto target = temp.file (juce::String::repeatedString ("Strings ", 40).substring (0, 246) + ".corvanta");
    ASSERT_EQ (target.getFileName().getNumBytesAsUTF8(), 255u);
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (target, { sessionSample ("Take", 2, 3000, 48000.0) }, juce::var(), error)) << error;
    auto loaded = readSessionArchive (target, error);
    ASSERT_TRUE (loaded.has_value()) << error;
    EXPECT_EQ (loaded->samples.size(), 1u);
    EXPECT_EQ (loaded->sessionPath, target);
}

namespace
{
/** A session folder (the archive's content unpacked into a folder named like an archive) holding
    one sample. */
void makeSessionFolder (const juce::File& folder, const juce::File& scratch)
{
    // gtest's ASSERT macros need a function that returns nothing, and a failing one leaves this
    // helper alone. The archive stays in the scratch folder as one.corvanta, so callers put the
    // session folder in a directory of its own and list that one.
    juce::String error;
    const auto archive = scratch.getChildFile ("one.corvanta");
    ASSERT_TRUE (writeSessionArchive (archive, { sessionSample ("Old", 2, 2000, 48000.0) }, juce::var(), error)) << error;
    ASSERT_TRUE (unpackSessionArchive (archive, folder, error)) << error;
    ASSERT_TRUE (folder.getChildFile ("session.json").existsAsFile());
}
} // namespace

TEST (SessionArchive, ASessionFolderOfAnyNameTheFileSystemTakesIsSavedOver)
{
    // The folder goes aside while the new archive takes its place: under its own name plus a
    // suffix, a name of 218 bytes or more was one the file system refused.
    for (const int bytes : { 240, 255 })
    {
        SCOPED_TRACE (bytes);
        TempFolder temp;
        // The extension takes 9 of the bytes, so 240 leaves 231 for the text and 255 leaves 246.
        // The extra level called sessions keeps the helper's archive out of the listing at the
        // end.
        const auto folder = temp.file ("sessions").getChildFile (juce::String::repeatedString ("Strings ", 40).substring (0, bytes - 9) + ".corvanta");
        ASSERT_EQ ((int) folder.getFileName().getNumBytesAsUTF8(), bytes);
        makeSessionFolder (folder, temp.folder);

        juce::String error;
        ASSERT_TRUE (writeSessionArchive (folder, { sessionSample ("New A", 2, 3000, 48000.0), sessionSample ("New B", 1, 3000, 48000.0) },
                                          juce::var(), error))
            << error;
        EXPECT_TRUE (folder.existsAsFile());
        auto loaded = readSessionArchive (folder, error);
        ASSERT_TRUE (loaded.has_value()) << error;
        // The old folder held one sample and the new session has two, so the count proves that the
        // new content is read. The line below shows that the folder moved aside was removed
        // afterwards.
        EXPECT_EQ (loaded->samples.size(), 2u);
        EXPECT_EQ (folderListing (folder.getParentDirectory()), juce::StringArray (folder.getFileName()));
    }
}

TEST (SessionArchiveFailures, ASessionFolderThatCannotGoAsideSaysWhyAndStays)
{
    // A folder the system will not move (a mount point): the save says so in the system's words,
    // the folder keeps the old session, and the new archive does not stay behind.
    TempFolder temp;
    const auto sessions = temp.file ("sessions");
    const auto folder = sessions.getChildFile ("Mounted.corvanta");
    makeSessionFolder (folder, temp.folder);
    // Linux refuses to rename a directory that is a mount point and reports it as busy. This makes
    // the moving aside fail after the new archive could already be written, which is the case
    // where something might be left behind.
    const auto verdict = runWithMountPoint (folder, [&]() -> std::string {
        juce::String error;
        if (writeSessionArchive (folder, { sessionSample ("New", 2, 3000, 48000.0) }, juce::var(), error))
            return "the failed save reported success";
        // The whole message is compared, the system's words included, since both the failing step
        // and its cause are known here.
        if (error != "Could not overwrite existing session folder: it could not be moved aside (Device or resource busy).")
            return "unexpected text: " + error.toStdString();
        auto loaded = readSessionArchive (folder, error);
        // The folder is opened again as a session. One sample named Old.wav means that the content
        // is the one makeSessionFolder stored, and not the new session, which also has one sample.
        if (! loaded.has_value() || loaded->samples.size() != 1 || loaded->samples[0].fileName != "Old.wav")
            return "the old session changed: " + error.toStdString();
        if (entriesOf (sessions) != juce::StringArray ("Mounted.corvanta"))
            return "left behind: " + entriesOf (sessions).joinIntoString (", ").toStdString();
        return {};
    });
    if (! verdict.has_value())
        GTEST_SKIP() << "this machine cannot make a mount point (no mount namespaces)";
    EXPECT_EQ (*verdict, "");
}

//==================================================================================================
// The writer never saves an archive its own reader refuses: for each of the reader's limits, an
// archive that passes it only loosely is refused by the reader, and the writer with that limit
// refuses the same session before it creates anything.

namespace
{
juce::var nestedUi (int depth)
{
    // The innermost object is empty and each pass wraps one more around it, so a depth of 80 gives
    // 81 objects inside each other, and the document adds its own level. Each outer object is
    // handed to a var at once, which then owns it.
    juce::var inner (new juce::DynamicObject());
    for (int i = 0; i < depth; ++i)
    {
        auto* outer = new juce::DynamicObject();
        outer->setProperty ("next", inner);
        inner = juce::var (outer);
    }
    return inner;
}
} // namespace

TEST (SessionArchiveLimits, TheWriterRefusesWhatItsReaderWouldRefuse)
{
    // tighten changes one limit of the default set. The row with a ui value is the exception: it
    // tightens nothing and relies on the nesting depth that the parser accepts.
    struct Row
    {
        const char* name;
        std::function<void (ZipReadLimits&)> tighten;
        juce::var ui;
        const char* errorStart;
    };
    // The WAVs below take 132344 and 264644 bytes. A total of 100000 is too small for either, and
    // 200000 for one entry lies between them, so the message has to name sample 2. Two entries
    // leave room for the document and one WAV, hence at most 1 sample. The document limit of 2000
    // bytes applies to session.json alone.
    const std::vector<Row> rows {
        { "whole archive over the limit", [] (ZipReadLimits& l) { l.maxTotalBytes = 100'000; }, {},
          "The session is too large to open again: it would unpack to " },
        { "one WAV over the entry limit", [] (ZipReadLimits& l) { l.maxEntryBytes = 200'000; }, {},
          "Sample 2 is too large for a session to open again" },
        { "too many entries", [] (ZipReadLimits& l) { l.maxEntries = 2; }, {},
          "The session has too many samples to open again (2; at most 1)." },
        { "document over its limit",
          [] (ZipReadLimits& l) { l.limitForEntry = [] (const juce::String& n, juce::int64) { return n == "session.json" ? 2000 : -1; }; },
          {}, "The session's document would be too large to open again" },
        { "document nested deeper than the parser reads", [] (ZipReadLimits&) {}, nestedUi (80),
          "The session's document is too complex to open again" },
    };
    // Two stereo notes of 0.5 s and 1 s at 44.1 kHz: WAVs of about 132 kB and 265 kB.
    const std::vector<SampleModel> samples { sessionSample ("Pad C3", 2, 22050, 44100.0),
                                             sessionSample ("Pad C4", 2, 44100, 44100.0) };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TempFolder temp;
        // The limits are built anew from the defaults on each call, so the reader and the writer
        // get the same tightened set and nothing carries over from one row to the next.
        const auto tight = [&row]
        {
            auto limits = sessionReadLimits();
            row.tighten (limits);
            return limits;
        };

        // Written without the limit, the archive is refused by a reader that has it.
        juce::String error;
        const auto loose = temp.file ("loose.corvanta");
        // Only the nesting row has an object as its ui; the others hold a void value. The writer
        // refuses that row under the normal limits too, so its archive cannot come from
        // writeSessionArchive.
        if (row.ui.isObject())
        {
            auto limits = sessionReadLimits();
            // No parser can be loosened here: the document is written by hand around the nesting.
            ASSERT_TRUE (writeSessionArchive (loose, samples, juce::var(), error, limits)) << error;
            juce::String reason;
            const auto unpacked = temp.file ("unpacked");
            ASSERT_TRUE (unpackSessionArchive (loose, unpacked, reason)) << reason;
            const auto json = unpacked.getChildFile ("session.json");
            // The session is saved with an empty ui first, then the null in the text is replaced
            // by the nested objects. This depends on the writer's exact spelling with one space
            // after the colon; with another spelling nothing would be replaced and the reader
            // would open the archive.
            json.replaceWithText (json.loadFileAsString().replace ("\"ui\": null", "\"ui\": " + juce::JSON::toString (row.ui, true)));
            // A juce::FileOutputStream on an existing file continues at its end, so the old
            // archive has to be deleted before the new one is written under the same name.
            loose.deleteFile();
            juce::ZipFile::Builder builder;
            // The second argument is the compression level: 9 deflates the document and 0 stores
            // the WAVs, which is the layout the program's writer uses.
            builder.addFile (json, 9, "session.json");
            for (const auto& wav : unpacked.getChildFile ("audio").findChildFiles (juce::File::findFiles, false, "*.wav"))
                builder.addFile (wav, 0, "audio/" + wav.getFileName());
            juce::FileOutputStream out (loose);
            ASSERT_TRUE (builder.writeToStream (out, nullptr));
            out.flush();
        }
        else
        {
            ASSERT_TRUE (writeSessionArchive (loose, samples, row.ui, error)) << error;
        }
        // This half shows that the limit matters to the reader. Without it a writer that refuses
        // too much would pass the test just as well.
        EXPECT_FALSE (readSessionArchive (loose, error, tight()).has_value()) << "the reader opened it";

        // The writer with the same limit refuses before it creates anything: the old archive
        // stays, nothing is left beside it, and the reason says what.
        const auto before = folderListing (temp.folder);
        const auto target = temp.file ("kept.corvanta");
        target.replaceWithText ("previous session bytes");
        EXPECT_FALSE (writeSessionArchive (target, samples, row.ui, error, tight()));
        // The message has to name the cause that belongs to the row. Otherwise a refusal for
        // another reason, such as a different limit being reached first, would pass unnoticed.
        EXPECT_TRUE (error.startsWith (row.errorStart)) << error;
        EXPECT_EQ (target.loadFileAsString(), "previous session bytes");
        // The first listing was taken before the target existed, so the target is removed from the
        // second one. What remains, the loose archive and for one row the unpacked folder, has to
        // be unchanged.
        auto after = folderListing (temp.folder);
        after.removeString ("kept.corvanta");
        EXPECT_EQ (after, before);
    }
}

TEST (SessionArchiveLimits, SavingAndOpeningNeedNoTemporarySpace)
{
    // The writer stores each WAV straight into the archive and the reader reads each one straight
    // into memory: neither puts anything in the temporary folder, so the free space there (which
    // other programs change at any moment) decides nothing. A reserve larger than any disk is
    // left unchecked, and the session saves and opens again bit for bit.
    TempFolder temp;
    const auto temporary = temp.file ("tmp");
    ASSERT_TRUE (temporary.createDirectory());
    auto limits = sessionReadLimits();
    // No disk can leave this much free, so a check of the free space anywhere on these two paths
    // would refuse. Taking a quarter of the largest value leaves room to add the sizes of the
    // entries without overflow.
    limits.freeSpaceReserve = std::numeric_limits<juce::int64>::max() / 4;
    std::vector<SampleModel> samples { sessionSample ("Pad C3", 2, 22050, 44100.0), sessionSample ("Pad C4", 1, 44100, 44100.0) };
    // Rounding the audio to values a 24-bit file can hold comes before the save. After that the
    // comparison at the end can ask for equality instead of a tolerance.
    for (auto& s : samples)
        onDecodedGrid (s);
    const auto archive = temp.file ("pads.corvanta");
    juce::String error;
    std::optional<LoadedSession> loaded;
    {
        // The redirection covers both calls and the listing, and ends with the block. The loaded
        // session is declared outside so that it can be compared afterwards.
        ScopedTemporaryFolder redirected (temporary);
        ASSERT_TRUE (writeSessionArchive (archive, samples, juce::var(), error, limits)) << error;
        loaded = readSessionArchive (archive, error, limits);
        EXPECT_TRUE (folderListing (temporary).isEmpty()) << folderListing (temporary).joinIntoString (", ");
    }
    ASSERT_TRUE (loaded.has_value()) << error;
    ASSERT_EQ (loaded->samples.size(), 2u);
    // For the mono sample std::min picks channel 0 both times, so the two channels that were read
    // are each compared with the single original one.
    for (size_t i = 0; i < samples.size(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_TRUE (std::equal (loaded->samples[i].audio.get().getReadPointer (ch),
                                     loaded->samples[i].audio.get().getReadPointer (ch) + samples[i].length,
                                     samples[i].audio.get().getReadPointer (std::min (ch, samples[i].numberOfChannels - 1))))
                << "sample " << i << " channel " << ch;
}

TEST (SessionArchiveLimits, UnpackingToFilesNeedsTheFreeSpaceTheVolumeReports)
{
    // Unpacking to files is the one road that needs room on a disk: it refuses an archive whose
    // entries would leave less than the reserve free. The free space is asked through the limits,
    // so the figure here is the test's own and not whatever the volume holds at that moment.
    TempFolder temp;
    const auto archive = temp.file ("pads.corvanta");
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (archive, { sessionSample ("Pad C3", 2, 22050, 44100.0), sessionSample ("Pad C4", 1, 44100, 44100.0) },
                                      juce::var(), error)) << error;
    // The sum is taken with JUCE's ZIP reader from the sizes in the directory, the document
    // included. It is the figure that the free space in each row is built from and that the
    // refusal has to quote.
    juce::int64 total = 0;
    {
        juce::ZipFile zip (archive);
        for (int i = 0; i < zip.getNumEntries(); ++i)
            total += zip.getEntry (i)->uncompressedSize;
    }
    ASSERT_GT (total, 200'000);

    // With something free, the volume reports total + reserve + the row's offset. An offset of 0
    // leaves exactly the reserve and must pass, while -1 must fail, which fixes the comparison to
    // the byte. The third row covers a volume that reports 0.
    struct Row
    {
        const char* name;
        bool nothingFree;
        juce::int64 beyondEntriesAndReserve; // when something is free
        bool unpacks;
    };
    for (const auto& row : { Row { "exactly the entries' room", false, 0, true }, Row { "one byte short", false, -1, false },
                             Row { "nothing free", true, 0, false } })
    {
        SCOPED_TRACE (row.name);
        const auto folder = temp.file ("unpacked");
        folder.deleteRecursively();
        auto limits = sessionReadLimits();
        juce::File asked;
        // The function refers to limits, asked and row by reference, which is sound because it is
        // called within this pass of the loop. Since the reserve is read when the question is
        // asked, the figure agrees with the limits in use.
        limits.freeBytesOnVolume = [&] (const juce::File& f) {
            asked = f;
            return row.nothingFree ? juce::int64 (0) : total + limits.freeSpaceReserve + row.beyondEntriesAndReserve;
        };
        juce::String reason;
        EXPECT_EQ (unpackSessionArchive (archive, folder, reason, limits), row.unpacks) << reason;
        // The question is about the destination itself, which was deleted just above, and not
        // about the archive's folder: the two can lie on different volumes.
        EXPECT_EQ (asked, folder);
        if (row.unpacks)
        {
            EXPECT_TRUE (folder.getChildFile ("session.json").existsAsFile());
            EXPECT_EQ (folder.getChildFile ("audio").getNumberOfChildFiles (juce::File::findFiles), 2);
        }
        else
        {
            // The message gives the size of the entries without the reserve. Nothing may be in the
            // folder at this point, so the check has to come before the first entry is written.
            EXPECT_EQ (reason, "not enough free space to unpack (" + juce::String (total) + " bytes)");
            EXPECT_TRUE (folderListing (folder).isEmpty()) << folderListing (folder).joinIntoString (", ");
        }
    }

    // Reading the session needs no room on any disk, whatever the volume is said to hold.
    auto limits = sessionReadLimits();
    // The same archive that could not be unpacked has to open with 0 bytes reported free, because
    // the reader puts the entries in memory.
    limits.freeBytesOnVolume = [] (const juce::File&) { return juce::int64 (0); };
    const auto loaded = readSessionArchive (archive, error, limits);
    ASSERT_TRUE (loaded.has_value()) << error;
    EXPECT_EQ (loaded->samples.size(), 2u);
}

TEST (SessionArchiveLimits, ASampleTooLongToDecodeAgainIsNamed)
{
    // 600 million frames decode to 4.5 GiB of float audio, past the decoder's budget per file.
    const auto refusal = sessionArchiveRefusal ("{}", { 1000, 600'000'000 }, { 2, 1 });
    // The refusal is worked out from the document's text, the frame counts and the channel counts,
    // so no audio of that length has to exist. The long sample is mono but is opened as two
    // channels: 600 million frames at 2 floats of 4 bytes are 4.8 billion bytes.
    ASSERT_TRUE (refusal.has_value());
    EXPECT_TRUE (refusal->startsWith ("Sample 2 is too long for a session to open again")) << *refusal;
    EXPECT_FALSE (sessionArchiveRefusal ("{}", { 1000, 44100 }, { 2, 1 }).has_value());
}

//==================================================================================================
// The streamed writer and reader against what sessions held before: every WAV byte for byte as
// JUCE's WAV writer made it from a copy of the stored audio, archives laid out by another ZIP
// writer (as the first sessions were) opening bit for bit, and the archive still opening through
// the route that unpacks it to files.

namespace
{
/** A session's WAV as it was stored before the writer streamed: JUCE's WAV writer over a copy
    of the sample's audio in the stored shape (1..2 channels, at least one frame). */
juce::MemoryBlock formerSessionWav (const SampleModel& sample)
{
    const auto& audio = sample.audio.get();
    // The buffer's own channel count comes first; the numberOfChannels field is used when there is
    // no audio. Four channels give 2, and a sample with neither audio nor a count gives 1.
    const int channels = std::clamp (audio.getNumChannels() > 0 ? audio.getNumChannels() : std::max (1, sample.numberOfChannels), 1, 2);
    // At least one frame is made and cleared, so a sample without frames becomes one silent frame.
    // The copy below then takes the frames that exist and leaves the rest at zero.
    juce::AudioBuffer<float> buffer (channels, std::max (1, audio.getNumSamples()));
    buffer.clear();
    for (int ch = 0; ch < std::min (audio.getNumChannels(), channels); ++ch)
        buffer.copyFrom (ch, 0, audio, ch, 0, audio.getNumSamples());
    juce::MemoryBlock bytes;
    {
        // The writer owns the output stream, and both end with this block. That matters because
        // the WAV header gets its final sizes and the memory block its final length when they are
        // closed, so bytes is complete just after it.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), sessionWavSampleRate (sample), (unsigned int) channels, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        writer->flush();
    }
    return bytes;
}

/** The bytes of one entry as the archive holds them. */
juce::MemoryBlock entryBytes (const juce::File& archive, const juce::String& name)
{
    // A failure is added to the running test and an empty block returned, since ASSERT cannot be
    // used in a function that returns a value. A comparison with real WAV bytes then fails as
    // well.
    ZipArchiveSource zip;
    juce::String reason;
    juce::MemoryBlock bytes;
    size_t size = 0;
    if (! zip.open (archive, reason) || ! zip.plan (reason) || ! zip.readEntry (name, bytes, size, reason))
    {
        ADD_FAILURE() << name << ": " << reason;
        return {};
    }
    // readEntry gives the number of valid bytes separately, so the block is cut to that size
    // before it is compared as a whole.
    bytes.setSize (size);
    return bytes;
}

/** An instrument as a user keeps it: 22 notes in two velocity layers of two takes each (88
    samples), mono and stereo, loops, crossfades, trims, snapshots and names of every kind, the
    audio on the grid a 24-bit recording decodes to. */
std::vector<SampleModel> instrumentSamples()
{
    std::vector<SampleModel> out;
    for (int note = 0; note < 22; ++note)
        for (int layer = 0; layer < 2; ++layer)
            for (int take = 0; take < 2; ++take)
            {
                // The index is 4 * note + 2 * layer + take and runs from 0 to 87. Most fields
                // below depend on it with different divisors, so that neighbouring samples differ
                // in several fields and a mix-up between two of them shows.
                const int index = (int) out.size();
                // The lengths grow by 37 frames from 1500 to 4719, so no two samples are equally
                // long and swapped audio cannot pass. Every fifth note is mono, which makes 20 of
                // the 88.
                auto s = sessionSample ("Cello " + juce::String (36 + note) + (layer == 0 ? " pp" : " ff") + " rr" + juce::String (take + 1),
                                        note % 5 == 0 ? 1 : 2, 1500 + 37 * index, note % 3 == 0 ? 44100.0 : 48000.0);
                onDecodedGrid (s);
                s.rootNote = 36 + note;
                s.autosampleVelocity = layer == 0 ? 40 : 110;
                s.autosampleUsedVelocityLayers = true;
                s.autosampleRoundRobinIndex = take + 1;
                s.importDynamicsLayer = layer == 0 ? "pp" : "ff";
                // Every seventh sample has no loop, and its loop points and crossfade are set to 0
                // to match what the reader returns for it. For the others the start is at most 287
                // and the end at least 1437, so the reader's clamps leave them alone.
                s.hasExistingLoop = index % 7 != 0;
                s.loopStart = s.hasExistingLoop ? 200 + index : 0;
                s.loopEnd = s.hasExistingLoop ? s.length - 100 : 0;
                s.crossfadeSamples = s.hasExistingLoop ? 40 + index : 0;
                s.crossfadeCurve = index % 2 == 0 ? "equal" : "late";
                s.helixMode = s.hasExistingLoop && index % 3 == 0; // an unlooped sample reads back without its loop modes
                s.helixAssistPercent = 40 + index % 50;
                s.trimStartPreview = index;
                s.trimEndPreview = (int) s.length - 10;
                s.trimEndUseFade = index % 2 == 1;
                s.exportName = "Cello " + juce::String (index) + " ß";
                s.includeInExport = index % 11 != 0;
                // One slot in four is filled, and the slot moves with the index. A reader that
                // shifted the slots or read them all into the first would be noticed.
                s.loopSnapshots[(size_t) (index % 4)].valid = true;
                s.loopSnapshots[(size_t) (index % 4)].loopStart = 100;
                s.loopSnapshots[(size_t) (index % 4)].loopEnd = 900 + index;
                s.loopSnapshots[(size_t) (index % 4)].crossfadeCurve = "smooth";
                out.push_back (std::move (s));
            }
    return out;
}

/** The sample as a read gives it back: mono as two equal channels. */
juce::AudioBuffer<float> asRead (const SampleModel& s)
{
    // Needs audio with at least one channel: std::min picks channel 0 twice for mono, and channels
    // 0 and 1 for stereo. The samples of instrumentSamples have one or two.
    const auto& audio = s.audio.get();
    juce::AudioBuffer<float> two (2, audio.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        two.copyFrom (ch, 0, audio, std::min (ch, audio.getNumChannels() - 1), 0, audio.getNumSamples());
    return two;
}

void expectEveryFieldAndBitOfAudio (const std::vector<SampleModel>& written, const LoadedSession& read, const juce::File& archive)
{
    ASSERT_EQ (read.samples.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i)
    {
        SCOPED_TRACE (written[i].fileName);
        const auto& y = read.samples[i];
        EXPECT_EQ (y.sourceFile, archive);
        // The sample is copied because the channel count in the written one has to be adjusted
        // before the comparison. Both sides then go through sampleToSessionVar with the same path,
        // as in the round-trip test, and the audio is compared bit by bit and not within a
        // tolerance.
        auto expected = written[i];
        expected.numberOfChannels = 2; // a mono sample comes back as two equal channels
        EXPECT_EQ (juce::JSON::toString (sampleToSessionVar (expected, "a")), juce::JSON::toString (sampleToSessionVar (y, "a")));
        EXPECT_TRUE (sameBits (asRead (written[i]), y.audio.get()));
    }
}
} // namespace

TEST (SessionArchiveStreaming, EveryWavIsByteForByteWhatTheSessionStoredBefore)
{
    struct Row
    {
        const char* name;
        SampleModel sample;
    };
    SampleModel silent;
    // Two different kinds of emptiness follow: this sample has no audio buffer set, so its channel
    // count comes from the field, while the next one has a buffer of two channels with no frames.
    silent.fileName = "silent.wav";
    silent.numberOfChannels = 2;
    auto framesless = sessionSample ("Framesless", 2, 10, 48000.0);
    framesless.audio = juce::AudioBuffer<float> (2, 0);
    auto unknownRate = sessionSample ("Unknown rate", 2, 300, 48000.0);
    unknownRate.sampleRate = std::numeric_limits<double>::quiet_NaN();
    // Every third frame is overwritten, with 1.5 where the index is even and -1.0 where it is odd.
    // This covers values past full scale and the negative limit, where two conversions to 24 bits
    // are most likely to part.
    auto loud = sessionSample ("Loud", 2, 2000, 96000.0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2000; i += 3)
            loud.audio.edit().setSample (ch, i, i % 2 == 0 ? 1.5f : -1.0f); // past full scale, clipped alike
    const std::vector<Row> rows {
        { "stereo", sessionSample ("Stereo", 2, 4410, 44100.0) },
        { "mono", sessionSample ("Mono", 1, 4000, 48000.0) },
        { "four channels", sessionSample ("Wide", 4, 500, 48000.0) },
        { "no audio", silent },
        { "no frames", framesless },
        { "rate below 1000", sessionSample ("Slow", 2, 100, 500.0) },
        { "rate not a number", unknownRate },
        { "beyond full scale", loud },
    };
    // The samples are taken in the order of the rows, so index i stands for the same case in the
    // row's name, the entry's name and the expected bytes.
    std::vector<SampleModel> samples;
    for (const auto& row : rows)
        samples.push_back (row.sample);
    TempFolder temp;
    const auto archive = temp.file ("shapes.corvanta");
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (archive, samples, juce::var(), error)) << error;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE (rows[i].name);
        // The whole entry is compared, header included, so an additional chunk or a size field
        // that was left unfinished fails just like a wrong audio value.
        EXPECT_EQ (entryBytes (archive, "audio/" + sessionWavName ((int) i)), formerSessionWav (samples[i]));
    }
}

TEST (SessionArchiveStreaming, AnInstrumentOpensBitForBitFromThisWriterAndFromAnotherZipWriter)
{
    TempFolder temp;
    const auto samples = instrumentSamples();
    const auto archive = temp.file ("Cello.corvanta");
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (archive, samples, juce::var(), error)) << error;
    auto loaded = readSessionArchive (archive, error);
    ASSERT_TRUE (loaded.has_value()) << error;
    expectEveryFieldAndBitOfAudio (samples, *loaded, archive);

    // The same files laid out by JUCE's ZIP writer, as the first sessions were (deflated document,
    // stored WAVs, sizes in the headers rather than patched in), open the same.
    const auto former = temp.file ("Former.corvanta");
    {
        // The builder takes over the streams it is given, and each stream keeps its own copy of
        // the bytes (the true argument). The temporary blocks may therefore be gone by the time
        // writeToStream reads them.
        juce::ZipFile::Builder builder;
        const auto json = entryBytes (archive, "session.json");
        builder.addEntry (new juce::MemoryInputStream (json, true), 9, "session.json", juce::Time::getCurrentTime());
        for (size_t i = 0; i < samples.size(); ++i)
            builder.addEntry (new juce::MemoryInputStream (formerSessionWav (samples[i]), true), 0, "audio/" + sessionWavName ((int) i),
                              juce::Time::getCurrentTime());
        juce::FileOutputStream out (former);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    auto formerLoaded = readSessionArchive (former, error);
    ASSERT_TRUE (formerLoaded.has_value()) << error;
    expectEveryFieldAndBitOfAudio (samples, *formerLoaded, former);

    // Unpacked to files and decoded one by one, as a reader that unpacks does, the archive gives
    // the same audio.
    const auto unpacked = temp.file ("unpacked");
    ASSERT_TRUE (unpackSessionArchive (archive, unpacked, error)) << error;
    // The step of 9 takes ten samples, from index 0 to 81. They are compared with the session that
    // was loaded above, so both ways of reading the archive have to end in the same bits.
    for (size_t i = 0; i < samples.size(); i += 9)
    {
        const auto decoded = decodeAudioFile (unpacked.getChildFile ("audio/" + sessionWavName ((int) i)), error, false);
        ASSERT_TRUE (decoded.has_value()) << error;
        EXPECT_TRUE (sameBits (decoded->audio, loaded->samples[i].audio.get())) << i;
    }
}

TEST (SessionArchiveStreaming, ProgressRisesToTheEndAndACancelStopsEitherWay)
{
    TempFolder temp;
    const auto samples = instrumentSamples();
    const auto archive = temp.file ("Cello.corvanta");
    // Collects the reported shares under a lock, so that reports arriving from more than one
    // thread do not damage the list. Equal neighbours are accepted, a step back is not, and the
    // last value has to be exactly 1.0, so the final report may not be a rounded sum.
    struct Seen
    {
        std::mutex lock;
        std::vector<double> shares;
        void add (double done)
        {
            const std::lock_guard<std::mutex> hold (lock);
            shares.push_back (done);
        }
        bool risesToTheEnd()
        {
            const std::lock_guard<std::mutex> hold (lock);
            return ! shares.empty() && std::is_sorted (shares.begin(), shares.end()) && shares.back() == 1.0;
        }
    };
    juce::String error;
    {
        Seen seen;
        ASSERT_TRUE (writeSessionArchive (archive, samples, juce::var(), error, sessionReadLimits(), nullptr,
                                          [&seen] (double done) { seen.add (done); }))
            << error;
        EXPECT_TRUE (seen.risesToTheEnd());
    }
    {
        Seen seen;
        ASSERT_TRUE (readSessionArchive (archive, error, sessionReadLimits(), nullptr, [&seen] (double done) { seen.add (done); }).has_value())
            << error;
        EXPECT_TRUE (seen.risesToTheEnd());
    }

    // A cancel part of the way through: the write leaves the previous archive and nothing beside
    // it, the read gives nothing.
    const auto bytesBefore = archive.loadFileAsString();
    std::atomic<bool> cancel { false };
    // The flag is raised by the first report above zero, from inside the work itself. The cancel
    // therefore comes after the work has begun without depending on timing, and the caller has to
    // look at the flag again after reporting.
    const auto cancelOnceStarted = [&cancel] (double done) {
        if (done > 0.0)
            cancel = true;
    };
    // This save passes a different ui than the first one did. If it went through despite the
    // cancel, the document would differ and the comparison of the bytes below would show it.
    EXPECT_FALSE (writeSessionArchive (archive, samples, uiWithEveryKey(), error, sessionReadLimits(), &cancel, cancelOnceStarted));
    EXPECT_EQ (error, "Session save cancelled.");
    EXPECT_EQ (archive.loadFileAsString(), bytesBefore);
    EXPECT_EQ (folderListing (temp.folder), juce::StringArray ("Cello.corvanta"));
    // The flag is lowered again first. Left raised, the read would stop at its start and the
    // cancel during the work would go untested.
    cancel = false;
    EXPECT_FALSE (readSessionArchive (archive, error, sessionReadLimits(), &cancel, cancelOnceStarted).has_value());
    EXPECT_EQ (error, "Session load cancelled.");
}
