/*
 * Draws the screen's JUCE controls in one light palette and supplies matching fonts, text
 * positions and thumb sizes. The constructor sets default colours, and JUCE calls the draw methods
 * as controls repaint. A button's style depends largely on its background colour:
 * drawButtonBackground compares it with palette values, so colours set on a button, for instance
 * by the accent functions at the end, act as style keys. Text sizes follow uiScale, while shapes
 * such as the toggle switch keep fixed pixel sizes. RangeSelectionSliderLookAndFeel draws
 * two-thumb sliders and passes other styles on to JUCE.
 */
#include "autosampler/screen/AutosamplerLookAndFeel.h"

#include "base/TwoLineText.h"

#include "base/Arithmetic.h"
#include "autosampler/screen/ScreenControls.h"

#include <cmath>

namespace
{
// A component carrying this property with a true value is drawn as a grey button, though it stays
// enabled and clickable.
const juce::Identifier secondaryGreyVisualProperty ("corvantaSecondaryGreyVisual");

// Six of these values double as keys in drawButtonBackground: segmentOn, segmentOff, trackColour,
// pageLight, accent and easyAccent. Changing one, or making two equal, changes which style a
// button gets, and code that sets the same number on a button has to change with it.
constexpr juce::uint32 fieldColour = 0xfff7f6f3, pageLight = 0xfffaf9f7, cardTop = 0xfff2f1ed, pressedFill = 0xffeae9e5,
                       trackColour = 0xffd6d5d1, rowGrey = 0xffcccbc7, outlineColour = 0xffc8c7c3, textColour = 0xff1a1a18,
                       secondaryText = 0xff5a5955, mutedText = 0xff8a8985, disabledText = 0xffa5a4a0, accent = 0xff2872cc,
                       accentDark = 0xff1d5da6, segmentOn = 0xff3a7bd5, segmentOff = 0xffe8e8ec, actionOrange = 0xffea580c,
                       actionOutline = 0xff9a3412, selection = 0xffbfdbfe, easyAccent = 0xff2a7de1;

juce::Font boldFont (float height) { return juce::Font (height, juce::Font::bold); }

// A missing property and one set to false both count as not grey.
bool isGreyVisual (const juce::Component& c)
{
    const auto& props = c.getProperties();
    return props.contains (secondaryGreyVisualProperty) && (bool) props[secondaryGreyVisualProperty];
}


// Each channel c becomes 255 - (255 - c) x factor (rounded toward zero), alpha kept.
juce::Colour lightenToward (juce::Colour c, float factor)
{
    auto ch = [factor] (juce::uint8 v) { return (juce::uint8) (255.0f - (float) (255 - v) * factor); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}

// The result is cut down to a whole number, so 234 x 0.877193 = 205.26 becomes 205. The factor
// should lie between 0 and 1, since a larger one can carry a channel past what a byte holds.
juce::Colour scaleChannels (juce::Colour c, float factor)
{
    auto ch = [factor] (juce::uint8 v) { return (juce::uint8) (int) (v * factor); };
    return juce::Colour (ch (c.getRed()), ch (c.getGreen()), ch (c.getBlue()), c.getAlpha());
}
} // namespace

// An amount of 0 leaves the colour as it is, and larger amounts move it towards white. With amount
// 1 the distance to white is halved: channel 200 becomes 255 - 27.5, cut down to 227.
juce::Colour screenBrighter (juce::Colour colour, float amount) { return lightenToward (colour, 1.0f / (1.0f + amount)); }
// The counterpart of screenBrighter: amount 1 halves each channel, so 200 becomes 100, and alpha
// stays the same.
juce::Colour screenDarker (juce::Colour colour, float amount) { return scaleChannels (colour, 1.0f / (1.0f + amount)); }

// These are defaults: a colour set on a control itself takes precedence over them.
CorvantaAutoLookAndFeel::CorvantaAutoLookAndFeel()
{
    using C = juce::Colour;
    setColour (juce::ComboBox::backgroundColourId, C (fieldColour));
    setColour (juce::ComboBox::textColourId, C (textColour));
    setColour (juce::ComboBox::buttonColourId, C (cardTop));
    setColour (juce::ComboBox::arrowColourId, C (secondaryText));
    setColour (juce::ComboBox::outlineColourId, C (outlineColour));
    setColour (juce::ComboBox::focusedOutlineColourId, C (accent));
    setColour (juce::TextEditor::textColourId, C (textColour));
    setColour (juce::TextEditor::backgroundColourId, C (fieldColour));
    setColour (juce::TextEditor::outlineColourId, C (outlineColour));
    setColour (juce::TextEditor::focusedOutlineColourId, C (accent));
    setColour (juce::TextEditor::highlightColourId, C (selection));
    setColour (juce::TextEditor::highlightedTextColourId, C (textColour));
    setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, C (secondaryText));
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::ToggleButton::textColourId, C (textColour));
    setColour (juce::ToggleButton::tickColourId, C (accent));
    setColour (juce::ToggleButton::tickDisabledColourId, C (disabledText));
    // fieldColour is none of the style keys, so a button without a colour of its own gets the
    // plain gradient at the end of drawButtonBackground. The accent set for the on state is a key
    // and selects the blue style.
    setColour (juce::TextButton::buttonColourId, C (fieldColour));
    setColour (juce::TextButton::buttonOnColourId, C (accent));
    setColour (juce::TextButton::textColourOffId, C (textColour));
    setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    setColour (juce::Slider::thumbColourId, C (trackColour));
    setColour (juce::Slider::backgroundColourId, C (pageLight));
    setColour (juce::Slider::textBoxTextColourId, C (textColour));
    setColour (juce::Slider::textBoxBackgroundColourId, C (fieldColour));
    setColour (juce::Slider::textBoxOutlineColourId, C (outlineColour));
    setColour (juce::Slider::textBoxHighlightColourId, C (selection));
    setColour (juce::PopupMenu::backgroundColourId, C (pageLight));
    setColour (juce::PopupMenu::textColourId, C (textColour));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, C (accent));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour (juce::PopupMenu::headerTextColourId, C (mutedText));
    setColour (juce::ScrollBar::thumbColourId, C (outlineColour));
}

