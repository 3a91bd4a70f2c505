/*
 * Rewrites stored onboarding settings at start-up and computes two start values, the export target
 * and a popup position. The settings functions work on the same keys, so their order matters:
 * migration run after a landing reset writes 2 back when the stored easy version is above 9.
 */
#include "mainwindow/MainWindowStartup.h"

#include "base/Settings.h"

#include <algorithm>

namespace corvanta
{
void applyOnboardingResetSwitches (juce::PropertiesFile& settings, const juce::StringArray& tokens)
{
    if (tokens.contains ("--reset-easy-onboarding"))
    {
        settings.removeValue ("easyOnboardingDismissedFlowVersion");
        settings.removeValue ("easyPostHandoffEditorGuidanceDismissedVersion");
        // Both switches remove this key, so resetting one tour clears it for the other too.
        settings.removeValue ("firstRunGuidedToursNeverAutoShow");
        saveSettingsIfNeeded (settings);
    }
    if (tokens.contains ("--reset-landing-onboarding"))
    {
        settings.removeValue ("landingOnboardingDismissedFlowVersion");
        // The landing tour starts by itself once; this key says it did.
        settings.removeValue ("firstRunLandingTourShown");
        settings.removeValue ("firstRunGuidedToursNeverAutoShow");
        saveSettingsIfNeeded (settings);
    }
}

void migrateOnboardingVersions (juce::PropertiesFile& settings)
{
    const char* const easyKey = "easyOnboardingDismissedFlowVersion";
    const char* const landingKey = "landingOnboardingDismissedFlowVersion";
    const char* const handoffKey = "easyPostHandoffEditorGuidanceDismissedVersion";

    if (settings.getIntValue (easyKey, 0) > 9 && settings.getIntValue (landingKey, 0) < 2)
    {
        settings.setValue (landingKey, 2);
        saveSettingsIfNeeded (settings);
    }
    // A stored 7 passes 5 and 6, becomes 10 at 7, and then matches no later step. A missing key
    // reads as 0 and stays missing.
    for (int old = 5; old <= 9; ++old)
    {
        if (settings.getIntValue (easyKey, 0) == old)
        {
            settings.setValue (easyKey, 10);
            saveSettingsIfNeeded (settings);
        }
    }
    for (int old : { 5, 1 })
    {
        if (settings.getIntValue (handoffKey, 0) == old)
        {
            settings.setValue (handoffKey, 6);
            saveSettingsIfNeeded (settings);
        }
    }
}

int initialExportTargetId (int storedPick)
{
    return storedPick >= 1 && storedPick <= 8 ? storedPick : 2;
}

juce::Point<int> autosamplerPopupPosition (juce::Rectangle<int> m, juce::Rectangle<int> c, int width, int height,
                                           std::optional<juce::Rectangle<int>> mainUserArea)
{
    int x = m.getX() + m.getWidth() / 2 - width / 2;
    // The inner max keeps the upper bound from dropping below the lower one, which std::clamp
    // requires. A window too wide for the component therefore starts 4 px from its left edge.
    x = std::clamp (x, m.getX() + 4, std::max (m.getX() + 4, m.getRight() - width - 4));
    int y = c.getBottom() + 2;
    if (mainUserArea.has_value())
        y = std::min (y, std::max (mainUserArea->getY() + 4, mainUserArea->getBottom() - height - 4));
    return { x, y };
}
} // namespace corvanta
