/*
 * Opens, swaps and feeds the MIDI output that drives an external instrument, and sets up the audio
 * input that listens to it. The message thread chooses a port and puts it in a slot guarded by
 * `outputMutex`; senders copy the shared handle under that lock and send after letting it go. A
 * job pins the port with `holdOutputForJob`, so its worker keeps that one while the message thread
 * may choose another, until `releaseOutputForJob`. The input side tries several device setups,
 * then attaches the shared `AutosampleRealtime` callback here and on the preview output, so both
 * devices meet in one monitor ring.
 */
#include "autosampler/realtime/AutosampleHardwarePath.h"
#include "base/MidiDevices.h"

#include <chrono>
#include <cmath>
#include <future>

namespace
{
// Owns the JUCE device, so the system port closes when the last shared handle to this object goes.
// `out` is used without a check and must not be null: `openMidiOutput` returns null instead of
// building this around a failed open.
class SystemMidiPort final : public HardwareMidiPort
{
public:
    explicit SystemMidiPort (std::unique_ptr<juce::MidiOutput> o) : out (std::move (o)) {}
    void sendMessageNow (const juce::MidiMessage& message) override { out->sendMessageNow (message); }

private:
    std::unique_ptr<juce::MidiOutput> out;
};

// Linux has no per-application microphone permission: the input is closed to a user who may not
// open the sound devices (not in the "audio" group) or who finds it taken or muted in the system's
// sound settings.
const char* const privacyHint = ". Check that your user may open the sound devices (member of the \"audio\" group) and that the input "
                                "is free and not muted in the system's sound settings, then click \"Refresh devices\".";
} // namespace

AutosampleHardwarePath::AutosampleHardwarePath (AutosampleRealtime& realtimeToUse, AutosamplePreviewOutput& previewToUse)
    : realtime (realtimeToUse), preview (previewToUse)
{
    availableMidiOutputs = [] { return corvanta::availableMidiOutputDevices(); };
    openMidiOutput = [] (const juce::String& identifier) -> std::shared_ptr<HardwareMidiPort>
    {
        if (auto out = juce::MidiOutput::openDevice (identifier))
            return std::make_shared<SystemMidiPort> (std::move (out));
        return nullptr;
    };
}

// Clearing `*alive` comes first: a device question still waiting in the message queue then answers
// false instead of calling into a destroyed object. The pointer has no lock, so this relies on
// destruction happening on the message thread, where those questions run. The callback is removed
// before its device closes.
AutosampleHardwarePath::~AutosampleHardwarePath()
{
    *alive = nullptr;
    if (hardwareCallbackAttached)
        hardwareDeviceManager.removeAudioCallback (&realtime);
    hardwareDeviceManager.closeAudioDevice();
    closeMidiOutput();
}

std::shared_ptr<HardwareMidiPort> AutosampleHardwarePath::currentOutput()
{
    const std::lock_guard<std::mutex> lock (outputMutex);
    return output;
}

void AutosampleHardwarePath::setOutput (std::shared_ptr<HardwareMidiPort> port)
{
    // Declared outside the locked scope, so that closing the previous port happens after
    // `outputMutex` is released and cannot hold up a thread that wants to send.
    std::shared_ptr<HardwareMidiPort> old;
    {
        const std::lock_guard<std::mutex> lock (outputMutex);
        old = std::exchange (output, std::move (port));
    }
    // `old` closes here, or with the last worker still sending through its copy.
}

// Empties the current slot only. A job that pinned the same port still has its handle in
// `jobOutput`, so the port stays open for that worker.
void AutosampleHardwarePath::closeMidiOutput()
{
    setOutput (nullptr);
    openMidiOutIdentifier.clear();
    hardwareMidiOutIsIac = false;
}

