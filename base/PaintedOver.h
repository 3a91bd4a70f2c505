#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Painting under what is painted over anyway.

    A component that fills part of itself with opaque colour at full coverage (a card's face, the
    straight part of a rounded panel) leaves nothing of what was painted there before it. A parent
    that paints a large background first can leave those parts out of its clip: the pixels come
    out the same, and the fill is not paid for twice. JUCE does this for children marked opaque;
    these helpers do it for the opaque part of a child that is not opaque as a whole. */
namespace corvanta
{
/** The pixels a rounded rectangle of `bounds` with corner `radius`, filled with an opaque colour,
    covers fully: everything but the corner squares. */
juce::RectangleList<int> roundedRectangleCover (juce::Rectangle<int> bounds, float radius);

/** Takes out of `g`'s clip (in `under`'s coordinates) the part of `cover` (in `painted`'s
    coordinates) that `painted` paints over `under`: inside every ancestor between them, all of them
    visible, untransformed, unfaded and without an effect. `painted` is `under` itself (for what
    it paints later) or a descendant of it, painted after what `g` paints now. Leaves the clip as it is in a scaled context,
    where a cover's edges need not fall on whole pixels. */
void excludePaintedOver (juce::Graphics& g, const juce::Component& under, const juce::Component& painted,
                         const juce::RectangleList<int>& cover);
} // namespace corvanta
