// The import entry and its passes: accepted files, folder expansion, the level fix-up, the SFZ
// questions and region mapping, the EXS pass on byte-built instruments, and the plain pass.

#include "import/ImportPasses.h"
#include "import/SfzArticulations.h"

#include "ExsFixtures.h"
#include "ImportTestAudio.h"
#include "SfzTreeFixtures.h"
#include "common/TestSupport.h"
#include "model/AudioFileLoading.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvanta::test;

namespace
{
// The largest absolute value, so a negative peak counts as well.
float peakOf (const juce::AudioBuffer<float>& b, int ch) { return b.getMagnitude (ch, 0, b.getNumSamples()); }

// Uses planImport and not planImportRun, so a rerun would show up as a wrong outcome. The memory
// is passed by reference so that a test can see its answer being used up.
ImportDecodeResult decodeFiles (const juce::Array<juce::File>& files, ImportChoiceMemory& memory,
                                ImportPlan::Outcome expected = ImportPlan::Outcome::decode)
{
    auto plan = planImport (files, memory);
    // EXPECT and not ASSERT, which can't stand in a function that returns a value. After a
    // mismatch the plan is decoded all the same.
    EXPECT_EQ ((int) plan.outcome, (int) expected) << plan.statusText;
    auto manager = createSampleFormatManager();
    return decodeImportPlan (plan, *manager, nullptr, {});
}

// The folder has to exist already.
void writeText (const juce::File& f, const juce::String& text) { ASSERT_TRUE (f.replaceWithText (text)); }
} // namespace

TEST (ImportEntry, AcceptedExtensions)
{
    TempFolder temp;
    // None of these files is created, so the answer comes from the name alone. Upper and lower
    // case are alike, and only the last extension counts: k.wav.txt is refused.
    const std::pair<juce::String, bool> cases[] = {
        { "a.WAV", true },     { "b.Flac", true },  { "c.aif", true },      { "d.aiff", true },
        { "e.caf", true },     { "f.SFZ", true },   { "g.exs", true },      { "h.elmulti", true },
        { "i.wave", false },   { "j.mp3", false },  { "noext", false },     { "k.wav.txt", false },
    };
    for (const auto& [name, accepted] : cases)
        EXPECT_EQ (isSupportedImportFile (temp.file (name)), accepted) << name;
    // A '.' in a folder name is no extension of the file inside.
    EXPECT_FALSE (isSupportedImportFile (temp.folder.getChildFile ("kit.wav").getChildFile ("readme")));
}

TEST (ImportEntry, CollectSortsIgnoringCaseKeepsDuplicatesAndSurvivesSymlinkLoops)
{
    TempFolder temp;
    auto sub = temp.folder.getChildFile ("Kit");
    ASSERT_TRUE (sub.createDirectory());
    // The content is no audio: the collecting goes by names and doesn't open the files.
    writeText (sub.getChildFile ("b.wav"), "x");
    writeText (sub.getChildFile ("A.wav"), "x");
    writeText (sub.getChildFile ("notes.txt"), "x");
    auto deeper = sub.getChildFile ("deep");
    ASSERT_TRUE (deeper.createDirectory());
    writeText (deeper.getChildFile ("c.flac"), "x");
    // A link back to the folder itself must not make the walk endless.
    ASSERT_EQ (symlink (sub.getFullPathName().toRawUTF8(), deeper.getChildFile ("loop").getFullPathName().toRawUTF8()), 0);

    const auto loose = temp.file ("Z.sfz");
    // A loose file, a folder, a file that the folder also holds, and a type the import doesn't
    // take.
    const auto files = collectImportFiles ({ loose, sub, sub.getChildFile ("b.wav"), temp.file ("x.txt") });
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getRelativePathFrom (temp.folder));
    // b.wav stands twice, once from the folder and once as dropped by itself. Z.sfz sorts last
    // although it was given first, and the two .txt files are gone.
    EXPECT_EQ (names.joinIntoString ("|"), "Kit/A.wav|Kit/b.wav|Kit/b.wav|Kit/deep/c.flac|Z.sfz");
}

