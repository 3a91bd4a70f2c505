#pragma once

// Preparing a sample before its loop is searched: cutting digital silence after the sound,
// removing silence before it and scaling to a target peak. Each operation changes the sample's
// audio in place and keeps every position stored in the sample (loop, trims, sustain lengths,
// last Helix action) consistent with the shortened audio.
//
// Loop ends are exclusive, so a loop end may equal the length: clamping it to the last frame
// would cut the loop's last frame off a loop that ends at the file end.
//
// Threads: each call changes only its sample; the import workers call them on their own threads
// for samples no other thread touches.

#include <juce_audio_basics/juce_audio_basics.h>

struct SampleModel;

namespace corvanta
{
/** Cuts everything after the sound plus 128 frames, never inside the autosampled parts. */
void trimTrailingSilence (SampleModel& sample);

/** The number of leading frames below about -78 dBFS worth removing: 0 for less than half a
    millisecond (48 frames at least), only the first 2.5 s are searched and at most 1.2 s or
    maxFrames are removed. */
int measureLeadingSilence (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxFrames);

/** Removes the leading silence that measureLeadingSilence finds and moves every position back. */
void removeLeadingSilence (SampleModel& sample);

/** Scales the sample so that its loudest channel peaks at targetDb (-100 dB or lower silences it).
    All channels share one gain, so the stereo balance is kept and a near-silent channel is never
    boosted on its own. */
void normalizeChannelsToPeakDb (SampleModel& sample, float targetDb);
} // namespace corvanta
