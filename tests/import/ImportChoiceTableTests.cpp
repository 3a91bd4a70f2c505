// Every answer of the SFZ and EXS choosers, handed over as the window hands it (rememberImportChoice),
// planned again and decoded: each entry imports exactly the regions or zones it was listed with, the
// entries of one list share none and together make up what the list was asked about.

#include "import/ImportPasses.h"

#include "ChoiceFixtures.h"
#include "ExsFixtures.h"
#include "ImportTestAudio.h"
#include "common/TestSupport.h"
#include "model/AudioFileLoading.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace corvanta::test;

namespace
{
using NameSet = std::set<juce::String>;

/** Answers every question of the run with each of its entries in turn, down to the decoded
    samples. Returns the file names decoded under `path` and records each decoding run in `leaves`
    under its answers joined by " > ". */
NameSet walkChoices (const juce::Array<juce::File>& files, ImportChoiceMemory memory, const juce::String& path,
                     std::map<juce::String, juce::StringArray>& leaves, int depth = 0)
{
    // The first plan runs at depth 0 and each answer goes one deeper, so a run at depth 4 has four
    // answers behind it. If that one still asks, its children arrive at depth 5 and stop here.
    // Without the limit, an answer that the planner keeps asking for again would recurse forever.
    if (depth > 4)
    {
        // ADD_FAILURE is used because the ASSERT macros return without a value, which does not
        // compile in a function returning a set.
        ADD_FAILURE() << "more than four questions in a row at " << path;
        return {};
    }
    // The memory parameter is this level's own copy, so whatever planning does to it stays out of
    // the caller's and the sibling entries' answers.
    const auto plan = planImportRun (files, memory);
    if (plan.outcome == ImportPlan::Outcome::ask)
    {
        // This reference points into the local plan, which stays alive until the loop over the
        // entries has ended, recursion included.
        const auto& question = *plan.question;
        NameSet all;
        for (int i = 0; i < (int) question.entries.size(); ++i)
        {
            const auto& [label, count] = question.entries[(size_t) i];
            // Each entry starts from the answers that led to this question. Sharing one memory
            // would let the answer for entry 0 leak into the run of entry 1.
            auto answered = memory;
            EXPECT_TRUE (rememberImportChoice (answered, question, i));
            // The keys of the leaves come from here: the first label stands alone and later ones
            // are appended, which gives "sustain" and then "sustain > Default".
            const auto childPath = path.isEmpty() ? label : path + " > " + label;
            const auto child = walkChoices (files, answered, childPath, leaves, depth + 1);
            // The child returns distinct file names, so this comparison only counts regions
            // properly when each region has a sample file of its own. An entry that leads to
            // another question is compared with the union below it: a "sustain" entry with
            // variants of 3 and 1 regions must show 4.
            EXPECT_EQ ((int) child.size(), count) << childPath << ": the entry's count is what it imports";
            // The insert reports false when a name is already there, which is how an overlap
            // between two entries of the same list shows up.
            for (const auto& name : child)
                EXPECT_TRUE (all.insert (name).second) << name << " is listed under two entries of " << question.title;
        }
        // A cancel forgets the answers given so far.
        auto cancelled = memory;
        // The two indices just outside the list must both be refused: -1, which the chooser dialog
        // answers on Cancel, and the size, one past the last entry. Both calls work on the same
        // copy, which must equal a new memory afterwards.
        EXPECT_FALSE (rememberImportChoice (cancelled, question, -1));
        EXPECT_FALSE (rememberImportChoice (cancelled, question, (int) question.entries.size()));
        EXPECT_TRUE (cancelled == ImportChoiceMemory()) << path;
        // The union goes back to the caller, which compares its size with the count of the entry
        // that led here.
        return all;
    }
    // This check does not stop the walk, so a plan with another outcome is still decoded and
    // recorded, and its status text explains the failure.
    EXPECT_EQ (plan.outcome, ImportPlan::Outcome::decode) << path << ": " << plan.statusText;
    auto manager = createSampleFormatManager();
    const auto decoded = decodeImportPlan (plan, *manager, nullptr, {});
    // Decoding gets the plan but not the memory, so the answers must already have been cleared
    // while planning. Otherwise the next import would start with old answers.
    EXPECT_TRUE (memory == ImportChoiceMemory()) << path << ": the decoding run consumed the answers";
    // The list keeps order and repeats while the set drops repeats, so different sizes reveal a
    // file name that was decoded twice.
    juce::StringArray names;
    NameSet set;
    for (const auto& s : decoded.samples)
    {
        names.add (s.fileName);
        set.insert (s.fileName);
    }
    EXPECT_EQ ((size_t) names.size(), set.size()) << path << ": a region decoded twice";
    // A run is stored by plain assignment, so two entries with equal labels in one list would
    // share a key and the later run would replace the earlier one.
    leaves[path] = names;
    return set;
}

// One expected decoding run. The answers are spelled as walkChoices joins them, with " > " between
// the labels.
struct Leaf
{
    const char* answers;
    std::vector<const char*> samples; // in region order
};

// Compares in both directions: the first loop finds runs that are missing or hold other samples,
// the second finds runs nobody expected. Either direction alone would let the other kind of
// difference pass.
void expectLeaves (const std::map<juce::String, juce::StringArray>& leaves, std::initializer_list<Leaf> expected)
{
    std::map<juce::String, juce::StringArray> want;
    for (const auto& leaf : expected)
    {
        juce::StringArray names;
        for (const auto* s : leaf.samples)
            names.add (s);
        want[leaf.answers] = names;
    }
    for (const auto& [answers, names] : want)
    {
        // The map is const, so it is searched with find, which also tells a missing run apart from
        // one that decoded nothing.
        const auto found = leaves.find (answers);
        if (found == leaves.end())
            ADD_FAILURE() << "no run ended after the answers " << answers;
        else
            EXPECT_EQ (found->second.joinIntoString (", "), names.joinIntoString (", ")) << answers;
    }
    for (const auto& [answers, names] : leaves)
        EXPECT_TRUE (want.count (answers) == 1) << "unexpected run after the answers " << answers << ": "
                                                << names.joinIntoString (", ");
}

// A failed ASSERT leaves this helper but not the test that called it, so the test carries on with
// the files written so far.
void writeWavs (const TempFolder& temp, std::initializer_list<const char*> names)
{
    for (const auto* name : names)
        ASSERT_TRUE (writeSineWav (temp.file (name), 1500));
}
} // namespace

