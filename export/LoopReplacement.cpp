#include "export/LoopReplacement.h"

#include "loop/SeamScoring.h"

#include <algorithm>
#include <cmath>
#include <vector>

float exportLoopSeamQuality (const juce::AudioBuffer<float>& audio, int loopStart, int loopEnd, double rate,
                             int rootNote, int crossfadeSamples, bool hardSeam)
{
    return corvanta::measureSeamQuality (audio, loopStart, loopEnd, rate, rootNote, crossfadeSamples, hardSeam);
}

ConvertedLoopPlacement placeConvertedLoop (const juce::AudioBuffer<float>& converted, double ratio, int sourceStart,
                                           int sourceEnd, double convertedRate, int rootNote, int crossfadeSamples,
                                           bool hardSeam)
{
    const int n = converted.getNumSamples();
    const double exactStart = sourceStart * ratio;
    const double exactLength = (sourceEnd - sourceStart) * ratio;

    ConvertedLoopPlacement best;
    best.loopStart = std::clamp ((int) std::lround (exactStart), 0, std::max (0, n - 2));
    best.loopEnd = std::clamp (best.loopStart + std::max (1, (int) std::lround (exactLength)), best.loopStart + 1, std::max (1, n));
    if (n < 8 || ! (ratio > 0.0) || ! std::isfinite (ratio))
        return best;

    // The delay of the interpolator is a couple of source frames; the window covers it on both sides.
    // The length is not free: a loop plays at the pitch its length gives, so only the two whole-frame
    // lengths around the scaled one are tried (less than a frame off, as close as whole frames allow).
    const int startWindow = 4 + (int) std::ceil (3.0 * std::max (1.0, ratio));
    const int shortLength = std::max (1, (int) std::floor (exactLength));
    const std::vector<int> lengths { shortLength, shortLength + 1 };

    // First pass: the seam's own jump in value and slope on the channel mean, cheap enough for every
    // candidate. The full measure then decides among the few best and the plainly scaled points.
    const int channels = converted.getNumChannels();
    auto mono = [&converted, channels, n] (int i)
    {
        if (i < 0 || i >= n)
            return 0.0f;
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            sum += converted.getSample (ch, i);
        return sum / (float) std::max (1, channels);
    };

    struct Candidate
    {
        int start, end;
        float cost;
        double distance;
    };
    std::vector<Candidate> candidates;
    for (int ds = -startWindow; ds <= startWindow; ++ds)
    {
        const int start = (int) std::lround (exactStart) + ds;
        if (start < 1 || start > n - 2)
            continue;
        const float atStart = mono (start), slopeStart = atStart - mono (start - 1);
        for (const int length : lengths)
        {
            const int end = start + length;
            if (end < start + 2 || end > n - 1)
                continue;
            const float atEnd = mono (end), slopeEnd = atEnd - mono (end - 1);
            const float cost = std::abs (atEnd - atStart) + std::abs (slopeEnd - slopeStart);
            // Ties go to the points nearest the scaled ones.
            const double distance = std::abs (start - exactStart) + std::abs ((end - start) - exactLength);
            candidates.push_back ({ start, end, cost, distance });
        }
    }
    constexpr size_t finalists = 4;
    const auto better = [] (const Candidate& a, const Candidate& b)
    { return a.cost < b.cost || (a.cost == b.cost && a.distance < b.distance); };
    if (candidates.size() > finalists)
        std::partial_sort (candidates.begin(), candidates.begin() + (std::ptrdiff_t) finalists, candidates.end(), better);
    else
        std::sort (candidates.begin(), candidates.end(), better);
    candidates.resize (std::min (candidates.size(), finalists));
    // The points as plain scaling gives them compete too, so the result never joins worse.
    const int scaledStart = std::clamp ((int) std::floor (exactStart), 0, std::max (0, n - 2));
    const int scaledEnd = std::clamp ((int) std::floor (sourceEnd * ratio), scaledStart + 1, n);
    candidates.push_back ({ scaledStart, scaledEnd, 0.0f, 1.0e9 });

    double bestDistance = 1.0e300;
    best.quality = -1.0f;
    for (const auto& c : candidates)
    {
        const float q = exportLoopSeamQuality (converted, c.start, c.end, convertedRate, rootNote, crossfadeSamples, hardSeam);
        if (q > best.quality + 1.0e-4f || (std::abs (q - best.quality) <= 1.0e-4f && c.distance < bestDistance))
        {
            best.quality = q;
            best.loopStart = c.start;
            best.loopEnd = c.end;
            bestDistance = c.distance;
        }
    }
    if (best.quality < 0.0f)
        best.quality = exportLoopSeamQuality (converted, best.loopStart, best.loopEnd, convertedRate, rootNote,
                                              crossfadeSamples, hardSeam);
    return best;
}
