// The autosample hand-over: the autosampler's rendered notes (and ELMULTI selections) go to the
// autosample import job on the editor's job slot; its result is adopted into the list, the cards
// are rebuilt and the finish picks the follow-up loop work.
//
// Threads: everything here runs on the message thread except the job body, which reads only its
// request (the settings were copied into it here) and publishes through its job context. A result
// arrives only while its job is still the slot's current one; a replaced or cancelled job's result
// is dropped by the slot, and stopBatchFindLoop gives the list back to the user.

#include "mainwindow/MainComponent.h"

#include "import/AutosampleAdoption.h"
#include "import/AutosampleImportJob.h"
#include "import/ImportFinish.h"
#include "import/PresetNaming.h"
#include "loop/SoundRegions.h"
#include "loop/ZoneSmoothing.h"
#include "mainwindow/MainWindowResources.h"
#include "model/RootNoteCheck.h"
#include "model/RootNoteCheckDialog.h"
#include "model/SampleGrouping.h"

#include <set>

using Algorithm = corvanta::FindLoopOptions::Algorithm;

namespace
{
bool hasLongLoop (const SampleModel& s) { return s.hasExistingLoop && s.loopEnd > s.loopStart + 2; }

struct AutosampleJobOutput
{
    AutosampleImportOutcome outcome = AutosampleImportOutcome::cancelled;
    AutosampleImportResult result;
};
} // namespace

//==================================================================================================
// The seam

void MainComponent::initialiseAutosampleHandoverSeam()
{
    auto& seam = autosampleSeam;
    seam.silenceAutosampler = [this] {
        if (autosampler != nullptr)
            autosampler->silenceForHandOff();
    };
    seam.autosamplerHelixBlendPreset = [this] {
        return autosampler != nullptr ? std::optional<int> (autosampler->getHelixBlendPreset()) : std::optional<int>();
    };
    seam.autosamplerZoneSmoothing = [this] { return autosampler != nullptr && autosampler->zoneSmoothingToggle.getToggleState(); };
    seam.selectSample = [this] (int index) { selectSample (index); };
    seam.applyLoopAlgorithmToNotes = [this] (const std::vector<int>& indices) { loopJobs.applyLoopAlgorithmToSamples (indices); };
    seam.applySelectedToAll = [this] (int index, std::vector<int> only) {
        applySelectedToAll (index, ApplyToAllRegionPolicy::useFocusedProportionally, std::move (only));
    };
    seam.startBatchFindLoop = [this] (std::vector<int> indices, int retries) {
        // The batch shows its progress only when the finish asked for it; the loop jobs own that
        // flag from here on.
        batchFindShowsProgressPending = autosampleBatchPending && ! deferPostImportBatch;
        autosampleBatchPending = false;
        startPostImportBatch (std::move (indices), retries);
    };
    seam.samplesMostlyLooped = [this] (int first, int last) { return ::samplesMostlyLooped (samples, first, last); };
    seam.schedulePostHandoffTour = [this] (bool loopMode, int newCount) {
        guidedTours->scheduleEasyPostHandoffCheck (loopMode, newCount);
    };
}

//==================================================================================================
// Hand-over

