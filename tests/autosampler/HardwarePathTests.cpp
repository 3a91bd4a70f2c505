// The hardware source's MIDI output and audio input over recording ports and a fake device type.

#include "RealtimeTestSupport.h"

#include "autosampler/realtime/AutosampleHardwarePath.h"

namespace
{
using namespace corvanta::test;

// Builds a real hardware path whose surroundings are replaced through its callbacks: the output
// list comes from outputs, opened ports are recorded, and the audio input comes from a fake device
// type. Tests play an unplugged device by editing outputs or the fake type.
struct HardwarePathFixture : RealtimeFixture
{
    std::unique_ptr<AutosamplePreviewOutput> preview;
    std::unique_ptr<AutosampleHardwarePath> hw;
    juce::Array<juce::MidiDeviceInfo> outputs { juce::MidiDeviceInfo ("Synth A", "id-a"), juce::MidiDeviceInfo ("IAC Bus 1", "id-iac") };
    // Keeps the last port opened under each identifier. Opening again replaces the entry, which
    // lets a test tell a kept output from a reopened one, and the port's messages stay readable
    // after the path has let go of it.
    std::map<juce::String, std::shared_ptr<RecordingPort>> opened;
    // Not owned: the device manager holds the type once the constructor has moved it there.
    FakeAudioDeviceType* inputType = nullptr;

    HardwarePathFixture()
    {
        preview = std::make_unique<AutosamplePreviewOutput> (*rt, *layers);
        hw = std::make_unique<AutosampleHardwarePath> (*rt, *preview);
        // Retries follow each other without a pause, so the failure tests don't wait.
        hw->retrySleepMs = 0;
        hw->onStatus = [this] (const juce::String& s) { statuses.add (s); };
        // Returns the list as it is at the time of the call, so a removal from outputs is seen at
        // the next query.
        hw->availableMidiOutputs = [this] { return outputs; };
        hw->openMidiOutput = [this] (const juce::String& id) -> std::shared_ptr<HardwareMidiPort>
        {
            auto port = std::make_shared<RecordingPort>();
            opened[id] = port;
            return port;
        };
        // Same order as outputs, so selectedMidiOutIndex 0 means "id-a" and 1 means "id-iac".
        hw->hardwareMidiOutIds = { "id-a", "id-iac" };
        auto type = std::make_unique<FakeAudioDeviceType>();
        // Must be read before the move on the next line, which leaves type empty.
        inputType = type.get();
        hw->hardwareDeviceManager.addAudioDeviceType (std::move (type));
        rt->hardwareSource = true;
    }
    ~HardwarePathFixture()
    {
        // hw was built with a reference to *preview, so it goes first. Doing this by hand also
        // matters for outputs and opened: they are declared after hw and would otherwise be
        // destroyed before it, while its callbacks still refer to them.
        hw.reset();
        preview.reset();
    }
    // Gives an empty string while nothing was reported, so a failed expectation prints cleanly
    // instead of indexing at -1.
    juce::String lastStatus() const { return statuses.isEmpty() ? juce::String() : statuses[statuses.size() - 1]; }
};

TEST (HardwareMidi, OpensTheChosenOutputAndClosesOneThatWentAway)
{
    HardwarePathFixture f;
    EXPECT_FALSE (f.hw->ensureHardwareMidiOutputOpen()) << "nothing chosen";
    f.hw->selectedMidiOutIndex = 1;
    ASSERT_TRUE (f.hw->ensureHardwareMidiOutputOpen());
    EXPECT_TRUE (f.hw->hardwareMidiOutIsIac.load());
    EXPECT_EQ (f.hw->openMidiOutIdentifier, "id-iac");
    // A copy of the shared pointer, so the port can still be inspected after the path has closed
    // it.
    auto first = f.opened["id-iac"];
    EXPECT_TRUE (f.hw->ensureHardwareMidiOutputOpen());
    EXPECT_EQ (f.opened["id-iac"], first) << "the open output is kept";

    // The identifier stays in hardwareMidiOutIds and stays selected; it is just missing from the
    // system's list now. The next call has to notice that although it already holds an open port.
    f.outputs.remove (1);
    EXPECT_FALSE (f.hw->ensureHardwareMidiOutputOpen());
    EXPECT_FALSE (f.hw->hardwareMidiOutIsIac.load());
    EXPECT_TRUE (f.hw->openMidiOutIdentifier.isEmpty());
    f.hw->sendMidiNow (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    EXPECT_TRUE (first->sent.empty()) << "a closed output receives nothing";
}

TEST (HardwareMidi, PanicSends130MessagesOnAClampedChannel)
{
    // MIDI channels run from 1 to 16: 0 is raised to 1, 17 is lowered to 16, and 5 passes
    // unchanged.
    for (const auto& [asked, used] : { std::pair { 0, 1 }, std::pair { 17, 16 }, std::pair { 5, 5 } })
    {
        HardwarePathFixture f;
        f.hw->selectedMidiOutIndex = 0;
        // Nothing has opened the output yet, so the panic has to do it itself.
        f.hw->sendHardwareMidiPanic (asked);
        const auto& sent = f.opened["id-a"]->sent;
        ASSERT_EQ (sent.size(), 130u);
        for (int i = 0; i < 128; ++i)
        {
            EXPECT_TRUE (sent[(size_t) i].isNoteOff());
            EXPECT_EQ (sent[(size_t) i].getNoteNumber(), i);
            EXPECT_EQ (sent[(size_t) i].getChannel(), used);
        }
        // After the 128 note-offs come the standard controllers 123, All Notes Off, and 120, All
        // Sound Off, for notes that ignore their own note-off.
        EXPECT_EQ (sent[128].getControllerNumber(), 123);
        EXPECT_EQ (sent[129].getControllerNumber(), 120);
        EXPECT_EQ (sent[129].getChannel(), used);
    }
}

TEST (HardwareMidi, HardwarePreviewsGoStraightToTheOutput)
{
    HardwarePathFixture f;
    f.hw->selectedMidiOutIndex = 0;
    // Connects the preview calls of rt to the hardware path; the fixture leaves this to the test.
    f.rt->hardwareIo = f.hw.get();
    f.rt->midiChannel = 3;
    // The velocity of 0 must arrive as 1, because a note-on with velocity 0 means a note-off in
    // MIDI.
    f.rt->noteOnPreview (60, 0);
    f.rt->noteOffPreview (60);
    const auto& sent = f.opened["id-a"]->sent;
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].getVelocity(), 1);
    EXPECT_EQ (sent[0].getChannel(), 3);
    EXPECT_TRUE (sent[1].isNoteOff());
    EXPECT_EQ (f.queued(), 0);
}

