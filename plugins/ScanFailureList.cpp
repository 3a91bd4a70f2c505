#include "plugins/ScanFailureList.h"

#include "app/WorkerModes.h"

juce::StringArray readTrimmedLines (const juce::File& file)
{
    juce::StringArray lines;
    if (file == juce::File() || ! file.existsAsFile())
        return lines;
    for (auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
    {
        const auto trimmed = line.trim();
        if (trimmed.isNotEmpty())
            lines.add (trimmed);
    }
    return lines;
}

juce::StringArray readScanFailureList (const juce::File& listFile)
{
    return readTrimmedLines (listFile);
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
