// Layout, painting, busy overlay, widgets, header look-and-feels and scale helpers of the main
// window, checked on the component itself under a virtual display.

#include "base/CorvantaLookAndFeel.h"
#include "base/Settings.h"
#include "base/SmallLookAndFeels.h"
#include "base/UiScale.h"
#include "editor/CardColumnLayout.h"
#include "import/ImportEntry.h"
#include "common/TestSupport.h"
#include "mainwindow/HeaderLookAndFeels.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainComponentLayoutSupport.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>
#include <limits>

using corvanta::layout::isHiddenByLayout;

namespace
{
// Renders the component with its children, clipped to its bounds, at one image pixel per component
// pixel, so window coordinates can be used directly as image coordinates at any display scale.
juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

void writePng (const juce::Image& image, const juce::String& name)
{
    corvanta::test::writeSnapshotImage (image, name);
}

/** The component's own paint (no children) into an image. */
juce::Image paintOnly (MainComponent& mc)
{
    // The sides are kept at 1 or more because a JUCE image needs a positive size, while a
    // component may have no size yet. The image starts fully transparent, so a pixel the paint
    // call leaves alone keeps alpha 0.
    juce::Image image (juce::Image::ARGB, std::max (1, mc.getWidth()), std::max (1, mc.getHeight()), true);
    juce::Graphics g (image);
    mc.paint (g);
    return image;
}

// The counterpart for what is drawn over the children, such as the busy overlay and the job card.
// Nothing else is rendered, so alpha 0 in the result means that paintOverChildren drew nothing
// there, and a dimmed area shows as a non-zero alpha.
juce::Image paintOverOnly (MainComponent& mc)
{
    juce::Image image (juce::Image::ARGB, std::max (1, mc.getWidth()), std::max (1, mc.getHeight()), true);
    juce::Graphics g (image);
    mc.paintOverChildren (g);
    return image;
}

// Compares the same rectangle of both images pixel for pixel, with no tolerance. An empty
// rectangle counts as equal, so callers pair a "same" check with a "different" check over the same
// area to show that the area really holds the text in question.
bool sameImages (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

// Gives the colour as 0xAARRGGBB, the form in which the expected values are written. Each
// comparison is exact, so sample points have to lie on flat colour, away from antialiased edges,
// text and rounded corners.
juce::uint32 argb (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

using corvanta::test::syntheticSample;

// Shared state of the layout tests. The members are built in the order they are written: the
// folder, then the user-data override that points into it, then the window. Destruction runs the
// other way, so the override is in place for the window's whole life. Moving mc above dataFolder
// would let the window be built before the override exists.
struct MainLayout : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    MainComponent mc;

    // Appends to the model list only: no cards are built and no layout runs. That is enough for
    // tests of the header, which asks whether samples exist. Tests that look at cards use
    // loadNotesAndWaitForCards or build the cards themselves.
    void loadSamples (int count)
    {
        for (int i = 0; i < count; ++i)
            mc.samples.push_back (syntheticSample (i));
    }

    /** The editor with `count` samples in the given design, laid out at w x h. */
    void editor (int w, int h, bool expert, int version, bool collapsed = false, int count = 3)
    {
        // Samples are added only to an empty window, so `count` matters on the first call and is
        // ignored afterwards. A test may therefore call editor() in a loop without the list
        // growing; one that wants another count clears mc.samples first.
        if (mc.samples.empty())
            loadSamples (count);
        // The state is written straight into the fields, so nothing follows by itself: the two
        // button updates bring the toggles in line with it, and the layout pass comes last so that
        // it sees the final mode, design and collapse state.
        mc.expertMode = expert;
        mc.setExpertHeaderLayoutVersion (version);
        mc.headerCollapsed = collapsed;
        mc.updateEasyExpertButtons();
        mc.updateExpertHeaderPaneButtons();
        mc.setSize (w, h);
        // setSize lays out only when the size really changes. Repeated calls at the same size with
        // another design depend on this explicit pass; without it the previous design's bounds
        // would be checked.
        mc.resized();
    }
};

//==================================================================================================
// The frame of the pass.

TEST_F (MainLayout, ContentColumnIsCentredAtMost1900WideAndTheRightMarginTakesTheOddPixel)
{
    // At 2200 the spare 300 px split into 150 on each side. At 2201 the spare is 301, the left
    // margin is 301 / 2 = 150 in whole pixels and the right one gets 151. Below 1900 there is no
    // margin at all.
    const struct { int width, x, w; } cases[] = { { 1200, 0, 1200 }, { 1400, 0, 1400 }, { 2200, 150, 1900 }, { 2201, 150, 1900 } };
    for (const auto& c : cases)
    {
        mc.setSize (c.width, 800);
        const auto area = mc.contentAreaBounds();
        EXPECT_EQ (area.getX(), c.x) << c.width;
        EXPECT_EQ (area.getWidth(), c.w) << c.width;
        EXPECT_EQ (c.width - area.getRight(), c.width - c.w - c.x) << c.width;
        EXPECT_EQ (area.getHeight(), 800);
    }
    // The cards viewport sits in the column, 16 in from each side.
    editor (2201, 900, true, 2);
    // With the column starting at 150, the left edge is 166, and the right gap is 167 because the
    // odd pixel stays on that side.
    EXPECT_EQ (mc.cardsViewport.getX(), 150 + 16);
    EXPECT_EQ (2201 - mc.cardsViewport.getRight(), 151 + 16);
}

// The header height drives everything below it, so the test walks through the start screen, each
// editor design and the collapsed state, and checks that the cards viewport keeps its 8 px
// distance each time.
TEST_F (MainLayout, HeaderHeightFollowsScreenDesignAndCollapseState)
{
    mc.setSize (1400, 900);
    // Set to the opposite of what is expected, so the check below can pass only if the layout pass
    // itself folds the header.
    mc.headerCollapsed = false;
    mc.resized();
    EXPECT_TRUE (mc.headerCollapsed) << "the start screen folds the header whatever it was";
    EXPECT_EQ (mc.headerHeightForState(), 45);

    struct Case { bool expert; int version; bool collapsed; int height; };
    const Case cases[] = { { false, 2, false, 156 }, { true, 2, false, 219 }, { true, 1, false, 295 },
                           { true, 0, false, 295 }, { true, 2, true, 73 }, { false, 0, true, 73 } };
    // Samples are what turns the start screen into the editor. They are added once here, and
    // editor() then leaves them alone because the list is no longer empty.
    loadSamples (2);
    for (const auto& c : cases)
    {
        // Collapsing wins over mode and design: the table expects 73 for both collapsed rows, Easy
        // and Expert alike. Opened, Easy takes 156, the tabbed design 219 and the two card designs
        // 295.
        editor (1400, 900, c.expert, c.version, c.collapsed);
        EXPECT_EQ (mc.headerHeightForState(), c.height) << c.expert << c.version << c.collapsed;
        EXPECT_EQ (mc.cardsViewport.getY(), c.height + 8);
    }

    // A job with no samples yet expands the header from the next pass on.
    mc.samples.clear();
    // An empty list with a running job is neither the start screen nor a filled editor: the layout
    // has to undo the fold set here and give the upload button its text back.
    mc.headerCollapsed = true;
    mc.importJobRunning = true;
    mc.resized();
    EXPECT_FALSE (mc.headerCollapsed);
    EXPECT_EQ (mc.newUploadButton.getButtonText(), "New Upload");
    // The flag was raised by hand with no job behind it, so it is lowered again before the window
    // is destroyed.
    mc.importJobRunning = false;
}

TEST_F (MainLayout, ExpertHeaderDesignIsClampedToZeroToTwo)
{
    // The pairs cover both limits, the values in between and one value beyond each end: -3 becomes
    // 0 and 7 becomes 2, so an out-of-range number still selects an existing design.
    for (const auto& [in, out] : { std::pair { -3, 0 }, { 0, 0 }, { 1, 1 }, { 2, 2 }, { 7, 2 } })
    {
        mc.setExpertHeaderLayoutVersion (in);
        EXPECT_EQ (mc.expertHeaderLayoutVersion, out) << in;
    }
}

// Goes through the start screen, the collapsed editor, Easy and the three Expert designs at one
// width below, one at and one above the 1400 px reference. The order inside the loop matters: each
// screen must hide what the one before it showed, so leftovers from an earlier layout are caught
// as well.
TEST_F (MainLayout, ScreensShowTheirControlSetsAtEveryWidth)
{
    for (int width : { 1200, 1400, 2200 })
    {
        SCOPED_TRACE (width);
        // The previous width ended in the Expert editor with samples. Clearing them is what brings
        // back the start screen for this round.
        mc.samples.clear();
        mc.setSize (width, 900);
        mc.resized();
        // Start screen: the large buttons are transparent, text-free targets over the cards.
        EXPECT_EQ (mc.newUploadButton.getBounds(), mc.newUploadCardArea);
        // The click targets have to match the painted card areas exactly, because the cards are
        // drawn by the window's own paint while the buttons on top of them stay invisible.
        EXPECT_EQ (mc.newAutosampleButton.getBounds(), mc.newAutosampleCardArea);
        EXPECT_TRUE (mc.newUploadButton.getButtonText().isEmpty());
        EXPECT_EQ (mc.newUploadButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0));
        EXPECT_FALSE (mc.startDropArea.isEmpty());
        for (auto* c : std::initializer_list<juce::Component*> { &mc.easyButton, &mc.expertButton, &mc.headerCollapseButton,
                                                                 &mc.midiInCombo, &mc.rescanMidiButton, &mc.cardsViewport,
                                                                 &mc.exportZipButton, &mc.nameEditor, &mc.headerHintLabel })
            EXPECT_TRUE (isHiddenByLayout (*c)) << c->getName();
        EXPECT_FALSE (isHiddenByLayout (mc.homeButton));
        EXPECT_FALSE (isHiddenByLayout (mc.startSubtitleLabel));
        const auto& title = mc.versionLabel.getBounds();
        EXPECT_FALSE (isHiddenByLayout (mc.versionLabel));
        EXPECT_EQ (title.getWidth(), 132);
        // The gap scales with the window up to 1400 and has a floor of 4. At 1200 it is 6 x 0.857
        // = 5.14, rounded to 5; at 1400 and 2200 it is 6.
        EXPECT_EQ (mc.undoButton.getX(), mc.tourHelpButton.getRight() + std::max (4, juce::roundToInt (6 * std::min (1.0f, width / 1400.0f))));

        // Collapsed editor: the top row and a compact MIDI row only.
        editor (width, 900, false, 2, true);
        // The start screen had emptied this text and made the button transparent, so both must be
        // put back when the editor takes over.
        EXPECT_TRUE (mc.newUploadButton.getButtonText() == "New Upload");
        EXPECT_EQ (mc.newUploadButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2a2a2e));
        // Stale card or drop areas would still describe start-screen targets behind the editor, so
        // they are expected to be empty and not merely unpainted.
        EXPECT_TRUE (mc.startDropArea.isEmpty() && mc.newUploadCardArea.isEmpty());
        EXPECT_FALSE (isHiddenByLayout (mc.midiInCombo));
        EXPECT_GE (mc.rescanMidiButton.getWidth(), 64) << "Easy mode too";
        for (auto* c : std::initializer_list<juce::Component*> { &mc.exportZipButton, &mc.nameEditor, &mc.headerHintLabel,
                                                                 &mc.batchStatsLabel, &mc.expertHeaderTabs, &mc.peakLabel })
            EXPECT_TRUE (isHiddenByLayout (*c));
        EXPECT_FALSE (isHiddenByLayout (mc.cardsViewport));
        EXPECT_FALSE (isHiddenByLayout (mc.headerCollapseButton));

        // Easy: the strip, no Expert-only control.
        editor (width, 900, false, 2);
        // The first list must be placed and the second must not. Checking both directions matters
        // because these controls are shared by Easy and Expert, and one left over from another
        // design would sit on top of the strip.
        for (auto* c : std::initializer_list<juce::Component*> { &mc.midiInCombo, &mc.nameEditor, &mc.applyNameButton,
                                                                 &mc.exportTargetCombo, &mc.exportFormatCombo, &mc.exportPeakSlider,
                                                                 &mc.loopOnReleaseToggle, &mc.exportZipButton, &mc.headerHintLabel })
            EXPECT_FALSE (isHiddenByLayout (*c)) << c->getName();
        for (auto* c : std::initializer_list<juce::Component*> { &mc.globalCrossfadeSlider, &mc.curveEqualButton, &mc.helixButton,
                                                                 &mc.attackSlider, &mc.exportTailCombo, &mc.loopOnlyToggle,
                                                                 &mc.releaseTailToggle, &mc.expertHeaderTabs, &mc.reverbCombo })
            EXPECT_TRUE (isHiddenByLayout (*c)) << c->getName();

        // The scaled top row never goes below its minimums.
        const float s = std::min (1.0f, (float) std::min (width, 1900) / 1400.0f);
        // The scale comes from the content column, so it stops growing with the window. At 1200 it
        // is 0.857 and the button is 150 x 0.857 = 128.6, rounded to 129, with a right margin of
        // 12; from 1400 up it is 150 wide with a margin of 14.
        EXPECT_EQ (mc.newAutosampleButton.getWidth(), std::max (120, juce::roundToInt (150 * s)));
        EXPECT_GE (mc.newAutosampleButton.getWidth(), 120);
        EXPECT_EQ (mc.newAutosampleButton.getRight(), mc.contentAreaBounds().getRight() - std::max (8, juce::roundToInt (14 * s)));
        EXPECT_EQ (mc.redoButton.getY(), 7);

        // Expert, each design.
        for (int version : { 0, 1, 2 })
        {
            // Names the design in failure messages, next to the width traced above, since the same
            // checks run nine times in all.
            SCOPED_TRACE (version);
            editor (width, 900, true, version);
            EXPECT_EQ (isHiddenByLayout (mc.expertHeaderTabs), version != 2);
            EXPECT_TRUE (isHiddenByLayout (mc.sampleList));
            EXPECT_FALSE (isHiddenByLayout (mc.cardsViewport));
            EXPECT_FALSE (isHiddenByLayout (mc.easyButton));
            // The export button and the name field are checked for the card designs only: in the
            // tabbed design whether they are placed depends on the selected tab, which this test
            // doesn't set.
            if (version != 2)
            {
                EXPECT_TRUE (isHiddenByLayout (mc.releaseTailToggle)) << "not placed by the card designs";
                EXPECT_FALSE (isHiddenByLayout (mc.exportZipButton));
                EXPECT_FALSE (isHiddenByLayout (mc.nameEditor));
            }
        }
    }
}

