#pragma once

// CLAP plugins for JUCE: a plugin format named "CLAP" that lists and creates the plugins of a .clap
// file through the plugin-host library, and the instance that wraps one hosted ph::IPlugin.
//
// Threads: listing and creation run where JUCE's format manager is called (message thread or a scan
// worker); processBlock on the audio thread or an offline render thread; prepareToPlay and
// releaseResources on the thread that starts or stops audio; the idle timer and the destructor on the
// message thread. The instance adds no lock: callers keep prepare, release and processing apart and
// serialise CLAP parameter changes with processing.

#include "pluginhost/PluginHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The uniqueId a CLAP plugin's description carries: (index x 7919) ^ hash(plugin id) ^ hash(trimmed path),
    in 32-bit signed arithmetic with juce::String::hashCode. The helper's scan uses the same value. */
int corvantaClapUniqueId (int pluginIndex, const juce::String& pluginId, const juce::String& fileOrIdentifier);

class CorvantaClapPluginFormat final : public juce::AudioPluginFormat
{
public:
    CorvantaClapPluginFormat() = default;

    juce::String getName() const override { return "CLAP"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                              const juce::String& fileOrIdentifier) override;
    bool fileMightContainThisPluginType (const juce::String& fileOrIdentifier) override;
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override;
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription& description) override;
    bool canScanForPlugins() const override { return true; }
    bool isTrivialToScan() const override { return false; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    /** The plugin of the file that a description names: the index whose uniqueId matches, else the first
        plugin with the description's name, else 0. */
    static uint32_t pluginIndexForDescription (const juce::PluginDescription& description);

private:
    void createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                               int initialBufferSize, PluginCreationCallback callback) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvantaClapPluginFormat)
};

/** A new CLAP format, owned by the caller (the program hands it to its format manager). */
std::unique_ptr<juce::AudioPluginFormat> createClapPluginFormat();

/** One CLAP plugin as a JUCE plugin instance: no JUCE editor, parameters or state; the wrapped
    ph::IPlugin is reached through getPlugin() for those. */
class CorvantaPhClapAudioPluginInstance final : public juce::AudioPluginInstance,
                                                private juce::Timer
{
public:
    CorvantaPhClapAudioPluginInstance (const juce::PluginDescription& description, std::shared_ptr<ph::IPlugin> plugin);
    ~CorvantaPhClapAudioPluginInstance() override;

    /** The wrapped plugin; not owning, valid while this instance lives. */
    ph::IPlugin* getPlugin() const noexcept { return plugin.get(); }

    void fillInPluginDescription (juce::PluginDescription& d) const override { d = description; }

    const juce::String getName() const override { return description.name; }
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsDoublePrecisionProcessing() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    int getNumPrograms() override { return 0; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // A CLAP plugin's state is never saved or restored through JUCE.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    void timerCallback() override;

    juce::PluginDescription description;
    std::shared_ptr<ph::IPlugin> plugin;
    bool prepared = false;

    // Reused across blocks so the audio thread does not allocate while blocks stay within the prepared size.
    std::vector<ph::MidiEvent> events, chunkEvents;
    std::vector<float> scratch[2];
    int preparedBlockSize = 0;
    juce::AudioBuffer<float> doubleConversion;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvantaPhClapAudioPluginInstance)
};
