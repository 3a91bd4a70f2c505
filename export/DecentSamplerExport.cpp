/*
 * Turns a list of region objects into the text of one DecentSampler preset.
 * writeDecentSamplerPreset takes its order and key ranges from buildKeyZoneLayout, then walks the
 * groups, zones and round-robin cycles while writeSampleLine appends an element per take.
 * Everything goes into a single string in document order, so the calls cannot be swapped.
 * writeHead leaves the groups element open, and the end of the preset function closes it.
 */
#include "export/DecentSamplerExport.h"

#include "export/ExportText.h"
#include "export/KeyZoneLayout.h"

namespace
{
// One row of the knob table. The fields are text that writeHead copies into the XML without
// escaping, so a new row must hold characters that are legal there as they stand.
struct Knob
{
    const char* x;
    const char* trackColour;
    const char* label;
    const char* type;
    const char* minValue;
    const char* maxValue;
    // Starting value, in step with the setting it controls in the head: Attack 0.01 equals the
    // attack on the groups element, and Reverb 50 becomes wetLevel 0.5 through its translation of
    // 0..100 onto 0..1. Change both sides together.
    const char* value;
    const char* bindingType;
    const char* position;
    const char* parameter;
    // A filled one must begin with a space, because it is written straight after the closing quote
    // of parameter.
    const char* extraBinding; // attributes after parameter, or empty
};

// Binding positions name the effects of the head in their order: 0 lowpass, 1 chorus, 2 delay, 3 reverb.
const Knob knobs[] = {
    { "80", "FF6ECBDB", "Attack", "float", "0.0", "4.0", "0.01", "amp", "0", "ENV_ATTACK", "" },
    { "170", "FF6ECBDB", "Decay", "float", "0.0", "5.0", "0.5", "amp", "0", "ENV_DECAY", "" },
    { "260", "FF6ECBDB", "Sustain", "float", "0.0", "1.0", "1.0", "amp", "0", "ENV_SUSTAIN", "" },
    { "350", "FF6ECBDB", "Release", "float", "0.0", "4.0", "0.3", "amp", "0", "ENV_RELEASE", "" },
    { "460", "FFDB916E", "Chorus", "float", "0.0", "1.0", "0.0", "effect", "1", "FX_MIX", "" },
    { "550", "FFDB916E", "Delay", "float", "0.0", "1.0", "0.0", "effect", "2", "FX_WET_LEVEL", "" },
    { "640", "FFDB916E", "Tone", "float", "0.0", "1.0", "1.0", "effect", "0", "FX_FILTER_FREQUENCY",
      " translation=\"table\" translationTable=\"0,33;0.3,150;0.4,450;0.5,1100;0.7,4100;0.9,11000;1.0001,22000\"" },
    { "730", "FFDB916E", "Reverb", "percent", "0", "100", "50", "effect", "3", "FX_REVERB_WET_LEVEL",
      " translation=\"linear\" translationOutputMin=\"0\" translationOutputMax=\"1\"" },
};

void writeHead (juce::String& out, bool withBackgroundImage)
{
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<DecentSampler minVersion=\"1.0.0\">\n"
           "  <effects>\n"
           "    <effect type=\"lowpass\" frequency=\"22000.0\"/>\n"
           "    <effect type=\"chorus\" mix=\"0.0\" modDepth=\"0.2\" modRate=\"0.2\"/>\n"
           "    <effect type=\"delay\" delayTime=\"0.5\" feedback=\"0.3\" stereoOffset=\"0.02\" wetLevel=\"0.0\"/>\n"
           "    <effect type=\"reverb\" wetLevel=\"0.5\"/>\n"
           "  </effects>\n"
           "  <ui width=\"812\" height=\"375\"";
    // The preset names the image only when the archive carries it.
    if (withBackgroundImage)
        out << " bgImage=\"Images/ds_background.png\"";
    // Ends the ui start tag, which was left open above so that bgImage could still join its
    // attributes.
    out << " bgColor=\"FF1A1A2E\">\n"
           "    <tab name=\"main\">\n";

    for (const auto& k : knobs)
    {
        out << "      <labeled-knob x=\"" << k.x << "\" y=\"75\" width=\"90\" height=\"90\" textSize=\"14\""
            << " textColor=\"CCFFFFFF\" trackForegroundColor=\"" << k.trackColour << "\""
            << " trackBackgroundColor=\"44FFFFFF\" label=\"" << k.label << "\" type=\"" << k.type << "\""
            << " minValue=\"" << k.minValue << "\" maxValue=\"" << k.maxValue << "\" value=\"" << k.value << "\">\n";
        out << "        <binding type=\"" << k.bindingType << "\" level=\"instrument\" position=\"" << k.position
            << "\" parameter=\"" << k.parameter << "\"" << k.extraBinding << "/>\n";
        out << "      </labeled-knob>\n";
    }

    out << "      <label x=\"620\" y=\"175\" width=\"190\" height=\"25\" textSize=\"14\" textColor=\"DDFFFFFF\""
           " hAlign=\"right\" text=\"Made with Corvanta\"/>\n"
           "    </tab>\n"
           "    <keyboard/>\n"
           "  </ui>\n"
           "  <groups attack=\"0.01\" decay=\"0.5\" sustain=\"1.0\" release=\"0.3\" ampVelTrack=\"0.3\">\n";
}

// The numbers arrive already decoded in region; only the sample path is read from the object
// behind it, found by region.position in the sorted list.
void writeSampleLine (juce::String& out, const KeyZoneLayout& layout, const KeyZoneRegion& region,
                      const KeyZoneKeyRange& keys, int rrPosition, int cycleLength,
                      const std::optional<KeyZoneVelocityLayer>& velocities)
{
    const auto& object = layout.sortedRegions.getReference (region.position);
    if (object.getDynamicObject() == nullptr)
        return;

    // Writes the value as given, so text must be escaped before the call. Only the path needs
    // that, the rest being numbers and fixed words.
    auto attribute = [&out] (const char* name, const juce::String& value)
    { out << " " << name << "=\"" << value << "\""; };

    out << "      <sample";
    attribute ("path", escapeXmlAttribute (object.getProperty ("sample", juce::var()).toString()));
    attribute ("rootNote", juce::String (region.pitch));
    attribute ("loNote", juce::String (keys.lo));
    attribute ("hiNote", juce::String (keys.hi));
    if (velocities.has_value())
    {
        attribute ("loVel", juce::String (velocities->lovel));
        attribute ("hiVel", juce::String (velocities->hivel));
    }
    if (region.loopEnabled)
    {
        const auto loop = inclusiveMappingLoop (region.loopStart, region.loopEndExclusive);
        attribute ("loopEnabled", "true");
        attribute ("loopStart", juce::String (loop.start));
        attribute ("loopEnd", juce::String (loop.end));
    }
    // A lone take gets no sequence attributes. With three takes the lines carry seqLength 3 and
    // seqPosition 1, 2 and 3.
    if (cycleLength >= 2)
    {
        attribute ("seqMode", "round_robin");
        attribute ("seqLength", juce::String (cycleLength));
        attribute ("seqPosition", juce::String (rrPosition));
    }
    out << "/>\n";
}
} // namespace

