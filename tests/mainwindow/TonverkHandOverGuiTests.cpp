// A Tonverk mapping dropped on the window, answered every way its dialog allows, as a table: the
// editor settings each answer leaves, the name the set takes, the texts of a cancel and of a
// mapping whose audio is gone, the mapping winning over an SFZ dropped with it, and the samples
// the import job hands to the editor. The mapping is the program's own Tonverk export of twelve
// notes, unpacked, as a user drops it back.

#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace
{
using corvanta::test::pumpUntilTrue;

TonverkImportModeDialogComponent* tonverkDialog (MainComponent& mc)
{
    auto* w = mc.importDialog.getComponent();
    return w != nullptr ? dynamic_cast<TonverkImportModeDialogComponent*> (w->getContentComponent()) : nullptr;
}

struct TonverkHandOver : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    void TearDown() override { corvanta::test::dismissAllAlerts(); }

    /** Twelve notes without loops exported as Tonverk under `presetName` and unpacked: the folder
        holds the .elmulti mapping and its WAVs. */
    juce::File exportedPool (const juce::String& presetName, int targetId = 2)
    {
        MainComponent source;
        source.setSize (1400, 900);
        for (int i = 0; i < 12; ++i)
            source.samples.push_back (corvanta::test::loopedSineSample ("Keys C" + juce::String (i), 48 + i, 24000, 48000.0, 0, 0));
        source.selectedSampleIndex = 0;
        source.rebuildSampleCards();
        source.nameEditor.setText (presetName, false);
        source.exportTargetCombo.setSelectedId (targetId, juce::sendNotificationSync);
        pumpUntilTrue ([&] { return ! source.isBusy(); });
        const auto zip = temp.file (presetName + ".zip");
        EXPECT_TRUE (corvanta::test::exportZipAndWait (source, zip));
        EXPECT_TRUE (zip.existsAsFile()) << source.headerHintLabel.getText();
        const auto folder = temp.folder.getChildFile (presetName + "-pool-" + juce::String (targetId));
        EXPECT_TRUE (juce::ZipFile (zip).uncompressTo (folder).wasOk());
        return folder;
    }

    static juce::File mappingIn (const juce::File& folder)
    {
        const auto found = folder.findChildFiles (juce::File::findFiles, true, "*.elmulti");
        return found.isEmpty() ? juce::File() : found.getFirst();
    }
};
} // namespace

TEST_F (TonverkHandOver, EachAnswerLeavesItsSettingsNameAndSamples)
{
    const auto pool = exportedPool ("Rhodes Mk1");
    ASSERT_TRUE (mappingIn (pool).existsAsFile());

    struct Case
    {
        const char* name;
        int pick;         // algorithm button clicked first: 0 Flux, 1 X-ray, 2 Helix, -1 none
        const char* then; // "find", "oneShot", "cancel"
        int algorithm;    // loopCreatorAlgorithm afterwards
        bool loop;
        double crossfade; // globalCrossfadeSlider afterwards (set to 30 before)
        const char* finalStatusStart;
    };
    const Case cases[] = {
        { "X-ray, Find New Loop", 1, "find", 1, true, 30.0, "" },
        { "Helix, Find New Loop", -1, "find", 2, true, 0.0, "" },
        { "Flux, Find New Loop", 0, "find", 0, true, 30.0, "" },
        { "Flux, then One Shot", 0, "oneShot", 2, false, 0.0, "Autosampling import complete: 12 sample(s), one-shot mode (no loops)." },
        { "Cancel", 1, "cancel", -1, true, 30.0, "Tonverk import cancelled." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MainComponent mc;
        mc.setSize (1400, 900);
        mc.globalCrossfadeSlider.setValue (30.0, juce::dontSendNotification);
        mc.helixAssistPercent = 40;
        mc.helixAssistSlider.setValue (40.0, juce::dontSendNotification);
        const int algorithmBefore = mc.loopCreatorAlgorithm;
        mc.filesDropped ({ pool.getFullPathName() }, 10, 10);
        ASSERT_TRUE (pumpUntilTrue ([&] { return tonverkDialog (mc) != nullptr; }, 3000)) << mc.headerHintLabel.getText();
        auto* dialog = tonverkDialog (mc);
        EXPECT_EQ (mc.importDialog->getName(), "ELMULTI import");
        EXPECT_EQ (dialog->titleLabel.getText(), "ELMULTI mapping import");
        EXPECT_FALSE (dialog->keepExistingButton.isVisible()) << "the notes carry no loops";
        if (c.pick >= 0)
        {
            juce::TextButton* buttons[] = { &dialog->fluxButton, &dialog->xrayButton, &dialog->helixButton };
            buttons[c.pick]->triggerClick();
            pumpUntilTrue ([&] { return dialog->chosenAlgorithm == c.pick; });
        }
        const juce::String then (c.then);
        (then == "find" ? dialog->findNewLoopButton : then == "oneShot" ? dialog->oneShotButton : dialog->cancelButton).triggerClick();

        if (then == "cancel")
        {
            ASSERT_TRUE (pumpUntilTrue ([&] { return mc.headerHintLabel.getText() == c.finalStatusStart; }, 1500))
                << mc.headerHintLabel.getText();
            EXPECT_TRUE (mc.samples.empty());
            EXPECT_FALSE (mc.isBusy());
            EXPECT_EQ (mc.loopCreatorAlgorithm, algorithmBefore) << "a cancel changes no setting";
            EXPECT_EQ (mc.helixAssistPercent, 40);
            EXPECT_EQ (mc.nameEditor.getText(), "record");
            continue;
        }
        ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.size() == 12 && ! mc.isBusy() && ! mc.importJobRunning; }, 6000))
            << mc.samples.size() << " " << mc.headerHintLabel.getText();
        // A one-shot import ends there; a loop import goes on with its follow-up (Apply to All from
        // the reference, or a Find loop over the new notes), which writes its own status.
        if (! c.loop)
            EXPECT_EQ (mc.headerHintLabel.getText(), c.finalStatusStart);
        else
            EXPECT_TRUE (pumpUntilTrue ([&] {
                return ! mc.editorJobRunning.load()
                       && std::all_of (mc.samples.begin(), mc.samples.end(),
                                       [] (const SampleModel& s) { return s.hasExistingLoop && s.loopEnd > s.loopStart; });
            }, 6000)) << "every note ends with a loop";
        EXPECT_EQ (mc.loopCreatorAlgorithm, c.algorithm);
        // The header shows the focused note's Helix amount once the notes are in.
        ASSERT_GE (mc.selectedSampleIndex, 0);
        EXPECT_EQ (mc.helixAssistPercent, mc.samples[(size_t) mc.selectedSampleIndex].helixAssistPercent);
        EXPECT_DOUBLE_EQ (mc.globalCrossfadeSlider.getValue(), c.crossfade);
        EXPECT_EQ (mc.loopModeEnabled, c.loop);
        EXPECT_EQ (mc.nameEditor.getText(), "Rhodes Mk1") << "the mapping's preset name";
        for (const auto& s : mc.samples)
        {
            EXPECT_EQ (s.sampleRate, 48000.0) << "the slices keep their rate";
            if (! c.loop)
                EXPECT_FALSE (s.hasExistingLoop) << s.fileName;
        }
        for (size_t i = 1; i < mc.samples.size(); ++i)
            EXPECT_LT (mc.samples[i - 1].rootNote, mc.samples[i].rootNote);
        EXPECT_EQ (mc.cards.size(), mc.samples.size());
        if (c.pick == 1)
            corvanta::test::writeComponentSnapshot (mc, "tonverk-handover-xray-editor");
    }
}

