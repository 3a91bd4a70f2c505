// The isolated-host client against a fake runtime host that acts as its "plugin" file says: the
// start outcomes, the command file's bytes, two threads sending at once, renders (a WAV written
// slowly is never taken early, cancel, no host), and through PluginLayers the exit check and the
// restart budget on an injected clock.

#include "ScanTestSupport.h"

#include "plugins/IsolatedHostClient.h"
#include "plugins/PluginLayers.h"

#include <csignal>
#include <thread>

namespace
{
using namespace corvanta::test;

// Gives a test its own client, clock and folder. The clock is declared before the client that
// takes it, so it is built first and destroyed last, and a change a test makes to clock.now is
// what the client sees next. No host runs until the test starts one.
struct HostFixture
{
    TempFolder temp;
    ManualClock clock;
    IsolatedHostClient client { clock };

    HostFixture()
    {
        // The fake host stands in for the real helper, and the state file, command file and data
        // folder sit in this fixture's temp folder, so nothing an earlier test left behind can be
        // read as an answer.
        client.helperExecutable = fakeRuntimeHost();
        client.stateFile = temp.file ("plugin-runtime-host-state.txt");
        client.commandFile = temp.file ("plugin-runtime-host-command.txt");
        client.dataFolder = temp.file ("data");
    }

    // Writes the behaviour lines into a file and returns a description whose identifier is that
    // file's path, which is how the script reaches the fake host. An empty list still makes a
    // file, holding one newline.
    juce::PluginDescription plugin (const juce::StringArray& behaviour)
    {
        // The counter goes up before use, giving plugin-1.vst3, then plugin-2.vst3, so a second
        // start in one test gets its own script and does not overwrite the one the first host was
        // given.
        auto file = temp.file ("plugin-" + juce::String (++plugins) + ".vst3");
        file.replaceWithText (behaviour.joinIntoString ("\n") + "\n");
        return makeDescription ("Fake", "VST3", file.getFullPathName());
    }

    // Splits the fake host's log into commands at each "\n--\n". Text after the last separator is
    // left out, so an entry still being written is not returned: "A\n--\nB" gives just "A". A log
    // that does not exist yet gives an empty array.
    juce::StringArray loggedCommands (const juce::File& log) const
    {
        juce::StringArray commands;
        auto text = log.loadFileAsString();
        // The separator is four characters long, so end + 4 lands on the first character of the
        // next entry. The text shrinks each round, which ends the loop.
        for (int end; (end = text.indexOf ("\n--\n")) >= 0; text = text.substring (end + 4))
            commands.add (text.substring (0, end));
        return commands;
    }

