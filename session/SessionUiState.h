#pragma once

// The `ui` object of a session: the editor's controls as values. The main window fills a
// SessionUiState from its controls when it saves, and applies a SessionUiRestore (the same keys
// with the restore rules already decided: defaults, clamps, "leave unchanged") when it opens one.
// Keeping the rules here lets them be tested without a window.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

/** The editor's state as it is written (keys in file order). */
struct SessionUiState
{
    int selectedSampleIndex = -1;
    bool expertMode = false;
    bool headerCollapsed = false;
    int loopCreatorAlgorithm = 2;   // 0 Flux, 1 X-ray, other Helix
    int helixAssistPercent = 100;
    int helixBlendPreset = 3;
    juce::String namePrefix;
    bool loopModeEnabled = true;    // expertEditorPlaybackUseLoop
    int exportFormatId = 0;         // 0: nothing selected
    int tailModeId = 0;
    double exportPeak = -0.1;
    bool loopOnRelease = true;
    bool releaseTail = true;        // expertReleaseTail
    bool loopOnly = false;          // exportLoopOnly
    int midiInId = 0;
    int livePlayModeId = 0;
    bool liveFadeIn = true;
    bool liveFadeOut = true;
    double liveAttack = 8.0;
    double liveRelease = 320.0;
    std::array<bool, 4> reverbButtons {};   // Off, Low, Mid, High
    double globalCrossfade = 20.0;
    int expertHeaderLayoutVersion = 2;
    int expertHeaderTabIndex = 1;
    double waveformZoom = 1.0;
    int importLoopModeId = 1;
    std::array<std::vector<LoopSnapshot>, 4> batchLoopSnapshots;
    std::array<bool, 4> batchLoopSnapshotFilled {};
};

/** "flux", "xray" or "helix". */
juce::String loopAlgorithmText (int algorithm);

/** 1 when Off is on, else 2..4 for the first of Low, Mid, High that is on, 1 when none is. */
int liveReverbIdFromButtons (const std::array<bool, 4>& buttons);

/** The `ui` object. A batch slot is stored only when it is filled and holds one snapshot per
    sample; otherwise it is written empty and unfilled. */
juce::var sessionUiToVar (const SessionUiState& state, size_t sampleCount);

/** What a stored `ui` object changes, with the restore rules applied. Optionals left empty mean
    "leave the control as it is". */
struct SessionUiRestore
{
    std::optional<bool> expertMode;
    std::optional<bool> headerCollapsed;
    int loopCreatorAlgorithm = 2;
    std::optional<int> helixAssistPercent;          // 0..100
    std::optional<int> helixBlendPreset;            // 1..4
    juce::String namePrefix;                        // emptied when absent
    int preferredFormatId = 2;                      // handed to the format list's refill
    int tailModeId = 2;                             // 1..2
    std::optional<double> exportPeak;
    std::optional<bool> loopOnRelease;
    bool releaseTail = true;
    std::optional<bool> loopOnly;
    std::optional<int> midiInId;
    int livePlayModeId = 0;                         // 0: nothing selected
    std::optional<bool> liveFadeIn;
    std::optional<bool> liveFadeOut;
    std::optional<double> liveAttack;
    std::optional<double> liveRelease;
    std::optional<int> liveReverbId;                // 1..4
    std::optional<double> globalCrossfade;          // set on the slider as given
    bool applyXrayGlobalCrossfade = false;          // no value and X-ray: slider 50, crossfade applied
    std::optional<int> expertHeaderLayoutVersion;   // 0..2
    std::optional<int> expertHeaderTabIndex;        // 0..2
    std::optional<double> waveformZoom;             // 1..40
    std::optional<int> importLoopModeId;            // 1..2
    int selectedSampleIndex = -1;                   // clamped to the list; -1 for an empty list
    bool loopModeEnabled = true;
    std::array<std::vector<LoopSnapshot>, 4> batchLoopSnapshots;
    std::array<bool, 4> batchLoopSnapshotFilled {};
};

/** The restore of a stored `ui` value for a list of sampleCount samples; none when it is not an
    object (then no control changes). */
std::optional<SessionUiRestore> sessionUiRestoreFromVar (const juce::var& ui, int sampleCount, bool targetIsOpXy);

/** The selection after a restore without `ui`: the first sample, or -1 for an empty list. */
int selectedIndexForSampleCount (int index, int sampleCount);
