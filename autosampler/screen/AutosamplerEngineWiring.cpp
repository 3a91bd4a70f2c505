// The screen's side of the autosampling engine: the start request read from the controls, and the
// engine's message-thread callbacks shown on the screen.

#include "autosampler/screen/AutosamplerComponent.h"

AutosampleEngine::StartRequest AutosamplerComponent::buildStartRequest() const
{
    AutosampleEngine::StartRequest request;
    auto& s = request.settings;
    s.rangeStart = juce::jlimit (0, 127, juce::roundToInt (noteRangeSlider.getMinValue()));
    s.rangeEnd = juce::jlimit (s.rangeStart, 127, juce::roundToInt (noteRangeSlider.getMaxValue()));
    s.noteStep = juce::jmax (1, noteSpacingCombo.getSelectedId());
    s.velocities = parseVelocityLayerValues (velocityLayersToggle.getToggleState(), velocityListEditor.getText(), velocitySlider.getValue());
    s.sustainSeconds = sustainSlider.getValue();
    s.shortTail = shortTailButton.getToggleState();
    s.fadeSeconds = fadeSlider.getValue();
    const auto name = nameEditor.getText().trim();
    if (name.isNotEmpty())
        s.baseName = name;
    s.separator = separatorCombo.getSelectedId() == 2 ? "_" : separatorCombo.getSelectedId() == 3 ? "-" : " ";
    s.midiNumberSuffix = suffixCombo.getSelectedId() == 2;
    s.velocityLayersEnabled = velocityLayersToggle.getToggleState();
    s.loopMode = loopMode;
    s.loopAlgorithm = loopAlgorithmName();
    s.middleCIsC3 = middleCCombo.getSelectedId() != 2;
    s.hardwareSource = hardwareSource;
    s.extendedGap = extendedGapToggle.getToggleState();
    s.roundRobinParamPlan = buildRoundRobinParamPlan();
    s.roundRobinCcPlan = buildRoundRobinCcPlan();
    s.roundRobinActive = (hardwareSource ? s.roundRobinCcPlan.size() : s.roundRobinParamPlan.size()) > 1;
    request.roundRobinRefusal = ::roundRobinRefusal (roundRobinSlots, roundRobinPluginContext());

    auto& screen = request.screen;
    screen.easyWorkflow = easyWorkflow;
    screen.secondLayerOn = secondLayerToggle.getToggleState();
    screen.legacy095Only = legacyMidiToggle.getToggleState();
    screen.layer1Gain = (float) layer1MixSlider.getValue();
    screen.layer2Gain = (float) layer2MixSlider.getValue();
    screen.tailStrictness = (float) tailStrictnessSlider.getValue();
    if (engine != nullptr)
    {
        screen.calibrationGain = engine->calibrationGain.load();
        screen.noiseFloorMeasured = engine->noiseFloorMeasured.load();
        screen.noiseFloorRms = engine->noiseFloorRms.load();
        screen.noiseFloorPeak = engine->noiseFloorPeak.load();
        screen.hardwareLatencySamples = engine->hardwareLatencySamples.load();
    }
    request.secondLayerRequested = ! easyWorkflow && secondLayerToggle.getToggleState();
    return request;
}

void AutosamplerComponent::attachAutosampleEngine (AutosamplePluginLayers* layers, AutosampleHardwareIo* hardware)
{
    jassert (! offlineJobRunning.load());
    // The engine is made once: the real-time side holds on to its capture record.
    if (engine == nullptr)
        engine = std::make_unique<AutosampleEngine> (layers, hardware);
    engine->setPluginLayers (layers);
    engine->setHardwareIo (hardware);
    auto& e = *engine;

    e.onStatus = [this] (const juce::String& text) { statusLabel.setText (text, juce::dontSendNotification); };
    e.onProgressFraction = [this] (double fraction) { progressFraction = fraction; };
    e.onPlayingNote = [this] (int note, bool release)
    {
        if (note < 0)
            keyboard.clearPlayingNote();
        else
            keyboard.setPlayingNote (note, ! release);
    };
    // The engine changes its caption when a job starts, ends or is stopped; the screen's own job flag
    // (and with it the busy lock) follows the engine's there, so a job that ends by itself frees the controls.
    e.onStartButtonText = [this] (const juce::String& text)
    {
        if (startButton.getButtonText() != text)
            startButton.setButtonText (text);
        const bool running = engine != nullptr && engine->isJobRunning();
        if (offlineJobRunning.load() != running)
        {
            offlineJobRunning = running;
            applyBusyLock();
            repaint();
        }
    };
    // The screen's Start handler raises onAutosamplingStarted itself once the engine accepted the job.
    e.onSamplesReady = [this] (std::vector<SampleModel> samples, bool loop, juce::String algorithm)
    {
        if (onSamplesReady)
            onSamplesReady (std::move (samples), loop, std::move (algorithm));
        else if (engine != nullptr && engine->restoreDeviceAfterOfflineRender)
            engine->restoreDeviceAfterOfflineRender(); // nobody took the device over: the preview comes back
    };
    e.refreshCalibrationButtons = [this] { refreshCalibrationButtons(); };

    startJobHook = [this]
    {
        if (engine == nullptr)
            return false;
        engine->midiChannel = juce::jlimit (1, 16, midiChannelCombo.getSelectedId());
        return engine->startOfflineAutosampling (buildStartRequest());
    };
    stopJobHook = [this]
    {
        if (engine != nullptr)
            engine->stopOfflineAutosampling();
    };
}
