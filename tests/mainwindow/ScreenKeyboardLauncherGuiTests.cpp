/*
 * Checks the on-screen keyboard panel that the main window opens for a sample card: its size, what
 * closes it, what happens when it is opened twice, when it is refused and which presets it starts
 * with. Each test builds an Editor, asks the MainComponent for the panel and reads it back through
 * panel(). Closing has two stages, the call-out pointer clearing at once and the panel's holder
 * going away in a later message, so the order of checks and pumpTurns() calls matters. The fixture
 * gives each test its own user data folder.
 */
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Runs the message loop in short slices, so that posted work, and work posted by that work in
// turn, gets delivered before the next check.
void pumpTurns (int turns = 5)
{
    for (int i = 0; i < turns; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

/** A main window content with `count` samples and their cards, shown in a window. */
struct Editor
{
    explicit Editor (int width, int count = 2)
    {
        mc = std::make_unique<MainComponent>();
        // All samples are in place before the first card is built, since each card is given a
        // reference to its sample and a growing vector would move the elements.
        mc->samples.reserve ((size_t) count);
        for (int i = 0; i < count; ++i)
        {
            SampleModel s;
            s.fileName = "s" + juce::String (i) + ".wav";
            // Roots an octave apart: 48, then 60.
            s.rootNote = 48 + 12 * i;
            mc->samples.push_back (std::move (s));
        }
        for (auto& s : mc->samples)
        {
            auto card = std::make_unique<SampleCardComponent> (s, mc->loopEngine, mc->playbackEngine);
            mc->cardsContainer.addAndMakeVisible (*card);
            mc->cards.push_back (std::move (card));
        }
        // The window only borrows the content, which mc owns; false keeps the window from resizing
        // itself to fit it.
        window.setContentNonOwned (mc.get(), false);
        window.setSize (width, 800);
        window.setVisible (true);
        for (size_t i = 0; i < mc->cards.size(); ++i)
            mc->cards[i]->setBounds (20, 20 + 110 * (int) i, 400, 100);
        pumpTurns();
    }
    ~Editor()
    {
        // The window must let go of its borrowed content before that content is deleted.
        window.clearContentComponent();
        mc.reset();
    }

    // Looks the panel up afresh on each call: null once the call-out is gone, or when its first
    // child is not a Flyout.
    Flyout* panel() const
    {
        auto* box = mc->screenKeyboardCallOut.getComponent();
        return box != nullptr ? dynamic_cast<Flyout*> (box->getChildComponent (0)) : nullptr;
    }

    juce::DocumentWindow window { "keyboard", juce::Colours::black, 0 };
    std::unique_ptr<MainComponent> mc;
};

struct LauncherGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    // Needs temp to be constructed first, so it has to stay declared below it.
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    // An alert left open by one test would otherwise still be found by the next.
    void TearDown() override { corvanta::test::dismissAllAlerts(); }
};
} // namespace

TEST_F (LauncherGui, PanelSizeFollowsTheWindowWidthWithinLimits)
{
    // At 900 the panel is the window width less 48, which is 852. The same margin would give 552
    // at 600 and 1252 at 1300, so those two rows show the limits of 680 and 1100 taking over.
    for (auto [windowWidth, panelWidth] : { std::pair { 600, 680 }, std::pair { 1300, 1100 }, std::pair { 900, 852 } })
    {
        // The window keeps a minimum size of its own: the content alone is sized here.
        Editor e (1000);
        e.window.clearContentComponent();
        e.mc->setSize (windowWidth, 800);
        e.mc->showEditorScreenKeyboardForCard (*e.mc->cards[1], std::nullopt, editorKeyboardNoPlayHint);
        auto* panel = e.panel();
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->getWidth(), panelWidth);
        EXPECT_EQ (panel->getHeight(), 246);
        EXPECT_EQ (e.mc->selectedSampleIndex, 1); // focused, not selected
        EXPECT_EQ (e.mc->screenKeyboardCallOut->getParentComponent(), e.mc.get());
    }
}

