/*
 * Exercises crash reporting from stored consent to the JSON event written on disk. The fixture
 * points the user data at a temporary folder and sets a test endpoint; changing the consent then
 * starts or stops the reporter, and the tests read back what it left in the database folder. Fatal
 * signals are raised in child processes, whose crash files the parent inspects. Two tests drive
 * the sentry calls directly with a database folder of their own, and the last checks the text
 * scrubbing alone.
 */
#include "base/CrashReporting.h"
#include "base/Settings.h"
#include "base/crashreport/sentry.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
struct CrashReporting : ::testing::Test
{
    // Must stay declared before dataFolder, whose initialiser uses it. Members are destroyed in
    // reverse order, so the data folder override ends before the temporary folder goes away.
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };

    void SetUp() override { corvanta::setCrashReportEndpointForTesting ("https://public@crash.example.invalid/42"); }
    // Runs even when a failed ASSERT leaves a test early, so a running reporter or the test
    // endpoint can't leak into the next test.
    void TearDown() override
    {
        closeCrashReporting();
        corvanta::setCrashReportEndpointForTesting ({});
    }

    juce::PropertiesFile& settings() { return *sharedApplicationProperties().getUserSettings(); }

    juce::Array<juce::File> eventFiles() const
    {
        // The search is not recursive and matches crash-*.json files too, so a count taken here
        // covers both kinds of event.
        return temp.file ("Corvanta/sentry-db").findChildFiles (juce::File::findFiles, false, "*.json");
    }
};
} // namespace

TEST_F (CrashReporting, StoredConsentReadsAsOneZeroOrUndecided)
{
    // Only 1 and 0 count as decisions; other numbers, such as 2 or -7, read as undecided (-1).
    // Text that is no number reads as 0, so "yes" means declined, not agreed.
    const std::pair<const char*, int> cases[] = { { "1", 1 }, { "0", 0 }, { "2", -1 }, { "-7", -1 }, { "yes", 0 } };
    EXPECT_EQ (readCrashReportConsent(), -1);
    for (const auto& [stored, expected] : cases)
    {
        settings().setValue ("sentryConsent", stored);
        EXPECT_EQ (readCrashReportConsent(), expected) << stored;
    }
}

TEST_F (CrashReporting, ConsentOneStartsTheReporterAndStoresEventsWithoutPersonalPaths)
{
    setCrashReportConsent (1);
    EXPECT_TRUE (isCrashReportingRunning());
    EXPECT_TRUE (wasCrashReportConsentAsked());
    // Saved at once, not after the save timer.
    EXPECT_TRUE (temp.file ("Corvanta/Corvanta.settings").loadFileAsString().contains ("sentryConsentAsked"));

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    const auto user = juce::SystemStats::getLogonName();
    // Puts both the home path and the logon name into the message, since they are replaced
    // differently: the home path becomes "~" and the name "<user>".
    captureCrashReportMessage ("load failed: " + home + "/Samples/cello.wav (" + user + ")");

    const auto files = eventFiles();
    ASSERT_EQ (files.size(), 1);
    const auto text = files[0].loadFileAsString();
    const auto event = juce::JSON::parse (text);
    EXPECT_EQ (event["level"].toString(), "info");
    EXPECT_EQ (event["logger"].toString(), "corvanta");
    EXPECT_EQ (event["release"].toString(), "corvanta@1.1.1");
    EXPECT_EQ (event["environment"].toString(), "production");
    EXPECT_EQ (event["tags"]["os.family"].toString(), "linux");
    EXPECT_EQ (event["tags"]["build_kind"].toString(), "release");
    EXPECT_EQ (event["message"]["formatted"].toString(), "load failed: ~/Samples/cello.wav (<user>)");
    // Searches the raw file text rather than the message field, so a home path in any other field
    // of the event fails the test as well.
    EXPECT_FALSE (text.contains (home + "/"));
}

TEST_F (CrashReporting, ConsentZeroStopsTheReporterAndNothingMoreIsStored)
{
    setCrashReportConsent (1);
    setCrashReportConsent (0);
    EXPECT_FALSE (isCrashReportingRunning());
    EXPECT_EQ (readCrashReportConsent(), 0);
    EXPECT_TRUE (wasCrashReportConsentAsked());

    captureCrashReportMessage ("after decline");
    // Zero files also shows that starting and stopping the reporter stores no event by itself.
    EXPECT_EQ (eventFiles().size(), 0);

    setCrashReportConsent (1); // turning it on again starts it again
    EXPECT_TRUE (isCrashReportingRunning());
}

TEST_F (CrashReporting, UndecidedConsentDoesNotMarkTheQuestionAnswered)
{
    setCrashReportConsent (-1);
    EXPECT_FALSE (wasCrashReportConsentAsked());
    EXPECT_FALSE (isCrashReportingRunning());
}

TEST_F (CrashReporting, NothingStartsWithoutAnEndpoint)
{
    // Undoes the endpoint from SetUp, so that consent is given but there is nowhere to send to.
    corvanta::setCrashReportEndpointForTesting ({});
    ASSERT_TRUE (corvanta::crashReportEndpoint().isEmpty()); // the default build sets none
    setCrashReportConsent (1);
    EXPECT_FALSE (isCrashReportingRunning());
    captureCrashReportMessage ("nothing");
    EXPECT_FALSE (temp.file ("Corvanta/sentry-db").exists() && eventFiles().size() > 0);
}

