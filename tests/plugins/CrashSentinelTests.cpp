/*
 * Checks the sentinel file that names the plugin at work, and the two host logs beside it. A
 * sentinel still present at the next start means the last run died in that plugin, and recovery
 * turns it into a "warn" record that survives another reopen. A re-prepare uses the same file with
 * a prefix, so the tests follow which writer may replace or clear it. The sync counter below tells
 * a write that waits for the disk from one that does not.
 */
#include "CatalogueTestSupport.h"

#include "plugins/PluginTextRules.h"

#include <atomic>
#include <set>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace
{
// Atomic because a sync can come from any thread. The count runs on for the whole program, so
// tests compare it before and after a step, never with a fixed number.
std::atomic<int> diskSyncs { 0 };
}

// Every sync to disk in this program is counted here, then done as the system would.
extern "C" int fsync (int fd)
{
    ++diskSyncs;
    // The raw system call is needed: calling fsync by name here would enter this function again
    // without end.
    return (int) ::syscall (SYS_fsync, fd);
}

using corvanta::test::CatalogueFixture;
using corvanta::test::makeDescription;

TEST (CrashSentinel, PlantedSentinelsAreRecoveredAtStart)
{
    struct Row
    {
        const char* label;
        juce::String content;
        const char* key;
        const char* reason;
        // A text ending in ": " is only the beginning; the check below adds the identifier and the
        // closing words.
        const char* status;
    };
    // With no file path, the plugin's key is its identifier string. One row keeps a bare pointer
    // into this string, so it must live as long as the table.
    const auto idString = makeDescription ("Synth", "VST3", "").createIdentifierString();
    const Row rows[] = {
        { "crash during creation", "  /usr/lib/vst3/Synth.vst3\r\n", "/usr/lib/vst3/Synth.vst3", "recovered-after-previous-host-crash",
          "Recovered from previous plugin crash: Synth.vst3. Marked as warn." },
        { "crash during re-prepare", "REPREPARE| " + idString, idString.toRawUTF8(), "recovered-after-reprepare-crash",
          "Recovered from previous plugin crash during callback re-prepare: " },
        { "empty sentinel", "  \n", "", "", "" },
    };
    for (auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        CatalogueFixture f;
        // Planted before the reopen, as a dead process would leave it. The blanks, the line end
        // and the capitals of the prefix in the rows must not change the key that is read.
        f.data ("plugin-runtime-state.txt").replaceWithText (row.content);
        auto& c = f.reopen();
        c.loadPluginStability();
        c.recoverFromPreviousPluginCrash();
        // The file is used up even when it is blank, so a later start does not report the same
        // crash again.
        EXPECT_FALSE (f.data ("plugin-runtime-state.txt").exists());
        // Blank content names no plugin: no message is shown and no record is made.
        if (juce::String (row.key).isEmpty())
        {
            EXPECT_TRUE (f.hooks.statusTexts.isEmpty());
            EXPECT_EQ (c.getPluginStabilityStates().size(), 0);
            continue;
        }
        EXPECT_EQ (f.hooks.lastStatus(), juce::String (row.status) + (juce::String (row.status).endsWith (": ") ? idString + ". Marked as warn." : ""));
        // A second reopen reads the mark from disk, which shows that recovery saved it and did not
        // only keep it in memory.
        auto& again = f.reopen();
        again.loadPluginStability();
        EXPECT_EQ (again.getStabilityStateForKey (row.key), "warn");
        EXPECT_EQ (again.getStabilityReasonForKey (row.key), row.reason);
    }
}

TEST (CrashSentinel, LifeOfTheSentinel)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto sentinel = f.data ("plugin-runtime-state.txt");
    // The blanks around the path are deliberate: the key is the trimmed path.
    const auto a = makeDescription ("A", "VST3", " /p/A.vst3 ");
    const auto b = makeDescription ("B", "CLAP", "");

    c.writePluginRuntimeSentinel (a);
    EXPECT_EQ (c.activePluginRuntimeKey, "/p/A.vst3");
    EXPECT_EQ (sentinel.loadFileAsString(), "/p/A.vst3"); // no line end

    // A plain sentinel, or another plugin's re-prepare sentinel, stays.
    c.clearReprepareSentinel (a);
    EXPECT_TRUE (sentinel.existsAsFile());
    // The re-prepare sentinel replaces the plain one in the file, but the active key stays with
    // the plugin loaded before it.
    c.writeReprepareSentinel (b);
    EXPECT_EQ (sentinel.loadFileAsString(), "reprepare|" + b.createIdentifierString());
    EXPECT_EQ (c.activePluginRuntimeKey, "/p/A.vst3");
    c.clearReprepareSentinel (a);
    EXPECT_TRUE (sentinel.existsAsFile());
    c.clearReprepareSentinel (b);
    EXPECT_FALSE (sentinel.exists());

    c.writePluginRuntimeSentinel (a);
    // Unlike the re-prepare clear, this takes no plugin and drops both the file and the active
    // key.
    c.clearPluginRuntimeSentinel();
    EXPECT_FALSE (sentinel.exists());
    EXPECT_TRUE (c.activePluginRuntimeKey.isEmpty());
}