/** A Linux user has no "Audio MIDI Setup" and no "Privacy & Security" pane: the texts name the
    sound settings and the device permissions they do have. */
void expectLinuxTools (const juce::String& text)
{
    for (const char* foreign : { "Audio MIDI Setup", "System Settings", "Privacy & Security", "Microphone" })
        EXPECT_FALSE (text.contains (foreign)) << text;
}

// Walks through three failures in the order a user would meet them: no devices listed, devices
// listed but none picked, and a picked device that does not open.
TEST (HardwareInput, FailSoftTextsWithoutADevice)
{
    HardwarePathFixture f;
    EXPECT_FALSE (f.hw->setupHardwareAudioInput());
    EXPECT_EQ (f.lastStatus(), "No audio input devices found. Click \"Refresh devices\" and check the system's sound settings.");
    expectLinuxTools (f.lastStatus());
    f.hw->hardwareInputTypes = { "Fake" };
    f.hw->hardwareInputNames = { "Desk In" };
    // The lists are filled but selectedInputIndex has not been set, so the path must ask for a
    // choice rather than take the first entry.
    EXPECT_FALSE (f.hw->setupHardwareAudioInput());
    EXPECT_EQ (f.lastStatus(), "Pick an audio input above to start monitoring.");

    f.hw->hardwareInputNames = { "Gone" };
    f.hw->selectedInputIndex = 0;
    f.inputType->refused = "Gone";
    EXPECT_FALSE (f.hw->setupHardwareAudioInput());
    // The middle of the message is the error that came from opening the device, so the fixed
    // beginning and end are checked separately.
    EXPECT_TRUE (f.lastStatus().startsWith ("Audio input setup failed: ")) << f.lastStatus();
    EXPECT_TRUE (f.lastStatus().endsWith (". Check that your user may open the sound devices (member of the \"audio\" group) and that the "
                                          "input is free and not muted in the system's sound settings, then click \"Refresh devices\"."))
        << f.lastStatus();
    expectLinuxTools (f.lastStatus());
}

