// The mapping choosers in the main window: each sub-articulation entry clicked imports the regions it
// was listed with and the sample list shows exactly those; a cancelled chooser forgets the answers
// given so far and says so; an EXS instrument that imports nothing shows its alert. Pictures of the
// choosers and the alert go to build/snapshots.

#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "mainwindow/SampleListText.h"
#include "tests/import/ChoiceFixtures.h"
#include "tests/import/ExsFixtures.h"

#include <gtest/gtest.h>

namespace
{
using corvanta::test::importDialogContent;

// All condition waits in these tests share this limit of 1500. A step that never happens comes
// back as false, so callers must assert the result before touching the dialog or alert they waited
// for.
bool waitForChooserStep (const std::function<bool()>& done) { return corvanta::test::pumpUntilTrue (done, 1500); }

struct ImportChoosersGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    // Must stay declared after temp, because its initialiser calls temp.file. Members are built in
    // this order and destroyed in reverse, so the folder is still there when this goes.
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    // Also runs when a failed ASSERT has left a test early with a dialog or alert still open,
    // which would otherwise reach the next test. Modal callbacks arrive as messages, hence the
    // pump after the cancel.
    void TearDown() override
    {
        corvanta::test::dismissAllAlerts();
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        corvanta::test::pumpMessages (30);
    }

    // Returns nullptr on timeout. The pointer is borrowed from the open dialog, so look it up
    // again after any click that moves the import on.
    static SfzArticulationDialogComponent* waitForChooser (MainComponent& mc)
    {
        if (! waitForChooserStep ([&] { return importDialogContent<SfzArticulationDialogComponent> (mc) != nullptr; }))
            return nullptr;
        return importDialogContent<SfzArticulationDialogComponent> (mc);
    }

    /** The chooser's window as it paints, written to build/snapshots. */
    static void snapshotChooser (MainComponent& mc, const juce::String& name)
    {
        auto* window = mc.importDialog.getComponent();
        // A fatal assertion in a helper returns from the helper only; the calling test carries on
        // without a picture.
        ASSERT_NE (window, nullptr);
        corvanta::test::writeComponentSnapshot (*window, name);
    }
};
} // namespace

TEST_F (ImportChoosersGui, EachSubArticulationClickedListsOnlyItsRegions)
{
    const auto sfz = corvanta::test::writeStringsSfz (temp.folder);
    for (size_t i = 0; i < corvanta::test::stringsSubArticulations().size(); ++i)
    {
        const auto& c = corvanta::test::stringsSubArticulations()[i];
        SCOPED_TRACE (c.entry);
        // A new window for each entry, so the row count and the remembered choices below come from
        // this import alone.
        MainComponent mc;
        mc.setSize (1400, 900);
        mc.importFiles ({ sfz });
        auto* chooser = waitForChooser (mc);
        ASSERT_NE (chooser, nullptr);
        EXPECT_EQ (mc.importDialog->getName(), "SFZ import");
        EXPECT_EQ (chooser->titleLabel.getText(), "Multiple sub-articulations detected");
        // Fatal, because the button at index i is clicked further down.
        ASSERT_EQ ((size_t) chooser->entryButtons.size(), corvanta::test::stringsSubArticulations().size());
        if (i == 0)
            snapshotChooser (mc, "import_sfz_sub_articulation_chooser");
        // The count listed beside the entry is the same c.count that the number of imported rows
        // must match after the click.
        EXPECT_EQ (chooser->entries[i], std::make_pair (juce::String (c.entry), c.count));

        chooser->entryButtons[(int) i]->triggerClick();
        // triggerClick acts through a posted message, so the result has to be waited for. Asking
        // for the import-mode content by type keeps a chooser that is still open from ending the
        // wait.
        ASSERT_TRUE (waitForChooserStep ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }));
        importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
        // Samples alone are not enough: the job must also have ended and the window be idle, or
        // the list could be read in the middle of an import.
        ASSERT_TRUE (waitForChooserStep ([&] { return ! mc.samples.empty() && ! mc.isBusy() && ! mc.importJobRunning; }));

        // The list shows the regions of the entry, lowest note first, and no other.
        ASSERT_EQ (mc.getNumRows(), c.count);
        juce::StringArray expected;
        for (const auto* name : c.samples)
            expected.add (name);
        juce::StringArray shown;
        for (const auto& s : mc.samples)
        {
            EXPECT_TRUE (sampleListRowText (s).contains (s.fileName));
            shown.add (s.fileName);
        }
        // Joining keeps the order, so a swapped pair fails as well as a missing or extra name, and
        // the failure prints both lists whole.
        EXPECT_EQ (shown.joinIntoString (", "), expected.joinIntoString (", "));
        EXPECT_TRUE (mc.importChoices == ImportChoiceMemory()) << "the answer was consumed";
    }
}