// The toggle is placed by the tabbed design and by neither of the others, so those have to clear
// it on the way in. The walk is design 2, then 0, then 1, all at one size.
TEST_F (MainLayout, ReleaseTailToggleKeepsNoStaleBoundsWhenLeavingTheTabbedDesign)
{
    mc.expertHeaderTabIndex = 1;
    editor (1400, 900, true, 2);
    // Makes sure the toggle really had bounds before the switch. Without this the loop would also
    // pass if the toggle had never been placed.
    ASSERT_FALSE (isHiddenByLayout (mc.releaseTailToggle));
    for (int version : { 0, 1 })
    {
        editor (1400, 900, true, version);
        // Asks for empty bounds and not only for a hidden control, since old bounds would come
        // back into view as soon as anything made the toggle visible.
        EXPECT_TRUE (mc.releaseTailToggle.getBounds().isEmpty()) << version;
    }
}

// The floating keyboard button is placed at the end of the layout pass whatever path the pass
// takes. The two parts cover a path that returns early and a step that throws.
TEST_F (MainLayout, KeyboardButtonIsLaidAfterEveryPathAndAfterAThrowingStep)
{
    // Autosampler screen (an early return).
    loadSamples (2);
    mc.setSize (1400, 900);
    mc.autosamplerShown = true;
    // Shown by hand, so that the later check proves the layout pass hid it. The autosampler path
    // returns early, and the button would keep this state if its placement were skipped there.
    mc.editorKeyboardButton.setVisible (true);
    mc.resized();
    EXPECT_TRUE (mc.autosampler->isVisible());
    EXPECT_EQ (mc.autosampler->getY(), mc.headerHeightForState() + 8);
    EXPECT_FALSE (mc.editorKeyboardButton.isVisible()) << "placed (hidden) by the keyboard layout";
    mc.autosamplerShown = false;

    // A step that throws still leaves the keyboard button laid out.
    struct ThrowingOverlay : OnboardingOverlayComponent
    {
        void resized() override { throw std::runtime_error ("tour overlay failed"); }
    };
    // Swaps the tour overlay for one whose resized() throws. When the window's layout pass gives
    // it bounds, the exception leaves the middle of that pass, and that is the situation under
    // test.
    mc.guidedTours->onboardingOverlay = std::make_unique<ThrowingOverlay>();
    mc.guidedTours->onboardingOverlay->setVisible (true);
    // Wipes what the earlier passes left, so visible and non-empty bounds afterwards can only come
    // from the pass that threw.
    mc.editorKeyboardButton.setBounds ({});
    mc.editorKeyboardButton.setVisible (false);
    // The exception must still reach the caller: placing the button on the way out may not swallow
    // it.
    EXPECT_THROW (mc.resized(), std::runtime_error);
    EXPECT_TRUE (mc.editorKeyboardButton.isVisible());
    EXPECT_FALSE (mc.editorKeyboardButton.getBounds().isEmpty());
    // Removes the throwing overlay before the fixture tears the window down, so no later layout
    // can run into it.
    mc.guidedTours->onboardingOverlay.reset();
}

//==================================================================================================
// The Easy strip and the Expert cards.

TEST_F (MainLayout, EasyStripGivesThePeakSliderTheSpareWidthUpTo400)
{
    editor (2200, 900, false, 2);
    EXPECT_EQ (mc.exportPeakSlider.getWidth(), 400);
    EXPECT_EQ (mc.nameEditor.getWidth(), 172);
    EXPECT_EQ (mc.midiInCombo.getWidth(), 217) << "room for \"Screen keyboard (no hardware)\" at the header combos' 13 px";
    EXPECT_EQ (mc.exportZipButton.getRight(), 150 + 1900 - 22);
    EXPECT_EQ (mc.midiInCombo.getX(), 150 + 22);
    EXPECT_EQ (mc.headerDividers.size(), 6u);
}

