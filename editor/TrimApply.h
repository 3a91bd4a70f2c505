#pragma once

// Start and end trims of a card applied to the audio held in memory: cut or fade the first or the
// last frames of one sample, keeping its loop inside the sound. The new audio is always built aside
// (a new buffer, or a private copy of a shared one), so undo states and the playback engine's
// records keep the audio they hold. Message thread only.

#include "model/SampleModel.h"

#include <vector>

enum class TrimSide
{
    start,
    end
};

/** What one apply did, for its status line. */
struct TrimApplyOutcome
{
    int count = 0;           // samples treated
    int amount = 0;          // frames removed or faded in the last treated sample
    int64_t newLength = 0;   // that sample's length afterwards
    int requested = 0;       // R: the larger of the slider value and the clicked sample's preview
    int clickedLimit = 0;    // the clicked sample's limit, 0 when negative
};

/** Most frames the side may take from this sample (may be negative: nothing allowed). */
int64_t trimLimitForSample (const SampleModel& sample, TrimSide side);

/** Trims one sample; returns the frames removed or faded, 0 when it was skipped. */
int applyTrimToSample (SampleModel& sample, TrimSide side, int requested, bool fade);

/** The whole apply: R and the fade choice come from `clicked`; every sample of `samples` in list
    order when `allSamples`, else only `clicked` (which must be an element of `samples`). */
TrimApplyOutcome applyTrim (std::vector<SampleModel>& samples, SampleModel& clicked, TrimSide side, int sliderValue,
                            bool allSamples);

/** The status line after an apply, including the "not applied" text when nothing was treated. */
juce::String trimStatusText (TrimSide side, bool allSamples, bool fade, const TrimApplyOutcome& outcome);

/** Frames of the short fade-in after a start cut at this rate (5 ms, within 3..7 ms). */
int startCutFadeFrames (double sampleRate, int64_t newLength);
