// plugin-cache.xml: the known-plugin list in the layout juce::KnownPluginList reads back
// ("KNOWNPLUGINS", one "PLUGIN" per type in list order, then "BLACKLISTED" with "id").

#include "plugins/KnownPluginCache.h"
#include "plugins/CatalogueXml.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "base/KeyedStringHash.h"
#include "base/SaveFailureNotices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

bool readPluginDescription (const FlatXmlElement& element, juce::PluginDescription& d)
{
    if (! element.hasTag ("PLUGIN"))
        return false;
    d.name = element.getString ("name");
    d.descriptiveName = element.getString ("descriptiveName", d.name);
    d.pluginFormatName = element.getString ("format");
    d.category = element.getString ("category");
    d.manufacturerName = element.getString ("manufacturer");
    d.version = element.getString ("version");
    d.fileOrIdentifier = element.getString ("file");
    d.isInstrument = element.getBool ("isInstrument", false);
    d.lastFileModTime = juce::Time (element.getString ("fileTime").getHexValue64());
    d.lastInfoUpdateTime = juce::Time (element.getString ("infoUpdateTime").getHexValue64());
    d.numInputChannels = element.getString ("numInputs").getIntValue();
    d.numOutputChannels = element.getString ("numOutputs").getIntValue();
    d.hasSharedContainer = element.getBool ("isShell", false);
    d.hasARAExtension = element.getBool ("hasARAExtension", false);
    d.deprecatedUid = element.getString ("uid").getHexValue32();
    d.uniqueId = element.getString ("uniqueId", "0").getHexValue32();
    return true;
}

void writePluginDescription (FlatXmlWriter& document, const juce::PluginDescription& d)
{
    document.beginChild ("PLUGIN");
    document.attribute ("name", d.name);
    if (d.descriptiveName != d.name)
        document.attribute ("descriptiveName", d.descriptiveName);
    document.attribute ("format", d.pluginFormatName);
    document.attribute ("category", d.category);
    document.attribute ("manufacturer", d.manufacturerName);
    document.attribute ("version", d.version);
    document.attribute ("file", d.fileOrIdentifier);
    document.attribute ("uniqueId", juce::String::toHexString (d.uniqueId));
    document.attribute ("isInstrument", std::string_view (d.isInstrument ? "1" : "0"));
    document.attribute ("fileTime", juce::String::toHexString (d.lastFileModTime.toMilliseconds()));
    document.attribute ("infoUpdateTime", juce::String::toHexString (d.lastInfoUpdateTime.toMilliseconds()));
    document.attribute ("numInputs", juce::String (d.numInputChannels));
    document.attribute ("numOutputs", juce::String (d.numOutputChannels));
    document.attribute ("isShell", std::string_view (d.hasSharedContainer ? "1" : "0"));
    document.attribute ("hasARAExtension", std::string_view (d.hasARAExtension ? "1" : "0"));
    document.attribute ("uid", juce::String::toHexString (d.deprecatedUid));
    document.endChild();
}

namespace
{
/** For each of `paths` (absolute), whether nothing exists there, as juce::File::exists would answer, with as few questions to the file system as it can: the paths of one folder are
    answered together when there are several (a folder that is not there answers for all of them,
    one that is is listed once), a lone path by one access(). Paths juce::File would rewrite
    (".", "..", doubled or trailing slashes) are asked through juce::File. */
std::vector<bool> missingAbsolutePaths (const juce::StringArray& paths)
{
    std::vector<bool> missing ((size_t) paths.size(), false);
    std::unordered_map<std::string, std::vector<int>> byFolder;
    for (int i = 0; i < paths.size(); ++i)
    {
        const auto& path = paths.getReference (i);
        if (! isPlainAbsolutePath (path))
        {
            missing[(size_t) i] = ! juce::File (path).exists();
            continue;
        }
        const std::string_view text (path.toRawUTF8());
        byFolder[std::string (text.substr (0, std::max<size_t> (1, text.rfind ('/'))))].push_back (i);
    }
    constexpr size_t listedFrom = 4; // below this, one access() per path is cheaper than a listing
    for (const auto& entry : byFolder)
    {
        // Named, not bound: a lambda of C++17 cannot capture a structured binding.
        const auto& folder = entry.first;
        const auto& members = entry.second;
        auto askEach = [&] {
            for (const int i : members)
                missing[(size_t) i] = ::access (paths[i].toRawUTF8(), F_OK) != 0;
        };
        if (members.size() < listedFrom)
        {
            askEach();
            continue;
        }
        struct stat info {};
        if (::stat (folder.c_str(), &info) != 0)
        {
            if (errno == ENOENT || errno == ENOTDIR)
                for (const int i : members)
                    missing[(size_t) i] = true;
            else
                askEach();
            continue;
        }
        DIR* listing = S_ISDIR (info.st_mode) ? ::opendir (folder.c_str()) : nullptr;
        if (listing == nullptr)
        {
            askEach();
            continue;
        }
        // Names that are symbolic links (or of unknown kind) exist only when their target does.
        std::unordered_map<std::string, bool> names; // name -> certainly there
        while (const auto* entry = ::readdir (listing))
            names.emplace (entry->d_name, entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN);
        ::closedir (listing);
        for (const int i : members)
        {
            const auto* utf8 = paths[i].toRawUTF8();
            const auto found = names.find (std::strrchr (utf8, '/') + 1);
            missing[(size_t) i] = found == names.end() || (! found->second && ::access (utf8, F_OK) != 0);
        }
    }
    return missing;
}
} // namespace

