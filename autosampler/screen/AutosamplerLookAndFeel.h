#pragma once

// The Autosampler screen's own light, flat look: rounded fields, switches for toggles, segment
// colours, the orange primary call to action, and the range slider's selected span.

#include <juce_gui_basics/juce_gui_basics.h>

class CorvantaAutoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CorvantaAutoLookAndFeel();

    /** Font scale, 1.0 .. 1.25; written by the screen's UI scale. */
    float uiScale = 1.0f;

    static constexpr const char* primaryCallToActionId = "CorvantaPrimaryAutosampleCTA";

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress, const juce::String& textToShow) override;

    /** The progress text: the rounded percentage of the clamped progress. */
    static juce::String progressText (double progress);
    /** The fill width of a bar of `width` x `height` at `progress`; 0 when nothing is filled. */
    static float progressFillWidth (double progress, float width, float height);
};

class RangeSelectionSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    int getSliderThumbRadius (juce::Slider&) override;
};

/** The two source buttons: blue with white text when on, grey when off. */
void setToggleAccentColours (juce::Button& button, bool on);
/** Segment pairs and groups: 0xff3a7bd5 with white text when on, 0xffe8e8ec when off. */
void setSegmentAccentColours (juce::Button& button, bool on);
/** The 16 x 16 close cross of the scan panel. */
std::unique_ptr<juce::Drawable> makeCloseCrossDrawable (juce::Colour colour);
/** The framework's brighter / darker on each colour channel, alpha kept (truncating). */
juce::Colour screenBrighter (juce::Colour colour, float amount);
juce::Colour screenDarker (juce::Colour colour, float amount);
