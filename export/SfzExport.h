#pragma once

// SFZ mapping of an export: one <group> per velocity layer (lovel/hivel only with layers; on the
// regions where the notes' layers play ranges of their own that differ), one <region> per key zone
// and round-robin position, samples named by bare file name. Built line by
// line with "\n" line ends; no header, control or global section.

#include "export/KeyZoneLayout.h"

#include <juce_core/juce_core.h>

/** The SFZ text for the regions; empty for an empty list (the export then writes no .sfz file). */
juce::String writeSfzMapping (const juce::Array<juce::var>& regions);

/** Appends one <region> block for the zone region; sequenceLength above 1 and a sequence position
    above 0 add the round-robin line, `velocities` a lovel/hivel line of the region's own (where its
    group's line does not say where it plays). When the set loops and this region does not, it gets
    its own one-shot loop mode. */
void writeSfzRegion (juce::String& out, const KeyZoneLayout& layout, const KeyZoneRegion& region,
                     int sequenceLength, int sequencePosition, const std::optional<KeyZoneVelocityLayer>& velocities = std::nullopt);
