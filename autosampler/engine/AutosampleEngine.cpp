/*
 * Runs the background work of autosampling on three threads: the offline sampling job, the
 * noise-floor measurement, and the velocity calibration or hardware input check. A start method
 * checks and claims what the work needs, sets a running flag and launches the worker; the worker
 * hands its result to the message thread through post(), where a complete or apply method updates
 * the screen. Hardware work shares one capture, which has a single owner at a time. The
 * measurements stop when their running flag drops, while the sampling job has a cancel token and a
 * generation number that tells its messages from those of other jobs.
 */
#include "autosampler/engine/AutosampleEngine.h"

#include "autosampler/engine/JobHelpers.h"
#include "autosampler/engine/NoteRenderHelpers.h"

#include "base/Arithmetic.h"
#include "plugins/PluginCallGuard.h"
#include "pluginhost/PluginHost.h"

#include <cmath>

using corvanta::roundToInt;

// The shared slot holds this object's address. Posted messages keep a copy of the shared pointer,
// so the slot outlives the engine and tells them whether it is still there.
AutosampleEngine::AutosampleEngine (AutosamplePluginLayers* l, AutosampleHardwareIo* h)
    : layers (l), hardware (h), alive (std::make_shared<AutosampleEngine*> (this))
{
}

// Clearing the slot turns messages that are still queued into no-ops; the join then keeps the
// workers, which hold a plain this, from outliving the members they use. It belongs on the message
// thread, where post() reads the slot without a lock.
AutosampleEngine::~AutosampleEngine()
{
    *alive = nullptr;
    cancelAndJoinWorkers();
}

// The three workers are told to stop before the first join, so they wind down side by side and the
// wait is about that of the slowest, not the sum.
void AutosampleEngine::cancelAndJoinWorkers()
{
    if (currentCancel != nullptr)
        currentCancel->store (true);
    noiseFloorRunning = false;
    calibrationRunning = false;
    // A std::thread destroyed while joinable ends the program, and one that joins itself raises an
    // error: hence the join and the two tests before it.
    for (auto* t : { &offlineJobThread, &noiseFloorThread, &calibrationThread })
        if (t->joinable() && t->get_id() != std::this_thread::get_id())
            t->join();
}

// Carries fn to the message thread and runs it there on the engine, or drops it when the engine is
// gone by then. The lambda is mutable so that fn can move its own captures out, as the job's
// completion does with its samples.
template <typename Fn>
void AutosampleEngine::post (Fn&& fn)
{
    juce::MessageManager::callAsync ([token = alive, fn = std::forward<Fn> (fn)]() mutable
    {
        if (auto* engine = *token)
            fn (*engine);
    });
}

void AutosampleEngine::setProgress (double fraction)
{
    progressFraction = fraction;
    if (onProgressFraction)
        onProgressFraction (fraction);
}

// A negative note means that none is playing and passes unchanged; others are limited to 127.
// Repeats are dropped so that the callback hears changes alone: (60, false) twice calls it once,
// and (60, true) after that calls it again.
void AutosampleEngine::setPlayingNote (int note, bool release)
{
    if (note >= 0)
        note = juce::jlimit (0, 127, note);
    if (note == lastPlayingNote && release == lastPlayingRelease)
        return;
    lastPlayingNote = note;
    lastPlayingRelease = release;
    if (onPlayingNote)
        onPlayingNote (note, release);
}

// ---------------------------------------------------------------------------------------------
// The job

juce::String AutosampleEngine::pluginSourceRefusal (bool secondLayerRequested, const char* noLayer2Text, const char* unsupportedText)
{
    // An empty return means that the source can be used; any other text is the refusal to show.
    // The callers pass their own wording for the second-layer cases.
    if (layers == nullptr)
        return "Load an instrument plugin first.";
    const juce::ScopedLock lock (layers->pluginAudioLock());
    // A plugin that may only run isolated has no instance here: the helper serving it counts.
    if (layers->layerInstance (1) == nullptr && layers->currentClapPlugin() == nullptr && layers->runtimeHostPluginId().isEmpty())
        return "Load an instrument plugin first.";
    if (! secondLayerRequested)
        return {};
    // Layer 2 is looked for before the kind of layer 1 matters: a CLAP layer 1 without a layer 2
    // gets noLayer2Text, and with one gets unsupportedText.
    if (layers->layerInstance (2) == nullptr)
        return noLayer2Text;
    // The dual-layer mix runs only on two in-process JUCE instances.
    const bool dualSupported = layers->layerInstance (1) != nullptr && layers->currentClapPlugin() == nullptr
                               && layers->runtimeHostPluginId().isEmpty() && ! layers->useAVAudioEngineRendering();
    return dualSupported ? juce::String() : juce::String (unsupportedText);
}

