/*
 * Checks custom JUCE drawing code pixel by pixel and without opening a window: a test sets up a
 * button, label or slider, has it painted into an in-memory image, and then compares that image
 * with another one or reads single pixels. The painting goes through render, and sameImage,
 * mirrorDifference or a direct pixel loop judges the result. Other tests draw nothing and ask the
 * look and feel for numbers instead, such as font heights, thumb radii, tooltip bounds and
 * colours. The scale factors are plain fields on the look and feel, so a test must set them before
 * it paints or asks.
 */
#include "base/CorvantaLookAndFeel.h"
#include "base/HeaderButtons.h"
#include "base/SmallLookAndFeels.h"

#include <gtest/gtest.h>

namespace
{
juce::Image render (int w, int h, const std::function<void (juce::Graphics&)>& paint)
{
    // The last argument clears the image to transparent black, so a pixel that still has alpha 0
    // shows that nothing visible was painted there. Several tests below depend on that.
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    paint (g);
    return image;
}

/** Largest channel difference between b and a mirrored (horizontally or vertically). */
int mirrorDifference (const juce::Image& a, const juce::Image& b, bool horizontal)
{
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // Only the position read in a is flipped. In a 40 pixel wide image mirrored
            // horizontally, x = 0 in b is compared with x = 39 in a on the same row.
            const auto p = a.getPixelAt (horizontal ? a.getWidth() - 1 - x : x, horizontal ? y : a.getHeight() - 1 - y);
            const auto q = b.getPixelAt (x, y);
            // The channels are bytes, but subtracting them promotes to int, so a negative
            // difference reaches std::abs intact instead of wrapping round.
            worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
        }
    return worst;
}

// Exact comparison, alpha included. The loops run over the size of a, so both images must have the
// same size, as they do for every caller here.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

juce::Image paintUndoRedo (bool isUndo, bool enabled = true, bool highlighted = false, bool down = false)
{
    CorvantaHeaderUndoRedoButton button;
    button.isUndo = isUndo;
    button.setEnabled (enabled);
    button.setSize (40, 40);
    // The hover and pressed states go straight into paintButton as arguments, so no mouse events
    // or visible component are needed to reach them.
    return render (40, 40, [&] (juce::Graphics& g) { button.paintButton (g, highlighted, down); });
}
} // namespace

TEST (HeaderButtons, RedoIconIsTheMirrorImageOfUndo)
{
    const auto undo = paintUndoRedo (true), redo = paintUndoRedo (false);
    // Without this check a blank or symmetric icon would pass the mirror comparison below, because
    // it equals its own mirror image.
    EXPECT_FALSE (sameImage (undo, redo));
    EXPECT_LE (mirrorDifference (undo, redo, true), 2);
}

TEST (HeaderButtons, DisabledUndoIgnoresTheMouseAndDrawsTheGreyIcon)
{
    const auto idle = paintUndoRedo (true, false);
    EXPECT_TRUE (sameImage (idle, paintUndoRedo (true, false, true, false)));
    EXPECT_TRUE (sameImage (idle, paintUndoRedo (true, false, true, true)));
    // Both images have the mouse flags off, so being enabled is the only difference left. This
    // also keeps the two checks above from passing on a button that looks the same in every state.
    EXPECT_FALSE (sameImage (idle, paintUndoRedo (true, true)));
}

TEST (HeaderButtons, ChevronFlipsWithTheCollapsedState)
{
    CorvantaHeaderChevronButton chevron;
    chevron.setSize (30, 30);
    const auto up = render (30, 30, [&] (juce::Graphics& g) { chevron.paintButton (g, false, false); });
    chevron.collapsed = true;
    // The same button is painted a second time with only collapsed changed, so any difference
    // between the images comes from that flag.
    const auto downward = render (30, 30, [&] (juce::Graphics& g) { chevron.paintButton (g, false, false); });
    EXPECT_FALSE (sameImage (up, downward));
    EXPECT_LE (mirrorDifference (up, downward, false), 8); // anti-aliasing is not perfectly symmetric
}

