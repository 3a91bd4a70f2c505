// Unloading a plugin whose editor is open, from inside the message loop as the user does it. JUCE's
// Linux event loop copies the callbacks of every ready descriptor before it calls them, and the VST3
// test synth's editor has its descriptors (its own message queue, its X connection) served by the
// host's run loop. The "No Plugin" pick runs in the message queue's callback of a round; the
// synth's callbacks of the same round run after it, so nothing they use may be freed by the pick.
//
// Also compiled into the sanitizer program, where a ctest entry runs it under Xvfb with freed
// memory filled (ASAN_OPTIONS free_fill_byte): a run loop freed under a pending callback then
// faults at once instead of reading stale bytes.

#include "AutosampleTestSupport.h"

#include "../autosamplerscreen/ScreenTestSupport.h"
#include "plugins/EventLoopRounds.h"

#include <cstdlib>

#include <X11/Xlib.h>
#undef KeyPress

using corvanta::test::pumpUntil;

namespace
{
// Xvfb has no window manager: JUCE's reads of its atoms fail, which Xlib's default handler would
// answer by ending the program.
const bool unloadTestForgivesXErrors = [] {
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    return true;
}();

/** Sets an environment variable for the plugin code loaded while it lives. */
struct UnloadTestEnv
{
    UnloadTestEnv (const char* n, const char* value) : name (n) { ::setenv (name, value, 1); }
    ~UnloadTestEnv() { ::unsetenv (name); }
    const char* name;
};

juce::File unloadTestSynthBundle()
{
    return juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("tests/pluginhost/fixtures/vst3/bundles/VST3/CorvantaTestSynth.vst3");
}
} // namespace

TEST (PluginEditorUnload, NoPluginPickedInTheMessageLoopWhileTheSynthsEditorIsOpenFreesNothingItsCallbacksUse)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs an X server (ctest runs this under xvfb-run)";
    if (! unloadTestSynthBundle().exists())
        GTEST_SKIP() << "the VST3 test synth is not built";

    // The editor repaints every millisecond: its descriptors are ready in nearly every round.
    const UnloadTestEnv busy ("CORVANTA_TEST_SYNTH_BUSY_EDITOR", "1");
    screentest::HermeticUserFolders folders;
    auto screen = std::make_unique<AutosamplerComponent>();
    auto& a = *screen;
    a.setBounds (0, 0, 1280, 800);
    juce::DocumentWindow window ("Autosampler", juce::Colours::white, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (screen.get(), true);
    window.setVisible (true);
    a.expertWorkflowButton.triggerClick();

    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : a.pluginCatalogue->formatManager.getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found, unloadTestSynthBundle().getFullPathName());
    ASSERT_FALSE (found.isEmpty());
    a.pluginCatalogue->knownPluginList.addType (*found[0]);
    a.refreshPluginChooser();
    const int synthId = corvanta::test::lastItemIdStartingWith (a.pluginChooser, "CorvantaTestSynth");
    ASSERT_GE (synthId, 2);

    auto& editors = *a.pluginEditorWindows;
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        SCOPED_TRACE (attempt);
        a.pluginChooser.setSelectedId (synthId, juce::sendNotificationSync);
        ASSERT_NE (a.layer1Instance(), nullptr) << a.statusLabel.getText();
        ASSERT_TRUE (pumpUntil ([&] { return a.pluginLayers->pluginReady.load(); }, 10000));
        if (editors.pluginWindow == nullptr)
            a.showPluginUiButton.onClick();
        ASSERT_TRUE (pumpUntil ([&] { return editors.pluginWindow != nullptr && editors.pluginWindow->isShowing(); }, 10000));
        // A few rounds with the editor live, so its descriptors are registered and busy.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        // The user's pick arrives as a message, and the combo box reports it from its own.
        juce::Component::SafePointer<juce::ComboBox> chooser (&a.pluginChooser);
        juce::MessageManager::callAsync ([chooser] {
            if (chooser != nullptr)
                chooser->setSelectedId (1, juce::sendNotificationAsync);
        });
        ASSERT_TRUE (pumpUntil ([&] { return a.layer1Instance() == nullptr && editors.pluginWindow == nullptr; }, 10000))
            << a.statusLabel.getText();
        EXPECT_TRUE (a.layer1NoPluginChosen);
        // What the unload kept past the round goes within a round or two.
        ASSERT_TRUE (pumpUntil ([] { return EventLoopRounds::get().pendingCount() == 0; }, 10000));
    }
    window.clearContentComponent();
    screen.reset();
}
