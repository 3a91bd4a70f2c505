// Sessions, profiles and the remembered folders: the choosers, the status texts, and moving the
// editor's state in and out of the session and profile documents. The file work runs in the
// session library; this file reads and sets the controls.

#include "mainwindow/MainComponent.h"
#include "mainwindow/HelpTools.h"
#include "mainwindow/WindowHelpers.h"

#include "base/Settings.h"
#include "export/ExportSettings.h"
#include "session/LastFolderFiles.h"
#include "session/ProfileDocument.h"
#include "session/SessionArchive.h"
#include "session/SessionUiState.h"
#include "model/ExportNames.h"
#include "model/SampleGrouping.h"

#include <system_error>

namespace
{
using corvanta::windowhelpers::setStatusText;

/** Releases the component's chooser once the running callback has returned. */
void releaseChooserLater (std::unique_ptr<juce::FileChooser>& chooser)
{
    juce::MessageManager::callAsync ([doomed = std::shared_ptr<juce::FileChooser> (std::move (chooser))] {});
}

juce::File rememberedFolderIn (const juce::File& pathFile)
{
    return loadRememberedFolder (pathFile, documentsFolder());
}

/** Gives `editor` its text while it is hidden, then shows it again. A text editor whose text
    changes while it shows moves its caret and its view, and each move of a component in a shown
    window asks the X server whether the window is minimised: emptying the name cost six round
    trips per new session. One that holds the keyboard focus keeps it and changes in place. */
void setTextOffScreen (juce::TextEditor& editor, const juce::String& text)
{
    if (editor.getText() == text)
        return;
    const bool hideFirst = editor.isVisible() && ! editor.hasKeyboardFocus (true);
    if (hideFirst)
        editor.setVisible (false);
    editor.setText (text, false);
    if (hideFirst)
        editor.setVisible (true);
}

constexpr int chooserSaveFlags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                 | juce::FileBrowserComponent::warnAboutOverwriting;
} // namespace

//==================================================================================================
// Remembered folders.

void MainComponent::loadLastExportFolder()
{
    exportPathFile = getUserDataFolder().getChildFile (exportPathFileName);
    lastExportFolder = rememberedFolderIn (exportPathFile);
}

void MainComponent::loadLastSessionFolder()
{
    sessionBrowserPathFile = getUserDataFolder().getChildFile (sessionBrowserPathFileName);
    lastSessionFolder = rememberedFolderIn (sessionBrowserPathFile);
}

void MainComponent::loadLastProfileFolder()
{
    profileBrowserPathFile = getUserDataFolder().getChildFile (profileBrowserPathFileName);
    lastProfileFolder = rememberedFolderIn (profileBrowserPathFile);
}

void MainComponent::saveLastExportFolder() { saveRememberedFolder (exportPathFile, lastExportFolder); }
void MainComponent::saveLastSessionFolder() { saveRememberedFolder (sessionBrowserPathFile, lastSessionFolder); }
void MainComponent::saveLastProfileFolder() { saveRememberedFolder (profileBrowserPathFile, lastProfileFolder); }

void MainComponent::confirmReplaceIfRenamed (const juce::File& chosen, const juce::File& adjusted, std::function<void()> proceed)
{
    // The dialog warned about the name the user typed; the extension rule may have picked another
    // file, which must not be replaced unasked.
    if (adjusted == chosen || ! adjusted.exists())
    {
        proceed();
        return;
    }
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace file?",
                                        adjusted.getFileName() + " already exists. Replace it?", "Replace", "Cancel", this,
                                        juce::ModalCallbackFunction::create ([proceed = std::move (proceed)] (int result)
                                                                             {
                                                                                 if (result != 0)
                                                                                     proceed();
                                                                             }));
}

void MainComponent::launchSaveChooser (const juce::String& title, const juce::File& initial, const juce::String& pattern,
                                       std::function<juce::File (const juce::File&)> rule,
                                       std::function<void (const juce::File& chosen, const juce::File& adjusted)> onChosen)
{
    activeFileChooser = std::make_unique<juce::FileChooser> (title, initial, pattern);
    activeFileChooser->launchAsync (chooserSaveFlags, [safe = juce::Component::SafePointer<MainComponent> (this), rule, onChosen] (const juce::FileChooser& chooser)
                                    {
                                        if (safe == nullptr)
                                            return;
                                        const auto chosen = chooser.getResult();
                                        releaseChooserLater (safe->activeFileChooser);
                                        if (chosen == juce::File())
                                            return;
                                        const auto adjusted = rule (chosen);
                                        // onChosen captures the component itself; the question may outlive it.
                                        // JUCE's own dialog stays on the desktop until this callback has
                                        // returned (it holds itself while it calls), so the chosen work
                                        // runs from the next message, after the release above.
                                        safe->confirmReplaceIfRenamed (chosen, adjusted, [safe, onChosen, chosen, adjusted]
                                                                       {
                                                                           juce::MessageManager::callAsync ([safe, onChosen, chosen, adjusted]
                                                                           {
                                                                               if (safe == nullptr)
                                                                                   return;
                                                                               repaintImmediately (*safe);
                                                                               onChosen (chosen, adjusted);
                                                                           });
                                                                       });
                                    });
}

