// The mapping readers' worked examples, one table row each: SFZ texts (scopes, includes, comments,
// value conversions, failures), EXS instruments built byte by byte (header scan, slices, loops,
// velocity, names) and group names. Each row states by hand the facts it is about; every row is also
// read by an independent reader written from the formats' rules alone (tools/mapping_reader.py), which
// must agree with the program on every field of every region and zone, or on the error text.

#include "import/ExsReader.h"
#include "import/ImportPasses.h"
#include "import/SfzArticulations.h"
#include "import/SfzReader.h"

#include "ExsFixtures.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace corvanta::test;

namespace
{
// An absent optional becomes a void var, which factText writes as "none". A present 0 stays a
// number, so "lokey=0" and a missing lokey can be told apart in the facts.
juce::var optionalVar (const std::optional<int>& v) { return v ? juce::var (*v) : juce::var(); }
// The cast names juce::int64 because int64_t is a different built-in type on some platforms, where
// the choice between juce::var's constructors would be ambiguous.
juce::var optionalVar (const std::optional<int64_t>& v) { return v ? juce::var ((juce::int64) *v) : juce::var(); }

// Turns one region into a JSON object. The property names are the ones the facts use
// ("0.lokey=48") and the ones the independent reader receives, so a renamed or added property must
// be matched in both places.
juce::var regionVar (const SfzRegion& r)
{
    // The object is reference counted. The juce::var built from the raw pointer on return takes
    // ownership, so nothing deletes it here.
    auto* o = new juce::DynamicObject();
    o->setProperty ("sample", r.sample);
    o->setProperty ("label", r.label);
    o->setProperty ("swLokey", optionalVar (r.swLokey));
    o->setProperty ("swHikey", optionalVar (r.swHikey));
    o->setProperty ("swLast", optionalVar (r.swLast));
    o->setProperty ("swDown", optionalVar (r.swDown));
    o->setProperty ("swUp", optionalVar (r.swUp));
    o->setProperty ("key", optionalVar (r.key));
    o->setProperty ("pitchKeycenter", optionalVar (r.pitchKeycenter));
    o->setProperty ("lokey", optionalVar (r.lokey));
    o->setProperty ("hikey", optionalVar (r.hikey));
    o->setProperty ("lovel", optionalVar (r.lovel));
    o->setProperty ("hivel", optionalVar (r.hivel));
    o->setProperty ("loopStart", optionalVar (r.loopStart));
    o->setProperty ("loopEnd", optionalVar (r.loopEnd));
    o->setProperty ("loopMode", r.loopMode);
    o->setProperty ("seqPosition", optionalVar (r.seqPosition));
    o->setProperty ("seqLength", optionalVar (r.seqLength));
    o->setProperty ("transpose", optionalVar (r.transpose));
    o->setProperty ("tune", optionalVar (r.tune));
    o->setProperty ("defaultPath", r.defaultPath);
    // The label has to be worked out first, since the articulation and variant are split from it.
    // It can differ from the raw "label" property: an unlabelled sample "Cello_stc_C3.wav" gets
    // the region label "stc".
    const auto label = sfzRegionLabel (r);
    const auto av = sfzArticulationAndVariant (label, r);
    o->setProperty ("regionLabel", label);
    o->setProperty ("articulation", av.articulation);
    o->setProperty ("variant", av.variant);
    o->setProperty ("subArticulationKey", sfzSubArticulationKey (r));
    // The place is written beside the separately computed articulation, variant and
    // sub-articulation key, so that facts can state both. For the label "(short) v2" the place has
    // an empty articulation and the sub-articulation "default".
    const auto place = sfzRegionPlace (r);
    o->setProperty ("placeArticulation", place.articulation);
    o->setProperty ("placeVariant", place.variant);
    o->setProperty ("placeSubArticulation", place.subArticulation);
    return juce::var (o);
}

// Turns one zone into a JSON object holding both the interpreted positions and the raw ones from
// the file. A loop stored as 500 to 400 shows up as loopStart 0 and loopEnd 0, with rawLoopStart
// 500 and rawLoopEnd 400 next to them.
juce::var zoneVar (const ExsZone& z)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("sample", z.sample);
    o->setProperty ("rootNote", z.rootNote);
    o->setProperty ("keyLow", z.keyLow);
    o->setProperty ("keyHigh", z.keyHigh);
    o->setProperty ("velocityLow", z.velocityLow);
    o->setProperty ("velocityHigh", z.velocityHigh);
    o->setProperty ("velocityRangeOn", z.velocityRangeOn);
    o->setProperty ("loopOn", z.loopOn);
    o->setProperty ("loopStart", z.loopStart);
    o->setProperty ("loopEnd", z.loopEnd);
    o->setProperty ("sliceStart", (juce::int64) z.sliceStart);
    o->setProperty ("sliceEnd", (juce::int64) z.sliceEnd);
    o->setProperty ("groupIndex", z.groupIndex);
    o->setProperty ("rawSampleStart", z.rawSampleStart);
    o->setProperty ("rawSampleEnd", z.rawSampleEnd);
    o->setProperty ("rawSliceLength", z.rawSliceLength);
    o->setProperty ("rawLoopStart", z.rawLoopStart);
    o->setProperty ("rawLoopEnd", z.rawLoopEnd);
    o->setProperty ("groupName", z.groupName);
    o->setProperty ("exportVelocity", z.exportVelocity());
    return juce::var (o);
}

