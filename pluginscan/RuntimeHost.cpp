/*
 * Hosts one plugin in a process of its own, steered through two files: a command file polled about
 * every 20 ms and a state file that tells how the host fares. runRuntimeHost starts plugin and
 * device, then runs a command when its sequence number is above the last one run. Notes go through
 * injectMidi to the audio thread, which renders fixed-size blocks into a FIFO. Renders and state
 * exchanges use the same processor directly, so the callback is detached around them.
 * RuntimePlayConfig carries the device's settings and those the processor was last prepared with.
 */
#include "pluginscan/RuntimeHost.h"

#include "pluginhost/CorvantaClapPluginFormat.h"

#include "base/Arithmetic.h"
#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "base/ProgramSignals.h"
#include "base/WorkerModes.h"
#include "pluginscan/ScanJob.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace corvanta
{
namespace
{
// Reads digits up to the first other character: "12abc" gives 12 and "abc" gives 0. strtoll
// saturates on numbers beyond 64 bits.
juce::int64 leadingInteger (const juce::String& value)
{
    return std::strtoll (value.toRawUTF8(), nullptr, 10);
}

// Clamps before narrowing, so "3000000000" becomes 2147483647 and does not wrap to a negative
// number.
int leadingInt (const juce::String& value)
{
    const auto v = leadingInteger (value);
    return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v);
}

// The floor is 1 because a MIDI note-on with velocity 0 means note-off.
int clampVelocity (int velocity)
{
    return juce::jlimit (1, 127, velocity);
}

// A command rate that is not finite or lies below 22050 counts as not given: 8000 yields the
// device rate, while 32000 is raised to 44100.
double renderRateFor (const RuntimeHostCommand& command, double deviceRate)
{
    if (std::isfinite (command.sampleRate) && command.sampleRate >= 22050.0)
        return juce::jlimit (44100.0, 384000.0, command.sampleRate);
    return deviceRate;
}

void loadPluginState (juce::AudioProcessor& processor, const juce::String& statePath)
{
    if (statePath.isEmpty())
        return;
    const juce::File stateFile (statePath);
    if (! stateFile.existsAsFile())
        return;

    juce::MemoryBlock data;
    if (stateFile.loadFileAsData (data) && data.getSize() > 0)
    {
        // Done after the state is in, so that voices still sounding from before do not carry over
        // into what is played next.
        processor.setStateInformation (data.getData(), (int) data.getSize());
        processor.reset();
    }
    // The main program writes a fresh file per render; an unreadable one goes all the same.
    stateFile.deleteFile();
}

bool writeRenderWav (const juce::File& target, const juce::AudioBuffer<float>& output, double sampleRate)
{
    // The WAV is built in memory first. The inner scope must end before the bytes are used, since
    // the writer owns the stream and both finish their work only when destroyed.
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), sampleRate, 2, 16, {}, 0));
        if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples()))
            return false;
    } // the writer completes the header as it closes

    // Any earlier file goes first, so a failed write leaves no file; the new one appears whole.
    target.deleteFile();
    return writeFileAtomically (target, bytes.getData(), bytes.getSize());
}
} // namespace

RuntimeHostCommand parseRuntimeHostCommand (const juce::String& text)
{
    RuntimeHostCommand c;
    juce::StringArray lines;
    lines.addLines (text);

    for (const auto& stored : lines)
    {
        // The main program stores a line holding bytes that are no text (a path in Latin-1) in a
        // form of its own.
        const auto line = corvanta::textFromStored (stored);
        const auto equals = line.indexOfChar ('=');
        // Skips lines without "=" and lines with an empty key.
        if (equals <= 0)
            continue;
        // Split at the first "=", so a path such as /tmp/a=b.wav stays whole. The key is not
        // trimmed, so " note=60" is ignored like an unknown key; of a repeated key the last line
        // wins.
        const auto key = line.substring (0, equals);
        const auto value = line.substring (equals + 1);

        if (key == "seq")
            c.seq = leadingInteger (value);
        else if (key == "cmd")
            c.cmd = value.trim();
        else if (key == "note")
            c.note = leadingInt (value);
        else if (key == "velocity")
            c.velocity = leadingInt (value);
        else if (key == "durationMs")
            c.durationMs = leadingInt (value);
        else if (key == "tailMs")
            c.tailMs = leadingInt (value);
        else if (key == "outputPath")
            c.outputPath = value.trim();
        else if (key == "statePath")
            c.statePath = value.trim();
        else if (key == "sampleRate")
            c.sampleRate = std::strtod (value.toRawUTF8(), nullptr);
    }
    return c;
}

