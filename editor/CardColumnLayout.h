#pragma once

// Geometry of the main window's card column and the progress texts of its batched rebuild. Pure
// functions, so the stacking and the anchored scroll can be checked without a window.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>
#include <vector>

struct CardColumnLayout
{
    std::vector<juce::Rectangle<int>> cardBounds; // relative to the container
    int containerWidth = 0;
    int containerHeight = 0;
    /** The view's new y when the focused card moved and the view follows it. */
    std::optional<int> viewY;
};

/** Stacks cards of the given heights 8 px apart, 200 px wide at least. With an anchor (the focused
    card's index and its y before this layout, and the view's y), the view moves by as much as that
    card moved, within the scrollable range, so the card stays where it was on screen. */
CardColumnLayout layoutCardColumn (const std::vector<int>& cardHeights, int viewportWidth, int viewportHeight,
                                   int anchorIndex = -1, int anchorOldY = -1, int oldViewY = 0);

/** The busy overlay's fraction after a batched rebuild step (88 % to 99 %; 1 for an empty list). */
double batchedRebuildProgress (uint64_t built, uint64_t total);

/** "Building UI: cards 2/5", or "Building UI" for an empty list. */
juce::String batchedRebuildMessage (uint64_t built, uint64_t total);
