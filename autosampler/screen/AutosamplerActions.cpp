// The sampling controls and the three action buttons of the Autosampler screen, the one-line job
// summary, the path badge and the timer steps that follow the engine's workers and the input meter.

#include "autosampler/screen/AutosamplerComponent.h"

#include "base/Arithmetic.h"
#include "autosampler/screen/ScreenControls.h"
#include "autosampler/screen/HardwareStrip.h"

namespace
{
using corvanta::autosamplerscreen::dimmedAlpha;

// Disabling blocks input and the alpha makes that visible; setting both together keeps them from
// disagreeing.
void enableAndDim (juce::Component& c, bool enabled)
{
    c.setEnabled (enabled);
    c.setAlpha (enabled ? 1.0f : dimmedAlpha);
}

juce::String levelText (double linear)
{
    // The inner floor keeps log10 away from zero and negative input: 0 becomes -180 and is then
    // raised to -100. A value of 0.1 gives -20.0.
    const double db = juce::jmax (-100.0, 20.0 * std::log10 (juce::jmax (linear, 1.0e-9)));
    return juce::String (corvanta::formatOneDecimal (db));
}
} // namespace

//==============================================================================
AutosamplerComponent::PathBadge AutosamplerComponent::pathBadgeFor (const PathBadgeInputs& in)
{
    const juce::Colour white (0xffffffff), shadowOutline (0x33000000), accent (0xff2a7de1), danger (0xffcf5353);
    auto badge = [] (juce::String text, juce::Colour background, juce::Colour outline, juce::Colour textColour)
    { return PathBadge { std::move (text), background, outline, textColour }; };

    // The first matching case wins, so the order of these tests is the priority. A hardware source
    // hides every plugin state, and an opening plugin window hides a safety bypass. Moving a test
    // changes which badge shows when several inputs are true.
    if (in.hardwareSource)
        return badge ("Path: Hardware Active", white.interpolatedWith (accent, 0.08f), shadowOutline.interpolatedWith (accent, 0.14f),
                      juce::Colour (0xff1f5ca6));
    if (in.pluginUiOpening)
        return badge ("Path: UI Opening", white.interpolatedWith (accent, 0.10f), shadowOutline.interpolatedWith (accent, 0.22f),
                      juce::Colour (0xff2368bb));
    if (in.safetyBypassActive)
        return badge ("Path: Safety Bypassed", white.interpolatedWith (danger, 0.12f), shadowOutline.interpolatedWith (danger, 0.18f),
                      juce::Colour (0xffb44848));
    const auto pluginBackground = white.interpolatedWith (accent, 0.07f), pluginOutline = shadowOutline.interpolatedWith (accent, 0.16f);
    // The accent with each channel scaled by 0.8064516 and truncated.
    const juce::Colour pluginText (0xff2164b5);
    const juce::String isolatedSuffix = in.isolated ? " (Isolated)" : "";
    if (in.pluginHeld)
    {
        // All three conditions are needed for the failure text. The same host state without
        // requireIsolatedHost falls through to the next test and reads as starting. This case must
        // stay ahead of that test, which would otherwise catch it too.
        if (! in.pluginReady && in.requireIsolatedHost && in.runtimeHostState == 0)
            return badge ("Path: Isolated Host Failed", pluginBackground, pluginOutline, pluginText);
        if (! in.pluginReady)
            return badge ("Path: Starting" + isolatedSuffix, pluginBackground, pluginOutline, pluginText);
        // Reached only with a ready plugin, so an armed plugin that is not ready still shows as
        // starting.
        if (in.realtimeArmed)
            return badge ("Path: Realtime Armed" + isolatedSuffix, pluginBackground, pluginOutline, pluginText);
        return badge ("Path: Plugin Loaded" + isolatedSuffix, pluginBackground, pluginOutline, pluginText);
    }
    return badge ("Path: No Plugin", white, shadowOutline, juce::Colour (0xff6b6b68));
}

