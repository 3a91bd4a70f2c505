// The screen's real-time side: the preview device and its callback, the preview output following the
// editor's device, the engine's device hooks, previews from the on-screen and computer keyboards and
// from external MIDI, and the steps of a source switch.
//
// Everything here runs on the message thread, except handleExternalMidiNoteOn/Off (MIDI thread),
// which only post.

#include "autosampler/screen/AutosamplerComponent.h"

#include "autosampler/screen/HardwareStrip.h"
#include "base/LaterTurn.h"
#include "plugins/PluginPreparation.h"
#include "playback/PlaybackEngine.h"

#include <utility>

namespace
{
/** JUCE 7 reports no error when nothing opened at all: that counts as a failure here. */
juce::String initialiseDevice (juce::AudioDeviceManager& manager, int inputs, int outputs)
{
    auto error = manager.initialise (inputs, outputs, nullptr, true);
    if (error.isEmpty() && manager.getCurrentAudioDevice() == nullptr)
        error = "no audio device opened";
    return error;
}

/** The last step of either switch: the controls settle on the new source and the switch ends. */
void settleControlsAfterSourceSwitch (AutosamplerComponent& s)
{
    s.startButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2872cc));
    s.startButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    s.startButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    s.cancelRoundRobinLearn();
    // An open Round Robin popup shows again with the new source's hint.
    if (s.roundRobinPopup != nullptr)
    {
        s.closeRoundRobinPopup();
        s.showRoundRobinPopup();
    }
    s.applyModeVisibility();
    s.refreshControlEnablement();
    s.refreshPathStatusLabel();
    s.refreshSummaryRow();
    s.resized();
    s.repaint();
    s.sourceSwitchInProgress = false;
}

void appendTrace (juce::StringArray& trace, const char* step)
{
    trace.add (step);
    if (trace.size() > 32)
        trace.remove (0);
}
} // namespace

//==============================================================================
// Construction and hand-over

void AutosamplerComponent::wireRealtimeObjects()
{
    jassert (realtime != nullptr && previewOutput != nullptr && hardwarePath != nullptr);
    auto& rt = *realtime;
    rt.hardwareSource = hardwareSource;
    rt.midiChannel = juce::jlimit (1, 16, midiChannelCombo.getSelectedId());
    rt.hardwarePreviewGainSource = hardwareLivePreviewGainSource;
    rt.editorPreviewGainSource = previewGainSource;
    syncHardwareTogglesToRealtime();
    previewOutput->releaseHeldNote = [this]
    {
        keyboard.releaseHeldNote();
        keyboard.clearPlayingNote();
    };
    wireEngineDeviceHooks();

    rt.resetMonitorRing();
    rt.inputPeak = 0.0f;
    rt.inputRms = 0.0f;
    rt.secondLoudestInputChannel = 1;
    inputPeak = 0.0f;
    inputRms = 0.0f;

    hardwareDiagnostics = std::make_unique<HardwareIoDiagnostics> (engine->capture);
    hardwareDiagnostics->onFinished = [this] (const HardwareIoDiagnostics::Figures& figures)
    {
        auto* device = hardwarePath->hardwareDeviceManager.getCurrentAudioDevice();
        const auto setup = hardwarePath->hardwareDeviceManager.getAudioDeviceSetup();
        juce::String text ("HW diag done: peak " + HardwareIoDiagnostics::levelText (figures.peak) + " dBFS, captured "
                           + juce::String (figures.capturedSamples) + " samples, active input channels "
                           + juce::String (device != nullptr ? device->getActiveInputChannels().countNumberOfSetBits() : 0)
                           + ", best ch " + juce::String (realtime->loudestInputChannel.load()) + "/"
                           + juce::String (realtime->secondLoudestInputChannel.load()) + ", input: "
                           + (setup.inputDeviceName.isNotEmpty() ? setup.inputDeviceName : juce::String ("(none)")) + " ["
                           + hardwarePath->hardwareDeviceManager.getCurrentAudioDeviceType() + "]");
        if (figures.peak < 1.0e-4f)
            text << " -> No usable signal. Check that your user may open the sound devices (member of the \"audio\" group) "
                    "and that the input is not muted; in the system's sound settings, verify your input device routing.";
        showHardwareDiagnosticsResult (text);
    };
}

