// Plugins that throw from every call the engine makes (reset, prepare, process, parameter changes,
// state), with a std::exception and with a foreign throw: the calibration and the job end failed,
// naming the plugin, the step and the exception, give the plugin back reset, and the program goes on.

#include "RealtimeTestSupport.h"

#include "autosampler/engine/JobHelpers.h"

#include "plugins/PluginCallGuard.h"

using namespace corvanta::test;

namespace
{
struct Fault
{
    // Label for the trace output. The step below is the wording expected in the failure message,
    // and the two can differ, as with "state save" and "getStateInformation".
    const char* what;
    // Sets the one switch on the instrument that makes the chosen call throw. It runs after the
    // engine is built, so construction itself meets a plugin that behaves.
    std::function<void (ScriptedInstrument&)> arm;
    const char* step;
    const char* text; // the std::exception's text
};

/** An engine over the scripted instrument, with a screen that records the statuses. */
struct ScriptedEngine
{
    ScriptedEngine()
    {
        auto instrument = std::make_unique<ScriptedInstrument>();
        // The raw pointer is taken before ownership moves into the layer. It lets the tests switch
        // faults on and off, and stays valid as long as layer1 holds the instrument.
        plugin = instrument.get();
        layers.layer1 = std::move (instrument);
        engine.onStatus = [this] (const juce::String& s) { statuses.add (s); };
        engine.restoreDeviceAfterOfflineRender = [this] { ++restores; };
        engine.flushPluginStateAfterCalibrationSilence = [this] { ++flushes; };
        engine.onSamplesReady = [this] (std::vector<SampleModel>, bool, juce::String) { ++handOvers; };
    }
    AutosampleTestFolders folders;
    // Declared before the engine, which keeps its address: members are built in this order and
    // destroyed in reverse, so the layers outlive the engine.
    TestLayers layers;
    ScriptedInstrument* plugin = nullptr;
    AutosampleEngine engine { &layers, nullptr };
    juce::StringArray statuses;
    int restores = 0, flushes = 0, handOvers = 0;
    // Returns an empty string before the first status, so a waiting loop can poll it from the
    // start without indexing an empty array.
    juce::String last() const { return statuses.isEmpty() ? juce::String() : statuses[statuses.size() - 1]; }
};
} // namespace

TEST (PluginCallGuard, AnyThrowBecomesAFailureNamingPluginStepAndText)
{
    ScriptedInstrument plugin;
    EXPECT_EQ (pluginNameForFailure (&plugin), "Scripted");
    EXPECT_EQ (pluginNameForFailure (nullptr), "the plugin");
    // A call that returns normally gives an empty result, which tests as false; only a throw
    // yields a failure object.
    EXPECT_FALSE (guardPluginCall ("Scripted", "reset", [] {}));

    const auto standard = guardPluginCall ("Scripted", "reset", [] { throw std::runtime_error ("boom"); });
    ASSERT_TRUE (standard);
    EXPECT_EQ (standard->describe(), "Scripted threw in reset: boom");
    // An int is no std::exception, so there is no text to read and the description says "unknown
    // exception". The empty name is replaced by "the plugin".
    const auto foreign = guardPluginCall ({}, "process", [] { throw 42; });
    ASSERT_TRUE (foreign);
    EXPECT_EQ (foreign->describe(), "the plugin threw in process: unknown exception");
    // Running out of memory is told apart from other throws by its own flag, so a caller can treat
    // it differently without parsing the text.
    const auto memory = guardPluginCall ("Scripted", "process", [] { throw std::bad_alloc(); });
    ASSERT_TRUE (memory);
    EXPECT_TRUE (memory->outOfMemory);

    // A deeper call names its own plugin; the outer guard keeps that name.
    plugin.throwOnReset = true;
    // The inner call on the plugin attaches "Scripted" and "reset" before the throw leaves it. The
    // outer guard, given "Layer 1" and "the render", must pass these on instead of writing its own
    // labels over them.
    const auto inner = guardPluginCall ("Layer 1", "the render", [&] { callPluginOn (&plugin, "reset", [&] { plugin.reset(); }); });
    ASSERT_TRUE (inner);
    EXPECT_EQ (inner->describe(), "Scripted threw in reset: scripted reset throw");
}

