#include "export/ExportSet.h"

#include "base/ParallelFor.h"
#include "export/ExportAudio.h"
#include "model/SampleGrouping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace
{
struct Measured
{
    float peak = 0.0f;
    double rms = 0.0;
};

Measured measure (const juce::AudioBuffer<float>& audio)
{
    Measured m;
    const int n = audio.getNumSamples(), channels = audio.getNumChannels();
    double sum = 0.0;
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* data = audio.getReadPointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const float x = data[i];
            if (! std::isfinite (x))
                continue;
            m.peak = std::max (m.peak, std::abs (x));
            sum += (double) x * x;
        }
    }
    m.rms = n > 0 && channels > 0 ? std::sqrt (sum / ((double) n * channels)) : 0.0;
    return m;
}

/** measure()'s peak alone: the largest finite magnitude. */
float finitePeak (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const float* data = audio.getReadPointer (ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float a = std::abs (data[i]);
            peak = a <= std::numeric_limits<float>::max() && a > peak ? a : peak;
        }
    }
    return peak;
}

struct Layer
{
    juce::String key;
    std::vector<size_t> members;    // positions in ExportSet::members
    std::optional<int> velocity;    // named
    std::optional<int> number;      // the layer number of its names
    double loudness = 0.0;          // the loudest member's RMS as recorded
    int levelRank = 0;              // by loudness; equal for layers within levelTieRatio
    std::optional<LayerVelocityRange> range; // what the instrument gave all its members, joined
};

/** The velocity range an import gave a sample, its bottom raised to 1 (no note-on is softer). */
std::optional<LayerVelocityRange> importedRange (const SampleModel& s)
{
    const int low = s.importVelocityLow, high = s.importVelocityHigh;
    if (low < 0 || high < 1 || high > 127 || low > high)
        return std::nullopt;
    return LayerVelocityRange { std::max (1, low), high };
}

/** True when every layer has a range and the ranges put the layers in one order: sorted by their
    bottoms, the tops rise too, and no two bottoms are equal. */
bool rangesPlaceLayers (const std::vector<Layer>& layers)
{
    if (layers.size() < 2)
        return false;
    std::vector<LayerVelocityRange> ranges;
    for (const auto& l : layers)
    {
        if (! l.range.has_value())
            return false;
        ranges.push_back (*l.range);
    }
    std::sort (ranges.begin(), ranges.end(), [] (const LayerVelocityRange& a, const LayerVelocityRange& b) { return a.low < b.low; });
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].low <= ranges[i - 1].low || ranges[i].high <= ranges[i - 1].high)
            return false;
    return true;
}

/** The ranges of layers that rangesPlaceLayers accepted, in their order, made to meet: a gap or
    an overlap between two layers is split halfway (the softer layer keeps the middle velocity),
    the softest plays from 1 and the loudest up to 127. */
std::vector<LayerVelocityRange> meetingRanges (const std::vector<Layer>& ordered)
{
    std::vector<LayerVelocityRange> ranges (ordered.size());
    for (size_t i = 0; i < ordered.size(); ++i)
    {
        ranges[i].low = i == 0 ? 1 : ranges[i - 1].high + 1;
        ranges[i].high = i + 1 == ordered.size() ? 127 : (ordered[i].range->high + ordered[i + 1].range->low - 1) / 2;
    }
    return ranges;
}

/** Layers whose recorded levels lie within 0.05 dB of each other are equally loud: what tells them
    apart is rounding of the audio, not how they were played. */
const double levelTieRatio = std::pow (10.0, 0.05 / 20.0);

/** The RMS the sample was recorded at: its audio's, without the gain of the import's level fix-up. */
double recordedRms (double rms, const SampleModel& sample)
{
    const double gain = sample.importLevelGain;
    return std::isfinite (gain) && gain > 0.0 ? rms / gain : rms;
}

/** Ranks the layers by loudness, softest 0; a layer within levelTieRatio of the one below it
    shares its rank. */
void rankByLevel (std::vector<Layer>& layers)
{
    std::vector<size_t> order (layers.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort (order.begin(), order.end(), [&layers] (size_t a, size_t b) { return layers[a].loudness < layers[b].loudness; });
    int rank = 0;
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (i > 0 && layers[order[i]].loudness > layers[order[i - 1]].loudness * levelTieRatio)
            ++rank;
        layers[order[i]].levelRank = rank;
    }
}
} // namespace

