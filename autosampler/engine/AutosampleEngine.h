#pragma once

// The autosampling engine the Autosampler screen owns: the job, noise-floor and calibration workers,
// their flags, the capture record and the measurements the job uses. Texts for the status line are
// made here; every effect on the screen leaves through the message-thread callbacks below.
//
// Threads:
// - start / stop / the result handlers run on the message thread;
// - each worker (job, noise floor, calibration) owns a std::thread member, joined before it starts
//   again and in the destructor; workers read only the settings and snapshot copied at the start,
//   the plugin layers under their lock, the capture record under its lock and atomics;
// - progress and results reach the message thread through MessageManager::callAsync with a shared
//   liveness token (cleared by the destructor) and the job's generation: a stale one is dropped.
// - One capture owner at a time: a hardware job, the noise floor and the input check refuse while
//   another holds the capture record.

#include "autosampler/engine/AutosampleJob.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class AutosampleEngine
{
public:
    AutosampleEngine (AutosamplePluginLayers* layers, AutosampleHardwareIo* hardware);
    ~AutosampleEngine();

    /** Message thread, while no worker runs (the hardware I/O is made after the engine's capture record). */
    void setHardwareIo (AutosampleHardwareIo* io) { hardware = io; }
    /** Cancels the job, the calibration and the noise floor and waits for their threads (owner
        teardown: after it no worker uses the layers, the hardware I/O or the capture record). */
    void cancelAndJoinWorkers();
    /** Message thread, while no worker runs. */
    void setPluginLayers (AutosamplePluginLayers* pluginLayers) { layers = pluginLayers; }
    AutosamplePluginLayers* getPluginLayers() const { return layers; }

    AutosampleEngine (const AutosampleEngine&) = delete;
    AutosampleEngine& operator= (const AutosampleEngine&) = delete;

    // ---- message-thread callbacks (all optional) ----
    std::function<void (const juce::String&)> onStatus;
    std::function<void (double)> onProgressFraction;
    std::function<void (int note, bool release)> onPlayingNote;             // note -1: mark cleared
    std::function<void (const juce::String&)> onStartButtonText;
    std::function<void()> onAutosamplingStarted;
    std::function<void (std::vector<SampleModel>, bool loopMode, juce::String loopAlgorithm)> onSamplesReady;
    /** The screen's part of a start: detach the preview callback, flush, close the plugin window. */
    std::function<void()> prepareDeviceForOfflineRender;
    std::function<void()> restoreDeviceAfterOfflineRender;
    std::function<void()> reopenPluginWindowAfterRender;
    std::function<void()> refreshCalibrationButtons;
    std::function<void()> refreshSummaryRow;
    std::function<void (const juce::String&)> onInputGainText;
    std::function<void()> flushPluginStateAfterCalibrationSilence;
    /** Start step of the plugin live trace: reset it and note that the worker will start. */
    std::function<void()> restartPluginLiveTrace;

    /** Captions and enablement of the Calibrate / Input Check and Noise floor buttons. */
    struct CalibrationButtons
    {
        bool calibrateShowsStop = false; // otherwise the caption of the current source
        bool calibrateEnabled = true;
        juce::String noiseFloorCaption { "Noise floor" };
        bool noiseFloorEnabled = false;
        bool tailStrictnessEnabled = false;
    };
    static CalibrationButtons calibrationButtonsFor (bool job, bool calibration, bool noiseFloor, bool hardwareSource);
    CalibrationButtons calibrationButtons (bool hardwareSource) const
    {
        return calibrationButtonsFor (offlineJobRunning, calibrationRunning, noiseFloorRunning, hardwareSource);
    }

    // ---- the job ----
    struct StartRequest
    {
        AutosampleJobSettings settings;
        AutosampleScreenSnapshot screen;
        bool secondLayerRequested = false; // Expert workflow, "Second Layer" on
        juce::String roundRobinRefusal;    // Round Robin is on but cannot vary the takes: why, for the status line
    };

    /** Checks the preconditions and starts the worker; false (with the status text shown, or silently
        while another job runs) when it does not start. */
    bool startOfflineAutosampling (const StartRequest& request);
    void stopOfflineAutosampling();
    bool isJobRunning() const { return offlineJobRunning.load(); }
    bool isCancelRequested() const { return currentCancel != nullptr && currentCancel->load(); }

    /** The Start control: ignores clicks before nextStartAllowedMs, stops a running job, else starts. */
    void handleStartClick (const StartRequest& request, int64_t nowMs);

    /** The screen's MIDI channel; a change during a hardware job reaches its next sample. */
    std::atomic<int> midiChannel { 1 };

    // ---- noise floor ----
    bool startNoiseFloorAnalysis (bool hardwareSource);
    void stopNoiseFloorAnalysis();
    std::atomic<bool> noiseFloorRunning { false };
    std::atomic<bool> noiseFloorMeasured { false };
    std::atomic<float> noiseFloorRms { 0.0f };
    std::atomic<float> noiseFloorPeak { 0.0f };

    // ---- calibration / input check ----
    struct CalibrationRequest
    {
        bool hardwareSource = false;
        bool easyWorkflow = true;
        bool secondLayerOn = false;
        double rangeLow = 36.0, rangeHigh = 96.0;
        int stepId = 6;
        bool middleCIsC3 = true;
        float layer1Gain = 1.0f, layer2Gain = 1.0f;
    };
    bool startVelocityCalibration (const CalibrationRequest& request);
    void stopVelocityCalibration();
    std::atomic<bool> calibrationRunning { false };
    std::atomic<float> calibrationGain { 1.0f };
    std::atomic<int> hardwareLatencySamples { 0 };

    std::atomic<bool> offlineJobRunning { false };
    /** From a job's start until its worker has let go of the plugins (a stopped job's worker still
        finishes its note and restores the plugin state after offlineJobRunning went false): while
        set, nothing but the job prepares or plays the plugins. */
    std::atomic<bool> jobOwnsPlugin { false };
    std::atomic<int64_t> nextStartAllowedMs { 0 };
    double progressFraction = 0.0;

    AutosampleCapture capture;

    /** Sleeps of the hardware paths and workers; tests shorten them. */
    std::function<void (int)> sleepMs;

    /** The message-thread handlers, public so that tests and the screen can drive them. */
    void showAutosampleProgress (const AutosampleProgress& progress);
    void completeOfflineAutosampleJob (AutosampleJobResult result);

    struct NoiseFloorResult { bool success = false; float rms = 0.0f, peak = 0.0f; };
    void applyNoiseFloorResult (const NoiseFloorResult& result);
    /** RMS (sum of squares in double) and peak of the first n frames of the first two channels,
        the larger channel's of each, at least 1e-12. */
    static NoiseFloorResult measureNoiseFloor (const juce::AudioBuffer<float>& recorded, int n);

    struct CalibrationResult
    {
        float peak = 0.0f, gain = 1.0f;
        int count = 0;
        bool hardware = false;
        int latency = 0;
        bool timedOut = false;
        /** A plugin call threw: `failure` names the plugin, the step and the exception. */
        bool failed = false;
        juce::String failure;
    };
    void applyCalibrationResult (const CalibrationResult& result);

    /** Texts the result handlers show. */
    static juce::String noiseFloorResultText (const NoiseFloorResult& result);
    static juce::String calibrationResultText (const CalibrationResult& result);
    static juce::String inputGainText (float gain);
    static juce::String progressText (const AutosampleProgress& progress);
    /** gain = 0.8912509 / peak clamped to 0.125..8, or 1 for silence. */
    static float calibrationGainForPeak (float peak);
    /** The notes of a calibration: lowest, middle and highest for hardware, the job's list for a plugin. */
    static std::vector<int> calibrationNotes (const CalibrationRequest& request);

    uint64_t currentGeneration() const { return jobGeneration; }

private:
    AutosamplePluginLayers* layers;
    AutosampleHardwareIo* hardware;
    std::shared_ptr<AutosampleEngine*> alive;

    std::thread offlineJobThread, noiseFloorThread, calibrationThread;
    std::shared_ptr<std::atomic<bool>> currentCancel;
    uint64_t jobGeneration = 0;
    int lastPlayingNote = -1;
    bool lastPlayingRelease = false;

    void status (const juce::String& text) { if (onStatus) onStatus (text); }
    void setProgress (double fraction);
    void setPlayingNote (int note, bool release);
    void sleep (int ms) { if (sleepMs) sleepMs (ms); else juce::Thread::sleep (ms); }
    template <typename Fn> void post (Fn&& fn);

    void runNoiseFloorAnalysisJob();
    void runVelocityCalibrationJob (CalibrationRequest request);
    CalibrationResult runHardwareCheck (const CalibrationRequest& request, const std::vector<int>& notes);
    CalibrationResult runPluginCalibration (const CalibrationRequest& request, const std::vector<int>& notes);
    /** Why a plugin-source job or calibration cannot start; empty when it can. */
    juce::String pluginSourceRefusal (bool secondLayerRequested, const char* noLayer2Text, const char* unsupportedText);
};