TEST_F (LauncherGui, EscapeAndOutsideClicksKeepItOpenCloseButtonAndKeyboardButtonClose)
{
    Editor e (1300);
    e.mc->showEditorScreenKeyboardForCard (*e.mc->cards[0], juce::Rectangle<int> (300, 300, 0, 10), editorKeyboardLoopedPlayHint);
    auto* box = e.mc->screenKeyboardCallOut.getComponent();
    ASSERT_NE (box, nullptr);
    auto* panel = e.panel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->playHintRing.getBounds(), panel->chordPlayButton.getBounds());

    box->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    box->inputAttemptWhenModal();
    // A call-out may dismiss itself through a posted message, so the check that it is still open
    // counts only after the loop has run.
    pumpTurns();
    ASSERT_TRUE (e.mc->screenKeyboardCallOut != nullptr);
    EXPECT_TRUE (box->isVisible());

    // A screenshot with the panel open.
    {
        const auto image = e.mc->createComponentSnapshot (e.mc->getLocalBounds(), true, 1.0f);
        auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
        folder.createDirectory();
        auto file = folder.getChildFile ("keyboard-panel-in-window-1300.png");
        // FileOutputStream appends to an existing file, so an older picture has to go first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    panel->closeButton.onClick();
    // Checked before any message runs: the pointer clears within the click itself, while the
    // holder and the hooks are looked at only after pumping.
    EXPECT_TRUE (e.mc->screenKeyboardCallOut == nullptr);
    pumpTurns();
    EXPECT_TRUE (e.mc->screenKeyboardHolders.empty());
    EXPECT_EQ (e.mc->screenKeyboardHooksOwner, nullptr);
    // The keyboard's state outlives the panel it came from.
    EXPECT_TRUE (e.mc->lastScreenKeyboardState.has_value());

    // The keyboard button opens the panel (from a posted message), a second click closes it.
    e.mc->toggleEditorScreenKeyboard();
    pumpTurns();
    ASSERT_TRUE (e.mc->screenKeyboardCallOut != nullptr);
    EXPECT_NE (e.mc->screenKeyboardHooksOwner, nullptr);
    e.mc->toggleEditorScreenKeyboard();
    EXPECT_TRUE (e.mc->screenKeyboardCallOut == nullptr);
    pumpTurns();
    EXPECT_TRUE (e.mc->screenKeyboardHolders.empty());
}

TEST_F (LauncherGui, OpeningAgainReplacesThePanelAndKeepsTheNewHooks)
{
    Editor e (1000);
    e.mc->showEditorScreenKeyboardForCard (*e.mc->cards[0], std::nullopt, editorKeyboardNoPlayHint);
    e.mc->showEditorScreenKeyboardForCard (*e.mc->cards[1], std::nullopt, editorKeyboardNoPlayHint);
    auto* second = e.panel();
    ASSERT_NE (second, nullptr);
    // Both holders exist for now, because the replaced panel is not deleted inside the call that
    // replaces it.
    EXPECT_EQ (e.mc->screenKeyboardHolders.size(), 2u);
    pumpTurns(); // the first panel is deleted now, after the second one installed its hooks
    EXPECT_EQ (e.mc->screenKeyboardHolders.size(), 1u);
    // The late deletion of the first panel must not clear hooks that by now belong to the second.
    EXPECT_EQ (e.mc->screenKeyboardHooksOwner, second);
}

TEST_F (LauncherGui, RefusesWithTheAutosamplerAndDoesNothingWithoutSamples)
{
    Editor none (1000, 0);
    SampleModel stray;
    // This card is in neither mc->cards nor backed by an entry in mc->samples, so the request has
    // no sample to open for and ends without a panel or an alert.
    SampleCardComponent card (stray, none.mc->loopEngine, none.mc->playbackEngine);
    none.mc->showEditorScreenKeyboardForCard (card, std::nullopt, editorKeyboardNoPlayHint);
    EXPECT_TRUE (none.mc->screenKeyboardCallOut == nullptr);
    EXPECT_EQ (corvanta::test::findVisibleAlert ("Screen keyboard"), nullptr);
    none.mc->layoutEditorKeyboardButton();
    EXPECT_FALSE (none.mc->editorKeyboardButton.isVisible());
    EXPECT_EQ (none.mc->editorKeyboardButton.getBounds(), juce::Rectangle<int>());

    // With the autosampler showing, the same call now answers with an alert, even though there are
    // still no samples.
    none.mc->autosamplerShown = true;
    none.mc->showEditorScreenKeyboardForCard (card, std::nullopt, editorKeyboardNoPlayHint);
    pumpTurns();
    EXPECT_NE (corvanta::test::findVisibleAlert ("Screen keyboard"), nullptr);
    EXPECT_TRUE (none.mc->screenKeyboardCallOut == nullptr);
}

TEST_F (LauncherGui, KeyboardPresetLibraryStartsWithTheFactoryPresets)
{
    Editor e (1000);
    EXPECT_EQ (e.mc->getNumKeyboardPresets(), 2);
    EXPECT_EQ (e.mc->keyboardPresetAt (0).name, "melancholia");
    // The data folder was empty at the start, so the library itself must have written this file.
    EXPECT_TRUE (temp.file ("Corvanta/keyboard-presets.json").existsAsFile());
    e.mc->showEditorScreenKeyboardForCard (*e.mc->cards[0], std::nullopt, editorKeyboardNoPlayHint);
    auto* panel = e.panel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->presetCombo.getText(), "melancholia");
    EXPECT_EQ (panel->presetNameEditor.getText(), "melancholia");
}
