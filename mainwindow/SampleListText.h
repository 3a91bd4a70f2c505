#pragma once

// The texts the main window shows about its samples: the sample list's rows, the info panel and
// the seam-quality word. Window-free, so the rules are tested without a display.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** "Great" (80 % and up), "Good" (50 %), "Fair" (30 %) or "Poor" for a seam score 0..1, clamped
    and rounded to a whole percent first. */
juce::String seamQualityWord (float score);

/** One row of the sample list: export mark, file name, then the root note as "· c3 (60)" or "· ?". */
juce::String sampleListRowText (const SampleModel& sample);

/** What the info panel needs besides the sample itself. */
struct SampleInfoPanelFlags
{
    bool releaseTailActive = false;
    bool keepExistingLoopMode = false;
    std::optional<float> seamScore; // the focused sample's last search score, when it belongs to it
};

/** The info panel's lines for `sample`, joined by line ends (none after the last line). */
juce::String sampleInfoPanelText (const SampleModel& sample, const SampleInfoPanelFlags& flags);
