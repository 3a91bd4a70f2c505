/*
 * Runs the editor's loop jobs one at a time: Find loop on the focused sample, a batch that repeats
 * it along a queue, Apply to all, and Helix in two passes. A job copies its samples on the message
 * thread, computes on the copies in a worker, and returns to the message thread by a posted call
 * or a step the worker waits for. Results go into the live list only where the record still has
 * the audio and loop points the job expects. The generation numbers tell a current result from one
 * whose list or job is gone.
 */
#include "editor/EditorLoopJobs.h"

#include "base/BackgroundThread.h"

#include "loop/SampleLoopFinding.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>

namespace corvanta
{
namespace
{
constexpr int helixAlgorithm = static_cast<int> (FindLoopOptions::Algorithm::Helix);
constexpr int xrayAlgorithm = static_cast<int> (FindLoopOptions::Algorithm::Xray);

// The order of the buttons is part of the contract: both callers read result 1 as "Keep
// per-sample" and 2 as "Use focused sample", and do nothing on any other value.
juce::MessageBoxOptions regionPrompt (const juce::String& title, const juce::String& focusedLine)
{
    return juce::MessageBoxOptions()
        .withIconType (juce::MessageBoxIconType::NoIcon)
        .withTitle (title)
        .withMessage ("Choose how to handle region markers:\n\nKeep per-sample\n  Keep each sample's own region markers.\n\n"
                      "Use focused sample\n  " + focusedLine)
        .withButton ("Keep per-sample")
        .withButton ("Use focused sample")
        .withButton ("Cancel");
}

// A snapshot of the loop points a job expects to find in the live list when it writes its results
// back. It has to be taken before a search changes the copies.
std::vector<std::pair<int64_t, int64_t>> loopPointsOf (const std::vector<SampleModel>& samples)
{
    std::vector<std::pair<int64_t, int64_t>> points;
    points.reserve (samples.size());
    for (const auto& s : samples)
        points.emplace_back (s.loopStart, s.loopEnd);
    return points;
}
} // namespace

EditorLoopJobs::EditorLoopJobs (EditorLoopJobOwner& o, juce::Component& anchorComponent)
    : owner (o), anchor (&anchorComponent)
{
}

EditorLoopJobs::~EditorLoopJobs()
{
    // The stop comes before the wait below: a worker inside runStepOnMessageThread is waiting for
    // this very thread, and only the cancel lets it go.
    if (job != nullptr)
        job->stop();
    releaseBatchPrefetch();
    retireThreads();
    // The one place that waits: every thread that reads this object ends before its members go.
    retired.shutdown();
}

//==================================================================================================
// The job slot.

EditorLoopJobs::Context EditorLoopJobs::beginJob (const juce::String& message, double progress)
{
    // Clears both thread members for the new job. startTicker assigns to its member without a
    // check, and assigning over a std::thread that is still joinable terminates the program.
    retireThreads();
    // The context keeps the numbers of this moment. A later job or a replaced list raises the live
    // ones, and isCurrent then refuses whatever this job still delivers.
    auto context = std::make_shared<LoopJobContext> (++generation, owner.sampleListGeneration());
    context->setMessage (message);
    context->progress = progress;
    job = context;
    running = true;
    return context;
}

// Frees the slot but leaves job pointing at the finished context, so code that asks whether a job
// is under way has to look at running, not at the pointer alone.
void EditorLoopJobs::finishJob()
{
    running = false;
    if (job != nullptr)
    {
        job->progress = -1.0;
        job->setMessage ({});
        job->finish();
    }
}

// The common exit of Apply to all and Helix, after success as well as after a cancel or failure.
// It shows no status text, so a path that has something to say does so before calling it.
void EditorLoopJobs::endSilently()
{
    finishJob();
    owner.setFindLoopButtonEnabled (true);
    owner.loopJobStateChanged (false);
}

// The threads are handed over, not joined here, so starting a job does not hold up the message
// thread until the last one has wound down.
void EditorLoopJobs::retireThreads()
{
    retired.retire (std::move (worker));
    retired.retire (std::move (ticker));
}

void EditorLoopJobs::releaseBatchPrefetch()
{
    retired.retire (std::move (batchPrefetch)); // takes it by value: batchPrefetch is empty now
}

// Returns false when the system gives no thread. No worker will then post the end of the job, so
// the caller has to end it itself or the slot stays taken.
bool EditorLoopJobs::startWorker (std::function<void()> body)
{
    // Moved out first, because assigning to a joinable std::thread would terminate the program.
    retired.retire (std::move (worker));
    try
    {
        worker = std::thread (std::move (body));
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

void EditorLoopJobs::startTicker (const Context& context)
{
    try
    {
        // A repaint every 120 ms while the job runs; the overlay's own timer animates in between.
        ticker = std::thread ([this, context] {
            while (context->active && ! context->cancel)
            {
                // The time is taken before the post, so the 120 ms run from the start of each
                // round and the cost of posting does not add up.
                const auto readAt = std::chrono::steady_clock::now();
                post (context, [] (EditorLoopJobs& jobs) {
                    if (auto* c = jobs.anchor.getComponent())
                        jobs.owner.repaintLoopJobDisplay (*c);
                });
                if (! context->sleepUntil (readAt + std::chrono::milliseconds (120)))
                    break;
            }
        });
    }
    catch (const std::system_error&)
    {
        // No ticker: the overlay's timer still repaints.
    }
}

// Stricter than ownsJob alone: sampleListReplaced raises the generation without starting a job, so
// a job can still hold the slot while its results no longer belong to the list.
bool EditorLoopJobs::isCurrent (const Context& context) const noexcept
{
    return ownsJob (context) && context->generation == generation
           && context->listGeneration == owner.sampleListGeneration();
}

// Runs f on the message thread while the anchor lives and the job still holds its slot. It asks
// ownsJob and not isCurrent on purpose: after the list is replaced, the message that ends the job
// must still get through, or running would stay set. A callback that writes to samples therefore
// checks isCurrent or the record itself.
void EditorLoopJobs::post (const Context& context, std::function<void (EditorLoopJobs&)> f)
{
    auto safe = anchor;
    // The captured this is touched only after the anchor is found alive, so the anchor must not
    // outlive this object.
    juce::MessageManager::callAsync ([this, safe, context, f = std::move (f)] {
        if (safe.getComponent() == nullptr || ! ownsJob (context))
            return;
        f (*this);
    });
}

// Lets a worker run a step on the message thread and wait for its outcome. False means the step
// was refused, could not be posted or was given up on a cancel, and the worker should then end its
// job. Calling it from the message thread would block the very thread that has to run the step.
bool EditorLoopJobs::runStepOnMessageThread (const Context& context, std::function<bool (EditorLoopJobs&)> step)
{
    // Shared with the message, because the worker may give up on a cancel and return while the
    // message is still queued; the late message then still has a promise to set.
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    auto safe = anchor;
    const bool posted = juce::MessageManager::callAsync ([this, safe, context, promise, step = std::move (step)] {
        bool done = false;
        // isCurrent here, unlike in post, since a step writes into the sample list and must not
        // touch one that replaced the job's own.
        if (safe.getComponent() != nullptr && isCurrent (context) && ! context->cancel)
            done = step (*this);
        promise->set_value (done);
    });
    if (! posted)
        return false;

    // Short slices, so a cancel (the owner is going away) never waits for a step that cannot run.
    while (future.wait_for (std::chrono::milliseconds (5)) != std::future_status::ready)
        if (context->cancel)
            return false;
    try
    {
        return future.get();
    }
    catch (const std::future_error&)
    {
        return false; // the step's message was destroyed without running (quit)
    }
}

// Only marks the work as outdated. The running job is told to stop but keeps the slot until its
// own last message arrives, so running may still be true when this returns.
void EditorLoopJobs::sampleListReplaced()
{
    ++generation;
    releaseBatchPrefetch();
    if (running && job != nullptr)
        job->stop();
}

//==================================================================================================
// Find loop.

void EditorLoopJobs::runFindLoopForSelected()
{
    if (running)
        return;
    const int i = owner.focusedSampleIndex();
    if (! isInside (i))
        return;
    // A search started on a card other than the one the batch is waiting for ends the batch;
    // otherwise its result would be counted as the batch's step.
    if (batchFindActive && (batchFindPosition >= batchFindQueue.size() || batchFindQueue[batchFindPosition] != i))
        cancelBatchFindLoop (true);

    const auto settings = owner.loopCreatorSettings();
    auto& sample = owner.loopJobSamples()[(size_t) i];
    if (isUnchangedPendingHelixRange (sample, settings))
    {
        cancelBatchFindLoop (true);
        owner.showLoopJobStatus ("Helix: move loop start or end before running Find loop again.");
        return;
    }

    // The plan reads the audio: the worker makes it from this copy (it shares the audio).
    const SampleModel copy = sample;

    juce::String message = "Find loop: " + sample.fileName;
    double progress = -1.0;
    if (batchFindShowsProgress && batchFindActive && batchFindPosition < batchFindQueue.size()
        && batchFindQueue[batchFindPosition] == i)
    {
        const auto n = batchFindQueue.size();
        message = "Find loop (Batch): " + juce::String ((int) batchFindPosition + 1) + "/" + juce::String ((int) n) + " - "
                  + sample.fileName;
        // Counts the step being started as done: the first of 4 shows 0.25 at once, and the last
        // shows 1 while it still searches.
        progress = (double) (batchFindPosition + 1) / (double) std::max<size_t> (1, n);
    }

    auto context = beginJob (message, progress);
    owner.loopJobStateChanged (true);
    // A batch with its own progress display leaves the card's running mark and the button alone.
    // endFindLoopJob resets both either way.
    if (! batchFindShowsProgress)
    {
        sample.findLoopRunning = true;
        owner.setFindLoopButtonEnabled (false);
    }
    // The card and the job's display repaint themselves; painting the whole window again for
    // each note of a batch kept the message thread painting pixels that had not changed.
    owner.refreshCard (i, false);

    startTicker (context);
    // The worker holds its own reference, so the pool it waits on stays alive even if the batch is
    // cancelled and batchPrefetch is released meanwhile.
    auto prefetch = batchFindActive ? batchPrefetch : nullptr;
    // The three functions are captured as copies, so the worker reads no member that the message
    // thread could change during the search.
    const bool started = startWorker ([this, context, copy, i, settings, prefetch, plan = planSearch, search = runSearch,
                                       finish = finishSearch] {
        runThisThreadInBackground();
        FindLoopTaskResult result;
        bool searched = false;
        try
        {
            // Planned even when the pool has already searched this sample: take() compares this
            // plan with the pool's and hands out the result only if both describe the same search.
            result.task = plan (copy, i, settings);
            // Stamped after planning, which returns a whole new task. applyFindLoopResult matches
            // this number against the job in the slot.
            result.task.generation = context->generation;
            if (prefetch != nullptr)
                if (auto ahead = prefetch->take (result.task, context->cancel))
                {
                    result.search = *ahead;
                    searched = true;
                }
            // Also reached when the pool had no fitting result, for instance because its plan
            // failed or the sample changed since the batch began.
            if (! searched && ! context->cancel)
            {
                result.search = search (result.task);
                searched = true;
            }
            // The result lands ready to show: written into the copy and scored here, so the
            // message thread only copies the loop over.
            if (searched && ! context->cancel)
                result.finished = std::make_shared<const FinishedFindLoop> (finish (copy, result, settings));
        }
        catch (...)
        {
            // An exception leaving a thread function would terminate the program. Here a throw
            // from planning, searching or finishing drops the result, and the branch below ends
            // the batch and the job.
            searched = false;
        }
        if (searched)
            post (context, [result] (EditorLoopJobs& jobs) { jobs.applyFindLoopResult (result); });
        else
            post (context, [i] (EditorLoopJobs& jobs) {
                jobs.cancelBatchFindLoop (true);
                jobs.endFindLoopJob (i);
            });
    });
    // Already on the message thread, so the job is ended directly instead of through post.
    if (! started)
    {
        cancelBatchFindLoop (true);
        endFindLoopJob (i);
    }
}

// Writes a search's result into the live sample, after checking in turn that the job is current,
// the index is valid and the record is unchanged. Each refusal for the job in the slot ends both
// the batch and the job, so neither is left waiting for a step that will not come.
void EditorLoopJobs::applyFindLoopResult (const FindLoopTaskResult& result)
{
    const auto& task = result.task;
    const int i = task.sampleIndex;
    // Only the job still in the slot may be ended here; a late result of an earlier job must leave
    // the newer one running.
    const bool ours = running && job != nullptr && job->generation == task.generation;
    // The order matters: ! ours stops the evaluation while job may still be null, before isCurrent
    // is given it.
    if (task.generation != generation || ! ours || ! isCurrent (job))
    {
        // The list was replaced while searching: the result belongs to a list that is gone.
        if (ours)
        {
            cancelBatchFindLoop (true);
            endFindLoopJob (i);
        }
        return;
    }
    if (! isInside (i))
    {
        cancelBatchFindLoop (true);
        endFindLoopJob (i);
        return;
    }

    // The focus is set before the write, because the waveform, seam quality and control calls
    // below show the focused sample, which may have changed during the search.
    owner.setFocusedSampleIndexOnly (i);
    auto& sample = owner.loopJobSamples()[(size_t) i];
    // Compares against the audio and loop points at launch, so loop points moved by hand during
    // the search win over the result.
    if (! isSameRecord (sample, task.audio, task.launchLoopStart, task.launchLoopEnd))
    {
        cancelBatchFindLoop (true);
        endFindLoopJob (i);
        owner.showLoopJobStatus ("Find loop: result not applied - loop points changed while searching.");
        return;
    }

    // Read again, as the settings may have changed since the worker took its copy.
    const auto now = owner.loopCreatorSettings();
    // The worker's finished copy holds the result as it would be written here; only when the
    // record or the settings changed during the search is it written again, for what is now.
    float quality = 0.0f;
    if (result.finished != nullptr && finishedResultFits (sample, task, *result.finished, now))
    {
        copyLoopFields (sample, result.finished->sample);
        quality = result.finished->seamQuality;
    }
    else
    {
        // The slower path: the finishing, normally done by the worker, runs here on the message
        // thread, but on the sample and settings as they are now.
        const auto rewritten = finishSearch (sample, result, now);
        copyLoopFields (sample, rewritten.sample);
        quality = rewritten.seamQuality;
    }
    owner.repaintFocusedWaveform();
    owner.refreshCard (i, true);

    owner.showFocusedSeamQuality (quality, "Seamless Match: " + seamQualityWord (quality));
    owner.syncLoopControlsFromSelected();
    owner.updateSampleInfoPanel();
    // A batch step says which of the batch it was: the focus moves through the batch, and a
    // "selected sample" would name none the user chose.
    if (batchFindActive && batchFindPosition < batchFindQueue.size() && batchFindQueue[batchFindPosition] == i)
        owner.showLoopJobStatus ("Find loop (Batch): " + juce::String ((int) batchFindPosition + 1) + "/"
                                 + juce::String ((int) batchFindQueue.size()) + " - loop found for " + sample.fileName + ".");
    else
        owner.showLoopJobStatus ("Loop found for selected sample.");

    // The job ends before the batch advances, because startBatchStep and runFindLoopForSelected
    // both return at once while running is set.
    endFindLoopJob (i);
    advanceBatchFindLoop (i);
}

// Ends a Find loop job on every path, with or without a result. The index may be out of range by
// now; the slot and button are still released.
void EditorLoopJobs::endFindLoopJob (int sampleIndex)
{
    finishJob();
    auto& samples = owner.loopJobSamples();
    // The focus can have moved during the search, so the mark is cleared on the focused sample as
    // well as on the searched one, before the card is refreshed.
    for (const int index : { owner.focusedSampleIndex(), sampleIndex })
        if (isInside (index))
            samples[(size_t) index].findLoopRunning = false;
    if (isInside (sampleIndex))
        owner.refreshCard (sampleIndex, false);
    owner.setFindLoopButtonEnabled (true);
    owner.loopJobStateChanged (false);
}

//==================================================================================================
// Apply to all.

void EditorLoopJobs::promptApplyToAllRegionPolicyAndRun (int sampleIndex)
{
    // Checked again in applySelectedToAll: the answer to the prompt comes later, when the list may
    // have changed or another job may have started.
    if (! isInside (sampleIndex) || running)
        return;
    auto safe = anchor;
    owner.showRegionPrompt (regionPrompt ("Apply to all - Regions",
                                          "Replace others with the region markers from the focused card."),
                            [this, safe, sampleIndex] (int result) {
                                if (safe.getComponent() == nullptr)
                                    return;
                                if (result == 1)
                                    applySelectedToAll (sampleIndex, ApplyToAllRegionPolicy::KeepPerSample);
                                else if (result == 2)
                                    applySelectedToAll (sampleIndex, ApplyToAllRegionPolicy::UseFocusedSample);
                            });
}

// A negative sampleIndex stands for the focused sample. The reference needs a loop of at least one
// frame, otherwise nothing is started.
void EditorLoopJobs::applySelectedToAll (int sampleIndex, ApplyToAllRegionPolicy policy, std::vector<int> only)
{
    if (sampleIndex < 0)
        sampleIndex = owner.focusedSampleIndex();
    if (! isInside (sampleIndex) || running)
        return;
    auto& samples = owner.loopJobSamples();
    const auto& reference = samples[(size_t) sampleIndex];
    if (reference.loopEnd <= reference.loopStart)
        return;

    // Taken after the last early return, so a refused call leaves no undo step that changes
    // nothing.
    owner.pushUndoSnapshot();
    const auto task = makeApplyToAllTask (reference, sampleIndex, owner.loopCreatorSettings(), policy);
    auto copies = std::make_shared<std::vector<SampleModel>> (samples); // shares every sample's audio
    // Empty: every sample. Otherwise the samples outside `only` keep their loops untouched.
    std::vector<bool> covered;
    if (! only.empty())
    {
        // With 4 samples and only = {1, 3} this gives false, true, false, true. If all given
        // indices are out of range the list is all false, not empty, so no sample is covered
        // instead of all of them.
        covered.assign (samples.size(), false);
        for (const int index : only)
            if (isInside (index))
                covered[(size_t) index] = true;
    }

    auto context = beginJob ("Apply to all...", 0.0);
    owner.setFindLoopButtonEnabled (false);
    owner.loopJobStateChanged (true);
    if (! startWorker ([this, context, copies, task, covered] { runApplyToAllJob (context, copies, task, covered); }))
        endSilently();
}

// The worker's side of Apply to all. Phase 1 plans a loop window for each covered sample and has
// the message thread store them; phase 2 searches from those windows on the copies and has the
// results written back. A cancel is seen between samples, and any early way out posts the end of
// the job.
void EditorLoopJobs::runApplyToAllJob (const Context& context, const Samples& copies, const ApplyToAllTask& task,
                                       const std::vector<bool>& covered)
{
    const auto isCovered = [&covered] (int i) { return covered.empty() || (i < (int) covered.size() && covered[(size_t) i]); };
    // Holds context by reference, which is fine as it is called only inside this function; post
    // makes the copy that outlives it.
    auto end = [this, &context] { post (context, [] (EditorLoopJobs& jobs) { jobs.endSilently(); }); };
    try
    {
        LoopEngine engine (1);
        auto& samples = *copies;
        const int n = (int) samples.size();
        // Both phases share one scale: with 4 samples the first runs from 1/8 to 4/8 and the
        // second from 5/8 to 8/8.
        const double steps = 2.0 * std::max (1, n);

        // Phase 1: a window per sample.
        std::vector<ApplyToAllWindow> windows;
        for (int i = 0; i < n; ++i)
        {
            if (context->cancel)
                return end();
            if (isCovered (i))
                if (auto window = planApplyToAllWindow (samples[(size_t) i], i, task))
                    windows.push_back (*window);
            context->progress = (i + 1) / steps;
        }

        // The worker waits while the step runs, so the step can read the copies without a lock.
        // After a refusal the worker no longer uses them.
        if (! runStepOnMessageThread (context, [copies, windows, task] (EditorLoopJobs& jobs) {
                jobs.storeApplyToAllResults (windows, task, *copies);
                return true;
            }))
            return end();

        // The copies get the windows only now: the step above compares their loop points with the
        // live ones, so they had to keep the points from launch until it was done.
        for (const auto& window : windows)
            storeApplyToAllWindow (samples[(size_t) window.sampleIndex], window, task);
        // The points after phase 1, before the search moves them. They are what the live samples
        // should still hold when the results arrive.
        const auto planned = loopPointsOf (samples);

        // Phase 2: the per-sample search from each window.
        for (int i = 0; i < n; ++i)
        {
            if (context->cancel)
                return end();
            if (isCovered (i))
                refineApplyToAllSample (engine, samples[(size_t) i], i, task);
            context->progress = (n + i + 1) / steps;
        }

        // No end() after success, since finishApplyToAll ends the job itself.
        if (! runStepOnMessageThread (context, [copies, planned, covered] (EditorLoopJobs& jobs) {
                jobs.finishApplyToAll (*copies, planned, covered);
                return true;
            }))
            return end();
    }
    catch (...)
    {
        end();
    }
}

// A sample edited since launch keeps its own loop. Its points then normally differ from the
// planned ones as well, so writeBackResults passes over it in the same way.
void EditorLoopJobs::storeApplyToAllResults (const std::vector<ApplyToAllWindow>& windows, const ApplyToAllTask& task,
                                             const std::vector<SampleModel>& copies)
{
    auto& samples = owner.loopJobSamples();
    for (const auto& window : windows)
    {
        // A negative index turns into a huge size_t here, so the single upper bound check also
        // rejects it.
        const auto index = (size_t) window.sampleIndex;
        if (index >= samples.size() || index >= copies.size())
            continue;
        const auto& copy = copies[index];
        if (isSameRecord (samples[index], copy.audio, copy.loopStart, copy.loopEnd))
            storeApplyToAllWindow (samples[index], window, task);
    }
}

// Copies a search's loops into the live list. The audio is compared with the result's, but the
// loop points with planned, because the result already carries the points the search found. An
// empty covered list means all samples, as Helix uses it.
void EditorLoopJobs::writeBackResults (const std::vector<SampleModel>& results, const std::vector<LoopPoints>& planned,
                                       const std::vector<bool>& covered)
{
    auto& samples = owner.loopJobSamples();
    // The shortest of the three lists bounds the loop, so an index is valid in each of them.
    const auto n = std::min ({ samples.size(), results.size(), planned.size() });
    for (size_t i = 0; i < n; ++i)
        if ((covered.empty() || (i < covered.size() && covered[i])) && isSameRecord (samples[i], results[i].audio, planned[i].first, planned[i].second))
            copyLoopFields (samples[i], results[i]);
}

void EditorLoopJobs::finishApplyToAll (const std::vector<SampleModel>& results, const std::vector<LoopPoints>& planned,
                                       const std::vector<bool>& covered)
{
    writeBackResults (results, planned, covered);
    owner.refreshAllCards (true);
    owner.showLoopJobStatus ("Apply To All: reference file fractions on all cards, then Find loop (same as button) per sample.");
    owner.updateSampleInfoPanel();
    endSilently();
}

// Works directly on the live samples without a worker, a job or an undo snapshot. The curve is a
// display matter and is switched once, after the loop.
void EditorLoopJobs::applyLoopAlgorithmToAllSamples()
{
    const auto settings = owner.loopCreatorSettings();
    for (auto& sample : owner.loopJobSamples())
        applyLoopAlgorithmToSample (sample, settings);
    if (settings.algorithm == xrayAlgorithm)
        owner.showLinearCrossfadeCurve();
}

// The same for chosen samples; indices outside the list are skipped.
void EditorLoopJobs::applyLoopAlgorithmToSamples (const std::vector<int>& indices)
{
    const auto settings = owner.loopCreatorSettings();
    for (const int index : indices)
        if (isInside (index))
            applyLoopAlgorithmToSample (owner.loopJobSamples()[(size_t) index], settings);
    if (settings.algorithm == xrayAlgorithm)
        owner.showLinearCrossfadeCurve();
}

//==================================================================================================
// Apply Helix.

void EditorLoopJobs::promptApplyHelixRegionPolicyAndRun (int sampleIndex)
{
    // sampleIndex is only checked, not passed on: the run takes the sample focused at the time of
    // the answer as its reference.
    if (! isInside (sampleIndex) || running)
        return;
    if (awaitingFirstHelixApply)
    {
        // Cleared whether or not the prompt is skipped, so this visit uses up the shortcut. The
        // question is left out only when no sample has loopBoundsAuthority 1, that is, when no
        // range of its own could be overwritten.
        awaitingFirstHelixApply = false;
        const auto& samples = owner.loopJobSamples();
        const bool anyHandSet = std::any_of (samples.begin(), samples.end(),
                                             [] (const SampleModel& s) { return s.loopBoundsAuthority == 1; });
        if (! anyHandSet)
        {
            runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::UseFocusedSample);
            return;
        }
    }
    auto safe = anchor;
    owner.showRegionPrompt (regionPrompt ("Apply Helix - Regions", "Replace others with a scaled copy from the focused card."),
                            [this, safe] (int result) {
                                if (safe.getComponent() == nullptr)
                                    return;
                                if (result == 1)
                                    runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::KeepPerSample);
                                else if (result == 2)
                                    runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy::UseFocusedSample);
                            });
}

