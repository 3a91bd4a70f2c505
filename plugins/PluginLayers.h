#pragma once

// The autosampler's two instrument layers without its screen: loading a chosen plugin into layer 1
// or layer 2, preparing it for the audio device, publishing it to the audio callback, unloading it,
// and the isolated runtime host that plays a plugin of the isolated-host list in a helper process.
// The screen owns one PluginLayers beside its PluginCatalogue and reaches its widgets back through
// PluginLayersHooks; the chooser fills `chooserTypes` and the two index lists.
//
// Threads: loading, unloading, the host start and stop and the timer tick run on the message thread.
// The audio callback reads `realtimePlugin` / `realtimeLayer2Plugin` only while it holds a try-lock
// of `pluginAudioLock`, and the flags and the safety state below, which are plain atomics. The
// autosampling worker calls renderNoteInIsolatedHost and sendRuntimeHostCommand. Lock order:
// pluginAudioLock, then pluginMidiQueueLock; the isolated host starts and stops outside both.

#include "plugins/IsolatedHostClient.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginClock.h"
#include "plugins/PluginLayersHooks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SandboxScan;
namespace ph { class IPlugin; }

/** The audio callback's per-plugin safety state; a load and an unload reset it. */
struct PluginCallbackSafetyState
{
    std::atomic<int> exceptionCount { 0 };
    std::atomic<int> nonFiniteBlocks { 0 };
    std::atomic<bool> bypassed { false };
    std::atomic<bool> firstRenderPending { false };
    std::atomic<bool> layer2FirstRenderPending { false };
    std::atomic<bool> deferredReprepareQueued { false };
    std::atomic<int> previewNoteCount { 0 };

    void reset()
    {
        exceptionCount = 0;
        nonFiniteBlocks = 0;
        bypassed = false;
        firstRenderPending = false;
        layer2FirstRenderPending = false;
        deferredReprepareQueued = false;
        previewNoteCount = 0;
    }
};

/** Runs `blockCount` silent blocks through `processor` on the calling thread. */
void runWarmupBlocks (juce::AudioProcessor& processor, int channels, int blockSize, int blockCount);

class PluginLayers
{
public:
    static constexpr int slowLoadLimitMs = 15000;
    static constexpr int restartGapMs = 2000;
    static constexpr int restartGiveUpRepeatMs = 2500;
    static constexpr int maxRestartAttempts = 3;

    PluginLayers (PluginCatalogue& catalogue, PluginLayersHooks* hooks = nullptr, PluginClock& clock = PluginClock::system());
    /** Unloads both layers and stops the host. An owner that is itself the hooks object unloads
        both layers in its own destructor first, while its widgets still exist. */
    ~PluginLayers();

    // ---- Loading and unloading ----------------------------------------------------------------
    /** Loads the plugin chosen in the layer-1 chooser. A plugin that must run isolated (a crash
        mark, a strict list entry) is never created in this process: only the helper hosts it.
        `userRetry` is the user's Retry of a plugin the program died in: it loads in process
        again, and once it has loaded and closed cleanly its crash mark goes. */
    void loadSelectedPlugin (bool userRetry = false);
    void applyLoadedPluginInstance (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::PluginDescription& selected,
                                    const juce::PluginDescription& loaded, const juce::String& error);
    void loadSelectedPluginLayer2();
    void loadLayer2 (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::PluginDescription& chosen);
    void unloadPlugin();
    void unloadLayer2Plugin();
    void runStartupWarmup (juce::AudioProcessor& processor, int channels, int blockSize,
                           const PluginCatalogue::PluginLoadPolicy& policy);
    juce::PluginDescription getCurrentPluginDescription() const;
    ph::IPlugin* currentClapPlugin() const;
    /** A layer-1 instance runs in process with no isolated host (running or starting) and in-process
        play is not blocked. */
    bool isDualLayerSupported() const;

