// What the window tells the user when a file cannot be written or read by name: a settings save
// that fails shows once in the notice overlay, a session save that fails says why on the status
// line, a dropped folder names the files whose names it cannot open, New Upload's chooser can
// pick the folder its title offers even where zenity is installed, and the save choosers open in
// a folder that exists under the name NAME gives.

#include "base/MainMenuCommand.h"
#include "base/SaveFailureNotices.h"
#include "base/Settings.h"
#include "common/FileSizeLimit.h"
#include "common/TestSupport.h"
#include "mainwindow/HelpTools.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

namespace
{
using namespace corvanta::test;

struct SavesGui : ::testing::Test
{
    TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    SavesGui() { corvanta::resetSaveFailureNotices(); }
};
} // namespace

TEST_F (SavesGui, ASettingsSaveThatFailsIsShownOnceWithItsReason)
{
    auto mc = std::make_unique<MainComponent>();
    mc->setSize (1200, 760);
    pumpMessages (50);
    auto& settings = *sharedApplicationProperties().getUserSettings();
    ASSERT_TRUE (saveSettingsIfNeeded());
    const auto file = settings.getFile();
    const auto oldBytes = file.loadFileAsString();
    juce::Image mainShot, noticeShot;

    {
        // The disk stays full (past the file-size limit) for the whole visit: every save fails,
        // the timed one 3 s after a change included.
        FileSizeLimit limit (4096);
        settings.setValue ("autosamplerHardwareAudioInputDevice", juce::String::repeatedString ("device ", 4000));
        EXPECT_FALSE (saveSettingsIfNeeded());
        ASSERT_TRUE (pumpUntilTrue ([&] { return mc->exportHintOverlay.isVisible(); })) << "nothing was shown";
        EXPECT_EQ (mc->exportHintOverlay.title, "Not saved");
        EXPECT_TRUE (mc->exportHintOverlay.body.startsWith ("Corvanta.settings could not be saved in\n"
                                                            + file.getParentDirectory().getFullPathName()))
            << mc->exportHintOverlay.body;
        EXPECT_TRUE (mc->exportHintOverlay.body.contains ("File too large")) << mc->exportHintOverlay.body;
        EXPECT_EQ (file.loadFileAsString(), oldBytes);
        EXPECT_TRUE (mc->getLocalBounds().contains (mc->exportHintOverlay.getBounds()));
        // Pictures are taken now and written once the disk takes them again.
        mainShot = mc->createComponentSnapshot (mc->getLocalBounds(), true, 1.0f);
        noticeShot = mc->exportHintOverlay.createComponentSnapshot (mc->exportHintOverlay.getLocalBounds(), true, 1.0f);

        // Once: the user closes the notice; the next failing save of the same file stays quiet.
        // (Other files the window writes meanwhile, such as the plugin records, may fail too and
        // be told on their own.)
        mc->exportHintOverlay.closeButton.triggerClick();
        ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc->exportHintOverlay.isVisible(); }));
        settings.setValue ("uiTextScalePct", 125);
        EXPECT_FALSE (saveSettingsIfNeeded());
        pumpMessages (50);
        EXPECT_FALSE (mc->exportHintOverlay.isVisible() && mc->exportHintOverlay.body.contains ("Corvanta.settings"))
            << mc->exportHintOverlay.body;
        EXPECT_FALSE (corvanta::takeSaveFailureNotices().joinIntoString ("\n").contains ("Corvanta.settings"));
    }
    writeSnapshotImage (mainShot, "main_settings_not_saved_1200x760");
    writeSnapshotImage (noticeShot, "notice_settings_not_saved");

    // The changes were kept: the next save that can write writes them.
    EXPECT_TRUE (saveSettingsIfNeeded());
    EXPECT_TRUE (file.loadFileAsString().contains ("uiTextScalePct"));
    mc.reset();
    pumpMessages (20);
}

