#pragma once

// DecentSampler preset (.dspreset) of an export: a fixed effects chain and user interface (eight
// knobs and a label over the background image Images/ds_background.png), then one <group> per
// velocity layer with one <sample> per key zone and round-robin position, laid out by the same
// KeyZoneLayout as the SFZ mapping (a layer's loVel/hiVel on its group, or on its samples where the
// notes' layers play ranges of their own that differ). Built line by line with "\n" line ends.

#include <juce_core/juce_core.h>

/** The preset text for the regions; empty for an empty list (no preset and no image then). Without
    the background image the <ui> element names none and keeps its colour. */
juce::String writeDecentSamplerPreset (const juce::Array<juce::var>& regions, bool withBackgroundImage = true);
