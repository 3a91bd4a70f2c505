#pragma once

// The host-side objects a VST3 plugin talks to: the host context (IHostApplication) with the
// messages and attribute lists it hands out for IConnectionPoint traffic, and the per-block
// process data with its parameter changes and event list.
//
// Threads: the host context and messages live on the message thread (plugins may also use them
// from their own threads; their reference counts are atomic). HostProcessData, ParameterChanges and
// EventList belong to one plugin's audio thread: they are filled and read inside process() and
// allocate nothing there (their room is reserved when the plugin is prepared).

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/vst/ivstattributes.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include "pluginhost/PluginHost.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace ph
{
namespace vst3
{
/** UTF-16 (VST3's TChar strings) to UTF-8, stopping at the first zero or after maxLength units. */
std::string toUtf8 (const Steinberg::Vst::TChar* text, size_t maxLength = 0x7fffffff);

/** UTF-8 into a zero-terminated UTF-16 buffer of capacity units (at most capacity - 1 characters). */
void toUtf16 (const std::string& text, Steinberg::Vst::TChar* buffer, size_t capacity);

/** Attribute list handed to plugins inside messages. */
class HostAttributeList final : public Steinberg::Vst::IAttributeList
{
public:
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::tresult PLUGIN_API setInt (AttrID id, Steinberg::int64 value) override;
    Steinberg::tresult PLUGIN_API getInt (AttrID id, Steinberg::int64& value) override;
    Steinberg::tresult PLUGIN_API setFloat (AttrID id, double value) override;
    Steinberg::tresult PLUGIN_API getFloat (AttrID id, double& value) override;
    Steinberg::tresult PLUGIN_API setString (AttrID id, const Steinberg::Vst::TChar* string) override;
    Steinberg::tresult PLUGIN_API getString (AttrID id, Steinberg::Vst::TChar* string, Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API setBinary (AttrID id, const void* data, Steinberg::uint32 sizeInBytes) override;
    Steinberg::tresult PLUGIN_API getBinary (AttrID id, const void*& data, Steinberg::uint32& sizeInBytes) override;

private:
    struct Value
    {
        enum class Kind { Int, Float, String, Binary } kind = Kind::Int;
        Steinberg::int64 i = 0;
        double f = 0.0;
        std::u16string s;
        std::vector<char> b;
    };
    std::atomic<Steinberg::uint32> refCount { 1 };
    std::map<std::string, Value> values;
};

/** A message for IConnectionPoint::notify. */
class HostMessage final : public Steinberg::Vst::IMessage
{
public:
    HostMessage();
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }
    Steinberg::uint32 PLUGIN_API release() override;

    Steinberg::FIDString PLUGIN_API getMessageID() override { return messageId.c_str(); }
    void PLUGIN_API setMessageID (Steinberg::FIDString id) override { messageId = id != nullptr ? id : ""; }
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override { return attributes; }

private:
    ~HostMessage();
    std::atomic<Steinberg::uint32> refCount { 1 };
    std::string messageId;
    HostAttributeList* attributes = nullptr;
};

/** The host context: creates messages and attribute lists for the plugin; the derived class names the host. */
class HostApplication : public Steinberg::Vst::IHostApplication
{
public:
    virtual ~HostApplication() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    // One object lives as long as the process: counting is kept for the plugins' sake only.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;
};

/** Fills a list of input parameter changes; one queue per parameter, room fixed up front. */
class ParameterValueQueue final : public Steinberg::Vst::IParamValueQueue
{
public:
    /** Points per parameter and block; a further change of the same parameter replaces the last
        point's value, so the newest value still arrives. */
    static constexpr int maxPoints = 16;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; } // owned by its ParameterChanges
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return parameterId; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return pointCount; }
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override;

    void reset (Steinberg::Vst::ParamID id)
    {
        parameterId = id;
        pointCount = 0;
    }

private:
    struct Point
    {
        Steinberg::int32 offset = 0;
        Steinberg::Vst::ParamValue value = 0.0;
    };
    Steinberg::Vst::ParamID parameterId = 0;
    Steinberg::int32 pointCount = 0;
    Point points[maxPoints];
};

class ParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    /** Room for this many parameters; allocates, so it is called when the plugin is prepared. */
    void setMaxParameters (int count);
    /** Forgets the changes of the last block; keeps the room. */
    void clearQueue() { used = 0; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; } // a member of its plugin
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    /** The queue of id (existing or new); null when every queue is taken. */
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;

private:
    std::vector<ParameterValueQueue> queues;
    Steinberg::int32 used = 0;
};

/** Input events of one block; a fixed room, further events are refused. */
class EventList final : public Steinberg::Vst::IEventList
{
public:
    explicit EventList (int capacity = 256) { events.resize ((size_t) capacity); }
    void clear() { used = 0; }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::int32 PLUGIN_API getEventCount() override { return used; }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override;

private:
    std::vector<Steinberg::Vst::Event> events;
    Steinberg::int32 used = 0;
};

/** Converts one block's MIDI messages into VST3 note events (note on, note off; velocity-0 note
    ons become note offs; every other message is dropped). Offsets are kept inside the block. */
void convertMidiEvents (const std::vector<MidiEvent>& midi, int32_t numSamples, EventList& out);

/** Process data over the component's audio buses, 32-bit, without channel memory of its own for
    the caller's block: the first input and output bus point at the block's channels, so the plugin
    works in place. Channels the block lacks, and every further bus, point at silent scratch
    channels of the prepared block size, so a plugin never meets a null channel. */
class HostProcessData : public Steinberg::Vst::ProcessData
{
public:
    HostProcessData();

    /** Sets up buses and scratch for the component; allocates, so it runs when preparing. */
    void prepare (Steinberg::Vst::IComponent& component, Steinberg::int32 maxBlockSize);
    void unprepare();

    /** Points the buses at this block; numSamples must be at most the prepared block size. */
    void assignBlock (float* const* channels, int32_t numChannels, int32_t blockSamples);

    Steinberg::int32 maxBlock() const { return maxBlockSize; }

private:
    HostProcessData (const HostProcessData&) = delete;
    HostProcessData& operator= (const HostProcessData&) = delete;

    std::vector<Steinberg::Vst::AudioBusBuffers> inputBuses, outputBuses;
    std::vector<std::vector<float*>> inputPointers, outputPointers;
    std::vector<std::vector<std::vector<float>>> inputScratch, outputScratch;
    Steinberg::int32 maxBlockSize = 0;
};
} // namespace vst3

/** The host context given to VST3 factories and plugins; names the host "ph::PluginHost". */
class PhHostApplication final : public vst3::HostApplication
{
public:
    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
};

/** The process-wide host context, made on first use and kept until the process ends. */
PhHostApplication& hostApplication();
} // namespace ph
