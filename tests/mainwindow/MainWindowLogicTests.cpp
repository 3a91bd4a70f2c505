/*
 * Checks the main window's start-up decisions and small helper functions without opening a window:
 * onboarding migration and reset, the first export target, popup placement, logo lookup, sample
 * identity and the loop range limit. The settings tests share a fixture whose user data folder
 * lies inside a temporary one. They write through the live settings object, run the migration or
 * reset on it, then read back that object or the file it was saved to. The other tests pass plain
 * values or small folder trees straight to the function under test.
 */
#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainWindowResources.h"
#include "mainwindow/MainWindowStartup.h"
#include "mainwindow/PreferencesWindow.h"

#include <gtest/gtest.h>

namespace
{
struct StartupSettings : ::testing::Test
{
    // Must stay above dataFolder: members are built in declaration order and dataFolder's
    // initialiser calls temp.file(). Destruction runs the other way, so the folder override ends
    // before temp does.
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    juce::PropertiesFile& settings() { return *sharedApplicationProperties().getUserSettings(); }

    /** The values as a fresh process would read them from disk. */
    juce::String onDisk (const juce::String& key)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Corvanta";
        options.filenameSuffix = ".settings";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        // A second PropertiesFile parses the saved file itself, so a change held only in memory
        // does not show up here. The file is passed explicitly, so the name and suffix in the
        // options do not decide which one is read.
        juce::PropertiesFile reread (temp.file ("Corvanta/Corvanta.settings"), options);
        return reread.getValue (key, "missing");
    }
};
} // namespace

TEST_F (StartupSettings, EasyTourVersionIsRaisedAtOnceAndTheLandingVersionAtTheNextStart)
{
    settings().setValue ("easyOnboardingDismissedFlowVersion", 7);
    // A bare 0 is also a null pointer constant and would pick setValue's XmlElement overload,
    // hence the explicit var.
    settings().setValue ("landingOnboardingDismissedFlowVersion", juce::var (0));

    corvanta::migrateOnboardingVersions (settings());
    // The test never saves anything itself, so both values must already be in the file when the
    // migration returns.
    EXPECT_EQ (onDisk ("easyOnboardingDismissedFlowVersion"), "10");
    EXPECT_EQ (onDisk ("landingOnboardingDismissedFlowVersion"), "0");

    // Stands for the next start: the landing 0 becomes 2 only now, while the easy 10 passes
    // through a second run unchanged.
    corvanta::migrateOnboardingVersions (settings());
    EXPECT_EQ (onDisk ("easyOnboardingDismissedFlowVersion"), "10");
    EXPECT_EQ (onDisk ("landingOnboardingDismissedFlowVersion"), "2");
}

TEST_F (StartupSettings, PostHandoffVersionsOneAndFiveBecomeSixOthersStay)
{
    // The list's type is deduced from the one spelled-out std::pair, so the first element has to
    // keep it.
    for (auto [stored, expected] : { std::pair { 1, 6 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 6 }, { 6, 6 }, { 0, 0 } })
    {
        settings().setValue ("easyPostHandoffEditorGuidanceDismissedVersion", stored);
        corvanta::migrateOnboardingVersions (settings());
        EXPECT_EQ (settings().getIntValue ("easyPostHandoffEditorGuidanceDismissedVersion"), expected) << stored;
    }
}

TEST_F (StartupSettings, BothResetSwitchesRemoveTheirKeysAndTheMigrationThenFindsNothing)
{
    // An easy version of 7 would be raised to 10 if it survived the reset, so "missing" below
    // shows that the key was gone before the migration ran.
    for (const auto* key : { "easyOnboardingDismissedFlowVersion", "easyPostHandoffEditorGuidanceDismissedVersion",
                             "landingOnboardingDismissedFlowVersion" })
        settings().setValue (key, 7);
    settings().setValue ("firstRunGuidedToursNeverAutoShow", true);
    settings().setValue ("firstRunLandingTourShown", true);
    // The control value: a reset that cleared more than the onboarding keys would lose it.
    settings().setValue ("uiScalePct", 100);

    corvanta::applyOnboardingResetSwitches (settings(), { "Corvanta", "--reset-easy-onboarding", "--reset-landing-onboarding" });
    corvanta::migrateOnboardingVersions (settings());
    for (const auto* key : { "easyOnboardingDismissedFlowVersion", "easyPostHandoffEditorGuidanceDismissedVersion",
                             "landingOnboardingDismissedFlowVersion", "firstRunGuidedToursNeverAutoShow", "firstRunLandingTourShown" })
        EXPECT_EQ (onDisk (key), "missing") << key;
    EXPECT_EQ (onDisk ("uiScalePct"), "100");
}