bool takeRuntimeHostCommand (const RuntimeHostCommand& command, juce::int64& lastSeqRun)
{
    // The command file stays in place between polls, so the same text is read again and again; the
    // sequence number makes it run once. A command without a name does not use up its number.
    if (command.seq <= lastSeqRun || command.cmd.isEmpty())
        return false;
    // Noted before the command runs, so one that fails is not tried again at the next poll.
    lastSeqRun = command.seq;
    return true;
}

// Gives the message for commands that go straight to live play; nullopt sends runCommand on to its
// other cases. Masking with 127 keeps a note in MIDI range by wrapping: 128 becomes 0.
std::optional<juce::MidiMessage> liveMessageFor (const RuntimeHostCommand& command)
{
    if (command.cmd == "noteOn" && command.note >= 0)
        return juce::MidiMessage::noteOn (1, command.note & 127, (juce::uint8) clampVelocity (command.velocity));
    if (command.cmd == "noteOff" && command.note >= 0)
        return juce::MidiMessage::noteOff (1, command.note & 127, (juce::uint8) 0);
    if (command.cmd == "allNotesOff")
        return juce::MidiMessage::controllerEvent (1, 123, 0);
    return std::nullopt;
}

// Only ever turns down: a peak at twice the ceiling gives a gain of 0.5, one at or below it leaves
// the buffer alone. One gain for all channels keeps their balance.
void limitOutputPeak (juce::AudioBuffer<float>& buffer)
{
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;
    const auto peak = buffer.getMagnitude (0, buffer.getNumSamples()); // 0 for a buffer marked clear
    if (peak > outputPeakCeiling)
        buffer.applyGain (outputPeakCeiling / peak);
}

bool isRenderExchangeFile (const juce::String& path, const juce::File& commandFile, const juce::String& prefix)
{
    // Tested before the juce::File is built, as that class expects an absolute path. Without a
    // command file there is no folder to compare with, so no path passes.
    if (! juce::File::isAbsolutePath (path) || commandFile == juce::File())
        return false;
    const juce::File file (path);
    return file.getParentDirectory() == commandFile.getParentDirectory() && file.getFileName().startsWith (prefix);
}

