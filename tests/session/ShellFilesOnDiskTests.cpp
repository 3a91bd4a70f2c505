// Profiles, last-folder files and session archives between the program and another program: the
// program's files read by Python readers written from the file formats' own words (tools/), and
// files those tools write - other spacing, escapes, byte-order marks, encodings - opened by the
// program; all at names far from plain ASCII (non-BMP characters, decomposed accents, spaces at
// the ends, paths near the system's length limit).

#include "session/LastFolderFiles.h"
#include <sys/stat.h>
#include "session/ProfileDocument.h"
#include "session/SessionArchive.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

using namespace corvanta::test;

namespace
{
// Literals with bytes beyond ASCII must go through fromUTF8, as the plain juce::String constructor
// expects ASCII. A hex escape swallows every hex digit after it, so the character following one
// must not be 0-9 or a-f.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// Built from the source directory, so the tools are found whatever the working directory of the
// test run is.
juce::String toolPath (const char* script)
{
    return juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/session/tools").getChildFile (script).getFullPathName();
}

/** The tool's facts of each file, in their order (one run for all: each start of Python costs). */
juce::Array<juce::var> runReader (const char* script, const juce::Array<juce::File>& files)
{
    juce::StringArray args { toolPath (script), "read" };
    for (const auto& f : files)
        args.add (f.getFullPathName());
    const auto result = runTool ("python3", args, true);
    // These are EXPECT checks because ASSERT needs a function returning void. The caller must
    // therefore compare the size of the result with its own list before indexing it.
    EXPECT_EQ (result.exitCode, 0) << result.output;
    const auto parsed = juce::JSON::parse (result.output);
    EXPECT_EQ (parsed.size(), files.size()) << result.output.substring (0, 2000);
    // The array is copied out before `parsed` goes; output that is no JSON array gives an empty
    // list.
    return parsed.getArray() != nullptr ? *parsed.getArray() : juce::Array<juce::var>();
}

/** Has the tool write every file of `specs` (each a JSON object naming its "file"). */
void runWriter (const char* script, const juce::Array<juce::var>& specs)
{
    // Only the specification lies in this folder; the files themselves go to the paths named in
    // the specs. A failed ASSERT leaves this helper but not the calling test, which goes on and
    // fails on the missing files.
    TempFolder folder;
    const auto specFile = folder.file ("specs.json");
    ASSERT_TRUE (specFile.replaceWithText (juce::JSON::toString (specs, true)));
    const auto result = runTool ("python3", { toolPath (script), "write", specFile.getFullPathName() }, true);
    ASSERT_EQ (result.exitCode, 0) << result.output;
}

// Members keep the order in which they are listed. Copies of the returned var share one object, so
// a property set through a copy shows in all of them.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return o;
}

// Order is kept and counts in the comparisons made with it. Anything but an array gives an empty
// list, which then fails against the expected keys.
juce::StringArray keysOf (const juce::var& list)
{
    juce::StringArray keys;
    if (const auto* a = list.getArray())
        for (const auto& k : *a)
            keys.add (k.toString());
    return keys;
}

/** A folder `depth` levels deep whose names fill the path to about `bytes` bytes. */
juce::File deepFolder (const juce::File& root, int bytes)
{
    auto folder = root;
    // Seven characters thirty times make 210, cut to 200 plain ASCII bytes, which stays under the
    // usual limit of 255 bytes for one name.
    const juce::String segment = juce::String::repeatedString ("Ordner-", 30).substring (0, 200);
    // Each level costs 201 bytes, the name and its separator. With a root of 60 bytes and a target
    // of 3900, nineteen levels give 3879, and a twentieth would pass the target. The result is
    // always shorter than `bytes` if the root is, which leaves room for a file name below Linux's
    // 4096-byte path limit.
    while (folder.getFullPathName().getNumBytesAsUTF8() + 201 < (size_t) bytes)
        folder = folder.getChildFile (segment);
    EXPECT_TRUE (folder.createDirectory()) << folder.getFullPathName().length();
    return folder;
}

/** Names a user may give, each a relative path under a test folder; "" stands for a path near the
    system's limit. */
const juce::StringArray& oddNames()
{
    static const juce::StringArray names { utf8 ("Kit \xf0\x9f\x8e\xb9 Keys"),        // non-BMP, no extension
                                           utf8 ("Cafe\xcc\x81 Strings.txt"),          // decomposed accent, other extension
                                           utf8 ("\xf0\x9d\x84\x9e Orchester/\xc3\x84 \xc3\xb6.x"), // a non-BMP folder
                                           " spaced ",                                 // spaces at both ends
                                           "" };
    return names;
}

