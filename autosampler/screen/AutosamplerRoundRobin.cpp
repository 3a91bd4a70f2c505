// Round Robin on the Autosampler screen: the popup with its two slot rows, the handlers of the rows,
// the toggle and the setup button, Learn (start here, capture in the timer), the plans a job takes
// and the preview's variation. The slot records are the truth; the rows show them and write them.
// Message thread only, except applyRoundRobinParamTouches, which holds the plugin lock itself.

#include "autosampler/screen/AutosamplerComponent.h"
#include "autosampler/screen/AutosamplerPluginHooks.h"

#include "pluginhost/PluginHost.h"

#include <cmath>

namespace
{
// Only the colour of the button's off state is set here; the text colour is left to the caller.
void setButtonFill (juce::TextButton& b, juce::Colour fill) { b.setColour (juce::TextButton::buttonColourId, fill); }

/** The leading decimal number of a controller field (0 when there is none), clamped to 0..127. */
int leadingControllerNumber (const juce::String& text)
{
    int value = 0;
    for (auto c : text)
    {
        // Reading stops at the first character that is not a digit, so "12ab" gives 12, while "-5"
        // and "abc" give 0.
        if (c < '0' || c > '9')
            break;
        // The cap keeps a long entry from overflowing the int: "99999" runs 9, 99, 999, 1000,
        // 1000, and the final clamp then makes it 127.
        value = juce::jmin (1000, value * 10 + (int) (c - '0'));
    }
    return juce::jlimit (0, 127, value);
}
} // namespace

// ------------------------------------------------------------------------------------------------
// Set-up and the objects Round Robin reads

void AutosamplerComponent::setUpRoundRobin()
{
    auto& content = roundRobinPopupContent;
    content.applyUiScale (uiScale);
    content.closeButton.onClick = [this] { closeRoundRobinPopup(); };
    // The handlers capture k by value because the loop variable is gone when they run. They look
    // the row and slot up again by that index.
    for (int k = 0; k < 2; ++k)
    {
        auto& row = content.rows[(size_t) k];
        row.learnButton.onClick = [this, k] { startRoundRobinLearn (k); };
        row.layerButton.onClick = [this, k] { onRoundRobinLayerClicked (k); };
        // Typing, Return and loss of focus share one handler. Repeated calls do no harm, because
        // an entry that has already been normalised parses to the same number again.
        row.ccEditor.onTextChange = [this, k] { onRoundRobinCcCommitted (k); };
        row.ccEditor.onReturnKey = [this, k] { onRoundRobinCcCommitted (k); };
        row.ccEditor.onFocusLost = [this, k] { onRoundRobinCcCommitted (k); };
        // The From, To and Steps handlers are how a user's edit reaches the slot. Code that fills
        // the rows from a slot must set the controls without notification, or these would write
        // the shown value straight back.
        row.fromSlider.onValueChange = [this, k]
        {
            roundRobinSlots[(size_t) k].midiFrom = RoundRobinSlot::clampValue ((int) roundRobinPopupContent.rows[(size_t) k].fromSlider.getValue());
            refreshSummaryRow();
        };
        row.toSlider.onValueChange = [this, k]
        {
            roundRobinSlots[(size_t) k].midiTo = RoundRobinSlot::clampValue ((int) roundRobinPopupContent.rows[(size_t) k].toSlider.getValue());
            refreshSummaryRow();
        };
        row.stepsCombo.onChange = [this, k]
        {
            // The item id of the box is the step count itself, so choosing the item with id 4 asks
            // for 4 steps.
            roundRobinSlots[(size_t) k].steps = RoundRobinSlot::clampSteps (roundRobinPopupContent.rows[(size_t) k].stepsCombo.getSelectedId());
            refreshSummaryRow();
        };
        row.resetButton.onClick = [this, k] { resetRoundRobinSlot (k); };
        refreshRoundRobinSlotLayerLabel (k);
    }
    roundRobinToggle.onClick = [this] { onRoundRobinToggleClicked(); };
    roundRobinSetupButton.onClick = [this]
    {
        if (! roundRobinToggle.getToggleState())
            return;
        showRoundRobinPopup();
        refreshRoundRobinSetupButton();
    };
    // Learn opens the editor of the layer the slot aims at, so the user can move the parameter.
    showPluginWindowForLearn = [this] (int layer)
    {
        if (layer == 2)
            showPluginWindowLayer2();
        else
            showPluginWindow();
    };
    // The preview asks this hook whether its note may sound; false means the note is dropped. The
    // lambda captures this, so it must not be called once the component is gone.
    if (realtime != nullptr)
        realtime->advancePreviewRoundRobin = [this] { return advancePreviewRoundRobin(); };
    // The first sync fills both rows from the slots and sets the visibility of the toggle and the
    // setup button.
    refreshRoundRobinToggle();
}

