// The screen's look drawn into images: progress text and fill, the orange call to action, the
// segment corners and the spinner position.

#include "autosampler/screen/AutosamplerComponent.h"

#include <gtest/gtest.h>

namespace
{
// Draws single controls into images without a window and reads chosen pixels, and checks the
// figures and colours behind the look by calling their functions directly. render() is the shared
// drawing step: it paints a sized component with its children onto a transparent image, so a pixel
// nobody painted has alpha 0. Controls borrow a CorvantaAutoLookAndFeel owned by the test and are
// detached from it before the test ends. The path badge test builds its expected colours with
// towards() and compares them through sameColour(), which allows for rounding.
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
    // Progress is held between 0 and 1, so -0.5 shows 0% and 1.7 shows 100%. 0.005 is half a
    // percent and is rounded up to 1%.
    for (auto c : { Case { -0.5, "0%" }, Case { 0.0, "0%" }, Case { 0.005, "1%" }, Case { 0.5, "50%" }, Case { 1.7, "100%" } })
        EXPECT_EQ (CorvantaAutoLookAndFeel::progressText (c.progress), c.text) << c.progress;
    // No progress means no fill at all; the minimum width applies only above zero.
    EXPECT_EQ (CorvantaAutoLookAndFeel::progressFillWidth (0.0, 400.0f, 12.0f), 0.0f);
    // 0.001 of 400 px is 0.4 px, too little to see, so a minimum takes over. The two results fit
    // the larger of 3 px and 0.55 times the last argument: 0.55 * 4 = 2.2 gives 3.0, and 0.55 * 12
    // gives 6.6.
    EXPECT_EQ (CorvantaAutoLookAndFeel::progressFillWidth (0.001, 400.0f, 4.0f), 3.0f);
    EXPECT_FLOAT_EQ (CorvantaAutoLookAndFeel::progressFillWidth (0.001, 400.0f, 12.0f), 6.6f);
    EXPECT_EQ (CorvantaAutoLookAndFeel::progressFillWidth (2.0, 400.0f, 12.0f), 400.0f);

    CorvantaAutoLookAndFeel look;
    // The progress bar keeps a reference to this variable, so it has to outlive the bar.
    double progress = 0.001;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&look);
    bar.setSize (400, 12);
    auto image = render (bar);
    // One pixel in from the left at half height, where even the smallest fill has to reach.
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
        // Both buttons get the same colour, so the component id set below on one of them is the
        // only thing that can make them differ.
        b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2872cc));
        b->setSize (188, 32);
    }
    start.setComponentID (CorvantaAutoLookAndFeel::primaryCallToActionId);
    // Half the height and 8 px from the left: inside the background, but away from the centred
    // caption and the edge.
    const auto orange = render (start).getPixelAt (8, 16);
    EXPECT_EQ (orange.getARGB(), 0xffea580cu);
    const auto blue = render (other).getPixelAt (8, 16);
    // The red channel tells the two apart: the accent 0xff2872cc has 0x28 = 40, the orange
    // 0xffea580c has 0xea = 234.
    EXPECT_LT (blue.getRed(), 100) << "the same colours without the id draw the accent";
    // A fully transparent background draws nothing.
    other.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    // The caption is removed too, so that no text can put a pixel into the image.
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
    // Connected on both sides, as a middle segment of a row is; the other button keeps its free
    // edges for comparison.
    joined.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    // A rounded corner leaves the outermost pixel mostly unpainted. The limit of 80 rather than 0
    // leaves room for a trace of anti-aliasing.
    EXPECT_LT (render (free).getPixelAt (0, 0).getAlpha(), 80) << "a free segment has round corners";
    EXPECT_GT (render (joined).getPixelAt (1, 1).getAlpha(), 200) << "a segment joined on both sides is square";

    juce::ToggleButton toggle ("Round Robin");
    toggle.setLookAndFeel (&look);
    toggle.setSize (150, 32);
    toggle.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (render (toggle).getPixelAt (10, 16).getARGB(), 0xff2872ccu) << "switch track on";
    toggle.setToggleState (false, juce::dontSendNotification);
    EXPECT_EQ (render (toggle).getPixelAt (34, 16).getARGB(), 0xffcccbc7u) << "switch track off";
    // The element type is spelled out because the list mixes button classes, from which no common
    // pointer type would be deduced.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &free, &joined, &toggle })
        c->setLookAndFeel (nullptr);
}

