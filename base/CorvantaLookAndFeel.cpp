/*
 * Draws the program's JUCE widgets (buttons, switches, text fields, combo boxes, labels, sliders
 * and tooltips) from fixed light and dark palettes. Nearly every method first looks up a
 * component's colour and lets isDark or perceivedBrightness choose the palette, so that colour
 * acts more as a theme marker than as the paint used. drawInsetWell and fillVertical supply the
 * sunken and shaded surfaces. Fonts are computed from uiScale and textScale on each call, and the
 * label and tooltip code measures and draws with the same font so that both agree.
 */
#include "base/CorvantaLookAndFeel.h"

#include "base/Arithmetic.h"
#include "base/TwoLineText.h"

#include <cmath>

using juce::Colour;

namespace corvanta::lnf
{
// Goes by the strongest channel, so a saturated colour is not dark however dim it looks. The limit
// falls between 76 and 77: 0xff3a3a42 (strongest channel 66) is dark, 0xff4e4e5a (90) is not.
bool isDark (Colour c)
{
    return (float) std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) / 255.0f < 0.3f;
}

// The weights add up to 1, so the result runs from 0 for black to 1 for white. Alpha plays no
// part.
float perceivedBrightness (Colour c)
{
    const float r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue();
    return std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

// Paints three layers in order: a flat fill, a black shadow that fades out over the top 5 pixels,
// and a one-pixel line near the top edge. The later layers are translucent and need the fill
// beneath them.
void drawInsetWell (juce::Graphics& g, juce::Rectangle<float> r, float cornerRadius, bool dark)
{
    g.setColour (Colour (dark ? 0xff151518 : 0xffd6d5d1));
    g.fillRoundedRectangle (r, cornerRadius);
    // withAlpha has a byte and a float overload. The cast selects the byte one, where 0x66 means
    // 102 of 255.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) (dark ? 0x66 : 0x1e)), 0.0f, r.getY(),
                                             juce::Colours::transparentBlack, 0.0f, r.getY() + 5.0f, false));
    g.fillRoundedRectangle (r, cornerRadius);
    // The line is inset 2 pixels at each side, so a well 4 pixels wide or less gets none.
    if (r.getRight() - 2.0f > r.getX() + 2.0f)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (dark ? 0x33 : 0x14)));
        // Truncating y puts the line on a whole pixel row, which keeps it sharp when the well
        // starts at a fraction.
        g.fillRect (juce::Rectangle<float> (r.getX() + 2.0f, std::trunc (r.getY() + 1.0f), (r.getRight() - 2.0f) - (r.getX() + 2.0f), 1.0f));
    }
}
} // namespace corvanta::lnf

using namespace corvanta::lnf;

namespace
{
constexpr juce::uint32 accent = 0xff4a9aea;

// Ignores alpha, so a translucent accent still counts as the accent; isOneOf compares all 32 bits
// and would miss it.
bool sameRgb (Colour c, juce::uint32 rgb) { return (c.getARGB() & 0x00ffffffu) == (rgb & 0x00ffffffu); }

bool isOneOf (Colour c, std::initializer_list<juce::uint32> argbs)
{
    for (auto v : argbs)
        if (c.getARGB() == v)
            return true;
    return false;
}

void fillVertical (juce::Graphics& g, juce::Rectangle<float> r, float corner, Colour top, float y0, Colour bottom, float y1)
{
    g.setGradientFill (juce::ColourGradient (top, 0.0f, y0, bottom, 0.0f, y1, false));
    g.fillRoundedRectangle (r, corner);
}

Colour withAlphaByte (Colour c, int alpha) { return c.withAlpha ((juce::uint8) alpha); }
} // namespace

