#pragma once

// Files that ship beside the program, the version text and the identity of a sample across
// re-sorting of the sample list. No state; any thread.

#include "model/SampleModel.h"

#include <juce_core/juce_core.h>

/** An image file shipped with the program, or an empty File: looked up beside the executable,
    in its "resources" and "assets/logos" folders, then in "assets/logos" of the executable's
    folder and up to five folders above it. A folder of that name never counts. */
juce::File findLogoResource (const juce::String& fileName);

/** findLogoResource starting from `programFolder` instead of the running executable's folder. */
juce::File findLogoResourceFrom (const juce::File& programFolder, const juce::String& fileName);

/** Makes findLogoResource search from `folder` instead of the executable's folder (an empty File
    restores the executable's folder). For tests; message thread. */
void setProgramFolderForTesting (const juce::File& folder);

/** The program's version text, e.g. "1.1.1". */
juce::String programVersionString();

/** The full path of the sample's source file when that is an existing file, else "fn|" and the
    sample's file name. */
juce::String sampleIdentityKey (const SampleModel& sample);