    // ---- Isolated runtime host ----------------------------------------------------------------
    /** One look at the start under way (every IsolatedHostClient::startPollMs, from a timer of this
        object): when the helper reports or the limit passes, the load or restart that asked for it
        ends as the Part's synchronous start would have ended it. */
    void pollIsolatedHostStart();
    /** The user's Cancel of the start under way: it ends as a failed start ("runtime-host-cancelled")
        and, like a time-out, is not restarted by itself. */
    void cancelIsolatedHostStart();
    bool isIsolatedHostStarting() const;
    /** The plugin the start under way is for, its status line and how much of its limit has passed. */
    juce::String isolatedHostStartPluginName() const;
    juce::String hostStartText() const;
    double isolatedHostStartFraction() const;
    void sendRuntimeHostCommand (const juce::String& command, int note, int velocity);
    /** One note rendered by the isolated host (autosampling worker). `cancel` is the job's cancel
        flag; `limitMs` the wait for the WAV (the engine may pass a longer one). */
    bool renderNoteInIsolatedHost (int note, int velocity, int sustainSamples, int tailSamples, juce::AudioBuffer<float>& output,
                                   const std::atomic<bool>* cancel = nullptr, int limitMs = IsolatedHostClient::renderLimitMs);
    void stopIsolatedRuntimeHost();

    // ---- The plugin state a profile gave layer 1 --------------------------------------------
    // Kept until layer 1 unloads. A plugin that runs only in the isolated host has no instance
    // here: the state goes to the helper (now, after every start, and with every render, so a
    // restarted helper plays it too) and is read back from it for a save.
    /** Keeps `state` for the loaded layer-1 plugin; for an isolated-only plugin also hands it to
        the helper. False with the reason when the helper could not take it now. */
    bool keepProfilePluginState (const juce::MemoryBlock& state, juce::String& problem);
    /** The kept state (empty when none). */
    juce::MemoryBlock getProfilePluginState() const;
    /** The plugin a profile's layer-1 state is for: the loaded one, or the one whose load waits
        for its isolated host to start. */
    juce::String layer1IdentifierForProfileState() const;
    /** The isolated-only plugin's state for a profile: the helper's own when it gives one, else the
        kept state, with the reason in `problem`. */
    juce::MemoryBlock isolatedPluginStateForSave (juce::String& problem);

    void checkIsolatedRuntimeHostExit();
    void restartIsolatedRuntimeHostIfNeeded();

    /** The screen timer's plugin work, in order: one scan step while a scan runs, the isolated-host
        exit check, the re-prepare sentinel, the isolated-host restart. */
    void timerTick (SandboxScan* scan);

    // ---- State ------------------------------------------------------------------------------
    PluginCatalogue& catalogue;

    /** The chooser's list and the positions each layer's combo box items stand for (id n -> n - 2). */
    juce::Array<juce::PluginDescription> chooserTypes;
    juce::Array<int> layer1ChooserIndices, layer2ChooserIndices;

    std::unique_ptr<juce::AudioPluginInstance> pluginInstance, layer2Instance;
    std::atomic<juce::AudioPluginInstance*> realtimePlugin { nullptr }, realtimeLayer2Plugin { nullptr };
    juce::CriticalSection pluginAudioLock;
    juce::MidiBuffer pluginMidiQueue;
    juce::CriticalSection pluginMidiQueueLock;

    std::atomic<bool> pluginPreparedForRealtime { false }, pluginReady { false }, firstRealtimeCallbackPending { false },
        realtimeStrictBlockSize { false }, isolationFallbackBlocked { false };
    std::atomic<juce::int64> settleDeadlineMs { 0 };
    PluginCallbackSafetyState safety;

    /** The rate and block size the plugins are prepared with (renders use the rate). */
    std::atomic<double> currentSampleRate { 48000.0 };
    std::atomic<int> currentBlockSize { 512 };

    juce::String loadedPluginIdentifier, loadedPluginName, loadedPluginFormat, loadedPluginManufacturer, loadedPluginFile,
        loadedLayer2Identifier;

