/*
 * Turns the two round-robin slots into lists of variations and applies parameter variations to the
 * loaded plugins. Both plan builders filter the active slots into RecordedSlot entries and
 * expandPlan combines their steps; the preview uses the same entries but moves all slots together.
 * Learn restores the slot's old parameter, clears the mapping and takes a snapshot of the current
 * values. Parameter changes happen under the plugin audio lock, which applyRoundRobinParamTouches
 * expects its caller to hold and startRoundRobinLearn takes itself.
 */
#include "autosampler/engine/RoundRobin.h"

#include "plugins/PluginCallGuard.h"

#include "autosampler/engine/AutosampleSources.h"
#include "pluginhost/PluginHost.h"

#include <algorithm>
#include <cmath>

namespace
{
// An active slot with its range made ready for stepValue: 0 to 1 for plugin parameters, 0 to 127
// for controllers.
struct RecordedSlot
{
    RoundRobinSlot slot;
    float from = 0.0f, to = 1.0f;
    int layer = 1;
};

// Builds every combination of steps. Each pass adds one slot to the variations so far, with its
// step in the outer loop, so the first recorded slot changes fastest: 2 and 3 steps give (0,0),
// (1,0), (0,1), (1,1), (0,2), (1,2). The sizes multiply, so two slots of 128 steps make 16384
// variations.
template <typename Element, typename MakeElement>
std::vector<std::vector<Element>> expandPlan (const std::vector<RecordedSlot>& recorded, MakeElement makeElement)
{
    // The single empty variation seeds the product; with no recorded slots it is the result, one
    // variation without changes.
    std::vector<std::vector<Element>> result (1);
    for (const auto& r : recorded)
    {
        std::vector<std::vector<Element>> next;
        for (int k = 0; k < r.slot.steps; ++k)
            for (const auto& variation : result)
            {
                auto extended = variation;
                extended.push_back (makeElement (r, k));
                next.push_back (std::move (extended));
            }
        result = std::move (next);
    }
    return result;
}

// Both ends are included: 0 to 1 in 5 steps gives 0, 0.25, 0.5, 0.75, 1. Fewer than 2 steps would
// divide by zero or run backwards; the active-slot tests keep those out.
float stepValue (float from, float to, int k, int steps)
{
    return (to - from) * (float) k / (float) (steps - 1) + from;
}

std::vector<RecordedSlot> recordPluginSlots (const std::array<RoundRobinSlot, 2>& slots, bool dualLayerActive)
{
    std::vector<RecordedSlot> recorded;
    for (const auto& slot : slots)
    {
        if (! slot.isActivePluginSlot())
            continue;
        // A slot set to layer 2 is recorded for layer 1 while the dual layer is off.
        RecordedSlot r { slot, (float) slot.midiFrom / 127.0f, (float) slot.midiTo / 127.0f,
                         slot.targetLayer == 2 && dualLayerActive ? 2 : 1 };
        recorded.push_back (r);
    }
    return recorded;
}

// The value stays normalised either way. A CLAP touch carries its plain range for the later
// conversion and goes to layer 1 whatever the slot says.
RoundRobinParamTouch touchFor (const RecordedSlot& r, float v)
{
    if (r.slot.clapMapped)
        return { true, -1, r.slot.clapParamId, r.slot.clapPlainMin, r.slot.clapPlainMax, v, 1 };
    return { false, r.slot.parameterIndex, 0, 0.0, 1.0, v, r.layer };
}

bool pluginRulesApply (const RoundRobinPluginContext& c)
{
    return c.roundRobinOn && ! c.hardwareSource && ! c.isolatedHostInUse && c.layer1Loaded;
}
} // namespace

RoundRobinParamPlan buildRoundRobinParamPlan (const std::array<RoundRobinSlot, 2>& slots, const RoundRobinPluginContext& context)
{
    if (! pluginRulesApply (context))
        return RoundRobinParamPlan (1);
    const auto recorded = recordPluginSlots (slots, context.dualLayerActive);
    return expandPlan<RoundRobinParamTouch> (recorded, [] (const RecordedSlot& r, int k)
                                             { return touchFor (r, stepValue (r.from, r.to, k, r.slot.steps)); });
}