void PluginCatalogue::loadKnownPluginListCache()
{
    // Read straight into the storage the list keeps (a deque grows without moving what it holds),
    // so the types are held once while the file is read.
    std::deque<juce::PluginDescription> types;
    juce::StringArray blacklisted;
    bool isCache = false;
    int leftOut = 0;
    const bool read = readOwnFlatXmlFile (
        pluginCacheFile,
        [&] (int depth, const FlatXmlElement& element) {
            if (depth == 0)
            {
                isCache = element.hasTag ("KNOWNPLUGINS");
                return true;
            }
            if (! isCache)
                return true;
            juce::PluginDescription type;
            if (element.hasTag ("BLACKLISTED"))
                blacklisted.add (element.getString ("id"));
            else if (readPluginDescription (element, type))
            {
                // A damaged cache can hold a type that names no file or identifier: it can be
                // neither loaded nor quarantined, so it is not offered.
                if (type.fileOrIdentifier.trim().isEmpty())
                    return false;
                types.push_back (std::move (type));
            }
            return true;
        },
        &leftOut);
    if (! read)
        return;
    knownPluginList.recreateFrom (std::move (types), std::move (blacklisted));
    // Entries left out alone (and noted) are gone from the file too, so the notice comes once.
    if (leftOut > 0)
        saveKnownPluginListCache();
}

void PluginCatalogue::saveKnownPluginListCache()
{
    if (pluginCacheFile == juce::File())
        return;
    FlatXmlWriter document ("KNOWNPLUGINS", (size_t) knownPluginList.getNumTypes() * 512);
    knownPluginList.forEachEntry ([&document] (const juce::PluginDescription& type) { writePluginDescription (document, type); },
                                  [&document] (const juce::String& id) {
                                      document.beginChild ("BLACKLISTED");
                                      document.attribute ("id", id);
                                      document.endChild();
                                  });
    // The file holds no more than its reader takes. It is a cache: a plugin left out is found
    // again by the next scan. Left out are an entry longer than the reader reads and, while the
    // file passes its size or entry count, the entries at its end: first the blacklist entries
    // older files carry (nothing here reads them), then the plugins listed last (the list puts
    // each plugin a scan finds in front).
    const auto left = keepWithinPluginFileLimits (document, LeaveOutOrder::lastEntriesFirst);
    if (left.tooLong > 0)
        appendHostDiagnosticsLog ("saveKnownPluginListCache: " + juce::String (left.tooLong) + " entries longer than "
                                  + juce::String ((juce::int64) pluginFileMaxEntryBytes) + " bytes were left out of "
                                  + pluginCacheFile.getFileName() + "; a scan finds their plugins again");
    if (left.forRoom > 0)
        appendHostDiagnosticsLog ("saveKnownPluginListCache: " + juce::String (left.forRoom) + " entries at the end of "
                                  + pluginCacheFile.getFileName() + " (its blacklist, then the plugins listed last) were left out;"
                                  + " it holds at most " + juce::String (pluginFileMaxEntries) + " entries and "
                                  + juce::String (pluginFileMaxBytes) + " bytes, and a scan finds the plugins again");
    document.writeAtomically (pluginCacheFile);
}

int PluginCatalogue::validateStoredPlugins()
{
    if (scanRunning)
        return 0;

    // Only absolute POSIX paths are checked; identifiers and foreign paths stay. Each folder is
    // asked once, then one pass over the list and one log write: a cache of many thousands of
    // gone plugins is cleared in linear time.
    juce::StringArray absolutePaths;
    knownPluginList.forEachEntry (
        [&absolutePaths] (const juce::PluginDescription& type) {
            if (type.fileOrIdentifier.startsWith ("/"))
                absolutePaths.add (type.fileOrIdentifier);
        },
        [] (const juce::String&) {});
    const auto missing = missingAbsolutePaths (absolutePaths);
    // Matched by path, not by position: the list may change between the two walks.
    std::unordered_set<juce::String, corvanta::KeyedStringHash> missingPaths;
    for (int i = 0; i < absolutePaths.size(); ++i)
        if (missing[(size_t) i])
            missingPaths.insert (absolutePaths[i]);
    if (missingPaths.empty())
        return 0;
    const auto gone = knownPluginList.removeTypesIf ([&missingPaths] (const juce::PluginDescription& type) {
        return missingPaths.count (type.fileOrIdentifier) > 0;
    });
    juce::StringArray logLines;
    for (const auto& type : gone)
        logLines.add ("validateStoredPlugins: removed missing entry " + type.fileOrIdentifier + " (" + type.pluginFormatName
                      + " / " + type.name + ")");
    appendHostDiagnosticsLogLines (logLines); // nothing when no line

    if (! gone.isEmpty())
    {
        saveKnownPluginListCache();
        juce::WeakReference<PluginCatalogue> self (this);
        juce::MessageManager::callAsync ([self] {
            if (auto* catalogue = self.get())
                catalogue->hooks->refreshPluginChooser();
        });
    }
    return gone.size();
}
