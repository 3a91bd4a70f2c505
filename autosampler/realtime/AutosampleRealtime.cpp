/*
 * Runs the audio callback shared by the plugin preview and the hardware monitor, and prepares the
 * plugins for it. A block goes either to `pluginBlock`, which takes the queued MIDI and has
 * `render` play it, or to `hardwareBlock`, which meters, monitors and captures the input. Plugin
 * access is guarded by `pluginAudioLock`: the callback only tries it and stays silent when it is
 * busy, while device starts and stops wait for it. Follow-up work leaves the audio thread as lines
 * in `logQueue` and bits in `pendingWork`, both handled by `runPendingMessageThreadWork`.
 */
#include "autosampler/realtime/AutosampleRealtime.h"

#include "autosampler/engine/JobHelpers.h"
#include "autosampler/engine/NoteRenderHelpers.h"
#include "plugins/PluginPreparation.h"
#include "plugins/PluginTextRules.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

#include <cmath>
#include <cstring>

namespace
{
using Target = RealtimeLogQueue::Target;

// Turns the thread id into an integer that fits an atomic. The value 0 is reserved in
// `audioThreadId` for "no thread has claimed the callback".
juce::uint64 currentThreadKey()
{
    return (juce::uint64) (juce::pointer_sized_uint) juce::Thread::getCurrentThreadId();
}

// The slot holds a pointer to a gain that lives elsewhere, so the gain's owner must outlive its
// use here or clear the slot first. A null slot means unity gain; a value such as 5.0 is cut to
// 4.0.
float clampedGain (const std::atomic<const std::atomic<float>*>& slot)
{
    const auto* source = slot.load (std::memory_order_acquire);
    if (source == nullptr)
        return 1.0f;
    return juce::jlimit (0.0f, 4.0f, source->load (std::memory_order_relaxed));
}

// Tests the exponent bits as integers: all ones means infinity or NaN. For example 1.0f is
// 0x3f800000 and passes, while infinity is 0x7f800000 and is caught. Unlike a floating-point
// comparison, this still works when the build lets the compiler assume finite maths.
bool isNonFinite (float v)
{
    juce::uint32 bits;
    std::memcpy (&bits, &v, sizeof (bits));
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// A count of 0 yields index 0, so callers must make sure there is at least one channel before
// using the result.
int clampChannel (int channel, int count) { return juce::jlimit (0, juce::jmax (0, count - 1), channel); }
} // namespace

// Reserves what the audio callback needs, so that ordinary blocks do not allocate. The sizes are
// also limits: `pluginBlock` refuses more than `maxBlockSize` frames, and `render` uses no more
// channels than `processBuffer` has.
AutosampleRealtime::AutosampleRealtime (PluginLayers& layersToUse, AutosampleCapture& captureToUse, PluginClock& clockToUse)
    : layers (layersToUse), capture (captureToUse), clock (clockToUse)
{
    monitorRing.setSize (2, monitorRingSize);
    monitorRing.clear();
    processBuffer.setSize (16, maxBlockSize);
    layer2Buffer.setSize (16, maxBlockSize);
    // Allows 16 bytes per event; in JUCE's buffer layout a three-byte message takes 9.
    for (auto* midi : { &takenMidi, &blockMidi, &layer1Midi, &layer2Midi })
        midi->ensureSize ((size_t) maxQueuedEvents * 16);
    // `render` treats this capacity as a hard limit and drops further events, so `push_back` does
    // not allocate on the audio thread.
    clapEvents.reserve ((size_t) maxQueuedEvents + 8);
    clapLeft.assign ((size_t) maxBlockSize, 0.0f);
    clapRight.assign ((size_t) maxBlockSize, 0.0f);
}

AutosampleRealtime::~AutosampleRealtime() = default;

// The flags belong to others and may not be connected yet; a null pointer counts as "not running".
bool AutosampleRealtime::isOfflineJobOwningPlugin() const
{
    return (offlineJobRunning != nullptr && offlineJobRunning->load()) || (jobOwnsPlugin != nullptr && jobOwnsPlugin->load());
}

// Wider than the offline test: a calibration also keeps the callback away from the plugin.
// `audioDeviceAboutToStart` uses the narrower test, so it still prepares the plugin during a
// calibration.
bool AutosampleRealtime::isJobOwningPlugin() const
{
    return isOfflineJobOwningPlugin() || (calibrationRunning != nullptr && calibrationRunning->load());
}

// Returns null for a null instance as well as for other plugin formats, so callers may use the
// result as the test for "this is CLAP".
ph::IPlugin* AutosampleRealtime::clapOf (juce::AudioPluginInstance* instance)
{
    if (auto* clap = dynamic_cast<CorvantaPhClapAudioPluginInstance*> (instance))
        return clap->getPlugin();
    return nullptr;
}

void AutosampleRealtime::trace (bool traced, const char* text)
{
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    if (traced)
        logQueue.add (Target::liveTrace, "%s", text);
}

// Bits are merged, so the same request raised several times before the owner's timer runs is
// handled once.
void AutosampleRealtime::raise (int work)
{
    // Only a flag: the owner's timer picks it up.
    pendingWork.fetch_or (work);
}

void AutosampleRealtime::emptyQueuedMidi()
{
    const juce::ScopedLock lock (layers.pluginMidiQueueLock);
    layers.pluginMidiQueue.clear();
}

// Puts events back with their sample positions unchanged; `pluginBlock` fits them to the length of
// the block that finally plays them. With `stopAtEndMarker`, negative positions are skipped and
// copying ends at an event whose position is the largest int.
void AutosampleRealtime::requeue (const juce::MidiBuffer& midi, bool stopAtEndMarker)
{
    const juce::ScopedLock lock (layers.pluginMidiQueueLock);
    for (const auto meta : midi)
    {
        if (stopAtEndMarker)
        {
            if (meta.samplePosition < 0)
                continue;
            if (meta.samplePosition == std::numeric_limits<int>::max())
                break;
        }
        layers.pluginMidiQueue.addEvent (meta.data, meta.numBytes, meta.samplePosition);
    }
}

// ------------------------------------------------------------------------------------------------
// The callback

void AutosampleRealtime::audioDeviceIOCallbackWithContext (const float* const* inputChannels, int numInputChannels,
                                                           float* const* outputChannels, int numOutputChannels, int numSamples,
                                                           const juce::AudioIODeviceCallbackContext&)
{
    if (numSamples <= 0)
        return;

    // One null pointer makes the whole set of outputs unusable, because later code writes to the
    // channels without checking each of them. The hardware path still runs in that case, so
    // metering and capture go on.
    bool outputsUsable = outputChannels != nullptr && numOutputChannels > 0;
    if (outputsUsable)
        for (int ch = 0; ch < numOutputChannels; ++ch)
            if (outputChannels[ch] == nullptr)
            {
                logQueue.add (Target::diagnostics, "[AudioCallback] nullptr output channel pointer at ch=%d - skipping processBlock.", ch);
                outputsUsable = false;
                break;
            }

    // Clearing up front lets each early return further down mean silence instead of whatever the
    // driver left in the buffers.
    if (outputsUsable)
        for (int ch = 0; ch < numOutputChannels; ++ch)
            juce::FloatVectorOperations::clear (outputChannels[ch], numSamples);

    const float monitorGain = clampedGain (hardwarePreviewGainSource);
    const float outputGain = clampedGain (editorPreviewGainSource);

    if (hardwareSource.load())
    {
        hardwareBlock (inputChannels, numInputChannels, outputChannels, numOutputChannels, numSamples, outputsUsable, monitorGain);
        return;
    }
    pluginBlock (outputChannels, numOutputChannels, numSamples, outputsUsable, outputGain);
}

// Passes a block through a series of gates before rendering. Gates that mean "not this player"
// empty the MIDI queue, while those that mean "not yet" leave the events in the queue or put them
// back, so a note waits instead of being lost. A new gate has to pick one of the two, and once
// `takenMidi` has been swapped out, keeping notes takes a `requeue`.
void AutosampleRealtime::pluginBlock (float* const* outputs, int numOutputs, int numSamples, bool outputsUsable, float outputGain)
{
    if (! outputsUsable)
        return;

    // Read each block from the loader's own flags: whichever path started or stopped the helper,
    // the in-process copy never plays beside it.
    if (layers.inProcessPlayForbidden())
    {
        emptyQueuedMidi();
        return;
    }

    const auto self = currentThreadKey();
    juce::uint64 expected = 0;
    // The first thread to arrive claims the callback. On failure the exchange writes the holder's
    // key into `expected`, so equality with `self` means this thread claimed it earlier. Device
    // start and stop set the key back to 0, which lets a new device's thread in.
    if (! audioThreadId.compare_exchange_strong (expected, self) && expected != self)
    {
        emptyQueuedMidi();
        return;
    }

    const bool pending = layers.firstRealtimeCallbackPending.load();
    int queued = 0;
    {
        const juce::ScopedLock lock (layers.pluginMidiQueueLock);
        queued = layers.pluginMidiQueue.getNumEvents();
    }
    // Idle blocks are not traced; otherwise each callback would fill the log queue with lines that
    // say nothing.
    bool traced = queued > 0 || pending;

    // `exchange` returns the previous value, so true means another call is still inside. The flag
    // is left set here because it belongs to that call.
    if (inAudioCallback.exchange (true))
    {
        if (traced)
            logQueue.add (Target::liveTrace, "[RT] reentry-guard: dropped overlapping callback ns=%d", numSamples);
        emptyQueuedMidi();
        return;
    }

    if (traced)
        logQueue.add (Target::liveTrace, "[RT] pre tryLock ns=%d queuedMidi=%d firstCbPending=%d", numSamples, queued, pending ? 1 : 0);

    // The audio thread must not wait for a message thread that may be loading or preparing a
    // plugin. The queue has not been taken yet, so the notes are still there for the next block.
    const juce::ScopedTryLock pluginLock (layers.pluginAudioLock);
    if (! pluginLock.isLocked())
    {
        trace (traced, "[RT] tryLock FAILED (pluginAudioLock busy)");
        // Reset by hand, because `guardReset` does not exist yet at this point.
        inAudioCallback = false;
        return;
    }
    trace (traced, "[RT] tryLock OK");

    // Clears the flag on each exit below, exceptions included. Being declared after `pluginLock`,
    // it is destroyed first, so the flag is down before another thread can get the lock.
    struct GuardReset
    {
        std::atomic<bool>& flag;
        ~GuardReset() { flag = false; }
    } guardReset { inAudioCallback };

    if (isJobOwningPlugin())
        return;
    auto* layer1 = layers.realtimePlugin.load();
    auto* clap = clapOf (layer1);
    if (! layers.pluginReady.load() || layer1 == nullptr || pluginUiOpening.load())
        return;
    // A CLAP plugin plays alone: layer 2 is rendered only beside a layer 1 of another format.
    auto* layer2 = clap == nullptr ? layers.realtimeLayer2Plugin.load() : nullptr;

    takenMidi.clear();
    {
        const juce::ScopedLock lock (layers.pluginMidiQueueLock);
        // Swapping exchanges the two storages, so the queue lock is held briefly and no events are
        // copied. The queue receives the buffer that was just emptied.
        takenMidi.swapWith (layers.pluginMidiQueue);
    }
    if (numSamples > maxBlockSize)
    {
        // More than the preallocated render buffers hold: refused with silence, and the notes wait
        // for a block the path can render. Not a plugin fault, so nothing counts towards a bypass.
        if (! oversizeBlockReported.exchange (true))
            logQueue.add (Target::diagnostics, "[AudioCallback] block of %d frames above %d - silence, MIDI kept", numSamples,
                          maxBlockSize);
        requeue (takenMidi, false);
        return;
    }
    // Reading and clearing in one step makes exactly one block count as the first.
    const bool firstBlock = layers.firstRealtimeCallbackPending.exchange (false);
    const bool strict = layers.realtimeStrictBlockSize.load();
    const int prepared = layers.currentBlockSize.load();
    const int events = takenMidi.getNumEvents();

    // Prepared for 512 frames, a block of 1024 always needs a new preparation, one of 256 only in
    // strict mode or as the first block, and one of 512 never.
    const bool needsRePrepare = numSamples != prepared && (strict || numSamples > prepared || firstBlock);
    if (traced || needsRePrepare || firstBlock || events > 0)
    {
        traced = true;
        logQueue.add (Target::liveTrace, "[RT] postSwap midiIn=%d needsRePrepare=%d firstRTcb=%d sizeMismatch=%d ns=%d", events,
                      needsRePrepare ? 1 : 0, firstBlock ? 1 : 0, numSamples != prepared ? 1 : 0, numSamples);
    }

    if (firstBlock && numSamples == prepared && layers.pluginPreparedForRealtime.load())
        logQueue.add (Target::diagnostics,
                      "[AudioCallback] first-callback: block %d matches prepare - skipping redundant realtime prepareToPlay", numSamples);

    // A shrink is left to the message thread. Clearing `pluginPreparedForRealtime` keeps the
    // following blocks silent until it is done, and the notes go back to the queue.
    if (needsRePrepare && numSamples < prepared)
    {
        logQueue.add (Target::liveTrace, "[RT] downsize re-prepare -> defer to message thread (was %d now %d)", prepared, numSamples);
        layers.catalogue.realtimeReprepareActive = true;
        logQueue.add (Target::diagnostics, "[AudioCallback] block-size downsize: prepare %d -> %d deferred to message thread", prepared,
                      numSamples);
        layers.pluginPreparedForRealtime = false;
        requeue (takenMidi, false);
        // Only the block that turns the flag on sends the request, so a run of small blocks
        // waiting for the message thread leads to one re-prepare. The size and channel count are
        // stored before the bit is raised, because the other thread reads them once it sees the
        // bit.
        if (! layers.safety.deferredReprepareQueued.exchange (true))
        {
            pendingDownsizeBlock = numSamples;
            pendingDownsizeChannels = juce::jmax (1, numOutputs);
            raise (pendingDownsize);
        }
        return;
    }

    // Growth is handled here, under the plugin lock already held, since the plugin must not
    // receive more frames than it was prepared for. When it fails, `rePrepare` has disabled the
    // plugin and the block stays silent.
    if (needsRePrepare)
    {
        trace (true, "[RT] rePrepare branch entered (audio thread, upsize)");
        layers.catalogue.realtimeReprepareActive = true;
        logQueue.add (Target::diagnostics, "[AudioCallback] block-size check:%s expected=%d actual=%d strict=%s -> re-prepare (audio thread)",
                      firstBlock ? " first-callback" : "", prepared, numSamples, strict ? "yes" : "no");
        if (! rePrepare (numSamples, juce::jmax (1, numOutputs)))
        {
            requeue (takenMidi, false);
            return;
        }
        trace (true, "[RT] rePrepare branch finished OK");
    }

    blockMidi.clear();
    // Positions may come from an earlier, longer block: an event at 900 put into a block of 256
    // frames lands on 255, the last valid frame. `takenMidi` stays untouched as the copy to put
    // back if rendering throws.
    for (const auto meta : takenMidi)
        blockMidi.addEvent (meta.data, meta.numBytes, juce::jlimit (0, numSamples - 1, meta.samplePosition));
    if (traced)
        logQueue.add (Target::liveTrace, "[RT] safeMidi events=%d", blockMidi.getNumEvents());

    if (! layers.pluginPreparedForRealtime.load())
    {
        trace (traced, "[RT] return: plugin not prepared for realtime (re-queue MIDI)");
        requeue (takenMidi, true);
        return;
    }
    if (layers.safety.bypassed.load())
    {
        trace (traced, "[RT] return: plugin auto-bypassed for safety");
        requeue (takenMidi, false);
        return;
    }
    const auto armAt = layers.settleDeadlineMs.load();
    // Gives a freshly prepared plugin time before its first block; a deadline of 0 means no wait.
    // With a settle time of 400 ms set at 10000, blocks are silent until the clock reaches 10400
    // and the notes wait in the queue.
    if (armAt > 0 && clock.nowMs() < armAt)
    {
        if (traced)
            logQueue.add (Target::liveTrace, "[RT] return: arm settle window (re-queue safeMidi) armAtMs=%lld", (long long) armAt);
        requeue (blockMidi, false);
        return;
    }

    try
    {
        render (outputs, numOutputs, numSamples, traced, layer1, layer2, clap);
    }
    catch (...)
    {
        // The events go back to the queue for another try with the next block. Only exceptions in
        // a row add up, because a rendered block resets the counter: the first two are retried,
        // the third sets the bypass. The exchange makes sure the unload is requested once.
        for (int ch = 0; ch < numOutputs; ++ch)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
        requeue (takenMidi, false);
        layers.safety.nonFiniteBlocks = 0;
        const int count = ++layers.safety.exceptionCount;
        if (count > 2 && ! layers.safety.bypassed.exchange (true))
            raise (pendingExceptionBypass);
        return;
    }

    // Unity gain, within one millionth, and blocks of pure zeros skip the multiplication.
    if (outputGain >= 0.0f && std::abs (outputGain - 1.0f) > 1.0e-6f)
    {
        bool silent = true;
        for (int ch = 0; ch < numOutputs && silent; ++ch)
            silent = juce::FloatVectorOperations::findMaximum (outputs[ch], numSamples) == 0.0f
                     && juce::FloatVectorOperations::findMinimum (outputs[ch], numSamples) == 0.0f;
        if (! silent)
            for (int ch = 0; ch < numOutputs; ++ch)
                juce::FloatVectorOperations::multiply (outputs[ch], outputGain, numSamples);
    }
}

// Renders into preallocated memory and copies to the device only after the whole block has been
// checked for non-finite samples. Must be called with `pluginAudioLock` held; exceptions from the
// plugin are left to `pluginBlock`.
void AutosampleRealtime::render (float* const* outputs, int numOutputs, int numSamples, bool traced, juce::AudioPluginInstance* layer1,
                                 juce::AudioPluginInstance* layer2, ph::IPlugin* clap)
{
    trace (traced, "[RT] processBlock path: try { } entered");
    if (numSamples > maxBlockSize)
        throw std::length_error ("block larger than the preallocated render buffers");

    int channels = 2;
    if (clap == nullptr)
    {
        const int l1Out = juce::jmax (1, layer1->getTotalNumOutputChannels());
        const int l2Out = layer2 != nullptr ? juce::jmax (1, layer2->getTotalNumOutputChannels()) : 1;
        // A JUCE plugin needs a buffer wide enough for its inputs as well as its outputs. A synth
        // with no inputs and two outputs gets 2 channels, a mono synth on a stereo device also
        // gets 2, and an effect with 4 inputs gets 4. The next line limits the result to what was
        // preallocated.
        channels = juce::jmax (juce::jmax (0, layer1->getTotalNumInputChannels()),
                               juce::jmax (1, juce::jmin (2, juce::jmax (l1Out, l2Out, numOutputs))));
    }
    channels = juce::jmin (channels, processBuffer.getNumChannels());
    // Wraps the preallocated channels without copying, so the buffer's length is exactly this
    // block's length.
    juce::AudioBuffer<float> buffer (processBuffer.getArrayOfWritePointers(), channels, numSamples);
    buffer.clear();
    if (traced)
        logQueue.add (Target::liveTrace, "[RT] processBuffer alloc ok ch=%d", channels);

    if (clap != nullptr)
    {
        clapEvents.clear();
        for (const auto meta : blockMidi)
        {
            // Empty events carry no status byte. Events beyond the reserved capacity are dropped,
            // because growing the vector would allocate on the audio thread.
            if (meta.numBytes < 1 || clapEvents.size() >= clapEvents.capacity())
                continue;
            ph::MidiEvent e;
            // Only the first three bytes are carried over; shorter messages get 0 for the missing
            // data bytes.
            e.sampleOffset = meta.samplePosition;
            e.status = meta.data[0];
            e.data1 = meta.numBytes > 1 ? meta.data[1] : 0;
            e.data2 = meta.numBytes > 2 ? meta.data[2] : 0;
            clapEvents.push_back (e);
        }
        std::fill (clapLeft.begin(), clapLeft.begin() + numSamples, 0.0f);
        std::fill (clapRight.begin(), clapRight.begin() + numSamples, 0.0f);
        float* pointers[2] = { clapLeft.data(), clapRight.data() };
        ph::AudioBlock block;
        block.channels = pointers;
        block.numChannels = 2;
        block.numSamples = numSamples;
        block.sampleRate = layers.currentSampleRate.load();
        if (traced)
            logQueue.add (Target::liveTrace, "[RT] CLAP phPlug->process begin ev=%d", (int) clapEvents.size());
        clap->process (block, clapEvents);
        trace (traced, "[RT] CLAP phPlug->process end");
        buffer.copyFrom (0, 0, clapLeft.data(), numSamples);
        if (channels > 1)
            buffer.copyFrom (1, 0, clapRight.data(), numSamples);
    }
    else if (layer2 != nullptr)
    {
        const float g1 = layer1Gain.load(), g2 = layer2Gain.load();
        // The floor keeps `top` above zero when both layers are turned down completely.
        const float top = juce::jmax (1.0e-6f, juce::jmax (g1, g2));
        // Each layer gets a MIDI buffer of its own, since a JUCE plugin may change the one it is
        // given and layer 2 must not see what layer 1 left behind.
        scaleLayerMidiVelocities (layer1Midi, blockMidi, g1, top);
        scaleLayerMidiVelocities (layer2Midi, blockMidi, g2, top);
        if (traced)
            logQueue.add (Target::liveTrace, "[RT] VST dual L1 processBlock begin midi=%d", layer1Midi.getNumEvents());
        layer1->processBlock (buffer, layer1Midi);
        if (traced)
            logQueue.add (Target::liveTrace, "[RT] VST dual L1 processBlock end; L2 begin midi=%d", layer2Midi.getNumEvents());
        juce::AudioBuffer<float> second (layer2Buffer.getArrayOfWritePointers(), channels, numSamples);
        second.clear();
        layer2->processBlock (second, layer2Midi);
        trace (traced, "[RT] VST dual L2 processBlock end; mix/headroom");
        if (g1 != 1.0f)
            buffer.applyGain (g1);
        if (g2 != 1.0f)
            second.applyGain (g2);
        for (int ch = 0; ch < juce::jmin (buffer.getNumChannels(), second.getNumChannels()); ++ch)
            buffer.addFrom (ch, 0, second, ch, 0, numSamples);
        // Scales the mix back when the two gains add up to more than 1: gains of 1 and 1 give a
        // factor of 0.5, while 0.5 and 0.25 give 1 and leave the mix alone.
        const float h = 1.0f / juce::jmax (1.0f, juce::jmax (1.0e-6f, g1 + g2));
        if (h < 0.999999f)
            buffer.applyGain (h);
    }
    else
    {
        if (traced)
            logQueue.add (Target::liveTrace, "[RT] VST single processBlock begin midi=%d", blockMidi.getNumEvents());
        layer1->processBlock (buffer, blockMidi);
        trace (traced, "[RT] VST single processBlock end");
        const float g1 = layer1Gain.load();
        if (g1 != 1.0f)
            buffer.applyGain (g1);
    }

    limitBufferPeak (buffer, outputCeiling);
    trace (traced, "[RT] render path finished (before NaN scan)");

    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        // One bad sample silences the whole block on all channels, as nothing has been copied out
        // yet. The sixth bad block in a row sets the bypass. The exception counter is zeroed here
        // and the non-finite counter in the exception handler, so each counts its own unbroken
        // streak.
        for (int i = 0; i < numSamples; ++i)
            if (isNonFinite (data[i]))
            {
                buffer.clear();
                for (int o = 0; o < numOutputs; ++o)
                    juce::FloatVectorOperations::clear (outputs[o], numSamples);
                layers.safety.exceptionCount = 0;
                const int count = ++layers.safety.nonFiniteBlocks;
                if (count > 5 && ! layers.safety.bypassed.exchange (true))
                    raise (pendingNanBypass);
                return;
            }
    }

