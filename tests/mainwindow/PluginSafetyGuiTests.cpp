// The plugin safety roads of the main window under Xvfb: the start screen after a run that died
// inside a plugin.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "import/HomeRedirect.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

namespace
{
void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
} // namespace

TEST (PluginCrashNotice, TheLandingScreenSaysWhichPluginTheLastRunDiedIn)
{
    corvanta::test::TempFolder temp;
    corvanta::test::HomeRedirect home (temp.folder);
    const auto data = temp.file ("Corvanta");
    ASSERT_TRUE (data.createDirectory());
    // The previous run ended with a plugin loaded: its sentinel is still there.
    ASSERT_TRUE (data.getChildFile ("plugin-runtime-state.txt").replaceWithText ("/home/user/.vst3/Pad Machine.vst3"));
    ScopedUserDataFolderForTesting scoped (data);
    sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);

    auto mc = std::make_unique<MainComponent>();
    juce::DocumentWindow window ("Corvanta", juce::Colours::white, 0, true);
    window.setContentNonOwned (mc.get(), true);
    window.setVisible (true);
    pumpFor (100);
    EXPECT_FALSE (mc->autosamplerShown) << "the user lands on the start screen";
    EXPECT_TRUE (mc->exportHintOverlay.isShowing());
    EXPECT_EQ (mc->exportHintOverlay.title, "Plugin crash recovered");
    EXPECT_TRUE (mc->exportHintOverlay.body.startsWith ("Recovered from previous plugin crash: Pad Machine.vst3. Marked as warn."))
        << mc->exportHintOverlay.body;
    corvanta::test::writeSnapshotImage (mc->createComponentSnapshot (mc->getLocalBounds()), "landing-plugin-crash-recovered");
    EXPECT_FALSE (data.getChildFile ("plugin-runtime-state.txt").exists());

    // The Autosampler keeps the text on its own status line when it opens.
    mc->openAutosampler();
    pumpFor (50);
    EXPECT_EQ (mc->autosampler->statusLabel.getText(), "Recovered from previous plugin crash: Pad Machine.vst3. Marked as warn.");
    window.clearContentComponent();
    mc.reset();
}
