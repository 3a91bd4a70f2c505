#include "model/CheckedAudioStream.h"

#include "model/ByteFields.h"
#include "model/RegularFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using corvanta::bytefields::bigEndian32;
using corvanta::bytefields::littleEndian32;

uint16_t bigEndian16 (const uint8_t* p) noexcept { return (uint16_t) (((uint32_t) p[0] << 8) | p[1]); }

void putLittleEndian32 (uint8_t* p, uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) (v >> (8 * i));
}

void putBigEndian32 (uint8_t* p, uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) (v >> (24 - 8 * i));
}

/** The most entries (smpl loops, cue points, adtl entries, AIFF markers and comments) a chunk
    may hold for the reader to see it. JUCE's readers spend microseconds per entry turning each into
    metadata keys, so a consistent chunk of 65535 markers costs seconds; the program's lookups read
    no more than the first 512 cue entries and the first loop, and its own smpl and marker readers
    still read the file itself. */
constexpr int64_t maxMetadataEntries = 1024;

/** The most channels a WAVE_FORMAT_EXTENSIBLE file may name (the discrete channels a channel
    layout can describe). */
constexpr uint32_t maxExtensibleChannels = 128;

bool isId (const uint8_t* p, const char* id) noexcept { return std::memcmp (p, id, 4) == 0; }

/** Reads exactly n bytes at an absolute position of the file. */
bool readAt (juce::InputStream& in, int64_t position, void* dest, int n)
{
    return in.setPosition (position) && in.read (dest, n) == n;
}

/** The byte ranges of the file that the reader will see, in order; a range may carry its own
    bytes instead (a header whose size field was rewritten). */
struct Piece
{
    int64_t fileStart = 0;
    int64_t length = 0;
    std::vector<uint8_t> bytes; // replaces the file's bytes when not empty
    int64_t viewStart = 0;
};

/** An input stream over kept pieces of a file: the audio is read from its source as it is asked for. */
class SplicedInputStream final : public juce::InputStream
{
public:
    SplicedInputStream (std::unique_ptr<juce::InputStream> sourceIn, std::vector<Piece> piecesIn)
        : source (std::move (sourceIn)), pieces (std::move (piecesIn))
    {
        for (auto& piece : pieces)
        {
            piece.viewStart = total;
            total += piece.length;
        }
    }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = std::clamp<int64_t> (newPosition, 0, total);
        return true;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        auto* dest = static_cast<uint8_t*> (destBuffer);
        int done = 0;
        while (done < maxBytesToRead && position < total)
        {
            const auto it = std::upper_bound (pieces.begin(), pieces.end(), position,
                                              [] (int64_t pos, const Piece& p) { return pos < p.viewStart; });
            const auto& piece = *std::prev (it);
            const int64_t offset = position - piece.viewStart;
            const int n = (int) std::min<int64_t> (maxBytesToRead - done, piece.length - offset);
            if (n <= 0)
                break;
            if (! piece.bytes.empty())
            {
                std::memcpy (dest + done, piece.bytes.data() + offset, (size_t) n);
            }
            else
            {
                if (! source->setPosition (piece.fileStart + offset))
                    break;
                const int got = source->read (dest + done, n);
                if (got <= 0)
                    break;
                position += got;
                done += got;
                if (got < n)
                    break;
                continue;
            }
            position += n;
            done += n;
        }
        return done;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<Piece> pieces;
    int64_t total = 0;
    int64_t position = 0;
};

/** What the walk decided about a file. */
struct Walk
{
    bool chunked = false;  // RIFF/RF64 WAVE or FORM AIFF/AIFC
    bool refused = false;
    bool dropped = false;
    bool leftOutStub = false; // bytes that hold nothing were left out (see walkWav, leaveOutCutHeader)
    bool bigEndian = false;
    bool rf64 = false;
    std::vector<Piece> kept; // after the 12-byte header
    std::optional<int64_t> dataStartInFile;
    int64_t dataBytesHeld = 0;
};

void keep (Walk& walk, int64_t start, int64_t length)
{
    if (length <= 0)
        return;
    if (! walk.kept.empty() && walk.kept.back().bytes.empty()
        && walk.kept.back().fileStart + walk.kept.back().length == start)
        walk.kept.back().length += length;
    else
        walk.kept.push_back ({ start, length, {}, 0 });
}