    // A clean block ends both streaks, so occasional faults do not add up to a bypass.
    layers.safety.nonFiniteBlocks = 0;
    layers.safety.exceptionCount = 0;
    // Outputs beyond the rendered channels repeat the last one: four outputs fed from two channels
    // receive 0, 1, 1 and 1.
    for (int o = 0; o < numOutputs; ++o)
        juce::FloatVectorOperations::copy (outputs[o], buffer.getReadPointer (juce::jmin (o, channels - 1)), numSamples);
}

// ------------------------------------------------------------------------------------------------
// Hardware input path

void AutosampleRealtime::hardwareBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                                        bool outputsUsable, float monitorGain)
{
    // The same callback serves two devices. A call with inputs fills the ring, and a call without
    // inputs plays from it. When one call has both inputs and outputs, the monitor takes the input
    // directly and does not read the ring.
    const bool hasInputs = inputs != nullptr && numInputs > 0;

    // Meter and the loudest-channel ranking.
    if (hasInputs)
    {
        // Ranking starts below zero so that a silent channel still gets a place, and on equal
        // peaks the lower index wins. Peaks of 0.1, 0.5 and 0.3 give channel 1 as the loudest and
        // channel 2 as the second. With a single input both are channel 0.
        float best = -1.0f, second = -1.0f, largest = 0.0f;
        int loudest = 0, secondLoudest = juce::jmax (0, juce::jmin (1, numInputs - 1));
        double sumSquares = 0.0;
        juce::int64 count = 0;
        for (int ch = 0; ch < numInputs; ++ch)
        {
            const float* in = inputs[ch];
            if (in == nullptr)
                continue;
            float peak = 0.0f;
            for (int i = 0; i < numSamples; ++i)
            {
                peak = juce::jmax (peak, std::abs (in[i]));
                sumSquares += (double) in[i] * in[i];
            }
            count += numSamples;
            largest = juce::jmax (largest, peak);
            if (peak > best)
            {
                second = best;
                secondLoudest = loudest;
                best = peak;
                loudest = ch;
            }
            else if (peak > second)
            {
                second = peak;
                secondLoudest = ch;
            }
        }
        inputPeak = largest;
        // The mean runs over the samples of all non-null channels together, so one loud channel
        // among silent ones shows a lower RMS than it has alone.
        inputRms = count > 0 ? (float) std::sqrt (sumSquares / (double) count) : 0.0f;
        inputMeterChannel = numInputs;
        loudestInputChannel = loudest;
        secondLoudestInputChannel = secondLoudest;
    }

    const int loudest = loudestInputChannel.load(), secondLoudest = secondLoudestInputChannel.load();
    // A channel chosen earlier wins if this device has it; otherwise the loudest and second
    // loudest are used. Dual mono feeds the left choice to both sides. Call it only with inputs
    // present, since the results are used as indices.
    auto chooseSides = [&] (int& left, int& right)
    {
        const int l = monitorLeftChannel.load(), r = monitorRightChannel.load();
        left = (l >= 0 && l < numInputs) ? l : loudest;
        if (dualMonoInput.load())
            right = left;
        else
            right = (r >= 0 && r < numInputs) ? r : secondLoudest;
        left = clampChannel (left, numInputs);
        right = clampChannel (right, numInputs);
    };

    const int ringSize = monitorRing.getNumSamples();

    // Ring write.
    if (monitorEnabled.load() && hasInputs && ringSize > 0)
    {
        int left = 0, right = 0;
        chooseSides (left, right);
        // Writing the choice back pins it, so the monitor does not jump between channels as their
        // levels change. Device stop and input setup set it to -1 to allow a new choice.
        if (left != monitorLeftChannel.load())
            monitorLeftChannel = left;
        if (right != monitorRightChannel.load())
            monitorRightChannel = right;
        const float* l = inputs[left];
        const float* r = inputs[right];
        // If one side has no data, the other plays on both; if both are null, the loop below
        // writes silence.
        if (l == nullptr)
            l = r;
        if (r == nullptr)
            r = l;
        const auto write = monitorRingWritePos.load();
        // The writer is about to overtake the reader, for instance because no output is playing.
        // The reader is moved to about half a ring behind: with a ring of 8 frames it would land 3
        // behind. Both forms of the read position have to move together.
        if (write - monitorRingReadPos.load() > ringSize - 1)
        {
            const auto read = write - (ringSize - 1) / 2;
            monitorRingReadPos = read;
            monitorRingReadPosExact = (double) read;
        }
        float* ring0 = monitorRing.getWritePointer (0);
        float* ring1 = monitorRing.getWritePointer (1);
        for (int i = 0; i < numSamples; ++i)
        {
            // Positions are running 64-bit frame counts, and only the index wraps. Adding
            // `ringSize` before the second modulo keeps the index from going negative.
            const int index = (int) (((write + i) % ringSize + ringSize) % ringSize);
            ring0[index] = l != nullptr ? l[i] : 0.0f;
            ring1[index] = r != nullptr ? r[i] : 0.0f;
        }
        // Advanced after the samples are stored, so the reader on the other device's thread does
        // not count frames that are still being filled.
        monitorRingWritePos = write + numSamples;
    }

    // Monitoring.
    if (outputsUsable && monitorEnabled.load())
    {
        const float gain = monitorGain * 0.92f;
        if (hasInputs)
        {
            int left = 0, right = 0;
            chooseSides (left, right);
            const float* l = inputs[left];
            const float* r = inputs[right];
            if (l == nullptr)
                l = r;
            if (l != nullptr)
            {
                if (r == nullptr)
                    r = l;
                for (int i = 0; i < numSamples; ++i)
                {
                    const float o0 = gain * l[i], o1 = gain * r[i];
                    outputs[0][i] = o0;
                    if (numOutputs > 1)
                        outputs[1][i] = o1;
                    // Outputs beyond the first pair get the average of left and right.
                    for (int ch = 2; ch < numOutputs; ++ch)
                        outputs[ch][i] = (o0 + o1) * 0.5f;
                }
            }
        }
        else if (numInputs == 0 && ringSize > 0)
        {
            const double inRate = monitorInputSampleRate.load(), outRate = monitorOutputSampleRate.load();
            // Input frames consumed per output frame: 48000 in and 44100 out give about 1.088.
            // Until both rates are known, 1 is used.
            const double ratio = (inRate > 0.0 && outRate > 0.0) ? inRate / outRate : 1.0;
            double position = monitorRingReadPosExact.load();
            const auto whole = monitorRingReadPos.load();
            // The whole position normally equals the exact one rounded down. If it is ahead by
            // more than half a frame, the writer has moved the reader after an overrun, and that
            // jump has to be followed.
            if ((double) whole > position + 0.5 || (double) whole < position - 1000000.0)
                position = (double) whole;
            const double available = (double) monitorRingWritePos.load() - position;
            // Two devices run on separate clocks, so the read speed is steered by how full the
            // ring is. For 512 frames the target is 1536; with 3072 available the error is 1 and
            // the aim is 1.002. Each block covers 2.5 % of the remaining distance, so 1.0 becomes
            // 1.00005, and the correction stays too gradual to hear as a jump in pitch.
            const double target = juce::jmax (1024.0, 3.0 * numSamples);
            const double error = juce::jlimit (-1.0, 1.0, (available - target) / juce::jmax (target, 64.0));
            double drift = monitorDriftRatio.load();
            drift += (1.0 + 0.002 * error - drift) * 0.025;
            monitorDriftRatio = drift;
            const double step = ratio * drift;
            // The margin of 2 covers the extra frame that interpolation reads. With too little in
            // the ring the block stays silent and the position stays put, which lets the ring fill
            // up.
            if (available >= numSamples * step + 2.0)
            {
                const float* ring0 = monitorRing.getReadPointer (0);
                const float* ring1 = monitorRing.getReadPointer (1);
                for (int i = 0; i < numSamples; ++i)
                {
                    // Interpolates linearly: position 10.25 plays frame 10 plus a quarter of the
                    // step to frame 11.
                    const double base = std::floor (position);
                    const auto b = (juce::int64) base;
                    const int index = (int) ((b % ringSize + ringSize) % ringSize);
                    const int next = (index + 1) % ringSize;
                    const float fraction = (float) (position - base);
                    const float left = (ring0[index] + (ring0[next] - ring0[index]) * fraction) * gain;
                    const float right = (ring1[index] + (ring1[next] - ring1[index]) * fraction) * gain;
                    outputs[0][i] = left;
                    if (numOutputs > 1)
                        outputs[1][i] = right;
                    for (int ch = 2; ch < numOutputs; ++ch)
                        outputs[ch][i] = (left + right) * 0.5f;
                    position += step;
                }
                monitorRingReadPosExact = position;
                monitorRingReadPos = (juce::int64) std::floor (position);
            }
        }
    }

    // Capture.
    if (capture.captureActive.load() && hasInputs)
    {
        const juce::ScopedLock lock (capture.captureLock);
        auto& buffer = capture.captureBuffer;
        const int pos = capture.captureWritePos.load();
        // Limits the copy to the space left: with 47800 of 48000 frames written, a block of 512
        // stores 200. A full buffer gives 0, so the write position stops at the end.
        const int n = juce::jmax (0, juce::jmin (numSamples, buffer.getNumSamples() - pos));
        const bool dual = dualMonoInput.load();
        // The capture channels are fixed at the first block whose peak exceeds 0.0001, so the
        // silence before a note does not decide them. Until then each block uses its own ranking.
        if (inputPeak.load() > 1.0e-4f)
        {
            if (capture.captureLeftChannel.load() < 0)
                capture.captureLeftChannel = loudest;
            if (dual)
                capture.captureRightChannel = capture.captureLeftChannel.load();
            else if (capture.captureRightChannel.load() < 0)
                capture.captureRightChannel = secondLoudest;
        }
        for (int c = 0; c < juce::jmin (buffer.getNumChannels(), 2); ++c)
        {
            int source;
            if (dual || c == 0)
                source = capture.captureLeftChannel.load() >= 0 ? capture.captureLeftChannel.load() : loudest;
            else
                source = capture.captureRightChannel.load() >= 0 ? capture.captureRightChannel.load() : secondLoudest;
            source = clampChannel (source, numInputs);
            if (inputs[source] != nullptr && n > 0)
                buffer.copyFrom (c, pos, inputs[source], n);
        }
        capture.captureWritePos = pos + n;
    }

    // The queue belongs to the plugin path. Emptying it here prevents old notes from sounding
    // after a switch back to the plugin.
    emptyQueuedMidi();
}

