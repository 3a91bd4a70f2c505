#include "session/LastFolderFiles.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "base/SaveFailureNotices.h"

juce::File loadRememberedFolder (const juce::File& pathFile, const juce::File& fallback)
{
    juce::String reason;
    const auto text = corvanta::readRegularFileText (pathFile, 64 * 1024, reason).value_or (juce::String()).trim();
    if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
        return fallback;
    const juce::File named (text);
    if (named.isDirectory())
        return named;
    if (named.getParentDirectory().isDirectory())
        return named.getParentDirectory();
    return fallback;
}

bool saveRememberedFolder (const juce::File& pathFile, const juce::File& folder)
{
    if (pathFile == juce::File() || ! folder.isDirectory())
        return false;
    juce::String error;
    const bool ok = corvanta::writeTextFileAtomically (pathFile, folder.getFullPathName(), &error);
    return corvanta::noteSaveOutcome (pathFile, ok, error);
}
