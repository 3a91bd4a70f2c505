#include "pluginhost/ClapPlugin.h"

#include "pluginhost/ClapHostExtensions.h"

#include <events.h>
#include <ext/audio-ports.h>
#include <ext/latency.h>
#include <process.h>

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace ph
{
namespace
{
using Clock = std::chrono::steady_clock;

// Timers and watched descriptors the plugin registered; touched from the plugin's calls into the host
// and from idle(), both on the message thread, but locked so a misbehaving plugin cannot corrupt it.
struct ClapHostRegistry
{
    struct Timer
    {
        clap_id id = 0;
        uint32_t periodMs = 0;
        Clock::time_point due;
    };

    struct Descriptor
    {
        int fd = -1;
        clap_posix_fd_flags_t flags = 0;
    };

    std::mutex mutex;
    std::vector<Timer> timers;
    std::vector<Descriptor> descriptors;
    clap_id nextTimerId = 0;
};
} // namespace

// The host record handed to one plugin. The CLAP struct comes first and the record stays
// standard-layout, so the host pointer the plugin passes back is the record's address.
struct ClapHostRecord
{
    clap_host_t host {};
    ClapHostRegistry* registry = nullptr;

    ClapHostRecord() : registry (new ClapHostRegistry()) {}
    ~ClapHostRecord() { delete registry; }
    ClapHostRecord (const ClapHostRecord&) = delete;
    ClapHostRecord& operator= (const ClapHostRecord&) = delete;
};

static_assert (std::is_standard_layout<ClapHostRecord>::value, "the host pointer must convert to its record");

namespace
{
ClapHostRecord* recordOf (const clap_host_t* host)
{
    return reinterpret_cast<ClapHostRecord*> (const_cast<clap_host_t*> (host));
}

ClapPlugin* pluginOf (const clap_host_t* host)
{
    return host != nullptr ? static_cast<ClapPlugin*> (host->host_data) : nullptr;
}

//==============================================================================
// Host extensions: one static table each, shared by every plugin.

void CLAP_ABI guiResizeHintsChanged (const clap_host_t*) {}
bool CLAP_ABI guiRequestResize (const clap_host_t* host, uint32_t width, uint32_t height)
{
    return hostGuiRequestResize (host, width, height);
}
bool CLAP_ABI guiRequestShow (const clap_host_t*) { return false; }
bool CLAP_ABI guiRequestHide (const clap_host_t*) { return false; }
void CLAP_ABI guiClosed (const clap_host_t*, bool) {}

const clap_host_gui_t hostGuiExtension { guiResizeHintsChanged, guiRequestResize, guiRequestShow,
                                         guiRequestHide, guiClosed };

// X11 editors need the host to drive their event loop: timers and file descriptors the plugin
// registers are served from idle() on the message thread.
bool CLAP_ABI timerRegister (const clap_host_t* host, uint32_t periodMs, clap_id* timerId)
{
    if (host == nullptr || timerId == nullptr)
        return false;

    auto& registry = *recordOf (host)->registry;
    const std::lock_guard<std::mutex> lock (registry.mutex);
    const auto id = registry.nextTimerId++;
    registry.timers.push_back ({ id, periodMs, Clock::now() + std::chrono::milliseconds (periodMs) });
    *timerId = id;
    return true;
}

bool CLAP_ABI timerUnregister (const clap_host_t* host, clap_id timerId)
{
    if (host == nullptr)
        return false;

    auto& registry = *recordOf (host)->registry;
    const std::lock_guard<std::mutex> lock (registry.mutex);
    for (auto it = registry.timers.begin(); it != registry.timers.end(); ++it)
    {
        if (it->id == timerId)
        {
            registry.timers.erase (it);
            return true;
        }
    }
    return false;
}

const clap_host_timer_support_t hostTimerExtension { timerRegister, timerUnregister };

bool CLAP_ABI fdRegister (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags)
{
    if (host == nullptr || fd < 0)
        return false;

    auto& registry = *recordOf (host)->registry;
    const std::lock_guard<std::mutex> lock (registry.mutex);
    for (const auto& d : registry.descriptors)
        if (d.fd == fd)
            return false;

    registry.descriptors.push_back ({ fd, flags });
    return true;
}

bool CLAP_ABI fdModify (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags)
{
    if (host == nullptr)
        return false;

    auto& registry = *recordOf (host)->registry;
    const std::lock_guard<std::mutex> lock (registry.mutex);
    for (auto& d : registry.descriptors)
    {
        if (d.fd == fd)
        {
            d.flags = flags;
            return true;
        }
    }
    return false;
}

bool CLAP_ABI fdUnregister (const clap_host_t* host, int fd)
{
    if (host == nullptr)
        return false;

    auto& registry = *recordOf (host)->registry;
    const std::lock_guard<std::mutex> lock (registry.mutex);
    for (auto it = registry.descriptors.begin(); it != registry.descriptors.end(); ++it)
    {
        if (it->fd == fd)
        {
            registry.descriptors.erase (it);
            return true;
        }
    }
    return false;
}

const clap_host_posix_fd_support_t hostPosixFdExtension { fdRegister, fdModify, fdUnregister };

// Latency reports are of no use to this host (it renders offline or plays live without compensation),
// but plugins that report latency may call the host's latency extension without checking for it.
void CLAP_ABI latencyChanged (const clap_host_t*) {}

const clap_host_latency_t hostLatencyExtension { latencyChanged };

//==============================================================================
// Host record callbacks.

const void* CLAP_ABI recordGetExtension (const clap_host_t* host, const char* extensionId)
{
    return hostGetExtension (host, extensionId);
}
void CLAP_ABI recordRequestRestart (const clap_host_t*) {}
void CLAP_ABI recordRequestProcess (const clap_host_t*) {}
void CLAP_ABI recordRequestCallback (const clap_host_t* host) { hostRequestCallback (host); }

std::unique_ptr<ClapHostRecord> makeHostRecord()
{
    auto record = std::make_unique<ClapHostRecord>();
    auto& host = record->host;
    host.clap_version = hostClapVersion();
    host.host_data = nullptr;
    host.name = "ph::PluginHost";
    host.vendor = "ph";
    host.url = "";
    host.version = "1.0.0";
    host.get_extension = recordGetExtension;
    host.request_restart = recordRequestRestart;
    host.request_process = recordRequestProcess;
    host.request_callback = recordRequestCallback;
    return record;
}

//==============================================================================
// Input and output event lists of one process call: views over the caller's MIDI vector and the
// pending parameter queue, so that processing allocates nothing.

struct InputEventsView
{
    const std::vector<MidiEvent>* midi = nullptr;
    const std::vector<ClapPlugin::PendingParameter>* parameters = nullptr;
    uint32_t total = 0;
    int32_t numSamples = 0;
};

uint32_t CLAP_ABI inputEventsSize (const clap_input_events_t* list)
{
    return static_cast<const InputEventsView*> (list->ctx)->total;
}

// One record per kind and thread, valid until the next request on the same thread.
thread_local clap_event_param_value_t threadParamEvent;
thread_local clap_event_midi_t threadMidiEvent;

const clap_event_header_t* CLAP_ABI inputEventsGet (const clap_input_events_t* list, uint32_t index)
{
    const auto& view = *static_cast<const InputEventsView*> (list->ctx);
    if (index >= view.total)
        return nullptr;

    const auto numParameters = static_cast<uint32_t> (view.parameters->size());
    if (index < numParameters)
    {
        const auto& change = (*view.parameters)[index];
        auto& e = threadParamEvent;
        e.header.size = sizeof (clap_event_param_value_t);
        e.header.time = 0;
        e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        e.header.type = CLAP_EVENT_PARAM_VALUE;
        e.header.flags = 0;
        e.param_id = change.id;
        e.cookie = nullptr;
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = change.value;
        return &e.header;
    }

    const auto midiIndex = index - numParameters;
    if (midiIndex >= view.midi->size())
        return nullptr;

    const auto& m = (*view.midi)[midiIndex];
    auto& e = threadMidiEvent;
    e.header.size = sizeof (clap_event_midi_t);
    e.header.time = static_cast<uint32_t> (offsetInsideBlock (m.sampleOffset, view.numSamples));
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_MIDI;
    e.header.flags = 0;
    e.port_index = 0;
    e.data[0] = m.status;
    e.data[1] = m.data1;
    e.data[2] = m.data2;
    return &e.header;
}

bool CLAP_ABI outputEventsTryPush (const clap_output_events_t*, const clap_event_header_t*)
{
    return true; // accepted and dropped: the host has no use for the plugin's output events
}

//==============================================================================
// Opening a CLAP library long enough to create, count or probe.

enum class LoadResult
{
    ok,
    loadFailed,
    noEntry,
    initFailed,
    noFactory
};

struct ClapLibrary
{
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    bool initialised = false;
    std::string loaderError;

    ClapLibrary() = default;
    ClapLibrary (const ClapLibrary&) = delete;
    ClapLibrary& operator= (const ClapLibrary&) = delete;
    ~ClapLibrary() { close(); }

    LoadResult open (const std::string& path)
    {
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            // The Linux loader reports a text, not a numeric code.
            const char* text = dlerror();
            loaderError = text != nullptr ? text : "unbekannter Fehler";
            return LoadResult::loadFailed;
        }

        entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
        if (entry == nullptr || entry->init == nullptr)
            return LoadResult::noEntry;

        if (! entry->init (path.c_str()))
            return LoadResult::initFailed;
        initialised = true;

        factory = entry->get_factory != nullptr
                      ? static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID))
                      : nullptr;
        if (factory == nullptr)
            return LoadResult::noFactory;

        return LoadResult::ok;
    }

    uint32_t pluginCount() const
    {
        return factory != nullptr && factory->get_plugin_count != nullptr ? factory->get_plugin_count (factory) : 0u;
    }

    const clap_plugin_descriptor_t* descriptorAt (uint32_t index) const
    {
        return factory->get_plugin_descriptor != nullptr ? factory->get_plugin_descriptor (factory, index) : nullptr;
    }

    // deinit only after a successful init, then unload.
    void close()
    {
        if (initialised && entry != nullptr && entry->deinit != nullptr)
            entry->deinit();
        initialised = false;

        if (handle != nullptr)
            dlclose (handle);
        handle = nullptr;
        entry = nullptr;
        factory = nullptr;
    }

    // Hands the open library over to a plugin object, which unloads it when it goes.
    void detach()
    {
        handle = nullptr;
        entry = nullptr;
        factory = nullptr;
        initialised = false;
    }
};

