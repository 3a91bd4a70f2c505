#include "mainwindow/MainComponent.h"

#include "base/BoundedText.h"
#include "base/SaveFailureNotices.h"
#include "base/Settings.h"
#include "base/WindowEventsWatch.h"
#include "mainwindow/MainWindowResources.h"
#include "mainwindow/MainWindowStartup.h"
#include "mainwindow/PreferencesWindow.h"
#include "model/AudioFileLoading.h"

MainComponent::MainComponent()
    : formatManager (createSampleFormatManager()),
      previewVolumeLowIcon (std::make_unique<PreviewVolumeSpeakerGlyph> (false)),
      previewVolumeHighIcon (std::make_unique<PreviewVolumeSpeakerGlyph> (true)),
      headerSwitchLookAndFeel (std::make_unique<HeaderSwitchLookAndFeel>()),
      compactHeaderButtonLookAndFeel (std::make_unique<CompactHdrTextButtonLookAndFeel>()),
      expertHeaderTabsLookAndFeel (std::make_unique<ExpertHeaderTabsLookAndFeel>())
{
    // Controls that are built with a text they show only until the constructor renames them.
    newUploadButton.setButtonText ("Import WAV/AIFF/FLAC...");
    newAutosampleButton.setButtonText ("Autosample");
    livePlayPaneButton.setButtonText ("Live Play  >");
    loopOnReleaseToggle.setButtonText ("Loop on Release");
    loopOnlyToggle.setButtonText ("Loop only");
    curveEqualButton.setButtonText ("~");
    curveSmoothButton.setButtonText ("S");
    curveLateButton.setButtonText ("L");
    curveLinearButton.setButtonText ("/");
    undoButton.isUndo = true;
    redoButton.isUndo = false;

    // The header's and the start screen's plain controls move hidden when a layout moves them
    // (a screen or mode switch moves dozens): nothing follows their visibility.
    auto movedHidden = headerBodyControls();
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &easyButton, &expertButton, &homeButton, &tourHelpButton,
                                                             &headerCollapseButton, &undoButton, &redoButton, &previewGainSlider,
                                                             previewVolumeLowIcon.get(), previewVolumeHighIcon.get(),
                                                             &newUploadButton, &newAutosampleButton, &newSessionButton,
                                                             &headerHintLabel, &batchStatsLabel, &startTitleLabel, &versionLabel,
                                                             &startSubtitleLabel, &startDropHintLabel })
        movedHidden.push_back (c);
    layoutPlan.allowMovingHidden (movedHidden);

    // The tours exist before anything that may ask them for a start.
    createGuidedTours();

    // 2. Focus, look-and-feel, global mouse listener.
    setWantsKeyboardFocus (true);
    setLookAndFeel (&lookAndFeel);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    // The global listener and the tooltips ask the X server where the pointer is several times a
    // second; a click that arrives meanwhile must not wait for further input to be handled.
    corvanta::keepQueuedWindowEventsFlowing();
    // A held piano key must stay one note however late the X server's repeat presses reach us.
    corvanta::reportKeyRepeatsWithoutReleases();

    // 3. Tooltips after half a second.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 500);

    // 4. Remembered folders and keyboard presets.
    loadLastExportFolder();
    loadLastSessionFolder();
    loadLastProfileFolder();
    loadKeyboardPresetLibrary();
    loadFactoryKeyboardPresets();

    // 5-6. Start-up switches and the tour-version migration.
    handleStartupSwitches();
    migrateTourVersions();

    // 7. The UI scale is restored once the window exists: the main window does it as it first
    // shows, so the window reaches the screen laid out at its scale; this is for any other.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this)] {
        if (safe != nullptr)
            safe->restoreUiScaleOnce();
    });

    // Files of the program's own that were found damaged while starting (settings, plugin lists)
    // have been set aside; the user hears of it once, after everything has loaded, in the notice
    // overlay that shows over the start screen as over the editor (the header hint is hidden there).
    // A window closed before this turn leaves the notices queued for one that can show them.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<MainComponent> (this)] {
        if (safe == nullptr)
            return;
        const auto notices = corvanta::takeDamagedFileNotices();
        if (! notices.isEmpty())
            safe->showExportNotice ("Files set aside", notices.joinIntoString ("\n\n"));
        safe->showSaveFailureNotices();
    });
    // A file the program keeps on its own (settings, presets, plugin records) that could not be
    // written is told in the same overlay, once, from whichever thread wrote it.
    corvanta::setSaveFailureListener ([safe = juce::Component::SafePointer<MainComponent> (this)] {
        juce::MessageManager::callAsync ([safe] {
            if (auto* owner = safe.getComponent())
                owner->showSaveFailureNotices();
        });
    });

    // 8. Tour auto-start flags.
    guidedTours->initialisePendingFlags();

    // 9. Header logos.
    loadHeaderLogos();

    // 10. The controls of the header and the strips.
    configureHeaderControls();
    configureExportStrip();
    configureLoopDetectionStrip();
    configureLivePlayStrip();

    // 11. The inline autosampler.
    autosampler = std::make_unique<AutosamplerComponent> (AutosamplerComponent::DeviceStart::byOwner);
    autosampler->setUiScale (uiTextScaleFactor (sharedApplicationProperties().getUserSettings()));
    autosampler->setVisible (false);
    // Built hidden, the screen never sees a change of visibility: its timers settle to it here.
    autosampler->visibilityChanged();
    autosampler->previewGainSource = &previewGainValue;
    autosampler->setHardwareLivePreviewGainSource (&hardwareLivePreviewGainValue);
    autosampler->popupPositionProvider = [this] (int w, int h) { return getAutosamplerPopupPosition (w, h); };
    autosampler->onWorkflowModeChanged = [this] (bool easy) { onAutosamplerWorkflowModeChanged (easy); };
    autosampler->onBackToEditor = [this] { closeAutosampler(); };
    autosampler->onAutosamplingStarted = [this] { endEasyAutosamplerTourIfShowing(); };
    autosampler->onSamplesReady = [this] (std::vector<SampleModel> s, bool loopMode, juce::String algorithm) {
        handleAutosamplerSamplesReady (std::move (s), loopMode, std::move (algorithm));
    };
    autosampler->setEasyWorkflowMode (true);
    autosampler->setLoopFindAlgorithm ("helix");
    addChildComponent (*autosampler);
    autosampler->setEditorPlaybackEngine (&playbackEngine);
    autosampler->setLoopMode (loopModeEnabled);
    initialiseAutosampleHandoverSeam();

    newUploadButton.setButtonText ("New Upload");
    newAutosampleButton.setButtonText ("New Autosample");
    for (auto* b : { &newUploadButton, &newSessionButton, &newAutosampleButton, &applyNameButton,
                     &loopDetectionPaneButton, &livePlayTabButton })
        styleHeaderGreyButton (*b);

    // 12. Capture mode.
    applyCaptureModeToSamples();
    updateLoopOneShotButtons();

    // 13. The start screen and editor area, then the header state.
    configureEditorArea();
    updateExpertHeaderPaneButtons();
    refreshLivePlayModeButtonColours();
    updateLoopCreatorControls();
    easyButton.onClick = [this] { switchToEasyMode(); };
    expertButton.onClick = [this] { switchToExpertMode(); };
    if (exportTargetCombo.onChange)
        exportTargetCombo.onChange();
    refreshMidiInputList();
    livePlayToggle.setToggleState (false, juce::dontSendNotification);
    setLivePlayActive (false);
    pushLivePlaySettingsToEngine();
    updateEasyExpertButtons();

    // 14. First layout.
    setSize (1400, 900);
    updateUndoRedoButtons();

    // 15. A due tour asks for itself shortly after start-up.
    if (guidedTours->isAutoStartPending())
        guidedTours->scheduleAutoStart (300);

    // 16. The audio devices open once the window has shown (startAudioDevicesOnce).

    // 17-18.
    applyTextScaleToCards();
    applyTextScaleToFonts();
    editorKeyboardButton.toFront (false);

    // The previous run died inside a plugin: say so on the screen the user lands on (the
    // Autosampler's own status line shows it too, when that screen opens).
    if (const auto recovered = autosampler->getPluginCrashRecoveryMessage(); recovered.isNotEmpty())
        showExportNotice ("Plugin crash recovered",
                          recovered + "\n\nUntil you retry it, it plays in the isolated helper. To load it in this program again, "
                                      "choose it in the Autosampler and press Retry.");

    // The empty editor as it starts is what unsaved work is measured against.
    markWorkKept();
}

