#pragma once

// Plugin layers, a fake hardware synthesizer and plugin loaders for the autosampling engine's tests.

#include "autosampler/engine/AutosampleEngine.h"
#include "autosampler/engine/AutosampleSources.h"
#include "TestPluginLayers.h"

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "common/WindowTestSupport.h"
#include "pluginhost/CorvantaClapPluginFormat.h"
#include "plugins/PluginLayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::test
{
inline juce::String clapPath (const juce::String& name)
{
    return juce::String (CORVANTA_CLAP_FIXTURE_DIR) + "/" + name + ".clap";
}

inline juce::String vst3SynthPath()
{
    return juce::String (CORVANTA_TEST_BINARY_DIR) + "/tests/pluginhost/fixtures/vst3/bundles/VST3/CorvantaTestSynth.vst3";
}

#ifdef CORVANTA_FAKE_RUNTIME_HOST
/** Makes the VST3 test synth layer 1's choice, with the fake isolated host as the helper program
    (the synth is to be on the isolated-host list, so a load runs it there). */
inline void chooseTestSynthWithFakeHelper (PluginLayers& layers)
{
    layers.isolatedHost.helperExecutable = juce::File (CORVANTA_FAKE_RUNTIME_HOST);
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, vst3SynthPath());
    ASSERT_FALSE (found.isEmpty());
    layers.chooserTypes.add (*found[0]);
    layers.layer1ChooserIndices.add (0);
}
#endif

/** Sets an environment variable while it lives. */
struct ScopedEnv
{
    ScopedEnv (const char* nameIn, const juce::String& value) : name (nameIn)
    {
        if (const char* old = std::getenv (name))
            previous = old, hadPrevious = true;
        setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnv()
    {
        if (hadPrevious)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }
    const char* name;
    std::string previous;
    bool hadPrevious = false;
};

inline std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormat& format, const juce::String& path)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, path);
    if (types.isEmpty())
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

inline std::unique_ptr<juce::AudioPluginInstance> loadClap (const juce::String& name)
{
    CorvantaClapPluginFormat format;
    return loadPlugin (format, clapPath (name));
}

/** The VST3 test synth; `mode` goes to CORVANTA_TEST_SYNTH_MODE while the instance is made. */
inline std::unique_ptr<juce::AudioPluginInstance> loadVst3Synth (const juce::String& mode = {})
{
    ScopedEnv env ("CORVANTA_TEST_SYNTH_MODE", mode);
    juce::VST3PluginFormat format;
    return loadPlugin (format, vst3SynthPath());
}

/** A hardware synthesizer on its own thread: it answers MIDI like a synth and feeds the capture
    record like the input callback, `latency` frames after each note-on, faster than real time.
    Every MIDI message it receives is logged. */
class FakeSynth final : public AutosampleHardwareIo
{
public:
    FakeSynth (AutosampleCapture& c, double rateIn, int latencyIn, float levelIn = 0.5f, float noiseIn = 5.0e-5f)
        : capture (c), rate (rateIn), latency (latencyIn), level (levelIn), noise (noiseIn)
    {
        thread = std::thread ([this] { run(); });
    }
    ~FakeSynth() override
    {
        quit = true;
        thread.join();
    }

    bool midiOpen = true;
    bool inputOk = true;
    /** Called with every message, on the sender's thread. */
    std::function<void (const juce::MidiMessage&)> onMessage;

    bool ensureHardwareMidiOutputOpen() override { return midiOpen; }
    bool setupHardwareAudioInput() override { return inputOk; }
    double inputSampleRate() override { return rate; }
    void sendMidiNow (const juce::MidiMessage& m) override
    {
        if (onMessage)
            onMessage (m);
        std::lock_guard<std::mutex> guard (mutex);
        log.push_back (m);
        if (m.isNoteOn())
        {
            noteOnFrame = capture.captureWritePos.load();
            frequency = 440.0 * std::pow (2.0, (m.getNoteNumber() - 69) / 12.0);
            sounding = true;
        }
        else if (m.isNoteOff() || m.isAllNotesOff())
            sounding = false;
    }

    std::vector<juce::MidiMessage> messages()
    {
        std::lock_guard<std::mutex> guard (mutex);
        return log;
    }

    AutosampleCapture& capture;
    const double rate;
    const int latency;
    const float level;
    const float noise;

private:
    void run()
    {
        std::minstd_rand random (7);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::vector<float> left (441), right (441);
        double phase = 0.0;
        while (! quit)
        {
            if (capture.captureActive)
            {
                const int start = capture.captureWritePos.load();
                {
                    std::lock_guard<std::mutex> guard (mutex);
                    for (int i = 0; i < 441; ++i)
                    {
                        float v = noise * dist (random);
                        if (sounding && start + i >= noteOnFrame + latency)
                        {
                            v += level * (float) std::sin (phase);
                            phase += 2.0 * juce::MathConstants<double>::pi * frequency / rate;
                        }
                        left[(size_t) i] = right[(size_t) i] = v;
                    }
                }
                capture.append (left.data(), right.data(), 441);
            }
            std::this_thread::sleep_for (std::chrono::microseconds (2500)); // about 4x real time at 44.1 kHz
        }
    }

    std::mutex mutex;
    std::vector<juce::MidiMessage> log;
    int noteOnFrame = 0;
    double frequency = 440.0;
    bool sounding = false;
    std::atomic<bool> quit { false };
    std::thread thread;
};

/** A temporary HOME, data folder and offline log, so that no test touches the user's files. */
struct AutosampleTestFolders
{
    TempFolder temp;
    ScopedEnv home { "HOME", temp.folder.getFullPathName() };
    ScopedUserDataFolderForTesting data { temp.file ("data") };
    ScopedEnv log { "CORVANTA_OFFLINE_LOG", temp.file ("offline.log").getFullPathName() };

    juce::File logFile() const { return temp.file ("offline.log"); }
};

/** Runs the message loop until `done` or the limit (the limit only guards against a hang). */
inline bool pumpUntil (const std::function<bool()>& done, int limitMs = 120000)
{
    return pumpUntilWithin (done, limitMs, 5);
}

inline float bufferPeak (const juce::AudioBuffer<float>& b)
{
    float p = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        p = juce::jmax (p, b.getMagnitude (ch, 0, b.getNumSamples()));
    return p;
}
} // namespace corvanta::test
