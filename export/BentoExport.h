#pragma once

// Bento project (patch.xml) of an export: one multisample track with a sampler-instrument cell of
// fixed settings, one sample-assignment cell per WAV (key range from the midpoints between root
// notes, velocity range from splitVelocityRanges of the note's velocities, or the range the export
// placed the layer in where the region carries `lovel` and `hivel`; loop end inclusive) and
// an empty note-sequence cell. Built line by line with "\n" line ends.

#include <juce_core/juce_core.h>

/** The whole document, also for an empty list (then without sample-assignment cells). A blank
    preset name is written as "preset". */
juce::String writeBentoPreset (const juce::Array<juce::var>& regions, const juce::String& presetName);

/** Sort order of the regions: rootnote, then velocity, ascending. */
bool compareBentoRegions (const juce::var& a, const juce::var& b);
