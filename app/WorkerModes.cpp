/*
 * Reports the outcome of a worker mode through small key=value files. Both run functions write a
 * failure without loading a plugin, and the state writer builds its lines for the shared atomic
 * writer.
 */
#include "app/WorkerModes.h"

#include "app/AtomicFileWriter.h"

bool writeKeyValueLines (const juce::File& target, const juce::StringArray& lines)
{
    // Readers split on any line end; the files carry CRLF between lines and none after the last.
    return corvanta::writeTextFileAtomically (target, lines.joinIntoString ("\r\n"));
}

bool writeRuntimeHostState (const juce::File& stateFile, const juce::String& status, const juce::String& reason)
{
    juce::StringArray lines { "status=" + status };
    if (reason.isNotEmpty())
        lines.add ("reason=" + reason);
    // A fresh time stamp goes into each write, so a reader can tell how old the state is.
    lines.add ("heartbeatMs=" + juce::String (juce::Time::currentTimeMillis()));
    return writeKeyValueLines (stateFile, lines);
}

int runPluginScanWorker (const juce::String& pluginPath, const juce::String& outputFile, bool, bool)
{
    juce::ignoreUnused (pluginPath);
    // A relative path is taken from the working directory; getChildFile() keeps an absolute one as
    // it is.
    writeKeyValueLines (juce::File::getCurrentWorkingDirectory().getChildFile (outputFile),
                        { "status=fail", "reason=no-matching-format" });
    return 0;
}

int runRuntimeHostWorker (const juce::String& pluginFileOrIdentifier, const juce::String& statePath)
{
    const auto stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (statePath);
    writeRuntimeHostState (stateFile, "starting", {});
    if (pluginFileOrIdentifier.endsWithIgnoreCase (".clap"))
    {
        // The exit code tells the two failures apart: 6 for a .clap file in any letter case, 1 for
        // the rest.
        writeRuntimeHostState (stateFile, "fail", "clap-isolated-runtime-not-supported");
        return 6;
    }
    writeRuntimeHostState (stateFile, "fail", "no-matching-format");
    return 1;
}
