// plugin-isolated-host-list.txt: plugins that also play in the isolated runtime host; entries
// behind "require:" or "!" also forbid the in-process fallback.

#include "plugins/HostListFiles.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginTextRules.h"
#include "plugins/ScanFailureList.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "base/SaveFailureNotices.h"

juce::StringArray readHostListEntries (const juce::File& file)
{
    juce::StringArray entries;
    for (auto& line : readTrimmedLines (file))
        if (! line.startsWith ("#"))
            entries.add (line);
    return entries;
}

bool appendHostListLines (const juce::File& file, const juce::StringArray& lines)
{
    if (file == juce::File() || ! file.getParentDirectory().createDirectory())
        return false;
    juce::MemoryBlock bytes;
    if (file.existsAsFile() && ! file.loadFileAsData (bytes))
        return false;
    juce::MemoryOutputStream text (bytes, true);
    for (auto& line : lines)
        text << corvanta::storedText (line) << "\n";
    juce::String error;
    const bool ok = corvanta::writeFileAtomically (file, text.getData(), text.getDataSize(), &error);
    return corvanta::noteSaveOutcome (file, ok, error);
}

void PluginCatalogue::ensureIsolatedHostListFile()
{
    isolatedHostListEntries = readHostListEntries (isolatedHostListFile);
    if (! isolatedHostListEntries.isEmpty())
        return;
    isolatedHostListEntries.add ("Modular|Softube");
    appendHostListLines (isolatedHostListFile,
                         { "# Plugins that run in isolated host (one per line). Add more when plugins crash.", "Modular|Softube" });
}

void PluginCatalogue::addToIsolatedHostList (const juce::String& text)
{
    const auto entry = text.trim();
    if (entry.isEmpty())
        return;
    if (containsLineBreak (entry))
    {
        // One entry per line: a name with a line break would write entries of its own.
        appendHostDiagnosticsLog ("addToIsolatedHostList: refused entry with a line break: " + withControlCharactersAsBlanks (entry));
        return;
    }
    for (auto& existing : isolatedHostListEntries)
        if (existing.equalsIgnoreCase (entry))
            return;

    isolatedHostListEntries.add (entry);
    if (isolatedHostListFile == juce::File() || ! isolatedHostListFile.getParentDirectory().createDirectory())
        return;
    juce::String content ("# Plugins that should run in isolated host (one per line)\n");
    for (auto& e : isolatedHostListEntries)
        content << corvanta::storedText (e) << "\n";
    juce::String error;
    corvanta::noteSaveOutcome (isolatedHostListFile, corvanta::writeTextFileAtomically (isolatedHostListFile, content, &error), error);
}

bool PluginCatalogue::matchesIsolationRequireEntry (const juce::PluginDescription& description) const
{
    for (auto& entry : isolatedHostListEntries)
    {
        if (! hasStrictMarker (entry))
            continue;
        const auto rest = withoutStrictMarker (entry);
        if (rest.isNotEmpty() && hostListEntryMatches (rest, description))
            return true;
    }
    return PluginLoadPolicy().requireIsolated;
}

bool PluginCatalogue::isIsolationRequired (const juce::PluginDescription& description) const
{
    // The previous run died inside this plugin: until the user retries it, it runs in the helper,
    // whatever its format.
    if (hasCrashRecoveryRecord (description))
        return true;
    return isIsolationRequiredByLists (description);
}

bool PluginCatalogue::mustLoadIsolated (const juce::PluginDescription& description) const
{
    if (hasCrashRecoveryRecord (description))
        return true;
    return isIsolationRequiredByLists (description) && matchesIsolationRequireEntry (description);
}

bool PluginCatalogue::isIsolationRequiredByLists (const juce::PluginDescription& description) const
{
    if (description.pluginFormatName.equalsIgnoreCase ("CLAP"))
        return false; // the lists never isolate a CLAP plugin
    if (isOnNativeUiAllowList (description) && ! matchesIsolationRequireEntry (description))
        return false;
    for (auto& entry : isolatedHostListEntries)
    {
        const auto rest = withoutStrictMarker (entry);
        if (rest.isNotEmpty() && hostListEntryMatches (rest, description))
            return true;
    }
    return false;
}
