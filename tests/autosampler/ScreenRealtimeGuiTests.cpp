// The Autosampler screen's real-time side under a window: the source switch and its device steps,
// the hardware strip's handlers and stored choices, previews from the computer keyboard, "Test MIDI
// + Audio" and snapshots of the strip. Devices are fakes added to the screen's own device managers;
// the MIDI output is a recording port.

#include "RealtimeTestSupport.h"

#include "autosampler/screen/AutosamplerComponent.h"

#include <juce_audio_formats/juce_audio_formats.h>

using namespace corvanta::test;

namespace
{
// Messages are recorded on the sender's thread while the test reads them on its own, so both
// methods take the lock around the list.
struct ThreadSafeRecordingPort final : HardwareMidiPort
{
    std::mutex lock;
    std::vector<juce::MidiMessage> sent;
    /** Called on the sender's thread before the message is recorded. */
    std::function<void (const juce::MidiMessage&)> onSend;
    void sendMessageNow (const juce::MidiMessage& m) override
    {
        // The hook runs before the lock is taken, so a test can block the sender inside it and
        // still call messages() meanwhile. A message being held this way is not yet in the list.
        if (onSend)
            onSend (m);
        const std::lock_guard<std::mutex> g (lock);
        sent.push_back (m);
    }
    std::vector<juce::MidiMessage> messages()
    {
        // Returns a copy, so the caller can walk it without the lock while more messages arrive;
        // it is a snapshot and does not grow.
        const std::lock_guard<std::mutex> g (lock);
        return sent;
    }
};

void pump (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

/** Runs the message loop until `done` holds (at most about 5 s); false when it never did. */
bool loopUntil (const std::function<bool()>& done)
{
    // The condition is tested before each turn, so one that already holds returns without running
    // the loop. The last check after the loop counts a condition that came true during the final
    // turn.
    for (int i = 0; i < 500 && ! done(); ++i)
        pump (10);
    return done();
}

// A real screen over fake devices and a settings folder of its own. The folder members are
// declared before the screen, so they are destroyed after it and a screen that is closing still
// finds its settings.
struct RealtimeScreen
{
    TempFolder temp;
    ScopedUserDataFolderForTesting data { temp.file ("Corvanta") };
    std::unique_ptr<AutosamplerComponent> owned;
    AutosamplerComponent* screen = nullptr;
    juce::Array<juce::MidiDeviceInfo> outputs { juce::MidiDeviceInfo ("Synth A", "id-a"), juce::MidiDeviceInfo ("Synth B", "id-b") };
    std::map<juce::String, std::shared_ptr<ThreadSafeRecordingPort>> opened;
    FakeAudioDeviceType* inputType = nullptr;
    /** Sees every message sent on any opened output, on the sender's thread. */
    std::function<void (const juce::MidiMessage&)> onSend;

    explicit RealtimeScreen (bool withMidi = true)
    {
        temp.file ("Corvanta").createDirectory();
        // The list is emptied before build(), because build() fills the screen's boxes from it.
        if (! withMidi)
            outputs.clear();
        build();
    }

    /** A new screen over the same fakes and the same settings, as in the next run of the program. */
    void build()
    {
        // The old screen is destroyed before the new one is constructed; assigning over it would
        // have both alive for a moment on the same settings. References to the old screen are
        // invalid after this call.
        owned.reset();
        opened.clear();
        owned = std::make_unique<AutosamplerComponent>();
        screen = owned.get();
        auto& hw = *screen->hardwarePath;
        hw.retrySleepMs = 0;
        hw.availableMidiOutputs = [this] { return outputs; };
        // Each opening makes a new port and replaces the map entry, so sentOn() shows only what
        // was sent since the identifier was last opened.
        hw.openMidiOutput = [this] (const juce::String& id) -> std::shared_ptr<HardwareMidiPort>
        {
            auto port = std::make_shared<ThreadSafeRecordingPort>();
            // The hook is looked up in the fixture at each message, so a test may set onSend after
            // the port has been opened.
            port->onSend = [this] (const juce::MidiMessage& m) { if (onSend) onSend (m); };
            opened[id] = port;
            return port;
        };
        auto type = std::make_unique<FakeAudioDeviceType>();
        // The device manager takes ownership below; this raw pointer remains so that tests can
        // tell the fake which device to refuse.
        inputType = type.get();
        hw.hardwareDeviceManager.addAudioDeviceType (std::move (type));
        // The lists are read again once the fakes are in place, as the screen's constructor ran
        // before they were installed.
        screen->refreshHardwareDeviceLists();
        screen->setBounds (0, 0, 1280, 800);
        pump();
    }

    // The click is only posted, so the loop has to run for it to arrive.
    void toHardware()
    {
        screen->hardwareSourceButton.triggerClick();
        // Both conditions are needed: before the click is delivered no switch is in progress
        // either, and waiting for that alone would return at once. A timeout is not reported here
        // but shows in the caller's checks.
        loopUntil ([this] { return ! screen->sourceSwitchInProgress.load() && screen->hardwareSource; });
    }
    void chooseMidi (int index) { screen->midiOutCombo.setSelectedItemIndex (index, juce::sendNotificationSync); }
    // Items read "name [type]". Matching up to the bracket keeps "Desk In" from also taking a
    // longer name that starts the same way; if nothing matches, the selection stays as it was.
    void chooseInput (const juce::String& name)
    {
        for (int i = 0; i < screen->audioInputCombo.getNumItems(); ++i)
            if (screen->audioInputCombo.getItemText (i).startsWith (name + " ["))
                screen->audioInputCombo.setSelectedItemIndex (i, juce::sendNotificationSync);
    }
    juce::String status() const { return screen->statusLabel.getText(); }
    // Asks count() first because operator[] would insert an empty entry, and several tests check
    // that the map is empty to prove nothing was opened.
    std::vector<juce::MidiMessage> sentOn (const juce::String& id) { return opened.count (id) ? opened[id]->messages() : std::vector<juce::MidiMessage> {}; }
};

// Reads the saved file with a separate XML parser. If the tool cannot start, the returned text
// matches no expected value, so the check fails with a readable reason.
juce::String runXmllint (const juce::File& file, const juce::String& xpath)
{
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { "xmllint", "--xpath", xpath, file.getFullPathName() }))
        return "(xmllint did not start)";
    // The output is drained before waiting for the end, since a child blocked on a full pipe would
    // never finish.
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish (10000);
    return out.trim();
}

