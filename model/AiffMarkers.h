#pragma once

// Raw reader of the AIFF/AIFC "MARK" and "INST" chunks: the sustain loop (or, when the sustain loop
// is off, the release loop) resolved through the marker table, and the base note.

#include <juce_core/juce_core.h>

#include <optional>

struct AiffLoopMarkers
{
    std::optional<int> loopStart;
    std::optional<int> loopEnd;   // exclusive
    std::optional<int> baseNote;  // 0..127
};

/** Never fails loudly: a missing file, another kind of file or a damaged chunk leaves the fields
    in question empty. A loop is reported only when it is at least 3 frames long. */
AiffLoopMarkers readAiffLoopMarkers (const juce::File& file);
AiffLoopMarkers readAiffLoopMarkers (juce::InputStream& stream);
