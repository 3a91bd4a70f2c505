#pragma once

// The loop edits the main window's header and cards make directly on samples: nudges, the
// focused crossfade slider's square-law mapping, the global crossfade, the four batch snapshot
// slots and the starting loop range given to unlooped samples when the editor switches to Loop.
// Pure functions over SampleModel records; the callers refresh cards and the playback engine.

#include "model/SampleModel.h"

#include <vector>

/** Moves the loop start by startDelta and the end by endDelta, keeping at least crossfade + 1
    frames of loop, the start at 0 or more and the end at length - 1 or less. True when a delta
    was not 0 (the loop then counts as user-set). */
bool nudgeLoopPoints (SampleModel& sample, int startDelta, int endDelta);

/** Crossfade frames for a focused crossfade slider value 0..100: (v/100)^2 of half the loop. */
int crossfadeForSliderValue (double sliderValue, int64_t loopStart, int64_t loopEnd);

/** The slider position that shows a sample's crossfade (the inverse of crossfadeForSliderValue). */
double sliderValueForCrossfade (int crossfadeSamples, int64_t loopStart, int64_t loopEnd);

/** The global crossfade at `percent` (clamped 0..50) of every sample's loop length. */
void applyGlobalCrossfadeToSamples (std::vector<SampleModel>& samples, double percent);

/** The sample's loop state as a valid snapshot entry. */
LoopSnapshot loopSnapshotOf (const SampleModel& sample);

/** Writes a stored loop state back, the loop clamped into the sample's current audio (a state
    stored before an end cut may point past it); the loop then counts as user-set. */
void restoreLoopSnapshot (SampleModel& sample, const LoopSnapshot& snapshot);

/** One batch snapshot slot: one entry per sample, valid for samples that have a loop. */
std::vector<LoopSnapshot> captureBatchSnapshot (const std::vector<SampleModel>& samples);

/** Writes the valid entries back, each loop clamped into its sample's current audio. Returns the
    indices of the samples written. The slot must hold one entry per sample. */
std::vector<int> restoreBatchSnapshot (std::vector<SampleModel>& samples, const std::vector<LoopSnapshot>& slot);

/** The loop creator's settings that a seeded loop takes. */
struct LoopSeedSettings
{
    int algorithm = 2; // 0 Flux, 1 X-ray, 2 Helix
    bool expertMode = false;
    int helixAssistPercent = 100;
    int helixBlendPreset = 3;
};

/** The search windows a seeded loop is taken from: a start in [startLo, startHi], an end
    (exclusive) in [endLo, endHi]. */
struct LoopSeedWindows
{
    int startLo = 0, startHi = 0, endLo = 0, endHi = 0;
};

/** The windows of each step of a seeding, for tests that judge the steps apart. */
struct LoopSeedTrace
{
    LoopSeedWindows analysed;   // from the sound
    LoopSeedWindows sustained;  // limited to an autosampled note's sustain
    LoopSeedWindows easy;       // after the Easy range (samples of 800 frames or more)
    LoopSeedWindows final;      // kept inside the sustain again
};

/** Gives an unlooped sample a starting loop range from its sound. False (sample untouched) when
    it already has a loop, is 7 frames or shorter, or no usable range comes out. An autosampled
    note's loop always ends by the end of its sustain (the key's release): none is seeded when
    fewer than two frames of it are held. `trace`, when given, receives the windows of each step. */
bool seedLoopRangeForSample (SampleModel& sample, const LoopSeedSettings& settings, LoopSeedTrace* trace = nullptr);
