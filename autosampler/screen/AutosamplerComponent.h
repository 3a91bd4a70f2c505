#pragma once

// The Autosampler screen: an inline screen of the main window that records a plugin or a hardware
// synthesizer note by note. It owns the screen's controls, their look and their state by source
// (plugin or hardware) and workflow (Easy or Expert), and the job, plugin and device state the
// controls drive.

#include "autosampler/screen/AutosamplerLookAndFeel.h"
#include "autosampler/engine/AutosampleEngine.h"
#include "autosampler/engine/JobHelpers.h"
#include "autosampler/engine/PluginLayersSource.h"
#include "autosampler/engine/RoundRobin.h"
#include "autosampler/realtime/AutosampleHardwarePath.h"
#include "autosampler/realtime/AutosamplePreviewOutput.h"
#include "autosampler/realtime/AutosampleRealtime.h"
#include "autosampler/screen/RoundRobinPopup.h"
#include "autosampler/realtime/HardwareIoDiagnostics.h"
#include "base/StatusLine.h"
#include "autosampler/realtime/PreviewKeyPiano.h"
#include "model/SampleModel.h"
#include "playback/AutosamplerKeyboardComponent.h"
#include "plugins/HelperProcess.h"
#include "plugins/IconTextButtons.h"
#include "plugins/PluginCallGuard.h"
#include "plugins/PluginCatalogue.h"
#include "plugins/PluginChooser.h"
#include "plugins/PluginEditorWindows.h"
#include "plugins/PluginLayers.h"
#include "plugins/PluginLayersEditorState.h"
#include "plugins/SandboxScan.h"
#include "tours/AutosamplerTourSteps.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

class PlaybackEngine;

/** The job's progress bar. JUCE's bar polls its value on a 30 Hz timer for as long as it is
    visible; this one polls only while work is under way (the screen says so), and takes the
    value once more when the work ends, so the idle screen wakes nobody. */
class JobProgressBar : public juce::ProgressBar
{
public:
    using juce::ProgressBar::ProgressBar;

    void setAnimating (bool shouldAnimate)
    {
        if (animating == shouldAnimate)
            return;
        animating = shouldAnimate;
        followState();
    }
    bool isAnimating() const noexcept { return animating; }
    /** Takes the value now: for a value the screen sets while no work runs (a reset). */
    void showValue() { ((juce::Timer&) *this).timerCallback(); }
    void visibilityChanged() override { followState(); }

private:
    void followState()
    {
        // Timer is a private base of juce::ProgressBar; the C-style cast is the one that may reach it.
        auto& timer = (juce::Timer&) *this;
        if (animating && isVisible())
        {
            if (! timer.isTimerRunning())
                juce::ProgressBar::visibilityChanged(); // starts the bar's own timer
        }
        else if (timer.isTimerRunning())
        {
            timer.stopTimer();
            showValue(); // the last value of the finished or stopped job
        }
    }

    bool animating = false;
};

class AutosamplerComponent : public juce::Component, public juce::Timer, public AutosamplerTourProvider
{
public:
    /** When the screen opens its two audio devices: as the last of its construction steps, or when
        its owner calls startRealtimeDevices (a window that shows before its devices open). */
    enum class DeviceStart
    {
        inConstructor,
        byOwner
    };

    explicit AutosamplerComponent (DeviceStart deviceStart = DeviceStart::inConstructor);
    ~AutosamplerComponent() override;

    //==============================================================================
    // Component
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void visibilityChanged() override;

    /** How often the screen's timer must run: at full rate while work is under way or the shown
        screen meters the hardware input; slowly while the screen shows with nothing running, or
        is hidden with a plugin or the hardware path to watch; not at all otherwise. */
    enum class TimerNeed { none, slow, full };
    TimerNeed timerNeed() const;
    /** A job, calibration, noise floor, diagnostics lock, plugin scan, plugin UI opening or Learn. */
    bool workUnderWay() const;
    /** Sets the timer to what timerNeed() asks; called wherever the answer may change. */
    void updateTimerRate();
    static constexpr int fullTimerIntervalMs = 1000 / 30;
    static constexpr int slowTimerIntervalMs = 250;

