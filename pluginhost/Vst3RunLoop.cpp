/*
 * Bridges a plugin editor's descriptors and timers to JUCE's event loop, with reference-counted
 * COM-style objects. A PlugFrame creates one RunLoop and hands it out through queryInterface; the
 * plugin then registers handlers there, and JUCE callbacks forward to onFDIsSet and onTimer. Each
 * registration holds a reference on its handler until it is unregistered or the frame is
 * destroyed.
 */
#include "pluginhost/Vst3RunLoop.h"

#include <juce_events/juce_events.h>

#include <algorithm>

using namespace Steinberg;

namespace ph::vst3
{
struct RunLoop::Timer final : juce::Timer
{
    explicit Timer (Linux::ITimerHandler* h) : handler (h) { handler->addRef(); }
    ~Timer() override
    {
        // Stopping first means no tick can reach the handler once its reference is given up.
        stopTimer();
        handler->release();
    }
    void timerCallback() override { handler->onTimer(); }

    Linux::ITimerHandler* handler;
};

RunLoop::RunLoop() = default;

RunLoop::~RunLoop()
{
    unregisterAll();
}

tresult PLUGIN_API RunLoop::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<Linux::IRunLoop*> (this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API RunLoop::release()
{
    // The count is kept in a local because the member is gone after delete this.
    const auto left = --refCount;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API RunLoop::registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr || fd < 0)
        return kInvalidArgument;

    // The loop may still hold a copy of the callback for one pass after it was unregistered, so
    // the callback asks a flag that unregistering clears instead of trusting the raw handler.
    auto alive = std::make_shared<std::atomic<bool>> (true);
    handler->addRef();
    fdHandlers.push_back ({ handler, fd, alive });
    juce::LinuxEventLoop::registerFdCallback (fd, [handler, alive] (int readyFd) {
        if (alive->load())
            handler->onFDIsSet (readyFd);
    });
    return kResultTrue;
}

tresult PLUGIN_API RunLoop::unregisterEventHandler (Linux::IEventHandler* handler)
{
    if (handler == nullptr)
        return kInvalidArgument;

    bool found = false;
    for (auto it = fdHandlers.begin(); it != fdHandlers.end();)
    {
        // One handler may watch several descriptors, so the scan goes on after a match. With a
        // handler on 5 and 7, one call drops both and gives back two references; a second call
        // finds none and returns kResultFalse.
        if (it->handler == handler)
        {
            it->alive->store (false);
            juce::LinuxEventLoop::unregisterFdCallback (it->fd);
            it->handler->release();
            it = fdHandlers.erase (it);
            found = true;
        }
        else
        {
            ++it;
        }
    }
    return found ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API RunLoop::registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds)
{
    if (handler == nullptr || milliseconds == 0)
        return kInvalidArgument;

    timers.push_back (std::make_unique<Timer> (handler));
    // JUCE takes an int, so longer intervals are capped: 3000000000 ms becomes 2147483647 instead
    // of turning negative in the cast.
    timers.back()->startTimer ((int) std::min<Linux::TimerInterval> (milliseconds, 0x7fffffff));
    return kResultTrue;
}

tresult PLUGIN_API RunLoop::unregisterTimer (Linux::ITimerHandler* handler)
{
    if (handler == nullptr)
        return kInvalidArgument;

    const auto before = timers.size();
    // Erasing destroys the Timer objects, which stops them and releases their handlers.
    timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (const auto& t) { return t->handler == handler; }),
                  timers.end());
    return timers.size() != before ? kResultTrue : kResultFalse;
}

void RunLoop::unregisterAll()
{
    for (auto& h : fdHandlers)
    {
        h.alive->store (false);
        juce::LinuxEventLoop::unregisterFdCallback (h.fd);
        h.handler->release();
    }
    fdHandlers.clear();
    timers.clear();
}

//==============================================================================
PlugFrame::PlugFrame() : loop (new RunLoop()) {}

PlugFrame::~PlugFrame()
{
    // The plugin may still hold its own reference to the loop, so release() need not destroy it.
    // Unregistering here ends the callbacks with the frame in either case.
    loop->unregisterAll();
    loop->release();
}

tresult PLUGIN_API PlugFrame::queryInterface (const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        addRef();
        *obj = static_cast<IPlugFrame*> (this);
        return kResultOk;
    }
    // The reference is counted on the loop, not on this frame, so the pointer can outlive the
    // frame.
    if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        return loop->queryInterface (iid, obj);
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API PlugFrame::release()
{
    const auto left = --refCount;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API PlugFrame::resizeView (IPlugView* view, ViewRect* newSize)
{
    if (view == nullptr || newSize == nullptr)
        return kInvalidArgument;
    return view->onSize (newSize);
}
} // namespace ph::vst3
