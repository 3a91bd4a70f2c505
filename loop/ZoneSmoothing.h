#pragma once

// Zone smoothing evens out steps between neighbouring zones of an autosampled multisample that a
// listener hears across the keyboard: loudness, brightness (highs against lows, as a tilt around
// 1 kHz) and stereo width. Each zone is measured once, compared with a weighted mean of the zones
// around its root note, and corrected by a bounded gain, tilt and side-signal change where it
// deviates by more than a tolerance.
//
// Neighbours are taken within one layer only: the zones of one velocity (or dynamics mark) and
// one round-robin position. A pp and an ff zone of the same note differ on purpose; comparing
// them would flatten the dynamics the instrument was sampled for.
//
// Threads: runs on the message thread while the autosampler hands its samples over, before any
// other code sees the new zones.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

struct SampleModel;

namespace corvanta
{
struct ZoneSmoothingSettings
{
    float maxLoudnessCorrectionDb = 2.5f;   ///< largest gain change in dB, either way
    float maxTiltCorrectionDb = 2.0f;       ///< largest tilt in dB, either way
    float maxWidthChange = 0.15f;           ///< largest relative change of the side signal
    float loudnessToleranceDb = 0.6f;       ///< a loudness deviation must exceed this
    float tiltToleranceDb = 0.8f;           ///< the same for brightness
    float widthTolerance = 0.06f;           ///< the same for width (side-to-mid ratio)
    float neighbourSpreadSemitones = 6.0f;  ///< spread of the neighbour weighting (at least 0.25)
    float analysisSeconds = 1.5f;           ///< length of the measured stretch of each zone
    bool smoothLoudness = true;
    bool smoothBrightness = true;
    bool smoothWidth = true;
};

struct ZoneMeasure
{
    int rootNote = -1;          ///< 0..127, or -1 for none
    float loudnessDb = -120.0f;
    float tiltDb = 0.0f;
    float width = 0.0f;         ///< side RMS over mid RMS
    bool valid = false;
    bool stereo = false;
};

struct ZoneSmoothingReport
{
    bool applied = false;
    int zoneCount = 0;
    int loudnessCorrections = 0;
    int brightnessCorrections = 0;
    int widthCorrections = 0;
    float largestLoudnessChangeDb = 0.0f;
    float largestTiltChangeDb = 0.0f;
    float largestWidthChange = 0.0f; ///< as a fraction: 0.1 for 10 %
};

/** Measures every zone and corrects, within each layer, the zones that deviate from their
    neighbours; the corrections are written into the zones' audio. */
ZoneSmoothingReport computeZoneSmoothing (std::vector<SampleModel>& zones, const ZoneSmoothingSettings& settings);

/** Loudness, tilt and width of the first analysisSeconds of a zone (after 20 ms). */
ZoneMeasure measureZone (const SampleModel& zone, const ZoneSmoothingSettings& settings);

/** Raises the highs and lowers the lows by tiltDb around 1 kHz (the reverse when negative). */
void applyTilt (juce::AudioBuffer<float>& audio, double sampleRate, float tiltDb);

/** Scales the side signal of the first two channels by factor. */
void applyStereoWidth (juce::AudioBuffer<float>& audio, float factor);

/** 1 - exp(-2 pi cutoffHz / sampleRate), limited to 0..1; 0 for a rate or cutoff of 0 or less. */
float onePoleCoefficient (double sampleRate, double cutoffHz);

/** The status line after a hand-over, empty when nothing was corrected. */
juce::String zoneSmoothingStatusText (const ZoneSmoothingReport& report);
} // namespace corvanta