    //==============================================================================
    // Driven by the main window
    void setUiScale (float scale);
    /** Hands over the editor's engine; the preview output follows its device manager. */
    void setEditorPlaybackEngine (PlaybackEngine* engine);
    void setEasyWorkflowMode (bool easy);
    void setLoopMode (bool loop);
    void setLoopFindAlgorithm (const juce::String& name);
    void setHelixBlendPreset (int preset);
    /** Clears the screen for a new session; while a job runs it leaves the job's controls (its
        Stop button, name and progress) as they are, so no job ever runs behind a reset screen. */
    void resetSessionUi();
    /** An autosampling job runs (its Stop button shows). */
    bool isAutosamplingJobRunning() const { return offlineJobRunning.load(); }
    /** Stops a running job as its Stop button does; nothing when none runs. */
    void stopAutosamplingJob();
    /** The chosen hardware MIDI output is a virtual IAC bus, so its notes may come back in; any thread. */
    bool hardwareMidiOutIsIac() const { return hardwarePath != nullptr && hardwarePath->hardwareMidiOutIsIac.load(); }
    juce::String getMidiRouteTargetName() const { return hardwareSource ? "Autosampler Hardware" : "Autosampler Plugin"; }
    void setEasyTourScanHold (bool hold);
    void switchToPluginSourceIfHardware();

    /** May be called from the MIDI thread: only posts the note to the message thread. */
    void handleExternalMidiNoteOn (int note, int velocity);
    void handleExternalMidiNoteOff (int note);

    /** Points the hardware monitor gain at `source` and shows it on the monitor slider (value = gain / 4). */
    void setHardwareLivePreviewGainSource (std::atomic<float>* source);
    static double monitorSliderValueForGain (float gain) { return juce::jlimit (0.0, 1.0, (double) gain / 4.0); }
    static float monitorGainForSliderValue (double value) { return (float) (4.0 * juce::jlimit (0.0, 1.0, value)); }

    // Preview output and hardware devices (AutosamplerRealtimeWiring.cpp, AutosamplerHardwareControls.cpp).
    void syncPreviewAudioOutputWithEditor (bool reattach);
    void refreshHardwareDeviceLists();
    bool ensureHardwareMidiOutputOpen();
    void noteOnPreview (int note, int velocity);
    void noteOffPreview (int note);

    //==============================================================================
    // The tours' view of the screen (AutosamplerTourTargets.cpp): the spotlight rectangles of the
    // control groups, read from the controls' current visibility and bounds, and the tour actions.
    std::vector<AutosamplerOnboardingTourStep> appendOnboardingTourSteps (juce::Component& relativeTo) const override;
    juce::Rectangle<int> getOnboardingTourTargetBounds (int target, juce::Component& relativeTo) const override;
    juce::Rectangle<int> getEasyOnboardingTourTargetBounds (int easyStep, juce::Component& relativeTo) const override;
    bool isHardwareSourceForTour() const override;
    bool isEasyWorkflowForTour() const override;
    void setEasyWorkflowForTour (bool easy) override;
    void clickPluginSourceForTour() override;
    void openPluginScanPanelForTour() override;
    void scanForNewPluginsForTour() override;
    void setEasyTourPluginListUnlocked (bool unlocked) override;
    void resetSessionUiForTour() override;

    //==============================================================================
    // Profile state: the "autosampler" object of a profile file
    juce::var captureProfileState();
    /** Applies a stored object; refuses (false, with a status text) while a job, calibration or analysis runs. */
    bool applyProfileState (const juce::var& state);
    /** What the last capture or apply could not do with the layer-1 plugin's state (the stored
        state kept because the plugin could not give its own, or a state that did not reach it),
        one sentence; empty when all went through. Cleared by the call. */
    juce::String takeProfilePluginStateNote();
    juce::String getLoopFindAlgorithmName() const;
    int getHelixBlendPreset() const { return juce::jlimit (1, 4, helixBlendPreset); }
    /** A stored Round Robin CLAP id: negative values are ids from 2^31 up written as signed 32-bit. */
    static juce::uint32 clapParamIdFromStored (juce::int64 stored);

