#pragma once

// The autosampler's own output device, kept on the editor's device type, output device, rate and
// buffer size so the preview and the hardware monitor sound where the editor plays; it is given
// back after an offline render, and the plugin is silenced after a calibration. Message thread only.

#include "autosampler/realtime/AutosampleRealtime.h"
#include "base/JackClientName.h"

#include <juce_audio_devices/juce_audio_devices.h>

class AutosamplePreviewOutput
{
public:
    AutosamplePreviewOutput (AutosampleRealtime& realtime, PluginLayers& layers);
    ~AutosamplePreviewOutput();

    /** On JACK its own client, "Corvanta Autosampler": the program's name stays the editor's output. */
    corvanta::NamedAudioDeviceManager previewDeviceManager { corvanta::autosamplerPreviewJackClientName };
    /** The editor's device manager (only its type and setup are read); null until handed over. */
    juce::AudioDeviceManager* editorDeviceManager = nullptr;

    bool audioCallbackAttached = false;
    bool deviceDetachedForRender = false;
    bool deviceClosedForRender = false;
    /** The start of a job closed the layer-1 editor window; a job that hands samples over opens it again. */
    bool pluginWindowClosedForRender = false;
    /** The screen handed its samples to the editor: the preview stays off, whatever a late device
        start, job end or source switch asks, until the screen is shown again (`resumeAfterHandOff`). */
    bool heldSilentAfterHandOff = false;

    /** Follows the editor's device; `restart` re-attaches the callback (plugin source only). */
    void syncPreviewAudioOutputWithEditor (bool restart);
    void attachCallback();
    void detachCallback();
    /** Lets go of the callback and keeps it off until `resumeAfterHandOff`; a render's pending
        give-back is dropped with it. */
    void holdSilentAfterHandOff();
    void resumeAfterHandOff() { heldSilentAfterHandOff = false; }
    /** Resets both layers' processing and empties the preview queue; the held keyboard note is the
        owner's (`releaseHeldNote`). */
    void flushPluginStateAfterCalibrationSilence();
    void restoreDeviceAfterOfflineRender();

    std::function<void()> releaseHeldNote;

private:
    AutosampleRealtime& realtime;
    PluginLayers& layers;
};
