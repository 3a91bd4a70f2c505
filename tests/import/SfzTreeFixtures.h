#pragma once

// A large SFZ instrument as library packs lay them out: one top file that includes a file per
// key range, each of which includes a shared opcode file, thousands of regions in all, all of
// them over a handful of small WAVs. Two articulations: a short "Sustain" group in the top file
// and a "Staccato" group spread over the included files, so an import of it asks which one to
// take before anything is decoded.

#include "tests/common/AudioTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace corvanta::test
{
struct SfzTreeLayout
{
    int includeFiles = 200;        // staccato parts, each its own #include
    int regionsPerInclude = 50;    // staccato regions per part
    int sustainRegions = 8;        // regions of the short articulation
    int wavCount = 4;              // distinct samples every region shares
    int wavFrames = 4410;          // 0.1 s at 44.1 kHz
};

struct SfzTree
{
    juce::File sfz;
    int staccatoRegions = 0;
    int sustainRegions = 0;
};

/** The instrument "Tree.sfz" in `folder` (created), its samples in folder/samples. */
inline SfzTree writeSfzTree (const juce::File& folder, const SfzTreeLayout& layout = {})
{
    SfzTree tree;
    folder.getChildFile ("samples").createDirectory();
    folder.getChildFile ("parts").createDirectory();
    for (int w = 0; w < layout.wavCount; ++w)
        writeStereoSineWav (folder.getChildFile ("samples/Pad_" + juce::String (w + 1) + ".wav"), layout.wavFrames,
                          220.0 * (w + 1));

    folder.getChildFile ("parts/common.sfz").replaceWithText ("// shared by every part\namp_veltrack=80\n");

    juce::String top;
    top << "// generated test instrument\n<control>\ndefault_path=samples/\n\n<global>\nvolume=0\n\n"
        << "<group> group_label=Sustain\n";
    for (int r = 0; r < layout.sustainRegions; ++r)
        top << "<region> sample=Pad_" << (r % layout.wavCount + 1) << ".wav pitch_keycenter=" << (48 + r)
            << " lokey=" << (48 + r) << " hikey=" << (48 + r) << "\n";
    tree.sustainRegions = layout.sustainRegions;

    top << "\n<group> group_label=Staccato\n";
    for (int p = 0; p < layout.includeFiles; ++p)
    {
        const auto name = "parts/staccato_" + juce::String (p).paddedLeft ('0', 4) + ".sfz";
        top << "#include \"" << name << "\"\n";
        juce::String part;
        part << "// staccato part " << p << "\n#include \"common.sfz\"\n";
        for (int r = 0; r < layout.regionsPerInclude; ++r)
        {
            const int key = 21 + (p * layout.regionsPerInclude + r) % 88;
            const int layer = r % 4;
            part << "<region> sample=Pad_" << ((p + r) % layout.wavCount + 1) << ".wav pitch_keycenter=" << key
                 << " lokey=" << key << " hikey=" << key << " lovel=" << (1 + layer * 32) << " hivel="
                 << (32 + layer * 32) << " // layer " << layer << "\n";
        }
        folder.getChildFile (name).replaceWithText (part);
        tree.staccatoRegions += layout.regionsPerInclude;
    }
    tree.sfz = folder.getChildFile ("Tree.sfz");
    tree.sfz.replaceWithText (top);
    return tree;
}
} // namespace corvanta::test
