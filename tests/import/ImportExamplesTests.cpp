// The import's worked examples as one table: what a run of these files plans (a question, a status
// that stops it, or the decode) and what the decode brings: the samples, the error text the status
// line shows when nothing came, and the EXS alert's text.

#include "import/ImportPasses.h"

#include "ExsFixtures.h"
#include "ImportTestAudio.h"
#include "common/TestSupport.h"
#include "model/AudioFileLoading.h"

#include <gtest/gtest.h>

#include <functional>

using namespace corvanta::test;

namespace
{
// Each row is one run: files fills a fresh folder, remembered seeds the memory, planImportRun
// plans, and only a decode row goes on to decodeImportPlan. Rows are filled by position, so one
// that sets a late field has to spell out those before it, as the remembered rows do with "" for
// texts they don't use.
struct Example
{
    // Goes into SCOPED_TRACE, so a failure names its row.
    const char* what;
    /** Writes the files into the folder and returns the run's list. */
    std::function<juce::Array<juce::File> (const juce::File& folder)> files;
    // Checked first and with ASSERT, so a wrong outcome ends the whole test and the rows after it
    // don't run.
    ImportPlan::Outcome outcome = ImportPlan::Outcome::decode;
    // Read for status and ask only. Decode rows write "" here just to reach the fields behind it.
    const char* statusText = "";          // a status that ends the run, or the question's title
    // Compared as one joined text, so order and repeats count: two zones of one file are expected
    // as "pool.wav" twice.
    std::vector<const char*> samples = {}; // decoded file names, in the order they come
    // Compared only when the run brought no sample, after {folder} has been replaced.
    const char* errorText = "";            // what the status line shows when nothing came
    // Also compared when no sample came. An empty text then demands an empty alert: the file that
    // is too short has a status text but no alert.
    const char* exsErrorText = "";         // the EXS alert
    /** The remembered answer the run starts from (none when empty). */
    std::function<void (ImportChoiceMemory&, const juce::File& folder)> remembered = {};
};

// ASSERT needs a function that returns void, and it leaves only this helper: after a failed write
// the calling row still goes on.
void writeTextFile (const juce::File& f, const char* t)
{
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.replaceWithText (t));
}

void writeShortWav (const juce::File& f, int frames = 1500)
{
    // The Piano.caf row writes to inner/a.wav before either of its folders exists.
    f.getParentDirectory().createDirectory();
    ASSERT_TRUE (writeSineWav (f, frames));
}

// A zone cut from pool.wav. The end is exclusive: 1000 to 1003 is 3 frames. Rows with two zones
// give the second a root of 62, so that both don't sit on the same note.
TestExsZone exsSlice (uint32_t start, uint32_t end, uint32_t group = 0, uint8_t root = 60)
{
    TestExsZone z;
    z.sample = "pool.wav";
    z.start = start;
    z.end = end;
    z.group = group;
    z.root = root;
    return z;
}

/** Group names for chunk ids 0..17: id 0 and id 17 as given, the others unused. */
std::vector<std::string> groupsWith (const std::string& first, const std::string& seventeenth)
{
    // The index is the group's id, so reaching id 17 takes 18 names.
    std::vector<std::string> names (18, "unused");
    names[0] = first;
    names[17] = seventeenth;
    return names;
}

void loudPool (const juce::File& f)
{
    // The sign flips from frame to frame, so every frame has a magnitude of 0.4 and a cut of 2 or
    // 3 frames is as loud as a long one. Silence, which also drops a slice, can't be what decides
    // these rows.
    ASSERT_TRUE (writeTestWav (f, 1, 8000, 44100.0, [] (int, int i) { return i % 2 == 0 ? 0.4f : -0.4f; }));
}

// In these three texts the regions share a.wav, so the labels alone make the difference. Here the
// whole names differ: two articulations.
const char* const twoArticulations = "<region> sample=a.wav group_label=Sustain\n<region> sample=a.wav group_label=Staccato\n";
// One articulation, Legato, once without and once with a part in brackets: that part is the
// variant.
const char* const twoVariants = "<region> sample=a.wav group_label=Legato\n<region> sample=a.wav group_label=Legato (short)\n";
// Articulation and bracketed variant are the same in both regions. Only the words after the
// bracket differ, and they make the sub-articulation.
const char* const twoSubArticulations = "<region> sample=a.wav group_label=Legato (long) vib\n"
                                        "<region> sample=a.wav group_label=Legato (long) senza\n";
} // namespace

