// The worker body run directly: note, velocity and variation order, the in-process and isolated
// paths with the CLAP and VST3 test plugins, the common sample shape, and plugin faults.

#include "RealtimeTestSupport.h"

#include "autosampler/engine/JobHelpers.h"
#include "autosampler/engine/NoteRenderHelpers.h"

using namespace corvanta::test;

namespace
{
// Start and end are the same note, so the job plans one note. The default sustain of 4 s is 192000
// samples at the 48 kHz the first test expects. Velocity is left at the settings' own default,
// which the tests see as 110.
AutosampleJobSettings oneNote (int note = 60, double sustain = 4.0)
{
    AutosampleJobSettings s;
    s.rangeStart = s.rangeEnd = note;
    s.sustainSeconds = sustain;
    return s;
}

// Both ends of the range are rendered, even when the step does not land on the top: 60 to 72 in
// steps of 7 gives 60, 67 and then 72, though 67 + 7 would be 74.
AutosampleJobSettings noteRange (int from, int to, int step, double sustain)
{
    AutosampleJobSettings s;
    s.rangeStart = from;
    s.rangeEnd = to;
    s.noteStep = step;
    s.sustainSeconds = sustain;
    return s;
}

// Calls the worker body on the test's own thread, so the result is complete on return and a
// progress callback can change the layers at a known point of the job. The context only borrows
// the layers, which must outlive the call. A test that has to cancel builds its own context,
// because this one is out of the caller's reach.
AutosampleJobResult run (TestLayers& layers, const AutosampleJobSettings& settings, AutosampleScreenSnapshot screen = {},
                         std::function<void (const AutosampleProgress&)> progress = {})
{
    AutosampleJobContext context;
    context.layers = &layers;
    context.progress = std::move (progress);
    return runOfflineAutosampleJob (settings, screen, context);
}

/** Frequency from zero crossings of channel 0 over [from, to). */
double zeroCrossingFrequency (const juce::AudioBuffer<float>& b, int from, int to, double rate)
{
    // Only the first and last crossings and their number are kept; the frequency comes from the
    // whole periods between them, so a partial period at either end does not skew it.
    int first = -1, last = -1, count = 0;
    // Starts one past the beginning because each step also reads the sample before it. A crossing
    // goes from zero or below to above zero, so each cycle counts once, even when a sample is
    // exactly zero.
    for (int i = from + 1; i < to; ++i)
        if (b.getSample (0, i - 1) <= 0.0f && b.getSample (0, i) > 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
            ++count;
        }
    // N crossings enclose N - 1 periods: rising crossings at samples 100, 300 and 500 at 48000 Hz
    // give 2 x 48000 / 400 = 240 Hz. With fewer than two there is no full period to measure and
    // the result is 0, which also avoids dividing by zero.
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

// Takes the largest absolute sample over all channels in [from, to). A negative end means the end
// of the buffer, so the default measures the whole sample, tail included.
float peakOf (const SampleModel& m, int from = 0, int to = -1)
{
    const auto& b = m.audio.get();
    if (to < 0)
        to = b.getNumSamples();
    float p = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        p = juce::jmax (p, b.getMagnitude (ch, from, to - from));
    return p;
}

// Keeps the order in which the events were logged and returns only the text after "bytes=", three
// decimal numbers per message such as "144 60 110". Other kinds of log line are dropped, and a
// missing file gives an empty list.
juce::StringArray midiLinesOf (const juce::File& log)
{
    juce::StringArray lines, midi;
    lines.addLines (log.loadFileAsString());
    for (const auto& l : lines)
        if (l.startsWith ("event.midi"))
            midi.add (l.fromFirstOccurrenceOf ("bytes=", false, false));
    return midi;
}
} // namespace

// Checks that the length of a sample follows from the settings and not from how long the plugin
// happens to sound. The same plugin instance serves both jobs, so the second run also shows that
// the first left it usable.
TEST (AutosampleOfflineJob, ShortTailAndTrueZeroGiveTheCanonicalLengths)
{
    // Declared before the layers, so it is destroyed after them and the folders outlast the
    // plugin.
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.layer1 = loadClap ("CorvantaTestSine");
    ASSERT_NE (layers.layer1, nullptr);

    auto settings = oneNote();
    auto result = run (layers, settings);
    ASSERT_FALSE (result.failed) << result.failureMessage;
    ASSERT_EQ (result.samples.size(), 1u);
    const auto& m = result.samples[0];
    // 4 s x 48000 = 192000 samples of sustain, plus a short tail of 12000 samples, which is 0.25
    // s.
    EXPECT_EQ (m.length, 192000 + 12000);
    EXPECT_EQ (m.audio.get().getNumSamples(), 204000);
    EXPECT_EQ (m.fileName, "autosample c3.wav");
    EXPECT_EQ (m.exportName, "autosample c3");
    EXPECT_EQ (m.format, "WAV");
    EXPECT_EQ (m.sampleRate, 48000.0);
    EXPECT_EQ (m.numberOfChannels, 2);
    EXPECT_EQ (m.rootNote, 60);
    EXPECT_EQ (m.autosampleSustainSamples, 192000);
    EXPECT_EQ (m.autosampleLockedOutputSamples, 204000);
    EXPECT_EQ (m.autosampleVelocity, 110);
    EXPECT_EQ (m.autosampleRoundRobinIndex, 0);
    EXPECT_EQ (m.importRoundRobinIndex, -1);
    EXPECT_FALSE (m.alreadyNormalizedToMinus3Db);
    EXPECT_EQ (m.loopStart, 0);
    EXPECT_EQ (m.crossfadeCurve, "linear");
    // Measured over the sustain only. Note 60 is 261.6256 Hz in equal temperament, and 0.5 %
    // allows about 1.3 Hz of error from the whole-sample positions of the crossings.
    EXPECT_NEAR (zeroCrossingFrequency (m.audio.get(), 0, 192000, 48000.0), 261.6256, 261.6256 * 0.005);
    EXPECT_NEAR (peakOf (m, 0, 192000), 110.0f / 127.0f, 1.0e-3f);

    // Without the short tail the tail is 192000 samples, 4 s. It equals the sustain here only by
    // coincidence: the true-zero test below has a 1 s sustain and gets the same tail.
    settings.shortTail = false;
    result = run (layers, settings);
    ASSERT_EQ (result.samples.size(), 1u);
    EXPECT_EQ (result.samples[0].length, 192000 + 192000);

    // Read after both jobs; the jobStart line with shortTailMode=0 belongs to the second one.
    const auto log = folders.logFile().loadFileAsString();
    EXPECT_TRUE (log.contains ("offlineRender: jobStart path=inprocess plugin=Corvanta Test Sine format=CLAP sr=48000 blockSize=512 "
                               "sustainSec=4.000 sustainSamples=192000 maxTailSamples=864000 shortTailMode=0 nrt=1"));
    EXPECT_TRUE (log.contains ("tailExit=quietTailShortcut"));
    EXPECT_TRUE (log.contains ("offlineRender: canonicalTotal midi=60 before="));
    // The diagnostics are a list of strings, and contains() matches a whole entry, so the wording
    // must agree exactly. The log checks above search inside one long text instead.
    EXPECT_TRUE (layers.diagnostics.contains ("runOfflineAutosampleJob: render-path=inprocess-offline"));
    EXPECT_TRUE (layers.diagnostics.contains ("runOfflineAutosampleJob: offlineMidi ch=1 uheListed=0 dexedListed=0 legacy095Only=0 noteEndVel0Policy=1 fmt=CLAP"));
    EXPECT_FALSE (layers.layer1->isNonRealtime()) << "the end guard gives the real-time state back";
}

// Two velocities with three variations each give six samples. The variation is the inner loop and
// the velocities keep the order they were given in, so 127 comes before 64 and index 4 is velocity
// 64, variation 2.
TEST (AutosampleOfflineJob, VelocitiesThenVariationsWithTheLevelParameter)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.layer1 = loadClap ("CorvantaTestSine");
    ASSERT_NE (layers.layer1, nullptr);

