// Every writer of the catalogue under a file-size limit below its new size: the write fails and
// the old file stays byte for byte (no torn file, no temporary file left beside it).

#include "CatalogueTestSupport.h"

#include "plugins/QuarantineDescriptions.h"
#include "plugins/ScanFailureList.h"

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>

using corvanta::test::CatalogueFixture;
using corvanta::test::makeDescription;

namespace
{
// Ten characters repeated 40 times make 400, so a write that carries this text cannot fit under
// the test's 8-byte limit.
const juce::String longText = juce::String::repeatedString ("long text ", 40);

// One writer under test. `prepare` runs once, without a limit; `write` runs twice from the same
// prepared state, first in a limited child process and then in the test process.
struct WriterRow
{
    const char* label;
    // Name inside the fixture's data folder. The file has to exist once `prepare` returns, even
    // where `prepare` does nothing.
    const char* file;
    std::function<void (PluginCatalogue&, const juce::File& folder)> prepare; // leaves an old file and a pending change
    std::function<void (PluginCatalogue&, const juce::File& folder)> write;   // the write that must fail whole
};
} // namespace

// Each row is played in a forked child that can hardly write, then the parent compares the data
// folder with what it recorded before the fork. Repeating the write without the limit shows that
// the row really had something to change.
TEST (WriterFailures, EveryWriterKeepsTheOldFileUnderAFileSizeLimit)
{
    // The lambdas that use this capture it by reference, so it has to outlive `rows`. `longText`
    // has namespace scope and needs no capture.
    const auto plugin = makeDescription ("Synth " + longText, "VST3", "/p/" + longText + ".vst3");
    const WriterRow rows[] = {
        { "known-plugin cache", "plugin-cache.xml",
          [&] (PluginCatalogue& c, const juce::File&) { c.saveKnownPluginListCache(); c.knownPluginList.addType (plugin); },
          [] (PluginCatalogue& c, const juce::File&) { c.saveKnownPluginListCache(); } },
        { "quarantine list", "plugin-quarantine.txt",
          [&] (PluginCatalogue& c, const juce::File&) { c.quarantineEntries = { "/old.vst3" }; c.saveQuarantineList(); c.quarantineEntries.add (longText); },
          [] (PluginCatalogue& c, const juce::File&) { c.saveQuarantineList(); } },
        { "quarantine descriptions", "plugin-quarantine-descriptions.xml",
          [&] (PluginCatalogue& c, const juce::File&) { addQuarantinedDescriptions (c.quarantineDescriptionsFile, { { "/old", makeDescription ("Old", "VST3", "/old") } }); },
          [&] (PluginCatalogue& c, const juce::File&) { addQuarantinedDescriptions (c.quarantineDescriptionsFile, { { "/new", plugin } }); } },
        { "scan failure list", "plugin-scan-failures.txt",
          [] (PluginCatalogue& c, const juce::File&) { c.ensureScanFailureListFile(); c.scanFailureListFile.replaceWithText ("/a|x\n/b/" + longText); },
          [] (PluginCatalogue& c, const juce::File&) { removeScanFailure (c.scanFailureListFile, "/a"); } },
        { "stability records", "plugin-stability.xml",
          [&] (PluginCatalogue& c, const juce::File&) { c.savePluginStability(); },
          [&] (PluginCatalogue& c, const juce::File&) { c.setPluginStability (plugin, "warn", longText); } },
        { "format preferences", "plugin-format-preferences.xml",
          [] (PluginCatalogue& c, const juce::File&) { c.savePluginFormatPreferences(); },
          [] (PluginCatalogue& c, const juce::File&) { c.setPluginFormatPreference (longText, "VST3"); } },
        { "host flags", "plugin-host-flags.xml",
          [] (PluginCatalogue& c, const juce::File& folder) { folder.getChildFile ("plugin-host-flags.xml").replaceWithText ("<PLUGIN_HOST_FLAGS/>"); },
          [] (PluginCatalogue& c, const juce::File&) { c.savePluginHostFlags(); } },
        { "isolated-host list entry", "plugin-isolated-host-list.txt",
          [] (PluginCatalogue&, const juce::File&) {},
          [] (PluginCatalogue& c, const juce::File&) { c.addToIsolatedHostList (longText); } },
        { "isolated-host list defaults", "plugin-isolated-host-list.txt",
          [] (PluginCatalogue&, const juce::File& folder) { folder.getChildFile ("plugin-isolated-host-list.txt").replaceWithText ("# c\n"); },
          [] (PluginCatalogue& c, const juce::File&) { c.ensureIsolatedHostListFile(); } },
        { "native-UI allow list defaults", "plugin-native-ui-allow-list.txt",
          [] (PluginCatalogue&, const juce::File& folder) { folder.getChildFile ("plugin-native-ui-allow-list.txt").replaceWithText ("# c\n"); },
          [] (PluginCatalogue& c, const juce::File&) { c.ensureNativeUiAllowListFile(); } },
        { "crash sentinel", "plugin-runtime-state.txt",
          [] (PluginCatalogue& c, const juce::File&) { c.writePluginRuntimeSentinel (makeDescription ("A", "VST3", "/a")); },
          [&] (PluginCatalogue& c, const juce::File&) { c.writeReprepareSentinel (plugin); } },
        { "diagnostics log", "plugin-host-diagnostics.log",
          [] (PluginCatalogue&, const juce::File& folder) { folder.getChildFile ("plugin-host-diagnostics.log").replaceWithText ("old\r\n"); },
          [] (PluginCatalogue& c, const juce::File&) { c.appendHostDiagnosticsLog (longText); } },
        { "live trace", "plugin-host-live-trace.log",
          [] (PluginCatalogue&, const juce::File& folder) { folder.getChildFile ("plugin-host-live-trace.log").replaceWithText ("old\r\n"); },
          [] (PluginCatalogue& c, const juce::File&) { c.appendPluginLiveTrace (longText); } },
        { "live trace reset", "plugin-host-live-trace.log",
          [] (PluginCatalogue&, const juce::File& folder) { folder.getChildFile ("plugin-host-live-trace.log").replaceWithText (juce::String::repeatedString ("old\r\n", 2)); },
          [] (PluginCatalogue& c, const juce::File&) { c.resetPluginLiveTrace(); } },
    };

    // A new fixture for each row keeps rows that name the same file, such as the two live trace
    // ones, from seeing each other's content.
    for (auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        CatalogueFixture f;
        auto& c = f.reopen();
        row.prepare (c, f.dataFolder);
        const auto target = f.data (row.file);
        ASSERT_TRUE (target.existsAsFile());
        const auto before = corvanta::test::bytesOf (target);
        // Counts files directly in the folder, not in subfolders; a leftover temporary file would
        // raise the number.
        const auto filesBefore = f.dataFolder.findChildFiles (juce::File::findFiles, false, "*").size();

        // A lowered hard limit cannot be raised again by an ordinary process, so only a child
        // takes it. The child also works on a copy of the catalogue, which leaves the pending
        // change in the parent's `c` for the second write.
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        // Exceeding the limit raises SIGXFSZ, which by default kills the process. Ignored, it lets
        // the write call fail with an error that the writer has to handle. Leaving through `_exit`
        // skips the destructor of `f` and the exit handlers, which belong to the parent.
        if (child == 0)
        {
            ::signal (SIGXFSZ, SIG_IGN);
            // Soft and hard limit in bytes, for any file the child extends, temporary ones
            // included. Appending in place to the 5-byte "old\r\n" would get 3 more bytes in
            // before failing, a torn file that the comparison below catches.
            rlimit limit { 8, 8 };
            ::setrlimit (RLIMIT_FSIZE, &limit);
            // Any result is dropped and the child exits with 0 regardless, so the verdict rests on
            // the files alone.
            row.write (c, f.dataFolder);
            ::_exit (0);
        }
        // Waiting comes before the comparisons, so they see the folder after the child has
        // finished.
        int status = 0;
        ::waitpid (child, &status, 0);
        // Fails if a signal ended the child, for example a crash in a writer's error path.
        ASSERT_TRUE (WIFEXITED (status));

        EXPECT_EQ (corvanta::test::bytesOf (target), before);
        EXPECT_EQ (f.dataFolder.findChildFiles (juce::File::findFiles, false, "*").size(), filesBefore);

        // Without the limit the same write goes through.
        row.write (c, f.dataFolder);
        // Guards against a row whose write changes nothing, which would pass the unchanged-file
        // check above without testing the writer.
        EXPECT_NE (corvanta::test::bytesOf (target), before);
    }
}