// Returns the caller's text colour unless it would be hard to read on the button, and then a
// near-black or near-white one. Blue and orange backgrounds are exempt and keep the given colour.
// For example, text 0xff2a2926 (brightness about 0.16) on a dark button (reference about 0.17)
// differs by far less than 0.42 and becomes 0xfff0f0f2.
juce::Colour corvanta::lnf::buttonTextColourFor (Colour text, Colour background)
{
    // Made opaque because isOneOf compares alpha as well.
    const auto bg = background.withAlpha (1.0f);
    if (sameRgb (bg, accent) || isOneOf (bg, { 0xff2872cc, 0xff2a7de1, 0xff2f7adf, 0xff3a7bd5, 0xff4a9aea, 0xffc2410c, 0xffea580c }))
        return text;
    // Other buttons are not painted in their own colour, so the contrast is measured against the
    // lower gradient colour that drawButtonBackground uses at rest. Change these two values
    // together with the ones there.
    const Colour reference = isOneOf (bg, { 0xff3a3a42, 0xff4e4e5a }) ? bg : Colour (isDark (bg) ? 0xff2a2a30 : 0xfff0eeea);
    if (std::abs (perceivedBrightness (text) - perceivedBrightness (reference)) < 0.42f)
        return Colour (perceivedBrightness (reference) > 0.5f ? 0xff1b1b1d : 0xfff0f0f2);
    return text;
}

// These are the fallbacks for components that set no colour of their own. The field and combo
// backgrounds are light, so the drawing methods choose their light variants until a component is
// given a dark background.
CorvantaLookAndFeel::CorvantaLookAndFeel()
{
    setColour (juce::Label::textColourId, Colour (0xff2a2926));
    setColour (juce::TextEditor::textColourId, Colour (0xff2a2926));
    setColour (juce::TextEditor::backgroundColourId, Colour (0xfff7f6f3));
    setColour (juce::TextEditor::outlineColourId, Colour (0xffc8c7c3));
    setColour (juce::TextEditor::focusedOutlineColourId, Colour (accent));
    setColour (juce::ComboBox::textColourId, Colour (0xff2a2926));
    setColour (juce::ComboBox::backgroundColourId, Colour (0xfff7f6f3));
    setColour (juce::ComboBox::outlineColourId, Colour (0xffc8c7c3));
    setColour (juce::PopupMenu::backgroundColourId, Colour (0xfff5f3ef));
    setColour (juce::PopupMenu::textColourId, Colour (0xff2a2926));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Colour (accent));
    setColour (juce::PopupMenu::highlightedTextColourId, Colour (0xffffffff));
}

