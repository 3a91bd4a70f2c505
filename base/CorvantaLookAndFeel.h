#pragma once

// The light look-and-feel of the editor: off-white fields with a soft inner shadow, warm grey
// outlines, the blue accent 0xff4a9aea for focus and "on" states, 5-pixel corners and bold,
// upper-case labels. Font heights scale with uiScale (0.75..1.25) and textScale (1.0..1.25),
// which the main window sets from the UI scale and the text size.

#include <juce_gui_basics/juce_gui_basics.h>

class CorvantaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CorvantaLookAndFeel();

    float uiScale = 1.0f;
    float textScale = 1.0f;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    /** The font drawButtonText draws in, whatever the button's height. (Not getTextButtonFont:
        JUCE sizes the buttons of its own dialogs by that one.) */
    juce::Font buttonTextFont() const;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    /** What the two above draw for a text field of this background, for fields that draw
        themselves while no juce::TextEditor is open in them. */
    static void fillTextFieldBackground (juce::Graphics&, int width, int height, juce::Colour background);
    static void drawTextFieldOutline (juce::Graphics&, int width, int height, juce::Colour background, bool focused);

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    /** The label font: a combo box's text is drawn as its labels are, in case as spelled. */
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    /** The glyphs drawLabel draws: the upper-case text in (1, 0, width - 2, height), on as many
        lines as the height holds at the label font (a label one line high stays one line), never
        squeezed; an ellipsis ends it only when even those lines cannot hold it. */
    juce::GlyphArrangement labelGlyphs (juce::Label&);
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

private:
    juce::TextLayout layoutTooltip (const juce::String& text, juce::Colour colour) const;
};

namespace corvanta::lnf
{
/** Largest of red, green and blue below 0.3 of full scale. */
bool isDark (juce::Colour c);

/** Perceived brightness: sqrt(0.241 r^2 + 0.691 g^2 + 0.068 b^2) with channels in 0..1. */
float perceivedBrightness (juce::Colour c);

/** The text colour a button shows on a background: kept on the accent and the saturated flat
    colours, else swapped for near-black or near-white when it lacks contrast to the background. */
juce::Colour buttonTextColourFor (juce::Colour text, juce::Colour background);

/** A sunken field: base fill, a 5-pixel shadow from the top edge and a one-pixel inner line. */
void drawInsetWell (juce::Graphics& g, juce::Rectangle<float> r, float cornerRadius, bool dark);
} // namespace corvanta::lnf