RoundRobinCcPlan buildRoundRobinCcPlan (const std::array<RoundRobinSlot, 2>& slots, bool roundRobinOn, bool hardwareSource,
                                        bool midiOutputAvailable)
{
    if (! roundRobinOn || ! hardwareSource || ! midiOutputAvailable)
        return RoundRobinCcPlan (1);
    std::vector<RecordedSlot> recorded;
    for (const auto& slot : slots)
        if (slot.isActiveHardwareSlot())
            recorded.push_back ({ slot, (float) juce::jlimit (0, 127, slot.midiFrom), (float) juce::jlimit (0, 127, slot.midiTo), 1 });
    return expandPlan<std::pair<int, int>> (recorded, [] (const RecordedSlot& r, int k)
    {
        // From 0 to 127 in 3 steps has the middle value 63.5, which rounds to 64.
        const int v = juce::jlimit (0, 127, (int) std::roundf (stepValue (r.from, r.to, k, r.slot.steps)));
        return std::make_pair ((int) r.slot.hardwareMidiCc, v);
    });
}

std::vector<RoundRobinParamTouch> nextPreviewRoundRobinTouches (const std::array<RoundRobinSlot, 2>& slots,
                                                                const RoundRobinPluginContext& context, int& previewIndex)
{
    if (! pluginRulesApply (context))
    {
        previewIndex = 0;
        return {};
    }
    const auto recorded = recordPluginSlots (slots, context.dualLayerActive);
    int m = 0;
    for (const auto& r : recorded)
        m = juce::jmax (m, (int) r.slot.steps);
    // Recorded slots have 2 or more steps, so this is the case with none, and previewIndex keeps
    // its value.
    if (m <= 1)
        return {};
    // Brings any index, even a negative one, into 0 to m - 1: with m = 3, -1 becomes 2.
    const int c = ((previewIndex % m) + m) % m;
    std::vector<RoundRobinParamTouch> touches;
    // A shorter slot wraps on its own count: with 2 and 3 steps the three previews use steps
    // (0,0), (1,1) and (0,2).
    for (const auto& r : recorded)
        touches.push_back (touchFor (r, stepValue (r.from, r.to, c % r.slot.steps, r.slot.steps)));
    previewIndex = (c + 1) % m;
    return touches;
}

juce::String roundRobinRefusal (const std::array<RoundRobinSlot, 2>& slots, const RoundRobinPluginContext& context)
{
    if (! context.roundRobinOn)
        return {};
    const auto anySlot = [&slots] (bool (RoundRobinSlot::*active)() const)
    {
        return std::any_of (slots.begin(), slots.end(), [active] (const RoundRobinSlot& s) { return (s.*active)(); });
    };
    if (context.hardwareSource)
        return anySlot (&RoundRobinSlot::isActiveHardwareSlot) ? juce::String()
                                                                : "Round Robin: enter a MIDI CC (2 or more steps) or turn Round Robin off.";
    if (context.isolatedHostInUse)
        return "Round Robin: the isolated host cannot vary parameters; turn Round Robin off.";
    return anySlot (&RoundRobinSlot::isActivePluginSlot) ? juce::String()
                                                          : "Round Robin: learn a plugin parameter (2 or more steps) or turn Round Robin off.";
}

int summaryRoundRobinCount (const RoundRobinParamPlan& paramPlan, const RoundRobinCcPlan& ccPlan, bool hardwareSource,
                            bool isolatedHostInUse)
{
    if (hardwareSource)
        return juce::jmax (1, (int) ccPlan.size());
    return isolatedHostInUse ? 1 : juce::jmax (1, (int) paramPlan.size());
}

void applyRoundRobinParamTouches (const std::vector<RoundRobinParamTouch>& touches, juce::AudioProcessor* layer1,
                                  juce::AudioProcessor* layer2, ph::IPlugin* clapPlugin)
{
    for (const auto& t : touches)
    {
        if (t.isClap)
        {
            // Maps 0 to 1 onto the plain range: 0.5 between 20 and 120 gives 70.
            if (clapPlugin != nullptr)
                clapPlugin->setParameter (t.clapParamId, t.clapPlainMin + (t.clapPlainMax - t.clapPlainMin) * (double) t.value);
            continue;
        }
        auto* instance = t.targetLayer == 2 ? layer2 : layer1;
        if (instance == nullptr || t.parameterIndex < 0)
            continue;
        const auto& params = instance->getParameters();
        // The loaded plugin may have fewer parameters than the one the slot was learned on, so the
        // stored index is checked against the present list.
        if (t.parameterIndex < params.size() && params[t.parameterIndex] != nullptr)
            callPluginOn (instance, "parameter change", [&] { params[t.parameterIndex]->setValue (t.value); });
    }
}

