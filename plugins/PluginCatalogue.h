#pragma once

// The autosampler's knowledge of plugins, without its screen: the known-plugin list and its cache,
// quarantine, search folders and scan candidates, stability records and load policy, the host
// lists and preference files, the crash sentinel and the two plugin logs. The autosampler screen
// owns one catalogue and reaches its widgets back through PluginScreenHooks.
//
// Threads: everything runs on the message thread, except
//  - appendHostDiagnosticsLog and appendPluginLiveTrace / resetPluginLiveTrace, callable from any
//    thread (each log has its own lock and appends whole lines);
//  - the stability lookups and computePluginLoadPolicy, which the audio device's start
//    notification may call: both stability maps sit behind `stabilityLock`, and readers copy
//    the values out under it;
//  - `realtimeReprepareActive`, set by the audio callback and read by the screen's timer.
//
// Files live in the per-user data folder (getUserDataFolder()); every file is replaced through a
// hidden temporary file beside it (base/AtomicFileWriter.h), so a failed write leaves the old one.

#include "plugins/PluginScreenHooks.h"
#include "plugins/PluginTypeList.h"
#include "plugins/KeyedTextMap.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

class PluginCatalogue : private juce::Timer
{
public:
    /** How cautiously one plugin is hosted; computed afresh at every use. */
    struct PluginLoadPolicy
    {
        int risk = 1;
        int settleMs = 500;
        int warmupBlocks = 8;
        bool isolated = false;
        bool requireIsolated = false;
        bool genericEditor = false;
        bool pauseDeviceOnUiOpen = false;
        bool pauseDeviceOnUiClose = false;
        bool skipWarmupProcessBlock = false;
        bool requireAudioThreadForWarmup = false;
        bool strictBlockSizeMatch = false;
        bool useAVAudioEngineRendering = false;
        bool noUiBoundsPersistence = false;
        bool policySimpleUiEmbed = false;

        bool operator== (const PluginLoadPolicy&) const;
        bool operator!= (const PluginLoadPolicy& other) const { return ! operator== (other); }
    };

    /** The four scan filter toggles of the scan panel. */
    struct ScanFilterToggles
    {
        bool vst3 = true;
        bool au = false;
        bool clap = true;
        bool vst2 = false;
    };

    explicit PluginCatalogue (PluginScreenHooks* hooks = nullptr);
    ~PluginCatalogue() override;

    /** The catalogue's part of the screen's construction, in order: CLAP format, data files,
        cache, validation (and its 60 s ticker), persisted quarantine, stability, format
        preferences, host flags, crash recovery, default search folders, chooser refresh. */
    void startUp();

    // ---- Known-plugin catalogue --------------------------------------------------------------
    void ensureClapFormatRegistered();
    void initPluginDataFiles();
    void loadKnownPluginListCache();
    void saveKnownPluginListCache();
    int validateStoredPlugins();

    // ---- Quarantine --------------------------------------------------------------------------
    void loadQuarantineList();
    void saveQuarantineList();
    bool isQuarantined (const juce::PluginDescription& description) const;
    bool isPathQuarantined (const juce::String& key) const;
    void quarantinePlugins (const juce::PluginDescription& description, const juce::String& reason);
    /** Quarantines each description as the single form does, in their order, writing each file once. */
    void quarantinePlugins (const juce::Array<juce::PluginDescription>& descriptions, const juce::String& reason);
    void applyPersistedQuarantineToKnownPluginList();
    void quarantineFromHidePluginsDialog (const juce::Array<juce::PluginDescription>& descriptions, const juce::String& reason);
    /** The known types for the Hide Plugins dialog; empty (with the status text) when none. */
    juce::Array<juce::PluginDescription> typesForHidePluginsDialog();
    bool restoreSelectedQuarantinedPlugin (const juce::String& key);
    bool retrySelectedQuarantinedPlugin (const juce::String& key);
    bool findQuarantinedDescription (const juce::String& key, juce::PluginDescription& result) const;
    void resetPluginStabilityOnRestore (const juce::String& key);
    void clearQuarantine();

