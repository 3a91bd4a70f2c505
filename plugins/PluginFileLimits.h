#pragma once

// How much one plugin file may hold: the catalogue's XML files, its line files (quarantine list,
// host lists, scan failures) and the crash sentinel. Each writer writes no more than this and
// each reader reads up to this, so a file the program wrote always reads back; a file past it came
// from elsewhere and is set aside unread. Every entry is kept while a file is read, so the limits
// also bound what a read holds: a file within them reads within a second and some tens of
// megabytes whatever its entries hold. An honest catalogue of a few thousand plugins takes a
// megabyte or two. The README states these figures.

#include "base/BoundedText.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** The largest plugin file read, and so the largest its writer writes. */
inline constexpr juce::int64 pluginFileMaxBytes = juce::int64 (32) << 20;

/** The most entries a plugin file is written and read with (children of an XML file's root,
    non-empty lines of a line file, its comment lines included). Every entry costs memory of its
    own however short it is written; a file of this many of the shortest ones still reads within
    a second. */
inline constexpr int pluginFileMaxEntries = 149'999;

/** The longest entry of a plugin file written and read, as written (its line break and indent
    included): a key and a reason of a megabyte each, or a plugin name that long, as long as a
    scan result from the helper's file can make it. A reader holds such an entry whole. */
inline constexpr size_t pluginFileMaxEntryBytes = size_t (2) << 20;

/** The limits the line files are read with. */
corvanta::LineFileLimits pluginLineFileLimits();

/** Which entries a plugin file loses first when it would hold more than its reader takes. */
enum class LeaveOutOrder
{
    firstEntriesFirst, // the file lists its oldest entries first
    lastEntriesFirst   // the file lists its newest entries first
};

/** What a writer left out to stay within the limits. */
struct EntriesLeftOut
{
    int tooLong = 0; // longer than pluginFileMaxEntryBytes
    int forRoom = 0; // beyond pluginFileMaxBytes or pluginFileMaxEntries, in the order asked

    int total() const noexcept { return tooLong + forRoom; }
};

/** The one rule every plugin file writer keeps to. `entryBytes` holds what each entry takes in the
    file and `fixedBytes` / `fixedEntries` what the rest of it takes (a header, comment lines),
    which is never left out. Marks in `leaveOut` every entry longer than pluginFileMaxEntryBytes,
    then, while the file would pass pluginFileMaxBytes or hold more than pluginFileMaxEntries
    entries, further ones from the end `order` names. */
EntriesLeftOut chooseEntriesWithinPluginFileLimits (const std::vector<size_t>& entryBytes, size_t fixedBytes, int fixedEntries,
                                                    LeaveOutOrder order, std::vector<bool>& leaveOut);

/** A line file as its writer writes it: `head` lines (comments, kept whole), then every entry of
    `entries` that stays within the limits, each in its stored form (corvanta::storedText), so
    whatever bytes an entry holds it comes back from readTrimmedLines as it went in. `lineEnd`
    follows every line, or every line but the last without `lineEndAfterLast`. Empty entries
    are dropped; the entries kept are put in `kept`. */
std::string pluginLineFileText (const juce::StringArray& head, const juce::StringArray& entries, const char* lineEnd,
                                bool lineEndAfterLast, LeaveOutOrder order, juce::StringArray* kept = nullptr,
                                EntriesLeftOut* left = nullptr);
