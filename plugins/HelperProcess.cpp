/*
 * Finds, starts, watches and ends the helper program, either through juce::ChildProcess or as the
 * leader of a process group of its own. A group is spawned by start, observed with waitid so that
 * its ended leader stays a zombie, and reaped only in the destructor, after the SIGKILL to the
 * group. Dropping the pointer is thus what ends a group, and endHelperAskingFirst moves that drop
 * to a detached thread, behind a SIGTERM and a grace time. Waits reported from the message thread
 * add to one process-wide counter.
 */
#include "plugins/HelperProcess.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>
#include <csignal>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

juce::File findPluginScanHelper (const juce::File& executable)
{
    const juce::String name ("CorvantaPluginScan");
    const auto d = executable.getParentDirectory();
    // For /w/build/x/App_artefacts/Debug/App, u3 is /w/build and u4 is /w, so the second place is
    // /w/build/CorvantaPluginScan_artefacts/CorvantaPluginScan. The order decides when several
    // builds are present.
    const auto u3 = d.getParentDirectory().getParentDirectory().getParentDirectory();
    const auto u4 = u3.getParentDirectory();
    const juce::File places[] = {
        d.getChildFile (name),
        u3.getChildFile ("CorvantaPluginScan_artefacts").getChildFile (name),
        u4.getChildFile ("CorvantaPluginScan_artefacts").getChildFile (name),
        u4.getChildFile ("build").getChildFile ("CorvantaPluginScan_artefacts").getChildFile (name),
        u4.getChildFile ("Build-Win").getChildFile ("CorvantaPluginScan_artefacts").getChildFile (name),
        u4.getChildFile ("Build-Win").getChildFile ("Debug").getChildFile (name),
        u4.getChildFile ("Build-Win").getChildFile ("Release").getChildFile (name),
    };
    for (const auto& place : places)
        if (place.existsAsFile())
            return place;
    return executable;
}

namespace
{
// A child process forks before exec, so a missing program would "start" and end at once; checking
// first turns that into the start failure it is.
bool namesARunnableProgram (const juce::StringArray& arguments)
{
    // A bare program name is refused: juce::File expects an absolute path, and posix_spawn would
    // not look the name up in PATH either.
    if (arguments.isEmpty() || ! juce::File::isAbsolutePath (arguments[0]))
        return false;
    const juce::File program (arguments[0]);
    return program.existsAsFile() && ::access (program.getFullPathName().toRawUTF8(), X_OK) == 0;
}
} // namespace

std::unique_ptr<juce::ChildProcess> startHelperProcess (const juce::StringArray& arguments)
{
    if (! namesARunnableProgram (arguments))
        return {};
    auto process = std::make_unique<juce::ChildProcess>();
    if (! process->start (arguments, 0))
        return {};
    return process;
}

void killAndReapHelper (std::unique_ptr<juce::ChildProcess>& process)
{
    if (process == nullptr)
        return;
    if (process->isRunning())
    {
        process->kill();
        // Holds the caller for up to 10 seconds while the killed helper ends.
        process->waitForProcessToFinish (10000);
    }
    process.reset();
}

HelperProcessGroup::~HelperProcessGroup()
{
    // The signal goes out before the reap, since reaping gives up the pid that names the group.
    // reap() then blocks until the leader is gone.
    if (pid > 0 && ! reaped)
    {
        kill();
        reap();
    }
}

