/*
 * Snaps a requested UI scale to a supported step, fits a scale and centred window bounds to a
 * display area, and brings the live main window into line after a change. The first two are plain
 * arithmetic on their arguments; the last reads the stored settings through the default-size
 * functions, so a new scale must be saved before it is called.
 */
#include "base/UiScale.h"

#include "base/Arithmetic.h"
#include "base/WindowSizing.h"

#include <cmath>

int snapUiScalePercent (float percent)
{
    int best = 100;
    double bestDistance = 1.0e9;
    // Ascending order and the strict comparison below settle ties: 112.5 is 12.5 from both 100 and
    // 125, and 100 stays.
    for (int candidate : { 75, 100, 125 })
    {
        const double d = std::abs ((double) percent - candidate);
        if (d < bestDistance) // NaN compares with nothing and keeps 100
        {
            bestDistance = d;
            best = candidate;
        }
    }
    return best;
}

namespace corvanta
{
UiScaleFit fitUiScale (juce::Rectangle<int> b, juce::Rectangle<int> area, float globalScale, float requested)
{
    requested = juce::jlimit (0.75f, 1.25f, requested);
    const double g = std::max (0.01, (double) globalScale);
    const int baseW = std::max (1200, roundToInt (b.getWidth() / g));
    const int baseH = std::max (740, roundToInt (b.getHeight() / g));
    const double fitW = area.getWidth() > 0 ? 0.98 * area.getWidth() / baseW : 1.0;
    const double fitH = area.getHeight() > 0 ? 0.98 * area.getHeight() / baseH : 1.0;

    UiScaleFit fit;
    // For a 1200 x 740 base in a 1000 x 700 area the width decides: 980 / 1200 gives about 0.817,
    // so the window becomes 980 x 604.
    fit.effective = (float) std::min ((double) requested, std::max (0.5, std::min (fitW, fitH)));
    // The cap counts when the 0.5 floor is too big: 500 px of area would get 600, and gets 490.
    const int newW = std::min (roundToInt (baseW * (double) fit.effective), roundToInt (area.getWidth() * 0.98));
    const int newH = std::min (roundToInt (baseH * (double) fit.effective), roundToInt (area.getHeight() * 0.98));
    fit.bounds = { area.getX() + (area.getWidth() - newW) / 2, area.getY() + (area.getHeight() - newH) / 2, newW, newH };
    return fit;
}
} // namespace corvanta

void reapplyMainWindowSizeLimits (juce::Component* anyChild)
{
    auto* window = anyChild != nullptr ? anyChild->findParentComponentOfClass<juce::ResizableWindow>() : nullptr;
    if (window == nullptr)
        return;

    const int minW = defaultMainWindowWidth();
    const int minH = defaultMainWindowHeight();
    int displayH = 2160;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getBounds()))
        displayH = display->userArea.getHeight();
    else if (const auto primary = corvanta::primaryDisplayUserArea())
        displayH = primary->getHeight();
    // The maximum must not fall below the minimum on a low display.
    const int maxH = std::max (minH, displayH);

    // The main window brings a constrainer of its own; the limits go to whichever is in use.
    if (auto* constrainer = window->getConstrainer())
        constrainer->setSizeLimits (minW, minH, 3840, maxH);
    else
        window->setResizeLimits (minW, minH, 3840, maxH);

    // New limits on a constrainer do not resize the window themselves.
    if (window->getWidth() < minW || window->getHeight() < minH)
        window->setSize (std::max (window->getWidth(), minW), std::max (window->getHeight(), minH));
    placeMainWindow (window);
}
