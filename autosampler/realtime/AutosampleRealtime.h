#pragma once

// The autosampler's real-time side: the audio callback both of its device managers call, the plugin
// safety bypass, the device start / stop preparation, the re-prepare for a new block size, note
// previews, and the hardware input path (meter, monitor ring, capture).
//
// Threads:
// - audioDeviceIOCallbackWithContext runs on up to two audio threads (the preview output device and
//   the input-only hardware device). It never allocates, never waits for pluginAudioLock (try-lock,
//   silence while busy), never writes a file and wakes nobody: trace and diagnostics lines go
//   through a lock-free RealtimeLogQueue, and the deferred downsize and the two bypass actions are
//   raised as atomic flags. The owner's message-thread timer collects both through
//   runPendingMessageThreadWork (posting a message would take the message queue's lock).
// - Everything else runs on the message thread, except rePrepare when the callback calls it.
// - Plugin state shared with loading (the published instances, the lock, the preview MIDI queue, the
//   prepared rate and block size, the ready / armed flags, the settle deadline and the safety counters)
//   lives in PluginLayers; this class only adds what the callback alone needs.
// Lock order: pluginAudioLock, then pluginMidiQueueLock; captureLock and monitorRingLock alone.

#include "autosampler/engine/AutosampleSources.h"
#include "autosampler/realtime/RealtimeLogQueue.h"

#include "plugins/PluginLayers.h"
#include "pluginhost/PluginHost.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <vector>


class AutosampleRealtime final : public juce::AudioIODeviceCallback
{
public:
    static constexpr float outputCeiling = 0.8912509f;
    static constexpr int monitorRingSize = 262144;
    /** Largest block the preallocated render buffers take without growing (JUCE never asks for more
        than the device's buffer size; a larger block is refused with silence). */
    static constexpr int maxBlockSize = 8192;
    static constexpr int maxQueuedEvents = 1024;

    AutosampleRealtime (PluginLayers& layers, AutosampleCapture& capture, PluginClock& clock = PluginClock::system());
    ~AutosampleRealtime() override;

    // ---- what the owner hands over (message thread, before the device runs) ----
    const std::atomic<bool>* offlineJobRunning = nullptr;
    const std::atomic<bool>* calibrationRunning = nullptr;
    /** Set from a job's start until its worker has let go of the plugins (also after a stop). */
    const std::atomic<bool>* jobOwnsPlugin = nullptr;
    /** The main window's monitor volume and global preview volume; null until handed over. */
    // The monitor and preview volumes: the screen sets where they live, the message thread writes
    // them, the audio thread reads them once per block.
    std::atomic<const std::atomic<float>*> hardwarePreviewGainSource { nullptr };
    std::atomic<const std::atomic<float>*> editorPreviewGainSource { nullptr };
    /** A layer-1 or layer-2 plugin editor window is open (a device start keeps the bus layout). */
    std::function<bool()> isPluginEditorOpen;
    std::function<void()> refreshControlEnablement;
    /** The status line, for the bypass texts. */
    std::function<void (const juce::String&)> onStatus;
    /** The owner's unload (it also closes windows); PluginLayers::unloadPlugin when unset. */
    std::function<void()> unloadPlugin;
    /** The hardware synthesizer's MIDI output for previews of the hardware source. */
    AutosampleHardwareIo* hardwareIo = nullptr;

    // ---- flags of the source and the plugin path ----
    std::atomic<bool> hardwareSource { false };
    std::atomic<bool> pluginUiOpening { false };
    std::atomic<float> layer1Gain { 1.0f }, layer2Gain { 1.0f };
    std::atomic<juce::uint64> audioThreadId { 0 };
    std::atomic<bool> inAudioCallback { false };
    std::atomic<int> ignoredDeviceStops { 0 };
    /** The device's own rate the plugin is prepared with for real time (the rendering rate is
        PluginLayers::currentSampleRate, clamped). */
    std::atomic<double> realtimeSampleRate { 48000.0 };
    std::atomic<int> midiChannel { 1 };

    /** A job or a calibration renders the plugins: the live path neither plays nor prepares them. */
    bool isJobOwningPlugin() const;
    /** An autosampling job's worker holds the plugins (from its start until it has let go). */
    bool isOfflineJobOwningPlugin() const;
    /** A device started while a job owned the plugins: the live preparation waits for the job's end. */
    std::atomic<bool> livePrepareOwed { false };

