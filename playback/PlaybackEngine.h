#pragma once

// The editor's only audio output: the device, the preview of one sample in four modes, and the
// 64-voice live sampler with its audition reverb.
//
// Threads:
// - Message thread: owns the engine and calls every operation except noteOff (also the MIDI
//   thread) and the render. It owns the initialisation state and the error text.
// - Device-opening thread: one per start attempt. It holds the device mutex while a driver opens
//   (which may hang) and reports back through a posted completion. Each attempt joins the one
//   before it; the destructor joins the newest, so no attempt outlives the engine.
// - Audio thread: pulls blocks from `source` under the source mutex. It never allocates, never
//   frees and never reads a SampleModel: it renders from PlaybackSample records that the message
//   thread builds, swaps in under the source mutex and releases after unlocking.
// - MIDI thread: noteOff, under the source mutex.

#include "playback/PlaybackSample.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** The preview modes; the source's mode reads 0 while nothing is previewed. */
enum PlaybackMode : int
{
    Full = 1,        // the whole sample once
    FromStart = 2,   // from the sample start, then looping the loop
    Loop = 3,        // the loop only
    SeamPreview = 4  // a window around the loop seam, repeated
};

enum class AudioInitState : std::uint8_t
{
    Idle = 0,
    Initialising = 1,
    Ready = 2,
    Failed = 3,
    TimedOut = 4
};

class PlaybackEngine
{
public:
    /** One live sampler voice. */
    struct LiveVoice
    {
        bool active = false;
        bool releasing = false;
        int note = -1;
        int sampleIndex = -1;
        int rootNote = 60;
        double position = 0.0;
        double increment = 1.0;
        float envelope = 1.0f;
        float attackStep = 0.0f;
        float releaseStep = 0.0f;
        float velocityGain = 1.0f;
        int64_t loopStart = 0;
        int64_t loopEnd = 0;
        bool looping = false;
        bool loopEnabled = false;

        void reset() noexcept;
    };

    /** Renders the preview or the live voices. Every member below `mutex` is guarded by it; the
        audio thread holds it for a whole block, and setters keep their critical sections to
        swapping pointers and storing values. */
    class BufferPlaybackSource : public juce::PositionableAudioSource
    {
    public:
        static constexpr int numVoices = 64;

        BufferPlaybackSource();
        ~BufferPlaybackSource() override;

        void prepareToPlay (int samplesPerBlockExpected, double rate) override;
        void releaseResources() override;
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;
        void setNextReadPosition (juce::int64 newPosition) override;
        juce::int64 getNextReadPosition() const override;
        juce::int64 getTotalLength() const override;
        bool isLooping() const override { return false; }

        void setOutputGainRef (const std::atomic<float>* gain) noexcept { outputGainRef = gain; }

        // Preview.
        void startPlayback (PlaybackMode newMode);
        void stop();
        void setSample (const SampleModel* newSample);
        const SampleModel* currentSample() const;
        void setSuspendedForEdit (bool suspended);
        /** The preview was paused for an edit while it played, and plays again when the edit ends. */
        bool resumesAfterEdit() const;
        bool isPlaying() const noexcept { return playing.load(); }
        int playbackMode() const noexcept { return mode.load(); }

        /** Rebuilds the records of this sample (the previewed one and its live entry, where it is
            either) after an edit. Playback carries on with the new audio and loop. */
        void refreshSample (const SampleModel& edited);

        /** The seam crossfade curve of the previewed sample ("equal" without one), t in 0..1. */
        float loopFadeInGain (float t) const noexcept;

        // Live sampler.
        void noteOn (int note, int sampleIndex, int velocity);
        void noteOff (int note);
        void killAllVoices();
        void setLivePlayEnabled (bool enabled);
        /** Builds the live records of `samples` (none for nullptr). Returns the records replaced,
            for the caller to release where it likes: they may be the last holders of a whole
            list's audio. */
        std::shared_ptr<const void> setLiveSamples (const std::vector<SampleModel>* samples);
        void setLivePlaySettings (int newLiveMode, bool newFadeIn, bool newFadeOut, int newReverbId,
                                  float newAttackMs, float newReleaseMs);

        /** A live voice sounds: held, or fading out after its release. */
        bool isAnyVoiceSounding() const;
        /** A copy of the voice slots, for tests and diagnostics. */
        std::vector<LiveVoice> getVoices() const;
        int getReverbTailRemaining() const;
        double getDeviceSampleRate() const;

    private:
        struct EffectiveLoop
        {
            int64_t start = 0, end = 0;
        };

        static EffectiveLoop effectiveLoop (const PlaybackSample& s) noexcept;
        int rampLength() const noexcept;
        void startPlaybackLocked (int newMode);
        void stopLocked();
        void resetVoicesLocked() noexcept;
        void cutReverbTailLocked() noexcept;
        void computeSeamWindowLocked (const PlaybackSample& s) noexcept;

