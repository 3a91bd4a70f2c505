// The quarantine window and the Hide Plugins dialog under Xvfb: their rows, selection, buttons and
// exact layout numbers, the question box, the catalogue behind them, and a PNG of each in
// build/snapshots for review.

#include "CatalogueTestSupport.h"

#include "plugins/HidePluginsDialog.h"
#include "plugins/PluginTextRules.h"
#include "plugins/QuarantineWindow.h"

#include "model/IndependentReader.h"

#include <X11/Xlib.h>

namespace
{
using namespace corvanta::test;

// Xvfb runs without a window manager, so the atoms a native title bar and an always-on-top window
// use do not exist. A JUCE application installs a forgiving X error handler; a test program is not
// one, and Xlib's default handler would end the process.
const bool xErrorsForgiven = [] {
    // Runs while the file's globals are initialised, so the handler is in place before a test
    // opens a window. Xlib ignores the returned value; returning at all is what lets the program
    // carry on after a failed request.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    return true;
}();

// Button clicks made with triggerClick and the closing of modal boxes are posted as messages, so
// their effects appear only once the loop has run. A test that checks a result straight after a
// click, without this call, would still see the old state.
void pumpMessages (int ms = 40) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// The ASSERT lines leave only this helper, not the calling test: a snapshot that can't be written
// marks the test as failed, but its later checks still run.
void writeSnapshot (juce::Component& component, const juce::String& name)
{
    const auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // A FileOutputStream opened on an existing file writes after its present end, so a PNG left
    // from an earlier run has to go first or the new image would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (component.createComponentSnapshot (component.getLocalBounds()), out));
}

// Matches on type, name and visibility together and returns nullptr when nothing fits, so tests
// use it both to fetch a window and to show that none is open. The pointer is borrowed: once the
// messages that close the window have been pumped, it has to be looked up again.
template <typename WindowType>
WindowType* findVisibleWindow (const juce::String& name)
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<WindowType*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (w->getName() == name && w->isVisible())
                return w;
    return nullptr;
}

void closeAllAlerts()
{
    // Counts down so that an alert leaving the window list does not shift the ones still to be
    // visited. exitModalState only starts the closing; the pump afterwards delivers it.
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            alert->exitModalState (0);
    pumpMessages();
}

// Builds callbacks over the test's own arrays: entries plays the stored quarantine list and calls
// records each request as "action:key". Both are captured by reference and must outlive the
// content that holds the callbacks, which is why the tests declare them first.
QuarantineListContent::Callbacks listCallbacks (juce::StringArray& entries, juce::StringArray& calls, bool restoreSucceeds = true)
{
    QuarantineListContent::Callbacks callbacks;
    callbacks.getEntries = [&entries] { return entries; };
    callbacks.onRetry = [&calls] (const juce::String& key) { calls.add ("retry:" + key); return true; };
    callbacks.onRestore = [&entries, &calls, restoreSucceeds] (const juce::String& key) {
        calls.add ("restore:" + key);
        if (! restoreSucceeds)
            return false;
        // Removes each entry with this key, going backwards so a removal does not skip the next
        // one. The content then sees the shorter list when it asks getEntries again; on a failed
        // restore this loop is not reached and the list stays whole.
        for (int i = entries.size(); --i >= 0;)
            if (quarantineEntryKey (entries[i]) == key)
                entries.remove (i);
        return true;
    };
    return callbacks;
}

TEST (QuarantineWindowGui, EmptyListHasNoSelectionAndDisabledButtons)
{
    juce::StringArray entries, calls;
    QuarantineListContent content (listCallbacks (entries, calls));
    content.setSize (980, 520);
    EXPECT_EQ (content.getNumRows(), 0);
    EXPECT_EQ (content.list.getSelectedRow(), -1);
    EXPECT_FALSE (content.retryButton.isEnabled());
    EXPECT_FALSE (content.restoreButton.isEnabled());
    EXPECT_EQ (content.hintLabel.getText(), "Select a quarantined plugin, then retry or restore it.");
    // triggerClick posts its message even for a disabled button, and the button drops it on
    // arrival. The pump is therefore needed before the check: without it calls would be empty
    // whatever the buttons did.
    content.retryButton.triggerClick();
    content.restoreButton.triggerClick();
    pumpMessages();
    EXPECT_TRUE (calls.isEmpty());
    writeSnapshot (content, "quarantine-window-empty");
}