// Runs 2 kinds of throw x 3 steps = 6 calibrations, each with a fresh engine, and then a second
// calibration on the same engine to show that a failure leaves nothing behind that blocks the next
// run.
TEST (PluginFaults, CalibrationWithAThrowingPluginReportsItKeepsTheGainAndGivesThePluginBack)
{
    const Fault faults[] = {
        { "reset", [] (ScriptedInstrument& p) { p.throwOnReset = true; }, "reset", "scripted reset throw" },
        { "process", [] (ScriptedInstrument& p) { p.throwInProcess = true; }, "process", "scripted throw" },
        { "prepare", [] (ScriptedInstrument& p) { p.throwOnPrepare = true; }, "prepare", "scripted prepare throw" },
    };
    for (const bool foreign : { false, true })
        for (const auto& fault : faults)
        {
            SCOPED_TRACE (juce::String (fault.what) + (foreign ? " (foreign throw)" : ""));
            ScriptedEngine f;
            // Set to a known value beforehand, so the comparison after the failure shows that no
            // partly measured gain was stored.
            f.engine.calibrationGain = 2.0f;
            f.plugin->throwForeign = foreign;
            fault.arm (*f.plugin);
            AutosampleEngine::CalibrationRequest r;
            r.rangeLow = 48;
            r.rangeHigh = 72;
            r.stepId = 12;
            ASSERT_TRUE (f.engine.startVelocityCalibration (r));
            // Waits for the running flag to drop and for a closing status, since the checks below
            // read both. The third argument bounds the wait, so an engine that hangs fails the
            // test.
            ASSERT_TRUE (pumpUntil ([&] { return ! f.engine.calibrationRunning && f.last().startsWith ("Calibration"); }, 20000));
            const juce::String text = foreign ? "unknown exception" : fault.text;
            // For the reset fault with a std::exception this reads "Calibration failed: Scripted
            // threw in reset: scripted reset throw. Gain unchanged."
            EXPECT_EQ (f.last(), "Calibration failed: Scripted threw in " + juce::String (fault.step) + ": " + text + ". Gain unchanged.");
            EXPECT_EQ (f.engine.calibrationGain.load(), 2.0f);
            EXPECT_EQ (f.flushes, 1) << "the plugin goes back to the live path";

            // The plugin recovers: the next calibration measures normally.
            f.plugin->throwOnReset = f.plugin->throwInProcess = f.plugin->throwOnPrepare = false;
            ASSERT_TRUE (f.engine.startVelocityCalibration (r));
            // The longer prefix matters here: the failure text of the first run also starts with
            // "Calibration" and stays the last status until the second run reports.
            ASSERT_TRUE (pumpUntil ([&] { return ! f.engine.calibrationRunning && f.last().startsWith ("Calibration done"); }, 20000));
        }
}

// Each pass lets one step fail inside a complete job and then checks what the job must undo: the
// device is restored, the plugin is released, no note keeps sounding and no samples are delivered.
TEST (PluginFaults, AJobWithAThrowingPluginEndsFailedNamingItAndGivesTheDeviceBack)
{
    // A round-robin job: the state is saved first, the level parameter changes per variation.
    const Fault faults[] = {
        { "state save", [] (ScriptedInstrument& p) { p.throwOnGetState = true; }, "getStateInformation", "scripted state save throw" },
        { "parameter change", [] (ScriptedInstrument& p) { p.throwOnParameter = true; }, "parameter change", "scripted parameter throw" },
        { "process", [] (ScriptedInstrument& p) { p.throwInProcess = true; }, "process", "scripted throw" },
    };
    for (const bool foreign : { false, true })
        for (const auto& fault : faults)
        {
            SCOPED_TRACE (juce::String (fault.what) + (foreign ? " (foreign throw)" : ""));
            ScriptedEngine f;
            f.plugin->throwForeign = foreign;
            fault.arm (*f.plugin);
            AutosampleEngine::StartRequest request;
            // Both ends of the range count, so a step of 2 gives the notes 60 and 62. The first of
            // them is already enough to reach the parameter and process faults.
            request.settings.rangeStart = 60;
            request.settings.rangeEnd = 62;
            request.settings.noteStep = 2;
            request.settings.sustainSeconds = 0.1;
            // Only the first slot is filled: parameter 0 in 2 steps. That makes the job save the
            // plugin state first and then change the parameter, which are the two calls the first
            // two faults need.
            RoundRobinSlot slot;
            slot.parameterIndex = 0;
            slot.steps = 2;
            RoundRobinPluginContext ctx;
            ctx.roundRobinOn = ctx.layer1Loaded = true;
            request.settings.roundRobinParamPlan = buildRoundRobinParamPlan ({ slot, RoundRobinSlot {} }, ctx);
            ASSERT_TRUE (f.engine.startOfflineAutosampling (request));
            ASSERT_TRUE (pumpUntil ([&] { return ! f.engine.isJobRunning(); }, 20000));
            // The state is saved before any note is chosen, so that failure names no note. The
            // other two happen on the first note of the range: 60 is written as c3, with velocity
            // 110.
            const juce::String at = juce::String (fault.step) == "getStateInformation" ? "" : " at c3 (v110)";
            EXPECT_EQ (f.last(), "Plugin error during autosample render" + at + ": Scripted threw in " + fault.step + ": "
                                     + (foreign ? "unknown exception" : fault.text) + ".");
            // Exactly one restore is expected: with none the preview would stay without its
            // device, and with two the end of the job would have run twice.
            EXPECT_EQ (f.restores, 1);
            // The hand-over callback must not run for a failed job, not even with an empty or
            // partial list.
            EXPECT_EQ (f.handOvers, 0);
            EXPECT_FALSE (f.engine.jobOwnsPlugin.load());
            EXPECT_EQ (f.plugin->sounding, 0) << "no note left hanging";
        }
}