TEST (AutosamplerLook, SpinnerKeepsTwentyPixelsFromTheRightEdge)
{
    struct Case { juce::Rectangle<int> control; int width, x; };
    // The spinner stands 8 px right of the control: 100 + 100 + 8 = 208. For the second case 900 +
    // 95 + 8 = 1003 is past the limit of 1000 - 20 = 980. In a width of 10 that limit would be
    // -10, and the result is held at 4.
    for (auto c : { Case { { 100, 0, 100, 32 }, 1000, 208 }, Case { { 900, 0, 95, 32 }, 1000, 980 }, Case { { 0, 0, 0, 0 }, 10, 4 } })
        EXPECT_EQ (autosamplerSpinnerX (c.control, c.width), c.x);
}

TEST (AutosamplerLook, CloseCrossAndColourSteps)
{
    // The steps fit dividing by 1 + amount and dropping the fraction. Brighter works on the
    // distance to 255: 255 - 229 / 1.15 = 55.87 gives 55 = 0x37. Darker works on the value: 26 /
    // 1.12 = 23.2 gives 23 = 0x17.
    EXPECT_EQ (screenBrighter (juce::Colour (0xff1a1a1a), 0.15f).getARGB(), 0xff373737u);
    EXPECT_EQ (screenDarker (juce::Colour (0xff1a1a1a), 0.12f).getARGB(), 0xff171717u);
    // The same steps with blue at 0x18 instead of 0x1a: its result must differ from the other two
    // channels, which shows that each channel is worked out by itself.
    EXPECT_EQ (screenBrighter (juce::Colour (0xff1a1a18), 0.15f).getARGB(), 0xff373736u);
    EXPECT_EQ (screenDarker (juce::Colour (0xff1a1a18), 0.12f).getARGB(), 0xff171715u);
    auto cross = makeCloseCrossDrawable (juce::Colours::black);
    ASSERT_NE (cross, nullptr);
    EXPECT_LE (cross->getDrawableBounds().getRight(), 16.0f);
}

namespace
{
/** "c1 towards c2 by x" worked by hand as the framework's blend does it: on the premultiplied
    channels, the colour then taken back to straight alpha. */
juce::Colour towards (juce::uint32 from, juce::uint32 to, double x)
{
    const double fromAlpha = (from >> 24) & 0xff, toAlpha = (to >> 24) & 0xff;
    // The alpha is blended in a straight line. From 0x33 (51) towards 255 by 0.14 it is 51 + 204 *
    // 0.14 = 79.56.
    const double alpha = fromAlpha + (toAlpha - fromAlpha) * x;
    const auto channel = [&] (int shift)
    {
        // Each end is weighted by its own alpha first, so a faint colour adds little: black at
        // alpha 51 contributes 0, an opaque red of 42 the full 42.
        const double a = ((from >> shift) & 0xff) * fromAlpha / 255.0, b = ((to >> shift) & 0xff) * toAlpha / 255.0;
        const double premultiplied = a + (b - a) * x;
        // Dividing by the blended alpha undoes the weighting: 42 * 0.14 = 5.88, and 5.88 * 255 /
        // 79.56 is about 18.8, stored as 19. An alpha of 0 would divide by zero, so the channel is
        // 0 then.
        return (juce::uint32) juce::jlimit (0L, 255L, std::lround (alpha > 0.0 ? premultiplied * 255.0 / alpha : 0.0)) << shift;
    };
    return juce::Colour (((juce::uint32) std::lround (alpha) << 24) | channel (16) | channel (8) | channel (0));
}

/** Each channel within three steps: the framework blends in 8-bit steps, and taking a translucent
    colour back to straight alpha magnifies them. */
::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected)
{
    // Compared as int so that the difference can be negative before abs(). At an alpha of about 80
    // a rounding error of half a step grows to 0.5 * 255 / 80, about 1.6, in the straight colour.
    const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= 3; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (true) << " is not " << expected.toDisplayString (true);
}
} // namespace