void AutosamplerComponent::startRealtimeDevices()
{
    // A fresh start begins at the first step; one already under way finishes its steps now.
    if (! std::exchange (realtimeDevicesStarted, true))
        nextRealtimeDeviceStep = 0;
    realtimeDeviceStepsHeld = false;
    while (! realtimeDevicesOpened())
        runRealtimeDeviceStep();
}

void AutosamplerComponent::startRealtimeDevicesInSteps()
{
    if (std::exchange (realtimeDevicesStarted, true))
        return;
    nextRealtimeDeviceStep = 0;
    postNextRealtimeDeviceStep();
}

void AutosamplerComponent::resumeRealtimeDeviceSteps()
{
    if (std::exchange (realtimeDeviceStepsHeld, false))
        postNextRealtimeDeviceStep();
}

void AutosamplerComponent::finishRealtimeDeviceSteps()
{
    if (realtimeDevicesStarted && ! realtimeDevicesOpened())
        startRealtimeDevices();
}

void AutosamplerComponent::postNextRealtimeDeviceStep()
{
    if (realtimeDevicesOpened())
        return;
    corvanta::LaterTurn::call ([safe = juce::Component::SafePointer<AutosamplerComponent> (this)]
    {
        if (safe == nullptr || safe->realtimeDevicesOpened() || safe->realtimeDeviceStepsHeld)
            return;
        // JACK's client library must not open or close clients on two threads at once: while the
        // editor's output opens again on its own thread (Reconnect), the steps wait for it to land.
        if (safe->editorPlaybackEngine != nullptr && safe->editorPlaybackEngine->getInitState() == AudioInitState::Initialising)
        {
            safe->realtimeDeviceStepsHeld = true;
            return;
        }
        safe->runRealtimeDeviceStep();
        safe->postNextRealtimeDeviceStep();
    });
}

void AutosamplerComponent::runRealtimeDeviceStep()
{
    // Each step is one call into the device layer: making a manager's device types scans every
    // ALSA card and asks the JACK server for its ports through a client of its own, and opening a
    // device opens a JACK client, registers its ports and connects them. Under load each is tens
    // of milliseconds of waiting for the server; one step per turn keeps the window answering.
    auto& log = pluginLayers->catalogue;
    auto& preview = previewOutput->previewDeviceManager;
    auto& hardware = hardwarePath->hardwareDeviceManager;
    switch (nextRealtimeDeviceStep++)
    {
        case 0:
            preview.getAvailableDeviceTypes();
            break;
        case 1:
            // The preview device: one retry, then the callback is registered whatever came of it,
            // so the next device start (or the editor's device, once handed over) prepares the plugin.
            if (auto error = initialiseDevice (preview, 0, 2); error.isNotEmpty())
            {
                error = initialiseDevice (preview, 0, 2);
                if (error.isNotEmpty())
                    log.appendHostDiagnosticsLog ("previewDeviceManager.initialise: " + error);
            }
            previewOutput->attachCallback();
            break;
        case 2:
            hardware.getAvailableDeviceTypes();
            break;
        case 3:
            if (initialiseDevice (hardware, 2, 2).isNotEmpty())
                initialiseDevice (hardware, 2, 2);
            if (hardwareSource)
            {
                hardware.addAudioCallback (realtime.get());
                hardwarePath->hardwareCallbackAttached = true;
                previewOutput->detachCallback();
            }
            break;
        default:
            refreshHardwareDeviceLists();
            nextRealtimeDeviceStep = realtimeDeviceStepCount;
            break;
    }
    audioCallbackAttached = previewOutput->audioCallbackAttached;
    hardwareCallbackAttached = hardwarePath->hardwareCallbackAttached;
}

