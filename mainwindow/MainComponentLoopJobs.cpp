// The main window's side of the loop jobs: the operations under their own names, forwarded to
// `loopJobs`, and what the jobs need of the window (samples, focus, cards, header, undo).
// Message thread only; the jobs' threads never call in here.

#include "mainwindow/MainComponent.h"

namespace
{
// Any policy other than keepPerSample maps to UseFocusedSample, so a value added to the window's
// enum needs its own case here.
corvanta::ApplyToAllRegionPolicy toJobPolicy (MainComponent::ApplyToAllRegionPolicy policy)
{
    return policy == MainComponent::ApplyToAllRegionPolicy::keepPerSample ? corvanta::ApplyToAllRegionPolicy::KeepPerSample
                                                                           : corvanta::ApplyToAllRegionPolicy::UseFocusedSample;
}
} // namespace

//==================================================================================================
// The operations.

void MainComponent::runFindLoopForSelected() { loopJobs.runFindLoopForSelected(); }

void MainComponent::applySelectedToAll (int sampleIndex, ApplyToAllRegionPolicy policy, std::vector<int> only)
{
    loopJobs.applySelectedToAll (sampleIndex, toJobPolicy (policy), std::move (only));
}

void MainComponent::promptApplyToAllRegionPolicyAndRun (int sampleIndex)
{
    loopJobs.promptApplyToAllRegionPolicyAndRun (sampleIndex);
}

void MainComponent::runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy policy)
{
    loopJobs.runHelixApplyFromSelectedRange (toJobPolicy (policy));
}

void MainComponent::onApplyToAllClicked()
{
    // With nothing selected, or an index left over from a longer sample list, the click does
    // nothing and no prompt opens.
    if (selectedSampleIndex >= 0 && selectedSampleIndex < (int) samples.size())
        promptApplyToAllRegionPolicyAndRun (selectedSampleIndex);
}

void MainComponent::applyLoopAlgorithmToAllSamples() { loopJobs.applyLoopAlgorithmToAllSamples(); }

void MainComponent::startSequentialPostBatchFindLoopForSampleIndices (std::vector<int> sampleIndices, int retriesLeft)
{
    loopJobs.startSequentialPostBatchFindLoopForSampleIndices (std::move (sampleIndices), retriesLeft);
}

void MainComponent::advanceBatchFindLoop (int sampleIndex) { loopJobs.advanceBatchFindLoop (sampleIndex); }
void MainComponent::cancelBatchFindLoop (bool clearProgressFlags) { loopJobs.cancelBatchFindLoop (clearProgressFlags); }


//==================================================================================================
// What the jobs need of the window.

corvanta::LoopCreatorSettings MainComponent::loopCreatorSettings() const
{
    // Returned by value: a control moved afterwards does not change settings a caller already
    // holds.
    corvanta::LoopCreatorSettings settings;
    settings.expertMode = expertMode;
    settings.algorithm = loopCreatorAlgorithm;
    settings.helixAssistPercent = helixAssistPercent;
    settings.helixBlendPreset = helixBlendPreset;
    return settings;
}

// An index outside the samples, such as -1, is the way to focus nothing: the view gets -1 and the
// engine a null sample.
void MainComponent::focusSample (int index)
{
    const int previous = selectedSampleIndex;
    // Set before anything else, so that focusLeft and the refreshes below already see the new
    // selection.
    selectedSampleIndex = index;
    focusLeft (previous);
    sampleList.selectRow (index, true, true);
    // Combo ids start at 1 because JUCE reserves 0 for no selection: sample 0 is id 1, and index
    // -1 gives 0.
    layerCombo.setSelectedId (index + 1, juce::dontSendNotification);
    const bool inside = index >= 0 && index < (int) samples.size();
    showFocusedSample (inside ? index : -1);
    // The engine is given the address of an element of samples, which stops being valid when the
    // vector reallocates; the sample must then be set again.
    playbackEngine.setSample (inside ? &samples[(size_t) index] : nullptr);
    // The score belonged to the sample that lost focus, so it is reset until one is known for the
    // new sample.
    showFocusedSeamQuality (std::nullopt, "Seamless Match: --");
    updateHeaderPreviewButtons();
    syncLoopControlsFromSelected();
    updateSampleInfoPanel();
}

void MainComponent::showLoopJobStatus (const juce::String& text)
{
    setStatusLine (text);
}

void MainComponent::showFocusedSeamQuality (std::optional<float> quality, const juce::String& labelText)
{
    focusedSeamQuality = quality;
    // Keeps an unknown score apart from a real 0: both store 0.0 in seamMatchScore, and only this
    // flag tells them apart.
    seamMatchScoreValid = quality.has_value();
    seamMatchScore = quality.value_or (0.0f); // the info panel words it
    seamlessMatchLabel.setText (labelText, juce::dontSendNotification);
}

void MainComponent::refreshCard (int sampleIndex, bool rebuildPreview)
{
    // Checked against the cards and not the samples, since it is a card that gets indexed below.
    if (sampleIndex < 0 || sampleIndex >= (int) cards.size())
        return;
    auto& card = *cards[(size_t) sampleIndex];
    if (rebuildPreview)
        card.rebuildLoopPreview();
    card.refreshFromModel();
    card.repaint();
}

void MainComponent::refreshAllCards (bool rebuildPreview)
{
    // Every card at once, with the column off screen: a card that lays itself out again on screen
    // asks the window system for each child it moves whether the window shows.
    const SampleCardComponent::RefreshScope refreshOnce (&cardsContainer);
    for (int i = 0; i < (int) cards.size(); ++i)
        refreshCard (i, rebuildPreview);
}

void MainComponent::loopJobStateChanged (bool running)
{
    editorJobRunning = running;
    // Comes before the timers start: it stops the display timer when no job is running, and it
    // shows the final progress and message when one ends.
    mirrorLoopJobDisplay();
    if (running)
    {
        startTimer (33);
        // Started here but stopped in mirrorLoopJobDisplay. At 33 ms the display is refreshed
        // about 30 times a second.
        loopJobDisplayTimer.startTimer (33);
    }
    updateUndoRedoButtons();
    repaintBusyDisplay();
}

void MainComponent::mirrorLoopJobDisplay()
{
    editorJobProgress = loopJobs.getProgress();
    editorJobMessage.set (loopJobs.getMessage());
    if (! loopJobs.isRunning())
        loopJobDisplayTimer.stopTimer();
}

// Changes only the controls, without notification, so no handler runs and no sample's curve is
// touched. Id 2 is the entry onCrossfadeCurveComboChanged reads as "linear".
void MainComponent::showLinearCrossfadeCurve()
{
    crossfadeCurveCombo.setSelectedId (2, juce::dontSendNotification);
    curveEqualButton.setToggleState (false, juce::dontSendNotification);
    curveSmoothButton.setToggleState (false, juce::dontSendNotification);
    curveLateButton.setToggleState (false, juce::dontSendNotification);
    curveLinearButton.setToggleState (true, juce::dontSendNotification);
}

// Returns at once; the choice arrives later through onResult, so whatever the callback captures
// must still be valid by then.
void MainComponent::showRegionPrompt (const juce::MessageBoxOptions& options, std::function<void (int)> onResult)
{
    juce::AlertWindow::showAsync (options.withAssociatedComponent (this), std::move (onResult));
}
