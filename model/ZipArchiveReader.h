#pragma once

// Unpacking ZIP archives that come from outside (session archives): a bounded, streaming reader on
// libzip. The archive is checked as a whole before a byte is written, then every entry is streamed
// to its file through a small buffer, so memory stays flat whatever the entries declare.
//
// What is refused, and why:
// - entry names that are not well-formed UTF-8 (checked on the raw bytes before any other string
//   operation: JUCE's string and path functions walk past the end of ill-formed sequences);
// - names that could leave the folder or alias another entry: absolute, "..", ".", empty steps,
//   backslashes, control characters, repeated names;
// - symbolic links and any other non-regular entry type;
// - more entries, longer names, or more bytes than the limits below, or than the free space;
// - an entry whose data does not match what it declares (more or fewer bytes, CRC): it is caught
//   while streaming, never by holding the bytes in memory first.
// On any refusal the folder is emptied again; the caller removes the folder itself.

#include <juce_core/juce_core.h>

#include <functional>

struct ZipReadLimits
{
    juce::int64 maxEntryBytes = juce::int64 (4) << 30;    // a WAV's own 32-bit size field
    juce::int64 maxTotalBytes = juce::int64 (16) << 30;   // the whole unpacked archive
    juce::int64 freeSpaceReserve = juce::int64 (64) << 20; // left free on the volume
    int maxEntries = 100'000;
    int maxNameBytes = 1024;

    /** An optional tighter limit for particular entries (for example a JSON document); returns a
        negative number to keep maxEntryBytes. */
    std::function<juce::int64 (const juce::String& name)> limitForEntry;
};

/** Unpacks every entry of `archive` into `folder` (created when missing; it should be empty). Returns
    false with a short reason ("entry name is not UTF-8", "entry is larger than it declares", ...)
    when the archive is refused or cannot be read; the folder is then left empty. A file that is
    not a ZIP archive at all unpacks to nothing (true). */
bool unpackZipArchive (const juce::File& archive, const juce::File& folder, juce::String& reason,
                       const ZipReadLimits& limits = {});

/** True when a raw entry name is acceptable: well-formed UTF-8, relative, no "." or ".." or empty
    steps, no backslash or control character, at most `maxBytes` bytes. A trailing "/" (a folder
    entry) is allowed. */
bool isSafeZipEntryName (const char* raw, size_t length, int maxBytes);
