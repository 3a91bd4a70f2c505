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
// Live play.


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

//==================================================================================================
// Sample editor.



void MainComponent::updateSampleInfoPanel() {}

//==================================================================================================
// Export.

void MainComponent::onNameEditorDone() { grabKeyboardFocus(); }
void MainComponent::refreshHeaderBatchStats() {}

//==================================================================================================
// Header actions.

void MainComponent::onNewUploadClicked() { guidedTours->handleNewUploadClicked(); }
void MainComponent::onNewAutosampleClicked() { guidedTours->handleNewAutosampleClicked(); }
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
void MainComponent::togglePreview (int) {}
void MainComponent::onCrossfadeCurveComboChanged() {}
void MainComponent::selectCrossfadeEnvelope (const juce::String&) {}
void MainComponent::onZoomChanged() { focusedWaveform.setZoom ((float) zoomSlider.getValue()); }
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

void MainComponent::closeAutosampler()
{
    autosamplerShown = false;
    if (autosampler != nullptr)
        autosampler->setVisible (false);
    resized();
    repaint();
}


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
