// The buttons that move between the start screen, the editor and the inline autosampler, and the
// editor's layer selector and preview volume. The questions before clearing a session are
// asynchronous and act through a safe pointer.

#include "mainwindow/MainComponent.h"

#include "base/QuestionBox.h"

namespace
{
const char* const loadedSamplesWillGo =
    "All loaded samples will be removed from this session (same as New Session). Save or export first if you "
    "need to keep this work.";

/** An OK/Cancel question attached to `owner`; `onConfirmed` runs only for OK while `owner` lives. */
void askQuestion (MainComponent& owner, const juce::String& title, const juce::String& message, const juce::String& okText,
                  std::function<void (MainComponent&)> onConfirmed)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, okText, "Cancel", &owner,
                                        juce::ModalCallbackFunction::create (
                                            [safe = juce::Component::SafePointer<MainComponent> (&owner),
                                             onConfirmed = std::move (onConfirmed)] (int result) {
                                                if (result != 0 && safe != nullptr)
                                                    onConfirmed (*safe);
                                            }));
}
} // namespace

void MainComponent::askBeforeReplacingWork (const juce::String& title, const juce::String& whatHappens,
                                            const juce::String& plainQuestion, const juce::String& plainConfirm,
                                            std::function<void (MainComponent&)> action)
{
    const auto askAgain = [title, whatHappens, plainQuestion, plainConfirm, action] (MainComponent& mc) {
        mc.askBeforeReplacingWork (title, whatHappens, plainQuestion, plainConfirm, action);
    };
    // A save that runs is finished first: the question then sees what it kept, and quitting or
    // starting over never cuts it short.
    if (sessionSaveRunning)
    {
        waitingForSessionSave.push_back (askAgain);
        return;
    }
    // A running autosampling job holds notes that exist nowhere yet: the job is settled first.
    if (autosampler != nullptr && autosampler->isAutosamplingJobRunning())
    {
        askToStopAutosampling (whatHappens, askAgain);
        return;
    }
    // Notes being handed over are not in the list yet, so nothing below would see them, and the
    // action would end their import. The question comes once they are in the editor.
    if (waitForHandOver (askAgain, "Autosample import running: its notes come into the editor first, then you are asked."))
        return;

    const auto unsaved = unsavedWorkParts();
    if (unsaved.isEmpty())
    {
        if (plainQuestion.isEmpty())
            action (*this);
        else
            askQuestion (*this, title, plainQuestion, plainConfirm, std::move (action));
        return;
    }
    // One question at a time: a second request while it is up (a repeated Ctrl+Q) asks nothing.
    if (workQuestionOpen)
        return;
    workQuestionOpen = true;
    const juce::Component::SafePointer<MainComponent> safe (this);
    corvanta::showQuestionBox (juce::MessageBoxOptions()
                                    .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                    .withTitle (title)
                                    .withMessage (unsavedWorkQuestionText (unsaved, whatHappens))
                                    .withButton ("Save")
                                    .withButton ("Discard")
                                    .withButton ("Cancel")
                                    .withAssociatedComponent (this),
                                [safe, action = std::move (action)] (int result) {
                                    auto* owner = safe.getComponent();
                                    if (owner == nullptr)
                                        return;
                                    owner->workQuestionOpen = false;
                                    // Three buttons answer 1, 2 and 0 (Cancel, also Escape).
                                    if (result == 1)
                                        owner->saveSession (
                                            false,
                                            [safe, action] {
                                                if (auto* saved = safe.getComponent())
                                                    action (*saved);
                                            },
                                            owner->sessionFileOfferedBeforeLeaving());
                                    else if (result == 2)
                                        action (*owner);
                                });
}

void MainComponent::askToStopAutosampling (const juce::String& whatHappens, std::function<void (MainComponent&)> goOn)
{
    if (workQuestionOpen)
        return;
    workQuestionOpen = true;
    std::unique_ptr<juce::AlertWindow> box (getLookAndFeel().createAlertWindow (
        "Stop autosampling?",
        "An autosampling job is running. Its samples come into the editor only when it ends: stopping it now discards "
        "the samples it has rendered so far.\n\n"
            + whatHappens + " Stop job ends the autosampling first; Cancel lets it run.",
        "Stop job", "Cancel", {}, juce::MessageBoxIconType::QuestionIcon, 2, this));
    // Stop job answers 1, Cancel (also Escape) 0; a job that ends while the question is up closes
    // it with stopQuestionJobEnded.
    box->enterModalState (true,
                          juce::ModalCallbackFunction::create (
                              [safe = juce::Component::SafePointer<MainComponent> (this), goOn = std::move (goOn)] (int result) {
                                  auto* owner = safe.getComponent();
                                  if (owner == nullptr)
                                      return;
                                  owner->workQuestionOpen = false;
                                  owner->stopQuestionWatch.stopTimer();
                                  if (result == 0)
                                      return;
                                  // The answer applies to the job as it is now: one that ended meanwhile
                                  // has nothing left to stop, and its notes are asked about below.
                                  if (result == 1 && owner->autosampler != nullptr && owner->autosampler->isAutosamplingJobRunning())
                                      owner->autosampler->stopAutosamplingJob();
                                  goOn (*owner);
                              }),
                          true);
    stopJobQuestion = box.release();
    stopQuestionWatch.startTimer (50);
}