// Renders one note offline, block by block, into a stereo 16-bit WAV. The caller must have
// detached the live callback, because this prepares and drives the same processor. False means no
// new file was completed; the checks on the command come before anything is touched.
bool renderNoteToWav (juce::AudioProcessor& processor, const RuntimeHostCommand& command, const juce::File& commandFile,
                      RuntimePlayConfig& config)
{
    if (command.note < 0 || command.outputPath.isEmpty() || command.durationMs <= 0)
        return false;
    if (! isRenderExchangeFile (command.outputPath, commandFile, "autosample-render-"))
        return false;
    if (command.statePath.isNotEmpty() && ! isRenderExchangeFile (command.statePath, commandFile, "autosample-render-state-"))
        return false;

    const auto rate = renderRateFor (command, config.deviceRate);
    const auto block = juce::jmax (64, config.deviceBlock);

    // At 48000 Hz a durationMs of 500 gives 24000 samples, and a tailMs of 250 adds 12000, 36000
    // in total. A negative tail counts as none.
    const auto noteSamples = juce::jmax<juce::int64> (1, roundToInt64 (command.durationMs * 0.001 * rate));
    const auto tailSamples = juce::jmax<juce::int64> (0, roundToInt64 (command.tailMs * 0.001 * rate));
    const auto total64 = noteSamples + tailSamples;
    // Checked while the sum is still 64 bits wide, before the cast below: the longest durationMs,
    // 2147483647, makes about 103 billion samples at 48000 Hz.
    if (total64 > std::numeric_limits<int>::max() / 2)
        return false; // beyond what one audio buffer can index
    const auto total = (int) total64;

    // The config remembers the last preparation, so a run of renders at one rate prepares the
    // processor once. Half a hertz of tolerance absorbs rounding in the rates.
    if (std::abs (config.preparedRate - rate) > 0.5 || block != config.preparedBlock)
    {
        processor.releaseResources();
        processor.setPlayConfigDetails (config.numInputs, config.numOutputs, rate, block);
        processor.prepareToPlay (rate, block);
        config.preparedRate = rate;
        config.preparedBlock = block;
    }

    loadPluginState (processor, command.statePath);
    processor.setNonRealtime (true);

    // A processor that reports no outputs still gets one channel to render into.
    const int m = juce::jlimit (1, 2, processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (2, total);
    output.clear();
    juce::AudioBuffer<float> chunk (m, block);
    juce::MidiBuffer midi;
    bool noteOffSent = false;

    for (int position = 0; position < total;)
    {
        const int frames = juce::jmin (total - position, block);
        // The last chunk may be shorter than a block. The final argument lets the buffer shrink
        // within the memory it already has.
        chunk.setSize (m, frames, false, false, true);
        chunk.clear();
        midi.clear();
        if (position == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, command.note & 127, (juce::uint8) clampVelocity (command.velocity)), 0);
        // With 24000 note samples and blocks of 512, the first boundary past the note is 47 * 512
        // = 24064. If the tail ends before that boundary, the loop sends no note-off and the
        // controllers after it end the note.
        if (! noteOffSent && position >= noteSamples)
        {
            // The note ends on the first block boundary at or after its length.
            midi.addEvent (juce::MidiMessage::noteOff (1, command.note & 127, (juce::uint8) 0), 0);
            noteOffSent = true;
        }
        processor.processBlock (chunk, midi);

        // A mono render goes to both sides: with m = 1 the source channel is 0 for left and right.
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, position, chunk, juce::jmin (ch, m - 1), 0, frames);
        position += frames;
    }

    // Silence whatever still sounds so the next render and live play start clean.
    chunk.setSize (m, block, false, false, true);
    chunk.clear();
    midi.clear();
    // Controller 123 is all notes off and 120 all sound off. The block they are sent with is
    // rendered but not copied to the output.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 120, 0), 0);
    processor.processBlock (chunk, midi);
    processor.setNonRealtime (false);

    // One gain for the whole render: a gain per block would step at block boundaries.
    limitOutputPeak (output);

    return writeRenderWav (juce::File (command.outputPath), output, rate);
}

// Hands the plugin's state over through a file that must lie beside the command file. For
// setState, true means the path was accepted; a missing or empty file leaves the plugin as it was.
// For getState it means the file was written.
bool exchangePluginState (juce::AudioProcessor& processor, const RuntimeHostCommand& command, const juce::File& commandFile)
{
    if (command.cmd == "setState")
    {
        if (! isRenderExchangeFile (command.statePath, commandFile, "autosample-render-state-"))
            return false;
        loadPluginState (processor, command.statePath);
        return true;
    }
    if (command.cmd == "getState")
    {
        if (! isRenderExchangeFile (command.outputPath, commandFile, "autosample-render-state-"))
            return false;
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        return writeFileAtomically (juce::File (command.outputPath), state.getData(), state.getSize());
    }
    return false;
}

// ---- live play -------------------------------------------------------------------------------

RuntimeAudioCallback::RuntimeAudioCallback (juce::AudioProcessor& processorToUse, int preparedBlockSize)
    : processor (processorToUse), internalBlockSize (juce::jmax (32, preparedBlockSize))
{
    // Room for the messages of a busy cycle, so that swapping buffers never allocates.
    pendingMidi.ensureSize (8192);
    callbackMidi.ensureSize (8192);
    emptyMidi.ensureSize (1024);
    // Sizes the buffers here, before the device runs, so that the callback normally finds them
    // ready and allocates nothing.
    ensureBuffers (renderChannels());
}

int RuntimeAudioCallback::renderChannels() const
{
    return juce::jlimit (1, 2, processor.getTotalNumOutputChannels());
}