/** What JUCE's XML parser can take without harm: well-formed UTF-8 (malformed bytes made it read
    past its buffer), no document type declaration (its entities expand recursively, so one that
    names itself recurses until the stack runs out) and a modest element depth (the parser recurses
    once per level). Broadcast and iXML metadata is a few levels deep and has no DTD. */
bool xmlBodyIsSafe (const std::vector<uint8_t>& body)
{
    if (! isWellFormedUtf8 (body.data(), body.size()))
        return false;
    constexpr int maxDepth = 64;
    int depth = 0;
    for (size_t i = 0; i + 1 < body.size(); ++i)
    {
        if (body[i] == '<')
        {
            const auto next = body[i + 1];
            if (next == '!')
            {
                const bool comment = i + 3 < body.size() && body[i + 2] == '-' && body[i + 3] == '-';
                const bool cdata = i + 2 < body.size() && body[i + 2] == '[';
                if (! comment && ! cdata)
                    return false; // <!DOCTYPE, <!ENTITY and the like
            }
            else if (next == '/')
            {
                --depth;
            }
            else if (next != '?' && ++depth > maxDepth)
            {
                return false;
            }
        }
        else if (body[i] == '/' && body[i + 1] == '>')
        {
            --depth;
        }
    }
    return true;
}

/** Reads an XML chunk body and checks it with xmlBodyIsSafe. */
bool xmlChunkIsSafe (juce::InputStream& in, int64_t start, int64_t size)
{
    // Bodies that fit the file are bounded by it; past 256 MB no metadata is plausible.
    if (size > (int64_t) 256 * 1024 * 1024)
        return false;
    std::vector<uint8_t> body ((size_t) size);
    if (size > 0 && ! readAt (in, start, body.data(), (int) size))
        return false;
    return xmlBodyIsSafe (body);
}

/** LIST/adtl sub-chunks, as the WAV reader walks them: each must fit, and the label, note and
    labelled-text entries must hold their fixed fields. */
bool adtlIsConsistent (juce::InputStream& in, int64_t bodyStart, int64_t bodyEnd)
{
    int64_t pos = bodyStart + 4;
    for (int64_t entries = 0; pos < bodyEnd; ++entries)
    {
        if (entries >= maxMetadataEntries)
            return false;
        uint8_t header[8];
        if (pos + 8 > bodyEnd || ! readAt (in, pos, header, 8))
            return false;
        const int64_t length = littleEndian32 (header + 4);
        if (pos + 8 + length > bodyEnd)
            return false;
        if ((isId (header, "labl") || isId (header, "note")) && length < 4)
            return false;
        if (isId (header, "ltxt") && length < 20)
            return false;
        pos += 8 + length + (length & 1);
    }
    return true;
}

/** Verdict on one WAV metadata chunk that fits in the file: true keeps it. */
bool wavMetadataIsConsistent (juce::InputStream& in, const uint8_t* id, int64_t body, int64_t size)
{
    uint8_t field[4];
    if (isId (id, "smpl"))
    {
        // 36 bytes of fields, then 24 bytes per loop. The reader fills a shorter chunk up with
        // zeros and would report unity note 0 for a chunk that names none.
        if (size < 36 || ! readAt (in, body + 28, field, 4))
            return false;
        const int64_t loops = littleEndian32 (field);
        return loops <= maxMetadataEntries && 36 + loops * 24 <= size;
    }
    if (isId (id, "inst") || isId (id, "INST"))
        return size >= 1; // likewise an empty instrument chunk would give base note 0
    if (isId (id, "cue "))
    {
        if (size < 4)
            return true;
        if (! readAt (in, body, field, 4))
            return false;
        const int64_t points = littleEndian32 (field);
        return points <= maxMetadataEntries && 4 + points * 24 <= size;
    }
    if (isId (id, "LIST"))
    {
        if (size < 4 || ! readAt (in, body, field, 4))
            return true;
        if (isId (field, "adtl"))
            return adtlIsConsistent (in, body, body + size);
        return true;
    }
    if (isId (id, "iXML") || isId (id, "axml"))
        return xmlChunkIsSafe (in, body, size);
    return true;
}

