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

#include <algorithm>
#include <functional>
#include <memory>

struct ZipReadLimits
{
    juce::int64 maxEntryBytes = juce::int64 (4) << 30;    // a WAV's own 32-bit size field
    juce::int64 maxTotalBytes = juce::int64 (16) << 30;   // the whole unpacked archive
    juce::int64 freeSpaceReserve = juce::int64 (64) << 20; // left free on the volume
    int maxEntries = 100'000;
    int maxNameBytes = 1024;

    /** The free bytes on the volume of a folder to unpack into; when not set, what the volume
        reports at that moment (which other programs change at any time). */
    std::function<juce::int64 (const juce::File& folder)> freeBytesOnVolume;

    /** The free bytes that count for `folder`: freeBytesOnVolume's answer, or the volume's own. */
    juce::int64 freeBytesFor (const juce::File& folder) const
    {
        return freeBytesOnVolume != nullptr ? freeBytesOnVolume (folder) : folder.getBytesFreeOnVolume();
    }

    /** An optional tighter limit for particular entries (for example a JSON document), given the
        entry's name and the bytes it takes in the archive; returns a negative number to keep
        maxEntryBytes. Checked against the size the entry declares, before it is inflated. */
    std::function<juce::int64 (const juce::String& name, juce::int64 storedBytes)> limitForEntry;

    /** When set, only entries it accepts are unpacked; the others are passed over before anything
        of them is read or checked (their names are never used). */
    std::function<bool (const juce::String& name)> wanted;

    /** True: each file is written in place (the folder is a fresh one of the caller's own, so no
        reader can see a half-written file); false: through a temporary file and a rename. */
    bool writeInPlace = false;

    /** What one entry may inflate to: maxEntryBytes, or limitForEntry's tighter limit. */
    juce::int64 entryLimit (const juce::String& name, juce::int64 storedBytes) const
    {
        if (limitForEntry != nullptr)
            if (const auto tighter = limitForEntry (name, storedBytes); tighter >= 0)
                return std::min (maxEntryBytes, tighter);
        return maxEntryBytes;
    }
};

/** Unpacks every entry of `archive` into `folder` (created when missing; it should be empty). Returns
    false with a short reason ("entry name is not UTF-8", "entry is larger than it declares", ...)
    when the archive is refused or cannot be read; the folder is then left empty. A file that is
    not a ZIP archive at all unpacks to nothing (true). */
bool unpackZipArchive (const juce::File& archive, const juce::File& folder, juce::String& reason,
                       const ZipReadLimits& limits = {});

/** An archive opened once and unpacked or read in steps (for example a document first, then only
    the entries it names): the central directory is read once. Reading an entry into memory holds
    it to the same checks as unpacking it, without needing any free space on a disk. */
class ZipArchiveSource
{
public:
    ZipArchiveSource();
    ~ZipArchiveSource();

    /** False with a reason when the file is not a regular file or a damaged archive; a file that is
        not a ZIP archive at all opens as one without entries. */
    bool open (const juce::File& archive, juce::String& reason);

    /** As unpackZipArchive, for the open archive. */
    bool unpack (const juce::File& folder, juce::String& reason, const ZipReadLimits& limits = {});

    /** Checks the archive as unpack does (names, types, encryption, the sizes entries declare
        against the limits; `limits.wanted` picks the entries), writing nothing and needing no free
        space. The entries it accepts are the ones readEntry reads, until the next plan. False with
        a reason when the archive is refused. */
    bool plan (juce::String& reason, const ZipReadLimits& limits = {});

    /** True when the last plan accepted a file entry of that name. */
    bool hasEntry (const juce::String& name) const;

    /** Reads a file entry the last plan accepted, whole, into `into` (grown when it is smaller,
        never shrunk, so one block serves many entries); `size` gets its length. Checked as it is
        read: no more and no fewer bytes than it declares, and its CRC. False with a reason ("no
        entry ...", "entry ... is damaged (...)", ...). One thread at a time. */
    bool readEntry (const juce::String& name, juce::MemoryBlock& into, size_t& size, juce::String& reason);

private:
    struct Open;
    std::unique_ptr<Open> opened;
};

/** True when a raw entry name is acceptable: well-formed UTF-8, relative, no "." or ".." or empty
    steps, no backslash or control character, at most `maxBytes` bytes. A trailing "/" (a folder
    entry) is allowed. */
bool isSafeZipEntryName (const char* raw, size_t length, int maxBytes);
