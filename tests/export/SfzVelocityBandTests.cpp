// The velocity bands an exported SFZ gives each note, read from the unpacked archive by the outside
// reader (tools/read_export.py): layers split 1..127 evenly by rank, the softest lowest; a note of
// one layer alone in the set spans the whole range in one region, and a note of one layer beside a
// note of several plays its sample in every band of the set.

#include "export/ExportSettings.h"
#include "export/ZipExport.h"
#include "ExportReadBackSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace corvanta::test;

namespace
{
using Band = std::pair<int, int>;

struct BandCase
{
    const char* name;
    int layersOfC3;             // layers of note C3 (60)
    int layersOfG3;             // layers of note G3 (67)
    bool singlesNamed;          // a note of one layer carries a velocity in its name (C3 40, G3 100)
    std::vector<Band> bands;    // what each note's regions cover, from the softest
};

const std::vector<Band> one { { 1, 127 } };
const std::vector<Band> two { { 1, 63 }, { 64, 127 } };
const std::vector<Band> three { { 1, 42 }, { 43, 84 }, { 85, 127 } };
const std::vector<Band> four { { 1, 32 }, { 33, 63 }, { 64, 95 }, { 96, 127 } };
const std::vector<Band> five { { 1, 25 }, { 26, 50 }, { 51, 76 }, { 77, 101 }, { 102, 127 } };

const BandCase bandCases[] = {
    { "1 layer", 1, 1, false, one },
    { "1 layer each, at different velocities", 1, 1, true, one },
    { "2 layers", 2, 2, false, two },
    { "3 layers", 3, 3, false, three },
    { "4 layers", 4, 4, false, four },
    { "5 layers", 5, 5, false, five },
    { "4 layers beside 1", 4, 1, false, four },
};

/** The velocity of layer k of n named in the file name: evenly up to 127, the softest first. */
int layerVelocity (int k, int n)
{
    return (int) std::lround (127.0 * (k + 1) / n);
}

/** The note's samples, named with their velocity when the note has more than one layer or
    `singleVelocity` is above 0. */
void addNote (std::vector<SampleModel>& samples, const char* note, int root, int layers, int singleVelocity = 0)
{
    for (int k = 0; k < layers; ++k)
    {
        const int velocity = layers > 1 ? layerVelocity (k, layers) : singleVelocity;
        const juce::String name = juce::String ("Pad ") + note + (velocity > 0 ? " v" + juce::String (velocity) : juce::String());
        auto s = toneSample (name, 2, 4800, 48000.0, root);
        s.audio.edit().applyGain (0.15f + 0.15f * (float) k);
        samples.push_back (std::move (s));
    }
}
} // namespace

TEST (SfzVelocityBands, EachNoteSplitsTheVelocityRangeByLayerRank)
{
    if (findTool ("unzip").isEmpty() || findTool ("python3").isEmpty())
        GTEST_SKIP() << "needs Info-ZIP unzip and python3";

    for (const auto& c : bandCases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        std::vector<SampleModel> samples;
        addNote (samples, "C3", 60, c.layersOfC3, c.singlesNamed ? 40 : 0);
        addNote (samples, "G3", 67, c.layersOfG3, c.singlesNamed ? 100 : 0);

        auto settings = exportSettingsFor (exportTargetSfz, 2);
        settings.presetBaseName = "Pad";
        const auto zip = temp.file ("Pad.zip");
        const auto outcome = runZipExport (zip, samples, settings);
        ASSERT_TRUE (outcome.zipWritten) << outcome.status;
        const auto unpacked = temp.file ("unpacked");
        ASSERT_TRUE (unpackArchive (zip, unpacked));
        const auto r = readUnpacked (unpacked, "other");
        ASSERT_TRUE (r.problems.isEmpty()) << r.problems.joinIntoString ("; ");

        for (const auto& [root, layers] : { std::pair { 60, c.layersOfC3 }, std::pair { 67, c.layersOfG3 } })
        {
            SCOPED_TRACE (root);
            struct Zone
            {
                Band band;
                juce::String file;
            };
            std::vector<Zone> zones;
            for (const auto& z : r.zones)
                if ((int) z["root"] == root)
                    zones.push_back ({ { (int) z["lovel"], (int) z["hivel"] }, z["file"].toString() });
            std::sort (zones.begin(), zones.end(), [] (const Zone& a, const Zone& b) { return a.band < b.band; });

            std::vector<Band> bands;
            for (const auto& z : zones)
                bands.push_back (z.band);
            EXPECT_EQ (bands, c.bands);

            // Louder bands play louder layers; a single layer plays in every band.
            juce::StringArray files;
            for (const auto& z : zones)
                files.addIfNotAlreadyThere (z.file);
            EXPECT_EQ (files.size(), layers) << files.joinIntoString (", ");
            if (layers > 1)
                for (size_t i = 0; i < zones.size(); ++i)
                    EXPECT_TRUE (zones[i].file.endsWith ("_v" + juce::String (layerVelocity ((int) i, layers)).paddedLeft ('0', 3) + ".wav"))
                        << zones[i].file;
        }
    }
}
