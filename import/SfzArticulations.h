#pragma once

// Sorting SFZ regions into playing styles: the articulation (sustain, staccato, ...), its variant
// (looped, one-shot, ...) and the sub-articulation (keyswitches or file-name tokens), with the
// names the choosers show and the slug stored in each imported sample. Pure text functions.

#include "import/SfzReader.h"

#include <juce_core/juce_core.h>

struct SfzLabelParts
{
    juce::String subArticulation;
    juce::String variant;
    juce::String articulation;
};

struct SfzArticulationVariant
{
    juce::String articulation;
    juce::String variant;
};

/** "short" (one_shot), "looped" (any other loop mode naming a loop) or "long" (no loop mode, and
    no_loop, which names a loop but plays none). */
juce::String sfzLoopClass (const SfzRegion& region);

/** "sus", "stc", "piz", "trm", "hrm", "mar", "leg" or "spc" from the sample's file name, or "". */
juce::String sfzArticulationFromTokens (const SfzRegion& region);
/** The region's label normalised (lower case, separators as single spaces), else its name code. */
juce::String sfzRegionLabel (const SfzRegion& region);
/** "Violins (short) Vib" gives articulation "violins", variant "short", sub-articulation "vib";
    an empty variant becomes the region's loop class; no articulation empties all three. */
SfzLabelParts splitSfzArticulationLabel (const juce::String& label, const SfzRegion& region);
/** The articulation and variant the import groups regions by (the variant falls back to the loop
    class even when the articulation is empty). */
SfzArticulationVariant sfzArticulationAndVariant (const juce::String& label, const SfzRegion& region);
/** The label's sub-articulation part, else the keyswitch parts ("last_36|range_24_35"), else the
    name code. */
juce::String sfzSubArticulationKey (const SfzRegion& region);
/** True when the region's key, or its display name, is the chosen sub-articulation; "" and
    "default" match everything. Which regions an entry of the import's sub-articulation list takes
    is decided by sfzRegionMatchesChoice, where "default" takes only the regions without a key. */
bool matchesSfzSubArticulation (const SfzRegion& region, const juce::String& chosen);
/** The slug stored as importSfzArticulationSlug: file-name safe, lower case, at most 40 characters. */
juce::String sfzArticulationSlug (const SfzRegion& region);

/** Display name of an articulation code ("stc" -> "Staccato"), else the text in title case, or
    "Other". */
juce::String sfzArticulationName (const juce::String& code);
/** Display name of a variant: "Default", "Short (one-shot)", "Long", else sfzArticulationName. */
juce::String sfzLengthClassLabel (const juce::String& variant);
