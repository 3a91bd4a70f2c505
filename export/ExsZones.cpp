#include "export/ExsZones.h"

#include "export/ExportRegion.h"

#include <algorithm>
#include <cmath>

namespace
{
bool hasKey (const juce::DynamicObject* o, const char* key)
{
    return o != nullptr && o->hasProperty (key);
}

int intKey (const juce::DynamicObject* o, const char* key)
{
    return (int) o->getProperty (key);
}

int rrIndexOrZero (const juce::var& region)
{
    const auto* o = region.getDynamicObject();
    return hasKey (o, "rrIndex") ? intKey (o, "rrIndex") : 0;
}

std::pair<int, int> keyRangeOf (const std::map<int, std::pair<int, int>>& keyRanges, int pitch)
{
    const auto it = keyRanges.find (pitch);
    return it == keyRanges.end() ? std::pair<int, int> { 0, 127 } : it->second;
}

size_t largestGroupSize (const std::vector<ExsPitchGroup>& groups)
{
    size_t largest = 0;
    for (const auto& g : groups)
        largest = std::max (largest, g.regionIndices.size());
    return largest;
}

/** The velocities a region plays when the export placed its layer in a range of its own
    (`lovel`, `hivel`); the softest layer from 0, as the even split covers 0..127. */
std::optional<std::pair<int, int>> ownVelocities (const juce::var& region)
{
    const auto range = regionVelocityRange (region);
    if (! range.has_value())
        return std::nullopt;
    return std::pair<int, int> { range->low <= 1 ? 0 : range->low, range->high };
}

/** True when the group's regions play ranges of their own: one region per layer, each in its range. */
bool placedByRanges (const juce::Array<juce::var>& sorted, const ExsPitchGroup& group)
{
    return ! group.regionIndices.empty() && ownVelocities (sorted.getReference (group.regionIndices.front())).has_value();
}

/** Appends the zone of the v-th region of the group (its last region when it has fewer) with the
    layer's share of the even split; a group placed by ranges plays its v-th region in that region's
    own range, and nothing above its loudest layer. */
void appendLayerZone (std::vector<ResolvedExsZone>& zones, const juce::Array<juce::var>& sorted,
                      const ExsPitchGroup& group, size_t v, std::pair<int, int> keys, std::pair<int, int> velocities,
                      int passIndex)
{
    if (placedByRanges (sorted, group))
    {
        if (v >= group.regionIndices.size())
            return;
        if (const auto own = ownVelocities (sorted.getReference (group.regionIndices[v])))
            velocities = *own;
    }
    const int index = group.regionIndices[std::min (v, group.regionIndices.size() - 1)];
    auto zone = makeResolvedExsZone (sorted[index].getDynamicObject(), group.pitch, keys.first, keys.second,
                                     velocities.first, velocities.second);
    if (! zone)
        return;
    if (passIndex > 0)
        zone->rrIndex = passIndex;
    zones.push_back (std::move (*zone));
}

/** The zones of one set of pitch groups: one zone per group, or, when some group holds two or more
    regions, one layer per rank, the velocity range split evenly. Round-robin passes list their zones
    pitch by pitch (layers inside), the plain instrument layer by layer (pitches inside). */
void appendGroupZones (std::vector<ResolvedExsZone>& zones, const juce::Array<juce::var>& sorted,
                       const std::vector<ExsPitchGroup>& groups, const std::map<int, std::pair<int, int>>& keyRanges,
                       int passIndex)
{
    const size_t layers = largestGroupSize (groups);
    if (layers < 2)
    {
        for (const auto& g : groups)
            appendLayerZone (zones, sorted, g, 0, keyRangeOf (keyRanges, g.pitch), { 0, 127 }, passIndex);
        return;
    }
    const auto velocityRanges = computeExsVelocityRanges ((int) layers);
    if (passIndex > 0)
    {
        for (const auto& g : groups)
            for (size_t v = 0; v < layers; ++v)
                appendLayerZone (zones, sorted, g, v, keyRangeOf (keyRanges, g.pitch), velocityRanges[v], passIndex);
        return;
    }
    for (size_t v = 0; v < layers; ++v)
        for (const auto& g : groups)
            appendLayerZone (zones, sorted, g, v, keyRangeOf (keyRanges, g.pitch), velocityRanges[v], passIndex);
}

/** A pitch placed by ranges in one round-robin pass: per layer (range), its take of the pass, else
    its take without a usable number, else its first take, softest layer first. */
std::vector<int> rangedPassTakes (const juce::Array<juce::var>& sorted, const ExsPitchGroup& group, int pass, int maxRoundRobin)
{
    std::vector<std::pair<int, int>> ranges;
    for (const int index : group.regionIndices)
        if (const auto own = ownVelocities (sorted.getReference (index)); own && std::find (ranges.begin(), ranges.end(), *own) == ranges.end())
            ranges.push_back (*own);
    std::sort (ranges.begin(), ranges.end());

    std::vector<int> taken;
    for (const auto& range : ranges)
    {
        int chosen = -1, unnumbered = -1, first = -1;
        for (const int index : group.regionIndices)
        {
            const auto& region = sorted.getReference (index);
            if (ownVelocities (region) != std::optional<std::pair<int, int>> (range))
                continue;
            const int rr = rrIndexOrZero (region);
            if (rr == pass && chosen < 0)
                chosen = index;
            if ((rr < 1 || rr > maxRoundRobin) && unnumbered < 0)
                unnumbered = index;
            if (first < 0 || rr < rrIndexOrZero (sorted.getReference (first)))
                first = index;
        }
        taken.push_back (chosen >= 0 ? chosen : unnumbered >= 0 ? unnumbered : first);
    }
    return taken;
}
} // namespace

