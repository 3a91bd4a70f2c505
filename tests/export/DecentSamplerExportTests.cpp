/*
 * Compares DecentSampler presets with expected text written out by hand. Helpers build the region
 * values, writeDecentSamplerPreset turns them into one string, and golden() wraps a test's
 * expected group lines in the fixed head and foot. A test therefore spells out just what its
 * regions decide: key and velocity ranges, loops and round robin attributes. Presets that are
 * linted go into a temporary folder of the test's own, so no test depends on another's files.
 */
#include "export/DecentSamplerExport.h"

#include "ExportTestSupport.h"

// Every preset is checked by xmllint (well-formed; no published schema is known), and xmllint's
// XPath reads groups and sample paths back.

using namespace corvanta::test;

namespace
{
// A region with its loop off; looped() and placed() wrap it where a test needs a loop or a
// velocity range of its own. With rrUsed left false, the sample is expected without seq
// attributes.
juce::var ds (const char* sample, int pitch, int velocity = 110, int rrIndex = 0, bool rrUsed = false)
{
    return region ({ { "sample", sample }, { "pitch", pitch }, { "velocity", velocity }, { "loopEnabled", false },
                     { "rrIndex", rrIndex }, { "rrUsed", rrUsed } });
}

// The expected text in front of the groups, the same for every region list compared here. Its
// parts depend on each other: an effect binding's position is the index in the effects list (0
// lowpass, 1 chorus, 2 delay, 3 reverb), so moving an effect means renumbering the knobs. Starting
// values agree too: the Attack knob's 0.01 is the attack on the groups line, and the Reverb knob's
// 50 on a scale of 0 to 100 maps to the wetLevel of 0.5.
const char* const fixedHead[] = {
    R"(<?xml version="1.0" encoding="UTF-8"?>)",
    R"(<DecentSampler minVersion="1.0.0">)",
    R"(  <effects>)",
    R"(    <effect type="lowpass" frequency="22000.0"/>)",
    R"(    <effect type="chorus" mix="0.0" modDepth="0.2" modRate="0.2"/>)",
    R"(    <effect type="delay" delayTime="0.5" feedback="0.3" stereoOffset="0.02" wetLevel="0.0"/>)",
    R"(    <effect type="reverb" wetLevel="0.5"/>)",
    R"(  </effects>)",
    R"(  <ui width="812" height="375" bgImage="Images/ds_background.png" bgColor="FF1A1A2E">)",
    R"(    <tab name="main">)",
    R"(      <labeled-knob x="80" y="75" width="90" height="90" textSize="14" textColor="CCFFFFFF" trackForegroundColor="FF6ECBDB" trackBackgroundColor="44FFFFFF" label="Attack" type="float" minValue="0.0" maxValue="4.0" value="0.01">)",
    R"(        <binding type="amp" level="instrument" position="0" parameter="ENV_ATTACK"/>)",
    R"(      </labeled-knob>)",
    R"(      <labeled-knob x="170" y="75" width="90" height="90" textSize="14" textColor="CCFFFFFF" trackForegroundColor="FF6ECBDB" trackBackgroundColor="44FFFFFF" label="Decay" type="float" minValue="0.0" maxValue="5.0" value="0.5">)",
    R"(        <binding type="amp" level="instrument" position="0" parameter="ENV_DECAY"/>)",
    R"(      </labeled-knob>)",
    R"(      <labeled-knob x="260" y="75" width="90" height="90" textSize="14" textColor="CCFFFFFF" trackForegroundColor="FF6ECBDB" trackBackgroundColor="44FFFFFF" label="Sustain" type="float" minValue="0.0" maxValue="1.0" value="1.0">)",
    R"(        <binding type="amp" level="instrument" position="0" parameter="ENV_SUSTAIN"/>)",
    R"(      </labeled-knob>)",
    R"(      <labeled-knob x="350" y="75" width="90" height="90" textSize="14" textColor="CCFFFFFF" trackForegroundColor="FF6ECBDB" trackBackgroundColor="44FFFFFF" label="Release" type="float" minValue="0.0" maxValue="4.0" value="0.3">)",
    R"(        <binding type="amp" level="instrument" position="0" parameter="ENV_RELEASE"/>)",
    R"(      </labeled-knob>)",
    R"(      <labeled-knob x="460" y="75" width="90" height="90" textSize="14" textColor="CCFFFFFF" trackForegroundColor="FFDB916E" trackBackgroundColor="44FFFFFF" label="Chorus" type="float" minValue="0.0" maxValue="1.0" value="0.0">)",
    R"(        <binding type="effect" level="instrument" position="1" parameter="FX_MIX"/>)",
    R"(      </labeled-knob>)",
    R"(      <labeled-knob x="550" y="75" width="90" height="90" textSize="14" textColor="CCFFFFFF" trackForegroundColor="FFDB916E" trackBackgroundColor="44FFFFFF" label="Delay" type="float" minValue="0.0" maxValue="1.0" value="0.0">)",
    R"(        <binding type="effect" level="instrument" position="2" parameter="FX_WET_LEVEL"/>)",
    R"(      </labeled-knob>)",
    R"(      <labeled-knob x="640" y="75" width="90" height="90" textSize="14" textColor="CCFFFFFF" trackForegroundColor="FFDB916E" trackBackgroundColor="44FFFFFF" label="Tone" type="float" minValue="0.0" maxValue="1.0" value="1.0">)",
    R"(        <binding type="effect" level="instrument" position="0" parameter="FX_FILTER_FREQUENCY" translation="table" translationTable="0,33;0.3,150;0.4,450;0.5,1100;0.7,4100;0.9,11000;1.0001,22000"/>)",
    R"(      </labeled-knob>)",
    R"(      <labeled-knob x="730" y="75" width="90" height="90" textSize="14" textColor="CCFFFFFF" trackForegroundColor="FFDB916E" trackBackgroundColor="44FFFFFF" label="Reverb" type="percent" minValue="0" maxValue="100" value="50">)",
    R"(        <binding type="effect" level="instrument" position="3" parameter="FX_REVERB_WET_LEVEL" translation="linear" translationOutputMin="0" translationOutputMax="1"/>)",
    R"(      </labeled-knob>)",
    R"(      <label x="620" y="175" width="190" height="25" textSize="14" textColor="DDFFFFFF" hAlign="right" text="Made with Corvanta"/>)",
    R"(    </tab>)",
    R"(    <keyboard/>)",
    R"(  </ui>)",
    R"(  <groups attack="0.01" decay="0.5" sustain="1.0" release="0.3" ampVelTrack="0.3">)",
};

juce::StringArray golden (std::initializer_list<const char*> groupLines)
{
    juce::StringArray lines;
    for (const auto* line : fixedHead)
        lines.add (line);
    for (const auto* line : groupLines)
        lines.add (line);
    // The head leaves the groups and the root element open, so both are closed here. There is no
    // blank entry for the final line break.
    lines.add ("  </groups>");
    lines.add ("</DecentSampler>");
    return lines;
}
} // namespace