// Works in a fixed order: the source checks, the end of the previous worker, the claims on capture
// and output, then the flags, the screen and the thread. Returns true once the worker is launched.
// A refusal returns false, in some cases without a status text.
bool AutosampleEngine::startOfflineAutosampling (const StartRequest& request)
{
    if (offlineJobRunning || calibrationRunning || noiseFloorRunning)
        return false;
    const bool hw = request.settings.hardwareSource;
    if (hw)
    {
        if (hardware == nullptr || ! hardware->ensureHardwareMidiOutputOpen())
        {
            status ("Select a valid MIDI output device.");
            return false;
        }
        if (! hardware->setupHardwareAudioInput())
        {
            status ("Select a valid audio input device.");
            return false;
        }
    }
    else if (const auto refusal = pluginSourceRefusal (request.secondLayerRequested, "Second layer: load layer 2 or turn Second Layer off.",
                                                        "Second layer: in-process VST3/AU only (not CLAP, isolated host, or AVAudioEngine).");
             refusal.isNotEmpty())
    {
        status (refusal);
        return false;
    }
    // A job asked for variations that it could not make would render one take per key and say nothing.
    if (request.roundRobinRefusal.isNotEmpty())
    {
        status (request.roundRobinRefusal);
        return false;
    }
    if (restartPluginLiveTrace)
        restartPluginLiveTrace();
    if (layers != nullptr)
        layers->snapshotForWorker();
    // A stop clears the running flag without waiting, so the earlier worker may still be rendering
    // here. It is cancelled and joined first: assigning to a joinable std::thread would end the
    // program, and that worker gives the capture back near its end, which tryAcquire below counts
    // on.
    if (currentCancel != nullptr)
        currentCancel->store (true);
    if (offlineJobThread.joinable())
        offlineJobThread.join();
    // One capture owner: a hardware job refuses silently while the noise floor, the input check or
    // the diagnostics hold the capture. The worker gives it back when it ends.
    if (hw && ! capture.tryAcquire (AutosampleCapture::job))
        return false;
    // The job plays the synthesizer chosen now; a later choice on the screen waits for its end.
    if (hw)
        hardware->holdOutputForJob();
    // A fresh token and generation per job: a stopped job's late result can never be taken for
    // the new job's, nor clear its running flag.
    currentCancel = std::make_shared<std::atomic<bool>> (false);
    const uint64_t generation = ++jobGeneration;
    offlineJobRunning = true;
    // The worker clears this at its end and a stop does not, so it stays true while a stopped job
    // is still winding down.
    jobOwnsPlugin = true;

    if (onAutosamplingStarted)
        onAutosamplingStarted();
    setProgress (0.0);
    if (onStartButtonText)
        onStartButtonText ("Stop");
    if (refreshCalibrationButtons)
        refreshCalibrationButtons();
    status ("Preparing offline multisampling...");
    if (layers != nullptr)
        layers->clearQueuedMidi();
    // The counterpart, restoreDeviceAfterOfflineRender, is called by
    // completeOfflineAutosampleJob() when the job ends without handing samples on.
    if (! hw && prepareDeviceForOfflineRender)
        prepareDeviceForOfflineRender();
    status ("Preparing offline multisampling... (" + request.settings.loopAlgorithm + ")");

    // The worker gets copies, because request is a reference that need not outlive this call.
    auto settings = request.settings;
    auto screen = request.screen;
    auto cancel = currentCancel;
    auto token = alive;
    offlineJobThread = std::thread ([this, settings, screen, cancel, token, generation]
    {
        AutosampleJobContext context;
        context.layers = layers;
        context.hardware = hardware;
        context.capture = &capture;
        context.cancel = cancel;
        context.midiChannel = &midiChannel;
        context.generation = generation;
        context.sleepMs = sleepMs;
        // The job calls this on the worker thread, so the screen is reached through post(). The
        // generation inside p lets showAutosampleProgress() sort out late messages.
        context.progress = [this] (const AutosampleProgress& p) { post ([p] (AutosampleEngine& e) { e.showAutosampleProgress (p); }); };
        context.playingNote = [this, generation] (int note, bool release)
        {
            post ([note, release, generation] (AutosampleEngine& e)
            {
                // Tested when the message runs, not when it is sent: the job may have been stopped
                // in between, and its note would show again after the stop had cleared it.
                if (e.jobGeneration == generation && e.offlineJobRunning)
                    e.setPlayingNote (note, release);
            });
        };
        AutosampleJobResult result;
        try
        {
            result = runOfflineAutosampleJob (settings, screen, context);
        }
        catch (...)
        {
            // The job guards its own plugin calls; whatever still gets here (out of memory while the
            // result is handed back) ends the job as failed instead of ending the program.
            result = {};
            // Resetting the result also wiped its generation. Without this line
            // completeOfflineAutosampleJob() could take the result for that of a replaced job and
            // leave the engine marked as running.
            result.generation = generation;
            result.failed = true;
            result.failureMessage = "Not enough memory for autosample render.";
        }
        if (settings.hardwareSource)
        {
            // Both claims are given back before the result is posted, so whatever the completion
            // starts next finds the input and output free.
            capture.release (AutosampleCapture::job);
            if (hardware != nullptr)
                hardware->releaseOutputForJob();
        }
        jobOwnsPlugin = false;
        post ([r = std::move (result)] (AutosampleEngine& e) mutable { e.completeOfflineAutosampleJob (std::move (r)); });
    });
    return true;
}

