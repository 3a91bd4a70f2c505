#pragma once

// An EXS instrument dropped with its samples missing: 600 zones, each naming its own sample that
// is not there, beside 1,500 other files in the instrument's folder. Shared by the benchmarks of
// the drop's planning and decoding.

#include "tests/import/ExsFixtures.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

namespace corvanta::bench
{
struct MissingZonesFolder
{
    juce::File folder, exs;

    MissingZonesFolder()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("corvanta-bench-exs-drop", "", false);
        folder.createDirectory();
        for (int i = 0; i < 1500; ++i)
            folder.getChildFile ("Other " + juce::String (i) + ".txt").replaceWithText ("x");
        std::vector<corvanta::test::ExportedExsZone> zones;
        for (int i = 0; i < 600; ++i)
        {
            corvanta::test::ExportedExsZone z;
            z.sampleFile = "Missing Violin " + std::to_string (i) + ".wav";
            z.root = 21 + i % 88;
            z.keyLow = z.keyHigh = z.root;
            z.velocityLow = 1 + (i / 88) * 18;
            z.velocityHigh = std::min (127, z.velocityLow + 17);
            z.frameCount = 48000;
            zones.push_back (z);
        }
        exs = folder.getChildFile ("Violin Ensemble.exs");
        corvanta::test::writeExsBytes (exs, corvanta::test::exportLayoutExs ("Violin Ensemble", zones));
    }
    ~MissingZonesFolder() { folder.deleteRecursively(); }

    static MissingZonesFolder& get()
    {
        static MissingZonesFolder f;
        return f;
    }
};
} // namespace corvanta::bench
