#pragma once

// Round-robin variations: the two slots, the two plans a job receives (parameter touches for a
// plugin, controller messages for a hardware synthesizer), the preview cycling rule and the
// application of one variation to the loaded plugins. Plans are built on the message thread from
// the slots; the job works on its copies.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace ph { class IPlugin; }
class AutosamplePluginLayers;

struct RoundRobinSlot
{
    int32_t parameterIndex = -1;
    bool clapMapped = false;
    uint32_t clapParamId = 0;
    double clapPlainMin = 0.0;
    double clapPlainMax = 1.0;
    juce::String parameterName;
    int32_t midiFrom = 0;
    int32_t midiTo = 127;
    int32_t steps = 1;
    int32_t hardwareMidiCc = -1;
    int32_t targetLayer = 1;

    /** From and To are MIDI values; more than 128 steps give no new values. */
    static int32_t clampValue (int value) { return juce::jlimit (0, 127, value); }
    static int32_t clampSteps (int value) { return juce::jlimit (1, 128, value); }

    bool hasMapping() const { return parameterIndex >= 0 || clapMapped; }
    /** Forgets the learned parameter; range, steps, controller and layer stay. */
    void clearMapping()
    {
        parameterIndex = -1;
        clapMapped = false;
        clapParamId = 0;
        clapPlainMin = 0.0;
        clapPlainMax = 1.0;
        parameterName = {};
    }

    bool isActivePluginSlot() const { return steps > 1 && (clapMapped || parameterIndex >= 0); }
    bool isActiveHardwareSlot() const { return hardwareMidiCc >= 0 && hardwareMidiCc <= 127 && steps > 1; }
};

struct RoundRobinParamTouch
{
    bool isClap = false;
    int32_t parameterIndex = -1;
    uint32_t clapParamId = 0;
    double clapPlainMin = 0.0;
    double clapPlainMax = 1.0;
    float value = 0.0f;
    int32_t targetLayer = 1;
};

using RoundRobinParamPlan = std::vector<std::vector<RoundRobinParamTouch>>;
using RoundRobinCcPlan = std::vector<std::vector<std::pair<int, int>>>;

/** What the parameter plan reads besides the slots. */
struct RoundRobinPluginContext
{
    bool roundRobinOn = false;
    bool hardwareSource = false;
    bool isolatedHostInUse = false;
    bool layer1Loaded = false;
    bool dualLayerActive = false;
};

/** One empty variation unless the toggle is on, the source a plugin in process and a slot active;
    slot 1 changes fastest. */
RoundRobinParamPlan buildRoundRobinParamPlan (const std::array<RoundRobinSlot, 2>& slots, const RoundRobinPluginContext& context);

/** One empty variation unless the toggle is on, the source hardware with a MIDI output and a
    hardware slot active. */
RoundRobinCcPlan buildRoundRobinCcPlan (const std::array<RoundRobinSlot, 2>& slots, bool roundRobinOn, bool hardwareSource,
                                        bool midiOutputAvailable);

/** The preview's variation: all active slots step together; previewIndex advances mod the largest
    step count (and is reset to 0 when no rule applies). */
std::vector<RoundRobinParamTouch> nextPreviewRoundRobinTouches (const std::array<RoundRobinSlot, 2>& slots,
                                                                const RoundRobinPluginContext& context, int& previewIndex);

/** Why a job with Round Robin switched on could not vary its takes, as the status line says it;
    empty when it can, or when Round Robin is off. A plugin needs a learned parameter with 2 or
    more steps on its in-process instance (the isolated host takes no parameter changes); the
    hardware source needs a MIDI CC with 2 or more steps. */
juce::String roundRobinRefusal (const std::array<RoundRobinSlot, 2>& slots, const RoundRobinPluginContext& context);

/** The variations the summary row counts: the CC plan's for the hardware source (what the job
    renders), the parameter plan's otherwise (one with the isolated host). */
int summaryRoundRobinCount (const RoundRobinParamPlan& paramPlan, const RoundRobinCcPlan& ccPlan, bool hardwareSource,
                            bool isolatedHostInUse);

/** Applies one variation to the loaded layers; the caller holds the plugin audio lock. Touches that
    find nothing are skipped. */
void applyRoundRobinParamTouches (const std::vector<RoundRobinParamTouch>& touches, juce::AudioProcessor* layer1,
                                  juce::AudioProcessor* layer2, ph::IPlugin* clapPlugin);

/** A pending Learn: the slot and the parameter values when it started. */
struct RoundRobinLearnState
{
    int slot = -1;
    bool isClap = false;
    std::vector<float> snapshot;             // normalised JUCE parameter values of the target instance
    std::vector<uint32_t> clapIds;
    std::vector<double> clapValues, clapMin, clapMax;

    void cancel() { *this = {}; }
};

/** What the screen does after a Learn start. */
struct RoundRobinLearnStart
{
    bool started = false;
    int layer = 1;              // the layer whose editor window to open
    bool layerFellBack = false; // a layer-2 slot went back to layer 1: refresh its layer label
    juce::String status;        // for the status line
};

/** Starts Learn for slot 0 or 1: ends a pending Learn, falls back to layer 1 when layer 2 is gone,
    puts the slot's old parameter back to its From value, clears the assignment and snapshots the
    target's parameters (the CLAP ones for a layer-1 CLAP plugin). Message thread. */
RoundRobinLearnStart startRoundRobinLearn (int slotIndex, std::array<RoundRobinSlot, 2>& slots, AutosamplePluginLayers& layers,
                                           RoundRobinLearnState& learn);
