// The session's `ui` object, the profile document and the last-folder files: their written form
// and the reader's defaults, clamps and "leave unchanged" rules.

#include "session/LastFolderFiles.h"
#include "session/ProfileDocument.h"
#include "session/SessionUiState.h"
#include "SessionTestSupport.h"
#include "common/FailingFolder.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

namespace
{
// Malformed text gives a void var instead of an error, so a typo in one of the JSON literals would
// look like input that is not an object. Tests that dereference a restore result without a check
// depend on their literal parsing to an object.
juce::var parse (const char* json)
{
    return juce::JSON::parse (juce::String (json));
}
} // namespace

// Three batch slots are set up, each for a different rule of the writer, and the fourth is left at
// its default. The key list pins both which keys are written and their order, so adding, renaming
// or moving a key fails here.
TEST (SessionUi, WrittenKeysInOrder)
{
    SessionUiState state;
    state.batchLoopSnapshots[0] = { LoopSnapshot(), LoopSnapshot() };
    state.batchLoopSnapshotFilled[0] = true;
    state.batchLoopSnapshots[1] = { LoopSnapshot() };   // fewer than the samples: stored empty
    state.batchLoopSnapshotFilled[1] = true;
    state.batchLoopSnapshots[2] = { LoopSnapshot(), LoopSnapshot() };   // not filled
    // The 2 is the sample count each batch slot is measured against. Slot 0 holds two snapshots
    // and is marked filled, so it is the one slot written with contents.
    const auto ui = sessionUiToVar (state, 2);
    juce::StringArray keys;
    // A juce DynamicObject hands out its properties in the order they were set, which is what
    // makes the joined string a check of order.
    for (const auto& p : ui.getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys.joinIntoString (","),
               "selectedSampleIndex,expertMode,headerCollapsed,selectedLoopAlgorithm,selectedHelixAssistPercent,"
               "selectedHelixBlendPreset,namePrefix,expertEditorPlaybackUseLoop,exportFormatId,tailModeId,exportPeak,"
               "loopOnRelease,expertReleaseTail,exportLoopOnly,midiInId,livePlayModeId,liveFadeIn,liveFadeOut,liveAttack,"
               "liveRelease,liveReverbId,globalCrossfade,expertHeaderLayoutVersion,expertHeaderTabIndex,waveformZoom,"
               "importLoopModeId,batchLoopSnapshots,batchLoopSnapshotFilled");
    // Slot 1 was marked filled in the state but holds one snapshot for two samples, so its flag is
    // written as false along with its empty list.
    EXPECT_EQ (juce::JSON::toString (ui["batchLoopSnapshotFilled"], true), "[true, false, false, false]");
    EXPECT_EQ (ui["batchLoopSnapshots"][0].size(), 2);
    EXPECT_EQ (ui["batchLoopSnapshots"][1].size(), 0);
    // Slot 2 has the right number of snapshots, yet its flag is false, so the snapshots are
    // dropped on writing.
    EXPECT_EQ (ui["batchLoopSnapshots"][2].size(), 0);

    // The id is the position of the first pressed button counted from 1: with the second and third
    // both down the result is 2. No button down gives 1, the same as the first button.
    struct Row { std::array<bool, 4> buttons; int id; };
    for (const auto& r : { Row { { false, false, false, false }, 1 }, Row { { true, false, true, false }, 1 },
                           Row { { false, true, true, false }, 2 }, Row { { false, false, false, true }, 4 } })
        EXPECT_EQ (liveReverbIdFromButtons (r.buttons), r.id);
}

