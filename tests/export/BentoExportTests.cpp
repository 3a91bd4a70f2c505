#include "export/BentoExport.h"

#include "ExportTestSupport.h"

// Every document is checked by xmllint (well-formed; no published schema is known), and xmllint's
// XPath reads the sample-assignment cells back.

using namespace corvanta::test;

namespace
{
juce::var bento (const char* fileName, int rootnote, int velocity, int samLen = 48000)
{
    return region ({ { "fileName", fileName }, { "rootnote", rootnote }, { "velocity", velocity }, { "loopEnabled", false },
                     { "samLen", samLen } });
}

juce::var bentoLooped (juce::var r, int start, int endExclusive)
{
    r.getDynamicObject()->setProperty ("loopEnabled", true);
    r.getDynamicObject()->setProperty ("loopStart", start);
    r.getDynamicObject()->setProperty ("loopEnd", endExclusive);
    return r;
}

const char* const instrumentParams =
    R"(                <params gaindb="0" pitch="0" panpos="0" cellmode="0" samtrigtype="1" loopmodes="1" reverse="0" envattack="32" envdecay="0" envsus="1000" envrel="0" velamount="612" outputbus="0" polymode="5" chokegrp="0" dualfilcutoff="0" res="0" fx1send="0" fx2send="0" overdrive="0" multisammode="1" interpqual="0" loopfadeamt="0" lfowave="3" lforate="105" lfoamount="0" lfokeytrig="0" lfobeatsync="0" lforatebeatsync="0" legatomode="0" celldisppos="0"/>)";

juce::String trackParams (const char* cellname)
{
    return juce::String (R"(            <params selcellpos="0" celldisppos="7" cellname=")") + cellname
           + R"(" selseqpos="0" seqplayenable="1" trkgain="0" trkpan="0" trkmute="0" trksolo="0" trkfx1send="0" trkfx2send="0" midiinport="0" midiinchan="0" cc1inport="0" cc1inchan="0" cc2inport="0" midioutport="0" midioutchan="0" padrowoffset="-1" outputbus="0"/>)";
}

/** The params line of every sample-assignment cell, in document order. */
juce::StringArray assignments (const juce::String& text)
{
    juce::StringArray lines;
    const auto all = linesOf (text);
    for (int i = 0; i + 1 < all.size(); ++i)
        if (all[i] == R"(            <cell type="samasst">)")
            lines.add (all[i + 1].trim());
    return lines;
}

juce::String assignment (const char* file, int root, int bottom, int top, int velroot, int vlo, int vhi, int samlen, int loopstart, int loopend)
{
    return juce::String ("<params filename=\"") + file + "\" rootnote=\"" + juce::String (root) + "\" keyrangebottom=\"" + juce::String (bottom)
           + "\" keyrangetop=\"" + juce::String (top) + "\" velroot=\"" + juce::String (velroot) + "\" velrangebottom=\"" + juce::String (vlo)
           + "\" velrangetop=\"" + juce::String (vhi) + "\" samstart=\"0\" samlen=\"" + juce::String (samlen) + "\" loopstart=\""
           + juce::String (loopstart) + "\" loopend=\"" + juce::String (loopend) + "\"/>";
}
} // namespace

TEST (BentoExport, EmptyListGolden)
{
    TempFolder folder;
    const auto text = writeBentoPreset ({}, "  ");
    const juce::StringArray expected {
        R"(<?xml version="1.0" encoding="UTF-8"?>)",
        "<document>",
        R"(    <session version="1">)",
        R"(        <track type="multisamtrack">)",
        trackParams ("preset"),
        R"(            <cell type="saminst">)",
        instrumentParams,
        "            </cell>",
        R"(            <cell type="noteseq">)",
        R"(                <params cellname="Seq 1" notesteplen="10" notestepcount="16" seqstepmode="1" celldisppos="0" quantsizeseq="1"/>)",
        "                <sequence/>",
        "            </cell>",
        "        </track>",
        "    </session>",
        "</document>",
    };
    EXPECT_EQ (linesOf (text), expected);
    EXPECT_TRUE (text.endsWith ("</document>\n"));
    lintedXmlFile (folder, "patch.xml", text);
}

