/*
 * Works out the playing style of one SFZ region as text. sfzRegionLabel supplies the label, or a
 * code read from the sample's file name, and splitLabel cuts it at its parentheses; the loop mode
 * fills in a missing variant. sfzSubArticulationKey builds on both and gives the key that
 * matchesSfzSubArticulation compares and sfzArticulationSlug turns into the slug. Nothing is kept
 * between calls but constant tables.
 */
#include "import/SfzArticulations.h"

#include "model/ExportNames.h"
#include "model/NoteNames.h"

namespace
{
juce::String collapseSpaces (juce::String text)
{
    while (text.contains ("  "))
        text = text.replace ("  ", " ");
    return text;
}

/** The lower-case file name of the region's sample without its extension. */
juce::String sampleStemLower (const SfzRegion& region)
{
    const auto path = normalizeMappedPath (region.sample);
    auto name = path.fromLastOccurrenceOf ("/", false, false);
    // A path that ends in "/" has nothing behind it, so the whole path serves as the name.
    if (name.isEmpty())
        name = path;
    const auto dot = name.lastIndexOfChar ('.');
    if (dot >= 0)
        name = name.substring (0, dot);
    return name.toLowerCase();
}

bool containsLoopModeWord (const SfzRegion& region, const char* word)
{
    // The search respects case: the SFZ reader stores loopMode in lower case, and regions built
    // elsewhere must do so too.
    return region.loopMode.contains (word);
}
} // namespace

juce::String sfzLoopClass (const SfzRegion& region)
{
    // no_loop is tested first: it contains "loop" but plays the sample once through.
    if (containsLoopModeWord (region, "no_loop"))
        return "long";
    if (containsLoopModeWord (region, "one_shot"))
        return "short";
    if (containsLoopModeWord (region, "loop"))
        return "looped";
    return "long";
}

juce::String sfzArticulationFromTokens (const SfzRegion& region)
{
    const auto name = sampleStemLower (region);
    if (name.isEmpty())
        return {};

    const auto spaced = collapseSpaces (name.replaceCharacter ('_', ' ').replaceCharacter ('-', ' '));
    juce::StringArray words;
    words.addTokens (spaced, " ", "");
    words.removeEmptyStrings();

    struct Rule
    {
        const char* code;
        const char* word;
        // An initializer_list does not own its elements. They last here because the static table
        // is initialised directly with braces; a Rule filled from a temporary list would be left
        // dangling.
        std::initializer_list<const char*> fragments;
    };
    static const Rule rules[] = {
        { "sus", "sus", { "sus" } },
        { "stc", "stc", { "stc" } },
        { "piz", "piz", { "piz" } },
        { "trm", "trm", { "trm", "trem" } },
        { "hrm", "hrm", { "hrm", "harm" } },
        { "mar", "mar", { "marc" } },
        { "leg", "leg", { "leg" } },
        { "spc", "spc", { "spicc" } },
    };
    // The first rule that fits wins, and a rule tries its fragments before the next rule is looked
    // at: "leg_sus" gives "sus". Fragments match inside words, so "tremolo" gives "trm", while
    // "marimba" does not contain "marc".
    for (const auto& rule : rules)
    {
        if (words.contains (rule.word))
            return rule.code;
        for (const auto* fragment : rule.fragments)
            if (name.contains (fragment))
                return rule.code;
    }
    return {};
}

juce::String sfzRegionLabel (const SfzRegion& region)
{
    const auto label = region.label.trim();
    if (label.isNotEmpty())
        return collapseSpaces (label.toLowerCase().replaceCharacter ('_', ' ').replaceCharacter ('-', ' '));
    return sfzArticulationFromTokens (region);
}

namespace
{
struct RawLabelParts
{
    juce::String subArticulation, variant, articulation;
};

RawLabelParts splitLabel (const juce::String& trimmedLabel)
{
    RawLabelParts parts;
    // The first "(" and the last ")" count, so inner parentheses stay in the variant: "Vl (a (b))
    // vib" gives "vl", "a (b)" and "vib". Without such a pair the whole label is the articulation.
    const auto open = trimmedLabel.indexOfChar ('(');
    const auto close = trimmedLabel.lastIndexOfChar (')');
    if (open >= 0 && open < close)
    {
        parts.articulation = trimmedLabel.substring (0, open).trim().toLowerCase();
        parts.variant = trimmedLabel.substring (open + 1, close).trim().toLowerCase();
        parts.subArticulation = trimmedLabel.substring (close + 1).trim().toLowerCase();
    }
    else
    {
        parts.articulation = trimmedLabel.toLowerCase();
    }
    return parts;
}
} // namespace

SfzLabelParts splitSfzArticulationLabel (const juce::String& label, const SfzRegion& region)
{
    const auto trimmed = label.trim();
    if (trimmed.isEmpty())
        return {};
    const auto raw = splitLabel (trimmed);
    if (raw.articulation.trim().isEmpty())
        return {};
    SfzLabelParts parts { raw.subArticulation, raw.variant, raw.articulation };
    if (parts.variant.isEmpty())
        parts.variant = sfzLoopClass (region);
    return parts;
}

