// The screen's preview path on a real device: the private JACK server that with-jack-server.sh
// starts. The preview follows the editor's JACK device, plays the VST3 test synth, and jack_rec
// records what the screen's client sends to "system". Every wait is for the device itself, bounded.

#include "common/TestSupport.h"
#include "AutosampleTestSupport.h"

#include "autosampler/screen/AutosamplerComponent.h"
#include "autosampler/screen/IsolatedHostStartPanel.h"
#include "plugins/HelperProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>

using namespace corvanta::test;

namespace
{
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

juce::String run (const juce::StringArray& command, int timeoutMs = 20000) { return corvanta::test::runCommand (command, timeoutMs); }

/** Rising zero crossings per second between the first and the last one. */
double risingCrossingRate (const float* x, int n, double rate)
{
    int first = -1, last = -1, crossings = 0;
    for (int i = 1; i < n; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            if (first < 0)
                first = i;
            else
                ++crossings;
            last = i;
        }
    return crossings > 0 && last > first ? crossings * rate / (last - first) : 0.0;
}

struct JackScreen
{
    TempFolder temp;
    ScopedUserDataFolderForTesting data { temp.file ("Corvanta") };
    juce::AudioDeviceManager editor;
    std::unique_ptr<AutosamplerComponent> screen;

    JackScreen()
    {
        temp.file ("Corvanta").createDirectory();
        // The editor's device, opened as the editor opens its own: the machine's default output,
        // here the JACK server's "system". Only its type and setup are read.
        editor.initialise (0, 2, nullptr, true);
        screen = std::make_unique<AutosamplerComponent>();
    }
    ~JackScreen() { screen.reset(); }

    bool editorOnJack()
    {
        auto* device = editor.getCurrentAudioDevice();
        return device != nullptr && device->getTypeName() == "JACK";
    }

    /** Publishes the test synth as layer 1 the way loading does, then opens the screen as the main
        window does: the preview follows the editor and its callback (re)starts the plugin. */
    void openWithSynth()
    {
        auto synth = loadVst3Synth();
        ASSERT_NE (synth, nullptr);
        auto& layers = *screen->pluginLayers;
        {
            const juce::ScopedLock lock (layers.pluginAudioLock);
            juce::PluginDescription d;
            synth->fillInPluginDescription (d);
            layers.loadedPluginIdentifier = d.createIdentifierString();
            layers.loadedPluginName = d.name;
            layers.realtimePlugin = synth.get();
            layers.pluginInstance = std::move (synth);
        }
        screen->previewOutput->editorDeviceManager = &editor;
        screen->previewOutput->detachCallback();
        screen->audioCallbackAttached = false;
        screen->ensurePreviewAudioAttachedForPluginPath();
    }

    juce::AudioIODevice* previewDevice() { return screen->previewOutput->previewDeviceManager.getCurrentAudioDevice(); }

    /** Runs the message loop until the plugin has played its first block (at most 5 s). */
    bool waitUntilPlaying()
    {
        auto& layers = *screen->pluginLayers;
        for (int i = 0; i < 500 && ! (layers.pluginReady.load() && ! layers.firstRealtimeCallbackPending.load()); ++i)
            pump (10);
        return layers.pluginReady.load() && ! layers.firstRealtimeCallbackPending.load();
    }
};

/** The output ports of every client this program opened ("Corvanta", "Corvanta-01", ...). */
juce::StringArray ourOutputPorts()
{
    juce::StringArray ports;
    for (const auto& line : juce::StringArray::fromLines (run ({ "jack_lsp" })))
        if (line.trim().startsWith ("Corvanta") && line.trim().endsWith (":out_1"))
            ports.add (line.trim());
    return ports;
}
} // namespace

