/*
 * Draws the flat labels, buttons and sliders of the main window and the sample cards, and owns the
 * single shared copy of each look-and-feel behind them. The free accessor functions go through one
 * holder, so the first call to one of them builds the whole set and later calls return references
 * into it. Callers borrow these objects and must not delete them. The drawing methods keep no
 * state between calls: colours come from the component being painted or from constants here.
 */
#include "base/SmallLookAndFeels.h"

#include <algorithm>

namespace
{
struct SharedLookAndFeels : juce::DeletedAtShutdown
{
    // Clearing the pointer means a later get() builds a new holder instead of returning the
    // deleted one.
    ~SharedLookAndFeels() override { instance = nullptr; }

    static SharedLookAndFeels& get()
    {
        // The check takes no lock, so the accessors depend on being called from a single thread.
        if (instance == nullptr)
            instance = new SharedLookAndFeels();
        return *instance;
    }

    ExpertStripSectionLabelLookAndFeel expertStripSectionLabel;
    ExportFilenameLabelLookAndFeel exportFilenameLabel;
    // The last two have the same height but are separate objects: setTextScale on index 2 leaves
    // index 3 as it was.
    CardSizedTextButtonLf cardSizedTextButtons[4] { CardSizedTextButtonLf (12.0f), CardSizedTextButtonLf (10.0f),
                                                    CardSizedTextButtonLf (11.0f), CardSizedTextButtonLf (11.0f) };
    CardHelixOrangeCtaLf cardHelixOrangeCta { 12.0f };
    CardSliderLookAndFeel cardSlider;

    static inline SharedLookAndFeels* instance = nullptr;
};
} // namespace

void ExpertStripSectionLabelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (label.getFont());
    g.drawText (label.getText(), label.getLocalBounds().reduced (1, 0), label.getJustificationType(), true);
}

ExpertStripSectionLabelLookAndFeel& expertStripSectionLabelLookAndFeel() { return SharedLookAndFeels::get().expertStripSectionLabel; }
ExportFilenameLabelLookAndFeel& exportFilenameLabelLookAndFeel() { return SharedLookAndFeels::get().exportFilenameLabel; }
// An index out of range is clamped, not rejected: -1 gives the first instance and 7 the last.
CardSizedTextButtonLf& cardSizedTextButtonLf (int index) { return SharedLookAndFeels::get().cardSizedTextButtons[juce::jlimit (0, 3, index)]; }
CardHelixOrangeCtaLf& cardHelixOrangeCtaLf() { return SharedLookAndFeels::get().cardHelixOrangeCta; }
CardSliderLookAndFeel& cardSliderLookAndFeel() { return SharedLookAndFeels::get().cardSlider; }

void ExportFilenameLabelLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    g.setColour (label.findColour (juce::Label::textColourId));
    g.setFont (label.getFont());
    // The max calls keep the rectangle from going negative: a label 1 px wide gives a width of 0,
    // not -1.
    g.drawText (label.getText(), juce::Rectangle<int> (1, 0, std::max (label.getWidth() - 2, 0), std::max (label.getHeight(), 0)),
                label.getJustificationType(), true);
}

void CardHelixOrangeCtaLf::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
{
    // One pixel less than the button leaves half a pixel free on each side. For a 100 x 30 button
    // the face spans 0.5 to 99.5 across, and the 1 px outline, centred on 1 to 99, ends on that
    // same edge.
    const float W = (float) std::max (button.getWidth() - 1, 0);
    const float H = (float) std::max (button.getHeight() - 1, 0);
    // Low buttons get a smaller radius: at height 16, H is 15 and the corner 6; at height 30 the
    // limit of 7 applies.
    const float corner = std::min (7.0f, H * 0.4f);
    const juce::Colour base (0xffea580c);
    const auto channelwise = [&] (auto f)
    { return juce::Colour ((juce::uint8) f (base.getRed()), (juce::uint8) f (base.getGreen()), (juce::uint8) f (base.getBlue()), base.getAlpha()); };

    juce::Colour face, outline;
    if (button.isEnabled())
    {
        // Pressed is tested before highlighted because a button held down usually has the mouse
        // over it too. Red 234 becomes 205 when pressed; highlighted, its distance to 255 shrinks
        // from 21 to 19.8, giving 235.
        if (down)
            face = channelwise ([] (int c) { return (int) (c / 1.14); });
        else if (highlighted)
            face = channelwise ([] (int c) { return (int) (255 - (255 - c) / 1.06); });
        else
            face = base;
        outline = juce::Colour (0xff9a3412);
    }
    else
    {
        face = base.withSaturation (std::min (1.0f, base.getSaturation() * 0.35f));
        // The brightness needs its cap: the base's 234/255 is about 0.92, and 1.12 times that
        // exceeds 1.
        face = face.withBrightness (std::min (1.0f, face.getBrightness() * 1.12f));
        outline = juce::Colour (0xff9a9aa0);
    }
    g.setColour (face);
    g.fillRoundedRectangle (0.5f, 0.5f, W, H, corner);
    g.setColour (outline);
    g.drawRoundedRectangle (1.0f, 1.0f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), corner, 1.0f);
}

void CardSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                              float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                              juce::Slider& slider)
{
    juce::ignoreUnused (minSliderPos, maxSliderPos);
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, sliderPos, sliderPos, style, slider);
        return;
    }
    // Top of the 8 px track, centred in the height: with y 0 and height 40 it is 16, and the
    // thumb's centre lies at 20.
    const float ty = (float) y + (float) height * 0.5f - 4.0f;
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle ((float) x, ty, (float) width, 8.0f, 4.0f);
    const float filled = sliderPos - (float) x;
    // The filled part runs from the left end to the thumb and is cut at the track's width. A thumb
    // at or left of x draws none.
    if (filled >= 0.0f && std::min ((float) width, filled) > 0.0f)
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRoundedRectangle ((float) x, ty, std::min ((float) width, filled), 8.0f, 4.0f);
    }
    const juce::Rectangle<float> thumb (sliderPos - 9.6f, ty + 4.0f - 9.6f, 19.2f, 19.2f);
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (thumb);
    g.setColour (juce::Colour (0xffc8c7c3));
    g.drawEllipse (thumb, 1.0f);
}

// JUCE's slider layout insets a horizontal track by this much at both ends, so 19 leaves room for
// the drawn thumb, which reaches 9.6 px past the track at either extreme. Other styles get half
// the width, at most 12.
int CardSliderLookAndFeel::getSliderThumbRadius (juce::Slider& slider)
{
    switch (slider.getSliderStyle())
    {
        case juce::Slider::LinearHorizontal:
        case juce::Slider::LinearBar:
        case juce::Slider::TwoValueHorizontal:
        case juce::Slider::ThreeValueHorizontal:
            return 19;
        default:
            return std::min (12, (int) (slider.getWidth() * 0.5));
    }
}

const juce::Identifier& corvantaSecondaryGreyVisual()
{
    static const juce::Identifier id ("corvantaSecondaryGreyVisual");
    return id;
}
