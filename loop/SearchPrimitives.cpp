#include "loop/SearchPrimitives.h"

namespace corvanta
{
std::vector<float> mixToMono (const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    std::vector<float> x;
    if (channels <= 0 || n <= 0)
        return x;
    x.assign (static_cast<size_t> (n), 0.0f);
    const float scale = 1.0f / static_cast<float> (channels);
    for (int c = 0; c < channels; ++c)
    {
        const float* in = buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            const float v = std::isfinite (in[i]) ? in[i] : 0.0f;
            x[static_cast<size_t> (i)] = channels == 1 ? v : x[static_cast<size_t> (i)] + v * scale;
        }
    }
    return x;
}
} // namespace corvanta
