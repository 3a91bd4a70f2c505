// The export strip's behaviour: target defaults, the format list, the size estimate, the notices,
// and "Export ZIP" from the save dialog to the result toast. The export itself runs in the export
// library (runZipExport); this file reads the controls into its settings and shows the outcome.

#include "mainwindow/MainComponent.h"
#include "mainwindow/WindowHelpers.h"

#include "base/Arithmetic.h"
#include "base/SaveFailureNotices.h"
#include "base/Settings.h"
#include "export/ExportSettings.h"
#include "export/ZipExport.h"
#include "import/PresetNaming.h"
#include "mainwindow/MainWindowResources.h"
#include "model/ExportNames.h"
#include "model/NoteNames.h"
#include "session/LastFolderFiles.h"

#include <system_error>

namespace
{
using corvanta::windowhelpers::setStatusText;
} // namespace

juce::String MainComponent::presetBaseNameFromControls() const
{
    const auto typed = nameEditor.getText().trim();
    if (typed.isNotEmpty())
        return typed;
    return derivePresetBaseName (samples);
}

bool MainComponent::isReleaseTailActiveForSample (const SampleModel& sample) const
{
    return ::isReleaseTailActiveForSample (sample, releaseTailToggle.getToggleState(), loopCreatorAlgorithm);
}

void MainComponent::applyExportTargetDefaults (bool userPick, bool announce)
{
    const int target = exportTargetCombo.getSelectedId();
    const auto defaults = exportTargetDefaults (target);
    if (! defaults.has_value())
        return;

    exportFormatCombo.setSelectedId (defaults->formatId, juce::dontSendNotification);
    exportTailCombo.setSelectedId (defaults->tailModeId, juce::dontSendNotification);
    if (defaults->loopOnRelease.has_value())
    {
        loopOnReleaseToggle.setToggleState (*defaults->loopOnRelease, juce::dontSendNotification);
        loopOnReleaseStateBeforeDisable = *defaults->loopOnRelease;
    }
    refreshExportControlsForLoops();

    const auto baseName = presetBaseNameFromControls();
    if (! samples.empty() && baseName.isNotEmpty())
    {
        applyExportNamesForTarget (samples, exportTargetIdString (target), baseName);
        for (auto& card : cards)
            card->refreshFromModel();
    }

    if (announce)
        setStatusText (headerHintLabel, "Export defaults switched to " + exportTargetCombo.getText() + ".");
    if (userPick)
        if (auto* settings = sharedApplicationProperties().getUserSettings())
        {
            settings->setValue ("exportDeviceLastUserPick", target);
            saveSettingsIfNeeded (*settings);
        }
}

void MainComponent::refreshExportFormatChoices (std::optional<int> preferredFormatId)
{
    const bool originalAllowed = isOriginalExportFormatAllowed (samples);
    const bool opXy = exportTargetCombo.getSelectedId() == exportTargetOpXy;
    const int key = exportFormatComboKey (originalAllowed, opXy);
    if (key != exportFormatChoicesKey || exportFormatCombo.getNumItems() == 0)
    {
        exportFormatChoicesKey = key;
        const int remembered = exportFormatCombo.getSelectedId();
        exportFormatCombo.clear (juce::dontSendNotification);
        for (const auto& choice : exportFormatChoices (originalAllowed, opXy))
            exportFormatCombo.addItem (choice.text, choice.id);
        const int wanted = preferredFormatId.value_or (remembered != 0 ? remembered : 2);
        exportFormatCombo.setSelectedId (validExportFormatForTarget (wanted, originalAllowed, opXy), juce::dontSendNotification);
    }
    else if (preferredFormatId.has_value())
    {
        exportFormatCombo.setSelectedId (validExportFormatForTarget (*preferredFormatId, originalAllowed, opXy),
                                         juce::dontSendNotification);
    }
    updateExportSizeEstimate();
}

