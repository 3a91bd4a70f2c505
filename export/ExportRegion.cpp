/*
 * Turns the facts about one exported sample into a property object whose names and units depend on
 * the export target. A target id is first mapped to an enum value, exportFactsFromSample fills the
 * musical part of the facts, and buildExportRegion writes the properties once the audio part
 * (name, frames, loop, format) is filled in too. For OP-XY, assignOpXyKeyRanges must run after the
 * whole list is collected, because each key range depends on the neighbouring regions.
 * regionVelocityRange reads back the optional velocity limits.
 */
#include "export/ExportRegion.h"

#include "export/WavExport.h"

#include <algorithm>

namespace
{
// A negative root counts as not set and becomes 60; 0 is a real note and stays, and 200 becomes
// 127.
int clampedRoot (int rootNote)
{
    return std::clamp (rootNote < 0 ? 60 : rootNote, 0, 127);
}

int clampedVelocity (int velocity)
{
    return std::clamp (velocity, 0, 127);
}

/** Tonverk: every looped region carries a crossfade, also where the audio already holds a rendered
    one: the sample's own (at most half the loop), else 32 frames (at most half the loop). */
int tonverkCrossfade (const ExportSampleFacts& f)
{
    // The max keeps an empty or reversed loop at half 0, so the clamp below gets ordered bounds. A
    // loop of 40 frames without a crossfade of its own gets 20, one of 1000 frames gets 32.
    const int half = std::max (1, f.loopEnd - f.loopStart) / 2;
    if (f.crossfadeSamples > 0)
        return std::clamp (f.crossfadeSamples, 0, half);
    return std::min (32, half);
}

// Writes both limits or neither, since regionVelocityRange accepts only a complete pair.
void setVelocityRange (juce::DynamicObject& o, const ExportSampleFacts& f)
{
    if (! f.velocityRange.has_value())
        return;
    o.setProperty ("lovel", clampedVelocity (f.velocityRange->low));
    o.setProperty ("hivel", clampedVelocity (f.velocityRange->high));
}

// Gives the same number as tonverkCrossfade for the same facts: a span of 100 with a crossfade of
// 80 yields 50, with none 32, and a span below 2 yields 0.
int tonverkPlusCrossfade (const ExportSampleFacts& f)
{
    const int span = f.loopEnd - f.loopStart;
    const int wanted = f.crossfadeSamples < 1 ? 32 : f.crossfadeSamples;
    return std::min (wanted, span < 2 ? 0 : span / 2);
}
} // namespace

// The match is exact and case-sensitive. Some ids differ from the enum names: "other" selects sfz
// and "tonverk_cv" selects tonverkPlus. An unknown id gives nullopt.
std::optional<ExportRegionTarget> exportRegionTargetForId (const juce::String& targetId)
{
    if (targetId == "tonverk")
        return ExportRegionTarget::tonverk;
    if (targetId == "tonverk_cv")
        return ExportRegionTarget::tonverkPlus;
    if (targetId == "op-xy")
        return ExportRegionTarget::opXy;
    if (targetId == "bento")
        return ExportRegionTarget::bento;
    if (targetId == "other")
        return ExportRegionTarget::sfz;
    if (targetId == "exs")
        return ExportRegionTarget::exs;
    if (targetId == "decent")
        return ExportRegionTarget::decentSampler;
    return std::nullopt;
}

// Sets only what the sample model and its place in the set can tell. The WAV name, frame count,
// loop, format and pool fields keep their defaults until the caller fills them.
ExportSampleFacts exportFactsFromSample (const SampleModel& sample, const ExportSetMember& member)
{
    ExportSampleFacts f;
    f.rootNote = sample.rootNote;
    f.roundRobinIndex = member.take;
    // Take 0 alone does not count as round robin; the flag starts with take 1.
    f.usedRoundRobinLayers = member.take > 0;
    f.autosampleUsedVelocityLayers = member.layerCount >= 2;
    f.sfzTransposeSemitones = sample.importSfzTransposeSemitones;
    f.sfzTuneCents = sample.importSfzTuneCents;
    f.velocity = member.velocity;
    f.velocityRange = member.velocityRange;
    return f;
}