TEST (HardwareInput, BufferChannelsAndRateRulesPerDevice)
{
    // One input name with the buffer size and channel setting that the path must derive from it.
    struct InputCase
    {
        juce::String name;
        int bufferSize;
        bool defaultChannels;
    };
    // The rules look for a word anywhere in the name and ignore its case: "usb Synth In" and "MY
    // USB INTERFACE" both get 1024 samples, and both spellings of "blackhole" get default
    // channels. "Desk In" matches neither rule and shows the plain settings.
    const InputCase cases[] = {
        { "usb Synth In", 1024, false },
        { "Desk In", 512, false },
        { "BlackHole 2ch", 512, true },
        { "MY USB INTERFACE", 1024, false },
        { "VB-Audio Virtual Cable", 512, true },
        { "blackhole 16ch", 512, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh fixture for each name, so no open device, status or rate carries over from the
        // case before.
        HardwarePathFixture f;
        f.hw->hardwareInputTypes = { "Fake" };
        f.hw->hardwareInputNames = { c.name };
        f.hw->selectedInputIndex = 0;
        // The input is asked to run at the rate of the monitor output, which is why 44100 is
        // expected in the setup below.
        f.rt->monitorOutputSampleRate = 44100.0;
        ASSERT_TRUE (f.hw->setupHardwareAudioInput()) << f.lastStatus();
        const auto setup = f.hw->hardwareDeviceManager.getAudioDeviceSetup();
        EXPECT_EQ (setup.bufferSize, c.bufferSize);
        EXPECT_EQ (setup.sampleRate, 44100.0);
        EXPECT_EQ (setup.useDefaultInputChannels, c.defaultChannels);
        EXPECT_EQ (f.lastStatus(), "Using input: " + c.name + " [Fake] (2 ch). Live monitor goes to your editor output.");
        EXPECT_TRUE (f.hw->hardwareCallbackAttached);
        EXPECT_GT (f.rt->monitorInputSampleRate.load(), 0.0) << "the input device's start reached the callback";
    }
}

TEST (HardwareInput, ARefusedRateIsRetriedWithDefaultChannelsThenTheDevicesOwnRate)
{
    HardwarePathFixture f;
    // The fake type refuses the very rate that the monitor output asks for, so the first attempt
    // cannot succeed.
    f.inputType->refusedRate = 44100.0;
    f.hw->hardwareInputTypes = { "Fake" };
    f.hw->hardwareInputNames = { "Desk In" };
    f.hw->selectedInputIndex = 0;
    f.rt->monitorOutputSampleRate = 44100.0;
    ASSERT_TRUE (f.hw->setupHardwareAudioInput()) << f.lastStatus();
    EXPECT_TRUE (f.hw->hardwareDeviceManager.getAudioDeviceSetup().useDefaultInputChannels);
    // The setup still counts as successful when the device ends up at another rate than the
    // monitor's.
    EXPECT_NE (f.hw->hardwareDeviceManager.getCurrentAudioDevice()->getCurrentSampleRate(), 44100.0);
    // Counts the logged attempts at 44100. At least two are needed: the chosen channels first,
    // then default channels, before the rate itself is given up.
    int refusedOpens = 0;
    for (const auto& line : f.inputType->opens)
        refusedOpens += line.contains (" 44100 ") ? 1 : 0;
    EXPECT_GE (refusedOpens, 2) << f.inputType->opens.joinIntoString ("\n");
}

TEST (HardwareJob, ADeviceThatGoesAwayMidJobSkipsTheNotesItCannotPlay)
{
    // The job's synthesizer: three notes, and a device that disappears from the system's list
    // when note `goneAt` starts (0: never). The held MIDI handle stays valid throughout, as an
    // unplugged ALSA port's does.
    struct Case
    {
        const char* what;
        bool midi; // else the audio input
        int goneAt;
        // Checked twice: as the number of samples handed over and as the number of note-ons that
        // reached the port.
        size_t samples;
        const char* status;
    };
    // With goneAt 2 the device vanishes as note 2 is announced, so note 1 is the one sample and
    // notes 2 and 3 are skipped. With goneAt 1 nothing is left to render and the job ends with
    // another text.
    const Case cases[] = {
        { "MIDI output after note 1", true, 2, 1, "Autosampling complete: 1 of 3 samples rendered. Starting loop analysis..." },
        { "audio input after note 1", false, 2, 1, "Autosampling complete: 1 of 3 samples rendered. Starting loop analysis..." },
        { "MIDI output before note 1", true, 1, 0, "No samples rendered." },
        { "nothing", true, 0, 3, "Autosampling complete. Starting loop analysis..." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AutosampleTestFolders folders;
        HardwarePathFixture f;
        f.hw->selectedMidiOutIndex = 0;
        f.hw->hardwareInputTypes = { "Fake" };
        f.hw->hardwareInputNames = { "Desk In" };
        f.hw->selectedInputIndex = 0;
        AutosampleEngine engine (nullptr, f.hw.get());
        // Keeps the job's own waits but cuts each to 2 ms at most, so the job still yields to the
        // input thread.
        engine.sleepMs = [] (int ms) { juce::Thread::sleep (juce::jmin (ms, 2)); };
        juce::StringArray statuses;
        std::vector<SampleModel> handed;
        int restores = 0;
        // Fills the local list, not the fixture's, so the last entry checked below comes from the
        // engine. The device is removed inside the "Note n of" status itself, which ties the loss
        // to a note and not to a time.
        engine.onStatus = [&] (const juce::String& s)
        {
            statuses.add (s);
            if (c.goneAt > 0 && s.startsWith ("Note " + juce::String (c.goneAt) + " of "))
            {
                if (c.midi)
                    f.outputs.remove (0);
                else
                    f.inputType->unpluggedInputs.add ("Desk In");
            }
        };
        engine.onSamplesReady = [&] (std::vector<SampleModel> s, bool, juce::String) { handed = std::move (s); };
        engine.restoreDeviceAfterOfflineRender = [&] { ++restores; };

        // The input callback's part: a silent synthesizer (its tails end at once), four times real time.
        std::atomic<bool> quit { false };
        std::thread input ([&]
        {
            // 441 samples are 10 ms at 44.1 kHz and go in about every 2.5 ms, hence the factor of
            // four.
            std::vector<float> silence (441, 0.0f);
            while (! quit)
            {
                engine.capture.append (silence.data(), silence.data(), 441);
                std::this_thread::sleep_for (std::chrono::microseconds (2500));
            }
        });
        AutosampleEngine::StartRequest request;
        request.settings.hardwareSource = true;
        // 60 to 62 in steps of 1 gives the three notes that the expected texts count.
        request.settings.rangeStart = 60;
        request.settings.rangeEnd = 62;
        request.settings.noteStep = 1;
        request.settings.sustainSeconds = 0.1;
        const bool started = engine.startOfflineAutosampling (request);
        // Deliberately not an ASSERT: returning from here would destroy the input thread while it
        // is still joinable, and that ends the whole program.
        EXPECT_TRUE (started) << f.lastStatus();
        if (started)
            EXPECT_TRUE (pumpUntil ([&] { return ! engine.isJobRunning() && ! engine.jobOwnsPlugin.load(); }, 60000));
        // The closing status may come after the job has ended, so this keeps dispatching until the
        // newest line is no longer a "Note" line.
        pumpUntil ([&] { return ! statuses.isEmpty() && ! statuses[statuses.size() - 1].startsWith ("Note"); }, 1000);
        // The thread writes to engine.capture, so it has to be stopped and joined before the
        // engine goes out of scope at the end of this pass.
        quit = true;
        input.join();

        EXPECT_EQ (statuses[statuses.size() - 1], c.status);
        EXPECT_EQ (handed.size(), c.samples);
        int noteOns = 0;
        for (const auto& m : f.opened["id-a"]->sent)
            noteOns += m.isNoteOn() ? 1 : 0;
        EXPECT_EQ ((size_t) noteOns, c.samples) << "a note that cannot be recorded is not played";
    }
}
} // namespace
