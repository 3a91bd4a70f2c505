// The audio callback driven directly with fabricated buffers: block-size rules, the settle window,
// the thread latch, layer gains, the output ceiling, the safety bypass, the 44.1 kHz pitch, the
// hardware input path (meter, monitor ring, capture) and the device stop rules.

#include "AllocationCounter.h"
#include "MutexLockCounter.h"
#include "RealtimeTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
using namespace corvanta::test;

// ---- block size, settle, thread latch -------------------------------------------------------------

struct BlockCase
{
    const char* name;
    int block;
    // Two separate reasons to defer a block smaller than the preparation. Neither matters for a
    // block of equal or larger size.
    bool strict, firstBlock;
    bool sounds;          // this block plays the queued note
    bool deferredPosted;  // a message-thread downsize is waiting
    int preparedAfter;    // the block size the plugin is prepared for afterwards
};

// With a preparation for 512, a block of 256 plays as it is unless strict or firstBlock is set,
// which leaves it to the message thread. A block of 1024 is prepared for at once in the callback,
// and 512 plays even with both flags set.
TEST (RealtimeCallback, BlockSizeRulesAgainstAPreparationFor512)
{
    const BlockCase cases[] = {
        { "smaller block plays as it is", 256, false, false, true, false, 512 },
        { "strict policy defers a smaller block", 256, true, false, false, true, 512 },
        { "first block after a path change defers", 256, false, true, false, true, 512 },
        { "larger block re-prepares in the same call", 1024, false, false, true, false, 1024 },
        { "equal block plays", 512, true, true, true, false, 512 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RealtimeFixture f;
        auto* synth = static_cast<ScriptedInstrument*> (f.install (std::make_unique<ScriptedInstrument>()));
        f.startDevice (48000.0, 512);
        // Written after the device start, because the start raises this flag itself and would
        // overwrite the value of the case.
        f.layers->firstRealtimeCallbackPending = c.firstBlock;
        f.layers->realtimeStrictBlockSize = c.strict;
        f.queueNote();

        const float peak = f.blockPeak (c.block);
        EXPECT_EQ (peak > 0.1f, c.sounds);
        EXPECT_EQ (f.layers->safety.deferredReprepareQueued.load(), c.deferredPosted);
        EXPECT_EQ (f.queued(), c.sounds ? 0 : 1) << "a deferred block keeps its MIDI";
        if (c.deferredPosted)
        {
            // From the deferral until the message thread has prepared the plugin again, the
            // callback must not process with it, so the prepared flag is down.
            EXPECT_FALSE (f.layers->pluginPreparedForRealtime.load());
            // A second small block posts nothing more.
            f.blockPeak (c.block);
            // Runs the deferred preparation as the message thread would. The plugin is then
            // prepared for the small block, 256, and the queued flag is free for a later request.
            f.rt->runPendingMessageThreadWork();
            EXPECT_EQ (synth->lastPreparedBlock, c.block);
            EXPECT_TRUE (f.layers->pluginPreparedForRealtime.load());
            EXPECT_FALSE (f.layers->safety.deferredReprepareQueued.load());
            EXPECT_GT (f.blockPeak (c.block), 0.1f) << "the kept note plays once prepared";
        }
        else
            EXPECT_EQ (f.layers->currentBlockSize.load(), c.preparedAfter);
    }
}

// During the settle window the block stays silent and its MIDI goes back to the queue. The
// fixture's own clock decides when the window ends, so the test needs no real waiting.
TEST (RealtimeCallback, SettleWindowKeepsNotesUntilItEnds)
{
    RealtimeFixture f;
    f.install (std::make_unique<ScriptedInstrument>());
    f.startDevice();
    f.layers->settleDeadlineMs = f.clock.now + 300;
    // Position 700 lies outside a block of 512 samples. When the event is put back it is limited
    // to 511, the last valid position.
    f.queueNote (69, 127, 700); // past the block's end: comes back clamped

    EXPECT_EQ (f.blockPeak (512), 0.0f);
    EXPECT_EQ (f.queued(), 1);
    {
        const juce::ScopedLock lock (f.layers->pluginMidiQueueLock);
        for (const auto meta : f.layers->pluginMidiQueue)
            EXPECT_EQ (meta.samplePosition, 511);
    }
    // Moves the clock exactly onto the deadline, which already counts as outside the window.
    f.clock.now += 300;
    Outputs out (2, 512);
    f.block (out);
    // The note starts at position 511, so only the last sample of this block can show it.
    EXPECT_GT (out.buffer.getSample (0, 511), 0.1f);
    EXPECT_EQ (f.queued(), 0);
}

// The first callback after a start claims the plugin for its thread. A call from another thread
// gives silence and discards the waiting MIDI, and must not take over the claim.
TEST (RealtimeCallback, SecondAudioThreadGetsSilenceAndEmptiesTheQueue)
{
    RealtimeFixture f;
    f.install (std::make_unique<ScriptedInstrument>());
    f.startDevice();
    f.blockPeak (512); // latches this thread
    f.queueNote();
    float otherPeak = -1.0f;
    std::thread other ([&] { otherPeak = f.blockPeak (512); });
    // The join comes before the result is read, so the two threads never touch otherPeak at the
    // same time.
    other.join();
    EXPECT_EQ (otherPeak, 0.0f);
    EXPECT_EQ (f.queued(), 0);
    f.queueNote();
    EXPECT_GT (f.blockPeak (512), 0.1f) << "the latched thread still plays";
}

// Every gate gives a silent block; they differ in what happens to the note. Passing states keep it
// for later, while an overlapping call or a serving helper throws it away, since it would
// otherwise sound late or twice.
TEST (RealtimeCallback, GatesThatKeepOrDropTheQueue)
{
    struct Gate
    {
        const char* name;
        std::function<void (RealtimeFixture&)> apply;
        bool midiKept;
    };
    // Lives outside the loop because the callback object holds its address, so it must outlast
    // each fixture. It is lowered at the end of every pass.
    std::atomic<bool> jobRunning { false };
    const Gate gates[] = {
        { "job owns the plugin", [&] (RealtimeFixture& f) { jobRunning = true; f.rt->offlineJobRunning = &jobRunning; }, true },
        { "plugin not ready", [] (RealtimeFixture& f) { f.layers->pluginReady = false; }, true },
        { "editor opening", [] (RealtimeFixture& f) { f.rt->pluginUiOpening = true; }, true },
        { "lock busy", [] (RealtimeFixture&) {}, true },
        // A call that overlaps the running one (its guard is still up) drops the queue, as one on
        // a second thread does; so does every block while the isolated helper plays the plugin.
        { "overlapping call", [] (RealtimeFixture& f) { f.rt->inAudioCallback = true; }, false },
        { "isolated helper serves the plugin", [] (RealtimeFixture& f) { f.layers->setRuntimeHostPluginId ("com.test.synth"); }, false },
    };
    for (const auto& g : gates)
    {
        SCOPED_TRACE (g.name);
        RealtimeFixture f;
        f.install (std::make_unique<ScriptedInstrument>());
        f.startDevice();
        g.apply (f);
        f.queueNote();
        float peak = 0.0f;
        if (juce::String (g.name) == "lock busy")
        {
            std::atomic<bool> held { false }, done { false };
            // The lock is held by a second thread because juce::CriticalSection can be entered
            // again by its owner: taken on this thread, it would not look busy to the callback.
            std::thread holder ([&] {
                const juce::ScopedLock lock (f.layers->pluginAudioLock);
                held = true;
                while (! done)
                    std::this_thread::yield();
            });
            // Waits until the other thread really has the lock; otherwise the block could run
            // first and play the note.
            while (! held)
                std::this_thread::yield();
            peak = f.blockPeak (512);
            done = true;
            holder.join();
        }
        else
            peak = f.blockPeak (512);
        EXPECT_EQ (peak, 0.0f);
        EXPECT_EQ (f.queued(), g.midiKept ? 1 : 0);
        if (juce::String (g.name) == "overlapping call")
        {
            // The callback only queues its trace line. Running the pending work writes it to the
            // file that is read next.
            f.rt->runPendingMessageThreadWork();
            EXPECT_TRUE (f.catalogue->pluginLiveTraceFile.loadFileAsString().contains (
                "[RT] reentry-guard: dropped overlapping callback ns=512"));
            EXPECT_TRUE (f.rt->inAudioCallback.load()) << "the guard belongs to the running call";
        }
        jobRunning = false;
    }
}

#ifdef CORVANTA_FAKE_RUNTIME_HOST
// Goes through the whole life of a helper: the loader starts it, it serves the plugin while the
// loaded copy is silent, it exits on command, and the copy takes over again.
TEST (RealtimeCallback, AHelperStartedByTheLoaderSilencesTheInProcessCopyUntilItExits)
{
    TempFolder temp;
    ScopedUserDataFolderForTesting data { temp.file ("Corvanta") };
    const auto behaviour = temp.file ("host-behaviour.txt");
    // Tells the fake helper to exit when it receives note 99, which the test sends later to end it
    // at a chosen moment. The file has to exist before the load starts the helper.
    behaviour.replaceWithText ("exitOnNote=99\n");
    ScopedEnv env ("CORVANTA_FAKE_HOST_BEHAVIOUR", behaviour.getFullPathName());
    struct ChooseFirst final : PluginLayersHooks
    {
        juce::StringArray statuses;
        int getChosenItemId (int) override { return 2; }
        void setStatusText (const juce::String& t) override { statuses.add (t); }
    } hooks;
    PluginCatalogue catalogue;
    catalogue.initPluginDataFiles();
    // An entry in this list makes the loader send the plugin to a helper instead of using it only
    // in process.
    catalogue.addToIsolatedHostList ("CorvantaTestSynth|");
    PluginLayers layers (catalogue, &hooks);
    chooseTestSynthWithFakeHelper (layers);
    AutosampleCapture capture;
    AutosampleRealtime rt (layers, capture);
    FakeAudioDevice device (48000.0, 512, 0, 2);

    // The real load path: the host list sends the plugin to the helper, which starts.
    layers.loadSelectedPlugin();
    ASSERT_TRUE (finishIsolatedHostStart (layers));
    ASSERT_FALSE (hooks.statuses.isEmpty());
    ASSERT_TRUE (hooks.statuses[hooks.statuses.size() - 1].endsWith (" Isolated runtime active.")) << hooks.statuses.joinIntoString (" | ");
    ASSERT_NE (layers.pluginInstance, nullptr) << "the in-process copy stays loaded as the fallback";
    rt.audioDeviceAboutToStart (&device);
    // Ends the settle window at once. Otherwise the silence checked below could come from the
    // window and not from the helper.
    layers.settleDeadlineMs = 0;

    // Writes into the in-process queue directly, past noteOnPreview, which would send the note to
    // the helper while one is running.
    auto queueNote = [&]
    {
        const juce::ScopedLock lock (layers.pluginMidiQueueLock);
        layers.pluginMidiQueue.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
    };
    // Returns the highest peak of 8 blocks, so one silent block at the start of a note does not
    // decide the result.
    auto playBlocks = [&]
    {
        float peak = 0.0f;
        for (int i = 0; i < 8; ++i)
        {
            Outputs out (2, 512);
            rt.audioDeviceIOCallbackWithContext (nullptr, 0, out.pointers(), 2, 512, {});
            peak = juce::jmax (peak, out.peak());
        }
        return peak;
    };
    // A note that reached the queue anyway (a preview queued before the helper took over).
    queueNote();
    EXPECT_EQ (playBlocks(), 0.0f) << "the in-process copy stays silent while the helper serves the plugin";
    {
        const juce::ScopedLock lock (layers.pluginMidiQueueLock);
        EXPECT_EQ (layers.pluginMidiQueue.getNumEvents(), 0);
    }
    rt.noteOnPreview (60, 100);
    {
        const juce::ScopedLock lock (layers.pluginMidiQueueLock);
        EXPECT_EQ (layers.pluginMidiQueue.getNumEvents(), 0) << "previews go to the helper";
    }

    // The helper dies: the loader's exit check hands the plugin back and the copy plays.
    layers.sendRuntimeHostCommand ("noteOn", 99, 100);
    // Each tick lets the loader check whether the helper is still alive. At most 1000 rounds of 5
    // ms, about 5 seconds, are allowed before the check below fails.
    for (int i = 0; i < 1000 && layers.isolatedHostServes.load(); ++i)
    {
        layers.timerTick (nullptr);
        juce::Thread::sleep (5);
    }
    ASSERT_FALSE (layers.isolatedHostServes.load());
    EXPECT_EQ (hooks.statuses[hooks.statuses.size() - 1], "Isolated runtime plugin process exited. Switched back to in-process plugin.");
    queueNote();
    EXPECT_GT (playBlocks(), 0.01f) << "the fallback plays in process";
}
#endif

// A block the render buffers cannot hold is skipped as a whole. It must count neither as an
// exception nor as unstable output, and the waiting note must survive every skipped block.
TEST (RealtimeCallback, ABlockAboveTheRenderBuffersIsSilenceWithTheMidiKeptAndNoFault)
{
    RealtimeFixture f;
    auto* synth = static_cast<ScriptedInstrument*> (f.install (std::make_unique<ScriptedInstrument>()));
    // A device whose buffer is larger than the render buffers: the plugin is prepared for it.
    f.startDevice (48000.0, AutosampleRealtime::maxBlockSize * 2);
    f.queueNote (69, 127);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (f.blockPeak (AutosampleRealtime::maxBlockSize * 2), 0.0f);
        EXPECT_EQ (f.queued(), 1) << "the note waits for a block the path can render";
    }
    EXPECT_FALSE (f.layers->safety.bypassed.load()) << "an oversize block is no plugin fault";
    EXPECT_EQ (f.layers->safety.exceptionCount.load(), 0);
    // The plugin never saw the note during the oversize blocks, so it can still be played from its
    // start later.
    EXPECT_TRUE (synth->noteOnVelocities.empty());
    // An unload would happen in this step, so the plugin is checked only after the pending work
    // has run.
    f.rt->runPendingMessageThreadWork();
    EXPECT_NE (f.layers->pluginInstance, nullptr) << "nothing unloaded the plugin";

    // Blocks the buffers hold play the note that waited (the first one after the device start may
    // hand its downsize to the message thread first).
    float peak = 0.0f;
    // Up to three attempts: the first small block may only request a new preparation, which the
    // pending work then carries out for the next one. The loop ends with the first audible block.
    for (int i = 0; i < 3 && peak == 0.0f; ++i)
    {
        peak = f.blockPeak (512);
        f.rt->runPendingMessageThreadWork();
    }
    EXPECT_GT (peak, 0.1f);
    // Exactly one note-on with its original velocity: keeping the event over several blocks has
    // neither lost nor doubled it.
    EXPECT_EQ (synth->noteOnVelocities, std::vector<int> { 127 });
}