// Without user settings this is a default File, which does not exist as a file, so the caller's
// existsAsFile() check fails cleanly.
juce::File settingsFile()
{
    auto* user = sharedApplicationProperties().getUserSettings();
    return user != nullptr ? user->getFile() : juce::File();
}
} // namespace

TEST (AutosamplerScreenRealtime, SourceSwitchStepsRunInOrderOnePerTurnAndIgnoreClicksMeanwhile)
{
    RealtimeScreen f;
    auto& s = *f.screen;
    ASSERT_FALSE (s.hardwareSource);

    s.hardwareSourceButton.triggerClick();
    // JUCE delivers the click through the loop; run exactly until the immediate part happened.
    ASSERT_TRUE (loopUntil ([&] { return s.hardwareSource; }));
    EXPECT_TRUE (s.midiOutCombo.isVisible()) << "the hardware button shows the strip at once";
    EXPECT_FALSE (s.previewOutput->audioCallbackAttached);
    EXPECT_TRUE (s.realtime->hardwareSource.load());

    ASSERT_TRUE (loopUntil ([&] { return ! s.sourceSwitchInProgress.load(); }));
    // The trace gathers one name per step, so comparing the joined text checks the order, that no
    // step is missing and that none ran twice.
    EXPECT_EQ (s.sourceSwitchTrace.joinIntoString (","),
               "switchToHardware,finishHardwareSourceSwitchDeferredIoBody,refreshAfterHardwareSourceSwitch");
    EXPECT_TRUE (s.pluginCatalogue->hardwareSourceMode) << "the source is stored with the host flags";

    f.chooseMidi (1);
    f.chooseInput ("Desk In");
    ASSERT_TRUE (s.hardwarePath->hardwareCallbackAttached) << f.status();
    EXPECT_TRUE (s.previewOutput->audioCallbackAttached) << "the monitor plays through the preview device";

    // A second click while the plugin switch runs is ignored; the strip goes only in the last step.
    s.sourceSwitchTrace.clear();
    // No loop turn passes between these two calls, so the second one arrives while the posted
    // steps of the first are still waiting. The trace must therefore hold the first step alone.
    s.selectSource (false);
    s.selectSource (true);
    EXPECT_EQ (s.sourceSwitchTrace.joinIntoString (","), "switchToPlugin");
    EXPECT_TRUE (s.midiOutCombo.isVisible());
    EXPECT_EQ (s.realtime->ignoredDeviceStops.load(), 0) << "the hardware device's stop used up the one ignored stop";
    ASSERT_TRUE (loopUntil ([&] { return ! s.sourceSwitchInProgress.load(); }));
    EXPECT_EQ (s.sourceSwitchTrace.joinIntoString (","),
               "switchToPlugin,completePluginSourceSwitchDeferredSyncPreview,completePluginSourceSwitchDeferredAttachPreview,"
               "completePluginSourceSwitchDeferredPrepare,refreshAfterPluginSourceSwitch");
    EXPECT_FALSE (s.hardwareSource);
    EXPECT_FALSE (s.midiOutCombo.isVisible());
    EXPECT_FALSE (s.hardwarePath->hardwareCallbackAttached);
    EXPECT_TRUE (s.previewOutput->audioCallbackAttached);
    EXPECT_TRUE (s.audioCallbackAttached) << "the main window's view of the preview follows";
    EXPECT_EQ (s.calibrateButton.getButtonText(), "Calibrate v127");
}

TEST (AutosamplerScreenRealtime, ScreenDestroyedBetweenSwitchStepsRunsNoneOfTheRest)
{
    RealtimeScreen f;
    // An output shown in the box (as restored at start) that the hardware step opens.
    auto showOutput = [&]
    {
        // Selecting without notification shows the output but opens nothing, and the map is
        // cleared after it, so an entry can only come from the posted hardware step.
        f.screen->midiOutCombo.setSelectedItemIndex (0, juce::dontSendNotification);
        f.opened.clear();
    };
    showOutput();
    f.screen->selectSource (true);
    ASSERT_TRUE (f.screen->sourceSwitchInProgress.load()) << "the device steps are posted, not run yet";
    f.owned.reset();
    // The raw pointer would dangle after the reset, so it is cleared with the owner.
    f.screen = nullptr;
    pump (50); // the posted steps find the screen gone
    EXPECT_TRUE (f.opened.empty()) << "no posted step ran: the MIDI output of the hardware step was never opened";

    // The same steps on a screen that lives do open it, so the check above sees a step that ran.
    RealtimeScreen alive;
    // Repeats the same preparation by hand, so that the only difference from the first half is
    // that this screen stays alive.
    alive.screen->midiOutCombo.setSelectedItemIndex (0, juce::dontSendNotification);
    alive.opened.clear();
    alive.screen->selectSource (true);
    ASSERT_TRUE (loopUntil ([&] { return ! alive.screen->sourceSwitchInProgress.load(); }));
    EXPECT_FALSE (alive.opened.empty());
}

