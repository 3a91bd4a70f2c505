#pragma once

// OP-XY multisampler patch (patch.json) of an export: a fixed engine, envelope, effect and LFO
// template, the regions in list order (sorted by pitch with their key ranges, see
// assignOpXyKeyRanges) and the root folder name. Built line by line with "\n" line ends, not with
// JUCE's JSON writer, so the layout stays exactly as the device's own files.

#include <juce_core/juce_core.h>

/** The whole document; with no regions the regions array holds only an empty line. */
juce::String writeOpXyPatch (const juce::Array<juce::var>& regions, const juce::String& rootFolderName);

/** The text as the inside of a JSON string: quote and backslash escaped, characters below U+0020
    as \u00XX; everything else verbatim (UTF-8 in the file). */
juce::String escapeJsonStringContent (const juce::String& text);
