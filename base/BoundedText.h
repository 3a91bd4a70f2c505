#pragma once

// Reading documents that come from outside the program: sessions, profiles, presets, the program's
// own settings and catalogue files (which another version, a crash or a person may have damaged).
// JUCE's JSON and XML parsers recurse once per nesting level, trust the bytes to be UTF-8 and, for
// XML, follow DOCTYPE references to any file; a document a few hundred bytes long can overflow the
// stack, over-read the heap or read /dev/zero. Everything here is bounded instead: only regular
// files, a size cap checked against the bytes actually read, strict UTF-8, a nesting limit, and
// no recursion deeper than that limit.

#include <juce_core/juce_core.h>

#include <optional>

namespace corvanta
{
/** True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
    U+10FFFF, no truncated sequence). NUL bytes are refused too: no text the program reads holds one. */
bool isWellFormedUtf8 (const char* data, size_t size) noexcept;

/** The contents of a regular file (symbolic links to one included) as bytes, reading at most
    `maxBytes`: a file that holds more, or is a FIFO, a device or a folder, gives none with a reason.
    The size on disk is not trusted (files under /proc say 0). */
std::optional<juce::MemoryBlock> readRegularFileBytes (const juce::File& file, juce::int64 maxBytes, juce::String& reason);

/** The same, as text: the bytes must be well-formed UTF-8 (a leading byte-order mark is dropped). */
std::optional<juce::String> readRegularFileText (const juce::File& file, juce::int64 maxBytes, juce::String& reason);

/** Files another process of ours writes (the helpers' state, result and command files) are short. */
inline constexpr juce::int64 helperFileMaxBytes = juce::int64 (1) << 20;

/** The text of such a file; empty when it is missing, too large, not a regular file or not UTF-8. */
juce::String helperFileText (const juce::File& file);

/** Limits of the JSON reader. An honest session of 10,000 samples stays far inside them. */
struct JsonLimits
{
    int maxDepth = 64;                // arrays and objects inside each other
    int maxMembersPerObject = 4096;   // property lookup in juce::DynamicObject is linear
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

/** The same for the program's own text files (key=value lists, one path per line). */
std::optional<juce::String> readOwnTextFile (const juce::File& file, juce::int64 maxBytes = juce::int64 (64) << 20);

/** The notices about files set aside since the last call ("Corvanta.settings was damaged and has been
    set aside as ..."), each given out once. Thread-safe. */
juce::StringArray takeDamagedFileNotices();

/** Moves a damaged file of the program's own aside ("<name>.damaged-<time>"), so the next start does
    not trip over it again and the user can still look at it. Returns the new file (none on failure,
    in which case the file is deleted so the program can start). */
juce::File setDamagedFileAside (const juce::File& file);
} // namespace corvanta