// Runs the badge function on hand-made inputs, each setting several flags at once, so that the
// order in which the rows are tried is tested and not just each flag alone.
TEST (AutosamplerLook, PathBadgeTakesTheFirstMatchingRowOfItsTable)
{
    using In = AutosamplerComponent::PathBadgeInputs;
    // Starts from default inputs and lets the lambda set the flags it names, so a case lists only
    // what differs from the default.
    const auto in = [] (auto&& set)
    {
        In i;
        set (i);
        return i;
    };
    struct Case
    {
        const char* why;
        In inputs;
        const char* text;
        int row; // 0 hardware, 1 UI opening, 2 safety, 3 a plugin row, 4 none
    };
    // The rows are tried from the top: hardware, UI opening, safety bypass, then the rows for a
    // held plugin, and last "No Plugin". Within the plugin rows readiness decides before required
    // isolation does, so a ready plugin shows as armed or loaded even when isolation is required,
    // and the last case shows that the plugin flags count for nothing without a held plugin.
    const Case cases[] = {
        { "hardware wins over every other flag",
          in ([] (In& i) { i.hardwareSource = i.pluginUiOpening = i.safetyBypassActive = i.pluginHeld = i.pluginReady = i.realtimeArmed = i.isolated = true; }),
          "Path: Hardware Active", 0 },
        { "a plugin window opening wins over the safety bypass",
          in ([] (In& i) { i.pluginUiOpening = i.safetyBypassActive = i.pluginHeld = true; }), "Path: UI Opening", 1 },
        { "the safety bypass wins over a held plugin", in ([] (In& i) { i.safetyBypassActive = i.pluginHeld = i.pluginReady = true; }),
          "Path: Safety Bypassed", 2 },
        { "the safety bypass shows without a plugin too", in ([] (In& i) { i.safetyBypassActive = true; }), "Path: Safety Bypassed", 2 },
        { "required isolation with no host", in ([] (In& i) { i.pluginHeld = i.requireIsolatedHost = true; }), "Path: Isolated Host Failed", 3 },
        { "required isolation, host starting", in ([] (In& i) { i.pluginHeld = i.requireIsolatedHost = true; i.runtimeHostState = 1; }),
          "Path: Starting", 3 },
        { "required isolation, host starting and running",
          in ([] (In& i) { i.pluginHeld = i.requireIsolatedHost = i.isolated = true; i.runtimeHostState = 2; }), "Path: Starting (Isolated)", 3 },
        { "not ready, not required", in ([] (In& i) { i.pluginHeld = i.realtimeArmed = true; }), "Path: Starting", 3 },
        { "not ready, isolated", in ([] (In& i) { i.pluginHeld = i.isolated = true; }), "Path: Starting (Isolated)", 3 },
        { "ready and armed", in ([] (In& i) { i.pluginHeld = i.pluginReady = i.realtimeArmed = true; }), "Path: Realtime Armed", 3 },
        { "ready and armed, isolated", in ([] (In& i) { i.pluginHeld = i.pluginReady = i.realtimeArmed = i.isolated = true; }),
          "Path: Realtime Armed (Isolated)", 3 },
        { "ready and armed, required isolation that failed does not count once ready",
          in ([] (In& i) { i.pluginHeld = i.pluginReady = i.realtimeArmed = i.requireIsolatedHost = true; }), "Path: Realtime Armed", 3 },
        { "ready, not armed", in ([] (In& i) { i.pluginHeld = i.pluginReady = true; }), "Path: Plugin Loaded", 3 },
        { "ready, not armed, isolated", in ([] (In& i) { i.pluginHeld = i.pluginReady = i.isolated = true; }), "Path: Plugin Loaded (Isolated)", 3 },
        { "nothing held", In {}, "Path: No Plugin", 4 },
        { "flags without a held plugin", in ([] (In& i) { i.pluginReady = i.realtimeArmed = i.isolated = i.requireIsolatedHost = true; }),
          "Path: No Plugin", 4 },
    };
    // Common ingredients of the expected colours: backgrounds start from white and outlines from
    // the translucent shadow, and each moves a small share towards the accent or the danger
    // colour.
    const juce::uint32 white = 0xffffffff, shadow = 0x33000000, accent = 0xff2a7de1, danger = 0xffcf5353;
    // The plugin rows' text: the accent with each channel times 0.8064516, truncated: 42 -> 33, 125 -> 100, 225 -> 181.
    const struct { juce::Colour background, outline, text; } rows[] = {
        { towards (white, accent, 0.08), towards (shadow, accent, 0.14), juce::Colour (0xff1f5ca6) },
        { towards (white, accent, 0.10), towards (shadow, accent, 0.22), juce::Colour (0xff2368bb) },
        { towards (white, danger, 0.12), towards (shadow, danger, 0.18), juce::Colour (0xffb44848) },
        { towards (white, accent, 0.07), towards (shadow, accent, 0.16), juce::Colour (0xff000000 | (33u << 16) | (100u << 8) | 181u) },
        { juce::Colour (white), juce::Colour (shadow), juce::Colour (0xff6b6b68) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const auto badge = AutosamplerComponent::pathBadgeFor (c.inputs);
        EXPECT_EQ (badge.text, c.text);
        // Background and outline are blended colours and get the tolerance; the text colour
        // further down is a fixed value and has to match exactly. The row number of the case picks
        // the expected set.
        EXPECT_TRUE (sameColour (badge.background, rows[c.row].background));
        EXPECT_TRUE (sameColour (badge.outline, rows[c.row].outline));
        EXPECT_EQ (badge.textColour, rows[c.row].text);
    }
}
