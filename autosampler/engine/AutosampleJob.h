#pragma once

// One autosampling job: its settings, the screen values it snapshots, the records it posts back and
// the worker body that walks notes, velocities and round-robin variations, renders each sample on
// one of three paths (in process, isolated helper, hardware capture) and post-processes it into a
// SampleModel.
//
// Threads: runOfflineAutosampleJob runs on the job's worker thread and only reads its arguments, the
// plugin layers under their lock, the capture record under its lock and the live MIDI channel
// atomic. It reports through the context's callbacks, which the engine turns into messages.

#include "autosampler/engine/AutosampleSources.h"
#include "autosampler/engine/RoundRobin.h"

#include "model/SampleModel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The nineteen settings of one job, in the order of the worker's parameters. */
struct AutosampleJobSettings
{
    int rangeStart = 36;
    int rangeEnd = 96;
    int noteStep = 6;
    std::vector<int> velocities { 110 };
    double sustainSeconds = 4.0;
    bool shortTail = true;
    double fadeSeconds = 0.25;
    juce::String baseName { "autosample" };
    juce::String separator { " " };
    bool midiNumberSuffix = false;
    bool velocityLayersEnabled = false;
    bool loopMode = true;
    juce::String loopAlgorithm { "helix" };
    bool middleCIsC3 = true;
    bool hardwareSource = false;
    RoundRobinParamPlan roundRobinParamPlan;
    bool roundRobinActive = false;
    RoundRobinCcPlan roundRobinCcPlan;
    bool extendedGap = false;
};

/** Screen values the job uses besides its settings, read on the message thread when it starts. */
struct AutosampleScreenSnapshot
{
    bool easyWorkflow = true;
    bool secondLayerOn = false;
    bool legacy095Only = false;
    float layer1Gain = 1.0f;
    float layer2Gain = 1.0f;
    float calibrationGain = 1.0f;
    float tailStrictness = 0.5f;
    bool noiseFloorMeasured = false;
    float noiseFloorRms = 0.0f;
    float noiseFloorPeak = 0.0f;
    int hardwareLatencySamples = 0;
};

struct AutosampleProgress
{
    uint64_t generation = 0;
    int done = 0;
    int total = 0;
    int note = 0;
    int velocity = 0;
    bool middleCIsC3 = true;
    int roundRobinIndex = 0;
    int roundRobinCount = 1;
};

struct AutosampleJobResult
{
    uint64_t generation = 0;
    std::vector<SampleModel> samples;
    bool loopMode = true;
    juce::String loopAlgorithm;
    bool failed = false;
    juce::String failureMessage;
    bool cancelled = false;   // the job's own cancel token was set when it ended
    int planned = 0;          // samples planned
    int skipped = 0;          // samples a path could not render (MIDI output lost, plugin gone)
};

/** What the worker runs against. Pointers outlive the job (the engine joins it before they go). */
struct AutosampleJobContext
{
    AutosamplePluginLayers* layers = nullptr;      // required for a plugin source
    AutosampleHardwareIo* hardware = nullptr;      // required for the hardware source
    AutosampleCapture* capture = nullptr;          // required for the hardware source
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>> (false);
    const std::atomic<int>* midiChannel = nullptr; // the screen's channel, read again per hardware sample
    std::function<void (const AutosampleProgress&)> progress;
    std::function<void (int note, bool release)> playingNote;
    std::function<void (int milliseconds)> sleepMs;  // defaults to a real sleep
    uint64_t generation = 0;
};

/** The worker body: renders every planned sample and returns the result (the engine posts it). */
AutosampleJobResult runOfflineAutosampleJob (const AutosampleJobSettings& settings, const AutosampleScreenSnapshot& screen,
                                             AutosampleJobContext& context);

/** The levels at or below which a hardware tail counts as the input's idle noise: the measured noise
    floor's RMS times 2 + 6 x (1 - s) and its peak times 2 + 4 x (1 - s), s the "Tail" strictness
    clamped to 0..1; never below 1e-9 and 5e-5. */
struct HardwareTailLimits { float rms = 0.0f, peak = 0.0f; };
HardwareTailLimits hardwareTailQuietLimits (float noiseFloorRms, float noiseFloorPeak, float tailStrictness);

/** The fixed short tail shared by all paths: a (1 - i/(n-1))^2.4 fade of n = min(length - mark, fade)
    frames from mark, then a cut to mark + n. Nothing in True zero mode. Returns the new length. */
int applyFixedShortTail (juce::AudioBuffer<float>& buffer, int writePos, int sustainMark, int fadeSamples, bool shortTail);

/** Multiplies the n frames before `end` by the short-tail law, so frame end - 1 becomes 0. */
void fadeOutBeforeEnd (juce::AudioBuffer<float>& buffer, int end, int n);
