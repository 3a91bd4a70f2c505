// The audio part of an export batch: 88 looped piano-range notes (3 s, 48 kHz, stereo, 24-bit
// values) are converted to 44.1 kHz, limited to the export ceiling and written as 24-bit WAVs with a
// smpl loop. Bytes processed are the source PCM bytes (frames x channels x 3), so the MB/s figure
// reads as "source material exported per second".

#include "export/ExportAudio.h"
#include "export/WavExport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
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
const std::vector<Note>& notes()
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

void BM_ExportAudio (benchmark::State& state)
{
    const auto& source = notes();
    const double ratio = (double) targetRate / sourceRate;
    for (auto _ : state)
    {
        size_t written = 0;
        for (const auto& note : source)
        {
            auto audio = resampleBuffer (note.audio, sourceRate, targetRate);
            limitBufferPeakToExportCeiling (audio);
            const int loopStart = (int) std::floor (note.loopStart * ratio);
            const int loopEnd = std::min (audio.getNumSamples(), std::max (loopStart + 1, (int) std::floor (note.loopEnd * ratio)));
            const auto wav = writeWavWithSmplChunk (audio, targetRate, 24, loopStart, loopEnd, note.midiNote, true);
            written += wav.getSize();
            benchmark::DoNotOptimize (wav.getData());
        }
        benchmark::DoNotOptimize (written);
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * noteCount * noteFrames * 2 * 3);
}
} // namespace

BENCHMARK (BM_ExportAudio)->Name ("BM_ExportAudio/88x3s/48000to44100")->Unit (benchmark::kMillisecond);
