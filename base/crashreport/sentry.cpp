/*
 * Keeps one crash-report session per process and stores its events as JSON files. Initialising
 * installs the options in a shared state, and that state supplies release, environment and tags to
 * both captured events and the crash event prepared in advance. A captured event gets its id and
 * session fields, passes through the optional hook, is scrubbed of personal data and is then
 * written. Without a session, tags and captures are ignored. The state's lock is taken before the
 * one inside the crash-signal code, an order that new code must keep.
 */
#include "base/crashreport/sentry.h"

#include "base/crashreport/CrashSignals.h"
#include "base/AtomicFileWriter.h"

#include <mutex>

// Filled by the setters while the caller still owns it; sentry_init takes it over, and from then
// on it is read under the state's lock.
struct sentry_options_s
{
    juce::String dsn, release, environment, databasePath, handlerPath;
    int debug = 0;
    sentry_event_function_t beforeSend = nullptr;
    void* beforeSendData = nullptr;
};

namespace
{
struct State
{
    std::mutex lock;
    std::unique_ptr<sentry_options_s> options; // null while not initialised
    juce::NamedValueSet tags;
};

// Built on first use, which the language makes thread-safe, so calls during static initialisation
// also find a valid state.
State& state()
{
    static State s;
    return s;
}

// A null pointer becomes an empty string, so the setters and value functions accept missing text.
juce::String text (const char* s) { return s != nullptr ? juce::String::fromUTF8 (s) : juce::String(); }
juce::String wideText (const wchar_t* s) { return s != nullptr ? juce::String (s) : juce::String(); }

/** Fills in what every event carries: platform, release, environment and the tags. */
void addSessionFields (juce::DynamicObject& e, const State& s)
{
    e.setProperty ("platform", "native");
    e.setProperty ("release", s.options->release);
    e.setProperty ("environment", s.options->environment);
    auto tags = std::make_unique<juce::DynamicObject>();
    for (const auto& t : s.tags)
        tags->setProperty (t.name, t.value);
    e.setProperty ("tags", tags.release());
}

// Rebuilds lists and objects recursively instead of editing them, so the caller's event keeps its
// original texts. Numbers, bools and null pass through unchanged.
juce::var scrub (const juce::var& v)
{
    if (v.isString())
        return corvanta::crashreport::scrubPersonalData (v.toString());
    if (auto* list = v.getArray())
    {
        juce::Array<juce::var> out;
        for (const auto& item : *list)
            out.add (scrub (item));
        return out;
    }
    if (auto* object = v.getDynamicObject())
    {
        auto out = std::make_unique<juce::DynamicObject>();
        for (const auto& p : object->getProperties())
            out->setProperty (p.name, scrub (p.value));
        return out.release();
    }
    return v;
}

/** Prepares the event a crash would store; called whenever the session fields change. It is
    scrubbed here like every captured event, since the signal handler can only copy it out. */
void prepareCrashEvent (const State& s)
{
    auto event = std::make_unique<juce::DynamicObject>();
    addSessionFields (*event, s);
    corvanta::crashreport::armCrashSignals (juce::File (s.options->databasePath), scrub (juce::var (event.release())));
}

/** Replaces whole-word occurrences of `word` (letters, digits, '.', '_' and '-' do not break a word). */
juce::String replaceWord (const juce::String& s, const juce::String& word, const juce::String& with)
{
    // An empty name has nothing to replace, and a one-letter name would match unrelated single
    // letters.
    if (word.length() < 2)
        return s;
    auto isWordChar = [] (juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == '.'; };
    juce::String out;
    int from = 0;
    for (int i = s.indexOf (word); i >= 0; i = s.indexOf (from, word))
    {
        // With the word "ann", the text "ann's annex" becomes "<user>'s annex": the first match
        // ends before an apostrophe, the second before the letter "e", so it is copied back as it
        // was. The search goes on in the source text, so inserted replacements are not searched
        // again.
        const int end = i + word.length();
        const bool startsWord = i == 0 || ! isWordChar (s[i - 1]);
        const bool endsWord = end >= s.length() || ! isWordChar (s[end]);
        out << s.substring (from, i) << (startsWord && endsWord ? with : word);
        from = end;
    }
    return out + s.substring (from);
}
} // namespace

