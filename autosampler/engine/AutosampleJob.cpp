/*
 * Renders a whole autosampling job, synchronously on the calling thread, and gives back finished
 * samples with the job's counts and failure text. `runJob` walks notes, velocities and round-robin
 * variations and sends each take down one of three paths: live capture from hardware, a helper
 * process, or direct block calls into the loaded plugins. The paths share one `output` buffer and
 * report its filled length through `writePos`; the common code after them brings that take to a
 * fixed length and copies it into a `SampleModel`. Settings, layer choice and saved plugin state
 * must be in place before the first note, and `finishJob` puts the plugins back whatever way the
 * job ended. Plugin calls run under the plugin audio lock and inside guards, so an exception
 * becomes a failed job with a text.
 */
#include "autosampler/engine/AutosampleJob.h"

#include "autosampler/engine/JobHelpers.h"
#include "autosampler/engine/NoteRenderHelpers.h"
#include "autosampler/engine/OfflineRenderLog.h"

#include "base/Arithmetic.h"
#include "plugins/PluginCallGuard.h"
#include "pluginhost/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using corvanta::roundToInt;

// Levels under which a hardware tail counts as noise floor. Strictness 1 gives twice the measured
// RMS and peak, strictness 0 gives 8 times the RMS and 6 times the peak. With an RMS floor of
// 0.0001 and strictness 0.5 the factor is 2 + 6 * 0.5 = 5, so the RMS limit is 0.0005.
HardwareTailLimits hardwareTailQuietLimits (float noiseFloorRms, float noiseFloorPeak, float tailStrictness)
{
    const float s = juce::jlimit (0.0f, 1.0f, tailStrictness);
    // The lower bounds keep both limits above zero when the measured floor is zero; a limit of
    // zero could be met by digital silence alone.
    return { juce::jmax (noiseFloorRms * (2.0f + 6.0f * (1.0f - s)), 1.0e-9f),
             juce::jmax (noiseFloorPeak * (2.0f + 4.0f * (1.0f - s)), 5.0e-5f) };
}

// Fades the frames after `sustainMark` to zero and returns the new length; what lies behind it
// stays in the buffer but no longer counts. With `writePos` 1000, mark 600 and a fade of 100
// frames, frames 600 to 699 are faded and 700 is returned. The buffer itself is not resized, so
// callers must carry on with the returned length.
int applyFixedShortTail (juce::AudioBuffer<float>& buffer, int writePos, int sustainMark, int fadeSamples, bool shortTail)
{
    // Needs at least two frames behind the mark; with fewer there is no curve to draw and the
    // length stays as it was.
    if (! shortTail || writePos <= sustainMark + 1)
        return writePos;
    // A tail shorter than the fade gets a steeper curve over the frames it has, so it still
    // reaches zero.
    const int n = juce::jmin (writePos - sustainMark, fadeSamples);
    if (n >= 2)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            float* data = buffer.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                data[sustainMark + i] *= (float) std::pow (1.0 - (double) i / (double) juce::jmax (1, n - 1), 2.4);
        }
    return sustainMark + n < writePos ? sustainMark + n : writePos;
}

// Fades the `n` frames before `end` with the same power curve as the short tail; the last of them
// becomes exactly zero. `end` must not exceed the buffer's length. Nothing is shortened, the
// caller decides where the sample is cut.
void fadeOutBeforeEnd (juce::AudioBuffer<float>& buffer, int end, int n)
{
    // Keeps `from` at zero or above when fewer than `n` frames lie before `end`.
    n = juce::jmin (n, end);
    // Below two frames the divisor `n - 1` would be zero or negative.
    if (n < 2)
        return;
    const int from = end - n;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        float* data = buffer.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            data[from + i] *= (float) std::pow (1.0 - (double) i / (double) (n - 1), 2.4);
    }
}

// The description's name comes first, and the instance is asked when the description has none.
// `takeLayerNames` calls this under the plugin audio lock, before anything has been rendered.
juce::String layer1NameForFailure (AutosamplePluginLayers& layers)
{
    const auto described = layers.layer1Description().name;
    return described.isNotEmpty() ? described : pluginNameForFailure (layers.layerInstance (1));
}

namespace
{
juce::String fixed (double value, int decimals) { return juce::String (value, decimals); }

// Used for differences only: time limits of the hardware waits and the wall times in the log.
double millisecondsNow() { return juce::Time::getMillisecondCounterHiRes(); }

/** Thrown by the block renderer when a plugin hands back NaN or infinity. */
struct NonFiniteAudio {};

// What a render path tells `runJob`: `rendered` means `output` holds `writePos` valid frames,
// `skipped` drops the remaining variations of this note and velocity without failing the job,
// `failed` marks the job as failed.
enum class NoteOutcome { rendered, skipped, failed };

// One job from start to end, made for a single `run`. The fields carry what is decided once (rate,
// path, layer use, MIDI policy) and what the end must undo (saved states, the non-realtime flag).
// Settings, screen snapshot and context are held by reference, so they must outlive the object.
class JobRun
{
public:
    JobRun (const AutosampleJobSettings& s, const AutosampleScreenSnapshot& sc, AutosampleJobContext& c)
        : settings (s), screen (sc), context (c) {}

    AutosampleJobResult run();

private:
    const AutosampleJobSettings& settings;
    const AutosampleScreenSnapshot& screen;
    AutosampleJobContext& context;

    double rate = 48000.0;
    int block = 512;
    // Lengths in frames at `rate`, each raised to at least 1 by `computeQuantities`, so that
    // divisions and loops built on them have something to work with.
    int sustainSamples = 1, fadeSamples = 1, maxTailSamples = 1, interNotePauseSamples = 1, minTailSamples = 1;
    double interNotePauseSec = 0.12;
    int midiChannel = 1;
    // The first two are plugin matches found by name, format and file; the third follows from
    // them. With `noteEndVel0Policy` a note ends with a note-on of velocity zero, and the
    // all-notes-off and all-sound-off messages around it are left out.
    bool uheListed = false, dexedListed = false, noteEndVel0Policy = false;
    // Tail length the plugin itself reports, in frames, added to the shortest tail of the
    // in-process path.
    int extraMinTailSamples = 0;
    bool useIsolated = false, dualLayer = false;
    juce::String renderPath;
    // Set once layer 1 has accepted non-realtime mode; `endGuard` looks at it to know whether
    // there is something to switch back.
    bool nonRealtimeSet = false;
    // Read anew for each in-process note, since a plugin may change its latency while parameters
    // change.
    int latencySamples = 0;

    bool failed = false;
    juce::String failureMessage;
    int skipped = 0;
    /** A plugin call threw: the end of the job resets the instances, so no note hangs on. */
    bool pluginFault = false;
    /** An exception ended the job: nothing more is rendered. */
    bool aborted = false;
    /** The layers' names, for the failure texts (taken before the first plugin call). */
    juce::String name1 { "the plugin" }, name2 { "the plugin" };

    AutosampleJobResult result;
    // Saved plugin states, to undo what the variations change; each goes back only into the
    // instance it came from.
    juce::MemoryBlock savedState[2];
    // Compared with the layer's current generation at the end, so a state isn't written into a
    // plugin that took the slot in the meantime.
    uint64_t savedGeneration[2] = { 0, 0 };
    // The CLAP instance keeps no JUCE state: the CLAP parameters the variations touch are saved
    // one by one, so the plugin sounds after the job as it did before it.
    std::vector<std::pair<uint32_t, double>> savedClapValues;
    uint64_t clapGeneration = 0;

    // The working buffers, allocated once per job.
    juce::AudioBuffer<float> output, blockBuffer, layer2Buffer;
    // Each layer gets its own copy of the block's events, because the velocities are scaled by
    // that layer's gain.
    juce::MidiBuffer layerMidi1, layerMidi2;

