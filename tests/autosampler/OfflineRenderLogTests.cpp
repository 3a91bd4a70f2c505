// The offline render log: where it goes, how a job starts it afresh, and the one-time Desktop clean-up.

#include "AutosampleTestSupport.h"

#include "autosampler/engine/OfflineRenderLog.h"

using namespace corvanta::test;

// Each case sets the variable to one spelling of the path and asks for the result again. A last
// block then writes through the quoted path, which shows that the write uses the same cleaned path
// as the query.
TEST (OfflineRenderLog, PathFromTheEnvironmentWithQuotesAndBlanksRemoved)
{
    AutosampleTestFolders folders;
    const auto target = folders.temp.file ("quoted log.txt");
    struct Case { juce::String value; juce::File expected; };
    // The first three spellings lead to the same file. The last two hold nothing once blanks and
    // quotes are gone, so the path falls back to the default log in the user data folder.
    const Case cases[] = {
        { "\"" + target.getFullPathName() + "\"", target },
        { "  '" + target.getFullPathName() + "'  ", target },
        { target.getFullPathName(), target },
        { "   ", getUserDataFolder().getChildFile ("Logs/Corvanta-offline-render.log") },
        { "\"\"", getUserDataFolder().getChildFile ("Logs/Corvanta-offline-render.log") },
    };
    for (const auto& c : cases)
    {
        ScopedEnv env ("CORVANTA_OFFLINE_LOG", c.value);
        EXPECT_EQ (offlineRenderLogPath(), c.expected) << c.value;
    }
    {
        ScopedEnv env ("CORVANTA_OFFLINE_LOG", "\"" + target.getFullPathName() + "\"");
        // The message mixes a bare line feed with a carriage return and line feed. The file must
        // hold the second form for both breaks, plus one more at the end.
        appendOfflineRenderLog ("offlineRender: hello\nsecond\r\nthird");
    }
    const auto text = target.loadFileAsString();
    EXPECT_TRUE (text.endsWith (" | offlineRender: hello\r\nsecond\r\nthird\r\n")) << text;
    // A stamp such as 2024-01-02 03:04:05 has 19 characters. The pattern is split into adjacent
    // literals because two question marks followed by a hyphen form a trigraph under older C++
    // rules, which would change the pattern.
    EXPECT_TRUE (juce::String (text.substring (0, 19)).matchesWildcard ("????" "-??" "-?? ??:??:??", false));
}

// Each session start writes two header lines. The second start drops what the first job left, so
// the file ends with 2 headers + 1 job line = 3 lines.
TEST (OfflineRenderLog, ANewSessionKeepsOnlyTheLatestJob)
{
    AutosampleTestFolders folders;
    startOfflineRenderLogSession();
    appendOfflineRenderLog ("first job line");
    startOfflineRenderLogSession();
    appendOfflineRenderLog ("second job line");
    juce::StringArray lines;
    lines.addLines (folders.logFile().loadFileAsString());
    lines.removeEmptyStrings();
    ASSERT_EQ (lines.size(), 3);
    EXPECT_TRUE (lines[0].endsWith (" | offlineRender: newSession (CORVANTA_OFFLINE_LOG=path overrides primary file)"));
    EXPECT_TRUE (lines[1].endsWith (" | offlineRender: logFile=" + folders.logFile().getFullPathName()));
    EXPECT_TRUE (lines[2].endsWith (" | second job line"));
}

TEST (OfflineRenderLog, AnUnwritableLogGoesToStandardErrorAndTheJobGoesOn)
{
    AutosampleTestFolders folders;
    // The folder already exists, so opening it as a log file for writing fails. Both calls below
    // must still return normally, and the folder must still be there, so starting afresh has not
    // deleted or replaced it.
    ScopedEnv env ("CORVANTA_OFFLINE_LOG", folders.temp.folder.getFullPathName()); // a folder, not a file
    appendOfflineRenderLog ("lost line");
    startOfflineRenderLogSession();
    EXPECT_TRUE (folders.temp.folder.isDirectory());
}

TEST (OfflineRenderLog, DesktopCleanUpRunsOncePerUserAndOnlyAtTheTopLevel)
{
    AutosampleTestFolders folders;
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    // The clean-up deletes files from the desktop folder. This fatal check ends the test before it
    // creates or deletes anything if that folder lies outside the test's own.
    ASSERT_TRUE (desktop.isAChildOf (folders.temp.folder)) << "HOME must point at the test folder";
    desktop.getChildFile ("sub").createDirectory();
    const auto top = desktop.getChildFile ("corvanta-exs-slice-report-1.txt");
    const auto nested = desktop.getChildFile ("sub/corvanta-exs-slice-report-2.txt");
    const auto oldLog = desktop.getChildFile ("Corvanta-offline-render.log");
    for (auto f : { top, nested, oldLog })
        ASSERT_TRUE (f.create());

    startOfflineRenderLogSession();
    EXPECT_FALSE (top.exists());
    EXPECT_FALSE (oldLog.exists());
    EXPECT_TRUE (nested.exists());
    // The marker file carries the "once per user" rule from one job to the next. The same report
    // name is created again below, and it survives the second session start because the marker is
    // found.
    EXPECT_TRUE (getUserDataFolder().getChildFile (".legacy-desktop-cleanup-done").existsAsFile());

    ASSERT_TRUE (top.create());
    startOfflineRenderLogSession();
    EXPECT_TRUE (top.exists()) << "a later job deletes nothing";
}

TEST (OfflineRenderLog, ThreeWayWriteReachesTheHostLogAndTheLogger)
{
    AutosampleTestFolders folders;
    struct Capture final : juce::Logger
    {
        void logMessage (const juce::String& m) override { lines.add (m); }
        juce::StringArray lines;
    } logger;
    // juce::Logger keeps only the pointer and does not own the logger. It must be set back to null
    // before the local object goes out of scope, or later log calls would use a dead object.
    juce::Logger::setCurrentLogger (&logger);
    juce::StringArray host;
    logOfflineRender ("offlineRender: x", [&] (const juce::String& t) { host.add (t); });
    juce::Logger::setCurrentLogger (nullptr);
    // The host callback and the logger receive the bare text, so they are compared whole. Lines in
    // the file carry a time stamp in front, so there only the presence of the text is checked.
    EXPECT_EQ (host, juce::StringArray ("offlineRender: x"));
    EXPECT_EQ (logger.lines, juce::StringArray ("offlineRender: x"));
    EXPECT_TRUE (folders.logFile().loadFileAsString().contains ("offlineRender: x"));
}