TEST (ImportEntry, NamesThatAreNotUtf8AreLeftOutAndNamedNeverLostWithoutAWord)
{
    // A juce::File re-encodes the bytes of such a name and then names another file, or none: the
    // walk takes the names as the file system stores them and says which it could not take.
    TempFolder temp;
    auto kit = temp.folder.getChildFile ("Kit");
    ASSERT_TRUE (kit.getChildFile ("Sub").createDirectory());
    writeText (kit.getChildFile ("Violin C4.wav"), "x");
    writeText (kit.getChildFile ("Sub/Cello C2.wav"), "x");
    const auto raw = kit.getFullPathName().toStdString();
    // Each name holds one Latin-1 byte, which alone is not valid UTF-8. The three cover a file the
    // import would take, one it wouldn't, and a folder.
    for (const std::string name : { "/Fl\xf6te C5.wav", "/Notizen \xfc.txt", "/Pr\xe4sets" })
    {
        // Only the folder's name ends in 's', the others end in 'v' and 't', so the last letter
        // picks the case.
        if (name.back() == 's')
        {
            ASSERT_EQ (::mkdir ((raw + name).c_str(), 0755), 0);
            continue;
        }
        // A juce::File can't carry the raw bytes, so the file is written under a plain name and
        // then renamed through the C library. The rename takes "staged" away, so the next round
        // creates it anew.
        writeText (temp.file ("staged"), "x");
        ASSERT_EQ (std::rename (temp.file ("staged").getFullPathName().toRawUTF8(), (raw + name).c_str()), 0);
    }
    writeText (juce::File (juce::String::fromUTF8 ((raw + "/Pr\xc3\xa4sets.wav").c_str())), "x"); // well-formed: taken

    juce::StringArray leftOut;
    const auto files = collectImportFiles ({ kit }, &leftOut);
    juce::StringArray names;
    for (const auto& f : files)
    {
        names.add (f.getRelativePathFrom (kit));
        // A name that was re-encoded on the way would point to no file on disk.
        EXPECT_TRUE (f.existsAsFile()) << f.getFullPathName();
    }
    EXPECT_EQ (names.joinIntoString ("|"), juce::String::fromUTF8 ("Pr\xc3\xa4sets.wav|Sub/Cello C2.wav|Violin C4.wav"));
    // Sorted so that the order in which the file system lists the names doesn't matter.
    leftOut.sort (false);
    // Read as Latin-1, as the mapping readers read such bytes; a folder with its slash; a file
    // the import would not take anyway (.txt) is not news.
    EXPECT_EQ (leftOut.joinIntoString ("|"), juce::String::fromUTF8 ("Fl\xc3\xb6te C5.wav|Pr\xc3\xa4sets/"));

    const auto text = leftOutImportFilesText (leftOut);
    EXPECT_TRUE (text.startsWith ("These files were not imported: their names are not UTF-8 text")) << text;
    EXPECT_TRUE (text.endsWith (juce::String::fromUTF8 ("\n\nFl\xc3\xb6te C5.wav\nPr\xc3\xa4sets/"))) << text;
    // Nothing left out means no text at all, so a caller can test for an empty one.
    EXPECT_TRUE (leftOutImportFilesText ({}).isEmpty());
    juce::StringArray many;
    // Eleven names: the text lists the first eight, n0 to n7, and counts the rest, 11 - 8 = 3.
    for (int i = 0; i < 11; ++i)
        many.add ("n" + juce::String (i) + ".wav");
    EXPECT_TRUE (leftOutImportFilesText (many).endsWith ("\nn7.wav\nand 3 more")) << leftOutImportFilesText (many);
}