// Turns a name from oddNames into a file whose parent folder exists, since a name may hold a
// folder of its own. The file itself is not created. Calling it again with the same name is
// harmless because creating an existing folder succeeds.
juce::File oddTarget (const TempFolder& temp, const juce::String& name)
{
    // The empty name has to be caught first: as a child name it would give the test folder itself.
    if (name.isEmpty())
        return deepFolder (temp.file ("deep"), 3900).getChildFile ("long");
    const auto file = temp.folder.getChildFile (name);
    EXPECT_TRUE (file.getParentDirectory().createDirectory());
    return file;
}
} // namespace

// Writes one profile under each odd name and lets the Python reader judge the bytes, so that a
// mistake shared by the program's writer and reader cannot cancel itself out.
TEST (ShellFilesOnDisk, ProfilesWrittenAtOddNamesReadAsTheFileFormatSays)
{
    SKIP_WITHOUT_TOOL ("python3");
    TempFolder temp;
    // Holds what JSON text can trip over: a non-BMP character, quotes, a backslash, the line
    // separator U+2028 and control character 7. JSON demands an escape for the control character
    // but allows U+2028 as it is.
    const auto typed = utf8 ("Fl\xc3\xbcgel \xf0\x9f\x8e\xb9 \"Keys\" \\ \xe2\x80\xa8 end") + juce::String::charToString (7);
    ProfileEditorState state;
    state.expertMode = true;
    state.exportDeviceId = 5;
    state.exportPeak = -0.3;
    state.namePrefix = typed;
    // Stored as a name, not as this number: the check below expects "xray".
    state.loopCreatorAlgorithm = 1;
    state.globalCrossfade = 37.5;
    state.liveReverbId = 3;
    state.headerCollapsed = true;
    state.waveformZoom = 12.25;
    state.keyboardPresets.add (object ({ { "format", "corvanta-keyboard-preset" }, { "name", utf8 ("Akkord \xf0\x9d\x84\x9e") } }));
    state.keyboardPresetLastSelectedListIndex = 0;
    const auto autosampler = object ({ { "instrumentName", typed }, { "noteFrom", 36 } });

    juce::Array<juce::File> written;
    for (const auto& name : oddNames())
    {
        const auto target = oddTarget (temp, name);
        juce::String error;
        ASSERT_TRUE (writeProfileDocument (target, profileDocument (profileEditorToVar (state), autosampler, juce::Time::getCurrentTime()), error)) << error;
        // The writer got the bare target and puts the extension on itself, so the file to look for
        // has to be worked out the same way.
        written.add (withProfileExtension (target));
        // An extension already there is replaced, not added to: a name ending in "Strings.txt"
        // becomes "Strings.profile", while " spaced " keeps its spaces and becomes " spaced
        // .profile".
        EXPECT_EQ (written.getLast().getFileName(), target.getFileNameWithoutExtension() + ".profile");
        ASSERT_TRUE (written.getLast().existsAsFile());
    }
    const auto allFacts = runReader ("profile_facts.py", written);
    // Guards the indexing below, as runReader may return fewer entries after a failed run.
    ASSERT_EQ (allFacts.size(), written.size());
    for (int n = 0; n < written.size(); ++n)
    {
        // Cut short because one of the paths is close to 3900 bytes long.
        SCOPED_TRACE (written[n].getFullPathName().substring (0, 120));
        const auto& facts = allFacts.getReference (n);
        EXPECT_FALSE ((bool) facts["bom"]);
        EXPECT_TRUE ((bool) facts["utf8"]);
        EXPECT_TRUE ((bool) facts["oneLine"]);
        EXPECT_FALSE ((bool) facts["finalLineEnd"]);
        EXPECT_TRUE ((bool) facts["spacing"]) << "one space after every comma and colon, no other";
        // Compares the order of the keys as well as their names, so moving a key in the writer
        // fails here.
        EXPECT_EQ (keysOf (facts["rootKeys"]), juce::StringArray ({ "formatVersion", "appVersion", "savedAt", "editor", "autosampler" }));
        // The list holds keys whose fields this test never sets, such as midiInId and
        // liveRoundRobin: the writer has to put them out for an untouched field too.
        EXPECT_EQ (keysOf (facts["editorKeys"]),
                   juce::StringArray ({ "expertMode", "exportDeviceId", "exportFormatId", "tailModeId", "exportPeak", "editorPreviewGain",
                                        "hardwareLivePreviewGain", "loopOnRelease", "expertReleaseTail", "exportLoopOnly", "namePrefix",
                                        "selectedLoopAlgorithm", "selectedHelixAssistPercent", "selectedHelixBlendPreset", "globalCrossfade",
                                        "livePlayModeId", "liveAttack", "liveRelease", "liveFadeIn", "liveFadeOut", "liveRoundRobin", "liveReverbId",
                                        "expertHeaderLayoutVersion", "expertHeaderTabIndex", "expertEditorPlaybackUseLoop", "headerCollapsed",
                                        "midiInId", "waveformZoom", "importLoopModeId", "keyboardPresets", "keyboardPresetLastSelectedListIndex" }));
        EXPECT_TRUE ((bool) facts["savedAtForm"]);
        // Ten minutes leave room for a slow run, yet an offset wrong by half an hour would already
        // show as 1800 seconds. The absolute value also catches a time in the future.
        EXPECT_LT (std::abs ((double) facts["savedAtAgeSeconds"]), 600.0) << "the stored time and its offset name the moment of the save";

        const auto& doc = facts["document"];
        EXPECT_EQ ((int) doc["formatVersion"], 1);
        // A literal, so it has to change together with the version that profileDocument writes.
        EXPECT_EQ (doc["appVersion"].toString(), "1.1.1");
        const auto& editor = doc["editor"];
        EXPECT_EQ (editor["namePrefix"].toString(), typed);
        EXPECT_TRUE ((bool) editor["expertMode"]);
        EXPECT_EQ ((int) editor["exportDeviceId"], 5);
        // Compared exactly although -0.3 has no exact binary form, so the decimal text in the file
        // must lead back to the very same double.
        EXPECT_EQ ((double) editor["exportPeak"], -0.3);
        EXPECT_EQ (editor["selectedLoopAlgorithm"].toString(), "xray");
        EXPECT_EQ ((double) editor["globalCrossfade"], 37.5);
        EXPECT_EQ ((int) editor["liveReverbId"], 3);
        EXPECT_EQ ((double) editor["waveformZoom"], 12.25);
        EXPECT_EQ (editor["keyboardPresets"][0]["name"].toString(), utf8 ("Akkord \xf0\x9d\x84\x9e"));
        EXPECT_EQ (doc["autosampler"]["instrumentName"].toString(), typed);
        EXPECT_EQ ((int) doc["autosampler"]["noteFrom"], 36);
    }
}