TEST (QuarantineWindowGui, RowsKeysAndSelection)
{
    // Five strings give three rows: the empty one and the one of blanks are left out, and "
    // bare-key  " is trimmed. An entry with separators has its last field as key, while one
    // without any is its own key.
    juce::StringArray entries { "2024-05-01 10:00:00 | Alpha (VST3) | Hide plugins dialog | /plugins/Alpha.vst3", "   bare-key  ", "",
                                "  ", "2024-05-02 11:00:00 | Beta (CLAP) | User requested quarantine | /plugins/Beta.clap" };
    juce::StringArray calls;
    QuarantineListContent content (listCallbacks (entries, calls));
    content.setSize (980, 520);

    ASSERT_EQ (content.getNumRows(), 3);
    EXPECT_EQ (content.entries[1], "bare-key");
    // Row 0 is selected as soon as the content is built, without a click, which is why both
    // buttons are already enabled.
    EXPECT_EQ (content.list.getSelectedRow(), 0);
    EXPECT_TRUE (content.retryButton.isEnabled());
    EXPECT_TRUE (content.restoreButton.isEnabled());
    EXPECT_EQ (content.getSelectedKey(), "/plugins/Alpha.vst3");
    content.list.selectRow (1);
    EXPECT_EQ (content.getSelectedKey(), "bare-key");

    content.retryButton.triggerClick();
    pumpMessages();
    EXPECT_EQ (calls.joinIntoString (","), "retry:bare-key");

    // Restoring the last of three rows: two rows remain and row 0 is selected.
    content.list.selectRow (2);
    content.restoreButton.triggerClick();
    pumpMessages();
    EXPECT_EQ (content.getNumRows(), 2);
    EXPECT_EQ (content.list.getSelectedRow(), 0);
    writeSnapshot (content, "quarantine-window-entries");
}

TEST (QuarantineWindowGui, RestoreThatFailsDoesNotRefresh)
{
    juce::StringArray entries { "a | /p/A.clap" }, calls;
    QuarantineListContent content (listCallbacks (entries, calls, false));
    // Added behind the content's back, after it has read its list. A refresh would bring the count
    // to 2, so the count of 1 at the end shows that the failed restore did not reload.
    entries.add ("b | /p/B.clap");
    content.restoreButton.triggerClick();
    pumpMessages();
    EXPECT_EQ (calls.joinIntoString (","), "restore:/p/A.clap");
    EXPECT_EQ (content.getNumRows(), 1);
}

TEST (QuarantineWindowGui, LayoutNumbers)
{
    juce::StringArray entries { "x | /p/X.clap" }, calls;
    QuarantineListContent content (listCallbacks (entries, calls));
    struct Row { int w, h; juce::Rectangle<int> label, list, retry, restore; };
    // At 980x520 a margin of 10 leaves 960x500. The label takes 20 and a gap of 8 puts the list at
    // y 38; the 32-high buttons start at 510 - 32 = 478, so the list ends at 470 and is 432 high.
    // At width 200 the restore button gets what is left after x 162, 190 - 162 = 28. At 100x40 the
    // label uses up all 20 of the inner height, so the list and the buttons shrink to height 0
    // instead of going negative.
    const Row rows[] = {
        { 980, 520, { 10, 10, 960, 20 }, { 10, 38, 960, 432 }, { 10, 478, 144, 32 }, { 162, 478, 160, 32 } },
        { 200, 520, { 10, 10, 180, 20 }, { 10, 38, 180, 432 }, { 10, 478, 144, 32 }, { 162, 478, 28, 32 } },
        { 520, 320, { 10, 10, 500, 20 }, { 10, 38, 500, 232 }, { 10, 278, 144, 32 }, { 162, 278, 160, 32 } },
        { 100, 40, { 10, 10, 80, 20 }, { 10, 30, 80, 0 }, { 10, 30, 80, 0 }, { 90, 30, 0, 0 } },
    };
    for (const auto& row : rows)
    {
        // One content is resized through all the rows, from large to cramped, so a bound left over
        // from the previous size would show up as a mismatch.
        content.setSize (row.w, row.h);
        EXPECT_EQ (content.hintLabel.getBounds(), row.label) << row.w << "x" << row.h;
        EXPECT_EQ (content.list.getBounds(), row.list) << row.w << "x" << row.h;
        EXPECT_EQ (content.retryButton.getBounds(), row.retry) << row.w << "x" << row.h;
        EXPECT_EQ (content.restoreButton.getBounds(), row.restore) << row.w << "x" << row.h;
    }
}