// Sorts the background into three styles: flat colours that keep their own hue, the blue accent
// family, and a neutral button for the rest. The order matters, since the last style takes
// whatever the first two did not return on.
void CorvantaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const Colour& bg,
                                                bool highlighted, bool down)
{
    if (bg.getAlpha() == 0)
        return;

    const float w1 = (float) std::max (button.getWidth() - 1, 0);
    const float h1 = (float) std::max (button.getHeight() - 1, 0);
    // Half a pixel in on each side, so a one-pixel outline covers whole pixels and stays inside
    // the button: at width 80 it is centred on 0.5 and 79.5.
    const juce::Rectangle<float> r (0.5f, 0.5f, w1, h1);

    if (isOneOf (bg, { 0xff3a7bd5, 0xff3a3a42, 0xff4e4e5a, 0xffea580c, 0xffc2410c }))
    {
        // Pressed wins over highlighted. Pressing scales a channel towards 0 and highlighting
        // moves it towards 255: 58 becomes 50 when pressed and 75 when highlighted. Neither can
        // leave the byte range.
        auto shade = [down, highlighted] (juce::uint8 c) -> juce::uint8 {
            if (down)
                return (juce::uint8) (int) ((float) c * 0.86956525f);
            if (highlighted)
                return (juce::uint8) (int) (255.0f - (float) (255 - c) * 0.9090909f);
            return c;
        };
        // One radius serves all four corners: 5 for a button standing alone, 2.5 when one side is
        // joined to a neighbour, 0 when both are.
        const float corner = (float) ((button.isConnectedOnLeft() ? 0 : 5) + (button.isConnectedOnRight() ? 0 : 5)) / 2.0f;
        g.setColour (Colour (shade (bg.getRed()), shade (bg.getGreen()), shade (bg.getBlue()), bg.getAlpha()));
        g.fillRoundedRectangle (r, corner);
        return;
    }

    if (sameRgb (bg, accent) || isOneOf (bg, { 0xff2f7adf, 0xff2a7de1, 0xff2872cc }))
    {
        if (! down)
        {
            fillVertical (g, r, 5.0f, Colour (highlighted ? 0xff6ab8f0 : 0xff5aade8), 0.5f,
                          Colour (highlighted ? 0xff4090d8 : accent), h1 + 0.5f);
            // The light line runs between the rounded corners, from 5.5 to w1 - 4.5. The check
            // keeps its width positive, so buttons 11 pixels wide or less go without.
            if (w1 + 0.5f - 5.0f > 5.5f)
            {
                g.setColour (Colour (0x1affffff));
                g.fillRect (juce::Rectangle<float> (5.5f, 1.0f, w1 + 0.5f - 5.0f - 5.5f, 1.0f));
            }
        }
        else
        {
            g.setColour (Colour (0xff2a6ab0));
            g.fillRoundedRectangle (r, 5.0f);
            fillVertical (g, r, 5.0f, withAlphaByte (juce::Colours::black, 0x4d), 0.5f, juce::Colours::transparentBlack, 4.5f);
        }
        g.setColour (Colour (0xff2a6ab0));
        g.drawRoundedRectangle (r, 5.0f, 1.0f);
        if (! down)
        {
            g.setColour (Colour (0x334a9aea));
            // A faint ring centred one pixel outside the outline. Its outer part lies beyond the
            // button's bounds and shows only where painting there is not clipped.
            g.drawRoundedRectangle ({ -0.5f, -0.5f, std::max (w1 + 2.0f, 0.0f), std::max (h1 + 2.0f, 0.0f) }, 6.0f, 2.0f);
        }
        return;
    }

    // From here the background only chooses between the two neutral palettes; its hue is not
    // painted. A green such as 0xff00aa00 gives the same light button as white does.
    const bool dark = isDark (bg);
    if (! down)
    {
        const Colour top (highlighted ? (dark ? 0xff38383f : 0xffffffff) : (dark ? 0xff313138 : 0xfff5f3ef));
        const Colour bottom (highlighted ? (dark ? 0xff313138 : 0xfff7f6f3) : (dark ? 0xff2a2a30 : 0xfff0eeea));
        fillVertical (g, r, 5.0f, top, 0.5f, bottom, h1 + 0.5f);
        g.setColour (withAlphaByte (juce::Colours::white, dark ? 0x0d : 0x59));
        g.drawLine (5.5f, 1.0f, w1 + 0.5f - 5.0f, 1.0f);
    }
    else
    {
        g.setColour (Colour (dark ? 0xff2a2a30 : 0xfff0eeea));
        g.fillRoundedRectangle (r, 5.0f);
        // The shadow under the top edge, gone after 4 pixels, makes the pressed button look
        // sunken.
        fillVertical (g, r, 5.0f, withAlphaByte (juce::Colours::black, dark ? 0x59 : 0x1e), 0.5f, juce::Colours::transparentBlack, 4.5f);
    }
    g.setColour (Colour (highlighted ? (dark ? 0xff4e4e55 : 0xffb8b7b3) : (dark ? 0xff3e3e44 : 0xffc8c7c3)));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);
}

juce::Font CorvantaLookAndFeel::buttonTextFont() const
{
    return juce::Font (10.0f * uiScale * textScale, juce::Font::bold);
}

void CorvantaLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (buttonTextFont());

    const bool on = button.getToggleState();
    auto text = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId, true);
    if (! button.isEnabled())
        text = text.withAlpha ((juce::uint8) 140);

    // Uses the same toggle state as the text colour above; otherwise the contrast check would
    // compare the text with a background that is not on screen.
    const auto bg = button.findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId, true);
    text = buttonTextColourFor (text, bg);

    g.setColour (text);
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
}

