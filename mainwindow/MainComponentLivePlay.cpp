// MIDI input and live play: the input list, opening inputs, routing incoming messages (MIDI
// thread) to the Autosampler, the keyboard panel's hooks or the live sampler, the note-to-sample
// mapping, and the live-play controls.
//
// Incoming note-ons and note-offs are both posted to the message thread, in arrival order: a
// note-off run at once on the MIDI thread would overtake its own posted note-on and leave a
// looping voice stuck.

#include "mainwindow/MainComponent.h"
#include "base/MidiDevices.h"

#include "playback/ScreenKeyboardChords.h"

namespace
{
// These two reserved ids sit in midiInputItemIds beside real device identifiers, so
// openSelectedMidiInputs has to test for them before it treats an id as a device.
const juce::String allInputsId ("__ALL__");
const juce::String virtualInputId ("__VIRTUAL__");

juce::Array<juce::MidiDeviceInfo> availableMidiInputs() { return corvanta::availableMidiInputDevices(); }
} // namespace

// The leading :: picks the free function of the same name; without it the call would resolve to
// this member. A result outside the sample list means no match, so callers check the range before
// indexing.
int MainComponent::findSampleForNote (int note, int velocity)
{
    return ::findSampleForNote (samples, selectedSampleIndex, note, velocity, livePlayRoundRobinEnabled, roundRobinCounters);
}