RoundRobinLearnStart startRoundRobinLearn (int slotIndex, std::array<RoundRobinSlot, 2>& slots, AutosamplePluginLayers& layers,
                                           RoundRobinLearnState& learn)
{
    RoundRobinLearnStart start;
    // A wrong index leaves a pending Learn untouched, since cancel comes only after this test.
    if (slotIndex != 0 && slotIndex != 1)
        return start;
    learn.cancel();
    auto& slot = slots[(size_t) slotIndex];
    int layer = slot.targetLayer == 2 ? 2 : 1;
    if (layer == 2 && layers.layerInstance (2) == nullptr)
    {
        slot.targetLayer = 1;
        start.layerFellBack = true;
        layer = 1;
    }
    start.layer = layer;
    if (layers.layerInstance (layer) == nullptr)
    {
        start.status = layer == 2 ? "Load a plugin in Layer 2 first to use Round Robin parameter learn."
                                  : "Load a plugin first to use Round Robin parameter learn.";
        return start;
    }

    // Only a slot with several steps produces touches, so only then is the parameter put back.
    // This has to happen before clearMapping forgets which one it was.
    if ((slot.clapMapped || slot.parameterIndex >= 0) && slot.steps > 1)
    {
        const juce::ScopedLock lock (layers.pluginAudioLock());
        auto* owner = layers.layerInstance (slot.clapMapped ? 1 : (slot.targetLayer == 2 ? 2 : 1));
        const auto failure = guardPluginCallOn (owner, "parameter change", [&]
        {
            if (slot.clapMapped)
            {
                if (auto* clap = layers.currentClapPlugin())
                    clap->setParameter (slot.clapParamId, slot.clapPlainMin + (slot.clapPlainMax - slot.clapPlainMin) * slot.midiFrom / 127.0);
            }
            else if (owner != nullptr)
            {
                const auto& params = owner->getParameters();
                if (slot.parameterIndex < params.size() && params[slot.parameterIndex] != nullptr)
                    params[slot.parameterIndex]->setValue ((float) slot.midiFrom / 127.0f);
            }
        });
        if (failure)
        {
            start.status = "Round Robin learn stopped: " + failure->describe() + ".";
            // The slot keeps its mapping here, while the earlier pending Learn is already gone.
            return start;
        }
    }
    slot.clearMapping();
    slot.targetLayer = layer;

    learn.slot = slotIndex;
    start.started = true;
    start.status = "Move a knob in the Layer " + juce::String (layer) + " plugin to assign it to Round Robin slot "
                   + juce::String (slotIndex + 1) + "...";

    const auto snapshotFailure = guardPluginCallOn (layers.layerInstance (layer), "parameter read", [&]
    {
        if (layer == 1)
            if (auto* clap = layers.currentClapPlugin())
            {
                const juce::ScopedLock lock (layers.pluginAudioLock());
                for (const auto& info : clap->parameters())
                {
                    // The four lists are filled together, so one index means the same parameter in
                    // each.
                    learn.clapIds.push_back (info.id);
                    learn.clapValues.push_back (clap->getParameter (info.id));
                    learn.clapMin.push_back (info.minValue);
                    learn.clapMax.push_back (info.maxValue);
                }
                // A CLAP plugin that lists no parameters leaves this false, and the JUCE
                // parameters are read instead.
                learn.isClap = ! learn.clapIds.empty();
            }
        // A null parameter still adds an entry, so that positions in the snapshot match parameter
        // indices.
        if (! learn.isClap)
            for (auto* p : layers.layerInstance (layer)->getParameters())
                learn.snapshot.push_back (p != nullptr ? p->getValue() : 0.0f);
    });
    if (snapshotFailure)
    {
        // A half-taken snapshot would assign whatever differs from it: no Learn.
        learn.cancel();
        // The slot's old mapping was cleared before the snapshot and stays cleared.
        start.started = false;
        start.status = "Round Robin learn stopped: " + snapshotFailure->describe() + ".";
    }
    return start;
}
