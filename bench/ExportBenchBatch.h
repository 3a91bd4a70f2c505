#pragma once

// The batch of the export benchmarks: 88 looped piano-range notes (3 s, 48 kHz, stereo, values on
// the 24-bit grid). Every fourth note peaks above full scale so the level steps have work to do.

#include "model/SampleModel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace exportbench
{
constexpr int sourceRate = 48000;
constexpr int targetRate = 44100;
constexpr int noteSeconds = 3;
constexpr int noteFrames = sourceRate * noteSeconds;
constexpr int noteCount = 88;

struct Note
{
    juce::AudioBuffer<float> audio;
    int midiNote = 60;
    int loopStart = 0;
    int loopEnd = 0;
};

/** Notes 21..108 with six harmonics, a slow decay and a slightly different right channel; every
    fourth note peaks above full scale so the ceiling has work to do. Values sit on the 24-bit grid. */
inline const std::vector<Note>& notes()
{
    static const std::vector<Note> made = []
    {
        std::vector<Note> list;
        for (int n = 0; n < noteCount; ++n)
        {
            Note note;
            note.midiNote = 21 + n;
            note.audio.setSize (2, noteFrames);
            const double hz = 440.0 * std::pow (2.0, (note.midiNote - 69) / 12.0);
            const double level = n % 4 == 0 ? 1.15 : 0.7;
            for (int ch = 0; ch < 2; ++ch)
            {
                float* out = note.audio.getWritePointer (ch);
                for (int i = 0; i < noteFrames; ++i)
                {
                    double v = 0.0;
                    for (int h = 1; h <= 6; ++h)
                        v += std::sin (2.0 * juce::MathConstants<double>::pi * hz * h * i / sourceRate + ch * 0.3 * h) / (h * 2.2);
                    v *= level * std::exp (-0.2 * i / sourceRate);
                    out[i] = (float) (std::round (v * 8388607.0) / 8388607.0);
                }
            }
            const int period = std::max (1, (int) std::round (sourceRate / hz));
            note.loopStart = sourceRate / 2;
            note.loopEnd = note.loopStart + period * std::max (1, (2 * sourceRate) / period);
            list.push_back (std::move (note));
        }
        return list;
    }();
    return made;
}
/** The batch as the editor holds it: one looped sample per note, sharing the notes' audio. */
inline std::vector<SampleModel> batchSamples()
{
    std::vector<SampleModel> samples;
    for (const auto& note : notes())
    {
        SampleModel s;
        s.fileName = "Piano " + juce::String (note.midiNote) + ".wav";
        s.sampleRate = sourceRate;
        s.numberOfChannels = 2;
        s.length = noteFrames;
        s.audio = note.audio;
        s.rootNote = note.midiNote;
        s.hasExistingLoop = true;
        s.loopStart = note.loopStart;
        s.loopEnd = note.loopEnd;
        samples.push_back (std::move (s));
    }
    return samples;
}
} // namespace exportbench