TEST (QuarantineWindowGui, LayoutOfEverySizeAgreesWithTheJudge)
{
    // Random content sizes (fixed seed), the cramped ones included, laid out by the content and
    // worked out again by the independent judge of the hosting rules.
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    juce::StringArray entries { "x | /p/X.clap" }, calls;
    QuarantineListContent content (listCallbacks (entries, calls));
    // With the seed fixed, and w drawn before h in each round, a failing size comes up again in
    // the next run.
    juce::Random random (129);
    const auto rect = [] (juce::Rectangle<int> r) {
        return juce::Array<juce::var> { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
    };
    juce::StringArray rows;
    for (int i = 0; i < 1500; ++i)
    {
        // Every third round draws both sides from 0 to 79, where margins and buttons no longer
        // fit; the others reach 2299x1699. Zero is a possible side in either case.
        const int w = random.nextInt (i % 3 == 0 ? 80 : 2300), h = random.nextInt (i % 3 == 0 ? 80 : 1700);
        content.setSize (w, h);
        // Each size becomes one JSON object holding the rule's name, its input and the four
        // rectangles as [x, y, width, height]. The true passed to toString keeps each array on one
        // line, so a row stays a single line of text.
        rows.add ("{\"rule\": \"quarantineLayout\", \"in\": {\"w\": " + juce::String (w) + ", \"h\": " + juce::String (h)
                  + "}, \"out\": {\"label\": " + juce::JSON::toString (rect (content.hintLabel.getBounds()), true)
                  + ", \"list\": " + juce::JSON::toString (rect (content.list.getBounds()), true)
                  + ", \"retry\": " + juce::JSON::toString (rect (content.retryButton.getBounds()), true)
                  + ", \"restore\": " + juce::JSON::toString (rect (content.restoreButton.getBounds()), true) + "}}");
    }
    const auto judge = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/plugins/tools/host_rules.py");
    // All 1500 rows go over in one call, and the report is printed only if the two sides disagree.
    const auto verdict = corvanta::test::askIndependentReaderAt (judge, rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}

TEST (QuarantineWindowGui, OneWindowAtATimeWithItsLimitsAndAFreshOneAfterClose)
{
    CatalogueFixture f;
    f.catalogue->quarantineEntries = { "2024-05-01 10:00:00 | Alpha (VST3) | Hide plugins dialog | /plugins/Alpha.vst3",
                                       "2024-05-01 10:00:01 | Gain (VST3) | Not-An-Instrument | /plugins/Gain.vst3" };
    // Declared after the fixture, so the window is destroyed before the catalogue it shows, even
    // when an ASSERT ends the test early.
    std::unique_ptr<juce::DocumentWindow> window;
    showQuarantineWindow (window, *f.catalogue);
    ASSERT_NE (window, nullptr);
    auto* first = window.get();
    EXPECT_EQ (window->getName(), "Quarantine");
    EXPECT_TRUE (window->isAlwaysOnTop());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    auto* content = dynamic_cast<QuarantineListContent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 980);
    EXPECT_EQ (content->getHeight(), 520);
    // Merely showing the window keeps the non-instrument entry: both rows are there until the
    // explicit refresh further down.
    EXPECT_EQ (content->getNumRows(), 2);
    writeSnapshot (*window, "quarantine-window");

    // The user's resizing goes through the window's constrainer.
    window->setBoundsConstrained ({ 0, 0, 100, 100 });
    // A request below the limits is raised to 520x320 and one above them is cut to 2200x1600, each
    // side on its own.
    EXPECT_EQ (window->getWidth(), 520);
    EXPECT_EQ (window->getHeight(), 320);
    window->setBoundsConstrained ({ 0, 0, 5000, 5000 });
    EXPECT_EQ (window->getWidth(), 2200);
    EXPECT_EQ (window->getHeight(), 1600);

    // "Show Quarantine" again: the same window, its list reloaded, nothing dropped.
    f.catalogue->quarantineEntries.add ("bare | /plugins/Bare.clap");
    showQuarantineWindow (window, *f.catalogue);
    EXPECT_EQ (window.get(), first);
    EXPECT_EQ (content->getNumRows(), 3);
    // The width left by the last resize is still there, so showing an open window again reloads
    // its rows without putting it back to the first size.
    EXPECT_EQ (window->getWidth(), 2200);

    // A refresh drops the entry that only records a non-instrument, in any case, and saves.
    refreshQuarantineListContents (*f.catalogue, window.get());
    EXPECT_EQ (content->getNumRows(), 2);
    EXPECT_FALSE (f.data ("plugin-quarantine.txt").loadFileAsString().containsIgnoreCase ("not-an-instrument"));

    // Close: hidden and deleted; the next show builds a new window at the first size.
    window->closeButtonPressed();
    // The close button empties the caller's unique_ptr itself. From here on first and content
    // point to deleted objects and must not be used.
    EXPECT_EQ (window, nullptr);
    showQuarantineWindow (window, *f.catalogue);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 980);
    EXPECT_EQ (window->getContentComponent()->getHeight(), 520);
    window.reset();
}

