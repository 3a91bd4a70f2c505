/*
 * Turns a zone's stored positions into frame ranges by clamping first and testing afterwards: a
 * range left with two frames or fewer becomes nullopt. exsZoneSliceLoop expects the start and
 * length of the slice actually cut, and the whole-file loop is the same calculation with a slice
 * start of 0.
 */
#include "import/ExsZoneSlicing.h"

#include "base/Arithmetic.h"

#include <algorithm>
#include <cmath>

namespace
{
/** low when value < low, else high when value > high; callers check the result afterwards, so
    an empty interval (low > high) needs no special case. */
int64_t clampFrames (int64_t low, int64_t high, int64_t value) noexcept
{
    if (value < low)
        return low;
    return value > high ? high : value;
}

bool zoneLoops (const ExsZone& zone) noexcept
{
    return zone.loopOn && int64_t (zone.loopStart) + 2 < int64_t (zone.loopEnd);
}
} // namespace

bool exsZonesUseSlices (const std::vector<ExsZone>& zonesOfOneSample)
{
    return std::any_of (zonesOfOneSample.begin(), zonesOfOneSample.end(), [] (const ExsZone& z)
    {
        // A nonzero stored length lets even a slice of one or two frames count.
        return z.sliceStart + 2 < z.sliceEnd || (z.rawSliceLength != 0 && z.sliceStart < z.sliceEnd);
    });
}

std::optional<ExsFrameRange> exsZoneSliceBounds (const ExsZone& zone, int64_t sourceLength, double sampleRate)
{
    const auto length = std::max<int64_t> (0, sourceLength);
    const auto lastEnd = std::max<int64_t> (1, length);
    const auto s = clampFrames (0, std::max<int64_t> (0, length - 2), zone.sliceStart);
    auto e = clampFrames (s + 2, lastEnd, zone.sliceEnd);

    const double rate = std::isfinite (sampleRate) && sampleRate > 0.0 ? std::min (sampleRate, 1.0e7) : 0.0;
    // At 44100 Hz the cap is 3,969,000 frames; an unusable rate counts as 0 and leaves 256.
    const auto cap = std::max<int64_t> (256, corvanta::roundToInt64 (rate * 90.0));
    if (e - s > cap)
        e = clampFrames (s + 2, lastEnd, std::min (e, s + cap));

    if (s + 2 < e)
        return ExsFrameRange { s, e };
    return std::nullopt;
}

std::optional<ExsFrameRange> exsZoneSliceLoop (const ExsZone& zone, int64_t sliceStart, int64_t sliceLength)
{
    if (! zoneLoops (zone))
        return std::nullopt;
    const auto a = clampFrames (0, sliceLength - 2, int64_t (zone.loopStart) - sliceStart);
    // Loop 5000..9000 in a slice starting at 4000 with 4500 frames becomes 1000..4500. A loop
    // wholly before the slice collapses to 0..2 and is dropped.
    const auto b = clampFrames (a + 2, sliceLength, int64_t (zone.loopEnd) - sliceStart);
    if (a + 2 < b)
        return ExsFrameRange { a, b };
    return std::nullopt;
}

std::optional<ExsFrameRange> exsZoneWholeFileLoop (const ExsZone& zone, int64_t length)
{
    return exsZoneSliceLoop (zone, 0, length);
}
