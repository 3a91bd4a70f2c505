#pragma once

// Release tail rendering: LoopEngine::renderReleaseTail (declared in LoopEngine.h) rewrites the
// audio after the loop end as the loop decaying with a little of the recording's own release.

#include "loop/LoopEngine.h"

namespace corvanta
{
/** sqrt(mean of values[start + i]^2, i < count) in double precision, at least 1e-9; 1e-9 when count <= 0.
    Positions outside the channel read as 0. */
float segmentRms (const float* values, int numValues, int start, int count) noexcept;

/** How much of the loop's end the release tail takes as its reference cycle: the root note's
    period, or else the strongest autocorrelation lag of the loop's last 4096 samples (channel
    mean of target); never more than the loop. sampleRate must already be a usable rate. */
int releaseReferenceCycle (const juce::AudioBuffer<float>& target, int loopStart, int loopEnd, double sampleRate,
                           int rootNote);
} // namespace corvanta
