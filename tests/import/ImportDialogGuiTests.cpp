// The import's dialogs on screen: sizes, titles, the expanding algorithm section, the answers of
// every button (delivered later, after the window has gone), closing without an answer, and a
// long chooser list that stays fully reachable. Snapshots go to build/snapshots.

#include "import/ImportDialogs.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// JUCE installs its forgiving X error handlers only for a standalone application; claiming to be
// one before the first window gives the tests the program's setup.
const bool standalone = [] {
    // JUCE decides whether it runs standalone by looking at whether this pointer is set, so a
    // factory that returns null is enough. As the initialiser of a namespace-scope constant it
    // runs before the tests open a window.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

juce::File snapshotFolder()
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    return folder;
}

// Returns void because the ASSERT macros need it. A snapshot that cannot be written marks the test
// as failed but does not end it, since the return only leaves this helper.
void writeSnapshot (juce::Component& c, const juce::String& name)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    const auto file = snapshotFolder().getChildFile (name + ".png");
    // A JUCE file stream opens an existing file at its end, so without the delete a new PNG would
    // be appended to the one from the previous run.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

/** Runs the message loop until the condition holds (at most ~2 s). */
template <typename Condition>
bool pumpUntil (Condition condition)
{
    // The limit comes from 200 rounds of 10 ms. The condition is tested before each round, so one
    // that already holds returns without dispatching any message.
    for (int i = 0; i < 200 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // Asking again counts a change that arrived during the very last round.
    return condition();
}

// For places with no condition to wait for: letting a click take effect, or giving an unwanted
// answer time to arrive before checking that there is none.
void pumpBriefly()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
}

// Looks at every top-level component on the desktop, so a dialog left open by an earlier test
// would be counted too and keep the waits for zero from succeeding.
int openDialogCount()
{
    int n = 0;
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
            ++n;
    return n;
}
} // namespace

TEST (ImportDialogs, ImportModeSizesTitlesToggleAndAnswers)
{
    std::optional<ImportDialogSelection> answer;
    // The callback writes into a local variable and may run well after the click. The test
    // therefore has to keep pumping until the answer has come and the window is closed.
    auto content = std::make_unique<ImportModeDialogComponent> (false, 0, [&] (ImportDialogSelection s) { answer = s; });
    // The pointer is taken before ownership moves into the window. It may be used until the window
    // closes and destroys the component.
    auto* dialog = content.get();
    EXPECT_EQ (dialog->getWidth(), 740);
    EXPECT_EQ (dialog->getHeight(), 242);
    EXPECT_EQ (dialog->titleLabel.getText(), "Import Mode");
    EXPECT_FALSE (dialog->keepExistingButton.isVisible());
    // With Keep hidden, Find New Loop moves to the left margin instead of leaving a gap.
    EXPECT_EQ (dialog->findNewLoopButton.getX(), 20);
    EXPECT_FALSE (dialog->trimLeadingSilenceToggle.getToggleState());
    EXPECT_TRUE (dialog->trimLeadingSilenceToggle.getButtonText().endsWith ("none detected in this batch)"));

    auto* window = launchImportDialog (std::move (content), "Import Mode", nullptr);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Import Mode");
    writeSnapshot (*dialog, "import-mode-collapsed");

    // A triggered click is posted as a message, so nothing changes until the loop has run.
    // Checking the height right after this line would still see 242.
    dialog->findNewLoopButton.triggerClick();
    pumpBriefly();
    EXPECT_EQ (dialog->getHeight(), 476);
    EXPECT_EQ (dialog->findNewLoopButton.getButtonText(), "Find New Loop  v");
    EXPECT_TRUE (dialog->helixButton.isVisible());
    EXPECT_GT (dialog->helixButton.getHeight(), 0);
    writeSnapshot (*dialog, "import-mode-expanded");
    // The same button folds the section again, and the height must return exactly to where it
    // began.
    dialog->findNewLoopButton.triggerClick();
    pumpBriefly();
    EXPECT_EQ (dialog->getHeight(), 242);
    EXPECT_EQ (dialog->findNewLoopButton.getButtonText(), "Find New Loop  >");
    EXPECT_FALSE (answer.has_value()) << "expanding is no answer";

    // Switching the toggle on first gives the check on Cancel its meaning: the answer has to
    // report false even though the box is ticked. The state is set without notification, so no
    // click handler takes part.
    dialog->trimLeadingSilenceToggle.setToggleState (true, juce::dontSendNotification);
    dialog->cancelButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
    EXPECT_EQ (answer->mode, -1);
    EXPECT_FALSE (answer->trimLeadingSilence) << "Cancel never trims";
    // Waits for the window itself to go, as the next test also waits for the number of open
    // dialogs to reach zero.
    EXPECT_TRUE (pumpUntil ([] { return openDialogCount() == 0; }));
}

