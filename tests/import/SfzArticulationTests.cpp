// Articulation, variant and sub-articulation of SFZ regions, their display names and slugs.

#include "import/SfzArticulations.h"

#include <gtest/gtest.h>

namespace
{
// Sets only the three name-related fields and leaves the rest at their SfzRegion defaults, so a
// test that needs keyswitches assigns them on the returned copy. An omitted label stays empty,
// which leaves the sample's file name and the loop mode to decide the result.
SfzRegion region (const juce::String& sample, const juce::String& label = {}, const juce::String& loopMode = {})
{
    SfzRegion r;
    r.sample = sample;
    r.label = label;
    r.loopMode = loopMode;
    return r;
}
} // namespace

// The text before, inside and after the brackets becomes the three parts, in lower case: "Violins
// (short) Vib" gives violins, short and vib.
TEST (SfzArticulations, LabelsSplitIntoArticulationVariantAndSubArticulation)
{
    const auto vib = region ("a.wav", "Violins (short) Vib");
    const auto parts = splitSfzArticulationLabel (sfzRegionLabel (vib), vib);
    EXPECT_EQ (parts.articulation, "violins");
    EXPECT_EQ (parts.variant, "short");
    EXPECT_EQ (parts.subArticulation, "vib");
    EXPECT_EQ (sfzSubArticulationKey (vib), "vib");
    EXPECT_EQ (sfzArticulationSlug (vib), "vib");

    // With nothing before the bracket the split gives up all three parts, even the bracketed one,
    // while sfzArticulationAndVariant still reports "short" for the same label.
    const auto noArticulation = region ("a.wav", "(short) v2");
    const auto emptyParts = splitSfzArticulationLabel ("(short) v2", noArticulation);
    EXPECT_TRUE (emptyParts.articulation.isEmpty());
    EXPECT_TRUE (emptyParts.variant.isEmpty());
    EXPECT_TRUE (emptyParts.subArticulation.isEmpty());
    const auto grouping = sfzArticulationAndVariant ("(short) v2", noArticulation);
    EXPECT_TRUE (grouping.articulation.isEmpty());
    EXPECT_EQ (grouping.variant, "short");

    // A blank label gives no variant at all, not the "long" that an empty loop mode gives the
    // label "Pad".
    EXPECT_TRUE (sfzArticulationAndVariant ("  ", noArticulation).variant.isEmpty());
    EXPECT_EQ (sfzRegionLabel (region ("a.wav", " Long_Notes-Soft ")), "long notes soft");
}

TEST (SfzArticulations, LoopModesGiveTheVariantAndTheSlug)
{
    struct Case
    {
        const char* loopMode;
        const char* variant;
        const char* slug;
    };
    const Case cases[] = {
        { "one_shot", "short", "oneshot" },
        { "loop_continuous", "looped", "looped" },
        { "loop_sustain", "looped", "looped" },
        { "", "long", "sustain" },
        // no_loop plays the sample through once: not a looped variant, and the slug comes from the name.
        { "no_loop", "long", "sustain" },
    };
    for (const auto& c : cases)
    {
        // All rows run through the same assertions, so the trace tells which loop mode failed.
        SCOPED_TRACE (c.loopMode);
        const auto r = region ("Pad_C3.wav", "Pad", c.loopMode);
        EXPECT_EQ (splitSfzArticulationLabel ("Pad", r).variant, c.variant);
        EXPECT_EQ (sfzArticulationAndVariant ("Pad", r).variant, c.variant);
        EXPECT_EQ (sfzLoopClass (r), c.variant);
        // The label is left out here, so the slug can rest only on the loop mode and the file
        // name.
        EXPECT_EQ (sfzArticulationSlug (region ("Pad_C3.wav", {}, c.loopMode)), c.slug);
    }
    // Same loop mode as the last row but an empty slug: "sustain" there came from the name Pad_C3,
    // not from no_loop.
    EXPECT_EQ (sfzArticulationSlug (region ("Piano_C4_rr2.wav", {}, "no_loop")), "");
}