//==================================================================================================
// Session commands.

void MainComponent::startNewSession()
{
    clearSession();
    setStatusText (headerHintLabel, "New session. Load WAV/AIFF/FLAC/SFZ or use drag and drop.");
    resized();
    repaint();
}

void MainComponent::clearSession()
{
    dropPendingSessionRead();
    ++sessionDocumentEpoch;
    closeEditorScreenKeyboard();
    stopBatchFindLoop();
    playbackEngine.stop();
    stopLiveVoices();
    setLivePlayActive (false);
    focusedWaveform.setSample (nullptr);
    playbackEngine.setSample (nullptr);
    stopPostImportRefineThread();
    sampleList.setEnabled (true);
    cardsViewport.setEnabled (true);
    releaseCardsBeforeListChange();
    letGoOfSampleList (true);
    clearBatchLoopSnapshots();
    exportFormatChoicesKey = -1;
    refreshExportFormatChoices();
    autoFindLoopPending = false;
    selectedSampleIndex = -1;
    layerCombo.clear (juce::dontSendNotification);
    setTextOffScreen (nameEditor, "record");
    refreshExportControlsForLoops();
    // A new session has no file: Save must ask rather than overwrite the previous archive.
    currentSessionFile = juce::File();
    markWorkKept();
}

void MainComponent::saveSession (bool saveAs, std::function<void()> onSaved, const juce::File& offered)
{
    if (! saveAs && currentSessionFile != juce::File())
    {
        saveSessionToFile (currentSessionFile, std::move (onSaved));
        return;
    }
    const auto initial = currentSessionFile != juce::File() ? currentSessionFile
                         : offered != juce::File()           ? offered
                                                             : sessionFileOfferedBeforeLeaving();
    launchSaveChooser ("Save Corvanta Session", initial, "*.corvanta", withSessionExtension,
                       [this, onSaved = std::move (onSaved)] (const juce::File&, const juce::File& target) {
                           saveSessionToFile (target, onSaved);
                       });
}

juce::File MainComponent::sessionFileOfferedBeforeLeaving() const
{
    // The session is found again where the last one went (or where choosers start), under the
    // name it was made under.
    const auto folder = chooserStartFolder (lastSessionFolder);
    constexpr int extensionBytes = 9; // ".corvanta"
    auto name = limitUtf8Bytes (sanitizeFileName (presetBaseNameFromControls().trim()), 255 - extensionBytes);
    if (name.isEmpty())
        name = "Untitled";
    return folder.getChildFile (name + ".corvanta");
}

void MainComponent::saveSessionToFile (juce::File target, std::function<void()> onSaved)
{
    target = withSessionExtension (target);
    if (sessionSaveRunning)
    {
        waitingForSessionSave.push_back ([target, onSaved = std::move (onSaved)] (MainComponent& mc) {
            mc.saveSessionToFile (target, onSaved);
        });
        return;
    }

    // The worker writes copies taken now (they share the audio): what is saved, and then marked
    // kept, is the session as it was when Save was chosen, whatever the user does meanwhile.
    struct SessionSave
    {
        std::vector<SampleModel> samples;
        juce::var ui;
        juce::String error;
        bool written = false;
    };
    auto save = std::make_shared<SessionSave>();
    save->samples = samples;
    save->ui = captureSessionUiState();
    auto context = std::make_shared<EditorJobContext>();
    sessionSaveJob = context;
    sessionSaveRunning = true;
    beginBusyOverlay (sessionSavingText);

    auto land = [save, context, target, epoch = sessionDocumentEpoch, onSaved = std::move (onSaved),
                 safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::String& failure)
    {
        auto* owner = safe.getComponent();
        if (owner == nullptr || owner->sessionSaveJob != context)
            return;
        owner->sessionSaveJob.reset();
        // It has posted this, its last step, but may still wait for a core to end: it is joined
        // off this thread.
        owner->retiredImportWorkers.retire (std::move (owner->sessionSaveThread));
        owner->sessionSaveRunning = false;
        owner->endBusyOverlay();
        if (failure.isNotEmpty() || ! save->written)
        {
            setStatusText (owner->headerHintLabel, "Session save failed: " + (failure.isNotEmpty() ? failure : save->error));
        }
        else
        {
            owner->lastSessionFolder = target.getParentDirectory();
            owner->saveLastSessionFolder();
            setStatusText (owner->headerHintLabel, "Session saved: " + target.getFileName());
            // A session cleared or replaced meanwhile is another document: the file is not its own.
            if (epoch == owner->sessionDocumentEpoch)
            {
                owner->currentSessionFile = target;
                owner->unsavedWork.markKept (save->samples, save->ui);
                if (onSaved)
                    onSaved();
            }
        }
        for (auto& next : std::exchange (owner->waitingForSessionSave, {}))
            if (auto* mc = safe.getComponent())
                next (*mc);
    };
    startAnsweringWorker (
        sessionSaveThread,
        [save, context, target, writer = sessionWriter] {
            return writeOrFailure (
                [&] {
                    save->written = writer (target, save->samples, save->ui, save->error, context->cancel,
                                            [context] (double done) { context->progress = done; });
                },
                "the session");
        },
        land);
}

