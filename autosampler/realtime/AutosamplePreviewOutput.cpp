/*
 * Keeps a separate output device in step with the editor's and decides when the shared realtime
 * callback may be attached to it. `syncPreviewAudioOutputWithEditor` detaches, reopens and, if
 * asked, attaches again. `attachCallback` refuses while the output is held silent and postpones
 * while a job owns the plugin; the postponed attach is carried out by
 * `restoreDeviceAfterOfflineRender`. The three flags for attached, detached for a render and held
 * silent carry that state between calls, so changes to the callback should go through these
 * methods.
 */
#include "autosampler/realtime/AutosamplePreviewOutput.h"

#include <cmath>

AutosamplePreviewOutput::AutosamplePreviewOutput (AutosampleRealtime& realtimeToUse, PluginLayers& layersToUse)
    : realtime (realtimeToUse), layers (layersToUse)
{
}

AutosamplePreviewOutput::~AutosamplePreviewOutput()
{
    detachCallback();
    previewDeviceManager.closeAudioDevice();
}

void AutosamplePreviewOutput::attachCallback()
{
    if (audioCallbackAttached || heldSilentAfterHandOff)
        return;
    // With the hardware source the callback does not play the plugin, so a running job is no
    // obstacle. Otherwise the flag set here is what makes `restoreDeviceAfterOfflineRender` attach
    // later.
    if (realtime.isOfflineJobOwningPlugin() && ! realtime.hardwareSource.load())
    {
        // A running job owns the plugin: the preview comes back when the job ends.
        deviceDetachedForRender = true;
        layers.catalogue.appendHostDiagnosticsLog ("attachPreview: autosampling job running - preview attaches after the job");
        return;
    }
    previewDeviceManager.addAudioCallback (&realtime);
    audioCallbackAttached = true;
}

void AutosamplePreviewOutput::detachCallback()
{
    if (! audioCallbackAttached)
        return;
    previewDeviceManager.removeAudioCallback (&realtime);
    audioCallbackAttached = false;
}

// Dropping `deviceDetachedForRender` as well cancels a postponed attach, so the end of a job
// neither restarts the device nor attaches it.
void AutosamplePreviewOutput::holdSilentAfterHandOff()
{
    detachCallback();
    heldSilentAfterHandOff = true;
    deviceDetachedForRender = false;
}

void AutosamplePreviewOutput::syncPreviewAudioOutputWithEditor (bool restart)
{
    if (editorDeviceManager == nullptr)
        return;
    auto& editor = *editorDeviceManager;
    const auto editorType = editor.getCurrentAudioDeviceType();
    const auto editorSetup = editor.getAudioDeviceSetup();

    if (editorType == previewDeviceManager.getCurrentAudioDeviceType())
    {
        const auto ours = previewDeviceManager.getAudioDeviceSetup();
        // The tolerance of 1 Hz treats 44100 and 44100.4 as equal, while 44100 against 48000
        // reopens the device. An editor rate of 0 is unknown and does not count as a difference. A
        // changed buffer size alone does not cause a reopen either.
        const bool rateDiffers = editorSetup.sampleRate > 0.0 && std::abs (ours.sampleRate - editorSetup.sampleRate) > 1.0;
        if (ours.outputDeviceName == editorSetup.outputDeviceName && ! rateDiffers)
            return;
    }

    detachCallback();

    if (editorType != previewDeviceManager.getCurrentAudioDeviceType())
    {
        // The type changes before the setup is read, so that the setup edited below belongs to the
        // new type.
        previewDeviceManager.setCurrentAudioDeviceType (editorType, true);
        layers.catalogue.appendHostDiagnosticsLog ("syncPreviewAudioOutputWithEditor: setCurrentAudioDeviceType " + editorType);
    }

    auto setup = previewDeviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = editorSetup.outputDeviceName;
    if (editorSetup.sampleRate > 0.0)
        setup.sampleRate = editorSetup.sampleRate;
    if (editorSetup.bufferSize > 0)
        setup.bufferSize = editorSetup.bufferSize;
    setup.useDefaultOutputChannels = true;
    // This device is for output only; an empty input name with no default channels keeps it from
    // opening an input.
    setup.inputDeviceName = {};
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    auto error = previewDeviceManager.setAudioDeviceSetup (setup, true);
    // JUCE 7 reports nothing when no device opened at all: that is a failure too.
    if (error.isEmpty() && setup.outputDeviceName.isNotEmpty() && previewDeviceManager.getCurrentAudioDevice() == nullptr)
        error = "no output device opened";

    juce::String line ("syncPreviewAudioOutputWithEditor: editorOut=\"" + editorSetup.outputDeviceName + "\" fmt=" + editorType);
    if (error.isNotEmpty())
        line << " | " << error;
    layers.catalogue.appendHostDiagnosticsLog (line);

    if (restart && ! realtime.hardwareSource.load())
        attachCallback();
}

// Stops sound at each place it can come from: the held key, the isolated host, the waiting MIDI
// and the plugins' own tails. `pluginAudioLock` is taken before the queue lock, the same order as
// in the audio callback; the reverse could deadlock. While it is held, the callback's try-lock
// fails and the block stays silent, so `reset` does not overlap `processBlock`.
void AutosamplePreviewOutput::flushPluginStateAfterCalibrationSilence()
{
    if (releaseHeldNote)
        releaseHeldNote();
    layers.sendRuntimeHostCommand ("allNotesOff", -1, -1);
    const juce::ScopedLock lock (layers.pluginAudioLock);
    {
        const juce::ScopedLock queueLock (layers.pluginMidiQueueLock);
        layers.pluginMidiQueue.clear();
    }
    try
    {
        if (layers.pluginInstance != nullptr)
            layers.pluginInstance->reset();
        if (layers.layer2Instance != nullptr)
            layers.layer2Instance->reset();
    }
    catch (...)
    {
        layers.catalogue.appendHostDiagnosticsLog ("flushPluginStateAfterCalibrationSilence: reset threw");
    }
}

void AutosamplePreviewOutput::restoreDeviceAfterOfflineRender()
{
    if (deviceDetachedForRender && ! realtime.hardwareSource.load() && ! audioCallbackAttached)
    {
        // The device restarts before the callback is attached, so the plugin is prepared for the
        // device that is really running.
        if (deviceClosedForRender)
        {
            previewDeviceManager.restartLastAudioDevice();
            deviceClosedForRender = false;
            layers.catalogue.appendHostDiagnosticsLog ("startAutosampling: device restarted after offline render");
        }
        attachCallback();
    }
    else if (audioCallbackAttached && realtime.livePrepareOwed.load())
    {
        // The device started while the job held the plugin: prepare it for the live path now.
        if (auto* device = previewDeviceManager.getCurrentAudioDevice())
            realtime.audioDeviceAboutToStart (device);
    }
    // Cleared on each path, so one job's postponed attach is not carried out again after a later
    // job.
    deviceDetachedForRender = false;
}