/** The program's answer for one file: {"error": text} or {"<listName>": [...]}. */
template <typename Item>
juce::var answerVar (const std::vector<Item>& items, const juce::String& error, const char* listName,
                     juce::var (*toVar) (const Item&))
{
    auto* o = new juce::DynamicObject();
    // An empty list is what marks a failed read. If a reader returned items together with an error
    // text, the text would not appear in this answer, which is why the table loops check the error
    // string themselves.
    if (items.empty())
    {
        o->setProperty ("error", error);
    }
    else
    {
        juce::Array<juce::var> list;
        // The order of the items is kept, because the facts address entries by their index in this
        // list.
        for (const auto& item : items)
            list.add (toVar (item));
        o->setProperty (listName, list);
    }
    return juce::var (o);
}

// Builds one row of the table for the independent reader. The key says how to take the value:
// "file" for a path that the reader opens itself, "name" for a text that is the input itself.
juce::String readerRow (const char* kind, const juce::String& key, const juce::String& value, const juce::var& answer)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("kind", kind);
    o->setProperty (key, value);
    o->setProperty ("answer", answer);
    // The last argument puts the whole JSON on a single line. The table holds one row per line, so
    // a multi-line object would be split into broken rows.
    return juce::JSON::toString (juce::var (o), true);
}

/** The text of a field as the facts write it: none for an absent value. */
juce::String factText (const juce::var& v)
{
    // A property that the object does not have also reads as void, so it gives "none" just like an
    // absent optional.
    if (v.isVoid())
        return "none";
    // Booleans need their own branch because juce::var's toString writes them as "1" and "0",
    // while the facts say "true" and "false".
    if (v.isBool())
        return (bool) v ? "true" : "false";
    return v.toString();
}

/** Checks facts written "index.field=value" (index of the region or zone) against the answer. */
void expectFacts (const juce::var& answer, const char* listName, const std::vector<const char*>& facts)
{
    // An answer that carries an error has no such property, so the pointer is null here and each
    // fact is then reported as a failure together with the error text.
    const auto* list = answer.getProperty (listName, {}).getArray();
    for (const auto* fact : facts)
    {
        const juce::String f (fact);
        // The text is cut at the first "." and the first "=" only, so values may contain dots.
        // "0.sample=a.wav" gives index 0, field "sample" and value "a.wav". "1.articulation="
        // expects an empty text, which is not the same as "none".
        const int index = f.upToFirstOccurrenceOf (".", false, false).getIntValue();
        const auto field = f.fromFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("=", false, false);
        const auto value = f.fromFirstOccurrenceOf ("=", false, false);
        // The bounds check comes before the lookup because juce::Array returns a default value for
        // a bad index. Without it, a fact expecting "none" would pass for an entry that does not
        // exist.
        if (list == nullptr || index >= list->size())
        {
            ADD_FAILURE() << fact << ": the program read " << (list == nullptr ? 0 : list->size()) << " entries; "
                          << answer.getProperty ("error", {}).toString();
            // The failure is not fatal and the loop goes on, so one run shows all the facts of a
            // row that do not hold.
            continue;
        }
        EXPECT_EQ (factText ((*list)[index].getProperty (juce::Identifier (field), {})), value) << fact;
    }
}

