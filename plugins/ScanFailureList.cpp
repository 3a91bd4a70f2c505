#include "plugins/ScanFailureList.h"

#include "app/WorkerModes.h"

juce::StringArray readScanFailureList (const juce::File& listFile)
{
    juce::StringArray entries;
    if (listFile == juce::File() || ! listFile.existsAsFile())
        return entries;
    for (auto& line : juce::StringArray::fromLines (listFile.loadFileAsString()))
    {
        const auto entry = line.trim();
        if (entry.isNotEmpty())
            entries.add (entry);
    }
    return entries;
}

juce::String scanFailureKey (const juce::String& entry)
{
    return entry.upToFirstOccurrenceOf ("|", false, false).trim().toLowerCase();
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
    writeKeyValueLines (listFile, kept);
}
