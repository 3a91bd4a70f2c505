/*
 * Checks how the catalogue turns a plugin description, its bundle size and its recorded stability
 * reason into a load policy, and how those stability records are merged, stored and converted. The
 * big policy test runs a table of rows through one catalogue, clearing the row's records first,
 * and compares whole policies as text. The record tests fetch a second catalogue from the fixture
 * with reopen() and call loadPluginStability() on it, so that they see what a restart reads from
 * the file. The other tests call the free functions for risk names, vendor lists, reason tags and
 * bundle sizes directly.
 */
#include "CatalogueTestSupport.h"

#include "plugins/PluginLoadPolicy.h"
#include "plugins/PluginTextRules.h"

#include <unistd.h>

using corvanta::test::CatalogueFixture;
using corvanta::test::makeDescription;
using Policy = PluginCatalogue::PluginLoadPolicy;

namespace
{
/** A bundle folder of exactly `bytes` bytes, spread over two files. */
juce::File makeBundle (const juce::File& folder, const juce::String& name, juce::int64 bytes)
{
    auto bundle = folder.getChildFile (name);
    auto binary = bundle.getChildFile ("Contents/x86_64-linux/plugin.so");
    binary.getParentDirectory().createDirectory();
    // Rounds down, and the second file gets the remainder, so odd sizes come out exact: 52428801
    // splits into 26214400 and 26214401.
    const auto first = bytes / 2;
    {
        // The stream has its own scope so that it is closed before the size is set through the
        // path below.
        juce::FileOutputStream out (binary);
        // An existing file is opened for appending, so going back to the start is what makes
        // truncate() empty it.
        out.setPosition (0);
        out.truncate();
    }
    // Sparse files: the size counts, the disk does not fill.
    EXPECT_EQ (::truncate (binary.getFullPathName().toRawUTF8(), (off_t) first), 0);
    // The second part lies in a sibling folder, so the total is right only if the size function
    // adds up files from several subfolders.
    auto resource = bundle.getChildFile ("Contents/Resources/data.bin");
    resource.getParentDirectory().createDirectory();
    // ::truncate does not create a missing file, so it has to exist first.
    resource.create();
    EXPECT_EQ (::truncate (resource.getFullPathName().toRawUTF8(), (off_t) (bytes - first)), 0);
    // A file of zero bytes must not change the total.
    bundle.getChildFile ("Contents/empty").create();
    return bundle;
}

// Builds an expected policy. The flags are pointers to members, so a row names just those that
// must be on; a flag that is not named keeps the default of a fresh Policy and cannot be switched
// off here.
Policy make (int risk, int settle, int warmup, std::initializer_list<bool Policy::*> flags)
{
    Policy p;
    p.risk = risk, p.settleMs = settle, p.warmupBlocks = warmup;
    for (auto flag : flags)
        p.*flag = true;
    return p;
}

// Renders a policy as one line, so a failed comparison shows the differing field by name. The
// table compares these texts, so a new policy field has to be added here to show up in that
// comparison.
juce::String describe (const Policy& p)
{
    juce::String s;
    s << "risk=" << p.risk << " settle=" << p.settleMs << " warmup=" << p.warmupBlocks << " isolated=" << (int) p.isolated
      << " requireIsolated=" << (int) p.requireIsolated << " generic=" << (int) p.genericEditor
      << " pauseOpen=" << (int) p.pauseDeviceOnUiOpen << " pauseClose=" << (int) p.pauseDeviceOnUiClose
      << " skipWarmup=" << (int) p.skipWarmupProcessBlock << " audioThreadWarmup=" << (int) p.requireAudioThreadForWarmup
      << " strict=" << (int) p.strictBlockSizeMatch << " avae=" << (int) p.useAVAudioEngineRendering
      << " noBounds=" << (int) p.noUiBoundsPersistence << " simpleEmbed=" << (int) p.policySimpleUiEmbed;
    return s;
}
} // namespace

