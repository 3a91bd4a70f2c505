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
    const int startWindow = 4 + (int) std::ceil (3.0 * std::max (1.0, ratio));
    const int lengthWindow = 3;
    std::vector<double> lengths { exactLength };
    if (rootNote >= 0 && rootNote <= 127 && convertedRate > 1000.0)
    {
        const double period = convertedRate / corvanta::midiNoteToFrequency (rootNote);
        if (period > 8.0 && exactLength - period > 16.0)
        {
            lengths.push_back (exactLength - period);
            lengths.push_back (exactLength + period);
        }
    }

    double bestDistance = 1.0e300;
    best.quality = -1.0f;
    for (int ds = -startWindow; ds <= startWindow; ++ds)
    {
        const int start = (int) std::lround (exactStart) + ds;
        if (start < 0 || start > n - 2)
            continue;
        for (size_t li = 0; li < lengths.size(); ++li)
            for (int dl = -lengthWindow; dl <= lengthWindow; ++dl)
            {
                const int end = start + (int) std::lround (lengths[li]) + dl;
                if (end < start + 2 || end > n)
                    continue;
                const float q = exportLoopSeamQuality (converted, start, end, convertedRate, rootNote, crossfadeSamples, hardSeam);
                // Ties go to the points nearest the scaled ones; a length a period away wins only on a better seam.
                const double distance = std::abs (start - exactStart) + std::abs ((end - start) - exactLength)
                                        + (li == 0 ? 0.0 : 1000.0);
                if (q > best.quality + 1.0e-4f || (std::abs (q - best.quality) <= 1.0e-4f && distance < bestDistance))
                {
                    best.quality = q;
                    best.loopStart = start;
                    best.loopEnd = end;
                    bestDistance = distance;
                }
            }
    }
    if (best.quality < 0.0f)
        best.quality = exportLoopSeamQuality (converted, best.loopStart, best.loopEnd, convertedRate, rootNote,
                                              crossfadeSamples, hardSeam);
    return best;
}
