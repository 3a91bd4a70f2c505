// The buttons that move between the start screen, the editor and the inline autosampler, and the
// editor's layer selector and preview volume. The questions before clearing a session are
// asynchronous and act through a safe pointer.

#include "mainwindow/MainComponent.h"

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
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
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
                                          owner->saveSession (false, [safe, action] {
                                              if (auto* saved = safe.getComponent())
                                                  action (*saved);
                                          });
                                      else if (result == 2)
                                          action (*owner);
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

void MainComponent::onNewAutosampleClicked()
{
    // A running job keeps its screen: starting over needs the job stopped first, and only when
    // the user says so.
    if (autosampler != nullptr && autosampler->isAutosamplingJobRunning())
    {
        askQuestion (*this, "Stop autosampling?",
                     "An autosampling job is running. Stop it and start a new autosample? The samples it has rendered so far "
                     "are discarded.",
                     "Stop and start new", [] (MainComponent& mc) {
                         if (mc.autosampler != nullptr)
                             mc.autosampler->stopAutosamplingJob();
                         mc.startNewAutosample();
                     });
        return;
    }
    startNewAutosample();
}

void MainComponent::startNewAutosample()
{
    // Over the landing tour (auto-show on) the tours clear the session, open the autosampler and
    // hand over to the inline tour themselves.
    if (guidedTours->handleNewAutosampleClicked())
        return;
    askBeforeReplacingWork ("Start a new autosample?", "New Autosample starts an empty session.", {}, {},
                            [] (MainComponent& mc) {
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
    startNewSession();
    currentSessionFile = juce::File();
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
