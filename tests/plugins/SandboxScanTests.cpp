// The sandbox scan against a fake helper that acts as each candidate file tells it: every outcome
// of a helper run, the time limit's boundary on an injected clock, start failures, Skip, retries
// and the finish counts.

#include "ScanTestSupport.h"

#include "plugins/HelperProcess.h"
#include "plugins/ScanFailureList.h"

namespace
{
using namespace corvanta::test;

struct ScanFixture : CatalogueFixture
{
    ManualClock clock;
    ScanHooks scanHooks;
    std::unique_ptr<SandboxScan> scan;
    juce::File pluginFolder { temp.file ("plugins") };

    ScanFixture()
    {
        pluginFolder.createDirectory();
        catalogue = std::make_unique<PluginCatalogue> (&scanHooks);
        catalogue->initPluginDataFiles();
        catalogue->ensureScanFailureListFile();
        scan = std::make_unique<SandboxScan> (*catalogue, &scanHooks, clock);
        scan->helperExecutable = fakeScanHelper();
        scanHooks.scan = scan.get();
    }
    ~ScanFixture() { scan.reset(); }

    /** A candidate plugin file whose content tells the fake helper what to do. */
    juce::File candidate (const juce::String& fileName, const juce::StringArray& behaviour)
    {
        auto file = pluginFolder.getChildFile (fileName);
        file.replaceWithText (behaviour.joinIntoString ("\n") + "\n");
        return file;
    }

    void runToEnd()
    {
        ASSERT_TRUE (pollUntil ([this] { scan->pollSandboxScan(); }, [this] { return ! catalogue->scanRunning; }));
    }