// Checks that the log path keeps up with long play. Each round writes the lines of one note-on
// block and one note-off block and then empties the queue once, so it never has to hold more than
// one round.
TEST (RealtimeCallback, TenThousandPreviewNotesLeaveEveryTraceLineInTheLogInOrder)
{
    RealtimeFixture f;
    f.install (std::make_unique<ScriptedInstrument>());
    f.startDevice();
    // Removes what the start-up wrote, so the counts below concern only the notes played here.
    f.catalogue->resetPluginLiveTrace();
    // What the message thread does between two keystrokes: it handles the one message posted.
    // What the screen's timer does on each tick.
    auto pump = [&f] { f.rt->runPendingMessageThreadWork(); };
    constexpr int notes = 10000;
    Outputs out (2, 512);
    for (int i = 0; i < notes; ++i)
    {
        f.rt->noteOnPreview (48 + i % 24, 100);
        f.block (out);
        f.rt->noteOffPreview (48 + i % 24);
        f.block (out);
        pump();
    }
    EXPECT_EQ (f.rt->logQueue.droppedLines(), 0);

    juce::StringArray lines;
    lines.addLines (f.catalogue->pluginLiveTraceFile.loadFileAsString());
    // The count of blocks is -1 until the first preview line, which has no note before it. Every
    // later preview line must find it at exactly 2, one block for the note-on and one for the
    // note-off.
    int previews = 0, blocksSinceNote = -1, rendered = 0;
    bool inOrder = true;
    for (const auto& line : lines)
    {
        if (line.contains ("UI noteOnPreview: note="))
        {
            inOrder = inOrder && (blocksSinceNote == -1 || blocksSinceNote == 2);
            ++previews;
            blocksSinceNote = 0;
        }
        else if (line.contains ("[RT] safeMidi events=1"))
            ++blocksSinceNote;
        else if (line.contains ("[RT] VST single processBlock end"))
            ++rendered;
        EXPECT_FALSE (line.contains ("lines lost")) << line;
    }
    EXPECT_EQ (previews, notes);
    // Each of the 10000 rounds renders two blocks, so 20000 end lines are expected.
    EXPECT_EQ (rendered, 2 * notes) << "every traced block's lines are in the log";
    EXPECT_TRUE (inOrder) << "each note's two blocks follow its preview line";
}

