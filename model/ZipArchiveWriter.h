#pragma once

// Writes one ZIP archive, streamed: each entry is written when it is added, so an archive is never
// held in memory and a caller that makes its entries one by one (the export's WAVs) can reuse the
// memory of one for the next. Audio is stored, text deflated. Names are stored as UTF-8 and flagged
// so, the archive says it was made on Unix (unzippers then trust the UTF-8 flag and the file modes),
// and ZIP64 records appear by themselves where an entry or the archive passes 4 GB.
//
// The archive is built in a hidden temporary file beside the target and renamed over it only when
// every entry was written and synced; until then (and after any failure) the target is untouched
// and no temporary file is left behind.
//
// Threads: one writer belongs to one thread at a time.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvanta
{
class ZipArchiveWriter
{
public:
    enum class Compression
    {
        store,      // audio: barely compresses, costs the most time
        deflate     // text and small documents
    };

    explicit ZipArchiveWriter (const juce::File& target);
    ~ZipArchiveWriter();

    ZipArchiveWriter (const ZipArchiveWriter&) = delete;
    ZipArchiveWriter& operator= (const ZipArchiveWriter&) = delete;

    /** False when the temporary archive could not be started: the folder is missing, not a folder,
        not writable, read-only or full (getError() says which, with the system's reason). */
    bool isOpen() const noexcept;

    /** Writes the file's bytes as the entry `entryName` ("folder/name.wav"). After the first failed
        add every later one and commit() fail as well. */
    bool addFile (const juce::File& source, const juce::String& entryName, Compression compression,
                  juce::Time modificationTime = juce::Time::getCurrentTime());

    /** Writes the bytes as an entry; they are not needed after the call. */
    bool addData (const void* data, size_t size, const juce::String& entryName, Compression compression,
                  juce::Time modificationTime = juce::Time::getCurrentTime());

    /** Writes stored bytes whose CRC-32 the caller already has (computed while the bytes were still
        in its cache): header and bytes go out in one system call. */
    bool addStoredWithCrc (const void* data, size_t size, uint32_t crc, const juce::String& entryName,
                           juce::Time modificationTime = juce::Time::getCurrentTime());

    /** A stored entry of exactly `size` bytes written in pieces, for one too large to hold at once:
        beginStoredEntry, writeStoredPiece until the bytes are all there, endStoredEntry. The CRC is
        taken as the pieces pass. No other entry may be added in between. */
    bool beginStoredEntry (const juce::String& entryName, uint64_t size,
                           juce::Time modificationTime = juce::Time::getCurrentTime());
    bool writeStoredPiece (const void* data, size_t size);
    /** The same for a piece whose CRC-32 (from 0) the caller already took. */
    bool writeStoredPiece (const void* data, size_t size, uint32_t crcOfPiece);
    bool endStoredEntry();

    /** A stored entry whose length is known only once its last piece is written, and whose first
        `headSize` bytes (a file header that records that length) are known only then too: the
        pieces are written from the start, the first headSize bytes as placeholders, and
        endStoredEntry (head) puts the real ones in their place. `mostBytes` bounds the entry's
        length: from 4 GB on it gets ZIP64 sizes. */
    bool beginStoredEntryOfUnknownSize (const juce::String& entryName, uint64_t mostBytes, size_t headSize,
                                        juce::Time modificationTime = juce::Time::getCurrentTime());
    bool endStoredEntry (const void* head);

    /** Writes the text as UTF-8 without byte-order mark or terminating zero, deflated. */
    bool addText (const juce::String& text, const juce::String& entryName,
                  juce::Time modificationTime = juce::Time::getCurrentTime());

    /** Finishes the archive and puts it in place of the target. False (target untouched, temporary
        file gone) when any step failed. */
    bool commit();

    /** The reason of the first failure, one line: what failed, where, and the system's reason. */
    const juce::String& getError() const noexcept { return error; }

    /** The level deflated entries get (1..9, default 9). */
    void setDeflateLevel (int level) noexcept { deflateLevel = juce::jlimit (1, 9, level); }

    /** CRC-32 as ZIP stores it, continued from `crc` (0 to start). */
    static uint32_t crc32 (const void* data, size_t size, uint32_t crc = 0) noexcept;

private:
    struct CentralRecord
    {
        std::string name;
        uint16_t method = 0, flags = 0, dosTime = 0, dosDate = 0;
        uint32_t crc = 0;
        uint64_t compressedSize = 0, size = 0, offset = 0;
        bool zip64 = false;
    };

    /** Writes the local header of an entry whose CRC and sizes follow its bytes, and starts its
        record; finishEntry() puts them into the header once the bytes are written. */
    bool startEntry (const juce::String& entryName, Compression compression, juce::Time time, bool zip64);
    bool finishEntry (uint32_t crc, uint64_t compressedSize, uint64_t size);
    /** Deflates what `read` delivers (bytes read, 0 at the end, -1 on failure) into the archive. */
    bool deflateFrom (const std::function<int64_t (uint8_t*, size_t)>& read, uint32_t& crc, uint64_t& size,
                      uint64_t& compressedSize);
    bool makeRecord (CentralRecord& record, const juce::String& entryName, Compression compression, juce::Time time);
    bool writeAll (const void* data, size_t size);
    bool writeCentralDirectory();
    void writeFailed();
    void fail (const juce::String& reason);

    juce::File target, temporary;
    juce::String error;
    int fd = -1;
    uint64_t position = 0;
    std::vector<CentralRecord> records;
    std::vector<uint8_t> scratch;       // read and deflate buffers, reused by every entry
    int deflateLevel = 9;
    bool committed = false;
    // The entry being written in pieces: the CRC of its bytes after the head (all of them but
    // for an entry of unknown size).
    bool inPieces = false;
    uint32_t piecesCrc = 0;
    uint64_t piecesWritten = 0, piecesDeclared = 0, piecesHead = 0;
    bool writePiece (const void* data, size_t size, const uint32_t* crcOfPiece);
};
} // namespace corvanta