void MainComponent::handleAutosamplerSamplesReady (std::vector<SampleModel> samplesIn, bool loopMode, juce::String loopAlgorithm)
{
    // Notes of an earlier hand-over are still on their way and exist nowhere else: these wait
    // behind them, as a drop does, and both land in turn. The Autosampler goes quiet and gives the
    // screen to the editor now, as at any hand-over; the run's settings are taken when their turn
    // comes, so the earlier notes finish with their own.
    if (autosampleImportHoldsEditor)
    {
        if (autosampler != nullptr)
            autosampleSeam.silenceAutosampler();
        autosamplerShown = false;
        auto waiting = std::make_shared<std::vector<SampleModel>> (std::move (samplesIn));
        waitForHandOver (
            [waiting, loopMode, loopAlgorithm] (MainComponent& mc) {
                mc.handleAutosamplerSamplesReady (std::move (*waiting), loopMode, loopAlgorithm);
            },
            "Autosample import running: the notes just rendered follow once the earlier ones are in the editor.");
        resized();
        repaint();
        return;
    }

    auto handed = std::move (samplesIn);
    // The autosampled notes are the newest work: a session still being read is not opened over them.
    dropPendingSessionRead();

    if (autosampler != nullptr)
        if (const auto preset = autosampleSeam.autosamplerHelixBlendPreset())
            helixBlendPreset = juce::jlimit (1, 4, *preset);

    const auto choice = parseAutosampleLoopAlgorithm (loopAlgorithm);
    loopCreatorAlgorithm = choice.algorithm;
    if (choice.fullHelixAssist)
    {
        helixAssistPercent = 100;
        helixAssistSlider.setValue (100.0, juce::dontSendNotification);
        globalCrossfadeSlider.setValue (0.0, juce::dontSendNotification);
    }

    loopModeEnabled = loopMode;
    if (autosampler != nullptr)
        autosampler->setLoopMode (loopMode);
    liveModeCombo.setSelectedId (loopMode ? 1 : 3, juce::dontSendNotification);
    pushLivePlaySettingsToEngine();
    updateLoopOneShotButtons();
    updateLoopCreatorControls();

    // Its report stays unshown: the import's status takes the line.
    if (autosampler != nullptr && ! handed.empty() && autosampleSeam.autosamplerZoneSmoothing())
        corvanta::computeZoneSmoothing (handed, autosampleHandoverZoneSmoothing());

    importAutosampledSamples (std::move (handed), loopMode, (Algorithm) juce::jlimit (0, 2, loopCreatorAlgorithm), true);
}

void MainComponent::importAutosampledSamples (std::vector<SampleModel> handed, bool loopMode, Algorithm algorithm,
                                              bool fromAutosampler)
{
    // An ELMULTI selection answered while a hand-over holds the editor comes in after its notes.
    if (autosampleImportHoldsEditor)
    {
        waitForHandOver ([waiting = std::make_shared<std::vector<SampleModel>> (std::move (handed)), loopMode, algorithm,
                          fromAutosampler] (MainComponent& mc) {
            mc.importAutosampledSamples (std::move (*waiting), loopMode, algorithm, fromAutosampler);
        });
        return;
    }
    // An import whose cards are still being built finishes before this one touches the editor.
    settlePendingImportFinish();
    const bool autosamplerEasy = autosampler != nullptr && autosampler->easyWorkflow;
    if (autosampler != nullptr)
        autosampleSeam.silenceAutosampler();

    playbackEngine.stop();
    stopLiveVoices();
    setLivePlayActive (false);
    stopPostImportRefineThread();
    clearUndoHistory();

    cardsViewport.setEnabled (false);
    sampleList.setEnabled (false);

    if (handed.empty())
    {
        cardsViewport.setEnabled (true);
        sampleList.setEnabled (true);
        headerHintLabel.setText ("Autosampling finished, but no valid samples were rendered.", juce::dontSendNotification);
        return;
    }

    // The request takes copies of the settings: the header stays usable while the job runs.
    auto request = std::make_shared<AutosampleImportRequest>();
    request->samples = std::make_shared<std::vector<SampleModel>> (std::move (handed));
    request->loopMode = loopMode;
    request->algorithm = algorithm;
    request->easyHelix = autosamplerEasy && algorithm == Algorithm::Helix;
    request->fromAutosampler = fromAutosampler;
    request->autosamplerEasy = autosamplerEasy;
    request->expertMode = expertMode;
    request->helixAssistPercent = helixAssistPercent;
    request->helixBlendPreset = helixBlendPreset;
    corvanta::readHelixEasyLoopRangePct (request->easyLoopStartPct, request->easyLoopEndPct);
    request->workerCount = autosampleImportWorkerCount;
    request->beforeEachSample = importAnalysisProbe;

    auto output = std::make_shared<AutosampleJobOutput>();
    const juce::Component::SafePointer<MainComponent> safe (this);
    try
    {
        startImportSlotJob (
            [this, request, output, safe] (EditorJobContext& context) {
                AutosampleImportProgress progress;
                progress.publish = jobProgressPublisher (context);
                progress.repaint = [safe] {
                    juce::MessageManager::callAsync ([safe] {
                        if (auto* owner = safe.getComponent())
                            owner->repaint();
                    });
                };
                output->outcome = runAutosampleImportJob (*request, loopEngine, context.cancel, progress, output->result);
            },
            [this, output] {
                switch (output->outcome)
                {
                    case AutosampleImportOutcome::completed:
                        adoptAutosampledSamples (output->result);
                        break;
                    case AutosampleImportOutcome::cancelled:
                        endAutosampleImportBusyState ("Autosample import cancelled.");
                        break;
                }
            },
            [this, request, output] (const juce::String& failure) {
                // What the user rendered is never thrown away with a failed analysis: the notes
                // come into the editor as far as the job got with them, and the status says so.
                output->result.samples = salvageAutosampleImport (*request, output->result);
                if (output->result.samples.empty())
                    endImportAfterFailure (failure);
                else
                    adoptAutosampledSamples (output->result, failure);
            });
    }
    catch (const std::system_error& e)
    {
        endImportAfterFailure (importFailureText (e.what()));
        return;
    }

    // startImportSlotJob ended the previous job, which gives the list back; this one holds it.
    cardsViewport.setEnabled (false);
    sampleList.setEnabled (false);
    autosampleImportHoldsEditor = true;
    playbackEngine.stop();
    busyProgress = 0.0;
    setBusyMessage ("Importing autosamples...");
    headerHintLabel.setText ("Autosample import running...", juce::dontSendNotification);
    autosamplerShown = false;
    resized();
    repaint();
}

