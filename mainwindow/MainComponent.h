#pragma once

// The main window's content and the controller of the editor.
//
// Threads: everything here runs on the message thread, except `handleIncomingMidiMessage` (the
// MIDI thread; it takes the hook mutexes one at a time and posts everything else) and the bodies
// of the jobs on the editor's job slot (`importJobThread`), which read only their own request and
// the job context, and reach the message thread through `callAsync` with a SafePointer.
//
// Members are destroyed in reverse declaration order: the engines come first and go last; the
// inline autosampler, which keeps pointers into this object, goes before them; the look-and-feels
// are last and go first, after the destructor body has detached every control from them.
//
// The source files split by area: construction and teardown (MainComponent.cpp), the control
// catalogue (MainComponentControls.cpp), menus and dialogs (MainComponentMenus.cpp), UI scale
// (MainComponentScale.cpp), header state refreshers (MainComponentScreens.cpp), the editor's job
// slot (MainComponentJobs.cpp), layout and painting (MainComponentLayout.cpp), and live play with
// its keyboard-panel hooks (MainComponentLivePlay.cpp).

#include "base/CorvantaLookAndFeel.h"
#include "base/HeaderButtons.h"
#include "base/WarmPaintBuffer.h"
#include "base/WindowEventsWatch.h"
#include "editor/EditorLoopJobs.h"
#include "editor/RetiredWorkers.h"
#include "export/ZipExport.h"
#include "import/AutosampleAdoption.h"
#include "import/AutosampleImportJob.h"
#include "import/ImportAnalysis.h"
#include "import/ImportDialogs.h"
#include "import/ImportPasses.h"
#include "loop/LoopEngine.h"
#include "mainwindow/AutosampleHandoverSeam.h"
#include "mainwindow/BusyTextSlot.h"
#include "mainwindow/ComputerKeyboardPiano.h"
#include "mainwindow/HeaderLookAndFeels.h"
#include "mainwindow/MainWindowWidgets.h"
#include "mainwindow/PlannedLayout.h"
#include "editor/EditorUndoHistory.h"
#include "editor/LoopPreviewRenderer.h"
#include "autosampler/screen/AutosamplerComponent.h"
#include "editor/SampleCardComponent.h"
#include "editor/WaveformComponent.h"
#include "model/SampleModel.h"
#include "tours/AutosamplerTourSteps.h"
#include "tours/OnboardingOverlayComponent.h"
#include "mainwindow/SampleListText.h"
#include "mainwindow/UnsavedWork.h"
#include "playback/LiveNoteMapping.h"
#include "playback/PlaybackEngine.h"
#include "playback/ScreenKeyboardPanel.h"
#include "session/SessionArchive.h"
#include "tours/GuidedTours.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class PreferencesWindow;
namespace ScreenKbCallOutLaunch { struct Holder; }

/** One vertical separator of a header strip. */
struct HeaderDivider
{
    int x = 0, top = 0, bottom = 0;
};

/** The width a header label needs for its text: at least 44. */
int labelFitWidth (juce::Label& label);
/** Width a text button needs to show its whole text, in the font its look-and-feel draws it in. */
int textButtonFitWidth (juce::TextButton& button, int height);

/** The status line for a preview asked for while the audio output is not open; empty when it is. */
juce::String previewBlockedText (AudioInitState state, const juce::String& engineError);

/** Whether some pixel of `c` is on screen: it is showing, has a size, and its area survives the
    clipping of every parent up to its window. */
bool isOnScreenForFocus (const juce::Component& c);

/** Repaints the whole component and, on a peer, paints the pending areas at once. */
void repaintImmediately (juce::Component& component);

/** "Import failed: " + the reason (a full stop added when it has none); an empty reason reads as
    an unknown error. */
juce::String importFailureText (const juce::String& reason);

/** The shared state of one job on the editor's job slot: the owner and the worker each hold it. */
struct EditorJobContext
{
    std::atomic<bool> cancel { false };
    std::atomic<double> progress { 0.0 };
    uint64_t generation = 0;
};