TEST (PluginLoadPolicy, DescriptionReasonAndBundleSizeTable)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    // 52428800 is 50 * 1024 * 1024, the largest size still treated as small. The second bundle is
    // one byte over, and that alone moves the same VST3 from risk 0 and settle 200 to risk 1 and
    // settle 2200.
    const auto small = makeBundle (f.temp.folder, "Small.vst3", 52428800);
    const auto large = makeBundle (f.temp.folder, "Large.vst3", 52428801);
    // Checks the helper and the size function together first, since a wrong size here would make
    // the size rows below meaningless.
    EXPECT_EQ (pluginBundleSizeBytes (small.getFullPathName()), 52428800);
    EXPECT_EQ (pluginBundleSizeBytes (large.getFullPathName()), 52428801);

    using P = Policy;
    struct Row
    {
        const char* label;
        juce::PluginDescription description;
        // Empty means that no stability is recorded for the row at all, which is not the same as a
        // record with an empty reason.
        const char* reason;
        Policy expected;
    };
    const auto smallPath = small.getFullPathName();
    const auto largePath = large.getFullPathName();
    // Several rows combine inputs to pin down which one wins. With the reason "history-crash", the
    // Spectrasonics row keeps risk 1 and settle 2200, while Vital gets risk 2 and settle 1500. The
    // CLAP row with the large bundle, the same vendor and two reasons still ends at settle 400 and
    // warmup 0.
    const Row rows[] = {
        { "plain VST3 in a 50 MiB bundle", makeDescription ("Synth", "VST3", smallPath), "", make (0, 200, 4, {}) },
        { "one byte more is large", makeDescription ("Synth", "VST3", largePath), "", make (1, 2200, 20, { &P::strictBlockSizeMatch }) },
        { "untested AudioUnit", makeDescription ("Synth", "AudioUnit", "/x/Synth.component"), "", make (1, 600, 8, {}) },
        { "heavy vendor wins over crash history", makeDescription ("Keys", "VST3", smallPath, "Spectrasonics"), "history-crash",
          make (1, 2200, 20, { &P::strictBlockSizeMatch, &P::noUiBoundsPersistence, &P::policySimpleUiEmbed, &P::pauseDeviceOnUiOpen, &P::pauseDeviceOnUiClose }) },
        { "PLAY inside a longer vendor", makeDescription ("Strings", "VST3", smallPath, "DisplayWorks"), "", make (1, 2200, 20, { &P::strictBlockSizeMatch }) },
        { "Output inside a longer vendor", makeDescription ("Strings", "VST3", smallPath, "Outputs Inc"), "", make (1, 2200, 20, { &P::strictBlockSizeMatch }) },
        { "sandbox timeout is high risk", makeDescription ("Synth", "VST3", smallPath), "sandbox-timeout",
          make (2, 1500, 16, { &P::isolated, &P::strictBlockSizeMatch }) },
        { "slow load", makeDescription ("Synth", "VST3", smallPath), "preflight-timeout", make (1, 1200, 12, { &P::strictBlockSizeMatch }) },
        { "Space maker counts as pace", makeDescription ("Synth", "VST3", smallPath, "Spacey Sounds"), "",
          make (2, 1800, 4, { &P::isolated, &P::requireAudioThreadForWarmup, &P::strictBlockSizeMatch, &P::skipWarmupProcessBlock }) },
        { "protected AU pauses the device", makeDescription ("Protected Synth", "AudioUnit", "/x/a.component"), "",
          make (2, 1800, 8, { &P::isolated, &P::requireAudioThreadForWarmup, &P::strictBlockSizeMatch, &P::skipWarmupProcessBlock, &P::pauseDeviceOnUiOpen, &P::pauseDeviceOnUiClose }) },
        { "Vital with a crash history keeps the device", makeDescription ("Vital", "VST3", smallPath), "history-crash",
          make (2, 1500, 16, { &P::isolated, &P::strictBlockSizeMatch, &P::noUiBoundsPersistence, &P::policySimpleUiEmbed }) },
        { "CLAP ignores vendor, size and history rows", makeDescription ("Keys", "CLAP", largePath, "Spectrasonics"), "history-crash; sandbox-timeout",
          make (1, 400, 0, { &P::skipWarmupProcessBlock, &P::strictBlockSizeMatch, &P::noUiBoundsPersistence, &P::policySimpleUiEmbed, &P::pauseDeviceOnUiOpen, &P::pauseDeviceOnUiClose }) },
        { "CLAP without history", makeDescription ("Synth", "CLAP", "/x/a.clap"), "", make (1, 400, 0, { &P::skipWarmupProcessBlock }) },
        { "CLAP Vital with a crash history", makeDescription ("Vital", "CLAP", "/x/vital.clap"), "recovered-after-previous-host-crash",
          make (1, 400, 0, { &P::skipWarmupProcessBlock, &P::strictBlockSizeMatch, &P::noUiBoundsPersistence, &P::policySimpleUiEmbed }) },
        { "CLAP quirk plugin", makeDescription ("ExtraBold", "CLAP", "/x/ExtraBold.clap"), "",
          make (1, 400, 0, { &P::skipWarmupProcessBlock, &P::strictBlockSizeMatch, &P::noUiBoundsPersistence, &P::policySimpleUiEmbed, &P::pauseDeviceOnUiOpen, &P::pauseDeviceOnUiClose }) },
        { "Softube AU on the isolated list", makeDescription ("Modular", "AudioUnit", "/x/m.component", "Softube"), "",
          make (2, 1800, 8, { &P::isolated, &P::requireAudioThreadForWarmup, &P::strictBlockSizeMatch, &P::skipWarmupProcessBlock, &P::pauseDeviceOnUiOpen, &P::pauseDeviceOnUiClose }) },
        { "Roland product AU", makeDescription ("ZENOLOGY", "AudioUnit", "/x/z.component", "Roland"), "",
          make (1, 600, 8, { &P::noUiBoundsPersistence, &P::pauseDeviceOnUiOpen, &P::pauseDeviceOnUiClose, &P::strictBlockSizeMatch }) },
        { "allow-listed protected AU", makeDescription ("MiniFreak V protect", "AudioUnit", "/x/mf.component", "Arturia"), "",
          make (2, 1800, 8, { &P::isolated, &P::requireAudioThreadForWarmup, &P::strictBlockSizeMatch, &P::skipWarmupProcessBlock }) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        // The rows share one catalogue and some share a description, so a reason left by an
        // earlier row would count for a later one. A record is kept under the identifier key and
        // under the file key, so both are cleared.
        c.resetPluginStabilityOnRestore (pluginIdentifierKey (row.description));
        c.resetPluginStabilityOnRestore (pluginFileKey (row.description));
        if (juce::String (row.reason).isNotEmpty())
            c.setPluginStability (row.description, "warn", row.reason);
        const auto policy = c.computePluginLoadPolicy (row.description);
        // The text comparison gives a readable failure; the next check uses the policy's own
        // equality instead.
        EXPECT_EQ (describe (policy), describe (row.expected));
        EXPECT_EQ (policy, c.computePluginLoadPolicy (row.description)); // nothing remembered between calls
    }
}