// A table of foreign profiles, written in one run of the tool and then loaded one by one. Each row
// either loads and is looked at by its own check, or is refused with an exact error text.
TEST (ShellFilesOnDisk, ProfilesAnotherProgramWritesLoadAsTheirKeysSay)
{
    SKIP_WITHOUT_TOOL ("python3");
    TempFolder temp;
    const auto wide = utf8 ("Fl\xc3\xbcgel \xf0\x9f\x8e\xb9 \xf0\x9d\x84\x9e");
    // The version text and the save time are deliberately not what the program would write. Rows
    // built with this still load, so neither may become a reason to refuse a profile.
    const auto doc = [] (const juce::var& editor, int version = 1) {
        return object ({ { "formatVersion", version }, { "appVersion", "9.9" }, { "savedAt", "then" }, { "editor", editor } });
    };
    const auto threePresets = juce::Array<juce::var> { object ({ { "name", "a" } }), object ({ { "name", "b" } }), object ({ { "name", "c" } }) };

    struct Case
    {
        // Shown as the trace of a failing row.
        const char* what;
        juce::var spec;             // for tools/profile_facts.py write
        const char* error;          // "" when it loads
        // Left empty in rows that expect an error, as there is nothing to look at then.
        std::function<void (const ProfileEditorApply&)> check;
    };
    const Case cases[] = {
        { "version 1 with an empty editor: the reader's defaults", object ({ { "document", doc (object ({})) } }), "",
          [] (const ProfileEditorApply& a) {
              // The values expected of a profile without any editor key. They are the reader's own
              // defaults, and changing one alters how sparse profiles from elsewhere load.
              EXPECT_FALSE (a.expertMode);
              EXPECT_EQ (a.exportDeviceId, 2);
              EXPECT_EQ (a.formatFor (a.exportDeviceId), 2);
              EXPECT_EQ (a.tailFor (a.exportDeviceId), 2);
              EXPECT_EQ (a.exportPeak, -1.0);
              EXPECT_EQ (a.editorPreviewGain, 1.0);
              EXPECT_EQ (a.hardwareLivePreviewGain, 4.0);
              EXPECT_TRUE (a.loopOnRelease && a.releaseTail && ! a.loopOnly);
              EXPECT_EQ (a.loopCreatorAlgorithm, 2);
              EXPECT_EQ (a.helixAssistPercent, 100);
              EXPECT_EQ (a.helixBlendPreset, 3);
              EXPECT_EQ (a.globalCrossfade, 20.0);
              EXPECT_EQ (a.livePlayModeId, 1);
              EXPECT_EQ (a.liveAttack, 8.0);
              EXPECT_EQ (a.liveRelease, 320.0);
              EXPECT_TRUE (a.liveFadeIn && a.liveFadeOut && ! a.liveRoundRobin);
              EXPECT_EQ (a.liveReverbId, 1);
              EXPECT_EQ (a.expertHeaderLayoutVersion, 2);
              EXPECT_EQ (a.expertHeaderTabIndex, 1);
              EXPECT_TRUE (a.loopModeEnabled);
              // An optional counts as true as soon as it holds a value, even false or 0. This
              // therefore proves that none of these six was set, not merely that they are off.
              EXPECT_FALSE (a.namePrefix || a.headerCollapsed || a.midiInId || a.waveformZoom || a.importLoopModeId || a.keyboardPresets)
                  << "the NAME field, header, MIDI IN, zoom, import loop mode and presets keep their values";
          } },
        { "version 2 loads like version 1", object ({ { "document", doc (object ({ { "liveAttack", 12 } }), 2) } }), "",
          [] (const ProfileEditorApply& a) { EXPECT_EQ (a.liveAttack, 12.0); } },
        { "version 0", object ({ { "document", doc (object ({}), 0) } }), "Unknown profile format version.", {} },
        { "no version", object ({ { "document", object ({ { "editor", object ({}) } }) } }), "Unknown profile format version.", {} },
        { "xray in capitals is Helix", object ({ { "document", doc (object ({ { "selectedLoopAlgorithm", "XRAY" } })) } }), "",
          [] (const ProfileEditorApply& a) { EXPECT_EQ (a.loopCreatorAlgorithm, 2); } },
        { "target 0 is 1, 12 is 8; gains and zoom clamped",
          object ({ { "document", doc (object ({ { "exportDeviceId", 0 }, { "editorPreviewGain", 3 }, { "hardwareLivePreviewGain", -2 }, { "waveformZoom", 0.5 } })) } }), "",
          [] (const ProfileEditorApply& a) {
              // Target 0 is raised to 1, and the format looked up for it follows the corrected
              // target, not the stored one.
              EXPECT_EQ (a.exportDeviceId, 1);
              EXPECT_EQ (a.formatFor (a.exportDeviceId), 1);
              EXPECT_EQ (a.editorPreviewGain, 1.0);
              EXPECT_EQ (a.hardwareLivePreviewGain, 0.0);
              // The fallback 0.0 lies outside the clamped range, so a zoom that was dropped fails
              // here and cannot pass for one raised from 0.5 to 1.0.
              EXPECT_EQ (a.waveformZoom.value_or (0.0), 1.0);
          } },
        { "target 12", object ({ { "document", doc (object ({ { "exportDeviceId", 12 } })) } }), "",
          [] (const ProfileEditorApply& a) { EXPECT_EQ (a.exportDeviceId, 8); } },
        { "reverb 7 switches all four off", object ({ { "document", doc (object ({ { "liveReverbId", 7 } })) } }), "",
          [] (const ProfileEditorApply& a) { EXPECT_EQ (a.liveReverbId, 7); } },
        { "an empty preset array empties the list", object ({ { "document", doc (object ({ { "keyboardPresets", juce::Array<juce::var>() } })) } }), "",
          [] (const ProfileEditorApply& a) {
              // Tells an empty list, which clears the presets, from a missing key, which leaves
              // them as they are.
              ASSERT_TRUE (a.keyboardPresets.has_value());
              EXPECT_TRUE (a.keyboardPresets->isEmpty());
          } },
        { "index 5 with three presets is none",
          object ({ { "document", doc (object ({ { "keyboardPresets", threePresets }, { "keyboardPresetLastSelectedListIndex", 5 } })) } }), "",
          [] (const ProfileEditorApply& a) {
              ASSERT_TRUE (a.keyboardPresets.has_value());
              // Three presets have the indices 0 to 2, so 5 is out of range and gives -1; it is
              // not pulled back to the last preset.
              EXPECT_EQ (keyboardPresetIndexAfterLoad (a.keyboardPresetLastSelectedListIndex, 1, a.keyboardPresets->size()), -1);
          } },
        { "the older preset key", object ({ { "document", doc (object ({ { "chordProgressionPresets", threePresets } })) } }), "",
          [] (const ProfileEditorApply& a) {
              // A profile with only `chordProgressionPresets` must fill the same list as the newer
              // key.
              ASSERT_TRUE (a.keyboardPresets.has_value());
              EXPECT_EQ (a.keyboardPresets->size(), 3);
          } },
        { "non-BMP text as escaped surrogate pairs",
          object ({ { "document", doc (object ({ { "namePrefix", wide } })) }, { "asciiEscapes", true } }), "",
          [wide] (const ProfileEditorApply& a) { EXPECT_EQ (a.namePrefix.value_or ("<none>"), wide); } },
        { "pretty-printed with CR LF and a byte-order mark",
          object ({ { "document", doc (object ({ { "namePrefix", wide } })) }, { "indent", 2 }, { "newline", "\r\n" }, { "bom", true } }), "",
          [wide] (const ProfileEditorApply& a) { EXPECT_EQ (a.namePrefix.value_or ("<none>"), wide); } },
        { "UTF-16 is not the file's text", object ({ { "document", doc (object ({})) }, { "encoding", "utf-16" } }),
          "Invalid profile file (not valid JSON).", {} },
        { "an array", object ({ { "raw", "[{\"formatVersion\": 1}]" } }), "Invalid profile file (not valid JSON).", {} },
        { "cut short", object ({ { "raw", "{\"formatVersion\": 1, \"editor\": {" } }), "Invalid profile file (not valid JSON).", {} },
    };

    juce::Array<juce::var> specs;
    juce::Array<juce::File> files;
    for (const auto& c : cases)
    {
        // The odd names are dealt out in turn, so rows 0 and 5 share one. The row number put
        // before the file name keeps their files apart, as "0-" and "5-".
        const auto name = oddNames()[files.size() % oddNames().size()];
        const auto target = oddTarget (temp, name);
        files.add (withProfileExtension (target.getSiblingFile (juce::String (files.size()) + "-" + target.getFileName())));
        // This copies the var, not the object behind it: the file name also lands in the row's own
        // spec. That does no harm, since each row builds its own spec object and is visited once.
        auto spec = c.spec;
        spec.getDynamicObject()->setProperty ("file", files.getLast().getFullPathName());
        specs.add (spec);
    }
    // All files are written before the first is read, so Python starts only once for the whole
    // table.
    runWriter ("profile_facts.py", specs);
    for (size_t n = 0; n < std::size (cases); ++n)
    {
        const auto& c = cases[n];
        SCOPED_TRACE (c.what);
        juce::String error;
        const auto read = readProfileDocument (files[(int) n], error);
        // The text starts empty for each row, so a row that loads also proves that no error was
        // left in it.
        EXPECT_EQ (error, c.error);
        // Ties the result to the table: a profile comes back exactly when the row names no error.
        // It also guards the dereference below, because only rows without an error carry a check.
        ASSERT_EQ (read.has_value(), juce::String (c.error).isEmpty());
        if (c.check)
        {
            const auto apply = profileEditorApplyFromVar ((*read)["editor"]);
            ASSERT_TRUE (apply.has_value());
            c.check (*apply);
        }
    }
}