// Asks the job to stop and returns at once; the join is left to the next start or the destructor.
// The generation stays as it is, so the worker's result is still accepted when it arrives and
// reports the cancellation.
void AutosampleEngine::stopOfflineAutosampling()
{
    if (currentCancel != nullptr)
        currentCancel->store (true);
    offlineJobRunning = false;
    // For 250 ms further clicks are ignored, so a double click on Stop doesn't start a new job.
    nextStartAllowedMs = (int64_t) juce::Time::currentTimeMillis() + 250;
    if (onStartButtonText)
        onStartButtonText ("Start Autosampling");
    setPlayingNote (-1, false);
}

// One button starts and stops. nowMs has to come from the clock of
// juce::Time::currentTimeMillis(), since a stop sets the limit from that. After a start attempt,
// refused or not, clicks are ignored for 700 ms: with one at 10000, the next counts from 10700 on.
void AutosampleEngine::handleStartClick (const StartRequest& request, int64_t nowMs)
{
    if (nowMs < nextStartAllowedMs.load())
        return;
    if (offlineJobRunning)
    {
        stopOfflineAutosampling();
        return;
    }
    startOfflineAutosampling (request);
    nextStartAllowedMs = nowMs + 700;
}

// Gives, for example, "Note 3 of 24 (C3, v100 rr2)"; the rr part appears from two variations per
// note on.
juce::String AutosampleEngine::progressText (const AutosampleProgress& p)
{
    juce::String text;
    text << "Note " << p.done << " of " << p.total << " (" << midiNoteName (p.note, p.middleCIsC3) << ", v" << p.velocity;
    if (p.roundRobinCount >= 2)
        text << " rr" << p.roundRobinIndex;
    return text + ")";
}

// Progress that was queued before a stop or a newer job is dropped, or it would overwrite the
// later status. 6 notes of 24 set the bar to 0.25, and a total of 0 sets it to 0 instead of
// dividing by it.
void AutosampleEngine::showAutosampleProgress (const AutosampleProgress& p)
{
    if (p.generation != jobGeneration || ! offlineJobRunning)
        return;
    status (progressText (p));
    setProgress (p.total > 0 ? (double) p.done / (double) p.total : 0.0);
    setPlayingNote (p.note, false);
}

// Ends the job on the message thread. The note, flag and buttons are reset first, whatever the
// outcome. Then a cancel goes before a failure and a failure before an empty result, so a job that
// failed while being stopped is reported as cancelled.
void AutosampleEngine::completeOfflineAutosampleJob (AutosampleJobResult result)
{
    if (result.generation != jobGeneration)
        return; // a job that was replaced by a newer one
    setPlayingNote (-1, false);
    offlineJobRunning = false;
    if (onStartButtonText)
        onStartButtonText ("Start Autosampling");
    if (refreshCalibrationButtons)
        refreshCalibrationButtons();

    auto restore = [this] { if (restoreDeviceAfterOfflineRender) restoreDeviceAfterOfflineRender(); };
    // A stop decides the job as it is when the stop arrives: a job that had rendered its last note
    // but whose result was still on its way hands nothing over either, as the user was told.
    if (result.cancelled || isCancelRequested())
    {
        status ("Autosampling cancelled.");
        restore();
        return;
    }
    if (result.failed)
    {
        status (result.failureMessage);
        restore();
        return;
    }
    setProgress (1.0);
    if (result.samples.empty())
    {
        status ("No samples rendered.");
        restore();
        return;
    }
    // With 24 notes planned and 2 skipped the text says 22 of 24, so the gap is visible before the
    // loop analysis replaces the status.
    if (result.skipped > 0)
        status ("Autosampling complete: " + juce::String ((int) result.samples.size()) + " of " + juce::String (result.planned)
                + " samples rendered. Starting loop analysis...");
    else
        status ("Autosampling complete. Starting loop analysis...");
    // Ownership of the samples moves to the receiver, and the device is not restored here in that
    // case. Without a receiver nothing follows the render, so the restore runs at once.
    if (onSamplesReady)
        onSamplesReady (std::move (result.samples), result.loopMode, result.loopAlgorithm);
    else
        restore();
    if (reopenPluginWindowAfterRender)
        reopenPluginWindowAfterRender();
}

// ---------------------------------------------------------------------------------------------
// Noise floor

