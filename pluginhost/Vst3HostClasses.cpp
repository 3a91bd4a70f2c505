/*
 * Implements the host-side objects that a VST3 plugin talks to: attribute lists, messages,
 * parameter changes, note events and the buffers of a process call. The plugin obtains interfaces
 * through queryInterface, which adds a reference for the caller; attribute lists and messages
 * delete themselves at their last release(). Storage for a block is sized ahead by
 * setMaxParameters and HostProcessData::prepare, and the per-block calls only fill existing slots,
 * refusing or overwriting when these run out. So prepare has to come before assignBlock, with a
 * block size that no later block exceeds.
 */
#include "pluginhost/Vst3HostClasses.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;

namespace ph
{
namespace vst3
{
namespace
{
// Shared body of the queryInterface methods: each object answers for its one interface and for
// FUnknown, with the same pointer for both. Any other id leaves *obj null, so a caller that
// ignores the result still gets no stale pointer.
template <typename Interface, typename Object>
tresult answer (Object* self, const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        // The reference belongs to the caller, who has to balance it with release().
        self->addRef();
        *obj = static_cast<Interface*> (self);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}
} // namespace

// Reads up to the terminator or maxLength units, whichever comes first, so a full fixed-size array
// without a terminator is not overrun. Null text gives an empty string.
std::string toUtf8 (const Vst::TChar* text, size_t maxLength)
{
    std::string out;
    if (text == nullptr)
        return out;

    for (size_t i = 0; i < maxLength && text[i] != 0; ++i)
    {
        uint32_t c = (uint16_t) text[i];
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < maxLength && (uint16_t) text[i + 1] >= 0xdc00 && (uint16_t) text[i + 1] < 0xe000)
        {
            // Joins a surrogate pair: d83d de00 becomes 0x10000 + (0x3d << 10) + 0x200 = 0x1f600,
            // written below as the four bytes f0 9f 98 80.
            c = 0x10000 + ((c - 0xd800) << 10) + ((uint16_t) text[i + 1] - 0xdc00);
            // The low half is already used; without this step it would come round again as a lone
            // surrogate.
            ++i;
        }
        else if (c >= 0xd800 && c < 0xe000)
        {
            c = 0xfffd; // a lone surrogate
        }

        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
        {
            out += (char) (0xc0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xe0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3f));
            out += (char) (0x80 | ((c >> 6) & 0x3f));
            out += (char) (0x80 | (c & 0x3f));
        }
    }
    return out;
}

// Converts as much as fits and always terminates the buffer, unless it is null or has no capacity.
// Text that is too long is cut between characters, never inside a surrogate pair.
void toUtf16 (const std::string& text, Vst::TChar* buffer, size_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return;

    size_t written = 0;
    const auto* s = reinterpret_cast<const unsigned char*> (text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;)
    {
        uint32_t c = s[i];
        // The lead byte tells how many continuation bytes follow, and the mask below strips its
        // length bits: c3 a9 has one, so c3 & 0x1f = 3 and (3 << 6) | 0x29 = 0xe9.
        int extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
        if (extra > 0)
            c &= (0x3f >> extra);
        ++i;
        // The check on i ends a sequence that the text cuts short, instead of reading past its
        // last byte.
        for (int k = 0; k < extra && i < n; ++k, ++i)
            c = (c << 6) | (s[i] & 0x3f);

        if (c >= 0x10000)
        {
            // Needs room for both halves and the terminator: with capacity 3 a pair fits at
            // position 0, with capacity 2 it is left out whole.
            if (written + 2 >= capacity)
                break;
            c -= 0x10000;
            buffer[written++] = (Vst::TChar) (0xd800 + (c >> 10));
            buffer[written++] = (Vst::TChar) (0xdc00 + (c & 0x3ff));
        }
        else
        {
            if (written + 1 >= capacity)
                break;
            buffer[written++] = (Vst::TChar) c;
        }
    }
    buffer[written] = 0;
}

//==============================================================================
tresult PLUGIN_API HostAttributeList::queryInterface (const TUID iid, void** obj)
{
    return answer<Vst::IAttributeList> (this, iid, obj);
}

uint32 PLUGIN_API HostAttributeList::release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const auto left = --refCount;
    if (left == 0)
        delete this;
    return left;
}

tresult PLUGIN_API HostAttributeList::setInt (AttrID id, int64 value)
{
    if (id == nullptr)
        return kInvalidArgument;
    auto& v = values[id];
    // Resetting the whole value drops what an earlier set of another kind left under this id; an
    // id holds one kind at a time.
    v = {};
    v.kind = Value::Kind::Int;
    v.i = value;
    return kResultOk;
}

