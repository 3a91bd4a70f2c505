/*
 * Works out what the autosampler screen shows, enables, dims and colours from a few pieces of
 * state: hardware or plugin source, Easy or Expert workflow, a running plugin scan, loop mode and
 * background jobs. applyModeVisibility lays out the controls for the current mode, and
 * refreshControlEnablement settles which can be used. Both refresh the second-layer row before
 * reading its toggle's visibility, and both end in applyBusyLock so that a running job has the
 * last word. Chosen plugins are found by mapping a combo id through an index map into the
 * description list. The hidden middle C combo holds the octave numbering used to convert between
 * MIDI notes and the range combos.
 */
#include "autosampler/screen/AutosamplerComponent.h"

#include "base/Arithmetic.h"
#include "autosampler/screen/ScreenControls.h"
#include "autosampler/screen/HardwareStrip.h"

namespace
{
using corvanta::autosamplerscreen::dimmedAlpha;

void showIf (juce::Component& c, bool shown) { c.setVisible (shown); }
// Changes opacity only. A dimmed control still takes clicks, so callers pair this with setEnabled
// where input must stop too.
void dim (juce::Component& c, bool dimmed) { c.setAlpha (dimmed ? dimmedAlpha : 1.0f); }

// Colours are ARGB, so the outline 0x33000000 is black at 51/255, or 20 percent opacity, and takes
// its shade from whatever lies behind it.
void applyWhiteComboStyle (juce::ComboBox& c)
{
    c.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xffffffff));
    c.setColour (juce::ComboBox::outlineColourId, juce::Colour (0x33000000));
    c.setColour (juce::ComboBox::textColourId, juce::Colour (0xff1a1a1a));
    c.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff9e9e9a));
}

void applyLightComboStyle (juce::ComboBox& c)
{
    c.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xfff7f6f3));
    c.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xffc8c7c3));
    c.setColour (juce::ComboBox::focusedOutlineColourId, juce::Colour (0xff2872cc));
    c.setColour (juce::ComboBox::textColourId, juce::Colour (0xff1a1a18));
    c.setColour (juce::ComboBox::buttonColourId, juce::Colour (0xfff2f1ed));
    c.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff5a5955));
}

// The on and off colours are the same, so toggling a button does not change its look. Where a
// selected state must show, setSegmentAccentColours has to run after this.
void applyWhiteButtonStyle (juce::Button& b)
{
    b.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffffff));
    b.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffffff));
    b.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff1a1a1a));
    b.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff1a1a1a));
}

void applyWhiteEditorStyle (juce::TextEditor& e)
{
    e.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xffffffff));
    e.setColour (juce::TextEditor::outlineColourId, juce::Colour (0x33000000));
    e.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xff2a7de1));
    e.setColour (juce::TextEditor::textColourId, juce::Colour (0xff1a1a1a));
}


// Turns a combo selection into an index into the descriptions, or -1 when no plugin is chosen. Id
// 0 is JUCE's "nothing selected", id 1 is not a plugin row either, and plugin rows start at id 2.
// With itemMap {4, -1, 9} and 8 descriptions, id 2 gives 4, id 3 gives -1 because the row maps to
// no plugin, and id 4 gives -1 because 9 is past the end of the list.
int chosenDescriptionIndex (const juce::ComboBox& chooser, const juce::Array<int>& itemMap, int descriptionCount)
{
    const int k = chooser.getSelectedId();
    if (k < 2 || k - 2 >= itemMap.size())
        return -1;
    // The map may hold a negative entry or one beyond the current list, so the value is
    // range-checked before a caller indexes with it.
    const int index = itemMap[k - 2];
    return index >= 0 && index < descriptionCount ? index : -1;
}
} // namespace

