#pragma once

// An SFZ string instrument whose one articulation ("strings", variant long) is split into
// sub-articulations every way a region can carry one: a label's tail (vib, senza), a code in the
// sample's name (stc), a keyswitch (last_24), and none at all (the "default" entry). Its import
// asks which sub-articulation to take.

#include "tests/common/AudioTestSupport.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace corvanta::test
{
struct SubArticulationCase
{
    const char* entry;                 // the chooser's entry
    int count;                         // the count it shows
    std::vector<const char*> samples;  // the regions it takes, in the mapping's order
};

/** The chooser's entries in the order it lists them, each with the regions it takes. */
inline const std::vector<SubArticulationCase>& stringsSubArticulations()
{
    static const std::vector<SubArticulationCase> cases = {
        { "default", 3, { "plain_c3.wav", "plain_c4.wav", "plain_c5.wav" } },
        { "vib", 2, { "vib_c3.wav", "vib_c4.wav" } },
        { "senza", 1, { "senza_c3.wav" } },
        { "stc", 1, { "Strings_stc_c3.wav" } },
        { "last_24", 1, { "ks_c3.wav" } },
    };
    return cases;
}

/** Writes Strings.sfz and its short stereo WAVs into `folder`; returns the SFZ file. Each region
    plays at key = its name's note (c3 48, c4 60, c5 72). */
inline juce::File writeStringsSfz (const juce::File& folder)
{
    for (const auto& c : stringsSubArticulations())
        for (const auto* name : c.samples)
            writeStereoSineWav (folder.getChildFile (name), 1500, 220.0);
    const auto sfz = folder.getChildFile ("Strings.sfz");
    sfz.replaceWithText ("<group> group_label=Strings (long) Vib\n"
                         "<region> sample=vib_c3.wav key=48\n<region> sample=vib_c4.wav key=60\n"
                         "<group> group_label=Strings (long) Senza\n<region> sample=senza_c3.wav key=48\n"
                         "<group> group_label=Strings (long)\n"
                         "<region> sample=plain_c3.wav key=48\n<region> sample=plain_c4.wav key=60\n"
                         "<region> sample=plain_c5.wav key=72\n<region> sample=Strings_stc_c3.wav key=48\n"
                         "<group> group_label=Strings (long) sw_last=24\n<region> sample=ks_c3.wav key=48\n");
    return sfz;
}
} // namespace corvanta::test
