// The loop jobs in the main window: the header's Find Loop, Apply to all with its progress in the
// overlay and its undo, the region prompts, and the window closed while a job runs.

#include "base/Settings.h"
#include "common/TestSupport.h"
#include "loop/LoopAcceptance.h"
#include "mainwindow/MainComponent.h"
#include "mainwindow/MainWindowTestSupport.h"
#include "tests/editor/FineTuneHold.h"
#include "tests/import/ReleaseNotes.h"
#include "tests/loop/LoopFixtures.h"

#include <gtest/gtest.h>

namespace
{
bool pumpUntilBounded (const std::function<bool()>& done, int boundMs = 120000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    while (! done() && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return done();
}

SampleModel periodicNote (double sustainSeconds, const juce::String& name)
{
    corvanta::test::PeriodicNoteSpec shape;
    shape.sampleRate = 48000.0;
    shape.sustainSeconds = sustainSeconds;
    shape.numChannels = 2;
    const auto note = corvanta::test::makePeriodicNote (shape);
    SampleModel s;
    s.sampleRate = note.sampleRate;
    s.numberOfChannels = 2;
    s.length = note.buffer.getNumSamples();
    s.audio = note.buffer;
    s.loopStart = s.length * 3 / 10;
    s.loopEnd = s.length * 6 / 10;
    s.hasExistingLoop = true;
    s.fileName = name;
    return s;
}

/** Whole periods of the fixture's flat sustain. A Helix loop is heard through its blend, whose
    fades over sides in phase add up to more than one: it is checked as played too, lifting the
    level before the jump by no more than its blend does over sides in phase. */
void expectWholePeriodLoop (const SampleModel& s)
{
    const int start = (int) s.loopStart, end = (int) s.loopEnd;
    ASSERT_GT (end, start + 2);
    EXPECT_EQ ((end - start) % 100, 0) << s.fileName;
    EXPECT_EQ (s.audio.get().getSample (0, end), s.audio.get().getSample (0, start)) << s.fileName;
    if (s.helixMode)
    {
        const corvanta::LoopJudge judge (s);
        const auto played = judge.played ({ start, end });
        EXPECT_GT (played.crossfade, 0) << s.fileName;
        EXPECT_LE (played.levelStepDb, 1.0 + corvanta::test::inPhaseBlendLiftDb (s.helixBlendPreset))
            << s.fileName << " " << start << ".." << end;
        EXPECT_LE (played.dipDb, 1.0f) << s.fileName << " " << start << ".." << end;
        EXPECT_LE (played.seamStepRatio, 2.0f) << s.fileName << " " << start << ".." << end;
        EXPECT_TRUE (judge.endsInSustain ({ start, end })) << s.fileName;
    }
}

using corvanta::test::writeComponentSnapshot;

juce::TextButton* buttonWithText (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
            return b;
        if (auto* found = buttonWithText (*child, text))
            return found;
    }
    return nullptr;
}

struct LoopJobsGui : ::testing::Test
{
    corvanta::test::TempFolder temp;
    ScopedUserDataFolderForTesting dataFolder { temp.file ("Corvanta") };
    std::unique_ptr<MainComponent> mc = std::make_unique<MainComponent>();

    void SetUp() override { mc->setSize (1400, 900); }
    void TearDown() override { corvanta::test::dismissAllAlerts(); }

    void load (std::initializer_list<double> sustains)
    {
        int n = 0;
        for (double seconds : sustains)
            mc->samples.push_back (periodicNote (seconds, "Note" + juce::String (++n) + ".wav"));
        mc->selectedSampleIndex = 0;
        mc->rebuildSampleCards();
        mc->resized();
    }

    std::vector<std::pair<int64_t, int64_t>> loops() const
    {
        std::vector<std::pair<int64_t, int64_t>> result;
        for (const auto& s : mc->samples)
            result.emplace_back (s.loopStart, s.loopEnd);
        return result;
    }
};
} // namespace

TEST_F (LoopJobsGui, HeaderFindLoopSearchesTheFocusedSampleWithTheOverlayShowingIt)
{
    load ({ 1.0 });
    mc->samples[0].hasExistingLoop = false;
    mc->samples[0].loopStart = mc->samples[0].loopEnd = 0;
    // The card shows its waveform, as it does by the time a user clicks, before the search starts.
    corvanta::test::settledSnapshot (*mc);
    mc->findLoopButton.onClick();
    ASSERT_TRUE (mc->editorJobRunning.load());
    EXPECT_FALSE (mc->findLoopButton.isEnabled());
    EXPECT_EQ (mc->editorJobMessage.get(), "Find loop: Note1.wav");
    EXPECT_LT (mc->editorJobProgress.load(), 0.0);
    writeComponentSnapshot (*mc, "loop_job_find_loop_1400x900");

    ASSERT_TRUE (pumpUntilBounded ([&] { return ! mc->editorJobRunning.load(); }));
    expectWholePeriodLoop (mc->samples[0]);
    EXPECT_TRUE (mc->findLoopButton.isEnabled());
    EXPECT_EQ (mc->headerHintLabel.getText(), "Loop found for selected sample.");
    EXPECT_TRUE (mc->seamlessMatchLabel.getText().startsWith ("Seamless Match: "));
    EXPECT_NE (mc->seamlessMatchLabel.getText(), "Seamless Match: --");
    EXPECT_TRUE (mc->editorJobMessage.get().isEmpty());
}

