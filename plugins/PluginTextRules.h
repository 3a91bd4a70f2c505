#pragma once

// Small text rules shared by the catalogue's files: quoted splitting, reason tags, quarantine
// entry keys, plugin keys and the host-list entry match.

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

/** Splits `text` at any of `delimiters`. A quote character of `quotes` at the start of a token or
    after a blank, with a partner later in the text, groups everything up to that partner
    (delimiters inside do not split; the quotes stay in the token); any other quote is a plain
    character, so an apostrophe in a folder name or an error text never swallows the rest.
    Tokens are returned as found (not trimmed). */
juce::StringArray splitQuotedTokens (const juce::String& text, const juce::String& delimiters, const juce::String& quotes);

/** A reason's tags: split at ";" (not inside paired quotes), trimmed, empty ones dropped. */
juce::StringArray splitReasonTags (const juce::String& reason);
juce::String joinReasonTags (const juce::StringArray& tags);
juce::String addHistoryTagToReason (const juce::String& tag, const juce::String& reason);
void preserveCrashHistoryTag (const juce::String& existingReason, juce::String& newReason);
juce::String removeSlowLoadHistoryTag (const juce::String& reason);

/** "__CV_QNAME__:": a quarantine key that names a plugin by its name. */
extern const char* const quarantineNamePrefix;
/** " | ", between the time, the name, the reason and the key of a quarantine entry. */
extern const char* const quarantineEntrySeparator;
/** The key of a quarantine entry: the text after the last " | ", trimmed (a bare entry whole),
    read back from its field form (corvanta::textFromStoredField). */
juce::String quarantineEntryKey (const juce::String& entry);
/** A key as a quarantine entry holds it: a path or identifier holding " | " is written in its
    field form (corvanta::storedField), so the entry's key is still the text after its last " | ". */
juce::String quarantineEntryKeyField (const juce::String& key);
/** An entry as the quarantine window shows it: its key spelled as it is, not in its field form. */
juce::String quarantineEntryShown (const juce::String& entry);
bool isQuarantineNameKey (const juce::String& key);
bool looksLikePluginPath (const juce::String& text);
/** The text after the last "/" (the whole text when it has none). */
juce::String lastPathComponent (const juce::String& path);
/** The extension of a path's last part: its last "." and what follows, ASCII letters lower-cased;
    empty when it has none. Read on the bytes, as lastPathComponent: in a path in Latin-1, JUCE's
    character counting and its character stepping disagree, so its cutting functions cut wrongly. */
juce::String pathExtensionLowerCase (const juce::String& path);
/** The last part of a path without its extension, on the bytes. */
juce::String pathNameWithoutExtension (const juce::String& path);
/** The text before the first `separator` (all of it when there is none), on the bytes. */
juce::String textBeforeFirst (const juce::String& text, char separator);
/** Control characters (line breaks included) become blanks: texts that go into one line. */
juce::String withControlCharactersAsBlanks (const juce::String& text);
bool containsLineBreak (const juce::String& text);

/** The identifier key (identifier string, trimmed) and the file key (fileOrIdentifier, trimmed). */
juce::String pluginIdentifierKey (const juce::PluginDescription& description);
juce::String pluginFileKey (const juce::PluginDescription& description);
/** The crash sentinel's key: the file key, else the identifier key. */
juce::String pluginRuntimeKey (const juce::PluginDescription& description);

/** A plugin's identifier string as a host-list entry: one whose name holds "|" is written in its
    field form (corvanta::storedField), so it is not read as "Name|Manufacturer". */
juce::String hostListIdentifierEntry (const juce::String& identifier);
/** One host-list entry against a description: an identifier string (ignoring case; in its field
    form too), or "Name|Manufacturer" with contains-matches where an empty part matches anything. */
bool hostListEntryMatches (const juce::String& entry, const juce::PluginDescription& description);
/** True when the entry carries a strict marker ("require:" and/or "!" in front). */
bool hasStrictMarker (const juce::String& entry);
/** The entry without "require:" (text after the first ":") and then without a leading "!". */
juce::String withoutStrictMarker (const juce::String& entry);

/** A text with every lone line feed turned into CR LF (existing CR LF pairs kept). */
juce::String withCrLfLineEnds (const juce::String& text);
/** Appends `size` UTF-8 bytes with every line feed not preceded by a carriage return (in these
    bytes, or as `previous`, the byte appended before them) turned into CR LF. */
void appendWithCrLfLineEnds (std::string& out, const char* utf8, size_t size, char previous);

/** The same text as juce::String::toLowerCase gives, without its per-character conversion when the
    text is plain ASCII (plugin paths and keys nearly always are): hash keys of large files. */
juce::String lowerCaseKey (const juce::String& text);
/** An absolute POSIX path that juce::File keeps exactly as written: it starts with "/" and holds
    no "//", no "/." and no trailing "/". Such a path needs no juce::File to be checked. */
bool isPlainAbsolutePath (const juce::String& path) noexcept;
/** The local time as "%Y-%m-%d %H:%M:%S". */
juce::String localTimeStamp();