// Returns a raw pointer that can be null when neither the engine nor the component's own source
// has layers, so callers test it before use. The engine's layers win when both exist.
AutosamplePluginLayers* AutosamplerComponent::roundRobinLayers() const
{
    // The engine's view of the layers: the one a job renders through, so plans, Learn and previews
    // address the same instances.
    if (engine != nullptr && engine->getPluginLayers() != nullptr)
        return engine->getPluginLayers();
    return pluginLayersSource.get();
}

// True only when a software source is in use, the second layer is switched on and a plugin is
// actually loaded in layer 2. Switching the layer on without loading a plugin does not count.
bool AutosamplerComponent::roundRobinDualLayer() const
{
    auto* layers = roundRobinLayers();
    return ! hardwareSource && secondLayerToggle.getToggleState() && layers != nullptr && layers->layerInstance (2) != nullptr;
}

// Gathers the state of the screen and the layers afresh on each call, so a plan or preview built
// from it reflects the toggle, the source and the loaded plugins at that moment.
RoundRobinPluginContext AutosamplerComponent::roundRobinPluginContext() const
{
    RoundRobinPluginContext context;
    auto* layers = roundRobinLayers();
    context.roundRobinOn = roundRobinToggle.getToggleState();
    context.hardwareSource = hardwareSource;
    // A non-empty runtime host plugin id is what marks the isolated host as in use.
    context.isolatedHostInUse = layers != nullptr && layers->runtimeHostPluginId().isNotEmpty();
    context.layer1Loaded = layers != nullptr && layers->layerInstance (1) != nullptr;
    context.dualLayerActive = roundRobinDualLayer();
    return context;
}

// ------------------------------------------------------------------------------------------------
// Plans, variations and the preview

RoundRobinParamPlan AutosamplerComponent::buildRoundRobinParamPlan() const
{
    // The leading :: is needed: inside the class the member of the same name hides the free
    // function, and the call with arguments would not compile.
    return ::buildRoundRobinParamPlan (roundRobinSlots, roundRobinPluginContext());
}

RoundRobinCcPlan AutosamplerComponent::buildRoundRobinCcPlan() const
{
    // An output counts as available only when the hardware path exists and has a MIDI output open.
    // The free function receives this as a flag, beside the toggle and the source.
    const bool midiOutput = hardwarePath != nullptr && hardwarePath->openMidiOutIdentifier.isNotEmpty();
    return ::buildRoundRobinCcPlan (roundRobinSlots, roundRobinToggle.getToggleState(), hardwareSource, midiOutput);
}

// Returns an empty optional when there is nothing to apply or when all went well; a value means
// the plugin call failed and describes how. Callers therefore need not test for an empty list or
// missing layers first.
std::optional<PluginCallFailure> AutosamplerComponent::applyRoundRobinParamTouches (const std::vector<RoundRobinParamTouch>& touches)
{
    auto* layers = roundRobinLayers();
    if (touches.empty() || layers == nullptr)
        return std::nullopt;
    // The lock is taken once around the whole batch, so other holders of it see the plugins before
    // or after all the touches, not between two of them.
    const juce::ScopedLock lock (layers->pluginAudioLock());
    return guardPluginCall (layers->layer1Description().name, "parameter change", [&]
    {
        ::applyRoundRobinParamTouches (touches, layers->layerInstance (1), layers->layerInstance (2), layers->currentClapPlugin());
    });
}

