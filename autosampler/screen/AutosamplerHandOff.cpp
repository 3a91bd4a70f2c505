// Handing the screen's samples to the editor: whatever the previews left sounding stops, and the
// screen lets go of its preview output so that only the editor plays from here on, until the
// screen is shown again.

#include "autosampler/screen/AutosamplerComponent.h"

namespace
{
/** The panic the hardware synth gets, as one block's MIDI. */
juce::MidiBuffer panicMessages (int channel)
{
    juce::MidiBuffer midi;
    for (const auto& message : midiPanicMessages (channel))
        midi.addEvent (message, 0);
    return midi;
}

/** One block of the prepared size carrying the panic, its output thrown away. The caller holds
    pluginAudioLock, so no audio callback plays the layer meanwhile. */
void playPanicBlock (juce::AudioPluginInstance& instance, int blockSize, int channel)
{
    const int channels = juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> scratch (channels, juce::jmax (1, blockSize));
    scratch.clear();
    auto midi = panicMessages (channel);
    instance.processBlock (scratch, midi);
}
} // namespace

void AutosamplerComponent::silenceForHandOff()
{
    keyboard.releaseHeldNote();
    keyboard.clearPlayingNote();

    if (pluginLayers != nullptr)
        pluginLayers->sendRuntimeHostCommand ("allNotesOff", -1, -1);

    if (hardwareSource && hardwarePath != nullptr)
        hardwarePath->sendHardwareMidiPanic (juce::jlimit (1, 16, midiChannelCombo.getSelectedId()));

    if (pluginLayers != nullptr)
    {
        auto& layers = *pluginLayers;
        const bool jobOwnsPlugins = engine != nullptr && (engine->isJobRunning() || engine->calibrationRunning.load());
        // Emptying the queue also drops the note-off the keyboard has just queued, and a reset
        // keeps the voices of many instruments (the CLAP wrapper's reset is empty): without the
        // panic block a held note would sound again when the preview comes back.
        const bool playPanic = ! jobOwnsPlugins && layers.pluginPreparedForRealtime.load() && ! layers.safety.bypassed.load()
                               && layers.runtimeHostPluginId.isEmpty();
        const int channel = juce::jlimit (1, 16, realtime != nullptr ? realtime->midiChannel.load() : 1);

        const juce::ScopedLock audioLock (layers.pluginAudioLock);
        {
            const juce::ScopedLock queueLock (layers.pluginMidiQueueLock);
            layers.pluginMidiQueue.clear();
        }
        layers.safety.previewNoteCount = 0;
        for (auto* instance : { layers.pluginInstance.get(), layers.layer2Instance.get() })
        {
            if (instance == nullptr)
                continue;
            try
            {
                instance->reset();
                if (playPanic)
                    playPanicBlock (*instance, layers.currentBlockSize.load(), channel);
            }
            catch (...)
            {
                layers.catalogue.appendHostDiagnosticsLog ("silenceForHandOff: plugin reset threw");
            }
        }
    }

    // Messages posted before the hand-over (the editor's output landing, a job's end) arrive
    // after it: they find the preview held off until the screen is shown again.
    if (previewOutput != nullptr)
        previewOutput->holdSilentAfterHandOff();
    audioCallbackAttached = false;
}
