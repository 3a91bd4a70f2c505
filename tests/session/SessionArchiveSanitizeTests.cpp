// The session reader over damaged archives, under AddressSanitizer and UBSan: every truncation
// point and a spread of flipped bytes of a valid archive must either load or fail with a text, and
// write nothing (the reader reads the archive straight into memory). Entry names the builder is
// told to store ("../x") must not reach the disk either.

#include "common/TestSupport.h"
#include "session/SessionArchive.h"

#include <gtest/gtest.h>

#include <cmath>

using corvanta::test::TempFolder;

namespace
{
SampleModel shortSample()
{
    SampleModel s;
    s.fileName = "a.wav";
    s.sampleRate = 48000.0;
    juce::AudioBuffer<float> audio (1, 40);
    for (int i = 0; i < 40; ++i)
        audio.setSample (0, i, 0.25f * (float) std::sin (0.3 * i));
    s.audio = std::move (audio);
    s.length = 40;
    s.hasExistingLoop = true;
    s.loopStart = 5;
    s.loopEnd = 40;
    return s;
}

/** Loads with sane loop points or fails with a text, and leaves the folder holding the archive
    as it was. */
bool readsCleanly (const juce::File& archive)
{
    const auto folder = archive.getParentDirectory();
    const auto before = folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size();
    juce::String error;
    auto loaded = readSessionArchive (archive, error);
    if (loaded.has_value())
    {
        for (const auto& s : loaded->samples)
            if (s.loopEnd > s.length || s.loopStart < 0)
                return false;
    }
    else if (error.isEmpty())
    {
        return false;
    }
    return folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*").size() == before;
}
} // namespace

TEST (SessionArchiveSanitize, DamagedArchivesLoadOrFailWithoutLeftovers)
{
    TempFolder temp;
    const auto valid = temp.file ("valid.corvanta");
    juce::String error;
    ASSERT_TRUE (writeSessionArchive (valid, { shortSample(), shortSample() }, juce::var(), error)) << error;
    juce::MemoryBlock bytes;
    ASSERT_TRUE (valid.loadFileAsData (bytes));

    const auto damaged = temp.file ("damaged.corvanta");
    const int size = (int) bytes.getSize();
    for (int cut = 0; cut < size; cut += std::max (1, size / 150))
    {
        ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), (size_t) cut));
        ASSERT_TRUE (readsCleanly (damaged)) << "cut at " << cut;
    }
    juce::Random random (25);
    for (int round = 0; round < 200; ++round)
    {
        auto copy = bytes;
        const int at = random.nextInt (size);
        static_cast<uint8_t*> (copy.getData())[at] ^= (uint8_t) (1 + random.nextInt (255));
        ASSERT_TRUE (damaged.replaceWithData (copy.getData(), copy.getSize()));
        ASSERT_TRUE (readsCleanly (damaged)) << "byte " << at;
    }
}

TEST (SessionArchiveSanitize, StoredNamesLeavingTheFolderAreRefused)
{
    TempFolder temp;
    for (const char* name : { "../x", "audio/../../x", "/tmp/corvanta-sanitize-x", "audio/./../../y" })
    {
        // The escaping entry is named by a sample, so the reader cannot simply pass it over.
        const auto json = juce::String ("{\"samples\": [{\"audioFile\": \"") + name + "\"}]}";
        juce::ZipFile::Builder zip;
        zip.addEntry (new juce::MemoryInputStream (juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8()), true), 9, "session.json", juce::Time());
        zip.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("escaped", 7), true), 9, name, juce::Time());
        const auto archive = temp.file ("hostile.corvanta");
        {
            archive.deleteFile();
            juce::FileOutputStream out (archive);
            ASSERT_TRUE (zip.writeToStream (out, nullptr));
        }
        juce::String error;
        EXPECT_FALSE (readSessionArchive (archive, error).has_value()) << name;
        EXPECT_TRUE (error.startsWith ("Audio read failed: ") && error.endsWith ("(outside the session)")) << error;
        EXPECT_FALSE (temp.file ("x").exists());
        EXPECT_FALSE (juce::File ("/tmp/corvanta-sanitize-x").exists());
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }
}
