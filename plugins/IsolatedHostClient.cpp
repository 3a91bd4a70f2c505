/*
 * Runs a plugin in a helper process and talks to it through files. Each command replaces the
 * command file under a rising seq; the helper reports its start in the state file and answers
 * renders and state transfers through files that the command names. A start is beginStart followed
 * by pollStart until that reports running or failed, and start does the same while blocking.
 * Commands, renders and state transfers need isRunning() to hold. hostLock covers the process
 * pointer and the plugin id, commandLock the order of commands.
 */
#include "plugins/IsolatedHostClient.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "plugins/HelperProcess.h"

#include <cmath>

RuntimeHostStateText parseRuntimeHostStateText (const juce::String& text)
{
    RuntimeHostStateText result;
    for (const auto& stored : juce::StringArray::fromLines (text))
    {
        // A reason can quote a plugin's name or path: stored whole, whatever bytes it holds.
        const auto line = corvanta::textFromStored (stored);
        // Cut at the first "=", so "reason=a=b" gives "a=b". Lines with other keys are skipped,
        // and a repeated key keeps its last value.
        if (line.startsWith ("status="))
            result.status = line.fromFirstOccurrenceOf ("=", false, false).trim();
        else if (line.startsWith ("reason="))
            result.reason = line.fromFirstOccurrenceOf ("=", false, false).trim();
    }
    return result;
}

juce::String runtimeHostCommandText (const juce::StringArray& lines)
{
    // Each line as the helper's reader takes it back: the exchange files' paths hold whatever
    // bytes the data folder's path holds.
    juce::StringArray stored;
    for (const auto& line : lines)
        stored.add (corvanta::storedText (line));
    return stored.joinIntoString ("\r\n");
}

juce::int64 expectedRenderFrames (int durationMs, int tailMs, double sampleRate)
{
    // The helper renders at the command's rate, brought into its own limits.
    const double g = (std::isfinite (sampleRate) && sampleRate >= 22050.0) ? juce::jlimit (44100.0, 384000.0, sampleRate) : sampleRate;
    // At 48000, 500 ms and a tail of 250 ms give 24000 + 12000 = 36000 frames. The parts are
    // rounded separately: 13 ms and 13 ms at 44100 give 573 + 573 = 1146, where 26 ms at once
    // would give 1147. render() compares for equality, so this has to match the helper frame for
    // frame.
    const auto note = juce::jmax ((juce::int64) 1, (juce::int64) std::llround (durationMs * 0.001 * g));
    const auto tail = juce::jmax ((juce::int64) 0, (juce::int64) std::llround (tailMs * 0.001 * g));
    return note + tail;
}

IsolatedHostClient::IsolatedHostClient (PluginClock& clockToUse) : clock (clockToUse)
{
    // The format manager takes ownership of the format object.
    wavFormats.registerFormat (new juce::WavAudioFormat(), true);
}

IsolatedHostClient::~IsolatedHostClient()
{
    const juce::ScopedLock lock (hostLock);
    // Does not wait for the helper to end, and accepts an empty pointer. Unlike stop(), no
    // allNotesOff goes out first.
    endHelperAskingFirst (runtimeHostProcess);
}

bool IsolatedHostClient::isRunning() const
{
    const juce::ScopedLock lock (hostLock);
    // State 2 only says that the helper once reported running; the process is asked as well, since
    // it can have ended since then.
    return runtimeHostState.load() == 2 && runtimeHostProcess != nullptr && runtimeHostProcess->isRunning()
           && runtimeHostPluginId.isNotEmpty();
}

juce::String IsolatedHostClient::getPluginId() const
{
    const juce::ScopedLock lock (hostLock);
    return runtimeHostPluginId;
}

void IsolatedHostClient::setPluginId (const juce::String& identifier)
{
    const juce::ScopedLock lock (hostLock);
    // An empty identifier makes isRunning() false, and with it every command is dropped.
    runtimeHostPluginId = identifier;
}

bool IsolatedHostClient::preconditionsHold() const
{
    return isRunning() && commandFile != juce::File();
}

bool IsolatedHostClient::start (const juce::PluginDescription& description, juce::String& error)
{
    if (! beginStart (description, error))
        return false;
    noteWaitOnHelper();
    for (;;)
    {
        // The loop needs no limit of its own: pollStart fails the start once startLimitMs has
        // passed.
        const auto step = pollStart (error);
        if (step != StartStep::starting)
            return step == StartStep::running;
        clock.sleepMs (startPollMs);
    }
}

