#pragma once

// What the two Autosampler tours need of the Autosampler screen: its control groups, the steps of
// the Expert walkthrough (texts by source) and the spotlight rectangles of both tours. The screen
// answers through `AutosamplerTourProvider`; `appendAutosamplerTourSteps` holds the texts so the
// screen only says where each group is. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <initializer_list>
#include <vector>

/** The Autosampler's control groups, in the order of their numbers. */
enum class AutosamplerTourTarget : int
{
    WorkflowMode = 0,
    InputSource,
    DevicesOrPluginFilters,
    ChannelOrInstrumentList,
    LoadAndShowUi,
    SecondLayerAndMix,
    Layer2Row,
    MeteringOrCalibration,
    ScanAndPluginFolders,
    SampleName,
    NoteStride,
    MiddleC,
    Sustain,
    LoopFind,
    LoopOrOneShot,
    Velocity,
    RoundRobin,
    ZoneSmoothing,
    ReleaseTail,
    RangeAndKeyboard,
    JobSummary,
    Start
};

/** One step of the Expert Autosampler walkthrough. */
struct AutosamplerOnboardingTourStep
{
    int target = 0;
    juce::String title;
    juce::String text;
};

/** The Autosampler screen as the tours see it. Every rectangle is in `relativeTo`'s coordinates
    and empty when the group is not on screen. */
class AutosamplerTourProvider
{
public:
    virtual ~AutosamplerTourProvider() = default;

    /** The Expert walkthrough's steps whose group is on screen right now, in screen order. */
    virtual std::vector<AutosamplerOnboardingTourStep> appendOnboardingTourSteps (juce::Component& relativeTo) const = 0;
    /** The union of a group's visible controls; empty for a value outside 0..21. */
    virtual juce::Rectangle<int> getOnboardingTourTargetBounds (int target, juce::Component& relativeTo) const = 0;
    /** The spotlight of the inline tour's steps 0..12; empty for any other step. */
    virtual juce::Rectangle<int> getEasyOnboardingTourTargetBounds (int easyStep, juce::Component& relativeTo) const = 0;

    // State and actions the tours use.
    virtual bool isHardwareSourceForTour() const = 0;
    virtual bool isEasyWorkflowForTour() const = 0;
    virtual void setEasyWorkflowForTour (bool easy) = 0;
    /** Clicks the plugin source button (asynchronously, as a user would). */
    virtual void clickPluginSourceForTour() = 0;
    /** Marks the plugin-scan panel open (with its open caption), lays out and repaints. */
    virtual void openPluginScanPanelForTour() = 0;
    /** Starts a scan for new plugins; refused while one runs. */
    virtual void scanForNewPluginsForTour() = 0;
    /** Keeps the plugin choosers usable during a scan while true. */
    virtual void setEasyTourPluginListUnlocked (bool unlocked) = 0;
    virtual void resetSessionUiForTour() = 0;
};

/** The Expert walkthrough's steps (texts for the hardware or plugin source) whose group `boundsOf`
    reports non-empty right now, in screen order. */
std::vector<AutosamplerOnboardingTourStep> appendAutosamplerTourSteps (bool hardwareSource,
                                                                      const std::function<juce::Rectangle<int> (int target)>& boundsOf);

/** The union of the visible, non-empty components among `parts`, in `relativeTo`'s coordinates. */
juce::Rectangle<int> uniteVisibleTourBounds (juce::Component& relativeTo, std::initializer_list<const juce::Component*> parts);