// Goes both ways: first the program saves folders and the tool reads the files, then the tool
// writes variants and the program loads them.
TEST (ShellFilesOnDisk, LastFolderFilesPassBetweenTheProgramAndAnotherReader)
{
    SKIP_WITHOUT_TOOL ("python3");
    TempFolder temp;
    // The fallback handed to loadRememberedFolder. It is only compared as a path, so the checks do
    // not need it to exist.
    const auto documents = temp.file ("Documents");
    juce::Array<juce::File> folders;
    for (const auto& name : { utf8 ("\xf0\x9f\x8e\xb9 Sessions"), utf8 ("Cafe\xcc\x81/Kl\xc3\xa4nge"), juce::String ("two  spaces inside") })
        folders.add (temp.folder.getChildFile (name));
    folders.add (deepFolder (temp.file ("deep"), 3900));
    for (const auto& f : folders)
        ASSERT_TRUE (f.createDirectory());

    juce::Array<juce::File> pathFiles;
    for (const auto& folder : folders)
    {
        // The number is taken before the file is added, so the names count from 0 in the same
        // order as `folders`.
        pathFiles.add (temp.file ("session-browser-path-" + juce::String (pathFiles.size()) + ".txt"));
        ASSERT_TRUE (saveRememberedFolder (pathFiles.getLast(), folder));
    }
    const auto allFacts = runReader ("folder_file.py", pathFiles);
    // Facts and folders are matched by index below, so their counts have to agree first.
    ASSERT_EQ (allFacts.size(), folders.size());
    for (int n = 0; n < folders.size(); ++n)
    {
        SCOPED_TRACE (folders[n].getFullPathName().substring (0, 120));
        const auto& facts = allFacts.getReference (n);
        EXPECT_FALSE ((bool) facts["bom"]);
        EXPECT_TRUE ((bool) facts["utf8"]);
        EXPECT_FALSE ((bool) facts["lineEnd"]);
        // The whole text must be the path with nothing around it, which is why a line end is ruled
        // out as well.
        EXPECT_EQ (facts["text"].toString(), folders[n].getFullPathName());
        EXPECT_TRUE ((bool) facts["isFolder"]) << "the stored bytes name the folder on disk";
    }

    // What another program (or a hand edit) leaves is read as the format says.
    struct Variant { const char* what; juce::var spec; bool found; };
    // Runs parallel to `pathFiles` and `specs`; all three must grow together in the loop below,
    // because the results are looked up by index.
    std::vector<std::pair<juce::String, bool>> expectations; // what, found
    juce::Array<juce::var> specs;
    pathFiles.clear();
    for (const auto& folder : folders)
    {
        // White space, line ends and a byte-order mark around the path are tolerated. A path to a
        // file stands for its folder, and take.corvanta is never created here, so the folder must
        // be found without it. UTF-16 text is not taken as a path.
        const Variant variants[] = {
            { "as written", object ({ { "text", folder.getFullPathName() } }), true },
            { "CR LF after it", object ({ { "text", folder.getFullPathName() }, { "suffix", "\r\n" } }), true },
            { "white space around it", object ({ { "text", "  \t" + folder.getFullPathName() }, { "suffix", " \t\n" } }), true },
            { "a byte-order mark first", object ({ { "text", folder.getFullPathName() }, { "bom", true } }), true },
            { "a file in that folder", object ({ { "text", folder.getChildFile ("take.corvanta").getFullPathName() } }), true },
            { "UTF-16 text", object ({ { "text", folder.getFullPathName() }, { "encoding", "utf-16" } }), false },
        };
        for (const auto& v : variants)
        {
            pathFiles.add (temp.file ("export-path-" + juce::String (pathFiles.size()) + ".txt"));
            // The row is const, but its var only points to the object, so the target can still be
            // entered.
            v.spec.getDynamicObject()->setProperty ("file", pathFiles.getLast().getFullPathName());
            specs.add (v.spec);
            // The folder name is cut to 40 characters, as the deep folder's name alone has 200.
            expectations.emplace_back (juce::String (v.what) + " of " + folder.getFileName().substring (0, 40), v.found);
        }
    }
    runWriter ("folder_file.py", specs);
    // Dividing by 6 finds the folder, because each one has six variants in a row: file 13 belongs
    // to folder 2. The 6 has to follow any change to the number of variants.
    for (int n = 0; n < pathFiles.size(); ++n)
        EXPECT_EQ (loadRememberedFolder (pathFiles[n], documents), expectations[(size_t) n].second ? folders[n / 6] : documents)
            << expectations[(size_t) n].first;

    // A path written in another 8-bit encoding is not UTF-8 text: Documents, although its bytes
    // would name a folder in that encoding.
    const auto latin = temp.folder.getChildFile (utf8 ("Kl\xc3\xa4nge"));
    // The folder exists under its UTF-8 name, so a reader that guessed Latin-1 and converted the
    // text would find it. Getting the fallback shows that no such guess is made.
    ASSERT_TRUE (latin.createDirectory());
    const auto pathFile = temp.file ("profile-browser-path.txt");
    runWriter ("folder_file.py", { object ({ { "file", pathFile.getFullPathName() }, { "text", latin.getFullPathName() }, { "encoding", "latin-1" } }) });
    EXPECT_EQ (loadRememberedFolder (pathFile, documents), documents);
}