TEST (PluginLoadPolicy, NamesAndListsOfTheFacts)
{
    EXPECT_EQ (pluginRiskName (0), "low");
    EXPECT_EQ (pluginRiskName (1), "medium");
    EXPECT_EQ (pluginRiskName (2), "high");
    // A value outside 0 to 2 is named "medium" and is not an error.
    EXPECT_EQ (pluginRiskName (7), "medium");
    EXPECT_TRUE (matchesRolandProductList ("jp.co.roland.px"));
    // The product name sits inside a longer text here, so a match does not need the whole string.
    EXPECT_TRUE (matchesRolandProductList ("the system 100 model"));
    EXPECT_FALSE (matchesRolandProductList ("juno"));
    EXPECT_TRUE (isHeavySampleLibraryVendor ("east west sounds"));
    EXPECT_FALSE (isHeavySampleLibraryVendor ("Arturia"));
    // An empty path and a missing bundle both count as 0 bytes.
    EXPECT_EQ (pluginBundleSizeBytes (""), 0);
    EXPECT_EQ (pluginBundleSizeBytes ("/no/such/bundle.vst3"), 0);
    // A folder that is not a plugin bundle is never walked (a damaged record could name "/").
    EXPECT_EQ (pluginBundleSizeBytes ("/"), 0);
    EXPECT_EQ (pluginBundleSizeBytes ("/usr"), 0);
}

