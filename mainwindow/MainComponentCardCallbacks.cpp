// What the main window does when a card reports an action: preview, export toggle, marker drags,
// nudges, snapshot recall, the loop tools started from a card, the trim panel and the trims.

#include "mainwindow/MainComponent.h"

#include "editor/LoopEdits.h"
#include "editor/TrimApply.h"

int MainComponent::focusSampleOfCard (SampleCardComponent& card)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (&samples[i] == &card.sample())
        {
            const int previous = selectedSampleIndex;
            selectedSampleIndex = (int) i;
            focusLeft (previous);
            return (int) i;
        }
    return -1;
}

SampleCardComponent* MainComponent::cardForSampleIndex (int index)
{
    if (index < 0 || index >= (int) samples.size())
        return nullptr;
    // Cards are built in list order, so the card at the sample's index is nearly always its own.
    if ((size_t) index < cards.size() && cards[(size_t) index]->boundSampleIndex() == index)
        return cards[(size_t) index].get();
    for (auto& card : cards)
        if (&card->sample() == &samples[(size_t) index])
            return card.get();
    return nullptr;
}

void MainComponent::refreshCardAfterEdit (SampleCardComponent& card)
{
    card.rebuildLoopPreview();
    card.refreshFromModel();
    // The preview rebuild hands looped samples to the engine itself; the others still need it.
    playbackEngine.refreshSample (card.sample());
}

void MainComponent::onCardPreview (SampleCardComponent& card, int mode)
{
    if (importJobRunning || editorJobRunning)
    {
        setStatusLine ("Please wait until loop finding finishes before playing.");
        return;
    }
    focusSampleOfCard (card);
    if (! card.sample().includeInExport)
    {
        setStatusLine (juce::String (juce::CharPointer_UTF8 ("Export aus \xe2\x80\x94 keine Sound-Vorschau f\xc3\xbcr diese Karte.")));
        return;
    }
    // What plays is the loop as it stands, not a preview still rendering.
    card.ensureLoopPreviewCurrent();
    playbackEngine.setSample (&card.sample());
    // The cards show this press's preview from here on, not a note's mark.
    liveMarkShown = false;
    if (playbackEngine.isPlaying() && playbackEngine.playbackMode() == mode)
    {
        playbackEngine.stop();
        for (auto& c : cards)
            c->setPlaybackState (mode, false);
        updateHeaderPreviewButtons();
        return;
    }
    if (! previewOutputReady())
        return;
    if (mode == 1)
        playbackEngine.source.startPlayback (PlaybackMode::Full);
    else if (mode == 2)
    {
        if (! card.sample().oneShot)
            playbackEngine.source.startPlayback (PlaybackMode::FromStart);
    }
    else if (mode == 3)
        playbackEngine.source.startPlayback (PlaybackMode::Loop);
    else
        playbackEngine.source.startPlayback (PlaybackMode::SeamPreview);
    const bool playing = playbackEngine.isPlaying();
    for (auto& c : cards)
        c->setPlaybackState (playbackEngine.playbackMode(), playing && &c->sample() == &card.sample());
    updateHeaderPreviewButtons();
    watchPreviewEnd();
}

void MainComponent::onCardExportToggled (SampleCardComponent& card, bool included)
{
    if (! included && playbackEngine.isPlaying() && playbackEngine.currentSample() == &card.sample())
        playbackEngine.stop();
    cardsViewport.repaint();
    updateExportSizeEstimate();
    refreshHeaderBatchStats();
    updateHeaderPreviewButtons();
}

void MainComponent::onCardLoopDragActiveChanged (SampleCardComponent& card, bool active)
{
    focusSampleOfCard (card);
    // The card reports the drag before its first move, so this state is the loop from before it.
    if (active)
        pushUndoSnapshot();
    playbackEngine.setSuspendedForEdit (active);
}

void MainComponent::onCardNudgeLoop (SampleCardComponent& card, int startDelta, int endDelta)
{
    if (startDelta != 0 || endDelta != 0)
        pushUndoSnapshot();
    nudgeLoopPoints (card.sample(), startDelta, endDelta);
    refreshCardAfterEdit (card);
}

void MainComponent::onCardLoopSettingsRecalled (SampleCardComponent& card)
{
    focusSampleOfCard (card);
    adoptLoopCreatorFrom (card.sample());
    updateLoopCreatorControls();
    syncLoopControlsFromSelected();
    updateSampleInfoPanel();
    layOutAgainAndRepaintWhatChanged();
}

void MainComponent::onCardApplyToAll (SampleCardComponent& card)
{
    int index = -1;
    for (size_t i = 0; i < samples.size(); ++i)
        if (&samples[i] == &card.sample())
            index = (int) i;
    if (index < 0)
        return;
    selectedSampleIndex = index;
    loopCreatorAlgorithm = card.sample().fluxMode ? 0 : card.sample().helixMode ? 2 : 1;
    updateLoopCreatorControls();
    syncLoopControlsFromSelected();
    promptApplyToAllRegionPolicyAndRun (index);
}

void MainComponent::promptApplyHelixRegionPolicyAndRun()
{
    // The overlay's job flag also stands for a job this window shows as running.
    if (! editorJobRunning)
        loopJobs.promptApplyHelixRegionPolicyAndRun (selectedSampleIndex);
}

void MainComponent::onCardTrimPanelToggled()
{
    trimPanelExpanded = ! trimPanelExpanded;
    for (auto& card : cards)
        card->setTrimPanelExpanded (trimPanelExpanded);
    layoutSampleCards();
}

void MainComponent::onCardBatchAllChanged (bool startSide, bool on)
{
    for (auto& card : cards)
        card->setBatchAllToggles (startSide ? on : card->startBatchAllButton.getToggleState(),
                                  startSide ? card->endBatchAllButton.getToggleState() : on);
    updateExportSizeEstimate();
    refreshHeaderBatchStats();
}

void MainComponent::applyCardTrim (SampleCardComponent& card, int requestedSamples, bool allCards, bool endSide)
{
    const bool pushed = undoHistory.push (samples);
    updateUndoRedoButtons();

    const auto side = endSide ? TrimSide::end : TrimSide::start;
    const bool fade = endSide ? card.sample().trimEndUseFade : card.sample().trimStartUseFade;
    const auto outcome = applyTrim (samples, card.sample(), side, requestedSamples, allCards);

    for (auto& c : cards)
        refreshCardAfterEdit (*c);
    updateExportSizeEstimate();
    refreshHeaderBatchStats();

    if (outcome.count == 0 && pushed)
    {
        // Nothing changed: the apply leaves no undo step (and redo stays empty, as after any push).
        undoHistory.dropNewestUndo();
        updateUndoRedoButtons();
    }
    setStatusLine (trimStatusText (side, allCards, fade, outcome));
}