std::optional<ResolvedExsZone> makeResolvedExsZone (const juce::DynamicObject* region, int rootKey, int keyLow,
                                                    int keyHigh, int velocityLow, int velocityHigh)
{
    if (region == nullptr)
        return std::nullopt;

    ResolvedExsZone zone;
    zone.sampleFile = region->getProperty ("sample").toString();
    if (zone.sampleFile.isEmpty())
        return std::nullopt;
    const int dot = zone.sampleFile.lastIndexOfChar ('.');
    zone.zoneName = dot > 0 ? zone.sampleFile.substring (0, dot) : zone.sampleFile;

    zone.rootKey = rootKey;
    zone.keyLow = keyLow;
    zone.keyHigh = keyHigh;
    zone.velocityLow = velocityLow;
    zone.velocityHigh = velocityHigh;

    zone.loopEnabled = hasKey (region, "loopEnabled") && (bool) region->getProperty ("loopEnabled");
    zone.oneShot = ! zone.loopEnabled;
    zone.loopStart = zone.loopEnabled ? std::max (0, intKey (region, "loopStart")) : 0;
    zone.loopEndExclusive = zone.loopEnabled && hasKey (region, "loopEndExclusive")
                                ? std::max (zone.loopStart + 1, intKey (region, "loopEndExclusive"))
                                : 0;

    zone.wavBytes = hasKey (region, "exsWavBytes") ? std::max (0, intKey (region, "exsWavBytes")) : 0;
    zone.waveDataStart = hasKey (region, "exsWaveDataStart") ? std::max (0, intKey (region, "exsWaveDataStart")) : 44;
    if (zone.waveDataStart == 0)
        zone.waveDataStart = 44;
    zone.frameCount = hasKey (region, "exsFrameCount") ? std::max (0, intKey (region, "exsFrameCount")) : 0;
    zone.sampleRate = hasKey (region, "exsSampleRate") ? std::max (1, intKey (region, "exsSampleRate")) : 44100;
    zone.bitDepth = hasKey (region, "exsBitDepth") ? std::max (1, intKey (region, "exsBitDepth")) : 16;
    zone.channels = hasKey (region, "exsChannels") ? std::max (1, intKey (region, "exsChannels")) : 1;
    zone.rrIndex = hasKey (region, "rrIndex") ? std::max (0, intKey (region, "rrIndex")) : 0;

    if (zone.wavBytes == 0 || zone.frameCount == 0)
        return std::nullopt;
    return zone;
}

bool compareExsRegions (const juce::var& a, const juce::var& b)
{
    if (a.getDynamicObject() == nullptr || b.getDynamicObject() == nullptr)
        return false;
    const int pa = (int) a.getProperty ("pitch", juce::var()), pb = (int) b.getProperty ("pitch", juce::var());
    if (pa != pb)
        return pa < pb;
    const int ra = rrIndexOrZero (a), rb = rrIndexOrZero (b);
    if (ra != rb)
        return ra < rb;
    return (int) a.getProperty ("velocity", juce::var()) < (int) b.getProperty ("velocity", juce::var());
}

