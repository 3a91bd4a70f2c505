// The hardware strip: the MIDI-out and audio-input boxes and the lists behind them, the chosen MIDI
// output, the panic, the input set-up, the strip's handlers and "Test MIDI + Audio".
//
// The lists and the open output live in the hardware path; the screen keeps copies of the lists
// (midiOutputIdentifiers, audioInputTypes, audioInputDeviceNames) for the status line and the
// Preferences. Message thread only; the diagnostics run on their own thread (HardwareIoDiagnostics).

#include "autosampler/screen/AutosamplerComponent.h"

#include "base/MidiDevices.h"
#include "autosampler/screen/HardwareStrip.h"

namespace
{
// Keeps the box's change listeners quiet, so a list filled by code does not count as a choice made
// by the user.
void selectWithoutNotification (juce::ComboBox& box, int index) { box.setSelectedItemIndex (index, juce::dontSendNotification); }
} // namespace

// Rebuilds both device lists and puts the selection back by identity: first what the box showed
// before, then the stored choice, else nothing. Entry i of a list must stay item i of its box,
// because the other methods index the lists with the box's selected item.
void AutosamplerComponent::refreshHardwareDeviceLists()
{
    // 1. What is chosen now.
    const int midiIndex = midiOutCombo.getSelectedItemIndex();
    // Remembered by identifier and read before the lists are cleared: a device that was plugged in
    // or removed shifts the indexes. The "No MIDI OUT found" item has index 0 over an empty list,
    // so the bounds test turns it into an empty string.
    const auto rememberedMidi = midiIndex >= 0 && midiIndex < midiOutputIdentifiers.size() ? midiOutputIdentifiers[midiIndex] : juce::String();
    const int inputIndex = audioInputCombo.getSelectedItemIndex();
    const bool inputChosen = inputIndex >= 0 && inputIndex < audioInputTypes.size() && inputIndex < audioInputDeviceNames.size();
    const auto rememberedType = inputChosen ? audioInputTypes[inputIndex] : juce::String();
    const auto rememberedName = inputChosen ? audioInputDeviceNames[inputIndex] : juce::String();

    // 2-3. MIDI outputs.
    midiOutputIdentifiers.clear();
    midiOutCombo.clear (juce::dontSendNotification);
    const auto outputs = hardwarePath != nullptr ? hardwarePath->availableMidiOutputs() : corvanta::availableMidiOutputDevices();
    for (const auto& device : outputs)
    {
        // A device with neither name nor identifier could not be shown or found again. One that
        // only lacks its name is listed under its identifier.
        if (device.name.isEmpty() && device.identifier.isEmpty())
            continue;
        midiOutputIdentifiers.add (device.identifier);
        // The item id is the list size after the add, so the first device gets 1 and the third
        // gets 3. A ComboBox reserves id 0 for "nothing selected".
        midiOutCombo.addItem (device.name.isNotEmpty() ? device.name : device.identifier, midiOutputIdentifiers.size());
    }
    if (midiOutputIdentifiers.isEmpty())
    {
        midiOutCombo.addItem ("No MIDI OUT found", 1);
        selectWithoutNotification (midiOutCombo, 0);
    }
    else
    {
        int index = rememberedMidi.isNotEmpty() ? midiOutputIdentifiers.indexOf (rememberedMidi) : -1;
        if (index < 0)
        {
            const auto stored = loadHardwareMidiOutIdentifier();
            index = stored.isNotEmpty() ? midiOutputIdentifiers.indexOf (stored) : -1;
        }
        // If neither the remembered nor the stored device is present, the box stays without a
        // selection instead of silently taking another device.
        if (index >= 0)
            selectWithoutNotification (midiOutCombo, index);
    }

    // 4-5. Audio inputs, one item per (device type, input device).
    audioInputTypes.clear();
    audioInputDeviceNames.clear();
    audioInputCombo.clear (juce::dontSendNotification);
    if (hardwarePath != nullptr)
    {
        for (auto* type : hardwarePath->hardwareDeviceManager.getAvailableDeviceTypes())
        {
            // JUCE requires a scan before getDeviceNames, and the true asks for inputs rather than
            // outputs.
            type->scanForDevices();
            for (const auto& name : type->getDeviceNames (true))
            {
                if (name.isEmpty())
                    continue;
                // Both lists grow together, so one index names a type and device pair. The same
                // device name can turn up under several types, which is why the label carries the
                // type and the search below compares both.
                audioInputTypes.add (type->getTypeName());
                audioInputDeviceNames.add (name);
                audioInputCombo.addItem (name + " [" + type->getTypeName() + "]", audioInputTypes.size());
            }
        }
    }
    if (audioInputTypes.isEmpty())
    {
        audioInputCombo.addItem ("No audio input found", 1);
        selectWithoutNotification (audioInputCombo, 0);
    }
    else
    {
        auto find = [this] (const juce::String& type, const juce::String& name)
        {
            // An empty half means nothing was chosen or stored. Returning -1 here sends the first
            // search on to the stored pair.
            if (type.isEmpty() || name.isEmpty())
                return -1;
            for (int i = 0; i < audioInputTypes.size(); ++i)
                if (audioInputTypes[i] == type && audioInputDeviceNames[i] == name)
                    return i;
            return -1;
        };
        int index = find (rememberedType, rememberedName);
        if (index < 0)
        {
            const auto [storedType, storedName] = loadHardwareAudioInputSelection();
            index = find (storedType, storedName);
        }
        if (index >= 0)
            selectWithoutNotification (audioInputCombo, index);
    }

    if (hardwarePath != nullptr)
    {
        // The engine opens the output and the input the boxes show, also when they were filled
        // from the stored choices at start and nobody picked anything since.
        hardwarePath->hardwareMidiOutIds = midiOutputIdentifiers;
        // The placeholder is selected at index 0 while the list is empty. Without this test the
        // path would be given 0, an index into nothing; -1 says that no device is chosen.
        hardwarePath->selectedMidiOutIndex = midiOutputIdentifiers.isEmpty() ? -1 : midiOutCombo.getSelectedItemIndex();
        hardwarePath->hardwareInputTypes = audioInputTypes;
        hardwarePath->hardwareInputNames = audioInputDeviceNames;
        hardwarePath->selectedInputIndex = audioInputTypes.isEmpty() ? -1 : audioInputCombo.getSelectedItemIndex();
    }
}