TEST_F (MainLayout, NarrowEasyStripShrinksThePeakInEightsThenTheNameAndKeepsDividersInside)
{
    // One row of the table gives the window width and the slider and name-field widths that the
    // strip is expected to end up with.
    struct Case { int width, peak, name; };
    // The MIDI box keeps the width its no-hardware text needs (217) and the target box the width
    // that shows every target whole, so the name is near its floor of 72 from 1200 down: the peak
    // steps down by 8 to 113 at 1200 (161 -> 113) and stops at 116 (<= 120) from 1160; then the
    // gaps beside the dividers narrow, and the name takes what a narrower gap leaves (75 at 1200,
    // 73 at 1160); the strip overflows at 1000 and 800.
    const Case cases[] = { { 1200, 113, 75 }, { 1160, 116, 73 }, { 1000, 116, 72 }, { 800, 116, 72 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        editor (c.width, 900, false, 2);
        const int start = juce::jlimit (140, 320, juce::roundToInt (188 * (c.width / 1400.0f)));
        // The preferred peak width is 188 scaled by width / 1400 and held in 140 to 320. At 1200
        // it is 161, and six steps of 8 lead to 113, because 121 after five steps is still above
        // 120. At 1160 it is 156 and five steps give 116. At 1000 and 800 the lower limit of 140
        // applies and three steps give 116.
        EXPECT_EQ ((start - mc.exportPeakSlider.getWidth()) % 8, 0);
        EXPECT_EQ (mc.exportPeakSlider.getWidth(), c.peak);
        EXPECT_EQ (mc.nameEditor.getWidth(), c.name);
        EXPECT_GE (mc.nameEditor.getWidth(), 72);
        // These widths are below 1900, so the column starts at x 0 and the strip's ends are simply
        // 22 px from the window's edges. A divider at or beyond an end would stand beside the
        // strip instead of between two groups.
        const int xL = 22, xR = c.width - 22;
        for (const auto& d : mc.headerDividers)
        {
            EXPECT_GT (d.x, xL);
            EXPECT_LT (d.x, xR);
            EXPECT_EQ (d.bottom - d.top, 54);
        }
    }
}

// Covers the design of three cards side by side at a wide and a narrow size, then the design with
// two panes. The panes share one area, so the checks ask for both what is shown and what has to
// disappear.
TEST_F (MainLayout, ExpertCardsShrinkToTheirMinimumsAndVersionOnePanesSwapTheirControls)
{
    // 1400: cards of 380, 380 and the rest.
    editor (1400, 900, true, 0);
    EXPECT_EQ (mc.midiInLabel.getX(), 12 + 8);
    // The third card starts after two cards of 380 and two 1 px separators, at 762. Its label is
    // then 12 + 8 further in, at 782.
    EXPECT_EQ (mc.exportLabel.getX(), 2 * 380 + 2 + 12 + 8);
    EXPECT_TRUE (mc.headerDividers.empty());
    EXPECT_FALSE (isHiddenByLayout (mc.roundRobinToggle));
    // The toggle keeps its place but is disabled and dimmed: the synthetic samples have no
    // round-robin set, and hiding it would leave a hole in the card.
    EXPECT_FALSE (mc.roundRobinToggle.isEnabled()) << "no round-robin samples";
    EXPECT_FLOAT_EQ (mc.roundRobinToggle.getAlpha(), 0.4f);

    // 600 wide: the first two cards are (600 - 222) / 2 = 189 wide, the third 220.
    editor (600, 900, true, 0);
    // The third card keeps its 220 px and the other two share the rest: 600 - 220 - 2 = 378, so
    // 189 each. The label starts at 378 + 2 + 20 = 400 and is 220 - 24 - 16 = 180 wide, well over
    // its minimum of 40.
    EXPECT_EQ (mc.exportLabel.getX(), 2 * 189 + 2 + 12 + 8);
    EXPECT_EQ (mc.exportLabel.getWidth(), std::max (40, 220 - 24 - 16));

    // Version 1, Loop Detection: no live-play control anywhere.
    mc.livePlayPaneShown = false;
    editor (1400, 900, true, 1);
    for (auto* c : std::initializer_list<juce::Component*> { &mc.midiInCombo, &mc.rescanMidiButton, &mc.liveModeCombo, &mc.attackSlider,
                                                             &mc.releaseSlider, &mc.roundRobinToggle, &mc.reverbOffButton,
                                                             &mc.reverbHighButton, &mc.livePlayToggle, &mc.fadeInToggle })
        EXPECT_TRUE (isHiddenByLayout (*c)) << c->getName();
    // With the loop algorithm at 2 the pane shows the Helix slider, and the shared label reads
    // BLEND. Setting the algorithm to 0 below changes both.
    EXPECT_FALSE (isHiddenByLayout (mc.helixAssistSlider));
    EXPECT_FALSE (isHiddenByLayout (mc.fluxButton));
    EXPECT_EQ (mc.helixBlendLabel.getText(), "BLEND");

    // The same pane with Flux swaps the Helix controls for the crossfade in the same places.
    const auto helixSliderBounds = mc.helixAssistSlider.getBounds();
    // The field is set directly, so the new control set appears only after the explicit layout
    // pass that follows.
    mc.loopCreatorAlgorithm = 0;
    mc.resized();
    // The crossfade slider takes over the exact bounds of the Helix slider, so the pane doesn't
    // shift when the algorithm changes, and only one of the two may be shown at a time.
    EXPECT_EQ (mc.globalCrossfadeSlider.getBounds(), helixSliderBounds);
    EXPECT_TRUE (isHiddenByLayout (mc.helixAssistSlider));
    EXPECT_EQ (mc.helixBlendLabel.getText(), "CURVE");
    mc.loopCreatorAlgorithm = 2;

    // Version 1, Live Play: the live controls, no loop control.
    mc.livePlayPaneShown = true;
    mc.resized();
    for (auto* c : std::initializer_list<juce::Component*> { &mc.midiInCombo, &mc.liveModeCombo, &mc.attackSlider, &mc.reverbHighButton })
        EXPECT_FALSE (isHiddenByLayout (*c)) << c->getName();
    // The live-play on/off and fade controls are hidden in this pane too. The Loop Detection pane
    // above also hides the on/off toggle, so neither pane places it.
    for (auto* c : std::initializer_list<juce::Component*> { &mc.fluxButton, &mc.helixAssistSlider, &mc.livePlayToggle, &mc.fadeOutToggle })
        EXPECT_TRUE (isHiddenByLayout (*c)) << c->getName();
    EXPECT_TRUE (mc.livePlayTabButton.getToggleState());
}

//==================================================================================================
// The tabbed Expert design.

TEST_F (MainLayout, LivePlayTabRowReadsFromTheRightAtFullScale)
{
    // The index is written before editor() runs, because the layout pass in there is what reads
    // it.
    mc.expertHeaderTabIndex = 0;
    editor (2200, 900, true, 2);
    EXPECT_FALSE (isHiddenByLayout (mc.roundRobinToggle));
    // Listed from the right edge inwards, the order in which the row is laid out. The index
    // printed on a failure is thus the position counted from the right.
    const int widths[] = { mc.reverbHighButton.getWidth(), mc.reverbMidButton.getWidth(), mc.reverbLowButton.getWidth(),
                           mc.reverbOffButton.getWidth(), mc.releaseSlider.getWidth(), mc.attackSlider.getWidth(),
                           mc.roundRobinToggle.getWidth(), mc.liveModeCombo.getWidth(), mc.rescanMidiButton.getWidth(),
                           mc.midiInCombo.getWidth() };
    // The MIDI box is as wide as "Screen keyboard (no hardware)" needs at the header combos' 13 px.
    const int expected[] = { 50, 50, 50, 50, 100, 100, 48, 140, 72, 217 };
    for (size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (widths[i], expected[i]) << i;
    // The row ends 12 + 10 px inside the column: 150 + 1900 - 22 = 2028. The buttons run Off to
    // High from left to right although the array above begins with High.
    EXPECT_EQ (mc.reverbHighButton.getRight(), 150 + 1900 - 12 - 10);
    EXPECT_LT (mc.reverbOffButton.getX(), mc.reverbHighButton.getX());
    // The title spans its whole group: four reverb buttons of 50 px each, side by side without
    // gaps.
    EXPECT_EQ (mc.reverbLabel.getWidth(), 200);
}

// Compares the same tab under two algorithms and then under the autosampler screen. Positions and
// divider counts from the first layout serve as the reference for the next ones, so the order of
// the steps matters.
TEST_F (MainLayout, LoopDetectionVariantsEndAtTheSameXAndTheAutosamplerDropsTheCaptureGroup)
{
    mc.expertHeaderTabIndex = 1;
    mc.loopCreatorAlgorithm = 2;
    editor (2200, 900, true, 2);
    EXPECT_EQ (mc.helixAssistSlider.getWidth(), 348);
    const int helixLeft = mc.helixAssistSlider.getX();
    // Remembered while the Loop / One Shot group is still shown. The autosampler layout must lose
    // exactly one divider along with that group; one more or one less would leave a line standing
    // alone or two groups unseparated.
    const int dividersWithCapture = (int) mc.headerDividers.size();
    EXPECT_FALSE (isHiddenByLayout (mc.loopModeButton));

    mc.loopCreatorAlgorithm = 0;
    mc.resized();
    EXPECT_EQ (mc.globalCrossfadeSlider.getWidth(), 212);
    // The two sliders differ in width, 348 against 212, but start at the same x, so switching the
    // algorithm doesn't move the beginning of the row.
    EXPECT_EQ (mc.globalCrossfadeSlider.getX(), helixLeft);
    // The release tail switch ends exactly where the slider begins, which ties it to the same
    // fixed x as well.
    EXPECT_EQ (mc.releaseTailToggle.getRight(), helixLeft);
    EXPECT_EQ (mc.helixBlendLabel.getText(), "FADE CURVE");
    EXPECT_LT (mc.curveEqualButton.getX(), mc.curveLinearButton.getX());

    // The autosampler screen lays the same header without Loop / One Shot.
    mc.autosamplerShown = true;
    mc.resized();
    EXPECT_TRUE (isHiddenByLayout (mc.loopModeButton));
    EXPECT_TRUE (isHiddenByLayout (mc.oneShotModeButton));
    EXPECT_EQ ((int) mc.headerDividers.size(), dividersWithCapture - 1);
    mc.autosamplerShown = false;
}

// The index is only read as the nearest valid one. Below the range it counts as Live Play and
// above it as Export, so a bad index still gives a complete row instead of an empty header.
TEST_F (MainLayout, TabIndexOutsideTheBarCountsAsTheNearestTab)
{
    mc.expertHeaderTabIndex = -1;
    editor (1400, 900, true, 2);
    EXPECT_FALSE (isHiddenByLayout (mc.liveModeCombo));
    EXPECT_FALSE (isHiddenByLayout (mc.roundRobinToggle));
    EXPECT_TRUE (isHiddenByLayout (mc.exportZipButton));

    // Beyond the last tab at index 2. The Export controls must appear and the Live Play ones from
    // the layout before must go.
    mc.expertHeaderTabIndex = 5;
    mc.resized();
    EXPECT_FALSE (isHiddenByLayout (mc.exportZipButton));
    EXPECT_FALSE (isHiddenByLayout (mc.nameEditor));
    EXPECT_TRUE (isHiddenByLayout (mc.liveModeCombo));
    EXPECT_TRUE (isHiddenByLayout (mc.roundRobinToggle));
}

// Calls the tab layout directly with chosen widths, so each stage of the shrinking can be hit
// exactly. The order under test is gaps, then the loop on release switch, then loop only and the
// other controls, and the peak slider below its minimum only when nothing else is left to give.
TEST_F (MainLayout, NarrowExportRowShrinksGapsThenSwitchesThenTheRestAndThePeakLast)
{
    mc.expertHeaderTabIndex = 2;
    editor (1400, 900, true, 2);
    // The switches may shrink only until their titles still fit, and that depends on the font. The
    // floors are measured here, and the two checks below make sure they lie under the widths that
    // the cases expect.
    const int lorFit = labelFitWidth (mc.loopOnReleaseLabel);
    const int loopOnlyFit = labelFitWidth (mc.loopOnlyLabel);
    ASSERT_LT (lorFit, 142);
    ASSERT_LT (loopOnlyFit, 114);
    // At s = 1 the preferred widths other than the peak add up to 1095, plus 14 g + 6, with a
    // target box of 108. The target box shows every target whole and never gives way: its width
    // `dT` over 108 is added to each row.
    const int dT = mc.exportTargetCombo.getWidth() - 108;
    ASSERT_GT (dT, 0) << "\"Tonverk+ (1 elmulti & 1 wav file)\" takes two lines of a wider box";
    // Passes a rectangle 44 px wider than the row, 12 + 10 on each side. This goes round the
    // window's own layout pass, so the dividers are cleared by hand; otherwise those of an earlier
    // width would be checked along with the new ones.
    const auto layoutFor = [&] (int available) {
        mc.headerDividers.clear();
        mc.layoutExpertHeaderTabs ({ 0, 0, available + 44, 160 }, 1.0f);
    };
    struct Case { int available, gapTwice, lor, loopOnly, name, apply, peak; };
    // The smallest row before the peak slider gives way: fourteen half gaps of 4, the extra 6,
    // both switches at their text widths and each remaining control at its floor. `dT` is in the
    // sum because the target box never shrinks.
    const int floorsTotal = 14 * 4 + 6 + lorFit + loopOnlyFit + 72 + 118 + 118 + 108 + dT + 88 + 72;
    const Case cases[] = {
        { 1241 + dT + 96 + 300, 20, 172, 114, 163, 92, 300 },    // room: the peak takes 300
        { 1317 + dT, 16, 172, 114, 163, 92, 104 },               // two gap steps, the rest to the peak
        { 1241 + dT + 96 - 84 - 30, 8, 142, 114, 163, 92, 96 },  // gaps at 4, then loop on release by 2s
        { floorsTotal + 96 - 10, 8, lorFit, loopOnlyFit, 72, 72, 86 }, // everything at its floor, then the peak
    };
    // The base of 1241 is 1095 + 14 x 10 + 6. In the second case 1317 leaves the peak 76 at a gap
    // of 10 and 90 at 9, both under 96, and 104 at 8, so two steps are enough. In the third, going
    // from 10 to 4 frees 84 and the missing 30 come off the switch: 172 - 30 = 142.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.available);
        layoutFor (c.available);
        // Measured between two neighbours with a divider between them, so the distance is the gap
        // twice.
        EXPECT_EQ (mc.exportZipButton.getX() - mc.loopOnReleaseToggle.getRight(), c.gapTwice);
        EXPECT_EQ (mc.loopOnReleaseToggle.getWidth(), c.lor);
        EXPECT_EQ (mc.loopOnlyToggle.getWidth(), c.loopOnly);
        EXPECT_EQ (mc.nameEditor.getWidth(), c.name);
        EXPECT_EQ (mc.applyNameButton.getWidth(), c.apply);
        EXPECT_EQ (mc.exportPeakSlider.getWidth(), c.peak);
        // The row is pushed to the right and unused width collects at its left. In the first case
        // 396 px are left for a peak slider that takes 300 at most, so the name field starts 96 px
        // further in. In the other cases the row fills its space and the surplus is 0.
        EXPECT_EQ (mc.nameEditor.getX(), 12 + 10 + std::max (0, c.available - (c.gapTwice * 7 + 6 + c.lor + c.loopOnly + c.name + c.apply + c.peak
                                                                           + mc.exportFormatCombo.getWidth() + mc.exportTailCombo.getWidth()
                                                                           + mc.exportTargetCombo.getWidth() + mc.exportZipButton.getWidth())));
        for (const auto& d : mc.headerDividers)
        {
            // A divider has to lie strictly inside the row, also once the gaps have shrunk to
            // their minimum.
            EXPECT_GT (d.x, 12 + 10);
            EXPECT_LT (d.x, 12 + c.available + 10);
        }
    }
}

//==================================================================================================
// Painting.

TEST_F (MainLayout, StartScreenPaintsPagePanelCardsAndTheDropAreaThatFollowsTheDrag)
{
    // The setSize call alone may not lay out if the size is already this one, hence the explicit
    // pass. The card and drop areas read below are filled in by the layout.
    mc.setSize (1400, 900);
    mc.resized();
    auto image = paintOnly (mc);
    // This point lies on the page background left of the panel. The next one is 125 px further in
    // at the same height, so the two together show that the panel has a left edge.
    EXPECT_EQ (argb (image, 5, 600), 0xfff4f4f5u);
    EXPECT_EQ (argb (image, 130, 600), 0xffffffffu) << "page panel";
    const auto card = mc.newUploadCardArea;
    EXPECT_EQ (argb (image, card.getX() + 30, card.getY() + 158), 0xfffcfcfdu) << "card face";
    const auto drop = mc.startDropArea;
    EXPECT_EQ (argb (image, drop.getX() + 20, drop.getY() + 12), 0xfff5f5f6u);
    // The drag handlers are called directly with a path that need not exist. Only the flag and the
    // colour of the drop area are looked at, and no import starts without a drop.
    mc.fileDragEnter ({ "/tmp/a.wav" }, drop.getCentreX(), drop.getCentreY());
    EXPECT_TRUE (mc.fileDragOver);
    image = paintOnly (mc);
    // The same pixel as before the drag, now in the highlight colour. Painting reads the flag each
    // time, so no new layout is needed between the two.
    EXPECT_EQ (argb (image, drop.getX() + 20, drop.getY() + 12), 0xffeef2f8u);
    writePng (snapshotOf (mc), "main_start_drag_over_1400x900");
    mc.fileDragExit ({ "/tmp/a.wav" });
    EXPECT_FALSE (mc.fileDragOver);

    // 240 wide: no page panel.
    mc.setSize (240, 900);
    // The areas from the wider layout are no longer valid here, so the sample point is chosen from
    // the new size: the middle of a 240 px window, where the plain page must show.
    image = paintOnly (mc);
    EXPECT_EQ (argb (image, 120, 150), 0xfff4f4f5u);

    // Shorter than the header: only the top bar, no page panel, nothing out of range.
    mc.setSize (1400, 30);
    image = paintOnly (mc);
    // The top bar is 45 px high and the window only 30, so the whole image belongs to the bar. The
    // check asks for a dark colour rather than an exact one, and for not being the page colour.
    EXPECT_NE (argb (image, 700, 20), 0xfff4f4f5u);
    EXPECT_EQ (image.getPixelAt (700, 20).getBrightness() < 0.2f, true);
}

TEST_F (MainLayout, HeaderPanelsAndDividersArePaintedForEachDesign)
{
    editor (1400, 900, false, 2);
    auto image = paintOnly (mc);
    // Stops the test before front() is called on an empty list.
    ASSERT_FALSE (mc.headerDividers.empty());
    const auto& d = mc.headerDividers.front();
    EXPECT_EQ (argb (image, d.x, (d.top + d.bottom) / 2), 0xff4a4a58u);
    // Ten pixels above the bottom edge of the 156 px Easy header, which is inside its 24 px status
    // row.
    EXPECT_EQ (argb (image, 700, 156 - 10), 0xff151518u) << "bottom row";

    editor (1400, 900, true, 0);
    image = paintOnly (mc);
    // x 380 is the first pixel after a first card of 380 px, which is where its 1 px separator
    // lies. The height is 20 px below the start of the header's body.
    EXPECT_EQ (argb (image, 380, 44 + 1 + 20), 0xff3e3e44u) << "card separator";
}

//==================================================================================================
// The busy overlay and the editor-job card.

TEST_F (MainLayout, BusyProgressClampsAndAnEmptyMessageKeepsThePreviousOne)
{
    mc.setSize (1400, 900);
    mc.beginBusyOverlay ("Reading files");
    EXPECT_TRUE (mc.isTimerRunning());
    // An out-of-range value is clamped rather than refused, and the empty text leaves the message
    // from beginBusyOverlay standing. A worker can thus report progress alone without blanking the
    // text.
    mc.setBusyProgress (-0.5, {});
    EXPECT_EQ (mc.busyProgress.load(), 0.0);
    EXPECT_EQ (mc.getBusyMessage(), "Reading files");

    // Card geometry: cw 620, cx 390, cy 390; the bar starts at (406, 430).
    auto image = paintOverOnly (mc);
    EXPECT_EQ (argb (image, 410, 436), 0xff2d2d33u) << "empty track at 0 %";
    mc.setBusyProgress (2.0, "Decoding 3/4");
    EXPECT_EQ (mc.busyProgress.load(), 1.0);
    EXPECT_EQ (mc.getBusyMessage(), "Decoding 3/4");
    image = paintOverOnly (mc);
    // The bar is 588 px wide, the 620 px card less 16 on each side, and ends at x 994. The sample
    // at 986 is filled only if the bar is practically full, and it stays clear of the very end.
    EXPECT_EQ (argb (image, 406 + 588 - 8, 436), 0xff2563ebu) << "full bar at 100 %";

    // With no import running, ending the overlay takes effect at once: the timer stops and the
    // progress returns to 0, so the next overlay doesn't open with an old bar.
    mc.endBusyOverlay();
    EXPECT_FALSE (mc.isTimerRunning());
    EXPECT_EQ (mc.busyProgress.load(), 0.0);
}

// The import job and the overlay can end in either order. While importJobRunning is set,
// endBusyOverlay leaves timer and progress alone, and the timer callback does the stopping later,
// once it finds nothing running.
TEST_F (MainLayout, EndingTheOverlayDuringAnImportKeepsItAndTheTimerStopsOnTheFirstIdleTick)
{
    mc.setSize (1400, 900);
    mc.importJobRunning = true;
    mc.beginBusyOverlay ("Import");
    mc.setBusyProgress (0.5, {});
    mc.endBusyOverlay();
    EXPECT_TRUE (mc.isTimerRunning());
    EXPECT_EQ (mc.busyProgress.load(), 0.5);
    auto image = paintOverOnly (mc);
    // At 0.5 the fill reaches x 406 + 294 = 700, so a sample at 506 lies well inside the filled
    // half.
    EXPECT_EQ (argb (image, 406 + 100, 436), 0xff2563ebu) << "still drawn while the import runs";

    // Called by hand, so the test doesn't wait for the real timer: one tick with the job running
    // changes nothing, and the first tick after it ends stops the timer.
    mc.timerCallback();
    EXPECT_TRUE (mc.isTimerRunning());
    mc.importJobRunning = false;
    mc.timerCallback();
    EXPECT_FALSE (mc.isTimerRunning());
    image = paintOverOnly (mc);
    // The point lies away from the card as well as from the header, so alpha 0 shows that the
    // dimming layer is gone too and not only the card.
    EXPECT_EQ (image.getPixelAt (700, 600).getAlpha(), 0) << "nothing drawn when idle";
}

TEST_F (MainLayout, EmptyMessagesShowTheDefaultTextsAndTheOverlayWinsOverTheJobCard)
{
    mc.setSize (1400, 900);
    // Writes the message directly. Going through setBusyProgress wouldn't do here, since it keeps
    // the previous text when given an empty one, and the painter would never see the empty message
    // under test.
    const auto busyWith = [&] (const juce::String& text) {
        mc.busyMessage.set (text);
        return paintOverOnly (mc);
    };
    mc.busyOverlayShown = true;
    // The spinner turns with the clock: compare right of it (the card starts at x 390, the
    // spinner is 16 wide at x 406).
    const auto all = mc.getLocalBounds();
    // Starts at x 430, right of the spinner, which ends at 406 + 16 = 422. Two renderings made at
    // different moments can then be compared exactly.
    const auto besideSpinner = all.withTrimmedLeft (430);
    EXPECT_TRUE (sameImages (busyWith ({}), busyWith ("Import in progress..."), besideSpinner));
    // The control for the line above: another text must change this area. Without it, an area that
    // misses the text would make the first comparison pass for nothing.
    EXPECT_FALSE (sameImages (busyWith ({}), busyWith ("Other"), besideSpinner));

    // Both flags: only the busy overlay.
    const auto busyOnly = busyWith ({});
    mc.editorJobRunning = true;
    mc.editorJobProgress = 0.25;
    // Had the job card been drawn as well, its bar and text would change pixels in this area. The
    // overlay's own flag is lowered afterwards so that the job card can be tested alone.
    EXPECT_TRUE (sameImages (paintOverOnly (mc), busyOnly, besideSpinner));
    mc.busyOverlayShown = false;

    // The job card with known progress, then without (the spinner moves; compare the text only).
    const auto jobWith = [&] (const juce::String& text) {
        mc.editorJobMessage.set (text);
        return paintOverOnly (mc);
    };
    // With a known progress the card holds nothing that turns with the clock, so the whole window
    // can be compared. An empty message then reads "Helix apply...".
    EXPECT_TRUE (sameImages (jobWith ({}), jobWith ("Helix apply..."), all));
    EXPECT_FALSE (sameImages (jobWith ({}), jobWith ("Find loop..."), all));
    // A negative value stands for unknown progress. The card then shows a spinner, and its default
    // text changes to "Find loop...".
    mc.editorJobProgress = -1.0;
    const int hh = mc.headerHeightForState();
    const int cx = (1400 - 240) / 2 - 230 + 120;
    const int cy = std::max (hh + 6, (900 - hh - 10 - 96) / 2 - 53 + hh + 58);
    // The card is 460 px wide and centred, so cx is 470. Leaving out 14 px of padding and 30 px
    // for the spinner, the text area runs from 514 to 916 and holds no moving part.
    const juce::Rectangle<int> text (cx + 14 + 30, cy + 14, 460 - 28 - 30, 78);
    EXPECT_TRUE (sameImages (jobWith ({}), jobWith ("Find loop..."), text));
    EXPECT_FALSE (sameImages (jobWith ({}), jobWith ("Helix apply..."), text));
    mc.editorJobRunning = false;
}

// Sizes smaller than the overlay's card, down to a single pixel. The card can't fit there, but the
// dimming must still reach the bottom left pixel.
TEST_F (MainLayout, NarrowAndShortWindowsDimEverythingWithoutNegativeSizes)
{
    mc.busyOverlayShown = true;
    for (const auto& size : { juce::Point<int> (150, 400), juce::Point<int> (160, 40), juce::Point<int> (1, 1) })
    {
        mc.setSize (size.x, size.y);
        const auto image = paintOverOnly (mc);
        EXPECT_GT (image.getPixelAt (0, size.y - 1).getAlpha(), 0) << size.toString();
    }
    // Shorter than the header + 2: the header is dimmed too.
    mc.setSize (800, 40);
    // The start screen's header is 45 px high, so a window of 40 leaves no room beneath it. At 600
    // px the same spot near the top has alpha 0 again, because only the part below the header is
    // dimmed.
    EXPECT_GT (paintOverOnly (mc).getPixelAt (400, 2).getAlpha(), 0);
    mc.setSize (800, 600);
    EXPECT_EQ (paintOverOnly (mc).getPixelAt (10, 2).getAlpha(), 0) << "the header stays undimmed";
    mc.busyOverlayShown = false;
}

//==================================================================================================
// Widgets.

TEST_F (MainLayout, ScrollToastNumbersTheCardInViewAndNeedsTwoCards)
{
    loadSamples (5);
    editor (1400, 900, false, 2);
    const int heights[] = { 100, 120, 140, 160, 180 };
    int y = 8;
    // The cards are built and placed by hand with different heights, so the expected card number
    // can't come from dividing by a fixed row height. Their tops are at 8, 116, 244, 392 and 560.
    for (int i = 0; i < 5; ++i)
    {
        mc.cards.push_back (std::make_unique<SampleCardComponent> (mc.samples[(size_t) i], mc.loopEngine, mc.playbackEngine));
        mc.cardsContainer.addAndMakeVisible (*mc.cards.back());
        mc.cards.back()->setBounds (8, y, 400, heights[i]);
        y += heights[i] + 8;
    }
    // Makes the column much taller than its cards. The viewport limits how far it scrolls by the
    // content's height, and position 1500 below would otherwise be pulled back.
    mc.cardsContainer.setSize (mc.cardsViewport.getWidth(), y + 2000);

    // The sum is 244, the top edge of the third card, so the toast has to say 3 of 5. The move
    // itself triggers the toast; nothing else is called.
    mc.cardsViewport.setViewPosition (0, 8 + 100 + 8 + 120 + 8);
    EXPECT_EQ (mc.scrollIndexToast.getText(), "Sample 3 of 5");
    EXPECT_TRUE (mc.scrollIndexToast.isVisible());
    EXPECT_EQ (mc.scrollIndexToast.getY(), mc.cardsViewport.getY() + 10);
    EXPECT_EQ (mc.scrollToastHideTimer.ticksLeft, 19);
    mc.cardsViewport.setViewPosition (0, 1500);
    // Position 1500 lies below the last card, which ends at 740. The number stays on the last card
    // and doesn't run past the count.
    EXPECT_EQ (mc.scrollIndexToast.getText(), "Sample 5 of 5");

    // The hide timer counts its ticks down.
    for (int i = 0; i < 18; ++i)
        mc.scrollToastHideTimer.timerCallback();
    // Scrolling set the count to 19, so after 18 ticks the toast must still be there and the 19th
    // hides it. The ticks are called directly and no message loop runs in between, so the real
    // timer can't add one.
    EXPECT_TRUE (mc.scrollIndexToast.isVisible());
    mc.scrollToastHideTimer.timerCallback();
    EXPECT_FALSE (mc.scrollIndexToast.isVisible());

    // One card: no toast.
    mc.cards.resize (1);
    // With a single card there is nothing to number. The toast was hidden just before, so any
    // appearance would come from this move.
    mc.cardsViewport.setViewPosition (0, 20);
    EXPECT_FALSE (mc.scrollIndexToast.isVisible());
    mc.cards.clear();

    // The export toast: a click stops its hide count and hides it.
    mc.exportResultToast.setContent ("Pad", "Tonverk", "48 kHz", 1000, 2, false);
    mc.exportResultToast.setVisible (true);
    mc.exportResultToastHideTimer.startTicks (MainComponent::ExportResultToastHideTimer::ticks);
    mc.layoutExportResultToast();
    // The toast sits 20 px from the right and bottom edges: 1400 - 20 - 400 = 980 and 900 - 20 -
    // 136 = 744.
    EXPECT_EQ (mc.exportResultToast.getBounds(), juce::Rectangle<int> (1400 - 20 - 400, 900 - 20 - 136, 400, 136));
    // Calls the handler that a click would run. The timer has to stop along with it, since a count
    // left running could hide the next export's toast too early.
    mc.exportResultToast.onClick();
    EXPECT_FALSE (mc.exportResultToast.isVisible());
    EXPECT_FALSE (mc.exportResultToastHideTimer.isTimerRunning());
}

// Needs no window: these components choose their own size from their text. Each is tried with an
// empty and an overlong text to reach its lower and upper limit.
TEST (MainWindowWidgets, ToastsAndOverlaySizeToTheirTexts)
{
    CorvantaScrollIndexToast toast;
    toast.setText (juce::String::repeatedString ("Sample ", 200));
    EXPECT_EQ (toast.getWidth(), 560);
    toast.setText ({});
    EXPECT_EQ (toast.getWidth(), 100);
    EXPECT_EQ (toast.getHeight(), 34);

    CorvantaExportResultToast result;
    result.setContent ({}, "Tonverk", "48 kHz", 2048, 12, false);
    // A missing preset name becomes a dash, so the line is never left with nothing after its
    // title.
    EXPECT_EQ (result.lines[0], "Preset: -");
    EXPECT_EQ (result.lines[1], "Target: Tonverk  |  48 kHz");
    EXPECT_EQ (result.lines[2], "ZIP file size: " + juce::File::descriptionOfSizeInBytes (2048));
    EXPECT_EQ (result.lines[3], "WAV files written: 12");
    result.setContent ("Pad", "Bento", "", 1, 3, true);
    // The last argument changes what the count means: the same number is reported as written WAV
    // files or, when bundled, as regions.
    EXPECT_EQ (result.lines[3], "Bundled regions: 3");
    EXPECT_EQ (result.getBounds().getWidth(), 400);

    CorvantaExportHintOverlay hint;
    hint.setTitleAndBody ("Next", {});
    EXPECT_EQ (hint.getHeight(), 130);
    hint.setTitleAndBody ("Next", juce::String::repeatedString ("A long line of hint text. ", 200));
    // The body would need far more room than this, so the height stops at 380. The width stays
    // 400, which puts the 28 px close button at x 358.
    EXPECT_EQ (hint.getHeight(), 380);
    EXPECT_EQ (hint.closeButton.getBounds(), juce::Rectangle<int> (400 - 42, 10, 28, 28));
    bool closed = false;
    hint.onClose = [&] { closed = true; };
    hint.closeButton.triggerClick();
    // triggerClick posts the click as a message. Without running the loop the handler wouldn't
    // have been called by the time of the check.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (closed);
}

TEST (MainWindowWidgets, KeyboardTabDrawsItsKeysOnlyWhenTheyFit)
{
    // Draws the button at a given size and counts the pixels of exactly the white-key colour.
    // Blended edge pixels don't count, so the number is a little below the true key area, and 0
    // means that no keys were drawn.
    const auto whiteKeyPixels = [] (int w, int h) {
        EditorKeyboardFabButton button;
        button.setSize (w, h);
        juce::Image image (juce::Image::ARGB, w, h, true);
        juce::Graphics g (image);
        button.paintButton (g, false, false);
        int count = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                count += image.getPixelAt (x, y).getARGB() == 0xffe8e8ecu ? 1 : 0;
        return std::pair { count, image };
    };
    const auto [wide, image] = whiteKeyPixels (82, 34);
    writePng (image, "keyboard_tab_82x34");
    // A modest lower bound, 20 plain pixels for each of seven keys, which shows that the keys are
    // there without fixing their exact shape.
    EXPECT_GT (wide, 7 * 20);
    // Black key over white key 0 and between keys 2 and 3 none.
    const float p = std::max (0.12f * 34.0f, 3.0f), k = (82 - 2 * p) / 7.0f;
    // With 82 x 34 the padding p is 4.08 and a white key k is 10.55 wide. The border after the
    // first key is at x 15, where a black key sits. The border after the third is at 36 and has
    // none, and 41 is the middle of the fourth key.
    EXPECT_EQ (argb (image, juce::roundToInt (k + p), 8), 0xff202026u);
    EXPECT_NE (argb (image, juce::roundToInt (3 * k + p), 8), 0xff202026u) << "no black key after the third white key";
    EXPECT_EQ (argb (image, juce::roundToInt (3.5f * k + p), 8), 0xffe8e8ecu);
    // At 12 px wide the seven keys would be only about a pixel each, so the button has to leave
    // them out altogether.
    EXPECT_EQ (whiteKeyPixels (12, 34).first, 0);
}

//==================================================================================================
// Header look-and-feels.

TEST (HeaderLookAndFeels, SwitchTrackAndKnobFollowTheToggle)
{
    HeaderSwitchLookAndFeel laf;
    juce::ToggleButton toggle;
    toggle.setSize (60, 22);
    // Calls the look-and-feel directly on a fresh transparent image, so the result depends only on
    // the toggle state and not on a window, focus or hover.
    const auto draw = [&] {
        juce::Image image (juce::Image::ARGB, 60, 22, true);
        juce::Graphics g (image);
        laf.drawToggleButton (g, toggle, false, false);
        return image;
    };
    auto off = draw();
    EXPECT_EQ (off.getPixelAt (15, 1).getAlpha(), 0) << "track starts at y 3";
    EXPECT_EQ (argb (off, 8, 11), 0xffececf0u) << "knob at x 2";
    // To the right of the knob while it is off, so this is the bare track. In the on state the
    // knob travels 14 px, from x 2 to 16, and the track is sampled on its left instead.
    EXPECT_EQ (argb (off, 23, 11), 0xff151518u);
    EXPECT_EQ (off.getPixelAt (45, 11).getAlpha(), 0) << "no text";
    toggle.setToggleState (true, juce::dontSendNotification);
    auto on = draw();
    EXPECT_EQ (argb (on, 22, 11), 0xffececf0u) << "knob at x 16";
    EXPECT_EQ (argb (on, 7, 11), 0xff4a9aeau);
}

TEST (HeaderLookAndFeels, CompactButtonAndTabFonts)
{
    CompactHdrTextButtonLookAndFeel compact;
    juce::TextButton button;
    // The font is 0.34 of the button height with a minimum of 9: a height of 40 gives 13.6, while
    // 26 would give only 8.84 and is lifted to the minimum.
    EXPECT_FLOAT_EQ (compact.getTextButtonFont (button, 20).getHeight(), 9.0f);
    EXPECT_FLOAT_EQ (compact.getTextButtonFont (button, 26).getHeight(), 9.0f);
    EXPECT_NEAR (compact.getTextButtonFont (button, 40).getHeight(), 13.6f, 1e-4);
    EXPECT_TRUE (compact.getTextButtonFont (button, 40).isBold());

    ExpertHeaderTabsLookAndFeel tabs;
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.addTab ("Live Play", juce::Colours::grey, -1);
    auto& tab = *bar.getTabButton (0);
    // The tab font is 0.46 of the bar's depth, held between 15.5 and 18.5. A depth of 30 would
    // give 13.8 and 50 would give 23, so both hit a limit, and 38 gives 17.48 in between.
    EXPECT_FLOAT_EQ (tabs.getTabButtonFont (tab, 30.0f).getHeight(), 15.5f);
    EXPECT_FLOAT_EQ (tabs.getTabButtonFont (tab, 50.0f).getHeight(), 18.5f);
    EXPECT_FLOAT_EQ (tabs.getTabButtonFont (tab, 38.0f).getHeight(), 0.46f * 38.0f);
    EXPECT_TRUE (tabs.getTabButtonFont (tab, 30.0f).isBold());
}

// A disabled badge fades only its text. The text is measured on a transparent background, where
// the highest alpha in the image belongs to a letter, and the background is checked separately at
// a corner.
TEST (HeaderLookAndFeels, DisabledBatchBadgeKeepsItsBackgroundAndHalvesItsText)
{
    CorvantaHeaderBatchStatsLabelLookAndFeel laf;
    juce::Label label;
    label.setText ("~ 12.3 MB", juce::dontSendNotification);
    label.setFont (juce::Font (16.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setSize (120, 24);
    const auto maxTextAlpha = [&] (juce::Colour background) {
        label.setColour (juce::Label::backgroundColourId, background);
        juce::Image image (juce::Image::ARGB, 120, 24, true);
        juce::Graphics g (image);
        laf.drawLabel (g, label);
        int alpha = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 120; ++x)
                alpha = std::max (alpha, (int) image.getPixelAt (x, y).getAlpha());
        // Returns the strongest alpha together with the pixel at (1, 1), which lies near the
        // corner and so shows the background and not the text.
        return std::pair { alpha, image.getPixelAt (1, 1) };
    };
    EXPECT_EQ (maxTextAlpha (juce::Colours::transparentBlack).first, 255);
    label.setEnabled (false);
    // Half of 255 is 127.5; the tolerance leaves room for rounding when the text is blended.
    EXPECT_NEAR (maxTextAlpha (juce::Colours::transparentBlack).first, 128, 2);
    EXPECT_EQ (maxTextAlpha (juce::Colour (0xff3a7bd5)).second, juce::Colour (0xff3a7bd5));
}

// Background and outline are set to a loud red on purpose. If the look-and-feel painted either of
// them, red pixels would turn up, whereas white text can't produce any.
TEST (HeaderLookAndFeels, SectionLabelsDrawOnlyTheirText)
{
    auto& laf = expertStripSectionLabelLookAndFeel();
    juce::Label label;
    label.setText ("EXPORT", juce::dontSendNotification);
    label.setColour (juce::Label::backgroundColourId, juce::Colours::red);
    label.setColour (juce::Label::outlineColourId, juce::Colours::red);
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setSize (80, 14);
    juce::Image image (juce::Image::ARGB, 80, 14, true);
    {
        // The inner scope ends the Graphics object before pixels are read, so all its drawing has
        // reached the image.
        juce::Graphics g (image);
        laf.drawLabel (g, label);
    }
    int redPixels = 0, textPixels = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 80; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            redPixels += (c.getAlpha() > 0 && c.getRed() > 200 && c.getGreen() < 50) ? 1 : 0;
            textPixels += c.getAlpha() > 0 ? 1 : 0;
        }
    EXPECT_EQ (redPixels, 0);
    // Guards the red count above: an image with nothing drawn on it would also contain no red.
    EXPECT_GT (textPixels, 20);
    EXPECT_EQ (image.getPixelAt (0, 7).getAlpha(), 0) << "1 px in from the left";
}

//==================================================================================================
// UI and text scale.

TEST (UiScaleHelpers, SnapGoesToTheNearestAndTiesToTheSmaller)
{
    // The steps tried are 75, 100 and 125. 87.5 and 112.5 lie exactly between two of them and go
    // down; values outside the range go to the nearest end, as -5 does to 75 and 140 to 125. NaN
    // has no nearest step and falls back to 100.
    const struct { float in; int out; } cases[] = { { 80.0f, 75 }, { 90.0f, 100 }, { 87.5f, 75 }, { 112.5f, 100 },
                                                     { 140.0f, 125 }, { -5.0f, 75 }, { std::numeric_limits<float>::quiet_NaN(), 100 } };
    for (const auto& c : cases)
        EXPECT_EQ (snapUiScalePercent (c.in), c.out) << c.in;
}

// Checks the text scale first as a factor read from the settings and then as it arrives in the
// label fonts of the window.
TEST_F (MainLayout, TextScaleFactorAndSectionLabelFonts)
{
    auto* settings = sharedApplicationProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    settings->setValue ("uiTextScalePct", 112);
    EXPECT_FLOAT_EQ (uiTextScaleFactor (settings), 1.0f);
    // Here 112.5 already counts as the larger size, unlike in snapUiScalePercent, where the same
    // value goes down to 100. The two helpers don't share their rule for ties.
    settings->setValue ("uiTextScalePct", 112.5);
    EXPECT_FLOAT_EQ (uiTextScaleFactor (settings), 1.25f);

    settings->setValue ("uiTextScalePct", 125);
    // Fixes the other scale at 1, so that the heights below contain the text factor alone.
    mc.lookAndFeel.uiScale = 1.0f;
    mc.applyTextScaleToFonts();
    // At a factor of 1.25, 12.5125 comes from a base of 10.01 and 11.375 from 9.1, so the bold
    // section titles are a tenth larger than the plain control labels.
    EXPECT_NEAR (mc.exportLabel.getFont().getHeight(), 12.5125f, 1e-4);
    EXPECT_TRUE (mc.exportLabel.getFont().isBold());
    EXPECT_NEAR (mc.batchSnapshotsLabel.getFont().getHeight(), 12.5125f, 1e-4);
    EXPECT_NEAR (mc.helixBlendLabel.getFont().getHeight(), 11.375f, 1e-4);
    EXPECT_FALSE (mc.helixBlendLabel.getFont().isBold());
    // The value lives in the application's settings and not in mc, so the test sets it back to 100
    // before it ends.
    settings->setValue ("uiTextScalePct", 100);
}

//==================================================================================================
// The card column as the window builds it, through every header switch.

/** Cards of the window that a user sees in the card column: shown, with room, and inside the
    part of the column the viewport shows. */
int cardsShownInView (MainComponent& mc)
{
    // Cards inside a hidden or empty viewport keep their own visible flag and bounds. Without this
    // check they would be counted although nobody can see them.
    if (! mc.cardsViewport.isVisible() || mc.cardsViewport.getBounds().isEmpty() || ! mc.cardsContainer.isVisible())
        return 0;
    // The view area is in the coordinates of the scrolled content, the same ones the card bounds
    // use, so the two can be intersected directly. A card that is only partly scrolled into view
    // counts too.
    const auto view = mc.cardsViewport.getViewArea();
    int shown = 0;
    for (const auto& card : mc.cards)
        if (card->isVisible() && ! card->getBounds().isEmpty() && card->getBounds().intersects (view))
            ++shown;
    return shown;
}

/** The window's own road to a set of notes: a session's samples handed over, the cards built a
    few per message-loop turn, shown and laid out; waits for that state, not for a time. */
void loadNotesAndWaitForCards (MainComponent& mc, int count)
{
    std::vector<SampleModel> list;
    for (int i = 0; i < count; ++i)
        list.push_back (syntheticSample (i));
    mc.applyLoadedSession (std::move (list), juce::var());
    // A failed ASSERT leaves only this helper and not the test that called it, so callers check
    // HasFatalFailure() afterwards before they rely on the cards.
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
        // All three conditions are needed: the cards arrive over several turns, so the count can
        // be reached while a build step is still pending, and a card can exist before it is made
        // visible.
        if (mc.importJobRunning.load() || mc.cardBuildSteps.isStepPending() || mc.cards.size() != (size_t) count)
            return false;
        for (const auto& card : mc.cards)
            if (! card->isVisible())
                return false;
        return true;
    }));
}