TEST (RealtimeLogQueue, AQueueThatFillsSaysHowManyLinesItLost)
{
    RealtimeLogQueue queue;
    for (int i = 0; i < RealtimeLogQueue::capacity + 9; ++i)
        queue.add (RealtimeLogQueue::Target::liveTrace, "line %d", i);
    juce::StringArray drained;
    queue.drain ([&] (RealtimeLogQueue::Target, const juce::String& line) { drained.add (line); });
    // All lines that fit, plus one closing line that reports the loss.
    ASSERT_EQ (drained.size(), RealtimeLogQueue::capacity + 1);
    EXPECT_EQ (drained[0], "line 0");
    EXPECT_EQ (drained[drained.size() - 2], "line " + juce::String (RealtimeLogQueue::capacity - 1));
    EXPECT_EQ (drained[drained.size() - 1], "[RT] log queue full: 9 lines lost");
    // After a drain there is room again. The next drain brings only the new line, as the loss has
    // already been reported.
    queue.add (RealtimeLogQueue::Target::diagnostics, "after");
    drained.clear();
    queue.drain ([&] (RealtimeLogQueue::Target, const juce::String& line) { drained.add (line); });
    EXPECT_EQ (drained, juce::StringArray ("after")) << "the count is reported once";
}

TEST (RealtimeLogQueue, FourAudioThreadsAndADrainingTimerLoseNothingAndKeepEachThreadsOrder)
{
    // Four producers (two device threads and more) write while the consumer drains, as the screen's
    // timer does; each producer's lines come out once, in its own order.
    RealtimeLogQueue queue;
    constexpr int producers = 4, linesEach = 20000;
    std::atomic<bool> go { false };
    std::atomic<int> running { producers };
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p]
        {
            // All producers wait here until they are released together, so that their writes
            // really overlap.
            while (! go.load()) {}
            for (int i = 0; i < linesEach; ++i)
            {
                // The producer's number fixes the target: even ones write to the live trace, odd
                // ones to the diagnostics. The consumer can thus check that text and target stay
                // together.
                queue.add (p % 2 == 0 ? RealtimeLogQueue::Target::liveTrace : RealtimeLogQueue::Target::diagnostics, "%d %d", p, i);
                if (i % 512 == 0)
                    std::this_thread::yield(); // the consumer keeps up, as with a real block rate
            }
            --running;
        });
    // A full queue may drop lines (it counts them); what arrives is never duplicated or reordered.
    std::vector<int> next (producers, 0), received (producers, 0);
    bool ordered = true, targetsRight = true;
    auto sink = [&] (RealtimeLogQueue::Target target, const juce::String& line)
    {
        // The queue's own loss report carries no producer number and would be misread as one.
        if (line.startsWith ("[RT]"))
            return;
        const int p = line.upToFirstOccurrenceOf (" ", false, false).getIntValue();
        const int i = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        ASSERT_TRUE (juce::isPositiveAndBelow (p, producers)) << line;
        ordered = ordered && i >= next[(size_t) p];
        targetsRight = targetsRight && target == (p % 2 == 0 ? RealtimeLogQueue::Target::liveTrace : RealtimeLogQueue::Target::diagnostics);
        next[(size_t) p] = i + 1;
        ++received[(size_t) p];
    };
    go = true;
    while (running.load() > 0)
        queue.drain (sink);
    for (auto& t : threads)
        t.join();
    // Lines added after the last pass of the loop are still in the queue. With all producers
    // joined, this drain collects the rest.
    queue.drain (sink);
    EXPECT_TRUE (ordered);
    EXPECT_TRUE (targetsRight);
    // Every line is either received or counted as dropped: 4 x 20000 = 80000 in total. The check
    // after it rules out the empty success in which everything was dropped.
    EXPECT_EQ (queue.droppedLines() + received[0] + received[1] + received[2] + received[3], producers * linesEach);
    EXPECT_GT (received[0] + received[1] + received[2] + received[3], 0);
}

