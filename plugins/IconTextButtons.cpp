/*
 * Paints the search and clear buttons from their colour ids, with the fill shifted while hovered
 * and further while pressed. The search button gets lighter, the clear button darker. Both icons
 * are centred and scaled to the shorter side.
 */
#include "plugins/IconTextButtons.h"

juce::Colour iconButtonBrighter (juce::Colour c, float amount)
{
    const float f = 1.0f / (1.0f + amount);
    // Shrinks the distance to 255: with amount 0.08, 200 becomes 255 - 55 / 1.08 = 204.07, cut to
    // 204. White stays white.
    auto ch = [f] (juce::uint8 v) { return (juce::uint8) (255.0f - (float) (255 - v) * f); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}

juce::Colour iconButtonDarker (juce::Colour c, float amount)
{
    const float f = 1.0f / (1.0f + amount);
    // Scales towards 0: with amount 0.1, 200 becomes 200 / 1.1 = 181.8, cut to 181.
    auto ch = [f] (juce::uint8 v) { return (juce::uint8) (int) ((float) v * f); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}

void SearchIconTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float width = (float) getWidth(), height = (float) getHeight();
    // The half-pixel inset puts the one-pixel outline on whole pixels instead of smearing it over
    // two.
    const juce::Rectangle<float> frame (0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, height - 1.0f));

    auto fill = findColour (juce::TextButton::buttonColourId);
    if (down)
        fill = iconButtonBrighter (fill, 0.08f);
    else if (highlighted)
        fill = iconButtonBrighter (fill, 0.04f);
    g.setColour (fill);
    g.fillRoundedRectangle (frame, 6.0f);
    g.setColour (findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (frame, 6.0f, 1.0f);

    const float iw = juce::jmax (0.0f, width - 12.0f), ih = juce::jmax (0.0f, height - 12.0f);
    // The icon is a square inside a 6-pixel margin: a 40 x 30 button gives m = 18, left = 11 and
    // top = 6.
    const float m = juce::jmin (iw, ih);
    const float left = iw * 0.5f + 6.0f - m * 0.5f;
    const float top = ih * 0.5f + 6.0f - m * 0.5f;

    g.setColour (findColour (juce::TextButton::textColourOffId));
    const float lens = 0.62f * m;
    const float lx = left + 0.08f * m, ly = top + 0.08f * m;
    g.drawEllipse (lx, ly, lens, lens, 2.0f);
    g.drawLine (lx + 0.78f * lens, ly + 0.78f * lens, left + 0.96f * m, top + 0.96f * m, 1.8f);
}

void ClearIconTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = juce::jmax (0.0f, (float) getWidth() - 1.0f);
    const float h = juce::jmax (0.0f, (float) getHeight() - 1.0f);
    // A shorter side of 3 pixels or less leaves no circle, and nothing is drawn.
    const float d = juce::jmin (w, h) - 2.0f;
    if (d <= 0.0f)
        return;
    const float left = w * 0.5f + 0.5f - d * 0.5f;
    const float top = h * 0.5f + 0.5f - d * 0.5f;

    auto fill = findColour (juce::TextButton::buttonColourId);
    if (down)
        fill = iconButtonDarker (fill, 0.1f);
    else if (highlighted)
        fill = iconButtonDarker (fill, 0.04f);
    g.setColour (fill);
    g.fillEllipse (left, top, d, d);

    // The cross keeps 30 percent of the diameter clear on each side, so its arms stay inside the
    // circle.
    const float k = 0.3f * d;
    g.setColour (findColour (juce::TextButton::textColourOffId));
    g.drawLine (left + k, top + k, left + d - k, top + d - k, 1.6f);
    g.drawLine (left + d - k, top + k, left + k, top + d - k, 1.6f);
}
