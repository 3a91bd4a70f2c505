// The card's own painting read back pixel by pixel: the seam bar's place, length and colour for
// scores worked out by hand, the panels, the TRIM and NUDGE captions, the one-shot divider and the
// orange Apply Helix button in its four states. Each card is also written to build/snapshots.

#include "editor/SampleCardComponent.h"

#include "base/SmallLookAndFeels.h"
#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace card_paint_tests
{
// JUCE installs its forgiving X error handlers (Xvfb has no window manager) only for a standalone
// application; claim to be one before the first window.
const bool standaloneForPaintTests = [] {
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    return true;
}();

void savePng (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File (CORVANTA_TEST_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

/** Channels within `tolerance` of the expected colour (antialiasing and rounding of blends). */
::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const int d = std::max ({ std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()) });
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.toDisplayString (false) << " is not " << expected.toDisplayString (false);
}

/** One card in a window of its own, at the size given, with the given form. */
struct PaintedCard
{
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    SampleModel s = corvanta::test::makeSample (96000, 2, 48000.0, 30000, 78000);
    std::unique_ptr<SampleCardComponent> card;

    PaintedCard()
    {
        s.exportName = "Piano c3";
        s.rootNote = 60;
        s.crossfadeSamples = 3000;
    }

    ~PaintedCard()
    {
        if (card != nullptr)
            card->removeFromDesktop();
    }

    void show (int width, bool expert, bool panelOpen, int height = -1)
    {
        card = std::make_unique<SampleCardComponent> (s, loopEngine, playbackEngine);
        card->setTrimPanelExpanded (panelOpen);
        card->setExpertMode (expert);
        card->refreshFromModel();
        card->setSize (width, height >= 0 ? height : card->getPreferredHeight());
        card->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        card->setVisible (true);
    }

    juce::Image picture() const { return card->createComponentSnapshot (card->getLocalBounds(), true, 1.0f); }
};

constexpr juce::uint32 track = 0xffe5e5e8, panelFill = 0xfff2f1ed, cardFace = 0xffe9e8e4;
} // namespace card_paint_tests

using namespace card_paint_tests;

// The bar lies at x = 110 + 16, y = 26 + 4 + 22 + 6 + 12 + (18 - 4) / 2 = 77, 4 high, and is
// 1200 - 32 - 110 - 56 = 1002 wide on a card 1200 wide; its fill is round(1002 x score) long in the
// colour of the score's band, compared unrounded, so 0.795 reads "Great" under a blue bar.
TEST (SampleCardPaintGui, SeamBarLengthAndColourFollowTheScore)
{
    struct Case
    {
        float score;
        juce::uint32 fill;
        const char* word;
    };
    const Case cases[] = {
        { 1.0f, 0xff16a34a, "Great" }, { 0.85f, 0xff16a34a, "Great" }, { 0.8f, 0xff16a34a, "Great" },
        { 0.795f, 0xff2563eb, "Great" }, { 0.6f, 0xff2563eb, "Good" },  { 0.5f, 0xff2563eb, "Good" },
        { 0.35f, 0xffd97706, "Fair" },   { 0.3f, 0xffd97706, "Fair" },  { 0.1f, 0xffdc2626, "Poor" },
        { 0.0f, track, "Poor" },
    };
    PaintedCard p;
    p.show (1200, false, false);
    ASSERT_TRUE (p.card->seamQualityLabel.isVisible());
    constexpr int bx = 126, by = 77, W = 1002;
    for (const auto& c : cases)
    {
        p.card->updateSeamQualityLabel (c.score);
        EXPECT_EQ (p.card->seamQualityLabel.getText(), c.word) << c.score;
        const auto image = p.picture();
        const int fill = (int) std::round (W * c.score);
        // Inside the fill (clear of its rounded ends) and beyond it on the grey track.
        if (fill > 8)
        {
            EXPECT_TRUE (near (image.getPixelAt (bx + 4, by + 2), juce::Colour (c.fill))) << c.score;
            EXPECT_TRUE (near (image.getPixelAt (bx + fill - 4, by + 2), juce::Colour (c.fill))) << c.score;
        }
        if (fill < W - 8)
            EXPECT_TRUE (near (image.getPixelAt (bx + fill + 4, by + 2), juce::Colour (track))) << c.score;
        if (c.score == 0.0f)
            EXPECT_TRUE (near (image.getPixelAt (bx + 4, by + 2), juce::Colour (track)));
        // Nothing of the bar above or below its 4 rows.
        EXPECT_TRUE (near (image.getPixelAt (bx + W / 2, by - 2), juce::Colour (cardFace))) << c.score;
        EXPECT_TRUE (near (image.getPixelAt (bx + W / 2, by + 5), juce::Colour (cardFace))) << c.score;
        if (c.score == 0.795f)
            savePng (image, "sample-card-seam-0795-great-word-blue-bar");
    }
}