// Puts both positions and the drift back to their starting values together, because a position
// left from the previous device would read as a large surplus or shortage. Samples are wiped only
// if something was written since the last clear.
void AutosampleRealtime::resetMonitorRing()
{
    const juce::ScopedLock lock (monitorRingLock);
    if (! monitorRing.hasBeenCleared())
        monitorRing.clear();
    monitorRingWritePos = 0;
    monitorRingReadPos = 0;
    monitorRingReadPosExact = 0.0;
    monitorDriftRatio = 1.0;
}

// ------------------------------------------------------------------------------------------------
// Device start and stop, re-prepare

void AutosampleRealtime::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return;
    const double rate = device->getCurrentSampleRate();
    const int ins = device->getActiveInputChannels().countNumberOfSetBits();
    const int outs = device->getActiveOutputChannels().countNumberOfSetBits();
    if (rate > 0.0 && std::isfinite (rate))
    {
        // A device with inputs and no outputs publishes the input rate; one with outputs publishes
        // the output rate. That keeps the two callers of this shared callback from overwriting
        // each other's value.
        if (ins > 0 && outs == 0)
            monitorInputSampleRate = rate;
        else if (outs > 0)
            monitorOutputSampleRate = rate;
    }
    // Asked before `pluginAudioLock` is taken, so the owner's function does not run under that
    // lock.
    const bool keepLayout = isPluginEditorOpen ? isPluginEditorOpen() : false;
    layers.safety.deferredReprepareQueued = false;
    oversizeBlockReported = false;

    auto& catalogue = layers.catalogue;
    {
        // Waits for a block still being rendered. After that the thread claim and the overlap flag
        // can be reset, and the new device's thread becomes the owner with its first block.
        const juce::ScopedLock lock (layers.pluginAudioLock);
        emptyQueuedMidi();
        audioThreadId = 0;
        inAudioCallback = false;
        if (isOfflineJobOwningPlugin() && ! hardwareSource.load())
        {
            // The job renders at the rate it prepared the plugins with; preparing them for this
            // device now would change the pitch of every note still to come. The live preparation
            // waits for the job's end.
            livePrepareOwed = true;
            catalogue.appendHostDiagnosticsLog ("audioDeviceAboutToStart: autosampling job owns the plugin - live prepare deferred");
            raise (pendingRefresh);
            return;
        }
        livePrepareOwed = false;
        // Cleared first and set again only after a successful preparation. On a device without
        // outputs neither branch below runs, so the plugin stays not ready.
        layers.pluginReady = false;

        layers.currentSampleRate = clampPluginSampleRate (rate);
        layers.currentBlockSize = preparedBlockSizeForDevice (device);
        // The plugin plays at the device's own rate: nothing between them resamples.
        const double playRate = rate > 0.0 && std::isfinite (rate) ? rate : layers.currentSampleRate.load();
        realtimeSampleRate = playRate;
        const int block = layers.currentBlockSize.load();

        auto* layer1 = layers.pluginInstance.get();
        auto* clap = clapOf (layer1);
        if (layer1 != nullptr && clap == nullptr && outs > 0)
        {
            prepareInProcessLayers (*layer1, playRate, block, juce::jmax (1, outs), keepLayout,
                                    "audioDeviceAboutToStart: exception in preparePluginForRealtime",
                                    "audioDeviceAboutToStart: exception preparing layer2 plugin");
        }
        else if (clap != nullptr && outs > 0)
        {
            try
            {
                // A CLAP plugin must be deactivated before it can be activated with another rate
                // or block size.
                if (clap->isPrepared())
                    clap->release();
                if (clap->prepare (playRate, (uint32_t) juce::jmax (1, block)))
                {
                    layers.pluginPreparedForRealtime = true;
                    // The deadline and the other flags are set only once `prepare` has succeeded.
                    // `pluginBlock` then holds notes back for 400 ms before the first render.
                    layers.settleDeadlineMs = clock.nowMs() + 400;
                    layers.pluginReady = true;
                    layers.firstRealtimeCallbackPending = true;
                }
                else
                {
                    layers.pluginPreparedForRealtime = false;
                    layers.pluginReady = false;
                    catalogue.appendHostDiagnosticsLog ("audioDeviceAboutToStart: CLAP activate failed");
                }
            }
            catch (...)
            {
                layers.pluginPreparedForRealtime = false;
                layers.settleDeadlineMs = 0;
                layers.pluginReady = false;
                catalogue.appendHostDiagnosticsLog ("audioDeviceAboutToStart: exception preparing CLAP plugin");
            }
        }
    }

    raise (pendingRefresh);
}

