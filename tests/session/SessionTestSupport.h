#pragma once

// Fixtures of the session tests: samples as the loader shapes them, hostile archives made with
// python's zipfile, a lowered file-size limit for failed writes, a temporary folder of the test's
// own, and folder listings.

#include "common/FileSizeLimit.h"
#include "export/ZipExportTestSupport.h"
#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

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

/** Puts the sample's audio on the grid a 24-bit WAV decodes to (steps of 1 / 2^23), as the audio
    of a recording imported from 24-bit files is: stored and read again, it comes back bit for bit. */
inline void onDecodedGrid (SampleModel& s)
{
    auto& audio = s.audio.edit();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, (float) (std::round (audio.getSample (ch, i) * 8388608.0) / 8388608.0) + 0.0f); // no -0
}

/** Points the system's temporary folder (TMPDIR) at `folder` while it lives: what a session read
    or write would put there shows in that folder. */
struct ScopedTemporaryFolder
{
    explicit ScopedTemporaryFolder (const juce::File& folder)
    {
        if (const char* old = std::getenv ("TMPDIR"))
            previous = std::string (old);
        ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~ScopedTemporaryFolder()
    {
        if (previous.has_value())
            ::setenv ("TMPDIR", previous->c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
    }
    ScopedTemporaryFolder (const ScopedTemporaryFolder&) = delete;
    ScopedTemporaryFolder& operator= (const ScopedTemporaryFolder&) = delete;

    std::optional<std::string> previous;
};

/** Runs a python script (zipfile and friends); the output on failure. */
inline void runPython (const juce::String& script)
{
    const auto result = runTool ("python3", { "-c", script }, true);
    ASSERT_EQ (result.exitCode, 0) << result.output;
}

} // namespace corvanta::test
