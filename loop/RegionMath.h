#pragma once

// Small helpers shared by the per-sample loop rules (regions, seams, placement, drivers,
// conditioning). Positions inside these rules are 32-bit frame indices; the sample record stores
// 64-bit positions, so every read goes through toFrameIndex.

#include "base/Arithmetic.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace corvanta::regionmath
{
/** round() of the loop rules (halves away from zero), saturated to the int range so that an absurd
    sample rate or NaN can never turn into undefined behaviour; NaN gives 0. */
inline int roundSat (double x) noexcept
{
    if (! (x == x))
        return 0;
    const double r = std::round (x);
    if (r >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (r <= static_cast<double> (std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int> (r);
}

/** Truncation toward zero, saturated like roundSat. */
inline int truncSat (double x) noexcept
{
    if (! (x == x))
        return 0;
    if (x >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (x <= static_cast<double> (std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int> (x);
}

/** A 64-bit position of the sample record as a 32-bit frame index (saturated). */
inline int toFrameIndex (int64_t x) noexcept
{
    if (x > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (x < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int> (x);
}

/** max(lo, min(x, hi)): the lower bound wins when the bounds cross. */
inline int clampInt (int x, int lo, int hi) noexcept { return corvanta::clampLowWins (x, lo, hi); }

/** The largest absolute value over all channels at one frame (NaN never wins a comparison). */
inline float framePeak (const juce::AudioBuffer<float>& buffer, int frame) noexcept
{
    float p = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float v = std::abs (buffer.getReadPointer (ch)[frame]);
        if (v > p)
            p = v;
    }
    return p;
}
} // namespace corvanta::regionmath
