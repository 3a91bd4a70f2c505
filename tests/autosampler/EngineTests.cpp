// The engine on the message thread: start preconditions, progress, stop and restart, hand-over,
// the hardware path against a fake synthesizer thread, the noise floor and the calibration.

#include "AutosampleTestSupport.h"

#include "autosampler/engine/JobHelpers.h"

using namespace corvanta::test;

namespace
{
/** Records everything the engine tells the screen. */
struct ScreenRecorder
{
    // The callbacks capture this, so the recorder must stay at its address for as long as the
    // engine may call it.
    explicit ScreenRecorder (AutosampleEngine& e)
    {
        e.onStatus = [this] (const juce::String& s) { statuses.add (s); };
        e.onStartButtonText = [this] (const juce::String& s) { button = s; };
        // Each hand-over replaces the samples of the one before, so handOvers is what tells a
        // single delivery from a repeated one.
        e.onSamplesReady = [this] (std::vector<SampleModel> s, bool, juce::String)
        {
            ++handOvers;
            samples = std::move (s);
        };
        e.onPlayingNote = [this] (int note, bool release) { marks.push_back ({ note, release }); };
        e.restoreDeviceAfterOfflineRender = [this] { ++restores; };
        e.onInputGainText = [this] (const juce::String& s) { inputGain = s; };
    }
    juce::StringArray statuses;
    juce::String button, inputGain;
    int handOvers = 0, restores = 0;
    std::vector<SampleModel> samples;
    std::vector<std::pair<int, bool>> marks;
    // Before the first status this gives an empty string, so a test that expects a text fails in
    // the ordinary way.
    juce::String last() const { return statuses.isEmpty() ? juce::String() : statuses[statuses.size() - 1]; }
};

// With a note step of 1, a range gives to - from + 1 notes: 60 to 62 is 3 samples and 36 to 96 is
// 61.
AutosampleEngine::StartRequest request (int from, int to, double sustain, const juce::String& base = "autosample")
{
    AutosampleEngine::StartRequest r;
    r.settings.rangeStart = from;
    r.settings.rangeEnd = to;
    r.settings.noteStep = 1;
    r.settings.sustainSeconds = sustain;
    r.settings.baseName = base;
    return r;
}
/** An engine over the CLAP test sine with a screen that records what it is told. */
struct ClapSineEngine
{
    ClapSineEngine() { layers.layer1 = loadClap ("CorvantaTestSine"); }
    // The order of these members matters: the engine is built with the address of layers, and the
    // recorder sets its callbacks on the finished engine.
    AutosampleTestFolders folders;
    TestLayers layers;
    AutosampleEngine engine { &layers, nullptr };
    ScreenRecorder screen { engine };
};

/** Holds the job's worker at the end of its third sample until the job is cancelled, so that a
    stop always lands while the job runs. */
void holdAfterThirdSample (TestLayers& layers, AutosampleEngine& engine)
{
    // The wait starts at the fourth clear and polls once per millisecond. Nothing but a cancel
    // ends it, so a test that installs this hook has to stop the job, and must remove the hook
    // before it starts a job that should run to its end.
    layers.onWorkerClear = [&engine] (int clears)
    {
        while (clears >= 4 && ! engine.isCancelRequested())
            juce::Thread::sleep (1);
    };
}
} // namespace

// The cases build on each other: no plugin, then layer 1 alone with a second layer requested, then
// both layers loaded but as CLAP. Each step removes the previous reason for refusal, so the next
// one shows.
TEST (AutosampleEngine, StartRefusesWithoutAPluginAndSaysWhy)
{
    AutosampleTestFolders folders;
    TestLayers layers;
    AutosampleEngine engine (&layers, nullptr);
    ScreenRecorder screen (engine);
    EXPECT_FALSE (engine.startOfflineAutosampling (request (60, 60, 1.0)));
    EXPECT_EQ (screen.last(), "Load an instrument plugin first.");
    EXPECT_FALSE (engine.isJobRunning());
    // A refused start reports a status but leaves the button text alone, so the recorder still
    // holds its initial empty string.
    EXPECT_EQ (screen.button, "");

    layers.layer1 = loadClap ("CorvantaTestSine");
    auto dual = request (60, 60, 1.0);
    dual.secondLayerRequested = true;
    EXPECT_FALSE (engine.startOfflineAutosampling (dual));
    EXPECT_EQ (screen.last(), "Second layer: load layer 2 or turn Second Layer off.");
    layers.layer2 = loadClap ("CorvantaTestSine");
    EXPECT_FALSE (engine.startOfflineAutosampling (dual));
    EXPECT_EQ (screen.last(), "Second layer: in-process VST3/AU only (not CLAP, isolated host, or AVAudioEngine).");

    // Both layers are loaded by now, so this refusal can only come from the hardware side, where
    // the engine was given a null device.
    AutosampleEngine hardwareEngine (&layers, nullptr);
    ScreenRecorder hwScreen (hardwareEngine);
    auto hw = request (60, 60, 1.0);
    hw.settings.hardwareSource = true;
    EXPECT_FALSE (hardwareEngine.startOfflineAutosampling (hw));
    EXPECT_EQ (hwScreen.last(), "Select a valid MIDI output device.");
}

