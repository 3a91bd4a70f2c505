#pragma once

// JUCE's WAV and AIFF readers trust the chunk sizes and entry counts of a file: a LIST/adtl chunk
// that claims more bytes than the file holds makes the WAV reader spin at the end of the file, a
// huge smpl or cue size is allocated and walked entry by entry, and a malformed iXML body makes the
// XML parser read past its buffer. So every WAV (RIFF, RF64) and AIFF (FORM) file is walked here
// first, chunk by chunk, and the reader is handed a stream in which
//  - a file whose chunk list cannot describe audio (a format chunk that is cut off or too short,
//    an extensible format naming more than 128 channels, an AIFF sound chunk whose offset points
//    outside it) is refused;
//  - a metadata chunk the reader parses (LIST, smpl, cue, bext, inst, iXML, axml, acid, Trkn,
//    MARK, COMT, INST, basc, cate, ...) that claims more bytes than remain, holds more entries than
//    its size allows or than the program ever reads (over 1024), is too short for its fixed fields
//    (a smpl under 36 bytes, an empty inst: the reader would fill them with zeros and report root
//    note 0), or (iXML/axml) is not well-formed UTF-8, declares a document type or nests deeper
//    than any real metadata is left out, so the audio and the remaining metadata stay readable (the
//    program's own smpl and marker readers still read the file);
//  - an empty WAV chunk of a kind the reader does not know is left out: the reader ends its walk
//    there, so the audio and metadata after a zero-length "JUNK" or "PAD " chunk would be lost;
//  - the bytes of a chunk header cut off by the end of the file are left out: the readers would
//    report a chunk of zeros that is not there;
//  - everything else, including a data chunk cut off by a truncated recording, passes unchanged.
// A file that needs no change is read straight from disk; otherwise the stream splices the kept
// byte ranges of the file together without copying the audio.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>

struct CheckedAudioStream
{
    /** The file's chunk list cannot describe audio: no reader may see it. */
    bool refused = false;
    /** At least one metadata chunk was left out of the stream (empty chunks of other kinds and a
        cut-off chunk header do not count: they hold nothing). */
    bool droppedMetadata = false;
    /** The stream for the reader; null when refused or when the file cannot be opened. */
    std::unique_ptr<juce::InputStream> stream;
    /** Offset of the sample data in the stream (WAV data, AIFF SSND after its offset field) and
        the bytes of it that the stream really holds; none for files that are not WAV or AIFF. */
    std::optional<int64_t> dataStart;
    int64_t dataBytesHeld = 0;
};

/** Walks a WAV or AIFF file's chunks and opens the stream a JUCE reader may parse. Files that are
    neither (FLAC, anything else) are opened unchanged. Only regular files are opened. */
CheckedAudioStream openCheckedAudioStream (const juce::File& file);

/** The same walk over the bytes of a seekable stream whose length is known (a file held in memory,
    such as an entry read from an archive); the result's stream reads from `source`. */
CheckedAudioStream openCheckedAudioStream (std::unique_ptr<juce::InputStream> source);

/** True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
    U+10FFFF, no sequence cut off at the end). */
bool isWellFormedUtf8 (const uint8_t* data, size_t size) noexcept;
