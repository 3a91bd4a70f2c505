#pragma once

// The per-sample record every subsystem works on. The field names double as the session file's
// per-sample keys, so they must never be renamed.
//
// Positions and lengths are sample frames. Loop ends are exclusive throughout the program: a loop
// covers [loopStart, loopEnd). Formats that store an inclusive end (the WAV smpl chunk) are
// converted when read and written.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "model/LoopPreviewAudio.h"
#include "model/SharedAudioBuffer.h"

#include <array>
#include <cstdint>

/** One stored loop state: a card's snapshot slot, and one entry of an editor batch slot. */
struct LoopSnapshot
{
    bool valid = false;
    int64_t loopStart = 0;
    int64_t loopEnd = 0; // exclusive
    int crossfadeSamples = 0;
    // The snapshot default differs from the sample's "linear" on purpose: a stored state that
    // never named its curve is played with the equal-power curve.
    juce::String crossfadeCurve { "equal" };
    bool fluxMode = false;
    bool helixMode = false;
    int helixAssistPercent = 40;
    int helixBlendPreset = 3;
    bool helixManualPending = false;
};

/** One loaded sample: its source, decoded audio, loop, trims, naming facts and loop-tool state.
    A plain value type: copies are independent, and share their audio until one of them edits it
    (the undo history and the workers rely on both). */
struct SampleModel
{
    juce::File sourceFile;              // not stored in the session under its own name
    juce::String fileName;
    juce::String format;                // extension without the dot, lower case
    bool importDirectFromLosslessUpload = false;
    int importSourceFileBitsPerSample = 0;
    double sampleRate = 0.0;
    int numberOfChannels = 0;
    int64_t length = 0;
    SharedAudioBuffer audio;             // shared by copies; see SharedAudioBuffer
    SharedAudioBuffer renderedLoopBuffer; // not stored in the session
    // Where renderedLoopBuffer starts in the preview: -1 when it is the whole preview, else the
    // first frame of the rendered stretch, every frame outside it being the audio's own.
    int64_t renderedLoopFrom = -1;        // not stored in the session
    int64_t loopStart = 0;
    int64_t loopEnd = 0;                // exclusive
    int loopBoundsAuthority = 0;        // 1 = placed by hand; searches leave such loops alone
    int crossfadeSamples = 0;
    int trimStartPreview = 0;
    int trimEndPreview = 0;
    bool trimStartUseFade = false;
    bool trimEndUseFade = false;
    int rootNote = -1;
    bool noteNameMiddleCIs3 = true;
    bool hasExistingLoop = false;
    bool preserveExistingLoop = false;
    int autosampleSustainSamples = 0;
    int autosampleLockedOutputSamples = 0;
    int autosampleVelocity = -1;
    bool autosampleUsedVelocityLayers = false;
    int importRoundRobinIndex = -1;
    int autosampleRoundRobinIndex = 0;
    bool importUsedRoundRobinLayers = false;
    juce::String importDynamicsLayer;
    bool importExsZoneVelocityRangeOn = false;
    // The velocities the imported instrument played the sample at (an SFZ region's lovel..hivel,
    // an EXS zone's range, a Tonverk layer's span up to its velocity); -1 for both when it gave
    // none. The export plays the sample's layer there. Stored in sessions; one saved before the
    // keys existed reads -1.
    int importVelocityLow = -1;
    int importVelocityHigh = -1;
    bool importExsSource = false;
    int importExsSliceStartInSource = 0;
    juce::String importSfzArticulationSlug;
    int importSfzTransposeSemitones = 0;
    int importSfzTuneCents = 0;
    bool alreadyNormalizedToMinus3Db = false;
    // The gain the import's level fix-up gave the recording (1: none): the level the sample was
    // recorded at is its audio's divided by this, which is what orders layers that no name
    // ranks. Stored in sessions; one saved before it existed reads 1.
    double importLevelGain = 1.0;
    bool includeInExport = true;
    juce::String exportName;
    juce::String crossfadeCurve { "linear" };
    bool fluxMode = false;
    bool helixMode = false;
    int helixAssistPercent = 40;
    int helixBlendPreset = 3;
    bool helixManualPending = false;
    bool findLoopRunning = false;       // not stored in the session
    bool oneShot = false;               // not stored in the session
    int64_t helixLastActionLoopStart = -1;
    int64_t helixLastActionLoopEnd = -1;
    std::array<LoopSnapshot, 4> loopSnapshots {};

    SampleModel() = default;
    SampleModel (const SampleModel&) = default;
    SampleModel& operator= (const SampleModel&) = default;
    SampleModel (SampleModel&&) noexcept = default;
    SampleModel& operator= (SampleModel&&) noexcept = default;
    ~SampleModel() = default;

    /** True when the sample has a loop that differs from the one the last Helix action left
        (a loop with no recorded Helix action counts as changed). */
    bool hasLoopChangedSinceHelixAction() const noexcept
    {
        if (! hasExistingLoop || loopStart >= loopEnd)
            return false;
        if (helixLastActionLoopStart >= 0 && helixLastActionLoopEnd >= 0
            && helixLastActionLoopStart == loopStart && helixLastActionLoopEnd == loopEnd)
            return false;
        return true;
    }

    /** The loop preview as frames: the audio with the rendered stretch over it (the audio alone
        without a render). Valid while neither buffer is replaced. */
    LoopPreviewAudio loopPreviewAudio() const noexcept
    {
        return LoopPreviewAudio::of (audio.get(), renderedLoopBuffer.get(), renderedLoopFrom);
    }
};