// Applies the next variation before a preview note starts. The result decides the fate of the
// note: true lets it sound, false drops it.
bool AutosamplerComponent::advancePreviewRoundRobin()
{
    const auto failure = applyRoundRobinParamTouches (nextPreviewRoundRobinTouches (roundRobinSlots, roundRobinPluginContext(),
                                                                                    previewRoundRobinIndex));
    if (! failure)
        return true;
    // The note would sound with half of its variation: it is dropped, and the user told why.
    if (pluginLayers != nullptr)
        pluginLayers->catalogue.appendHostDiagnosticsLog ("noteOnPreview: round-robin parameter change threw: " + failure->describe());
    statusLabel.setText ("Preview note dropped: " + failure->describe() + ".", juce::dontSendNotification);
    return false;
}

// ------------------------------------------------------------------------------------------------
// The toggle, the setup button and the popup

void AutosamplerComponent::onRoundRobinToggleClicked()
{
    // Switching off closes the window, which also ends a waiting Learn. Switching on only reveals
    // the setup button; the window opens from there.
    if (! roundRobinToggle.getToggleState())
        closeRoundRobinPopup();
    refreshRoundRobinSetupButton();
    refreshSummaryRow();
}

// Brings the toggle, both rows and the setup button in line with the workflow and the slots. Call
// it after the slots have been changed from outside the rows.
void AutosamplerComponent::refreshRoundRobinToggle()
{
    roundRobinToggle.setVisible (! easyWorkflow);
    if (easyWorkflow)
    {
        // The toggle is cleared silently, so its click handler does not run and the popup has to
        // be closed explicitly on the next line. The slots keep their values.
        roundRobinToggle.setToggleState (false, juce::dontSendNotification);
        closeRoundRobinPopup();
    }
    // Profiles write the slots directly: the rows follow them here, so a Learn takes the stored range.
    for (int k = 0; k < 2; ++k)
        showRoundRobinSlotInRow (k);
    refreshRoundRobinSetupButton();
}

void AutosamplerComponent::refreshRoundRobinSetupButton()
{
    if (hardwareSource)
    {
        roundRobinSetupButton.setButtonText ("Round Robin setup...");
        roundRobinSetupButton.setTooltip ("Open Round Robin: enter MIDI CC numbers (0-127) and value ranges for your external synth.");
    }
    else
    {
        roundRobinSetupButton.setButtonText ("MIDI learn mapping...");
        roundRobinSetupButton.setTooltip ("Open Round Robin: use Learn per slot to pick a plugin parameter, then set ranges and steps.");
    }
    // isVisible reads the toggle's own flag, not whether it is on screen now, so this gives the
    // right answer even while a parent component is hidden.
    roundRobinSetupButton.setVisible (! easyWorkflow && roundRobinToggle.isVisible() && roundRobinToggle.getToggleState());
}

// Copies one slot into its row without firing the row's handlers, so showing a slot never changes
// it. An index other than 0 or 1 is ignored.
void AutosamplerComponent::showRoundRobinSlotInRow (int slot)
{
    if (slot < 0 || slot > 1)
        return;
    const auto& s = roundRobinSlots[(size_t) slot];
    auto& row = roundRobinPopupContent.rows[(size_t) slot];
    row.parameterLabel.setText (s.parameterName.isNotEmpty() ? s.parameterName : juce::String ("(none)"), juce::dontSendNotification);
    // A negative controller number means none is set and shows as an empty field; 0 is a real
    // controller and shows as "0".
    const auto cc = s.hardwareMidiCc >= 0 ? juce::String (s.hardwareMidiCc) : juce::String();
    if (row.ccEditor.getText() != cc)
        row.ccEditor.setText (cc, false);
    row.fromSlider.setValue (s.midiFrom, juce::dontSendNotification);
    row.toSlider.setValue (s.midiTo, juce::dontSendNotification);
    // A slot with one step leaves the box on its own choice: the box does not activate a slot.
    if (s.steps >= 2 && s.steps <= 9)
        row.stepsCombo.setSelectedId (s.steps, juce::dontSendNotification);
    refreshRoundRobinSlotLayerLabel (slot);
}

