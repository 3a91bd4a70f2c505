// The ZIP writer of exports and sessions, read back by other programs: Info-ZIP unzip restores
// non-ASCII names exactly (UTF-8 flag, made on Unix), python's zipfile sees audio stored and text
// deflated, a failed archive keeps the old target and leaves nothing behind, and an entry past
// 4 GB carries ZIP64 records that unzip and python read.

#include "common/FileSizeLimit.h"
#include "common/TestSupport.h"
#include "model/ZipArchiveReader.h"
#include "model/ZipArchiveWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using corvanta::ZipArchiveWriter;
using corvanta::test::TempFolder;

namespace
{
using corvanta::test::findProgram;

struct Run
{
    int exitCode = -1;
    juce::String output;
};

Run run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    Run r;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    r.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (120000);
    r.exitCode = (int) process.getExitCode();
    return r;
}

/** python prints one line per entry: name|compression|made-by system|UTF-8 flag|size|compressed size. */
juce::StringArray pythonListing (const juce::File& zip)
{
    const auto script = "import sys, zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                        "    print('%s|%d|%d|%d|%d|%d' % (i.filename, i.compress_type, i.create_system, (i.flag_bits >> 11) & 1, i.file_size, i.compress_size))\n";
    const auto r = run ({ findProgram ("python3"), "-c", script, zip.getFullPathName() });
    EXPECT_EQ (r.exitCode, 0) << r.output;
    return juce::StringArray::fromLines (r.output.trimEnd());
}

const juce::String nonAscii = juce::String (juce::CharPointer_UTF8 ("Export \xc3\xa4/Fl\xc3\xb6te G4.wav"));
} // namespace

