#include "loop/LoopEngine.h"

namespace corvanta
{
// Stand-in until the real Flux search replaces this file: it runs the X-ray search with a hard seam.
LoopSearchResult LoopEngine::findLoopFlux (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                           const FindLoopOptions& options)
{
    auto result = findLoopXray (buffer, sampleRate, options);
    result.crossfadeSamples = 0;
    return result;
}
} // namespace corvanta
