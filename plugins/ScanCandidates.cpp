// The plugin files "Scan for Plugins" vets: new or changed plugin files below the search folders,
// minus quarantined ones and known non-instruments, with earlier failures last.

#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"
#include "plugins/ScanFailureList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// Lets juce::String key the unordered containers below. Equality is the string's own and
// case-sensitive, so a set meant to ignore case must hold lower-cased text.
struct StringHash
{
    size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hashCode64(); }
};

// Device and inode together identify a folder whatever path led to it; an inode number alone can
// recur on another file system.
struct DirectoryId
{
    dev_t device;
    ino_t inode;
    bool operator== (const DirectoryId& o) const noexcept { return device == o.device && inode == o.inode; }
};

// Takes the text from the last dot on, in lower case: "Synth.VST3" gives ".vst3", "a.tar.gz" gives
// ".gz", and a name without a dot gives an empty string. The cast to unsigned char is needed
// because std::tolower is undefined for negative values, which the bytes of a UTF-8 name can be as
// plain char.
std::string lowerExtension (const char* name)
{
    const char* dot = std::strrchr (name, '.');
    std::string extension (dot != nullptr ? dot : "");
    for (auto& ch : extension)
        ch = (char) std::tolower ((unsigned char) ch);
    return extension;
}

// A folder with one of these endings counts as one plugin, so walkLevel does not descend into it.
// offer turns ".vst" itself down; listing it here keeps its contents out of the walk.
bool isBundleExtension (const std::string& extension)
{
    return extension == ".vst3" || extension == ".component" || extension == ".vst" || extension == ".clap";
}

// The walk reads directories with readdir and stats only what it must (entries whose type the
// directory does not tell, and the candidates' modification times): it runs on the message thread.
class CandidateCollector
{
public:
    explicit CandidateCollector (const PluginCatalogue::ScanFilterToggles& filters) : toggles (filters) {}

    // The two sets and the map are keyed by lower-cased path and must be filled before the first
    // collect, since offer consults them while the walk runs.
    std::unordered_set<juce::String, StringHash> quarantinedKeys;
    std::unordered_set<juce::String, StringHash> nonInstrumentPaths;
    std::unordered_map<juce::String, juce::int64, StringHash> knownTimes;
    juce::Array<juce::File> accepted;

    /** One search folder: its walk, then (with the CLAP filter on) every "*.clap" below it. The
        walk offers every .clap outside plugin bundles already, so the second pass only has to
        look inside the bundles the walk offered whole. */
    void collect (const juce::File& folder)
    {
        std::vector<DirectoryId> ancestors;
        std::vector<std::string> bundles;
        walkLevel (folder.getFullPathName().toStdString(), ancestors, bundles);
        if (! toggles.clap)
            return;
        for (auto& bundle : bundles)
        {
            std::vector<DirectoryId> bundleAncestors;
            findClapFiles (bundle, bundleAncestors);
        }
    }

private:
    static bool directoryId (const std::string& path, DirectoryId& id)
    {
        // stat follows symlinks, so a link carries the identity of the folder it points to, which
        // the loop check in forEachEntry relies on.
        struct stat info {};
        if (::stat (path.c_str(), &info) != 0)
            return false;
        id = { info.st_dev, info.st_ino };
        return true;
    }

    static bool isDirectoryEntry (const dirent& entry, const std::string& path)
    {
        if (entry.d_type == DT_DIR)
            return true;
        if (entry.d_type == DT_REG)
            return false;
        // Reached for symlinks and on file systems that report no entry type. A dangling link
        // fails stat and counts as a file.
        struct stat info {};
        return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    }

    template <typename Visit>
    static void forEachEntry (const std::string& folder, std::vector<DirectoryId>& ancestors, Visit&& visit)
    {
        // A symlink back to a folder on the current path would make the walk endless.
        DirectoryId id {};
        // Only folders on the current path count: a link from /a/b back to /a ends here, while a
        // folder reached through two separate links is walked under both paths.
        if (! directoryId (folder, id) || std::find (ancestors.begin(), ancestors.end(), id) != ancestors.end())
            return;
        DIR* dir = ::opendir (folder.c_str());
        if (dir == nullptr)
            return;
        ancestors.push_back (id);
        while (auto* entry = ::readdir (dir))
        {
            if (std::strcmp (entry->d_name, ".") == 0 || std::strcmp (entry->d_name, "..") == 0)
                continue;
            // A folder that already ends in a slash gets no second one: "/" and "x.clap" make
            // "/x.clap".
            visit (*entry, (folder.empty() || folder.back() != '/' ? folder + "/" : folder) + entry->d_name);
        }
        ::closedir (dir);
        ancestors.pop_back();
    }

