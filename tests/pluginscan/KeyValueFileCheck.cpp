// The python reader runs once per test program (its start-up is slow), over copies of every
// key=value file the tests read.

#include "HelperRun.h"

#include "base/BoundedText.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace corvanta::test
{
namespace
{
// One file as a test read it. The copy is needed because the test's own temporary folder can be
// gone, or the file rewritten, by the time python runs; `pairs` holds what the C++ side read from
// the same bytes.
struct RecordedFile
{
    juce::String description;
    juce::File copy;
    juce::String kind;
    juce::StringPairArray pairs;
};

struct Recorder
{
    TempFolder folder;
    std::vector<RecordedFile> files;
};

// Built on first use and kept until the program exits, so the copies in its folder still exist
// when the final check runs.
Recorder& recorder()
{
    static Recorder instance;
    return instance;
}

juce::String currentTestName()
{
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        return juce::String (info->test_suite_name()) + "." + info->name();
    return "(no test)";
}

// googletest calls TearDown once after the last test. Without recorded files python is not started
// at all.
class PythonReaderCheck final : public ::testing::Environment
{
public:
    void TearDown() override
    {
        auto& files = recorder().files;
        if (files.empty())
            return;

        juce::StringArray arguments { "python3", juce::String (CORVANTA_PLUGINSCAN_TEST_DIR) + "/read_key_value_file.py" };
        for (const auto& f : files)
            arguments.addArray ({ f.kind, f.copy.getFullPathName() });

        juce::ChildProcess reader;
        ASSERT_TRUE (reader.start (arguments)) << "python3 could not be started";
        // Read before waiting: a child with much output would block on a full pipe if nobody
        // emptied it.
        const auto output = reader.readAllProcessOutput();
        reader.waitForProcessToFinish (120000);

        const auto results = juce::JSON::parse (output);
        ASSERT_TRUE (results.isArray()) << output;
        // Results are matched to files by position alone, so a differing count has to stop the
        // check before the loop.
        ASSERT_EQ (results.size(), (int) files.size()) << output;
        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto& result = results[(int) i];
            if (result.hasProperty ("error"))
            {
                ADD_FAILURE() << files[i].description << ": " << result["error"].toString();
                continue;
            }
            juce::StringPairArray pairs;
            if (auto* array = result["pairs"].getArray())
                for (const auto& pair : *array)
                    pairs.set (pair[0].toString(), pair[1].toString());
            // Keys and values are compared as ordered lists, so a different order fails too.
            EXPECT_EQ (pairs.getAllKeys(), files[i].pairs.getAllKeys()) << files[i].description;
            EXPECT_EQ (pairs.getAllValues(), files[i].pairs.getAllValues()) << files[i].description;
        }
    }
};

// The comma expression registers the check during static initialisation, before the tests run.
// googletest takes ownership of the object.
const bool registered = (::testing::AddGlobalTestEnvironment (new PythonReaderCheck()), true);
} // namespace

juce::StringPairArray readCheckedKeyValueFile (const juce::File& file, const juce::String& kind)
{
    juce::StringPairArray pairs;
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return pairs;
    }
    juce::StringArray lines;
    // Each of the two characters breaks by itself: "a=1\r\nb=2" gives "a=1", "" and "b=2", and the
    // empty piece is skipped for want of an '='.
    lines.addTokens (bytes.toString(), "\r\n", {});
    for (const auto& stored : lines)
        if (const auto line = corvanta::textFromStored (stored); line.contains ("="))
            pairs.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

    auto& r = recorder();
    const auto copy = r.folder.file (juce::String ((int) r.files.size()) + ".txt");
    // Stores the raw bytes, not the parsed text, since python also judges line ends and byte-order
    // marks.
    copy.replaceWithData (bytes.getData(), bytes.getSize());
    r.files.push_back ({ currentTestName() + " " + file.getFullPathName(), copy, kind, pairs });
    return pairs;
}
} // namespace corvanta::test