// Recomputes the layout from the current flags instead of applying a change, so it can be called
// again at any time after a flag moves. It also has effects beyond visibility: it paints colours,
// closes the plugin search for hardware sources and settles the enabled state of the chooser
// buttons. The steps are ordered, since later ones read visibility set earlier or repaint over it.
void AutosamplerComponent::applyModeVisibility()
{
    // Source and workflow are independent, giving four combinations, while expert is simply the
    // opposite of easy. The scan panel belongs to plugin sources, so an expanded panel is hidden
    // for hardware, yet its flag is kept and the panel returns with the plugin source.
    const bool hw = hardwareSource, easy = easyWorkflow, expert = ! easy;
    const bool panel = scanPanelExpanded && ! hw;

    // 1. The workflow pair keeps its colours but the main window header carries the switch.
    setSegmentAccentColours (easyWorkflowButton, easy);
    setSegmentAccentColours (expertWorkflowButton, expert);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &easyWorkflowButton, &expertWorkflowButton, &backToEditorButton,
                                                                         &titleLabel })
        c->setVisible (false);
    if (logoDrawable != nullptr)
        logoDrawable->setVisible (false);

    // 2-4.
    showIf (sourceTabs, panel);
    showIf (scanPanelCloseButton, panel);
    showIf (scanPanelToggleButton, ! hw);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &hardwareSourceButton, &pluginSourceButton, &pathStatusLabel })
        c->setVisible (true);
    showIf (inputGainLabel, expert || hw);
    showIf (calibrateButton, expert || hw);
    showIf (noiseFloorButton, hw);
    tailStrictnessSlider.setVisible (false);
    tailLabel.setVisible (false);

    // 5. Velocity.
    const bool layers = velocityLayersToggle.getToggleState();
    // The velocity list and the velocity slider exclude each other. In Expert with layers on, the
    // list label and editor show; with layers off, the slider and its label do. Easy hides these
    // five controls but leaves the toggle state as it was.
    showIf (velocityLayersToggle, expert);
    showIf (velocityListLabel, expert && layers);
    showIf (velocityListEditor, expert && layers);
    showIf (velocityLabel, expert && ! layers);
    showIf (velocitySlider, expert && ! layers);

    // 6-9.
    refreshRoundRobinToggle();
    // Hidden in each mode but still in use: its selected id is where the C3/C4 choice is kept, and
    // the note conversions below read it. The two buttons shown next are its visible face.
    middleCLabel.setVisible (false);
    middleCCombo.setVisible (false);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &middleCButtonsLabel, &middleCC3Button, &middleCC4Button })
        c->setVisible (true);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &separatorLabel, &separatorCombo, &suffixLabel, &suffixCombo })
        c->setVisible (false);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &releaseTailLabel, &shortTailButton, &trueZeroButton, &fadeLabel,
                                                                         &fadeSlider, &zoneSmoothingToggle, &loopDetectionLabel,
                                                                         &fluxButton, &xrayButton, &helixButton })
        c->setVisible (expert);
    showIf (extendedGapToggle, expert && ! hw);
    legacyMidiToggle.setVisible (false);
    helixBlendLabel.setVisible (false);
    for (auto& b : helixBlendButtons)
        b.setVisible (false);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &noteRangeSlider, &keyboard, &summaryLabel })
        c->setVisible (true);
    // These combos stay hidden while the slider and keyboard show the range.
    // syncNoteRangeCombosFromSlider still keeps their values in step with the slider.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &rangeStartLabel, &startNoteCombo, &startOctaveCombo,
                                                                         &rangeEndLabel, &endNoteCombo, &endOctaveCombo })
        c->setVisible (false);

    // 10. Source strips; Easy paints its own colours first.
    if (easy)
    {
        // layer2Chooser is not in this list because its row is hidden in Easy. The Expert list
        // further down does include it.
        for (auto* c : { &pluginChooser, &noteSpacingCombo, &middleCCombo, &separatorCombo, &suffixCombo, &midiOutCombo, &audioInputCombo,
                         &midiChannelCombo })
            applyWhiteComboStyle (*c);
        applyWhiteEditorStyle (nameEditor);
        applyWhiteEditorStyle (pluginSearchEditor);
        pluginSearchCloseButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffffff));
        pluginSearchCloseButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffffffff));
        pluginSearchCloseButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff6b6b68));
        pluginSearchCloseButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff1a1a1a));
        applyWhiteEditorStyle (scanPathsEditor);
        scanPanelToggleButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffffffff));
        scanPanelToggleButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff1a1a1a));
        scanPanelToggleButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff1a1a1a));
        for (auto* b : { &scanPluginsButton, &startButton })
        {
            b->setColour (juce::TextButton::buttonColourId, juce::Colour (0xff2a7de1));
            b->setColour (juce::TextButton::textColourOffId, juce::Colour (0xffffffff));
            b->setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
        }
        for (juce::Button* b : std::initializer_list<juce::Button*> {
                 &loadPluginButton, &loadLayer2Button, &showLayer2UiButton, &showPluginUiButton, &pluginSearchButton, &layer2SearchButton,
                 &quarantineSelectedButton, &retryQuarantinedButton, &skipScanButton, &addFolderButton, &useDefaultFoldersButton,
                 &showQuarantineButton, &clearQuarantineButton, &testMidiAudioButton, &refreshDevicesButton, &loopModeButton,
                 &oneShotButton, &calibrateButton, &noiseFloorButton })
            applyWhiteButtonStyle (*b);
        // Must follow the white style above, which has just painted both of these buttons and
        // would otherwise wipe out the mark on the selected one.
        setSegmentAccentColours (loopModeButton, loopMode);
        setSegmentAccentColours (oneShotButton, ! loopMode);
        for (auto* t : { &monitorToggle, &monoToggle })
        {
            t->setColour (juce::ToggleButton::textColourId, juce::Colour (0xff1a1a1a));
            t->setColour (juce::ToggleButton::tickColourId, juce::Colour (0xff2a7de1));
            t->setColour (juce::ToggleButton::tickDisabledColourId, juce::Colour (0xff9e9e9a));
        }
    }
    for (juce::Component* c : std::initializer_list<juce::Component*> { &pluginChooser, &pluginChooserButton, &loadPluginButton,
                                                                         &showPluginUiButton, &scanPanelToggleButton })
        c->setVisible (! hw);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &quarantineSelectedButton, &filterVst3Toggle, &filterAuToggle,
                                                                         &filterClapToggle, &showQuarantineButton, &clearQuarantineButton,
                                                                         &retryQuarantinedButton })
        c->setVisible (expert && ! hw);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &pluginSearchButton, &filterVst2Toggle, &clapUiHalfScaleToggle,
                                                                         &minimalAuToggle, &scanAuToggle, &scanVst2Toggle })
        c->setVisible (false);
    showIf (scanVst3Toggle, panel);
    showIf (scanClapToggle, panel);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &midiOutCombo, &audioInputCombo, &midiChannelCombo, &monitorToggle,
                                                                         &monoToggle, &refreshDevicesButton, &monitorLabel,
                                                                         &monitorVolumeSlider, &testMidiAudioButton })
        c->setVisible (hw);

    // 11-12.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &noteSpacingLabel, &noteSpacingCombo, &semitonesLabel,
                                                                         &sustainLabel, &sustainSlider, &nameLabel, &nameEditor,
                                                                         &loopModeButton, &oneShotButton, &statusLabel, &startButton })
        c->setVisible (true);
    if (quarantineSelectedButton.getButtonText() != "Hide Plugins")
    {
        quarantineSelectedButton.setButtonText ("Hide Plugins");
        quarantineSelectedButton.repaint();
    }
    quarantineSelectedButton.setTooltip ("Opens a list of all scanned plugins. Tick one or more entries, then Move to quarantine to remove "
                                         "them from the instrument list (nothing is uninstalled). Restore from the Quarantine window.");

    // 13. Search box.
    if (hw)
        pluginSearchOpen = false;
    // Hardware mode clears the open flag instead of only hiding the editor, so going back to a
    // plugin source does not reopen the search box.
    showIf (pluginSearchEditor, pluginSearchOpen && ! hw);
    if (pluginSearchOpen && pluginSearchEditor.isVisible())
    {
        pluginSearchCloseButton.setVisible (true);
        // The tooltip is chosen from the text present when this runs, so it only follows typing if
        // this method runs again.
        pluginSearchCloseButton.setTooltip (pluginSearchEditor.getText().isNotEmpty() ? "Clear search and close" : "Close search");
        pluginSearchCloseButton.toFront (false);
    }
    else
    {
        pluginSearchCloseButton.setVisible (false);
    }

    // 14-15.
    refreshLayer2ToggleTooltip();
    const juce::Colour base (easy ? 0xff1a1a1a : 0xff1a1a18);
    auto normal = makeCloseCrossDrawable (base), over = makeCloseCrossDrawable (screenBrighter (base, 0.15f)),
         down = makeCloseCrossDrawable (screenDarker (base, 0.12f));
    // DrawableButton keeps its own copies of the images, so the three local drawables can be
    // released when this method ends.
    scanPanelCloseButton.setImages (normal.get(), over.get(), down.get());
    scanPanelCloseButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (easy ? 0xffffffff : 0xfffaf9f7));
    scanPanelCloseButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (easy ? 0xfff7f7f7 : 0xfff7f6f3));

    // 16-18.
    const bool face1 = ! hw && pluginChooser.isEnabled();
    pluginChooserButton.setEnabled (face1);
    dim (pluginChooserButton, ! face1);
    // Reads the toggle's visibility, which refreshLayer2ToggleTooltip has just set. That hides the
    // toggle in Easy and for hardware, so a toggle left on from an earlier Expert session does not
    // enable the button.
    const bool face2 = ! hw && secondLayerToggle.isVisible() && secondLayerToggle.getToggleState() && layer2Chooser.isEnabled();
    layer2ChooserButton.setEnabled (face2);
    dim (layer2ChooserButton, ! face2);
    if (expert)
        for (auto* c : { &pluginChooser, &layer2Chooser, &noteSpacingCombo, &middleCCombo, &separatorCombo, &suffixCombo, &midiOutCombo,
                         &audioInputCombo, &midiChannelCombo })
            applyLightComboStyle (*c);
    refreshCalibrationButtons();
    applyBusyLock();
}