    int plugins = 0;
};

TEST (IsolatedHostClient, StartOutcomes)
{
    // One scripted host and what start() must make of it. The error is the exact text expected,
    // empty for a start that succeeds.
    struct Row
    {
        const char* name;
        juce::StringArray behaviour;
        bool started;
        const char* error;
    };
    const Row rows[] = {
        { "running", { "state=running" }, true, "" },
        { "running after a delay", { "startDelayMs=200", "state=running" }, true, "" },
        { "fail with reason", { "state=fail", "reason=no-types-found", "exit=none" }, false, "no-types-found" },
        { "fail without reason", { "state=fail", "exit=none" }, false, "runtime-host-failed" },
        { "fail, then exits", { "state=fail", "reason=runtime-host-audio-device-missing", "exit=4" }, false,
          "runtime-host-audio-device-missing" },
        { "exits while starting", { "state=starting", "exit=0" }, false, "runtime-host-exited" },
    };
    for (const auto& row : rows)
    {
        // Each row gets a new fixture, so a state file written by the previous row's host cannot
        // decide this one.
        HostFixture f;
        juce::String error;
        EXPECT_EQ (f.client.start (f.plugin (row.behaviour), error), row.started) << row.name;
        EXPECT_EQ (error, row.error) << row.name;
        // State 2 is a running host and 0 is none. A failed start has to come back to 0 and not
        // stay at 1, the value seen while a start is under way.
        EXPECT_EQ (f.client.runtimeHostState.load(), row.started ? 2 : 0) << row.name;
        // An exit during start-up is seen at once, not after the 120 s limit.
        EXPECT_LT (f.clock.now.load() - 1700000000000, 20000) << row.name;
        // Also called after the rows that failed, so stop() has to cope with a client that has no
        // running host.
        f.client.stop();
        EXPECT_FALSE (f.client.isRunning()) << row.name;
    }
}

TEST (IsolatedHostClient, StartGivesUpAfter120000msOnTheInjectedClock)
{
    HostFixture f;
    // Nothing in this test moves the clock, so the waits inside start() must do it. With real
    // sleeps off, the two minutes pass on the injected clock alone.
    f.clock.realSleeps = false;
    juce::String error;
    const auto before = f.clock.now.load();
    EXPECT_FALSE (f.client.start (f.plugin ({ "state=starting", "exit=none" }), error));
    EXPECT_EQ (error, "runtime-host-timeout");
    EXPECT_GE (f.clock.now.load() - before, 120000);
    // The limit is looked at between waits, so it may be overshot a little: 120030 ms still
    // passes, 120031 does not.
    EXPECT_LT (f.clock.now.load() - before, 120000 + 31);
    EXPECT_FALSE (f.client.isRunning());
}

// Drives a start by hand: beginStart() launches the helper and returns, and each pollStart() takes
// one look and reports the step reached. The test owns the clock, so the limit can be checked to
// the millisecond.
TEST (IsolatedHostClient, AStartUnderWayIsFollowedByPollsUpToItsSettableLimit)
{
    HostFixture f;
    f.clock.realSleeps = false;
    f.client.startLimitMs = 2500;
    juce::String error;
    ASSERT_TRUE (f.client.beginStart (f.plugin ({ "state=starting", "exit=none" }), error)) << error;
    EXPECT_TRUE (f.client.isStarting());
    EXPECT_EQ (f.client.runtimeHostState.load(), 1);
    EXPECT_EQ (f.client.pollStart (error), IsolatedHostClient::StartStep::starting) << "begun without waiting";
    // One millisecond short of the 2500 limit is still starting, and the next millisecond fails,
    // so the limit itself counts as too late. The elapsed time of exactly 2499 also shows that
    // beginStart() and the first poll used up no clock time.
    f.clock.now += 2499;
    EXPECT_EQ (f.client.pollStart (error), IsolatedHostClient::StartStep::starting);
    EXPECT_EQ (f.client.startElapsedMs(), 2499);
    f.clock.now += 1;
    EXPECT_EQ (f.client.pollStart (error), IsolatedHostClient::StartStep::failed);
    EXPECT_EQ (error, "runtime-host-timeout");
    EXPECT_FALSE (f.client.isStarting());
    EXPECT_EQ (f.client.runtimeHostState.load(), 0);

    // A helper that ends while it starts fails the start with its reason; the exit watch, which
    // takes up a running host's death, leaves it to the start.
    ASSERT_TRUE (f.client.beginStart (f.plugin ({ "state=fail", "reason=no-types-found", "exit=1" }), error));
    // Asked before the first poll, when the helper may already have ended. Taking the exit here
    // would report a running host's death for one that never ran, and the start would lose its
    // reason.
    EXPECT_FALSE (f.client.takeUnexpectedExit());
    // The step function is empty because the condition does the work: each check calls
    // pollStart(), and the call that ends the loop is the one that fills in the error.
    ASSERT_TRUE (pollUntil ([] {}, [&] { return f.client.pollStart (error) != IsolatedHostClient::StartStep::starting; }));
    EXPECT_EQ (error, "no-types-found");
    EXPECT_FALSE (f.client.takeUnexpectedExit());
}

TEST (IsolatedHostClient, StartErrorsBeforeAnyProcess)
{
    HostFixture f;
    juce::String error;
    // An identifier of blanks counts as missing. The helper is in place here, so the error can
    // come from the identifier alone.
    EXPECT_FALSE (f.client.start (makeDescription ("X", "VST3", "  "), error));
    EXPECT_EQ (error, "missing-file-identifier");
    f.client.helperExecutable = f.temp.file ("missing-helper");
    // Now the identifier is good and the helper path is not, which separates the second check from
    // the first.
    EXPECT_FALSE (f.client.start (f.plugin ({}), error));
    EXPECT_EQ (error, "runtime-host-helper-missing");
}

TEST (IsolatedHostClient, CommandFileBytesAndOrder)
{
    HostFixture f;
    const auto log = f.temp.file ("commands.log");
    juce::String error;
    ASSERT_TRUE (f.client.start (f.plugin ({ "commandLog=" + log.getFullPathName() }), error)) << error;

    // Set after the start, since starting may move the clock. From here timeMs has a known value
    // and the whole file can be compared byte for byte.
    f.clock.now = 1700000001234;
    f.client.sendCommand ("noteOn", 60, 0);
    juce::MemoryBlock bytes;
    f.client.commandFile.loadFileAsData (bytes);
    // Lines are parted by CRLF with none after the last. A velocity of 0 is a real value and keeps
    // its line, while -1 means there is none.
    EXPECT_EQ (bytes.toString(), "seq=1\r\ncmd=noteOn\r\nnote=60\r\nvelocity=0\r\ntimeMs=1700000001234");

    // With -1 for both, the note and velocity lines are left out altogether. The noteOff further
    // down drops the velocity alone, so each is decided by itself.
    f.client.sendCommand ("allNotesOff", -1, -1);
    EXPECT_EQ (f.client.commandFile.loadFileAsString(), "seq=2\r\ncmd=allNotesOff\r\ntimeMs=1700000001234");
    // The host reads the file as it finds it; the last one it read is the last one written.
    ASSERT_TRUE (pollUntil ([] {}, [&] { return f.loggedCommands (log).strings.getLast().startsWith ("seq=2\r\ncmd=allNotesOff"); }));

    // A start begins a new numbering.
    ASSERT_TRUE (f.client.start (f.plugin ({}), error));
    f.client.sendCommand ("noteOff", 61, -1);
    EXPECT_EQ (f.client.commandFile.loadFileAsString(), "seq=1\r\ncmd=noteOff\r\nnote=61\r\ntimeMs=" + juce::String (f.clock.now.load()));
}

TEST (IsolatedHostClient, CommandsToNoHostAreDropped)
{
    HostFixture f;
    // The client was never started. The command must not be written, or a host started later could
    // find it and play a stale note.
    f.client.sendCommand ("noteOn", 60, 100);
    EXPECT_FALSE (f.client.commandFile.exists());
    juce::AudioBuffer<float> out;
    EXPECT_FALSE (f.client.render (60, 100, 100, 0, 48000.0, {}, out, nullptr));
    EXPECT_FALSE (f.client.commandFile.exists());
}

TEST (IsolatedHostClient, TwoSendingThreadsLandEveryFileInSeqOrder)
{
    HostFixture f;
    const auto log = f.temp.file ("commands.log");
    juce::String error;
    ASSERT_TRUE (f.client.start (f.plugin ({ "commandLog=" + log.getFullPathName() }), error)) << error;

    // Both threads share the one client. The fixture is captured by reference, which holds because
    // both threads are joined before it goes out of scope.
    auto send = [&f] (int note) {
        for (int i = 0; i < 60; ++i)
            f.client.sendCommand ("noteOn", note, i);
    };
    std::thread a (send, 10), b (send, 20);
    a.join();
    b.join();
    EXPECT_EQ (f.client.runtimeHostCommandSeq.load(), 120);
    // Two times 60 sends make 120. The file must hold 120 as well: if a number were taken in one
    // step and written in another, a thread holding 119 could be overtaken and then write over
    // 120.
    EXPECT_TRUE (f.client.commandFile.loadFileAsString().startsWith ("seq=120\r\n"));
    ASSERT_TRUE (pollUntil ([] {}, [&] { return f.loggedCommands (log).strings.getLast().startsWith ("seq=120\r\n"); }));

    // The host saw a rising sequence, each file whole.
    juce::int64 last = 0;
    for (const auto& command : f.loggedCommands (log))
    {
        const auto lines = juce::StringArray::fromLines (command);
        ASSERT_TRUE (lines[0].startsWith ("seq=")) << command;
        const auto seq = lines[0].substring (4).getLargeIntValue();
        // Rising, but not by one each time: the file holds one command, so the host may miss some
        // that were replaced before it looked.
        EXPECT_GT (seq, last);
        last = seq;
        // A whole noteOn has five lines, seq, cmd, note, velocity and timeMs, so timeMs sits at
        // index 4. A file cut short gives an empty string there and fails the check instead of
        // reading out of range.
        EXPECT_TRUE (lines[1] == "cmd=noteOn" && lines[2].startsWith ("note=") && lines[4].startsWith ("timeMs=")) << command;
    }
}

TEST (IsolatedHostClient, RenderTakesOnlyAFinishedWav)
{
    HostFixture f;
    const auto log = f.temp.file ("commands.log");
    juce::String error;
    // Written in ten pieces 40 ms apart, sizes last, as JUCE's writer does.
    ASSERT_TRUE (f.client.start (f.plugin ({ "wavChunkMs=40", "commandLog=" + log.getFullPathName() }), error)) << error;

    juce::MemoryBlock state ("plugin state", 12);
    juce::AudioBuffer<float> out;
    // Velocity 300 is out of range on purpose, and the command logged below shows it brought down
    // to 127.
    ASSERT_TRUE (f.client.render (64, 300, 250, 100, 48000.0, state, out, nullptr));
    EXPECT_EQ (out.getNumChannels(), 2);
    // 250 ms at 48000 Hz is 12000 frames and the 100 ms tail is 4800, so 16800 in all and 16799 is
    // the last index. That last sample lies in the final piece written, so a file taken early
    // would not have it.
    EXPECT_EQ (out.getNumSamples(), 12000 + 4800);
    EXPECT_NEAR (out.getSample (0, 16799), 0.25f, 1.0e-4f);
    EXPECT_NEAR (out.getSample (1, 0), 0.064f, 1.0e-4f);

    const auto command = f.loggedCommands (log).strings.getLast();
    EXPECT_TRUE (command.contains ("\r\ncmd=render\r\nnote=64\r\nvelocity=127\r\ndurationMs=250\r\ntailMs=100\r\noutputPath="));
    EXPECT_TRUE (command.contains ("\r\nsampleRate=48000\r\ntimeMs="));
    EXPECT_TRUE (command.contains ("stateBytes=12"));
    // Both exchange files are gone.
    EXPECT_TRUE (f.client.dataFolder.findChildFiles (juce::File::findFiles, false, "autosample-render*").isEmpty());
}

TEST (IsolatedHostClient, RenderOfTheWrongLengthIsNeverTakenAndTimesOut)
{
    HostFixture f;
    juce::String error;
    // 100 ms at 44100 Hz is 4410 frames, and the fake host is told to miss that by one. A readable
    // WAV is therefore not enough: its length must match the request.
    ASSERT_TRUE (f.client.start (f.plugin ({ "wavFramesDelta=-1" }), error)) << error;
    juce::AudioBuffer<float> out;
    const auto before = f.clock.now.load();
    EXPECT_FALSE (f.client.render (60, 100, 100, 0, 44100.0, {}, out, nullptr, 3000));
    // The last argument of render() is a limit in milliseconds on the injected clock. The wrong
    // file is passed over until that limit is reached, and the exchange files are cleared away
    // after the failure too.
    EXPECT_GE (f.clock.now.load() - before, 3000);
    EXPECT_TRUE (f.client.dataFolder.findChildFiles (juce::File::findFiles, false, "autosample-render*").isEmpty());
}

TEST (IsolatedHostClient, CancelEndsAPendingRender)
{
    HostFixture f;
    juce::String error;
    ASSERT_TRUE (f.client.start (f.plugin ({ "wavChunkMs=1000" }), error)) << error;
    // Written by the cancelling thread while render() reads it on this one, so it has to be
    // atomic.
    std::atomic<bool> cancel { false };
    juce::AudioBuffer<float> out;
    std::thread canceller ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        cancel = true;
    });
    // Measured in real time, not on the injected clock. At a second for each of the ten pieces the
    // WAV needs far longer than 5 s, so returning sooner shows that the cancel ended the wait.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE (f.client.render (60, 100, 1000, 0, 48000.0, juce::MemoryBlock ("s", 1), out, &cancel));
    canceller.join();
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));
    // Looks for the state file alone, because the host can still be writing its WAV after the
    // client has given up on it.
    EXPECT_FALSE (juce::File (f.client.dataFolder).findChildFiles (juce::File::findFiles, false, "autosample-render-state-*").size() > 0);
}