TEST_F (ImportChoosersGui, CancellingAChooserForgetsTheAnswersAndSaysSo)
{
    // The SFZ at its first question (articulation) and at its second (variant), and the EXS chooser.
    ASSERT_TRUE (corvanta::test::writeSineWav (temp.file ("a.wav"), 2000, 220.0));
    ASSERT_TRUE (corvanta::test::writeSineWav (temp.file ("b.wav"), 2000, 330.0));
    // Clicking the first entry stores "legato", which still covers two labels, "Legato" and
    // "Legato (short)", and so leads to the variant question. Staccato is there to make the
    // articulation question appear at all.
    ASSERT_TRUE (temp.file ("Two.sfz").replaceWithText ("<region> sample=a.wav group_label=Legato\n"
                                                        "<region> sample=b.wav group_label=Legato (short)\n"
                                                        "<region> sample=b.wav group_label=Staccato\n"));
    corvanta::test::TestExsZone legato, staccato;
    // Both zones play the same file, so the sample name cannot tell them apart; staccato is set
    // apart by its group, 1, the index of "Staccato" in the name list.
    legato.sample = staccato.sample = "a.wav";
    staccato.group = 1;
    corvanta::test::writeTestExs (temp.file ("Cello.exs"), { legato, staccato }, { "Legato", "Staccato" });

    struct Case
    {
        const char* what;
        const char* file;
        int answersBeforeCancel;     // 1: the first entry is clicked before Cancel
        const char* windowName;
        // Title of the chooser that gets cancelled. With an answer given first, that is the second
        // chooser, and the wait after the click looks for this text.
        const char* title;
        const char* status;
    };
    const Case cases[] = {
        { "SFZ articulation", "Two.sfz", 0, "SFZ import", "Multiple articulations detected", "SFZ import cancelled." },
        { "SFZ variant", "Two.sfz", 1, "SFZ import", "Multiple variants detected", "SFZ import cancelled." },
        { "EXS articulation", "Cello.exs", 0, "EXS-Import", "Multiple EXS articulations", "EXS import cancelled." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MainComponent mc;
        mc.setSize (1400, 900);
        mc.importFiles ({ temp.file (c.file) });
        auto* chooser = waitForChooser (mc);
        ASSERT_NE (chooser, nullptr);
        if (c.answersBeforeCancel > 0)
        {
            chooser->entryButtons[0]->triggerClick();
            ASSERT_TRUE (waitForChooserStep ([&] {
                auto* next = importDialogContent<SfzArticulationDialogComponent> (mc);
                // Both questions use the same component type, so the type alone would already
                // match the first chooser; the title shows that the second one is up.
                return next != nullptr && next->titleLabel.getText() == c.title;
            }));
            chooser = importDialogContent<SfzArticulationDialogComponent> (mc);
            EXPECT_EQ (mc.importChoices.pendingSfzArticulation, "legato") << "the first answer is remembered";
        }
        EXPECT_EQ (mc.importDialog->getName(), c.windowName);
        EXPECT_EQ (chooser->titleLabel.getText(), c.title);
        // Taken before Cancel, while the dialog still exists. "SFZ variant" becomes
        // import_chooser_before_cancel_sfz_variant.
        snapshotChooser (mc, juce::String ("import_chooser_before_cancel_") + juce::String (c.what).replaceCharacter (' ', '_').toLowerCase());

        chooser->cancelButton.triggerClick();
        ASSERT_TRUE (waitForChooserStep ([&] { return mc.headerHintLabel.getText() == c.status; }))
            << mc.headerHintLabel.getText();
        // Lets messages still queued after the status change run, so a dialog that opened late
        // would be caught below.
        corvanta::test::pumpMessages (30);
        EXPECT_EQ (mc.importDialog.getComponent(), nullptr);
        // In the variant case this covers the "legato" stored by the first click, not just the
        // question that was cancelled.
        EXPECT_TRUE (mc.importChoices == ImportChoiceMemory());
        EXPECT_TRUE (mc.samples.empty());
        EXPECT_FALSE (mc.isBusy());
    }
}

TEST_F (ImportChoosersGui, AnExsThatImportsNothingShowsItsAlert)
{
    // Every sample missing; and a pooled file without slice offsets, which is refused.
    std::vector<corvanta::test::TestExsZone> missing;
    // Neither file is ever written. The expected message counts them as "2 of 2" and names them in
    // this order.
    for (const char* name : { "gone_a.wav", "gone_b.wav" })
    {
        corvanta::test::TestExsZone z;
        z.sample = name;
        missing.push_back (z);
    }
    corvanta::test::writeTestExs (temp.file ("Lost.exs"), missing);
    // This file does exist, so the second case fails for its missing slice offsets and not for a
    // missing sample.
    ASSERT_TRUE (corvanta::test::writeSineWav (temp.file ("Pool consolidated.wav"), 3000, 220.0));
    corvanta::test::TestExsZone first, second;
    first.sample = second.sample = "Pool consolidated.wav";
    // Two zones with different roots share one file, which gives the "(2 zones)" in the expected
    // message.
    second.root = 62;
    corvanta::test::writeTestExs (temp.file ("Pool.exs"), { first, second });

    struct Case
    {
        const char* file;
        // Text of the status line; the alert shows the same text after the prefix "EXS import
        // failed. ".
        const char* message;
    };
    const Case cases[] = {
        { "Lost.exs", "EXS \"Lost.exs\": 2 of 2 referenced samples not found - this preset references individual Apple "
                      "factory WAVs that aren't next to the EXS. Put the WAVs/AIFFs in the same folder (e.g. "
                      "VC-L_legato_f_*.wav) or install the Apple GarageBand/Logic factory content (Corvanta also "
                      "searches /Library/Application Support/GarageBand/Instrument Library/Sampler/Sampler Files/). "
                      "(e.g. gone_a.wav, gone_b.wav)" },
        { "Pool.exs", "EXS import: missing pool slice offsets for \"Pool consolidated.wav\" (2 zones). Refusing "
                      "full-file copy per zone (would exceed memory).\nEXS \"Pool.exs\": samples were found, but all "
                      "zone slices were empty or could not be mapped (filtered out or silent). Try a different "
                      "articulation." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        MainComponent mc;
        mc.setSize (1400, 900);
        mc.importFiles ({ temp.file (c.file) });
        ASSERT_TRUE (waitForChooserStep ([&] { return corvanta::test::findVisibleAlert ("EXS import failed") != nullptr; }));
        auto* alert = corvanta::test::findVisibleAlert ("EXS import failed");
        EXPECT_EQ (alert->getDescription(), juce::String ("EXS import failed. ") + c.message);
        EXPECT_EQ (alert->getNumButtons(), 1);
        EXPECT_EQ (mc.headerHintLabel.getText(), c.message) << "the status line shows the same text";
        EXPECT_TRUE (mc.samples.empty());
        EXPECT_EQ (mc.importDialog.getComponent(), nullptr) << "no import-mode question for nothing";
        corvanta::test::writeComponentSnapshot (*alert, juce::String ("import_exs_alert_") + juce::File (c.file).getFileNameWithoutExtension().toLowerCase());
        // The alert has to be gone before the next pass, which waits for the same title: a
        // leftover would end that wait at once and show the previous file's message.
        alert->triggerButtonClick ("OK");
        corvanta::test::pumpMessages (30);
        EXPECT_EQ (corvanta::test::findVisibleAlert ("EXS import failed"), nullptr);
    }
}