void AutosamplerComponent::showRoundRobinPopup()
{
    // An open window is refreshed and brought forward instead of being built twice. The row
    // visibility set further down belongs to a fresh opening and is not repeated here.
    if (roundRobinPopup != nullptr)
    {
        refreshRoundRobinHint();
        layoutRoundRobinPopup();
        roundRobinPopup->toFront (true);
        return;
    }

    auto& content = roundRobinPopupContent;
    const bool dual = roundRobinDualLayer();
    // The size must be settled before the content goes into the window, because the window takes
    // its own size from it.
    content.setSize (dual ? RoundRobinPopupContent::dualWidth : RoundRobinPopupContent::singleWidth, RoundRobinPopupContent::height);
    for (int k = 0; k < 2; ++k)
    {
        auto& row = content.rows[(size_t) k];
        row.learnButton.setVisible (! hardwareSource);
        row.parameterLabel.setVisible (! hardwareSource);
        row.ccLabel.setVisible (hardwareSource);
        row.ccEditor.setVisible (hardwareSource);
        row.layerButton.setVisible (dual);
        // With one layer the L1/L2 button is hidden and the user could not move a slot back from
        // layer 2, so opening the window forces the target to 1. Opening can thus change the
        // slots.
        if (! dual)
            roundRobinSlots[(size_t) k].targetLayer = 1;
        refreshRoundRobinSlotLayerLabel (k);
        if (hardwareSource)
        {
            const auto cc = roundRobinSlots[(size_t) k].hardwareMidiCc;
            row.ccEditor.setText (cc >= 0 ? juce::String (cc) : juce::String(), false);
            row.ccEditor.setTooltip ("Controller number (0-127) that Corvanta will automate on your synth during autosampling (sent on the MIDI "
                                     "output chosen in the hardware strip).");
        }
        else
        {
            row.ccEditor.setTooltip ({});
        }
        for (juce::Component* c : std::initializer_list<juce::Component*> { &row.fromSlider, &row.toSlider, &row.stepsCombo, &row.resetButton })
            c->setVisible (true);
    }
    content.hintLabel.setVisible (true);
    refreshRoundRobinHint();
    // The window has its own way to close, reported through onClose, so the button inside the
    // content is not shown here.
    content.closeButton.setVisible (false);
    for (auto* header : { &content.fromHeader, &content.toHeader, &content.stepsHeader })
        header->setVisible (true);

    roundRobinPopup = std::make_unique<RrPopupWindow>();
    roundRobinPopup->onClose = [this] { closeRoundRobinPopup(); };
    // The content is a member of the component and is only lent to the window. Its rows and
    // handlers survive each closing and are used again at the next opening. The flag makes the
    // window follow the content's size.
    roundRobinPopup->setContentNonOwned (&content, true);
    // Centred over the screen; the main window's popup position is the plugin editor's, which the
    // user needs to see beside this window during Learn.
    if (isShowing())
        roundRobinPopup->setTopLeftPosition (getScreenBounds().getCentre() - juce::Point<int> (content.getWidth() / 2, content.getHeight() / 2));
    roundRobinPopup->setVisible (true);
    roundRobinPopup->toFront (true);
    roundRobinPopup->grabKeyboardFocus();

    // The layout call returns at once while there is no window, so it has to come after the window
    // has been created.
    layoutRoundRobinPopup();
    refreshRoundRobinSetupButton();
}

// May be called at any time, with or without an open window. Learn is cancelled first, since its
// waiting state is shown on a row of this window.
void AutosamplerComponent::closeRoundRobinPopup()
{
    cancelRoundRobinLearn();
    if (roundRobinPopup != nullptr)
    {
        // Move the window out of the member first: the close callback may run from inside it.
        auto window = std::move (roundRobinPopup);
        window->setVisible (false);
        // The lent content is detached before the window is destroyed, so the window does not go
        // away with the component's member still inside it.
        window->clearContentComponent();
        window.reset();
    }
    refreshRoundRobinSetupButton();
}

void AutosamplerComponent::layoutRoundRobinPopup()
{
    if (roundRobinPopup == nullptr)
        return;
    roundRobinPopupContent.layoutRows (hardwareSource, roundRobinDualLayer());
}