    // A context without a cancel flag counts as not cancelled. The flag is atomic and is set from
    // another thread, so the loops ask again on each round.
    bool cancelled() const { return context.cancel != nullptr && context.cancel->load(); }
    void sleep (int ms) { if (context.sleepMs) context.sleepMs (ms); else juce::Thread::sleep (ms); }
    void hostLog (const juce::String& text) { if (context.layers != nullptr) context.layers->appendHostDiagnosticsLog (text); }
    void log3 (const juce::String& text) { logOfflineRender (text, [this] (const juce::String& t) { hostLog (t); }); }
    void releaseMark (int note) { if (context.playingNote) context.playingNote (note, true); }
    juce::String noteLabel (int note, int velocity) const
    {
        return midiNoteName (note, settings.middleCIsC3) + " (v" + juce::String (velocity) + ")";
    }
    // The live channel when the context offers one, otherwise the one stored at the start. The
    // plugin paths keep the value read in `computeQuantities`; the hardware path calls this for
    // each take. The clamp keeps `channel - 1` within the four channel bits of a status byte.
    int currentMidiChannel() const
    {
        const int ch = context.midiChannel != nullptr ? context.midiChannel->load() : midiChannel;
        return juce::jlimit (1, 16, ch);
    }

    void computeQuantities();
    void prepareInProcess();
    void endGuard();
    void runJob();
    AutosampleJobResult finishJob();
    /** Ends the job as failed for what a plugin call threw at `where` (a note label, or empty
        before the first note); the text names the plugin, the step and the exception. The first
        failure's text stays. */
    void failOnException (const PluginCallFailure& failure, const juce::String& where);
    /** Runs `fn`, a `step` of layer 1 (deeper calls may name layer 2 with callPlugin); whatever it
        throws fails the job (see failOnException) and gives false. */
    template <typename Fn> bool guarded (const juce::String& where, const char* step, Fn&& fn);
    void takeLayerNames();

    NoteOutcome renderInProcess (int note, int velocity, int& writePos);
    NoteOutcome renderIsolated (int note, int velocity, int& writePos);
    NoteOutcome renderHardware (int note, int velocity, int variation, int& writePos, int& sustainMark);
    void renderBlock (juce::AudioProcessor* l1, juce::AudioProcessor* l2, int n, juce::MidiBuffer& midi,
                      AutosamplerOfflinePlayHead& playHead);
    void appendBlock (int n, int& writePos, int& dropRemaining);
    void sendPanic (int channel);
    SampleModel makeSample (int note, int velocity, int roundRobinIndex, int writePos, int sustainMark);
};

// Fixes rate, block size and all lengths for the job; must run before anything uses them. At 48000
// Hz with a block of 512 and 2 s of sustain: sustain 96000 frames, longest tail 864000, pause
// 5760, shortest tail max(21600, 2048) = 21600.
void JobRun::computeQuantities()
{
    if (settings.hardwareSource)
    {
        // A hardware recording is stored at the input device's own rate: frames counted at the plugin
        // rate would make a 44.1 kHz input play 1.47 semitones sharp.
        const double inputRate = context.hardware != nullptr ? context.hardware->inputSampleRate() : 0.0;
        // Without a usable input rate the prepared plugin rate stands in, and 48000 if there are
        // no layers either.
        rate = inputRate > 1.0 ? inputRate : (context.layers != nullptr ? context.layers->preparedSampleRate() : 48000.0);
    }
    else
        rate = context.layers != nullptr ? context.layers->preparedSampleRate() : 48000.0;
    // The negated comparison also catches NaN, which a plain `rate <= 1.0` would let through.
    if (! (rate > 1.0) || ! std::isfinite (rate))
        rate = 48000.0;
    block = context.layers != nullptr ? context.layers->preparedBlockSize() : 512;
    if (block < 1)
        block = 512;

    sustainSamples = juce::jmax (1, roundToInt (settings.sustainSeconds * rate));
    fadeSamples = juce::jmax (1, roundToInt (settings.fadeSeconds * rate));
    // No tail runs longer than 18 s, so a sound that never decays can't hold the job up.
    maxTailSamples = juce::jmax (1, roundToInt (18.0 * rate));
    interNotePauseSec = settings.extendedGap ? 0.38 : 0.12;
    interNotePauseSamples = juce::jmax (1, roundToInt (interNotePauseSec * rate));
    // At least 0.45 s, or four blocks when the blocks are so large that this is longer.
    minTailSamples = juce::jmax (roundToInt (0.45 * rate), 4 * block);
    midiChannel = currentMidiChannel();
}

// Brings the layers into render state: processing mode first, then reset, release and a fresh
// prepare with the job's rate and block size. It must follow the choice of `dualLayer` and
// `uheListed`, which steer it. A throw is logged and swallowed here.
void JobRun::prepareInProcess()
{
    auto* layers = context.layers;
    const juce::ScopedLock lock (layers->pluginAudioLock());
    auto* l1 = layers->layerInstance (1);
    if (l1 == nullptr)
        return;
    try
    {
        if (uheListed)
        {
            // These plugins are rendered with the realtime hint, so `nonRealtimeSet` stays false
            // and `endGuard` has nothing to undo.
            l1->setNonRealtime (false);
            const auto desc = layers->layer1Description();
            hostLog (desc.name.containsIgnoreCase ("Zebralette")
                         ? juce::String ("runOfflineAutosampleJob: Zebralette - omit setNonRealtime(true), using realtime hint")
                         : "runOfflineAutosampleJob: u-he " + desc.pluginFormatName + " - omit setNonRealtime(true), using realtime hint");
        }
        else
        {
            l1->setNonRealtime (true);
            // Comes after the call: if `setNonRealtime` throws, the flag stays false.
            nonRealtimeSet = true;
        }
        l1->reset();
        l1->releaseResources();
        preparePluginForRealtime (*l1, rate, block, 2, false);
        if (dualLayer)
            if (auto* l2 = layers->layerInstance (2))
            {
                // Layer 2 takes the mode layer 1 reports, so both render under the same hint.
                l2->setNonRealtime (l1->isNonRealtime());
                l2->reset();
                l2->releaseResources();
                preparePluginForRealtime (*l2, rate, block, 2, false);
            }
    }
    catch (...)
    {
        // The job carries on (the notes fail on their own if the plugin stays broken).
        hostLog ("runOfflineAutosampleJob: initial preparePluginForRealtime failed");
        hostLog ("runOfflineAutosampleJob: " + plugin_call_detail::currentFailure (name1, "prepare").describe());
    }
    // Drops MIDI that was queued before the render, also when preparing threw.
    layers->clearQueuedMidi();
}

// Takes the plugins back to realtime mode after the render. Each layer has its own guard, so a
// throw from layer 1 doesn't keep layer 2 from being switched. Clearing the flag makes a second
// call do nothing.
void JobRun::endGuard()
{
    if (! nonRealtimeSet || context.layers == nullptr)
        return;
    const juce::ScopedLock lock (context.layers->pluginAudioLock());
    for (int layer : { 1, 2 })
        if (auto* instance = context.layers->layerInstance (layer))
            if (auto failure = guardPluginCall (layer == 1 ? name1 : name2, "setNonRealtime", [instance] { instance->setNonRealtime (false); }))
                hostLog ("runOfflineAutosampleJob: setNonRealtime(false) threw after the render: " + failure->describe());
    nonRealtimeSet = false;
}

// Turns a caught exception into the job's failure state. `aborted` makes the sample loop stop at
// its next check. The full text goes to the host log even when an earlier failure already holds
// `failureMessage`.
void JobRun::failOnException (const PluginCallFailure& failure, const juce::String& where)
{
    // Running out of memory isn't held against the plugin, so it alone doesn't cause the reset in
    // `finishJob`.
    pluginFault = pluginFault || ! failure.outOfMemory;
    aborted = true;
    const auto at = where.isNotEmpty() ? " at " + where : juce::String();
    const auto text = failure.outOfMemory ? "Not enough memory for autosample render" + at + "."
                                          : "Plugin error during autosample render" + at + ": " + failure.describe() + ".";
    hostLog ("runOfflineAutosampleJob: " + text + (failure.outOfMemory ? " (" + failure.describe() + ")" : juce::String()));
    if (! failed)
    {
        failed = true;
        failureMessage = text;
    }
}

// The result must be checked by the caller: false means the rest of the step didn't run and
// `aborted` is set.
template <typename Fn>
bool JobRun::guarded (const juce::String& where, const char* step, Fn&& fn)
{
    if (auto failure = guardPluginCall (name1, step, std::forward<Fn> (fn)))
    {
        failOnException (*failure, where);
        return false;
    }
    return true;
}

// Names are fetched up front because a plugin that has just thrown is a poor one to ask. Without
// layers both keep their default text.
void JobRun::takeLayerNames()
{
    if (context.layers == nullptr)
        return;
    const juce::ScopedLock lock (context.layers->pluginAudioLock());
    name1 = layer1NameForFailure (*context.layers);
    name2 = pluginNameForFailure (context.layers->layerInstance (2));
}

// Renders the next `n` frames of the active layers into `blockBuffer`, with gains, mix and peak
// limit applied. `midi` holds the events for this block and is used up. `n` must not exceed the
// prepared block size. A throwing plugin or a NaN or infinite sample leaves by exception, and then
// neither the play head moves nor the events are cleared.
void JobRun::renderBlock (juce::AudioProcessor* l1, juce::AudioProcessor* l2, int n, juce::MidiBuffer& midi,
                          AutosamplerOfflinePlayHead& playHead)
{
    // Only the length changes; the last argument keeps the memory already allocated, so a short
    // last block costs no allocation.
    blockBuffer.setSize (blockBuffer.getNumChannels(), n, false, false, true);
    blockBuffer.clear();
    const float g1 = screen.layer1Gain, g2 = screen.layer2Gain;

    // Replaces bad samples by zero and reports whether there were some. It goes through the whole
    // buffer instead of stopping at the first hit, so no bad value is left behind in it.
    auto scanNonFinite = [] (juce::AudioBuffer<float>& buffer)
    {
        bool bad = false;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            float* data = buffer.getWritePointer (ch);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (data[i]))
                {
                    data[i] = 0.0f;
                    bad = true;
                }
        }
        return bad;
    };

    if (dualLayer && l1 != nullptr && l2 != nullptr)
    {
        // The larger gain is the reference for both layers' velocities; the small lower bound
        // keeps it above zero when both gains are 0.
        const float gmax = juce::jmax (g1, g2, 1.0e-6f);
        scaleLayerMidiVelocities (layerMidi1, midi, g1, gmax);
        scaleLayerMidiVelocities (layerMidi2, midi, g2, gmax);
        callPlugin (name1, "process", [&] { l1->processBlock (blockBuffer, layerMidi1); });
        // Layer 2 needs a buffer of its own: `processBlock` writes its result over what it is
        // given, so sharing one would lose layer 1.
        layer2Buffer.setSize (blockBuffer.getNumChannels(), n, false, false, true);
        layer2Buffer.clear();
        callPlugin (name2, "process", [&] { l2->processBlock (layer2Buffer, layerMidi2); });
        const bool bad1 = scanNonFinite (blockBuffer);
        const bool bad2 = scanNonFinite (layer2Buffer);
        // Both scans have run by now, so both buffers are cleared of bad values before the throw;
        // scanning inside the condition would skip the second after a hit in the first.
        if (bad1 || bad2)
            throw NonFiniteAudio();
        if (g1 != 1.0f)
            blockBuffer.applyGain (g1);
        if (g2 != 1.0f)
            layer2Buffer.applyGain (g2);
        const int common = juce::jmin (blockBuffer.getNumChannels(), layer2Buffer.getNumChannels());
        for (int ch = 0; ch < common; ++ch)
            blockBuffer.addFrom (ch, 0, layer2Buffer, ch, 0, n);
        // Headroom for the sum of two layers comes first, then the ceiling catches the peaks still
        // above it.
        applyTwoLayerHeadroom (blockBuffer, g1, g2);
        limitBufferPeak (blockBuffer, autosampleSafetyCeiling);
    }
    else if (l1 != nullptr)
    {
        // A single layer gets the events as they are; its gain acts on the audio alone.
        callPlugin (name1, "process", [&] { l1->processBlock (blockBuffer, midi); });
        if (scanNonFinite (blockBuffer))
            throw NonFiniteAudio();
        if (g1 != 1.0f)
            blockBuffer.applyGain (g1);
        limitBufferPeak (blockBuffer, autosampleSafetyCeiling);
    }
    playHead.advance (n);
    // Without this the same note-on or note-off would reach the plugin again in the next block.
    midi.clear();
}