AutosamplerComponent::PathBadgeInputs AutosamplerComponent::currentPathBadgeInputs() const
{
    PathBadgeInputs in;
    in.hardwareSource = hardwareSource;
    // Either the screen's own flag or the realtime side's flag is enough, and a missing realtime
    // object counts as not opening.
    in.pluginUiOpening = pluginUiOpening || (realtime != nullptr && realtime->pluginUiOpening.load());
    // Without plugin layers the fields below keep the defaults of PathBadgeInputs. The atomics are
    // loaded one by one, so the snapshot can mix values from just before and just after a change;
    // the next refresh reads them afresh.
    if (pluginLayers != nullptr)
    {
        const auto& layers = *pluginLayers;
        in.safetyBypassActive = layers.safety.bypassed.load();
        // A plugin that may only run isolated has no instance here; the helper holds it.
        in.pluginHeld = layers.pluginInstance != nullptr || layers.currentClapPlugin() != nullptr || layers.isolatedOnly;
        in.pluginReady = layers.pluginReady.load();
        in.requireIsolatedHost = layers.isolationFallbackBlocked.load();
        in.runtimeHostState = layers.isolatedHost.runtimeHostState.load();
        in.realtimeArmed = layers.pluginPreparedForRealtime.load();
        // Needs both a plugin id and a running host, so a host that runs without a plugin id adds
        // no suffix to the badge.
        in.isolated = layers.runtimeHostPluginId.isNotEmpty() && layers.isolatedHost.isRunning();
    }
    return in;
}

void AutosamplerComponent::refreshPathStatusLabel()
{
    const auto badge = pathBadgeFor (currentPathBadgeInputs());
    // The text is written only when it differs, since this runs on every supervision step. The
    // colours are set each time because they depend on the case, not on the old text.
    if (pathStatusLabel.getText() != badge.text)
        pathStatusLabel.setText (badge.text, juce::dontSendNotification);
    pathStatusLabel.setColour (juce::Label::backgroundColourId, badge.background);
    pathStatusLabel.setColour (juce::Label::outlineColourId, badge.outline);
    pathStatusLabel.setColour (juce::Label::textColourId, badge.textColour);
}

//==============================================================================
AutosampleSummaryInputs AutosamplerComponent::currentSummaryInputs() const
{
    AutosampleSummaryInputs in;
    in.rangeLow = noteRangeSlider.getMinValue();
    in.rangeHigh = noteRangeSlider.getMaxValue();
    in.stepId = noteSpacingCombo.getSelectedId();
    in.sustainSeconds = sustainSlider.getValue();
    // Every id except 2 counts as C3, including 0, which a combo box returns when nothing is
    // selected. buildCalibrationRequest uses the same test, so the two must change together.
    in.middleCIsC3 = middleCCombo.getSelectedId() != 2;
    in.shortTail = shortTailButton.getToggleState();
    in.loopMode = loopMode;
    in.algorithmText = loopAlgorithmCombo.getText();
    in.fadeSeconds = fadeSlider.getValue();
    // previewVelocity parses the same three controls, so the preview and the summary work from the
    // same list of velocities.
    in.velocities = parseVelocityLayerValues (velocityLayersToggle.getToggleState(), velocityListEditor.getText(), velocitySlider.getValue());

    // The plans a Start hands the job: the CC plan counts for the hardware source, one variation
    // with the isolated host.
    in.roundRobinVariations = summaryRoundRobinCount (buildRoundRobinParamPlan(), buildRoundRobinCcPlan(), hardwareSource,
                                                      roundRobinPluginContext().isolatedHostInUse);
    in.expertWorkflow = ! easyWorkflow;
    in.zoneSmoothing = zoneSmoothingToggle.getToggleState();
    in.legacyMidi = legacyMidiToggle.getToggleState();
    in.pluginSource = ! hardwareSource;
    in.extendedGap = extendedGapToggle.getToggleState();
    return in;
}

juce::String AutosamplerComponent::getPluginCrashRecoveryMessage() const
{
    return pluginCatalogue != nullptr ? pluginCatalogue->crashRecoveryMessage : juce::String();
}

void AutosamplerComponent::refreshSummaryRow()
{
    // One built summary feeds the range text, the status text and the keyboard highlight, so the
    // three cannot show different ranges.
    const auto summary = buildAutosampleSummary (currentSummaryInputs());
    summaryLabel.setText (summary.rangeText, juce::dontSendNotification);
    // The crash recovery text stays until another message has replaced it.
    const auto recovery = getPluginCrashRecoveryMessage();
    // The comparison is with what the label shows now. While it still holds the recovery text the
    // flag stays up and the same text is written again. Once it holds anything else the flag
    // drops, and this same call already writes the summary's status; nothing here raises the flag
    // again.
    if (crashRecoveryMessagePending && statusLabel.getText() != recovery)
        crashRecoveryMessagePending = false;
    statusLabel.setText (crashRecoveryMessagePending ? recovery : summary.statusText, juce::dontSendNotification);
    // The idle colours are applied only when neither a job nor a calibration runs, so a refresh in
    // the middle of one leaves the start button's colours alone.
    if (! offlineJobRunning.load() && ! calibrationRunning.load())
    {
        startButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2872cc));
        startButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        startButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    }
    keyboard.setHighlightRange (summary.start, summary.end, summary.step);
}