// Where no seam word shows, no bar is drawn: a one-shot, a Helix sample without crossfade and a
// pending Helix range. A Flux loop keeps its bar.
TEST (SampleCardPaintGui, SeamBarOnlyWhereTheSeamWordShows)
{
    struct Case
    {
        const char* what;
        bool oneShot, helix, pending, flux;
        int crossfade;
        bool bar;
    };
    const Case cases[] = {
        { "crossfaded loop", false, false, false, false, 3000, true },
        { "Flux loop", false, false, false, true, 0, true },
        { "Helix, no crossfade", false, true, false, false, 0, false },
        { "Helix with a crossfade", false, true, false, false, 200, true },
        { "pending Helix range", false, false, true, false, 0, false },
        { "one-shot", true, false, false, false, 3000, false },
    };
    for (const auto& c : cases)
    {
        PaintedCard p;
        p.s.oneShot = c.oneShot;
        p.s.helixMode = c.helix;
        p.s.helixManualPending = c.pending;
        p.s.fluxMode = c.flux;
        p.s.crossfadeSamples = c.crossfade;
        p.show (1200, false, false);
        p.card->seamQualityScore = 1.0;
        const auto image = p.picture();
        const auto atBar = image.getPixelAt (126 + 501, 79);
        if (c.bar)
            EXPECT_TRUE (near (atBar, juce::Colour (0xff16a34a))) << c.what;
        else
            EXPECT_FALSE (near (atBar, juce::Colour (0xff16a34a), 40)) << c.what;
        EXPECT_EQ (p.card->seamQualityLabel.isVisible(), c.bar) << c.what;
    }
}

// Panels are light rounded areas; an Expert card with its panel open captions both, a one-shot
// card captions neither but draws the 1 px divider (0x26 black over the panel) between its sides.
TEST (SampleCardPaintGui, PanelsCaptionsAndTheOneShotDivider)
{
    {
        PaintedCard p;
        p.show (1200, true, true);
        const auto image = p.picture();
        savePng (image, "sample-card-expert-panel-captions");
        const auto action = p.card->actionPanelBounds, trim = p.card->trimPanelBounds, nudge = p.card->nudgePanelBounds;
        EXPECT_TRUE (near (image.getPixelAt (action.getX() + 4, action.getCentreY()), juce::Colour (panelFill)));
        EXPECT_TRUE (near (image.getPixelAt (trim.getRight() - 4, trim.getCentreY()), juce::Colour (panelFill)));
        // The captions: a card-coloured plate 40 (46) x 10 at the panel's x + 10, y + 6, its text in
        // grey: the plate's corner shows the plate, and its middle holds darker text pixels.
        struct Caption
        {
            juce::Rectangle<int> plate;
            const char* text;
        };
        for (const auto& c : { Caption { { trim.getX() + 10, trim.getY() + 6, 40, 10 }, "TRIM" },
                               Caption { { nudge.getX() + 10, nudge.getY() + 6, 46, 10 }, "NUDGE" } })
        {
            EXPECT_TRUE (near (image.getPixelAt (c.plate.getX(), c.plate.getY()), juce::Colour (cardFace))) << c.text;
            int darkest = 255;
            for (int x = c.plate.getX(); x < c.plate.getRight(); ++x)
                for (int y = c.plate.getY(); y < c.plate.getBottom(); ++y)
                    darkest = std::min (darkest, (int) image.getPixelAt (x, y).getRed());
            EXPECT_LT (darkest, 0xc8) << c.text << " has its letters";
            EXPECT_GE (darkest, 0xa5 - 2) << c.text << " is drawn in grey, not black";
        }
    }
    {
        PaintedCard p;
        p.s.oneShot = true;
        p.show (1200, true, true);
        const auto image = p.picture();
        savePng (image, "sample-card-one-shot-divider");
        const auto trim = p.card->trimPanelBounds;
        EXPECT_TRUE (near (image.getPixelAt (trim.getX() + 10, trim.getY() + 7), juce::Colour (panelFill))) << "no caption";
        const auto divider = p.card->trimDividerBounds;
        ASSERT_FALSE (divider.isEmpty());
        // 0xf2f1ed under 0x26 black: each channel x (1 - 38 / 255).
        const auto blend = juce::Colour (panelFill).overlaidWith (juce::Colour (0x26000000));
        EXPECT_TRUE (near (image.getPixelAt (divider.getX(), divider.getCentreY()), blend));
        EXPECT_TRUE (near (image.getPixelAt (divider.getX() - 2, divider.getCentreY()), juce::Colour (panelFill)));
    }
    {
        // Easy card: no trim panel, so neither panel nor caption nor divider.
        PaintedCard p;
        p.show (1200, false, false);
        EXPECT_TRUE (p.card->trimPanelBounds.isEmpty());
        EXPECT_TRUE (p.card->trimDividerBounds.isEmpty());
        const auto image = p.picture();
        const auto below = p.card->actionPanelBounds.getBottom() + 4;
        ASSERT_LT (below, p.card->getHeight());
        EXPECT_TRUE (near (image.getPixelAt (600, below), juce::Colour (cardFace)));
    }
}