// Appends the last block to `output`, leaving out what remains of the latency. With 700 frames of
// latency and blocks of 512, the first block is dropped whole, the second loses 188 frames and
// adds 324. `dropRemaining` carries the rest from call to call.
void JobRun::appendBlock (int n, int& writePos, int& dropRemaining)
{
    const int drop = juce::jmin (dropRemaining, n);
    dropRemaining -= drop;
    // Never writes past the end of `output`: frames that don't fit are left out, and a full buffer
    // makes the call a no-op apart from the drop count.
    const int count = juce::jmin (n - drop, output.getNumSamples() - writePos);
    if (count <= 0)
        return;
    // `output` is stereo. A block with one channel fills both sides, and channels beyond the
    // second aren't recorded.
    for (int ch = 0; ch < 2; ++ch)
        output.copyFrom (ch, writePos, blockBuffer, juce::jmin (ch, blockBuffer.getNumChannels() - 1), drop, count);
    writePos += count;
}

// Renders one note by calling the plugins block by block, faster or slower than real time as they
// manage. Order: two blocks to settle, note-on and sustain, note-off and tail, extra frames for
// the latency, fade and gain on the recording, then a flush that silences the plugin for the next
// note. A stop shortens sustain and tail, but the note-off and the flush still happen.
NoteOutcome JobRun::renderInProcess (int note, int velocity, int& writePos)
{
    auto* layers = context.layers;
    // Held for the whole note, so nothing else that honours this lock can play or swap the plugins
    // between two blocks.
    const juce::ScopedLock lock (layers->pluginAudioLock());
    auto* l1 = layers->layerInstance (1);
    if (l1 == nullptr)
        return NoteOutcome::skipped;
    auto* l2 = dualLayer ? layers->layerInstance (2) : nullptr;

    // JUCE passes input and output in one buffer, so it needs as many channels as the larger side,
    // and at least two for the stereo recording.
    const int channels = juce::jmax (2, l1->getTotalNumInputChannels(), l1->getTotalNumOutputChannels());
    blockBuffer.setSize (channels, block, false, false, true);
    layer2Buffer.setSize (channels, block, false, false, true);
    const double start = millisecondsNow();
    AutosamplerOfflinePlayHead playHead;
    playHead.setSampleRate (rate);
    const int channel = midiChannel;

    // Detaches the play head on every way out. It is declared after `playHead`, so it is destroyed
    // first, and no plugin is left holding a pointer to a dead local.
    struct DetachPlayHeads
    {
        juce::AudioProcessor* a;
        juce::AudioProcessor* b;
        ~DetachPlayHeads()
        {
            // Runs while an exception unwinds too: a second throw here would end the program.
            for (auto* p : { a, b })
                if (p != nullptr)
                    guardPluginCall ({}, "setPlayHead", [p] { p->setPlayHead (nullptr); });
        }
    } detach { l1, l2 };

    // A plugin that reports latency is rendered that many frames longer and its first frames dropped,
    // so the recording lines up with the note as it would with no latency.
    latencySamples = juce::jmax (0, l1->getLatencySamples(), l2 != nullptr ? l2->getLatencySamples() : 0);
    // Room for the longest possible take. With 96000 sustain, 864000 tail, no latency and a block
    // of 512 that is 960512 frames. The buffer only grows here, so later notes reuse it.
    const int capacity = sustainSamples + maxTailSamples + latencySamples + block;
    if (output.getNumSamples() < capacity)
        output.setSize (2, capacity, false, false, true);
    writePos = 0;

    try
    {
        juce::MidiBuffer midi;
        // The preceding note may still ring; plugins under the velocity-zero policy don't get
        // these controller messages.
        if (! noteEndVel0Policy)
        {
            midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
            midi.addEvent (juce::MidiMessage::allSoundOff (channel), 0);
        }
        // Two blocks that aren't recorded give the silencing messages time to act before the note
        // starts.
        for (int i = 0; i < 2; ++i)
            renderBlock (l1, l2, block, midi, playHead);

        // The settling blocks moved the play head, so it goes back to the start before the plugins
        // first see it.
        playHead.resetPosition();
        l1->setPlayHead (&playHead);
        if (l2 != nullptr)
            l2->setPlayHead (&playHead);

        int dropRemaining = latencySamples;
        int rendered = 0, blocks = 0;
        // Placed on frame 0 of the first sustain block; `renderBlock` clears the buffer
        // afterwards, so the note is struck once.
        midi.addEvent (makeNoteOnMessage (note, velocity, channel), 0);
        while (rendered < sustainSamples && ! cancelled())
        {
            // The last block is cut to size, so sustain ends on the exact frame: 96000 frames are
            // 187 blocks of 512 and one of 256. The note-off then falls at the start of the next
            // block.
            const int n = juce::jmin (block, sustainSamples - rendered);
            renderBlock (l1, l2, n, midi, playHead);
            appendBlock (n, writePos, dropRemaining);
            rendered += n;
            ++blocks;
        }
        log3 ("offlineRender: inprocess afterSustain midi=" + juce::String (note) + " vel=" + juce::String (velocity)
              + " writePos=" + juce::String (writePos) + " expectSustainSamples=" + juce::String (sustainSamples)
              + " sustainBlocks=" + juce::String (blocks) + " wallMs=" + fixed (millisecondsNow() - start, 2));

        juce::String tailExit = "none";
        // Shortest tail before quiet may end it: 0.45 s (or four blocks) for the short tail, 1.8 s
        // otherwise, plus the plugin's reported tail. This keeps a late echo or slow release from
        // being cut in a gap.
        const int minTail = (settings.shortTail ? minTailSamples : juce::jmax (minTailSamples, roundToInt (1.8 * rate)))
                            + extraMinTailSamples;
        const float quietLevel = settings.shortTail ? 8.0e-5f : 2.8e-5f;
        // Number of quiet blocks in a row. At 48000 Hz and blocks of 512, 8 blocks are about 85 ms
        // and 24 blocks are 256 ms.
        const int quietNeeded = settings.shortTail ? 8 : 24;
        int tailRendered = 0, tailBlocks = 0, quietRun = 0;
        if (cancelled())
        {
            // A stop cuts the note short, but the note still ends: the plugin goes back to the
            // preview with nothing sounding.
            tailExit = "cancelled";
            // This block is rendered to deliver the note-off and isn't appended to the recording.
            midi.addEvent (noteEndVel0Policy ? makeNoteOffAsNoteOnZero (note, channel) : makeNoteOffMessage (note, channel), 0);
            releaseMark (note);
            renderBlock (l1, l2, block, midi, playHead);
        }
        else
            for (;;)
            {
                // Checked before rendering, so the tail can't grow past the room reserved in
                // `output`.
                if (tailRendered >= maxTailSamples)
                {
                    tailExit = "maxTailSamples";
                    break;
                }
                const int n = juce::jmin (block, maxTailSamples - tailRendered);
                // The note-off goes into the first tail block alone, and the key mark changes at
                // the same moment.
                if (tailBlocks == 0)
                {
                    midi.addEvent (noteEndVel0Policy ? makeNoteOffAsNoteOnZero (note, channel) : makeNoteOffMessage (note, channel), 0);
                    releaseMark (note);
                }
                renderBlock (l1, l2, n, midi, playHead);
                appendBlock (n, writePos, dropRemaining);
                tailRendered += n;
                ++tailBlocks;
                float peak = 0.0f;
                for (int ch = 0; ch < blockBuffer.getNumChannels(); ++ch)
                    peak = juce::jmax (peak, blockBuffer.getMagnitude (ch, 0, n));
                // One block at or above the level starts the count again.
                quietRun = peak < quietLevel ? quietRun + 1 : 0;
                // Both conditions must hold: enough quiet blocks in a row and the shortest tail
                // reached. `maxTailSamples` still ends a tail that can't meet them.
                if (quietRun >= quietNeeded && tailRendered >= minTail)
                {
                    tailExit = "quietTailShortcut";
                    break;
                }
                if (cancelled())
                {
                    tailExit = "cancelled";
                    break;
                }
            }
        // The first `latencySamples` frames were dropped, so as many are rendered at the end. With
        // 700 frames of latency, a 96000 frame sustain has put 95300 frames into `output`; this
        // loop makes up the difference, and the note-off stays at frame `sustainSamples`.
        for (int extra = latencySamples; extra > 0;)
        {
            const int n = juce::jmin (block, extra);
            renderBlock (l1, l2, n, midi, playHead);
            appendBlock (n, writePos, dropRemaining);
            extra -= n;
        }

        auto audioSecOf = [this] (int frames) { return (double) frames / rate; };
        // Wall time per second of audio for the log; an empty recording gives 0 instead of a
        // division by zero.
        auto ratio = [] (double ms, double audioSec) { return audioSec <= 1.0e-9 ? 0.0 : (ms / 1000.0) / audioSec; };
        double wall = millisecondsNow() - start;
        log3 ("offlineRender: inprocess afterTail midi=" + juce::String (note) + " vel=" + juce::String (velocity)
              + " writePos=" + juce::String (writePos) + " tailSamples=" + juce::String (juce::jmax (0, writePos - sustainSamples))
              + " tailBlocks=" + juce::String (tailBlocks) + " tailExit=" + tailExit + " wallMs=" + fixed (wall, 2)
              + " audioSec=" + fixed (audioSecOf (writePos), 4) + " wallPerAudioSec=" + fixed (ratio (wall, audioSecOf (writePos)), 4));

        const int before = writePos;
        // Here the mark is `sustainSamples` itself, because the latency has already been taken
        // out.
        writePos = applyFixedShortTail (output, writePos, sustainSamples, fadeSamples, settings.shortTail);
        if (writePos != before)
            log3 ("offlineRender: applyFixedShortTail midi=" + juce::String (note) + " before=" + juce::String (before)
                  + " after=" + juce::String (writePos));

        // The calibration gain applies to a single layer; two layers are brought to a fixed peak
        // instead.
        if (! dualLayer)
        {
            if (std::abs (screen.calibrationGain - 1.0f) > 1.0e-7f)
                output.applyGain (0, writePos, screen.calibrationGain);
        }
        else
        {
            float peak = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                peak = juce::jmax (peak, output.getMagnitude (ch, 0, writePos));
            // Scales the take to a peak of 10^-0.15, about 0.708 or -3 dB. A peak of 0.25 gets a
            // gain of about 2.83. The cap of 512 keeps a nearly silent take from being blown up,
            // and silence is left alone. `makeSample` records this normalization in the sample.
            if (peak > 1.0e-12f)
                output.applyGain (0, writePos, juce::jmin (512.0f, std::pow (10.0f, -0.15f) / peak));
        }

        // Kill flush: the pause between notes is rendered time of the plugin, not waiting time.
        if (! noteEndVel0Policy)
        {
            // A note-off for each of the 128 keys covers plugins that ignore the two controller
            // messages sent after them.
            for (int n = 0; n < 128; ++n)
                midi.addEvent (makeNoteOffMessage (n, channel), 0);
            midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
            midi.addEvent (juce::MidiMessage::allSoundOff (channel), 0);
        }
        // The recording is finished, so none of these blocks is appended. The messages are
        // repeated after each block, and the last pair goes into the pause below.
        for (int i = 0; i < 4; ++i)
        {
            renderBlock (l1, l2, block, midi, playHead);
            if (! noteEndVel0Policy)
            {
                midi.addEvent (juce::MidiMessage::allNotesOff (channel), 0);
                midi.addEvent (juce::MidiMessage::allSoundOff (channel), 0);
            }
        }
        // With a pause of 5760 frames and blocks of 512 this renders 6784 frames, 13 full blocks
        // and one of 128. The plugin's own time moves on, so release stages and effects can run
        // out before the next note.
        for (int remaining = interNotePauseSamples + 2 * block; remaining > 0;)
        {
            const int n = juce::jmin (block, remaining);
            renderBlock (l1, l2, n, midi, playHead);
            remaining -= n;
        }
        layers->clearQueuedMidi();
        wall = millisecondsNow() - start;
        log3 ("offlineRender: inprocess afterKillFlush midi=" + juce::String (note) + " vel=" + juce::String (velocity)
              + " writePos=" + juce::String (writePos) + " audioSec=" + fixed (audioSecOf (writePos), 4)
              + " wallMsTotal=" + fixed (wall, 2) + " wallPerAudioSec=" + fixed (ratio (wall, audioSecOf (writePos)), 4));
        return NoteOutcome::rendered;
    }
    catch (const NonFiniteAudio&)
    {
        // Only the text is set here; `runJob` marks the job as failed from the returned outcome.
        // The fault flag below makes `finishJob` reset the plugins, whose inner state may hold the
        // bad values too.
        failureMessage = "Plugin produced invalid audio (NaN/Inf) during autosample render at " + noteLabel (note, velocity) + ".";
    }
    catch (...) // a plugin call (named by callPlugin), or a buffer of the note that ran out of memory
    {
        // Must run inside the handler, because it looks at the exception in flight.
        failOnException (plugin_call_detail::currentFailure (name1, "process"), noteLabel (note, velocity));
        return NoteOutcome::failed;
    }
    pluginFault = true;
    hostLog ("runOfflineAutosampleJob: " + failureMessage);
    return NoteOutcome::failed;
}

