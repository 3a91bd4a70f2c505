#pragma once

// Elektron multi-sample mappings (.elmulti) for the Tonverk targets: a header, one key zone per MIDI
// note (ascending), inside it one velocity layer per distinct velocity (highest first), inside it one
// sample slot per region. Tonverk names one WAV per slot; Tonverk+ names the one pooled WAV in every
// slot and addresses the slice with trim points. Built line by line with "\n" line ends.

#include <juce_core/juce_core.h>

#include <vector>

/** One velocity layer of a key zone while the document is built. */
struct ElmultiVelocityLayer
{
    int velocity = 0;
    juce::Array<juce::var> regions;
};

/** The Tonverk mapping (one WAV per slot). A blank preset name is written as "preset";
    apostrophes are removed from the name. */
juce::String writeElmultiMapping (const juce::Array<juce::var>& regions, bool loopOnRelease, const juce::String& presetName);
/** The Tonverk+ mapping: as writeElmultiMapping, every slot with its trim points in the pooled WAV. */
juce::String writeElmultiMappingPooled (const juce::Array<juce::var>& regions, bool loopOnRelease, const juce::String& presetName);

/** Appends one sample slot; the loop lines only for a loop of at least two frames. */
void writeElmultiSlot (juce::String& out, const juce::var& region, bool loopOnRelease);
/** Appends one sample slot with "trim-start" and, unless the region is the last slice, "trim-end". */
void writeElmultiSlotWithTrims (juce::String& out, const juce::var& region, bool loopOnRelease);

/** Order inside a key zone: velocity descending, then rrIndex ascending (missing: 0). */
bool compareElmultiRegions (const juce::var& a, const juce::var& b);
/** Order of a merged round-robin layer: rrIndex ascending (missing: 0). */
bool compareExportRegionsByRrIndex (const juce::var& a, const juce::var& b);

/** A zone of two or more layers that each hold one region, every region with a round-robin index
    of 1 or more and at least two different indices, becomes one layer of velocity 110 holding the
    regions in rrIndex order. Any other zone is left as it is. */
void mergeElmultiRoundRobinLayers (std::vector<ElmultiVelocityLayer>& layers);

/** The file's velocity value: 2v / 255 in single precision with 8 decimals (v clamped to 1..127). */
juce::String elmultiVelocityValue (int velocity);

/** A text value for the mapping: single-quoted as the format writes it, or double-quoted (a basic
    string, backslash and quote escaped) when the text holds an apostrophe, which would end the
    single-quoted form early. */
juce::String elmultiQuotedText (const juce::String& text);