TEST (IsolatedHostClient, AStateExchangeTheHostDoesNotFinishFailsWithItsReasonAndLeavesNoFile)
{
    // The fake host never takes a state nor writes one: it either stays silent or dies meanwhile.
    for (const bool hostDies : { false, true })
        for (const bool reading : { false, true })
        {
            SCOPED_TRACE (juce::String (reading ? "read" : "send") + (hostDies ? ", host dies" : ", no answer"));
            HostFixture f;
            const auto pidFile = f.temp.file ("host.pid");
            juce::String error;
            ASSERT_TRUE (f.client.start (f.plugin ({ "pidFile=" + pidFile.getFullPathName() }), error)) << error;
            std::thread killer;
            if (hostDies)
                killer = std::thread ([&pidFile] {
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
                    // The pid file may be missing or empty, which reads as 0. kill() with 0 or a
                    // negative number would signal a whole process group, this test's own
                    // included, hence the check for a positive pid.
                    const auto pid = pidFile.loadFileAsString().trim().getIntValue();
                    if (pid > 0)
                        ::kill (pid, SIGKILL);
                });
            // The limits keep the two endings apart. A dying host gets 600000 ms, so running out
            // of time cannot be what ended the call, while a silent one gets 600 ms, which must
            // pass in full.
            const int limitMs = hostDies ? 600000 : 600;
            const auto before = f.clock.now.load();
            juce::String problem;
            // Reading returns an optional and sending a bool. Both come down to whether the
            // exchange finished, with the reason in problem.
            const bool done = reading ? f.client.readPluginState (problem, limitMs).has_value()
                                      : f.client.sendPluginState (juce::MemoryBlock ("plugin state", 12), problem, limitMs);
            // The thread exists just in the rows where the host dies. A std::thread destroyed
            // while still joinable would end the whole program.
            if (killer.joinable())
                killer.join();
            EXPECT_FALSE (done);
            EXPECT_EQ (problem, hostDies ? "its isolated host ended" : "its isolated host did not answer");
            if (hostDies)
                EXPECT_LT (f.clock.now.load() - before, limitMs) << "a host that died is seen at once";
            else
                EXPECT_GE (f.clock.now.load() - before, limitMs);
            EXPECT_TRUE (f.client.dataFolder.findChildFiles (juce::File::findFiles, false, "autosample-render-state-*").isEmpty());
            f.client.stop();
        }
}