TEST_F (StartupSettings, ResetSwitchesMatchWholeCaseSensitiveTokensOnly)
{
    settings().setValue ("landingOnboardingDismissedFlowVersion", 2);
    // Two near misses, one differing only in letter case and one carrying a value after the
    // switch. The exact token afterwards removes the key, which shows that these two simply did
    // not match.
    corvanta::applyOnboardingResetSwitches (settings(), { "--Reset-Landing-Onboarding", "--reset-landing-onboarding=1" });
    EXPECT_EQ (settings().getIntValue ("landingOnboardingDismissedFlowVersion"), 2);
    corvanta::applyOnboardingResetSwitches (settings(), { "--reset-landing-onboarding" });
    EXPECT_FALSE (settings().containsKey ("landingOnboardingDismissedFlowVersion"));
}

TEST (MainWindowStartup, StoredExportTargetOutsideOneToEightStartsOnTonverk)
{
    // 1 and 8 are the outermost values kept; 0, 9 and -1 lie just outside and fall back to 2.
    for (auto [stored, expected] : { std::pair { 8, 8 }, { 1, 1 }, { 0, 2 }, { 9, 2 }, { -1, 2 } })
        EXPECT_EQ (corvanta::initialExportTargetId (stored), expected) << stored;
}

TEST (MainWindowStartup, PluginWindowPositionIsCentredBelowTheMidiBoxAndKeptInside)
{
    // Spans x 100 to 1500 with its centre at 800, so a 400-wide popup starts at 800 - 200 = 600.
    // For 601 the width is halved by itself to 300, giving 500; halving the difference, (1400 -
    // 601) / 2 = 399, would give 499.
    const juce::Rectangle<int> m (100, 50, 1400, 900);
    const juce::Rectangle<int> c (300, 120, 200, 24); // bottom 144
    // A 1000-high popup at 146 would end at 1146, so it rises to 1080 - 1000 - 4 = 76. For a
    // height of 2000 the same sum is -924, and the top margin of 4 replaces it.
    const juce::Rectangle<int> screen (0, 0, 1920, 1080);

    // A window wider than the main component: the lower limit wins.
    EXPECT_EQ (corvanta::autosamplerPopupPosition (m, c, 2000, 600, screen), juce::Point<int> (104, 146));
    // Centred; odd halves round towards zero.
    EXPECT_EQ (corvanta::autosamplerPopupPosition (m, c, 601, 300, screen), juce::Point<int> (100 + 700 - 300, 146));
    // Lifted so a tall window stays on the display; without a display it stays below the box.
    EXPECT_EQ (corvanta::autosamplerPopupPosition (m, c, 400, 1000, screen), juce::Point<int> (600, 76));
    EXPECT_EQ (corvanta::autosamplerPopupPosition (m, c, 400, 1000, std::nullopt), juce::Point<int> (600, 146));
    // A window taller than the display: the top margin wins.
    EXPECT_EQ (corvanta::autosamplerPopupPosition (m, c, 400, 2000, screen).y, 4);
}

