#include "base/UiScale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (UiScale, SnapGoesToTheNearestStepAndTiesToTheSmaller)
{
    for (auto [pct, expected] : { std::pair { 110.0f, 100 }, { 87.5f, 75 }, { 112.5f, 100 }, { 112.6f, 125 }, { 80.0f, 75 },
                                  { 90.0f, 100 }, { 140.0f, 125 }, { -5.0f, 75 }, { 95.35f, 100 } })
        EXPECT_EQ (snapUiScalePercent (pct), expected) << pct;
    EXPECT_EQ (snapUiScalePercent (std::numeric_limits<float>::quiet_NaN()), 100);
}

TEST (UiScale, FitLowersTheScaleToTheDisplayAndCentresTheWindow)
{
    struct Case
    {
        juce::Rectangle<int> window, area;
        float global, requested, effective;
        juce::Rectangle<int> bounds;
    };
    const Case cases[] = {
        // A 1280 x 720 display: the height limits 1.25 to 0.9535.
        { { 0, 0, 1200, 740 }, { 0, 0, 1280, 720 }, 1.0f, 1.25f, 0.95351f, { 68, 7, 1144, 706 } },
        // 0.75 on a large display: the base size times the scale.
        { { 10, 10, 1200, 740 }, { 0, 0, 2560, 1440 }, 1.0f, 0.75f, 0.75f, { 830, 442, 900, 555 } },
        // A tiny area: never below 0.5, the size limited to 98 % of the area.
        { { 0, 0, 1200, 740 }, { 0, 0, 400, 300 }, 1.0f, 1.0f, 0.5f, { 4, 3, 392, 294 } },
        // A global scale of 0.8: the base is the window's size in logical pixels.
        { { 0, 0, 1200, 800 }, { 0, 0, 3840, 2160 }, 0.8f, 1.0f, 1.0f, { 1170, 580, 1500, 1000 } },
        // A window enlarged at 125 % keeps its size at 100 %.
        { { 0, 0, 1500, 925 }, { 0, 0, 3840, 2160 }, 1.0f, 1.0f, 1.0f, { 1170, 617, 1500, 925 } },
        // No display area: fit factors of 1.
        { { 0, 0, 1200, 740 }, {}, 1.0f, 1.25f, 1.0f, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        const auto fit = corvanta::fitUiScale (c.window, c.area, c.global, c.requested);
        EXPECT_NEAR (fit.effective, c.effective, 1.0e-4) << c.requested;
        EXPECT_EQ (fit.bounds, c.bounds) << c.requested << " " << fit.bounds.toString();
    }
}