// ---- Through the layers: exit check and restart ---------------------------------------------

struct LayerHooks : PluginLayersHooks
{
    // Keeps each status in the order shown. Tests compare the count as well as the last text,
    // since a repeated message would leave last() unchanged.
    juce::StringArray statuses;
    int chosen = 2;
    bool hardware = false, busy = false;
    void setStatusText (const juce::String& t) override { statuses.add (t); }
    bool isHardwareSource() override { return hardware; }
    bool isJobOrCalibrationRunning() override { return busy; }
    int getChosenItemId (int) override { return chosen; }
    juce::String last() const { return statuses.isEmpty() ? juce::String() : statuses[statuses.size() - 1]; }
};

// Builds PluginLayers over a real test plugin with the fake host behind it. The host list entry
// decides whether the layers may fall back to in-process play: a plain name allows it, and a
// "require:" prefix forbids it.
struct IsolatedLayersFixture : CatalogueFixture
{
    ManualClock clock;
    LayerHooks layerHooks;
    std::unique_ptr<PluginLayers> layers;
    juce::File behaviourFile { temp.file ("host-behaviour.txt") };
    // The plugin here is a real bundle that cannot carry script lines, so the fake host finds its
    // script through this environment variable instead.
    ScopedEnvironmentVariable behaviour { "CORVANTA_FAKE_HOST_BEHAVIOUR", behaviourFile.getFullPathName() };

