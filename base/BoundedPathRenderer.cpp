#include "base/BoundedPathRenderer.h"

#include "base/WindowEventsWatch.h"

namespace corvanta
{
void BoundedPathRenderer::fillPath (const juce::Path& path, const juce::AffineTransform& transform)
{
    auto& state = *stack;
    // A rotated picture keeps JUCE's own fill; nothing here paints rotated.
    if (state.clip == nullptr || state.transform.isRotated)
    {
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, transform);
        return;
    }
    const auto toDevice = state.transform.getTransformWith (transform);
    const auto clipBounds = state.clip->getClipBounds();
    // One pixel wider than the path's bounds: every edge the table gets lies inside its limits,
    // so none is clamped that JUCE's own table would not clamp.
    const auto reach = path.getBoundsTransformed (toDevice).getSmallestIntegerContainer().expanded (1);
    const auto area = reach.getIntersection (clipBounds);
    if (area.isEmpty())
        return; // JUCE's own fill paints nothing here either
    if (area == clipBounds)
    {
        juce::LowLevelGraphicsSoftwareRenderer::fillPath (path, transform);
        return;
    }
    using Region = std::remove_reference_t<decltype (state)>::EdgeTableRegionType;
    state.fillShape (*new Region (area, path, toDevice), false);
}

std::unique_ptr<juce::LowLevelGraphicsContext> WindowLookAndFeel::createGraphicsContext (const juce::Image& imageToRenderOn,
                                                                                         juce::Point<int> origin,
                                                                                         const juce::RectangleList<int>& initialClip)
{
    // JUCE asks for the context right before it paints the picture and hands it to Xlib.
    sendDrawnWindowsAfterThisMessage();
    return std::make_unique<BoundedPathRenderer> (imageToRenderOn, origin, initialClip);
}
} // namespace corvanta