TEST_F (LoopJobsGui, ApplyToAllShowsItsProgressAndOneUndoRestoresEveryLoop)
{
    load ({ 1.0, 0.6, 0.8, 0.7 });
    const auto before = loops();
    mc->applySelectedToAll (0, MainComponent::ApplyToAllRegionPolicy::useFocusedProportionally);
    ASSERT_TRUE (mc->editorJobRunning.load());
    ASSERT_TRUE (pumpUntilBounded ([&] { return mc->editorJobProgress.load() > 0.5 || ! mc->editorJobRunning.load(); }));
    if (mc->editorJobRunning.load())
    {
        EXPECT_EQ (mc->editorJobMessage.get(), "Apply to all...");
        writeComponentSnapshot (*mc, "loop_job_apply_to_all_1400x900");
    }
    ASSERT_TRUE (pumpUntilBounded ([&] { return ! mc->editorJobRunning.load(); }));
    for (const auto& s : mc->samples)
        expectWholePeriodLoop (s);
    EXPECT_EQ (mc->headerHintLabel.getText(),
               "Apply To All: reference file fractions on all cards, then Find loop (same as button) per sample.");
    EXPECT_LT (mc->editorJobProgress.load(), 0.0);

    ASSERT_TRUE (mc->undoButton.isEnabled());
    mc->undo();
    EXPECT_EQ (loops(), before);
}

TEST_F (LoopJobsGui, RegionPromptsStartTheChosenJob)
{
    load ({ 0.5, 0.5 });
    mc->onApplyToAllClicked();
    auto* alert = corvanta::test::findVisibleAlert ("Apply to all - Regions");
    ASSERT_NE (alert, nullptr);
    writeComponentSnapshot (*alert, "apply_to_all_region_prompt");
    auto* keep = buttonWithText (*alert, "Keep per-sample");
    ASSERT_NE (keep, nullptr);
    keep->triggerClick();
    // The click lands on a later turn of the message loop, and the job may run and end within
    // that same turn: what it leaves behind says it ran.
    ASSERT_TRUE (pumpUntilBounded ([&] {
        return ! mc->editorJobRunning.load() && mc->headerHintLabel.getText().startsWith ("Apply To All:");
    }));

    mc->loopCreatorAlgorithm = 2;
    mc->loopJobs.promptApplyHelixRegionPolicyAndRun (0);
    alert = corvanta::test::findVisibleAlert ("Apply Helix - Regions");
    ASSERT_NE (alert, nullptr);
    writeComponentSnapshot (*alert, "apply_helix_region_prompt");
    auto* cancel = buttonWithText (*alert, "Cancel");
    ASSERT_NE (cancel, nullptr);
    cancel->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (mc->editorJobRunning.load()) << "Cancel starts nothing";
}

