#pragma once

#include <juce_core/juce_core.h>

namespace corvanta
{
/** Once per user, removes files that older versions left on the Desktop: the offline-render log
    and the EXS slice reports. The marker `.legacy-desktop-cleanup-done` in the data folder is
    written before anything is deleted, so a file whose deletion failed is not tried again.
    Every failure is ignored. */
void cleanUpLegacyDesktopFiles (const juce::File& dataFolder, const juce::File& desktop);

/** The same with the real data folder and Desktop. */
void cleanUpLegacyDesktopFiles();
} // namespace corvanta
