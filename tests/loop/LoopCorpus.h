#pragma once

// A corpus of generated 3 s notes as an instrument recording gives them: an attack, a sustain
// up to 2.5 s and a 0.5 s release in which a damper takes the tone 40 dB down within a few
// milliseconds and leaves a faint ring (1 % of the level, fading over the rest of the note). The
// kinds: harmonic tones at -6 and -46 dBFS, a 440 Hz sine, a tone with vibrato, a tone in noise,
// a decaying piano-like tone, a chorus of detuned voices and a quiet 96 kHz tone; mono or stereo
// (the right channel 0.8 x the left, or its own mix for the richer kinds). The harmonic kinds
// repeat a whole-sample period bit for bit through their sustain, so a right loop on them has a
// length of whole periods and x[end] == x[start].
//
// Deterministic: the same settings give the same samples on every run and platform.

#include "LoopFixtures.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace corvanta::test
{
enum class CorpusKind
{
    harmonic,     ///< harmonic tone, whole-sample period, flat sustain
    sine440,      ///< 440 Hz sine (no whole-sample period)
    vibrato,      ///< harmonic tone with 5.5 Hz vibrato
    noisy,        ///< harmonic tone, whole-sample period, in white noise
    piano,        ///< struck, decaying partials (slightly stretched)
    chorus        ///< three voices detuned by a few cents
};

struct CorpusSpec
{
    CorpusKind kind = CorpusKind::harmonic;
    double sampleRate = 44100.0;
    int channels = 1;
    float levelDbfs = -6.0f;
};

struct CorpusNote
{
    std::string name;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 44100.0;
    int rootNote = 57;       ///< the note a file name would give (220 Hz, A3)
    int period = 0;          ///< whole-sample period of a bit-exact sustain, 0 when there is none
    int attackEnd = 0;       ///< first frame after the attack (the sustain starts here)
    int releaseStart = 0;    ///< first frame of the release (the note-off)
};

inline const char* corpusKindName (CorpusKind kind)
{
    switch (kind)
    {
        case CorpusKind::harmonic: return "harmonic";
        case CorpusKind::sine440: return "sine440";
        case CorpusKind::vibrato: return "vibrato";
        case CorpusKind::noisy: return "noisy";
        case CorpusKind::piano: return "piano";
        case CorpusKind::chorus: return "chorus";
    }
    return "?";
}

/** The release envelope t seconds after the note-off: a damper that takes the tone 40 dB down
    within a few milliseconds, then a faint ring at 1 % that fades over the rest of the note. */
inline double corpusReleaseGain (double t)
{
    return 0.99 * std::exp (-t / 0.0015) + 0.01 * std::exp (-t / 0.12);
}

inline CorpusNote makeCorpusNote (const CorpusSpec& spec)
{
    const double pi = 3.14159265358979323846;
    const double rate = spec.sampleRate;
    CorpusNote note;
    note.sampleRate = rate;
    note.name = std::string (corpusKindName (spec.kind)) + "/" + std::to_string ((int) rate) + "/"
                + std::to_string (spec.channels) + "ch/" + std::to_string ((int) spec.levelDbfs) + "dB";

    const int n = static_cast<int> (std::round (3.0 * rate));
    const bool struck = spec.kind == CorpusKind::piano;
    const int attack = static_cast<int> (std::round ((struck ? 0.004 : 0.03) * rate));
    note.attackEnd = static_cast<int> (std::round ((struck ? 0.12 : 0.03) * rate));
    note.releaseStart = static_cast<int> (std::round (2.5 * rate));
    const double gain = std::pow (10.0, spec.levelDbfs / 20.0); // peak level of the other kinds

    // Whole-sample period near 220 Hz for the kinds that repeat exactly.
    const bool exact = spec.kind == CorpusKind::harmonic;
    const int period = static_cast<int> (std::round (rate / 220.0));
    if (exact)
        note.period = period;
    if (spec.kind == CorpusKind::sine440)
        note.rootNote = 69;

    // One period of the harmonic waveform of the periodic test notes, at the note's level.
    const std::vector<float> cycle = makeHarmonicCycle (period, spec.levelDbfs);

    const int channels = spec.channels >= 2 ? 2 : 1;
    note.buffer.setSize (channels, n);
    note.buffer.clear();
    std::uint32_t state = 0x9e3779b9u ^ static_cast<std::uint32_t> (rate);
    auto noise = [&state]
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double> (state >> 8) / 8388608.0 - 1.0;
    };

    double phase = 0.0;
    double voice[3] = { 0.0, 0.0, 0.0 };
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        // Envelope: linear attack, flat (exactly 1) sustain, damped release.
        float env = 1.0f;
        if (i < attack)
            env = static_cast<float> (i) / static_cast<float> (attack);
        else if (i >= note.releaseStart)
            env = static_cast<float> (corpusReleaseGain ((i - note.releaseStart) / rate));

        double left = 0.0, right = 0.0;
        switch (spec.kind)
        {
            case CorpusKind::harmonic:
            case CorpusKind::noisy:
            {
                // Exact table values times an exact 1 in the sustain: bit-exact periods.
                const float v = env * cycle[(size_t) (i % period)];
                left = v;
                right = 0.8f * v;
                if (spec.kind == CorpusKind::noisy)
                {
                    const double floor = 0.004 * gain; // about -54 dB below the tone's peak
                    left = v + static_cast<float> (floor * noise());
                    right = 0.8f * v + static_cast<float> (floor * noise());
                }
                break;
            }
            case CorpusKind::sine440:
                left = gain * env * std::sin (2.0 * pi * 440.0 * t);
                right = 0.8 * left;
                break;
            case CorpusKind::vibrato:
            {
                const double f = 220.0 * (1.0 + 0.003 * std::sin (2.0 * pi * 5.5 * t));
                phase += 2.0 * pi * f / rate;
                double v = 0.0, w = 0.0;
                const double amps[] = { 1.0, 0.5, 0.3, 0.2 };
                for (int h = 0; h < 4; ++h)
                {
                    v += amps[h] * std::sin ((h + 1) * phase + 0.5 * h);
                    w += amps[h] * (h % 2 == 0 ? 0.8 : 1.1) * std::sin ((h + 1) * phase + 0.5 * h);
                }
                left = 0.5 * gain * env * v;
                right = 0.5 * gain * env * w;
                break;
            }
            case CorpusKind::piano:
            {
                // Partials with slightly stretched tuning, each decaying a little faster than the
                // one below, and a strike transient that dies within 80 ms.
                double v = 0.0, w = 0.0;
                for (int h = 1; h <= 6; ++h)
                {
                    const double fh = 220.0 * h * std::sqrt (1.0 + 0.000005 * h * h);
                    const double decay = std::pow (10.0, -(0.4 + 0.15 * h) * t / 20.0);
                    const double a = decay / std::pow (h, 1.1);
                    v += a * std::sin (2.0 * pi * fh * t + 0.3 * h);
                    w += a * (h % 2 == 0 ? 0.85 : 1.05) * std::sin (2.0 * pi * fh * t + 0.3 * h);
                }
                const double strike = std::exp (-t / 0.02) * 0.3 * noise();
                left = 0.45 * gain * env * (v + strike);
                right = 0.45 * gain * env * (w + strike);
                break;
            }
            case CorpusKind::chorus:
            {
                // Side voices a fraction of a cent off: their slow beating keeps the level within
                // a dB over a loop, so a hard seam can still join.
                const double detune[3] = { 1.0, std::pow (2.0, 0.2 / 1200.0), std::pow (2.0, -0.2 / 1200.0) };
                const double weight[3] = { 1.0, 0.3, 0.3 };
                double v = 0.0, w = 0.0;
                for (int k = 0; k < 3; ++k)
                {
                    voice[k] += 2.0 * pi * 220.0 * detune[k] / rate;
                    const double p = voice[k];
                    const double s = std::sin (p) + 0.4 * std::sin (2.0 * p + 0.4) + 0.2 * std::sin (3.0 * p + 1.3);
                    v += weight[k] * s;
                    w += weight[k] * (k == 1 ? 1.2 : 0.9) * s;
                }
                left = 0.5 * gain * env * v;
                right = 0.5 * gain * env * w;
                break;
            }
        }
        note.buffer.setSample (0, i, static_cast<float> (left));
        if (channels == 2)
            note.buffer.setSample (1, i, static_cast<float> (right));
    }
    return note;
}
} // namespace corvanta::test