    //==============================================================================
    // Control state by source and workflow
    void applyModeVisibility();
    void refreshControlEnablement();
    void refreshLayer1LoadButtons();
    void refreshLayer2LoadButtons();
    void refreshLayer2ToggleTooltip();
    bool isDualLayerSupported() const;
    bool isDualLayerActive() const;
    bool getSelectedPluginDescription (juce::PluginDescription& out) const;
    void refreshLoopModeControls();
    void refreshReleaseTailControls();
    void refreshMiddleCControls();
    void syncNoteRangeCombosFromSlider();
    int noteFromRangeCombos (juce::ComboBox& noteCombo, juce::ComboBox& octaveCombo) const;
    void refreshRoundRobinSlotLayerLabel (int slot);
    void cancelRoundRobinLearn();
    void refreshRoundRobinToggle();
    void refreshCalibrationButtons();
    void refreshSummaryRow();
    /** The start-up crash recovery's text ("Recovered from previous plugin crash: ..."), empty when
        the previous run ended cleanly. The status line keeps it over summary refreshes until
        another message replaces it. */
    juce::String getPluginCrashRecoveryMessage() const;
    /** The layer-1 choice is a plugin the program died in: the Load button reads "Retry". */
    bool isChosenPluginCrashMarked() const;
    void refreshPathStatusLabel();
    void refreshPluginChooser();
    void refreshRoundRobinSetupButton();

    /** A job, calibration, noise floor or diagnostics run: plugin and device controls stay locked. */
    bool isBusyLocked() const;
    void applyBusyLock();
    juce::Array<juce::Component*> busyLockedControls();

    //==============================================================================
    // Handlers
    void selectSource (bool hardware);
    void selectWorkflow (bool easy);
    void onMonitorVolumeChanged();
    void onNoteRangeSliderChanged();
    void onRangeComboChanged();
    void onStartClicked();
    void stopJobFromScreen (juce::int64 now);
    void setScanPanelExpanded (bool expanded);

    //==============================================================================
    // The five callbacks of the main window
    std::function<void()> onBackToEditor;
    std::function<void (std::vector<SampleModel> samples, bool loopMode, juce::String loopAlgorithm)> onSamplesReady;
    std::function<void()> onAutosamplingStarted;
    std::function<void (bool easyWorkflow)> onWorkflowModeChanged;
    std::function<std::optional<juce::Point<int>> (int width, int height)> popupPositionProvider;

    /** Starts the autosampling job; the engine object takes it over. Returns false when it refused. */
    std::function<bool()> startJobHook;
    /** Stops a running job. */
    std::function<void()> stopJobHook;
    /** The clock of the start debounce (milliseconds); replaceable in tests. */
    std::function<juce::int64()> clockMs = [] { return (juce::int64) juce::Time::getMillisecondCounterHiRes(); };

    //==============================================================================
    // 1. Screen chrome
    juce::TabbedComponent sourceTabs { juce::TabbedButtonBar::TabsAtTop };
    juce::Component hardwarePage, pluginPage;
    juce::TextButton backToEditorButton { "Back to Editor" };
    juce::Label titleLabel;
    std::unique_ptr<juce::Drawable> logoDrawable;

    // 2. Hardware strip
    juce::ComboBox midiOutCombo, audioInputCombo, midiChannelCombo;
    juce::ToggleButton monitorToggle { "Monitor" }, monoToggle { "Mono" };
    juce::TextButton refreshDevicesButton { "Refresh devices" };
    juce::Label monitorLabel;
    juce::Slider monitorVolumeSlider;
    juce::TextButton testMidiAudioButton { "Test MIDI + Audio" };

    // 3. Plugin strip
    juce::TextEditor pluginSearchEditor;
    ClearIconTextButton pluginSearchCloseButton;
    SearchIconTextButton pluginSearchButton { "Search" }, layer2SearchButton { "Search" };
    juce::ComboBox pluginChooser;
    juce::TextButton pluginChooserButton;
    juce::Label layer1Label, layer2Label;
    juce::ToggleButton secondLayerToggle { "Second Layer" };
    juce::ComboBox layer2Chooser;
    juce::TextButton layer2ChooserButton;
    juce::TextButton scanPluginsButton { "Scan for Plugins" }, retryQuarantinedButton { "Retry Quarantined" }, skipScanButton { "Skip" };
    juce::TextButton loadPluginButton { "Load Plugin" }, loadLayer2Button { "Load Plugin" }, showLayer2UiButton { "Show UI" };
    juce::Slider layer1MixSlider, layer2MixSlider;
    juce::TextButton showPluginUiButton { "Show UI" }, quarantineSelectedButton { "Quarantine Selected" };
    juce::ToggleButton filterVst3Toggle { "VST3" }, filterAuToggle { "AU" }, filterClapToggle { "CLAP" }, filterVst2Toggle { "VST2" };
    juce::ToggleButton scanVst3Toggle { "VST3" }, scanAuToggle { "AU" }, scanClapToggle { "CLAP" }, scanVst2Toggle { "VST2" };
    juce::ToggleButton clapUiHalfScaleToggle { "UI 50%" }, minimalAuToggle { "Minimal AU" };
    juce::TextButton scanPanelToggleButton;
    juce::DrawableButton scanPanelCloseButton { "scanPanelClose", juce::DrawableButton::ImageOnButtonBackground };

