// The plugin files "Scan for Plugins" vets: new or changed plugin files below the search folders,
// minus quarantined ones and known non-instruments, with earlier failures last.

#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"
#include "plugins/ScanFailureList.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hashCode64(); }
};

struct DirectoryId
{
    dev_t device;
    ino_t inode;
    bool operator== (const DirectoryId& o) const noexcept { return device == o.device && inode == o.inode; }
};

class CandidateCollector
{
public:
    CandidateCollector (const PluginCatalogue::ScanFilterToggles& filters) : toggles (filters) {}

    juce::StringArray quarantinedKeys;
    std::unordered_set<juce::String, StringHash> nonInstrumentPaths;
    std::unordered_map<juce::String, juce::int64, StringHash> knownTimes;
    juce::Array<juce::File> accepted;

    void walk (const juce::File& folder)
    {
        std::vector<DirectoryId> ancestors;
        walkLevel (folder, ancestors);
    }

    void offerClapFilesBelow (const juce::File& folder)
    {
        for (auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*.clap",
                                              juce::File::FollowSymlinks::noCycles))
            offer (f, f.getLastModificationTime());
    }

private:
    static bool directoryId (const juce::File& folder, DirectoryId& id)
    {
        struct stat info {};
        if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
            return false;
        id = { info.st_dev, info.st_ino };
        return true;
    }

    void walkLevel (const juce::File& folder, std::vector<DirectoryId>& ancestors)
    {
        // A symlink back to a folder on the current path would make the walk endless.
        DirectoryId id {};
        if (! directoryId (folder, id) || std::find (ancestors.begin(), ancestors.end(), id) != ancestors.end())
            return;
        ancestors.push_back (id);

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();
            const auto extension = file.getFileExtension().toLowerCase();
            const bool pluginExtension = extension == ".vst3" || extension == ".component" || extension == ".vst"
                                      || extension == ".clap";
            if (pluginExtension || ! entry.isDirectory())
                offer (file, entry.getModificationTime());
            else
                walkLevel (file, ancestors);
        }
        ancestors.pop_back();
    }

    void offer (const juce::File& file, juce::Time modified)
    {
        const auto extension = file.getFileExtension().toLowerCase();
        if (extension == ".vst3")
        {
            if (! toggles.vst3)
                return;
        }
        else if (extension == ".component")
        {
            if (! toggles.au)
                return;
        }
        else if (extension == ".clap")
        {
            if (! toggles.clap)
                return;
        }
        else
        {
            return;
        }

        const auto path = file.getFullPathName();
        if (! acceptedPaths.insert (path).second)
            return;
        const auto lower = path.toLowerCase();
        if (nonInstrumentPaths.count (lower) != 0 || quarantinedKeys.contains (lower))
        {
            acceptedPaths.erase (path);
            return;
        }
        const auto known = knownTimes.find (lower);
        if (known != knownTimes.end() && known->second == modified.toMilliseconds())
        {
            acceptedPaths.erase (path);
            return;
        }
        accepted.add (file);
    }

    const PluginCatalogue::ScanFilterToggles& toggles;
    std::unordered_set<juce::String, StringHash> acceptedPaths;
};
} // namespace

juce::Array<juce::File> PluginCatalogue::collectPluginScanCandidates() const
{
    CandidateCollector collector (scanFilterToggles);

    for (auto& entry : quarantineEntries)
    {
        const auto key = quarantineEntryKey (entry).trim().toLowerCase();
        if (key.isNotEmpty())
            collector.quarantinedKeys.add (key);
    }

    juce::StringArray failedKeys;
    if (scanFailureListFile != juce::File() && scanFailureListFile.existsAsFile())
        for (auto& entry : readScanFailureList (scanFailureListFile))
        {
            const auto key = scanFailureKey (entry);
            if (key.isNotEmpty())
                failedKeys.add (key);
        }

    for (auto& type : knownPluginList.getTypes())
        collector.knownTimes[type.fileOrIdentifier.trim().toLowerCase()] = type.lastFileModTime.toMilliseconds();

    {
        const auto reasons = getPluginStabilityReasons();
        for (int i = 0; i < reasons.size(); ++i)
        {
            const auto& reason = reasons.getAllValues()[i];
            if (reason.containsIgnoreCase ("effect-or-non-instrument") || reason.containsIgnoreCase ("not-an-instrument"))
                collector.nonInstrumentPaths.insert (reasons.getAllKeys()[i].toLowerCase());
        }
    }

    for (auto& folder : getPluginSearchFolders())
    {
        collector.walk (folder);
        if (scanFilterToggles.clap)
            collector.offerClapFilesBelow (folder);
    }

    auto candidates = collector.accepted;
    if (! failedKeys.isEmpty())
    {
        std::vector<juce::File> ordered (candidates.begin(), candidates.end());
        std::stable_partition (ordered.begin(), ordered.end(), [&failedKeys] (const juce::File& f) {
            return ! failedKeys.contains (f.getFullPathName().toLowerCase());
        });
        candidates.clearQuick();
        for (auto& f : ordered)
            candidates.add (f);
    }
    return candidates;
}
