#pragma once

// Loop points and root notes from an audio file's metadata: the key/value list that JUCE's readers
// report (AudioFormatReader::metadataValues), backed up by the raw chunk readers.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** Integer at the start of the trimmed text ("12 frames" -> 12, "007" -> 7). "abc", "-0", "+0"
    and the empty text give none; "0" and "0x1F" give 0. */
std::optional<int> parseLeadingInteger (const juce::String& text);

/** The first parsable value whose key (lower-cased) contains both words; none when none does. */
std::optional<int> findMetadataNumber (const juce::StringPairArray& metadata,
                                       const juce::String& firstWord,
                                       const juce::String& secondWord);

/** Position of the AIFF marker (CueNIdentifier / CueNOffset) whose identifier the key's value names. */
std::optional<int> readMetadataMarkerPosition (const juce::StringPairArray& metadata, const juce::String& key);

/** Result of the file loop-point lookup; the end is exclusive. */
struct FileLoopPoints
{
    std::optional<int64_t> loopStart;
    std::optional<int64_t> loopEnd;
    std::optional<int> aiffBaseNote; // the INST chunk's note, read with the markers (AIFF only)
};

/** Loop points from the metadata keys, then for AIFF ("aif", "aiff") the marker identifiers and the
    raw MARK/INST reader (which also gives the base note, so the loader need not open the file
    again); with readRawWavSmpl set, a WAV ("wav", "wave") whose start or end is still missing is
    read with readWavSmplLoop. format is the extension without the dot, lower case. */
FileLoopPoints findFileLoopPoints (const juce::StringPairArray& metadata,
                                   const juce::File& file,
                                   const juce::String& format,
                                   bool readRawWavSmpl);

/** Root note from the metadata keys (MidiUnityNote, RootNote, ...), limited to 0..127. */
std::optional<int> findFileRootNote (const juce::StringPairArray& metadata);

/** Puts the loop stored in the file into the sample, whose audio starts at sliceStartInFile frames
    into the file. Leaves the sample untouched when the file gives no loop of at least 3 frames that
    falls into the sample, and never reads a file whose name contains "consolidated". */
void applyFileLoopMetadata (SampleModel& sample, const juce::File& file, int sliceStartInFile);
