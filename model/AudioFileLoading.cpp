#include "model/AudioFileLoading.h"

#include "model/CheckedAudioStream.h"
#include "model/FileMetadata.h"
#include "model/NoteNames.h"
#include "model/SmplChunk.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
constexpr int64_t maxFramesPerChannel = std::numeric_limits<int>::max();

// JUCE's WAV and AIFF readers convert through a 5760-byte stack buffer; a frame wider than that
// would make their read loop spin forever without progress, so such files are refused.
constexpr int maxPcmBytesPerFrame = 480 * 3 * 4;

bool isFlacReader (const juce::AudioFormatReader& reader) { return reader.getFormatName() == "FLAC file"; }
bool isWavReader (const juce::AudioFormatReader& reader) { return reader.getFormatName() == "WAV file"; }
bool isAiffReader (const juce::AudioFormatReader& reader) { return reader.getFormatName() == "AIFF file"; }

/** A reader whose layout JUCE's uncompressed readers can convert without dividing by zero or
    looping forever (bit depths 8/16/24/32 and frames that fit their conversion buffer). */
bool hasSafeLayout (const juce::AudioFormatReader& reader)
{
    if (reader.numChannels == 0 || isFlacReader (reader))
        return true;
    const auto bits = reader.bitsPerSample;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    return (int64_t) reader.numChannels * (bits / 8) <= maxPcmBytesPerFrame;
}

/** What counting a FLAC stream's frames keeps: stops past the largest buffer the program holds. */
struct FlacFrameCounter
{
    int64_t frames = 0;

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[],
                                                 void* data)
    {
        auto& c = *static_cast<FlacFrameCounter*> (data);
        c.frames += frame->header.blocksize;
        return c.frames > maxFramesPerChannel ? FLAC__STREAM_DECODER_WRITE_STATUS_ABORT : FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};

/** A FLAC decoder over a file or over bytes in memory (with the seek callbacks a seek needs). */
class FlacStream
{
public:
    FlacStream (const juce::File& file, const void* data, size_t size)
        : bytes (static_cast<const uint8_t*> (data)), byteCount (size), decoder (FLAC__stream_decoder_new())
    {
        if (decoder == nullptr)
            return;
        FLAC__stream_decoder_set_md5_checking (decoder, false);
        const auto init = bytes != nullptr
                              ? FLAC__stream_decoder_init_stream (decoder, read, seek, tell, length, eof, write, nullptr, error, this)
                              : FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, nullptr, error, this);
        opened = init == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    }

    ~FlacStream()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    FlacStream (const FlacStream&) = delete;
    FlacStream& operator= (const FlacStream&) = delete;

    /** The frames the stream holds, counted by decoding it; stops past the largest buffer. */
    std::optional<int64_t> countFrames()
    {
        if (! opened)
            return std::nullopt;
        FLAC__stream_decoder_process_until_end_of_stream (decoder);
        return counter.frames;
    }

    /** Whether the stream holds the given sample: a seek to it finds its frame (libFLAC searches the
        file, reading a few frames, instead of decoding all of it). */
    bool holdsSample (int64_t sample)
    {
        return opened && sample >= 0 && FLAC__stream_decoder_process_until_end_of_metadata (decoder)
               && FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) sample);
    }

private:
    static FlacStream& of (void* client) { return *static_cast<FlacStream*> (client); }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder* d, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* client)
    {
        return FlacFrameCounter::write (d, frame, buffer, &of (client).counter);
    }
    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* n, void* client)
    {
        auto& in = of (client);
        const size_t count = std::min (*n, in.byteCount - in.position);
        std::memcpy (buffer, in.bytes + in.position, count);
        in.position += count;
        *n = count;
        return count == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus seek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        auto& in = of (client);
        if (offset > in.byteCount)
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        in.position = (size_t) offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = of (client).position;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus length (const FLAC__StreamDecoder*, FLAC__uint64* total, void* client)
    {
        *total = of (client).byteCount;
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool eof (const FLAC__StreamDecoder*, void* client) { return of (client).position >= of (client).byteCount; }

    const uint8_t* bytes = nullptr;
    size_t byteCount = 0, position = 0;
    FLAC__StreamDecoder* decoder = nullptr;
    bool opened = false;
    FlacFrameCounter counter;
};

/** The bytes of one audio file: a file on disk, or a file's bytes held in memory (an archive's
    entry) under its name. Readers and checks see the same bytes either way. */
struct AudioBytes
{
    juce::File file;
    bool inMemory = false;
    const void* data = nullptr;
    size_t size = 0;
    juce::String name;         // the file's name: its extension picks the format

    int64_t totalBytes() const { return inMemory ? (int64_t) size : file.getSize(); }

    CheckedAudioStream openChecked() const
    {
        return inMemory ? openCheckedAudioStream (std::make_unique<juce::MemoryInputStream> (data, size, false))
                        : openCheckedAudioStream (file);
    }

    /** The file itself, or a path of the same name for bytes in memory: what formats and
        extensions are read from. */
    juce::File path() const
    {
        return inMemory ? juce::File::createFileWithoutCheckingPath ("/" + name.fromLastOccurrenceOf ("/", false, false)) : file;
    }

    /** A FLAC decoder over these bytes. */
    std::unique_ptr<FlacStream> openFlac() const
    {
        // A null pointer would read the file: memory without bytes holds no frames.
        static const uint8_t none = 0;
        return inMemory ? std::make_unique<FlacStream> (juce::File(), data != nullptr ? data : &none, size)
                        : std::make_unique<FlacStream> (file, nullptr, 0);
    }
};

/** The number of frames the reader can deliver from what the file actually holds: the reported
    length, limited by the bytes of the data chunk that the stream holds (WAV, AIFF) or by a count
    of the stream's frames when a FLAC header claims far more than its bytes could encode. */
int64_t framesTheFileHolds (const juce::AudioFormatReader& reader, const CheckedAudioStream& checked, const AudioBytes& file)
{
    const int64_t reported = reader.lengthInSamples;
    if (reported <= 0 || reader.numChannels == 0)
        return reported;

    if (isWavReader (reader) || isAiffReader (reader))
    {
        const int64_t bytesPerFrame = (int64_t) reader.numChannels * (reader.bitsPerSample / 8);
        if (bytesPerFrame <= 0 || ! checked.dataStart.has_value())
            return 0;
        return std::min (reported, checked.dataBytesHeld / bytesPerFrame);
    }

    if (isFlacReader (reader))
    {
        // FLAC compresses well but not without bound; a claim beyond 16 times the file's bytes
        // is checked by counting the frames (long stretches of silence pass this too). Within
        // that bound the stream must still hold its last sample: a file cut short (an interrupted
        // copy or download) would otherwise read as the frames it holds followed by silence.
        const int64_t fileSize = file.totalBytes();
        const int64_t bytesPerFrame = (int64_t) reader.numChannels * std::max (1, ((int) reader.bitsPerSample + 7) / 8);
        const bool plausible = reported / 16 <= fileSize / std::max<int64_t> (1, bytesPerFrame);
        if (plausible && file.openFlac()->holdsSample (reported - 1))
            return reported;
        if (const auto counted = file.openFlac()->countFrames())
            return std::min (reported, *counted);
        return 0;
    }

    return reported;
}

bool isFiniteFloat (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}

/** NaN and infinities would poison every later sort, percentile and loop search. */
void replaceNonFiniteSamples (juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! isFiniteFloat (data[i]))
                data[i] = 0.0f;
    }
}

enum class ReadResult
{
    ok,
    failed
};

juce::AudioBuffer<float>& writableSamples (juce::AudioBuffer<float>& b) { return b; }
juce::AudioBuffer<float>& writableSamples (SharedAudioBuffer& b) { return b.edit(); }

/** Reads frames [0, frames) into a buffer of numChannels channels (a mono file read into two
    channels is duplicated by the reader). Allocation failure and exceptions count as failure.
    A sample's buffer is read straight into the pages it keeps (see SharedAudioBuffer). */
template <typename Target>
ReadResult readFrames (juce::AudioFormatReader& reader, int numChannels, int64_t frames, Target& out) noexcept
{
    try
    {
        if (frames < 0 || frames > maxFramesPerChannel)
            return ReadResult::failed;
        // Past the budget the decode is refused before the allocator is asked: a mono file just
        // under the frame limit would otherwise ask for 17 GB (it is held as two channels).
        if ((int64_t) numChannels * frames * (int64_t) sizeof (float) > decodedAudioBudgetBytes)
            return ReadResult::failed;

        Target buffer (numChannels, (int) frames);
        auto& samples = writableSamples (buffer);
        if (frames > 0 && ! reader.read (&samples, 0, (int) frames, 0, true, true))
            return ReadResult::failed;
        if (reader.usesFloatingPointData)
            replaceNonFiniteSamples (samples);
        out = std::move (buffer);
        return ReadResult::ok;
    }
    catch (...)
    {
        return ReadResult::failed;
    }
}

juce::String lowerExtension (const juce::File& file)
{
    return file.getFileExtension().substring (1).toLowerCase();
}
} // namespace

namespace
{
CheckedSampleReader createCheckedSampleReader (juce::AudioFormatManager& manager, const AudioBytes& file)
{
    CheckedSampleReader result;
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
    {
        auto* format = manager.getKnownFormat (i);
        if (! format->canHandleFile (file.path()))
            continue;
        auto checked = file.openChecked();
        if (checked.refused || checked.stream == nullptr)
            return result;
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (checked.stream.release(), true));
        if (reader == nullptr)
            continue;
        if (! hasSafeLayout (*reader))
            return result;
        result.framesHeld = framesTheFileHolds (*reader, checked, file);
        result.droppedMetadata = checked.droppedMetadata;
        result.reader = std::move (reader);
        return result;
    }
    return result;
}

/** decodeAudioFile and decodeAudioData: `shownName` follows each error text. */
std::optional<DecodedAudioFile> decode (const AudioBytes& file, const juce::String& shownName, juce::String& error, bool keepMono)
{
    try
    {
        const auto manager = createSampleFormatManager();
        auto checked = createCheckedSampleReader (*manager, file);
        auto& reader = checked.reader;
        if (reader == nullptr)
        {
            error = "Unsupported or unreadable source file: " + shownName;
            return std::nullopt;
        }

        DecodedAudioFile decoded;
        decoded.path = file.file;
        decoded.format = lowerExtension (file.path());
        decoded.sampleRate = reader->sampleRate;
        decoded.bitsPerSample = (int) reader->bitsPerSample;
        decoded.numChannels = (int) reader->numChannels;

        const int64_t frames = checked.framesHeld;
        decoded.lengthInSamples = frames;

        if (frames <= 0 || decoded.numChannels < 1)
        {
            error = "Source file contains no readable audio: " + shownName;
            return std::nullopt;
        }

        const bool duplicateMono = ! keepMono && decoded.numChannels == 1;
        const int channelsToRead = duplicateMono ? 2 : decoded.numChannels;
        if (readFrames (*reader, channelsToRead, frames, decoded.audio) != ReadResult::ok)
        {
            error = "Failed to read audio data: " + shownName;
            return std::nullopt;
        }

        decoded.numChannels = channelsToRead;
        return decoded;
    }
    catch (...)
    {
        error = "Failed to read audio data: " + shownName;
        return std::nullopt;
    }
}
} // namespace

CheckedSampleReader createCheckedSampleReader (juce::AudioFormatManager& manager, const juce::File& file)
{
    return createCheckedSampleReader (manager, AudioBytes { file, false, nullptr, 0, file.getFileName() });
}

std::unique_ptr<juce::AudioFormatManager> createSampleFormatManager()
{
    auto manager = std::make_unique<juce::AudioFormatManager>();
    manager->registerFormat (new juce::WavAudioFormat(), false);
    manager->registerFormat (new juce::AiffAudioFormat(), false);
    manager->registerFormat (new juce::FlacAudioFormat(), false);
    return manager;
}

std::optional<DecodedAudioFile> decodeAudioFile (const juce::File& file, juce::String& error, bool keepMono)
{
    return decode (AudioBytes { file, false, nullptr, 0, file.getFileName() }, file.getFullPathName(), error, keepMono);
}

std::optional<DecodedAudioFile> decodeAudioData (const void* data, size_t size, const juce::String& name, juce::String& error,
                                                 bool keepMono)
{
    return decode (AudioBytes { {}, true, data, size, name }, name, error, keepMono);
}

void placeLoadedFileLoop (SampleModel& sample, std::optional<int64_t> start, std::optional<int64_t> end)
{
    sample.loopStart = start.has_value() ? std::clamp<int64_t> (*start, 0, std::max<int64_t> (0, sample.length - 1)) : 0;
    sample.loopEnd = end.has_value() ? std::clamp<int64_t> (*end, 0, sample.length) : 0;
    // A file loop keeps at least 3 frames: clamping into the audio can squeeze one that lies
    // partly past the end down to a frame or two, which only clicks. A start alone, or an end
    // at or before the start, is no loop, and no loop means start and end 0.
    sample.hasExistingLoop = sample.loopEnd > sample.loopStart + 2;
    if (! sample.hasExistingLoop)
        sample.loopStart = sample.loopEnd = 0;
}

std::optional<SampleModel> loadAudioFileIntoSample (juce::AudioFormatManager& formatManager,
                                                    const juce::File& file,
                                                    juce::String* error)
{
    const auto fail = [&] (const char* text) -> std::optional<SampleModel>
    {
        if (error != nullptr)
            *error = text + file.getFullPathName();
        return std::nullopt;
    };

    try
    {
        auto checked = createCheckedSampleReader (formatManager, file);
        auto& reader = checked.reader;
        if (reader == nullptr)
            return fail ("Unsupported or unreadable file: ");

        SampleModel sample;
        sample.sourceFile = file;
        sample.fileName = file.getFileName();
        sample.format = lowerExtension (file);

        const auto& format = sample.format;
        if (format == "wav" || format == "wave" || format == "aif" || format == "aiff" || format == "flac")
        {
            sample.importDirectFromLosslessUpload = true;
            sample.importSourceFileBitsPerSample = std::clamp ((int) reader->bitsPerSample, 1, 32);
        }

        const int64_t frames = std::max<int64_t> (0, checked.framesHeld);
        const int fileChannels = (int) reader->numChannels;
        const bool duplicateMono = fileChannels == 1 && frames >= 1;
        const int channelsToRead = duplicateMono ? 2 : fileChannels;

        sample.sampleRate = reader->sampleRate;
        if (readFrames (*reader, channelsToRead, frames, sample.audio) != ReadResult::ok)
            return fail ("Failed to read audio data: ");
        sample.numberOfChannels = channelsToRead;
        sample.length = frames;

        // Loop points from the file's metadata (and, for AIFF, its marker chunks, whose loop
        // already wins there and whose INST chunk gives the base note below).
        const auto& metadata = reader->metadataValues;
        // When a damaged metadata chunk was kept from the reader, its smpl loop may still be
        // readable by the program's own smpl reader.
        const auto loop = findFileLoopPoints (metadata, file, format, checked.droppedMetadata);

        const auto baseName = file.getFileNameWithoutExtension().trim();
        const auto nameNote = parseNoteFromName (baseName, sample.noteNameMiddleCIs3);

        std::optional<int> fileRoot = findFileRootNote (metadata);
        if (! fileRoot.has_value())
            fileRoot = loop.aiffBaseNote;
        if (! fileRoot.has_value() && (format == "wav" || format == "wave"))
            fileRoot = readWavSmplUnityNote (file);

        const bool rootFromFile = fileRoot.has_value();
        const auto root = rootFromFile ? fileRoot : nameNote;

        placeLoadedFileLoop (sample, loop.loopStart, loop.loopEnd);

        if (root.has_value())
            sample.rootNote = std::clamp (*root, 0, 127);

        // Export name: the name without a layer token before its round robin and without an
        // editor's "consolidated" suffix; a root note the name does not already state is appended
        // so that exports of files named only by instrument keep their pitch.
        auto exportName = stripConsolidatedSuffix (removeLayerBeforeRoundRobin (baseName));
        if (rootFromFile && (! nameNote.has_value() || *nameNote != sample.rootNote))
        {
            const auto noteName = midiNoteNameLower (sample.rootNote, sample.noteNameMiddleCIs3);
            if (noteName.isNotEmpty())
                exportName << " " << noteName;
        }
        sample.exportName = exportName;

        if (const auto rr = parseRoundRobinIndexFromName (baseName))
            sample.importRoundRobinIndex = *rr;
        if (const auto layer = parseDynamicsLayerFromName (baseName))
            sample.importDynamicsLayer = *layer;
        if (const auto velocity = parseVelocityFromName (baseName))
            sample.autosampleVelocity = *velocity;
        else if (sample.importDynamicsLayer.isNotEmpty())
            if (const auto markVelocity = velocityForDynamicsMark (sample.importDynamicsLayer.toLowerCase()))
                sample.autosampleVelocity = *markVelocity;

        return sample;
    }
    catch (...)
    {
        return fail ("Failed to read audio data: ");
    }
}
