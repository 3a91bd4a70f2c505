/*
 * Turns a list of region records into one layout, then answers from it which regions a pitch plays
 * in a velocity layer and which velocity range a group carries. The steps of buildKeyZoneLayout
 * build on each other: sorting puts equal pitches side by side for grouping, the distinct
 * velocities per pitch give the layer count, and that count sizes the even velocity split.
 * keyZoneGroup then asks keyZoneCycle for the takes of each pitch, ordered by round robin. The
 * region pointers handed out point into the layout's zoneRegions, so the layout must outlive them
 * and that vector must not change meanwhile.
 */
#include "export/KeyZoneLayout.h"

#include "base/Arithmetic.h"
#include "export/ExportRegion.h"

#include <algorithm>
#include <vector>

int regionPlainInt (const juce::var& region, const juce::Identifier& key)
{
    return (int) region.getProperty (key, juce::var());
}

int regionIntProperty (const juce::var& region, const juce::Identifier& key, int fallback)
{
    // The fallback replaces an absent key only; a key that is present is converted as it stands,
    // so a stored 0 stays 0.
    const auto* o = region.getDynamicObject();
    if (o == nullptr || ! o->hasProperty (key))
        return fallback;
    return (int) o->getProperty (key);
}

bool regionBoolProperty (const juce::var& region, const juce::Identifier& key)
{
    const auto* o = region.getDynamicObject();
    return o != nullptr && o->hasProperty (key) && (bool) o->getProperty (key);
}

bool compareKeyZoneRegions (const juce::var& a, const juce::var& b)
{
    if (a.getDynamicObject() == nullptr || b.getDynamicObject() == nullptr)
        return false;
    const int pa = regionPlainInt (a, "pitch"), pb = regionPlainInt (b, "pitch");
    if (pa != pb)
        return pa < pb;
    // Reading a missing index as -1 sorts an unnumbered take ahead of those numbered 0 or more,
    // which can make it the first take that keyZoneCycle repeats in empty positions.
    const int ra = regionIntProperty (a, "rrIndex", -1), rb = regionIntProperty (b, "rrIndex", -1);
    if (ra != rb)
        return ra < rb;
    return regionPlainInt (a, "velocity") < regionPlainInt (b, "velocity");
}