void AutosamplerComponent::wireEngineDeviceHooks()
{
    auto& e = *engine;
    e.prepareDeviceForOfflineRender = [this]
    {
        // Offline renders never share the plugin with the live callback.
        if (! hardwareSource && previewOutput->audioCallbackAttached)
        {
            previewOutput->detachCallback();
            previewOutput->deviceDetachedForRender = true;
        }
        audioCallbackAttached = previewOutput->audioCallbackAttached;
        if (hardwareSource)
            return;
        // Nothing of the preview may ring on in the plugin the job renders.
        previewOutput->flushPluginStateAfterCalibrationSilence();
        // An open editor would keep talking to the plugin during the offline render: it closes, the
        // device pausing first for plugins whose editor teardown needs a quiet device.
        auto& windows = *pluginEditorWindows;
        if (windows.pluginWindow != nullptr || windows.clapEditorWindow != nullptr)
        {
            const auto policy = pluginLayers->catalogue.computePluginLoadPolicy (pluginLayers->getCurrentPluginDescription());
            if (policy.pauseDeviceOnUiClose)
            {
                pluginLayers->catalogue.appendHostDiagnosticsLog ("startAutosampling: pausing device for safe AU editor teardown");
                previewOutput->previewDeviceManager.closeAudioDevice();
                previewOutput->deviceClosedForRender = true;
            }
            windows.deletePluginWindow();
            previewOutput->pluginWindowClosedForRender = true;
        }
        // Layer 2 is rendered by the job as well (or may be after a Second Layer change): its
        // editor closes too, and stays closed after the job.
        if (windows.layer2PluginWindow != nullptr)
            windows.deletePluginWindowLayer2();
    };
    e.reopenPluginWindowAfterRender = [this]
    {
        const bool reopen = previewOutput->pluginWindowClosedForRender && pluginLayers->pluginInstance != nullptr && ! hardwareSource;
        previewOutput->pluginWindowClosedForRender = false;
        if (reopen)
            pluginEditorWindows->showPluginWindow();
    };
    e.restoreDeviceAfterOfflineRender = [this]
    {
        previewOutput->restoreDeviceAfterOfflineRender();
        audioCallbackAttached = previewOutput->audioCallbackAttached;
    };
    e.flushPluginStateAfterCalibrationSilence = [this]
    {
        previewOutput->flushPluginStateAfterCalibrationSilence();
        // The calibration rendered at the clamped rate; the live path plays at the device's own.
        auto* device = previewOutput->previewDeviceManager.getCurrentAudioDevice();
        if (previewOutput->audioCallbackAttached && device != nullptr && ! hardwareSource)
        {
            const juce::ScopedLock lock (pluginLayers->pluginAudioLock);
            realtime->rePrepare (pluginLayers->currentBlockSize.load(),
                                 juce::jmax (1, device->getActiveOutputChannels().countNumberOfSetBits()));
        }
        realtime->runPendingMessageThreadWork();
    };
    e.restartPluginLiveTrace = [this]
    {
        pluginLayers->catalogue.resetPluginLiveTrace();
        pluginLayers->catalogue.appendPluginLiveTrace ("startOfflineAutosampling: trace reset (worker will start)");
    };
}

void AutosamplerComponent::setEditorPlaybackEngine (PlaybackEngine* playback)
{
    editorPlaybackEngine = playback;
    if (previewOutput != nullptr)
        previewOutput->editorDeviceManager = playback != nullptr ? &playback->getDeviceManager() : nullptr;
}

void AutosamplerComponent::syncPreviewAudioOutputWithEditor (bool reattach)
{
    ++previewSyncCount;
    if (previewOutput == nullptr)
        return;
    finishRealtimeDeviceSteps();
    realtime->editorPreviewGainSource = previewGainSource;
    previewOutput->syncPreviewAudioOutputWithEditor (reattach);
    audioCallbackAttached = previewOutput->audioCallbackAttached;
}

void AutosamplerComponent::ensurePreviewAudioAttachedForPluginPath()
{
    if (previewOutput == nullptr)
        return;
    finishRealtimeDeviceSteps();
    // The screen is shown again: a hand-over's hold ends here, and only here.
    previewOutput->resumeAfterHandOff();
    if (hardwareSource)
        return;
    syncPreviewAudioOutputWithEditor (previewOutput->audioCallbackAttached);
    if (previewOutput->audioCallbackAttached)
    {
        refreshControlEnablement();
        return;
    }
    if (realtime->isOfflineJobOwningPlugin())
    {
        // The screen may open during a job, but the job owns the plugin: the preview attaches (and
        // the plugin is prepared for this device) when the job ends.
        previewOutput->attachCallback();
        audioCallbackAttached = previewOutput->audioCallbackAttached;
        refreshControlEnablement();
        return;
    }
    auto& preview = previewOutput->previewDeviceManager;
    if (previewOutput->deviceClosedForRender)
    {
        preview.restartLastAudioDevice();
        previewOutput->deviceClosedForRender = false;
        pluginLayers->catalogue.appendHostDiagnosticsLog ("openAutosampler: device restarted for preview");
    }
    else if (preview.getCurrentAudioDevice() == nullptr)
    {
        preview.restartLastAudioDevice();
    }
    previewOutput->attachCallback();
    audioCallbackAttached = previewOutput->audioCallbackAttached;
    refreshControlEnablement();
    // Controls that depend on the fresh device come alive once it has settled.
    juce::Component::SafePointer<AutosamplerComponent> safe (this);
    juce::Timer::callAfterDelay (previewSettleRefreshMs, [safe]
    {
        if (safe != nullptr)
            safe->refreshControlEnablement();
    });
}

