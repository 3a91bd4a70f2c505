#pragma once

// Helpers the autosampling job, the previews and the screen share: sample names, the velocity list,
// the one-line job summary, UI length scaling and three gain operations on buffers. Each runs on
// its caller's thread and reads no component: the screen passes the control values in.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** base [sep vNNN] sep note [sep rrNN]: "Pad_v100_60_rr01", "Pad_c3". */
juce::String buildAutosampleFileName (const juce::String& baseName, const juce::String& separator, bool midiNumberSuffix,
                                      int note, bool velocityLayersEnabled, int velocity, bool middleCIsC3,
                                      int roundRobinIndex);

/** The velocities of a job, never empty: the "Layers" text when velocity layers are on (tokens split at
    , ; space and line breaks, quotes keep separators, each clamped to 1..127, first appearance kept),
    else, or when that list is empty, the slider's value truncated. */
std::vector<int> parseVelocityLayerValues (bool velocityLayersOn, const juce::String& layersText, double sliderValue);
/** The velocity of preview notes: the first of the list, clamped to 1..127. */
int firstVelocityLayerValue (const std::vector<int>& velocities, double sliderValue);

/** rangeStart, +step, ... while not above rangeEnd, then rangeEnd when missing. */
std::vector<int> autosampleNoteList (int rangeStart, int rangeEnd, int noteStep);

/** The control values the summary row reads. */
struct AutosampleSummaryInputs
{
    double rangeLow = 36.0, rangeHigh = 96.0;
    int stepId = 6;
    double sustainSeconds = 4.0;
    bool middleCIsC3 = true;
    bool shortTail = true;
    bool loopMode = true;
    juce::String algorithmText { "Helix" };
    double fadeSeconds = 0.25;
    std::vector<int> velocities { 110 };
    int roundRobinVariations = 1; // of the plan of the current source (1 with the isolated host)
    bool expertWorkflow = false;
    bool zoneSmoothing = false;
    bool legacyMidi = false;
    bool pluginSource = true;
    bool extendedGap = false;
};

struct AutosampleSummary
{
    juce::String statusText;  // the status line
    juce::String rangeText;   // the note-range label
    int start = 0, end = 0, step = 1;
    int notes = 0, total = 0;
};

AutosampleSummary buildAutosampleSummary (const AutosampleSummaryInputs& in);

/** max(length, length x scale rounded to nearest, halves to even). */
int scaleUiLength (const float& scale, int length);

void normalizeBufferPeak (juce::AudioBuffer<float>& buffer, int numSamples, float targetDb);
void applyTwoLayerHeadroom (juce::AudioBuffer<float>& buffer, float layer1Gain, float layer2Gain);
void limitBufferPeak (juce::AudioBuffer<float>& buffer, float ceiling);

/** -1 dBFS: the ceiling of every real-time, offline and calibration render. */
constexpr float autosampleSafetyCeiling = 0.8912509f;
