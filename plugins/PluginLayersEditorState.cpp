/*
 * Hands the chooser's lists to PluginLayers and passes the editor windows' requests on to it or to
 * the free preparation function, keeping no copy here.
 */
#include "plugins/PluginLayersEditorState.h"

#include "plugins/PluginChooserLists.h"

#include "plugins/PluginPreparation.h"

// The indices are positions in chooserTypes, so all three are replaced together; old indices over
// a new list would pick another plugin.
void keepChooserListsIn (PluginLayers& layers, const PluginChooserLists& lists)
{
    layers.chooserTypes = lists.chooserTypes;
    layers.layer1ChooserIndices = lists.layerIndices[0];
    layers.layer2ChooserIndices = lists.layerIndices[1];
}

PluginLayersEditorState::PluginLayersEditorState (PluginLayers& l, PluginLayersHooks& h, juce::AudioDeviceManager& dm)
    : layers (l), hooks (h), deviceManager (dm)
{
}

bool PluginLayersEditorState::getCurrentPluginDescription (juce::PluginDescription& result)
{
    // With no in-process instance `result` stays untouched.
    if (layers.pluginInstance == nullptr)
        return false;
    result = layers.getCurrentPluginDescription();
    return true;
}

void PluginLayersEditorState::setCurrentSampleRateAndBlockSize (double sampleRate, int blockSize)
{
    layers.currentSampleRate = sampleRate;
    layers.currentBlockSize = blockSize;
}

// The leading :: selects the free function; without it this method would call itself without end.
void PluginLayersEditorState::preparePluginForRealtime (juce::AudioPluginInstance& instance, double sampleRate, int blockSize,
                                                        int outputChannels, bool keepLayout)
{
    ::preparePluginForRealtime (instance, sampleRate, blockSize, outputChannels, keepLayout);
}