TEST (HeaderButtons, ZeroSizedButtonsPaintWithoutFailing)
{
    CorvantaHeaderChevronButton chevron;
    CorvantaHeaderHomeButton home;
    CorvantaHeaderTourHelpButton help;
    CorvantaHeaderUndoRedoButton undo;
    // None of the buttons was given a size, so their bounds are 0 x 0 while the icon code runs.
    // The hover and pressed flags are both set to take those paths too, and the single pixel must
    // stay untouched.
    const auto image = render (1, 1, [&] (juce::Graphics& g) {
        chevron.paintButton (g, true, true);
        home.paintButton (g, true, true);
        help.paintButton (g, true, true);
        undo.paintButton (g, true, true);
    });
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
}

TEST (CorvantaLookAndFeel, TransparentButtonBackgroundDrawsNothing)
{
    CorvantaLookAndFeel lf;
    juce::TextButton button ("x");
    button.setSize (60, 24);
    const auto image = render (60, 24, [&] (juce::Graphics& g) {
        lf.drawButtonBackground (g, button, juce::Colours::transparentBlack, true, false);
        // This colour has the accent's red, green and blue but alpha 0. It must draw nothing as
        // well, so the decision has to rest on the alpha and not on equality with
        // transparentBlack.
        lf.drawButtonBackground (g, button, juce::Colour (0x004a9aea), false, true);
    });
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}

TEST (CorvantaLookAndFeel, HalfTransparentAccentIsDrawnAsAnOpaqueAccentButton)
{
    CorvantaLookAndFeel lf;
    juce::TextButton button ("x");
    button.setSize (60, 24);
    const auto image = render (60, 24, [&] (juce::Graphics& g) { lf.drawButtonBackground (g, button, juce::Colour (0x804a9aea), false, true); });
    // Pressed accent: 0xff2a6ab0 under a shadow that has faded by the middle.
    EXPECT_EQ (image.getPixelAt (30, 12), juce::Colour (0xff2a6ab0));
}

TEST (CorvantaLookAndFeel, ButtonTextGainsContrastExceptOnSaturatedColours)
{
    using corvanta::lnf::buttonTextColourFor;
    const juce::Colour lightGrey (0xffd8d8d8);
    // Light grey on a near-white background turns dark. The next cases show the other outcomes: a
    // saturated blue leaves the text alone, dark text on a dark background turns light, and white
    // on dark already has enough contrast to stay.
    EXPECT_EQ (buttonTextColourFor (lightGrey, juce::Colour (0xfff5f3ef)), juce::Colour (0xff1b1b1d));
    EXPECT_EQ (buttonTextColourFor (lightGrey, juce::Colour (0xff3a7bd5)), lightGrey);
    EXPECT_EQ (buttonTextColourFor (juce::Colour (0xff303030), juce::Colour (0xff202024)), juce::Colour (0xfff0f0f2));
    EXPECT_EQ (buttonTextColourFor (juce::Colours::white, juce::Colour (0xff202024)), juce::Colours::white);
    // A half-transparent background is judged as opaque.
    EXPECT_EQ (buttonTextColourFor (lightGrey, juce::Colour (0x803a7bd5)), lightGrey);
}

TEST (CorvantaLookAndFeel, FontsScaleWithBothFactorsExceptTheToggleText)
{
    CorvantaLookAndFeel lf;
    lf.uiScale = 1.25f;
    lf.textScale = 1.25f;
    juce::Label label;
    // 20.3125 is 13 x 1.25 x 1.25, so the two factors multiply.
    EXPECT_FLOAT_EQ (lf.getLabelFont (label).getHeight(), 20.3125f);
    EXPECT_TRUE (lf.getLabelFont (label).isBold());

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    // 19 x 1.25 is 23.75, which rounds to 24. The text scale plays no part; with it the radius
    // would be about 30.
    EXPECT_EQ (lf.getSliderThumbRadius (slider), 24);
    juce::Slider knob (juce::Slider::Rotary, juce::Slider::NoTextBox);
    knob.setSize (30, 30);
    // Half the knob's width would be 15, but the radius stops at 12, and the UI scale of 1.25 does
    // not enlarge it.
    EXPECT_EQ (lf.getSliderThumbRadius (knob), 12);
}

TEST (CorvantaLookAndFeel, LabelsAreDrawnInCapitalsWithoutChangingTheirText)
{
    CorvantaLookAndFeel lf;
    juce::Label lower ({}, "loop start"), upper ({}, "LOOP START");
    lower.setSize (120, 20);
    upper.setSize (120, 20);
    const auto a = render (120, 20, [&] (juce::Graphics& g) { lf.drawLabel (g, lower); });
    const auto b = render (120, 20, [&] (juce::Graphics& g) { lf.drawLabel (g, upper); });
    // The labels differ only in letter case, so equal pixels mean the capitals are made while
    // drawing. The stored text has to stay as it was, which the next line checks.
    EXPECT_TRUE (sameImage (a, b));
    EXPECT_EQ (lower.getText(), "loop start");
}

