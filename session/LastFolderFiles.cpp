/*
 * Keeps one folder path in a small text file and turns it back into a folder that exists, dropping
 * to the caller's fallback when the text is of no use.
 */
#include "session/LastFolderFiles.h"

#include "base/AtomicFileWriter.h"
#include "base/BoundedText.h"
#include "base/SaveFailureNotices.h"
#include "base/TemporaryFiles.h"

juce::File loadRememberedFolder (const juce::File& pathFile, const juce::File& fallback)
{
    juce::String reason;
    const auto text = corvanta::readRegularFileText (pathFile, 64 * 1024, reason).value_or (juce::String()).trim();
    // A relative path would depend on the working folder, so it counts as no path.
    if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
        return fallback;
    const juce::File named (text);
    if (named.isDirectory())
        return named;
    // Only one level up is tried: with /a/b/c and /a/b both gone, the fallback is used.
    if (named.getParentDirectory().isDirectory())
        return named.getParentDirectory();
    return fallback;
}

bool saveRememberedFolder (const juce::File& pathFile, const juce::File& folder)
{
    // A folder named in another encoding than UTF-8 cannot be stored as this file's UTF-8 text.
    if (pathFile == juce::File() || ! folder.isDirectory() || corvanta::pathWriteRefusal (folder).isNotEmpty())
        return false;
    juce::String error;
    const bool ok = corvanta::writeTextFileAtomically (pathFile, folder.getFullPathName(), &error);
    return corvanta::noteSaveOutcome (pathFile, ok, error);
}
