// The shell's windows as a user sees them: the four menus as they open under the menu bar, the
// Preferences window's tabs laid out row by row at 560 x 600 and at its smallest and largest
// sizes, the Check-for-updates dialog and the consent question at their sizes, each written to
// the snapshot folder.

#include "app/CorvantaApplication.h"
#include "app/MainWindow.h"
#include "base/CrashReporting.h"
#include "base/MainMenuCommand.h"
#include "base/SentryConsentDialog.h"
#include "base/Settings.h"
#include "base/WindowSizing.h"
#include "common/SnapshotSupport.h"
#include "common/TestSupport.h"
#include "mainwindow/HelpTools.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/PreferencesWindow.h"
#include "playback/PlaybackEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

namespace
{
using corvanta::test::writeComponentSnapshot;
using Box = juce::Rectangle<int>;

// JUCE installs its forgiving X error handlers only for a standalone application.
const bool standalone = [] {
    // JUCE takes a program for standalone when this factory is set, so one that returns null is
    // enough. The initialiser runs before main, and so before a test opens its first window.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

// Runs the message loop in slices of 10 ms until the condition holds, for about 3 seconds at most
// (300 rounds). The condition is asked before each slice and once more at the end, so it must bear
// being called repeatedly; one that already holds costs no waiting.
bool pumpUntil (const std::function<bool()>& done)
{
    for (int i = 0; i < 300 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

// Gives posted messages, layouts and repaints time to happen on this thread; without it a snapshot
// or a check could see the state before them.
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

struct ShellPictures : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    juce::PropertiesFile& settings() { return *sharedApplicationProperties().getUserSettings(); }

    // Also runs after an ASSERT has left a test early, so menus, the consent question and the
    // crash-report endpoint do not leak into the next test. It comes before the fixture's members
    // are destroyed, while the temporary data folder is still in place, and the last pump lets the
    // closing finish.
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        SentryConsentDialog::closeIfOpen();
        closeCrashReporting();
        corvanta::setCrashReportEndpointForTesting ({});
        pump (20);
    }
};

/** The desktop's newest visible window that is not `except`. */
juce::Component* newestDesktopWindow (const juce::Array<juce::Component*>& before)
{
    // Searches from the last desktop entry down and skips the windows listed in `before`, which
    // the caller gathers ahead of opening something. Null means nothing new is visible yet, so the
    // function can be polled through pumpUntil.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isVisible() && ! before.contains (c))
            return c;
    return nullptr;
}

juce::Array<juce::Component*> desktopWindows()
{
    // These are plain pointers that may outlive their windows. The tests here only compare them
    // and do not call through them.
    juce::Array<juce::Component*> all;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        all.add (juce::Desktop::getInstance().getComponent (i));
    return all;
}

// One expected rectangle, relative to the component's own parent, with a name that identifies the
// row in a failure message.
struct Row
{
    const char* what;
    juce::Component* component;
    Box expected;
};

void checkRows (const std::vector<Row>& rows)
{
    // Uses EXPECT rather than ASSERT, so one run reports every row that is out of place. Each
    // component pointer must be valid.
    for (const auto& r : rows)
        EXPECT_EQ (r.component->getBounds(), r.expected) << r.what << " at " << r.component->getBounds().toString();
}
} // namespace

TEST_F (ShellPictures, TheFourMenusOpenUnderTheMenuBar)
{
    // The model is declared before the window that uses it, so it is destroyed after it.
    CorvantaApplication app; // the menu-bar model
    CorvantaApplication::MainWindow window (new MainComponent());
    window.setMenuBar (&app);
    auto* bar = dynamic_cast<juce::MenuBarComponent*> (window.getMenuBarComponent());
    ASSERT_NE (bar, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return bar->isShowing() && bar->getWidth() > 0; }));
    writeComponentSnapshot (*bar, "menu-bar");

    const char* names[] = { "file", "profile", "settings", "help" };
    // These counts are only compared with each other: going from 13 to 3 and from 3 to 1 the menu
    // must not get taller, and from 1 to 5 it must.
    const int entries[] = { 13, 3, 1, 5 }; // items and separators as each menu holds them (Help with the load test)
    int previousHeight = 0;
    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE (names[index]);
        // Has to be taken before the menu opens, or the menu itself would count as an old window
        // and never be found.
        const auto before = desktopWindows();
        bar->showMenu (index);
        juce::Component* menu = nullptr;
        // The condition stores what it finds in `menu` on every round, so the pointer is set for
        // the checks below once the wait succeeds. The height test skips a window that has no size
        // yet.
        ASSERT_TRUE (pumpUntil ([&] { return (menu = newestDesktopWindow (before)) != nullptr && menu->getHeight() > 0; }));
        pump (50);
        const auto barOnScreen = bar->getScreenBounds();
        const auto menuOnScreen = menu->getScreenBounds();
        // Allows the menu's top edge to lie from 2 pixels above the bar's bottom edge to 8 below
        // it.
        EXPECT_GE (menuOnScreen.getY(), barOnScreen.getBottom() - 2) << "the menu opens below the bar";
        EXPECT_LE (menuOnScreen.getY(), barOnScreen.getBottom() + 8);
        writeComponentSnapshot (*menu, juce::String ("menu-") + names[index]);
        // A taller menu for more entries: File (13) is the tallest, Settings (1) the shortest.
        if (index > 0)
            EXPECT_EQ (menu->getHeight() > previousHeight, entries[index] > entries[index - 1]) << menu->getHeight() << " after " << previousHeight;
        previousHeight = menu->getHeight();
        juce::PopupMenu::dismissAllActiveMenus();
        // Waits until the old menu has left the desktop, so the next round opens its menu with
        // this one gone.
        ASSERT_TRUE (pumpUntil ([&] { return ! desktopWindows().contains (menu); }));
    }
    // Takes the model off the window while both still exist.
    window.setMenuBar (nullptr);
}

