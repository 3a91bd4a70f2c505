#include "plugins/ScanFailureList.h"

#include "base/BoundedText.h"
#include "base/WorkerModes.h"

juce::StringArray readTrimmedLines (const juce::File& file)
{
    juce::StringArray lines;
    const auto text = corvanta::readOwnTextFile (file);
    if (! text.has_value())
        return lines;
    for (auto& line : juce::StringArray::fromLines (*text))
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