// Restored fields come in two kinds. Plain values take a default when their key is missing, while
// optional ones stay unset so that the caller can tell "not stored" from a stored value.
TEST (SessionUi, RestoreRules)
{
    // A void var is refused outright, unlike the empty object below, which is accepted and filled
    // with defaults.
    EXPECT_FALSE (sessionUiRestoreFromVar (juce::var(), 3, false).has_value());
    // With samples present, an index of -1 moves to the first sample; with no samples it stays -1,
    // since there is no valid index to give.
    EXPECT_EQ (selectedIndexForSampleCount (-1, 3), 0);
    EXPECT_EQ (selectedIndexForSampleCount (-1, 0), -1);

    const auto empty = sessionUiRestoreFromVar (parse ("{}"), 3, false);
    ASSERT_TRUE (empty.has_value());
    EXPECT_EQ (empty->loopCreatorAlgorithm, 2);
    EXPECT_EQ (empty->namePrefix, "");
    EXPECT_EQ (empty->preferredFormatId, 2);
    EXPECT_EQ (empty->tailModeId, 2);
    EXPECT_TRUE (empty->releaseTail);
    EXPECT_EQ (empty->livePlayModeId, 0);
    EXPECT_EQ (empty->selectedSampleIndex, 0);
    EXPECT_TRUE (empty->loopModeEnabled);
    EXPECT_FALSE (empty->expertMode.has_value());
    EXPECT_FALSE (empty->exportPeak.has_value());
    // The missing algorithm falls back to 2, not to X-ray, so the crossfade is not forced.
    EXPECT_FALSE (empty->applyXrayGlobalCrossfade);
    // The last argument changes the fallbacks for the format and the tail mode: true gives 1 for
    // both, where false gave 2 above.
    EXPECT_EQ (sessionUiRestoreFromVar (parse ("{}"), 3, true)->preferredFormatId, 1);
    EXPECT_EQ (sessionUiRestoreFromVar (parse ("{}"), 3, true)->tailModeId, 1);

    // Letter case is ignored, so "XRAY" gives 1 and "Flux" gives 0. Surrounding spaces are not
    // trimmed: " flux" matches nothing and ends at 2, the same value a missing key gets.
    struct Row { const char* json; int algorithm; };
    for (const auto& r : { Row { R"({"selectedLoopAlgorithm": "XRAY"})", 1 }, Row { R"({"selectedLoopAlgorithm": " flux"})", 2 },
                           Row { R"({"selectedLoopAlgorithm": "Flux"})", 0 } })
        EXPECT_EQ (sessionUiRestoreFromVar (parse (r.json), 1, false)->loopCreatorAlgorithm, r.algorithm) << r.json;

    const auto clamps = sessionUiRestoreFromVar (parse (R"({"selectedSampleIndex": 99, "liveReverbId": 0, "selectedHelixBlendPreset": 9,
        "selectedHelixAssistPercent": -4, "tailModeId": 7, "waveformZoom": 0.5, "expertHeaderTabIndex": 5, "importLoopModeId": 0,
        "selectedLoopAlgorithm": "xray"})"), 3, false);
    // Index 99 with three samples is pulled back to the last one, 2. The -5 further down is pulled
    // up to 0, so both ends of the range are covered.
    EXPECT_EQ (clamps->selectedSampleIndex, 2);
    EXPECT_EQ (clamps->liveReverbId, 1);
    EXPECT_EQ (clamps->helixBlendPreset, 4);
    EXPECT_EQ (clamps->helixAssistPercent, 0);
    EXPECT_EQ (clamps->tailModeId, 2);
    EXPECT_EQ (clamps->waveformZoom, 1.0);
    EXPECT_EQ (clamps->expertHeaderTabIndex, 2);
    EXPECT_EQ (clamps->importLoopModeId, 1);
    EXPECT_TRUE (clamps->applyXrayGlobalCrossfade) << "X-ray without globalCrossfade sets the slider to 50";
    // An unset crossfade would read as 0 through value_or and fail the comparison, so this line
    // checks that the value is present as well as its size.
    EXPECT_EQ (clamps->globalCrossfade.value_or (0), 50.0);
    EXPECT_EQ (sessionUiRestoreFromVar (parse (R"({"selectedSampleIndex": -5, "liveReverbId": 7})"), 3, false)->selectedSampleIndex, 0);
    EXPECT_EQ (sessionUiRestoreFromVar (parse (R"({"liveReverbId": 7})"), 3, false)->liveReverbId, 4);

    // A batch slot is restored only when it holds one snapshot per sample.
    const auto slots = sessionUiRestoreFromVar (parse (R"({"batchLoopSnapshotFilled": [true, true, false],
        "batchLoopSnapshots": [[{"valid": true, "loopEnd": 5}, 3], [{}], [{}, {}]]})"), 2, false);
    // Two entries for two samples are enough to keep the slot. The second entry is the number 3
    // and not an object; it still takes its place as a snapshot with valid false, so the list
    // keeps one entry per sample.
    EXPECT_TRUE (slots->batchLoopSnapshotFilled[0]);
    ASSERT_EQ (slots->batchLoopSnapshots[0].size(), 2u);
    EXPECT_EQ (slots->batchLoopSnapshots[0][0].loopEnd, 5);
    EXPECT_FALSE (slots->batchLoopSnapshots[0][1].valid);
    // One entry for two samples does not fit, so the stored true flag is overruled and the list is
    // emptied.
    EXPECT_FALSE (slots->batchLoopSnapshotFilled[1]);
    EXPECT_TRUE (slots->batchLoopSnapshots[1].empty());
    // The count is right but the flag is false: the reader keeps the two snapshots and leaves the
    // slot unfilled. The writer differs here, as it stores an unfilled slot as an empty list.
    EXPECT_FALSE (slots->batchLoopSnapshotFilled[2]);
    EXPECT_EQ (slots->batchLoopSnapshots[2].size(), 2u);
}