void RuntimeAudioCallback::ensureBuffers (int channels)
{
    // Reallocates only when the channel count or block size has changed; samples still waiting in
    // the FIFO are then dropped, as they belong to the old layout.
    if (renderBuffer.getNumChannels() == channels && renderBuffer.getNumSamples() == internalBlockSize)
        return;
    renderBuffer.setSize (channels, internalBlockSize);
    fifo.setSize (channels, internalBlockSize);
    fifoReadPosition = 0;
    fifoAvailable = 0;
}

// Queues a message for the audio thread and keeps the count of held notes, by which the callback
// decides whether the plugin needs to run at all.
void RuntimeAudioCallback::injectMidi (const juce::MidiMessage& message)
{
    if (message.isNoteOn())
        ++heldNotes;
    else if (message.isNoteOff (true))
    {
        // Compare-and-swap in a loop so the count stops at 0: a note-off without a matching
        // note-on must not push it below, or a later held note would count as none.
        auto current = heldNotes.load();
        while (current > 0 && ! heldNotes.compare_exchange_weak (current, current - 1))
        {
        }
    }
    else if (message.isController() && (message.getControllerNumber() == 123 || message.getControllerNumber() == 120))
        heldNotes = 0;

    // The message and the refilled tail change under one lock, so the callback sees both or
    // neither. A note-off refills the tail too, which lets releases ring out.
    const juce::ScopedLock sl (lock);
    pendingMidi.addEvent (message, 0);
    tailBlocks = tailBlocksAfterMessage;
}

