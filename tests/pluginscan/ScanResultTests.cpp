// Scan results of real and test plugins, each file read back by the independent python reader.

#include "HelperRun.h"
#include "pluginhost/CorvantaClapPluginFormat.h"

#include <gtest/gtest.h>

namespace
{
using namespace corvanta::test;

// Runs one scan in the helper and returns the pairs it wrote. The exit code must be 0 even for a
// plugin that cannot be scanned: such a failure is told by the status key, not by the exit code.
// EXPECT is used because an ASSERT cannot leave a function that returns a value.
juce::StringPairArray scan (const TempFolder& temp, const juce::String& plugin, juce::StringArray switches = {})
{
    // The counter is shared by all calls in the process, so each scan gets its own file
    // (result-1.txt, result-2.txt) and cannot pick up the pairs of an earlier one.
    static int counter = 0;
    const auto result = temp.file ("result-" + juce::String (++counter) + ".txt");
    juce::StringArray arguments { "--scan-plugin", plugin, "--scan-output", result.getFullPathName() };
    arguments.addArray (switches);
    const auto outcome = runHelper (arguments);
    EXPECT_EQ (outcome.exitCode, 0) << plugin;
    return readCheckedKeyValueFile (result);
}

TEST (ScanResults, ZamCompIsNotAnInstrumentInEitherFormat)
{
    TempFolder temp;
    for (const char* plugin : { "/usr/lib/clap/ZamComp.clap", "/usr/lib/vst3/ZamComp.vst3" })
    {
        const auto pairs = scan (temp, plugin);
        // The whole key list is compared, in order, so an effect's result must not carry name,
        // file or other description keys.
        EXPECT_EQ (pairs.getAllKeys(), juce::StringArray ({ "status", "instrument", "reason" })) << plugin;
        EXPECT_EQ (pairs["status"], "ok");
        EXPECT_EQ (pairs["instrument"], "false");
        EXPECT_EQ (pairs["reason"], "effect-or-non-instrument");
    }
}

TEST (ScanResults, ClapSineIsAnInstrumentWithTheClapFormatsUniqueId)
{
    TempFolder temp;
    const auto plugin = clapFixture ("CorvantaTestSine");
    const auto pairs = scan (temp, plugin);

    // Compared key by key, not as a whole: further keys may be present, such as uniqueId, which is
    // checked separately below. A missing key reads as an empty string and so fails against its
    // expected text.
    juce::StringPairArray expected;
    expected.set ("status", "ok");
    expected.set ("instrument", "true");
    expected.set ("name", "Corvanta Test Sine");
    expected.set ("format", "CLAP");
    expected.set ("manufacturer", "Corvanta Tests");
    expected.set ("category", "CLAP");
    expected.set ("version", "1.2.3");
    expected.set ("deprecatedUid", "0");
    expected.set ("numInputs", "0");
    expected.set ("numOutputs", "2");
    expected.set ("file", plugin);
    // This scan was given neither switch, so both keys read ok when their checks were not asked
    // for.
    expected.set ("preflight", "ok");
    expected.set ("runtimeProbe", "ok");
    for (const auto& key : expected.getAllKeys())
        EXPECT_EQ (pairs[key], expected[key]) << key;

    CorvantaClapPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, plugin);
    // Stops here on an empty list, since types[0] would then be a null pointer.
    ASSERT_FALSE (types.isEmpty());
    EXPECT_EQ (pairs["uniqueId"], juce::String (types[0]->uniqueId));

    // The preflight creates and activates it; the runtime probe does not apply to CLAP.
    const auto preflight = scan (temp, plugin, { "--load-preflight", "--runtime-probe" });
    EXPECT_EQ (preflight["preflight"], "ok");
    EXPECT_EQ (preflight["runtimeProbe"], "ok");
    // The id must not depend on the switches, or the same plugin would look like two.
    EXPECT_EQ (preflight["uniqueId"], pairs["uniqueId"]);
}

TEST (ScanResults, TestSynthIsAnInstrumentAndAThrowingPrepareGivesBothWarnings)
{
    TempFolder temp;
    const auto plugin = testSynthPath();
    // One set of expectations serves both rounds: a healthy synth gives the same description and
    // ok values with or without the two checks.
    for (const auto& switches : { juce::StringArray(), juce::StringArray ({ "--load-preflight", "--runtime-probe" }) })
    {
        const auto pairs = scan (temp, plugin, switches);
        EXPECT_EQ (pairs["instrument"], "true");
        EXPECT_EQ (pairs["name"], "CorvantaTestSynth");
        EXPECT_EQ (pairs["format"], "VST3");
        EXPECT_EQ (pairs["manufacturer"], "Corvanta");
        EXPECT_EQ (pairs["numOutputs"], "2");
        EXPECT_EQ (pairs["file"], plugin);
        EXPECT_EQ (pairs["preflight"], "ok");
        EXPECT_EQ (pairs["runtimeProbe"], "ok");
    }

    // Set after the loop, because the scans above need a synth that does not throw. It stays in
    // force to the end of the test, so the last scan runs under it too.
    ScopedEnvironment throwInPrepare ("CORVANTA_TEST_SYNTH_THROW_IN_PREPARE", "1");
    const auto warned = scan (temp, plugin, { "--load-preflight", "--runtime-probe" });
    EXPECT_EQ (warned["preflight"], "warn");
    EXPECT_EQ (warned["preflightReason"], "exception-during-preflight");
    EXPECT_EQ (warned["runtimeProbe"], "warn");
    EXPECT_EQ (warned["runtimeProbeReason"], "exception-during-runtime-probe");

    // Without the runtime probe prepareToPlay is never called, so nothing throws.
    EXPECT_EQ (scan (temp, plugin, { "--load-preflight" })["preflight"], "ok");
}