// Has the helper process render the whole note at once, then gives the result the same fade and
// gain as a single-layer in-process note. No plugin audio lock is taken here, and no parameter or
// note message is sent from this side.
NoteOutcome JobRun::renderIsolated (int note, int velocity, int& writePos)
{
    // The helper gets a fixed tail of 3 s, 144000 frames at 48000 Hz, and no watch for quiet.
    const int tailSamples = juce::jmin (juce::jmax (0, (int) (3.0 * rate)), maxTailSamples);
    const int durationMs = juce::jmax (1, roundToInt (sustainSamples * 1000.0 / rate));
    const int tailMs = juce::jmax (0, roundToInt (tailSamples * 1000.0 / rate));
    // A long note cannot finish within a fixed 30 s when the helper renders at real time.
    const int timeoutMs = juce::jmax (30000, 2 * (durationMs + tailMs));
    juce::AudioBuffer<float> rendered;
    const double start = millisecondsNow();
    const bool ok = context.layers->renderNoteInIsolatedHost (note, velocity, sustainSamples, tailSamples, rendered,
                                                              context.cancel.get(), timeoutMs);
    const double wall = millisecondsNow() - start;
    // A stop takes this way too, even if the helper finished; `finishJob` reports the cancel flag
    // next to the failure.
    if (! ok || cancelled())
    {
        log3 ("offlineRender: isolated FAIL midi=" + juce::String (note) + " vel=" + juce::String (velocity) + " wallMs=" + fixed (wall, 2));
        failureMessage = "Isolated autosample render failed at " + noteLabel (note, velocity)
                         + ". Helper process likely exited or timed out.";
        return NoteOutcome::failed;
    }
    writePos = rendered.getNumSamples();
    if (output.getNumSamples() < writePos)
        output.setSize (2, writePos, false, false, true);
    if (writePos > 0 && rendered.getNumChannels() > 0)
    {
        output.copyFrom (0, 0, rendered, 0, 0, writePos);
        // A single rendered channel is copied to both sides.
        output.copyFrom (1, 0, rendered, juce::jmin (1, rendered.getNumChannels() - 1), 0, writePos);
    }
    const double audioSec = writePos / rate;
    log3 ("offlineRender: isolated done midi=" + juce::String (note) + " vel=" + juce::String (velocity) + " samples="
          + juce::String (writePos) + " sustainSamples=" + juce::String (sustainSamples) + " tailCapSamples=" + juce::String (tailSamples)
          + " wallMs=" + fixed (wall, 2) + " audioSec=" + fixed (audioSec, 4)
          + " wallPerAudioSec=" + fixed (audioSec <= 1.0e-9 ? 0.0 : (wall / 1000.0) / audioSec, 4));
    // The helper doesn't tell when it releases the key, so the mark changes once the note is back.
    releaseMark (note);
    writePos = applyFixedShortTail (output, writePos, sustainSamples, fadeSamples, settings.shortTail);
    if (std::abs (screen.calibrationGain - 1.0f) > 1.0e-7f)
        output.applyGain (0, writePos, screen.calibrationGain);
    // The pause is real waiting time here: 5760 frames at 48000 Hz are 120 ms.
    sleep (juce::jmax (5, roundToInt (1000.0 * interNotePauseSamples / rate)));
    return NoteOutcome::rendered;
}

