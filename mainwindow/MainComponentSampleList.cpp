// The focused sample: how a sample becomes focused and what the info panel says about it.

#include "mainwindow/MainComponent.h"

#include "mainwindow/SampleListText.h"

void MainComponent::focusLeft (int previousIndex)
{
    if (previousIndex == selectedSampleIndex)
        return;
    // Far from the view, the card the focus left holds nothing it showed only for the focus: a
    // batch walks the focus over every sample of a set, which would otherwise leave every card
    // holding a rendered preview.
    if (auto* card = cardForSampleIndex (previousIndex))
        card->renderDeferredPreviewIfNear();
}

void MainComponent::selectSample (int index)
{
    const int previous = selectedSampleIndex;
    selectedSampleIndex = index;
    focusLeft (previous);
    if (index >= 0 && index < (int) samples.size())
    {
        auto& sample = samples[(size_t) index];
        playbackEngine.setSuspendedForEdit (false);
        dragUndoSnapshotTaken = false;
        showFocusedSample (index);
        playbackEngine.setSample (&sample);
        // Its card may be far from the view and have rendered nothing yet.
        if (auto* card = cardForSampleIndex (index))
            card->renderDeferredPreviewIfNear();
        // A search score belongs to the sample it was found on.
        seamMatchScoreValid = false;
        seamlessMatchLabel.setText ("Seamless Match: --", juce::dontSendNotification);
        layerCombo.setSelectedId (index + 1, juce::dontSendNotification);
        sampleList.selectRow (index, true, true);
        updateEasyExpertButtons();
        refreshExportControlsForLoops();
        syncLoopControlsFromSelected();
    }
    else
    {
        focusedWaveform.setSample (nullptr);
        playbackEngine.setSample (nullptr);
        updateEasyExpertButtons();
        refreshExportControlsForLoops();
    }
    updateSampleInfoPanel();
    updateExportSizeEstimate();
    refreshHeaderBatchStats();
    updateHeaderPreviewButtons();
}

void MainComponent::updateSampleInfoPanel()
{
    if (selectedSampleIndex < 0 || selectedSampleIndex >= (int) samples.size())
    {
        sampleInfoLabel.setText ("No sample selected.", juce::dontSendNotification);
        return;
    }
    const auto& sample = samples[(size_t) selectedSampleIndex];
    SampleInfoPanelFlags flags;
    flags.releaseTailActive = isReleaseTailActiveForSample (sample);
    flags.keepExistingLoopMode = importLoopModeCombo.getSelectedId() == 1;
    if (seamMatchScoreValid)
        flags.seamScore = seamMatchScore;
    sampleInfoLabel.setText (sampleInfoPanelText (sample, flags), juce::dontSendNotification);
    updateHeaderPreviewButtons();
}

void MainComponent::refreshHeaderBatchStats()
{
    // The status row as the last layout pass left it: the status text with the estimate at its
    // right. Laid out again alone, so that this may run from inside the layout pass.
    if (! layoutPlan.isVisible (headerHintLabel) || layoutPlan.getBounds (headerHintLabel).isEmpty())
        return;
    auto row = layoutPlan.getBounds (headerHintLabel);
    if (layoutPlan.isVisible (batchStatsLabel))
        row = row.getUnion (layoutPlan.getBounds (batchStatsLabel));
    layoutHeaderBatchStats (row, ! samples.empty() && ! isBusy());
}