bool IsolatedHostClient::beginStart (const juce::PluginDescription& description, juce::String& error)
{
    error.clear();
    // Comes before the files are deleted below, because stop() may still write an allNotesOff into
    // the command file.
    stop();
    runtimeHostState = 1;

    if (description.fileOrIdentifier.trim().isEmpty())
    {
        error = "missing-file-identifier";
        return false;
    }
    if (helperExecutable == juce::File() || ! helperExecutable.existsAsFile())
    {
        error = "runtime-host-helper-missing";
        return false;
    }
    // A state file left by an earlier start would be read by pollStart as this helper's answer.
    if (stateFile != juce::File())
        stateFile.deleteFile();
    if (commandFile != juce::File())
        commandFile.deleteFile();
    // The count begins again for each helper, so its first command carries seq=1.
    runtimeHostCommandSeq = 0;

    auto process = startHelperProcessGroup ({ helperExecutable.getFullPathName(), "--runtime-host-plugin", description.fileOrIdentifier,
                                         "--runtime-host-state", stateFile.getFullPathName(), "--runtime-host-command",
                                         commandFile.getFullPathName() });
    if (process == nullptr)
    {
        error = "runtime-host-start-failed";
        return false;
    }
    {
        const juce::ScopedLock lock (hostLock);
        runtimeHostProcess = std::move (process);
    }
    // Held back until the helper reports "running". Until then the plugin id stays empty and
    // isRunning() false, so no command is written during the start.
    startingPluginId = description.createIdentifierString();
    startBeganMs = clock.nowMs();
    startPending = true;
    return true;
}

IsolatedHostClient::StartStep IsolatedHostClient::pollStart (juce::String& error)
{
    // With no start pending, a poll only tells whether the host runs now, so polling again after a
    // success is harmless.
    if (! startPending)
    {
        if (isRunning())
            return StartStep::running;
        error = "runtime-host-exited";
        return StartStep::failed;
    }
    // stop() clears startPending, so the reason is handed out by this one poll; a further poll
    // would say "runtime-host-exited". A caller has to keep the first error.
    const auto fail = [this, &error] (const juce::String& reason)
    {
        error = reason;
        stop();
        return StartStep::failed;
    };

    bool ended;
    {
        const juce::ScopedLock lock (hostLock);
        ended = runtimeHostProcess == nullptr || ! runtimeHostProcess->isRunning();
    }
    if (ended)
    {
        // A helper that gives up writes "fail" with its reason and exits at once: keep that
        // reason rather than reporting a bare exit.
        const auto state = stateFile.existsAsFile() ? parseRuntimeHostStateText (corvanta::helperFileText (stateFile))
                                                    : RuntimeHostStateText();
        // A helper that reported "running" and then ended before this poll also counts as exited.
        return fail (state.status != "fail" ? juce::String ("runtime-host-exited")
                     : state.reason.isNotEmpty() ? state.reason : juce::String ("runtime-host-failed"));
    }
    if (stateFile.existsAsFile())
    {
        const auto state = parseRuntimeHostStateText (corvanta::helperFileText (stateFile));
        if (state.status == "running")
        {
            startPending = false;
            // The id is set before the state becomes 2, and isRunning() needs both, so another
            // thread does not see a running host without its id.
            setPluginId (startingPluginId);
            runtimeHostState = 2;
            return StartStep::running;
        }
        if (state.status == "fail")
            return fail (state.reason.isNotEmpty() ? state.reason : juce::String ("runtime-host-failed"));
    }
    // Checked last, so an answer that is already there when the limit passes still counts.
    if (clock.nowMs() - startBeganMs >= startLimitMs)
        return fail ("runtime-host-timeout");
    return StartStep::starting;
}

bool IsolatedHostClient::isStarting() const
{
    return startPending;
}

juce::int64 IsolatedHostClient::startElapsedMs() const
{
    // Held at 0 in case the clock reads earlier than at the start.
    return startPending ? juce::jmax ((juce::int64) 0, clock.nowMs() - startBeganMs) : 0;
}