KeyZoneLayout buildKeyZoneLayout (const juce::Array<juce::var>& regions)
{
    KeyZoneLayout layout;

    // Non-objects are dropped before sorting: the order treats them as equal to everything, which
    // is no strict weak order, and they are ignored everywhere anyway.
    for (const auto& r : regions)
        if (r.getDynamicObject() != nullptr)
            layout.sortedRegions.add (r);
    std::stable_sort (layout.sortedRegions.begin(), layout.sortedRegions.end(), compareKeyZoneRegions);

    for (const auto& r : layout.sortedRegions)
    {
        layout.anyLoop = layout.anyLoop || regionBoolProperty (r, "loopEnabled");
        layout.anyRoundRobin = layout.anyRoundRobin || regionBoolProperty (r, "rrUsed");
    }

    for (int p = 0; p < layout.sortedRegions.size(); ++p)
    {
        // The sort used the unclamped pitch, but clamping preserves order, so equal clamped
        // pitches are still adjacent (127 and 130 share group 127) and comparing with the last
        // group is enough.
        const int pitch = std::clamp (regionPlainInt (layout.sortedRegions[p], "pitch"), 0, 127);
        if (layout.pitchGroups.empty() || layout.pitchGroups.back().pitch != pitch)
            layout.pitchGroups.push_back ({ pitch, {} });
        layout.pitchGroups.back().positions.push_back (p);
    }

    const size_t groupCount = layout.pitchGroups.size();
    for (size_t k = 0; k < groupCount; ++k)
    {
        const int pitch = layout.pitchGroups[k].pitch;
        KeyZoneKeyRange range;
        // Both sides of a boundary use the same rounded-down midpoint, so neighbours meet without
        // gap or overlap: pitches 60, 64 and 67 get 0-62, 63-65 and 66-127.
        range.lo = k == 0 ? 0 : (layout.pitchGroups[k - 1].pitch + pitch) / 2 + 1;
        range.hi = k + 1 == groupCount ? 127 : (pitch + layout.pitchGroups[k + 1].pitch) / 2;
        layout.keyRanges[pitch] = range;
    }

    for (int p = 0; p < layout.sortedRegions.size(); ++p)
    {
        const auto& r = layout.sortedRegions.getReference (p);
        KeyZoneRegion z;
        z.position = p;
        z.pitch = std::clamp (regionIntProperty (r, "pitch", 60), 0, 127);
        z.velocity = std::clamp (regionIntProperty (r, "velocity", 110), 0, 127);
        // Stored unclamped, so keyZoneCycle has to check it against rrCount before using it as a
        // position.
        z.rrIndex = regionIntProperty (r, "rrIndex", -1);
        z.loopEnabled = regionBoolProperty (r, "loopEnabled");
        z.loopStart = regionIntProperty (r, "loopStart", 0);
        z.loopEndExclusive = regionIntProperty (r, "loopEndExclusive", 0);
        if (const auto range = regionVelocityRange (r))
            z.velocityRange = KeyZoneVelocityLayer { range->low, range->high };
        layout.zoneRegions.push_back (z);
    }

    for (const auto& z : layout.zoneRegions)
    {
        // Only distinct velocities are kept, so several round-robin takes at one velocity count as
        // a single layer.
        auto& list = layout.velocitiesByPitch[z.pitch];
        if (std::find (list.begin(), list.end(), z.velocity) == list.end())
            list.push_back (z.velocity);
    }

    // Layers are ranked by level, whatever order the samples came in: the softest plays lowest.
    for (auto& [pitch, list] : layout.velocitiesByPitch)
        std::sort (list.begin(), list.end());

    // The pitch with the most distinct velocities sets the count: three levels at one pitch and
    // one at another give three layers.
    for (const auto& group : layout.pitchGroups)
    {
        const auto it = layout.velocitiesByPitch.find (group.pitch);
        const int count = it == layout.velocitiesByPitch.end() ? 0 : (int) it->second.size();
        layout.layerCount = std::max (layout.layerCount, count);
    }
    // Layers exist only when a single pitch has two or more velocities; different velocities on
    // different pitches do not count.
    for (const auto& [pitch, list] : layout.velocitiesByPitch)
        layout.hasVelocityLayers = layout.hasVelocityLayers || list.size() >= 2;

    // Without an rrUsed flag on some region the count stays 0, even if indices are present. It is
    // the highest index, not the number of takes: indices 1 and 3 give 3.
    if (layout.anyRoundRobin)
        for (const auto& z : layout.zoneRegions)
            if (z.rrIndex >= 1)
                layout.rrCount = std::max (layout.rrCount, z.rrIndex);

    // Layers split 1..127 evenly by rank: N = 2 gives 1-63, 64-127; N = 3 gives 1-42, 43-84, 85-127.
    const int n = layout.layerCount;
    if (layout.hasVelocityLayers && n >= 2)
    {
        for (int i = 0; i < n; ++i)
        {
            const int a = corvanta::roundToInt (1.0 + 126.0 * i / n);
            // The end is the next layer's start less one, so the ranges adjoin. Above 126 layers
            // the step falls below 1 and two starts can round to the same value; the max below
            // then keeps the range from ending before it starts.
            const int b = corvanta::roundToInt (1.0 + 126.0 * (i + 1) / n) - 1;
            layout.layerRanges.push_back ({ std::max (a, 1), std::min (std::max (a, b), 127) });
        }
        // The formula ends the last layer at 127 - 1 = 126, so the top velocity has to be added
        // here.
        layout.layerRanges.back().hivel = 127;
    }
    return layout;
}

namespace
{
/** The layer's velocity at a pitch; a pitch with fewer layers than the layout plays its loudest
    one in the layers above its own. -1 when the pitch has no region. */
int layerVelocityAt (const KeyZoneLayout& layout, int pitch, int layerIndex)
{
    const auto it = layout.velocitiesByPitch.find (pitch);
    if (it == layout.velocitiesByPitch.end() || it->second.empty())
        return -1;
    // With velocities 40 and 100 at this pitch, layer indices 1, 2 and above all give 100.
    return it->second[(size_t) std::clamp (layerIndex, 0, (int) it->second.size() - 1)];
}

std::vector<const KeyZoneRegion*> layerTakes (const KeyZoneLayout& layout, int pitch, int layerIndex)
{
    const int velocity = layerVelocityAt (layout, pitch, layerIndex);
    std::vector<const KeyZoneRegion*> takes;
    // The takes keep the sorted order of zoneRegions, which decides the plain cycle and which take
    // is the first.
    for (const auto& z : layout.zoneRegions)
        if (z.pitch == pitch && (! layout.hasVelocityLayers || z.velocity == velocity))
            takes.push_back (&z);
    return takes;
}
} // namespace

