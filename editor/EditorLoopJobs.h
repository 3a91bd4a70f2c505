#pragma once

// The editor's loop jobs: Find loop for the focused sample, a batch of Find loops, Apply to all
// and Apply Helix. At most one runs at a time; they share the running flag, the generation and the
// overlay's progress and text.
//
// Threads and lifetime:
// - Message thread: every public method, the owner's callbacks, every write to a live sample.
// - One worker at a time (`worker`) and one progress ticker (`ticker`), both owned here; never
//   detached. A thread whose slot is reused, and a batch's prefetch pool that is let go of, are
//   handed to RetiredWorkers, which joins them off the message thread; only the destructor waits
//   for them (at most one search each). The worker reads only its request (sample copies that
//   share their audio, copied settings) and its job context; it also plans its search.
// - Each job has a LoopJobContext shared with its threads: cancel token, generation, progress and
//   text. Messages back carry a SafePointer to the owner's component and the context; they do
//   nothing once the component is gone or the context is no longer the current job's.
// - A result is written only to the record it came from: the live record must still share its
//   audio storage with the job's copy and hold the loop points (all 64 bits) the job started from,
//   and the generation must be unchanged. The generation advances at every job start and whenever
//   the owner replaces the sample list (sampleListReplaced: undo, redo, import, session load).
// - Every exit path of a job (done, stale, cancelled, failed) ends it on the message thread, so the
//   running flag never stays set.
//
// This controller is meant to be a member of the owner's component: its destructor cancels and
// joins while the component still exists, and the component outlives every message it posts.