// Counts the mutexes taken by a callback that has both something to log and a block below the
// prepared size, 256 against 512. What it raised becomes visible only when the pending work is run
// afterwards.
TEST (RealtimeCallback, TheAudioThreadLogsAndRaisesWorkWithoutTakingALock)
{
    // The device thread writes a diagnostics line (a null output channel) in a block smaller than
    // the preparation; posting a message to have it drained would lock the message queue. The
    // screen's timer collects it.
    RealtimeFixture f;
    f.install (std::make_unique<ScriptedInstrument>());
    f.startDevice (48000.0, 512);
    // Work and messages left over from the start are finished first, so that they cannot mix with
    // what the measured block causes.
    f.rt->runPendingMessageThreadWork();
    // The message thread has run everything posted so far, as it has when the device plays.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // The text so far is kept for its length; only what is added after it is searched at the end.
    const auto linesBefore = f.catalogue->hostDiagnosticsLogFile.loadFileAsString();

    int locks = -1;
    std::thread device ([&]
    {
        Outputs out (2, 256);
        auto pointers = out.pointers();
        // The second channel pointer is null, which makes the callback write a diagnostics line
        // and skip the plugin.
        float* withNull[] = { pointers[0], nullptr };
        // Created after the buffers and pointers, just before the call, so that only the callback
        // itself is measured.
        corvanta::test::MutexLockCounter counter;
        f.rt->audioDeviceIOCallbackWithContext (nullptr, 0, withNull, 2, 256, {});
        locks = counter.count();
    });
    // Ends the device thread before its result is read, so the count needs no atomic.
    device.join();
    EXPECT_EQ (locks, 0) << "the audio thread took a mutex on its log path";

    f.rt->runPendingMessageThreadWork();
    const auto lines = f.catalogue->hostDiagnosticsLogFile.loadFileAsString().substring (linesBefore.length());
    EXPECT_TRUE (lines.contains ("[AudioCallback] nullptr output channel pointer at ch=1 - skipping processBlock.")) << lines;
}

