#pragma once

// Loop points after a conversion of the audio (sample-rate change, transposition). Scaling the
// points and cutting off the fraction lands them up to a frame and a half away from where the
// converted audio repeats (the interpolator also delays its output by a few frames), and a loop
// without a rendered crossfade then clicks. The converted loop is therefore re-placed: near the
// scaled points, the start and the end that join best by the loop engine's seam measure win.

#include <juce_audio_basics/juce_audio_basics.h>

struct ConvertedLoopPlacement
{
    int loopStart = 0;
    int loopEnd = 1;            // exclusive
    float quality = 0.0f;       // seam quality 0..100 of the placed loop on the converted audio
};

/** The loop [sourceStart, sourceEnd) of the source, scaled by `ratio` (new frames per old frame)
    onto `converted` and placed where it joins best: the start within a few frames of the scaled
    start (a window that also covers the interpolator's delay) and the length one of the two whole
    frame counts around the scaled length: the points move, the length stays the source's to less
    than a frame, so the held loop keeps its pitch (and a known root its number of periods). Ties
    keep the points nearest the scaled ones. The loop stays inside the data (end <= frame count). */
ConvertedLoopPlacement placeConvertedLoop (const juce::AudioBuffer<float>& converted, double ratio, int sourceStart,
                                           int sourceEnd, double convertedRate, int rootNote, int crossfadeSamples,
                                           bool hardSeam);

/** The seam quality the export compares against: the engine's measure of the loop on its audio. */
float exportLoopSeamQuality (const juce::AudioBuffer<float>& audio, int loopStart, int loopEnd, double rate,
                             int rootNote, int crossfadeSamples, bool hardSeam);
