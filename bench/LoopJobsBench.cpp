// Apply to all over 20 stereo notes of 3 s at 48 kHz with Helix. The whole job (planning, the
// first message-thread step, 20 searches, the second step, with the message loop pumped) should
// take at most the 20 searches alone plus 5 %; each message-thread step at most 10 ms.
//
// BM_ApplyToAll/20x3s: the job as the editor runs it, start to end.
// BM_ApplyToAllSearches/20x3s: the same 20 searches, one after another, nothing else.
// BM_ApplyToAllStep/store/20x3s and /finish/20x3s: the work of the two message-thread steps (the
// windows written by identity; the results written back by identity).

#include "base/Settings.h"
#include "editor/EditorLoopJobs.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace corvanta;

/** A stereo note with an exactly periodic, slightly decaying sustain. */
SampleModel benchNote (int period, double seconds, double rate)
{
    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> b (2, frames);
    // At 48 kHz the attack is 1440 frames and the release 4800.
    const int attack = (int) (0.03 * rate), release = (int) (0.1 * rate);
    for (int i = 0; i < frames; ++i)
    {
        // Taking the phase from i % period gives every cycle the same values, with no rounding
        // drift. Between attack and release the level is constant, so samples one period apart are
        // equal there.
        const double phase = juce::MathConstants<double>::twoPi * (i % period) / period;
        double v = 0.5 * std::sin (phase) + 0.2 * std::sin (2.0 * phase + 0.7) + 0.1 * std::sin (3.0 * phase + 1.9);
        if (i < attack)
            v *= (double) i / attack;
        else if (i > frames - release)
            v *= (double) (frames - i) / release;
        b.setSample (0, i, (float) v);
        b.setSample (1, i, (float) (0.8 * v));
    }
    SampleModel s;
    s.sampleRate = rate;
    s.numberOfChannels = 2;
    s.length = frames;
    s.audio = std::move (b);
    // For 3 s at 48 kHz this is 48000 to 96000. The step benchmark later hands these points to
    // isSameRecord as part of a note's identity.
    s.loopStart = frames / 3;
    s.loopEnd = frames * 2 / 3;
    s.hasExistingLoop = true;
    s.fileName = "Note" + juce::String (period) + ".wav";
    return s;
}

std::vector<SampleModel> benchNotes()
{
    std::vector<SampleModel> notes;
    // Periods run from 90 to 223 frames in steps of 7, so no two notes have the same audio.
    for (int i = 0; i < 20; ++i)
        notes.push_back (benchNote (90 + 7 * i, 3.0, 48000.0));
    return notes;
}

// The one source of settings for the job, the bare searches and the steps. The 5 % comparison
// holds only while all of them use the same values.
LoopCreatorSettings helixSettings()
{
    LoopCreatorSettings s;
    s.expertMode = true;
    s.algorithm = 2;
    s.helixAssistPercent = 40;
    return s;
}

// Stands in for the editor. Only the samples, the settings and the focused index do anything; the
// empty callbacks keep drawing, undo and status text out of the figures.
struct BenchOwner : juce::Component, EditorLoopJobOwner
{
    std::vector<SampleModel> samples;
    int focused = 0;
    // Declared after samples and focused, so those exist before jobs receives this owner and
    // outlive it on destruction.
    EditorLoopJobs jobs { *this, *this };

    std::vector<SampleModel>& loopJobSamples() override { return samples; }
    LoopCreatorSettings loopCreatorSettings() const override { return helixSettings(); }
    int focusedSampleIndex() const override { return focused; }
    void setFocusedSampleIndexOnly (int i) override { focused = i; }
    void focusSample (int i) override { focused = i; }
    void pushUndoSnapshot() override {}
    void showLoopJobStatus (const juce::String&) override {}
    void showFocusedSeamQuality (std::optional<float>, const juce::String&) override {}
    void refreshCard (int, bool) override {}
    void refreshAllCards (bool) override {}
    void repaintFocusedWaveform() override {}
    void syncLoopControlsFromSelected() override {}
    void updateSampleInfoPanel() override {}
    void setFindLoopButtonEnabled (bool) override {}
    void loopJobStateChanged (bool) override {}
    void showLinearCrossfadeCurve() override {}
};

// Member order matters: JUCE is initialised first and shut down last, and the test data folder is
// in force between. The destructor body runs before any member goes, so the folder is deleted
// while its path is still held. TemporaryFile only picks a path, hence the explicit
// createDirectory.
struct Environment
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::TemporaryFile dataFolder;
    ScopedUserDataFolderForTesting scopedFolder { dataFolder.getFile() };
    Environment() { dataFolder.getFile().createDirectory(); }
    ~Environment() { dataFolder.getFile().deleteRecursively(); }
};

