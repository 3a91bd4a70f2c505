// The Autosampler screen silenced for a hand-over to the editor: a held preview note of a real
// plugin stays silent when the preview comes back, the preview callback is detached, both layers
// stop, and a hardware synth gets its MIDI panic on the screen's channel.

#include "RealtimeTestSupport.h"

#include "autosampler/realtime/AutosampleHardwarePath.h"
#include "autosampler/screen/AutosamplerComponent.h"

using namespace corvanta::test;

namespace
{
// Nothing plays on its own here: the fake device is only handed to the callback's start, and audio
// moves on only when a test calls blockPeak, so each test decides how many blocks a note gets.
struct HandOffScreen
{
    AutosampleTestFolders folders;
    AutosamplerComponent screen;
    FakeAudioDevice device { 48000.0, 512, 0, 2 };

    PluginLayers& layers() { return *screen.pluginLayers; }

    /** Loads `instance` into layer 1 the way the Load button's path does. */
    bool load (std::unique_ptr<juce::AudioPluginInstance> instance)
    {
        // A factory that could not load its plugin returns null; reporting false here stops the
        // test at its ASSERT instead of dereferencing the pointer below.
        if (instance == nullptr)
            return false;
        juce::PluginDescription description;
        instance->fillInPluginDescription (description);
        // The description has to be filled in before this call, since the instance is moved away
        // here and the local pointer is null afterwards.
        layers().applyLoadedPluginInstance (std::move (instance), description, description, {});
        return layers().pluginInstance != nullptr;
    }

    /** The preview device starts with the callback attached, as opening the screen does (which
        also ends a hand-over's hold on the preview). */
    void startPreview()
    {
        screen.realtime->audioDeviceAboutToStart (&device);
        // Cleared after the device start, so that no deadline left by that start applies to the
        // blocks the test renders.
        layers().settleDeadlineMs = 0;
        screen.previewOutput->resumeAfterHandOff();
        screen.previewOutput->attachCallback();
        // The screen keeps its own copy of the attached state beside the one in previewOutput. It
        // is set by hand here, so a test can see the hand-over clear both.
        screen.audioCallbackAttached = true;
    }

    // Renders one block of 512 samples without input on the calling thread and returns its loudest
    // sample. Each call also moves the plugin on by about 10.7 ms at 48 kHz, so calls are not
    // repeatable reads.
    float blockPeak()
    {
        Outputs out (2, 512);
        screen.realtime->audioDeviceIOCallbackWithContext (nullptr, 0, out.pointers(), 2, 512, {});
        return out.peak();
    }

    // Counts under the queue's own lock and leaves the messages in place, so looking does not
    // change what the next block plays.
    int queuedNoteOns()
    {
        const juce::ScopedLock lock (layers().pluginMidiQueueLock);
        int n = 0;
        for (const auto meta : layers().pluginMidiQueue)
            n += meta.getMessage().isNoteOn() ? 1 : 0;
        return n;
    }
};
} // namespace

TEST (AutosamplerHandOff, AHeldPreviewNoteOfAPluginStaysSilentWhenThePreviewComesBack)
{
    struct Case
    {
        const char* what;
        std::function<std::unique_ptr<juce::AudioPluginInstance>()> make;
    };
    for (const auto& c : { Case { "CLAP test sine", [] { return loadClap ("CorvantaTestSine"); } },
                           Case { "VST3 test synth", [] { return loadVst3Synth(); } } })
    {
        SCOPED_TRACE (c.what);
        HandOffScreen f;
        ASSERT_TRUE (f.load (c.make()));
        f.startPreview();

        // The keyboard's held mark and the sounding note are separate states; both are set up so
        // that the hand-over has to clear each of them.
        f.screen.keyboard.pressNote (69);
        f.screen.realtime->noteOnPreview (69, 100);
        float peak = 0.0f;
        // Allows up to four blocks for the plugin's attack and stops at the first one that is loud
        // enough.
        for (int i = 0; i < 4 && peak < 0.05f; ++i)
            peak = f.blockPeak();
        ASSERT_GT (peak, 0.05f) << "the held note sounds before the hand-over";
        f.screen.realtime->noteOnPreview (72, 100); // queued, not yet played
        // Set by hand to a value other than zero, so the zero expected below can only come from
        // the hand-over.
        f.layers().safety.previewNoteCount = 2;

        f.screen.silenceForHandOff();

        EXPECT_EQ (f.screen.keyboard.heldNote, -1);
        EXPECT_FALSE (f.screen.previewOutput->audioCallbackAttached);
        EXPECT_FALSE (f.screen.audioCallbackAttached);
        EXPECT_EQ (f.queuedNoteOns(), 0) << "a note queued before the hand-over never plays";
        EXPECT_EQ (f.layers().safety.previewNoteCount.load(), 0);

        // Opening the screen again starts the device and attaches the callback: nothing sounds.
        f.startPreview();
        // Compares with exactly zero over 4096 samples, about 85 ms, so a release tail fails the
        // test as much as a held note does.
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (f.blockPeak(), 0.0f) << "block " << i;
    }
}

