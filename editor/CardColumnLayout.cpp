/*
 * Stacks the cards from the top down, takes the container's size from the running y, and only then
 * derives the scroll offset, which needs both.
 */
#include "editor/CardColumnLayout.h"

#include <algorithm>

CardColumnLayout layoutCardColumn (const std::vector<int>& cardHeights, int viewportWidth, int viewportHeight,
                                   int anchorIndex, int anchorOldY, int oldViewY)
{
    CardColumnLayout out;
    // A viewport 400 px wide gives cards of 378 px and a container of 394 px.
    const int width = std::max (200, viewportWidth - 22);
    int y = 8;
    for (int h : cardHeights)
    {
        out.cardBounds.emplace_back (8, y, width, h);
        y += h + 8;
    }
    out.containerWidth = width + 16;
    out.containerHeight = std::max (y, viewportHeight);

    if (anchorIndex >= 0 && anchorIndex < (int) out.cardBounds.size() && anchorOldY >= 0)
    {
        const int delta = out.cardBounds[(size_t) anchorIndex].getY() - anchorOldY;
        // An unmoved card leaves viewY empty, which tells the caller apart from a real move to y
        // 0.
        if (delta != 0)
            out.viewY = std::clamp (oldViewY + delta, 0, std::max (0, out.containerHeight - viewportHeight));
    }
    return out;
}

double batchedRebuildProgress (uint64_t built, uint64_t total)
{
    if (total == 0)
        return 1.0;
    return std::clamp ((double) built / (double) total * 0.11 + 0.88, 0.0, 1.0);
}

juce::String batchedRebuildMessage (uint64_t built, uint64_t total)
{
    if (total == 0)
        return "Building UI";
    return "Building UI: cards " + juce::String ((juce::int64) built) + "/" + juce::String ((juce::int64) total);
}
