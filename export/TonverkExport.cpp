/*
 * Writes region lists as Elektron multi-sample mapping text. The two public mapping functions
 * share writeDocument and differ just in the slot writer they pass, which decides whether trim
 * points appear. writeDocument sorts regions into zones by note, orders each zone, cuts it into
 * velocity layers, lets mergeElmultiRoundRobinLayers fold these into one where they form a round
 * robin, and then writes zones, layers and slots. The ordering has to come before the cut, which
 * compares neighbours, and the merge before the layers are counted.
 */
#include "export/TonverkExport.h"

#include "export/ExportText.h"
#include "export/KeyZoneLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace
{
bool boolOr (const juce::var& region, const char* key, bool fallback)
{
    const auto* o = region.getDynamicObject();
    return o != nullptr && o->hasProperty (key) ? (bool) o->getProperty (key) : fallback;
}

/** The key zone of a region. A region without a root note (-1) plays at note 60, the unity note its
    WAV carries, as on every other target. */
int zoneNote (const juce::var& region)
{
    // Notes above 127 are pulled down to 127 and so share that zone.
    const int note = regionPlainInt (region, "midiNote");
    return note < 0 ? 60 : std::min (note, 127);
}

using SlotWriter = void (*) (juce::String&, const juce::var&, bool);

void appendSlotBody (juce::String& out, const juce::var& region, bool loopOnRelease, bool withTrims)
{
    out << "[[key-zones.velocity-layers.sample-slots]]\n";
    out << "sample = " << elmultiQuotedText (region.getProperty ("fileName", juce::var()).toString()) << "\n";

    if (withTrims)
    {
        const int t = std::max (regionIntProperty (region, "trimStartExport", 0), 0);
        const int u = std::max (regionIntProperty (region, "trimEndExclusiveExport", 0), 0);
        // Missing trims read as 0 and 0, an empty range, and write no trim lines.
        if (t < u)
        {
            out << "trim-start = " << t << "\n";
            if (! boolOr (region, "elmultiOmitTrimEnd", false))
                out << "trim-end = " << u << "\n";
        }
    }

    if (boolOr (region, "loopEnabled", true))
    {
        const int s = std::max (regionPlainInt (region, "loopStart"), 0);
        // x is the exclusive end, at least one past the start, and e the last loop frame. 100 and
        // 200 give 100 to 199; a start and end of 0 give x = 1 and e = 0, so no loop lines are
        // written.
        const int x = std::max (std::max (regionPlainInt (region, "loopEndExclusive"), 0), s + 1);
        const int e = std::max (s, x - 1);
        if (s < e)
        {
            // The crossfade never exceeds half the loop. For 100 frames a wish for 80 becomes 50
            // and no wish gives 32; for 20 frames the default shrinks to 10.
            const int half = std::max ((x - s) / 2, 0);
            const int wanted = regionIntProperty (region, "crossfadeSamples", 0);
            const int crossfade = wanted > 0 ? std::min (half, wanted) : std::min (half, 32);
            out << "loop-mode = 'Forward'\n";
            out << "loop-start = " << s << "\n";
            out << "loop-end = " << e << "\n";
            out << "loop-crossfade = " << crossfade << "\n";
            if (loopOnRelease)
                out << "keep-looping-on-release = true\n";
        }
    }
    out << "\n";
}

juce::String writeDocument (const juce::Array<juce::var>& regions, bool loopOnRelease, const juce::String& presetName,
                            SlotWriter writeSlot)
{
    auto name = presetName.trim();
    // The name is put straight between single quotes below, without elmultiQuotedText, so
    // apostrophes have to go.
    name = name.isEmpty() ? juce::String ("preset") : withoutControlCharacters (name.removeCharacters ("'"));

    juce::String out;
    out << "# ELEKTRON MULTI-SAMPLE MAPPING FORMAT\n"
           "version = 0\n"
           "name = '" << name << "'\n"
           "\n";

    std::map<int, juce::Array<juce::var>> zones;
    for (const auto& region : regions)
        if (region.getDynamicObject() != nullptr)
            zones[zoneNote (region)].add (region);

    for (auto& [note, zoneRegions] : zones)
    {
        std::stable_sort (zoneRegions.begin(), zoneRegions.end(), compareElmultiRegions);
        out << "[[key-zones]]\n"
               "pitch = " << note << "\n"
               "key-center = " << note << ".0\n"
               "\n";

        std::vector<ElmultiVelocityLayer> layers;
        for (const auto& region : zoneRegions)
        {
            const int velocity = regionPlainInt (region, "velocity");
            if (layers.empty() || layers.back().velocity != velocity)
                layers.push_back ({ velocity, {} });
            layers.back().regions.add (region);
        }
        mergeElmultiRoundRobinLayers (layers);

        const int layerCount = (int) layers.size();
        // Stored velocities count only when there are several layers and each lies in 1..127; a
        // single one out of range makes the whole zone use evenly spread values.
        const bool ownVelocities = layerCount >= 2
                                   && std::all_of (layers.begin(), layers.end(),
                                                   [] (const ElmultiVelocityLayer& l) { return l.velocity >= 1 && l.velocity <= 127; });

        for (int i = 0; i < layerCount; ++i)
        {
            const auto& layer = layers[(size_t) i];
            juce::String value;
            if (layerCount == 1 && layer.regions.size() == 1)
                value = elmultiVelocityValue (110);
            else if (ownVelocities)
                value = elmultiVelocityValue (layer.velocity);
            else
            {
                // Three layers get 127, 85 and 42, from the top down. A single layer with several
                // regions also comes here and gets 127.
                const float v = std::round ((float) (layerCount - i) * 127.0f / (float) layerCount);
                value = elmultiVelocityValue (std::clamp ((int) v, 1, 127));
            }

            out << "[[key-zones.velocity-layers]]\n"
                   "velocity = " << value << "\n"
                   "strategy = '" << (layer.regions.size() >= 2 ? "RandomNoRepeat" : "Forward") << "'\n"
                   "\n";
            for (const auto& region : layer.regions)
                writeSlot (out, region, loopOnRelease);
        }
    }
    return out;
}
} // namespace