// Lists the system's outputs again on each message-thread call, so a device that was unplugged is
// noticed and its port dropped. A true result means a port was open at that moment; callers still
// fetch the handle again and cope with null.
bool AutosampleHardwarePath::ensureHardwareMidiOutputOpen()
{
    // Workers only ask whether an output is open; choosing and opening belong to the message thread.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || ! mm->isThisTheMessageThread())
        return outputForThisThread() != nullptr;

    // Covers both -1 (nothing chosen) and an index left over from a longer list. A port that is
    // already open is left alone here.
    if (selectedMidiOutIndex < 0 || selectedMidiOutIndex >= hardwareMidiOutIds.size())
        return false;
    const auto identifier = hardwareMidiOutIds[selectedMidiOutIndex];
    juce::MidiDeviceInfo info;
    bool available = false;
    for (const auto& d : availableMidiOutputs())
        if (d.identifier == identifier)
        {
            info = d;
            available = true;
            break;
        }
    if (! available)
    {
        closeMidiOutput();
        return false;
    }
    // The preview notes come through here one by one, so a port that already matches the choice
    // must be kept, not reopened.
    if (currentOutput() != nullptr && openMidiOutIdentifier == identifier)
        return true;

    // The old port is dropped before the new one opens. If the open fails, no output and an empty
    // identifier remain, so the next call tries again instead of taking the early return above.
    setOutput (nullptr);
    openMidiOutIdentifier.clear();
    // Lower-cased first, so a name such as "IAC Driver Bus 1" matches; an unnamed device is judged
    // by its identifier.
    hardwareMidiOutIsIac = (info.name.isNotEmpty() ? info.name : info.identifier).toLowerCase().contains ("iac");
    auto port = openMidiOutput (identifier);
    if (port == nullptr)
        return false;
    setOutput (std::move (port));
    openMidiOutIdentifier = identifier;
    return true;
}

// With no port the message is dropped silently. The local handle keeps the port alive for the
// length of the send, without holding the mutex.
void AutosampleHardwarePath::sendMidiNow (const juce::MidiMessage& message)
{
    if (auto port = outputForThisThread())
        port->sendMessageNow (message);
}

std::shared_ptr<HardwareMidiPort> AutosampleHardwarePath::outputForThisThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    const bool messageThread = mm != nullptr && mm->isThisTheMessageThread();
    const std::lock_guard<std::mutex> lock (outputMutex);
    // While a job holds an output, threads other than the message thread get `jobOutput`, even
    // when it is null because nothing was open at the time of the hold. They do not fall back to a
    // port chosen later.
    return jobHoldsOutput && ! messageThread ? jobOutput : output;
}

// The identifier is pinned along with the handle, so that `devicesStillListed` asks about the
// job's device and not about a later choice. It is copied from a field the message thread writes
// outside the mutex, so this call belongs on the message thread.
void AutosampleHardwarePath::holdOutputForJob()
{
    const std::lock_guard<std::mutex> lock (outputMutex);
    jobOutput = output;
    jobOutputIdentifier = openMidiOutIdentifier;
    jobHoldsOutput = true;
}

bool AutosampleHardwarePath::devicesStillListed()
{
    juce::String identifier;
    {
        const std::lock_guard<std::mutex> lock (outputMutex);
        identifier = jobHoldsOutput ? jobOutputIdentifier : openMidiOutIdentifier;
    }
    bool midiListed = false;
    // An empty identifier matches nothing, so a job that started without an open output is
    // reported as having lost its device.
    for (const auto& d : availableMidiOutputs())
        midiListed = midiListed || (identifier.isNotEmpty() && d.identifier == identifier);
    if (! midiListed)
        return false;
    auto* device = hardwareDeviceManager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen())
        return false;
    // Without a type object there is no list to search, and the open device checked above is taken
    // as enough.
    auto* type = hardwareDeviceManager.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return true;
    // `getDeviceNames` returns the result of the last scan, so without a new one an unplugged
    // input would still appear.
    type->scanForDevices();
    return type->getDeviceNames (true).contains (device->getName());
}

