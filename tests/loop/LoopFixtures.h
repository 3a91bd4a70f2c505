#pragma once

// Test material for the loop engine: a note whose sustain is bit-exactly periodic, so a correct
// loop has a length that is a whole number of periods and x[end] == x[start] exactly.
//
// Shape: one period of a few harmonics (normalised to peak 1, scaled to the level in dBFS), a linear
// attack of 30 ms, a flat sustain where every sample is exactly the table value of its phase, and a
// linear release to silence followed by a short stretch of silence. Stereo puts R = 0.8 L on the
// second channel. Used by the tests of the searches, the per-sample drivers and the benchmarks.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace corvanta::test
{
struct PeriodicNoteSpec
{
    double sampleRate = 44100.0;
    int period = 100;              ///< samples per period (exact)
    double attackSeconds = 0.03;   ///< linear rise from 0
    double sustainSeconds = 2.0;   ///< flat, bit-exactly periodic
    double releaseSeconds = 0.1;   ///< linear fall to 0 (short, so the detected sustain ends near sustainEnd)
    double silenceSeconds = 0.1;   ///< zeros at the end
    float levelDbfs = -6.0f;       ///< peak level of the sustain
    int numChannels = 1;           ///< 1, or 2 with R = 0.8 L
};

struct PeriodicNote
{
    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;
    int period = 100;
    int sustainStart = 0; ///< first sample of the flat sustain
    int sustainEnd = 0;   ///< first sample of the release (exclusive end of the sustain)
    std::vector<float> cycle; ///< the left channel's sustain values of one period, by phase
};

/** One period of the harmonic waveform, peak-normalised to the level. */
inline std::vector<float> makeHarmonicCycle (int period, float levelDbfs)
{
    const double pi = 3.14159265358979323846;
    const double amps[] = { 1.0, 0.55, 0.32, 0.21, 0.12 };
    const double phases[] = { 0.0, 0.7, 1.9, 2.6, 4.1 };
    std::vector<double> raw ((size_t) period);
    double peak = 0.0;
    for (int i = 0; i < period; ++i)
    {
        double v = 0.0;
        for (int h = 0; h < 5; ++h)
            v += amps[h] * std::sin (2.0 * pi * (h + 1) * i / period + phases[h]);
        raw[(size_t) i] = v;
        peak = std::max (peak, std::abs (v));
    }
    const double gain = std::pow (10.0, levelDbfs / 20.0) / peak;
    std::vector<float> cycle ((size_t) period);
    for (int i = 0; i < period; ++i)
        cycle[(size_t) i] = static_cast<float> (raw[(size_t) i] * gain);
    return cycle;
}

inline PeriodicNote makePeriodicNote (const PeriodicNoteSpec& spec = {})
{
    PeriodicNote note;
    note.sampleRate = spec.sampleRate;
    note.period = spec.period;
    note.cycle = makeHarmonicCycle (spec.period, spec.levelDbfs);

    const int attack = static_cast<int> (std::round (spec.attackSeconds * spec.sampleRate));
    const int sustain = static_cast<int> (std::round (spec.sustainSeconds * spec.sampleRate));
    const int release = static_cast<int> (std::round (spec.releaseSeconds * spec.sampleRate));
    const int silence = static_cast<int> (std::round (spec.silenceSeconds * spec.sampleRate));
    const int n = attack + sustain + release + silence;
    note.sustainStart = attack;
    note.sustainEnd = attack + sustain;

    const int channels = spec.numChannels >= 2 ? 2 : 1;
    note.buffer.setSize (channels, n);
    note.buffer.clear();
    auto* left = note.buffer.getWritePointer (0);
    for (int i = 0; i < n; ++i)
    {
        const float value = note.cycle[(size_t) (i % spec.period)];
        if (i < attack)
            left[i] = value * (static_cast<float> (i) / static_cast<float> (attack));
        else if (i < note.sustainEnd)
            left[i] = value; // no gain at all, so the sustain repeats bit for bit
        else if (i < note.sustainEnd + release)
            left[i] = value * (1.0f - static_cast<float> (i - note.sustainEnd) / static_cast<float> (release));
        else
            left[i] = 0.0f;
    }
    if (channels == 2)
    {
        auto* right = note.buffer.getWritePointer (1);
        for (int i = 0; i < n; ++i)
            right[i] = 0.8f * left[i];
    }
    return note;
}

/** A small deterministic random generator (the same numbers on every platform). */
struct TestRandom
{
    explicit TestRandom (uint32_t seed) : state (seed ? seed : 1u) {}
    /** Uniform in [-1, 1). */
    float next() noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
    }
    uint32_t state;
};

/** A "recorded" note that is not exactly periodic: a 220 Hz tone with vibrato, slow decay and a
    little noise, for golden results that must not move when the searches are optimised. */
inline juce::AudioBuffer<float> makeRecordedNote (double sampleRate, double seconds, int numChannels,
                                                  double frequency = 220.0, uint32_t seed = 7)
{
    const double pi = 3.14159265358979323846;
    const int n = static_cast<int> (std::round (seconds * sampleRate));
    juce::AudioBuffer<float> buffer (numChannels, n);
    TestRandom random (seed);
    double phase = 0.0;
    const double attack = 0.02 * sampleRate;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sampleRate;
        const double f = frequency * (1.0 + 0.004 * std::sin (2.0 * pi * 5.1 * t));
        phase += 2.0 * pi * f / sampleRate;
        const double envelope = std::min (1.0, i / attack) * std::exp (-0.35 * t)
                                * (t > seconds - 0.15 ? std::max (0.0, (seconds - t) / 0.15) : 1.0);
        const double tone = 0.6 * std::sin (phase) + 0.25 * std::sin (2.0 * phase + 0.3) + 0.1 * std::sin (3.0 * phase + 1.1);
        const float left = static_cast<float> (0.5 * envelope * tone) + 0.002f * random.next();
        buffer.setSample (0, i, left);
        if (numChannels > 1)
            buffer.setSample (1, i, 0.7f * left + 0.002f * random.next());
    }
    return buffer;
}

/** The same buffer with its two channels swapped (a copy of mono material stays as it is). */
inline juce::AudioBuffer<float> swapChannels (const juce::AudioBuffer<float>& buffer)
{
    juce::AudioBuffer<float> swapped (buffer.getNumChannels(), buffer.getNumSamples());
    const int channels = buffer.getNumChannels();
    for (int c = 0; c < channels; ++c)
        swapped.copyFrom (c, 0, buffer, channels - 1 - c, 0, buffer.getNumSamples());
    return swapped;
}

/** A buffer whose every sample is value (channel, index): degenerate material written inline. */
inline juce::AudioBuffer<float> filled (int channels, int n, const std::function<float (int, int)>& value)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, value (c, i));
    return b;
}

/** The same shape and every sample bit-equal (a NaN is never equal, so it fails the comparison). */
inline bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return false;
    return true;
}
} // namespace corvanta::test