// Each library breaks at a different step of loading. The reason is the same for all five, so the
// detail is what tells them apart.
TEST (ScanResults, BrokenClapLibrariesFailWithTheLibrarysMessage)
{
    TempFolder temp;
    const std::pair<const char*, const char*> cases[] = {
        { "CorvantaNoEntry", "Kein clap_entry Symbol" },
        { "CorvantaEntryInitFails", "clap_entry->init() fehlgeschlagen" },
        { "CorvantaNoFactory", "Keine Plugin-Factory" },
        { "CorvantaZeroPlugins", "Factory liefert 0 Plugins" },
        { "CorvantaNoDescriptor", "Kein Descriptor" },
    };
    for (const auto& [name, detail] : cases)
    {
        const auto pairs = scan (temp, clapFixture (name));
        // A failed scan writes these three keys and nothing else: no instrument verdict and no
        // description.
        EXPECT_EQ (pairs.getAllKeys(), juce::StringArray ({ "status", "reason", "detail" })) << name;
        EXPECT_EQ (pairs["status"], "fail") << name;
        EXPECT_EQ (pairs["reason"], "no-types-found") << name;
        EXPECT_EQ (pairs["detail"], juce::String::fromUTF8 (detail)) << name;
    }
}

// A plugin that can be described but not created still counts as an instrument. Each one is
// scanned twice, to show that the warning comes from the preflight and not from the description
// step.
TEST (ScanResults, CreationFailuresWarnOnlyUnderThePreflight)
{
    TempFolder temp;
    const std::pair<const char*, const char*> cases[] = {
        { "CorvantaCreateFails", "create-instance-failed: create_plugin() = null" },
        { "CorvantaPluginInitFails", "create-instance-failed: plugin->init() fehlgeschlagen" },
    };
    for (const auto& [name, reason] : cases)
    {
        // Without the switch no instance is created, so the fault stays unseen and the value is
        // ok.
        EXPECT_EQ (scan (temp, clapFixture (name))["preflight"], "ok") << name;
        const auto pairs = scan (temp, clapFixture (name), { "--load-preflight" });
        EXPECT_EQ (pairs["instrument"], "true") << name;
        EXPECT_EQ (pairs["preflight"], "warn") << name;
        EXPECT_EQ (pairs["preflightReason"], juce::String::fromUTF8 (reason)) << name;
    }

    // Set after the loop so that it cannot affect the two cases above. The sine plugin is
    // otherwise healthy, so the reason can be put down to the activation.
    ScopedEnvironment failActivate ("CORVANTA_CLAP_FIXTURE_FAIL_ACTIVATE", "1");
    EXPECT_EQ (scan (temp, clapFixture ("CorvantaTestSine"), { "--load-preflight" })["preflightReason"], "activate-failed");
}

TEST (ScanResults, ExtensionsChooseTheBranch)
{
    TempFolder temp;
    const auto sine = juce::File (clapFixture ("CorvantaTestSine"));

    // Upper-case .CLAP is probed as CLAP, but the library creates only lower-case ".clap" files.
    const auto upper = temp.file ("Sine.CLAP");
    ASSERT_TRUE (sine.copyFileTo (upper));
    const auto clap = scan (temp, upper.getFullPathName(), { "--load-preflight" });
    EXPECT_EQ (clap["format"], "CLAP");
    EXPECT_EQ (clap["preflight"], "warn");
    EXPECT_EQ (clap["preflightReason"], "create-instance-failed: Unbekanntes Plugin-Format: .CLAP");

    // Each file is a copy of the same working library, so the name alone decides the outcome.
    // Plugin.vst3.txt shows that an extension in the middle of the name does not count.
    for (const char* name : { "Plugin.dll", "Plugin.component", "Plugin.vst3.txt" })
    {
        const auto file = temp.file (name);
        ASSERT_TRUE (sine.copyFileTo (file));
        // Comparing all values also proves that nothing follows the status and the reason.
        EXPECT_EQ (scan (temp, file.getFullPathName()).getAllValues(), juce::StringArray ({ "fail", "no-matching-format" })) << name;
    }
}

TEST (ScanResults, ALineBreakStaysInItsValueAndEqualsSignsStay)
{
    TempFolder temp;
    // Written out raw, this name would add the lines file=/x and status=fail to the result and so
    // forge two other keys.
    ScopedEnvironment name ("CORVANTA_CLAP_FIXTURE_NAME", "Evil\r\nfile=/x\nstatus=fail");
    ScopedEnvironment vendor ("CORVANTA_CLAP_FIXTURE_VENDOR", "a=b");
    ScopedEnvironment version ("CORVANTA_CLAP_FIXTURE_VERSION", "1\r2");
    const auto plugin = clapFixture ("CorvantaTestSine");

    // The reader fails on a key given twice; each key has exactly one line, which holds its
    // value whole.
    const auto pairs = scan (temp, plugin);
    EXPECT_EQ (pairs["name"], "Evil\r\nfile=/x\nstatus=fail");
    // The value holds an equals sign itself, so a line may be split at its first one only.
    EXPECT_EQ (pairs["manufacturer"], "a=b");
    EXPECT_EQ (pairs["version"], "1\r2");
    // These two keys are the ones the name tries to forge; they must still hold the real path and
    // status.
    EXPECT_EQ (pairs["file"], plugin);
    EXPECT_EQ (pairs["status"], "ok");
}
} // namespace
