#pragma once

// Reader of ".elmulti" multi-sample mappings: a small TOML-like text of key zones (a pitch each),
// velocity layers inside a zone (a velocity and a playback strategy) and sample slots inside a
// layer (a sample file, optional trim points and an optional loop). The reader is tolerant on purpose: it knows a
// handful of keys and section headers, skips everything else and validates nothing against a
// schema, so files written by newer firmware still import.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

/** One sample slot of a mapping, with the zone and layer facts it inherits. */
struct ElmultiSlot
{
    juce::String sample;                    // file name or relative path as written
    int pitch = 60;                         // key-zone pitch, 0..127
    int64_t trimStart = 0;                  // first frame in the file, >= 0
    std::optional<int64_t> trimEnd;         // >= 0 when present
    std::optional<int> velocity;            // layer velocity 1..127
    int strategy = 0;                       // 0 not given, 1 forward, 2 random without repeat
    std::optional<int> roundRobinIndex;     // 1-based position in a round-robin group
    std::optional<int64_t> loopStart;       // first loop frame in the file, when a loop is written
    std::optional<int64_t> loopEnd;         // last loop frame in the file (inclusive, as written)
    bool loopOff = false;                   // loop-mode names no loop ('Off')
};

/** A parsed mapping: its name and its slots in file order. */
struct ElmultiMapping
{
    juce::String name;
    std::vector<ElmultiSlot> slots;
};

/** True when the path names an existing file (not a folder) with the extension ".elmulti" in
    any case. */
bool isElmultiFile (const juce::String& path);

/** Reads a mapping file. On failure returns none and sets error to one of "ELMULTI file not
    found: <path>", "ELMULTI file is empty: <file name>" or "No sample slots found in <file name>";
    error is left alone on success. */
std::optional<ElmultiMapping> parseElmultiMapping (const juce::String& path, juce::String& error);

/** A value with one pair of matching outer quotes (single or double) removed, trimmed; no escape
    sequences are interpreted. */
juce::String parseElmultiString (const juce::String& value);

/** The signed integer the value starts with (characters after the digits are ignored); none for
    an empty value, a quoted number or text. */
std::optional<int64_t> parseElmultiInteger (const juce::String& value);
