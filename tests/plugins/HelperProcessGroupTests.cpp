// The scan helper runs in a process group of its own, and ending it ends everything a plugin
// inside it forked: a child left behind would outlive the scan and the program.

#include "plugins/HelperProcess.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using corvanta::test::TempFolder;

namespace
{
/** True while the process exists and is not a zombie. */
bool isAlive (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    if (stat.isEmpty())
        return false;
    return ! stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

/** Polls `condition` until it holds; the wait ends as soon as it does. */
template <typename Condition>
bool eventually (Condition condition)
{
    for (int i = 0; i < 5000; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return false;
}

juce::File helperScript (const TempFolder& temp, const char* body)
{
    const auto script = temp.file ("helper.sh");
    script.replaceWithText (juce::String ("#!/bin/sh\n") + body, false, false, "\n");
    script.setExecutePermission (true);
    return script;
}

int forkedPid (const juce::File& pidFile)
{
    int pid = 0;
    eventually ([&] { return (pid = pidFile.loadFileAsString().trim().getIntValue()) > 0; });
    return pid;
}
} // namespace

TEST (HelperProcessGroup, KillingTheHelperEndsWhatItForked)
{
    TempFolder temp;
    const auto script = helperScript (temp, "sleep 300 &\necho $! > \"$1\"\nwait\n");
    const auto pidFile = temp.file ("child.pid");
    auto helper = startHelperProcessGroup ({ script.getFullPathName(), pidFile.getFullPathName() });
    ASSERT_NE (helper, nullptr);
    const int child = forkedPid (pidFile);
    ASSERT_GT (child, 0);
    EXPECT_EQ (::getpgid (child), helper->getProcessId()) << "the forked child is in the helper's group";
    EXPECT_NE (::getpgid (child), ::getpgrp()) << "and not in the program's";
    EXPECT_TRUE (helper->isRunning());

    killAndReapHelper (helper);
    EXPECT_EQ (helper, nullptr);
    EXPECT_TRUE (eventually ([&] { return ! isAlive (child); }));
}

TEST (HelperProcessGroup, AHelperThatExitedStillTakesItsChildrenAlong)
{
    TempFolder temp;
    const auto script = helperScript (temp, "sleep 300 &\necho $! > \"$1\"\nexit 3\n");
    const auto pidFile = temp.file ("child.pid");
    auto helper = startHelperProcessGroup ({ script.getFullPathName(), pidFile.getFullPathName() });
    ASSERT_NE (helper, nullptr);
    const int child = forkedPid (pidFile);
    ASSERT_GT (child, 0);
    ASSERT_TRUE (helper->waitForProcessToFinish (10000));
    EXPECT_EQ (helper->getExitCode(), 3u);
    EXPECT_TRUE (isAlive (child));

    killAndReapHelper (helper);
    EXPECT_TRUE (eventually ([&] { return ! isAlive (child); }));
}

TEST (HelperProcessGroup, ExitCodesReadAsJuceReportsThem)
{
    TempFolder temp;
    struct Case
    {
        const char* body;
        juce::uint32 exitCode;
    };
    const Case cases[] = { { "exit 0\n", 0 }, { "exit 7\n", 7 }, { "kill -SEGV $$\n", 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        auto helper = startHelperProcessGroup ({ helperScript (temp, c.body).getFullPathName() });
        ASSERT_NE (helper, nullptr);
        ASSERT_TRUE (helper->waitForProcessToFinish (10000));
        EXPECT_FALSE (helper->isRunning());
        EXPECT_EQ (helper->getExitCode(), c.exitCode);
    }
    EXPECT_EQ (startHelperProcessGroup ({ temp.file ("missing").getFullPathName() }), nullptr);
    EXPECT_EQ (startHelperProcessGroup ({ "relative/helper" }), nullptr);
}

TEST (HelperProcessGroup, TheIsolatedHostIsAskedToEndBeforeItIsKilled)
{
    // The isolated host holds a termination request off while its audio device opens or closes
    // (a JACK client killed there locks every JACK program of the machine out): it is asked with
    // SIGTERM first, and killed only when it has not ended after the grace. A thread of its own
    // waits for that, whoever asked.
    TempFolder temp;
    struct Case
    {
        const char* name;
        const char* body;
        bool endsByItself;
    };
    const Case cases[] = {
        { "takes the request", "trap 'echo asked > \"$1\"; exit 0' TERM\necho $$ > \"$2\"\nwhile :; do sleep 0.01; done\n", true },
        { "ignores it", "trap '' TERM\necho $$ > \"$2\"\nwhile :; do sleep 0.01; done\n", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto asked = temp.file (juce::String (c.name) + ".asked");
        const auto pidFile = temp.file (juce::String (c.name) + ".pid");
        auto helper = startHelperProcessGroup ({ helperScript (temp, c.body).getFullPathName(), asked.getFullPathName(),
                                                 pidFile.getFullPathName() });
        ASSERT_NE (helper, nullptr);
        const int pid = forkedPid (pidFile);
        ASSERT_GT (pid, 0);

        const int waitsBefore = messageThreadWaitsOnHelpers();
        endHelperAskingFirst (helper, 200);
        EXPECT_EQ (helper, nullptr);
        EXPECT_EQ (messageThreadWaitsOnHelpers(), waitsBefore) << "the caller (here the message thread) never waits for the end";
        EXPECT_TRUE (eventually ([&] { return ! isAlive (pid); })) << "ended either way";
        EXPECT_EQ (asked.loadFileAsString().trim() == "asked", c.endsByItself);
    }
}
