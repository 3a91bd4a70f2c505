// The isolated runtime host through the real program: start-up failures (without any output
// device), and a whole run on ALSA's null output device, driven through the command file as the
// main program drives it. The command file, the render and the live player are also tested
// through their own functions (RuntimeHostSanitizeTests.cpp).

#include "HelperRun.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
using namespace corvanta::test;

TEST (RuntimeHostProgram, StartUpFailuresGiveTheirExitCodeAndStateFile)
{
    struct Case
    {
        juce::String plugin;
        int exitCode;
        const char* reasonStart;
    };
    // No output device: the test synth and the CLAP test sine get as far as the audio device.
    ScopedAudioOutputs noOutputs ("");
    const Case cases[] = {
        { clapFixture ("CorvantaTestSine"), 4, "runtime-host-audio-device-" },
        { "/usr/lib/vst3/ZamComp.vst3", 1, "effect-or-non-instrument" },
        { "/usr/lib/clap/ZamComp.clap", 1, "effect-or-non-instrument" },
        { "/nowhere/Missing.vst3", 1, "no-matching-format" },
        { testSynthPath(), 4, "runtime-host-audio-device-" },
    };
    for (const auto& c : cases)
    {
        TempFolder temp;
        const auto state = temp.file ("plugin-runtime-host-state.txt");
        const auto command = temp.file ("plugin-runtime-host-command.txt");
        ASSERT_TRUE (command.replaceWithText ("seq=1\ncmd=noteOn\nnote=60"));
        const auto outcome = runHelper ({ "--runtime-host-plugin", c.plugin, "--runtime-host-state", state.getFullPathName(),
                                          "--runtime-host-command", command.getFullPathName() });
        EXPECT_EQ (outcome.exitCode, c.exitCode) << c.plugin;

        const auto pairs = readCheckedKeyValueFile (state, "state");
        EXPECT_EQ (pairs.getAllKeys(), juce::StringArray ({ "status", "reason", "heartbeatMs" })) << c.plugin;
        EXPECT_EQ (pairs["status"], "fail");
        EXPECT_TRUE (pairs["reason"].startsWith (c.reasonStart)) << pairs["reason"];
        EXPECT_GT (pairs["heartbeatMs"].getLargeIntValue(), 1600000000000LL);
        EXPECT_FALSE (command.exists()) << "the host starts from an empty command file";
    }
}


/** The last value of `key` in a state file (the main program reads the last status= line). */
juce::String lastValue (const juce::File& file, const juce::String& key)
{
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    juce::String value;
    for (const auto& line : lines)
        if (line.startsWith (key + "="))
            value = line.fromFirstOccurrenceOf ("=", false, false).trim();
    return value;
}

/** The real helper hosting one plugin on ALSA's null device (standing in for a sound card as the
    default output), with its data folder, state file and command file. */
struct HostOnNullOutput
{
    TempFolder temp;
    ScopedAudioOutputs nullOutput { nullOutputAlsaConfiguration() };
    juce::File data = temp.folder.getChildFile ("data");
    juce::File state = data.getChildFile ("plugin-runtime-host-state.txt");
    juce::File command = data.getChildFile ("plugin-runtime-host-command.txt");
    juce::ChildProcess host;

    /** Starts the host for `plugin` and waits until it reports itself running (or ends). */
    bool start (const juce::String& plugin)
    {
        return data.createDirectory()
               && host.start (juce::StringArray { helperProgram(), "--runtime-host-plugin", plugin, "--runtime-host-state",
                                                  state.getFullPathName(), "--runtime-host-command", command.getFullPathName() },
                              0)
               && waitFor ([&] { return lastValue (state, "status") == "running" || ! host.isRunning(); }, 120000, 30)
               && host.isRunning();
    }
};