// Starts from the scan state, which opens or closes the lists, then lets the narrower rules for
// load buttons, layers and chooser faces restrict it. During a busy job it may enable controls for
// a moment; applyBusyLock at the end disables them again and remembers them for the release.
void AutosamplerComponent::refreshControlEnablement()
{
    if (! sandboxScanInProgress)
    {
        for (juce::Component* c : std::initializer_list<juce::Component*> { &pluginChooser, &layer2Chooser, &scanPluginsButton,
                                                                             &retryQuarantinedButton })
            c->setEnabled (true);
        pluginChooser.setAlpha (1.0f);
        layer2Chooser.setAlpha (1.0f);
    }
    else
    {
        // A scan rebuilds the lists: nothing is chosen from them, and no second scan starts,
        // unless the inline tour unlocked the lists for its own step.
        for (auto* list : { &pluginChooser, &layer2Chooser })
        {
            list->setEnabled (easyTourPluginListUnlocked);
            list->setAlpha (easyTourPluginListUnlocked ? 1.0f : dimmedAlpha);
        }
        scanPluginsButton.setEnabled (false);
        retryQuarantinedButton.setEnabled (false);
    }
    // A scan blocks the plugin window even when layer 1 is loaded.
    showPluginUiButton.setEnabled (layer1Instance() != nullptr && ! sandboxScanInProgress);
    refreshLayer1LoadButtons();
    refreshLayer2ToggleTooltip();
    const bool face1 = ! hardwareSource && pluginChooser.isEnabled();
    pluginChooserButton.setEnabled (face1);
    dim (pluginChooserButton, ! face1);
    const bool face2 = ! hardwareSource && secondLayerToggle.isVisible() && secondLayerToggle.getToggleState()
                       && layer2Chooser.isEnabled();
    layer2ChooserButton.setEnabled (face2);
    dim (layer2ChooserButton, ! face2);
    applyBusyLock();
}

