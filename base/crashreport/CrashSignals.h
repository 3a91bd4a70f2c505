#pragma once

// Fatal-signal capture for the crash-report layer. While armed, a crash (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) writes one prepared event file into the crash database and then
// hands the signal on to the handler that was there before (normally: the process ends).
// The event is rendered in advance, so the handler only opens, writes and closes a file.

#include <juce_core/juce_core.h>

namespace corvanta::crashreport
{
/** Prepares the crash event (`event` with its exception type left to the signal) for
    `database` and installs the handlers; calling it again replaces the prepared event. */
void armCrashSignals (const juce::File& database, const juce::var& event);

/** Restores the previous handlers. */
void disarmCrashSignals();
} // namespace corvanta::crashreport