// First of two passes: the reference's loop becomes fractions of its length, which a worker maps
// onto each copy. The checks are made here and not left to the prompt, since the focus, the
// algorithm or the job slot may have changed while it was open.
void EditorLoopJobs::runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy policy)
{
    const auto creator = owner.loopCreatorSettings();
    const int referenceIndex = owner.focusedSampleIndex();
    if (creator.algorithm != helixAlgorithm || running || ! isInside (referenceIndex))
        return;
    auto& samples = owner.loopJobSamples();
    const auto& reference = samples[(size_t) referenceIndex];
    if (! reference.hasExistingLoop || reference.loopEnd <= reference.loopStart)
    {
        owner.showLoopJobStatus ("Helix: set a loop range first, then click Apply Helix.");
        return;
    }

    HelixJobSettings settings;
    settings.referenceIndex = referenceIndex;
    settings.helixAssistPercent = creator.helixAssistPercent;
    settings.helixBlendPreset = juce::jlimit (1, 4, creator.helixBlendPreset);
    settings.expertMode = creator.expertMode;
    // Decided now, before the mapping rewrites the samples; the fine tune uses it to choose
    // whether the reference itself is searched.
    settings.referenceRangeEdited = isHelixReferenceRangeEdited (reference);
    const auto [startFraction, endFraction] = loopFractionsOf (reference.loopStart, reference.loopEnd, reference.length);
    const bool keepPerSample = policy == ApplyToAllRegionPolicy::KeepPerSample;

    owner.pushUndoSnapshot();
    auto copies = std::make_shared<std::vector<SampleModel>> (samples);
    auto context = beginJob ("Helix: mapping loop range to all samples...", -1.0);
    owner.loopJobStateChanged (true);
    owner.setFindLoopButtonEnabled (false);
    startTicker (context);

    // The fractions are captured by name with an initialiser because a C++17 lambda is not allowed
    // to capture structured bindings directly.
    const bool started = startWorker ([this, context, copies, settings, startFraction = startFraction,
                                       endFraction = endFraction, keepPerSample] {
        std::vector<HelixRangeAssignment> ranges;
        try
        {
            for (size_t i = 0; i < copies->size(); ++i)
            {
                if (context->cancel)
                    return post (context, [] (EditorLoopJobs& jobs) { jobs.endSilently(); });
                ranges.push_back (mapHelixRange ((*copies)[i], (int) i, startFraction, endFraction, keepPerSample));
            }
        }
        catch (...)
        {
            return post (context, [] (EditorLoopJobs& jobs) { jobs.endSilently(); });
        }
        // A plain post instead of a waited step: this worker has nothing left to do, and the
        // second pass starts a worker of its own from the message thread.
        post (context, [context, ranges = std::move (ranges), copies, settings] (EditorLoopJobs& jobs) {
            jobs.finishHelixMapping (context, ranges, copies, settings);
        });
    });
    if (! started)
        endSilently();
}

