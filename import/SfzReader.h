#pragma once

// Reader of SFZ text mappings: #include expansion, comments, the global / group / region scopes
// and the handful of opcodes the import uses. Pure functions of their input and the files they
// read; they run on the caller's thread, keep no state and never throw: a failure returns an
// empty result and an error text.
//
// Scopes: a region starts from its group's opcodes, a group from the global ones. Opcodes written
// while no group is open (before any header, after <global>, after an unhandled header such as
// <control> outside a group) are global; opcodes after <group> belong to that group alone, so
// one group's lovel, loop_mode or sw_last never reach the groups after it.
//
// Note names in opcodes follow SFZ, where middle C is c4 = 60 (file names elsewhere in the
// program keep C3 = 60).

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/** One <region> that names a sample, with the opcodes the import reads. Optional fields are
    empty when the opcode is missing or does not parse. */
struct SfzRegion
{
    juce::String sample;                 // trimmed, never empty
    juce::String label;                  // sw_label when present (even empty), else group_label
    std::optional<int> swLokey;
    std::optional<int> swHikey;
    std::optional<int> swLast;
    std::optional<int> swDown;
    std::optional<int> swUp;
    std::optional<int> key;
    std::optional<int> pitchKeycenter;
    std::optional<int> lokey;
    std::optional<int> hikey;
    std::optional<int> lovel;            // 0..127
    std::optional<int> hivel;            // 0..127
    std::optional<int64_t> loopStart;    // frames, at least 0
    // As written on disk: SFZ's loop_end is the last looped frame (inclusive); the import adds 1
    // to get the program's exclusive loop end.
    std::optional<int64_t> loopEnd;
    juce::String loopMode;               // lower case, empty when absent
    std::optional<int> seqPosition;
    std::optional<int> seqLength;
    std::optional<int> transpose;        // -127..127
    std::optional<int> tune;             // -2400..2400 cents
    juce::String defaultPath;            // region, else group, else global; normalised
};

/** The expanded text of an SFZ file (all #include lines replaced) is refused beyond this size:
    a few files that each include the next several times would otherwise grow without bound. The
    largest honest instruments (100,000 regions) stay well below it. */
constexpr int64_t maxExpandedSfzBytes = int64_t (32) * 1024 * 1024;

/** Regions with a sample are refused beyond this many ("SFZ file has more than 100000 regions: "):
    an include tree that fans out could otherwise queue millions of decodes. The largest honest
    instruments hold a few tens of thousands. */
constexpr int maxSfzRegions = 100'000;

/** Every integer read from an SFZ file saturates here (10^18), so arithmetic on it cannot overflow. */
constexpr int64_t maxSfzInteger = int64_t (1'000'000'000'000'000'000);

/** Reads every region with a sample, in text order. On failure returns nothing and sets error
    ("SFZ file not found: ", "SFZ file is not a text file: " (a NUL byte), "SFZ file is empty: ",
    an #include error, "SFZ file is empty after #include expansion: ", "No <region> entries found
    in ", "SFZ file has more than 100000 regions: "). Files are read as UTF-8, any byte that is not
    part of a well-formed sequence as Latin-1. Runs in time linear in the expanded text.
    A large include tree takes a while: `cancel` (may be null) stops the read between lines, with
    nothing returned and the error "SFZ reading cancelled: " + name; `progress` (may be empty)
    hears the fraction of the expanded lines read so far, now and then. */
/** The bytes as text by the rule the SFZ reader applies: well-formed UTF-8 stays, any other byte
    is read as Latin-1. */
juce::String textFromUtf8OrLatin1 (const char* data, size_t size);

std::vector<SfzRegion> parseSfzFile (const juce::File& file, juce::String& error,
                                     const std::atomic<bool>* cancel = nullptr,
                                     const std::function<void (double)>& progress = {});

/** Replaces every #include line of `text` (the text of `file`) by the expanded lines of the named
    file, resolved against `file`'s folder. depth is 0 for the imported file; depth 13 fails with
    "SFZ #include nesting too deep (max 12).". A missing file fails with "SFZ #include not found: "
    + path + " (from " + including file's name + ")", an expansion beyond maxExpandedSfzBytes with
    "SFZ file too large after #include expansion: " + file's name. Returns "" on failure. */
juce::String expandSfzIncludes (const juce::File& file, const juce::String& text, juce::String& error, int depth);

/** The line cut at its first ';', then at its first "//". */
juce::String stripSfzComments (const juce::String& line);

/** A path as a mapping file writes it, made comparable: trimmed, one pair of enclosing quotes
    removed, backslashes turned into '/', and "//" collapsed to "/". */
juce::String normalizeMappedPath (const juce::String& path);

/** A key number: a leading integer (limited to 0..127; 0 only when the text starts with '0', '+'
    or '-'), else a note name with middle C = c4 = 60. */
std::optional<int> parseSfzNoteValue (const juce::String& text);
/** The leading integer limited to -1000000..1000000 (0 only for text starting '0', '+' or '-'). */
std::optional<int> parseSfzInt (const juce::String& text);
/** The leading integer, negative values as 0 (0 only for text starting with '0'). */
std::optional<int64_t> parseSfzInt64 (const juce::String& text);
