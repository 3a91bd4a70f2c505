// The root-note field of a card typed into as the user types: a seeded family of entries (note
// names in every case with sharps, flats and octaves out of range, numbers, range forms, blank and
// junk text) over export names built from stems, old note tokens and trailing tags in any order,
// judged by an independent reader of the entry rule (tools/card_rules.py): what the sample's root
// becomes, the export name it writes, what the field and the file-name line then show, and whether
// the window is told.

#include "editor/RootNoteEntry.h"
#include "editor/SampleCardComponent.h"
#include "loop/LoopEngine.h"
#include "model/IndependentReader.h"
#include "model/NoteNames.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
juce::String escaped (const juce::String& text)
{
    return text.replace ("\\", "\\\\").replace ("\t", "\\t");
}

struct EntryFamily
{
    std::mt19937 rng;
    explicit EntryFamily (unsigned seed) : rng (seed) {}

    int below (int n) { return (int) (rng() % (unsigned) n); }
    template <typename T, size_t N>
    const T& pick (const T (&items)[N]) { return items[(size_t) below ((int) N)]; }

    juce::String blanks()
    {
        static const char* const pads[] = { "", "", "", " ", "  ", "\t", " \t " };
        return pick (pads);
    }

    /** What a user may type: note names in any case, with accidentals and octaves out of range,
        plain and decorated numbers, the range form, and text that is no note at all. */
    juce::String typed()
    {
        static const char* const letters[] = { "c", "d", "e", "f", "g", "a", "b", "C", "D", "E", "F", "G", "A", "B", "H", "h", "x" };
        static const char* const accidentals[] = { "", "", "", "#", "b", "B" };
        static const char* const odd[] = { "", "   ", "xyz", "c", "E2X", "c3 d4", "3 c4", "Cb4", "B#3", "a-1", "c-2", "db4",
                                           "C#3", "H3", "C10", "G8", "G9", "60abc", "007", "Bass_60_0_127", "x_61_0_127",
                                           "60_0_126", "128", "-5", "Piano_C3", "Harp G#3", "A440", "c#", "#3", "rr2", "v100" };
        switch (below (4))
        {
            case 0:
            case 1:
                return blanks() + pick (letters) + pick (accidentals) + juce::String (below (14) - 2) + blanks();
            case 2: return blanks() + juce::String (below (210) - 5) + blanks();
            default: return blanks() + pick (odd) + blanks();
        }
    }

    /** An export name: empty, the stem, or the user's own, with an old note token in any case
        and trailing tags in any mix and order, some of them not tags at all. */
    juce::String exportName (const juce::String& stem, int oldRoot, bool middleCIs3)
    {
        static const char* const own[] = { "My Lead", "Choir", "Pad", "Piano", "Pianos", "Lead C3", "x" };
        static const char* const tags[] = { " rr2", " RR 12", "\trr3", " rr 7", " v100", " V7", " u3", " U12", " mf", " f", " p",
                                            " Mf", " P", "rr12", " rr1234", " v1000", "  rr1", " V", " mfp" };
        juce::String name;
        switch (below (5))
        {
            case 0: return {};
            case 1: name = stem; break;
            case 2: name = stem + " extra"; break;
            default: name = pick (own); break;
        }
        if (below (2) == 0)
        {
            auto token = midiNoteNameLower (oldRoot, middleCIs3);
            if (below (2) == 0)
                token = token.toUpperCase();
            name << " " << token;
        }
        for (int k = below (4); k > 0; --k)
            name << pick (tags);
        if (below (6) == 0)
            name << " ";
        return name;
    }
};
} // namespace

TEST (RootNoteEntryFamilies, AnIndependentReaderAgreesOnTheRootTheExportNameAndWhatTheCardShows)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    auto s = corvanta::test::makeSample (4000, 1, 48000.0, 1000, 3000);
    SampleCardComponent card (s, loopEngine, playbackEngine);
    card.isMouseButtonHeld = [] { return false; };
    card.setSize (1200, card.getPreferredHeight());
    int told = 0;
    card.onRootNoteChanged = [&] (SampleCardComponent&) { ++told; };
    auto& field = card.rootNoteEditor;

    static const char* const paths[] = { "/samples/Piano.wav", "/samples/Pad C3.wav", "/samples/Lead_A#2.aif", "/samples/Bass 60.wav",
                                         "/samples/Keys mf.wav", "/samples/Pad C3_consolidated.wav", "/a.b/Piano",
                                         "/samples/Strings v2.wav", "/samples/my.sample.wav", "/samples/ Choir .wav" };
    juce::StringArray rows;
    int set = 0, rejected = 0, cleared = 0;
    for (const unsigned seed : { 3u, 17u, 59u, 97u, 131u })
    {
        EntryFamily family (seed);
        for (int k = 0; k < 120; ++k)
        {
            const bool middleCIs3 = family.below (8) != 0;
            const int oldRoot = family.below (6) == 0 ? -1 : family.below (128);
            s.sourceFile = juce::File (family.pick (paths));
            s.fileName = "source file.wav";
            s.noteNameMiddleCIs3 = middleCIs3;
            s.rootNote = oldRoot;
            s.exportName = family.exportName (corvanta::rootNoteNameStem (s), std::max (oldRoot, 0), middleCIs3);
            card.refreshFromModel();
            const auto before = s.exportName;
            const auto text = family.typed();

            // Typed into the field and committed with Return, as the user does.
            told = 0;
            field.beginEditing();
            auto* editor = field.getEditor();
            ASSERT_NE (editor, nullptr);
            editor->setText (text, false);
            editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            for (int i = 0; i < 50 && field.isBeingEdited(); ++i)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            ASSERT_FALSE (field.isBeingEdited());
            EXPECT_FALSE (card.updatingControls);

            const char* outcome = told == 0 ? "rejected" : s.rootNote < 0 ? "cleared" : "set";
            (told == 0 ? rejected : s.rootNote < 0 ? cleared : set) += 1;
            rows.add (juce::StringArray { "root", middleCIs3 ? "1" : "0", juce::String (oldRoot),
                                          escaped (s.sourceFile.getFullPathName()), escaped (before), escaped (text), outcome,
                                          juce::String (s.rootNote), escaped (s.exportName), escaped (field.getText()),
                                          escaped (card.fileNameLabel.getText()), told > 0 ? "1" : "0" }
                          .joinIntoString ("\t"));
            if (s.rootNote < 0)
                EXPECT_TRUE (card.infoLabel.getText().contains ("Root ?")) << text;
            else
                EXPECT_TRUE (card.infoLabel.getText().contains (field.getText() + " (" + juce::String (s.rootNote) + ")")) << text;
        }
    }
    // The family reaches every outcome often.
    EXPECT_GT (set, 200);
    EXPECT_GT (rejected, 60);
    EXPECT_GT (cleared, 5);

    const auto verdict = corvanta::test::askIndependentReaderAt (
        juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/editor/tools/card_rules.py"), rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}
