/*
 * Tests how keyboard presets are turned into JSON, limited, stored in a library file, exported and
 * imported. The helpers at the top parse literals, build a preset from a name and check the bytes
 * of a written file. The library tests work in a temporary folder and often open a second library
 * object on it, so that what they compare has really gone through the disk. Some results are also
 * read by jq or Python, which must be installed, to show that the files do not depend on JUCE's
 * own parser. Save and damage notices are shared by the whole test program, so tests that count
 * them empty the list first.
 */
#include "common/TestSupport.h"
#include "base/BoundedText.h"
#include "playback/KeyboardPresets.h"
#include "base/SaveFailureNotices.h"
#include "common/FailingFolder.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
using corvanta::test::TempFolder;
using namespace corvanta::test;

// Decodes the literal as UTF-8 explicitly, because juce::String's plain char constructor expects
// ASCII.
juce::var parse (const char* json) { return juce::JSON::parse (juce::String::fromUTF8 (json)); }

// Gives false both for text that is not a JSON object and for an object the reader refuses, so a
// failing case does not tell these two apart.
bool readObject (const char* json, KeyboardPreset& preset)
{
    // The var owns the object, so it has to stay alive while the raw pointer below is in use.
    const auto v = parse (json);
    auto* o = v.getDynamicObject();
    return o != nullptr && keyboardPresetFromVar (*o, preset);
}

KeyboardPreset named (const juce::String& name)
{
    KeyboardPreset p;
    p.name = name;
    return p;
}

// Lists the names in library order, duplicates included, so one comparison covers count, order and
// content.
juce::StringArray names (const KeyboardPresetLibrary& library)
{
    juce::StringArray result;
    for (const auto& p : library.keyboardPresets)
        result.add (p.name);
    return result;
}

/** Runs a shell command and returns its standard output. */
juce::String run (const juce::String& command)
{
    // The command goes to the shell as one argument, so callers have to quote paths themselves.
    // JUCE's default start flags capture standard error as well, so a Python traceback lands in
    // the compared text and shows up in the failure message.
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { "/bin/sh", "-c", command }))
        return "<failed to start>";
    // Reading comes before waiting: a child that fills the pipe would otherwise block on its
    // output while this side waits for it to end.
    auto out = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return out;
}

// Checks raw bytes, since loading the file as text would hide a byte-order mark. An ASSERT in here
// leaves this helper alone; the calling test carries on.
void expectCrLfWithoutBom (const juce::File& file)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    // Makes the three-byte look at the start and the look at the last byte valid.
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_FALSE (data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) << "byte-order mark";
    // The text ends with the closing brace itself, with no line break after it.
    EXPECT_EQ (data[bytes.getSize() - 1], '}');
    for (size_t i = 0; i < bytes.getSize(); ++i)
    {
        // Each LF needs a CR right before it. The test for i > 0 keeps a leading LF from reading
        // before the buffer, and the ASSERT stops at the first bad line rather than reporting them
        // all.
        if (data[i] == '\n')
        {
            ASSERT_TRUE (i > 0 && data[i - 1] == '\r') << "bare LF at byte " << i;
        }
    }
}
} // namespace

TEST (KeyboardPresetObject, WritesEveryKeyInOrderAndReadsItBack)
{
    KeyboardPreset p;
    p.name = "Pads";
    p.c0 = 2; p.c1 = 84; p.c2 = 47; p.c3 = 65;
    // The values 2 here and 4 and 2 for arpDiv and arpMode differ from the 1, 3 and 1 that missing
    // keys give in the next test, so a key lost on the way is noticed.
    p.speedId = 2;
    p.arpSeq = { 5, -3, 400 };
    p.arpDiv = 4; p.arpMode = 2; p.latch = true; p.octave = -1; p.rrPlay = true;

    const auto v = keyboardPresetToVar (p);
    // JUCE keeps properties in the order they were set, so the joined names show the order of
    // writing. Adding, renaming or moving a key has to be matched here and in the Python test
    // further down.
    const auto& props = v.getDynamicObject()->getProperties();
    juce::StringArray keys;
    for (const auto& nv : props)
        keys.add (nv.name.toString());
    EXPECT_EQ (keys.joinIntoString (","), "format,version,name,c0,c1,c2,c3,speedId,arpSeq,arpDiv,arpMode,latch,octave,rrPlay");
    EXPECT_EQ (v["format"].toString(), "corvanta-keyboard-preset");
    EXPECT_EQ ((int) v["version"], 2);

    KeyboardPreset back;
    ASSERT_TRUE (keyboardPresetFromVar (*v.getDynamicObject(), back));
    EXPECT_EQ (back.name, "Pads");
    EXPECT_EQ (back.c1, 84);
    EXPECT_EQ (back.speedId, 2);
    EXPECT_EQ (back.arpSeq, (std::vector<int> { 5, -3, 400 }));
    EXPECT_EQ (back.arpDiv, 4);
    EXPECT_EQ (back.arpMode, 2);
    EXPECT_TRUE (back.latch);
    EXPECT_EQ (back.octave, -1);
    EXPECT_TRUE (back.rrPlay);
}