// The tests run from the strongest condition to the weakest and the first match paints the button.
// Disabled and grey come before the colour keys, so such a button looks the same whatever its
// colour, and the plain gradient is what remains.
void CorvantaAutoLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& background,
                                                    bool highlighted, bool down)
{
    // A fully transparent background colour means that the button shows its text alone.
    if (background.getAlpha() == 0)
        return;
    const float wf = (float) juce::jmax (0, button.getWidth() - 1), hf = (float) juce::jmax (0, button.getHeight() - 1);
    // Corners are 7 px, less on low buttons: at 32 px height 0.4 x 31 = 12.4 is capped to 7, while
    // at 12 px the radius is 4.4.
    const float r = juce::jmin (7.0f, 0.4f * hf);
    const juce::Rectangle<float> fill (0.5f, 0.5f, wf, hf);
    // Half a pixel further in than the fill, so that the 1 px stroke stays within the filled
    // shape.
    const juce::Rectangle<float> outline (1.0f, 1.0f, juce::jmax (0.0f, wf - 1.0f), juce::jmax (0.0f, hf - 1.0f));

    if (! button.isEnabled())
    {
        g.setColour (juce::Colour (pressedFill));
        g.fillRoundedRectangle (fill, r);
        g.setColour (juce::Colour (outlineColour).withAlpha ((juce::uint8) 184));
        g.drawRoundedRectangle (outline, r, 1.0f);
        return;
    }
    if (isGreyVisual (button))
    {
        g.setColour (down || highlighted ? lightenToward (juce::Colour (pressedFill), 0.9615385f) : juce::Colour (pressedFill));
        g.fillRoundedRectangle (fill, r);
        g.setColour (juce::Colour (outlineColour).withAlpha ((juce::uint8) 158));
        g.drawRoundedRectangle (outline, r, 1.0f);
        return;
    }

    const auto argb = background.getARGB();
    if (argb == segmentOn || argb == segmentOff)
    {
        // The incoming colour serves only to tell on from off. The colour painted comes from the
        // fixed set here, where pressed takes precedence over highlighted.
        juce::Colour c = background;
        if (argb == segmentOn)
            c = juce::Colour (down ? 0xff326ab9 : highlighted ? 0xff4b87d8 : segmentOn);
        else
            c = juce::Colour (down ? 0xffd6d6da : highlighted ? 0xffdfdfe2 : segmentOff);
        // One radius applies to all four corners, so it is the mean of the two sides: 5 for a
        // button standing alone, 2.5 when joined on one side and 0 when joined on both.
        const float left = button.isConnectedOnLeft() ? 0.0f : 5.0f, right = button.isConnectedOnRight() ? 0.0f : 5.0f;
        g.setColour (c);
        g.fillRoundedRectangle (fill, (left + right) * 0.5f);
        return;
    }
    // A button in the track colour paints nothing at rest, so whatever lies behind it shows
    // through. Hovering or pressing adds just a faint dark pill.
    if (argb == trackColour)
    {
        if (down || highlighted)
        {
            g.setColour (juce::Colour (0x10000000));
            g.fillRoundedRectangle (fill, 0.45f * hf);
        }
        return;
    }
    if (argb == pageLight)
    {
        g.setColour (juce::Colour (down ? pressedFill : pageLight));
        g.fillRoundedRectangle (fill, 0.45f * hf);
        g.setColour (juce::Colour (0x0a000000));
        g.drawRoundedRectangle (fill, 0.45f * hf, 0.5f);
        if (! down)
        {
            g.setColour (juce::Colour (0x50ffffff));
            g.drawLine (6.5f, 1.0f, wf + 0.5f - 6.0f, 1.0f, 0.5f);
        }
        return;
    }
    // Recognised by component ID instead of colour. As the test follows the segment, track and
    // page colours, a button with this ID must not use one of those backgrounds if it is to appear
    // orange.
    if (button.getComponentID() == primaryCallToActionId)
    {
        juce::Colour c (actionOrange);
        if (down)
            c = scaleChannels (c, 0.877193f);
        else if (highlighted)
            c = lightenToward (c, 0.9433963f);
        g.setColour (c);
        g.fillRoundedRectangle (fill, r);
        g.setColour (juce::Colour (actionOutline));
        g.drawRoundedRectangle (outline, r, 1.0f);
        return;
    }
    if (argb == accent || argb == easyAccent)
    {
        if (down)
        {
            g.setColour (juce::Colour (accentDark));
            g.fillRoundedRectangle (fill, r);
        }
        else
        {
            // The gradient runs from top to bottom over the filled height, with its end points
            // matching the half-pixel offset of the fill.
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a95e5), 0.0f, 0.5f, juce::Colour (accent), 0.0f, hf + 0.5f, false));
            g.fillRoundedRectangle (fill, r);
            g.setColour (juce::Colour (0x28ffffff));
            // A light line along the top edge, shortened by the corner radius at both ends so that
            // it does not run into the curves.
            g.drawLine (r + 0.5f, 1.0f, wf + 0.5f - r, 1.0f, 0.5f);
        }
        g.setColour (juce::Colour (accentDark));
        g.drawRoundedRectangle (outline, r, 1.0f);
        return;
    }
    if (down)
    {
        g.setColour (juce::Colour (pressedFill));
        g.fillRoundedRectangle (fill, r);
    }
    else
    {
        g.setGradientFill (juce::ColourGradient (highlighted ? juce::Colours::white : juce::Colour (pageLight), 0.0f, 0.5f,
                                                 juce::Colour (highlighted ? fieldColour : cardTop), 0.0f, hf + 0.5f, false));
        g.fillRoundedRectangle (fill, r);
        g.setColour (juce::Colour (0x55ffffff));
        g.drawLine (r + 0.5f, 1.0f, wf + 0.5f - r, 1.0f, 0.5f);
    }
    g.setColour (juce::Colour (outlineColour));
    g.drawRoundedRectangle (outline, r, 1.0f);
}