void IsolatedHostClient::writeCommand (juce::StringArray lines)
{
    // The seq, the write and the replace under one lock: files land in seq order, so the helper
    // never sees a lower seq arrive after a higher one.
    const juce::ScopedLock lock (commandLock);
    const auto seq = runtimeHostCommandSeq.load() + 1;
    runtimeHostCommandSeq = seq;
    // The file for a third command then reads seq=3, the command's own lines, and timeMs last.
    lines.insert (0, "seq=" + juce::String (seq));
    lines.add ("timeMs=" + juce::String (clock.nowMs()));
    corvanta::writeTextFileAtomically (commandFile, runtimeHostCommandText (lines));
}

void IsolatedHostClient::sendCommand (const juce::String& command, int note, int velocity)
{
    // Dropped without a word to the caller when no host runs; stop() relies on that when it is
    // called on an idle client.
    if (! preconditionsHold())
        return;
    juce::StringArray lines { "cmd=" + command };
    // A negative note or velocity means that the command has none, as with allNotesOff.
    if (note >= 0)
        lines.add ("note=" + juce::String (note));
    if (velocity >= 0)
        lines.add ("velocity=" + juce::String (velocity));
    writeCommand (lines);
}

bool IsolatedHostClient::render (int note, int velocity, int durationMs, int tailMs, double sampleRate,
                                 const juce::MemoryBlock& pluginState, juce::AudioBuffer<float>& output,
                                 const std::atomic<bool>* cancel, int limitMs)
{
    if (! preconditionsHold())
        return false;

    dataFolder.createDirectory();
    const auto wav = dataFolder.getChildFile ("autosample-render-" + juce::Uuid().toString() + ".wav");
    const auto state = dataFolder.getChildFile ("autosample-render-state-" + juce::Uuid().toString() + ".bin");
    wav.deleteFile();
    state.deleteFile();
    // An empty state writes no file, though the command below still names its path.
    if (pluginState.getSize() > 0)
    {
        corvanta::writeFileAtomically (state, pluginState.getData(), pluginState.getSize());
    }

    // The velocity is brought into 1 to 127, so 0 goes out as 1: in MIDI a note-on with velocity 0
    // means note-off. The note number is passed as given.
    writeCommand ({ "cmd=render", "note=" + juce::String (note), "velocity=" + juce::String (juce::jlimit (1, 127, velocity)),
                    "durationMs=" + juce::String (durationMs), "tailMs=" + juce::String (tailMs),
                    "outputPath=" + wav.getFullPathName(), "statePath=" + state.getFullPathName(),
                    "sampleRate=" + juce::String (sampleRate), });

    // The helper writes the WAV in place, and JUCE's writer puts the sizes in at the end: a file
    // that reads with fewer frames than the render makes is not finished yet.
    const auto expected = expectedRenderFrames (durationMs, tailMs, sampleRate);
    const auto startedMs = clock.nowMs();
    noteWaitOnHelper();
    for (;;)
    {
        // Looked at before the WAV, so a cancelled render returns false even when its file is
        // complete.
        if (cancel != nullptr && cancel->load())
        {
            state.deleteFile();
            wav.deleteFile();
            return false;
        }
        if (wav.existsAsFile() && wav.getSize() > 0)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (wavFormats.createReaderFor (wav));
            if (reader != nullptr && reader->lengthInSamples == expected)
            {
                // Channels beyond the second are dropped, and a mono file gives a buffer of one
                // channel.
                const int channels = juce::jmin (2, (int) reader->numChannels);
                output.setSize (juce::jmax (1, channels), (int) reader->lengthInSamples);
                output.clear();
                const bool ok = channels > 0 && reader->read (&output, 0, (int) reader->lengthInSamples, 0, true, channels > 1);
                // Closes the WAV before it is deleted.
                reader.reset();
                state.deleteFile();
                wav.deleteFile();
                return ok;
            }
        }
        // A helper that died mid-render writes nothing more: notice it now, not at the time limit.
        if (! helperProcessAlive())
            break;
        if (clock.nowMs() - startedMs >= limitMs)
            break;
        clock.sleepMs (renderPollMs);
    }
    state.deleteFile();
    wav.deleteFile();
    return false;
}

