#include "playback/PlaybackEngine.h"

#include "base/ProgramSignals.h"

#include <system_error>

namespace
{
const char* const initFailedText = "Audio device initialisation failed.";
const char* const initTimedOutText = "Audio initialisation timed out (device open stalled).";
} // namespace

PlaybackEngine::PlaybackEngine()
{
    player.setSource (&source);
    source.setOutputGainRef (&outputGain);
}

PlaybackEngine::~PlaybackEngine()
{
    watchdog.stopTimer();
    alive->store (false);
    // An opener waiting for the message thread, which is here and no longer dispatches, gives up.
    messageThreadLock.abort();
    // The newest opener joins every older one; all of them work on our device manager, so they
    // finish before anything goes. (A driver that never returns keeps us here: there is no safe
    // way to free a device manager a thread is still inside.)
    if (opener.joinable())
        opener.join();
    {
        const std::lock_guard<std::mutex> lock (deviceMutex);
        closeAudioDevice();
    }
    player.setSource (nullptr);
}

// ---------------------------------------------------------------------------------------------
// Device

PlaybackEngine::MessageThreadHold::MessageThreadHold (const juce::MessageManager::Lock& lockToUse,
                                                      const std::atomic<bool>& engineAlive)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->currentThreadHasLockedMessageManager())
        held = true; // no message loop to race, or this thread is the message thread
    // The destructor clears `alive` before it aborts the wait, and its abort lets go one wait
    // only: an opener after the one it woke must not start another.
    else if (engineAlive.load() && lockToUse.tryEnter())
        lock = &lockToUse;
    held = held || lock != nullptr;
}

PlaybackEngine::MessageThreadHold::~MessageThreadHold()
{
    if (lock != nullptr)
        lock->exit();
}

bool PlaybackEngine::openAudioDevice (juce::String& error)
{
    juce::AudioDeviceManager::AudioDeviceSetup preferred;
    preferred.outputDeviceName = {};
    preferred.inputDeviceName = {};
    preferred.sampleRate = 48000.0;
    preferred.bufferSize = 0;
    preferred.useDefaultInputChannels = false;
    preferred.useDefaultOutputChannels = true;

    // The device types look for their devices on the first call, which waits on every driver and
    // sound server: done here, before the message thread is held. After a JACK type has looked,
    // a server that has since stopped answering is asked once more by a throwaway type of our
    // own, so that a stalled server stalls this thread, which the watchdog reports, and not the
    // window.
    deviceManager.getAvailableDeviceTypes();
    if (deviceManager.getCurrentAudioDeviceType() == "JACK")
        if (std::unique_ptr<juce::AudioIODeviceType> probe { juce::AudioIODeviceType::createAudioIODeviceType_JACK() })
        {
            const corvanta::TerminationHold hold;
            probe->scanForDevices();
        }

    {
        // JUCE's JACK device handles the port notifications of the connections its open makes on
        // the message thread, as the open still runs here: both threads would update the device
        // and call its type's listeners at once, which corrupts the type's list of running
        // iterators (a later call or the device manager's end then walks a dead stack frame:
        // a crash, or a quit that never ends). The message thread is held for the open, as JUCE
        // asks of any other thread that touches what the message thread owns; it handles the
        // notifications once the device is open. An engine going away lets the wait go.
        const MessageThreadHold held (messageThreadLock, *alive);
        if (! held.isHeld())
        {
            error = initFailedText;
            return false;
        }
        // Opening a JACK client opens JACK's database in /dev/shm, which every JACK program of the
        // machine shares: a quit from outside does not cut that off.
        const corvanta::TerminationHold hold;
        error = deviceManager.initialise (0, 2, nullptr, true, {}, &preferred);
    }
    // JUCE reports no error when it finds no device at all; silence is still a failed start.
    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
        error = initFailedText;
    if (error.isNotEmpty())
        return false;
    deviceManager.addAudioCallback (&player);
    return true;
}

void PlaybackEngine::closeAudioDevice()
{
    deviceManager.removeAudioCallback (&player);
    const corvanta::TerminationHold hold;
    deviceManager.closeAudioDevice();
}

int PlaybackEngine::startAudioInitAsync()
{
    const auto state = initState.load();
    if (state == AudioInitState::Initialising || state == AudioInitState::Ready)
        return (int) state - 1;

    const int64_t generation = ++initGeneration;
    initState = AudioInitState::Initialising;
    reopensLeft = maxOutputReopens;
    {
        const std::lock_guard<std::mutex> lock (errorMutex);
        lastError.clear();
    }

    // An older attempt's time-out would find a newer generation and do nothing: the newest
    // attempt's replaces it.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        watchdog.onFire = [this, generation] { handleWatchdog (generation); };
        watchdog.startTimer (watchdogDelayMs);
    }

    launchOpener (generation);
    return 0;
}