std::string loadFailureMessage (const std::string& path, const std::string& loaderError)
{
    std::string message = "dlopen: " + loaderError;
    message += "\n  angegebener Pfad: \"" + path + "\"";
    message += "\n  dlopen-Ziel: \"" + path + "\"";

    std::error_code ec;
    const bool exists = std::filesystem::exists (std::filesystem::path (path), ec);
    if (ec || ! exists)
        message += "\n  Hinweis: Datei existiert nicht unter diesem Pfad. CLAP ist unter Linux eine Datei „Name.clap“. "
                   "Im Terminal: ls ~/.clap/ /usr/lib/clap/ — exakten Namen verwenden.";
    return message;
}

// The short message of a failed open: the step that failed, or the loader's own text when the library
// cannot be loaded at all (creation tells more then, through loadFailureMessage).
std::string openFailureText (LoadResult result, const std::string& loaderError)
{
    switch (result)
    {
        case LoadResult::noEntry: return "Kein clap_entry Symbol";
        case LoadResult::initFailed: return "clap_entry->init() fehlgeschlagen";
        case LoadResult::noFactory: return "Keine Plugin-Factory";
        case LoadResult::ok:
        case LoadResult::loadFailed: break;
    }
    return "dlopen: " + loaderError;
}

std::string textOrEmpty (const char* text)
{
    return text != nullptr ? std::string (text) : std::string();
}
} // namespace

