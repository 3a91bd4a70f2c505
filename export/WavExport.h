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

/** The size of the file writeWavWithSmplChunk makes of this audio, or of audio of this shape. */
size_t exportWavByteCount (const juce::AudioBuffer<float>& audio, int bitDepth, bool hasLoop) noexcept;
size_t exportWavByteCount (int channels, int frames, int bitDepth, bool hasLoop) noexcept;

// The same file in three parts, for one too large to hold at once (the Tonverk+ pool): the header
// (kExportWavDataStart bytes), the data packed a stretch of frames at a time, and the trailer (the
// pad byte after odd data, then the smpl chunk). Written one after the other they are byte for
// byte what writeWavWithSmplChunk makes of a buffer of `channels` x `frames` holding the stretches.

void writeExportWavHeader (uint8_t* dest, int channels, int frames, int sampleRate, int bitDepth, bool hasLoop) noexcept;

/** Frames firstFrame .. firstFrame + frames - 1 of the audio (as far as it reaches), interleaved,
    each sample times `gain`. `dest` needs 8 bytes of room past the last frame: the packing stores
    whole words, whose spare bytes the next frames or the trailer overwrite. */
void packExportWavFrames (uint8_t* dest, const juce::AudioBuffer<float>& audio, int firstFrame, int frames, int bitDepth,
                          float gain = 1.0f) noexcept;

/** Writes the trailer and returns its size. */
size_t writeExportWavTrailer (uint8_t* dest, int channels, int frames, int sampleRate, int bitDepth, int loopStart,
                              int loopEnd, int rootNote, bool hasLoop) noexcept;

/** The same file written into `dest`, which holds exportWavByteCount bytes: a caller that makes
    many files reuses one buffer instead of touching fresh memory for each. */
void writeWavWithSmplChunkInto (uint8_t* dest, const juce::AudioBuffer<float>& audio, int sampleRate, int bitDepth,
                                int loopStart, int loopEnd, int rootNote, bool hasLoop, float gain = 1.0f) noexcept;