TEST (AutosampleEngine, ProgressCompletionAndHandOver)
{
    ClapSineEngine fixture;
    auto& engine = fixture.engine;
    auto& screen = fixture.screen;
    bool started = false;
    engine.onAutosamplingStarted = [&] { started = true; };

    // The start call itself fires the started callback and sets the button and the first status,
    // so these can be checked before the message loop runs. Progress and the result need the loop.
    ASSERT_TRUE (engine.startOfflineAutosampling (request (60, 62, 0.2)));
    EXPECT_TRUE (started);
    EXPECT_EQ (screen.button, "Stop");
    EXPECT_TRUE (screen.statuses.contains ("Preparing offline multisampling... (helix)"));
    // The checks below follow without another wait, so the hand-over, the last status and the
    // cleared keyboard mark must all be done by the time the job counts as finished on this
    // thread.
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.isJobRunning(); }));
    EXPECT_EQ (screen.handOvers, 1);
    EXPECT_EQ (screen.samples.size(), 3u);
    EXPECT_EQ (screen.last(), "Autosampling complete. Starting loop analysis...");
    EXPECT_EQ (screen.button, "Start Autosampling");
    EXPECT_EQ (engine.progressFraction, 1.0);
    // Note names count 60 as c3, so the third note, 62, is d3.
    EXPECT_TRUE (screen.statuses.contains ("Note 3 of 3 (d3, v110)"));
    EXPECT_EQ (screen.restores, 0) << "the editor takes the device over";
    ASSERT_FALSE (screen.marks.empty());
    EXPECT_EQ (screen.marks.back(), std::make_pair (-1, false)) << "the keyboard mark is cleared at the end";
    EXPECT_NE (std::find (screen.marks.begin(), screen.marks.end(), std::make_pair (61, true)), screen.marks.end())
        << "a release mark after the note end";
}

TEST (AutosampleEngine, ProgressTexts)
{
    AutosampleProgress p;
    p.done = 3;
    p.total = 44;
    p.note = 60;
    p.velocity = 110;
    EXPECT_EQ (AutosampleEngine::progressText (p), "Note 3 of 44 (c3, v110)");
    // In order, the values after the leading 0 are 7 done, 88 total, note 78 and velocity 90; the
    // flag and the 2 after it produce the rr2 ending. Note 78 is 18 semitones above c3, which is
    // f#4.
    p = { 0, 7, 88, 78, 90, true, 2, 3 };
    EXPECT_EQ (AutosampleEngine::progressText (p), "Note 7 of 88 (f#4, v90 rr2)");
}

TEST (AutosampleEngine, StopThenStartHandsOverOnlyTheNewJob)
{
    ClapSineEngine fixture;
    auto& layers = fixture.layers;
    auto& engine = fixture.engine;
    auto& screen = fixture.screen;

    holdAfterThirdSample (layers, engine);
    ASSERT_TRUE (engine.startOfflineAutosampling (request (36, 96, 2.0, "first")));
    // The range starts at 36, so the third note is 38, or d1. Once this text arrives the hook
    // keeps the worker from running on to the end, and the stop below cannot come too late.
    ASSERT_TRUE (pumpUntil ([&] { return screen.statuses.contains ("Note 3 of 61 (d1, v110)"); }));
    engine.stopOfflineAutosampling();
    // Only the first job is to be held; with the hook still in place, the second could wait for a
    // cancel that never comes.
    layers.onWorkerClear = nullptr;
    EXPECT_EQ (screen.button, "Start Autosampling");
    EXPECT_FALSE (engine.isJobRunning());
    ASSERT_TRUE (engine.startOfflineAutosampling (request (60, 61, 0.2, "second")));
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.isJobRunning(); }));
    // The extra 50 ms of message loop give a late result of the first job the chance to arrive.
    // Without them the hand-over count could be checked before a wrong second delivery.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (screen.handOvers, 1);
    ASSERT_EQ (screen.samples.size(), 2u);
    // The base name goes into the export name, which shows that these samples belong to the second
    // request.
    EXPECT_EQ (screen.samples[0].exportName, "second c3");
    EXPECT_EQ (screen.last(), "Autosampling complete. Starting loop analysis...");
    EXPECT_FALSE (screen.statuses.contains ("Autosampling cancelled.")) << "the first job's late result is dropped";
}