void EditorLoopJobs::finishHelixMapping (const Context& context, const std::vector<HelixRangeAssignment>& ranges,
                                         const Samples& copies, const HelixJobSettings& settings)
{
    // post has only checked that the job holds its slot, so a list replaced meanwhile is caught
    // here, before anything is written.
    if (! isCurrent (context) || ! isInside (settings.referenceIndex))
        return endSilently();

    auto& samples = owner.loopJobSamples();
    for (const auto& range : ranges)
    {
        const auto index = (size_t) range.sampleIndex;
        if (index >= samples.size() || index >= copies->size())
            continue;
        const auto& copy = (*copies)[index];
        if (isSameRecord (samples[index], copy.audio, copy.loopStart, copy.loopEnd))
            writeHelixRange (samples[index], range, settings.helixAssistPercent, settings.helixBlendPreset);
    }
    owner.refreshAllCards (true);
    // The same context carries on into the second pass, so a cancel still applies, the ticker
    // keeps running and the slot is not free in between.
    context->setMessage ("Helix: per-note fine tune (Find loop pass)...");
    context->progress = 0.0;
    if (auto* c = anchor.getComponent())
        owner.repaintLoopJobDisplay (*c);
    startHelixFineTune (context, settings);
}

void EditorLoopJobs::startHelixFineTune (const Context& context, const HelixJobSettings& settings)
{
    // The fine tune searches copies of the mapped records; the mapping worker has posted its
    // result and ends now, so joining it here does not wait.
    auto mapped = std::make_shared<std::vector<SampleModel>> (owner.loopJobSamples());
    const bool started = startWorker ([this, context, mapped, settings, beforeNote = beforeHelixFineTuneNote] {
        auto end = [this, &context] { post (context, [] (EditorLoopJobs& jobs) { jobs.endSilently(); }); };
        try
        {
            LoopEngine engine (1);
            auto& samples = *mapped;
            // Taken before the first search, as the expected state of the live samples for
            // writeBackResults.
            const auto planned = loopPointsOf (samples);
            const int n = (int) samples.size();
            for (int i = 0; i < n; ++i)
            {
                // The optional hook runs before the cancel check, so a cancel raised while it
                // holds the worker is seen before the next search begins.
                if (beforeNote)
                    beforeNote (i, context->cancel);
                if (context->cancel)
                    return end();
                auto& sample = samples[(size_t) i];
                // A reference whose range was not edited keeps it as mapped; the others, and an
                // edited reference, are searched if they have a valid loop.
                const bool keepsMappedRange = i == settings.referenceIndex && ! settings.referenceRangeEdited;
                if (! keepsMappedRange && sample.hasExistingLoop && sample.loopStart < sample.loopEnd)
                    findLoopForSample (engine, sample, FindLoopOptions::Algorithm::Helix, settings.expertMode,
                                       settings.helixAssistPercent, settings.helixBlendPreset,
                                       ! settings.expertMode && sample.autosampleLockedOutputSamples > 0);
                context->progress = (double) (i + 1) / (double) n;
                post (context, [] (EditorLoopJobs& jobs) {
                    if (auto* c = jobs.anchor.getComponent())
                        jobs.owner.repaintLoopJobDisplay (*c);
                });
            }
            // The message shares ownership of the results, so they outlive this worker, which may
            // have ended by the time they are read.
            post (context, [context, mapped, planned, reference = settings.referenceIndex] (EditorLoopJobs& jobs) {
                jobs.finishHelixFineTune (context, *mapped, planned, reference);
            });
        }
        catch (...)
        {
            end();
        }
    });
    if (! started)
        endSilently();
}

