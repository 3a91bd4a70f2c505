#pragma once

// The notes the window benchmarks load: held notes with a release tail, as a sampled instrument
// holds them, and a folder of them written as 24-bit WAVs with their loops, as a user imports.

#include "model/SampleModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <vector>

namespace benchtools
{
constexpr double rate = 48000.0;

/** A held note with a release tail: attack, a slowly breathing sustain to 75 %, then a fall. */
inline juce::AudioBuffer<float> noteAudio (int midi, double seconds)
{
    const int frames = (int) (seconds * rate);
    const double hz = 440.0 * std::pow (2.0, (midi - 69) / 12.0);
    const int releaseAt = (int) (frames * 0.75);
    juce::AudioBuffer<float> b (2, frames);
    const double w = 6.283185307179586 * hz / rate;
    for (int i = 0; i < frames; ++i)
    {
        double env = std::min (1.0, i / 960.0) * (1.0 + 0.05 * std::sin (i * 6.283185307179586 * 0.7 / rate));
        if (i > releaseAt)
            env *= std::exp (-5.0 * (i - releaseAt) / (double) (frames - releaseAt));
        const double v = 0.3 * env * (std::sin (w * i) + 0.4 * std::sin (2.0 * w * i));
        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (0.9 * v));
    }
    return b;
}

inline std::vector<SampleModel> instrument (int notes, double seconds)
{
    static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    std::vector<SampleModel> out;
    for (int k = 0; k < notes; ++k)
    {
        const int midi = 21 + k % 88;
        SampleModel s;
        s.fileName = "Piano_" + juce::String (names[midi % 12]) + juce::String (midi / 12 - 2) + "_" + juce::String (k) + ".wav";
        s.format = "wav";
        s.sampleRate = rate;
        s.numberOfChannels = 2;
        s.audio = noteAudio (midi, seconds);
        s.length = s.audio.getNumSamples();
        s.rootNote = midi;
        s.loopStart = (int64_t) (s.length * 0.35);
        s.loopEnd = (int64_t) (s.length * 0.7);
        s.hasExistingLoop = true;
        s.crossfadeSamples = (int) ((s.loopEnd - s.loopStart) / 5);
        out.push_back (std::move (s));
    }
    return out;
}

/** A folder of `notes` generated notes of `seconds` written as 24-bit WAVs (removed with it), with
    each note's loop in the file's smpl chunk when `withLoops`: what a user drops on the window. */
struct FolderOfNotes
{
    juce::File folder;
    FolderOfNotes (int notes, double seconds, bool withLoops = false)
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("corvanta-bench-notes", "", false);
        folder.createDirectory();
        for (auto& s : instrument (notes, seconds))
        {
            juce::StringPairArray loop;
            if (withLoops)
            {
                loop.set ("MidiUnityNote", juce::String (s.rootNote));
                loop.set ("NumSampleLoops", "1");
                loop.set ("Loop0Type", "0");
                loop.set ("Loop0Start", juce::String (s.loopStart));
                loop.set ("Loop0End", juce::String (s.loopEnd - 1)); // the file's end is inclusive
            }
            juce::WavAudioFormat wav;
            auto* stream = new juce::FileOutputStream (folder.getChildFile (s.fileName));
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, rate, 2, 24, loop, 0));
            writer->writeFromAudioSampleBuffer (s.audio.get(), 0, s.audio.getNumSamples());
        }
    }
    ~FolderOfNotes() { folder.deleteRecursively(); }
    FolderOfNotes (const FolderOfNotes&) = delete;
    FolderOfNotes& operator= (const FolderOfNotes&) = delete;
};
} // namespace benchtools
