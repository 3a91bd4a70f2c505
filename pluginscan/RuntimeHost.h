#pragma once

// The isolated runtime host: one VST3 instrument played in the helper process, apart from the
// main program, so a plugin that crashes takes only the helper down. It plays live on the default
// audio output when the main program sends note commands and renders single notes offline into
// WAV files for autosampling. Everything passes through files:
// - the state file it writes ("status=starting|running|fail", "reason=", "heartbeatMs=");
// - the command file it reads every 20 ms (key=value lines, LF or CRLF; a command runs once, when
//   its seq is greater than the last one run);
// - per render a plugin-state file (in, deleted after reading) and a WAV file (out, appears whole);
// - the plugin's state alone, in ("setState") or out ("getState"), for a plugin that runs only here.
//
// Threads: the worker runs start-up, the command loop, renders and state writes; the message
// thread creates the instance for it; the audio device thread runs RuntimeAudioCallback. The
// callback's lock guards only pendingMidi and tailBlocks; a render keeps the device thread away by
// removing the callback from the device manager (whose own lock waits for a running callback).

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <optional>

namespace corvanta
{
/** One cycle's reading of the command file; every field starts at its default. */
struct RuntimeHostCommand
{
    juce::int64 seq = -1;
    juce::String cmd;
    int note = -1;
    int velocity = 100;
    int durationMs = 0;
    int tailMs = 0;
    juce::String outputPath;
    juce::String statePath;
    double sampleRate = 0.0; // below 22050 or not finite: the host's device rate
};

/** Parses the command file's text: a line counts for a key when it begins with the key and '='
    (letter case counts); the value is the text after the first '='; a key given twice takes its
    last value; other lines are ignored. Integers are read like C's atoi (leading digits). */
RuntimeHostCommand parseRuntimeHostCommand (const juce::String& text);

/** The command loop's rule: a command runs once, when it has a cmd and its seq is greater than the
    last seq run. True when it runs; `lastSeqRun` then takes its seq (also for a command that turns
    out to do nothing). */
bool takeRuntimeHostCommand (const RuntimeHostCommand& command, juce::int64& lastSeqRun);

/** The live message a command sends: a note-on (velocity 1..127) or note-off on channel 1 for
    "noteOn"/"noteOff" with a note, controller 123 for "allNotesOff"; nothing for anything else. */
std::optional<juce::MidiMessage> liveMessageFor (const RuntimeHostCommand& command);

/** -1 dBFS as a 32-bit float: the live output's ceiling and the render's peak. */
constexpr float outputPeakCeiling = 0.8912509f;

/** Scales the whole buffer by ceiling / peak when its peak is above the ceiling. */
void limitOutputPeak (juce::AudioBuffer<float>& buffer);

/** What the instrument is prepared with. A render may change rate and block; they then stay. */
struct RuntimePlayConfig
{
    int numInputs = 0;  // as set up at start-up
    int numOutputs = 2; // as set up at start-up
    double deviceRate = 48000.0;
    int deviceBlock = 512;
    double preparedRate = 48000.0;
    int preparedBlock = 512;
};

/** The file a render may touch: an absolute path in the command file's folder whose name begins
    with `prefix`. The host deletes and overwrites these, so nothing else qualifies. */
bool isRenderExchangeFile (const juce::String& path, const juce::File& commandFile, const juce::String& prefix);

/** The "render" command without a device: re-prepares when rate or block differ, loads and deletes
    the plugin-state file, renders the note (note-on at 0, note-off at the first block boundary at
    or after the note length) and its tail, brings the whole render under the ceiling with one
    gain, and writes a 2-channel 16-bit WAV through a hidden temporary file. The output must be an
    "autosample-render-" file and the state file (when given) an "autosample-render-state-" file of
    the command file's folder; otherwise nothing happens. True when the WAV was written. */
bool renderNoteToWav (juce::AudioProcessor& processor, const RuntimeHostCommand& command, const juce::File& commandFile,
                      RuntimePlayConfig& config);

/** The plugin-state exchange without a device, for a plugin that has no instance in the main
    program (it runs only here), so a profile's state reaches it and is read back for a save:
    - "setState" loads the state file named by statePath (then deletes it), as a render does;
    - "getState" writes the plugin's state to outputPath through a hidden temporary file, so the
      file appears whole (empty when the plugin gives none).
    Both files must be "autosample-render-state-" files of the command file's folder; otherwise
    nothing happens. True when the command did its work. */
bool exchangePluginState (juce::AudioProcessor& processor, const RuntimeHostCommand& command, const juce::File& commandFile);

/** The live player: renders the instrument in internal blocks of the prepared size through a
    one-block fifo, only while notes are held, messages wait, the fifo holds samples or the
    24-block tail after the last message runs. Never allocates on the device thread. */
class RuntimeAudioCallback final : public juce::AudioIODeviceCallback
{
public:
    RuntimeAudioCallback (juce::AudioProcessor& processor, int preparedBlockSize);

    /** From the command loop: counts held notes and queues the message at position 0. */
    void injectMidi (const juce::MidiMessage& message);

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override;

    int getHeldNotes() const noexcept { return heldNotes.load(); }

    static constexpr int tailBlocksAfterMessage = 24;

private:
    int renderChannels() const;
    void ensureBuffers (int channels);

    juce::AudioProcessor& processor;
    juce::CriticalSection lock;
    juce::MidiBuffer pendingMidi;  // guarded by lock
    juce::MidiBuffer callbackMidi; // the device thread's own, swapped with pendingMidi
    juce::MidiBuffer emptyMidi;
    juce::AudioBuffer<float> renderBuffer, fifo;
    int fifoReadPosition = 0;
    int fifoAvailable = 0;
    const int internalBlockSize;
    std::atomic<int> heldNotes { 0 };
    int tailBlocks = 0; // guarded by lock
};

/** The host: start-up, then the command loop, which returns only when the parent process has
    gone. Returns the exit code: 1 no usable instrument, 6 a CLAP plugin, 2 no instance, 4 no
    audio device, 3 an exception; 0 after the parent ended. */
int runRuntimeHost (const juce::String& pluginPath, const juce::String& statePath, const juce::String& commandPath);
} // namespace corvanta
