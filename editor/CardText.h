#pragma once

// The card's texts and mappings that depend only on the sample: the info line, the shown sample
// rate, and the crossfade slider's square-law mapping to frames and back.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

namespace corvanta
{
/** "  ·  ": the separator of the card's info line and of the waveform's strip label. */
juce::String cardSeparator();

/** "Loopstart … sec  |  Loopend … sec  ·  Total 2.0 s  ·  c3 (60)  ·  Stereo  ·  48kHz". */
juce::String buildCardInfoText (const SampleModel& sample);

/** "44.1kHz", "48kHz": one decimal only when the rate is not a whole number of kilohertz. */
juce::String formatSampleRateKhz (double sampleRate);

/** Crossfade frames for a slider position 0..100 on a loop of loopLength frames: grows with the
    square of the position, half the loop at 100. */
int crossfadeForSliderValue (double sliderValue, int64_t loopLength);

/** The slider position that shows a crossfade of `crossfade` frames on a loop of loopLength. */
double sliderValueForCrossfade (int crossfade, int64_t loopLength);
} // namespace corvanta
