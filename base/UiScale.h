#pragma once

// UI scale arithmetic and the main window's size limits after a scale change. The fit is a pure
// function of the window bounds, the display area, the desktop's global scale and the request,
// so it can be checked without a desktop.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** The nearest of 75, 100 and 125; a tie goes to the smaller (87.5 gives 75); NaN gives 100. */
int snapUiScalePercent (float percent);

namespace corvanta
{
struct UiScaleFit
{
    float effective = 1.0f;       // never above the request, never below 0.5
    juce::Rectangle<int> bounds;  // the new window bounds, centred in the area
};

/** Fits a UI scale to a display: the window's base size (its size in logical pixels, at least
    1200 x 740) times the scale, within 98 % of `area`. `requested` is clamped to 0.75..1.25 and
    `globalScale` taken as at least 0.01. An empty area gives fit factors of 1. */
UiScaleFit fitUiScale (juce::Rectangle<int> windowBounds, juce::Rectangle<int> area, float globalScale, float requested);
} // namespace corvanta

/** Re-applies the resize limits of the first juce::ResizableWindow above `anyChild` for the
    current scale and text size (minimum: the default window size; maximum: 3840 x the user-area
    height of the window's display), grows the window to the minimum when smaller, and places it
    on its display. Does nothing without such a window. */
void reapplyMainWindowSizeLimits (juce::Component* anyChild);
