// How a note varies by itself from one stretch of whole cycles to the next: what a loop's level
// step, dip and seam are judged against.

#include "loop/LoopAcceptance.h"

#include "loop/JudgeMeasures.h"
#include "loop/RegionMath.h"
#include "loop/SearchMemo.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

using corvanta::regionmath::roundSat;

namespace corvanta
{
using namespace judging;

float CycleVariation::hardSeamLevelToleranceDb() const noexcept
{
    return std::max (kLevelToleranceDb, levelDb);
}

CycleVariation cycleVariationOf (const float* x, int n, double sampleRate, std::optional<float> period, int from, int to,
                                 bool withSampleSpread)
{
    CycleVariation v;
    from = std::max (0, from);
    to = std::min (n, to);
    if (x == nullptr || to - from < 8)
        return v;
    if (! periodCounts (period) || ! (*period < (float) (to - from)))
        period.reset();

    std::vector<float> values;
    const int levelLength = wholePeriodsCovering (kLevelWindow, period);
    const auto levels = stretchLevels (x, from, to, levelLength);
    for (size_t k = 1; k < levels.size(); ++k)
        if (levels[k] > 1.0e-9 && levels[k - 1] > 1.0e-9)
            values.push_back ((float) std::abs (20.0 * std::log10 (levels[k] / levels[k - 1])));
    v.levelDb = upperDecile (values, 3);

    if (searchableRate (sampleRate))
    {
        // A low note's whole periods make both stretches one length (a period or two covers
        // 1024 frames and 20 ms alike): their levels are then the ones just taken.
        const int shortLength = wholePeriodsCovering (std::max (16, roundSat (0.02 * sampleRate)), period);
        std::vector<double> ownShortLevels;
        if (shortLength != levelLength)
            ownShortLevels = stretchLevels (x, from, to, shortLength);
        const auto& shortLevels = shortLength != levelLength ? ownShortLevels : levels;
        values.clear();
        for (size_t k = 1; k + 1 < shortLevels.size(); ++k)
        {
            const double sides = std::min (shortLevels[k - 1], shortLevels[k + 1]);
            if (sides > 1.0e-9)
                values.push_back ((float) std::max (0.0, -20.0 * std::log10 (std::max (shortLevels[k], 1.0e-12) / sides)));
        }
        v.dipDb = upperDecile (values, 3);
    }

    if (period.has_value() && withSampleSpread)
    {
        const double p = (double) *period;
        const int last = (int) std::floor ((double) to - 2.0 - p); // x[i + P] interpolates x[j], x[j + 1] below `to`
        const int stride = std::max (1, (last - from + 1) / kVariationFrames);
        values.clear();
        // Room for every frame taken at once: growing it a doubling at a time copies it and
        // touches fresh memory at each step.
        if (last >= from)
            values.reserve ((size_t) ((last - from) / stride + 1));
        for (int i = from; i <= last; i += stride)
        {
            const double at = i + p;
            const int j = (int) std::floor (at);
            const double f = at - j;
            const double next = x[j] * (1.0 - f) + x[j + 1] * f;
            const double d = std::abs (next - (double) x[i]);
            if (std::isfinite (d))
                values.push_back ((float) d);
        }
        v.sampleSpread = upperDecile (values, 16);
    }
    return v;
}

CycleVariation cycleVariationOf (const juce::AudioBuffer<float>& audio, double sampleRate, std::optional<float> period,
                                 int from, int to, bool withSampleSpread)
{
    CycleVariation most;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto v = cycleVariationOf (audio.getReadPointer (ch), audio.getNumSamples(), sampleRate, period, from, to,
                                         withSampleSpread);
        most.levelDb = std::max (most.levelDb, v.levelDb);
        most.dipDb = std::max (most.dipDb, v.dipDb);
        most.sampleSpread = std::max (most.sampleSpread, v.sampleSpread);
    }
    return most;
}

namespace
{
/** A variation measured on the sound a road holds (searchmemo::heldSoundNumber names the holding,
    whose frames never change), with what else it depends on. The judges of one road (the
    import's, its re-search's, the batch's) weigh the same candidate against the same loop, so
    they ask about the same stretch: it is measured once. */
struct HeldVariation
{
    uint64_t held = 0; ///< 0: nothing kept
    double rate = 0.0;
    bool periodic = false;
    float period = 0.0f;
    int from = 0, to = 0;
    bool withSampleSpread = false;
    CycleVariation variation;
};

std::array<HeldVariation, 4>& heldVariations() noexcept
{
    thread_local std::array<HeldVariation, 4> kept;
    return kept;
}
} // namespace

CycleVariation LoopJudge::variationAround (LoopSpan a, LoopSpan b, bool withSampleSpread) const
{
    const LoopSpan stretch { std::min (a.start, b.start) - kLevelWindow, std::max (a.end, b.end) };
    if (lastVariation.has_value() && lastVariation->stretch.start == stretch.start && lastVariation->stretch.end == stretch.end
        && (lastVariation->withSampleSpread || ! withSampleSpread))
        return lastVariation->variation;
    const uint64_t held = searchmemo::heldSoundNumber (audio);
    const float periodValue = foundPeriod.value_or (0.0f);
    auto& kept = heldVariations();
    if (held != 0)
        for (const auto& k : kept)
            if (k.held == held && k.rate == sampleRate && k.periodic == foundPeriod.has_value()
                && std::memcmp (&k.period, &periodValue, sizeof periodValue) == 0 && k.from == stretch.start
                && k.to == stretch.end && (k.withSampleSpread || ! withSampleSpread))
            {
                lastVariation = MeasuredVariation { stretch, k.variation, k.withSampleSpread };
                return k.variation;
            }
    const auto v = cycleVariationOf (audio, sampleRate, foundPeriod, stretch.start, stretch.end, withSampleSpread);
    lastVariation = MeasuredVariation { stretch, v, withSampleSpread };
    if (held != 0)
    {
        thread_local size_t next = 0;
        kept[next] = { held, sampleRate, foundPeriod.has_value(), periodValue, stretch.start, stretch.end, withSampleSpread, v };
        next = (next + 1) % kept.size();
    }
    return v;
}
} // namespace corvanta