TEST (AutosamplerScreenRealtime, HardwareStripStoresItsChoicesTypeFirst)
{
    RealtimeScreen f;
    f.toHardware();
    // The fake is told to refuse this device, so the test shows that a choice is stored even when
    // opening it fails.
    f.inputType->refused = "usb Synth In";

    f.chooseMidi (1);
    f.chooseInput ("usb Synth In");
    EXPECT_EQ (f.status(), "Audio input selected. Please check input connection and permissions.");
    EXPECT_FALSE (f.screen->hardwarePath->hardwareCallbackAttached);

    const auto file = settingsFile();
    ASSERT_TRUE (file.existsAsFile());
    // The values are read from the file on disk, not from the properties object in memory, so they
    // prove that the choices were really saved.
    EXPECT_EQ (runXmllint (file, "string(//VALUE[@name='autosamplerHardwareMidiOutIdentifier']/@val)"), "id-b");
    EXPECT_EQ (runXmllint (file, "string(//VALUE[@name='autosamplerHardwareAudioInputType']/@val)"), "Fake");
    EXPECT_EQ (runXmllint (file, "string(//VALUE[@name='autosamplerHardwareAudioInputDevice']/@val)"), "usb Synth In");
    // Counts the type entries that stand before the device entry among its siblings; had the type
    // been written later, the count would be 0.
    EXPECT_EQ (runXmllint (file, "count(//VALUE[@name='autosamplerHardwareAudioInputDevice']/preceding-sibling::VALUE[@name='autosamplerHardwareAudioInputType'])"),
               "1")
        << "the type is written before the device";

    // The next run of the program opens on the hardware source and selects the stored choices.
    f.build();
    // The rebuilt screen has a new fake device type, so the refusal set above went with the old
    // one and only the settings carry over.
    EXPECT_TRUE (f.screen->hardwareSource);
    EXPECT_EQ (f.screen->midiOutCombo.getText(), "Synth B");
    EXPECT_EQ (f.screen->audioInputCombo.getText(), "usb Synth In [Fake]");
}

TEST (AutosamplerScreenRealtime, PlaceholderItemsStoreNothingAndMidiFunctionsRefuse)
{
    RealtimeScreen f (false);
    f.toHardware();
    EXPECT_EQ (f.screen->midiOutCombo.getText(), "No MIDI OUT found");
    // Selects the placeholder with a notification, so the box's change handler really runs and has
    // to recognise that the item is no device.
    f.chooseMidi (0);
    EXPECT_FALSE (f.screen->ensureHardwareMidiOutputOpen());
    f.screen->noteOnPreview (60, 100);
    f.screen->sendHardwareMidiPanic (1);
    EXPECT_TRUE (f.opened.empty());
    auto* user = sharedApplicationProperties().getUserSettings();
    ASSERT_NE (user, nullptr);
    EXPECT_FALSE (user->containsKey ("autosamplerHardwareMidiOutIdentifier"));
}

TEST (AutosamplerScreenRealtime, PanicAndPreviewsReachTheChosenOutputOnTheBoxChannel)
{
    RealtimeScreen f;
    f.toHardware();
    f.chooseMidi (0);
    auto& s = *f.screen;

    // The channel asked for is limited to 1 to 16: 0 becomes 1, 17 becomes 16, and 5 passes
    // unchanged.
    struct PanicCase
    {
        int asked, channel;
    };
    for (const auto c : { PanicCase { 0, 1 }, PanicCase { 17, 16 }, PanicCase { 5, 5 } })
    {
        SCOPED_TRACE (c.asked);
        // The port is shared by all the cases and keeps its messages, so each case looks only at
        // what came after this count.
        const auto before = f.sentOn ("id-a").size();
        s.sendHardwareMidiPanic (c.asked);
        const auto sent = f.sentOn ("id-a");
        ASSERT_EQ (sent.size() - before, 130u);
        for (size_t i = before; i < sent.size(); ++i)
            EXPECT_EQ (sent[i].getChannel(), c.channel);
        EXPECT_TRUE (sent[before + 128].isControllerOfType (123));
        EXPECT_TRUE (sent.back().isControllerOfType (120));
    }

    // The box changes without a notification, so channel 7 can reach the notes only if the channel
    // is read from the box when they are sent.
    s.midiChannelCombo.setSelectedId (7, juce::dontSendNotification);
    const auto before = f.sentOn ("id-a").size();
    s.handleExternalMidiNoteOn (64, 0);
    s.handleExternalMidiNoteOff (64);
    EXPECT_EQ (f.sentOn ("id-a").size(), before) << "the MIDI thread's call only posts";
    pump();
    const auto sent = f.sentOn ("id-a");
    ASSERT_EQ (sent.size(), before + 2);
    EXPECT_TRUE (sent[before].isNoteOn());
    EXPECT_EQ (sent[before].getChannel(), 7);
    // In MIDI a note-on with velocity 0 means note-off, so raising it to 1 keeps the note audible
    // as a note-on.
    EXPECT_EQ (sent[before].getVelocity(), 1) << "velocity 0 is sent as 1";
    EXPECT_TRUE (sent[before + 1].isNoteOff());

    // The Preferences' choice is selected and opened without being stored.
    s.selectHardwareMidiOutput ("id-b");
    EXPECT_EQ (s.midiOutCombo.getText(), "Synth B");
    EXPECT_EQ (s.openHardwareMidiOutputIdentifier, "id-b");
    // Both selections made through this call leave the setting at "id-a", which came from choosing
    // the first item in the box earlier in this test.
    s.selectHardwareMidiOutput ("gone");
    EXPECT_EQ (s.midiOutCombo.getText(), "Synth A") << "an unlisted identifier takes the first output";
    EXPECT_EQ (sharedApplicationProperties().getUserSettings()->getValue ("autosamplerHardwareMidiOutIdentifier"), "id-a")
        << "the box's own choice stays the stored one";
}