juce::var buildExportRegion (ExportRegionTarget target, const ExportSampleFacts& f)
{
    // The var takes shared ownership of the new object on the next line, so the raw pointer stays
    // valid while region lives and needs no delete.
    auto* o = new juce::DynamicObject();
    juce::var region (o);
    const int bits = exportWrittenBitDepth (f.bitDepth);

    switch (target)
    {
        case ExportRegionTarget::tonverk:
        case ExportRegionTarget::tonverkPlus:
        {
            // A Tonverk+ region is a slice of the pooled WAV: its positions count from the slice's offset.
            const bool pooled = target == ExportRegionTarget::tonverkPlus;
            // With a pool offset of 1000, a 500-frame slice looping from 200 gets trim 1000 to
            // 1500 and loopStart 1200. A plain Tonverk region has its own WAV and counts from 0.
            const int offset = pooled ? f.poolOffset : 0;
            o->setProperty ("fileName", f.wavName);
            o->setProperty ("midiNote", f.rootNote);
            // A placed layer is named by the top of its range: velocity 50 in a range of 0..63 is
            // written as 63.
            o->setProperty ("velocity", clampedVelocity (f.velocityRange.has_value() ? f.velocityRange->high : f.velocity));
            o->setProperty ("loopEnabled", f.looped);
            if (pooled)
            {
                o->setProperty ("trimStartExport", offset);
                o->setProperty ("trimEndExclusiveExport", offset + f.frames);
                if (f.lastInPool)
                    o->setProperty ("elmultiOmitTrimEnd", true);
            }
            if (f.looped)
            {
                o->setProperty ("loopStart", offset + f.loopStart);
                o->setProperty ("loopEndExclusive", offset + f.loopEnd);
                o->setProperty ("crossfadeSamples", pooled ? tonverkPlusCrossfade (f) : tonverkCrossfade (f));
            }
            o->setProperty ("rrIndex", f.roundRobinIndex);
            o->setProperty ("autosampleUsedVelocityLayers", f.autosampleUsedVelocityLayers);
            break;
        }

        case ExportRegionTarget::opXy:
            o->setProperty ("sample", f.wavName);
            o->setProperty ("pitch", clampedRoot (f.rootNote));
            o->setProperty ("loopEnabled", f.looped);
            if (f.looped)
            {
                o->setProperty ("loopStart", f.loopStart);
                // The facts hold an exclusive loop end, so a loop of 100 to 200 is written as 100
                // to 199. The max stops an empty loop from ending before its start.
                o->setProperty ("loopEndInclusive", std::max (f.loopStart, f.loopEnd - 1));
            }
            o->setProperty ("framecount", f.frames);
            o->setProperty ("sampleRate", f.sampleRate);
            o->setProperty ("bitDepth", bits);
            o->setProperty ("channels", f.channels);
            break;

        case ExportRegionTarget::sfz:
        case ExportRegionTarget::exs:
        case ExportRegionTarget::decentSampler:
            o->setProperty ("sample", f.wavName);
            o->setProperty ("pitch", clampedRoot (f.rootNote));
            o->setProperty ("velocity", clampedVelocity (f.velocity));
            o->setProperty ("loopEnabled", f.looped);
            if (f.looped)
            {
                o->setProperty ("loopStart", f.loopStart);
                o->setProperty ("loopEndExclusive", f.loopEnd);
            }
            o->setProperty ("rrIndex", f.roundRobinIndex);
            // These three targets share the properties above; from here on each adds or drops its
            // own, so a change above reaches all of them.
            if (target != ExportRegionTarget::exs)
                o->setProperty ("rrUsed", f.usedRoundRobinLayers);
            setVelocityRange (*o, f);
            if (target == ExportRegionTarget::sfz)
            {
                o->setProperty ("sfzTranspose", f.sfzTransposeSemitones);
                o->setProperty ("sfzTune", f.sfzTuneCents);
            }
            if (target == ExportRegionTarget::exs)
            {
                o->setProperty ("exsWavBytes", f.wavBytes);
                o->setProperty ("exsWaveDataStart", kExportWavDataStart);
                o->setProperty ("exsFrameCount", f.frames);
                o->setProperty ("exsSampleRate", f.sampleRate);
                o->setProperty ("exsBitDepth", bits);
                o->setProperty ("exsChannels", f.channels);
            }
            break;

        case ExportRegionTarget::bento:
            o->setProperty ("fileName", f.wavName);
            o->setProperty ("rootnote", clampedRoot (f.rootNote));
            o->setProperty ("velocity", clampedVelocity (f.velocity));
            o->setProperty ("loopEnabled", f.looped);
            o->setProperty ("samLen", f.frames);
            if (f.looped)
            {
                o->setProperty ("loopStart", f.loopStart);
                // Still the exclusive end here, although the property name does not say so, unlike
                // loopEndExclusive in the cases above.
                o->setProperty ("loopEnd", f.loopEnd);
            }
            setVelocityRange (*o, f);
            break;
    }
    return region;
}

// Gives nullopt for a region that is no object, lacks either limit, or holds a reversed or
// out-of-range pair such as 100 to 50, so a caller receives only ordered limits within 0..127.
std::optional<LayerVelocityRange> regionVelocityRange (const juce::var& region)
{
    const auto* o = region.getDynamicObject();
    if (o == nullptr || ! o->hasProperty ("lovel") || ! o->hasProperty ("hivel"))
        return std::nullopt;
    const int low = (int) o->getProperty ("lovel"), high = (int) o->getProperty ("hivel");
    if (low < 0 || low > high || high > 127)
        return std::nullopt;
    return LayerVelocityRange { low, high };
}

bool compareExportRegionsByPitch (const juce::var& a, const juce::var& b)
{
    return (int) a.getProperty ("pitch", 0) < (int) b.getProperty ("pitch", 0);
}

// Sorts the list in place, then divides all 128 keys at the midpoints between neighbouring roots.
// Roots 48, 60 and 72 get 0..54, 55..66 and 67..127.
void assignOpXyKeyRanges (juce::Array<juce::var>& regions)
{
    std::stable_sort (regions.begin(), regions.end(), compareExportRegionsByPitch);
    const int n = regions.size();
    for (int i = 0; i < n; ++i)
    {
        auto* o = regions.getReference (i).getDynamicObject();
        if (o == nullptr)
            continue;
        const int p = (int) regions[i].getProperty ("pitch", 0);
        // The low key is the previous region's high key plus 1, from the same rounded-down
        // midpoint. Both formulas must change together, or gaps and overlaps appear.
        const int lo = i == 0 ? 0 : ((int) regions[i - 1].getProperty ("pitch", 0) + p) / 2 + 1;
        const int hi = i + 1 == n ? 127 : (p + (int) regions[i + 1].getProperty ("pitch", 0)) / 2;
        o->setProperty ("lokey", lo);
        o->setProperty ("hikey", hi);
    }
}