// Must run with `pluginAudioLock` held. A failure in layer 1 takes the plugin out of live play,
// while one in layer 2 is only logged, because the ready flags follow layer 1 alone.
void AutosampleRealtime::prepareInProcessLayers (juce::AudioPluginInstance& layer1, double playRate, int block, int outputs,
                                                 bool keepLayout, const char* layer1Failure, const char* layer2Failure)
{
    auto& catalogue = layers.catalogue;
    try
    {
        preparePluginForRealtime (layer1, playRate, block, outputs, keepLayout);
        layers.pluginPreparedForRealtime = true;
        // The wait comes from the load policy for this plugin; below 1 ms the deadline is 0, which
        // `pluginBlock` reads as no wait.
        const int settle = catalogue.computePluginLoadPolicy (layers.getCurrentPluginDescription()).settleMs;
        layers.settleDeadlineMs = settle >= 1 ? clock.nowMs() + settle : 0;
        layers.pluginReady = true;
        layers.firstRealtimeCallbackPending = true;
    }
    catch (...)
    {
        layers.pluginPreparedForRealtime = false;
        layers.settleDeadlineMs = 0;
        layers.pluginReady = false;
        catalogue.appendHostDiagnosticsLog (layer1Failure);
    }
    if (auto* layer2 = layers.layer2Instance.get())
    {
        try
        {
            preparePluginForRealtime (*layer2, playRate, block, outputs, keepLayout);
        }
        catch (...)
        {
            catalogue.appendHostDiagnosticsLog (layer2Failure);
        }
    }
}