// ---- render ---------------------------------------------------------------------------------------

TEST (RealtimeCallback, LayerGainsScaleVelocitiesAndHeadroom)
{
    // A layer's gain also decides whether it gets the note at all: at 0 its plugin receives no
    // note-on, while the other layer keeps the full velocity.
    struct GainCase
    {
        float g1, g2;
        std::vector<int> layer1Velocities, layer2Velocities;
        // One layer at velocity 100 peaks at 0.5 x 100 / 127 = 0.394. Two layers add up to 0.787
        // and are halved to 0.394; a single audible layer is not halved, so both cases expect the
        // same peak.
        float expectedPeak;
    };
    // Each layer plays 0.5 x velocity / 127 while its note sounds.
    const GainCase cases[] = {
        { 1.0f, 1.0f, { 100 }, { 100 }, (0.5f * 100 / 127 + 0.5f * 100 / 127) * 0.5f },
        { 0.0f, 1.0f, {}, { 100 }, 0.5f * 100 / 127 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.g1) + "/" + juce::String (c.g2));
        RealtimeFixture f;
        auto* l1 = static_cast<ScriptedInstrument*> (f.install (std::make_unique<ScriptedInstrument>(), 1));
        auto* l2 = static_cast<ScriptedInstrument*> (f.install (std::make_unique<ScriptedInstrument>(), 2));
        f.startDevice();
        f.rt->layer1Gain = c.g1;
        f.rt->layer2Gain = c.g2;
        f.queueNote (60, 100);
        EXPECT_NEAR (f.blockPeak (512), c.expectedPeak, 1.0e-5f);
        EXPECT_EQ (l1->noteOnVelocities, c.layer1Velocities);
        EXPECT_EQ (l2->noteOnVelocities, c.layer2Velocities);
    }
}

// Checks the order of the last two stages: the peak is first brought down to the ceiling, and the
// preview volume then scales the result.
TEST (RealtimeCallback, PeaksAboveTheCeilingAreScaledAndThePreviewVolumeApplies)
{
    RealtimeFixture f;
    auto* synth = static_cast<ScriptedInstrument*> (f.install (std::make_unique<ScriptedInstrument>()));
    synth->level = 2.0f;
    f.startDevice (48000.0, 256);
    f.queueNote (60, 127);
    Outputs out (3, 256);
    f.block (out);
    EXPECT_NEAR (out.peak(), AutosampleRealtime::outputCeiling, 1.0e-6f);
    EXPECT_NEAR (out.buffer.getSample (2, 10), AutosampleRealtime::outputCeiling, 1.0e-6f) << "a third channel repeats the last";

    const std::atomic<float> volume { 0.5f };
    f.rt->editorPreviewGainSource = &volume;
    // Half the volume gives half the ceiling. If the volume came before the limit, the loud signal
    // could be scaled up against the ceiling again and the slider would seem to do nothing.
    EXPECT_NEAR (f.blockPeak (256), AutosampleRealtime::outputCeiling * 0.5f, 1.0e-6f);
}

struct FailureCase
{
    const char* name;
    std::vector<char> blocks; // 't' throws, 'n' NaN, 'c' clean
    bool bypassed;
};