TEST (ImportChoiceTable, EachSubArticulationTakesTheRegionsListedUnderIt)
{
    TempFolder temp;
    const auto sfz = writeStringsSfz (temp.folder);

    ImportChoiceMemory memory;
    const auto first = planImportRun ({ sfz }, memory);
    // The question is read right below and is only filled in when the planner asks, so the test
    // must end here on any other outcome.
    ASSERT_EQ (first.outcome, ImportPlan::Outcome::ask);
    EXPECT_EQ (first.question->kind, ImportChoiceQuestion::Kind::sfzSubArticulation);
    EXPECT_EQ (first.question->title, "Multiple sub-articulations detected");
    ImportChoiceList entries;
    // The expected list is built in fixture order, and the comparison covers that order as well as
    // labels and counts.
    for (const auto& c : stringsSubArticulations())
        entries.push_back ({ c.entry, c.count });
    EXPECT_EQ (first.question->entries, entries);

    std::map<juce::String, juce::StringArray> leaves;
    const auto all = walkChoices ({ sfz }, memory, {}, leaves);
    EXPECT_EQ (all.size(), 8u) << "every region is under one entry";
    for (const auto& c : stringsSubArticulations())
    {
        juce::StringArray names;
        for (const auto* s : c.samples)
            names.add (s);
        // The index operator inserts an empty list for a missing key, so a missing run fails here
        // as a text mismatch. The size check after the loop then fails only if there are
        // additional runs under other answers.
        EXPECT_EQ (leaves[c.entry].joinIntoString (", "), names.joinIntoString (", ")) << c.entry;
    }
    EXPECT_EQ (leaves.size(), stringsSubArticulations().size());
}