//==============================================================================
void AutosamplerComponent::followEngineWorkFlags()
{
    if (engine == nullptr)
        return;
    // The screen's flags follow the engine's changes only, so that whoever set them last (a worker
    // through the engine, or the screen itself) holds until the next change.
    bool changed = false;
    // Copies an engine flag only on its edge. If the engine goes from false to true, seen and the
    // screen flag both become true. If the screen then clears its own flag, the engine still
    // equals seen, so the cleared value stands until the engine changes again.
    auto follow = [&changed] (std::atomic<bool>& screenFlag, bool& seen, bool engineFlag)
    {
        if (engineFlag == seen)
            return;
        seen = engineFlag;
        screenFlag = engineFlag;
        changed = true;
    };
    follow (calibrationRunning, seenEngineCalibrationRunning, engine->calibrationRunning.load());
    follow (noiseFloorRunning, seenEngineNoiseFloorRunning, engine->noiseFloorRunning.load());
    // refreshCalibrationButtons calls back into this method. The recursion ends there because seen
    // was updated first, so the inner call finds no change. Both flags are followed before this
    // point, so the buttons are never drawn from one new and one old value.
    if (changed)
        refreshCalibrationButtons();
    // The second test also catches a lock state that moved without either engine flag changing.
    if (changed || busyLockHeld != isBusyLocked())
    {
        applyBusyLock();
        repaint();
    }
}

void AutosamplerComponent::refreshCalibrationButtons()
{
    // The flags are brought up to date first; the button states below are worked out from the
    // screen's copies.
    followEngineWorkFlags();
    // The engine raises its job flag before it tells the screen; either one counts.
    const bool job = offlineJobRunning.load() || (engine != nullptr && engine->isJobRunning());
    const auto b = AutosampleEngine::calibrationButtonsFor (job, calibrationRunning.load(), noiseFloorRunning.load(), hardwareSource);
    if (b.calibrateShowsStop)
    {
        if (calibrateButton.getButtonText() != "Stop")
            calibrateButton.setButtonText ("Stop");
    }
    else
    {
        // The idle caption depends on the source, so it is set again here whenever the button is
        // not showing Stop.
        setCalibrateButtonTextForSource (calibrateButton, hardwareSource);
    }
    enableAndDim (calibrateButton, b.calibrateEnabled);
    // The guard limits the repaint to real caption changes, as this refresh also runs when nothing
    // about the button has changed.
    if (noiseFloorButton.getButtonText() != b.noiseFloorCaption)
    {
        noiseFloorButton.setButtonText (b.noiseFloorCaption);
        noiseFloorButton.repaint();
    }
    enableAndDim (noiseFloorButton, b.noiseFloorEnabled);
    // The slider and its label are only enabled or disabled here; their alpha is left as it is,
    // unlike the two buttons.
    tailStrictnessSlider.setEnabled (b.tailStrictnessEnabled);
    tailLabel.setEnabled (b.tailStrictnessEnabled);
}

// Takes plain copies of the control values, so moving a slider later does not alter a request
// already built.
AutosampleEngine::CalibrationRequest AutosamplerComponent::buildCalibrationRequest() const
{
    AutosampleEngine::CalibrationRequest request;
    request.hardwareSource = hardwareSource;
    request.easyWorkflow = easyWorkflow;
    request.secondLayerOn = secondLayerToggle.getToggleState();
    request.rangeLow = noteRangeSlider.getMinValue();
    request.rangeHigh = noteRangeSlider.getMaxValue();
    // An empty selection has id 0 and is raised to 1 here, while the summary passes the raw id on.
    request.stepId = juce::jmax (1, noteSpacingCombo.getSelectedId());
    request.middleCIsC3 = middleCCombo.getSelectedId() != 2;
    request.layer1Gain = (float) layer1MixSlider.getValue();
    request.layer2Gain = (float) layer2MixSlider.getValue();
    return request;
}

