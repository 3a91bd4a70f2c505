// The busy overlay and a loop job's card as the screen shows them. While a job runs, only the card
// of its display is painted again at the overlay's rate; the window around it is painted whole
// when the display comes, goes or changes kind. What the X server holds must stay what painting
// the whole window afresh gives, outside the card while it runs and everywhere once it is gone.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"

#include <gtest/gtest.h>

// Xlib after GoogleTest and JUCE: its macros (None, Bool, Status, KeyPress) rename their names.
#include "common/XServerPixels.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef KeyPress

#include <algorithm>
#include <cmath>

namespace
{
void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Pixels that differ between the two pictures outside `except`. A region painted on its own
    rounds the anti-aliased edge of a glyph or a thin line by a few units differently from the
    same edge painted with the whole window (up to 8 seen); a stale card, dark on the light
    window, differs by far more, and over thousands of pixels. */
int differingPixelsOutside (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> except)
{
    constexpr int edgeRounding = 24;
    return corvanta::test::pixelsApart (a, b, edgeRounding, a.getBounds(), [&except] (int x, int y) { return ! except.contains (x, y); });
}

} // namespace

TEST (BusyDisplayOnScreen, OnlyTheCardOfARunningJobIsPaintedAgainAndTheWindowAroundItStaysWhole)
{
    Display* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting data (temp.file ("Corvanta"));
    sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);

    auto mc = std::make_unique<MainComponent>();
    mc->setSize (1400, 900);
    juce::DocumentWindow window ("Corvanta", juce::Colours::white, 0, true);
    corvanta::test::showAtTopLeft (window, *mc);
    std::vector<SampleModel> notes;
    for (int midi = 48; midi < 60; ++midi)
        notes.push_back (corvanta::test::heldSineNote (midi));
    mc->applyLoadedSession (std::move (notes), juce::var());
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] { return corvanta::test::windowIsIdle (*mc) && mc->cards.size() == 12u; }, 3000));
    // Every preview asked for has landed: nothing but the job's display changes from here on.
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
        mc->previewRenderer.waitUntilIdle();
        return std::none_of (mc->cards.begin(), mc->cards.end(), [] (const auto& c) { return c->isLoopPreviewPending(); });
    }, 3000));
    pumpFor (200);

    /** The screen against the whole window painted afresh: equal everywhere but `moving` (what
        animates by the clock). */
    const auto expectWhole = [&] (juce::Rectangle<int> moving, const juce::String& name) {
        const auto shown = corvanta::test::grabScreenArea (display, *mc, name);
        mc->repaint();
        pumpFor (150);
        const auto afresh = corvanta::test::grabScreenArea (display, *mc, {});
        ASSERT_TRUE (shown.isValid() && afresh.isValid());
        EXPECT_EQ (differingPixelsOutside (shown, afresh, moving), 0) << name;
    };

    // A loop job's card: its bar and text move, painted at the overlay's rate, the rest stays.
    mc->loopJobStateChanged (true);
    for (const double p : { 0.2, 0.45, 0.7 })
    {
        mc->editorJobProgress = p;
        mc->editorJobMessage.set ("Apply to all " + juce::String (juce::roundToInt (p * 12)) + "/12");
        pumpFor (120);
    }
    expectWhole ({}, "busy-display-job-card");
    mc->loopJobStateChanged (false);
    pumpFor (200);
    expectWhole ({}, "busy-display-job-card-gone");

    // The busy overlay dims the window; its text and bar move, its spinner turns with the clock.
    for (int round = 0; round < 2; ++round)
    {
        mc->beginBusyOverlay ("Exporting...");
        for (const double p : { 0.25, 0.5, 0.75 })
        {
            mc->busyProgress = p;
            mc->setBusyMessage ("Exporting " + juce::String (juce::roundToInt (p * 12)) + "/12...");
            pumpFor (120);
        }
        const auto card = mc->busyOverlayCardArea();
        expectWhole ({ card.getX() + 10, card.getY(), 30, 34 }, "busy-display-overlay-" + juce::String (round));
        mc->endBusyOverlay();
        pumpFor (200);
        expectWhole ({}, "busy-display-overlay-gone-" + juce::String (round));
    }

    // A batch Find loop over the set: each step focuses its note, shows its job's card and
    // refreshes the note's card, each of which repaints itself. Once the batch is done and what it
    // asked for has landed, nothing on screen is left from before. Short loops early in the notes
    // first, so that what the batch finds differs on every card.
    std::vector<int> every;
    for (int i = 0; i < (int) mc->samples.size(); ++i)
    {
        auto& s = mc->samples[(size_t) i];
        s.loopStart = 4800;
        s.loopEnd = 4800 + 997;
        every.push_back (i);
    }
    mc->refreshAllCards (true);
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
        mc->previewRenderer.waitUntilIdle();
        return ! corvanta::test::cardWorkPending (*mc);
    }, 3000));
    mc->loopJobs.startSequentialPostBatchFindLoopForSampleIndices (every, 0);
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
        return ! mc->loopJobs.batchFindActive && ! mc->loopJobs.isRunning() && corvanta::test::windowIsIdle (*mc);
    }, 3000));
    ASSERT_TRUE (corvanta::test::pumpUntilTrue ([&] {
        mc->previewRenderer.waitUntilIdle();
        return ! corvanta::test::cardWorkPending (*mc);
    }, 3000));
    pumpFor (200);
    expectWhole ({}, "busy-display-batch-done");

    window.clearContentComponent();
    mc.reset();
    XCloseDisplay (display);
}
