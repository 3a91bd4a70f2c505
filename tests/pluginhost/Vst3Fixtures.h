#pragma once

// Paths and small helpers shared by the VST3 host tests. The fixture bundles are built in-tree by
// tests/pluginhost/fixtures/vst3 into a fixed folder of the build tree.

#include "pluginhost/PluginHost.h"
#include "CallLog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace corvanta::test::vst3
{
inline std::string bundleFolder()
{
    return std::string (CORVANTA_TEST_BINARY_DIR) + "/tests/pluginhost/fixtures/vst3/bundles";
}

/** The JUCE-made test instrument. */
inline std::string testSynthPath() { return bundleFolder() + "/VST3/CorvantaTestSynth.vst3"; }

/** The interface-only fake module with a call log. */
inline std::string fakeModulePath() { return bundleFolder() + "/CorvantaFakeVst3.vst3"; }

/** The same fake module linked so that the system never unmaps it once loaded. */
inline std::string residentFakeModulePath() { return bundleFolder() + "/CorvantaFakeVst3Resident.vst3"; }

/** A stereo (or wider) buffer that an ph::AudioBlock points into. */
struct Buffer
{
    Buffer (int channels, int samples, float fill = 0.0f)
        : data ((size_t) channels, std::vector<float> ((size_t) samples, fill))
    {
        for (auto& c : data)
            pointers.push_back (c.data());
        block.channels = pointers.data();
        block.numChannels = channels;
        block.numSamples = samples;
        block.sampleRate = 48000.0;
    }

    float peak (int channel, int from = 0) const
    {
        float p = 0.0f;
        for (size_t i = (size_t) from; i < data[(size_t) channel].size(); ++i)
            p = std::max (p, std::abs (data[(size_t) channel][i]));
        return p;
    }

    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
    ph::AudioBlock block;
};

using corvanta::test::CallLog;
} // namespace corvanta::test::vst3
