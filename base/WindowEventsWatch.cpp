// This file needs JUCE's X11 declarations, so it includes the GUI module itself with them (it is
// compiled without the shared precompiled header).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "base/WindowEventsWatch.h"

#if JUCE_LINUX
namespace juce
{
extern ::Window juce_messageWindowHandle;
}

namespace corvanta
{
namespace
{
/** Every 100 ms (the pace at which JUCE itself asks where the pointer is while a global mouse
    listener or a tooltip window is installed): when events wait in Xlib's queue, a message to the
    program's own hidden window makes the socket readable, and JUCE's handler then takes the whole
    queue. A click read along with a reply waits at most that long instead of for the next input. */
class QueuedWindowEventsWatch : public juce::Timer, public juce::DeletedAtShutdown
{
public:
    QueuedWindowEventsWatch() { startTimer (100); }
    ~QueuedWindowEventsWatch() override
    {
        stopTimer();
        clearSingletonInstance();
    }

    void timerCallback() override { wakeForQueuedWindowEvents(); }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (QueuedWindowEventsWatch)
};

JUCE_IMPLEMENT_SINGLETON (QueuedWindowEventsWatch)
} // namespace

bool wakeForQueuedWindowEvents()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr || juce::juce_messageWindowHandle == 0)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready: only what Xlib holds, no reading and no round trip.
    if (x->xEventsQueued (display, QueuedAlready) <= 0)
        return false;
    XEvent wake {};
    wake.xclient.type = ClientMessage;
    wake.xclient.display = display;
    wake.xclient.window = juce::juce_messageWindowHandle;
    wake.xclient.format = 32;
    // Mask 0: the event goes to the window's creator, this program.
    x->xSendEvent (display, juce::juce_messageWindowHandle, False, NoEventMask, &wake);
    x->xFlush (display);
    return true;
}

void showDrawnWindowsNow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    // JUCE hands a paint to Xlib's buffer without sending it; this sends it and waits for the
    // server to have handled it (one round trip).
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (display, False);
}

namespace
{
/** Xlib's XPeekIfEvent, which JUCE's table of X calls lacks: taken from the same library. */
using PeekIfEvent = int (*) (Display*, XEvent*, Bool (*) (Display*, XEvent*, XPointer), XPointer);
PeekIfEvent peekIfEvent()
{
    static juce::DynamicLibrary x11 ("libX11.so.6");
    static const auto peek = reinterpret_cast<PeekIfEvent> (x11.getFunction ("XPeekIfEvent"));
    return peek;
}

/** Whether an exposure of `window` is among the `queued` events Xlib holds, looked for without
    reading the connection: what arrives on it stays there, so that the socket still wakes JUCE's
    loop for it (a click read into Xlib's queue here would wait for a wake-up's round trip). */
bool exposureQueued (Display* display, ::Window window, int queued)
{
    auto* peek = peekIfEvent();
    if (peek == nullptr || queued <= 0)
        return false;
    struct Search
    {
        ::Window window;
        int left;
        bool found = false;
    } search { window, queued };
    // The peek returns at the first event the test accepts: the exposure, or else the last event
    // queued, so it never waits for more to arrive.
    XEvent event {};
    peek (display, &event,
          [] (Display*, XEvent* e, XPointer arg) -> Bool {
              auto& s = *reinterpret_cast<Search*> (arg);
              if (e->type == Expose && e->xexpose.window == s.window)
              {
                  s.found = true;
                  return True;
              }
              return --s.left <= 0 ? True : False;
          },
          reinterpret_cast<XPointer> (&search));
    return search.found;
}
} // namespace

bool joinQueuedExposuresToRepaint (juce::Component& window)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* peer = window.getPeer();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (peer == nullptr || display == nullptr)
        return false;
    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    const auto handle = (::Window) peer->getNativeHandle();
    const auto scale = peer->getPlatformScaleFactor();
    bool joined = false;
    // Only the window's own exposures: those of windows inside it (a plugin's editor) are
    // translated by JUCE's own handler. The area is what that handler would repaint. Each is
    // taken from the queue where it was found, so the take reads nothing either.
    XEvent event {};
    while (exposureQueued (display, handle, x->xEventsQueued (display, QueuedAlready))
           && x->xCheckTypedWindowEvent (display, handle, Expose, &event) != False)
    {
        peer->repaint (juce::Rectangle<int> (event.xexpose.x, event.xexpose.y, event.xexpose.width, event.xexpose.height) / scale);
        joined = true;
    }
    return joined;
}

void sendDrawnWindowsAfterThisMessage()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::MessageManager::callAsync ([] {
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = system != nullptr ? system->getDisplay() : nullptr;
        if (display == nullptr)
            return;
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        juce::X11Symbols::getInstance()->xFlush (display);
    });
}

QueuedWindowEventsAtFrames::QueuedWindowEventsAtFrames (juce::Component& window)
    : attachment (&window, [&window] {
          // The frame's repaint comes right after this: an exposure already read joins it.
          joinQueuedExposuresToRepaint (window);
          wakeForQueuedWindowEvents();
      })
{
}

void keepQueuedWindowEventsFlowing()
{
    JUCE_ASSERT_MESSAGE_THREAD
    QueuedWindowEventsWatch::getInstance();
}

bool reportKeyRepeatsWithoutReleases()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    // JUCE loads libX11 at run time and offers no call for this setting: take it from the same
    // library, as JUCE does for the calls it makes.
    juce::DynamicLibrary x11 ("libX11.so.6");
    using SetDetectableAutoRepeat = decltype (&XkbSetDetectableAutoRepeat);
    auto setDetectable = reinterpret_cast<SetDetectableAutoRepeat> (x11.getFunction ("XkbSetDetectableAutoRepeat"));
    if (setDetectable == nullptr)
        return false;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    Bool supported = False;
    const bool on = setDetectable (display, True, &supported) != False;
    return on && supported != False;
}
} // namespace corvanta
#else
namespace corvanta
{
void keepQueuedWindowEventsFlowing() {}
bool wakeForQueuedWindowEvents() { return false; }
bool joinQueuedExposuresToRepaint (juce::Component&) { return false; }
QueuedWindowEventsAtFrames::QueuedWindowEventsAtFrames (juce::Component& window) : attachment (&window, [] {}) {}
void showDrawnWindowsNow() {}
void sendDrawnWindowsAfterThisMessage() {}
bool reportKeyRepeatsWithoutReleases() { return false; }
} // namespace corvanta
#endif