    RoundRobinSlot slot;
    slot.clapMapped = true;
    slot.clapParamId = 1;
    slot.clapPlainMin = 0.0;
    slot.clapPlainMax = 2.0;
    // Three steps from 32 to 64 give the MIDI values 32, 48 and 64. Mapped onto the plain range 0
    // to 2, these are levels of about 0.504, 0.756 and 1.008.
    slot.midiFrom = 32;
    slot.midiTo = 64;
    slot.steps = 3;
    RoundRobinPluginContext ctx;
    ctx.roundRobinOn = ctx.layer1Loaded = true;

    auto settings = oneNote (69, 0.2);
    settings.velocities = { 127, 64 };
    settings.velocityLayersEnabled = true;
    settings.roundRobinParamPlan = buildRoundRobinParamPlan ({ slot, RoundRobinSlot {} }, ctx);
    settings.roundRobinActive = true;
    std::vector<AutosampleProgress> progress;
    // Collects one report per sample, in rendering order, so that the loop below can compare both
    // lists at the same index. The done count starts at 1.
    const auto result = run (layers, settings, {}, [&] (const AutosampleProgress& p) { progress.push_back (p); });
    ASSERT_EQ (result.samples.size(), 6u);
    const char* names[] = { "autosample v127 a3 rr01", "autosample v127 a3 rr02", "autosample v127 a3 rr03",
                            "autosample v064 a3 rr01", "autosample v064 a3 rr02", "autosample v064 a3 rr03" };
    for (size_t i = 0; i < 6; ++i)
    {
        const auto& m = result.samples[i];
        EXPECT_EQ (m.exportName, names[i]);
        EXPECT_EQ (m.autosampleRoundRobinIndex, (int) i % 3 + 1);
        EXPECT_EQ (m.importRoundRobinIndex, (int) i % 3 + 1);
        EXPECT_TRUE (m.importUsedRoundRobinLayers);
        EXPECT_EQ (progress[i].done, (int) i + 1);
        EXPECT_EQ (progress[i].total, 6);
        EXPECT_EQ (progress[i].roundRobinCount, 3);
        // level = 2 x (32 + 16 k) / 127: the sine's amplitude follows the variation.
        const float level = 2.0f * (32.0f + 16.0f * (float) (i % 3)) / 127.0f;
        // The third level is slightly above 1, so at velocity 127 the product reaches 1.008 and
        // the ceiling takes over. At velocity 64 the same level gives about 0.508 and is not
        // limited.
        const float expected = juce::jmin (autosampleSafetyCeiling, level * (float) m.autosampleVelocity / 127.0f);
        // 9600 samples is the 0.2 s sustain, which keeps the tail out of the measurement.
        EXPECT_NEAR (peakOf (m, 0, 9600), expected, 2.0e-3f) << names[i];
    }
    auto* clap = layers.currentClapPlugin();
    ASSERT_NE (clap, nullptr);
    // The last variation sets the level to 128/127, about 1.008. The tight tolerance therefore
    // tells a restored 1.0 from a parameter left where the job last put it.
    EXPECT_NEAR (clap->getParameter (1), 1.0, 1.0e-9) << "the saved state goes back after the job";
}