void JobRun::sendPanic (int channel)
{
    if (context.hardware != nullptr)
        context.hardware->sendPanic (channel);
}

// Plays one note on an external instrument and records it in real time. The order matters: silence
// the device, arm the capture, send controllers, strike the note, release it by capture position,
// watch the tail, silence again, stop the capture, then read it. Afterwards leading frames are cut
// and `sustainMark` moves along with them. Waits go by recorded frames, with a wall-clock limit in
// case the input delivers none.
NoteOutcome JobRun::renderHardware (int note, int velocity, int variation, int& writePos, int& sustainMark)
{
    auto* hw = context.hardware;
    auto* capture = context.capture;
    if (hw == nullptr || capture == nullptr || ! hw->ensureHardwareMidiOutputOpen())
        return NoteOutcome::skipped;
    // Devices can vanish in the middle of a job. The take is skipped, and the log line is left out
    // when a stop was the reason.
    if (! hw->jobDevicesPresent (context.cancel.get()))
    {
        if (! cancelled())
            hostLog ("runOfflineAutosampleJob: MIDI output or audio input gone at " + noteLabel (note, velocity) + "; skipped");
        return NoteOutcome::skipped;
    }
    // Read once per take, so the note-off goes to the same channel as its note-on even if the
    // screen's channel changes meanwhile.
    const int channel = currentMidiChannel();
    // The preceding sound gets 70 ms to stop before recording begins, so it isn't captured in
    // front of the note.
    sendPanic (channel);
    sleep (70);

    // Armed before the note-on, so the attack can't be missed. The room is sustain plus the
    // longest tail plus eight blocks of slack.
    capture->arm (sustainSamples + maxTailSamples + 8 * block);

    const auto& ccPlan = settings.roundRobinCcPlan;
    // A variation without a plan entry is played without controller changes.
    if (variation >= 0 && variation < (int) ccPlan.size())
    {
        bool sent = false;
        for (const auto& [controller, value] : ccPlan[(size_t) variation])
            if (controller < 128)
            {
                // Status byte 0xB0 plus the channel from 0: channel 10 is sent as 0xB9.
                // Controllers of 128 and up are left out and values clamped, as MIDI data bytes
                // end at 127.
                hw->sendMidiNow (juce::MidiMessage (0xB0 | (channel - 1), controller, juce::jlimit (0, 127, value)));
                sent = true;
            }
        // Gives the device 30 ms to take the new values before the note; no wait when nothing was
        // sent.
        if (sent)
            sleep (30);
    }
    hw->sendMidiNow (juce::MidiMessage (0x90 | (channel - 1), note & 0x7f, juce::jmin (127, velocity)));

    // Waits until the capture holds `position` frames, a stop is asked for or `limitMs` has
    // passed. The limit is what ends the wait when the audio input stalls.
    auto waitFor = [&] (int position, int limitMs)
    {
        const double start = millisecondsNow();
        while (! cancelled() && capture->captureWritePos.load() < position && millisecondsNow() - start < limitMs)
            sleep (5);
    };
    // Holds the key until the recorded sustain is complete. For 2 s of sustain the limit is 2500
    // ms.
    waitFor (sustainSamples, juce::jmax (300, roundToInt (settings.sustainSeconds * 1000.0) + 500));
    // Sent after a stop or timeout as well, so the device isn't left with a held key.
    hw->sendMidiNow (juce::MidiMessage (0x80 | (channel - 1), note & 0x7f, 0));
    releaseMark (note);
    // Lets at least 80 ms of release be recorded, 3840 frames at 48000 Hz, before the tail is
    // judged.
    waitFor (sustainSamples + juce::jmax (block, roundToInt (0.08 * rate)),
             juce::jmax (500, roundToInt (settings.sustainSeconds * 1000.0) + 400));

    // Tail watch: ends on the noise-floor profile or on digital quiet.
    {
        const double start = millisecondsNow();
        const double limit = juce::jmax (800, roundToInt (1000.0 * maxTailSamples / rate));
        const auto limits = hardwareTailQuietLimits (screen.noiseFloorRms, screen.noiseFloorPeak, screen.tailStrictness);
        const float rmsLimit = limits.rms, peakLimit = limits.peak;
        // Starting at the end of sustain makes the first look cover the release recorded so far;
        // later looks take only what is new.
        int position = sustainSamples;
        // Time since which the tail has been within the noise-floor limits, or -1 while it isn't.
        // It serves the case with a measured floor, `quietRounds` the case without.
        double quietSince = -1.0;
        int quietRounds = 0;
        while (! cancelled())
        {
            const int now = capture->captureWritePos.load();
            // Rounds without new audio are not judged, so a stalled input doesn't pass for quiet.
            if (now > position)
            {
                float peak = 0.0f, rms = 0.0f;
                {
                    const juce::ScopedLock lock (capture->captureLock);
                    // The write position is read before the lock is taken, so the range is clamped
                    // to the buffer's real size.
                    const int end = juce::jmin (now, capture->captureBuffer.getNumSamples());
                    for (int ch = 0; ch < juce::jmin (2, capture->captureBuffer.getNumChannels()); ++ch)
                        if (end > position)
                        {
                            peak = juce::jmax (peak, capture->captureBuffer.getMagnitude (ch, position, end - position));
                            rms = juce::jmax (rms, capture->captureBuffer.getRMSLevel (ch, position, end - position));
                        }
                }
                position = now;
                if (screen.noiseFloorMeasured)
                {
                    // Both RMS and peak must be within their limits; a single click in the tail
                    // starts the 420 ms again.
                    if (rms <= rmsLimit && peak <= peakLimit)
                    {
                        if (quietSince < 0.0)
                            quietSince = millisecondsNow();
                    }
                    else
                        quietSince = -1.0;
                }
                else
                    quietRounds = peak < 2.0e-4f ? quietRounds + 1 : 0;
            }
            if (now >= sustainSamples + maxTailSamples)
                break;
            // With a measured floor the tail must stay within it for 420 ms; without one, four
            // rounds in a row with a peak below 0.0002 are enough.
            if (screen.noiseFloorMeasured ? (quietSince >= 0.0 && millisecondsNow() - quietSince >= 420.0) : quietRounds >= 4)
                break;
            if (millisecondsNow() - start >= limit)
                break;
            sleep (8);
        }
    }
    sendPanic (channel);
    sleep (60);
    // The capture is stopped before it is read, after the panic has had 60 ms to work.
    capture->captureActive = false;
    capture->captureLeftChannel = -1;
    capture->captureRightChannel = -1;

    juce::AudioBuffer<float> recorded;
    writePos = capture->read (recorded);
    if (output.getNumSamples() < writePos)
        output.setSize (2, writePos, false, false, true);
    for (int ch = 0; ch < 2; ++ch)
        output.copyFrom (ch, 0, recorded, ch, 0, writePos);
    sustainMark = sustainSamples;

    // Cuts frames off the front of `output` and shortens `writePos` to match. The ranges overlap,
    // hence `memmove`. `count` must not exceed `writePos`.
    auto removeLeading = [&] (int count)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::memmove (output.getWritePointer (ch), output.getReadPointer (ch) + count, sizeof (float) * (size_t) (writePos - count));
        writePos -= count;
    };
    // A measured latency is preferred since it is the same for all takes; without one the onset is
    // looked for in this recording.
    const int offset = screen.hardwareLatencySamples >= 1 ? screen.hardwareLatencySamples : findOnsetSample (recorded);
    // 64 frames are kept in front of the onset so the attack isn't clipped. A latency of 1000
    // removes 936 frames, and a sustain mark of 96000 becomes 95064, still the same recorded
    // frame. Nothing is cut if 32 frames or fewer would remain.
    if (offset >= 65 && writePos - (offset - 64) > 32)
    {
        removeLeading (offset - 64);
        sustainMark = juce::jmax (1, sustainSamples - (offset - 64));
    }
    if (writePos >= 33)
    {
        // Looks for the first frame that isn't exactly zero on either side; `writePos` stands for
        // none found. Plain noise counts as sound here, so this removes digital silence only.
        int first = writePos;
        for (int i = 0; i < writePos && first == writePos; ++i)
            if (output.getSample (0, i) != 0.0f || output.getSample (1, i) != 0.0f)
                first = i;
        // Leaves the recording alone when it is all zeros or when fewer than 32 frames would
        // remain.
        if (first > 0 && first < writePos && writePos - first >= 32)
        {
            removeLeading (first);
            sustainMark = juce::jmax (1, sustainMark - first);
        }
    }
    writePos = applyFixedShortTail (output, writePos, sustainMark, fadeSamples, settings.shortTail);
    if (std::abs (screen.calibrationGain - 1.0f) > 1.0e-7f)
        output.applyGain (0, writePos, screen.calibrationGain);
    // A second panic after the processing, then at least 80 ms of waiting, so the next take starts
    // from a quiet device.
    sendPanic (channel);
    sleep (juce::jmax (80, roundToInt (1000.0 * interNotePauseSamples / rate)));
    return NoteOutcome::rendered;
}