TEST (AutosamplerScreenRealtime, ComputerKeyboardPlaysPreviewsAndReleasesWhenTheKeyIsUp)
{
    RealtimeScreen f;
    f.toHardware();
    f.chooseMidi (0);
    auto& s = *f.screen;
    std::set<int> down;
    // The real keyboard is replaced by a set of key codes, so the test decides which keys count as
    // held.
    s.computerKeyboardPiano.isKeyDown = [&down] (int code) { return down.count (code) > 0; };

    const auto before = f.sentOn ("id-a").size();
    const juce::KeyPress a ('a', {}, 'a');
    down.insert (a.getKeyCode());
    EXPECT_TRUE (s.keyPressed (a));
    EXPECT_TRUE (s.keyPressed (a)) << "auto-repeat is taken but plays nothing";
    // The key is still in the set, so this state change must not release the note.
    EXPECT_FALSE (s.keyStateChanged (true));
    // Once the set is empty the next state change sends the note-off, although the call itself
    // still returns false and so leaves the event to others.
    down.clear();
    EXPECT_FALSE (s.keyStateChanged (false));
    // Five presses of the octave-down key end at -4, which shows that the offset stops there and
    // does not go on to -5.
    for (int i = 0; i < 5; ++i)
        s.keyPressed (juce::KeyPress ('z', {}, 'z'));
    EXPECT_EQ (s.keyboardOctaveOffset, -4);
    s.keyPressed (juce::KeyPress ('h', {}, 'h'));

    const auto sent = f.sentOn ("id-a");
    // Three messages: on and off for the first key, and on for the last. The auto-repeat added
    // none, and the last key is never released in this test.
    ASSERT_EQ (sent.size(), before + 3);
    EXPECT_TRUE (sent[before].isNoteOn());
    EXPECT_EQ (sent[before].getNoteNumber(), 60);
    EXPECT_EQ (sent[before].getVelocity(), 110);
    EXPECT_TRUE (sent[before + 1].isNoteOff());
    // This key gives note 69 without an offset; four octaves down take away 48, which leaves 21.
    EXPECT_EQ (sent[before + 2].getNoteNumber(), 69 - 48);
}