// Does nothing while the window is closed, as opening it sets the hint and the layout anyway.
void AutosamplerComponent::refreshRoundRobinPopup()
{
    if (roundRobinPopup == nullptr)
        return;
    refreshRoundRobinHint();
    layoutRoundRobinPopup();
}

// Picks the hint and, with it, whether Learn can be used. Hardware slots take a typed CC number
// and a missing layer 1 plugin leaves nothing to learn from, so both disable the Learn buttons;
// the two plugin cases enable them.
void AutosamplerComponent::refreshRoundRobinHint()
{
    auto* layers = roundRobinLayers();
    const bool layer1 = layers != nullptr && layers->layerInstance (1) != nullptr;
    const bool isolated = layers != nullptr && layers->runtimeHostPluginId().isNotEmpty();
    juce::String hint;
    bool learnEnabled = false;
    if (hardwareSource)
    {
        hint = "Enter a MIDI CC number (0-127) for each slot, then set From, To, and Steps. During autosampling, Corvanta sends those CC "
               "messages to your synth using the MIDI output you selected above.";
    }
    else if (! layer1)
    {
        hint = "Load a plugin first to use Round Robin Learn.";
    }
    else if (! isolated)
    {
        hint = "Assign plugin parameters with Learn, set value range (0-127) and steps.";
        if (roundRobinDualLayer())
            hint << " Dual-Layer: pick L1 or L2 per slot to choose which plugin a knob belongs to.";
        learnEnabled = true;
    }
    else
    {
        hint = "Click Learn, then move a control in the plugin window. Set From, To, and Steps. Batch export: in-process VST3/AU/CLAP; not "
               "isolated host.";
        // Reading layers without a null test is fine in this branch: it is reached only when layer
        // 1 holds an instance, which already requires layers to exist.
        if (secondLayerToggle.getToggleState() && layers->layerInstance (2) != nullptr)
            hint << " Dual-Layer: switch L1/L2 per slot to target the right plugin.";
        learnEnabled = true;
    }
    roundRobinPopupContent.hintLabel.setFont (juce::Font (13.0f * uiScale));
    roundRobinPopupContent.hintLabel.setText (hint, juce::dontSendNotification);
    for (auto& row : roundRobinPopupContent.rows)
        row.learnButton.setEnabled (learnEnabled);
}

// Redraws the button from the slot's target, where anything but 2 shows as L1. It must be called
// after each change of targetLayer, as nothing observes the field.
void AutosamplerComponent::refreshRoundRobinSlotLayerLabel (int slot)
{
    if (slot < 0 || slot > 1)
        return;
    auto& button = roundRobinPopupContent.rows[(size_t) slot].layerButton;
    const bool layer2 = roundRobinSlots[(size_t) slot].targetLayer == 2;
    button.setButtonText (layer2 ? "L2" : "L1");
    setButtonFill (button, juce::Colour (layer2 ? 0xff2563eb : 0xfff0f0f3));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (layer2 ? 0xffffffff : 0xff1b1b1d));
}

// Call this when the loaded layers have changed. With layer2Unloaded false it resets no slot and
// only redraws the labels and an open popup.
void AutosamplerComponent::refreshRoundRobinAfterLayerChange (bool layer2Unloaded)
{
    if (layer2Unloaded)
    {
        // Slots aimed at the unloaded layer start over; a Learn waiting on them ends quietly.
        bool reset = false;
        for (int k = 0; k < 2; ++k)
            if (roundRobinSlots[(size_t) k].targetLayer == 2)
            {
                resetRoundRobinSlotValues (k);
                reset = true;
            }
        if (reset)
            cancelRoundRobinLearn();
    }
    // The labels are redrawn after the reset because resetting a slot's values does not touch its
    // layer button.
    for (int k = 0; k < 2; ++k)
        refreshRoundRobinSlotLayerLabel (k);
    refreshRoundRobinPopup();
}

// ------------------------------------------------------------------------------------------------
// Row handlers

