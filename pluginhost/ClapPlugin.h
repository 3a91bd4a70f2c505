#pragma once

// One plugin of a CLAP library hosted in process.
//
// Threads: creation, destruction, parameters(), every editor call and idle() on the message thread;
// process() on the audio thread; setParameter() and process() are kept apart by the caller (the queue
// has no lock). The plugin's request_callback and request_resize may come from any thread: the first
// only bumps an atomic counter that idle() drains, the second is forwarded to the caller's callback
// outside resizeMutex. Timers and watched file descriptors the plugin registers are served by idle().

#include "pluginhost/PluginHost.h"

#include <audio-buffer.h>
#include <entry.h>
#include <ext/gui.h>
#include <ext/params.h>
#include <host.h>
#include <plugin-factory.h>
#include <plugin.h>

#include <atomic>
#include <mutex>

namespace ph
{
struct ClapHostRecord;

class ClapPlugin final : public IPlugin
{
public:
    struct PendingParameter
    {
        uint32_t id = 0;
        double value = 0.0;
    };

    /** Takes over a created and initialised plugin together with its library and host record. */
    ClapPlugin (void* library,
                const clap_plugin_entry_t* entry,
                const clap_plugin_t* plugin,
                const clap_plugin_descriptor_t* descriptor,
                std::unique_ptr<ClapHostRecord> hostRecord);
    ~ClapPlugin() override;

    ClapPlugin (const ClapPlugin&) = delete;
    ClapPlugin& operator= (const ClapPlugin&) = delete;

    PluginFormat format() const override { return PluginFormat::Clap; }
    std::string name() const override;
    std::string vendor() const override;

    bool prepare (double sampleRate, uint32_t maxBlockSize) override;
    void release() override;
    bool isPrepared() const override { return active; }
    void process (AudioBlock& block, const std::vector<MidiEvent>& events) override;

    std::vector<ParameterInfo> parameters() override;
    void setParameter (uint32_t id, double value) override;
    double getParameter (uint32_t id) override;

    bool hasEditor() override { return guiExtension != nullptr; }
    void* openEditor (void* parentWindow) override;
    void closeEditor() override;
    bool getEditorSize (int& width, int& height) override;
    void setResizeRequestCallback (std::function<void (int, int)> callback) override;
    bool canResizeEditor() override;
    bool setEditorSize (int width, int height) override;
    void idle() override;

    /** The rate and block size of the last successful prepare (44100 and 512 before the first). */
    double preparedSampleRate() const { return sampleRate; }
    uint32_t preparedMaxBlockSize() const { return maxBlockSize; }
    /** Parameter changes queued for the next block. */
    size_t pendingParameterCount() const { return pendingParameters.size(); }

    // Host callbacks reach the plugin object through these.
    void addMainThreadRequest() { pendingMainThreadRequests.fetch_add (1); }
    void forwardResizeRequest (uint32_t width, uint32_t height);

    /** The channel counts of the audio ports the plugin declared at the last prepare (empty when it
        declares none and gets the block as one port each way). */
    std::vector<uint32_t> declaredInputChannels() const;
    std::vector<uint32_t> declaredOutputChannels() const;

private:
    void serveMainThreadRequests();
    void serveTimersAndDescriptors();
    bool readAudioPorts (uint32_t maxFrames);
    void pointPortsAtBlock (const AudioBlock& block);

    void* library = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_t* plugin = nullptr;
    const clap_plugin_descriptor_t* descriptor = nullptr;
    std::unique_ptr<ClapHostRecord> hostRecord;
    const clap_plugin_params_t* paramsExtension = nullptr;
    const clap_plugin_gui_t* guiExtension = nullptr;
    bool active = false;
    bool editorCreated = false;
    double sampleRate = 44100.0;
    uint32_t maxBlockSize = 512;
    std::vector<PendingParameter> pendingParameters;

    // The plugin's own audio ports, read while it is inactive. A plugin trusts the host to hand it
    // exactly the ports and channel counts it declared; more channels than declared run past its
    // arrays. The block's channels go to the main ports in place, as far as both have channels;
    // every other channel is a scratch channel of the prepared block size (inputs silent).
    bool portsDeclared = false;
    std::vector<clap_audio_buffer_t> inputPorts, outputPorts;
    std::vector<float*> portChannels;       // every port's channel pointers, inputs first
    std::vector<float*> portScratch;        // the scratch channel behind each entry of portChannels
    std::vector<float> scratchSamples;      // maxBlockSize samples per scratch channel
    size_t mainInputFirst = 0, mainInputCount = 0;   // the main input port's range in portChannels
    size_t mainOutputFirst = 0, mainOutputCount = 0; // the main output port's range
    size_t inputChannelTotal = 0;

    std::mutex resizeMutex;
    std::function<void (int, int)> resizeCallback;
    std::atomic<int> pendingMainThreadRequests { 0 };
};

/** True when the null-terminated feature list names an instrument ("instrument", "synthesizer",
    "sampler", "drum" or "drum-machine", byte for byte). A null list is not an instrument. */
bool isClapInstrumentFeatureList (const char* const* features);

// Host callbacks with CLAP's signatures.
const void* hostGetExtension (const clap_host_t* host, const char* extensionId);
void hostRequestCallback (const clap_host_t* host);
bool hostGuiRequestResize (const clap_host_t* host, uint32_t width, uint32_t height);

/** The CLAP version this host reports to its plugins. */
clap_version_t hostClapVersion();
} // namespace ph
