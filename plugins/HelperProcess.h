#pragma once

// Starting and ending the helper program CorvantaPluginScan.

#include <juce_core/juce_core.h>

#include <memory>

/** The helper beside the program `executable` or in its development build folders (the first of
    seven places that holds a file); `executable` itself when none does, since the program accepts
    the helper's scan command line too. Callers pass the running program's own file. */
juce::File findPluginScanHelper (const juce::File& executable);

/** Starts `arguments` (program first) with no pipes read: the output goes nowhere, so a chatty
    plugin can never stall on a full pipe. Empty when the program is not an executable file or the
    start fails. */
std::unique_ptr<juce::ChildProcess> startHelperProcess (const juce::StringArray& arguments);

/** Kills a still-running helper and waits for it, so no zombie is left; then drops it. */
void killAndReapHelper (std::unique_ptr<juce::ChildProcess>& process);

/** A helper started in a process group of its own. A plugin loaded by the helper may fork (a
    licence checker, a crash reporter, a server of its own); ending only the helper's pid would
    leave those running. Ending this ends the whole group. The leader is reaped only after the
    group has been signalled, so its pid (the group's id) cannot be reused by then.
    The calls match juce::ChildProcess, including its exit codes: a helper killed by a signal
    reads as exit code 0. */
class HelperProcessGroup
{
public:
    HelperProcessGroup() = default;
    ~HelperProcessGroup();

    HelperProcessGroup (const HelperProcessGroup&) = delete;
    HelperProcessGroup& operator= (const HelperProcessGroup&) = delete;

    /** Starts `arguments` (program first, an absolute path) with its output going nowhere. */
    bool start (const juce::StringArray& arguments);

    bool isRunning();

    /** Sends SIGKILL to every process of the group. */
    bool kill();

    /** Sends SIGTERM to every process of the group: a request, which a helper may hold off while
        it is in a call that must not be cut off (see holdTerminationInSections). */
    bool askToEnd();

    /** Waits for the leader to end (-1: no limit); true when it has. */
    bool waitForProcessToFinish (int timeoutMs);

    juce::uint32 getExitCode();

    /** The leader's pid, which is also the group's id; 0 before a start. */
    int getProcessId() const noexcept { return pid; }

private:
    int pid = 0;
    bool ended = false;
    bool reaped = false;
    juce::uint32 exitCode = 0;

    void reap();
};

/** Starts the helper in its own process group; empty as startHelperProcess. */
std::unique_ptr<HelperProcessGroup> startHelperProcessGroup (const juce::StringArray& arguments);

/** Ends the whole group of the helper, reaps it and drops it. */
void killAndReapHelper (std::unique_ptr<HelperProcessGroup>& process);

/** Ends a helper that holds termination off inside calls that must not be cut off (the isolated
    host while it opens or closes its audio device, whose JACK client shares a lock with every JACK
    program of the machine): asks the group with SIGTERM, which such a helper takes at once
    elsewhere, and leaves the rest to a thread of its own, which waits for the helper to end, kills
    the group after `graceMs` at the latest and reaps it. The caller never waits: a helper takes
    from a few milliseconds to the whole grace to end, and the message thread, which ends the
    isolated host, must go on answering meanwhile. Drops `process`. */
void endHelperAskingFirst (std::unique_ptr<HelperProcessGroup>& process, int graceMs = 5000);

/** How many times the message thread has waited on a helper process (for it to end, start or
    answer). Every such wait is time in which the window cannot answer, as long as the helper or a
    busy machine makes it: tests read this to tell that a path never waits on a helper there. */
int messageThreadWaitsOnHelpers();

/** Counts a wait on a helper that is about to begin, when the calling thread is the message
    thread (see messageThreadWaitsOnHelpers). */
void noteWaitOnHelper();

/** The caption of the button that opens and closes the plugin-scan panel. */
juce::String pluginScanToggleText (bool open);
