/*
 * Writes a ZIP archive into a private temporary file and renames it onto the target once it is
 * complete. An entry goes out as a local header followed by its data, and leaves a record of its
 * offset, sizes and CRC; commit turns the records into the central directory. Where sizes and CRC
 * are known only after the data, the header is first written with zeros and later overwritten in
 * place. An entry can also come in pieces, and no other entry may start until it is ended. The
 * first recorded error stays, and adding or committing is refused from then on.
 */
#include "model/ZipArchiveWriter.h"

#include "base/TemporaryFiles.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace corvanta
{
namespace
{
constexpr uint32_t localHeaderSignature = 0x04034b50;
constexpr uint32_t centralHeaderSignature = 0x02014b50;
constexpr uint32_t endSignature = 0x06054b50;
constexpr uint32_t zip64EndSignature = 0x06064b50;
constexpr uint32_t zip64LocatorSignature = 0x07064b50;
// In a 32-bit field this value means "see the ZIP64 field", so it cannot stand for a real size.
// That is why the tests against it use >= and not >.
constexpr uint64_t max32 = 0xffffffffu;
// The high byte names Unix as the system, which makes readers take the upper half of the external
// attributes as a Unix file mode.
constexpr uint16_t madeByUnix = 3 << 8;
constexpr uint16_t utf8Flag = 1 << 11;
/** Read and deflate buffers: large enough that a stored file costs few system calls. */
constexpr size_t chunkBytes = 1 << 20;

// Collects header fields in the little-endian order ZIP uses, byte by byte, so the result does not
// depend on the machine. For example u32 (0x04034b50) appends 50 4b 03 04.
class Bytes
{
public:
    // Keeps only the low 16 bits; callers must make sure that larger values cannot occur or are
    // capped first.
    void u16 (uint32_t v)
    {
        b.push_back ((uint8_t) v);
        b.push_back ((uint8_t) (v >> 8));
    }
    void u32 (uint32_t v)
    {
        u16 (v & 0xffffu);
        u16 (v >> 16);
    }
    void u64 (uint64_t v)
    {
        u32 ((uint32_t) v);
        u32 ((uint32_t) (v >> 32));
    }
    void text (const std::string& s) { b.insert (b.end(), s.begin(), s.end()); }
    std::vector<uint8_t> b;
};

mode_t currentUmask()
{
    // Read, not set: umask() would change it for every thread for a moment.
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf ("Umask:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    // The kernel prints the mask in octal, hence base 8. Without that line the usual 022 is
    // assumed, which gives a new file mode 0644.
    return line.isNotEmpty() ? (mode_t) std::strtol (line.toRawUTF8(), nullptr, 8) : (mode_t) 022;
}

/** What a system error means for writing in `folder`, with the system's own words after it. */
juce::String folderWriteReason (int error, const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    juce::String meaning;
    switch (error)
    {
        // The temporary file is opened with O_CREAT, so its own absence is no error: ENOENT there
        // points to the folder.
        case ENOENT:  meaning = "the folder " + path + " does not exist"; break;
        case ENOTDIR: meaning = "the path " + path + " is not a folder"; break;
        case EACCES:
        case EPERM:   meaning = "the folder " + path + " is not writable"; break;
        case EROFS:   meaning = "the folder " + path + " is on a read-only file system"; break;
        case ENOSPC:
        case EDQUOT:  meaning = "the disk holding " + path + " is full"; break;
        case EFBIG:   meaning = "the archive is larger than this program may write (file-size limit)"; break;
        default:      meaning = "writing in " + path + " failed"; break;
    }
    return meaning + " (" + juce::String::fromUTF8 (std::strerror (error)) + ")";
}

void syncFolder (const juce::File& folder)
{
    // Makes the rename durable; a folder that cannot be opened for it only loses that guarantee.
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

/** MS-DOS date and time in local time, as unzippers restore them; 1980 is the earliest it holds. */
void dosDateTime (juce::Time time, uint16_t& dosTime, uint16_t& dosDate)
{
    const auto seconds = (time_t) (time.toMilliseconds() / 1000);
    std::tm t {};
    // tm_year counts from 1900, so 80 is 1980. Earlier or unconvertible times become 1 January
    // 1980, 00:00, because month and day start at 1 and a zero date would be invalid.
    if (localtime_r (&seconds, &t) == nullptr || t.tm_year < 80)
    {
        dosTime = 0;
        dosDate = (uint16_t) ((1 << 5) | 1);
        return;
    }
    // Seconds are held in steps of two, so an odd second is rounded down. 2024-03-15 13:45:30
    // gives time 13 << 11 | 45 << 5 | 15 = 28079 and date 44 << 9 | 3 << 5 | 15 = 22639.
    dosTime = (uint16_t) ((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    dosDate = (uint16_t) (((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

/** An upper bound of what deflate makes of `size` bytes (stored blocks at worst, plus its ends). */
uint64_t deflatedBound (uint64_t size)
{
    // Used to choose ZIP64 before compressing, so it may be too high but must not be too low. For
    // 1 MiB it gives 1048576 + 256 + 64 + 0 + 1024 = 1049920.
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 1024;
}
} // namespace

// Creates the temporary file but leaves the target itself untouched. Failure is not thrown: it
// shows in isOpen() and in the kept error.
ZipArchiveWriter::ZipArchiveWriter (const juce::File& targetFile) : target (targetFile)
{
    if (const auto refusal = pathWriteRefusal (target); refusal.isNotEmpty())
    {
        fail (refusal);
        return;
    }
    // A name of fixed length (see TemporaryFiles.h): a target name of any length the file system
    // accepts still has room for it.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt)
    {
        temporary = newTemporaryBeside (target);
        // O_EXCL makes sure an existing file is never taken over. Only a name collision is worth
        // another try with a new name; any other error would repeat, so the loop stops with errno
        // still telling why.
        fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        fail (folderWriteReason (errno, target.getParentDirectory()));
}

ZipArchiveWriter::~ZipArchiveWriter()
{
    // Closing does not reset fd, so the next test can still tell that a temporary file was left
    // behind. Where commit closes the file itself it sets fd to -1 and takes care of the temporary
    // file there.
    if (fd >= 0)
        ::close (fd);
    if (! committed && fd >= 0)
        ::unlink (temporary.getFullPathName().toRawUTF8());
}

bool ZipArchiveWriter::isOpen() const noexcept { return fd >= 0; }

// Only the first reason is kept, since later failures are mostly consequences of it. The error is
// not cleared again, which is what blocks further entries and commit.
void ZipArchiveWriter::fail (const juce::String& reason)
{
    if (error.isEmpty())
        error = reason;
}

// Reads errno, so it has to run before another system call can change it.
void ZipArchiveWriter::writeFailed()
{
    fail (folderWriteReason (errno, target.getParentDirectory()));
}

// `crc` is the checksum of the bytes before these, so chunks can be chained. crc32_z takes a
// size_t length, where plain crc32 would cut sizes above 32 bits.
uint32_t ZipArchiveWriter::crc32 (const void* data, size_t size, uint32_t crc) noexcept
{
    return (uint32_t) ::crc32_z (crc, static_cast<const Bytef*> (data), size);
}

// Repeats until everything is out, because write may take only part of the bytes or be interrupted
// by a signal. `position` grows by what was really written and so stays equal to the end of the
// file, from which entry offsets are taken.
bool ZipArchiveWriter::writeAll (const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*> (data);
    while (size > 0)
    {
        const auto n = ::write (fd, p, std::min<size_t> (size, (size_t) 1 << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A write of zero bytes sets no errno, so one is supplied; otherwise the message would
            // report some older error.
            if (n == 0)
                errno = EIO;
            writeFailed();
            return false;
        }
        p += n;
        size -= (size_t) n;
        position += (uint64_t) n;
    }
    return true;
}

namespace
{
/** The local header of a record: with ZIP64 both sizes live in its extra field. */
std::vector<uint8_t> localHeader (const std::string& name, uint16_t flags, uint16_t method, uint16_t dosTime,
                                  uint16_t dosDate, uint32_t crc, uint64_t compressedSize, uint64_t size, bool zip64)
{
    // The length depends only on the name and on zip64: 30 bytes, the name, and 20 more with
    // ZIP64. A header written with zeros can therefore be replaced later by one with the real
    // values, provided name and zip64 stay the same.
    Bytes h;
    h.u32 (localHeaderSignature);
    h.u16 (zip64 ? 45 : 20);
    h.u16 (flags);
    h.u16 (method);
    h.u16 (dosTime);
    h.u16 (dosDate);
    h.u32 (crc);
    h.u32 (zip64 ? (uint32_t) max32 : (uint32_t) compressedSize);
    h.u32 (zip64 ? (uint32_t) max32 : (uint32_t) size);
    h.u16 ((uint32_t) name.size());
    h.u16 (zip64 ? 20 : 0);
    h.text (name);
    if (zip64)
    {
        // Field id 1 is ZIP64, followed by its data length of 16. The uncompressed size comes
        // first here, the reverse of the order in the fixed header above.
        h.u16 (1);
        h.u16 (16);
        h.u64 (size);
        h.u64 (compressedSize);
    }
    return std::move (h.b);
}
} // namespace

// The common gate for new entries: it refuses after an error or while an entry in pieces is open.
// It fills in what is known before the data but does not add the record to `records`; callers do
// that once the header is written.
bool ZipArchiveWriter::makeRecord (CentralRecord& record, const juce::String& entryName, Compression compression,
                                   juce::Time time)
{
    if (! isOpen() || error.isNotEmpty())
    {
        fail ("archive not open");
        return false;
    }
    if (inPieces)
    {
        fail ("could not add " + entryName + ": " + juce::String::fromUTF8 (records.back().name.c_str()) + " is not finished");
        return false;
    }
    record.name = entryName.toStdString();
    // The length field in both headers has 16 bits. The limit counts UTF-8 bytes, not characters.
    if (record.name.empty() || record.name.size() > 0xffff)
    {
        fail ("could not add an entry: its name is empty or too long");
        return false;
    }
    bool ascii = true;
    for (const char c : record.name)
        ascii = ascii && (unsigned char) c < 0x80;
    // Plain ASCII reads the same in the older ZIP encodings, so the flag is set only when a byte
    // is 0x80 or above.
    record.flags = ascii ? 0 : utf8Flag;
    record.method = compression == Compression::store ? 0 : 8;
    dosDateTime (time, record.dosTime, record.dosDate);
    // Must be taken before the local header is written: the central directory points at the
    // header, not at the data.
    record.offset = position;
    return true;
}

// Writes a header with CRC and sizes zero and makes the record the last one, where finishEntry
// looks for it. zip64 has to be settled here, because it fixes the header's length and the data
// follows directly.
bool ZipArchiveWriter::startEntry (const juce::String& entryName, Compression compression, juce::Time time, bool zip64)
{
    CentralRecord record;
    if (! makeRecord (record, entryName, compression, time))
        return false;
    record.zip64 = zip64;
    const auto header = localHeader (record.name, record.flags, record.method, record.dosTime, record.dosDate, 0, 0, 0, zip64);
    if (! writeAll (header.data(), header.size()))
        return false;
    records.push_back (std::move (record));
    return true;
}

bool ZipArchiveWriter::finishEntry (uint32_t crc, uint64_t compressedSize, uint64_t size)
{
    auto& r = records.back();
    // A header without the ZIP64 field has no room for such sizes, and it cannot grow now without
    // running into the data behind it.
    if (! r.zip64 && (size >= max32 || compressedSize >= max32))
    {
        fail ("could not write " + juce::String::fromUTF8 (r.name.c_str()) + ": it grew past 4 GB while it was read");
        return false;
    }
    r.crc = crc;
    r.compressedSize = compressedSize;
    r.size = size;
    const auto header = localHeader (r.name, r.flags, r.method, r.dosTime, r.dosDate, crc, compressedSize, size, r.zip64);
    // pwrite leaves the file offset at the end, so the next write still appends and `position`
    // needs no change.
    if (::pwrite (fd, header.data(), header.size(), (off_t) r.offset) != (ssize_t) header.size())
    {
        writeFailed();
        return false;
    }
    return true;
}

// Size and CRC are known beforehand, so the header is final at once and finishEntry is not needed.
// The given CRC is not compared with the bytes; a wrong one would make readers report the entry as
// damaged.
bool ZipArchiveWriter::addStoredWithCrc (const void* data, size_t size, uint32_t crc, const juce::String& entryName,
                                         juce::Time modificationTime)
{
    CentralRecord record;
    if (! makeRecord (record, entryName, Compression::store, modificationTime))
        return false;
    record.zip64 = size >= max32;
    record.crc = crc;
    record.compressedSize = record.size = size;
    const auto header = localHeader (record.name, record.flags, 0, record.dosTime, record.dosDate, crc, size, size, record.zip64);
    // One call for header and bytes while both fit one; the kernel copies straight from them.
    iovec parts[2] = { { const_cast<uint8_t*> (header.data()), header.size() }, { const_cast<void*> (data), size } };
    const size_t total = header.size() + size;
    ssize_t n;
    do
        n = ::writev (fd, parts, size > 0 ? 2 : 1);
    while (n < 0 && errno == EINTR);
    if (n < 0)
    {
        writeFailed();
        return false;
    }
    // writev bypasses writeAll, so its bytes are counted here; writeAll counts the rest itself.
    position += (uint64_t) n;
    if ((size_t) n < total)
    {
        // A short write: the rest goes out piece by piece.
        const size_t done = (size_t) n;
        // With a 35-byte header, 100 data bytes and 50 written, the header is done and 15 data
        // bytes with it, so the remaining 85 go out starting at data + 15. Large entries do get
        // here, since Linux moves at most about 2 GiB in one call.
        const bool ok = done < header.size()
                            ? writeAll (header.data() + done, header.size() - done) && writeAll (data, size)
                            : writeAll (static_cast<const uint8_t*> (data) + (done - header.size()), total - done);
        if (! ok)
            return false;
    }
    records.push_back (std::move (record));
    return true;
}

// Pulls input through `read` until it returns 0, which marks the end, and writes the compressed
// bytes behind the header. CRC and `size` describe the input, compressedSize the output, as
// finishEntry needs them.
bool ZipArchiveWriter::deflateFrom (const std::function<int64_t (uint8_t*, size_t)>& read, uint32_t& crc, uint64_t& size,
                                    uint64_t& compressedSize)
{
    z_stream z {};
    // Negative window bits ask for a bare deflate stream: a ZIP entry must not carry zlib's own
    // header and checksum.
    if (deflateInit2 (&z, deflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    {
        fail ("could not start compressing " + juce::String::fromUTF8 (records.back().name.c_str()));
        return false;
    }
    // One buffer serves both directions: the first half for input, the second for output.
    scratch.resize (2 * chunkBytes);
    uint8_t* in = scratch.data();
    uint8_t* out = scratch.data() + chunkBytes;
    bool ok = true, finished = false;
    crc = 0;
    size = compressedSize = 0;
    while (ok && ! finished)
    {
        const int64_t got = read (in, chunkBytes);
        if (got < 0)
        {
            ok = false;
            break;
        }
        crc = crc32 (in, (size_t) got, crc);
        size += (uint64_t) got;
        z.next_in = in;
        z.avail_in = (uInt) got;
        const int flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means that deflate may hold more, so it is called again before the
        // next input overwrites `in`. If nothing was left after all, it returns Z_BUF_ERROR with
        // no bytes made, which is harmless; so only Z_STREAM_ERROR counts as failure. When
        // finishing, the loop runs on until Z_STREAM_END.
        do
        {
            z.next_out = out;
            z.avail_out = (uInt) chunkBytes;
            const int result = deflate (&z, flush);
            const size_t made = chunkBytes - z.avail_out;
            compressedSize += made;
            ok = result != Z_STREAM_ERROR && writeAll (out, made);
            finished = result == Z_STREAM_END;
        } while (ok && (z.avail_out == 0 || (flush == Z_FINISH && ! finished)));
    }
    // Frees zlib's memory on success and failure alike, which is why the loop above is left with
    // break and not return.
    deflateEnd (&z);
    return ok;
}

bool ZipArchiveWriter::addData (const void* data, size_t size, const juce::String& entryName, Compression compression,
                                juce::Time modificationTime)
{
    if (compression == Compression::store)
        return addStoredWithCrc (data, size, crc32 (data, size), entryName, modificationTime);

    // The compressed size is not known yet, so the upper bound decides on ZIP64. Incompressible
    // data just under 4 GB could otherwise outgrow its header.
    if (! startEntry (entryName, compression, modificationTime, deflatedBound (size) >= max32))
        return false;
    const auto* next = static_cast<const uint8_t*> (data);
    size_t left = size;
    uint32_t crc = 0;
    uint64_t read = 0, written = 0;
    const bool ok = deflateFrom (
        [&next, &left] (uint8_t* into, size_t room) -> int64_t
        {
            // Hands out up to one buffer at a time; 2.5 MiB go as 1, 1 and 0.5 MiB, then 0, which
            // ends the stream. Empty data gives 0 at once and still yields a valid deflate stream.
            // The test before memcpy matters because `data` may be null when there is nothing to
            // copy.
            const size_t n = std::min (room, left);
            if (n > 0)
                std::memcpy (into, next, n);
            next += n;
            left -= n;
            return (int64_t) n;
        },
        crc, read, written);
    return ok && finishEntry (crc, written, read);
}

// Starts an entry whose exact size is known. The pieces must add up to `size`, which writePiece
// and endStoredEntry() check; until the end call, makeRecord and commit refuse.
bool ZipArchiveWriter::beginStoredEntry (const juce::String& entryName, uint64_t size, juce::Time modificationTime)
{
    if (! startEntry (entryName, Compression::store, modificationTime, size >= max32))
        return false;
    inPieces = true;
    piecesCrc = 0;
    piecesWritten = 0;
    piecesDeclared = size;
    piecesHead = 0;
    return true;
}

// For data whose first headSize bytes, such as a header holding the length, are known only at the
// end. The caller writes placeholders for them and passes the real ones to endStoredEntry (head).
// mostBytes only selects ZIP64 and is not enforced as a limit; finishEntry refuses if the entry
// reaches 4 GB without it.
bool ZipArchiveWriter::beginStoredEntryOfUnknownSize (const juce::String& entryName, uint64_t mostBytes, size_t headSize,
                                                      juce::Time modificationTime)
{
    if (! startEntry (entryName, Compression::store, modificationTime, mostBytes >= max32))
        return false;
    inPieces = true;
    piecesCrc = 0;
    piecesWritten = 0;
    // No real count reaches this value, so writePiece sets no practical limit and endStoredEntry()
    // without a head cannot accept the entry.
    piecesDeclared = UINT64_MAX;
    piecesHead = headSize;
    return true;
}

bool ZipArchiveWriter::writeStoredPiece (const void* data, size_t size)
{
    return writePiece (data, size, nullptr);
}

bool ZipArchiveWriter::writeStoredPiece (const void* data, size_t size, uint32_t crcOfPiece)
{
    return writePiece (data, size, &crcOfPiece);
}

bool ZipArchiveWriter::writePiece (const void* data, size_t size, const uint32_t* crcOfPiece)
{
    if (! inPieces || error.isNotEmpty())
    {
        fail ("no entry is being written");
        return false;
    }
    // piecesWritten never exceeds piecesDeclared, so the subtraction cannot wrap, whereas adding
    // `size` to piecesWritten could.
    if (size > piecesDeclared - piecesWritten)
    {
        fail ("could not write " + juce::String::fromUTF8 (records.back().name.c_str()) + ": more bytes than it declared");
        return false;
    }
    // The head's placeholders count for nothing: its real bytes come at the end.
    const auto skipped = (size_t) std::min<uint64_t> (size, piecesHead - std::min (piecesHead, piecesWritten));
    // With a 44-byte head and pieces of 100 bytes, the first skips 44 and checksums 56; the second
    // skips none. A CRC supplied for the piece can be combined without reading the bytes again,
    // but only if no placeholder is in it; otherwise the remaining bytes are checksummed here.
    if (skipped == 0 && crcOfPiece != nullptr)
        piecesCrc = (uint32_t) ::crc32_combine (piecesCrc, *crcOfPiece, (z_off_t) size);
    else
        piecesCrc = crc32 (static_cast<const uint8_t*> (data) + skipped, size - skipped, piecesCrc);
    piecesWritten += size;
    return writeAll (data, size);
}

// Ends an entry without a head to replace, and only if exactly the declared number of bytes
// arrived.
bool ZipArchiveWriter::endStoredEntry()
{
    if (! inPieces || error.isNotEmpty())
    {
        fail ("no entry is being written");
        return false;
    }
    inPieces = false;
    if (piecesHead > 0)
    {
        fail ("could not write " + juce::String::fromUTF8 (records.back().name.c_str()) + ": its header was never put in place");
        return false;
    }
    if (piecesWritten != piecesDeclared)
    {
        fail ("could not write " + juce::String::fromUTF8 (records.back().name.c_str()) + ": fewer bytes than it declared");
        return false;
    }
    return finishEntry (piecesCrc, piecesWritten, piecesWritten);
}

bool ZipArchiveWriter::endStoredEntry (const void* head)
{
    if (! inPieces || error.isNotEmpty())
    {
        fail ("no entry is being written");
        return false;
    }
    inPieces = false;
    const auto& r = records.back();
    // Otherwise the head would be written past the entry's end, and the length of the remainder
    // below would wrap below zero.
    if (piecesWritten < piecesHead)
    {
        fail ("could not write " + juce::String::fromUTF8 (r.name.c_str()) + ": shorter than its header");
        return false;
    }
    // The local header, the entry's name and its ZIP64 sizes come before the entry's bytes.
    const auto headAt = r.offset + 30 + r.name.size() + (r.zip64 ? 20 : 0);
    // For an entry at offset 0 with a 5-byte name and ZIP64, the data starts at 30 + 5 + 20 = 55.
    // `head` must hold the headSize bytes announced at the beginning.
    if (::pwrite (fd, head, (size_t) piecesHead, (off_t) headAt) != (ssize_t) piecesHead)
    {
        writeFailed();
        return false;
    }
    // piecesCrc covers only what follows the head, so the head's CRC is put in front of it. The
    // length passed is that of the second part: 1044 bytes written with a 44-byte head give 1000.
    const auto crc = (uint32_t) ::crc32_combine (crc32 (head, (size_t) piecesHead), piecesCrc,
                                                 (z_off_t) (piecesWritten - piecesHead));
    return finishEntry (crc, piecesWritten, piecesWritten);
}

bool ZipArchiveWriter::addText (const juce::String& text, const juce::String& entryName, juce::Time modificationTime)
{
    // The entry gets the UTF-8 bytes without the terminating zero.
    const auto* utf8 = text.toRawUTF8();
    return addData (utf8, std::strlen (utf8), entryName, Compression::deflate, modificationTime);
}

// Streams the file through the scratch buffer, so memory use does not depend on its size. The
// sizes recorded are those of the bytes actually read, not the one fstat gave.
bool ZipArchiveWriter::addFile (const juce::File& source, const juce::String& entryName, Compression compression,
                                juce::Time modificationTime)
{
    if (! isOpen() || error.isNotEmpty())
    {
        fail ("archive not open");
        return false;
    }
    const int in = ::open (source.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || ::fstat (in, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        // A folder or device opens without an error, so it gets ENOENT and is reported as a
        // missing file.
        const int openError = in < 0 ? errno : ENOENT;
        if (in >= 0)
            ::close (in);
        fail (openError != ENOENT ? "could not read " + source.getFullPathName() + " for " + entryName + " ("
                                        + juce::String::fromUTF8 (std::strerror (openError)) + ")"
                                  : "missing file for " + entryName);
        return false;
    }
    const auto fileSize = (uint64_t) info.st_size;
    // Fixed from the size the file has now. If it grows past the limit while being read,
    // finishEntry refuses the entry.
    const bool zip64 = (compression == Compression::store ? fileSize : deflatedBound (fileSize)) >= max32;
    bool readFailed = false;
    const auto readChunk = [in, &readFailed] (uint8_t* into, size_t room) -> int64_t
    {
        for (;;)
        {
            const auto n = ::read (in, into, room);
            if (n < 0 && errno == EINTR)
                continue;
            readFailed = n < 0;
            return (int64_t) n;
        }
    };

    bool ok = startEntry (entryName, compression, modificationTime, zip64);
    uint32_t crc = 0;
    uint64_t size = 0, written = 0;
    if (ok && compression == Compression::store)
    {
        scratch.resize (2 * chunkBytes);
        // A read error ends this loop just as the file's end does, with ok still true; readFailed
        // tells the two apart afterwards.
        for (int64_t got; ok && (got = readChunk (scratch.data(), chunkBytes)) > 0;)
        {
            crc = crc32 (scratch.data(), (size_t) got, crc);
            size += (uint64_t) got;
            ok = writeAll (scratch.data(), (size_t) got);
        }
        written = size;
    }
    else if (ok)
    {
        ok = deflateFrom (readChunk, crc, size, written);
    }
    // Saved before close, which may change errno.
    const int readError = errno;
    ::close (in);
    if (ok && readFailed)
    {
        fail ("could not read " + source.getFullPathName() + " (" + juce::String::fromUTF8 (std::strerror (readError)) + ")");
        return false;
    }
    return ok && finishEntry (crc, written, size);
}

// Builds the directory in memory and writes it right behind the last entry, so `position` at this
// point is its start.
bool ZipArchiveWriter::writeCentralDirectory()
{
    const uint64_t start = position;
    Bytes cd;
    bool anyZip64 = false;
    for (const auto& r : records)
    {
        // An entry begun with ZIP64 keeps it here even if it turned out small, so that its two
        // headers agree.
        const bool sizes64 = r.zip64 || r.size >= max32 || r.compressedSize >= max32;
        const bool offset64 = r.offset >= max32;
        anyZip64 = anyZip64 || sizes64 || offset64;
        Bytes extra;
        if (sizes64 || offset64)
        {
            extra.u16 (1);
            // The field holds only values whose 32-bit place is filled with max32, in a fixed
            // order: a small entry beyond 4 GB has 8 bytes (offset only), a ZIP64 entry there has
            // 24.
            extra.u16 ((sizes64 ? 16u : 0u) + (offset64 ? 8u : 0u));
            if (sizes64)
            {
                extra.u64 (r.size);
                extra.u64 (r.compressedSize);
            }
            if (offset64)
                extra.u64 (r.offset);
        }
        const uint16_t needed = sizes64 || offset64 ? 45 : 20;
        cd.u32 (centralHeaderSignature);
        cd.u16 (madeByUnix | needed);
        cd.u16 (needed);
        cd.u16 (r.flags);
        cd.u16 (r.method);
        cd.u16 (r.dosTime);
        cd.u16 (r.dosDate);
        cd.u32 (r.crc);
        cd.u32 (sizes64 ? (uint32_t) max32 : (uint32_t) r.compressedSize);
        cd.u32 (sizes64 ? (uint32_t) max32 : (uint32_t) r.size);
        cd.u16 ((uint32_t) r.name.size());
        cd.u16 ((uint32_t) extra.b.size());
        cd.u16 (0);                         // comment
        cd.u16 (0);                         // disk
        cd.u16 (0);                         // internal attributes
        // The upper 16 bits are the Unix mode including the file type; planEntries in the reader
        // takes the type from there and accepts it as a regular file.
        cd.u32 (0100644u << 16);            // a plain file, rw-r--r--
        cd.u32 (offset64 ? (uint32_t) max32 : (uint32_t) r.offset);
        cd.text (r.name);
        cd.b.insert (cd.b.end(), extra.b.begin(), extra.b.end());
    }
    // Taken before the end records are appended to the same buffer, as they do not count as part
    // of the directory.
    const uint64_t size = cd.b.size();
    const uint64_t count = records.size();
    if (anyZip64 || count >= 0xffff || start >= max32 || size >= max32)
    {
        const uint64_t zip64End = start + size;
        cd.u32 (zip64EndSignature);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        cd.u64 (44);
        cd.u16 (madeByUnix | 45);
        cd.u16 (45);
        cd.u32 (0);
        cd.u32 (0);
        cd.u64 (count);
        cd.u64 (count);
        cd.u64 (size);
        cd.u64 (start);
        cd.u32 (zip64LocatorSignature);
        cd.u32 (0);
        // The locator has a fixed size and sits just before the end record, so a reader finds it
        // from the file's end and follows this offset to the ZIP64 record.
        cd.u64 (zip64End);
        cd.u32 (1);
    }
    cd.u32 (endSignature);
    cd.u16 (0);
    cd.u16 (0);
    // Capped values send the reader to the ZIP64 record: 70000 entries show as 65535 here, with
    // the true count above.
    cd.u16 ((uint32_t) std::min<uint64_t> (count, 0xffff));
    cd.u16 ((uint32_t) std::min<uint64_t> (count, 0xffff));
    cd.u32 ((uint32_t) std::min (size, max32));
    cd.u32 ((uint32_t) std::min (start, max32));
    cd.u16 (0);
    return writeAll (cd.b.data(), cd.b.size());
}

// Completes the archive and puts it in place; the writer takes no entries afterwards. The order
// matters: directory, sync, mode, close, then rename, so that the target's name only ever switches
// to a file whose contents are already on disk.
bool ZipArchiveWriter::commit()
{
    if (! isOpen() || error.isNotEmpty())
    {
        fail ("archive not open");
        return false;
    }
    if (inPieces)
    {
        fail ("the archive's last entry is not finished");
        return false;
    }
    if (records.empty())
    {
        // An archive without entries is never put in place.
        fail ("the archive has no entries");
        return false;
    }
    if (! writeCentralDirectory())
        return false;
    if (::fsync (fd) != 0)
    {
        fail ("could not sync archive: " + folderWriteReason (errno, target.getParentDirectory()));
        return false;
    }
    // The archive gets the mode a new file of the user gets (the temporary file is private).
    ::fchmod (fd, 0666 & ~currentUmask());
    // Some file systems report a failed write only at close. The descriptor is not to be closed a
    // second time, so fd is cleared; the destructor then no longer removes the temporary file, and
    // it is removed here.
    if (::close (fd) != 0)
    {
        fd = -1;
        ::unlink (temporary.getFullPathName().toRawUTF8());
        writeFailed();
        return false;
    }
    fd = -1;
    // Replaces an existing target in one step, so other programs see either the old file or the
    // complete new one.
    if (std::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        // The reason is recorded before unlink, which could overwrite errno.
        fail ("could not rename archive into place: " + juce::String::fromUTF8 (std::strerror (errno)));
        ::unlink (temporary.getFullPathName().toRawUTF8());
        return false;
    }
    committed = true;
    syncFolder (target.getParentDirectory());
    return true;
}
} // namespace corvanta
