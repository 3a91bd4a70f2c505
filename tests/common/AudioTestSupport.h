#pragma once

// Audio helpers the test programs share: a bit-for-bit buffer comparison and a sine WAV on disk.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace corvanta::test
{

/** True when both buffers have the same shape and every sample has the same bits (so -0 and NaN
    compare as written, not as numbers). */
inline bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** Writes a 16-bit stereo WAV of a sine at `hz`, `frames` long at 44.1 kHz. */
inline bool writeStereoSineWav (const juce::File& file, int frames, double hz)
{
    juce::AudioBuffer<float> buffer (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 44100.0));
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 44100.0, 2, 16, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return false;
    }
    return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

} // namespace corvanta::test