TEST (BentoExport, AssignmentRows)
{
    struct Row
    {
        const char* what;
        juce::Array<juce::var> regions;
        juce::StringArray expected;
    };
    const Row rows[] = {
        { "three roots, one region each",
          regions ({ bento ("c.wav", 72, 110), bento ("a.wav", 48, 110), bento ("b.wav", 60, 110) }),
          { assignment ("a.wav", 48, 0, 54, 110, 0, 127, 48000, 0, 48000), assignment ("b.wav", 60, 55, 66, 110, 0, 127, 48000, 0, 48000),
            assignment ("c.wav", 72, 67, 127, 110, 0, 127, 48000, 0, 48000) } },
        { "velocities 40, 100, 127",
          regions ({ bento ("v127.wav", 60, 127), bento ("v40.wav", 60, 40), bento ("v100.wav", 60, 100) }),
          { assignment ("v40.wav", 60, 0, 127, 40, 0, 70, 48000, 0, 48000), assignment ("v100.wav", 60, 0, 127, 100, 71, 113, 48000, 0, 48000),
            assignment ("v127.wav", 60, 0, 127, 127, 114, 127, 48000, 0, 48000) } },
        { "two equal velocities",
          regions ({ bento ("x.wav", 60, 100), bento ("y.wav", 60, 100) }),
          { assignment ("x.wav", 60, 0, 127, 100, 0, 100, 48000, 0, 48000), assignment ("y.wav", 60, 0, 127, 100, 101, 127, 48000, 0, 48000) } },
        { "three dynamics at the fallback velocity",
          regions ({ bento ("pp.wav", 60, 110), bento ("mf.wav", 60, 110), bento ("ff.wav", 60, 110) }),
          { assignment ("pp.wav", 60, 0, 127, 110, 0, 41, 48000, 0, 48000), assignment ("mf.wav", 60, 0, 127, 110, 42, 84, 48000, 0, 48000),
            assignment ("ff.wav", 60, 0, 127, 110, 85, 127, 48000, 0, 48000) } },
        { "layers placed in ranges of their own, velocities outside them brought in",
          regions ({ placed (bento ("loud.wav", 60, 127), 41, 127), placed (bento ("soft.wav", 60, 64), 1, 40) }),
          { assignment ("soft.wav", 60, 0, 127, 40, 0, 40, 48000, 0, 48000), assignment ("loud.wav", 60, 0, 127, 127, 41, 127, 48000, 0, 48000) } },
        { "loops are written inclusive",
          regions ({ bentoLooped (bento ("l.wav", 48, 110), 1200, 48200), bentoLooped (bento ("z.wav", 60, 110), 0, 0), bento ("o.wav", 72, 110, 12345) }),
          { assignment ("l.wav", 48, 0, 54, 110, 0, 127, 48000, 1200, 48199), assignment ("z.wav", 60, 55, 66, 110, 0, 127, 48000, 0, 0),
            assignment ("o.wav", 72, 67, 127, 110, 0, 127, 12345, 0, 12345) } },
    };

    for (const auto& row : rows)
    {
        TempFolder folder;
        const auto text = writeBentoPreset (row.regions, "Keys");
        EXPECT_EQ (assignments (text), row.expected) << row.what;
        const auto file = lintedXmlFile (folder, "patch.xml", text);
        if (findTool ("xmllint").isNotEmpty())
        {
            EXPECT_EQ (xpath (file, "count(//cell[@type='samasst'])"), juce::String (row.expected.size())) << row.what;
        }
    }
}

TEST (BentoExport, NamesAreEscapedAndReadBackUnescaped)
{
    TempFolder folder;
    const auto text = writeBentoPreset (regions ({ bento ("A&B <1>.wav", 60, 110) }), " Tom & \"Jerry\" ");
    EXPECT_TRUE (text.contains (R"(cellname="Tom &amp; &quot;Jerry&quot;")"));
    EXPECT_TRUE (text.contains (R"(filename="A&amp;B &lt;1&gt;.wav")"));

    const auto file = lintedXmlFile (folder, "patch.xml", text);
    SKIP_WITHOUT_TOOL ("xmllint");
    EXPECT_EQ (xpath (file, "string(//cell[@type='samasst']/params/@filename)"), "A&B <1>.wav");
    EXPECT_EQ (xpath (file, "string(//track/params/@cellname)"), "Tom & \"Jerry\"");

    // Control characters: tabs and line breaks survive as references, the others (which XML cannot
    // carry at all) are left out, and the document stays well-formed.
    const auto controls = writeBentoPreset (regions ({ bento ("Bell\x01 C3.wav", 60, 110) }), "Line\tone\ntwo\x1b\x7f");
    const auto controlFile = lintedXmlFile (folder, "controls.xml", controls);
    EXPECT_EQ (xpath (controlFile, "string(//cell[@type='samasst']/params/@filename)"), "Bell C3.wav");
    EXPECT_EQ (xpath (controlFile, "string(//track/params/@cellname)"), "Line\tone\ntwo\x7f");
}

TEST (BentoExport, EqualRegionsKeepExportOrderAndNonObjectsAreSkipped)
{
    juce::Array<juce::var> list;
    list.add (bento ("first.wav", 60, 100));
    list.add (juce::var (3));
    list.add (bento ("second.wav", 60, 100));
    const auto rows = assignments (writeBentoPreset (list, "p"));
    ASSERT_EQ (rows.size(), 2);
    EXPECT_TRUE (rows[0].contains ("first.wav"));
    EXPECT_TRUE (rows[1].contains ("second.wav"));
}