// Takes the consumers in a fixed order. The Autosampler and the arpeggiator end the routing with a
// return; MIDI fill and step record only listen, so a chord that fills a slot can still sound
// through live play.
void MainComponent::handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message)
{
    // A note-on with velocity 0 is a release in MIDI. The two arguments make it count as note-off
    // and not as note-on, so at most one of these flags is true.
    const bool noteOn = message.isNoteOn (false);
    const bool noteOff = message.isNoteOff (true);
    const int note = message.getNoteNumber();
    const int velocity = juce::jlimit (1, 127, (int) message.getVelocity());
    // Each posted task captures this copy and asks it for the window again on the message thread;
    // a null answer means the window has gone and the task does nothing.
    const auto safe = selfForMidiTasks;

    // 1: the Autosampler on screen takes the notes.
    if (autosamplerShown)
    {
        // Applies only when both ends are IAC: the message came from a port with that name and the
        // Autosampler sends to one. Without the return, notes it sends would be handed back to it
        // as external playing.
        if (source != nullptr && source->getName().toLowerCase().contains ("iac") && autosampler != nullptr
            && autosampler->hardwareMidiOutIsIac())
            if (noteOn || noteOff || (message.isController() && (message.getControllerNumber() == 120 || message.getControllerNumber() == 123)))
                return; // the Autosampler's own output coming back
        if (noteOn || noteOff)
        {
            juce::MessageManager::callAsync ([safe, noteOn, note, velocity] {
                if (auto* mc = safe.getComponent(); mc != nullptr && mc->autosampler != nullptr)
                {
                    if (noteOn)
                        mc->autosampler->handleExternalMidiNoteOn (note, velocity);
                    else
                        mc->autosampler->handleExternalMidiNoteOff (note);
                }
            });
            // Keeps the note from the panel hooks and from live play while the Autosampler is on
            // screen.
            return;
        }
    }
    // From here on the message is one or the other, so a plain else below means note-off.
    if (! noteOn && ! noteOff)
        return;

    // 2: MIDI fill. Only the notes travel: the hook belongs to a panel that may close before the
    // message arrives, so it is read again there, under the lock, while the panel still owns it.
    {
        // Declared outside the locked block so that the task is posted after the mutex is
        // released.
        std::vector<int> taken;
        {
            const std::lock_guard<std::mutex> lock (midiFillHookMutex);
            if (midiFillHookActive && screenKeyboardHooks.midiFill)
            {
                if (noteOn)
                {
                    // Held notes follow the keys that are down, latched notes collect the whole
                    // chord. Press 60, 64, 67 and release 60: held is {64, 67}, latched is still
                    // {60, 64, 67}. The last release empties held and hands over all three.
                    midiFillHeldNotes.insert (note);
                    midiFillLatchedNotes.insert (note);
                }
                else
                {
                    midiFillHeldNotes.erase (note);
                    // The second test covers a release whose note-on came before the hook was
                    // active: nothing is latched, so no empty chord is posted.
                    if (midiFillHeldNotes.empty() && ! midiFillLatchedNotes.empty())
                    {
                        taken.assign (midiFillLatchedNotes.begin(), midiFillLatchedNotes.end());
                        midiFillLatchedNotes.clear();
                    }
                }
            }
        }
        if (! taken.empty())
            juce::MessageManager::callAsync ([safe, taken] {
                if (auto* mc = safe.getComponent())
                    mc->completeMidiFill (taken);
            });
    }

    // 3: step record.
    if (noteOn)
    {
        // This check only decides whether a task is worth posting. The task checks again, since
        // the hook may be cleared in between.
        bool record = false;
        {
            const std::lock_guard<std::mutex> lock (stepRecordHookMutex);
            record = stepRecordHookActive && screenKeyboardHooks.stepRecord != nullptr;
        }
        if (record)
            juce::MessageManager::callAsync ([safe, note] {
                if (auto* mc = safe.getComponent())
                {
                    // The hook is copied under the lock and called after it. std::mutex is not
                    // recursive, so a hook that led to clearStepRecordHook while the lock was held
                    // would lock it twice on one thread.
                    std::function<void (int)> hook;
                    {
                        const std::lock_guard<std::mutex> lock (mc->stepRecordHookMutex);
                        if (mc->stepRecordHookActive)
                            hook = mc->screenKeyboardHooks.stepRecord;
                    }
                    if (hook)
                        hook (note);
                }
            });
    }

    // 4: the arpeggiator consumes the note. The hook belongs to the panel, which may close before
    // the message runs: the message reads it again under the lock and calls what is there then.
    {
        // The decision to consume is made here, on the MIDI thread. If the panel closes before the
        // task runs, the note is dropped and does not fall back to live play.
        bool arpeggiatorTakes = false;
        {
            const std::lock_guard<std::mutex> lock (arpeggiatorInputHookMutex);
            arpeggiatorTakes = arpeggiatorInputHookActive && screenKeyboardHooks.arpeggiatorInput != nullptr;
        }
        if (arpeggiatorTakes)
        {
            juce::MessageManager::callAsync ([safe, note, noteOn] {
                if (auto* mc = safe.getComponent())
                {
                    // Copied under the lock and called outside it, as for step record, so the hook
                    // is free to clear itself.
                    std::function<void (int, bool)> current;
                    {
                        const std::lock_guard<std::mutex> lock (mc->arpeggiatorInputHookMutex);
                        if (mc->arpeggiatorInputHookActive)
                            current = mc->screenKeyboardHooks.arpeggiatorInput;
                    }
                    if (current)
                        current (note, noteOn);
                }
            });
            return;
        }
    }

    // 5: live play.
    if (! livePlayActive)
        return;
    if (noteOn)
        juce::MessageManager::callAsync ([safe, note, velocity] {
            if (auto* mc = safe.getComponent())
                mc->runLiveNoteOn (note, velocity);
        });
    else
        juce::MessageManager::callAsync ([safe, note] {
            if (auto* mc = safe.getComponent())
                mc->runLiveNoteOff (note);
        });
}

// Counts distinct pitch classes, so octave doublings do not make a chord: 60 and 72 both give 0
// and are ignored, while 60 and 64 give 0 and 4 and go on.
void MainComponent::completeMidiFill (const std::vector<int>& taken)
{
    std::set<int> pitchClasses;
    for (int n : taken)
        pitchClasses.insert (n % 12);
    if (pitchClasses.size() < 2)
        return;
    const int chordId = recognizeChord (taken);

    // The target moves on before the panel hears of the chord, so the highlight it draws marks the
    // slot the next chord fills.
    std::function<void (int, int)> hook;
    int slot = 0;
    {
        const std::lock_guard<std::mutex> lock (midiFillHookMutex);
        if (! midiFillHookActive || ! screenKeyboardHooks.midiFill)
            return;
        hook = screenKeyboardHooks.midiFill;
        slot = midiFillTargetSlot;
        // The target steps 0, 1, 2, 3 and back to 0. An id below 2 leaves it in place, so the next
        // chord goes to the same slot; the hook is still told of the result.
        if (chordId >= 2)
            midiFillTargetSlot = slot >= 3 ? 0 : slot + 1;
    }
    // Called with the slot read before the step, and after the lock is released, so the hook may
    // itself take midiFillHookMutex.
    hook (slot, chordId);
}