TEST (AutosampleOfflineJob, TheClapPluginSeesOneNoteOnAndOneNoteEndPerSample)
{
    AutosampleTestFolders folders;
    const auto logFile = folders.temp.file ("clap-calls.log");
    // Set before the plugin is loaded, so the plugin can find the log path from the start.
    ScopedEnv clapLog ("CORVANTA_CLAP_FIXTURE_LOG", logFile.getFullPathName());
    TestLayers layers;
    layers.layer1 = loadClap ("CorvantaTestSine");
    ASSERT_NE (layers.layer1, nullptr);
    auto settings = noteRange (60, 72, 7, 0.1);
    const auto result = run (layers, settings);
    ASSERT_EQ (result.samples.size(), 3u);
    EXPECT_EQ (result.samples[2].rootNote, 72);
    // Status 144 is a note-on on channel 1, and one with velocity 0 ends the note. The whole list
    // is compared, so an extra, missing or reordered message fails the test.
    EXPECT_EQ (midiLinesOf (logFile), juce::StringArray ({ "144 60 110", "144 60 0", "144 67 110", "144 67 0", "144 72 110", "144 72 0" }));

    // The legacy list sends the pre-roll, a note-off and the kill flush around every note.
    logFile.deleteFile();
    AutosampleScreenSnapshot legacy;
    legacy.legacy095Only = true;
    settings.rangeEnd = 60;
    run (layers, settings, legacy);
    const auto lines = midiLinesOf (logFile);
    // Status 176 is a control change on channel 1: 123 is all notes off and 120 is all sound off.
    // Both have to reach the plugin before the note-on. The 128 checked below is a true note-off,
    // unlike the velocity-0 form used above.
    EXPECT_EQ (lines[0], "176 123 0");
    EXPECT_EQ (lines[1], "176 120 0");
    EXPECT_TRUE (lines.contains ("144 60 110"));
    EXPECT_TRUE (lines.contains ("128 60 0"));
    EXPECT_GE (lines.size(), 128 + 2 + 2 + 2);
}

TEST (AutosampleOfflineJob, ReleaseTailIsFadedWithTheShortTailLaw)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.layer1 = loadClap ("CorvantaTestSineRelease");
    ASSERT_NE (layers.layer1, nullptr);
    const auto result = run (layers, oneNote (69));
    ASSERT_EQ (result.samples.size(), 1u);
    const auto& b = result.samples[0].audio.get();
    ASSERT_EQ (b.getNumSamples(), 204000);
    // The fade law reaches exactly 0 at i = 11999, the last tail sample: 192000 + 11999 = 203999.
    EXPECT_EQ (b.getSample (0, 203999), 0.0f);
    // The release falls linearly from 110/127 over 6 s; the fade multiplies it by (1 - i/11999)^2.4.
    const float start = 110.0f / 127.0f;
    for (int i : { 0, 3000, 6000, 9000 })
    {
        const float envelope = start * (1.0f - (float) i / (6.0f * 48000.0f));
        const float law = std::pow (1.0f - (float) i / 11999.0f, 2.4f);
        // The 110-sample window just covers one period of note 69 (48000 / 440 = 109.1 samples),
        // so its magnitude reads the envelope and not the phase. At i = 6000 the envelope is about
        // 0.848 and the law about 0.189, so about 0.161 is expected.
        EXPECT_NEAR (b.getMagnitude (0, 192000 + i, 110), envelope * law, 0.02f) << i;
    }
}