bool HelperProcessGroup::start (const juce::StringArray& arguments)
{
    // One object starts one helper: pid stays set after the helper has ended, so a second start is
    // refused.
    if (pid > 0 || arguments.isEmpty())
        return false;
    std::vector<std::string> storage;
    for (const auto& a : arguments)
        storage.push_back (a.toStdString());
    // The pointers are taken only once storage is complete: growing that vector moves its strings,
    // and short strings hold their characters inside themselves.
    std::vector<char*> argv;
    for (auto& a : storage)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The group is made by the spawn itself, before the program runs: no window in which the
    // helper (or a plugin it loads) could fork outside it.
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t child = 0;
    // posix_spawn returns the error number itself, 0 for success, so errno is not consulted.
    const int result = posix_spawn (&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    if (result != 0)
        return false;
    pid = (int) child;
    return true;
}

bool HelperProcessGroup::isRunning()
{
    if (pid <= 0 || ended)
        return false;
    // Looked at without reaping: the zombie keeps the group's id reserved until kill() ran.
    siginfo_t info {};
    // With WNOHANG, waitid also returns 0 while the leader still runs. si_pid then stays 0, which
    // tells the two cases apart, so info has to start zeroed.
    if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    {
        ended = true;
        return false;
    }
    if (info.si_pid == 0)
        return true;
    ended = true;
    exitCode = info.si_code == CLD_EXITED ? (juce::uint32) info.si_status : 0u;
    return false;
}

bool HelperProcessGroup::kill()
{
    if (pid <= 0 || reaped)
        return false;
    // ESRCH means that no process of the group is left, which is the state asked for, so it counts
    // as success.
    return ::killpg ((pid_t) pid, SIGKILL) == 0 || errno == ESRCH;
}

bool HelperProcessGroup::askToEnd()
{
    if (pid <= 0 || reaped)
        return false;
    return ::killpg ((pid_t) pid, SIGTERM) == 0 || errno == ESRCH;
}

bool HelperProcessGroup::waitForProcessToFinish (int timeoutMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    // Counted once per wait, not per poll, and not at all when the leader has already ended.
    if (isRunning())
        noteWaitOnHelper();
    while (isRunning())
    {
        // The unsigned subtraction stays right when the millisecond counter wraps. A timeout of 0
        // looks at the leader and returns without sleeping.
        if (timeoutMs >= 0 && (int) (juce::Time::getMillisecondCounter() - start) >= timeoutMs)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

juce::uint32 HelperProcessGroup::getExitCode()
{
    // Called for its side effect of noting the exit code. While the leader runs the result is 0,
    // the same as after a clean exit, so only isRunning() tells these apart.
    isRunning();
    return exitCode;
}

void HelperProcessGroup::reap()
{
    if (pid <= 0 || reaped)
        return;
    int status = 0;
    // A signal handled by this process can interrupt the wait; stopping at EINTR would leave the
    // zombie behind.
    while (::waitpid ((pid_t) pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // A code that isRunning() has already noted is kept. Otherwise exit (3) gives 3 here and a
    // death by SIGKILL gives 0.
    if (! ended)
        exitCode = WIFEXITED (status) ? (juce::uint32) WEXITSTATUS (status) : 0u;
    ended = reaped = true;
}

std::unique_ptr<HelperProcessGroup> startHelperProcessGroup (const juce::StringArray& arguments)
{
    if (! namesARunnableProgram (arguments))
        return {};
    auto process = std::make_unique<HelperProcessGroup>();
    if (! process->start (arguments))
        return {};
    return process;
}

void killAndReapHelper (std::unique_ptr<HelperProcessGroup>& process)
{
    // The group is ended whether or not the helper itself is still running: what it forked may be.
    process.reset();
}

void endHelperAskingFirst (std::unique_ptr<HelperProcessGroup>& process, int graceMs)
{
    if (process == nullptr)
        return;
    // With the leader gone or the request not delivered there is nothing to wait for: the reset
    // kills what is left of the group and reaps on the caller's thread.
    if (! process->isRunning() || ! process->askToEnd())
    {
        process.reset();
        return;
    }
    try
    {
        std::thread ([late = std::move (process), graceMs]() mutable {
            // The result does not matter: in time or not, the reset below kills the rest of the
            // group and reaps the leader.
            late->waitForProcessToFinish (graceMs);
            late.reset();
        }).detach();
    }
    catch (const std::system_error&)
    {
        // No thread to wait with: the group (already moved into the lambda) was killed with it.
    }
    process.reset();
}

namespace
{
std::atomic<int> waitsOnHelpersByMessageThread { 0 };
}

int messageThreadWaitsOnHelpers()
{
    return waitsOnHelpersByMessageThread.load();
}

void noteWaitOnHelper()
{
    // Looking the manager up without creating it keeps this count from making a message manager in
    // a process that has none.
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating(); messages != nullptr && messages->isThisTheMessageThread())
        ++waitsOnHelpersByMessageThread;
}

juce::String pluginScanToggleText (bool open)
{
    return open ? juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb4 Hide plugin scan"))
                : juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xbe Plugin scan..."));
}
