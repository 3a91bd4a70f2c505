#include "session/LastFolderFiles.h"

#include "app/AtomicFileWriter.h"

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::File chooserStartFolder (const juce::File& remembered)
{
    return remembered.isDirectory() ? remembered : documentsFolder();
}

juce::File loadRememberedFolder (const juce::File& pathFile, const juce::File& fallback)
{
    if (! pathFile.existsAsFile())
        return fallback;
    const auto text = pathFile.loadFileAsString().trim();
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
    return corvanta::writeTextFileAtomically (pathFile, folder.getFullPathName());
}