// The 4 s tail ends inside the 6 s release, so the cut falls on a note that still sounds. The job
// has to bring it down to zero itself.
TEST (AutosampleOfflineJob, TrueZeroCutOfASoundingTailEndsAtZeroWithoutAStep)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.layer1 = loadVst3Synth ("release:6");
    ASSERT_NE (layers.layer1, nullptr);
    auto settings = oneNote (69, 1.0);
    settings.shortTail = false;
    const auto result = run (layers, settings);
    ASSERT_EQ (result.samples.size(), 1u) << result.failureMessage;
    const auto& b = result.samples[0].audio.get();
    ASSERT_EQ (b.getNumSamples(), 48000 + 192000);
    EXPECT_GT (b.getMagnitude (0, 48000 + 150000, 4800), 0.05f) << "still sounding near the cut";
    EXPECT_EQ (b.getSample (0, b.getNumSamples() - 1), 0.0f);
    float largestStep = 0.0f;
    // Compares each of the last 480 samples (10 ms at 48 kHz) with the one before it, so a jump
    // straight to the final zero would show as a large step.
    for (int i = b.getNumSamples() - 480; i < b.getNumSamples(); ++i)
        largestStep = juce::jmax (largestStep, std::abs (b.getSample (0, i) - b.getSample (0, i - 1)));
    EXPECT_LT (largestStep, 0.05f) << "the fade leaves no click";
}

// Renders the same note through two instances that differ only in a latency of 1000 samples and
// compares them sample by sample. Without compensation the second would lag by about 21 ms and the
// difference would be far above the limit.
TEST (AutosampleOfflineJob, LatencyIsCompensated)
{
    AutosampleTestFolders folders;
    auto settings = oneNote (57, 0.5);
    TestLayers plain, late;
    plain.layer1 = loadVst3Synth();
    late.layer1 = loadVst3Synth ("latency:1000");
    ASSERT_NE (plain.layer1, nullptr);
    ASSERT_NE (late.layer1, nullptr);
    const auto a = run (plain, settings), b = run (late, settings);
    ASSERT_EQ (a.samples.size(), 1u);
    ASSERT_EQ (b.samples.size(), 1u);
    const auto& x = a.samples[0].audio.get();
    const auto& y = b.samples[0].audio.get();
    ASSERT_EQ (x.getNumSamples(), y.getNumSamples());
    float largest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < x.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (x.getSample (ch, i) - y.getSample (ch, i)));
    EXPECT_LT (largest, 1.0e-6f);
    // Two silent renders would also match, so the test needs proof that there was sound to
    // compare.
    EXPECT_GT (bufferPeak (x), 0.3f);
}

// The single-layer test expects the flag to be false; here both layers sound, so the job levels
// the sum itself and marks the sample as done. The level is 10^(-3/20) = 0.7079458, taken over the
// whole sample.
TEST (AutosampleOfflineJob, DualLayerIsNormalisedToMinus3dBAndFlagged)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.layer1 = loadVst3Synth();
    layers.layer2 = loadVst3Synth();
    ASSERT_NE (layers.layer2, nullptr);
    AutosampleScreenSnapshot screen;
    screen.easyWorkflow = false;
    screen.secondLayerOn = true;
    const auto result = run (layers, oneNote (60, 0.5), screen);
    ASSERT_EQ (result.samples.size(), 1u);
    EXPECT_TRUE (result.samples[0].alreadyNormalizedToMinus3Db);
    EXPECT_NEAR (peakOf (result.samples[0]), 0.7079458f, 1.0e-5f);
    EXPECT_TRUE (layers.diagnostics.contains ("runOfflineAutosampleJob: render-path=inprocess-offline"));
}