    juce::String lastStatus() const { return scanHooks.lastStatus(); }
    bool isListed (const juce::File& file) const
    {
        for (const auto& type : catalogue->knownPluginList.getTypes())
            if (type.fileOrIdentifier == file.getFullPathName())
                return true;
        return false;
    }
};

juce::String instrumentResult (const juce::String& name, const juce::String& extra = {})
{
    return "status=ok\\ninstrument=true\\nname=" + name + "\\nformat=CLAP\\nmanufacturer=Maker\\ncategory=CLAP\\nversion=1.0"
           "\\nuniqueId=42\\ndeprecatedUid=0\\nnumInputs=0\\nnumOutputs=2\\nfile=x\\npreflight=" + (extra.isEmpty() ? "ok" : extra)
           + "\\nruntimeProbe=ok";
}

TEST (SandboxScan, EachHelperOutcomeLandsInListStabilityFailureListAndStatus)
{
    struct Row
    {
        const char* fileName;
        juce::StringArray behaviour;
        const char* status;
        bool listed;
        const char* state;  // stability state under the candidate path
        const char* reason; // stability reason under the candidate path
    };
    const Row rows[] = {
        { "Alpha.clap", { "result=" + instrumentResult ("Alpha") }, "Scan OK: Alpha (CLAP)", true, "ok", "" },
        { "Beta.clap", { "result=" + instrumentResult ("Beta", "warn\\npreflightReason=activate-failed") },
          "Scan OK: Beta (CLAP)", true, "warn", "activate-failed" },
        { "Gamma.clap", { "result=status=ok\\ninstrument=false\\nreason=effect-or-non-instrument" },
          "Scan skipped (not instrument): Gamma.clap [not-an-instrument]", false, "warn", "effect-or-non-instrument" },
        { "Delta.clap", { "result=status=ok\\ninstrument=false" },
          "Scan skipped (not instrument): Delta.clap [not-an-instrument]", false, "warn", "effect-or-non-instrument" },
        { "Eps.clap", { "result=status=fail\\nreason=no-types-found\\ndetail=Kein clap_entry Symbol" },
          "Scan could not classify Eps.clap - added to list anyway (no-types-found). Try Load.", true, "warn", "no-types-found" },
        { "Zeta.clap", { "result=" + instrumentResult ("Zeta"), "exit=3" }, "Scan incomplete - listed anyway: Zeta.clap [exit-3]",
          true, "warn", "exit-3" },
        { "Eta.clap", { "result=status=license" }, "Scan incomplete - listed anyway: Eta.clap [license-prompt]", true, "warn",
          "license-prompt" },
        { "Theta.clap", { "result=status=fail\\nreason=license" }, "Scan incomplete - listed anyway: Theta.clap [license-prompt]",
          true, "warn", "license-prompt" },
        { "Iota.clap", { "result=status=fail\\nreason=no-matching-format" },
          "Scan incomplete - listed anyway: Iota.clap [no-matching-format]", true, "warn", "no-matching-format" },
        { "Kappa.clap", { "crash=1" }, "Scan incomplete - listed anyway: Kappa.clap [no-scan-output]", true, "warn",
          "no-scan-output" },
        { "Lambda.clap", { "result=" + instrumentResult ("Lambda"), "stdout=1048576" }, "Scan OK: Lambda (CLAP)", true, "ok", "" },
        { "Reverb Box.clap", { "crash=1" }, "Scan incomplete - listed anyway: Reverb Box.clap [no-scan-output]", false, "", "" },
    };

    for (const auto& row : rows)
    {
        ScanFixture f;
        const auto file = f.candidate (row.fileName, row.behaviour);
        // The candidate failed before: any outcome takes it off the failure list.
        f.catalogue->scanFailureListFile.replaceWithText (file.getFullPathName() + "\n");

        f.scan->startSandboxScan ({ file }, "Scanning new/updated plugins...");
        ASSERT_TRUE (f.scan->helperIsRunning() || f.scan->scanProcess != nullptr) << row.fileName;
        // The outcome is applied on the tick that sees the helper ended; the next tick finishes.
        ASSERT_TRUE (pollUntil ([&] { f.scan->pollSandboxScan(); }, [&] { return f.scan->scanProcess == nullptr; }))
            << row.fileName;
        EXPECT_EQ (f.lastStatus(), row.status) << row.fileName;
        EXPECT_EQ (f.isListed (file), row.listed) << row.fileName;
        EXPECT_EQ (f.catalogue->getStabilityStateForKey (file.getFullPathName()), row.state) << row.fileName;
        EXPECT_EQ (f.catalogue->getStabilityReasonForKey (file.getFullPathName()), row.reason) << row.fileName;
        EXPECT_FALSE (readScanFailureList (f.catalogue->scanFailureListFile).contains (file.getFullPathName())) << row.fileName;
        // The result file is gone once read.
        EXPECT_TRUE (f.data ("").findChildFiles (juce::File::findFiles, false, "plugin-scan-result-*").isEmpty()) << row.fileName;

        f.runToEnd();
        EXPECT_FALSE (f.scanHooks.skipVisible);
        EXPECT_EQ (f.scanHooks.scanStatusTexts.strings.getLast(), "Scanned VST3/CLAP successfully.");
    }
}

TEST (SandboxScan, InstrumentDescriptionCarriesTheResultFields)
{
    ScanFixture f;
    const auto file = f.candidate ("Alpha.clap", { "result=status=ok\\ninstrument=true\\nname= Alpha \\nformat=CLAP\\nmanufacturer=Maker"
                                                   "\\ncategory=CLAP\\nversion=2.5\\nuniqueId=-17\\ndeprecatedUid=0\\nnumInputs=0"
                                                   "\\nnumOutputs=2\\nfile=ignored\\npreflight=ok\\nruntimeProbe=ok" });
    f.scan->startSandboxScan ({ file }, "Scanning new/updated plugins...");
    f.runToEnd();
    const auto types = f.catalogue->knownPluginList.getTypes();
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0].name, "Alpha");
    EXPECT_EQ (types[0].descriptiveName, "Alpha");
    EXPECT_EQ (types[0].version, "2.5");
    EXPECT_EQ (types[0].uniqueId, -17);
    EXPECT_EQ (types[0].fileOrIdentifier, file.getFullPathName());
    EXPECT_EQ (types[0].lastFileModTime, file.getLastModificationTime());
    EXPECT_TRUE (types[0].isInstrument);
    EXPECT_EQ (types[0].numOutputChannels, 2);
}

