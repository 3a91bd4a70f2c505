#include "playback/PlaybackEngine.h"

#include <stdexcept>

PlaybackEngine::PlaybackEngine() = default;

PlaybackEngine::~PlaybackEngine()
{
    alive->store (false);
    // The opener works on our device manager, so it has to finish before the members go.
    if (opener.joinable())
        opener.join();
    const std::lock_guard<std::mutex> lock (deviceMutex);
    closeAudioDevice();
}

juce::String PlaybackEngine::openAudioDevice()
{
    juce::AudioDeviceManager::AudioDeviceSetup preferred;
    preferred.sampleRate = 48000.0;
    auto error = deviceManager.initialise (0, 2, nullptr, true, {}, &preferred);
    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
        error = "No audio output device found.";
    if (error.isEmpty())
        deviceManager.addAudioCallback (&callback);
    return error;
}

void PlaybackEngine::closeAudioDevice()
{
    deviceManager.removeAudioCallback (&callback);
    deviceManager.closeAudioDevice();
}

void PlaybackEngine::stop()
{
    const std::lock_guard<std::mutex> lock (sourceMutex);
    // No sample or live voice plays in this form of the engine yet; preview and live play add
    // their fade-out and voice reset here.
}

int PlaybackEngine::startAudioInitAsync()
{
    const int state = deviceState.load();
    if (state == deviceOpening || state == deviceReady)
        return state - 1;

    const int generation = ++initGeneration;
    deviceState = deviceOpening;
    {
        const std::lock_guard<std::mutex> lock (errorMutex);
        lastError.clear();
    }

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        juce::Timer::callAfterDelay (4500, [this, token = alive, generation] {
            if (! token->load() || initGeneration.load() != generation)
                return;
            int expected = deviceOpening;
            if (deviceState.compare_exchange_strong (expected, deviceFailed))
            {
                const std::lock_guard<std::mutex> lock (errorMutex);
                lastError = "Audio device did not open within 4.5 seconds.";
            }
        });
    }

    // A previous opener may still hang in the driver after its watchdog gave up. The new opener
    // waits for it, not the message thread; the destructor joins the newest, and through it all.
    auto previous = std::make_shared<std::thread> (std::move (opener));
    try
    {
        opener = std::thread ([this, generation, previous] {
            if (previous->joinable())
                previous->join();
            openOnThread (generation);
        });
    }
    catch (...)
    {
        opener = std::move (*previous); // std::system_error: the caller learns it; keep the old opener joinable
        throw;
    }
    return 0;
}

void PlaybackEngine::openOnThread (int generation)
{
    const std::lock_guard<std::mutex> lock (deviceMutex);
    const auto error = openAudioDevice();
    if (initGeneration.load() != generation)
        return;
    {
        const std::lock_guard<std::mutex> errorLock (errorMutex);
        lastError = error;
    }
    deviceState = error.isEmpty() ? deviceReady : deviceFailed;
}

juce::String PlaybackEngine::getLastError() const
{
    const std::lock_guard<std::mutex> lock (errorMutex);
    return lastError;
}

void PlaybackEngine::OutputCallback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const std::lock_guard<std::mutex> lock (engine.sourceMutex);
    engine.sampleRate = device != nullptr && device->getCurrentSampleRate() > 0 ? device->getCurrentSampleRate()
                                                                               : fallbackSampleRate;
}

void PlaybackEngine::OutputCallback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs,
                                                                       int numOutputs, int numSamples,
                                                                       const juce::AudioIODeviceCallbackContext&)
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
}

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
            if (engine->openAudioDevice().isNotEmpty())
            {
                lock.unlock();
                engine.reset();
                return 4;
            }
            lock.unlock();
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
