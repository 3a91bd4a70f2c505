#pragma once

// Samples and a render helper for the playback tests. A ramp sample holds its frame index as
// its value, so every rendered value names the read position it came from.

#include "model/SampleModel.h"
#include "playback/PlaybackEngine.h"

#include <cmath>
#include <functional>
#include <vector>

namespace corvanta::test
{
inline SampleModel makeSample (int64_t length, double sampleRate, int channels,
                               const std::function<float (int channel, int frame)>& value)
{
    juce::AudioBuffer<float> b (channels, (int) length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < (int) length; ++i)
            b.setSample (c, i, value (c, i));
    SampleModel s;
    s.sampleRate = sampleRate;
    s.numberOfChannels = channels;
    s.length = length;
    s.audio = std::move (b);
    return s;
}

inline SampleModel makeRampSample (int64_t length, double sampleRate = 48000.0, int channels = 2)
{
    return makeSample (length, sampleRate, channels, [] (int, int i) { return (float) i; });
}

inline SampleModel makeConstantSample (int64_t length, float value, double sampleRate = 48000.0)
{
    return makeSample (length, sampleRate, 2, [value] (int, int) { return value; });
}

inline SampleModel makeSineSample (int64_t length, double frequency, float amplitude, double sampleRate = 48000.0)
{
    return makeSample (length, sampleRate, 2, [=] (int, int i) {
        return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
    });
}

inline void setLoop (SampleModel& s, int64_t start, int64_t end)
{
    s.hasExistingLoop = true;
    s.loopStart = start;
    s.loopEnd = end;
}

/** Renders `frames` frames in blocks of `blockSize` and returns the output buffer. */
inline juce::AudioBuffer<float> render (PlaybackEngine::BufferPlaybackSource& source, int frames,
                                        int blockSize = 512, int channels = 2)
{
    juce::AudioBuffer<float> out (channels, std::max (frames, 1));
    out.clear();
    for (int done = 0; done < frames;)
    {
        const int n = std::min (blockSize, frames - done);
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, done, n));
        done += n;
    }
    return out;
}
} // namespace corvanta::test