const ExportSetMember* ExportSet::memberFor (int sampleIndex) const
{
    for (const auto& m : members)
        if (m.sampleIndex == sampleIndex)
            return &m;
    return nullptr;
}

float ExportSet::limiterGainFor (const ExportSetMember& member) const
{
    const float peak = member.levelGroup >= 0 && (size_t) member.levelGroup < groupPeaks.size()
                           ? groupPeaks[(size_t) member.levelGroup]
                           : member.sourcePeak;
    return ceilingGainForPeak (peak);
}

ExportNameTokens exportEntryTokens (const ExportSetMember* member, const juce::String& targetId, const ExportSet& set)
{
    if (member == nullptr)
        return {};
    return exportNameTokensForPlace (targetId, member->velocity, member->ownVelocity.has_value(), member->take,
                                     set.velocityLayers, set.roundRobins);
}

juce::String exportEntryName (const SampleModel& sample, const ExportSetMember* member, int index,
                              const juce::String& targetId, const juce::String& baseName, const ExportSet& set)
{
    return exportNameWithTokens (sample, index, targetId, baseName, exportEntryTokens (member, targetId, set));
}

ExportSet decideExportSet (const std::vector<SampleModel>& samples, const std::vector<int>& selection, ExportSetLevels levels)
{
    ExportSet set;
    std::vector<double> loudness;
    std::vector<SamplePlaceInSet> places; // by position in set.members
    std::map<int, std::vector<size_t>> byPitch;
    for (const int index : selection)
    {
        if (index < 0 || (size_t) index >= samples.size())
            continue;
        const auto& s = samples[(size_t) index];
        const auto& audio = s.audio.get();
        if (audio.getNumChannels() <= 0 || audio.getNumSamples() <= 0)
            continue;
        ExportSetMember m;
        m.sampleIndex = index;
        places.push_back (samplePlaceInSet (s));
        m.pitch = places.back().note;
        byPitch[m.pitch].push_back (set.members.size());
        set.members.push_back (m);
    }

    // The layers of each note, in order of first appearance: takes of one layer share its key; a
    // sample that is no take is a layer of its own.
    std::map<int, std::vector<Layer>> layersByPitch;
    for (const auto& [pitch, positions] : byPitch)
    {
        auto& layers = layersByPitch[pitch];
        for (const size_t p : positions)
        {
            const auto& place = places[p];
            const juce::String key = place.take.has_value() ? "k" + place.layer : "s" + juce::String ((int) p);
            auto it = std::find_if (layers.begin(), layers.end(), [&key] (const Layer& l) { return l.key == key; });
            const auto range = importedRange (samples[(size_t) set.members[p].sampleIndex]);
            if (it == layers.end())
            {
                layers.push_back ({ key, {}, place.velocity, place.layerNumber, 0.0, 0, range });
                it = layers.end() - 1;
            }
            else if (it->range.has_value() && range.has_value())
            {
                it->range = LayerVelocityRange { std::min (it->range->low, range->low), std::max (it->range->high, range->high) };
            }
            else
            {
                it->range.reset();
            }
            it->members.push_back (p);
        }
    }
    const auto namedOrder = [] (const std::vector<Layer>& layers)
    {
        return rangesPlaceLayers (layers)
               || std::all_of (layers.begin(), layers.end(), [] (const Layer& l) { return l.velocity.has_value(); })
               || std::all_of (layers.begin(), layers.end(), [] (const Layer& l) { return l.number.has_value(); });
    };

    // Levels matter where a note has two or more samples: for their shared gain, and for the order
    // of layers no name ranks. A note of its own needs its peak only in a set that has layers
    // somewhere. Every sample's level is its own, so they are measured side by side.
    loudness.assign (set.members.size(), 0.0);
    const auto measureMembers = [&] (const std::vector<size_t>& positions, bool peakOnly)
    {
        corvanta::parallelFor ((int) positions.size(), corvanta::defaultParallelWorkers(),
                               [&] (int i)
                               {
                                   auto& m = set.members[positions[(size_t) i]];
                                   const auto& audio = samples[(size_t) m.sampleIndex].audio.get();
                                   if (peakOnly)
                                   {
                                       m.sourcePeak = finitePeak (audio);
                                       return;
                                   }
                                   const auto level = measure (audio);
                                   m.sourcePeak = level.peak;
                                   loudness[positions[(size_t) i]] = recordedRms (level.rms, samples[(size_t) m.sampleIndex]);
                               });
    };
    std::vector<size_t> measured, alone;
    for (const auto& [pitch, positions] : byPitch)
    {
        if (positions.size() < 2)
            alone.insert (alone.end(), positions.begin(), positions.end());
        else if (levels == ExportSetLevels::peaks || (levels == ExportSetLevels::recorded && ! namedOrder (layersByPitch[pitch])))
            measured.insert (measured.end(), positions.begin(), positions.end());
    }
    measureMembers (measured, false);

    for (auto& [pitch, layers] : layersByPitch)
    {
        const auto& positions = byPitch[pitch];
        for (auto& layer : layers)
            for (const size_t p : layer.members)
                layer.loudness = std::max (layer.loudness, loudness[p]);

        // The instrument's velocity ranges order the layers where they place them all; else names
        // do, when every layer has a velocity, or a layer number, of its own; the recorded level
        // otherwise, and where they tie.
        const bool ranged = rangesPlaceLayers (layers);
        const bool named = std::all_of (layers.begin(), layers.end(), [] (const Layer& l) { return l.velocity.has_value(); });
        const bool numbered = std::all_of (layers.begin(), layers.end(), [] (const Layer& l) { return l.number.has_value(); });
        rankByLevel (layers);
        std::stable_sort (layers.begin(), layers.end(), [ranged, named, numbered] (const Layer& a, const Layer& b)
        {
            if (ranged)
                return a.range->low < b.range->low;
            if (named && *a.velocity != *b.velocity)
                return *a.velocity < *b.velocity;
            if (numbered && *a.number != *b.number)
                return *a.number < *b.number;
            return a.levelRank < b.levelRank;
        });
        // The written velocities rise with the layers: the named ones when they do, else one per rank.
        const int layerCount = (int) layers.size();
        bool namedRise = named;
        for (int i = 1; namedRise && i < layerCount; ++i)
            namedRise = *layers[(size_t) i].velocity > *layers[(size_t) i - 1].velocity;

        const auto ranges = ranged ? meetingRanges (layers) : std::vector<LayerVelocityRange>();

        const bool single = positions.size() == 1;
        const int levelGroup = single ? -1 : (int) set.groupPeaks.size();
        if (! single)
            set.groupPeaks.push_back (0.0f);

        for (int li = 0; li < layerCount; ++li)
        {
            auto& layer = layers[(size_t) li];
            // Takes in the order of their round-robin index; takes without one follow in list order.
            std::stable_sort (layer.members.begin(), layer.members.end(), [&] (size_t a, size_t b)
            {
                const int ra = effectiveRoundRobinIndex (samples[(size_t) set.members[a].sampleIndex]).value_or (1000000);
                const int rb = effectiveRoundRobinIndex (samples[(size_t) set.members[b].sampleIndex]).value_or (1000000);
                return ra < rb;
            });
            const int takeCount = (int) layer.members.size();
            const int velocity = layerCount == 1 ? layer.velocity.value_or (110)
                                 : namedRise    ? *layer.velocity
                                                : std::clamp ((int) std::lround (127.0 * (li + 1) / layerCount), 1, 127);
            for (int t = 0; t < takeCount; ++t)
            {
                auto& m = set.members[layer.members[(size_t) t]];
                m.layer = li;
                m.layerCount = layerCount;
                m.take = takeCount >= 2 ? t + 1 : 0;
                m.takeCount = takeCount;
                m.velocity = velocity;
                m.ownVelocity = places[layer.members[(size_t) t]].velocity;
                if (ranged)
                    m.velocityRange = ranges[(size_t) li];
                m.levelGroup = levelGroup;
                if (levelGroup >= 0)
                    set.groupPeaks[(size_t) levelGroup] = std::max (set.groupPeaks[(size_t) levelGroup], m.sourcePeak);
            }
            set.roundRobins = set.roundRobins || takeCount >= 2;
        }
        set.velocityLayers = set.velocityLayers || layerCount >= 2;
    }
    if (levels == ExportSetLevels::peaks && set.isMultiLayer())
        measureMembers (alone, true);
    return set;
}