juce::Font CorvantaAutoLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Limited by the button's height as well as by the scale: at scale 1 a 20 px button gets 9.6
    // and a 32 px one gets 12. drawButtonText does not use this font but builds its own from 0.46
    // of the height.
    return boldFont (juce::jmin (0.48f * (float) buttonHeight, 12.0f * uiScale));
}

// The colour is looked up under textColourOffId whatever the toggle state. This is why the accent
// functions at the end of the file store the same text colour for on and off.
void CorvantaAutoLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth(), h = button.getHeight();
    juce::Colour c = button.findColour (juce::TextButton::textColourOffId);
    if (! button.isEnabled() || isGreyVisual (button))
        c = juce::Colour (mutedText);
    else if (button.getComponentID() == primaryCallToActionId || button.findColour (juce::TextButton::buttonColourId).getARGB() == accent
             || button.findColour (juce::TextButton::buttonColourId).getARGB() == easyAccent)
        c = juce::Colours::white;
    g.setColour (c);
    g.setFont (boldFont (juce::jmin (0.46f * (float) h, 12.0f * uiScale)));
    // Under 9 px in width or 5 in height the margins would leave no usable area, so an empty one
    // is passed instead. The scale of 1.0 in the next call keeps long text from being squeezed.
    const juce::Rectangle<int> area = (w < 9 || h < 5) ? juce::Rectangle<int>() : juce::Rectangle<int> (4, 2, w - 8, h - 4);
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 1.0f);
}

void CorvantaAutoLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    // Centres the 18 px switch vertically; in a 32 px high button it starts at y = 7.
    const float y0 = (float) button.getHeight() / 2.0f - 9.0f;
    g.setColour (juce::Colour (on ? accent : rowGrey));
    g.fillRoundedRectangle (4.0f, y0, 34.0f, 18.0f, 9.0f);
    g.setColour (juce::Colour (on ? accentDark : outlineColour));
    g.drawRoundedRectangle (4.5f, y0 + 0.5f, 33.0f, 17.0f, 9.0f, 1.0f);
    // The knob keeps 2 px from the switch's edge in both positions: 4 + 2 = 6 when off and 4 + 34
    // - 14 - 2 = 22 when on.
    const juce::Rectangle<float> knob (on ? 22.0f : 6.0f, y0 + 2.0f, 14.0f, 14.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::white, knob.getX(), knob.getY(), juce::Colour (pressedFill), knob.getRight(),
                                             knob.getBottom(), true));
    g.fillEllipse (knob);
    g.setColour (juce::Colour (0x15000000));
    g.drawEllipse (knob, 0.5f);
    g.setColour (juce::Colour (textColour).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));
    g.setFont (boldFont (12.0f * uiScale));
    // The text starts 4 px after the switch, which ends at 38, and stops 2 px before the right
    // edge. A longer text is cut with an ellipsis.
    g.drawText (button.getButtonText(), juce::Rectangle<int> (42, 0, juce::jmax (0, button.getWidth() - 44), button.getHeight()),
                juce::Justification::centredLeft, true);
}

void CorvantaAutoLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (juce::Colour (fieldColour));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);
}

void CorvantaAutoLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The argument true also counts focus held by a child component.
    g.setColour (juce::Colour (editor.hasKeyboardFocus (true) ? accent : outlineColour));
    g.drawRoundedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f, 6.0f, 1.0f);
}

// Draws the separator, highlight, tick and text of an item. The unnamed parameters, among them the
// submenu flag, the shortcut text and the icon, have no effect on the picture.
void CorvantaAutoLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                                 bool isHighlighted, bool isTicked, bool, const juce::String& text, const juce::String&,
                                                 const juce::Drawable*, const juce::Colour*)
{
    if (isSeparator)
    {
        g.setColour (juce::Colour (outlineColour));
        g.fillRect (area.getX() + 8, area.getCentreY(), juce::jmax (0, area.getWidth() - 16), 1);
        return;
    }
    juce::Colour c (isActive ? textColour : disabledText);
    if (isActive && isHighlighted)
    {
        g.setColour (juce::Colour (accent));
        g.fillRoundedRectangle (area.toFloat().withTrimmedLeft (3).withTrimmedRight (3).withTrimmedTop (1).withTrimmedBottom (1), 4.0f);
        c = juce::Colours::white;
    }
    g.setColour (c);
    g.setFont (juce::Font (12.0f * uiScale));
    auto textArea = juce::Rectangle<int> (area.getX() + 10, area.getY(), juce::jmax (0, area.getWidth() - 20), area.getHeight());
    if (isTicked)
    {
        // The tick takes up to 16 px from the text area, so the text of a ticked item starts
        // further right than that of an unticked one.
        auto tick = textArea.removeFromLeft (juce::jmin (16, textArea.getWidth()));
        // The escaped bytes go through CharPointer_UTF8 because a plain char string passed to
        // juce::String is expected to be ASCII.
        g.drawText (juce::String (juce::CharPointer_UTF8 ("\xe2\x9c\x93")), tick, juce::Justification::centred, false);
    }
    g.drawText (text, textArea, juce::Justification::centredLeft, true);
}

void CorvantaAutoLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                            juce::ComboBox& box)
{
    const float w = (float) width, h = (float) height;
    if (isButtonDown)
        g.setColour (juce::Colour (pressedFill));
    else
        g.setGradientFill (juce::ColourGradient (juce::Colour (pageLight), 0.0f, 0.0f, juce::Colour (cardTop), 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    g.setColour (juce::Colour (box.hasKeyboardFocus (true) ? accent : outlineColour));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 6.0f, 1.0f);
    juce::Path arrow;
    // The arrow is 8 px wide and ends 6 px before the right edge. positionComboBoxText stops the
    // label 26 px before that edge, so the text stays 12 px clear of the arrow.
    arrow.startNewSubPath (w - 14.0f, h / 2.0f - 2.0f);
    arrow.lineTo (w - 10.0f, h / 2.0f + 3.0f);
    arrow.lineTo (w - 6.0f, h / 2.0f - 2.0f);
    g.setColour (juce::Colour (secondaryText));
    g.strokePath (arrow, juce::PathStrokeType (1.0f));
}

juce::Font CorvantaAutoLookAndFeel::getComboBoxFont (juce::ComboBox&) { return boldFont (12.0f * uiScale); }

void CorvantaAutoLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (8, 1, box.getWidth() - 34, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
    // The text lies where drawLabel puts every label's: one pixel in from the sides.
    label.setBorderSize ({ 0, 1, 0, 1 });
}

juce::PopupMenu::Options CorvantaAutoLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    auto options = juce::LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label);
    const auto screen = box.getScreenBounds();
    // The menu is aimed at a 1 px high strip, 2 px below the box and as wide as it, instead of at
    // the box itself. This keeps it from opening over the box when there is room below.
    return options.withTargetScreenArea ({ screen.getX(), screen.getBottom() + 2, screen.getWidth(), 1 });
}

void CorvantaAutoLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    auto text = box.findColour (juce::ComboBox::textColourId);
    const auto background = box.findColour (juce::ComboBox::backgroundColourId);
    // Falls back to a dark grey when the text colour would be invisible, either because it is
    // transparent or because both text and background are very light. The fading that follows
    // would make such text fainter still.
    if (text.isTransparent() || (text.getBrightness() > 0.72f && background.getBrightness() > 0.78f))
        text = juce::Colour (secondaryText);
    g.setColour (text.withMultipliedAlpha (box.isEnabled() ? 0.58f : 0.38f));
    auto font = label.getFont();
    // Guards against a label whose font has no usable height yet.
    if (font.getHeight() <= 0.0f)
        font = getComboBoxFont (box);
    g.setFont (font);
    const auto area = label.getBounds().reduced (0).withTrimmedLeft (label.getBorderSize().getLeft())
                          .withTrimmedRight (label.getBorderSize().getRight()).withTrimmedTop (label.getBorderSize().getTop())
                          .withTrimmedBottom (label.getBorderSize().getBottom());
    g.drawFittedText (box.getTextWhenNothingSelected(), area, label.getJustificationType(), 1, 1.0f);
}

void CorvantaAutoLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // While a label is being edited its text editor shows the text, so drawing it here would
    // double it. When drawComboText returns true, nothing more is drawn either.
    if (label.isBeingEdited() || corvanta::drawComboText (g, label))
        return;
    // A colour set on the label wins over the default from the constructor. Background and outline
    // colours are not painted here, and a disabled label is not faded.
    g.setColour (label.isColourSpecified (juce::Label::textColourId) ? label.findColour (juce::Label::textColourId)
                                                                     : findColour (juce::Label::textColourId));
    g.setFont (getLabelFont (label));
    // A label that asks for a wide inset (the path badge keeps its dot clear of the text) keeps it.
    auto area = juce::Rectangle<int> (1, 0, juce::jmax (0, label.getWidth() - 2), label.getHeight());
    if (label.getBorderSize().getLeft() > 5)
        area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    g.drawText (label.getText(), area, label.getJustificationType(), true);
}

juce::Font CorvantaAutoLookAndFeel::getLabelFont (juce::Label&) { return boldFont (12.0f * uiScale); }