// Each session is read twice by the program, once as it wrote it and once as Python rewrote it,
// and both must give the same texts.
TEST (ShellFilesOnDisk, SessionsAtOddNamesOpenAndTheirTextsSurviveAnotherWriter)
{
    SKIP_WITHOUT_TOOL ("python3");
    TempFolder temp;
    const auto wide = utf8 ("Fl\xc3\xbcgel \xf0\x9f\x8e\xb9 C3 \xf0\x9d\x84\x9e");
    std::vector<SampleModel> samples;
    samples.push_back (sessionSample (wide, 2, 2000, 44100.0));
    samples.push_back (sessionSample (utf8 ("Cafe\xcc\x81 D3"), 1, 1500, 48000.0));
    // Set only on the first sample and without an extension, while the file name checked below
    // ends in ".wav".
    samples[0].exportName = wide;
    // Handed to the writer as it is, without sessionUiToVar, so that only these two keys are
    // stored and the text can be followed straight through.
    const auto ui = object ({ { "namePrefix", wide }, { "selectedSampleIndex", 1 } });

    juce::Array<juce::File> archives, copies;
    for (const auto& name : oddNames())
    {
        const auto target = oddTarget (temp, name);
        juce::String error;
        ASSERT_TRUE (writeSessionArchive (target, samples, ui, error)) << error;
        archives.add (withSessionExtension (target));
        ASSERT_TRUE (archives.getLast().existsAsFile());
        // The copy lies beside its source, so the rewritten sessions have to be opened in the same
        // odd folders and near the same path limit.
        copies.add (archives.getLast().getSiblingFile (archives.getLast().getFileNameWithoutExtension() + " copy.corvanta"));
    }

    // Another ZIP reader finds the document and both WAVs, the texts the samples' own; then it
    // writes each session as another program may - every text beyond ASCII as escapes, non-BMP
    // characters as surrogate pairs, the document spread over lines.
    juce::StringArray arguments { "-c",
                                  "import json, os, sys, zipfile\n"
                                  "half = (len(sys.argv) - 1) // 2\n"
                                  "for source, copy in zip(sys.argv[1:1 + half], sys.argv[1 + half:]):\n"
                                  "    src = zipfile.ZipFile(source)\n"
                                  "    doc = json.loads(src.read('session.json').decode('utf-8'))\n"
                                  "    names = [i.filename for i in src.infolist()]\n"
                                  "    print(json.dumps({'entries': names, 'fileName': doc['samples'][0]['fileName'], 'ui': doc['ui']['namePrefix']}, ensure_ascii=False))\n"
                                  "    dst = zipfile.ZipFile(copy, 'w')\n"
                                  "    for name in names:\n"
                                  "        data = src.read(name)\n"
                                  "        if name == 'session.json':\n"
                                  "            data = json.dumps(doc, ensure_ascii=True, indent=1).encode('ascii')\n"
                                  "        dst.writestr(name, data, zipfile.ZIP_DEFLATED)\n"
                                  "    dst.close()\n" };
    // The script splits its arguments in the middle and pairs the halves, so all archives must
    // come first and the copies after them in the same order. Five of each make eleven entries in
    // sys.argv with "-c", and (11 - 1) // 2 gives 5.
    for (const auto& f : archives)
        arguments.add (f.getFullPathName());
    for (const auto& f : copies)
        arguments.add (f.getFullPathName());
    const auto other = runTool ("python3", arguments, true);
    ASSERT_EQ (other.exitCode, 0) << other.output;
    // The script prints one JSON line per archive, and JSON escapes line ends inside texts, so
    // lines and archives match by number. Trimming keeps the final line end from counting.
    const auto lines = juce::StringArray::fromLines (other.output.trim());
    ASSERT_EQ (lines.size(), archives.size()) << other.output;

    for (int n = 0; n < archives.size(); ++n)
    {
        SCOPED_TRACE (archives[n].getFullPathName().substring (0, 120));
        const auto seen = juce::JSON::parse (lines[n]);
        // The order within the ZIP is checked too: the document first, then the audio numbered
        // from 1 in the order of the samples.
        EXPECT_EQ (keysOf (seen["entries"]), juce::StringArray ({ "session.json", "audio/sample-0001.wav", "audio/sample-0002.wav" }));
        EXPECT_EQ (seen["fileName"].toString(), wide + ".wav");
        EXPECT_EQ (seen["ui"].toString(), wide);
        for (const auto& source : { archives[n], copies[n] })
        {
            juce::String error;
            const auto read = readSessionArchive (source, error);
            ASSERT_TRUE (read.has_value()) << error;
            ASSERT_EQ (read->samples.size(), 2u);
            EXPECT_EQ (read->samples[0].fileName, wide + ".wav");
            EXPECT_EQ (read->samples[0].exportName, wide);
            // The accent must come back as a separate combining character; a reader or writer that
            // composed it into one letter would fail here.
            EXPECT_EQ (read->samples[1].fileName, utf8 ("Cafe\xcc\x81 D3.wav"));
            EXPECT_EQ (read->samples[0].sourceFile, source) << "a session's samples name the archive itself";
            EXPECT_EQ (read->ui["namePrefix"].toString(), wide);
            // The rewriting copies the audio entries byte for byte, so the length has to hold in
            // the copy as well.
            EXPECT_EQ (read->samples[1].length, 1500);
        }
    }
}