    IsolatedLayersFixture (const juce::String& hostListEntry, const juce::StringArray& hostBehaviour)
    {
        behaviourFile.replaceWithText (hostBehaviour.joinIntoString ("\n") + "\n");
        catalogue->ensureClapFormatRegistered();
        // The entry and the first script are in place before the layers exist, so the first load
        // already sees both.
        catalogue->addToIsolatedHostList (hostListEntry);
        layers = std::make_unique<PluginLayers> (*catalogue, &layerHooks, clock);
        layers->isolatedHost.helperExecutable = fakeRuntimeHost();
        juce::OwnedArray<juce::PluginDescription> found;
        for (auto* format : catalogue->formatManager.getFormats())
            if (format->getName() == "VST3")
                format->findAllTypesForFile (found, testSynthBundle().getFullPathName());
        // If the scan finds nothing, chooserTypes stays empty, and the tests assert on that before
        // they load anything. The index 0 points at the type just added.
        if (! found.isEmpty())
        {
            layers->chooserTypes.add (*found[0]);
            layers->layer1ChooserIndices.add (0);
            catalogue->knownPluginList.addType (*found[0]);
        }
    }
    // Ends the layers, and any host they run, before the members go. Left to the normal order, the
    // environment variable and the script's path would be destroyed first.
    ~IsolatedLayersFixture() { layers.reset(); }