TEST (ImportEntry, LevelFixUpUsesOneGainFromTheLoudestChannel)
{
    SampleModel s;
    juce::AudioBuffer<float> audio (2, 48000);
    // A fixed seed, so the noise is the same in each run.
    juce::Random rng (7);
    for (int i = 0; i < 48000; ++i)
    {
        // The peak is 0.5 and the target 0.7079 (-3 dBFS), so the gain is about 1.416 for both
        // channels. The noise of at most 0.00003 on the other channel ends near 0.0000425, about
        // -87 dBFS.
        audio.setSample (0, i, 0.5f * std::sin (0.05f * (float) i));
        audio.setSample (1, i, 3.0e-5f * (rng.nextFloat() * 2.0f - 1.0f));
    }
    s.audio = audio;
    // Filled only so that the check below can see it emptied: a loop rendered before the gain
    // would have the old level.
    s.renderedLoopBuffer = juce::AudioBuffer<float> (2, 10);
    normalizeImportedSample (s);
    EXPECT_NEAR (peakOf (s.audio.get(), 0), 0.70794576f, 1.0e-5f);
    // The noise channel stays noise: below -80 dBFS, not lifted to -3 dBFS.
    EXPECT_LT (juce::Decibels::gainToDecibels (peakOf (s.audio.get(), 1)), -80.0f);
    EXPECT_EQ (s.renderedLoopBuffer.get().getNumSamples(), 0);

    SampleModel quiet;
    juce::AudioBuffer<float> q (2, 100);
    q.clear();
    // The gain is 0.708 / 0.1, about 7.08. The other channel's 0.05 becomes 0.354, so the balance
    // of 2 to 1 between the channels stays.
    q.setSample (0, 10, 0.1f);
    q.setSample (1, 20, -0.05f);
    quiet.audio = q;
    normalizeImportedSample (quiet);
    EXPECT_NEAR (peakOf (quiet.audio.get(), 0), 0.708f, 1.0e-3f);
    EXPECT_NEAR (peakOf (quiet.audio.get(), 1), 0.354f, 1.0e-3f);

    SampleModel silent;
    // Silence has no peak to work out a gain from, as that would divide by zero, so the audio has
    // to stay at exactly 0.
    silent.audio = juce::AudioBuffer<float> (1, 10);
    silent.audio.edit().clear();
    normalizeImportedSample (silent);
    EXPECT_EQ (peakOf (silent.audio.get(), 0), 0.0f);
}

TEST (SfzImport, RegionMappingTable)
{
    struct Case
    {
        const char* what;
        // An empty value stands for an opcode that the region doesn't have.
        std::optional<int> lovel, hivel, seqPosition, seqLength;
        // -1 means that the sample gets no velocity or no round-robin index.
        int velocity, roundRobin;
        int low = -1, high = -1;    // the range the sample keeps
    };
    // The velocity is the middle of the range, and a missing bound counts as 0 or 127: (20 + 40) /
    // 2 = 30, (0 + 100) / 2 = 50, (41 + 127) / 2 = 84. A sequence of length 1 has no alternatives
    // and gives no index. Position 2 of 3 is kept as 2, still counted from 1.
    const Case cases[] = {
        { "lovel 20 hivel 40", 20, 40, {}, {}, 30, -1, 20, 40 },
        { "only hivel 100", {}, 100, {}, {}, 50, -1, 0, 100 },
        { "only lovel 41", 41, {}, {}, {}, 84, -1, 41, 127 },
        { "seq_length 1", {}, {}, 1, 1, -1, -1 },
        { "seq 2 of 3", {}, {}, 2, 3, -1, 2 },
    };
    for (const auto& c : cases)
    {
        SfzRegion region;
        region.sample = "x.wav";
        region.lovel = c.lovel;
        region.hivel = c.hivel;
        region.seqPosition = c.seqPosition;
        region.seqLength = c.seqLength;
        SampleModel s;
        s.fileName = "Pad.wav";
        s.length = 1000;
        applySfzRegionToSample (region, s);
        EXPECT_EQ (s.autosampleVelocity, c.velocity) << c.what;
        EXPECT_EQ (s.importRoundRobinIndex, c.roundRobin) << c.what;
        EXPECT_EQ (s.importVelocityLow, c.low) << c.what;
        EXPECT_EQ (s.importVelocityHigh, c.high) << c.what;
    }

    SfzRegion looped;
    looped.sample = "x.wav";
    looped.loopStart = 100;
    // SFZ counts the end as part of the loop, the sample's end is exclusive: 899 becomes 900.
    looped.loopEnd = 899; // the last looped frame
    // Above the MIDI range, so the root is held at 127.
    looped.pitchKeycenter = 200;
    SampleModel s;
    s.length = 1000;
    applySfzRegionToSample (looped, s);
    EXPECT_EQ (s.loopStart, 100);
    EXPECT_EQ (s.loopEnd, 900);
    EXPECT_TRUE (s.hasExistingLoop && s.preserveExistingLoop);
    EXPECT_EQ (s.rootNote, 127);

    // The loop points are still set, but a region that plays once must not bring a loop.
    looped.loopMode = "one_shot";
    SampleModel oneShot;
    oneShot.length = 1000;
    applySfzRegionToSample (looped, oneShot);
    EXPECT_FALSE (oneShot.hasExistingLoop);

    SfzRegion backwards;
    backwards.sample = "x.wav";
    // With the end equal to the start there is no stretch to repeat, so the region comes without a
    // loop.
    backwards.loopStart = 500;
    backwards.loopEnd = 500;
    SampleModel b;
    b.length = 1000;
    applySfzRegionToSample (backwards, b);
    EXPECT_FALSE (b.hasExistingLoop);
}

