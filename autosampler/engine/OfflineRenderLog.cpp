/*
 * Resolves the log file, starts it afresh for a job and adds time-stamped lines to it. An append
 * resolves the path, opens the file, writes and closes it, so no handle is kept between calls.
 * startOfflineRenderLogSession replaces what the file holds, so it belongs before the job's first
 * line.
 */
#include "autosampler/engine/OfflineRenderLog.h"

#include "base/AtomicFileWriter.h"
#include "base/LegacyCleanup.h"
#include "base/Settings.h"

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>

juce::File offlineRenderLogPath()
{
    if (const char* env = std::getenv ("CORVANTA_OFFLINE_LOG"))
    {
        auto value = juce::String::fromUTF8 (env).trim();
        // The length test keeps a lone quote character from counting as both the opening and the
        // closing one. A value that is empty after unquoting falls through to the default path.
        if (value.length() >= 2
            && ((value.startsWithChar ('"') && value.endsWithChar ('"')) || (value.startsWithChar ('\'') && value.endsWithChar ('\''))))
            value = value.substring (1, value.length() - 1);
        if (value.isNotEmpty())
            return juce::File (value);
    }
    return getUserDataFolder().getChildFile ("Logs").getChildFile ("Corvanta-offline-render.log");
}

juce::String offlineRenderLogTimeStamp()
{
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S");
}

static juce::String withCrLf (const juce::String& text)
{
    // A line feed that already follows a carriage return is not doubled.
    return text.replace ("\r\n", "\n").replace ("\n", "\r\n");
}

void appendOfflineRenderLog (const juce::String& text)
{
    const auto file = offlineRenderLogPath();
    file.getParentDirectory().createDirectory();
    const auto line = withCrLf (offlineRenderLogTimeStamp() + " | " + text + "\n");
    bool written = false;
    // Binary mode leaves the CR LF pairs as they are; text mode on Windows would add another
    // carriage return.
    if (std::FILE* f = std::fopen (file.getFullPathName().toRawUTF8(), "ab"))
    {
        std::setvbuf (f, nullptr, _IOFBF, 16384);
        const auto* utf8 = line.toRawUTF8();
        const size_t size = std::strlen (utf8);
        written = std::fwrite (utf8, 1, size, f) == size;
        // Buffered bytes may fail only when flushed, so the result of fclose counts too. It stands
        // first so that the file is closed even after a short write.
        written = (std::fclose (f) == 0) && written;
    }
    if (! written)
        std::cerr << line.toStdString();
}

void startOfflineRenderLogSession()
{
    corvanta::cleanUpLegacyDesktopFiles();
    const auto file = offlineRenderLogPath();
    file.getParentDirectory().createDirectory();
    const auto stamp = offlineRenderLogTimeStamp();
    const juce::String text = stamp + " | offlineRender: newSession (CORVANTA_OFFLINE_LOG=path overrides primary file)\r\n"
                              + stamp + " | offlineRender: logFile=" + file.getFullPathName() + "\r\n";
    corvanta::writeTextFileAtomically (file, text);
}

void logOfflineRender (const juce::String& text, const std::function<void (const juce::String&)>& hostDiagnostics)
{
    appendOfflineRenderLog (text);
    if (hostDiagnostics)
        hostDiagnostics (text);
    // Without an installed logger, writeToLog would send the text to the debug output.
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (text);
}