void RuntimeAudioCallback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputChannelData,
                                                             int numOutputChannels, int numSamples,
                                                             const juce::AudioIODeviceCallbackContext&)
{
    if (outputChannelData == nullptr || numOutputChannels <= 0 || numSamples <= 0)
        return;
    // Silence first: the early return and the break below then leave silent output and not stale
    // device memory.
    for (int ch = 0; ch < numOutputChannels; ++ch)
        if (outputChannelData[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[ch], numSamples);

    int tail = 0;
    {
        // Held only for the swap and the copy of the tail, so that injectMidi does not wait while
        // the plugin renders.
        const juce::ScopedLock sl (lock);
        callbackMidi.swapWith (pendingMidi); // pendingMidi gets the emptied buffer of the last callback
        tail = tailBlocks;
    }

    // Idle: no note held, no message, no samples left over and no tail to play, so the plugin is
    // not called.
    if (heldNotes.load() <= 0 && callbackMidi.isEmpty() && fifoAvailable <= 0 && tail <= 0)
        return;

    const int n = renderChannels();
    ensureBuffers (n);

    bool firstBlock = true;
    // Bridges the device's buffer size and the plugin's fixed block. With 480 device samples and
    // blocks of 512, the first callback renders once and leaves 32 samples in the FIFO; the next
    // plays those, renders again for the other 448 and leaves 64.
    for (int written = 0; written < numSamples;)
    {
        if (fifoAvailable == 0)
        {
            auto& midi = firstBlock ? callbackMidi : emptyMidi;
            // Stops rendering once there is nothing more to sound; the rest of the device buffer
            // stays silent from the clearing above.
            if (heldNotes.load() < 1 && midi.isEmpty() && tail < 1)
                break;

            renderBuffer.clear();
            processor.processBlock (renderBuffer, midi);
            midi.clear();
            firstBlock = false;
            limitOutputPeak (renderBuffer);
            for (int ch = 0; ch < n; ++ch)
                fifo.copyFrom (ch, 0, renderBuffer, ch, 0, internalBlockSize);
            fifoReadPosition = 0;
            fifoAvailable = internalBlockSize;

            // The tail runs down only while no note is held. It is read back under the lock
            // because injectMidi may have refilled it during the render.
            if (heldNotes.load() < 1)
            {
                const juce::ScopedLock sl (lock);
                if (tailBlocks > 0)
                    --tailBlocks;
                tail = tailBlocks;
            }
        }

        const int count = juce::jmin (fifoAvailable, numSamples - written);
        // Device channels beyond the rendered ones repeat the last: two rendered channels on four
        // outputs play as 0, 1, 1, 1.
        for (int ch = 0; ch < numOutputChannels; ++ch)
            if (outputChannelData[ch] != nullptr)
                juce::FloatVectorOperations::copy (outputChannelData[ch] + written,
                                                   fifo.getReadPointer (juce::jmin (ch, n - 1), fifoReadPosition), count);
        fifoReadPosition += count;
        fifoAvailable -= count;
        written += count;
    }
    callbackMidi.clear();
}

void RuntimeAudioCallback::audioDeviceStopped()
{
    // Drops queued messages and leftover samples, so a restarted device does not begin with sound
    // from before the stop.
    const juce::ScopedLock sl (lock);
    pendingMidi.clear();
    fifoReadPosition = 0;
    fifoAvailable = 0;
}

// ---- the host --------------------------------------------------------------------------------

namespace
{
/** The plugin, its live player and the device, torn down in this order: device, player, plugin. */
struct RuntimeHostSession
{
    // The callback holds a reference to this instance and the device a pointer to the callback,
    // hence the teardown order.
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<RuntimeAudioCallback> callback;
    std::unique_ptr<juce::AudioDeviceManager> devices;

    ~RuntimeHostSession()
    {
        {
            // Closing the device closes its JACK client, and with it JACK's shared database.
            const TerminationHold hold;
            // Either may be null: a failed start destroys the session with only some of its
            // members set.
            if (devices != nullptr && callback != nullptr)
                devices->removeAudioCallback (callback.get());
            devices.reset();
        }
        callback.reset();
        instance.reset();
    }
};

// Loads the plugin, opens the default output and attaches the live player. Returns 0, or the exit
// code after writing the reason to the state file: 1 no instrument found, 2 not created, 4 no
// usable audio device.
int startRuntimeHost (RuntimeHostSession& session, RuntimePlayConfig& config, const juce::String& pluginPath,
                      const juce::File& stateFile)
{
    // CLAP plugins too: one that took the main program down plays here until the user retries it.
    juce::AudioPluginFormatManager formats;
    // The manager takes ownership of the formats it is given, hence the release() on the next
    // line.
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (createClapPluginFormat().release());

    juce::PluginDescription description;
    juce::String reason;
    if (! findInstrumentDescription (pluginPath, formats, description, reason))
    {
        writeRuntimeHostState (stateFile, "fail", reason);
        return 1;
    }

    juce::String error;
    // The rate and block size here are provisional, as the device is not open yet; the real ones
    // follow in prepareToPlay below.
    session.instance = formats.createPluginInstance (description, 44100.0, 512, error);
    if (session.instance == nullptr)
    {
        writeRuntimeHostState (stateFile, "fail", error.isNotEmpty() ? error : juce::String ("create-instance-failed"));
        return 2;
    }

    juce::String deviceError;
    {
        // Opening the device opens a JACK client, and with it JACK's database in /dev/shm, which
        // every JACK program of the machine shares: the program's stop must not cut that off.
        const TerminationHold hold;
        session.devices = std::make_unique<juce::AudioDeviceManager>();
        // No inputs, two outputs, no saved settings, and the default device as the fallback.
        deviceError = session.devices->initialise (0, 2, nullptr, true);
    }
    if (deviceError.isNotEmpty())
    {
        writeRuntimeHostState (stateFile, "fail", "runtime-host-audio-device-init-failed: " + deviceError);
        return 4;
    }
    auto* device = session.devices->getCurrentAudioDevice();
    if (device == nullptr)
    {
        writeRuntimeHostState (stateFile, "fail", "runtime-host-audio-device-missing");
        return 4;
    }

    const auto deviceRate = device->getCurrentSampleRate();
    // A device rate that is not finite or is below 22050, such as 0, is replaced by 48000.
    const double rate = std::isfinite (deviceRate) && deviceRate >= 22050.0 ? juce::jlimit (44100.0, 384000.0, deviceRate) : 48000.0;
    const int block = juce::jmax (64, device->getCurrentBufferSizeSamples());
    const int deviceOutputs = juce::jmax (1, device->getActiveOutputChannels().countNumberOfSetBits());

    auto& plugin = *session.instance;
    auto layout = plugin.getBusesLayout();
    // Asks for one stereo output and nothing else, since live play and renders use at most two
    // channels.
    for (int i = 0; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = i == 0 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
    for (auto& input : layout.inputBuses)
        input = juce::AudioChannelSet::disabled();
    plugin.setBusesLayout (layout); // a refusal keeps the plugin's own layout

    // Read back from the plugin after the layout request, because a refused request leaves other
    // counts. A plugin with 6 outputs on a stereo device is set to 2.
    config.numInputs = juce::jmax (0, plugin.getTotalNumInputChannels());
    config.numOutputs = juce::jmax (1, juce::jmin (plugin.getTotalNumOutputChannels(), deviceOutputs));
    config.deviceRate = rate;
    config.deviceBlock = block;
    plugin.setPlayConfigDetails (config.numInputs, config.numOutputs, rate, block);
    plugin.prepareToPlay (rate, block);
    config.preparedRate = rate;
    config.preparedBlock = block;

    session.callback = std::make_unique<RuntimeAudioCallback> (plugin, block);
    // Only after prepareToPlay: from here on the device thread may call processBlock. The state
    // turns to "running" once the player is attached.
    session.devices->addAudioCallback (session.callback.get());
    writeRuntimeHostState (stateFile, "running", {});
    return 0;
}

// Needs a session that started fully, since it uses the callback and device unchecked. Notes are
// queued without stopping live play; the other commands block the polling loop, and with it the
// state updates, until they are done.
void runCommand (RuntimeHostSession& session, RuntimePlayConfig& config, const RuntimeHostCommand& command,
                 const juce::File& commandFile)
{
    if (const auto message = liveMessageFor (command))
        session.callback->injectMidi (*message);
    else if (command.cmd == "render" && command.note >= 0 && command.outputPath.isNotEmpty() && command.durationMs > 0)
    {
        // Removing the callback waits for a running one; the device thread then stays away from
        // the plugin until the render is done.
        session.devices->removeAudioCallback (session.callback.get());
        std::this_thread::sleep_for (std::chrono::milliseconds (8));
        renderNoteToWav (*session.instance, command, commandFile, config);
        session.devices->addAudioCallback (session.callback.get());
    }
    else if (command.cmd == "setState" || command.cmd == "getState")
    {
        // The same way as a render: the device thread stays away from the plugin meanwhile.
        session.devices->removeAudioCallback (session.callback.get());
        exchangePluginState (*session.instance, command, commandFile);
        session.devices->addAudioCallback (session.callback.get());
    }
}
} // namespace

int runRuntimeHost (const juce::String& pluginPath, const juce::String& statePath, const juce::String& commandPath)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto stateFile = cwd.getChildFile (statePath);
    const auto commandFile = commandPath.isNotEmpty() ? cwd.getChildFile (commandPath) : juce::File();

    // Declared outside the try block, so after an exception the "fail" state is written before
    // plugin and device are torn down.
    RuntimeHostSession session;
    try
    {
        // Files left from an earlier run go first: an old command with a number above 0 would
        // otherwise run as soon as the host is up.
        stateFile.deleteFile();
        if (commandFile != juce::File())
            commandFile.deleteFile();
        writeRuntimeHostState (stateFile, "starting", {});

        RuntimePlayConfig config;
        if (const int failure = startRuntimeHost (session, config, pluginPath, stateFile))
            return failure;

        // Starting at 0 means the first command needs a sequence number of at least 1.
        juce::int64 lastSeq = 0;
        for (int cycle = 1;; ++cycle)
        {
            // The host ends with the program that started it, also when no signal reached it.
            if (parentProcessHasEnded())
                return 0;

            // False as well when no command file was given; the host then only plays on and
            // refreshes its state.
            if (commandFile.existsAsFile())
            {
                const auto command = parseRuntimeHostCommand (corvanta::helperFileText (commandFile));
                if (takeRuntimeHostCommand (command, lastSeq))
                    runCommand (session, config, command, commandFile);
            }

            // A sign of life about every 300 ms: 15 cycles of 20 ms, plus the time the commands
            // take.
            if (cycle % 15 == 0)
                writeRuntimeHostState (stateFile, "running", {});

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
    catch (...)
    {
        writeRuntimeHostState (stateFile, "fail", "exception-during-runtime-host");
        return 3;
    }
}
} // namespace corvanta
