// The first forms of the operations that the sample editor, playback and live play, export,
// sessions, tours, the autosampler screen and the header actions give the main window. Each does
// the least its contract promises, so construction, teardown and the menus run end to end; the
// full behaviour of each area replaces its part of this file.

#include "mainwindow/MainComponent.h"

#include "app/Settings.h"

#include <stdexcept>

namespace
{
void setStatus (juce::Label& statusLine, const juce::String& text)
{
    statusLine.setText (text, juce::dontSendNotification);
}
} // namespace

//==================================================================================================
// Tours.

bool MainComponent::isGuidedTourAutoShowEnabled() const
{
    const auto* settings = sharedApplicationProperties().getUserSettings();
    return settings == nullptr || ! settings->getBoolValue ("firstRunGuidedToursNeverAutoShow", false);
}

void MainComponent::maybeAutoStartEasyOnboarding() {}

void MainComponent::finishOnboardingTour (bool, bool dontShowAgain)
{
    if (tourOverlay != nullptr)
        tourOverlay->setVisible (false);
    activeOnboardingTour = OnboardingTour::None;
    if (dontShowAgain)
        if (auto* settings = sharedApplicationProperties().getUserSettings())
        {
            settings->setValue ("firstRunGuidedToursNeverAutoShow", true);
            settings->saveIfNeeded();
        }
}

void MainComponent::showTourForCurrentScreen() {}

//==================================================================================================
// Live play.

void MainComponent::refreshMidiInputList()
{
    // Only the screen keyboard until hardware inputs are listed here.
    midiInCombo.clear (juce::dontSendNotification);
    midiInputItemIds.clear();
    midiInCombo.addItem ("Screen keyboard (no hardware)", 1);
    midiInputItemIds.add ("__VIRTUAL__");
    midiInCombo.setSelectedId (1, juce::dontSendNotification);
}

bool MainComponent::openSelectedMidiInputs()
{
    closeOpenedMidiInputs();
    const int index = midiInCombo.getSelectedItemIndex();
    return index >= 0 && midiInputItemIds[index] == "__VIRTUAL__";
}

void MainComponent::setLivePlayActive (bool on)
{
    if (! on)
    {
        livePlayActive = false;
        stopLiveVoices();
        if (! autosamplerShown)
            closeOpenedMidiInputs();
        updateMidiRouteStatus();
        return;
    }
    refreshMidiInputList();
    if (! openSelectedMidiInputs())
    {
        livePlayToggle.setToggleState (false, juce::dontSendNotification);
        setStatus (headerHintLabel, "Live sampler: no valid MIDI input selected.");
        return;
    }
    livePlayActive = true;
    pushLivePlaySettingsToEngine();
    setStatus (headerHintLabel, samples.empty() ? "Live Play active, but no samples loaded."
                                                : "Live Play active (screen keyboard, no hardware MIDI).");
}

void MainComponent::pushLivePlaySettingsToEngine() {}

void MainComponent::refreshLivePlayModeButtonColours()
{
    for (auto* b : { &reverbOffButton, &reverbLowButton, &reverbMidButton, &reverbHighButton })
        colourSegmentButton (*b, b->getToggleState());
}

void MainComponent::updateMidiRouteStatus()
{
    if (autosamplerShown)
    {
        const juce::String who = autosampler != nullptr && autosampler->sourceIsHardwareMode ? "Autosampler Hardware" : "Autosampler Plugin";
        setStatus (headerHintLabel, "MIDI Route: " + who + " active. Tip: use Loop/One Shot in Autosampler below.");
    }
    else if (livePlayActive)
        setStatus (headerHintLabel, "MIDI Route: Editor Live Play (" + juce::String ((int) openedMidiInputs.size()) + " input(s)).");
    else
        setStatus (headerHintLabel, "MIDI Route: Off");
}

void MainComponent::stopLiveVoices()
{
    playbackEngine.stop();
    for (auto& card : cards)
        card->setPlaybackState (0, false);
}

void MainComponent::clearMidiFillHook()
{
    const std::lock_guard<std::mutex> lock (midiFillHookMutex);
    screenKeyboardHooks.midiFill = nullptr;
    midiFillHookActive = false;
}

void MainComponent::clearStepRecordHook()
{
    const std::lock_guard<std::mutex> lock (stepRecordHookMutex);
    screenKeyboardHooks.stepRecord = nullptr;
    stepRecordHookActive = false;
}

void MainComponent::clearArpeggiatorInputHook()
{
    const std::lock_guard<std::mutex> lock (arpeggiatorInputHookMutex);
    screenKeyboardHooks.arpeggiatorInput = nullptr;
    arpeggiatorInputHookActive = false;
}

void MainComponent::closeOpenedMidiInputs()
{
    for (auto& opened : openedMidiInputs)
    {
        const std::lock_guard<std::mutex> lock (opened->lock);
        opened->running = false;
        if (opened->input != nullptr)
            opened->input->stop();
    }
    openedMidiInputs.clear();
}

//==================================================================================================
// Sample editor.

void MainComponent::applyCaptureModeToSamples()
{
    for (auto& s : samples)
        s.oneShot = ! loopModeEnabled;
    for (auto& card : cards)
        card->refreshFromModel();
    layoutSampleCards();
    refreshExportControlsForLoops();
}

void MainComponent::updateLoopCreatorControls()
{
    colourSegmentButton (fluxButton, loopCreatorAlgorithm == 0);
    colourSegmentButton (xrayButton, loopCreatorAlgorithm == 1);
    colourSegmentButton (helixButton, loopCreatorAlgorithm == 2);
    int preset = 1;
    for (auto* b : { &helixBlendButton1, &helixBlendButton2, &helixBlendButton3, &helixBlendButton4 })
        colourSegmentButton (*b, helixBlendPreset == preset++);
    updateLoopOneShotButtons();
}