void MainComponent::stopSessionSave()
{
    if (sessionSaveJob != nullptr)
        sessionSaveJob->cancel = true;
    sessionSaveJob.reset();
    if (sessionSaveThread.joinable())
        sessionSaveThread.join();
    sessionSaveRunning = false;
}

void MainComponent::openSessionFromDialog()
{
    // A session may be a folder: where the system's dialog picks files or folders but not both,
    // JUCE's own dialog is used.
    activeFileChooser = std::make_unique<juce::FileChooser> ("Open Corvanta Session", chooserStartFolder (lastSessionFolder), "*.corvanta",
                                                             nativeChooserPicksFilesAndFolders());
    activeFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                                        | juce::FileBrowserComponent::canSelectDirectories,
                                    [safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& chooser)
                                    {
                                        if (safe == nullptr)
                                            return;
                                        const auto chosen = chooser.getResult();
                                        releaseChooserLater (safe->activeFileChooser);
                                        safe->onSessionFileChosen (chosen);
                                    });
}

void MainComponent::onSessionFileChosen (const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty())
        return;
    loadSessionFromFile (chosen, [safe = juce::Component::SafePointer<MainComponent> (this), chosen] (const juce::String& error) {
        auto* owner = safe.getComponent();
        if (owner == nullptr)
            return;
        if (error.isNotEmpty())
        {
            setStatusText (owner->headerHintLabel, "Session load failed: " + error);
            return;
        }
        owner->currentSessionFile = withSessionExtension (chosen);
        owner->lastSessionFolder = chosen.getParentDirectory();
        owner->saveLastSessionFolder();
        setStatusText (owner->headerHintLabel, "Session loaded: " + chosen.getFileName());
    });
}

bool MainComponent::writeSessionToFile (const juce::File& target, juce::String& error)
{
    return writeSessionArchive (target, samples, captureSessionUiState(), error);
}

namespace
{
/** A session read on its way to the message thread. */
struct SessionRead
{
    std::optional<LoadedSession> loaded;
    juce::String error;
};

constexpr const char* sessionReadingText = "Loading session...";
} // namespace

void MainComponent::loadSessionFromFile (const juce::File& source, std::function<void (const juce::String& error)> onRead)
{
    auto read = std::make_shared<SessionRead>();
    startDocumentRead (
        sessionReadingText,
        [read, reader = sessionReader, source] (const std::atomic<bool>& cancel, std::atomic<double>& progress) {
            try
            {
                if (! cancel)
                    read->loaded = reader (source, read->error, cancel, [&progress] (double done) { progress = done; });
            }
            catch (const std::bad_alloc&)
            {
                // A session from outside can ask for more memory than there is.
                read->error = "Audio read failed: not enough memory for this session.";
            }
        },
        [this, read, onRead = std::move (onRead)] (const juce::String& failure) {
            if (failure.isNotEmpty()) // no worker, or the read threw
                read->error = failure;
            if (failure.isNotEmpty() || ! read->loaded.has_value())
            {
                if (onRead)
                    onRead (read->error.isNotEmpty() ? read->error : juce::String ("Session could not be read."));
                return false;
            }
            applyLoadedSession (std::move (read->loaded->samples), read->loaded->ui);
            if (onRead)
                onRead ({});
            return true;
        });
}

