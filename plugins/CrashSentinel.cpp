// plugin-runtime-state.txt: present while a plugin is being created, is the active layer-1
// plugin, or is being re-prepared by the audio callback ("reprepare|" + key). Found at start, it
// names the plugin the previous run died in.

#include "plugins/PluginCatalogue.h"
#include "plugins/PluginFileLimits.h"
#include "plugins/PluginTextRules.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"

namespace
{
/** The sentinel's content, taken back from its stored form (a key may be a path in Latin-1). */
juce::String sentinelText (const juce::File& sentinel)
{
    const auto stored = corvanta::readOwnTextFile (sentinel, pluginFileMaxBytes).value_or (juce::String()).trim();
    return corvanta::textFromStored (stored).trim();
}

/** Writes the sentinel's whole content in its stored form, as every plugin file holds its texts. */
void writeSentinel (const juce::File& sentinel, const juce::String& text)
{
    corvanta::writeTextFileAtomically (sentinel, corvanta::storedText (text));
}
} // namespace

void PluginCatalogue::writePluginRuntimeSentinel (const juce::PluginDescription& description)
{
    activePluginRuntimeKey = pluginRuntimeKey (description);
    if (activePluginRuntimeKey.isNotEmpty() && pluginRuntimeStateFile != juce::File())
        writeSentinel (pluginRuntimeStateFile, activePluginRuntimeKey);
}

void PluginCatalogue::clearPluginRuntimeSentinel()
{
    activePluginRuntimeKey.clear();
    if (pluginRuntimeStateFile != juce::File())
        pluginRuntimeStateFile.deleteFile();
}

void PluginCatalogue::destroyUnderRuntimeSentinel (const juce::PluginDescription& description, const std::function<void()>& destroy)
{
    const auto key = pluginRuntimeKey (description);
    if (key.isEmpty() || pluginRuntimeStateFile == juce::File())
    {
        destroy();
        return;
    }
    const auto previousKey = activePluginRuntimeKey;
    // What the sentinel held is put back as it was stored.
    const auto previousText = pluginRuntimeStateFile.existsAsFile() ? corvanta::readOwnTextFile (pluginRuntimeStateFile, pluginFileMaxBytes)
                                                                    : std::optional<juce::String>();
    writeSentinel (pluginRuntimeStateFile, key);
    destroy();
    if (previousText.has_value())
        corvanta::writeTextFileAtomically (pluginRuntimeStateFile, *previousText);
    else
        pluginRuntimeStateFile.deleteFile();
    activePluginRuntimeKey = previousKey;
}

void PluginCatalogue::writeReprepareSentinel (const juce::PluginDescription& description)
{
    const auto key = pluginRuntimeKey (description);
    if (pluginRuntimeStateFile != juce::File() && key.isNotEmpty())
        writeSentinel (pluginRuntimeStateFile, "reprepare|" + key);
}

void PluginCatalogue::clearReprepareSentinel (const juce::PluginDescription& description)
{
    if (pluginRuntimeStateFile == juce::File() || ! pluginRuntimeStateFile.existsAsFile())
        return;
    const auto text = sentinelText (pluginRuntimeStateFile);
    if (! text.startsWithIgnoreCase ("reprepare|"))
        return;
    if (text.substring (10).trim().equalsIgnoreCase (pluginRuntimeKey (description)))
        pluginRuntimeStateFile.deleteFile();
}

void PluginCatalogue::updateReprepareSentinel()
{
    const bool active = realtimeReprepareActive.load();
    if (active == reprepareSentinelShown)
        return;
    juce::PluginDescription current;
    hooks->getCurrentPluginDescription (current);
    if (active)
        writeReprepareSentinel (current);
    else
        clearReprepareSentinel (current);
    reprepareSentinelShown = active;
}

void PluginCatalogue::recoverFromPreviousPluginCrash()
{
    if (pluginRuntimeStateFile == juce::File() || ! pluginRuntimeStateFile.existsAsFile())
        return;

    const auto text = sentinelText (pluginRuntimeStateFile);
    juce::String key = text;
    juce::String reason ("recovered-after-previous-host-crash");
    juce::String prefix ("Recovered from previous plugin crash: ");
    if (text.startsWithIgnoreCase ("reprepare|"))
    {
        key = text.substring (10).trim();
        reason = "recovered-after-reprepare-crash";
        prefix = "Recovered from previous plugin crash during callback re-prepare: ";
    }

    if (key.isNotEmpty())
    {
        storeStabilityRecord (key, "warn", reason);
        savePluginStability();
        crashRecoveryMessage = prefix + lastPathComponent (key) + ". Marked as warn.";
        setStatus (crashRecoveryMessage);
    }
    pluginRuntimeStateFile.deleteFile();
}