void MainComponent::runLiveNoteOn (int note, int velocity)
{
    // Live play may have been switched off between the posting of this note and its arrival here.
    if (! livePlayActive)
        return;
    const int i = findSampleForNote (note, velocity);
    if (i >= 0 && i < (int) samples.size())
    {
        // Must come before noteOn, so that the voice starts on the loop as it now stands and not
        // on an outdated preview.
        prepareLivePreview (i);
        playbackEngine.noteOn (note, i, velocity);
        showLiveSampleOnCards (i);
    }
    else
        setStatusLine ("Live Play: no playable sample mapped.");
}

// Does not test livePlayActive, unlike the note-on: a release that arrives after live play went
// off still reaches the engine.
void MainComponent::runLiveNoteOff (int note)
{
    playbackEngine.noteOff (note);
}

void MainComponent::prepareLivePreview (int sampleIndex)
{
    if (auto* card = cardForSampleIndex (sampleIndex))
        card->ensureLoopPreviewCurrent();
}

void MainComponent::renderPreviewsNearView()
{
    for (auto& card : cards)
        card->renderDeferredPreviewIfNear();
}

void MainComponent::showLiveSampleOnCards (int sampleIndex)
{
    // Cards are matched by the address of their sample. An index out of range gives null, which
    // matches no card, so every mark goes out.
    const SampleModel* played = sampleIndex >= 0 && sampleIndex < (int) samples.size() ? &samples[(size_t) sampleIndex] : nullptr;
    for (auto& card : cards)
        card->setPlaybackState (2, &card->sample() == played);
    // Tells the preview end watch that the marks belong to live notes, so it sets them back to the
    // preview's state once the voices have faded.
    liveMarkShown = played != nullptr;
    // Nothing reports the note's end: its release fades out on the audio thread.
    watchPreviewEnd();
}

//==================================================================================================
// Live play on and off, and the engine's settings.

void MainComponent::setLivePlayActive (bool on)
{
    // Switching on while the Autosampler is shown ends up as off too, but leaves sounding voices
    // and open inputs alone.
    if (! on || autosamplerShown)
    {
        livePlayActive = false;
        playbackEngine.setLivePlayEnabled (false);
        if (! on)
        {
            stopLiveVoices();
            // The Autosampler is fed from the same open inputs, so they stay open while it is
            // shown.
            if (! autosamplerShown)
                closeOpenedMidiInputs();
        }
        livePlayToggle.setToggleState (false, juce::dontSendNotification);
        updateMidiRouteStatus();
        return;
    }

    // The list comes first: openSelectedMidiInputs looks the selection up in the ids rebuilt here.
    refreshMidiInputList();
    if (! openSelectedMidiInputs())
    {
        livePlayActive = false;
        livePlayToggle.setToggleState (false, juce::dontSendNotification);
        setStatusLine ("Live sampler: no valid MIDI input selected.");
        return;
    }
    for (auto& card : cards)
        card->rebuildLoopPreview();
    playbackEngine.setLiveSamples (&samples);
    playbackEngine.setLivePlayEnabled (true);
    pushLivePlaySettingsToEngine();
    // Set after the engine has its samples and settings. The inputs are already open by now, and
    // when live play was off, notes arriving earlier are dropped by the routing.
    livePlayActive = true;
    livePlayToggle.setToggleState (true, juce::dontSendNotification);

    if (samples.empty())
        setStatusLine ("Live Play active, but no samples loaded.");
    else if (openMidiInputCount <= 0)
        setStatusLine ("Live Play active (screen keyboard, no hardware MIDI).");
    else
        setStatusLine ("Live Play active (MIDI inputs open: " + juce::String (openMidiInputCount) + ").");
    updateMidiRouteStatus();
}