void MainComponent::endAutosampleImportBusyState (const juce::String& status)
{
    cardsViewport.setEnabled (true);
    sampleList.setEnabled (true);
    endAutosampleHandOverHold();
    importJobRunning = false;
    busyOverlayShown = false;
    busyProgress = 0.0;
    stopTimer();
    if (status.isNotEmpty())
        headerHintLabel.setText (status, juce::dontSendNotification);
    repaint();
}

//==================================================================================================
// Adoption

void MainComponent::adoptAutosampledSamples (AutosampleImportResult& result, const juce::String& failure)
{
    if (result.samples.empty())
    {
        endAutosampleImportBusyState ("Autosampling finished, but no valid samples were imported.");
        return;
    }

    // The cards are built while the busy overlay stays up; the finish ends it.
    importJobRunning = true;
    startTimer (33);

    auto& added = result.samples;
    const int n = (int) added.size();
    if (result.loopMode && result.algorithm == Algorithm::Helix && ! expertMode)
        applyHelixSettingsToAdoptedLoops (added, result.easyHelix ? 100 : helixAssistPercent, helixBlendPreset);

    const int focused = selectedSampleIndex >= 0 && selectedSampleIndex < (int) samples.size() ? selectedSampleIndex : -1;

    AutosampleImportFinish finish;
    finish.failure = failure;
    finish.newCount = n;
    finish.loopMode = result.loopMode;
    finish.loopsFound = result.loopsFound;
    finish.algorithm = result.algorithm;

    // The notes go in sorted (the log lists them so); the reference is followed through the sort
    // and every note through the merge by position, never by identity key: a second run under the
    // same names shares its keys with the notes already in the list.
    const auto order = importSortOrder (added);
    int referenceRank = -1;
    std::vector<SampleModel> sorted;
    sorted.reserve (added.size());
    for (size_t k = 0; k < order.size(); ++k)
    {
        if (result.loopMode && (int) order[k] == result.referenceIndex)
            referenceRank = (int) k;
        sorted.push_back (std::move (added[order[k]]));
    }
    added.clear();

    finish.rootNotesConflict = rootNotesConflictWithNames (sorted);
    prepareAdoptedSamples (sorted, result.loopMode);
    // The list grows and is re-sorted: the cards go before it changes; the batched rebuild below
    // makes the new ones.
    releaseCardsBeforeListChange();
    std::vector<int> previousPositions;
    finish.newPositions = mergeImportedSamples (samples, std::move (sorted), previousPositions);
    if (referenceRank >= 0 && referenceRank < (int) finish.newPositions.size())
        finish.referencePosition = finish.newPositions[(size_t) referenceRank];
    selectedSampleIndex = focused >= 0 ? previousPositions[(size_t) focused]
                                       : restoreSelectedSampleIndex (samples, {}, selectedSampleIndex, &sampleIdentityKey);

    const auto name = nameEditor.getText().trim();
    if (name.isEmpty() || name.equalsIgnoreCase ("record"))
        nameEditor.setText (derivePresetBaseName (samples), false);

    sampleList.updateContent();
    sampleList.selectRow (selectedSampleIndex, true, true);
    layerCombo.clear (juce::dontSendNotification);
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].fileName.isNotEmpty())
            layerCombo.addItem (samples[i].fileName, (int) i + 1);
    layerCombo.setSelectedId (selectedSampleIndex + 1, juce::dontSendNotification);
    layerCombo.setVisible (true);

    // The finish belongs to this list: a new one drops it; a job that starts first runs it.
    finishAfterCards ([this, finish] { finishAutosampleImport (finish); });
}