TEST (QuarantineWindowGui, RestoreThroughTheCatalogueAndCallbacksAfterItIsGone)
{
    CatalogueFixture f;
    auto description = makeDescription ("Alpha", "VST3", "/plugins/Alpha.vst3");
    f.catalogue->knownPluginList.addType (description);
    f.catalogue->quarantinePlugins (description, "Hide plugins dialog");
    // Quarantining also takes the plugin off the known list, so the count of 1 after the restore
    // can only come from the restore putting it back.
    EXPECT_EQ (f.catalogue->knownPluginList.getNumTypes(), 0);

    // Kept in a variable of its own so the same callbacks can be called directly once the
    // catalogue has been destroyed.
    auto callbacks = quarantineCallbacksFor (*f.catalogue);
    QuarantineListContent content (callbacks);
    ASSERT_EQ (content.getNumRows(), 1);
    content.restoreButton.triggerClick();
    pumpMessages();
    EXPECT_EQ (content.getNumRows(), 0);
    EXPECT_EQ (f.catalogue->knownPluginList.getNumTypes(), 1);
    EXPECT_EQ (f.hooks.lastStatus(), "Restored: Alpha (VST3)");

    // The callbacks outlive the catalogue here. They must notice that it is gone and answer with
    // an empty list or false, not reach into the deleted object.
    f.catalogue.reset();
    EXPECT_TRUE (callbacks.getEntries().isEmpty());
    EXPECT_FALSE (callbacks.onRetry ("/plugins/Alpha.vst3"));
    EXPECT_FALSE (callbacks.onRestore ("/plugins/Alpha.vst3"));
}