void MainComponent::pushLivePlaySettingsToEngine()
{
    const int id = liveModeCombo.getSelectedId();
    // Combo ids 2 and 3 become modes 1 and 2; id 1, or no selection, becomes 0.
    const int liveMode = id == 2 ? 1 : id == 3 ? 2 : 0;
    // Off is 0, low 1, mid 2 and high 3. Mid is the fallback, so the engine gets 2 when no button
    // is lit.
    const int reverb = reverbOffButton.getToggleState() ? 0 : reverbLowButton.getToggleState() ? 1 : reverbHighButton.getToggleState() ? 3 : 2;
    // The limits hold whatever range the sliders have: an attack of 0 is sent as 1, a release of
    // 3000 as 2000.
    playbackEngine.setLivePlaySettings (liveMode, fadeInToggle.getToggleState(), fadeOutToggle.getToggleState(), reverb,
                                        (float) juce::jlimit (1.0, 120.0, attackSlider.getValue()),
                                        (float) juce::jlimit (40.0, 2000.0, releaseSlider.getValue()));
}

void MainComponent::refreshLivePlayModeButtonColours()
{
    for (auto* b : { &reverbOffButton, &reverbLowButton, &reverbMidButton, &reverbHighButton })
        colourSegmentButton (*b, b->getToggleState());
}

void MainComponent::updateMidiRouteStatus()
{
    // The Autosampler is tested first, as in the message routing, where it takes the notes even if
    // live play is on.
    if (autosamplerShown)
    {
        const juce::String who = autosampler == nullptr             ? "Autosampler"
                                 : autosampler->sourceIsHardwareMode ? "Autosampler Hardware"
                                                                     : "Autosampler Plugin";
        setStatusLine ("MIDI Route: " + who + " active. Tip: use Loop/One Shot in Autosampler below.");
    }
    else if (livePlayActive)
        setStatusLine ("MIDI Route: Editor Live Play (" + juce::String (openMidiInputCount) + " input(s)).");
    else
        setStatusLine ("MIDI Route: Off");
}

void MainComponent::stopLiveVoices()
{
    playbackEngine.killAllVoices();
    // Cleared along with the marks, so the preview end watch has no live marks left to set back.
    liveMarkShown = false;
    const int mode = playbackEngine.playbackMode();
    for (auto& card : cards)
        card->setPlaybackState (mode, false);
}

void MainComponent::stopAllPlayback (bool alsoStopLivePlay)
{
    playbackEngine.stop();
    stopLiveVoices();
    if (alsoStopLivePlay)
        setLivePlayActive (false);
}

void MainComponent::setSwitchEnabled (juce::ToggleButton& toggle, bool enabled)
{
    toggle.setEnabled (enabled);
    const float alpha = enabled ? 1.0f : disabledSwitchAlpha;
    // JUCE keeps a component's alpha in 8 bits, so the value read back is rounded: 0.45 returns as
    // 115/255, about 0.451. A tolerance of half a step treats that as unchanged and avoids a
    // needless setAlpha.
    if (std::abs (toggle.getAlpha() - alpha) > 0.5f / 255.0f)
        toggle.setAlpha (alpha);
}

void MainComponent::refreshRoundRobinPlayToggle()
{
    if (hasRoundRobinSamples())
        setSwitchEnabled (roundRobinToggle, true);
    else
    {
        setSwitchEnabled (roundRobinToggle, false);
        // The toggle is set without notification, so its handler does not run and the flag has to
        // be cleared here. When round robin samples return, the switch is enabled again but stays
        // off.
        livePlayRoundRobinEnabled = false;
        roundRobinToggle.setToggleState (false, juce::dontSendNotification);
    }
    roundRobinCounters.clear();
}

//==================================================================================================
// MIDI inputs.

void MainComponent::refreshMidiInputList()
{
    const int selectedIndex = midiInCombo.getSelectedItemIndex();
    // Remembered by id and not by position, because a device that comes or goes shifts the rows.
    const juce::String remembered = selectedIndex >= 0 ? midiInputItemIds[selectedIndex] : juce::String();

    // Item i has the id i + 1.
    std::vector<std::pair<juce::String, int>> items;
    juce::StringArray ids;
    const auto add = [&items, &ids] (const juce::String& text, const juce::String& id) {
        // The size is read before the item is added, so the first id is 1. The two lists must grow
        // together: a row index in the combo is also the index into midiInputItemIds.
        items.emplace_back (text, (int) items.size() + 1);
        ids.add (id);
    };
    const auto devices = availableMidiInputs();
    if (devices.isEmpty())
        add ("Screen keyboard (no hardware)", virtualInputId);
    else
    {
        add ("All MIDI Inputs", allInputsId);
        for (const auto& d : devices)
            add (d.name.isNotEmpty() ? d.name : d.identifier, d.identifier);
    }
    // Every undo and redo turns live play off and on again: the same inputs stay as shown.
    midiInputItemIds = ids;
    showComboItems (midiInCombo, items);
    // If the remembered device has gone, indexOf gives -1 and the selection falls back to row 0,
    // "All MIDI Inputs".
    const int again = devices.isEmpty() ? 0 : midiInputItemIds.indexOf (remembered);
    midiInCombo.setSelectedItemIndex (again >= 0 ? again : 0, juce::dontSendNotification);
    for (juce::Component* c : { (juce::Component*) &midiInCombo, (juce::Component*) &rescanMidiButton, (juce::Component*) &livePlayToggle })
        c->setEnabled (true);
}