void AutosamplerComponent::onRoundRobinLayerClicked (int slot)
{
    if (slot < 0 || slot > 1)
        return;
    auto& s = roundRobinSlots[(size_t) slot];
    const int newLayer = s.targetLayer == 1 ? 2 : 1;
    auto* layers = roundRobinLayers();
    // Only the move to layer 2 needs this check. A refused click leaves the slot unchanged, and
    // the label is redrawn from it.
    if (newLayer == 2 && (layers == nullptr || layers->layerInstance (2) == nullptr))
    {
        statusLabel.setText ("Load a plugin in Layer 2 first to route this Round Robin slot to it.", juce::dontSendNotification);
        refreshRoundRobinSlotLayerLabel (slot);
        return;
    }
    // The name is copied before the mapping is cleared, so the status message can still mention
    // it.
    const auto oldName = s.parameterName;
    s.targetLayer = newLayer;
    const bool cleared = s.hasMapping();
    // A mapping belongs to one plugin: parameter index 12 learned on layer 1 would address an
    // unrelated parameter on layer 2. The slot therefore has to be learned again after the switch.
    if (cleared)
    {
        s.clearMapping();
        roundRobinPopupContent.rows[(size_t) slot].parameterLabel.setText ("(none)", juce::dontSendNotification);
    }
    refreshRoundRobinSlotLayerLabel (slot);
    refreshSummaryRow();
    if (cleared && oldName.isNotEmpty())
        statusLabel.setText ("Cleared previous mapping (" + oldName + "). Click Learn and move a knob on Layer " + juce::String (newLayer) + ".",
                             juce::dontSendNotification);
}

// Runs on each keystroke as well as on Return and loss of focus, so the slot is up to date while
// the user types. The index must be 0 or 1.
void AutosamplerComponent::onRoundRobinCcCommitted (int slot)
{
    if (slot < 0 || slot > 1)
        return;
    auto& editor = roundRobinPopupContent.rows[(size_t) slot].ccEditor;
    const auto text = editor.getText().trim();
    if (text.isEmpty())
    {
        // An empty field stores -1 for no controller, which keeps it apart from controller 0.
        roundRobinSlots[(size_t) slot].hardwareMidiCc = -1;
    }
    else
    {
        const int value = leadingControllerNumber (text);
        roundRobinSlots[(size_t) slot].hardwareMidiCc = value;
        // The field is rewritten to what was stored: "200" becomes "127", "007" becomes "7" and
        // "x" becomes "0". The text is set without a change message, so this handler does not call
        // itself.
        if (editor.getText() != juce::String (value))
            editor.setText (juce::String (value), false);
    }
    refreshSummaryRow();
}

// Puts slot and row back to their defaults but leaves the layer label to the caller. The controls
// are set silently: with notification, the box's handler would store 3 steps in the fresh slot.
// The index is not checked here, so callers must pass 0 or 1.
void AutosamplerComponent::resetRoundRobinSlotValues (int slot)
{
    roundRobinSlots[(size_t) slot] = RoundRobinSlot {};
    auto& row = roundRobinPopupContent.rows[(size_t) slot];
    row.parameterLabel.setText ("(none)", juce::dontSendNotification);
    row.ccEditor.setText ({}, false);
    row.fromSlider.setValue (0.0, juce::dontSendNotification);
    row.toSlider.setValue (127.0, juce::dontSendNotification);
    // The box shows 3 again while the slot's steps stay 1: the slot counts only once the box is chosen.
    row.stepsCombo.setSelectedId (3, juce::dontSendNotification);
}

void AutosamplerComponent::resetRoundRobinSlot (int slot)
{
    if (slot < 0 || slot > 1)
        return;
    resetRoundRobinSlotValues (slot);
    refreshRoundRobinSlotLayerLabel (slot);
    refreshSummaryRow();
    layoutRoundRobinPopup();
}

// ------------------------------------------------------------------------------------------------
// Learn

