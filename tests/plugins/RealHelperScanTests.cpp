// The sandbox scan with the real helper program over one folder holding the CLAP test instrument,
// the VST3 test synth, the 34 zam-plugins files and the broken CLAP variants: what each lands as,
// that a second scan starts no helper, that quarantined files stay out after a new modification
// time, and that "Retry Quarantined" re-vets exactly them. And plugins whose file names are in
// Latin-1 or whose names hold a lone surrogate, through scans, a crash and two restarts.

#include "ScanTestSupport.h"

#include "base/BoundedText.h"
#include "plugins/PluginLayers.h"
#include "plugins/SandboxScan.h"

#include <filesystem>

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

TEST (RealHelperScan, APluginThatReportsItsNameInAnyBytesIsListedByIt)
{
    // What the CLAP test instrument reports as its name, and what the list shows after the scan
    // and after a restart: a Latin-1 name whose accented letter is among its last three bytes and
    // a name ending in FF FE (no JUCE string may hold those bytes: they become the letters they
    // stand for), a name with a line break and an equals sign (kept whole in its result line).
    const struct
    {
        const char* what;
        std::string reported, listed;
    } cases[] = {
        { "Latin-1", "Fl\xf6te", "Fl\xc3\xb6te" },
        { "FF FE at the end", "Synth \xff\xfe", "Synth \xc3\xbf\xc3\xbe" },
        { "a line break and an equals sign", "Sine\r\nPad=1", "Sine\r\nPad=1" },
    };
    RealScanFixture f;
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto plugin = f.folder.getChildFile ("Named" + juce::String (index++) + ".clap");
        ASSERT_TRUE (clapFixtureFile ("CorvantaTestSine").copyFileTo (plugin));
        {
            ScopedEnvironmentVariable name ("CORVANTA_CLAP_FIXTURE_NAME", fromBytes (c.reported));
            f.scan->scanForNewPlugins();
            ASSERT_EQ (f.scan->scanTotal, 1);
            f.runToEnd();
        }
        const auto type = f.catalogue->knownPluginList.getTypeForFile (plugin.getFullPathName());
        ASSERT_NE (type, nullptr);
        EXPECT_EQ (bytesOf (type->name), c.listed);
        EXPECT_EQ (f.catalogue->getPluginStabilityState (*type), "ok");
        EXPECT_TRUE (f.scanHooks.statusTexts.contains (fromBytes ("Scan OK: " + c.listed + " (CLAP)")))
            << f.scanHooks.statusTexts.joinIntoString ("\n");

        // After a restart, from the cache.
        (void) corvanta::takeDamagedFileNotices();
        PluginCatalogue restarted (&f.scanHooks);
        restarted.startUp();
        const auto cached = restarted.knownPluginList.getTypeForFile (plugin.getFullPathName());
        ASSERT_NE (cached, nullptr);
        EXPECT_EQ (bytesOf (cached->name), c.listed);
        EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
    }
}

struct LoadHooks : PluginLayersHooks
{
    juce::StringArray statuses;
    int chosen = 2;
    void setStatusText (const juce::String& t) override { statuses.add (t); }
    int getChosenItemId (int) override { return chosen; }
};