TEST (AutosampleOfflineJob, PluginFaultsFailTheJobNamingNoteAndVelocity)
{
    // Each row holds a function that loads its plugin, not a plugin, so every case gets a fresh
    // instance that no earlier fault has touched.
    struct Case { const char* what; std::function<std::unique_ptr<juce::AudioPluginInstance>()> load; const char* message; };
    const Case cases[] = {
        { "throw", [] { return loadVst3Synth ("throw"); }, "Plugin error during autosample render at c3 (v110): CorvantaTestSynth threw in process: CorvantaTestSynth: processBlock throws as asked." },
        { "vst3 nan", [] { return loadVst3Synth ("nan"); }, "Plugin produced invalid audio (NaN/Inf) during autosample render at c3 (v110)." },
        { "clap nan", [] { return loadClap ("CorvantaTestSineNan"); }, "Plugin produced invalid audio (NaN/Inf) during autosample render at c3 (v110)." },
    };
    for (const auto& c : cases)
    {
        AutosampleTestFolders folders;
        TestLayers layers;
        layers.layer1 = c.load();
        ASSERT_NE (layers.layer1, nullptr) << c.what;
        // Two notes are planned, 60 and 72. The message must name c3, the first, and an empty
        // result shows that 72 was not rendered after the failure.
        const auto result = run (layers, noteRange (60, 72, 12, 1.0));
        EXPECT_TRUE (result.failed) << c.what;
        EXPECT_EQ (result.failureMessage, c.message);
        EXPECT_TRUE (result.samples.empty()) << "the note loop ends after the failing note";
        EXPECT_EQ (layers.layer1->getPlayHead(), nullptr) << "play heads are detached on the way out";
        EXPECT_FALSE (layers.layer1->isNonRealtime());
    }
}

// The plugin is loaded and could render in process, but the job must refuse to fall back to that.
// It fails before any note and hands over no samples.
TEST (AutosampleOfflineJob, RequiredIsolatedHostWithoutHelperRendersNothing)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.layer1 = loadClap ("CorvantaTestSine");
    layers.requireIsolated = true;
    const auto result = run (layers, oneNote());
    EXPECT_TRUE (result.failed);
    EXPECT_EQ (result.failureMessage, "Offline render requires isolated host for this plugin, but helper is not running.");
    EXPECT_TRUE (result.samples.empty());
    EXPECT_TRUE (layers.diagnostics.contains (
        "runOfflineAutosampleJob: isolated-host-required plugin without running host; aborting offline render to avoid crash"));
}

TEST (AutosampleOfflineJob, IsolatedPathShapesTheHelpersRenderAndWaitsLongEnough)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.hostId = "org.corvanta.test.sine";
    layers.hostRunning = true;
    // Plays the helper's part: it fills a mono buffer with a constant level, about 0.433 at
    // velocity 110. No in-process layer is loaded, so any audio in the result has to come from
    // here.
    layers.isolatedRender = [] (int, int velocity, int sustain, int tail, juce::AudioBuffer<float>& out, int)
    {
        out.setSize (1, sustain + tail);
        for (int i = 0; i < out.getNumSamples(); ++i)
            out.setSample (0, i, velocity / 127.0f * 0.5f);
        return true;
    };
    auto settings = oneNote (60, 30.0);
    const auto result = run (layers, settings);
    ASSERT_EQ (result.samples.size(), 1u) << result.failureMessage;
    const auto& m = result.samples[0];
    // The helper is asked for more than is kept: the log line below shows 1584000 samples, which
    // is 30 s of sustain and 3 s of tail, while the sample has a tail of only 12000.
    EXPECT_EQ (m.length, 30 * 48000 + 12000);
    EXPECT_EQ (m.audio.get().getSample (1, 100), m.audio.get().getSample (0, 100)) << "a mono render fills both channels";
    // The helper's signal never falls, so only the job's own fade can make the last sample zero.
    EXPECT_EQ (m.audio.get().getSample (0, (int) m.length - 1), 0.0f);
    ASSERT_EQ (layers.isolatedTimeouts.size(), 1u);
    EXPECT_EQ (layers.isolatedTimeouts[0], 66000) << "2 x (30000 + 3000) ms";
    EXPECT_TRUE (layers.diagnostics.contains ("runOfflineAutosampleJob: render-path=isolated-offline"));
    EXPECT_TRUE (folders.logFile().loadFileAsString().contains ("offlineRender: isolated done midi=60 vel=110 samples=1584000"));

    // A failing helper fails the job; the other velocities of the note are still tried.
    layers.isolatedRender = [] (int, int, int, int, juce::AudioBuffer<float>&, int) { return false; };
    settings.sustainSeconds = 1.0;
    settings.velocities = { 30, 60 };
    settings.rangeEnd = 72;
    layers.isolatedTimeouts.clear();
    const auto failed = run (layers, settings);
    EXPECT_TRUE (failed.failed);
    // The message carries the last velocity tried, 60, not the first failure at 30. The note is
    // still c3: two notes with two velocities would make four requests, but only two were made, so
    // the second note was not started.
    EXPECT_EQ (failed.failureMessage, "Isolated autosample render failed at c3 (v60). Helper process likely exited or timed out.");
    EXPECT_EQ (layers.isolatedTimeouts.size(), 2u);
    // The same formula gives 2 x (1000 + 3000) = 8000 ms for a 1 s sustain, so a lower limit of
    // 30000 ms applies to short notes.
    EXPECT_EQ (layers.isolatedTimeouts[0], 30000);
}