void MainComponent::startDocumentRead (const juce::String& busyText,
                                       std::function<void (const std::atomic<bool>& cancel, std::atomic<double>& progress)> read,
                                       std::function<bool (const juce::String& failure)> land)
{
    dropPendingSessionRead();
    auto context = std::make_shared<EditorJobContext>();
    sessionReadJob = context;
    sessionReadRunning = true;
    beginBusyOverlay (busyText);

    // `land` captures the window; it runs only while the window and this read are both current.
    auto arrive = [context, land = std::move (land), safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::String& failure)
    {
        // A newer read, a new session, an import or the window's end dropped this one.
        auto* owner = safe.getComponent();
        if (owner == nullptr || owner->sessionReadJob != context || context->cancel)
            return;
        auto heldFinish = std::exchange (owner->importFinishHeldForSessionRead, nullptr);
        bool replaced = false;
        {
            // A landed session builds its cards under the overlay the read held: the overlay
            // stays, and the window is not painted whole for it in between.
            const juce::ScopedValueSetter<bool> once (owner->busyDisplayRepaintDeferred, true);
            owner->dropPendingSessionRead();
            replaced = land (failure);
        }
        owner->repaintBusyDisplay();
        // When the list was not replaced, the editor is as it was: a job that ended meanwhile goes on.
        if (! replaced && heldFinish)
            heldFinish();
    };
    startAnsweringWorker (
        sessionReadThread,
        [context, read = std::move (read)] {
            // A document from outside can make its reader throw: that read fails, never the program.
            try
            {
                read (context->cancel, context->progress);
            }
            catch (const std::exception& e)
            {
                return juce::String (e.what()).isNotEmpty() ? juce::String (e.what()) : juce::String ("the file could not be read");
            }
            catch (...)
            {
                return juce::String ("the file could not be read");
            }
            return juce::String();
        },
        arrive);
}

void MainComponent::dropPendingSessionRead (bool waitForWorker)
{
    if (sessionReadJob != nullptr)
        sessionReadJob->cancel = true;
    sessionReadJob.reset();
    // The worker stops at its next sample and its answer is dropped; the window waits for it only
    // when it goes.
    if (waitForWorker && sessionReadThread.joinable())
        sessionReadThread.join();
    else if (sessionReadThread.joinable())
        retiredImportWorkers.retire (std::move (sessionReadThread));
    if (sessionReadRunning.exchange (false) && ! waitForWorker)
        endBusyOverlay();
}

//==================================================================================================
// The session's editor state.

juce::var MainComponent::captureSessionUiState() const
{
    SessionUiState ui;
    ui.selectedSampleIndex = selectedSampleIndex;
    ui.expertMode = expertMode;
    ui.headerCollapsed = headerCollapsed;
    ui.loopCreatorAlgorithm = loopCreatorAlgorithm;
    ui.helixAssistPercent = helixAssistPercent;
    ui.helixBlendPreset = helixBlendPreset;
    ui.namePrefix = nameEditor.getText();
    ui.loopModeEnabled = loopModeEnabled;
    ui.exportFormatId = exportFormatCombo.getSelectedId();
    ui.tailModeId = exportTailCombo.getSelectedId();
    ui.exportPeak = exportPeakSlider.getValue();
    ui.loopOnRelease = loopOnReleaseToggle.getToggleState();
    ui.releaseTail = releaseTailToggle.getToggleState();
    ui.loopOnly = loopOnlyToggle.getToggleState();
    ui.midiInId = midiInCombo.getSelectedId();
    ui.livePlayModeId = liveModeCombo.getSelectedId();
    ui.liveFadeIn = fadeInToggle.getToggleState();
    ui.liveFadeOut = fadeOutToggle.getToggleState();
    ui.liveAttack = attackSlider.getValue();
    ui.liveRelease = releaseSlider.getValue();
    ui.reverbButtons = { reverbOffButton.getToggleState(), reverbLowButton.getToggleState(),
                         reverbMidButton.getToggleState(), reverbHighButton.getToggleState() };
    ui.globalCrossfade = globalCrossfadeSlider.getValue();
    ui.expertHeaderLayoutVersion = expertHeaderLayoutVersion;
    ui.expertHeaderTabIndex = expertHeaderTabIndex;
    ui.waveformZoom = zoomSlider.getValue();
    ui.importLoopModeId = importLoopModeCombo.getSelectedId();
    for (size_t j = 0; j < 4; ++j)
    {
        ui.batchLoopSnapshots[j] = batchLoopSnapshots[j];
        ui.batchLoopSnapshotFilled[j] = ! batchLoopSnapshots[j].empty();
    }
    return sessionUiToVar (ui, samples.size());
}

