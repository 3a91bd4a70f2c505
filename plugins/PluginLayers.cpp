/*
 * Loads, plays and unloads the instrument plugins of two layers: layer 1 in this process or in a
 * separate helper process, layer 2 in this process. A layer-1 load runs from loadSelectedPlugin
 * through applyLoadedPluginInstance to completeLayer1Load; where the helper is needed, it waits in
 * hostStart until a poll or a cancel ends it through finishHostStart. runtimeHostPluginId shows
 * which path serves: empty for in-process play, "__starting__" while the helper comes up, then the
 * plugin's identifier. Instances are published to and withdrawn from the audio side under
 * pluginAudioLock. timerTick notices a helper that has exited and starts it again.
 */
#include "plugins/PluginLayers.h"

#include "plugins/PluginPreparation.h"
#include "plugins/EventLoopRounds.h"
#include "pluginhost/CorvantaClapPluginFormat.h"
#include "plugins/HelperProcess.h"
#include "plugins/PluginClassification.h"
#include "plugins/PluginLoadPolicy.h"
#include "plugins/PluginTextRules.h"
#include "plugins/SandboxScan.h"

namespace
{
juce::String yesNoText (bool flag) { return flag ? "yes" : "no"; }

// Without a device the plugin is laid out for stereo. A device with no active output still counts
// as one channel, so callers never prepare a plugin for zero channels.
int deviceOutputChannels (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return 2;
    return juce::jmax (1, device->getActiveOutputChannels().countNumberOfSetBits());
}
} // namespace

