#include "editor/SampleCardComponent.h"

#include "loop/LoopEngine.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using corvanta::test::makeSample;

namespace
{
struct LayoutFixture : ::testing::Test
{
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    SampleModel s = makeSample (48000, 2, 48000.0, 10000, 30000);
    std::unique_ptr<SampleCardComponent> card;

    void SetUp() override { card = std::make_unique<SampleCardComponent> (s, loopEngine, playbackEngine); }

    int heightFor (bool expert, bool panelOpen)
    {
        card->setTrimPanelExpanded (panelOpen);
        card->setExpertMode (expert);
        return card->getPreferredHeight();
    }

    void layOut (int width)
    {
        card->refreshFromModel();
        card->setSize (width, card->getPreferredHeight());
        card->resized();
    }
};
} // namespace

TEST_F (LayoutFixture, PreferredHeights)
{
    EXPECT_EQ (heightFor (true, true), 396);  // Expert, crossfade mode, panel open
    EXPECT_EQ (heightFor (false, false), 317); // Easy, crossfade mode
    s.hasExistingLoop = false;
    EXPECT_EQ (heightFor (false, false), 293);
    EXPECT_EQ (heightFor (true, false), 268);
    s.oneShot = true;
    EXPECT_EQ (heightFor (true, true), 297);
    EXPECT_EQ (heightFor (false, false), 297);
}

TEST_F (LayoutFixture, OneShotCardOfFourHundredPixels)
{
    s.oneShot = true;
    layOut (400);
    EXPECT_EQ (card->startButton.getWidth(), 54);
    EXPECT_EQ (card->loopButton.getWidth(), 50);
    EXPECT_EQ (card->playButton.getWidth(), 1);
    EXPECT_EQ (card->actionPanelBounds.getWidth(), 125);
    EXPECT_FALSE (card->findLoopButton.isVisible());
    EXPECT_FALSE (card->snapshotButtons[0].isVisible());
    EXPECT_FALSE (card->moveBothButton.isVisible());
    EXPECT_FALSE (card->zoomSlider.isVisible());
    EXPECT_TRUE (card->startTrimSlider.isVisible());
    EXPECT_FALSE (card->trimDividerBounds.isEmpty());
    EXPECT_TRUE (card->nudgePanelBounds.isEmpty());
    EXPECT_FALSE (card->startButton.isEnabled());
    EXPECT_TRUE (card->playButton.isEnabled());
    EXPECT_EQ (card->waveform.getHeight(), 155);
}

TEST_F (LayoutFixture, BoundsPerForm)
{
    // Expert, panel open, with a loop: trim panel 75 % of the width and a nudge panel beside it.
    card->setTrimPanelExpanded (true);
    card->setExpertMode (true);
    layOut (1200);
    const int w = 1200 - 24;
    EXPECT_EQ (card->trimPanelBounds.getWidth(), (int) (0.75 * w));
    EXPECT_EQ (card->nudgePanelBounds.getX(), 12 + (int) (0.75 * w) + 8);
    EXPECT_TRUE (card->nudgeButtons[0].isVisible());
    EXPECT_GT (card->nudgeButtons[7].getWidth(), 0);
    EXPECT_TRUE (card->trimToggleButton.isVisible());
    EXPECT_EQ (card->waveform.getHeight(), 130);
    EXPECT_EQ (card->waveform.getY(), 4 + 34 + 4 + 22 + 4 + 20 + 8);
    EXPECT_EQ (card->findLoopButton.getWidth(), 104);
    EXPECT_TRUE (card->applyHelixButton.getBounds().isEmpty());
    EXPECT_GT (card->crossfadeSlider.getWidth(), 0);

    // Expert, panel open, no loop: a full-width trim panel and no nudge panel.
    s.hasExistingLoop = false;
    layOut (1200);
    EXPECT_EQ (card->trimPanelBounds.getWidth(), w);
    EXPECT_TRUE (card->nudgePanelBounds.isEmpty());
    EXPECT_FALSE (card->nudgeButtons[0].isVisible());
    EXPECT_FALSE (card->seamQualityLabel.isVisible());

    // Easy: no trim panel, no trim toggle, the waveform 155 high.
    s.hasExistingLoop = true;
    card->setExpertMode (false);
    layOut (1200);
    EXPECT_TRUE (card->trimPanelBounds.isEmpty());
    EXPECT_FALSE (card->trimToggleButton.isVisible());
    EXPECT_FALSE (card->startTrimSlider.isVisible());
    EXPECT_EQ (card->waveform.getHeight(), 155);

    // Pending Helix makes room for Apply Helix even when it stays hidden.
    s.helixManualPending = true;
    s.crossfadeSamples = 10;
    card->loopCreatorIsHelix = true;
    layOut (1200);
    EXPECT_EQ (card->applyHelixButton.getWidth(), 104);
    EXPECT_TRUE (card->applyHelixButton.isVisible());
    EXPECT_FALSE (card->findLoopButton.isEnabled());
    EXPECT_FALSE (card->applyToAllButton.isEnabled());
    s.findLoopRunning = true;
    card->refreshFromModel();
    EXPECT_FALSE (card->applyHelixButton.isEnabled());
    EXPECT_EQ (card->findLoopButton.getButtonText(), "Finding...");
}

TEST_F (LayoutFixture, EasyHelixSlotStaysEmpty)
{
    s.helixMode = true;
    s.crossfadeSamples = 0;
    card->setExpertMode (false);
    layOut (1200);
    EXPECT_TRUE (card->helixAmountSlider.getBounds().isEmpty());
    EXPECT_TRUE (card->helixAmountLabel.getBounds().isEmpty());
    EXPECT_TRUE (card->crossfadeSlider.getBounds().isEmpty());
    // The zoom part still starts after the 312 wide slot.
    card->setExpertMode (true);
    layOut (1200);
    const int helixLeft = card->helixAmountLabel.getX();
    EXPECT_EQ (card->zoomLabel.getX(), helixLeft + 312 + 8);
    card->setExpertMode (false);
    layOut (1200);
    EXPECT_EQ (card->zoomLabel.getX(), helixLeft + 312 + 8);
}