TEST (SandboxScan, HelperIsKilledOnlyOnceMoreThan15000msHavePassed)
{
    ScanFixture f;
    const auto log = f.temp.file ("helpers.log");
    const auto file = f.candidate ("Hang.clap", { "hang=1", "log=" + log.getFullPathName() });
    f.scan->startSandboxScan ({ file }, "Scanning new/updated plugins...");
    ASSERT_TRUE (f.scan->helperIsRunning());
    EXPECT_TRUE (f.scanHooks.skipEnabled);
    ASSERT_TRUE (pollUntil ([] {}, [&] { return loggedPids (log, "start").size() == 1; }));
    const int pid = loggedPids (log, "start")[0];

    const auto launched = f.scan->scanLaunchTimeMs;
    f.clock.now = launched;
    f.scan->pollSandboxScan();
    EXPECT_EQ (f.lastStatus(), "Scan running: Hang.clap (0.0s)");

    f.clock.now = launched + 15000;
    f.scan->pollSandboxScan();
    EXPECT_TRUE (f.scan->helperIsRunning());
    EXPECT_EQ (f.lastStatus(), "Scan running: Hang.clap (15.0s)");

    f.clock.now = launched + 15001;
    f.scan->pollSandboxScan();
    EXPECT_EQ (f.scan->scanProcess, nullptr);
    EXPECT_EQ (f.lastStatus(), "Scan timeout - Hang.clap still listed; try Load or rescan.");
    EXPECT_TRUE (f.isListed (file));
    EXPECT_EQ (f.catalogue->getStabilityReasonForKey (file.getFullPathName()), "sandbox-timeout");
    EXPECT_FALSE (f.scanHooks.skipEnabled);
    EXPECT_TRUE (processIsGone (pid)) << "the killed helper is reaped, not left a zombie";

    f.scan->pollSandboxScan();
    EXPECT_FALSE (f.catalogue->scanRunning);
    EXPECT_EQ (f.lastStatus(), "Plugin scan complete: 1 instruments (1 warn) from 1 candidates.");
}

TEST (SandboxScan, RunningTimeTextChangesAtMostEvery250ms)
{
    ScanFixture f;
    const auto file = f.candidate ("Hang.clap", { "hang=1" });
    f.scan->startSandboxScan ({ file }, "Scanning new/updated plugins...");
    const auto launched = f.scan->scanLaunchTimeMs;
    f.clock.now = launched + 100;
    f.scan->pollSandboxScan();
    const int shown = f.scanHooks.statusTexts.size();
    f.clock.now = launched + 349;
    f.scan->pollSandboxScan();
    EXPECT_EQ (f.scanHooks.statusTexts.size(), shown);
    f.clock.now = launched + 350;
    f.scan->pollSandboxScan();
    EXPECT_EQ (f.lastStatus(), "Scan running: Hang.clap (0.4s)");
}

TEST (SandboxScan, MissingHelperListsEveryCandidateAndFinishesOnTheNextTick)
{
    ScanFixture f;
    f.scan->helperExecutable = f.temp.file ("no-such-helper");
    const auto a = f.candidate ("Alpha.clap", { "result=" + instrumentResult ("Alpha") });
    const auto b = f.candidate ("Beta.vst3", { "result=" + instrumentResult ("Beta") });
    f.scan->startSandboxScan ({ a, b }, "Scanning new/updated plugins...");
    EXPECT_TRUE (f.scanHooks.statusTexts.contains ("Sandbox could not start for Alpha.clap - listed anyway; try Load or rescan."));
    EXPECT_EQ (f.lastStatus(), "Sandbox could not start for Beta.vst3 - listed anyway; try Load or rescan.");
    EXPECT_TRUE (f.catalogue->scanRunning);
    EXPECT_EQ (f.catalogue->getStabilityReasonForKey (b.getFullPathName()), "sandbox-start-failed");

    f.scan->pollSandboxScan();
    EXPECT_FALSE (f.catalogue->scanRunning);
    // Start failures are known scan reasons: they do not count as warnings.
    EXPECT_EQ (f.lastStatus(), "Plugin scan complete: 2 instruments (2 warn) from 2 candidates.");
    ASSERT_EQ (f.catalogue->knownPluginList.getNumTypes(), 2);
    const auto listed = f.catalogue->knownPluginList.getTypeForFile (b.getFullPathName());
    ASSERT_NE (listed, nullptr);
    EXPECT_EQ (listed->pluginFormatName, "VST3");
    EXPECT_EQ (listed->category, "Instrument (permissive scan)");
    EXPECT_EQ (listed->uniqueId, b.getFullPathName().hashCode());
}