TEST (QuarantineWindowGui, APathHoldingTheEntrySeparatorShowsAsSpelledAndRestoresByIt)
{
    // The entry holds such a path in a form of its own; the row shows the path the user knows,
    // and the selected row still hands over the path itself.
    CatalogueFixture f;
    // The path holds the full separator " | ", a bare bar and a percent sequence. Cut at its last
    // " | ", the raw path would give the key "Lead|2 %41.vst3", and a stray percent decoding would
    // turn %41 into A; either way the plugin would no longer be found.
    const juce::String path ("/plugins/Pad | Lead|2 %41.vst3");
    auto description = makeDescription ("Pad | Lead", "VST3", path);
    f.catalogue->knownPluginList.addType (description);
    f.catalogue->quarantinePlugins (description, "Hide plugins dialog");
    ASSERT_FALSE (f.catalogue->quarantineEntries[0].contains (path)) << "written in its field form";

    QuarantineListContent content (quarantineCallbacksFor (f.reopen()));
    content.setSize (980, 520);
    ASSERT_EQ (content.getNumRows(), 1);
    EXPECT_TRUE (content.getRowText (0).endsWith ("| Pad | Lead (VST3) | Hide plugins dialog | " + path)) << content.getRowText (0);
    EXPECT_EQ (content.getSelectedKey(), path);
    writeSnapshot (content, "quarantine-window-separator-path");

    content.restoreButton.triggerClick();
    pumpMessages();
    EXPECT_EQ (content.getNumRows(), 0);
    // Looked up by the original spelling, so this fails if the restore had put the plugin back
    // under the entry's written form of the path.
    EXPECT_NE (f.catalogue->knownPluginList.getTypeForFile (path), nullptr);
}

juce::Array<juce::PluginDescription> sevenPlugins()
{
    // Deliberately out of order: mixed case, "Synth 10" ahead of "Synth 2", one name in two
    // formats, and two VST3 plugins called alpha that differ only in their folder, with b ahead of
    // a.
    return { makeDescription ("zeta", "VST3", "/p/zeta.vst3"),   makeDescription ("Synth 10", "VST3", "/p/s10.vst3"),
             makeDescription ("Synth 2", "VST3", "/p/s2.vst3"),  makeDescription ("alpha", "VST3", "/p/b/alpha.vst3"),
             makeDescription ("Alpha", "CLAP", "/p/alpha.clap"), makeDescription ("alpha", "VST3", "/p/a/alpha.vst3"),
             makeDescription ("Mid", "VST3", "/p/mid.vst3") };
}

TEST (HidePluginsDialogGui, SortedTogglesAndButtonLayout)
{
    HidePluginsDialogContent content (sevenPlugins(), nullptr);
    content.setSize (760, 520);
    juce::StringArray texts, files;
    for (int i = 0; i < content.panel->toggles.size(); ++i)
    {
        // toggles[i] and types[i] belong to the same plugin, so both must be in sorted order. The
        // two alpha (VST3) texts are identical, and only the file paths checked below tell which
        // comes first.
        texts.add (content.panel->toggles[i]->getButtonText());
        files.add (content.panel->types[i].fileOrIdentifier);
        EXPECT_FALSE (content.panel->toggles[i]->getToggleState());
        EXPECT_FALSE (content.panel->toggles[i]->getWantsKeyboardFocus());
    }
    EXPECT_EQ (texts.joinIntoString ("|"),
               "Alpha   (CLAP)|alpha   (VST3)|alpha   (VST3)|Mid   (VST3)|Synth 2   (VST3)|Synth 10   (VST3)|zeta   (VST3)");
    EXPECT_EQ (files[1], "/p/a/alpha.vst3");
    EXPECT_EQ (files[2], "/p/b/alpha.vst3");

    // The buttons sit 16 above the bottom edge, 520 - 16 - 32 = 472, and cancel ends 12 from the
    // right, 760 - 12 - 110 = 638. The viewport runs from y 10 down to the buttons, 472 - 10 =
    // 462.
    EXPECT_EQ (content.moveButton.getBounds(), juce::Rectangle<int> (12, 472, 220, 32));
    EXPECT_EQ (content.cancelButton.getBounds(), juce::Rectangle<int> (638, 472, 110, 32));
    EXPECT_EQ (content.viewport.getBounds(), juce::Rectangle<int> (12, 10, 736, 462));
    writeSnapshot (content, "hide-plugins-dialog");

    content.setSize (300, 200);
    EXPECT_EQ (content.moveButton.getBounds(), juce::Rectangle<int> (12, 152, 220, 32));
    // At width 300 the move button keeps its 220 and ends at 232. After a gap of 10, cancel gets
    // only the 46 left before the right margin at 288.
    EXPECT_EQ (content.cancelButton.getBounds(), juce::Rectangle<int> (288 - 46, 152, 46, 32));
}