TEST (KeyboardPresetObject, ReadingAppliesTheLimitsAndRejectsForeignObjects)
{
    // One JSON text, whether it must be accepted, and an optional look at the result.
    struct Case
    {
        const char* json;
        bool accepted;
        // A nullptr in the table becomes an empty function, which the loop tests for before
        // calling.
        std::function<void (const KeyboardPreset&)> check;
    };
    // The cases show two kinds of limit. Chord ids, speedId and octave move to the nearest end: 0
    // and -4 become 1, 9000 becomes 8000, speedId 7 becomes 3, octave -5 becomes -2. arpDiv and
    // arpMode fall back to a default instead: arpDiv 0 and 5 both give 3, and arpMode 3 gives 1,
    // not 2. A missing or empty format passes, but a format that differs in letter case does not.
    // Numbers may arrive as strings, and 2.9 is cut to 2.
    const Case cases[] = {
        { R"({"format":"corvanta-chord-progression","name":"Old"})", true,
          [] (const KeyboardPreset& p) { EXPECT_EQ (p.arpDiv, 3); EXPECT_EQ (p.c0, 1); EXPECT_EQ (p.speedId, 1); EXPECT_EQ (p.arpMode, 1); } },
        { R"({"format":"Corvanta-Keyboard-Preset","name":"X"})", false, nullptr },
        { R"({"format":"something-else","name":"X"})", false, nullptr },
        { R"({"format":"","name":"X"})", true, nullptr },
        { R"({"name":"X"})", true, nullptr },
        { R"({"name":"    "})", false, nullptr },
        { R"({"c0":2})", false, nullptr },
        { R"({"name":"  padded  "})", true, [] (const KeyboardPreset& p) { EXPECT_EQ (p.name, "padded"); } },
        { R"({"name":"X","c0":0,"c1":9000,"c2":-4,"c3":109})", true,
          [] (const KeyboardPreset& p) { EXPECT_EQ (p.c0, 1); EXPECT_EQ (p.c1, 8000); EXPECT_EQ (p.c2, 1); EXPECT_EQ (p.c3, 109); } },
        { R"({"name":"X","speedId":7,"arpDiv":5,"arpMode":3,"octave":-5})", true,
          [] (const KeyboardPreset& p) { EXPECT_EQ (p.speedId, 3); EXPECT_EQ (p.arpDiv, 3); EXPECT_EQ (p.arpMode, 1); EXPECT_EQ (p.octave, -2); } },
        { R"({"name":"X","arpDiv":0,"octave":9})", true, [] (const KeyboardPreset& p) { EXPECT_EQ (p.arpDiv, 3); EXPECT_EQ (p.octave, 2); } },
        { R"({"name":"X","arpDiv":"2","c0":"47","arpMode":2.9,"latch":true,"rrPlay":1})", true,
          [] (const KeyboardPreset& p) { EXPECT_EQ (p.arpDiv, 2); EXPECT_EQ (p.c0, 47); EXPECT_EQ (p.arpMode, 2); EXPECT_TRUE (p.latch); EXPECT_TRUE (p.rrPlay); } },
        { R"({"name":"X","arpSeq":[5,-3,400]})", true, [] (const KeyboardPreset& p) { EXPECT_EQ (p.arpSeq, (std::vector<int> { 5, -3, 400 })); } },
        { R"({"name":"X","arpSeq":"60,64"})", true, [] (const KeyboardPreset& p) { EXPECT_TRUE (p.arpSeq.empty()); } },
    };
    for (const auto& c : cases)
    {
        KeyboardPreset p;
        // Starts with a sequence in place, so the case with a string for arpSeq proves that
        // reading empties the old value rather than leaving it.
        p.arpSeq = { 99 };
        EXPECT_EQ (readObject (c.json, p), c.accepted) << c.json;
        if (c.accepted && c.check)
            c.check (p);
    }

    KeyboardPreset p;
    // A name of 200 characters is cut to 120, not refused.
    const auto longName = juce::String::repeatedString ("n", 200);
    ASSERT_TRUE (readObject (("{\"name\":\"" + longName + "\"}").toRawUTF8(), p));
    EXPECT_EQ (p.name.length(), 120);

    // The clamp functions give the same ends when called directly: 1 to 8000 for chord ids and 1
    // to 3 for speedId.
    EXPECT_EQ (clampChordId (0), 1);
    EXPECT_EQ (clampChordId (9000), 8000);
    EXPECT_EQ (clampSpeedId (-1), 1);
    EXPECT_EQ (clampSpeedId (4), 3);
}