// False means either that a device is gone or that no answer came: cancelled, not posted, or
// dropped at shutdown. On the message thread the check runs directly, because waiting there for a
// posted question would never end.
bool AutosampleHardwarePath::jobDevicesPresent (const std::atomic<bool>* cancel)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        return devicesStillListed();
    // The device lists belong to the message thread (ALSA's client is not shared across threads):
    // the question is posted, and the worker waits in short slices so that a stop never waits
    // for a message thread that is busy or going away.
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    // The lambda holds its own references to `alive` and to the promise. The worker may give up
    // and return before the question runs, and this object may be gone by then; neither case
    // leaves a dangling pointer.
    if (! juce::MessageManager::callAsync ([token = alive, answer]
        {
            auto* self = *token;
            answer->set_value (self != nullptr && self->devicesStillListed());
        }))
        return false;
    // Cancel is looked at about every 5 ms. With a null `cancel` the wait ends only when the
    // question is answered or its promise is destroyed.
    while (future.wait_for (std::chrono::milliseconds (5)) != std::future_status::ready)
        if (cancel != nullptr && cancel->load())
            return false;
    try
    {
        return future.get();
    }
    catch (const std::future_error&)
    {
        return false; // the question was destroyed unasked (the program is quitting)
    }
}

// Moves the handle out under the lock and lets it go after the lock, so a port whose last owner
// was the job closes without blocking senders. From here on, worker threads get the current output
// again.
void AutosampleHardwarePath::releaseOutputForJob()
{
    std::shared_ptr<HardwareMidiPort> released;
    {
        const std::lock_guard<std::mutex> lock (outputMutex);
        released = std::exchange (jobOutput, nullptr);
        jobOutputIdentifier.clear();
        jobHoldsOutput = false;
    }
}

void AutosampleHardwarePath::sendHardwareMidiPanic (int channel)
{
    if (! ensureHardwareMidiOutputOpen())
        return;
    if (auto port = currentOutput())
        sendPanicTo (*port, channel);
}

void AutosampleHardwarePath::sendPanicTo (HardwareMidiPort& port, int channel)
{
    for (const auto& message : midiPanicMessages (channel))
        port.sendMessageNow (message);
}

// Tries a setup twice, closing the device and sleeping in between, and returns an empty string on
// success. It blocks the caller for `retrySleepMs` when the first try fails. The `false` argument
// tells JUCE not to record the setup as the user's explicit choice.
juce::String AutosampleHardwarePath::applyHardwareAudioSetup (juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    auto error = hardwareDeviceManager.setAudioDeviceSetup (setup, false);
    // JUCE 7 can report success while nothing opened: that is a failure here.
    if (error.isEmpty() && hardwareDeviceManager.getCurrentAudioDevice() == nullptr)
        error = "no input device opened";
    if (error.isEmpty())
        return {};
    hardwareDeviceManager.closeAudioDevice();
    juce::Thread::sleep (retrySleepMs);
    error = hardwareDeviceManager.setAudioDeviceSetup (setup, false);
    if (error.isEmpty() && hardwareDeviceManager.getCurrentAudioDevice() == nullptr)
        error = "no input device opened";
    return error;
}

