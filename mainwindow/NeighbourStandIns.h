#pragma once

// The smallest forms of the components that the main window owns but that are built elsewhere:
// the inline autosampler screen. It carries only the members the main window reaches for, with
// the behaviour those members promise at their simplest; the full component replaces it.

#include "editor/SampleCardComponent.h"
#include "editor/WaveformComponent.h"
#include "model/SampleModel.h"
#include "tours/AutosamplerTourSteps.h"
#include "tours/OnboardingOverlayComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <vector>

class PlaybackEngine;

/** The inline autosampler screen. It keeps plain pointers into the main window, which destroys
    it before anything those pointers reach. It has no control groups yet, so every tour rectangle
    is empty and the tours fall back to the header. */
class AutosamplerComponent : public juce::Component,
                             public AutosamplerTourProvider
{
public:
    AutosamplerComponent()
    {
        hardwareLivePreviewGainSlider.setRange (0.0, 8.0, 0.01);
        loopAlgorithmSelector.addItem ("Flux", 1);
        loopAlgorithmSelector.addItem ("X-ray", 2);
        loopAlgorithmSelector.addItem ("Helix", 3);
    }

    std::function<std::optional<juce::Point<int>> (int width, int height)> popupPositionProvider;
    std::function<void (bool easyWorkflow)> onWorkflowModeChanged;
    std::function<void()> onBackToEditor;
    std::function<void()> onAutosamplingStarted;
    std::function<void (std::vector<SampleModel> samples, bool loopMode, juce::String loopAlgorithm)> onSamplesReady;

    float* previewGainSource = nullptr;
    float* hardwareLivePreviewGainSource = nullptr;

    /** Points the hardware live-preview gain at `source` and shows its value on the slider. */
    void setHardwareLivePreviewGainSource (float* source)
    {
        hardwareLivePreviewGainSource = source;
        if (source != nullptr)
            hardwareLivePreviewGainSlider.setValue (*source, juce::dontSendNotification);
    }

    void setEasyWorkflowMode (bool easy) { easyWorkflow = easy; resized(); repaint(); }
    void setLoopFindAlgorithm (const juce::String& name)
    {
        loopAlgorithmSelector.setSelectedId (name == "flux" ? 1 : name == "xray" ? 2 : 3, juce::dontSendNotification);
    }
    void setLoopMode (bool loop) { loopMode = loop; }
    void handleExternalMidiNoteOn (int note, int velocity) { lastExternalNote = note; lastExternalVelocity = velocity; }
    void handleExternalMidiNoteOff (int note) { lastExternalNoteOff = note; }
    void setEditorPlaybackEngine (PlaybackEngine* engine) { editorPlaybackEngine = engine; }
    void setUiScale (float s) { uiScale = juce::jlimit (1.0f, 1.25f, s); resized(); }

    void syncPreviewAudioOutputWithEditor (bool reattach) { ++previewSyncCount; lastSyncReattach = reattach; }
    void refreshHardwareDeviceLists() {}
    bool ensureHardwareMidiOutputOpen() { return false; }

    bool easyWorkflow = true;
    bool loopMode = true;
    float uiScale = 1.0f;
    PlaybackEngine* editorPlaybackEngine = nullptr;
    juce::ComboBox loopAlgorithmSelector;
    juce::Slider hardwareLivePreviewGainSlider;

    // Hardware MIDI output and preview device state read by the Preferences window.
    juce::StringArray midiOutputIdentifiers;
    juce::ComboBox midiOutputChoice;
    juce::String openHardwareMidiOutputIdentifier;
    bool previewCallbackAttached = false;
    bool sourceIsHardwareMode = false;
    int previewSyncCount = 0;
    int lastExternalNote = -1, lastExternalVelocity = -1, lastExternalNoteOff = -1;
    bool lastSyncReattach = false;

    // The guided tours' view of this screen.
    std::vector<AutosamplerOnboardingTourStep> appendOnboardingTourSteps (juce::Component& relativeTo) const override
    {
        return appendAutosamplerTourSteps (sourceIsHardwareMode, [&] (int target) { return getOnboardingTourTargetBounds (target, relativeTo); });
    }
    juce::Rectangle<int> getOnboardingTourTargetBounds (int, juce::Component&) const override { return {}; }
    juce::Rectangle<int> getEasyOnboardingTourTargetBounds (int, juce::Component&) const override { return {}; }
    bool isHardwareSourceForTour() const override { return sourceIsHardwareMode; }
    bool isEasyWorkflowForTour() const override { return easyWorkflow; }
    void setEasyWorkflowForTour (bool easy) override { setEasyWorkflowMode (easy); }
    void clickPluginSourceForTour() override { sourceIsHardwareMode = false; }
    void openPluginScanPanelForTour() override { pluginScanPanelOpen = true; resized(); repaint(); }
    void scanForNewPluginsForTour() override { ++pluginScanRequests; }
    void setEasyTourPluginListUnlocked (bool unlocked) override { easyTourPluginListUnlocked = unlocked; }
    void resetSessionUiForTour() override {}

    bool pluginScanPanelOpen = false;
    int pluginScanRequests = 0;
    bool easyTourPluginListUnlocked = false;
};