    // ---- Search folders and scan candidates ---------------------------------------------------
    juce::Array<juce::File> getPluginSearchFolders() const;
    /** "Add Folder...": opens the folder chooser; its result goes to addChosenPluginSearchFolder. */
    void addPluginSearchFolder();
    /** The chooser's result: appends an existing folder to the search-folder text. */
    void addChosenPluginSearchFolder (const juce::File& folder);
    void useDefaultPluginSearchFolders();
    juce::Array<juce::File> collectPluginScanCandidates() const;
    /** Sets the failure list's path when still empty (the first scan does it). */
    void ensureScanFailureListFile();

    // ---- Stability records and load policy ----------------------------------------------------
    /** The state and reason of a plugin: a crash-recovery record under either of its keys outranks
        everything else (the scan's "ok" included) until the user retries the plugin; otherwise the
        identifier key's record, then the file key's. */
    juce::String getPluginStabilityState (const juce::PluginDescription& description) const;
    juce::String getPluginStabilityReason (const juce::PluginDescription& description) const;
    /** The reason holds a tag that start-up crash recovery writes. */
    static bool isCrashRecoveryReason (const juce::String& reason);
    /** The previous run died inside this plugin and the user has not retried it since. */
    bool hasCrashRecoveryRecord (const juce::PluginDescription& description) const;
    /** The user retried the plugin: its crash-recovery tags go, under both keys; a key left with
        no reason and the "warn" recovery gave it reads "ok" (a caller may record another verdict). */
    void clearCrashRecoveryRecord (const juce::PluginDescription& description);
    /** The reason stored under one key exactly (empty when none). */
    juce::String getStabilityReasonForKey (const juce::String& key) const;
    juce::String getStabilityStateForKey (const juce::String& key) const;
    void setPluginStability (const juce::PluginDescription& description, const juce::String& state, const juce::String& reason);
    void addPluginHistoryTag (const juce::PluginDescription& description, const juce::String& tag);
    void recordCrashHistory (const juce::PluginDescription& description);
    void recordSlowLoadHistory (const juce::PluginDescription& description);
    void savePluginStability();
    void loadPluginStability();
    /** Stores a record under one key exactly (no history tags kept); the caller saves. */
    void setStabilityForKey (const juce::String& key, const juce::String& state, const juce::String& reason)
    {
        storeStabilityRecord (key, state, reason);
    }
    /** Copies of both maps, taken together under the lock. */
    KeyedTextMap getPluginStabilityStates() const;
    KeyedTextMap getPluginStabilityReasons() const;

    bool hasSlowLoadHistory (const juce::PluginDescription& description) const;
    bool hasCrashHistory (const juce::PluginDescription& description) const;
    bool hasHighRiskHistory (const juce::PluginDescription& description) const;
    PluginLoadPolicy computePluginLoadPolicy (const juce::PluginDescription& description) const;

    // ---- Host lists and preference files ------------------------------------------------------
    void ensureIsolatedHostListFile();
    void ensureNativeUiAllowListFile();
    void addToIsolatedHostList (const juce::String& entry);
    bool isOnNativeUiAllowList (const juce::PluginDescription& description) const;
    bool matchesIsolationRequireEntry (const juce::PluginDescription& description) const;
    /** The plugin plays in the isolated host: it carries a crash-recovery record (any format), or
        the host lists ask for it (never for CLAP). */
    bool isIsolationRequired (const juce::PluginDescription& description) const;
    /** The host lists' part of isIsolationRequired alone (a user retry after a crash). */
    bool isIsolationRequiredByLists (const juce::PluginDescription& description) const;
    /** Nothing of the plugin may run in this process, not even its creation: it carries a
        crash-recovery record, or a strict list entry isolates it. */
    bool mustLoadIsolated (const juce::PluginDescription& description) const;
    void setPluginFormatPreference (const juce::String& name, const juce::String& format);
    juce::String getPluginFormatPreference (const juce::String& name) const;
    void savePluginFormatPreferences();
    void loadPluginFormatPreferences();
    void savePluginHostFlags();
    void loadPluginHostFlags();
    /** A click on one of the four scan filter toggles (0 VST3, 1 AU, 2 CLAP, 3 VST2), after the
        toggle changed: the clicked one comes back on when VST3, AU and CLAP are all off; then
        the host flags are saved. */
    void scanFilterToggleClicked (int index);