void PlaybackEngine::launchOpener (int64_t generation)
{
    // A previous opener may still hang in the driver after its watchdog gave up. The new opener
    // waits for it, not the message thread; the destructor joins the newest, and through it all.
    auto previous = std::make_shared<std::thread> (std::move (opener));
    try
    {
        opener = std::thread ([this, generation, previous] {
            if (previous->joinable())
                previous->join();
            initBody (generation);
        });
    }
    catch (const std::system_error&)
    {
        // Called from the main window's constructor: report the failure as a state, not a throw.
        opener = std::move (*previous);
        initState = AudioInitState::Failed;
        const std::lock_guard<std::mutex> lock (errorMutex);
        lastError = initFailedText;
    }
}

void PlaybackEngine::restartAudio()
{
    if (initState.load() == AudioInitState::Initialising)
        return;
    stop();
    // From Ready as well: the opener closes the open device and opens the current default.
    initState = AudioInitState::Idle;
    startAudioInitAsync();
}

void PlaybackEngine::initBody (int64_t generation)
{
    bool ok = false;
    juce::String error;
    {
        const std::lock_guard<std::mutex> lock (deviceMutex);
        closeAudioDevice();
        ok = openAudioDevice (error);
    }
    if (! ok && error.isEmpty())
        error = initFailedText;

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync ([this, token = alive, generation, ok, error] {
            if (token->load())
                handleInitCompletion (generation, ok, error);
        });
}

void PlaybackEngine::handleInitCompletion (int64_t generation, bool ok, const juce::String& error)
{
    // An outdated attempt's device was closed by the newer attempt before it opened its own.
    if (generation != initGeneration.load())
        return;

    // JUCE's JACK device reads the server's graph twice as it opens, and a server that runs late
    // (not real-time, a busy machine) may show it an older graph either time: one that lacks a
    // playback port, so fewer outputs are opened, or one without the connections just made, so an
    // output is connected yet never fed. A device may also land open without running our callback
    // (its port update stops and restarts the callback, and nothing restarts a start it missed).
    // Each stays silent for good with nothing to say so; a fresh client reads the graph afresh.
    // The device goes here, on the message thread, where JUCE's device handles its port
    // notifications: closed on the opener, it could go in the middle of one. Same attempt, same
    // watchdog.
    const bool running = deviceRunsOurCallback();
    if (ok && reopensLeft > 0 && initState.load() == AudioInitState::Initialising && ! (running && feedsBothOutputs()))
    {
        --reopensLeft;
        {
            const std::lock_guard<std::mutex> lock (deviceMutex);
            closeAudioDevice();
        }
        launchOpener (generation);
        if (initState.load() == AudioInitState::Failed && onInitLanded)
            onInitLanded();
        return;
    }
    // One output is a device of its own; an open device that never calls us back is not an output.
    if (ok && ! running)
    {
        {
            const std::lock_guard<std::mutex> lock (deviceMutex);
            closeAudioDevice();
        }
        ok = false;
    }
    {
        const std::lock_guard<std::mutex> lock (errorMutex);
        lastError = ok ? juce::String() : (error.isNotEmpty() ? error : juce::String (initFailedText));
    }
    initState = ok ? AudioInitState::Ready : AudioInitState::Failed;
    if (onInitLanded)
        onInitLanded();
}

bool PlaybackEngine::deviceRunsOurCallback()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device == nullptr || device->isPlaying();
}

bool PlaybackEngine::feedsBothOutputs()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device == nullptr || device->getActiveOutputChannels().countNumberOfSetBits() >= 2;
}

void PlaybackEngine::handleWatchdog (int64_t generation)
{
    if (generation != initGeneration.load() || initState.load() != AudioInitState::Initialising)
        return;
    {
        const std::lock_guard<std::mutex> lock (errorMutex);
        if (lastError.isEmpty())
            lastError = initTimedOutText;
    }
    initState = AudioInitState::TimedOut;
    if (onInitLanded)
        onInitLanded();
}

juce::String PlaybackEngine::getLastError() const
{
    const std::lock_guard<std::mutex> lock (errorMutex);
    return lastError;
}

// ---------------------------------------------------------------------------------------------
// Stress test

int runPlaybackEngineStressTest()
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && ! mm->isThisTheMessageThread())
        return 3;

    try
    {
        for (int round = 0; round < 20; ++round)
        {
            auto engine = std::make_unique<PlaybackEngine>();
            std::unique_lock<std::mutex> lock (engine->getDeviceMutex());
            engine->closeAudioDevice();
            juce::String error;
            const bool ok = engine->openAudioDevice (error);
            lock.unlock();
            if (! ok)
            {
                engine.reset();
                return 4;
            }
            engine->stop();
            engine->startAudioInitAsync();
            engine.reset();
        }
    }
    catch (...)
    {
        return 2;
    }
    return 0;
}