TEST (KeyboardPresetLibrary, AddingNamesClampsAndKeepsAtMostFortyByAdding)
{
    TempFolder temp;
    KeyboardPresetLibrary library (temp.folder);
    int hookCalls = 0;
    library.setKeyboardPresetsChangedHook ([&hookCalls] { ++hookCalls; });

    library.addKeyboardPreset (named ("Keyboard Preset 1"));
    library.addKeyboardPreset (named ("Keyboard Preset 3"));
    // A name of spaces counts as none and gets the lowest free number: 1 and 3 are taken, so it
    // becomes "Keyboard Preset 2". The values out of range show that adding applies the limits
    // too, not just reading.
    auto unnamed = named ("   ");
    unnamed.c0 = 0;
    unnamed.c1 = 9000;
    unnamed.speedId = 9;
    library.addKeyboardPreset (unnamed);
    EXPECT_EQ (library.keyboardPresets[2].name, "Keyboard Preset 2");
    EXPECT_EQ (library.keyboardPresets[2].c0, 1);
    EXPECT_EQ (library.keyboardPresets[2].c1, 8000);
    EXPECT_EQ (library.keyboardPresets[2].speedId, 3);
    // Adding also selects: the third preset has index 2.
    EXPECT_EQ (library.lastSelectedKeyboardPresetIndex, 2);
    // One call of the hook for each add.
    EXPECT_EQ (hookCalls, 3);
    // No save was asked for here; adding writes the file by itself.
    EXPECT_TRUE (library.getLibraryFile().existsAsFile());

    library.addKeyboardPreset (named ("Keyboard Preset 1")); // names need not be unique
    EXPECT_EQ (library.getNumKeyboardPresets(), 4);

    // Four presets are there already, so forty more make 44. The four oldest drop off the front,
    // which leaves P0 to P39 and moves the remembered index to 39.
    for (int i = 0; i < 40; ++i)
        library.addKeyboardPreset (named ("P" + juce::String (i)));
    ASSERT_EQ (library.getNumKeyboardPresets(), 40);
    EXPECT_EQ (library.keyboardPresets.front().name, "P0");
    EXPECT_EQ (library.keyboardPresets.back().name, "P39");
    EXPECT_EQ (library.lastSelectedKeyboardPresetIndex, 39);

    // An index outside the list, on either side, gives a default preset with an empty name and c0
    // of 1.
    EXPECT_EQ (library.keyboardPresetAt (-1).name, "");
    EXPECT_EQ (library.keyboardPresetAt (40).c0, 1);
}

TEST (KeyboardPresetLibrary, RemovingKeepsTheRememberedIndexValid)
{
    TempFolder temp;
    KeyboardPresetLibrary library (temp.folder);
    // Each row gives the list size, the remembered index, the index to remove and the remembered
    // index expected afterwards. In the first row P4 slides from 4 to 3 when P2 goes, so the index
    // follows the preset and not the position.
    struct Case { int count, remembered, removed, expected; };
    const Case cases[] = {
        { 5, 4, 2, 3 },  // above the removed one: moves down
        { 5, 4, 4, 3 },  // the remembered last one: the new last one
        { 5, 1, 1, 1 },  // the remembered one: the following preset
        { 5, 1, 3, 1 },  // below: unchanged
        { 1, 0, 0, -1 }, // the only one
        { 3, 1, 7, 1 },  // outside: nothing
    };
    for (const auto& c : cases)
    {
        // The list and index are set directly, because adding would select the last preset and
        // overwrite the remembered value of the case.
        library.keyboardPresets.clear();
        for (int i = 0; i < c.count; ++i)
            library.keyboardPresets.push_back (named ("P" + juce::String (i)));
        library.lastSelectedKeyboardPresetIndex = c.remembered;
        library.removeKeyboardPreset (c.removed);
        EXPECT_EQ (library.lastSelectedKeyboardPresetIndex, c.expected) << c.count << " " << c.remembered << " " << c.removed;
    }
}

TEST (KeyboardPresetLibrary, FileIsJsonWithCrLfThatOtherToolsRead)
{
    TempFolder temp;
    KeyboardPresetLibrary library (temp.folder);
    library.addKeyboardPreset (named (juce::String::fromUTF8 ("Dämmerung")));
    library.addKeyboardPreset (named ("Second"));
    const auto file = library.getLibraryFile();
    ASSERT_TRUE (file.existsAsFile());
    expectCrLfWithoutBom (file);

    // Single quotes keep spaces and other special characters in the path from the shell. The path
    // itself must hold no single quote.
    const auto path = file.getFullPathName().quoted ('\'');
    // keys_unsorted keeps the order of the file, where jq's plain keys would sort it. The file
    // uses the name lastSelectedPresetIndex, which differs from the name of the member.
    EXPECT_EQ (run ("jq -c -r 'keys_unsorted' " + path).trim(), R"(["formatVersion","items","lastSelectedPresetIndex"])");
    // Python decodes strictly as UTF-8, so a wrongly encoded umlaut fails here. The expected 2 is
    // the format version and the 1 is the index of "Second", the preset added last.
    EXPECT_EQ (run ("python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
                    "print(d[\"formatVersion\"], d[\"lastSelectedPresetIndex\"], \"|\".join(i[\"name\"] for i in d[\"items\"]))' " + path).trim(),
               juce::String::fromUTF8 ("2 1 Dämmerung|Second"));

    // A new object on the same folder starts without the first one's memory, so equal names prove
    // that the file carried them.
    KeyboardPresetLibrary reloaded (temp.folder);
    reloaded.loadKeyboardPresetLibrary();
    EXPECT_EQ (names (reloaded), names (library));
    EXPECT_EQ (reloaded.lastSelectedKeyboardPresetIndex, 1);
}

