// Helpers that crash or hang inside a plugin, seen the way the main program's sandbox scan sees
// them: argv start, polling, a kill after the time-out (15000 ms in the program, short here).

#include "HelperRun.h"

#include <gtest/gtest.h>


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

TEST (CrashAndHang, HungHelperEndsWithTheProcessThatStartedIt)
{
    TempFolder temp;
    ScopedEnvironment hang ("CORVANTA_CLAP_FIXTURE_HANG", "entry-init");
    const auto callLog = temp.file ("calls.log");
    ScopedEnvironment log ("CORVANTA_CLAP_FIXTURE_LOG", callLog.getFullPathName());

    ProgramUnderShell helper;
    ASSERT_TRUE (helper.start (temp.file ("helper.pid"), { helperProgram(), "--scan-plugin", clapFixture ("CorvantaTestSine"),
                                                           "--scan-output", temp.file ("result.txt").getFullPathName() }));

    // Once the plugin logs its entry init the helper hangs there; then its starter is killed.
    ASSERT_TRUE (waitFor ([&] { return callLog.loadFileAsString().contains ("entry.init"); }, 20000, 5));
    ASSERT_FALSE (processHasEnded (helper.program));
    EXPECT_TRUE (helper.killStarterAndWaitForProgramEnd (10000));
    EXPECT_FALSE (temp.file ("result.txt").exists());
}
} // namespace
