/*
 * Checks that a file written through a temporary one is either replaced completely or left as it
 * was. The tests drive the writer through success, a body that reports failure, an output dropped
 * without a commit, a target without a name and a write the system refuses. Most of them then
 * count the folder's entries, which shows whether a temporary file was left behind.
 */
#include "base/AtomicFileWriter.h"
#include "base/TemporaryFiles.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using corvanta::test::TempFolder;

int countEntries (const juce::File& folder)
{
    // The first count skips hidden files and the second takes only names that start with a dot, so
    // a hidden leftover is counted too, and nothing is counted twice.
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*")
           + folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*");
}

TEST (AtomicFileWriter, WritesNewFileAndReplacesOldOneLeavingNoTemporaryFile)
{
    TempFolder temp;
    const auto target = temp.file ("sub/result.txt");

    ASSERT_TRUE (corvanta::writeTextFileAtomically (target, "first"));
    EXPECT_EQ (target.loadFileAsString(), "first");

    ASSERT_TRUE (corvanta::writeTextFileAtomically (target, "a=b\r\nc=d"));
    juce::MemoryBlock bytes;
    // Compared as raw data, so a changed line ending would show.
    target.loadFileAsData (bytes);
    EXPECT_EQ (bytes.toString(), "a=b\r\nc=d");
    EXPECT_EQ (countEntries (target.getParentDirectory()), 1);
}

TEST (AtomicFileWriter, FailedBodyKeepsTargetByteIdentical)
{
    TempFolder temp;
    const auto target = temp.file ("keep.bin");
    ASSERT_TRUE (corvanta::writeTextFileAtomically (target, "old contents"));

    juce::String error;
    // The body writes some text before it fails, so there is partial output that must not reach
    // the target.
    EXPECT_FALSE (corvanta::writeFileAtomicallyWith (target, [] (juce::OutputStream& s) {
        s.writeText ("partial", false, false, nullptr);
        return false;
    }, &error));
    EXPECT_EQ (target.loadFileAsString(), "old contents");
    EXPECT_EQ (countEntries (temp.folder), 1);
}

TEST (AtomicFileWriter, UncommittedOutputIsRemovedAndNamedTargetMissingFails)
{
    TempFolder temp;
    // The inner scope ends without a commit, so the output's destructor has to remove the
    // temporary file before the checks below.
    const auto target = temp.file ("never.txt");
    {
        corvanta::AtomicFileOutput out (target);
        ASSERT_TRUE (out.isOpen());
        // The temporary's name is the program's own, which the start-up clean-up knows.
        EXPECT_TRUE (corvanta::isTemporaryName (out.getTemporaryFile().getFileName())) << out.getTemporaryFile().getFileName();
        out.stream().writeText ("x", false, false, nullptr);
    }
    EXPECT_FALSE (target.exists());
    EXPECT_EQ (countEntries (temp.folder), 0);

    juce::String error;
    EXPECT_FALSE (corvanta::writeTextFileAtomically (juce::File(), "x", &error));
    EXPECT_FALSE (error.isEmpty());
}

TEST (AtomicFileWriter, KeepsTheTargetsPermissions)
{
    TempFolder temp;
    const auto target = temp.file ("mode.txt");
    ASSERT_TRUE (target.replaceWithText ("x"));
    // 0640 differs from the usual 0644 and 0600 of newly created files, so the mode can't match by
    // chance.
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
    ASSERT_TRUE (corvanta::writeTextFileAtomically (target, "y"));
    struct stat st {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0640u);
}

// A file-size limit below the new size makes the write itself fail (EFBIG): the old file must
// survive byte for byte and no temporary file may stay behind. Runs in a child so the limit
// does not reach the rest of the test program.
TEST (AtomicFileWriter, WriteBeyondFileSizeLimitFailsAndKeepsOldFile)
{
    TempFolder temp;
    const auto target = temp.file ("limited.txt");
    ASSERT_TRUE (corvanta::writeTextFileAtomically (target, "old"));

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::signal (SIGXFSZ, SIG_IGN);
        // 4096 bytes can't fit under a limit of 1024. With SIGXFSZ ignored, the write returns an
        // error instead of the signal killing the child.
        rlimit limit { 1024, 1024 };
        ::setrlimit (RLIMIT_FSIZE, &limit);
        const juce::String big = juce::String::repeatedString ("z", 4096);
        // The exit code is 0 when the write fails, as expected here. _exit ends the child without
        // running the exit handlers it inherited from the test program.
        const bool ok = corvanta::writeTextFileAtomically (target, big);
        ::_exit (ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "the write past the limit reported success";
    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_EQ (countEntries (temp.folder), 1);
}
} // namespace
