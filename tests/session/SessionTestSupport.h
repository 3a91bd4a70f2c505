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

/** Every key of the sample away from its default; a loop ending at the last frame. */
inline SampleModel sampleWithEveryKeySet (int index)
{
    auto s = sessionSample ("Take " + juce::String (index), 2, 3000 + index * 100, 44100.0);
    s.format = "flac";
    s.loopStart = 100 + index;
    s.loopEnd = s.length; // ends at the last frame
    s.loopBoundsAuthority = 1;
    s.crossfadeSamples = 33;
    s.trimStartPreview = 12;
    s.trimEndPreview = 7;
    s.trimStartUseFade = true;
    s.trimEndUseFade = true;
    s.rootNote = 61 + index;
    s.noteNameMiddleCIs3 = false;
    s.hasExistingLoop = true;
    s.preserveExistingLoop = true;
    s.autosampleSustainSamples = 900;
    s.autosampleLockedOutputSamples = 1000;
    s.autosampleVelocity = 77;
    s.autosampleUsedVelocityLayers = true;
    s.autosampleRoundRobinIndex = 2;
    s.importRoundRobinIndex = 3;
    s.importUsedRoundRobinLayers = true;
    s.importExsZoneVelocityRangeOn = true;
    s.importVelocityLow = 21 + index;
    s.importVelocityHigh = 90;
    s.importExsSource = true;
    s.importExsSliceStartInSource = 4410;
    s.importDynamicsLayer = "mf";
    s.importSfzArticulationSlug = "legato";
    s.importSfzTransposeSemitones = -2;
    s.importSfzTuneCents = 15;
    s.importDirectFromLosslessUpload = true;
    s.importSourceFileBitsPerSample = 24;
    s.alreadyNormalizedToMinus3Db = true;
    s.importLevelGain = 37.5 + index;
    s.includeInExport = false;
    s.exportName = "Custom name " + juce::String (index);
    s.crossfadeCurve = index % 2 == 0 ? "smooth" : "late";
    s.fluxMode = true;
    s.helixMode = true;
    s.helixAssistPercent = 55;
    s.helixBlendPreset = 4;
    s.helixManualPending = true;
    s.helixLastActionLoopStart = 101;
    s.helixLastActionLoopEnd = 2000;
    for (int slot = 0; slot < 4; ++slot)
    {
        auto& snap = s.loopSnapshots[(size_t) slot];
        snap.valid = slot != 2;
        snap.loopStart = 10 * slot;
        snap.loopEnd = 100 * (slot + 1);
        snap.crossfadeSamples = slot;
        snap.crossfadeCurve = slot == 1 ? "linear" : "late";
        snap.fluxMode = slot == 0;
        snap.helixMode = slot == 3;
        snap.helixAssistPercent = 10 + slot;
        snap.helixBlendPreset = 1 + slot;
        snap.helixManualPending = slot == 1;
    }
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