// The refusals are checked one at a time, each on a new screen, so a capture claimed in one case
// cannot affect the next.
TEST (AutosamplerScreenRealtime, DiagnosticsRefuseWithoutOutputOrWhileTheCaptureIsInUse)
{
    struct RefusalCase
    {
        const char* name;
        bool chooseOutput;
        AutosampleCapture::Owner owner;
        const char* status;
    };
    const RefusalCase cases[] = {
        { "no MIDI output", false, AutosampleCapture::none, "Hardware diagnostics failed: no MIDI output selected." },
        { "a hardware job records", true, AutosampleCapture::job,
          "Hardware diagnostics refused: another recording is using the audio input." },
        { "the noise floor records", true, AutosampleCapture::noiseFloor,
          "Hardware diagnostics refused: another recording is using the audio input." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RealtimeScreen f;
        f.toHardware();
        if (c.chooseOutput)
            f.chooseMidi (0);
        f.chooseInput ("Desk In");
        if (c.owner != AutosampleCapture::none)
        {
            // Claims the capture directly in the name of the other recorder, which is enough to
            // make it busy without starting a real recording.
            ASSERT_TRUE (f.screen->engine->capture.tryAcquire (c.owner));
        }
        f.screen->runHardwareIoDiagnostics();
        EXPECT_EQ (f.status(), c.status);
        // A refusal has to leave both the diagnostics object and the screen's flag idle, or the
        // screen would look busy with nothing left to end it.
        EXPECT_FALSE (f.screen->hardwareDiagnostics->isRunning());
        EXPECT_FALSE (f.screen->diagnosticsRunning.load());
    }
}

TEST (AutosamplerScreenRealtime, DiagnosticsPlaySixteenChannelsHoldTheCaptureAndReportSilence)
{
    RealtimeScreen f;
    f.toHardware();
    f.chooseMidi (0);
    f.chooseInput ("Desk In");
    auto& s = *f.screen;
    auto& d = *s.hardwareDiagnostics;
    // With the waits at zero the run over all sixteen channels ends almost at once; only the
    // pauses go, the messages are still sent.
    d.panicSettleMs = d.noteHoldMs = d.releaseTailMs = 0;

    s.testMidiAudioButton.triggerClick();
    // A run this short can be over before the loop sees the flag, so a result in the status line
    // counts as having started too.
    ASSERT_TRUE (loopUntil ([&] { return s.diagnosticsRunning.load() || f.status().startsWith ("HW diag"); })) << f.status();
    ASSERT_TRUE (loopUntil ([&] { return f.status().startsWith ("HW diag done"); })) << f.status();
    EXPECT_TRUE (f.status().startsWith ("HW diag done: peak -100.0 dBFS, captured 0 samples, active input channels 2, best ch 0/1, "
                                        "input: Desk In [Fake] -> No usable signal. Check that your user may open the sound devices "
                                        "(member of the \"audio\" group) and that the input is not muted; in the system's sound "
                                        "settings, verify your input device routing."))
        << f.status();
    EXPECT_FALSE (s.diagnosticsRunning.load());
    EXPECT_EQ (s.engine->capture.owner.load(), (int) AutosampleCapture::none) << "the capture is given back";
    EXPECT_FALSE (s.engine->capture.captureActive.load());

    int noteOns = 0;
    // Sixteen note-ons on sixteen different channels can only mean one note on each, so the set
    // and the count are needed together.
    std::set<int> channels;
    for (const auto& m : f.sentOn ("id-a"))
        if (m.isNoteOn())
        {
            ++noteOns;
            channels.insert (m.getChannel());
        }
    EXPECT_EQ (noteOns, 16);
    EXPECT_EQ (channels.size(), 16u);
    // The total is 292: two panics of 130 messages and one note-on and one note-off for each of
    // the sixteen channels.
    EXPECT_EQ (f.sentOn ("id-a").size(), 130u + 16u + 16u + 130u);
}

TEST (AutosamplerScreenRealtime, HardwareStripSnapshots)
{
    auto stripImage = [] (AutosamplerComponent& s, const juce::String& name)
    {
        // The picture covers the smallest rectangle around the strip's outer controls plus 8
        // pixels, cut to the screen's bounds so that nothing outside it is asked for.
        auto area = s.midiOutCombo.getBounds().getUnion (s.monitorVolumeSlider.getBounds()).getUnion (s.testMidiAudioButton.getBounds())
                        .getUnion (s.audioInputCombo.getBounds()).getUnion (s.statusLabel.getBounds()).expanded (8);
        auto image = s.createComponentSnapshot (area.getIntersection (s.getLocalBounds()), true, 1.0f);
        auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
        folder.createDirectory();
        auto file = folder.getChildFile (name + ".png");
        // A JUCE file stream opens an existing file at its end, so without this an image from an
        // earlier run would stay in front of the new one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return image;
    };

    {
        RealtimeScreen f;
        f.toHardware();
        f.chooseMidi (1);
        f.chooseInput ("Desk In");
        const auto image = stripImage (*f.screen, "autosampler-hardware-strip-devices");
        EXPECT_GT (image.getWidth(), 400);
        EXPECT_TRUE (f.screen->refreshDevicesButton.isEnabled());

        auto& d = *f.screen->hardwareDiagnostics;
        d.noteHoldMs = 5000; // held long enough to look at the running state
        // The diagnostics are still holding a note when this block ends, so the screen is also
        // destroyed in the middle of a run here.
        f.screen->runHardwareIoDiagnostics();
        EXPECT_FALSE (f.screen->refreshDevicesButton.isEnabled()) << "the busy lock holds while the test runs";
        stripImage (*f.screen, "autosampler-hardware-strip-diagnostics-running");
    }
    {
        RealtimeScreen f (false);
        // The refusal is set before the switch to hardware, so the switch itself already meets the
        // device that cannot be opened.
        f.inputType->refused = "Desk In";
        f.toHardware();
        stripImage (*f.screen, "autosampler-hardware-strip-no-midi");
    }
}

TEST (AutosamplerScreenRealtime, OpeningTheScreenAttachesThePreviewOnceAndLeavesTheHardwareSourceAlone)
{
    RealtimeScreen f;
    auto& s = *f.screen;
    auto& preview = s.previewOutput->previewDeviceManager;
    preview.addAudioDeviceType (std::make_unique<FakeAudioDeviceType>());
    preview.setCurrentAudioDeviceType ("Fake", true);
    // The device is moved to 44.1 kHz because the screen renders at 48 kHz; with equal rates the
    // checks below could not tell the live path from the render path. An empty string from the
    // setup call means success.
    auto setup = preview.getAudioDeviceSetup();
    setup.sampleRate = 44100.0;
    ASSERT_EQ (preview.setAudioDeviceSetup (setup, true), juce::String());
    ASSERT_NE (preview.getCurrentAudioDevice(), nullptr);

    auto scripted = std::make_unique<ScriptedInstrument>();
    auto* synth = scripted.get();
    {
        // Both pointers are changed under the audio lock, as the audio path may read the realtime
        // one at any block.
        const juce::ScopedLock lock (s.pluginLayers->pluginAudioLock);
        s.pluginLayers->realtimePlugin = synth;
        s.pluginLayers->pluginInstance = std::move (scripted);
    }
    // A hand-over took the callback away; the main window opens the screen twice in a row.
    s.previewOutput->detachCallback();
    // The screen's own flag is cleared with the real callback, because the attach that follows has
    // to restore both.
    s.audioCallbackAttached = false;
    s.previewSettleRefreshMs = 0;
    // The second call finds the callback attached and must not start the device again; the count
    // of one prepare below shows that.
    s.ensurePreviewAudioAttachedForPluginPath();
    s.ensurePreviewAudioAttachedForPluginPath();
    EXPECT_TRUE (s.previewOutput->audioCallbackAttached);
    EXPECT_TRUE (s.audioCallbackAttached);
    EXPECT_EQ (synth->prepares, 1) << "one device start prepared the plugin";
    EXPECT_EQ (synth->lastPreparedRate, 44100.0) << "the live path plays at the device's own rate";
    pump();

    // A calibration renders at the clamped rate; its end gives the live path the device's rate back.
    synth->prepareToPlay (48000.0, 512);
    // The plugin was just prepared at 48 kHz by hand, in place of a real calibration, so a return
    // to 44.1 kHz has to come from this call.
    s.engine->flushPluginStateAfterCalibrationSilence();
    EXPECT_EQ (synth->lastPreparedRate, 44100.0);

    // Taken before the switch, so the comparison below covers the switch to hardware as well as
    // the refused attach.
    const int preparesBefore = synth->prepares;
    f.toHardware();
    EXPECT_FALSE (s.previewOutput->audioCallbackAttached);
    s.ensurePreviewAudioAttachedForPluginPath();
    EXPECT_FALSE (s.previewOutput->audioCallbackAttached) << "the hardware path keeps its own devices";
    EXPECT_EQ (synth->prepares, preparesBefore);

    // Back on the plugin source the switch's prepare step readies the plugin at the device's rate.
    s.selectSource (false);
    ASSERT_TRUE (loopUntil ([&] { return ! s.sourceSwitchInProgress.load(); }));
    EXPECT_TRUE (s.pluginLayers->pluginReady.load());
    EXPECT_EQ (synth->lastPreparedRate, 44100.0);
    // Two rates live side by side: the plugin is prepared at the device's 44.1 kHz for previews
    // while this value for renders stays at 48 kHz. Mixing them up would shift the pitch of
    // recorded samples.
    EXPECT_EQ (s.pluginLayers->currentSampleRate.load(), 48000.0) << "renders keep the clamped rate";
}

namespace
{
/** Frequency of channel 0 over [from, to) from its upward zero crossings. */
double measuredFrequency (const SampleModel& m, int from, int to)
{
    const auto& b = m.audio.get();
    int first = -1, last = -1, count = 0;
    // Starts at 1 at the earliest because each step also reads the sample before it, and ends at
    // the buffer's end if the range goes beyond it.
    for (int i = juce::jmax (1, from); i < juce::jmin (to, b.getNumSamples()); ++i)
        if (b.getSample (0, i - 1) <= 0.0f && b.getSample (0, i) > 0.0f)
        {
            if (first < 0)
                first = i;
            last = i;
            ++count;
        }
    // N crossings enclose N - 1 periods. Eleven crossings from sample 100 to 1191 at 48 kHz give
    // 10 * 48000 / 1091, about 440 Hz. One crossing alone would divide by zero, so fewer than two
    // return 0.
    return count > 1 ? (count - 1) * m.sampleRate / (last - first) : 0.0;
}

/** A job's first note-on (never a preview's, which plays on the message thread) waits in the
    synth until `release` is set, at most 10 s; `held` says the job got there. */
void holdTheJobsFirstNote (ScriptedInstrument& synth, std::atomic<bool>& held, std::atomic<bool>& release)
{
    // The synth keeps references to both flags, so they have to live for as long as it can still
    // process audio.
    synth.onProcess = [&held, &release] (juce::MidiBuffer& midi)
    {
        // Once the first note has been held, later ones pass without waiting. Blocking on the
        // message thread would stop the very loop that the test uses to set the release flag.
        if (held.load() || juce::MessageManager::getInstance()->isThisTheMessageThread())
            return;
        for (const auto meta : midi)
            if (meta.getMessage().isNoteOn())
            {
                // Set before the wait begins, because the test waits for this flag and only then
                // sets the other one; the loop below ends after 2000 turns of 5 ms in any case.
                held = true;
                for (int i = 0; i < 2000 && ! release.load(); ++i)
                    juce::Thread::sleep (5);
            }
    };
}
} // namespace

TEST (AutosamplerScreenRealtime, OpeningTheScreenDuringAJobLeavesThePluginToTheJobAndKeepsEveryNoteInTune)
{
    RealtimeScreen f;
    auto& s = *f.screen;
    s.previewSettleRefreshMs = 0;
    juce::int64 now = 100000;
    // The screen's clock stands still unless the test moves this variable, so time checks do not
    // depend on how fast the machine is.
    s.clockMs = [&] { return now; };
    auto& preview = s.previewOutput->previewDeviceManager;
    preview.addAudioDeviceType (std::make_unique<FakeAudioDeviceType>());
    preview.setCurrentAudioDeviceType ("Fake", true);
    auto setup = preview.getAudioDeviceSetup();
    setup.sampleRate = 44100.0;
    ASSERT_EQ (preview.setAudioDeviceSetup (setup, true), juce::String());

    auto scripted = std::make_unique<ScriptedInstrument>();
    auto* synth = scripted.get();
    // A sine gives clean zero crossings, which measuredFrequency() needs to find the pitch.
    synth->sine = true;
    {
        const juce::ScopedLock lock (s.pluginLayers->pluginAudioLock);
        s.pluginLayers->realtimePlugin = synth;
        s.pluginLayers->pluginInstance = std::move (scripted);
    }
    // The main window shows the screen: the preview attaches and prepares the plugin for the device.
    s.previewOutput->detachCallback();
    s.ensurePreviewAudioAttachedForPluginPath();
    ASSERT_EQ (synth->lastPreparedRate, 44100.0) << "the preview plays at the device's own rate";
    ASSERT_EQ (s.pluginLayers->currentSampleRate.load(), 48000.0) << "jobs render at the clamped rate";

    // The job holds its first note until the screen has been opened again (as File > New
    // Autosample, the header button or a tour do while a job runs).
    std::atomic<bool> firstNote { false }, opened { false };
    holdTheJobsFirstNote (*synth, firstNote, opened);
    std::vector<SampleModel> samples;
    s.onSamplesReady = [&] (std::vector<SampleModel> in, bool, juce::String) { samples = std::move (in); };
    // With a spacing of 12 the range 57 to 81 gives the notes 57, 69 and 81, which are 220, 440
    // and 880 Hz and match the three expected values below.
    s.noteRangeSlider.setMinAndMaxValues (57.0, 81.0, juce::sendNotificationSync);
    s.noteSpacingCombo.setSelectedId (12, juce::sendNotificationSync);
    s.sustainSlider.setValue (0.3, juce::sendNotificationSync);

    s.startButton.triggerClick();
    pump();
    ASSERT_TRUE (s.offlineJobRunning.load());
    EXPECT_FALSE (s.previewOutput->audioCallbackAttached) << "the start takes the preview away";
    // Read while the job is held at its first note or earlier, so the file shows how this job
    // began.
    const auto trace = s.pluginLayers->catalogue.pluginLiveTraceFile.loadFileAsString();
    EXPECT_TRUE (trace.startsWith ("--- plugin live trace reset ")) << "each job starts the trace afresh";
    EXPECT_TRUE (trace.contains (" | startOfflineAutosampling: trace reset (worker will start)\r\n")) << trace;
    ASSERT_TRUE (loopUntil ([&] { return firstNote.load(); }));
    // The note is let go before the call below, so the screen is opened while the job goes on
    // rendering and not while its thread is stuck inside the synth.
    opened = true;
    s.ensurePreviewAudioAttachedForPluginPath();
    EXPECT_FALSE (s.previewOutput->audioCallbackAttached) << "the job owns the plugin until it ends";
    EXPECT_EQ (synth->lastPreparedRate, 48000.0) << "nothing re-prepares the plugin mid-job";

    // The end of the job and the arrival of its samples are separate events, so the loop waits
    // until both have happened.
    ASSERT_TRUE (pumpUntil ([&] { return ! s.offlineJobRunning.load() && ! samples.empty(); }));
    ASSERT_EQ (samples.size(), 3u);
    const double expected[] = { 220.0, 440.0, 880.0 };
    for (size_t i = 0; i < samples.size(); ++i)
    {
        SCOPED_TRACE (samples[i].fileName);
        EXPECT_EQ (samples[i].sampleRate, 48000.0);
        const int sustain = samples[i].autosampleSustainSamples;
        // The first quarter of the sustain is skipped to leave out the attack. A plugin left at
        // 44.1 kHz and stored as 48 kHz would turn 440 Hz into about 479 Hz, far outside the 0.2
        // percent allowed here.
        EXPECT_NEAR (measuredFrequency (samples[i], sustain / 4, sustain), expected[i], expected[i] * 0.002)
            << "stored at 48 kHz, each note must sound at its own pitch";
    }

    // Without a hand-over the end of the job gives the preview back, prepared for the device.
    s.onSamplesReady = nullptr;
    now += 1000;
    samples.clear();
    // The hook from the first job is still installed and lets every note pass while this flag is
    // true, so both flags have to be reset before the second start.
    firstNote = false;
    opened = false;
    s.startButton.triggerClick();
    pump();
    ASSERT_TRUE (loopUntil ([&] { return firstNote.load(); }));
    opened = true;
    s.ensurePreviewAudioAttachedForPluginPath();
    EXPECT_FALSE (s.previewOutput->audioCallbackAttached);
    // Waits for the closing status as well as the flag, so the preview is checked after the job's
    // final work on the message thread.
    ASSERT_TRUE (pumpUntil ([&] { return ! s.offlineJobRunning.load() && s.statusLabel.getText().startsWith ("Autosampling complete"); }));
    EXPECT_TRUE (s.previewOutput->audioCallbackAttached);
    EXPECT_EQ (synth->lastPreparedRate, 44100.0) << "after the job the preview plays at the device's rate again";
}

TEST (AutosamplerScreenRealtime, AfterARestartTheStoredDevicesRecordAJobWhoseChannelFollowsTheSelector)
{
    RealtimeScreen f;
    f.toHardware();
    f.chooseMidi (1);
    f.chooseInput ("usb Synth In");

    // The next run: nothing is picked again, the boxes come from the stored choices.
    f.build();
    // Taken only after the rebuild, since build() destroys the screen that an earlier reference
    // would point to.
    auto& s = *f.screen;
    ASSERT_TRUE (s.hardwareSource);
    ASSERT_EQ (s.midiOutCombo.getText(), "Synth B");
    ASSERT_EQ (s.audioInputCombo.getText(), "usb Synth In [Fake]");
    s.midiChannelCombo.setSelectedId (3, juce::sendNotificationSync);
    // The engine's own waits are cut to 1 ms each, which shortens the job while still letting
    // other threads run.
    s.engine->sleepMs = [] (int) { juce::Thread::sleep (1); };

    // The synthesizer's input: silence, faster than real time, whenever the capture is armed.
    std::atomic<bool> quit { false };
    std::thread input ([&]
    {
        // 441 frames are 10 ms at 44.1 kHz and are delivered about every half millisecond, so a
        // recording fills many times faster than it would from a real input.
        std::vector<float> zeros (441, 0.0f);
        while (! quit)
        {
            // Frames are offered only while a capture is armed, so the thread can run through the
            // whole test without adding anything between notes.
            if (s.engine->capture.captureActive)
                s.engine->capture.append (zeros.data(), zeros.data(), 441);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
    // A failed ASSERT leaves the test early, and destroying a thread that was not joined ends the
    // program. Declared after the thread, this object goes first: it sets the flag and then joins.
    struct JoinOnExit
    {
        std::atomic<bool>& quit;
        std::thread& t;
        ~JoinOnExit() { quit = true; t.join(); }
    } joinInput { quit, input };

    // The first note waits until the user has changed the channel on the screen.
    std::atomic<bool> firstNote { false }, changed { false };
    f.onSend = [&] (const juce::MidiMessage& m)
    {
        // The exchange lets exactly one note-on through to the wait, even if others follow, and
        // also tells the test that the job has got this far.
        if (! m.isNoteOn() || firstNote.exchange (true))
            return;
        for (int i = 0; i < 2000 && ! changed; ++i)
            juce::Thread::sleep (5);
    };
    std::vector<SampleModel> samples;
    s.onSamplesReady = [&] (std::vector<SampleModel> in, bool, juce::String) { samples = std::move (in); };
    // With a spacing of 1 the range gives the three notes 60, 61 and 62, so two notes remain after
    // the one that is held.
    s.noteRangeSlider.setMinAndMaxValues (60.0, 62.0, juce::sendNotificationSync);
    s.noteSpacingCombo.setSelectedId (1, juce::sendNotificationSync);
    s.sustainSlider.setValue (0.1, juce::sendNotificationSync);

    s.startButton.triggerClick();
    pump();
    // These two come before the ASSERT so that a start refused for a missing device is named as
    // such and not only seen as a job that did not run.
    EXPECT_NE (f.status(), "Select a valid MIDI output device.");
    EXPECT_NE (f.status(), "Select a valid audio input device.");
    ASSERT_TRUE (s.offlineJobRunning.load()) << f.status();
    // From here the first note-on already exists with its channel 3 and waits in the hook, so the
    // changes below can only affect the notes after it.
    ASSERT_TRUE (loopUntil ([&] { return firstNote.load(); }));
    s.midiChannelCombo.setSelectedId (9, juce::sendNotificationSync);
    // Changed with a notification, as a user's pick would be, so the box's handler runs in the
    // middle of the job.
    s.midiOutCombo.setSelectedItemIndex (0, juce::sendNotificationSync); // another synthesizer, for later
    changed = true;
    ASSERT_TRUE (pumpUntil ([&] { return ! s.offlineJobRunning.load(); }));
    EXPECT_EQ (samples.size(), 3u) << f.status();

    std::vector<int> noteOnChannels;
    for (const auto& m : f.sentOn ("id-b"))
        if (m.isNoteOn())
            noteOnChannels.push_back (m.getChannel());
    // The held note was made on channel 3 before the change; the two later notes read the selector
    // again and get 9.
    EXPECT_EQ (noteOnChannels, (std::vector<int> { 3, 9, 9 })) << "the next sample takes the channel chosen mid-job";
    int notesOnA = 0;
    for (const auto& m : f.sentOn ("id-a"))
        notesOnA += m.isNoteOn() ? 1 : 0;
    EXPECT_EQ (notesOnA, 0) << "the job stays on the synthesizer it started with";

    // The input check finds the stored output too.
    s.calibrateButton.triggerClick();
    pump();
    EXPECT_NE (f.status(), "Select a valid MIDI output device first.");
    // The calibration is only clicked again if it really started, since a click on an idle button
    // would start one.
    if (s.engine->calibrationRunning.load())
        s.calibrateButton.triggerClick();
    pump();
    pump();
    ASSERT_TRUE (pumpUntil ([&] { return ! s.engine->calibrationRunning.load(); }));
}

TEST (AutosamplerScreenRealtime, ShowUiWithoutAnInstanceSaysWhy)
{
    RealtimeScreen f;
    auto& s = *f.screen;
    struct Case { const char* what; bool layer1; void (AutosamplerComponent::*show)(); const char* status; };
    // All cases share one screen and the last one loads layer 1, so the two that expect nothing to
    // be loaded have to run before it.
    for (const Case c : { Case { "layer 1, nothing loaded", false, &AutosamplerComponent::showPluginWindow,
                                 "Plugin is still stabilizing. Please wait a moment." },
                          Case { "layer 2, nothing loaded", false, &AutosamplerComponent::showPluginWindowLayer2,
                                 "Plugin is still stabilizing. Please wait a moment." },
                          Case { "layer 2 with layer 1 ready", true, &AutosamplerComponent::showPluginWindowLayer2, "Load layer 2 first." } })
    {
        SCOPED_TRACE (c.what);
        if (c.layer1)
        {
            // A layer-1 plugin that the device start prepared.
            auto& preview = s.previewOutput->previewDeviceManager;
            preview.addAudioDeviceType (std::make_unique<FakeAudioDeviceType>());
            preview.setCurrentAudioDeviceType ("Fake", true);
            auto scripted = std::make_unique<ScriptedInstrument>();
            {
                const juce::ScopedLock lock (s.pluginLayers->pluginAudioLock);
                s.pluginLayers->realtimePlugin = scripted.get();
                s.pluginLayers->pluginInstance = std::move (scripted);
            }
            s.previewSettleRefreshMs = 0;
            s.previewOutput->detachCallback();
            s.ensurePreviewAudioAttachedForPluginPath();
            // The last case depends on this: with layer 1 not ready the screen would give the
            // stabilizing message and the check for layer 2 would not be reached.
            ASSERT_TRUE (s.pluginLayers->pluginReady.load());
        }
        // The first two cases expect the same text, so without clearing it the second could pass
        // on what the first one left behind.
        s.statusLabel.setText ({}, juce::dontSendNotification);
        (s.*c.show)();
        EXPECT_EQ (f.status(), c.status);
    }
}

TEST (AutosamplerScreenRealtime, EveryEditorOfTheJobsLayersClosesWhileItRuns)
{
    RealtimeScreen f;
    auto& s = *f.screen;
    juce::int64 now = 100000;
    s.clockMs = [&] { return now; };
    s.setEasyWorkflowMode (false);
    s.secondLayerToggle.setToggleState (true, juce::sendNotificationSync);
    auto first = std::make_unique<ScriptedInstrument>();
    auto second = std::make_unique<ScriptedInstrument>();
    // Kept from before the move below, because the hook that holds the job's first note is
    // installed on this synth later.
    auto* synth = first.get();
    {
        const juce::ScopedLock lock (s.pluginLayers->pluginAudioLock);
        s.pluginLayers->realtimePlugin = first.get();
        s.pluginLayers->pluginInstance = std::move (first);
        s.pluginLayers->realtimeLayer2Plugin = second.get();
        s.pluginLayers->layer2Instance = std::move (second);
        s.pluginLayers->pluginReady = true;
    }
    // The plugins were put in by hand and not through the load path, so the buttons' state is
    // brought up to date first; JUCE drops a triggered click on a disabled button.
    s.refreshControlEnablement();
    s.showPluginUiButton.triggerClick();
    s.showLayer2UiButton.triggerClick();
    pump (50);
    auto& windows = *s.pluginEditorWindows;
    ASSERT_NE (windows.pluginWindow, nullptr);
    ASSERT_NE (windows.layer2PluginWindow, nullptr);

    // The job holds its first note while the test looks at the windows.
    std::atomic<bool> firstNote { false }, looked { false };
    holdTheJobsFirstNote (*synth, firstNote, looked);
    // A range with equal ends gives a single note, so the held note is the whole job and nothing
    // else has to be recorded after its release.
    s.noteRangeSlider.setMinAndMaxValues (60.0, 60.0, juce::sendNotificationSync);
    s.sustainSlider.setValue (0.2, juce::sendNotificationSync);
    s.startButton.triggerClick();
    pump();
    ASSERT_TRUE (s.offlineJobRunning.load()) << f.status();
    ASSERT_TRUE (loopUntil ([&] { return firstNote.load(); }));
    EXPECT_EQ (windows.pluginWindow, nullptr) << "layer 1's editor is closed while the job runs";
    EXPECT_EQ (windows.layer2PluginWindow, nullptr) << "so is layer 2's";
    // Calls the method directly, past the button, so the refusal has to come from the method and
    // not from a disabled control.
    s.showPluginWindowLayer2();
    EXPECT_EQ (windows.layer2PluginWindow, nullptr) << "and none opens while the job holds the plugins";
    looked = true;

    // The job's flag and its ownership of the plugins are separate; an editor can come back only
    // after the plugins are released, so the loop waits for both.
    ASSERT_TRUE (pumpUntil ([&] { return ! s.offlineJobRunning.load() && ! s.engine->jobOwnsPlugin.load(); }));
    pump (50);
    EXPECT_NE (windows.pluginWindow, nullptr) << "layer 1's editor comes back after the job";
    EXPECT_EQ (windows.layer2PluginWindow, nullptr);
}
