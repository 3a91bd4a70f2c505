#pragma once

#include <juce_core/juce_core.h>

namespace corvanta::test
{
/** A fresh folder under the system temp folder, deleted with the object. */
struct TempFolder
{
    TempFolder()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("corvanta-test", "", false))
    {
        folder.createDirectory();
    }
    ~TempFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::File folder;
};
} // namespace corvanta::test
