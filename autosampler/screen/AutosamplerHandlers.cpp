#include "autosampler/screen/AutosamplerComponent.h"

#include "autosampler/screen/HardwareStrip.h"

void AutosamplerComponent::selectSource (bool hardware)
{
    if (hardware == hardwareSource)
        return;
    if (hardware && isBusyLocked())
        return;
    if (sourceSwitchInProgress.exchange (true))
        return;
    pluginSearchOpen = false;
    statusLabel.setText (hardware ? "Switching to hardware..." : "Switching to plugin...", juce::dontSendNotification);
    hardwareSource = hardware;
    if (pluginCatalogue != nullptr && pluginCatalogue->hardwareSourceMode != hardware)
    {
        pluginCatalogue->hardwareSourceMode = hardware;
        pluginCatalogue->savePluginHostFlags();
    }
    setToggleAccentColours (hardwareSourceButton, hardware);
    setToggleAccentColours (pluginSourceButton, ! hardware);
    setCalibrateButtonTextForSource (calibrateButton, hardware);
    // The device steps follow one per message-loop turn (AutosamplerRealtimeWiring.cpp).
    startSourceSwitchSteps (hardware);
    if (hardware)
    {
        // The hardware button changes the visible controls at once.
        applyModeVisibility();
        resized();
    }
    repaint();
}

void AutosamplerComponent::selectWorkflow (bool easy)
{
    setEasyWorkflowMode (easy);
    if (onWorkflowModeChanged)
        onWorkflowModeChanged (easyWorkflow);
}

void AutosamplerComponent::setEasyWorkflowMode (bool easy)
{
    easyWorkflow = easy;
    setSegmentAccentColours (easyWorkflowButton, easy);
    setSegmentAccentColours (expertWorkflowButton, ! easy);
    applyModeVisibility();
    resized();
    repaint();
}

void AutosamplerComponent::setLoopMode (bool loop)
{
    loopMode = loop;
    setSegmentAccentColours (loopModeButton, loop);
    setSegmentAccentColours (oneShotButton, ! loop);
    if (loop && loopAlgorithmCombo.getSelectedId() <= 0)
        loopAlgorithmCombo.setSelectedId (3, juce::sendNotificationSync);
    refreshLoopModeControls();
    refreshSummaryRow();
}

void AutosamplerComponent::setLoopFindAlgorithm (const juce::String& name)
{
    const auto n = name.trim().toLowerCase();
    loopAlgorithmCombo.setSelectedId (n == "flux" ? 1 : n == "xray" ? 2 : 3, juce::dontSendNotification);
    refreshLoopModeControls();
    refreshSummaryRow();
}

juce::String AutosamplerComponent::loopAlgorithmName() const
{
    switch (loopAlgorithmCombo.getSelectedId())
    {
        case 1: return "flux";
        case 2: return "xray";
        default: return "helix";
    }
}

void AutosamplerComponent::setHelixBlendPreset (int preset)
{
    helixBlendPreset = juce::jlimit (1, 4, preset);
    refreshLoopModeControls();
    refreshSummaryRow();
}

void AutosamplerComponent::resetSessionUi()
{
    // A reset under a running job would show "Start Autosampling" over it and turn the next
    // click into its Stop: the job keeps its screen until it ends or is stopped.
    if (offlineJobRunning.load())
        return;
    progressFraction = 0.0;
    nameEditor.setText ({}, false);
    if (startButton.getButtonText() != "Start Autosampling")
        startButton.setButtonText ("Start Autosampling");
    keyboard.clearPlayingNote();
    refreshSummaryRow();
    progressBar.showValue();
    refreshControlEnablement();
}

void AutosamplerComponent::setEasyTourScanHold (bool hold)
{
    easyTourPluginListUnlocked = hold;
    refreshControlEnablement();
}

void AutosamplerComponent::switchToPluginSourceIfHardware()
{
    if (hardwareSource)
        pluginSourceButton.triggerClick();
}

void AutosamplerComponent::setScanPanelExpanded (bool expanded)
{
    scanPanelExpanded = expanded;
    scanPanelToggleButton.setButtonText (pluginScanToggleText (expanded));
    applyModeVisibility();
    resized();
    repaint();
}

void AutosamplerComponent::onNoteRangeSliderChanged()
{
    syncNoteRangeCombosFromSlider();
    refreshSummaryRow();
}