void MainComponent::updateExportSizeEstimate()
{
    if (samples.empty())
    {
        for (auto* label : { &exportSizeEstimateLabel, &batchStatsLabel })
        {
            label->setText ({}, juce::dontSendNotification);
            label->setTooltip ({});
        }
        return;
    }
    ExportEstimateSettings settings;
    settings.targetId = exportTargetCombo.getSelectedId();
    settings.formatId = exportFormatCombo.getSelectedId();
    settings.cutTail = exportTailCombo.getSelectedId() == 1;
    settings.loopOnly = loopOnlyToggle.getToggleState();
    settings.loopModeEnabled = loopModeEnabled;
    const bool focusValid = selectedSampleIndex >= 0 && selectedSampleIndex < (int) samples.size();

    // The focused card's "Batch all" states carry its trims to every sample, as Apply would.
    std::optional<ExportTrimOverride> trimOverride;
    if (! cards.empty())
    {
        const SampleCardComponent* focusCard = cards.front().get();
        if (focusValid)
            if (const auto* card = cardForSampleIndex (selectedSampleIndex))
                focusCard = card;
        const bool startAll = focusCard->startBatchAllButton.getToggleState();
        const bool endAll = focusCard->endBatchAllButton.getToggleState();
        if (startAll || endAll)
        {
            ExportTrimOverride o;
            o.startBatch = startAll;
            o.endBatch = endAll;
            o.trimStart = focusCard->sample().trimStartPreview;
            o.trimEnd = focusCard->sample().trimEndPreview;
            o.startUseFade = focusCard->sample().trimStartUseFade;
            o.endUseFade = focusCard->sample().trimEndUseFade;
            trimOverride = o;
        }
    }

    const auto estimate = estimateExportSize (samples, settings, trimOverride);
    const auto text = exportSizeEstimateText ((int) samples.size(), estimate);
    const auto tooltip = exportSizeEstimateTooltip (focusValid ? &samples[(size_t) selectedSampleIndex] : nullptr, estimate,
                                                    trimOverride);
    exportSizeEstimateLabel.setText (text, juce::dontSendNotification);
    exportSizeEstimateLabel.setTooltip (tooltip);
    // The header shows the estimate in its stats badge; the layout hides a badge without text.
    batchStatsLabel.setText (text, juce::dontSendNotification);
    batchStatsLabel.setTooltip (tooltip);
}

void MainComponent::onExportTargetChanged()
{
    const int previous = lastExportTargetId;
    exportFormatChoicesKey = -1;
    applyExportTargetDefaults (true, true);
    refreshExportFormatChoices();
    updateExportSizeEstimate();
    refreshHeaderBatchStats();
    lastExportTargetId = exportTargetCombo.getSelectedId();
    if (lastExportTargetId == exportTargetTonverkPlus && previous != exportTargetTonverkPlus)
        showTonverkPlusNotice();
}

void MainComponent::onExportSettingChanged()
{
    updateExportSizeEstimate();
    refreshHeaderBatchStats();
}

void MainComponent::onExportPeakChanged()
{
    setStatusText (headerHintLabel,
                   "Export peak: " + juce::String (corvanta::formatOneDecimal (exportPeakSlider.getValue())) + " dBFS");
}

void MainComponent::onLoopOnlyToggled()
{
    updateExportSizeEstimate();
    refreshHeaderBatchStats();
    if (loopOnlyToggle.getToggleState() && exportTargetCombo.getSelectedId() == exportTargetTonverk)
        showTonverkLoopOnlyNotice();
}

void MainComponent::onNamePrefixApplied()
{
    const auto prefix = nameEditor.getText().trim();
    if (prefix.isEmpty())
        return;
    applyExportNamesForTarget (samples, exportTargetIdString (exportTargetCombo.getSelectedId()), prefix);
    setStatusText (headerHintLabel, "Prefix applied to all samples.");
    for (auto& card : cards)
        card->refreshFromModel();
}

void MainComponent::onNameEditorDone()
{
    // Return and Escape both end the editing without applying: the keys belong to the window again.
    nameEditor.giveAwayKeyboardFocus();
    grabKeyboardFocus();
}

//==================================================================================================
// Export ZIP.

void MainComponent::exportAllWav()
{
    if (samples.empty())
        return;
    // A pending Helix range is exported as drawn, without the seam Apply Helix would make: the
    // user hears of it before anything is written and may apply Helix first.
    const int pending = pendingHelixRangeCount (samples, loopModeEnabled);
    if (pending == 0)
    {
        launchExportZipFileChooser();
        return;
    }
    const juce::Component::SafePointer<MainComponent> safe (this);
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::NoIcon)
                                      .withTitle (pendingHelixExportTitle)
                                      .withMessage (pendingHelixExportQuestion (pending))
                                      .withButton (pendingHelixExportAnyway)
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (this),
                                  [safe, pending] (int result) {
                                      auto* owner = safe.getComponent();
                                      if (owner == nullptr)
                                          return;
                                      // Two buttons answer 1 and 0 (Cancel, also Escape).
                                      if (result == 1)
                                          owner->launchExportZipFileChooser();
                                      else
                                          setStatusText (owner->headerHintLabel, pendingHelixExportSkippedText (pending));
                                  });
}