void MainComponent::applyLoadedSession (std::vector<SampleModel>&& newSamples, const juce::var& ui)
{
    // 1-4: stop the jobs and the sound, replace the list, forget its history. The cards go and
    // come under the busy overlay: the column is painted once they are all there.
    holdCardColumnPaint (true);
    ++sessionDocumentEpoch;
    stopBatchFindLoop();
    stopPostImportRefineThread();
    playbackEngine.stop();
    stopLiveVoices();
    setLivePlayActive (false);
    focusedWaveform.setSample (nullptr);
    playbackEngine.setSample (nullptr);
    releaseCardsBeforeListChange();
    holdCardColumnPaint (true); // a build still running for an earlier session let go of it
    letGoOfSampleList();
    samples = std::move (newSamples);
    ++jobGeneration;
    normalizeSampleGrouping (samples);
    autosamplerShown = false;
    loopModeEnabled = true;
    selectedSampleIndex = -1;
    clearBatchLoopSnapshots();

    // 5: the stored controls, without change notifications.
    const int count = (int) samples.size();
    const auto restore = sessionUiRestoreFromVar (ui, count, exportTargetCombo.getSelectedId() == exportTargetOpXy);
    if (restore.has_value())
    {
        const auto& r = *restore;
        if (r.expertMode.has_value())
            expertMode = *r.expertMode;
        if (r.headerCollapsed.has_value())
            headerCollapsed = *r.headerCollapsed;
        loopCreatorAlgorithm = r.loopCreatorAlgorithm;
        if (r.helixAssistPercent.has_value())
            helixAssistPercent = *r.helixAssistPercent;
        if (r.helixBlendPreset.has_value())
            helixBlendPreset = *r.helixBlendPreset;
        nameEditor.setText (r.namePrefix, false);
        exportFormatChoicesKey = -1;
        refreshExportFormatChoices (r.preferredFormatId);
        exportTailCombo.setSelectedId (r.tailModeId, juce::dontSendNotification);
        if (r.exportPeak.has_value())
            exportPeakSlider.setValue (*r.exportPeak, juce::dontSendNotification);
        if (r.loopOnRelease.has_value())
            loopOnReleaseToggle.setToggleState (*r.loopOnRelease, juce::dontSendNotification);
        releaseTailToggle.setToggleState (r.releaseTail, juce::dontSendNotification);
        if (r.loopOnly.has_value())
            loopOnlyToggle.setToggleState (*r.loopOnly, juce::dontSendNotification);
        if (r.midiInId.has_value())
            midiInCombo.setSelectedId (*r.midiInId, juce::dontSendNotification);
        liveModeCombo.setSelectedId (r.livePlayModeId, juce::dontSendNotification);
        if (r.liveFadeIn.has_value())
            fadeInToggle.setToggleState (*r.liveFadeIn, juce::dontSendNotification);
        if (r.liveFadeOut.has_value())
            fadeOutToggle.setToggleState (*r.liveFadeOut, juce::dontSendNotification);
        if (r.liveAttack.has_value())
            attackSlider.setValue (*r.liveAttack, juce::dontSendNotification);
        if (r.liveRelease.has_value())
            releaseSlider.setValue (*r.liveRelease, juce::dontSendNotification);
        if (r.liveReverbId.has_value())
        {
            int k = 1;
            for (auto* b : { &reverbOffButton, &reverbLowButton, &reverbMidButton, &reverbHighButton })
                b->setToggleState (*r.liveReverbId == k++, juce::dontSendNotification);
            reverbCombo.setSelectedId (*r.liveReverbId, juce::dontSendNotification);
        }
        if (r.globalCrossfade.has_value())
            globalCrossfadeSlider.setValue (*r.globalCrossfade, juce::dontSendNotification);
        if (r.expertHeaderLayoutVersion.has_value())
            expertHeaderLayoutVersion = *r.expertHeaderLayoutVersion;
        if (r.expertHeaderTabIndex.has_value())
        {
            expertHeaderTabIndex = *r.expertHeaderTabIndex;
            livePlayPaneShown = expertHeaderTabIndex == 0;
            expertHeaderTabs.setCurrentTabIndex (expertHeaderTabIndex, false);
            updateExpertHeaderTabColours();
        }
        if (r.waveformZoom.has_value())
        {
            zoomSlider.setValue (*r.waveformZoom, juce::dontSendNotification);
            focusedWaveform.setZoom ((float) *r.waveformZoom);
        }
        if (r.importLoopModeId.has_value())
            importLoopModeCombo.setSelectedId (*r.importLoopModeId, juce::dontSendNotification);
        selectedSampleIndex = r.selectedSampleIndex;
        loopModeEnabled = r.loopModeEnabled;
        for (size_t j = 0; j < 4; ++j)
            if (r.batchLoopSnapshotFilled[j])
                batchLoopSnapshots[j] = r.batchLoopSnapshots[j];
    }
    else
    {
        selectedSampleIndex = selectedIndexForSampleCount (-1, count);
    }

    // 6-8: header state, the autosampler's loop mode, the capture mode of every sample. The stored
    // per-sample loop modes, curves and crossfades are kept: they are the user's work.
    refreshLivePlayModeButtonColours();
    updateExpertHeaderPaneButtons();
    updateBatchSnapshotButtons();
    if (autosampler != nullptr)
        autosampler->setLoopMode (loopModeEnabled);
    applyCaptureModeToSamples();

    // 9-11: editor buttons, the layer selector and the list.
    updateEasyExpertButtons();
    updateLoopOneShotButtons();
    updateHeaderCollapseChevron();
    sampleList.updateContent();
    layerCombo.clear (juce::dontSendNotification);
    for (int i = 0; i < count; ++i)
        layerCombo.addItem (samples[(size_t) i].fileName, i + 1);
    selectedSampleIndex = selectedIndexForSampleCount (selectedSampleIndex, count);

    // 12-18: cards, loop creator, panels, live play, layout. The loop creator header is set before
    // the cards are built, so they come up in their final state and are not all refreshed again.
    // The cards are built a few per message-loop turn under the busy overlay, as after an import,
    // so a large session never holds the window; a list change meanwhile ends the chain.
    updateLoopCreatorControls();
    importJobRunning = true;
    sessionCardBuildPending = true;
    startTimer (33);
    const bool applyXrayGlobalCrossfade = restore.has_value() && restore->applyXrayGlobalCrossfade;
    rebuildSampleCardsUiBatched ([safe = juce::Component::SafePointer<MainComponent> (this), applyXrayGlobalCrossfade] {
        if (auto* owner = safe.getComponent(); owner != nullptr && owner->sessionCardBuildPending)
            owner->finishSessionLoadAfterCards (applyXrayGlobalCrossfade);
    });
}

