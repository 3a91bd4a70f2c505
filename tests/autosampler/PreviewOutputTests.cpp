// The preview output following the editor's device, over a fake device type in both managers.

#include "RealtimeTestSupport.h"

#include "autosampler/realtime/AutosamplePreviewOutput.h"

namespace
{
using namespace corvanta::test;

// Puts a manager on the fake device type with the given output. The refused name is the device
// this manager's type will not open, which lets two managers disagree about the same name.
void useFakeDevices (juce::AudioDeviceManager& manager, const juce::String& output, double rate, int block,
                     const juce::String& refused = "Broken")
{
    // The type must be registered before it can be made current by name in the next call.
    manager.addAudioDeviceType (std::make_unique<FakeAudioDeviceType> (refused));
    manager.setCurrentAudioDeviceType ("Fake", true);
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = output;
    setup.sampleRate = rate;
    setup.bufferSize = block;
    setup.useDefaultOutputChannels = true;
    // setAudioDeviceSetup returns an error text, empty on success. A fatal check leaves only this
    // helper, not the test that called it.
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, true), juce::String());
}

struct PreviewFixture : RealtimeFixture
{
    juce::AudioDeviceManager editor;
    std::unique_ptr<AutosamplePreviewOutput> preview;
    PreviewFixture()
    {
        preview = std::make_unique<AutosamplePreviewOutput> (*rt, *layers);
        preview->editorDeviceManager = &editor;
    }
    // The preview works on the fixture's engine parts and on the editor's manager, so it goes
    // first, before any of them is destroyed.
    ~PreviewFixture() { preview.reset(); }
    juce::String diagnostics() { return catalogue->hostDiagnosticsLogFile.loadFileAsString(); }
};

// The editor always runs with blocks of 256 against the preview's 512, so the first case also
// shows that a different block size alone causes no reconfiguration.
TEST (PreviewOutput, FollowsTheEditorOnlyWhenTheRateOrDeviceDiffers)
{
    struct SyncCase
    {
        const char* name;
        juce::String editorOut;
        double editorRate;
        bool reconfigured;
        double rateAfter;
    };
    const SyncCase cases[] = {
        { "half a hertz apart keeps the device", "Out A", 48000.5, false, 48000.0 },
        { "another rate reconfigures", "Out A", 44100.0, true, 44100.0 },
        { "another device reconfigures", "Out B", 48000.0, true, 48000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PreviewFixture f;
        useFakeDevices (f.preview->previewDeviceManager, "Out A", 48000.0, 512);
        useFakeDevices (f.editor, c.editorOut, c.editorRate, 256);
        // Kept to compare addresses later: an unchanged setup must leave the same device object
        // open, not reopen an equal one.
        auto* before = f.preview->previewDeviceManager.getCurrentAudioDevice();

        f.preview->syncPreviewAudioOutputWithEditor (true);
        auto* device = f.preview->previewDeviceManager.getCurrentAudioDevice();
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->getCurrentSampleRate(), c.rateAfter);
        // The log line is written only when the device is really set up again, so its presence or
        // absence tells which path was taken.
        EXPECT_EQ (f.diagnostics().contains ("syncPreviewAudioOutputWithEditor: editorOut=\"" + c.editorOut + "\" fmt=Fake"), c.reconfigured);
        EXPECT_EQ (f.preview->audioCallbackAttached, c.reconfigured) << "an unchanged device keeps its registration";
        if (c.reconfigured)
        {
            EXPECT_EQ (device->getName(), c.editorOut);
            EXPECT_EQ (f.rt->monitorOutputSampleRate.load(), c.rateAfter) << "the attached callback saw the start";
        }
        else
            EXPECT_EQ (device, before);
    }
}

TEST (PreviewOutput, AnOutputThatCannotOpenIsLoggedWithItsError)
{
    PreviewFixture f;
    // The editor plays on a device the preview's manager cannot open.
    useFakeDevices (f.preview->previewDeviceManager, "Out A", 48000.0, 512, "Out B");
    useFakeDevices (f.editor, "Out B", 48000.0, 512);
    f.preview->syncPreviewAudioOutputWithEditor (false);
    const auto log = f.diagnostics();
    // The error text follows the last separator on the same line, so the match includes the bar
    // after the format name.
    EXPECT_TRUE (log.contains ("editorOut=\"Out B\" fmt=Fake | ")) << log;
    EXPECT_FALSE (f.preview->audioCallbackAttached) << "restart false leaves the callback detached";
}

TEST (PreviewOutput, HardwareSourceDoesNotReattachAndRestoreFollowsTheRenderFlags)
{
    PreviewFixture f;
    useFakeDevices (f.preview->previewDeviceManager, "Out A", 48000.0, 512);
    // The rates differ, 44100 against 48000, so the sync has a reason to set up the device. With a
    // hardware source the callback must still stay detached, although a restart is asked for.
    useFakeDevices (f.editor, "Out A", 44100.0, 512);
    f.rt->hardwareSource = true;
    f.preview->syncPreviewAudioOutputWithEditor (true);
    EXPECT_FALSE (f.preview->audioCallbackAttached);

    f.rt->hardwareSource = false;
    // Plays the end of a render that had taken the device away: the restore attaches the callback
    // again and clears the flag, so that a second restore has nothing left to undo.
    f.preview->deviceDetachedForRender = true;
    f.preview->restoreDeviceAfterOfflineRender();
    EXPECT_TRUE (f.preview->audioCallbackAttached);
    EXPECT_FALSE (f.preview->deviceDetachedForRender);
}

TEST (PreviewOutput, CalibrationFlushEmptiesTheQueueAndStopsTheHeldNote)
{
    PreviewFixture f;
    f.install (std::make_unique<ScriptedInstrument>());
    f.startDevice();
    f.rt->noteOnPreview (69, 100);
    // Proves that the note really sounds before the flush; without this the silence checked at the
    // end would mean nothing.
    EXPECT_GT (f.blockPeak (512), 0.1f);
    // This note is still waiting when the flush comes. It must be removed and not played by the
    // next block, while note 69 is stopped inside the plugin.
    f.queueNote (72);
    bool released = false;
    f.preview->releaseHeldNote = [&] { released = true; };
    f.preview->flushPluginStateAfterCalibrationSilence();
    EXPECT_TRUE (released);
    EXPECT_EQ (f.queued(), 0);
    EXPECT_EQ (f.blockPeak (512), 0.0f) << "the reset stopped the sounding note";
}
} // namespace
