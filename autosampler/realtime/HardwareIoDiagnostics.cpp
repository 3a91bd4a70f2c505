/*
 * Plays a timed burst of notes on a worker thread while the capture records, then reduces the
 * recording to one peak. start claims the capture, sets the flags and launches run. run arms the
 * capture, sends the notes, reads the result, gives the capture back and posts the figures to the
 * message thread. stop raises stopRequested, which sleepFor polls, then joins the thread; a run
 * cut short posts no figures.
 */
#include "autosampler/realtime/HardwareIoDiagnostics.h"

#include "base/Arithmetic.h"

#include <chrono>
#include <cmath>

HardwareIoDiagnostics::HardwareIoDiagnostics (AutosampleCapture& captureToUse) : capture (captureToUse) {}

HardwareIoDiagnostics::~HardwareIoDiagnostics()
{
    // The worker uses this object directly, so it must be joined before any member goes. Clearing
    // the master reference then makes figures still queued find null.
    stop();
    masterReference.clear();
}

int HardwareIoDiagnostics::captureLength (double rate, int block)
{
    // A rate of 1000 or less counts as 48000. At 48000 with blocks of 512 this gives 124800 + 4096
    // = 128896 samples; the default sleeps total 2.18 s, so they fit within the 2.6 s.
    const double r = rate > 1000.0 ? rate : 48000.0;
    return juce::jmax (1, corvanta::roundToInt (r * 2.6)) + 8 * juce::jmax (0, block);
}

juce::String HardwareIoDiagnostics::levelText (float peak)
{
    // Silence would send log10 to minus infinity; the 1e-9 floor gives -180, which is then raised
    // to -100. A peak of 0.5 gives -6.0.
    const double level = juce::jmax (-100.0, 20.0 * std::log10 (juce::jmax (1.0e-9, (double) peak)));
    return corvanta::formatOneDecimal (level);
}

HardwareIoDiagnostics::StartResult HardwareIoDiagnostics::start (std::shared_ptr<HardwareMidiPort> port, int channel, double rate,
                                                                 int block)
{
    // The flag stays set until the posted completion has run, so a start in between is refused
    // although the notes are over.
    if (running.load())
        return StartResult::alreadyRunning;
    // A finished run's thread has nothing left to do; join it before the next one starts.
    if (worker.joinable())
        worker.join();
    if (! capture.tryAcquire (AutosampleCapture::diagnostics))
        return StartResult::captureBusy;
    // Both flags are set before the thread exists; a request left by an earlier stop would
    // otherwise end the first sleep at once.
    stopRequested = false;
    running = true;
    const int length = captureLength (rate, block);
    juce::WeakReference<HardwareIoDiagnostics> self (this);
    worker = std::thread ([this, port = std::move (port), channel, length, self] { run (port, channel, length, self); });
    return StartResult::started;
}

void HardwareIoDiagnostics::stop()
{
    stopRequested = true;
    if (worker.joinable())
        worker.join();
    running = false;
}

bool HardwareIoDiagnostics::sleepFor (int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, ms));
    while (! stopRequested.load())
    {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        // A 25 ms wait sleeps roughly 10, 10 and 5 ms, checking for a stop between slices.
        std::this_thread::sleep_for (std::min<std::chrono::steady_clock::duration> (end - now, std::chrono::milliseconds (10)));
    }
    return false;
}

void HardwareIoDiagnostics::run (std::shared_ptr<HardwareMidiPort> port, int channel, int length,
                                 juce::WeakReference<HardwareIoDiagnostics> self)
{
    // Only the two panics use this channel; the test notes go to all 16.
    const int c = juce::jlimit (1, 16, channel);
    capture.arm (length);

    bool completed = false;
    bool notesOn = false;
    if (port != nullptr)
    {
        AutosampleHardwarePath::sendPanicTo (*port, c);
        if (sleepFor (panicSettleMs))
        {
            for (int ch = 1; ch <= 16; ++ch)
                port->sendMessageNow (juce::MidiMessage::noteOn (ch, 60, (juce::uint8) 110));
            notesOn = true;
            if (sleepFor (noteHoldMs))
            {
                for (int ch = 1; ch <= 16; ++ch)
                    port->sendMessageNow (juce::MidiMessage::noteOff (ch, 60, (juce::uint8) 0));
                notesOn = false;
                AutosampleHardwarePath::sendPanicTo (*port, c);
                completed = sleepFor (releaseTailMs);
            }
        }
        // A stopped run never leaves the synthesizer's 16 notes sounding.
        if (notesOn)
            for (int ch = 1; ch <= 16; ++ch)
                port->sendMessageNow (juce::MidiMessage::noteOff (ch, 60, (juce::uint8) 0));
    }

    capture.captureActive = false;
    capture.captureLeftChannel = -1;
    capture.captureRightChannel = -1;

    Figures figures;
    if (completed)
    {
        juce::AudioBuffer<float> recorded;
        figures.capturedSamples = capture.read (recorded);
        for (int ch = 0; ch < recorded.getNumChannels(); ++ch)
            figures.peak = juce::jmax (figures.peak, recorded.getMagnitude (ch, 0, recorded.getNumSamples()));
    }
    // Released on the completed and the stopped path alike, and before the figures are posted, so
    // onFinished finds this run's claim gone.
    capture.release (AutosampleCapture::diagnostics);

    if (! completed)
        return; // stop() clears the running flag itself
    juce::MessageManager::callAsync ([self, figures]
    {
        if (auto* d = self.get())
        {
            // Cleared before the callback, so onFinished may start another run.
            d->running = false;
            if (d->onFinished)
                d->onFinished (figures);
        }
    });
}