    void walkLevel (const std::string& folder, std::vector<DirectoryId>& ancestors, std::vector<std::string>& bundles)
    {
        forEachEntry (folder, ancestors, [&] (const dirent& entry, const std::string& path) {
            const auto extension = lowerExtension (entry.d_name);
            const bool directory = isDirectoryEntry (entry, path);
            // The plugin ending decides first, so a bundle folder is offered as one item and noted
            // for the CLAP pass. Ordinary files are offered too and drop out in offer by their
            // extension.
            if (isBundleExtension (extension) || ! directory)
            {
                offer (path, extension);
                if (directory)
                    bundles.push_back (path);
            }
            else
            {
                walkLevel (path, ancestors, bundles);
            }
        });
    }

    void findClapFiles (const std::string& folder, std::vector<DirectoryId>& ancestors)
    {
        forEachEntry (folder, ancestors, [&] (const dirent& entry, const std::string& path) {
            const size_t length = std::strlen (entry.d_name);
            // The length test keeps the pointer from starting before the name.
            if (length >= 5 && std::strcmp (entry.d_name + length - 5, ".clap") == 0)
                offer (path, ".clap");
            if (isDirectoryEntry (entry, path))
                findClapFiles (path, ancestors);
        });
    }

    void offer (const std::string& rawPath, const std::string& extension)
    {
        if (extension == ".vst3" ? ! toggles.vst3
            : extension == ".component" ? ! toggles.au
            : extension == ".clap" ? ! toggles.clap
            : true)
            return;

        // rawPath is built from a full path and plain entry names, so it is already normalised.
        const auto path = juce::String::fromUTF8 (rawPath.c_str());
        // Search folders may overlap, so the same path can be offered twice. Case counts here,
        // unlike in the lookups below.
        if (seenPaths.count (path) != 0)
            return;
        const auto lower = path.toLowerCase();
        if (nonInstrumentPaths.count (lower) != 0 || quarantinedKeys.count (lower) != 0)
            return;
        const auto known = knownTimes.find (lower);
        if (known != knownTimes.end())
        {
            // The same resolution as juce::File::getLastModificationTime, which the scan stores.
            struct stat info {};
            // Whole seconds times 1000: an st_mtime of 1700000000 gives 1700000000000. A failed
            // stat gives 0, which passes as unchanged only if 0 was stored.
            const juce::int64 modified = ::stat (rawPath.c_str(), &info) == 0 ? (juce::int64) info.st_mtime * 1000 : 0;
            if (known->second == modified)
                return;
        }
        seenPaths.insert (path);
        accepted.add (juce::File (path));
    }

    const PluginCatalogue::ScanFilterToggles& toggles;
    std::unordered_set<juce::String, StringHash> seenPaths;
};
} // namespace

juce::Array<juce::File> PluginCatalogue::collectPluginScanCandidates() const
{
    CandidateCollector collector (scanFilterToggles);

    for (auto& entry : quarantineEntries)
    {
        const auto key = quarantineEntryKey (entry).trim().toLowerCase();
        if (key.isNotEmpty())
            collector.quarantinedKeys.insert (key);
    }

    juce::StringArray failedKeys;
    if (scanFailureListFile != juce::File() && scanFailureListFile.existsAsFile())
        for (auto& entry : readScanFailureList (scanFailureListFile))
        {
            const auto key = scanFailureKey (entry);
            if (key.isNotEmpty())
                failedKeys.add (key);
        }

    // Several types can share one file path; the time of the last one listed is kept.
    for (auto& type : knownPluginList.getTypes())
        collector.knownTimes[type.fileOrIdentifier.trim().toLowerCase()] = type.lastFileModTime.toMilliseconds();

    {
        const auto reasons = getPluginStabilityReasons();
        // A substring test, so the tag is also found in a reason that holds more than one.
        for (const auto& [key, reason] : reasons.getEntries())
            if (reason.containsIgnoreCase ("effect-or-non-instrument") || reason.containsIgnoreCase ("not-an-instrument"))
                collector.nonInstrumentPaths.insert (key.toLowerCase());
    }

    for (auto& folder : getPluginSearchFolders())
        collector.collect (folder);

    auto candidates = collector.accepted;
    if (! failedKeys.isEmpty())
    {
        std::vector<juce::File> ordered (candidates.begin(), candidates.end());
        // Stable, so both groups keep their walk order: A (failed), B, C (failed), D becomes B, D,
        // A, C. The failed keys are lower-cased already, hence the lower-cased path in the test.
        std::stable_partition (ordered.begin(), ordered.end(), [&failedKeys] (const juce::File& f) {
            return ! failedKeys.contains (f.getFullPathName().toLowerCase());
        });
        candidates.clearQuick();
        for (auto& f : ordered)
            candidates.add (f);
    }
    return candidates;
}
