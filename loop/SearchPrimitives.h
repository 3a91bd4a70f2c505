#pragma once

// Measures shared by the three loop searches. Every function works on the mono mix x of the
// searched buffer (mixToMono), reads only its arguments and allocates nothing per call (except
// percentileOf's sorted copy), so the searches may call them many thousands of times.
//
// Conventions: a read of x outside 0..n-1 gives 0 unless a function says otherwise; start and end
// are a loop's first sample and its exclusive end; a period is a pitch period in samples and counts
// only above 8 where a function says so.
//
// Seam correlations are aligned: a loop [s, e) plays seamlessly when the audio around e matches the
// audio around s, so the shape terms compare the stretch that ends at s with the stretch that ends
// at e (same length and step). Comparing the stretch that begins at s with the one that ends at e
// would measure the signal at a lag and pick ends a fraction of a period off. Only when the stretch
// before s would begin before sample 0 do they compare the stretches that begin at s and at e.

#include "loop/RegionMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace corvanta
{
/** The largest float, used as "not measurable" by the seam costs. */
inline constexpr float kLargestFloat = std::numeric_limits<float>::max();

/** min(max(v, 0), 1); NaN gives 0. */
inline float clamp01 (float v) noexcept { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

/** Maps a correlation of -1..1 to 0..1. */
inline float corr01 (float r) noexcept { return clamp01 ((r + 1.0f) * 0.5f); }

/** Nearest integer of a double, halves away from zero; saturates at the int range and gives 0 for NaN,
    so absurd sample rates or periods cannot make an undefined conversion. The same rounding as the
    per-sample loop rules use. */
inline int roundDouble (double v) noexcept { return regionmath::roundSat (v); }

/** Nearest integer of a single-precision value, halves away from zero (saturating like roundDouble). */
inline int roundFloat (float v) noexcept { return roundDouble (static_cast<double> (std::round (v))); }

/** floor of a double as an int, saturating like roundDouble. */
inline int floorToInt (double v) noexcept { return roundDouble (std::floor (v)); }

/** Whether a sample rate can drive a search: above 1 kHz and at most 10 MHz. Every other value
    (NaN, infinity, the absurd rates a damaged file header can give) takes the searches' fallback
    for low rates: their block, window and length sizes scale with the rate, and at such rates
    the integer arithmetic on them would overflow. */
inline bool searchableRate (double sampleRate) noexcept { return sampleRate > 1000.0 && sampleRate <= 1.0e7; }

/** x[i], or 0 outside the vector. */
inline float sampleAt (const std::vector<float>& x, int i) noexcept
{
    return (i >= 0 && i < static_cast<int> (x.size())) ? x[static_cast<size_t> (i)] : 0.0f;
}

/** A period that counts: present and above 8 samples. */
inline bool periodCounts (const std::optional<float>& period) noexcept { return period.has_value() && *period > 8.0f; }

/** The channel mean of a buffer, as floats. Non-finite samples count as 0, so a NaN in the
    recording cannot reach the comparisons and sorts of the searches. */
std::vector<float> mixToMono (const juce::AudioBuffer<float>& buffer);
/** mixToMono's values of frames [from, from + count) into out; nothing when they do not all lie
    in the buffer. */
void mixFramesToMono (const juce::AudioBuffer<float>& buffer, int from, int count, float* out) noexcept;

/** The element at floor((n - 1) * fraction) of the sorted values (clamped to the vector); 0 when empty.
    NaN values sort as the smallest. */
float percentileOf (std::vector<float> values, float fraction);

/** Normalised correlation (no mean removed) of x[a + k] and x[b + k], k = 0, step, ... < length. */
float correlateSegments (const std::vector<float>& x, int a, int b, int length, int step) noexcept;

/** Sign of x[p + 1] - x[p - 1] with p = clamp(position, 1, n - 2). */
int slopeSign (const std::vector<float>& x, int position) noexcept;

/** Autocorrelation pitch period of the window around [from, to]; absent when no lag correlates
    at least 0.15, when n < 1024 or when sampleRate < 1000. */
std::optional<float> estimatePitchPeriod (const std::vector<float>& x, int from, int to, double sampleRate);

/** The autocorrelation lag of highest correlation of base[0 .. window - 1]: for every lag from
    minLag to maxLag, the correlation of base[k] with base[lag + k] over k = 0, 2, 4, ... < window - lag
    (no mean removed, summed in double). The first lag with the highest value wins. Returns the lag
    (0 when the range is empty) and its correlation. */
std::pair<int, double> bestAutocorrelationLag (const float* base, int window, int minLag, int maxLag) noexcept;

/** Weighted seam cost: value and slope jumps, shape, level and period terms (lower is better). */
float seamCost (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept;

/** Mean squared difference of the waveform around both loop ends (lower is better). */
float seamNeighbourhoodCost (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept;

/** seamCost + 0.6 seamNeighbourhoodCost + 1.2 when the slope directions at the two ends differ. */
float combinedSeamCost (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept;

/** The shape terms of a seam; each is 1 when it could not be computed. */
struct SeamShape
{
    float shapeCorrelationCost = 1.0f;
    float valueJump = 1.0f;
    float slopeJump = 1.0f;
    float curvatureJump = 1.0f;
    float derivativeCorrelationCost = 1.0f;
};

SeamShape seamShape (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept;

/** The evaluation that polishLoopSeam ranks candidates by. */
struct SeamEvaluation
{
    bool acceptable = false;
    float neighbourhoodCost = kLargestFloat;
    float levelJump = kLargestFloat;
    float seamCost = kLargestFloat;
    float shapePenalty = kLargestFloat;
};

SeamEvaluation evaluateSeam (const std::vector<float>& x, int start, int end, std::optional<float> period) noexcept;

/** True when a ranks above b (acceptable first, then the costs; differences of 1e-6 or less are equal). */
bool isBetterSeam (const SeamEvaluation& a, const SeamEvaluation& b) noexcept;

/** The seam polish all three searches run last: alternating local searches of end and start,
    a wide end search, snapping to whole periods and two shape searches. The shape searches rank
    ends by three frames only, so their end is kept only when the hard-seam quality of the loop
    (seamQualityOfMix at sampleRate, 0 when unknown) is not worse than with the end they were
    given. Returns (start, end). */
std::pair<int, int> polishLoopSeam (const std::vector<float>& x, int start, int end, int regionLo, int regionHi,
                                    int minLength, int maxLength, int startRadius, int endRadius,
                                    std::optional<float> period, double sampleRate = 0.0);

/** The hard-seam quality 0..100 of the loop [start, end) of the mono mix: the measure of
    measureSeamQuality (hard seam, no crossfade), with the pitch taken from the period when one
    counts and the sample rate is known. The stages of the searches and the drivers that replace a
    loop found by an earlier stage keep their replacement only when this is not lower. */
float seamQualityOfMix (const std::vector<float>& x, int start, int end, double sampleRate,
                        std::optional<float> period) noexcept;

/** Where a placement rule must move a loop point from `found` (where a search put it) to about
    `placed`: the frame within one period of `placed`, inside [lo, hi], whose surroundings match the
    surroundings of `found` best, so the point moves by whole periods and keeps the phase the search
    found. Without a period above 8 (or one too long to search), or when [lo, hi] is empty, returns
    placed. */
int alignToFoundPhase (const std::vector<float>& x, int found, int placed, int lo, int hi,
                       std::optional<float> period) noexcept;

//==================================================================================================
// Measures of the hard-seam (Flux) search.

/** Correlation of x[a + k] and x[b + k] for k = 0, 33, 66, ... < count; 0 when count <= 8. */
float strideCorrelation (const std::vector<float>& x, int a, int b, int count) noexcept;

/** How little the long context before and after the two loop ends agrees, 0..1. */
float seamContextMismatch (const std::vector<float>& x, int start, int end) noexcept;

/** abs(dB) of abs(x[b]) / abs(x[a]). */
float sampleLevelRatioDb (const std::vector<float>& x, int a, int b) noexcept;

/** abs(dB) of the mean magnitude of the 3 samples before the end against the 3 around the start. */
float localLevelJumpDb (const std::vector<float>& x, int start, int end) noexcept;

/** abs(dB) of the RMS before the loop end against the RMS after the loop start. */
float seamRmsStepDb (const std::vector<float>& x, int start, int end) noexcept;

/** How far the loop length lies from a whole number of periods, 0..1 (0.25 without a period). */
float periodDeviation (std::optional<float> period, int start, int end) noexcept;
} // namespace corvanta