TEST (AutosamplerOnJack, PreviewPlaysTheFixtureAtItsPitch)
{
    JackScreen j;
    ASSERT_TRUE (j.editorOnJack()) << "the editor's device did not open on the JACK server";
    j.openWithSynth();
    auto* device = j.previewDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_TRUE (j.screen->previewOutput->audioCallbackAttached);
    ASSERT_TRUE (j.waitUntilPlaying());
    const double rate = device->getCurrentSampleRate();
    EXPECT_EQ (rate, 44100.0) << "the server runs at 44.1 kHz: the plugin is prepared for 48 kHz renders, yet plays in tune";
    EXPECT_EQ (j.screen->realtime->realtimeSampleRate.load(), rate) << "the plugin plays at the device's own rate";

    const auto ports = ourOutputPorts();
    ASSERT_FALSE (ports.isEmpty());
    j.screen->noteOnPreview (69, 100);
    const auto wav = j.temp.file ("preview.wav");
    juce::StringArray command { "jack_rec", "-f", wav.getFullPathName(), "-d", "1" };
    command.addArray (ports);
    const auto recorder = run (command);
    j.screen->noteOffPreview (69);
    ASSERT_TRUE (wav.existsAsFile()) << recorder;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> recorded ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&recorded, 0, recorded.getNumSamples(), 0, true, true);
    // The loudest channel is the screen's preview (the hardware device's client stays silent).
    int loudest = 0;
    for (int c = 1; c < recorded.getNumChannels(); ++c)
        if (recorded.getMagnitude (c, 0, recorded.getNumSamples()) > recorded.getMagnitude (loudest, 0, recorded.getNumSamples()))
            loudest = c;
    ASSERT_GT (recorded.getMagnitude (loudest, 0, recorded.getNumSamples()), 0.01f) << "nothing reached system";
    EXPECT_LE (recorded.getMagnitude (loudest, 0, recorded.getNumSamples()), AutosampleRealtime::outputCeiling + 1.0e-4f);
    const double hz = risingCrossingRate (recorded.getReadPointer (loudest), recorded.getNumSamples(), reader->sampleRate);
    EXPECT_NEAR (hz, 440.0, 440.0 * 0.005);
}

TEST (AutosamplerOnJack, TheProgramsNameIsTheEditorsOutputWhateverOpenedFirst)
{
    // The order of the main window: the Autosampler opens its devices while it is built, the
    // editor's device opens afterwards. A user routing "Corvanta" must get the editor's previews.
    TempFolder temp;
    ScopedUserDataFolderForTesting data { temp.file ("Corvanta") };
    temp.file ("Corvanta").createDirectory();
    auto screen = std::make_unique<AutosamplerComponent>();
    juce::AudioDeviceManager editor;
    editor.initialise (0, 2, nullptr, true);
    auto* device = editor.getCurrentAudioDevice();
    ASSERT_TRUE (device != nullptr && device->getTypeName() == "JACK") << "the editor's device did not open on the JACK server";

    const auto clientsWithOutputs = []
    {
        juce::StringArray clients;
        for (const auto& port : ourOutputPorts())
            clients.addIfNotAlreadyThere (port.upToLastOccurrenceOf (":", false, false));
        return clients;
    };
    const auto open = clientsWithOutputs();
    EXPECT_TRUE (open.contains ("Corvanta")) << open.joinIntoString (", ");
    EXPECT_TRUE (open.contains ("Corvanta Autosampler")) << open.joinIntoString (", ");
    for (const auto& client : open)
        EXPECT_FALSE (client.startsWith ("Corvanta-")) << "JACK renamed a second client of the program's name: " << client;

    editor.closeAudioDevice();
    EXPECT_FALSE (clientsWithOutputs().contains ("Corvanta")) << "the client of the program's name was not the editor's";
    screen.reset();
}

TEST (AutosamplerOnJack, ServerKilledMidNoteLeavesASilentStoppedPath)
{
    const auto pid = juce::SystemStats::getEnvironmentVariable ("CORVANTA_JACK_SERVER_PID", {}).getIntValue();
    if (pid <= 0)
        GTEST_SKIP() << "run through with-jack-server.sh";
    JackScreen j;
    ASSERT_TRUE (j.editorOnJack()) << "the editor's device did not open on the JACK server";
    j.openWithSynth();
    ASSERT_TRUE (j.waitUntilPlaying());
    j.screen->noteOnPreview (60, 110);
    pump (100);

    ASSERT_EQ (::kill (pid, SIGKILL), 0);
    auto stopped = [&j]
    {
        auto* device = j.previewDevice();
        return device == nullptr || ! device->isPlaying();
    };
    for (int i = 0; i < 500 && ! stopped(); ++i)
        pump (10);
    EXPECT_TRUE (stopped()) << "the preview device noticed the server going";
    EXPECT_FALSE (j.screen->pluginLayers->pluginReady.load()) << "the plugin path is off until the next device start";
    EXPECT_FALSE (j.screen->realtime->inAudioCallback.load());

    // Nothing waits on the dead server: previews, a resync and the screen's teardown return.
    j.screen->noteOffPreview (60);
    j.screen->noteOnPreview (62, 100);
    j.screen->resyncPreviewOutput();
    j.screen.reset();
    SUCCEED();
}