// A single note has no neighbour to share keys with, so it spans 0 to 127. With one velocity
// layer, no loop and no takes, none of their attributes appear.
TEST (DecentSamplerExport, OneUnloopedRegionGolden)
{
    TempFolder folder;
    const auto text = writeDecentSamplerPreset (regions ({ ds ("Keys C3.wav", 60) }));
    EXPECT_EQ (linesOf (text), golden ({ "    <group>",
                                         R"(      <sample path="Keys C3.wav" rootNote="60" loNote="0" hiNote="127"/>)",
                                         "    </group>" }));
    // The comparison by lines does not state how the last line ends, so that is checked on the
    // text itself.
    EXPECT_TRUE (text.endsWith ("</DecentSampler>\n"));
    lintedXmlFile (folder, "preset.dspreset", text);
}

// No regions must give an empty string, not the fixed head around an empty groups element.
TEST (DecentSamplerExport, EmptyListGivesNoPreset)
{
    EXPECT_TRUE (writeDecentSamplerPreset ({}).isEmpty());
}

// C3 has two layers and D3 one. Velocity is cut evenly by the number of layers, 1 to 63 and 64 to
// 127, not at 70, halfway between 40 and 100. The D3 sample is repeated in both groups, as it
// would otherwise be silent for half of the velocities. Keys meet at the midpoint, (60 + 62) / 2 =
// 61, which goes to the lower note.
TEST (DecentSamplerExport, VelocityLayersLoopsAndKeyRanges)
{
    TempFolder folder;
    // Loop ends go in exclusive and come out inclusive, so 48200 is written as 48199. The
    // one-frame loop from 0 to 1 would become 0 to 0 that way, so its end is expected to stay at
    // 1.
    const auto text = writeDecentSamplerPreset (regions ({ looped (ds ("c3 soft.wav", 60, 40), 1200, 48200), ds ("c3 loud.wav", 60, 100),
                                                           looped (ds ("d3.wav", 62, 80), 0, 1) }));
    EXPECT_EQ (linesOf (text),
               golden ({ R"(    <group loVel="1" hiVel="63">)",
                         R"(      <sample path="c3 soft.wav" rootNote="60" loNote="0" hiNote="61" loopEnabled="true" loopStart="1200" loopEnd="48199"/>)",
                         R"(      <sample path="d3.wav" rootNote="62" loNote="62" hiNote="127" loopEnabled="true" loopStart="0" loopEnd="1"/>)",
                         "    </group>",
                         R"(    <group loVel="64" hiVel="127">)",
                         R"(      <sample path="c3 loud.wav" rootNote="60" loNote="0" hiNote="61"/>)",
                         R"(      <sample path="d3.wav" rootNote="62" loNote="62" hiNote="127" loopEnabled="true" loopStart="0" loopEnd="1"/>)",
                         "    </group>" }));

    const auto file = lintedXmlFile (folder, "preset.dspreset", text);
    if (findTool ("xmllint").isNotEmpty())
    {
        EXPECT_EQ (xpath (file, "count(//groups/group)"), "2");
        // Three regions give four samples, because D3 is written once per group.
        EXPECT_EQ (xpath (file, "count(//group/sample)"), "4");
        EXPECT_EQ (xpath (file, "string(//group[2]/@loVel)"), "64");
    }
}

