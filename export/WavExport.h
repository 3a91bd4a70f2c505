#pragma once

// The export's own WAV writer: 16- or 24-bit integer PCM with a plain 16-byte format chunk and a
// smpl chunk in every file (zero loops for a one-shot). The header has a fixed size, so the sample
// data always begins at byte kExportWavDataStart, which the EXS instrument records for each file.
//
// Loop ends are exclusive everywhere in the program; the smpl chunk stores the last loop frame, so
// the writer subtracts one here.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** Byte offset of the sample data in every exported WAV. */
inline constexpr int kExportWavDataStart = 44;

/** The depth an export WAV is written with for a requested depth: 24 above 16 bits, else 16.
    Mapping files take their depth from here too, so they describe the file actually written. */
int exportWrittenBitDepth (int requestedBitDepth) noexcept;

/** The complete WAV file: rate in Hz, depth through exportWrittenBitDepth, loop points in frames
    (loopEnd exclusive; clamped into the data, a loop never shorter than one frame), root note
    clamped to 0..127. Samples are clamped to -1..1, scaled by 32767 or 8388607 and rounded half
    away from zero (NaN becomes 0); no dither. A buffer without channels or frames is written as one
    silent frame of one channel. `gain` scales every sample first, exactly as the buffer's applyGain
    would (the export's level step, applied here instead of on a copy of the audio). */
juce::MemoryBlock writeWavWithSmplChunk (const juce::AudioBuffer<float>& audio, int sampleRate, int bitDepth,
                                         int loopStart, int loopEnd, int rootNote, bool hasLoop, float gain = 1.0f);

/** The size of the file writeWavWithSmplChunk makes of this audio. */
size_t exportWavByteCount (const juce::AudioBuffer<float>& audio, int bitDepth, bool hasLoop) noexcept;

/** The same file written into `dest`, which holds exportWavByteCount bytes: a caller that makes
    many files reuses one buffer instead of touching fresh memory for each. */
void writeWavWithSmplChunkInto (uint8_t* dest, const juce::AudioBuffer<float>& audio, int sampleRate, int bitDepth,
                                int loopStart, int loopEnd, int rootNote, bool hasLoop, float gain = 1.0f) noexcept;