    // 4. Source and workflow
    juce::TextButton hardwareSourceButton { "Hardware Synth" }, pluginSourceButton { "VST/AU/CLAP" };
    juce::TextButton easyWorkflowButton { "Easy" }, expertWorkflowButton { "Expert" };
    juce::Rectangle<int> sourceSegmentBounds, loopModeSegmentBounds, middleCSegmentBounds;

    // 5. Scan panel
    juce::Label pluginScanHeaderLabel, pluginLoadHeaderLabel, scanFormatsLabel, scanPathsLabel;
    juce::TextEditor scanPathsEditor;
    juce::TextButton addFolderButton { "Add Folder..." }, useDefaultFoldersButton { "Use Defaults" };
    juce::TextButton showQuarantineButton { "Show Quarantine" }, clearQuarantineButton { "Clear Quarantine" };

    // 6. Sampling and naming
    juce::Label noteSpacingLabel;
    juce::ComboBox noteSpacingCombo;
    juce::Label semitonesLabel, middleCLabel;
    juce::ComboBox middleCCombo;
    juce::Label middleCButtonsLabel;
    juce::TextButton middleCC3Button { "C3=60" }, middleCC4Button { "C4=60" };
    juce::Label sustainLabel;
    juce::Slider sustainSlider;
    juce::Label velocityLabel;
    juce::Slider velocitySlider;
    juce::ToggleButton velocityLayersToggle { "Velocity layers" };
    juce::Label velocityListLabel;
    juce::TextEditor velocityListEditor;
    juce::Label multipleVelocityRoundsLabel, randomizeVariationsLabel, nameLabel;
    juce::TextEditor nameEditor;
    juce::Label separatorLabel;
    juce::ComboBox separatorCombo;
    juce::Label suffixLabel;
    juce::ComboBox suffixCombo;

    // 7. Release tail, loop and output
    juce::Label releaseTailLabel;
    juce::TextButton shortTailButton { "Short tail" }, trueZeroButton { "True zero" };
    juce::Label modeLabel, loopDetectionLabel, helixBlendLabel;
    juce::ComboBox loopAlgorithmCombo;
    juce::TextButton fluxButton { "Flux" }, xrayButton { "X-ray" }, helixButton { "Helix" };
    std::array<juce::TextButton, 4> helixBlendButtons;
    juce::TextButton loopModeButton { "Loop" }, oneShotButton { "One Shot" };
    juce::Label fadeLabel;
    juce::Slider fadeSlider;
    juce::ToggleButton legacyMidiToggle { "Legacy MIDI (v0.95)" }, extendedGapToggle { "Extended Gap" };

    // 8. Computer-keyboard preview state
    int keyboardOctaveOffset = 0;

    // 9. Run and status
    juce::Label pathStatusLabel;
    StatusLine statusLabel; // a long message takes a second line and the tooltip, never a cut
    juce::TextButton startButton { "Start Autosampling" }, calibrateButton, noiseFloorButton { "Noise floor" };
    juce::Slider tailStrictnessSlider;
    juce::Label tailLabel, inputGainLabel, summaryLabel, rangeStartLabel, rangeEndLabel;
    juce::ComboBox startNoteCombo, startOctaveCombo, endNoteCombo, endOctaveCombo;
    juce::Slider noteRangeSlider;

    // 10. Looks
    RangeSelectionSliderLookAndFeel rangeSliderLookAndFeel;
    CorvantaAutoLookAndFeel screenLookAndFeel;
    float uiScale = 1.0f;

