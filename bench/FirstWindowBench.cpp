// From starting the program to its first window on the screen, beside a bare JUCE window started
// the same way in the same run (run under a display: xvfb-run; with a JACK server, as
// tests/playback/device/with-jack-server.sh starts one, the program opens its JACK clients).
//
// BM_FirstWindow/88x10s/48000[/busy]: each iteration starts the program (build/programs/Corvanta)
// and the peer (corvanta_bench_bare_window, beside this benchmark) one after the other, with a
// home folder of their own that the first, untimed start of each filled, and times each from the
// start of its process to the moment the X server has drawn the whole area of its first window
// (damage reports from the window's creation on, summed over its area); then ends it with SIGTERM.
// CORVANTA_BENCH_PROGRAM=<path> times another build of the program. Counters: program_median_ms,
// peer_median_ms, their ratio, and the worst of each; device_median_ms, when the program opened its
// audio device (a JACK client, or an ALSA PCM), runs_device_before_window (should be 0: the window
// does not wait for the device) and runs_without_device (no device within 1.5 s). /busy runs the
// program's own batch (X-ray searches of 88 notes of 10 s on every core) in this process
// meanwhile.

#include "BenchNotes.h"
#include "BenchTurns.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include "ScreenWatch.h" // Xlib last: its macros end with it

extern char** environ;

