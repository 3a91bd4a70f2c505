// Real CLAP effects from Debian's zam-plugins: load, report parameters, process, release, unload,
// through the plugin-host library and through the JUCE CLAP format.

#include "pluginhost/CorvantaClapPluginFormat.h"
#include "ParameterChecks.h"
#include "pluginhost/PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace
{
// The error_code overload keeps a missing directory from throwing: the loop then runs zero times,
// and the empty list tells the caller to skip.
std::vector<std::string> zamClapFiles()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator ("/usr/lib/clap", ec))
    {
        const auto name = entry.path().filename().string();
        // With start position 0, rfind can match only at the beginning, so this is a prefix test:
        // ZamComp.clap passes, MyZam.clap does not.
        if (entry.path().extension() == ".clap" && name.rfind ("Za", 0) == 0)
            files.push_back (entry.path().string());
    }
    // Directory iteration has no specified order; sorting keeps the sequence of loads the same
    // from run to run.
    std::sort (files.begin(), files.end());
    return files;
}

const std::string zamComp = "/usr/lib/clap/ZamComp.clap";

bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}
} // namespace

TEST (ZamPluginsClap, ZamCompLoadsReportsParametersAndProcesses)
{
    if (! std::filesystem::exists (zamComp))
        GTEST_SKIP() << "zam-plugins is not installed";

    ph::PluginHost host;
    EXPECT_EQ (host.countPlugins (zamComp), 1u);

    ph::ClapProbeResult probe;
    ASSERT_TRUE (ph::probeClapPlugin (zamComp, 0, probe)) << probe.error;
    EXPECT_EQ (probe.id, "com.zamaudio.ZamComp");
    EXPECT_FALSE (probe.isInstrument);

    auto plugin = host.createPlugin (zamComp, 0);
    ASSERT_NE (plugin, nullptr) << host.lastError();
    EXPECT_EQ (plugin->name(), "ZamComp");
    EXPECT_FALSE (plugin->vendor().empty());

    const auto params = plugin->parameters();
    corvanta::test::expectDescribedParameters (params);

    ASSERT_TRUE (plugin->prepare (48000.0, 512));

    // ZamComp declares a mono main input, a mono side chain and a mono output: the block's first
    // channel is processed in place, the side chain is silent (so nothing is compressed) and the second
    // channel is left alone. +12 dB of makeup gain (a plain value in dB) on a -12 dBFS tone gives about
    // 0 dBFS. A host that handed it both channels as one port would write past its port arrays.
    const auto makeup = std::find_if (params.begin(), params.end(), [] (const auto& p) { return p.name == "Makeup"; });
    // Has to hold before the iterator is dereferenced below, as end() refers to no parameter.
    ASSERT_NE (makeup, params.end());
    plugin->setParameter (makeup->id, 12.0);

    std::vector<float> left (512), right (512);
    // The block borrows both vectors through raw pointers, so they must not be resized or
    // destroyed while it is in use.
    float* channels[] = { left.data(), right.data() };
    ph::AudioBlock block { channels, 2, 512, 48000.0 };
    for (int b = 0; b < 20; ++b)
    {
        // The left channel is overwritten in place, so without a refill the 12 dB would be applied
        // again to its own output. Counting on from b * 512 keeps the sine continuous: block 1
        // starts at sample 512.
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.25f * static_cast<float> (std::sin (2.0 * M_PI * 1000.0 * static_cast<double> (b * 512 + static_cast<int> (i)) / 48000.0));
        plugin->process (block, {});
    }

    EXPECT_TRUE (allFinite (left));
    // Only the last of the 20 blocks is measured, so a gain ramp has 19 blocks, about 0.2 s, to
    // finish. At 48 samples per cycle, sample 12 of a cycle falls exactly on the crest, so the
    // sampled peak reaches the full amplitude.
    float peak = 0.0f;
    for (auto v : left)
        peak = std::max (peak, std::abs (v));
    // 12 dB is a factor of about 3.98, so the expected peak is 0.25 * 3.98, about 0.995.
    EXPECT_NEAR (peak, 0.25f * std::pow (10.0f, 12.0f / 20.0f), 0.02f);
    EXPECT_NEAR (plugin->getParameter (makeup->id), 12.0, 1e-3);
    float rightPeak = 0.0f;
    for (auto v : right)
        rightPeak = std::max (rightPeak, std::abs (v));
    // If the gain reached this channel too, the peak would be about 0.995 instead of 0.25.
    EXPECT_NEAR (rightPeak, 0.25f, 1e-3f);

    plugin->release();
    EXPECT_FALSE (plugin->isPrepared());
}

TEST (ZamPluginsClap, EveryZamPluginLoadsProcessesAndUnloads)
{
    const auto files = zamClapFiles();
    if (files.empty())
        GTEST_SKIP() << "zam-plugins is not installed";

    for (const auto& file : files)
    {
        SCOPED_TRACE (file);
        ph::PluginHost host;
        auto plugin = host.createPlugin (file, 0);
        // A fatal assertion returns from the whole test, so the files after a failing one are not
        // tried.
        ASSERT_NE (plugin, nullptr) << host.lastError();
        for (const auto& p : plugin->parameters())
            EXPECT_FALSE (p.name.empty());
        ASSERT_TRUE (plugin->prepare (48000.0, 256));

        std::vector<float> left (256, 0.1f), right (256, -0.1f);
        float* channels[] = { left.data(), right.data() };
        ph::AudioBlock block { channels, 2, 256, 48000.0 };
        plugin->process (block, {});
        // The buffers are not refilled, so a channel processed in place gets its first output as
        // its second input.
        plugin->process (block, {});
        EXPECT_TRUE (allFinite (left));
        EXPECT_TRUE (allFinite (right));

        plugin->release();
        // Exercises idle on a plugin that is released but still loaded; it has to come before
        // reset, which leaves the pointer null.
        plugin->idle();
        plugin.reset();
    }
}

TEST (ZamPluginsClap, ZamCompThroughTheJuceFormat)
{
    if (! std::filesystem::exists (zamComp))
        GTEST_SKIP() << "zam-plugins is not installed";

    juce::AudioPluginFormatManager manager;
    // The manager takes ownership of the raw pointer and deletes the format itself, hence
    // release() on the smart pointer.
    manager.addFormat (createClapPluginFormat().release());
    auto* format = manager.getFormat (0);
    ASSERT_EQ (format->getName(), "CLAP");

    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, zamComp);
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "ZamComp");
    EXPECT_FALSE (types[0]->isInstrument);

    juce::String error;
    auto instance = manager.createPluginInstance (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    // Reaches the wrapped plugin behind the JUCE instance, so its prepared state can be compared
    // with the JUCE calls. The pointer is borrowed and dangles once instance is reset.
    auto* clap = dynamic_cast<CorvantaPhClapAudioPluginInstance*> (instance.get());
    ASSERT_NE (clap, nullptr);
    EXPECT_FALSE (clap->getPlugin()->parameters().empty());

    instance->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (clap->getPlugin()->isPrepared());

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
    {
        // processBlock writes its output into the same buffer; clearing gives each of the four
        // blocks silent input.
        buffer.clear();
        instance->processBlock (buffer, midi);
    }
    // Looks at the last block only, and ASSERT stops at the first bad sample instead of reporting
    // up to 1024 of them.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));

    instance->releaseResources();
    EXPECT_FALSE (clap->getPlugin()->isPrepared());
    instance.reset();
}