TEST (AutosampleOfflineJob, APluginThatGoesAwayIsSkippedAndCounted)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.layer1 = loadClap ("CorvantaTestSine");
    // Progress for a note is reported before the note is rendered. Removing the plugin at the
    // second report therefore loses notes 61 and 62 and leaves only the sample of note 60.
    const auto result = run (layers, noteRange (60, 62, 1, 0.1), {}, [&] (const AutosampleProgress& p)
    {
        if (p.done == 2)
        {
            // The layer is changed under its lock, and the generation count goes up with it, so
            // that the job can see that the plugin it started with is gone.
            const juce::ScopedLock lock (layers.lock);
            layers.layer1.reset();
            ++layers.generation1;
        }
    });
    EXPECT_FALSE (result.failed);
    EXPECT_EQ (result.samples.size(), 1u);
    // The counts must add up: 1 sample and 2 skipped make the 3 planned. A plugin that disappears
    // does not count as a failure.
    EXPECT_EQ (result.planned, 3);
    EXPECT_EQ (result.skipped, 2);
}

TEST (AutosampleOfflineJob, SavedStateGoesBackOnlyIntoTheInstanceItCameFrom)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    layers.layer1 = loadVst3Synth();
    ASSERT_NE (layers.layer1, nullptr);
    auto* level = layers.layer1->getParameters()[0];
    // A value to recognise later: the variations move this parameter during the job, so finding
    // 0.25 afterwards means that the saved state was put back.
    level->setValue (0.25f);
    RoundRobinSlot slot;
    slot.parameterIndex = 0;
    slot.steps = 2;
    RoundRobinPluginContext ctx;
    ctx.roundRobinOn = ctx.layer1Loaded = true;
    auto settings = oneNote (60, 0.1);
    settings.roundRobinParamPlan = buildRoundRobinParamPlan ({ slot, RoundRobinSlot {} }, ctx);

    auto result = run (layers, settings);
    ASSERT_EQ (result.samples.size(), 2u);
    EXPECT_NEAR (layers.layer1->getParameters()[0]->getValue(), 0.25f, 1.0e-6f) << "restored after the variations";

    std::unique_ptr<juce::AudioPluginInstance> replacement;
    result = run (layers, settings, {}, [&] (const AutosampleProgress& p)
    {
        if (p.done == 2)
        {
            const juce::ScopedLock lock (layers.lock);
            // Despite its name, this keeps the instance that was taken out. It stays alive until
            // the test ends, so the new plugin cannot turn up at the old address and be mistaken
            // for it.
            replacement = std::move (layers.layer1);
            layers.layer1 = loadVst3Synth();
            // If the job forced its saved state on the new instance, this would read 0.25 at the
            // end instead of 0.75.
            layers.layer1->getParameters()[0]->setValue (0.75f);
            ++layers.generation1;
        }
    });
    EXPECT_NEAR (layers.layer1->getParameters()[0]->getValue(), 0.75f, 1.0e-6f) << "another plugin's state is not forced on it";
}

