#pragma once

// The program's signal handling, set up in one place at start.
//
// A logout, a system shutdown or Ctrl+C in a terminal ends the windowed program with SIGTERM or
// SIGINT. Left at the system's default, the process would end where it stands: no destructor
// runs, so a loaded plugin's crash sentinel stays behind (and the next start blames the plugin
// for a crash that never happened), pending settings are lost and a running job is cut off. Here
// the signal only wakes the message loop (the handler writes one byte into a pipe, which is
// async-signal-safe); the loop then asks the application to quit on the message thread, and the
// program ends through its normal shutdown.
//
// A message thread stuck where no loop runs (inside a plugin's code) never takes that request:
// a watchdog thread, woken by the handler through a semaphore, then ends the process by the
// signal after a grace period (endProcessWhenQuitStalls).
//
// Threads: installProgramSignalHandling runs on the message thread; the handler on whichever
// thread the system picks; `onQuitSignal` on the message thread, from the event loop; the
// watchdog on a thread of its own.

#include <functional>

namespace corvanta
{
/** Installs the program's signal handling. With `onQuitSignal` set, SIGTERM and SIGINT call it on
    the message thread, once per signal received, instead of ending the process. An empty
    function leaves SIGTERM and SIGINT as the process had them before the first call (worker
    modes keep the system's default: they end with their parent through SIGTERM). Needs the
    message manager; call on the message thread. */
void installProgramSignalHandling (std::function<void()> onQuitSignal);

/** Bounds the quit that SIGTERM or SIGINT asks for. The request waits for the message thread,
    which may be stuck (inside a plugin that never returns from its preparation, say). When the
    message thread has not taken the request within `takeWithinMs` of the first signal, or the
    program still runs `endWithinMs` after it, the process ends as the signal's default action
    ends it: its exit status names the signal. Nothing is written on the way out, so what a crash
    would leave is left (the crash sentinel of a plugin being created or in use), and a file being
    written through a temporary file keeps its former content. While a `TerminationHold` lives
    (JACK's shared database), the end waits for it. Needs installProgramSignalHandling with a
    callback; an empty install stands the bound down. Call on the message thread. */
void endProcessWhenQuitStalls (int takeWithinMs, int endWithinMs);

/** For the helper modes, which end when the program that started them sends SIGTERM (or when it
    dies: the helpers ask for SIGTERM then). Some library calls must not be cut off half-way: the
    JACK client library opens and closes a database in /dev/shm that every JACK program of the
    machine shares, and a process killed while it holds that database's lock leaves every later
    JACK program waiting for ever. After this call SIGTERM still ends the process as the system's
    default does, at once, except while a `TerminationHold` lives on any thread: then the
    process ends as the last hold ends. Call once, early, on the main thread. */
void holdTerminationInSections();

/** While it lives, SIGTERM waits (see holdTerminationInSections), and so does the end of a
    stalled quit (see endProcessWhenQuitStalls). Holds may nest and may live on several threads at
    once. Without either it does nothing. */
class TerminationHold
{
public:
    TerminationHold() noexcept;
    ~TerminationHold();
    TerminationHold (const TerminationHold&) = delete;
    TerminationHold& operator= (const TerminationHold&) = delete;
};
} // namespace corvanta