// The test writes a profile, checks its raw text, and then reads it back, so the written form and
// the reader are checked against the same file.
TEST (Profile, DocumentFormKeyOrderAndNoFinalLineEnd)
{
    TempFolder temp;
    ProfileEditorState state;
    state.namePrefix = "Keys";
    state.keyboardPresets.add (parse (R"({"name": "A"})"));
    const auto autosampler = parse (R"({"noteFrom": 36})");
    const auto document = profileDocument (profileEditorToVar (state), autosampler, juce::Time::getCurrentTime());
    juce::String error;
    // The name passed in ends in .txt, but the writer replaces the extension: mine.profile appears
    // and mine.txt is never left behind.
    ASSERT_TRUE (writeProfileDocument (temp.file ("mine.txt"), document, error)) << error;
    const auto file = temp.file ("mine.profile");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_FALSE (temp.file ("mine.txt").exists());
    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\n'));
    // The compared prefix stops at the opening quote of savedAt, because the time after it differs
    // on each run. It also pins the single space after colons and commas.
    EXPECT_TRUE (text.startsWith ("{\"formatVersion\": 1, \"appVersion\": \"1.1.1\", \"savedAt\": \""));

    // The key order in the file is checked when jq is installed; without it the rest of the test
    // still runs. The filter is keys_unsorted because jq's plain keys would sort the names and
    // hide a change of order.
    if (findTool ("jq").isNotEmpty())
    {
        EXPECT_EQ (runTool ("jq", { "-c", "keys_unsorted", file.getFullPathName() }).output.trim(),
                   "[\"formatVersion\",\"appVersion\",\"savedAt\",\"editor\",\"autosampler\"]");
        EXPECT_EQ (runTool ("jq", { "-c", ".editor | keys_unsorted", file.getFullPathName() }).output.trim(),
                   "[\"expertMode\",\"exportDeviceId\",\"exportFormatId\",\"tailModeId\",\"exportPeak\",\"editorPreviewGain\","
                   "\"hardwareLivePreviewGain\",\"loopOnRelease\",\"expertReleaseTail\",\"exportLoopOnly\",\"namePrefix\","
                   "\"selectedLoopAlgorithm\",\"selectedHelixAssistPercent\",\"selectedHelixBlendPreset\",\"globalCrossfade\","
                   "\"livePlayModeId\",\"liveAttack\",\"liveRelease\",\"liveFadeIn\",\"liveFadeOut\",\"liveRoundRobin\","
                   "\"liveReverbId\",\"expertHeaderLayoutVersion\",\"expertHeaderTabIndex\",\"expertEditorPlaybackUseLoop\","
                   "\"headerCollapsed\",\"midiInId\",\"waveformZoom\",\"importLoopModeId\",\"keyboardPresets\","
                   "\"keyboardPresetLastSelectedListIndex\"]");
    }
    const auto read = readProfileDocument (file, error);
    ASSERT_TRUE (read.has_value()) << error;
    EXPECT_EQ ((*read)["editor"]["namePrefix"].toString(), "Keys");
    EXPECT_EQ ((int) (*read)["autosampler"]["noteFrom"], 36);

    // Without an autosampler the key is left out.
    const auto bare = profileDocument (profileEditorToVar (state), std::nullopt, juce::Time::getCurrentTime());
    EXPECT_FALSE (bare.getDynamicObject()->hasProperty ("autosampler"));
}

