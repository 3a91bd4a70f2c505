// plugin-isolated-host-list.txt: plugins that also play in the isolated runtime host; entries
// behind "require:" or "!" also forbid the in-process fallback. The identifier the program adds
// stands in its field form when the plugin's name holds "|" (hostListIdentifierEntry).

#include "plugins/HostListFiles.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginFileLimits.h"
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
    // What the file holds already (it has no entries, or it would not be given defaults: comments,
    // blank lines) stays in front, as long as the whole still reads; else the lines alone.
    std::string text;
    if (file.existsAsFile())
    {
        juce::String reason;
        const auto before = corvanta::readRegularFileBytes (file, pluginFileMaxBytes, reason);
        if (! before.has_value())
            return false;
        text.assign (static_cast<const char*> (before->getData()), before->getSize());
        if (! text.empty() && text.back() != '\n' && text.back() != '\r')
            text += "\n";
    }
    // Counted as the reader counts them: lines that hold more than blanks.
    int linesBefore = 0;
    bool lineCounted = false;
    for (const char c : text)
    {
        if (c == '\n' || c == '\r')
            lineCounted = false;
        else if ((unsigned char) c > ' ' && ! lineCounted)
        {
            ++linesBefore;
            lineCounted = true;
        }
    }
    const auto added = pluginLineFileText ({}, lines, "\n", true, LeaveOutOrder::firstEntriesFirst);
    if (linesBefore + lines.size() > pluginFileMaxEntries || text.size() + added.size() > (size_t) pluginFileMaxBytes)
        text.clear();
    text += added;
    juce::String error;
    const bool ok = corvanta::writeFileAtomically (file, text.data(), text.size(), &error);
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
    for (auto& existing : isolatedHostListEntries)
        if (existing.equalsIgnoreCase (entry))
            return;

    isolatedHostListEntries.add (entry);
    if (isolatedHostListFile == juce::File() || ! isolatedHostListFile.getParentDirectory().createDirectory())
        return;
    // No more entries than the reader takes: the oldest go first, and the list in memory keeps
    // what the file keeps.
    juce::StringArray kept;
    EntriesLeftOut left;
    const auto content = pluginLineFileText ({ "# Plugins that should run in isolated host (one per line)" }, isolatedHostListEntries, "\n",
                                             true, LeaveOutOrder::firstEntriesFirst, &kept, &left);
    if (left.total() > 0)
        isolatedHostListEntries = kept;
    juce::String error;
    corvanta::noteSaveOutcome (isolatedHostListFile,
                               corvanta::writeFileAtomically (isolatedHostListFile, content.data(), content.size(), &error), error);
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