// Draws the switch at the left, centred on the button's height, with the text beside it. The track
// is 30 pixels wide and the text starts at 36, so a wider track needs a larger text inset.
void CorvantaLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const int cy = button.getHeight() / 2;
    const float fcy = (float) cy;
    const juce::Rectangle<float> track (0.0f, fcy - 8.0f, 30.0f, 16.0f);
    // The tick colour serves as the theme marker here: a dark one selects the dark palette, and
    // the tick itself is not drawn.
    const bool dark = perceivedBrightness (button.findColour (juce::ToggleButton::tickColourId)) < 0.35f;

    float knobX;
    if (button.getToggleState())
    {
        g.setColour (Colour (accent));
        g.fillRoundedRectangle (track, 8.0f);
        g.setGradientFill (juce::ColourGradient (withAlphaByte (juce::Colours::black, 0x40), 0.0f, 0.0f,
                                                 juce::Colours::transparentBlack, 0.0f, 3.0f, false));
        g.fillRoundedRectangle (track, 8.0f);
        g.setColour (Colour (0x1e4a9aea));
        // The halo is centred 1.2 pixels outside the track and 1.4 wide, so it begins 0.5 pixels
        // out, exactly where the one-pixel outline ends.
        g.drawRoundedRectangle ({ -1.2f, fcy - 9.2f, 32.4f, 18.4f }, 9.2f, 1.4f);
        g.setColour (Colour (0xff3580cc));
        g.drawRoundedRectangle (track, 8.0f, 1.0f);
        // The knob's radius is 6, so a centre at 22 (on) or 8 (off) leaves 2 pixels to the near
        // end of the 30-pixel track.
        knobX = 22.0f;
    }
    else
    {
        drawInsetWell (g, track, 8.0f, dark);
        g.setColour (Colour (dark ? 0xff2a2a30 : 0xffc8c7c3));
        g.drawRoundedRectangle (track, 8.0f, 1.0f);
        knobX = 8.0f;
    }

    g.setColour (withAlphaByte (juce::Colours::black, dark ? 0x72 : 0x30));
    // The knob's shadow is the same circle one pixel lower, so it has to be painted before the
    // body covers it.
    g.fillEllipse (knobX - 6.0f, fcy - 5.0f, 12.0f, 12.0f);
    const juce::Rectangle<float> body (knobX - 6.0f, fcy - 6.0f, 12.0f, 12.0f);
    // A radial gradient centred up and to the left of the knob's middle, so the light seems to
    // fall from there.
    g.setGradientFill (juce::ColourGradient (Colour (dark ? 0xffdddddd : 0xffffffff), knobX - 1.44f, fcy - 2.16f,
                                             Colour (dark ? 0xff777777 : 0xffeae9e5), knobX, fcy + 6.0f, true));
    g.fillEllipse (body);
    g.setColour (dark ? withAlphaByte (juce::Colours::black, 0x4d) : Colour (0xffc8c7c3));
    g.drawEllipse (body, 0.5f);

    auto text = button.findColour (juce::ToggleButton::textColourId, true);
    if (! button.isEnabled())
        text = text.withAlpha ((juce::uint8) 140);
    g.setColour (text);
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    g.drawFittedText (button.getButtonText(), juce::Rectangle<int> (36, 0, std::max (button.getWidth() - 36, 0), button.getHeight()),
                      juce::Justification::centredLeft, 1);
}

void CorvantaLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    fillTextFieldBackground (g, width, height, editor.findColour (juce::TextEditor::backgroundColourId));
}

void CorvantaLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The true also counts focus held by a child component of the editor.
    drawTextFieldOutline (g, width, height, editor.findColour (juce::TextEditor::backgroundColourId), editor.hasKeyboardFocus (true));
}