// False when nothing valid is chosen or there is no catalogue. The index test comes first because
// the description lookup needs a valid index.
bool AutosamplerComponent::isChosenPluginCrashMarked() const
{
    const int index = chosenDescriptionIndex (pluginChooser, chooserIndices (1), chooserDescriptions().size());
    return index >= 0 && pluginCatalogue != nullptr && pluginCatalogue->hasCrashRecoveryRecord (chooserDescriptions()[index]);
}

// Sets the layer 1 load button for three cases: nothing chosen, scan running, or a plugin ready to
// load. Only the last one looks at the loaded plugin and the crash record.
void AutosamplerComponent::refreshLayer1LoadButtons()
{
    const int index = chosenDescriptionIndex (pluginChooser, chooserIndices (1), chooserDescriptions().size());
    if (index < 0)
    {
        setSecondaryGreyVisual (loadPluginButton, false);
        loadPluginButton.setEnabled (false);
        // Stays usable with nothing chosen, because the button opens a list of plugins and does
        // not act on the current selection.
        quarantineSelectedButton.setEnabled (! sandboxScanInProgress);
        return;
    }
    if (sandboxScanInProgress)
    {
        setSecondaryGreyVisual (loadPluginButton, false);
        loadPluginButton.setEnabled (false);
        quarantineSelectedButton.setEnabled (false);
        refreshLayer2LoadButtons();
        return;
    }
    const auto& loadedId = pluginLayers->loadedPluginIdentifier;
    // A stored identifier alone is not proof of a loaded plugin; a live instance is required too.
    // An empty identifier counts as not loaded.
    const bool alreadyLoaded = loadedId.isNotEmpty() && loadedId == chooserDescriptions()[index].createIdentifierString()
                               && layer1Instance() != nullptr;
    // A plugin the program died in loads isolated; beside its badge the button offers the retry
    // in this program.
    const bool crashMarked = isChosenPluginCrashMarked();
    const juce::String caption (crashMarked ? "Retry" : "Load Plugin");
    // The caption doubles as the record of which state is shown, and the tooltip is rewritten only
    // when it changes. The two captions must therefore stay different.
    if (loadPluginButton.getButtonText() != caption)
    {
        loadPluginButton.setButtonText (caption);
        loadPluginButton.setTooltip (crashMarked ? "The program ended while this plugin was loaded, so it now runs in the isolated helper. "
                                                   "Retry loads it in this program again; once it has loaded and closed cleanly, its "
                                                   "[warn] mark goes."
                                                 : "Load the selected instrument into the host. Choosing an entry in the list already loads "
                                                   "it; use this if you want an explicit reload.");
    }
    // Grey is only a look here: the button stays enabled so that a loaded plugin can be reloaded
    // on purpose. A crash-marked plugin is not greyed even when loaded, since the button then
    // offers the retry.
    setSecondaryGreyVisual (loadPluginButton, alreadyLoaded && ! crashMarked);
    loadPluginButton.setEnabled (true);
    quarantineSelectedButton.setEnabled (true);
    refreshLayer2LoadButtons();
}

