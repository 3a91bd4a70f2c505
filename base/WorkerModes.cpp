#include "base/WorkerModes.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

namespace
{
std::string keyValueFileText (const juce::StringArray& lines)
{
    // On the bytes: a value (a path in Latin-1, a name with a lone surrogate or a line break) may
    // be no well-formed text, and each line is stored so that it reads back whole.
    std::vector<std::string> raw, stored;
    size_t total = 0;
    for (const auto& line : lines)
    {
        raw.emplace_back (line.toRawUTF8());
        stored.push_back (corvanta::storedTextBytes (raw.back()));
        total += stored.back().size() + 2;
    }
    // Past what the readers take, the longest line is cut (before it is stored, so the cut line is
    // stored as any other) until the file fits.
    const auto limit = (size_t) corvanta::helperFileMaxBytes;
    while (total > limit)
    {
        const auto longest = (size_t) (std::max_element (stored.begin(), stored.end(), [] (const std::string& a, const std::string& b) {
                                            return a.size() < b.size();
                                        })
                                        - stored.begin());
        auto& bytes = raw[longest];
        // As many bytes of the line as its stored form is too long, at the rate the line is stored
        // at (a byte stored as an escape takes three).
        const auto perByte = (double) stored[longest].size() / (double) std::max<size_t> (1, bytes.size());
        const auto cut = std::max<size_t> (1, (size_t) std::ceil ((double) (total - limit) / perByte));
        auto end = bytes.size() > cut ? bytes.size() - cut : 0;
        while (end > 0 && ((unsigned char) bytes[end] & 0xc0) == 0x80)
            --end; // not inside a character
        bytes.resize (end);
        total -= stored[longest].size();
        stored[longest] = corvanta::storedTextBytes (bytes);
        total += stored[longest].size();
    }

    // Readers split on any line end; the files carry CRLF between lines and none after the last.
    std::string text;
    text.reserve (total);
    for (size_t i = 0; i < stored.size(); ++i)
        text.append (i > 0 ? "\r\n" : "").append (stored[i]);
    return text;
}
} // namespace

bool writeKeyValueLines (const juce::File& target, const juce::StringArray& lines)
{
    const auto text = keyValueFileText (lines);
    return corvanta::writeFileAtomically (target, text.data(), text.size());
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