TEST (HidePluginsDialogGui, ColumnsFillTopToBottomThenAcross)
{
    struct Row { int width, count, columnWidth, rows; juce::Point<int> last; };
    // Columns are 10 apart. At 450 two columns are (450 - 10) / 2 = 220 wide, and seven plugins
    // need four rows; the last, index 6, is third in column two, at x 230, y 52. At 1300 five
    // columns are (1300 - 40) / 5 = 252 wide; twelve plugins in rows of three fill four of them,
    // the last at 3 * 262 = 786. At 50 the column stays 80 wide and sticks out of the panel.
    const Row rows[] = {
        { 450, 7, 220, 4, { 230, 52 } },
        { 150, 3, 150, 3, { 0, 52 } },
        { 50, 2, 80, 2, { 0, 26 } },
        { 1000, 5, 192, 1, { 808, 0 } },
        { 1300, 12, 252, 3, { 786, 52 } },
    };
    for (const auto& row : rows)
    {
        auto types = sevenPlugins();
        while (types.size() < row.count)
            types.add (makeDescription ("Extra " + juce::String (types.size()), "VST3", "/p/x" + juce::String (types.size())));
        types.resize (row.count);
        HidePluginsDialogContent::ListPanel panel (types);
        panel.layoutRows (row.width);
        EXPECT_EQ (panel.toggles[0]->getBounds(), juce::Rectangle<int> (0, 0, row.columnWidth, 26)) << row.width;
        EXPECT_EQ (panel.toggles.getLast()->getPosition(), row.last) << row.width;
        EXPECT_EQ (panel.getHeight(), 26 * row.rows) << row.width;
        EXPECT_EQ (panel.getWidth(), row.width);
    }
    HidePluginsDialogContent::ListPanel empty ({});
    empty.layoutRows (300);
    // With no toggles the panel is still 24 high, not 0.
    EXPECT_EQ (empty.getHeight(), 24);

    // A dialog whose list area is 450 wide shows seven plugins in two columns of four rows.
    HidePluginsDialogContent content (sevenPlugins(), nullptr);
    // 474 is the wanted list width of 450 plus the 12 margin on each side. With four rows to a
    // column, index 4 is the first toggle of the second one.
    content.setSize (474, 300);
    EXPECT_EQ (content.viewport.getMaximumVisibleWidth(), 450);
    EXPECT_EQ (content.panel->toggles[4]->getBounds(), juce::Rectangle<int> (230, 0, 220, 26));
}