// An outdated job writes nothing and shows nothing, but still gives up the slot on the last line.
void EditorLoopJobs::finishHelixFineTune (const Context& context, const std::vector<SampleModel>& results,
                                          const std::vector<LoopPoints>& planned, int referenceIndex)
{
    if (isCurrent (context))
    {
        writeBackResults (results, planned);
        owner.refreshAllCards (true);
        owner.setFocusedSampleIndexOnly (referenceIndex);
        owner.showLoopJobStatus ("Helix applied to all (proportional from selected sample; Find loop like button per note).");
        // No quality value is given: the pass changed many loops, and none was scored here for the
        // focused one.
        owner.showFocusedSeamQuality (std::nullopt, "Seamless Match: --");
        owner.syncLoopControlsFromSelected();
        owner.updateSampleInfoPanel();
    }
    endSilently();
}

//==================================================================================================
// Batch find.

void EditorLoopJobs::startSequentialPostBatchFindLoopForSampleIndices (std::vector<int> sampleIndices, int retriesLeft)
{
    const auto& samples = owner.loopJobSamples();
    std::vector<int> queue;
    // A loop needs more than 2 frames to be queued: 100 to 103 is taken, 100 to 102 is not.
    for (const int index : sampleIndices)
        if (isInside (index) && samples[(size_t) index].hasExistingLoop
            && samples[(size_t) index].loopEnd > samples[(size_t) index].loopStart + 2)
            queue.push_back (index);

    // For the ways out on which no batch starts: a progress display requested in advance must not
    // carry over to a later single search.
    auto clearPendingProgressFlags = [this] {
        if (batchFindShowsProgressPending)
            batchFindShowsProgress = batchFindShowsProgressPending = false;
    };
    if (queue.empty())
        return clearPendingProgressFlags();

    if (running)
    {
        if (retriesLeft > 0)
        {
            auto safe = anchor;
            // Tries again every 250 ms while another job holds the slot, so 4 retries give it
            // about a second. Each attempt filters the queue afresh, as the list may have changed
            // in the meantime.
            owner.scheduleLoopJobRetry (250, [this, safe, queue, retriesLeft] {
                if (safe.getComponent() != nullptr)
                    startSequentialPostBatchFindLoopForSampleIndices (queue, retriesLeft - 1);
            });
        }
        else
        {
            clearPendingProgressFlags();
        }
        return;
    }

    // Resets an earlier batch and gives this one a new batchRun, but leaves the progress flags,
    // which may have been set for this batch.
    cancelBatchFindLoop (false);
    batchFindActive = true;
    batchFindQueue = queue;
    batchFindPosition = 0;
    batchFindReturnIndex = owner.focusedSampleIndex();
    batchFindShowsProgressPending = false;
    // One snapshot for the whole batch: the steps push none of their own here, so a single undo
    // takes back all of them.
    owner.pushUndoSnapshot();

    // The searches run ahead on a pool of workers; the steps below still focus, apply and count
    // one sample at a time, and a step whose sample changed meanwhile searches on its own.
    releaseBatchPrefetch();
    // hardware_concurrency may return 0 when the count is unknown. No pool is built then, and each
    // step searches for itself.
    const int workers = batchSearchWorkers > 0 ? batchSearchWorkers : (int) std::thread::hardware_concurrency();
    if (workers > 1 && batchFindQueue.size() > 1)
    {
        // Only the queue is made here: copies (they share their audio) and the settings. The
        // workers plan each search, which reads the audio.
        const auto settings = owner.loopCreatorSettings();
        std::vector<BatchSearchRequest> requests;
        requests.reserve (batchFindQueue.size());
        // Queued in the order of the steps, so the result needed next is also among the first to
        // be worked on.
        for (const int index : batchFindQueue)
            requests.push_back ({ owner.loopJobSamples()[(size_t) index], index, settings });
        batchPrefetch = std::make_shared<BatchSearchPrefetch> (std::move (requests), workers, planSearch, runSearch);
    }

    const int first = batchFindQueue.front();
    // The focus has to come first, because runFindLoopForSelected searches the focused sample and
    // would drop the batch if it were not the one at the queue's position.
    owner.focusSample (first);
    owner.showLoopJobStatus ("Find loop (Batch): 1/" + juce::String ((int) batchFindQueue.size()) + " - "
                         + owner.loopJobSamples()[(size_t) first].fileName);
    if (auto* c = anchor.getComponent())
        c->repaint();
    runFindLoopForSelected();
}

