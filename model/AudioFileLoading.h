#pragma once

// The two ways audio files enter the program. loadAudioFileIntoSample builds a complete sample
// (audio, format facts, file loop and root note, name-derived facts); decodeAudioFile only
// decodes and leaves building the sample to its caller (the instrument imports and the session
// reader). Both read WAV/BWF, AIFF/AIFC and FLAC through JUCE's readers, hold the whole file in
// memory as 32-bit float, run on the caller's thread and keep no state between calls.
//
// Files are untrusted: a header may claim more frames than the file holds (a data size of
// 0xFFFFFFFF, a FLAC total of billions). The readers read only what the file holds, refuse more
// than 2^31 - 1 frames per channel, replace NaN and infinite float samples by 0 and turn an
// allocation failure into an error text. Nothing throws out of them.

#include "model/SampleModel.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <optional>

/** The audio and basic facts of one decoded file. */
struct DecodedAudioFile
{
    juce::File path;
    juce::String format;            // extension without the dot, lower case
    double sampleRate = 0.0;
    int numChannels = 0;            // channels of audio (2 for a mono file that was duplicated)
    int bitsPerSample = 16;
    int64_t lengthInSamples = 0;
    juce::AudioBuffer<float> audio;
};

/** A format manager holding exactly WAV (".wav .bwf"), AIFF (".aiff .aif") and FLAC, in that
    order. The main window keeps one for its lifetime. */
std::unique_ptr<juce::AudioFormatManager> createSampleFormatManager();

/** The most memory the decoded audio of one file may take (all channels, 32-bit float); a decode
    past it fails with "Failed to read audio data: " instead of asking the allocator. The
    .elmulti import holds its slices to the same budget. */
constexpr int64_t decodedAudioBudgetBytes = (int64_t) 4 << 30;

/** A reader of one file from the given manager, chosen by the file's extension, over the checked
    stream of CheckedAudioStream.h (a refused WAV/AIFF gives no reader), with a layout JUCE's
    readers can convert. framesHeld is the reader's length limited to the frames the file really
    holds; droppedMetadata tells that a damaged metadata chunk was kept from the reader. */
struct CheckedSampleReader
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    int64_t framesHeld = 0;
    bool droppedMetadata = false;
};
CheckedSampleReader createCheckedSampleReader (juce::AudioFormatManager& manager, const juce::File& file);

/** Decodes a whole file. Mono files become two equal channels unless keepMono is set. On failure
    returns none and sets error ("Unsupported or unreadable source file: ", "Source file contains
    no readable audio: " or "Failed to read audio data: ", each followed by the full path). */
std::optional<DecodedAudioFile> decodeAudioFile (const juce::File& file, juce::String& error, bool keepMono);

/** Decodes a whole file whose bytes are in memory (an entry read from an archive), with the same
    checks and results as decodeAudioFile; `name` stands for the file: its extension picks the
    format and it follows the error texts. The bytes must stay valid during the call; `path` of
    the result is empty. */
std::optional<DecodedAudioFile> decodeAudioData (const void* data, size_t size, const juce::String& name, juce::String& error,
                                                 bool keepMono);

/** Puts the loop a file's metadata gave (either point may be missing) into a sample just loaded
    from it: each point is clamped into the audio; an end alone loops from frame 0, a start alone
    or a loop of fewer than 3 frames is none, and none leaves both points 0. */
void placeLoadedFileLoop (SampleModel& sample, std::optional<int64_t> start, std::optional<int64_t> end);

/** Builds a sample from one audio file with readers from the given manager. A zero-frame file
    gives a sample without frames. On failure returns none and, when error is not null, sets it
    ("Unsupported or unreadable file: " or "Failed to read audio data: " and the full path).
    The manager is only asked for readers, so this may run on a worker thread. */
std::optional<SampleModel> loadAudioFileIntoSample (juce::AudioFormatManager& formatManager,
                                                    const juce::File& file,
                                                    juce::String* error);
