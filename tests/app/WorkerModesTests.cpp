// The key=value writer shared by the scan result and the runtime-host state file, and the seams
// without registered jobs.

#include "base/BoundedText.h"
#include "base/WorkerModes.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using corvanta::test::TempFolder;

// Loads the raw bytes, so the tests can compare the exact CR LF pairs.
juce::String bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data.toString();
}

TEST (WorkerModes, KeyValueLinesKeepEveryValueOnItsOwnLine)
{
    TempFolder temp;
    const auto target = temp.file ("result.txt");
    // A line break inside a value stays in it, escaped in the line's stored form.
    ASSERT_TRUE (writeKeyValueLines (target, { "status=ok", "name=Evil\r\nfile=/x", "manufacturer=a=b", "version=1\r2\n3" }));
    // Only the two values holding line breaks get a leading % and escapes, CR as %0D and LF as
    // %0A. The second equals sign in a=b stays plain, and no CR LF follows the last line.
    EXPECT_EQ (bytesOf (target), "status=ok\r\n%name=Evil%0D%0Afile=/x\r\nmanufacturer=a=b\r\n%version=1%0D2%0A3");
    juce::StringArray lines;
    // Either character separates, so each CR LF also yields an empty token, which has to go before
    // the count.
    lines.addTokens (bytesOf (target), "\r\n", {});
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 4);
    EXPECT_EQ (corvanta::textFromStored (lines[1]), "name=Evil\r\nfile=/x");
    EXPECT_EQ (corvanta::textFromStored (lines[3]), "version=1\r2\n3");
    // Just result.txt is left, so the write leaves no temporary beside it.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST (WorkerModes, StateFileHasStatusOptionalReasonAndHeartbeat)
{
    TempFolder temp;
    const auto state = temp.file ("state.txt");
    const auto before = juce::Time::currentTimeMillis();

    ASSERT_TRUE (writeRuntimeHostState (state, "running", {}));
    juce::StringArray lines;
    lines.addTokens (bytesOf (state), "\r\n", {});
    lines.removeEmptyStrings();
    // An empty reason writes no reason line at all.
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "status=running");
    // A missing key would give an empty string, which reads as 0 and fails here.
    EXPECT_GE (lines[1].fromFirstOccurrenceOf ("heartbeatMs=", false, false).getLargeIntValue(), before);

    ASSERT_TRUE (writeRuntimeHostState (state, "fail", "JUCE says\nstatus=running"));
    // With its line break stored as %0A, the reason cannot add a second status line. The check
    // stops before the time, which varies.
    EXPECT_TRUE (bytesOf (state).startsWith ("status=fail\r\n%reason=JUCE says%0Astatus=running\r\nheartbeatMs="));
}

TEST (WorkerModes, SeamsWithoutRegisteredJobsReportNoMatchingFormat)
{
    TempFolder temp;
    const auto result = temp.file ("result.txt");
    // The scan returns 0 although the file says fail, whereas the runtime host below returns 1 for
    // the same reason.
    EXPECT_EQ (runPluginScanWorker ("/x/Synth.vst3", result.getFullPathName(), true, true), 0);
    EXPECT_EQ (bytesOf (result), "status=fail\r\nreason=no-matching-format");

    const auto state = temp.file ("state.txt");
    EXPECT_EQ (runRuntimeHostWorker ("/x/Synth.vst3", state.getFullPathName()), 1);
    EXPECT_TRUE (bytesOf (state).startsWith ("status=fail\r\nreason=no-matching-format\r\nheartbeatMs="));
}
} // namespace
