#pragma once

// What a user does and sees, through the X server: input sent as a user's hand sends it (XTest: the
// server delivers the key or the click to whichever window holds the focus or lies under the
// pointer, through the program's own event handling), and when the pixels of a window last changed
// (the server's damage reports, each checked against the pixels the window held before, so drawing
// that changes nothing does not count). Each runs on an X connection of its own.

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

// JUCE before Xlib: its macros (None, Bool, Status, KeyPress) rename JUCE's names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <X11/Xresource.h>
#include <X11/Xmd.h>
#include <X11/XKBlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/Xcursor/Xcursor.h>
#undef SIZEOF
#undef KeyPress
#include <juce_gui_basics/native/x11/juce_linux_X11_Symbols.h>

namespace benchtools
{
/** The X window that shows `c` (its top-level window's). */
inline unsigned long nativeWindowOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

/** The requests to the X server that wait for its reply (a property read, a sync, the input
    focus, a window's attributes, the pointer...), made by the program's message thread through
    JUCE's table of Xlib functions: each one, on a busy machine, waits until the server gets a core
    and then until the program gets one back. Counted from the first call on. */
class ServerRoundTrips
{
public:
    static int made()
    {
        install();
        return count().load();
    }

private:
    static std::atomic<int>& count()
    {
        static std::atomic<int> n { 0 };
        return n;
    }
    static void note()
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++count();
    }
    // Each entry is replaced by one that counts and calls the function it replaced; installed
    // once the window system has filled the table (a window exists).
    static void install()
    {
        static const bool installed = [] {
            auto* x = juce::X11Symbols::getInstance();
#define CORVANTA_COUNTED(member, result, params, args)                      \
    {                                                                       \
        static auto original = x->member;                                   \
        x->member = [] params -> result { note(); return original args; }; \
    }
            CORVANTA_COUNTED (xSync, void, (::Display * d, Bool discard), (d, discard))
            CORVANTA_COUNTED (xGetWindowProperty, int,
                              (::Display * d, ::Window w, Atom p, long o, long l, Bool del, Atom t, Atom* at, int* af,
                               unsigned long* n, unsigned long* after, unsigned char** data),
                              (d, w, p, o, l, del, t, at, af, n, after, data))
            CORVANTA_COUNTED (xGetInputFocus, void, (::Display * d, ::Window* w, int* r), (d, w, r))
            CORVANTA_COUNTED (xGetWindowAttributes, Status, (::Display * d, ::Window w, XWindowAttributes* a), (d, w, a))
            CORVANTA_COUNTED (xGetGeometry, Status,
                              (::Display * d, ::Drawable w, ::Window* r, int* x0, int* y0, unsigned int* wd, unsigned int* ht,
                               unsigned int* b, unsigned int* dp),
                              (d, w, r, x0, y0, wd, ht, b, dp))
            CORVANTA_COUNTED (xQueryTree, Status, (::Display * d, ::Window w, ::Window* r, ::Window* p, ::Window** c, unsigned int* n),
                              (d, w, r, p, c, n))
            CORVANTA_COUNTED (xTranslateCoordinates, Bool,
                              (::Display * d, ::Window a, ::Window b, int x0, int y0, int* x1, int* y1, ::Window* c),
                              (d, a, b, x0, y0, x1, y1, c))
            CORVANTA_COUNTED (xQueryPointer, Bool,
                              (::Display * d, ::Window w, ::Window* r, ::Window* c, int* rx, int* ry, int* wx, int* wy, unsigned int* m),
                              (d, w, r, c, rx, ry, wx, wy, m))
            CORVANTA_COUNTED (xInternAtom, Atom, (::Display * d, const char* name, Bool only), (d, name, only))
#undef CORVANTA_COUNTED
            return true;
        }();
        (void) installed;
    }
};