TEST (AutosampleEngine, CancelledJobDiscardsItsSamples)
{
    ClapSineEngine fixture;
    auto& layers = fixture.layers;
    auto& engine = fixture.engine;
    auto& screen = fixture.screen;
    AutosampleJobResult late;
    // The engine has started no job, so generation 99 matches nothing and the result must be
    // dropped without even a status.
    late.generation = 99;
    engine.completeOfflineAutosampleJob (std::move (late)); // a stray result of no job does nothing
    EXPECT_TRUE (screen.statuses.isEmpty());

    holdAfterThirdSample (layers, engine);
    ASSERT_TRUE (engine.startOfflineAutosampling (request (36, 96, 2.0)));
    ASSERT_TRUE (pumpUntil ([&] { return screen.statuses.contains ("Note 3 of 61 (d1, v110)"); }));
    const auto generation = engine.currentGeneration();
    engine.stopOfflineAutosampling();
    // Unlike in the restart test, no new job follows the stop, so the cancelled result still
    // belongs to the current generation and is reported when it arrives.
    ASSERT_TRUE (pumpUntil ([&] { return screen.last() == "Autosampling cancelled."; }));
    EXPECT_EQ (screen.handOvers, 0);
    // A cancelled job has no samples for the editor, so the engine itself gives the audio device
    // back. After a completed job this count stays 0.
    EXPECT_EQ (screen.restores, 1);
    EXPECT_EQ (engine.currentGeneration(), generation);
}

TEST (AutosampleEngine, StartClicksAreDebounced)
{
    ClapSineEngine fixture;
    auto& engine = fixture.engine;
    auto& screen = fixture.screen;
    const auto r = request (36, 96, 2.0);
    // The time is an argument, so the test steps through the debounce without waiting. The start
    // at 1000 blocks clicks until 1700: the one at 1600 is ignored and the one at 1800 counts as a
    // stop.
    engine.handleStartClick (r, 1000);
    const auto generation = engine.currentGeneration();
    engine.handleStartClick (r, 1600); // within 700 ms: ignored, the job keeps running
    EXPECT_TRUE (engine.isJobRunning());
    EXPECT_EQ (engine.currentGeneration(), generation);
    engine.handleStartClick (r, 1800); // stops
    EXPECT_FALSE (engine.isJobRunning());
    // This value is the earliest time at which a new start is accepted, not the moment of the
    // stop. The limit is inclusive: one millisecond earlier is refused, the exact value starts a
    // job.
    const auto stoppedAt = engine.nextStartAllowedMs.load();
    engine.handleStartClick (r, stoppedAt - 1); // within 250 ms of the stop
    EXPECT_FALSE (engine.isJobRunning());
    engine.handleStartClick (r, stoppedAt);
    EXPECT_TRUE (engine.isJobRunning());
    engine.stopOfflineAutosampling();
    // The last job was stopped, but its result still comes through the message loop. Waiting for
    // it keeps the fixture alive until the job has reported.
    ASSERT_TRUE (pumpUntil ([&] { return screen.last() == "Autosampling cancelled."; }));
}

TEST (AutosampleEngine, SkippedSamplesAreCountedInTheCompleteText)
{
    // Neither layers nor hardware is needed, because the results are handed to the completion step
    // directly. Their default generation is accepted by an engine that has never started a job.
    AutosampleEngine engine (nullptr, nullptr);
    ScreenRecorder screen (engine);
    AutosampleJobResult result;
    result.samples.resize (2);
    result.planned = 4;
    result.skipped = 2;
    engine.completeOfflineAutosampleJob (std::move (result));
    EXPECT_EQ (screen.last(), "Autosampling complete: 2 of 4 samples rendered. Starting loop analysis...");
    // An empty result that is not marked as failed gets its own text instead of a completion
    // message about zero samples.
    engine.completeOfflineAutosampleJob ({});
    EXPECT_EQ (screen.last(), "No samples rendered.");
    AutosampleJobResult failed;
    // The failed flag is looked at before the empty sample list: the job's own message appears,
    // not "No samples rendered."
    failed.failed = true;
    failed.failureMessage = "x";
    engine.completeOfflineAutosampleJob (std::move (failed));
    EXPECT_EQ (screen.last(), "x");
}