void applyToAllJob (benchmark::State& state)
{
    Environment env;
    const auto notes = benchNotes();
    for (auto _ : state)
    {
        // A fresh owner for each pass, so every job starts from the original loops. Setting it up
        // is part of the timed work.
        BenchOwner owner;
        owner.samples = notes;
        owner.jobs.applySelectedToAll (0, ApplyToAllRegionPolicy::UseFocusedSample);
        // This thread is the message thread, so the job's steps on it run only while messages are
        // pumped here. Each turn lasts about 1 ms, which is also how late the end may be noticed.
        while (owner.jobs.isRunning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        benchmark::DoNotOptimize (owner.samples.back().loopEnd);
    }
}

void applyToAllSearches (benchmark::State& state)
{
    Environment env;
    const auto notes = benchNotes();
    const auto task = makeApplyToAllTask (notes[0], 0, helixSettings(), ApplyToAllRegionPolicy::UseFocusedSample);
    for (auto _ : state)
    {
        // Planning and storing the windows belongs to the job's first step, so it is done off the
        // clock. The copies are renewed because the searches write their loops into them.
        state.PauseTiming();
        auto copies = notes;
        for (int i = 0; i < (int) copies.size(); ++i)
            if (auto w = planApplyToAllWindow (copies[(size_t) i], i, task))
                storeApplyToAllWindow (copies[(size_t) i], *w, task);
        state.ResumeTiming();
        LoopEngine engine (1);
        for (int i = 0; i < (int) copies.size(); ++i)
            refineApplyToAllSample (engine, copies[(size_t) i], i, task);
        benchmark::DoNotOptimize (copies.back().loopEnd);
    }
}

void applyToAllStep (benchmark::State& state)
{
    const bool finish = state.range (0) == 1;
    const auto notes = benchNotes();
    const auto task = makeApplyToAllTask (notes[0], 0, helixSettings(), ApplyToAllRegionPolicy::UseFocusedSample);
    // Planned once, ahead of the timing, so the store case measures only the identity check and
    // the write.
    std::vector<ApplyToAllWindow> windows;
    for (int i = 0; i < (int) notes.size(); ++i)
        if (auto w = planApplyToAllWindow (notes[(size_t) i], i, task))
            windows.push_back (*w);
    // Plays the part of finished searches: the audio is that of the notes, and the loop end moves
    // from 96000 to 95900 so there is a change to write back.
    auto results = notes;
    for (auto& r : results)
        r.loopEnd -= 100;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Both steps alter the live records, while the identity check is given the original loop
        // points. Each pass therefore needs records that still carry them, or later passes could
        // skip the writes being measured.
        auto live = notes;
        state.ResumeTiming();
        if (finish)
        {
            for (size_t i = 0; i < live.size(); ++i)
                if (isSameRecord (live[i], results[i].audio, notes[i].loopStart, notes[i].loopEnd))
                    copyLoopFields (live[i], results[i]);
        }
        else
        {
            // A note without a plan has no entry here, so the record is found by sampleIndex and
            // not by the position in windows.
            for (const auto& w : windows)
                if (isSameRecord (live[(size_t) w.sampleIndex], notes[(size_t) w.sampleIndex].audio,
                                  notes[(size_t) w.sampleIndex].loopStart, notes[(size_t) w.sampleIndex].loopEnd))
                    storeApplyToAllWindow (live[(size_t) w.sampleIndex], w, task);
        }
        benchmark::DoNotOptimize (live.back().loopEnd);
    }
}
} // namespace

// Wall-clock time, because CPU time of the main thread would leave out work done on other threads.
// The searches below use it too, so the two compare.
BENCHMARK (applyToAllJob)->Name ("BM_ApplyToAll/20x3s")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK (applyToAllSearches)->Name ("BM_ApplyToAllSearches/20x3s")->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
// One function serves both steps: argument 0 stores the windows, 1 writes the results back. The
// library also appends the argument to the name, as in BM_ApplyToAllStep/store/20x3s/0.
BENCHMARK (applyToAllStep)->Name ("BM_ApplyToAllStep/store/20x3s")->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (applyToAllStep)->Name ("BM_ApplyToAllStep/finish/20x3s")->Arg (1)->Unit (benchmark::kMicrosecond);
