// The isolated runtime host's start-up through the real program. No sound card exists here, so a
// host that finds its instrument stops at the audio device; the command file, the render and the
// live player are tested through their own functions (RuntimeHostSanitizeTests.cpp).

#include "HelperRun.h"

#include <gtest/gtest.h>

namespace
{
using namespace corvanta::test;

// ---- start-up through the program ------------------------------------------------------------

TEST (RuntimeHostProgram, StartUpFailuresGiveTheirExitCodeAndStateFile)
{
    struct Case
    {
        juce::String plugin;
        int exitCode;
        const char* reasonStart;
    };
    // No sound card here: the test synth gets as far as the audio device.
    const Case cases[] = {
        { clapFixture ("CorvantaTestSine"), 6, "clap-isolated-runtime-not-supported" },
        { "/usr/lib/vst3/ZamComp.vst3", 1, "effect-or-non-instrument" },
        { "/usr/lib/clap/ZamComp.clap", 1, "effect-or-non-instrument" },
        { "/nowhere/Missing.vst3", 1, "no-matching-format" },
        { testSynthPath(), 4, "runtime-host-audio-device-" },
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        const auto state = temp.file ("plugin-runtime-host-state.txt");
        const auto command = temp.file ("plugin-runtime-host-command.txt");
        ASSERT_TRUE (command.replaceWithText ("seq=1\ncmd=noteOn\nnote=60"));
        const auto outcome = runHelper ({ "--runtime-host-plugin", c.plugin, "--runtime-host-state", state.getFullPathName(),
                                          "--runtime-host-command", command.getFullPathName() });
        EXPECT_EQ (outcome.exitCode, c.exitCode) << c.plugin;

        const auto pairs = readCheckedKeyValueFile (state, "state");
        EXPECT_EQ (pairs.getAllKeys(), juce::StringArray ({ "status", "reason", "heartbeatMs" })) << c.plugin;
        EXPECT_EQ (pairs["status"], "fail");
        EXPECT_TRUE (pairs["reason"].startsWith (c.reasonStart)) << pairs["reason"];
        EXPECT_GT (pairs["heartbeatMs"].getLargeIntValue(), 1600000000000LL);
        EXPECT_FALSE (command.exists()) << "the host starts from an empty command file";
    }
}

} // namespace
