/*
 * Sorts plugins by the text in their descriptions: a description counts as an instrument only when
 * its own flag says so and no fixed token in its text speaks against it, and a second token table
 * picks out the large vendors.
 */
#include "plugins/PluginClassification.h"

namespace
{
// Plain substring matches on lower-cased text; "eq " keeps its blank so that words merely
// beginning with "eq" do not count.
const char* const effectKeywords[] = { "maximizer", "limiter", "compressor", "equalizer", "eq ", "reverb", "delay",
                                       "chorus", "phaser", "flanger", "saturator", "distortion", "transient",
                                       "de-esser", "vari speed", "varispeed", "ozone" };

const char* const largeVendorTokens[] = { "spectrasonics", "omnisphere", "keyscape", "trilian",
                                          "kontakt", "komplete kontrol", "falcon", "halion" };

// Searched in name and category together, so a marker in either one rules the plugin out.
const char* const nonInstrumentMarkers[] = { "effect-or-non-instrument", "non-instrument", "audio effect" };

template <size_t N>
bool containsAny (const juce::String& lowerText, const char* const (&tokens)[N])
{
    // The tokens are compared as written, so they must be in lower case like the text.
    for (auto* token : tokens)
        if (lowerText.contains (token))
            return true;
    return false;
}
} // namespace

bool looksLikeEffectByName (const juce::String& text)
{
    return containsAny (text.toLowerCase(), effectKeywords);
}

bool isInstrumentDescription (const juce::PluginDescription& description)
{
    if (! description.isInstrument)
        return false;
    if (description.name.containsIgnoreCase ("OB-Xd"))
        return false;
    if (containsAny ((description.name + " " + description.category).toLowerCase(), nonInstrumentMarkers))
        return false;
    // Only the name is tested here: "Tape Delay" is rejected even when its flag says instrument.
    return ! looksLikeEffectByName (description.name);
}

bool isLargePluginVendor (const juce::PluginDescription& description)
{
    return containsAny ((description.name + " " + description.manufacturerName).toLowerCase(), largeVendorTokens);
}
