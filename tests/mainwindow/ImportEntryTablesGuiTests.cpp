// The window's import entry and finish as tables: what the NAME field becomes for each text it
// held (and the export names built on it), a dropped folder with nothing to take, a drag over the
// filled editor, and two mono halves of one note becoming one stereo sample with its status.

#include "common/TestSupport.h"
#include "import/ImportPasses.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "model/RootNoteCheck.h"

#include <gtest/gtest.h>

namespace
{
using corvanta::test::importDialogContent;
using corvanta::test::pumpUntilTrue;

/** A 24-bit WAV of a sine at 48 kHz. */
bool writeEntrySine (const juce::File& file, int frames, float amplitude, double hz, int channels = 2, int unityNote = -1)
{
    file.deleteFile();
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0));
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (stream->failedToOpen())
        return false;
    juce::StringPairArray metadata;
    if (unityNote >= 0)
    {
        // A sampler chunk names the unity note; JUCE writes one along with a loop.
        metadata.set ("MidiUnityNote", juce::String (unityNote));
        metadata.set ("NumSampleLoops", "1");
        metadata.set ("Loop0Type", "0");
        metadata.set ("Loop0Start", juce::String (frames / 4));
        metadata.set ("Loop0End", juce::String (frames / 2));
    }
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0,
                                                                                             (unsigned) channels, 24, metadata, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

struct ImportEntryTables : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    void TearDown() override { corvanta::test::dismissAllAlerts(); }

    juce::File padFolder()
    {
        auto folder = temp.folder.getChildFile ("Pads");
        folder.createDirectory();
        for (const char* name : { "Pad_C3.wav", "Pad_D3.wav", "Pad_E3.wav" })
            EXPECT_TRUE (writeEntrySine (folder.getChildFile (name), 9600, 0.4f, 261.6));
        return folder;
    }

    /** Drops the folder, answers One Shot and waits for the finish. */
    static bool dropAndTakeAsOneShot (MainComponent& mc, const juce::File& folder, size_t expected)
    {
        mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
        if (! pumpUntilTrue ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }, 3000))
            return false;
        importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
        return pumpUntilTrue ([&] { return mc.samples.size() == expected && ! mc.isBusy() && ! mc.importJobRunning; }, 3000);
    }
};
} // namespace

TEST_F (ImportEntryTables, TheNameFieldTakesTheSetsNameOnlyOverRecordOrBlanks)
{
    const auto folder = padFolder();
    struct Case
    {
        const char* held;
        const char* after;
    };
    const Case cases[] = {
        { "record", "Pad" }, { "Record", "Pad" }, { "RECORD", "Pad" }, { "   ", "Pad" }, { "", "Pad" },
        { " record ", "Pad" }, { "Mein Klavier", "Mein Klavier" }, { "records", "records" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.held + "\"");
        MainComponent mc;
        mc.setSize (1400, 900);
        mc.exportTargetCombo.setSelectedId (6, juce::sendNotificationSync); // WAV: names start with the base
        mc.nameEditor.setText (c.held, false);
        ASSERT_TRUE (dropAndTakeAsOneShot (mc, folder, 3)) << mc.headerHintLabel.getText();
        EXPECT_EQ (mc.headerHintLabel.getText(), "Imported 3 file(s) as One-Shot.");
        EXPECT_EQ (mc.nameEditor.getText(), c.after);
        const auto base = juce::String (c.after).trim().replaceCharacter (' ', '_');
        for (const auto& s : mc.samples)
            EXPECT_TRUE (s.exportName.startsWith (base)) << s.exportName;
    }
}