// The single-quoted form has no escapes, so it is used only when every character can stand as it
// is: no apostrophe and no control character but tab.
juce::String elmultiQuotedText (const juce::String& text)
{
    bool literal = ! text.containsChar ('\'');
    for (auto p = text.getCharPointer(); literal && ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        literal = (c >= 0x20 || c == '\t') && c != 0x7F;
    }
    if (literal)
        return "'" + text + "'";

    // A basic string: quotes, backslashes and control characters escaped as the format requires.
    juce::String out ("\"");
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '"' || c == '\\')
            out << "\\" << juce::String::charToString (c);
        else if (c == '\t')
            out << "\\t";
        else if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c < 0x20 || c == 0x7F)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out + "\"";
}

// 127 gives 254 / 255, written 0.99607843; 0 is raised to 1 and gives 0.00784314.
juce::String elmultiVelocityValue (int velocity)
{
    const int v = std::clamp (velocity, 1, 127);
    const float value = (float) (2 * v) / 255.0f;
    char text[32];
    std::snprintf (text, sizeof (text), "%.8f", (double) value);
    return text;
}

// False in both directions for equal regions, as a sort's comparison must be; the stable sort then
// keeps their list order.
bool compareElmultiRegions (const juce::var& a, const juce::var& b)
{
    const int va = regionPlainInt (a, "velocity"), vb = regionPlainInt (b, "velocity");
    if (va != vb)
        return va > vb;
    return regionIntProperty (a, "rrIndex", 0) < regionIntProperty (b, "rrIndex", 0);
}

bool compareExportRegionsByRrIndex (const juce::var& a, const juce::var& b)
{
    return regionIntProperty (a, "rrIndex", 0) < regionIntProperty (b, "rrIndex", 0);
}

// Checks the whole zone before changing it, so each early return leaves the layers as they came.
// Velocities 100, 90 and 80 with rrIndex 2, 1 and 3 become one layer in the order 1, 2, 3.
void mergeElmultiRoundRobinLayers (std::vector<ElmultiVelocityLayer>& layers)
{
    if (layers.size() < 2)
        return;

    juce::Array<juce::var> all;
    int firstIndex = -1;
    bool distinct = false;
    for (const auto& layer : layers)
    {
        if (layer.regions.size() != 1)
            return;
        const int rr = regionIntProperty (layer.regions.getReference (0), "rrIndex", 0);
        if (rr < 1)
            return;
        if (firstIndex < 0)
            firstIndex = rr;
        distinct = distinct || rr != firstIndex;
        all.add (layer.regions.getReference (0));
    }
    if (! distinct)
        return;

    std::stable_sort (all.begin(), all.end(), compareExportRegionsByRrIndex);
    layers.clear();
    layers.push_back ({ 110, all });
}

// Has the SlotWriter signature so that writeDocument can take it as a plain function pointer.
void writeElmultiSlot (juce::String& out, const juce::var& region, bool loopOnRelease)
{
    appendSlotBody (out, region, loopOnRelease, false);
}

void writeElmultiSlotWithTrims (juce::String& out, const juce::var& region, bool loopOnRelease)
{
    appendSlotBody (out, region, loopOnRelease, true);
}

juce::String writeElmultiMapping (const juce::Array<juce::var>& regions, bool loopOnRelease, const juce::String& presetName)
{
    return writeDocument (regions, loopOnRelease, presetName, writeElmultiSlot);
}

juce::String writeElmultiMappingPooled (const juce::Array<juce::var>& regions, bool loopOnRelease, const juce::String& presetName)
{
    return writeDocument (regions, loopOnRelease, presetName, writeElmultiSlotWithTrims);
}
