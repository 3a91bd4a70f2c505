#include "base/WindowSizing.h"

#include <gtest/gtest.h>

using namespace corvanta;

TEST (WindowSizing, DefaultWidthFollowsTheTextFactor)
{
    EXPECT_EQ (defaultMainWindowWidthFor (1.0f), 1200);
    EXPECT_EQ (defaultMainWindowWidthFor (1.25f), 1500);
}

TEST (WindowSizing, DefaultHeightTable)
{
    struct Case
    {
        float text;
        double scalePct;
        std::optional<Area> primary;
        int expected;
    };
    const Case cases[] = {
        { 1.0f, 100.0, std::nullopt, 740 },                   // no settings, no display
        { 1.25f, 125.0, Area (0, 0, 2560, 1440), 1008 },       // 1156.25 capped at 70 % of 1440
        { 1.25f, 125.0, std::nullopt, 1156 },
        { 1.0f, 75.0, std::nullopt, 740 },                     // a scale below 100 % never shrinks it
        { 1.0f, 0.0, std::nullopt, 740 },                      // non-numeric text reads as 0, clamped to 75
        { 1.0f, 300.0, std::nullopt, 925 },                    // clamped to 125 %
        { 1.0f, 100.0, Area (0, 0, 1280, 680), 480 },          // cap 476 raised to 480
        { 1.0f, 100.0, Area (0, 0, 1920, 1040), 728 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (defaultMainWindowHeightFor (c.text, c.scalePct, c.primary), c.expected) << c.text << " " << c.scalePct;
}

TEST (WindowSizing, InitialBoundsOfTheWorkedExamples)
{
    EXPECT_EQ (initialMainWindowBounds ({ 0, 0, 1920, 1040 }, 1200, 728), Area (288, 135, 1344, 770));
    // A small scaled laptop screen: 0.7 x 1280 stays below the default width.
    EXPECT_EQ (initialMainWindowBounds ({ 0, 0, 1280, 680 }, 1200, 480), Area (40, 88, 1200, 503));
    // Never wider or higher than the area less 32, never below 320 x 280.
    EXPECT_EQ (initialMainWindowBounds ({ 100, 50, 300, 200 }, 1200, 740), Area (90, 10, 320, 280));
}

TEST (WindowSizing, SizeLimitsStayWithinTheLargestDisplay)
{
    juce::ComponentBoundsConstrainer c;
    applyWindowSizeLimits (c, 1200, 760, 1040, { Area (0, 0, 1920, 1040) });
    EXPECT_EQ (c.getMinimumWidth(), 1200);
    EXPECT_EQ (c.getMinimumHeight(), 760);
    EXPECT_EQ (c.getMaximumWidth(), 3840);
    EXPECT_EQ (c.getMaximumHeight(), 1040);

    // No display: counts as 1024 x 768.
    applyWindowSizeLimits (c, 1200, 760, 2160, {});
    EXPECT_EQ (c.getMinimumWidth(), 984);
    EXPECT_EQ (c.getMinimumHeight(), 728);
    EXPECT_EQ (c.getMaximumHeight(), 2160);

    // A maximum below the minimum lifts the maximum; the minimum height never drops below 280.
    applyWindowSizeLimits (c, 100, 100, 50, { Area (0, 0, 1920, 1080) });
    EXPECT_EQ (c.getMinimumWidth(), 320);
    EXPECT_EQ (c.getMinimumHeight(), 280);
    EXPECT_EQ (c.getMaximumHeight(), 280);
}

TEST (WindowSizing, PlacementKeepsAFittingWindowAndMovesOnlyAsFarAsNeeded)
{
    const Area display (0, 0, 1920, 1040);
    EXPECT_EQ (placedMainWindowBounds ({ 288, 135, 1344, 770 }, display, 1200, 728), Area (288, 135, 1344, 770));
    EXPECT_EQ (placedMainWindowBounds ({ 900, -50, 1344, 770 }, display, 1200, 728), Area (566, 10, 1344, 770));
    // Smaller than the default: grown to it. Larger than the shrunken area: exactly that area.
    EXPECT_EQ (placedMainWindowBounds ({ 20, 20, 400, 300 }, display, 1200, 728), Area (20, 20, 1200, 728));
    EXPECT_EQ (placedMainWindowBounds ({ 0, 0, 3000, 2000 }, display, 1200, 728), Area (10, 10, 1900, 1020));
}

TEST (WindowSizing, IntersectionNeedsSharedInteriorAndPositiveSizes)
{
    const juce::Array<Area> areas { Area (0, 0, 100, 100), Area (200, 0, 0, 100) };
    EXPECT_TRUE (intersectsAnyDisplay ({ 99, 99, 10, 10 }, areas));
    EXPECT_FALSE (intersectsAnyDisplay ({ 100, 0, 10, 10 }, areas)); // only touches the edge
    EXPECT_FALSE (intersectsAnyDisplay ({ 200, 0, 10, 10 }, areas)); // the area has no width
    EXPECT_FALSE (intersectsAnyDisplay ({ 10, 10, 0, 10 }, areas));
}

TEST (WindowSizing, AWindowOffEveryDisplayIsPulledBackOntoThePrimary)
{
    const Area primary (0, 0, 1920, 1040), second (1920, 0, 1280, 1024);
    const juce::Array<Area> areas { primary, second };

    // On a display: unchanged.
    EXPECT_EQ (pullOntoDisplays ({ 2000, 100, 800, 600 }, areas, primary, 1200, 760), Area (2000, 100, 800, 600));
    // Off to the left: clamped to the primary's left edge.
    EXPECT_EQ (pullOntoDisplays ({ -3000, 100, 800, 600 }, areas, primary, 1200, 760), Area (0, 100, 800, 600));
    // Far below: clamped to the bottom.
    EXPECT_EQ (pullOntoDisplays ({ 100, 5000, 800, 600 }, areas, primary, 200, 200), Area (100, 440, 800, 600));
    // Too wide for the primary: narrowed to its width less 24, but not below the minimum width.
    EXPECT_EQ (pullOntoDisplays ({ -5000, 0, 4000, 600 }, areas, primary, 100, 100).getWidth(), 1896);
    EXPECT_EQ (pullOntoDisplays ({ -5000, 0, 4000, 600 }, areas, primary, 2000, 100).getWidth(), 2000);
    // No primary display: the first area is the target.
    EXPECT_EQ (pullOntoDisplays ({ -3000, 100, 800, 600 }, areas, std::nullopt, 1200, 760).getX(), 0);
}

TEST (WindowSizing, HighResolutionPrimaryDisplayIsScaledBackToOne)
{
    auto display = [] (bool isMain, double scale) {
        juce::Displays::Display d;
        d.isMain = isMain;
        d.scale = scale;
        d.userArea = d.totalArea = Area (0, 0, 1920, 1040);
        return d;
    };
    struct Case
    {
        juce::Array<juce::Displays::Display> displays;
        std::optional<float> expected;
        const char* what;
    };
    const Case cases[] = {
        { { display (true, 1.25) }, 0.8f, "scale 1.25 gives 0.8" },
        { { display (true, 2.0) }, 0.5f, "scale 2 gives 0.5" },
        { { display (true, 1.005) }, std::nullopt, "exactly 1.005 changes nothing" },
        { { display (true, 1.0051) }, (float) (1.0 / 1.0051), "just above 1.005" },
        { { display (true, 1.0) }, std::nullopt, "scale 1" },
        { {}, std::nullopt, "no display" },
        { { display (false, 2.0) }, std::nullopt, "no display flagged as main" },
        { { display (false, 2.0), display (true, 1.5), display (true, 1.0) }, (float) (1.0 / 1.5), "the first main display counts" },
    };
    for (const auto& c : cases)
    {
        const auto scale = globalScaleCorrection (c.displays);
        ASSERT_EQ (scale.has_value(), c.expected.has_value()) << c.what;
        if (scale)
        {
            EXPECT_FLOAT_EQ (*scale, *c.expected) << c.what;
        }
    }
}
