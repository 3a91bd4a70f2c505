// One whole offline autosampling job in process: 61 notes x 3 velocities from the VST3 test synth
// (1 s sustain, Short tail, 48 kHz, block 512) on the calling thread. Reports notes per second, the
// process's peak resident memory and the bytes of the rendered set; the /10MBlog case runs with a
// 10 MB host diagnostics log in place (every job line is appended to it).
// Named BM_AutosampleOffline/<notes>x<velocities>[/10MBlog].

#include "BenchProcStatus.h"
#include "autosampler/engine/AutosampleJob.h"
#include "plugins/PluginCatalogue.h"
#include "tests/autosampler/TestPluginLayers.h"

#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdlib>

namespace
{
// VmHWM is the kernel's high-water mark for the whole process, in kilobytes, and it does not fall
// when memory is freed. A case run second therefore includes the peak of the one before it. A
// negative reading is shown as 0.
double peakRssMegabytes()
{
    return std::max (0L, corvanta::bench::procStatusKb ("VmHWM")) / 1024.0;
}

void BM_AutosampleOffline (benchmark::State& state, int notes, int velocities, int logMegabytes)
{
    // Declared first so that it is destroyed last, after the plugin and the layers that need JUCE
    // running.
    juce::ScopedJuceInitialiser_GUI juce;
    // Assumes the executable sits one folder below the build root, since the fixture path is
    // resolved from there.
    const auto build = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    const auto synth = build.getChildFile ("tests/pluginhost/fixtures/vst3/bundles/VST3/CorvantaTestSynth.vst3");
    const auto folder = juce::File::createTempFile ("autosample-bench");
    folder.createDirectory();
    const juce::String oldHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
    // Lookups through HOME now land in the temporary folder, keeping the run apart from the user's
    // own files.
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    setenv ("CORVANTA_OFFLINE_LOG", folder.getChildFile ("offline.log").getFullPathName().toRawUTF8(), 1);

    corvanta::test::TestLayers layers;
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, synth.getFullPathName());
        juce::String error;
        // If no plugin type is found or creation fails, layer1 stays null, which is checked below.
        if (! types.isEmpty())
            layers.layer1 = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    }
    PluginCatalogue catalogue;
    if (logMegabytes > 0)
    {
        catalogue.hostDiagnosticsLogFile = folder.getChildFile ("plugin-host-diagnostics.log");
        juce::FileOutputStream out (catalogue.hostDiagnosticsLogFile);
        const juce::String line = "2024-01-01 10:00:00 | an earlier entry of the plugin host, about one hundred bytes long ....\r\n";
        // Stops at the first whole line reaching the size, so 10 MB means 10485760 bytes plus less
        // than one line. The stream closes with this block, before the job appends to the file.
        while (out.getPosition() < (juce::int64) logMegabytes * 1024 * 1024)
            out << line;
    }
    layers.diagnosticsSink = [&catalogue] (const juce::String& text) { catalogue.appendHostDiagnosticsLog (text); };

    // After this call the benchmark loop runs no iterations, so the function needs no early return
    // and still reaches its clean-up.
    if (layers.layer1 == nullptr)
        state.SkipWithError ("the VST3 test synth is not built");
    AutosampleJobSettings settings;
    settings.rangeStart = 36;
    settings.rangeEnd = 96;
    settings.noteStep = 1;
    settings.sustainSeconds = 1.0;
    settings.velocities = { 40, 80, 120 };
    // Keeps the first velocities of the list: 1 leaves only 40, and 3 leaves all of them. A count
    // above 3 would append zeros.
    settings.velocities.resize ((size_t) velocities);
    settings.velocityLayersEnabled = true;
    // Replaces the end set above; 61 notes from 36 give 36 + 61 - 1 = 96.
    settings.rangeEnd = settings.rangeStart + notes - 1;

    size_t rendered = 0, bytes = 0;
    for (auto _ : state)
    {
        AutosampleJobContext context;
        context.layers = &layers;
        auto result = runOfflineAutosampleJob (settings, {}, context);
        rendered = result.samples.size();
        bytes = 0;
        // Counts the audio as floats: one second of stereo at 48 kHz is 48000 x 2 x 4 = 384000
        // bytes.
        for (const auto& m : result.samples)
            bytes += (size_t) m.audio.get().getNumSamples() * (size_t) m.audio.get().getNumChannels() * sizeof (float);
        benchmark::DoNotOptimize (result.samples.data());
    }
    // Uses the last iteration's sample count for all of them, which holds because the settings
    // never change: 183 samples over 2 iterations make 366, divided by the measured time.
    state.counters["notes/s"] = benchmark::Counter ((double) rendered * (double) state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peakRssMB"] = peakRssMegabytes();
    state.counters["resultMB"] = (double) bytes / (1024.0 * 1024.0);

    // The plugin is released while its HOME and the temporary folder still exist; only then is the
    // environment restored and the folder deleted.
    layers.layer1.reset();
    setenv ("HOME", oldHome.toRawUTF8(), 1);
    unsetenv ("CORVANTA_OFFLINE_LOG");
    folder.deleteRecursively();
}
} // namespace

// One iteration is a whole job, so the count is fixed at 2 instead of being chosen by the library.
BENCHMARK_CAPTURE (BM_AutosampleOffline, 61x3, 61, 3, 0)->Name ("BM_AutosampleOffline/61x3")->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK_CAPTURE (BM_AutosampleOffline, 61x3_10MBlog, 61, 3, 10)->Name ("BM_AutosampleOffline/61x3/10MBlog")->Unit (benchmark::kMillisecond)->Iterations (2);
