#pragma once

// What a VST3 editor on Linux needs from its host: an IPlugFrame for resize requests that also
// answers Steinberg::Linux::IRunLoop, through which the plugin has its file descriptors (its X11
// connection, its message queue) watched and its timers driven.
//
// The run loop hangs the plugin's descriptors and timers on the JUCE message loop of this process,
// so they are served on the message thread, the thread that owns the editor windows, for as long
// as that loop runs (in both programs it always does). This stands in for the Windows message loop
// that plugin editors get for free there.
//
// Thread: message thread only.

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/gui/iplugview.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ph::vst3
{
class RunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    RunLoop();

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API registerEventHandler (Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler (Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer (Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer (Steinberg::Linux::ITimerHandler* handler) override;

    /** Drops every handler and timer still registered (the plugin's editor is gone). */
    void unregisterAll();

    int eventHandlerCount() const { return (int) fdHandlers.size(); }
    int timerCount() const { return (int) timers.size(); }

private:
    ~RunLoop();

    struct FdHandler
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    struct Timer;

    std::atomic<Steinberg::uint32> refCount { 1 };
    std::vector<FdHandler> fdHandlers;
    std::vector<std::unique_ptr<Timer>> timers;
};

/** The frame given to an open editor view: takes the view's resize requests and hands out the run
    loop. */
class PlugFrame final : public Steinberg::IPlugFrame
{
public:
    PlugFrame();

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }
    Steinberg::uint32 PLUGIN_API release() override;

    /** The view asks for a new size: the embedded view takes it at once (the parent window is the
        caller's, who is not asked). */
    Steinberg::tresult PLUGIN_API resizeView (Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    RunLoop& runLoop() { return *loop; }

private:
    ~PlugFrame();

    std::atomic<Steinberg::uint32> refCount { 1 };
    RunLoop* loop = nullptr;
};
} // namespace ph::vst3
