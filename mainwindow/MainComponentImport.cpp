// The import of the main window: the chooser and the drag slots, the run of importFiles (its
// planning and decoding on the job slot, its questions on the message thread), the import-mode
// and ELMULTI answers, the analysis job and its finish.
//
// Threads: the planning, the decode and the analysis run on the editor's job slot
// (startImportSlotJob), one after the other: each worker reads only its own file list, plan or
// request and publishes progress through the job's context and the busy message. A result reaches the message thread only while its job is still the
// slot's current job; a cancelled or replaced job's result is dropped there.

#include "mainwindow/MainComponent.h"

#include "import/ImportFinish.h"
#include "import/PresetNaming.h"
#include "loop/SampleConditioning.h"
#include "mainwindow/HelpTools.h"
#include "mainwindow/MainWindowResources.h"
#include "model/AudioFileLoading.h"
#include "model/ElmultiImport.h"
#include "model/ExportNames.h"
#include "model/RootNoteCheck.h"
#include "model/RootNoteCheckDialog.h"
#include "model/SampleGrouping.h"

namespace
{
bool isAcceptedDropPath (const juce::String& path)
{
    const juce::File f (path);
    // A name that is not UTF-8 is taken too, so that the drop can say why it is left out.
    return f.isDirectory() || isSupportedImportFile (f) || unreadableItemName (f).isNotEmpty();
}

int countExistingLoops (const std::vector<SampleModel>& samples)
{
    return (int) std::count_if (samples.begin(), samples.end(),
                                [] (const SampleModel& s) { return s.hasExistingLoop && s.loopStart < s.loopEnd; });
}

/** Tells the user which files of a dropped or chosen folder could not be taken, and why. */
void showLeftOutImportFiles (MainComponent& mc, const juce::StringArray& leftOut)
{
    if (! leftOut.isEmpty())
        mc.showExportNotice ("Files left out", leftOutImportFilesText (leftOut));
}

/** Starts a job on the slot; when no thread can be started, clears the busy state, says why on
    the status line and returns false. */
bool startImportJob (MainComponent& mc, std::function<void (EditorJobContext&)> work, std::function<void()> onFinished)
{
    try
    {
        mc.startImportSlotJob (std::move (work), std::move (onFinished));
        return true;
    }
    catch (const std::system_error& e)
    {
        mc.endImportAfterFailure (importFailureText (e.what()));
        return false;
    }
}
} // namespace

//==================================================================================================
// Entries

void MainComponent::openFiles()
{
    // The title offers folders: where the system's own dialog can pick either files or folders
    // but not both (zenity, kdialog), JUCE's own dialog is used.
    importChooser = std::make_unique<juce::FileChooser> ("Import WAV/AIFF/FLAC/SFZ/ELMULTI files or folders", juce::File(), "*",
                                                         nativeChooserPicksFilesAndFolders());
    const int flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::canSelectDirectories | juce::FileBrowserComponent::canSelectMultipleItems;
    importChooser->launchAsync (flags, [safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& chooser) {
        if (auto* owner = safe.getComponent())
            owner->onImportChooserFinished (chooser);
    });
}

void MainComponent::onImportChooserFinished (const juce::FileChooser& chooser)
{
    juce::StringArray leftOut;
    const auto files = collectImportFiles (chooser.getResults(), &leftOut);
    if (! files.isEmpty())
        guidedTours->landingOnboardingPending = false;
    if (! files.isEmpty() || leftOut.isEmpty())
        importFiles (files);
    showLeftOutImportFiles (*this, leftOut);
    // The chooser is still running its callback: release it on the next turn.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this)] {
        if (auto* owner = safe.getComponent())
            owner->importChooser.reset();
    });
}

bool MainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (isAcceptedDropPath (path))
            return true;
    return false;
}

void MainComponent::fileDragEnter (const juce::StringArray& files, int, int)
{
    if (! samples.empty())
    {
        fileDragOver = false;
        return;
    }
    fileDragOver = isInterestedInFileDrag (files);
    if (fileDragOver)
        repaint();
}

