#pragma once

// "Test MIDI + Audio": plays note 60 on all 16 MIDI channels of the hardware synthesizer while the
// input is recorded, and reports the loudest level heard.
//
// Threads: start, stop and the destructor run on the message thread. The run itself is a member
// thread that sends through the MIDI output handle it was given (never the screen's current choice,
// which Refresh or the Preferences may replace meanwhile), sleeps in short slices so a stop or the
// destructor ends it within one slice, and posts its figures back to the message thread, where they
// are dropped once this object is gone. The capture record is held for the whole run; a run refuses
// to start while a job, the noise floor or the input check records, and they refuse while it runs.

#include "autosampler/engine/AutosampleSources.h"
#include "autosampler/realtime/AutosampleHardwarePath.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class HardwareIoDiagnostics
{
public:
    explicit HardwareIoDiagnostics (AutosampleCapture& capture);
    ~HardwareIoDiagnostics();

    struct Figures
    {
        float peak = 0.0f;
        int capturedSamples = 0;
    };

    /** Message thread: the run's figures, unless it was stopped. */
    std::function<void (const Figures&)> onFinished;
    /** Sleeps of the run; tests shorten them. Each is cut into slices of at most 10 ms. */
    int panicSettleMs = 80, noteHoldMs = 1200, releaseTailMs = 900;

    enum class StartResult { started, alreadyRunning, captureBusy };

    /** Message thread. `rate` and `block` size the capture (2.6 s plus 8 blocks). */
    StartResult start (std::shared_ptr<HardwareMidiPort> port, int channel, double rate, int block);
    /** Message thread: ends a run (its notes are released) and waits for its thread. */
    void stop();
    bool isRunning() const { return running.load(); }

    /** The level text of a peak: 20 log10, one decimal, never below -100. */
    static juce::String levelText (float peak);
    static int captureLength (double rate, int block);

private:
    AutosampleCapture& capture;
    std::thread worker;
    std::atomic<bool> stopRequested { false }, running { false };

    void run (std::shared_ptr<HardwareMidiPort> port, int channel, int length, juce::WeakReference<HardwareIoDiagnostics> self);
    /** False when a stop arrived during the sleep. */
    bool sleepFor (int ms);

    JUCE_DECLARE_WEAK_REFERENCEABLE (HardwareIoDiagnostics)
    JUCE_DECLARE_NON_COPYABLE (HardwareIoDiagnostics)
};