AutosampleEngine::CalibrationButtons AutosampleEngine::calibrationButtonsFor (bool job, bool cal, bool noise, bool hw)
{
    // A running task keeps its own button enabled, because that button is its Stop, and blocks the
    // others. With a hardware source and the noise measurement running, the noise button reads
    // "Stop" and calibration is disabled; with a plugin source the noise button is disabled in
    // every state.
    CalibrationButtons b;
    b.calibrateShowsStop = cal;
    b.calibrateEnabled = cal || ! (job || (hw && noise));
    b.noiseFloorCaption = noise ? "Stop" : "Noise floor";
    b.noiseFloorEnabled = hw && (noise || ! (job || cal));
    b.tailStrictnessEnabled = false;
    return b;
}

// Returns false without a text for a plugin source, which has no input to measure; the other
// refusals tell the user why.
bool AutosampleEngine::startNoiseFloorAnalysis (bool hardwareSource)
{
    if (! hardwareSource)
        return false;
    if (offlineJobRunning || calibrationRunning)
    {
        status ("Stop autosampling / calibration before analyzing noise floor.");
        return false;
    }
    if (hardware == nullptr || ! hardware->setupHardwareAudioInput())
    {
        status ("Select a valid audio input device first.");
        return false;
    }
    // A measurement that ended by itself leaves its thread joinable, and a new thread can't be
    // assigned over it.
    if (noiseFloorThread.joinable())
        noiseFloorThread.join();
    // The capture is claimed after the checks that can refuse, so no refusal has to give it back.
    if (! capture.tryAcquire (AutosampleCapture::noiseFloor))
    {
        status ("Noise floor: the audio input is busy with another capture.");
        return false;
    }
    noiseFloorRunning = true;
    if (refreshCalibrationButtons)
        refreshCalibrationButtons();
    setProgress (0.0);
    status ("Analyzing noise floor: keep hands off the keys (~2.5 s)...");
    noiseFloorThread = std::thread ([this] { runNoiseFloorAnalysisJob(); });
    return true;
}

// The worker looks at the flag between sleeps of 10 ms, so the join is short. When it is stopped
// before it has measured, it posts an unsuccessful result, whose text covers a cancel too.
void AutosampleEngine::stopNoiseFloorAnalysis()
{
    noiseFloorRunning = false;
    if (noiseFloorThread.joinable() && noiseFloorThread.get_id() != std::this_thread::get_id())
        noiseFloorThread.join();
    post ([] (AutosampleEngine& e) { if (e.refreshCalibrationButtons) e.refreshCalibrationButtons(); });
}

// Records about 2.5 s of input and measures it. At 48000 Hz and blocks of 512 the target is 120000
// frames, the capture is armed for 122048, and the wait is 2580 ms; the extra 80 ms let late
// blocks arrive.
void AutosampleEngine::runNoiseFloorAnalysisJob()
{
    // The input's own rate: frames counted at another rate would measure the wrong length.
    double rate = hardware != nullptr ? hardware->inputSampleRate() : 0.0;
    // The negated comparison also catches a NaN rate, which a plain "rate <= 1.0" would let
    // through.
    if (! (rate > 1.0))
        rate = 48000.0;
    const int block = layers != nullptr ? juce::jmax (1, layers->preparedBlockSize()) : 512;
    const int target = juce::jmax (1024, roundToInt (rate * 2.5));
    capture.arm (target + 4 * juce::jmax (block, 512));

    const int wait = roundToInt (target * 1000.0 / rate) + 80;
    for (int elapsed = 0; elapsed < wait && noiseFloorRunning;)
    {
        sleep (10);
        elapsed += 10;
        const double fraction = juce::jmin (1.0, (double) elapsed / (double) juce::jmax (wait, 1));
        // The bar stops at 95 %; applyNoiseFloorResult() fills it once the result is there.
        post ([fraction] (AutosampleEngine& e) { e.setProgress (fraction * 0.95); });
    }
    capture.captureActive = false;
    juce::AudioBuffer<float> recorded;
    const int n = capture.read (recorded);

    NoiseFloorResult result;
    // More than 0.4 s of audio is needed, 19200 frames at 48000 Hz. A stopped or shorter recording
    // leaves the profile of an earlier measurement as it was.
    if (noiseFloorRunning && n > (int) (rate * 0.4))
    {
        result = measureNoiseFloor (recorded, n);
        noiseFloorRms = result.rms;
        noiseFloorPeak = result.peak;
        noiseFloorMeasured = true;
    }
    // The capture is given back before the flag drops, so a start that sees the flag off finds the
    // input free.
    capture.release (AutosampleCapture::noiseFloor);
    noiseFloorRunning = false;
    post ([result] (AutosampleEngine& e) { e.applyNoiseFloorResult (result); });
}

// Takes the louder of the first two channels, not their average, so noise on one side isn't
// diluted: an RMS of 0.001 left and 0.003 right gives 0.003. Both levels are at least 1e-12, above
// zero even for digital silence. Without frames or channels the result is unsuccessful.
AutosampleEngine::NoiseFloorResult AutosampleEngine::measureNoiseFloor (const juce::AudioBuffer<float>& recorded, int n)
{
    n = juce::jmin (n, recorded.getNumSamples());
    if (n <= 0 || recorded.getNumChannels() <= 0)
        return {};
    float rms = 0.0f, peak = 0.0f;
    for (int ch = 0; ch < juce::jmin (2, recorded.getNumChannels()); ++ch)
    {
        double sum = 0.0;
        const float* data = recorded.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
            sum += (double) data[i] * (double) data[i];
        rms = juce::jmax (rms, (float) std::sqrt (sum / n));
        peak = juce::jmax (peak, recorded.getMagnitude (ch, 0, n));
    }
    return { true, juce::jmax (rms, 1.0e-12f), juce::jmax (peak, 1.0e-12f) };
}

