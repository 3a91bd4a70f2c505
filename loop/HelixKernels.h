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

/** Sums that the seam costs of one start repeat for every end: cached between calls with the
    same start (and reset by a new start). */
struct SeamStartSums
{
    int start = -1;
    int shapeFrom = -1, shapeLength = 0, shapeStep = 0;
    double shapeEnergy = 0.0;
    int periodFrom = -1, periodLength = 0, periodStep = 0;
    double periodEnergy = 0.0;
    int levelLength = 0;
    double levelRms = 0.0;
};

/** The number of consecutive ends that seamCostLanes and seamNeighbourhoodCostLanes measure at once. */
inline constexpr int kSeamLanes = 8;

/** seamCost (x, start, firstEnd + i, period) for i < kSeamLanes, bit for bit, into out[i].
    Returns false (and leaves out alone) when the lanes cannot share one window layout, e.g. near
    the buffer's ends or where the loop length changes a window size within the group; the caller
    then measures those ends one by one. */
bool seamCostLanes (const std::vector<float>& x, int start, int firstEnd, const std::optional<float>& period,
                    SeamStartSums& sums, float* out) noexcept;

/** seamCost (x, start, ends[i], period) for i < count (count <= kSeamLanes, ends anywhere),
    bit for bit; false as for seamCostLanes (all ends must share the window sizes). */
bool seamCostMulti (const std::vector<float>& x, int start, const int* ends, int count, const std::optional<float>& period,
                    SeamStartSums& sums, float* out) noexcept;

/** seamNeighbourhoodCost (x, start, ends[i], period) for i < count (<= kSeamLanes), bit for bit;
    false when some end cannot be measured. */
bool seamNeighbourhoodCostMulti (const std::vector<float>& x, int start, const int* ends, int count,
                                 const std::optional<float>& period, float* out) noexcept;

/** seamNeighbourhoodCost (x, start, firstEnd + i, period) for i < kSeamLanes, bit for bit; false
    as for seamCostLanes. */
bool seamNeighbourhoodCostLanes (const std::vector<float>& x, int start, int firstEnd, const std::optional<float>& period,
                                 float* out) noexcept;

/** seamNeighbourhoodCost (x, firstStart + i, end, period) for i < kSeamLanes, bit for bit; false
    when some start cannot be measured with that end. */
bool seamNeighbourhoodCostStartLanes (const std::vector<float>& x, int firstStart, int end,
                                      const std::optional<float>& period, float* out) noexcept;

/** correlateSegments (x, a, firstB + i, length, step) for i < kSeamLanes, bit for bit, into
    out[i]; false (out untouched) unless every stretch lies inside x. */
bool correlateSegmentsLanes (const std::vector<float>& x, int a, int firstB, int length, int step, float* out) noexcept;

/** Lower bounds of seamCost and seamNeighbourhoodCost from their cheap terms (jumps, slope
    directions, period fit), the dear correlation, level and mean-difference terms left at 0. Each
    term of those costs is at least 0, so a bound never exceeds the cost (up to rounding in the
    last bits); a pair is only dropped when its bound exceeds the best cost by kSeamBoundMargin. */
float seamCostLowerBound (const std::vector<float>& x, int start, int end, const std::optional<float>& period) noexcept;
float seamNeighbourhoodLowerBound (const std::vector<float>& x, int start, int end, const std::optional<float>& period) noexcept;
inline constexpr float kSeamBoundMargin = 1.0001f;

/** True when the AVX2/FMA forms run: the CPU has them and the portable forms are not forced. */
bool helixKernelsUseAvx2() noexcept;

/** Runs the portable forms even on a CPU with AVX2, so tests can compare both (process-wide;
    only for tests, not while searches run on other threads). */
void forcePortableHelixKernels (bool force) noexcept;
} // namespace corvanta