    // 11-12.
    AutosamplerKeyboardComponent keyboard;
    double progressFraction = 0.0;
    JobProgressBar progressBar { progressFraction };

    // 15. Plugin state lives in pluginCatalogue and pluginLayers (below).
    bool loopMode = true;

    // 16. Scan state
    bool sandboxScanInProgress = false, easyTourPluginListUnlocked = false, pluginUiOpening = false;

    // 22. Job state
    std::atomic<bool> offlineJobRunning { false }, offlineJobCancelRequested { false };
    std::atomic<juce::int64> nextStartAllowedMs { 0 };
    std::atomic<bool> calibrationRunning { false }, noiseFloorRunning { false }, diagnosticsRunning { false };
    std::atomic<float> tailStrictness { 0.5f };

    // 23-26. Hardware I/O
    juce::StringArray midiOutputIdentifiers, audioInputTypes, audioInputDeviceNames;
    juce::String openHardwareMidiOutputIdentifier;
    std::atomic<bool> monitorOn { true }, monoCapture { false };
    std::atomic<float> inputPeak { 0.0f }, inputRms { 0.0f };
    float calibrationGain = 1.0f;

    // 27. Screen state flags
    bool scanPanelExpanded = true, hardwareSource = false, easyWorkflow = true;
    bool pluginSearchOpen = false, pluginSearchOnLayer2Button = false;
    bool audioCallbackAttached = false, hardwareCallbackAttached = false;
    PlaybackEngine* editorPlaybackEngine = nullptr;

    // 28. Layout state shared with the painting
    juce::Rectangle<int> sourceCardBounds, easySourceCardBounds, calibrationHeaderBounds, calibrationCardBounds, velocityCardBounds,
        roundRobinCardBounds, zoneSmoothingCardBounds, outputCardBounds, helixBlendSegmentBounds, scanPanelBounds, samplingCardBounds,
        modeCardBounds, variationsCardBounds, releaseTailCardBounds, variationsDividerBounds, controlsGapBounds, bottomAreaBounds,
        algorithmSegmentBounds, releaseTailSegmentBounds, layer1RowBounds, layer2RowBounds;
    bool expertCardsShown = false;

    // 29-32.
    int helixBlendPreset = 3;
    juce::ToggleButton roundRobinToggle { "Round Robin" }, zoneSmoothingToggle { "Zone Smoothing" };
    juce::TextButton roundRobinSetupButton { "MIDI learn mapping..." };
    std::array<RoundRobinSlot, 2> roundRobinSlots;
    int roundRobinLearnSlot = -1;
    int previewRoundRobinIndex = 0;

    // Read by the main window and its tests.
    bool& pluginScanPanelOpen = scanPanelExpanded;
    bool& sourceIsHardwareMode = hardwareSource;
    std::atomic<float>* previewGainSource = nullptr;
    std::atomic<float>* hardwareLivePreviewGainSource = nullptr;
    int previewSyncCount = 0;
    /** The last preview note asked for (on and off), whatever source played it. */
    int lastExternalNote = -1, lastExternalVelocity = -1, lastExternalNoteOff = -1;

    //==============================================================================
    // The objects the screen drives, built by the constructor in this order: the plugin catalogue
    // (known plugins, quarantine, stability, host flags), the sandbox scan, the two plugin layers and
    // the engine's view of them. The catalogue and the layers reach the screen's widgets back through
    // the two hook objects (AutosamplerPluginHooks.cpp).
    class ScreenPluginHooks;
    class ScreenLayersHooks;
    std::unique_ptr<ScreenPluginHooks> pluginScreenHooks;
    std::unique_ptr<ScreenLayersHooks> pluginLayersHooks;
    std::unique_ptr<PluginCatalogue> pluginCatalogue;
    std::unique_ptr<SandboxScan> sandboxScan;
    std::unique_ptr<PluginLayers> pluginLayers;
    std::unique_ptr<PluginLayersSource> pluginLayersSource;

