#include "CatalogueTestSupport.h"

#include "plugins/PluginLoadPolicy.h"
#include "plugins/PluginSearchFolders.h"
#include "plugins/ScanFailureList.h"

using corvanta::test::CatalogueFixture;
using corvanta::test::makeDescription;

namespace
{
juce::File makeFile (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText ("x");
    return f;
}

juce::File makeVst3Bundle (const juce::File& f)
{
    makeFile (f.getChildFile ("Contents/x86_64-linux/" + f.getFileNameWithoutExtension() + ".so"));
    makeFile (f.getChildFile ("Contents/Resources/inner.clap")); // never offered through the bundle walk
    return f;
}

juce::StringArray namesBelow (const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray names;
    for (auto& f : files)
        names.add (f.getRelativePathFrom (root));
    return names;
}
} // namespace

TEST (ScanCandidates, FolderTreeRulesTable)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto root = f.temp.file ("plugins");
    const auto other = f.temp.file ("other");
    makeVst3Bundle (root.getChildFile ("A.vst3"));
    makeFile (root.getChildFile ("deep/er/B.vst3"));            // a single-file VST3
    makeFile (root.getChildFile ("deep/C.clap"));
    makeFile (root.getChildFile ("deep/D.vst"));                // VST2: never
    makeFile (root.getChildFile ("deep/E.component/Contents/Info.plist"));
    makeFile (root.getChildFile ("notes.txt"));
    makeFile (root.getChildFile ("Known.clap"));
    makeFile (root.getChildFile ("Quarantined.clap"));
    makeFile (root.getChildFile ("NotInstrument.clap"));
    makeFile (root.getChildFile ("Failed1.clap"));
    makeFile (root.getChildFile ("z/Failed2.vst3"));
    makeFile (other.getChildFile ("Quarantined.clap"));        // same name, other folder
    // A symlink loop below a search folder must not hang the walk.
    ASSERT_TRUE (root.createSymbolicLink (root.getChildFile ("deep/loop"), true));

    const auto known = root.getChildFile ("Known.clap");
    known.setLastModificationTime (juce::Time (1600000000000));
    auto knownType = makeDescription ("Known", "CLAP", known.getFullPathName());
    knownType.lastFileModTime = juce::Time (1600000000000);
    c.knownPluginList.addType (knownType);

    c.quarantineEntries = { "t | Q (CLAP) | r | " + root.getChildFile ("QUARANTINED.clap").getFullPathName() };
    c.setPluginStability (makeDescription ("N", "CLAP", root.getChildFile ("NotInstrument.clap").getFullPathName()), "ok",
                          "not-an-instrument");
    c.ensureScanFailureListFile();
    c.scanFailureListFile.replaceWithText (root.getChildFile ("z/Failed2.vst3").getFullPathName() + "|x\n"
                                           + root.getChildFile ("failed1.CLAP").getFullPathName());

    // The same folder twice and the parent of both: every file once.
    c.pluginSearchFoldersText = root.getFullPathName() + ";\n" + other.getFullPathName() + ",\"" + root.getFullPathName() + "\"\n"
                              + f.temp.folder.getFullPathName();
    c.scanFilterToggles = { true, true, true, true };

    auto names = namesBelow (c.collectPluginScanCandidates(), f.temp.folder);
    names.sort (false);
    juce::StringArray expected { "other/Quarantined.clap", "plugins/A.vst3", "plugins/A.vst3/Contents/Resources/inner.clap",
                                 "plugins/deep/C.clap", "plugins/deep/E.component",
                                 "plugins/deep/er/B.vst3", "plugins/Failed1.clap", "plugins/z/Failed2.vst3" };
    expected.sort (false);
    EXPECT_EQ (names, expected);

    // Failed files come last, in discovery order.
    const auto ordered = namesBelow (c.collectPluginScanCandidates(), f.temp.folder);
    ASSERT_EQ (ordered.size(), 8);
    EXPECT_TRUE (ordered[6] == "plugins/Failed1.clap" || ordered[6] == "plugins/z/Failed2.vst3");
    EXPECT_TRUE (ordered[7] == "plugins/Failed1.clap" || ordered[7] == "plugins/z/Failed2.vst3");

    // A new modification time makes a known file a candidate again; a changed non-instrument stays out.
    known.setLastModificationTime (juce::Time (1700000000000));
    root.getChildFile ("NotInstrument.clap").setLastModificationTime (juce::Time (1700000000000));
    EXPECT_TRUE (c.collectPluginScanCandidates().contains (known));
    EXPECT_FALSE (c.collectPluginScanCandidates().contains (root.getChildFile ("NotInstrument.clap")));

    // The filters.
    struct Row
    {
        PluginCatalogue::ScanFilterToggles toggles;
        int vst3, component, clap;
    };
    const Row rows[] = { { { true, false, false, false }, 3, 0, 0 },
                         { { false, true, false, false }, 0, 1, 0 },
                         { { false, false, true, true }, 0, 0, 5 } };
    for (auto& row : rows)
    {
        c.scanFilterToggles = row.toggles;
        int vst3 = 0, component = 0, clap = 0;
        for (auto& file : c.collectPluginScanCandidates())
        {
            vst3 += file.hasFileExtension ("vst3");
            component += file.hasFileExtension ("component");
            clap += file.hasFileExtension ("clap");
        }
        EXPECT_EQ (vst3, row.vst3);
        EXPECT_EQ (component, row.component);
        EXPECT_EQ (clap, row.clap);
    }
}