void AutosamplerComponent::onRangeComboChanged()
{
    const int start = noteFromRangeCombos (startNoteCombo, startOctaveCombo);
    int end = noteFromRangeCombos (endNoteCombo, endOctaveCombo);
    if (end < start)
        end = start;
    noteRangeSlider.setMinAndMaxValues ((double) start, (double) end, juce::dontSendNotification);
    syncNoteRangeCombosFromSlider();
    refreshSummaryRow();
}

void AutosamplerComponent::stopAutosamplingJob()
{
    if (offlineJobRunning.load())
        stopJobFromScreen (clockMs());
}

void AutosamplerComponent::stopJobFromScreen (juce::int64 now)
{
    offlineJobCancelRequested = true;
    offlineJobRunning = false;
    if (stopJobHook)
        stopJobHook();
    if (startButton.getButtonText() != "Start Autosampling")
        startButton.setButtonText ("Start Autosampling");
    keyboard.clearPlayingNote();
    nextStartAllowedMs = now + 250;
    applyBusyLock();
    repaint();
}

void AutosamplerComponent::onStartClicked()
{
    const juce::int64 now = clockMs();
    if (now < nextStartAllowedMs.load())
        return;
    if (offlineJobRunning.load())
    {
        stopJobFromScreen (now);
        return;
    }
    bool started = false;
    if (startJobHook)
        started = startJobHook();
    else
        statusLabel.setText (hardwareSource ? "Select a valid MIDI output device first." : "Load an instrument plugin first.",
                             juce::dontSendNotification);
    if (started)
    {
        offlineJobRunning = true;
        offlineJobCancelRequested = false;
        startButton.setButtonText ("Stop");
        if (onAutosamplingStarted)
            onAutosamplingStarted();
        applyBusyLock();
        repaint();
    }
    nextStartAllowedMs = now + 700;
}

void AutosamplerComponent::timerCallback()
{
    pluginTimerStep();
    // The busy lock follows the flags that worker threads clear when they end.
    if (busyLockHeld != isBusyLocked())
        applyBusyLock();
    if (offlineJobRunning.load() || calibrationRunning.load() || noiseFloorRunning.load() || sandboxScanInProgress || pluginUiOpening)
        repaint();
    // A Learn whose plugin went away ends the tick.
    if (learnRoundRobinStep())
        superviseEngineAndPath();
    updateTimerRate();
}

void AutosamplerComponent::visibilityChanged()
{
    // The progress bar animates on a timer of its own that follows only its own visibility.
    progressBar.setVisible (isVisible());
    updateTimerRate();
}

bool AutosamplerComponent::workUnderWay() const
{
    const bool engineWorking = engine != nullptr
                               && (engine->isJobRunning() || engine->calibrationRunning.load() || engine->noiseFloorRunning.load());
    const bool scanning = sandboxScanInProgress || (pluginCatalogue != nullptr && pluginCatalogue->scanRunning);
    return isBusyLocked() || engineWorking || scanning || pluginUiOpening || roundRobinLearnSlot >= 0;
}

AutosamplerComponent::TimerNeed AutosamplerComponent::timerNeed() const
{
    if (workUnderWay())
        return TimerNeed::full;
    if (isVisible())
    {
        // The input meter reads the hardware input a few times a second from the full-rate tick.
        if (hardwareSource || sourceSwitchInProgress.load())
            return TimerNeed::full;
        // Nothing moves on the idle screen: the path badge, the engine's work flags and the
        // plugin's exit watch are followed four times a second. Work the screen starts goes
        // through applyBusyLock, which raises the rate at once.
        return TimerNeed::slow;
    }
    // The isolated host's exit watch and restart rule, the re-prepare sentinel and the path badge.
    const bool pluginLoaded = pluginLayers != nullptr
                              && (pluginLayers->pluginInstance != nullptr || pluginLayers->layer2Instance != nullptr
                                  || pluginLayers->runtimeHostPluginId.isNotEmpty());
    // The audio threads' raised work and log lines wait for this timer; without a plugin and off
    // the hardware source they are rare (a device start's refresh, a broken channel pointer) and
    // keep in their bounded queue until the timer runs again.
    if (hardwareSource || sourceSwitchInProgress.load() || pluginLoaded)
        return TimerNeed::slow;
    return TimerNeed::none;
}

void AutosamplerComponent::updateTimerRate()
{
    progressBar.setAnimating (workUnderWay());
    const auto need = timerNeed();
    const int interval = need == TimerNeed::full ? fullTimerIntervalMs : need == TimerNeed::slow ? slowTimerIntervalMs : 0;
    if (interval == 0)
    {
        if (isTimerRunning())
            stopTimer();
    }
    else if (getTimerInterval() != interval)
    {
        startTimer (interval);
    }
}