void CorvantaLookAndFeel::fillTextFieldBackground (juce::Graphics& g, int width, int height, Colour bg)
{
    const juce::Rectangle<float> r (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (bg);
    g.fillRoundedRectangle (r, 5.0f);
    fillVertical (g, r, 5.0f, withAlphaByte (juce::Colours::black, isDark (bg) ? 0x66 : 0x1e), 0.0f, juce::Colours::transparentBlack, 5.0f);
}

void CorvantaLookAndFeel::drawTextFieldOutline (juce::Graphics& g, int width, int height, Colour bg, bool focused)
{
    const bool dark = isDark (bg);
    g.setColour (Colour (focused ? accent : (dark ? 0xff2a2a30 : 0xffc8c7c3)));
    g.drawRoundedRectangle ({ 0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f }, 5.0f, 1.0f);
    if (focused)
    {
        g.setColour (Colour (0x1e4a9aea));
        // The 3-pixel stroke is centred 1.5 pixels out and so lies wholly outside the field. It
        // needs a graphics context whose clip reaches beyond the given width and height.
        g.drawRoundedRectangle ({ -1.5f, -1.5f, (float) width + 3.0f, (float) height + 3.0f }, 6.5f, 3.0f);
    }
}

void CorvantaLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const bool dark = isDark (box.findColour (juce::ComboBox::backgroundColourId));
    const float w = (float) width, h = (float) height;
    drawInsetWell (g, { 0.0f, 0.0f, w, h }, 5.0f, dark);
    g.setColour (Colour (box.hasKeyboardFocus (false) ? accent : (dark ? 0xff2a2a30 : 0xffc8c7c3)));
    g.drawRoundedRectangle ({ 0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (h - 1.0f, 0.0f) }, 5.0f, 1.0f);

    juce::Path arrow;
    // A downward arrow 7 pixels wide and 4 high, placed from the right edge: in a box of 100 by 24
    // it spans x 84.5 to 91.5 with its tip at (88, 14). The button rectangle JUCE passes in is
    // ignored.
    arrow.addTriangle (w - 15.5f, h / 2.0f - 2.0f, w - 8.5f, h / 2.0f - 2.0f, w - 12.0f, h / 2.0f + 2.0f);
    g.setColour (Colour (dark ? 0xff8a8980 : 0xff8a8985));
    g.fillPath (arrow);
}

juce::PopupMenu::Options CorvantaLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    const auto screen = box.getScreenBounds();
    // Keeps the V4 options but aims the menu at a one-pixel strip 2 pixels below the box and just
    // as wide, so it opens clear of the box instead of over it.
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label)
        .withTargetScreenArea ({ screen.getX(), screen.getBottom() + 2, screen.getWidth(), 1 });
}

juce::GlyphArrangement CorvantaLookAndFeel::labelGlyphs (juce::Label& label)
{
    const auto font = getLabelFont (label);
    const juce::Rectangle<int> area (1, 0, std::max (label.getWidth() - 2, 0), std::max (label.getHeight(), 0));
    // A label given the height of several lines wraps instead of cutting its text short.
    const int lines = std::max (1, (int) std::floor ((float) area.getHeight() / font.getHeight()));
    juce::GlyphArrangement glyphs;
    // The final 1.0f forbids squeezing the glyphs sideways, so text that does not fit is shortened
    // instead.
    glyphs.addFittedText (font, label.getText().toUpperCase(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                          (float) area.getHeight(), label.getJustificationType(), lines, 1.0f);
    return glyphs;
}

void CorvantaLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A combo box shows its item as spelled (a sample's file name is a name), in the label font.
    if (corvanta::drawComboText (g, label))
        return;
    g.setColour (label.findColour (juce::Label::textColourId));
    // The glyphs take the context's current colour, so it must be set before this call.
    labelGlyphs (label).draw (g);
}

juce::Font CorvantaLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (13.0f * uiScale * textScale, juce::Font::bold);
}

