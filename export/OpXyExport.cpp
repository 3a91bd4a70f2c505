/*
 * Turns a list of region objects into the text of a JSON patch by plain string appending.
 * writeOpXyPatch first collects one block per usable region in a separate string through
 * appendRegion, then sets that string between a constant template and the root folder name. The
 * two text values taken from the input, sample name and folder name, pass through
 * escapeJsonStringContent; the other region values are written as integers or fixed literals. No
 * state is kept between calls.
 */
#include "export/OpXyExport.h"

#include "export/KeyZoneLayout.h"

namespace
{
// Needs a region that holds an object: the pointer below is used without a test, and
// writeOpXyPatch filters the list beforehand. The block ends without comma or line break, so the
// caller can decide what follows it.
void appendRegion (juce::String& out, const juce::var& region)
{
    // A region without the key is treated as looped.
    const auto* object = region.getDynamicObject();
    // A missing property reads as a void var, which converts to false, so its presence has to be
    // tested first for the default to be true.
    const bool looped = ! object->hasProperty ("loopEnabled") || (bool) object->getProperty ("loopEnabled");

    // The value goes out as it is, so text must arrive already quoted and escaped. `last` drops
    // the comma, since JSON allows none before a closing brace.
    auto member = [&out] (const char* name, const juce::String& value, bool last = false)
    { out << "      \"" << name << "\": " << value << (last ? "\n" : ",\n"); };

    out << "    {\n";
    member ("sample", "\"" + escapeJsonStringContent (region.getProperty ("sample", juce::var()).toString()) + "\"");
    member ("pitch.keycenter", juce::String (regionPlainInt (region, "pitch")));
    member ("lokey", juce::String (regionPlainInt (region, "lokey")));
    member ("hikey", juce::String (regionPlainInt (region, "hikey")));
    if (looped)
    {
        member ("loop.start", juce::String (regionPlainInt (region, "loopStart")));
        member ("loop.end", juce::String (regionPlainInt (region, "loopEndInclusive")));
        member ("loop.enabled", "true");
        member ("loop.onrelease", "true");
        member ("loop.crossfade", "0");
    }
    // The sample runs over its whole length: start 0, and the same number for both sample.end and
    // framecount.
    const auto frames = juce::String (regionPlainInt (region, "framecount"));
    member ("gain", "0");
    member ("tune", "0");
    member ("reverse", "false");
    member ("sample.start", "0");
    member ("sample.end", frames);
    member ("framecount", frames);
    member ("sample.rate", juce::String (regionPlainInt (region, "sampleRate")));
    member ("sample.bitdepth", juce::String (regionPlainInt (region, "bitDepth")));
    member ("sample.channels", juce::String (regionPlainInt (region, "channels")), true);
    out << "    }";
}
} // namespace

juce::String escapeJsonStringContent (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 8);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '"' || c == '\\')
            out << "\\" << juce::String::charToString (c);
        else if (c < 0x20)
            out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out;
}

juce::String writeOpXyPatch (const juce::Array<juce::var>& regions, const juce::String& rootFolderName)
{
    juce::String regionText;
    for (const auto& region : regions)
    {
        if (region.getDynamicObject() == nullptr)
            continue;
        // Tested on the text, not on an index: when the first entry was skipped, the second must
        // still come without a leading comma.
        if (regionText.isNotEmpty())
            regionText << ",\n";
        appendRegion (regionText, region);
    }

    juce::String out;
    out << "{\n"
           "  \"engine\": {\n"
           "    \"bendrange\": 8191,\n"
           "    \"highpass\": 0,\n"
           "    \"playmode\": \"poly\",\n"
           "    \"transpose\": 0,\n"
           "    \"portamento.amount\": 0,\n"
           "    \"portamento.type\": 32767,\n"
           "    \"tuning.root\": 0,\n"
           "    \"tuning.scale\": 0,\n"
           "    \"velocity.sensitivity\": 19660,\n"
           "    \"volume\": 18348,\n"
           "    \"width\": 0,\n"
           "    \"modulation\": {\n"
           "      \"aftertouch\": { \"amount\": 16383, \"target\": 0 },\n"
           "      \"modwheel\": { \"amount\": 16383, \"target\": 0 },\n"
           "      \"pitchbend\": { \"amount\": 16383, \"target\": 0 },\n"
           "      \"velocity\": { \"amount\": 16383, \"target\": 0 }\n"
           "    },\n"
           "    \"params\": [16384,16384,16384,16384,16384,16384,16384,16384]\n"
           "  },\n"
           "  \"envelope\": {\n"
           "    \"amp\": { \"attack\": 0, \"decay\": 20152, \"sustain\": 32767, \"release\": 32767 },\n"
           "    \"filter\": { \"attack\": 0, \"decay\": 32767, \"sustain\": 32767, \"release\": 32767 }\n"
           "  },\n"
           "  \"fx\": {\n"
           "    \"active\": true,\n"
           "    \"type\": \"ladder\",\n"
           "    \"params\": [18185,0,14991,17858,0,32767,4915,9830]\n"
           "  },\n"
           "  \"lfo\": {\n"
           "    \"active\": false,\n"
           "    \"params\": [20309,5679,19114,15807,0,0,0,12287],\n"
           "    \"type\": \"random\"\n"
           "  },\n"
           "  \"octave\": 0,\n"
           "  \"platform\": \"OP-XY\",\n"
           "  \"type\": \"multisampler\",\n"
           "  \"version\": 4,\n"
           "  \"regions\": [\n";
    out << regionText;
    out << "\n  ],\n";
    out << "  \"rootFolderName\": \"" << escapeJsonStringContent (rootFolderName) << "\"\n";
    out << "}\n";
    return out;
}