/** Asks the independent reader about all rows at once; skipped without python3. */
void expectReaderAgrees (const juce::StringArray& rows)
{
    // The skip returns from this function only. The tests call it as their last step, so the facts
    // stated by hand have been checked by then even where Python is not installed.
    if (findProgram ("python3").isEmpty())
    {
        GTEST_SKIP() << "python3 is not installed: the independent reader cannot run";
    }
    TempFolder temp;
    const auto table = temp.file ("answers.jsonl");
    // Written without a byte order mark and with plain "\n" line ends on every platform, so that
    // the first row starts directly with its JSON and no row ends in a carriage return.
    ASSERT_TRUE (table.replaceWithText (rows.joinIntoString ("\n") + "\n", false, false, "\n"));
    const auto reader = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/import/tools/mapping_reader.py");
    juce::ChildProcess process;
    // Program, script and table are passed as separate arguments, so paths containing spaces need
    // no quoting.
    ASSERT_TRUE (process.start (juce::StringArray { findProgram ("python3"), reader.getFullPathName(), table.getFullPathName() }));
    // The output is read to its end before waiting for the exit. Waiting first could block for
    // good once the child had filled the pipe. The 60 second limit below therefore starts only
    // after the output has ended.
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    EXPECT_EQ (process.getExitCode(), 0u) << output;
    // The row count is part of the expected text, so a reader that stopped early or skipped rows
    // fails here even if it found no disagreement in those it did read.
    EXPECT_TRUE (output.contains (juce::String (rows.size()) + " rows read, 0 disagreements")) << output;
}
} // namespace