TEST_F (TonverkHandOver, TheMappingWinsItsNameFallsBackAndMissingAudioIsSaid)
{
    const auto pool = exportedPool ("Pads");
    const auto mapping = mappingIn (pool);
    ASSERT_TRUE (mapping.existsAsFile());

    // Dropped with an SFZ: only the mapping is read; the SFZ is not looked at.
    const auto sfz = temp.file ("other.sfz");
    sfz.replaceWithText ("<region> sample=missing.wav\n");
    {
        MainComponent mc;
        mc.setSize (1400, 900);
        mc.filesDropped ({ sfz.getFullPathName(), pool.getFullPathName() }, 10, 10);
        ASSERT_TRUE (pumpUntilTrue ([&] { return tonverkDialog (mc) != nullptr; }, 3000)) << mc.headerHintLabel.getText();
        tonverkDialog (mc)->cancelButton.triggerClick();
        ASSERT_TRUE (pumpUntilTrue ([&] { return mc.headerHintLabel.getText() == "Tonverk import cancelled."; }, 1500));
    }

    // A mapping without a name: the NAME field takes the mapping's file name, made safe.
    {
        auto text = mapping.loadFileAsString();
        juce::StringArray lines;
        lines.addLines (text);
        for (int i = lines.size(); --i >= 0;)
            if (lines[i].trimStart().startsWith ("name"))
                lines.remove (i);
        const auto renamed = mapping.getSiblingFile ("Soft: Pads?.elmulti");
        ASSERT_TRUE (renamed.replaceWithText (lines.joinIntoString ("\n") + "\n"));
        ASSERT_TRUE (mapping.moveFileTo (mapping.getSiblingFile ("set-aside.txt")));

        MainComponent mc;
        mc.setSize (1400, 900);
        mc.filesDropped ({ pool.getFullPathName() }, 10, 10);
        ASSERT_TRUE (pumpUntilTrue ([&] { return tonverkDialog (mc) != nullptr; }, 3000)) << mc.headerHintLabel.getText();
        tonverkDialog (mc)->oneShotButton.triggerClick();
        ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.size() == 12 && ! mc.isBusy() && ! mc.importJobRunning; }, 6000))
            << mc.headerHintLabel.getText();
        const auto name = mc.nameEditor.getText();
        EXPECT_TRUE (name.isNotEmpty());
        EXPECT_FALSE (name.containsAnyOf (":?/\\")) << name;
        EXPECT_TRUE (name.contains ("Pads")) << name;
        ASSERT_TRUE (renamed.moveFileTo (mapping));
        ASSERT_TRUE (mapping.getSiblingFile ("set-aside.txt").deleteFile());
    }

    // Its audio gone: the import says so and changes nothing.
    for (const auto& wav : pool.findChildFiles (juce::File::findFiles, true, "*.wav"))
        wav.deleteFile();
    MainComponent mc;
    mc.setSize (1400, 900);
    mc.filesDropped ({ pool.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.headerHintLabel.getText().startsWith ("Tonverk import failed: ") && ! mc.isBusy(); },
                                3000))
        << mc.headerHintLabel.getText();
    EXPECT_GT (mc.headerHintLabel.getText().length(), juce::String ("Tonverk import failed: ").length()) << "with its reason";
    EXPECT_EQ (tonverkDialog (mc), nullptr);
    EXPECT_TRUE (mc.samples.empty());
}