TEST (AutosampleOfflineJob, EveryPluginCallOfTheJobIsGuardedAndLeavesThePluginReset)
{
    // A round-robin job over the scripted instrument: the state is saved before the first note, the
    // level parameter changes for the second variation, the state goes back at the end.
    struct Case
    {
        const char* what;
        std::function<void (ScriptedInstrument&)> arm;
        const char* message;
        size_t samples;
    };
    // Saving happens before any note, so that message names no note or velocity, while the next
    // two faults occur at c3. A failed restore comes when all the audio exists: the job still
    // succeeds, with 2 notes x 2 variations = 4 samples.
    const Case cases[] = {
        { "state save", [] (ScriptedInstrument& p) { p.throwOnGetState = true; },
          "Plugin error during autosample render: Scripted threw in getStateInformation: scripted state save throw.", 0 },
        { "parameter change", [] (ScriptedInstrument& p) { p.throwOnParameter = true; },
          "Plugin error during autosample render at c3 (v110): Scripted threw in parameter change: scripted parameter throw.", 0 },
        { "out of memory", [] (ScriptedInstrument& p) { p.outOfMemoryInProcess = true; },
          "Not enough memory for autosample render at c3 (v110).", 0 },
        { "state restore", [] (ScriptedInstrument& p) { p.throwOnSetState = true; }, "", 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AutosampleTestFolders folders;
        TestLayers layers;
        auto instrument = std::make_unique<ScriptedInstrument>();
        // The layers take ownership in the next line; this plain pointer is kept to arm the faults
        // and read the counters, and is valid as long as the layer holds the instrument.
        auto* plugin = instrument.get();
        layers.layer1 = std::move (instrument);
        RoundRobinSlot slot;
        slot.parameterIndex = 0;
        slot.steps = 2;
        RoundRobinPluginContext ctx;
        ctx.roundRobinOn = ctx.layer1Loaded = true;
        auto settings = noteRange (60, 62, 2, 0.1);
        settings.roundRobinParamPlan = buildRoundRobinParamPlan ({ slot, RoundRobinSlot {} }, ctx);
        ASSERT_EQ (settings.roundRobinParamPlan.size(), 2u);
        c.arm (*plugin);

        const auto result = run (layers, settings);
        EXPECT_EQ (result.failed, juce::String (c.message).isNotEmpty());
        EXPECT_EQ (result.failureMessage, c.message);
        EXPECT_EQ (result.samples.size(), c.samples);
        EXPECT_FALSE (plugin->isNonRealtime()) << "the end guard ran";
        EXPECT_EQ (plugin->getPlayHead(), nullptr);
        EXPECT_EQ (plugin->sounding, 0) << "no note left hanging in the plugin";
        // The restore fault has no failure message, so it is picked out by name; its plugin threw
        // too and must be reset like the others.
        if (juce::String (c.message).isNotEmpty() || juce::String (c.what) == "state restore")
            EXPECT_GE (plugin->resets, 1) << "a plugin that threw is reset on the way out";
    }
}

// Runs the same fault through the engine with its worker thread, so the result arrives through the
// callbacks and the test has to pump until the job is over.
TEST (AutosampleOfflineJob, AThrowOnTheWorkerEndsTheEngineJobAsFailedAndGivesTheDeviceBack)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    auto instrument = std::make_unique<ScriptedInstrument>();
    auto* plugin = instrument.get();
    layers.layer1 = std::move (instrument);
    plugin->throwOnGetState = true;
    AutosampleEngine engine (&layers, nullptr);
    juce::StringArray statuses;
    int restores = 0, handOvers = 0;
    engine.onStatus = [&] (const juce::String& t) { statuses.add (t); };
    engine.restoreDeviceAfterOfflineRender = [&] { ++restores; };
    engine.onSamplesReady = [&] (std::vector<SampleModel>, bool, juce::String) { ++handOvers; };

    AutosampleEngine::StartRequest request;
    request.settings = noteRange (60, 62, 2, 0.1);
    RoundRobinSlot slot;
    slot.parameterIndex = 0;
    slot.steps = 3;
    RoundRobinPluginContext ctx;
    ctx.roundRobinOn = ctx.layer1Loaded = true;
    request.settings.roundRobinParamPlan = buildRoundRobinParamPlan ({ slot, RoundRobinSlot {} }, ctx);
    ASSERT_TRUE (engine.startOfflineAutosampling (request));
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.isJobRunning(); }));
    EXPECT_EQ (statuses[statuses.size() - 1], "Plugin error during autosample render: Scripted threw in getStateInformation: scripted state save throw.");
    EXPECT_EQ (restores, 1);
    EXPECT_EQ (handOvers, 0);
    EXPECT_FALSE (engine.jobOwnsPlugin.load()) << "the worker let go of the plugin";

    // The plugin recovers and the next job runs normally.
    plugin->throwOnGetState = false;
    ASSERT_TRUE (engine.startOfflineAutosampling (request));
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.isJobRunning(); }));
    // The count covers both jobs, so 1 means that the failed job handed nothing over and the
    // second did so once.
    EXPECT_EQ (handOvers, 1);
}

TEST (AutosampleOfflineJob, AStopDuringTheSustainEndsTheNoteSoThePreviewStaysSilent)
{
    // With and without the note-on-velocity-0 note end the plugin's format asks for.
    for (const bool legacyMidi : { false, true })
    {
        SCOPED_TRACE (legacyMidi ? "legacy MIDI" : "format policy");
        AutosampleTestFolders folders;
        TestLayers layers;
        auto instrument = std::make_unique<ScriptedInstrument>();
        auto* plugin = instrument.get();
        layers.layer1 = std::move (instrument);
        AutosampleJobContext context;
        context.layers = &layers;
        int soundingBlocks = 0;
        // Runs inside the plugin's processing and counts only blocks in which a note sounds. The
        // cancel flag is therefore raised at an exact point in the sustain, with no timing
        // involved.
        plugin->onProcess = [&] (juce::MidiBuffer&)
        {
            if (plugin->sounding > 0 && ++soundingBlocks == 3)
                context.cancel->store (true); // the user presses Stop three blocks into the sustain
        };
        AutosampleScreenSnapshot screen;
        screen.legacy095Only = legacyMidi;
        const auto result = runOfflineAutosampleJob (noteRange (60, 72, 12, 4.0), screen, context);
        EXPECT_TRUE (result.cancelled);
        EXPECT_LE (result.samples.size(), 1u);
        // A full 4 s sustain is 375 blocks of 512 samples at 48 kHz, so fewer than 10 means that
        // the flag is checked during the sustain and not just between notes.
        EXPECT_LT (soundingBlocks, 10) << "the stop cut the sustain short";

        // What the preview hears next: a block with no MIDI.
        plugin->onProcess = nullptr;
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer none;
        plugin->processBlock (block, none);
        EXPECT_EQ (bufferPeak (block), 0.0f) << "no note is left sounding";
    }
}