TEST (SfzImport, DefaultPathJoinsWithOneSlash)
{
    // These paths needn't exist: only the joining is checked.
    const juce::File sfz ("/tmp/inst/piano.sfz");
    SfzRegion r;
    r.sample = "C4.wav";
    // Without a slash of its own the path gets one, and "samples/" below must not get a second.
    r.defaultPath = "samples";
    EXPECT_EQ (sfzRegionSampleFile (r, sfz).getFullPathName(), "/tmp/inst/samples/C4.wav");
    r.defaultPath = "samples/";
    EXPECT_EQ (sfzRegionSampleFile (r, sfz).getFullPathName(), "/tmp/inst/samples/C4.wav");
    // An absolute sample path wins over the default path, which is still set here.
    r.sample = "/abs/C4.wav";
    EXPECT_EQ (sfzRegionSampleFile (r, sfz).getFullPathName(), "/abs/C4.wav");
}

TEST (SfzImport, FilterTreatsUnlabelledAsSustainAndDefaultAsNoVariant)
{
    SfzRegion unlabelled;
    unlabelled.sample = "x.wav";
    EXPECT_TRUE (sfzRegionMatchesChoice (unlabelled, "sustain", "", ""));
    // An empty variant means that nothing was chosen and lets every variant through, while
    // "default" asks for a region that has none. The unlabelled region passes both.
    EXPECT_TRUE (sfzRegionMatchesChoice (unlabelled, "sustain", "default", ""));
    EXPECT_FALSE (sfzRegionMatchesChoice (unlabelled, "staccato", "", ""));
    EXPECT_FALSE (sfzRegionMatchesChoice (unlabelled, "sustain", "looped", ""));

    SfzRegion labelled;
    labelled.sample = "x.wav";
    labelled.label = "Staccato";
    // The label has no bracketed part, so the loop mode alone gives this region its variant.
    labelled.loopMode = "one_shot";
    const auto parts = splitSfzArticulationLabel (sfzRegionLabel (labelled), labelled);
    // The choice is compared in trimmed lower case, the form the question's entries have too.
    const auto art = parts.articulation.trim().toLowerCase();
    EXPECT_TRUE (sfzRegionMatchesChoice (labelled, art, "", ""));
    EXPECT_FALSE (sfzRegionMatchesChoice (labelled, "sustain", "", ""));
    // Its variant is not empty (the loop class), so "Default" does not take it.
    EXPECT_FALSE (sfzRegionMatchesChoice (labelled, art, "default", ""));
}