TEST (KeyboardPresetLibrary, LoadingSkipsBadItemsAndDropsAnInvalidRememberedIndex)
{
    TempFolder temp;
    const auto file = temp.file ("keyboard-presets.json");
    juce::String items;
    // Each item ends in a comma so that three bad ones can follow: a number, a blank name and a
    // foreign format. All fifty good ones survive, which shows that the limit of forty applies on
    // adding and not on loading.
    for (int i = 0; i < 50; ++i)
        items << "{\"name\":\"P" << i << "\"},";
    file.replaceWithText ("{\"formatVersion\":2,\"items\":[" + items + "3,{\"name\":\" \"},{\"format\":\"x\",\"name\":\"Q\"}],\"lastSelectedPresetIndex\":7}");
    KeyboardPresetLibrary library (temp.folder);
    library.loadKeyboardPresetLibrary();
    EXPECT_EQ (library.getNumKeyboardPresets(), 50);
    EXPECT_EQ (library.lastSelectedKeyboardPresetIndex, 7);

    // Index 7 was valid among fifty presets but points past the end of three, so it becomes -1.
    file.replaceWithText (R"({"items":[{"name":"A"},{"name":"B"},{"name":"C"}],"lastSelectedPresetIndex":7})");
    KeyboardPresetLibrary small (temp.folder);
    small.loadKeyboardPresetLibrary();
    EXPECT_EQ (small.getNumKeyboardPresets(), 3);
    EXPECT_EQ (small.lastSelectedKeyboardPresetIndex, -1);
    // With nothing remembered the key is left out of the file, not written as -1.
    small.saveKeyboardPresetLibrary();
    EXPECT_FALSE (juce::JSON::parse (file).getDynamicObject()->hasProperty ("lastSelectedPresetIndex"));

    // Not JSON, not an object, items that are not an array, and an array without one usable item.
    // None of them may replace the presets in memory.
    for (const char* bad : { "not json", "42", R"({"items":{"name":"A"}})", R"({"items":[1,2]})" })
    {
        file.replaceWithText (bad);
        KeyboardPresetLibrary broken (temp.folder);
        // Without a preset in memory beforehand, a load that wrongly cleared the list would go
        // unnoticed.
        broken.keyboardPresets.push_back (named ("kept"));
        broken.loadKeyboardPresetLibrary();
        EXPECT_EQ (names (broken), juce::StringArray { "kept" }) << bad;
    }
}

TEST (KeyboardPresetLibrary, NamesWithEveryControlCharacterReadBackInLibraryAndFile)
{
    // A name pasted with a BEL (juce::JSON writes "\a", which no strict reader takes) once made the
    // whole library unreadable at the next start.
    TempFolder temp;
    (void) corvanta::takeDamagedFileNotices();
    // Notices left by earlier tests were taken away just above; otherwise the check for an empty
    // list at the end could fail because of them.
    KeyboardPresetLibrary library (temp.folder);
    juce::StringArray written;
    // Starts at 1 because a zero would end the string. The control character stands between "Pad"
    // and a number, since reading trims both ends of a name and would remove a tab or line break
    // there.
    for (juce::juce_wchar c = 1; c < 0x20; ++c)
        written.add ("Pad " + juce::String::charToString (c) + " " + juce::String ((int) c));
    // Here the backslash and the letter a are two ordinary characters, which must not come back as
    // a BEL. The quote, lone backslash, DEL and a four-byte character test the rest of the
    // escaping.
    written.add ("Pad \\a \" \\ " + juce::String::charToString (0x7f) + juce::String::fromUTF8 (" \xf0\x9f\x8e\xb9"));
    for (const auto& name : written)
    {
        KeyboardPreset p = named (name);
        p.arpSeq = { 1, -2, 3 };
        // Put in directly so that the single save below writes the lot. The 32 names would also
        // fit within the limit of forty.
        library.keyboardPresets.push_back (p);
    }
    library.saveKeyboardPresetLibrary();
    // BEL is written as a \u escape that every strict reader takes, not as JUCE's "\a".
    EXPECT_TRUE (temp.file ("keyboard-presets.json").loadFileAsString().contains ("\\u0007"));

    KeyboardPresetLibrary reread (temp.folder);
    reread.loadKeyboardPresetLibrary();
    // Does nothing when presets were loaded. Had the file been unreadable, the factory presets
    // would appear in the list and the comparison of names would fail.
    reread.loadFactoryKeyboardPresets();
    EXPECT_EQ (names (reread), written);
    EXPECT_EQ (reread.keyboardPresets.front().arpSeq, (std::vector<int> { 1, -2, 3 }));
    EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());

    // An exported preset comes back through the program's own Import.
    for (const auto& name : written)
    {
        // The same file is written again for each name, so each round also replaces an existing
        // export.
        const auto file = temp.file ("export.corvanta-keyboard-preset.json");
        ASSERT_TRUE (writeKeyboardPresetFile (file, keyboardPresetToVar (named (name))));
        KeyboardPreset imported;
        // An empty string means success; otherwise the result is the reason for the failure.
        EXPECT_EQ (readKeyboardPresetFile (file, imported), juce::String()) << name;
        EXPECT_EQ (imported.name, name);
    }
}