// Loading needs the layer toggle on, no scan running, a valid choice and a layer 1 setup that
// supports a second layer. If one is missing, the button is disabled and loses its grey look. As
// in layer 1, an already loaded plugin greys the button but leaves it clickable.
void AutosamplerComponent::refreshLayer2LoadButtons()
{
    const int index = chosenDescriptionIndex (layer2Chooser, chooserIndices (2), chooserDescriptions().size());
    if (secondLayerToggle.getToggleState() && ! sandboxScanInProgress && index >= 0 && isDualLayerSupported())
    {
        const auto& loadedId = pluginLayers->loadedLayer2Identifier;
        const bool alreadyLoaded = loadedId.isNotEmpty() && loadedId == chooserDescriptions()[index].createIdentifierString()
                                   && layer2Instance() != nullptr;
        setSecondaryGreyVisual (loadLayer2Button, alreadyLoaded);
        loadLayer2Button.setEnabled (true);
    }
    else
    {
        setSecondaryGreyVisual (loadLayer2Button, false);
        loadLayer2Button.setEnabled (false);
    }
}

// Does more than its name says: it decides whether the second-layer toggle, its row and the two
// mix sliders are visible, and which of them are enabled. Hiding the toggle does not switch it
// off, so its state survives a change of mode.
void AutosamplerComponent::refreshLayer2ToggleTooltip()
{
    bool rowShown = false, mixShown = false;
    if (easyWorkflow || hardwareSource)
    {
        secondLayerToggle.setVisible (false);
    }
    else
    {
        secondLayerToggle.setVisible (true);
        const bool supported = isDualLayerSupported();
        // A toggle that is already on stays enabled even when layer 1 no longer supports a second
        // layer; otherwise the user could not turn it off.
        secondLayerToggle.setEnabled (supported || secondLayerToggle.getToggleState());
        if (supported)
            secondLayerToggle.setTooltip ("Enable a second instrument row (layer 2) and mix both for autosampling. In-process VST3/AU only - "
                                          "not with CLAP, isolated host, or AVAudioEngine rendering.");
        else if (layer1Instance() != nullptr)
            secondLayerToggle.setTooltip ("Second layer is unavailable with this plugin setup (CLAP, isolated host, or AVAudioEngine). Use an "
                                          "in-process VST3 or AU plug-in in layer 1.");
        else
            secondLayerToggle.setTooltip ("Load a plugin in layer 1 first. Then you can enable a second instrument layer (in-process VST3/AU "
                                          "only - not with CLAP, isolated host, or AVAudioEngine).");
        // The layer 1 mix slider shows in Expert plugin mode even with the second layer off, while
        // the rest of the row waits for the toggle.
        mixShown = true;
        rowShown = secondLayerToggle.getToggleState();
    }
    for (juce::Component* c : std::initializer_list<juce::Component*> { &layer1Label, &layer2Label, &layer2Chooser, &layer2ChooserButton,
                                                                         &loadLayer2Button, &showLayer2UiButton, &layer2MixSlider })
        c->setVisible (rowShown);
    layer1MixSlider.setVisible (mixShown);
    layer2SearchButton.setVisible (false);
    layer1MixSlider.setEnabled (layer1Instance() != nullptr);
    layer2MixSlider.setEnabled (rowShown && layer2Instance() != nullptr);
    // Needs a visible row, a live layer 2 instance and the ready flag. The flag is read last, so
    // it is not touched while no second layer exists.
    showLayer2UiButton.setEnabled (rowShown && layer2Instance() != nullptr && pluginLayers->pluginReady.load());
}