TEST (HidePluginsDialogGui, QuestionOnlyWithTickedPluginsAndMoveHandsThemOver)
{
    juce::Array<juce::PluginDescription> received;
    int calls = 0;
    // Captures received and calls by reference; both are declared before the content and so
    // outlive it.
    HidePluginsDialogContent content (sevenPlugins(), [&] (const juce::Array<juce::PluginDescription>& chosen) {
        received = chosen;
        ++calls;
    });
    content.setSize (760, 520);
    // Puts the content on the desktop as a window of its own, with no dialog around it.
    content.addToDesktop (0);
    content.setVisible (true);

    content.moveButton.triggerClick();
    pumpMessages();
    EXPECT_EQ (findVisibleWindow<juce::AlertWindow> ("Move to quarantine"), nullptr);

    // Set without a notification: the dialog has to read the ticks when the move button is
    // clicked. Index 3 in sorted order is "Mid".
    content.panel->toggles[3]->setToggleState (true, juce::dontSendNotification);
    content.moveButton.triggerClick();
    pumpMessages();
    auto* alert = findVisibleWindow<juce::AlertWindow> ("Move to quarantine");
    ASSERT_NE (alert, nullptr);
    // Checks the wording through the function that builds it, not by reading the open box. Only
    // "plugin" changes with the count; "them" stays the same for one.
    EXPECT_EQ (hidePluginsQuestion (1), "Move 1 plugin to quarantine? You can restore them from the Quarantine window.");
    alert->triggerButtonClick ("Cancel");
    pumpMessages();
    EXPECT_EQ (calls, 0);

    // Cancelling left "Mid" ticked, so this tick of "Alpha" makes two.
    content.panel->toggles[0]->setToggleState (true, juce::dontSendNotification);
    content.moveButton.triggerClick();
    pumpMessages();
    alert = findVisibleWindow<juce::AlertWindow> ("Move to quarantine");
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (hidePluginsQuestion (2), "Move 2 plugins to quarantine? You can restore them from the Quarantine window.");
    alert->triggerButtonClick ("Move");
    pumpMessages();
    EXPECT_EQ (calls, 1);
    ASSERT_EQ (received.size(), 2);
    // The chosen plugins arrive in list order, not in the order they were ticked: "Mid" was ticked
    // first but comes second.
    EXPECT_EQ (received[0].name, "Alpha");
    EXPECT_EQ (received[1].name, "Mid");
    closeAllAlerts();
}

TEST (HidePluginsDialogGui, DialogQuarantinesThroughTheCatalogue)
{
    CatalogueFixture f;
    showHidePluginsDialog (*f.catalogue, nullptr);
    pumpMessages();
    // With an empty known list no dialog opens and the user gets only this status text.
    EXPECT_EQ (f.hooks.lastStatus(), "No plugins in the list.");
    EXPECT_EQ (findVisibleWindow<juce::DialogWindow> ("Hide plugins"), nullptr);

    f.catalogue->knownPluginList.addType (makeDescription ("Alpha", "VST3", "/plugins/Alpha.vst3"));
    f.catalogue->knownPluginList.addType (makeDescription ("Beta", "CLAP", "/plugins/Beta.clap"));
    showHidePluginsDialog (*f.catalogue, nullptr);
    pumpMessages();
    auto* dialog = findVisibleWindow<juce::DialogWindow> ("Hide plugins");
    ASSERT_NE (dialog, nullptr);
    auto* content = dynamic_cast<HidePluginsDialogContent*> (dialog->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 760);
    EXPECT_EQ (content->getHeight(), 520);
    EXPECT_FALSE (dialog->isUsingNativeTitleBar());
    EXPECT_TRUE (dialog->isResizable());
    writeSnapshot (*dialog, "hide-plugins-dialog-window");

    // The list is sorted, so index 1 is Beta.
    content->panel->toggles[1]->setToggleState (true, juce::dontSendNotification);
    content->moveButton.triggerClick();
    pumpMessages();
    auto* alert = findVisibleWindow<juce::AlertWindow> ("Move to quarantine");
    ASSERT_NE (alert, nullptr);
    alert->triggerButtonClick ("Move");
    // A longer pump than elsewhere, since the click, the answer, the quarantining and the closing
    // of the dialog all have to happen within it. Afterwards alert, content and dialog may be
    // gone, so the last check searches by name again.
    pumpMessages (100);

    EXPECT_EQ (f.hooks.lastStatus(), "Quarantined 1 plugin.");
    EXPECT_EQ (f.catalogue->knownPluginList.getNumTypes(), 1);
    ASSERT_EQ (f.catalogue->quarantineEntries.size(), 1);
    // Only the end of the entry is compared, because it starts with the time of quarantining.
    EXPECT_TRUE (f.catalogue->quarantineEntries[0].endsWith (" | Beta (CLAP) | Hide plugins dialog | /plugins/Beta.clap"));
    EXPECT_EQ (findVisibleWindow<juce::DialogWindow> ("Hide plugins"), nullptr);
}
} // namespace