void MainComponent::fileDragExit (const juce::StringArray&)
{
    if (fileDragOver)
    {
        fileDragOver = false;
        repaint();
    }
}

void MainComponent::filesDropped (const juce::StringArray& files, int, int)
{
    fileDragOver = false;
    repaint();
    juce::Array<juce::File> collected;
    for (const auto& path : files)
        if (isAcceptedDropPath (path))
            collected.add (juce::File (path));
    if (collected.isEmpty())
        return;
    guidedTours->handleFilesDropped();
    guidedTours->landingOnboardingPending = false;
    juce::StringArray leftOut;
    const auto taken = collectImportFiles (collected, &leftOut);
    // Nothing to take but what the notice names: the editor stays as it is.
    if (! taken.isEmpty() || leftOut.isEmpty())
        importFiles (taken);
    showLeftOutImportFiles (*this, leftOut);
}

//==================================================================================================
// The run

void MainComponent::importFiles (const juce::Array<juce::File>& files)
{
    // Autosampled notes being handed over exist nowhere else, and a new job on the slot would end
    // their import: these files come in after them.
    if (! files.isEmpty() && waitForHandOver ([files] (MainComponent& mc) { mc.importFiles (files); }))
        return;
    // The newer choice wins: a session still being read is not opened over this import.
    dropPendingSessionRead();
    // An import whose cards are still being built finishes first, and its summary stays up: the
    // live-play route that goes off below is no news.
    settlePendingImportFinish();
    const auto summary = headerHintLabel.getText();
    // A playing preview would go on sounding through the import otherwise.
    stopAllPlayback (true);
    headerHintLabel.setText (summary, juce::dontSendNotification);
    clearUndoHistory();

    // Planning reads every mapping of the run (an SFZ include tree can hold tens of thousands of
    // regions, an EXS instrument's samples are searched for on disk): it runs on the job slot
    // under the busy overlay, on a copy of the remembered answers, and what it asks or starts
    // happens here once it is back. A newer drop, a session load or a new session ends it, and
    // the slot drops its result.
    struct Planned
    {
        ImportChoiceMemory before, after;
        ImportPlan plan;
    };
    auto planned = std::make_shared<Planned>();
    planned->before = importChoices;
    planned->after = importChoices;
    setBusyMessage (importPlanningText);
    if (! startImportJob (
            *this,
            [this, planned, files] (EditorJobContext& context) {
                planned->plan = planImportRun (files, planned->after, &context.cancel,
                                               jobProgressPublisher (context));
            },
            [this, planned, files] {
                if (! planned->plan.cancelled)
                    continueImportAfterPlan (planned->plan, planned->before, planned->after, files);
            }))
        return;
    busyProgress = 0.0;
    repaint();
}

void MainComponent::continueImportAfterPlan (ImportPlan& plan, const ImportChoiceMemory& before,
                                             const ImportChoiceMemory& planned, const juce::Array<juce::File>& files)
{
    // The plan consumed or forgot remembered answers on its copy. Had they changed here meanwhile
    // (an answer cancelled), that change stands.
    if (importChoices == before)
        importChoices = planned;

    switch (plan.outcome)
    {
        case ImportPlan::Outcome::elmulti:
            startElmultiImport (plan.elmultiFile, files);
            return;
        case ImportPlan::Outcome::ask:
            showImportChoiceQuestion (*plan.question, files);
            resized();
            repaint();
            return;
        case ImportPlan::Outcome::status:
            headerHintLabel.setText (plan.statusText, juce::dontSendNotification);
            resized();
            repaint();
            return;
        case ImportPlan::Outcome::rerun: // planImportRun settles these
        case ImportPlan::Outcome::decode:
            break;
    }

    if (plan.statusText.isNotEmpty())
        headerHintLabel.setText (plan.statusText, juce::dontSendNotification);
    if (! plan.exsFiles.isEmpty())
        headerHintLabel.setText ("Importing EXS mapping...", juce::dontSendNotification);

    // Decoding a folder of long files takes a while: it runs on the job slot while the window
    // stays live, and hands its samples back to open the import-mode dialog.
    auto sharedPlan = std::make_shared<const ImportPlan> (std::move (plan));
    auto decoded = std::make_shared<ImportDecodeResult>();
    auto leadingSilence = std::make_shared<int> (0);
    if (! startImportJob (
            *this,
            [this, sharedPlan, decoded, leadingSilence] (EditorJobContext& context) {
                auto manager = createSampleFormatManager();
                *decoded = decodeImportPlan (*sharedPlan, *manager, &context.cancel,
                                             jobProgressPublisher (context));
                for (const auto& s : decoded->samples)
                {
                    const auto& audio = s.audio.get();
                    if (corvanta::measureLeadingSilence (audio, s.sampleRate > 1000.0 ? s.sampleRate : 48000.0,
                                                         audio.getNumSamples()) > 0)
                        ++*leadingSilence;
                }
            },
            [this, decoded, leadingSilence] { finishImportDecode (*decoded, *leadingSilence); }))
        return;
    busyOverlayShown = true;
    setBusyMessage (sharedPlan->exsFiles.isEmpty() ? "Importing audio..." : "EXS: preparing preset...");
    repaint();
}

