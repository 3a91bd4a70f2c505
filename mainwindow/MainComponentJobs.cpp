// The editor's one job slot and the busy state the overlay reads.
//
// A job gets its own context (cancel token, generation, progress). The message thread starts and
// ends jobs; ending one sets its token and joins the thread, which waits at most for the sample
// the worker is on: workers check the token between samples and never wait on the message thread.

#include "mainwindow/MainComponent.h"

#include "base/LaterTurn.h"
#include "import/AutosampleAdoption.h"
#include "mainwindow/MainWindowResources.h"

void MainComponent::startImportSlotJob (std::function<void (EditorJobContext&)> work, std::function<void()> onFinished,
                                        std::function<void (const juce::String&)> onFailed)
{
    // An import whose cards are still being built finishes now, before the next one starts: its
    // samples get live play and their summary, and their Find loop batch waits for this job.
    settlePendingImportFinish();
    // The Find loop batch of an earlier import stops while this job runs; what it had not
    // searched yet is searched once this import is over.
    auto carried = interruptedBatchKeys;
    if (loopJobs.batchFindActive)
        for (size_t p = loopJobs.batchFindPosition; p < loopJobs.batchFindQueue.size(); ++p)
            if (const int index = loopJobs.batchFindQueue[p]; index >= 0 && index < (int) samples.size())
                carried.add (sampleIdentityKey (samples[(size_t) index]));
    stopBatchFindLoop();
    interruptedBatchKeys = carried;
    if (! interruptedBatchKeys.isEmpty())
        interruptedBatchTimer.startTimer (250);

    auto context = std::make_shared<EditorJobContext>();
    context->generation = ++jobGeneration;
    importJob = context;
    importCancelRequested = false;
    importJobRunning = true;
    startTimer (33);

    importJobThread = std::thread ([context, work = std::move (work), onFinished = std::move (onFinished),
                                    onFailed = std::move (onFailed), safe = juce::Component::SafePointer<MainComponent> (this)] {
        // Documents from outside can ask for more memory than there is: an allocation failure or
        // any other exception ends this job with a message, never the program.
        juce::String failure;
        try
        {
            work (*context);
        }
        catch (const std::bad_alloc&)
        {
            failure = "Import failed: not enough memory for these files.";
        }
        catch (const std::exception& e)
        {
            failure = importFailureText (e.what());
        }
        catch (...)
        {
            failure = importFailureText ({});
        }
        // The finish always posts, so the running flag is cleared on every path; a stale or
        // cancelled job only clears it when it is still the current one. It lands in the message
        // loop's next pass: what it goes on to (a question, the next import step) is heavy, and
        // a pass already painting the window or building cards would otherwise take it on too.
        corvanta::LaterTurn::post ([context, onFinished, onFailed, safe, failure] {
            auto* owner = safe.getComponent();
            if (owner == nullptr || owner->importJob != context)
                return;
            owner->importJobRunning = false;
            owner->busyOverlayShown = false;
            if (failure.isNotEmpty())
            {
                if (onFailed && ! context->cancel)
                    onFailed (failure);
                else
                    owner->endImportAfterFailure (failure);
                return;
            }
            if (context->cancel || ! onFinished)
                return;
            // A session being read replaces this job's work once it is installed; until then what
            // the job hands on (a question, the next step) waits, and goes on only when the read fails.
            if (owner->sessionReadJob != nullptr)
            {
                owner->importFinishHeldForSessionRead = [context, onFinished, safe] {
                    if (auto* o = safe.getComponent(); o != nullptr && o->importJob == context && ! context->cancel)
                        onFinished();
                };
                return;
            }
            onFinished();
        });
    });
}

std::function<void (double, const juce::String&)> MainComponent::jobProgressPublisher (EditorJobContext& context)
{
    return [this, &context] (double fraction, const juce::String& text) {
        context.progress = fraction;
        if (! context.cancel)
            setBusyMessage (text);
    };
}

void MainComponent::startAnsweringWorker (std::thread& thread, std::function<juce::String()> work,
                                          std::function<void (const juce::String&)> arrive)
{
    try
    {
        thread = std::thread ([work = std::move (work), arrive] {
            const auto failure = work();
            juce::MessageManager::callAsync ([arrive, failure] { arrive (failure); });
        });
    }
    catch (const std::system_error& e)
    {
        // No worker: the work fails, and its answer still comes from a later message, as a worker's would.
        juce::MessageManager::callAsync ([arrive, failure = juce::String (e.what())] { arrive (failure); });
    }
}

juce::String MainComponent::writeOrFailure (const std::function<void()>& write, const juce::String& what)
{
    try
    {
        write();
    }
    catch (const std::bad_alloc&)
    {
        return "not enough memory to write " + what + ".";
    }
    catch (...)
    {
        return what + " could not be written.";
    }
    return {};
}