TEST (SfzImport, QuestionsStatusesAndRememberedAnswers)
{
    TempFolder temp;
    ASSERT_TRUE (writeSineWav (temp.file ("a.wav"), 2000));
    ASSERT_TRUE (writeSineWav (temp.file ("b.wav"), 2000));
    // The last region has no label and counts as Sustain, so the file holds two articulations and
    // not three.
    const auto text = "<region> sample=a.wav group_label=Sustain\n<region> sample=b.wav group_label=Staccato\n"
                      "<region> sample=a.wav\n";
    writeText (temp.file ("one.sfz"), text);
    writeText (temp.file ("two.sfz"), text);

    ImportChoiceMemory memory;
    auto both = planImport ({ temp.file ("one.sfz"), temp.file ("two.sfz") }, memory);
    EXPECT_EQ (both.outcome, ImportPlan::Outcome::status);
    EXPECT_EQ (both.statusText, "Multiple articulations detected in SFZ. Please import one SFZ at a time to choose an articulation.");

    auto one = planImport ({ temp.file ("one.sfz") }, memory);
    // ASSERT, as the lines below read the question and its entries.
    ASSERT_EQ (one.outcome, ImportPlan::Outcome::ask);
    ASSERT_TRUE (one.question.has_value());
    EXPECT_EQ (one.question->title, "Multiple articulations detected");
    ASSERT_EQ (one.question->entries.size(), 2u);
    EXPECT_EQ (one.question->entries[0].first, "sustain"); // 2 regions: the unlabelled one joins it
    EXPECT_EQ (one.question->entries[0].second, 2);

    // Sustain holds a labelled (long) and an unlabelled region: the variant question follows.
    memory.pendingSfzFile = temp.file ("one.sfz");
    memory.pendingSfzArticulation = "sustain";
    // The first answer is in place, so the planning goes on to the next open choice instead of
    // repeating the first.
    auto variants = planImport ({ temp.file ("one.sfz") }, memory);
    ASSERT_EQ (variants.outcome, ImportPlan::Outcome::ask);
    EXPECT_EQ (variants.question->kind, ImportChoiceQuestion::Kind::sfzVariant);
    EXPECT_EQ (variants.question->title, "Multiple variants detected");
    EXPECT_EQ (variants.question->articulation, "sustain");

    // "Default" keeps only the region without a variant.
    memory.pendingSfzVariant = "Default";
    auto result = decodeFiles ({ temp.file ("one.sfz") }, memory);
    // Both Sustain regions use a.wav, so the count shows that one was left out, not the name.
    ASSERT_EQ (result.samples.size(), 1u);
    EXPECT_EQ (result.samples[0].fileName, "a.wav");
    EXPECT_TRUE (memory.pendingSfzFile == juce::File()); // consumed

    memory.pendingSfzFile = temp.file ("one.sfz");
    // The file has no such articulation. planImport drops the answer and reports a rerun, leaving
    // it to the caller to plan again.
    memory.pendingSfzArticulation = "legato";
    EXPECT_EQ (planImport ({ temp.file ("one.sfz") }, memory).outcome, ImportPlan::Outcome::rerun);
    EXPECT_TRUE (memory.pendingSfzArticulation.isEmpty());

    // The window's run settles the rerun itself: the stale answer is forgotten and asked again.
    memory.pendingSfzFile = temp.file ("one.sfz");
    memory.pendingSfzArticulation = "legato";
    auto settled = planImportRun ({ temp.file ("one.sfz") }, memory);
    ASSERT_EQ (settled.outcome, ImportPlan::Outcome::ask);
    EXPECT_EQ (settled.question->kind, ImportChoiceQuestion::Kind::sfzArticulation);
    // Compared as a whole: no part of the stale answer may be left, or the next import of this
    // file would start from it.
    EXPECT_TRUE (memory == ImportChoiceMemory());
}

TEST (SfzImport, LoopRoundTripAndNoDoubleImportOfItsWavs)
{
    TempFolder temp;
    ASSERT_TRUE (writeSineWav (temp.file ("pad_C3.wav"), 4000));
    writeText (temp.file ("pad.sfz"), "<region> sample=pad_C3.wav pitch_keycenter=48 loop_mode=loop_continuous "
                                      "loop_start=1000 loop_end=2999\n");
    ImportChoiceMemory memory;
    // The folder holds the SFZ and its WAV, so the collected list names both. Without the check
    // for mapped files the WAV would come a second time as a plain file.
    auto result = decodeFiles (collectImportFiles ({ temp.folder }), memory);
    ASSERT_EQ (result.samples.size(), 1u) << "the WAV of the SFZ is imported once";
    EXPECT_EQ (result.samples[0].loopStart, 1000);
    // The last looped frame, 2999, plus one.
    EXPECT_EQ (result.samples[0].loopEnd, 3000);
    EXPECT_EQ (result.samples[0].rootNote, 48);
    // The decode also runs the level fix-up, so the peak is at -3 dBFS whatever the file's own
    // level.
    EXPECT_NEAR (result.samples[0].audio.get().getMagnitude (0, 0, 4000), 0.708f, 1.0e-3f);
}

TEST (ImportPlanning, ElmultiWinsAndEmptyListsImportNothing)
{
    TempFolder temp;
    writeText (temp.file ("map.elmulti"), "x");
    // Taken alone, this SFZ would bring a question because of its two labels.
    writeText (temp.file ("inst.sfz"), "<region> sample=a.wav group_label=A\n<region> sample=a.wav group_label=B\n");
    ImportChoiceMemory memory;
    // The .elmulti stands second in the list and still wins, before any SFZ question.
    auto plan = planImport ({ temp.file ("inst.sfz"), temp.file ("map.elmulti") }, memory);
    EXPECT_EQ (plan.outcome, ImportPlan::Outcome::elmulti);
    EXPECT_EQ (plan.elmultiFile, temp.file ("map.elmulti"));

    // An empty list is no error: the plan says decode, and the result has neither samples nor a
    // text.
    auto empty = decodeFiles ({}, memory);
    EXPECT_TRUE (empty.samples.empty());
    EXPECT_TRUE (empty.errorText.isEmpty());
}