void MainComponent::launchExportZipFileChooser()
{
    if (samples.empty())
        return;
    const auto folder = chooserStartFolder (lastExportFolder);
    const auto initial = folder.getChildFile (exportZipDefaultFileName (presetBaseNameFromControls()));
    launchSaveChooser ("Export ZIP", initial, "*.zip", withZipExtension,
                       [this] (const juce::File&, const juce::File& zip) { runZipExport (zip); });
}

void MainComponent::runZipExport (juce::File chosen)
{
    if (chosen == juce::File())
        return;
    if (exportJob != nullptr)
    {
        // Its settings are read when it starts, after this one has landed.
        exportWaiting = chosen;
        return;
    }
    const auto zipFile = withZipExtension (chosen);
    // The toast of an earlier export would stand beside this one's outcome, a success beside a failure.
    onExportResultToastClicked();
    // Remembered now; its file is written by the export's worker before it renders anything (the
    // write waits for the disk).
    lastExportFolder = zipFile.getParentDirectory();

    ZipExportSettings settings;
    settings.targetId = exportTargetCombo.getSelectedId();
    settings.formatId = exportFormatCombo.getSelectedId();
    settings.tailModeId = exportTailCombo.getSelectedId();
    settings.exportPeakDb = exportPeakSlider.getValue();
    settings.loopOnly = loopOnlyToggle.getToggleState();
    settings.loopOnRelease = loopOnReleaseToggle.getToggleState();
    settings.loopModeEnabled = loopModeEnabled;
    settings.releaseTailToggleOn = releaseTailToggle.getToggleState();
    settings.loopCreatorAlgorithm = loopCreatorAlgorithm;
    settings.presetBaseName = presetBaseNameFromControls();
    settings.targetText = exportTargetCombo.getText();
    settings.formatText = exportFormatCombo.getText();
    settings.decentBackgroundImage = findLogoResource ("ds_background.png");

    // What the archive will hold, and the editor's settings it was made with, as they are now.
    struct ZipExportRun
    {
        std::vector<SampleModel> samples;
        juce::var ui;
        ZipExportOutcome outcome;
    };
    auto run = std::make_shared<ZipExportRun>();
    run->samples = samples;
    // The names, velocities and grouping the export gives the list are the list's own from now
    // on: they are settled on the copy here and the list takes them (the records still share their
    // audio), and the worker's export of the copy gives it the same ones again. Only the cards of
    // samples that changed are refreshed.
    prepareZipExport (run->samples, settings);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const bool changed = ! sameKeptContent (samples[i], run->samples[i]);
        samples[i] = run->samples[i];
        if (changed)
            if (auto* card = cardForSampleIndex ((int) i))
                card->refreshFromModel();
    }
    run->ui = captureSessionUiState();
    auto job = std::make_shared<ZipExportJob>();
    exportJob = job;
    job->step.set (exportingText);
    settings.cancel = &job->cancel;
    settings.progress = [job] (double done, const juce::String& what) {
        job->step.set (what);
        job->progress = done;
    };
    // The overlay dims the window from the next paint on: this turn has done enough.
    busyOverlayShown = true;
    startTimer (33);
    showExportProgress();
    repaintBusyDisplay();

    auto land = [run, job, settings, epoch = sessionDocumentEpoch, generation = jobGeneration,
                 safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::String& failure)
    {
        auto* owner = safe.getComponent();
        if (owner == nullptr || owner->exportJob != job)
            return;
        owner->exportJob.reset();
        // It has posted this, its last step, but may still wait for a core to end: it is joined
        // off this thread.
        owner->retiredImportWorkers.retire (std::move (owner->exportThread));
        owner->endBusyOverlay();
        const auto& outcome = run->outcome;
        setStatusText (owner->headerHintLabel, failure.isNotEmpty() ? "Export failed: " + failure : outcome.status);
        if (failure.isEmpty() && outcome.zipWritten)
        {
            // The archive holds the written samples and NAME: snapshots and header settings are
            // still only in the editor. A list replaced meanwhile is another document.
            if (epoch == owner->sessionDocumentEpoch && generation == owner->jobGeneration)
                owner->unsavedWork.markExported (run->samples, outcome.writtenSamples, run->ui);
            owner->showExportResultToast (outcome.presetName, settings.targetText, settings.formatText, outcome.zipBytes,
                                          outcome.fileCount, outcome.pooled);
        }
        // The copy may be the last holder of a replaced list's audio: it is let go off this thread.
        owner->retiredImportWorkers.retire (std::shared_ptr<const void> (std::make_shared<std::vector<SampleModel>> (std::move (run->samples))));
        if (const auto next = std::exchange (owner->exportWaiting, juce::File()); next != juce::File())
            owner->runZipExport (next);
    };
    startAnsweringWorker (
        exportThread,
        [run, settings, zipFile, exporter = zipExporter, pathFile = exportPathFile] {
            saveRememberedFolder (pathFile, zipFile.getParentDirectory());
            return writeOrFailure ([&] { run->outcome = exporter (zipFile, run->samples, settings); }, "the ZIP");
        },
        land);
}