void MainComponent::finishSessionLoadAfterCards (bool applyXrayGlobalCrossfade)
{
    sessionCardBuildPending = false;
    holdCardColumnPaint (false);
    for (auto& card : cards)
        if (card->sample().hasExistingLoop && card->sample().loopStart < card->sample().loopEnd)
            card->rebuildLoopPreview();
    // An X-ray session that stored no global crossfade: the slider's default of 50 % is applied to
    // every loop, with the previews rebuilt, so what plays matches the slider.
    if (applyXrayGlobalCrossfade)
        applyGlobalCrossfade (true);
    importJobRunning = false;
    busyProgress = 1.0;
    stopTimer();
    selectSample (selectedSampleIndex);
    updateSampleInfoPanel();
    refreshExportControlsForLoops();
    updateExportSizeEstimate();
    // Live play announces its MIDI route on the status line; what confirmed the load ("Session
    // loaded: ...") stays there until the user's next action.
    const auto confirmation = headerHintLabel.getText();
    if (! samples.empty())
        setLivePlayActive (true);
    headerHintLabel.setText (confirmation, juce::dontSendNotification);
    // What was just read from the file is kept work: quitting now asks nothing.
    markWorkKept();
    if (! samples.empty())
        guidedTours->handleSessionOpened();
    resized();
    repaint();
}

//==================================================================================================
// Profiles.

void MainComponent::saveProfileFromDialog()
{
    launchSaveChooser ("Save Profile", chooserStartFolder (lastProfileFolder).getChildFile ("my-profile.profile"), "*.profile",
                       withProfileExtension, [this] (const juce::File& chosen, const juce::File&) { onProfileSaveChosen (chosen); });
}

void MainComponent::loadProfileFromDialog()
{
    activeFileChooser = std::make_unique<juce::FileChooser> ("Load Profile", chooserStartFolder (lastProfileFolder), "*.profile");
    activeFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [safe = juce::Component::SafePointer<MainComponent> (this)] (const juce::FileChooser& chooser)
                                    {
                                        if (safe == nullptr)
                                            return;
                                        const auto chosen = chooser.getResult();
                                        releaseChooserLater (safe->activeFileChooser);
                                        if (chosen != juce::File())
                                            safe->onProfileLoadChosen (chosen);
                                    });
}

void MainComponent::onProfileSaveChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    lastProfileFolder = chosen.getParentDirectory();
    saveLastProfileFolder();
    juce::String error;
    if (writeProfileFile (chosen, error))
        setStatusText (headerHintLabel, "Profile saved: " + chosen.getFileNameWithoutExtension() + autosamplerProfileNote());
    else
        setStatusText (headerHintLabel, "Profile save failed: " + error);
}

void MainComponent::onProfileLoadChosen (const juce::File& chosen)
{
    if (chosen == juce::File())
        return;
    lastProfileFolder = chosen.getParentDirectory();
    saveLastProfileFolder();
    // A large profile takes a while to read and parse: that runs on the read worker, and only
    // applying it runs here.
    struct ProfileRead
    {
        std::optional<juce::var> root;
        juce::String error;
    };
    auto read = std::make_shared<ProfileRead>();
    startDocumentRead (
        "Loading profile...",
        [read, chosen] (const std::atomic<bool>&, std::atomic<double>&) { read->root = readProfileDocument (chosen, read->error); },
        [this, read, chosen] (const juce::String& failure) {
            if (failure.isEmpty() && read->root.has_value())
            {
                applyProfileDocument (*read->root);
                setStatusText (headerHintLabel, "Profile loaded: " + chosen.getFileNameWithoutExtension() + autosamplerProfileNote());
            }
            else
            {
                setStatusText (headerHintLabel, "Profile load failed: " + (failure.isNotEmpty() ? failure : read->error));
            }
            return false;
        });
}