// Groups still gather the layers by rank, soft with soft and loud with loud, but the velocity
// attributes move from the group tag to each sample.
TEST (DecentSamplerExport, LayersPlacedInRangesOfTheirOwnSayThemOnTheirSamples)
{
    // C3 split at 40 by its instrument, D3 at 63: no group line can say both.
    TempFolder folder;
    const auto text = writeDecentSamplerPreset (regions ({ placed (ds ("c3 soft.wav", 60, 20), 1, 40), placed (ds ("c3 loud.wav", 60, 84), 41, 127),
                                                           placed (ds ("d3 soft.wav", 62, 32), 1, 63), placed (ds ("d3 loud.wav", 62, 95), 64, 127) }));
    EXPECT_EQ (linesOf (text),
               golden ({ "    <group>",
                         R"(      <sample path="c3 soft.wav" rootNote="60" loNote="0" hiNote="61" loVel="1" hiVel="40"/>)",
                         R"(      <sample path="d3 soft.wav" rootNote="62" loNote="62" hiNote="127" loVel="1" hiVel="63"/>)",
                         "    </group>",
                         "    <group>",
                         R"(      <sample path="c3 loud.wav" rootNote="60" loNote="0" hiNote="61" loVel="41" hiVel="127"/>)",
                         R"(      <sample path="d3 loud.wav" rootNote="62" loNote="62" hiNote="127" loVel="64" hiVel="127"/>)",
                         "    </group>" }));
    lintedXmlFile (folder, "preset.dspreset", text);
}

// Note 72 has no take 2. Its cycle still gets a seqLength of 3, like that of note 60, and b
// rr1.wav is written again at position 2, so that no turn of the cycle is silent. Positions count
// from 1, as rrIndex does.
TEST (DecentSamplerExport, RoundRobinPositionsWithAMissingOne)
{
    TempFolder folder;
    const auto text = writeDecentSamplerPreset (regions ({ ds ("a rr1.wav", 60, 110, 1, true), ds ("a rr2.wav", 60, 110, 2, true),
                                                           ds ("a rr3.wav", 60, 110, 3, true), ds ("b rr1.wav", 72, 110, 1, true),
                                                           ds ("b rr3.wav", 72, 110, 3, true) }));
    EXPECT_EQ (linesOf (text),
               golden ({ "    <group>",
                         R"(      <sample path="a rr1.wav" rootNote="60" loNote="0" hiNote="66" seqMode="round_robin" seqLength="3" seqPosition="1"/>)",
                         R"(      <sample path="a rr2.wav" rootNote="60" loNote="0" hiNote="66" seqMode="round_robin" seqLength="3" seqPosition="2"/>)",
                         R"(      <sample path="a rr3.wav" rootNote="60" loNote="0" hiNote="66" seqMode="round_robin" seqLength="3" seqPosition="3"/>)",
                         R"(      <sample path="b rr1.wav" rootNote="72" loNote="67" hiNote="127" seqMode="round_robin" seqLength="3" seqPosition="1"/>)",
                         R"(      <sample path="b rr1.wav" rootNote="72" loNote="67" hiNote="127" seqMode="round_robin" seqLength="3" seqPosition="2"/>)",
                         R"(      <sample path="b rr3.wav" rootNote="72" loNote="67" hiNote="127" seqMode="round_robin" seqLength="3" seqPosition="3"/>)",
                         "    </group>" }));
    lintedXmlFile (folder, "preset.dspreset", text);
}

// The path attribute must hold entities for characters that XML reserves, yet a parser must get
// the exact file name back, or the sample would not be found.
TEST (DecentSamplerExport, FileNamesAreEscapedAndReadBackUnescaped)
{
    TempFolder folder;
    const auto text = writeDecentSamplerPreset (regions ({ ds ("A&B <1>.wav", 60), ds ("Quote \"2\".wav", 64) }));
    EXPECT_TRUE (text.contains (R"(path="A&amp;B &lt;1&gt;.wav")"));
    EXPECT_TRUE (text.contains (R"(path="Quote &quot;2&quot;.wav")"));

    const auto file = lintedXmlFile (folder, "preset.dspreset", text);
    // The skip comes after the two text checks, so those count even where the tool is missing.
    SKIP_WITHOUT_TOOL ("xmllint");
    EXPECT_EQ (xpath (file, "string(//sample[1]/@path)"), "A&B <1>.wav");
    EXPECT_EQ (xpath (file, "string(//sample[2]/@path)"), "Quote \"2\".wav");
    EXPECT_EQ (xpath (file, "count(//group)"), "1");
}