TEST_F (LoopJobsGui, ClosingTheWindowWhileAJobRunsJoinsItsThreads)
{
    load ({ 0.8, 0.6, 0.7 });
    mc->loopCreatorAlgorithm = 2;
    // The fine tune waits before its last note, so the window closes with its worker running
    // (beside the mapping worker it took over from and the ticker).
    const auto hold = corvanta::test::holdHelixFineTuneAt (mc->loopJobs, 2);
    mc->runHelixApplyFromSelectedRange (MainComponent::ApplyToAllRegionPolicy::useFocusedProportionally);
    ASSERT_TRUE (mc->editorJobRunning.load());
    ASSERT_TRUE (pumpUntilBounded ([&] { return hold->reached.load(); }));
    EXPECT_TRUE (mc->editorJobRunning.load());
    EXPECT_TRUE (mc->editorJobMessage.get().startsWith ("Helix: per-note")) << mc->editorJobMessage.get();
    mc.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

TEST_F (LoopJobsGui, CardFindLoopRefreshesItsCardAndUndoDuringApplyToAllEndsTheJob)
{
    load ({ 0.8, 0.6, 0.7 });
    ASSERT_EQ (mc->cards.size(), 3u);
    auto& card = *mc->cards[1];
    card.onFindLoop (card);
    EXPECT_EQ (mc->selectedSampleIndex, 1);
    ASSERT_TRUE (mc->editorJobRunning.load());
    ASSERT_TRUE (pumpUntilBounded ([&] { return ! mc->editorJobRunning.load(); }));
    expectWholePeriodLoop (mc->samples[1]);
    EXPECT_EQ (&card.sample(), &mc->samples[1]);
    EXPECT_EQ (mc->headerHintLabel.getText(), "Loop found for selected sample.");
    // The card as the user then sees it: the found loop's preview landed.
    corvanta::test::writeSnapshotImage (corvanta::test::settledSnapshot (*mc), "loop_job_after_card_find_loop_1400x900");

    const auto before = loops();
    mc->applySelectedToAll (1, MainComponent::ApplyToAllRegionPolicy::useFocusedProportionally);
    mc->undo(); // while it plans: the restored list stays as it was
    ASSERT_TRUE (pumpUntilBounded ([&] { return ! mc->editorJobRunning.load(); }));
    EXPECT_EQ (loops(), before);
    EXPECT_NE (mc->headerHintLabel.getText(),
               "Apply To All: reference file fractions on all cards, then Find loop (same as button) per sample.");
    EXPECT_TRUE (mc->findLoopButton.isEnabled());
}

TEST_F (LoopJobsGui, AfterAMovedXrayLoopTheHeaderReadsTheWordOfTheLoopFindLoopWrote)
{
    // Notes as a player records them, with their releases, in the Expert editor with X-ray and the
    // release tail on. On each: Find Loop, then the user moves the loop (its card renders the moved
    // loop), then Find Loop again. The header's word is then the card's word for the loop Find Loop
    // wrote: both judge that loop as it plays, never the render of the loop it replaced.
    using corvanta::test::ReleaseKind;
    const std::pair<ReleaseKind, int> notes[] = { { ReleaseKind::breathing, 45 }, { ReleaseKind::breathing, 69 },
                                                  { ReleaseKind::vibrato, 52 },   { ReleaseKind::harmonic, 64 },
                                                  { ReleaseKind::piano, 48 },     { ReleaseKind::unsteady, 60 },
                                                  { ReleaseKind::chorusPair, 72 }, { ReleaseKind::noisy, 57 } };
    for (const auto& [kind, key] : notes)
    {
        const auto note = corvanta::test::makeReleaseNote ({ kind, 48000.0, 2, 3.0, 0.5, 0.15, key });
        SampleModel s;
        s.fileName = juce::String (note.name).replace ("/", "-") + ".wav";
        s.format = "wav";
        s.sampleRate = note.sampleRate;
        s.numberOfChannels = 2;
        s.audio = note.buffer;
        s.length = note.buffer.getNumSamples();
        s.rootNote = note.rootNote;
        mc->samples.push_back (std::move (s));
    }
    mc->expertMode = true;
    mc->selectedSampleIndex = 0;
    mc->rebuildSampleCards();
    mc->resized();
    mc->selectLoopCreatorAlgorithm (1);
    mc->releaseTailToggle.setToggleState (true, juce::dontSendNotification);
    mc->releaseTailToggle.onClick();

    const auto findLoopAndSettle = [this] {
        mc->findLoopButton.onClick();
        ASSERT_TRUE (pumpUntilBounded ([&] { return ! mc->editorJobRunning.load(); }));
        corvanta::test::settleLoopPreviews (*mc);
    };
    for (int i = 0; i < (int) mc->samples.size(); ++i)
    {
        SCOPED_TRACE (mc->samples[(size_t) i].fileName);
        mc->selectSample (i);
        findLoopAndSettle();
        ASSERT_TRUE (mc->samples[(size_t) i].hasExistingLoop);
        // A third of a period later, as a drag of both markers leaves it.
        const int moved = std::max (1, (int) std::lround (48000.0 / (440.0 * std::pow (2.0, (mc->samples[(size_t) i].rootNote - 69) / 12.0)) / 3.0));
        mc->nudgeSelectedLoop (moved, moved);
        corvanta::test::settleLoopPreviews (*mc);
        findLoopAndSettle();

        const auto& card = *mc->cards[(size_t) i];
        ASSERT_FALSE (card.isLoopPreviewPending());
        ASSERT_TRUE (card.seamQualityLabel.isVisible());
        EXPECT_EQ (mc->seamlessMatchLabel.getText(), "Seamless Match: " + card.seamQualityLabel.getText())
            << "loop " << mc->samples[(size_t) i].loopStart << ".." << mc->samples[(size_t) i].loopEnd;
    }
    mc->headerCollapsed = false;
    mc->updateHeaderCollapseChevron();
    mc->resized();
    writeComponentSnapshot (*mc, "loop_job_header_word_after_moved_xray_loop_1400x900");
    writeComponentSnapshot (*mc->cards[(size_t) mc->selectedSampleIndex], "loop_job_card_after_moved_xray_loop");
}