TEST (ImportPlanning, MergedPairTexts)
{
    // German singular and plural differ in both words: "getrenntes Paar" for one, "getrennte
    // Paare" for more.
    EXPECT_TRUE (mergedPairStatusText (1).startsWith ("Import: 1 getrenntes L/R-Mono-Paar"));
    EXPECT_TRUE (mergedPairStatusText (3).startsWith ("Import: 3 getrennte L/R-Mono-Paare"));
}

//==================================================================================================
// EXS


TEST (ExsImport, MissingSamplesListSixNamesThenEllipsis)
{
    TempFolder temp;
    std::vector<TestExsZone> zones;
    // Seven is one more than the text lists, so the last name gives way to the ellipsis.
    for (int i = 0; i < 7; ++i)
        zones.push_back ({ "gone" + std::to_string (i) + ".wav" });
    writeTestExs (temp.file ("Strings.exs"), zones);
    ImportChoiceMemory memory;
    auto result = decodeFiles ({ temp.file ("Strings.exs") }, memory);
    EXPECT_TRUE (result.samples.empty());
    EXPECT_TRUE (result.exsPassRan);
    EXPECT_EQ (result.exsErrorText,
               "EXS \"Strings.exs\": 7 of 7 referenced samples not found - this preset references individual Apple "
               "factory WAVs that aren't next to the EXS. Put the WAVs/AIFFs in the same folder (e.g. "
               "VC-L_legato_f_*.wav) or install the Apple GarageBand/Logic factory content (Corvanta also searches "
               "/Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files/). (e.g. gone0.wav, "
               "gone1.wav, gone2.wav, gone3.wav, gone4.wav, gone5.wav, ...)");
    // With no sample from any pass, the status line shows the same text as the alert.
    EXPECT_EQ (result.errorText, result.exsErrorText) << "joined when the pass added nothing";
}

TEST (ExsImport, SlicesLoopsSilenceAndPooledRefusal)
{
    TempFolder temp;
    // Frames 0..9999 sound, 10000..19999 are silent.
    ASSERT_TRUE (writeTestWav (temp.file ("pool.wav"), 1, 20000, 44100.0, [] (int, int i) {
        return i < 10000 ? 0.4f * std::sin (0.03f * (float) i) : 0.0f;
    }));
    // The values are start, end, loop start, loop end, loop on and root. The second zone lies
    // wholly in the silent half.
    writeTestExs (temp.file ("Soft Pad.exs"), { { "pool.wav", 800, 6000, 1000, 5000, true, 60 },
                                            { "pool.wav", 12000, 18000, 0, 0, false, 62 } });
    ImportChoiceMemory memory;
    // pool.wav is also given as a loose file, which the instrument already covers.
    auto result = decodeFiles ({ temp.file ("Soft Pad.exs"), temp.file ("pool.wav") }, memory);
    ASSERT_EQ (result.samples.size(), 1u) << "the silent slice is dropped and the pool WAV is not imported again";
    const auto& s = result.samples[0];
    EXPECT_EQ (s.importExsSliceStartInSource, 800);
    // Loop points are moved from the pool's frames to the slice's: 1000 - 800 = 200 and 5000 - 800
    // = 4200.
    EXPECT_EQ (s.loopStart, 200);
    EXPECT_EQ (s.loopEnd, 4200);
    EXPECT_EQ (s.exportName, "Soft_Pad_k060_s800_e6000");
    EXPECT_TRUE (s.importExsSource);

    // Two whole-file zones on a "consolidated" pool without slice offsets are refused.
    ASSERT_TRUE (writeSineWav (temp.file ("Big consolidated.wav"), 3000));
    // No start or end is given, so each of the two zones would copy the whole pool.
    writeTestExs (temp.file ("Pool.exs"), { { "Big consolidated.wav" }, { "Big consolidated.wav", 0, 0, 0, 0, false, 62 } });
    auto refused = decodeFiles ({ temp.file ("Pool.exs") }, memory);
    EXPECT_TRUE (refused.samples.empty());
    // The refusal comes first, then the text for an instrument that ended up with no slice.
    EXPECT_EQ (refused.exsErrorText,
               "EXS import: missing pool slice offsets for \"Big consolidated.wav\" (2 zones). Refusing full-file copy "
               "per zone (would exceed memory).\nEXS \"Pool.exs\": samples were found, but all zone slices were empty or "
               "could not be mapped (filtered out or silent). Try a different articulation.");
}

