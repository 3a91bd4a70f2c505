#pragma once

// Where in a sample a loop may lie: the active region (first sustained sound to the last), the
// sustained part of a decaying sound, the default search windows, the sample's sustain span and the
// Helix Easy range, a user setting that narrows the windows to a band of the sustain span.
//
// Search windows are four ints (startLo, startHi, endLo, endHi): a loop start lies in
// [startLo, startHi] and an exclusive loop end in [endLo, endHi], both bounds included.
//
// Threads: everything here except the Helix Easy range is a pure function of its arguments and runs
// on any thread; the editor's and the import's workers call it concurrently on different samples.
// The Easy range is read through the shared settings accessor, whose properties file locks its own
// key/value set, so worker threads may read it too.

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>

struct SampleModel;

namespace corvanta
{
/** The channel mean at one frame; 0 outside the buffer or without channels. A non-finite sample
    counts as 0, so a damaged file cannot poison the comparisons built on this mix. */
float monoSampleAt (const juce::AudioBuffer<float>& buffer, int index) noexcept;

/** RMS of the channel mean over [start, end), frames outside the buffer counting as 0; the divisor
    is end - start when that is at least 2, else 1. */
float monoRms (const juce::AudioBuffer<float>& buffer, int start, int end) noexcept;

/** The sum of the squares of the finite samples of d[0, count), taken in order in double
    precision (what a plain loop that skips NaNs and infinities gives, bit for bit). */
double sumOfFiniteSquares (const float* d, int count) noexcept;

/** sumOfFiniteSquares of each of `stretches` stretches of `count` frames (starts[i] the first of
    stretch i) into sums[i], bit for bit, eight of them taken side by side. */
void finiteSquareSumsSideBySide (const float* const* starts, int stretches, int count, double* sums) noexcept;

/** The largest absolute sample of the first `frames` frames of every channel, 0 when there is
    none; a NaN never counts. */
float peakMagnitude (const juce::AudioBuffer<float>& buffer, int frames) noexcept;

/** (start, end) of the sound: from a little before the first sustained onset to a little after the
    last loud stretch, judged by each frame's short peak envelope (the largest peak level over 20 ms)
    so that a tone's zero crossings do not break its runs. maxLength <= 0 analyses the whole buffer,
    else its first maxLength frames. */
std::pair<int, int> findActiveRegion (const juce::AudioBuffer<float>& buffer, double sampleRate, int maxLength);

/** Default windows: start 35 %..50 % and end 75 %..90 % of the active region. */
void computeDefaultLoopSearchRanges (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                     int& startLo, int& startHi, int& endLo, int& endHi, int maxLength);

/** The same windows from an active region already found with findActiveRegion (buffer, sampleRate,
    maxLength) on a buffer of `frames` frames: a caller that needs the region several times finds
    it once. */
void computeDefaultLoopSearchRanges (int frames, std::pair<int, int> activeRegion,
                                     int& startLo, int& startHi, int& endLo, int& endHi, int maxLength);

/** Windows inside the sustained part of a sound whose level decays (falls back to the default
    windows, kept inside the active region, when the sound is too short to tell). */
void findSustainRegion (const juce::AudioBuffer<float>& buffer, double sampleRate,
                        int& startLo, int& startHi, int& endLo, int& endHi, int maxLength);

/** The sustain span [first, second] of a sample: its autosampled sustain part when known, else the
    active region of the buffer, else the whole length. sample and buffer may be null. activeRegion,
    when given, is the buffer's findActiveRegion (buffer, sampleRate, -1), already computed. */
std::pair<int, int> sustainSpanForSample (const SampleModel* sample, const juce::AudioBuffer<float>* buffer,
                                          double sampleRate, int length,
                                          const std::pair<int, int>* activeRegion = nullptr);

/** Narrows the given windows to the Helix Easy band of the sustain span: the start between the
    Easy start percentage and 12 points above it, the end between the Easy end percentage and the
    end of the span. sample and buffer may be null; lengths below 800 leave the windows alone. */
void computeEasyLoopSearchRanges (const SampleModel* sample, const juce::AudioBuffer<float>* buffer,
                                  double sampleRate, int length,
                                  int& startLo, int& startHi, int& endLo, int& endHi,
                                  const std::pair<int, int>* activeRegion = nullptr);

/** Grows search windows so that they hold the loop (loopStart, loopEnd) of a sample of `length`
    frames (the loop first clamped into the sample), keeping a start window before the end window. */
void widenWindowsToHoldLoop (int& startLo, int& startHi, int& endLo, int& endHi, int loopStart, int loopEnd, int length);

/** For autosampled notes with a fixed output length: the length up to the end of the sustain part,
    so that the tail after it does not count. Otherwise length itself. */
int effectiveSustainLength (const SampleModel& sample, int length);

/** The stored Helix Easy range in percent, clamped (start 30..65, end start + 30..95); 40 and 85
    without settings. */
void readHelixEasyLoopRangePct (double& startPct, double& endPct);

/** Stores the range by the same clamps and writes the settings file when it changed. */
void setHelixEasyLoopRangePct (double startPct, double endPct);

/** The Easy range as fractions, read from the settings on every call. */
double helixEasyLoopStartFraction();
double helixEasyLoopEndFraction();
} // namespace corvanta