namespace
{
// Runs the job on the calling thread, without the engine's start checks, generations or message
// loop. The engine only lends its capture, which must be the one the fake synthesizer was built
// with, or the job would wait for audio that goes elsewhere. The settings are a copy, so the
// caller's stay unchanged.
AutosampleJobResult runHardwareJob (AutosampleEngine& engine, FakeSynth& synth, AutosampleJobSettings settings,
                                    const AutosampleScreenSnapshot& screen, std::atomic<int>* channel = nullptr)
{
    settings.hardwareSource = true;
    AutosampleJobContext context;
    context.hardware = &synth;
    context.capture = &engine.capture;
    context.midiChannel = channel;
    return runOfflineAutosampleJob (settings, screen, context);
}
} // namespace

TEST (AutosampleHardware, CapturesAtTheInputRateAndAlignsTheOnset)
{
    AutosampleTestFolders folders;
    AutosampleEngine engine (nullptr, nullptr);
    FakeSynth synth (engine.capture, 44100.0, 500);
    AutosampleJobSettings settings;
    settings.rangeStart = settings.rangeEnd = 69;
    settings.sustainSeconds = 0.2;
    AutosampleScreenSnapshot screen;
    screen.hardwareLatencySamples = 500;
    const auto result = runHardwareJob (engine, synth, settings, screen);
    ASSERT_EQ (result.samples.size(), 1u);
    const auto& m = result.samples[0];
    // 0.2 s at the input's 44100 Hz.
    const int sustain = 8820;
    EXPECT_EQ (m.sampleRate, 44100.0) << "stored at the input's own rate";
    // The onset comes 500 samples late and 64 are kept before it, so 436 are cut from the front.
    // That leaves 8384 samples of sustain, and with the tail of 11025 (0.25 s at 44100 Hz) a
    // length of 19409.
    EXPECT_EQ (m.autosampleSustainSamples, sustain - 436);
    EXPECT_EQ (m.length, sustain - 436 + 11025);
    EXPECT_LT (m.audio.get().getMagnitude (0, 0, 60), 1.0e-3f) << "64 frames stay before the onset";
    EXPECT_GT (m.audio.get().getMagnitude (0, 64, 200), 0.3f);
    EXPECT_EQ (m.audio.get().getSample (0, (int) m.length - 1), 0.0f);
    // The log line is compared to the character, including its line ending and the number of
    // decimals, so any change to the format has to be made here too.
    EXPECT_TRUE (folders.logFile().loadFileAsString().contains (
        " | offlineRender: jobStart path=hardware sr=44100 sustainSec=0.200 sustainSamples=8820 offlineThrottle=0 interNotePauseSec=0.120\r\n"));
}

