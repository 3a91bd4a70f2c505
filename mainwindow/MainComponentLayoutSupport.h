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

/** A control hidden by the pass: invisible, or visible with empty bounds. */
inline bool isHiddenByLayout (const juce::Component& c)
{
    return ! c.isVisible() || c.getBounds().isEmpty();
}
} // namespace corvanta::layout