TEST (SfzArticulations, KeyswitchesFormTheSubArticulationKey)
{
    auto r = region ("a.wav", "Strings (long)");
    // Nothing follows the bracket in this label, so the key is built from the switches alone.
    r.swLast = 36;
    r.swLokey = 24;
    r.swHikey = 35;
    EXPECT_EQ (sfzSubArticulationKey (r), "last_36|range_24_35");
    EXPECT_EQ (sfzArticulationSlug (r), "last_36_range_24_35");

    // The order of the key is fixed, not that of assignment: down and up are set last yet land
    // before the range.
    r.swDown = 40;
    r.swUp = 41;
    EXPECT_EQ (sfzSubArticulationKey (r), "last_36|down_40|up_41|range_24_35");

    // A low bound without a high one forms no range, and the key falls back to the code in the
    // file name.
    auto onlyLow = region ("Cello_stc_C3.wav");
    onlyLow.swLokey = 24;
    EXPECT_EQ (sfzSubArticulationKey (onlyLow), "stc");
}

TEST (SfzArticulations, FileNameCodesTable)
{
    // Codes match whole tokens in any case, after either kind of slash: "stc" is known but "Stacc"
    // is not, and "marcato" and "mar" share one code.
    const std::pair<const char*, const char*> cases[] = {
        { "Cello_Stacc_C3.wav", "" },
        { "Cello_stc_C3.wav", "stc" },
        { "Samples/Violin SUS C4.wav", "sus" },
        { "Samples\\Violin-Pizz-C4.wav", "piz" },
        { "viola_tremolo_a3.flac", "trm" },
        { "Flute Harmonic.wav", "hrm" },
        { "Horn_marcato.wav", "mar" },
        { "Horn_mar.wav", "mar" },
        { "Violin_legato.wav", "leg" },
        { "Violin_spiccato.wav", "spc" },
        { "Piano_C4.wav", "" },
        { ".wav", "" },
        { "dir/", "" },
    };
    for (const auto& [sample, code] : cases)
        EXPECT_EQ (sfzArticulationFromTokens (region (sample)), juce::String (code)) << sample;

    // No code is found in this name, yet the slug is "sustain", while Piano_C4_rr2 below gets
    // none.
    EXPECT_EQ (sfzArticulationSlug (region ("Cello_Stacc_C3.wav")), "sustain");
    EXPECT_EQ (sfzArticulationSlug (region ("Cello_stc_C3.wav")), "stc");
    EXPECT_EQ (sfzArticulationSlug (region ("Piano_C4_rr2.wav")), "");
}

TEST (SfzArticulations, DisplayNamesAndMatching)
{
    // Known codes map to a full name after trimming and ignoring case; other text is split at
    // separators and capitalised, and "Other" stands in when no word is left.
    EXPECT_EQ (sfzArticulationName ("flutter_tongue"), "Flutter Tongue");
    EXPECT_EQ (sfzArticulationName (" TRM "), "Tremolo");
    EXPECT_EQ (sfzArticulationName (""), "Other");
    EXPECT_EQ (sfzArticulationName ("__"), "Other");
    EXPECT_EQ (sfzArticulationName ("LONG-bow  soft"), "Long Bow Soft");

    EXPECT_EQ (sfzLengthClassLabel (""), "Default");
    EXPECT_EQ (sfzLengthClassLabel ("Short"), "Short (one-shot)");
    EXPECT_EQ (sfzLengthClassLabel ("long"), "Long");
    EXPECT_EQ (sfzLengthClassLabel ("looped"), "Looped");
    EXPECT_EQ (sfzLengthClassLabel ("stc"), "Staccato");

    const auto stc = region ("Cello_stc_C3.wav");
    // A filter may be the display name or the code itself, and "default" accepts even a region
    // that has a code.
    EXPECT_TRUE (matchesSfzSubArticulation (stc, "Staccato"));
    EXPECT_TRUE (matchesSfzSubArticulation (stc, " STC "));
    EXPECT_TRUE (matchesSfzSubArticulation (stc, "default"));
    EXPECT_TRUE (matchesSfzSubArticulation (region ("Piano.wav"), ""));
    EXPECT_FALSE (matchesSfzSubArticulation (stc, "Legato"));
    EXPECT_FALSE (matchesSfzSubArticulation (region ("Piano.wav"), "Staccato"));
}

TEST (SfzArticulations, SlugsAreFileSafeAndShort)
{
    const auto long_ = region ("a.wav", "Strings (long) Extremely Long Sub Articulation Name With Words");
    const auto slug = sfzArticulationSlug (long_);
    EXPECT_EQ (slug.length(), 40);
    // The cut falls at 40 characters even inside a word, so this slug ends in "name_wit".
    EXPECT_EQ (slug, juce::String ("extremely_long_sub_articulation_name_with_words").substring (0, 40));

    // Colon and bar turn into underscores, and those at either end are dropped.
    EXPECT_EQ (sfzArticulationSlug (region ("a.wav", "X (y) _a:b|c_")), "a_b_c");
}
