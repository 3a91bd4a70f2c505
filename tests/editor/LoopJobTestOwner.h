#pragma once

// A stand-in editor for the loop jobs: a plain component that holds a sample list, a five-deep
// undo stack and the loop creator's settings, records what the jobs tell it, keeps region
// questions and delayed calls for the test to answer or run, and pumps the message loop.

#include "base/Settings.h"
#include "editor/EditorLoopJobs.h"
#include "loop/LoopAcceptance.h"
#include "tests/common/AudioTestSupport.h"
#include "tests/common/TestSupport.h"
#include "tests/loop/LoopFixtures.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

namespace corvanta::test
{
/** The loop creator's algorithm numbers, as its settings hold them. */
constexpr int flux = 0, xray = 1, helix = 2;

struct LoopJobTestOwner : juce::Component, EditorLoopJobOwner
{
    std::vector<SampleModel> samples;
    LoopCreatorSettings settings;
    int focused = -1;
    std::vector<std::vector<SampleModel>> undoStack;
    uint64_t listGeneration = 0;

    juce::StringArray statusTexts;
    std::optional<float> seamQuality;
    juce::String seamLabel { "Seamless Match: --" };
    std::vector<int> focusHistory;
    bool findLoopButtonEnabled = true;
    int refreshAllCount = 0;
    int linearCurveShown = 0;
    /** Called at every status text, with the text (lets a test act at a given moment). */
    std::function<void (const juce::String&)> onStatus;

    std::optional<juce::MessageBoxOptions> lastPrompt;
    std::function<void (int)> promptAnswer;
    std::vector<std::pair<int, std::function<void()>>> delayedCalls;

    // Last, so it goes first: its destructor joins the job threads while everything above exists.
    EditorLoopJobs jobs { *this, *this };

    std::vector<SampleModel>& loopJobSamples() override { return samples; }
    LoopCreatorSettings loopCreatorSettings() const override { return settings; }
    uint64_t sampleListGeneration() const override { return listGeneration; }
    int focusedSampleIndex() const override { return focused; }
    void setFocusedSampleIndexOnly (int index) override { focused = index; }
    void focusSample (int index) override
    {
        focused = index;
        focusHistory.push_back (index);
    }
    void pushUndoSnapshot() override
    {
        undoStack.push_back (samples);
        if (undoStack.size() > 5)
            undoStack.erase (undoStack.begin());
    }
    void showLoopJobStatus (const juce::String& text) override
    {
        statusTexts.add (text);
        if (onStatus)
            onStatus (text);
    }
    void showFocusedSeamQuality (std::optional<float> quality, const juce::String& labelText) override
    {
        seamQuality = quality;
        seamLabel = labelText;
    }
    void refreshCard (int, bool) override {}
    void refreshAllCards (bool) override { ++refreshAllCount; }
    void repaintFocusedWaveform() override {}
    void syncLoopControlsFromSelected() override {}
    void updateSampleInfoPanel() override {}
    void setFindLoopButtonEnabled (bool enabled) override { findLoopButtonEnabled = enabled; }
    void loopJobStateChanged (bool) override {}
    void showLinearCrossfadeCurve() override { ++linearCurveShown; }
    void showRegionPrompt (const juce::MessageBoxOptions& options, std::function<void (int)> onResult) override
    {
        lastPrompt = options;
        promptAnswer = std::move (onResult);
    }
    void scheduleLoopJobRetry (int milliseconds, std::function<void()> f) override
    {
        delayedCalls.emplace_back (milliseconds, std::move (f));
    }
    /** Batch steps after the first, each sent to a later turn (they still run, on the real timer). */
    int batchStepsScheduled = 0;
    void scheduleNextBatchStep (std::function<void()> f) override
    {
        ++batchStepsScheduled;
        EditorLoopJobOwner::scheduleNextBatchStep (std::move (f));
    }

    /** Undo as the editor does it: the list is replaced and the jobs are told. */
    void undo()
    {
        ASSERT_FALSE (undoStack.empty());
        samples = undoStack.back();
        undoStack.pop_back();
        jobs.sampleListReplaced();
    }

    /** Runs the delayed calls queued so far, in order (their delays are not waited for). */
    void runDelayedCalls()
    {
        auto calls = std::move (delayedCalls);
        delayedCalls.clear();
        for (auto& call : calls)
            call.second();
    }
};

/** Pumps the message loop until `done` holds; false when it did not within a generous bound. */
inline bool pumpUntil (const std::function<bool()>& done, int boundMs = 120000)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) boundMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    return true;
}

/** Pumps until the owner's job has ended and the messages it left have run. */
inline bool pumpUntilIdle (LoopJobTestOwner& owner)
{
    const bool ended = pumpUntil ([&] { return ! owner.jobs.isRunning(); });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    return ended;
}

/** A periodic stereo note (period 100, flat sustain) at 48 kHz as a sample with the given loop. */
inline SampleModel periodicSample (double sustainSeconds, int64_t loopStart, int64_t loopEnd,
                                   const juce::String& name = "Note.wav")
{
    PeriodicNoteSpec shape;
    shape.sampleRate = 48000.0;
    shape.sustainSeconds = sustainSeconds;
    shape.releaseSeconds = 0.1;
    shape.silenceSeconds = 0.05;
    shape.numChannels = 2;
    const auto note = makePeriodicNote (shape);
    SampleModel s;
    s.sampleRate = note.sampleRate;
    s.numberOfChannels = 2;
    s.length = note.buffer.getNumSamples();
    s.audio = note.buffer;
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.hasExistingLoop = loopEnd > loopStart;
    s.fileName = name;
    return s;
}

/** The loop covers whole periods of the flat sustain: the frame after the loop repeats its start.
    A Helix loop is heard through its blend, whose fades over sides in phase add up to more than
    one: it is checked as played too, lifting the level before the jump by no more than its blend
    does over sides in phase. */
inline void expectWholePeriodLoopInSustain (const SampleModel& s, int period = 100)
{
    const auto& audio = s.audio.get();
    const int start = (int) s.loopStart, end = (int) s.loopEnd;
    ASSERT_TRUE (s.hasExistingLoop);
    ASSERT_GT (end, start + 2);
    ASSERT_LT (end, audio.getNumSamples());
    EXPECT_EQ ((end - start) % period, 0) << s.fileName << " " << start << ".." << end;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        EXPECT_EQ (audio.getSample (ch, end), audio.getSample (ch, start)) << s.fileName << " channel " << ch;
    if (s.helixMode)
    {
        const LoopJudge judge (s);
        const auto played = judge.played ({ start, end });
        EXPECT_GT (played.crossfade, 0) << s.fileName;
        EXPECT_LE (played.levelStepDb, 1.0 + inPhaseBlendLiftDb (s.helixBlendPreset)) << s.fileName << " " << start << ".." << end;
        EXPECT_LE (played.dipDb, 1.0f) << s.fileName << " " << start << ".." << end;
        EXPECT_LE (played.seamStepRatio, 2.0f) << s.fileName << " " << start << ".." << end;
        EXPECT_TRUE (judge.endsInSustain ({ start, end })) << s.fileName << " " << start << ".." << end;
    }
}

/** A test with its own settings folder (the Easy windows read the settings). */
class LoopJobTest : public ::testing::Test
{
protected:
    TempFolder folder;
    ScopedUserDataFolderForTesting useTemp { folder.folder };
};
} // namespace corvanta::test