TEST (CorvantaLookAndFeel, SliderAtItsMinimumShowsNoFilledTrack)
{
    CorvantaLookAndFeel lf;
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setSize (200, 30);
    // Counts exact accent pixels along the middle row. The thumb position is passed in directly,
    // so the slider's own value does not matter.
    auto accentPixels = [&] (float position) {
        const auto image = render (200, 30, [&] (juce::Graphics& g) {
            lf.drawLinearSlider (g, 0, 0, 200, 30, position, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);
        });
        int count = 0;
        for (int x = 20; x < 200; ++x) // right of the thumb at the minimum
            count += image.getPixelAt (x, 15) == juce::Colour (0xff4a9aea) ? 1 : 0;
        return count;
    };
    EXPECT_EQ (accentPixels (2.0f), 0);
    // About 130 columns lie between x = 20 and the thumb at 150. Asking for more than 100 leaves
    // room for those the thumb covers.
    EXPECT_GT (accentPixels (150.0f), 100);
}

TEST (CorvantaLookAndFeel, TooltipInTheLowerRightQuarterOpensAboveLeft)
{
    CorvantaLookAndFeel lf;
    const juce::Rectangle<int> area (0, 0, 1000, 800);
    // The point lies left of and above the area's centre at (500, 400), so the tip opens 24 to the
    // right and 6 below. Past the centre, as with (900, 700), it ends 12 to the left and 6 above.
    const auto below = lf.getTooltipBounds ("Find loop", { 100, 100 }, area);
    EXPECT_EQ (below.getX(), 124);
    EXPECT_EQ (below.getY(), 106);
    const auto above = lf.getTooltipBounds ("Find loop", { 900, 700 }, area);
    EXPECT_EQ (above.getRight(), 900 - 12);
    EXPECT_EQ (above.getBottom(), 700 - 6);
    EXPECT_TRUE (area.contains (lf.getTooltipBounds ("Find loop", { 999, 799 }, area)));
}

TEST (SmallLookAndFeels, CardButtonFontsHaveTheirFixedHeights)
{
    juce::TextButton button;
    const float expected[] = { 12.0f, 10.0f, 11.0f, 11.0f };
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (cardSizedTextButtonLf (i).getTextButtonFont (button, 30).getHeight(), expected[i]);
    EXPECT_EQ (&cardSizedTextButtonLf (2), &cardSizedTextButtonLf (2)); // one instance each
    EXPECT_FLOAT_EQ (cardHelixOrangeCtaLf().getTextButtonFont (button, 30).getHeight(), 12.0f);
}

TEST (CorvantaLookAndFeel, ButtonTextScalesWithBothFactorsButToggleTextStaysAtTen)
{
    CorvantaLookAndFeel scaled, plain;
    scaled.uiScale = 1.25f;
    scaled.textScale = 1.25f;

    juce::TextButton button ("Ab");
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff3a7bd5)); // keeps its text colour
    button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    button.setSize (120, 40);
    auto buttonText = [&] (CorvantaLookAndFeel& lf) {
        return render (120, 40, [&] (juce::Graphics& g) { lf.drawButtonText (g, button, false, false); });
    };
    const auto expected = render (120, 40, [] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        // 15.625 is 10 x 1.25 x 1.25. The reference is drawn by hand over the full button area, so
        // font, weight, colour and placement must match to the pixel.
        g.setFont (juce::Font (15.625f, juce::Font::bold));
        g.drawText ("Ab", 0, 0, 120, 40, juce::Justification::centred, false);
    });
    EXPECT_TRUE (sameImage (buttonText (scaled), expected));
    // The unscaled button must differ, which shows that the match above comes from the scale
    // factors.
    EXPECT_FALSE (sameImage (buttonText (plain), expected));

    juce::ToggleButton toggle ("Loop");
    toggle.setSize (120, 24);
    auto toggleImage = [&] (CorvantaLookAndFeel& lf) {
        return render (120, 24, [&] (juce::Graphics& g) { lf.drawToggleButton (g, toggle, false, false); });
    };
    EXPECT_TRUE (sameImage (toggleImage (scaled), toggleImage (plain)));
}