TEST (ImportExamples, EachExampleRunPlansAndDecodesAsItSays)
{
    const Example examples[] = {
        { "an SFZ whose regions all lack labels imports every region",
          [] (const juce::File& d) {
              writeShortWav (d.getChildFile ("a.wav"));
              writeShortWav (d.getChildFile ("b.wav"));
              // Without any label there is nothing to choose between, so no question comes and the
              // samples keep the order of the regions.
              writeTextFile (d.getChildFile ("x.sfz"), "<region> sample=a.wav key=60\n<region> sample=b.wav key=62\n");
              return juce::Array<juce::File> { d.getChildFile ("x.sfz") };
          },
          ImportPlan::Outcome::decode, "", { "a.wav", "b.wav" } },
        { "two SFZ files with several articulations",
          [] (const juce::File& d) {
              writeShortWav (d.getChildFile ("a.wav"));
              // A question deals with one SFZ, so the same choice in two files ends the run with a
              // status instead. The next two rows do this one level further down each, for
              // variants and sub-articulations.
              writeTextFile (d.getChildFile ("x.sfz"), twoArticulations);
              writeTextFile (d.getChildFile ("y.sfz"), twoArticulations);
              return juce::Array<juce::File> { d.getChildFile ("x.sfz"), d.getChildFile ("y.sfz") };
          },
          ImportPlan::Outcome::status,
          "Multiple articulations detected in SFZ. Please import one SFZ at a time to choose an articulation." },
        { "two SFZ files with several variants",
          [] (const juce::File& d) {
              writeShortWav (d.getChildFile ("a.wav"));
              writeTextFile (d.getChildFile ("x.sfz"), twoVariants);
              writeTextFile (d.getChildFile ("y.sfz"), twoVariants);
              return juce::Array<juce::File> { d.getChildFile ("x.sfz"), d.getChildFile ("y.sfz") };
          },
          ImportPlan::Outcome::status, "Multiple variants detected in SFZ. Please import one SFZ at a time to choose a variant." },
        { "two SFZ files with several sub-articulations",
          [] (const juce::File& d) {
              writeShortWav (d.getChildFile ("a.wav"));
              writeTextFile (d.getChildFile ("x.sfz"), twoSubArticulations);
              writeTextFile (d.getChildFile ("y.sfz"), twoSubArticulations);
              return juce::Array<juce::File> { d.getChildFile ("x.sfz"), d.getChildFile ("y.sfz") };
          },
          ImportPlan::Outcome::status,
          "Multiple sub-articulations detected in SFZ. Please import one SFZ at a time to choose a sub-articulation." },
        { "one SFZ with several sub-articulations asks",
          [] (const juce::File& d) {
              writeShortWav (d.getChildFile ("a.wav"));
              // The same text as in the row above but in one file only, which turns the status
              // into a question.
              writeTextFile (d.getChildFile ("x.sfz"), twoSubArticulations);
              return juce::Array<juce::File> { d.getChildFile ("x.sfz") };
          },
          ImportPlan::Outcome::ask, "Multiple sub-articulations detected" },
        { "an SFZ sample that is missing",
          [] (const juce::File& d) {
              // gone.wav is never written. The plan still says decode, and the missing sample
              // shows in the result of the decode.
              writeTextFile (d.getChildFile ("x.sfz"), "<region> sample=gone.wav\n");
              return juce::Array<juce::File> { d.getChildFile ("x.sfz") };
          },
          ImportPlan::Outcome::decode, "", {}, "SFZ sample not found: gone.wav (from x.sfz)" },
        { "an SFZ with no region",
          [] (const juce::File& d) {
              // A group header alone makes no region, so the run ends with a text and not with an
              // empty success.
              writeTextFile (d.getChildFile ("x.sfz"), "<group> lovel=1\n");
              return juce::Array<juce::File> { d.getChildFile ("x.sfz") };
          },
          ImportPlan::Outcome::decode, "", {}, "No <region> entries found in x.sfz" },
        { "a dropped folder named Piano.caf holding Piano.exs in a sub-folder",
          [] (const juce::File& d) {
              // The name ends in an accepted audio extension, yet it is a folder: the run has to
              // look inside instead of decoding it. a.wav is expected once, through the EXS, and
              // not a second time as a loose file.
              const auto caf = d.getChildFile ("Piano.caf");
              writeShortWav (caf.getChildFile ("inner/a.wav"));
              TestExsZone z;
              z.sample = "a.wav";
              writeTestExs (caf.getChildFile ("inner/Piano.exs"), { z });
              return juce::Array<juce::File> { caf };
          },
          ImportPlan::Outcome::decode, "", { "a.wav" } },
        { "a slice of 3 frames is imported, one of 2 frames is not",
          [] (const juce::File& d) {
              loudPool (d.getChildFile ("pool.wav"));
              // 1003 - 1000 = 3 frames stay and 2002 - 2000 = 2 are dropped, so pool.wav is
              // expected once.
              writeTestExs (d.getChildFile ("Cuts.exs"), { exsSlice (1000, 1003), exsSlice (2000, 2002, 0, 62) });
              return juce::Array<juce::File> { d.getChildFile ("Cuts.exs") };
          },
          ImportPlan::Outcome::decode, "", { "pool.wav" } },
        { "a zone in group 17 named Pedal Noise is left out",
          [] (const juce::File& d) {
              loudPool (d.getChildFile ("pool.wav"));
              // Both zones sit in a group of this name, but only one is dropped. The name alone is
              // therefore not enough, the group's id counts too.
              writeTestExs (d.getChildFile ("Pedal.exs"), { exsSlice (0, 3000), exsSlice (4000, 7000, 17, 62) },
                            groupsWith ("Pedal Noise", "Pedal Noise"));
              return juce::Array<juce::File> { d.getChildFile ("Pedal.exs") };
          },
          ImportPlan::Outcome::decode, "", { "pool.wav" } },
        { "... but kept when an articulation choice applies",
          [] (const juce::File& d) {
              loudPool (d.getChildFile ("pool.wav"));
              // The same instrument as in the row above. Only the remembered choice differs, and
              // it brings both zones back.
              writeTestExs (d.getChildFile ("Pedal.exs"), { exsSlice (0, 3000), exsSlice (4000, 7000, 17, 62) },
                            groupsWith ("Pedal Noise", "Pedal Noise"));
              return juce::Array<juce::File> { d.getChildFile ("Pedal.exs") };
          },
          ImportPlan::Outcome::decode, "", { "pool.wav", "pool.wav" }, "", "",
          [] (ImportChoiceMemory& m, const juce::File& d) {
              m.pendingExsFile = d.getChildFile ("Pedal.exs");
              // Key and group names are in lower case while the file says "Pedal Noise", so the
              // match can't depend on case.
              m.pendingExsArticulationKey = "pedal noise";
              m.pendingExsGroupNames = { "pedal noise" };
          } },
        { "a remembered EXS articulation without zones",
          [] (const juce::File& d) {
              writeShortWav (d.getChildFile ("a.wav"));
              TestExsZone z;
              z.sample = "a.wav";
              writeTestExs (d.getChildFile ("One.exs"), { z });
              return juce::Array<juce::File> { d.getChildFile ("One.exs") };
          },
          ImportPlan::Outcome::decode, "", {}, "EXS: no zones in the selected articulation - import aborted.", "",
          [] (ImportChoiceMemory& m, const juce::File& d) {
              m.pendingExsFile = d.getChildFile ("One.exs");
              // The instrument has no such group. A stale SFZ answer is forgotten and asked again,
              // but for an EXS the run stops with a text.
              m.pendingExsArticulationKey = "legato";
              m.pendingExsGroupNames = { "legato" };
          } },
        { "an EXS file too short to read",
          [] (const juce::File& d) {
              // The file exists and has the right extension, so the plan accepts it and the
              // failure shows at decoding, in the status line only.
              writeExsBytes (d.getChildFile ("Short.exs"), ExsBytes (100, 0x01));
              return juce::Array<juce::File> { d.getChildFile ("Short.exs") };
          },
          ImportPlan::Outcome::decode, "", {}, "EXS file unreadable or empty: Short.exs" },
        { "an EXS sample that is not audio",
          [] (const juce::File& d) {
              // The file is there, so it doesn't count as missing, but it can't be read. Two texts
              // are expected, joined by a line break: first the file that failed, then the
              // instrument that got no slice from it.
              writeTextFile (d.getChildFile ("bad.wav"), "not audio");
              TestExsZone z;
              z.sample = "bad.wav";
              writeTestExs (d.getChildFile ("Bad.exs"), { z });
              return juce::Array<juce::File> { d.getChildFile ("Bad.exs") };
          },
          ImportPlan::Outcome::decode, "", {},
          "Unsupported or unreadable source file: {folder}/bad.wav\nEXS \"Bad.exs\": samples were found, but all zone slices were "
          "empty or could not be mapped (filtered out or silent). Try a different articulation.",
          "Unsupported or unreadable source file: {folder}/bad.wav\nEXS \"Bad.exs\": samples were found, but all zone slices were "
          "empty or could not be mapped (filtered out or silent). Try a different articulation." },
        { "one missing sample of one, a WAV name without the factory hint",
          [] (const juce::File& d) {
              TestExsZone z;
              z.sample = "gone.wav";
              // With one zone the text counts 1 of 1 and ends after the example name.
              writeTestExs (d.getChildFile ("Lost.exs"), { z });
              return juce::Array<juce::File> { d.getChildFile ("Lost.exs") };
          },
          ImportPlan::Outcome::decode, "", {}, "EXS \"Lost.exs\": 1 of 1 referenced samples not found (e.g. gone.wav)",
          "EXS \"Lost.exs\": 1 of 1 referenced samples not found (e.g. gone.wav)" },
    };

    for (const auto& example : examples)
    {
        SCOPED_TRACE (example.what);
        // A folder for each row keeps names that many rows use, such as x.sfz and pool.wav, apart.
        TempFolder temp;
        const auto files = example.files (temp.folder);
        // A new memory for each row, so that no answer carries over from the row before.
        ImportChoiceMemory memory;
        if (example.remembered)
            example.remembered (memory, temp.folder);
        // planImportRun settles a rerun itself, which is why no row expects that outcome.
        const auto plan = planImportRun (files, memory);
        // The cast makes a failure print plain numbers. The check has to come before the question
        // is read below.
        ASSERT_EQ ((int) plan.outcome, (int) example.outcome) << plan.statusText;
        if (example.outcome == ImportPlan::Outcome::status)
            EXPECT_EQ (plan.statusText, juce::String (example.statusText));
        if (example.outcome == ImportPlan::Outcome::ask)
            EXPECT_EQ (plan.question->title, juce::String (example.statusText));
        // A status or a question ends the run here: there is nothing to decode until the user has
        // acted.
        if (example.outcome != ImportPlan::Outcome::decode)
            continue;

        auto manager = createSampleFormatManager();
        const auto result = decodeImportPlan (plan, *manager, nullptr, {});
        juce::StringArray names;
        for (const auto& s : result.samples)
            names.add (s.fileName);
        juce::StringArray expected;
        for (const auto* n : example.samples)
            expected.add (n);
        // One joined text shows missing, extra and swapped samples in a single failure message.
        EXPECT_EQ (names.joinIntoString (", "), expected.joinIntoString (", "));
        if (result.samples.empty())
        {
            // Texts that name a file by its full path say {folder} for the row's folder.
            const auto expectedText = [&] (const char* t) {
                // The folder's path is known only once the row runs, so the table can't hold it.
                return juce::String (t).replace ("{folder}", temp.folder.getFullPathName());
            };
            EXPECT_EQ (result.errorText.toStdString(), expectedText (example.errorText).toStdString());
            EXPECT_EQ (result.exsErrorText.toStdString(), expectedText (example.exsErrorText).toStdString());
        }
    }
}

