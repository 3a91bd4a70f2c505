// Memory-safety runs of the CLAP host's lifetimes: failed creations that unwind part-way, event
// views read by the plugin, host callbacks around destruction. Built a second time with ASan and UBSan.

#include "pluginhost/ClapPlugin.h"

#include "ClapFixtures.h"

#include <gtest/gtest.h>

using corvanta::test::clapFixture;

TEST (ClapSanitize, EveryFailedCreationUnwindsCleanly)
{
    const char* fixtures[] = { "CorvantaNoEntry",    "CorvantaEntryInitFails", "CorvantaNoFactory",
                               "CorvantaZeroPlugins", "CorvantaNoDescriptor",   "CorvantaCreateFails",
                               "CorvantaPluginInitFails" };

    // Each fixture is loaded again after it has failed, so state left behind by one failed
    // creation would meet the next attempt.
    for (int round = 0; round < 3; ++round)
    {
        for (const auto* name : fixtures)
        {
            // A new host for each fixture, so the error text checked below can't be left over from
            // an earlier failure.
            ph::PluginHost host;
            EXPECT_EQ (host.createPlugin (clapFixture (name), 0), nullptr) << name;
            EXPECT_FALSE (host.lastError().empty());

            ph::ClapProbeResult probe;
            // The result isn't checked: this call is here for the memory accesses it makes on the
            // same failing files.
            ph::probeClapPlugin (clapFixture (name), 0, probe);
        }
    }
}

TEST (ClapSanitize, ProcessingWithEventsAndRequestsAroundTheLifetime)
{
    for (int round = 0; round < 3; ++round)
    {
        std::string error;
        auto plugin = ph::createClapPlugin (clapFixture ("CorvantaTestSine"), 0, error);
        ASSERT_NE (plugin, nullptr) << error;

        int resizes = 0;
        plugin->setResizeRequestCallback ([&resizes] (int, int) { ++resizes; });
        ASSERT_TRUE (plugin->prepare (48000.0, 256));
        plugin->openEditor (nullptr);

        std::vector<float> left (256), right (256);
        float* channels[] = { left.data(), right.data() };
        ph::AudioBlock block { channels, 2, 256, 48000.0 };

        for (int b = 0; b < 20; ++b)
        {
            // The queue grows with b: block 0 carries no parameters and block 19 carries 19, which
            // with four MIDI events makes 23. The highest value is 0.1 * 18 = 1.8.
            for (int p = 0; p < b; ++p)
                plugin->setParameter (1, 0.1 * p);

            std::vector<ph::MidiEvent> events;
            events.push_back ({ 0, 0x90, static_cast<uint8_t> (40 + b), 100 });
            events.push_back ({ 5, 0xb0, 102, 2 });
            events.push_back ({ 9, 0xb0, 103, 20 });
            // Offset 255 is the last sample of the block, so the note ends within the block that
            // started it and needs no clamping.
            events.push_back ({ 255, 0x80, static_cast<uint8_t> (40 + b), 0 });
            plugin->process (block, events);
            plugin->idle();
        }
        // Controller 103 is sent once in each of the 20 blocks, and each request must reach the
        // callback once.
        EXPECT_EQ (resizes, 20);
        EXPECT_EQ (plugin->parameters().size(), 1u);

        // Destroyed prepared, with its editor open and requests pending.
        plugin->process (block, { { 0, 0xb0, 102, 5 } });
    }
}

TEST (ClapSanitize, DeclaredPortsWithEveryBlockShape)
{
    std::string error;
    auto plugin = ph::createClapPlugin (clapFixture ("CorvantaTestPorts"), 0, error);
    ASSERT_NE (plugin, nullptr) << error;

    for (uint32_t maxBlock : { 1u, 64u, 256u })
    {
        ASSERT_TRUE (plugin->prepare (48000.0, maxBlock));
        // Runs from no channels, passed with a null pointer, to three, one more than the main
        // stereo input takes. There are no expectations on the output; the sanitizers judge these
        // calls.
        for (int channels = 0; channels <= 3; ++channels)
        {
            // Covers the empty block, both sides of the prepared limit and the limit itself. For a
            // limit of 64 the lengths are 0, 1, 63, 64 and 65, the last being too long to process.
            for (int frames : { 0, 1, static_cast<int> (maxBlock) - 1, static_cast<int> (maxBlock), static_cast<int> (maxBlock) + 1 })
            {
                if (frames < 0)
                    continue;
                // The extra sample gives each channel real storage and a usable pointer even when
                // frames is 0.
                std::vector<std::vector<float>> data (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (frames) + 1, 0.5f));
                std::vector<float*> pointers;
                for (auto& d : data)
                    pointers.push_back (d.data());
                ph::AudioBlock block { channels > 0 ? pointers.data() : nullptr, channels, frames, 48000.0 };
                plugin->process (block, { { 0, 0x90, 60, 100 } });
            }
        }
        // Needed before the next size: prepare on a prepared plugin would keep the old limit.
        plugin->release();
    }
}
