#pragma once

// The program's shared rounding and clamping rules. Positions, gains and shown numbers all go
// through these so that every subsystem rounds the same way.

#include <cmath>
#include <cstdint>
#include <string>

namespace corvanta
{
/** Nearest integer, halves away from zero (std::round), unlike juce::roundToInt (halves to even). */
inline int roundToInt (double x) noexcept { return static_cast<int> (std::round (x)); }
inline int64_t roundToInt64 (double x) noexcept { return static_cast<int64_t> (std::llround (x)); }

/** max(lo, min(x, hi)): when the bounds cross, the lower bound wins. */
template <typename T>
constexpr T clampLowWins (T x, T lo, T hi) noexcept
{
    const T upper = x < hi ? x : hi;
    return lo > upper ? lo : upper;
}

/** A number with one decimal, rounded half away from zero ("-0.0" never appears). */
inline std::string formatOneDecimal (double x)
{
    const double tenths = std::round (x * 10.0);
    if (tenths == 0.0)
        return "0.0";
    const long long t = static_cast<long long> (tenths);
    const long long whole = (t < 0 ? -t : t) / 10;
    const long long frac = (t < 0 ? -t : t) % 10;
    return (t < 0 ? "-" : "") + std::to_string (whole) + "." + std::to_string (frac);
}
} // namespace corvanta
