// The Autosampler screen going away mid-work (the main window closing on Quit or a logout): its
// workers are joined before any plugin editor window goes, so no worker still renders a plugin
// whose editor is being torn down.

#include "AutosampleTestSupport.h"

#include "autosampler/screen/AutosamplerComponent.h"

#include <X11/Xlib.h>
#undef KeyPress // an X event code; nothing here means it

using namespace corvanta::test;

namespace
{
// Xvfb runs without a window manager: an editor window's native title bar asks for atoms that do
// not exist, which a test program without JUCE's application handlers must forgive.
const bool teardownXErrorsForgiven = [] {
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    return true;
}();

/** Records, when the watched window is deleted, whether the worker had been let go. */
struct WorkerAtWindowDeletion final : juce::ComponentListener
{
    WorkerAtWindowDeletion (AutosampleEngine& e, const std::atomic<bool>& workerLeft) : engine (e), left (workerLeft) {}

    void componentBeingDeleted (juce::Component& c) override
    {
        deleted = true;
        calibrationStillRunning = engine.calibrationRunning.load();
        workerStillInside = ! left.load();
        c.removeComponentListener (this);
    }

    AutosampleEngine& engine;
    const std::atomic<bool>& left;
    bool deleted = false, calibrationStillRunning = false, workerStillInside = false;
};
} // namespace

TEST (AutosamplerScreenTeardown, WorkersAreJoinedBeforeThePluginEditorWindowIsDeleted)
{
    AutosampleTestFolders folders;
    auto screen = std::make_unique<AutosamplerComponent>();
    auto& a = *screen;
    a.setBounds (0, 0, 1280, 800);
    juce::DocumentWindow window ("Autosampler", juce::Colours::white, 0, true);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (&a, true);
    window.setVisible (true);

    // The VST3 test synth chosen on the screen, its editor window open.
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, vst3SynthPath());
    ASSERT_FALSE (found.isEmpty()) << vst3SynthPath();
    a.pluginCatalogue->knownPluginList.addType (*found[0]);
    a.refreshPluginChooser();
    const int id = lastItemIdStartingWith (a.pluginChooser, "CorvantaTestSynth");
    ASSERT_GE (id, 2);
    a.pluginChooser.setSelectedId (id, juce::sendNotificationSync);
    ASSERT_NE (a.layer1Instance(), nullptr) << a.statusLabel.getText();
    ASSERT_TRUE (pumpUntil ([&] { return a.pluginLayers->pluginReady.load(); }, 10000));
    a.showPluginUiButton.onClick();
    ASSERT_TRUE (pumpUntil ([&] { return a.pluginEditorWindows->pluginWindow != nullptr; }, 10000)) << a.statusLabel.getText();

    // A calibration is inside its plugin: its worker waits there until it is told to stop.
    TestLayers rendered;
    rendered.layer1 = loadClap ("CorvantaTestSine");
    a.attachAutosampleEngine (&rendered, nullptr);
    std::atomic<bool> inside { false }, left { false };
    auto& engine = *a.engine;
    rendered.onWorkerClear = [&] (int)
    {
        if (left.load())
            return;
        inside = true;
        while (engine.calibrationRunning.load())
            juce::Thread::sleep (1);
        left = true;
    };
    a.calibrateButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return inside.load(); }, 10000)) << a.statusLabel.getText();

    WorkerAtWindowDeletion watch (engine, left);
    a.pluginEditorWindows->pluginWindow->addComponentListener (&watch);

    window.clearContentComponent();
    screen.reset();

    EXPECT_TRUE (watch.deleted) << "the editor window goes with the screen";
    EXPECT_FALSE (watch.calibrationStillRunning) << "the calibration was stopped before the editor window went";
    EXPECT_FALSE (watch.workerStillInside) << "no worker still rendered a plugin while the editor window went";
}