#include "base/LaterTurn.h"
#include "editor/BatchSearchPrefetch.h"
#include "editor/LoopJobPlanning.h"
#include "editor/RetiredWorkers.h"
#include "model/SampleModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvanta
{
/** The shared state of one loop job, held by the controller and the job's threads. */
struct LoopJobContext
{
    LoopJobContext (uint64_t g, uint64_t listG) : generation (g), listGeneration (listG) {}

    const uint64_t generation;
    /** The owner's sample-list generation when the job started. */
    const uint64_t listGeneration;
    std::atomic<bool> cancel { false };
    /** Below 0 the overlay shows a spinner, 0..1 a progress bar. */
    std::atomic<double> progress { -1.0 };
    /** Cleared at the job's end; the ticker stops with it. */
    std::atomic<bool> active { true };

    void setMessage (const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock (messageLock);
        message = text;
    }
    juce::String getMessage() const
    {
        const std::lock_guard<std::mutex> lock (messageLock);
        return message;
    }

    /** The job ended: clears `active` and wakes the ticker. */
    void finish()
    {
        active = false;
        wakeTicker();
    }
    /** Sets the token, clears `active` and wakes the ticker. */
    void stop()
    {
        cancel = true;
        active = false;
        wakeTicker();
    }
    /** The ticker's sleep until `deadline`; returns false once the job stopped. */
    bool sleepUntil (std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock (wakeLock);
        return ! wake.wait_until (lock, deadline, [this] { return ! active.load() || cancel.load(); });
    }

private:
    /** Taking the lock orders the flag writes before the ticker's next look at them. */
    void wakeTicker()
    {
        {
            const std::lock_guard<std::mutex> lock (wakeLock);
        }
        wake.notify_all();
    }

    mutable std::mutex messageLock;
    juce::String message;
    std::mutex wakeLock;
    std::condition_variable wake;
};

/** What the loop jobs need of the editor that owns the samples, the cards and the header. Every
    call comes on the message thread. */
class EditorLoopJobOwner
{
public:
    virtual ~EditorLoopJobOwner() = default;

    /** The live sample list. */
    virtual std::vector<SampleModel>& loopJobSamples() = 0;
    /** A number the owner advances whenever it replaces its sample list. A job whose list
        generation changed lands nothing, as after sampleListReplaced (which also stops its worker). */
    virtual uint64_t sampleListGeneration() const { return 0; }
    /** The editor mode and the loop creator's settings now. */
    virtual LoopCreatorSettings loopCreatorSettings() const = 0;

    virtual int focusedSampleIndex() const = 0;
    /** Stores the focused index alone (no other effect of a focus change). */
    virtual void setFocusedSampleIndexOnly (int index) = 0;
    /** A full focus change: list row, layer selector, the focused view, the loop controls, the info panel. */
    virtual void focusSample (int index) = 0;

    virtual void pushUndoSnapshot() = 0;
    virtual void showLoopJobStatus (const juce::String& text) = 0;
    /** The header's seam quality: a value (1 = perfect) with its label text, or none ("--"). */
    virtual void showFocusedSeamQuality (std::optional<float> quality, const juce::String& labelText) = 0;

    /** The card of one sample re-reads its model; with `rebuildPreview` it renders its loop first. */
    virtual void refreshCard (int sampleIndex, bool rebuildPreview) = 0;
    virtual void refreshAllCards (bool rebuildPreview) = 0;
    virtual void repaintFocusedWaveform() = 0;
    virtual void syncLoopControlsFromSelected() = 0;
    virtual void updateSampleInfoPanel() = 0;
    virtual void setFindLoopButtonEnabled (bool enabled) = 0;
    /** A job started (the overlay's 33 ms timer starts) or ended (it may stop); repaint. */
    virtual void loopJobStateChanged (bool running) = 0;
    /** The job's display moved on (the ticker's beat): repaint what shows it, `anchor` by default. */
    virtual void repaintLoopJobDisplay (juce::Component& anchor) { anchor.repaint(); }
    /** The header's curve selector shows "Linear" and only the "/" button is on, without notification. */
    virtual void showLinearCrossfadeCurve() = 0;

    /** Shows a region question; `onResult` gets 1, 2 or 0 (the third button or a closed window). */
    virtual void showRegionPrompt (const juce::MessageBoxOptions& options, std::function<void (int)> onResult)
    {
        juce::AlertWindow::showAsync (options, std::move (onResult));
    }
    /** Runs `f` on the message thread after `milliseconds`. */
    virtual void scheduleLoopJobRetry (int milliseconds, std::function<void()> f)
    {
        juce::Timer::callAfterDelay (milliseconds, std::move (f));
    }
    /** Runs `f` on the message thread in a later turn than this one: the next step of a batch.
        A message posted now, or a timer due before the turn ends, would run in the same turn on
        Linux (JUCE runs its queue until it is empty), so a batch whose searches are ready would run
        all its steps in one turn while the window neither paints nor takes input. */
    virtual void scheduleNextBatchStep (std::function<void()> f)
    {
        LaterTurn::call (std::move (f));
    }
};

class EditorLoopJobs
{
public:
    /** `anchor` is the owner's component: the jobs' messages are guarded by it, and it repaints
        for the overlay. It must outlive this object. */
    EditorLoopJobs (EditorLoopJobOwner& owner, juce::Component& anchor);
    /** Cancels the running job and joins its threads (at most one search). */
    ~EditorLoopJobs();

    EditorLoopJobs (const EditorLoopJobs&) = delete;
    EditorLoopJobs& operator= (const EditorLoopJobs&) = delete;

    //==============================================================================================
    // The state the busy overlay and the other tools read.
    bool isRunning() const noexcept { return running; }
    double getProgress() const noexcept { return job != nullptr ? job->progress.load() : -1.0; }
    juce::String getMessage() const { return job != nullptr ? job->getMessage() : juce::String(); }
    uint64_t getGeneration() const noexcept { return generation; }

    /** The owner replaced its sample list: results of the running job no longer land, and its
        worker stops at the next sample. The job still ends through its own end message. */
    void sampleListReplaced();

    //==============================================================================================
    // Find loop.
    void runFindLoopForSelected();
    void applyFindLoopResult (const FindLoopTaskResult& result);
    void endFindLoopJob (int sampleIndex);

    //==============================================================================================
    // Apply to all.
    void promptApplyToAllRegionPolicyAndRun (int sampleIndex);
    /** With `only` (positions in the list), the other samples are neither searched nor changed. */
    void applySelectedToAll (int sampleIndex, ApplyToAllRegionPolicy policy, std::vector<int> only = {});
    /** Every looped sample takes the loop creator's algorithm, without a search. */
    void applyLoopAlgorithmToAllSamples();
    /** The same for the samples at those positions only. */
    void applyLoopAlgorithmToSamples (const std::vector<int>& indices);

    //==============================================================================================
    // Apply Helix.
    void promptApplyHelixRegionPolicyAndRun (int sampleIndex);
    void runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy policy);

    //==============================================================================================
    // Batch find.
    void startSequentialPostBatchFindLoopForSampleIndices (std::vector<int> sampleIndices, int retriesLeft);
    void advanceBatchFindLoop (int sampleIndex);
    void cancelBatchFindLoop (bool clearProgressFlags);

    bool batchFindActive = false;
    /** Advanced by every batch start and cancel: a step scheduled for a batch that ended does nothing. */
    uint64_t batchRun = 0;
    /** How a search is planned and run: on the workers, never on the message thread. Replaceable
        so a test can watch where planning runs or hold a search. */
    FindLoopPlanner planSearch = planFindLoop;
    FindLoopSearcher runSearch = runFindLoopSearch;
    /** How a search's result is written into a sample and scored: on the worker into its copy, and
        on the message thread only when the record or the settings changed during the search.
        Replaceable so a test can watch where it runs. */
    FindLoopFinisher finishSearch = finishFindLoopResult;
    /** Runs on the Helix fine tune's worker before each note's search, with the job's cancel
        token; taken when the fine tune starts. Lets a test hold the job there until it is cancelled. */
    std::function<void (int sampleIndex, const std::atomic<bool>& cancel)> beforeHelixFineTuneNote;

    /** Threads that run a batch's searches ahead while the batch applies them in turn (0: the
        hardware concurrency; 1: none, every step searches on its own). */
    int batchSearchWorkers = 0;
    std::vector<int> batchFindQueue;
    size_t batchFindPosition = 0;
    int batchFindReturnIndex = -1;
    /** The batch's searches show the batch position in the overlay, keep "Find Loop" enabled and
        leave the cards' "Finding..." off. Set by the end of an autosample import. */
    bool batchFindShowsProgress = false;
    bool batchFindShowsProgressPending = false;
    /** Set by an autosample import that left Helix loops to apply; the first Apply Helix then asks nothing. */
    bool awaitingFirstHelixApply = false;

private:
    using Context = std::shared_ptr<LoopJobContext>;
    using Samples = std::shared_ptr<std::vector<SampleModel>>;
    using LoopPoints = std::pair<int64_t, int64_t>;

    struct HelixJobSettings
    {
        int referenceIndex = -1;
        int helixAssistPercent = 40;
        int helixBlendPreset = 3;
        bool expertMode = false;
        bool referenceRangeEdited = false;
    };

    /** Focuses the batch's sample at its position and runs its Find loop. */
    void startBatchStep();
    /** New generation and context; retires the previous job's threads. */
    Context beginJob (const juce::String& message, double progress);
    /** The end every job shares: flag, progress and text cleared, ticker stopped, "Find Loop" enabled. */
    void finishJob();
    /** The Helix job end (also the silent end of a cancelled Apply to all). */
    void endSilently();
    /** Hands the worker and the ticker to `retired` (joined off the message thread). */
    void retireThreads();
    /** Lets go of the batch's prefetch pool: its workers stop after their search, off this thread. */
    void releaseBatchPrefetch();
    void startTicker (const Context& context);
    /** Runs `f` on the message thread when the owner still exists and `context` is the current job. */
    void post (const Context& context, std::function<void (EditorLoopJobs&)> f);
    /** The context is the running job's and neither generation moved since it started. */
    bool isCurrent (const Context& context) const noexcept;
    bool ownsJob (const Context& context) const noexcept { return running && job == context; }
    /** Worker side: runs `step` on the message thread and waits for it, watching the token.
        False when the job was cancelled, went stale or the step message was destroyed. */
    bool runStepOnMessageThread (const Context& context, std::function<bool (EditorLoopJobs&)> step);

    void storeApplyToAllResults (const std::vector<ApplyToAllWindow>& windows, const ApplyToAllTask& task,
                                 const std::vector<SampleModel>& copies);
    /** Writes each searched copy back to the record it came from (same audio, loop as planned). */
    /** `covered`, when not empty, says which samples may take their result. */
    void writeBackResults (const std::vector<SampleModel>& results, const std::vector<LoopPoints>& planned,
                           const std::vector<bool>& covered = {});
    void finishApplyToAll (const std::vector<SampleModel>& results, const std::vector<LoopPoints>& planned,
                           const std::vector<bool>& covered);
    void finishHelixMapping (const Context& context, const std::vector<HelixRangeAssignment>& ranges,
                             const Samples& copies, const HelixJobSettings& settings);
    void finishHelixFineTune (const Context& context, const std::vector<SampleModel>& results,
                              const std::vector<LoopPoints>& planned, int referenceIndex);
    void startHelixFineTune (const Context& context, const HelixJobSettings& settings);
    void runApplyToAllJob (const Context& context, const Samples& copies, const ApplyToAllTask& task,
                           const std::vector<bool>& covered);
    /** Starts `body` on the worker slot; false (nothing started) when no thread could be made. */
    bool startWorker (std::function<void()> body);
    bool isInside (int index) { return index >= 0 && index < (int) owner.loopJobSamples().size(); }

    EditorLoopJobOwner& owner;
    juce::Component::SafePointer<juce::Component> anchor;
    /** The running batch's searches, computed ahead; shared with the step that waits on it. */
    std::shared_ptr<BatchSearchPrefetch> batchPrefetch;
    std::atomic<bool> running { false };
    uint64_t generation = 0;
    Context job;
    std::thread worker;
    std::thread ticker;
    RetiredWorkers retired;
};
} // namespace corvanta