TEST (PluginLoadPolicy, BundleSizeWalkEndsOnASymlinkLoop)
{
    corvanta::test::TempFolder temp;
    auto bundle = temp.file ("Loop.vst3");
    bundle.getChildFile ("Contents").createDirectory();
    bundle.getChildFile ("Contents/a.bin").replaceWithText ("12345");
    // The link inside the bundle points back at the bundle, so following it blindly would go
    // through Contents/again/Contents/again without end. This is an ASSERT because without the
    // link the test would prove nothing.
    ASSERT_TRUE (bundle.createSymbolicLink (bundle.getChildFile ("Contents/again"), true));
    // The point is that the call returns. The 5 bytes are those of a.bin; the lower bound leaves
    // open whether they are counted again through the link.
    EXPECT_GE (pluginBundleSizeBytes (bundle.getFullPathName()), 5);
}

TEST (PluginStabilityRecords, TagsAndStatesTable)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto d = makeDescription ("Synth", "VST3", "/x/Synth.vst3");

    // The steps of this test build on each other, so their order matters. It begins with a plugin
    // without a record, which reads as "untested" with no reason.
    EXPECT_EQ (c.getPluginStabilityState (d), "untested");
    EXPECT_EQ (c.getPluginStabilityReason (d), "");

    // A state of blanks is ignored: nothing is stored under either key, and the reason "x" is lost
    // with it.
    c.setPluginStability (d, "  ", "x");
    EXPECT_EQ (c.getStabilityStateForKey (pluginIdentifierKey (d)), "untested");
    EXPECT_EQ (c.getStabilityStateForKey (pluginFileKey (d)), "untested");

    c.setPluginStability (d, "warn", "history-crash; sandbox-timeout");
    // The new reason replaces the old one, so "sandbox-timeout" goes, but "history-crash" is
    // carried over and placed behind the new text.
    c.setPluginStability (d, "ok", "create-instance-failed");
    EXPECT_EQ (c.getPluginStabilityReason (d), "create-instance-failed; history-crash");
    EXPECT_EQ (c.getStabilityReasonForKey (pluginFileKey (d)), "create-instance-failed; history-crash");

    c.addPluginHistoryTag (d, "history-slow-load");
    // Tags are compared without regard to case, so this second call adds nothing and the first
    // spelling stays.
    c.addPluginHistoryTag (d, "HISTORY-SLOW-LOAD");
    EXPECT_EQ (c.getPluginStabilityReason (d), "create-instance-failed; history-crash; history-slow-load");
    // This works on the returned text; the record keeps its tag, as the last check of the test
    // shows.
    EXPECT_EQ (removeSlowLoadHistoryTag (c.getPluginStabilityReason (d)), "create-instance-failed; history-crash");

    // A history tag for a plugin without a state survives a restart as "untested".
    const auto fresh = makeDescription ("Fresh", "VST3", "/x/Fresh.vst3");
    c.recordCrashHistory (fresh);
    // The test asks for no save before this, so what the new catalogue reads must have reached the
    // file as part of the earlier calls.
    auto& again = f.reopen();
    again.loadPluginStability();
    EXPECT_EQ (again.getPluginStabilityState (fresh), "untested");
    EXPECT_EQ (again.getPluginStabilityReason (fresh), "history-crash");
    EXPECT_EQ (again.getPluginStabilityReason (d), "create-instance-failed; history-crash; history-slow-load");
}