TEST (ShellFilesOnDisk, AFolderNamedInAnotherEncodingIsRefusedWithItsReasonAndNothingIsMadeElsewhere)
{
    // "Klänge" in Latin-1, as an older system or a copied disk names it. JUCE keeps the bytes but
    // cuts the path at the wrong places: opening a session there ended the program, and writing
    // beside it aimed at folders that are not there.
    TempFolder temp;
    // Both files are first written under a plain name and moved afterwards, because the program is
    // expected to refuse writing in the folder under test.
    std::vector<SampleModel> samples { sessionSample ("Pad C3", 1, 400, 44100.0) };
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (temp.file ("take.corvanta"), samples, {}, error)) << error;
    ASSERT_TRUE (writeProfileDocument (temp.file ("kit.profile"), profileDocument (profileEditorToVar ({}), std::nullopt, juce::Time()), error)) << error;
    // From here the paths are built as std::string, so that the single byte 0xE4 reaches the
    // system calls unchanged. Followed by "n", it is not valid UTF-8.
    const auto base = temp.folder.getFullPathName().toStdString();
    const auto latin = base + "/Kl\xe4nge";
    ASSERT_EQ (::mkdir (latin.c_str(), 0755), 0);
    ASSERT_EQ (std::rename ((base + "/take.corvanta").c_str(), (latin + "/take.corvanta").c_str()), 0);
    ASSERT_EQ (std::rename ((base + "/kit.profile").c_str(), (latin + "/kit.profile").c_str()), 0);
    // Wraps the raw bytes without converting them; going through a Latin-1 conversion would name a
    // different folder.
    const juce::File folder (juce::String (juce::CharPointer_UTF8 (latin.c_str())));
    // Shows that the File really reaches the folder, so the refusals below come from its name and
    // not from a missing folder.
    ASSERT_TRUE (folder.isDirectory());
    // Lists the whole tree under the test folder, so a file or folder created at a wrongly cut
    // path inside it shows up. It compares names only, not contents.
    const auto listing = [&] { return runTool ("find", { temp.folder.getFullPathName() }, true).output; };
    const auto before = listing();

    // The archive was moved here intact, so only the path can be the reason for the refusal. The
    // error must hold both the general opening and the cause.
    const auto read = readSessionArchive (folder.getChildFile ("take.corvanta"), error);
    EXPECT_FALSE (read.has_value());
    EXPECT_TRUE (error.startsWith ("Could not open session archive: ")) << error;
    EXPECT_TRUE (error.contains ("not UTF-8")) << error;

    // Nothing of this name exists yet; a refusal after creating it, or a temporary file left
    // behind, would change the listing.
    EXPECT_FALSE (writeSessionArchive (folder.getChildFile ("new"), samples, {}, error));
    EXPECT_TRUE (error.contains ("not UTF-8")) << error;
    EXPECT_FALSE (writeProfileDocument (folder.getChildFile ("new.profile"), profileDocument (profileEditorToVar ({}), std::nullopt, juce::Time()), error));
    EXPECT_TRUE (error.startsWith ("Could not write profile file: ")) << error;
    EXPECT_TRUE (error.contains ("not UTF-8")) << error;

    // The profile, read where it lies, still loads: reading needs no cut of its path.
    EXPECT_TRUE (readProfileDocument (folder.getChildFile ("kit.profile"), error).has_value()) << error;

    const auto pathFile = temp.file ("session-browser-path.txt");
    // Gives the file an older folder to remember, so that the refused save can be shown to leave
    // it as it was.
    ASSERT_TRUE (pathFile.replaceWithText (temp.folder.getFullPathName()));
    EXPECT_FALSE (saveRememberedFolder (pathFile, folder));
    EXPECT_EQ (pathFile.loadFileAsString(), temp.folder.getFullPathName());
    // This file was not there when the first listing was taken, so it has to go before the second
    // one or the two would differ.
    ASSERT_TRUE (pathFile.deleteFile());
    EXPECT_EQ (listing(), before) << "nothing was written or created anywhere";
}
