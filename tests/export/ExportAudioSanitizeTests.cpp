#include "export/ExportAudio.h"
#include "export/WavExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

// Run under ASan and UBSan in the sanitize build. Each source channel lives in its own heap block
// of exactly N floats (juce::AudioBuffer's own storage has slack at the end that would hide a read
// one past the last frame), so a converter that pulls one input too many is caught here.

namespace
{
struct ExactSource
{
    std::vector<std::unique_ptr<float[]>> channels;
    std::vector<float*> pointers;
    juce::AudioBuffer<float> buffer;

    ExactSource (int numChannels, int frames)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            channels.emplace_back (new float[(size_t) frames]);
            for (int i = 0; i < frames; ++i)
                channels.back()[(size_t) i] = (float) (0.9 * std::sin (0.05 * i + ch));
            pointers.push_back (channels.back().get());
        }
        buffer.setDataToReferTo (pointers.data(), numChannels, frames);
    }
};

bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

TEST (ExportAudioSanitize, ResamplerAndWriterStayInsideTheSourceAtEveryRateAndLength)
{
    const std::pair<double, double> rates[] = { { 44100.0, 48000.0 }, { 48000.0, 44100.0 }, { 96000.0, 22050.0 }, { 48000.0, 11025.0 } };
    const int lengths[] = { 1, 2, 3, 7, 1000 };

    for (const auto& [from, to] : rates)
    {
        for (const int n : lengths)
        {
            for (const int channels : { 1, 2 })
            {
                ExactSource source (channels, n);
                const auto result = resampleBuffer (source.buffer, from, to);
                ASSERT_EQ (result.getNumSamples(), std::max (1, (int) std::round (to / from * n))) << from << "->" << to << " N " << n;
                ASSERT_EQ (result.getNumChannels(), channels);
                EXPECT_TRUE (allFinite (result)) << from << "->" << to << " N " << n;

                for (const int bits : { 16, 24 })
                {
                    const auto file = writeWavWithSmplChunk (result, (int) to, bits, 0, result.getNumSamples(), 60, true);
                    const size_t bytesPerSample = bits == 24 ? 3 : 2;
                    const size_t data = (size_t) result.getNumSamples() * (size_t) channels * bytesPerSample;
                    EXPECT_EQ (file.getSize(), 44 + data + (data & 1) + 8 + 60);
                }

                // The writer also reads the exact-size source directly.
                const auto direct = writeWavWithSmplChunk (source.buffer, (int) from, 24, 0, n, 60, n > 1);
                EXPECT_GE (direct.getSize(), (size_t) 44);
            }
        }
    }
}

TEST (ExportAudioSanitize, TranspositionStaysInsideTheSource)
{
    const double shifts[] = { 12.0, -12.0, 0.5, -7.3, 24.0 };
    const int lengths[] = { 1, 2, 3, 7, 1000 };
    for (const double semitones : shifts)
    {
        for (const int n : lengths)
        {
            ExactSource source (2, n);
            auto& buffer = source.buffer; // replaced by the shifted audio; read in place before that
            int start = 0, end = n, crossfade = n / 4;
            transposeSampleLoopPoints (buffer, 44100.0, start, end, crossfade, semitones);
            EXPECT_TRUE (allFinite (buffer));
            EXPECT_GE (start, 0);
            EXPECT_LE (end, buffer.getNumSamples());
            EXPECT_GT (end, start);
        }
    }
}