TEST (KeyboardPresetLibrary, AnUnreadableLibraryIsSetAsideToldOnceAndNeverOverwritten)
{
    TempFolder temp;
    const auto file = temp.file ("keyboard-presets.json");
    (void) corvanta::takeDamagedFileNotices();
    // Text cut off in the middle, items of the wrong type, and well-formed JSON whose one preset
    // has an unknown format. The last must be kept too, though nothing in it is broken as JSON.
    for (const juce::String& damaged : { juce::String (R"({"items": [{"name": "Mine"}, )"), juce::String ("{\"items\": 7}"),
                                        juce::String (R"({"items": [{"format": "corvanta-keyboard-preset-v9", "name": "Future"}]})") })
    {
        SCOPED_TRACE (damaged);
        // The pattern matches the library and the copies set aside by earlier rounds. Without this
        // the count of exactly one copy would fail from the second round on.
        for (const auto& f : temp.folder.findChildFiles (juce::File::findFiles, false, "keyboard-presets.json*"))
            f.deleteFile();
        ASSERT_TRUE (file.replaceWithText (damaged));
        KeyboardPresetLibrary library (temp.folder);
        library.loadKeyboardPresetLibrary();
        // This call writes to the library's usual name, so the damaged text must have been moved
        // away before that write.
        library.loadFactoryKeyboardPresets();
        // The factory presets went into a new file; the user's text is kept beside it, as it was.
        const auto aside = temp.folder.findChildFiles (juce::File::findFiles, false, "keyboard-presets.json.damaged-*");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (aside[0].loadFileAsString(), damaged);
        // Just the two factory presets: nothing was taken over from the damaged file.
        EXPECT_EQ (library.getNumKeyboardPresets(), 2);
        // Taking the notices also empties the list, which is why the second call below finds none.
        const auto notices = corvanta::takeDamagedFileNotices();
        ASSERT_EQ (notices.size(), 1);
        EXPECT_TRUE (notices[0].contains (aside[0].getFileName()) && notices[0].contains (aside[0].getParentDirectory().getFullPathName())) << notices[0];
        EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
    }
}

TEST (KeyboardPresetLibrary, ALibrarySaveThatFailsIsToldOnceWithItsReasonAndKeepsTheOldFile)
{
    // Each way of failing gets its own temporary folder, so nothing carries over from the one
    // before.
    for (const auto failure : everyFolderFailure)
    {
        SCOPED_TRACE (describe (failure));
        TempFolder temp;
        const auto data = temp.file ("Corvanta");
        ASSERT_TRUE (data.createDirectory());
        // Filled by the first function and compared in the second, so the preparation has to run
        // first.
        juce::String oldBytes;
        // No value means the failure could not be set up on this machine, an empty string means
        // everything held, and other text says what went wrong.
        const auto verdict = runWithFailingFolder (
            data, failure,
            [&] {
                KeyboardPresetLibrary library (data);
                library.addKeyboardPreset (named ("Kept"));
                oldBytes = library.getLibraryFile().loadFileAsString();
                // Clears what came before, so that the count below covers the failing saves alone.
                corvanta::resetSaveFailureNotices();
            },
            [&]() -> std::string {
                KeyboardPresetLibrary library (data);
                library.loadKeyboardPresetLibrary();
                // Each add tries to save, so forty attempts fail but one notice is expected.
                // Together with "Kept" there are 41 presets, which the limit brings back to 40.
                for (int i = 0; i < 40; ++i)
                    library.addKeyboardPreset (named ("Pad " + juce::String (i)));
                const auto notices = corvanta::takeSaveFailureNotices();
                if (notices.size() != 1)
                    return "told " + std::to_string (notices.size()) + " times: " + notices.joinIntoString (" | ").toStdString();
                // The notice has to begin with the file name and the folder on the next line, and
                // to contain the system's own reason.
                if (! notices[0].startsWith ("keyboard-presets.json could not be saved in\n" + data.getFullPathName())
                    || ! notices[0].contains (systemReason (failure)))
                    return "the notice does not say what and why: " + notices[0].toStdString();
                // A file that cannot be read loads as empty text. The second condition keeps two
                // empty strings from passing as an unchanged library.
                if (library.getLibraryFile().loadFileAsString() != oldBytes || oldBytes.isEmpty())
                    return "the old library changed";
                // A failed save must not leave a temporary file next to the library.
                const auto left = entriesLeftIn (data);
                if (left != juce::StringArray ("keyboard-presets.json"))
                    return "left behind: " + left.joinIntoString (", ").toStdString();
                return library.getNumKeyboardPresets() == 40 ? "" : "the presets in memory were lost";
            },
            64);
        // Skipping leaves the whole test, so the remaining kinds of failure are not tried either.
        if (! verdict.has_value())
            GTEST_SKIP() << "this machine cannot make a folder fail (no mount namespaces)";
        EXPECT_EQ (*verdict, "");
    }
}