/** Keys, clicks and drags sent through the X server (screen coordinates of the display). */
class UserInput
{
public:
    UserInput() : display (XOpenDisplay (nullptr)) {}
    ~UserInput()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    UserInput (const UserInput&) = delete;
    UserInput& operator= (const UserInput&) = delete;

    bool works() const
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return display != nullptr && XTestQueryExtension (display, &event, &error, &major, &minor);
    }

    /** Gives the keyboard to `window`, as a window manager does for the window the user clicks. */
    void focus (unsigned long window)
    {
        send ([&] { XSetInputFocus (display, (::Window) window, RevertToParent, CurrentTime); });
    }

    void moveTo (juce::Point<int> p) { send ([&] { XTestFakeMotionEvent (display, -1, p.x, p.y, CurrentTime); }); }
    void press() { send ([&] { XTestFakeButtonEvent (display, 1, True, CurrentTime); }); }
    void release() { send ([&] { XTestFakeButtonEvent (display, 1, False, CurrentTime); }); }

    /** A click of the left button where the pointer already is. */
    void click()
    {
        press();
        release();
    }

    /** A key with Ctrl and Shift held as asked (`key` an X keysym, e.g. XK_z). */
    void key (unsigned long keysym, bool ctrl = false, bool shift = false)
    {
        const auto code = [this] (unsigned long sym) { return XKeysymToKeycode (display, (KeySym) sym); };
        send ([&] {
            if (ctrl)
                XTestFakeKeyEvent (display, code (XK_Control_L), True, CurrentTime);
            if (shift)
                XTestFakeKeyEvent (display, code (XK_Shift_L), True, CurrentTime);
            XTestFakeKeyEvent (display, code (keysym), True, CurrentTime);
            XTestFakeKeyEvent (display, code (keysym), False, CurrentTime);
            if (shift)
                XTestFakeKeyEvent (display, code (XK_Shift_L), False, CurrentTime);
            if (ctrl)
                XTestFakeKeyEvent (display, code (XK_Control_L), False, CurrentTime);
        });
    }

private:
    template <typename Requests>
    void send (Requests&& requests)
    {
        if (display == nullptr)
            return;
        requests();
        XFlush (display);
    }

    Display* display;
};

/** Watches one window's pixels on a thread of its own: each damage report the X server sends is
    checked against the pixels the window held, and the time of the report that brought a change
    is kept. A report's time is when it arrived here; a change drawn after the last report read but
    before its pixels were read is dated by that report, a few ms early at most. */
class PixelWatch
{
public:
    using Clock = std::chrono::steady_clock;

    explicit PixelWatch (unsigned long windowToWatch) : window (windowToWatch)
    {
        display = XOpenDisplay (nullptr);
        int error = 0;
        if (display == nullptr || window == 0 || ! XDamageQueryExtension (display, &damageEvent, &error)
            || ! XShmQueryExtension (display))
            return;
        damage = XDamageCreate (display, (Drawable) window, XDamageReportRawRectangles);
        XSync (display, False);
        watcher = std::thread ([this] { run(); });
    }

    ~PixelWatch()
    {
        quit = true;
        if (watcher.joinable())
            watcher.join();
        if (display != nullptr)
        {
            releaseImage();
            if (damage != 0)
                XDamageDestroy (display, damage);
            XCloseDisplay (display);
        }
    }
    PixelWatch (const PixelWatch&) = delete;
    PixelWatch& operator= (const PixelWatch&) = delete;

    bool works() const { return watcher.joinable(); }

    /** From now on changes count against the window's pixels as they are now; returns once they
        have been read. */
    void rebase()
    {
        if (! works())
            return;
        std::unique_lock<std::mutex> lock (mutex);
        const auto asked = ++rebaseAsked;
        answered.wait (lock, [this, asked] { return rebaseDone >= asked; });
    }