// Draws a dark track, a blue part up to the value and a round knob on top. Sliders with two or
// three values go to JUCE's own drawing; those that use RangeSelectionSliderLookAndFeel are
// handled further down.
void CorvantaAutoLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                                juce::Slider& slider)
{
    if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::ThreeValueHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }
    const bool enabled = slider.isEnabled();
    const float fx = (float) x, fw = (float) width, cy = (float) y + (float) height / 2.0f;
    auto track = juce::Colour (0xff2f3036);
    if (! enabled)
        track = track.withMultipliedBrightness (0.92f);
    g.setColour (track);
    g.fillRoundedRectangle (fx, cy - 4.0f, fw, 8.0f, 4.0f);
    g.setColour (juce::Colour (0xff0f172a).withAlpha (enabled ? 0.35f : 0.22f));
    g.drawRoundedRectangle (fx + 0.5f, cy - 3.5f, fw - 1.0f, 7.0f, 4.0f, 1.0f);
    // The filled part is clamped to the track and is at least 1 px wide, whereas the knob follows
    // sliderPos as it comes.
    const float thumb = juce::jlimit (fx + 1.0f, fx + fw, sliderPos);
    g.setColour (juce::Colour (enabled ? 0xff2563eb : 0x8c6b7280));
    g.fillRoundedRectangle (fx, cy - 4.0f, thumb - fx, 8.0f, 4.0f);
    const juce::Rectangle<float> knob (sliderPos - 9.6f, cy - 9.6f, 19.2f, 19.2f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (enabled ? 0xffffffff : 0x8ce8e8ea), knob.getX(), knob.getY(),
                                             juce::Colour (enabled ? 0xffeae9e5 : 0x80d4d4d8), knob.getRight(), knob.getBottom(), true));
    g.fillEllipse (knob);
    g.setColour (juce::Colour (outlineColour).withAlpha (enabled ? (juce::uint8) 255 : (juce::uint8) 0x73));
    g.drawEllipse (knob, 1.0f);
}

// JUCE's slider layout uses this value to inset a horizontal track at both ends. It is about twice
// the 9.6 px radius of the drawn knob, so the knob stays inside the component at either end. Both
// look-and-feel classes call this function, which keeps their tracks aligned.
static int screenThumbRadius (juce::Slider& slider)
{
    switch (slider.getSliderStyle())
    {
        case juce::Slider::LinearHorizontal:
        case juce::Slider::LinearBar:
        case juce::Slider::TwoValueHorizontal:
        case juce::Slider::ThreeValueHorizontal: return 19;
        default: return juce::jmin (12, slider.getWidth() / 2);
    }
}

int CorvantaAutoLookAndFeel::getSliderThumbRadius (juce::Slider& slider) { return screenThumbRadius (slider); }

juce::String CorvantaAutoLookAndFeel::progressText (double progress)
{
    const double p = juce::jlimit (0.0, 1.0, std::isfinite (progress) ? progress : 0.0);
    return juce::String (corvanta::roundToInt (100.0 * p)) + "%";
}

// Zero progress shows no fill at all, but any other value shows enough to be noticed. In a bar 400
// px wide and 12 high, 0.01 would be 4 px and is raised to 0.55 x 12 = 6.6, while 0.5 gives 200.
// The result never exceeds the width.
float CorvantaAutoLookAndFeel::progressFillWidth (double progress, float width, float height)
{
    const double p = juce::jlimit (0.0, 1.0, std::isfinite (progress) ? progress : 0.0);
    if (p <= 0.0)
        return 0.0f;
    return juce::jmin (width, juce::jmax ((float) p * width, juce::jmax (3.0f, 0.55f * height)));
}

// The text passed in by JUCE is ignored; the label is the percentage from progressText.
void CorvantaAutoLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress,
                                               const juce::String&)
{
    const float w = (float) width, h = (float) height;
    g.setColour (juce::Colour (trackColour));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, h / 2.0f);
    g.setColour (juce::Colour (0x14000000));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, h / 2.0f, 0.75f);
    const float fill = progressFillWidth (progress, w, h);
    if (fill > 0.5f)
    {
        // The gradient ends at the edge of the fill, not of the bar, so both greens are present at
        // any progress.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4ade80), 0.0f, 0.0f, juce::Colour (0xff22c55e), fill, 0.0f, false));
        g.fillRoundedRectangle (0.0f, 0.0f, fill, h, h / 2.0f);
    }
    const double p = juce::jlimit (0.0, 1.0, std::isfinite (progress) ? progress : 0.0);
    g.setColour (p <= 0.14 ? juce::Colour (secondaryText) : juce::Colours::white.withAlpha ((juce::uint8) 0xf2));
    // The scaled minimum keeps the percentage readable in a thin bar: at 12 px height 0.62 x 12 is
    // 7.44, so at scale 1 the size is 10.2.
    g.setFont (boldFont (juce::jmax (0.62f * h, 10.2f * uiScale)));
    g.drawText (progressText (progress), juce::Rectangle<int> (0, 0, width, height), juce::Justification::centred, false);
}

