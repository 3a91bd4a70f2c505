// The card's crossfade and Helix amount sliders moved over a seeded family of loops of 1 to 300000
// frames in every mode (Flux, Helix, a pending Helix range, no loop, a reversed loop), judged by an
// independent reader of the square-law crossfade mapping, its inverse and the Helix amount rule
// (tools/card_rules.py): what the sample keeps, what the value labels show and where the slider
// stands after the next sync.

#include "editor/SampleCardComponent.h"
#include "loop/LoopEngine.h"
#include "model/IndependentReader.h"
#include "playback/PlaybackEngine.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

// Drives one card through 2000 seeded random states, moving one slider in each and recording the
// state before, the slider value and the state after as a tab-separated row. The rows go to the
// Python reader together at the end, so the expected mapping is not repeated in C++. One sample,
// one card and one generator serve all rounds, so a round must write its fields and refresh the
// card before it copies the state and moves a slider.
TEST (CardSliderFamilies, AnIndependentReaderAgreesOnTheCrossfadeAndHelixAmountTheSlidersSet)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    corvanta::LoopEngine loopEngine;
    PlaybackEngine playbackEngine;
    auto s = corvanta::test::makeSample (64, 1, 48000.0, 0, 0);
    SampleCardComponent card (s, loopEngine, playbackEngine);
    card.isMouseButtonHeld = [] { return false; };
    card.setSize (1200, card.getPreferredHeight());
    std::mt19937 rng (61);
    // Gives 0 to n - 1, and 0 without drawing when n is 0 or less, which keeps the modulo from
    // dividing by zero.
    const auto below = [&rng] (int64_t n) { return n <= 0 ? (int64_t) 0 : (int64_t) (rng() % (uint64_t) n); };
    juce::StringArray rows;
    int mapped = 0;
    for (int k = 0; k < 2000; ++k)
    {
        // The exponent is uniform, not the length, so short loops come up as readily as long ones:
        // half of the draws fall below about 548 frames, the square root of 300000. The smallest
        // result is 1.
        const int64_t length = (int64_t) std::exp (std::uniform_real_distribution<double> (0.0, std::log (300000.0)) (rng));
        const int64_t start = below (100000);
        const bool reversed = below (12) == 0;
        s.loopStart = reversed ? start + length : start;
        s.loopEnd = reversed ? start : start + length;
        s.hasExistingLoop = below (8) != 0;
        s.fluxMode = below (5) == 0;
        s.helixMode = below (4) == 0;
        s.helixManualPending = below (6) == 0;
        // A third of the rounds start without a crossfade. The others start with 0 to half the
        // loop, so a one-frame loop can only get 0.
        s.crossfadeSamples = below (3) == 0 ? 0 : (int) below (length / 2 + 1);
        s.helixAssistPercent = (int) below (101);
        card.refreshFromModel();
        // Copied after the refresh, so the difference to the later state comes from the slider
        // move alone.
        const auto before = s;

        const int value = (int) below (101);
        if (below (2) == 0)
        {
            // A JUCE slider sends no change when it is set to the value it already has. Parking it
            // silently at another value first makes the next call a real move, also for a drawn 0.
            card.crossfadeSlider.setValue (value == 0 ? 100.0 : 0.0, juce::dontSendNotification);
            card.crossfadeSlider.setValue (value, juce::sendNotificationSync);
            const auto label = card.crossfadeValueLabel.getText();
            // The label was read before this call and the slider position is read after it, so the
            // row holds both what the move showed and where the sync leaves the slider.
            card.updateCrossfadeLabel();
            rows.add (juce::StringArray { "xfade", before.hasExistingLoop ? "1" : "0", juce::String (before.loopStart),
                                          juce::String (before.loopEnd), before.fluxMode ? "1" : "0", before.helixMode ? "1" : "0",
                                          before.helixManualPending ? "1" : "0", juce::String (before.crossfadeSamples),
                                          juce::String (value), juce::String (s.crossfadeSamples), label,
                                          juce::String (card.crossfadeSlider.getValue(), 12) }
                          .joinIntoString ("\t"));
            mapped += s.crossfadeSamples != before.crossfadeSamples ? 1 : 0;
        }
        else
        {
            card.helixAmountSlider.setValue (value == 0 ? 100.0 : 0.0, juce::dontSendNotification);
            card.helixAmountSlider.setValue (value, juce::sendNotificationSync);
            rows.add (juce::StringArray { "helixamount", before.hasExistingLoop ? "1" : "0", juce::String (before.loopStart),
                                          juce::String (before.loopEnd), before.helixMode ? "1" : "0",
                                          before.helixManualPending ? "1" : "0", juce::String (before.helixAssistPercent),
                                          juce::String (value), juce::String (s.helixAssistPercent), card.helixAmountValueLabel.getText() }
                          .joinIntoString ("\t"));
        }
        // The rows carry the loop points only from before the move, so that a slider leaves them
        // alone has to be checked here.
        EXPECT_EQ (s.loopStart, before.loopStart);
        EXPECT_EQ (s.loopEnd, before.loopEnd);
    }
    // Keeps the agreement from being empty: about half of the 2000 rounds move the crossfade
    // slider, and more than 300 must really change the sample.
    EXPECT_GT (mapped, 300);
    const auto verdict = corvanta::test::askIndependentReaderAt (
        juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/editor/tools/card_rules.py"), rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}