// The slices differ only in their zones, so one pool file and one format manager serve all rows.
TEST (ImportExamples, SlicesKeepTheirFramesAndNames)
{
    // A slice's name: the instrument's name with '_' for spaces, the root padded to three
    // digits, and the slice's start and end in the source.
    struct Row
    {
        // Becomes the name of the .exs file, which the export name starts with.
        const char* instrument;
        uint32_t start, end;
        uint8_t root;
        const char* exportName;
        // end - start: 4500 - 500 = 4000.
        int length;
    };
    // Two spaces give two underscores, they are not merged, and a root of 5 is written k005.
    const Row rows[] = {
        { "Soft Pad", 0, 88200, 60, "Soft_Pad_k060_s0_e88200", 88200 },
        { "Cuts", 1000, 1003, 60, "Cuts_k060_s1000_e1003", 3 },
        { "Low  Keys", 500, 4500, 5, "Low__Keys_k005_s500_e4500", 4000 },
    };
    TempFolder temp;
    // 90000 frames, so the longest slice, which ends at 88200, lies inside the file.
    ASSERT_TRUE (writeTestWav (temp.file ("pool.wav"), 1, 90000, 44100.0, [] (int, int i) { return i % 2 == 0 ? 0.4f : -0.4f; }));
    auto manager = createSampleFormatManager();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.instrument);
        const auto exs = temp.file (juce::String (row.instrument) + ".exs");
        writeTestExs (exs, { exsSlice (row.start, row.end, 0, row.root) });
        ImportChoiceMemory memory;
        const auto result = decodeImportPlan (planImportRun ({ exs }, memory), *manager, nullptr, {});
        // ASSERT, since the lines below read the first sample.
        ASSERT_EQ (result.samples.size(), 1u) << result.exsErrorText;
        EXPECT_EQ (result.samples[0].exportName, row.exportName);
        EXPECT_EQ (result.samples[0].length, row.length);
        // Counted in frames of pool.wav, while the sample itself holds only the frames of its
        // slice.
        EXPECT_EQ (result.samples[0].importExsSliceStartInSource, (int64_t) row.start);
    }
}
