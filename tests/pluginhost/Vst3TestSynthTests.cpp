// The JUCE-made test instrument through ph::Vst3Plugin: it is found, created, and renders a note
// whose pitch and level are measured from the rendered blocks.

#include "Vst3Fixtures.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/Vst3Plugin.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cmath>

using corvanta::test::vst3::Buffer;
using corvanta::test::vst3::testSynthPath;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

std::shared_ptr<ph::IPlugin> createSynth()
{
    ph::PluginHost host;
    auto plugin = host.createPlugin (testSynthPath(), 0);
    EXPECT_NE (plugin, nullptr) << host.lastError();
    return plugin;
}

struct Rendered
{
    std::vector<float> left, right;
};

/** Renders blocks of the synth; events go into the first block only. */
Rendered render (ph::IPlugin& plugin, int blocks, const std::vector<ph::MidiEvent>& events)
{
    Rendered out;
    for (int b = 0; b < blocks; ++b)
    {
        Buffer buffer (2, blockSize, 0.123f); // whatever is there is replaced by the instrument
        plugin.process (buffer.block, b == 0 ? events : std::vector<ph::MidiEvent> {});
        out.left.insert (out.left.end(), buffer.data[0].begin(), buffer.data[0].end());
        out.right.insert (out.right.end(), buffer.data[1].begin(), buffer.data[1].end());
    }
    return out;
}

float peakOf (const std::vector<float>& s, size_t from, size_t to)
{
    float p = 0;
    for (size_t i = from; i < std::min (to, s.size()); ++i)
        p = std::max (p, std::abs (s[i]));
    return p;
}

/** Frequency from the rising zero crossings between from and to, interpolated between samples. */
double measuredFrequency (const std::vector<float>& s, size_t from, size_t to)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < std::min (to, s.size()); ++i)
    {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + s[i - 1] / (double) (s[i - 1] - s[i]);
            if (first < 0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}
} // namespace

TEST (Vst3TestSynth, IsOneInstrumentClassWithItsNameAndLevelParameter)
{
    EXPECT_EQ (ph::countVst3Plugins (testSynthPath()), 1u); // the controller class is not counted

    std::string error;
    EXPECT_EQ (ph::createVst3Plugin (testSynthPath(), 1, error), nullptr);
    EXPECT_EQ (error, "Plugin-Index 1 außerhalb (0..0)");

    auto plugin = createSynth();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->name(), "CorvantaTestSynth");
    EXPECT_EQ (plugin->vendor(), "Corvanta");
    EXPECT_TRUE (plugin->hasEditor());

    const auto params = plugin->parameters();
    auto level = std::find_if (params.begin(), params.end(), [] (const auto& p) { return p.name == "level"; });
    ASSERT_NE (level, params.end());
    // JUCE's VST3 controller reports its parameters in 0 .. 1 as their plain values too: the
    // instrument's level 0 .. 2 (default 1) is 0 .. 1 (default 0.5) here.
    EXPECT_DOUBLE_EQ (level->minValue, 0.0);
    EXPECT_DOUBLE_EQ (level->maxValue, 1.0);
    EXPECT_DOUBLE_EQ (level->defaultValue, 0.5);
    EXPECT_NEAR (plugin->getParameter (level->id), 0.5, 1e-6);
}

TEST (Vst3TestSynth, RendersANoteAtItsPitchWithLevelFromVelocityAndParameter)
{
    auto plugin = createSynth();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->prepare (rate, blockSize));

    // A4 at full velocity: 440 Hz at amplitude 0.5, both channels alike, starting at offset 100.
    auto a4 = render (*plugin, 8, { { 100, 0x90, 69, 127 } });
    EXPECT_EQ (peakOf (a4.left, 0, 100), 0.0f);
    EXPECT_NEAR (peakOf (a4.left, 100, a4.left.size()), 0.5f, 0.005f);
    EXPECT_EQ (a4.left, a4.right);
    EXPECT_NEAR (measuredFrequency (a4.left, 100, a4.left.size()), 440.0, 0.5);

    // The note ends with its note off (here a note on with velocity 0).
    auto off = render (*plugin, 2, { { 0, 0x90, 69, 0 } });
    EXPECT_EQ (peakOf (off.left, 0, off.left.size()), 0.0f);

    // An octave and a fifth higher, at velocity 64 and the instrument's level 0.5 (0.25 as VST3
    // reports it).
    const auto params = plugin->parameters();
    auto level = std::find_if (params.begin(), params.end(), [] (const auto& p) { return p.name == "level"; });
    ASSERT_NE (level, params.end());
    plugin->setParameter (level->id, 0.25);
    auto e6 = render (*plugin, 8, { { 0, 0x90, 88, 64 } });
    EXPECT_NEAR (peakOf (e6.left, 0, e6.left.size()), 0.5f * 0.5f * 64.0f / 127.0f, 0.005f);
    EXPECT_NEAR (measuredFrequency (e6.left, 0, e6.left.size()), 440.0 * std::pow (2.0, 19.0 / 12.0), 1.0);
    EXPECT_NEAR (plugin->getParameter (level->id), 0.25, 1e-6);

    auto noteOff = render (*plugin, 2, { { 0, 0x80, 88, 0 } });
    EXPECT_EQ (peakOf (noteOff.left, 0, noteOff.left.size()), 0.0f);
}

TEST (Vst3TestSynth, ProcessBeforePrepareAndAfterReleaseLeavesTheBlockAlone)
{
    auto plugin = createSynth();
    ASSERT_NE (plugin, nullptr);

    Buffer before (2, blockSize, 0.25f);
    plugin->process (before.block, { { 0, 0x90, 60, 100 } });
    EXPECT_EQ (before.peak (0), 0.25f);

    ASSERT_TRUE (plugin->prepare (rate, blockSize));
    plugin->release();
    Buffer after (2, blockSize, 0.25f);
    plugin->process (after.block, { { 0, 0x90, 60, 100 } });
    EXPECT_EQ (after.peak (0), 0.25f);

    // Prepared again it plays.
    ASSERT_TRUE (plugin->prepare (44100.0, 256));
    Buffer again (2, 256);
    plugin->process (again.block, { { 0, 0x90, 60, 100 } });
    EXPECT_GT (again.peak (0), 0.1f);
}

TEST (Vst3TestSynth, MonoBlockGetsTheFirstChannelOfTheStereoInstrument)
{
    auto plugin = createSynth();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->prepare (rate, blockSize));

    // The instrument's second output channel has no block channel: it writes into scratch room.
    Buffer mono (1, blockSize);
    plugin->process (mono.block, { { 0, 0x90, 69, 127 } });
    EXPECT_NEAR (mono.peak (0), 0.5f, 0.005f);
}

TEST (Vst3TestSynth, JucesVst3FormatFindsItAsAnInstrumentAndPlaysIt)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String (testSynthPath()));
    ASSERT_EQ (found.size(), 1);
    EXPECT_TRUE (found[0]->isInstrument);
    EXPECT_EQ (found[0]->name, "CorvantaTestSynth");
    EXPECT_EQ (found[0]->manufacturerName, "Corvanta");

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, blockSize, error);
    ASSERT_NE (instance, nullptr) << error;
    instance->prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
    instance->processBlock (buffer, midi);
    EXPECT_NEAR (buffer.getMagnitude (0, 0, blockSize), 0.5f, 0.005f);
    instance->releaseResources();
}