TEST (RealHelperScan, LatinOneFileNamesAndALoneSurrogateSurviveScansACrashAndRestarts)
{
    RealScanFixture f;
    const auto folderBytes = f.folder.getFullPathName().toStdString();
    const std::string flote = folderBytes + "/Fl\xf6te.clap", plane = folderBytes + "/Pl\xe4ne.clap";
    const std::string surrogateName = "Corvanta Sine \xed\xa0\x80";
    const auto sine = clapFixtureFile ("CorvantaTestSine").getFullPathName().toStdString();

    // A plugin that reports a name holding a lone UTF-16 surrogate (in UTF-8 form), scanned first.
    const auto lone = f.copyIn (clapFixtureFile ("CorvantaTestSine")).getSiblingFile ("CorvantaLone.clap");
    ASSERT_TRUE (f.folder.getChildFile ("CorvantaTestSine.clap").moveFileTo (lone));
    {
        ScopedEnvironmentVariable name ("CORVANTA_CLAP_FIXTURE_NAME", fromBytes (surrogateName));
        f.scan->scanForNewPlugins();
        f.runToEnd();
    }
    ASSERT_TRUE (f.isListed (lone)) << f.scanHooks.lastStatus();
    const auto loneType = *f.catalogue->knownPluginList.getTypeForFile (lone.getFullPathName());
    ASSERT_EQ (bytesOf (loneType.name), surrogateName);

    // Two plugin files whose names the file system holds in Latin-1, scanned next.
    std::filesystem::copy_file (sine, flote);
    std::filesystem::copy_file (sine, plane);
    f.scan->scanForNewPlugins();
    ASSERT_EQ (f.scan->scanTotal, 2);
    f.runToEnd();
    const auto floteType = f.catalogue->knownPluginList.getTypeForFile (fromBytes (flote));
    const auto planeType = f.catalogue->knownPluginList.getTypeForFile (fromBytes (plane));
    ASSERT_NE (floteType, nullptr);
    ASSERT_NE (planeType, nullptr);
    EXPECT_EQ (f.catalogue->getPluginStabilityState (*floteType), "ok") << f.scanHooks.statusTexts.joinIntoString ("\n");

    // The program dies creating "Pl\xe4ne" (the sentinel names it), and the user had hidden the
    // plugin with the odd name.
    f.catalogue->writePluginRuntimeSentinel (*planeType);
    f.catalogue->quarantinePlugins (loneType, "Hide plugins dialog");
    ASSERT_FALSE (f.isListed (lone));

    (void) corvanta::takeDamagedFileNotices();
    for (int start = 1; start <= 2; ++start)
    {
        SCOPED_TRACE ("start " + juce::String (start));
        f.scan.reset();
        f.catalogue = std::make_unique<PluginCatalogue> (&f.scanHooks);
        f.catalogue->startUp();
        f.catalogue->pluginSearchFoldersText = f.folder.getFullPathName();
        f.scan = std::make_unique<SandboxScan> (*f.catalogue, &f.scanHooks);
        f.scan->helperExecutable = realScanHelper();
        f.scanHooks.scan = f.scan.get();

        // Nothing set aside, nothing left out: every file read back through its own reader.
        EXPECT_TRUE (corvanta::takeDamagedFileNotices().isEmpty());
        EXPECT_TRUE (f.data ("").findChildFiles (juce::File::findFiles, false, "*.damaged-*").isEmpty());

        // The known plugins, with their bytes.
        const auto floteKnown = f.catalogue->knownPluginList.getTypeForFile (fromBytes (flote));
        const auto planeKnown = f.catalogue->knownPluginList.getTypeForFile (fromBytes (plane));
        ASSERT_NE (floteKnown, nullptr);
        ASSERT_NE (planeKnown, nullptr);
        EXPECT_EQ (bytesOf (floteKnown->fileOrIdentifier), flote);
        EXPECT_EQ (bytesOf (planeKnown->fileOrIdentifier), plane);
        EXPECT_FALSE (f.isListed (lone));

        // The crash record (recovered at the first start, read back at the second).
        EXPECT_EQ (f.catalogue->getPluginStabilityState (*planeKnown), "warn");
        EXPECT_EQ (f.catalogue->getStabilityReasonForKey (fromBytes (plane)), "recovered-after-previous-host-crash");
        EXPECT_TRUE (f.catalogue->mustLoadIsolated (*planeKnown));
        EXPECT_EQ (f.catalogue->getPluginStabilityState (*floteKnown), "ok");
        EXPECT_EQ (f.catalogue->getStabilityStateForKey (loneType.createIdentifierString()), "ok");

        // The quarantine entry of the odd name, whose key is its path.
        ASSERT_EQ (f.catalogue->quarantineEntries.size(), 1);
        EXPECT_TRUE (bytesOf (f.catalogue->quarantineEntries[0]).find (surrogateName) != std::string::npos);
        EXPECT_TRUE (f.catalogue->isQuarantined (loneType));

        // A scan finds nothing new: the same entries are not added again.
        f.scan->scanForNewPlugins();
        EXPECT_FALSE (f.catalogue->scanRunning);
        EXPECT_EQ (f.scanHooks.lastStatus(), "Plugin scan skipped: no new or updated candidates.");
    }

    // "Fl\xf6te" loads by its path.
    LoadHooks hooks;
    PluginLayers layers (*f.catalogue, &hooks);
    layers.chooserTypes.add (*f.catalogue->knownPluginList.getTypeForFile (fromBytes (flote)));
    layers.layer1ChooserIndices.add (0);
    layers.loadSelectedPlugin();
    EXPECT_EQ (hooks.statuses[hooks.statuses.size() - 1], "Loaded: Corvanta Test Sine (CLAP).");
    EXPECT_NE (layers.pluginInstance, nullptr);
    layers.unloadPlugin();
}
} // namespace
