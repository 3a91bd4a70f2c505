/*
 * Both overloads end in one pass over the given desktop folder, which an existing marker file
 * skips entirely.
 */
#include "base/LegacyCleanup.h"

#include "base/Settings.h"

namespace corvanta
{
void cleanUpLegacyDesktopFiles (const juce::File& dataFolder, const juce::File& desktop)
{
    const auto marker = dataFolder.getChildFile (".legacy-desktop-cleanup-done");
    if (marker.existsAsFile())
        return;

    // If the marker can't be written, the deletions below still run and the next call repeats
    // them.
    dataFolder.createDirectory();
    marker.create();

    const auto log = desktop.getChildFile ("Corvanta-offline-render.log");
    if (log.existsAsFile())
        log.deleteFile();

    // The search is not recursive, so matching reports in subfolders stay.
    if (desktop.isDirectory())
        for (const auto& report : desktop.findChildFiles (juce::File::findFiles, false, "corvanta-exs-slice-report-*.txt"))
            report.deleteFile();
}

void cleanUpLegacyDesktopFiles()
{
    cleanUpLegacyDesktopFiles (getUserDataFolder(),
                               juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
}
} // namespace corvanta