namespace
{
// Adds to openedMidiInputs only on success and leaves openMidiInputCount to the caller. The window
// is the callback, so messages arrive in handleIncomingMidiMessage once start has been called.
bool openInputInto (MainComponent& mc, const juce::String& identifier)
{
    auto input = juce::MidiInput::openDevice (identifier, &mc);
    if (input == nullptr)
        return false;
    input->start();
    auto opened = std::make_unique<MainComponent::OpenedMidiInput>();
    opened->input = std::move (input);
    mc.openedMidiInputs.push_back (std::move (opened));
    return true;
}
} // namespace

// Partial success is enough: with three devices of which one fails to open, the count is 2 and the
// result true.
bool MainComponent::openAllMidiInputs()
{
    int count = 0;
    for (const auto& d : availableMidiInputs())
        if (openInputInto (*this, d.identifier))
            ++count;
    openMidiInputCount = count;
    return count > 0;
}

bool MainComponent::openSelectedMidiInputs()
{
    // Closing first keeps a device from being opened twice, which would deliver each of its notes
    // twice.
    closeOpenedMidiInputs();
    const int index = midiInCombo.getSelectedItemIndex();
    if (index < 0 || index >= midiInputItemIds.size())
        return false;
    const auto id = midiInputItemIds[index];
    // Success with no input open: live play can then run from the screen keyboard alone.
    if (id == virtualInputId)
    {
        openMidiInputCount = 0;
        return true;
    }
    if (id == allInputsId)
        return openAllMidiInputs();
    if (openInputInto (*this, id))
    {
        openMidiInputCount = 1;
        return true;
    }
    // The chosen device did not open, so whatever else is available is tried before giving up.
    return openAllMidiInputs();
}

void MainComponent::closeOpenedMidiInputs()
{
    for (auto& opened : openedMidiInputs)
    {
        const std::lock_guard<std::mutex> lock (opened->lock);
        opened->running = false;
        if (opened->input != nullptr)
            opened->input->stop();
    }
    // Cleared only after the loop, when each lock has been released: destroying an entry also
    // destroys its mutex.
    openedMidiInputs.clear();
    openMidiInputCount = 0;
}

void MainComponent::onMidiInputChanged()
{
    // With neither listener active, the choice just stays in the combo and is read when live play
    // is next switched on.
    if (livePlayActive || autosamplerShown)
        openSelectedMidiInputs();
    updateMidiRouteStatus();
}

void MainComponent::onRescanMidiInputs()
{
    refreshMidiInputList();
    if (livePlayActive || autosamplerShown)
        openSelectedMidiInputs();
    updateMidiRouteStatus();
    setStatusLine ("MIDI inputs rescanned.");
}

// Takes the mutex that the MIDI thread and completeMidiFill read the hook under. Once this
// returns, no new copy of the hook can be taken, and a chord already posted finds the flag false
// and is dropped.
void MainComponent::clearMidiFillHook()
{
    const std::lock_guard<std::mutex> lock (midiFillHookMutex);
    screenKeyboardHooks.midiFill = nullptr;
    midiFillHookActive = false;
}

// Each hook has its own mutex, so clearing this one does not wait for the other two.
void MainComponent::clearStepRecordHook()
{
    const std::lock_guard<std::mutex> lock (stepRecordHookMutex);
    screenKeyboardHooks.stepRecord = nullptr;
    stepRecordHookActive = false;
}

void MainComponent::clearArpeggiatorInputHook()
{
    const std::lock_guard<std::mutex> lock (arpeggiatorInputHookMutex);
    screenKeyboardHooks.arpeggiatorInput = nullptr;
    arpeggiatorInputHookActive = false;
}