    // Rewrites the same script file. It is for the next host to be started, so call it before the
    // load or tick that starts one.
    void setHostBehaviour (const juce::StringArray& lines) { behaviourFile.replaceWithText (lines.joinIntoString ("\n") + "\n"); }
};

TEST (IsolatedHostLayers, HostExitSwitchesToInProcessPlayWithoutRestart)
{
    IsolatedLayersFixture f ("CorvantaTestSynth|", { "exitOnNote=99" });
    ASSERT_FALSE (f.layers->chooserTypes.isEmpty());
    f.layers->loadSelectedPlugin();
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    ASSERT_TRUE (f.layerHooks.last().endsWith (" Isolated runtime active.")) << f.layerHooks.last();
    EXPECT_TRUE (f.layers->pluginReady);
    EXPECT_FALSE (f.layers->isDualLayerSupported());

    // Note 99 is the one the script ends on, so the host dies while running and not while
    // starting.
    f.layers->sendRuntimeHostCommand ("noteOn", 99, 100);
    // The timer tick is what notices the exit and switches over, so the wait has to keep calling
    // it.
    ASSERT_TRUE (pollUntil ([&] { f.layers->timerTick (nullptr); },
                            [&] { return f.layers->isolatedHost.runtimeHostState.load() == 0; }));
    EXPECT_EQ (f.layerHooks.last(), "Isolated runtime plugin process exited. Switched back to in-process plugin.");
    // With a plain entry the in-process plugin takes over, so the layers stay ready although the
    // host is gone.
    EXPECT_TRUE (f.layers->pluginReady);
    EXPECT_TRUE (f.layers->runtimeHostPluginId.isEmpty());
    EXPECT_TRUE (f.catalogue->hostDiagnosticsLogFile.loadFileAsString().contains ("runtime host: worker exited unexpectedly"));

    // Not blocked: no restart, however long we wait.
    f.clock.now += 10000;
    f.layers->timerTick (nullptr);
    EXPECT_EQ (f.layerHooks.last(), "Isolated runtime plugin process exited. Switched back to in-process plugin.");
}

