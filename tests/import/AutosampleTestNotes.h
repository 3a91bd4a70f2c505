#pragma once

// Synthetic autosampled notes: a periodic tone at the root's pitch with a short attack, a steady
// sustain and a release tail, the way a plugin render arrives at the editor.

#include "model/SampleModel.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace corvanta::test
{
struct NoteShape
{
    int root = 48;
    double rate = 48000.0;
    double seconds = 1.0;
    float amplitude = 0.5f;
    float rightGain = 1.0f; // the right channel's share of the left's level
    int velocity = -1;
    bool velocityLayers = false;
    bool lockedLength = false;
};

inline SampleModel makeAutosampledNote (const NoteShape& shape)
{
    const int frames = (int) std::lround (shape.seconds * shape.rate);
    const int attack = (int) (0.02 * shape.rate);
    const int sustainEnd = (int) (0.8 * frames);
    const double hz = 440.0 * std::pow (2.0, (shape.root - 69) / 12.0);
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * hz * i / shape.rate;
        const double tone = std::sin (phase) + 0.45 * std::sin (2.0 * phase + 0.3) + 0.2 * std::sin (3.0 * phase + 1.1);
        double env = 1.0;
        if (i < attack)
            env = (double) i / attack;
        else if (i > sustainEnd)
            env = std::exp (-12.0 * (i - sustainEnd) / shape.rate);
        const float v = (float) (shape.amplitude / 1.65 * env * tone);
        audio.setSample (0, i, v);
        audio.setSample (1, i, v * shape.rightGain);
    }

    SampleModel s;
    s.fileName = "Synth_" + juce::String (shape.root) + (shape.velocity >= 0 ? "_V" + juce::String (shape.velocity) : juce::String()) + ".wav";
    s.format = "wav";
    s.sampleRate = shape.rate;
    s.numberOfChannels = 2;
    s.length = frames;
    s.audio = std::move (audio);
    s.rootNote = shape.root;
    s.autosampleVelocity = shape.velocity;
    s.autosampleUsedVelocityLayers = shape.velocityLayers;
    s.autosampleSustainSamples = sustainEnd;
    s.autosampleLockedOutputSamples = shape.lockedLength ? frames : 0;
    s.includeInExport = true;
    return s;
}

/** Notes of `seconds` at each root, as a short autosampling run hands them over. */
inline std::vector<SampleModel> autosampledNotes (std::initializer_list<int> roots, double seconds = 0.5)
{
    std::vector<SampleModel> notes;
    for (const int root : roots)
    {
        NoteShape shape;
        shape.root = root;
        shape.seconds = seconds;
        notes.push_back (makeAutosampledNote (shape));
    }
    return notes;
}

inline float channelPeak (const SampleModel& s, int channel)
{
    const auto& a = s.audio.get();
    return a.getMagnitude (channel, 0, a.getNumSamples());
}

inline float gainToDb (float g) { return 20.0f * std::log10 (g); }
} // namespace corvanta::test
