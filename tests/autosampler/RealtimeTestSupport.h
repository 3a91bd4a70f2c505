#pragma once

// A fake audio device, a scripted instrument and a real-time fixture (catalogue, plugin layers,
// capture record and the real-time object) for driving the audio callback with plain buffers.

#include "AutosampleTestSupport.h"

#include "autosampler/realtime/AutosampleHardwarePath.h"
#include "autosampler/realtime/AutosampleRealtime.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace corvanta::test
{
/** A device that never runs: the callback's owner only asks it for its rate, block and channels. */
class FakeAudioDevice final : public juce::AudioIODevice
{
public:
    FakeAudioDevice (double rateIn, int blockIn, int insIn, int outsIn, const juce::String& name = "Fake")
        : AudioIODevice (name, "Fake"), rate (rateIn), block (blockIn), ins (insIn), outs (outsIn) {}
    juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
    juce::StringArray getInputChannelNames() override { return { "In 1", "In 2" }; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0, 48000.5 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 64, 256, 512, 1024 }; }
    int getDefaultBufferSize() override { return block; }
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger&, double r, int b) override
    {
        if (opens != nullptr)
            opens->add (getName() + " " + juce::String (r) + " " + juce::String (b) + " " + inputs.toString (2));
        if (refuseOpen || (refusedRate > 0.0 && r == refusedRate))
            return "device refused to open";
        if (r > 0.0)
            rate = r;
        if (b > 0)
            block = b;
        return {};
    }
    void close() override {}
    bool isOpen() override { return true; }
    /** Starting calls the callback's start at once, as a running device does; no thread runs. */
    void start (juce::AudioIODeviceCallback* cb) override
    {
        running = cb;
        if (cb != nullptr)
            cb->audioDeviceAboutToStart (this);
    }
    void stop() override
    {
        if (auto* cb = std::exchange (running, nullptr))
            cb->audioDeviceStopped();
    }
    ~FakeAudioDevice() override { stop(); }
    juce::AudioIODeviceCallback* running = nullptr;
    bool refuseOpen = false;
    double refusedRate = 0.0;
    juce::StringArray* opens = nullptr;
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return block; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return mask (outs); }
    juce::BigInteger getActiveInputChannels() const override { return mask (ins); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    double rate;
    int block, ins, outs;

private:
    static juce::BigInteger mask (int n)
    {
        juce::BigInteger b;
        if (n > 0)
            b.setRange (0, n, true);
        return b;
    }
};

/** A device type of two output devices, "Out A" and "Out B", and one that never opens, "Broken". */
class FakeAudioDeviceType final : public juce::AudioIODeviceType
{
public:
    /** `refusedIn` names a device this type's devices fail to open. */
    explicit FakeAudioDeviceType (juce::String refusedIn = "Broken") : AudioIODeviceType ("Fake"), refused (std::move (refusedIn)) {}
    juce::String refused;
    double refusedRate = 0.0;
    /** Every open: "name rate block inputs(default|bits)". */
    juce::StringArray opens;
    /** Input devices the system no longer lists after the next scan (unplugged). */
    juce::StringArray unpluggedInputs;
    int scans = 0;
    void scanForDevices() override { ++scans; }
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        if (! wantInputNames)
            return { "Out A", "Out B", "Broken" };
        juce::StringArray inputs { "usb Synth In", "BlackHole 2ch", "Desk In", "MY USB INTERFACE", "VB-Audio Virtual Cable", "blackhole 16ch" };
        for (const auto& gone : unpluggedInputs)
            inputs.removeString (gone);
        return inputs;
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override
    {
        return d == nullptr ? -1 : getDeviceNames (asInput).indexOf (d->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        const bool input = outputName.isEmpty();
        const auto name = input ? inputName : outputName;
        if (name.isEmpty())
            return nullptr;
        auto* d = new FakeAudioDevice (48000.0, 256, input ? 2 : 0, input ? 0 : 2, name);
        d->refuseOpen = name == refused;
        d->refusedRate = refusedRate;
        d->opens = &opens;
        return d;
    }
};

/** An in-process instrument whose behaviour a test scripts: a constant level while a note sounds,
    NaN output, a throw, and a record of every note-on velocity it received. */
class ScriptedInstrument final : public juce::AudioPluginInstance
{
public:
    ScriptedInstrument() : AudioPluginInstance (BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
        noteOnVelocities.reserve (256); // the record itself must not allocate inside a measured block
        addHostedParameter (std::make_unique<Parameter> (*this));
    }

