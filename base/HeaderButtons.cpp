/*
 * Paints the header's icon buttons as vector shapes over a shared rounded frame. Each paintButton
 * first calls drawFrame, which picks colours from the hover and pressed state, and then sizes its
 * drawing from the frame it returns. Apart from the fixed-size question mark, the icons are
 * proportions of the button's size, so they scale with it.
 */
#include "base/HeaderButtons.h"

#include <cmath>

namespace
{
using juce::Colour;

// The frame's size is one pixel less than the component's; background lets an icon paint cut-outs
// in the current fill.
struct Frame
{
    float w1, h1;
    Colour background;
};

Frame drawFrame (juce::Graphics& g, const juce::Component& c, Colour background, Colour outline)
{
    // A 30 by 30 button gives 29 by 29, filled from 0.5 to 29.5. The one-pixel outline is centred
    // on a path from 1 to 29, so its outer edge meets the fill's.
    const Frame f { (float) std::max (c.getWidth() - 1, 0), (float) std::max (c.getHeight() - 1, 0), background };
    g.setColour (f.background);
    g.fillRoundedRectangle ({ 0.5f, 0.5f, f.w1, f.h1 }, 7.0f);
    g.setColour (outline);
    g.drawRoundedRectangle ({ 1.0f, 1.0f, std::max (f.w1 - 1.0f, 0.0f), std::max (f.h1 - 1.0f, 0.0f) }, 7.0f, 1.0f);
    return f;
}

Frame drawFrame (juce::Graphics& g, const juce::Component& c, bool highlighted, bool down, bool outlineFollowsHover)
{
    // Pressed wins over hover for the fill.
    return drawFrame (g, c, Colour (down ? 0xff3f3f42 : highlighted ? 0xff353538 : 0xff2a2a2e),
                      Colour (outlineFollowsHover && highlighted ? 0xd95a7ab0 : 0xe64a4a55));
}
} // namespace

void CorvantaHeaderChevronButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto f = drawFrame (g, *this, highlighted, down, false);
    const float cx = f.w1 / 2.0f + 0.5f, cy = f.h1 / 2.0f + 0.5f, s = 0.3f * std::min (f.w1, f.h1);

    juce::Path chevron;
    // y grows downward, so with sign 1 the ends lie above cy and the middle point below it; -1
    // flips this.
    const float sign = collapsed ? 1.0f : -1.0f; // down when collapsed, up otherwise
    chevron.startNewSubPath (cx - s, cy - sign * 0.35f * s);
    chevron.lineTo (cx, cy + sign * 0.55f * s);
    chevron.lineTo (cx + s, cy - sign * 0.35f * s);
    g.setColour (Colour (0xffd0d0d8));
    g.strokePath (chevron, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void CorvantaHeaderHomeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto f = drawFrame (g, *this, highlighted, down, true);
    const float i = std::max (5.0f, 0.18f * std::min (f.w1, f.h1));
    const float aw = std::max (f.w1 - 2.0f * i, 0.0f), ah = std::max (f.h1 - 2.0f * i, 0.0f);

    // Fits the largest 1.12 to 1 box into the inset area: 18.56 by 18.56 gives a height of about
    // 16.57 and the full width.
    const float ih = std::min (ah, aw / 1.12f), iw = 1.12f * ih;
    const float left = 0.5f + i + (aw - iw) / 2.0f, top = 0.5f + i + (ah - ih) / 2.0f, u = left + iw / 2.0f;
    const float apex = top + 0.12f * ih, eaves = top + 0.38f * ih, base = top + 0.9f * ih, k = 0.22f * iw;

    juce::Path house;
    house.startNewSubPath (u, apex);
    house.lineTo (left + k, eaves);
    house.lineTo (left + k, base);
    house.lineTo (left + iw - k, base);
    house.lineTo (left + iw - k, eaves);
    house.closeSubPath();
    g.setColour (juce::Colours::white);
    g.fillPath (house);

    // The door is filled with the frame's background, so it looks like a hole in every button
    // state.
    const float doorW = 0.2f * iw, doorH = 0.52f * (base - eaves);
    g.setColour (f.background);
    g.fillRect (juce::Rectangle<float> (u - doorW / 2.0f, base - doorH, doorW, doorH));
}

void CorvantaHeaderTourHelpButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto f = drawFrame (g, *this, highlighted, down, true);
    g.setColour (Colour (0xff8eb4f8));
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText ("?", juce::Rectangle<float> (0.5f, 0.5f, f.w1, f.h1), juce::Justification::centred, false);
}

void CorvantaHeaderUndoRedoButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool enabled = isEnabled();
    const Colour base (0xff2a2a2e);
    // A disabled button ignores hover and press and gets a slightly darker fill.
    const auto f = enabled ? drawFrame (g, *this, highlighted, down, true)
                           : drawFrame (g, *this, Colour (base.getHue(), base.getSaturation(), std::min (base.getBrightness() * 0.92f, 1.0f), 1.0f),
                                        Colour (0xff3a3a40));
    const float w1 = f.w1, h1 = f.h1;

    const float ix = std::max (5.0f, 0.18f * w1), iy = std::max (5.0f, 0.18f * h1);
    const float aw = std::max (w1 - 2.0f * ix, 0.0f), ah = std::max (h1 - 2.0f * iy, 0.0f);
    const float s = std::min (aw, ah);
    const float cx = 0.5f + ix + aw / 2.0f, cy = 0.5f + iy + ah / 2.0f;
    const Colour icon (enabled ? 0xffd0d0d8 : 0xff6a6a72);

    // The frame is already drawn, so the mirroring about cx affects the icon alone and ends with
    // this scope.
    juce::Graphics::ScopedSaveState state (g);
    if (! isUndo)
        g.addTransform (juce::AffineTransform::scale (-1.0f, 1.0f, cx, cy));

    const float pi = juce::MathConstants<float>::pi;
    const float acx = cx + 0.03f * s, acy = cy + 0.04f * s, r = 0.36f * s;
    // JUCE measures arc angles clockwise from the top: this runs from about 25 to 288 degrees,
    // leaving the gap at the upper left.
    const float a0 = 0.14f * pi, a1 = 1.6f * pi;
    juce::Path arc;
    arc.addCentredArc (acx, acy, r, r, 0.0f, a0, a1, true);
    g.setColour (icon);
    g.strokePath (arc, juce::PathStrokeType (std::max (0.11f * s, 1.55f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const juce::Point<float> tip (acx + r * std::sin (a1), acy - r * std::cos (a1));
    // d is the arc's direction of travel at its end and n is perpendicular to it, so the head
    // continues the curve; changing a1 turns the head along with it.
    const juce::Point<float> d (std::cos (a1), std::sin (a1)), n (-std::sin (a1), std::cos (a1));
    const auto b = tip - d * (0.16f * s);
    juce::Path head;
    head.addTriangle (tip, b + n * (0.11f * s), b - n * (0.11f * s));
    g.fillPath (head);
}