    /** When the pixels last changed since `rebase`, if they did. */
    std::optional<Clock::time_point> lastChange() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return changed;
    }

    struct Change
    {
        Clock::time_point when;
        juce::Rectangle<int> area; // the bounds of the reports that brought it (window coordinates)
        Clock::time_point read;    // when its pixels had been read
    };

    /** Every change since `rebase`, in order. */
    std::vector<Change> changes() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return changeLog;
    }

    /** The damage reports since `rebase` (each one drawing the program sent) and the pixels they
        covered: the X server's share of the work. */
    int reportCount() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return reportsSinceRebase;
    }
    int64_t reportedPixels() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return pixelsSinceRebase;
    }

    /** The watcher thread's time so far runnable but waiting for a core (ms): a change it took
        late from the server is timed late by as much. */
    double watcherQueuedMs() const
    {
        const int tid = watcherTid.load();
        if (tid <= 0)
            return 0.0;
        std::ifstream in ("/proc/self/task/" + std::to_string (tid) + "/schedstat");
        double run = 0.0, queue = 0.0;
        return (in >> run >> queue) ? queue / 1.0e6 : 0.0;
    }

    /** How long ago the last damage report arrived (since `rebase`; then from the rebase). */
    double msSinceLastReport() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::chrono::duration<double, std::milli> (Clock::now() - lastReport).count();
    }

