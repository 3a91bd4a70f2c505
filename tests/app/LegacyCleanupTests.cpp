/*
 * Checks the one-time removal of old report files from the desktop. The fixture fills a temporary
 * desktop with files to delete and near misses to keep; each test runs the cleanup, then looks at
 * what is left there or at the marker file in the data folder that stops later runs.
 */
#include "base/LegacyCleanup.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct LegacyCleanup : ::testing::Test
{
    corvanta::test::TempFolder temp;
    juce::File data = temp.file ("config/Corvanta");
    juce::File desktop = temp.file ("Desktop");

    void SetUp() override
    {
        desktop.createDirectory();
        // The first three names are to be deleted; "x" shows that the part after the last dash
        // need not be a number. The other two must stay: one has the wrong extension, the other an
        // unrelated name.
        for (auto name : { "Corvanta-offline-render.log", "corvanta-exs-slice-report-1.txt", "corvanta-exs-slice-report-x.txt",
                           "corvanta-exs-slice-report-1.log", "notes.txt" })
            desktop.getChildFile (name).create();
        // A folder with a matching name and a matching file one level down must both survive.
        desktop.getChildFile ("corvanta-exs-slice-report-dir.txt").createDirectory();
        desktop.getChildFile ("sub/corvanta-exs-slice-report-2.txt").create();
    }

    juce::StringArray desktopNames() const
    {
        juce::StringArray names;
        for (const auto& f : desktop.findChildFiles (juce::File::findFilesAndDirectories, true))
            names.add (f.getRelativePathFrom (desktop));
        // Directory listings come in no fixed order, so the names are sorted for the comparison.
        names.sort (false);
        return names;
    }
};
} // namespace

TEST_F (LegacyCleanup, RemovesOnlyTheNamedFilesAndWritesTheMarker)
{
    corvanta::cleanUpLegacyDesktopFiles (data, desktop);

    EXPECT_TRUE (data.getChildFile (".legacy-desktop-cleanup-done").existsAsFile());
    EXPECT_EQ (desktopNames(), juce::StringArray ({ "corvanta-exs-slice-report-1.log", "corvanta-exs-slice-report-dir.txt",
                                                    "notes.txt", "sub", "sub/corvanta-exs-slice-report-2.txt" }));
}

TEST_F (LegacyCleanup, RunsOnlyOnceWhenTheMarkerIsAFile)
{
    corvanta::cleanUpLegacyDesktopFiles (data, desktop);
    // Puts back a file the first run deleted; its survival shows that the second run did nothing.
    desktop.getChildFile ("Corvanta-offline-render.log").create();

    corvanta::cleanUpLegacyDesktopFiles (data, desktop);
    EXPECT_TRUE (desktop.getChildFile ("Corvanta-offline-render.log").existsAsFile());
}

TEST_F (LegacyCleanup, AFolderNamedLikeTheMarkerDoesNotCount)
{
    data.getChildFile (".legacy-desktop-cleanup-done").createDirectory();
    corvanta::cleanUpLegacyDesktopFiles (data, desktop);
    EXPECT_FALSE (desktop.getChildFile ("Corvanta-offline-render.log").exists());
}

TEST_F (LegacyCleanup, MissingDesktopIsIgnored)
{
    desktop.deleteRecursively();
    corvanta::cleanUpLegacyDesktopFiles (data, desktop);
    // The marker is written even without a desktop, so one that appears later is not cleaned.
    EXPECT_TRUE (data.getChildFile (".legacy-desktop-cleanup-done").existsAsFile());
}
