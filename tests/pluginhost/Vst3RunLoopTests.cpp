// The run loop handed to Linux VST3 editors: descriptors and timers registered through it are
// served by this process's message loop, and stop being served once unregistered.

#include "pluginhost/Vst3RunLoop.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace Steinberg;

namespace
{
struct CountingHandler final : Linux::IEventHandler, Linux::ITimerHandler
{
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override { return --refs; }

    void PLUGIN_API onFDIsSet (Linux::FileDescriptor fd) override
    {
        char byte;
        if (read (fd, &byte, 1) == 1)
            ++reads;
    }
    void PLUGIN_API onTimer() override { ++ticks; }

    int refs = 1;
    int reads = 0;
    int ticks = 0;
};

/** Runs the message loop until the condition holds, for at most two seconds. */
template <typename Condition>
bool pumpUntil (Condition done)
{
    for (int i = 0; i < 200 && ! done(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return done();
}

struct Pipe
{
    Pipe() { EXPECT_EQ (pipe (fds), 0); }
    ~Pipe()
    {
        close (fds[0]);
        close (fds[1]);
    }
    void poke() { EXPECT_EQ (write (fds[1], "x", 1), 1); }
    int fds[2] {};
};
} // namespace

TEST (Vst3RunLoop, ServesDescriptorsUntilUnregistered)
{
    auto* frame = new ph::vst3::PlugFrame();
    Linux::IRunLoop* loop = nullptr;
    ASSERT_EQ (frame->queryInterface (Linux::IRunLoop::iid, (void**) &loop), kResultOk);
    ASSERT_NE (loop, nullptr);

    CountingHandler handler;
    Pipe p;
    ASSERT_EQ (loop->registerEventHandler (&handler, p.fds[0]), kResultTrue);
    EXPECT_EQ (handler.refs, 2); // held while registered

    p.poke();
    EXPECT_TRUE (pumpUntil ([&] { return handler.reads == 1; }));

    EXPECT_EQ (loop->unregisterEventHandler (&handler), kResultTrue);
    EXPECT_EQ (handler.refs, 1);
    p.poke();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (handler.reads, 1);
    EXPECT_EQ (loop->unregisterEventHandler (&handler), kResultFalse);

    loop->release();
    frame->release();
}

TEST (Vst3RunLoop, DrivesTimersAndDropsWhatTheEditorLeftBehind)
{
    auto* frame = new ph::vst3::PlugFrame();
    auto& loop = frame->runLoop();

    CountingHandler handler;
    Pipe p;
    ASSERT_EQ (loop.registerTimer (&handler, 5), kResultTrue);
    EXPECT_TRUE (pumpUntil ([&] { return handler.ticks >= 3; }));
    EXPECT_EQ (loop.registerTimer (&handler, 0), kInvalidArgument);

    ASSERT_EQ (loop.registerEventHandler (&handler, p.fds[0]), kResultTrue);
    EXPECT_EQ (loop.timerCount(), 1);
    EXPECT_EQ (loop.eventHandlerCount(), 1);

    // The frame goes when the editor closes; whatever is still registered goes with it.
    frame->release();
    EXPECT_EQ (handler.refs, 1);
    const int ticks = handler.ticks;
    p.poke();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (handler.ticks, ticks);
    EXPECT_EQ (handler.reads, 0);
}