std::vector<ExsPitchGroup> groupExsRegionsByPitch (const juce::Array<juce::var>& sorted,
                                                   const std::function<bool (const juce::DynamicObject*)>& accept)
{
    std::vector<ExsPitchGroup> groups;
    for (int i = 0; i < sorted.size(); ++i)
    {
        const auto* o = sorted.getReference (i).getDynamicObject();
        if (o == nullptr || (accept && ! accept (o)))
            continue;
        const int pitch = std::clamp ((int) o->getProperty ("pitch"), 0, 127);
        if (groups.empty() || groups.back().pitch != pitch)
            groups.push_back ({ pitch, {} });
        groups.back().regionIndices.push_back (i);
    }
    return groups;
}

std::map<int, std::pair<int, int>> computeExsKeyRanges (const std::vector<ExsPitchGroup>& groups)
{
    std::map<int, std::pair<int, int>> ranges;
    for (size_t k = 0; k < groups.size(); ++k)
    {
        const int p = groups[k].pitch;
        const int low = k == 0 ? 0 : (int) std::floor ((p + groups[k - 1].pitch) * 0.5) + 1;
        const int high = k + 1 == groups.size() ? 127 : (int) std::floor ((p + groups[k + 1].pitch) * 0.5);
        ranges[p] = { low, high };
    }
    return ranges;
}

std::vector<std::pair<int, int>> computeExsVelocityRanges (int layerCount)
{
    std::vector<std::pair<int, int>> ranges;
    for (int i = 0; i < layerCount; ++i)
    {
        const int lowRaw = (i * 128) / layerCount;
        const int highRaw = i + 1 == layerCount ? 127 : ((i * 128 + 128) / layerCount) - 1;
        ranges.push_back ({ std::clamp (lowRaw, 0, 127), std::clamp (std::max (lowRaw, highRaw), 0, 127) });
    }
    if (! ranges.empty())
        ranges.back().second = 127;
    return ranges;
}

bool resolveExsZones (const juce::Array<juce::var>& regions, std::vector<ResolvedExsZone>& zones)
{
    zones.clear();
    if (regions.isEmpty())
        return false;

    // Only objects take part (the order treats anything else as equal to everything, which no
    // sort can work with); equal regions keep their export order.
    juce::Array<juce::var> sorted;
    for (const auto& r : regions)
        if (r.getDynamicObject() != nullptr)
            sorted.add (r);
    std::stable_sort (sorted.begin(), sorted.end(), compareExsRegions);

    int maxRoundRobin = 0;
    for (const auto& r : sorted)
        maxRoundRobin = std::max (maxRoundRobin, rrIndexOrZero (r));

    const auto allGroups = groupExsRegionsByPitch (sorted, nullptr);
    const auto keyRanges = computeExsKeyRanges (allGroups);

    // Layers are ranked by level: a region without a round-robin index sorts before the indexed
    // ones of its pitch, so the order by velocity is restored inside every group.
    auto byVelocity = [&sorted] (std::vector<int>& indices)
    {
        std::stable_sort (indices.begin(), indices.end(), [&sorted] (int a, int b)
                          { return (int) sorted.getReference (a).getProperty ("velocity", juce::var())
                                   < (int) sorted.getReference (b).getProperty ("velocity", juce::var()); });
    };

    if (maxRoundRobin < 2)
    {
        auto groups = allGroups;
        for (auto& g : groups)
            byVelocity (g.regionIndices);
        appendGroupZones (zones, sorted, groups, keyRanges, 0);
        return ! zones.empty();
    }

    // Every pass maps every pitch: a region without an index plays in each pass, and a pitch
    // without a take of its own in a pass repeats its takes of the first pass it has, so no key
    // falls silent on any pass.
    for (int pass = 1; pass <= maxRoundRobin; ++pass)
    {
        std::vector<ExsPitchGroup> passGroups;
        for (const auto& g : allGroups)
        {
            if (placedByRanges (sorted, g))
            {
                passGroups.push_back ({ g.pitch, rangedPassTakes (sorted, g, pass, maxRoundRobin) });
                continue;
            }
            auto inPass = [&] (int p)
            {
                std::vector<int> indices;
                for (const int index : g.regionIndices)
                    if (rrIndexOrZero (sorted.getReference (index)) == p)
                        indices.push_back (index);
                return indices;
            };
            auto taken = inPass (pass);
            for (int p = 1; taken.empty() && p <= maxRoundRobin; ++p)
                taken = inPass (p);
            for (const int index : g.regionIndices)
                if (const int rr = rrIndexOrZero (sorted.getReference (index)); rr < 1 || rr > maxRoundRobin)
                    taken.push_back (index);
            if (taken.empty())
                continue;
            byVelocity (taken);
            passGroups.push_back ({ g.pitch, std::move (taken) });
        }
        appendGroupZones (zones, sorted, passGroups, keyRanges, pass);
    }
    return ! zones.empty();
}