    //==============================================================================
    // The autosampling engine
    /** Makes the engine (once) over `layers` and `hardware`, or points it at them (either may be
        null: a start then says what is missing) and routes Start/Stop, the status line, the progress bar, the playing-note mark and the
        finished samples through it. Message thread, while no job runs. */
    void attachAutosampleEngine (AutosamplePluginLayers* layers, AutosampleHardwareIo* hardware);
    /** The job's settings and screen values, read from the controls now. */
    AutosampleEngine::StartRequest buildStartRequest() const;
    /** Declared after the controls, so that it (and its workers) go before the controls its callbacks touch. */
    std::unique_ptr<AutosampleEngine> engine;

    /** The real-time side over the layers and the engine's capture record: the audio callback of both
        device managers, the preview output following the editor's device, and the hardware synth's
        MIDI output and audio input. Built after the engine, stopped and released before it. */
    std::unique_ptr<AutosampleRealtime> realtime;
    std::unique_ptr<AutosamplePreviewOutput> previewOutput;
    std::unique_ptr<AutosampleHardwarePath> hardwarePath;

    // The plugin side of the screen (AutosamplerPluginControls.cpp): the chooser logic over the
    // screen's combo boxes, the editor windows of both layers and the quarantine window.
    std::unique_ptr<PluginChooser> pluginChooserLogic;
    std::unique_ptr<PluginLayersEditorState> pluginEditorState;
    std::unique_ptr<PluginEditorWindows> pluginEditorWindows;
    std::unique_ptr<juce::DocumentWindow> quarantineWindow;
    /** Set while a chooser handler resets its own combo box, so the change it causes is ignored. */
    bool pluginChooserChangeGuard = false;
    bool crashRecoveryMessagePending = false;
    bool layer1NoPluginChosen = false, layer2NoPluginChosen = false;
    /** Tests: the clock the scan and the layers are built with (the system clock when null). */
    static PluginClock* pluginClockForTesting;

    /** The loaded instances (null when none). */
    juce::AudioPluginInstance* layer1Instance() const;
    juce::AudioPluginInstance* layer2Instance() const;
    /** The chooser's shared descriptions and each layer's positions in them (item id n -> n - 2). */
    const juce::Array<juce::PluginDescription>& chooserDescriptions() const;
    const juce::Array<int>& chooserIndices (int layer) const;

    void onPluginChooserChanged (int layer);
    void showPluginChooserCallout (int layer);
    void onSecondLayerClicked();
    void onScanFormatToggleClicked (int index);
    void onUiHalfClicked();
    void onShowQuarantineClicked();
    void onClearQuarantineClicked();
    void onAddFolderClicked();
    void onUseDefaultFoldersClicked();
    void syncLayerMixFromSliders();
    void syncScanPanelFromCatalogue();
    void showPluginWindow();
    void showPluginWindowLayer2();
    void deletePluginWindow();
    void deletePluginWindowLayer2();
    /** The timer's plugin steps: scan supervision, the isolated host's exit watch, the re-prepare
        sentinel and the host restart rule. */
    void pluginTimerStep();
    void wirePluginControls();
    std::unique_ptr<juce::FileChooser> pluginFolderChooser;