TEST (RuntimeHostProgram, RunsOnAnOutputDeviceAndRendersThroughTheCommandFile)
{
    HostOnNullOutput h;
    ASSERT_TRUE (h.start (testSynthPath())) << h.state.loadFileAsString();
    auto& host = h.host;
    const auto& data = h.data;
    const auto& state = h.state;
    const auto& command = h.command;
    EXPECT_EQ (readCheckedKeyValueFile (state, "state")["status"], "running");

    // The heartbeat comes back with a later time while the host runs.
    const auto firstBeat = lastValue (state, "heartbeatMs").getLargeIntValue();
    EXPECT_TRUE (waitFor ([&] { return lastValue (state, "heartbeatMs").getLargeIntValue() > firstBeat; }, 30000, 30));

    auto writeCommand = [&] (const juce::StringArray& lines) {
        // As the main program writes it: whole, through a temporary file, CRLF between lines.
        ASSERT_TRUE (command.getSiblingFile (".command.tmp").replaceWithText (lines.joinIntoString ("\r\n")));
        ASSERT_TRUE (command.getSiblingFile (".command.tmp").moveFileTo (command));
    };

    // The plugin state comes from the main program's own instance of the synth, at half level;
    // half level must be heard in the render.
    const auto wav = data.getChildFile ("autosample-render-0123456789abcdef0123456789abcdef.wav");
    const auto pluginState = data.getChildFile ("autosample-render-state-fedcba9876543210fedcba9876543210.bin");
    {
        juce::VST3PluginFormat vst3;
        juce::OwnedArray<juce::PluginDescription> types;
        vst3.findAllTypesForFile (types, testSynthPath());
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        auto instance = vst3.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        juce::AudioProcessorParameter* level = nullptr;
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (32) == "level")
                level = parameter;
        ASSERT_NE (level, nullptr);
        level->setValueNotifyingHost (0.25f); // 0.5 of 0 .. 2
        juce::MemoryBlock bytes;
        instance->getStateInformation (bytes);
        ASSERT_TRUE (pluginState.replaceWithData (bytes.getData(), bytes.getSize()));
    }
    writeCommand ({ "seq=2", "cmd=render", "note=69", "velocity=127", "durationMs=200", "tailMs=100",
                    "outputPath=" + wav.getFullPathName(), "statePath=" + pluginState.getFullPathName(), "sampleRate=48000",
                    "timeMs=2" });

    ASSERT_TRUE (waitFor ([&] { return wav.existsAsFile() && wav.getSize() > 0; }, 30000, 15));
    EXPECT_FALSE (pluginState.exists());

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->lengthInSamples, 9600 + 4800);
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
    // Each voice plays 0.5 x level x velocity / 127: a quarter of full scale at half level.
    EXPECT_NEAR (audio.getMagnitude (0, 0, 9000), 0.25f, 0.01f);

    // The host keeps running after the render, until it is killed.
    EXPECT_TRUE (host.isRunning());
    EXPECT_EQ (lastValue (state, "status"), "running");
    host.kill();
    EXPECT_EQ (data.getNumberOfChildFiles (juce::File::findFiles, "autosample-*"), 1) << "only the finished WAV";
}

TEST (RuntimeHostProgram, HostsACrashMarkedClapInstrumentAndRendersItsNote)
{
    // A CLAP plugin that took the main program down plays here until the user retries it.
    HostOnNullOutput h;
    ASSERT_TRUE (h.start (clapFixture ("CorvantaTestSine"))) << h.state.loadFileAsString();
    const auto& data = h.data;
    const auto& command = h.command;

    const auto wav = data.getChildFile ("autosample-render-00112233445566778899aabbccddeeff.wav");
    ASSERT_TRUE (command.getSiblingFile (".command.tmp")
                     .replaceWithText (juce::StringArray { "seq=1", "cmd=render", "note=69", "velocity=127", "durationMs=200",
                                                           "tailMs=100", "outputPath=" + wav.getFullPathName(),
                                                           "statePath=" + data.getChildFile ("autosample-render-state-ffeeddccbbaa99887766554433221100.bin").getFullPathName(),
                                                           "sampleRate=48000", "timeMs=1" }
                                           .joinIntoString ("\r\n")));
    ASSERT_TRUE (command.getSiblingFile (".command.tmp").moveFileTo (command));
    ASSERT_TRUE (waitFor ([&] { return wav.existsAsFile() && wav.getSize() > 0; }, 30000, 15));

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 9600 + 4800);
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), 0, true, true));
    EXPECT_GT (audio.getMagnitude (0, 0, 9000), 0.05f) << "the sine sounds while the note is held";
    h.host.kill();
}

TEST (RuntimeHostProgram, RunningHostEndsWithTheProcessThatStartedIt)
{
    // The host keeps the audio device; it must not outlive a crashed main program.
    TempFolder temp;
    ScopedAudioOutputs nullOutput (nullOutputAlsaConfiguration());
    const auto state = temp.file ("plugin-runtime-host-state.txt");

    ProgramUnderShell host;
    ASSERT_TRUE (host.start (temp.file ("host.pid"), { helperProgram(), "--runtime-host-plugin", testSynthPath(),
                                                       "--runtime-host-state", state.getFullPathName(), "--runtime-host-command",
                                                       temp.file ("plugin-runtime-host-command.txt").getFullPathName() }));
    ASSERT_TRUE (waitFor ([&] { return lastValue (state, "status") == "running" || processHasEnded (host.program); }, 120000, 30));
    ASSERT_EQ (lastValue (state, "status"), "running");
    EXPECT_TRUE (host.killStarterAndWaitForProgramEnd (10000));
}
} // namespace
