// The plugin safety roads of the main window under Xvfb: the start screen after a run that died
// inside a plugin, and a plugin editor window opened and closed over each of the two screens, read
// back from the X server's pixels (JUCE's own snapshot would paint what it should show, not what
// the screen shows).

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "common/WindowTestSupport.h"
#include "import/HomeRedirect.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/XServerPixels.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

namespace
{
// Xvfb has no window manager: JUCE's reads of its atoms fail, which Xlib's default handler would
// answer by ending the program.
const bool xErrorsForgiven = [] {
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    return true;
}();

void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** Pixels of `area` that are pure black (never painted, under Xvfb). */
int blackPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if ((image.getPixelAt (x, y).getARGB() & 0xffffffu) == 0)
                ++count;
    return count;
}

/** Pixels of `area` that differ by more than the rounding of a repaint's seam: where only the
    uncovered part is painted, a shape drawn across its edge blends its anti-aliased border once
    more than in a full repaint, a level or two off; a part left unpainted differs far more. */
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    constexpr int seamRounding = 3;
    return corvanta::test::pixelsApart (a, b, seamRounding, area, [] (int, int) { return true; });
}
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

TEST (PluginWindowRepaint, TheEditorWindowOpenedAndClosedOverEitherScreenLeavesNoUnpaintedArea)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    corvanta::test::TempFolder temp;
    corvanta::test::HomeRedirect home (temp.folder);
    ScopedUserDataFolderForTesting data (temp.file ("Corvanta"));
    sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);

    auto mc = std::make_unique<MainComponent>();
    mc->setSize (1400, 900);
    juce::DocumentWindow window ("Corvanta", juce::Colours::white, 0, true);
    corvanta::test::showAtTopLeft (window, *mc);
    mc->openAutosampler();
    auto& a = *mc->autosampler;
    ASSERT_TRUE (corvanta::test::pumpUntilWithin ([&] { return a.isShowing(); }, 5000));

    // The test synth, known from a scan, chosen in the chooser: it loads and its editor opens.
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, CORVANTA_TEST_SYNTH_VST3);
    ASSERT_FALSE (found.isEmpty());
    a.pluginCatalogue->knownPluginList.addType (*found[0]);
    a.refreshPluginChooser();
    const int id = corvanta::test::lastItemIdStartingWith (a.pluginChooser, "CorvantaTestSynth");
    ASSERT_GE (id, 2);
    a.pluginChooser.setSelectedId (id, juce::sendNotificationSync);
    ASSERT_NE (a.layer1Instance(), nullptr) << a.statusLabel.getText();
    auto& windows = *a.pluginEditorWindows;
    ASSERT_TRUE (corvanta::test::pumpUntilWithin ([&] { return windows.pluginWindow != nullptr; }, 10000));

    for (const juce::String screen : { "autosampler", "editor" })
    {
        SCOPED_TRACE (screen);
        if (screen == "editor")
        {
            // Back on the editor's side the window comes back as a finished job's hand-over has it.
            mc->closeAutosampler();
            ASSERT_TRUE (corvanta::test::pumpUntilWithin ([&] { return ! a.isShowing(); }, 5000));
            windows.showPluginWindow();
        }
        ASSERT_NE (windows.pluginWindow, nullptr);
        auto& editorWindow = *windows.pluginWindow;
        pumpFor (300);
        const auto covered = editorWindow.getScreenBounds() - window.getScreenPosition();
        ASSERT_TRUE (window.getLocalBounds().intersects (covered));
        const auto open = corvanta::test::grabScreenArea (display, window, "plugin-window-over-" + screen);
        EXPECT_LT (blackPixels (open, covered), covered.getWidth() * covered.getHeight() / 2) << "the editor itself is painted";

        // The user closes it.
        editorWindow.closeButtonPressed();
        ASSERT_TRUE (corvanta::test::pumpUntilWithin ([&] { return windows.pluginWindow == nullptr; }, 5000));
        pumpFor (300);
        const auto afterClose = corvanta::test::grabScreenArea (display, window, "plugin-window-closed-" + screen);

        // What the window shows when it paints everything afresh.
        window.repaint();
        pumpFor (300);
        const auto repainted = corvanta::test::grabScreenArea (display, window, "plugin-window-closed-repainted-" + screen);
        EXPECT_EQ (differingPixels (afterClose, repainted, covered), 0)
            << "the area the editor covered still shows what was there before the main window painted it";
    }

    window.clearContentComponent();
    mc.reset();
    XCloseDisplay (display);
}
