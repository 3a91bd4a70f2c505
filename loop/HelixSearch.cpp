#include "loop/LoopEngine.h"

namespace corvanta
{
// Stand-in until the real Helix search replaces this file: it runs the X-ray search.
LoopSearchResult LoopEngine::findLoopHelix (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                            const FindLoopOptions& options)
{
    return findLoopXray (buffer, sampleRate, options);
}
} // namespace corvanta
