// The ZIP writer's every path under AddressSanitizer and UBSan: abandoned, failed, committed, and
// used after its commit, an entry whose head is put in place at its end among them; the archive it
// leaves is read back whole.

#include "common/TestSupport.h"
#include "model/ZipArchiveWriter.h"

#include <gtest/gtest.h>

using corvanta::ZipArchiveWriter;
using corvanta::test::TempFolder;

TEST (ZipArchiveWriterSanitize, EveryPathEndsCleanly)
{
    TempFolder temp;
    const auto target = temp.file ("a.zip");
    {
        ZipArchiveWriter abandoned (target);
        abandoned.addText ("x", "x.txt");
    }
    {
        ZipArchiveWriter failing (target);
        EXPECT_FALSE (failing.addFile (temp.file ("missing"), "m", ZipArchiveWriter::Compression::store));
        EXPECT_FALSE (failing.addText ("after a failure", "y.txt"));
        EXPECT_FALSE (failing.commit());
    }
    {
        ZipArchiveWriter shortHead (target);
        const char bytes[16] = {};
        ASSERT_TRUE (shortHead.beginStoredEntryOfUnknownSize ("short.wav", 100, 44));
        shortHead.writeStoredPiece (bytes, sizeof (bytes));
        EXPECT_FALSE (shortHead.endStoredEntry (bytes));
        EXPECT_FALSE (shortHead.commit());
    }
    {
        ZipArchiveWriter empty (target);
        EXPECT_FALSE (empty.commit()); // an archive without entries is never put in place
    }
    EXPECT_FALSE (target.exists());

    juce::MemoryBlock data (100000);
    for (size_t i = 0; i < data.getSize(); ++i)
        data[i] = (char) (i % 13);
    {
        ZipArchiveWriter writer (target);
        EXPECT_TRUE (writer.addData (data.getData(), data.getSize(), "d.bin", ZipArchiveWriter::Compression::deflate));
        EXPECT_TRUE (writer.addData (nullptr, 0, "empty.bin", ZipArchiveWriter::Compression::store));
        // Placeholders first, pieces of odd sizes (one with its CRC taken), the head at the end.
        const auto* bytes = static_cast<const uint8_t*> (data.getData());
        const std::vector<uint8_t> placeholders (44, 0xa5);
        EXPECT_TRUE (writer.beginStoredEntryOfUnknownSize ("grown.bin", data.getSize(), placeholders.size()));
        EXPECT_TRUE (writer.writeStoredPiece (placeholders.data(), placeholders.size()));
        EXPECT_TRUE (writer.writeStoredPiece (bytes + 44, 7000 - 44));
        EXPECT_TRUE (writer.writeStoredPiece (bytes + 7000, data.getSize() - 7000,
                                              ZipArchiveWriter::crc32 (bytes + 7000, data.getSize() - 7000)));
        EXPECT_TRUE (writer.endStoredEntry (bytes)) << writer.getError();
        EXPECT_TRUE (writer.commit()) << writer.getError();
        EXPECT_FALSE (writer.commit());
        EXPECT_FALSE (writer.addText ("late", "late.txt"));
    }
    juce::ZipFile zip (target);
    ASSERT_EQ (zip.getNumEntries(), 3);
    for (const int entry : { 0, 2 })
    {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (entry));
        ASSERT_NE (in, nullptr);
        juce::MemoryBlock back;
        in->readIntoMemoryBlock (back);
        EXPECT_EQ (back, data) << zip.getEntry (entry)->filename;
    }
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}