TEST (ImportChoiceTable, ArticulationsVariantsAndRegionsWithoutOne)
{
    // Unlabelled regions and a label without an articulation ("(short) v2") are listed as sustain
    // without a variant; labelled ones under their own articulation and variant.
    TempFolder temp;
    // Six regions get six different files, because walkChoices tells regions apart by file name.
    writeWavs (temp, { "pad_c3.wav", "pad_c4.wav", "leg_a.wav", "legs_a.wav", "odd_a.wav", "sus_a.wav" });
    const auto sfz = temp.file ("Mixed.sfz");
    // A group's label holds until the next group header, so the two pads before the first header
    // carry none. The third header replaces "Legato (short)" with a label that names no
    // articulation.
    ASSERT_TRUE (sfz.replaceWithText ("<region> sample=pad_c3.wav key=48\n<region> sample=pad_c4.wav key=60\n"
                                      "<group> group_label=Legato\n<region> sample=leg_a.wav key=48\n"
                                      "<group> group_label=Legato (short)\n<region> sample=legs_a.wav key=50\n"
                                      "<group> group_label=(short) v2\n<region> sample=odd_a.wav key=52\n"
                                      "<group> group_label=Sustain\n<region> sample=sus_a.wav key=53\n"));
    ImportChoiceMemory memory;
    std::map<juce::String, juce::StringArray> leaves;
    // The first question splits the six files into four for sustain and two for legato, and each
    // of those asks once more for the variant. That makes four runs, and the union of their names
    // has to come back to six.
    const auto all = walkChoices ({ sfz }, memory, {}, leaves);
    EXPECT_EQ (all.size(), 6u);
    // The order of these rows is free, since both sides are maps sorted by key. The order inside a
    // row is not: odd_a.wav follows the pads because its region comes later in the text.
    expectLeaves (leaves, {
                              { "sustain > Default", { "pad_c3.wav", "pad_c4.wav", "odd_a.wav" } },
                              { "sustain > Long", { "sus_a.wav" } },
                              { "legato > Long", { "leg_a.wav" } },
                              { "legato > Short (one-shot)", { "legs_a.wav" } },
                          });
}

TEST (ImportChoiceTable, EachExsArticulationTakesAllItsLayers)
{
    // Legato in two velocity layers, staccato in one, and zones outside any group.
    TempFolder temp;
    writeWavs (temp, { "leg_p.wav", "leg_f.wav", "stc.wav", "loose.wav" });
    // Sets just the three fields this test depends on and leaves the others at the fixture's
    // defaults.
    const auto zone = [] (const char* sample, uint8_t root, uint32_t group) {
        TestExsZone z;
        z.sample = sample;
        z.root = root;
        z.group = group;
        return z;
    };
    // The third argument is an index into the group names written below. 0 and 1 are the two
    // Legato names, 2 is Staccato, and 99 points past the three names, which puts the loose zone
    // under "(no group)".
    const std::vector<TestExsZone> zones = { zone ("leg_p.wav", 48, 0), zone ("leg_f.wav", 48, 1), zone ("stc.wav", 50, 2),
                                             zone ("loose.wav", 52, 99) };
    const auto exs = temp.file ("Cello.exs");
    writeTestExs (exs, zones, { "Legato: p", "Legato: f", "Staccato" });

    ImportChoiceMemory memory;
    const auto first = planImportRun ({ exs }, memory);
    ASSERT_EQ (first.outcome, ImportPlan::Outcome::ask);
    // The two Legato groups merge into one entry whose label tells the number of layers and whose
    // count tells the number of zones. Staccato has one layer and its label carries no such note.
    const ImportChoiceList entries { { "legato  (2 velocity layers)", 2 }, { "(no group)", 1 }, { "staccato", 1 } };
    EXPECT_EQ (first.question->entries, entries);

    std::map<juce::String, juce::StringArray> leaves;
    const auto all = walkChoices ({ exs }, memory, {}, leaves);
    EXPECT_EQ (all.size(), 4u);
    // leg_f.wav is expected before leg_p.wav although the zones were written the other way round,
    // and the text comparison holds the decoder to that order.
    expectLeaves (leaves, {
                              { "legato  (2 velocity layers)", { "leg_f.wav", "leg_p.wav" } },
                              { "staccato", { "stc.wav" } },
                              { "(no group)", { "loose.wav" } },
                          });
}