// Each row is written to its own folder, parsed, checked against its facts and added to a table,
// which goes to the independent reader in one call at the end. The table holds paths rather than
// texts, so the files must still be on disk when that call is made.
TEST (MappingReaderExamples, SfzRowsAgreeWithTheIndependentReader)
{
    struct Row
    {
        // Shown by SCOPED_TRACE with any failure, so it should identify the row on its own.
        const char* what;
        const char* text;
        std::vector<const char*> facts; // "index.field=value"
        const char* error = nullptr;    // the whole error text, or null
        // Pairs of a path relative to the row's folder and the text to write there, for rows whose
        // mapping includes other files.
        std::vector<std::pair<const char*, const char*>> otherFiles = {};
    };
    // Note names follow c4 = 60, so c3 is 48 and c#4 is 61. Numbers outside the range are clamped
    // (key -5 becomes 0, 200 becomes 127, tune -3000 becomes -2400), while an unreadable key such
    // as "x" counts as absent. The four backslashes in the default_path row are two in the file
    // and come out as a single "/".
    const Row rows[] = {
        { "two groups of two regions", "<group> lovel=1\n<region> sample=a.wav\n<region> sample=b.wav\n<group>\n"
                                       "<region> sample=c.wav\n<region> sample=d.wav\n",
          { "0.sample=a.wav", "1.sample=b.wav", "1.lovel=1", "2.sample=c.wav", "3.sample=d.wav", "3.lovel=none" } },
        { "two regions on one line", "<region> sample=a.wav <region> sample=b.wav",
          { "0.sample=a.wav", "1.sample=b.wav" } },
        { "key values: numbers, names (c4 = 60), limits", "<region> sample=a.wav lokey=c3 hikey=c4 key=-5 pitch_keycenter=200\n"
                                                           "<region> sample=b.wav lokey=0 hikey=x\n",
          { "0.lokey=48", "0.hikey=60", "0.key=0", "0.pitchKeycenter=127", "1.lokey=0", "1.hikey=none" } },
        { "transpose, tune and loop start limits", "<region> sample=a.wav transpose=200 tune=-3000 loop_start=-10 loop_end=48199\n",
          { "0.transpose=127", "0.tune=-2400", "0.loopStart=0", "0.loopEnd=48199" } },
        { "semicolon and slash comments", "<region> sample=a.wav ; comment\n<region> sample=b.wav // comment\n",
          { "0.sample=a.wav", "1.sample=b.wav" } },
        { "values hold spaces", "<region> sample=My Piano C4.wav lokey=60\n", { "0.sample=My Piano C4.wav", "0.lokey=60" } },
        { "a default_path after the control header survives <global>; other opcodes before it go",
          "lovel=3\n<control> default_path=Samples\\\\Strings tune=7\n<global>\n<region> sample=a.wav\n",
          { "0.defaultPath=Samples/Strings", "0.tune=none", "0.lovel=none" } },
        { "an empty sw_label wins over group_label", "<group> group_label=Legato\n<region> sample=a.wav sw_label=\n"
                                                    "<region> sample=b.wav\n",
          { "0.label=", "1.label=Legato" } },
        { "a group's sw_last stays in its group", "<group> sw_last=36\n<region> sample=a.wav\n<group>\n<region> sample=b.wav\n",
          { "0.swLast=36", "1.swLast=none" } },
        { "keyswitches, round robin and loop mode", "<region> sample=a.wav sw_lokey=24 sw_hikey=35 sw_down=c#4 seq_position=2 "
                                                   "seq_length=3 loop_mode= Loop_Continuous\n",
          { "0.swLokey=24", "0.swHikey=35", "0.swDown=61", "0.seqPosition=2", "0.seqLength=3", "0.loopMode=loop_continuous" } },
        { "an upper-case include with quotes and a backslash", "<region> sample=first.wav\n#INCLUDE \"sub\\mapping.sfz\"\n",
          { "0.sample=first.wav", "1.sample=inner.wav" }, nullptr, { { "sub/mapping.sfz", "<region> sample=inner.wav\n" } } },
        { "a label splits into articulation, variant and sub-articulation",
          "<region> sample=a.wav sw_label=Violins (short) Vib\n<region> sample=b.wav sw_label=(short) v2\n"
          "<region> sample=c.wav group_label=Legato (long) sw_last=36 sw_lokey=24 sw_hikey=35\n",
          { "0.articulation=violins", "0.variant=short", "0.subArticulationKey=vib", "0.placeSubArticulation=vib",
            "1.articulation=", "1.variant=short", "1.placeArticulation=", "1.placeSubArticulation=default",
            "2.subArticulationKey=last_36|range_24_35", "2.placeSubArticulation=last_36|range_24_35" } },
        { "loop modes give the variant of a label without one",
          "<group> group_label=Horn\n<region> sample=a.wav loop_mode=one_shot\n<region> sample=b.wav loop_mode=loop_continuous\n"
          "<region> sample=c.wav\n<region> sample=d.wav loop_mode=no_loop\n",
          { "0.variant=short", "1.variant=looped", "2.variant=long", "3.variant=long" } },
        { "codes in unlabelled samples' names",
          "<region> sample=Cello_Stacc_C3.wav\n<region> sample=Cello_stc_C3.wav\n<region> sample=sub/Vln-TREM-a.wav\n"
          "<region> sample=Piano_C4_rr2.wav\n",
          { "0.regionLabel=", "0.placeArticulation=", "1.regionLabel=stc", "1.articulation=stc", "1.subArticulationKey=stc",
            "2.regionLabel=trm", "3.regionLabel=", "3.placeSubArticulation=default" } },
        { "a region without a sample is skipped", "<region> lokey=60\n<region> sample=b.wav\n", { "0.sample=b.wav" } },
        { "blank text", " \n\t\n", {}, "SFZ file is empty: test.sfz" },
        { "no region with a sample", "<group> lovel=1\n<region> lokey=2\n", {}, "No <region> entries found in test.sfz" },
        { "a missing include", "<region> sample=a.wav\n#include \"sub\\missing.sfz\"\n", {},
          "SFZ #include not found: sub/missing.sfz (from test.sfz)" },
        { "an include of blank text", "#include \"blank.sfz\"\n", {}, "SFZ file is empty after #include expansion: test.sfz",
          { { "blank.sfz", "  \n" } } },
    };

    juce::StringArray readerRows;
    TempFolder temp;
    int n = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto dir = temp.folder.getChildFile ("row" + juce::String (n++));
        for (const auto& [name, text] : row.otherFiles)
        {
            // A name such as "sub/mapping.sfz" needs its folder first, since writing the text does
            // not create it. This also creates the row's own folder on the way.
            dir.getChildFile (name).getParentDirectory().createDirectory();
            ASSERT_TRUE (dir.getChildFile (name).replaceWithText (text));
        }
        // Rows without other files have no folder yet. For the rest the call finds the existing
        // folder and changes nothing.
        dir.createDirectory();
        const auto file = dir.getChildFile ("test.sfz");
        ASSERT_TRUE (file.replaceWithText (row.text));
        juce::String error;
        const auto regions = parseSfzFile (file, error);
        const auto answer = answerVar<SfzRegion> (regions, error, "regions", regionVar);
        // The whole error text is compared. It names the file as "test.sfz", which is why each row
        // uses that same file name in a separate folder.
        if (row.error != nullptr)
            EXPECT_EQ (error, row.error);
        else
            EXPECT_TRUE (error.isEmpty()) << error;
        expectFacts (answer, "regions", row.facts);
        readerRows.add (readerRow ("sfz", "file", file.getFullPathName(), answer));
    }

    // Twelve levels of nested includes are read, a thirteenth fails; a missing file and a folder.
    const auto& chains = temp;
    // include0 to include(levels - 1) each include the next file and the last one holds the
    // region, so the number of levels is the number of includes followed. With 12, include12.sfz
    // is reached and gives one region; with 13 the limit stops the read and no region is returned.
    for (const int levels : { 12, 13 })
    {
        const auto dir = chains.folder.getChildFile ("chain" + juce::String (levels));
        dir.createDirectory();
        for (int i = 0; i < levels; ++i)
            dir.getChildFile ("include" + juce::String (i) + ".sfz").replaceWithText ("#include \"include" + juce::String (i + 1) + ".sfz\"\n");
        dir.getChildFile ("include" + juce::String (levels) + ".sfz").replaceWithText ("<region> sample=deep.wav\n");
        juce::String error;
        const auto file = dir.getChildFile ("include0.sfz");
        const auto regions = parseSfzFile (file, error);
        EXPECT_EQ (regions.size(), levels == 12 ? 1u : 0u) << levels;
        if (levels == 13)
            EXPECT_EQ (error, "SFZ #include nesting too deep (max 12).");
        readerRows.add (readerRow ("sfz", "file", file.getFullPathName(), answerVar<SfzRegion> (regions, error, "regions", regionVar)));
    }
    // The second entry is the temporary folder itself. It exists but is not a file, and must give
    // the same "not found" error as a path that does not exist. This error carries the full path,
    // unlike the ones in the table.
    for (const auto& missing : { chains.file ("missing.sfz"), chains.folder })
    {
        juce::String error;
        const auto regions = parseSfzFile (missing, error);
        EXPECT_EQ (error, "SFZ file not found: " + missing.getFullPathName());
        readerRows.add (readerRow ("sfz", "file", missing.getFullPathName(), answerVar<SfzRegion> (regions, error, "regions", regionVar)));
    }
    expectReaderAgrees (readerRows);
}