void MainComponent::updateUndoRedoButtons()
{
    const bool editable = ! samples.empty() && ! autosamplerShown && ! importJobRunning && ! editorJobRunning;
    undoButton.setEnabled (editable && ! undoStack.empty());
    redoButton.setEnabled (editable && ! redoStack.empty());
}

void MainComponent::updateBatchSnapshotButtons()
{
    const std::array<juce::TextButton*, 4> buttons { &batchSnapshotButton1, &batchSnapshotButton2, &batchSnapshotButton3, &batchSnapshotButton4 };
    for (size_t i = 0; i < buttons.size(); ++i)
        colourSegmentButton (*buttons[i], ! batchLoopSnapshots[i].empty());
}

void MainComponent::undo() { restoreSampleListFrom (undoStack, redoStack); }
void MainComponent::redo() { restoreSampleListFrom (redoStack, undoStack); }

void MainComponent::restoreSampleListFrom (std::vector<std::vector<SampleModel>>& from, std::vector<std::vector<SampleModel>>& to)
{
    if (from.empty())
        return;
    to.push_back (std::move (samples));
    samples = std::move (from.back());
    from.pop_back();
    updateUndoRedoButtons();
    refreshExportControlsForLoops();
}

void MainComponent::onBatchSnapshotClicked (int) {}

void MainComponent::clearBatchLoopSnapshots()
{
    for (auto& slot : batchLoopSnapshots)
        slot.clear();
    updateBatchSnapshotButtons();
}

void MainComponent::nudgeSelectedLoop (int, int) {}
void MainComponent::runFindLoopForSelected() {}
void MainComponent::applyCrossfadeSliderToSelected() {}
void MainComponent::layoutSampleCards() {}
void MainComponent::updateSampleInfoPanel() {}

//==================================================================================================
// Export.

void MainComponent::onNameEditorDone() { grabKeyboardFocus(); }

//==================================================================================================
// Header actions.

void MainComponent::onNewUploadClicked() {}
void MainComponent::onNewAutosampleClicked() {}
void MainComponent::onNewSessionClicked() { startNewSession(); }
void MainComponent::onHomeClicked() {}

void MainComponent::toggleHeaderCollapsed()
{
    headerCollapsed = ! headerCollapsed;
    updateHeaderCollapseChevron();
    resized();
    repaint();
}

void MainComponent::switchToEasyMode() {}
void MainComponent::switchToExpertMode() {}
void MainComponent::switchToLoopMode() {}
void MainComponent::switchToOneShotMode() {}
void MainComponent::showLoopDetectionPane() {}
void MainComponent::showLivePlayPane() {}

void MainComponent::onPreviewGainChanged()
{
    previewGainValue = (float) previewGainSlider.getValue();
}

void MainComponent::onReleaseTailToggled() {}

void MainComponent::onGlobalCrossfadeChanged()
{
    const int v = juce::jlimit (0, 50, (int) globalCrossfadeSlider.getValue());
    setStatus (headerHintLabel, "Global Crossfade: " + juce::String (v) + "%");
    if (loopCreatorAlgorithm == 2)
        setStatus (headerHintLabel, "Global crossfade is disabled in Helix mode.");
}

void MainComponent::onGlobalCrossfadeDragEnded() {}
void MainComponent::selectLoopCreatorAlgorithm (int) {}
void MainComponent::onHelixAssistChanged() {}
void MainComponent::onHelixAssistDragStarted() {}
void MainComponent::onHelixAssistDragEnded() {}
void MainComponent::selectHelixBlendPreset (int) {}
void MainComponent::onApplyToAllClicked() {}
void MainComponent::togglePreview (int) {}
void MainComponent::onCrossfadeCurveComboChanged() {}
void MainComponent::selectCrossfadeEnvelope (const juce::String&) {}
void MainComponent::onZoomChanged() { focusedWaveform.setZoom ((float) zoomSlider.getValue()); }
void MainComponent::onMidiInputChanged() {}
void MainComponent::onRescanMidiInputs() { refreshMidiInputList(); }
void MainComponent::onLiveModeChanged() { pushLivePlaySettingsToEngine(); }
void MainComponent::onLiveFadeToggled() { pushLivePlaySettingsToEngine(); }
void MainComponent::onLiveEnvelopeChanged() { pushLivePlaySettingsToEngine(); }
void MainComponent::onLivePlayRoundRobinToggled() { livePlayRoundRobinEnabled = roundRobinToggle.getToggleState(); }

void MainComponent::onReverbButtonClicked (int reverb)
{
    reverbCombo.setSelectedId (reverb + 1, juce::dontSendNotification);
    refreshLivePlayModeButtonColours();
    pushLivePlaySettingsToEngine();
}

void MainComponent::onLayerComboChanged() {}
void MainComponent::onFocusedWaveformLoopDragged() {}
void MainComponent::onFocusedWaveformLoopDragEnded() {}

void MainComponent::closeAutosampler()
{
    autosamplerShown = false;
    if (autosampler != nullptr)
        autosampler->setVisible (false);
    resized();
    repaint();
}

void MainComponent::handleAutosamplerSamplesReady (std::vector<SampleModel>, bool, juce::String) {}

int MainComponent::runEditorUndoRedoStressTest()
{
    try
    {
        throw std::logic_error ("the sample editor is not part of this build yet");
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog ("runEditorUndoRedoStressTest std::exception: " + juce::String (e.what()));
        return 1;
    }
}
