#pragma once

// Per-sample loop finding: the drivers that the editor's and the import's workers call for every
// sample. They decide where in the sample the loop may lie (search windows), fill the search
// options, run LoopEngine::findBestLoop, clamp the result into the windows, snap it to the best
// seam and write it back with its crossfade, curve and mode flags.
//
// The import worker, the Apply to all worker and the per-note workers pass the editor's expert
// mode as keepCurrentLoop: in the Easy editor the loops are drawn into the Helix Easy windows, in
// the Expert editor they stay near the loop already placed.
//
// Threads: each call runs on the calling worker thread and reads and writes only the sample (or
// positions) it is given; the engine's searches may run on several threads at once. The audio a
// call reads in place must not change during the call (findLoopForSample searches its own copy).

#include "loop/LoopEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

struct SampleModel;

namespace corvanta
{
/** The crossfade a driver writes with an X-ray loop: 80 % of the search's crossfade or of a fifth
    of the loop, whichever is longer, and never more than half the loop (0 for a negative value). */
int xrayCrossfadeForLoop (int searchCrossfade, int loopLength);

/** A crossfade (X-ray's, or Helix's blend) keeps its length: the sample's loop, when it starts too
    soon after the attack for it, moves later by whole periods (loopKeepingCrossfadeLength) with
    its start at most `startHi` and its end at most `endHi`. With `lateStartLength` > 0 the move
    stands only where the late-start limit for a sample of that length (limitLateLoopStart, with
    `activeRegion` when given) would leave it. Call it with the mode flags and crossfade the loop
    will play with, before the X-ray crossfade is chosen. Returns whether the loop moved. */
bool moveLoopToKeepCrossfadeLength (SampleModel& sample, int startHi, int endHi, int lateStartLength = 0,
                                    const std::pair<int, int>* activeRegion = nullptr);

/** Searches around the loop already placed on the sample and writes the result back. A sample
    without a loop of more than two frames is left alone, and so is a pending Helix range that was
    not moved (with keepCurrentLoop); a pending Helix sample stays pending after the search. */
void findLoopForSample (LoopEngine& engine, SampleModel& sample, FindLoopOptions::Algorithm algorithm,
                        bool keepCurrentLoop, int helixAssistPercent, int helixBlendPreset, bool fullAssist);

/** The import's variant: never searches a pending Helix range and analyses, for the windows, only
    the first analysisLength frames (-1 for the whole sample). */
void findLoopForImportedSample (LoopEngine& engine, SampleModel& sample, FindLoopOptions::Algorithm algorithm,
                                int helixAssistPercent, int helixBlendPreset, bool keepCurrentLoop, int analysisLength);

/** At the end of an import: re-places the loops whose length is far from the typical loop length
    of the set (outside a third to three times it) at the typical relative position of the others.
    Returns the number of samples whose loop was re-placed. */
int applyReferenceLoopFractionsToAll (std::vector<SampleModel>& samples, LoopEngine& engine,
                                      FindLoopOptions::Algorithm algorithm, int helixAssistPercent, bool keepCurrentLoop);

/** Places a loop of about referenceLength frames, at the fractions of the sample's length when its
    windows are too narrow, searches near it and writes it. Returns true when it wrote a loop. */
bool applyReferenceLoopFractions (SampleModel& sample, LoopEngine& engine, FindLoopOptions::Algorithm algorithm,
                                  int helixAssistPercent, bool useSustainWindows, int referenceLength, bool helixPending,
                                  double startFraction, double endFraction);

/** Searches near the loop (loopStart, loopEnd) and returns the new positions without touching a
    sample. Returns false for Flux and for an input loop of two frames or less (outputs untouched),
    else whether the returned loop has loopEnd > loopStart. */
bool findLoopInRegion (LoopEngine& engine, const juce::AudioBuffer<float>& audio, double sampleRate,
                       FindLoopOptions::Algorithm algorithm, int helixAssistPercent, bool keepCurrentLoop,
                       bool useEasyWindows, int rootNote, int& loopStart, int& loopEnd, int* crossfadeSamples,
                       int analysisLength, const SampleModel* sample);

/** Repeats a guided Flux search from the best loop so far (up to 14 rounds, stopping early once the
    quality reaches 50) and returns the hard-seam quality 0..100 of the loop it leaves in
    loopStart/loopEnd. The cancel flag is tested before every round. */
float refineLoopAndMeasure (LoopEngine& engine, const juce::AudioBuffer<float>& audio, double sampleRate, int rootNote,
                            int startLo, int startHi, int endLo, int endHi, std::optional<int> referenceLoopStart,
                            std::optional<float> referencePeriod, bool preferLongLoop, bool fitLoopToRegion,
                            int helixAssistPercent, int& loopStart, int& loopEnd, int& crossfadeSamples,
                            const std::atomic<bool>* cancel);
} // namespace corvanta