    // ---- Crash sentinel and logs --------------------------------------------------------------
    void writePluginRuntimeSentinel (const juce::PluginDescription& description);
    void clearPluginRuntimeSentinel();
    /** Runs `destroy` (the deletion of a plugin unloaded earlier) with the sentinel naming that
        plugin, then puts back whatever the sentinel held before, so a crash in its destructor is
        put down to it and not to a plugin loaded since. */
    void destroyUnderRuntimeSentinel (const juce::PluginDescription& description, const std::function<void()>& destroy);
    void writeReprepareSentinel (const juce::PluginDescription& description);
    void clearReprepareSentinel (const juce::PluginDescription& description);
    /** The screen timer's re-prepare rule: mirrors `realtimeReprepareActive` into the sentinel. */
    void updateReprepareSentinel();
    void recoverFromPreviousPluginCrash();
    /** The status text of the last start-up crash recovery ("Recovered from previous plugin
        crash: ..."), empty when the previous run ended cleanly; the screens show it. */
    juce::String crashRecoveryMessage;
    void appendHostDiagnosticsLog (const juce::String& text);
    void appendPluginLiveTrace (const juce::String& text);
    /** Several lines in one append (the audio thread's queued lines, drained together), in order. */
    void appendPluginLiveTraceLines (const juce::StringArray& texts);
    void appendHostDiagnosticsLogLines (const juce::StringArray& texts);
    void resetPluginLiveTrace();

    // ---- State the screen and later parts read or set ------------------------------------------
    PluginTypeList knownPluginList;
    juce::AudioPluginFormatManager formatManager;
    bool clapFormatRegistered = false;

    juce::File pluginCacheFile, quarantineListFile, quarantineDescriptionsFile, scanStateFile,
        pluginStabilityFile, pluginFormatPreferencesFile, pluginHostFlagsFile, hostDiagnosticsLogFile,
        pluginLiveTraceFile, pluginRuntimeStateFile, runtimeHostStateFile, runtimeHostCommandFile,
        isolatedHostListFile, nativeUiAllowListFile, scanFailureListFile;

    juce::StringArray quarantineEntries;
    juce::StringArray isolatedHostListEntries;
    juce::StringArray nativeUiAllowListEntries;
    /** Lower-cased plugin name -> format name, keys compared ignoring case, in the order first set. */
    KeyedTextMap pluginFormatPreferences;

    /** Set by the sandbox scan while it runs. */
    bool scanRunning = false;

    // Widget states the rules read.
    juce::String pluginSearchFoldersText;
    ScanFilterToggles scanFilterToggles;
    bool hardwareSourceMode = false;
    bool minimalAuHostUiForAll = false;
    bool experimentalVst3LoadGate = true;
    bool experimentalVst3InitWorker = false;

    juce::String activePluginRuntimeKey;
    std::atomic<bool> realtimeReprepareActive { false };
    bool reprepareSentinelShown = false;

private:
    void timerCallback() override; // the validation ticker, every 60000 ms
    void setStatus (const juce::String& text);
    void storeStabilityRecord (const juce::String& key, const juce::String& state, const juce::String& reason);
    juce::String reasonFor (const juce::PluginDescription& description) const;

    PluginScreenHooks defaultHooks;
    PluginScreenHooks* hooks;

    mutable juce::CriticalSection stabilityLock;
    KeyedTextMap pluginStabilityStates;
    KeyedTextMap pluginStabilityReasons;

    juce::CriticalSection diagnosticsLogLock;
    juce::CriticalSection pluginLiveTraceLock;

    std::unique_ptr<juce::FileChooser> folderChooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginCatalogue)
    JUCE_DECLARE_NON_COPYABLE (PluginCatalogue)
};