void AutosamplerComponent::resyncPreviewOutput()
{
    syncPreviewAudioOutputWithEditor (audioCallbackAttached && ! hardwareSource);
}

//==============================================================================
// Previews

void AutosamplerComponent::handleExternalMidiNoteOn (int note, int velocity)
{
    juce::WeakReference<AutosamplerComponent> weak (this);
    juce::MessageManager::callAsync ([weak, note, velocity]
    {
        if (auto* self = weak.get())
            self->noteOnPreview (note, velocity);
    });
}

void AutosamplerComponent::handleExternalMidiNoteOff (int note)
{
    juce::WeakReference<AutosamplerComponent> weak (this);
    juce::MessageManager::callAsync ([weak, note]
    {
        if (auto* self = weak.get())
            self->noteOffPreview (note);
    });
}

void AutosamplerComponent::noteOnPreview (int note, int velocity)
{
    lastExternalNote = note;
    lastExternalVelocity = velocity;
    if (realtime == nullptr)
        return;
    realtime->hardwareSource = hardwareSource;
    realtime->midiChannel = juce::jlimit (1, 16, midiChannelCombo.getSelectedId());
    if (hardwareSource)
        hardwarePath->selectedMidiOutIndex = midiOutCombo.getSelectedItemIndex();
    realtime->noteOnPreview (note, velocity);
}

void AutosamplerComponent::noteOffPreview (int note)
{
    lastExternalNoteOff = note;
    if (realtime == nullptr)
        return;
    realtime->midiChannel = juce::jlimit (1, 16, midiChannelCombo.getSelectedId());
    if (hardwareSource)
        hardwarePath->selectedMidiOutIndex = midiOutCombo.getSelectedItemIndex();
    realtime->noteOffPreview (note);
}

bool AutosamplerComponent::keyPressed (const juce::KeyPress& key)
{
    auto& piano = computerKeyboardPiano;
    if (! piano.noteOn)
    {
        piano.noteOn = [this] (int note, int velocity) { noteOnPreview (note, velocity); };
        piano.noteOff = [this] (int note) { noteOffPreview (note); };
    }
    const bool editorFocused = dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
    const bool used = piano.keyPressed (key, editorFocused);
    keyboardOctaveOffset = piano.keyboardOctaveOffset;
    return used;
}

bool AutosamplerComponent::keyStateChanged (bool)
{
    return computerKeyboardPiano.keyStateChanged();
}

//==============================================================================
// Source switch

void AutosamplerComponent::startSourceSwitchSteps (bool hardware)
{
    juce::Component::SafePointer<AutosamplerComponent> safe (this);
    auto post = [safe] (void (AutosamplerComponent::*step)())
    {
        juce::MessageManager::callAsync ([safe, step]
        {
            if (safe != nullptr)
                (safe.getComponent()->*step)();
        });
    };

    // While the screen is still being built the stored source is only shown: the devices are
    // set up for it by the construction steps that follow.
    if (realtime == nullptr)
    {
        post (hardware ? &AutosamplerComponent::refreshAfterHardwareSourceSwitch : &AutosamplerComponent::refreshAfterPluginSourceSwitch);
        return;
    }

    appendTrace (sourceSwitchTrace, hardware ? "switchToHardware" : "switchToPlugin");
    auto& rt = *realtime;
    rt.hardwareSource = hardware;
    rt.audioThreadId = 0;
    rt.inAudioCallback = false;
    if (hardwarePath->hardwareCallbackAttached)
    {
        // The plugin keeps its preparation through the stop this removal causes.
        if (! hardware)
            ++rt.ignoredDeviceStops;
        hardwarePath->hardwareDeviceManager.removeAudioCallback (realtime.get());
        hardwarePath->hardwareCallbackAttached = false;
    }
    previewOutput->detachCallback();
    audioCallbackAttached = false;
    hardwareCallbackAttached = false;
    if (hardware)
        rt.resetMonitorRing();
    post (hardware ? &AutosamplerComponent::finishHardwareSourceSwitchDeferredIoBody
                   : &AutosamplerComponent::completePluginSourceSwitchDeferredSyncPreview);
}