// Draws a light track, a blue band between the lower and upper value, and a knob for each. In the
// three-value style the middle position, sliderPos, is not shown.
void RangeSelectionSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                        float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                                        juce::Slider& slider)
{
    if (style != juce::Slider::TwoValueHorizontal && style != juce::Slider::ThreeValueHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }
    const float tx = (float) x + 4.0f, tw = (float) juce::jmax (0, width - 8);
    // Centres the 10 px track in the height; a 36 px high slider has it at y + 13.
    const float ty = (float) y + (float) juce::jmax (0, height - 10) / 2.0f;
    g.setColour (juce::Colour (0xffdbdbe0));
    g.fillRoundedRectangle (tx, ty, tw, 10.0f, 5.0f);
    const float lo = juce::jlimit (tx, tx + tw, minSliderPos), hi = juce::jlimit (tx, tx + tw, maxSliderPos);
    g.setColour (juce::Colour (0xff2563eb));
    // The band is at least 1 px wide, so it does not vanish when both values are equal.
    g.fillRoundedRectangle (lo, ty, juce::jmax (1.0f, hi - lo), 10.0f, 5.0f);
    // The upper knob is drawn second and so lies on top where the two meet.
    for (float pos : { minSliderPos, maxSliderPos })
    {
        const juce::Rectangle<float> knob (pos - 9.6f, ty + 5.0f - 9.6f, 19.2f, 19.2f);
        g.setColour (juce::Colours::white);
        g.fillEllipse (knob);
        g.setColour (juce::Colour (0xffc8c8ce));
        g.drawEllipse (knob, 1.0f);
    }
}

int RangeSelectionSliderLookAndFeel::getSliderThumbRadius (juce::Slider& slider) { return screenThumbRadius (slider); }

// Both button colours and both text colours are set alike, so the look follows the argument on and
// not the button's own toggle state. Call it again whenever that state changes. The on colour
// equals segmentOn and selects the segment style; the off colour is no style key, so the button
// gets the plain gradient.
void setToggleAccentColours (juce::Button& button, bool on)
{
    const juce::Colour fill (on ? 0xff3a7bd5 : 0xffd8d8dd), text (on ? 0xffffffff : 0xff707078);
    button.setColour (juce::TextButton::buttonColourId, fill);
    button.setColour (juce::TextButton::buttonOnColourId, fill);
    button.setColour (juce::TextButton::textColourOffId, text);
    button.setColour (juce::TextButton::textColourOnId, text);
}

// Differs from setToggleAccentColours in the off state: this fill equals segmentOff, so
// drawButtonBackground keeps the flat segment style for both states. The two fills must match the
// palette values exactly, or the comparison there fails.
void setSegmentAccentColours (juce::Button& button, bool on)
{
    const juce::Colour fill (on ? 0xff3a7bd5 : 0xffe8e8ec), text (on ? 0xffffffff : 0xff2a2a32);
    button.setColour (juce::TextButton::buttonColourId, fill);
    button.setColour (juce::TextButton::buttonOnColourId, fill);
    button.setColour (juce::TextButton::textColourOffId, text);
    button.setColour (juce::TextButton::textColourOnId, text);
}

// Builds two crossing strokes centred on (8, 8), as 3.8 and 12.2 add up to 16. The caller owns the
// drawable that is returned.
std::unique_ptr<juce::Drawable> makeCloseCrossDrawable (juce::Colour colour)
{
    juce::Path p;
    p.startNewSubPath (3.8f, 3.8f);
    p.lineTo (12.2f, 12.2f);
    p.startNewSubPath (12.2f, 3.8f);
    p.lineTo (3.8f, 12.2f);
    auto d = std::make_unique<juce::DrawablePath>();
    d->setPath (p);
    d->setFill (juce::Colours::transparentBlack); // a default fill type is opaque black
    d->setStrokeFill (colour);
    d->setStrokeType (juce::PathStrokeType (1.65f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return d;
}
