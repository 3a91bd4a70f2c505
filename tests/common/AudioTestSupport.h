#pragma once

// Audio helpers the test programs share: a bit-for-bit buffer comparison, a sine WAV on disk, a
// low vibrato tone, a tone whose level jitters from cycle to cycle and the level lift of a Helix
// blend over sides in phase.

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

/** A low harmonic tone (root note `root`, mono) with 5.5 Hz vibrato (0.3 % in pitch, 5 % in level),
    a 30 ms attack and a release from `releaseAt` seconds. At the bottom of the keyboard its
    tremolo differs at the two ends of most loops, which a hard seam hears. */
inline juce::AudioBuffer<float> makeVibratoTone (double rate, double seconds, int root, double releaseAt)
{
    constexpr double pi = juce::MathConstants<double>::pi;
    const int n = (int) std::lround (seconds * rate);
    const double f0 = 440.0 * std::pow (2.0, (root - 69) / 12.0);
    juce::AudioBuffer<float> b (1, n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double wobble = std::sin (2.0 * pi * 5.5 * t);
        phase += 2.0 * pi * f0 * (1.0 + 0.003 * wobble) / rate;
        double env = (1.0 + 0.05 * wobble) * std::min (1.0, t / 0.03);
        if (t >= releaseAt)
            env *= std::exp (-(t - releaseAt) / 0.15);
        double v = 0.0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin (h * phase + 0.7 * h) / h;
        b.setSample (0, i, (float) (0.3 * env * v));
    }
    return b;
}

/** A mono harmonic tone of exactly `period` frames per cycle whose level a player cannot hold: each
    cycle's level is drawn (seeded) from 1 +- `jitter` and the level moves to it linearly over the
    cycle before, so the waveform never steps. Every cycle starts at a zero crossing (all partials in
    sine phase). A 30 ms attack and an exponential release (0.15 s) from `releaseAt` seconds. */
inline juce::AudioBuffer<float> makeJitteredTone (double rate, double seconds, int period, double jitter, double releaseAt,
                                                  std::uint32_t seed = 7u)
{
    constexpr double pi = juce::MathConstants<double>::pi;
    const int n = (int) std::lround (seconds * rate);
    juce::AudioBuffer<float> b (1, n);
    double from = 1.0, to = 1.0;
    for (int i = 0; i < n; ++i)
    {
        if (i % period == 0)
        {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            from = to;
            to = 1.0 + jitter * ((double) (seed >> 8) / 8388608.0 - 1.0);
        }
        const double within = (double) (i % period) / period;
        const double t = i / rate;
        double env = (from + (to - from) * within) * std::min (1.0, t / 0.03);
        if (t >= releaseAt)
            env *= std::exp (-(t - releaseAt) / 0.15);
        const double phase = 2.0 * pi * within;
        const double v = std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.25 * std::sin (3.0 * phase);
        b.setSample (0, i, (float) (0.3 * env * v));
    }
    return b;
}

/** How much a Helix blend whose fades simply add (presets 2 to 4, without regard to what the two
    sides share) would lift the level where it mixes two sides in phase (dB). The blend now holds
    the level of what its sides share, and the rendering tests hold it to that; the road checks
    still allow this much over a level step, as a bound rather than an expected lift. */
inline double inPhaseBlendLiftDb (int preset)
{
    const double pi = 3.14159265358979323846;
    preset = std::max (1, std::min (preset, 4));
    if (preset == 4)
        return 20.0 * std::log10 (std::sqrt (2.0));
    double most = 1.0;
    for (int j = 0; j <= 1000; ++j)
    {
        const double t = j / 1000.0;
        const double sum = preset == 1 ? 1.0
                           : preset == 2 ? std::sin (t * pi / 2) + std::cos (t * pi / 2)
                                         : 0.25 + 0.75 * (std::sin (t * pi / 2) + std::cos (t * pi / 2));
        most = std::max (most, sum);
    }
    return 20.0 * std::log10 (most);
}

} // namespace corvanta::test
