/*
 * Ties the crash reporter to a stored consent value and one running flag. Setting the consent
 * writes it to the settings first and then starts or stops the reporter, while starting reads the
 * value back from those settings, so that order matters. Starting again while running, or stopping
 * while stopped, does nothing. Messages are sent only between a successful start and the next
 * stop, and are dropped without notice otherwise.
 */
#include "base/CrashReporting.h"

#include "base/Settings.h"
#include "base/crashreport/sentry.h"

#ifndef CORVANTA_CRASH_REPORT_DSN
 #define CORVANTA_CRASH_REPORT_DSN ""
#endif

namespace
{
bool running = false;
juce::String endpointOverride;

sentry_value_t passEventUnchanged (sentry_value_t event, void*, void*)
{
    return event;
}

juce::PropertiesFile* settings() { return sharedApplicationProperties().getUserSettings(); }
} // namespace

namespace corvanta
{
juce::String crashReportEndpoint()
{
    return endpointOverride.isNotEmpty() ? endpointOverride : juce::String (CORVANTA_CRASH_REPORT_DSN);
}

void setCrashReportEndpointForTesting (const juce::String& endpoint)
{
    endpointOverride = endpoint;
}
} // namespace corvanta

int readCrashReportConsent()
{
    auto* s = settings();
    if (s == nullptr)
        return -1;
    // A stored 2, for example, reads as -1, so it can never start the reporter.
    const int consent = s->getIntValue ("sentryConsent", -1);
    return consent == 1 || consent == 0 ? consent : -1;
}

bool wasCrashReportConsentAsked()
{
    auto* s = settings();
    return s != nullptr && s->getBoolValue ("sentryConsentAsked", false);
}

void setCrashReportConsent (int consent)
{
    auto* s = settings();
    if (s == nullptr)
        return;

    // Going back to -1 leaves an earlier "asked" mark in place.
    s->setValue ("sentryConsent", consent);
    if (consent != -1)
        s->setValue ("sentryConsentAsked", true);
    saveSettingsIfNeeded();

    // initCrashReporting reads the consent again, so the value must already be stored here.
    if (consent == 1)
        initCrashReporting();
    else
        closeCrashReporting();
}

juce::File crashDatabasePath()
{
    const auto folder = getUserDataFolder().getChildFile ("sentry-db");
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File crashHandlerPath()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("crashpad_handler");
}

void initCrashReporting()
{
    const auto endpoint = corvanta::crashReportEndpoint();
    // A second sentry_init without a close in between is prevented by the running flag.
    if (running || readCrashReportConsent() != 1 || endpoint.isEmpty())
        return;

    const auto release = juce::String ("corvanta@") + JUCE_APPLICATION_VERSION_STRING;
    auto* options = sentry_options_new();
    sentry_options_set_dsn (options, endpoint.toRawUTF8());
    sentry_options_set_release (options, release.toRawUTF8());
    sentry_options_set_environment (options, "production");
    sentry_options_set_debug (options, 0);
    sentry_options_set_database_pathw (options, crashDatabasePath().getFullPathName().toWideCharPointer());
    if (const auto handler = crashHandlerPath(); handler.existsAsFile())
        sentry_options_set_handler_pathw (options, handler.getFullPathName().toWideCharPointer());
    // Returning the event as it came means nothing is filtered or dropped at this point.
    sentry_options_set_before_send (options, passEventUnchanged, nullptr);

    // sentry_init takes ownership of the options, so they are not freed here even when it fails;
    // running then stays false and a later call may try again.
    if (sentry_init (options) == 0)
    {
        running = true;
        sentry_set_tag ("build_kind", "release");
        sentry_set_tag ("os.family", "linux");
    }
}

void captureCrashReportMessage (const juce::String& text)
{
    if (running)
        sentry_capture_event (sentry_value_new_message_event (SENTRY_LEVEL_INFO, "corvanta", text.toRawUTF8()));
}

bool isCrashReportingRunning()
{
    return running;
}

void closeCrashReporting()
{
    if (running)
    {
        sentry_close();
        running = false;
    }
}
