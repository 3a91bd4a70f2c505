// The audio path of a hosted CLAP plugin allocates nothing: the host's process call, and the JUCE
// instance's processBlock once prepared. Allocations made by the testing thread are counted while
// a flag is up.

#include "pluginhost/ClapPlugin.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

#include "ClapFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// The replaced operators pair malloc with free; GCC cannot see that through inlined containers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
// Thread-local, so what other threads allocate meanwhile neither raises the count nor races on it.
thread_local bool countAllocations = false;
thread_local int allocationCount = 0;

// Construction zeroes the count and raises the flag, destruction lowers it. Scopes must not nest:
// an inner one would reset the outer count and stop the counting at its end.
struct AllocationCounter
{
    AllocationCounter()
    {
        allocationCount = 0;
        countAllocations = true;
    }
    ~AllocationCounter() { countAllocations = false; }
    int count() const { return allocationCount; }
};
} // namespace

// Replaces the global operator for the whole program. The library's default new[] calls it too, so
// array allocations count as well; direct malloc calls do not.
void* operator new (std::size_t size)
{
    if (countAllocations)
        ++allocationCount;
    // malloc (0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

// Guards the zero expectations below: without a working counter they would pass for nothing.
TEST (ClapAllocation, CounterSeesAllocations)
{
    int allocations = 0;
    {
        AllocationCounter counter;
        auto* p = new int (1);
        asm volatile ("" : : "r"(p) : "memory"); // keep the allocation from being elided
        delete p;
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 1);
}

TEST (ClapAllocation, ProcessAllocatesNothing)
{
    std::string error;
    auto plugin = ph::createClapPlugin (corvanta::test::clapFixture ("CorvantaTestSine"), 0, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->prepare (48000.0, 256));

    // All containers are built before the counting scope, since their own storage would be
    // counted.
    std::vector<float> left (256), right (256);
    float* channels[] = { left.data(), right.data() };
    ph::AudioBlock block { channels, 2, 256, 48000.0 };
    // The offsets ascend and stay below the block's 256 frames: note on at 0, note off at 128,
    // pitch bend at 200.
    const std::vector<ph::MidiEvent> events { { 0, 0x90, 60, 100 }, { 128, 0x80, 60, 0 }, { 200, 0xe0, 0, 64 } };
    plugin->setParameter (1, 0.5);
    plugin->setParameter (1, 0.6);

    int allocations = 0;
    {
        AllocationCounter counter;
        plugin->process (block, events);
        plugin->process (block, events);
        // Read inside the scope and checked outside it, so nothing the test macros allocate is
        // counted.
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_DOUBLE_EQ (plugin->getParameter (1), 0.6);
}

TEST (ClapAllocation, PreparedInstanceProcessesWithoutAllocating)
{
    CorvantaClapPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, corvanta::test::clapFixture ("CorvantaTestSine"));
    ASSERT_EQ (types.size(), 1);
    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Reserves the event storage now, so the addEvent calls in the loop need not grow it.
    midi.ensureSize (256);

    int allocations = 0;
    {
        AllocationCounter counter;
        for (int i = 0; i < 4; ++i)
        {
            // The rounds start notes 60 to 63 at samples 0, 10, 20 and 30. The last block
            // therefore sounds from 30 up to its note off at 300, the range checked at the end.
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i, (juce::uint8) 100), 10 * i);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + i), 300);
            instance->processBlock (buffer, midi);
        }
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 0);
    // Shows that the loop really rendered, so the zero count is not that of a call that did
    // nothing.
    EXPECT_GT (buffer.getMagnitude (0, 0, 300), 0.0f);
}