juce::String MainComponent::autosamplerProfileNote()
{
    // What the autosampler could not do with its plugin's state goes with the header's word on the
    // profile, so a profile never reads "loaded" or "saved" while that state went missing.
    const auto note = autosampler != nullptr ? autosampler->takeProfilePluginStateNote() : juce::String();
    return note.isEmpty() ? juce::String() : ". " + note;
}

bool MainComponent::writeProfileFile (const juce::File& file, juce::String& error)
{
    // The autosampler screen owns its half of the profile.
    std::optional<juce::var> autosamplerState;
    if (autosampler != nullptr)
        autosamplerState = autosampler->captureProfileState();
    return writeProfileDocument (file, profileDocument (captureEditorState(), autosamplerState, juce::Time::getCurrentTime()), error);
}

bool MainComponent::readProfileFile (const juce::File& file, juce::String& error)
{
    const auto root = readProfileDocument (file, error);
    if (! root.has_value())
        return false;
    applyProfileDocument (*root);
    return true;
}

void MainComponent::applyProfileDocument (const juce::var& root)
{
    if (const auto* o = root.getDynamicObject(); o != nullptr && o->hasProperty ("editor"))
        applyEditorState (o->getProperty ("editor"));
    if (autosampler != nullptr)
    {
        if (const auto* o = root.getDynamicObject(); o != nullptr)
            autosampler->applyProfileState (o->getProperty ("autosampler"));
        autosampler->setLoopMode (loopModeEnabled);
    }
    applyCaptureModeToSamples();
    updateLoopOneShotButtons();
}

juce::var MainComponent::captureEditorState() const
{
    ProfileEditorState s;
    s.expertMode = expertMode;
    s.exportDeviceId = exportTargetCombo.getSelectedId();
    s.exportFormatId = exportFormatCombo.getSelectedId();
    s.tailModeId = exportTailCombo.getSelectedId();
    s.exportPeak = exportPeakSlider.getValue();
    s.editorPreviewGain = previewGainValue.load();
    s.hardwareLivePreviewGain = hardwareLivePreviewGainValue.load();
    s.loopOnRelease = loopOnReleaseToggle.getToggleState();
    s.releaseTail = releaseTailToggle.getToggleState();
    s.loopOnly = loopOnlyToggle.getToggleState();
    s.namePrefix = nameEditor.getText();
    s.loopCreatorAlgorithm = loopCreatorAlgorithm;
    s.helixAssistPercent = helixAssistPercent;
    s.helixBlendPreset = helixBlendPreset;
    s.globalCrossfade = globalCrossfadeSlider.getValue();
    s.livePlayModeId = liveModeCombo.getSelectedId();
    s.liveAttack = attackSlider.getValue();
    s.liveRelease = releaseSlider.getValue();
    s.liveFadeIn = fadeInToggle.getToggleState();
    s.liveFadeOut = fadeOutToggle.getToggleState();
    s.liveRoundRobin = livePlayRoundRobinEnabled;
    s.liveReverbId = liveReverbIdFromButtons ({ reverbOffButton.getToggleState(), reverbLowButton.getToggleState(),
                                                reverbMidButton.getToggleState(), reverbHighButton.getToggleState() });
    s.expertHeaderLayoutVersion = expertHeaderLayoutVersion;
    s.expertHeaderTabIndex = expertHeaderTabIndex;
    s.loopModeEnabled = loopModeEnabled;
    s.headerCollapsed = headerCollapsed;
    s.midiInId = midiInCombo.getSelectedId();
    s.waveformZoom = zoomSlider.getValue();
    s.importLoopModeId = importLoopModeCombo.getSelectedId();
    for (const auto& preset : keyboardPresetLibrary.keyboardPresets)
        s.keyboardPresets.add (keyboardPresetToVar (preset));
    s.keyboardPresetLastSelectedListIndex = keyboardPresetLibrary.lastSelectedKeyboardPresetIndex;
    return profileEditorToVar (s);
}

