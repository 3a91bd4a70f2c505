#pragma once

// The supporting functions of the hard-seam search (LoopEngine::findLoopFlux), exposed for its
// tests and benchmarks.
//
// Flux looks for a loop that plays without any crossfade, so the seam itself must be inaudible:
// the level, the waveform and the pitch phase at the loop end must continue into the loop start.
// Besides the shared seam measures it therefore works with zero crossings (a cut at a crossing of
// the same direction leaves no step) and with whole pitch periods (a loop of k periods keeps the
// phase). Everything here works on the mono mix x and is a pure function of its arguments.

#include "loop/LoopEngine.h"

#include <optional>
#include <utility>
#include <vector>

namespace corvanta
{
/** Where the Flux grid searches inside the sustain region [regionStart, regionEnd]: starts from lo,
    ends up to hi, loops of at least minLength samples (200 ms, or 60 % of a hinted loop). Without
    a valid hint the window is the whole region; with one it hugs the hinted loop. */
struct FluxSearchWindow
{
    int lo = 0;
    int hi = 0;
    int minLength = 0;
};

FluxSearchWindow fluxSearchWindow (int regionStart, int regionEnd, double sampleRate, const FindLoopOptions& options) noexcept;

/** The search radii that follow from the pitch period: the first polish, the zero-crossing test of
    the candidates, the crossing pairing, the phase alignment and the final polish. */
struct FluxRadii
{
    int polishStart = 28;
    int polishEnd = 36;
    int crossing = 0;
    int pairing = 0;
    int phase = 0;      ///< 0 without a root period above 8 (no phase alignment)
    int phaseMatch = 0; ///< reach of the reference phase match: a whole period, at least phase
    int finalStart = 0; ///< 0 without a root period above 8
    int finalEnd = 0;
};

/** rootPeriod tells whether the period comes from the root note (rather than an estimate). */
FluxRadii fluxRadii (std::optional<float> period, bool rootPeriod, double sampleRate) noexcept;

/** A sign change between x[index - 1] and x[index]. */
struct ZeroCrossing
{
    int index = 0;          ///< the sample after the sign change
    int direction = 0;      ///< +1 when x[index] - x[index - 1] >= 0, else -1
    float magnitude = 0.0f; ///< max(abs(x[index - 1]), abs(x[index]))
    int distance = 0;       ///< abs(index - centre)
};

/** True for a sign change x[i - 1] <= 0 < x[i] or x[i - 1] >= 0 > x[i] (i >= 1). */
bool isZeroCrossingAt (const std::vector<float>& x, int i) noexcept;

/** True for a rising crossing x[i - 1] <= 0 < x[i] (i >= 1). */
bool isRisingZeroCrossingAt (const std::vector<float>& x, int i) noexcept;

/** The sign change nearest to position within the radius (the lower index on equal distances);
    -1 (direction 0) when there is none or x has fewer than 4 samples. */
int nearestZeroCrossing (const std::vector<float>& x, int position, int radius, int& direction) noexcept;

/** Every sign change from max(1, centre - radius) to min(centre + radius, n - 1), in order. */
std::vector<ZeroCrossing> collectZeroCrossings (const std::vector<float>& x, int centre, int radius);

/** The rising crossing nearest to position (position + d before position - d) within the radius
    and [lo, hi]; position itself (limited to [lo, hi]) when there is none. */
int nearestRisingZeroCrossing (const std::vector<float>& x, int position, int radius, int lo, int hi) noexcept;

/** The rising crossing within the radius whose phase in the period matches the phase of
    referenceLoopStart in referencePeriod; nearestRisingZeroCrossing when there is none. */
int phaseMatchedRisingCrossing (const std::vector<float>& x, int position, double period, int referenceLoopStart,
                                double referencePeriod, int radius, int lo, int hi) noexcept;

/** The end start + round(k x period) nearest to end's period count that fits below maxEnd and
    keeps minLength; start + minLength when none does. */
int periodAlignedLoopEnd (int start, int end, double period, int minLength, int maxEnd) noexcept;

/** The end near a whole number of periods after start with the lowest seam cost. */
int snapEndToPeriods (const std::vector<float>& x, int start, int end, int minLength, int maxEnd,
                      std::optional<float> period) noexcept;

/** A coarse search of starts over [lo, hi] with a few ends near the target length (and whole
    periods), polished (sampleRate as polishLoopSeam takes it). Returns (start, end). */
std::pair<int, int> gridSearchLoop (const std::vector<float>& x, int start, int end, int lo, int hi, int minLength,
                                    int maxLength, std::optional<float> period, double sampleRate = 0.0);
} // namespace corvanta
