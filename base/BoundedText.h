#pragma once

// Reading documents that come from outside the program: sessions, profiles, presets, the program's
// own settings and catalogue files (which another version, a crash or a person may have damaged).
// JUCE's JSON and XML parsers recurse once per nesting level, trust the bytes to be UTF-8 and, for
// XML, follow DOCTYPE references to any file; a document a few hundred bytes long can overflow the
// stack, over-read the heap or read /dev/zero. Everything here is bounded instead: only regular
// files, a size cap checked against the bytes actually read, strict UTF-8, a nesting limit, and
// no recursion deeper than that limit.

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta
{
/** True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
    U+10FFFF, no truncated sequence). NUL bytes are refused too: no text the program reads holds one. */
bool isWellFormedUtf8 (const char* data, size_t size) noexcept;

/** True when a juce::String may hold these bytes: JUCE reads each character and writes it back in
    the same number of bytes, and steps over one without running past the end, so copying,
    joining, cutting it after a character and trimming its blanks never reads or writes past what
    it allocated (a lead byte may not claim a blank that a trim cuts off). Well-formed UTF-8 always
    is; so are a lone surrogate in UTF-8 form and a Latin-1 plugin path (a letter of its name is
    followed by the extension). No NUL byte. */
bool juceStringCanHoldBytes (const char* data, size_t size) noexcept;

/** Bytes as the program may keep them in a juce::String: the bytes themselves when a juce::String
    may hold them (always so for a name or path the program was given through JUCE); else every
    byte that is not part of a well-formed UTF-8 character or of a lone surrogate in UTF-8 form is
    read as Latin-1, and a NUL becomes U+FFFD. A plugin that reports its name in Latin-1 ("Fl\xf6te",
    whose last letter claims bytes the name does not have) is shown as "Fl\u00f6te". */
juce::String holdableTextFromBytes (std::string_view bytes);
juce::String holdableText (const juce::String& text);

/** The one encoding of every plugin file and of the lines the plugin helper and the program
    exchange: what text such a file may hold. Texts in these files are UTF-8, one entry a line
    where the file is made of lines, but a juce::String holds whatever bytes it was made from: a
    file name the system gave in Latin-1 ("Fl\xf6te.clap", whose bytes must still name the file), a
    plugin name holding a lone UTF-16 surrogate or a line break. Every writer stores each text (an
    attribute value, a line) through storedText, and every reader takes it back through
    textFromStored, so any text comes back byte for byte while the file stays well-formed UTF-8
    with one entry a line.
    A text that is well-formed UTF-8 without CR or LF and does not start with "%" is stored as it
    is (isStoredAsItIs); any other is stored as "%" followed by its bytes, with each byte that is
    not part of a well-formed character, and each "%", CR and LF, written as "%" and two upper-case
    hexadecimal digits. */
bool isStoredAsItIs (std::string_view bytes) noexcept;
juce::String storedText (const juce::String& text);
std::string storedTextBytes (std::string_view bytes);

/** The bytes a stored form stands for, whatever they are. A text that is not such a form (it does
    not start with "%", or what follows is no escape of bytes that needed one) is itself: files of
    earlier versions read as they always did. */
std::string bytesFromStored (std::string_view stored);

/** The text a stored form stands for, as the program may keep it (holdableText): the bytes the
    writer was given whenever a juce::String may hold them, so no entry is ever lost to its text. */
juce::String textFromStored (const juce::String& stored);
juce::String textFromStoredBytes (std::string_view stored);

/** A text that stands in an entry beside others, apart from them by `separator` (the key of a
    quarantine entry after its last " | ", a plugin identifier in a host list where "|" parts a name
    from its maker), as the entry holds it: itself, unless it starts with "%" or holds a byte of the
    separator other than a blank ("a|b" as much as "a | b": glued after " | ", a key "| a" would
    show one); then "%" followed by its bytes with each "%" and each such byte written as "%" and
    two upper-case hexadecimal digits, so no part of the separator shows in it. Line breaks and
    bytes that are no text are left to the stored form of the whole entry (storedText). */
juce::String storedField (const juce::String& text, std::string_view separator);

/** The text such a field stands for. A text that is not such a form (it does not start with "%",
    shows a byte the form escapes, holds a "%" that starts no escape, or its bytes would have been
    written as they are) is itself: entries of earlier versions read as they always did. */
juce::String textFromStoredField (const juce::String& field, std::string_view separator);

/** The contents of a regular file (symbolic links to one included) as bytes, reading at most
    `maxBytes`: a file that holds more, or is a FIFO, a device or a folder, gives none with a reason.
    The size on disk is not trusted (files under /proc say 0). */
std::optional<juce::MemoryBlock> readRegularFileBytes (const juce::File& file, juce::int64 maxBytes, juce::String& reason);

/** The same, as text: the bytes must be well-formed UTF-8 (a leading byte-order mark is dropped). */
std::optional<juce::String> readRegularFileText (const juce::File& file, juce::int64 maxBytes, juce::String& reason);
/** The text in `bytes` without a leading byte-order mark; nothing when it is not well-formed UTF-8. */
std::optional<std::string_view> utf8TextOf (const juce::MemoryBlock& bytes);

/** Files another process of ours writes (the helpers' state, result and command files) are short. */
inline constexpr juce::int64 helperFileMaxBytes = juce::int64 (1) << 20;

/** The text of such a file; empty when it is missing, too large, not a regular file or not UTF-8. */
juce::String helperFileText (const juce::File& file);

/** Limits of the JSON reader. An honest session of 10,000 samples stays far inside them. */
struct JsonLimits
{
    int maxDepth = 64;                // arrays and objects inside each other
    // juce::DynamicObject finds a member by walking all of them, on every lookup and every insert,
    // so its cost grows with the square of an object's size. The largest object the program
    // writes has under 100 members.
    int maxMembersPerObject = 256;
    int maxDistinctNames = 8192;      // member names of the whole document (each one interned)
    int maxValues = 4'000'000;        // every value parsed, so memory stays proportional
};

/** Parses one JSON value (RFC 8259, surrounding white space allowed) into a juce::var. Gives none
    on any syntax error or a limit passed. Numbers come back finite: integers that fit as int or
    int64, everything else as a double, saturated at the largest finite double. A "\u0000" escape
    becomes U+FFFD, as does an unpaired surrogate. Objects keep the last of repeated keys; a
    member with an empty name is skipped. */
std::optional<juce::var> parseBoundedJson (const juce::String& text, const JsonLimits& limits = {});
std::optional<juce::var> parseBoundedJson (const char* utf8, size_t size, const JsonLimits& limits = {});

/** Reads and parses a JSON file (regular file, at most `maxBytes`). None with a reason otherwise. */
std::optional<juce::var> readBoundedJsonFile (const juce::File& file, juce::int64 maxBytes, juce::String& reason,
                                              const JsonLimits& limits = {});

/** The JSON text of `value` as juce::JSON writes it (layout, numbers, key order), except that every
    control character in a string or key is written as a \u00XX escape: JUCE writes BEL as "\a",
    which no strict reader (ours included) accepts. Every JSON file the program writes goes
    through here, so it always reads back with parseBoundedJson. */
juce::String toJsonText (const juce::var& value, bool allOnOneLine = false, int maximumDecimalPlaces = 15);

/** Limits of the XML reader. */
struct XmlLimits
{
    int maxDepth = 64;
    int maxElements = 2'000'000;
};

/** Parses XML the program wrote for itself: well-formed UTF-8, no DOCTYPE, no processing of
    entities beyond the five predefined ones and character references, nesting within the limit.
    None on anything else. */
std::unique_ptr<juce::XmlElement> parseBoundedXml (const juce::String& text, const XmlLimits& limits = {});
std::unique_ptr<juce::XmlElement> parseBoundedXml (const char* utf8, size_t size, const XmlLimits& limits = {});

/** Reads and parses an XML file (regular file, at most `maxBytes`). None with a reason otherwise. */
std::unique_ptr<juce::XmlElement> readBoundedXmlFile (const juce::File& file, juce::int64 maxBytes, juce::String& reason,
                                                      const XmlLimits& limits = {});

/** Reads one of the program's own XML files (settings, plugin lists, preferences). None when the
    file does not exist; a file that exists but cannot be read as such (damaged, not UTF-8, nested
    too deep, holding a DOCTYPE, not a regular file, too large) is set aside and noted once, so the
    program starts with its defaults instead of crashing or hanging at every launch. */
std::unique_ptr<juce::XmlElement> readOwnXmlFile (const juce::File& file, juce::int64 maxBytes = juce::int64 (64) << 20);

/** Sets a file of the program's own that could not be read aside and notes it, with the notice
    readOwnXmlFile gives ("... could not be read (reason) and was set aside as ...; defaults are
    used."): for readers of their own that walk such a file without readOwnXmlFile. */
void setOwnFileAsideAsDamaged (const juce::File& file, const juce::String& reason);

/** The same for the program's own text files (key=value lists, one path per line). */
std::optional<juce::String> readOwnTextFile (const juce::File& file, juce::int64 maxBytes = juce::int64 (64) << 20);

/** Sets a file of the program's own that could not be read aside (as setDamagedFileAside does, but
    a failed rename leaves the file where it is) and queues the notice the user is shown once:
    what was set aside, why and under which name. Returns the new file, or none when the file could
    not be moved; the caller must then not write over it. */
juce::File setOwnFileAsideWithNotice (const juce::File& file, const juce::String& reason);

/** Limits of one of the program's own line files: the same its writer keeps to, so the caller
    that owns the file gives them. */
struct LineFileLimits
{
    juce::int64 maxBytes = 0;
    int maxLines = 0;     // non-empty lines kept
    int maxLineBytes = 0; // one line, as written
};

/** Streams one of the program's own line files: split at any line end, each line trimmed and taken
    back through textFromStored, empty ones dropped, never more than one chunk and one line in
    memory besides the lines kept. None when the file does not exist. A line that is not UTF-8 text
    is left out alone (counted in `linesLeftOut`) and noted once (noteEntriesLeftOut). A file that
    passes a limit is refused as soon as that shows, set aside and noted
    (setOwnFileAsideWithNotice), and reads as no lines. */
std::optional<juce::StringArray> readOwnTextLines (const juce::File& file, const LineFileLimits& limits,
                                                   int* linesLeftOut = nullptr);

/** Notes, for the user to be told once, that a reader left `count` entries of one of the program's
    own files out because it could not use them (`reason`), and read the rest. */
void noteEntriesLeftOut (const juce::File& file, int count, const juce::String& reason);

/** Reads a regular file (symbolic links to one included) in pieces, handing each to `onBytes`,
    which returns false to stop. False with a reason when the file cannot be opened or read, is
    not a regular file, or holds more than `maxBytes` (found before any byte past the limit is
    handed on). Stopping early is no failure. */
bool readRegularFileInPieces (const juce::File& file, juce::int64 maxBytes,
                              const std::function<bool (const char* data, size_t size)>& onBytes, juce::String& reason);

/** Calls `onLine` with every line of `text` (split at CR, LF or CR LF, the last line kept only when
    not empty) until it returns false. Walks the text once and builds no list. */
void forEachLineOf (const juce::String& text, const std::function<bool (const juce::String&)>& onLine);

/** The notices about files set aside since the last call ("Corvanta.settings was damaged and has been
    set aside as ..."), each given out once. Thread-safe. */
juce::StringArray takeDamagedFileNotices();

/** Moves a damaged file of the program's own aside ("<name>.damaged-<time>"), so the next start does
    not trip over it again and the user can still look at it. Returns the new file (none on failure,
    in which case the file is deleted so the program can start). */
juce::File setDamagedFileAside (const juce::File& file);
} // namespace corvanta
