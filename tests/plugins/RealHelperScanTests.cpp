// The sandbox scan with the real helper program over one folder holding the CLAP test instrument,
// the VST3 test synth, the 34 zam-plugins files and the broken CLAP variants: what each lands as,
// that a second scan starts no helper, that quarantined files stay out after a new modification
// time, and that "Retry Quarantined" re-vets exactly them.

#include "ScanTestSupport.h"

#include "plugins/SandboxScan.h"

namespace
{
using namespace corvanta::test;

struct RealScanFixture : CatalogueFixture
{
    ScanHooks scanHooks;
    std::unique_ptr<SandboxScan> scan;
    juce::File folder { temp.file ("Plugins") };

    RealScanFixture()
    {
        folder.createDirectory();
        catalogue = std::make_unique<PluginCatalogue> (&scanHooks);
        catalogue->initPluginDataFiles();
        catalogue->ensureClapFormatRegistered();
        catalogue->pluginSearchFoldersText = folder.getFullPathName();
        scan = std::make_unique<SandboxScan> (*catalogue, &scanHooks);
        scan->helperExecutable = realScanHelper();
        scanHooks.scan = scan.get();
    }
    ~RealScanFixture() { scan.reset(); }

    juce::File copyIn (const juce::File& source)
    {
        const auto target = folder.getChildFile (source.getFileName());
        if (source.isDirectory())
            source.copyDirectoryTo (target);
        else
            source.copyFileTo (target);
        return target;
    }

    void runToEnd (int limitMs = 240000)
    {
        ASSERT_TRUE (pollUntil ([this] { scan->pollSandboxScan(); }, [this] { return ! catalogue->scanRunning; }, limitMs));
    }

    juce::String reasonOf (const juce::File& f) const { return catalogue->getStabilityReasonForKey (f.getFullPathName()); }
    juce::String stateOf (const juce::File& f) const { return catalogue->getStabilityStateForKey (f.getFullPathName()); }
    bool isListed (const juce::File& f) const { return catalogue->knownPluginList.getTypeForFile (f.getFullPathName()) != nullptr; }
};

TEST (RealHelperScan, FolderOfWorkingEffectAndBrokenPlugins)
{
    RealScanFixture f;
    const auto sine = f.copyIn (clapFixtureFile ("CorvantaTestSine"));
    const auto synth = f.copyIn (testSynthBundle());
    const auto noEntry = f.copyIn (clapFixtureFile ("CorvantaNoEntry"));
    const auto crash = f.copyIn (clapFixtureFile ("CorvantaCrashEntryInit"));
    const auto throws = f.copyIn (clapFixtureFile ("CorvantaEntryThrows"));
    const auto hang = f.copyIn (clapFixtureFile ("CorvantaHangEntryInit"));
    juce::Array<juce::File> zam;
    for (const auto& installed : { juce::File ("/usr/lib/clap"), juce::File ("/usr/lib/vst3") })
        for (const auto& entry : installed.findChildFiles (juce::File::findFilesAndDirectories, false, "Za*"))
            zam.add (f.copyIn (entry));
    if (zam.size() != 34)
        GTEST_SKIP() << "zam-plugins is not installed whole (" << zam.size() << " files)";

    f.scan->scanForNewPlugins();
    ASSERT_TRUE (f.catalogue->scanRunning);
    EXPECT_EQ (f.scan->scanTotal, 40);
    f.runToEnd();

    EXPECT_EQ (f.stateOf (sine), "ok");
    EXPECT_TRUE (f.isListed (sine));
    EXPECT_TRUE (f.scanHooks.statusTexts.contains ("Scan OK: Corvanta Test Sine (CLAP)"));
    EXPECT_EQ (f.stateOf (synth), "ok");
    EXPECT_TRUE (f.scanHooks.statusTexts.contains ("Scan OK: CorvantaTestSynth (VST3)"));

    for (const auto& file : zam)
    {
        EXPECT_EQ (f.reasonOf (file), "effect-or-non-instrument") << file.getFileName();
        EXPECT_FALSE (f.isListed (file)) << file.getFileName();
    }

    EXPECT_TRUE (f.scanHooks.statusTexts.contains ("Scan could not classify CorvantaNoEntry.clap - added to list anyway (no-types-found). Try Load."));
    EXPECT_EQ (f.reasonOf (noEntry), "no-types-found");
    EXPECT_EQ (f.reasonOf (crash), "no-scan-output");
    EXPECT_EQ (f.reasonOf (throws), "no-scan-output");
    EXPECT_EQ (f.reasonOf (hang), "sandbox-timeout");
    for (const auto& broken : { noEntry, crash, throws, hang })
    {
        EXPECT_TRUE (f.isListed (broken)) << broken.getFileName();
        EXPECT_EQ (f.stateOf (broken), "warn") << broken.getFileName();
    }
    EXPECT_EQ (f.scanHooks.lastStatus(), "Plugin scan complete: 6 instruments (4 warn) from 40 candidates.");
    EXPECT_TRUE (f.data ("").findChildFiles (juce::File::findFiles, false, "plugin-scan-result-*").isEmpty());

    // A second scan finds nothing new and starts no helper.
    f.scan->scanForNewPlugins();
    EXPECT_FALSE (f.catalogue->scanRunning);
    EXPECT_EQ (f.scanHooks.lastStatus(), "Plugin scan skipped: no new or updated candidates.");

    // Quarantined broken files stay out of a scan even after their file changed.
    for (const auto& broken : { noEntry, crash })
        f.catalogue->quarantinePlugins (*f.catalogue->knownPluginList.getTypeForFile (broken.getFullPathName()), "Hide plugins dialog");
    for (const auto& broken : { noEntry, crash })
        broken.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::minutes (5));
    f.scan->scanForNewPlugins();
    EXPECT_FALSE (f.catalogue->scanRunning);
    EXPECT_EQ (f.scanHooks.lastStatus(), "Plugin scan skipped: no new or updated candidates.");

    // "Retry Quarantined" re-vets exactly the quarantined files; still broken, they stay quarantined.
    f.scan->retryQuarantinedPlugins();
    ASSERT_TRUE (f.catalogue->scanRunning);
    ASSERT_EQ (f.scan->scanCandidates.size(), 2);
    EXPECT_EQ (f.scan->scanCandidates[0], noEntry);
    EXPECT_EQ (f.scan->scanCandidates[1], crash);
    f.runToEnd();
    EXPECT_EQ (f.catalogue->quarantineEntries.size(), 2);
}
} // namespace
