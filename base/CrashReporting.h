#pragma once

// Crash-report consent and the crash reporter's start and stop. Message thread only: the
// running flag is not shared with other threads.

#include <juce_core/juce_core.h>

/** 1 given, 0 denied, -1 not decided (also for any other stored value or without settings). */
int readCrashReportConsent();

/** The consent question was answered (`sentryConsentAsked`); false without settings. */
bool wasCrashReportConsentAsked();

/** Stores the consent (and, unless it is -1, that it was asked), saves at once, and starts
    (consent 1) or stops (anything else) the crash reporter. */
void setCrashReportConsent (int consent);

/** Starts the crash reporter when the consent is 1, an endpoint is set and it is not running. */
void initCrashReporting();

/** Sends an info message event with the logger "corvanta" while the crash reporter runs. */
void captureCrashReportMessage (const juce::String& text);

bool isCrashReportingRunning();

/** Stops the crash reporter when it runs. */
void closeCrashReporting();

/** The folder `sentry-db` in the data folder, created when it is not a folder. */
juce::File crashDatabasePath();

/** The crash handler program beside the running executable. */
juce::File crashHandlerPath();

namespace corvanta
{
/** The compiled-in crash-report endpoint (empty unless the build sets CORVANTA_CRASH_REPORT_DSN). */
juce::String crashReportEndpoint();

/** Tests: use another endpoint (an empty text restores the compiled-in one). */
void setCrashReportEndpointForTesting (const juce::String& endpoint);
} // namespace corvanta
