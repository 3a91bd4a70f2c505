// The loop creator's header controls as the window builds them: their texts, tooltips, ranges and
// start values, and the header's nudge buttons over a seeded family of loops on the focused
// sample, judged by the independent reader of the nudge rule (tests/editor/tools/card_rules.py).

#include "mainwindow/TourTestSupport.h"

#include "model/IndependentReader.h"

#include <random>

namespace
{
// The window is made in SetUp and not as a member initialiser, because a setting has to be written
// before it is built. mc() is therefore valid only between SetUp and TearDown.
struct LoopCreatorHeader : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<TourWindow> window;

    MainComponent& mc() { return window->mc; }

    void SetUp() override
    {
        // Keeps the first-run tours from opening by themselves over the window; it must be set
        // before the window exists to take effect at start-up.
        sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);
        window = std::make_unique<TourWindow>();
        corvanta::test::pumpMessages (100);
    }

    void TearDown() override
    {
        // The window goes first, then the alerts that are still open are closed, so that none is
        // left for the next test.
        window.reset();
        corvanta::test::dismissAllAlerts();
    }
};
} // namespace

TEST_F (LoopCreatorHeader, ControlsCarryTheirTextsTooltipsRangesAndStartValues)
{
    auto& m = mc();
    struct Text
    {
        juce::Component* control;
        const char* text;
        const char* tooltip;
    };
    // A null text or tooltip means that it is not checked for that row, as with the text of the
    // slider and the combo box.
    const Text texts[] = {
        { &m.fluxButton, "Flux", "Flux - best for very steady sounds with little or no modulation (raw saw, sine, pulse-width)." },
        { &m.xrayButton, "X-ray", "X-ray - best for moderately moving sounds with small timbral changes." },
        { &m.helixButton, "Helix", "Helix - best for complex material. A good first try for most sounds." },
        { &m.curveEqualButton, "Equal", "Crossfade curve: Equal - neutral fade between loop ends." },
        { &m.curveSmoothButton, "Smooth", "Crossfade curve: Smooth - gentle, less audible mid-fade." },
        { &m.curveLateButton, "Late", "Crossfade curve: Late - keeps the start of the loop dominant longer." },
        { &m.curveLinearButton, "Linear", "Crossfade curve: Linear - straight crossfade across the seam." },
        { &m.releaseTailToggle, "Release tail", "Tailor the tail after the loop to fit the loop. Not used in Flux mode." },
        { &m.crossfadeSlider, nullptr, "Crossfade length applied at the loop seam (X-ray and manual loops)." },
        { &m.crossfadeCurveCombo, nullptr, "Crossfade curve shape across the loop seam." },
        { &m.findLoopButton, "Find Loop", "Search for a seamless loop on the focused sample using the current Loop Find settings." },
        { &m.nudgeStartMinus1Button, "S -1", "Move loop start 1 sample to the left." },
        { &m.nudgeStartPlus1Button, "S +1", "Move loop start 1 sample to the right." },
        { &m.nudgeEndMinus1Button, "E -1", "Move loop end 1 sample to the left." },
        { &m.nudgeEndPlus1Button, "E +1", "Move loop end 1 sample to the right." },
        { &m.nudgeStartMinus5Button, "S -5", "Move loop start 5 samples to the left." },
        { &m.nudgeStartPlus5Button, "S +5", "Move loop start 5 samples to the right." },
        { &m.nudgeEndMinus5Button, "E -5", "Move loop end 5 samples to the left." },
        { &m.nudgeEndPlus5Button, "E +5", "Move loop end 5 samples to the right." },
        { &m.helixBlendButton1, "1", nullptr },
        { &m.helixBlendButton2, "2", nullptr },
        { &m.helixBlendButton3, "3", nullptr },
        { &m.helixBlendButton4, "4", nullptr },
        { &m.batchSnapshotButton1, "1", "Batch snapshot 1 - first click stores all loop settings, second click restores them." },
        { &m.batchSnapshotButton2, "2", "Batch snapshot 2 - first click stores all loop settings, second click restores them." },
        { &m.batchSnapshotButton3, "3", "Batch snapshot 3 - first click stores all loop settings, second click restores them." },
        { &m.batchSnapshotButton4, "4", "Batch snapshot 4 - first click stores all loop settings, second click restores them." },
        { &m.batchSnapshotResetButton, "Reset", "Clear all batch snapshot slots in the header. Card snapshots are not affected." },
        { &m.helixAmountLabel, "HELIX AMOUNT", nullptr },
        { &m.helixBlendLabel, "Blend", nullptr },
        { &m.globalCrossfadeLabel, "GLOBAL CROSSFADE", nullptr },
        { &m.crossfadeValueLabel, "0 samples", nullptr },
    };
    for (const auto& t : texts)
    {
        if (t.text != nullptr)
        {
            // Text is read from buttons and labels only. A row that gives a text for another kind
            // of control would pass without being compared.
            if (auto* b = dynamic_cast<juce::Button*> (t.control))
                EXPECT_EQ (b->getButtonText(), t.text);
            else if (auto* l = dynamic_cast<juce::Label*> (t.control))
                EXPECT_EQ (l->getText(), t.text);
        }
        // The tooltip is compared only where the control is a SettableTooltipClient; otherwise the
        // row passes over it.
        if (t.tooltip != nullptr)
            if (auto* c = dynamic_cast<juce::SettableTooltipClient*> (t.control))
                EXPECT_EQ (c->getTooltip(), t.tooltip) << (t.text != nullptr ? t.text : "");
    }

    struct Range
    {
        juce::Slider* slider;
        double min, max, interval, start;
    };
    const Range ranges[] = {
        { &m.helixAssistSlider, 0, 100, 1, 100 },
        { &m.globalCrossfadeSlider, 0, 50, 1, 20 },
        { &m.crossfadeSlider, 0, 100, 1, 63 },
    };
    for (const auto& r : ranges)
    {
        EXPECT_EQ (r.slider->getMinimum(), r.min);
        EXPECT_EQ (r.slider->getMaximum(), r.max);
        EXPECT_EQ (r.slider->getInterval(), r.interval);
        EXPECT_EQ (r.slider->getValue(), r.start);
    }
    // Position in the list and item id are both fixed here. The order differs from that of the
    // curve buttons above: Linear is second here and last there.
    const std::pair<const char*, int> items[] = { { "Equal", 1 }, { "Linear", 2 }, { "Smooth", 3 }, { "Late", 4 } };
    // Asserted, not just expected, because the loop below asks for items 0 to 3.
    ASSERT_EQ (m.crossfadeCurveCombo.getNumItems(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (m.crossfadeCurveCombo.getItemText (i), items[i].first);
        EXPECT_EQ (m.crossfadeCurveCombo.getItemId (i), items[i].second);
    }
}

// The header's eight nudge buttons on the focused sample's loop, at the sample's ends, at the
// crossfade and anywhere between: the loop moves by the card's nudge rule, the loop counts as set by
// hand, no undo step is taken, and the focused sample's card shows the new loop.
TEST_F (LoopCreatorHeader, NudgeButtonsMoveTheFocusedLoopByTheNudgeRuleWithoutAnUndoStep)
{
    // The expected loops are worked out by a Python script, so there is nothing to compare with
    // when no interpreter is found.
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    auto& m = mc();
    // The fixed seed makes the same 200 cases, 10 batches of 20 clicks, come up on each run.
    std::mt19937 rng (23);
    // Gives 0 to n - 1, and 0 when n is zero or negative. The remainder is taken directly because
    // the standard distributions may give different numbers with different libraries, while
    // mt19937 itself does not.
    const auto below = [&rng] (int n) { return n <= 0 ? 0 : (int) (rng() % (unsigned) n); };
    juce::TextButton* buttons[] = { &m.nudgeStartMinus1Button, &m.nudgeStartPlus1Button, &m.nudgeEndMinus1Button, &m.nudgeEndPlus1Button,
                                    &m.nudgeStartMinus5Button, &m.nudgeStartPlus5Button, &m.nudgeEndMinus5Button, &m.nudgeEndPlus5Button };
    juce::StringArray rows;
    for (int batch = 0; batch < 10; ++batch)
    {
        // Lengths run from 2 to 30001 samples, so very short samples, where a nudge soon meets an
        // end, are possible too.
        const int length = 2 + below (30000);
        m.samples = { corvanta::test::loopedSineSample ("A", 60, length, 48000.0, 0, 1),
                      corvanta::test::loopedSineSample ("B", 62, 2 + below (30000), 48000.0, 0, 1) };
        m.selectedSampleIndex = 0;
        m.rebuildSampleCards();
        for (int k = 0; k < 20; ++k)
        {
            const int focus = below (2);
            m.selectSample (focus);
            auto& s = m.samples[(size_t) focus];
            const int n = (int) s.length;
            // About one start in three falls within the first 7 samples, to reach the lower limit
            // often; the rest fall anywhere from 0 to n - 1.
            const int start = below (3) == 0 ? below (std::min (n, 7)) : below (n);
            // About one end in three lies within 6 samples of the sample's end, but at least one
            // past the start. The others run from start + 1 to n: with n = 10 and start = 4, from
            // 5 to 10. Either way start < end <= n holds before the click.
            const int end = below (3) == 0 ? std::max (start + 1, n - below (std::min (n, 7))) : start + 1 + below (n - start);
            s.loopStart = start;
            s.loopEnd = end;
            s.hasExistingLoop = true;
            // Half of the cases have no crossfade, the others up to half the loop: a loop of 201
            // samples gets 0 to 100. A loop of one sample can still get 1.
            s.crossfadeSamples = below (2) == 0 ? 0 : below (std::max (1, (end - start) / 2) + 1);
            // Cleared before the click so that the value in the row shows what the click itself
            // set.
            s.loopBoundsAuthority = 0;
            m.cards[(size_t) focus]->refreshFromModel();
            // With an empty history, the undo count in the row is the number of steps this one
            // click took.
            m.undoHistory.clear();

            auto& button = *buttons[below (8)];
            const auto text = button.getButtonText();
            // The expected move is read from the button's own text: "S -5" gives amount -5, so dS
            // = -5 and dE = 0. A button wired to the wrong marker or amount then disagrees with
            // its label.
            const int amount = text.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            const int dS = text.startsWith ("S") ? amount : 0, dE = text.startsWith ("E") ? amount : 0;
            // Calling the handler directly runs it at once, so no message loop is needed before
            // the model is read.
            button.onClick();
            // One tab-separated row per click. Length, start, end and the two moves describe the
            // request; the crossfade, the new loop, its authority and the undo count are read from
            // the model after the click. The column order must match what the script expects.
            rows.add (juce::StringArray { "headernudge", juce::String (n), juce::String (start), juce::String (end),
                                          juce::String (s.crossfadeSamples), juce::String (dS), juce::String (dE),
                                          juce::String (s.loopStart), juce::String (s.loopEnd), juce::String (s.loopBoundsAuthority),
                                          juce::String (m.undoHistory.undoCount()) }
                          .joinIntoString ("\t"));
            EXPECT_TRUE (m.cards[(size_t) focus]->infoLabel.getText().contains ("Loopstart " + juce::String (s.loopStart) + " samples"))
                << text;
        }
    }
    // The rows of all batches go to the script together, and its report is printed if any of them
    // disagrees.
    const auto verdict = corvanta::test::askIndependentReaderAt (
        juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/editor/tools/card_rules.py"), rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}
