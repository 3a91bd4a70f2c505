#pragma once

// What the autosampling engine needs of the world around it, kept small so that the engine compiles
// and tests without a window, a device or the plugin loader:
//  - AutosamplePluginLayers: the loaded plugin layers, their lock and the isolated host;
//  - AutosampleHardwareIo: the hardware synthesizer's MIDI output and audio input;
//  - AutosampleCapture: the capture record the hardware input callback fills.
//
// Threads: the engine calls the plugin layers and the hardware I/O from its worker threads as well as
// from the message thread; implementations keep them thread-safe as their comments say.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace ph { class IPlugin; }

/** The loaded plugin layers. Instances and the CLAP plugin are used only while pluginAudioLock()
    is held; the other calls may come from any thread. */
class AutosamplePluginLayers
{
public:
    virtual ~AutosamplePluginLayers() = default;

    virtual juce::CriticalSection& pluginAudioLock() = 0;
    virtual juce::AudioProcessor* layerInstance (int layer) = 0;       // 1 or 2; null when not loaded
    /** Changes whenever the layer's instance is replaced or unloaded. */
    virtual uint64_t layerGeneration (int layer) = 0;
    virtual ph::IPlugin* currentClapPlugin() = 0;                      // the layer-1 CLAP plugin, or null
    virtual juce::PluginDescription layer1Description() = 0;
    virtual bool requireIsolatedHost() = 0;
    virtual bool useAVAudioEngineRendering() = 0;
    virtual juce::String runtimeHostPluginId() = 0;                    // empty when no isolated host
    virtual bool runtimeHostRunning() = 0;
    /** The isolated helper renders one note; false at once when `cancel` becomes set. */
    virtual bool renderNoteInIsolatedHost (int note, int velocity, int sustainSamples, int tailSamples,
                                           juce::AudioBuffer<float>& out, const std::atomic<bool>* cancel, int timeoutMs) = 0;
    virtual double preparedSampleRate() = 0;
    virtual int preparedBlockSize() = 0;
    /** Empties the preview MIDI queue (under its own lock). */
    virtual void clearQueuedMidi() = 0;
    virtual void appendHostDiagnosticsLog (const juce::String& text) = 0;
    /** Message thread, when a job or calibration starts: take copies of what the worker will read
        and the loader writes on the message thread (description, load policy). */
    virtual void snapshotForWorker() {}
};

/** Layer 1's name in failure texts: its description's name, else what the instance calls itself.
    Call with pluginAudioLock() held. */
juce::String layer1NameForFailure (AutosamplePluginLayers& layers);

/** A note-off for every key, then all-notes-off (123) and all-sound-off (120), on channel 1..16
    (clamped): the sequence that makes any synthesizer let go of its voices. One list, so the
    hardware synth and the plugin layers are silenced alike. */
inline std::vector<juce::MidiMessage> midiPanicMessages (int channel)
{
    const int c = juce::jlimit (1, 16, channel);
    std::vector<juce::MidiMessage> messages;
    messages.reserve (130);
    for (int note = 0; note < 128; ++note)
        messages.push_back (juce::MidiMessage::noteOff (c, note, (juce::uint8) 0));
    messages.push_back (juce::MidiMessage::controllerEvent (c, 123, 0));
    messages.push_back (juce::MidiMessage::controllerEvent (c, 120, 0));
    return messages;
}

/** The hardware synthesizer's MIDI output and audio input. */
class AutosampleHardwareIo
{
public:
    virtual ~AutosampleHardwareIo() = default;

    /** The panic on the chosen output; nothing when it cannot be opened. */
    void sendPanic (int channel)
    {
        if (! ensureHardwareMidiOutputOpen())
            return;
        for (const auto& message : midiPanicMessages (channel))
            sendMidiNow (message);
    }

    /** True when the chosen MIDI output is open. */
    virtual bool ensureHardwareMidiOutputOpen() = 0;
    /** Message thread, when a hardware job starts: until releaseOutputForJob, what the job's worker
        sends goes to the output open now, whatever is chosen on the screen meanwhile. */
    virtual void holdOutputForJob() {}
    /** The job's worker, when it ends. */
    virtual void releaseOutputForJob() {}
    /** The job's worker, before each note: true while the MIDI output the job plays and the audio
        input it records are still in the system's device lists (a held handle outlives an
        unplugged device). False when `cancel` is set while the answer is pending. */
    virtual bool jobDevicesPresent (const std::atomic<bool>* cancel) { juce::ignoreUnused (cancel); return true; }
    /** Sends at once; nothing when no output is open. May be called from any thread. */
    virtual void sendMidiNow (const juce::MidiMessage& message) = 0;
    /** True when the chosen input runs and feeds the capture record. Message thread. */
    virtual bool setupHardwareAudioInput() = 0;
    /** The running input device's own sample rate (0 when none). */
    virtual double inputSampleRate() = 0;
};

/** The hardware input's capture record. Arm and read under captureLock; the input callback appends
    under it while captureActive. One user at a time holds it (owner). */
struct AutosampleCapture
{
    enum Owner : int { none = 0, job = 1, noiseFloor = 2, inputCheck = 3, diagnostics = 4 };

    juce::CriticalSection captureLock;
    juce::AudioBuffer<float> captureBuffer;
    std::atomic<int> captureWritePos { 0 };
    std::atomic<bool> captureActive { false };
    std::atomic<int> captureLeftChannel { -1 };
    std::atomic<int> captureRightChannel { -1 };
    std::atomic<int> owner { none };

    bool tryAcquire (Owner who)
    {
        int expected = none;
        return owner.compare_exchange_strong (expected, who);
    }
    void release (Owner who)
    {
        int expected = who;
        owner.compare_exchange_strong (expected, none);
    }

    /** Arms a capture of `length` samples on 2 channels. */
    void arm (int length, bool resetChannels = true)
    {
        const juce::ScopedLock lock (captureLock);
        if (captureBuffer.getNumChannels() != 2 || captureBuffer.getNumSamples() != length)
            captureBuffer.setSize (2, juce::jmax (0, length));
        captureBuffer.clear();
        captureWritePos = 0;
        captureActive = true;
        if (resetChannels)
        {
            captureLeftChannel = -1;
            captureRightChannel = -1;
        }
    }

    /** Copies what was recorded so far into a 2-channel buffer; returns its length. */
    int read (juce::AudioBuffer<float>& out)
    {
        const juce::ScopedLock lock (captureLock);
        const int n = juce::jmax (0, juce::jmin (captureBuffer.getNumSamples(), captureWritePos.load()));
        out.setSize (2, n);
        out.clear();
        if (n > 0 && captureBuffer.getNumChannels() > 0 && ! captureBuffer.hasBeenCleared())
        {
            out.copyFrom (0, 0, captureBuffer, 0, 0, n);
            out.copyFrom (1, 0, captureBuffer, juce::jmin (1, captureBuffer.getNumChannels() - 1), 0, n);
        }
        return n;
    }

    /** The input callback's append (a fake synthesizer in tests calls it too). */
    void append (const float* left, const float* right, int numSamples)
    {
        if (! captureActive)
            return;
        const juce::ScopedLock lock (captureLock);
        const int pos = captureWritePos.load();
        const int n = juce::jmax (0, juce::jmin (numSamples, captureBuffer.getNumSamples() - pos));
        if (n > 0)
        {
            captureBuffer.copyFrom (0, pos, left, n);
            captureBuffer.copyFrom (1, pos, right != nullptr ? right : left, n);
        }
        captureWritePos = pos + n;
    }
};
