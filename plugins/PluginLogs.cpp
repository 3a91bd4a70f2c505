// plugin-host-diagnostics.log and plugin-host-live-trace.log. Both append one whole line per
// entry under their own lock, from any thread; nothing here ever rewrites a log, so an entry
// costs the same however long the log has grown.

#include "plugins/LogLineAppender.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"

#include "base/AtomicFileWriter.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

void PluginCatalogue::appendHostDiagnosticsLog (const juce::String& text)
{
    if (hostDiagnosticsLogFile == juce::File())
        return;
    const auto line = withCrLfLineEnds (localTimeStamp() + " | " + text + "\n");
    const juce::ScopedLock lock (diagnosticsLogLock);
    hostDiagnosticsLogFile.getParentDirectory().createDirectory();
    appendWholeLineToFile (hostDiagnosticsLogFile, line);
}

void PluginCatalogue::appendPluginLiveTrace (const juce::String& text)
{
    if (pluginLiveTraceFile == juce::File())
        return;
    const auto line = localTimeStamp() + " | tid=" + juce::String ((juce::uint64) ::gettid()) + " | "
                    + withCrLfLineEnds (text) + "\r\n";
    const juce::ScopedLock lock (pluginLiveTraceLock);
    pluginLiveTraceFile.getParentDirectory().createDirectory();
    appendWholeLineToFile (pluginLiveTraceFile, line);
}

void PluginCatalogue::appendPluginLiveTraceLines (const juce::StringArray& texts)
{
    if (pluginLiveTraceFile == juce::File() || texts.isEmpty())
        return;
    const auto prefix = localTimeStamp() + " | tid=" + juce::String ((juce::uint64) ::gettid()) + " | ";
    juce::String lines;
    for (const auto& text : texts)
        lines << prefix << withCrLfLineEnds (text) << "\r\n";
    const juce::ScopedLock lock (pluginLiveTraceLock);
    pluginLiveTraceFile.getParentDirectory().createDirectory();
    appendWholeLineToFile (pluginLiveTraceFile, lines);
}

void PluginCatalogue::appendHostDiagnosticsLogLines (const juce::StringArray& texts)
{
    if (hostDiagnosticsLogFile == juce::File() || texts.isEmpty())
        return;
    const auto stamp = (localTimeStamp() + " | ").toStdString();
    // Gathered as bytes: appending to one juce::String copies it whole at each line. Each line is
    // what appendHostDiagnosticsLog writes for it.
    std::vector<std::string_view> utf8;
    utf8.reserve ((size_t) texts.size());
    size_t expected = 0;
    for (const auto& text : texts)
    {
        utf8.emplace_back (text.toRawUTF8());
        expected += utf8.back().size() + stamp.size() + 2;
    }
    std::string lines;
    lines.reserve (expected + expected / 16);
    for (const auto text : utf8)
    {
        appendWithCrLfLineEnds (lines, stamp.data(), stamp.size(), 0);
        appendWithCrLfLineEnds (lines, text.data(), text.size(), lines.back());
        appendWithCrLfLineEnds (lines, "\n", 1, lines.back());
    }
    const juce::ScopedLock lock (diagnosticsLogLock);
    hostDiagnosticsLogFile.getParentDirectory().createDirectory();
    appendWholeLineToFile (hostDiagnosticsLogFile, lines.data(), lines.size());
}

void PluginCatalogue::resetPluginLiveTrace()
{
    if (pluginLiveTraceFile == juce::File())
        return;
    const auto line = "--- plugin live trace reset " + juce::Time::getCurrentTime().toString (true, true, true, true) + " ---\r\n";
    const juce::ScopedLock lock (pluginLiveTraceLock);
    pluginLiveTraceFile.getParentDirectory().createDirectory();
    // Not synced to disk: every plugin load resets the trace on the message thread, where waiting
    // for a busy disk held the window up for most of a second; the lines appended after it are
    // not synced either, and a crash of this program alone keeps what was written.
    const auto* utf8 = line.toRawUTF8();
    corvanta::writeFileAtomically (pluginLiveTraceFile, utf8, std::strlen (utf8), nullptr, false);
}
