#include "loop/XraySearch.h"

#include "loop/LoopEngine.h"
#include "loop/SearchPrimitives.h"

#include <algorithm>
#include <cmath>

namespace corvanta
{
LoopSearchResult LoopEngine::findLoopXray (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                           const FindLoopOptions& options)
{
    return findLoopXrayOnMix (mixToMono (buffer), sampleRate, options);
}

LoopSearchResult LoopEngine::findLoopXrayOnMix (const std::vector<float>& x, double sampleRate,
                                                const FindLoopOptions& options)
{
    // Placeholder while the full search is written: the default loop.
    const int n = static_cast<int> (x.size());
    LoopSearchResult result;
    result.loopStart = roundFloat (0.3f * static_cast<float> (n));
    result.loopEnd = roundFloat ((options.preferLongLoop ? 0.9f : 0.8f) * static_cast<float> (n));
    result.crossfadeSamples = static_cast<int> (std::round (0.004 * sampleRate));
    result.quality = 0.2f;
    return result;
}
} // namespace corvanta