// An empty error in a row means the file must be accepted, and the loop derives the expected
// outcome from that. "[1, 2]" is valid JSON but not an object, and it gets the same message as
// broken text. A missing version is treated like 0, while version 2 is accepted although the
// writer stores 1.
TEST (Profile, ReaderChecks)
{
    TempFolder temp;
    struct Row { const char* content; const char* error; };
    for (const auto& r : { Row { "[1, 2]", "Invalid profile file (not valid JSON)." }, Row { "{nope", "Invalid profile file (not valid JSON)." },
                           Row { "{\"formatVersion\": 0}", "Unknown profile format version." }, Row { "{}", "Unknown profile format version." },
                           Row { "{\"formatVersion\": 2}", "" } })
    {
        const auto file = temp.file ("p.profile");
        file.replaceWithText (r.content);
        // A fresh string for each row keeps an earlier message from showing up in the accepted
        // row, where the error must be empty.
        juce::String error;
        const auto read = readProfileDocument (file, error);
        EXPECT_EQ (read.has_value(), juce::String (r.error).isEmpty()) << r.content;
        EXPECT_EQ (error, r.error) << r.content;
    }
    juce::String error;
    EXPECT_FALSE (readProfileDocument (temp.file ("missing.profile"), error).has_value());
    EXPECT_EQ (error, "File does not exist.");
    // A folder at the given path is reported in the same way as a missing file.
    EXPECT_FALSE (readProfileDocument (temp.folder, error).has_value());
    EXPECT_EQ (error, "File does not exist.");
}