    // The real-time side on the screen: the preview and hardware devices, previews from the
    // keyboards, the hardware strip, the source switch and "Test MIDI + Audio".
    /** The real-time side's wiring (after the real-time objects exist): the callback's settings,
        the engine's device hooks, the monitor ring and meters, the hardware diagnostics. */
    void wireRealtimeObjects();
    /** Construction steps of the devices: the preview device with its callback, the hardware
        device and the device lists. Opens them once, all in this call; a later call does nothing,
        except that it finishes an opening begun in steps. */
    void startRealtimeDevices();
    /** The same steps, one per later pass of the message loop: a window that shows first opens
        its devices without one long turn. The steps wait while the editor's output opens on its
        own thread (resumeRealtimeDeviceSteps when it has landed); anything that needs the devices
        (the screen shown, the preview following the editor's output, the hardware strip)
        finishes them at once. */
    void startRealtimeDevicesInSteps();
    void resumeRealtimeDeviceSteps();
    void finishRealtimeDeviceSteps();
    /** The opening has begun (in one call or in steps). */
    bool realtimeDevicesStarted = false;
    /** Every step has run: both devices tried and the device lists filled. */
    bool realtimeDevicesOpened() const noexcept { return realtimeDevicesStarted && nextRealtimeDeviceStep >= realtimeDeviceStepCount; }
    static constexpr int realtimeDeviceStepCount = 5;
    int nextRealtimeDeviceStep = 0;
    bool realtimeDeviceStepsHeld = false;
    void runRealtimeDeviceStep();
    void postNextRealtimeDeviceStep();
    /** Hooks of the engine that reach the preview device and the plugin path. */
    void wireEngineDeviceHooks();
    /** The screen is shown: the preview follows the editor's output and attaches (plugin source). */
    void ensurePreviewAudioAttachedForPluginPath();
    void resyncPreviewOutput();
    /** The Preferences' MIDI output: selected without storing it, then opened. */
    void selectHardwareMidiOutput (const juce::String& identifier);
    void sendHardwareMidiPanic (int channel);
    bool setupHardwareAudioInput();
    void runHardwareIoDiagnostics();
    void showHardwareDiagnosticsResult (const juce::String& text);
    /** Ends a diagnostics run and waits for its thread (destructor, before the devices go). */
    void stopHardwareIoDiagnostics();
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    // Hardware strip handlers.
    void onMidiOutChosen();
    void onAudioInputChosen();
    void onMonitorClicked();
    void onMonoClicked();
    void onRefreshDevicesClicked();
    /** The Monitor and Mono toggles' states into the audio callback (also after a profile). */
    void syncHardwareTogglesToRealtime();

    // The source switch: the immediate part is selectSource's, the device steps follow one per
    // message-loop turn, each doing nothing once the screen is gone.
    void startSourceSwitchSteps (bool hardware);
    void finishHardwareSourceSwitchDeferredIoBody();
    void refreshAfterHardwareSourceSwitch();
    void completePluginSourceSwitchDeferredSyncPreview();
    void completePluginSourceSwitchDeferredAttachPreview();
    void completePluginSourceSwitchDeferredPrepare();
    void refreshAfterPluginSourceSwitch();
    std::atomic<bool> sourceSwitchInProgress { false };
    /** The names of the switch steps as they ran, oldest first (the last 32). */
    juce::StringArray sourceSwitchTrace;

    PreviewKeyPiano computerKeyboardPiano;
    std::unique_ptr<HardwareIoDiagnostics> hardwareDiagnostics;
    /** Delay of the enablement refresh after the preview callback attached; tests shorten it. */
    int previewSettleRefreshMs = 150;

    // Round Robin: the popup's rows live with the screen; the window exists only while it is open.
    using RrPopupWindow = RoundRobinPopupWindow;
    RoundRobinPopupContent roundRobinPopupContent;
    std::unique_ptr<RrPopupWindow> roundRobinPopup;
    /** The pending Learn: its slot (mirrored in roundRobinLearnSlot) and the values captured at its start. */
    RoundRobinLearnState roundRobinLearn;
    /** Opens a layer's plugin editor so the user can move a control during Learn. */
    std::function<void (int layer)> showPluginWindowForLearn;

    void showRoundRobinPopup();
    void closeRoundRobinPopup();
    void layoutRoundRobinPopup();
    void refreshRoundRobinPopup();
    void refreshRoundRobinHint();
    void startRoundRobinLearn (int slot);
    /** The timer's Learn step; false when it aborted the Learn, which ends the tick. */
    bool learnRoundRobinStep();
    bool learnRoundRobinStepBody();
    RoundRobinParamPlan buildRoundRobinParamPlan() const;
    RoundRobinCcPlan buildRoundRobinCcPlan() const;
    /** One variation applied to the loaded layers under the plugin lock. */
    /** Under the plugin lock; what a plugin call threw, or nothing. */
    std::optional<PluginCallFailure> applyRoundRobinParamTouches (const std::vector<RoundRobinParamTouch>& touches);
    /** Before each preview note: the next step of every active slot, all together. */
    /** The preview round robin before a note-on; false when the note must be dropped (the status says why). */
    bool advancePreviewRoundRobin();
    /** After a layer was loaded or unloaded; `layer2Unloaded` resets the slots aimed at layer 2. */
    void refreshRoundRobinAfterLayerChange (bool layer2Unloaded);
    void onRoundRobinToggleClicked();
    void onRoundRobinLayerClicked (int slot);
    void onRoundRobinCcCommitted (int slot);
    void resetRoundRobinSlot (int slot);
    /** The plugin layers Round Robin addresses: those the engine renders through. */
    AutosamplePluginLayers* roundRobinLayers() const;
    bool roundRobinDualLayer() const;

private:
    void setUpRoundRobin();
    void showRoundRobinSlotInRow (int slot);
    void resetRoundRobinSlotValues (int slot);
    RoundRobinPluginContext roundRobinPluginContext() const;

public:

