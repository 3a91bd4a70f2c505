// A settings save that fails on a full disk, in a read-only data folder or past a file-size limit
// tells the user once what was not saved and why, keeps the old file whole, leaves no temporary
// behind and keeps the changes for the next save.

#include "base/SaveFailureNotices.h"
#include "base/Settings.h"
#include "common/FailingFolder.h"
#include "common/TestSupport.h"
#include "session/LastFolderFiles.h"

#include <gtest/gtest.h>

namespace
{
using namespace corvanta::test;

// Gives back an empty string when the notice is right and otherwise a text naming the first thing
// wrong, so the check steps below can return it unchanged as their verdict. The count is checked
// first because notices[0] is read afterwards.
std::string expectNotice (const juce::StringArray& notices, const juce::File& file, FolderFailure failure)
{
    if (notices.size() != 1)
        return "expected one notice, got " + std::to_string (notices.size()) + ": " + notices.joinIntoString (" | ").toStdString();
    const auto& text = notices[0];
    // For Corvanta.settings in a folder /t/Corvanta the text must begin "Corvanta.settings could
    // not be saved in", then "/t/Corvanta" on its own line, then an opening bracket that leads
    // into the reason.
    if (! text.startsWith (file.getFileName() + " could not be saved in\n" + file.getParentDirectory().getFullPathName() + "\n("))
        return "the notice does not say what and where: " + text.toStdString();
    if (! text.contains (systemReason (failure)))
        return "the notice does not say why: " + text.toStdString();
    return {};
}
} // namespace

TEST (SettingsSaveFailures, AFailedSaveTellsOnceWhatAndWhyKeepsTheOldFileAndLeavesNoTemporary)
{
    for (const auto failure : everyFolderFailure)
    {
        SCOPED_TRACE (describe (failure));
        TempFolder temp;
        const auto data = temp.file ("Corvanta");
        ASSERT_TRUE (data.createDirectory());
        const auto file = data.getChildFile ("Corvanta.settings");
        juce::String oldBytes;
        // The first step writes the old file while saving must still work; the second saves
        // against the failing folder and reports what it finds as text, empty when every check
        // passed.
        const auto verdict = runWithFailingFolder (
            data, failure,
            [&] {
                setUserDataFolderForTesting (data);
                sharedApplicationProperties().getUserSettings()->setValue ("uiScalePct", 125);
                saveSettingsIfNeeded();
                oldBytes = file.loadFileAsString();
                corvanta::resetSaveFailureNotices();
            },
            [&]() -> std::string {
                // loadFileAsString gives an empty string for a file that does not exist, so
                // without this guard the later comparison could pass with no old file at all.
                if (oldBytes.isEmpty())
                    return "no old file was written";
                auto* settings = sharedApplicationProperties().getUserSettings();
                settings->setValue ("autosamplerHardwareAudioInputDevice", juce::String::repeatedString ("device ", 2000));
                if (saveSettingsIfNeeded())
                    return "the failed save reported success";
                // Taking the notices also empties the list, so the check after the second save
                // sees only what that save added.
                if (auto wrong = expectNotice (corvanta::takeSaveFailureNotices(), file, failure); ! wrong.empty())
                    return wrong;
                // Once: the next change fails again, silently.
                settings->setValue ("uiTextScalePct", 125);
                if (saveSettingsIfNeeded() || ! corvanta::takeSaveFailureNotices().isEmpty())
                    return "a second failure was told again";
                if (file.loadFileAsString() != oldBytes)
                    return "the old file changed";
                if (entriesLeftIn (data) != juce::StringArray ("Corvanta.settings"))
                    return "left behind: " + entriesOf (data).joinIntoString (", ").toStdString();
                // The file object must still count as changed and still hold the value set after
                // the first failure, or a later save would have nothing to write.
                if (! settings->needsToBeSaved() || settings->getIntValue ("uiTextScalePct") != 125)
                    return "the changes were dropped";
                return {};
            });
        // No verdict means the failure could not be staged. GTEST_SKIP returns from the whole
        // test, so the remaining kinds of failure are not tried either.
        if (! verdict.has_value())
            GTEST_SKIP() << "this machine cannot make a folder fail (no mount namespaces)";
        EXPECT_EQ (*verdict, "");
    }
}