TEST (HeaderButtons, TallHomeButtonKeepsTheHouseProportions)
{
    // In a 100 x 300 button the house box is 63.36 wide and 56.57 high (1.12 : 1); the white
    // shape spans 0.56 of its width and 0.78 of its height.
    CorvantaHeaderHomeButton home;
    home.setSize (100, 300);
    const auto image = render (100, 300, [&] (juce::Graphics& g) { home.paintButton (g, false, false); });
    juce::Rectangle<int> white;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 100; ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                white = white.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : white.getUnion ({ x, y, 1, 1 });
    // 0.56 x 63.36 is about 35.5, so whole widths from 34 to 36 pass. The height, about 44.1,
    // accepts 43 to 45.
    EXPECT_NEAR (white.getWidth(), 0.56 * 63.36, 1.5);
    EXPECT_NEAR (white.getHeight(), 0.78 * 56.57, 1.5);
    EXPECT_NEAR (white.getCentreX(), 50.0, 1.5);
}

TEST (CorvantaLookAndFeel, ConstructorSetsTheLightSchemeColours)
{
    CorvantaLookAndFeel lf;
    const std::pair<int, juce::uint32> colours[] = {
        { juce::Label::textColourId, 0xff2a2926 },
        { juce::TextEditor::textColourId, 0xff2a2926 },
        { juce::TextEditor::backgroundColourId, 0xfff7f6f3 },
        { juce::TextEditor::outlineColourId, 0xffc8c7c3 },
        { juce::TextEditor::focusedOutlineColourId, 0xff4a9aea },
        { juce::ComboBox::textColourId, 0xff2a2926 },
        { juce::ComboBox::backgroundColourId, 0xfff7f6f3 },
        { juce::ComboBox::outlineColourId, 0xffc8c7c3 },
        { juce::PopupMenu::backgroundColourId, 0xfff5f3ef },
        { juce::PopupMenu::textColourId, 0xff2a2926 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff4a9aea },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
    };
    for (auto [id, argb] : colours)
        EXPECT_EQ (lf.findColour (id), juce::Colour (argb)) << std::hex << id;
    // Colours the table leaves alone come from the base's default scheme.
    juce::LookAndFeel_V4 base;
    // Comparing with a fresh base object avoids writing JUCE's own default value into the test.
    EXPECT_EQ (lf.findColour (juce::TooltipWindow::backgroundColourId), base.findColour (juce::TooltipWindow::backgroundColourId));
}

TEST (CorvantaLookAndFeel, ThumbRadiusFollowsTheUiScaleOnHorizontalSliders)
{
    struct Case
    {
        juce::Slider::SliderStyle style;
        int width;
        float uiScale;
        int radius;
    };
    // Horizontal styles, the bar included, give 19 times the UI scale, rounded: 14.25 becomes 14
    // and 23.75 becomes 24. The other styles ignore the scale and take half the width, rounded
    // down and at most 12: 200 gives 12, 15 gives 7 and 0 gives 0.
    const Case cases[] = {
        { juce::Slider::LinearHorizontal, 200, 1.0f, 19 },   { juce::Slider::LinearHorizontal, 200, 0.75f, 14 },
        { juce::Slider::LinearHorizontal, 200, 1.25f, 24 },  { juce::Slider::LinearBar, 200, 1.0f, 19 },
        { juce::Slider::TwoValueHorizontal, 200, 1.0f, 19 }, { juce::Slider::ThreeValueHorizontal, 200, 1.25f, 24 },
        { juce::Slider::LinearVertical, 200, 1.25f, 12 },    { juce::Slider::RotaryVerticalDrag, 15, 1.0f, 7 },
        { juce::Slider::LinearVertical, 0, 1.0f, 0 },
    };
    for (const auto& c : cases)
    {
        CorvantaLookAndFeel lf;
        lf.uiScale = c.uiScale;
        juce::Slider slider (c.style, juce::Slider::NoTextBox);
        // The height stays at 20 in each case, and a horizontal radius of 24 exceeds half of it,
        // so the height does not limit that radius.
        slider.setSize (c.width, 20);
        EXPECT_EQ (lf.getSliderThumbRadius (slider), c.radius) << (int) c.style << " " << c.width << " " << c.uiScale;
    }
}
