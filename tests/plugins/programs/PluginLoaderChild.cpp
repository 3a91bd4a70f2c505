// Loads one plugin into layer 1 through PluginLayers, as the autosampler does, then processes one
// block with it. Arguments: the data folder, the plugin file, and optionally "--hold": then the
// process keeps the plugin loaded (writing "holding" into the data folder) until it is killed.
// Prints the status texts on standard output. A plugin that crashes or hangs takes this process down or keeps it; the test then looks
// at what the next start of the catalogue makes of the crash sentinel.

#include "base/Settings.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginLayers.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
struct LoaderHooks : PluginLayersHooks
{
    void setStatusText (const juce::String& text) override { std::cout << "status: " << text << std::endl; }
    int getChosenItemId (int layer) override { return layer == 1 ? 2 : 0; }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    juce::ScopedJuceInitialiser_GUI juce;
    setUserDataFolderForTesting (juce::File (juce::String::fromUTF8 (argv[1])));

    PluginCatalogue catalogue;
    catalogue.ensureClapFormatRegistered();
    catalogue.initPluginDataFiles();

    const auto pluginPath = juce::String::fromUTF8 (argv[2]);
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : catalogue.formatManager.getFormats())
        if (format->fileMightContainThisPluginType (pluginPath))
            format->findAllTypesForFile (found, pluginPath);
    if (found.isEmpty())
    {
        std::cout << "no plugin in file" << std::endl;
        return 3;
    }

    LoaderHooks hooks;
    PluginLayers layers (catalogue, &hooks);
    layers.chooserTypes.add (*found[0]);
    layers.layer1ChooserIndices.add (0);
    layers.loadSelectedPlugin();

    int result = 4;
    if (auto* plugin = layers.realtimePlugin.load())
    {
        juce::AudioBuffer<float> buffer (juce::jmax (2, plugin->getTotalNumOutputChannels()), layers.currentBlockSize.load());
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        plugin->processBlock (buffer, midi);
        std::cout << "processed one block" << std::endl;
        result = 0;
        if (argc > 3 && juce::String (argv[3]) == "--hold")
        {
            juce::File (juce::String::fromUTF8 (argv[1])).getChildFile ("holding").replaceWithText ("holding");
            for (;;)
                juce::Thread::sleep (50);
        }
    }
    layers.unloadPlugin();
    setUserDataFolderForTesting ({});
    return result;
}
