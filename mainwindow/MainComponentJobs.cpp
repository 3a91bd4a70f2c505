// The editor's one job slot and the busy state the overlay reads.
//
// A job gets its own context (cancel token, generation, progress). The message thread starts and
// ends jobs; ending one sets its token and joins the thread, which waits at most for the sample
// the worker is on: workers check the token between samples and never wait on the message thread.

#include "mainwindow/MainComponent.h"

void MainComponent::startImportSlotJob (std::function<void (EditorJobContext&)> work, std::function<void()> onFinished)
{
    stopBatchFindLoop();

    auto context = std::make_shared<EditorJobContext>();
    context->generation = ++jobGeneration;
    importJob = context;
    importCancelRequested = false;
    importJobRunning = true;
    startTimer (33);

    importJobThread = std::thread ([context, work = std::move (work), onFinished = std::move (onFinished),
                                    safe = juce::Component::SafePointer<MainComponent> (this)] {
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
            failure = "Import failed: " + juce::String (e.what());
        }
        // The finish always posts, so the running flag is cleared on every path; a stale or
        // cancelled job only clears it when it is still the current one.
        juce::MessageManager::callAsync ([context, onFinished, safe, failure] {
            auto* owner = safe.getComponent();
            if (owner == nullptr || owner->importJob != context)
                return;
            owner->importJobRunning = false;
            owner->busyOverlayShown = false;
            if (failure.isNotEmpty())
            {
                owner->stopTimer();
                owner->busyProgress = 0.0;
                owner->headerHintLabel.setText (failure, juce::dontSendNotification);
                owner->repaint();
                return;
            }
            if (! context->cancel && onFinished)
                onFinished();
        });
    });
}

void MainComponent::stopBatchFindLoop()
{
    // Called before the sample list is replaced: a running loop job lands nothing in the new one.
    loopJobs.cancelBatchFindLoop (true);
    loopJobs.sampleListReplaced();
    autosampleBatchPending = false;
    importCancelRequested = true;
    if (importJob != nullptr)
        importJob->cancel = true;
    if (importJobThread.joinable())
        importJobThread.join();
    importJob.reset();
    importJobRunning = false;
    busyProgress = 0.0;
    busyOverlayShown = false;
    stopTimer();
    // An autosample import that was stopped gives the cards and the list back.
    if (autosampleImportHoldsEditor)
    {
        autosampleImportHoldsEditor = false;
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
}

juce::String MainComponent::getBusyMessage() const
{
    return busyMessage.get();
}
