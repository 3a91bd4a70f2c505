#pragma once

// Runs the helper program as the main program does: argv arrays through ChildProcess (no shell),
// output streams not read, polled until it ends, killed after a time-out. Also reads result files
// through the independent python reader next to these tests.

#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <cstdlib>
#include <thread>

#include <sys/types.h>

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

/** Polls every `stepMs` until `condition` holds or `limitMs` has passed. */
template <typename Condition>
bool waitFor (Condition condition, int limitMs, int stepMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (stepMs));
    }
    return true;
}

/** True when the process is gone, or a zombie waiting for a reaper that may never come in a
    container. */
inline bool processHasEnded (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    if (! status)
        return true;
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("State:", 0) == 0)
            return line.find ('Z') != std::string::npos || line.find ('X') != std::string::npos;
    return true;
}

/** A shell standing in for the main program: it starts a program, notes its process id and
    waits, so a test can kill the starter and watch what becomes of the program. */
struct ProgramUnderShell
{
    bool start (const juce::File& pidFile, const juce::StringArray& arguments)
    {
        juce::StringArray shellArguments { "/bin/sh", "-c", "p=\"$1\"; shift; \"$@\" & echo $! > \"$p\"; wait", "sh",
                                           pidFile.getFullPathName() };
        shellArguments.addArray (arguments);
        if (! shell.start (shellArguments, 0))
            return false;
        waitFor ([&] { return (program = (pid_t) pidFile.loadFileAsString().trim().getIntValue()) > 0; }, 10000, 5);
        return program > 0;
    }

    /** Kills the shell the hard way; true when the program then ends within `limitMs`. */
    bool killStarterAndWaitForProgramEnd (int limitMs)
    {
        shell.kill();
        shell.waitForProcessToFinish (10000);
        const bool ended = waitFor ([&] { return processHasEnded (program); }, limitMs, 5);
        if (! ended)
            ::kill (program, SIGKILL);
        return ended;
    }

    juce::ChildProcess shell;
    pid_t program = 0;
};

/** Decides which audio output the helpers started while it lives can find, whatever the machine
    has: ALSA reads only the given configuration (no configuration: no device at all), and JACK
    neither reaches a running server nor starts one. */
struct ScopedAudioOutputs
{
    explicit ScopedAudioOutputs (const juce::String& alsaConfiguration)
    {
        config.file ("alsa.conf").replaceWithText (alsaConfiguration);
    }

    TempFolder config;
    ScopedEnvironment alsa { "ALSA_CONFIG_PATH", config.file ("alsa.conf").getFullPathName() };
    ScopedEnvironment jackServer { "JACK_DEFAULT_SERVER", "corvanta-tests-no-server" };
    ScopedEnvironment jackStart { "JACK_NO_START_SERVER", "1" };
};

/** ALSA's null device as the only output: stands in for a sound card. */
inline juce::String nullOutputAlsaConfiguration() { return "pcm.!default {\n    type null\n}\n"; }

/** Reads a key=value exchange file: the text split at CRLF, each line at its first '='. The file's
    bytes are also kept for the independent python reader, which runs once at the end of the test
    program over every file read here: it checks the form (CRLF between lines, none after the last,
    no byte-order mark, each key once, keys in an order the file kind allows) and that it reads
    the same pairs. `kind` is "scan" or "state". */
juce::StringPairArray readCheckedKeyValueFile (const juce::File& file, const juce::String& kind = "scan");
} // namespace corvanta::test
