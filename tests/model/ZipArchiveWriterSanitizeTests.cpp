// The ZIP writer's every path under AddressSanitizer and UBSan: abandoned, failed, committed, and
// used after its commit; the archive it leaves is read back whole.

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
        EXPECT_TRUE (writer.commit()) << writer.getError();
        EXPECT_FALSE (writer.commit());
        EXPECT_FALSE (writer.addText ("late", "late.txt"));
    }
    juce::ZipFile zip (target);
    ASSERT_EQ (zip.getNumEntries(), 2);
    std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (0));
    ASSERT_NE (in, nullptr);
    juce::MemoryBlock back;
    in->readIntoMemoryBlock (back);
    EXPECT_EQ (back, data);
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}