// Throws and NaN blocks have separate limits, 3 and 6 in a row. In t t c t t the clean block sets
// the count back, so the last two throws reach only 2, and a NaN block interrupts a row of throws
// in the same way.
TEST (RealtimeCallback, SafetyBypassCountsBlocksInARow)
{
    const FailureCase cases[] = {
        { "three throwing blocks", { 't', 't', 't' }, true },
        { "two throwing then a clean one", { 't', 't', 'c', 't', 't' }, false },
        { "six NaN blocks", { 'n', 'n', 'n', 'n', 'n', 'n' }, true },
        { "five NaN blocks", { 'n', 'n', 'n', 'n', 'n' }, false },
        { "NaN resets the throw count", { 't', 't', 'n', 't', 't' }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RealtimeFixture f;
        auto* synth = static_cast<ScriptedInstrument*> (f.install (std::make_unique<ScriptedInstrument>()));
        f.startDevice();
        for (char b : c.blocks)
        {
            // Both switches are set for every block, so a clean block also takes back the fault of
            // the block before it.
            synth->throwInProcess = b == 't';
            synth->emitNaN = b == 'n';
            f.queueNote();
            EXPECT_EQ (f.blockPeak (512) > 0.0f, b == 'c');
            if (b == 't')
            {
                EXPECT_EQ (f.queued(), 1) << "a throwing block puts its MIDI back";
            }
            {
                // The queue is emptied after each block. A returned note would otherwise add to
                // the next one, and the check for exactly one event would fail.
                const juce::ScopedLock lock (f.layers->pluginMidiQueueLock);
                f.layers->pluginMidiQueue.clear();
            }
        }
        EXPECT_EQ (f.layers->safety.bypassed.load(), c.bypassed);
    }
}

// The callback only silences the plugin and raises the bypass. Recording the crash, listing the
// plugin for isolation, unloading it and telling the user wait until the message-thread work runs.
TEST (RealtimeCallback, NaNFromTheTestSynthBypassesThenTagsListsAndUnloads)
{
    RealtimeFixture f;
    auto synth = loadVst3Synth ("nan");
    ASSERT_NE (synth, nullptr);
    juce::PluginDescription own;
    // Taken before the synth is moved into the fixture, since the local pointer is empty
    // afterwards and the plugin itself is gone after the unload.
    synth->fillInPluginDescription (own);
    f.install (std::move (synth));
    const auto description = f.layers->getCurrentPluginDescription();
    f.startDevice();
    f.queueNote();
    // Six blocks in a row are just enough to reach the NaN limit.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (f.blockPeak (512), 0.0f);
    EXPECT_TRUE (f.layers->safety.bypassed.load());
    f.queueNote();
    f.blockPeak (512);
    EXPECT_EQ (f.queued(), 1) << "a bypassed plugin keeps its MIDI until it is unloaded";

    // From here on the slow part runs: files are written and the plugin is destroyed, which has no
    // place in an audio callback.
    f.rt->runPendingMessageThreadWork();
    EXPECT_TRUE (f.catalogue->hasCrashHistory (description));
    EXPECT_TRUE (f.catalogue->isolatedHostListEntries.contains (own.createIdentifierString()));
    EXPECT_TRUE (f.catalogue->isIsolationRequired (own));
    EXPECT_EQ (f.layers->pluginInstance, nullptr);
    // The bypass belongs to the plugin that was unloaded. It is lowered again so that the next
    // plugin does not start silenced.
    EXPECT_FALSE (f.layers->safety.bypassed.load());
    ASSERT_EQ (f.statuses.size(), 1);
    EXPECT_EQ (f.statuses[0], "Plugin output became unstable (NaN/Inf). Plugin was bypassed for safety.");
    EXPECT_TRUE (f.catalogue->hostDiagnosticsLogFile.loadFileAsString().isNotEmpty());
}

TEST (RealtimeCallback, ThrowingTestSynthBypassesWithTheExceptionText)
{
    RealtimeFixture f;
    auto synth = loadVst3Synth ("throw");
    ASSERT_NE (synth, nullptr);
    f.install (std::move (synth));
    f.startDevice();
    // Three throwing blocks reach the limit for exceptions. Each time the note that was put back
    // is removed, so every block starts with one event.
    for (int i = 0; i < 3; ++i)
    {
        f.queueNote();
        EXPECT_EQ (f.blockPeak (512), 0.0f);
        const juce::ScopedLock lock (f.layers->pluginMidiQueueLock);
        f.layers->pluginMidiQueue.clear();
    }
    f.rt->runPendingMessageThreadWork();
    ASSERT_EQ (f.statuses.size(), 1);
    EXPECT_EQ (f.statuses[0], "Plugin runtime exceptions detected repeatedly. Plugin was bypassed for safety.");
    // The pointer the callback plays from must be cleared along with the unload, or the next block
    // would call a destroyed plugin.
    EXPECT_EQ (f.layers->realtimePlugin.load(), nullptr);
}

/** Frequency from the rising zero crossings of channel 0. */
double measuredFrequency (const juce::AudioBuffer<float>& b, double rate)
{
    const float* d = b.getReadPointer (0);
    // The first crossing only marks the start, so the counter holds whole periods. With crossings
    // at 10, 110 and 210 there are 2 periods in 200 samples: at 44100 Hz that is 2 x 44100 / 200 =
    // 441 Hz.
    int first = -1, last = -1, crossings = 0;
    for (int i = 1; i < b.getNumSamples(); ++i)
        if (d[i - 1] <= 0.0f && d[i] > 0.0f)
        {
            if (first < 0)
                first = i;
            else
                ++crossings;
            last = i;
        }
    // With fewer than two crossings there is no period to measure, and 0 is returned instead of
    // dividing by zero.
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

// The live path must prepare the plugin at the device's own rate. A tone made for 48000 Hz and
// played at 44100 would sound at 440 x 44100 / 48000 = 404 Hz, far outside the allowed 2.2 Hz.
TEST (RealtimeCallback, ANoteOnA44100DeviceSoundsAtItsOwnPitch)
{
    RealtimeFixture f;
    auto synth = loadVst3Synth();
    ASSERT_NE (synth, nullptr);
    f.install (std::move (synth));
    f.startDevice (44100.0, 512);
    EXPECT_EQ (f.layers->currentSampleRate.load(), 48000.0) << "renders keep the clamped rate";
    f.rt->noteOnPreview (69, 100);

    // 86 x 512 = 44032 samples, a whole number of blocks, so the copy loop fills the buffer
    // exactly.
    juce::AudioBuffer<float> recorded (1, 86 * 512); // about one second
    for (int pos = 0; pos + 512 <= recorded.getNumSamples(); pos += 512)
    {
        Outputs out (2, 512);
        f.block (out);
        recorded.copyFrom (0, pos, out.buffer, 0, 0, 512);
    }
    const double hz = measuredFrequency (recorded, 44100.0);
    EXPECT_NEAR (hz, 440.0, 440.0 * 0.005);
}

// Allocating can take a lock or wait for the system, which a running audio callback cannot afford.
// The first blocks after a start are left out of the count, and one counted block carries a note.
TEST (RealtimeCallback, SteadyBlocksAllocateNothing)
{
    for (const bool vst3 : { false, true })
    {
        SCOPED_TRACE (vst3 ? "test synth" : "scripted");
        RealtimeFixture f;
        if (vst3)
            f.install (loadVst3Synth());
        else
        {
            f.install (std::make_unique<ScriptedInstrument>(), 1);
            f.install (std::make_unique<ScriptedInstrument>(), 2);
        }
        f.startDevice();
        // The output buffer is created once, ahead of the counter, and used again for every block.
        Outputs out (2, 512);
        f.queueNote();
        f.block (out); // the first block after the start logs its path change
        for (int i = 0; i < 4; ++i)
            f.block (out);
        f.queueNote (72); // a traced block with MIDI
        AllocationCounter counter;
        for (int i = 0; i < 8; ++i)
            f.rt->audioDeviceIOCallbackWithContext (nullptr, 0, out.pointers(), 2, 512, {});
        EXPECT_EQ (counter.count(), 0);
        // Shows that the counted blocks were really rendered; a callback that returned early would
        // allocate nothing either.
        EXPECT_GT (out.peak(), 0.0f);
    }
}

// ---- hardware input path --------------------------------------------------------------------------

struct HardwareFixture : RealtimeFixture
{
    HardwareFixture() { rt->hardwareSource = true; }
    // Runs one callback with the given input channels. Without an output it passes no output
    // channels, as an input-only device does; with one, input and output arrive in the same call.
    void inputBlock (std::vector<std::vector<float>>& channels, int samples, Outputs* out = nullptr)
    {
        std::vector<const float*> ptrs;
        for (auto& c : channels)
            ptrs.push_back (c.data());
        rt->audioDeviceIOCallbackWithContext (ptrs.data(), (int) ptrs.size(), out != nullptr ? out->pointers() : nullptr,
                                              out != nullptr ? out->buffer.getNumChannels() : 0, samples, {});
    }
};

TEST (RealtimeHardwarePath, MeterRanksChannelsByPeak)
{
    struct MeterCase
    {
        std::vector<float> peaks;
        // With a single channel the second place falls back to channel 0 as well, so both indices
        // stay valid.
        int loudest, second;
    };
    const MeterCase cases[] = {
        { { 0.1f, 0.5f, 0.3f }, 1, 2 },
        { { 0.5f, 0.5f, 0.1f }, 0, 1 }, // ties keep the earlier channel
        { { 0.2f }, 0, 0 },
        { { 0.0f, 0.0f }, 0, 1 },
        { { 0.1f, 0.3f, 0.6f }, 2, 1 },
    };
    for (const auto& c : cases)
    {
        // A new fixture for each case, so no peak from the case before influences the ranking.
        HardwareFixture f;
        std::vector<std::vector<float>> in;
        for (float p : c.peaks)
            in.push_back (std::vector<float> (64, p));
        f.inputBlock (in, 64);
        EXPECT_EQ (f.rt->loudestInputChannel.load(), c.loudest);
        EXPECT_EQ (f.rt->secondLoudestInputChannel.load(), c.second);
        EXPECT_EQ (f.rt->inputMeterChannel.load(), (int) c.peaks.size());
        EXPECT_NEAR (f.rt->inputPeak.load(), *std::max_element (c.peaks.begin(), c.peaks.end()), 1e-6f);
    }
}

// Feeds 4 x 384 = 1536 samples into a capture of 1000. The first three blocks would make 1152, so
// only 232 samples of the third are taken and none of the fourth.
TEST (RealtimeHardwarePath, CaptureTakesExactlyItsLengthAndLatchesChannels)
{
    HardwareFixture f;
    f.rt->dualMonoInput = true;
    f.capture.arm (1000);
    std::vector<std::vector<float>> in { std::vector<float> (384, 0.0f), std::vector<float> (384, 0.0f) };
    // The silent block is still recorded and moves the write position; only the choice of the
    // channel waits for a signal.
    f.inputBlock (in, 384); // silence latches nothing
    EXPECT_EQ (f.capture.captureLeftChannel.load(), -1);
    in[1].assign (384, 0.25f);
    f.inputBlock (in, 384);
    EXPECT_EQ (f.capture.captureLeftChannel.load(), 1);
    EXPECT_EQ (f.capture.captureRightChannel.load(), 1) << "mono takes one channel for both sides";
    // Changing channels in the middle of a note would make the recording jump, so the choice stays
    // for the rest of the capture.
    in[0].assign (384, 0.9f); // louder now, but the latch holds
    f.inputBlock (in, 384);
    f.inputBlock (in, 384);
    EXPECT_EQ (f.capture.captureWritePos.load(), 1000);
    juce::AudioBuffer<float> read;
    ASSERT_EQ (f.capture.read (read), 1000);
    // Sample 500 lies in the second block (384 to 767) and sample 999 in the third. The third
    // still reads 0.25 and not 0.9, because channel 1 stays latched. Sample 100 belongs to the
    // silent start.
    EXPECT_EQ (read.getSample (0, 500), 0.25f);
    EXPECT_EQ (read.getSample (1, 999), 0.25f);
    EXPECT_EQ (read.getSample (0, 100), 0.0f);
}

// Input and output blocks arrive in separate calls here and meet in the ring. The reader starts
// only when enough is stored, and its speed is then adjusted slightly to follow the fill.
TEST (RealtimeHardwarePath, MonitorRingPlaysOnceFilledAndDriftsWithTheFill)
{
    HardwareFixture f;
    // With equal rates on both sides, a ratio away from 1 can only come from the fill of the ring.
    f.rt->monitorInputSampleRate = 48000.0;
    f.rt->monitorOutputSampleRate = 48000.0;
    std::vector<std::vector<float>> in { std::vector<float> (256, 0.5f) };

    // Not enough in the ring: silence, the reader stays.
    f.inputBlock (in, 256);
    Outputs out (3, 512);
    f.block (out);
    EXPECT_EQ (out.peak(), 0.0f);
    EXPECT_EQ (f.rt->monitorRingReadPos.load(), 0);

    // Together with the first block the ring now has received 9 x 256 = 2304 samples, enough for
    // the reader to start.
    for (int i = 0; i < 8; ++i)
        f.inputBlock (in, 256);
    f.block (out);
    EXPECT_NEAR (out.buffer.getSample (0, 100), 0.5f * 0.92f, 1e-5f);
    EXPECT_NEAR (out.buffer.getSample (2, 100), 0.5f * 0.92f, 1e-5f) << "the third channel carries (L + R) / 2";
    EXPECT_GT (f.rt->monitorRingReadPos.load(), 0);

    // A fill far above the target pulls the ratio towards 1.002.
    f.rt->resetMonitorRing();
    // Each round writes 2048 samples but plays only 512, so the fill stays far too high. The ratio
    // rises to its limit, and the upper check shows that it goes no further, which keeps the
    // change of pitch tiny.
    for (int i = 0; i < 200; ++i)
    {
        std::vector<std::vector<float>> big { std::vector<float> (2048, 0.1f) };
        f.inputBlock (big, 2048);
        f.block (out);
    }
    EXPECT_GT (f.rt->monitorDriftRatio.load(), 1.0019);
    EXPECT_LE (f.rt->monitorDriftRatio.load(), 1.002 + 1e-9);
}

// Input and output share one callback here, so the sound does not pass through the ring: 0.25 x
// 2.0 x 0.92 = 0.46 on both sides, although only one input channel exists.
TEST (RealtimeHardwarePath, DirectMonitoringUsesOneChannelForBothSidesWhenSingle)
{
    HardwareFixture f;
    const std::atomic<float> volume { 2.0f };
    f.rt->hardwarePreviewGainSource = &volume;
    std::vector<std::vector<float>> in { std::vector<float> (64, 0.25f) };
    Outputs out (2, 64);
    f.inputBlock (in, 64, &out);
    EXPECT_NEAR (out.buffer.getSample (0, 3), 0.25f * 2.0f * 0.92f, 1e-6f);
    EXPECT_NEAR (out.buffer.getSample (1, 3), 0.25f * 2.0f * 0.92f, 1e-6f);
    EXPECT_EQ (f.rt->monitorLeftChannel.load(), 0);
    EXPECT_EQ (f.rt->monitorRightChannel.load(), 0);
}

// ---- device start and stop ------------------------------------------------------------------------

TEST (RealtimeDevice, IgnoredStopsKeepThePluginArmedOnce)
{
    RealtimeFixture f;
    f.install (std::make_unique<ScriptedInstrument>());
    f.startDevice();
    ASSERT_TRUE (f.layers->pluginReady.load());
    // Announces one stop that is expected and must not disarm the plugin. The first stop uses up
    // the count without touching the plugin, and the second takes its full effect.
    f.rt->ignoredDeviceStops = 1;
    f.rt->audioDeviceStopped();
    EXPECT_TRUE (f.layers->pluginReady.load());
    EXPECT_EQ (f.rt->ignoredDeviceStops.load(), 0);
    f.rt->audioDeviceStopped();
    EXPECT_FALSE (f.layers->pluginReady.load());
    EXPECT_FALSE (f.layers->pluginPreparedForRealtime.load());
}

TEST (RealtimeDevice, StartPreparesAtTheDeviceRateAndAnOutputlessDeviceNothing)
{
    RealtimeFixture f;
    auto* synth = static_cast<ScriptedInstrument*> (f.install (std::make_unique<ScriptedInstrument>()));
    // The last two arguments are the input and output channels: 2 in, 0 out. Such a device sets
    // the monitor's input rate but must not make the plugin ready.
    FakeAudioDevice inputOnly (44100.0, 256, 2, 0);
    f.rt->audioDeviceAboutToStart (&inputOnly);
    EXPECT_FALSE (f.layers->pluginReady.load());
    EXPECT_EQ (f.rt->monitorInputSampleRate.load(), 44100.0);

    FakeAudioDevice output (44100.0, 256, 0, 2);
    f.rt->audioDeviceAboutToStart (&output);
    EXPECT_TRUE (f.layers->pluginReady.load());
    EXPECT_EQ (synth->lastPreparedRate, 44100.0);
    EXPECT_EQ (synth->lastPreparedBlock, 256);
    // The plugin is prepared at the device's 44100 Hz for live play, while this rate, which
    // renders use, stays at 48000.
    EXPECT_EQ (f.layers->currentSampleRate.load(), 48000.0);
    EXPECT_TRUE (f.layers->firstRealtimeCallbackPending.load());
    EXPECT_EQ (f.rt->monitorOutputSampleRate.load(), 44100.0);
}

// Also covers the limits of the arguments: note 200 becomes 127, the highest MIDI note. A velocity
// of 0 becomes 1, because a note-on with velocity 0 means note-off in MIDI.
TEST (RealtimeDevice, PreviewVelocityZeroQueuesOneAndAJobDropsPreviews)
{
    RealtimeFixture f;
    f.install (std::make_unique<ScriptedInstrument>());
    f.rt->noteOnPreview (200, 0);
    {
        const juce::ScopedLock lock (f.layers->pluginMidiQueueLock);
        for (const auto meta : f.layers->pluginMidiQueue)
        {
            EXPECT_EQ (meta.getMessage().getVelocity(), 1);
            EXPECT_EQ (meta.getMessage().getNoteNumber(), 127);
        }
    }
    std::atomic<bool> job { true };
    f.rt->offlineJobRunning = &job;
    f.rt->noteOnPreview (60, 100);
    f.rt->noteOffPreview (60);
    // Still the one event from before the job: neither the note-on nor the note-off for 60 was
    // added. It also proves that the loop above had an event to check.
    EXPECT_EQ (f.queued(), 1);
}
} // namespace