void AutosampleRealtime::audioDeviceStopped()
{
    // `ignoredDeviceStops` is a budget of expected stops during which the plugin state should
    // survive; each such stop uses up one. With the hardware source the full teardown runs
    // regardless and the budget is left as it is.
    if (hardwareSource.load() || ignoredDeviceStops.load() < 1)
    {
        const juce::ScopedLock lock (layers.pluginAudioLock);
        emptyQueuedMidi();
        layers.pluginPreparedForRealtime = false;
        layers.settleDeadlineMs = 0;
        layers.pluginReady = false;
        layers.firstRealtimeCallbackPending = false;
        layers.catalogue.realtimeReprepareActive = false;
        layers.safety.deferredReprepareQueued = false;
        layers.realtimeStrictBlockSize = false;
        audioThreadId = 0;
        inAudioCallback = false;
    }
    else
    {
        ignoredDeviceStops = juce::jmax (ignoredDeviceStops.load() - 1, 0);
    }

    // Done on both paths, since ring contents and channel choices belong to the device that has
    // just stopped.
    resetMonitorRing();
    monitorLeftChannel = -1;
    monitorRightChannel = -1;
}

// The caller must hold `pluginAudioLock`: the audio thread comes here for growing blocks, the
// message thread for shrinking ones. It prepares at the rate stored by the last device start and
// clears the settle deadline, so play resumes without a wait. On failure it returns false and
// leaves the plugin disabled.
bool AutosampleRealtime::rePrepare (int blockSize, int outputChannels)
{
    layers.currentBlockSize = blockSize;
    auto& catalogue = layers.catalogue;
    const double rate = realtimeSampleRate.load();
    // Returns false itself, so that each failing path can end with `return fail()` and leave the
    // same flags behind. It logs through the queue, because it may run on the audio thread.
    auto fail = [&]
    {
        logQueue.add (Target::liveTrace, "[rePrepare] THREW - disabling plugin");
        layers.pluginPreparedForRealtime = false;
        layers.pluginReady = false;
        catalogue.realtimeReprepareActive = false;
        logQueue.add (Target::diagnostics, "[AudioCallback] re-prepare failed. Plugin processing disabled.");
        return false;
    };

    try
    {
        auto* layer1 = layers.pluginInstance.get();
        if (auto* clap = clapOf (layer1))
        {
            logQueue.add (Target::liveTrace, "[rePrepare] CLAP deactivate/activate begin");
            if (clap->isPrepared())
                clap->release();
            if (! clap->prepare (rate, (uint32_t) juce::jmax (1, blockSize)))
                return fail();
            layers.pluginPreparedForRealtime = true;
            layers.settleDeadlineMs = 0;
            catalogue.realtimeReprepareActive = false;
            logQueue.add (Target::liveTrace, "[rePrepare] CLAP activate OK");
            logQueue.add (Target::diagnostics, "[AudioCallback] re-prepare complete (CLAP).");
            return true;
        }
        if (layer1 == nullptr)
            return fail();
        logQueue.add (Target::liveTrace, "[rePrepare] VST layer1 preparePluginForRealtime begin");
        // Bus layout and play configuration are settled before `prepareToPlay`, where a plugin
        // sizes its buffers from them.
        applyPreferredOutputBusLayout (*layer1, juce::jmax (1, outputChannels));
        layer1->setPlayConfigDetails (juce::jmax (0, layer1->getTotalNumInputChannels()),
                                      juce::jlimit (1, 2, layer1->getTotalNumOutputChannels()), rate, blockSize);
        layer1->prepareToPlay (rate, blockSize);
        logQueue.add (Target::liveTrace, "[rePrepare] VST layer1 preparePluginForRealtime end");
        if (auto* layer2 = layers.layer2Instance.get())
        {
            logQueue.add (Target::liveTrace, "[rePrepare] VST layer2 preparePluginForRealtime begin");
            try
            {
                preparePluginForRealtime (*layer2, rate, blockSize, juce::jmax (1, outputChannels), false);
            }
            catch (...)
            {
            }
            logQueue.add (Target::liveTrace, "[rePrepare] VST layer2 preparePluginForRealtime end");
        }
        layers.pluginPreparedForRealtime = true;
        layers.settleDeadlineMs = 0;
        catalogue.realtimeReprepareActive = false;
        logQueue.add (Target::diagnostics, "[AudioCallback] re-prepare complete.");
        return true;
    }
    catch (...)
    {
        return fail();
    }
}