juce::String AutosampleEngine::noiseFloorResultText (const NoiseFloorResult& result)
{
    if (! result.success)
        return "Noise-floor capture failed or was cancelled (not enough audio data).";
    // 0.001 gives -60 dB; anything under 0.000001 reads as -120 dB, which also covers a level of
    // zero.
    auto db = [] (float v) { return juce::jmax (-120.0, 20.0 * std::log10 (juce::jmax ((double) v, 1.0e-9))); };
    const double rmsDb = db (result.rms), peakDb = db (result.peak);
    // A level stored as float misses -55 or -35 dB by a few millionths: classify at 1e-4 dB.
    const double classDb = std::round (rmsDb * 1.0e4) / 1.0e4;
    // The limits themselves count as medium: an RMS of 0.001 is -60 dB and low, 0.01 is -40 dB and
    // medium, 0.1 is -20 dB and high.
    const char* level = classDb < -55.0 ? "Low noise" : (classDb > -35.0 ? "High noise" : "Medium noise");
    return juce::String ("Noise floor: ") + level + juce::String::fromUTF8 (" \xe2\x80\x94 RMS ")
           + juce::String (corvanta::formatOneDecimal (rmsDb)) + " dBFS, peak " + juce::String (corvanta::formatOneDecimal (peakDb))
           + " dBFS. True-zero tail uses this profile.";
}

// Runs for a failed or stopped measurement too, so the bar and buttons leave their running state
// in each case.
void AutosampleEngine::applyNoiseFloorResult (const NoiseFloorResult& result)
{
    setProgress (1.0);
    if (refreshCalibrationButtons)
        refreshCalibrationButtons();
    if (refreshSummaryRow)
        refreshSummaryRow();
    status (noiseFloorResultText (result));
}

// ---------------------------------------------------------------------------------------------
// Calibration and input check

std::vector<int> AutosampleEngine::calibrationNotes (const CalibrationRequest& request)
{
    const int start = roundToInt (request.rangeLow), end = roundToInt (request.rangeHigh);
    if (request.hardwareSource)
    {
        // Hardware plays in real time, so at most three keys are checked: 36 to 84 gives 36, 60
        // and 84. For 60 to 61 the middle falls on 60 and is left out, and a single key gives one
        // note. Swapped ends are put in order.
        const int lo = juce::jmin (start, end), hi = juce::jmax (start, end), mid = (lo + hi) / 2;
        std::vector<int> notes { lo };
        if (mid != lo && mid != hi)
            notes.push_back (mid);
        if (hi != lo)
            notes.push_back (hi);
        return notes;
    }
    // A plugin is measured on the keys that the step selects; a step below 1 counts as 1, so the
    // list advances.
    return autosampleNoteList (start, end, juce::jmax (1, request.stepId));
}

// The factor that brings the peak to the ceiling, kept between 1/8 and 8. A peak at a quarter of
// the ceiling gives 4, and one at a hundredth gives 8, not 100. Near silence gives 1, since the
// quotient would say nothing there.
float AutosampleEngine::calibrationGainForPeak (float peak)
{
    return peak > 1.0e-8f ? juce::jlimit (0.125f, 8.0f, autosampleSafetyCeiling / peak) : 1.0f;
}

bool AutosampleEngine::startVelocityCalibration (const CalibrationRequest& request)
{
    if (offlineJobRunning || calibrationRunning)
        return false;
    if (noiseFloorRunning)
    {
        status ("Stop noise-floor analysis before running calibration.");
        return false;
    }
    if (! request.hardwareSource)
    {
        // The easy workflow leaves the second layer out, so a missing layer 2 doesn't refuse the
        // run there.
        const auto refusal = pluginSourceRefusal (! request.easyWorkflow && request.secondLayerOn,
                                                  "Second layer: load a layer 2 plugin or turn Second Layer off.",
                                                  "Second layer calibration: in-process VST3/AU only (not CLAP, isolated host, or AVAudioEngine).");
        if (refusal.isNotEmpty())
        {
            status (refusal);
            return false;
        }
    }
    else
    {
        if (hardware == nullptr || ! hardware->ensureHardwareMidiOutputOpen())
        {
            status ("Select a valid MIDI output device first.");
            return false;
        }
        if (! hardware->setupHardwareAudioInput())
        {
            status ("Select a valid audio input device first.");
            return false;
        }
        // Claimed as the last check, so the refusals above hold nothing; from here on the worker
        // owns the capture and releases it.
        if (! capture.tryAcquire (AutosampleCapture::inputCheck))
        {
            status ("Input check: the audio input is busy with another capture.");
            return false;
        }
    }
    if (calibrationThread.joinable())
        calibrationThread.join();
    if (layers != nullptr)
        layers->snapshotForWorker();
    calibrationRunning = true;
    setProgress (0.0);
    if (refreshCalibrationButtons)
        refreshCalibrationButtons();
    if (refreshSummaryRow)
        refreshSummaryRow();
    status (request.hardwareSource ? "Running hardware input check over selected notes..." : "Calibrating v127 over selected notes...");
    calibrationThread = std::thread ([this, request] { runVelocityCalibrationJob (request); });
    return true;
}