const KeyZoneRegion* findKeyZoneRegion (const KeyZoneLayout& layout, int pitch, int layerIndex, int rrPosition)
{
    const auto cycle = keyZoneCycle (layout, pitch, layerIndex);
    if (cycle.empty())
        return nullptr;
    // The cycle vector is local, but its elements point into the layout, so the returned pointer
    // stays valid after this call.
    if (rrPosition >= 1 && rrPosition <= (int) cycle.size())
        return cycle[(size_t) rrPosition - 1];
    return cycle.front();
}

std::vector<const KeyZoneRegion*> keyZoneCycle (const KeyZoneLayout& layout, int pitch, int layerIndex)
{
    const auto takes = layerTakes (layout, pitch, layerIndex);
    if (takes.empty() || layout.rrCount < 2)
        return takes;

    // Position r plays the take numbered r; takes without a usable number fill the free
    // positions and, when there are more of them, lengthen the cycle, so every take is reached.
    std::vector<const KeyZoneRegion*> cycle ((size_t) layout.rrCount, nullptr);
    std::vector<const KeyZoneRegion*> leftovers;
    for (const auto* z : takes)
    {
        // A second take with an index already placed goes to the leftovers too, so a duplicate
        // number does not drop a recording.
        if (z->rrIndex >= 1 && z->rrIndex <= layout.rrCount && cycle[(size_t) z->rrIndex - 1] == nullptr)
            cycle[(size_t) z->rrIndex - 1] = z;
        else
            leftovers.push_back (z);
    }
    // With rrCount 3 and the takes U (no index), A (1), B (1) and C (3), the slots start as A,
    // empty, C; U fills the gap and B is appended, giving A, U, C, B.
    size_t next = 0;
    for (auto& slot : cycle)
        if (slot == nullptr && next < leftovers.size())
            slot = leftovers[next++];
    for (; next < leftovers.size(); ++next)
        cycle.push_back (leftovers[next]);
    // A position nobody recorded repeats the layer's first take.
    for (auto& slot : cycle)
        if (slot == nullptr)
            slot = takes.front();
    return cycle;
}

InclusiveLoop inclusiveMappingLoop (int loopStart, int loopEndExclusive)
{
    const int s = std::max (loopStart, 0);
    // 100 and 200 give 100 to 199, while 0 and 0 give 0 to 1, so a missing or reversed end still
    // yields a two-frame loop.
    return { s, std::max (s + 1, loopEndExclusive - 1) };
}

int keyZoneGroupCount (const KeyZoneLayout& layout)
{
    return layout.hasVelocityLayers ? layout.layerCount : 1;
}

KeyZoneGroup keyZoneGroup (const KeyZoneLayout& layout, int layerIndex)
{
    // Stays empty without velocity layers or for an index outside layerRanges.
    const std::optional<KeyZoneVelocityLayer> evenSplit
        = layout.hasVelocityLayers && layerIndex >= 0 && layerIndex < (int) layout.layerRanges.size()
              ? std::optional<KeyZoneVelocityLayer> (layout.layerRanges[(size_t) layerIndex])
              : std::nullopt;

    KeyZoneGroup group;
    for (const auto& pitchGroup : layout.pitchGroups)
    {
        KeyZoneGroup::Zone zone;
        zone.pitch = pitchGroup.pitch;
        zone.cycle = keyZoneCycle (layout, pitchGroup.pitch, layerIndex);
        if (zone.cycle.empty())
            continue;
        // A pitch placed by ranges of its own covers every velocity with its own layers: it
        // repeats none of them in the groups above its loudest.
        zone.ownRange = zone.cycle.front()->velocityRange;
        // The first take's range stands for the whole cycle. The layer index must be checked
        // against this pitch's own velocity count, because keyZoneCycle clamps the index and would
        // return the loudest layer again.
        if (zone.ownRange.has_value())
        {
            const auto it = layout.velocitiesByPitch.find (pitchGroup.pitch);
            if (it == layout.velocitiesByPitch.end() || layerIndex >= (int) it->second.size())
                continue;
        }
        else
        {
            zone.ownRange = evenSplit;
        }
        group.zones.push_back (std::move (zone));
    }

    // One range for the whole group goes on its line, as without ranges; else every region says its own.
    if (group.zones.empty())
    {
        group.groupRange = evenSplit;
    }
    else if (std::all_of (group.zones.begin(), group.zones.end(),
                          [&group] (const KeyZoneGroup::Zone& z) { return z.ownRange == group.zones.front().ownRange; }))
    {
        // Zones at 1-80 and 1-63 differ, so each keeps its range and groupRange stays empty. When
        // all agree, the range moves to the group and is cleared from the zones, so it is held in
        // one place only.
        group.groupRange = group.zones.front().ownRange;
        for (auto& z : group.zones)
            z.ownRange.reset();
    }
    return group;
}
