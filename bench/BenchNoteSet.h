#pragma once

// What the window benchmarks of imports, exports and sessions share: a held note with a release
// tail as a 24-bit recording gives it, the 88 notes of 10 s as an import leaves them (each sample
// owning its audio), and the program's own batch keeping every core busy beside a measurement.

#include "base/BackgroundThread.h"
#include "loop/LoopEngine.h"
#include "model/SampleModel.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace benchnotes
{
constexpr int noteCount = 88;
constexpr int noteSeconds = 10;
constexpr int rate = 48000;

/** A held note with a release tail, a little different on each channel: attack, a slowly breathing
    sustain with a few harmonics, a fall over the last quarter. On the 24-bit grid. */
inline juce::AudioBuffer<float> heldNote (int midi, int seconds = noteSeconds)
{
    const int frames = seconds * rate;
    const int releaseAt = frames * 3 / 4;
    const double w = juce::MathConstants<double>::twoPi * 440.0 * std::pow (2.0, (midi - 69) / 12.0) / rate;
    juce::AudioBuffer<float> audio (2, frames);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* out = audio.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            double env = std::min (1.0, i / 960.0) * (1.0 + 0.05 * std::sin (i * juce::MathConstants<double>::twoPi * 0.7 / rate));
            if (i > releaseAt)
                env *= std::exp (-5.0 * (i - releaseAt) / (double) (frames - releaseAt));
            const double v = 0.3 * env * (std::sin (w * i + 0.2 * ch) + 0.4 * std::sin (2.0 * w * i) + 0.15 * std::sin (3.0 * w * i + ch));
            out[i] = (float) (std::round (v * 8388607.0) / 8388607.0);
        }
    }
    return audio;
}

/** "Piano_<name><octave>.wav" for notes 21.. */
inline juce::String noteFileName (int midi)
{
    static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return "Piano_" + juce::String (names[midi % 12]) + juce::String (midi / 12 - 1) + ".wav";
}

/** The 88 notes as the editor holds them after an import with X-ray: looped with a crossfade,
    each owning its audio (nothing else shares it). */
inline std::vector<SampleModel> importedNoteSet()
{
    std::vector<SampleModel> set;
    for (int n = 0; n < noteCount; ++n)
    {
        const int midi = 21 + n;
        SampleModel s;
        s.fileName = noteFileName (midi);
        s.format = "wav";
        s.sampleRate = rate;
        s.numberOfChannels = 2;
        s.audio = heldNote (midi);
        s.length = s.audio.get().getNumSamples();
        s.rootNote = midi;
        s.hasExistingLoop = true;
        s.loopStart = (int64_t) (s.length * 0.35);
        s.loopEnd = (int64_t) (s.length * 0.7);
        s.crossfadeSamples = (int) ((s.loopEnd - s.loopStart) / 5);
        s.importSourceFileBitsPerSample = 24;
        s.importDirectFromLosslessUpload = true;
        set.push_back (std::move (s));
    }
    return set;
}

inline double decodedMb (int notes = noteCount, int seconds = noteSeconds)
{
    return (double) notes * seconds * rate * 2 * sizeof (float) / 1048576.0;
}

/** How many threads a busy batch runs: CORVANTA_BENCH_BUSY_THREADS, default one per core (a shared
    machine's other users keep the rest busy). */
inline int busyThreadCount()
{
    if (const char* n = std::getenv ("CORVANTA_BENCH_BUSY_THREADS"))
        return std::max (1, std::atoi (n));
    return (int) std::max (1u, std::thread::hardware_concurrency());
}

/** X-ray searches of a few notes of its own on busyThreadCount() threads, on background threads as
    the window's batch runs, until it is dropped. */
class OwnBatch
{
public:
    OwnBatch()
    {
        for (int n = 0; n < 8; ++n)
            notes.push_back (heldNote (40 + 5 * n));
        for (int t = 0, threads = busyThreadCount(); t < threads; ++t)
            workers.emplace_back ([this, t] {
                corvanta::runThisThreadInBackground();
                corvanta::FindLoopOptions options;
                options.algorithm = corvanta::FindLoopOptions::Algorithm::Xray;
                for (size_t k = (size_t) t % notes.size(); ! stop.load(); k = (k + 3) % notes.size())
                {
                    options.rootNote = 40 + 5 * (int) k;
                    benchmark::DoNotOptimize (corvanta::LoopEngine::findBestLoop (notes[k], rate, options));
                }
            });
    }
    ~OwnBatch()
    {
        stop = true;
        for (auto& w : workers)
            w.join();
    }
    OwnBatch (const OwnBatch&) = delete;
    OwnBatch& operator= (const OwnBatch&) = delete;

private:
    std::vector<juce::AudioBuffer<float>> notes;
    std::atomic<bool> stop { false };
    std::vector<std::thread> workers;
};
} // namespace benchnotes