TEST (SandboxScan, SkipEndsARunningHelperAndDoesNothingBetweenHelpers)
{
    ScanFixture f;
    const auto log = f.temp.file ("helpers.log");
    const auto hang = f.candidate ("Hang.clap", { "hang=1", "log=" + log.getFullPathName() });
    const auto next = f.candidate ("Next.clap", { "result=" + instrumentResult ("Next") });
    f.scan->startSandboxScan ({ hang, next }, "Scanning new/updated plugins...");
    ASSERT_TRUE (pollUntil ([] {}, [&] { return loggedPids (log, "start").size() == 1; }));

    f.scan->skipSandboxScanCandidate();
    EXPECT_EQ (f.lastStatus(), "Skipped scan for this plugin - it stays in the list; use Hide Plugins if you want it removed from the list.");
    EXPECT_EQ (f.catalogue->getStabilityReasonForKey (hang.getFullPathName()), "manually-skipped-scan");
    EXPECT_TRUE (processIsGone (loggedPids (log, "start")[0]));

    // Between helpers Skip changes nothing.
    const int texts = f.scanHooks.statusTexts.size();
    f.scan->skipSandboxScanCandidate();
    EXPECT_EQ (f.scanHooks.statusTexts.size(), texts);
    EXPECT_EQ (f.scan->scanNextIndex, 1);

    f.runToEnd();
    EXPECT_TRUE (f.isListed (next));
    // "manually-skipped-scan" is not a known scan reason: it counts as a warning.
    EXPECT_EQ (f.lastStatus(), "Plugin scan complete: 2 instruments (1 warn) from 2 candidates.");

    // After the scan Skip does nothing either.
    const int after = f.scanHooks.statusTexts.size();
    f.scan->skipSandboxScanCandidate();
    EXPECT_EQ (f.scanHooks.statusTexts.size(), after);
}

TEST (SandboxScan, HelpersRunOneAtATimeAndNoneIsLeftAfterwards)
{
    ScanFixture f;
    const auto log = f.temp.file ("helpers.log");
    juce::Array<juce::File> files;
    for (int i = 0; i < 4; ++i)
        files.add (f.candidate ("P" + juce::String (i) + ".clap",
                                { "result=" + instrumentResult ("P" + juce::String (i)), "log=" + log.getFullPathName() }));
    f.scan->startSandboxScan (files, "Scanning new/updated plugins...");
    f.runToEnd();

    juce::StringArray events;
    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
        if (line.isNotEmpty())
            events.add (line.upToFirstOccurrenceOf (" ", false, false));
    EXPECT_EQ (events.joinIntoString (","), "start,end,start,end,start,end,start,end");
    for (const int pid : loggedPids (log, "start"))
        EXPECT_TRUE (processIsGone (pid));
    EXPECT_EQ (f.lastStatus(), "Plugin scan complete: 4 instruments (0 warn) from 4 candidates.");
}

TEST (SandboxScan, DestroyingTheScanKillsAndReapsItsHelper)
{
    ScanFixture f;
    const auto log = f.temp.file ("helpers.log");
    f.scan->startSandboxScan ({ f.candidate ("Hang.clap", { "hang=1", "log=" + log.getFullPathName() }) }, "Scanning...");
    ASSERT_TRUE (pollUntil ([] {}, [&] { return loggedPids (log, "start").size() == 1; }));
    f.scan.reset();
    EXPECT_TRUE (processIsGone (loggedPids (log, "start")[0]));
}

TEST (SandboxScan, SecondScanIsRefusedWhileOneRuns)
{
    ScanFixture f;
    f.scan->startSandboxScan ({ f.candidate ("Hang.clap", { "hang=1" }) }, "Scanning new/updated plugins...");
    f.scan->scanForNewPlugins();
    EXPECT_EQ (f.lastStatus(), "Plugin scan is already running...");
    f.scan->retryQuarantinedPlugins();
    EXPECT_EQ (f.lastStatus(), "Plugin scan is already running...");
}