// Kinds are not converted: a value stored by setFloat is not found here. On failure the caller's
// variable stays untouched, as in the other getters.
tresult PLUGIN_API HostAttributeList::getInt (AttrID id, int64& value)
{
    auto it = id != nullptr ? values.find (id) : values.end();
    if (it == values.end() || it->second.kind != Value::Kind::Int)
        return kResultFalse;
    value = it->second.i;
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setFloat (AttrID id, double value)
{
    if (id == nullptr)
        return kInvalidArgument;
    auto& v = values[id];
    v = {};
    v.kind = Value::Kind::Float;
    v.f = value;
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getFloat (AttrID id, double& value)
{
    auto it = id != nullptr ? values.find (id) : values.end();
    if (it == values.end() || it->second.kind != Value::Kind::Float)
        return kResultFalse;
    value = it->second.f;
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setString (AttrID id, const Vst::TChar* string)
{
    if (id == nullptr || string == nullptr)
        return kInvalidArgument;
    auto& v = values[id];
    v = {};
    v.kind = Value::Kind::String;
    // Copies the text up to its terminator, so the caller's buffer need not outlive the call.
    for (size_t i = 0; string[i] != 0; ++i)
        v.s += (char16_t) string[i];
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getString (AttrID id, Vst::TChar* string, uint32 sizeInBytes)
{
    auto it = id != nullptr ? values.find (id) : values.end();
    if (it == values.end() || it->second.kind != Value::Kind::String || string == nullptr)
        return kResultFalse;
    // The size is in bytes, not characters: 9 bytes hold 4 units, which leaves 3 for text and one
    // for the terminator. Longer text is cut and still reported as kResultOk.
    const size_t room = sizeInBytes / sizeof (Vst::TChar);
    if (room == 0)
        return kResultFalse;
    const size_t n = std::min (room - 1, it->second.s.size());
    for (size_t i = 0; i < n; ++i)
        string[i] = (Vst::TChar) it->second.s[i];
    string[n] = 0;
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::setBinary (AttrID id, const void* data, uint32 sizeInBytes)
{
    // Null data is accepted with size 0 and stores an empty block.
    if (id == nullptr || (data == nullptr && sizeInBytes > 0))
        return kInvalidArgument;
    auto& v = values[id];
    v = {};
    v.kind = Value::Kind::Binary;
    v.b.assign (static_cast<const char*> (data), static_cast<const char*> (data) + sizeInBytes);
    return kResultOk;
}

tresult PLUGIN_API HostAttributeList::getBinary (AttrID id, const void*& data, uint32& sizeInBytes)
{
    auto it = id != nullptr ? values.find (id) : values.end();
    if (it == values.end() || it->second.kind != Value::Kind::Binary)
        return kResultFalse;
    // Hands out a pointer into the list's own storage, not a copy. It holds only until this id is
    // set again or the list is destroyed.
    data = it->second.b.data();
    sizeInBytes = (uint32) it->second.b.size();
    return kResultOk;
}

//==============================================================================
HostMessage::HostMessage() : attributes (new HostAttributeList()) {}

HostMessage::~HostMessage()
{
    // Gives up only the message's own reference, so a list that a plugin has retained outlives the
    // message.
    attributes->release();
}

tresult PLUGIN_API HostMessage::queryInterface (const TUID iid, void** obj)
{
    return answer<Vst::IMessage> (this, iid, obj);
}

uint32 PLUGIN_API HostMessage::release()
{
    const auto left = --refCount;
    if (left == 0)
        delete this;
    return left;
}

//==============================================================================
tresult PLUGIN_API HostApplication::queryInterface (const TUID iid, void** obj)
{
    return answer<Vst::IHostApplication> (this, iid, obj);
}

// Builds the two kinds of object a plugin may request from the host, and only when class id and
// interface id name the same one. The new object goes out without a further addRef, so the
// caller's release() ends it. Everything else gets kResultFalse and a null pointer.
tresult PLUGIN_API HostApplication::createInstance (TUID cid, TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;
    *obj = nullptr;

    if (FUnknownPrivate::iidEqual (cid, Vst::IMessage::iid) && FUnknownPrivate::iidEqual (iid, Vst::IMessage::iid))
    {
        *obj = static_cast<Vst::IMessage*> (new HostMessage());
        return kResultOk;
    }
    if (FUnknownPrivate::iidEqual (cid, Vst::IAttributeList::iid) && FUnknownPrivate::iidEqual (iid, Vst::IAttributeList::iid))
    {
        *obj = static_cast<Vst::IAttributeList*> (new HostAttributeList());
        return kResultOk;
    }
    return kResultFalse;
}

//==============================================================================
tresult PLUGIN_API ParameterValueQueue::queryInterface (const TUID iid, void** obj)
{
    return answer<Vst::IParamValueQueue> (this, iid, obj);
}

tresult PLUGIN_API ParameterValueQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
{
    if (index < 0 || index >= pointCount)
        return kResultFalse;
    sampleOffset = points[index].offset;
    value = points[index].value;
    return kResultOk;
}

// Appends without sorting by offset, so the plugin reads the points in the order they were added.
// It never fails: a full queue overwrites its last slot, offset included, and the earlier points
// stay.
tresult PLUGIN_API ParameterValueQueue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
{
    if (pointCount == maxPoints)
    {
        // Out of room: the newest value wins over the one before it.
        points[maxPoints - 1] = { sampleOffset, value };
        index = maxPoints - 1;
        return kResultOk;
    }
    points[pointCount] = { sampleOffset, value };
    index = pointCount++;
    return kResultOk;
}

tresult PLUGIN_API ParameterChanges::queryInterface (const TUID iid, void** obj)
{
    return answer<Vst::IParameterChanges> (this, iid, obj);
}

// Allocates the queues that addParameterData later hands out and forgets all changes collected so
// far. Resizing may move the queues, so pointers obtained earlier must not be used afterwards.
void ParameterChanges::setMaxParameters (int count)
{
    queues.resize ((size_t) std::max (0, count));
    used = 0;
}

Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
}

// Returns the queue already in use for this id, or takes the next free one, so several changes of
// one parameter share a queue. When all are taken it returns null and leaves index alone; callers
// have to check.
Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
{
    for (int32 i = 0; i < used; ++i)
    {
        if (queues[(size_t) i].getParameterId() == id)
        {
            index = i;
            return &queues[(size_t) i];
        }
    }
    if ((size_t) used >= queues.size())
        return nullptr;
    // The slot may still belong to another parameter from an earlier block, so it is rebound
    // before it is counted as used.
    queues[(size_t) used].reset (id);
    index = used;
    return &queues[(size_t) used++];
}

//==============================================================================
tresult PLUGIN_API EventList::queryInterface (const TUID iid, void** obj)
{
    return answer<Vst::IEventList> (this, iid, obj);
}

tresult PLUGIN_API EventList::getEvent (int32 index, Vst::Event& e)
{
    if (index < 0 || index >= used)
        return kInvalidArgument;
    e = events[(size_t) index];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent (Vst::Event& e)
{
    // The list does not grow here; a surplus event is refused and those already stored stay.
    if ((size_t) used >= events.size())
        return kOutOfMemory;
    events[(size_t) used++] = e;
    return kResultOk;
}

// Replaces the list's content with the block's notes. Other MIDI messages, such as controllers and
// pitch bend, are skipped, and notes beyond the list's capacity are dropped because the result of
// addEvent is not checked.
void convertMidiEvents (const std::vector<MidiEvent>& midi, int32_t numSamples, EventList& out)
{
    out.clear();
    for (const auto& m : midi)
    {
        const int kind = m.status & 0xf0;
        const bool noteOn = kind == 0x90 && m.data2 > 0;
        // In MIDI a note-on with velocity 0 means note-off: 90 3c 00 ends note 60 on the first
        // channel.
        const bool noteOff = kind == 0x80 || (kind == 0x90 && m.data2 == 0);
        if (! noteOn && ! noteOff)
            continue;

        Vst::Event e {};
        e.busIndex = 0;
        e.sampleOffset = offsetInsideBlock (m.sampleOffset, numSamples);
        e.ppqPosition = 0;
        e.flags = Vst::Event::kIsLive;
        if (noteOn)
        {
            e.type = Vst::Event::kNoteOnEvent;
            e.noteOn.channel = (int16) (m.status & 0x0f);
            e.noteOn.pitch = (int16) (m.data1 & 0x7f);
            e.noteOn.tuning = 0.0f;
            // VST3 velocities run from 0 to 1, so 127 becomes 1.0 and 64 about 0.504.
            e.noteOn.velocity = (float) m.data2 / 127.0f;
            e.noteOn.length = 0;
            // -1 means no note id; the plugin then matches on and off by channel and pitch.
            e.noteOn.noteId = -1;
        }
        else
        {
            e.type = Vst::Event::kNoteOffEvent;
            e.noteOff.channel = (int16) (m.status & 0x0f);
            e.noteOff.pitch = (int16) (m.data1 & 0x7f);
            e.noteOff.velocity = (float) m.data2 / 127.0f;
            e.noteOff.noteId = -1;
            e.noteOff.tuning = 0.0f;
        }
        out.addEvent (e);
    }
}

//==============================================================================
HostProcessData::HostProcessData()
{
    processMode = Vst::kRealtime;
    symbolicSampleSize = Vst::kSample32;
}

// Queries the component's audio buses and builds three layers for each direction: the bus structs,
// the channel pointer tables they refer to, and one scratch buffer per channel. It allocates, so
// it belongs outside processing, and must run again when the bus arrangement changes.
void HostProcessData::prepare (Vst::IComponent& component, int32 maxBlock)
{
    unprepare();
    maxBlockSize = std::max<int32> (1, maxBlock);

    auto setUp = [&] (Vst::BusDirection direction, std::vector<Vst::AudioBusBuffers>& buses,
                      std::vector<std::vector<float*>>& pointers, std::vector<std::vector<std::vector<float>>>& scratch)
    {
        const int32 count = std::max<int32> (0, component.getBusCount (Vst::kAudio, direction));
        buses.assign ((size_t) count, {});
        pointers.assign ((size_t) count, {});
        scratch.assign ((size_t) count, {});
        for (int32 b = 0; b < count; ++b)
        {
            Vst::BusInfo info {};
            int32 channels = 0;
            // A bus whose info cannot be read stays in the array with no channels, so the buses
            // after it keep their index.
            if (component.getBusInfo (Vst::kAudio, direction, b, info) == kResultOk)
                channels = std::max<int32> (0, info.channelCount);
            scratch[(size_t) b].assign ((size_t) channels, std::vector<float> ((size_t) maxBlockSize, 0.0f));
            pointers[(size_t) b].assign ((size_t) channels, nullptr);
            // Takes addresses into vectors that already have their final size; resizing them later
            // would leave these pointers dangling.
            for (int32 c = 0; c < channels; ++c)
                pointers[(size_t) b][(size_t) c] = scratch[(size_t) b][(size_t) c].data();
            buses[(size_t) b].numChannels = channels;
            buses[(size_t) b].silenceFlags = 0;
            buses[(size_t) b].channelBuffers32 = pointers[(size_t) b].data();
        }
    };
    setUp (Vst::kInput, inputBuses, inputPointers, inputScratch);
    setUp (Vst::kOutput, outputBuses, outputPointers, outputScratch);

    numInputs = (int32) inputBuses.size();
    numOutputs = (int32) outputBuses.size();
    inputs = inputBuses.empty() ? nullptr : inputBuses.data();
    outputs = outputBuses.empty() ? nullptr : outputBuses.data();
    numSamples = 0;
}

void HostProcessData::unprepare()
{
    inputBuses.clear();
    outputBuses.clear();
    inputPointers.clear();
    outputPointers.clear();
    inputScratch.clear();
    outputScratch.clear();
    numInputs = numOutputs = 0;
    inputs = outputs = nullptr;
    numSamples = 0;
    maxBlockSize = 0;
}

// Points the first bus of each direction at the caller's channels, so input and output share
// memory and the plugin works in place. Channels beyond the caller's, and all further buses, use
// scratch: with a stereo caller and a stereo side-chain input, the side-chain gets silence.
// blockSamples must not exceed the prepared block size, which is the length of each scratch
// buffer.
void HostProcessData::assignBlock (float* const* channels, int32_t numChannels, int32_t blockSamples)
{
    numSamples = blockSamples;

    auto assign = [&] (std::vector<std::vector<float*>>& pointers, std::vector<std::vector<std::vector<float>>>& scratch,
                       std::vector<Vst::AudioBusBuffers>& buses, bool clearScratch)
    {
        for (size_t b = 0; b < pointers.size(); ++b)
        {
            for (size_t c = 0; c < pointers[b].size(); ++c)
            {
                if (b == 0 && (int32_t) c < numChannels && channels != nullptr)
                {
                    pointers[b][c] = channels[c];
                }
                else
                {
                    pointers[b][c] = scratch[b][c].data();
                    // Inputs without a source must read as silence; scratch outputs are left as
                    // they are, since their content is discarded.
                    if (clearScratch)
                        std::fill (scratch[b][c].begin(), scratch[b][c].begin() + blockSamples, 0.0f);
                }
            }
            // Reset for each block, because a plugin may have set the flags of its outputs during
            // the last one.
            buses[b].silenceFlags = 0;
        }
    };
    assign (inputPointers, inputScratch, inputBuses, true);
    assign (outputPointers, outputScratch, outputBuses, false);
}
} // namespace vst3

tresult PLUGIN_API PhHostApplication::getName (Vst::String128 name)
{
    vst3::toUtf16 ("ph::PluginHost", name, 128);
    return kResultOk;
}

// The object is created on the first call, and every caller shares it.
PhHostApplication& hostApplication()
{
    // Never destroyed: plugins may hold the context until their module is unloaded at exit.
    static auto* context = new PhHostApplication();
    return *context;
}
} // namespace ph