TEST_F (ShellPictures, PreferencesTabsAreLaidOutRowByRowAtEveryScaleAndSize)
{
    // Tab bar 28 high; each tab lays out inside its bounds less 14 on every side, taking its rows
    // from the top: at 560 x 600 every tab is 560 x 572, its rows 532 wide from (14, 14).
    struct Scale { double ui, text; const char* name; int choiceShown, textShown; };
    // The last case stores values that the two boxes show as others: 95.35 appears as the choice
    // 100, and 112.5 as 125. The rows are expected at the same places for every scale.
    for (const auto& scale : { Scale { 100, 100, "ui100-text100", 100, 100 }, Scale { 125, 125, "ui125-text125", 125, 125 },
                               Scale { 75, 100, "ui75-text100", 75, 100 }, Scale { 95.35, 112.5, "ui95-text112", 100, 125 } })
    {
        SCOPED_TRACE (scale.name);
        // Stored before the component and its Preferences window are built, so both start with
        // this round's scales.
        settings().setValue ("uiScalePct", scale.ui);
        settings().setValue ("uiTextScalePct", scale.text);
        auto mc = std::make_unique<MainComponent>();
        mc->uiScale = (float) scale.ui / 100.0f; // as the start-up fit left it
        mc->handleMenuCommand (Preferences);
        // Borrowed from mc, which owns the window; this and the references taken from it below are
        // valid only until mc.reset().
        auto* window = mc->preferencesWindow.get();
        ASSERT_NE (window, nullptr);
        auto* content = window->getContent();
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->getBounds().getWidth(), 560);
        EXPECT_EQ (content->getHeight(), 600);
        EXPECT_EQ (static_cast<juce::Component*> (window)->getDesktopScaleFactor(), 1.0f) << "the window is drawn at desktop scale 1 whatever the UI scale";
        // Checked only where a display area is known. The window must be centred in it: 280 and
        // 300 are half of 560 and 600.
        if (const auto area = corvanta::primaryDisplayUserArea())
            EXPECT_EQ (window->getBounds(), Box (area->getCentreX() - 280, area->getCentreY() - 300, 560, 600));
        EXPECT_EQ (content->tabs.getTabBarDepth(), 28);

        auto& ui = *content->uiScaleTab;
        EXPECT_EQ (ui.scaleChoice.getSelectedId(), scale.choiceShown);
        EXPECT_EQ (ui.textSizeChoice.getSelectedId(), scale.textShown);

        const char* tabNames[] = { "audio-midi", "ui-scale", "loop", "privacy" };
        for (int t = 0; t < 4; ++t)
        {
            content->tabs.setCurrentTabIndex (t);
            // Lets the newly chosen tab settle before its picture is taken.
            pump (20);
            writeComponentSnapshot (*content, juce::String ("preferences-") + tabNames[t] + "-560x600-" + scale.name);
        }
        // The tab starts below the 28-high bar and takes the rest: 600 - 28 = 572.
        EXPECT_EQ (content->audioMidiTab->getBounds(), Box (0, 28, 560, 572));

        auto& loop = *content->loopTab;
        // Widths come from 560 - 2 * 14 = 532. The two buttons share a row with a gap of 10, so
        // the second starts at 14 + 140 + 10 = 164. The tab need not be the one on show, as the
        // rectangles are relative to the tab itself.
        checkRows ({ { "loop title", &loop.title, { 14, 14, 532, 22 } },
                     { "loop intro", &loop.intro, { 14, 42, 532, 96 } },
                     { "range caption", &loop.rangeCaption, { 14, 152, 532, 18 } },
                     { "range slider", &loop.rangeSlider, { 14, 172, 532, 36 } },
                     { "range readout", &loop.rangeReadout, { 14, 210, 532, 22 } },
                     { "Apply", &loop.applyButton, { 14, 246, 140, 34 } },
                     { "reset to defaults", &loop.resetButton, { 164, 246, 280, 34 } },
                     { "loop status", &loop.status, { 14, 288, 532, 20 } },
                     { "loop notes", &loop.notes, { 14, 318, 532, 44 } } });
        auto& privacy = *content->privacyTab;
        checkRows ({ { "privacy title", &privacy.title, { 14, 14, 532, 22 } },
                     { "privacy body", &privacy.body, { 14, 42, 532, 64 } },
                     { "consent toggle", &privacy.consentToggle, { 14, 116, 532, 28 } },
                     { "privacy status", &privacy.status, { 14, 148, 532, 20 } },
                     { "contents note", &privacy.contentsNote, { 14, 182, 532, 86 } },
                     { "processor note", &privacy.processorNote, { 14, 278, 532, 58 } } });
        // The reset button starts 10 after the choice, at 14 + 220 + 10 = 244, while the text-size
        // box joins its label directly at 14 + 90 = 104.
        checkRows ({ { "scale title", &ui.title, { 14, 14, 532, 22 } },
                     { "secondary line", &ui.secondary, { 14, 46, 532, 18 } },
                     { "scale choice", &ui.scaleChoice, { 14, 74, 220, 32 } },
                     { "reset to 100%", &ui.resetButton, { 244, 74, 140, 32 } },
                     { "text-size label", &ui.textSizeLabel, { 14, 120, 90, 30 } },
                     { "text-size choice", &ui.textSizeChoice, { 104, 120, 160, 30 } } });
        auto& audio = *content->audioMidiTab;
        // The footer is placed from the bottom: 572 - 14 - 44 = 514. The device selector gets what
        // lies between the MIDI choice and the footer, less a gap of 6: from 292 to 508, which is
        // 216.
        checkRows ({ { "audio title", &audio.title, { 14, 14, 532, 22 } },
                     { "audio note", &audio.audioNote, { 14, 42, 532, 72 } },
                     { "reconnect", &audio.reconnectButton, { 14, 122, 532, 34 } },
                     { "MIDI title", &audio.midiTitle, { 14, 170, 532, 22 } },
                     { "MIDI note", &audio.midiNote, { 14, 198, 532, 48 } },
                     { "MIDI output choice", &audio.midiOutputChoice, { 14, 252, 532, 30 } },
                     { "footer", &audio.footer, { 14, 514, 532, 44 } },
                     { "device selector's room", &audio.deviceSelectorView, { 14, 292, 532, 216 } } });
        // Closes this round's window before the next round stores new scales; the pump then
        // delivers what the closing posted.
        mc.reset();
        pump (20);
    }
}