juce::File IsolatedHostClient::freshStateFile()
{
    dataFolder.createDirectory();
    // Only the name is made here. The unique name and the delete ensure that nothing is at this
    // path yet, so a file appearing there is the helper's answer.
    auto file = dataFolder.getChildFile ("autosample-render-state-" + juce::Uuid().toString() + ".bin");
    file.deleteFile();
    return file;
}

bool IsolatedHostClient::awaitStateFile (const juce::File& state, bool present, juce::String& problem, int limitMs)
{
    const auto startedMs = clock.nowMs();
    // When the file is already as wanted there is no wait, and none is counted.
    if (state.existsAsFile() != present)
        noteWaitOnHelper();
    // One loop serves both directions: readPluginState waits for the file to appear (present is
    // true), sendPluginState for it to vanish (present is false). The file is looked at before the
    // helper, so an answer already given counts even if the helper has ended since.
    while (state.existsAsFile() != present)
    {
        if (! helperProcessAlive())
            problem = "its isolated host ended";
        else if (clock.nowMs() - startedMs >= limitMs)
            problem = "its isolated host did not answer";
        else
        {
            clock.sleepMs (renderPollMs);
            continue;
        }
        state.deleteFile(); // neither a half-taken state nor a late answer is kept
        return false;
    }
    return true;
}

bool IsolatedHostClient::sendPluginState (const juce::MemoryBlock& pluginState, juce::String& problem, int limitMs)
{
    if (! preconditionsHold())
    {
        problem = "its isolated host is not running";
        return false;
    }
    const auto state = freshStateFile();
    // The write has to succeed before the command goes out: with no file there, awaitStateFile
    // would find it absent at once and report the state as taken.
    if (! corvanta::writeFileAtomically (state, pluginState.getData(), pluginState.getSize(), &problem))
    {
        state.deleteFile();
        return false;
    }
    writeCommand ({ "cmd=setState", "statePath=" + state.getFullPathName() });
    // The helper removes the file once the plugin has it.
    return awaitStateFile (state, false, problem, limitMs);
}

std::optional<juce::MemoryBlock> IsolatedHostClient::readPluginState (juce::String& problem, int limitMs)
{
    if (! preconditionsHold())
    {
        problem = "its isolated host is not running";
        return std::nullopt;
    }
    const auto state = freshStateFile();
    writeCommand ({ "cmd=getState", "outputPath=" + state.getFullPathName() });
    // The helper writes the file through a temporary one: once it is there, it is whole.
    if (! awaitStateFile (state, true, problem, limitMs))
        return std::nullopt;
    juce::String reason;
    // Reads at most stateMaxBytes. The file is deleted next whether or not the read worked, so no
    // state stays in the data folder.
    auto bytes = corvanta::readRegularFileBytes (state, stateMaxBytes, reason);
    state.deleteFile();
    if (! bytes.has_value())
    {
        problem = "its state could not be read (" + reason + ")";
        return std::nullopt;
    }
    return bytes;
}

bool IsolatedHostClient::helperProcessAlive() const
{
    const juce::ScopedLock lock (hostLock);
    // Asks only about the process, not about state or plugin id as isRunning() does: the waiting
    // loops need to know whether an answer can still come.
    return runtimeHostProcess != nullptr && runtimeHostProcess->isRunning();
}

void IsolatedHostClient::stop()
{
    startPending = false;
    // Has to come before the id is cleared and the process handed over, since sendCommand needs a
    // running host. During a start the state is still 1, and nothing is sent.
    sendCommand ("allNotesOff", -1, -1);
    {
        const juce::ScopedLock lock (hostLock);
        // Leaves runtimeHostProcess empty at once while the old helper may still be ending, so
        // takeUnexpectedExit() does not take a wanted stop for a crash.
        endHelperAskingFirst (runtimeHostProcess);
        runtimeHostPluginId.clear();
    }
    runtimeHostState = 0;
}

bool IsolatedHostClient::takeUnexpectedExit()
{
    // A helper that ends while it starts is the start's failure, with its reason (pollStart).
    if (startPending)
        return false;
    const juce::ScopedLock lock (hostLock);
    if (runtimeHostProcess == nullptr || runtimeHostProcess->isRunning())
        return false;
    // Ends what the helper may have forked and reaps it. With the pointer empty the next call
    // returns false, so each exit is reported once.
    runtimeHostProcess.reset();
    runtimeHostPluginId.clear();
    runtimeHostState = 0;
    return true;
}
