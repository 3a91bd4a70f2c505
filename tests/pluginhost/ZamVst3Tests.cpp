// Real VST3 plugins from Debian's zam-plugins: loaded, described and run for a few blocks through
// ph::Vst3Plugin, and through JUCE's own VST3 format, which the program uses for VST3 plugins.

#include "Vst3Fixtures.h"
#include "ParameterChecks.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/Vst3Plugin.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using corvanta::test::vst3::Buffer;

namespace
{
const std::string zamCompVst3 = "/usr/lib/vst3/ZamComp.vst3";
const std::string zamCompX2 = "/usr/lib/vst3/ZamCompX2.vst3";

// Checks the samples the buffer owns, stopping at the first NaN or infinity; a buffer without
// samples passes.
bool allFiniteChannels (const Buffer& b)
{
    for (const auto& c : b.data)
        for (float v : c)
            if (! std::isfinite (v))
                return false;
    return true;
}
} // namespace

// The parameter is the path of one VST3 bundle. Each TEST_P below runs once per path and skips on
// its own, so one missing bundle does not hide the other.
class ZamVst3 : public ::testing::TestWithParam<std::string>
{
};

TEST_P (ZamVst3, LoadsReportsParametersProcessesAndUnloads)
{
    const auto path = GetParam();
    if (! std::filesystem::exists (path))
        GTEST_SKIP() << path << " is not installed (Debian package zam-plugins)";

    ph::PluginHost host;
    EXPECT_EQ (host.countPlugins (path), 1u);
    auto plugin = host.createPlugin (path, 0);
    ASSERT_NE (plugin, nullptr) << host.lastError();
    // A successful load must leave no error text behind.
    EXPECT_EQ (host.lastError(), "");
    EXPECT_EQ (plugin->format(), ph::PluginFormat::Vst3);
    // The plugin has to be named like its bundle: /usr/lib/vst3/ZamComp.vst3 must report ZamComp.
    // A bundle whose name differs from its file stem cannot join the list below without changing
    // this check.
    EXPECT_EQ (plugin->name(), std::filesystem::path (path).stem().string());
    EXPECT_FALSE (plugin->vendor().empty());

    const auto params = plugin->parameters();
    corvanta::test::expectDescribedParameters (params);

    // Parameters cross in the plugin's own units: the threshold is in dB, -80 .. 0.
    auto threshold = std::find_if (params.begin(), params.end(), [] (const auto& p) { return p.name == "Threshold"; });
    ASSERT_NE (threshold, params.end());
    EXPECT_DOUBLE_EQ (threshold->minValue, -80.0);
    EXPECT_DOUBLE_EQ (threshold->maxValue, 0.0);
    plugin->setParameter (threshold->id, -20.0);
    // Read back before prepare and without a process call, so the new value must be visible at
    // once. On a linear 0 .. 1 scale, -20 in -80 .. 0 is 0.75, which converts back without
    // rounding.
    EXPECT_NEAR (plugin->getParameter (threshold->id), -20.0, 1e-9);

    ASSERT_TRUE (plugin->prepare (48000.0, 512));
    for (int block = 0; block < 8; ++block)
    {
        Buffer buffer (2, 512);
        // The buffer is new for each block, but the phase counts on from block * 512, so the tone
        // has no jump at block borders.
        for (auto& c : buffer.data)
            for (size_t i = 0; i < c.size(); ++i)
                c[i] = 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * (double) (block * 512 + (int) i) / 48000.0);
        // Gives each block a parameter change to deliver: the threshold steps from -20 down to -27
        // dB, well inside its range.
        plugin->setParameter (threshold->id, -20.0 - block);
        plugin->process (buffer.block, {});
        EXPECT_TRUE (allFiniteChannels (buffer));
        // A block of zeros would pass the finite check; this one rejects it.
        EXPECT_GT (buffer.peak (0), 0.0f);
    }
    plugin->release();
    EXPECT_FALSE (plugin->isPrepared());
    plugin.reset(); // unloads the module
}

TEST_P (ZamVst3, LoadsAndProcessesThroughJucesVst3Format)
{
    const auto path = GetParam();
    if (! std::filesystem::exists (path))
        GTEST_SKIP() << path << " is not installed (Debian package zam-plugins)";

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String (path));
    ASSERT_EQ (found.size(), 1);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    instance->prepareToPlay (48000.0, 512);
    // processBlock reads inputs from and writes outputs to the same buffer, so it needs the larger
    // of the two counts: 3 inputs and 2 outputs would take 3 channels.
    juce::AudioBuffer<float> buffer (std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, 0.5f * (float) std::sin (2.0 * M_PI * 440.0 * i / 48000.0));
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    instance->releaseResources();
}

// The lambda supplies the test name suffix, such as ZamComp. GoogleTest accepts only letters,
// digits and underscores there and needs unique names, so the full path would not do, and an added
// bundle must have a fitting stem.
INSTANTIATE_TEST_SUITE_P (Debian, ZamVst3, ::testing::Values (zamCompVst3, zamCompX2),
                          [] (const auto& info) { return std::filesystem::path (info.param).stem().string(); });