juce::String writeDecentSamplerPreset (const juce::Array<juce::var>& regions, bool withBackgroundImage)
{
    if (regions.isEmpty())
        return {};

    const auto layout = buildKeyZoneLayout (regions);
    juce::String out;
    writeHead (out, withBackgroundImage);

    for (int i = 0; i < keyZoneGroupCount (layout); ++i)
    {
        const auto group = keyZoneGroup (layout, i);
        out << "    <group";
        if (group.groupRange.has_value())
            out << " loVel=\"" << group.groupRange->lovel << "\" hiVel=\"" << group.groupRange->hivel << "\"";
        out << ">\n";

        for (const auto& zone : group.zones)
        {
            // at() throws for a missing key, so the count comes first; a pitch with no entry takes
            // the default KeyZoneKeyRange.
            const auto keys = layout.keyRanges.count (zone.pitch) != 0 ? layout.keyRanges.at (zone.pitch) : KeyZoneKeyRange {};
            const int length = (int) zone.cycle.size();
            // Positions count from 1. The 0 passed for a single take is not written, since
            // writeSampleLine leaves out the sequence attributes below a length of 2.
            for (int r = 0; r < length; ++r)
                writeSampleLine (out, layout, *zone.cycle[(size_t) r], keys, length > 1 ? r + 1 : 0, length, zone.ownRange);
        }
        out << "    </group>\n";
    }
    out << "  </groups>\n"
           "</DecentSampler>\n";
    return out;
}