TEST_F (ShellPictures, PreferencesAtTheirSmallestAndLargestSize)
{
    MainComponent mc;
    mc.handleMenuCommand (Preferences);
    auto* window = mc.preferencesWindow.get();
    ASSERT_NE (window, nullptr);
    auto* content = window->getContent();

    struct Size { int w, h; const char* name; };
    // Width and height are what is asked for, the name is what must come out: 100 x 100 is raised
    // to 420 x 400 and 4000 x 4000 is cut to 900 x 980.
    for (const auto& size : { Size { 100, 100, "420x400" }, Size { 4000, 4000, "900x980" } })
    {
        SCOPED_TRACE (size.name);
        // Goes through the window's constrainer, which is where the size limits apply; a plain
        // setBounds would not ask it.
        window->setBoundsConstrained (window->getBounds().withSize (size.w, size.h));
        pump (20);
        const auto shown = juce::String (size.name);
        EXPECT_EQ (juce::String (content->getWidth()) + "x" + juce::String (content->getHeight()), shown) << "the resize limits hold";
        for (int t = 0; t < 4; ++t)
        {
            content->tabs.setCurrentTabIndex (t);
            pump (20);
            // No row runs past the bottom edge less 14 of what holds the rows; a row only gets
            // what remains. The Audio & MIDI rows scroll as a whole in a view filling the tab.
            auto* tab = content->tabs.getCurrentContentComponent();
            ASSERT_NE (tab, nullptr);
            // The holder of the rows is the tab itself, except on the first tab, where the rows
            // sit in a component inside a scrolling view. That one may be taller than the tab, so
            // its own height is the limit for its rows.
            juce::Component* rows = tab;
            if (t == 0)
            {
                rows = &content->audioMidiTab->rowsHolder;
                EXPECT_EQ (content->audioMidiTab->tabView.getBounds(), tab->getLocalBounds());
                EXPECT_GE (rows->getHeight(), tab->getHeight());
            }
            for (auto* child : rows->getChildren())
                if (child->isVisible())
                    EXPECT_LE (child->getBottom(), rows->getHeight() - 14) << t << " " << child->getBounds().toString();
            writeComponentSnapshot (*content, "preferences-tab" + juce::String (t) + "-" + shown);
        }
    }
    // The device selector keeps room to use at the smallest size: below the least room the rows
    // scroll as a whole (372 - 28 - 278 - 50 leaves 16 of a 372-high tab) and the selector's room
    // is its own height, at least the least room, so nothing scrolls inside the scrolling rows.
    content->tabs.setCurrentTabIndex (0);
    // The loop ended at the largest size, so the window is brought back to the smallest before the
    // scrolling is checked.
    window->setBoundsConstrained (window->getBounds().withSize (420, 400));
    pump (20);
    auto& audio = *content->audioMidiTab;
    const int least = AudioMidiPrefsTab::minimumSelectorRoom, scrollBar = audio.tabView.getScrollBarThickness();
    // The width is 420 - 28 = 392 less the scroll bar, which shows at this size. The height is
    // compared with itself or the least room, whichever is greater, so this line fails only when
    // the selector gets less than the least.
    EXPECT_EQ (audio.deviceSelectorView.getBounds(), Box (14, 292, 392 - scrollBar, std::max (least, audio.deviceSelectorView.getHeight())));
    EXPECT_GE (audio.deviceSelectorView.getHeight(), least);
    EXPECT_TRUE (audio.tabView.getVerticalScrollBar().isVisible());
    // Whatever the selector's room, the footer follows it and is reached by scrolling.
    EXPECT_EQ (audio.footer.getY(), audio.deviceSelectorView.getBottom() + 6);
    EXPECT_EQ (audio.rowsHolder.getHeight(), audio.footer.getBottom() + 14);
    // Asks for a position past the end, which the viewport limits to the last one it can show, so
    // this scrolls to the bottom.
    audio.tabView.setViewPosition (0, audio.rowsHolder.getHeight());
    EXPECT_TRUE (audio.tabView.getViewArea().contains (audio.footer.getBounds())) << audio.tabView.getViewArea().toString();
    audio.tabView.setViewPosition (0, 0);

    // With the editor's device open (a JACK server under the test's script: devices present), the
    // selector shows whole at 420 x 400 and in the room the rows give it at 560 x 600.
    const bool onJack = std::getenv ("JACK_DEFAULT_SERVER") != nullptr;
    // The result is left unused on purpose: if the engine is still starting after about 3 seconds,
    // the block with the device selector below is passed over. Under JACK the next check demands
    // that it is ready.
    pumpUntil ([&] { return audio.engine.getInitState() != AudioInitState::Initialising; });
    if (onJack)
    {
        ASSERT_EQ (audio.engine.getInitState(), AudioInitState::Ready) << audio.engine.getLastError();
        ASSERT_NE (audio.engine.getDeviceManager().getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (audio.engine.getDeviceManager().getCurrentAudioDeviceType(), "JACK");
    }
    // Any finished state will do, a failed start included, because the selector must be buildable
    // without a device too.
    if (audio.engine.getInitState() != AudioInitState::Initialising)
    {
        ASSERT_TRUE (audio.tryBuildDeviceSelector());
        pump (20);
        ASSERT_NE (audio.deviceSelector, nullptr);
        EXPECT_EQ (audio.deviceSelectorView.getViewedComponent(), audio.deviceSelector.get());
        EXPECT_LE (audio.deviceSelector->getWidth(), 392 - scrollBar);
        // The room equals the selector's full height, or the least room if the selector is lower,
        // so the inner view has nothing to scroll.
        EXPECT_EQ (audio.deviceSelectorView.getHeight(), std::max (least, audio.deviceSelector->getHeight()))
            << "the selector scrolls inside the scrolling rows";
        EXPECT_EQ (audio.footer.getY(), audio.deviceSelectorView.getBottom() + 6);
        for (auto* child : audio.rowsHolder.getChildren())
            if (child->isVisible())
                EXPECT_LE (child->getBottom(), audio.rowsHolder.getHeight() - 14) << child->getBounds().toString();
        writeComponentSnapshot (*content, "preferences-audio-midi-with-devices-420x400");
        // Brings the selector near the top of the view, 14 below its edge, for the second picture.
        audio.tabView.setViewPosition (0, audio.deviceSelectorView.getY() - 14);
        pump (20);
        writeComponentSnapshot (*content, "preferences-audio-midi-with-devices-420x400-scrolled");
        audio.tabView.setViewPosition (0, 0);

        // At 560 x 600 the rows are the table's and the selector fills the room between.
        window->setBoundsConstrained (window->getBounds().withSize (560, 600));
        pump (20);
        // The holder is now exactly as high as the tab, 600 - 28 = 572, so the scroll bar goes and
        // the rows get their full width of 532 back.
        EXPECT_EQ (audio.rowsHolder.getBounds(), Box (0, 0, 560, 572));
        EXPECT_FALSE (audio.tabView.getVerticalScrollBar().isVisible());
        EXPECT_EQ (audio.deviceSelectorView.getBounds(), Box (14, 292, 532, 216));
        EXPECT_EQ (audio.footer.getBounds(), Box (14, 514, 532, 44));
        writeComponentSnapshot (*content, "preferences-audio-midi-with-devices-560x600");
    }

    // The Loop tab's notes get only what remains at 420 x 400: 372 - 28 - 344 leaves them 40.
    content->tabs.setCurrentTabIndex (2);
    window->setBoundsConstrained (window->getBounds().withSize (420, 400));
    pump (20);
    // The notes are 44 high at 560 x 600. Here they start at 318 and must end at 372 - 14 = 358,
    // which leaves 40.
    EXPECT_EQ (content->loopTab->notes.getBounds(), Box (14, 318, 392, 40));
}

TEST_F (ShellPictures, CheckForUpdatesAtItsSizeWithItsRowsAndColours)
{
    // Held by pointer so that the test can destroy the main component early and watch what becomes
    // of the dialog.
    auto mc = std::make_unique<MainComponent>();
    mc->handleMenuCommand (CheckForUpdates);
    // Turns null by itself when the dialog is deleted, which the last check of this test waits
    // for.
    juce::Component::SafePointer<juce::DialogWindow> dialog (mc->updatesDialog);
    ASSERT_NE (dialog, nullptr);
    auto* content = dynamic_cast<UpdatesDialogContent*> (dialog->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getLocalBounds(), Box (0, 0, 460, 160));
    EXPECT_EQ (dialog->getBackgroundColour(), juce::Colour (0xff2a2a2e));
    EXPECT_FALSE (dialog->isResizable());
    // Margins of 16 leave 460 - 32 = 428 for the labels. The second button starts at 16 + 260 + 10
    // = 286, and the button row ends at 144, 16 above the bottom edge.
    checkRows ({ { "title", &content->titleLabel, { 16, 16, 428, 24 } },
                 { "body", &content->bodyLabel, { 16, 50, 428, 48 } },
                 { "open downloads", &content->openButton, { 16, 112, 260, 32 } },
                 { "close", &content->closeButton, { 286, 112, 100, 32 } } });
    EXPECT_EQ (content->titleLabel.getText(), "Check for updates");
    EXPECT_EQ (content->titleLabel.getFont().getHeight(), 16.0f);
    EXPECT_TRUE (content->titleLabel.getFont().isBold());
    EXPECT_EQ (content->titleLabel.findColour (juce::Label::textColourId), juce::Colour (0xfff0f0f2));
    EXPECT_EQ (content->bodyLabel.findColour (juce::Label::textColourId), juce::Colour (0xffd8d8e6));
    EXPECT_EQ (content->bodyLabel.getJustificationType(), juce::Justification::topLeft);
    EXPECT_EQ (content->openButton.getButtonText(), "Open downloads & release notes");
    pump (30);
    EXPECT_EQ (dialog->getContentComponent()->getScreenBounds().getWidth(), 460);
    writeComponentSnapshot (*dialog, "check-for-updates-460x160"); // the window paints the dark background
    mc.reset();
    // The dialog must go together with the main component. Its deletion may need the message loop,
    // hence the wait.
    EXPECT_TRUE (pumpUntil ([&] { return dialog == nullptr; }));
}

TEST_F (ShellPictures, ConsentQuestionAtItsSizeWithItsTextsFontsAndColours)
{
    // Set before the question is shown and cleared again in TearDown. The host name ends in the
    // reserved .invalid, which does not resolve.
    corvanta::setCrashReportEndpointForTesting ("https://public@crash.example.invalid/42");
    juce::Component::SafePointer<SentryConsentDialog> dialog (SentryConsentDialog::showNow());
    ASSERT_NE (dialog.getComponent(), nullptr);
    auto* content = dynamic_cast<SentryConsentDialog::Content*> (dialog->getContentComponent());
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (dialog->getName(), "Privacy");
    EXPECT_EQ (dialog->getBackgroundColour(), juce::Colour (0xff1b1b1f));
    EXPECT_FALSE (dialog->isResizable());
    EXPECT_EQ (content->getLocalBounds(), Box (0, 0, 540, 320));
    // The dialog is centred in the display's user area: 270 and 160 are half of 540 and 320.
    if (const auto area = corvanta::primaryDisplayUserArea())
        EXPECT_EQ (dialog->getPosition(), juce::Point<int> (area->getX() + area->getWidth() / 2 - 270, area->getY() + area->getHeight() / 2 - 160));

    // One label with the opening words, font and colour it must have; only the start of the text
    // is compared, so the rest may change freely.
    struct Text { const char* what; juce::Label* label; const char* startsWith; float height; bool bold, italic; juce::uint32 colour; };
    for (const auto& t : { Text { "heading", &content->heading, "Help improve Corvanta?", 19.0f, true, false, 0xfff0f0f2 },
                           Text { "body", &content->body, "Corvanta can send anonymous crash reports", 13.5f, false, false, 0xffd0d0d6 },
                           Text { "note", &content->note, "Tip: you can also turn this off later", 11.5f, false, true, 0xff8b8d95 } })
    {
        EXPECT_TRUE (t.label->getText().startsWith (t.startsWith)) << t.what << ": " << t.label->getText();
        EXPECT_EQ (t.label->getFont().getHeight(), t.height) << t.what;
        EXPECT_EQ (t.label->getFont().isBold(), t.bold) << t.what;
        EXPECT_EQ (t.label->getFont().isItalic(), t.italic) << t.what;
        EXPECT_EQ (t.label->findColour (juce::Label::textColourId), juce::Colour (t.colour)) << t.what;
        EXPECT_EQ (t.label->getJustificationType(), juce::Justification::topLeft) << t.what;
    }
    EXPECT_EQ (content->body.getMinimumHorizontalScale(), 1.0f) << "the body wraps, never squeezed";
    EXPECT_TRUE (content->body.getText().endsWith ("You can change this choice anytime in Settings -> Preferences -> Privacy."));
    EXPECT_EQ (content->acceptButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2f7adf));
    EXPECT_EQ (content->acceptButton.findColour (juce::TextButton::textColourOffId), juce::Colours::white);
    EXPECT_EQ (content->acceptButton.findColour (juce::TextButton::textColourOnId), juce::Colours::white);
    pump (30);
    writeComponentSnapshot (*dialog, "consent-dialog-540x320");
}