        void renderPiece (juce::AudioBuffer<float>& buffer, int start, int numFrames);
        void renderPreview (juce::AudioBuffer<float>& buffer, int start, int numFrames);
        void renderLive (juce::AudioBuffer<float>& buffer, int start, int numFrames);
        void renderVoice (LiveVoice& v, const PlaybackSample& s, juce::AudioBuffer<float>& buffer, int start,
                          int numFrames) noexcept;
        void applyReverb (juce::AudioBuffer<float>& buffer, int start, int numFrames) noexcept;
        float previewValue (const PlaybackSample& s, const LoopPreviewAudio& b, int channel) const noexcept;

        const std::atomic<float>* outputGainRef = nullptr;

        mutable std::mutex mutex;

        // The previewed sample: its record (owned here, read by the audio thread under the lock,
        // released only on the message thread) and the model it was built from, which only
        // identifies it and is never dereferenced.
        std::shared_ptr<const PlaybackSample> sample;
        const SampleModel* sampleIdentity = nullptr;

        double position = 0.0;
        int64_t loopStartSample = 0, loopEndSample = 0;
        int64_t seamWindowStart = 0, seamJumpAt = 0, seamJumpTo = 0, seamWindowEnd = 0;
        bool seamAfterJump = false;
        std::atomic<bool> playing { false };
        std::atomic<int> mode { 0 };

        std::shared_ptr<const PlaybackSampleList> liveSamples;
        const std::vector<SampleModel>* liveSamplesIdentity = nullptr;
        std::vector<LiveVoice> voices;
        bool livePlayEnabled = false;

        double deviceSampleRate = 44100.0;
        int preparedBlockSize = 0;
        int liveMode = 0;
        bool fadeIn = false;
        bool fadeOut = true;
        float attackMs = 8.0f;
        float releaseMs = 320.0f;

        bool suspendedForEdit = false;
        bool wasPlayingBeforeSuspend = false;
        int modeBeforeSuspend = 0;

        float gain = 1.0f;
        float gainTarget = 1.0f;
        int gainRampRemaining = 0;
        bool stopWhenRampDone = false;

        int reverbId = 2;
        juce::Reverb reverb;
        juce::Reverb::Parameters reverbParameters;
        juce::AudioBuffer<float> dryScratch, wetScratch;
        float lfoPhase = 0.0f;
        int reverbTailRemaining = 0;
    };

    PlaybackEngine();
    ~PlaybackEngine();

    // Device --------------------------------------------------------------------------------
    juce::AudioDeviceManager deviceManager;

private:
    juce::AudioSourcePlayer player;

public:
    BufferPlaybackSource source;