void MainComponent::finishImportDecode (ImportDecodeResult& decoded, int leadingSilenceFileCount)
{
    busyOverlayShown = false;
    if (decoded.samples.empty())
    {
        headerHintLabel.setText (decoded.errorText.isNotEmpty() ? decoded.errorText : juce::String ("No supported files imported."),
                                 juce::dontSendNotification);
        if (decoded.exsPassRan && decoded.exsErrorText.isNotEmpty())
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle ("EXS import failed")
                                              .withMessage (decoded.exsErrorText)
                                              .withButton ("OK"),
                                          nullptr);
        repaint();
        return;
    }

    if (decoded.mergedPairCount > 0)
        headerHintLabel.setText (mergedPairStatusText (decoded.mergedPairCount), juce::dontSendNotification);

    const int existingLoopCount = countExistingLoops (decoded.samples);
    auto list = std::make_shared<std::vector<SampleModel>> (std::move (decoded.samples));
    const bool hasLoopMetadata = existingLoopCount > 0;
    auto content = std::make_unique<ImportModeDialogComponent> (
        hasLoopMetadata, leadingSilenceFileCount,
        [safe = juce::Component::SafePointer<MainComponent> (this), list, existingLoopCount] (ImportDialogSelection selection) {
            if (auto* owner = safe.getComponent())
                owner->onImportModeChosen (selection, list, existingLoopCount);
        });
    importDialog = launchImportDialog (std::move (content), hasLoopMetadata ? "Loop Metadata Found" : "Import Mode", this);
    repaint();
}

void MainComponent::onImportModeChosen (ImportDialogSelection selection, std::shared_ptr<std::vector<SampleModel>> decoded,
                                        int existingLoopCount)
{
    if (selection.mode < 0)
        return;

    bool loop = true;
    if (selection.mode == 1)
    {
        loopCreatorAlgorithm = selection.algorithm;
        if (loopCreatorAlgorithm == 2)
            globalCrossfadeSlider.setValue (0.0, juce::dontSendNotification);
        updateLoopCreatorControls();
    }
    else if (selection.mode == 2)
    {
        loop = false;
    }

    loopModeEnabled = loop;
    if (autosampler != nullptr)
        autosampler->setLoopMode (loop);
    applyCaptureModeToSamples();
    updateLoopOneShotButtons();
    importLoopModeCombo.setSelectedId (selection.mode == 0 ? 1 : 2, juce::dontSendNotification);

    startImportAnalysisJob (std::move (decoded), selection.mode, existingLoopCount, loopCreatorAlgorithm,
                            selection.trimLeadingSilence);
}

//==================================================================================================
// Mapping questions

