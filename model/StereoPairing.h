#pragma once

// Merging of mono left/right file pairs ("Piano C3-L.wav" + "Piano C3-R.wav") into one stereo
// sample, and the dual-mono test that undoes the loader's duplication of mono files.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <vector>

/** -1 no side, 0 left, 1 right. */
enum class LeftRightSide : int
{
    none = -1,
    left = 0,
    right = 1
};

/** Side of the first left/right suffix the (lower-case) name ends with, or LeftRightSide::none. */
LeftRightSide leftRightSuffixSide (const juce::String& name);
/** The trimmed name without its suffix of the given side (case kept), trailing blanks removed. */
juce::String stripLeftRightSuffix (const juce::String& name, LeftRightSide side);

/** Two channels, at least 8 frames, equal within 1e-5 at about 2048 evenly spaced frames. */
bool isDualMonoStereo (const SampleModel& sample);
/** A dual-mono sample becomes one channel (channel 0); its rendered loop buffer is emptied. */
void collapseDualMonoToMono (SampleModel& sample);
/** Keeps the loop inside `length` frames; removes it when no loop of two frames fits. */
void clampLoopToLength (int length, SampleModel& sample);

/** Merges left/right pairs among samples[first...]; the left sample stays in place, the right one is
    removed. exsSources selects samples from an EXS import (then root note and velocity must agree
    too) or samples that are not. Returns the number of pairs merged. */
int mergeMonoLeftRightPairs (std::vector<SampleModel>& samples, std::size_t first, bool exsSources);
