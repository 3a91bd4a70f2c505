// The headless rules of the hand-over and the adoption: the algorithm text, zone smoothing with
// too few zones, the Easy Helix settings, the autoloop log (read back with awk), the re-seed, the
// follow-up targets and the status line.

#include "AutosampleTestNotes.h"
#include "base/Arithmetic.h"
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/AutosampleAdoption.h"

#include <gtest/gtest.h>

using Algorithm = corvanta::FindLoopOptions::Algorithm;

namespace
{
// Identity is the file name alone, so notes that share a name share a key, which the repeated "a"
// notes below depend on.
juce::String keyOf (const SampleModel& s) { return "fn|" + s.fileName; }

// Every note is 48000 frames long, and its loop bounds are set only when a loop is asked for.
SampleModel named (const juce::String& name, int root, bool loop)
{
    SampleModel s;
    s.fileName = name;
    s.rootNote = root;
    s.length = 48000;
    if (loop)
    {
        s.loopStart = 1000;
        s.loopEnd = 30000;
        s.hasExistingLoop = true;
    }
    return s;
}

/** A shell command line (the checks read the log through pipes) through the shared runner. */
juce::String runCommand (const juce::String& command)
{
    return corvanta::test::runCommand (juce::StringArray ("sh", "-c", command));
}
} // namespace

// Case and outer spaces do not matter, and text that is not recognised, the empty one and "x-ray"
// included, falls back to algorithm 2. Full assist comes only with the word helix itself: "algo1"
// gives the same algorithm without it.
TEST (AutosampleHandover, AlgorithmTextPicksTheLoopFinder)
{
    struct Case
    {
        const char* text;
        int algorithm;
        bool fullAssist;
    };
    const Case cases[] = {
        { " Helix ", 2, true }, { "HELIX", 2, true }, { "algo1", 2, false }, { "", 2, false },
        { "flux", 0, false },   { " Flux", 0, false }, { "xray", 1, false }, { "x-ray", 2, false },
    };
    for (const auto& c : cases)
    {
        const auto choice = parseAutosampleLoopAlgorithm (c.text);
        EXPECT_EQ (choice.algorithm, c.algorithm) << c.text;
        EXPECT_EQ (choice.fullHelixAssist, c.fullAssist) << c.text;
    }
}

TEST (AutosampleHandover, ZoneSmoothingOfTwoNotesChangesNothing)
{
    std::vector<SampleModel> notes;
    for (int root : { 48, 60 })
    {
        corvanta::test::NoteShape shape;
        shape.root = root;
        shape.amplitude = root == 48 ? 0.2f : 0.9f; // far apart, so three zones would be corrected
        notes.push_back (corvanta::test::makeAutosampledNote (shape));
    }
    // Kept so that each note's audio can be compared with what it held before the call.
    const auto before = notes;
    const auto report = corvanta::computeZoneSmoothing (notes, autosampleHandoverZoneSmoothing());
    EXPECT_FALSE (report.applied);
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ (notes[i].audio.share(), before[i].audio.share()) << "no audio was rewritten";
}

TEST (AutosampleAdoption, EasyHelixSettingsGoOnlyToLoopedNotes)
{
    std::vector<SampleModel> notes { named ("a", 40, true), named ("b", 41, false) };
    // The looped note starts with the opposite of what is expected in these three fields, so the
    // checks prove that they are reset and do not pass on defaults.
    notes[0].fluxMode = true;
    notes[0].crossfadeSamples = 300;
    notes[0].helixManualPending = true;
    applyHelixSettingsToAdoptedLoops (notes, 100, 2);
    EXPECT_TRUE (notes[0].helixMode);
    EXPECT_FALSE (notes[0].fluxMode);
    EXPECT_FALSE (notes[0].helixManualPending);
    EXPECT_EQ (notes[0].crossfadeSamples, 0);
    EXPECT_EQ (notes[0].crossfadeCurve, "linear");
    EXPECT_EQ (notes[0].helixAssistPercent, 100);
    EXPECT_EQ (notes[0].helixBlendPreset, 2);
    EXPECT_FALSE (notes[1].helixMode);
}

