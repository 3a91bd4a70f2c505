/*
 * Finds a folder for a file chooser to open in by trying candidates in order.
 */
#include "base/ChooserFolders.h"

juce::File documentsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
}

juce::File chooserStartFolder (const juce::File& remembered)
{
    if (remembered.isDirectory())
        return remembered;
    const auto documents = documentsFolder();
    // The empty reference is ruled out first, so createDirectory is not tried on it.
    if (documents != juce::File() && (documents.isDirectory() || documents.createDirectory().wasOk()))
        return documents;
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