/** The window's own road back to the start screen: an empty session. */
void clearNotes (MainComponent& mc)
{
    // An empty list goes the same asynchronous way as a full one, so this also waits until the old
    // cards are really gone. Tests that then expect the start screen would otherwise race with the
    // clean-up.
    mc.applyLoadedSession ({}, juce::var());
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] { return ! mc.importJobRunning.load() && mc.cards.empty(); }));
}

/** One way of showing the window, named for the messages. */
struct NamedStep
{
    const char* name;
    std::function<void()> run;
};

/** The Expert header in design `version`, switched to as the Expert button does. */
void showExpert (MainComponent& mc, int version)
{
    mc.setExpertHeaderLayoutVersion (version);
    mc.switchToExpertMode();
}

// Each step is taken the way a click would take it, with no extra layout call by the test, so a
// switch that forgets to lay out the card column shows up here.
TEST_F (MainLayout, CardsStayInViewAfterASizeChangeAndEveryHeaderSwitch)
{
    mc.setSize (1400, 900);
    loadNotesAndWaitForCards (mc, 3);
    ASSERT_FALSE (HasFatalFailure());
    // The order counts: the last two steps both toggle the collapse state, the second undoing the
    // first, so the next size starts from an opened header again.
    const NamedStep steps[] = {
        { "Easy", [&] { mc.switchToEasyMode(); } },
        { "Expert tabs", [&] { showExpert (mc, 2); } },
        { "Expert cards", [&] { showExpert (mc, 0); } },
        { "Expert panes", [&] { showExpert (mc, 1); mc.showLivePlayPane(); } },
        { "collapsed", [&] { mc.switchToEasyMode(); mc.toggleHeaderCollapsed(); } },
        { "opened again", [&] { mc.toggleHeaderCollapsed(); } },
    };
    for (const auto& size : { juce::Point<int> (1200, 760), juce::Point<int> (2200, 1100), juce::Point<int> (1400, 900) })
        for (const auto& step : steps)
        {
            // The resize happens in whatever state the step before has left, which mixes size
            // changes with all the designs and the collapsed header.
            mc.setSize (size.x, size.y);
            step.run();
            const auto at = juce::String (step.name) + " " + size.toString();
            EXPECT_EQ (mc.cardsViewport.getY(), mc.headerHeightForState() + 8) << at;
            EXPECT_GE (cardsShownInView (mc), 1) << at;
            std::vector<int> heights;
            for (const auto& card : mc.cards)
                heights.push_back (card->getPreferredHeight());
            // Computes the column anew from the viewport's present size and the cards' preferred
            // heights. A card still as wide as at the previous size or design would differ from
            // it.
            const auto column = layoutCardColumn (heights, mc.cardsViewport.getWidth(), mc.cardsViewport.getHeight());
            EXPECT_EQ (mc.cards.front()->getWidth(), column.cardBounds.front().getWidth()) << at << ": the column follows the viewport";
        }
    mc.setExpertHeaderLayoutVersion (2);
}