// Called after a step's result has been applied. A sample other than the expected one means the
// batch has lost its place, and it is cancelled instead of skipping or repeating a step.
void EditorLoopJobs::advanceBatchFindLoop (int sampleIndex)
{
    if (! batchFindActive || batchFindQueue.empty())
        return;
    if (batchFindPosition >= batchFindQueue.size() || batchFindQueue[batchFindPosition] != sampleIndex)
        return cancelBatchFindLoop (true);

    ++batchFindPosition;
    if (batchFindPosition >= batchFindQueue.size())
    {
        releaseBatchPrefetch();
        batchFindActive = false;
        batchFindQueue.clear();
        batchFindPosition = 0;
        if (isInside (batchFindReturnIndex))
            owner.focusSample (batchFindReturnIndex);
        // The index is cleared only after the focus has gone back to the sample that had it before
        // the batch.
        batchFindReturnIndex = -1;
        batchFindShowsProgress = batchFindShowsProgressPending = false;
        owner.showLoopJobStatus ("Find loop (Batch): complete - all samples updated.");
        if (auto* c = anchor.getComponent())
            c->repaint();
        return;
    }

    // The next step runs in a turn of its own, so the window paints and takes input between steps.
    owner.scheduleNextBatchStep ([this, safe = anchor, run = batchRun, position = batchFindPosition] {
        // Rejects a turn that has been overtaken. Position alone is not enough: a batch cancelled
        // and started again can stand at the same position, but its batchRun differs.
        if (safe.getComponent() != nullptr && batchFindActive && batchRun == run && batchFindPosition == position)
            startBatchStep();
    });
}

void EditorLoopJobs::startBatchStep()
{
    const int next = batchFindQueue[batchFindPosition];
    if (running)
        return;
    // The list may have become shorter since the queue was made.
    if (! isInside (next))
        return cancelBatchFindLoop (true);
    // What the focus and the status change repaints itself.
    owner.focusSample (next);
    owner.showLoopJobStatus ("Find loop (Batch): " + juce::String ((int) batchFindPosition + 1) + "/"
                         + juce::String ((int) batchFindQueue.size()) + " - "
                         + owner.loopJobSamples()[(size_t) next].fileName);
    runFindLoopForSelected();
}

// Ends the queue, not the search under way: that job goes on, and a result that still fits is
// applied as a single Find loop, after which advanceBatchFindLoop finds no active batch.
void EditorLoopJobs::cancelBatchFindLoop (bool clearProgressFlags)
{
    // Raised on each cancel, so a next step already scheduled does nothing when its turn comes.
    ++batchRun;
    releaseBatchPrefetch();
    batchFindActive = false;
    batchFindQueue.clear();
    batchFindPosition = 0;
    batchFindReturnIndex = -1;
    if (clearProgressFlags)
        batchFindShowsProgress = batchFindShowsProgressPending = false;
}
} // namespace corvanta
