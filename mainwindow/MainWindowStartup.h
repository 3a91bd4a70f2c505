#pragma once

// The pure parts of building the main window: settings read and rewritten at start-up, and the
// placement of the autosampler's plugin windows. Free functions so they can be checked without
// a window.

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace corvanta
{
/** The start-up switches: "--reset-easy-onboarding" removes the easy tour's three keys,
    "--reset-landing-onboarding" the landing tour's three keys (its shown mark included; easy first),
    each followed by a save.
    Tokens match whole and case-sensitively. */
void applyOnboardingResetSwitches (juce::PropertiesFile& settings, const juce::StringArray& tokens);

/** Raises dismissed-tour versions written by older releases to the current flow numbers, saving
    after each change. The landing raise uses the easy version read before it is raised, so a
    stored 5..9 raises the landing version only at the next start. */
void migrateOnboardingVersions (juce::PropertiesFile& settings);

/** The export target the header starts with: the stored pick when it is 1..8, else Tonverk (2). */
int initialExportTargetId (int storedPick);

/** Where a plugin window of width x height opens: centred on the main component `m`, kept 4 px
    inside it, just below the MIDI input box `c`, and lifted to stay on the main display's user
    area `mainUserArea` when there is one. Integer halves round towards zero. */
juce::Point<int> autosamplerPopupPosition (juce::Rectangle<int> m, juce::Rectangle<int> c, int width, int height,
                                           std::optional<juce::Rectangle<int>> mainUserArea);
} // namespace corvanta