namespace corvanta::crashreport
{
juce::String scrubPersonalData (const juce::String& input)
{
    auto s = input;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    // The current user's home goes first, so it shortens to "~" before the general patterns see
    // it. The length test keeps a home of "/" from turning each slash into "~".
    if (home.length() > 1)
        s = s.replace (home, "~");

    // Home folders of any user, in Linux, macOS and Windows spellings (in any letter case). The
    // name runs to the next separator, spaces included (Windows user names may hold them).
    for (const char* root : { "/home/", "/Users/", "\\Users\\" })
    {
        // Searching on from i + 1 steps past the root just handled, so the loop ends even though
        // the root stays in the text.
        for (int i = s.indexOfIgnoreCase (root); i >= 0; i = s.indexOfIgnoreCase (i + 1, root))
        {
            const int nameStart = i + (int) std::strlen (root);
            int nameEnd = nameStart;
            while (nameEnd < s.length() && ! juce::String ("/\\\t\r\n\"'").containsChar (s[nameEnd]))
                ++nameEnd;
            // In "/home/ann/x" the name spans positions 6 to 9, giving "/home/<user>/x". An empty
            // name, or one already replaced, is left alone.
            if (nameEnd > nameStart && s.substring (nameStart, nameEnd) != "<user>")
                s = s.replaceSection (nameStart, nameEnd - nameStart, "<user>");
        }
    }

    for (const auto& name : { juce::SystemStats::getLogonName(), juce::SystemStats::getFullUserName() })
        s = replaceWord (s, name.trim(), "<user>");
    return s;
}
} // namespace corvanta::crashreport

sentry_options_t* sentry_options_new() { return new sentry_options_s(); }
void sentry_options_set_dsn (sentry_options_t* o, const char* dsn) { if (o) o->dsn = text (dsn); }
void sentry_options_set_release (sentry_options_t* o, const char* r) { if (o) o->release = text (r); }
void sentry_options_set_environment (sentry_options_t* o, const char* e) { if (o) o->environment = text (e); }
void sentry_options_set_debug (sentry_options_t* o, int debug) { if (o) o->debug = debug; }
void sentry_options_set_database_path (sentry_options_t* o, const char* p) { if (o) o->databasePath = text (p); }
void sentry_options_set_database_pathw (sentry_options_t* o, const wchar_t* p) { if (o) o->databasePath = wideText (p); }
void sentry_options_set_handler_pathw (sentry_options_t* o, const wchar_t* p) { if (o) o->handlerPath = wideText (p); }

void sentry_options_set_before_send (sentry_options_t* o, sentry_event_function_t func, void* data)
{
    if (o != nullptr)
    {
        o->beforeSend = func;
        o->beforeSendData = data;
    }
}

int sentry_init (sentry_options_t* options)
{
    // Owned from the first line, so the options are freed on the failing returns too and the
    // caller must not use them afterwards.
    std::unique_ptr<sentry_options_s> owned (options);
    if (owned == nullptr || owned->dsn.isEmpty() || ! juce::File::isAbsolutePath (owned->databasePath))
        return 1;
    const juce::File database (owned->databasePath);
    if (! database.isDirectory() && ! database.createDirectory())
        return 1;

    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.lock);
    // The options must be in place before the crash event is prepared, which reads them.
    // Initialising again frees the former options and starts without the former tags.
    s.options = std::move (owned);
    s.tags.clear();
    prepareCrashEvent (s);
    return 0;
}

int sentry_close()
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.lock);
    // Disarming under the state's lock keeps a concurrent sentry_set_tag from arming again in
    // between; once the options are gone, that call does nothing.
    corvanta::crashreport::disarmCrashSignals();
    s.options.reset();
    s.tags.clear();
    return 0;
}