//==================================================================================================
// What the header shows the user in each design and at each size: every control whole, with its
// title, inside the header and clear of the status line.

namespace
{
/** The width a label's text takes as its look-and-feel draws it, its 1-pixel side insets
    included: the window's own look-and-feel draws upper case in its label font, the section
    look-and-feel the text as spelled in the label's font. */
float drawnLabelWidth (juce::Label& label)
{
    // The window's own look-and-feel draws labels in upper case, which is wider than the text as
    // stored. Measuring the stored text would let a label pass that is cut on screen.
    if (auto* own = dynamic_cast<CorvantaLookAndFeel*> (&label.getLookAndFeel()))
        return own->getLabelFont (label).getStringWidthFloat (label.getText().toUpperCase()) + 2.0f;
    return label.getFont().getStringWidthFloat (label.getText()) + 2.0f;
}

float drawnButtonTextWidth (juce::TextButton& button)
{
    // The window's look-and-feel has its own button font; for others, such as the compact header
    // buttons, the font depends on the button's height and is asked for with it.
    auto* own = dynamic_cast<CorvantaLookAndFeel*> (&button.getLookAndFeel());
    const auto font = own != nullptr ? own->buttonTextFont() : button.getLookAndFeel().getTextButtonFont (button, button.getHeight());
    return font.getStringWidthFloat (button.getButtonText());
}

// Both parts are needed, since a control can be marked visible and still have empty bounds because
// the layout gave it no place.
bool shown (const juce::Component& c) { return c.isVisible() && ! c.getBounds().isEmpty(); }

/** Checks the header of `mc` as laid out; `at` names the design and size in the messages. */
void expectHeaderReadsWhole (MainComponent& mc, const juce::String& at)
{
    // The area between the 45 px top bar and the status row at the bottom, which is 28 px high in
    // Expert mode and 24 in Easy. For the opened Easy header this is y 45 to 156 - 24 = 132.
    const auto content = mc.contentAreaBounds();
    const int headerBottom = mc.headerHeightForState();
    const int statusTop = headerBottom - (mc.expertMode ? 28 : 24);
    const juce::Rectangle<int> body (content.getX(), 45, content.getWidth(), statusTop - 45);

    // The titles as the window's texts give them.
    const std::pair<juce::Label*, const char*> titles[] = {
        { &mc.nameLabel, "NAME" }, { &mc.exportLabel, "EXPORT" }, { &mc.peakLabel, "PEAK" }, { &mc.tailLabel, "TAIL" },
        { &mc.loopOnlyLabel, "LOOP ONLY" }, { &mc.loopOnReleaseLabel, "LOOP ON RELEASE" }, { &mc.midiInLabel, "MIDI IN" },
        { &mc.liveModeLabel, "MODE" }, { &mc.attackLabel, "ATTACK" }, { &mc.releaseLabel, "RELEASE" }, { &mc.reverbLabel, "REVERB" },
        { &mc.loopAlgorithmLabel, "LOOP DETECTION ALGORITHM" }, { &mc.helixAmountLabel, "HELIX AMOUNT" },
        { &mc.batchSnapshotsLabel, "BATCH SNAPSHOTS" }, { &mc.globalCrossfadeLabel, "GLOBAL CROSSFADE" }, { &mc.captureModeLabel, "MODE" },
    };
    // Titles are compared only where the design shows them. Some labels are shared between designs
    // and change their text, so a wrong one would mean that the layout left behind a title from
    // another design.
    for (const auto& [label, text] : titles)
        if (shown (*label))
            EXPECT_EQ (label->getText(), text) << at;

    // A switch shows no words of its own: its title must be there, beside or over it.
    const std::pair<juce::ToggleButton*, juce::Label*> titledSwitches[] = { { &mc.loopOnReleaseToggle, &mc.loopOnReleaseLabel },
                                                                            { &mc.loopOnlyToggle, &mc.loopOnlyLabel } };
    // A title may stand over its switch, left-aligned and at most 10 px above it, or inside the
    // switch's bounds to the right of the track. Anywhere else it would read as belonging to
    // another control.
    for (const auto& [toggle, title] : titledSwitches)
        if (shown (*toggle))
        {
            EXPECT_TRUE (toggle->getButtonText().isEmpty()) << at;
            if (! shown (*title))
            {
                // Recorded without ending the helper: the position checks make no sense for a
                // missing title, but the other switch and the rest of the header are still
                // examined.
                ADD_FAILURE() << at << ": a switch without its title at " << toggle->getBounds().toString();
                continue;
            }
            const bool over = title->getBottom() <= toggle->getY() && title->getBottom() >= toggle->getY() - 10
                              && title->getX() == toggle->getX();
            const bool beside = toggle->getBounds().contains (title->getBounds())
                                && title->getX() >= toggle->getX() + HeaderSwitchLookAndFeel::textInset;
            EXPECT_TRUE (over || beside) << at << ": " << title->getText() << " " << title->getBounds().toString() << " for the switch at "
                                         << toggle->getBounds().toString();
        }

    // A group of controls shows whole or not at all, and a slider keeps room to be dragged.
    const std::vector<std::vector<juce::Component*>> groups = {
        { &mc.fluxButton, &mc.xrayButton, &mc.helixButton },
        { &mc.batchSnapshotButton1, &mc.batchSnapshotButton2, &mc.batchSnapshotButton3, &mc.batchSnapshotButton4, &mc.batchSnapshotResetButton },
        { &mc.loopModeButton, &mc.oneShotModeButton },
        { &mc.reverbOffButton, &mc.reverbLowButton, &mc.reverbMidButton, &mc.reverbHighButton },
        { &mc.liveModeCombo, &mc.attackSlider, &mc.releaseSlider },
    };
    for (const auto& group : groups)
    {
        // Either no member of a group is shown or all of them are. Three reverb buttons out of
        // four, for instance, would mean that the row had run out of width and dropped one.
        const auto count = std::count_if (group.begin(), group.end(), [] (juce::Component* c) { return shown (*c); });
        EXPECT_TRUE (count == 0 || count == (long) group.size()) << at << ": " << count << " of a group of " << group.size() << " shown";
    }
    for (auto* slider : { &mc.attackSlider, &mc.releaseSlider, &mc.helixAssistSlider, &mc.globalCrossfadeSlider, &mc.exportPeakSlider })
        if (slider->isVisible() && ! slider->getBounds().isEmpty())
            EXPECT_GE (slider->getWidth(), 40) << at;

    // Everything shown in the header's body lies in it, shows its text whole and covers nothing.
    std::vector<juce::Component*> inBody;
    // Takes whatever touches the body, even if it sticks out, because sticking out is one of the
    // faults looked for. Controls that lie wholly in the top bar are left out, and so is the card
    // viewport.
    for (auto* c : mc.getChildren())
        if (shown (*c) && c->getBounds().intersects (body) && c != &mc.cardsViewport)
            inBody.push_back (c);
    ASSERT_FALSE (inBody.empty()) << at;
    // A title placed beside its switch lies inside the switch's bounds by design, so this one
    // pairing is allowed to overlap.
    const auto ownsTitle = [&] (juce::Component* a, juce::Component* b) {
        for (const auto& [toggle, title] : titledSwitches)
            if ((a == toggle && b == title) || (a == title && b == toggle))
                return true;
        return false;
    };
    for (auto* c : inBody)
    {
        // The class name together with the bounds identifies the control in a failure message,
        // also when it has no text of its own.
        const auto name = juce::String (typeid (*c).name()) + " " + c->getBounds().toString();
        EXPECT_TRUE (body.contains (c->getBounds())) << at << ": " << name << " leaves the header body " << body.toString();
        if (auto* label = dynamic_cast<juce::Label*> (c))
            EXPECT_LE (drawnLabelWidth (*label), (float) label->getWidth()) << at << ": \"" << label->getText() << "\" is cut in " << name;
        if (auto* button = dynamic_cast<juce::TextButton*> (c))
            EXPECT_LE (drawnButtonTextWidth (*button), (float) button->getWidth() - 2.0f)
                << at << ": \"" << button->getButtonText() << "\" is cut in " << name;
        // Comparing the addresses makes each pair come up once and keeps a control from being
        // checked against itself. The tab bar is exempt because its area lies under the controls
        // of the selected tab.
        for (auto* other : inBody)
            if (other < c && other != &mc.expertHeaderTabs && c != &mc.expertHeaderTabs && ! ownsTitle (c, other))
                EXPECT_FALSE (c->getBounds().intersects (other->getBounds()))
                    << at << ": " << name << " and " << typeid (*other).name() << " " << other->getBounds().toString() << " overlap";
    }

    // The status line's row is painted as itself: no panel of the header runs into it.
    juce::Image image (juce::Image::ARGB, mc.getWidth(), mc.getHeight(), true);
    {
        // Only the window's own paint is used, so the text of the status label can't be mistaken
        // for a panel that runs into the row.
        juce::Graphics g (image);
        mc.paint (g);
    }
    // Each row of pixels is looked at, but only every seventh column, which is enough to find a
    // panel. The first hit ends the check, as a panel in the way would otherwise report hundreds
    // of pixels.
    for (int y = statusTop; y < headerBottom; ++y)
        for (int x = content.getX(); x < content.getRight(); x += 7)
            if (image.getPixelAt (x, y).getARGB() != 0xff151518u)
            {
                ADD_FAILURE() << at << ": the status line's row is painted over at " << x << ", " << y;
                return;
            }
}
} // namespace

