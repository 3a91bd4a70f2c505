// The card's edits in the main window over seeded families wider than the hand-made fixtures,
// judged by an independent reader of the rules (tests/editor/tools/card_rules.py): the eight nudge
// buttons on loops of every length and crossfade, the start and end trim "Apply" with Cut or Fade,
// with and without "Batch", on looped, one-shot and unlooped samples of every rate, and runs of
// nudges, trims, undos and redos whose undo and redo stacks the reader follows. Every action goes
// through the card's own controls, so the window's handling of the card's callbacks is what is
// judged; the tests also check what the cards show afterwards.

#include "mainwindow/TourTestSupport.h"

#include "editor/EditorTestSupport.h"
#include "loop/LoopEngine.h"
#include "model/IndependentReader.h"

#include <cstring>
#include <map>
#include <random>

namespace
{
/** Frame i of channel c before any trim: a ramp the reader knows. */
float originalValue (int i, int ch)
{
    return (float) ((i % 997) + 1) / 1000.0f * (ch == 0 ? 1.0f : -0.5f);
}

SampleModel rampNote (const juce::String& name, int frames, int channels, double rate)
{
    SampleModel s;
    s.fileName = name + ".wav";
    s.sourceFile = juce::File ("/samples/" + name + ".wav");
    s.format = "wav";
    s.sampleRate = rate;
    s.numberOfChannels = channels;
    s.length = frames;
    juce::AudioBuffer<float> audio (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            audio.setSample (ch, i, originalValue (i, ch));
    s.audio = std::move (audio);
    s.rootNote = 60;
    return s;
}

/** Everything of the list an edit, an undo or a redo may change, down to every audio bit; without
    the pending trims (previews and Cut / Fade choices) when `withPreviews` is false. */
juce::String fingerprint (const std::vector<SampleModel>& samples, bool withPreviews = true)
{
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h] (uint64_t v) {
        for (int b = 0; b < 8; ++b)
        {
            h ^= (v >> (8 * b)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    for (const auto& s : samples)
    {
        for (const int64_t v : { s.loopStart, s.loopEnd, s.length, (int64_t) s.crossfadeSamples, (int64_t) s.loopBoundsAuthority,
                                 withPreviews ? (int64_t) s.trimStartPreview : 0, withPreviews ? (int64_t) s.trimEndPreview : 0,
                                 (int64_t) s.rootNote,
                                 (int64_t) s.hasExistingLoop, (int64_t) (withPreviews && s.trimStartUseFade), (int64_t) (withPreviews && s.trimEndUseFade),
                                 (int64_t) s.fluxMode, (int64_t) s.helixMode, (int64_t) s.oneShot, (int64_t) s.includeInExport })
            mix ((uint64_t) v);
        mix ((uint64_t) s.exportName.hashCode64());
        const auto& a = s.audio.get();
        mix ((uint64_t) a.getNumChannels());
        mix ((uint64_t) a.getNumSamples());
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
            {
                uint32_t bits;
                const float v = a.getSample (ch, i);
                std::memcpy (&bits, &v, sizeof bits);
                mix (bits);
            }
    }
    return juce::String::toHexString ((juce::int64) h);
}

struct CardEditFamilies : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<TourWindow> window;
    std::mt19937 rng { 7 };

    MainComponent& mc() { return window->mc; }
    SampleCardComponent& card (int i) { return *mc().cards[(size_t) i]; }
    int below (int n) { return n <= 0 ? 0 : (int) (rng() % (unsigned) n); }
    int logUniform (int lo, int hi)
    {
        return (int) std::exp (std::uniform_real_distribution<double> (std::log ((double) lo), std::log ((double) hi + 1.0)) (rng));
    }

    void SetUp() override
    {
        sharedApplicationProperties().getUserSettings()->setValue ("firstRunGuidedToursNeverAutoShow", true);
        window = std::make_unique<TourWindow>();
        corvanta::test::pumpMessages (100);
    }

    void TearDown() override
    {
        window.reset();
        corvanta::test::dismissAllAlerts();
    }

    /** Shows `samples` in an Expert editor on X-ray with the trim panel open and no undo history. */
    void show (std::vector<SampleModel> samples)
    {
        auto& m = mc();
        m.samples = std::move (samples);
        m.selectedSampleIndex = 0;
        m.rebuildSampleCards();
        if (! m.expertMode)
            m.switchToExpertMode();
        if (! m.trimPanelExpanded)
            card (0).trimToggleButton.onClick();
        m.undoHistory.clear();
        m.updateUndoRedoButtons();
    }

    juce::TextButton& nudgeButton (int c, int which) { return card (c).nudgeButtons[(size_t) which]; }

    /** The deltas a nudge button's text names ("S-5": start, minus 5). */
    static std::pair<int, int> deltasOf (const juce::String& text)
    {
        const int amount = text.substring (1).getIntValue();
        return text.startsWith ("S") ? std::make_pair (amount, 0) : std::make_pair (0, amount);
    }

    /** The loop engine's effective crossfade of a sample, as a trim reads it. */
    static int effectiveCrossfade (const SampleModel& s)
    {
        const double sr = s.sampleRate > 1000.0 ? s.sampleRate : 48000.0;
        const char* tag = s.fluxMode ? "flux" : s.helixMode ? "helix" : "algo1";
        return corvanta::LoopEngine::effectiveCrossfadeLength ((int) s.loopStart, (int) s.loopEnd, s.crossfadeSamples,
                                                              s.audio.getNumSamples(), sr, s.rootNote, tag, s.helixAssistPercent);
    }

    /** Sets up a trim through the clicked card's controls and clicks its Apply; returns the row. */
    juce::String applyTrimThroughTheCard (int clicked, bool endSide, bool fade, bool batch, int slider, bool previewAboveSlider)
    {
        auto& c = card (clicked);
        (endSide ? (fade ? c.endFadeButton : c.endCutButton) : (fade ? c.startFadeButton : c.startCutButton)).onClick();
        auto& batchButton = endSide ? c.endBatchAllButton : c.startBatchAllButton;
        batchButton.setToggleState (batch, juce::dontSendNotification);
        batchButton.onClick();
        (endSide ? c.endTrimSlider : c.startTrimSlider).setValue (slider, juce::sendNotificationSync);
        if (previewAboveSlider) // a preview stored before (a session) that the slider does not show
            (endSide ? mc().samples[(size_t) clicked].trimEndPreview : mc().samples[(size_t) clicked].trimStartPreview) += 1 + below (3000);

        juce::StringArray row { "trim", endSide ? "1" : "0", fade ? "1" : "0", batch ? "1" : "0",
                                juce::String ((int) (endSide ? c.endTrimSlider : c.startTrimSlider).getValue()),
                                juce::String (clicked), juce::String ((int) mc().samples.size()) };
        for (const auto& s : mc().samples)
            row.addArray ({ juce::String (s.audio.getNumSamples()), juce::String (s.sampleRate), s.hasExistingLoop ? "1" : "0",
                            s.oneShot ? "1" : "0", juce::String (s.loopStart), juce::String (s.loopEnd),
                            juce::String (s.hasExistingLoop && s.loopStart < s.loopEnd && ! s.oneShot ? effectiveCrossfade (s) : 0),
                            juce::String (s.trimStartPreview), juce::String (s.trimEndPreview) });

        (endSide ? c.endApplyButton : c.startApplyButton).onClick();

        row.add (mc().headerHintLabel.getText().replace ("\t", "\\t"));
        for (size_t i = 0; i < mc().samples.size(); ++i)
        {
            const auto& s = mc().samples[i];
            const auto& a = s.audio.get();
            EXPECT_EQ (s.length, a.getNumSamples()) << "the length follows the audio";
            // What each card shows: its sample's previews, 0 after a trim.
            EXPECT_EQ ((int) card ((int) i).startTrimSlider.getValue(), s.trimStartPreview);
            EXPECT_EQ ((int) card ((int) i).endTrimSlider.getValue(), s.trimEndPreview);
            juce::StringArray probes;
            const int n = a.getNumSamples();
            std::vector<int> at { 0, 1, 2, 3, 5, 110, 111, 119, 120, 149, 150, 219, 220, 221, 222, 239, 240, 241, 335, 336, n - 3, n - 2, n - 1 };
            for (int k = 0; k < 10; ++k)
                at.push_back (below (n));
            for (const int idx : at)
                if (idx >= 0 && idx < n)
                    for (int ch = 0; ch < a.getNumChannels(); ++ch)
                        probes.add (juce::String (idx) + ":" + juce::String (ch) + ":" + juce::String (a.getSample (ch, idx), 8));
            row.addArray ({ juce::String (n), juce::String (s.loopStart), juce::String (s.loopEnd), juce::String (s.loopBoundsAuthority),
                            juce::String (s.trimStartPreview), juce::String (s.trimEndPreview), probes.joinIntoString (",") });
        }
        return row.joinIntoString ("\t");
    }

    /** A random sample for the trims: any length, rate and channel count, looped or not. */
    SampleModel trimSample (int index)
    {
        static const double rates[] = { 0.0, 500.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0 };
        const int n = logUniform (1, 60000);
        auto s = rampNote ("T" + juce::String (index), n, 1 + below (2), rates[below (7)]);
        s.hasExistingLoop = below (10) < 7;
        s.oneShot = below (5) == 0;
        const int start = below (4) == 0 ? below (3) : below (n + 1);
        const int end = below (5) == 0 ? n : start + below (n - start + 1);
        s.loopStart = start;
        s.loopEnd = end;
        s.crossfadeSamples = below (3) == 0 ? 0 : below (std::min (3000, std::max (1, (end - start) / 2)) + 1);
        s.fluxMode = below (3) == 0;
        s.helixMode = ! s.fluxMode && below (3) == 0;
        s.rootNote = below (129) - 1;
        return s;
    }
};
} // namespace

// The eight nudge buttons on loops at the sample's ends, at the crossfade and anywhere between, on
// samples of 2 to 60000 frames: each click moves the loop as the reader's nudge rule says, marks it
// as set by hand and is one undo step; the card shows the new loop.
TEST_F (CardEditFamilies, NudgeButtonsFollowTheNudgeRuleOnLoopsOfEveryLengthAndCrossfade)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    juce::StringArray rows;
    for (int batch = 0; batch < 20; ++batch)
    {
        const int length = logUniform (2, 60000);
        show ({ rampNote ("A", length, 2, 48000.0), rampNote ("B", logUniform (2, 60000), 1, 44100.0) });
        for (int k = 0; k < 20; ++k)
        {
            const int c = below (2);
            auto& s = mc().samples[(size_t) c];
            const int n = (int) s.length;
            const int start = below (3) == 0 ? below (std::min (n, 7)) : below (n);
            const int end = below (3) == 0 ? std::max (start + 1, n - below (std::min (n, 7))) : start + 1 + below (n - start);
            s.loopStart = start;
            s.loopEnd = end;
            s.hasExistingLoop = true;
            s.crossfadeSamples = below (2) == 0 ? 0 : below (std::max (1, (end - start) / 2) + 1);
            s.loopBoundsAuthority = 0;
            card (c).refreshFromModel();
            mc().undoHistory.clear();

            auto& button = nudgeButton (c, below (8));
            const auto [dS, dE] = deltasOf (button.getButtonText());
            const auto other = fingerprint ({ mc().samples[(size_t) (1 - c)] });
            button.onClick();

            rows.add (juce::StringArray { "nudge", juce::String (n), juce::String (start), juce::String (end),
                                          juce::String (s.crossfadeSamples), juce::String (dS), juce::String (dE),
                                          juce::String (s.loopStart), juce::String (s.loopEnd),
                                          juce::String (s.loopBoundsAuthority), juce::String (mc().undoHistory.undoCount()) }
                          .joinIntoString ("\t"));
            EXPECT_EQ (fingerprint ({ mc().samples[(size_t) (1 - c)] }), other) << "the other sample is left alone";
            EXPECT_TRUE (card (c).infoLabel.getText().contains ("Loopstart " + juce::String (s.loopStart) + " samples"))
                << button.getButtonText() << ": the card shows the new loop";
            EXPECT_TRUE (card (c).infoLabel.getText().contains ("Loopend " + juce::String (s.loopEnd) + " samples"));
        }
    }
    const auto verdict = corvanta::test::askIndependentReaderAt (
        juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/editor/tools/card_rules.py"), rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}

// Start and end trims through the cards' sliders, Cut / Fade and Batch buttons and Apply, on one to
// three samples of every length, rate and loop state: the audio, length, loop, previews and status
// line each apply leaves are the reader's, and an apply is one undo step exactly when it treated a
// sample.
TEST_F (CardEditFamilies, TrimApplyFollowsTheTrimRuleOnSamplesOfEveryLengthRateAndLoop)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    juce::StringArray rows;
    int treated = 0, refused = 0;
    for (int k = 0; k < 300; ++k)
    {
        std::vector<SampleModel> samples;
        for (int i = 0, count = 1 + below (3); i < count; ++i)
            samples.push_back (trimSample (i));
        show (std::move (samples));
        // Previews on the other cards, through their own sliders (each card keeps its within its limits).
        for (int i = 0; i < (int) mc().samples.size(); ++i)
            if (below (2) == 0)
                (below (2) == 0 ? card (i).startTrimSlider : card (i).endTrimSlider).setValue (below (4000), juce::sendNotificationSync);

        // The Cut / Fade choice is made on the way to Apply, and a preview stored past its card's
        // limits comes down when the cards refresh; only the rest tells whether a sample was treated.
        const auto before = fingerprint (mc().samples, false);
        const int clicked = below ((int) mc().samples.size());
        rows.add (applyTrimThroughTheCard (clicked, below (2) == 1, below (2) == 1, below (3) == 0,
                                           below (4) == 0 ? below (4) : logUniform (1, 8000), below (7) == 0));
        const bool changed = fingerprint (mc().samples, false) != before;
        EXPECT_EQ (mc().undoHistory.undoCount(), changed ? 1 : 0) << rows[rows.size() - 1].substring (0, 200);
        EXPECT_EQ (mc().headerHintLabel.getText().contains ("not applied"), ! changed);
        (changed ? treated : refused) += 1;
    }
    EXPECT_GT (treated, 120);
    EXPECT_GT (refused, 30);
    const auto verdict = corvanta::test::askIndependentReaderAt (
        juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/editor/tools/card_rules.py"), rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}

// 500 runs of nudges, marker drags and trims from the cards mixed with the header's Undo and Redo: the reader
// follows both stacks (five states at most, a trim that treated nothing leaves no step and no
// redo); undoing everything then brings back the first state bit for bit when no state fell off
// the stack, redoing everything the last one, and the cards show the state they stand on.
TEST_F (CardEditFamilies, UndoAndRedoOverRandomRunsOfCardEditsRestoreEveryStateExactly)
{
    if (corvanta::test::findProgram ("python3").isEmpty())
        GTEST_SKIP() << "needs python3";
    juce::StringArray rows;
    int exactStarts = 0, draggedMarkers = 0;
    for (int run = 0; run < 500; ++run)
    {
        std::vector<SampleModel> samples;
        for (int i = 0; i < 2; ++i)
        {
            auto s = rampNote ("U" + juce::String (i), 3000 + below (20000), 1 + below (2), below (2) == 0 ? 48000.0 : 44100.0);
            s.loopStart = 800 + below (1000);
            s.loopEnd = s.loopStart + 400 + below ((int) s.length - (int) s.loopStart - 500);
            s.hasExistingLoop = true;
            s.crossfadeSamples = below (2) == 0 ? 0 : below (200);
            samples.push_back (std::move (s));
        }
        show (std::move (samples));
        const auto start = mc().samples;
        const auto startPrint = fingerprint (start);
        juce::StringArray row { "undo", startPrint };
        // The oldest state undo reaches (the one standing whenever nothing was left to undo, or the
        // one an edit took its step of then), and the newest state redo reaches (the one standing
        // whenever nothing was left to redo).
        juce::String previous = startPrint, oldest = startPrint, newest = startPrint;
        int undoSteps = 0;
        const auto record = [&] (const char* kind) {
            const auto print = fingerprint (mc().samples);
            if (juce::String (kind) == "E" && undoSteps == 0)
                oldest = previous;
            else if (mc().undoHistory.undoCount() == 0)
                oldest = print;
            previous = print;
            undoSteps = mc().undoHistory.undoCount();
            if (mc().undoHistory.redoCount() == 0)
                newest = print;
            row.add (juce::String (kind) + ":" + print + ":" + juce::String (mc().undoHistory.undoCount()) + ":"
                     + juce::String (mc().undoHistory.redoCount()));
        };
        int edits = 0;
        for (int op = 0, ops = 1 + below (9); op < ops; ++op)
        {
            const int pick = below (100);
            if (pick < 30)
            {
                nudgeButton (below (2), below (8)).onClick();
                record ("E");
                ++edits;
            }
            else if (pick < 45)
            {
                // A press near a marker of a card's waveform (or beside it), a drag and the release.
                auto& view = card (below (2)).waveform;
                const auto& s = *view.getSample();
                const float xs = view.sampleToX ((double) s.loopStart), xe = view.sampleToX ((double) s.loopEnd);
                const float xc = view.sampleToX ((double) (s.loopEnd - s.crossfadeSamples));
                const int x = (int) (below (2) == 0 ? xs : xe) + below (31) - 15;
                const bool picks = x >= 0 && x < view.getWidth()
                                   && (std::abs ((float) x - xs) <= 10.0f || std::abs ((float) x - xe) <= 10.0f
                                       || (s.crossfadeSamples > 0 && std::abs ((float) x - xc) <= 10.0f));
                view.mouseDown (corvanta::test::mouseAt (view, (float) x, 50.0f));
                for (int step = 0, steps = 1 + below (3); step < steps; ++step)
                    view.mouseDrag (corvanta::test::mouseAt (view, (float) (x + below (121) - 60), 50.0f));
                view.mouseUp (corvanta::test::mouseAt (view, (float) x, 50.0f));
                // A drag that picked a marker is one undo step taken before its first write.
                record (picks ? "E" : "S");
                edits += picks ? 1 : 0;
                draggedMarkers += picks ? 1 : 0;
            }
            else if (pick < 70)
            {
                const int c = below (2);
                const bool endSide = below (2) == 1;
                auto& cd = card (c);
                (endSide ? (below (2) ? cd.endFadeButton : cd.endCutButton) : (below (2) ? cd.startFadeButton : cd.startCutButton)).onClick();
                (endSide ? cd.endTrimSlider : cd.startTrimSlider).setValue (below (3) == 0 ? 0 : below (2500), juce::sendNotificationSync);
                record ("S"); // the card keeps the Cut / Fade choice and the preview in its sample, no undo step
                (endSide ? cd.endApplyButton : cd.startApplyButton).onClick();
                const bool treatedNone = mc().headerHintLabel.getText().contains ("not applied");
                record (treatedNone ? "N" : "E");
                edits += treatedNone ? 0 : 1;
            }
            else if (pick < 88)
            {
                mc().undoButton.onClick();
                record ("U");
            }
            else
            {
                mc().redoButton.onClick();
                record ("R");
            }
        }
        const auto oldestState = oldest, newestState = newest;
        for (int i = 0; i < 8 && mc().undoHistory.canUndo(); ++i)
        {
            mc().undoButton.onClick();
            record ("U");
        }
        EXPECT_FALSE (mc().undoButton.isEnabled());
        if (edits <= EditorUndoHistory::capacity)
        {
            // Nothing fell off the stack: every bit of the state before the oldest step is back.
            EXPECT_EQ (fingerprint (mc().samples), oldestState) << row.joinIntoString (" ");
            ++exactStarts;
        }
        for (int i = 0; i < (int) mc().cards.size(); ++i)
        {
            const auto& s = mc().samples[(size_t) i];
            EXPECT_TRUE (card (i).infoLabel.getText().contains ("Loopstart " + juce::String (s.loopStart) + " samples"));
            EXPECT_EQ ((int) card (i).startTrimSlider.getValue(), s.trimStartPreview);
        }
        for (int i = 0; i < 8 && mc().undoHistory.canRedo(); ++i)
        {
            mc().redoButton.onClick();
            record ("R");
        }
        EXPECT_EQ (fingerprint (mc().samples), newestState) << "redoing everything brings back the newest state: " << row.joinIntoString (" ");
        EXPECT_FALSE (mc().redoButton.isEnabled());
        rows.add (row.joinIntoString ("\t"));
    }
    EXPECT_GT (exactStarts, 300);
    EXPECT_GT (draggedMarkers, 200);
    const auto verdict = corvanta::test::askIndependentReaderAt (
        juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/editor/tools/card_rules.py"), rows);
    EXPECT_TRUE (verdict.agreed) << verdict.report;
}
