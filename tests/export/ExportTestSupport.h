#pragma once

// Helpers of the export tests: region records from a short key list, and running the outside
// readers (sndfile-info, xmllint, jq, python3) on files the writers produced. A test whose reader is
// not installed skips; one that is installed must accept every file.

#include "common/TestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace corvanta::test
{
/** An exportRegion object with the keys in the given order. */
inline juce::var region (std::initializer_list<std::pair<const char*, juce::var>> keys)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : keys)
        o->setProperty (key, value);
    return juce::var (o);
}

inline juce::Array<juce::var> regions (std::initializer_list<juce::var> items)
{
    juce::Array<juce::var> list;
    for (const auto& r : items)
        list.add (r);
    return list;
}

/** `r` with a loop over [start, endExclusive), and a crossfade when one is given. */
inline juce::var looped (juce::var r, int start, int endExclusive, int crossfade = 0)
{
    auto* o = r.getDynamicObject();
    o->setProperty ("loopEnabled", true);
    o->setProperty ("loopStart", start);
    o->setProperty ("loopEndExclusive", endExclusive);
    if (crossfade > 0)
        o->setProperty ("crossfadeSamples", crossfade);
    return r;
}

/** `r` with one key set (or replaced). */
inline juce::var with (juce::var r, const char* key, const juce::var& value)
{
    r.getDynamicObject()->setProperty (key, value);
    return r;
}

/** `r` placed by the export set in the velocity range lovel..hivel. */
inline juce::var placed (juce::var r, int lovel, int hivel)
{
    return with (with (r, "lovel", lovel), "hivel", hivel);
}

/** Full path of a program on PATH, empty when there is none. */
inline juce::String findTool (const juce::String& name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
    for (const auto& dir : juce::StringArray::fromTokens (path, ":", ""))
    {
        const juce::File candidate (juce::File (dir).getChildFile (name));
        if (dir.isNotEmpty() && candidate.existsAsFile())
            return candidate.getFullPathName();
    }
    return {};
}

struct ToolResult
{
    int exitCode = -1;
    juce::String output;    // standard output, and standard error when asked for
};

/** Runs the program with the arguments as they are (no shell) and waits for it. */
inline ToolResult runTool (const juce::String& tool, const juce::StringArray& arguments, bool withStandardError = false)
{
    juce::StringArray command;
    command.add (findTool (tool));
    command.addArray (arguments);
    juce::ChildProcess process;
    ToolResult result;
    const int streams = juce::ChildProcess::wantStdOut | (withStandardError ? juce::ChildProcess::wantStdErr : 0);
    if (! process.start (command, streams))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

inline juce::File writeBytes (const TempFolder& folder, const juce::String& name, const void* data, size_t size)
{
    auto file = folder.file (name);
    file.replaceWithData (data, size);
    return file;
}

inline juce::File writeText (const TempFolder& folder, const juce::String& name, const juce::String& text)
{
    // The bytes as the export stores them: UTF-8, no byte-order mark, line ends untouched.
    return writeBytes (folder, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** Writes an XML document, checks that xmllint accepts it (when installed) and returns the file. */
inline juce::File lintedXmlFile (const TempFolder& folder, const juce::String& name, const juce::String& text)
{
    auto file = writeText (folder, name, text);
    if (findTool ("xmllint").isNotEmpty())
    {
        const auto lint = runTool ("xmllint", { "--noout", file.getFullPathName() }, true);
        EXPECT_EQ (lint.exitCode, 0) << lint.output;
        EXPECT_TRUE (lint.output.isEmpty()) << lint.output;
    }
    return file;
}

/** The result of an XPath expression over the file, as xmllint prints it. */
inline juce::String xpath (const juce::File& file, const juce::String& expression)
{
    return runTool ("xmllint", { "--xpath", expression, file.getFullPathName() }).output.trimCharactersAtEnd ("\n");
}

/** Lines split at "\n"; a text ending in "\n" gives no empty last element. */
inline juce::StringArray linesOf (const juce::String& text)
{
    juce::StringArray lines;
    lines.addTokens (text, "\n", "");
    if (text.endsWith ("\n"))
        lines.remove (lines.size() - 1);
    return lines;
}
} // namespace corvanta::test

/** Skips the test when an outside reader is not installed. */
#define SKIP_WITHOUT_TOOL(name)                                                   \
    do                                                                            \
    {                                                                             \
        if (corvanta::test::findTool (name).isEmpty())                            \
            GTEST_SKIP() << name << " is not installed";                          \
    } while (false)
