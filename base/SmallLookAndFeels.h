#pragma once

// Small look-and-feels shared by the main window and the sample cards, plus the component
// property that asks the autosampler's look-and-feel for its secondary grey button style.
// Each instance is built on first use (message thread) and deleted when JUCE shuts down, after
// the windows that use them are gone and before the static destructors run.

#include <juce_gui_basics/juce_gui_basics.h>

/** Section labels of the main window's header strips: the text alone, no background or outline,
    1 px in from the sides, shortened with an ellipsis when too long. */
class ExpertStripSectionLabelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLabel (juce::Graphics&, juce::Label&) override;
};

/** Every label of a sample card: only its text, in its colour and font, never dimmed. */
class ExportFilenameLabelLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLabel (juce::Graphics&, juce::Label&) override;
};

/** Sample-card text buttons with a plain font of a fixed height. The cards share the instances,
    so a text scale set by one card applies to the buttons of every card. */
class CardSizedTextButtonLf : public juce::LookAndFeel_V4
{
public:
    explicit CardSizedTextButtonLf (float fontHeight) : baseHeight (fontHeight), height (fontHeight) {}
    juce::Font getTextButtonFont (juce::TextButton&, int) override { return juce::Font (height, juce::Font::plain); }
    /** The font height becomes the base height times scale. */
    void setTextScale (float scale) noexcept { height = baseHeight * scale; }
    const float baseHeight;
    float height;
};

/** The card's orange "Apply Helix" call-to-action button: the same plain font of a fixed height
    on a flat orange face. */
class CardHelixOrangeCtaLf : public CardSizedTextButtonLf
{
public:
    using CardSizedTextButtonLf::CardSizedTextButtonLf;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool highlighted, bool down) override;
};

/** The sample cards' sliders: a flat rounded track and a round thumb. */
class CardSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
};

ExpertStripSectionLabelLookAndFeel& expertStripSectionLabelLookAndFeel();
ExportFilenameLabelLookAndFeel& exportFilenameLabelLookAndFeel();
/** index 0..3: button font heights 12, 10, 11 and 11. */
CardSizedTextButtonLf& cardSizedTextButtonLf (int index);
CardHelixOrangeCtaLf& cardHelixOrangeCtaLf();
CardSliderLookAndFeel& cardSliderLookAndFeel();

/** Boolean component property: draw this button in the autosampler's secondary grey style. */
const juce::Identifier& corvantaSecondaryGreyVisual();
