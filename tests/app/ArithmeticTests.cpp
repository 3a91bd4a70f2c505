/*
 * Pins down the edge cases of rounding, clamping and one-decimal text.
 */
#include "base/Arithmetic.h"

#include <gtest/gtest.h>

TEST (Arithmetic, RoundsHalvesAwayFromZero)
{
    EXPECT_EQ (corvanta::roundToInt (2.5), 3);
    EXPECT_EQ (corvanta::roundToInt (-2.5), -3);
    EXPECT_EQ (corvanta::roundToInt (0.49), 0);
}

TEST (Arithmetic, ClampLetsTheLowerBoundWinWhenBoundsCross)
{
    EXPECT_EQ (corvanta::clampLowWins (5, 10, 3), 10);
    EXPECT_EQ (corvanta::clampLowWins (5, 0, 3), 3);
}

TEST (Arithmetic, OneDecimalFormatting)
{
    // The double nearest 2.05 lies slightly below it, so plain printing to one decimal would give
    // "2.0".
    EXPECT_EQ (corvanta::formatOneDecimal (2.05), "2.1");
    EXPECT_EQ (corvanta::formatOneDecimal (-0.04), "0.0");
    EXPECT_EQ (corvanta::formatOneDecimal (-1.25), "-1.3");
}
