#pragma once

// The editor's audio output. This first form opens and closes the output device and carries the
// hooks of the start-up stress test; previewing and live play build on it.
//
// Threads: the message thread owns the engine. The device is opened either synchronously under
// the device mutex or on the engine's opener thread, which also takes the device mutex. The
// audio thread renders under the source mutex, which every playback setter takes too.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class PlaybackEngine
{
public:
    /** Device states: nothing tried yet, opening, ready, failed (error in getLastError). */
    enum DeviceState { deviceIdle = 0, deviceOpening = 1, deviceReady = 2, deviceFailed = 3 };

    PlaybackEngine();
    ~PlaybackEngine();

    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    /** Guards opening, closing and reconfiguring the device. */
    std::mutex& getDeviceMutex() noexcept { return deviceMutex; }

    /** Opens the output (no inputs, two outputs, 48000 Hz preferred) and attaches the engine's
        callback. Returns an empty text on success, else the error; no opened device counts as
        an error. The caller holds the device mutex. */
    juce::String openAudioDevice();

    /** Detaches the callback and closes the device. The caller holds the device mutex. */
    void closeAudioDevice();

    /** Stops playback (with a short fade when a sample plays) and kills live voices. Leaves the
        device alone. */
    void stop();

    /** Starts opening the device in the background. Returns state - 1 (0 or 1) when it is
        already opening or ready; otherwise 0. A watchdog reports a time-out when the opening
        has not finished after 4500 ms. */
    int startAudioInitAsync();

    int getDeviceState() const noexcept { return deviceState.load(); }
    juce::String getLastError() const;

    /** Sample rate used for fade lengths while no device runs. */
    static constexpr double fallbackSampleRate = 48000.0;

private:
    struct OutputCallback : juce::AudioIODeviceCallback
    {
        explicit OutputCallback (PlaybackEngine& e) : engine (e) {}
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override;
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
        void audioDeviceStopped() override {}
        PlaybackEngine& engine;
    };

    void openOnThread (int generation);

    juce::AudioDeviceManager deviceManager;
    OutputCallback callback { *this };

    std::mutex deviceMutex;

    // The error text has its own lock: the device mutex stays held for as long as a driver takes
    // to open (or hangs), and the watchdog and getLastError run on the message thread.
    mutable std::mutex errorMutex;
    juce::String lastError; // guarded by errorMutex

    std::mutex sourceMutex;
    double sampleRate = fallbackSampleRate; // guarded by sourceMutex

    std::atomic<int> deviceState { deviceIdle };
    std::atomic<int> initGeneration { 0 };
    std::thread opener; // the newest attempt; it joins the attempt before it

    // Lets the watchdog's delayed call know whether the engine still exists.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
};

/** Builds and tears down an engine 20 times, reopening its device each round. Returns 0 after 20
    rounds, 2 when a round throws, 3 when called off the message thread while a message manager
    exists, 4 when the device cannot be opened (for example on a machine without a sound card). */
int runPlaybackEngineStressTest();
