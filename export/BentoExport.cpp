#include "export/BentoExport.h"

#include "export/ExportAudio.h"
#include "export/ExportRegion.h"
#include "export/ExportText.h"
#include "export/KeyZoneLayout.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace
{
/** name="value" pairs joined by single spaces. */
class Attributes
{
public:
    Attributes& add (const char* name, const juce::String& value)
    {
        if (text.isNotEmpty())
            text << " ";
        text << name << "=\"" << value << "\"";
        return *this;
    }
    Attributes& add (const char* name, int value) { return add (name, juce::String (value)); }

    juce::String text;
};

struct Group
{
    int rootnote = 0;
    std::vector<int> positions;
};

/** The range the export placed the region's layer in (`lovel`, `hivel`), the softest from 0 as the
    midpoint split covers 0..127, with its velocity inside it; none for a region without one. */
std::optional<VelocityRange> placedRange (const juce::var& region)
{
    const auto placed = regionVelocityRange (region);
    if (! placed.has_value() || placed->high < 1)
        return std::nullopt;
    VelocityRange range;
    range.lo = placed->low <= 1 ? 0 : placed->low;
    range.hi = placed->high;
    range.velocity = std::clamp (regionPlainInt (region, "velocity"), std::max (1, placed->low), placed->high);
    return range;
}
} // namespace

bool compareBentoRegions (const juce::var& a, const juce::var& b)
{
    if (a.getDynamicObject() == nullptr || b.getDynamicObject() == nullptr)
        return false;
    const int ra = regionPlainInt (a, "rootnote"), rb = regionPlainInt (b, "rootnote");
    if (ra != rb)
        return ra < rb;
    return regionPlainInt (a, "velocity") < regionPlainInt (b, "velocity");
}

juce::String writeBentoPreset (const juce::Array<juce::var>& regions, const juce::String& presetName)
{
    auto name = presetName.trim();
    if (name.isEmpty())
        name = "preset";

    juce::Array<juce::var> sorted;
    for (const auto& r : regions)
        if (r.getDynamicObject() != nullptr)
            sorted.add (r);
    std::stable_sort (sorted.begin(), sorted.end(), compareBentoRegions);

    std::vector<Group> groups;
    for (int i = 0; i < sorted.size(); ++i)
    {
        const int root = regionPlainInt (sorted[i], "rootnote");
        if (groups.empty() || groups.back().rootnote != root)
            groups.push_back ({ root, {} });
        groups.back().positions.push_back (i);
    }

    juce::String out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<document>\n"
           "    <session version=\"1\">\n"
           "        <track type=\"multisamtrack\">\n";

    Attributes track;
    track.add ("selcellpos", 0).add ("celldisppos", 7).add ("cellname", escapeXmlAttribute (name)).add ("selseqpos", 0)
        .add ("seqplayenable", 1).add ("trkgain", 0).add ("trkpan", 0).add ("trkmute", 0).add ("trksolo", 0)
        .add ("trkfx1send", 0).add ("trkfx2send", 0).add ("midiinport", 0).add ("midiinchan", 0).add ("cc1inport", 0)
        .add ("cc1inchan", 0).add ("cc2inport", 0).add ("midioutport", 0).add ("midioutchan", 0)
        .add ("padrowoffset", -1).add ("outputbus", 0);
    out << "            <params " << track.text << "/>\n";

    Attributes instrument;
    instrument.add ("gaindb", 0).add ("pitch", 0).add ("panpos", 0).add ("cellmode", 0).add ("samtrigtype", 1)
        .add ("loopmodes", 1).add ("reverse", 0).add ("envattack", 32).add ("envdecay", 0).add ("envsus", 1000)
        .add ("envrel", 0).add ("velamount", 612).add ("outputbus", 0).add ("polymode", 5).add ("chokegrp", 0)
        .add ("dualfilcutoff", 0).add ("res", 0).add ("fx1send", 0).add ("fx2send", 0).add ("overdrive", 0)
        .add ("multisammode", 1).add ("interpqual", 0).add ("loopfadeamt", 0).add ("lfowave", 3).add ("lforate", 105)
        .add ("lfoamount", 0).add ("lfokeytrig", 0).add ("lfobeatsync", 0).add ("lforatebeatsync", 0)
        .add ("legatomode", 0).add ("celldisppos", 0);
    out << "            <cell type=\"saminst\">\n"
           "                <params " << instrument.text << "/>\n"
           "            </cell>\n";

    for (size_t k = 0; k < groups.size(); ++k)
    {
        const auto& group = groups[k];
        const int bottom = k == 0 ? 0 : (int) std::floor ((groups[k - 1].rootnote + group.rootnote) / 2.0) + 1;
        const int top = k + 1 == groups.size() ? 127 : (int) std::floor ((group.rootnote + groups[k + 1].rootnote) / 2.0);

        std::vector<int> velocities;
        for (const int p : group.positions)
            velocities.push_back (regionPlainInt (sorted[p], "velocity"));
        const auto ranges = splitVelocityRanges (velocities);

        for (size_t v = 0; v < group.positions.size(); ++v)
        {
            const auto& region = sorted.getReference (group.positions[v]);
            const auto range = placedRange (region).value_or (ranges[v]);
            const bool looped = (bool) region.getProperty ("loopEnabled", false);
            const int samLen = regionPlainInt (region, "samLen");
            const int loopStart = looped ? regionPlainInt (region, "loopStart") : 0;
            const int loopEnd = looped ? std::max (regionPlainInt (region, "loopEnd") - 1, 0) : samLen;

            Attributes params;
            params.add ("filename", escapeXmlAttribute (region.getProperty ("fileName", juce::var()).toString()))
                .add ("rootnote", group.rootnote).add ("keyrangebottom", bottom).add ("keyrangetop", top)
                .add ("velroot", range.velocity).add ("velrangebottom", range.lo).add ("velrangetop", range.hi)
                .add ("samstart", 0).add ("samlen", samLen).add ("loopstart", loopStart).add ("loopend", loopEnd);
            out << "            <cell type=\"samasst\">\n"
                   "                <params " << params.text << "/>\n"
                   "                <slices/>\n"
                   "            </cell>\n";
        }
    }

    out << "            <cell type=\"noteseq\">\n"
           "                <params cellname=\"Seq 1\" notesteplen=\"10\" notestepcount=\"16\" seqstepmode=\"1\" celldisppos=\"0\" quantsizeseq=\"1\"/>\n"
           "                <sequence/>\n"
           "            </cell>\n"
           "        </track>\n"
           "    </session>\n"
           "</document>\n";
    return out;
}
