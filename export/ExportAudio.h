#pragma once

// The audio steps every exported sample may pass through before its WAV is written: level
// (normalise to a peak, or only limit to the export ceiling), sample-rate conversion, and
// transposition together with the loop points. Plus two small tables: the velocity-to-level table
// used when autosampled velocity layers are levelled, and the division of 0..127 between the
// velocity layers of one note.
//
// Free functions; none of them touches a file. They run on the export's and the import's workers;
// resampleBuffer spreads its own work over the cores and returns when it is done (it keeps the
// interpolator's run states of the last few rates between calls, under a lock of its own).

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** The export ceiling, -0.1 dBFS. */
inline constexpr float kExportPeakCeiling = 0.9885531f;

/** The gain normaliseBufferToPeakDb applies to this buffer (1 where it leaves the buffer as it is). */
float exportPeakGain (const juce::AudioBuffer<float>& buffer, float targetDb);

/** The gain limitBufferPeakToExportCeiling applies to this buffer (1 where it leaves it as it is).
    With a `preGain` (a layer group's shared gain), the whole gain for the buffer scaled by it: the
    pre-gain, lowered further only where the scaled peak would pass the ceiling. */
float exportCeilingGain (const juce::AudioBuffer<float>& buffer, float preGain = 1.0f);

/** The gain that brings a peak down to the export ceiling (1 for a peak at or under it). */
float ceilingGainForPeak (float peak);

/** Scales the buffer so that its largest sample over all channels sits at targetDb dBFS. One gain
    for every channel keeps the stereo balance (a quiet channel is never raised on its own). A target
    of -100 dB or below, a silent buffer (peak 1e-8 or less) or an empty buffer is left unchanged. */
void normaliseBufferToPeakDb (juce::AudioBuffer<float>& buffer, float targetDb);

/** Lowers the buffer to the export ceiling when its peak lies above it; never raises anything, so
    velocity layers and round robins keep their relative levels. */
void limitBufferPeakToExportCeiling (juce::AudioBuffer<float>& buffer);

/** The source converted from sourceRate to targetRate with JUCE's five-point Lagrange interpolator
    (one freshly reset interpolator per channel, no anti-alias filter); the new length is
    round(targetRate / sourceRate x N), at least 1. A plain copy for an empty source, a rate of 0 or
    less (or not finite), or rates closer than 0.001 Hz.
    The channels are cut into stretches converted on up to `workers` threads (0: every core); each
    stretch starts from the interpolator's exact state at that point, so the result is bit for bit
    the single run's, whatever the number of workers. */
juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                                         int workers = 0);

/** Shifts the audio by `semitones` (positive: higher and shorter, at the unchanged file rate) and
    rescales the loop points (loopEnd exclusive) and the crossfade with it. Nothing happens for an
    empty buffer, a rate of 0 or less, or a shift below 1e-9 semitones. */
void transposeSampleLoopPoints (juce::AudioBuffer<float>& buffer, double sampleRate, int& loopStart, int& loopEnd,
                                int& crossfadeSamples, double semitones);

/** Level in dB that a velocity layer is set to: 110 and above -3, 90..109 -7, 60..89 -11, 30..59 -14,
    below 30 -22. */
float velocityToExportGainDb (int velocity);

/** One velocity layer's share of 0..127. */
struct VelocityRange
{
    int hi = 127;       // inclusive
    int lo = 0;         // inclusive
    int velocity = 0;   // the layer's own velocity
};

/** Divides 0..127 between the given velocities, ascending: each layer reaches to the midpoints
    between it and its neighbours. Equal velocities are kept; a run of three or more equal ones would
    get crossed ranges from the midpoint rule, so such a run divides its span evenly by rank. */
std::vector<VelocityRange> splitVelocityRanges (const std::vector<int>& velocities);