void sentry_set_tag (const char* key, const char* value)
{
    auto& s = state();
    const std::lock_guard<std::mutex> lock (s.lock);
    if (s.options != nullptr && key != nullptr)
    {
        s.tags.set (juce::Identifier (text (key)), text (value));
        // The signal handler can only write what was rendered beforehand, so each tag change
        // renders the crash event anew.
        prepareCrashEvent (s);
    }
}

sentry_value_t sentry_value_new_null() { return {}; }
sentry_value_t sentry_value_new_object() { return { juce::var (new juce::DynamicObject()) }; }
sentry_value_t sentry_value_new_string (const char* s) { return { text (s) }; }

// The object is shared by reference although the struct is passed by value, so the caller's copy
// sees the new property. Returns 1 when the target is no object or the key is null.
int sentry_value_set_by_key (sentry_value_t object, const char* key, sentry_value_t value)
{
    if (auto* o = object.value.getDynamicObject(); o != nullptr && key != nullptr)
    {
        o->setProperty (juce::Identifier (text (key)), value.value);
        return 0;
    }
    return 1;
}

int sentry_value_is_null (sentry_value_t value) { return value.value.isVoid() || value.value.isUndefined() ? 1 : 0; }

sentry_value_t sentry_value_new_message_event (sentry_level_t level, const char* logger, const char* message)
{
    static const char* const names[] = { "debug", "info", "warning", "error", "fatal" };
    auto event = sentry_value_new_object();
    // Levels start at -1, so adding 1 gives the index: SENTRY_LEVEL_WARNING (1) picks entry 2,
    // "warning". Values out of range are clamped to "debug" or "fatal".
    sentry_value_set_by_key (event, "level", sentry_value_new_string (names[juce::jlimit (0, 4, (int) level + 1)]));
    if (logger != nullptr)
        sentry_value_set_by_key (event, "logger", sentry_value_new_string (logger));
    auto messageObject = sentry_value_new_object();
    sentry_value_set_by_key (messageObject, "formatted", sentry_value_new_string (message));
    sentry_value_set_by_key (event, "message", messageObject);
    return event;
}

sentry_uuid_t sentry_capture_event (sentry_value_t event)
{
    sentry_uuid_t nil {};
    auto& s = state();
    std::unique_lock<std::mutex> lock (s.lock);
    if (s.options == nullptr || event.value.getDynamicObject() == nullptr)
        return nil;

    const juce::Uuid id;
    auto* e = event.value.getDynamicObject();
    e->setProperty ("event_id", id.toDashedString());
    e->setProperty ("timestamp", juce::Time::getCurrentTime().toISO8601 (true));
    addSessionFields (*e, s);

    // Copied while locked, because another thread may close the session and free the options once
    // the lock is released.
    const auto beforeSend = s.options->beforeSend;
    void* const closure = s.options->beforeSendData;
    const juce::File database (s.options->databasePath);
    lock.unlock(); // the hook may call back into this layer

    // The hook's return value replaces the event, and a null value drops it. The id was fixed
    // earlier, so file name and returned id do not depend on the hook.
    if (beforeSend != nullptr)
        event = beforeSend (event, nullptr, closure);
    if (sentry_value_is_null (event))
        return nil;

    // Scrubbing comes after the hook so that texts the hook adds are covered as well.
    const auto json = juce::JSON::toString (scrub (event.value));
    const auto target = database.getChildFile (id.toDashedString() + ".json");
    // Through the program's writer: its temporary name is one the start-up clean-up knows.
    if (! corvanta::writeTextFileAtomically (target, json))
        return nil;

    sentry_uuid_t result;
    std::memcpy (result.bytes, id.getRawData(), sizeof (result.bytes));
    return result;
}

int sentry_uuid_is_nil (const sentry_uuid_t* uuid)
{
    // A missing id counts as nil, the same as sixteen zero bytes.
    if (uuid == nullptr)
        return 1;
    for (char b : uuid->bytes)
        if (b != 0)
            return 0;
    return 1;
}