void AutosampleRealtime::deferredDownsizeRePrepare (int blockSize, int outputChannels)
{
    layers.catalogue.appendHostDiagnosticsLog ("[DeferredReprepare] message-thread downsize prepare to " + juce::String (blockSize)
                                               + " samples");
    bool ok;
    {
        // A blocking lock is fine on the message thread. The audio callback keeps failing its
        // try-lock meanwhile and stays silent.
        const juce::ScopedLock lock (layers.pluginAudioLock);
        ok = rePrepare (blockSize, outputChannels);
    }
    // Cleared only after the attempt, so the audio thread cannot request the same shrink again
    // while it is under way.
    layers.safety.deferredReprepareQueued = false;
    if (! ok)
        logQueue.add (Target::diagnostics, "[DeferredReprepare] downsize prepare failed (see prior re-prepare log).");
    // Writes out the lines `rePrepare` has just queued. The caller already took the downsize bit,
    // so this nested call does not repeat the work unless a new request has arrived.
    runPendingMessageThreadWork();
}

void AutosampleRealtime::applySafetyBypass (const char* statusText)
{
    // The description and the identifier are read while the plugin is still loaded, before the
    // unload below.
    const auto description = layers.getCurrentPluginDescription();
    layers.catalogue.recordCrashHistory (description);
    if (layers.loadedPluginIdentifier.isNotEmpty())
        layers.catalogue.addToIsolatedHostList (hostListIdentifierEntry (layers.loadedPluginIdentifier.trim()));
    // An owner that supplies its own unload replaces the plain one; the two are not run together.
    if (unloadPlugin)
        unloadPlugin();
    else
        layers.unloadPlugin();
    if (onStatus)
        onStatus (statusText);
}