namespace
{
using namespace benchtools;

/** Errors of requests about windows that went away meanwhile are expected here. */
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

/** Starts `program` with HOME set to `home`; the process id, or -1. */
pid_t startProgram (const juce::File& program, const juce::File& home)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "HOME=", 5) != 0)
            env.emplace_back (*e);
    env.push_back ("HOME=" + home.getFullPathName().toStdString());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    auto path = program.getFullPathName().toStdString();
    char* argv[] = { path.data(), nullptr };
    pid_t pid = -1;
    return posix_spawn (&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

/** Whether `pid` has opened an audio device: it maps JACK's shared memory (a JACK client is open)
    or holds an ALSA PCM device open. */
bool audioDeviceOpen (pid_t pid)
{
    std::ifstream maps ("/proc/" + std::to_string (pid) + "/maps");
    std::string line;
    while (std::getline (maps, line))
        if (line.find ("/dev/shm/jack") != std::string::npos)
            return true;
    const auto fds = juce::File ("/proc/" + juce::String (pid) + "/fd");
    for (const auto& fd : juce::RangedDirectoryIterator (fds, false, "*", juce::File::findFiles))
    {
        char target[256] {};
        if (readlink (fd.getFile().getFullPathName().toRawUTF8(), target, sizeof (target) - 1) > 0
            && std::strncmp (target, "/dev/snd/pcm", 12) == 0)
            return true;
    }
    return false;
}

/** Waits up to `ms` for `pid` to open an audio device (polled every 5 ms): when it did, from
    `start`; -1 when it did not. */
double msToAudioDevice (pid_t pid, Clock::time_point start, double ms)
{
    const auto until = Clock::now() + std::chrono::duration<double, std::milli> (ms);
    do
    {
        if (audioDeviceOpen (pid))
            return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        usleep (5000);
    } while (Clock::now() < until);
    return -1.0;
}

void endProgram (pid_t pid)
{
    // Its audio devices open right after the window shows: a process killed inside JACK's client
    // opening can leave JACK's shared lock taken for every later client. It gets time to finish.
    usleep (1500000);
    kill (pid, SIGTERM);
    for (int i = 0; i < 500; ++i)
    {
        if (waitpid (pid, nullptr, WNOHANG) == pid)
            return;
        usleep (10000);
    }
    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
}

/** The process that made `window`, from the _NET_WM_PID JUCE sets on its windows; 0 if none. */
long windowPid (Display* display, ::Window window)
{
    const Atom pidAtom = XInternAtom (display, "_NET_WM_PID", True);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (pidAtom != 0
        && XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == 0
        && data != nullptr)
    {
        if (items == 1 && format == 32)
            pid = *reinterpret_cast<long*> (data);
        XFree (data);
    }
    return pid;
}

/** Starts `program` and times it to its first whole window on the screen: ms, or -1 when none came
    within 30 s, with `why` saying what was seen instead. The X server is watched from before the
    process starts: every top-level window made meanwhile is watched for drawing from its creation
    on. `deviceMs`, when given, gets when the process opened its audio device (-1: not within
    1.5 s of its window; ms of the window's time when it had already, so a device opened first
    shows at or before the window). */
double msToFirstWindow (const juce::File& program, const juce::File& home, juce::String& why, double* deviceMs = nullptr)
{
    const auto name = program.getFileName();
    errno = 0;
    Display* display = XOpenDisplay (nullptr);
    int damageEvent = 0, damageError = 0;
    if (display == nullptr || ! XDamageQueryExtension (display, &damageEvent, &damageError))
    {
        why = display == nullptr ? "the benchmark's own connection to the X server failed before starting " + name + " ("
                                       + juce::String (std::strerror (errno)) + ")"
                                 : juce::String ("the X server has no DAMAGE extension");
        if (display != nullptr)
            XCloseDisplay (display);
        return -1.0;
    }
    auto* previousHandler = XSetErrorHandler (ignoreXErrors);
    const auto root = DefaultRootWindow (display);
    XSelectInput (display, root, SubstructureNotifyMask);
    XSync (display, False);

    struct Watched
    {
        ::Window window;
        Damage damage;
        juce::RectangleList<int> drawn;
        long pid = -1;
    };
    std::vector<Watched> watched;
    const auto start = Clock::now();
    const pid_t pid = startProgram (program, home);
    double ms = -1.0, deviceSeenMs = -1.0;
    while (pid > 0 && ms < 0.0 && std::chrono::duration<double> (Clock::now() - start).count() < 30.0)
    {
        if (deviceMs != nullptr && deviceSeenMs < 0.0 && audioDeviceOpen (pid))
            deviceSeenMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        pollfd fd { ConnectionNumber (display), POLLIN, 0 };
        if (XPending (display) == 0)
            poll (&fd, 1, 5);
        while (ms < 0.0 && XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);
            if (event.type == CreateNotify && event.xcreatewindow.parent == root)
            {
                const auto w = event.xcreatewindow.window;
                watched.push_back ({ w, XDamageCreate (display, w, XDamageReportRawRectangles), {} });
            }
            else if (event.type == damageEvent + XDamageNotify)
            {
                const auto& d = reinterpret_cast<const XDamageNotifyEvent&> (event);
                for (auto& w : watched)
                {
                    if (w.window != d.drawable)
                        continue;
                    // JUCE names the process on the window after making it: asked again until it has.
                    if (w.pid <= 0)
                        w.pid = windowPid (display, w.window);
                    if (w.pid != pid)
                        break;
                    w.drawn.add ({ d.area.x, d.area.y, d.area.width, d.area.height });
                    w.drawn.consolidate();
                    XWindowAttributes attributes {};
                    XGetWindowAttributes (display, w.window, &attributes);
                    const juce::Rectangle<int> whole (0, 0, attributes.width, attributes.height);
                    juce::RectangleList<int> covered (whole);
                    covered.subtract (w.drawn);
                    // The main window (a dialog the start posts may show first).
                    if (attributes.map_state == IsViewable && whole.getWidth() >= 1000 && whole.getHeight() >= 600
                        && covered.isEmpty())
                        ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
                    break;
                }
            }
        }
    }
    if (ms < 0.0)
    {
        // What the start left: a process gone, no window of its own, or one not wholly drawn.
        if (pid <= 0)
            why = name + " could not be started";
        else if (waitpid (pid, nullptr, WNOHANG) == pid)
            why = name + " ended before its window was drawn";
        else
            why = name + " showed no whole window within 30 s";
        for (auto& w : watched)
        {
            if (w.pid <= 0)
                w.pid = windowPid (display, w.window);
            if (w.pid != pid)
                continue;
            XWindowAttributes attributes {};
            XGetWindowAttributes (display, w.window, &attributes);
            juce::RectangleList<int> covered (juce::Rectangle<int> (0, 0, attributes.width, attributes.height));
            covered.subtract (w.drawn);
            why << "; its window " << attributes.width << "x" << attributes.height << (attributes.map_state == IsViewable ? " shown" : " not shown")
                << ", undrawn " << covered.getBounds().toString();
        }
    }
    if (deviceMs != nullptr)
        *deviceMs = deviceSeenMs >= 0.0 ? deviceSeenMs : (pid > 0 && ms >= 0.0 ? msToAudioDevice (pid, start, 1500.0) : -1.0);
    if (pid > 0)
        endProgram (pid);
    for (auto& w : watched)
        XDamageDestroy (display, w.damage);
    XSync (display, False);
    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);
    return ms;
}