void AutosamplerComponent::onCalibrateClicked()
{
    if (engine == nullptr)
        return;
    // The screen's flag trails the engine's until the next follow, so either one being set makes
    // this click a stop. Testing only the screen's flag could ask for a second start while the
    // engine is already calibrating.
    if (calibrationRunning.load() || engine->calibrationRunning.load())
    {
        engine->stopVelocityCalibration();
    }
    else
    {
        // The channel is set before the start so that the calibration begins with the current
        // choice; an empty selection becomes channel 1.
        engine->midiChannel = juce::jlimit (1, 16, midiChannelCombo.getSelectedId());
        engine->startVelocityCalibration (buildCalibrationRequest());
    }
    // Refreshing after either branch picks up an engine flag that has already changed, without
    // waiting for the next timer step.
    refreshCalibrationButtons();
}

void AutosamplerComponent::onNoiseFloorClicked()
{
    if (engine == nullptr)
        return;
    // The same two-flag toggle as for calibration. The source is handed over at the start, so it
    // is the one chosen at the moment of the click.
    if (noiseFloorRunning.load() || engine->noiseFloorRunning.load())
        engine->stopNoiseFloorAnalysis();
    else
        engine->startNoiseFloorAnalysis (hardwareSource);
    refreshCalibrationButtons();
}

//==============================================================================
int AutosamplerComponent::previewVelocity() const
{
    return firstVelocityLayerValue (parseVelocityLayerValues (velocityLayersToggle.getToggleState(), velocityListEditor.getText(),
                                                              velocitySlider.getValue()),
                                    velocitySlider.getValue());
}

void AutosamplerComponent::handBackKeyboardFocus (juce::TextEditor& editor)
{
    // The editor lets go first (its focus-lost handlers run), then the screen takes the keys so the
    // computer-keyboard preview plays again. The text stays as typed.
    editor.giveAwayKeyboardFocus();
    // JUCE expects a component to be showing when it grabs the focus, so a hidden screen only lets
    // the editor give it up.
    if (isShowing())
        grabKeyboardFocus();
}

void AutosamplerComponent::wireSamplingAndActionControls()
{
    // Without this the screen would not take the focus itself when handBackKeyboardFocus grabs it,
    // and key presses would miss the preview.
    setWantsKeyboardFocus (true);

    noteRangeSlider.onValueChange = [this]
    {
        refreshSummaryRow();
        repaint();
        syncNoteRangeCombosFromSlider();
    };
    noteSpacingCombo.onChange = [this]
    {
        refreshSummaryRow();
        syncNoteRangeCombosFromSlider();
        repaint();
    };
    for (auto* c : { &separatorCombo, &suffixCombo })
        c->onChange = [this] { refreshSummaryRow(); };
    fadeSlider.onValueChange = [this] { refreshSummaryRow(); };
    for (juce::Button* b : std::initializer_list<juce::Button*> { &legacyMidiToggle, &extendedGapToggle, &zoneSmoothingToggle })
        b->onClick = [this] { refreshSummaryRow(); };
    // Switching the layers changes which controls are visible, so visibility is applied before
    // resized lays them out.
    velocityLayersToggle.onClick = [this]
    {
        applyModeVisibility();
        refreshSummaryRow();
        resized();
        repaint();
    };

    // The two buttons act as a pair. Both states are written on every click, so clicking the one
    // that is already on cannot leave both off. No notification is sent, which keeps the setters
    // from triggering further handlers.
    auto releaseTail = [this] (bool shortTail)
    {
        shortTailButton.setToggleState (shortTail, juce::dontSendNotification);
        trueZeroButton.setToggleState (! shortTail, juce::dontSendNotification);
        refreshReleaseTailControls();
        refreshSummaryRow();
    };
    // Each handler keeps its own copy of the lambda, because the local one is gone when this
    // method returns.
    shortTailButton.onClick = [releaseTail] { releaseTail (true); };
    trueZeroButton.onClick = [releaseTail] { releaseTail (false); };

    loopAlgorithmCombo.onChange = [this]
    {
        refreshLoopModeControls();
        refreshSummaryRow();
    };
    const std::array<juce::TextButton*, 3> algorithms { &fluxButton, &xrayButton, &helixButton };
    // The id is captured by value, so each button keeps its own number: flux selects 1, xray 2 and
    // helix 3. The order of the array must match the ids of the combo's items.
    for (int i = 0; i < 3; ++i)
        algorithms[(size_t) i]->onClick = [this, id = i + 1]
        {
            // The combo is changed silently, so its onChange does not run; the two refreshes below
            // do the same work exactly once.
            loopAlgorithmCombo.setSelectedId (id, juce::dontSendNotification);
            refreshLoopModeControls();
            refreshSummaryRow();
        };

    // Return and Escape do the same thing, and Escape does not restore the earlier text. The
    // editor pointer is captured by value because the loop variable does not outlive the loop.
    for (auto* editor : { &velocityListEditor, &nameEditor })
    {
        editor->onReturnKey = [this, editor] { handBackKeyboardFocus (*editor); };
        editor->onEscapeKey = [this, editor] { handBackKeyboardFocus (*editor); };
    }

    // The velocity is read at each key press, so an edited list or slider applies from the next
    // note without rewiring.
    keyboard.onNoteOn = [this] (int note) { noteOnPreview (note, previewVelocity()); };
    keyboard.onNoteOff = [this] (int note) { noteOffPreview (note); };

    calibrateButton.onClick = [this] { onCalibrateClicked(); };
    noiseFloorButton.onClick = [this] { onNoiseFloorClicked(); };

    // These callbacks hold a bare pointer to the screen and touch its components, so the engine
    // may call them only while the screen exists and on the message thread.
    if (engine != nullptr)
    {
        engine->onInputGainText = [this] (const juce::String& text) { inputGainLabel.setText (text, juce::dontSendNotification); };
        engine->refreshSummaryRow = [this] { refreshSummaryRow(); };
        engine->refreshCalibrationButtons = [this] { refreshCalibrationButtons(); };
    }
    // Gives the buttons their first state. It works without an engine too: the follow step returns
    // at once and the screen's own flags decide.
    refreshCalibrationButtons();

    // A text editor colours only text typed after a colour change: text put in before the screen's
    // styles applied would keep the default look's white, unreadable on the light fields.
    for (auto* editor : { &scanPathsEditor, &nameEditor, &velocityListEditor, &pluginSearchEditor })
        editor->applyColourToAllText (editor->findColour (juce::TextEditor::textColourId));
}