// Copies the finished frames out of `output` and fills in the sample's names and marks. The copy
// is needed because `output` is used again by the next take. `writePos` must be the final length,
// as it becomes the sample's length and its locked output length.
SampleModel JobRun::makeSample (int note, int velocity, int roundRobinIndex, int writePos, int sustainMark)
{
    const auto name = buildAutosampleFileName (settings.baseName, settings.separator, settings.midiNumberSuffix, note,
                                               settings.velocityLayersEnabled, velocity, settings.middleCIsC3, roundRobinIndex);
    SampleModel m;
    m.fileName = name + ".wav";
    m.format = "WAV";
    m.sampleRate = rate;
    m.numberOfChannels = 2;
    m.length = writePos;
    juce::AudioBuffer<float> audio (2, writePos);
    for (int ch = 0; ch < 2; ++ch)
        audio.copyFrom (ch, 0, output, ch, 0, writePos);
    m.audio = std::move (audio);
    m.rootNote = note;
    m.noteNameMiddleCIs3 = settings.middleCIsC3;
    // The mark has to point at a frame inside the sample, so it ends at `writePos - 1`.
    m.autosampleSustainSamples = juce::jlimit (0, juce::jmax (0, writePos - 1), sustainMark);
    m.autosampleLockedOutputSamples = writePos;
    m.autosampleVelocity = velocity;
    m.autosampleUsedVelocityLayers = settings.velocityLayersEnabled;
    m.autosampleRoundRobinIndex = roundRobinIndex;
    // Index 0 means the job has no round robin; takes of a round robin count from 1.
    if (roundRobinIndex >= 1)
    {
        m.importRoundRobinIndex = roundRobinIndex;
        m.importUsedRoundRobinLayers = true;
    }
    m.alreadyNormalizedToMinus3Db = dualLayer;
    m.exportName = name;
    return m;
}

// `finishJob` runs after `runJob` whether that returned early, failed or threw, so the plugins are
// restored in each of these cases.
AutosampleJobResult JobRun::run()
{
    result.generation = context.generation;
    result.loopMode = settings.loopMode;
    result.loopAlgorithm = settings.loopAlgorithm;
    // Every call into a plugin runs inside this guard (and the finer ones that name the note): an
    // exception ends the job as failed, never the program.
    takeLayerNames();
    guarded ({}, "the render", [this] { runJob(); });
    return finishJob();
}