void MainComponent::applyEditorState (const juce::var& editor)
{
    const auto a = profileEditorApplyFromVar (editor);
    if (! a.has_value())
        return;

    expertMode = a->expertMode;
    expertHeaderLayoutVersion = a->expertHeaderLayoutVersion;
    expertHeaderTabIndex = a->expertHeaderTabIndex;
    livePlayPaneShown = expertHeaderTabIndex == 0;
    expertHeaderTabs.setCurrentTabIndex (expertHeaderTabIndex, false);
    updateExpertHeaderTabColours();
    // The target's own handler runs at once, so the format and tail below override its defaults.
    exportTargetCombo.setSelectedId (a->exportDeviceId, juce::sendNotificationSync);
    exportFormatChoicesKey = -1;
    const int target = exportTargetCombo.getSelectedId();
    refreshExportFormatChoices (a->formatFor (target));
    exportTailCombo.setSelectedId (a->tailFor (target), juce::dontSendNotification);
    exportPeakSlider.setValue (a->exportPeak, juce::dontSendNotification);
    previewGainValue = (float) a->editorPreviewGain;
    previewGainSlider.setValue (a->editorPreviewGain, juce::dontSendNotification);
    // The slider moved without notification: the engine takes the volume here, so what is heard
    // matches what the slider shows.
    playbackEngine.outputGain = previewGainValue.load();
    hardwareLivePreviewGainValue = (float) a->hardwareLivePreviewGain;
    hardwareLivePreviewGainSlider.setValue (a->hardwareLivePreviewGain, juce::dontSendNotification);
    if (autosampler != nullptr)
    {
        autosampler->previewGainSource = &previewGainValue;
        autosampler->setHardwareLivePreviewGainSource (&hardwareLivePreviewGainValue);
    }
    loopOnReleaseToggle.setToggleState (a->loopOnRelease, juce::dontSendNotification);
    releaseTailToggle.setToggleState (a->releaseTail, juce::dontSendNotification);
    loopOnlyToggle.setToggleState (a->loopOnly, juce::dontSendNotification);
    if (a->namePrefix.has_value())
        nameEditor.setText (*a->namePrefix, false);
    loopCreatorAlgorithm = a->loopCreatorAlgorithm;
    helixAssistPercent = a->helixAssistPercent;
    helixAssistSlider.setValue (a->helixAssistPercent, juce::dontSendNotification);
    helixBlendPreset = a->helixBlendPreset;
    globalCrossfadeSlider.setValue (a->globalCrossfade, juce::dontSendNotification);
    liveModeCombo.setSelectedId (a->livePlayModeId, juce::dontSendNotification);
    attackSlider.setValue (a->liveAttack, juce::dontSendNotification);
    releaseSlider.setValue (a->liveRelease, juce::dontSendNotification);
    fadeInToggle.setToggleState (a->liveFadeIn, juce::dontSendNotification);
    fadeOutToggle.setToggleState (a->liveFadeOut, juce::dontSendNotification);
    livePlayRoundRobinEnabled = a->liveRoundRobin;
    roundRobinToggle.setToggleState (a->liveRoundRobin, juce::dontSendNotification);
    int k = 1;
    for (auto* b : { &reverbOffButton, &reverbLowButton, &reverbMidButton, &reverbHighButton })
        b->setToggleState (a->liveReverbId == k++, juce::dontSendNotification);
    loopModeEnabled = a->loopModeEnabled;
    if (a->headerCollapsed.has_value())
    {
        headerCollapsed = *a->headerCollapsed;
        updateHeaderCollapseChevron();
    }
    if (a->midiInId.has_value())
        midiInCombo.setSelectedId (*a->midiInId, juce::dontSendNotification);
    if (a->waveformZoom.has_value())
    {
        zoomSlider.setValue (*a->waveformZoom, juce::dontSendNotification);
        focusedWaveform.setZoom ((float) *a->waveformZoom);
    }
    if (a->importLoopModeId.has_value())
        importLoopModeCombo.setSelectedId (*a->importLoopModeId, juce::dontSendNotification);
    if (a->keyboardPresets.has_value())
    {
        std::vector<KeyboardPreset> presets;
        for (const auto& element : *a->keyboardPresets)
        {
            KeyboardPreset preset;
            if (keyboardPresetFromVar (*element.getDynamicObject(), preset))
                presets.push_back (preset);
        }
        keyboardPresetLibrary.keyboardPresets = std::move (presets);
        keyboardPresetLibrary.lastSelectedKeyboardPresetIndex = keyboardPresetIndexAfterLoad (
            a->keyboardPresetLastSelectedListIndex, keyboardPresetLibrary.lastSelectedKeyboardPresetIndex,
            (int) keyboardPresetLibrary.keyboardPresets.size());
        keyboardPresetLibrary.notifyKeyboardPresetsChanged(); // the open flyout refills; the library is saved
    }

    refreshLivePlayModeButtonColours();
    pushLivePlaySettingsToEngine();
    updateLoopCreatorControls();
    refreshExportControlsForLoops();
    updateEasyExpertButtons();
    resized();
}