// Runs the full header check over ten designs at three sizes, with real cards loaded so that the
// header is in its editor state. The states are reached through the same calls as the buttons and
// tabs use.
TEST_F (MainLayout, HeaderShowsEveryControlWholeWithItsTitleInEachDesignAndSize)
{
    mc.setSize (1400, 900);
    loadNotesAndWaitForCards (mc, 3);
    ASSERT_FALSE (HasFatalFailure());
    const auto expert = [this] (int version) { showExpert (mc, version); };
    const NamedStep designs[] = {
        { "Easy", [&] { mc.switchToEasyMode(); } },
        { "cards, Helix", [&] { expert (0); mc.selectLoopCreatorAlgorithm (2); } },
        { "cards, X-ray", [&] { expert (0); mc.selectLoopCreatorAlgorithm (1); } },
        { "panes, Loop Detection", [&] { expert (1); mc.showLoopDetectionPane(); mc.selectLoopCreatorAlgorithm (2); } },
        { "panes, Loop Detection with Flux", [&] { expert (1); mc.showLoopDetectionPane(); mc.selectLoopCreatorAlgorithm (0); } },
        { "panes, Live Play", [&] { expert (1); mc.showLivePlayPane(); } },
        { "tabs, Live Play", [&] { expert (2); mc.expertHeaderTabs.setCurrentTabIndex (0); } },
        { "tabs, Loop Detection", [&] { expert (2); mc.expertHeaderTabs.setCurrentTabIndex (1); mc.selectLoopCreatorAlgorithm (2); } },
        { "tabs, Loop Detection with X-ray", [&] { expert (2); mc.expertHeaderTabs.setCurrentTabIndex (1); mc.selectLoopCreatorAlgorithm (1); } },
        { "tabs, Export", [&] { expert (2); mc.expertHeaderTabs.setCurrentTabIndex (2); } },
    };
    for (const auto& size : { juce::Point<int> (1200, 760), juce::Point<int> (1400, 900), juce::Point<int> (2200, 1100) })
        for (const auto& design : designs)
        {
            mc.setSize (size.x, size.y);
            design.run();
            // A last pass after the switches. This test is about the finished layout; whether each
            // switch lays out by itself is covered by the card column test above.
            mc.resized();
            expectHeaderReadsWhole (mc, juce::String (design.name) + " " + juce::String (size.x) + "x" + juce::String (size.y));
        }
    mc.setExpertHeaderLayoutVersion (2);
}