// Hands the path the current list and box index before it opens anything, then copies back which
// identifier is open, whether or not the attempt succeeded. Returns false when there is no
// hardware path.
bool AutosamplerComponent::ensureHardwareMidiOutputOpen()
{
    if (hardwarePath == nullptr)
        return false;
    hardwarePath->hardwareMidiOutIds = midiOutputIdentifiers;
    hardwarePath->selectedMidiOutIndex = midiOutCombo.getSelectedItemIndex();
    const bool open = hardwarePath->ensureHardwareMidiOutputOpen();
    openHardwareMidiOutputIdentifier = hardwarePath->openMidiOutIdentifier;
    return open;
}

void AutosamplerComponent::sendHardwareMidiPanic (int channel)
{
    // A true result also proves that hardwarePath is not null, so the call below needs no test of
    // its own. If the output cannot be opened, no panic is sent.
    if (ensureHardwareMidiOutputOpen())
        hardwarePath->sendHardwareMidiPanic (channel);
}

// Selects by identifier after a fresh scan; an unknown identifier falls back to the first item.
// Unlike onMidiOutChosen, it does not save the choice.
void AutosamplerComponent::selectHardwareMidiOutput (const juce::String& identifier)
{
    finishRealtimeDeviceSteps();
    refreshHardwareDeviceLists();
    const int index = midiOutputIdentifiers.indexOf (identifier);
    if (midiOutCombo.getNumItems() > 0)
        selectWithoutNotification (midiOutCombo, index >= 0 ? index : 0);
    ensureHardwareMidiOutputOpen();
}

// Applies the input shown in the box and brings the box and the screen's callback flags into line
// with what the path did. The flags are copied after a failed set-up too. Wherever hardwarePath
// exists, realtime and previewOutput must exist as well, since both are used untested.
bool AutosamplerComponent::setupHardwareAudioInput()
{
    if (hardwarePath == nullptr)
        return false;
    finishRealtimeDeviceSteps();
    realtime->hardwareSource = hardwareSource;
    hardwarePath->hardwareInputTypes = audioInputTypes;
    hardwarePath->hardwareInputNames = audioInputDeviceNames;
    hardwarePath->selectedInputIndex = audioInputCombo.getSelectedItemIndex();
    const bool ok = hardwarePath->setupHardwareAudioInput();
    // An index outside the lists fell back to the first entry.
    if (hardwarePath->selectedInputIndex != audioInputCombo.getSelectedItemIndex() && hardwarePath->selectedInputIndex >= 0)
        selectWithoutNotification (audioInputCombo, hardwarePath->selectedInputIndex);
    hardwareCallbackAttached = hardwarePath->hardwareCallbackAttached;
    audioCallbackAttached = previewOutput->audioCallbackAttached;
    return ok;
}

//==============================================================================
// Handlers

void AutosamplerComponent::onMidiOutChosen()
{
    // The choice is saved even if the output does not open, so a device that is busy now is still
    // preselected by a later refresh.
    ensureHardwareMidiOutputOpen();
    const int index = midiOutCombo.getSelectedItemIndex();
    if (index >= 0 && index < midiOutputIdentifiers.size())
        saveHardwareMidiOutIdentifier (midiOutputIdentifiers[index]);
}

