#pragma once

// Small rules shared by the layout pass and the painting of the main window.

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace corvanta::layout
{
/** lo when v < lo, else hi when v > hi, else v: the lower bound is tested first, so hi < lo gives hi. */
inline int clampLoFirst (int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

/** The header scale of a strip `width` pixels wide: min(1, max(1, width) / 1400). */
inline float topRowScale (int width)
{
    return std::min (1.0f, (float) std::max (1, width) / 1400.0f);
}

/** A width of the 1400-pixel design at scale s. */
inline int scaled (int n, float s)
{
    return juce::roundToInt ((float) n * s);
}

/** A group `width` wide centred between left and limit, pushed left when it overflows, never left of `left`. */
inline int clusterX (int left, int limit, int width)
{
    int x = left + std::max (0, (limit - width - left) / 2);
    if (x + width > limit)
        x = std::max (left, limit - width);
    return std::max (x, left);
}

/** One row panel of the Expert card designs: its top, as an offset from the header body's top,
    and its height. The layout places the rows' controls in them and the painting draws them. */
struct ExpertCardRow
{
    int top, height;
};
/** The cards' rows all end 12 pixels over the status line (the body is 222 high): the live card's
    three rows; the loop card's two lines of loop tools over the Helix amount or the crossfade;
    the export card over the name field. */
inline constexpr ExpertCardRow expertLiveCardRows[] = { { 12, 58 }, { 82, 58 }, { 152, 58 } };
inline constexpr ExpertCardRow expertLoopCardRows[] = { { 12, 104 }, { 128, 82 } };
inline constexpr ExpertCardRow expertExportCardRows[] = { { 12, 128 }, { 152, 58 } };
/** Gaps inside those rows: the loop card's slider over its buttons, the export card's rows. */
inline constexpr int expertLoopCardSliderGap = 4;
inline constexpr int expertExportCardRowGap = 5;

/** A control hidden by the pass: invisible, or visible with empty bounds. */
inline bool isHiddenByLayout (const juce::Component& c)
{
    return ! c.isVisible() || c.getBounds().isEmpty();
}
} // namespace corvanta::layout
