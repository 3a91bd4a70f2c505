#pragma once

// Release tail rendering: LoopEngine::renderReleaseTail (declared in LoopEngine.h) rewrites the
// audio after the loop end as the loop decaying with a little of the recording's own release.

#include "loop/LoopEngine.h"

namespace corvanta
{
/** sqrt(mean of values[start + i]^2, i < count) in double precision, at least 1e-9; 1e-9 when count <= 0.
    Positions outside the channel read as 0. */
float segmentRms (const float* values, int numValues, int start, int count) noexcept;
} // namespace corvanta