    /** One parameter, "Level", that throws from setValue while `throwOnParameter` is set. */
    struct Parameter final : HostedParameter
    {
        explicit Parameter (ScriptedInstrument& o) : owner (o) {}
        ScriptedInstrument& owner;
        float value = 0.5f;
        float getValue() const override { return value; }
        void setValue (float v) override
        {
            if (owner.throwOnParameter)
                owner.fault ("scripted parameter throw");
            value = v;
        }
        float getDefaultValue() const override { return 0.5f; }
        juce::String getName (int) const override { return "Level"; }
        juce::String getLabel() const override { return {}; }
        float getValueForText (const juce::String& t) const override { return t.getFloatValue(); }
        juce::String getParameterID() const override { return "level"; }
    };

    float level = 0.5f;     // output while a note sounds, scaled by velocity / 127
    bool emitNaN = false;
    bool throwInProcess = false;
    bool outOfMemoryInProcess = false; // processBlock throws std::bad_alloc
    bool throwOnGetState = false, throwOnSetState = false, throwOnParameter = false;
    bool throwOnReset = false, throwOnPrepare = false;
    /** The scripted throws throw an int instead of a std::runtime_error, as foreign code may. */
    bool throwForeign = false;
    void fault (const char* text) const
    {
        if (throwForeign)
            throw 42;
        throw std::runtime_error (text);
    }
    /** A sine at the sounding note's pitch, computed with the rate of the last prepareToPlay, as a
        real instrument does: a render at another rate than prepared plays off pitch. */
    bool sine = false;
    /** Called at the start of every processBlock (before anything is rendered). */
    std::function<void (juce::MidiBuffer&)> onProcess;
    int prepares = 0, lastPreparedBlock = 0, resets = 0;
    double lastPreparedRate = 0.0;
    std::vector<int> noteOnVelocities;
    int sounding = 0; // velocity of the sounding note, 0 when none
    int soundingNote = -1;
    double phase = 0.0;

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = d.descriptiveName = "Scripted";
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = "/test/Scripted.vst3";
        d.manufacturerName = "Tests";
        d.isInstrument = true;
        d.uniqueId = d.deprecatedUid = 4242;
    }
    const juce::String getName() const override { return "Scripted"; }
    void prepareToPlay (double r, int b) override
    {
        if (throwOnPrepare)
            fault ("scripted prepare throw");
        ++prepares;
        lastPreparedRate = r;
        lastPreparedBlock = b;
    }
    void releaseResources() override {}
    void reset() override
    {
        if (throwOnReset)
            fault ("scripted reset throw");
        ++resets;
        sounding = 0;
        soundingNote = -1;
    }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        if (onProcess)
            onProcess (midi);
        if (throwInProcess)
            fault ("scripted throw");
        if (outOfMemoryInProcess)
            throw std::bad_alloc();
        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            if (m.isNoteOn())
            {
                noteOnVelocities.push_back (m.getVelocity());
                sounding = m.getVelocity();
                soundingNote = m.getNoteNumber();
            }
            else if (m.isNoteOff())
                sounding = 0;
        }
        buffer.clear();
        if (sine)
        {
            if (sounding > 0 && lastPreparedRate > 0.0)
            {
                const double step = juce::MathConstants<double>::twoPi * juce::MidiMessage::getMidiNoteInHertz (soundingNote)
                                    / lastPreparedRate;
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const float v = level * (float) std::sin (phase);
                    phase += step;
                    for (int c = 0; c < buffer.getNumChannels(); ++c)
                        buffer.setSample (c, i, v);
                }
            }
            return;
        }
        if (sounding > 0 || emitNaN)
        {
            const float v = emitNaN ? std::numeric_limits<float>::quiet_NaN() : level * (float) sounding / 127.0f;
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), v, buffer.getNumSamples());
        }
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& block) override
    {
        if (throwOnGetState)
            fault ("scripted state save throw");
        const float v = getParameters()[0]->getValue();
        block.replaceAll (&v, sizeof (v));
    }
    void setStateInformation (const void* data, int size) override
    {
        if (throwOnSetState)
            fault ("scripted state restore throw");
        if (size == (int) sizeof (float))
        {
            float v;
            std::memcpy (&v, data, sizeof (v));
            static_cast<Parameter*> (getParameters()[0])->value = v;
        }
    }
};