TEST_F (CrashReporting, AFatalSignalLeavesOneCrashEventWhileReportingRuns)
{
    const auto database = temp.file ("Corvanta/sentry-db");
    // Lists the folder afresh on each call, because the test looks at it after each of the two
    // crashes.
    auto crashFiles = [&] { return database.findChildFiles (juce::File::findFiles, false, "crash-*.json"); };

    setCrashReportConsent (1);
    ASSERT_TRUE (isCrashReportingRunning());
    // EXPECT_EXIT runs the signal in a child process, so the test itself survives and can read the
    // file the child wrote. KilledBySignal also requires that the child still dies from SIGSEGV
    // after the event is stored, instead of exiting normally or carrying on.
    EXPECT_EXIT (std::raise (SIGSEGV), ::testing::KilledBySignal (SIGSEGV), "");

    const auto crashes = crashFiles();
    ASSERT_EQ (crashes.size(), 1);
    const auto event = juce::JSON::parse (crashes[0].loadFileAsString());
    EXPECT_EQ (event["level"].toString(), "fatal");
    EXPECT_EQ (event["exception"]["values"][0]["type"].toString(), "SIGSEGV");
    EXPECT_EQ (event["release"].toString(), "corvanta@1.1.1");
    EXPECT_EQ (event["tags"]["os.family"].toString(), "linux");

    // Without this the first crash file would still be there, and the count of 0 below could not
    // show that the second crash stored nothing.
    crashes[0].deleteFile();
    setCrashReportConsent (0);
    EXPECT_EXIT (std::raise (SIGSEGV), ::testing::KilledBySignal (SIGSEGV), "");
    EXPECT_EQ (crashFiles().size(), 0);
}

TEST_F (CrashReporting, CrashEventCarriesNoHomePath)
{
    const auto database = temp.file ("Corvanta/sentry-db");
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();

    setCrashReportConsent (1);
    ASSERT_TRUE (isCrashReportingRunning());
    // Set before the crash with the full path, so the "~" expected below shows that tags are
    // scrubbed in crash events too, not only message text.
    sentry_set_tag ("last_file", (home + "/Samples/cello.wav").toRawUTF8());
    EXPECT_EXIT (std::raise (SIGSEGV), ::testing::KilledBySignal (SIGSEGV), "");

    const auto crashes = database.findChildFiles (juce::File::findFiles, false, "crash-*.json");
    ASSERT_EQ (crashes.size(), 1);
    const auto text = crashes[0].loadFileAsString();
    EXPECT_FALSE (text.contains (home + "/"));
    EXPECT_EQ (juce::JSON::parse (text)["tags"]["last_file"].toString(), "~/Samples/cello.wav");
}

TEST_F (CrashReporting, BeforeSendHookCanDropAnEvent)
{
    auto* options = sentry_options_new();
    sentry_options_set_dsn (options, "https://k@h/1");
    sentry_options_set_database_path (options, temp.file ("db").getFullPathName().toRawUTF8());
    // A null value returned from the hook drops the event. The caller sees this as a nil id, and
    // no file of any kind may appear in the database folder.
    sentry_options_set_before_send (options, [] (sentry_value_t, void*, void*) { return sentry_value_new_null(); }, nullptr);
    ASSERT_EQ (sentry_init (options), 0);
    const auto id = sentry_capture_event (sentry_value_new_message_event (SENTRY_LEVEL_INFO, "corvanta", "x"));
    EXPECT_TRUE (sentry_uuid_is_nil (&id));
    EXPECT_EQ (temp.file ("db").getNumberOfChildFiles (juce::File::findFiles), 0);
    sentry_close();
}

TEST_F (CrashReporting, WideCharacterDatabasePathKeepsNonAsciiFolderNames)
{
    // The bytes are UTF-8 for an a with diaeresis and an en dash. The dash (U+2013) lies outside
    // Latin-1, so narrowing the wide path to single bytes would lose it and the event would not be
    // found under this folder.
    const auto database = temp.folder.getChildFile (juce::String::fromUTF8 ("Kl\xc3\xa4nge \xe2\x80\x93 db"));
    auto* options = sentry_options_new();
    sentry_options_set_dsn (options, "https://k@h/1");
    sentry_options_set_database_pathw (options, database.getFullPathName().toWideCharPointer());
    ASSERT_EQ (sentry_init (options), 0);
    const auto id = sentry_capture_event (sentry_value_new_message_event (SENTRY_LEVEL_INFO, "corvanta", "x"));
    sentry_close();

    EXPECT_FALSE (sentry_uuid_is_nil (&id));
    EXPECT_EQ (database.getNumberOfChildFiles (juce::File::findFiles, "*.json"), 1);
}

TEST (CrashReportScrubbing, HomeFoldersOfAnyUserAndPlatformLoseTheirNames)
{
    using corvanta::crashreport::scrubPersonalData;
    // Unlike the current user's home, which shrinks to "~", these paths keep their shape and lose
    // only the name. The name may end the text, as in "/home/bob", or contain a space, as in "Bob
    // Smith". The prefix matches in any letter case and is left as written.
    EXPECT_EQ (scrubPersonalData ("/home/alice/a.wav and /home/bob"), "/home/<user>/a.wav and /home/<user>");
    EXPECT_EQ (scrubPersonalData ("C:\\Users\\Bob Smith\\x"), "C:\\Users\\<user>\\x");
    EXPECT_EQ (scrubPersonalData ("/Users/carol/Music"), "/Users/<user>/Music");
    EXPECT_EQ (scrubPersonalData ("c:\\users\\dave\\x /HOME/erin"), "c:\\users\\<user>\\x /HOME/<user>");
    EXPECT_EQ (scrubPersonalData ("no paths here"), "no paths here");
}