// Runs silent blocks without MIDI through a prepared processor. processBlock reads its input from
// and writes its output to the same buffer, so the buffer is as wide as the larger side: a plugin
// with 2 inputs and 16 outputs gets 16 channels even when the device has 2.
void runWarmupBlocks (juce::AudioProcessor& processor, int channels, int blockSize, int blockCount)
{
    const int numChannels = juce::jmax (1, channels, processor.getTotalNumOutputChannels(), processor.getTotalNumInputChannels());
    juce::AudioBuffer<float> buffer (numChannels, juce::jmax (32, blockSize));
    juce::MidiBuffer midi;
    for (int i = 0; i < blockCount; ++i)
    {
        // The buffer still holds the output of the previous block, which would otherwise be fed
        // back as input.
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

// With no hooks given, calls go to defaultHooks, which is why the rest of the class uses hooks
// without a null check. The helper client shares the clock, so its time limits and the restart
// gaps here run on the same time.
PluginLayers::PluginLayers (PluginCatalogue& catalogueToUse, PluginLayersHooks* hooksToUse, PluginClock& clockToUse)
    : catalogue (catalogueToUse), isolatedHost (clockToUse), hooks (hooksToUse != nullptr ? hooksToUse : &defaultHooks),
      clock (clockToUse)
{
    isolatedHost.helperExecutable = findPluginScanHelper (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

// The poll timer stops first so that no helper start can complete, and finish a load, in the
// middle of the teardown. Layer 2 goes before layer 1, as it may only exist beside an in-process
// layer 1.
PluginLayers::~PluginLayers()
{
    startPoll.stopTimer();
    unloadLayer2Plugin();
    unloadPlugin();
    stopIsolatedRuntimeHost();
    // No later round comes for this object: what it kept past an editor's close goes now.
    while (! retiredInstances.empty())
        destroyRetired (retiredInstances.front());
}

void PluginLayers::log (const juce::String& text) { catalogue.appendHostDiagnosticsLog (text); }

void PluginLayers::setStatus (const juce::String& text) { hooks->setStatusText (text); }

// Returns null with the reason in error when the plugin cannot be created. The rate of 44100 and
// the block size of 512 are only starting values: both layers are prepared again with the device's
// figures before they play. The CLAP format must be registered first or the format manager could
// not create such a plugin.
std::unique_ptr<juce::AudioPluginInstance> PluginLayers::createInstance (const juce::PluginDescription& description, juce::String& error)
{
    error.clear();
    catalogue.ensureClapFormatRegistered();
    return catalogue.formatManager.createPluginInstance (description, 44100.0, 512, error);
}

// ---- Layer 1 ---------------------------------------------------------------------------------

void PluginLayers::loadSelectedPlugin (bool userRetry)
{
    pluginReady = false;
    isolationFallbackBlocked = false;
    safety.reset();
    runtimeHostRestartAttempts = 0;
    runtimeHostLastRestartMs = 0;
    runtimeHostStartGivenUp = false;
    // completeLayer1Load measures the load time from here, so the time spent waiting for a helper
    // counts towards the slow-load limit too.
    pluginLoadStartMs = clock.nowMs();

    log ("loadSelectedPlugin: begin");
    catalogue.resetPluginLiveTrace();
    catalogue.appendPluginLiveTrace ("loadSelectedPlugin: begin (trace reset)");

    const int id = hooks->getChosenItemId (1);
    // Chooser ids begin at 2 for the first plugin. Id 5 gives position 3, and
    // layer1ChooserIndices[3] is then the index into chooserTypes. Both steps are range-checked,
    // since the chosen id and the lists come from different places.
    const int position = id - 2;
    if (id < 2 || ! juce::isPositiveAndBelow (position, layer1ChooserIndices.size())
        || ! juce::isPositiveAndBelow (layer1ChooserIndices[position], chooserTypes.size()))
    {
        setStatus ("Select a plugin first.");
        return;
    }
    // A copy, because the isolation rule below may replace it with the AudioUnit entry of the same
    // plugin.
    auto selected = chooserTypes[layer1ChooserIndices[position]];

    const auto policy = catalogue.computePluginLoadPolicy (selected);
    log ("loadSelectedPlugin: selected-policy risk=" + pluginRiskName (policy.risk) + " settle=" + juce::String (policy.settleMs)
         + " warmup=" + juce::String (policy.warmupBlocks) + " requireIsolated=" + yesNoText (policy.requireIsolated)
         + " skipWarmupProcessBlock=" + yesNoText (policy.skipWarmupProcessBlock) + " requireAudioThreadForWarmup="
         + yesNoText (policy.requireAudioThreadForWarmup) + " strictBlockSizeMatch=" + yesNoText (policy.strictBlockSizeMatch)
         + " useAVAudioEngineRendering=" + yesNoText (policy.useAVAudioEngineRendering));

    bool safeguards = false;
    if (catalogue.isIsolationRequired (selected))
    {
        log ("loadSelectedPlugin: policy/list requires isolated host");
        // A VST3 that must run isolated is exchanged for the first AudioUnit instrument of the
        // same name, ignoring case. Without such an entry the VST3 stays selected. From here on,
        // selected means the exchanged entry, in the status text, the failure records and the
        // crash check alike.
        if (selected.pluginFormatName.equalsIgnoreCase ("VST3"))
        {
            for (const auto& type : chooserTypes)
            {
                if (type.isInstrument && type.name.equalsIgnoreCase (selected.name) && type.pluginFormatName == "AudioUnit")
                {
                    selected = type;
                    safeguards = true;
                    log ("loadSelectedPlugin: isolated-host format override VST3 -> AudioUnit for " + selected.name);
                    break;
                }
            }
        }
    }
    setStatus ((safeguards ? "Applying isolated-host compatibility safeguards. " : "") + juce::String ("Loading plugin: ")
               + selected.name + " (" + selected.pluginFormatName + ")...");

    if (juce::juce_isRunningUnderDebugger())
    {
        setStatus ("Debugger detected: some complex plugins may fail to load. Test normal run if needed.");
        log ("loadSelectedPlugin: debugger-attached warning");
    }

    log ("loadSelectedPlugin: selected=" + selected.name + " format=" + selected.pluginFormatName + " id="
         + selected.createIdentifierString());
    if (isLargePluginVendor (selected))
        log ("loadSelectedPlugin: large-plugin-compat enabled for " + selected.name);

    if (! selected.isInstrument)
    {
        setStatus ("Only instruments are supported in this step.");
        return;
    }

    // The old plugin goes before the new one is created. unloadPlugin also clears the runtime
    // sentinel, isolatedOnly and isolationFallbackBlocked, so whatever this load sets of these
    // must come after it.
    unloadPlugin();
    // A user retry loads in process only when the plugin has a crash record. A retry of any other
    // plugin follows the ordinary rule below and may still be sent to the helper.
    crashRetryPending = userRetry && catalogue.hasCrashRecoveryRecord (selected);
    if (crashRetryPending)
        log ("loadSelectedPlugin: user retry in process of a plugin the program died in: " + selected.name);
    else if (catalogue.mustLoadIsolated (selected))
    {
        // Creating it here first would run the code that took the program down.
        loadIsolatedOnly (selected);
        return;
    }
    // Written before the plugin's code runs, so the record is already on disk if creating it ends
    // the program. The failure paths and unloadPlugin clear it again.
    catalogue.writePluginRuntimeSentinel (selected);
    log ("loadSelectedPlugin: createPluginInstance name=" + selected.name + " format=" + selected.pluginFormatName + " file="
         + selected.fileOrIdentifier);

    juce::String error;
    auto loaded = selected;
    auto instance = createInstance (selected, error);
    if (instance == nullptr)
    {
        log ("loadSelectedPlugin: createPluginInstance failed: " + (error.isNotEmpty() ? error : juce::String ("unknown error")));
        // The fallback is the first instrument with exactly the same name and another identifier,
        // usually the same plugin in another format; no further entry is tried if that one fails.
        // The pointer leads into chooserTypes, so the entry is copied to loaded before the list
        // can be rebuilt.
        const juce::PluginDescription* fallback = nullptr;
        for (const auto& type : chooserTypes)
            if (type.isInstrument && type.name == selected.name && type.createIdentifierString() != selected.createIdentifierString())
            {
                fallback = &type;
                break;
            }

        bool fallbackLoaded = false;
        if (fallback != nullptr)
        {
            setStatus ("Load failed (" + selected.pluginFormatName + "), trying fallback format...");
            log ("loadSelectedPlugin: create fallback attempt " + selected.pluginFormatName + " -> " + fallback->pluginFormatName);
            juce::String secondError;
            instance = createInstance (*fallback, secondError);
            if (instance != nullptr)
            {
                log ("loadSelectedPlugin: create fallback success");
                loaded = *fallback;
                // This text does not make the load a failure: applyLoadedPluginInstance looks at
                // error only when the instance is null.
                error = "Selected format failed; fallback loaded.";
                setStatus ("Load fallback OK: " + fallback->name + " (" + fallback->pluginFormatName + ")");
                fallbackLoaded = true;
            }
            else
            {
                log ("loadSelectedPlugin: create fallback failed: "
                     + (secondError.isNotEmpty() ? secondError : juce::String ("unknown error")));
                if (secondError.isNotEmpty())
                    error = secondError;
            }
        }
        if (! fallbackLoaded)
        {
            const auto reason = error.isNotEmpty() ? error : juce::String ("create-instance-failed");
            catalogue.setPluginStability (selected, "warn", reason);
            setStatus ("Load failed: " + selected.name + " [" + reason + "]");
        }
    }

    // A null instance is passed on as well. The call then disables the editor button, clears the
    // sentinel and refreshes the chooser, so this cleanup is kept in one place.
    applyLoadedPluginInstance (std::move (instance), selected, loaded, error);
}

// Takes ownership of the created instance, prepares it and decides where it plays. The two
// descriptions differ after a format fallback: failures are recorded against selected, the user's
// choice, while the policy, the format preference and the isolation check follow loaded, the
// plugin that really exists. On return the load is complete, failed, or waiting for the helper.
void PluginLayers::applyLoadedPluginInstance (std::unique_ptr<juce::AudioPluginInstance> instance,
                                              const juce::PluginDescription& selected, const juce::PluginDescription& loaded,
                                              const juce::String& error)
{
    if (instance == nullptr)
    {
        pluginReady = false;
        realtimeStrictBlockSize = false;
        setStatus ("Plugin load failed: " + error
                   + " - no quarantine; fix or retry, or use Hide Plugins if you want it removed from the list.");
        hooks->setShowUiEnabled (false);
        catalogue.setPluginStability (selected, "warn", error.isNotEmpty() ? error : juce::String ("create-instance-failed"));
        catalogue.clearPluginRuntimeSentinel();
        crashRetryPending = false;
        hooks->refreshPluginChooser();
        return;
    }

    const auto policy = catalogue.computePluginLoadPolicy (loaded);
    realtimeStrictBlockSize = policy.strictBlockSizeMatch;
    log ("[LoadPolicy] " + loaded.name + " | risk=" + pluginRiskName (policy.risk) + " | settle=" + juce::String (policy.settleMs)
         + "ms | warmup=" + juce::String (policy.warmupBlocks) + " | isolated=" + yesNoText (policy.isolated) + " | requireIsolated="
         + yesNoText (policy.requireIsolated) + " | genericEditor=" + yesNoText (policy.genericEditor) + " | pauseDeviceOnUiOpen="
         + yesNoText (policy.pauseDeviceOnUiOpen) + " | skipWarmupProcessBlock=" + yesNoText (policy.skipWarmupProcessBlock)
         + " | requireAudioThreadForWarmup=" + yesNoText (policy.requireAudioThreadForWarmup) + " | strictBlockSizeMatch="
         + yesNoText (policy.strictBlockSizeMatch) + " | useAVAudioEngineRendering=" + yesNoText (policy.useAVAudioEngineRendering));

    bool kept = false;
    {
        const juce::ScopedLock audioLock (pluginAudioLock);
        try
        {
            // The plugin is prepared in full just below, so a re-prepare queued earlier has
            // nothing left to do.
            safety.deferredReprepareQueued = false;
            auto* device = hooks->getCurrentAudioDevice();
            // Renders use the clamped rate; the real-time preparation uses the device's own rate,
            // since nothing between the plugin and the device resamples.
            double realtimeRate = currentSampleRate.load();
            if (device != nullptr)
            {
                currentSampleRate = clampPluginSampleRate (device->getCurrentSampleRate());
                currentBlockSize = preparedBlockSizeForDevice (device);
                // A device that reports no rate gives 0, which must not reach the plugin; the
                // clamped rate stands in for it.
                if (device->getCurrentSampleRate() > 0.0)
                    realtimeRate = device->getCurrentSampleRate();
                else
                    realtimeRate = currentSampleRate.load();
            }
            const int blockSize = currentBlockSize.load();
            log ("loadSelectedPlugin: configurePluginForLoad + eager prepare");
            const int channels = deviceOutputChannels (device);
            log ("loadSelectedPlugin: stereo-first bus layout");
            // The order matters: the bus layout is set first, preparing allocates for that layout,
            // and the warm-up may only process a prepared plugin. An exception from any of the
            // three ends in the catch below, with the instance still held by the local pointer.
            configurePluginForLoad (*instance, realtimeRate, blockSize, channels);
            preparePluginForRealtime (*instance, realtimeRate, blockSize, channels, false);
            runStartupWarmup (*instance, channels, blockSize, policy);
            pluginPreparedForRealtime = true;
            // Zero stands for no deadline. With a settle time of 500 ms and the clock at 10,000
            // the deadline is 10,500.
            settleDeadlineMs = policy.settleMs >= 1 ? clock.nowMs() + policy.settleMs : 0;
            log ("loadSelectedPlugin: eager preparePluginForRealtime success");
            // The instance is published only once every step that runs plugin code has succeeded,
            // so realtimePlugin never points to a half-prepared plugin.
            pluginInstance = std::move (instance);
            realtimePlugin = pluginInstance.get();
            kept = true;
        }
        catch (...)
        {
            realtimePlugin = nullptr;
            pluginReady = false;
            pluginPreparedForRealtime = false;
            settleDeadlineMs = 0;
            log ("loadSelectedPlugin: eager preparePluginForRealtime failed");
        }
    }
    // After a failure this destroys the plugin, outside the audio lock. After a success the
    // pointer is already empty and nothing happens.
    instance.reset();

    if (! kept)
    {
        pluginReady = false;
        realtimeStrictBlockSize = false;
        setStatus ("Plugin load failed: prepare-for-realtime failed - no quarantine; retry or use Hide Plugins.");
        hooks->setShowUiEnabled (false);
        catalogue.setPluginStability (selected, "warn", "prepare-for-realtime-failed");
        catalogue.clearPluginRuntimeSentinel();
        crashRetryPending = false;
        hooks->refreshPluginChooser();
        return;
    }

    // It is the format that really loaded that is remembered, so after a fallback the working
    // format is stored for this name and not the one that failed.
    if (loaded.name.isNotEmpty() && loaded.pluginFormatName.isNotEmpty())
        catalogue.setPluginFormatPreference (loaded.name, loaded.pluginFormatName);

    // When set, a helper that fails or exits does not hand the plugin back to in-process play;
    // restartIsolatedRuntimeHostIfNeeded brings the helper up again instead.
    isolationFallbackBlocked = catalogue.matchesIsolationRequireEntry (loaded);
    log ("loadSelectedPlugin: isolation-required=" + yesNoText (isolationFallbackBlocked));
    log ("loadSelectedPlugin: success");

    // A retry plays in process: only the lists may still send it to the helper.
    // (A fallback of another format is no retry of the plugin that crashed.)
    crashRetryLoaded = crashRetryPending && loaded.createIdentifierString() == selected.createIdentifierString();
    crashRetryDescription = selected;
    crashRetryPending = false;
    // In process the plugin is ready at once. In the other case the instance made here is kept
    // although the helper plays: it carries the editor, and its state is handed to the helper with
    // each rendered note.
    if (crashRetryLoaded ? ! catalogue.isIsolationRequiredByLists (loaded) : ! catalogue.isIsolationRequired (loaded))
    {
        setRuntimeHostPluginId ({});
        isolatedHost.runtimeHostState = 0;
        pluginReady = true;
        firstRealtimeCallbackPending = true;
        completeLayer1Load (loaded, {}, policy.settleMs);
    }
    else
    {
        // The rest of the load follows when the helper reports (pollIsolatedHostStart).
        HostStart start;
        start.description = loaded;
        start.purpose = HostStart::Purpose::load;
        start.settleMs = policy.settleMs;
        beginIsolatedHostForLoad (start);
    }
}

// Ends a layer-1 load that has an instance in this process, whether or not a helper plays it. A
// load over slowLoadLimitMs is recorded in the plugin's stability history; one within the limit,
// the limit itself included, removes an earlier slow-load tag, so a single slow start does not
// mark a plugin for good.
void PluginLayers::completeLayer1Load (const juce::PluginDescription& loaded, const juce::String& suffix, int settleMs)
{
    const auto elapsed = clock.nowMs() - pluginLoadStartMs;
    if (elapsed <= slowLoadLimitMs)
    {
        bool changed = false;
        // The stability may be filed under the identifier or under the file, so both keys are
        // cleaned. Only the tag leaves the reason; the state and any other reason stay, and the
        // list is saved once after both keys.
        for (const auto& key : { pluginIdentifierKey (loaded), pluginFileKey (loaded) })
        {
            if (key.isEmpty())
                continue;
            const auto reason = catalogue.getStabilityReasonForKey (key);
            const auto cleaned = removeSlowLoadHistoryTag (reason);
            if (cleaned != reason)
            {
                catalogue.setStabilityForKey (key, catalogue.getStabilityStateForKey (key), cleaned);
                changed = true;
            }
        }
        if (changed)
        {
            catalogue.savePluginStability();
            log ("loadSelectedPlugin: removed stale history-slow-load tag (load " + juce::String (elapsed) + "ms)");
        }
    }
    else
    {
        catalogue.recordSlowLoadHistory (loaded);
        log ("loadSelectedPlugin: slow-load history recorded (" + juce::String (elapsed) + "ms)");
    }

    finishLayer1Load (loaded, suffix, true);
    openEditorAfterSettle (settleMs);
}

// Puts layer 1 into its waiting state and starts the helper. The "__starting__" identifier already
// counts as isolated play, so a second layer is refused during the wait, and pluginReady stays
// false until the helper's outcome is known.
void PluginLayers::beginIsolatedHostForLoad (const HostStart& start)
{
    pluginReady = false;
    setRuntimeHostPluginId ("__starting__");
    isolatedHost.runtimeHostState = 1;
    {
        // Notes still queued belong to the time before the load and would sound late. The audio
        // lock is taken before the queue lock here and in unloadPlugin; taking them in the
        // opposite order elsewhere could deadlock.
        const juce::ScopedLock audioLock (pluginAudioLock);
        const juce::ScopedLock queueLock (pluginMidiQueueLock);
        pluginMidiQueue.clear();
        safety.previewNoteCount = 0;
    }
    firstRealtimeCallbackPending = true;
    // If the helper cannot even be launched, this call finishes the load before it returns. That
    // is why the state above has to be complete by now.
    beginHostStart (start);
}

// Applies the helper's outcome to layer 1 and returns the sentence added to the "Loaded" status.
// runtimeHostState is 1 while starting, 2 when running and 0 without a helper. A failed start
// leaves the plugin playable in process, unless isolationFallbackBlocked is set; then pluginReady
// stays false and the layer is silent.
juce::String PluginLayers::takeHostStartForLoad (const juce::PluginDescription& loaded, bool started, const juce::String& hostError)
{
    if (started)
    {
        setRuntimeHostPluginId (loaded.createIdentifierString());
        isolatedHost.setPluginId (runtimeHostPluginId);
        isolatedHost.runtimeHostState = 2;
        pluginReady = true;
        log ("loadSelectedPlugin: isolated runtime host enabled for " + loaded.name);
        return " Isolated runtime active.";
    }
    setRuntimeHostPluginId ({});
    isolatedHost.runtimeHostState = 0;
    if (! isolationFallbackBlocked)
    {
        pluginReady = true;
        log ("loadSelectedPlugin: isolated runtime host failed: " + hostError);
        return " Isolated runtime failed (" + hostError + "), using in-process fallback.";
    }
    log ("loadSelectedPlugin: isolated runtime host failed (fallback blocked): " + hostError);
    return " Isolated runtime failed (" + hostError + "). In-process blocked for safety.";
}

// Records what is loaded and brings the screen up to date. The name, format and identifier are
// kept as copies, because the chooser lists can be rebuilt while a later restart or unload still
// has to find the plugin. editorHere is false for a plugin without an instance in this process.
void PluginLayers::finishLayer1Load (const juce::PluginDescription& loaded, const juce::String& statusSuffix, bool editorHere)
{
    setStatus ("Loaded: " + loaded.name + " (" + loaded.pluginFormatName + ")." + statusSuffix);
    loadedPluginIdentifier = loaded.createIdentifierString();
    loadedPluginName = loaded.name;
    loadedPluginFormat = loaded.pluginFormatName;
    loadedPluginManufacturer = loaded.manufacturerName;
    loadedPluginFile = loaded.fileOrIdentifier;
    hooks->setShowUiEnabled (editorHere);

    // A second layer left on from the previous plugin cannot stay if the new layer 1 runs in the
    // helper or must not fall back to in-process play.
    if (hooks->isSecondLayerOn() && ! isDualLayerSupported())
    {
        hooks->turnSecondLayerOff();
        unloadLayer2Plugin();
    }
    hooks->refreshLayer2ToggleTooltip();
    hooks->refreshPluginChooser();
    hooks->refreshRoundRobin (false);
}

// Loads a plugin that may not be created in this process at all. isolationFallbackBlocked is set
// because there is no instance to fall back to: if the helper fails, the layer stays silent. The
// start carries no settle time, since no editor opens at the end of this path.
void PluginLayers::loadIsolatedOnly (const juce::PluginDescription& selected)
{
    const bool crashMarked = catalogue.hasCrashRecoveryRecord (selected);
    log ("loadSelectedPlugin: " + juce::String (crashMarked ? "crash-marked" : "strictly isolated")
         + " plugin runs in the isolated host only (no in-process instance): " + selected.name);
    isolatedOnly = true;
    isolationFallbackBlocked = true;
    HostStart start;
    start.description = selected;
    start.purpose = HostStart::Purpose::isolatedOnlyLoad;
    start.crashMarked = crashMarked;
    beginIsolatedHostForLoad (start);
}

// Opens the editor a little after the plugin has settled: a settle time of 500 ms gives 620 ms,
// and a zero or negative one gives at least 120 ms. By then the object may be gone or the plugin
// unloaded, hence the weak reference and the check of pluginReady.
void PluginLayers::openEditorAfterSettle (int settleMs)
{
    juce::WeakReference<PluginLayers> weak (this);
    juce::Timer::callAfterDelay (juce::jmax (120, settleMs + 120), [weak]
    {
        auto* self = weak.get();
        if (self == nullptr || ! self->pluginReady)
            return;
        bool hasEditor = self->realtimePlugin.load() != nullptr;
        if (! hasEditor)
            if (auto* clap = self->currentClapPlugin())
                hasEditor = clap->hasEditor();
        if (hasEditor && ! self->hooks->isHardwareSource())
            self->hooks->showPluginWindow();
    });
}

// Must follow preparePluginForRealtime, and both layers call it while holding the audio lock. A
// policy that skips the warm-up wins over one that wants it on the audio thread, and in neither
// case is a block processed here. Otherwise at least one block runs, even with warmupBlocks at 0.
void PluginLayers::runStartupWarmup (juce::AudioProcessor& processor, int channels, int blockSize,
                                     const PluginCatalogue::PluginLoadPolicy& policy)
{
    if (policy.skipWarmupProcessBlock)
        log ("loadSelectedPlugin: startup warmup skipped by policy");
    else if (policy.requireAudioThreadForWarmup)
        log ("loadSelectedPlugin: startup warmup deferred (requires audio-thread context)");
    else
        runWarmupBlocks (processor, channels, blockSize, juce::jmax (1, policy.warmupBlocks));
}

// Takes layer 1 down in a fixed order: withdraw it from the audio side, stop the helper, close the
// editor, then release the instance. Calling it with nothing loaded is harmless, as each step
// copes with an empty layer. Any helper start still under way is dropped with it.
void PluginLayers::unloadPlugin()
{
    ++pluginLoadGeneration;
    pluginReady = false;
    firstRealtimeCallbackPending = false;
    catalogue.realtimeReprepareActive = false;
    realtimeStrictBlockSize = false;
    safety.bypassed = false;
    safety.firstRenderPending = false;
    safety.deferredReprepareQueued = false;
    runtimeHostLastRestartMs = 0;
    runtimeHostRestartAttempts = 0;
    runtimeHostStartGivenUp = false;

    {
        // The callback uses the plugin under this lock, so once the lock is released it can no
        // longer reach the instance. The instance itself lives on until its editor is gone.
        const juce::ScopedLock audioLock (pluginAudioLock);
        realtimePlugin = nullptr;
        const juce::ScopedLock queueLock (pluginMidiQueueLock);
        pluginMidiQueue.clear();
    }

    stopIsolatedRuntimeHost();
    // A JUCE editor refers to its processor, so the window has to be deleted while the instance
    // still exists.
    hooks->deletePluginWindow();

    // Read now, because the block below clears the loaded fields from which the description is
    // found. The retry details are copied for the same reason: they are needed after the members
    // have been reset.
    const auto current = getCurrentPluginDescription();
    const bool closingRetry = crashRetryLoaded && pluginInstance != nullptr;
    const auto retried = crashRetryDescription;
    crashRetryLoaded = false;
    isolatedOnly = false;
    std::unique_ptr<juce::AudioPluginInstance> closing;
    {
        const juce::ScopedLock audioLock (pluginAudioLock);
        profilePluginState.reset();
        if (pluginInstance != nullptr)
        {
            pluginInstance->releaseResources();
            // Its editor closed in this round: the instance keeps what the editor's pending
            // descriptor callbacks use until a later round.
            if (EventLoopRounds::get().editorClosedThisRound())
                closing = std::move (pluginInstance);
            // Destroys the instance here, unless the line above has moved it to closing; then this
            // pointer is already empty.
            pluginInstance.reset();
        }
        pluginPreparedForRealtime = false;
        safety.reset();
        settleDeadlineMs = 0;
        catalogue.clearReprepareSentinel (current);
        catalogue.reprepareSentinelShown = false;
        loadedPluginIdentifier.clear();
        loadedPluginName.clear();
        loadedPluginFormat.clear();
        loadedPluginManufacturer.clear();
        loadedPluginFile.clear();
        isolationFallbackBlocked = false;
        const juce::ScopedLock queueLock (pluginMidiQueueLock);
        pluginMidiQueue.clear();
    }
    hooks->setShowUiEnabled (false);
    hooks->refreshLayer1LoadButtons();
    hooks->refreshLayer2LoadButtons();
    catalogue.clearPluginRuntimeSentinel();
    // Everything but this is captured by value, since the call may come in a later event loop
    // round, when another plugin may already have been loaded. It must run after the instance is
    // destroyed: only then is it known that closing did not end the program.
    const auto closedCleanly = [this, closingRetry, retried]
    {
        if (! closingRetry)
            return;
        // The retried plugin loaded and closed without taking the program down.
        catalogue.clearCrashRecoveryRecord (retried);
        log ("unloadPlugin: retried plugin closed cleanly, crash mark cleared: " + retried.name);
        hooks->refreshPluginChooser();
    };
    if (closing != nullptr)
    {
        // The runtime sentinel has been cleared above, yet destroying the plugin still runs its
        // code. The late destruction is therefore wrapped in a sentinel of its own, for the
        // description taken before the unload.
        retireInstance (std::move (closing), [this, current, closedCleanly] (std::unique_ptr<juce::AudioPluginInstance>& instance)
        {
            catalogue.destroyUnderRuntimeSentinel (current, [&instance] { instance.reset(); });
            closedCleanly();
        });
    }
    else
    {
        closedCleanly();
    }
    hooks->refreshRoundRobin (false);
}

// Keeps an instance alive beyond the current event loop round and passes it to destroy, if given,
// in a later one. The posted call shares the record but holds only a weak reference to this
// object, so it does nothing once the object is gone.
void PluginLayers::retireInstance (std::unique_ptr<juce::AudioPluginInstance> instance,
                                   std::function<void (std::unique_ptr<juce::AudioPluginInstance>&)> destroy)
{
    auto record = std::make_shared<RetiredInstance>();
    record->instance = std::move (instance);
    record->destroy = std::move (destroy);
    retiredInstances.push_back (record);
    juce::WeakReference<PluginLayers> weak (this);
    EventLoopRounds::get().releaseInLaterRound ([weak, record]
    {
        if (auto* self = weak.get())
            self->destroyRetired (record);
    });
}

void PluginLayers::destroyRetired (const std::shared_ptr<RetiredInstance>& record)
{
    retiredInstances.erase (std::remove (retiredInstances.begin(), retiredInstances.end(), record), retiredInstances.end());
    if (record->instance == nullptr)
        return;
    if (record->destroy)
        record->destroy (record->instance);
    record->instance.reset();
}

// Finds the full description of the loaded plugin by its identifier, first in the known plugins
// and then in the chooser. If the plugin has left both lists, a partial description is built from
// the stored fields. The manufacturer is then known only with an instance in this process, and
// with nothing loaded the fields stay empty.
juce::PluginDescription PluginLayers::getCurrentPluginDescription() const
{
    if (loadedPluginIdentifier.isNotEmpty())
    {
        for (const auto& type : catalogue.knownPluginList.getTypes())
            if (type.createIdentifierString().equalsIgnoreCase (loadedPluginIdentifier))
                return type;
        for (const auto& type : chooserTypes)
            if (type.createIdentifierString().equalsIgnoreCase (loadedPluginIdentifier))
                return type;
    }
    juce::PluginDescription description;
    description.fileOrIdentifier = loadedPluginIdentifier;
    description.name = loadedPluginName;
    description.pluginFormatName = loadedPluginFormat;
    if (pluginInstance != nullptr)
        description.manufacturerName = pluginInstance->getPluginDescription().manufacturerName;
    if (description.fileOrIdentifier.isEmpty())
        description.fileOrIdentifier = loadedPluginFile;
    return description;
}

// Returns null with no instance, for a plugin of another format, and for a CLAP plugin that runs
// only in the helper. The pointer belongs to the instance and ends with it.
ph::IPlugin* PluginLayers::currentClapPlugin() const
{
    if (auto* clap = dynamic_cast<CorvantaPhClapAudioPluginInstance*> (pluginInstance.get()))
        return clap->getPlugin();
    return nullptr;
}

// Both layers play in this process, so layer 1 needs an instance here and no helper. The
// identifier is non-empty from the moment a helper start begins, so the wait for a helper rules a
// second layer out as well.
bool PluginLayers::isDualLayerSupported() const
{
    return pluginInstance != nullptr && runtimeHostPluginId.isEmpty() && ! isolationFallbackBlocked;
}

// ---- Layer 2 ---------------------------------------------------------------------------------

void PluginLayers::loadSelectedPluginLayer2()
{
    if (! hooks->isSecondLayerOn())
        return;
    // The same conditions as isDualLayerSupported, checked again here because layer 1 may have
    // changed since the toggle was switched on.
    if (pluginInstance == nullptr || runtimeHostPluginId.isNotEmpty() || isolationFallbackBlocked)
    {
        setStatus ("Second layer: layer 1 must use the normal in-process VST3/AU path (not CLAP, isolated host, or AVAudioEngine).");
        return;
    }
    const int id = hooks->getChosenItemId (2);
    const int position = id - 2;
    if (id < 2 || ! juce::isPositiveAndBelow (position, layer2ChooserIndices.size())
        || ! juce::isPositiveAndBelow (layer2ChooserIndices[position], chooserTypes.size()))
    {
        setStatus ("Layer 2: select an instrument first.");
        return;
    }
    const auto chosen = chooserTypes[layer2ChooserIndices[position]];
    if (! chosen.isInstrument)
    {
        setStatus ("Layer 2: instruments only.");
        return;
    }
    if (catalogue.mustLoadIsolated (chosen))
    {
        // Layer 2 plays only in process, and this plugin may not even be created here.
        setStatus ("Layer 2: CLAP, isolated host, and AVAudioEngine are not supported for dual instrument mode.");
        return;
    }

    // Reached only after every check on the choice has passed, so a refused choice leaves the
    // layer 2 already loaded untouched.
    unloadLayer2Plugin();
    catalogue.writePluginRuntimeSentinel (chosen);
    log ("loadSelectedPluginLayer2: create name=" + chosen.name + " format=" + chosen.pluginFormatName);
    juce::String error;
    auto instance = createInstance (chosen, error);
    if (instance == nullptr)
    {
        log ("loadSelectedPluginLayer2: create failed: " + (error.isNotEmpty() ? error : juce::String ("unknown error")));
        catalogue.setPluginStability (chosen, "warn", error.isNotEmpty() ? error : juce::String ("create-instance-failed"));
        setStatus ("Layer 2 load failed: " + chosen.name + " [" + (error.isNotEmpty() ? error : juce::String ("unknown")) + "]");
        catalogue.clearPluginRuntimeSentinel();
        hooks->refreshPluginChooser();
        return;
    }
    loadLayer2 (std::move (instance), chosen);
}

// Prepares and publishes layer 2 as applyLoadedPluginInstance does layer 1, but without a helper
// or a fallback. It refuses more than the check before creation does: plugins that need
// AVAudioEngine rendering, those on the isolation lists and CLAP. A refused instance is destroyed
// when the function returns.
void PluginLayers::loadLayer2 (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::PluginDescription& chosen)
{
    const auto policy = catalogue.computePluginLoadPolicy (chosen);
    if (policy.useAVAudioEngineRendering || catalogue.isIsolationRequired (chosen) || catalogue.matchesIsolationRequireEntry (chosen)
        || chosen.pluginFormatName == "CLAP")
    {
        setStatus ("Layer 2: CLAP, isolated host, and AVAudioEngine are not supported for dual instrument mode.");
        catalogue.setPluginStability (chosen, "warn", "layer2-unsupported-path");
        catalogue.clearPluginRuntimeSentinel();
        hooks->refreshPluginChooser();
        return;
    }

    bool kept = false;
    {
        const juce::ScopedLock audioLock (pluginAudioLock);
        try
        {
            log ("loadLayer2: configure + prepare");
            auto* device = hooks->getCurrentAudioDevice();
            const int channels = deviceOutputChannels (device);
            // The rate and block size are only read here, not set: both layers feed the same
            // device, so layer 2 has to fit the values already in use.
            const double rate = (device != nullptr && device->getCurrentSampleRate() > 0.0) ? device->getCurrentSampleRate()
                                                                                             : currentSampleRate.load();
            configurePluginForLoad (*instance, rate, currentBlockSize.load(), channels);
            preparePluginForRealtime (*instance, rate, currentBlockSize.load(), channels, false);
            runStartupWarmup (*instance, channels, currentBlockSize.load(), policy);
            // As for layer 1, publishing comes last, so an exception before this point leaves
            // nothing for the audio side to find.
            layer2Instance = std::move (instance);
            realtimeLayer2Plugin = layer2Instance.get();
            kept = true;
        }
        catch (...)
        {
            realtimeLayer2Plugin = nullptr;
            log ("loadLayer2: prepare failed");
        }
    }
    instance.reset();

    if (kept)
    {
        loadedLayer2Identifier = chosen.createIdentifierString();
        setStatus ("Layer 2 loaded: " + chosen.name + " (" + chosen.pluginFormatName
                   + "). Optional: Calibrate v127 if you want input gain matched to v127 peaks.");
        hooks->refreshLayer2LoadButtons();
        catalogue.clearPluginRuntimeSentinel();
        hooks->refreshPluginChooser();
        hooks->refreshLayer2ToggleTooltip();
        hooks->refreshRoundRobin (false);
    }
    else
    {
        layer2Instance.reset();
        loadedLayer2Identifier.clear();
        setStatus ("Layer 2: prepare for realtime audio failed.");
        catalogue.clearPluginRuntimeSentinel();
        hooks->refreshPluginChooser();
    }
}

// Follows the order of layer 1: close the editor, withdraw the pointer under the lock, then
// release the instance. It is also called with no layer 2 loaded, before each new load for
// example.
void PluginLayers::unloadLayer2Plugin()
{
    hooks->deletePluginWindowLayer2();
    {
        const juce::ScopedLock audioLock (pluginAudioLock);
        realtimeLayer2Plugin = nullptr;
    }
    std::unique_ptr<juce::AudioPluginInstance> closing;
    {
        const juce::ScopedLock audioLock (pluginAudioLock);
        if (layer2Instance != nullptr)
        {
            layer2Instance->releaseResources();
            // As for layer 1: an editor closed in this round may still have callbacks due.
            if (EventLoopRounds::get().editorClosedThisRound())
                closing = std::move (layer2Instance);
            layer2Instance.reset();
        }
    }
    // With no destroy function given, the instance is simply released in the later round; unlike
    // layer 1 it gets no sentinel and no crash record to clear.
    if (closing != nullptr)
        retireInstance (std::move (closing), {});
    loadedLayer2Identifier.clear();
    hooks->refreshLayer2LoadButtons();
    hooks->refreshRoundRobin (true);
}

// ---- Isolated runtime host -------------------------------------------------------------------

void PluginLayers::useCatalogueHostFiles()
{
    // Fills in only the paths that are still empty, so a path set on the client beforehand stays
    // in force.
    if (isolatedHost.stateFile == juce::File())
        isolatedHost.stateFile = catalogue.runtimeHostStateFile;
    if (isolatedHost.commandFile == juce::File())
        isolatedHost.commandFile = catalogue.runtimeHostCommandFile;
    if (isolatedHost.dataFolder == juce::File())
        isolatedHost.dataFolder = catalogue.runtimeHostStateFile.getParentDirectory();
}

// Called once a helper runs. The kept state is sent only for a plugin that has no instance here;
// for the others renderNoteInIsolatedHost passes the live instance's state with each note. A state
// the helper does not take is logged, and the start still counts as a success.
void PluginLayers::sendKeptStateToStartedHost (const juce::PluginDescription& description)
{
    isolatedHost.setPluginId (description.createIdentifierString());
    // A helper started anew (a restart included) plays the profile's patch, not the default.
    const auto state = getProfilePluginState();
    juce::String problem;
    if (isolatedOnly && ! state.isEmpty() && ! isolatedHost.sendPluginState (state, problem))
        log ("isolated host: profile plugin state not taken: " + problem);
}

// Begins an asynchronous helper start. On success hostStart holds the request and the timer polls
// it. If the launch itself fails, finishHostStart runs inside this call and hostStart is never
// set, so callers must have their own state ready before calling.
void PluginLayers::beginHostStart (const HostStart& start)
{
    useCatalogueHostFiles();
    juce::String error;
    if (! isolatedHost.beginStart (start.description, error))
    {
        finishHostStart (start, false, error);
        return;
    }
    hostStart = start;
    log ("runtime host: starting for " + start.description.name);
    // The text is made from hostStart, so hostStart has to be set before this.
    setStatus (hostStartText());
    startPoll.startTimer (IsolatedHostClient::startPollMs);
    hooks->isolatedHostStartChanged();
}

void PluginLayers::pollIsolatedHostStart()
{
    if (! hostStart.has_value())
    {
        startPoll.stopTimer();
        return;
    }
    juce::String error;
    const auto step = isolatedHost.pollStart (error);
    if (step == IsolatedHostClient::StartStep::starting)
        return;
    // Any step other than starting ends the wait, and whatever is not running counts as a failure
    // with the client's error text.
    endHostStart (step == IsolatedHostClient::StartStep::running, error);
}

// Ends the start as a failure with an error text that finishHostStart recognises as given up, so
// timerTick does not launch the helper again behind the user's back.
void PluginLayers::cancelIsolatedHostStart()
{
    if (! hostStart.has_value())
        return;
    log ("runtime host: start cancelled by the user for " + hostStart->description.name);
    isolatedHost.stop();
    endHostStart (false, "runtime-host-cancelled");
}

// Needs a start under way; both callers check for it. hostStart is copied and cleared before
// finishHostStart, because that calls hooks and may ask whether a helper is still starting, and
// the answer must be no by then.
void PluginLayers::endHostStart (bool started, const juce::String& error)
{
    const auto start = *hostStart;
    hostStart.reset();
    startPoll.stopTimer();
    finishHostStart (start, started, error);
    hooks->isolatedHostStartChanged();
}

bool PluginLayers::isIsolatedHostStarting() const
{
    return hostStart.has_value();
}

juce::String PluginLayers::isolatedHostStartPluginName() const
{
    return hostStart.has_value() ? hostStart->description.name : juce::String();
}

juce::String PluginLayers::hostStartText() const
{
    if (! hostStart.has_value())
        return {};
    if (hostStart->purpose == HostStart::Purpose::restart)
        return "Restarting isolated host for " + hostStart->description.name + " (attempt " + juce::String (hostStart->attempt) + ")...";
    return "Starting isolated host for " + hostStart->description.name + "...";
}

// Progress as a share of the time limit, not of real work: 5,000 ms of a 20,000 ms limit gives
// 0.25. It stays at 1 past the limit, and a limit of zero gives 0 rather than a division by zero.
double PluginLayers::isolatedHostStartFraction() const
{
    if (! hostStart.has_value() || isolatedHost.startLimitMs <= 0)
        return 0.0;
    return juce::jlimit (0.0, 1.0, (double) isolatedHost.startElapsedMs() / (double) isolatedHost.startLimitMs);
}

// The single place where a helper start ends, well or badly, for all three purposes. A load goes
// on to complete layer 1 whether or not the helper came up, while a restart only changes the
// playing state, because the plugin already counts as loaded.
void PluginLayers::finishHostStart (const HostStart& start, bool started, const juce::String& error)
{
    // A start that ran out of time (or that the user called off) is not tried again by itself: the
    // helper would only hang as long once more. A new load starts afresh.
    const bool givenUp = ! started && (error == "runtime-host-timeout" || error == "runtime-host-cancelled");
    if (givenUp)
        runtimeHostStartGivenUp = true;

    if (start.purpose != HostStart::Purpose::restart)
    {
        auto suffix = takeHostStartForLoad (start.description, started, error);
        if (started)
            sendKeptStateToStartedHost (start.description);
        // This path skips completeLayer1Load, so its load time is neither judged nor recorded and
        // no editor is scheduled.
        if (start.purpose == HostStart::Purpose::isolatedOnlyLoad)
        {
            if (start.crashMarked)
                suffix << " It ended the program last time: press Retry to load it in this program again.";
            // Without an instance here there is no editor: it would have to run in this process.
            finishLayer1Load (start.description, suffix, false);
        }
        else
        {
            completeLayer1Load (start.description, suffix, start.settleMs);
        }
        return;
    }

    if (started)
    {
        setRuntimeHostPluginId (start.description.createIdentifierString());
        sendKeptStateToStartedHost (start.description);
        isolatedHost.runtimeHostState = 2;
        pluginReady = true;
        firstRealtimeCallbackPending = true;
        // A recovered helper gets its full number of attempts again if it exits later.
        runtimeHostRestartAttempts = 0;
        setStatus ("Isolated host recovered automatically for " + start.description.name + ".");
        return;
    }
    // The empty identifier ends the starting state. With no helper running and the start not given
    // up, a later timerTick makes the next attempt. If maxRestartAttempts were 3, attempts 1 and 2
    // would report a retry and attempt 3 would ask for a reload.
    setRuntimeHostPluginId ({});
    isolatedHost.runtimeHostState = 0;
    pluginReady = false;
    if (givenUp)
        setStatus ("Isolated host restart for " + start.description.name + " failed (" + error + "). Please reload plugin.");
    else
        setStatus (start.attempt < maxRestartAttempts
                       ? "Isolated host restart attempt " + juce::String (start.attempt) + " failed (" + error + "). Retrying..."
                       : "Isolated host restart failed (" + error + "). Please reload plugin.");
}

void PluginLayers::sendRuntimeHostCommand (const juce::String& command, int note, int velocity)
{
    isolatedHost.sendCommand (command, note, velocity);
}

// Renders one note through the helper and returns false at once if none is running. The state is
// fetched again for each note, so changes made in the editor of the instance here reach the
// helper. The lock covers only that fetch; the render waits for another process and must not keep
// the audio callback out.
bool PluginLayers::renderNoteInIsolatedHost (int note, int velocity, int sustainSamples, int tailSamples,
                                             juce::AudioBuffer<float>& output, const std::atomic<bool>* cancel, int limitMs)
{
    if (! isolatedHost.isRunning())
        return false;
    juce::MemoryBlock state;
    {
        const juce::ScopedLock audioLock (pluginAudioLock);
        if (pluginInstance != nullptr)
            pluginInstance->getStateInformation (state);
        else
            state = profilePluginState; // a plugin that runs only in the helper has no instance here
    }
    const double rate = currentSampleRate.load();
    // The helper takes milliseconds: 22,050 samples at 44,100 Hz become 500. Rounding may bring a
    // very short sustain to 0, so at least 1 ms is asked for, while a tail of 0 is allowed.
    const int durationMs = juce::jmax (1, (int) std::llround (sustainSamples * 1000.0 / rate));
    const int tailMs = juce::jmax (0, (int) std::llround (tailSamples * 1000.0 / rate));
    return isolatedHost.render (note, velocity, durationMs, tailMs, rate, state, output, cancel, limitMs);
}

// The state is kept in any case, so a later helper start can send it again even if sending fails
// now. False means only that a running helper did not take it; problem then says why.
bool PluginLayers::keepProfilePluginState (const juce::MemoryBlock& state, juce::String& problem)
{
    {
        const juce::ScopedLock audioLock (pluginAudioLock);
        profilePluginState = state;
    }
    // A helper still starting is sent the kept state the moment it runs.
    if (! isolatedOnly || state.isEmpty() || isIsolatedHostStarting())
        return true;
    if (isolatedHost.sendPluginState (state, problem))
        return true;
    log ("profile plugin state for the isolated host: " + problem);
    return false;
}

juce::String PluginLayers::layer1IdentifierForProfileState() const
{
    // A load waiting for its helper has its instance (or, isolated only, none) but is not yet
    // "loaded": the profile's state is meant for it all the same.
    if (hostStart.has_value() && hostStart->purpose != HostStart::Purpose::restart)
        return hostStart->description.createIdentifierString();
    return loadedPluginIdentifier;
}

juce::MemoryBlock PluginLayers::getProfilePluginState() const
{
    const juce::ScopedLock audioLock (pluginAudioLock);
    return profilePluginState;
}

// Asks the helper for the plugin's present state and falls back on the last one kept. An empty
// answer counts as a failure, so it cannot replace a good kept state with nothing. After a
// fallback, problem tells the caller that the state returned may be older than what plays.
juce::MemoryBlock PluginLayers::isolatedPluginStateForSave (juce::String& problem)
{
    if (auto state = isolatedHost.readPluginState (problem))
    {
        if (! state->isEmpty())
        {
            const juce::ScopedLock audioLock (pluginAudioLock);
            profilePluginState = *state;
            return *state;
        }
        problem = "the plugin gave no state";
    }
    log ("profile save: isolated plugin state not read back: " + problem);
    return getProfilePluginState();
}

// Keeps isolatedHostServes in step with the identifier. Change the identifier only through here,
// or the two would disagree on whether the helper plays.
void PluginLayers::setRuntimeHostPluginId (const juce::String& identifier)
{
    runtimeHostPluginId = identifier;
    isolatedHostServes = identifier.isNotEmpty();
}

// Stops the helper without finishing a start that waits for it: finishHostStart is not called, so
// no load completes and no status is shown. pluginReady goes false as well, even where an instance
// here could play.
void PluginLayers::stopIsolatedRuntimeHost()
{
    isolatedHost.stop();
    setRuntimeHostPluginId ({});
    pluginReady = false;
    // A start under way is dropped with its helper: whatever asked for it is being undone.
    if (hostStart.has_value())
    {
        hostStart.reset();
        startPoll.stopTimer();
        hooks->isolatedHostStartChanged();
    }
}

void PluginLayers::checkIsolatedRuntimeHostExit()
{
    // A job renders through the helper: it notices the exit itself and fails its note; switching
    // the plugin to in-process play under it would change hosts mid-job. The exit is taken up
    // once the job has let go of the plugin.
    if (hooks->isJobOrCalibrationRunning())
        return;
    if (! isolatedHost.takeUnexpectedExit())
        return;
    log ("runtime host: worker exited unexpectedly");
    setRuntimeHostPluginId ({});
    // In-process play takes over only if it is allowed and the instance is still published and
    // prepared. Otherwise the layer falls silent until a restart succeeds.
    pluginReady = ! isolationFallbackBlocked && pluginInstance != nullptr && realtimePlugin.load() != nullptr
                  && pluginPreparedForRealtime;
    setStatus (pluginReady ? "Isolated runtime plugin process exited. Switched back to in-process plugin."
                           : "Isolated runtime plugin process exited. Waiting for isolated host restart.");
}

// Restarts the helper for a plugin that may not play in process; for others
// checkIsolatedRuntimeHostExit has already gone back to the instance here. It runs on each tick,
// so it returns early while a helper runs or starts, while a job runs, in hardware mode and after
// a start was given up.
void PluginLayers::restartIsolatedRuntimeHostIfNeeded()
{
    if (! isolationFallbackBlocked || (pluginInstance == nullptr && ! isolatedOnly) || hooks->isHardwareSource()
        || hooks->isJobOrCalibrationRunning())
        return;
    if (isolatedHost.isRunning() || hostStart.has_value() || runtimeHostStartGivenUp)
        return;

    const auto now = clock.nowMs();
    // Once the attempts are used up no further start is made until a load or unload resets the
    // count. The message is repeated only every restartGiveUpRepeatMs, not on each tick.
    if (runtimeHostRestartAttempts >= maxRestartAttempts)
    {
        pluginReady = false;
        isolatedHost.runtimeHostState = 0;
        if (now - runtimeHostLastRestartMs >= restartGiveUpRepeatMs)
        {
            runtimeHostLastRestartMs = now;
            setStatus ("Isolated host failed repeatedly. Please reload plugin.");
        }
        return;
    }
    if (now - runtimeHostLastRestartMs < restartGapMs)
        return;
    // The time and the count are taken before the plugin is looked up, so a plugin that cannot be
    // found also uses up its attempts instead of being searched for on every tick.
    runtimeHostLastRestartMs = now;
    const int attempt = ++runtimeHostRestartAttempts;

    juce::PluginDescription description;
    bool found = false;
    // The chooser is searched by identifier, and the first match decides even if its file path is
    // blank. The known plugins then serve as a second source, where an empty loaded field matches
    // anything; an entry without a path is passed over, as the helper could not load it.
    if (loadedPluginIdentifier.isNotEmpty())
        for (const auto& type : chooserTypes)
            if (type.createIdentifierString() == loadedPluginIdentifier)
            {
                if (type.fileOrIdentifier.trim().isNotEmpty())
                {
                    description = type;
                    found = true;
                }
                break;
            }
    if (! found)
        for (const auto& type : catalogue.knownPluginList.getTypes())
            if ((loadedPluginIdentifier.isEmpty() || type.createIdentifierString() == loadedPluginIdentifier)
                && (loadedPluginName.isEmpty() || type.name == loadedPluginName)
                && (loadedPluginFormat.isEmpty() || type.pluginFormatName == loadedPluginFormat)
                && type.fileOrIdentifier.trim().isNotEmpty())
            {
                description = type;
                found = true;
                break;
            }
    if (! found)
    {
        setStatus ("Isolated host requires plugin descriptor reload. Please reload plugin once.");
        return;
    }

    // Set before beginHostStart, which may fail at once and put its own final values in place; set
    // afterwards, these would overwrite that result.
    isolatedHost.runtimeHostState = 1;
    setRuntimeHostPluginId ("__starting__");
    pluginReady = false;
    HostStart start;
    start.description = description;
    start.purpose = HostStart::Purpose::restart;
    start.attempt = attempt;
    beginHostStart (start);
}

// The exit check comes before the restart, so a helper that has died is cleared away and, if the
// gap between attempts allows, started again in the same tick.
void PluginLayers::timerTick (SandboxScan* scan)
{
    if (scan != nullptr && catalogue.scanRunning)
        scan->pollSandboxScan();
    checkIsolatedRuntimeHostExit();
    catalogue.updateReprepareSentinel();
    restartIsolatedRuntimeHostIfNeeded();
}