namespace
{
/** tools/shell_rules.py's answers to `cases`, in their order. */
juce::var judgeShellRules (const juce::Array<juce::var>& cases)
{
    // The cases travel as a JSON file in a folder that lasts until this function returns, by which
    // time the script has ended and its output has been read.
    corvanta::test::TempFolder folder;
    const auto file = folder.file ("cases.json");
    EXPECT_TRUE (file.replaceWithText (juce::JSON::toString (cases, true)));
    juce::ChildProcess child;
    const auto script = juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/app/tools/shell_rules.py");
    // A script that cannot be started gives an empty var, whose size is 0, so the caller's
    // comparison of counts stops the test there.
    if (! child.start (juce::StringArray { corvanta::test::findProgram ("python3"), script.getFullPathName(), file.getFullPathName() }))
        return {};
    const auto output = child.readAllProcessOutput();
    // EXPECT is used here because gtest's ASSERT macros return without a value and so fit only
    // void functions.
    EXPECT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    return juce::JSON::parse (output);
}
} // namespace

TEST_F (ShellPictures, LoopRangeTabFollowsItsDragApplyAndResetRulesOverASeededFamily)
{
    // The Part's own examples first (lower to 70 under 85 stops at 55; upper to 50 over 40 stops
    // at 70; lower to 80 under 95 stops at 65), then drags, Apply and Reset drawn at random over
    // stored ranges in and out of their bounds, each step held against the rules worked out in
    // tools/shell_rules.py.
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    // The fixed seed repeats the same draws on every run with one standard library. The
    // distributions are not specified exactly, so another library may draw other sequences; the
    // script works out its answers from whatever was drawn.
    std::mt19937 rng (1107);
    // An absent start or end means the key is not stored, so the tab opens with its default for
    // it.
    struct Sequence { std::optional<double> start, end; juce::Array<juce::var> ops; };
    // Builds one step as an array: ["lower", 70] with its value for a drag, ["apply"] or ["reset"]
    // alone for a button.
    const auto op = [] (const char* what, int v = 0) {
        juce::Array<juce::var> o { what };
        if (juce::String (what) == "lower" || juce::String (what) == "upper")
            o.add (v);
        return juce::var (o);
    };
    std::vector<Sequence> sequences;
    // The three fixed examples all stop where 30 is left between the two ends: 85 - 30 = 55, 40 +
    // 30 = 70 and 95 - 30 = 65.
    sequences.push_back ({ {}, {}, { op ("lower", 70), op ("apply"), op ("reset"), op ("lower", 40), op ("upper", 85) } });
    sequences.push_back ({ {}, {}, { op ("upper", 50) } });
    sequences.push_back ({ 40.0, 95.0, { op ("lower", 80) } });
    for (int n = 0; n < 40; ++n)
    {
        Sequence s;
        // Every fourth sequence, 10 of the 40, starts from the defaults. The others draw both ends
        // independently, so a stored range can also be upside down, such as 75 to 40.
        if (n % 4 != 0)
        {
            s.start = (double) std::uniform_int_distribution<int> (20, 75) (rng);
            s.end = (double) std::uniform_int_distribution<int> (40, 100) (rng);
        }
        for (int i = 0; i < 12; ++i)
        {
            const int pick = std::uniform_int_distribution<int> (0, 9) (rng);
            const int value = std::uniform_int_distribution<int> (30, 95) (rng);
            // Of ten equally likely picks, four drag the lower end, four the upper, one applies
            // and one resets. The value is drawn in each step even when a button does not use it.
            s.ops.add (pick < 4 ? op ("lower", value) : pick < 8 ? op ("upper", value) : pick == 8 ? op ("apply") : op ("reset"));
        }
        sequences.push_back (std::move (s));
    }

    juce::Array<juce::var> cases;
    for (const auto& s : sequences)
    {
        // The object counts its references; wrapping it in a var at the end of the loop hands it
        // over, so it needs no delete.
        auto* o = new juce::DynamicObject();
        o->setProperty ("rule", "looptab");
        // A key that is not stored becomes an empty var, written as null in the JSON, which the
        // script can tell from a stored 0.
        o->setProperty ("start", s.start ? juce::var (*s.start) : juce::var());
        o->setProperty ("end", s.end ? juce::var (*s.end) : juce::var());
        o->setProperty ("ops", s.ops);
        cases.add (juce::var (o));
    }
    // All sequences go to the script in one run, so Python starts only once.
    const auto answers = judgeShellRules (cases);
    ASSERT_EQ (answers.size(), cases.size());

    for (size_t n = 0; n < sequences.size(); ++n)
    {
        const auto& s = sequences[n];
        SCOPED_TRACE ("sequence " + juce::String ((int) n) + ": " + juce::JSON::toString (cases[(int) n], true));
        // Both keys are removed first, because Apply or a stored range in an earlier sequence may
        // have left values that a sequence without a range must not see.
        settings().removeValue ("helixEasyLoopStartPct");
        settings().removeValue ("helixEasyLoopEndPct");
        if (s.start)
            settings().setValue ("helixEasyLoopStartPct", *s.start);
        if (s.end)
            settings().setValue ("helixEasyLoopEndPct", *s.end);
        // Created only after the settings are in place, and anew for each sequence, so it opens
        // with that sequence's stored range.
        LoopPrefsTab tab;
        for (int i = 0; i < s.ops.size(); ++i)
        {
            const auto what = s.ops[i][0].toString();
            if (what == "lower")
                tab.rangeSlider.setMinValue ((double) s.ops[i][1], juce::sendNotificationSync);
            else if (what == "upper")
                tab.rangeSlider.setMaxValue ((double) s.ops[i][1], juce::sendNotificationSync);
            else if (what == "apply")
                tab.applyButton.triggerClick();
            else
                tab.resetButton.triggerClick();
            // triggerClick only posts a message, so the button's action does not happen until the
            // message loop has run.
            pump (0);
            // The answer for one step holds, in this order, the lower end, the upper end, the
            // readout, the status text and whether Apply is enabled. Checking after every step
            // shows the first one where the tab and the rules part.
            const auto& expected = answers[(int) n][i];
            EXPECT_EQ (tab.rangeSlider.getMinValue(), (double) expected[0]) << "step " << i << " " << what;
            EXPECT_EQ (tab.rangeSlider.getMaxValue(), (double) expected[1]) << "step " << i << " " << what;
            EXPECT_EQ (tab.rangeReadout.getText(), expected[2].toString()) << "step " << i;
            EXPECT_EQ (tab.status.getText(), expected[3].toString()) << "step " << i;
            EXPECT_EQ (tab.applyButton.isEnabled(), (bool) expected[4]) << "step " << i;
        }
    }
}
