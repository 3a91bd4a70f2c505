/*
 * Settles a plugin's buses first, then its channel counts, rate and block size, because the counts
 * are read from whatever layout the processor has ended up with. Loading stops there, while the
 * realtime path goes on to prepareToPlay. The two functions at the end turn device values into a
 * usable rate and block size.
 */
#include "plugins/PluginPreparation.h"

#include <cmath>

namespace
{
bool tryOutputLayout (juce::AudioProcessor& processor, const juce::AudioChannelSet& channelSet, bool disableInputs)
{
    // Every attempt edits a fresh copy of the processor's current layout, so changes from a
    // refused attempt do not carry over and the second pass finds the input buses as they were.
    auto layout = processor.getBusesLayout();
    if (layout.outputBuses.isEmpty())
        return false;
    layout.outputBuses.getReference (0) = channelSet;
    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();
    if (disableInputs)
        for (auto& bus : layout.inputBuses)
            bus = juce::AudioChannelSet::disabled();

    if (processor.getBusCount (true) != layout.inputBuses.size() || processor.getBusCount (false) != layout.outputBuses.size())
        return false;
    return processor.checkBusesLayoutSupported (layout) && processor.setBusesLayout (layout);
}

void setPlayConfiguration (juce::AudioProcessor& processor, double sampleRate, int blockSize)
{
    const int inputs = juce::jmax (0, processor.getTotalNumInputChannels());
    // A plugin with 8 outputs is configured for 2, and one reporting 0 for 1.
    const int outputs = juce::jlimit (1, 2, processor.getTotalNumOutputChannels());
    processor.setPlayConfigDetails (inputs, outputs, sampleRate, blockSize);
}
} // namespace

void applyPreferredOutputBusLayout (juce::AudioProcessor& processor, int outputChannels)
{
    if (processor.getBusCount (false) < 1)
        return;
    const auto target = outputChannels > 1 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
    // The preferred width comes up again among the fallbacks: a request for 1 channel tries mono,
    // stereo, mono.
    const juce::AudioChannelSet order[] = { target, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() };
    for (const bool disableInputs : { true, false })
        for (const auto& set : order)
            if (tryOutputLayout (processor, set, disableInputs))
                return;
}

void configurePluginForLoad (juce::AudioProcessor& processor, double sampleRate, int blockSize, int outputChannels, bool)
{
    applyPreferredOutputBusLayout (processor, outputChannels);
    setPlayConfiguration (processor, sampleRate, blockSize);
}

void preparePluginForRealtime (juce::AudioProcessor& processor, double sampleRate, int blockSize, int outputChannels,
                               bool keepLayout)
{
    if (! keepLayout)
        applyPreferredOutputBusLayout (processor, outputChannels);
    setPlayConfiguration (processor, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

double clampPluginSampleRate (double rate)
{
    // The finite check comes first because NaN would pass the comparison. 44100 itself gets
    // through and is then raised to 48000, 96000 stays, and 500000 becomes 384000.
    if (! std::isfinite (rate) || rate < 44100.0)
        return 48000.0;
    return juce::jlimit (48000.0, 384000.0, rate);
}

int preparedBlockSizeForDevice (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return 512;
    const int current = device->getCurrentBufferSizeSamples();
    if (current >= 16)
        return current;
    // With a current size of 0 and available sizes 64, 128 and 1024 the result is 1024; an empty
    // list leaves 16.
    int best = 16;
    for (const int size : device->getAvailableBufferSizes())
        best = juce::jmax (best, juce::jmax (1, size));
    return best;
}