//==============================================================================
int AutosamplerComponent::fittedToggleWidth (const juce::ToggleButton& toggle) const
{
    // The look draws the switch in the first 42 px and the caption in bold at 12 px x the UI scale.
    const juce::Font font (12.0f * uiScale, juce::Font::bold);
    // Adds 2 px between switch and caption and 4 px after it. A caption 50.3 px wide is rounded up
    // to 51 and gives 99. Only the font follows the UI scale; the fixed pixels do not.
    return 44 + (int) std::ceil (font.getStringWidthFloat (toggle.getButtonText())) + 4;
}

juce::String AutosamplerComponent::inputMeterText (float peak, float rms, int channels, float calibrationGainValue)
{
    // A gain of zero or less has no level and shows the same floor that levelText stops at. A gain
    // of 1 shows 0.0 and a gain of 2 shows 6.0.
    const juce::String cal = calibrationGainValue > 0.0f ? levelText ((double) calibrationGainValue) : juce::String ("-100.0");
    return "Input meter: peak " + levelText ((double) peak) + " dBFS, rms " + levelText ((double) rms) + " dBFS, ch "
           + juce::String (channels) + " | cal " + cal + " dB";
}

// One supervision step. The engine's flags are followed first, so a worker that has just started
// or ended reaches the controls before the meter and the badge are updated.
void AutosamplerComponent::superviseEngineAndPath()
{
    followEngineWorkFlags();

    // Input meter: about 3.75 times a second while the hardware synth is the source.
    if (hardwareSource)
    {
        ++inputMeterTick;
        // Ticks 8, 16 and 24 write the text and the seven between them skip it. The counter moves
        // only with the hardware source, so it resumes where it stopped after a spell with a
        // plugin. Without an engine the screen's own calibrationGain is shown.
        if (inputMeterTick % 8 == 0 && realtime != nullptr)
            inputGainLabel.setText (inputMeterText (realtime->inputPeak.load(), realtime->inputRms.load(),
                                                    realtime->inputMeterChannel.load(),
                                                    engine != nullptr ? engine->calibrationGain.load() : calibrationGain),
                                    juce::dontSendNotification);
    }

    // Runs on each step for both sources, because plugin state can change without any click on
    // this screen.
    refreshPathStatusLabel();
}