class MainComponent : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::ListBoxModel,
                      public juce::MidiInputCallback,
                      public juce::ChangeListener,
                      public juce::Timer,
                      public corvanta::EditorLoopJobOwner
{
public:
    MainComponent();
    ~MainComponent() override;

    /** The guided tour on screen. */
    using OnboardingTour = ::OnboardingTour;

    /** How Apply to all treats each sample's loop region. */
    enum class ApplyToAllRegionPolicy
    {
        useFocusedProportionally = 0,
        keepPerSample = 1
    };

    static constexpr int undoDepth = 5;

    //==============================================================================================
    // juce::Component
    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    /** Tab and Shift+Tab visit only controls the user can see: a control a layout keeps with empty
        bounds, inside an empty or hidden parent, or scrolled out of its viewport is passed over. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void resized() override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    // juce::MidiInputCallback
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;

    // juce::ChangeListener
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // juce::Timer
    void timerCallback() override;

    //==============================================================================================
    // Construction helpers and the autosampler's callbacks.

    /** Where the autosampler opens a plugin editor window of this size, in screen coordinates. */
    std::optional<juce::Point<int>> getAutosamplerPopupPosition (int width, int height);
    void onAutosamplerWorkflowModeChanged (bool easyWorkflow);
    void endEasyAutosamplerTourIfShowing();

    //==============================================================================================
    // Menu commands and the application shell's dialogs.

    /** Runs the effect of a menu command id (Quit is the application's own). */
    void handleMenuCommand (int commandId);
    void showPreferencesDialog();
    void closePreferencesDialog();
    void showCheckForUpdatesDialog();
    void showPluginLoadDiagnoseFromHelpMenu();
    void showPluginLoadTestResult (const juce::FileChooser& chooser);
    void showAboutBox();
    void revealProfilesFolder();

    //==============================================================================================
    // UI scale and text size.
    void applyUiScale (float scale, bool persist);
    void restoreUiScaleFromSettings();
    /** The stored scale, applied the first time only: the main window calls it as it first shows,
        before the window reaches the screen, and the constructor posts it for a content shown
        some other way. */
    void restoreUiScaleOnce();
    bool uiScaleRestored = false;
    void applyTextScale (float factor);
    void onPreferencesScaleChosen (float scale);
    void applyTextScaleToCards();
    void applyTextScaleToFonts();

    //==============================================================================================
    // Controls: styles and the export enablement.
    void styleHeaderGreyButton (juce::TextButton&);
    void colourSegmentButton (juce::TextButton&, bool selected);
    void styleHeaderCombo (juce::ComboBox&);
    void styleCurveButton (juce::TextButton&);
    void bindNudgeButton (juce::TextButton&, int startDelta, int endDelta);
    void refreshExportControlsForLoops();

    // Header state refreshers.
    void updateEasyExpertButtons();
    void updateLoopOneShotButtons();
    void updateHeaderCollapseChevron();
    void updateExpertHeaderPaneButtons();
    void updateExpertHeaderTabColours();

    //==============================================================================================
    // The editor's job slot.
    bool isBusy() const noexcept
    {
        return importJobRunning.load() || busyOverlayShown.load() || sessionReadRunning.load() || sessionSaveRunning.load();
    }

    /** Starts `work` on the job slot after ending whatever ran there. The worker gets the job's
        context and must return soon after `cancel` is set; `onFinished` runs on the message thread
        afterwards (unless this component is gone) and clears `importJobRunning`. */
    /** A job-slot worker's progress: the fraction into `context`, the text into the busy overlay
        unless the job was let go (it must not write over the next job's text). */
    std::function<void (double, const juce::String&)> jobProgressPublisher (EditorJobContext& context);
    /** `onFailed`, when given, takes over a job that ended by an exception (with the failure text);
        without it the editor goes back to what it was before the job. */
    void startImportSlotJob (std::function<void (EditorJobContext&)> work, std::function<void()> onFinished = {},
                             std::function<void (const juce::String&)> onFailed = {});
    /** Stops the batch and the job slot before the list is replaced. The slot's worker is let go,
        to be joined off the message thread (the destructor joins every one after this call). */
    void stopBatchFindLoop();
    /** A job of the slot threw: the busy state ends, the editor is enabled again as it was
        before the import, and `failure` stays on the status line. */
    void endImportAfterFailure (const juce::String& failure);
    void stopPostImportRefineThread();
    void setBusyMessage (const juce::String& text);
    juce::String getBusyMessage() const;

    /** Holds the busy overlay up with `message` (empty: the default text) at 0 %. */
    void beginBusyOverlay (const juce::String& message);
    /** Progress 0..1 (clamped) and, when not empty, a new message; paints at once. */
    void setBusyProgress (double fraction, const juce::String& message);
    /** Drops the hold; an import still running keeps the overlay, its progress and the timer. */
    void endBusyOverlay();

    //==============================================================================================
    // Layout and painting.

    /** The centred content column: at most 1900 wide, the full height. */
    juce::Rectangle<int> contentAreaBounds() const;
    /** The header's height for the current screen, mode and collapse state. */
    int headerHeightForState() const;
    /** No samples, nothing running, no autosampler: the start screen. */
    bool isStartScreenCondition() const;
    /** Lays the window out again after a change of the shown state. Children that move or change
        repaint themselves; the window as a whole is repainted only when what its own paint draws
        (header, dividers, start screen) has changed. */
    void layOutAgainAndRepaintWhatChanged();
    /** Sets the Expert header design; values outside 0..2 are clamped. */
    void setExpertHeaderLayoutVersion (int version);
    void layoutExpertHeaderTabs (juce::Rectangle<int> area, float scale);
    /** Whether any sample has a round-robin index above 1. */
    bool hasRoundRobinSamples() const;
    void layoutCardsScrollToast();
    /** The toasts raise themselves as they appear; a tour on screen stays over them. */
    void keepTourInFront();
    void layoutExportResultToast();
    void layoutExportHintOverlay();
    /** Places the result toast and the notice, each only while it shows, at the end of every pass. */
    void layoutFloatingNotices();
    void layoutHeaderBatchStats (juce::Rectangle<int> row, bool showStats);
    void drawStartCard (juce::Graphics&, juce::Rectangle<int> area, const juce::String& title, const juce::String& subtitle,
                        juce::Colour accent, bool uploadGlyph) const;

    //==============================================================================================
    // Neighbouring operations (sample editor, playback and live play, export, sessions, tours,
    // autosampler screen, header actions) in the form the main window's shell needs.

    // Remembered folders and keyboard presets.
    void loadLastExportFolder();
    void loadLastSessionFolder();
    void loadLastProfileFolder();
    void loadKeyboardPresetLibrary();
    void loadFactoryKeyboardPresets();

    // Tours (MainComponentTours.cpp): forwarded to `guidedTours`.
    void createGuidedTours();
    bool isGuidedTourAutoShowEnabled() const;
    void maybeAutoStartEasyOnboarding();
    void finishOnboardingTour (bool completed, bool dontShowAgain);
    void showTourForCurrentScreen();
    void showEasyOnboardingTour (bool autosamplerAlreadyOpen, bool autoStarted);
    void cancelEasyOnboardingChain();
    void maybeShowEasyPostHandoffEditorOnboarding();
    int chooseTourCardIndex();
    /** End of every layout, the Autosampler's included: the overlay follows the window and a
        pending automatic tour gets its next attempt. */
    void layoutGuidedTours();

    // Live play.
    void refreshMidiInputList();
    bool openSelectedMidiInputs();
    void setLivePlayActive (bool on);
    void pushLivePlaySettingsToEngine();
    void refreshLivePlayModeButtonColours();
    void updateMidiRouteStatus();
    void stopLiveVoices();
    void clearMidiFillHook();
    /** Message thread: the notes MIDI fill collected until the last key went up. Two or more
        pitch classes fill the target slot through the panel's hook; a recognised chord moves the
        target on first. Nothing when MIDI fill is no longer armed or its panel has gone. */
    void completeMidiFill (const std::vector<int>& notes);
    void clearStepRecordHook();
    void clearArpeggiatorInputHook();
    void closeOpenedMidiInputs();
    void toggleEditorScreenKeyboard();
    void layoutEditorKeyboardButton();

    // The on-screen keyboard panel and its call-out box (MainComponentScreenKeyboard.cpp).
    using EditorKeyboardOnboardingPlayHint = ::EditorKeyboardOnboardingPlayHint;
    void showEditorScreenKeyboardForCard (SampleCardComponent& card, std::optional<juce::Rectangle<int>> anchorOnScreen,
                                          EditorKeyboardOnboardingPlayHint hint);
    void forgetScreenKeyboardCallOut (juce::CallOutBox* box);
    void dropClosedScreenKeyboardCallOut();
    void closeEditorScreenKeyboard();
    void openScreenKeyboardForFocusedCard (juce::Rectangle<int> buttonOnScreen);
    /** Deletes every panel holder at once (the destructor: the panels call into this object). */
    void destroyScreenKeyboardPanelsNow();

    // The keyboard preset library, forwarded to `keyboardPresetLibrary`.
    void saveKeyboardPresetLibrary();
    int getNumKeyboardPresets() const;
    KeyboardPreset keyboardPresetAt (int index) const;
    void addKeyboardPreset (KeyboardPreset preset);
    void removeKeyboardPreset (int index);
    void setLastSelectedKeyboardPreset (int index);
    juce::String nextFreeKeyboardPresetName() const;
    void notifyKeyboardPresetsChanged();
    void fillKeyboardPresetCombo (juce::ComboBox& box);
    void setKeyboardPresetsChangedHook (std::function<void()> hook);
    void setApplyKeyboardPresetHook (std::function<void (KeyboardPreset)> hook);
    void clearApplyKeyboardPresetHook();
    void launchKeyboardPresetExport (const KeyboardPreset& preset);
    void launchKeyboardPresetImport();

    // Sample editor.
    /** Every sample takes the capture mode the header shows (the mode is the header's alone). */
    void takeHeaderCaptureMode();
    void applyCaptureModeToSamples();
    void updateLoopCreatorControls();
    void updateUndoRedoButtons();
    void updateBatchSnapshotButtons();
    /** Whether the header's Undo and Redo (buttons and keys) may act now: the editor shows its
        samples and nothing holds them (no import, no busy overlay, no Autosampler on screen). */
    bool undoRedoAllowed() const;
    void undo();
    void redo();
    void onBatchSnapshotClicked (int slot);
    void clearBatchLoopSnapshots();
    void nudgeSelectedLoop (int startDelta, int endDelta);
    void runFindLoopForSelected();
    void applyCrossfadeSliderToSelected();
    void layoutSampleCards();
    void updateSampleInfoPanel() override;

    // Export.
    void applyExportTargetDefaults (bool userPick, bool announce);
    void refreshExportFormatChoices (std::optional<int> preferredFormatId = std::nullopt);
    void updateExportSizeEstimate();
    void onExportTargetChanged();
    void onExportSettingChanged();
    void onExportPeakChanged();
    void onLoopOnlyToggled();
    void onNameEditorDone();
    void onNamePrefixApplied();
    void exportAllWav();
    void onExportResultToastClicked();
    void onExportHintOverlayClosed();
    void launchExportZipFileChooser();
    /** Starts the export of the list as it is now into `chosen` (".zip" added) on a worker, with
        its progress in the busy overlay; its outcome lands on the status line and the result
        toast. One chosen while another runs starts once that one has landed. */
    void runZipExport (juce::File chosen);
    /** Called with each progress step the overlay shows of an export; for observers such as tests. */
    std::function<void (double done)> onExportProgressShown;
    bool isExportRunning() const noexcept { return exportJob != nullptr; }
    /** What writes an export on its worker; tests replace it to watch or hold the export. */
    std::function<ZipExportOutcome (const juce::File& zipFile, std::vector<SampleModel>& samples, const ZipExportSettings& settings)>
        zipExporter = [] (const juce::File& zipFile, std::vector<SampleModel>& samples, const ZipExportSettings& settings) {
            return ::runZipExport (zipFile, samples, settings);
        };
    bool isReleaseTailActiveForSample (const SampleModel& sample) const;
    /** NAME trimmed, or the base name derived from the samples when it is empty. */
    juce::String presetBaseNameFromControls() const;
    void showExportResultToast (const juce::String& presetName, const juce::String& targetText,
                                const juce::String& formatText, int64_t zipBytes, int count, bool pooled);
    void showTonverkLoopOnlyNotice();
    void showTonverkPlusNotice();

    // Sessions, profiles and the remembered folders (MainComponentSession.cpp).
    void saveLastExportFolder();
    void saveLastSessionFolder();
    void saveLastProfileFolder();
    /** Asks before replacing `adjusted` when the extension rule changed the chosen name and that
        file or folder exists; runs `proceed` when nothing needs asking or the user agreed. */
    void confirmReplaceIfRenamed (const juce::File& chosen, const juce::File& adjusted, std::function<void()> proceed);
    /** A save chooser held in activeFileChooser: the chosen file goes through `rule` (an extension
        rule) and the replace question, then to `onChosen` (chosen, adjusted). Cancelled: nothing.
        `onChosen` runs from a later message, once the dialog's window is gone and the window has
        been painted again: work that blocks the loop must not start with the dialog still on
        screen, where it would stay, unpainted and half covered by the window, until it ends. */
    void launchSaveChooser (const juce::String& title, const juce::File& initial, const juce::String& pattern,
                            std::function<juce::File (const juce::File&)> rule,
                            std::function<void (const juce::File& chosen, const juce::File& adjusted)> onChosen);
    void startNewSession();
    /** What New Session and Home share: the jobs and sound stopped, the list, its history and its
        cards let go of, the header's session state reset; the caller lays the window out. */
    void clearSession();
    /** Save Session (As): with a session file and not `saveAs`, writes it at once; otherwise asks
        for a file first, offering `offered` when it is set (sessionFileOfferedBeforeLeaving
        otherwise). `onSaved` runs only once the session file was written. */
    void saveSession (bool saveAs, std::function<void()> onSaved = {}, const juce::File& offered = {});
    /** Writes the session to `target` on the save worker under the busy overlay, with its progress,
        the window live meanwhile; what is written is the list and the editor state as they were
        when the save began. Once written: the session file, the remembered folder, "Session saved: "
        and that work marked kept, then `onSaved`. A failed save puts "Session save failed: " and
        the reason on the status line and changes nothing else. A save asked for while one runs
        waits for it. */
    void saveSessionToFile (juce::File target, std::function<void()> onSaved = {});
    /** Cancels a running save, which leaves its target as it was, and waits for its worker. */
    void stopSessionSave();
    void openSessionFromDialog();
    /** The open chooser's answer: loads the session and says so; an empty answer does nothing. */
    void onSessionFileChosen (const juce::File& chosen);
    bool writeSessionToFile (const juce::File& target, juce::String& error);
    /** Reads the session on a worker under the busy overlay, the window live meanwhile. Once read,
        the message thread installs it (applyLoadedSession) and calls `onRead` with an empty text; a
        failed read leaves the editor as it was and calls `onRead` with the reason. A newer load, a
        new session, an import, an autosample hand-over or the window's end drops a read that is
        still running: nothing of it lands, and its read folder goes. */
    void loadSessionFromFile (const juce::File& source, std::function<void (const juce::String& error)> onRead = {});
    /** Runs `read` on the read worker (sessions and profiles share it) under the busy overlay with
        `busyText` and the progress `read` reports. `land` runs on the message thread once the read
        is back and still current, with the reason when it threw or no worker could start, and says
        whether it replaced the list. */
    void startDocumentRead (const juce::String& busyText,
                            std::function<void (const std::atomic<bool>& cancel, std::atomic<double>& progress)> read,
                            std::function<bool (const juce::String& failure)> land);
    /** Drops a session or profile read that has not landed yet; `waitForWorker` joins its thread (destructor). */
    void dropPendingSessionRead (bool waitForWorker = false);
    /** What reads a session on the read worker; tests replace it to watch or hold the read. */
    std::function<std::optional<LoadedSession> (const juce::File& source, juce::String& error, const std::atomic<bool>& cancel,
                                                 const SessionProgress& progress)>
        sessionReader = [] (const juce::File& source, juce::String& error, const std::atomic<bool>& cancel,
                            const SessionProgress& progress) {
            return readSessionArchive (source, error, sessionReadLimits(), &cancel, progress);
        };
    /** What writes a session on the save worker; tests replace it to watch or hold the write. */
    std::function<bool (const juce::File& target, const std::vector<SampleModel>& samples, const juce::var& ui,
                        juce::String& error, const std::atomic<bool>& cancel, const SessionProgress& progress)>
        sessionWriter = [] (const juce::File& target, const std::vector<SampleModel>& samples, const juce::var& ui,
                            juce::String& error, const std::atomic<bool>& cancel, const SessionProgress& progress) {
            return writeSessionArchive (target, samples, ui, error, sessionReadLimits(), &cancel, progress);
        };
    juce::var captureSessionUiState() const;
    void applyLoadedSession (std::vector<SampleModel>&& newSamples, const juce::var& ui);
    void saveProfileFromDialog();
    void loadProfileFromDialog();
    void onProfileSaveChosen (const juce::File& chosen);
    void onProfileLoadChosen (const juce::File& chosen);
    bool writeProfileFile (const juce::File& file, juce::String& error);
    bool readProfileFile (const juce::File& file, juce::String& error);
    /** Applies a profile document that was read: the editor's half, then the autosampler's. */
    void applyProfileDocument (const juce::var& root);
    /** ". " and what the last profile capture or apply could not do with the autosampler plugin's
        state; empty when all went through. */
    juce::String autosamplerProfileNote();
    juce::var captureEditorState() const;
    void applyEditorState (const juce::var& editor);

    // Header actions.
    void onNewUploadClicked();
    void onNewAutosampleClicked();
    void startNewAutosample();
    void onNewSessionClicked();
    void onHomeClicked();
    void toggleHeaderCollapsed();
    void switchToEasyMode();
    void switchToExpertMode();
    void switchToLoopMode();
    void switchToOneShotMode();
    void showLoopDetectionPane();
    void showLivePlayPane();
    void onPreviewGainChanged();
    void onReleaseTailToggled();
    void onGlobalCrossfadeChanged();
    void onGlobalCrossfadeDragEnded();
    void selectLoopCreatorAlgorithm (int algorithm);
    void onHelixAssistChanged();
    void onHelixAssistDragStarted();
    void onHelixAssistDragEnded();
    void selectHelixBlendPreset (int preset);
    void onApplyToAllClicked();
    void togglePreview (int mode);
    /** Whether a preview started now would be heard. When not, stops the preview, leaves no card
        or header button lit and puts the reason (the engine's own text) on the status line. */
    bool previewOutputReady();
    void onCrossfadeCurveComboChanged();
    void selectCrossfadeEnvelope (const juce::String& curve);
    void onZoomChanged();
    void onMidiInputChanged();
    void onRescanMidiInputs();
    void onLiveModeChanged();
    void onLiveFadeToggled();
    void onLiveEnvelopeChanged();
    void onLivePlayRoundRobinToggled();
    void onReverbButtonClicked (int reverb);
    void onLayerComboChanged();
    void onFocusedWaveformLoopDragged();
    void onFocusedWaveformLoopDragEnded();
    void showCardsScrollToast();
    void closeAutosampler();
    void handleAutosamplerSamplesReady (std::vector<SampleModel> samples, bool loopMode, juce::String loopAlgorithm);

    /** Runs loop edits with undo and redo over synthetic samples; 0 when all went well. */
    int runEditorUndoRedoStressTest();

    //==============================================================================================
    // Header actions, keys and mouse, the focused sample and the switch to the autosampler.
    void focusOfChildComponentChanged (FocusChangeType cause) override;
    /** Focuses the sample at `index`; an index outside the list clears the focus. */
    void selectSample (int index);
    void openAutosampler();
    /** Opens the editor's output (on its own thread) and, once that attempt has landed, the
        Autosampler's two devices, once: right after the window's first picture, or sooner where
        something needs them. */
    void startAudioDevicesOnce();
    /** The Autosampler's devices (and its preview output, when the screen is shown), if they still
        wait for the editor's output: at once for a shown screen, else one step per turn. */
    void openAutosamplerDevicesIfWaiting();
    /** Hides the export result toast and shows `title` and `body` in the export hint overlay. */
    void showExportNotice (const juce::String& title, const juce::String& body);
    /** Shows the notices of files that could not be saved (SaveFailureNotices.h), if any. */
    void showSaveFailureNotices();
    void startNewUploadNow();
    /** Edits, imports, autosamples, NAME, snapshot slots and header settings that no session save
        or export has kept yet, in the user's words; empty when there are none. */
    juce::StringArray unsavedWorkParts() const { return unsavedWork.unsavedParts (samples, captureSessionUiState()); }
    bool hasUnsavedWork() const { return ! unsavedWorkParts().isEmpty(); }
    /** What is on screen now counts as kept (saved, exported, loaded or cleared). */
    void markWorkKept() { unsavedWork.markKept (samples, captureSessionUiState()); }
    /** Before `action` replaces the editor's samples (or quits): with unsaved work asks `title`
        with Save / Discard / Cancel; Save runs the session save and goes on only once it wrote
        the file, Discard goes on, Cancel (or Escape) leaves everything as it is. Without unsaved
        work, asks `plainQuestion` with `plainConfirm` / Cancel when that is not empty, else runs
        `action` at once. `action` runs only while this component lives. */
    void askBeforeReplacingWork (const juce::String& title, const juce::String& whatHappens,
                                 const juce::String& plainQuestion, const juce::String& plainConfirm,
                                 std::function<void (MainComponent&)> action);
    /** While an autosampling job runs: "Stop autosampling?" before `goOn` (the request asked
        again). Stop job stops the job, Cancel leaves it running; a job that ends while the question
        is up closes it and the request is asked again about what is now true. */
    void askToStopAutosampling (const juce::String& whatHappens, std::function<void (MainComponent&)> goOn);
    /** The session file a save offers when the session has none: NAME (else "Untitled") in the
        last session folder, or where choosers start when that folder is unset or gone. */
    juce::File sessionFileOfferedBeforeLeaving() const;
    /** The autosample hand-over gives the editor back (done, failed or ended): what waited for it
        runs after the hand-over's finish. */
    void endAutosampleHandOverHold();
    /** While autosampled notes are being handed over: `request` waits until they are in the
        editor (behind what waits already), `status` (when not empty) tells so, and the result is
        true. Otherwise false, and nothing happens. */
    bool waitForHandOver (std::function<void (MainComponent&)> request, const juce::String& status = {});
    /** File > New Autosample: opens the Autosampler over the editor's samples, once notes being
        handed over are in the editor. */
    void openAutosamplerFromMenu();
    /** Menu Quit, the window's close button and Ctrl+Q: with unsaved work, asks first (Save /
        Discard / Cancel); otherwise quits at once. Notes on their way (an autosampling job, a
        hand-over) count as unsaved work. */
    void quitAfterAsking();
    /** The home button's question; on "Back to start" closes the autosampler when asked, then
        clears the session back to the start screen. */
    void askReturnToStartScreen (const juce::String& message, bool closeAutosamplerFirst);
    void returnToStartScreen();
    void playComputerKeyboardNote (int note);
    void releaseComputerKeyboardNote (int note);
    void releaseAllHeldComputerKeys();
    /** Space: starts or stops the focused card's loop-only preview; false when no card is targeted. */
    bool toggleLoopPreviewFromKeyboard();


    ComputerKeyboardPiano computerKeyboardPiano;
    /** Whether a key is down now; tests replace it, the program asks the windowing system. */
    std::function<bool (int keyCode)> isComputerKeyDown = [] (int keyCode) { return juce::KeyPress::isKeyCurrentlyDown (keyCode); };
    int lastLiveNote = -1;
    int lastLiveSampleIndex = -1;
    bool helixAssistDragActive = false;
    float seamMatchScore = 0.0f;
    bool seamMatchScoreValid = false;

    //==============================================================================================
    // Import (MainComponentImport.cpp): the chooser, the passes on the job slot, the dialogs and
    // the finish of the analysis job.
    void openFiles();
    void onImportChooserFinished (const juce::FileChooser& chooser);
    void importFiles (const juce::Array<juce::File>& files);
    /** What importFiles does once its plan is back from the job slot: the .elmulti branch, the
        question, the status, or the decode job. `planned` is the choice memory the plan leaves,
        `before` the memory it started from. */
    void continueImportAfterPlan (ImportPlan& plan, const ImportChoiceMemory& before, const ImportChoiceMemory& planned,
                                  const juce::Array<juce::File>& files);
    void showImportChoiceQuestion (const ImportChoiceQuestion& question, const juce::Array<juce::File>& files);
    void onImportChoiceAnswered (const ImportChoiceQuestion& question, const juce::Array<juce::File>& files, int id);
    void startElmultiImport (const juce::File& mappingFile, const juce::Array<juce::File>& files);
    void importTonverkSelection (TonverkImportSelection selection, std::shared_ptr<std::vector<SampleModel>> prepared,
                                 const juce::String& baseName);
    void finishImportDecode (ImportDecodeResult& decoded, int leadingSilenceFileCount);
    void onImportModeChosen (ImportDialogSelection selection, std::shared_ptr<std::vector<SampleModel>> decoded,
                             int existingLoopCount);
    void startImportAnalysisJob (std::shared_ptr<std::vector<SampleModel>> decoded, int mode, int existingLoopCount,
                                 int algorithm, bool trimLeadingSilence);
    void finishImportAnalysis (ImportAnalysisResult& result);
    /** The end of the import finish once its cards are built: capture mode, header, focus,
        live play, the busy state, then the batch Find loop over `positions`. */
    void finishImportAfterCards (int mode, bool rootNotesConflict, std::vector<int> positions);
    /** The end of a session load once its cards are built: previews, focus, panels, live play. */
    void finishSessionLoadAfterCards (bool applyXrayGlobalCrossfade);

    //==============================================================================================
    // Autosample hand-over (MainComponentAutosample.cpp): the autosampler's notes and ELMULTI
    // selections through the autosample import job, its adoption and finish.
    void importAutosampledSamples (std::vector<SampleModel> samples, bool loopMode,
                                   corvanta::FindLoopOptions::Algorithm algorithm, bool fromAutosampler);
    void adoptAutosampledSamples (AutosampleImportResult& result, const juce::String& failure = {});
    void finishAutosampleImport (const AutosampleImportFinish& finish);
    void enableRoundRobinAfterAutosampleImport();
    void initialiseAutosampleHandoverSeam();
    /** Gives the list back, clears the busy state and, when not empty, shows status. */
    void endAutosampleImportBusyState (const juce::String& status);
    void focusSampleForFollowUp (int index);
    /** The notes of one hand-over, by their audio (each note's own), for follow-ups that run
        after the list may have changed. */
    struct HandedOverNotes
    {
        std::weak_ptr<const juce::AudioBuffer<float>> reference;
        std::vector<std::weak_ptr<const juce::AudioBuffer<float>>> all;
    };
    /** Apply to All from the reference note over the notes of its hand-over after delayMs; while
        another editor job runs it tries again every 200 ms, `budget` times at most. */
    void scheduleReferenceApplyToAll (const HandedOverNotes& notes, int budget, int delayMs);

    AutosampleHandoverSeam autosampleSeam;
    /** The autosample import disabled the cards and the list and has not given them back. */
    bool autosampleImportHoldsEditor = false;
    /** Worker threads per phase of the autosample import; 0 = the hardware concurrency. */
    int autosampleImportWorkerCount = 0;
    /** Threads of the import analysis (0: the hardware concurrency); tests and benchmarks set it. */
    int importAnalysisWorkerCount = 0;
    /** Handed to each import analysis: runs on its threads before each sample (tests make it
        throw to walk the failure road). */
    std::function<void (const SampleModel&)> importAnalysisProbe;

    ImportChoiceMemory importChoices;
    std::unique_ptr<juce::FileChooser> importChooser;
    /** Positions of the samples the last import added, for the batch Find loop after it. */
    std::vector<int> lastImportedPositions;
    /** The finish of an import whose cards are still being built; it runs once the last card is
        there, or at once when another import starts first. Dropped when the list is replaced. */
    std::function<void()> pendingImportFinish;
    void runPendingImportFinish();
    /** Builds the cards a few per turn, then runs `finish` (kept in pendingImportFinish meanwhile). */
    void finishAfterCards (std::function<void()> finish);
    /** Runs the finish of a pending import at once, keeping its Find loop work for after the
        next import (the summary says so); its remaining cards go on being built over later turns. */
    void settlePendingImportFinish();
    /** The finish of the import whose cards are being built has run: the build goes on quietly. */
    bool cardBuildFinishedEarly = false;
    /** Cards built after their import's finish render their loop previews, as the finish had the
        cards before them do. */
    bool previewLateCards = false;
    /** While set, a finish keeps the samples it would search in `interruptedBatchKeys`. */
    bool deferPostImportBatch = false;
    /** The Find loop batch after an import over `positions`, or kept for later (see above). */
    void startPostImportBatch (std::vector<int> positions, int retries = 40);
    /** Identity keys of samples whose post-import Find loop another import stopped or deferred:
        searched once the editor is free again. */
    juce::StringArray interruptedBatchKeys;
    /** Starts the batch over `interruptedBatchKeys` when no import, dialog or loop job holds the
        editor; otherwise waits for the next look. */
    void resumeInterruptedBatch();
    struct InterruptedBatchTimer : juce::Timer
    {
        explicit InterruptedBatchTimer (MainComponent& o) : owner (o) {}
        void timerCallback() override { owner.resumeInterruptedBatch(); }
        MainComponent& owner;
    };
    InterruptedBatchTimer interruptedBatchTimer { *this };
    /** The dialog the import opened last, while it is open. */
    juce::Component::SafePointer<juce::DialogWindow> importDialog;

    //==============================================================================================
    // Hide timers of the two toasts: each counts its ticks of 50 ms down and hides its toast at 0.
    struct ToastHideTimer : juce::Timer
    {
        explicit ToastHideTimer (juce::Component& t) : toast (t) {}
        void startTicks (int ticks)
        {
            ticksLeft = ticks;
            startTimer (50);
        }
        void timerCallback() override
        {
            if (--ticksLeft <= 0)
            {
                stopTimer();
                toast.setVisible (false);
            }
        }
        juce::Component& toast;
        int ticksLeft = 0;
    };
    struct CardsScrollToastHideTimer : ToastHideTimer
    {
        static constexpr int ticks = 19;
        explicit CardsScrollToastHideTimer (MainComponent& o) : ToastHideTimer (o.scrollIndexToast) {}
    };
    struct ExportResultToastHideTimer : ToastHideTimer
    {
        static constexpr int ticks = 100;
        explicit ExportResultToastHideTimer (MainComponent& o) : ToastHideTimer (o.exportResultToast) {}
    };

    //==============================================================================================
    // Members, in the order they are built.

    // 1-4: live round-robin positions, audio formats, the engines.
    RoundRobinPlayCounters roundRobinCounters;
    std::unique_ptr<juce::AudioFormatManager> formatManager;
    corvanta::LoopEngine loopEngine { 1 };
    PlaybackEngine playbackEngine;
    bool audioDevicesStarted = false, audioDevicesStartPosted = false, autosamplerDevicesWaiting = false;

    // 5-6: samples, cards, focus and the editor flags. The preview renderer outlives the cards
    // that queue renders on it.
    std::vector<SampleModel> samples;
    corvanta::LoopPreviewRenderer previewRenderer { 2 };
    std::vector<std::unique_ptr<SampleCardComponent>> cards;
    /** Cards let go of: inert, hidden children of the column out of every reach, deleted a few
        per turn by cardRetirementTimer (deleting one costs a walk over its controls). */
    std::vector<std::unique_ptr<SampleCardComponent>> retiredCards;
    int selectedSampleIndex = -1;
    bool expertMode = false;
    std::atomic<bool> autosamplerShown { false }; // read on the MIDI thread
    bool loopModeEnabled = true;

    // 8: the guided tours (they own the overlay) and the applied UI scale.
    std::unique_ptr<TourHost> tourHost;
    std::unique_ptr<GuidedTours> guidedTours;
    float uiScale = 1.0f;

    // 9-11: header buttons, preview volume, the two gain values the autosampler points at.
    CorvantaHeaderTourHelpButton tourHelpButton;
    CorvantaHeaderUndoRedoButton undoButton;
    CorvantaHeaderUndoRedoButton redoButton;
    std::unique_ptr<PreviewVolumeSpeakerGlyph> previewVolumeLowIcon;
    std::unique_ptr<PreviewVolumeSpeakerGlyph> previewVolumeHighIcon;
    juce::Slider previewGainSlider;
    juce::Slider hardwareLivePreviewGainSlider;
    // Written here, read by the audio threads of the inline autosampler.
    std::atomic<float> previewGainValue { 1.0f };
    std::atomic<float> hardwareLivePreviewGainValue { 4.0f };

    // 13: controls. Header top row.
    CorvantaHeaderBatchStatsLabelLookAndFeel batchStatsLookAndFeel;
    juce::Label titleLabel;
    std::unique_ptr<juce::Drawable> logoWhite;
    std::unique_ptr<juce::Drawable> logoDark;
    StatusLine headerHintLabel;
    juce::TextButton newUploadButton;
    juce::TextButton newAutosampleButton;
    juce::TextButton newSessionButton;
    CorvantaHeaderHomeButton homeButton;
    CorvantaHeaderChevronButton headerCollapseButton;
    juce::TextButton easyButton;
    juce::TextButton expertButton;
    juce::Label captureModeLabel;
    juce::TextButton loopModeButton;
    juce::TextButton oneShotModeButton;

    // Expert header tabs and pane buttons.
    juce::TextButton loopDetectionPaneButton;
    juce::TextButton livePlayTabButton;
    juce::TabbedButtonBar expertHeaderTabs { juce::TabbedButtonBar::TabsAtTop };

    // Export strip.
    juce::Label nameLabel;
    juce::TextEditor nameEditor;
    juce::TextButton applyNameButton;
    juce::Label exportLabel;
    juce::ComboBox exportTargetCombo;
    juce::ComboBox exportFormatCombo;
    juce::ComboBox exportTailCombo;
    juce::Label tailLabel;
    juce::Label peakLabel;
    juce::Label loopOnlyLabel;
    juce::Label loopOnReleaseLabel;
    juce::Slider exportPeakSlider;
    juce::ToggleButton loopOnReleaseToggle;
    juce::ToggleButton loopOnlyToggle;
    juce::TextButton exportZipButton;
    juce::Label exportSizeEstimateLabel;
    juce::Label batchStatsLabel;
    juce::ToggleButton releaseTailToggle;

    // Loop Detection strip and focused-sample tools.
    juce::Label globalCrossfadeLabel;
    juce::Slider globalCrossfadeSlider;
    juce::Label loopAlgorithmLabel;
    juce::Label helixAmountLabel;
    juce::Label helixBlendLabel;
    juce::TextButton fluxButton;
    juce::TextButton xrayButton;
    juce::TextButton helixButton;
    juce::Slider helixAssistSlider;
    juce::TextButton helixBlendButton1, helixBlendButton2, helixBlendButton3, helixBlendButton4;
    juce::TextButton findLoopButton;
    juce::TextButton applyToAllButton;
    juce::TextButton playFullButton;
    juce::TextButton playFromStartButton;
    juce::TextButton loopPreviewButton;
    juce::Label crossfadeLabel;
    juce::Label crossfadeValueLabel;
    juce::Slider crossfadeSlider;
    juce::ComboBox crossfadeCurveCombo;
    juce::TextButton curveEqualButton, curveSmoothButton, curveLateButton, curveLinearButton;
    juce::TextButton nudgeStartMinus1Button, nudgeStartPlus1Button, nudgeEndMinus1Button, nudgeEndPlus1Button;
    juce::TextButton nudgeStartMinus5Button, nudgeStartPlus5Button, nudgeEndMinus5Button, nudgeEndPlus5Button;
    juce::Label zoomLabel;
    juce::Slider zoomSlider;
    juce::Label batchSnapshotsLabel;
    juce::TextButton batchSnapshotButton1, batchSnapshotButton2, batchSnapshotButton3, batchSnapshotButton4;
    juce::TextButton batchSnapshotResetButton;

    // Live Play strip.
    juce::Label midiInLabel;
    juce::ComboBox midiInCombo;
    juce::TextButton rescanMidiButton;
    juce::TextButton livePlayPaneButton;
    juce::ToggleButton livePlayToggle;
    juce::Label liveModeLabel;
    juce::ComboBox liveModeCombo;
    juce::ToggleButton fadeInToggle;
    juce::ToggleButton fadeOutToggle;
    juce::Label attackLabel;
    juce::Label releaseLabel;
    juce::Slider attackSlider;
    juce::Slider releaseSlider;
    juce::ToggleButton roundRobinToggle;
    juce::Label reverbLabel;
    juce::TextButton reverbOffButton, reverbLowButton, reverbMidButton, reverbHighButton;
    juce::ComboBox reverbCombo;

    // Start screen and editor area.
    juce::Label startTitleLabel;
    juce::Label versionLabel;
    juce::Label startSubtitleLabel;
    juce::Label startDropHintLabel;
    juce::Label sampleEditorLabel;
    juce::Label sampleInfoLabel;
    juce::Label seamlessMatchLabel;
    juce::Label loopModeLabel;
    juce::ComboBox importLoopModeCombo;
    juce::ComboBox layerCombo;
    juce::ListBox sampleList { "Samples" };
    WaveformComponent focusedWaveform;
    CorvantaCardsViewport cardsViewport;
    juce::Component cardsContainer;
    CorvantaScrollIndexToast scrollIndexToast;
    CardsScrollToastHideTimer scrollToastHideTimer { *this };
    CorvantaExportResultToast exportResultToast;
    ExportResultToastHideTimer exportResultToastHideTimer { *this };
    CorvantaExportHintOverlay exportHintOverlay;
    EditorKeyboardFabButton editorKeyboardButton;

    // 14: the export target before the last change.
    int lastExportTargetId = 2;

    // 15: further editor state.
    juce::Component::SafePointer<juce::CallOutBox> screenKeyboardCallOut;

    // Live-play hooks the MIDI thread may call, each behind its own mutex.
    std::mutex midiFillHookMutex;
    bool midiFillHookActive = false;
    std::mutex stepRecordHookMutex;
    bool stepRecordHookActive = false;
    std::mutex arpeggiatorInputHookMutex;
    bool arpeggiatorInputHookActive = false;
    std::set<int> midiFillHeldNotes;
    std::set<int> midiFillLatchedNotes;
    // The open keyboard panel's hooks and which panel installed them; the enable flags are the
    // *HookActive flags above (MIDI fill: armed), each under its hook's mutex.
    ScreenKeyboardHooks screenKeyboardHooks;
    const void* screenKeyboardHooksOwner = nullptr;
    int midiFillTargetSlot = 0;
    /** Made once on the message thread: the MIDI thread only copies it into the tasks it posts
        (a safe pointer made there would set up the component's weak reference off the message
        thread). */
    juce::Component::SafePointer<MainComponent> selfForMidiTasks { this };

    /** An opened MIDI input and the flag its callback checks under the input's lock. */
    struct OpenedMidiInput
    {
        std::unique_ptr<juce::MidiInput> input;
        std::mutex lock;
        bool running = true;
    };
    std::vector<std::unique_ptr<OpenedMidiInput>> openedMidiInputs;
    juce::StringArray midiInputItemIds; // behind the MIDI IN items, in item order
    std::atomic<bool> livePlayActive { false };
    bool livePlayRoundRobinEnabled = false;

    // Remembered folders, files and the session.
    juce::File lastExportFolder;
    juce::File exportPathFile;
    juce::File lastSessionFolder;
    juce::File sessionBrowserPathFile;
    juce::File lastProfileFolder;
    juce::File profileBrowserPathFile;
    juce::File currentSessionFile;
    /** The list as last saved, exported, loaded or cleared: quitting asks only when it differs. */
    UnsavedWorkTracker unsavedWork;
    /** The unsaved-work or the stop question is on screen: a second request does not ask again. */
    bool workQuestionOpen = false;
    /** Requests that wait for the autosample hand-over (questions before replacing or quitting,
        imports): run in order once its notes are in the editor. */
    std::vector<std::function<void (MainComponent&)>> waitingForHandOver;
    /** "Stop autosampling?" while it is up, and its answer when the job ended first. */
    juce::Component::SafePointer<juce::AlertWindow> stopJobQuestion;
    static constexpr int stopQuestionJobEnded = 2;
    /** Closes the stop question once the job it asks about has ended. */
    struct StopQuestionWatch : juce::Timer
    {
        explicit StopQuestionWatch (MainComponent& o) : owner (o) {}
        void timerCallback() override;
        MainComponent& owner;
    };
    StopQuestionWatch stopQuestionWatch { *this };
    /** Ends the program once quitting is settled; tests replace it. */
    std::function<void()> quitApplication = [] { juce::JUCEApplicationBase::quit(); };
    // Before the chooser slot: a preset chooser's callback reaches the library.
    KeyboardPresetLibrary keyboardPresetLibrary;
    /** The one open chooser: a new one replaces it; each callback releases it before acting. */
    std::unique_ptr<juce::FileChooser> activeFileChooser;

    // The keyboard panel: its state between openings, its owner interface and the open holders.
    std::optional<ScreenKeyboardState> lastScreenKeyboardState;
    std::shared_ptr<ScreenKeyboardOwner> screenKeyboardOwner; // shared: its type is known only where it is made
    std::vector<ScreenKbCallOutLaunch::Holder*> screenKeyboardHolders;

    // Batch snapshots and undo.
    std::array<std::vector<LoopSnapshot>, 4> batchLoopSnapshots;
    EditorUndoHistory undoHistory;
    bool autoFindLoopPending = false;
    bool autosampleBatchPending = false;

    // The job slot and the busy state.
    std::thread importJobThread;
    /** Job-slot workers let go mid-search, and save and export workers whose answer has landed:
        joined on a thread of their own, and all of them by the destructor before anything they
        read goes. */
    corvanta::RetiredWorkers retiredImportWorkers;
    std::shared_ptr<EditorJobContext> importJob;
    uint64_t jobGeneration = 0;
    std::atomic<bool> importCancelRequested { false };
    std::atomic<bool> importJobRunning { false };
    std::thread postImportRefineThread;
    std::atomic<bool> postImportRefineCancelRequested { false };
    std::atomic<bool> busyOverlayShown { false };
    // The session read (MainComponentSession.cpp): a worker of its own, apart from the job slot,
    // so the loop jobs run on until a read session is installed.
    std::thread sessionReadThread;
    std::shared_ptr<EditorJobContext> sessionReadJob;
    std::atomic<bool> sessionReadRunning { false };
    /** The finish of a job-slot job that ended while a session was being read: it runs when the
        read fails and is dropped when the session is installed or the read is dropped for newer work. */
    std::function<void()> importFinishHeldForSessionRead;
    /** Starts `work` on `thread`: the failure it returns (empty when none) reaches `arrive` from
        a later message, as does the system's reason when no thread can be started. */
    static void startAnsweringWorker (std::thread& thread, std::function<juce::String()> work,
                                      std::function<void (const juce::String&)> arrive);
    /** Runs `write`; what it throws becomes the failure of writing `what` ("the ZIP"). */
    static juce::String writeOrFailure (const std::function<void()>& write, const juce::String& what);
    // The session save (MainComponentSession.cpp): a worker of its own that writes a copy of the
    // list (the copies share the audio), so the editor stays live while it runs.
    std::thread sessionSaveThread;
    std::shared_ptr<EditorJobContext> sessionSaveJob;
    std::atomic<bool> sessionSaveRunning { false };
    /** The busy overlay's text while a session is saved. */
    static constexpr const char* sessionSavingText = "Saving session...";
    /** Saves, and questions before the session is replaced or the program quits, asked for while a
        save runs: they run in order once it has landed, so they see the work as that save left it. */
    std::vector<std::function<void (MainComponent&)>> waitingForSessionSave;
    // Export ZIP (MainComponentExport.cpp): a worker of its own that writes a copy of the list
    // taken when the export was chosen (the copies share the audio); the window stays live.
    struct ZipExportJob
    {
        std::atomic<bool> cancel { false };
        std::atomic<double> progress { 0.0 };
        BusyTextSlot step; // what the export does now ("Exporting 3 of 88")
        double shownProgress = -1.0; // message thread: the last step the overlay showed
    };
    std::thread exportThread;
    std::shared_ptr<ZipExportJob> exportJob;
    /** An export chosen while another ran (none when it is the default file). */
    juce::File exportWaiting;
    static constexpr const char* exportingText = "Exporting ZIP";
    /** Cancels a running export and waits for its worker (the destructor): it stops before its
        next round of samples and leaves the target as it was. */
    void stopZipExport();
    /** The running export's step into the overlay, and to onExportProgressShown when it moved. */
    void showExportProgress();
    /** Advances whenever the session is cleared or replaced by an opened one: a save that lands
        after that wrote the session before, and does not become the file of the one on screen. */
    uint64_t sessionDocumentEpoch = 0;
    std::atomic<double> busyProgress { 0.0 };
    std::atomic<bool> editorJobRunning { false };
    std::atomic<double> editorJobProgress { -1.0 };
    BusyTextSlot editorJobMessage;
    BusyTextSlot busyMessage;
    /** Called with every busy text as it is set, on the thread that sets it (an import worker
        too): lets a test see a text that a fast worker shows only between two paints. Set it
        before a job starts and clear it after the job has ended. */
    std::function<void (const juce::String&)> onBusyMessageSet;

    // Header state.
    bool headerCollapsed = false;
    int expertHeaderLayoutVersion = 2;
    int expertHeaderTabIndex = 1;
    bool livePlayPaneShown = false;
    int loopCreatorAlgorithm = 2;
    int helixAssistPercent = 100;
    int helixBlendPreset = 3;
    bool loopControlsSyncGuard = false;
    int exportFormatChoicesKey = -1;
    std::vector<HeaderDivider> headerDividers;

    // Start-screen geometry written by the layout pass and read by painting; empty elsewhere.
    juce::Rectangle<int> startDropArea;
    juce::Rectangle<int> newUploadCardArea;
    juce::Rectangle<int> newAutosampleCardArea;
    /** An acceptable file drag hovers over the start screen. */
    bool fileDragOver = false;

    /** What "Loop on Release" showed before the export enablement switched it off, so that the
        user's own choice comes back when the controls are enabled again. */
    bool loopOnReleaseStateBeforeDisable = true;
    bool exportLoopControlsDisabled = false;

    // The application shell's dialogs: owned while open.
    std::unique_ptr<PreferencesWindow> preferencesWindow;
    juce::Component::SafePointer<juce::DialogWindow> updatesDialog;

    // 16: the inline autosampler.
    std::unique_ptr<AutosamplerComponent> autosampler;

    // 17-19: look-and-feels and the tooltip window.
    std::unique_ptr<HeaderSwitchLookAndFeel> headerSwitchLookAndFeel;
    std::unique_ptr<CompactHdrTextButtonLookAndFeel> compactHeaderButtonLookAndFeel;
    std::unique_ptr<ExpertHeaderTabsLookAndFeel> expertHeaderTabsLookAndFeel;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    CorvantaLookAndFeel lookAndFeel;
    HeaderComboDownwardPopupLookAndFeel headerComboLookAndFeel;
    // The window's paint image stays in use between the user's actions, and window events that
    // a round trip read ahead wait at most a frame.
    corvanta::WarmPaintBuffer warmPaintBuffer { *this };
    corvanta::QueuedWindowEventsAtFrames queuedWindowEventsAtFrames { *this };

    // The loop jobs (MainComponentLoopJobs.cpp), before the members that refer into them. Its
    // workers read only their own copies, so it may go in any order; its destructor joins them.
    corvanta::EditorLoopJobs loopJobs { *this, *this };

    //==============================================================================================
    // The editor list (MainComponentEditorList.cpp, MainComponentCardCallbacks.cpp,
    // MainComponentLivePlay.cpp): cards, undo and redo, the loop creator header, trims, card
    // callbacks, the capture mode, MIDI input and live play.
    std::unique_ptr<SampleCardComponent> createSampleCardForSample (size_t index);
    /** Drops the cards and unbinds the focused waveform; called before anything that replaces,
        reorders or grows the sample list, ahead of the rebuild that follows it. */
    void releaseCardsBeforeListChange();
    /** Empties the list, the undo history and the kept copy that tells unsaved work (a new session
        or another one opened); what they held is released off the message thread. When no set
        follows (`noSetFollows`), the pages kept warm for new audio go back to the system too. */
    void letGoOfSampleList (bool noSetFollows = false);
    /** Lets every card go at once without laying out or painting the column per card; they are
        deleted over the next turns (see MainComponentEditorList.cpp). */
    void releaseCards();
    /** The focused waveform shows sample `index`, looked up afresh at each use (-1: none). */
    void showFocusedSample (int index);
    void rebuildSampleCards();
    /** After the list was replaced by one of the same length (undo, redo): binds card i to sample i
        again and refreshes it instead of building it anew; another length rebuilds. */
    void rebindSampleCards();
    /** Advances whenever the card list is dropped or a rebuild starts: a batched rebuild whose
        number is no longer current stops at its next step, without its onDone. */
    uint64_t cardListGeneration = 0;
    /** A session load's cards are being built; its finish runs once the last one is there. */
    bool sessionCardBuildPending = false;
    void dropPendingSessionCardBuild();
    /** While a session's cards are built under the busy overlay, what changes in the card column
        (the old cards going, the new ones shown) is not painted: the column is painted once, with
        the rest of the window, when the overlay lifts. Releasing the hold repaints the window. */
    void holdCardColumnPaint (bool held);
    bool cardColumnPaintHeld = false;
    /** The steps every card-list change ends with: Helix flag and refresh of each card, export
        choices, layout, undo buttons, round-robin toggle, header preview buttons. */
    void finishCardListChange();
    void rebuildSampleCardsUiBatched (std::function<void()> onDone);
    void updateHeaderPreviewButtons();
    void pushUndoSnapshot() override;
    void clearUndoHistory();
    void restoreAfterUndoRedo();
    /** The layer selector lists every named sample, id = index + 1. Filled again only when that
        list differs from what it shows: refilling clears the shown text, which repaints it. */
    void showSamplesInLayerCombo();
    /** Fills `combo` with `items` (text, id) unless it shows exactly those already: filling it
        again clears the shown text, which repaints it. */
    static void showComboItems (juce::ComboBox& combo, const std::vector<std::pair<juce::String, int>>& items);
    void syncLoopControlsFromSelected() override;
    void applyGlobalCrossfade (bool rebuildPreviews);
    /** The loop creator takes a restored sample's algorithm (and its Helix settings). */
    void adoptLoopCreatorFrom (const SampleModel& sample);
    void seedLoopRanges();
    void autoFindLoopOnFirstUnloopedSample();
    /** The card's sample index (by identity), or -1; a found index becomes the focused one. */
    int focusSampleOfCard (SampleCardComponent& card);
    SampleCardComponent* cardForSampleIndex (int index);
    /** After the focus moved from `previousIndex`: that sample's card, far from the view, lets go
        of what it held only for the focus. */
    void focusLeft (int previousIndex);
    /** Rebuilds the card's loop preview, refreshes it and hands the edited record to the engine. */
    void refreshCardAfterEdit (SampleCardComponent& card);
    void onCardPreview (SampleCardComponent& card, int mode);
    void onCardExportToggled (SampleCardComponent& card, bool included);
    void onCardLoopDragActiveChanged (SampleCardComponent& card, bool active);
    void onCardNudgeLoop (SampleCardComponent& card, int startDelta, int endDelta);
    void onCardLoopSettingsRecalled (SampleCardComponent& card);
    void onCardApplyToAll (SampleCardComponent& card);
    void onCardTrimPanelToggled();
    void onCardBatchAllChanged (bool startSide, bool on);
    void applyCardTrim (SampleCardComponent& card, int requestedSamples, bool allCards, bool endSide);
    void promptApplyHelixRegionPolicyAndRun();
    void promptApplyToAllRegionPolicyAndRun (int sampleIndex);
    void runHelixApplyFromSelectedRange (ApplyToAllRegionPolicy policy);
    void refreshHeaderBatchStats();
    void setStatusLine (const juce::String& text);
    void onFocusedWaveformLoopDragStarted();

    int findSampleForNote (int note, int velocity);
    void runLiveNoteOn (int note, int velocity);
    void runLiveNoteOff (int note);
    void showLiveSampleOnCards (int sampleIndex);
    /** Brings the loop preview of the sample a key is about to play up to date, rendering it here
        when its card is far from the view and has not rendered it; before every live note on. */
    void prepareLivePreview (int sampleIndex);
    /** Renders the previews that waited for their cards to come near the view. */
    void renderPreviewsNearView();
    bool openAllMidiInputs();
    void refreshRoundRobinPlayToggle();
    /** Enables or disables a header switch. A switch draws its track and knob the same either
        way, so a disabled one is drawn faded to disabledSwitchAlpha, as "RR" without round robins. */
    void setSwitchEnabled (juce::ToggleButton& toggle, bool enabled);
    static constexpr float disabledSwitchAlpha = 0.4f;
    /** The global crossfade slider, its label and the curve buttons while the crossfade is not
        the loop creator's (Flux, Helix, One Shot). */
    static constexpr float inactiveCrossfadeAlpha = 0.45f;
    void stopAllPlayback (bool alsoStopLivePlay);

    bool trimPanelExpanded = false;
    bool& awaitingFirstHelixApply = loopJobs.awaitingFirstHelixApply;
    bool dragUndoSnapshotTaken = false;
    bool& batchFindShowsProgress = loopJobs.batchFindShowsProgress;
    int openMidiInputCount = 0;

private:
    void configureHeaderControls();
    void configureExportStrip();
    void configureLoopDetectionStrip();
    void configureLivePlayStrip();
    void configureEditorArea();
    void migrateTourVersions();
    void handleStartupSwitches();
    void loadHeaderLogos();

    /** Text scale into the look-and-feel, the autosampler, cards and fonts; then the window's
        size limits, a look-and-feel change, layout and repaint. */
    void applyScaledTextEverywhere (float textScale);

    // Pieces of the layout pass. It plans what each control ends as and applies the difference
    // when it ends; the pieces read what they placed from the plan.
    corvanta::layout::PlannedLayout layoutPlan;
    void layoutTopRow (juce::Rectangle<int> topRow, float s, bool startScreenShown);
    void layoutStartScreenCluster (juce::Rectangle<int> topRow, float s);
    void layoutStartScreen (juce::Rectangle<int> content);
    void layoutCollapsedHeader (juce::Rectangle<int> header, float s);
    void layoutExpandedHeader (juce::Rectangle<int> header);
    void layoutEasyHeaderStrip (juce::Rectangle<int> body);
    void layoutExpertHeaderCards (juce::Rectangle<int> body);
    void layoutPassBody();
    /** The loop-creator row: batch snapshots, Loop / One Shot and the three algorithms, these on
        a line of their own below the others when `algorithmsBelow` is set. */
    void layoutExpertLoopCreatorRow (juce::Rectangle<int> row, int bottomTrim, float sh, bool algorithmsBelow);
    void placeLiveControls (juce::Rectangle<int> labels, juce::Rectangle<int> mode, juce::Rectangle<int> attack,
                            juce::Rectangle<int> release, juce::Rectangle<int> rr, int labelGap);
    void placeRoundRobinToggle (juce::Rectangle<int> bounds);
    std::vector<juce::Component*> headerBodyControls();
    std::vector<juce::Component*> easyHiddenExpertControls();
    void setHeaderButtonLook (bool startScreen);
    void paintBusyOverlay (juce::Graphics&, int headerHeight);
    void paintEditorJobCard (juce::Graphics&, int headerHeight);

public:
    //==============================================================================================
    // The display of a running job (MainComponentPaint.cpp): the busy overlay or a loop job's card.
    /** The card of the busy overlay, and that of a loop job under a header of `headerHeight`. */
    juce::Rectangle<int> busyOverlayCardArea() const;
    /** The busy overlay card's parts, as its paint places them: the spinner, the text line, the
        bar's track and the percentage's line. */
    juce::Rectangle<int> busyOverlaySpinnerArea() const;
    juce::Rectangle<int> busyOverlayTextArea() const;
    juce::Rectangle<int> busyOverlayBarArea() const;
    juce::Rectangle<int> busyOverlayPercentArea() const;
    juce::Rectangle<int> editorJobCardArea (int headerHeight) const;
    /** Repaints what a running job's display changed: the window once when the display comes,
        goes or changes kind, else only its card. */
    void repaintBusyDisplay();
    enum class BusyDisplay
    {
        none,
        overlay,
        jobCard
    };
    /** The display the window was last painted whole with. */
    BusyDisplay busyDisplayPainted = BusyDisplay::none;
    /** Set while one message both lets go of the overlay and holds it again (a session read's
        landing): the display is repainted once at its end, for what it ends with. */
    bool busyDisplayRepaintDeferred = false;
    /** The busy overlay card's text, bar width (pixels) and percentage last asked to be painted:
        the spinner is painted at every beat, each of these only when it changes. */
    juce::String busyCardTextAsked;
    int busyCardBarAsked = -1, busyCardPercentAsked = -1;

    //==============================================================================================
    // Loop jobs (MainComponentLoopJobs.cpp): Find loop, batch find, Apply to all and Apply Helix run
    // in `loopJobs`; these methods forward to it and let it reach the samples, cards and header.
    /** Apply to All from the sample at sampleIndex; with `only`, over those samples alone. */
    void applySelectedToAll (int sampleIndex, ApplyToAllRegionPolicy policy, std::vector<int> only = {});
    void applyLoopAlgorithmToAllSamples();
    void startSequentialPostBatchFindLoopForSampleIndices (std::vector<int> sampleIndices, int retriesLeft);
    void advanceBatchFindLoop (int sampleIndex);
    void cancelBatchFindLoop (bool clearProgressFlags);
    /** Copies the running loop job's progress and text into the overlay's fields. */
    void mirrorLoopJobDisplay();

    // corvanta::EditorLoopJobOwner
    std::vector<SampleModel>& loopJobSamples() override { return samples; }
    uint64_t sampleListGeneration() const override { return jobGeneration; }
    corvanta::LoopCreatorSettings loopCreatorSettings() const override;
    int focusedSampleIndex() const override { return selectedSampleIndex; }
    void setFocusedSampleIndexOnly (int index) override { selectedSampleIndex = index; }
    void focusSample (int index) override;
    void showLoopJobStatus (const juce::String& text) override;
    void showFocusedSeamQuality (std::optional<float> quality, const juce::String& labelText) override;
    void refreshCard (int sampleIndex, bool rebuildPreview) override;
    void refreshAllCards (bool rebuildPreview) override;
    void repaintFocusedWaveform() override { focusedWaveform.repaint(); }
    void setFindLoopButtonEnabled (bool enabled) override { findLoopButton.setEnabled (enabled); }
    void loopJobStateChanged (bool running) override;
    /** The job's text and bar are read from the mirror: it is taken again here, so a paint asked
        for because the job moved on shows where it is now, not where the display timer last saw it. */
    void repaintLoopJobDisplay (juce::Component&) override
    {
        mirrorLoopJobDisplay();
        repaintBusyDisplay();
    }
    void showLinearCrossfadeCurve() override;
    void showRegionPrompt (const juce::MessageBoxOptions& options, std::function<void (int)> onResult) override;

    std::optional<float> focusedSeamQuality;
    bool& batchFindShowsProgressPending = loopJobs.batchFindShowsProgressPending;
    /** Mirrors the loop job's progress and text into the overlay's fields while a job runs. */
    struct LoopJobDisplayTimer : juce::Timer
    {
        explicit LoopJobDisplayTimer (MainComponent& o) : owner (o) {}
        void timerCallback() override { owner.mirrorLoopJobDisplay(); }
        MainComponent& owner;
    };
    LoopJobDisplayTimer loopJobDisplayTimer { *this };
    /** A preview started from a card or the header plays out by itself (a whole sample, or a
        stop's fade on the audio thread), and a released live note fades out on the audio thread,
        without telling anyone: while either sounds (or a preview waits for an edit to end) this
        looks every 50 ms, and once nothing does it shows the cards and the header idle again. */
    struct PreviewEndWatch : juce::Timer
    {
        explicit PreviewEndWatch (MainComponent& o) : owner (o) {}
        void timerCallback() override;
        MainComponent& owner;
    };
    PreviewEndWatch previewEndWatch { *this };
    /** Starts the watch when a preview plays or a live voice sounds now. */
    void watchPreviewEnd();
    /** A card shows the live mark of a note (showLiveSampleOnCards): the watch takes it down
        once no voice sounds any more. */
    bool liveMarkShown = false;
    /** Runs the next step of a batched card build in a later pass of the message loop
        (LaterTurn). JUCE's Linux loop drains every queued message in one go, those posted
        meanwhile included: steps that posted each other with callAsync ran as one long turn with
        the window deaf to input, and steps on a short timer still shared a pass with every other
        timer due meanwhile (the window's repaint, the overlay, card deletion) whenever that pass
        ran long. A step handed to the next pass ends the pass it runs in, and input is handled
        before the next one. One slot: a newer chain's step replaces an older one, which would
        have stopped anyway. */
    struct CardBuildSteps
    {
        /** Runs `step` in a later pass; a step still waiting is replaced. Message thread. */
        void post (std::function<void()> step);
        /** A step waits for its pass. */
        bool isStepPending() const noexcept { return next != nullptr; }
        /** The time one step spends building cards, in ms (StepBudget: at least one card). Tests
            set it to build one card, or every card, per step. */
        double budgetMs = 4.0;
        /** When the last step ended (juce::Time::getMillisecondCounterHiRes). */
        double lastStepEndMs = 0.0;

    private:
        void runNext();
        std::function<void()> next;
        bool handedOn = false;
        /** What the pass the step waits for reaches it through: gone with the owner. */
        std::shared_ptr<CardBuildSteps*> self = std::make_shared<CardBuildSteps*> (this);
    };
    CardBuildSteps cardBuildSteps;
    /** Deletes the retired cards a few per tick, leaving the message loop free in between, and
        only while no card build runs. */
    struct CardRetirementTimer : juce::Timer
    {
        explicit CardRetirementTimer (MainComponent& o) : owner (o) {}
        void timerCallback() override;
        MainComponent& owner;
        /** The time a tick spends deleting cards, and the quiet time between ticks, in ms. */
        static constexpr int gapMs = 3;
        static constexpr double budgetMs = 4.0;
        /** How long deleting waits after the last step of a card build, in ms. */
        static constexpr double quietAfterBuildMs = 20.0;
    };
    CardRetirementTimer cardRetirementTimer { *this };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