void AutosamplerComponent::startRoundRobinLearn (int slot)
{
    // A job, calibration or diagnostics owns the plugin: Learn would snapshot it mid-render.
    if (slot < 0 || slot > 1 || isBusyLocked())
        return;
    // Only one slot can wait at a time. An earlier Learn is ended first, which gives its button
    // back the normal text and colour before the slot index is overwritten.
    cancelRoundRobinLearn();
    auto* layers = roundRobinLayers();
    if (layers == nullptr)
    {
        statusLabel.setText ("Load a plugin first to use Round Robin parameter learn.", juce::dontSendNotification);
        return;
    }

    // The editor opens first, so the user sees the plugin while its controls are captured.
    const int wanted = roundRobinSlots[(size_t) slot].targetLayer == 2 && layers->layerInstance (2) != nullptr ? 2 : 1;
    // If layer 2 is the target but holds no plugin, layer 1's editor is opened instead. With no
    // instance in the chosen layer no window is opened, and the start below reports the outcome.
    if (layers->layerInstance (wanted) != nullptr && showPluginWindowForLearn)
        showPluginWindowForLearn (wanted);

    const auto start = ::startRoundRobinLearn (slot, roundRobinSlots, *layers, roundRobinLearn);
    // This is tested before the early return, so the label is right even when the layer fell back
    // and Learn still did not start.
    if (start.layerFellBack)
        refreshRoundRobinSlotLayerLabel (slot);
    if (! start.started)
    {
        statusLabel.setText (start.status, juce::dontSendNotification);
        return;
    }

    roundRobinPopupContent.rows[(size_t) slot].parameterLabel.setText ("(none)", juce::dontSendNotification);
    refreshSummaryRow();
    layoutRoundRobinPopup();
    // From here on the timer step acts on this slot. It is set only after a successful start; a
    // failed one leaves -1, and the step then has nothing to do.
    roundRobinLearnSlot = slot;
    auto& learnButton = roundRobinPopupContent.rows[(size_t) slot].learnButton;
    learnButton.setButtonText ("...");
    setButtonFill (learnButton, juce::Colour (0xff2872cc));
    statusLabel.setText (start.status, juce::dontSendNotification);
}

// Ends Learn both when it is abandoned and when it has succeeded, and leaves the slot's mapping
// alone. With no Learn waiting it returns at once, so callers need not check first.
void AutosamplerComponent::cancelRoundRobinLearn()
{
    if (roundRobinLearnSlot < 0)
        return;
    auto& learnButton = roundRobinPopupContent.rows[(size_t) juce::jlimit (0, 1, roundRobinLearnSlot)].learnButton;
    learnButton.setButtonText ("Learn");
    setButtonFill (learnButton, juce::Colour (0xfff7f6f3));
    roundRobinLearnSlot = -1;
    roundRobinLearn.cancel();
}

// Returns false only when Learn was stopped with a message, because the plugin failed or the
// target layer is empty. True covers the rest: no Learn waiting, nothing moved far enough yet, or
// a parameter just assigned.
bool AutosamplerComponent::learnRoundRobinStep()
{
    // The timer reads the plugin's parameters while Learn waits: a plugin that throws ends Learn.
    bool carryOn = true;
    auto* layers = roundRobinLayers();
    const auto failure = guardPluginCall (layers != nullptr ? layers->layer1Description().name : juce::String(), "parameter read",
                                          [&] { carryOn = learnRoundRobinStepBody(); });
    if (! failure)
        return carryOn;
    cancelRoundRobinLearn();
    statusLabel.setText ("Round Robin learn stopped: " + failure->describe() + ".", juce::dontSendNotification);
    return false;
}