TEST (ImportDialogs, ImportModeWithLoopsKeepsAndPicksAlgorithms)
{
    std::optional<ImportDialogSelection> answer;
    auto content = std::make_unique<ImportModeDialogComponent> (true, 3, [&] (ImportDialogSelection s) { answer = s; });
    auto* dialog = content.get();
    EXPECT_EQ (dialog->titleLabel.getText(), "Import Options");
    EXPECT_TRUE (dialog->keepExistingButton.isVisible());
    // Keep takes the left margin here, so Find New Loop starts after its 174 pixels and a gap of
    // 8, at 202.
    EXPECT_EQ (dialog->findNewLoopButton.getX(), 20 + 174 + 8);
    EXPECT_TRUE (dialog->trimLeadingSilenceToggle.getToggleState());
    EXPECT_TRUE (dialog->trimLeadingSilenceToggle.getButtonText().endsWith ("detected in 3 file(s))"));
    auto* window = launchImportDialog (std::move (content), "Loop Metadata Found", nullptr);
    EXPECT_EQ (window->getName(), "Loop Metadata Found");
    writeSnapshot (*dialog, "import-mode-loop-metadata");

    // The algorithm buttons belong to the expanded section, so it is opened and laid out before
    // X-ray is clicked.
    dialog->findNewLoopButton.triggerClick();
    pumpBriefly();
    dialog->xrayButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
    EXPECT_EQ (answer->mode, 1);
    EXPECT_EQ (answer->algorithm, 1);
    // Nobody touched the toggle. It started ticked because three files with leading silence were
    // reported, and the answer carries that default.
    EXPECT_TRUE (answer->trimLeadingSilence);
    EXPECT_TRUE (pumpUntil ([] { return openDialogCount() == 0; }));

    // A narrow dialog never gets negative sizes.
    ImportModeDialogComponent narrow (true, 0, {});
    // The margins of 20 on both sides leave 20 of the 60 pixels, far less than one button of 174.
    // Setting the size lays the children out directly, so neither a window nor the message loop is
    // needed.
    narrow.setSize (60, 40);
    // The list of children includes hidden ones, so the collapsed algorithm section is checked as
    // well.
    for (auto* c : narrow.getChildren())
        EXPECT_TRUE (c->getWidth() >= 0 && c->getHeight() >= 0);
}

TEST (ImportDialogs, ClosingTheWindowAnswersNothing)
{
    bool answered = false;
    auto content = std::make_unique<ImportModeDialogComponent> (false, 0, [&] (ImportDialogSelection) { answered = true; });
    auto* window = launchImportDialog (std::move (content), "Import Mode", nullptr);
    pumpBriefly();
    // Ends the modal state directly, without going through one of the dialog's buttons.
    window->exitModalState (0);
    EXPECT_TRUE (pumpUntil ([] { return openDialogCount() == 0; }));
    // An answer posted while the window closed would be delivered in this round. Checking before
    // it could miss one.
    pumpBriefly();
    EXPECT_FALSE (answered);
}

TEST (ImportDialogs, ElmultiAnswers)
{
    std::optional<TonverkImportSelection> answer;
    auto content = std::make_unique<TonverkImportModeDialogComponent> ([&] (TonverkImportSelection s) { answer = s; }, true);
    auto* dialog = content.get();
    EXPECT_EQ (dialog->getWidth(), 700);
    EXPECT_EQ (dialog->getHeight(), 260);
    EXPECT_EQ (dialog->titleLabel.getText(), "Tonverk-style slice import (.elmulti trim)");
    EXPECT_TRUE (dialog->helixButton.getToggleState());
    launchImportDialog (std::move (content), "Tonverk slice import", nullptr);
    // The algorithm buttons exclude each other: choosing X-ray has to release Helix, which was
    // chosen at the start, and must not close the dialog.
    dialog->xrayButton.triggerClick();
    pumpBriefly();
    EXPECT_TRUE (dialog->xrayButton.getToggleState());
    EXPECT_FALSE (dialog->helixButton.getToggleState());
    EXPECT_FALSE (answer.has_value());
    writeSnapshot (*dialog, "elmulti-slice-xray");
    dialog->findNewLoopButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
    // The mode numbers are not the same as in the import mode dialog. Here 0 is Find New Loop, 1
    // One Shot and 2 Keep; there 0 is Keep, 1 a new loop and 2 One Shot.
    EXPECT_EQ (answer->mode, 0);
    EXPECT_EQ (answer->algorithm, 1);
    EXPECT_TRUE (pumpUntil ([] { return openDialogCount() == 0; }));

    // Without the reset the next wait would succeed at once on the previous answer.
    answer.reset();
    auto second = std::make_unique<TonverkImportModeDialogComponent> ([&] (TonverkImportSelection s) { answer = s; }, false);
    auto* full = second.get();
    EXPECT_EQ (full->titleLabel.getText(), "ELMULTI mapping import");
    launchImportDialog (std::move (second), "ELMULTI import", nullptr);
    writeSnapshot (*full, "elmulti-full");
    EXPECT_FALSE (full->keepExistingButton.isVisible()) << "no loops in the slots, no Keep";
    // Both clicks are queued and delivered in order, so Flux is chosen before One Shot answers.
    // The answer still reports algorithm 2, because One Shot does not pass the pick on.
    full->fluxButton.triggerClick();
    full->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
    EXPECT_EQ (answer->mode, 1);
    EXPECT_EQ (answer->algorithm, 2);
    EXPECT_TRUE (pumpUntil ([] { return openDialogCount() == 0; }));

    // Slots that carry loops: Keep Existing Loop is offered, and only then.
    answer.reset();
    auto third = std::make_unique<TonverkImportModeDialogComponent> ([&] (TonverkImportSelection s) { answer = s; }, false, true);
    auto* looped = third.get();
    launchImportDialog (std::move (third), "ELMULTI import", nullptr);
    // Visible on its own would not be enough here; showing also requires the window around the
    // button to be on screen.
    ASSERT_TRUE (looped->keepExistingButton.isShowing());
    EXPECT_FALSE (looped->descriptionLabel.getText().contains ("no embedded loops"));
    // Keep shares the dialog with the three other actions, so adding it must not cover one of
    // them, and Cancel has to stay inside the dialog.
    for (auto* b : { &looped->findNewLoopButton, &looped->oneShotButton, &looped->cancelButton })
        EXPECT_FALSE (b->getBounds().intersects (looped->keepExistingButton.getBounds()));
    EXPECT_TRUE (looped->getLocalBounds().contains (looped->cancelButton.getBounds()));
    looped->keepExistingButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
    EXPECT_EQ (answer->mode, 2);
    EXPECT_TRUE (pumpUntil ([] { return openDialogCount() == 0; }));
}