TEST (ZipArchiveWriter, UnzipRestoresUtf8NamesAudioIsStoredTextDeflated)
{
    if (findProgram ("unzip").isEmpty() || findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    TempFolder temp;
    juce::MemoryBlock audio (40000);
    for (size_t i = 0; i < audio.getSize(); ++i)
        audio[i] = (char) (i * 7919 % 251);
    const auto wav = temp.file ("source.wav");
    wav.replaceWithData (audio.getData(), audio.getSize());
    const auto text = "sample=a.wav\n" + juce::String::repeatedString ("<region>\n", 200);

    const auto zip = temp.file ("out.zip");
    {
        ZipArchiveWriter writer (zip);
        ASSERT_TRUE (writer.isOpen());
        EXPECT_TRUE (writer.addFile (wav, nonAscii, ZipArchiveWriter::Compression::store));
        EXPECT_TRUE (writer.addText (text, juce::String (juce::CharPointer_UTF8 ("Export \xc3\xa4/Export \xc3\xa4.sfz"))));
        ASSERT_TRUE (writer.commit()) << writer.getError();
    }

    const auto unpacked = temp.file ("unpacked");
    const auto unzip = run ({ findProgram ("unzip"), "-qq", zip.getFullPathName(), "-d", unpacked.getFullPathName() });
    ASSERT_EQ (unzip.exitCode, 0) << unzip.output;
    const auto restored = unpacked.getChildFile (nonAscii);
    ASSERT_TRUE (restored.existsAsFile()) << "unzip did not restore the UTF-8 name";
    juce::MemoryBlock back;
    restored.loadFileAsData (back);
    EXPECT_EQ (back, audio);
    EXPECT_EQ (unpacked.getChildFile (juce::CharPointer_UTF8 ("Export \xc3\xa4/Export \xc3\xa4.sfz")).loadFileAsString(), text);

    const auto listing = pythonListing (zip);
    ASSERT_EQ (listing.size(), 2);
    // Stored audio (method 0), deflated text (8); both made on Unix (3) with the UTF-8 flag set.
    EXPECT_TRUE (listing[0].startsWith (nonAscii + "|0|3|1|40000|40000")) << listing[0];
    EXPECT_TRUE (listing[1].contains ("|8|3|1|")) << listing[1];
}

TEST (ZipArchiveWriter, AFailedArchiveKeepsTheTargetAndLeavesNothingBehind)
{
    TempFolder temp;
    const auto target = temp.file ("keep.zip");
    target.replaceWithText ("the previous archive");

    // A source that vanished before the archive was written.
    {
        ZipArchiveWriter writer (target);
        EXPECT_FALSE (writer.addFile (temp.file ("missing.wav"), "x/missing.wav", ZipArchiveWriter::Compression::store));
        EXPECT_FALSE (writer.commit());
        EXPECT_TRUE (writer.getError().isNotEmpty());
    }
    // A disk that fills while the archive is written.
    {
        juce::MemoryBlock big (1 << 20);
        juce::Random random (7);
        random.fillBitsRandomly (big.getData(), big.getSize());
        ZipArchiveWriter writer (target);
        ASSERT_TRUE (writer.addData (big.getData(), big.getSize(), "big.wav", ZipArchiveWriter::Compression::store));
        corvanta::test::FileSizeLimit limit (64 * 1024);
        EXPECT_FALSE (writer.commit());
    }
    // An entry written in pieces that ends short of what it declared, or runs past it.
    for (const size_t written : { (size_t) 99, (size_t) 101 })
    {
        ZipArchiveWriter writer (target);
        const juce::MemoryBlock bytes (written, true);
        ASSERT_TRUE (writer.beginStoredEntry ("pieces.wav", 100));
        writer.writeStoredPiece (bytes.getData(), bytes.getSize());
        EXPECT_FALSE (writer.endStoredEntry());
        EXPECT_FALSE (writer.commit());
        EXPECT_TRUE (writer.getError().contains ("than it declared")) << writer.getError();
    }
    // An entry of unknown length ended without the head it awaits, or shorter than it.
    for (const bool withHead : { false, true })
    {
        ZipArchiveWriter writer (target);
        const char bytes[40] = {};
        ASSERT_TRUE (writer.beginStoredEntryOfUnknownSize ("pool.wav", 1000, 44));
        writer.writeStoredPiece (bytes, sizeof (bytes));
        EXPECT_FALSE (withHead ? writer.endStoredEntry (bytes) : writer.endStoredEntry());
        EXPECT_FALSE (writer.commit());
        EXPECT_TRUE (writer.getError().contains (withHead ? "shorter than its header" : "header was never put in place")) << writer.getError();
    }
    // Abandoned without commit.
    {
        ZipArchiveWriter writer (target);
        writer.addText ("x", "x.txt");
    }

    EXPECT_EQ (target.loadFileAsString(), "the previous archive");
    const auto left = temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
    ASSERT_EQ (left.size(), 1) << left[left.size() - 1].getFileName();
}

TEST (ZipArchiveWriter, AnEntryPastFourGigabytesGetsZip64Records)
{
    // A sparse 4.1 GiB source of zeros, deflated: the archive stays a few megabytes, but the entry's
    // size needs the ZIP64 extra field. Skipped where the folder cannot hold the sparse file.
    if (findProgram ("unzip").isEmpty() || findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";
    TempFolder temp;
    struct statvfs fs {};
    if (statvfs (temp.folder.getFullPathName().toRawUTF8(), &fs) != 0 || (uint64_t) fs.f_bavail * fs.f_frsize < (64u << 20))
        GTEST_SKIP() << "not enough free space for the archive";

    const int64_t size = (4LL << 30) + (100LL << 20); // 4.1 GiB: past what 32 bits hold
    const auto sparse = temp.file ("zeros.raw");
    {
        const int fd = ::open (sparse.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
        const bool sized = ::ftruncate (fd, (off_t) size) == 0;
        ::close (fd);
        if (! sized)
            GTEST_SKIP() << "the file system cannot hold a sparse 4.1 GB file";
    }

    const auto zip = temp.file ("big.zip");
    {
        ZipArchiveWriter writer (zip);
        writer.setDeflateLevel (1);
        ASSERT_TRUE (writer.addText ("before", "a.txt"));
        ASSERT_TRUE (writer.addFile (sparse, "zeros.raw", ZipArchiveWriter::Compression::deflate));
        ASSERT_TRUE (writer.addText ("after", "z.txt"));
        ASSERT_TRUE (writer.commit()) << writer.getError();
    }
    sparse.deleteFile();

    const auto listing = pythonListing (zip);
    ASSERT_EQ (listing.size(), 3);
    EXPECT_TRUE (listing[1].startsWith ("zeros.raw|8|3|")) << listing[1];
    EXPECT_TRUE (listing[1].contains ("|" + juce::String (size) + "|")) << listing[1];

    // The central record carries the ZIP64 extra field (id 1) for the entry's sizes.
    const auto script = "import sys, struct, zipfile\n"
                        "i = zipfile.ZipFile(sys.argv[1]).getinfo('zeros.raw')\n"
                        "e, ids = i.extra, []\n"
                        "while len(e) >= 4:\n"
                        "    t, n = struct.unpack('<HH', e[:4]); ids.append(t); e = e[4 + n:]\n"
                        "print(1 in ids)\n";
    EXPECT_EQ (run ({ findProgram ("python3"), "-c", script, zip.getFullPathName() }).output.trim(), "True");

    // unzip reads the records: the listing shows the full size, and the text after it is intact.
    const auto list = run ({ findProgram ("unzip"), "-Z", "-l", zip.getFullPathName() });
    EXPECT_EQ (list.exitCode, 0) << list.output;
    EXPECT_TRUE (list.output.contains (juce::String (size))) << list.output;
    const auto after = run ({ findProgram ("unzip"), "-p", zip.getFullPathName(), "z.txt" });
    EXPECT_EQ (after.output, "after");
}

TEST (ZipArchiveWriter, EveryKindOfEntryReadsBackWithItsCrcInThreeReaders)
{
    // Stored and deflated, from memory and from a file, empty, and stored with a CRC the caller
    // computed: Info-ZIP tests every CRC, python compares the bytes, and our own reader (which
    // refuses a CRC or size that does not match) unpacks them all.
    if (findProgram ("unzip").isEmpty() || findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";
    TempFolder temp;
    juce::MemoryBlock noise ((1 << 20) + 4099);
    juce::Random (11).fillBitsRandomly (noise.getData(), noise.getSize());
    const auto source = temp.file ("source.bin");
    source.replaceWithData (noise.getData(), noise.getSize());
    const auto empty = temp.file ("empty.bin");
    empty.create();

    struct Entry
    {
        juce::String name;
        size_t bytes;   // 0: empty
    };
    const std::vector<Entry> entries { { "a/stored-data.bin", noise.getSize() }, { "a/deflated-data.bin", noise.getSize() },
                                       { "a/stored-file.bin", noise.getSize() }, { "a/deflated-file.bin", noise.getSize() },
                                       { "a/stored-crc.bin", noise.getSize() },  { "a/deflated-empty-file.bin", 0 },
                                       { "a/empty-crc.bin", 0 },                 { "a/stored-pieces.bin", noise.getSize() },
                                       { "a/stored-growing.bin", noise.getSize() }, { "a/stored-growing-zip64.bin", noise.getSize() } };
    const auto zip = temp.file ("all.zip");
    {
        ZipArchiveWriter writer (zip);
        using C = ZipArchiveWriter::Compression;
        EXPECT_TRUE (writer.addData (noise.getData(), noise.getSize(), entries[0].name, C::store));
        EXPECT_TRUE (writer.addData (noise.getData(), noise.getSize(), entries[1].name, C::deflate));
        EXPECT_TRUE (writer.addFile (source, entries[2].name, C::store));
        EXPECT_TRUE (writer.addFile (source, entries[3].name, C::deflate));
        // The CRC continued over two halves is the CRC of the whole.
        const size_t half = noise.getSize() / 2;
        const auto crc = ZipArchiveWriter::crc32 (static_cast<const char*> (noise.getData()) + half, noise.getSize() - half,
                                                  ZipArchiveWriter::crc32 (noise.getData(), half));
        EXPECT_TRUE (writer.addStoredWithCrc (noise.getData(), noise.getSize(), crc, entries[4].name));
        EXPECT_TRUE (writer.addFile (empty, entries[5].name, C::deflate));
        EXPECT_TRUE (writer.addStoredWithCrc (nullptr, 0, 0, entries[6].name));
        // In uneven pieces, the last one short.
        EXPECT_TRUE (writer.beginStoredEntry (entries[7].name, noise.getSize()));
        for (size_t at = 0; at < noise.getSize(); at += 300007)
            EXPECT_TRUE (writer.writeStoredPiece (static_cast<const char*> (noise.getData()) + at,
                                                  std::min<size_t> (300007, noise.getSize() - at)));
        EXPECT_TRUE (writer.endStoredEntry()) << writer.getError();
        // Of a length known only at the end, whose first 44 bytes (a WAV header) are put in place
        // then: placeholders that differ from them, a first piece that reaches past them, pieces
        // whose CRC the caller took; once with a bound past 4 GB (the head then lies after the
        // local header's ZIP64 sizes).
        const auto* bytes = static_cast<const uint8_t*> (noise.getData());
        for (const size_t e : { (size_t) 8, (size_t) 9 })
        {
            EXPECT_TRUE (writer.beginStoredEntryOfUnknownSize (entries[e].name, e == 8 ? noise.getSize() : (5ull << 30), 44));
            std::vector<uint8_t> first (bytes, bytes + 1000);
            std::fill (first.begin(), first.begin() + 44, (uint8_t) 0xa5);
            EXPECT_TRUE (writer.writeStoredPiece (first.data(), first.size()));
            for (size_t at = 1000; at < noise.getSize(); at += 65537)
            {
                const auto n = std::min<size_t> (65537, noise.getSize() - at);
                EXPECT_TRUE (writer.writeStoredPiece (bytes + at, n, ZipArchiveWriter::crc32 (bytes + at, n)));
            }
            EXPECT_TRUE (writer.endStoredEntry (bytes)) << writer.getError();
        }
        ASSERT_TRUE (writer.commit()) << writer.getError();
    }

    const auto tested = run ({ findProgram ("unzip"), "-tqq", zip.getFullPathName() });
    EXPECT_EQ (tested.exitCode, 0) << tested.output;

    const auto listing = pythonListing (zip);
    ASSERT_EQ (listing.size(), (int) entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_TRUE (listing[(int) i].startsWith (entries[i].name + "|" + (entries[i].name.contains ("deflated") ? "8" : "0") + "|3|0|"
                                                  + juce::String ((juce::int64) entries[i].bytes) + "|"))
            << listing[(int) i];

    const auto unpacked = temp.file ("unpacked");
    juce::String reason;
    ASSERT_TRUE (unpackZipArchive (zip, unpacked, reason)) << reason;
    for (const auto& e : entries)
    {
        juce::MemoryBlock back;
        unpacked.getChildFile (e.name).loadFileAsData (back);
        EXPECT_EQ (back.getSize(), e.bytes) << e.name;
        if (e.bytes > 0)
            EXPECT_TRUE (back == noise) << e.name;
    }
}

TEST (ZipArchiveWriter, AWrongCrcIsCaughtByTheReaders)
{
    // The writer trusts a CRC it is given; the readers must then refuse the entry, which is what
    // makes the exporter's own CRC worth checking in the tests above.
    if (findProgram ("unzip").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip";
    TempFolder temp;
    const juce::String text ("a few bytes");
    const auto zip = temp.file ("bad.zip");
    {
        ZipArchiveWriter writer (zip);
        const auto crc = ZipArchiveWriter::crc32 (text.toRawUTF8(), (size_t) text.getNumBytesAsUTF8());
        ASSERT_TRUE (writer.addStoredWithCrc (text.toRawUTF8(), (size_t) text.getNumBytesAsUTF8(), crc ^ 1u, "x.txt"));
        ASSERT_TRUE (writer.commit());
    }
    EXPECT_NE (run ({ findProgram ("unzip"), "-tqq", zip.getFullPathName() }).exitCode, 0);
    juce::String reason;
    EXPECT_FALSE (unpackZipArchive (zip, temp.file ("out"), reason));
}
