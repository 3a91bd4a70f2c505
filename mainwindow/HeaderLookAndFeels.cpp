/*
 * Overrides single drawing, font and pop-up hooks of JUCE's LookAndFeel_V4 for the header's
 * controls, leaving the rest to the base class. Sizes are worked out from the control on each
 * call, so nothing has to be updated when the header is laid out again.
 */
#include "mainwindow/HeaderLookAndFeels.h"

#include "base/TwoLineText.h"

void HeaderSwitchLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const bool on = button.getToggleState();
    const int h = button.getHeight();
    const int w = button.getWidth();
    // Centres the 16 px track: a height of 32 puts its top at 8.
    const float top = (float) (h / 2 - 8);

    const juce::Rectangle<float> track (0.0f, top, 30.0f, 16.0f);
    g.setColour (juce::Colour (on ? 0xff4a9aea : 0xff151518));
    g.fillRoundedRectangle (track, 8.0f);
    g.setColour (juce::Colour (on ? 0xff2a6ab0 : 0xff3a3a42));
    // Half a pixel inwards keeps the 1 px outline inside the filled track.
    g.drawRoundedRectangle (track.reduced (0.5f), 8.0f, 1.0f);

    // Either position leaves 2 px to the track's end: 16 + 12 = 28 of 30 when on.
    const juce::Rectangle<float> knob (on ? 16.0f : 2.0f, top + 2.0f, 12.0f, 12.0f);
    g.setColour (juce::Colour (0xffececf0));
    g.fillEllipse (knob);
    g.setColour (juce::Colour (0xff6a6a70));
    g.drawEllipse (knob, 1.0f);

    if (button.getButtonText().isNotEmpty())
    {
        g.setColour (button.findColour (juce::ToggleButton::textColourId));
        g.setFont (juce::Font (10.0f, juce::Font::bold));
        // The width is kept from going negative in a button narrower than the inset.
        g.drawFittedText (button.getButtonText(), textInset, 0, std::max (w - textInset, 0), h, juce::Justification::centredLeft, 1);
    }
}

juce::Font CompactHdrTextButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (std::max (0.34f * (float) buttonHeight, 9.0f), juce::Font::bold);
}

juce::Font ExpertHeaderTabsLookAndFeel::getTabButtonFont (juce::TabBarButton&, float height)
{
    juce::Font f (14.0f);
    // This replaces the 14 set above: a height of 36 gives 16.56, while 30 would give 13.8 and is
    // raised to 15.5.
    f.setHeight (juce::jlimit (15.5f, 18.5f, 0.46f * height));
    f.setTypefaceStyle ("Bold");
    return f;
}

void CorvantaHeaderBatchStatsLabelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.fillAll (label.findColour (juce::Label::backgroundColourId));
    // During editing the label's text editor shows the text, so drawing it here would double it.
    if (label.isBeingEdited())
        return;

    const float alpha = label.isEnabled() ? 1.0f : 0.5f;
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
    g.setFont (getLabelFont (label));
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    // The last argument turns off the ellipsis for text that does not fit.
    g.drawText (label.getText(), area, label.getJustificationType(), false);
}

juce::PopupMenu::Options HeaderComboDownwardPopupLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    const auto screen = box.getScreenBounds();
    // The base options are kept except for the target, a 1 px strip 2 px below the box, from which
    // the menu opens downwards.
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label)
        .withTargetScreenArea ({ screen.getX(), screen.getBottom() + 2, screen.getWidth(), 1 });
}

juce::Font HeaderComboDownwardPopupLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return { juce::jmin (13.0f, (float) box.getHeight() * 0.85f) };
}

void HeaderComboDownwardPopupLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // The base class draws the label only when drawComboText reports that it has not.
    if (! corvanta::drawComboText (g, label))
        LookAndFeel_V4::drawLabel (g, label);
}