TEST (SandboxScan, ScanWithoutCandidatesStartsNoHelper)
{
    ScanFixture f;
    f.catalogue->pluginSearchFoldersText = f.temp.file ("empty").getFullPathName();
    f.temp.file ("empty").createDirectory();
    f.scan->scanForNewPlugins();
    EXPECT_FALSE (f.catalogue->scanRunning);
    EXPECT_EQ (f.scan->scanProcess, nullptr);
    EXPECT_EQ (f.scanHooks.scanStatusTexts.strings.getLast(), "No new plugins found. Use Retry Quarantined for known problematic entries.");
    EXPECT_EQ (f.lastStatus(), "Plugin scan skipped: no new or updated candidates.");
}

TEST (SandboxScan, RetryRescansExactlyTheQuarantinedBundlesAndLeavesQuarantineIgnoringCase)
{
    ScanFixture f;
    const auto good = f.candidate ("Good.clap", { "result=" + instrumentResult ("Good") });
    const auto other = f.candidate ("Other.clap", { "result=status=ok\\ninstrument=false" });
    const auto notABundle = f.candidate ("Readme.txt", {});
    f.catalogue->quarantineEntries = {
        "2024-01-01 10:00:00 | Good (CLAP) | Hide plugins dialog | " + good.getFullPathName(),
        "2024-01-02 10:00:00 | Good (CLAP) | other details | " + good.getFullPathName().toUpperCase(),
        "2024-01-03 10:00:00 | Other (CLAP) | Hide plugins dialog | " + other.getFullPathName(),
        "__CV_QNAME__:Good",
        "2024-01-04 10:00:00 | Gone (CLAP) | x | " + f.temp.file ("gone.clap").getFullPathName(),
        notABundle.getFullPathName(),
    };
    f.catalogue->saveQuarantineList();

    f.scan->retryQuarantinedPlugins();
    ASSERT_TRUE (f.catalogue->scanRunning);
    EXPECT_TRUE (f.scan->scanRetryMode);
    EXPECT_EQ (f.scanHooks.scanStatusTexts[0], "Retrying quarantined plugins...");
    ASSERT_EQ (f.scan->scanCandidates.size(), 2);
    EXPECT_EQ (f.scan->scanCandidates[0], good);
    EXPECT_EQ (f.scan->scanCandidates[1], other);
    f.runToEnd();

    // Both entries of the proven instrument go (whatever their case and details); the non-instrument
    // leaves the quarantine too, silently; the name entry and the rest stay.
    EXPECT_EQ (f.catalogue->quarantineEntries.size(), 3);
    EXPECT_TRUE (f.catalogue->quarantineEntries.contains ("__CV_QNAME__:Good"));
    EXPECT_TRUE (f.isListed (good));
    EXPECT_FALSE (f.isListed (other));
    EXPECT_EQ (f.catalogue->getStabilityStateForKey (other.getFullPathName()), "");
    EXPECT_FALSE (f.scan->scanRetryMode);
}

TEST (SandboxScan, RetrySelectedFromTheQuarantineWindowRunsAOneFileRetry)
{
    ScanFixture f;
    const auto good = f.candidate ("Good.clap", { "result=" + instrumentResult ("Good") });
    f.catalogue->quarantineEntries = { "2024-01-01 10:00:00 | Good (CLAP) | Hide plugins dialog | " + good.getFullPathName() };
    EXPECT_TRUE (f.catalogue->retrySelectedQuarantinedPlugin (good.getFullPathName()));
    EXPECT_TRUE (f.scan->scanRetryMode);
    f.runToEnd();
    EXPECT_TRUE (f.catalogue->quarantineEntries.isEmpty());
}

TEST (SandboxScan, NoQuarantinedBundlesToRetry)
{
    ScanFixture f;
    f.catalogue->quarantineEntries = { "__CV_QNAME__:Something" };
    f.scan->retryQuarantinedPlugins();
    EXPECT_FALSE (f.catalogue->scanRunning);
    EXPECT_EQ (f.lastStatus(), "No quarantined plugins to retry.");
}

