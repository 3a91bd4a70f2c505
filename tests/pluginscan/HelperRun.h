#pragma once

// Runs the helper program as the main program does: argv arrays through ChildProcess (no shell),
// output streams not read, polled until it ends, killed after a time-out. Also reads result files
// through the independent python reader next to these tests.

#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <string>
#include <cstdlib>
#include <thread>

namespace corvanta::test
{
inline juce::String helperProgram() { return CORVANTA_PLUGINSCAN_HELPER; }
inline juce::String mainProgram() { return CORVANTA_MAIN_PROGRAM; }
inline juce::String clapFixture (const juce::String& name) { return juce::String (CORVANTA_CLAP_FIXTURE_DIR) + "/" + name + ".clap"; }
inline juce::String testSynthPath()
{
    return juce::String (CORVANTA_TEST_BINARY_DIR) + "/tests/pluginhost/fixtures/vst3/bundles/VST3/CorvantaTestSynth.vst3";
}

/** Sets an environment variable for helpers started while it lives, then restores it. */
struct ScopedEnvironment
{
    ScopedEnvironment (const char* nameToUse, const juce::String& value) : name (nameToUse)
    {
        if (const char* old = std::getenv (name))
        {
            hadValue = true;
            previous = old;
        }
        setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        if (hadValue)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

    const char* name;
    bool hadValue = false;
    std::string previous;
};

struct HelperOutcome
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    juce::String output; // standard output, only when asked for
};

/** Starts `arguments` (program first), polls every 5 ms and kills it after `timeoutMs`. */
inline HelperOutcome runProgram (const juce::StringArray& arguments, int timeoutMs = 60000, bool readOutput = false)
{
    HelperOutcome outcome;
    juce::ChildProcess process;
    outcome.started = process.start (arguments, readOutput ? juce::ChildProcess::wantStdOut : 0);
    if (! outcome.started)
        return outcome;

    if (readOutput)
        outcome.output = process.readAllProcessOutput();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (process.isRunning())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            process.kill();
            outcome.timedOut = true;
            return outcome;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    outcome.exitCode = (int) process.getExitCode();
    return outcome;
}

inline HelperOutcome runHelper (juce::StringArray arguments, int timeoutMs = 60000, bool readOutput = false)
{
    arguments.insert (0, helperProgram());
    return runProgram (arguments, timeoutMs, readOutput);
}

/** What the sandbox scan makes of one helper run: the result text, "no-scan-output" for a helper
    that ended without a result file, "sandbox-timeout" for one killed after the time-out. */
inline juce::String sandboxScan (const juce::String& plugin, const juce::File& resultFile, int timeoutMs,
                                 juce::StringArray extraSwitches = {})
{
    juce::StringArray arguments { "--scan-plugin", plugin, "--scan-output", resultFile.getFullPathName() };
    arguments.addArray (extraSwitches);
    const auto outcome = runHelper (arguments, timeoutMs);
    if (! outcome.started)
        return "sandbox-start-failed";
    if (outcome.timedOut)
        return "sandbox-timeout";
    if (! resultFile.existsAsFile())
        return "no-scan-output";
    return resultFile.loadFileAsString();
}

/** Reads a key=value exchange file: the text split at CRLF, each line at its first '='. The file's
    bytes are also kept for the independent python reader, which runs once at the end of the test
    program over every file read here: it checks the form (CRLF between lines, none after the last,
    no byte-order mark, each key once, keys in an order the file kind allows) and that it reads
    the same pairs. `kind` is "scan" or "state". */
juce::StringPairArray readCheckedKeyValueFile (const juce::File& file, const juce::String& kind = "scan");
} // namespace corvanta::test