bool AutosamplerComponent::isDualLayerSupported() const
{
    return pluginLayers != nullptr && pluginLayers->isDualLayerSupported();
}

// The toggle shows only what the user asked for; the layer counts as active once its instance
// exists and the source is a plugin.
bool AutosamplerComponent::isDualLayerActive() const
{
    return ! hardwareSource && secondLayerToggle.getToggleState() && layer2Instance() != nullptr;
}

// On false, out is left untouched, so callers must check the result before using it.
bool AutosamplerComponent::getSelectedPluginDescription (juce::PluginDescription& out) const
{
    const int index = chosenDescriptionIndex (pluginChooser, chooserIndices (1), chooserDescriptions().size());
    if (index < 0)
        return false;
    out = chooserDescriptions()[index];
    return true;
}

// The algorithm is kept as the combo's id, 1 to 3, and the buttons only mirror it. With loop mode
// off, none is lit and they are disabled, but the id stays, so switching loop mode on again lights
// the same button.
void AutosamplerComponent::refreshLoopModeControls()
{
    const int algo = loopAlgorithmCombo.getSelectedId();
    const bool loop = loopMode;
    for (auto* b : { &fluxButton, &xrayButton, &helixButton })
        b->setEnabled (loop);
    setSegmentAccentColours (fluxButton, loop && algo == 1);
    setSegmentAccentColours (xrayButton, loop && algo == 2);
    setSegmentAccentColours (helixButton, loop && algo == 3);
    const bool helixActive = loop && algo == 3;
    dim (helixBlendLabel, ! helixActive);
    for (int k = 1; k <= 4; ++k)
    {
        // Presets count from 1 and the array from 0, so preset 3 lights the button at index 2, and
        // only while the third algorithm is active.
        auto& b = helixBlendButtons[(size_t) k - 1];
        b.setEnabled (helixActive);
        setSegmentAccentColours (b, helixActive && helixBlendPreset == k);
    }
}

// The two buttons show one choice, read from shortTailButton alone. The fade applies only to the
// short tail, so otherwise its slider is disabled and dimmed along with the label.
void AutosamplerComponent::refreshReleaseTailControls()
{
    const bool isShort = shortTailButton.getToggleState();
    setSegmentAccentColours (shortTailButton, isShort);
    setSegmentAccentColours (trueZeroButton, ! isShort);
    fadeLabel.setVisible (true);
    fadeSlider.setVisible (true);
    dim (fadeLabel, ! isShort);
    fadeSlider.setEnabled (isShort);
    dim (fadeSlider, ! isShort);
}

void AutosamplerComponent::refreshMiddleCControls()
{
    const int id = middleCCombo.getSelectedId();
    setSegmentAccentColours (middleCC3Button, id == 1);
    setSegmentAccentColours (middleCC4Button, id == 2);
    // A new numbering moves the octave shown for the same MIDI note, so the range combos are
    // rewritten from the slider. With no numbering selected they keep their values.
    if (id > 0)
        syncNoteRangeCombosFromSlider();
    refreshSummaryRow();
}

// Writes the slider's range into the note and octave combos. Note 60 gives note id 1 (60 % 12 +
// 1); its octave id is 5 with middle C id 2 and 4 otherwise (60 / 12 = 5, less the offset). The
// octave list has ids 1 to 9, so notes outside it are pinned to the nearest end.
void AutosamplerComponent::syncNoteRangeCombosFromSlider()
{
    const int offset = middleCCombo.getSelectedId() != 2 ? 1 : 0;
    auto toNote = [] (double v) { return juce::jlimit (0, 127, corvanta::roundToInt (v)); };
    auto setPair = [offset] (juce::ComboBox& noteCombo, juce::ComboBox& octaveCombo, int n)
    {
        // Sent without notification, so filling in the combos does not set off their change
        // handlers as if the user had picked a note.
        noteCombo.setSelectedId (n % 12 + 1, juce::dontSendNotification);
        octaveCombo.setSelectedId (juce::jlimit (1, 9, n / 12 - offset), juce::dontSendNotification);
    };
    setPair (startNoteCombo, startOctaveCombo, toNote (noteRangeSlider.getMinValue()));
    setPair (endNoteCombo, endOctaveCombo, toNote (noteRangeSlider.getMaxValue()));
}