TEST (AutosampleHardware, ControllerStepsAndPanicsReachTheSynthesizer)
{
    AutosampleTestFolders folders;
    AutosampleEngine engine (nullptr, nullptr);
    FakeSynth synth (engine.capture, 44100.0, 0);
    AutosampleJobSettings settings;
    settings.rangeStart = settings.rangeEnd = 69;
    settings.sustainSeconds = 0.1;
    RoundRobinSlot cc;
    cc.hardwareMidiCc = 74;
    cc.steps = 4;
    // The second slot is left at its defaults and adds nothing: four controller steps give four
    // samples, not more.
    settings.roundRobinCcPlan = buildRoundRobinCcPlan ({ cc, RoundRobinSlot {} }, true, true, true);
    settings.roundRobinActive = true;
    // The job gets the channel as a pointer to an atomic. Every message is checked for channel 3,
    // the note-offs of the panics included.
    std::atomic<int> channel { 3 };
    const auto result = runHardwareJob (engine, synth, settings, {}, &channel);
    ASSERT_EQ (result.samples.size(), 4u);
    EXPECT_EQ (result.samples[3].exportName, "autosample a3 rr04");

    // Per sample: a panic, the controller step, the note, its end, two more panics.
    const auto log = synth.messages();
    // A panic is 130 messages: a note-off for each of the 128 notes, then controllers 123 and 120.
    // Three panics, one controller step and the note's on and off make 393 per sample, 1572 in
    // all.
    const size_t perSample = 3 * 130 + 1 + 2;
    ASSERT_EQ (log.size(), 4u * perSample);
    std::vector<int> ccValues;
    for (size_t i = 0; i < log.size(); ++i)
    {
        const auto& m = log[i];
        EXPECT_EQ (m.getChannel(), 3) << i;
        if (m.isController() && m.getControllerNumber() == 74)
            ccValues.push_back (m.getControllerValue());
    }
    // The four steps spread evenly over 0 to 127 and are rounded: 127/3 is 42.3 and 254/3 is 84.7,
    // which gives 42 and 85.
    EXPECT_EQ (ccValues, (std::vector<int> { 0, 42, 85, 127 }));
    // The order within the first sample matters: the panic has to finish before the controller
    // step at index 130, and the step has to be sent before the note-on at 131, so that the note
    // already sounds with the new value.
    for (int n = 0; n < 128; ++n)
        EXPECT_TRUE (log[(size_t) n].isNoteOff() && log[(size_t) n].getNoteNumber() == n);
    EXPECT_EQ (log[128].getControllerNumber(), 123);
    EXPECT_EQ (log[129].getControllerNumber(), 120);
    EXPECT_EQ (log[130].getControllerNumber(), 74);
    EXPECT_TRUE (log[131].isNoteOn());
    EXPECT_TRUE (log[132].isNoteOff() && log[132].getNoteNumber() == 69);
}

TEST (AutosampleHardware, LostMidiOutputSkipsTheSamples)
{
    AutosampleTestFolders folders;
    AutosampleEngine engine (nullptr, nullptr);
    FakeSynth synth (engine.capture, 48000.0, 0);
    // A closed MIDI output is no failure of the job. Each of the three notes is counted as skipped
    // and the job ends normally with no samples.
    synth.midiOpen = false;
    AutosampleJobSettings settings;
    settings.rangeStart = 60;
    settings.rangeEnd = 62;
    settings.noteStep = 1;
    settings.hardwareSource = true;
    AutosampleJobContext context;
    context.hardware = &synth;
    context.capture = &engine.capture;
    const auto result = runOfflineAutosampleJob (settings, {}, context);
    EXPECT_FALSE (result.failed);
    EXPECT_TRUE (result.samples.empty());
    EXPECT_EQ (result.skipped, 3);
}

TEST (AutosampleNoiseFloor, MeasuresTheInputAndRefusesABusyCapture)
{
    AutosampleTestFolders folders;
    AutosampleEngine engine (nullptr, nullptr);
    // The last two values are the tone's level, 0.5, and the noise level, 0.01. No note is played
    // in this test, so only the noise reaches the input.
    FakeSynth synth (engine.capture, 44100.0, 0, 0.5f, 0.01f);
    engine.setHardwareIo (&synth);
    ScreenRecorder screen (engine);
    // Any pause the engine asks for takes 3 ms here, which keeps the test from sitting through the
    // full measuring time.
    engine.sleepMs = [] (int) { juce::Thread::sleep (3); };

    EXPECT_FALSE (engine.startNoiseFloorAnalysis (false)) << "nothing for a plugin source";
    EXPECT_TRUE (screen.statuses.isEmpty());

    // The capture has one owner at a time. While another user holds it the analysis must refuse
    // rather than wait, and it can start only after the release below.
    ASSERT_TRUE (engine.capture.tryAcquire (AutosampleCapture::diagnostics));
    EXPECT_FALSE (engine.startNoiseFloorAnalysis (true));
    EXPECT_EQ (screen.last(), "Noise floor: the audio input is busy with another capture.");
    engine.capture.release (AutosampleCapture::diagnostics);

    ASSERT_TRUE (engine.startNoiseFloorAnalysis (true));
    EXPECT_EQ (screen.last(), "Analyzing noise floor: keep hands off the keys (~2.5 s)...");
    // The wait needs both conditions, since the flag alone does not show that the result text has
    // arrived. The text shown during the run starts with "Analyzing" and so cannot match.
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.noiseFloorRunning && screen.last().startsWith ("Noise floor:"); }));
    EXPECT_TRUE (engine.noiseFloorMeasured);
    EXPECT_NEAR (engine.noiseFloorPeak.load(), 0.01f, 2.0e-3f);
    // Evenly distributed noise has an RMS of its peak divided by the square root of 3: 0.01 gives
    // about 0.00577, or -44.8 dBFS, hence the "-44." in the text below.
    EXPECT_NEAR (engine.noiseFloorRms.load(), 0.01f / std::sqrt (3.0f), 1.0e-3f);
    EXPECT_TRUE (screen.last().startsWith (juce::String::fromUTF8 ("Noise floor: Medium noise \xe2\x80\x94 RMS -44."))) << screen.last();
    EXPECT_EQ (engine.capture.owner.load(), (int) AutosampleCapture::none);

    // Stopping mid-way reports the failure and keeps the stored values.
    const float rms = engine.noiseFloorRms.load();
    ASSERT_TRUE (engine.startNoiseFloorAnalysis (true));
    // The stop comes right after the start, before enough audio is recorded. The failed run must
    // not overwrite the RMS measured above.
    engine.stopNoiseFloorAnalysis();
    ASSERT_TRUE (pumpUntil ([&] { return screen.last() == "Noise-floor capture failed or was cancelled (not enough audio data)."; }));
    EXPECT_EQ (engine.noiseFloorRms.load(), rms);
}

