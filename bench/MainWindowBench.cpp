// The main window's layout pass and a full repaint into an image, at 1400 x 900. Run under a
// display (xvfb-run): the component is built with the program's look-and-feels and fonts.

#include "base/Settings.h"
#include "mainwindow/MainComponent.h"

#include <benchmark/benchmark.h>

namespace
{
// One window serves all the benchmarks here. Members are destroyed in reverse order, so JUCE,
// initialised first, outlives the component.
struct MainWindowFixture
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile dataFolder;
    std::unique_ptr<ScopedUserDataFolderForTesting> scopedFolder;
    std::unique_ptr<MainComponent> mc;

    MainWindowFixture()
    {
        // TemporaryFile only picks an unused name, so the folder has to be created at that path
        // before it is used.
        dataFolder.getFile().createDirectory();
        scopedFolder = std::make_unique<ScopedUserDataFolderForTesting> (dataFolder.getFile());
        mc = std::make_unique<MainComponent>();
        // Eight mono pads of 0.1 s each (4800 samples at 48000 Hz), with the loop from 1000 to
        // 4000 inside that length.
        for (int i = 0; i < 8; ++i)
        {
            SampleModel s;
            s.fileName = "Pad " + juce::String (i) + ".wav";
            s.sampleRate = 48000.0;
            s.numberOfChannels = 1;
            s.audio = juce::AudioBuffer<float> (1, 4800);
            s.length = 4800;
            s.loopStart = 1000;
            s.loopEnd = 4000;
            s.hasExistingLoop = true;
            mc->samples.push_back (std::move (s));
        }
        mc->expertMode = true;
        mc->setExpertHeaderLayoutVersion (2);
        mc->headerCollapsed = false;
        mc->setSize (1400, 900);
        // setSize lays out only when the size changes; this call makes sure the mode and header
        // set above are laid out.
        mc->resized();
    }

    ~MainWindowFixture()
    {
        // The component goes while its folder still exists. The folder is then deleted with its
        // contents, as TemporaryFile's own clean-up can't remove a folder that isn't empty.
        mc.reset();
        scopedFolder.reset();
        dataFolder.getFile().deleteRecursively();
    }

    static MainWindowFixture& get()
    {
        // Built on the first call, so the cost of constructing the window stays outside the timed
        // loops.
        static MainWindowFixture fixture;
        return fixture;
    }
};

void repaintInto (benchmark::State& state, bool busy)
{
    auto& mc = *MainWindowFixture::get().mc;
    mc.busyOverlayShown = busy;
    mc.setBusyMessage (busy ? "Import 3/8  |  ETA 4s" : "");
    mc.busyProgress = 0.4;
    // Allocated once, so the loop times painting alone.
    juce::Image image (juce::Image::ARGB, mc.getWidth(), mc.getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        mc.paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (700, 450));
    }
    // The window is shared, so the overlay must not stay on for the next benchmark.
    mc.busyOverlayShown = false;
}

void BM_MainWindowRepaintExpertEditor (benchmark::State& state) { repaintInto (state, false); }
void BM_MainWindowRepaintBusyOverlay (benchmark::State& state) { repaintInto (state, true); }

void BM_MainWindowLayout (benchmark::State& state)
{
    auto& mc = *MainWindowFixture::get().mc;
    for (auto _ : state)
    {
        mc.resized();
        benchmark::DoNotOptimize (mc.exportZipButton.getBounds());
    }
}

/** Every pass moves the controls: Easy and the tabbed Expert header in turn. */
void BM_MainWindowLayoutSwitching (benchmark::State& state)
{
    auto& mc = *MainWindowFixture::get().mc;
    bool expert = false;
    for (auto _ : state)
    {
        mc.expertMode = expert;
        expert = ! expert;
        mc.resized();
        benchmark::DoNotOptimize (mc.exportZipButton.getBounds());
    }
    // An odd number of passes ends in Easy (Easy, Expert, Easy), so Expert is put back and laid
    // out for later benchmarks.
    mc.expertMode = true;
    mc.resized();
}

// Runs during static initialisation, before main, and only stores the functions; no window is
// built yet.
const bool registered = [] {
    benchmark::RegisterBenchmark ("BM_MainWindowRepaint/1400x900/ExpertEditor", BM_MainWindowRepaintExpertEditor)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_MainWindowRepaint/1400x900/BusyOverlay", BM_MainWindowRepaintBusyOverlay)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("BM_MainWindowLayout/1400x900", BM_MainWindowLayout)->Unit (benchmark::kMicrosecond);
    benchmark::RegisterBenchmark ("BM_MainWindowLayout/1400x900/EasyExpertSwitching", BM_MainWindowLayoutSwitching)->Unit (benchmark::kMicrosecond);
    return true;
}();
} // namespace