// Waits for the worker on the calling thread. The worker queues its screen updates and doesn't
// wait for them, so they can't block this join; those still queued run after this method has
// returned.
void AutosampleEngine::stopVelocityCalibration()
{
    calibrationRunning = false;
    if (calibrationThread.joinable() && calibrationThread.get_id() != std::this_thread::get_id())
        calibrationThread.join();
    post ([] (AutosampleEngine& e) { if (e.refreshCalibrationButtons) e.refreshCalibrationButtons(); });
}

// Plays the notes on the real device and records peak and latency. hardware is used without a null
// test because startVelocityCalibration() refuses a hardware run without it. A note takes about
// 1.04 s: 12 ms after the panic, 800 ms held, 220 ms released and 10 ms of pause.
AutosampleEngine::CalibrationResult AutosampleEngine::runHardwareCheck (const CalibrationRequest& request, const std::vector<int>& notes)
{
    CalibrationResult result;
    result.hardware = true;
    double rate = hardware->inputSampleRate();
    if (! (rate > 1.0))
        rate = 48000.0;
    const int block = layers != nullptr ? juce::jmax (1, layers->preparedBlockSize()) : 512;
    const int hold = juce::jmax (1, roundToInt (rate * 0.8)), tail = juce::jmax (1, roundToInt (rate * 0.2));
    const double start = juce::Time::getMillisecondCounterHiRes();
    int64_t onsetSum = 0;
    int measured = 0;
    for (size_t i = 0; i < notes.size() && calibrationRunning; ++i)
    {
        // Looked at between notes, so a note that has begun is finished. After 180 s the run ends
        // with what it has measured so far.
        if (juce::Time::getMillisecondCounterHiRes() - start > 180000.0)
        {
            result.timedOut = true;
            calibrationRunning = false;
            break;
        }
        const int note = notes[i];
        const int count = (int) notes.size();
        post ([i, count, note, request] (AutosampleEngine& e)
        {
            e.status ("Calibrating HW v127: " + juce::String ((int) i + 1) + "/" + juce::String (count) + " ("
                      + midiNoteName (note, request.middleCIsC3) + ")");
            e.setProgress (count > 0 ? (double) i / count : 0.0);
        });
        // Read again for each note, so a channel changed during the run applies from the next
        // note. Channel 10 makes the status bytes 0x99 for note on and 0x89 for note off.
        const int channel = juce::jlimit (1, 16, midiChannel.load());
        hardware->sendPanic (channel);
        sleep (12);
        capture.arm (hold + tail + 4 * block, false);
        hardware->sendMidiNow (juce::MidiMessage (0x90 + channel - 1, note, 127));
        sleep (roundToInt (hold / rate * 1000.0));
        hardware->sendMidiNow (juce::MidiMessage (0x80 + channel - 1, note, 0));
        sleep (roundToInt (tail / rate * 1000.0) + 20);
        hardware->sendPanic (channel);
        capture.captureActive = false;
        juce::AudioBuffer<float> recorded;
        // A note that recorded no frames is left out, so it doesn't pull the average latency down.
        if (capture.read (recorded) >= 1)
        {
            for (int ch = 0; ch < 2; ++ch)
                result.peak = juce::jmax (result.peak, recorded.getMagnitude (ch, 0, recorded.getNumSamples()));
            onsetSum += findOnsetSample (recorded);
            ++measured;
        }
        sleep (10);
    }
    result.count = juce::jmax (1, (int) notes.size());
    // Onsets at 480 and 520 samples average to 500. With no measured note the latency is 0 and
    // nothing is divided by zero.
    const int64_t average = measured > 0 ? onsetSum / measured : 0;
    result.latency = average >= 1 ? (int) average : 0;
    return result;
}