TEST (AutosampleNoiseFloor, ButtonStatesFollowTheRunningJobs)
{
    // The first four values of a row are the input, the last four the expected buttons. A running
    // calibration keeps its own button enabled, since that button now stops it. In the last row
    // the noise-floor button still says Stop but is disabled, because the source is not hardware.
    struct Case { bool job, cal, noise, hw; bool calStop, calEnabled; const char* noiseCaption; bool noiseEnabled; };
    const Case cases[] = {
        { false, false, false, true, false, true, "Noise floor", true },
        { false, false, false, false, false, true, "Noise floor", false },
        { true, false, false, true, false, false, "Noise floor", false },
        { false, true, false, true, true, true, "Noise floor", false },
        { false, false, true, true, false, false, "Stop", true },
        { false, false, true, false, false, true, "Stop", false },
    };
    for (const auto& c : cases)
    {
        const auto b = AutosampleEngine::calibrationButtonsFor (c.job, c.cal, c.noise, c.hw);
        EXPECT_EQ (b.calibrateShowsStop, c.calStop);
        EXPECT_EQ (b.calibrateEnabled, c.calEnabled);
        EXPECT_EQ (b.noiseFloorCaption, c.noiseCaption);
        EXPECT_EQ (b.noiseFloorEnabled, c.noiseEnabled);
        // The tail strictness control stays disabled in every one of these states, idle included.
        EXPECT_FALSE (b.tailStrictnessEnabled);
    }
}

TEST (AutosampleNoiseFloor, ResultTexts)
{
    using R = AutosampleEngine::NoiseFloorResult;
    // The fields are the success flag, the RMS and the peak. A level of 1.0e-12 would be -240
    // dBFS; the text stops at -120.
    EXPECT_EQ (AutosampleEngine::noiseFloorResultText (R { true, 1.0e-12f, 1.0e-12f }),
               juce::String::fromUTF8 ("Noise floor: Low noise \xe2\x80\x94 RMS -120.0 dBFS, peak -120.0 dBFS. True-zero tail uses this profile."));
    // The class follows the RMS, not the peak: with the peak fixed at 0.1, an RMS of -55 or -35
    // dBFS is medium and one of -20 dBFS is high.
    EXPECT_TRUE (AutosampleEngine::noiseFloorResultText (R { true, std::pow (10.0f, -55.0f / 20.0f), 0.1f }).contains ("Medium noise"));
    EXPECT_TRUE (AutosampleEngine::noiseFloorResultText (R { true, std::pow (10.0f, -35.0f / 20.0f), 0.1f }).contains ("Medium noise"));
    EXPECT_TRUE (AutosampleEngine::noiseFloorResultText (R { true, 0.1f, 0.1f }).contains ("High noise"));
    EXPECT_EQ (AutosampleEngine::noiseFloorResultText (R {}), "Noise-floor capture failed or was cancelled (not enough audio data).");
}

