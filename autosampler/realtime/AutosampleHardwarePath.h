#pragma once

// The hardware synthesizer's side of the autosampler: the chosen MIDI output (opened and closed on
// the message thread only; workers send through a shared handle copied under a lock, so an output
// replaced by Refresh or the Preferences is never freed under a sender), the panic, and the input
// device on its own device manager with the monitor and capture callback.

#include "autosampler/realtime/AutosamplePreviewOutput.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <mutex>

/** One open MIDI output; the real one wraps juce::MidiOutput, tests record what is sent. */
class HardwareMidiPort
{
public:
    virtual ~HardwareMidiPort() = default;
    virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
};

class AutosampleHardwarePath final : public AutosampleHardwareIo
{
public:
    AutosampleHardwarePath (AutosampleRealtime& realtime, AutosamplePreviewOutput& preview);
    ~AutosampleHardwarePath() override;

    // ---- MIDI output (message thread, except sendMidiNow and sendHardwareMidiPanic) ----
    /** The available outputs and how one is opened; the system's by default. */
    std::function<juce::Array<juce::MidiDeviceInfo>()> availableMidiOutputs;
    std::function<std::shared_ptr<HardwareMidiPort> (const juce::String& identifier)> openMidiOutput;

    juce::StringArray hardwareMidiOutIds;
    /** The MIDI-out box's selected item index (-1 none). */
    int selectedMidiOutIndex = -1;
    juce::String openMidiOutIdentifier;
    std::atomic<bool> hardwareMidiOutIsIac { false };

    bool ensureHardwareMidiOutputOpen() override;
    void sendMidiNow (const juce::MidiMessage& message) override;
    void holdOutputForJob() override;
    void releaseOutputForJob() override;
    /** Asks the message thread (waiting in short slices that watch `cancel`) whether the job's
        output and the input are still listed by the system. */
    bool jobDevicesPresent (const std::atomic<bool>* cancel) override;
    /** Message thread: the job's (else the open) MIDI output is among the available outputs, and
        the input device is open and still among its type's input devices after a fresh scan. */
    bool devicesStillListed();
    /** Note-offs for every note, then controllers 123 and 120, on channel 1..16 (clamped). */
    void sendHardwareMidiPanic (int channel);
    void closeMidiOutput();
    /** The open output as a handle a worker keeps for its whole run (null when none): a later
        choice or Refresh never frees it under the worker. Any thread. */
    std::shared_ptr<HardwareMidiPort> outputHandle() { return currentOutput(); }
    /** The panic's 130 messages on `port`: note-offs 0..127, then controllers 123 and 120. */
    static void sendPanicTo (HardwareMidiPort& port, int channel);

    // ---- audio input (message thread) ----
    corvanta::NamedAudioDeviceManager hardwareDeviceManager { corvanta::autosamplerInputJackClientName };
    juce::StringArray hardwareInputTypes, hardwareInputNames;
    int selectedInputIndex = -1;
    bool hardwareCallbackAttached = false;
    std::function<void (const juce::String&)> onStatus;

    bool setupHardwareAudioInput() override;
    juce::String applyHardwareAudioSetup (juce::AudioDeviceManager::AudioDeviceSetup& setup);
    double inputSampleRate() override;

    /** Sleep between a refused setup and its retry; tests shorten it. */
    int retrySleepMs = 35;

private:
    AutosampleRealtime& realtime;
    AutosamplePreviewOutput& preview;
    std::mutex outputMutex;
    std::shared_ptr<HardwareMidiPort> output;
    // The output a running job sends to (null when no job holds one), under outputMutex.
    std::shared_ptr<HardwareMidiPort> jobOutput;
    juce::String jobOutputIdentifier;
    bool jobHoldsOutput = false;
    /** Cleared by the destructor: a device question posted by a worker finds nobody to ask. */
    std::shared_ptr<AutosampleHardwarePath*> alive { std::make_shared<AutosampleHardwarePath*> (this) };
    /** The port a message from this thread goes to: the job's worker keeps its own. */
    std::shared_ptr<HardwareMidiPort> outputForThisThread();

    std::shared_ptr<HardwareMidiPort> currentOutput();
    void setOutput (std::shared_ptr<HardwareMidiPort> port);
    void status (const juce::String& text) { if (onStatus) onStatus (text); }
};