void AutosamplerComponent::onAudioInputChosen()
{
    if (! setupHardwareAudioInput())
        statusLabel.setText ("Audio input selected. Please check input connection and permissions.", juce::dontSendNotification);
    // Read only after the set-up, which may have moved the box to a fallback entry: what gets
    // saved is the input the box ends up showing.
    const int index = audioInputCombo.getSelectedItemIndex();
    if (index >= 0 && index < audioInputTypes.size() && index < audioInputDeviceNames.size())
        saveHardwareAudioInputSelection (audioInputTypes[index], audioInputDeviceNames[index]);
}

void AutosamplerComponent::syncHardwareTogglesToRealtime()
{
    // The screen's own copies are updated even without a realtime object, which then simply gets
    // nothing.
    monitorOn = monitorToggle.getToggleState();
    monoCapture = monoToggle.getToggleState();
    if (realtime == nullptr)
        return;
    realtime->monitorEnabled = monitorOn.load();
    realtime->dualMonoInput = monoCapture.load();
}

void AutosamplerComponent::onMonitorClicked() { syncHardwareTogglesToRealtime(); }

void AutosamplerComponent::onMonoClicked()
{
    syncHardwareTogglesToRealtime();
    // The next capture picks its channels afresh; a running one keeps its choice.
    if (engine != nullptr && ! engine->capture.captureActive.load())
    {
        engine->capture.captureLeftChannel = -1;
        engine->capture.captureRightChannel = -1;
    }
}

void AutosamplerComponent::onRefreshDevicesClicked()
{
    // The lists come first, because both calls below read the box indexes and lists that this one
    // rebuilds.
    refreshHardwareDeviceLists();
    setupHardwareAudioInput();
    ensureHardwareMidiOutputOpen();
}

//==============================================================================
// "Test MIDI + Audio"

void AutosamplerComponent::runHardwareIoDiagnostics()
{
    // Each refusal below returns before diagnosticsRunning is set, so a test that did not start
    // never holds the controls locked.
    if (hardwareDiagnostics == nullptr)
        return;
    if (hardwareDiagnostics->isRunning())
    {
        statusLabel.setText ("Hardware diagnostics already running...", juce::dontSendNotification);
        return;
    }
    if (! ensureHardwareMidiOutputOpen())
    {
        statusLabel.setText ("Hardware diagnostics failed: no MIDI output selected.", juce::dontSendNotification);
        return;
    }
    // The test re-arms the capture: never under a job, the noise floor or the input check, and
    // the input is not reconfigured under them either.
    const auto captureBusyText = "Hardware diagnostics refused: another recording is using the audio input.";
    if (engine->capture.owner.load() != AutosampleCapture::none)
    {
        statusLabel.setText (captureBusyText, juce::dontSendNotification);
        return;
    }
    if (! setupHardwareAudioInput())
        return;
    // With nothing selected the id is 0 and the test uses channel 1; ids 1 to 16 pass unchanged.
    const int channel = juce::jlimit (1, 16, midiChannelCombo.getSelectedId() > 0 ? midiChannelCombo.getSelectedId() : 1);
    const auto result = hardwareDiagnostics->start (hardwarePath->outputHandle(), channel, pluginLayers->currentSampleRate.load(),
                                                    pluginLayers->currentBlockSize.load());
    // The owner test above is only a snapshot taken before the input set-up. The capture may have
    // been claimed since, so the answer from start decides.
    if (result == HardwareIoDiagnostics::StartResult::captureBusy)
    {
        statusLabel.setText (captureBusyText, juce::dontSendNotification);
        return;
    }
    if (result == HardwareIoDiagnostics::StartResult::alreadyRunning)
    {
        statusLabel.setText ("Hardware diagnostics already running...", juce::dontSendNotification);
        return;
    }
    // Raised only once start has accepted the run; showHardwareDiagnosticsResult lowers it and
    // applies the lock again.
    diagnosticsRunning = true;
    applyBusyLock();
    statusLabel.setText ("Running hardware diagnostics (MIDI all channels + audio capture)...", juce::dontSendNotification);
}

void AutosamplerComponent::showHardwareDiagnosticsResult (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
    // Cleared before applyBusyLock, so that the lock is worked out from the finished state.
    diagnosticsRunning = false;
    applyBusyLock();
}

// Does not apply the busy lock itself; timerCallback does so when the held lock no longer matches
// isBusyLocked.
void AutosamplerComponent::stopHardwareIoDiagnostics()
{
    if (hardwareDiagnostics != nullptr)
        hardwareDiagnostics->stop();
    diagnosticsRunning = false;
}