TEST (AutosampleOfflineJob, QuirkListsAndTheLegacySwitchDecideTheNoteEndAndTheNonRealtimeHint)
{
    struct Case
    {
        const char* format; const char* manufacturer; const char* file; const char* name; bool legacy;
        const char* policyLine; // after "runOfflineAutosampleJob: offlineMidi ch=1 "
        const char* uheLine;    // empty: none, and the plugin is switched to non-real-time
    };
    // The note end depends on the lists and the format, not on the legacy switch: the VST3 "Synth"
    // row has legacy on and still gets policy 0. The Diva CLAP row has another manufacturer, so
    // its path or name must be enough to list it.
    const Case cases[] = {
        { "VST3", "u-he", "/p/Zebralette3.vst3", "Zebralette 3", false,
          "uheListed=1 dexedListed=0 legacy095Only=0 noteEndVel0Policy=1 fmt=VST3",
          "runOfflineAutosampleJob: Zebralette - omit setNonRealtime(true), using realtime hint" },
        { "CLAP", "Some Vendor", "/p/u-he/Diva.clap", "Diva", true,
          "uheListed=1 dexedListed=0 legacy095Only=1 noteEndVel0Policy=1 fmt=CLAP",
          "runOfflineAutosampleJob: u-he CLAP - omit setNonRealtime(true), using realtime hint" },
        { "VST", "u-he", "/p/Diva.so", "Diva", false, // a VST2 build is not on the u-he list
          "uheListed=0 dexedListed=0 legacy095Only=0 noteEndVel0Policy=1 fmt=VST", "" },
        { "VST", "Digital Suburban", "/p/Dexed.so", "Dexed", true,
          "uheListed=0 dexedListed=1 legacy095Only=1 noteEndVel0Policy=1 fmt=VST", "" },
        { "VST3", "Other", "/p/Synth.vst3", "Synth", true,
          "uheListed=0 dexedListed=0 legacy095Only=1 noteEndVel0Policy=0 fmt=VST3", "" },
        { "LV2", "Other", "urn:synth", "Synth", false,
          "uheListed=0 dexedListed=0 legacy095Only=0 noteEndVel0Policy=0 fmt=LV2", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + juce::String (" ") + c.format);
        AutosampleTestFolders folders;
        TestLayers layers; // the CLAP test sine under another plugin's description: the lists read only that
        // At 8000 Hz the 0.05 s sustain is just 400 samples, less than two blocks of 256, so each
        // row renders very little.
        layers.rate = 8000.0;
        layers.block = 256;
        layers.layer1 = loadClap ("CorvantaTestSine");
        ASSERT_NE (layers.layer1, nullptr);
        layers.describe = [&c] (juce::PluginDescription& d)
        {
            d.pluginFormatName = c.format;
            d.manufacturerName = c.manufacturer;
            d.fileOrIdentifier = c.file;
            d.name = c.name;
        };
        AutosampleScreenSnapshot screen;
        screen.legacy095Only = c.legacy;
        const auto result = run (layers, oneNote (60, 0.05), screen);
        ASSERT_EQ (result.samples.size(), 1u);

        EXPECT_TRUE (layers.diagnostics.contains (juce::String ("runOfflineAutosampleJob: offlineMidi ch=1 ") + c.policyLine))
            << layers.diagnostics.joinIntoString ("\n");
        const bool uhe = juce::String (c.uheLine).isNotEmpty();
        if (uhe)
            EXPECT_TRUE (layers.diagnostics.contains (c.uheLine));
        // The entries are joined so that part of a line can be found. This also checks the rows
        // with no expected line: no variant of the message may appear for them.
        EXPECT_EQ (layers.diagnostics.joinIntoString ("\n").contains ("omit setNonRealtime(true)"), uhe);
        EXPECT_TRUE (folders.logFile().loadFileAsString().contains (juce::String (" nrt=") + (uhe ? "0" : "1") + " "))
            << "a u-he plugin keeps its real-time hint while it renders";
    }
}
