#include "loop/XraySearch.h"

#include "base/Arithmetic.h"

#include "loop/HelixKernels.h"
#include "loop/LoopEngine.h"
#include "loop/LoopRender.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace corvanta
{
BlockFeatures computeBlockFeatures (const std::vector<float>& x, double sampleRate)
{
    const int n = static_cast<int> (x.size());
    BlockFeatures f;
    f.blockLength = std::max (256, roundDouble (0.02 * sampleRate));
    f.hop = std::max (64, roundDouble (0.01 * sampleRate));
    f.blockCount = std::max (1, roundDouble (std::floor (static_cast<float> (n - f.blockLength)
                                                         / static_cast<float> (f.hop))));
    f.rms.assign ((size_t) f.blockCount, 0.0f);
    f.rise.assign ((size_t) f.blockCount, 0.0f);
    f.zeroCrossingRate.assign ((size_t) f.blockCount, 0.0f);

    for (int b = 0; b < f.blockCount; ++b)
    {
        // Samples past the end read as zeros: they add nothing to the sum and no sign change.
        const long long first = static_cast<long long> (b) * f.hop;
        const int from = static_cast<int> (std::min<long long> (first, n));
        const int to = static_cast<int> (std::min<long long> (first + f.blockLength, n));
        double sum = 0.0;
        int crossings = 0;
        for (int i = from; i < to; ++i)
        {
            const double v = x[(size_t) i];
            sum += v * v;
        }
        for (int i = from + 1; i < to; ++i)
        {
            const float p = x[(size_t) i - 1], c = x[(size_t) i];
            if ((p <= 0.0f && c > 0.0f) || (p >= 0.0f && c < 0.0f))
                ++crossings;
        }
        f.rms[(size_t) b] = static_cast<float> (std::sqrt (sum / f.blockLength));
        f.zeroCrossingRate[(size_t) b] = static_cast<float> (crossings) / static_cast<float> (f.blockLength);
        if (b > 0)
            f.rise[(size_t) b] = std::max (0.0f, f.rms[(size_t) b] - f.rms[(size_t) b - 1]);
    }
    return f;
}

std::pair<int, int> estimateSustainRange (const BlockFeatures& features, double sampleRate, int n)
{
    const int K = features.blockCount;
    if (K <= 9 || static_cast<int> (features.rms.size()) < K)
        return { floorToInt (0.3 * n), floorToInt (0.88 * n) };

    const auto& rms = features.rms;
    const float p95 = percentileOf (rms, 0.95f);
    const float p88 = percentileOf (features.rise, 0.88f);
    const float p90 = percentileOf (features.zeroCrossingRate, 0.90f);

    int attack = -1;
    for (int b = 1; b < K && attack < 0; ++b)
        if (rms[(size_t) b] > 0.15f * p95
            && (features.rise[(size_t) b] > p88 || features.zeroCrossingRate[(size_t) b] > p90))
            attack = b;
    if (attack < 0)
        attack = floorToInt (0.04 * K);

    int m = attack + std::max (3, roundDouble (0.22 * sampleRate / features.hop));
    m = std::max (std::min (m, K - 3), 0);

    const float t = percentileOf (std::vector<float> (rms.begin() + m, rms.end()), 0.68f);
    int v = K - 1;
    for (int i = m + 3; i < K; ++i)
        if (rms[(size_t) i] < 0.13f * t)
        {
            v = i - 1;
            break;
        }

    if (v > m + 4)
        return { features.hop * m, features.hop * v };
    return { floorToInt (0.28 * n), floorToInt (0.9 * n) };
}

XrayAnalysisSizes xrayAnalysisSizes (double sampleRate) noexcept
{
    XrayAnalysisSizes sizes;
    sizes.endRadius = clampLowWins (roundDouble (0.0007 * sampleRate), 8, XrayAnalysisSizes::kMaxEndRadius);
    sizes.correlationLength = clampLowWins (roundDouble (0.03 * sampleRate), 256, 1800);
    sizes.correlationStep = sizes.correlationLength > 3000 ? 4 : (sizes.correlationLength > 1400 ? 2 : 1);
    sizes.periodWindow = clampLowWins (floorToInt (0.12 * sampleRate), 1024, 12000);
    sizes.lagMin = std::max (16, std::min (floorToInt (sampleRate / 1200.0), sizes.periodWindow - 4));
    sizes.lagMax = std::max (sizes.lagMin + 1, std::min (floorToInt (sampleRate / 45.0), floorToInt (0.5 * sizes.periodWindow)));
    return sizes;
}

int proposeXrayCrossfade (float confidence, float seamStepValue, double sampleRate, int loopLength) noexcept
{
    int proposal;
    if (confidence > 0.94f && seamStepValue < 0.08f)
        proposal = 0;
    else if (confidence > 0.9f && seamStepValue < 0.12f)
        proposal = std::max (8, roundDouble (0.0012 * sampleRate));
    else if (confidence > 0.84f)
        proposal = std::max (12, roundDouble (0.0028 * sampleRate));
    else
        proposal = std::max (16, std::min ({ roundDouble (0.02 * sampleRate),
                                             roundFloat (0.14f * static_cast<float> (loopLength)),
                                             roundDouble (0.011 * sampleRate) }));
    return std::max (0, std::min (proposal, longestXrayCrossfade (loopLength)));
}

namespace
{
/** The loop X-ray gives material too short, too low in rate or without a long enough sustain:
    30 % to 80 % (90 % for a long loop) of the whole sample, a 4 ms crossfade, quality 0.2. */
LoopSearchResult defaultXrayLoop (int n, double sampleRate, bool preferLongLoop) noexcept
{
    LoopSearchResult result;
    result.loopStart = roundFloat (0.3f * static_cast<float> (n));
    result.loopEnd = roundFloat ((preferLongLoop ? 0.9f : 0.8f) * static_cast<float> (n));
    // A sample rate that is not a positive number must not give a negative crossfade.
    result.crossfadeSamples = std::max (0, roundDouble (0.004 * sampleRate));
    result.quality = 0.2f;
    return result;
}

/** The aligned correlation of the seam (s, t): the `length` samples that end at s against those
    that end at t; when the stretch before s would begin before sample 0, the stretches that begin
    at s and at t. -1 when neither fits inside the mix. */
float alignedEndCorrelation (const std::vector<float>& x, int s, int t, int length, int step) noexcept
{
    const long long n = static_cast<long long> (x.size());
    if (s < 0 || t >= n)
        return -1.0f;
    if (s - length >= 0 && t - length >= 0)
        return correlateSegments (x, s - length, t - length, length, step);
    if (t >= 0 && static_cast<long long> (t) + length <= n)
        return correlateSegments (x, s, t, length, step);
    return -1.0f;
}

/** alignedEndCorrelation (x, s, firstT + i, length, step) for i < count, into out[i]: eight ends
    at a time through correlateSegmentsLanes where all eight compare the stretches that end at
    them inside the mix, one at a time elsewhere. */
void alignedEndCorrelations (const std::vector<float>& x, int s, int firstT, int count, int length, int step, float* out) noexcept
{
    int i = 0;
    while (i < count)
    {
        const int t = firstT + i;
        if (count - i >= kSeamLanes && s - length >= 0 && t - length >= 0
            && static_cast<long long> (t) + kSeamLanes - 1 < static_cast<long long> (x.size())
            && correlateSegmentsLanes (x, s - length, t - length, length, step, out + i))
        {
            i += kSeamLanes;
            continue;
        }
        out[i] = alignedEndCorrelation (x, s, t, length, step);
        ++i;
    }
}

/** The strongest autocorrelation lag of the window around the region, with its correlation. */
std::pair<int, float> autocorrelationPeriod (const std::vector<float>& x, int c, int d, const XrayAnalysisSizes& sizes)
{
    const int n = static_cast<int> (x.size());
    const int win = sizes.periodWindow;
    int a = floorToInt ((static_cast<double> (c) + d) * 0.5) - win / 2;
    a = std::max (0, std::min (a, n - win - 1));
    if (static_cast<long long> (a) + win > n)
        return { 0, 0.0f };

    const auto [bestLag, bestCorrelation] = bestAutocorrelationLag (x.data() + a, win, sizes.lagMin, sizes.lagMax);
    if (bestLag > 0 && bestCorrelation >= 0.2)
        return { bestLag, static_cast<float> (bestCorrelation) };
    return { 0, 0.0f };
}
} // namespace

LoopSearchResult LoopEngine::findLoopXray (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                           const FindLoopOptions& options)
{
    return findLoopXrayOnMix (*searchmemo::mixOf (buffer), sampleRate, options);
}

LoopSearchResult LoopEngine::findLoopXrayOnMix (const std::vector<float>& x, double sampleRate,
                                                const FindLoopOptions& options)
{
    const int n = static_cast<int> (x.size());
    if (n < 2048 || ! searchableRate (sampleRate))
        return defaultXrayLoop (n, sampleRate, options.preferLongLoop);

    // Region: the detected sustain, or the caller's region when it is long enough.
    // The sustain is analysed only when the caller gives no usable region.
    const auto region = resolveUsableRegion (options, n, 16);
    const auto [c, d] = region ? *region : estimateSustainRange (computeBlockFeatures (x, sampleRate), sampleRate, n);
    const int regionLength = d - c;
    if (regionLength < 1200)
        return defaultXrayLoop (n, sampleRate, options.preferLongLoop);
    const float regionLengthF = static_cast<float> (regionLength);

    // Seeds and length limits. The minimum length has absolute floors (1024 samples, 140 ms, 8 % of
    // the sample) and one that scales with the region (45 %); a guided search narrows it around the
    // hinted loop. lengthLimits gives (minLen, maxLen) for a given step-one minimum.
    const int regionFloor = floorToInt (std::floor (0.45f * regionLengthF));
    const int absoluteFloor = std::max ({ 1024, roundDouble (0.14 * sampleRate), roundFloat (0.08f * static_cast<float> (n)) });
    const bool guided = hasValidLoopHint (options);
    int startSeed, endSeed, lo, hi;
    int guidedSpan = 0;
    if (! guided)
    {
        startSeed = c + floorToInt (std::floor (regionLengthF * (options.preferLongLoop ? 0.18f : 0.24f)));
        endSeed = c + floorToInt (std::floor (regionLengthF * (options.preferLongLoop ? 0.9f : 0.86f)));
        lo = c;
        hi = d;
    }
    else
    {
        const int hs = clampLowWins (*options.loopStartHint, c, d - 2);
        const int he = std::max (hs + 2, std::min (*options.loopEndHint, d - 1));
        const int span = std::max (32, he - hs);
        const float spanF = static_cast<float> (span);
        float f = std::max (std::min (options.searchFraction, 0.5f), 0.01f);
        if (options.refineNearHint)
            f *= 0.75f;
        const float ratio = static_cast<float> (he - c) / regionLengthF;
        if (ratio >= 0.82f)
            f = std::min (f * 2.25f, 0.5f);
        const int sw = std::max (24, roundFloat (spanF * f));
        int ew = std::max (32, roundFloat (spanF * f * 1.25f));
        if (ratio >= 0.82f)
            ew = std::max (ew, roundFloat (spanF * 0.35f));
        lo = std::max (c, std::min (hs - sw, d - 2));
        const int startHigh = std::max (lo, std::min (hs + sw, d - 2));
        const int endLow = std::max (lo + 2, std::min (he - ew, d - 1));
        hi = std::max (endLow, std::min (he + ew, d - 1));
        startSeed = std::max (lo, std::min (hs, startHigh));
        endSeed = std::max ({ startSeed + 2, endLow, std::min (he, hi) });
        guidedSpan = span;
    }
    const auto lengthLimits = [&] (int baseMinLen)
    {
        int minimum = baseMinLen;
        int maximum = std::max (minimum + 200, roundFloat (0.9f * regionLengthF));
        if (guided)
        {
            const int floorLen = options.fitLoopToRegion ? std::max (32, regionFloor) : 32;
            minimum = std::max (floorLen, std::min (roundFloat (0.55f * static_cast<float> (guidedSpan)), minimum));
            maximum = std::max (minimum + 64, std::min (hi - lo, maximum));
        }
        return std::make_pair (minimum, maximum);
    };
    auto [minLen, maxLen] = lengthLimits (std::max (absoluteFloor, regionFloor));

    // Every end the polish may pick lies at least minLen after its start, and that start is the seed
    // held inside the region. On short material (or with a late hint) that end can lie past the end
    // of the buffer, where nothing can be measured and the loop could not be played. Such a search
    // drops the absolute floors and keeps the loop inside its region instead.
    const int lowestStart = clampLowWins (lo, 0, std::max (0, hi - 2));
    const int polishStart = clampLowWins (startSeed, lowestStart, std::max (lowestStart, hi - 2));
    if (static_cast<long long> (polishStart) + minLen > n)
    {
        std::tie (minLen, maxLen) = lengthLimits (regionFloor);
        minLen = std::max (2, std::min (minLen, hi - polishStart));
    }

    // End alignment: the end whose surroundings best match the loop start's.
    const auto sizes = xrayAnalysisSizes (sampleRate);
    const int w = sizes.endRadius;
    const int corrLength = sizes.correlationLength;
    const int corrStep = sizes.correlationStep;
    float best = -2.0f;
    int bestEnd = endSeed;
    // Every end from the first one past startSeed + 4 is measured, so they are measured together.
    const int firstMeasured = std::max (endSeed - w, startSeed + 5);
    float correlations[2 * XrayAnalysisSizes::kMaxEndRadius + 1];
    if (firstMeasured <= endSeed + w)
        alignedEndCorrelations (x, startSeed, firstMeasured, endSeed + w - firstMeasured + 1, corrLength, corrStep, correlations);
    for (int k = -w; k <= w; ++k)
    {
        const int t = endSeed + k;
        if (t <= startSeed + 4)
            continue;
        const float correlation = correlations[t - firstMeasured];
        if (correlation > best)
        {
            best = correlation;
            bestEnd = t;
        }
    }
    int end = std::max (startSeed + 2, std::min (bestEnd, n - 2));
    if (end - startSeed < minLen)
        end = std::max (startSeed + 2, std::min (startSeed + minLen, n - 2));
    if (end - startSeed > maxLen)
        end = startSeed + maxLen;
    const int L = end - startSeed;

    // Pitch period from the autocorrelation and from the root note.
    const auto [periodAC, corrAC] = autocorrelationPeriod (x, c, d, sizes);
    float rootP = 0.0f;
    bool rootCounts = false;
    if (options.rootNote)
    {
        const double frequency = noteFrequency (*options.rootNote);
        if (frequency > 0.0)
        {
            rootP = static_cast<float> (sampleRate / frequency);
            rootCounts = rootP > 8.0f && rootP < 0.1 * sampleRate;
        }
    }

    // Seam measures of the aligned (pre-polish) loop.
    float mean = -1.0f, worst = -1.0f, consistency = 0.0f;
    if (L >= 512)
    {
        float kept[3];
        int count = 0;
        for (const int window : { 512, 2048, 5000 })
        {
            const int size = std::max (256, std::min (window, floorToInt (std::floor (0.45f * static_cast<float> (L)))));
            const int step = size > 3000 ? 4 : (size > 1400 ? 2 : 1);
            const float correlation = alignedEndCorrelation (x, startSeed, end, size, step);
            if (correlation > -1.0f)
                kept[count++] = correlation;
        }
        if (count > 0)
        {
            double sum = 0.0;
            worst = kept[0];
            for (int i = 0; i < count; ++i)
            {
                sum += kept[i];
                worst = std::min (worst, kept[i]);
            }
            const double average = sum / count;
            double variance = 0.0;
            for (int i = 0; i < count; ++i)
                variance += (kept[i] - average) * (kept[i] - average);
            mean = static_cast<float> (average);
            consistency = 1.0f - clamp01 (static_cast<float> (std::sqrt (variance / count)));
        }
    }

    const float startSlope = sampleAt (x, startSeed) - sampleAt (x, startSeed - 1);
    const float endSlope = sampleAt (x, end) - sampleAt (x, end - 1);
    const float flip = startSlope * endSlope < 0.0f ? 1.0f : 0.0f;
    const float seamStepValue = std::max (0.0f, std::min (1.5f, 0.35f * std::abs (endSlope - startSlope)
                                                                    + 0.5f * std::abs (sampleAt (x, end) - sampleAt (x, startSeed))
                                                                    + 0.25f * flip));

    float periodMatchValue = 0.65f;
    if (rootCounts || periodAC > 0)
    {
        float P;
        if (rootCounts && periodAC > 0)
        {
            const float a = clamp01 (corrAC);
            P = (1.0f - a) * rootP + a * static_cast<float> (periodAC);
        }
        else
            P = rootCounts ? rootP : static_cast<float> (periodAC);
        const int k = std::max (1, roundFloat (static_cast<float> (L) / P));
        periodMatchValue = 1.0f - clamp01 (std::abs (static_cast<float> (L) - static_cast<float> (k) * P) / std::max (1.0f, P));
    }

    const float slopeAgreementValue = slopeSign (x, startSeed) == slopeSign (x, end) ? 1.0f : 0.2f;
    const float endCorrelationValue = clamp01 ((best + 1.0f) * 0.5f);
    const float quality = clamp01 (mean) * (0.44f + 0.14f * options.correlationWeight) + 0.18f * clamp01 (consistency)
                          + 0.1f * clamp01 (worst) + 0.1f * endCorrelationValue + 0.08f * clamp01 (periodMatchValue)
                          + 0.05f * clamp01 (slopeAgreementValue) + 0.05f * (1.0f - clamp01 (seamStepValue / 1.2f));

    // Polish the seam with the best period we have.
    std::optional<float> polishPeriod;
    if (rootCounts)
        polishPeriod = rootP;
    else if (periodAC > 8)
        polishPeriod = static_cast<float> (periodAC);
    else
        polishPeriod = estimatePitchPeriod (x, c, d, sampleRate);
    const auto [s, e] = polishLoopSeam (x, startSeed, end, lo, hi, minLen, maxLen, std::max (20, 2 * w),
                                        std::max (28, 3 * w), polishPeriod, sampleRate);
    const int loopLen = std::max (1, e - s);

    const float confidence = 0.19f * clamp01 (mean) + 0.34f * endCorrelationValue + 0.16f * clamp01 (slopeAgreementValue)
                             + 0.16f * clamp01 (consistency) + 0.15f * clamp01 (periodMatchValue);

    LoopSearchResult result;
    result.loopStart = s;
    result.loopEnd = e;
    result.crossfadeSamples = proposeXrayCrossfade (confidence, seamStepValue, sampleRate, loopLen);
    result.quality = clamp01 (quality);
    result.seamCorrelation = clamp01 (mean);
    result.correlationConsistency = clamp01 (consistency);
    result.worstCorrelation = clamp01 (worst);
    result.endCorrelation = endCorrelationValue;
    result.periodMatch = clamp01 (periodMatchValue);
    result.slopeAgreement = clamp01 (slopeAgreementValue);
    result.seamStep = seamStepValue;
    return result;
}
} // namespace corvanta