TEST (IsolatedHostLayers, StrictEntryRestartsAtMostThreeTimesThenRepeatsTheGiveUp)
{
    IsolatedLayersFixture f ("require:CorvantaTestSynth|", { "state=fail", "reason=boom", "exit=1" });
    ASSERT_FALSE (f.layers->chooserTypes.isEmpty());
    f.layers->loadSelectedPlugin();
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    EXPECT_TRUE (f.layerHooks.last().endsWith (" Isolated runtime failed (boom). In-process blocked for safety."))
        << f.layerHooks.last();
    EXPECT_FALSE (f.layers->pluginReady);
    EXPECT_TRUE (f.layers->isolationFallbackBlocked);

    // The first tick after the load retries at once, then at least 2000 ms apart.
    const auto t0 = f.clock.now.load();
    f.layers->timerTick (nullptr);
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    EXPECT_EQ (f.layerHooks.last(), "Isolated host restart attempt 1 failed (boom). Retrying...");
    // Read back from the layers, as finishing the start may have moved the clock. The next gap
    // counts from this time: 1999 ms later the tick shows nothing, and 2000 ms later it makes
    // attempt 2.
    const auto attempt1 = f.layers->runtimeHostLastRestartMs;
    EXPECT_GE (attempt1, t0);

    f.clock.now = attempt1 + 1999;
    const int shown = f.layerHooks.statuses.size();
    f.layers->timerTick (nullptr);
    EXPECT_EQ (f.layerHooks.statuses.size(), shown);

    f.clock.now = attempt1 + 2000;
    f.layers->timerTick (nullptr);
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    EXPECT_EQ (f.layerHooks.last(), "Isolated host restart attempt 2 failed (boom). Retrying...");
    f.clock.now = f.layers->runtimeHostLastRestartMs + 2000;
    f.layers->timerTick (nullptr);
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    // The third failure uses up the budget, so the text changes from "Retrying..." to asking for a
    // reload.
    EXPECT_EQ (f.layerHooks.last(), "Isolated host restart failed (boom). Please reload plugin.");
    const auto attempt3 = f.layers->runtimeHostLastRestartMs;

    // After that the ticks start no host and repeat the give-up message every 2500 ms. Nothing
    // shows at 2499, one message at 2500 and another at 5000, which makes the count before + 2.
    f.clock.now = attempt3 + 2499;
    const int before = f.layerHooks.statuses.size();
    f.layers->timerTick (nullptr);
    EXPECT_EQ (f.layerHooks.statuses.size(), before);
    f.clock.now = attempt3 + 2500;
    f.layers->timerTick (nullptr);
    EXPECT_EQ (f.layerHooks.last(), "Isolated host failed repeatedly. Please reload plugin.");
    f.clock.now = attempt3 + 5000;
    f.layers->timerTick (nullptr);
    EXPECT_EQ (f.layerHooks.statuses.size(), before + 2);

    // A recovery resets the budget.
    f.setHostBehaviour ({ "state=running" });
    // All three attempts are spent, so the counter is put back by hand. Otherwise the next tick
    // would find no budget left and start nothing.
    f.layers->runtimeHostRestartAttempts = 0;
    f.clock.now += 2000;
    f.layers->timerTick (nullptr);
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    EXPECT_EQ (f.layerHooks.last(), "Isolated host recovered automatically for CorvantaTestSynth.");
    EXPECT_TRUE (f.layers->pluginReady);
    EXPECT_EQ (f.layers->runtimeHostRestartAttempts, 0);
}