MainComponent::~MainComponent()
{
    corvanta::setSaveFailureListener ({});

    // An open keyboard panel goes at once: its destructor calls back into this component.
    destroyScreenKeyboardPanelsNow();

    // The application shell's dialogs go first: the Preferences window shows a device selector on
    // the playback engine and both hold references back to this component.
    preferencesWindow.reset();
    if (auto* dialog = updatesDialog.getComponent())
        delete dialog;

    // 1.
    juce::Desktop::getInstance().removeGlobalMouseListener (this);

    // 2. Children with a look-and-feel of their own.
    for (auto* label : { &exportLabel, &tailLabel, &peakLabel, &loopOnlyLabel, &loopOnReleaseLabel, &midiInLabel,
                         &liveModeLabel, &attackLabel, &releaseLabel, &reverbLabel, &loopAlgorithmLabel,
                         &helixAmountLabel, &captureModeLabel, &batchSnapshotsLabel, &globalCrossfadeLabel,
                         &helixBlendLabel, &batchStatsLabel })
        label->setLookAndFeel (nullptr);
    for (auto* slider : { &exportPeakSlider, &globalCrossfadeSlider, &crossfadeSlider, &zoomSlider, &attackSlider,
                          &releaseSlider, &helixAssistSlider })
        slider->setLookAndFeel (nullptr);
    for (auto* combo : { &exportTargetCombo, &exportFormatCombo, &exportTailCombo, &midiInCombo, &liveModeCombo, &reverbCombo })
        combo->setLookAndFeel (nullptr);

    // 3.
    stopTimer();
    scrollToastHideTimer.stopTimer();
    exportResultToastHideTimer.stopTimer();

    // 4.
    expertHeaderTabs.removeChangeListener (this);
    expertHeaderTabs.setLookAndFeel (nullptr);
    expertHeaderTabsLookAndFeel.reset();

    // 5. Jobs end before anything they might still read goes: cancel and join (a worker checks its
    // token between samples and never waits on the message thread). A save cut short leaves its
    // target as it was.
    stopBatchFindLoop();
    dropPendingSessionRead (true);
    stopSessionSave();
    stopZipExport();
    retiredImportWorkers.shutdown();
    stopPostImportRefineThread();

    // 6. Nothing of a session stays in the temporary folder: sessions are read straight into memory.

    // 7.
    setLookAndFeel (nullptr);
    for (auto* toggle : { &loopOnReleaseToggle, &releaseTailToggle, &loopOnlyToggle, &livePlayToggle, &fadeInToggle,
                          &fadeOutToggle, &roundRobinToggle })
        toggle->setLookAndFeel (nullptr);
    applyNameButton.setLookAndFeel (nullptr);
    compactHeaderButtonLookAndFeel.reset();
    headerSwitchLookAndFeel.reset();

    // 8-10. Live play: voices, the hooks the MIDI thread could call, the inputs.
    stopLiveVoices();
    clearMidiFillHook();
    clearStepRecordHook();
    clearArpeggiatorInputHook();
    closeOpenedMidiInputs();
}

