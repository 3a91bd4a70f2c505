#pragma once

// Raw reader of the WAV "smpl" chunk. It opens the file again and walks the RIFF chunks itself,
// so it sees the chunk even where the audio reader's metadata does not report it.
//
// The chunk stores the last frame of a loop (inclusive); the program's loop ends are exclusive, so
// the end is increased by one here and nowhere else.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** First loop of a WAV smpl chunk: start and exclusive end. */
struct WavSmplLoop
{
    int64_t loopStart = 0;
    int64_t loopEnd = 0; // exclusive
};

/** The first loop of the first smpl chunk that holds one; none for a loop shorter than 3 frames,
    for a file that is not RIFF/WAVE, or for any damaged or truncated chunk. */
std::optional<WavSmplLoop> readWavSmplLoop (const juce::File& file);
std::optional<WavSmplLoop> readWavSmplLoop (juce::InputStream& stream);

/** MIDI unity note (0..127, higher values read as 127) of the first smpl chunk that holds one. */
std::optional<int> readWavSmplUnityNote (const juce::File& file);
std::optional<int> readWavSmplUnityNote (juce::InputStream& stream);