// labelGlyphs takes both line height and glyphs from this font, so a larger scale can reduce the
// number of lines: a label 40 pixels high holds three lines at 13 pixels but one at 26.
juce::Font CorvantaLookAndFeel::getLabelFont (juce::Label&)
{
    return juce::Font (13.0f * uiScale * textScale, juce::Font::bold);
}

void CorvantaLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float pos, float minPos,
                                            float maxPos, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only the plain horizontal style is drawn here; the others keep the V4 look.
    if (style != juce::Slider::LinearHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, pos, minPos, maxPos, style, slider);
        return;
    }

    const bool dark = isDark (slider.findColour (juce::Slider::backgroundColourId));
    const float fx = (float) x;
    const float cy = (float) y + (float) height / 2.0f;
    drawInsetWell (g, { fx, cy - 4.0f, (float) width, 8.0f }, 4.0f, dark);
    // The filled part runs from the left end to the thumb's centre, and the thumb painted
    // afterwards hides its right end. A stretch of 2 pixels or less is left out.
    if (pos - fx > 2.0f)
    {
        g.setColour (Colour (accent));
        g.fillRoundedRectangle ({ fx, cy - 4.0f, pos - fx, 8.0f }, 4.0f);
    }
    const juce::Rectangle<float> thumb (pos - 9.6f, cy - 9.6f, 19.2f, 19.2f);
    g.setColour (slider.findColour (juce::Slider::thumbColourId, true));
    g.fillEllipse (thumb);
    g.setColour (dark ? withAlphaByte (juce::Colours::black, 0x4d) : Colour (0xffc8c7c3));
    g.drawEllipse (thumb, 1.0f);
}

int CorvantaLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    switch (slider.getSliderStyle())
    {
        case juce::Slider::LinearHorizontal:
        case juce::Slider::LinearBar:
        case juce::Slider::TwoValueHorizontal:
        case juce::Slider::ThreeValueHorizontal:
            return corvanta::roundToInt (19.2 * uiScale);
        default:
            return std::min (12, slider.getWidth() / 2);
    }
}

juce::Label* CorvantaLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    if (label != nullptr && slider.getComponentID() == "EditorPreviewGain")
        label->setFont (juce::Font (10.5f * uiScale * textScale, juce::Font::plain));
    return label;
}

// Both the measuring and the drawing of a tooltip go through here, so the text wraps on screen
// just as it did when the window was sized. Lines are at most 400 pixels wide and balanced in
// length.
juce::TextLayout CorvantaLookAndFeel::layoutTooltip (const juce::String& text, Colour colour) const
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (text, juce::Font (13.0f * uiScale * textScale, juce::Font::bold), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    return layout;
}

juce::Rectangle<int> CorvantaLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> p,
                                                            juce::Rectangle<int> area)
{
    // The colour does not affect the size, so any would do for measuring.
    const auto layout = layoutTooltip (tipText, juce::Colours::black);
    const int w = (int) (layout.getWidth() + 14.0f);
    const int h = (int) (layout.getHeight() + 6.0f);
    // Places the tip on the side of the pointer that faces the middle of the area. With an area of
    // 1920 by 1080, the pointer at (1800, 1000) and a tip of 114 by 21, it goes to (1674, 973),
    // left of and above the pointer.
    const int x = p.x > area.getCentreX() ? p.x - (w + 12) : p.x + 24;
    const int y = p.y > area.getCentreY() ? p.y - (h + 6) : p.y + 6;
    // Moves the tip back inside when it would stick out, and shrinks it if it is larger than the
    // area.
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (area);
}

void CorvantaLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> r (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle ({ 0.5f, 0.5f, std::max ((float) width - 1.0f, 0.0f), std::max ((float) height - 1.0f, 0.0f) }, 5.0f, 1.0f);
    // The layout is centred in the whole window, which splits the extra 14 and 6 pixels from
    // getTooltipBounds into margins of about 7 at the sides and 3 above and below.
    layoutTooltip (text, findColour (juce::TooltipWindow::textColourId)).draw (g, r);
}
