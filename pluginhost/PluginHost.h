#pragma once

// The program's own small in-process plugin host ("ph").
//
// This interface knows nothing of JUCE: only standard types, raw channel pointers and an opaque
// native window handle (an X11 window id on Linux, passed as void*).
//
// Threads:
// - Creation, destruction, parameters(), hasEditor(), every editor call and idle() run on the thread
//   that owns the native windows (the message thread; a scan worker may create and prepare a CLAP
//   plugin without an editor).
// - process() runs on the audio thread or an offline render thread. prepare() and release() never
//   overlap a process() call.
// - setParameter() may come from another thread than process(). The VST3 side guards its queue with
//   a lock of its own; the CLAP side does not, so callers keep setParameter() and process() of one
//   CLAP plugin apart (the program's plugin audio lock does this).
// - The plugin's own callbacks (main-thread requests, editor resize requests) may arrive on any
//   thread; the library only counts them or forwards them to the caller's callback.
//
// Failures are values (an empty pointer, false or 0) with one German message text; nothing here
// throws on its own account.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ph
{
/** Chosen from a file's extension; stored and compared as an integer. */
enum class PluginFormat : int
{
    Unknown = 0,
    Clap = 1,
    Vst3 = 2,
    AudioUnit = 3 // recognised, never created
};

/** One block processed in place. */
struct AudioBlock
{
    float** channels = nullptr; // the plugin reads its input from these and writes its output into them
    int32_t numChannels = 0;
    int32_t numSamples = 0;
    double sampleRate = 0.0; // the caller's current rate; informational only
};

/** One short MIDI 1.0 message of a block. */
struct MidiEvent
{
    int32_t sampleOffset = 0; // 0 .. numSamples - 1
    uint8_t status = 0;       // including the channel nibble
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

/** sampleOffset kept inside a block of numSamples frames (0 for an empty block). Both formats pass
    event times through this: a plugin that renders up to each event's time would otherwise run
    past its buffers on a time beyond the block. */
inline int32_t offsetInsideBlock (int32_t sampleOffset, int32_t numSamples)
{
    return std::clamp<int32_t> (sampleOffset, 0, std::max<int32_t> (0, numSamples - 1));
}

/** One parameter as the plugin describes it; values in the plugin's own plain units. */
struct ParameterInfo
{
    uint32_t id = 0;
    std::string name;
    double minValue = 0.0;
    double maxValue = 0.0;
    double defaultValue = 0.0;
};

/** What probeClapPlugin finds out about one plugin of a CLAP library without creating it. */
struct ClapProbeResult
{
    bool ok = false;
    uint32_t pluginCount = 0;
    bool isInstrument = false;
    std::string name;
    std::string vendor;
    std::string id;
    std::string version;
    std::string error;
};

/** One hosted plugin. Every parameter value crossing this class is a plain value, never 0..1. */
class IPlugin
{
public:
    /** Stops and deactivates the plugin if prepared, closes its editor, destroys it and unloads its library. */
    virtual ~IPlugin() = default;

    virtual PluginFormat format() const = 0;
    virtual std::string name() const = 0;
    virtual std::string vendor() const = 0;

    /** Activates and starts processing; true at once when already prepared (earlier settings stay). */
    virtual bool prepare (double sampleRate, uint32_t maxBlockSize) = 0;
    /** Stops processing and deactivates; nothing when not prepared. */
    virtual void release() = 0;
    virtual bool isPrepared() const = 0;

    /** Runs one block in place with the events and every parameter change queued since the last block;
        does nothing unless prepared. */
    virtual void process (AudioBlock& block, const std::vector<MidiEvent>& events) = 0;

    virtual std::vector<ParameterInfo> parameters() = 0;
    /** Queues a plain value; it reaches the plugin with the next process(). */
    virtual void setParameter (uint32_t id, double value) = 0;
    /** The current plain value, 0 when it cannot be read. */
    virtual double getParameter (uint32_t id) = 0;

    virtual bool hasEditor() = 0;
    /** Creates the editor as a child of the native parent window; returns the parent on success, null
        otherwise (also while an editor is open). */
    virtual void* openEditor (void* parentWindow) = 0;
    virtual void closeEditor() = 0;
    virtual bool getEditorSize (int& width, int& height) = 0;
    /** Receives (width, height) when the plugin asks the host to resize its editor. */
    virtual void setResizeRequestCallback (std::function<void (int, int)> callback) = 0;
    virtual bool canResizeEditor() = 0;
    /** Asks the open editor to take this size (at least 80 x 80). */
    virtual bool setEditorSize (int width, int height) = 0;
    /** Runs the plugin's pending main-thread requests. */
    virtual void idle() = 0;
};

/** The extension (with its dot) compared byte for byte with ".clap", ".vst3" and ".component". */
PluginFormat detectPluginFormat (const std::filesystem::path& path);

/** Entry object for one task: counts and creates the plugins of a file and keeps the last creation
    message. Paths are 8-bit strings (UTF-8 from the program's callers), handed to the loader unchanged. */
class PluginHost
{
public:
    PluginHost();
    ~PluginHost();
    PluginHost (const PluginHost& other);
    PluginHost& operator= (const PluginHost& other);
    PluginHost (PluginHost&& other) noexcept;
    PluginHost& operator= (PluginHost&& other) noexcept;

    /** The number of plugins in the file; 0 for any failure or unknown format, leaving no text. */
    uint32_t countPlugins (const std::string& path);

    /** Creates plugin number index of the file; an empty pointer and a message in lastError() on failure. */
    std::shared_ptr<IPlugin> createPlugin (const std::string& path, uint32_t index);

    /** The text the last createPlugin left ("" after a success). */
    std::string lastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// CLAP side (ClapPlugin.cpp).
std::shared_ptr<IPlugin> createClapPlugin (const std::string& path, uint32_t index, std::string& error);
uint32_t countClapPlugins (const std::string& path);
bool probeClapPlugin (const std::string& path, uint32_t index, ClapProbeResult& result);

// VST3 side (Vst3Plugin.cpp).
std::shared_ptr<IPlugin> createVst3Plugin (const std::string& path, uint32_t index, std::string& error);
uint32_t countVst3Plugins (const std::string& path);
} // namespace ph