TEST (AutosamplerHandOff, BothLoadedLayersAreSilencedAndASecondCallChangesNothing)
{
    HandOffScreen f;
    auto first = std::make_unique<ScriptedInstrument>();
    auto second = std::make_unique<ScriptedInstrument>();
    // The raw pointers are taken before ownership moves to the layers; they stay usable because
    // the layers keep both instances loaded to the end.
    auto* layer1 = first.get();
    auto* layer2 = second.get();
    {
        // The owning pointer and the one the audio path uses change together under the audio lock,
        // so a block can't see one without the other.
        const juce::ScopedLock lock (f.layers().pluginAudioLock);
        f.layers().pluginInstance = std::move (first);
        f.layers().realtimePlugin = layer1;
        f.layers().layer2Instance = std::move (second);
        f.layers().realtimeLayer2Plugin = layer2;
    }
    layer1->sounding = 100;
    layer2->sounding = 90;
    f.screen.keyboard.setPlayingNote (64, true);

    f.screen.silenceForHandOff();
    EXPECT_EQ (layer1->sounding, 0);
    EXPECT_EQ (layer2->sounding, 0);
    EXPECT_EQ (f.screen.keyboard.playingNote, -1) << "the keyboard's playing mark goes with the note";
    EXPECT_FALSE (f.screen.keyboard.playingNoteEmphasised);

    f.screen.silenceForHandOff();
    EXPECT_FALSE (f.screen.previewOutput->audioCallbackAttached);
    EXPECT_EQ (f.layers().pluginInstance.get(), layer1) << "the layers stay loaded";
    EXPECT_EQ (f.layers().layer2Instance.get(), layer2);
}

TEST (AutosamplerHandOff, HardwareSourceSendsThePanicOnTheScreensChannel)
{
    struct Case
    {
        const char* what;
        bool hardware;
        int comboId;
        int channel;
        size_t messages;
    };
    // A panic is 128 note-offs plus two controllers, hence 130. Id 0 is JUCE's "nothing selected"
    // and must fall back to channel 1, while the plugin source must send nothing even though a
    // channel is chosen.
    for (const auto c : { Case { "hardware, channel 5", true, 5, 5, 130 }, Case { "hardware, channel 16", true, 16, 16, 130 },
                          Case { "hardware, no channel chosen", true, 0, 1, 130 }, Case { "plugin source", false, 5, 0, 0 } })
    {
        SCOPED_TRACE (c.what);
        HandOffScreen f;
        if (c.hardware)
            f.screen.selectSource (true);
        auto port = std::make_shared<RecordingPort>();
        auto& hardware = *f.screen.hardwarePath;
        hardware.availableMidiOutputs = [] { return juce::Array<juce::MidiDeviceInfo> { juce::MidiDeviceInfo ("Desk Synth", "desk-1") }; };
        // Answers only to the listed identifier, so opening any other output would leave the port
        // empty and fail the count.
        hardware.openMidiOutput = [port] (const juce::String& identifier) -> std::shared_ptr<HardwareMidiPort>
        { return identifier == "desk-1" ? port : nullptr; };
        hardware.hardwareMidiOutIds = { "desk-1" };
        hardware.selectedMidiOutIndex = 0;
        f.screen.midiChannelCombo.setSelectedId (c.comboId, juce::dontSendNotification);

        f.screen.silenceForHandOff();

        ASSERT_EQ (port->sent.size(), c.messages);
        // The checks below index up to message 129, so the case without messages has to leave the
        // loop here.
        if (c.messages == 0)
            continue;
        for (int note = 0; note < 128; ++note)
        {
            const auto& m = port->sent[(size_t) note];
            EXPECT_TRUE (m.isNoteOff() && m.getNoteNumber() == note && m.getChannel() == c.channel) << m.getDescription();
        }
        // Controllers 123 (all notes off) and 120 (all sound off) come after the 128 note-offs,
        // which puts them at indexes 128 and 129.
        EXPECT_TRUE (port->sent[128].isControllerOfType (123) && port->sent[128].getChannel() == c.channel);
        EXPECT_TRUE (port->sent[129].isControllerOfType (120) && port->sent[129].getChannel() == c.channel);
    }
}