TEST (MainWindowResources, LogoLookupWalksUpAtMostFiveFoldersAndSkipsFolders)
{
    corvanta::test::TempFolder temp;
    // Counted upwards from bin, F is 1, E 2, D 3, C 4, B 5 and A 6.
    const auto bin = temp.file ("A/B/C/D/E/F/bin");
    ASSERT_TRUE (bin.createDirectory());
    const auto logoIn = [&] (const juce::String& folder) {
        auto f = temp.file (folder).getChildFile ("assets/logos/logo.svg");
        f.getParentDirectory().createDirectory();
        f.replaceWithText ("<svg/>");
        return f;
    };

    // A(5) = B is searched, A(6) = A is not.
    logoIn ("A");
    EXPECT_EQ (findLogoResourceFrom (bin, "logo.svg"), juce::File());
    const auto inB = logoIn ("A/B");
    EXPECT_EQ (findLogoResourceFrom (bin, "logo.svg"), inB);
    // The logos in A and B stay in place, so this shows that the nearest folder wins.
    const auto inE = logoIn ("A/B/C/D/E");
    EXPECT_EQ (findLogoResourceFrom (bin, "logo.svg"), inE);

    // The first pass beside the program wins; a folder of the file's name is skipped.
    bin.getChildFile ("resources/logo.svg").createDirectory();
    EXPECT_EQ (findLogoResourceFrom (bin, "logo.svg"), inE);
    const auto beside = bin.getChildFile ("assets/logos/logo.svg");
    beside.getParentDirectory().createDirectory();
    beside.replaceWithText ("<svg/>");
    EXPECT_EQ (findLogoResourceFrom (bin, "logo.svg"), beside);
    // The copy under assets/logos still exists, so a file directly in the start folder is
    // preferred to it.
    bin.getChildFile ("logo.svg").replaceWithText ("<svg/>");
    EXPECT_EQ (findLogoResourceFrom (bin, "logo.svg"), bin.getChildFile ("logo.svg"));
}

TEST (MainWindowResources, SampleIdentityIsTheExistingSourceFileElseTheFileName)
{
    corvanta::test::TempFolder temp;
    const auto file = temp.file ("a.wav");
    file.replaceWithText ("x");

    SampleModel fromFile;
    fromFile.sourceFile = file;
    fromFile.fileName = "a.wav";
    EXPECT_EQ (sampleIdentityKey (fromFile), file.getFullPathName());

    SampleModel fromFolder;
    // This path exists but is a folder, so existence alone must not make it the key.
    fromFolder.sourceFile = temp.folder;
    fromFolder.fileName = "b.wav";
    EXPECT_EQ (sampleIdentityKey (fromFolder), "fn|b.wav");

    SampleModel missing;
    missing.sourceFile = temp.file ("gone.wav");
    missing.fileName = "gone.wav";
    EXPECT_EQ (sampleIdentityKey (missing), "fn|gone.wav");

    SampleModel none;
    none.fileName = "c.wav";
    EXPECT_EQ (sampleIdentityKey (none), "fn|c.wav");
    // Pins the version text, so this literal has to change together with programVersionString().
    EXPECT_EQ (programVersionString(), "1.1.1");
}

TEST (LoopPrefsRange, DraggedThumbStopsThirtyPointsFromTheOther)
{
    struct Case { double a, b, lastStart, lastEnd, wantA, wantB; };
    // With the upper thumb at 85, a lower one dragged to 70 is held at 85 - 30 = 55; with the
    // lower at 40, an upper one dragged to 50 is held at 40 + 30 = 70.
    for (const auto& c : { Case { 70, 85, 40, 85, 55, 85 },   // lower thumb dragged to 70
                           Case { 40, 50, 40, 85, 40, 70 },   // upper thumb dragged to 50
                           Case { 80, 95, 40, 95, 65, 95 },   // lower dragged to 80 with the upper at 95
                           Case { 45, 80, 40, 85, 45, 80 },   // a span of 30 or more is left alone
                           Case { 60, 85, 55, 90, 60, 90 } }) // tie counts as the lower thumb
    {
        const auto [a, b] = LoopPrefsTab::constrainRange (c.a, c.b, c.lastStart, c.lastEnd);
        EXPECT_EQ (a, c.wantA) << c.a << " " << c.b;
        EXPECT_EQ (b, c.wantB) << c.a << " " << c.b;
    }
}
