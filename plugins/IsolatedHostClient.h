#pragma once

// The main program's side of the isolated runtime host: the helper CorvantaPluginScan started in
// runtime-host mode for one plugin. Starting waits (on the caller's thread) until the helper's state
// file says "running"; commands rewrite the command file whole; an offline render exchanges a
// plugin-state file and a WAV file; stopping kills and reaps the helper.
//
// Threads: start, stop and the exit check run on the message thread; commands come from the message
// thread and the autosampling worker; render runs on the worker; the plugin-state exchange on the
// message thread. `hostLock` guards the process
// object and the hosted plugin's identifier; `commandLock` is held over the next seq, the write and
// the replace, so command files land in seq order.

#include "plugins/HelperProcess.h"
#include "plugins/PluginClock.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>

/** The status and reason of a runtime-host state file: the last "status=" and "reason=" lines,
    each taken back from its stored form (writeKeyValueLines). */
struct RuntimeHostStateText
{
    juce::String status, reason;
};
RuntimeHostStateText parseRuntimeHostStateText (const juce::String& text);

/** The command file's text: lines in their stored form (corvanta::storedText) joined with CR LF,
    no line end after the last. */
juce::String runtimeHostCommandText (const juce::StringArray& lines);

/** Frames a render of `durationMs` and `tailMs` at the rate the helper renders `sampleRate` at. */
juce::int64 expectedRenderFrames (int durationMs, int tailMs, double sampleRate);

class IsolatedHostClient
{
public:
    static constexpr int defaultStartLimitMs = 120000;
    static constexpr int startPollMs = 30;
    static constexpr int renderLimitMs = 30000;
    static constexpr int renderPollMs = 15;
    static constexpr int stateLimitMs = 5000;
    /** The largest plugin state read back (a sample library's state runs to megabytes). */
    static constexpr juce::int64 stateMaxBytes = juce::int64 (256) << 20;

    explicit IsolatedHostClient (PluginClock& clockToUse = PluginClock::system());
    ~IsolatedHostClient();

    /** Stops any host, then starts one for `description` and waits for "running" (at most
        startLimitMs) on the calling thread. On false, `error` holds the reason and no helper is
        left. The message thread uses beginStart and pollStart instead. */
    bool start (const juce::PluginDescription& description, juce::String& error);

    enum class StartStep
    {
        starting,
        running,
        failed
    };

    /** Stops any host and starts the helper for `description` without waiting for it (state 1).
        False, with `error`, when not even the helper could be started; no helper is left then. */
    bool beginStart (const juce::PluginDescription& description, juce::String& error);

    /** One look at the start under way: still starting; running (state 2); or failed, with the
        reason in `error` and no helper left ("runtime-host-timeout" once startLimitMs have passed
        since beginStart). Cheap: a look at the process and a read of the small state file. */
    StartStep pollStart (juce::String& error);

    /** A start is under way: begun, and not yet running or failed. */
    bool isStarting() const;

    /** Milliseconds since the start under way began (0 when none is). */
    juce::int64 startElapsedMs() const;

    /** How long a start waits for "running" before it gives up; tests shorten it. */
    int startLimitMs = defaultStartLimitMs;

    /** Writes one command (note and velocity left out when negative); dropped unless a host runs. */
    void sendCommand (const juce::String& command, int note, int velocity);

    /** One offline note: writes `pluginState` (when not empty) to the state file, sends "render" and
        waits for a complete WAV (the frame count the helper writes) at most `limitMs`; a set
        `cancel` ends the wait, and so does the helper's process ending (checked every poll).
        Removes both exchange files in every case. */
    bool render (int note, int velocity, int durationMs, int tailMs, double sampleRate, const juce::MemoryBlock& pluginState,
                 juce::AudioBuffer<float>& output, const std::atomic<bool>* cancel, int limitMs = renderLimitMs);

    /** Hands `pluginState` to the hosted plugin ("setState"), for a plugin with no instance in
        this program. True once the helper has taken it (it removes the state file), within
        `limitMs`; false with the reason otherwise. The state file is gone in every case. */
    bool sendPluginState (const juce::MemoryBlock& pluginState, juce::String& problem, int limitMs = stateLimitMs);

    /** Asks the hosted plugin for its state ("getState") and waits, at most `limitMs`, for the
        file the helper writes whole. None with the reason when no host runs, the helper dies or
        the time is up; an empty block when the plugin gives no state. */
    std::optional<juce::MemoryBlock> readPluginState (juce::String& problem, int limitMs = stateLimitMs);

    /** "allNotesOff" to a running host, then kills and reaps it; state none. */
    void stop();

    /** True (once) when the helper process exists and has ended by itself; the process object is
        dropped and the state is none. */
    bool takeUnexpectedExit();

    /** A host runs: state 2, a live process and a plugin identifier. */
    bool isRunning() const;

    juce::String getPluginId() const;
    void setPluginId (const juce::String& identifier);

    // Set by the owner before start: the helper program and the two exchange files. The render
    // files go to `dataFolder`.
    juce::File helperExecutable, stateFile, commandFile, dataFolder;

    /** 0 none, 1 starting, 2 running. */
    std::atomic<int> runtimeHostState { 0 };
    /** The last command number written; 0 at every start. */
    std::atomic<juce::int64> runtimeHostCommandSeq { 0 };

private:
    bool preconditionsHold() const;
    bool helperProcessAlive() const;
    juce::File freshStateFile();
    /** Waits until `state` exists (`present`) or is gone, the exchange of a plugin state with
        the helper; when the helper ends or does not answer within `limitMs` the file is removed,
        `problem` says which, and the answer is false. */
    bool awaitStateFile (const juce::File& state, bool present, juce::String& problem, int limitMs);
    void writeCommand (juce::StringArray lines);

    PluginClock& clock;
    /** The start under way: the plugin's identifier and when it began. */
    juce::String startingPluginId;
    juce::int64 startBeganMs = 0;
    std::atomic<bool> startPending { false };
    mutable juce::CriticalSection hostLock;
    std::unique_ptr<HelperProcessGroup> runtimeHostProcess;
    juce::String runtimeHostPluginId;
    juce::CriticalSection commandLock;
    juce::AudioFormatManager wavFormats;

    JUCE_DECLARE_NON_COPYABLE (IsolatedHostClient)
};