// Returns true only when a device is open with at least one active input channel. The two lists
// are parallel: entry i of `hardwareInputTypes` is the device type of entry i of
// `hardwareInputNames`.
bool AutosampleHardwarePath::setupHardwareAudioInput()
{
    if (! realtime.hardwareSource.load())
        return false;
    if (hardwareInputTypes.isEmpty() && hardwareInputNames.isEmpty())
    {
        status ("No audio input devices found. Click \"Refresh devices\" and check the system's sound settings.");
        return false;
    }
    if (selectedInputIndex < 0)
    {
        status ("Pick an audio input above to start monitoring.");
        return false;
    }
    int index = selectedInputIndex;
    // A selection past the end, say 5 after a refresh left 2 entries, falls back to entry 0. The
    // second test catches the case where one of the lists is empty.
    if (index >= hardwareInputTypes.size() || index >= hardwareInputNames.size())
    {
        selectedInputIndex = index = 0;
        if (index >= hardwareInputTypes.size() || index >= hardwareInputNames.size())
            return false;
    }
    const auto type = hardwareInputTypes[index];
    const auto name = hardwareInputNames[index];
    // The type has to change first, because the setup read below and the device name put into it
    // apply to the manager's current type.
    if (hardwareDeviceManager.getCurrentAudioDeviceType() != type)
        hardwareDeviceManager.setCurrentAudioDeviceType (type, false);

    auto setup = hardwareDeviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = {};
    setup.outputChannels.clear();
    setup.useDefaultOutputChannels = false;
    setup.inputDeviceName = name;
    int buffer = setup.bufferSize > 0 ? setup.bufferSize : 512;
    // Sets a lower bound and never shrinks: a current size of 256 becomes 1024 for a name
    // containing "usb" and 512 for others, while 2048 stays 2048.
    buffer = juce::jmax (buffer, name.containsIgnoreCase ("usb") ? 1024 : 512);
    setup.bufferSize = buffer;
    double rate = preview.previewDeviceManager.getCurrentAudioDevice() != nullptr
                      ? preview.previewDeviceManager.getCurrentAudioDevice()->getCurrentSampleRate()
                      : 0.0;
    // The rate published by the running output wins over the preview device's own. With input and
    // output at one nominal rate, the monitor ring only has to absorb clock drift; otherwise its
    // reader resamples.
    if (realtime.monitorOutputSampleRate.load() > 0.0)
        rate = realtime.monitorOutputSampleRate.load();
    if (rate > 0.0 && std::isfinite (rate))
        setup.sampleRate = rate;
    if (name.containsIgnoreCase ("BlackHole") || name.containsIgnoreCase ("VB-Audio"))
        setup.useDefaultInputChannels = true;
    else
    {
        setup.useDefaultInputChannels = false;
        setup.inputChannels.clear();
        // Asks for the first two channels, 0 and 1.
        setup.inputChannels.setRange (0, 2, true);
    }

    auto error = applyHardwareAudioSetup (setup);
    if (error.isNotEmpty())
    {
        // Loosens the request step by step: first the driver's default channels, then also a rate
        // of 0, which lets JUCE pick one. With three setups, two tries each and 35 ms per retry, a
        // complete failure sleeps for 105 ms on top of the opening attempts.
        setup.useDefaultInputChannels = true;
        setup.inputChannels.clear();
        error = applyHardwareAudioSetup (setup);
        if (error.isNotEmpty() && setup.sampleRate > 0.0)
        {
            setup.sampleRate = 0.0;
            error = applyHardwareAudioSetup (setup);
        }
    }
    if (error.isNotEmpty())
    {
        status ("Audio input setup failed: " + error + privacyHint);
        return false;
    }

    auto* device = hardwareDeviceManager.getCurrentAudioDevice();
    const int n = device != nullptr ? device->getActiveInputChannels().countNumberOfSetBits() : 0;
    realtime.inputMeterChannel = n;
    realtime.inputPeak = 0.0f;
    realtime.inputRms = 0.0f;
    // -1 means not chosen yet: the next input blocks pick the loudest channels of the new device
    // instead of reusing the numbers of the previous one.
    realtime.monitorLeftChannel = -1;
    realtime.monitorRightChannel = -1;
    if (n <= 0)
    {
        status ("No active input channels for " + name + privacyHint);
        return false;
    }
    status ("Using input: " + setup.inputDeviceName + " [" + type + "] (" + juce::String (n) + " ch). Live monitor goes to your editor output.");
    // The source is read again because it may have changed since the check at the top. Adding the
    // callback while the device is open makes JUCE call `audioDeviceAboutToStart`, which publishes
    // the input rate, so the flag must prevent a second add.
    if (realtime.hardwareSource.load())
    {
        if (! hardwareCallbackAttached)
        {
            hardwareDeviceManager.addAudioCallback (&realtime);
            hardwareCallbackAttached = true;
        }
        preview.attachCallback();
    }
    return true;
}

double AutosampleHardwarePath::inputSampleRate()
{
    // Workers ask too: the rate the input device's start published, never the device object.
    return realtime.monitorInputSampleRate.load();
}