//==================================================================================================
// Screenshots of every screen and design at the two sizes, each checked for a few pixels; the
// editor's are taken with the cards a user sees, built as the window builds them.

TEST_F (MainLayout, ScreenshotsOfEveryScreenAndDesign)
{
    struct Shot
    {
        const char* name;
        bool withNotes;
        std::function<void()> setUp;
    };
    // All shots use the same window, so whatever one of them switched on is switched off here
    // before the next. Mode, design and tab aren't touched: the shots that depend on them set them
    // in their own setUp.
    const auto reset = [this] {
        mc.busyOverlayShown = false;
        mc.editorJobRunning = false;
        mc.exportResultToast.setVisible (false);
        mc.exportHintOverlay.setVisible (false);
        mc.autosamplerShown = false;
    };
    const auto expert = [this] (int version) { showExpert (mc, version); };
    const auto tab = [this, expert] (int index) {
        expert (2);
        mc.expertHeaderTabs.setCurrentTabIndex (index);
    };
    // The shots without notes come first, so for each size the cards are built once and then stay
    // for all the editor shots. The values are fixed, such as 3/8 with a progress of 0.375, so
    // text and bar agree in the picture.
    const Shot shots[] = {
        { "start", false, [] {} },
        { "busy_overlay", false, [&] { mc.busyOverlayShown = true; mc.setBusyMessage ("Import 3/8  |  ETA 4s"); mc.busyProgress = 0.375; } },
        { "editor_collapsed", true, [&] { mc.switchToEasyMode(); mc.toggleHeaderCollapsed(); } },
        { "editor_easy", true, [&] { mc.switchToEasyMode(); } },
        { "editor_expert_v0", true, [&] { expert (0); } },
        { "editor_expert_v1_loop_detection", true, [&] { expert (1); mc.showLoopDetectionPane(); } },
        { "editor_expert_v1_live_play", true, [&] { expert (1); mc.showLivePlayPane(); } },
        { "editor_expert_v2_live_play", true, [&] { tab (0); } },
        { "editor_expert_v2_loop_helix", true, [&] { tab (1); mc.selectLoopCreatorAlgorithm (2); } },
        { "editor_expert_v2_loop_xray", true, [&] { tab (1); mc.selectLoopCreatorAlgorithm (1); } },
        { "editor_expert_v2_export", true, [&] { tab (2); } },
        { "editor_job_card", true, [&] { tab (1); mc.editorJobRunning = true; mc.editorJobProgress = 0.6; mc.editorJobMessage.set ("Helix apply 3/5"); } },
        { "export_toast_and_hint", true, [&] {
              mc.switchToEasyMode();
              mc.exportResultToast.setContent ("Warm Pad", "Tonverk", "48 kHz / 24 bit", 12 * 1024 * 1024, 24, false);
              mc.exportResultToast.setVisible (true);
              mc.exportHintOverlay.setTitleAndBody ("Load it on your device",
                                                    "Copy the unzipped folder to the sampler's library and open the preset from there.");
              mc.exportHintOverlay.setVisible (true);
              mc.resized();
          } },
        { "autosampler", true, [&] { mc.switchToEasyMode(); mc.autosamplerShown = true; } },
    };

    for (const auto& size : { juce::Point<int> (1200, 760), juce::Point<int> (2200, 1100) })
    {
        mc.setSize (size.x, size.y);
        for (const auto& shot : shots)
        {
            SCOPED_TRACE (shot.name);
            reset();
            // Notes are loaded or removed only if the window isn't already in the wanted state,
            // since each change has to wait for the message loop.
            if (shot.withNotes && mc.cards.empty())
                loadNotesAndWaitForCards (mc, 3);
            else if (! shot.withNotes && ! mc.samples.empty())
                clearNotes (mc);
            ASSERT_FALSE (HasFatalFailure());
            // setUp runs after the notes are in place, because loading a session could change what
            // it sets. The layout pass after it picks up flags that were written directly.
            shot.setUp();
            mc.resized();
            // The autosampler takes the place of the card column, so that shot has notes but no
            // cards in view.
            if (shot.withNotes && ! mc.autosamplerShown)
                EXPECT_GE (cardsShownInView (mc), 1) << "the cards of the set are in the column";
            const auto image = corvanta::test::settledSnapshot (mc);
            // Design and size go into the name, as in main_editor_easy_1200x760, so the two sizes
            // don't overwrite each other.
            writePng (image, juce::String ("main_") + shot.name + "_" + juce::String (size.x) + "x" + juce::String (size.y));
            // The top bar is dark, the page light, and the two differ.
            const auto top = image.getPixelAt (size.x / 2 + 40, 40);
            // y 40 is still inside the 45 px top bar, and 40 px right of the middle. The other
            // sample is near the bottom left corner. Both are rough checks that something was
            // drawn, as the pictures themselves aren't compared with anything.
            EXPECT_LT (top.getBrightness(), 0.3f);
            const auto page = image.getPixelAt (5, size.y - 5);
            EXPECT_NE (top, page);
        }
        reset();
        // Ends each size on the start screen, where the list of shots begins.
        clearNotes (mc);
    }
}