// Cards narrower than 32 or shorter than 24 pixels: the card's own painting (its children left
// out) still gives the face, and the seam bar has no width, even for a perfect score.
TEST (SampleCardPaintGui, TinyCardsPaintTheirFace)
{
    struct Case
    {
        juce::Point<int> size, onFace;
    };
    for (const auto& c : { Case { { 30, 300 }, { 3, 150 } }, Case { { 1200, 20 }, { 600, 10 } }, Case { { 1, 1 }, { -1, -1 } } })
    {
        PaintedCard p;
        p.show (c.size.x, false, false, c.size.y);
        p.card->seamQualityScore = 1.0;
        juce::Image image (juce::Image::ARGB, c.size.x, c.size.y, true);
        {
            juce::Graphics g (image);
            p.card->paint (g);
        }
        if (c.onFace.x >= 0)
            EXPECT_TRUE (near (image.getPixelAt (c.onFace.x, c.onFace.y), juce::Colour (cardFace))) << c.size.toString();
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                ASSERT_FALSE (near (image.getPixelAt (x, y), juce::Colour (0xff16a34a), 30)) << c.size.toString();
    }
}

// Apply Helix: orange 0xea580c; hovered each channel 255 - (255 - c) / 1.06 = (235, 97, 25);
// pressed c / 1.14 = (205, 77, 10); disabled its saturation x 0.35 (0.949 -> 0.332) at full
// brightness (0.918 x 1.12 capped at 1): (255, 199, 170).
TEST (SampleCardPaintGui, ApplyHelixColoursInEveryState)
{
    PaintedCard p;
    p.s.helixManualPending = true;
    p.s.crossfadeSamples = 0;
    p.show (1200, true, false);
    p.card->loopCreatorIsHelix = true;
    p.card->refreshFromModel();
    auto& button = p.card->applyHelixButton;
    ASSERT_TRUE (button.isShowing());
    ASSERT_EQ (button.getWidth(), 104);

    const auto face = [&] (bool highlighted, bool down)
    {
        juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
        juce::Graphics g (image);
        button.getLookAndFeel().drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId),
                                                      highlighted, down);
        return image.getPixelAt (button.getWidth() / 2, 4);
    };
    EXPECT_TRUE (near (face (false, false), juce::Colour (0xffea580c), 0));
    EXPECT_TRUE (near (face (true, false), juce::Colour::fromRGB (235, 97, 25), 0));
    EXPECT_TRUE (near (face (false, true), juce::Colour::fromRGB (205, 77, 10), 0));
    EXPECT_TRUE (near (face (true, true), juce::Colour::fromRGB (205, 77, 10), 0)) << "pressed wins over hovered";

    p.s.findLoopRunning = true;
    p.card->refreshFromModel();
    ASSERT_FALSE (button.isEnabled());
    EXPECT_TRUE (near (face (false, false), juce::Colour::fromRGB (255, 199, 170), 2));
    EXPECT_TRUE (near (face (true, true), juce::Colour::fromRGB (255, 199, 170), 2)) << "a disabled button ignores the mouse";
    savePng (p.picture(), "sample-card-apply-helix-disabled-while-finding");
}

// The button looks are shared by every card: scaling the text of one card scales the buttons of all.
TEST (SampleCardPaintGui, TextScaleOfOneCardReachesTheButtonsOfEvery)
{
    PaintedCard a, b;
    a.show (1200, false, false);
    b.show (1200, false, false);
    const auto height = [] (juce::TextButton& button) {
        return button.getLookAndFeel().getTextButtonFont (button, button.getHeight()).getHeight();
    };
    a.card->setTextScale (1.25f);
    EXPECT_FLOAT_EQ (height (b.card->findLoopButton), 12.0f * 1.25f);
    EXPECT_FLOAT_EQ (height (b.card->snapshotButtons[0]), 10.0f * 1.25f);
    EXPECT_FLOAT_EQ (height (b.card->resetSnapshotsButton), 11.0f * 1.25f);
    EXPECT_FLOAT_EQ (height (b.card->applyHelixButton), 12.0f * 1.25f);
    EXPECT_FLOAT_EQ (b.card->textScale, 1.0f) << "the card's own labels keep their scale";
    a.card->setTextScale (1.0f);
    EXPECT_FLOAT_EQ (height (b.card->findLoopButton), 12.0f);
}