// Renders the notes at velocity 127 block by block without waiting for real time, and keeps the
// highest peak. layers must not be null; pluginSourceRefusal() has seen to that before the thread
// starts.
AutosampleEngine::CalibrationResult AutosampleEngine::runPluginCalibration (const CalibrationRequest& request, const std::vector<int>& notes)
{
    CalibrationResult result;
    result.count = juce::jmax (1, (int) notes.size());
    // Held until the method returns, so it covers the resets, the rendered blocks and each
    // re-prepare.
    const juce::ScopedLock lock (layers->pluginAudioLock());
    auto* l1 = layers->layerInstance (1);
    if (l1 == nullptr)
        return result;
    const double rate = layers->preparedSampleRate();
    const int block = juce::jmax (1, layers->preparedBlockSize());
    const int hold = juce::jmax (1, roundToInt (rate * 0.8)), tail = juce::jmax (1, roundToInt (rate * 0.2));
    const bool dual = ! request.easyWorkflow && request.secondLayerOn && layers->layerInstance (2) != nullptr;
    const auto name1 = layer1NameForFailure (*layers);
    const auto name2 = pluginNameForFailure (layers->layerInstance (2));
    auto fail = [&result] (const PluginCallFailure& failure)
    {
        result.failed = true;
        result.failure = failure.describe();
    };
    // Layer 2 is reset even when the run doesn't mix it in. A fault here ends the run before a
    // note is rendered.
    for (auto* instance : { l1, layers->layerInstance (2) })
        if (instance != nullptr)
            if (auto failure = guardPluginCall (instance == l1 ? name1 : name2, "reset", [instance] { instance->reset(); }))
            {
                fail (*failure);
                layers->clearQueuedMidi();
                return result;
            }
    // JUCE plugins read input and write output in the same buffer, so it needs as many channels as
    // the larger of the two, and at least stereo.
    const int channels = juce::jmax (2, l1->getTotalNumInputChannels(), l1->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block), second (channels, block);
    juce::MidiBuffer midi, copy;

    // Renders n frames of the mix and raises the peak. setSize() is told to avoid reallocating, so
    // the shorter last block of a note reuses the memory of the full ones.
    auto blockStep = [&] (int n)
    {
        buffer.setSize (channels, n, false, false, true);
        // processBlock() may change the MIDI buffer it is given, so layer 2 gets a copy made
        // before layer 1 runs; otherwise it could miss the note.
        if (dual)
            copy = midi;
        buffer.clear();
        callPlugin (name1, "process", [&] { l1->processBlock (buffer, midi); });
        auto* l2 = dual ? layers->layerInstance (2) : nullptr;
        if (l2 != nullptr)
        {
            second.setSize (channels, n, false, false, true);
            second.clear();
            callPlugin (name2, "process", [&] { l2->processBlock (second, copy); });
            if (request.layer1Gain != 1.0f)
                buffer.applyGain (request.layer1Gain);
            if (request.layer2Gain != 1.0f)
                second.applyGain (request.layer2Gain);
            for (int ch = 0; ch < juce::jmin (buffer.getNumChannels(), second.getNumChannels()); ++ch)
                buffer.addFrom (ch, 0, second, ch, 0, n);
            applyTwoLayerHeadroom (buffer, request.layer1Gain, request.layer2Gain);
        }
        else if (request.layer1Gain != 1.0f)
            buffer.applyGain (request.layer1Gain);
        // Non-finite output would make the peak meaningless: treat it as silence.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    buffer.setSample (ch, i, 0.0f);
        limitBufferPeak (buffer, autosampleSafetyCeiling);
        // Taken after the gains, the headroom and the limiter, so the peak is that of the finished
        // mix and not of a bare layer.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            result.peak = juce::jmax (result.peak, buffer.getMagnitude (ch, 0, n));
        // Events belong to one block; left in, the note-on would be sent again with each following
        // block.
        midi.clear();
    };
    // Resets, releases and prepares the layers in use, so that the sound of one note doesn't run
    // into the measurement of the next.
    auto reprepare = [&]
    {
        for (auto* instance : { l1, dual ? layers->layerInstance (2) : nullptr })
            if (instance != nullptr)
                callPlugin (instance == l1 ? name1 : name2, "prepare", [&]
                {
                    instance->reset();
                    instance->releaseResources();
                    preparePluginForRealtime (*instance, rate, block, 2, false);
                });
    };

    // One guard spans the whole loop: a fault in any block or re-prepare skips the remaining notes
    // and comes back in failure.
    const auto failure = guardPluginCall (name1, "process", [&]
    {
        const int count = (int) notes.size();
        for (int i = 0; i < count && calibrationRunning; ++i)
        {
            const int note = notes[(size_t) i];
            post ([i, count, note, request] (AutosampleEngine& e)
            {
                e.status ("Calibrating v127: " + juce::String (i + 1) + "/" + juce::String (count) + " ("
                          + midiNoteName (note, request.middleCIsC3) + ")");
                e.setProgress (count > 0 ? (double) i / count : 0.0);
            });
            midi.addEvent (juce::MidiMessage (0x90, note, 127), 0);
            // At 48000 Hz and blocks of 512, the 38400 held frames take 75 blocks; the 9600 frames
            // of tail take 18 full blocks and one of 384. The flag is read before each block, so a
            // stop takes effect within one.
            for (int done = 0; done < hold && calibrationRunning; done += block)
                blockStep (juce::jmin (block, hold - done));
            midi.clear();
            midi.addEvent (juce::MidiMessage (0x80, note, 0), 0);
            for (int done = 0; done < tail && calibrationRunning; done += block)
                blockStep (juce::jmin (block, tail - done));
            midi.clear();
            // After a stop the tail loop may not run at all, and the clear above drops its
            // note-off. These two events and the eight blocks follow regardless, so the plugin
            // isn't left with a held note.
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
            midi.addEvent (juce::MidiMessage::allSoundOff (1), 0);
            for (int b = 0; b < 8; ++b)
                blockStep (block);
            reprepare();
        }
        reprepare();
    });
    if (failure)
    {
        // A measurement cut short by a plugin fault is no measurement: the run reports the fault
        // and the gain stays as it was. The result handler flushes and re-prepares the plugin.
        fail (*failure);
        layers->appendHostDiagnosticsLog ("runVelocityCalibrationJob: " + failure->describe());
    }
    layers->clearQueuedMidi();
    return result;
}

