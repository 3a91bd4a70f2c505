#include "base/PaintedOver.h"

#include <cmath>

namespace corvanta
{
juce::RectangleList<int> roundedRectangleCover (juce::Rectangle<int> bounds, float radius)
{
    // A corner's arc stays inside its radius x radius square, so the cross between the corner
    // squares is covered, except along the right and bottom edges: the renderer gives the last
    // column a path reaches a little less than full coverage, so what lies under shows through.
    const int r = std::max (0, (int) std::ceil (radius));
    const int left = bounds.getX(), top = bounds.getY();
    const int right = bounds.getRight() - 1, bottom = bounds.getBottom() - 1;
    juce::RectangleList<int> cover;
    if (right <= left || bottom <= top)
        return cover;
    const auto band = [] (int x0, int y0, int x1, int y1)
    { return x1 > x0 && y1 > y0 ? juce::Rectangle<int>::leftTopRightBottom (x0, y0, x1, y1) : juce::Rectangle<int>(); };
    cover.addWithoutMerging (band (left + r, top, std::min (right, bounds.getRight() - r), bottom));
    cover.add (band (left, top + r, right, std::min (bottom, bounds.getBottom() - r)));
    return cover;
}

void excludePaintedOver (juce::Graphics& g, const juce::Component& under, const juce::Component& painted,
                         const juce::RectangleList<int>& cover)
{
    if (cover.isEmpty() || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        return;

    const auto paintedAsShown = [] (const juce::Component& c)
    { return c.isVisible() && ! c.isTransformed() && c.getAlpha() >= 1.0f && c.getComponentEffect() == nullptr; };

    // Where `painted` sits in `under`, and what of it its ancestors leave on screen.
    juce::Point<int> offset;
    juce::Rectangle<int> shown = painted.getLocalBounds();
    for (const auto* c = &painted; c != &under; c = c->getParentComponent())
    {
        if (c == nullptr || ! paintedAsShown (*c))
            return;
        const auto position = c->getPosition();
        offset += position;
        shown = (shown + position).getIntersection (c->getParentComponent() != nullptr ? c->getParentComponent()->getLocalBounds()
                                                                                       : juce::Rectangle<int>());
    }
    // `shown` was clipped to each parent's bounds in that parent's coordinates; now in `under`'s.
    for (const auto& r : cover)
    {
        const auto area = (r + offset).getIntersection (shown);
        if (! area.isEmpty())
            g.excludeClipRegion (area);
    }
}
} // namespace corvanta
