// The screen's look drawn into images: progress text and fill, the orange call to action, the
// segment corners and the spinner position.

#include "autosampler/screen/AutosamplerComponent.h"

#include <gtest/gtest.h>

namespace
{
juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}
} // namespace

TEST (AutosamplerLook, ProgressTextAndMinimumFill)
{
    struct Case { double progress; const char* text; };
    for (auto c : { Case { -0.5, "0%" }, Case { 0.0, "0%" }, Case { 0.005, "1%" }, Case { 0.5, "50%" }, Case { 1.7, "100%" } })
        EXPECT_EQ (CorvantaAutoLookAndFeel::progressText (c.progress), c.text) << c.progress;
    EXPECT_EQ (CorvantaAutoLookAndFeel::progressFillWidth (0.0, 400.0f, 12.0f), 0.0f);
    EXPECT_EQ (CorvantaAutoLookAndFeel::progressFillWidth (0.001, 400.0f, 4.0f), 3.0f);
    EXPECT_FLOAT_EQ (CorvantaAutoLookAndFeel::progressFillWidth (0.001, 400.0f, 12.0f), 6.6f);
    EXPECT_EQ (CorvantaAutoLookAndFeel::progressFillWidth (2.0, 400.0f, 12.0f), 400.0f);

    CorvantaAutoLookAndFeel look;
    double progress = 0.001;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&look);
    bar.setSize (400, 12);
    auto image = render (bar);
    EXPECT_GT (image.getPixelAt (1, 6).getGreen(), 150) << "the 3 px minimum fill is green";
    bar.setLookAndFeel (nullptr);
}

TEST (AutosamplerLook, StartIsOrangeOnlyThroughItsComponentId)
{
    CorvantaAutoLookAndFeel look;
    juce::TextButton start ("Start Autosampling"), other ("Other");
    for (auto* b : { &start, &other })
    {
        b->setLookAndFeel (&look);
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2872cc));
        b->setSize (188, 32);
    }
    start.setComponentID (CorvantaAutoLookAndFeel::primaryCallToActionId);
    const auto orange = render (start).getPixelAt (8, 16);
    EXPECT_EQ (orange.getARGB(), 0xffea580cu);
    const auto blue = render (other).getPixelAt (8, 16);
    EXPECT_LT (blue.getRed(), 100) << "the same colours without the id draw the accent";
    // A fully transparent background draws nothing.
    other.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    other.setButtonText ({});
    EXPECT_EQ (render (other).getPixelAt (8, 16).getAlpha(), 0);
    start.setLookAndFeel (nullptr);
    other.setLookAndFeel (nullptr);
}

TEST (AutosamplerLook, SegmentCornersAndSwitches)
{
    CorvantaAutoLookAndFeel look;
    juce::TextButton free ("A"), joined ("B");
    for (auto* b : { &free, &joined })
    {
        b->setLookAndFeel (&look);
        setSegmentAccentColours (*b, true);
        b->setSize (60, 30);
    }
    joined.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    EXPECT_LT (render (free).getPixelAt (0, 0).getAlpha(), 80) << "a free segment has round corners";
    EXPECT_GT (render (joined).getPixelAt (1, 1).getAlpha(), 200) << "a segment joined on both sides is square";

    juce::ToggleButton toggle ("Round Robin");
    toggle.setLookAndFeel (&look);
    toggle.setSize (150, 32);
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (render (toggle).getPixelAt (10, 16).getARGB(), 0xff2872ccu) << "switch track on";
    toggle.setToggleState (false, juce::dontSendNotification);
    EXPECT_EQ (render (toggle).getPixelAt (34, 16).getARGB(), 0xffcccbc7u) << "switch track off";
    for (juce::Component* c : std::initializer_list<juce::Component*> { &free, &joined, &toggle })
        c->setLookAndFeel (nullptr);
}

TEST (AutosamplerLook, SpinnerKeepsTwentyPixelsFromTheRightEdge)
{
    struct Case { juce::Rectangle<int> control; int width, x; };
    for (auto c : { Case { { 100, 0, 100, 32 }, 1000, 208 }, Case { { 900, 0, 95, 32 }, 1000, 980 }, Case { { 0, 0, 0, 0 }, 10, 4 } })
        EXPECT_EQ (autosamplerSpinnerX (c.control, c.width), c.x);
}

TEST (AutosamplerLook, CloseCrossAndColourSteps)
{
    EXPECT_EQ (screenBrighter (juce::Colour (0xff1a1a1a), 0.15f).getARGB(), 0xff373737u);
    EXPECT_EQ (screenDarker (juce::Colour (0xff1a1a1a), 0.12f).getARGB(), 0xff171717u);
    EXPECT_EQ (screenBrighter (juce::Colour (0xff1a1a18), 0.15f).getARGB(), 0xff373736u);
    EXPECT_EQ (screenDarker (juce::Colour (0xff1a1a18), 0.12f).getARGB(), 0xff171715u);
    auto cross = makeCloseCrossDrawable (juce::Colours::black);
    ASSERT_NE (cross, nullptr);
    EXPECT_LE (cross->getDrawableBounds().getRight(), 16.0f);
}
