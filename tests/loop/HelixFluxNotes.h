#pragma once

// Generated instrument-like notes for the Helix and Flux tests and benchmarks: a harmonic tone with
// slight inharmonicity, vibrato, a soft attack, a slowly decaying sustain, a release and a little
// noise, so that no loop is perfect and the searches have to weigh their measures. Deterministic:
// the same settings give the same samples on every run.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>

namespace corvanta::test
{
struct HarmonicNoteSpec
{
    double sampleRate = 44100.0;
    double seconds = 3.0;          ///< whole length, release and silence included
    double frequency = 220.0;      ///< fundamental (MIDI 57)
    int numChannels = 2;           ///< the right channel has its own harmonic balance
    float levelDbfs = -6.0f;       ///< peak level of the sustain, roughly
    double vibratoDepth = 0.002;   ///< relative frequency deviation at 5 Hz
    float noiseDbfs = -72.0f;      ///< white noise floor
    std::uint32_t seed = 1;
};

inline juce::AudioBuffer<float> makeHarmonicNote (const HarmonicNoteSpec& spec = {})
{
    const double pi = 3.14159265358979323846;
    const int n = static_cast<int> (std::round (spec.seconds * spec.sampleRate));
    const int channels = spec.numChannels >= 2 ? 2 : 1;
    juce::AudioBuffer<float> buffer (channels, n);
    buffer.clear();

    constexpr int harmonics = 10;
    const double attack = 0.04 * spec.sampleRate;
    const double releaseStart = 0.78 * n;
    const double releaseEnd = 0.97 * n;
    const double gain = std::pow (10.0, spec.levelDbfs / 20.0) * 0.55;
    const double noiseGain = std::pow (10.0, spec.noiseDbfs / 20.0);

    double phase[harmonics] = {};
    std::uint32_t state = spec.seed * 2654435761u + 12345u;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / spec.sampleRate;
        const double vibrato = 1.0 + spec.vibratoDepth * std::sin (2.0 * pi * 5.0 * t);
        double env = i < attack ? i / attack : 1.0;
        env *= std::pow (10.0, -3.0 * (i / static_cast<double> (n)) / 20.0); // -3 dB over the note
        if (i >= releaseEnd)
            env = 0.0;
        else if (i >= releaseStart)
            env *= 1.0 - (i - releaseStart) / (releaseEnd - releaseStart);

        double left = 0.0, right = 0.0;
        for (int h = 0; h < harmonics; ++h)
        {
            const double k = h + 1.0;
            const double f = spec.frequency * k * (1.0 + 0.0004 * k * k) * vibrato;
            phase[h] += 2.0 * pi * f / spec.sampleRate;
            if (phase[h] > 2.0 * pi)
                phase[h] -= 2.0 * pi;
            const double amp = 1.0 / std::pow (k, 1.2);
            const double v = std::sin (phase[h] + 0.37 * k);
            left += amp * v;
            right += amp * (h % 2 == 0 ? 0.9 : 1.1) * v;
        }
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double> (state >> 8) / 16777216.0 * 2.0 - 1.0) * noiseGain;
        buffer.setSample (0, i, static_cast<float> (gain * env * left + noise));
        if (channels == 2)
            buffer.setSample (1, i, static_cast<float> (gain * env * right - noise));
    }
    return buffer;
}

/** A pure sine of the given frequency and peak level, constant from the first to the last sample. */
inline juce::AudioBuffer<float> makeSine (double sampleRate, double seconds, double frequency, float peak,
                                          double phaseOffset = 0.0)
{
    const double pi = 3.14159265358979323846;
    const int n = static_cast<int> (std::round (seconds * sampleRate));
    juce::AudioBuffer<float> buffer (1, n);
    for (int i = 0; i < n; ++i)
        buffer.setSample (0, i, static_cast<float> (peak * std::sin (2.0 * pi * frequency * i / sampleRate + phaseOffset)));
    return buffer;
}
} // namespace corvanta::test