bool isWavMetadataChunk (const uint8_t* id)
{
    for (auto* name : { "LIST", "smpl", "cue ", "bext", "inst", "INST", "iXML", "axml", "acid", "Trkn" })
        if (isId (id, name))
            return true;
    return false;
}

/** The last bytes of a file cut inside a chunk header: the readers would take the part they can
    read for a whole header and report a chunk that is not there (an "inst" or "INST" of zeros
    gives root note 0), so those bytes are left out. */
void leaveOutCutHeader (Walk& walk, int64_t pos, int64_t end, int64_t fileSize)
{
    if (pos < end && pos < fileSize && pos + 8 > fileSize)
        walk.leftOutStub = true;
}

void walkWav (juce::InputStream& in, int64_t fileSize, const uint8_t* header, Walk& walk)
{
    int64_t pos = 12;
    int64_t end = 0;
    int64_t rf64DataLength = 0;

    if (walk.rf64)
    {
        uint8_t ds64[36];
        if (! readAt (in, 12, ds64, 36) || ! isId (ds64, "ds64") || littleEndian32 (ds64 + 4) < 28)
        {
            walk.chunked = false; // the reader refuses it on its own
            return;
        }
        const int64_t length = littleEndian32 (ds64 + 4);
        const auto riffSize = (int64_t) juce::ByteOrder::littleEndianInt64 (ds64 + 8);
        rf64DataLength = (int64_t) juce::ByteOrder::littleEndianInt64 (ds64 + 16);
        end = riffSize < 0 ? fileSize : riffSize + 8;
        keep (walk, 12, 8 + length + (length & 1));
        pos = 12 + 8 + length + (length & 1);
    }
    else
    {
        end = 8 + (int64_t) littleEndian32 (header + 4);
    }

    // The reader reads a chunk wherever the previous one ended while it is short of the RIFF end,
    // however far the chunk itself reaches; so does the walk, and it measures sizes against the file.
    while (pos < end && pos + 8 <= fileSize)
    {
        uint8_t chunk[8];
        if (! readAt (in, pos, chunk, 8))
            break;
        int64_t size = littleEndian32 (chunk + 4);
        const int64_t body = pos + 8;

        if (isId (chunk, "data") && walk.rf64 && rf64DataLength > 0)
            size = rf64DataLength;

        const int64_t next = body + size + (size & 1);

        if (isId (chunk, "fmt "))
        {
            uint8_t head[4];
            if (size < 16 || body + size > fileSize || ! readAt (in, body, head, 4))
            {
                walk.refused = true;
                return;
            }
            // For an extensible format the reader builds a channel layout, which holds at most 128
            // channels of its own; past that it would make up channel types that do not exist.
            const auto formatTag = (uint32_t) head[0] | ((uint32_t) head[1] << 8);
            const auto channels = (uint32_t) head[2] | ((uint32_t) head[3] << 8);
            if (formatTag == 0xfffe && channels > maxExtensibleChannels)
            {
                walk.refused = true;
                return;
            }
        }
        else if (isId (chunk, "data"))
        {
            walk.dataStartInFile = body;
            walk.dataBytesHeld = std::max<int64_t> (0, std::min (body + size, fileSize) - body);
            if (body + size > fileSize)
            {
                // A recording cut off before its header was finished: the audio runs to the end.
                keep (walk, pos, std::min (next, fileSize) - pos);
                return;
            }
        }
        else if (body + size > fileSize)
        {
            // Nothing after this chunk can be read; leave out a metadata chunk the reader would
            // otherwise allocate and walk, and stop.
            if (isWavMetadataChunk (chunk))
                walk.dropped = true;
            return;
        }
        else if (isWavMetadataChunk (chunk) && ! wavMetadataIsConsistent (in, chunk, body, size))
        {
            walk.dropped = true;
            pos = next;
            continue;
        }
        else if (size == 0 && ! isWavMetadataChunk (chunk))
        {
            // The WAV reader ends its walk at an empty chunk it does not know (a zero-length
            // "JUNK" or "PAD " is legal), so audio and metadata after it would be lost; an empty
            // chunk holds nothing, so it is left out.
            walk.leftOutStub = true;
            pos = next;
            continue;
        }

        keep (walk, pos, std::min (next, fileSize) - pos);
        pos = next;
    }
    leaveOutCutHeader (walk, pos, end, fileSize);
}