// The worker's top level for both kinds of run. It chooses the notes, measures, turns the peak
// into a gain, stores what may be kept and posts the result; the stored values are already in
// place when the message arrives.
void AutosampleEngine::runVelocityCalibrationJob (CalibrationRequest request)
{
    CalibrationResult result;
    result.hardware = request.hardwareSource;
    try
    {
        const auto notes = calibrationNotes (request);
        result = request.hardwareSource ? runHardwareCheck (request, notes) : runPluginCalibration (request, notes);
    }
    catch (...)
    {
        // Whatever is left (out of memory above all) ends the run as failed, never the program:
        // nothing may leave a worker thread's top.
        result = {};
        result.hardware = request.hardwareSource;
        result.failed = true;
        result.failure = plugin_call_detail::currentFailure (layers != nullptr ? layers->layer1Description().name : juce::String(),
                                                             "calibration").describe();
    }
    result.count = juce::jmax (1, result.count);
    result.gain = calibrationGainForPeak (result.peak);
    // An input check that heard nothing keeps the gain and latency it had: storing x8 for a
    // disconnected cable would blow up the next recording. A failed run keeps them too.
    const bool noSignal = result.hardware && result.peak < 1.0e-5f;
    if (! noSignal && ! result.failed)
    {
        calibrationGain = result.gain;
        if (result.hardware)
            hardwareLatencySamples = result.latency;
    }
    // Released before the running flag drops, so a new start that passes the flag test isn't
    // refused by this run's own claim.
    if (request.hardwareSource)
        capture.release (AutosampleCapture::inputCheck);
    calibrationRunning = false;
    post ([result] (AutosampleEngine& e) { e.applyCalibrationResult (result); });
}

// A gain of 2 reads as 6.0 dB (x2.00), and 1 as 0.0 dB. Zero or less shows -100 dB, because it has
// no logarithm.
juce::String AutosampleEngine::inputGainText (float gain)
{
    const double db = gain > 0.0f ? juce::jmax (-100.0, 20.0 * std::log10 ((double) gain)) : -100.0;
    return "Input gain: " + juce::String (corvanta::formatOneDecimal (db)) + " dB (x" + juce::String (gain, 2) + ")";
}

// The order of the cases matters: a run that timed out may have heard nothing as well, and is then
// reported as timed out. A peak of 0.5 reads as -6.0 dBFS.
juce::String AutosampleEngine::calibrationResultText (const CalibrationResult& r)
{
    if (r.failed)
        return "Calibration failed: " + r.failure + ". Gain unchanged.";
    if (r.timedOut)
        return "Input check stopped (took too long). Adjust routing or use Stop next time.";
    if (r.hardware && r.peak < 1.0e-5f)
        return "Input check failed: no input signal detected. Check audio routing/input channels.";
    const double peakDb = r.peak > 0.0f ? juce::jmax (-100.0, 20.0 * std::log10 ((double) r.peak)) : -100.0;
    juce::String text = juce::String (r.hardware ? "Input check done across " : "Calibration done across ") + juce::String (r.count)
                        + " notes. Measured peak: " + juce::String (corvanta::formatOneDecimal (peakDb)) + " dBFS @ v127.";
    if (r.hardware)
        text << " Latency: " << r.latency << " samples.";
    return text;
}

void AutosampleEngine::applyCalibrationResult (const CalibrationResult& result)
{
    if (refreshCalibrationButtons)
        refreshCalibrationButtons();
    setProgress (1.0);
    // A plugin run has rendered through the live instances, so their state is flushed afterwards;
    // a hardware check has not touched them.
    if (! result.hardware && flushPluginStateAfterCalibrationSilence)
        flushPluginStateAfterCalibrationSilence();
    // Shows the stored gain and not result.gain: after a failed or silent run the two differ, and
    // the stored one is in force.
    if (onInputGainText)
        onInputGainText (inputGainText (calibrationGain.load()));
    if (refreshSummaryRow)
        refreshSummaryRow();
    status (calibrationResultText (result));
}