void MainComponent::showImportChoiceQuestion (const ImportChoiceQuestion& question, const juce::Array<juce::File>& files)
{
    const bool exs = question.kind == ImportChoiceQuestion::Kind::exsArticulation;
    auto content = std::make_unique<SfzArticulationDialogComponent> (
        question.title, question.intro, exs ? "EXS" : "SFZ", question.mappingFile.getFileName(), question.entries,
        exs ? "zones" : "regions",
        [safe = juce::Component::SafePointer<MainComponent> (this), question, files] (SfzArticulationSelection selection) {
            if (auto* owner = safe.getComponent())
                owner->onImportChoiceAnswered (question, files, selection.id);
        });
    importDialog = launchImportDialog (std::move (content), exs ? "EXS-Import" : "SFZ import", this);
}

void MainComponent::onImportChoiceAnswered (const ImportChoiceQuestion& question, const juce::Array<juce::File>& files, int id)
{
    const bool exs = question.kind == ImportChoiceQuestion::Kind::exsArticulation;
    if (! rememberImportChoice (importChoices, question, id))
    {
        headerHintLabel.setText (exs ? "EXS import cancelled." : "SFZ import cancelled.", juce::dontSendNotification);
        return;
    }
    if (exs)
    {
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this), files] {
            if (auto* owner = safe.getComponent())
                owner->importFiles (files);
        });
        return;
    }
    importFiles (files);
}

//==================================================================================================
// ELMULTI

void MainComponent::startElmultiImport (const juce::File& mappingFile, const juce::Array<juce::File>& files)
{
    struct Prepared
    {
        std::vector<SampleModel> samples;
        juce::String baseName, error;
        bool sliceImport = false, ok = false;
    };
    auto prepared = std::make_shared<Prepared>();
    // The overlay shows this job's own text from its first frame, not the previous job's.
    setBusyMessage ("Importing Tonverk mapping " + mappingFile.getFileName() + "...");
    startImportJob (
        *this,
            [prepared, mappingFile, files] (EditorJobContext&) {
                auto result = importElmultiFile (mappingFile, files, prepared->error);
                if (! result)
                    return;
                prepared->ok = true;
                prepared->sliceImport = result->sliceImport;
                prepared->baseName = result->presetName.trim();
                if (prepared->baseName.isEmpty())
                    prepared->baseName = sanitizeFileName (mappingFile.getFileNameWithoutExtension());
                auto& list = result->samples;
                normalizeSampleGrouping (list);
                const bool layers = hasVelocityLayerGroups (list);
                const bool roundRobins = hasRoundRobinGroups (list);
                for (size_t i = 0; i < list.size(); ++i)
                {
                    auto& s = list[i];
                    s.exportName = exportNameForDeviceTarget (s, (int) i, "tonverk", prepared->baseName, layers, roundRobins);
                    if (s.fileName.trim().isEmpty())
                        s.fileName = s.exportName + "." + s.format;
                }
                prepared->samples = std::move (list);
            },
            [this, prepared] {
                if (! prepared->ok)
                {
                    headerHintLabel.setText ("Tonverk import failed: " + prepared->error, juce::dontSendNotification);
                    return;
                }
                auto list = std::make_shared<std::vector<SampleModel>> (std::move (prepared->samples));
                const auto baseName = prepared->baseName;
                auto content = std::make_unique<TonverkImportModeDialogComponent> (
                    [safe = juce::Component::SafePointer<MainComponent> (this), list, baseName] (TonverkImportSelection s) {
                        if (auto* owner = safe.getComponent())
                            owner->importTonverkSelection (s, list, baseName);
                    },
                    prepared->sliceImport, countExistingLoops (*list) > 0);
                importDialog = launchImportDialog (std::move (content),
                                                   prepared->sliceImport ? "Tonverk slice import" : "ELMULTI import", this);
            });
}