TEST_F (SavesGui, ASessionSaveThatFailsSaysWhyOnTheStatusLine)
{
    MainComponent mc;
    mc.setSize (1200, 760);
    mc.samples.push_back (loopedSineSample ("Pad", 60, 40000, 44100.0, 1000, 30000));
    const auto target = temp.file ("Songs/Pad.corvanta");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (target.replaceWithText ("previous session"));
    bool saved = true;
    {
        FileSizeLimit limit (100000);
        saved = corvanta::test::saveSessionAndWait (mc, target);
    }
    EXPECT_FALSE (saved);
    const auto status = mc.headerHintLabel.getText();
    EXPECT_TRUE (status.startsWith ("Session save failed: Could not write ")) << status;
    EXPECT_TRUE (status.contains ("File too large")) << status;
    EXPECT_EQ (target.loadFileAsString(), "previous session");
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (SavesGui, SaveSessionAsAndTheFirstExportOpenInAFolderThatExistsUnderTheNameGiven)
{
    // A fresh home has no Documents folder: a chooser opened there would list nothing and its save
    // would fail. It opens in Documents, made for it, offering the name typed into NAME.
    const auto home = temp.file ("fresh-home");
    ASSERT_TRUE (home.createDirectory());
    const ScopedHome scopedHome (home);
    const auto documents = home.getChildFile ("Documents");
    ASSERT_EQ (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), documents);
    ASSERT_FALSE (documents.exists());

    MainComponent mc;
    mc.setSize (1200, 760);
    mc.applyLoadedSession ({ loopedSineSample ("Pad C3", 48, 48000, 48000.0, 6000, 30000) }, juce::var());
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc.importJobRunning && mc.cards.size() == 1; }));
    mc.nameEditor.setText ("Strings Warm", true);
    pumpMessages (20);

    struct Case
    {
        const char* name;
        int command;
        juce::String offered;
    };
    for (const auto& c : { Case { "Save Session As", SaveSessionAs, "Strings Warm.corvanta" }, Case { "Export ZIP", ExportZip, "Strings Warm.zip" } })
    {
        SCOPED_TRACE (c.name);
        mc.handleMenuCommand (c.command);
        juce::FileChooserDialogBox* dialog = nullptr;
        ASSERT_TRUE (pumpUntilTrue ([&] { return (dialog = visibleTopLevel<juce::FileChooserDialogBox>()) != nullptr; }, 500))
            << "no chooser appeared";
        auto* browser = fileBrowserIn (*dialog);
        ASSERT_NE (browser, nullptr);
        EXPECT_TRUE (documents.isDirectory());
        EXPECT_EQ (browser->getRoot(), documents);
        EXPECT_EQ (browser->getSelectedFile (0), documents.getChildFile (c.offered));
        writeComponentSnapshot (*dialog, juce::String ("fresh-home-chooser-") + (c.command == ExportZip ? "export" : "session"));

        // Taken as offered, the file is written there.
        dialog->exitModalState (1);
        ASSERT_TRUE (pumpUntilTrue ([&] { return documents.getChildFile (c.offered).existsAsFile() && ! mc.isBusy(); }, 1500))
            << mc.headerHintLabel.getText();
    }
}

TEST_F (SavesGui, ADroppedFolderNamesTheFileWhoseNameIsNotUtf8AndImportsTheRest)
{
    const auto folder = temp.file ("Strings");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("Violin C4.wav"), 22050, 261.6));
    // A file named in Latin-1, as older systems and some samplers write them: "Flöte C5.wav".
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("staged.wav"), 22050, 523.3));
    const auto latin1 = folder.getFullPathName().toStdString() + "/Fl\xf6te C5.wav";
    ASSERT_EQ (std::rename (folder.getChildFile ("staged.wav").getFullPathName().toRawUTF8(), latin1.c_str()), 0);

    MainComponent mc;
    mc.setSize (1200, 760);
    mc.filesDropped ({ folder.getFullPathName() }, 10, 10);
    ASSERT_TRUE (pumpUntilTrue ([&] { return mc.exportHintOverlay.isVisible(); })) << "the left-out file was not named";
    EXPECT_EQ (mc.exportHintOverlay.title, "Files left out");
    EXPECT_TRUE (mc.exportHintOverlay.body.contains (juce::String::fromUTF8 ("Fl\xc3\xb6te C5.wav"))) << mc.exportHintOverlay.body;
    EXPECT_TRUE (mc.exportHintOverlay.body.contains ("not UTF-8")) << mc.exportHintOverlay.body;
    writeComponentSnapshot (mc.exportHintOverlay, "notice_files_left_out");

    // The rest of the folder imports as always.
    ASSERT_TRUE (pumpUntilTrue ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }, 1500));
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc.samples.empty() && ! mc.isBusy(); }, 1500));
    EXPECT_EQ (sampleFileNames (mc), juce::StringArray ("Violin C4.wav"));
    EXPECT_TRUE (mc.headerHintLabel.getText().startsWith ("Imported 1 file(s)")) << mc.headerHintLabel.getText();
    EXPECT_TRUE (mc.exportHintOverlay.isVisible());
    writeComponentSnapshot (mc, "main_files_left_out_1200x760");
}