// Restores the plugins and fills in the result. The saved states go back first, then the CLAP
// parameters with a block to carry them, then the reset where needed, and last the realtime mode.
// Each step has its own guard, so one refusal doesn't keep the others from running.
AutosampleJobResult JobRun::finishJob()
{
    auto* layers = context.layers;
    // The samples are good even when the plugin refuses its state back: the job keeps them, the
    // log says so and the plugin is reset below.
    auto quietly = [this] (const char* what, auto&& fn, int layer = 1)
    {
        // Logs a throw and asks for the reset further down, but leaves `failed` as it is.
        if (auto failure = guardPluginCall (layer == 2 ? name2 : name1, what, fn))
        {
            pluginFault = true;
            hostLog (juce::String ("runOfflineAutosampleJob: ") + what + " threw after the render: " + failure->describe());
        }
    };
    if (layers != nullptr)
    {
        const juce::ScopedLock lock (layers->pluginAudioLock());
        for (int i = 0; i < 2; ++i)
            if (savedState[i].getSize() > 0)
                if (auto* instance = layers->layerInstance (i + 1); instance != nullptr && layers->layerGeneration (i + 1) == savedGeneration[i])
                    quietly ("setStateInformation", [&] { instance->setStateInformation (savedState[i].getData(), (int) savedState[i].getSize()); }, i + 1);
        if (auto* clap = layers->currentClapPlugin(); clap != nullptr && layers->layerGeneration (1) == clapGeneration)
        {
            quietly ("CLAP setParameter", [&]
            {
                for (const auto& [id, value] : savedClapValues)
                    clap->setParameter (id, value);
            });
            // Queued values reach the plugin with its next block.
            if (auto* l1 = layers->layerInstance (1); l1 != nullptr && ! savedClapValues.empty())
                quietly ("CLAP parameter flush", [&]
                {
                    // One silent block of the job's size; its audio is thrown away.
                    juce::AudioBuffer<float> silence (juce::jmax (2, l1->getTotalNumOutputChannels()), juce::jmax (1, block));
                    silence.clear();
                    juce::MidiBuffer none;
                    l1->processBlock (silence, none);
                });
        }
        // A plugin that threw may hold a note or half a block of state, and a stopped job may leave
        // a release ringing: reset it, so the preview that comes back after the job starts from silence.
        if (pluginFault || cancelled())
            for (int layer : { 1, 2 })
                if (auto* instance = layers->layerInstance (layer))
                    quietly ("reset", [instance] { instance->reset(); }, layer);
    }
    // Outside the lock's scope on purpose or not, it takes the plugin audio lock itself.
    endGuard();
    result.failed = failed;
    result.failureMessage = failureMessage;
    result.skipped = skipped;
    result.cancelled = cancelled();
    // `result` is a member, which C++ would copy on return; the move hands over the audio without
    // a second copy. The object's result is empty after this.
    return std::move (result);
}