void MainComponent::focusSampleForFollowUp (int index)
{
    selectedSampleIndex = index;
    sampleList.selectRow (index, true, true);
    layerCombo.setSelectedId (index + 1, juce::dontSendNotification);
    autosampleSeam.selectSample (index);
    syncLoopControlsFromSelected();
}

void MainComponent::finishAutosampleImport (const AutosampleImportFinish& finish)
{
    // The positions were taken at the merge, and the finish runs on that same list (a new list
    // drops it); a position outside it is not used.
    const auto inList = [this] (int index) { return index >= 0 && index < (int) samples.size(); };
    std::vector<int> newPositions;
    for (const int index : finish.newPositions)
        if (inList (index))
            newPositions.push_back (index);
    const int reference = finish.loopMode && inList (finish.referencePosition) ? finish.referencePosition : -1;

    loopModeEnabled = finish.loopMode;
    if (autosampler != nullptr)
        autosampler->setLoopMode (finish.loopMode);
    liveModeCombo.setSelectedId (finish.loopMode ? 1 : 3, juce::dontSendNotification);
    pushLivePlaySettingsToEngine();

    applyCaptureModeToSamples();
    updateLoopCreatorControls();
    autosampleSeam.applyLoopAlgorithmToNotes (newPositions);
    // Cards still to be built (a finish that was settled early) render theirs as they come.
    previewLateCards = true;
    for (auto& card : cards)
        if (card->sample().hasExistingLoop && card->sample().loopStart < card->sample().loopEnd)
            card->rebuildLoopPreview();

    cardsViewport.setEnabled (true);
    sampleList.setEnabled (true);
    endAutosampleHandOverHold();
    autosampleSeam.selectSample (selectedSampleIndex);
    syncLoopControlsFromSelected();
    updateSampleInfoPanel();
    enableRoundRobinAfterAutosampleImport();

    importJobRunning = false;
    busyProgress = 1.0;
    stopTimer();

    // After a failed analysis no search starts by itself: the one that failed would run again.
    const bool searchLoops = finish.loopMode && finish.failure.isEmpty();
    batchFindShowsProgress = autosampleBatchPending = ! expertMode && searchLoops && finish.newCount >= 1;

    // Only the new notes are searched: a note 42 already in the list keeps the loop it has.
    if (searchLoops && finish.algorithm == Algorithm::Flux && ! editorJobRunning.load())
        if (const int target = findFSharpOneLoopTarget (samples, &newPositions); target >= 0)
        {
            focusSampleForFollowUp (target);
            if (deferPostImportBatch)
                startPostImportBatch ({ target });
            else
                runFindLoopForSelected();
        }

    if (searchLoops && finish.newCount >= 1)
    {
        if (reference >= 0 && hasLongLoop (samples[(size_t) reference]))
        {
            focusSampleForFollowUp (reference);
            HandedOverNotes notes;
            notes.reference = samples[(size_t) reference].audio.share();
            for (const int index : newPositions)
                notes.all.push_back (samples[(size_t) index].audio.share());
            scheduleReferenceApplyToAll (notes, 75, 150);
            if (autosampleBatchPending)
                batchFindShowsProgress = autosampleBatchPending = false;
        }
        else
        {
            if (! newPositions.empty())
                autosampleSeam.startBatchFindLoop (newPositions, 40);
        }
    }

    resized();
    repaint();

    autosampleSeam.schedulePostHandoffTour (finish.loopMode, finish.newCount);

    // Live play first: its own status text would otherwise replace the import's summary.
    setLivePlayActive (true);
    bool awaitingHelixApply = false;
    if (finish.failure.isNotEmpty())
        headerHintLabel.setText (finish.failure + " The " + juce::String (finish.newCount)
                                     + " rendered notes are in the editor as far as the import got; Find loop searches any without a loop.",
                                 juce::dontSendNotification);
    else
        headerHintLabel.setText (autosampleImportCompleteText (finish.newCount, finish.loopMode, expertMode, finish.algorithm,
                                                               finish.loopsFound, awaitingHelixApply),
                                 juce::dontSendNotification);
    awaitingFirstHelixApply = awaitingHelixApply;

    if (finish.rootNotesConflict)
        showCheckRootNotesDialog();
    clearUndoHistory();
}