TEST (KeyboardPresetLibrary, LegacyBareArrayLoadsAndTheNextSaveWritesTheNewFile)
{
    TempFolder temp;
    const auto legacy = temp.file ("chord-progression-library.json");
    // The old form is an array without an object around it, so it has no place for a remembered
    // index and loading gives -1.
    const juce::String legacyText = R"([{"format":"corvanta-chord-progression","name":"Old one","c0":2},{"name":"Old two"}])";
    legacy.replaceWithText (legacyText);
    temp.file ("keyboard-presets.json").createDirectory(); // a folder of that name does not count

    KeyboardPresetLibrary library (temp.folder);
    library.loadKeyboardPresetLibrary();
    EXPECT_EQ (names (library), (juce::StringArray { "Old one", "Old two" }));
    EXPECT_EQ (library.lastSelectedKeyboardPresetIndex, -1);

    // The folder has to go first, because a file cannot be written under a name that a folder
    // holds.
    temp.file ("keyboard-presets.json").deleteRecursively();
    // Selecting a preset saves at once. That writes the new file, while the old one stays byte for
    // byte as it was.
    library.setLastSelectedKeyboardPreset (1);
    EXPECT_TRUE (temp.file ("keyboard-presets.json").existsAsFile());
    EXPECT_EQ (legacy.loadFileAsString(), legacyText);
}

TEST (KeyboardPresetLibrary, FirstStartWritesBothFactoryPresets)
{
    TempFolder temp;
    KeyboardPresetLibrary library (temp.folder);
    int hookCalls = 0;
    library.setKeyboardPresetsChangedHook ([&hookCalls] { ++hookCalls; });
    // There is no file yet, so this finds nothing, and the next call fills the empty library.
    library.loadKeyboardPresetLibrary();
    library.loadFactoryKeyboardPresets();
    ASSERT_EQ (library.getNumKeyboardPresets(), 2) << "resources/keyboard-presets not found above the test program";
    EXPECT_EQ (library.keyboardPresets[0].name, "melancholia");
    EXPECT_EQ (library.lastSelectedKeyboardPresetIndex, 0);
    // One call for both factory presets together, unlike the one for each add.
    EXPECT_EQ (hookCalls, 1);
    // This looks at the shipped resource files themselves, so a checkout or editor that turns
    // their line ends into bare LF makes the test fail.
    expectCrLfWithoutBom (findKeyboardPresetResource (KeyboardPresetLibrary::factoryPresetNames[0]));
    expectCrLfWithoutBom (findKeyboardPresetResource (KeyboardPresetLibrary::factoryPresetNames[1]));

    // Loading alone gives this object two presets, which proves that the first one saved them.
    KeyboardPresetLibrary second (temp.folder);
    second.loadKeyboardPresetLibrary();
    EXPECT_EQ (second.getNumKeyboardPresets(), 2);

    // A library with presets ignores the factory files.
    second.loadFactoryKeyboardPresets();
    EXPECT_EQ (second.getNumKeyboardPresets(), 2);
}

TEST (KeyboardPresetLibrary, ResourceSearchLooksBesideAndAboveTheProgram)
{
    TempFolder temp;
    // This folder takes the place of the one that holds the program; nothing in it has to run.
    const auto exe = temp.folder.getChildFile ("a/b/c/d");
    exe.createDirectory();
    EXPECT_EQ (findKeyboardPresetResourceFrom (exe, "x.json"), juce::File());

    // Three levels above the starting folder, under resources. JUCE creates the missing parent
    // folders along with the file.
    const auto above = temp.folder.getChildFile ("a/resources/keyboard-presets/x.json");
    above.create();
    EXPECT_EQ (findKeyboardPresetResourceFrom (exe, "x.json"), above);

    // Directly under the starting folder, without resources in the path. It wins over the file
    // higher up, which still exists.
    const auto beside = exe.getChildFile ("keyboard-presets/x.json");
    beside.create();
    EXPECT_EQ (findKeyboardPresetResourceFrom (exe, "x.json"), beside);

    exe.getChildFile ("resources/keyboard-presets/x.json").createDirectory(); // a folder is skipped
    EXPECT_EQ (findKeyboardPresetResourceFrom (exe, "x.json"), beside);
}

TEST (KeyboardPresetLibrary, ComboSelectsRememberedThenMelancholiaThenFirst)
{
    TempFolder temp;
    KeyboardPresetLibrary library (temp.folder);
    juce::ComboBox box;
    library.fillKeyboardPresetCombo (box);
    // Even an empty library shows one entry, with id 1. Presets follow it, so the preset at index
    // i has id i + 2.
    EXPECT_EQ (box.getNumItems(), 1);
    EXPECT_EQ (box.getSelectedId(), 1);

    library.keyboardPresets = { named ("a"), named ("melancholia"), named ("c") };
    // Index 2 gives id 4, although "melancholia" is in the list: the remembered preset comes
    // first.
    library.lastSelectedKeyboardPresetIndex = 2;
    library.fillKeyboardPresetCombo (box);
    EXPECT_EQ (box.getNumItems(), 4);
    // This counts positions from 0, not ids: 0 is the fixed entry, 1 is "a" and 2 is
    // "melancholia".
    EXPECT_EQ (box.getItemText (2), "melancholia");
    EXPECT_EQ (box.getSelectedId(), 4);
    library.lastSelectedKeyboardPresetIndex = -1;
    library.fillKeyboardPresetCombo (box);
    EXPECT_EQ (box.getSelectedId(), 3);
    // The name is compared with letter case, so the capital M no longer matches and the first
    // preset, id 2, is chosen.
    library.keyboardPresets[1].name = "Melancholia";
    library.fillKeyboardPresetCombo (box);
    EXPECT_EQ (box.getSelectedId(), 2);
}

