#pragma once

// The two measures a hard seam's landing, its few-cycle loops and its drift reading call by the
// hundred thousand: how one cycle's shape differs from another's read at fractions of a frame, and
// how well a stretch matches itself some lags on. The forms here give bit for bit what the plain
// forms give (the tests compare them on many inputs): each value's sums still add their terms one
// at a time in the same order, only several values (reads, lags) are computed side by side, one per
// vector lane, where the CPU has AVX2.

namespace corvanta::cycles
{
/** x read at fractional position t (Catmull-Rom through the four frames about it; frames outside
    x read as its nearest). */
double cubicRead (const float* x, int n, double t) noexcept;

/** How the cycle of `period` frames read from b differs from the one read from a (each at
    `points` places, cubicRead at a + k period / points) once the best gain is taken out, relative
    to b's: the sine of the angle between them. */
double cycleDifference (const float* x, int n, double a, double b, double period, int points) noexcept;

/** cycleDifference (x, n, a[i], b[i], period, points) for i < count into out[i], bit for bit:
    several pairs side by side. */
void cycleDifferences (const float* x, int n, const double* a, const double* b, int count, double period, int points,
                       double* out) noexcept;

/** cycleDifference (x, n, starts[i], starts[i + 1], period, points) for i < count into out[i],
    bit for bit: the differences between consecutive cycles, each cycle read once. */
void cycleDifferencesAlong (const float* x, int n, const double* starts, int count, double period, int points,
                            double* out) noexcept;

/** cycleDifference read one point after the other, without vector lanes. */
double cycleDifferenceOneByOne (const float* x, int n, double a, double b, double period, int points) noexcept;

/** How x[from, to) matches x[from + lag, to + lag): twice their product over the sum of their
    energies (1 where they are the same, 0 for silence). Every frame read must lie in x. */
double selfMatch (const float* x, int from, int to, int lag) noexcept;

/** The number of consecutive lags selfMatches measures in one pass. */
inline constexpr int kSelfMatchLanes = 8;

/** selfMatch (x, from, to, firstLag + l) for l < kSelfMatchLanes into out[l], bit for bit. Every
    frame read must lie in x. */
void selfMatches (const float* x, int from, int to, int firstLag, double* out) noexcept;
} // namespace corvanta::cycles
