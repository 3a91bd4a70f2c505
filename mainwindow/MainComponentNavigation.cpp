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

void MainComponent::onNewUploadClicked()
{
    // Starting over drops every loaded sample and edit: with work on screen, ask first (as Home does).
    if (samples.empty())
    {
        startNewUploadNow();
        return;
    }
    askQuestion (*this, "Start a new upload?", loadedSamplesWillGo, "New Upload",
                 [] (MainComponent& mc) { mc.startNewUploadNow(); });
}

void MainComponent::quitAfterAsking()
{
    if (! hasUnsavedWork())
    {
        quitApplication();
        return;
    }
    if (quitQuestionOpen)
        return;
    quitQuestionOpen = true;
    juce::AlertWindow::showOkCancelBox (
        juce::MessageBoxIconType::QuestionIcon, "Quit Corvanta?",
        "The loaded samples and their edits since the last save or export will be lost. Save or export first if you "
        "need to keep this work.",
        "Quit", "Cancel", this,
        juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<MainComponent> (this)] (int result) {
            if (safe == nullptr)
                return;
            safe->quitQuestionOpen = false;
            if (result != 0)
                safe->quitApplication();
        }));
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
    startNewSession();
    if (autosampler != nullptr)
        autosampler->resetSessionUi();
    openAutosampler();
}

void MainComponent::onNewSessionClicked()
{
    if (autosamplerShown)
        closeAutosampler();
    else
        startNewSession();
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
    askQuestion (*this, "Return to start screen?", message, "Back to start", [closeAutosamplerFirst] (MainComponent& mc) {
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