    // ---- hardware input path ----
    std::atomic<float> inputPeak { 0.0f }, inputRms { 0.0f };
    std::atomic<int> inputMeterChannel { 0 }, loudestInputChannel { 0 }, secondLoudestInputChannel { 1 };
    std::atomic<bool> monitorEnabled { true }, dualMonoInput { false };
    std::atomic<int> monitorLeftChannel { -1 }, monitorRightChannel { -1 };
    juce::AudioBuffer<float> monitorRing;
    juce::CriticalSection monitorRingLock;
    std::atomic<juce::int64> monitorRingWritePos { 0 }, monitorRingReadPos { 0 };
    std::atomic<double> monitorRingReadPosExact { 0.0 };
    std::atomic<double> monitorInputSampleRate { 0.0 }, monitorOutputSampleRate { 0.0 };
    std::atomic<double> monitorDriftRatio { 1.0 };
    /** Message thread: clears the ring and its positions (device stop, switch to the hardware source). */
    void resetMonitorRing();

    // ---- juce::AudioIODeviceCallback ----
    void audioDeviceIOCallbackWithContext (const float* const* inputChannels, int numInputChannels, float* const* outputChannels,
                                           int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    /** Re-prepares the loaded plugin for `blockSize`; the caller holds pluginAudioLock. */
    bool rePrepare (int blockSize, int outputChannels);
    /** Prepares layer 1 (and layer 2) for the live path at `playRate`, the device's own rate, and
        opens the settle window; a failure is logged with the caller's line and leaves the path
        off (layer 2's only its line). The caller holds pluginAudioLock. */
    void prepareInProcessLayers (juce::AudioPluginInstance& layer1, double playRate, int block, int outputs, bool keepLayout,
                                 const char* layer1Failure, const char* layer2Failure);
    /** Message thread: the downsize the callback deferred. */
    void deferredDownsizeRePrepare (int blockSize, int outputChannels);

    /** Message thread: runs what the audio thread raised (deferred downsize, bypass actions) and
        writes the queued log lines. The owner's timer calls it on every tick; tests call it
        directly. Cheap when nothing is pending. */
    void runPendingMessageThreadWork();

    // ---- previews (message thread) ----
    void noteOnPreview (int note, int velocity);
    void noteOffPreview (int note);

    /** The preview round robin of a plugin-source note-on, when the owner wires it; false drops
        the note (a parameter change the plugin refused). */
    std::function<bool()> advancePreviewRoundRobin;

    RealtimeLogQueue logQueue;

private:
    enum PendingWork : int { pendingDownsize = 1, pendingNanBypass = 2, pendingExceptionBypass = 4, pendingRefresh = 8 };

    PluginLayers& layers;
    AutosampleCapture& capture;
    PluginClock& clock;

    // Preallocated by the constructor: the render never grows them.
    juce::AudioBuffer<float> processBuffer, layer2Buffer;
    juce::MidiBuffer takenMidi, blockMidi, layer1Midi, layer2Midi;
    std::vector<ph::MidiEvent> clapEvents;
    std::vector<float> clapLeft, clapRight;

    std::atomic<int> pendingWork { 0 };
    std::atomic<bool> oversizeBlockReported { false }; // one diagnostics line per device start
    std::atomic<int> pendingDownsizeBlock { 0 }, pendingDownsizeChannels { 1 };

    void trace (bool traced, const char* text);
    void hardwareBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                        bool outputsUsable, float monitorGain);
    void pluginBlock (float* const* outputs, int numOutputs, int numSamples, bool outputsUsable, float outputGain);
    void render (float* const* outputs, int numOutputs, int numSamples, bool traced, juce::AudioPluginInstance* layer1,
                 juce::AudioPluginInstance* layer2, ph::IPlugin* clap);
    void requeue (const juce::MidiBuffer& midi, bool stopAtEndMarker);
    void emptyQueuedMidi();
    void raise (int work);
    void applySafetyBypass (const char* statusText);
    static ph::IPlugin* clapOf (juce::AudioPluginInstance* instance);

    JUCE_DECLARE_NON_COPYABLE (AutosampleRealtime)
};