TEST (ImportDialogs, ChooserOfTwelveEntriesIsFullyReachable)
{
    std::vector<std::pair<juce::String, int>> entries;
    // The code "trm" tests the translation into a readable name: its button has to say "Tremolo".
    entries.push_back ({ "trm", 24 });
    for (int i = 1; i < 12; ++i)
        entries.push_back ({ "layer " + juce::String (i), 12 - i });
    std::optional<SfzArticulationSelection> answer;
    auto content = std::make_unique<SfzArticulationDialogComponent> (
        "Multiple articulations detected", "This SFZ contains more than one articulation.", "SFZ", "strings.sfz", entries,
        "regions", [&] (SfzArticulationSelection s) { answer = s; });
    auto* dialog = content.get();
    EXPECT_EQ (dialog->getWidth(), 640);
    // The height stops growing at eight rows: 8 times 44 plus 190 is 542, while twelve rows would
    // ask for 718.
    EXPECT_EQ (dialog->getHeight(), 542);
    EXPECT_EQ (dialog->entryButtons[0]->getButtonText(), "Tremolo  (24 regions)");
    for (auto* b : dialog->entryButtons)
        EXPECT_EQ (b->getHeight(), 36) << "every entry keeps its height";
    EXPECT_GT (dialog->cancelButton.getHeight(), 0);
    EXPECT_LE (dialog->cancelButton.getBottom(), dialog->getHeight() - 16);
    launchImportDialog (std::move (content), "SFZ import", nullptr);
    writeSnapshot (*dialog, "chooser-12-top");

    // The last entry scrolls into view and answers its position.
    auto* last = dialog->entryButtons.getLast();
    // The requested position lies beyond the end, and the viewport limits it to the furthest it
    // can scroll, which brings the last row to the bottom edge.
    dialog->entryViewport.setViewPosition (0, last->getBottom());
    // The view area and the button's bounds are both measured in the scrolled content, so they can
    // be compared directly.
    EXPECT_TRUE (dialog->entryViewport.getViewArea().contains (last->getBounds()));
    writeSnapshot (*dialog, "chooser-12-scrolled");
    last->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return answer.has_value(); }));
    // The answer is the zero-based position in the list, so the last of twelve entries gives 11.
    EXPECT_EQ (answer->id, 11);
    EXPECT_TRUE (pumpUntil ([] { return openDialogCount() == 0; }));

    // An empty list still reserves the height of one row: 44 plus 190 is 234.
    SfzArticulationDialogComponent empty ("T", "I", "EXS", "x.exs", {}, "zones", {});
    EXPECT_EQ (empty.getHeight(), 234);
    std::optional<SfzArticulationSelection> cancelled;
    auto third = std::make_unique<SfzArticulationDialogComponent> ("T", "I", "EXS", "x.exs", entries, "zones",
                                                                   [&] (SfzArticulationSelection s) { cancelled = s; });
    auto* chooser = third.get();
    launchImportDialog (std::move (third), "EXS-Import", nullptr);
    chooser->cancelButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return cancelled.has_value(); }));
    // Cancel does answer, with -1, whereas closing the window answers nothing.
    EXPECT_EQ (cancelled->id, -1);
}