TEST (ScanCandidates, ClapSearchReachesIntoBundlesOnlyWithTheClapFilter)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto root = f.temp.file ("p");
    makeVst3Bundle (root.getChildFile ("A.vst3"));
    c.pluginSearchFoldersText = root.getFullPathName();
    c.scanFilterToggles = { true, false, true, false };
    EXPECT_EQ (namesBelow (c.collectPluginScanCandidates(), root), (juce::StringArray { "A.vst3", "A.vst3/Contents/Resources/inner.clap" }));
    c.scanFilterToggles = { true, false, false, false };
    EXPECT_EQ (namesBelow (c.collectPluginScanCandidates(), root), juce::StringArray { "A.vst3" });
}

TEST (ScanCandidates, RealZamBundlesAreCandidates)
{
    if (! juce::File ("/usr/lib/vst3/ZamComp.vst3").isDirectory() || ! juce::File ("/usr/lib/clap/ZamComp.clap").existsAsFile())
        GTEST_SKIP() << "zam-plugins not installed";
    CatalogueFixture f;
    auto& c = f.reopen();
    c.pluginSearchFoldersText = "/usr/lib/vst3;\n/usr/lib/clap";
    const auto candidates = c.collectPluginScanCandidates();
    EXPECT_TRUE (candidates.contains (juce::File ("/usr/lib/vst3/ZamComp.vst3")));
    EXPECT_TRUE (candidates.contains (juce::File ("/usr/lib/clap/ZamComp.clap")));
    for (auto& file : candidates)
        EXPECT_FALSE (file.getFullPathName().contains ("ZamComp.vst3/")) << file.getFullPathName();

    const auto bundleSize = pluginBundleSizeBytes ("/usr/lib/vst3/ZamComp.vst3");
    const auto binary = juce::File ("/usr/lib/vst3/ZamComp.vst3/Contents/x86_64-linux/ZamComp.so");
    EXPECT_GE (bundleSize, binary.getSize());
    EXPECT_GT (bundleSize, 0);
    EXPECT_EQ (pluginBundleSizeBytes ("/usr/lib/clap/ZamComp.clap"), juce::File ("/usr/lib/clap/ZamComp.clap").getSize());
}

TEST (SearchFolders, TokensDefaultsAndAddFolder)
{
    CatalogueFixture f;
    auto& c = f.reopen();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    c.useDefaultPluginSearchFolders();
    EXPECT_EQ (c.pluginSearchFoldersText, home.getChildFile (".vst3").getFullPathName() + ";\n/usr/lib/vst3;\n/usr/local/lib/vst3;\n"
                                              + home.getChildFile (".clap").getFullPathName() + ";\n/usr/lib/clap;\n/usr/local/lib/clap");
    for (auto& folder : c.getPluginSearchFolders())
        EXPECT_TRUE (folder.isDirectory());

    EXPECT_EQ (searchFolderForToken ("~"), home);
    EXPECT_EQ (searchFolderForToken ("~/x/y"), home.getChildFile ("x/y"));
    EXPECT_EQ (searchFolderForToken ("relative/path"), juce::File());

    // One apostrophe in a folder name neither hides it nor the folders after it.
    const auto studio = f.temp.file ("Studio's Plugins");
    const auto later = f.temp.file ("later; folder");
    const auto last = f.temp.file ("Bob's last");
    for (auto& folder : { studio, later, last })
        folder.createDirectory();
    c.pluginSearchFoldersText = "/no/such/folder";
    c.addChosenPluginSearchFolder (studio);
    c.addChosenPluginSearchFolder (later);
    c.addChosenPluginSearchFolder (last);
    c.addChosenPluginSearchFolder (last);                  // once only
    c.addChosenPluginSearchFolder (f.temp.file ("gone")); // a folder that is not there changes nothing
    EXPECT_EQ (c.pluginSearchFoldersText, "/no/such/folder;\n" + studio.getFullPathName() + ";\n\"" + later.getFullPathName() + "\";\n"
                                              + last.getFullPathName());
    EXPECT_EQ (c.getPluginSearchFolders(), (juce::Array<juce::File> { studio, later, last }));

    makeFile (studio.getChildFile ("S.clap"));
    makeFile (last.getChildFile ("L.clap"));
    EXPECT_EQ (c.collectPluginScanCandidates(), (juce::Array<juce::File> { studio.getChildFile ("S.clap"), last.getChildFile ("L.clap") }));
}

TEST (ScanFailureList, ReadAndRemove)
{
    corvanta::test::TempFolder temp;
    const auto list = temp.file ("plugin-scan-failures.txt");
    EXPECT_TRUE (readScanFailureList (list).isEmpty());
    EXPECT_TRUE (readScanFailureList (temp.folder).isEmpty());

    removeScanFailure (list, "/not/there.vst3");
    EXPECT_TRUE (list.existsAsFile());
    EXPECT_EQ (list.getSize(), 0);

    list.replaceWithText (" /A/x.vst3 | reason\n\n/b/y.clap\r\n/a/X.VST3\r/c/z.clap  ");
    removeScanFailure (list, " /a/x.vst3 ");
    EXPECT_EQ (list.loadFileAsString(), "/b/y.clap\r\n/c/z.clap");
    removeScanFailure (list, "");
    EXPECT_EQ (list.loadFileAsString(), "/b/y.clap\r\n/c/z.clap");
}