juce::File besideThisProgram (const juce::String& relative)
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile (relative);
}

void BM_FirstWindow (benchmark::State& state, bool busy)
{
    // CORVANTA_BENCH_PROGRAM=<path>: another build of the program (an earlier one, to compare).
    const char* other = std::getenv ("CORVANTA_BENCH_PROGRAM");
    const auto program = other != nullptr ? juce::File (other) : besideThisProgram ("../programs/Corvanta");
    const auto peer = besideThisProgram ("corvanta_bench_bare_window");
    if (! program.existsAsFile() || ! peer.existsAsFile())
    {
        state.SkipWithError ("build Corvanta and corvanta_bench_bare_window first");
        return;
    }
    // A display keeps running between programs, as a desktop's does: an X server whose last
    // client leaves starts afresh, and a program started meanwhile may lose its first window.
    std::unique_ptr<Display, int (*) (Display*)> displayKeptOpen (XOpenDisplay (nullptr), XCloseDisplay);
    juce::TemporaryFile programHome, peerHome;
    programHome.getFile().createDirectory();
    peerHome.getFile().createDirectory();
    // A user who answered the crash-report question at an earlier start.
    const auto settings = programHome.getFile().getChildFile (".config/Corvanta/Corvanta.settings");
    settings.getParentDirectory().createDirectory();
    settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                              "  <VALUE name=\"sentryConsentAsked\" val=\"1\"/>\n  <VALUE name=\"sentryConsent\" val=\"0\"/>\n"
                              "</PROPERTIES>\n");
    // The first start of each makes its settings and caches: the timed starts are a user's next ones.
    juce::String why;
    if (msToFirstWindow (program, programHome.getFile(), why) < 0.0 || msToFirstWindow (peer, peerHome.getFile(), why) < 0.0)
    {
        state.SkipWithError (("no first window within 30 s (is there a display?): " + why).toRawUTF8());
        return;
    }
    std::unique_ptr<BusyBatch> batch;
    std::vector<SampleModel> notes;
    if (busy)
    {
        notes = instrument (88, 10.0);
        batch = std::make_unique<BusyBatch> (notes, BusyBatch::threadCount());
    }
    std::vector<double> programMs, peerMs, deviceMs;
    int deviceBeforeWindow = 0;
    for (auto _ : state)
    {
        double device = -1.0;
        const double p = msToFirstWindow (program, programHome.getFile(), why, &device);
        const double b = p < 0.0 ? -1.0 : msToFirstWindow (peer, peerHome.getFile(), why);
        if (p < 0.0 || b < 0.0)
        {
            state.SkipWithError (("a start showed no window: " + why).toRawUTF8());
            break;
        }
        programMs.push_back (p);
        peerMs.push_back (b);
        if (device >= 0.0)
            deviceMs.push_back (device);
        deviceBeforeWindow += device >= 0.0 && device <= p ? 1 : 0;
        state.SetIterationTime (p / 1000.0);
    }
    batch.reset();
    state.counters["program_median_ms"] = median (programMs);
    state.counters["program_worst_ms"] = worst (programMs);
    state.counters["peer_median_ms"] = median (peerMs);
    state.counters["peer_worst_ms"] = worst (peerMs);
    state.counters["ratio_median"] = median (peerMs) > 0.0 ? median (programMs) / median (peerMs) : 0.0;
    state.counters["device_median_ms"] = median (deviceMs);
    state.counters["runs_device_before_window"] = deviceBeforeWindow;
    state.counters["runs_without_device"] = (double) (programMs.size() - deviceMs.size());
    programHome.getFile().deleteRecursively();
    peerHome.getFile().deleteRecursively();
}

const bool registered = [] {
    for (const bool busy : { false, true })
        benchmark::RegisterBenchmark ((std::string ("BM_FirstWindow/88x10s/48000") + (busy ? "/busy" : "")).c_str(),
                                      [busy] (benchmark::State& state) { BM_FirstWindow (state, busy); })
            ->UseManualTime()
            ->Iterations (10)
            ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace
