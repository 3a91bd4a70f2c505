#include "model/FileMetadata.h"

#include "model/AiffMarkers.h"
#include "model/AudioFileLoading.h"
#include "model/RegularFile.h"
#include "model/SmplChunk.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <memory>
#include <unordered_map>

namespace
{
/** The value of the first key equal to `key` ignoring case, as the readers' own lookup does. */
std::optional<juce::String> metadataValue (const juce::StringPairArray& metadata, const juce::String& key)
{
    const auto& keys = metadata.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].equalsIgnoreCase (key))
            return metadata.getAllValues()[i];
    return std::nullopt;
}

std::optional<int> parsedValue (const juce::StringPairArray& metadata, const juce::String& key)
{
    if (auto value = metadataValue (metadata, key))
        return parseLeadingInteger (*value);
    return std::nullopt;
}

std::optional<int> firstParsedValue (const juce::StringPairArray& metadata, std::initializer_list<const char*> keys)
{
    for (auto* key : keys)
        if (auto value = parsedValue (metadata, key))
            return value;
    return std::nullopt;
}

/** The generic "loop" + "start"/"end" search for positions. Keys that name something other than a
    frame position are passed over: JUCE's AIFF reader reports "Loop0StartIdentifier", whose value
    is a marker identifier, and the WAV reader reports loop types, counts and fractions. */
std::optional<int> findLoopPositionByWords (const juce::StringPairArray& metadata, const juce::String& word)
{
    const auto& keys = metadata.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
    {
        const auto key = keys[i].toLowerCase();
        if (! key.contains ("loop") || ! key.contains (word))
            continue;
        if (key.contains ("identifier") || key.contains ("type") || key.contains ("count") || key.contains ("fraction"))
            continue;
        if (auto value = parseLeadingInteger (metadata.getAllValues()[i]))
            return value;
    }
    return std::nullopt;
}

bool isAiffFormat (const juce::String& format) { return format == "aif" || format == "aiff"; }
bool isWavFormat (const juce::String& format) { return format == "wav" || format == "wave"; }
} // namespace

std::optional<int> parseLeadingInteger (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    // The C way: an optional sign, then decimal digits up to the first other character.
    auto p = trimmed.getCharPointer();
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = juce::jmin<int64_t> (magnitude * 10 + (*p - '0'), (int64_t) 1 << 40); // saturates well above int

    if (magnitude == 0 && trimmed[0] != '0')
        return std::nullopt;

    const int64_t value = negative ? -magnitude : magnitude;
    // Values beyond int saturate instead of wrapping into a plausible small number.
    return (int) juce::jlimit<int64_t> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}

std::optional<int> findMetadataNumber (const juce::StringPairArray& metadata,
                                       const juce::String& firstWord,
                                       const juce::String& secondWord)
{
    const auto first = firstWord.toLowerCase();
    const auto second = secondWord.toLowerCase();
    const auto& keys = metadata.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
    {
        const auto key = keys[i].toLowerCase();
        if (key.contains (first) && key.contains (second))
            if (auto value = parseLeadingInteger (metadata.getAllValues()[i]))
                return value;
    }
    return std::nullopt;
}

std::optional<int> readMetadataMarkerPosition (const juce::StringPairArray& metadata, const juce::String& key)
{
    const auto wanted = parsedValue (metadata, key);
    if (! wanted)
        return std::nullopt;

    // One pass over the keys instead of two searches of the whole list per entry: a file with
    // thousands of markers would otherwise make this lookup quadratic.
    std::unordered_map<juce::String, juce::String> cueKeys;
    const auto& keys = metadata.getAllKeys();
    for (int i = 0; i < keys.size(); ++i)
        if (keys[i].startsWithIgnoreCase ("cue"))
            cueKeys.emplace (keys[i].toLowerCase(), metadata.getAllValues()[i]); // the first one wins

    const auto cueValue = [&] (int index, const char* field) -> std::optional<juce::String>
    {
        const auto it = cueKeys.find ("cue" + juce::String (index) + field);
        if (it == cueKeys.end())
            return std::nullopt;
        return it->second;
    };

    for (int i = 0; i < 512; ++i)
    {
        const auto identifier = cueValue (i, "identifier");
        if (! identifier)
            return std::nullopt;
        if (parseLeadingInteger (*identifier) == wanted)
            if (const auto offset = cueValue (i, "offset"))
                if (auto position = parseLeadingInteger (*offset))
                    return position;
    }
    return std::nullopt;
}

FileLoopPoints findFileLoopPoints (const juce::StringPairArray& metadata,
                                   const juce::File& file,
                                   const juce::String& format,
                                   bool readRawWavSmpl)
{
    FileLoopPoints points;

    if (auto start = firstParsedValue (metadata, { "Loop0Start", "LoopStart", "smplLoopStart", "aiffLoopStart" }))
        points.loopStart = *start;
    else if (auto found = findLoopPositionByWords (metadata, "start"))
        points.loopStart = *found;

    // The WAV reader reports the smpl chunk's inclusive end under "Loop0End".
    if (auto end = parsedValue (metadata, "Loop0End"))
        points.loopEnd = (int64_t) *end + 1;
    else if (auto other = firstParsedValue (metadata, { "LoopEnd", "smplLoopEnd", "aiffLoopEnd" }))
        points.loopEnd = *other;
    else if (auto found = findLoopPositionByWords (metadata, "end"))
        points.loopEnd = *found;

    if (isAiffFormat (format))
    {
        // Marker identifiers count only while the sustain loop is switched on: with play mode 0
        // they are left-overs that name no loop.
        const auto sustainMode = parsedValue (metadata, "Loop0Type");
        // A marker loop needs both of its markers: a start marker whose end marker is missing or
        // names no marker is no loop at all, not a loop start without an end.
        if (sustainMode && *sustainMode != 0 && ! points.loopStart && ! points.loopEnd)
        {
            const auto start = readMetadataMarkerPosition (metadata, "Loop0StartIdentifier");
            const auto end = readMetadataMarkerPosition (metadata, "Loop0EndIdentifier");
            if (start && end)
            {
                points.loopStart = *start;
                points.loopEnd = *end;
            }
        }

        const auto markers = readAiffLoopMarkers (file);
        if (markers.loopStart && markers.loopEnd && *markers.loopStart < *markers.loopEnd)
        {
            points.loopStart = *markers.loopStart;
            points.loopEnd = *markers.loopEnd;
        }
        points.aiffBaseNote = markers.baseNote;
    }

    if (readRawWavSmpl && isWavFormat (format) && (! points.loopStart || ! points.loopEnd))
    {
        if (auto smpl = readWavSmplLoop (file))
        {
            points.loopStart = smpl->loopStart;
            points.loopEnd = smpl->loopEnd;
        }
    }

    // A loop read from a file keeps at least 3 frames; a shorter one is no loop at all.
    const int64_t effectiveStart = points.loopStart ? juce::jmax<int64_t> (0, *points.loopStart) : 0;
    if (points.loopEnd && *points.loopEnd <= effectiveStart + 2)
    {
        points.loopStart.reset();
        points.loopEnd.reset();
    }

    return points;
}

std::optional<int> findFileRootNote (const juce::StringPairArray& metadata)
{
    auto note = firstParsedValue (metadata, { "MidiUnityNote", "midiUnityNote", "RootNote", "rootNote" });
    if (! note)
        note = findMetadataNumber (metadata, "unity", "note");
    if (! note)
        note = findMetadataNumber (metadata, "root", "note");
    if (! note)
        return std::nullopt;
    return juce::jlimit (0, 127, *note);
}

void applyFileLoopMetadata (SampleModel& sample, const juce::File& file, int sliceStartInFile)
{
    // Consolidated renders carry the loop of the file they were made from, not their own. The path
    // may come from a session file and name a FIFO, which would block the open.
    if (! isRegularFile (file) || sample.length <= 2
        || file.getFileName().containsIgnoreCase ("consolidated"))
        return;

    const auto formats = createSampleFormatManager();
    const auto checked = createCheckedSampleReader (*formats, file);
    const auto& reader = checked.reader;
    if (reader == nullptr || reader->lengthInSamples <= 2)
        return;
    const int64_t fileLength = reader->lengthInSamples;

    const auto format = file.getFileExtension().trimCharactersAtStart (".").toLowerCase();
    const auto points = findFileLoopPoints (reader->metadataValues, file, format, true);
    if (! points.loopStart || ! points.loopEnd)
        return;

    const int64_t s = *points.loopStart < 0 ? 0 : juce::jmin (*points.loopStart, juce::jmax<int64_t> (0, fileLength - 1));
    const int64_t e = *points.loopEnd < 0 ? 0 : juce::jmin (*points.loopEnd, fileLength);
    if (e <= s + 1)
        return;

    const int64_t shiftedStart = juce::jmax<int64_t> (0, s - sliceStartInFile);
    const int64_t shiftedEnd = juce::jmin<int64_t> (sample.length, e - sliceStartInFile);
    if (shiftedEnd <= shiftedStart + 2 || shiftedStart >= sample.length)
        return;

    sample.hasExistingLoop = true;
    sample.loopStart = shiftedStart;
    sample.loopEnd = shiftedEnd;
}