TEST (ImportChoiceTable, EachQuestionCarriesItsTitleAndIntro)
{
    TempFolder temp;
    writeWavs (temp, { "a.wav" });
    // Writes the file and hands it back, so that the table below can create each mapping file in
    // the row that uses it.
    const auto sfz = [&] (const char* name, const char* text) {
        EXPECT_TRUE (temp.file (name).replaceWithText (text));
        return temp.file (name);
    };
    // Both zones share one sample. That would upset walkChoices, but this test stops at the
    // question and decodes nothing.
    TestExsZone legato, staccato;
    legato.sample = staccato.sample = "a.wav";
    staccato.group = 1;
    writeTestExs (temp.file ("Two.exs"), { legato, staccato }, { "Legato", "Staccato" });

    struct Row
    {
        juce::File file;
        ImportChoiceQuestion::Kind kind;
        const char* title;
        const char* intro;
    };
    // Each SFZ text differs in just the property its question is about. The first has two
    // articulations, the second one articulation in two variants, the third the same articulation
    // and variant with and without "vib". A level with a single choice is skipped, so the wanted
    // question is the first to appear.
    const Row rows[] = {
        { sfz ("art.sfz", "<region> sample=a.wav group_label=Sustain\n<region> sample=a.wav group_label=Staccato\n"),
          ImportChoiceQuestion::Kind::sfzArticulation, "Multiple articulations detected",
          "This SFZ contains more than one articulation.\nChoose which one to import now. You can import the others later "
          "as separate presets." },
        { sfz ("var.sfz", "<region> sample=a.wav group_label=Legato\n<region> sample=a.wav group_label=Legato (short)\n"),
          ImportChoiceQuestion::Kind::sfzVariant, "Multiple variants detected",
          "This articulation contains multiple variants (e.g. looped / non-looped).\nChoose which one to import now." },
        { sfz ("sub.sfz", "<region> sample=a.wav group_label=Legato (long) vib\n<region> sample=a.wav group_label=Legato (long)\n"),
          ImportChoiceQuestion::Kind::sfzSubArticulation, "Multiple sub-articulations detected",
          "This selection still mixes multiple layers (e.g. short/long, keyswitch ranges, or path tokens).\nChoose which "
          "one to import now." },
        { temp.file ("Two.exs"), ImportChoiceQuestion::Kind::exsArticulation, "Multiple EXS articulations",
          "This EXS file uses multiple Logic groups. Related velocity layers are grouped into a single articulation here "
          "(e.g. Legato:Forte/MF/Piano -> 'Legato').\nPick one articulation to import - all of its velocity layers will "
          "be loaded together." },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.title);
        // A new memory for each row keeps answers of an earlier file from suppressing the
        // question.
        ImportChoiceMemory memory;
        const auto plan = planImportRun ({ row.file }, memory);
        // Without a question there is nothing to dereference below, so this ends the whole test
        // and the remaining rows are not tried.
        ASSERT_EQ (plan.outcome, ImportPlan::Outcome::ask);
        EXPECT_EQ (plan.question->kind, row.kind);
        EXPECT_EQ (plan.question->title, row.title);
        EXPECT_EQ (plan.question->intro.toStdString(), std::string (row.intro));
        EXPECT_TRUE (plan.question->mappingFile == row.file);
    }
}