void MainComponent::importTonverkSelection (TonverkImportSelection selection,
                                            std::shared_ptr<std::vector<SampleModel>> prepared, const juce::String& baseName)
{
    if (selection.mode < 0)
    {
        headerHintLabel.setText ("Tonverk import cancelled.", juce::dontSendNotification);
        // The busy overlay was painted over the window while the mapping was read: paint the
        // window as it is now, not at the user's next action.
        resized();
        repaint();
        return;
    }
    if (selection.mode == 2)
    {
        // The slots' own loops are kept the way a plain import keeps the loops its files carry.
        if (baseName.isNotEmpty())
            nameEditor.setText (baseName, false);
        loopModeEnabled = true;
        if (autosampler != nullptr)
            autosampler->setLoopMode (true);
        applyCaptureModeToSamples();
        updateLoopOneShotButtons();
        importLoopModeCombo.setSelectedId (1, juce::dontSendNotification);
        const int existingLoopCount = countExistingLoops (*prepared);
        startImportAnalysisJob (std::move (prepared), 0, existingLoopCount, loopCreatorAlgorithm, false);
        return;
    }
    loopCreatorAlgorithm = selection.algorithm;
    helixAssistPercent = 100;
    helixAssistSlider.setValue (100.0, juce::dontSendNotification);
    if (selection.algorithm == 2)
        globalCrossfadeSlider.setValue (0.0, juce::dontSendNotification);
    updateLoopCreatorControls();
    if (baseName.isNotEmpty())
        nameEditor.setText (baseName, false);
    const bool loop = selection.mode == 0;
    loopModeEnabled = loop;
    if (autosampler != nullptr)
        autosampler->setLoopMode (loop);
    applyCaptureModeToSamples();
    updateLoopOneShotButtons();

    const int n = (int) prepared->size();
    static const char* names[] = { "Flux", "X-ray", "Helix" };
    const auto algorithmName = names[juce::jlimit (0, 2, selection.algorithm)];
    headerHintLabel.setText (loop ? "Importing " + juce::String (n) + " sample(s) as Loop (" + algorithmName + ")..."
                                  : "Importing " + juce::String (n) + " sample(s) as One Shot...",
                             juce::dontSendNotification);
    // The autosample import job, without the autosampler's resampling.
    importAutosampledSamples (std::move (*prepared), loop,
                              (corvanta::FindLoopOptions::Algorithm) juce::jlimit (0, 2, selection.algorithm), false);
}

//==================================================================================================
// Analysis job

void MainComponent::startImportAnalysisJob (std::shared_ptr<std::vector<SampleModel>> decoded, int mode,
                                            int existingLoopCount, int algorithm, bool trimLeadingSilence)
{
    clearUndoHistory();

    // The request takes copies of the settings: the header stays usable while the job runs.
    auto request = std::make_shared<ImportAnalysisRequest>();
    request->samples = std::move (*decoded);
    request->mode = mode;
    request->existingLoopCount = existingLoopCount;
    request->algorithm = (corvanta::FindLoopOptions::Algorithm) juce::jlimit (0, 2, algorithm);
    request->trimLeadingSilence = trimLeadingSilence;
    request->expertMode = expertMode;
    request->helixAssistPercent = helixAssistPercent;
    request->helixBlendPreset = helixBlendPreset;
    request->workerCount = importAnalysisWorkerCount;
    request->beforeEachSample = importAnalysisProbe;

    auto result = std::make_shared<std::optional<ImportAnalysisResult>>();
    if (! startImportJob (
            *this,
            [this, request, result] (EditorJobContext& context) {
                ImportAnalysisProgress progress;
                progress.cancel = &context.cancel;
                progress.publish = jobProgressPublisher (context);
                *result = runImportAnalysis (*request, loopEngine, progress);
            },
            [this, result] {
                if (result->has_value())
                    finishImportAnalysis (**result);
            }))
        return;
    busyProgress = 0.0;
    setBusyMessage ("Importing and analyzing loops...");
    headerHintLabel.setText ("Import running...", juce::dontSendNotification);
    resized();
    repaint();
}