/** MARK and COMT: a 16-bit count, then per entry a fixed head and a text whose padded length
    the head tells; every entry the count claims must fit in the chunk. */
template <typename PaddedTextLength>
bool countedEntriesFit (juce::InputStream& in, int64_t body, int64_t size, int headSize, PaddedTextLength paddedTextLength)
{
    // The reader takes the count from the stream whatever the chunk's size says.
    uint8_t count[2];
    if (size < 2 || ! readAt (in, body, count, 2))
        return false;
    if (bigEndian16 (count) > maxMetadataEntries)
        return false;
    int64_t pos = body + 2;
    const int64_t end = body + size;
    for (int i = 0; i < bigEndian16 (count); ++i)
    {
        uint8_t head[8];
        if (pos + headSize > end || ! readAt (in, pos, head, headSize))
            return false;
        pos += headSize + paddedTextLength (head);
        if (pos > end)
            return false;
    }
    return true;
}

/** Per marker an id, a position and a Pascal string padded to an even total length. */
bool markIsConsistent (juce::InputStream& in, int64_t body, int64_t size)
{
    return countedEntriesFit (in, body, size, 7, [] (const uint8_t* head) { return head[6] + ((head[6] & 1) == 0 ? 1 : 0); });
}

/** Per comment a time stamp, a marker id and a counted text padded to an even length. */
bool comtIsConsistent (juce::InputStream& in, int64_t body, int64_t size)
{
    return countedEntriesFit (in, body, size, 8, [] (const uint8_t* head)
                              {
                                  const int length = bigEndian16 (head + 6);
                                  return length + (length & 1);
                              });
}

void walkAiff (juce::InputStream& in, int64_t fileSize, const uint8_t* header, Walk& walk)
{
    // The reader takes the FORM size as a signed number and steps to the even address after each
    // chunk, so the walk does the same.
    const auto formSize = (int64_t) (int32_t) bigEndian32 (header + 4);
    const int64_t end = 8 + formSize;
    int64_t pos = 12;

    while (pos < end && pos + 8 <= fileSize)
    {
        uint8_t chunk[8];
        if (! readAt (in, pos, chunk, 8))
            break;
        const int64_t size = bigEndian32 (chunk + 4);
        const int64_t body = pos + 8;
        const int64_t chunkEnd = body + size;
        const int64_t next = chunkEnd + (chunkEnd & 1);

        if (isId (chunk, "COMM"))
        {
            if (size < 18 || chunkEnd > fileSize)
            {
                walk.refused = true;
                return;
            }
        }
        else if (isId (chunk, "SSND"))
        {
            uint8_t offset[4];
            if (size < 8 || ! readAt (in, body, offset, 4))
            {
                walk.refused = true;
                return;
            }
            const auto dataOffset = (int64_t) (int32_t) bigEndian32 (offset);
            if (dataOffset < 0 || dataOffset > size - 8)
            {
                walk.refused = true;
                return;
            }
            walk.dataStartInFile = body + 8 + dataOffset;
            walk.dataBytesHeld = std::max<int64_t> (0, std::min (chunkEnd, fileSize) - *walk.dataStartInFile);
            if (chunkEnd > fileSize)
            {
                keep (walk, pos, fileSize - pos);
                return;
            }
        }
        else if (chunkEnd > fileSize)
        {
            walk.dropped = true;
            return;
        }
        else if ((isId (chunk, "MARK") && ! markIsConsistent (in, body, size))
                 || (isId (chunk, "COMT") && ! comtIsConsistent (in, body, size)))
        {
            walk.dropped = true;
            pos = next;
            continue;
        }

        keep (walk, pos, std::min (next, fileSize) - pos);
        pos = next;
    }
    leaveOutCutHeader (walk, pos, end, fileSize);
}
} // namespace

