// The VST3 host's buffer, event and parameter handling run under AddressSanitizer and UBSan (this
// file also runs in the sanitizer build): every channel-count combination, full event and
// parameter rooms, editors opened and dropped, plugins destroyed in every state.

#include "Vst3Fixtures.h"
#include "pluginhost/PluginHost.h"
#include "pluginhost/Vst3Plugin.h"

#include <gtest/gtest.h>

using corvanta::test::vst3::Buffer;
using corvanta::test::vst3::fakeModulePath;
using corvanta::test::vst3::testSynthPath;

TEST (Vst3Sanitize, EveryChannelCountAndFullRoomsStayInsideTheirBuffers)
{
    for (const auto& path : { fakeModulePath(), testSynthPath() })
    {
        std::string error;
        auto plugin = ph::createVst3Plugin (path, 0, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->prepare (44100.0, 128));

        const auto params = plugin->parameters();
        for (int channels = 0; channels <= 4; ++channels)
        {
            for (int samples : { 1, 17, 128, 129 })
            {
                std::vector<ph::MidiEvent> events;
                for (int k = 0; k < 300; ++k) // more than the event list holds
                    events.push_back ({ k % (samples + 3) - 1, (uint8_t) (k % 2 == 0 ? 0x90 : 0x80), (uint8_t) (k % 128), (uint8_t) (k % 128) });
                for (int k = 0; k < 40; ++k) // more points than one parameter queue holds
                    for (const auto& p : params)
                        plugin->setParameter (p.id, p.minValue + (p.maxValue - p.minValue) * (k % 10) / 10.0);

                Buffer buffer (std::max (channels, 1), samples, 0.25f);
                buffer.block.numChannels = channels;
                plugin->process (buffer.block, events);
            }
        }
    }
}

TEST (Vst3Sanitize, PluginsGoInEveryState)
{
    void* parent = reinterpret_cast<void*> (0x1234);
    for (int state = 0; state < 4; ++state)
    {
        std::string error;
        auto plugin = ph::createVst3Plugin (fakeModulePath(), 0, error);
        ASSERT_NE (plugin, nullptr) << error;
        if (state & 1)
        {
            ASSERT_TRUE (plugin->prepare (48000.0, 32));
        }
        if (state & 2)
        {
            ASSERT_EQ (plugin->openEditor (parent), parent);
        }
        plugin->setParameter (7, 1.0);
    }

    // Counting and failed creations load and drop the module each time.
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (ph::countVst3Plugins (fakeModulePath()), 2u);
        std::string error;
        EXPECT_EQ (ph::createVst3Plugin (fakeModulePath(), 5, error), nullptr);
    }
}
