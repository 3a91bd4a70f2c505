// The helper's command line, driven through the real program with argv arrays.

#include "HelperRun.h"

#include <gtest/gtest.h>

namespace
{
using namespace corvanta::test;

// runHelper puts the program name in front, so the empty list here means a helper started with no
// arguments of its own. The expected text is compared whole, so a new switch in the usage lines
// has to be added here as well.
TEST (HelperCommandLine, NoArgumentsPrintTheTwoUsageLinesAndExitTwo)
{
    const auto outcome = runHelper ({}, 60000, true);
    ASSERT_TRUE (outcome.started);
    EXPECT_EQ (outcome.exitCode, 2);
    EXPECT_EQ (outcome.output,
               "Usage: CorvantaPluginScan --scan-plugin <path> --scan-output <file> [--load-preflight] [--runtime-probe]\n"
               "   or: CorvantaPluginScan --runtime-host-plugin <path> --runtime-host-state <file> [--runtime-host-command <file>]\n");
}

TEST (HelperCommandLine, EmptyArgumentsAreDropped)
{
    TempFolder temp;
    const auto result = temp.file ("result.txt");
    // Two of the empty tokens stand between a switch and its value. If they were kept,
    // "--scan-plugin" would take "" as its path; dropped, they leave the four tokens of an
    // ordinary scan.
    const auto outcome = runHelper ({ "", "--scan-plugin", "", clapFixture ("CorvantaTestSine"), "--scan-output", "",
                                      result.getFullPathName() });
    EXPECT_EQ (outcome.exitCode, 0);
    EXPECT_EQ (readCheckedKeyValueFile (result)["name"], "Corvanta Test Sine");
}

TEST (HelperCommandLine, IncompletePairScansTheFirstTokenAndPrintsTheResult)
{
    // "--scan-plugin" as the last token has no value: the first token is scanned as a file.
    const auto outcome = runHelper ({ "--scan-output", "/tmp/x", "--scan-plugin" }, 60000, true);
    // The exit code is 0 although the status is "fail": it says that the scan ran and reported,
    // not that a plugin was found.
    EXPECT_EQ (outcome.exitCode, 0);
    EXPECT_EQ (outcome.output, "status=fail\nreason=no-matching-format\n");
}

TEST (HelperCommandLine, RuntimeHostWinsOverAScanWhenBothPairsAreComplete)
{
    TempFolder temp;
    const auto result = temp.file ("result.txt");
    const auto state = temp.file ("state.txt");
    const auto outcome = runHelper ({ "--scan-plugin", clapFixture ("CorvantaTestSine"), "--scan-output", result.getFullPathName(),
                                      "--runtime-host-plugin", "/usr/lib/vst3/ZamComp.vst3", "--runtime-host-state",
                                      state.getFullPathName() });
    EXPECT_EQ (outcome.exitCode, 1);
    // The scan would have written this file, so its absence shows that the runtime host ran
    // instead of the scan, not after it. The exit code 1 and the reason in the state file come
    // from the host.
    EXPECT_FALSE (result.exists());
    EXPECT_EQ (readCheckedKeyValueFile (state, "state")["reason"], "effect-or-non-instrument");
}

TEST (HelperCommandLine, PreflightSwitchCountsAnywhereButOnlyInItsOwnCase)
{
    // Activation fails, so a preflight that runs shows up as a warning.
    ScopedEnvironment failActivate ("CORVANTA_CLAP_FIXTURE_FAIL_ACTIVATE", "1");
    TempFolder temp;
    struct Case
    {
        juce::StringArray switches;
        const char* preflight;
    };
    // With activation failing in each case, "warn" means that the preflight ran and "ok" that it
    // did not. The upper-case switch therefore has to give the same result as no switch at all.
    const Case cases[] = {
        { { "--load-preflight" }, "warn" },
        { { "--LOAD-PREFLIGHT" }, "ok" },
        { {}, "ok" },
    };
    for (const auto& c : cases)
    {
        // The switch count and the expected value keep the names apart: result-1warn.txt,
        // result-1ok.txt and result-0ok.txt. No case can read a result that an earlier one left.
        const auto result = temp.file ("result-" + juce::String ((int) c.switches.size()) + c.preflight + ".txt");
        juce::StringArray arguments (c.switches);
        arguments.addArray ({ "--scan-plugin", clapFixture ("CorvantaTestSine"), "--scan-output", result.getFullPathName() });
        EXPECT_EQ (runHelper (arguments).exitCode, 0);
        const auto pairs = readCheckedKeyValueFile (result);
        EXPECT_EQ (pairs["preflight"], c.preflight) << c.switches.joinIntoString (" ");
        // No case passes "--runtime-probe", so this value stays "ok" even where the preflight
        // warns.
        EXPECT_EQ (pairs["runtimeProbe"], "ok");
    }
}

TEST (HelperCommandLine, PathsWithSpacesTabsAndQuotesArriveUnchanged)
{
    TempFolder temp;
    // Each name goes into the folder, the plugin file and the result file, so both path arguments
    // carry the special characters.
    const juce::String names[] = { "with space", "with\ttab", "with \"quote\"", "all \t\" of them" };
    for (const auto& name : names)
    {
        const auto folder = temp.folder.getChildFile (name);
        ASSERT_TRUE (folder.createDirectory());
        const auto plugin = folder.getChildFile ("Sine " + name + ".clap");
        ASSERT_TRUE (juce::File (clapFixture ("CorvantaTestSine")).copyFileTo (plugin));
        const auto result = folder.getChildFile ("result " + name + ".txt");

        EXPECT_EQ (runHelper ({ "--scan-plugin", plugin.getFullPathName(), "--scan-output", result.getFullPathName() }).exitCode, 0);
        const auto pairs = readCheckedKeyValueFile (result);
        EXPECT_EQ (pairs["status"], "ok") << name;
        // The path must come back character for character: a shell or a quoting step on the way
        // would split it at the blanks or lose the quotes.
        EXPECT_EQ (pairs["file"], plugin.getFullPathName()) << name;
    }
}

TEST (HelperCommandLine, TwoHelpersRunAtTheSameTime)
{
    TempFolder temp;
    // The first one hangs in the plugin library until it is killed; the second finishes beside it.
    ScopedEnvironment hang ("CORVANTA_CLAP_FIXTURE_HANG", "entry-init");
    // Started directly, because runHelper returns only once its program has ended or been killed.
    juce::ChildProcess hung;
    ASSERT_TRUE (hung.start (juce::StringArray { helperProgram(), "--scan-plugin", clapFixture ("CorvantaTestSine"),
                                                 "--scan-output", temp.file ("hung.txt").getFullPathName() },
                             0));
    // The first helper got its own copy of the environment at its start, so it still hangs while
    // the second one starts without the variable. The destructor of `hang` copes with the variable
    // being gone already.
    unsetenv ("CORVANTA_CLAP_FIXTURE_HANG");

    const auto result = temp.file ("second.txt");
    EXPECT_EQ (runHelper ({ "--scan-plugin", clapFixture ("CorvantaTestSine"), "--scan-output", result.getFullPathName() }).exitCode, 0);
    EXPECT_EQ (readCheckedKeyValueFile (result)["instrument"], "true");
    // Checked after the second helper has finished, which proves that the two overlapped. Killing
    // the first one before this line would make the test meaningless.
    EXPECT_TRUE (hung.isRunning());
    hung.kill();
    EXPECT_FALSE (temp.file ("hung.txt").exists());
}

TEST (HelperCommandLine, MainProgramRunsTheSameScanWhenTheHelperIsMissing)
{
    TempFolder temp;
    ScopedEnvironment home ("HOME", temp.folder.getFullPathName()); // keeps the main program's settings apart
    const auto fromHelper = temp.file ("helper.txt");
    const auto fromMain = temp.file ("main.txt");
    // Both programs must scan the same path, since the path is part of the result ("file") and the
    // two texts are compared whole below.
    const auto plugin = testSynthPath();

    EXPECT_EQ (runHelper ({ "--scan-plugin", plugin, "--scan-output", fromHelper.getFullPathName(), "--load-preflight" }).exitCode, 0);
    EXPECT_EQ (runProgram ({ mainProgram(), "--scan-plugin", plugin, "--scan-output", fromMain.getFullPathName(), "--load-preflight" }).exitCode, 0);
    EXPECT_EQ (readCheckedKeyValueFile (fromMain)["name"], "CorvantaTestSynth");
    EXPECT_EQ (fromMain.loadFileAsString(), fromHelper.loadFileAsString());

    // The main program's runtime host takes no command file but hosts a CLAP plugin alike: both get
    // as far as the missing audio device.
    const auto state = temp.file ("state.txt");
    // Must exist before the program starts, as a child takes its environment at that moment. It
    // makes the device missing on machines with a sound card too, so that exit code 4 is expected
    // everywhere.
    ScopedAudioOutputs noOutputs ("");
    EXPECT_EQ (runProgram ({ mainProgram(), "--runtime-host-plugin", clapFixture ("CorvantaTestSine"), "--runtime-host-state",
                             state.getFullPathName() })
                   .exitCode,
               4);
    EXPECT_TRUE (readCheckedKeyValueFile (state, "state")["reason"].startsWith ("runtime-host-audio-device-"));
}
} // namespace