TEST_F (ImportEntryTables, AnEmptyFolderADragOverTheEditorAndAMonoPair)
{
    MainComponent mc;
    mc.setSize (1400, 900);

    // A folder with nothing the import takes passes the drop and ends with the plain text.
    auto stray = temp.folder.getChildFile ("Stray");
    stray.createDirectory();
    stray.getChildFile ("notes.txt").replaceWithText ("x");
    stray.getChildFile ("take.wave").replaceWithText ("x");
    EXPECT_TRUE (mc.isInterestedInFileDrag ({ stray.getFullPathName() }));
    mc.filesDropped ({ stray.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc.isBusy() && mc.headerHintLabel.getText() == "No supported files imported."; }, 3000))
        << mc.headerHintLabel.getText();
    EXPECT_EQ (mc.importDialog, nullptr);

    // Two mono halves of one note: one stereo sample, and the status says so while the dialog asks.
    auto pair = temp.folder.getChildFile ("Pair");
    pair.createDirectory();
    ASSERT_TRUE (writeEntrySine (pair.getChildFile ("Pad C3_L.wav"), 9600, 0.4f, 261.6, 1));
    ASSERT_TRUE (writeEntrySine (pair.getChildFile ("Pad C3_R.wav"), 9600, 0.2f, 261.6, 1));
    mc.filesDropped ({ pair.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }, 3000));
    EXPECT_EQ (mc.headerHintLabel.getText(), mergedPairStatusText (1));
    EXPECT_TRUE (mergedPairStatusText (1).startsWith ("Import: 1 getrenntes L/R-Mono-Paar"));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.size() == 1 && ! mc.isBusy() && ! mc.importJobRunning; }, 3000));
    EXPECT_EQ (mc.samples[0].audio.get().getNumChannels(), 2);
    EXPECT_EQ (mc.headerHintLabel.getText(), "Imported 1 file(s) as One-Shot.");

    // Over the filled editor a drag never raises the drop hint; a drop still imports.
    const auto folder = padFolder();
    mc.fileDragEnter ({ folder.getFullPathName() }, 10, 10);
    EXPECT_FALSE (mc.fileDragOver);
    mc.fileDragExit ({ folder.getFullPathName() });
    EXPECT_FALSE (mc.fileDragOver);
    ASSERT_TRUE (dropAndTakeAsOneShot (mc, folder, 4)) << mc.headerHintLabel.getText();
    EXPECT_EQ (mc.headerHintLabel.getText(), "Imported 3 file(s) as One-Shot.");
}

TEST_F (ImportEntryTables, NotesWhoseFilesAllSayOneRootAgainstTheirNamesAskForACheck)
{
    // Four notes named C3 to F3 whose sampler chunks all say 60: the finish warns once the cards exist.
    auto folder = temp.folder.getChildFile ("Mislabelled");
    folder.createDirectory();
    for (const char* name : { "Pad_C3.wav", "Pad_D3.wav", "Pad_E3.wav", "Pad_F3.wav" })
        ASSERT_TRUE (writeEntrySine (folder.getChildFile (name), 9600, 0.4f, 261.6, 2, 60));

    MainComponent mc;
    mc.setSize (1400, 900);
    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }, 3000));
    EXPECT_EQ (mc.importDialog->getName(), "Loop Metadata Found");
    importDialogContent<ImportModeDialogComponent> (mc)->keepExistingButton.triggerClick();
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.size() == 4 && ! mc.isBusy() && ! mc.importJobRunning; }, 3000));
    for (const auto& s : mc.samples)
        EXPECT_EQ (s.rootNote, 60) << s.fileName;
    EXPECT_TRUE (pumpUntilTrue ([&] { return corvanta::test::findVisibleAlert (checkRootNotesTitle()) != nullptr; }, 1500))
        << "no root-note warning";

    // Notes whose chunks agree with their names ask nothing.
    corvanta::test::dismissAllAlerts();
    const auto fine = padFolder();
    mc.filesDropped ({ fine.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }, 3000));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.size() == 7 && ! mc.isBusy() && ! mc.importJobRunning; }, 3000));
    corvanta::test::pumpMessages (100);
    EXPECT_EQ (corvanta::test::findVisibleAlert (checkRootNotesTitle()), nullptr);
}

TEST_F (ImportEntryTables, FilesImportedAgainAreSearchedAsTheNewSamplesNotTheirTwins)
{
    // The same three files come in twice: the second time with Find New Loop. The batch search
    // that follows covers the three new samples, which sit after their twins, and leaves the
    // earlier ones (and whatever the user did to them) alone.
    const auto folder = padFolder();
    MainComponent mc;
    mc.setSize (1400, 900);
    ASSERT_TRUE (dropAndTakeAsOneShot (mc, folder, 3));
    for (auto& s : mc.samples)
        s.loopBoundsAuthority = 1; // as if placed by hand

    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }, 3000));
    auto* dialog = importDialogContent<ImportModeDialogComponent> (mc);
    dialog->findNewLoopButton.triggerClick();
    dialog->fluxButton.triggerClick();
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.samples.size() == 6 && ! mc.isBusy() && ! mc.importJobRunning; }, 3000));
    EXPECT_EQ (mc.lastImportedPositions, (std::vector<int> { 1, 3, 5 }));
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc.editorJobRunning.load() && ! mc.loopJobs.batchFindActive; }, 6000));
    for (size_t i = 0; i < mc.samples.size(); ++i)
    {
        const auto& s = mc.samples[i];
        SCOPED_TRACE (std::to_string (i) + " " + s.fileName.toStdString());
        EXPECT_EQ (s.fileName, mc.samples[i - i % 2].fileName) << "twins side by side";
        if (i % 2 == 0)
        {
            EXPECT_EQ (s.loopBoundsAuthority, 1) << "the earlier sample is left as it was";
            EXPECT_FALSE (s.hasExistingLoop);
        }
        else
        {
            EXPECT_TRUE (s.hasExistingLoop && s.loopStart < s.loopEnd) << "the new sample was searched";
        }
    }
}