// Compares the current values with those captured at the start and assigns the parameter that
// moved most. The step does not renew the captured values, so a slow movement adds up: 0.004 per
// tick from the captured value passes the 0.01 threshold on the third tick.
bool AutosamplerComponent::learnRoundRobinStepBody()
{
    const int k = roundRobinLearnSlot;
    if (k < 0 || k > 1)
        return true;
    auto* layers = roundRobinLayers();
    if (layers == nullptr)
        return true;
    auto& slot = roundRobinSlots[(size_t) k];
    auto& learn = roundRobinLearn;
    bool learned = false;

    if (learn.isClap)
    {
        // The lock covers the reading and the assignment in this block only. It is released before
        // the row and the status are updated below.
        const juce::ScopedLock lock (layers->pluginAudioLock());
        auto* clap = layers->currentClapPlugin();
        if (clap == nullptr || learn.clapIds.empty())
            return true;
        int best = -1;
        double bestChange = 0.0;
        for (size_t i = 0; i < learn.clapIds.size(); ++i)
        {
            // CLAP values come in the parameter's own units, so the change is divided by its
            // range. On a range of 20 to 20000, a move of 300 gives about 0.015 and is learned,
            // while 200 gives about 0.010 and is not. The tiny floor prevents a division by zero
            // when minimum and maximum are equal.
            const double change = std::abs (clap->getParameter (learn.clapIds[i]) - learn.clapValues[i])
                                  / juce::jmax (learn.clapMax[i] - learn.clapMin[i], 1.0e-9);
            // The first parameter is accepted unconditionally, and later ones must be strictly
            // greater, so on a tie the lower index stays.
            if (best < 0 || change > bestChange)
            {
                best = (int) i;
                bestChange = change;
            }
        }
        // Below 1.2 percent of the range nothing is assigned, and Learn goes on waiting for a
        // larger move.
        if (best >= 0 && bestChange >= 0.012)
        {
            const auto id = learn.clapIds[(size_t) best];
            // This placeholder stays if the plugin's current list no longer contains the id, so
            // the slot still has a name to show.
            juce::String name ("(parameter)");
            for (const auto& info : clap->parameters())
                if (info.id == id)
                {
                    name = juce::String (info.name);
                    break;
                }
            // A slot addresses its parameter either by CLAP id or by index. Both branches set
            // clapMapped, so a slot that was mapped the other way before is not misread.
            slot.clapMapped = true;
            slot.parameterIndex = -1;
            slot.clapParamId = id;
            slot.clapPlainMin = learn.clapMin[(size_t) best];
            slot.clapPlainMax = learn.clapMax[(size_t) best];
            slot.parameterName = name;
            learned = true;
        }
    }
    else if (! learn.snapshot.empty())
    {
        // The instance is fetched anew on each step, because the plugin may have been unloaded
        // since Learn started.
        auto* instance = layers->layerInstance (slot.targetLayer == 2 ? 2 : 1);
        if (instance == nullptr)
        {
            cancelRoundRobinLearn();
            statusLabel.setText ("Round Robin learn aborted - target layer plugin is no longer loaded.", juce::dontSendNotification);
            return false;
        }
        const auto& params = instance->getParameters();
        // The plugin may report a different number of parameters than at the start. With 120
        // captured and 100 present, only the first 100 are compared, which keeps both indexes in
        // range.
        const int count = juce::jmin ((int) learn.snapshot.size(), params.size());
        int best = -1;
        float bestChange = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            if (params[i] == nullptr)
                continue;
            // These values are already normalised to 0..1, so no division by a range is needed:
            // 0.50 to 0.52 is learned, 0.50 to 0.505 is not.
            const float change = std::abs (params[i]->getValue() - learn.snapshot[(size_t) i]);
            if (best < 0 || change > bestChange)
            {
                best = i;
                bestChange = change;
            }
        }
        if (best >= 0 && bestChange >= 0.01f)
        {
            slot.clapMapped = false;
            slot.parameterIndex = best;
            slot.parameterName = params[best]->getName (64);
            learned = true;
        }
    }

    if (! learned)
        return true;
    auto& row = roundRobinPopupContent.rows[(size_t) k];
    // Learning activates the slot with what the row shows. After a reset the box shows 3 while the
    // slot holds 1 step; here the slot takes the 3, together with the From and To of the sliders.
    slot.steps = RoundRobinSlot::clampSteps (row.stepsCombo.getSelectedId());
    slot.midiFrom = RoundRobinSlot::clampValue ((int) row.fromSlider.getValue());
    slot.midiTo = RoundRobinSlot::clampValue ((int) row.toSlider.getValue());
    row.parameterLabel.setText (slot.parameterName, juce::dontSendNotification);
    // Success ends through the same call as a cancel: it restores the button and clears the
    // waiting slot, so the next timer step does not assign again. The slot number for the message
    // comes from the local k, as the member is now -1.
    cancelRoundRobinLearn();
    refreshSummaryRow();
    layoutRoundRobinPopup();
    statusLabel.setText ("Assigned: " + slot.parameterName + " to Round Robin slot " + juce::String (k + 1) + ".", juce::dontSendNotification);
    return true;
}