TEST (SandboxScanText, ReasonRules)
{
    struct Row { const char* reason; const char* normalized; bool known; };
    const Row rows[] = {
        { "", "unknown", false },
        { "  ", "unknown", false },
        { "sandbox-timeout", "sandbox-timeout", true },
        { "license", "license-prompt", true },
        { "license-prompt", "license-prompt", true },
        { "effect-or-non-instrument", "not-an-instrument", true },
        { "manually-skipped-scan", "manually-skipped-scan", false },
        { " exit-3 ", "exit-3", false },
        { "preflight-anything", "preflight-anything", true },
        { "preflight-failed-x", "preflight-failed-x", false },
        { "history-crash; NO-SCAN-OUTPUT", "history-crash; NO-SCAN-OUTPUT", true },
        { "history-crash; create-instance-failed", "history-crash; create-instance-failed", false },
        { ";;", ";;", false },
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ (normalizeScanFailureReason (row.reason), row.normalized) << row.reason;
        EXPECT_EQ (isKnownScanReason (row.reason), row.known) << row.reason;
    }
}

TEST (SandboxScanText, PermissiveDescriptionFromThePathAlone)
{
    struct Row { const char* path; const char* name; const char* format; };
    const Row rows[] = {
        { "/p/Synth One.component", "Synth One", "AudioUnit" },
        { "/p/Old.vst", "Old", "VST" },
        { "/p/Thing.CLAP", "Thing", "CLAP" },
        { "/p/Bundle.vst3", "Bundle", "VST3" },
        { "/p/no-extension", "no-extension", "VST3" },
        { "/p.d/lib.so.1", "lib.so", "VST3" },
    };
    for (const auto& row : rows)
    {
        const auto d = permissivePluginDescription (juce::String ("  ") + row.path + " ");
        EXPECT_EQ (d.name, row.name) << row.path;
        EXPECT_EQ (d.pluginFormatName, row.format) << row.path;
        EXPECT_EQ (d.fileOrIdentifier, row.path);
        EXPECT_EQ (d.manufacturerName, "Unknown");
        EXPECT_EQ (d.lastFileModTime, juce::Time (0));
        EXPECT_TRUE (d.isInstrument);
    }
}

TEST (HelperLookup, FirstOfTheSevenPlacesElseTheProgramItself)
{
    corvanta::test::TempFolder temp;
    // U3 is the third folder above D, U4 the fourth.
    const auto d = temp.file ("u4/u3/x/y/bin");
    d.createDirectory();
    const auto exe = d.getChildFile ("Corvanta");
    exe.create();
    const auto u3 = temp.file ("u4/u3");
    const auto u4 = temp.file ("u4");

    EXPECT_EQ (findPluginScanHelper (exe), exe);

    const juce::File places[] = {
        u4.getChildFile ("Build-Win/Release/CorvantaPluginScan"),
        u4.getChildFile ("Build-Win/Debug/CorvantaPluginScan"),
        u4.getChildFile ("Build-Win/CorvantaPluginScan_artefacts/CorvantaPluginScan"),
        u4.getChildFile ("build/CorvantaPluginScan_artefacts/CorvantaPluginScan"),
        u4.getChildFile ("CorvantaPluginScan_artefacts/CorvantaPluginScan"),
        u3.getChildFile ("CorvantaPluginScan_artefacts/CorvantaPluginScan"),
        d.getChildFile ("CorvantaPluginScan"),
    };
    // Each place wins over every place after it in the search order.
    for (const auto& place : places)
    {
        place.getParentDirectory().createDirectory();
        place.create();
        EXPECT_EQ (findPluginScanHelper (exe), place);
    }
    // A folder of the helper's name does not count.
    d.getChildFile ("CorvantaPluginScan").deleteFile();
    d.getChildFile ("CorvantaPluginScan").createDirectory();
    EXPECT_EQ (findPluginScanHelper (exe), places[5]);
}

TEST (HelperLookup, ToggleCaption)
{
    EXPECT_EQ (pluginScanToggleText (true), juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb4 Hide plugin scan")));
    EXPECT_EQ (pluginScanToggleText (false), juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xbe Plugin scan...")));
}
} // namespace
