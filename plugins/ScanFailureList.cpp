#include "plugins/ScanFailureList.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "plugins/PluginFileLimits.h"
#include "plugins/PluginTextRules.h"

juce::StringArray readTrimmedLines (const juce::File& file, int* linesLeftOut)
{
    // Streamed with a byte and a line cap: a list grown past what its writer writes is set aside
    // (and the user told) as soon as that shows, instead of being read whole.
    return corvanta::readOwnTextLines (file, pluginLineFileLimits(), linesLeftOut).value_or (juce::StringArray());
}

juce::StringArray readScanFailureList (const juce::File& listFile)
{
    return readTrimmedLines (listFile);
}

juce::String scanFailurePath (const juce::String& entry)
{
    return corvanta::textFromStoredField (textBeforeFirst (entry, '|').trim(), "|");
}

juce::String scanFailureKey (const juce::String& entry)
{
    return scanFailurePath (entry).toLowerCase();
}

void removeScanFailure (const juce::File& listFile, const juce::String& candidatePath)
{
    const auto candidate = candidatePath.trim().toLowerCase();
    if (listFile == juce::File() || candidate.isEmpty())
        return;

    juce::StringArray kept;
    for (auto& entry : readScanFailureList (listFile))
        if (scanFailureKey (entry) != candidate)
            kept.add (entry);
    const auto text = pluginLineFileText ({}, kept, "\r\n", false, LeaveOutOrder::firstEntriesFirst);
    corvanta::writeFileAtomically (listFile, text.data(), text.size());
}