TEST (KeyboardPresetFiles, ExportNamesAndTheReplaceQuestion)
{
    TempFolder temp;
    const auto docs = temp.folder;
    struct NameCase { const char* preset; const char* file; };
    // Characters unfit for a file name become one underscore each, so the seven after the y in the
    // last case give seven. Text from the dot on is cut, as "Pads 1.5" shows, and a blank name
    // gets a fixed one.
    const NameCase names[] = {
        { "a/b:c", "a_b_c.corvanta-keyboard-preset.json" },
        { "Pads 1.5", "Pads 1.corvanta-keyboard-preset.json" },
        { "  ", "keyboard-preset.corvanta-keyboard-preset.json" },
        { "Keyboard Preset", "Keyboard Preset.corvanta-keyboard-preset.json" },
        { "x<y>|\"?*%\\", "x_y_______.corvanta-keyboard-preset.json" },
    };
    for (const auto& c : names)
        EXPECT_EQ (keyboardPresetExportInitialFile (docs, c.preset).getFileName(), c.file) << c.preset;

    // An extension other than .json is replaced by the full preset ending, while .json in any
    // letter case is kept as the user typed it.
    EXPECT_EQ (keyboardPresetExportTarget (docs.getChildFile ("mine.txt")).getFileName(), "mine.corvanta-keyboard-preset.json");
    EXPECT_EQ (keyboardPresetExportTarget (docs.getChildFile ("mine.JSON")).getFileName(), "mine.JSON");

    KeyboardPresetLibrary library (temp.folder.getChildFile ("data"));
    juce::StringArray warnings;
    // Keeps the callbacks instead of answering at once, so the test can look at the file before
    // and after each answer.
    std::vector<std::function<void (bool)>> questions;
    library.showWarning = [&warnings] (const juce::String& t, const juce::String& m) { warnings.add (t + "/" + m); };
    library.confirmReplace = [&questions] (const juce::File&, std::function<void (bool)> then) { questions.push_back (std::move (then)); };

    auto preset = named ("mine");
    preset.c0 = 47;
    // The name changes from mine.txt, but no file has the new name yet, so nothing is asked.
    library.completeKeyboardPresetExport (preset, docs.getChildFile ("mine.txt"));
    const auto written = docs.getChildFile ("mine.corvanta-keyboard-preset.json");
    ASSERT_TRUE (written.existsAsFile());
    expectCrLfWithoutBom (written);
    EXPECT_TRUE (questions.empty());
    KeyboardPreset back;
    EXPECT_EQ (readKeyboardPresetFile (written, back), "");
    EXPECT_EQ (back.c0, 47);

    // The chooser already asked about the name the user picked: written at once.
    preset.c0 = 65;
    library.completeKeyboardPresetExport (preset, written);
    EXPECT_TRUE (questions.empty());
    ASSERT_EQ (readKeyboardPresetFile (written, back), "");
    EXPECT_EQ (back.c0, 65);

    // A name this program changed to an existing file is asked about first.
    preset.c0 = 2;
    library.completeKeyboardPresetExport (preset, docs.getChildFile ("mine.txt"));
    ASSERT_EQ (questions.size(), 1u);
    // After a no the file still holds 65 from the export before, not the 2 in the preset.
    questions[0] (false);
    ASSERT_EQ (readKeyboardPresetFile (written, back), "");
    EXPECT_EQ (back.c0, 65);
    // A name without an extension leads to the same existing file, so the question comes again,
    // and this time yes writes the 2.
    library.completeKeyboardPresetExport (preset, docs.getChildFile ("mine"));
    ASSERT_EQ (questions.size(), 2u);
    questions[1] (true);
    ASSERT_EQ (readKeyboardPresetFile (written, back), "");
    EXPECT_EQ (back.c0, 2);

    // An empty file means the chooser was closed. This is done before and after the failing
    // export, so the single warning must come from that one.
    library.completeKeyboardPresetExport (preset, {}); // cancelled
    library.completeKeyboardPresetExport (preset, written.getChildFile ("x.json")); // the parent is a file
    library.completeKeyboardPresetExport (preset, {});
    // The warning says which file and why, in the system's words.
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_EQ (warnings[0], "Export/Could not write the file.\n" + written.getChildFile ("x.json").getFullPathName()
                                + "\n(could not create a file in " + written.getFullPathName() + ": Not a directory)");
}