private:
    void run()
    {
        watcherTid = (int) syscall (SYS_gettid);
        while (! quit)
        {
            pollfd fd { ConnectionNumber (display), POLLIN, 0 };
            poll (&fd, 1, 2);
            {
                std::unique_lock<std::mutex> lock (mutex);
                if (rebaseDone < rebaseAsked)
                {
                    const auto asked = rebaseAsked;
                    lock.unlock();
                    drainReports(); // what was drawn before counts as the start
                    readWhole();
                    lock.lock();
                    changed.reset();
                    changeLog.clear();
                    reportsSinceRebase = 0;
                    pixelsSinceRebase = 0;
                    lastReport = Clock::now();
                    rebaseDone = asked;
                    answered.notify_all();
                    continue;
                }
            }
            auto reports = drainReports();
            if (reports.areas.isEmpty())
                continue;
            const auto count = reports.count;
            const auto reportedArea = reports.pixels;
            reports.areas.consolidate();
            const bool differs = readAndCompare (reports.areas);
            const std::lock_guard<std::mutex> lock (mutex);
            reportsSinceRebase += count;
            pixelsSinceRebase += reportedArea;
            lastReport = reports.latest;
            if (differs)
            {
                changed = reports.latest;
                changeLog.push_back ({ reports.latest, reports.areas.getBounds(), Clock::now() });
            }
        }
    }

    struct Reports
    {
        juce::RectangleList<int> areas;
        Clock::time_point latest;
        int count = 0;
        int64_t pixels = 0;
    };

    Reports drainReports()
    {
        Reports r;
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type != damageEvent + XDamageNotify)
                continue;
            const auto& d = reinterpret_cast<const XDamageNotifyEvent&> (event);
            r.areas.add ({ d.area.x, d.area.y, d.area.width, d.area.height });
            r.latest = Clock::now();
            ++r.count;
            r.pixels += (int64_t) d.area.width * d.area.height;
        }
        return r;
    }

    /** The window's size and every pixel of it, as the starting picture. */
    void readWhole()
    {
        ::Window root = 0;
        int x = 0, y = 0;
        unsigned int w = 0, h = 0, border = 0, depth = 0;
        XGetGeometry (display, (Drawable) window, &root, &x, &y, &w, &h, &border, &depth);
        if ((int) w != width || (int) h != height || image == nullptr)
        {
            releaseImage();
            width = (int) w;
            height = (int) h;
            makeImage ((int) depth);
        }
        pixels.assign ((size_t) width * (size_t) height, 0u);
        readAndCompare ({ 0, 0, width, height });
    }

    /** A picture of the whole window in memory shared with the server: the server copies the
        window into it at once, where a plain read would hold it (and the program's drawing)
        while it sends megabytes down the socket. */
    void makeImage (int depth)
    {
        image = XShmCreateImage (display, DefaultVisual (display, DefaultScreen (display)), (unsigned) depth, ZPixmap,
                                 nullptr, &segment, (unsigned) width, (unsigned) height);
        if (image == nullptr)
            return;
        segment.shmid = shmget (IPC_PRIVATE, (size_t) image->bytes_per_line * (size_t) height, IPC_CREAT | 0600);
        segment.shmaddr = image->data = static_cast<char*> (shmat (segment.shmid, nullptr, 0));
        segment.readOnly = False;
        XShmAttach (display, &segment);
        XSync (display, False);
        shmctl (segment.shmid, IPC_RMID, nullptr); // gone once both sides detach
    }

    void releaseImage()
    {
        if (image == nullptr)
            return;
        XShmDetach (display, &segment);
        XSync (display, False);
        image->data = nullptr;
        XDestroyImage (image);
        shmdt (segment.shmaddr);
        image = nullptr;
    }

    /** Reads the window and stores `area` of it; true when any pixel there differs from what
        was held. */
    bool readAndCompare (juce::Rectangle<int> area)
    {
        return readAndCompare (juce::RectangleList<int> (area));
    }

    bool readAndCompare (const juce::RectangleList<int>& areas)
    {
        // Only the bounds of what was drawn are read, into the start of the shared memory: the
        // server copies as little as it can while the program may be waiting on it.
        const auto bounds = areas.getBounds().getIntersection ({ 0, 0, width, height });
        if (image == nullptr || bounds.isEmpty())
            return false;
        XImage* part = XShmCreateImage (display, DefaultVisual (display, DefaultScreen (display)), (unsigned) image->depth,
                                        ZPixmap, segment.shmaddr, &segment, (unsigned) bounds.getWidth(),
                                        (unsigned) bounds.getHeight());
        if (part == nullptr)
            return false;
        bool differs = false;
        if (XShmGetImage (display, (Drawable) window, part, bounds.getX(), bounds.getY(), AllPlanes))
        {
            const bool direct = part->bits_per_pixel == 32 && part->byte_order == LSBFirst;
            for (auto area : areas)
            {
                area = area.getIntersection (bounds);
                for (int row = area.getY(); row < area.getBottom(); ++row)
                {
                    auto* held = pixels.data() + (size_t) row * (size_t) width;
                    const auto* line = reinterpret_cast<const uint32_t*> (part->data + (size_t) (row - bounds.getY()) * (size_t) part->bytes_per_line);
                    for (int col = area.getX(); col < area.getRight(); ++col)
                    {
                        const int x = col - bounds.getX(), y = row - bounds.getY();
                        const auto p = (direct ? line[x] : (uint32_t) XGetPixel (part, x, y)) & 0xffffffu;
                        if (held[col] != p)
                        {
                            held[col] = p;
                            differs = true;
                        }
                    }
                }
            }
        }
        part->data = nullptr; // the segment's, not the image's
        XDestroyImage (part);
        return differs;
    }

    Display* display = nullptr;
    const unsigned long window;
    int damageEvent = 0;
    Damage damage = 0;
    int width = 0, height = 0;
    XImage* image = nullptr; // watcher thread only, as the two below
    XShmSegmentInfo segment {};
    std::vector<uint32_t> pixels;

    mutable std::mutex mutex;
    std::condition_variable answered;
    uint64_t rebaseAsked = 0, rebaseDone = 0;
    std::optional<Clock::time_point> changed;
    std::vector<Change> changeLog;
    int reportsSinceRebase = 0;
    int64_t pixelsSinceRebase = 0;
    Clock::time_point lastReport = Clock::now();
    std::atomic<bool> quit { false };
    std::atomic<int> watcherTid { 0 };
    std::thread watcher;
};
} // namespace benchtools

// Xlib's macros end here: the code after this header names JUCE's and its own things.
#undef None
#undef Bool
#undef Status
#undef Success
#undef Always
