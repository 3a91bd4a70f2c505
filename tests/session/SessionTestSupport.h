#pragma once

// Fixtures of the session tests: samples as the loader shapes them, hostile archives made with
// python's zipfile, a lowered file-size limit for failed writes, and folder listings.

#include "common/FileSizeLimit.h"
#include "export/ZipExportTestSupport.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>

namespace corvanta::test
{
/** A tone without a loop whose audio sits on the 24-bit grid (a stored and re-read sample is then
    bit-identical in its WAV). */
inline SampleModel sessionSample (const juce::String& name, int channels, int frames, double rate)
{
    auto s = toneSample (name, channels, frames, rate, -1);
    auto& audio = s.audio.edit();
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, (float) (std::round (audio.getSample (ch, i) * 8388607.0) / 8388607.0));
    return s;
}

/** Runs a python script (zipfile and friends); the output on failure. */
inline void runPython (const juce::String& script)
{
    const auto result = runTool ("python3", { "-c", script }, true);
    ASSERT_EQ (result.exitCode, 0) << result.output;
}

} // namespace corvanta::test
