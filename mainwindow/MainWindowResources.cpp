/*
 * Looks for shipped image files by probing folders in a fixed order and returning the first hit,
 * and derives a text key for a sample. The public lookup picks the start folder and hands it to
 * the search. The override folder is the one piece of shared state, read afresh on each lookup.
 */
#include "mainwindow/MainWindowResources.h"

juce::File findLogoResourceFrom (const juce::File& programFolder, const juce::String& fileName)
{
    for (const auto& candidate : { programFolder.getChildFile (fileName),
                                   programFolder.getChildFile ("resources").getChildFile (fileName),
                                   programFolder.getChildFile ("assets").getChildFile ("logos").getChildFile (fileName) })
        if (candidate.existsAsFile())
            return candidate;

    auto folder = programFolder;
    // Six folders are tried, the start folder and five parents; near the root the same folder is
    // probed again.
    for (int i = 0; i <= 5; ++i)
    {
        const auto candidate = folder.getChildFile ("assets").getChildFile ("logos").getChildFile (fileName);
        if (candidate.existsAsFile())
            return candidate;
        folder = folder.getParentDirectory(); // the root stays itself
    }
    return {};
}

namespace
{
juce::File& programFolderOverride()
{
    static juce::File folder;
    return folder;
}
} // namespace

void setProgramFolderForTesting (const juce::File& folder)
{
    programFolderOverride() = folder;
}

juce::File findLogoResource (const juce::String& fileName)
{
    const auto& overridden = programFolderOverride();
    return findLogoResourceFrom (overridden != juce::File() ? overridden
                                                            : juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory(),
                                 fileName);
}

juce::String programVersionString()
{
    return JUCE_APPLICATION_VERSION_STRING;
}

juce::String sampleIdentityKey (const SampleModel& sample)
{
    // The disk is checked on each call, so a sample's key changes when its file disappears.
    if (sample.sourceFile.getFullPathName().isNotEmpty() && sample.sourceFile.existsAsFile())
        return sample.sourceFile.getFullPathName();
    return "fn|" + sample.fileName;
}