bool isWellFormedUtf8 (const uint8_t* data, size_t size) noexcept
{
    size_t i = 0;
    while (i < size)
    {
        const uint8_t lead = data[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t minimum = 0;
        uint32_t value = 0;
        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            minimum = 0x80;
            value = lead & 0x1f;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            minimum = 0x800;
            value = lead & 0x0f;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            minimum = 0x10000;
            value = lead & 0x07;
        }
        else
        {
            return false;
        }
        if (size - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const uint8_t next = data[i + (size_t) k];
            if ((next & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3f);
        }
        if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

CheckedAudioStream openCheckedAudioStream (const juce::File& file)
{
    if (! isRegularFile (file))
        return {};
    auto in = std::make_unique<juce::FileInputStream> (file);
    if (! in->openedOk())
        return {};
    return openCheckedAudioStream (std::move (in));
}

CheckedAudioStream openCheckedAudioStream (std::unique_ptr<juce::InputStream> in)
{
    CheckedAudioStream result;
    if (in == nullptr)
        return result;

    const int64_t fileSize = in->getTotalLength();
    uint8_t header[12] {};
    Walk walk;
    if (fileSize >= 12 && readAt (*in, 0, header, 12))
    {
        if ((isId (header, "RIFF") || isId (header, "RF64")) && isId (header + 8, "WAVE"))
        {
            walk.chunked = true;
            walk.rf64 = isId (header, "RF64");
            walkWav (*in, fileSize, header, walk);
        }
        else if (isId (header, "FORM") && (isId (header + 8, "AIFF") || isId (header + 8, "AIFC")))
        {
            walk.chunked = true;
            walk.bigEndian = true;
            walkAiff (*in, fileSize, header, walk);
        }
    }

    if (walk.chunked && walk.refused)
    {
        result.refused = true;
        return result;
    }

    in->setPosition (0);
    if (! walk.chunked || ! (walk.dropped || walk.leftOutStub))
    {
        if (walk.chunked && walk.dataStartInFile)
        {
            result.dataStart = walk.dataStartInFile;
            result.dataBytesHeld = walk.dataBytesHeld;
        }
        result.stream = std::move (in);
        return result;
    }

    // Splice: a rewritten 12-byte header, then the kept chunks. The sizes in the header (and for
    // RF64 in ds64) are set to what the stream holds, so the reader walks exactly the kept chunks.
    std::vector<Piece> pieces;
    pieces.push_back ({ 0, 12, std::vector<uint8_t> (header, header + 12), 0 });
    int64_t total = 12;
    for (auto& piece : walk.kept)
    {
        if (walk.dataStartInFile && *walk.dataStartInFile >= piece.fileStart
            && *walk.dataStartInFile < piece.fileStart + piece.length)
            result.dataStart = total + (*walk.dataStartInFile - piece.fileStart);
        total += piece.length;
        pieces.push_back (std::move (piece));
    }
    result.dataBytesHeld = result.dataStart ? walk.dataBytesHeld : 0;

    const auto bodySize = (uint32_t) std::min<int64_t> (total - 8, 0xffffffffLL);
    if (walk.bigEndian)
        putBigEndian32 (pieces[0].bytes.data() + 4, (uint32_t) std::min<int64_t> (total - 8, 0x7fffffffLL));
    else if (! walk.rf64)
        putLittleEndian32 (pieces[0].bytes.data() + 4, bodySize);
    else if (pieces.size() > 1 && pieces[1].fileStart == 12 && pieces[1].length >= 36)
    {
        // The ds64 chunk leads the kept pieces; give it its own bytes with the size rewritten.
        auto& ds64 = pieces[1];
        std::vector<uint8_t> bytes (36);
        if (! readAt (*in, 12, bytes.data(), 36))
            return result;
        const auto riffSize = (uint64_t) (total - 8);
        for (int i = 0; i < 8; ++i)
            bytes[(size_t) 8 + (size_t) i] = (uint8_t) (riffSize >> (8 * i));
        Piece rest { 12 + 36, ds64.length - 36, {}, 0 };
        ds64.length = 36;
        ds64.bytes = std::move (bytes);
        if (rest.length > 0)
            pieces.insert (pieces.begin() + 2, std::move (rest));
    }

    result.droppedMetadata = walk.dropped;
    result.stream = std::make_unique<SplicedInputStream> (std::move (in), std::move (pieces));
    return result;
}
