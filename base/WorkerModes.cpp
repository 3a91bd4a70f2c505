#include "base/WorkerModes.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

namespace
{
// Plain pointers, set before the application starts and only read afterwards.
PluginScanJob registeredScanJob = nullptr;
RuntimeHostJob registeredRuntimeHostJob = nullptr;

std::atomic<pid_t> rememberedParent { 0 };

juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

void registerPluginHelperJobs (PluginScanJob scanJob, RuntimeHostJob runtimeHostJob)
{
    registeredScanJob = scanJob;
    registeredRuntimeHostJob = runtimeHostJob;
}

bool writeKeyValueLines (const juce::File& target, const juce::StringArray& lines)
{
    juce::StringArray safeLines;
    for (const auto& line : lines)
    {
        // On the bytes: a value (a path in Latin-1, a name with a lone surrogate) may be no
        // well-formed text, and each line is stored so that it reads back whole.
        std::string bytes (line.toRawUTF8());
        std::replace_if (bytes.begin(), bytes.end(), [] (char c) { return c == '\r' || c == '\n'; }, ' ');
        const auto stored = corvanta::storedTextBytes (bytes);
        safeLines.add (juce::String::fromUTF8 (stored.data(), (int) stored.size()));
    }

    // Readers split on any line end; the files carry CRLF between lines and none after the last.
    return corvanta::writeTextFileAtomically (target, safeLines.joinIntoString ("\r\n"));
}

bool writeRuntimeHostState (const juce::File& stateFile, const juce::String& status, const juce::String& reason)
{
    juce::StringArray lines { "status=" + status };
    if (reason.isNotEmpty())
        lines.add ("reason=" + reason);
    lines.add ("heartbeatMs=" + juce::String (juce::Time::currentTimeMillis()));
    return writeKeyValueLines (stateFile, lines);
}

int runPluginScanWorker (const juce::String& pluginPath, const juce::String& outputFile, bool loadPreflight, bool runtimeProbe)
{
    if (registeredScanJob != nullptr)
        return registeredScanJob (pluginPath, outputFile, loadPreflight, runtimeProbe);

    writeKeyValueLines (fileFromArgument (outputFile), { "status=fail", "reason=no-matching-format" });
    return 0;
}

int runRuntimeHostWorker (const juce::String& pluginFileOrIdentifier, const juce::String& statePath)
{
    if (registeredRuntimeHostJob != nullptr)
        return registeredRuntimeHostJob (pluginFileOrIdentifier, statePath, {});

    writeRuntimeHostState (fileFromArgument (statePath), "fail", "no-matching-format");
    return 1;
}

std::unique_ptr<std::thread> startWorkerJob (std::function<int()> job)
{
    return std::make_unique<std::thread> ([job = std::move (job)] { postExitCodeAndQuit (job()); });
}

void postExitCodeAndQuit (int exitCode)
{
    juce::MessageManager::callAsync ([exitCode] {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
        {
            app->setApplicationReturnValue (exitCode);
            juce::JUCEApplicationBase::quit();
        }
    });
}

void endWithParentProcess()
{
    const auto parent = ::getppid();
    rememberedParent = parent;
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);

    // The parent may have ended between our start and the prctl call; then no signal comes.
    if (::getppid() != parent)
        std::_Exit (0);
}

bool parentProcessHasEnded()
{
    const auto parent = rememberedParent.load();
    return parent != 0 && ::getppid() != parent;
}
