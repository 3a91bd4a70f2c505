#pragma once

// Runs an independent reader (Python, written from the formats' or rules' own text alone) over the
// program's answers and collects its verdict. The readers live under tests/<subsystem>/tools.

#include "common/TestSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>

namespace corvanta::test
{
struct ReaderVerdict
{
    bool agreed = false;
    juce::String report; // what the reader printed: its first disagreements
};

/** Writes the rows, one per line, to a temporary file and runs python3 with the reader script on
    it; the reader exits 0 when it agrees with every row. Callers skip when python3 is missing. */
inline ReaderVerdict askIndependentReaderAt (const juce::File& reader, const juce::StringArray& rows, int reportLines = 40)
{
    TempFolder temp;
    const auto table = temp.file ("answers.txt");
    if (! table.replaceWithText (rows.joinIntoString ("\n") + "\n", false, false, "\n"))
        return { false, "could not write " + table.getFullPathName() };
    juce::ChildProcess process;
    if (! process.start (juce::StringArray { findProgram ("python3"), reader.getFullPathName(), table.getFullPathName() }))
        return { false, "could not start the reader " + reader.getFullPathName() };
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (120000))
        return { false, "the reader did not finish" };
    const auto lines = juce::StringArray::fromLines (output.trimEnd());
    return { process.getExitCode() == 0,
             juce::StringArray (lines.begin(), std::min (lines.size(), reportLines)).joinIntoString ("\n") };
}

/** Writes the buffer's channels one after the other as little-endian 32-bit floats, for a
    reader that judges sample values to the last bit (an empty buffer leaves no file). */
inline bool dumpPlanarFloats (const juce::AudioBuffer<float>& audio, const juce::File& target)
{
    juce::MemoryOutputStream out;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            out.writeFloat (audio.getSample (ch, i));
    return target.replaceWithData (out.getData(), out.getDataSize());
}

/** A reader of tests/model/tools. */
inline ReaderVerdict askIndependentReader (const juce::String& script, const juce::StringArray& rows, int reportLines = 40)
{
    return askIndependentReaderAt (juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/model/tools").getChildFile (script),
                                   rows, reportLines);
}
} // namespace corvanta::test