void MainComponent::stopZipExport()
{
    if (exportJob != nullptr)
        exportJob->cancel = true;
    exportJob.reset();
    exportWaiting = juce::File();
    if (exportThread.joinable())
        exportThread.join();
}

void MainComponent::showExportProgress()
{
    if (exportJob == nullptr)
        return;
    const double done = std::clamp (exportJob->progress.load(), 0.0, 1.0);
    if (const auto text = exportJob->step.get(); text != busyMessage.get())
        setBusyMessage (text);
    busyProgress = done;
    if (done != exportJob->shownProgress)
    {
        exportJob->shownProgress = done;
        if (onExportProgressShown != nullptr)
            onExportProgressShown (done);
    }
}

//==================================================================================================
// Result toast and notices.

void MainComponent::showExportResultToast (const juce::String& presetName, const juce::String& targetText,
                                           const juce::String& formatText, int64_t zipBytes, int count, bool pooled)
{
    exportHintOverlay.setVisible (false);
    exportResultToastHideTimer.stopTimer();
    exportResultToast.setContent (presetName, targetText, formatText, zipBytes, count, pooled);
    exportResultToast.setVisible (true);
    layoutExportResultToast();
    if (editorKeyboardButton.isVisible())
        editorKeyboardButton.toFront (false);
    exportResultToastHideTimer.startTicks (ExportResultToastHideTimer::ticks);
}

void MainComponent::onExportResultToastClicked()
{
    exportResultToastHideTimer.stopTimer();
    exportResultToast.setVisible (false);
}

void MainComponent::onExportHintOverlayClosed() { exportHintOverlay.setVisible (false); }

void MainComponent::showExportNotice (const juce::String& title, const juce::String& body)
{
    // The notice and the result toast share the bottom of the window: never both at once.
    exportResultToastHideTimer.stopTimer();
    exportResultToast.setVisible (false);
    exportHintOverlay.setTitleAndBody (title, body);
    exportHintOverlay.setVisible (true);
    layoutExportHintOverlay();
    if (editorKeyboardButton.isVisible())
        editorKeyboardButton.toFront (false);
}

void MainComponent::showSaveFailureNotices()
{
    const auto notices = corvanta::takeSaveFailureNotices();
    if (notices.isEmpty())
        return;
    // Failures that arrive while their notice is still up join it; nothing told is replaced.
    auto body = notices.joinIntoString ("\n\n");
    if (exportHintOverlay.isVisible() && exportHintOverlay.title == corvanta::saveFailureNoticeTitle)
        body = exportHintOverlay.body + "\n\n" + body;
    showExportNotice (corvanta::saveFailureNoticeTitle, body);
}

void MainComponent::showTonverkLoopOnlyNotice()
{
    showExportNotice (
        "Loop-only export",
        "Since Corvanta 1.3, Tonverk export ties loop end to sample end. Exporting only the audio between loop start "
        "and loop end is no longer available for Tonverk.\n\n"
        "Turn off Loop only, or pick another export target if you need that trimmed range.");
}

void MainComponent::showTonverkPlusNotice()
{
    showExportNotice (
        "Tonverk+ export",
        "Tonverk+ writes one pooled WAV and one .elmulti file. That single-file layout cannot carry Corvanta trim points "
        "and loop handling the way normal Tonverk export does (per-sample WAVs with trim metadata plus .elmulti).\n\n"
        "Use standard Tonverk export when you need trim points and the usual .elmulti workflow.");
}