// Plans the job, saves what the variations will change, chooses the render path and then makes the
// samples one by one. An early return leaves the samples made so far in `result`, and `finishJob`
// takes over from there.
void JobRun::runJob()
{
    startOfflineRenderLogSession();
    computeQuantities();
    const auto notes = autosampleNoteList (settings.rangeStart, settings.rangeEnd, settings.noteStep);
    // An empty plan becomes one variation without changes, so the sample loop needs no special
    // case for a job without round robin.
    auto paramPlan = settings.roundRobinParamPlan.empty() ? RoundRobinParamPlan (1) : settings.roundRobinParamPlan;
    const auto ccPlan = settings.roundRobinCcPlan.empty() ? RoundRobinCcPlan (1) : settings.roundRobinCcPlan;
    const int variations = (int) (settings.hardwareSource ? ccPlan.size() : paramPlan.size());
    // 10 notes with 3 velocities and 2 variations make 60 samples. This is the planned number
    // shown in the progress; skipped takes don't lower it.
    const int total = juce::jmax (1, (int) settings.velocities.size()) * (int) notes.size() * variations;
    result.planned = total;
    result.samples.reserve ((size_t) total);

    auto* layers = context.layers;
    const bool pluginSource = ! settings.hardwareSource;
    if (pluginSource && layers == nullptr)
    {
        failed = true;
        failureMessage = "Load an instrument plugin first.";
        return;
    }

    // Taken before the first parameter change, while the plugins still have the user's sound. A
    // job with one variation saves nothing.
    if (variations >= 2 && layers != nullptr)
    {
        const juce::ScopedLock lock (layers->pluginAudioLock());
        for (int i = 0; i < 2; ++i)
            if (auto* instance = layers->layerInstance (i + 1))
            {
                if (! guarded ({}, "getStateInformation", [&] { callPlugin (i == 0 ? name1 : name2, "getStateInformation", [&] { instance->getStateInformation (savedState[i]); }); }))
                {
                    // Half a state must never be written back into the plugin.
                    savedState[0].reset();
                    savedState[1].reset();
                    return;
                }
                // Recorded under the same lock as the state, so the two belong to the same
                // instance.
                savedGeneration[i] = layers->layerGeneration (i + 1);
            }
    }

    if (variations >= 2 && layers != nullptr)
    {
        const juce::ScopedLock lock (layers->pluginAudioLock());
        if (auto* clap = layers->currentClapPlugin())
            if (! guarded ({}, "getParameter", [&]
                {
                    for (const auto& variation : paramPlan)
                        for (const auto& touch : variation)
                            if (touch.isClap && std::none_of (savedClapValues.begin(), savedClapValues.end(),
                                                              [&] (const auto& v) { return v.first == touch.clapParamId; }))
                                savedClapValues.emplace_back (touch.clapParamId, clap->getParameter (touch.clapParamId));
                }))
            {
                // A partial list is dropped, so `finishJob` writes none of it back.
                savedClapValues.clear();
                return;
            }
    }
    clapGeneration = layers != nullptr ? layers->layerGeneration (1) : 0;

    juce::PluginDescription description;
    if (pluginSource)
    {
        const juce::ScopedLock lock (layers->pluginAudioLock());
        // The helper is used when the runtime host has a plugin and is running.
        useIsolated = layers->runtimeHostPluginId().isNotEmpty() && layers->runtimeHostRunning();
        // Two layers are mixed only on the in-process path, outside the easy workflow, with both
        // instances present and neither a CLAP plugin nor AVAudioEngine rendering in use.
        dualLayer = ! useIsolated && ! screen.easyWorkflow && screen.secondLayerOn && layers->layerInstance (1) != nullptr
                    && layers->layerInstance (2) != nullptr && layers->currentClapPlugin() == nullptr
                    && ! layers->useAVAudioEngineRendering();
        description = layers->layer1Description();
    }
    renderPath = settings.hardwareSource ? "hardware-capture" : (useIsolated ? "isolated-offline" : "inprocess-offline");
    uheListed = isUheOfflineQuirkPlugin (description.pluginFormatName, description.manufacturerName, description.fileOrIdentifier,
                                         description.name);
    dexedListed = isDexedOfflineQuirkPlugin (description.pluginFormatName, description.fileOrIdentifier, description.name);
    // `legacy095Only` switches off the rule by plugin format alone; plugins matched by the two
    // lists keep the velocity-zero note end either way.
    noteEndVel0Policy = (! screen.legacy095Only && isOfflineMidiPolicyFormat (description.pluginFormatName)) || uheListed || dexedListed;
    const bool inProcess = renderPath == "inprocess-offline";

    hostLog ("runOfflineAutosampleJob: render-path=" + renderPath);
    if (inProcess)
        hostLog ("runOfflineAutosampleJob: offlineMidi ch=" + juce::String (midiChannel) + " uheListed=" + juce::String ((int) uheListed)
                 + " dexedListed=" + juce::String ((int) dexedListed) + " legacy095Only=" + juce::String ((int) screen.legacy095Only)
                 + " noteEndVel0Policy=" + juce::String ((int) noteEndVel0Policy) + " fmt=" + description.pluginFormatName);


    // Decided before `prepareInProcess`, so such a plugin isn't touched by this job's render
    // calls.
    if (inProcess && layers->requireIsolatedHost())
    {
        hostLog ("runOfflineAutosampleJob: isolated-host-required plugin without running host; aborting offline render to avoid crash");
        failed = true;
        failureMessage = "Offline render requires isolated host for this plugin, but helper is not running.";
        return;
    }
    if (inProcess)
    {
        prepareInProcess();
        const juce::ScopedLock lock (layers->pluginAudioLock());
        if (auto* l1 = layers->layerInstance (1))
        {
            double tail = 0.0;
            if (! guarded ({}, "getTailLengthSeconds", [&] { tail = l1->getTailLengthSeconds(); }))
                return;
            // A reported 2.5 s becomes 120000 frames at 48000 Hz. Infinity, which JUCE plugins may
            // report for an endless tail, counts as 0, as it can't be turned into a frame count.
            extraMinTailSamples = std::isfinite (tail) && tail > 0.0 ? (int) std::ceil (tail * rate) : 0;
        }
    }

    {
        const auto sr = juce::String (roundToInt (rate));
        const auto common = " sustainSec=" + fixed (settings.sustainSeconds, 3) + " sustainSamples=" + juce::String (sustainSamples);
        const auto throttle = " offlineThrottle=" + juce::String ((int) settings.extendedGap) + " interNotePauseSec=" + fixed (interNotePauseSec, 3);
        if (settings.hardwareSource)
            log3 ("offlineRender: jobStart path=hardware sr=" + sr + common + throttle);
        else
        {
            const juce::ScopedLock lock (layers->pluginAudioLock());
            if (useIsolated)
                log3 ("offlineRender: jobStart path=isolated id=" + layers->runtimeHostPluginId() + " sr=" + sr + common + throttle);
            else if (auto* l1 = layers->layerInstance (1))
                log3 ("offlineRender: jobStart path=inprocess plugin=" + description.name + " format=" + description.pluginFormatName
                      + " sr=" + sr + " blockSize=" + juce::String (block) + common + " maxTailSamples=" + juce::String (maxTailSamples)
                      + " shortTailMode=" + juce::String ((int) settings.shortTail) + " nrt=" + juce::String ((int) l1->isNonRealtime())
                      + " silenceTailShortcutOff=0 extraMinTailSamples=" + juce::String (extraMinTailSamples) + throttle);
            else
                log3 ("offlineRender: jobStart path=inprocess (no plugin instance)");
        }
    }

    // Counts samples begun, so the first progress message already says 1.
    int done = 0;
    for (int note : notes)
    {
        for (int velocity : settings.velocities)
        {
            for (int k = 0; k < variations; ++k)
            {
                // Asked before each take. A stop during an in-process or hardware take lets that
                // take finish in shortened form and be stored.
                if (cancelled() || aborted)
                    break;
                // An empty variation changes nothing and so needs no warm-up.
                if (pluginSource && ! paramPlan[(size_t) k].empty())
                {
                    const juce::ScopedLock lock (layers->pluginAudioLock());
                    const bool touched = guarded (noteLabel (note, velocity), "parameter change", [&]
                    {
                        applyRoundRobinParamTouches (paramPlan[(size_t) k], layers->layerInstance (1),
                                                     dualLayer ? layers->layerInstance (2) : nullptr, layers->currentClapPlugin());
                        if (! useIsolated)
                            if (auto* l1 = layers->layerInstance (1))
                            {
                                // Silent warm-up so that the changed parameters settle before the note.
                                const int channels = juce::jmax (2, l1->getTotalNumInputChannels(), l1->getTotalNumOutputChannels());
                                juce::AudioBuffer<float> silence (channels, block);
                                juce::MidiBuffer none;
                                // 0.2 s rounded up to whole blocks: 9600 frames at 48000 Hz take
                                // 19 blocks of 512.
                                const int blocks = (roundToInt (0.2 * rate) + block - 1) / block;
                                for (int b = 0; b < blocks; ++b)
                                {
                                    silence.clear();
                                    callPlugin (name1, "process", [&] { l1->processBlock (silence, none); });
                                }
                            }
                    });
                    if (! touched)
                        break;
                }
                // Counted from 1 for the file name and the sample's fields; 0 says that there is
                // no round robin.
                const int roundRobinIndex = variations >= 2 ? k + 1 : 0;
                ++done;
                // Sent before rendering, so the screen shows the note that is about to sound.
                if (context.progress)
                    context.progress ({ context.generation, done, total, note, velocity, settings.middleCIsC3, roundRobinIndex, variations });

                int writePos = 0;
                // The plugin paths leave this at the sustain length; the hardware path moves it
                // when it cuts leading frames.
                int sustainMark = sustainSamples;
                NoteOutcome outcome = NoteOutcome::failed;
                // The render paths catch what the plugin throws while a note sounds; this catches the
                // rest of the sample (its buffers, the post-processing, the record), out of memory above all.
                const bool stored = guarded (noteLabel (note, velocity), "process", [&]
                {
                    if (settings.hardwareSource)
                        outcome = renderHardware (note, velocity, k, writePos, sustainMark);
                    else if (useIsolated)
                        outcome = renderIsolated (note, velocity, writePos);
                    else
                        outcome = renderInProcess (note, velocity, writePos);

                    // Leaves only the lambda; the outcome is looked at after the guard.
                    if (outcome != NoteOutcome::rendered)
                        return;

                    // Common shape of every sample.
                    smoothReleaseLevelJump (output, writePos, sustainMark, rate);
                    // At least one frame must follow the sustain mark. A take cut short by a stop
                    // is filled up with silence to get there.
                    if (writePos < sustainMark + 1)
                    {
                        // The second `true` keeps the audio already in the buffer; without it
                        // growing would lose the take.
                        if (output.getNumSamples() < sustainMark + 1)
                            output.setSize (2, sustainMark + 1, true, true, false);
                        output.clear (writePos, sustainMark + 1 - writePos);
                        writePos = sustainMark + 1;
                    }
                    // Fixes the tail length so takes of a job end alike: the fade length for the
                    // short tail, otherwise up to 4 s. At 48000 Hz a mark of 96000 gives a target
                    // of 96000 + 192000 = 288000 frames, however early the tail went quiet.
                    const int tailBudget = settings.shortTail ? juce::jmax (1, fadeSamples)
                                                              : juce::jmin (roundToInt (4.0 * rate), maxTailSamples);
                    const int target = juce::jmax (2, sustainMark + 1, sustainMark + tailBudget);
                    if (writePos != target)
                    {
                        if (output.getNumSamples() < target)
                            output.setSize (2, target, true, true, false);
                        // A take that is too short gets silence; the buffer is reused, so without
                        // clearing, audio of an earlier note could show up there.
                        if (target > writePos)
                            output.clear (writePos, target - writePos);
                        else if (! settings.shortTail)
                        {
                            // A True zero tail still sounding at its cut would click: fade its last 10 ms.
                            bool audible = false;
                            for (int ch = 0; ch < 2 && ! audible; ++ch)
                                audible = output.getMagnitude (ch, target, writePos - target) > 2.8e-5f;
                            if (audible)
                                fadeOutBeforeEnd (output, target, roundToInt (0.01 * rate));
                        }
                        appendOfflineRenderLog ("offlineRender: canonicalTotal midi=" + juce::String (note) + " before=" + juce::String (writePos)
                                                + " after=" + juce::String (target) + " sustainSamples=" + juce::String (sustainSamples)
                                                + " tailBudget=" + juce::String (tailBudget) + " shortTailMode=" + juce::String ((int) settings.shortTail));
                        hostLog ("runOfflineAutosampleJob: canonicalTotal midi=" + juce::String (note) + " " + juce::String (writePos) + " -> "
                                 + juce::String (target) + " samples");
                        writePos = target;
                    }
                    result.samples.push_back (makeSample (note, velocity, roundRobinIndex, writePos, sustainMark));
                });
                // An exception has already set `failed` and `aborted`, and the sample wasn't
                // stored.
                if (! stored)
                    break;
                if (outcome == NoteOutcome::skipped)
                {
                    // Counts this take and the variations after it: with 3 variations and a skip
                    // at `k` = 1, two are added. The job then goes on with the next velocity or
                    // note.
                    skipped += variations - k;
                    break;
                }
                if (outcome == NoteOutcome::failed)
                {
                    failed = true;
                    break;
                }
            }
        }
        if (failed)
            break;
    }
}
} // namespace

// Entry point for a worker thread: blocks until the job is done, stopped or failed, and returns
// the result by value. The three arguments are used by reference for the whole time and must stay
// alive and, apart from the atomics, unchanged.
AutosampleJobResult runOfflineAutosampleJob (const AutosampleJobSettings& settings, const AutosampleScreenSnapshot& screen,
                                             AutosampleJobContext& context)
{
    JobRun run (settings, screen, context);
    return run.run();
}