TEST (SettingsSaveFailures, AfterASuccessfulSaveTheNextFailureIsToldAgain)
{
    TempFolder temp;
    const auto file = temp.file ("Corvanta.settings");
    corvanta::resetSaveFailureNotices();
    int heard = 0;
    // The listener counts into a local variable by reference, so it has to be taken off again
    // before the test returns.
    corvanta::setSaveFailureListener ([&heard] { ++heard; });
    corvanta::noteSaveFailed (file, "write failed: No space left on device");
    corvanta::noteSaveFailed (file, "write failed: No space left on device");
    EXPECT_EQ (heard, 1);
    // The success lets the file be reported again: the repeated failure above left the count at 1,
    // the next one raises it to 2. Nothing was taken in between, so both notices are still
    // waiting.
    corvanta::noteSaveSucceeded (file);
    corvanta::noteSaveFailed (file, "write failed: File too large");
    EXPECT_EQ (heard, 2);
    const auto notices = corvanta::takeSaveFailureNotices();
    ASSERT_EQ (notices.size(), 2);
    EXPECT_TRUE (notices[1].contains ("(write failed: File too large)")) << notices[1];
    EXPECT_TRUE (corvanta::takeSaveFailureNotices().isEmpty());
    corvanta::setSaveFailureListener ({});
}

TEST (SettingsSaveFailures, FilesOfOneFolderThatFailForOneReasonAreToldInOneNotice)
{
    TempFolder temp;
    corvanta::resetSaveFailureNotices();
    // The first two files share this exact text and their folder, which puts their names into one
    // notice in the order they failed. The third file has the same folder but another reason and
    // gets its own.
    const auto reason = juce::String ("could not create a file in " + temp.folder.getFullPathName() + ": Read-only file system");
    corvanta::noteSaveFailed (temp.file ("Corvanta.settings"), reason);
    corvanta::noteSaveFailed (temp.file ("keyboard-presets.json"), reason);
    corvanta::noteSaveFailed (temp.file ("export-path.txt"), "write failed: No space left on device");
    const auto notices = corvanta::takeSaveFailureNotices();
    ASSERT_EQ (notices.size(), 2) << notices.joinIntoString (" | ");
    EXPECT_TRUE (notices[0].startsWith ("Corvanta.settings, keyboard-presets.json could not be saved in\n")) << notices[0];
    EXPECT_TRUE (notices[1].startsWith ("export-path.txt could not be saved in\n")) << notices[1];
}

TEST (SettingsSaveFailures, ARememberedFolderThatCannotBeWrittenIsTold)
{
    TempFolder temp;
    const auto data = temp.file ("Corvanta");
    ASSERT_TRUE (data.createDirectory());
    const auto pathFile = data.getChildFile (exportPathFileName);
    const auto verdict = runWithFailingFolder (
        data, FolderFailure::readOnly,
        [&] {
            // The old file holds the path of temp.folder and the failing save tries to store that
            // of data, so an overwritten file would show in the final comparison.
            saveRememberedFolder (pathFile, temp.folder);
            corvanta::resetSaveFailureNotices();
        },
        [&]() -> std::string {
            if (saveRememberedFolder (pathFile, data))
                return "the failed save reported success";
            if (auto wrong = expectNotice (corvanta::takeSaveFailureNotices(), pathFile, FolderFailure::readOnly); ! wrong.empty())
                return wrong;
            return pathFile.loadFileAsString() == temp.folder.getFullPathName() ? "" : "the old file changed";
        });
    if (! verdict.has_value())
        GTEST_SKIP() << "this machine cannot make a folder fail (no mount namespaces)";
    EXPECT_EQ (*verdict, "");
}