void MainComponent::scheduleReferenceApplyToAll (const HandedOverNotes& notes, int budget, int delayMs)
{
    juce::Timer::callAfterDelay (delayMs, [safe = juce::Component::SafePointer<MainComponent> (this), notes, budget] {
        auto* owner = safe.getComponent();
        if (owner == nullptr)
            return;
        // The reference and the notes it spreads to are found again by their audio, which is
        // each note's own: an older note of the same name is another sample, and a list that
        // changed meanwhile is never spread over by stale positions.
        const auto& samples = owner->samples;
        const auto reference = notes.reference.lock();
        std::set<const juce::AudioBuffer<float>*> handed;
        for (const auto& weak : notes.all)
            if (const auto audio = weak.lock())
                handed.insert (audio.get());
        int index = -1;
        std::vector<int> targets;
        for (size_t i = 0; i < samples.size(); ++i)
        {
            const auto audio = samples[i].audio.share();
            if (audio == nullptr || handed.count (audio.get()) == 0)
                continue;
            targets.push_back ((int) i);
            if (index < 0 && audio == reference)
                index = (int) i;
        }
        if (index < 0 || ! hasLongLoop (samples[(size_t) index]))
            return;
        if (! owner->editorJobRunning.load())
            owner->autosampleSeam.applySelectedToAll (index, std::move (targets));
        else if (budget > 0)
            owner->scheduleReferenceApplyToAll (notes, budget - 1, 200);
    });
}

void MainComponent::enableRoundRobinAfterAutosampleImport()
{
    if (livePlayRoundRobinEnabled || samples.empty() || ! hasRoundRobinGroups (samples))
        return;
    livePlayRoundRobinEnabled = true;
    roundRobinToggle.setToggleState (true, juce::dontSendNotification);
    roundRobinToggle.repaint();
}