void AutosampleRealtime::runPendingMessageThreadWork()
{
    // Takes all requests in one step. A bit raised while this runs is kept for the next call
    // instead of being lost.
    const int work = pendingWork.exchange (0);
    // Lines first, so the log reads in the order things happened.
    // Consecutive lines of one log go out in one append.
    juce::StringArray run;
    Target runTarget = Target::liveTrace;
    auto flush = [&]
    {
        if (runTarget == Target::liveTrace)
            layers.catalogue.appendPluginLiveTraceLines (run);
        else
            layers.catalogue.appendHostDiagnosticsLogLines (run);
        run.clearQuick();
    };
    // Lines are grouped by runs of the same target: trace, trace, diagnostics, trace becomes three
    // appends. The `flush` after the drain writes the last group.
    logQueue.drain ([&] (Target target, const juce::String& line)
                    {
                        if (target != runTarget && ! run.isEmpty())
                            flush();
                        runTarget = target;
                        run.add (line);
                    });
    flush();
    // Controls are refreshed last, so they show the state after a possible re-prepare or unload.
    if ((work & pendingDownsize) != 0)
        deferredDownsizeRePrepare (pendingDownsizeBlock.load(), pendingDownsizeChannels.load());
    if ((work & pendingNanBypass) != 0)
        applySafetyBypass ("Plugin output became unstable (NaN/Inf). Plugin was bypassed for safety.");
    if ((work & pendingExceptionBypass) != 0)
        applySafetyBypass ("Plugin runtime exceptions detected repeatedly. Plugin was bypassed for safety.");
    if ((work & pendingRefresh) != 0 && refreshControlEnablement)
        refreshControlEnablement();
}