TEST_F (TonverkHandOver, TheAnswerSetsTheLoopCreatorBeforeTheJobStarts)
{
    // The answer's own step, as the dialog's handler calls it: what it sets before the import job
    // takes the notes (the job's finish then loads the focused note's values into the header).
    struct Case
    {
        int mode, algorithm;
        bool loop;
        double crossfade;
    };
    const Case cases[] = { { 0, 0, true, 30.0 }, { 0, 1, true, 30.0 }, { 0, 2, true, 0.0 }, { 1, 2, false, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mode) + " " + juce::String (c.algorithm));
        MainComponent mc;
        mc.setSize (1400, 900);
        mc.globalCrossfadeSlider.setValue (30.0, juce::dontSendNotification);
        mc.helixAssistPercent = 40;
        mc.helixAssistSlider.setValue (40.0, juce::dontSendNotification);
        auto prepared = std::make_shared<std::vector<SampleModel>>();
        for (int i = 0; i < 12; ++i)
            prepared->push_back (corvanta::test::loopedSineSample ("Keys C" + juce::String (i), 48 + i, 24000, 48000.0, 0, 0));
        mc.importTonverkSelection ({ c.mode, c.algorithm }, prepared, "Keys");
        EXPECT_EQ (mc.loopCreatorAlgorithm, c.algorithm);
        EXPECT_EQ (mc.helixAssistPercent, 100);
        EXPECT_DOUBLE_EQ (mc.helixAssistSlider.getValue(), 100.0);
        EXPECT_DOUBLE_EQ (mc.globalCrossfadeSlider.getValue(), c.crossfade);
        EXPECT_EQ (mc.nameEditor.getText(), "Keys");
        EXPECT_EQ (mc.loopModeEnabled, c.loop);
        EXPECT_TRUE (mc.isBusy());
        ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.size() == 12 && ! mc.isBusy() && ! mc.importJobRunning; }, 6000))
            << mc.headerHintLabel.getText();
    }
}

TEST_F (TonverkHandOver, APooledSliceMappingAsksAsASliceImportAndKeepsEachSlice)
{
    // Tonverk+ writes one WAV of all notes and a mapping of trim-start / trim-end slices.
    const auto pool = exportedPool ("Pooled Keys", 8);
    ASSERT_TRUE (mappingIn (pool).existsAsFile());
    EXPECT_EQ (pool.findChildFiles (juce::File::findFiles, true, "*.wav").size(), 1);

    MainComponent mc;
    mc.setSize (1400, 900);
    mc.filesDropped ({ pool.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] { return tonverkDialog (mc) != nullptr; }, 3000)) << mc.headerHintLabel.getText();
    auto* dialog = tonverkDialog (mc);
    EXPECT_EQ (mc.importDialog->getName(), "Tonverk slice import");
    EXPECT_EQ (dialog->titleLabel.getText(), "Tonverk-style slice import (.elmulti trim)");
    corvanta::test::writeComponentSnapshot (*dialog, "tonverk-pooled-slice-dialog");
    dialog->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.size() == 12 && ! mc.isBusy() && ! mc.importJobRunning; }, 6000))
        << mc.samples.size() << " " << mc.headerHintLabel.getText();
    EXPECT_EQ (mc.headerHintLabel.getText(), "Autosampling import complete: 12 sample(s), one-shot mode (no loops).");
    EXPECT_EQ (mc.nameEditor.getText(), "Pooled Keys");
    for (size_t i = 0; i < mc.samples.size(); ++i)
    {
        const auto& s = mc.samples[i];
        EXPECT_EQ (s.rootNote, 48 + (int) i) << s.fileName;
        // Each slice is its own note again: all of its 24000 frames, and whatever the slice end
        // took of the silence after it (a note still loud at its trim-end runs on until it is
        // quiet), but nothing of the next note, which starts 4800 frames later.
        const auto& a = s.audio.get();
        EXPECT_GE (s.length, 24000) << s.fileName;
        EXPECT_LT (s.length, 24000 + 4800) << s.fileName;
        if (a.getNumSamples() > 24000)
            EXPECT_EQ (a.getMagnitude (24000, a.getNumSamples() - 24000), 0.0f) << s.fileName;
        EXPECT_FALSE (s.hasExistingLoop) << s.fileName;
    }
}