    IsolatedHostClient isolatedHost;
    /** Message thread: the identifier of the hosted plugin, "__starting__" during a start. Written
        only through setRuntimeHostPluginId, which keeps isolatedHostServes in step. */
    juce::String runtimeHostPluginId;
    /** The one answer to "the isolated helper serves this plugin" (runtimeHostPluginId not empty,
        a start included), for every thread: the audio callback reads it each block and stays
        silent while it is set, whichever path started or stopped the helper. */
    std::atomic<bool> isolatedHostServes { false };
    void setRuntimeHostPluginId (const juce::String& identifier);
    /** Nothing of the plugin may play in process: the helper serves it, or a strict isolated-host
        entry forbids the in-process fallback. */
    bool inProcessPlayForbidden() const { return isolatedHostServes.load() || isolationFallbackBlocked.load(); }
    int runtimeHostRestartAttempts = 0;
    juce::int64 runtimeHostLastRestartMs = 0;
    /** A start timed out or was cancelled: the restart rule leaves the plugin alone until a new load. */
    bool runtimeHostStartGivenUp = false;

    /** Layer 1 is loaded in the isolated helper alone, with no instance in this process. */
    bool isolatedOnly = false;
    /** Layer 1 is a crash-marked plugin the user retried in process: a clean unload clears the mark. */
    bool crashRetryLoaded = false;
    juce::PluginDescription crashRetryDescription;

    juce::int64 pluginLoadStartMs = 0;
    std::atomic<int> pluginLoadGeneration { 0 };

private:
    std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::PluginDescription& description, juce::String& error);
    void log (const juce::String& text);
    void setStatus (const juce::String& text);
    void openEditorAfterSettle (int settleMs);
    void loadIsolatedOnly (const juce::PluginDescription& selected);

    /** A start of the isolated host under way, and what asked for it. */
    struct HostStart
    {
        enum class Purpose
        {
            load,
            isolatedOnlyLoad,
            restart
        };
        juce::PluginDescription description;
        Purpose purpose = Purpose::load;
        int settleMs = 0;
        int attempt = 0;
        bool crashMarked = false;
    };
    void useCatalogueHostFiles();
    void beginIsolatedHostForLoad (const HostStart& start);
    void beginHostStart (const HostStart& start);
    void endHostStart (bool started, const juce::String& error);
    /** The end of a start: the rest of the load or the restart rule's outcome. */
    /** The profile's kept plugin state, sent to a helper that has just started. */
    void sendKeptStateToStartedHost (const juce::PluginDescription& description);
    void finishHostStart (const HostStart& start, bool started, const juce::String& error);
    /** The flags a load's start leaves; the status suffix it ends in. */
    juce::String takeHostStartForLoad (const juce::PluginDescription& loaded, bool started, const juce::String& hostError);
    /** The end of a layer-1 load with an in-process instance: slow-load record, status, editor. */
    void completeLayer1Load (const juce::PluginDescription& loaded, const juce::String& suffix, int settleMs);
    std::optional<HostStart> hostStart;
    struct StartPoll final : juce::Timer
    {
        explicit StartPoll (PluginLayers& o) : owner (o) {}
        void timerCallback() override { owner.pollIsolatedHostStart(); }
        PluginLayers& owner;
    };
    StartPoll startPoll { *this };
    /** The end of every layer-1 load: status, loaded texts, Show UI, the second layer, refreshes. */
    void finishLayer1Load (const juce::PluginDescription& loaded, const juce::String& statusSuffix, bool editorHere);
    bool crashRetryPending = false;

    /** An unloaded instance kept until a later round of the event loop (EventLoopRounds.h), with
        what its deletion must do (layer 1: the crash sentinel around it, the retry's mark). */
    struct RetiredInstance
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::function<void (std::unique_ptr<juce::AudioPluginInstance>&)> destroy;
    };
    void retireInstance (std::unique_ptr<juce::AudioPluginInstance> instance,
                         std::function<void (std::unique_ptr<juce::AudioPluginInstance>&)> destroy);
    void destroyRetired (const std::shared_ptr<RetiredInstance>& record);
    std::vector<std::shared_ptr<RetiredInstance>> retiredInstances;

    /** Guarded by pluginAudioLock: the autosampling worker reads it for renders. */
    juce::MemoryBlock profilePluginState;

    PluginLayersHooks defaultHooks;
    PluginLayersHooks* hooks;
    PluginClock& clock;
    juce::String runtimeHostStatusShown;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginLayers)
    JUCE_DECLARE_NON_COPYABLE (PluginLayers)
};