TEST (AutosampleAdoption, TwoImportsAppendTwoHeadersWhoseLinesAwkReads)
{
    corvanta::test::TempFolder temp;
    // Must stand before the first prepareAdoptedSamples call, so that the log holds only this
    // test's two imports. Being declared after the temporary folder, it is also destroyed before
    // it.
    ScopedUserDataFolderForTesting dataFolder (temp.file ("Corvanta"));

    corvanta::test::NoteShape shape;
    shape.lockedLength = true;
    auto locked = corvanta::test::makeAutosampledNote (shape);
    locked.fileName = "Locked C3.wav";
    locked.loopStart = 2400; // 5 %: outside the Easy band, so the re-seed moves it
    locked.loopEnd = 4800;
    locked.hasExistingLoop = true;
    // Same bounds as the locked note, but with authority 1, so it must keep its loop. The empty
    // name also covers the "(unnamed)" text in the log.
    auto manual = locked;
    manual.fileName = "";
    manual.loopBoundsAuthority = 1;

    std::vector<SampleModel> first { locked, manual };
    prepareAdoptedSamples (first, true);
    // The vector holds copies, so these two still have the bounds from before the re-seed.
    EXPECT_TRUE (isAutoloopReseedEligible (locked));
    EXPECT_FALSE (isAutoloopReseedEligible (manual));
    EXPECT_NE (first[0].loopStart, 2400) << "re-seeded into the Easy band";
    EXPECT_EQ (first[1].loopStart, 2400) << "a loop placed by hand stays";
    EXPECT_FALSE (first[0].oneShot);

    // A second import, without loops: it must append to the same log, not replace it, and turn its
    // note into a one-shot.
    std::vector<SampleModel> second { named ("One shot.wav", 60, false) };
    prepareAdoptedSamples (second, false);
    EXPECT_TRUE (second[0].oneShot);

    const auto log = autoloopDiagnosticLogFile();
    ASSERT_TRUE (log.existsAsFile());
    EXPECT_EQ (log.getParentDirectory().getFileName(), "Logs");
    const auto text = log.loadFileAsString();
    // Counts carriage returns: two headers, two notes of the first import and one of the second
    // make 5.
    EXPECT_EQ (text.length() - text.removeCharacters ("\r").length(), 5) << "every line ends with CR LF";

    const auto path = log.getFullPathName().quoted ('\'');
    EXPECT_EQ (runCommand ("awk '/=== Autosample-Import \\(/ { n++ } END { print n }' " + path).trim(), "2");
    // A header ends in "(2 samples) ===", so the third field from the end is the bracket with the
    // count.
    EXPECT_EQ (runCommand ("awk '/=== Autosample-Import \\(/ { print $(NF-2) }' " + path).trim(), "(2\n(1");
    // Fields of the note lines, split at " | ".
    const auto fields = runCommand ("tr -d '\\r' < " + path + " | awk -F ' [|] ' '/^  / { print $1 \";\" $3 \";\" $4 \";\" $6 \";\" $7 \";\" $8 }'");
    auto lines = juce::StringArray::fromLines (fields);
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 3);
    // The new bounds are taken from the re-seeded note and turned into percent of 48000 frames, so
    // the test does not fix where the re-seed lands. The old ones are fixed: 2400 is 5.0% and 4800
    // is 10.0%.
    EXPECT_EQ (lines[0], "  Locked C3.wav;auth=algo;hasLoop=1;eligible=1;before=5.0%-10.0%;after="
                             + juce::String (corvanta::formatOneDecimal (first[0].loopStart * 100.0 / 48000.0)) + "%-"
                             + juce::String (corvanta::formatOneDecimal (first[0].loopEnd * 100.0 / 48000.0)) + "%");
    // A note that is not eligible still gets its line, with equal bounds before and after.
    EXPECT_EQ (lines[1], "  (unnamed);auth=manual;hasLoop=1;eligible=0;before=5.0%-10.0%;after=5.0%-10.0%");
    EXPECT_EQ (lines[2], "  One shot.wav;auth=algo;hasLoop=0;eligible=0;before=0.0%-0.0%;after=0.0%-0.0%");
    // Looked up in the whole text because the awk line above leaves out fields 2 and 5.
    EXPECT_TRUE (text.contains ("| lockedOut=48000 | ")) << text;
}