void MainComponent::StopQuestionWatch::timerCallback()
{
    // The question says a job is running: when the job ends first (done, failed or stopped), the
    // question goes, and the request is asked again about what is true now.
    auto* question = owner.stopJobQuestion.getComponent();
    if (question == nullptr)
    {
        stopTimer();
        return;
    }
    if (owner.autosampler == nullptr || ! owner.autosampler->isAutosamplingJobRunning())
    {
        stopTimer();
        question->exitModalState (stopQuestionJobEnded);
    }
}

bool MainComponent::waitForHandOver (std::function<void (MainComponent&)> request, const juce::String& status)
{
    if (! autosampleImportHoldsEditor)
        return false;
    waitingForHandOver.push_back (std::move (request));
    if (status.isNotEmpty())
        headerHintLabel.setText (status, juce::dontSendNotification);
    return true;
}

void MainComponent::openAutosamplerFromMenu()
{
    // The menu's Autosampler adds to the editor's samples; a run started there would hand its
    // notes over while the earlier ones are still on their way.
    if (waitForHandOver ([] (MainComponent& mc) { mc.openAutosamplerFromMenu(); },
                         "Autosample import running: the Autosampler opens once its notes are in the editor."))
        return;
    openAutosampler();
}

void MainComponent::endAutosampleHandOverHold()
{
    autosampleImportHoldsEditor = false;
    if (waitingForHandOver.empty())
        return;
    // After the hand-over's own finish, which is still running when it lets go of the editor.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this)] {
        auto* owner = safe.getComponent();
        if (owner == nullptr || owner->autosampleImportHoldsEditor)
            return;
        for (auto& waiting : std::exchange (owner->waitingForHandOver, {}))
            waiting (*owner);
    });
}

void MainComponent::onNewUploadClicked()
{
    // Starting over drops every loaded sample and edit: with work on screen, ask first (as Home does).
    askBeforeReplacingWork ("Start a new upload?", "A new upload starts an empty session.",
                            samples.empty() ? juce::String() : juce::String (loadedSamplesWillGo), "New Upload",
                            [] (MainComponent& mc) { mc.startNewUploadNow(); });
}

void MainComponent::quitAfterAsking()
{
    askBeforeReplacingWork ("Quit Corvanta?", "Quitting closes the loaded samples.", {}, {},
                            [] (MainComponent& mc) { mc.quitApplication(); });
}

void MainComponent::startNewUploadNow()
{
    guidedTours->handleNewUploadClicked();
    startNewSession();
    autosamplerShown = false;
    if (autosampler != nullptr)
        autosampler->setVisible (false);
    setLivePlayActive (true);
    updateMidiRouteStatus();
    resized();
    repaint();
    openFiles();
}

void MainComponent::onNewAutosampleClicked() { startNewAutosample(); }

void MainComponent::startNewAutosample()
{
    // The question comes first on every road, the landing tour's spotlight included: a running
    // job is settled and unsaved work asked about before anything is cleared.
    askBeforeReplacingWork ("Start a new autosample?", "New Autosample starts an empty session.", {}, {},
                            [] (MainComponent& mc) {
                                // Over the landing tour (auto-show on) the tours clear the session,
                                // open the autosampler and hand over to the inline tour themselves.
                                if (mc.guidedTours->handleNewAutosampleClicked())
                                    return;
                                mc.startNewSession();
                                if (mc.autosampler != nullptr)
                                    mc.autosampler->resetSessionUi();
                                mc.openAutosampler();
                            });
}

void MainComponent::onNewSessionClicked()
{
    if (autosamplerShown)
        closeAutosampler();
    else
        askBeforeReplacingWork ("New Session?", "A new session starts empty.", {}, {},
                                [] (MainComponent& mc) { mc.startNewSession(); });
}

void MainComponent::onHomeClicked()
{
    if (isBusy())
        return;
    if (autosamplerShown)
        askReturnToStartScreen ("The autosampler will close and all loaded samples will be removed from this session. "
                                "Save or export first if you need to keep this work.",
                                true);
    else if (! samples.empty() && cardsViewport.isVisible())
        askReturnToStartScreen (loadedSamplesWillGo, false);
}

void MainComponent::askReturnToStartScreen (const juce::String& message, bool closeAutosamplerFirst)
{
    askBeforeReplacingWork ("Return to start screen?", "The start screen begins an empty session.", message,
                            "Back to start", [closeAutosamplerFirst] (MainComponent& mc) {
                                if (closeAutosamplerFirst)
                                    mc.closeAutosampler();
                                mc.returnToStartScreen();
                            });
}

void MainComponent::returnToStartScreen()
{
    // Laid out once, with the start screen's own hint: every component a layout moves on a shown
    // window asks the window system whether the window shows.
    clearSession();
    headerHintLabel.setText ("Start screen - import WAV, AIFF, FLAC, SFZ, ELMULTI, or use New Autosample.",
                             juce::dontSendNotification);
    resized();
    repaint();
}

void MainComponent::onLayerComboChanged()
{
    const int id = layerCombo.getSelectedId();
    if (id > 0)
        selectSample (id - 1);
}

void MainComponent::onPreviewGainChanged()
{
    previewGainValue = (float) previewGainSlider.getValue();
    playbackEngine.outputGain = previewGainValue.load();
    if (autosampler != nullptr)
        autosampler->previewGainSource = &previewGainValue;
}