TEST_F (SavesGui, AFileOrFolderDroppedAloneWhoseNameIsNotUtf8IsNamedNotLostInSilence)
{
    // The desktop hands a drop over as file:// URIs; the window gets each one decoded the way
    // JUCE decodes them: the name's bytes as they are, in a string that is not UTF-8.
    const auto folder = temp.file ("Drops");
    ASSERT_TRUE (folder.createDirectory());
    const auto base = folder.getFullPathName().toStdString();
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("staged.wav"), 22050, 523.3));
    ASSERT_EQ (std::rename ((base + "/staged.wav").c_str(), (base + "/Fl\xf6te C5.wav").c_str()), 0);
    ASSERT_EQ (::mkdir ((base + "/H\xf6rner").c_str(), 0755), 0);
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("staged.wav"), 22050, 261.6));
    ASSERT_EQ (std::rename ((base + "/staged.wav").c_str(), (base + "/H\xf6rner/Horn C4.wav").c_str()), 0);

    const struct
    {
        const char* escapedName;
        const char* shown;
    } rows[] = {
        { "Fl%F6te%20C5.wav", "Fl\xc3\xb6te C5.wav" },
        { "H%F6rner", "H\xc3\xb6rner/" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.escapedName);
        const auto dropped = juce::URL::removeEscapeChars (folder.getFullPathName() + "/" + row.escapedName);
        MainComponent mc;
        mc.setSize (1200, 760);
        ASSERT_TRUE (mc.isInterestedInFileDrag ({ dropped }));
        mc.filesDropped ({ dropped }, 10, 10);
        ASSERT_TRUE (pumpUntilTrue ([&] { return mc.exportHintOverlay.isVisible(); })) << "the dropped item was not named";
        EXPECT_EQ (mc.exportHintOverlay.title, "Files left out");
        EXPECT_TRUE (mc.exportHintOverlay.body.contains (juce::String::fromUTF8 (row.shown))) << mc.exportHintOverlay.body;
        EXPECT_TRUE (mc.samples.empty());
        EXPECT_FALSE (mc.isBusy());
    }

    // A file the import would not take anyway, or a name that is UTF-8, is no reason for the notice.
    ASSERT_TRUE (folder.getChildFile ("Notes.txt").replaceWithText ("not audio"));
    ASSERT_TRUE (std::rename ((base + "/Notes.txt").c_str(), (base + "/N\xf6tes.txt").c_str()) == 0);
    EXPECT_TRUE (unreadableItemName (juce::URL::removeEscapeChars (folder.getFullPathName() + "/N%F6tes.txt")).isEmpty());
    EXPECT_TRUE (unreadableItemName (folder.getChildFile ("Gone.wav")).isEmpty());
}

TEST_F (SavesGui, NewUploadsChooserPicksAFolderWhereZenityIsInstalled)
{
    // zenity (and kdialog) open in file mode whenever files may be picked: a folder could never be
    // chosen although the title offers folders. A stand-in that notes its call is put on PATH
    // before JUCE first asks which native chooser exists.
    FakeZenityOnPath zenity;
    ASSERT_TRUE (zenity.installed);
    const auto called = zenity.calledMarker();

    const auto folder = temp.file ("Kit");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (writeSineWav (folder.getChildFile ("Kick C1.wav"), 22050, 60.0));

    MainComponent mc;
    mc.setSize (1200, 760);
    mc.openFiles();
    juce::FileChooserDialogBox* box = nullptr;
    ASSERT_TRUE (pumpUntilTrue ([&] {
        box = visibleTopLevel<juce::FileChooserDialogBox>();
        return box != nullptr || called.exists();
    })) << "no chooser appeared";
    ASSERT_NE (box, nullptr) << "the chooser that opened (zenity) picks files only";
    EXPECT_FALSE (called.exists());

    auto* browser = fileBrowserIn (*box);
    ASSERT_NE (browser, nullptr);
    browser->setRoot (folder); // the user opened the folder and picks it as it is
    EXPECT_EQ (browser->getSelectedFile (0), folder);
    writeComponentSnapshot (*box, "new_upload_chooser_folder");
    auto* open = textButtonIn (*box, "Open");
    ASSERT_NE (open, nullptr);
    open->triggerClick();

    ASSERT_TRUE (pumpUntilTrue ([&] { return importDialogContent<ImportModeDialogComponent> (mc) != nullptr; }, 1500))
        << "the chosen folder was not imported";
    importDialogContent<ImportModeDialogComponent> (mc)->oneShotButton.triggerClick();
    ASSERT_TRUE (pumpUntilTrue ([&] { return ! mc.samples.empty() && ! mc.isBusy(); }, 1500));
    EXPECT_EQ (sampleFileNames (mc), juce::StringArray ("Kick C1.wav"));
}