TEST_F (MainLayout, ANoticeStaysCentredInFrontWhileTheWindowIsResizedOnEveryScreen)
{
    // The sizes the window takes: its first layout, the smallest it allows, its first bounds on a
    // 1920 x 1040 screen, the larger text size's default, the least a small screen leaves and the
    // largest. The notice is shown at the first and then follows every resize, shrinking and growing.
    const juce::Point<int> sizes[] = { { 1400, 900 }, { 1200, 740 }, { 1344, 770 }, { 1500, 925 },
                                       { 1200, 480 }, { 3840, 2160 }, { 1200, 740 } };
    // Run in this order on one window. The editor entry waits for its cards; the autosampler entry
    // only raises a flag, and the layout pass after it does the rest.
    const NamedStep screens[] = {
        { "start", [] {} },
        { "editor", [this] { loadNotesAndWaitForCards (mc, 3); } },
        { "autosampler", [this] { mc.autosamplerShown = true; } },
    };
    mc.setVisible (true); // for the hit tests
    for (const auto& screen : screens)
    {
        SCOPED_TRACE (screen.name);
        // Back to the first size for each screen, since the previous one may have ended at
        // another, and the notice should first appear at a known size.
        mc.setSize (sizes[0].x, sizes[0].y);
        screen.run();
        ASSERT_FALSE (HasFatalFailure());
        mc.resized();
        mc.showExportNotice ("Files left out", leftOutImportFilesText ({ juce::String::fromUTF8 ("Fl\xc3\xb6te C5.wav") }));
        // Taken once when the notice opens. Later sizes compare against it with the position
        // removed, so growing or shrinking with the window would be noticed.
        const auto noticeSize = mc.exportHintOverlay.getBounds().withZeroOrigin();

        for (const auto& size : sizes)
        {
            SCOPED_TRACE (juce::String (size.x) + " x " + juce::String (size.y));
            // No layout call follows: the change of size alone must move the notice. In the first
            // round the size is already set, so that round checks where the notice was first
            // placed.
            mc.setSize (size.x, size.y);
            const auto& notice = mc.exportHintOverlay;
            ASSERT_TRUE (notice.isVisible());
            EXPECT_EQ (notice.getBounds().withZeroOrigin(), noticeSize) << "the notice keeps its size";
            // The centre is that of the window less 24 px on each side. At 1200 x 740 this gives
            // 24 + 576 = 600 and 24 + 346 = 370.
            EXPECT_EQ (notice.getBounds().getCentre(), juce::Point<int> (24 + (size.x - 48) / 2, 24 + (size.y - 48) / 2));
            // The tightest case is the height of 480, which leaves 432 px between the margins. The
            // hint overlay's greatest height of 380 still fits there.
            EXPECT_TRUE (mc.getLocalBounds().reduced (24).contains (notice.getBounds()));
            // In front of the screen: a click on its middle or its close button reaches it.
            const auto* hit = mc.getComponentAt (notice.getBounds().getCentre());
            // The middle may belong to a child such as the body text, so a hit on something inside
            // the notice counts as well. A card or a start-screen button would mean that the
            // notice lies behind it.
            EXPECT_TRUE (hit == &notice || (hit != nullptr && notice.isParentOf (hit)));
            // The close button's bounds are relative to the notice, so the notice's top left
            // corner is added to get a point in the window.
            EXPECT_EQ (mc.getComponentAt (notice.getBounds().getTopLeft() + notice.closeButton.getBounds().getCentre()),
                       &notice.closeButton);
            // Pictures are kept for every size on the start screen and only for 1200 x 740 on the
            // others. That size occurs twice in the list, and the later picture replaces the
            // earlier one.
            if (juce::String (screen.name) == "start" || (size.x == 1200 && size.y == 740))
                writePng (corvanta::test::settledSnapshot (mc),
                          juce::String ("main_notice_") + screen.name + "_" + juce::String (size.x) + "x" + juce::String (size.y));
        }

        mc.exportHintOverlay.closeButton.triggerClick();
        // The click arrives through the message loop, so the test waits for the notice to go. The
        // next screen must open its own notice and not inherit this one.
        ASSERT_TRUE (corvanta::test::pumpUntilTrue ([this] { return ! mc.exportHintOverlay.isVisible(); }));
        mc.autosamplerShown = false;
        // Only the editor screen brings samples. They are removed so that the autosampler is
        // entered from the start screen.
        if (! mc.samples.empty())
            clearNotes (mc);
        ASSERT_FALSE (HasFatalFailure());
    }
}
} // namespace