TEST (AutosampleCalibration, GainNotesAndTexts)
{
    // The gain brings the peak to -1 dBFS, about 0.8913: 0.8913 / 0.5 is 1.7825. It is kept
    // between 0.125 and 8, so a peak of 0.05, which would need 17.8, gets 8, and a peak of 10,
    // which would need 0.089, gets 0.125. A peak of zero gives 1 instead of a division by zero.
    EXPECT_NEAR (AutosampleEngine::calibrationGainForPeak (0.5f), 1.782502f, 1.0e-5f);
    EXPECT_EQ (AutosampleEngine::calibrationGainForPeak (0.05f), 8.0f);
    EXPECT_EQ (AutosampleEngine::calibrationGainForPeak (10.0f), 0.125f);
    EXPECT_EQ (AutosampleEngine::calibrationGainForPeak (0.0f), 1.0f);
    EXPECT_EQ (AutosampleEngine::inputGainText (2.0f), "Input gain: 6.0 dB (x2.00)");
    EXPECT_EQ (AutosampleEngine::inputGainText (1.0f), "Input gain: 0.0 dB (x1.00)");

    AutosampleEngine::CalibrationRequest r;
    r.hardwareSource = true;
    r.rangeLow = 48;
    r.rangeHigh = 72;
    // A hardware check plays only the lowest, middle and highest note, without duplicates: for 60
    // to 61 the middle is 60 again, so two notes remain. A plugin source walks the range by stepId
    // instead.
    EXPECT_EQ (AutosampleEngine::calibrationNotes (r), (std::vector<int> { 48, 60, 72 }));
    r.rangeLow = 60;
    r.rangeHigh = 61;
    EXPECT_EQ (AutosampleEngine::calibrationNotes (r), (std::vector<int> { 60, 61 }));
    r.rangeHigh = 60;
    EXPECT_EQ (AutosampleEngine::calibrationNotes (r), (std::vector<int> { 60 }));
    r.hardwareSource = false;
    r.rangeLow = 36;
    r.rangeHigh = 96;
    r.stepId = 12;
    EXPECT_EQ (AutosampleEngine::calibrationNotes (r), (std::vector<int> { 36, 48, 60, 72, 84, 96 }));

    // A default result has a peak of zero, which the text shows as -100 dBFS, not as minus
    // infinity.
    AutosampleEngine::CalibrationResult silent;
    EXPECT_EQ (AutosampleEngine::calibrationResultText (silent), "Calibration done across 0 notes. Measured peak: -100.0 dBFS @ v127.");
    AutosampleEngine::CalibrationResult hw { 0.5f, 1.78f, 3, true, 120, false };
    EXPECT_EQ (AutosampleEngine::calibrationResultText (hw), "Input check done across 3 notes. Measured peak: -6.0 dBFS @ v127. Latency: 120 samples.");
    // 5.0e-6 is about -106 dBFS. That counts as no signal at all, even though it is not zero.
    hw.peak = 5.0e-6f;
    EXPECT_EQ (AutosampleEngine::calibrationResultText (hw), "Input check failed: no input signal detected. Check audio routing/input channels.");
    // The peak is still below the signal limit, so this also shows that the timeout text takes
    // precedence over the one for a missing signal.
    hw.timedOut = true;
    EXPECT_EQ (AutosampleEngine::calibrationResultText (hw), "Input check stopped (took too long). Adjust routing or use Stop next time.");
}

TEST (AutosampleCalibration, PluginCalibrationMeasuresTheCeilingAtFullVelocity)
{
    ClapSineEngine fixture;
    auto& engine = fixture.engine;
    auto& screen = fixture.screen;
    AutosampleEngine::CalibrationRequest r;
    r.rangeLow = 48;
    r.rangeHigh = 72;
    r.stepId = 12;
    ASSERT_TRUE (engine.startVelocityCalibration (r));
    EXPECT_EQ (screen.last(), "Calibrating v127 over selected notes...");
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.calibrationRunning && screen.last().startsWith ("Calibration done"); }));
    // A step of 12 from 48 to 72 gives the notes 48, 60 and 72. The measured peak is already at
    // the -1 dBFS target, so the gain comes out as 1.
    EXPECT_EQ (screen.last(), "Calibration done across 3 notes. Measured peak: -1.0 dBFS @ v127.");
    EXPECT_NEAR (engine.calibrationGain.load(), 1.0f, 1.0e-5f);
    EXPECT_EQ (screen.inputGain, "Input gain: 0.0 dB (x1.00)");
    EXPECT_TRUE (screen.statuses.contains ("Calibrating v127: 2/3 (c3)"));
}

