#include "export/BentoExport.h"
#include "export/DecentSamplerExport.h"
#include "export/ExsExport.h"
#include "export/OpXyExport.h"
#include "export/SfzExport.h"
#include "export/TonverkExport.h"

#include "ExportTestSupport.h"

// Run under ASan and UBSan in the sanitize build: every writer gets lists that hold things no
// export builds (non-objects, missing keys, text where numbers belong, values outside every range,
// names longer than any field) and must still return whole documents without touching memory it
// does not own.

using namespace corvanta::test;

namespace
{
juce::Array<juce::var> oddLists (int variant)
{
    juce::Array<juce::var> list;
    list.add (juce::var());
    list.add (juce::var (42));
    list.add (juce::var ("text"));
    list.add (juce::var (juce::Array<juce::var> { 1, 2 }));
    list.add (region ({}));
    list.add (region ({ { "sample", "" }, { "fileName", "" } }));

    const auto longName = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9" "a\t"), 200) + ".wav";
    const int big = 1000000000;
    const int values[] = { -big, -1, 0, 1, 127, 128, big };
    for (int i = 0; i < 7; ++i)
    {
        const int v = values[(size_t) ((i + variant) % 7)];
        const int w = values[(size_t) ((i * 3 + variant) % 7)];
        list.add (region ({ { "sample", i % 2 == 0 ? longName : juce::String ("n" + juce::String (i)) },
                            { "fileName", i % 3 == 0 ? longName : juce::String ("f'" + juce::String (i)) },
                            { "pitch", v }, { "rootnote", w }, { "midiNote", v }, { "velocity", w }, { "rrIndex", (v % 5) },
                            { "rrUsed", i % 2 == 0 }, { "loopEnabled", i % 3 != 1 }, { "loopStart", w }, { "loopEndExclusive", v },
                            { "loopEndInclusive", v }, { "loopEnd", v }, { "crossfadeSamples", w }, { "samLen", w }, { "framecount", v },
                            { "trimStartExport", w }, { "trimEndExclusiveExport", v }, { "elmultiOmitTrimEnd", i == 6 },
                            { "exsWavBytes", w }, { "exsWaveDataStart", v }, { "exsFrameCount", w }, { "exsSampleRate", v },
                            { "exsBitDepth", w }, { "exsChannels", v }, { "sfzTranspose", "x" }, { "sfzTune", juce::var() },
                            { "lokey", v }, { "hikey", w } }));
    }
    return list;
}
} // namespace

TEST (WritersSanitize, OddRegionListsGiveWholeDocuments)
{
    for (int variant = 0; variant < 7; ++variant)
    {
        const auto list = oddLists (variant);
        EXPECT_TRUE (writeSfzMapping (list).startsWith ("<group>"));
        EXPECT_TRUE (writeDecentSamplerPreset (list).endsWith ("</DecentSampler>\n"));
        EXPECT_TRUE (writeBentoPreset (list, juce::String::repeatedString ("&", 300)).endsWith ("</document>\n"));
        EXPECT_TRUE (writeOpXyPatch (list, "p").endsWith ("}\n"));
        EXPECT_TRUE (writeElmultiMapping (list, true, "'").startsWith ("# ELEKTRON"));
        EXPECT_TRUE (writeElmultiMappingPooled (list, false, "x").startsWith ("# ELEKTRON"));

        const auto exs = writeExsInstrument (juce::String::repeatedString ("\t", 100), list);
        if (exs.getSize() > 0)
        {
            // Chunks tile the file exactly.
            size_t pos = 0;
            while (pos + 84 <= exs.getSize())
            {
                const auto* h = static_cast<const uint8_t*> (exs.getData()) + pos;
                pos += 84 + ((size_t) h[4] | ((size_t) h[5] << 8) | ((size_t) h[6] << 16) | ((size_t) h[7] << 24));
            }
            EXPECT_EQ (pos, exs.getSize());
        }
    }
}