TEST (AutosampleAdoption, LogHeaderUsesTheTwelveHourClock)
{
    // juce::Time counts months from 0, so 11 is December. Hour 15 becomes 3 without a leading
    // zero, while the minutes and seconds keep theirs.
    const juce::Time t (2026, 11, 14, 15, 7, 9);
    EXPECT_EQ (autoloopLogHeader (t, 3), "14 Dec 2026 3:07:09pm === Autosample-Import (3 samples) ===");
}

// The result is an index into the list, or -1. A looped note whose name says F sharp 1 wins over
// later notes with root 42, in several spellings. Without such a name the last looped note with
// root 42 is taken. In the fourth case the named note has no loop and the other has root 41, so
// nothing is found.
TEST (AutosampleAdoption, FSharpOneTargetPrefersTheNamedNote)
{
    struct Case
    {
        std::vector<SampleModel> notes;
        int expected;
    };
    const Case cases[] = {
        { { named ("Pad F#1.wav", 42, true), named ("Pad_42.wav", 42, true) }, 0 },
        { { named ("pad_FSHARP1.wav", 42, true), named ("x", 42, true), named ("y", 43, true) }, 0 },
        { { named ("a", 42, true), named ("b", 42, true), named ("c", 42, false) }, 1 }, // last with a loop
        { { named ("F#1", 42, false), named ("c", 41, true) }, -1 },
        { { named ("f sharp 1", 42, true) }, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (findFSharpOneLoopTarget (c.notes), c.expected);
}

TEST (AutosampleAdoption, NewNotesAreFoundByKeyAsOftenAsTheyCame)
{
    const std::vector<SampleModel> list { named ("a", 40, true), named ("b", 41, true), named ("a", 42, true),
                                          named ("c", 43, true), named ("a", 44, true) };
    // Each key in the list claims one note, from the front: "fn|a" given twice takes positions 0
    // and 2 and leaves the third "a" at 4, and "fn|c" takes 3. Positions come back in list order.
    EXPECT_EQ (positionsOfNewSamples (list, { "fn|a", "fn|a", "fn|c" }, &keyOf), (std::vector<int> { 0, 2, 3 }));
    EXPECT_EQ (positionsOfNewSamples (list, { "fn|zz" }, &keyOf), std::vector<int>());
    EXPECT_EQ (findSampleByIdentityKey (list, "fn|c", &keyOf), 3);
    // An empty key matches nothing.
    EXPECT_EQ (findSampleByIdentityKey (list, "", &keyOf), -1);
}

TEST (AutosampleAdoption, CompletionStatusByMode)
{
    struct Case
    {
        bool loopMode, expert;
        Algorithm algorithm;
        const char* text;
        bool awaiting;
    };
    // The first row alone has loop mode, expert and Helix together, and it alone awaits the user.
    // Each later row changes one of the three, which shows that all are needed. The loop-find
    // count of 3 appears only in the two middle texts.
    const Case cases[] = {
        { true, true, Algorithm::Helix, "Autosampling import complete: 4 sample(s), use Apply Helix on the card (or tweak the loop) when ready.", true },
        { true, false, Algorithm::Helix, "Autosampling import complete: 4 sample(s), 3 loop-finds in sustain region.", false },
        { true, true, Algorithm::Xray, "Autosampling import complete: 4 sample(s), 3 loop-finds in sustain region.", false },
        { false, true, Algorithm::Helix, "Autosampling import complete: 4 sample(s), one-shot mode (no loops).", false },
    };
    for (const auto& c : cases)
    {
        // Starts as the opposite of the expected value, so a call that never sets it fails the
        // check.
        bool awaiting = ! c.awaiting;
        EXPECT_EQ (autosampleImportCompleteText (4, c.loopMode, c.expert, c.algorithm, 3, awaiting), c.text);
        EXPECT_EQ (awaiting, c.awaiting);
    }
}
