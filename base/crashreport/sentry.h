#pragma once

// A small crash-report layer of our own with the calling shape of sentry-native's C interface,
// for the calls the application uses. Events are stored as JSON files in the database folder,
// and while the layer is initialised a fatal signal stores a crash event there too (see
// CrashSignals.h); nothing leaves the machine: there is no transport yet. Before an event is stored, the user's name and home paths are
// removed from every text in it, so the privacy promise of the consent dialog holds.
//
// Threads: every call may come from any thread; the state is guarded by one mutex.

#include <juce_core/juce_core.h>

#include <cstdint>

struct sentry_options_s;
using sentry_options_t = sentry_options_s;

/** A value of an event: null, string, number, bool, list or object. */
struct sentry_value_t
{
    juce::var value;
};

struct sentry_uuid_t
{
    char bytes[16];
};

enum sentry_level_t
{
    SENTRY_LEVEL_DEBUG = -1,
    SENTRY_LEVEL_INFO = 0,
    SENTRY_LEVEL_WARNING = 1,
    SENTRY_LEVEL_ERROR = 2,
    SENTRY_LEVEL_FATAL = 3,
};

using sentry_event_function_t = sentry_value_t (*) (sentry_value_t event, void* hint, void* closure);

sentry_options_t* sentry_options_new();
void sentry_options_set_dsn (sentry_options_t* opts, const char* dsn);
void sentry_options_set_release (sentry_options_t* opts, const char* release);
void sentry_options_set_environment (sentry_options_t* opts, const char* environment);
void sentry_options_set_debug (sentry_options_t* opts, int debug);
/** The folder that receives the event files: UTF-8 or wide characters. */
void sentry_options_set_database_path (sentry_options_t* opts, const char* path);
void sentry_options_set_database_pathw (sentry_options_t* opts, const wchar_t* path);
/** Accepted for the calling shape; this layer has no out-of-process crash handler. */
void sentry_options_set_handler_pathw (sentry_options_t* opts, const wchar_t* path);
void sentry_options_set_before_send (sentry_options_t* opts, sentry_event_function_t func, void* data);

/** Takes ownership of the options. Returns 0 on success; non-zero when the options are missing
    a DSN or a database path, or the database folder cannot be created. */
int sentry_init (sentry_options_t* options);
/** Ends the session; later captures store nothing. Returns 0. */
int sentry_close();

void sentry_set_tag (const char* key, const char* value);

sentry_value_t sentry_value_new_null();
sentry_value_t sentry_value_new_object();
sentry_value_t sentry_value_new_string (const char* text);
int sentry_value_set_by_key (sentry_value_t object, const char* key, sentry_value_t value);
int sentry_value_is_null (sentry_value_t value);

sentry_value_t sentry_value_new_message_event (sentry_level_t level, const char* logger, const char* text);

/** Fills in release, environment, tags and an id, runs the before-send hook, scrubs personal
    data and stores the event. Returns the event id, or the nil id when nothing was stored. */
sentry_uuid_t sentry_capture_event (sentry_value_t event);

int sentry_uuid_is_nil (const sentry_uuid_t* uuid);

namespace corvanta::crashreport
{
/** Replaces the user's home folder paths and user names in a text (used on every event text). */
juce::String scrubPersonalData (const juce::String& text);
} // namespace corvanta::crashreport