// The reverse of syncNoteRangeCombosFromSlider within the octave list's range. Note id 1 with
// octave id 4 gives 0 + 12 * 3 + 24 = 60; under middle C id 2 the same note has octave id 5,
// giving 48 + 24 - 12 = 60. An empty combo has id 0 and is read as its first entry. The final
// clamp matters at the top, where 11 + 96 + 24 = 131 becomes 127.
int AutosamplerComponent::noteFromRangeCombos (juce::ComboBox& noteCombo, juce::ComboBox& octaveCombo) const
{
    const int note = juce::jlimit (0, 11, noteCombo.getSelectedId() - 1);
    const int octave = juce::jlimit (0, 8, octaveCombo.getSelectedId() - 1);
    return juce::jlimit (0, 127, note + 12 * octave + 24 - (middleCCombo.getSelectedId() == 2 ? 12 : 0));
}

void AutosamplerComponent::refreshPluginChooser()
{
    // Built by the plugin chooser from the catalogue's known list (AutosamplerPluginControls.cpp).
    if (pluginChooserLogic != nullptr)
        pluginChooserLogic->refreshPluginChooser();
    refreshPathStatusLabel();
}

// One running job is enough to lock. The flags are read one after another, not as a single
// snapshot.
bool AutosamplerComponent::isBusyLocked() const
{
    return offlineJobRunning.load() || calibrationRunning.load() || noiseFloorRunning.load() || diagnosticsRunning.load();
}

// The one list used for both locking and release. Controls not named here keep their state during
// a job. Release sets each listed control to full opacity, so one with its own dimming rule must
// have it applied again by refreshControlEnablement.
juce::Array<juce::Component*> AutosamplerComponent::busyLockedControls()
{
    return { &hardwareSourceButton, &pluginSourceButton, &pluginChooser, &pluginChooserButton, &layer2Chooser, &layer2ChooserButton,
             &pluginSearchButton, &layer2SearchButton, &loadPluginButton, &loadLayer2Button, &showPluginUiButton, &showLayer2UiButton,
             &secondLayerToggle, &layer1MixSlider, &layer2MixSlider, &scanPluginsButton, &retryQuarantinedButton, &skipScanButton,
             &quarantineSelectedButton, &showQuarantineButton, &clearQuarantineButton, &midiOutCombo, &audioInputCombo,
             &refreshDevicesButton, &testMidiAudioButton };
}

// Can be called repeatedly while a job runs: the first call takes the lock and later ones renew
// it. The first call after the job ends releases it, and calls with no lock held change no
// control.
void AutosamplerComponent::applyBusyLock()
{
    const bool locked = isBusyLocked();
    if (locked)
    {
        busyLockHeld = true;
        for (auto* c : busyLockedControls())
        {
            // Remembers only controls that were usable, so release does not switch on one that was
            // already off. The check runs on each call because a refresh during the job may have
            // enabled another control; contains keeps the list free of duplicates.
            if (c->isEnabled() && ! busyDisabled.contains (c))
                busyDisabled.add (c);
            c->setEnabled (false);
            c->setAlpha (dimmedAlpha);
        }
        updateTimerRate();
        return;
    }
    updateTimerRate();
    if (! busyLockHeld)
        return;
    // Cleared before the refresh at the end, because that refresh calls this method again. With
    // the flag already down the inner call returns early instead of releasing over and over.
    busyLockHeld = false;
    auto released = busyDisabled;
    busyDisabled.clear();
    for (auto* c : busyLockedControls())
        c->setAlpha (1.0f);
    // Only a first approximation, since conditions may have changed during the job. A plugin may
    // be gone or a scan may have started, for example, and the refresh that follows corrects this.
    for (auto* c : released)
        c->setEnabled (true);
    // The owners of the released controls settle their real state again.
    refreshControlEnablement();
}