juce::String importFailureText (const juce::String& reason)
{
    const auto why = reason.trim().isNotEmpty() ? reason.trim() : juce::String ("an unknown error stopped it");
    return "Import failed: " + why + (why.endsWithChar ('.') ? "" : ".");
}

void MainComponent::endImportAfterFailure (const juce::String& failure)
{
    // The samples the job held go with it; the editor is as it was before the import: enabled,
    // its list and cards untouched, live play on over them again.
    endAutosampleImportBusyState ({});
    if (! samples.empty() && ! autosamplerShown)
        setLivePlayActive (true);
    headerHintLabel.setText (failure, juce::dontSendNotification);
    resized();
    repaint();
}

void MainComponent::runPendingImportFinish()
{
    if (auto finish = std::exchange (pendingImportFinish, nullptr))
        finish();
}

void MainComponent::finishAfterCards (std::function<void()> finish)
{
    pendingImportFinish = std::move (finish);
    rebuildSampleCardsUiBatched ([safe = juce::Component::SafePointer<MainComponent> (this)] {
        if (auto* owner = safe.getComponent())
            owner->runPendingImportFinish();
    });
}

void MainComponent::settlePendingImportFinish()
{
    if (pendingImportFinish == nullptr)
        return;
    // The finish runs now, with its Find loop work kept for later: the job about to start would
    // stop it at once. The cards not built yet go on coming a few per turn, as the import built
    // the others, and get what the finish gave those.
    const int keptBefore = interruptedBatchKeys.size();
    cardBuildFinishedEarly = true;
    {
        const juce::ScopedValueSetter<bool> deferring (deferPostImportBatch, true);
        runPendingImportFinish();
    }
    if (interruptedBatchKeys.size() > keptBefore)
        headerHintLabel.setText (headerHintLabel.getText() + "  |  Find loop on these samples follows the next import.",
                                 juce::dontSendNotification);
}

void MainComponent::startPostImportBatch (std::vector<int> positions, int retries)
{
    if (! deferPostImportBatch)
    {
        startSequentialPostBatchFindLoopForSampleIndices (std::move (positions), retries);
        return;
    }
    for (const int index : positions)
        if (index >= 0 && index < (int) samples.size())
            interruptedBatchKeys.add (sampleIdentityKey (samples[(size_t) index]));
}

void MainComponent::resumeInterruptedBatch()
{
    if (interruptedBatchKeys.isEmpty())
    {
        interruptedBatchTimer.stopTimer();
        return;
    }
    // Not while an import, its dialog, another loop job or the autosampler holds the editor: the
    // next look comes with the timer.
    if (isBusy() || editorJobRunning.load() || loopJobs.batchFindActive || importDialog != nullptr || autosamplerShown)
        return;
    interruptedBatchTimer.stopTimer();
    auto positions = positionsOfNewSamples (samples, interruptedBatchKeys, &sampleIdentityKey);
    interruptedBatchKeys.clear();
    if (! positions.empty())
        startSequentialPostBatchFindLoopForSampleIndices (std::move (positions), 40);
}

void MainComponent::stopBatchFindLoop()
{
    // The list is about to be replaced (or the window goes): an interrupted batch's samples with it.
    interruptedBatchKeys.clear();
    interruptedBatchTimer.stopTimer();
    // Called before the sample list is replaced: a running loop job lands nothing in the new one.
    loopJobs.cancelBatchFindLoop (true);
    loopJobs.sampleListReplaced();
    autosampleBatchPending = false;
    importCancelRequested = true;
    if (importJob != nullptr)
        importJob->cancel = true;
    // The cancelled worker stops after the sample it is on; the window does not wait for that
    // search (searches may run beside each other, and its results are stale already). The
    // destructor joins every worker let go.
    retiredImportWorkers.retire (std::move (importJobThread));
    importJob.reset();
    importJobRunning = false;
    busyProgress = 0.0;
    busyOverlayShown = false;
    stopTimer();
    // An autosample import that was stopped gives the cards and the list back.
    if (autosampleImportHoldsEditor)
    {
        endAutosampleHandOverHold();
        cardsViewport.setEnabled (true);
        sampleList.setEnabled (true);
    }
}

void MainComponent::stopPostImportRefineThread()
{
    postImportRefineCancelRequested = true;
    if (postImportRefineThread.joinable())
        postImportRefineThread.join();
}

void MainComponent::setBusyMessage (const juce::String& text)
{
    busyMessage.set (text);
    if (onBusyMessageSet)
        onBusyMessageSet (text);
}

juce::String MainComponent::getBusyMessage() const
{
    return busyMessage.get();
}