void MainComponent::handleStartupSwitches()
{
    auto* settings = sharedApplicationProperties().getUserSettings();
    auto* app = juce::JUCEApplicationBase::getInstance();
    if (settings == nullptr || app == nullptr)
        return;
    corvanta::applyOnboardingResetSwitches (*settings, juce::JUCEApplicationBase::getCommandLineParameterArray());
}

void MainComponent::migrateTourVersions()
{
    if (auto* settings = sharedApplicationProperties().getUserSettings())
        corvanta::migrateOnboardingVersions (*settings);
}

void MainComponent::loadHeaderLogos()
{
    const auto load = [this] (const juce::String& name, std::unique_ptr<juce::Drawable>& target, bool show) {
        const auto file = findLogoResource (name);
        if (file.existsAsFile())
            target = juce::Drawable::createFromImageFile (file);
        if (target != nullptr)
        {
            target->setInterceptsMouseClicks (false, false);
            if (show)
                addAndMakeVisible (*target);
            else
                addChildComponent (*target);
        }
    };
    load ("corvanta_logo_white.svg", logoWhite, true);
    load ("corvanta_logo_dark.svg", logoDark, false);
}

std::optional<juce::Point<int>> MainComponent::getAutosamplerPopupPosition (int width, int height)
{
    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* main = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = main->userArea;
    return corvanta::autosamplerPopupPosition (getScreenBounds(), midiInCombo.getScreenBounds(), width, height, userArea);
}

void MainComponent::onAutosamplerWorkflowModeChanged (bool easyWorkflow)
{
    expertMode = ! easyWorkflow;
    if (easyWorkflow)
    {
        loopCreatorAlgorithm = 2;
        helixAssistPercent = 100;
        helixAssistSlider.setValue (100, juce::dontSendNotification);
        globalCrossfadeSlider.setValue (0, juce::dontSendNotification);
        updateLoopCreatorControls();
    }
    updateEasyExpertButtons();
    openSelectedMidiInputs();
    updateMidiRouteStatus();
    resized();
    repaint();
}

void MainComponent::endEasyAutosamplerTourIfShowing()
{
    guidedTours->endEasyAutosamplerTourIfShowing();
}
