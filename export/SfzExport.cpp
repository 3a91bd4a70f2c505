/*
 * Writes key zone regions as SFZ text. writeSfzMapping has buildKeyZoneLayout arrange the list,
 * then walks groups, their zones and each zone's round-robin cycle, handing every entry to
 * writeSfzRegion. Both read the same layout: its anyLoop flag picks the loop mode line of the
 * groups and tells a region without a loop to override it.
 */
#include "export/SfzExport.h"

void writeSfzRegion (juce::String& out, const KeyZoneLayout& layout, const KeyZoneRegion& region,
                     int sequenceLength, int sequencePosition, const std::optional<KeyZoneVelocityLayer>& velocities)
{
    const auto& object = layout.sortedRegions.getReference (region.position);
    if (object.getDynamicObject() == nullptr)
        return;

    // at() throws for a missing key, so the pitch is looked up with count first; a pitch without
    // an entry gets the default range.
    const auto range = layout.keyRanges.count (region.pitch) != 0 ? layout.keyRanges.at (region.pitch) : KeyZoneKeyRange {};
    out << "<region>\n";
    out << "sample=" << object.getProperty ("sample", juce::var()).toString() << "\n";
    out << "lokey=" << range.lo << " hikey=" << range.hi << " pitch_keycenter=" << region.pitch << "\n";
    if (velocities.has_value())
        out << "lovel=" << velocities->lovel << " hivel=" << velocities->hivel << "\n";
    if (const int t = regionIntProperty (object, "sfzTranspose", 0); t != 0)
        out << "transpose=" << t << "\n";
    if (const int u = regionIntProperty (object, "sfzTune", 0); u != 0)
        out << "tune=" << u << "\n";
    if (region.loopEnabled)
    {
        // The region holds an exclusive end, while SFZ's loop_end names the last frame played.
        const auto loop = inclusiveMappingLoop (region.loopStart, region.loopEndExclusive);
        out << "loop_start=" << loop.start << " loop_end=" << loop.end << "\n";
    }
    else if (layout.anyLoop)
    {
        // Under the group's loop_continuous a player loops a WAV without loop points over its
        // whole length; a one-shot of a looped set says so itself.
        out << "loop_mode=one_shot\n";
    }
    if (sequenceLength > 1 && sequencePosition > 0)
        out << "seq_length=" << sequenceLength << " seq_position=" << sequencePosition << "\n";
    out << "\n";
}

juce::String writeSfzMapping (const juce::Array<juce::var>& regions)
{
    if (regions.isEmpty())
        return {};

    const auto layout = buildKeyZoneLayout (regions);
    // One looped region is enough to give each group loop_continuous.
    const char* loopModeLine = layout.anyLoop ? "loop_mode=loop_continuous\n" : "loop_mode=one_shot\n";

    juce::String out;
    for (int i = 0; i < keyZoneGroupCount (layout); ++i)
    {
        const auto group = keyZoneGroup (layout, i);
        out << "<group>\n";
        if (group.groupRange.has_value())
            out << "lovel=" << group.groupRange->lovel << " hivel=" << group.groupRange->hivel << "\n";
        out << loopModeLine;
        out << "ampeg_attack=0.001\n"
               "ampeg_decay=0\n"
               "ampeg_sustain=100\n"
               "ampeg_release=0.2\n"
               "\n";

        for (const auto& zone : group.zones)
        {
            const int length = (int) zone.cycle.size();
            // Positions count from 1: a cycle of three gives 1, 2, 3. A cycle of one passes 0,
            // which leaves the seq line out.
            for (int r = 0; r < length; ++r)
                writeSfzRegion (out, layout, *zone.cycle[(size_t) r], length, length > 1 ? r + 1 : 0, zone.ownRange);
        }
    }
    return out;
}
