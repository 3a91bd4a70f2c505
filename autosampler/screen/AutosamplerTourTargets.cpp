// Where the guided tours find the Autosampler's controls, and the few things the tours do to the
// screen. Every rectangle is read from the controls as they are now (visibility and bounds), so a
// group that the source, the workflow, a closed panel or an unticked toggle hides drops out.

#include "autosampler/screen/AutosamplerComponent.h"

namespace
{
using T = AutosamplerTourTarget;
using Parts = std::initializer_list<const juce::Component*>;

/** A control counts only while it and every parent up to the screen are visible: a button inside
    the closed scan panel keeps its own visible flag but is not on screen. */
bool shownOnScreen (const juce::Component& control, const juce::Component& screen)
{
    for (auto* c = &control; c != nullptr && c != &screen; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return true;
}

juce::Rectangle<int> unite (juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    if (a.isEmpty())
        return b;
    return b.isEmpty() ? a : a.getUnion (b);
}

juce::Rectangle<int> areaOf (const juce::Component& screen, juce::Component& relativeTo, Parts parts)
{
    juce::Rectangle<int> result;
    for (const auto* c : parts)
        if (c != nullptr && c->getWidth() > 0 && c->getHeight() > 0 && shownOnScreen (*c, screen))
            result = unite (result, relativeTo.getLocalArea (c, c->getLocalBounds()));
    return result;
}

/** A rectangle the layout keeps in the screen's own coordinates. */
juce::Rectangle<int> rememberedArea (const juce::Component& screen, juce::Component& relativeTo, juce::Rectangle<int> area)
{
    return area.isEmpty() ? juce::Rectangle<int>() : relativeTo.getLocalArea (&screen, area);
}
} // namespace

std::vector<AutosamplerOnboardingTourStep> AutosamplerComponent::appendOnboardingTourSteps (juce::Component& relativeTo) const
{
    return appendAutosamplerTourSteps (hardwareSource, [&] (int target) { return getOnboardingTourTargetBounds (target, relativeTo); });
}

juce::Rectangle<int> AutosamplerComponent::getOnboardingTourTargetBounds (int target, juce::Component& relativeTo) const
{
    const auto area = [&] (Parts parts) { return areaOf (*this, relativeTo, parts); };
    const bool hw = hardwareSource;
    switch (target)
    {
        case (int) T::WorkflowMode: return area ({ &easyWorkflowButton, &expertWorkflowButton });
        case (int) T::InputSource: return area ({ &hardwareSourceButton, &pluginSourceButton });
        case (int) T::DevicesOrPluginFilters:
            return hw ? area ({ &midiOutCombo, &audioInputCombo })
                      : area ({ &scanPanelToggleButton, &quarantineSelectedButton, &filterClapToggle, &filterVst3Toggle, &filterAuToggle });
        case (int) T::ChannelOrInstrumentList:
            return hw ? area ({ &midiChannelCombo, &monitorToggle, &monoToggle, &refreshDevicesButton, &testMidiAudioButton })
                      : area ({ &pluginChooser, &pluginSearchButton });
        case (int) T::LoadAndShowUi: return hw ? juce::Rectangle<int>() : area ({ &loadPluginButton, &showPluginUiButton });
        case (int) T::SecondLayerAndMix:
            return hw ? juce::Rectangle<int>() : area ({ &secondLayerToggle, &layer1MixSlider, &layer2MixSlider });
        case (int) T::Layer2Row:
            if (hw || ! secondLayerToggle.getToggleState())
                return {};
            return area ({ &layer2Label, &layer2Chooser, &layer2SearchButton, &loadLayer2Button, &showLayer2UiButton });
        case (int) T::MeteringOrCalibration: return area ({ &inputGainLabel, &pathStatusLabel, &calibrateButton, &noiseFloorButton });
        case (int) T::ScanAndPluginFolders:
            return hw || ! scanPanelExpanded ? juce::Rectangle<int>() : rememberedArea (*this, relativeTo, scanPanelBounds);
        case (int) T::SampleName: return area ({ &nameLabel, &nameEditor });
        case (int) T::NoteStride: return area ({ &noteSpacingLabel, &noteSpacingCombo, &semitonesLabel });
        case (int) T::MiddleC: return area ({ &middleCButtonsLabel, &middleCC3Button, &middleCC4Button });
        case (int) T::Sustain: return area ({ &sustainLabel, &sustainSlider });
        case (int) T::LoopFind: return area ({ &loopDetectionLabel, &fluxButton, &xrayButton, &helixButton });
        case (int) T::LoopOrOneShot: return area ({ &loopModeButton, &oneShotButton });
        case (int) T::Velocity:
            return area ({ &velocityLayersToggle, &velocityListLabel, &velocityListEditor, &velocityLabel, &velocitySlider });
        case (int) T::RoundRobin: return area ({ &roundRobinToggle });
        case (int) T::ZoneSmoothing:
            return unite (rememberedArea (*this, relativeTo, zoneSmoothingCardBounds), area ({ &zoneSmoothingToggle }));
        case (int) T::ReleaseTail: return area ({ &shortTailButton, &trueZeroButton, &fadeLabel, &fadeSlider });
        case (int) T::RangeAndKeyboard: return area ({ &summaryLabel, &noteRangeSlider, &keyboard });
        case (int) T::JobSummary: return area ({ &statusLabel });
        case (int) T::Start: return area ({ &startButton });
        default: return {};
    }
}

juce::Rectangle<int> AutosamplerComponent::getEasyOnboardingTourTargetBounds (int easyStep, juce::Component& relativeTo) const
{
    const auto area = [&] (Parts parts) { return areaOf (*this, relativeTo, parts); };
    switch (easyStep)
    {
        // The whole screen whatever is shown on it, 2 px inside its edges.
        case 0: return relativeTo.getLocalArea (this, getLocalBounds().reduced (2));
        case 1: return area ({ &easyWorkflowButton });
        case 2: return area ({ &pluginSourceButton });
        case 3: return area ({ &scanPanelToggleButton, &scanPluginsButton });
        case 4: return area ({ &pluginChooser });
        case 5: return area ({ &loadPluginButton });
        case 6: return area ({ &nameEditor, &nameLabel });
        case 7: return area ({ &noteSpacingLabel, &noteSpacingCombo, &semitonesLabel });
        case 8: return area ({ &middleCButtonsLabel, &middleCC3Button, &middleCC4Button });
        case 9: return area ({ &sustainLabel, &sustainSlider });
        case 10: return area ({ &loopModeButton, &oneShotButton });
        case 11: return area ({ &summaryLabel, &noteRangeSlider, &keyboard });
        case 12: return area ({ &startButton });
        default: return {};
    }
}

bool AutosamplerComponent::isHardwareSourceForTour() const { return hardwareSource; }
bool AutosamplerComponent::isEasyWorkflowForTour() const { return easyWorkflow; }
void AutosamplerComponent::setEasyWorkflowForTour (bool easy) { setEasyWorkflowMode (easy); }
void AutosamplerComponent::clickPluginSourceForTour() { switchToPluginSourceIfHardware(); }
void AutosamplerComponent::openPluginScanPanelForTour() { setScanPanelExpanded (true); }
void AutosamplerComponent::setEasyTourPluginListUnlocked (bool unlocked) { setEasyTourScanHold (unlocked); }
void AutosamplerComponent::resetSessionUiForTour() { resetSessionUi(); }

void AutosamplerComponent::scanForNewPluginsForTour()
{
    // The scan says itself when one already runs, and leaves the status line to tell. A running
    // job keeps its plugin: the tour's scan waits like the Scan button does.
    if (sandboxScan != nullptr && ! isBusyLocked())
        sandboxScan->scanForNewPlugins();
    refreshControlEnablement();
}

void AutosamplerComponent::openScanPanelAndScan()
{
    switchToPluginSourceIfHardware();
    if (! scanPanelExpanded)
        setScanPanelExpanded (true);
    resized();
    repaint();
    scanForNewPluginsForTour();
}