// The profile's rules differ from those of the session's ui object in several places, so a change
// made to one reader should not be copied to the other without checking both tests.
TEST (Profile, EditorDefaultsAndClamps)
{
    EXPECT_FALSE (profileEditorApplyFromVar (juce::var()).has_value());
    const auto d = profileEditorApplyFromVar (parse ("{}"));
    ASSERT_TRUE (d.has_value());
    EXPECT_FALSE (d->expertMode);
    EXPECT_EQ (d->exportDeviceId, 2);
    // With no stored format or tail mode the answer depends on the argument: 2 gives 2 and 1 gives
    // 1, so there is no single fixed default.
    EXPECT_EQ (d->formatFor (2), 2);
    EXPECT_EQ (d->tailFor (2), 2);
    EXPECT_EQ (d->formatFor (1), 1);
    EXPECT_EQ (d->exportPeak, -1.0);
    EXPECT_EQ (d->editorPreviewGain, 1.0);
    EXPECT_EQ (d->hardwareLivePreviewGain, 4.0);
    EXPECT_TRUE (d->loopOnRelease);
    EXPECT_TRUE (d->releaseTail);
    EXPECT_FALSE (d->loopOnly);
    EXPECT_EQ (d->loopCreatorAlgorithm, 2);
    EXPECT_EQ (d->helixAssistPercent, 100);
    EXPECT_EQ (d->helixBlendPreset, 3);
    EXPECT_EQ (d->globalCrossfade, 20.0);
    EXPECT_EQ (d->livePlayModeId, 1);
    EXPECT_EQ (d->liveAttack, 8.0);
    EXPECT_EQ (d->liveRelease, 320.0);
    EXPECT_TRUE (d->liveFadeIn && d->liveFadeOut);
    EXPECT_FALSE (d->liveRoundRobin);
    EXPECT_EQ (d->liveReverbId, 1);
    EXPECT_EQ (d->expertHeaderLayoutVersion, 2);
    EXPECT_EQ (d->expertHeaderTabIndex, 1);
    EXPECT_TRUE (d->loopModeEnabled);
    // From here on the missing keys leave their optionals unset, where the fields above received
    // defaults.
    EXPECT_FALSE (d->namePrefix.has_value());
    EXPECT_FALSE (d->headerCollapsed.has_value());
    EXPECT_FALSE (d->midiInId.has_value());
    EXPECT_FALSE (d->waveformZoom.has_value());
    EXPECT_FALSE (d->importLoopModeId.has_value());
    EXPECT_FALSE (d->keyboardPresets.has_value());

    const auto c = profileEditorApplyFromVar (parse (R"({"selectedLoopAlgorithm": "XRAY", "exportDeviceId": 0, "editorPreviewGain": 3,
        "hardwareLivePreviewGain": -2, "waveformZoom": 0.5, "liveReverbId": 7, "namePrefix": "", "tailModeId": 9})"));
    EXPECT_EQ (c->loopCreatorAlgorithm, 2) << "the profile compares the algorithm text exactly";
    EXPECT_EQ (c->exportDeviceId, 1);
    EXPECT_EQ (c->editorPreviewGain, 1.0);
    // The result is 0 and not the default of 4, so a negative gain is clamped and not treated as
    // missing.
    EXPECT_EQ (c->hardwareLivePreviewGain, 0.0);
    EXPECT_EQ (c->waveformZoom, 1.0);
    // The value 7 passes through unchanged here, whereas the session reader limits the same key to
    // 4.
    EXPECT_EQ (c->liveReverbId, 7);
    // An empty prefix counts as not stored, so it comes back unset and not as an empty text.
    EXPECT_FALSE (c->namePrefix.has_value());
    EXPECT_EQ (c->tailFor (2), 2);
    // Together with the 0 that became 1 above, this fixes the device id range at 1 to 8.
    EXPECT_EQ (profileEditorApplyFromVar (parse (R"({"exportDeviceId": 12})"))->exportDeviceId, 8);
    // Exact "xray" without a stored crossfade raises the default from 20 to 50.
    EXPECT_EQ (profileEditorApplyFromVar (parse (R"({"selectedLoopAlgorithm": "xray"})"))->globalCrossfade, 50.0);

    // The list is also accepted under the key chordProgressionPresets, while the writer uses
    // keyboardPresets. Entries that are not objects are dropped, so the 4 goes and the empty
    // object stays: four entries become three.
    const auto presets = profileEditorApplyFromVar (parse (R"({"chordProgressionPresets": [{"name": "a"}, 4, {"name": "b"}, {}],
        "keyboardPresetLastSelectedListIndex": 5})"));
    ASSERT_TRUE (presets->keyboardPresets.has_value());
    EXPECT_EQ (presets->keyboardPresets->size(), 3);
    // Index 5 lies past a list of three, so the result is -1. When no index is stored, the second
    // argument is returned unchanged, here 1.
    EXPECT_EQ (keyboardPresetIndexAfterLoad (presets->keyboardPresetLastSelectedListIndex, 0, 3), -1);
    EXPECT_EQ (keyboardPresetIndexAfterLoad (std::nullopt, 1, 3), 1);
    // A stored empty list is a value of its own: the optional is set and holds no presets, unlike
    // a missing key, which leaves it unset.
    const auto emptyList = profileEditorApplyFromVar (parse (R"({"keyboardPresets": []})"));
    ASSERT_TRUE (emptyList->keyboardPresets.has_value());
    EXPECT_TRUE (emptyList->keyboardPresets->isEmpty());
}