// ------------------------------------------------------------------------------------------------
// Previews

void AutosampleRealtime::noteOnPreview (int note, int velocity)
{
    // A running job ignores preview keys, so they cannot sound in its recordings.
    if (offlineJobRunning != nullptr && offlineJobRunning->load())
        return;
    note = juce::jlimit (0, 127, note);
    // In MIDI a note-on with velocity 0 means note-off, so 0 and below become 1; values such as
    // 300 become 127.
    const int vel = velocity <= 0 ? 1 : juce::jmin (velocity, 127);
    const int channel = juce::jlimit (1, 16, midiChannel.load());

    // Runs before the note is sent, so the round-robin step applies to this note; a false result
    // drops the note. The hardware source skips it.
    if (! hardwareSource.load() && advancePreviewRoundRobin && ! advancePreviewRoundRobin())
        return;

    if (hardwareSource.load())
    {
        if (hardwareIo != nullptr && hardwareIo->ensureHardwareMidiOutputOpen())
            hardwareIo->sendMidiNow (juce::MidiMessage::noteOn (channel, note, (juce::uint8) vel));
        return;
    }
    if (layers.runtimeHostPluginId.isNotEmpty())
    {
        // In other states the note is dropped and not queued, as there would be no matching way to
        // take it back later.
        if (layers.isolatedHost.runtimeHostState == 2)
            layers.sendRuntimeHostCommand ("noteOn", note, vel);
        return;
    }
    if (layers.inProcessPlayForbidden())
        return;
    {
        const juce::ScopedLock lock (layers.pluginMidiQueueLock);
        // Position 0 plays the note at the start of the next block that is rendered.
        layers.pluginMidiQueue.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) vel), 0);
    }
    layers.catalogue.appendPluginLiveTrace ("UI noteOnPreview: note=" + juce::String (note) + " vel=" + juce::String (vel));
}

void AutosampleRealtime::noteOffPreview (int note)
{
    if (offlineJobRunning != nullptr && offlineJobRunning->load())
        return;
    note = juce::jlimit (0, 127, note);
    const int channel = juce::jlimit (1, 16, midiChannel.load());
    const auto off = juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0);
    // The destinations are tested in the same order as in `noteOnPreview`, so with an unchanged
    // source a note-off reaches the player that got the note-on. A change to one order has to be
    // made in both.
    if (hardwareSource.load())
    {
        if (hardwareIo != nullptr && hardwareIo->ensureHardwareMidiOutputOpen())
            hardwareIo->sendMidiNow (off);
        return;
    }
    if (layers.runtimeHostPluginId.isNotEmpty())
    {
        if (layers.isolatedHost.runtimeHostState == 2)
            layers.sendRuntimeHostCommand ("noteOff", note, 0);
        return;
    }
    if (layers.inProcessPlayForbidden())
        return;
    // Events at the same position keep the order in which they were added, so a quick press and
    // release in one block still arrives as note-on before note-off.
    const juce::ScopedLock lock (layers.pluginMidiQueueLock);
    layers.pluginMidiQueue.addEvent (off, 0);
}