TEST (AutosamplerOnJack, AHelperWhoseSynthHangsInPrepareEndsAtTheLimitWhileTheWindowAnswers)
{
    // The real road: the helper opens its device on the JACK server, creates the VST3 test synth
    // and calls its prepare, which never returns. The synth took the program down last time, so
    // it is never created in this process.
    JackScreen j;
    auto& a = *j.screen;
    auto& layers = *a.pluginLayers;
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : a.pluginCatalogue->formatManager.getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found, juce::String (CORVANTA_TEST_BINARY_DIR) + "/tests/pluginhost/fixtures/vst3/bundles/VST3/CorvantaTestSynth.vst3");
    ASSERT_FALSE (found.isEmpty());
    a.pluginCatalogue->knownPluginList.addType (*found[0]);
    a.pluginCatalogue->setStabilityForKey (found[0]->fileOrIdentifier, "warn", "recovered-after-previous-host-crash");
    a.refreshPluginChooser();
    const int id = lastItemIdStartingWith (a.pluginChooser, "CorvantaTestSynth");
    ASSERT_GE (id, 2);
    ::setenv ("CORVANTA_TEST_SYNTH_HANG_IN_PREPARE", "1", 1);
    layers.isolatedHost.helperExecutable = juce::File (CORVANTA_PLUGINSCAN_HELPER);
    layers.isolatedHost.startLimitMs = 2500;
    const auto stateFile = a.pluginCatalogue->runtimeHostStateFile;
    // This program's own clients leave the server first: a client killed in the middle of the
    // server's synchronous cycle (the helper, at the limit) stalls every client still on it.
    a.previewOutput->previewDeviceManager.closeAudioDevice();
    a.hardwarePath->hardwareDeviceManager.closeAudioDevice();
    j.editor.closeAudioDevice();

    // The pick arrives as a message. Neither its handling, nor anything the window does while the
    // helper hangs, nor the end at the limit waits on the helper: the message thread never does.
    // (How long a turn of the loop takes is the machine's business; whether it waits is not.)
    const int waitsBefore = messageThreadWaitsOnHelpers();
    bool picked = false;
    juce::MessageManager::callAsync ([&]
    {
        a.pluginChooser.setSelectedId (id, juce::sendNotificationSync);
        picked = true;
    });
    pump (5);
    EXPECT_TRUE (picked);
    EXPECT_EQ (a.layer1Instance(), nullptr);

    // While the helper hangs, the loop keeps turning and the status line says what it waits for.
    bool sawStarting = false, sawPanel = false;
    for (int i = 0; i < 2000 && layers.isIsolatedHostStarting(); ++i)
    {
        pump (5);
        sawStarting = sawStarting || stateFile.loadFileAsString().contains ("status=starting");
        sawPanel = sawPanel || a.findChildWithID (IsolatedHostStartPanel::componentId) != nullptr;
    }
    ::unsetenv ("CORVANTA_TEST_SYNTH_HANG_IN_PREPARE");
    EXPECT_EQ (messageThreadWaitsOnHelpers(), waitsBefore) << "the message thread waited on the helper";
    EXPECT_TRUE (sawPanel);
    EXPECT_TRUE (sawStarting);
    ASSERT_FALSE (layers.isIsolatedHostStarting());
    EXPECT_TRUE (a.statusLabel.getText().startsWith ("Loaded: CorvantaTestSynth (VST3). Isolated runtime failed (runtime-host-timeout)."))
        << a.statusLabel.getText();
    EXPECT_FALSE (layers.isolatedHost.isRunning());

    // No automatic restart repeats it.
    for (int i = 0; i < 3; ++i)
    {
        a.timerCallback();
        pump (20);
        EXPECT_FALSE (layers.isIsolatedHostStarting());
    }
}