SfzArticulationVariant sfzArticulationAndVariant (const juce::String& label, const SfzRegion& region)
{
    const auto trimmed = label.trim();
    if (trimmed.isEmpty())
        return {};
    const auto raw = splitLabel (trimmed);
    // Unlike in splitSfzArticulationLabel, an empty articulation does not empty the rest: "(short)
    // vib" gives "" and "short" here, but three empty parts there.
    SfzArticulationVariant result { raw.articulation, raw.variant };
    if (result.variant.isEmpty())
        result.variant = sfzLoopClass (region);
    return result;
}

juce::String sfzSubArticulationKey (const SfzRegion& region)
{
    const auto parts = splitSfzArticulationLabel (sfzRegionLabel (region), region);
    if (parts.subArticulation.trim().isNotEmpty())
        return parts.subArticulation.toLowerCase();

    // The notes are tested for presence, not value, so note 0 counts: a last keyswitch of 0 gives
    // "last_0". The fixed order gives equal keyswitches equal keys, which the comparison with a
    // chosen key relies on.
    juce::StringArray keyswitches;
    if (region.swLast)
        keyswitches.add ("last_" + juce::String (*region.swLast));
    if (region.swDown)
        keyswitches.add ("down_" + juce::String (*region.swDown));
    if (region.swUp)
        keyswitches.add ("up_" + juce::String (*region.swUp));
    if (region.swLokey && region.swHikey)
        keyswitches.add ("range_" + juce::String (*region.swLokey) + "_" + juce::String (*region.swHikey));
    if (! keyswitches.isEmpty())
        return keyswitches.joinIntoString ("|").toLowerCase();

    return sfzArticulationFromTokens (region).trim().toLowerCase();
}

bool matchesSfzSubArticulation (const SfzRegion& region, const juce::String& chosen)
{
    const auto c = chosen.trim().toLowerCase();
    if (c.isEmpty() || c == "default")
        return true;
    const auto key = sfzSubArticulationKey (region);
    // sfzArticulationName turns an empty key into "Other", so without this test the choice "other"
    // would take regions that have no key.
    if (key.isEmpty())
        return false;
    return key == c || sfzArticulationName (key).trim().toLowerCase() == c;
}

juce::String sfzArticulationSlug (const SfzRegion& region)
{
    auto slug = sfzSubArticulationKey (region);
    if (slug.isEmpty())
    {
        if (containsLoopModeWord (region, "one_shot"))
            slug = "oneshot";
        else if (containsLoopModeWord (region, "loop") && ! containsLoopModeWord (region, "no_loop"))
            slug = "looped";
        else
        {
            // A file name in which a round-robin index is found leaves the slug empty; other names
            // give "sustain".
            const auto name = sampleStemLower (region).trim();
            slug = (name.isNotEmpty() && parseRoundRobinIndexFromName (name)) ? juce::String() : juce::String ("sustain");
        }
    }

    slug = slug.replaceCharacter ('|', '_');
    while (slug.contains ("__"))
        slug = slug.replace ("__", "_");
    slug = sanitizeFileName (slug.replaceCharacter (' ', '_')).toLowerCase();
    slug = slug.trimCharactersAtStart ("_").trimCharactersAtEnd ("_");
    // A key with all four keyswitch parts, such as "last_127|down_127|up_127|range_127_127", has
    // 38 characters and stays whole; longer label texts lose their end.
    return slug.substring (0, 40);
}

juce::String sfzArticulationName (const juce::String& code)
{
    const auto c = code.trim().toLowerCase();
    // The keys are the codes sfzArticulationFromTokens returns. A new code needs a row here, or it
    // is shown merely with a capital first letter.
    static const std::pair<const char*, const char*> names[] = {
        { "sus", "Sustain" }, { "stc", "Staccato" }, { "piz", "Pizzicato" }, { "trm", "Tremolo" },
        { "hrm", "Harmonics" }, { "mar", "Marcato" }, { "leg", "Legato" }, { "spc", "Spiccato" },
    };
    for (const auto& [key, name] : names)
        if (c == key)
            return name;

    const auto spaced = collapseSpaces (c.replaceCharacter ('_', ' ').replaceCharacter ('-', ' ')).trim();
    if (spaced.isEmpty())
        return "Other";
    juce::String out;
    bool wordStart = true;
    for (auto p = spaced.getCharPointer(); ! p.isEmpty();)
    {
        const auto ch = p.getAndAdvance();
        out += wordStart ? juce::CharacterFunctions::toUpperCase (ch) : ch;
        // Only a space starts a new word: "last_36|range_24_35" becomes "Last 36|range 24 35".
        wordStart = ch == ' ';
    }
    return out;
}

juce::String sfzLengthClassLabel (const juce::String& variant)
{
    const auto v = variant.trim().toLowerCase();
    if (v.isEmpty())
        return "Default";
    if (v == "short")
        return "Short (one-shot)";
    if (v == "long")
        return "Long";
    // The class "looped" from sfzLoopClass ends here and is shown as "Looped", as do other
    // variants written in a label.
    return sfzArticulationName (v);
}
