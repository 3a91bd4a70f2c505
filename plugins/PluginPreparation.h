#pragma once

// Preparing a plugin instance for the autosampler: its output layout, its play configuration and
// the sample rate and block size taken from the audio device. Loading, the audio device's start,
// the re-prepare and the offline render all prepare through these, so every path agrees on the
// layout and the channel counts. Stateless; none takes a lock (callers hold pluginAudioLock).

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

/** Tries main-output layouts until the processor takes one: the preferred width (stereo when
    outputChannels > 1, else mono), then stereo, then mono, each first with every input bus and
    every other output bus disabled, then the same three with the input buses kept. A processor
    that takes none keeps its layout; one without an output bus is left alone. */
void applyPreferredOutputBusLayout (juce::AudioProcessor& processor, int outputChannels);

/** applyPreferredOutputBusLayout, then the play configuration: max(0, total inputs) inputs, the
    total outputs clamped to 1..2, sampleRate and blockSize. The last flag has no effect. */
void configurePluginForLoad (juce::AudioProcessor& processor, double sampleRate, int blockSize, int outputChannels,
                             bool unused = false);

/** As configurePluginForLoad (the layout step only when keepLayout is false), then
    prepareToPlay (sampleRate, blockSize). An exception from the plugin passes to the caller. */
void preparePluginForRealtime (juce::AudioProcessor& processor, double sampleRate, int blockSize, int outputChannels,
                               bool keepLayout);

/** 48000 for a rate that is not finite or below 44100; otherwise the rate clamped to 48000..384000. */
double clampPluginSampleRate (double rate);

/** 512 without a device; the device's current buffer size when it is at least 16; otherwise the
    largest of 16 and the device's available buffer sizes (each counted as at least 1). */
int preparedBlockSizeForDevice (juce::AudioIODevice* device);