TEST (PluginStabilityRecords, QuotesInAReasonDoNotSwallowTags)
{
    // A creation error that names "Studio's Plugins" has one apostrophe and no partner for it.
    const juce::String reason = "Could not load /home/u/Studio's Plugins/x.vst3; history-slow-load; other";
    EXPECT_EQ (removeSlowLoadHistoryTag (reason), "Could not load /home/u/Studio's Plugins/x.vst3; other");
    // The tag is found although an unpaired apostrophe stands before it, so the reason comes back
    // unchanged and not with a second copy.
    EXPECT_EQ (addHistoryTagToReason ("history-slow-load", reason), reason);

    // Two apostrophes form a pair here and leave a loose "s" behind, which must not hide the end
    // of the text from the tag search.
    juce::String newReason = "create failed at 'Studio's";
    preserveCrashHistoryTag ("history-crash", newReason);
    EXPECT_EQ (newReason, "create failed at 'Studio's; history-crash");
    juce::String again = newReason;
    preserveCrashHistoryTag ("history-crash", again);
    EXPECT_EQ (again, newReason); // not added twice

    // Paired quotes still protect a ";" inside them.
    EXPECT_EQ (splitReasonTags ("a; \"b; c\"; d").size(), 3);
}

TEST (PluginStabilityRecords, LegacyStatesAreConvertedOnRead)
{
    CatalogueFixture f;
    struct Row
    {
        const char* key;
        const char* state;
        const char* reason;
        const char* expected;
    };
    // An "unstable" state becomes "warn" for the exit, preflight-crash and sandbox-timeout reasons
    // and stays for "history-crash". The "weird" row has an exit reason too, which shows that the
    // state has to be "unstable" for a conversion.
    const Row rows[] = {
        { "/a", "unstable", "exit-3", "warn" },
        { "/b", "unstable", "preflight-crash", "warn" },
        { "/c", "unstable", "sandbox-timeout", "warn" },
        { "/d", "unstable", "history-crash", "unstable" },
        { "/e", "unstable", "Sandbox-timeout", "unstable" }, // case-sensitive
        { "/f", "weird", "exit-1", "weird" },
    };
    // The element names are in lower case on purpose: the load must accept them, although the file
    // it writes back uses upper case, as the XPath checks below show.
    juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<plugin_stability>\r\n";
    for (auto& r : rows)
        xml << "<entry key=\"" << r.key << "\" state=\"" << r.state << "\" reason=\"" << r.reason << "\"/>\r\n";
    // Two damaged entries, one with a blank key and one without a state. Neither may stop the load
    // or turn up as a usable record.
    xml << "<ENTRY key=\"  \" state=\"ok\"/>\r\n<ENTRY key=\"/nostate\" reason=\"x\"/>\r\n</plugin_stability>\r\n";
    // The file must be in place before the load below, as that is when it is read.
    f.data ("plugin-stability.xml").replaceWithText (xml);

    auto& c = f.reopen();
    c.loadPluginStability();
    for (auto& r : rows)
        EXPECT_EQ (c.getStabilityStateForKey (r.key), r.expected) << r.key;
    EXPECT_EQ (c.getStabilityStateForKey ("/nostate"), "untested");
    EXPECT_FALSE (c.getPluginStabilityStates().contains (""));

    // A conversion is written back by the load itself: the file now says "warn".
    EXPECT_NE (f.data ("plugin-stability.xml").loadFileAsString(), xml);
    // XPath names are case-sensitive, so this also shows that the elements were rewritten in upper
    // case.
    EXPECT_EQ (corvanta::test::xmllintXPath (f.data ("plugin-stability.xml"), "string(/PLUGIN_STABILITY/ENTRY[@key='/a']/@state)").trim(), "warn");
    // A second load starts from the converted file and must leave "warn" as it is.
    auto& reread = f.reopen();
    reread.loadPluginStability();
    EXPECT_EQ (reread.getStabilityStateForKey ("/a"), "warn");
    EXPECT_TRUE (corvanta::test::xmllintAccepts (f.data ("plugin-stability.xml")));
    EXPECT_EQ (corvanta::test::xmllintXPath (f.data ("plugin-stability.xml"), "string(/PLUGIN_STABILITY/ENTRY[@key='/d']/@state)").trim(), "unstable");
}
