#pragma once

// Fixtures of the session tests: samples as the loader shapes them, hostile archives made with
// python's zipfile, a lowered file-size limit for failed writes, and folder listings.

#include "common/FileSizeLimit.h"
#include "export/ExportTestSupport.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>

namespace corvanta::test
{
/** A sample with audio on the 24-bit grid (so a stored and re-read sample is bit-identical). */
inline SampleModel sessionSample (const juce::String& name, int channels, int frames, double rate)
{
    SampleModel s;
    s.fileName = name + ".wav";
    s.sourceFile = juce::File ("/nonexistent/" + name + ".wav");
    s.format = "wav";
    s.sampleRate = rate;
    s.numberOfChannels = channels;
    s.length = frames;
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, (float) (std::round (0.4 * std::sin (0.01 * i + ch) * 8388607.0) / 8388607.0));
    s.audio = std::move (audio);
    return s;
}

/** The folder's entries (hidden ones too), sorted. */
inline juce::StringArray listing (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

/** Runs a python script (zipfile and friends); the output on failure. */
inline void runPython (const juce::String& script)
{
    const auto result = runTool ("python3", { "-c", script }, true);
    ASSERT_EQ (result.exitCode, 0) << result.output;
}

} // namespace corvanta::test