    /** The screen's part of handing its samples to the editor (message thread): the held keyboard
        note is released, every voice of the plugins, the isolated host and a hardware synth is
        stopped, and the preview output lets go of the callback so only the editor plays. */
    void silenceForHandOff();

    /** What the path badge beside the source buttons shows, and what decides it. */
    struct PathBadgeInputs
    {
        bool hardwareSource = false, pluginUiOpening = false, safetyBypassActive = false, pluginHeld = false, pluginReady = false,
             requireIsolatedHost = false, realtimeArmed = false, isolated = false;
        int runtimeHostState = 0;
    };
    struct PathBadge
    {
        juce::String text;
        juce::Colour background, outline, textColour;
    };
    static PathBadge pathBadgeFor (const PathBadgeInputs& inputs);
    PathBadgeInputs currentPathBadgeInputs() const;
    /** The control values the summary row is built from. */
    AutosampleSummaryInputs currentSummaryInputs() const;
    AutosampleEngine::CalibrationRequest buildCalibrationRequest() const;
    static juce::String inputMeterText (float peak, float rms, int channels, float calibrationGainValue);
    /** Binds the sampling controls, the keyboard, Calibrate and Noise floor, and the engine's texts. */
    void wireSamplingAndActionControls();
    void onCalibrateClicked();
    void onNoiseFloorClicked();
    /** The velocity of preview notes: the first of the velocity list, or the Vel slider. */
    int previewVelocity() const;
    void handBackKeyboardFocus (juce::TextEditor& editor);
    /** The screen's calibration and noise-floor flags take each change of the engine's. */
    void followEngineWorkFlags();
    /** Timer: engine flags, the input meter and the path badge. */
    void superviseEngineAndPath();
    /** The width a switch toggle of the screen's look needs to show its whole caption. */
    int fittedToggleWidth (const juce::ToggleButton& toggle) const;
    /** The Expert bottom area with its rows and a 56 px keyboard (4 + 32 + 8 + 12 + 10 + 20 + 8 + 36 + 8 + 56 + 4). */
    static constexpr int expertBottomAreaMinimumHeight = 198;
    int inputMeterTick = 0;
    bool seenEngineCalibrationRunning = false, seenEngineNoiseFloorRunning = false;

    /** Switches a hardware source to the plugin source (as a click), opens the plugin-scan panel,
        lays out and starts a scan for new plugins (refused while one runs). */
    void openScanPanelAndScan();

private:
    void createPluginObjects();
    void createRealtimeObjects();
    /** Destruction steps 2-5: the engine's workers end, the audio callbacks go, the host stops and
        both layers unload; then the objects go in reverse order of construction. */
    void releaseEngineObjects();
    void buildChrome();
    void buildHardwareStrip();
    void buildPluginStrip();
    void buildSamplingControls();
    void buildRunControls();
    void restyleAsync();
    void layoutExpert (int w, int h, int r16, int r14, int hdr);
    void layoutEasy (int w, int h, int r16, int hdr);
    void layoutScanPanel (juce::Rectangle<int> area);
    void layoutExpertSourceCard (int w);
    void emptyBounds (std::initializer_list<juce::Component*> components);
    int S (int n) const { return scaleUiLength (uiScale, n); }
    juce::String loopAlgorithmName() const;

    juce::Array<juce::Component*> busyDisabled;
    bool busyLockHeld = false;
    juce::String profilePluginStateNote;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AutosamplerComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutosamplerComponent)
};

/** Where a busy spinner beside `control` starts: right of it, never closer than 20 px to the right edge. */
int autosamplerSpinnerX (juce::Rectangle<int> control, int componentWidth);

/** Finds a logo file beside the program, in its resources or assets/logos, or in assets/logos up to five folders above. */
juce::String findAutosamplerLogoFile (const juce::String& fileName, const juce::File& programFolder);
