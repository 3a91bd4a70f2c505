#pragma once

// Fast forms of the measures the Helix and Flux searches call most often. Each gives bit for bit
// the result of the plain measure it replaces (the tests compare them on many inputs): the sums
// run in the same order per value, only several values are computed side by side (one per vector
// lane), and candidates that cannot win are recognised from a lower bound and skipped.
//
// Products of two floats are exact in double precision, so a fused multiply-add of such a product
// rounds exactly like a multiply followed by an add; that is what lets the vector forms use FMA.

#include <optional>
#include <vector>

namespace corvanta
{
/** The same result as estimatePitchPeriod (x, from, to, sampleRate), computed with the lags in
    vector lanes. scratch is reused between calls to avoid allocations. */
std::optional<float> estimatePitchPeriodFast (const std::vector<float>& x, int from, int to, double sampleRate,
                                              std::vector<double>& scratch);

/** True when the CPU runs the AVX2/FMA forms (otherwise the portable forms run; same results). */
bool helixKernelsUseAvx2() noexcept;
} // namespace corvanta
