// Every reader of the catalogue's files over every truncation and byte flips of a valid file:
// nothing crashes (AddressSanitizer and UBSan in the sanitize build), no empty key is loaded, and
// the policy of every loaded plugin computes.

#include "CatalogueTestSupport.h"

#include "plugins/HostListFiles.h"
#include "plugins/PluginTextRules.h"
#include "plugins/ScanFailureList.h"

#include <functional>

using corvanta::test::makeDescription;

namespace
{
void checkLoadedState (PluginCatalogue& c)
{
    for (auto& type : c.knownPluginList.getTypes())
    {
        EXPECT_TRUE (type.fileOrIdentifier.trim().isNotEmpty());
        const auto policy = c.computePluginLoadPolicy (type);
        EXPECT_TRUE (policy.risk >= 0 && policy.risk <= 2);
        c.isQuarantined (type);
        c.isIsolationRequired (type);
    }
    for (auto& entry : c.quarantineEntries)
        EXPECT_TRUE (quarantineEntryKey (entry).isNotEmpty());
    for (auto& entry : c.pluginFormatPreferences.getEntries())
        EXPECT_TRUE (entry.key.isNotEmpty() && entry.value.isNotEmpty());
    const auto states = c.getPluginStabilityStates();
    for (auto& [key, state] : states.getEntries())
    {
        EXPECT_TRUE (key.isNotEmpty());
        c.computePluginLoadPolicy (makeDescription ("x", "VST3", key));
    }
    for (auto* list : { &c.isolatedHostListEntries, &c.nativeUiAllowListEntries })
        for (auto& entry : *list)
            EXPECT_TRUE (entry.isNotEmpty());
}

/** Runs `read` over every truncation and a byte flip at every position of `original`. */
void fuzzFile (const juce::File& file, const juce::MemoryBlock& original, const std::function<void()>& read)
{
    const auto* bytes = static_cast<const uint8_t*> (original.getData());
    const size_t size = original.getSize();
    for (size_t length = 0; length <= size; ++length)
    {
        file.replaceWithData (bytes, length);
        read();
    }
    for (size_t position = 0; position < size; ++position)
    {
        // Low and high bits in turn: a changed letter or digit, and a byte that is no longer ASCII.
        juce::MemoryBlock flipped (original);
        static_cast<uint8_t*> (flipped.getData())[position] ^= (position % 2 == 0 ? 0x01 : 0x80);
        file.replaceWithData (flipped.getData(), flipped.getSize());
        read();
    }
}

/** A data folder in memory when the machine has one: every recovery and conversion in the loop
    below saves a file, and each save syncs it to disk. */
struct FuzzFolder
{
    FuzzFolder()
    {
        const juce::File shm ("/dev/shm");
        if (shm.isDirectory() && shm.hasWriteAccess())
        {
            std::string pattern = shm.getChildFile ("corvanta-fuzz-XXXXXX").getFullPathName().toStdString();
            if (mkdtemp (pattern.data()) != nullptr)
                folder = juce::File (pattern);
        }
        if (folder == juce::File())
        {
            fallback = std::make_unique<corvanta::test::TempFolder>();
            folder = fallback->folder;
        }
    }
    ~FuzzFolder()
    {
        if (fallback == nullptr)
            folder.deleteRecursively();
    }
    juce::File folder;
    std::unique_ptr<corvanta::test::TempFolder> fallback;
};
} // namespace

TEST (CatalogueReaders, SurviveTruncationsAndByteFlips)
{
    FuzzFolder fuzz;
    ScopedUserDataFolderForTesting scopedData { fuzz.folder.getChildFile ("Corvanta") };
    PluginCatalogue c;
    c.initPluginDataFiles();

    // Valid files of every kind; plugin paths that do not exist keep the policy's bundle walk short.
    const auto a = makeDescription ("Alpha \"&<'", "VST3", "/nonexistent/Alpha.vst3", "Spectrasonics");
    const auto b = makeDescription ("Beta", "CLAP", "/nonexistent/Beta.clap");
    c.knownPluginList.addType (a);
    c.knownPluginList.addType (b);
    c.saveKnownPluginListCache();
    c.quarantinePlugins (b, "reason");
    c.quarantineEntries.add ("t | n (f) | r | __CV_QNAME__:Gamma");
    c.saveQuarantineList();
    c.setPluginStability (a, "unstable", "exit-3; history-crash");
    c.setPluginFormatPreference ("Alpha", "VST3");
    c.savePluginHostFlags();
    c.ensureScanFailureListFile();
    c.scanFailureListFile.replaceWithText ("/nonexistent/Alpha.vst3|x\n/nonexistent/Beta.clap");
    c.writeReprepareSentinel (a);
    const auto sentinelBytes = corvanta::test::bytesOf (c.pluginRuntimeStateFile);

    struct Reader
    {
        juce::File file;
        std::function<void()> read;
    };
    const Reader readers[] = {
        { c.pluginCacheFile, [&] { c.knownPluginList.clear(); c.loadKnownPluginListCache(); } },
        { c.quarantineListFile, [&] { c.loadQuarantineList(); } },
        { c.quarantineDescriptionsFile, [&] {
              juce::PluginDescription d;
              if (c.findQuarantinedDescription (b.fileOrIdentifier, d))
                  c.computePluginLoadPolicy (d);
          } },
        { c.pluginStabilityFile, [&] { c.loadPluginStability(); } },
        { c.pluginFormatPreferencesFile, [&] { c.loadPluginFormatPreferences(); } },
        { c.pluginHostFlagsFile, [&] { c.loadPluginHostFlags(); } },
        { c.isolatedHostListFile, [&] { c.ensureIsolatedHostListFile(); } },
        { c.nativeUiAllowListFile, [&] { c.ensureNativeUiAllowListFile(); } },
        { c.scanFailureListFile, [&] {
              for (auto& entry : readScanFailureList (c.scanFailureListFile))
                  EXPECT_TRUE (entry.isNotEmpty());
          } },
    };

    for (auto& reader : readers)
    {
        SCOPED_TRACE (reader.file.getFileName());
        const auto original = corvanta::test::bytesOf (reader.file);
        ASSERT_GT (original.getSize(), 0u);
        fuzzFile (reader.file, original, [&] {
            reader.read();
            checkLoadedState (c);
        });
    }

    // The sentinel is deleted by every recovery: plant each variant afresh.
    fuzzFile (c.pluginRuntimeStateFile, sentinelBytes, [&] {
        c.recoverFromPreviousPluginCrash();
        EXPECT_FALSE (c.pluginRuntimeStateFile.exists());
        checkLoadedState (c);
    });
}
