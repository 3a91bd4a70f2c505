// Helpers that crash or hang inside a plugin, seen the way the main program's sandbox scan sees
// them: argv start, polling, a kill after the time-out (15000 ms in the program, short here).

#include "HelperRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <sys/types.h>

namespace
{
using namespace corvanta::test;

constexpr int shortTimeoutMs = 3000;

TEST (CrashAndHang, CrashGivesNoScanOutputAndHangGivesTimeoutWithoutFiles)
{
    struct Case
    {
        const char* variable;
        const char* step;
        bool preflight;
        const char* outcome;
    };
    const Case cases[] = {
        { "CORVANTA_CLAP_FIXTURE_CRASH", "entry-init", false, "no-scan-output" },
        { "CORVANTA_CLAP_FIXTURE_CRASH", "plugin-init", true, "no-scan-output" },
        { "CORVANTA_CLAP_FIXTURE_CRASH", "activate", true, "no-scan-output" },
        { "CORVANTA_CLAP_FIXTURE_HANG", "entry-init", false, "sandbox-timeout" },
        { "CORVANTA_CLAP_FIXTURE_HANG", "plugin-init", true, "sandbox-timeout" },
        { "CORVANTA_CLAP_FIXTURE_HANG", "activate", true, "sandbox-timeout" },
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        ScopedEnvironment misbehave (c.variable, c.step);
        const auto result = temp.file ("plugin-scan-result-1.txt");
        const auto outcome = sandboxScan (clapFixture ("CorvantaTestSine"), result, shortTimeoutMs,
                                          c.preflight ? juce::StringArray { "--load-preflight" } : juce::StringArray());
        EXPECT_EQ (outcome, c.outcome) << c.variable << " " << c.step;
        // Neither a result file nor a hidden temporary file is left behind.
        EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0)
            << c.variable << " " << c.step;
    }
}

bool processHasEnded (pid_t pid)
{
    // Gone, or a zombie waiting for a reaper that may never come in a container.
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    if (! status)
        return true;
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("State:", 0) == 0)
            return line.find ('Z') != std::string::npos || line.find ('X') != std::string::npos;
    return true;
}

TEST (CrashAndHang, HungHelperEndsWithTheProcessThatStartedIt)
{
    TempFolder temp;
    ScopedEnvironment hang ("CORVANTA_CLAP_FIXTURE_HANG", "entry-init");
    const auto callLog = temp.file ("calls.log");
    ScopedEnvironment log ("CORVANTA_CLAP_FIXTURE_LOG", callLog.getFullPathName());
    const auto pidFile = temp.file ("helper.pid");

    // A shell stands in for the main program: it starts the helper, notes its id and waits.
    juce::ChildProcess parent;
    ASSERT_TRUE (parent.start (juce::StringArray { "/bin/sh", "-c", "p=\"$1\"; shift; \"$@\" & echo $! > \"$p\"; wait", "sh",
                                                   pidFile.getFullPathName(), helperProgram(), "--scan-plugin",
                                                   clapFixture ("CorvantaTestSine"), "--scan-output",
                                                   temp.file ("result.txt").getFullPathName() },
                               0));

    pid_t helper = 0;
    for (int i = 0; i < 2000 && helper == 0; ++i)
    {
        helper = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
        if (helper == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    ASSERT_GT (helper, 0);

    // Once the plugin logs its entry init the helper hangs there; then its parent is killed.
    for (int i = 0; i < 4000 && ! callLog.loadFileAsString().contains ("entry.init"); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (callLog.loadFileAsString().contains ("entry.init"));
    ASSERT_FALSE (processHasEnded (helper));
    parent.kill();
    parent.waitForProcessToFinish (10000);

    bool ended = false;
    for (int i = 0; i < 2000 && ! ended; ++i)
    {
        ended = processHasEnded (helper);
        if (! ended)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_TRUE (ended);
    if (! ended)
        ::kill (helper, SIGKILL);
    EXPECT_FALSE (temp.file ("result.txt").exists());
}
} // namespace