//==============================================================================

clap_version_t hostClapVersion()
{
    // The host side follows CLAP 1.2.7; Debian's headers are an older copy of the same ABI.
    return clap_version_t { 1, 2, 7 };
}

const void* hostGetExtension (const clap_host_t*, const char* extensionId)
{
    if (extensionId == nullptr)
        return nullptr;
    if (std::strcmp (extensionId, CLAP_EXT_GUI) == 0)
        return &hostGuiExtension;
    if (std::strcmp (extensionId, CLAP_EXT_TIMER_SUPPORT) == 0)
        return &hostTimerExtension;
    if (std::strcmp (extensionId, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
        return &hostPosixFdExtension;
    if (std::strcmp (extensionId, CLAP_EXT_LATENCY) == 0)
        return &hostLatencyExtension;
    return nullptr;
}

void hostRequestCallback (const clap_host_t* host)
{
    if (auto* owner = pluginOf (host))
        owner->addMainThreadRequest();
}

bool hostGuiRequestResize (const clap_host_t* host, uint32_t width, uint32_t height)
{
    auto* owner = pluginOf (host);
    if (owner == nullptr)
        return false;

    owner->forwardResizeRequest (width, height);
    return true;
}

bool isClapInstrumentFeatureList (const char* const* features)
{
    if (features == nullptr)
        return false;

    static const char* const instrumentWords[] = { "instrument", "synthesizer", "sampler", "drum", "drum-machine" };
    for (auto f = features; *f != nullptr; ++f)
        for (const auto* word : instrumentWords)
            if (std::strcmp (*f, word) == 0)
                return true;
    return false;
}

//==============================================================================

std::shared_ptr<IPlugin> createClapPlugin (const std::string& path, uint32_t index, std::string& error)
{
    ClapLibrary library;
    const auto opened = library.open (path);
    if (opened != LoadResult::ok)
    {
        error = opened == LoadResult::loadFailed ? loadFailureMessage (path, library.loaderError)
                                                 : openFailureText (opened, library.loaderError);
        return {};
    }

    const auto count = library.pluginCount();
    if (count == 0)
    {
        error = "Factory liefert 0 Plugins";
        return {};
    }
    if (index >= count)
    {
        error = "Plugin-Index " + std::to_string (index) + " außerhalb von 0.." + std::to_string (count - 1);
        return {};
    }

    const auto* descriptor = library.descriptorAt (index);
    if (descriptor == nullptr)
    {
        error = "Kein Descriptor";
        return {};
    }

    auto hostRecord = makeHostRecord();
    const auto* plugin = library.factory->create_plugin != nullptr
                             ? library.factory->create_plugin (library.factory, &hostRecord->host, descriptor->id)
                             : nullptr;
    if (plugin == nullptr)
    {
        error = "create_plugin() = null";
        return {};
    }

    if (plugin->init == nullptr || ! plugin->init (plugin))
    {
        if (plugin->destroy != nullptr)
            plugin->destroy (plugin);
        hostRecord.reset();
        error = "plugin->init() fehlgeschlagen";
        return {};
    }

    auto result = std::make_shared<ClapPlugin> (library.handle, library.entry, plugin, descriptor, std::move (hostRecord));
    library.detach();
    return result;
}

uint32_t countClapPlugins (const std::string& path)
{
    ClapLibrary library;
    if (library.open (path) != LoadResult::ok)
        return 0;
    return library.pluginCount();
}

bool probeClapPlugin (const std::string& path, uint32_t index, ClapProbeResult& result)
{
    result = ClapProbeResult();

    ClapLibrary library;
    const auto opened = library.open (path);
    if (opened != LoadResult::ok)
    {
        result.error = openFailureText (opened, library.loaderError);
        return false;
    }

    result.pluginCount = library.pluginCount();
    if (result.pluginCount == 0)
    {
        result.error = "Factory liefert 0 Plugins";
        return false;
    }
    if (index >= result.pluginCount)
    {
        result.error = "plugin_index außerhalb";
        return false;
    }

    const auto* descriptor = library.descriptorAt (index);
    if (descriptor == nullptr)
    {
        result.error = "Kein Descriptor";
        return false;
    }

    result.ok = true;
    result.name = textOrEmpty (descriptor->name);
    result.vendor = textOrEmpty (descriptor->vendor);
    result.id = textOrEmpty (descriptor->id);
    result.version = textOrEmpty (descriptor->version);
    result.isInstrument = isClapInstrumentFeatureList (descriptor->features);
    return true;
}

//==============================================================================

ClapPlugin::ClapPlugin (void* libraryToUse,
                        const clap_plugin_entry_t* entryToUse,
                        const clap_plugin_t* pluginToUse,
                        const clap_plugin_descriptor_t* descriptorToUse,
                        std::unique_ptr<ClapHostRecord> record)
    : library (libraryToUse),
      entry (entryToUse),
      plugin (pluginToUse),
      descriptor (descriptorToUse),
      hostRecord (std::move (record))
{
    hostRecord->host.host_data = this;

    if (plugin->get_extension != nullptr)
    {
        paramsExtension = static_cast<const clap_plugin_params_t*> (plugin->get_extension (plugin, CLAP_EXT_PARAMS));
        guiExtension = static_cast<const clap_plugin_gui_t*> (plugin->get_extension (plugin, CLAP_EXT_GUI));
    }
}

ClapPlugin::~ClapPlugin()
{
    hostRecord->host.host_data = nullptr;

    {
        const std::lock_guard<std::mutex> lock (resizeMutex);
        resizeCallback = nullptr;
    }

    if (active)
    {
        if (plugin->stop_processing != nullptr)
            plugin->stop_processing (plugin);
        if (plugin->deactivate != nullptr)
            plugin->deactivate (plugin);
        active = false;
    }

    if (editorCreated && guiExtension != nullptr)
    {
        if (guiExtension->hide != nullptr)
            guiExtension->hide (plugin);
        if (guiExtension->destroy != nullptr)
            guiExtension->destroy (plugin);
        editorCreated = false;
    }

    if (plugin->destroy != nullptr)
        plugin->destroy (plugin);
    hostRecord.reset();

    if (entry != nullptr && entry->deinit != nullptr)
        entry->deinit();
    if (library != nullptr)
        dlclose (library);
}

std::string ClapPlugin::name() const { return textOrEmpty (descriptor->name); }
std::string ClapPlugin::vendor() const { return textOrEmpty (descriptor->vendor); }

bool ClapPlugin::prepare (double newSampleRate, uint32_t newMaxBlockSize)
{
    if (active)
        return true;

    // Ports may change only while the plugin is inactive, so they are read here, before activation.
    if (! readAudioPorts (newMaxBlockSize))
        return false;

    if (plugin->activate == nullptr || ! plugin->activate (plugin, newSampleRate, 1, newMaxBlockSize))
        return false;

    active = true;
    if (plugin->start_processing != nullptr)
        plugin->start_processing (plugin);
    sampleRate = newSampleRate;
    maxBlockSize = newMaxBlockSize;

    // Some plugins offer their editor only once they are active.
    if (guiExtension == nullptr && plugin->get_extension != nullptr)
        guiExtension = static_cast<const clap_plugin_gui_t*> (plugin->get_extension (plugin, CLAP_EXT_GUI));

    return true;
}

void ClapPlugin::release()
{
    if (! active)
        return;

    if (plugin->stop_processing != nullptr)
        plugin->stop_processing (plugin);
    if (plugin->deactivate != nullptr)
        plugin->deactivate (plugin);
    active = false;
}

void ClapPlugin::process (AudioBlock& block, const std::vector<MidiEvent>& events)
{
    if (! active)
        return;

    // The plugin was activated for at most maxBlockSize frames, and the scratch channels hold no more.
    if (block.numSamples < 0 || static_cast<uint32_t> (block.numSamples) > maxBlockSize || block.numChannels < 0
        || (block.numChannels > 0 && block.channels == nullptr))
        return;

    // Without declared ports one buffer serves as input and output port: the plugin processes in place.
    clap_audio_buffer_t buffer {};
    buffer.data32 = block.channels;
    buffer.data64 = nullptr;
    buffer.channel_count = static_cast<uint32_t> (block.numChannels);
    buffer.latency = 0;
    buffer.constant_mask = 0;

    InputEventsView view;
    view.midi = &events;
    view.parameters = &pendingParameters;
    view.total = static_cast<uint32_t> (events.size() + pendingParameters.size());
    view.numSamples = block.numSamples;

    const clap_input_events_t inputEvents { &view, inputEventsSize, inputEventsGet };
    const clap_output_events_t outputEvents { nullptr, outputEventsTryPush };

    clap_process_t processRecord {};
    processRecord.steady_time = -1;
    processRecord.frames_count = static_cast<uint32_t> (block.numSamples);
    processRecord.transport = nullptr;
    if (portsDeclared)
    {
        pointPortsAtBlock (block);
        processRecord.audio_inputs = inputPorts.empty() ? nullptr : inputPorts.data();
        processRecord.audio_outputs = outputPorts.empty() ? nullptr : outputPorts.data();
        processRecord.audio_inputs_count = static_cast<uint32_t> (inputPorts.size());
        processRecord.audio_outputs_count = static_cast<uint32_t> (outputPorts.size());
    }
    else
    {
        processRecord.audio_inputs = &buffer;
        processRecord.audio_outputs = &buffer;
        processRecord.audio_inputs_count = 1;
        processRecord.audio_outputs_count = 1;
    }
    processRecord.in_events = &inputEvents;
    processRecord.out_events = &outputEvents;

    if (plugin->process != nullptr)
        plugin->process (plugin, &processRecord);

    pendingParameters.clear();
}

bool ClapPlugin::readAudioPorts (uint32_t maxFrames)
{
    portsDeclared = false;
    inputPorts.clear();
    outputPorts.clear();
    portChannels.clear();
    portScratch.clear();
    scratchSamples.clear();
    mainInputFirst = mainInputCount = mainOutputFirst = mainOutputCount = inputChannelTotal = 0;

    const auto* ports = plugin->get_extension != nullptr
                            ? static_cast<const clap_plugin_audio_ports_t*> (plugin->get_extension (plugin, CLAP_EXT_AUDIO_PORTS))
                            : nullptr;
    if (ports == nullptr || ports->count == nullptr || ports->get == nullptr)
        return true; // nothing declared: the block goes as one port each way

    // Far beyond any real plugin; a layout this large is refused rather than allocated.
    constexpr uint32_t maxPorts = 64, maxChannels = 256;

    struct Port
    {
        uint32_t channels;
        bool main;
    };
    std::vector<Port> layout[2]; // inputs, outputs
    for (int direction = 0; direction < 2; ++direction)
    {
        const bool isInput = direction == 0;
        const auto count = ports->count (plugin, isInput);
        if (count > maxPorts)
            return false;

        uint32_t total = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            clap_audio_port_info_t info;
            std::memset (&info, 0, sizeof (info));
            if (! ports->get (plugin, i, isInput, &info))
                info.channel_count = 0; // a port the plugin cannot describe still keeps its place
            if (info.channel_count > maxChannels || (total += info.channel_count) > maxChannels)
                return false;
            layout[direction].push_back ({ info.channel_count, (info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0 });
        }
    }

    // The main port is the one flagged so, else the first.
    auto mainIndex = [] (const std::vector<Port>& ps)
    {
        for (size_t i = 0; i < ps.size(); ++i)
            if (ps[i].main)
                return i;
        return size_t { 0 };
    };

    size_t channelCount = 0;
    for (const auto& ps : layout)
        for (const auto& p : ps)
            channelCount += p.channels;

    const size_t frames = std::max<uint32_t> (1, maxFrames);
    portChannels.assign (channelCount, nullptr);
    portScratch.assign (channelCount, nullptr);
    scratchSamples.assign (channelCount * frames, 0.0f);
    for (size_t c = 0; c < channelCount; ++c)
        portScratch[c] = portChannels[c] = scratchSamples.data() + c * frames;

    size_t next = 0;
    for (int direction = 0; direction < 2; ++direction)
    {
        auto& buffers = direction == 0 ? inputPorts : outputPorts;
        const auto& ps = layout[direction];
        const auto mainPort = mainIndex (ps);
        for (size_t i = 0; i < ps.size(); ++i)
        {
            clap_audio_buffer_t b {};
            b.data32 = portChannels.data() + next;
            b.data64 = nullptr;
            b.channel_count = ps[i].channels;
            b.latency = 0;
            b.constant_mask = 0;
            buffers.push_back (b);

            if (i == mainPort)
            {
                (direction == 0 ? mainInputFirst : mainOutputFirst) = next;
                (direction == 0 ? mainInputCount : mainOutputCount) = ps[i].channels;
            }
            next += ps[i].channels;
        }
        if (direction == 0)
            inputChannelTotal = next;
    }

    portsDeclared = true;
    return true;
}

void ClapPlugin::pointPortsAtBlock (const AudioBlock& block)
{
    const auto frames = static_cast<size_t> (block.numSamples);
    const auto blockChannels = static_cast<size_t> (std::max<int32_t> (0, block.numChannels));

    for (size_t i = 0; i < portChannels.size(); ++i)
    {
        const bool isInput = i < inputChannelTotal;
        const auto first = isInput ? mainInputFirst : mainOutputFirst;
        const auto count = isInput ? mainInputCount : mainOutputCount;

        if (i >= first && i - first < count && i - first < blockChannels)
        {
            portChannels[i] = block.channels[i - first];
        }
        else
        {
            portChannels[i] = portScratch[i];
            if (isInput)
                std::fill (portScratch[i], portScratch[i] + frames, 0.0f);
        }
    }
}

std::vector<uint32_t> ClapPlugin::declaredInputChannels() const
{
    std::vector<uint32_t> result;
    for (const auto& p : inputPorts)
        result.push_back (p.channel_count);
    return result;
}

std::vector<uint32_t> ClapPlugin::declaredOutputChannels() const
{
    std::vector<uint32_t> result;
    for (const auto& p : outputPorts)
        result.push_back (p.channel_count);
    return result;
}

std::vector<ParameterInfo> ClapPlugin::parameters()
{
    std::vector<ParameterInfo> result;
    if (paramsExtension == nullptr || paramsExtension->count == nullptr || paramsExtension->get_info == nullptr)
        return result;

    const auto count = paramsExtension->count (plugin);
    result.reserve (count);

    for (uint32_t i = 0; i < count; ++i)
    {
        clap_param_info_t info;
        std::memset (&info, 0, sizeof (info));
        if (! paramsExtension->get_info (plugin, i, &info))
            continue;

        ParameterInfo p;
        p.id = info.id;
        p.name.assign (info.name, strnlen (info.name, sizeof (info.name)));
        p.minValue = info.min_value;
        p.maxValue = info.max_value;
        p.defaultValue = info.default_value;
        result.push_back (std::move (p));
    }
    return result;
}

void ClapPlugin::setParameter (uint32_t id, double value)
{
    pendingParameters.push_back ({ id, value });
}

double ClapPlugin::getParameter (uint32_t id)
{
    if (paramsExtension == nullptr || paramsExtension->get_value == nullptr)
        return 0.0;

    double value = 0.0;
    paramsExtension->get_value (plugin, id, &value);
    return value;
}

void* ClapPlugin::openEditor (void* parentWindow)
{
    // A plugin has one editor: creating it again would lose the open one with its window and timers.
    if (guiExtension == nullptr || editorCreated)
        return nullptr;

    // Linux editors embed into an X11 window; the parent handle carries the window id.
    if (guiExtension->is_api_supported == nullptr || ! guiExtension->is_api_supported (plugin, CLAP_WINDOW_API_X11, false))
        return nullptr;
    if (guiExtension->create == nullptr || ! guiExtension->create (plugin, CLAP_WINDOW_API_X11, false))
        return nullptr;

    // This library sees no display settings; the host's X11 scale is 1 (the window is in physical pixels).
    if (guiExtension->set_scale != nullptr)
        guiExtension->set_scale (plugin, 1.0);

    uint32_t width = 800, height = 600;
    if (guiExtension->get_size != nullptr)
        guiExtension->get_size (plugin, &width, &height);

    if (guiExtension->set_parent != nullptr)
    {
        clap_window_t window {};
        window.api = CLAP_WINDOW_API_X11;
        window.x11 = static_cast<clap_xwnd> (reinterpret_cast<uintptr_t> (parentWindow));
        if (! guiExtension->set_parent (plugin, &window))
        {
            if (guiExtension->destroy != nullptr)
                guiExtension->destroy (plugin);
            return nullptr;
        }
    }

    if (guiExtension->get_size != nullptr)
        guiExtension->get_size (plugin, &width, &height);

    if (guiExtension->set_size != nullptr)
    {
        if (guiExtension->adjust_size != nullptr)
            guiExtension->adjust_size (plugin, &width, &height);
        guiExtension->set_size (plugin, width, height);
    }

    if (guiExtension->show != nullptr)
        guiExtension->show (plugin);
    editorCreated = true;

    serveMainThreadRequests();
    return parentWindow;
}

void ClapPlugin::closeEditor()
{
    if (guiExtension == nullptr || ! editorCreated)
        return;

    if (guiExtension->hide != nullptr)
        guiExtension->hide (plugin);
    if (guiExtension->destroy != nullptr)
        guiExtension->destroy (plugin);
    editorCreated = false;
}

bool ClapPlugin::getEditorSize (int& width, int& height)
{
    if (! editorCreated || guiExtension == nullptr || guiExtension->get_size == nullptr)
        return false;

    uint32_t w = 0, h = 0;
    const bool ok = guiExtension->get_size (plugin, &w, &h);
    width = static_cast<int> (w);
    height = static_cast<int> (h);
    return ok;
}

void ClapPlugin::setResizeRequestCallback (std::function<void (int, int)> callback)
{
    const std::lock_guard<std::mutex> lock (resizeMutex);
    resizeCallback = std::move (callback);
}

bool ClapPlugin::canResizeEditor()
{
    if (! editorCreated || guiExtension == nullptr || guiExtension->can_resize == nullptr)
        return false;
    return guiExtension->can_resize (plugin);
}

bool ClapPlugin::setEditorSize (int width, int height)
{
    if (! editorCreated || guiExtension == nullptr || width < 80 || height < 80)
        return false;
    if (guiExtension->can_resize == nullptr || ! guiExtension->can_resize (plugin) || guiExtension->set_size == nullptr)
        return false;

    auto w = static_cast<uint32_t> (width);
    auto h = static_cast<uint32_t> (height);
    if (guiExtension->adjust_size != nullptr)
        guiExtension->adjust_size (plugin, &w, &h);
    return guiExtension->set_size (plugin, w, h);
}

void ClapPlugin::forwardResizeRequest (uint32_t width, uint32_t height)
{
    std::function<void (int, int)> callback;
    {
        const std::lock_guard<std::mutex> lock (resizeMutex);
        callback = resizeCallback;
    }

    if (callback)
        callback (static_cast<int> (width), static_cast<int> (height));
}

void ClapPlugin::idle()
{
    serveMainThreadRequests();
    serveTimersAndDescriptors();
}

void ClapPlugin::serveMainThreadRequests()
{
    if (plugin->on_main_thread == nullptr)
        return;

    // Only the requests pending now: a plugin that asks again from inside on_main_thread is served
    // at the next idle, so it cannot hold the message thread here for good.
    const int requests = pendingMainThreadRequests.exchange (0);
    for (int i = 0; i < requests; ++i)
        plugin->on_main_thread (plugin);
}

void ClapPlugin::serveTimersAndDescriptors()
{
    auto& registry = *hostRecord->registry;

    std::vector<clap_id> dueTimers;
    std::vector<pollfd> watched;
    {
        const std::lock_guard<std::mutex> lock (registry.mutex);
        if (registry.timers.empty() && registry.descriptors.empty())
            return;

        const auto now = Clock::now();
        for (auto& t : registry.timers)
        {
            if (now >= t.due)
            {
                dueTimers.push_back (t.id);
                t.due = now + std::chrono::milliseconds (t.periodMs);
            }
        }

        for (const auto& d : registry.descriptors)
        {
            pollfd p {};
            p.fd = d.fd;
            p.events = static_cast<short> (((d.flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0)
                                           | ((d.flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0));
            watched.push_back (p);
        }
    }

    auto stillRegistered = [&registry] (auto&& predicate)
    {
        const std::lock_guard<std::mutex> lock (registry.mutex);
        return predicate();
    };

    if (! dueTimers.empty() && plugin->get_extension != nullptr)
    {
        const auto* timerSupport = static_cast<const clap_plugin_timer_support_t*> (
            plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));

        if (timerSupport != nullptr && timerSupport->on_timer != nullptr)
        {
            for (auto id : dueTimers)
            {
                // A timer callback may unregister another timer.
                const bool registered = stillRegistered ([&] {
                    for (const auto& t : registry.timers)
                        if (t.id == id)
                            return true;
                    return false;
                });
                if (registered)
                    timerSupport->on_timer (plugin, id);
            }
        }
    }

    if (! watched.empty() && poll (watched.data(), static_cast<nfds_t> (watched.size()), 0) > 0
        && plugin->get_extension != nullptr)
    {
        const auto* fdSupport = static_cast<const clap_plugin_posix_fd_support_t*> (
            plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT));

        if (fdSupport != nullptr && fdSupport->on_fd != nullptr)
        {
            for (const auto& p : watched)
            {
                clap_posix_fd_flags_t flags = 0;
                if ((p.revents & POLLIN) != 0)
                    flags |= CLAP_POSIX_FD_READ;
                if ((p.revents & POLLOUT) != 0)
                    flags |= CLAP_POSIX_FD_WRITE;
                if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                    flags |= CLAP_POSIX_FD_ERROR;
                if (flags == 0)
                    continue;

                const bool registered = stillRegistered ([&] {
                    for (const auto& d : registry.descriptors)
                        if (d.fd == p.fd)
                            return true;
                    return false;
                });
                if (registered)
                    fdSupport->on_fd (plugin, p.fd, flags);
            }
        }
    }
}
} // namespace ph