// Each kind of failure must give an error that names the system's reason, and must leave the
// folder as it was before the save.
TEST (ProfileFailures, AFullDiskAReadOnlyFolderAndAFileSizeLimitSayWhyAndKeepTheOldProfile)
{
    for (const auto failure : { FolderFailure::diskFull, FolderFailure::readOnly, FolderFailure::fileSizeLimit })
    {
        SCOPED_TRACE (describe (failure));
        TempFolder temp;
        const auto folder = temp.file ("Profiles");
        ASSERT_TRUE (folder.createDirectory());
        const auto file = folder.getChildFile ("kept.profile");
        // The first function puts the old profile in place and the second attempts the save while
        // the folder fails. The second returns its finding as text, where an empty string means
        // that all its checks passed.
        const auto verdict = runWithFailingFolder (
            folder, failure, [&] { file.replaceWithText ("old"); },
            [&]() -> std::string {
                ProfileEditorState state;
                // The long prefix makes the document larger than 8000 bytes, so the save has to
                // write a real amount of data.
                state.namePrefix = juce::String::repeatedString ("x", 8000);
                juce::String error;
                if (writeProfileDocument (file, profileDocument (profileEditorToVar (state), std::nullopt, juce::Time()), error))
                    return "the failed save reported success";
                if (! error.startsWith ("Could not write profile file: ") || ! error.contains (systemReason (failure)))
                    return "the error does not say why: " + error.toStdString();
                auto left = entriesOf (folder);
                // This test does not create "filler" itself, so the name is taken out before
                // comparing. Anything else beside kept.profile, such as a half-written temporary
                // file, makes the check fail.
                left.removeString ("filler");
                if (file.loadFileAsString() != "old" || left != juce::StringArray ("kept.profile"))
                    return "the old profile changed or something was left: " + left.joinIntoString (", ").toStdString();
                return {};
            });
        // No verdict means the failure could not be set up, which is different from a failed
        // check. GTEST_SKIP returns from the test, so the remaining kinds of failure are not tried
        // either.
        if (! verdict.has_value())
            GTEST_SKIP() << "this machine cannot make a folder fail (no mount namespaces)";
        EXPECT_EQ (*verdict, "");
    }
}

TEST (ProfileFailures, AFailedSaveKeepsTheOldFile)
{
    TempFolder temp;
    const auto file = temp.file ("kept.profile");
    file.replaceWithText ("old");
    ProfileEditorState state;
    state.namePrefix = juce::String::repeatedString ("x", 5000);
    juce::String error;
    // Starting at true means that the false expected below can only come from the writer.
    bool written = true;
    {
        // The prefix alone is 5000 characters, well over the limit of 1000 bytes. The block ends
        // the limit's lifetime before the checks that follow.
        FileSizeLimit limit (1000);
        written = writeProfileDocument (file, profileDocument (profileEditorToVar (state), std::nullopt, juce::Time()), error);
    }
    EXPECT_FALSE (written);
    // The user is told what failed and why, in the system's words.
    EXPECT_EQ (error, "Could not write profile file: write failed: File too large.");
    EXPECT_EQ (file.loadFileAsString(), "old");
    // The listing shows that the failed save left no partial file next to the old profile.
    EXPECT_EQ (folderListing (temp.folder), juce::StringArray ("kept.profile"));
}

// The fallback folder Documents is not created in this test, so the results show that it is
// returned by path without having to exist.
TEST (LastFolderFiles, ReadRows)
{
    TempFolder temp;
    const auto documents = temp.file ("Documents");
    const auto existing = temp.file ("kits");
    existing.createDirectory();
    const auto pathFile = temp.file ("export-path.txt");

    EXPECT_EQ (loadRememberedFolder (pathFile, documents), documents) << "no path file";
    // White space and line ends around the path are trimmed. A missing folder is replaced by its
    // parent, but just one level up: kits/deleted gives kits, while kits/a/b gives Documents
    // because kits/a does not exist. Empty and relative paths give Documents too.
    struct Row { juce::String content; juce::File expected; };
    for (const auto& r : { Row { existing.getFullPathName() + "\r\n", existing }, Row { "  " + existing.getFullPathName() + " \t", existing },
                           Row { existing.getChildFile ("deleted").getFullPathName(), existing },
                           Row { existing.getChildFile ("a/b").getFullPathName(), documents }, Row { "", documents },
                           Row { "relative/path", documents } })
    {
        pathFile.replaceWithText (r.content);
        EXPECT_EQ (loadRememberedFolder (pathFile, documents), r.expected) << r.content;
    }
    existing.getChildFile ("kit.zip").replaceWithText ("zip");
    pathFile.replaceWithText (existing.getChildFile ("kit.zip").getFullPathName());
    EXPECT_EQ (loadRememberedFolder (pathFile, documents), existing) << "a file names its folder";
}

