#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace corvanta::test
{
/** A fresh folder under the system temp folder, deleted with the object.
    mkdtemp picks and creates the name in one step: the test programs run in parallel, and two of
    them must never share (and then delete) one folder. */
struct TempFolder
{
    TempFolder() : folder (makeUniqueFolder()) {}
    ~TempFolder() { folder.deleteRecursively(); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;

private:
    static juce::File makeUniqueFolder()
    {
        const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
        base.createDirectory();
        std::string pattern = base.getChildFile ("corvanta-test-XXXXXX").getFullPathName().toStdString();
        if (mkdtemp (pattern.data()) != nullptr)
            return juce::File (pattern);
        auto fallback = base.getNonexistentChildFile ("corvanta-test-" + juce::String (juce::Random::getSystemRandom().nextInt64()), "", false);
        fallback.createDirectory();
        return fallback;
    }
};

/** The full path of a program found on PATH, empty when there is none (a test that needs an outside
    reader skips without it). */
inline juce::String findProgram (const juce::String& name)
{
    for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", ""))
        if (dir.isNotEmpty() && juce::File (dir).getChildFile (name).existsAsFile())
            return juce::File (dir).getChildFile (name).getFullPathName();
    return {};
}

/** Runs a command and returns what it printed; waits at most `timeoutMs` for it to end. */
inline juce::String runCommand (const juce::StringArray& command, int timeoutMs = 20000)
{
    juce::ChildProcess child;
    if (! child.start (command))
        return "could not start " + command[0];
    auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (timeoutMs);
    return output;
}

/** Follows a start of the isolated host that a load or a restart of `layers` (a PluginLayers)
    began, one look every 2 ms, until it has ended; false when it still runs after `limitMs`. In
    the program the layers' own timer does these looks. */
template <typename Layers>
bool finishIsolatedHostStart (Layers& layers, int limitMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (layers.isIsolatedHostStarting())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        layers.pollIsolatedHostStart();
        if (layers.isIsolatedHostStarting())
            juce::Thread::sleep (2);
    }
    return true;
}
} // namespace corvanta::test