TEST (AutosampleCalibration, InputCheckMeasuresLatencyAndAFailedOneKeepsTheGain)
{
    AutosampleTestFolders folders;
    for (const bool silent : { false, true })
    {
        // Each round gets its own engine and synthesizer, so the silent round cannot inherit a
        // gain or latency measured in the first.
        AutosampleEngine engine (nullptr, nullptr);
        FakeSynth synth (engine.capture, 44100.0, 700, silent ? 0.0f : 0.5f, 0.0f);
        engine.setHardwareIo (&synth);
        engine.sleepMs = [] (int ms) { juce::Thread::sleep (juce::jmax (1, ms / 4)); }; // the fake plays at 4x
        ScreenRecorder screen (engine);
        // The gain and latency start at values that differ from what a successful check measures,
        // so the silent round can show that a failed check leaves both alone.
        engine.calibrationGain = 2.0f;
        engine.hardwareLatencySamples = 300;
        AutosampleEngine::CalibrationRequest r;
        r.hardwareSource = true;
        r.rangeLow = 57;
        r.rangeHigh = 69;
        ASSERT_TRUE (engine.startVelocityCalibration (r));
        EXPECT_EQ (screen.last(), "Running hardware input check over selected notes...");
        ASSERT_TRUE (pumpUntil ([&] { return ! engine.calibrationRunning && screen.last().startsWith ("Input check"); }));
        if (silent)
        {
            EXPECT_EQ (screen.last(), "Input check failed: no input signal detected. Check audio routing/input channels.");
            EXPECT_EQ (engine.calibrationGain.load(), 2.0f);
            EXPECT_EQ (engine.hardwareLatencySamples.load(), 300);
            // The gain text is sent after a failed check too, and shows the kept value: a factor
            // of 2 is 6.0 dB.
            EXPECT_EQ (screen.inputGain, "Input gain: 6.0 dB (x2.00)");
        }
        else
        {
            EXPECT_TRUE (screen.last().startsWith ("Input check done across 3 notes. Measured peak: -6.0 dBFS @ v127. Latency: ")) << screen.last();
            EXPECT_NEAR (engine.calibrationGain.load(), 1.782502f, 1.0e-3f);
            // The note-on reaches the fake between two of its blocks: the onset lies within one block.
            EXPECT_NEAR (engine.hardwareLatencySamples.load(), 700, 441);
        }
        EXPECT_EQ (engine.capture.owner.load(), (int) AutosampleCapture::none);
    }

    AutosampleEngine none (nullptr, nullptr);
    ScreenRecorder screen (none);
    AutosampleEngine::CalibrationRequest r;
    r.hardwareSource = true;
    // Without a device the check is refused inside the start call, so the status is there at once
    // and no message loop has to run.
    EXPECT_FALSE (none.startVelocityCalibration (r));
    EXPECT_EQ (screen.last(), "Select a valid MIDI output device first.");
}

TEST (AutosampleHardware, AStoppedHardwareJobLeavesTheCaptureToTheNext)
{
    AutosampleTestFolders folders;
    AutosampleEngine engine (nullptr, nullptr);
    FakeSynth synth (engine.capture, 44100.0, 0);
    engine.setHardwareIo (&synth);
    ScreenRecorder screen (engine);
    auto r = request (60, 72, 0.3);
    r.settings.hardwareSource = true;

    ASSERT_TRUE (engine.startOfflineAutosampling (r));
    // The running job is named as the reason, not the busy capture: the check for other jobs comes
    // before the attempt to take the capture.
    EXPECT_FALSE (engine.startNoiseFloorAnalysis (true));
    EXPECT_EQ (screen.last(), "Stop autosampling / calibration before analyzing noise floor.");
    ASSERT_TRUE (pumpUntil ([&] { return screen.statuses.contains ("Note 1 of 13 (c3, v110)"); }));
    engine.stopOfflineAutosampling();
    r.settings.rangeEnd = 60;
    // The message loop does not run between the stop and this start, so the capture must be free
    // again when the stop returns, not only once the cancelled result has been delivered.
    ASSERT_TRUE (engine.startOfflineAutosampling (r)) << "the stopped job gave the capture back";
    ASSERT_TRUE (pumpUntil ([&] { return ! engine.isJobRunning(); }));
    // The cancelled job of 13 notes hands nothing over; the one delivery is the single note of the
    // second request.
    EXPECT_EQ (screen.handOvers, 1);
    ASSERT_EQ (screen.samples.size(), 1u);
    EXPECT_EQ (screen.samples[0].sampleRate, 44100.0);
    EXPECT_EQ (engine.capture.owner.load(), (int) AutosampleCapture::none);
}