// The rows run in order on one path file: the refused save in the middle is judged by the text
// that the first save left there.
TEST (LastFolderFiles, SaveRows)
{
    TempFolder temp;
    const auto pathFile = temp.file ("session-browser-path.txt");
    EXPECT_TRUE (saveRememberedFolder (pathFile, temp.folder));
    EXPECT_EQ (pathFile.loadFileAsString(), temp.folder.getFullPathName()) << "no line end";
    EXPECT_FALSE (saveRememberedFolder (pathFile, temp.file ("gone")));
    EXPECT_EQ (pathFile.loadFileAsString(), temp.folder.getFullPathName()) << "a missing folder leaves the file";
    EXPECT_FALSE (saveRememberedFolder (juce::File(), temp.folder));
    // The refused saves must not create anything either, neither the missing folder "gone" nor a
    // second file.
    EXPECT_EQ (folderListing (temp.folder), juce::StringArray ("session-browser-path.txt"));
}

// The order of preference is the remembered folder, then Documents, then home. Every case gets its
// own temporary home, so a Documents folder made in one case cannot affect the next.
TEST (LastFolderFiles, ChoosersStartInAFolderThatExists)
{
    struct Case
    {
        const char* name;
        bool rememberedExists;
        // The value blocked means that an ordinary file occupies the path, which keeps a folder of
        // that name from being created.
        enum { missing, present, blocked } documents;
        const char* expected; // "remembered", "Documents" or "home"
    };
    const Case cases[] = {
        { "the remembered folder", true, Case::missing, "remembered" },
        { "Documents, made when missing", false, Case::missing, "Documents" },
        { "Documents as it is", false, Case::present, "Documents" },
        { "home when Documents cannot be made", false, Case::blocked, "home" },
    };
    // HOME is changed for the whole process, so its value is kept here and put back after the last
    // case.
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto home = temp.file ("home");
        ASSERT_TRUE (home.createDirectory());
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        const auto documents = home.getChildFile ("Documents");
        // This confirms that the lookup follows the changed HOME before anything is created, so
        // the test stops here instead of working in the user's real Documents.
        ASSERT_EQ (documentsFolder(), documents);
        if (c.documents == Case::present)
            ASSERT_TRUE (documents.createDirectory());
        if (c.documents == Case::blocked)
            ASSERT_TRUE (documents.replaceWithText ("a file where the folder would go"));
        const auto remembered = temp.file ("Sessions");
        if (c.rememberedExists)
            ASSERT_TRUE (remembered.createDirectory());

        const auto start = chooserStartFolder (remembered);
        const juce::String expected (c.expected);
        EXPECT_EQ (start, expected == "remembered" ? remembered : expected == "Documents" ? documents : home);
        EXPECT_TRUE (start.isDirectory());
        // This has to come before the next call, which creates Documents when nothing is
        // remembered. In the first case the folder must still be missing at this point.
        EXPECT_EQ (documents.isDirectory(), expected == "Documents") << "Documents is made only when a chooser starts there";
        // An empty File stands for no remembered folder. In the first case this call makes
        // Documents and starts there; in the blocked case it falls back to home again.
        EXPECT_EQ (chooserStartFolder ({}), expected == "home" ? home : documents) << "no remembered folder at all";
    }
    setenv ("HOME", previousHome.toRawUTF8(), 1);
}
