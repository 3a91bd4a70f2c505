/*
 * Checks how a plugin description is sorted by its name, category, vendor and instrument flag. One
 * table puts the same description through three rules, so a row also shows how they meet: an
 * effect word in the name rules an instrument out even when its flag is set. A second test takes
 * the effect keywords one at a time.
 */
#include "CatalogueTestSupport.h"

#include "plugins/PluginClassification.h"

using corvanta::test::makeDescription;

TEST (PluginClassification, InstrumentEffectAndVendorTable)
{
    struct Row
    {
        const char* name;
        const char* category;
        const char* manufacturer;
        bool isInstrumentFlag;
        bool instrument, effectByName, largeVendor;
    };
    // The flag is needed but not enough: the category, "non-instrument" in the name, an effect
    // word or the OB-Xd rows' own exclusion still turn it down. A large vendor is found by product
    // name ("KONTAKT" by "Someone") or by manufacturer ("Keys" by "SPECTRASONICS").
    const Row rows[] = {
        { "Grand Piano", "Instrument", "Maker", true, true, false, false },
        { "Grand Piano", "Instrument", "Maker", false, false, false, false }, // flag off
        { "OB-Xd", "Synth", "discoDSP", true, false, false, false },
        { "ob-xd 3", "Synth", "discoDSP", true, false, false, false },
        { "Bass", "Audio Effect", "Maker", true, false, false, false },
        { "Bass", "effect-or-non-instrument", "Maker", true, false, false, false },
        { "non-instrument thing", "Synth", "Maker", true, false, false, false },
        { "Synth EQ Pro", "Synth", "Maker", true, false, true, false }, // "eq " with its blank
        { "Equinox", "Synth", "Maker", true, true, false, false },       // eq followed by a letter
        { "Big Reverb Keys", "Synth", "Maker", true, false, true, false },
        { "OZONE Pads", "Synth", "Maker", true, false, true, false },
        { "Kontakt 7", "Sampler", "Native Instruments", true, true, false, true },
        { "KONTAKT", "Sampler", "Someone", true, true, false, true },
        { "Keys", "Synth", "SPECTRASONICS", true, true, false, true },
        { "HALion Sonic", "Synth", "Steinberg", true, true, false, true },
        { "Plain Synth", "Synth", "Plain Maker", true, true, false, false },
    };
    for (const auto& row : rows)
    {
        auto d = makeDescription (row.name, "VST3", "/p/x.vst3", row.manufacturer, row.isInstrumentFlag);
        d.category = row.category;
        SCOPED_TRACE (juce::String (row.name) + " / " + row.category + " / " + row.manufacturer);
        EXPECT_EQ (isInstrumentDescription (d), row.instrument);
        EXPECT_EQ (looksLikeEffectByName (row.name), row.effectByName);
        EXPECT_EQ (isLargePluginVendor (d), row.largeVendor);
    }
}

TEST (PluginClassification, EveryEffectKeywordCounts)
{
    // Each word is tried in capitals inside a longer name, such as "My REVERBx", so matching must
    // ignore case and word ends.
    for (auto* word : { "maximizer", "limiter", "compressor", "equalizer", "eq ", "reverb", "delay", "chorus", "phaser",
                        "flanger", "saturator", "distortion", "transient", "de-esser", "vari speed", "varispeed", "ozone" })
        EXPECT_TRUE (looksLikeEffectByName ("My " + juce::String (word).toUpperCase() + "x")) << word;
    EXPECT_FALSE (looksLikeEffectByName ("eq"));
}