void AutosamplerComponent::finishHardwareSourceSwitchDeferredIoBody()
{
    appendTrace (sourceSwitchTrace, "finishHardwareSourceSwitchDeferredIoBody");
    refreshHardwareDeviceLists();
    ensureHardwareMidiOutputOpen();
    if (! setupHardwareAudioInput() && audioInputCombo.getSelectedItemIndex() >= 0 && ! hardwarePath->hardwareInputNames.isEmpty())
        statusLabel.setText ("Hardware audio routing failed. Please check audio input/output setup.", juce::dontSendNotification);
    juce::Component::SafePointer<AutosamplerComponent> safe (this);
    juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->refreshAfterHardwareSourceSwitch(); });
}

void AutosamplerComponent::refreshAfterHardwareSourceSwitch()
{
    appendTrace (sourceSwitchTrace, "refreshAfterHardwareSourceSwitch");
    settleControlsAfterSourceSwitch (*this);
}

void AutosamplerComponent::completePluginSourceSwitchDeferredSyncPreview()
{
    appendTrace (sourceSwitchTrace, "completePluginSourceSwitchDeferredSyncPreview");
    syncPreviewAudioOutputWithEditor (false);
    juce::Component::SafePointer<AutosamplerComponent> safe (this);
    juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->completePluginSourceSwitchDeferredAttachPreview(); });
}

void AutosamplerComponent::completePluginSourceSwitchDeferredAttachPreview()
{
    appendTrace (sourceSwitchTrace, "completePluginSourceSwitchDeferredAttachPreview");
    previewOutput->attachCallback();
    audioCallbackAttached = previewOutput->audioCallbackAttached;
    juce::Component::SafePointer<AutosamplerComponent> safe (this);
    juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->completePluginSourceSwitchDeferredPrepare(); });
}

void AutosamplerComponent::completePluginSourceSwitchDeferredPrepare()
{
    appendTrace (sourceSwitchTrace, "completePluginSourceSwitchDeferredPrepare");
    auto& layers = *pluginLayers;
    {
        const juce::ScopedLock lock (layers.pluginAudioLock);
        {
            const juce::ScopedLock queueLock (layers.pluginMidiQueueLock);
            layers.pluginMidiQueue.clear();
        }
        layers.pluginReady = false;
        layers.pluginPreparedForRealtime = false;
        layers.settleDeadlineMs = 0;
        auto* layer1 = layers.pluginInstance.get();
        // A CLAP plugin is prepared by the device start of the attach step.
        const bool clap = layer1 != nullptr && layer1->getPluginDescription().pluginFormatName == "CLAP";
        if (layer1 != nullptr && ! clap)
        {
            auto* device = previewOutput->previewDeviceManager.getCurrentAudioDevice();
            // Renders use the clamped rate; the live path plays at the device's own rate.
            double playRate = realtime->realtimeSampleRate.load();
            int outs = 2;
            if (device != nullptr)
            {
                layers.currentSampleRate = clampPluginSampleRate (device->getCurrentSampleRate());
                layers.currentBlockSize = preparedBlockSizeForDevice (device);
                if (device->getCurrentSampleRate() > 0.0)
                    playRate = device->getCurrentSampleRate();
                outs = juce::jmax (1, device->getActiveOutputChannels().countNumberOfSetBits());
            }
            realtime->realtimeSampleRate = playRate;
            realtime->prepareInProcessLayers (*layer1, playRate, layers.currentBlockSize.load(), outs, false,
                                              "srcPluginButton: preparePluginForRealtime failed after hardware switch",
                                              "srcPluginButton: preparePluginForRealtime layer2 failed after hardware switch");
        }
    }
    juce::Component::SafePointer<AutosamplerComponent> safe (this);
    juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->refreshAfterPluginSourceSwitch(); });
}

void AutosamplerComponent::refreshAfterPluginSourceSwitch()
{
    appendTrace (sourceSwitchTrace, "refreshAfterPluginSourceSwitch");
    setCalibrateButtonTextForSource (calibrateButton, false);
    settleControlsAfterSourceSwitch (*this);
}