/** A clock the test moves. */
struct ManualClock final : PluginClock
{
    juce::int64 now = 1700000000000;
    juce::int64 nowMs() override { return now; }
    void sleepMs (int ms) override { now += ms; }
};

/** Output channels of a block, owned by the test. */
struct Outputs
{
    Outputs (int channels, int samples) : buffer (channels, samples) { buffer.clear(); }
    float* const* pointers() { return buffer.getArrayOfWritePointers(); }
    float peak() const
    {
        float p = 0.0f;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            p = juce::jmax (p, buffer.getMagnitude (c, 0, buffer.getNumSamples()));
        return p;
    }
    juce::AudioBuffer<float> buffer;
};

/** A MIDI output that keeps what it was sent, in order. */
struct RecordingPort final : HardwareMidiPort
{
    std::vector<juce::MidiMessage> sent;
    void sendMessageNow (const juce::MidiMessage& m) override { sent.push_back (m); }
};

struct RealtimeFixture
{
    TempFolder temp;
    juce::File dataFolder { temp.file ("Corvanta") };
    ScopedUserDataFolderForTesting scopedData { dataFolder };
    ManualClock clock;
    std::unique_ptr<PluginCatalogue> catalogue;
    std::unique_ptr<PluginLayers> layers;
    AutosampleCapture capture;
    std::unique_ptr<AutosampleRealtime> rt;
    juce::StringArray statuses;

    RealtimeFixture()
    {
        catalogue = std::make_unique<PluginCatalogue>();
        catalogue->initPluginDataFiles();
        layers = std::make_unique<PluginLayers> (*catalogue, nullptr, clock);
        rt = std::make_unique<AutosampleRealtime> (*layers, capture, clock);
        rt->onStatus = [this] (const juce::String& s) { statuses.add (s); };
    }
    ~RealtimeFixture()
    {
        rt.reset();
        layers.reset();
    }

    /** Publishes `instance` as layer 1 (or 2) the way loading does. */
    juce::AudioPluginInstance* install (std::unique_ptr<juce::AudioPluginInstance> instance, int layer = 1)
    {
        auto* raw = instance.get();
        const juce::ScopedLock lock (layers->pluginAudioLock);
        if (layer == 1)
        {
            layers->pluginInstance = std::move (instance);
            layers->realtimePlugin = raw;
            juce::PluginDescription d;
            raw->fillInPluginDescription (d);
            layers->loadedPluginIdentifier = d.createIdentifierString();
            layers->loadedPluginName = d.name;
        }
        else
        {
            layers->layer2Instance = std::move (instance);
            layers->realtimeLayer2Plugin = raw;
        }
        return raw;
    }

    /** Starts a fake output device and ends the settle window. */
    void startDevice (double rate = 48000.0, int block = 512, int outs = 2)
    {
        FakeAudioDevice device (rate, block, 0, outs);
        rt->audioDeviceAboutToStart (&device);
        layers->settleDeadlineMs = 0;
    }

    void queueNote (int note = 69, int velocity = 127, int position = 0)
    {
        const juce::ScopedLock lock (layers->pluginMidiQueueLock);
        layers->pluginMidiQueue.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), position);
    }
    int queued()
    {
        const juce::ScopedLock lock (layers->pluginMidiQueueLock);
        return layers->pluginMidiQueue.getNumEvents();
    }

    /** One output-only block. */
    void block (Outputs& out)
    {
        out.buffer.clear();
        rt->audioDeviceIOCallbackWithContext (nullptr, 0, out.pointers(), out.buffer.getNumChannels(), out.buffer.getNumSamples(), {});
    }
    float blockPeak (int samples, int channels = 2)
    {
        Outputs out (channels, samples);
        block (out);
        return out.peak();
    }
};

} // namespace corvanta::test