TEST (ExsImport, AZonesVelocityRangeStaysWithItsSample)
{
    // Two layers of one note cut from one recording, split at 30, and a zone whose range is off.
    TempFolder temp;
    ASSERT_TRUE (writeTestWav (temp.file ("pool.wav"), 1, 30000, 44100.0, [] (int, int i) { return 0.4f * std::sin (0.03f * (float) i); }));
    // Three slices end to end, so each zone has sound of its own and none is dropped.
    TestExsZone soft { "pool.wav", 0, 10000 }, loud { "pool.wav", 10000, 20000 }, any { "pool.wav", 20000, 30000 };
    soft.velocityLow = 1;
    soft.velocityHigh = 30;
    // The upper bound is left alone and is expected as 127 below.
    loud.velocityLow = 31;
    any.root = 62;
    // With the flags at 0 the zone's velocity values must be ignored, so -1 and -1 are expected
    // and not a full range of 0 to 127.
    any.flags = 0x00;
    writeTestExs (temp.file ("Choir.exs"), { soft, loud, any });
    ImportChoiceMemory memory;
    auto result = decodeFiles ({ temp.file ("Choir.exs") }, memory);
    ASSERT_EQ (result.samples.size(), 3u);
    const std::pair<int, int> expected[] = { { 1, 30 }, { 31, 127 }, { -1, -1 } };
    // The samples come in the order of the zones, so the index ties each one to its range.
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (result.samples[i].exportName);
        EXPECT_EQ (result.samples[i].importVelocityLow, expected[i].first);
        EXPECT_EQ (result.samples[i].importVelocityHigh, expected[i].second);
    }
}

TEST (ExsImport, SeveralArticulationsAskOrStop)
{
    TempFolder temp;
    ASSERT_TRUE (writeSineWav (temp.file ("a.wav"), 2000));
    // The last two values are the root and the group: one zone in Legato, one in Staccato.
    writeTestExs (temp.file ("A.exs"), { { "a.wav", 0, 0, 0, 0, false, 60, 0 }, { "a.wav", 0, 0, 0, 0, false, 61, 1 } },
              { "Legato", "Staccato" });
    // B has a single zone and nothing to choose, but A's choice beside it is enough to stop the
    // run.
    writeTestExs (temp.file ("B.exs"), { { "a.wav" } });
    ImportChoiceMemory memory;
    auto two = planImport ({ temp.file ("A.exs"), temp.file ("B.exs") }, memory);
    EXPECT_EQ (two.outcome, ImportPlan::Outcome::status);
    EXPECT_EQ (two.statusText, "EXS import: multiple .exs files dropped at once. Please import one file at a time so an "
                               "articulation can be chosen.");
    auto one = planImport ({ temp.file ("A.exs") }, memory);
    ASSERT_EQ (one.outcome, ImportPlan::Outcome::ask);
    EXPECT_EQ (one.question->entries.size(), 2u);
    EXPECT_EQ (one.question->groupLists.size(), 2u);

    memory.pendingExsFile = temp.file ("A.exs");
    // Entries and group lists run in parallel, so the same index has to be used for both.
    memory.pendingExsArticulationKey = one.question->entries[1].first;
    memory.pendingExsGroupNames = one.question->groupLists[1];
    auto chosen = decodeFiles ({ temp.file ("A.exs") }, memory);
    // Only the chosen group's zone comes, one of the two.
    ASSERT_EQ (chosen.samples.size(), 1u);
    // The answer is used up by the run, so the next import of this file asks again.
    EXPECT_TRUE (memory.pendingExsFile == juce::File());
}