TEST (KeyboardPresetFiles, ImportHandsTheFileToThePanelOrReportsWhyNot)
{
    TempFolder temp;
    KeyboardPresetLibrary library (temp.folder.getChildFile ("data"));
    juce::StringArray warnings;
    library.showWarning = [&warnings] (const juce::String& t, const juce::String& m) { warnings.add (t + "/" + m); };

    const auto array = temp.file ("array.json");
    // Valid JSON, but the top level is an array and not an object, so it is reported as "Invalid
    // JSON." all the same.
    array.replaceWithText (R"([{"name":"A"}])");
    const auto foreign = temp.file ("foreign.json");
    foreign.replaceWithText (R"({"format":"other","name":"A"})");
    const auto good = temp.file ("good.corvanta-keyboard-preset.json");
    good.replaceWithText (R"({"format":"corvanta-keyboard-preset","name":"Imported","c2":84})");

    library.completeKeyboardPresetImport (array);
    library.completeKeyboardPresetImport (foreign);
    library.completeKeyboardPresetImport (temp.file ("missing.json"));
    library.completeKeyboardPresetImport (good); // no panel: dropped silently
    // Four imports give two warnings: the missing file and the good one without a panel are both
    // passed over without a word.
    EXPECT_EQ (warnings, (juce::StringArray { "Import/Invalid JSON.", "Import/Not a Corvanta keyboard preset file." }));

    std::vector<KeyboardPreset> applied;
    library.setApplyKeyboardPresetHook ([&applied] (KeyboardPreset p) { applied.push_back (p); });
    library.completeKeyboardPresetImport (good);
    ASSERT_EQ (applied.size(), 1u);
    EXPECT_EQ (applied[0].name, "Imported");
    EXPECT_EQ (applied[0].c2, 84);
    EXPECT_EQ (library.getNumKeyboardPresets(), 0); // importing never adds to the library
    // The hook holds a reference to the local list. Once it is cleared, the next import must not
    // reach that list again.
    library.clearApplyKeyboardPresetHook();
    library.completeKeyboardPresetImport (good);
    EXPECT_EQ (applied.size(), 1u);
}

TEST (KeyboardPresetFiles, AnExportedPresetReadsInAnotherJsonReaderKeyByKey)
{
    TempFolder temp;
    KeyboardPresetLibrary library (temp.folder.getChildFile ("data"));
    KeyboardPreset preset;
    // Written as UTF-8 bytes. The letter t and the space end the hex escapes because neither is a
    // hex digit; a letter from a to f there would be read as part of the number.
    preset.name = juce::String::fromUTF8 ("Pads \xc3\xa9t\xc3\xa9 \"live\"");
    preset.c0 = 84;
    preset.c1 = 8000; // written as held: limits apply on reading only
    preset.c3 = 109;
    preset.speedId = 2;
    preset.arpSeq = { 5, -3, 400 };
    preset.arpDiv = 4;
    preset.arpMode = 2;
    preset.latch = true;
    preset.octave = -2;
    preset.rrPlay = true;
    const auto file = temp.folder.getChildFile ("pads.corvanta-keyboard-preset.json");
    library.completeKeyboardPresetExport (preset, file);
    ASSERT_TRUE (file.existsAsFile());
    expectCrLfWithoutBom (file);

    // Goes into a file of its own, which avoids quoting the script for both C++ and the shell.
    // ensure_ascii prints accented letters as escapes, so the result does not depend on the
    // console's encoding.
    const auto script = "import json,sys\n"
                        "d=json.load(open(sys.argv[1], encoding='utf-8'))\n"
                        "print(','.join(d.keys()))\n"
                        "print(json.dumps([d[k] for k in d], ensure_ascii=True))\n";
    const auto scriptFile = temp.folder.getChildFile ("read.py");
    ASSERT_TRUE (scriptFile.replaceWithText (script));
    const auto lines = juce::StringArray::fromLines (run ("python3 " + scriptFile.getFullPathName().quoted ('\'') + " "
                                                          + file.getFullPathName().quoted ('\'')).trim());
    // One line of keys and one of values. A Python error would give other text, which the message
    // then shows.
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[0], "format,version,name,c0,c1,c2,c3,speedId,arpSeq,arpDiv,arpMode,latch,octave,rrPlay");
    // Types count as well as values: latch and rrPlay must be true, not 1. The third chord id was
    // never set and appears as its default, 1.
    EXPECT_EQ (lines[1], R"(["corvanta-keyboard-preset", 2, "Pads \u00e9t\u00e9 \"live\"", 84, 8000, 1, 109, 2, [5, -3, 400], 4, 2, true, -2, true])");
}

TEST (KeyboardPresetFiles, FactoryPresetsAreObjectsThisProgramAndAnotherReaderAccept)
{
    const char* files[] = { "melancholia.corvanta-keyboard-preset.json", "a-new-day.corvanta-keyboard-preset.json" };
    juce::StringArray ours;
    juce::String paths;
    for (const char* name : files)
    {
        const auto file = findKeyboardPresetResource (name);
        ASSERT_TRUE (file.existsAsFile()) << name;
        KeyboardPreset preset;
        EXPECT_EQ (readKeyboardPresetFile (file, preset), "") << name;
        ours.add (preset.name);
        // The leading space separates the arguments, and each path is quoted on its own.
        paths << " " << file.getFullPathName().quoted ('\'');
    }
    EXPECT_EQ (ours[0], "melancholia");
    // Another reader sees one object of this kind with a name in each file.
    EXPECT_EQ (run ("python3 -c 'import json,sys\nfor f in sys.argv[1:]:\n d=json.load(open(f, encoding=\"utf-8\"))\n "
                    "print(type(d).__name__, d.get(\"format\", \"\"), bool(str(d[\"name\"]).strip()))'" + paths).trim(),
               "dict corvanta-keyboard-preset True\ndict corvanta-keyboard-preset True");
}