// Works like the SFZ test, but the files are assembled from chunks by the fixtures. The group
// names at the end need no file and go into the same table as rows of their own kind.
TEST (MappingReaderExamples, ExsRowsAgreeWithTheIndependentReader)
{
    // Builds the smallest useful instrument: one zone chunk (type 1), a group chunk (type 2) if
    // one is given, and one sample chunk (type 3). The sample's name is put both in the chunk's
    // name and in its payload.
    const auto zoneFile = [] (ExsZoneBytes zone, const std::string& sample = "Piano C3.wav", const ExsBytes* group = nullptr) {
        ExsBytes file;
        appendBytes (file, exsChunk (1, 0, "zone", exsZonePayload (zone)));
        if (group != nullptr)
            appendBytes (file, exsChunk (2, 0, "  Sustain  ", *group));
        appendBytes (file, exsChunk (3, 0, sample, exsSamplePayload (sample)));
        return file;
    };
    // Varies only the three numbers that decide a slice. A slice length above 0 sets the end from
    // the start, 1000 + 2000 = 3000, even when the stored end is 5000 or 0. With length 0 the
    // stored end is used.
    const auto slice = [&] (uint32_t start, uint32_t end, uint32_t length) {
        ExsZoneBytes z;
        z.payloadSize = 124;
        z.sampleStart = start;
        z.sampleEnd = end;
        z.sliceLength = length;
        return zoneFile (z);
    };

    struct Row
    {
        const char* what;
        // A function rather than finished bytes, so a row can fill in a zone step by step. Some of
        // these capture the helpers above by reference, so they must be called while those are in
        // scope.
        std::function<ExsBytes()> bytes;
        std::vector<const char*> facts;
        const char* error = nullptr;
    };
    // The first two rows sit on either side of the size limit: 127 bytes are refused as
    // unreadable, while 128 bytes are scanned and fail only because they hold no zone.
    const Row rows[] = {
        { "127 bytes", [] { return ExsBytes (127, 0x01); }, {}, "EXS file unreadable or empty: test.exs" },
        { "128 bytes without a header", [] { return ExsBytes (128, 0x00); }, {}, "No usable zones found in EXS file: test.exs" },
        { "garbage and a broken header before the chunks",
          [&] {
              // Five stray bytes push the first real chunk to offset 5, so the zone is found only
              // if the scan neither relies on a chunk at offset 0 nor moves on in steps of four.
              ExsBytes b { 0x55, 0x01, 0x01, 0x00, 0x01 };
              ExsZoneBytes z;
              z.sampleEnd = 4000;
              appendBytes (b, zoneFile (z));
              return b;
          },
          { "0.sample=Piano C3.wav", "0.sliceStart=0", "0.sliceEnd=4000" } },
        { "start 1000, end 5000, no slice length", [&] { return slice (1000, 5000, 0); }, { "0.sliceStart=1000", "0.sliceEnd=5000" } },
        { "start 1000, end 5000, slice length 2000", [&] { return slice (1000, 5000, 2000); }, { "0.sliceStart=1000", "0.sliceEnd=3000" } },
        { "start 1000, end 0, slice length 2000", [&] { return slice (1000, 0, 2000); }, { "0.sliceStart=1000", "0.sliceEnd=3000" } },
        { "a loop running backwards",
          [&] {
              // The end lies before the start, so both loop positions are expected to be 0. The
              // loop flag stays on and the raw fields keep 500 and 400.
              ExsZoneBytes z;
              z.loopOn = true;
              z.loopStart = 500;
              z.loopEnd = 400;
              return zoneFile (z);
          },
          { "0.loopOn=true", "0.loopStart=0", "0.loopEnd=0", "0.rawLoopStart=500", "0.rawLoopEnd=400" } },
        { "a 132-byte zone ignores its velocity bytes",
          [&] {
              // At this payload size the stored 20 and 90 must not be used. The zone keeps the
              // full range 0 to 127 with velocityRangeOn false, and an export velocity of -1 then
              // means that there is no range to export.
              ExsZoneBytes z;
              z.payloadSize = 132;
              z.velocityLow = 20;
              z.velocityHigh = 90;
              return zoneFile (z);
          },
          { "0.velocityRangeOn=false", "0.velocityLow=0", "0.velocityHigh=127", "0.exportVelocity=-1" } },
        { "no keys: the note comes from the name",
          [&] {
              // With root and upper key both 0, the root and both key limits are taken from the
              // sample's name. C3 is 60 here, an octave above the SFZ rows, where c3 is 48.
              ExsZoneBytes z;
              z.root = 0;
              z.keyHigh = 0;
              return zoneFile (z, "Cello_C3_L.wav");
          },
          { "0.rootNote=60", "0.keyLow=60", "0.keyHigh=60" } },
        { "a name found by chunk id",
          [] {
              // The zone and the second sample chunk share the id 5. The first sample chunk has id
              // 0 and an empty name, so picking a sample by its position would not give
              // "five.wav".
              ExsBytes b;
              ExsZoneBytes z;
              appendBytes (b, exsChunk (1, 5, "zone", exsZonePayload (z)));
              appendBytes (b, exsChunk (3, 0, "", exsSamplePayload ("")));
              appendBytes (b, exsChunk (3, 5, "", exsSamplePayload ("five.wav")));
              return b;
          },
          { "0.sample=five.wav" } },
        { "velocity 64..100, 0 with the flag on, and a group range",
          [] {
              // One zone struct is changed and reused for three chunks. The range 64 to 100
              // exports its upper end, 100. A range of 0 to 0 with the flag still on exports 1.
              // The third zone has its flags cleared and points to group 3, so it takes the
              // group's range 1 to 40 and exports 40; the group's name " Soft " is trimmed.
              ExsBytes b;
              ExsZoneBytes z;
              z.velocityLow = 64;
              z.velocityHigh = 100;
              appendBytes (b, exsChunk (1, 0, "z0", exsZonePayload (z)));
              z.velocityLow = 0;
              z.velocityHigh = 0;
              appendBytes (b, exsChunk (1, 1, "z1", exsZonePayload (z)));
              z.flags = 0;
              z.velocityHigh = 127;
              z.group = 3;
              appendBytes (b, exsChunk (1, 2, "z2", exsZonePayload (z)));
              appendBytes (b, exsChunk (2, 3, " Soft ", exsGroupPayload (1, 40)));
              appendBytes (b, exsChunk (3, 0, "", exsSamplePayload ("a.wav")));
              return b;
          },
          { "0.exportVelocity=100", "1.exportVelocity=1", "2.velocityRangeOn=true", "2.velocityLow=1", "2.velocityHigh=40",
            "2.groupName=Soft", "2.exportVelocity=40" } },
        { "a chunk running past the end keeps the zones before it",
          [&] {
              // The late chunk is built with a size of 5000, more than the bytes that follow it.
              // The read must stop there without reporting an error and still return the zone from
              // the complete chunks.
              ExsZoneBytes z;
              auto b = zoneFile (z);
              appendBytes (b, exsChunk (1, 1, "late", exsZonePayload (z), 5000));
              return b;
          },
          { "0.sample=Piano C3.wav" } },
    };

    juce::StringArray readerRows;
    TempFolder temp;
    int n = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto dir = temp.folder.getChildFile ("row" + juce::String (n++));
        dir.createDirectory();
        const auto file = dir.getChildFile ("test.exs");
        writeExsBytes (file, row.bytes());
        juce::String error;
        const auto zones = parseExsFile (file, error);
        const auto answer = answerVar<ExsZone> (zones, error, "zones", zoneVar);
        // A row without an error text also requires the error to be empty. This matters for the
        // cut-off chunk, where zones are returned and answerVar would leave an error out.
        if (row.error != nullptr)
            EXPECT_EQ (error, row.error);
        else
            EXPECT_TRUE (error.isEmpty()) << error;
        expectFacts (answer, "zones", row.facts);
        readerRows.add (readerRow ("exs", "file", file.getFullPathName(), answer));
    }

    struct GroupRow
    {
        const char* name;
        const char* key;
    };
    // Leading numbers ("01 - ", "2.1 - "), version marks ("v2", "V12"), a number range at the end
    // ("1-4") and the part from a colon on are dropped, and "_" becomes a space: "2.1 - Spicc
    // V12_long" gives "Spicc long". "Trem-3" has no such range and stays whole. A blank name gives
    // "(no group)", so the key is not empty.
    const GroupRow groups[] = {
        { "01 - Sustain v2", "Sustain" }, { "Legato: layer 2", "Legato" }, { "Pizz 1-4", "Pizz" }, { "Trem-3", "Trem-3" },
        { "   ", "(no group)" }, { "A1: Soft", "A1" }, { "2.1 - Spicc V12_long", "Spicc long" }, { "Pedal Noise", "Pedal Noise" },
    };
    for (const auto& g : groups)
    {
        EXPECT_EQ (exsGroupArticulationKey (g.name), g.key) << g.name;
        // The answer of these rows is the key as plain text, not an object with a list or an error
        // as in the file rows.
        readerRows.add (readerRow ("groupkey", "name", g.name, exsGroupArticulationKey (g.name)));
    }
    expectReaderAgrees (readerRows);
}