TEST (CrashSentinel, TimerRuleMirrorsTheReprepareFlag)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto sentinel = f.data ("plugin-runtime-state.txt");
    // The update call takes no plugin; it asks the hooks for the current one, so both fields must
    // be set.
    f.hooks.current = makeDescription ("A", "VST3", "/p/A.vst3");
    f.hooks.hasCurrent = true;
    c.writePluginRuntimeSentinel (f.hooks.current);

    c.updateReprepareSentinel(); // no change, nothing happens
    EXPECT_EQ (sentinel.loadFileAsString(), "/p/A.vst3");

    // Setting the flag writes nothing by itself. The update compares it with what was last shown
    // and touches the file only when the two differ.
    c.realtimeReprepareActive = true;
    c.updateReprepareSentinel();
    EXPECT_EQ (sentinel.loadFileAsString(), "reprepare|/p/A.vst3");
    EXPECT_TRUE (c.reprepareSentinelShown);

    c.realtimeReprepareActive = false;
    c.updateReprepareSentinel();
    EXPECT_FALSE (sentinel.exists()); // the plain sentinel is gone until the next load

    // A re-prepare that starts and ends between two ticks leaves no mark.
    c.realtimeReprepareActive = true;
    c.realtimeReprepareActive = false;
    c.updateReprepareSentinel();
    EXPECT_FALSE (sentinel.exists());
}

TEST (PluginLogs, DiagnosticsAndTraceLineForms)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    c.appendHostDiagnosticsLog ("first");
    // A lone line feed is written as a carriage return and line feed, while a pair already there
    // is not doubled.
    c.appendHostDiagnosticsLog ("two\nlines\r\nkept");
    const auto log = f.data ("plugin-host-diagnostics.log").loadFileAsString();
    const auto lines = juce::StringArray::fromTokens (log, "\n", "");
    ASSERT_EQ (lines.size(), 5) << log; // four line ends and an empty tail
    // Splitting at the line feed leaves the carriage return at the end of each piece.
    EXPECT_TRUE (lines[0].matchesWildcard ("*-*-* *:*:* | first\r", false));
    EXPECT_TRUE (log.endsWith (" | two\r\nlines\r\nkept\r\n"));

    c.appendPluginLiveTrace ("hello");
    const auto trace = f.data ("plugin-host-live-trace.log").loadFileAsString();
    EXPECT_TRUE (trace.matchesWildcard ("*-*-* *:*:* | tid=* | hello\r\n", false)) << trace;
    // The id is the kernel's number for the calling thread, so it matches here only because the
    // line is written by the thread that asks for it.
    EXPECT_TRUE (trace.contains ("| tid=" + juce::String ((juce::uint64) ::gettid()) + " |"));

    c.appendPluginLiveTrace ("more");
    c.resetPluginLiveTrace();
    const auto reset = f.data ("plugin-host-live-trace.log").loadFileAsString();
    EXPECT_TRUE (reset.startsWith ("--- plugin live trace reset "));
    EXPECT_TRUE (reset.endsWith (" ---\r\n"));
    // The first line feed is also the last character, so "hello" and "more" are both gone.
    EXPECT_EQ (reset.indexOf ("\n"), reset.length() - 1); // exactly one line
    // "14 Dec 2026 9:05:07": day, month, year, time on the 24-hour clock.
    EXPECT_TRUE (reset.fromFirstOccurrenceOf ("reset ", false, false).upToFirstOccurrenceOf (" ---", false, false)
                     .matchesWildcard ("* ??? ???? *:??:??", false))
        << reset;
}

TEST (PluginLogs, ResettingTheLiveTraceWaitsForNoDisk)
{
    // Each plugin load resets the trace on the message thread: a sync there waits for the disk.
    CatalogueFixture f;
    auto& c = f.reopen();
    c.appendPluginLiveTrace ("before");
    int before = diskSyncs.load();
    c.resetPluginLiveTrace();
    c.appendPluginLiveTrace ("after");
    // One comparison covers both the reset and the line appended after it.
    EXPECT_EQ (diskSyncs.load(), before);
    const auto trace = f.data ("plugin-host-live-trace.log").loadFileAsString();
    EXPECT_TRUE (trace.startsWith ("--- plugin live trace reset ")) << trace;
    EXPECT_TRUE (trace.endsWith (" | after\r\n")) << trace;

    // The crash sentinel, read at the next start, is still synced.
    before = diskSyncs.load();
    c.writePluginRuntimeSentinel (makeDescription ("A", "VST3", "/a"));
    EXPECT_GT (diskSyncs.load(), before);
}

TEST (PluginLogs, FourThreadsLoseNoLine)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    constexpr int threads = 4, perThread = 2000;
    std::vector<std::thread> workers;
    // The number is copied into each worker because the loop goes on changing it, while the
    // catalogue is shared by reference so that the calls really meet.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([&c, t] {
            for (int i = 0; i < perThread; ++i)
            {
                const auto text = "thread " + juce::String (t) + " entry " + juce::String (i) + " end";
                c.appendHostDiagnosticsLog (text);
                c.appendPluginLiveTrace (text);
            }
        });
    // The logs are read only after every worker has ended, when all 4 x 2000 = 8000 lines of each
    // must be there.
    for (auto& w : workers)
        w.join();

    for (auto* name : { "plugin-host-diagnostics.log", "plugin-host-live-trace.log" })
    {
        SCOPED_TRACE (name);
        const auto text = f.data (name).loadFileAsString();
        EXPECT_TRUE (text.endsWith ("\r\n"));
        // Without its last line feed the text splits into exactly 8000 pieces; with it there would
        // be an empty one more.
        const auto lines = juce::StringArray::fromTokens (text.dropLastCharacters (1), "\n", "");
        ASSERT_EQ (lines.size(), threads * perThread);
        std::set<juce::String> seen;
        for (auto& line : lines)
        {
            // A line cut short or mixed with another would lose this ending.
            ASSERT_TRUE (line.endsWith (" end\r")) << line;
            // The time and thread id in front are dropped, leaving text such as "thread 2 entry 5
            // end". As each is unique, a set as large as the line count proves that no line was
            // doubled in place of a lost one.
            seen.insert (line.fromFirstOccurrenceOf ("thread ", true, false));
        }
        EXPECT_EQ ((int) seen.size(), threads * perThread);
    }
}