TEST (ImportPlanning, ReportsItsStepsAndStopsAtTheTokenInsideLongSteps)
{
    TempFolder temp;
    SfzTreeLayout layout;
    layout.includeFiles = 100;
    // 100 includes of 60 regions each.
    layout.regionsPerInclude = 60; // 6,000 regions: the reader looks at the token inside the file
    const auto tree = writeSfzTree (temp.folder.getChildFile ("Tree"), layout);

    // An instrument whose 300 samples are all missing beside 50 other files.
    auto exsFolder = temp.folder.getChildFile ("Exs");
    exsFolder.createDirectory();
    // Gives the search for the missing samples a folder with other files to look through.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE (exsFolder.getChildFile ("Other " + juce::String (i) + ".txt").replaceWithText ("x"));
    std::vector<ExportedExsZone> zones;
    for (int i = 0; i < 300; ++i)
    {
        ExportedExsZone z;
        z.sampleFile = "Missing " + std::to_string (i) + ".wav";
        // The roots run from 21 to 108 and start over, so 300 zones fit on 88 keys: zone 88 is
        // back at 21.
        z.root = z.keyLow = z.keyHigh = 21 + i % 88;
        z.frameCount = 4800;
        zones.push_back (z);
    }
    const auto exs = exsFolder.getChildFile ("Strings.exs");
    writeExsBytes (exs, exportLayoutExs ("Strings", zones));

    struct Case
    {
        const char* name;
        juce::File file;
        juce::String stopText; // the token is set at the first report of this text past its start
        juce::StringArray texts;
        // The tree ends in a question. The instrument with no sample at all still plans a decode,
        // as missing files are reported there.
        ImportPlan::Outcome outcome;
    };
    const Case cases[] = {
        { "sfz tree", tree.sfz, "SFZ: reading Tree.sfz...", { "Planning import...", "SFZ: reading Tree.sfz..." },
          ImportPlan::Outcome::ask },
        { "exs with missing samples", exs, "EXS: finding samples of Strings.exs...",
          { "Planning import...", "EXS: reading Strings.exs...", "EXS: finding samples of Strings.exs..." },
          ImportPlan::Outcome::decode },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Straight through: the texts in order, the fraction never going back, the same plan as
        // without a token or a listener.
        juce::StringArray texts;
        double last = 0.0;
        bool monotonic = true;
        ImportChoiceMemory memory;
        const auto plan = planImport ({ c.file }, memory, nullptr, [&] (double fraction, const juce::String& text) {
            // A step reports many times under one text, so each text is kept once, in the order it
            // first came.
            texts.addIfNotAlreadyThere (text);
            // Compared with the last fraction before that is replaced in the next line. A single
            // step back keeps the flag false to the end.
            monotonic = monotonic && fraction >= last && fraction <= 1.0;
            last = fraction;
        });
        EXPECT_EQ (texts, c.texts);
        EXPECT_TRUE (monotonic);
        // Shows that the reports went well into the run and didn't stop at the first ones.
        EXPECT_GT (last, 0.5);
        EXPECT_EQ (plan.outcome, c.outcome);
        EXPECT_FALSE (plan.cancelled);
        // A memory of its own, so that the first plan can't influence the reference.
        ImportChoiceMemory plain;
        const auto reference = planImport ({ c.file }, plain);
        EXPECT_EQ (plan.outcome, reference.outcome);
        EXPECT_EQ (plan.mappedPaths, reference.mappedPaths);
        if (reference.question.has_value())
        {
            EXPECT_EQ (plan.question->entries, reference.question->entries);
        }

        // Stopped in the middle of the long step: nothing of the plan stands.
        std::atomic<bool> cancel { false };
        int reportsAfterStop = 0;
        ImportChoiceMemory stoppedMemory;
        const auto stopped = planImport ({ c.file }, stoppedMemory, &cancel, [&] (double fraction, const juce::String& text) {
            // Looks at the token first, so the report that sets it isn't counted, only those that
            // come after it.
            if (cancel)
                ++reportsAfterStop;
            else if (text == c.stopText && fraction > 0.0 && fraction < 1.0)
                cancel = true;
        });
        // If the step never reported from inside, the token would stay unset and the checks below
        // would say nothing about stopping.
        EXPECT_TRUE (cancel.load()) << "the step reported from inside";
        EXPECT_TRUE (stopped.cancelled);
        EXPECT_FALSE (stopped.question.has_value());
        EXPECT_TRUE (stopped.sfz.empty());
        EXPECT_EQ (reportsAfterStop, 0) << "the plan stopped at the next look at the token";
    }

    // The reader alone: a set token ends it with nothing and says why.
    std::atomic<bool> stop { true };
    juce::String error;
    EXPECT_TRUE (parseSfzFile (tree.sfz, error, &stop).empty());
    // The reason is given with the file's name, so an empty list from a stop can be told from an
    // SFZ without regions.
    EXPECT_EQ (error, "SFZ reading cancelled: Tree.sfz");
}