TEST (IsolatedHostLayers, RenderThroughTheLayersUsesTheLoadedPluginsState)
{
    IsolatedLayersFixture f ("CorvantaTestSynth|", {});
    const auto log = f.temp.file ("commands.log");
    // The log path needs the fixture's folder, so the script is written after construction, but
    // before the load that starts the host.
    f.setHostBehaviour ({ "commandLog=" + log.getFullPathName() });
    ASSERT_FALSE (f.layers->chooserTypes.isEmpty());
    f.layers->loadSelectedPlugin();
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    ASSERT_TRUE (f.layers->isolatedHost.isRunning());

    f.layers->currentSampleRate = 48000.0;
    juce::AudioBuffer<float> out;
    // Lengths go in as frames and reach the host as milliseconds: 4800 at 48000 Hz is 100 ms and
    // 2400 is 50 ms, giving 7200 frames back. Velocity 0 is raised to 1, the low end of the range.
    ASSERT_TRUE (f.layers->renderNoteInIsolatedHost (60, 0, 4800, 2400, out));
    EXPECT_EQ (out.getNumSamples(), 7200);
    const auto command = log.loadFileAsString();
    EXPECT_TRUE (command.contains ("velocity=1\r\ndurationMs=100\r\ntailMs=50\r\n"));
    juce::MemoryBlock state;
    // The in-process instance stays loaded beside the host, and its state is what goes with the
    // render, so the size the host logged must equal the size asked for here.
    f.layers->pluginInstance->getStateInformation (state);
    EXPECT_TRUE (command.contains ("stateBytes=" + juce::String ((int) state.getSize()))) << command;

    f.layers->unloadPlugin();
    EXPECT_FALSE (f.layers->renderNoteInIsolatedHost (60, 100, 4800, 0, out));
}
} // namespace

TEST (IsolatedHostLayers, TheRestartWaitsWhileTheHardwareSourceAJobOrARunningHostHoldsIt)
{
    // A strict entry whose helper fails: the screen's timer would restart it, but not while the
    // hardware source is chosen, not while a job or a calibration runs, and never while a host
    // runs. Each row is one tick long after the restart gap.
    IsolatedLayersFixture f ("require:CorvantaTestSynth|", { "state=fail", "reason=boom", "exit=1" });
    ASSERT_FALSE (f.layers->chooserTypes.isEmpty());
    f.layers->loadSelectedPlugin();
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    ASSERT_TRUE (f.layers->isolationFallbackBlocked);
    // No host is running at this point, so in the rows below the hardware and busy flags alone can
    // be what holds the restart back.
    ASSERT_FALSE (f.layers->isolatedHost.isRunning());

    struct Case
    {
        const char* why;
        bool hardware, busy;
    };
    for (const auto& c : { Case { "the hardware source", true, false }, Case { "a job or calibration", false, true },
                           Case { "both", true, true } })
    {
        SCOPED_TRACE (c.why);
        f.layerHooks.hardware = c.hardware;
        f.layerHooks.busy = c.busy;
        const int shown = f.layerHooks.statuses.size();
        f.clock.now += 10000;
        f.layers->timerTick (nullptr);
        EXPECT_FALSE (f.layers->isIsolatedHostStarting());
        // A tick that is held back must not use up an attempt or show a status, or a long job
        // would eat the budget before the first real try.
        EXPECT_EQ (f.layers->runtimeHostRestartAttempts, 0);
        EXPECT_EQ (f.layerHooks.statuses.size(), shown);
    }

    // Free again, the next tick restarts; a host that then runs is never restarted, however long.
    f.layerHooks.hardware = f.layerHooks.busy = false;
    // The script has to change before the tick, because that tick starts the host that reads it.
    f.setHostBehaviour ({ "state=running" });
    f.clock.now += 10000;
    f.layers->timerTick (nullptr);
    ASSERT_TRUE (finishIsolatedHostStart (*f.layers));
    EXPECT_EQ (f.layerHooks.last(), "Isolated host recovered automatically for CorvantaTestSynth.");
    ASSERT_TRUE (f.layers->isolatedHost.isRunning());
    const int shown = f.layerHooks.statuses.size();
    // Three ticks, each 10000 ms on and so well past the 2000 ms gap. Time alone would allow a
    // restart each time, which leaves the running host as the reason there is none.
    for (int i = 0; i < 3; ++i)
    {
        f.clock.now += 10000;
        f.layers->timerTick (nullptr);
        EXPECT_FALSE (f.layers->isIsolatedHostStarting());
    }
    EXPECT_EQ (f.layerHooks.statuses.size(), shown);
    EXPECT_EQ (f.layers->runtimeHostRestartAttempts, 0);
}
