/*
 * Fills a float buffer from a per-sample callback and saves it as a WAV; the sine helper only
 * supplies such a callback, so it fails the same way, by returning false.
 */
#pragma once

// Small audio fixtures for the import tests: WAV files written with JUCE's writer.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <functional>
#include <memory>

namespace corvanta::test
{
/** Writes a 24-bit WAV whose sample (channel, frame) is value (channel, frame). */
inline bool writeTestWav (const juce::File& file, int channels, int frames, double rate,
                          const std::function<float (int, int)>& value)
{
    // FileOutputStream appends to an existing file, so a leftover one would keep its old header
    // and audio in front.
    file.deleteFile();
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, value (ch, i));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> out (new juce::FileOutputStream (file));
    if (static_cast<juce::FileOutputStream*> (out.get())->failedToOpen())
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, (unsigned) channels, 24, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream only once it has been created; releasing earlier would leak the
    // stream on failure, and not releasing would delete it twice.
    out.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

inline bool writeSineWav (const juce::File& file, int frames, double rate = 44100.0, float amplitude = 0.5f,
                          double hz = 220.0, int channels = 2)
{
    // The channel is ignored, so all channels are identical; at the defaults a cycle lasts 44100 /
    // 220, about 200.45 frames.
    return writeTestWav (file, channels, frames, rate, [=] (int, int i) {
        return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
    });
}
} // namespace corvanta::test
