// plugin-quarantine.txt and the quarantine operations: one entry per line,
// time | name (format) | reason | key, CRLF between entries and none after the last.

#include "plugins/PluginCatalogue.h"
#include "plugins/PluginFileLimits.h"
#include "plugins/PluginTextRules.h"
#include "plugins/QuarantineDescriptions.h"
#include "plugins/QuarantineMatcher.h"
#include "plugins/ScanFailureList.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "base/KeyedStringHash.h"
#include "base/SaveFailureNotices.h"

#include <algorithm>
#include <unordered_map>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace
{
// Older versions quarantined plugins automatically for these reasons; such entries are dropped.
bool isOlderAutomaticEntry (const juce::String& entry)
{
    // Compared on the lower-cased bytes: a list of many long entries is read at start, and JUCE's
    // case-ignoring search compares character by character from every place.
    const auto lower = lowerCaseKey (entry);
    const std::string_view text (lower.toRawUTF8());
    for (const char* reason : { "no-types-found", "sandbox scan failed (exit", "recovered after previous scan crash",
                                "failed to start sandbox scan process", "sandbox scan timeout",
                                "license prompt during sandbox scan", "manually skipped by user during sandbox scan" })
        if (text.find (reason) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

void PluginCatalogue::loadQuarantineList()
{
    quarantineEntries.clear();
    int leftOut = 0;
    const auto lines = readTrimmedLines (quarantineListFile, &leftOut);
    // An entry left out alone (and noted) goes from the file too, so the notice comes once.
    bool dropped = leftOut > 0;
    for (auto& entry : lines)
    {
        if (isOlderAutomaticEntry (entry))
        {
            dropped = true;
            continue;
        }
        quarantineEntries.add (entry);
    }
    if (dropped)
        saveQuarantineList();
}

void PluginCatalogue::saveQuarantineList()
{
    if (quarantineListFile == juce::File())
        return;
    quarantineListFile.getParentDirectory().createDirectory();

    // Each entry as the line reader takes it back (a key may be a path in Latin-1, a name may hold
    // a line break), and no more entries than it reads: the oldest go first, and the list in
    // memory keeps what the file keeps.
    juce::StringArray kept;
    EntriesLeftOut left;
    const auto text = pluginLineFileText ({}, quarantineEntries, "\r\n", false, LeaveOutOrder::firstEntriesFirst, &kept, &left);
    if (left.total() > 0)
    {
        quarantineEntries = kept;
        appendHostDiagnosticsLog ("saveQuarantineList: the " + juce::String (left.total()) + " oldest entries were left out of "
                                  + quarantineListFile.getFileName() + ", which holds at most " + juce::String (pluginFileMaxEntries)
                                  + " entries and " + juce::String (pluginFileMaxBytes) + " bytes");
    }

    corvanta::AtomicFileOutput out (quarantineListFile);
    if (out.isOpen())
    {
        // A failed write leaves the old list whole; writing the target directly after that
        // would only tear it.
        out.stream().write (text.data(), text.size());
        const bool written = out.commit();
        corvanta::noteSaveOutcome (quarantineListFile, written, out.getError());
        return;
    }

    // No temporary file can be made beside the list (a read-only folder with a writable list):
    // write the list in place.
    juce::FileOutputStream direct (quarantineListFile);
    if (direct.openedOk())
    {
        direct.setPosition (0);
        direct.truncate();
        // Line feeds only here; a stored entry holds no line end of its own.
        std::string lineFeeds;
        lineFeeds.reserve (text.size());
        for (const char c : text)
            if (c != '\r')
                lineFeeds.push_back (c);
        direct.write (lineFeeds.data(), lineFeeds.size());
        direct.flush();
        corvanta::noteSaveOutcome (quarantineListFile, direct.getStatus().wasOk(), direct.getStatus().getErrorMessage());
        return;
    }
    corvanta::noteSaveFailed (quarantineListFile, out.getError());
}

bool PluginCatalogue::isPathQuarantined (const juce::String& key) const
{
    return QuarantineMatcher (quarantineEntries).isPathQuarantined (key);
}

bool PluginCatalogue::isQuarantined (const juce::PluginDescription& description) const
{
    return QuarantineMatcher (quarantineEntries).isQuarantined (description);
}

void PluginCatalogue::quarantinePlugins (const juce::PluginDescription& description, const juce::String& reason)
{
    quarantinePlugins (juce::Array<juce::PluginDescription> { description }, reason);
}

void PluginCatalogue::quarantinePlugins (const juce::Array<juce::PluginDescription>& descriptions, const juce::String& reason)
{
    // Each plugin as if quarantined on its own, with each file written once and the list walked
    // once: hiding thousands of plugins at a time takes time linear in them.
    const auto why = reason.isEmpty() ? juce::String ("User requested quarantine") : reason;
    const auto time = localTimeStamp();
    std::vector<QuarantinedDescription> described;
    for (const auto& description : descriptions)
    {
        const auto key = pluginFileKey (description);
        if (key.isEmpty())
            continue;
        quarantineEntries.add (time + " | " + withControlCharactersAsBlanks (description.name) + " ("
                               + withControlCharactersAsBlanks (description.pluginFormatName) + ")" + " | "
                               + withControlCharactersAsBlanks (why) + " | " + quarantineEntryKeyField (key));
        described.push_back ({ key, description });
    }
    if (described.empty())
        return;
    saveQuarantineList();
    addQuarantinedDescriptions (quarantineDescriptionsFile, described);

    std::unordered_multimap<juce::String, const juce::PluginDescription*, corvanta::KeyedStringHash> byFile;
    juce::StringArray identifiers;
    for (const auto& entry : described)
    {
        byFile.emplace (entry.description.fileOrIdentifier, &entry.description);
        identifiers.add (entry.description.createIdentifierString());
    }
    knownPluginList.removeTypesIf ([&byFile] (const juce::PluginDescription& type) {
        const auto range = byFile.equal_range (type.fileOrIdentifier);
        return std::any_of (range.first, range.second, [&type] (const auto& entry) { return entry.second->isDuplicateOf (type); });
    });

    if (identifiers.contains (hooks->getLoadedPluginIdentifier (1)))
        hooks->unloadPlugin();
    if (identifiers.contains (hooks->getLoadedPluginIdentifier (2)))
        hooks->unloadLayer2Plugin();
}

void PluginCatalogue::applyPersistedQuarantineToKnownPluginList()
{
    // One pass over the list in place, with the entries prepared once for all types.
    const QuarantineMatcher matcher (quarantineEntries);
    const auto dropped = knownPluginList.removeTypesIf ([&matcher] (const juce::PluginDescription& type) { return matcher.isQuarantined (type); });
    if (! dropped.isEmpty())
        saveKnownPluginListCache();
}

juce::Array<juce::PluginDescription> PluginCatalogue::typesForHidePluginsDialog()
{
    auto types = knownPluginList.getTypes();
    if (types.isEmpty())
        setStatus ("No plugins in the list.");
    return types;
}

void PluginCatalogue::quarantineFromHidePluginsDialog (const juce::Array<juce::PluginDescription>& descriptions,
                                                       const juce::String& reason)
{
    if (descriptions.isEmpty())
        return;

    std::unordered_set<juce::String, corvanta::KeyedStringHash> handled;
    juce::Array<juce::PluginDescription> chosen;
    for (auto& description : descriptions)
    {
        const auto identifier = description.createIdentifierString();
        if (identifier.isEmpty() || ! handled.insert (identifier).second)
            continue;
        chosen.add (description);
    }
    const int count = chosen.size();
    if (count > 0)
        quarantinePlugins (chosen, reason);

    if (count == 0)
    {
        setStatus ("No valid plugins selected to quarantine.");
        return;
    }
    saveKnownPluginListCache();
    setStatus ("Quarantined " + juce::String (count) + (count == 1 ? " plugin." : " plugins."));
    hooks->refreshPluginChooser();
    hooks->refreshLayer1LoadButtons();
    hooks->refreshQuarantineWindowList();
    hooks->layoutAndRepaint();
}

bool PluginCatalogue::findQuarantinedDescription (const juce::String& key, juce::PluginDescription& result) const
{
    if (quarantineDescriptionsFile == juce::File())
        return false;
    return readQuarantinedDescription (quarantineDescriptionsFile, key, result);
}

bool PluginCatalogue::restoreSelectedQuarantinedPlugin (const juce::String& key)
{
    const auto k = key.trim();
    if (k.isEmpty() || hooks->isBusy())
        return false;

    const int before = quarantineEntries.size();
    for (int i = quarantineEntries.size(); --i >= 0;)
        if (quarantineEntryKey (quarantineEntries[i]) == k)
            quarantineEntries.remove (i);
    if (quarantineEntries.size() == before)
        return false;
    saveQuarantineList();

    juce::PluginDescription description;
    if (findQuarantinedDescription (k, description))
    {
        knownPluginList.addType (description);
        saveKnownPluginListCache();
        setStatus ("Restored: " + description.name + " (" + description.pluginFormatName + ")");
    }
    else
    {
        setStatus ("Restored from quarantine: " + lastPathComponent (k) + " - run Scan to re-import.");
    }

    resetPluginStabilityOnRestore (k);
    if (scanFailureListFile != juce::File())
        removeScanFailure (scanFailureListFile, k);

    hooks->refreshQuarantineWindowList();
    hooks->refreshPluginChooser();
    hooks->refreshLayer1LoadButtons();
    return true;
}

bool PluginCatalogue::retrySelectedQuarantinedPlugin (const juce::String& key)
{
    if (hooks->isBusy())
        return false;
    if (scanRunning)
    {
        setStatus ("Plugin scan is already running...");
        return false;
    }
    const auto k = key.trim();
    if (k.isEmpty())
    {
        setStatus ("No quarantined plugin selected.");
        return false;
    }
    const juce::File file = juce::File::isAbsolutePath (k) ? juce::File (k) : juce::File();
    if (file == juce::File() || ! file.exists())
    {
        setStatus ("Selected quarantined plugin file was not found.");
        return false;
    }
    const auto extension = pathExtensionLowerCase (k);
    if (extension != ".vst3" && extension != ".component" && extension != ".clap")
    {
        setStatus ("Selected entry is not a supported plugin bundle.");
        return false;
    }

    ensureScanFailureListFile();
    hooks->startSandboxScan ({ file }, "Retrying selected quarantined plugin...");
    return true;
}

void PluginCatalogue::clearQuarantine()
{
    quarantineEntries.clear();
    saveQuarantineList();
    hooks->refreshQuarantineWindowList();
    hooks->setScanStatusText ("Quarantine cleared.");
}
