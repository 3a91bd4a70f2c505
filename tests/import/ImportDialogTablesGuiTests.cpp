// The import's three dialogs as tables: every text they show, where every child sits at the sizes
// the dialogs take (import mode collapsed and expanded, with and without loops; ELMULTI; the
// chooser for 0 to 12 entries), which answer each button gives, and that Escape closes each
// window without one. Snapshots of each state go to build/snapshots.

#include "import/ImportDialogs.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
// Only the initialiser's side effect matters, the constant itself is not read. JUCE asks whether
// the factory pointer is set and not what it returns, so setting it again from another test source
// in the same program changes nothing.
const bool standaloneForTables = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

// Draws at scale 1, so a pixel in the picture equals a unit in the layout tables below. If the
// file cannot be opened or written, the test is marked as failed but continues after the call.
void snapshotTo (juce::Component& c, const juce::String& name)
{
    auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    const auto file = folder.getChildFile (name + ".png");
    // An existing file would be opened at its end and the new picture added behind the old one, so
    // it is removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

template <typename Condition>
bool pumpTill (Condition condition)
{
    // Gives up after 200 rounds of 10 ms, about two seconds. Because the condition comes first, a
    // result that is already there costs no waiting.
    for (int i = 0; i < 200 && ! condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // The final call picks up what the last round changed and is the value the tests check.
    return condition();
}

/** Delivers what is queued now (a click, a posted answer). */
void pumpQueued()
{
    // Runs for a fixed time, since callers also use it to show that no answer follows, which has
    // no condition to wait for.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

// The tests wait for this to reach zero before they open another dialog. It counts dialog windows
// on the whole desktop, not just the one under test.
int dialogWindowsOpen()
{
    int n = 0;
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
            ++n;
    return n;
}

/** The Escape key as the window receives it. */
void pressEscape (juce::DialogWindow& window)
{
    // The method is public and virtual in Component, so calling it through the base reaches the
    // window's own handling whatever access that class gives it. The key needs no keyboard focus
    // this way.
    static_cast<juce::Component&> (window).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
}

/** Where a child is drawn, in the dialog's own coordinates (the chooser's entries sit in a viewport). */
juce::Rectangle<int> boundsIn (juce::Component& dialog, juce::Component& child)
{
    // Plain bounds are relative to the direct parent, which for an entry is the scrolled content.
    // The conversion goes through all parents and so includes the scroll position.
    return dialog.getLocalArea (&child, child.getLocalBounds());
}

// Compared with the label character by character, so the line breaks are part of the expected
// text.
const char* const infoText =
    "FLUX\nfor steady sounds with little or no modulation/movement (e.g. raw saw/sine).\n\nX-RAY\nfor samples with stronger "
    "movement and timbral changes (higher crossfade recommended).\n\nHELIX\nfor difficult material where Flux/X-ray do not "
    "deliver the desired result.\n\nGENERAL INFO\nSome sounds continuously decay in loudness. In such cases, One Shot with "
    "a longer release tail\ncan be the better choice (e.g. piano).";
} // namespace

TEST (ImportDialogTables, ImportModeTextsAndLayoutInEveryState)
{
    // One state of the dialog and the positions that differ between states. A heading position of
    // -1 marks a collapsed state, where it is not read.
    struct Case
    {
        bool loops;
        int silentFiles;
        bool expanded;
        const char* snapshot;
        int height, buttonRowY, headingY;
    };
    // Rows from the top: title 28 at 16, gap 6, description 40 (56 with loops), gap 10, toggle 26,
    // gap 6, buttons 36; expanded: gap 10, heading 22, gap 6, info 182, gap 8, algorithms 36.
    const Case cases[] = {
        { false, 0, false, "import-mode-table-plain", 242, 132, -1 },
        { false, 1, true, "import-mode-table-plain-expanded", 476, 132, 178 },
        { true, 3, false, "import-mode-table-loops", 242, 148, -1 },
        { true, 12, true, "import-mode-table-loops-expanded", 476, 148, 194 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.snapshot);
        // Declared inside the loop, so an answer from one state cannot be mistaken for one in the
        // next.
        std::optional<ImportDialogSelection> answer;
        auto content = std::make_unique<ImportModeDialogComponent> (c.loops, c.silentFiles, [&] (ImportDialogSelection s) { answer = s; });
        auto* d = content.get();
        auto* window = launchImportDialog (std::move (content), c.loops ? "Loop Metadata Found" : "Import Mode", nullptr);
        ASSERT_NE (window, nullptr);
        // The dialog starts collapsed, so one click is enough to expand it.
        if (c.expanded)
            d->findNewLoopButton.triggerClick();
        // The click is only a posted message until this runs, and the heights and texts below
        // depend on it having been handled.
        pumpQueued();

        EXPECT_EQ (d->getWidth(), 740);
        EXPECT_EQ (d->getHeight(), c.height);
        EXPECT_EQ (d->titleLabel.getText(), c.loops ? "Import Options" : "Import Mode");
        EXPECT_EQ (d->descriptionLabel.getText(),
                   c.loops ? "Keep Existing keeps imported loop points.\nFind New Loop opens algorithm choices below.\nOne Shot disables loops for imported files."
                           : "Choose how imported files should be treated.\nFind New Loop opens algorithm choices below.");
        EXPECT_EQ (d->trimLeadingSilenceToggle.getButtonText(),
                   c.silentFiles < 1 ? juce::String ("Remove leading silence at file start (quiet padding below ~-78 dB; none detected in this batch)")
                                     : "Remove leading silence at file start (quiet padding below ~-78 dB; detected in "
                                           + juce::String (c.silentFiles) + " file(s))");
        // The default is ticked as soon as one file has leading silence, so a single silent file
        // has to be enough.
        EXPECT_EQ (d->trimLeadingSilenceToggle.getToggleState(), c.silentFiles > 0);
        EXPECT_EQ (d->findNewLoopButton.getButtonText(), c.expanded ? "Find New Loop  v" : "Find New Loop  >");
        EXPECT_EQ (d->keepExistingButton.getButtonText(), "Keep Existing Loop");
        EXPECT_EQ (d->oneShotButton.getButtonText(), "One Shot");
        EXPECT_EQ (d->cancelButton.getButtonText(), "Cancel");
        EXPECT_EQ (d->algorithmsHeadingLabel.getText(), "Loop Detection Algorithms");
        EXPECT_EQ (d->algorithmsInfoLabel.getText(), infoText);
        EXPECT_EQ (d->fluxButton.getButtonText(), "Flux");
        EXPECT_EQ (d->xrayButton.getButtonText(), "X-ray");
        EXPECT_EQ (d->helixButton.getButtonText(), "Helix");

        EXPECT_EQ (d->titleLabel.getBounds(), juce::Rectangle<int> (20, 16, 700, 28));
        EXPECT_EQ (d->descriptionLabel.getBounds(), juce::Rectangle<int> (20, 50, 700, c.loops ? 56 : 40));
        EXPECT_EQ (d->trimLeadingSilenceToggle.getBounds(), juce::Rectangle<int> (20, c.loops ? 116 : 100, 700, 26));
        const int y = c.buttonRowY;
        // A running left edge: it moves by 182 when Keep is present and the other buttons follow.
        // Without loops they start at 20, 202 and 334, with loops at 202, 384 and 516.
        int x = 20;
        EXPECT_EQ (d->keepExistingButton.isVisible(), c.loops);
        if (c.loops)
        {
            EXPECT_EQ (d->keepExistingButton.getBounds(), juce::Rectangle<int> (x, y, 174, 36));
            x += 174 + 8;
        }
        EXPECT_EQ (d->findNewLoopButton.getBounds(), juce::Rectangle<int> (x, y, 174, 36));
        EXPECT_EQ (d->oneShotButton.getBounds(), juce::Rectangle<int> (x + 182, y, 124, 36));
        EXPECT_EQ (d->cancelButton.getBounds(), juce::Rectangle<int> (x + 182 + 132, y, 104, 36));
        // The casts give the list one element type, because labels and buttons share only a base
        // class.
        for (auto* c2 : { (juce::Component*) &d->algorithmsHeadingLabel, (juce::Component*) &d->algorithmsInfoLabel,
                          (juce::Component*) &d->fluxButton, (juce::Component*) &d->xrayButton, (juce::Component*) &d->helixButton })
            EXPECT_EQ (c2->isVisible(), c.expanded);
        if (c.expanded)
        {
            EXPECT_EQ (d->algorithmsHeadingLabel.getBounds(), juce::Rectangle<int> (20, c.headingY, 700, 22));
            EXPECT_EQ (d->algorithmsInfoLabel.getBounds(), juce::Rectangle<int> (20, c.headingY + 28, 700, 182));
            // Without loops this gives 178 + 28 + 182 + 8 = 396, with loops 412. The buttons then
            // end at 432 or 448, above the limit of 460 that the margin of 16 leaves in a height
            // of 476.
            const int ay = c.headingY + 28 + 182 + 8;
            EXPECT_EQ (d->fluxButton.getBounds(), juce::Rectangle<int> (20, ay, 120, 36));
            EXPECT_EQ (d->xrayButton.getBounds(), juce::Rectangle<int> (140, ay, 120, 36));
            EXPECT_EQ (d->helixButton.getBounds(), juce::Rectangle<int> (260, ay, 120, 36));
            EXPECT_LE (d->helixButton.getBottom(), d->getHeight() - 16);
        }
        // Has to come before Escape, which destroys the component along with its window.
        snapshotTo (*d, c.snapshot);

        // Escape closes the window and answers nothing.
        pressEscape (*window);
        EXPECT_TRUE (pumpTill ([] { return dialogWindowsOpen() == 0; }));
        // The window is gone at this point, but an answer could still be queued. One more round
        // would deliver it, and only then does an empty answer prove anything.
        pumpQueued();
        EXPECT_FALSE (answer.has_value());
    }
}

TEST (ImportDialogTables, ImportModeButtonsAnswerTheirRows)
{
    // A button by name, the state of the silence toggle, and the answer expected from the two
    // together.
    struct Case
    {
        const char* button;
        bool toggle;
        int mode, algorithm;
        bool trim;
    };
    // The keep rows show that the trim value follows the toggle, and the cancel row that Cancel
    // reports false even with it ticked. Buttons that choose no algorithm report 2, the same
    // number as Helix, so the algorithm has meaning only together with mode 1.
    const Case cases[] = {
        { "keep", true, 0, 2, true },   { "keep", false, 0, 2, false }, { "oneShot", true, 2, 2, true },
        { "cancel", true, -1, 2, false }, { "flux", true, 1, 0, true },   { "xray", false, 1, 1, false },
        { "helix", true, 1, 2, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.button) + (c.toggle ? " on" : " off"));
        std::optional<ImportDialogSelection> answer;
        // Loops are switched on so that Keep is offered. With no silent files the toggle would
        // start unticked, so each row sets it explicitly.
        auto content = std::make_unique<ImportModeDialogComponent> (true, 0, [&] (ImportDialogSelection s) { answer = s; });
        auto* d = content.get();
        launchImportDialog (std::move (content), "Loop Metadata Found", nullptr);
        d->trimLeadingSilenceToggle.setToggleState (c.toggle, juce::dontSendNotification);
        const juce::String b (c.button);
        // The algorithm buttons are hidden until the section is open. This click and the next are
        // delivered in the order they were posted, so no pumping is needed between them.
        if (b != "keep" && b != "oneShot" && b != "cancel")
            d->findNewLoopButton.triggerClick();
        // All branches are buttons of the same type, so the expression yields the member itself
        // and the reference does not bind to a copy.
        auto& button = b == "keep" ? d->keepExistingButton
                     : b == "oneShot" ? d->oneShotButton
                     : b == "cancel" ? d->cancelButton
                     : b == "flux" ? d->fluxButton
                     : b == "xray" ? d->xrayButton : d->helixButton;
        button.triggerClick();
        ASSERT_TRUE (pumpTill ([&] { return answer.has_value(); }));
        EXPECT_EQ (answer->mode, c.mode);
        EXPECT_EQ (answer->algorithm, c.algorithm);
        EXPECT_EQ (answer->trimLeadingSilence, c.trim);
        // The next row opens a new window, so this one must be gone first or the count would not
        // return to zero.
        EXPECT_TRUE (pumpTill ([] { return dialogWindowsOpen() == 0; }));
    }
}

TEST (ImportDialogTables, ElmultiTextsLayoutAndAnswers)
{
    struct Case
    {
        bool slice;
        const char* snapshot;
        const char* title;
        const char* description;
    };
    // The two rows differ only in the slice flag, which selects title and description. Both must
    // fit the same layout.
    const Case cases[] = {
        { true, "elmulti-table-slice", "Tonverk-style slice import (.elmulti trim)",
          "The .elmulti file contains trim-start / trim-end (one WAV + slices).\nTonverk autosampler WAVs do not carry loop "
          "points; Corvanta runs the finder below on each slice.\nChoose Find New Loop (and algorithm) or One Shot." },
        { false, "elmulti-table-full", "ELMULTI mapping import",
          "No trim-start/trim-end in .elmulti - each slot uses the full referenced file.\nVelocity layers from the mapping "
          "are preserved when present.\nTonverk WAVs have no embedded loops; use Find New Loop to search, or One Shot." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.snapshot);
        // The component is laid out by its own constructor, so it can be measured without a
        // window. The empty callback is enough because no button is pressed.
        TonverkImportModeDialogComponent d ({}, c.slice);
        EXPECT_EQ (d.getWidth(), 700);
        EXPECT_EQ (d.getHeight(), 260);
        EXPECT_EQ (d.titleLabel.getText(), c.title);
        EXPECT_EQ (d.descriptionLabel.getText(), c.description);
        EXPECT_EQ (d.findNewLoopButton.getButtonText(), "Find New Loop");
        EXPECT_EQ (d.oneShotButton.getButtonText(), "One Shot");
        EXPECT_EQ (d.cancelButton.getButtonText(), "Cancel");
        // Helix is the choice before anyone clicks, which is why an untouched dialog answers with
        // algorithm 2.
        EXPECT_EQ (d.chosenAlgorithm, 2);
        // Title 28 at 16, gap 8, description 52, gap 8, algorithms 34, gap 12, actions 36.
        EXPECT_EQ (d.titleLabel.getBounds(), juce::Rectangle<int> (20, 16, 660, 28));
        EXPECT_EQ (d.descriptionLabel.getBounds(), juce::Rectangle<int> (20, 52, 660, 52));
        EXPECT_EQ (d.fluxButton.getBounds(), juce::Rectangle<int> (20, 112, 120, 34));
        EXPECT_EQ (d.xrayButton.getBounds(), juce::Rectangle<int> (140, 112, 120, 34));
        EXPECT_EQ (d.helixButton.getBounds(), juce::Rectangle<int> (260, 112, 120, 34));
        // The actions stand 10 pixels apart: 20 + 180 + 10 = 210 and 210 + 140 + 10 = 360.
        EXPECT_EQ (d.findNewLoopButton.getBounds(), juce::Rectangle<int> (20, 158, 180, 36));
        EXPECT_EQ (d.oneShotButton.getBounds(), juce::Rectangle<int> (210, 158, 140, 36));
        EXPECT_EQ (d.cancelButton.getBounds(), juce::Rectangle<int> (360, 158, 104, 36));
        snapshotTo (d, c.snapshot);
    }

    // Each algorithm pick colours its button and no other; the answer carries the last pick.
    struct Pick
    {
        int algorithm;
        const char* then;
        int mode, answeredAlgorithm;
    };
    // Find New Loop passes the pick on, so 0, 1 and 2 come back unchanged. One Shot and Cancel
    // report 2 although Flux or X-ray was picked just before, so 2 from them says nothing about
    // the pick.
    const Pick picks[] = { { 0, "find", 0, 0 }, { 1, "find", 0, 1 }, { 2, "find", 0, 2 },
                           { 0, "oneShot", 1, 2 }, { 1, "cancel", -1, 2 } };
    for (const auto& p : picks)
    {
        SCOPED_TRACE (juce::String (p.algorithm) + " " + p.then);
        std::optional<TonverkImportSelection> answer;
        auto content = std::make_unique<TonverkImportModeDialogComponent> ([&] (TonverkImportSelection s) { answer = s; }, true);
        auto* d = content.get();
        auto* window = launchImportDialog (std::move (content), "Tonverk slice import", nullptr);
        EXPECT_EQ (window->getName(), "Tonverk slice import");
        // The order has to match the algorithm numbers, because the pick is used as the index.
        juce::TextButton* algorithmButtons[] = { &d->fluxButton, &d->xrayButton, &d->helixButton };
        algorithmButtons[p.algorithm]->triggerClick();
        // Waits until both the button and the stored number have changed. The result is not
        // checked here, since the loop below reports in detail what did not change.
        pumpTill ([&] { return algorithmButtons[p.algorithm]->getToggleState() && d->chosenAlgorithm == p.algorithm; });
        pumpQueued();
        for (int k = 0; k < 3; ++k)
        {
            // Going over all three buttons also shows that Helix, selected at the start, is
            // released in both toggle state and colour when another one is picked.
            const bool on = k == p.algorithm;
            EXPECT_EQ (algorithmButtons[k]->getToggleState(), on);
            EXPECT_EQ (algorithmButtons[k]->findColour (juce::TextButton::buttonColourId), juce::Colour (on ? 0xff3a7bd5 : 0xff4f4f5a));
            EXPECT_EQ (algorithmButtons[k]->findColour (juce::TextButton::textColourOffId),
                       on ? juce::Colours::white : juce::Colour (0xfff4f4f7));
        }
        // Checked after the pumping, so an answer caused by the algorithm click would already have
        // arrived.
        EXPECT_FALSE (answer.has_value()) << "an algorithm is no answer";
        // The whole choice stands in parentheses so that the click applies to whichever button was
        // selected.
        const juce::String then (p.then);
        (then == "find" ? d->findNewLoopButton : then == "oneShot" ? d->oneShotButton : d->cancelButton).triggerClick();
        ASSERT_TRUE (pumpTill ([&] { return answer.has_value(); }));
        EXPECT_EQ (answer->mode, p.mode);
        EXPECT_EQ (answer->algorithm, p.answeredAlgorithm);
        EXPECT_TRUE (pumpTill ([] { return dialogWindowsOpen() == 0; }));
    }

    // Escape answers nothing.
    bool answered = false;
    auto content = std::make_unique<TonverkImportModeDialogComponent> ([&] (TonverkImportSelection) { answered = true; }, false);
    auto* window = launchImportDialog (std::move (content), "ELMULTI import", nullptr);
    // Uses the same route as the key itself, with no button involved, so the callback must stay
    // silent.
    pressEscape (*window);
    EXPECT_TRUE (pumpTill ([] { return dialogWindowsOpen() == 0; }));
    pumpQueued();
    EXPECT_FALSE (answered);
}

TEST (ImportDialogTables, ChooserSizesAndRowsForZeroToTwelveEntries)
{
    // One code for each possible row. The second, "trm", is the one whose readable name is checked
    // below.
    static const char* const codes[] = { "sus", "trm", "stac", "pizz", "leg", "spic", "marc", "harm", "port", "cresc", "dim", "sfz" };
    for (int n = 0; n <= 12; ++n)
    {
        SCOPED_TRACE (n);
        std::vector<std::pair<juce::String, int>> entries;
        // Counting down from 24 gives each entry its own number, so a button showing a neighbour's
        // count would be noticed.
        for (int i = 0; i < n; ++i)
            entries.push_back ({ codes[i], 24 - i });
        std::optional<SfzArticulationSelection> answer;
        // Even sizes are labelled as SFZ with regions and odd ones as EXS with zones, so both
        // wordings are covered in one loop.
        auto content = std::make_unique<SfzArticulationDialogComponent> (
            "Multiple articulations detected", "Choose one articulation to import.", n % 2 == 0 ? "SFZ" : "EXS",
            n % 2 == 0 ? "Strings.sfz" : "Strings.exs", entries, n % 2 == 0 ? "regions" : "zones",
            [&] (SfzArticulationSelection s) { answer = s; });
        auto* d = content.get();
        // The number of rows the height allows for: an empty list counts as one, and everything
        // from eight up counts as eight.
        const int shown = juce::jlimit (1, 8, n);
        EXPECT_EQ (d->getWidth(), 640);
        // This gives 234 for zero or one entry, 278 for two, and 542 from eight entries on.
        EXPECT_EQ (d->getHeight(), 44 * shown + 190);
        EXPECT_EQ (d->titleLabel.getText(), "Multiple articulations detected");
        EXPECT_EQ (d->descriptionLabel.getText(), juce::String ("Choose one articulation to import.\n\n")
                                                      + (n % 2 == 0 ? "SFZ: Strings.sfz" : "EXS: Strings.exs"));
        auto* window = launchImportDialog (std::move (content), n % 2 == 0 ? "SFZ import" : "EXS-Import", nullptr);
        pumpQueued();
        EXPECT_EQ (d->titleLabel.getBounds(), juce::Rectangle<int> (20, 16, 600, 26));
        EXPECT_EQ (d->descriptionLabel.getBounds(), juce::Rectangle<int> (20, 48, 600, 70));
        // The loops below index into the buttons, so a wrong number has to end the test here.
        ASSERT_EQ (d->entryButtons.size(), n);
        // The remainder picks entry 1 where it exists and falls back to entry 0 in a list of one.
        // With one entry the text is "24 zones)", with two it is "23 regions)".
        if (n > 0)
            EXPECT_EQ (d->entryButtons[1 % n]->getButtonText().fromFirstOccurrenceOf ("  (", false, false),
                       juce::String (24 - (1 % n)) + (n % 2 == 0 ? " regions)" : " zones)"));
        if (n >= 2)
            EXPECT_EQ (d->entryButtons[1]->getButtonText(), juce::String ("Tremolo  (23 ") + (n % 2 == 0 ? "regions)" : "zones)"));
        // Rows of 36 every 44 pixels from y 128 while they fit; Cancel 6 below the last row.
        // Lists longer than eight scroll inside the same area, and Cancel stays at the bottom.
        for (int i = 0; i < std::min (n, 8); ++i)
        {
            const auto b = boundsIn (*d, *d->entryButtons[i]);
            // The width is set to 600 before comparing, so this checks position and height alone
            // and works for lists with and without a scroll bar. The eighth row starts at 128 + 7
            // * 44 = 436.
            EXPECT_EQ (b.withWidth (600), juce::Rectangle<int> (20, 128 + 44 * i, 600, 36)) << "entry " << i;
            // A list that scrolls leaves room for its scroll bar.
            EXPECT_EQ (b.getWidth() == 600, n <= 8) << "entry " << i;
        }
        // With no entries the reserved row is taken off again, so Cancel moves up to 134. One
        // entry gives 178, and eight or more give 486, which ends at 522 and stays above the limit
        // of 526.
        EXPECT_EQ (d->cancelButton.getBounds(), juce::Rectangle<int> (20, 128 + 44 * shown + 6 - (n == 0 ? 44 : 0), 140, 36));
        EXPECT_LE (d->cancelButton.getBottom(), d->getHeight() - 16);
        // Pictures are kept for the sizes where the layout changes its rule: empty, a single row,
        // the last list that fits, and one that scrolls.
        if (n == 0 || n == 1 || n == 8 || n == 12)
            snapshotTo (*d, "chooser-table-" + juce::String (n));

        if (n > 0)
        {
            // The last button may lie outside the visible part of a long list. A triggered click
            // needs no mouse position, so it works without scrolling.
            d->entryButtons.getLast()->triggerClick();
            ASSERT_TRUE (pumpTill ([&] { return answer.has_value(); }));
            EXPECT_EQ (answer->id, n - 1);
        }
        else
        {
            // An empty list has no entry to press, so this size is used to check that Escape gives
            // no answer.
            pressEscape (*window);
            pumpTill ([] { return dialogWindowsOpen() == 0; });
            // The window has closed, and this round delivers whatever it may still have posted
            // before the answer is checked.
            pumpQueued();
            EXPECT_FALSE (answer.has_value()) << "Escape answers nothing";
        }
        // Covers both branches, and must hold before the next size opens its own window.
        EXPECT_TRUE (pumpTill ([] { return dialogWindowsOpen() == 0; }));
    }
}
