/*
 * Saves the settings of the autosampler screen as one property object and applies such an object
 * back to the screen. Saving reads the controls and adds plugin state as Base64 text. Loading
 * replaces missing or malformed entries with defaults, or leaves the control alone. Its order
 * matters: filters are set before the chooser is refreshed, the chooser before the plugin is
 * reselected, and the plugin before its state is decoded, since state is accepted only when loaded
 * and stored identifiers match. Both directions report plugin state problems through
 * profilePluginStateNote.
 */
#include "autosampler/screen/AutosamplerComponent.h"

#include "base/Arithmetic.h"
#include "base/JsonValues.h"

#include <optional>

namespace
{
/** The stored value, made safe for the casts below: a number (or numeric text) that is not finite
    gives the fallback, a double is kept within the int range (casting 1e300 to int is undefined),
    and an array or object where a plain value belongs gives the fallback. */
juce::var valueOr (const juce::DynamicObject& o, const char* key, const juce::var& fallback)
{
    // An absent key reads as a void var, so it ends in the same fallback as a malformed value.
    const auto v = o.getProperty (key);
    if (v.isVoid() || v.isArray() || v.isObject())
        return fallback;
    // The type of the fallback decides how the value is read. With a bool fallback, a stored value
    // that numberAs cannot turn into a bool gives the default.
    if (fallback.isBool())
        return numberAs<bool> (v).value_or ((bool) fallback);
    // Text is parsed as a number only when the fallback is not text itself: "4.5" against 4.0
    // becomes 4.5, while "30,60" against a string fallback is returned unchanged below.
    if (v.isDouble() || (v.isString() && ! fallback.isString()))
    {
        const auto number = finiteNumberOf (v);
        if (! number.has_value())
            return fallback;
        // The result stays a double, so 0.25 keeps its fraction, while 1e300 becomes 2147483647
        // and can then be cast to int.
        return std::clamp (*number, (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max());
    }
    // Integers get here without clamping, 64-bit ones included, so callers still have to limit
    // them to their own range.
    return v;
}

// Tells an absent key from a stored value. applyProfileState uses it for controls that keep their
// current setting when the profile does not mention them, where valueOr alone would force a
// default.
bool present (const juce::DynamicObject& o, const char* key) { return ! o.getProperty (key).isVoid(); }

// Standard Base64 (A-Z, a-z, 0-9, "+", "/", "=" padding), as the profile files carry it; the memory
// block's own encoding is a different format that the reader below would not take.
juce::String encodeState (const juce::MemoryBlock& block)
{
    return block.isEmpty() ? juce::String() : juce::Base64::toBase64 (block.getData(), block.getSize());
}

bool decodeState (const juce::String& text, juce::MemoryBlock& out)
{
    // Passing false makes the stream replace what the block held instead of appending to it. The
    // stream trims the block to the bytes written when it is destroyed, so the size of out is
    // right only once this function has returned.
    juce::MemoryOutputStream stream (out, false);
    return juce::Base64::convertFromBase64 (stream, text);
}
} // namespace

// Builds the profile object from the current controls. Must run where the controls may be read,
// and may ask the plugins for their state, which takes pluginAudioLock. A plugin that gives no
// state does not stop the save: the problem goes to the log or to profilePluginStateNote, and the
// other settings are still returned.
juce::var AutosamplerComponent::captureProfileState()
{
    // Held as a raw pointer until the return wraps it in a var, which takes the reference that
    // keeps it alive. An early return added in between would leak it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("sourceIsHardwareMode", hardwareSource);
    o->setProperty ("easyWorkflowMode", easyWorkflow);
    o->setProperty ("rangeStart", (int) noteRangeSlider.getMinValue());
    o->setProperty ("rangeEnd", (int) noteRangeSlider.getMaxValue());
    o->setProperty ("noteStep", noteSpacingCombo.getSelectedId());
    // Only id 2 counts as the other convention, so a combo with nothing selected (id 0) is saved
    // as true, the same value loading assumes for a missing key.
    o->setProperty ("middleCIs3", middleCCombo.getSelectedId() != 2);
    o->setProperty ("sustainSeconds", sustainSlider.getValue());
    o->setProperty ("velocityLayersEnabled", velocityLayersToggle.getToggleState());
    o->setProperty ("singleVelocity", (int) velocitySlider.getValue());
    o->setProperty ("velocityLayerValues", velocityListEditor.getText());
    o->setProperty ("tailFast", shortTailButton.getToggleState());
    o->setProperty ("shortTailFadeSeconds", fadeSlider.getValue());
    o->setProperty ("offlineMidiLegacy095ListOnly", legacyMidiToggle.getToggleState());
    o->setProperty ("offlineSamplePlayerThrottle", extendedGapToggle.getToggleState());
    o->setProperty ("loopRenderMode", loopMode);
    o->setProperty ("loopFindAlgorithm", getLoopFindAlgorithmName());
    o->setProperty ("helixBlendPreset", helixBlendPreset);
    o->setProperty ("midiChannel", midiChannelCombo.getSelectedId());
    o->setProperty ("monitorEnabled", monitorToggle.getToggleState());
    o->setProperty ("hardwareMonoInput", monoToggle.getToggleState());
    o->setProperty ("pluginIdentifier", pluginLayers->loadedPluginIdentifier);
    o->setProperty ("pluginName", pluginLayers->loadedPluginName);
    o->setProperty ("pluginInstrumentLayerEnabled", secondLayerToggle.getToggleState());
    o->setProperty ("pluginIdentifierLayer2", pluginLayers->loadedLayer2Identifier);
    o->setProperty ("pluginLayer1Mix", layer1MixSlider.getValue());
    o->setProperty ("pluginLayer2Mix", layer2MixSlider.getValue());
    // Cleared first so that a note from an earlier save or load cannot be reported for this one.
    profilePluginStateNote.clear();
    // With the hardware source the identifiers above are still saved, but no plugin is asked for
    // its state and no state keys are written.
    if (! hardwareSource)
    {
        juce::MemoryBlock first, second;
        {
            // Held for the two in-process reads only. The scope closes before the isolated host is
            // asked for its state below, so the lock is not kept during that request.
            const juce::ScopedLock lock (pluginLayers->pluginAudioLock);
            // A plugin that refuses its state leaves it out of the profile; the rest is saved.
            auto take = [this] (juce::AudioPluginInstance* instance, juce::MemoryBlock& state)
            {
                if (instance == nullptr)
                    return;
                if (auto failure = guardPluginCallOn (instance, "getStateInformation",
                                                    [&] { instance->getStateInformation (state); }))
                {
                    // A call that failed part way may have left bytes in the block. Emptying it
                    // makes the isEmpty checks below treat the layer as having given nothing, so
                    // layer 1 can fall back to its kept state.
                    state.reset();
                    pluginCatalogue->appendHostDiagnosticsLog ("profile state: " + failure->describe());
                }
            };
            take (layer1Instance(), first);
            take (layer2Instance(), second);
        }
        // Layer 1 never loses the state a profile gave it: a plugin that runs only in the isolated
        // host gives its state from there, and one that cannot give its own keeps the stored one.
        const auto& name = pluginLayers->loadedPluginName;
        // No in-process instance exists in this case, so first is still empty and the state has to
        // come from the isolated host. A problem can come with bytes or without, hence the two
        // wordings of the note.
        if (layer1Instance() == nullptr && pluginLayers->isolatedOnly)
        {
            juce::String problem;
            first = pluginLayers->isolatedPluginStateForSave (problem);
            if (problem.isNotEmpty())
                profilePluginStateNote = first.isEmpty()
                                             ? "No plugin state saved for " + name + ": " + problem + "."
                                             : "Plugin state of " + name + " saved as the profile gave it: " + problem + ".";
        }
        else if (layer1Instance() != nullptr && first.isEmpty())
        {
            // Reached when the plugin failed the call or returned no bytes. Without this step,
            // loading a profile and saving it again would drop the layer 1 state. If no state was
            // kept either, the key is left out without a note.
            first = pluginLayers->getProfilePluginState();
            if (! first.isEmpty())
                profilePluginStateNote = "Plugin state of " + name + " saved as the profile gave it: the plugin gave none of its own.";
        }
        if (profilePluginStateNote.isNotEmpty())
            statusLabel.setText (profilePluginStateNote, juce::dontSendNotification);
        // An empty state leaves the key out. On load the missing key makes decoded return nothing,
        // so the plugin keeps its current state instead of receiving an empty one.
        if (! first.isEmpty())
            o->setProperty ("pluginStateBase64", encodeState (first));
        if (! second.isEmpty())
            o->setProperty ("pluginStateLayer2Base64", encodeState (second));
    }
    o->setProperty ("namingBase", nameEditor.getText());
    // Combo boxes are stored by item id, not by text, so renumbering the items would change the
    // meaning of saved profiles.
    o->setProperty ("namingSeparator", separatorCombo.getSelectedId());
    o->setProperty ("namingNoteSuffix", suffixCombo.getSelectedId());
    o->setProperty ("easyRangeStartNote", startNoteCombo.getSelectedId());
    o->setProperty ("easyRangeStartOctave", startOctaveCombo.getSelectedId());
    o->setProperty ("easyRangeEndNote", endNoteCombo.getSelectedId());
    o->setProperty ("easyRangeEndOctave", endOctaveCombo.getSelectedId());
    o->setProperty ("filterVst3", filterVst3Toggle.getToggleState());
    o->setProperty ("filterAu", filterAuToggle.getToggleState());
    o->setProperty ("filterClap", filterClapToggle.getToggleState());
    o->setProperty ("filterVst2", filterVst2Toggle.getToggleState());
    o->setProperty ("experimentalVst3LoadGate", pluginCatalogue->experimentalVst3LoadGate);
    o->setProperty ("experimentalVst3InitWorker", pluginCatalogue->experimentalVst3InitWorker);
    o->setProperty ("pluginUiHalf", clapUiHalfScaleToggle.getToggleState());
    o->setProperty ("roundRobinEnabled", roundRobinToggle.getToggleState());
    o->setProperty ("zoneSmoothingEnabled", zoneSmoothingToggle.getToggleState());
    juce::Array<juce::var> slots;
    // The position in the array is the slot's identity: loading puts element 0 into slot 0 and
    // element 1 into slot 1.
    for (const auto& slot : roundRobinSlots)
    {
        auto* s = new juce::DynamicObject();
        s->setProperty ("parameterIndex", slot.parameterIndex);
        s->setProperty ("clapMapped", slot.clapMapped);
        // An id of 2147483649 is written as -2147483647; clapParamIdFromStored turns it back.
        s->setProperty ("clapParamId", (int) (juce::int32) slot.clapParamId); // the stored form is the signed 32-bit value
        s->setProperty ("clapPlainMin", slot.clapPlainMin);
        s->setProperty ("clapPlainMax", slot.clapPlainMax);
        s->setProperty ("parameterName", slot.parameterName);
        s->setProperty ("midiFrom", slot.midiFrom);
        s->setProperty ("midiTo", slot.midiTo);
        s->setProperty ("steps", slot.steps);
        s->setProperty ("hardwareMidiCc", slot.hardwareMidiCc);
        s->setProperty ("targetLayer", slot.targetLayer);
        slots.add (juce::var (s));
    }
    o->setProperty ("roundRobinSlots", slots);
    return juce::var (o);
}

// Reverses the signed form written by captureProfileState and also takes ids stored as plain
// positive numbers. Stored -2147483647 plus 4294967296 gives 2147483649, and -1 gives 4294967295.
// Zero, and whatever is still outside 1 to 4294967295 after that addition, gives 0.
juce::uint32 AutosamplerComponent::clapParamIdFromStored (juce::int64 stored)
{
    // Ids from 2^31 up are written as negative signed values; read them back as the unsigned id.
    if (stored < 0)
        stored += (juce::int64) 1 << 32;
    return stored < 1 || stored > 0xffffffffLL ? 0u : (juce::uint32) stored;
}

// Applies a profile in a fixed order. Returns false, with no setting changed, if the value is not
// an object or a job is running. True means the profile was accepted, not that everything was
// restored: a missing plugin or a refused state is reported through the status line or the log and
// still returns true.
bool AutosamplerComponent::applyProfileState (const juce::var& state)
{
    const auto* o = objectIn (state);
    if (o == nullptr)
        return false;
    // Checked before the first control is touched, so a refusal cannot leave a profile half
    // applied.
    if (isBusyLocked())
    {
        statusLabel.setText ("Stop autosampling before loading a profile.", juce::dontSendNotification);
        return false;
    }
    // Posted messages can outlive the screen. They hold this pointer, which becomes null when the
    // component is deleted, instead of a raw this.
    juce::Component::SafePointer<AutosamplerComponent> safe (this);
    // Takes a pointer to the button member, not the button itself, so the button is looked up only
    // after the screen is known to exist. The handlers run on later message turns, in the order
    // posted, so code further down must not rely on their effects.
    auto postClick = [safe] (juce::TextButton AutosamplerComponent::*button)
    {
        juce::MessageManager::callAsync ([safe, button]
        {
            // The button's own handler, run on this message turn (a triggered click would wait one more).
            if (safe != nullptr)
                if (auto& handler = (safe.getComponent()->*button).onClick)
                    handler();
        });
    };

    // 1. Plain keys.
    const bool wantHardware = (bool) valueOr (*o, "sourceIsHardwareMode", false);
    // Posted only on a difference, so loading a profile with the current source does not start a
    // source switch.
    if (wantHardware != hardwareSource)
        postClick (wantHardware ? &AutosamplerComponent::hardwareSourceButton : &AutosamplerComponent::pluginSourceButton);
    setEasyWorkflowMode ((bool) valueOr (*o, "easyWorkflowMode", true));
    postClick ((bool) valueOr (*o, "middleCIs3", true) ? &AutosamplerComponent::middleCC3Button : &AutosamplerComponent::middleCC4Button);
    // Both ends are limited to MIDI notes 0 to 127 before they are compared.
    const int start = juce::jlimit (0, 127, (int) valueOr (*o, "rangeStart", 36));
    const int end = juce::jlimit (0, 127, (int) valueOr (*o, "rangeEnd", 96));
    // Keeps the end above the start where there is room: a stored 80 to 40 becomes 80 to 81. At
    // the top, a start of 127 gives 127 to 127, because the end may not pass the last note.
    noteRangeSlider.setMinAndMaxValues (start, end > start ? end : juce::jmin (start + 1, 127), juce::dontSendNotification);
    noteSpacingCombo.setSelectedId ((int) valueOr (*o, "noteStep", 6), juce::dontSendNotification);
    sustainSlider.setValue ((double) valueOr (*o, "sustainSeconds", 4.0), juce::dontSendNotification);
    // The other toggles here are set silently. This one notifies synchronously, so on a change its
    // listeners have run before the velocity values below are filled in.
    velocityLayersToggle.setToggleState ((bool) valueOr (*o, "velocityLayersEnabled", false), juce::sendNotificationSync);
    velocitySlider.setValue ((int) valueOr (*o, "singleVelocity", 110), juce::dontSendNotification);
    velocityListEditor.setText (valueOr (*o, "velocityLayerValues", "30,60,90,110").toString(), false);
    // The tail choice is a pair of buttons, and the handler is posted only if the wanted one is
    // not already on.
    if ((bool) valueOr (*o, "tailFast", true))
    {
        if (! shortTailButton.getToggleState())
            postClick (&AutosamplerComponent::shortTailButton);
    }
    else if (! trueZeroButton.getToggleState())
    {
        postClick (&AutosamplerComponent::trueZeroButton);
    }
    fadeSlider.setValue ((double) valueOr (*o, "shortTailFadeSeconds", 0.25), juce::dontSendNotification);
    legacyMidiToggle.setToggleState ((bool) valueOr (*o, "offlineMidiLegacy095ListOnly", false), juce::dontSendNotification);
    extendedGapToggle.setToggleState ((bool) valueOr (*o, "offlineSamplePlayerThrottle", false), juce::dontSendNotification);
    setLoopMode ((bool) valueOr (*o, "loopRenderMode", true));
    setLoopFindAlgorithm (valueOr (*o, "loopFindAlgorithm", "helix").toString());
    setHelixBlendPreset ((int) valueOr (*o, "helixBlendPreset", 3));
    midiChannelCombo.setSelectedId ((int) valueOr (*o, "midiChannel", 1), juce::dontSendNotification);
    monitorToggle.setToggleState ((bool) valueOr (*o, "monitorEnabled", true), juce::dontSendNotification);
    // The toggles were set without notification, so monitorOn and monoCapture are copied by hand.
    // Both must be up to date before syncHardwareTogglesToRealtime is called.
    monitorOn = monitorToggle.getToggleState();
    monoToggle.setToggleState ((bool) valueOr (*o, "hardwareMonoInput", false), juce::dontSendNotification);
    monoCapture = monoToggle.getToggleState();
    syncHardwareTogglesToRealtime();
    nameEditor.setText (valueOr (*o, "namingBase", "").toString(), false);
    separatorCombo.setSelectedId ((int) valueOr (*o, "namingSeparator", 1), juce::dontSendNotification);
    suffixCombo.setSelectedId ((int) valueOr (*o, "namingNoteSuffix", 1), juce::dontSendNotification);
    startNoteCombo.setSelectedId ((int) valueOr (*o, "easyRangeStartNote", 1), juce::dontSendNotification);
    startOctaveCombo.setSelectedId ((int) valueOr (*o, "easyRangeStartOctave", 2), juce::dontSendNotification);
    endNoteCombo.setSelectedId ((int) valueOr (*o, "easyRangeEndNote", 1), juce::dontSendNotification);
    endOctaveCombo.setSelectedId ((int) valueOr (*o, "easyRangeEndOctave", 7), juce::dontSendNotification);
    filterVst3Toggle.setToggleState ((bool) valueOr (*o, "filterVst3", true), juce::dontSendNotification);
    // The AU filter is switched off whatever the profile holds.
    filterAuToggle.setToggleState (false, juce::dontSendNotification);
    filterClapToggle.setToggleState ((bool) valueOr (*o, "filterClap", true), juce::dontSendNotification);
    auto& catalogue = *pluginCatalogue;
    // The current flag is the fallback for both experimental settings, so a profile without these
    // keys leaves them as they are. They are set before savePluginHostFlags is called below.
    catalogue.experimentalVst3LoadGate = (bool) valueOr (*o, "experimentalVst3LoadGate", catalogue.experimentalVst3LoadGate);
    catalogue.experimentalVst3InitWorker = (bool) valueOr (*o, "experimentalVst3InitWorker", catalogue.experimentalVst3InitWorker);
    clapUiHalfScaleToggle.setToggleState ((bool) valueOr (*o, "pluginUiHalf", false), juce::dontSendNotification);

    // 2-4.
    refreshPluginChooser();
    catalogue.savePluginHostFlags();
    // From here to the mix sliders, an absent key leaves the control untouched, unlike the plain
    // keys above, which go to a fixed default.
    if (present (*o, "pluginInstrumentLayerEnabled"))
        secondLayerToggle.setToggleState ((bool) valueOr (*o, "pluginInstrumentLayerEnabled", false), juce::dontSendNotification);
    if (present (*o, "pluginLayer1Mix"))
        layer1MixSlider.setValue ((double) valueOr (*o, "pluginLayer1Mix", layer1MixSlider.getValue()), juce::dontSendNotification);
    if (present (*o, "pluginLayer2Mix"))
        layer2MixSlider.setValue ((double) valueOr (*o, "pluginLayer2Mix", layer2MixSlider.getValue()), juce::dontSendNotification);
    syncLayerMixFromSliders();
    refreshLayer2ToggleTooltip();
    roundRobinToggle.setToggleState ((bool) valueOr (*o, "roundRobinEnabled", false), juce::dontSendNotification);
    zoneSmoothingToggle.setToggleState ((bool) valueOr (*o, "zoneSmoothingEnabled", false), juce::dontSendNotification);

    // 5. Round Robin slots: From and To stay MIDI values, steps stay within what gives new values.
    if (const auto* slots = o->getProperty ("roundRobinSlots").getArray())
    {
        // At most two elements are read. A shorter array, or an element that is not an object,
        // leaves the matching slot with its earlier values.
        for (int k = 0; k < juce::jmin (2, slots->size()); ++k)
        {
            const auto* e = objectIn ((*slots)[k]);
            if (e == nullptr)
                continue;
            auto& slot = roundRobinSlots[(size_t) k];
            slot.parameterIndex = (int) valueOr (*e, "parameterIndex", 0);
            slot.clapMapped = (bool) valueOr (*e, "clapMapped", false);
            // Read as 64 bits because an id may also be stored as a positive number above the int
            // range.
            slot.clapParamId = clapParamIdFromStored ((juce::int64) valueOr (*e, "clapParamId", 0));
            slot.clapPlainMin = (double) valueOr (*e, "clapPlainMin", 0.0);
            slot.clapPlainMax = (double) valueOr (*e, "clapPlainMax", 1.0);
            slot.parameterName = valueOr (*e, "parameterName", "").toString();
            slot.midiFrom = RoundRobinSlot::clampValue ((int) valueOr (*e, "midiFrom", 0));
            slot.midiTo = RoundRobinSlot::clampValue ((int) valueOr (*e, "midiTo", 0));
            slot.steps = RoundRobinSlot::clampSteps ((int) valueOr (*e, "steps", 0));
            // Without the key the slot keeps its controller number; with it, the value is held to
            // -1 to 127, and an unusable one becomes -1.
            if (present (*e, "hardwareMidiCc"))
                slot.hardwareMidiCc = juce::jlimit (-1, 127, (int) valueOr (*e, "hardwareMidiCc", -1));
            // Only 2 selects the second layer; every other value, such as 0 or 7, becomes layer 1.
            slot.targetLayer = (int) valueOr (*e, "targetLayer", 1) == 2 ? 2 : 1;
            refreshRoundRobinSlotLayerLabel (k);
        }
    }
    refreshRoundRobinToggle();

    // 6-7. Reselect the stored plugins.
    auto findItem = [this] (juce::ComboBox& chooser, const juce::Array<int>& map, const juce::String& identifier)
    {
        // Finds the chooser item whose plugin has the stored identifier. The search covers only
        // what the chooser currently lists, so a plugin hidden by the filters is not found.
        for (int i = 0; i < chooser.getNumItems(); ++i)
        {
            const int id = chooser.getItemId (i);
            // Plugin items start at id 2, and map[id - 2] gives the index into
            // chooserDescriptions(): item 5 reads map[3]. Lower ids, and ids past the end of the
            // map, are skipped.
            if (id < 2 || id - 2 >= map.size())
                continue;
            const int index = map[id - 2];
            // The index is checked against the list before use, since the map and the descriptions
            // are separate containers.
            if (index >= 0 && index < chooserDescriptions().size() && chooserDescriptions()[index].createIdentifierString() == identifier)
                return id;
        }
        // Zero is the ComboBox value for no selection and no item can have it, so callers test for
        // id > 0.
        return 0;
    };
    const auto identifier2 = valueOr (*o, "pluginIdentifierLayer2", "").toString();
    // Layer 2 is only selected here, without notification. Loading waits until layer 1 is settled
    // and the second layer is known to be enabled and supported.
    if (identifier2.isNotEmpty() && identifier2 != pluginLayers->loadedLayer2Identifier && layer2Chooser.getNumItems() > 0)
        if (const int id = findItem (layer2Chooser, chooserIndices (2), identifier2); id > 0)
            layer2Chooser.setSelectedId (id, juce::dontSendNotification);
    const auto identifier = valueOr (*o, "pluginIdentifier", "").toString();
    bool pluginMissing = false;
    // If the stored plugin is already in layer 1 it is not loaded again, but its stored state is
    // still applied below.
    if (identifier.isNotEmpty() && identifier != pluginLayers->layer1IdentifierForProfileState())
    {
        // The chooser's change handler loads it through the layers.
        if (const int id = findItem (pluginChooser, chooserIndices (1), identifier); id > 0)
            pluginChooser.setSelectedId (id, juce::sendNotificationSync);
        else
            pluginMissing = true;
    }

    // 8. A stored state goes only into the plugin it was taken from.
    profilePluginStateNote.clear();
    // Returns bytes only if a state is stored, a plugin is loaded and its identifier equals the
    // stored one. The identifier check keeps one plugin's state out of another, for example when
    // the wanted plugin was not found. Only a failed decode is logged; the other cases are
    // ordinary and stay silent.
    auto decoded = [this] (const juce::String& loadedId, const juce::String& storedId, const juce::var& text,
                           const char* failure) -> std::optional<juce::MemoryBlock>
    {
        if (text.isVoid() || text.toString().isEmpty() || loadedId.isEmpty() || loadedId != storedId)
            return std::nullopt;
        juce::MemoryBlock bytes;
        if (! decodeState (text.toString(), bytes))
        {
            pluginCatalogue->appendHostDiagnosticsLog (failure);
            return std::nullopt;
        }
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    };
    auto setInto = [this] (juce::AudioPluginInstance* instance, const juce::MemoryBlock& bytes)
    {
        // Layer 1 has no in-process instance when its plugin runs only in the isolated host; the
        // copy kept by keepProfilePluginState serves that case.
        if (instance == nullptr)
            return;
        const juce::ScopedLock lock (pluginLayers->pluginAudioLock);
        // A plugin that fails on the state is logged and shown on the status line, and the rest of
        // the profile still goes on.
        if (auto failure = guardPluginCallOn (instance, "setStateInformation",
                                            [&] { instance->setStateInformation (bytes.getData(), (int) bytes.getSize()); }))
        {
            pluginCatalogue->appendHostDiagnosticsLog ("applyProfileState: " + failure->describe());
            statusLabel.setText ("Plugin state not restored: " + failure->describe() + ".", juce::dontSendNotification);
        }
    };
    if (const auto bytes = decoded (pluginLayers->layer1IdentifierForProfileState(), identifier, o->getProperty ("pluginStateBase64"),
                                    "applyProfileState: pluginStateBase64 decode failed"))
    {
        // Layer 1 keeps the stored state besides: a plugin that runs only in the isolated host
        // gets it there, and a save keeps it when the plugin cannot give its own.
        juce::String problem;
        // A failure here only sets the note; an in-process instance is still given the bytes
        // directly afterwards.
        if (! pluginLayers->keepProfilePluginState (*bytes, problem))
            profilePluginStateNote = "Plugin state of " + pluginLayers->loadedPluginName + " not applied yet: " + problem + ".";
        setInto (layer1Instance(), *bytes);
    }
    refreshLayer2LoadButtons();
    // Layer 2 needs the toggle on, a setup that supports two layers, a chooser selection and a
    // stored identifier. Otherwise the stored layer 2 state is left unused.
    if (secondLayerToggle.getToggleState() && isDualLayerSupported() && layer2Chooser.getSelectedId() >= 1 && identifier2.isNotEmpty())
    {
        if (layer2Instance() == nullptr)
            pluginLayers->loadSelectedPluginLayer2();
        // Asked again because the load just above may have left no instance.
        if (layer2Instance() != nullptr)
            if (const auto bytes = decoded (pluginLayers->loadedLayer2Identifier, identifier2, o->getProperty ("pluginStateLayer2Base64"),
                                            "applyProfileState: pluginStateLayer2Base64 decode failed"))
                setInto (layer2Instance(), *bytes);
    }

    // 11-12.
    refreshSummaryRow();
    refreshLayer2LoadButtons();
    resized();
    if (profilePluginStateNote.isNotEmpty())
    {
        // Written now and again after the posted clicks, whose summary refresh shares the status line.
        const auto text = profilePluginStateNote;
        statusLabel.setText (text, juce::dontSendNotification);
        // The lambda holds its own copy of the text, because takeProfilePluginStateNote may empty
        // the field before this message runs.
        juce::MessageManager::callAsync ([safe, text]
        {
            if (safe != nullptr)
                safe->statusLabel.setText (text, juce::dontSendNotification);
        });
    }
    // The message uses the stored plugin name and falls back to the identifier for a profile
    // without one.
    if (pluginMissing)
    {
        // Written now and again after the posted clicks, whose summary refresh shares the status line.
        const auto text = "Profile plugin not found: " + valueOr (*o, "pluginName", identifier).toString();
        statusLabel.setText (text, juce::dontSendNotification);
        juce::MessageManager::callAsync ([safe, text]
        {
            if (safe != nullptr)
                safe->statusLabel.setText (text, juce::dontSendNotification);
        });
    }
    return true;
}

// Hands the note over and clears it, so each note is reported once; a second call returns empty
// text until another save or load sets a new one.
juce::String AutosamplerComponent::takeProfilePluginStateNote()
{
    auto note = profilePluginStateNote;
    profilePluginStateNote.clear();
    return note;
}

juce::String AutosamplerComponent::getLoopFindAlgorithmName() const { return loopAlgorithmName(); }
