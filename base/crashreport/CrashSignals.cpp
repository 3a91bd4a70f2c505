/*
 * Arming renders a complete crash event to JSON ahead of time and cuts it in two where the
 * signal's name belongs; a fatal signal then writes first half, name and second half to a file and
 * passes the signal on. The atomic pointer is what the handler reads, since it cannot take the
 * mutex that serialises arming and disarming. Arming again swaps in a new event but leaves the
 * installed handlers alone, and disarming puts the earlier handlers back before the events are
 * freed.
 */
#include "base/crashreport/CrashSignals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvanta::crashreport
{
namespace
{
// Marks the cut in the rendered JSON. Letters and underscores need no JSON escaping, so the search
// finds it unchanged.
constexpr const char* placeholder = "__corvanta_signal__";

struct PreparedEvent
{
    std::string path, prefix, suffix;
};

constexpr int fatalSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT };

std::atomic<const PreparedEvent*> current { nullptr };
std::mutex armLock;
std::vector<std::unique_ptr<PreparedEvent>> prepared; // kept until disarmed: a handler may be reading one
struct sigaction previous[NSIG];
bool armed = false;

const char* signalName (int sig)
{
    switch (sig)
    {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "SIGNAL";
    }
}

void writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // The system may accept fewer bytes than asked: if 60 of 100 are taken, the next round
        // offers the remaining 40.
        const auto n = ::write (fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= (size_t) n;
    }
}

// Async-signal-safe: open, write, close, sigaction and raise only.
void onFatalSignal (int sig)
{
    if (const auto* event = current.exchange (nullptr)) // one report, even if writing it crashes
    {
        const int fd = ::open (event->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
        {
            writeAll (fd, event->prefix.data(), event->prefix.size());
            const char* name = signalName (sig);
            writeAll (fd, name, std::strlen (name));
            writeAll (fd, event->suffix.data(), event->suffix.size());
            ::close (fd);
        }
    }
    ::sigaction (sig, &previous[sig], nullptr);
    ::raise (sig);
}
} // namespace

void armCrashSignals (const juce::File& database, const juce::var& event)
{
    auto* object = event.getDynamicObject();
    if (object == nullptr)
        return;

    // One id serves as both the event's id and the file name, so a stored crash can be matched to
    // its file.
    const juce::Uuid id;
    object->setProperty ("event_id", id.toDashedString());
    object->setProperty ("level", "fatal");
    auto mechanism = std::make_unique<juce::DynamicObject>();
    mechanism->setProperty ("type", "signalhandler");
    mechanism->setProperty ("handled", false);
    auto exception = std::make_unique<juce::DynamicObject>();
    exception->setProperty ("type", placeholder);
    exception->setProperty ("value", "fatal signal");
    exception->setProperty ("mechanism", mechanism.release());
    auto exceptions = std::make_unique<juce::DynamicObject>();
    exceptions->setProperty ("values", juce::Array<juce::var> { juce::var (exception.release()) });
    object->setProperty ("exception", exceptions.release());

    const auto json = juce::JSON::toString (event).toStdString();
    const auto split = json.find (placeholder);
    if (split == std::string::npos)
        return;

    auto next = std::make_unique<PreparedEvent>();
    next->path = database.getChildFile ("crash-" + id.toDashedString() + ".json").getFullPathName().toStdString();
    next->prefix = json.substr (0, split);
    next->suffix = json.substr (split + std::strlen (placeholder));

    const std::lock_guard<std::mutex> lock (armLock);
    // The strings are complete before the pointer is published, so a signal arriving here sees
    // either the old event or the whole new one.
    current = next.get();
    prepared.push_back (std::move (next));
    // Only the first arming installs handlers. A second installation would save onFatalSignal as
    // its own predecessor, and a crash would then be handed back to it endlessly.
    if (! armed)
    {
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        sigemptyset (&action.sa_mask);
        // Runs the handler on the thread's alternate stack where one is set up, which matters when
        // the crash is a stack overflow.
        action.sa_flags = SA_ONSTACK;
        for (int sig : fatalSignals)
            ::sigaction (sig, &action, &previous[sig]);
        armed = true;
    }
}

void disarmCrashSignals()
{
    const std::lock_guard<std::mutex> lock (armLock);
    if (armed)
    {
        for (int sig : fatalSignals)
            ::sigaction (sig, &previous[sig], nullptr);
        armed = false;
    }
    current = nullptr;
    prepared.clear();
}
} // namespace corvanta::crashreport
