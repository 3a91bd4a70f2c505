/*
 * Checks how text typed as a root note changes a sample's root and its export name. The commit
 * tests run commitRootNote on a sample built in memory and compare the returned outcome, rootNote
 * and exportName. The last two tests cover the helpers on their own: note naming and the splitting
 * of trailing tags from a name.
 */
#include "editor/RootNoteEntry.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using corvanta::commitRootNote;
using corvanta::RootNoteCommit;

TEST (RootNoteEntry, ExportNameFollowsTheNewRoot)
{
    struct Case
    {
        const char* source;
        const char* exportName;
        int oldRoot;
        const char* typed;
        int newRoot;
        const char* expected;
    };
    // An old root of -1 means none is set, so "Pad C3" keeps its C3 and gains d3. With old root
    // 60, "Piano c3 v100 rr2" has its c3 replaced by d3 (62) in front of the tags.
    const Case cases[] = {
        { "/s/Piano.wav", "Piano", -1, "60", 60, "Piano c3" },
        { "/s/Piano.wav", "Piano c3 v100 rr2", 60, "d3", 62, "Piano d3 v100 rr2" },
        { "/s/Piano.wav", "My Lead C3 mf", 60, "64", 64, "My Lead e3 mf" },
        { "/s/Pad C3.wav", "Pad C3", -1, "d3", 62, "Pad C3 d3" },
        { "/s/Padrr12.wav", "Padrr12", -1, "c3", 60, "Padrr12 c3" },
        { "/s/Pad.wav", "My Pad rr1234", -1, "c3", 60, "My Pad rr1234 c3" },
        { "/s/Piano.wav", "", -1, " F#4 ", 78, "Piano f#4" },
        { "/s/Piano.wav", "Keys c3 mf V100  rr2", 60, "c4", 72, "Keys c4 mf V100  rr2" },
        { "/s/Piano_consolidated.wav", "", -1, "c3", 60, "Piano c3" },
        // Folders never reach the name, even ones that look like tags.
        { "/data/v2 strings/Cello.wav", "", -1, "c3", 60, "Cello c3" },
    };
    for (const auto& c : cases)
    {
        auto s = corvanta::test::makeSample (100, 1, 44100.0, 0, 0);
        s.sourceFile = juce::File (c.source);
        s.exportName = c.exportName;
        s.rootNote = c.oldRoot;
        EXPECT_EQ (commitRootNote (s, c.typed), RootNoteCommit::set) << c.exportName;
        EXPECT_EQ (s.rootNote, c.newRoot) << c.exportName;
        EXPECT_EQ (s.exportName, juce::String (c.expected)) << c.exportName;

        // Committing the same text again (Return, then focus loss) changes nothing.
        const auto once = s.exportName;
        // The root is now the new one and the name already carries its note; a commit that merely
        // appended would give "Piano c3 c3".
        commitRootNote (s, c.typed);
        EXPECT_EQ (s.exportName, once) << c.exportName;
    }
}

TEST (RootNoteEntry, RejectedAndClearedEntries)
{
    auto s = corvanta::test::makeSample (100, 1, 44100.0, 0, 0);
    s.exportName = "Piano c3";
    s.rootNote = 60;
    EXPECT_EQ (commitRootNote (s, "xyz"), RootNoteCommit::rejected);
    EXPECT_EQ (s.rootNote, 60);
    EXPECT_EQ (s.exportName, "Piano c3");

    // Blank text removes the root, yet the name keeps its c3.
    EXPECT_EQ (commitRootNote (s, "   "), RootNoteCommit::cleared);
    EXPECT_EQ (s.rootNote, -1);
    EXPECT_EQ (s.exportName, "Piano c3");
}

TEST (RootNoteEntry, NoteNamesFollowTheMiddleCConvention)
{
    // The octave is note / 12 minus 2, or minus 1 when middle C is c4: 60 / 12 = 5 gives c3 or c4.
    // Notes outside 0 to 127 have no name.
    EXPECT_EQ (corvanta::noteNameForEditor (60, true), "c3");
    EXPECT_EQ (corvanta::noteNameForEditor (60, false), "c4");
    EXPECT_EQ (corvanta::noteNameForEditor (0, true), "c-2");
    EXPECT_EQ (corvanta::noteNameForEditor (-1, true), "");
    EXPECT_EQ (corvanta::noteNameForEditor (128, true), "");
}

TEST (RootNoteEntry, TagsPeelInAnyOrder)
{
    juce::String tail;
    // The tail keeps its leading separator and spacing, so stem plus tail gives back the whole
    // name.
    EXPECT_EQ (corvanta::splitTrailingNameTags ("Piano C3 mf V100 rr2", tail), "Piano C3");
    EXPECT_EQ (tail, " mf V100 rr2");
    EXPECT_EQ (corvanta::splitTrailingNameTags ("Soft p", tail), "Soft");
    EXPECT_EQ (tail, " p");
    EXPECT_EQ (corvanta::splitTrailingNameTags (" f", tail), " f") << "a lone mark is the name";
    EXPECT_EQ (corvanta::splitTrailingNameTags ("Lead\trr 3", tail), "Lead");
    EXPECT_EQ (tail, "\trr 3");
}