void MainComponent::finishImportAnalysis (ImportAnalysisResult& result)
{
    if (importCancelRequested)
        return;

    if (result.processedCount == 0)
    {
        headerHintLabel.setText ("No supported files imported.", juce::dontSendNotification);
        importJobRunning = false;
        busyProgress = 0.0;
        stopTimer();
        repaint();
        return;
    }

    const auto focusedKey = selectedSampleIndex >= 0 && selectedSampleIndex < (int) samples.size()
                                ? sampleIdentityKey (samples[(size_t) selectedSampleIndex])
                                : juce::String();
    const bool conflict = rootNotesConflictWithNames (result.samples);
    // The merge reallocates and re-sorts the list: the old cards go first and the new ones are
    // built below, so nothing in between refreshes a card over the wrong sample.
    releaseCardsBeforeListChange();
    auto positions = mergeImportedSamples (samples, std::move (result.samples));
    ++jobGeneration;
    loopJobs.sampleListReplaced();
    selectedSampleIndex = restoreSelectedSampleIndex (samples, focusedKey, selectedSampleIndex, &sampleIdentityKey);

    loopModeEnabled = result.mode != 2;
    autoFindLoopPending = result.mode == 2;
    if (autosampler != nullptr)
        autosampler->setLoopMode (loopModeEnabled);

    headerHintLabel.setText (importFinishStatusText (result), juce::dontSendNotification);

    const auto name = nameEditor.getText().trim();
    if (name.isEmpty() || name.equalsIgnoreCase ("record"))
        nameEditor.setText (derivePresetBaseName (samples), false);

    for (auto& s : samples)
        applyVelocityFromName (s);
    normalizeSampleGrouping (samples);

    auto baseName = nameEditor.getText().trim();
    if (baseName.isEmpty())
        baseName = derivePresetBaseName (samples);
    assignImportExportNames (samples, exportTargetNameForId (exportTargetCombo.getSelectedId()), baseName);
    assignRoundRobinExportNames (samples);

    if (! livePlayRoundRobinEnabled && ! samples.empty() && hasRoundRobinGroups (samples))
    {
        livePlayRoundRobinEnabled = true;
        roundRobinToggle.setToggleState (true, juce::dontSendNotification);
        roundRobinToggle.repaint();
    }

    // An autosample import's "next Find loop applies Helix to all" belongs to its own samples.
    awaitingFirstHelixApply = false;

    if (! samples.empty() && selectedSampleIndex < 0)
        selectedSampleIndex = 0;
    sampleList.updateContent();

    layerCombo.clear (juce::dontSendNotification);
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i].fileName.isNotEmpty())
            layerCombo.addItem (samples[i].fileName, (int) i + 1);
    layerCombo.setVisible (true);
    selectSample (selectedSampleIndex);

    // The capture mode and the loop creator header go to the samples before their cards exist,
    // so the cards are built in their final state and nothing refreshes them all again after.
    applyCaptureModeToSamples();
    updateLoopCreatorControls();

    // The cards are built a few per message-loop turn under the busy overlay, so a large import
    // never holds the window; the finish goes on once the last one is there, unless another
    // import, a session or a new list took over meanwhile.
    importJobRunning = true;
    startTimer (33);
    finishAfterCards ([this, mode = result.mode, conflict, positions = std::move (positions)] () mutable {
        finishImportAfterCards (mode, conflict, std::move (positions));
    });
}

void MainComponent::finishImportAfterCards (int mode, bool rootNotesConflict, std::vector<int> positions)
{
    // The previews with their release tails, as the header update would ask for them; cards still
    // to be built (a finish that was settled early) render theirs as they come.
    previewLateCards = releaseTailToggle.getToggleState();
    if (previewLateCards)
        for (auto& card : cards)
            card->rebuildLoopPreview();
    updateHeaderPreviewButtons();
    updateSampleInfoPanel();
    // Live play announces its MIDI route on the status line; the import's summary stays there.
    const auto summary = headerHintLabel.getText();
    setLivePlayActive (true);
    headerHintLabel.setText (summary, juce::dontSendNotification);

    importJobRunning = false;
    busyProgress = 1.0;
    stopTimer();
    updateUndoRedoButtons();
    resized();
    repaint();

    if (rootNotesConflict)
        showCheckRootNotesDialog();

    lastImportedPositions.clear();
    if (mode == 1 && ! positions.empty())
        lastImportedPositions = std::move (positions);
    if (! lastImportedPositions.empty())
        startPostImportBatch (lastImportedPositions);
}