    /** The editor's preview volume, written by the main window without a lock; the source reads
        it once per block and clamps it to 0..4. */
    std::atomic<float> outputGain { 1.0f };

    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }

    /** Guards opening, closing and reconfiguring the device. */
    std::mutex& getDeviceMutex() noexcept { return deviceMutex; }

    /** Opens the default output (no inputs, two outputs, 48000 Hz preferred) and attaches the
        player. False with the error text when JUCE reports one or when no device opened. The
        caller holds the device mutex. */
    bool openAudioDevice (juce::String& error);

    /** Detaches the player and closes the device. The caller holds the device mutex. */
    void closeAudioDevice();

    /** Starts opening the device in the background unless an attempt is in flight or the device
        is ready; then it returns the state minus 1 (0 or 1), else 0. A watchdog reports a time-out
        when the attempt has not completed after 4500 ms. When the system refuses the thread, the
        state becomes Failed. */
    int startAudioInitAsync();

    /** Stops playback and opens the default output again, also from Ready; ignored while an
        attempt is in flight. */
    void restartAudio();

    AudioInitState getInitState() const noexcept { return initState.load(); }
    juce::String getLastError() const;
    int64_t getInitGeneration() const noexcept { return initGeneration.load(); }

    /** What the posted messages of a start attempt do on the message thread. Public so that the
        state table can be driven without a device and without waiting for the watchdog. */
    void handleInitCompletion (int64_t generation, bool ok, const juce::String& error);
    void handleWatchdog (int64_t generation);

    /** Called on the message thread each time the newest attempt lands: opened, failed or timed
        out. Other devices of the process wait for it before they open theirs (see
        startAudioDevicesOnce in the main window). */
    std::function<void()> onInitLanded;

    static constexpr int watchdogDelayMs = 4500;

    // Preview --------------------------------------------------------------------------------
    void setSample (const SampleModel* sample) { source.setSample (sample); }
    const SampleModel* currentSample() const { return source.currentSample(); }
    /** The preview's read position, rounded to the nearest frame. */
    int64_t playPosition() const { return source.getNextReadPosition(); }
    bool isPlaying() const noexcept { return source.isPlaying(); }
    int playbackMode() const noexcept { return source.playbackMode(); }
    void playOnce() { source.startPlayback (PlaybackMode::Full); }
    void playWithLoop() { source.startPlayback (PlaybackMode::FromStart); }
    void playLoopOnly() { source.startPlayback (PlaybackMode::Loop); }
    void playSeamPreview() { source.startPlayback (PlaybackMode::SeamPreview); }
    /** Fades the preview out (or stops it at once), clears the edit pause, silences live voices. */
    void stop() { source.stop(); }
    void setSuspendedForEdit (bool suspended) { source.setSuspendedForEdit (suspended); }
    /** A preview plays, or was paused for an edit and plays again when the edit ends. */
    bool isPreviewDue() const { return source.isPlaying() || source.resumesAfterEdit(); }
    /** Called by the editor after every edit of a sample it may be playing. */
    void refreshSample (const SampleModel& edited) { source.refreshSample (edited); }

    // Live sampler ---------------------------------------------------------------------------
    void noteOn (int note, int sampleIndex, int velocity) { source.noteOn (note, sampleIndex, velocity); }
    void noteOff (int note) { source.noteOff (note); }
    void killAllVoices() { source.killAllVoices(); }
    bool isAnyVoiceSounding() const { return source.isAnyVoiceSounding(); }
    void setLivePlayEnabled (bool enabled) { source.setLivePlayEnabled (enabled); }
    /** Builds the live sampler's records from the list (nullptr: none). The list is only
        remembered to find its samples in refreshSample: call this again whenever samples are
        added, removed or reordered. */
    std::shared_ptr<const void> setLiveSamples (const std::vector<SampleModel>* samples)
    {
        return source.setLiveSamples (samples);
    }
    void setLivePlaySettings (int liveMode, bool fadeIn, bool fadeOut, int reverbId, float attackMs, float releaseMs)
    {
        source.setLivePlaySettings (liveMode, fadeIn, fadeOut, reverbId, attackMs, releaseMs);
    }

    /** How often an attempt opens the device again while it comes up feeding fewer than two
        outputs or without running our callback. A device with one output is opened this many
        times more at each start and then kept; one that still does not call us back is closed
        and the attempt fails. */
    static constexpr int maxOutputReopens = 3;

private:
    void initBody (int64_t generation);
    /** Starts the opener thread of attempt `generation`; Failed when the system refuses it. */
    void launchOpener (int64_t generation);
    /** Whether the open device feeds two outputs (true without a device). */
    bool feedsBothOutputs();
    /** Whether the open device runs the device manager's callback, and so ours (true without a
        device). */
    bool deviceRunsOurCallback();

    /** Holds the message thread (a JUCE message manager lock) while it lives, or nothing where
        there is no message loop or this is the message thread. `isHeld` is false when the engine
        is going (the wait is not started, or given up). */
    class MessageThreadHold
    {
    public:
        MessageThreadHold (const juce::MessageManager::Lock& lockToUse, const std::atomic<bool>& engineAlive);
        ~MessageThreadHold();
        bool isHeld() const noexcept { return held; }

    private:
        const juce::MessageManager::Lock* lock = nullptr;
        bool held = false;
        JUCE_DECLARE_NON_COPYABLE (MessageThreadHold)
    };

    std::mutex deviceMutex;
    /** Taken by the opener for the device open, under deviceMutex, so by one thread at a time;
        the destructor aborts a wait for it. */
    juce::MessageManager::Lock messageThreadLock;
    std::atomic<AudioInitState> initState { AudioInitState::Idle };
    std::atomic<int64_t> initGeneration { 0 };
    mutable std::mutex errorMutex;
    juce::String lastError; // guarded by errorMutex
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    std::thread opener; // the newest attempt; it joins the attempt before it
    int reopensLeft = maxOutputReopens; // of the newest attempt; message thread only

    /** The newest attempt's time-out, on the message thread. Owned here rather than left in the
        message loop's timer list, where an engine gone before it fired would leave it behind. */
    struct Watchdog final : juce::Timer
    {
        std::function<void()> onFire;
        void timerCallback() override
        {
            stopTimer();
            if (onFire)
                onFire();
        }
    };
    Watchdog watchdog;

    JUCE_DECLARE_NON_COPYABLE (PlaybackEngine)
};

/** Builds and tears down an engine 20 times, reopening its device each round. Returns 0 after 20
    rounds, 2 when a round throws, 3 when called off the message thread while a message manager
    exists, 4 when the device cannot be opened (for example on a machine without a sound card). */
int runPlaybackEngineStressTest();
